// The bridge's spanning-tree and bridge-wide settings, the switch daemons' alarms, the
// port's VLAN settings and allowed-VLAN commands, and the MSTP entity, on one unit started
// with sim/unit (time scale 0.1, board sub-type 2, managed switch) shared by the cases. The
// last case drops the spanning-tree daemon's socket, which ends the unit.
#include "Bridge/switch_test.h"

#include "Bridge/Eth_Port/vlan_list.h"
#include "Bridge/Eth_Port/Eth_Port.h"
#include "engine/dm_error.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/vrex_proto.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string BRIDGE = "/interfaces/ethernet/bridge";

std::string port(int n, const std::string &param) { return BRIDGE + "/eth-port[" + std::to_string(n) + "]/" + param; }

struct CmdRun {
    bool ok;
    std::string out;
    uint32_t dm_errno;
};

int collect(unsigned v, void *arg)
{
    static_cast<std::vector<unsigned> *>(arg)->push_back(v);
    return 0;
}

TEST(VlanList, TokensAndRanges)
{
    struct Case {
        const char *text;
        bool ok;
        std::vector<unsigned> vlans;  // those passed, also before a bad token
    } const cases[] = {
        {"10-12,30", true, {10, 11, 12, 30}}, {"20-10", false, {}},        {"0-5", false, {}},
        {"0", false, {}},                      {"4090", true, {4090}},     {"4091", false, {}},
        {"1-2-3", false, {}},                  {",5", false, {}},          {"7abc", true, {7}},
        {"1--2", true, {1, 2}},                {"5,,6,", true, {5, 6}},    {"3,x", false, {3}},
        {"-4", false, {}},                     {"4-", false, {}},          {"", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        std::vector<unsigned> seen;
        EXPECT_EQ(vlan_list_walk(text.data(), collect, &seen) == 0, c.ok);
        EXPECT_EQ(seen, c.vlans);
    }
}

struct BridgeParams : ::testing::Test {
    static TestUnit *unit;
    static UnitParams *p;

    static void SetUpTestSuite()
    {
        unit = new TestUnit("brp");
        unit->board(test_board({{"board-sub-type", "2"}}));
        test_write_file(unit->path("/proc/boardid"), "2\n");
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.1"}), 0);
        p = new UnitParams;
        ASSERT_TRUE(p->connect(*unit));
        ASSERT_TRUE(p->set(BRIDGE + "/ethernet-application", "managed-switch"));
        // Every port a traffic port: without management ports, eth6 and eth7 lose the
        // function the default two gave them (on a loaded machine that can take a while).
        ASSERT_TRUE(p->set("/management/networking/number-of-ports", "0"));
        ASSERT_TRUE(p->becomes(port(6, "management-only"), "off", 60000));
        ASSERT_TRUE(p->becomes(port(7, "management-only"), "off", 60000));
        ASSERT_EQ(unit->down(), 0);
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.1"}), 0);
        delete p;
        p = new UnitParams;
        ASSERT_TRUE(p->connect(*unit));
        ASSERT_EQ(p->get(BRIDGE + "/actual-ethernet-application"), "managed-switch");
        // The reset started the switch from its defaults; the application applied again
        // configures it, and the bridge is ready once every port has reported done.
        ASSERT_TRUE(p->set(BRIDGE + "/actual-ethernet-application", "managed-switch", 5));
        ASSERT_TRUE(switch_test_bridge_ready(unit->root));
        // The spanning-tree settings are shown while a protocol runs: once the bridge and every
        // port have followed the protocol, a client sees them.
        ASSERT_TRUE(p->set(BRIDGE + "/stp-protocol", "rstp", 2));
        ASSERT_TRUE(test_wait_for([] {
            for (const char *name : {"priority", "max-age", "hello-time", "forward-time"})
                if (p->get(BRIDGE + "/" + name, 5) == "-")
                    return false;
            for (int n = 1; n <= 8; ++n)
                if (p->get(port(n, "edge-port"), 2) == "-")
                    return false;
            return true;
        }));
    }
    static void TearDownTestSuite()
    {
        delete p;
        p = nullptr;
        delete unit;
        unit = nullptr;
    }

    static std::string sw(const std::string &line) { return switch_test_ctl(unit->root, line); }
    static std::string out() { return unit->log() + test_read_file(unit->path("/var/log/qomd.out")); }
    static std::string events()
    {
        return unit->shell("cd /management/mng-services/event-service/event-log\nshow\n");
    }
    static size_t count(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    static CmdRun cmd(const std::string &entity, const std::string &line, uint32_t privilege = 2)
    {
        RequestHeader h;
        h.privilege = privilege;
        RequestReply r;
        std::string name = entity + "/" + line.substr(0, line.find(' '));
        bool sent = p->client.call(FID_CMD_ExecCommand, {rq_int(0), rq_str(name), rq_str(line)}, &r, h);
        std::string out;
        for (const auto &[type, text] : r.intermediate)
            out += text;
        return {sent && r.retval == 0, out, r.dm_errno};
    }
    // The bridge's VLAN database: in the switch and in "vlan-db", as the VLAN commands make it.
    static void vlans(const std::vector<unsigned> &ids)
    {
        std::string line = "vlan add";
        uint8_t bmp[512] = {};
        for (unsigned v : ids) {
            line += " " + std::to_string(v);
            vlan_bmp_put(bmp, v, true);
        }
        ASSERT_EQ(sw(line), "ok");
        RequestHeader h;
        h.privilege = 5;
        RequestReply r;
        ASSERT_TRUE(p->client.call(FID_DM_BufferSet,
                                   {rq_str(BRIDGE + "/vlan-db"), rq_int(512),
                                    rq_io(std::string(reinterpret_cast<char *>(bmp), 512)), rq_int(0)},
                                   &r, h));
        ASSERT_EQ(r.retval, 0);
    }
};
TestUnit *BridgeParams::unit = nullptr;
UnitParams *BridgeParams::p = nullptr;

TEST_F(BridgeParams, SpanningTreeSettingsFollowTheirRules)
{
    struct Case {
        const char *param, *value;
        uint32_t privilege;
        int code;  // 0 taken
    } const cases[] = {
        {"priority", "4096", 2, 0},       {"priority", "61440", 2, 0},     {"priority", "4095", 2, 2034},
        {"msti-bridge-priority", "100", 2, -1},  // no instance 1 in the daemon yet
        {"max-age", "20", 5, 0},          {"hello-time", "9", 5, 0},       {"hello-time", "10", 5, 2041},
        {"forward-time", "10", 5, 2042},  {"forward-time", "15", 5, 0},    {"hello-time", "3", 5, 0},
        {"max-age", "7", 5, 2043},        {"max-age", "29", 5, 2043},       {"max-age", "28", 5, 0},         {"lldp-msgtxinterval", "30", 2, 0},
        {"lldp-txdelay", "8", 2, 3},      {"lldp-txdelay", "7", 2, 0},     {"lldp-msgtxinterval", "27", 2, 3},
        {"stp-protocol", "mstp", 2, 3},   {"stp-protocol", "rstp", 2, 0},  {"stp-protocol", "mstp", 4, 0},
        {"stp-protocol", "rstp", 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.param) + " " + c.value);
        int code = p->set_code(BRIDGE + "/" + c.param, c.value, c.privilege);
        if (c.code == -1) {
            EXPECT_NE(code, 0);
        } else {
            EXPECT_EQ(code, c.code);
        }
    }
    EXPECT_EQ(p->get(BRIDGE + "/priority"), "61440") << "read back from the daemon";
    EXPECT_EQ(p->get(BRIDGE + "/max-age"), "28");
    EXPECT_EQ(p->get(BRIDGE + "/stp-protocol"), "rstp");
    for (auto [set, seen] : {std::pair{"37", "30"}, {"38", "45"}, {"15", "15"}}) {
        ASSERT_TRUE(p->set(BRIDGE + "/ageing-time", set, 2));
        EXPECT_EQ(p->get(BRIDGE + "/ageing-time"), seen) << set;
    }

    // The four status values: one daemon query per tick (100 ms here) however many reads,
    // and the daemon's new values within a tick or two (on a loaded machine a tick may come
    // late: the reads go on until they show them, and the ticks are counted from the clock).
    size_t before = switch_requests(unit->root).size();
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(sw("mstp bridge priority=4096 mac=001122334455 root-priority=32768 root-mac=00aabbccddee root-cost=19"),
              "ok");
    std::string bridge_id, root_id;
    for (int i = 0; i < 50; ++i) {
        bridge_id = p->get(BRIDGE + "/bridge-id");
        root_id = p->get(BRIDGE + "/root-id");
        p->get(BRIDGE + "/root-path-cost");
        p->get(BRIDGE + "/bridge-role");
    }
    EXPECT_TRUE(test_wait_for([&] {
        bridge_id = p->get(BRIDGE + "/bridge-id");
        root_id = p->get(BRIDGE + "/root-id");
        return bridge_id == "1000.00:11:22:33:44:55" && root_id == "8000.00:AA:BB:CC:DD:EE";
    }));
    long ticks = long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                          .count()) / 100 + 2;
    std::vector<std::string> after = switch_requests(unit->root, before);
    long queries = 0;
    for (const std::string &r : after)
        queries += r.rfind("181 ", 0) == 0 || r == "181" ? 1 : 0;
    EXPECT_GE(queries, 1);
    EXPECT_LE(queries, ticks) << "200 reads and more";
    EXPECT_EQ(bridge_id, "1000.00:11:22:33:44:55");
    EXPECT_EQ(root_id, "8000.00:AA:BB:CC:DD:EE");
    EXPECT_EQ(p->get(BRIDGE + "/root-path-cost"), "19");
    EXPECT_EQ(p->get(BRIDGE + "/bridge-role"), "designated-bridge");
    // A bridge whose identifier is the root's is the root (role 0).
    ASSERT_EQ(sw("mstp bridge priority=4096 mac=001122334455 root-priority=4096 root-mac=001122334455 root-cost=0"),
              "ok");
    EXPECT_TRUE(test_wait_for([] { return p->get(BRIDGE + "/bridge-role") == "root-bridge"; }))
        << p->get(BRIDGE + "/bridge-role");
    EXPECT_EQ(p->get(BRIDGE + "/root-id"), p->get(BRIDGE + "/bridge-id"));
}

