// What the Ethernet port files share: the entity name, the per-port record, the group
// creators of the port's parameters and the hooks that the link, status and special-function
// files attach to them.
#pragma once

#include "Bridge/Bridge/bridge_internal.h"
#include "engine/module_kit.h"
#include "engine/param_int.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

inline constexpr const char *ETH_PORT = "eth-port";

// The port's user data, made by its Init and freed by its Terminate. A LAG port's record
// begins with the same four fields and keeps its STP-role event data at the same place.
struct ETH_PORT_USER_DATA {
    char name[8];
    uint32_t traffic;
    uint32_t lag;
    uint32_t refresh;
    uint8_t pm[88];
    uint32_t previous_loc;
    uint8_t stp_role_event[72];
    // A notification's inhibit re-evaluation was left to a later message still queued
    // (ETH_PORT_notifications); the port's own rules run it if the port leaves traffic first.
    std::atomic<bool> inhibits_owed;
};

int ETH_PORT_create_params();
int ETH_PORT_create_common_params(const char *type_name);
int ETH_PORT_create_port_params();
int ETH_PORT_create_port_mirroring_params();

// The hooks of one integer parameter of the eth-port type (each may be none). The port's
// parameter rows get them on a copy of their descriptor, so the LAG ports' rows stay bare.
struct ETH_PORT_HOOK {
    const char *name;
    DM_INT_SET_HOOK set;
    DM_INT_GET_HOOK get;
    DM_INT_TEST_HOOK test;
};
std::span<const ETH_PORT_HOOK> ETH_PORT_link_hooks();
std::span<const ETH_PORT_HOOK> ETH_PORT_special_hooks();
// The hooks of the common group on a lag-port (the LAG module's).
std::span<const ETH_PORT_HOOK> LAG_common_hooks();
// The event "change-in-stp-role" on the named type ("eth-port" or "lag-port").
int ETH_PORT_create_common_events(const char *type_name);
// The get hook of "mac-address": the switch's address of the interface as text.
int MAC_ADDRESS_get(ENTITY_ID id, int index, int len, void *dst);
// The class names of the port's policy map, read with its other policer values (fresh bit 29).
int POLICER_CLASS_NAME_get(ENTITY_ID id, int index, int len, void *dst);

// The Compute and Notify callbacks of the type, and the LOC hook of the alarm handler.
int ETH_PORT_compute(ENTITY_ID id);
int ETH_PORT_notifications(ENTITY_ID id, ENTITY_ID sender, const char *name, int index, uint32_t cookie, int type,
                           void *data);
int ETH_PORT_alarm_hook(ENTITY_ID id, int alarm, int state, uint32_t connector);
// Polls the port's physical state into its alarms and link traps; -1 at the first failed
// read or alarm set (the alarms set before it stay).
int ETH_PORT_alarm_handler(ENTITY_ID id, uint32_t admin, ETH_PORT_USER_DATA *rec);

// The two-bit SFP line LED of port 1 or 2 in the cross-connect FPGA: mode 0 RJ-45, 1 SFP,
// 2 off; -1 for another port or mode, or when the write fails.
int GBE_SFP_Line_Led_Set(int port, int mode);

// ----- helpers of the port files

constexpr uint32_t CONNECTOR_RJ45 = 0, CONNECTOR_OPTICAL = 2, CONNECTOR_RADIO = 3, CONNECTOR_FX = 4;
constexpr uint32_t PORT_DUPLEX_HALF = 0, PORT_DUPLEX_FULL = 1, PORT_AUTO_NEG = 2;
constexpr int ETH_RADIO_PORT = 8;

// "function - CALL - returned unexpected value - file:../Bridge/Eth_Port, line:N"; -1.
int eth_port_unexpected(const char *call, int line);
int eth_port_of(ENTITY_ID id);
ETH_PORT_USER_DATA *eth_port_record(ENTITY_ID id);
// The bandwidth in bits per second of a rate value 0..2 ("10mbps".."1000mbps"); -1 else.
int eth_port_bandwidth_of_rate(uint32_t rate, uint32_t *bps);
// The rate value of a bandwidth given in units (1 bit/s or 1000 bit/s); -1 else.
int eth_port_rate_of_bandwidth(uint32_t bandwidth, uint32_t unit, uint32_t *rate);
// Marks the switch configuration unsaved; a failure is only logged.
void eth_port_write_needed();
// 1 while the port serves a special function, 0 on a traffic port, -1 without its record.
int eth_port_serving(ENTITY_ID id);
// Hides the port's "management-vlan" while the bridge manages the unit out of band and shows
// it for in-band management; -1 when the bridge refuses.
int eth_port_follow_management_type(ENTITY_ID id, uint32_t management_type);
// A parameter of the port read at privilege 4 (the internal ones), the caller's kept.
int eth_port_read(ENTITY_ID id, const char *name, uint32_t *value, uint32_t flags);

// The get hooks of the values the switching daemons hold (the details caches).
std::span<const ETH_PORT_HOOK> ETH_PORT_details_hooks();
// The text BRIDGE_print_vlan_bmp prints.
std::string BRIDGE_vlan_bmp_text(const uint8_t *bmp);

// The port's CFM commands ("mep", "mip", their view lists' prepare and show), registered
// after the common commands on eth-port and lag-port; the view lists' orders (level, then
// VLAN).
extern const MK_COMMAND ETH_PORT_CFM_COMMANDS[6];
extern const DM_LIST_DESC ETH_PORT_mep_view_desc, ETH_PORT_mip_view_desc;

// The hooks of the interface-table counters, the threshold tests, the peer address and the
// port mirroring (eth_port_counters.cpp), and the test of the peer's MAC address text.
std::span<const ETH_PORT_HOOK> ETH_PORT_counter_hooks();
int PEER_MAC_ADDRESS_test(ENTITY_ID id, int index, int len, const void *data);

// The command groups of the common set (eth-port and lag-port) that the port commands file
// makes, in their places around the allowed-VLAN and CFM commands.
extern const MK_COMMAND ETH_PORT_STATUS_COMMANDS[1], ETH_PORT_REMAP_COMMANDS[3], ETH_PORT_COUNTER_COMMANDS[1];
