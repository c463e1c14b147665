// The Ethernet application as a cold start applies it, on units started with sim/unit: with
// the daemons' saved configuration the bridge leaves what they loaded and only configures the
// unit's own part (a port told to start from its defaults excepted); in single pipe the board
// decides which line port carries the traffic.
#include "Bridge/switch_test.h"

#include "support/test_support.h"
#include "support/unit_params.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string BRIDGE = "/interfaces/ethernet/bridge";

std::string port_path(int n, const std::string &param) { return BRIDGE + "/eth-port[" + std::to_string(n) + "]/" + param; }

// The requests that name an interface (a field of its own).
std::vector<std::string> requests_naming(const std::vector<std::string> &all, const std::string &name)
{
    std::vector<std::string> out;
    for (const std::string &r : all)
        if ((r + " ").find(" " + name + " ") != std::string::npos)
            out.push_back(r);
    return out;
}

// The bridge's bits of common register 10: 0x40 ready, 0x80 write needed.
unsigned bridge_bits(const TestUnit &unit)
{
    return unsigned(std::strtoul(switch_test_reg(unit.root, {"get", "common", "10"}).c_str(), nullptr, 0)) & 0xC0u;
}

// sim-switchd's line of a port ("port NAME ...").
std::string port_line(const TestUnit &unit, const std::string &name)
{
    const std::string state = switch_test_ctl(unit.root, "state");
    const size_t at = state.find("port " + name + " ");
    return at == std::string::npos ? "" : state.substr(at, state.find('\n', at) - at);
}

// A cold start of a unit that was up: the next start reads the board's reset code for one.
void cold_restart(TestUnit &unit, UnitParams &p)
{
    ASSERT_TRUE(test_wait_for([&] {
        return (std::strtoul(switch_test_reg(unit.root, {"get", "common", "10"}).c_str(), nullptr, 0) & 0x3F) == 21;
    }));
    ASSERT_EQ(unit.down(), 0);
    switch_test_reg(unit.root, {"set", "common", "10", "24", "0x7F"});
    test_write_file(unit.path("/sim/switchd.log"), "");
    ASSERT_EQ(unit.up(), 0);
    ASSERT_TRUE(p.connect(unit));
}

// A warm start: qomd ends (the daemons and the board's reset code stay) and starts again.
void warm_restart(TestUnit &unit, UnitParams &p)
{
    const pid_t qomd = pid_t(std::atoi(test_read_file(unit.path("/var/run/qomd.pid")).c_str()));
    ASSERT_GT(qomd, 0);
    kill(qomd, SIGTERM);
    ASSERT_TRUE(test_wait_for([&] { return kill(qomd, 0) != 0; }));
    ASSERT_EQ(unit.up(), 0);
    ASSERT_TRUE(p.connect(unit));
}

// The switch chip's port-based map of switch port n (register 6 of device 16 + n), its
// member bits.
unsigned chip_map(const TestUnit &unit, int n)
{
    return unsigned(std::strtoul(switch_test_reg(unit.root, {"smi", "get", std::to_string(16 + n), "6"}).c_str(),
                                 nullptr, 0)) &
           0x7FFu;
}

}  // namespace

