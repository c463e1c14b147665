// What other modules ask of the Ethernet bridge: its wayside port, through which the
// wayside channel reaches the switch and the wayside FPGA block (0, or -1 with the failing
// call logged), and the numbering of the Ethernet side's ports.
#pragma once

#include <cstdint>

// The wayside block's high-rate bit: with admin 2 (enable) set for capacity 1 ("wide"),
// with any other admin set while the PTP-optimised transport admin is 2.
int BRIDGE_set_wayside_fpga(uint32_t admin, uint32_t capacity, uint32_t ptp_admin);
// The wayside policer and shaper of the switch: removed with admin 3, else set for the
// capacity's rate.
int BRIDGE_set_wayside_policer(uint32_t admin, uint32_t capacity);
int BRIDGE_set_wayside_shaper(uint32_t admin, uint32_t capacity);
// A new capacity of an enabled wayside: the block, the policer, the shaper and the wayside
// port's "wayside-capacity"; nothing with admin 3.
int BRIDGE_set_wayside_capacity(uint32_t capacity, uint32_t admin);
// Sets that integer parameter of the wayside port (Ethernet port 4) with normal access.
int BRIDGE_set_wayside_param(const char *name, uint32_t value);

// ----- port names and numbering
// Pure lookups over fixed tables: no lock, no allocation, no request. Ports are the
// Ethernet ports 1..8 (8 the radio port), interface names those of the switching daemons
// ("eth1".."eth8", "sa1".."sa3", "cpu", "wsc", "prot"), switch ports the bits 0..10 of the
// switch chip's port maps, RMON indexes 1..11 those of the radio-link diagnostic monitor.

typedef uint32_t ENTITY_ID;

#define XC_PROTECTION_NAME "prot"
#define CPU_NAME "cpu"
#define WS_MII_NAME "wsc"
#define CPU_SW_BIT 6
#define WS_MII_SW_BIT 7
#define G_MII_SW_BIT 10

// The interface name of port 0..8 ("none" for 0); fixed text.
const char *ETH_PORT_get_port_ipi_name(int port);
// The name at the head of an eth-port instance's user data, or without user data the name
// of its instance number.
const char *ETH_PORT_get_ipi_name(ENTITY_ID id);
// 1..8 for "eth1".."eth8"; 0 for "none" and any other name.
int ETH_PORT_get_port_num_by_ipi_name(const char *name);
// The name of RMON index 1..11; none for index 0.
const char *ETH_PORT_get_switch_port_ipi_name(int index);
// The switch port of ports 1..6 and 8; 0 for port 7 and any number outside 1..8.
int ETH_PORT_get_port_sw_bit(int port);
// The port on a switch port; 0 for the internal ports 4, 6, 7 and any other number.
int ETH_PORT_get_port_num_by_sw_bit(int sw_bit);
// The display name "Eth%d" or "LAG%d" of an interface name, cut to size; "" gives "".
// -1 with a log line for any other name (out left as it was).
int ETH_PORT_ipi_port_name_to_velmora_convert(const char *name, int size, char *out);
// These OR the switch bits of a port group into the first word of a port map (a VLAN
// bitmap of SMI_VLAN_BMP_SIZE bytes, big-endian words); they never clear a bit. The first
// two read the number of management ports and give -1 when they cannot.
int ETH_PORT_get_management_ports_bmap(uint8_t *port_map);
int ETH_PORT_get_non_management_ports_bmap(uint8_t *port_map);
// The traffic ports: eth1, eth2, the non-management ports of 7, 6, 5, eth4 with the wayside
// disabled (admin 3), and eth3 whatever the protection admin; always 0.
int ETH_PORT_get_traffic_ports_bmap(uint8_t *port_map, uint32_t protection_admin, uint32_t wayside_admin);
