// The card's PSN tunnel protection groups "/interfaces/pwc/tunnel-groups": up to 64 pairs of
// a primary and a secondary tunnel that the card treats as one protected path, each on the
// card from its add to its delete, and what the other card tables ask of them.
// 0 (OK) / -1 (ERROR, logged).
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

#define TUNNEL_GROUPS_PATH "/interfaces/pwc/tunnel-groups"
#define NUM_PSN_TUNNEL_GROUPS 64

int TUNNEL_GROUPS_create_entity();
// The instance under the pwc instance, or -1.
int TUNNEL_GROUPS_create_instance(ENTITY_ID parent);

// The row of a group (-1 when it does not exist; a group id outside 1..64 fails), and the
// group of a row (0 for an empty one).
int TUNNEL_GROUPS_get_instance_by_id(ENTITY_ID id, uint32_t group_id, int *instance);
int TUNNEL_GROUPS_get_id_by_instance(ENTITY_ID id, int instance, uint32_t *group_id);
// 1 when the group exists.
int TUNNEL_GROUPS_check_group_exists(uint32_t group_id, uint32_t *exists);
// The lowest group holding the tunnel as primary or secondary, 0 when none.
int TUNNEL_GROUPS_uses_tunnel(uint32_t tunnel_id, uint32_t *group_id);
// The lowest existing group, 0 when none.
int TUNNEL_GROUPS_any_group_exists(uint32_t *group_id);
// The group's primary tunnel (0 for a group that does not exist), and that tunnel's PSN type.
int TUNNEL_GROUPS_get_primary_tunnel_id(uint32_t group_id, uint32_t *tunnel_id);
int TUNNEL_GROUPS_get_psn_type(uint32_t group_id, uint32_t *psn_type);
int TUNNEL_GROUPS_has_psn_type(uint32_t group_id, uint32_t psn_type, uint32_t *result);