TEST_F(BridgeParams, ApplicationChangeWaitsForAReset)
{
    // The switch runs "current-ethernet-application" until a reset: another one arms the
    // reset and the default start, the running one disarms both.
    const std::string current = p->get(BRIDGE + "/current-ethernet-application", 5);
    const std::string other = current == "single-pipe" ? "managed-switch" : "single-pipe";
    ASSERT_TRUE(p->set(BRIDGE + "/ethernet-application", other, 2));
    EXPECT_TRUE(p->becomes("/platform/system-reset-required", "raised", 10000));
    EXPECT_EQ(p->get(BRIDGE + "/force-default", 5), "1");
    ASSERT_TRUE(p->set(BRIDGE + "/ethernet-application", current, 2));
    EXPECT_TRUE(p->becomes("/platform/system-reset-required", "cleared", 10000));
    EXPECT_EQ(p->get(BRIDGE + "/force-default", 5), "0");
}

TEST_F(BridgeParams, PortVlansAndAllowedVlanCommands)
{
    vlans({10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 30});
    const std::string eth3 = BRIDGE + "/eth-port[3]";
    ASSERT_TRUE(p->set(port(3, "type"), "access", 2)) << "the managed switch makes its ports trunks";
    // An access port has no VLAN list: the port hides the commands once it has followed
    // its type, and a technician, who passes the hiding, is refused before any help.
    EXPECT_TRUE(test_wait_for([&] { return cmd(eth3, "set-allowed-vlans --help").dm_errno == 22; }));
    CmdRun access = cmd(eth3, "set-allowed-vlans --help", 4);
    EXPECT_FALSE(access.ok);
    EXPECT_EQ(access.dm_errno, 2014u) << "an access port has no VLAN list";
    EXPECT_EQ(access.out, "");
    EXPECT_EQ(p->set_code(port(3, "priority"), "130", 2), 2035);
    EXPECT_EQ(p->set_code(port(3, "priority"), "240", 2), 0);
    ASSERT_TRUE(p->set(port(3, "type"), "trunk", 2));
    EXPECT_EQ(p->get(port(3, "type")), "trunk") << "read back from the daemon's port mode";
    EXPECT_TRUE(test_wait_for([] { return p->set_code(port(3, "vlan"), "10", 2) == 22; }))
        << "a trunk hides its default VLAN";
    EXPECT_EQ(p->set_code(port(3, "vlan"), "10", 4), 2014) << "a trunk has no default VLAN";

    // A port that allows all VLANs takes no additions; one that allows none does.
    ASSERT_TRUE(cmd(eth3, "set-allowed-vlans all").ok);
    ASSERT_TRUE(cmd(eth3, "set-allowed-vlans add 10").ok);
    EXPECT_EQ(cmd(eth3, "show-allowed-vlans").out, "Eth-Port 3 - allowed all\n");
    ASSERT_TRUE(cmd(eth3, "set-allowed-vlans no-vlans").ok);
    CmdRun add = cmd(eth3, "set-allowed-vlans add 10-20,30");
    ASSERT_TRUE(add.ok) << add.out << add.dm_errno;
    EXPECT_EQ(cmd(eth3, "show-allowed-vlans").out,
              "Eth-Port 3 - allowed VLANs\n---------------------------------------\n10-20,\n30\n");
    CmdRun missing = cmd(eth3, "set-allowed-vlans add 40");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.dm_errno, 2001u);
    CmdRun bad = cmd(eth3, "set-allowed-vlans add 20-10");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.out, "Invalid input\n");
    ASSERT_TRUE(cmd(eth3, "set-allowed-vlans remove 11-19").ok);
    EXPECT_EQ(cmd(eth3, "show-allowed-vlans").out,
              "Eth-Port 3 - allowed VLANs\n---------------------------------------\n10,\n20,\n30\n");
    ASSERT_TRUE(cmd(eth3, "set-allowed-vlans all").ok);
    EXPECT_EQ(cmd(eth3, "show-allowed-vlans").out, "Eth-Port 3 - allowed all\n");
    ASSERT_TRUE(cmd(eth3, "set-allowed-vlans no-vlans").ok);
    EXPECT_EQ(cmd(eth3, "show-allowed-vlans").out, "Eth-Port 3 - allowed none\n");

    // The daemon leaves a VLAN out of an MST instance: the command still succeeds, with 2028.
    // The entity is shown while the bridge runs MSTP.
    const std::string mstp = BRIDGE + "/mstp";
    EXPECT_EQ(cmd(mstp, "show-msti 1").dm_errno, 22u) << "hidden under rstp";
    ASSERT_TRUE(p->set(BRIDGE + "/stp-protocol", "mstp", 4));
    ASSERT_TRUE(test_wait_for([&] { return cmd(mstp, "show-msti 1").dm_errno != 22; }));
    struct MstiCase {
        const char *line, *out;
        bool ok;
        uint32_t code;
    } const msti[] = {
        {"set-msti 16 vlan-add 10", "Wrong instance ID [1-15]", false, 0},
        {"set-msti 3 port-add 1", "Instance 3 doesn't exist\n", false, 0},
        {"set-msti 1 vlan-add 10-12,20", "", true, 0},
        {"set-msti 1 port-add 9", "Wrong port number [1-8]", false, 0},
        {"set-msti 1 port-add 1", "", true, 0},
        {"set-msti 2 vlan-add 13,40", "", true, 2028},
    };
    for (const MstiCase &c : msti) {
        SCOPED_TRACE(c.line);
        CmdRun r = cmd(mstp, c.line);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.out, c.out);
        if (c.code != 0) {
            EXPECT_EQ(r.dm_errno, c.code);
        }
    }
    EXPECT_EQ(cmd(mstp, "show-msti 1").out,
              "---------------------------------------\nMSTI 1 - VLAN memebers\n"
              "---------------------------------------\n10-12,\n20\n"
              "---------------------------------------\nMSTI 1 - Port memebers\n"
              "---------------------------------------\nEth1 \n---------------------------------------\n");
    EXPECT_EQ(p->set_code(mstp + "/region-name", "a b", 2), 20);
    ASSERT_TRUE(p->set(mstp + "/region-name", "region-7", 2));
    EXPECT_EQ(p->get(mstp + "/region-name"), "region-7");
    ASSERT_TRUE(p->set(BRIDGE + "/stp-protocol", "rstp", 2));
}

