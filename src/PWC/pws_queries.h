// What the card tables ask of the pseudowires: which pseudowire uses a profile, a TDM port
// or a DS0 bundle, and the facts of one pseudowire. Each gives 0 (OK) / -1 (ERROR) and, for
// the "which" queries, the lowest such pseudowire id, 0 when none.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;
struct PWS_PW_PARAMS;

// The table's type, and its instance under the pwc instance (or -1).
int PWS_create_entity();
int PWS_create_instance(ENTITY_ID parent);

// Any existing pseudowire referring to the profile, or only those not disabled.
int PWS_pw_uses_profile_id(uint32_t profile_id, uint32_t *pw_id);
int PWS_pw_active_uses_profile_id(uint32_t profile_id, uint32_t *pw_id);
// An enabled pseudowire carrying the whole TDM port.
int PWS_pw_active_on_tdm_port(uint32_t port, uint32_t *pw_id);
// Any existing, or only an enabled, pseudowire carrying the DS0 bundle.
int PWS_pw_exists_on_ds0_bundle(uint32_t bundle_id, uint32_t *pw_id);
int PWS_pw_active_on_ds0_bundle(uint32_t bundle_id, uint32_t *pw_id);
// One pseudowire (1..64): exists and enabled; its TDM port; whether it is the clock-recovery
// master pseudowire of its port.
int PWS_check_pw_exists_and_enabled_by_id(uint32_t pw_id, uint32_t *result);
int PWS_get_port_id(uint32_t pw_id, uint32_t *port);
int PWS_is_pw_cr_master(uint32_t pw_id, uint32_t *result);
// Whether the active pseudowires, with the new one (none: only those there), fit a traffic
// port of the rate (kbit/s; 0: the port's own): *fits 1 or 0.
int PWS_check_used_bandwidth(const PWS_PW_PARAMS *new_pw, uint32_t port_rate_kbps, uint32_t *fits);
// 1 when a pseudowire in service recovers its clock differentially.
int PWS_has_any_active_differential_pw(uint32_t *has);
// The lowest pseudowire carried by the tunnel (not through a group), or by the group.
int PWS_pw_uses_tunnel(uint32_t tunnel_id, uint32_t *pw_id);
int PWS_pw_uses_tunnel_group(uint32_t group_id, uint32_t *pw_id);
// Any existing pseudowire carrying the whole TDM port.
int PWS_pw_exists_on_tdm_port(uint32_t port, uint32_t *pw_id);
// 1 when the pseudowire (1..64) exists.
int PWS_pw_exists(uint32_t pw_id, uint32_t *exists);
// A profile's payload in bytes: its frames times the bundle's channels, or times 32 (E1) or
// 24 (T1) for a whole port. A missing profile or bundle fails.
int PWS_get_payload_size_bytes(uint32_t profile_id, uint32_t is_bundle, uint32_t port_or_bundle, uint32_t *bytes);

// What the pseudowires ask of the tunnel protection groups (1..64).
// The lowest group holding the tunnel, 0 when none.
int TUNNEL_GROUPS_uses_tunnel(uint32_t tunnel_id, uint32_t *group_id);
int TUNNEL_GROUPS_check_group_exists(uint32_t group_id, uint32_t *exists);
// A group's PSN type (a group that does not exist fails) and primary tunnel (0 for a group
// that does not exist).
int TUNNEL_GROUPS_get_psn_type(uint32_t group_id, uint32_t *psn_type);
int TUNNEL_GROUPS_get_primary_tunnel_id(uint32_t group_id, uint32_t *tunnel_id);
