// The numberings of the Ethernet side: the lookups between ports, interface names, switch
// ports and RMON indexes, the display names with their log line, and the port maps of the
// management and traffic ports read against the networking's number of management ports.
#include "Bridge/Bridge/Bridge.h"

#include "engine/vrex.h"
#include "support/radio_stand_ins.h"
#include "support/test_support.h"
#include "util/bytes.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr size_t MAP_SIZE = 512;  // a VLAN bitmap, the buffer a port map lives in

// Starts at 0 for the tree that is built; maps_for later changes the parameter itself, not this
// variable.
uint32_t management_ports = 0;
ENTITY_ID port_with_data = 0, port_without_data = 0;
char user_data[32] = "eth6";

// Registers the networking node with its number-of-ports below management, then two eth-port
// instances. Only instance 6 gets user data, so run_maps can check both sources of an instance's
// name. Any step that fails returns -1.
int build_with_networking(uint32_t)
{
    if (test_stand_in("management", "", 0, {}) <= 0 ||
        test_stand_in("networking", "/management", 0, {{"number-of-ports", management_ports}}) <= 0)
        return -1;
    int a = test_stand_in("eth-port", "", 6, {});
    int b = test_stand_in("eth-port", "", 3, {});
    if (a <= 0 || b <= 0 || DM_SetUserData(ENTITY_ID(a), user_data) != OK)
        return -1;
    port_with_data = ENTITY_ID(a);
    port_without_data = ENTITY_ID(b);
    return 0;
}

// Registers nothing, so the read of number-of-ports has no parameter to find and the failing path
// can be checked.
int build_bare(uint32_t) { return 0; }

// Reads the first four bytes of a map as one big-endian number, in which switch bit n is 1 << n:
// eth3, on switch bit 5, is 0x20.
uint32_t word(const std::vector<uint8_t> &map) { return be_get32(map.data()); }

// The three group maps of a unit with n management ports.
int maps_for(uint32_t n, uint32_t *management, uint32_t *others, uint32_t *traffic2, uint32_t *traffic3)
{
    // The number changes on a running tree, without another DM_Init, so the maps must follow the
    // value that is current at each call.
    if (DM_IntSet("/management/networking/number-of-ports", n, DO_DEF) != OK)
        return -1;
    // Each map starts from its own zeroed buffer. Because the calls only OR bits in, a shared
    // buffer would mix the groups.
    std::vector<uint8_t> a(MAP_SIZE, 0), b = a, c = a, d = a;
    if (ETH_PORT_get_management_ports_bmap(a.data()) != OK || ETH_PORT_get_non_management_ports_bmap(b.data()) != OK ||
        ETH_PORT_get_traffic_ports_bmap(c.data(), 2, 2) != OK || ETH_PORT_get_traffic_ports_bmap(d.data(), 3, 3) != OK)
        return -1;
    *management = word(a);
    *others = word(b);
    *traffic2 = word(c);
    *traffic3 = word(d);
    // Only ORed in: a second call changes nothing, and the other words stay zero.
    ETH_PORT_get_traffic_ports_bmap(d.data(), 3, 3);
    ETH_PORT_get_management_ports_bmap(a.data());
    if (word(d) != *traffic3 || word(a) != *management)
        return -1;
    // Starts behind the four bytes that word() reads and covers the rest of the bitmap.
    for (size_t i = 4; i < d.size(); ++i)
        if (d[i] != 0 || a[i] != 0)
            return -1;
    return 0;
}

int run_maps()
{
    if (DM_Init(build_with_networking, 0) != 0)
        return 10;
    // In the row for 2, management 0x3 is switch bits 0 and 1 (eth7, eth6) and the others 0x4 is
    // bit 2 (eth5). The traffic map 0x324 is those others plus 0x20 (eth3), 0x100 (eth1) and 0x200
    // (eth2); the last column adds 0x8 (eth4). In each row the first two maps are disjoint and
    // together make 0x7.
    struct Case {
        uint32_t n, management, others, traffic_wayside_on, traffic_wayside_off;
    } cases[] = {
        {0, 0x0, 0x7, 0x327, 0x32F},
        {1, 0x1, 0x6, 0x326, 0x32E},
        {2, 0x3, 0x4, 0x324, 0x32C},
        {3, 0x7, 0x0, 0x320, 0x328},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.n);
        uint32_t m = 0, o = 0, t2 = 0, t3 = 0;
        EXPECT_EQ(maps_for(c.n, &m, &o, &t2, &t3), 0);
        EXPECT_EQ(m, c.management);
        EXPECT_EQ(o, c.others);
        EXPECT_EQ(t2, c.traffic_wayside_on);
        EXPECT_EQ(t3, c.traffic_wayside_off);
    }
    // The name of an eth-port instance: its user data, else its instance number's.
    EXPECT_STREQ(ETH_PORT_get_ipi_name(port_with_data), "eth6");
    EXPECT_STREQ(ETH_PORT_get_ipi_name(port_without_data), "eth3");
    // The calling TEST compares only the returned number, so failed EXPECTs have to be turned into
    // a non-zero one here.
    return ::testing::Test::HasFailure() ? 1 : 0;
}