// A burst of sets queues several notifications to each port before it handles the first:
// the ports' inhibits end on the last protocol, also when the burst's last message is one
// after which a port re-evaluates nothing (the utilization PM's admin).
TEST_F(BridgeParams, PortInhibitsFollowTheLastOfABurst)
{
    const std::string admin = BRIDGE + "/eth-port-utilization-pm-admin";
    const std::string pm_admin = p->get(admin, 5);
    ASSERT_NE(pm_admin, "-");
    auto path_cost_shown = [](bool shown) {
        return test_wait_for([&] {
            for (int n = 1; n <= 8; ++n)
                if ((p->get(port(n, "designated-path-cost"), 2) != "-") != shown)
                    return false;
            return true;
        });
    };
    struct Burst {
        std::vector<const char *> protocols;
        bool shown;  // "designated-path-cost" is shown with ring-rstp only
    } const bursts[] = {
        {{"ring-rstp", "rstp", "ring-rstp"}, true},
        {{"rstp", "ring-rstp", "rstp"}, false},
        {{"ring-rstp"}, true},
        {{"rstp"}, false},
    };
    for (const Burst &b : bursts) {
        SCOPED_TRACE(b.protocols.back());
        for (const char *protocol : b.protocols)
            ASSERT_TRUE(p->set(BRIDGE + "/stp-protocol", protocol, 2));
        ASSERT_TRUE(p->set(admin, pm_admin, 5));
        EXPECT_TRUE(path_cost_shown(b.shown));
    }
    EXPECT_EQ(p->get(BRIDGE + "/stp-protocol"), "rstp");
}

