// What the Ethernet port files share: the group creators of the port's parameters, the
// hooks that the link, status, special-function, VLAN, QoS and counter files attach to
// them, the port's callbacks and its command groups.
#pragma once

#include "Bridge/Eth_Port/Eth_Port.h"
#include "engine/module_kit.h"

#include <cstdint>
#include <span>
#include <string>

int ETH_PORT_create_params();
int ETH_PORT_create_port_params();
int ETH_PORT_create_port_mirroring_params();

// The hooks of the port's link and special-function settings.
std::span<const ETH_PORT_HOOK> ETH_PORT_link_hooks();
std::span<const ETH_PORT_HOOK> ETH_PORT_special_hooks();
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

// The switch's interface flags of the port whose tick runs on this thread, as the tick's read
// of its admin (the get hook) found them: the link poll of the same tick takes them instead
// of asking the switch a second time. `wanted` names the port while the compute reads its
// admin; `read` says the hook asked the switch.
struct ETH_PORT_TICK_FLAGS {
    ENTITY_ID wanted = 0;
    bool read = false;
    uint32_t flags = 0;
};
ETH_PORT_TICK_FLAGS &ETH_PORT_tick_flags();

// The two-bit SFP line LED of port 1 or 2 in the cross-connect FPGA: mode 0 RJ-45, 1 SFP,
// 2 off; -1 for another port or mode, or when the write fails.
int GBE_SFP_Line_Led_Set(int port, int mode);

// ----- helpers of the port files

ETH_PORT_USER_DATA *eth_port_record(ENTITY_ID id);
// 1 while the port serves a special function, 0 on a traffic port, -1 without its record.
int eth_port_serving(ENTITY_ID id);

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

// ----- VLAN lists and the port's VLAN and spanning-tree settings

// The switch port mode of a "type" value: 0->1, 1->3, 2->2, 3->5, 4->6; 0 for another.
int ETH_PORT_convert_type_to_ipi(uint32_t type);
int ETH_PORT_set_allowed_vlans(uint32_t id, int argc, char **argv);
int ETH_PORT_set_allowed_vlans_handler(ENTITY_ID id, int option, const uint8_t *request, int mode);
// The hooks of the port's VLAN and spanning-tree settings (integer rows).
std::span<const ETH_PORT_HOOK> ETH_PORT_vlan_hooks();
// Get hook of "allowed-vid" (the buffer row of the common group).
int ALLOWED_VLANS_get(ENTITY_ID id, int index, int len, void *dst);

// ----- QoS of the ports

// The hooks of the port's QoS settings (integer rows of the common and port-only groups).
std::span<const ETH_PORT_HOOK> ETH_PORT_qos_hooks();
// Hooks of the port's "qos-policer-name" (the policy map attached to it in the switch).
int QOS_POLICER_NAME_get(ENTITY_ID id, int index, int len, void *dst);
int QOS_POLICER_NAME_test(ENTITY_ID id, int index, int len, const void *data);
int QOS_POLICER_NAME_set(ENTITY_ID id, int index, int len, const void *data);

// The eth-port commands: the common set, then the port-only set; 0 or the first failure.
int ETH_PORT_create_CLI_commands();
int ETH_PORT_create_CLI_port_commands();
