// LLDP on the Ethernet ports, as the other port files and the bridge use it: the port's
// LLDP parameters, the neighbour check of the port's Compute, the peer-information reset
// and the STP-role event block of a port or LAG record. Results are 0/-1 unless a line
// says otherwise.
#pragma once

#include "engine/module_kit.h"

#include <cstdint>
#include <span>

typedef uint32_t ENTITY_ID;

// The LLDP rows of the port-only group, made in two places of its creation order: the
// admin mode, internal connection and local description before peer-system-capabilities;
// the seven counters, the local capabilities and the peer's port description after
// peer-name. The engine's failure.
int ETH_PORT_create_lldp_head_params();
int ETH_PORT_create_lldp_tail_params();
// "clear-peer-info", "show-port-statistics" and "show-lldp-port" of the eth-port type,
// and the bridge's "clear-all-peer-info".
std::span<const MK_COMMAND> ETH_PORT_lldp_commands();
int BRIDGE_create_lldp_commands();

// Set hook of lldp-admin: pushes the mode to the ONM daemon (a special-function port only
// ever gets its agent disabled). The switch client's failure.
int LLDP_ADMIN_set(ENTITY_ID id, int index, uint32_t value);
// Slot × 10 + port number (the odd slot for both units of a protected pair).
int ETH_PORT_lldp_port_description_get(ENTITY_ID id, int index, uint32_t *value);
// Reads the seven LLDP counters from the daemon once per compute tick into memory.
int LLDP_update_counter(ENTITY_ID id);
// The peer parameters writable by operators only while the port does not receive LLDP.
int ETH_PORT_lldp_change_peer_parameters_privilege(ENTITY_ID id, uint32_t lldp_admin);

// Resets the peer parameters; always 0 (each failed set is logged). Handler of
// "clear-peer-info" too.
int ETH_PORT_clear_peer_info(uint32_t id, int argc, char **argv);
// The neighbour check: learns the port's neighbour from the daemon into the peer
// parameters. Always 0; the daemon's texts are stored bounded and printable.
int LLDP_received(ENTITY_ID id);
// Pushes the port's transmit settings to the daemon; always 0 (failures logged).
int LLDP_port_configure(ENTITY_ID id);
// peer-system-capabilities from LLDP capability bits; -1 when no known bit is set.
int LLDP_peer_capabilities_set(ENTITY_ID id, uint32_t bits);

// The 72-byte STP-role event block of an eth-port or lag-port record.
int ETH_PORT_stp_role_event_appl_data_ptr_calc(ENTITY_ID id, void **out);
int ETH_PORT_stp_role_event_struct_bind(ENTITY_ID id, const char *event, int instance);