TEST_F(BridgeParams, DaemonAlarmsBecomeEventsAndSettings)
{
    // Ring RSTP with three non-edge traffic ports raises the edge-ports alarm.
    ASSERT_TRUE(p->set(BRIDGE + "/stp-protocol", "ring-rstp", 2));
    for (int n = 1; n <= 8; ++n)
        p->set(port(n, "edge-port"), n == 1 || n == 3 || n == 5 ? "no" : "yes", 2);
    EXPECT_TRUE(p->becomes(BRIDGE + "/bridge-rstp-edge-ports", "raised", 10000));
    ASSERT_EQ(p->set_code(port(5, "edge-port"), "yes", 2), 0);
    EXPECT_TRUE(p->becomes(BRIDGE + "/bridge-rstp-edge-ports", "cleared", 10000));
    ASSERT_TRUE(p->set(BRIDGE + "/stp-protocol", "rstp", 2));
    // Ports 3 and 4, both non-edge, in LAG 1 (non-edge): the LAG counts once. With ports 1
    // and 6 that makes three (raised); port 6 edge again leaves two (cleared).
    const std::string lag1 = BRIDGE + "/lag-port[1]";
    for (int n : {3, 4})
        ASSERT_TRUE(p->set(port(n, "admin"), "enable"));
    ASSERT_EQ(p->set_code(port(4, "edge-port"), "no", 2), 0);
    // The second member takes the settings the LAG has with its first.
    ASSERT_TRUE(p->set(port(3, "lag-port"), "group-1"));
    ASSERT_TRUE(test_wait_for([&] { return p->get(lag1 + "/type") != "-"; }));
    for (const char *name : {"type", "qos-classify-initial", "qos-classify-default", "qos-classify-vid-override",
                             "qos-classify-mac-da-override", "qos-scheduling-scheme", "auto-negotiation", "learning"}) {
        const std::string v = p->get(lag1 + "/" + name, 5);
        if (p->get(port(4, name), 5) != v) {
            EXPECT_EQ(p->set_code(port(4, name), v, 5), 0) << name << " " << v;
        }
    }
    int code = -1;
    ASSERT_TRUE(test_wait_for([&] { return (code = p->set_code(port(4, "lag-port"), "group-1")) == 0; })) << code;
    ASSERT_TRUE(test_wait_for([&] { return p->set_code(lag1 + "/edge-port", "no", 2) == 0; }));
    ASSERT_TRUE(p->set(BRIDGE + "/stp-protocol", "ring-rstp", 2));
    ASSERT_EQ(p->set_code(port(6, "edge-port"), "no", 2), 0);
    EXPECT_TRUE(p->becomes(BRIDGE + "/bridge-rstp-edge-ports", "raised", 10000));
    ASSERT_EQ(p->set_code(port(6, "edge-port"), "yes", 2), 0);
    EXPECT_TRUE(p->becomes(BRIDGE + "/bridge-rstp-edge-ports", "cleared", 10000));
    ASSERT_TRUE(p->set(BRIDGE + "/stp-protocol", "rstp", 2));

    // An STP role change of the aggregator sa2 becomes the event of lag-port 2.
    for (int n : {5, 6})
        ASSERT_TRUE(p->set(port(n, "admin"), "enable"));
    ASSERT_TRUE(p->set(port(5, "lag-port"), "group-2"));
    const std::string role = switch_test_record("sa2", 20, "40000000" "00000003" "00000003" "8000001122334455" "00000001");
    // The event's texts show in the bridge's alarm debug output.
    ASSERT_TRUE(p->set(BRIDGE + "/entity-debug", "0x100000", 5));
    ASSERT_EQ(sw("alarm mstp 17 6=" + role), "ok");
    EXPECT_TRUE(test_wait_for([] { return count(events(), "STP role of LAG2 changed") == 1; })) << events();
    EXPECT_TRUE(test_wait_for([] {
        return out().find("port name[LAG2], new role[designated-port], new state[forwarding], root bridge "
                          "id[80:00.00:11:22:33:44:55], bridge role[designated]") != std::string::npos;
    })) << out();
    // With the spanning tree off the same report is dropped.
    ASSERT_TRUE(p->set(BRIDGE + "/stp-protocol", "disable", 2));
    ASSERT_EQ(sw("alarm mstp 17 6=" + role), "ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(count(events(), "STP role of LAG2 changed"), 1u);

    ASSERT_TRUE(p->set(BRIDGE + "/entity-debug", "0", 5));

    // A port shut down by the switch daemon powers the port's PHY down, and up again.
    size_t mark = switch_requests(unit->root).size();
    ASSERT_EQ(sw("alarm nsm 26 20=" + switch_test_record("eth3", 24, "00000001")), "ok");
    EXPECT_TRUE(test_wait_for([] { return unit->log().find("eth-port[3]: Port Disabled") != std::string::npos; }))
        << unit->log();
    ASSERT_EQ(sw("alarm nsm 26 20=" + switch_test_record("eth3", 24, "00000000")), "ok");
    EXPECT_TRUE(test_wait_for([] { return unit->log().find("eth-port[3]: Port Enabled") != std::string::npos; }))
        << unit->log();
    EXPECT_EQ(switch_requests_of(switch_requests(unit->root, mark), 60).size(), 2u);

    // A VLAN removed from the CPU port: the management VLAN follows the port's default VID
    // in memory, unless that is the reserved 4094.
    setenv("QOMD_ROOT", unit->root.c_str(), 1);
    smi_api_client *h = ZebOS_api_client_init(1);
    ASSERT_EQ(ZebOS_api_client_create(h, SMI_AC_NSM_MODULE, 0), 0);
    ASSERT_TRUE(test_wait_for([&] { return ZebOS_api_client_start(h) == 0; }));
    const std::string before = p->get("/management/networking/vlan");
    ASSERT_NE(before, "100");
    ASSERT_EQ(smi_vlan_set_default_vid(h, "cpu", 4094), 0);
    ASSERT_EQ(sw("alarm nsm 23 9=" + switch_test_record("cpu", 24, "")), "ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(p->get("/management/networking/vlan"), before);
    EXPECT_EQ(unit->log().find("Management VLAN was removed"), std::string::npos);
    ASSERT_EQ(smi_vlan_set_default_vid(h, "cpu", 100), 0);
    ZebOS_api_client_delete(h, SMI_AC_NSM_MODULE);
    ASSERT_EQ(sw("alarm nsm 23 9=" + switch_test_record("cpu", 24, "")), "ok");
    EXPECT_TRUE(p->becomes("/management/networking/vlan", "100", 30000)) << out();
    EXPECT_NE(unit->log().find("Management VLAN was removed, setting the CPU one (100)"), std::string::npos)
        << unit->log();
}

// Bad input: a reply of the daemon whose field overruns its message, and command options the
// commands do not know, each give an error and change nothing; the unit goes on serving.
// "management-type" is readable by every account.
TEST_F(BridgeParams, BadInputIsRefusedAndChangesNothing)
{
    const std::string priority = BRIDGE + "/priority", protocol = BRIDGE + "/stp-protocol";
    const std::string running = p->get(protocol, 2);
    ASSERT_TRUE(p->set(protocol, "rstp", 2));
    std::string before;
    ASSERT_TRUE(test_wait_for([&] { return (before = p->get(priority, 5)) != "-"; }));
    // The bridge priority's answer (type 134) with field 9 three bytes long, not four. The
    // switch gives it to the next question of that type, which is the shell's own only when
    // the unit asked no other in between (a busy unit may still be reading the settings the
    // protocol's set left): a try with another question in it is made again.
    std::string shown;
    for (int tries = 0; tries < 10; ++tries) {
        const size_t mark = switch_requests(unit->root).size();
        ASSERT_EQ(sw("reply 134 0086000f0000000100090007000000"), "ok");
        shown = unit->shell("cd " + BRIDGE + "\nget priority\n");
        if (switch_requests_of(switch_requests(unit->root, mark), 134).size() == 1)
            break;
    }
    EXPECT_NE(shown.find("get priority\nget operation failed\n"), std::string::npos) << shown;
    EXPECT_EQ(p->get(priority, 5), before) << "asked again, the daemon's own answer";

    struct Case {
        std::string entity, line;
        const char *out;
        uint32_t code;
    } const cases[] = {
        {BRIDGE, "show-eth-statistics traffic sideways no-clear", "Unknown or missing option\n", DM_ERR_FAILED},
        {BRIDGE, "show-all-traffic-statistics sometimes", "Unknown or missing option\n", DM_ERR_FAILED},
        {BRIDGE, "vlan 100 sideways", "", 2045},
        {BRIDGE + "/service-oam", "show-remote-meps-list by-color 3 100", "Unknown or missing option\n", DM_ERR_FAILED},
    };
    const std::string state = sw("state");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        CmdRun r = cmd(c.entity, c.line, 2);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.dm_errno, c.code);
    }
    EXPECT_EQ(sw("state"), state) << "the switch holds what it held";
    EXPECT_EQ(p->get(BRIDGE + "/management-type", 0), "out-of-band") << "a viewer reads it";
    EXPECT_EQ(p->get(priority, 5), before);
    ASSERT_TRUE(p->set(protocol, running, 2));
}

// Ends the unit: the spanning-tree daemon's connection lost.
TEST_F(BridgeParams, LostDaemonEndsTheProcess)
{
    ASSERT_EQ(sw("close mstp"), "ok");
    EXPECT_TRUE(test_wait_for([] { return unit->log().find("MSTP daemon crashed, performing exit(1)") !=
                                          std::string::npos; }))
        << unit->log();
    EXPECT_TRUE(test_wait_for([] { return test_read_file(unit->path("/var/log/qomd.out")).find("exit") !=
                                              std::string::npos ||
                                          p->get(BRIDGE + "/stp-protocol") == "-"; }));
}

}  // namespace