// The application changed from single pipe to managed switch and the unit started warm: the
// switch starts from its defaults, and once the bridge is ready every port's map is the
// managed switch's with out-of-band management (management ports eth7 and eth6, wayside
// off): the ports up in the switch are up to the traps, and a LAG of one of them reads up.
TEST(EthernetApplicationStart, AChangedApplicationWritesThePortMapsAtAWarmStart)
{
    TestUnit unit("appwarm");
    unit.board(test_board({{"board-sub-type", "2"}}));
    ASSERT_EQ(unit.up(), 0);
    UnitParams p;
    ASSERT_TRUE(p.connect(unit));
    ASSERT_TRUE(switch_test_bridge_ready(unit.root));
    ASSERT_TRUE(p.set(BRIDGE + "/ethernet-application", "managed-switch"));
    EXPECT_EQ(p.get(BRIDGE + "/force-default", 5), "1");
    ASSERT_NO_FATAL_FAILURE(warm_restart(unit, p));
    ASSERT_TRUE(switch_test_bridge_ready(unit.root));
    EXPECT_TRUE(test_wait_for([&] { return p.get(BRIDGE + "/actual-ethernet-application") == "managed-switch"; }));

    // Switch bits: 0 eth7, 1 eth6, 2 eth5, 3 eth4, 4 prot, 5 eth3, 6 cpu, 7 wsc, 8 eth1,
    // 9 eth2, 10 eth8. The traffic group T: eth1, eth2, eth5, eth4, eth3 (0x32C).
    const struct {
        int sw;
        const char *port;
        unsigned map;
    } maps[] = {
        {8, "eth1", 0x62C}, {9, "eth2", 0x52C}, {5, "eth3", 0x70C}, {3, "eth4", 0x724}, {2, "eth5", 0x728},
        {1, "eth6 (management)", 0x051}, {0, "eth7 (management)", 0x052}, {10, "eth8", 0x32C},
        {6, "cpu", 0x013}, {7, "wsc", 0x010},
    };
    for (const auto &m : maps) {
        SCOPED_TRACE(m.port);
        EXPECT_TRUE(test_wait_for([&] { return chip_map(unit, m.sw) == m.map; })) << std::hex << chip_map(unit, m.sw);
    }
    for (int n : {1, 3, 8}) {
        SCOPED_TRACE("port " + std::to_string(n));
        EXPECT_TRUE(p.becomes(port_path(n, "std-trap-link-up"), "raised", 20000));
        EXPECT_EQ(p.get(port_path(n, "std-trap-link-down")), "cleared");
    }
    ASSERT_TRUE(p.set(port_path(3, "lag-port"), "group-1"));
    const std::string lag = BRIDGE + "/lag-port[1]";
    EXPECT_TRUE(p.becomes(lag + "/oper-status", "up", 20000)) << p.get(lag + "/oper-status");
    EXPECT_EQ(p.get(lag + "/lag-loss-alarm"), "cleared");
}

// A cold start with "/etc/ZebOS.conf" in the managed switch: the bridge is not ready, so its
// side of the application is "Skip" (no map cleared, the bridge type and spanning tree as the
// daemons loaded them, no VLAN range), yet it creates the reserved VLANs and configures the
// internal ports; the ports skip too, but for the one whose "force-default" is set, which is
// disabled first and configured fully.
TEST(EthernetApplicationStart, SavedConfigurationSkipsAllButTheUnitsOwnPart)
{
    TestUnit unit("appskip");
    unit.board(test_board({{"board-sub-type", "2"}}));
    ASSERT_EQ(unit.up(), 0);
    UnitParams p;
    ASSERT_TRUE(p.connect(unit));
    // The start saved the daemons' configuration and the file watch has seen it (the
    // write-needed bit cleared), which takes the traffic ports' "force-default" back.
    ASSERT_TRUE(test_wait_for([&] { return bridge_bits(unit) == 0x40u; }, 90000)) << bridge_bits(unit);
    // The application for the next start, stored without its set hook (which would have the
    // switch start from its defaults and drop the file); port 2 is to start from its defaults.
    ASSERT_TRUE(p.store(BRIDGE + "/ethernet-application", "managed-switch", 5));
    ASSERT_TRUE(p.store(port_path(2, "force-default"), "on", 5));
    // The bridge's start-up and port-map lines (classes 0x10000 and 0x20000; kept over restarts).
    ASSERT_TRUE(p.set(BRIDGE + "/entity-debug", "0x30000", 5));

    ASSERT_NO_FATAL_FAILURE(cold_restart(unit, p));
    ASSERT_TRUE(switch_test_bridge_ready(unit.root));
    const std::string out = test_read_file(unit.path("/var/log/qomd.out"));
    const std::vector<std::string> sent = switch_requests(unit.root);
    {
        SCOPED_TRACE("the bridge's side");
        EXPECT_NE(out.find("bridge: Managed Switch, Global Configuration - Skip"), std::string::npos) << out;
        EXPECT_EQ(out.find("Clearing Port Base"), std::string::npos);
        EXPECT_EQ(out.find("Deleting all VLANs"), std::string::npos);
        // No port set down (ports 1 and 8 are up in the saved file), no bridge type change, no
        // spanning tree switched off, no VLAN range deleted or added.
        for (const char *request : {"9 eth1 0", "9 eth8 0"})
            EXPECT_EQ(std::find(sent.begin(), sent.end(), request), sent.end()) << request;
        for (int type : {39, 166, 104, 105})
            EXPECT_TRUE(switch_requests_of(sent, type).empty()) << type;
        EXPECT_EQ(switch_requests_of(sent, 76), (std::vector<std::string>{"76 1 4091 2 0", "76 1 4092 2 0",
                                                                          "76 1 4093 2 0", "76 1 4094 2 0"}));
        EXPECT_EQ(switch_requests_of(sent, 471), (std::vector<std::string>{"471 7 4092 1", "471 0 4093 1", "471 7 4094 1"}));
        // The internal ports: their modes, the cpu's management VLAN, the protection link's VLAN.
        for (const char *request : {"78 1 1 cpu", "84 4094 cpu", "78 3 3 wsc", "78 3 3 prot", "84 4092 prot"})
            EXPECT_NE(std::find(sent.begin(), sent.end(), request), sent.end()) << request;
    }
    {
        SCOPED_TRACE("the ports that trust the file");
        for (const char *name : {"eth1", "eth3", "eth4", "eth5", "eth8"}) {
            const std::vector<std::string> own = requests_naming(sent, name);
            for (int type : {484, 90, 34})
                EXPECT_TRUE(switch_requests_of(own, type).empty()) << name << " " << type;
        }
    }
    {
        SCOPED_TRACE("port 2, started from its defaults: disabled, then a managed-switch traffic port");
        const std::vector<std::string> own = requests_naming(sent, "eth2");
        const auto reset = std::find(own.begin(), own.end(), "484 eth2 0");
        ASSERT_TRUE(reset != own.end() && reset != own.begin()) << ::testing::PrintToString(own);
        // Disabled first: the last admin request before the reset is the disable (the port's
        // other requests, its status reads among them, may come between).
        const auto admin = std::find_if(std::make_reverse_iterator(reset), own.rend(), [](const std::string &r) {
            return r.rfind("9 eth2 ", 0) == 0 || r.rfind("8 eth2 ", 0) == 0;
        });
        ASSERT_TRUE(admin != own.rend()) << ::testing::PrintToString(own);
        EXPECT_EQ(*admin, "9 eth2 0") << "admin disabled first\n" << ::testing::PrintToString(own);
        // Single pipe left it a port without spanning tree: it leaves the bridge and joins it
        // again with spanning tree; it trunks every VLAN but the reserved ones and ends enabled.
        const std::vector<std::string> wanted = {"42 eth2 1", "38 eth2 1 0", "90 3 3 eth2 1 {4091,4092,4093,4094} 0",
                                                 "8 eth2 0"};
        auto at = reset;
        for (const std::string &request : wanted) {
            at = std::find_if(at, own.end(), [&](const std::string &r) { return switch_request_vlans(r) == request; });
            ASSERT_TRUE(at != own.end()) << request << " in order in\n" << ::testing::PrintToString(own);
        }
        EXPECT_EQ(p.get(port_path(2, "admin")), "enable");
        const std::string line = port_line(unit, "eth2");
        EXPECT_NE(line.find(" flags=1 "), std::string::npos) << line;
        EXPECT_NE(line.find(" non-switching=0 "), std::string::npos) << line;
    }
}

