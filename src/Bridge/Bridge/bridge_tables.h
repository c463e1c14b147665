// The bridge's static MAC priority and forwarding tables, built on request from what the
// switching daemons give, and the general bridge commands (status, statistics, the
// forwarding table, the daemons' configuration and shell). Functions return 0 or -1.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct MK_COMMAND;

// Record of "static-mac-priorities-list": MAC text (20), VLAN (4), LAG flag, port, priority.
constexpr int STATIC_MAC_ROW_SIZE = 27;
// Record of "forwarding-table-list": MAC text (20), VLAN, trunk flag (4 each), ports text
// (100), static flag (4).
constexpr int ATU_ROW_SIZE = 132;

struct static_mac_row {
    char mac[20];
    uint32_t vlan;
    uint8_t lag, port, priority;
};
struct atu_row {
    char mac[20];
    uint32_t vlan, trunk;
    char ports[100];
    uint32_t is_static;
};
void static_mac_row_encode(const static_mac_row &r, uint8_t *out);
static_mac_row static_mac_row_decode(const uint8_t *in);
void atu_row_encode(const atu_row &r, uint8_t *out);
atu_row atu_row_decode(const uint8_t *in);

// What fd gives until its end (a read error ends it too).
std::string bridge_read_all(int fd);

// Rebuilds "static-mac-priorities-list" from the shell's "static-priority-override" lines,
// at most once a tick; serialised with the other builds of that list.
int BRIDGE_prepare_static_mac_prio_list_handler(uint32_t bridge_id);
// Reader of the shell's output: fills the shadow list and publishes it.
int BRIDGE_static_mac_prio_parser(int fd);
// Rebuilds "forwarding-table-list" with the VLANs first..last of the VLAN database (one
// "/etc/ATU.conf" dump each); a rebuild of the same range in the same tick is skipped.
// Serialised with the other builds of that list.
int BRIDGE_prepare_forwarding_table_handler(uint32_t bridge_id, uint32_t first, uint32_t last);
// Adds VLAN vlan's dump to the shadow list: 0 without a dump file, -1 when it holds a line
// of another VLAN.
int BRIDGE_forwarding_table_parser(uint32_t bridge_id, uint32_t vlan);

// The lists above, the general commands on "bridge" and the global ones ("write",
// "write-in-bg", ".l2-shell").
int BRIDGE_create_table_rows();
std::span<const MK_COMMAND> bridge_general_commands();
std::span<const MK_COMMAND> bridge_global_commands();