int run_without_networking()
{
    if (DM_Init(build_bare, 0) != 0)
        return 10;
    std::vector<uint8_t> map(MAP_SIZE, 0);
    // Bit 10 is in none of the expected maps above, so finding it afterwards shows that the calls
    // leave bits already set alone.
    be_put32(map.data(), 0x400);
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(ETH_PORT_get_management_ports_bmap(map.data()), -1);
    EXPECT_EQ(ETH_PORT_get_non_management_ports_bmap(map.data()), -1);
    EXPECT_EQ(word(map), 0x400u);
    EXPECT_NE(test_unit_log_since(mark).find("function - DM_IntGet(number-of-ports) - returned unexpected value - "
                                             "file:eth_port, line:"),
              std::string::npos);
    // The traffic map goes on without the management ports.
    EXPECT_EQ(ETH_PORT_get_traffic_ports_bmap(map.data(), 2, 3), 0);
    // This is the seeded 0x400 plus 0x328, the same traffic ports as with three management ports:
    // without the number, none of bits 0 to 2 is added.
    EXPECT_EQ(word(map), 0x728u);
    return ::testing::Test::HasFailure() ? 1 : 0;
}

}  // namespace

TEST(BridgePorts, LookupsBetweenPortsNamesSwitchPortsAndRmonIndexes)
{
    const char *names[] = {"none", "eth1", "eth2", "eth3", "eth4", "eth5", "eth6", "eth7", "eth8"};
    const int sw_bits[] = {0, 8, 9, 5, 3, 2, 1, 0, 10};
    for (int port = 0; port <= 8; ++port) {
        SCOPED_TRACE(port);
        EXPECT_STREQ(ETH_PORT_get_port_ipi_name(port), names[port]);
        EXPECT_EQ(ETH_PORT_get_port_num_by_ipi_name(names[port]), port);
        EXPECT_EQ(ETH_PORT_get_port_sw_bit(port), sw_bits[port]);
        // Port 0 (none) and port 7 both give switch bit 0, and the way back from bit 0 is port 7,
        // so port 0 has no round trip.
        if (port != 0) {
            EXPECT_EQ(ETH_PORT_get_port_num_by_sw_bit(sw_bits[port]), port);
        }
    }
    // Names must match exactly, case included; LAG, CPU and out-of-range names all give port 0.
    struct Odd {
        const char *name;
        int port;
    } odd[] = {{"sa1", 0}, {"cpu", 0}, {"prot", 0}, {"eth9", 0}, {"", 0}, {"Eth1", 0}};
    for (auto &o : odd)
        EXPECT_EQ(ETH_PORT_get_port_num_by_ipi_name(o.name), o.port) << o.name;
    EXPECT_EQ(ETH_PORT_get_port_sw_bit(9), 0);
    for (int bit : {4, 6, 7, 11, -1})
        EXPECT_EQ(ETH_PORT_get_port_num_by_sw_bit(bit), 0) << bit;
    EXPECT_EQ(ETH_PORT_get_switch_port_ipi_name(0), nullptr);
    // The RMON index is the switch bit plus one, except for eth1 and eth2, which trade places:
    // eth1 has bit 8 but index 10, eth2 has bit 9 and index 9.
    const char *rmon[] = {"eth7", "eth6", "eth5", "eth4", "prot", "eth3", "cpu", "wsc", "eth2", "eth1", "eth8"};
    for (int index = 1; index <= 11; ++index)
        EXPECT_STREQ(ETH_PORT_get_switch_port_ipi_name(index), rmon[index - 1]) << index;
    EXPECT_EQ(CPU_SW_BIT, 6);
    EXPECT_EQ(WS_MII_SW_BIT, 7);
    EXPECT_EQ(G_MII_SW_BIT, ETH_PORT_get_port_sw_bit(8));
}

TEST(BridgePorts, DisplayNamesOfPortsAndLags)
{
    struct Case {
        const char *name;
        // The size counts the terminating zero: eth3 with size 4 is cut to "Eth". It must not
        // exceed the 16 bytes of the out buffer below.
        int size;
        int rc;
        const char *out;
    } cases[] = {
        {"sa2", 16, 0, "LAG2"}, {"eth8", 16, 0, "Eth8"}, {"eth1", 16, 0, "Eth1"}, {"", 16, 0, ""},
        {"eth3", 4, 0, "Eth"},  {"sa3", 2, 0, "L"},      {"wsc", 16, -1, "kept"}, {"sa4", 16, -1, "kept"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The preset text shows that a refused name leaves the caller's buffer untouched.
        char out[16] = "kept";
        size_t mark = test_unit_log_mark();
        EXPECT_EQ(ETH_PORT_ipi_port_name_to_velmora_convert(c.name, c.size, out), c.rc);
        EXPECT_STREQ(out, c.out);
        std::string logged = test_unit_log_since(mark);
        if (c.rc == 0) {
            EXPECT_EQ(logged, "");
        } else {
            EXPECT_NE(logged.find(std::string("ETH_PORT_ipi_port_name_to_velmora_convert: Interface IPI name[") +
                                  c.name + "] is neither Eth-Port nor LAG-Port, string len[16]"),
                      std::string::npos)
                << logged;
        }
    }
}

TEST(BridgePorts, PortMapsOfTheManagementAndTrafficPorts) { EXPECT_EQ(test_in_child(run_maps), 0); }

TEST(BridgePorts, PortMapsWithoutTheNumberOfManagementPorts) { EXPECT_EQ(test_in_child(run_without_networking), 0); }
