// The card's PSN tunnels "/interfaces/pwc/tunnels": up to 128 UDP/IP, Ethernet and MPLS
// tunnels, each in the card from its add to its delete, and what the other card tables ask
// of them. 0 (OK) / -1 (ERROR).
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

#define TUNNELS_PATH "/interfaces/pwc/tunnels"
#define PSN_TUNNEL_ID_MAX 128

enum TUNNELS_PSN_TYPE : uint32_t { PSN_TYPE_UDPIP = 0, PSN_TYPE_ETHERNET = 1, PSN_TYPE_MPLS = 2 };

int TUNNELS_create_entity();
// The instance under the pwc instance, or -1.
int TUNNELS_create_instance(ENTITY_ID parent);

// The row of a tunnel (-1 when it does not exist; a tunnel id outside 1..128 fails), and the
// tunnel of a row (0 for an empty one).
int TUNNELS_get_instance_by_id(ENTITY_ID id, uint32_t tunnel_id, int *instance);
int TUNNELS_get_id_by_instance(ENTITY_ID id, int instance, uint32_t *tunnel_id);
int TUNNELS_check_tunnel_exists(uint32_t tunnel_id, uint32_t *exists);
// The lowest tunnel that uses the MA, 0 when none.
int TUNNELS_check_tunnel_ma_assigned(uint32_t ma_id, uint32_t *tunnel_id);
// An existing tunnel's PSN type; a tunnel that does not exist fails.
int TUNNELS_has_psn_type(uint32_t tunnel_id, uint32_t psn_type, uint32_t *result);
int TUNNELS_get_psn_type(uint32_t tunnel_id, uint32_t *psn_type);
