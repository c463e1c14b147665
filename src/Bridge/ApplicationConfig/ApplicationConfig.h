// What other modules ask of the Ethernet application configuration: the set hook of the
// application in force and the bridge side of its configuration, the inhibit rules of the
// application and spanning-tree protocol, the port side by role, the switch chip's
// port-based VLAN maps, the two module notifications that end a configuration, and the
// small VLAN lookups the bridge's files share. Functions return 0, or -1 with the failing
// call logged, unless their line says otherwise.
#pragma once

#include <array>
#include <cstdint>

typedef uint32_t ENTITY_ID;
struct bridge_user_data;

// ----- the Ethernet application: its set hook, the bridge side, the inhibit rules

// Set hook of "actual-ethernet-application": marks the ports busy, clears the bridge-ready
// bit and reconfigures the switch for the new application; -1 leaves the old value.
int ACTUAL_ETHERNET_APPLICATION_set(ENTITY_ID id, int index, uint32_t value);
int BRIDGE_configure_switch_application(ENTITY_ID id, uint32_t application, uint32_t previous);
int BRIDGE_set_bridge_type(ENTITY_ID id, uint32_t application);
int BRIDGE_configure_global(ENTITY_ID id, uint32_t application, uint32_t previous, int skip, int ready);
int BRIDGE_configure_l2_tunneling(ENTITY_ID id, uint32_t application, int skip);
int BRIDGE_configure_management_type(ENTITY_ID id, uint32_t management_type);
int BRIDGE_set_bridge_tunneling(ENTITY_ID id, uint32_t choice);
// -1 when a VLAN 1..4095 is marked in the 512-byte failure bitmap.
int BRIDGE_check_for_failure(const uint8_t *bitmap);
// The "stp-protocol" value of a daemon bridge type; -1 for an unknown type.
int BRIDGE_convert_ipi_stp(uint32_t type, uint32_t topology);
// The S-tag type of a "provider-port-ethertype" choice.
uint16_t BRIDGE_get_provider_ethertype(uint32_t choice);
// 0 when the VLAN is in the bridge's "vlan-db"; else -1 (with DM error 2001 for a VLAN
// 1..4095 that is missing).
int BRIDGE_check_if_vlan_exist(uint32_t vlan);
int BRIDGE_is_vlan_in_db(uint32_t vlan);
// The application's and spanning-tree protocol's inhibit rules on the bridge (is_bridge 1)
// or on an eth-port or lag-port; stops at the first failing item.
int BRIDGE_inhibit_parameters(ENTITY_ID id, int is_bridge);
// Boards of sub-type 1 take ports 1 and 2 out of service; 0 at once on other boards.
int BRIDGE_inhibit_ports();
// The same as BRIDGE_inhibit_parameters_handler on the instance found by its path; -1 when
// there is none.
int BRIDGE_inhibit_parameters_by_name_handler(const char *path, const char *name, int index, void *inhibit);
// Inhibits (on) or uninhibits an instance; the by-name form finds it by its path (-1 when
// there is none).
int BRIDGE_inhibit_entity_handler(ENTITY_ID id, int on);
int BRIDGE_inhibit_entity_by_name_handler(const char *path, int on);
// Hides (hide 1) or shows every parameter and command of an instance and masks or unmasks
// its alarms. The bridge holds its own place in each item's inhibit set, so another
// module's hiding of the same item outlives the bridge showing it again.
int BRIDGE_inhibit_entity_parameters_handler(ENTITY_ID id, int hide);
int BRIDGE_inhibit_parameters_and_mask_alarms_handler(ENTITY_ID id, const char *name, int instances, void *hide);
int BRIDGE_inhibit_command_handler(uint32_t id, const char *name, void *hide);
// DM_DoAll callback: every parameter but an internal one (privilege 5) becomes read-only.
int BRIDGE_set_entity_parameter_read_only_privilege(ENTITY_ID id, const char *name, int instances, void *arg);

// ----- the Ethernet application: the port side, by role

// A port that finished configuring tells the bridge with this notification type.
#define CONF_DONE (-2)
int ETH_PORT_configure_switch_application(ENTITY_ID id, uint32_t application, uint32_t management_type, int cold);
int ETH_PORT_configure_management_vlan(ENTITY_ID id, uint32_t management_type);
int ETH_PORT_remove_service_policy(ENTITY_ID id, const char *name, const char *pmap);

// ----- the port-based VLAN maps
// A map is a 512-byte port map (switch ports in its first big-endian word); none clears the
// member bits. Bit 11 (learning) and bits 12..15 stay as read; a failed read writes nothing.

int BRIDGE_set_port_based_vlan(int sw_bit, const uint8_t *port_map);
int BRIDGE_set_port_based_vlan_and_learning(int sw_bit, const uint8_t *port_map, uint32_t learning);
// Recomputes and writes every map: the Ethernet ports' only while the protection mode is
// active (0), the internal ports' always. Stops at the first failure.
int BRIDGE_configure_port_base(ENTITY_ID id, uint32_t protection_mode);
int BRIDGE_configure_port_base_when_ready(ENTITY_ID id);
int BRIDGE_configure_port_base_out_of_band_protection(ENTITY_ID id);

// The map (bits 0..10, learning's bit left out) of switch port 0..10; 0: forwards nowhere.
int BRIDGE_get_port_based_vlan(int sw_bit, uint32_t *map);
// Learning on the switch port: 3 (disable) sets the map register's bit 11, else clears it.
int BRIDGE_set_port_learning(int sw_bit, uint32_t learning);

// "vlan-db" (the switch's VLANs, 512 bytes of bits) read at the internal privilege: 0 or -1.
using VlanBitmap = std::array<uint8_t, 512>;
int bridge_read_vlan_db(ENTITY_ID id, VlanBitmap &db);
// The switch's VLAN type for an Ethernet application: S-VLANs on a metro switch.
int bridge_vlan_type(uint32_t application);

// The two module notifications of the bridge's Notify callback: NOTIFY_READY (the bridge
// becomes ready once every port is) and CONF_DONE (the bridge-ready bit and the save once
// no port is busy). 0, or -1 with the failing call logged.
int bridge_notify_ready(ENTITY_ID id, bridge_user_data *data);
int bridge_conf_done(ENTITY_ID id, bridge_user_data *data);
