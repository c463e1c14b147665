// What the bridge-wide parameters and the switch daemons' alarm handling share inside the
// bridge module.
#pragma once

#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Bridge/bridge_internal.h"

#include <cstdint>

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
// The switch as a loop through all its ports for a station test; 0 does nothing.
int BRIDGE_set_oob(uint32_t value);

enum { BRIDGE_STP_BRIDGE_ID = 0, BRIDGE_STP_ROOT_ID = 1, BRIDGE_STP_ROOT_PATH_COST = 2, BRIDGE_STP_BRIDGE_ROLE = 3 };
// One of the four spanning-tree status values (23-byte texts for the identifiers, 32-bit
// values else); the daemon is asked once per tick (freshness bit 27).
int BRIDGE_update_bridge_stp(ENTITY_ID id, bridge_user_data *data, void *out, int which);

// The dispatcher of the switch daemons' alarms and the bridge's handlers.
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

// "show-ports-status" on the bridge: the bridge block, then every port's and LAG's.
int BRIDGE_ports_status(uint32_t id, int argc, char **argv);
