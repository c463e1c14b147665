// What other modules ask of the link aggregation groups "lag-port" 1..3 (the aggregators
// "sa1".."sa3"): the entity and the bridge's LAG parameters, the membership queries and
// rules the ports and the bridge ask, the RMON statistics clear and the status block.
// Functions return 0, or -1 with the failing call logged, unless their line says otherwise.
#pragma once

#include "Bridge/Eth_Port/Eth_Port.h"

#include <cstdint>
#include <span>

typedef uint32_t ENTITY_ID;

// LAG numbers are 1..3; 0 is "no LAG" for a port, LAG_LAST_GROUP "no valid LAG" in the
// results of the queries. The queries change nothing and log an out-of-range argument.

constexpr uint32_t LAG_LAST_GROUP = 4;

int LAG_create_entity();
// lag-port instance 1..3 under the bridge; its id, or -1.
int LAG_create_instance(ENTITY_ID parent, int instance);
// The bridge's "lag-load-balance" and "lag-ports-max-number" on the named type.
int LAG_create_load_balance_param(const char *entity);
int LAG_create_lag_ports_max_number_param(const char *entity);
// The eth-port "lag-port" (membership of the port) with its test and set hooks.
int LAG_create_lag_group_param();

uint32_t LAG_get_group(ENTITY_ID id);          // 1..3, else LAG_LAST_GROUP
ENTITY_ID LAG_get_entity_id(uint32_t lag);     // 0 before its Init or out of range
int LAG_is_lag_entity(ENTITY_ID id);           // 1 or 0
uint32_t LAG_lag_port_num_get_by_eth_port_num(uint32_t port);  // 0 none, LAG_LAST_GROUP bad port
int LAG_is_lag_member(uint32_t port);          // 1 unless the port's LAG number is 0
int LAG_is_aggregated(uint32_t port);          // 1 when its "lag-port" reads above 0
int LAG_is_eth_port_in_lag(ENTITY_ID lag_id, ENTITY_ID port_id);
const char *LAG_lag_port_ipi_name_get(uint32_t lag);           // none out of range
uint32_t LAG_lag_port_num_get_by_ipi_name(const char *name);   // 0 for any other name
int LAG_lag_members_num_get(uint32_t lag);     // -1 without entity or record
uint32_t LAG_lag_member_first_get(ENTITY_ID lag_id);           // 0 when empty
uint32_t LAG_lag_member_connector_type_get(uint32_t port);     // 4 when unreadable
int LAG_lag_group_admin_state_get(uint32_t lag);  // -1 without entity, 4 unreadable

// 0 on a lag-port or a port in no LAG; -1 with DM error 6126 for a member port.
int LAG_lag_member_param_modify_restrict(ENTITY_ID id, uint32_t port);
// The eth-port admin test of a member: enable refused (6137) while its LAG is disabled.
int LAG_lag_member_admin_test(uint32_t port, uint32_t admin);
// Sets the port's "lag-port" to lag (0: out of its LAG) with every rule applied.
int LAG_lag_member_add_remove(ENTITY_ID port_id, uint32_t lag);
// The port polling's link state (1 up, 0 down) of a member port.
int LAG_lag_member_oper_status_notify(uint32_t port, uint32_t oper);
int LAG_provider_ethertype_set(uint32_t lag, uint32_t ethertype);
int LAG_rmon_statistics_clear(uint32_t lag);
int LAG_rmon_lag_members_buffer_clear(ENTITY_ID lag_id);
// Handler of the RMON entity's "clear-lag-port".
int LAG_rmon_statistics_clear_command_rmon_entity(uint32_t id, int argc, char **argv);
// Prints one LAG's status block to the command's client; detailed with spanning tree.
int LAG_port_status(ENTITY_ID lag_id, uint32_t detailed);
// Takes the port out of its static aggregator in the switch, leaving the model alone.
int BRIDGE_force_remove_lag_from_port(int port);
// 1 when the port or LAG holds CFM MEPs (MIPs), 0 when not; a LAG without group counts 1.
int BRIDGE_is_port_contains_meps(ENTITY_ID id);
int BRIDGE_is_port_contains_mips(ENTITY_ID id);
// The hooks of the common parameters on a lag-port (they act on the aggregator).
std::span<const ETH_PORT_HOOK> LAG_common_hooks();
