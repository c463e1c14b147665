// What the bridge-wide parameters, the switch daemons' alarm handling, the port VLAN and
// spanning-tree hooks, the VLAN lists and the MSTP entity share inside the bridge module.
#pragma once

#include "Bridge/Eth_Port/eth_port_internal.h"

#include <cstdint>

// Module error codes of these files (texts in errno.xml).
enum : int {
    DM_ERR_VLAN_MISSING = 2001,
    DM_ERR_PORT_TYPE_NO_VLAN = 2014,
    DM_ERR_PRIORITY_VLAN_MISSING = 2016,
    DM_ERR_VLANS_NOT_ALL_ADDED = 2028,
    DM_ERR_VLANS_NOT_ALL_REMOVED = 2029,
    DM_ERR_BRIDGE_PRIORITY = 2034,
    DM_ERR_PORT_PRIORITY = 2035,
    DM_ERR_VLANS_NONE_ADDED = 2036,
    DM_ERR_VLANS_NONE_REMOVED = 2037,
    DM_ERR_BRIDGE_HELLO_TIME = 2041,
    DM_ERR_BRIDGE_FORWARD_TIME = 2042,
    DM_ERR_BRIDGE_MAX_AGE = 2043,
    DM_ERR_PW_PORT_NOT_TRAFFIC = 2054,
    DM_ERR_PW_PORT_CONNECTOR = 2055,
    DM_ERR_LAG_MEMBER = 6126,
    DM_ERR_RATE_STEP = 2015,
    DM_ERR_BAD_MAC = 2018,
    DM_ERR_POLICER_FULL = 2030,
    DM_ERR_CLASS_EXISTS = 2033,
    DM_ERR_NO_POLICER = 2038,
    DM_ERR_NO_CLASS = 2039,
    DM_ERR_POLICER_EXISTS = 2040,
    DM_ERR_POLICER_IN_USE = 2044,
    DM_ERR_LAG_NOT_IN_SERVICE = 6132,
    DM_ERR_SHAPER_RADIO_TM = 4103,
};

// The bridge parameters of the spanning tree, LLDP, tunnelling and the other bridge-wide
// settings, with the alarm "bridge-rstp-edge-ports"; after the bridge's own rows.
int BRIDGE_create_params_stp();
// Set hook of "ethernet-application": a new application waits for a reset from defaults.
int ETHERNET_APPLICATION_set(ENTITY_ID id, int index, uint32_t value);
// Set hook of "management-type": the value alone while the bridge is not ready, else the
// switch's management (in band or out of band) follows it.
int MANAGEMENT_TYPE_set(ENTITY_ID id, int index, uint32_t value);
// The rounding of "ageing-time" to the switch's 15-second steps (8 and more round up).
uint32_t BRIDGE_round_ageing_time(uint32_t seconds);
// The S-tag type of a "provider-port-ethertype" choice: 0x88A8, 0x9100, 0x9200, else 0x8100.
uint16_t BRIDGE_convert_etype(uint32_t choice);
// Tunnelling of LACP (7), ESMC (12) or both (any other protocol) for choice 0 tunnel, 1
// discard.
int BRIDGE_set_bridge_tunneling_slow_prot(ENTITY_ID id, uint32_t value, int protocol);
// The switch as a loop through all its ports for a station test; 0 does nothing.
int BRIDGE_set_oob(uint32_t value);

enum { BRIDGE_STP_BRIDGE_ID = 0, BRIDGE_STP_ROOT_ID = 1, BRIDGE_STP_ROOT_PATH_COST = 2, BRIDGE_STP_BRIDGE_ROLE = 3 };
// One of the four spanning-tree status values (23-byte texts for the identifiers, 32-bit
// values else); the daemon is asked once per tick (freshness bit 27).
int BRIDGE_update_bridge_stp(ENTITY_ID id, bridge_user_data *data, void *out, int which);