// Single pipe after a cold start from scratch: exactly one line port carries the traffic,
// port 1, or port 3 on a board of sub-type 1 (whose ports 1 and 2 are not the bridge's).
TEST(EthernetApplicationStart, SinglePipeCarrierByBoard)
{
    const struct {
        const char *sub_type;
        int carrier;
        std::vector<int> configured;
    } boards[] = {{"2", 1, {1, 2, 3}}, {"1", 3, {3}}};
    for (const auto &board : boards) {
        SCOPED_TRACE(std::string("board sub-type ") + board.sub_type);
        TestUnit unit("appcarrier");
        unit.board(test_board({{"board-sub-type", board.sub_type}}));
        ASSERT_EQ(unit.up(), 0);
        UnitParams p;
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(switch_test_bridge_ready(unit.root));
        ASSERT_EQ(p.get(BRIDGE + "/actual-ethernet-application"), "single-pipe");
        const std::vector<std::string> sent = switch_requests(unit.root);
        for (int n = 1; n <= 3; ++n) {
            SCOPED_TRACE("port " + std::to_string(n));
            const std::string name = "eth" + std::to_string(n);
            const bool configured =
                std::find(board.configured.begin(), board.configured.end(), n) != board.configured.end();
            const std::vector<std::string> own = requests_naming(sent, name);
            const std::vector<std::string> lines = switch_requests_of(own, 90);
            if (!configured) {
                EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
                EXPECT_TRUE(switch_requests_of(own, 34).empty());
            } else {
                // A hybrid port of every VLAN but the reserved ones, and its admin by board.
                ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
                EXPECT_EQ(switch_request_vlans(lines[0]), "90 2 2 " + name + " 1 {4092,4093,4094} 0");
                EXPECT_EQ(p.get(port_path(n, "admin")), n == board.carrier ? "enable" : "disable");
            }
            // What the switch holds: only the carrier is up.
            const std::string line = port_line(unit, name);
            EXPECT_NE(line.find(n == board.carrier ? " flags=1 " : " flags=0 "), std::string::npos) << line;
        }
    }
}