// The switch daemons' alarms: the 28-slot handler table and its dispatcher.
struct api_msg_alarm;
typedef void (*BRIDGE_IPI_ALARM_CB)(int alarm_id, int module, api_msg_alarm *record);
// 0, or -1 without change when the slot is taken or the id outside 0..27.
int BRIDGE_set_ipi_alarm_callback(int alarm_id, BRIDGE_IPI_ALARM_CB callback);
void BRIDGE_ipi_alarm_callback(int alarm_id, int module, api_msg_alarm *record);
void BRIDGE_vlan_update(int alarm_id, int module, api_msg_alarm *record);
void BRIDGE_server_disconnect(int alarm_id, int module, api_msg_alarm *record);
void BRIDGE_port_shutdown(int alarm_id, int module, api_msg_alarm *record);
void BRIDGE_stp_role_event(int alarm_id, int module, api_msg_alarm *record);
// Raises "bridge-rstp-edge-ports" with three or more non-edge traffic ports in ring RSTP.
int BRIDGE_update_rstp_edge_ports_alarm(ENTITY_ID bridge_id);
// Texts of a port role, port state and bridge role value; "unknown" for any other value.
const char *BRIDGE_stp_port_role_name(uint32_t role);
const char *BRIDGE_stp_port_state_name(uint32_t state);
const char *BRIDGE_stp_bridge_role_name(uint32_t role);

// The layout of the daemons' records this module reads (all big-endian): the STP role
// record's interface name (20 bytes), flags byte (bit 0x40 a role change), role, state,
// root identifier (8 bytes) and bridge role; the VLAN and shutdown records start with the
// interface name (24 bytes), the shutdown record's flags word (1 shut down) after it.
constexpr int STP_ROLE_NAME_SIZE = 20, STP_ROLE_FLAGS = 20, STP_ROLE_ROLE = 24, STP_ROLE_STATE = 28,
              STP_ROLE_ROOT_ID = 32, STP_ROLE_BRIDGE_ROLE = 40;
constexpr uint8_t STP_ROLE_CHANGE_FLAG = 0x40;
constexpr int ALARM_IF_NAME_SIZE = 24;

// ----- VLAN lists and the port's VLAN and spanning-tree settings

// Parses a comma list of VLANs and ranges (1..4090) into the bitmap (add sets, else clears),
// or in priority mode sets (clears) the QoS priority of each listed VLAN of the bridge's
// database; text is cut in place. -1 at the first bad token (what was done before it stays);
// in priority mode also when listed VLANs are missing (DM error 2016).
int ETH_PORT_vlan_list_parse(char *text, uint8_t *bitmap, int add, int priority_mode, uint32_t priority);
// Prints the VLANs of a 512-byte bitmap as a comma list with ranges to the command's client.
// The switch port mode of a "type" value: 0->1, 1->3, 2->2, 3->5, 4->6; 0 for another.
int ETH_PORT_convert_type_to_ipi(uint32_t type);
int ETH_PORT_set_allowed_vlans(uint32_t id, int argc, char **argv);
int ETH_PORT_set_allowed_vlans_handler(ENTITY_ID id, int option, const uint8_t *request, int mode);
// The commands common to "eth-port" and "lag-port" (so far "set-allowed-vlans" and
// "show-allowed-vlans").
int ETH_PORT_create_CLI_common_commands(const char *type_name);
// The hooks of the port's VLAN and spanning-tree settings (integer rows).
std::span<const ETH_PORT_HOOK> ETH_PORT_vlan_hooks();
// Get hook of "allowed-vid" (the buffer row of the common group).
int ALLOWED_VLANS_get(ENTITY_ID id, int index, int len, void *dst);

// ----- the MSTP entity "mstp"

int MSTP_create_entity();
int MSTP_create_instance(ENTITY_ID parent);
// A help table of option words and their texts, in columns of 20 and the rest; 0.
int bridge_print_help_table(const char *const *words, const char *const *texts, int count);

// ----- QoS of the ports and the bridge

// The hooks of the port's QoS settings (integer rows of the common and port-only groups).
std::span<const ETH_PORT_HOOK> ETH_PORT_qos_hooks();
// Hooks of the port's "qos-policer-name" (the policy map attached to it in the switch).
int QOS_POLICER_NAME_get(ENTITY_ID id, int index, int len, void *dst);
int QOS_POLICER_NAME_test(ENTITY_ID id, int index, int len, const void *data);
int QOS_POLICER_NAME_set(ENTITY_ID id, int index, int len, const void *data);
// A shaper or policer rate (kbit/s) on the switch's steps: 64..999 by 64, 1000..100000 by
// 1000, up to 1000000 by 10000.
bool BRIDGE_qos_rate_on_step(uint32_t rate);

// The eth-port commands: the common set, then the port-only set; 0 or the first failure.
int ETH_PORT_create_CLI_commands();
int ETH_PORT_create_CLI_port_commands();
// "show-ports-status" on the bridge: the bridge block, then every port's and LAG's.
int BRIDGE_ports_status(uint32_t id, int argc, char **argv);
