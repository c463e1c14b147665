// LLDP on the Ethernet ports and the RMON statistics on one unit started with sim/unit (time
// scale 0.1), shared by the cases of each test: the admin mode and transmit settings as the
// switch daemon sees them, the neighbour learned into the peer parameters (its texts stored
// printable), the counters read once a tick, the peer reset and the show commands; the RMON
// commands' checks, blocks and clears, and the counters of the diagnostic monitor's index.
#include "Bridge/RMON/RMON.h"
#include "Bridge/switch_test.h"

#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/bytes.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string BRIDGE = "/interfaces/ethernet/bridge";
const std::string PORT = BRIDGE + "/eth-port";
const std::string RMON = "/diagnostics/rmon";

std::string port(int n, const std::string &param) { return PORT + "[" + std::to_string(n) + "]/" + param; }

struct LldpRmon : ::testing::Test {
    static TestUnit *unit;
    static UnitParams *p;

    static void SetUpTestSuite()
    {
        unit = new TestUnit("lldprmon");
        unit->board(test_board({{"board-sub-type", "2"}}));
        test_write_file(unit->path("/proc/boardid"), "2\n");
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.1"}), 0);
        p = new UnitParams;
        ASSERT_TRUE(p->connect(*unit));
        // The ports poll (and check their neighbours) only once the bridge is ready: the
        // start's own set-up of the switch sets the bridge-ready bit.
        ASSERT_TRUE(switch_test_bridge_ready(unit->root));
    }
    static void TearDownTestSuite()
    {
        delete p;
        p = nullptr;
        delete unit;
        unit = nullptr;
    }

    static std::string sw(const std::string &line) { return switch_test_ctl(unit->root, line); }
    static SwitchCmdRun cmd(const std::string &at, const std::string &line, uint32_t privilege = 4)
    {
        return switch_test_cmd(*p, at, line, privilege);
    }
    static bool becomes(const std::string &path, const std::string &v) { return p->becomes(path, v, 30000); }
    static bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
    static std::string out() { return unit->log() + test_read_file(unit->path("/var/log/qomd.out")); }

    // lldp-admin as the switch daemon's agent gets it: the mode and, when it transmits, the
    // settings and TLVs; the peer values are the operator's only while nothing is received.
    static void admin_mode()
    {
        ASSERT_TRUE(p->set(port(3, "admin"), "enable"));
        ASSERT_TRUE(p->set(port(3, "lldp-admin"), "enable-receive-and-transmit", 2));
        const std::string agent = sw("lldp show eth3");
        for (const char *part : {"admin=8 ", "tlvs=0xF8 ", "interval=30 ", "tx_delay=2 ", "description=3 ",
                                 "chassis_type=0 ", "mgmt_sub=0 "})
            EXPECT_TRUE(has(agent, part)) << part << " in " << agent;
        EXPECT_EQ(p->get(port(3, "lldp-port-description")), "3") << "stand-alone: slot 0";
        // The port hears of its own lldp-admin set a moment later.
        EXPECT_TRUE(test_wait_for([] { return p->set_code(port(3, "peer-name"), "x", 2) != 0; }))
            << "learned, not the operator's";

        ASSERT_TRUE(p->set(port(3, "lldp-admin"), "enable-transmit-only", 2));
        EXPECT_TRUE(has(sw("lldp show eth3"), "admin=4 "));
        EXPECT_TRUE(test_wait_for([] { return p->set_code(port(3, "peer-name"), "x", 2) == 0; }))
            << "writable while nothing is received";
        ASSERT_TRUE(p->set(port(3, "lldp-admin"), "disable", 2));
        EXPECT_TRUE(has(sw("lldp show eth3"), "admin=0 "));

        // A port serving as the wayside port stores the mode but keeps its agent off. The
        // wayside channel gives port 4 its function (and the policer the switch attaches to
        // it); taken away, the port is in no one's service.
        ASSERT_TRUE(p->set("/interfaces/wayside/admin", "enable"));
        ASSERT_TRUE(becomes(port(4, "wayside-only"), "on"));
        ASSERT_TRUE(p->set(port(4, "lldp-admin"), "enable-receive-only", 4));
        EXPECT_EQ(p->get(port(4, "lldp-admin")), "enable-receive-only");
        EXPECT_TRUE(has(sw("lldp show eth4"), "admin=0 "));
        ASSERT_TRUE(p->set("/interfaces/wayside/admin", "disable"));
        ASSERT_TRUE(becomes(port(4, "wayside-only"), "off"));
    }

    // A neighbour on port 3 reaches the peer parameters within the 30-tick check; its control
    // bytes are stored replaced; clear-peer-info resets them.
    static void neighbour()
    {
        ASSERT_TRUE(p->set(port(3, "lldp-admin"), "enable-receive-and-transmit", 2));
        ASSERT_EQ(sw("lldp neighbour eth3 00208FAABBCC port=23 name=far\x01\x1b[2Junit description=far-desc "
                     "capabilities=0x14 address=10.0.0.9"),
                  "ok");
        ASSERT_TRUE(becomes(port(3, "peer-slot-id"), "2"));
        EXPECT_EQ(p->get(port(3, "peer-port-number")), "3");
        EXPECT_EQ(p->get(port(3, "peer-system-capabilities")), "bridge");
        EXPECT_EQ(p->get(port(3, "peer-mac-address")), "00:20:8F:AA:BB:CC");
        EXPECT_EQ(p->get(port(3, "peer-name")), "far??[2Junit");
        EXPECT_EQ(p->get(port(3, "peer-description")), "far-desc");
        EXPECT_EQ(p->get(port(3, "peer-port-description")), "23");
        EXPECT_EQ(p->get(port(3, "peer-ip-address")), "10.0.0.9");

        SwitchCmdRun show = cmd(PORT + "[3]", "show-lldp-port");
        ASSERT_TRUE(show.ok);
        EXPECT_TRUE(has(show.out, "********************LDP PORT eth3 configuration:*******************  \n"));
        EXPECT_TRUE(has(show.out, "| far??[2Junit          *\n")) << show.out;
        EXPECT_TRUE(has(show.out, "* port number       | 3                    | 3                  *\n")) << show.out;
        EXPECT_TRUE(has(show.out, "| bridge               | bridge               *\n")) << show.out;

        ASSERT_TRUE(cmd(PORT + "[3]", "clear-peer-info", 2).ok);
        EXPECT_EQ(p->get(port(3, "peer-mac-address")), "00:00:00:00:00:00");
        EXPECT_EQ(p->get(port(3, "peer-slot-id")), "0");
        EXPECT_EQ(p->get(port(3, "peer-name")), "");
        EXPECT_EQ(p->get(port(3, "peer-system-capabilities")), "bridge");
        // Learned again at the next check; the bridge's command clears every port.
        ASSERT_TRUE(becomes(port(3, "peer-slot-id"), "2"));
        ASSERT_TRUE(cmd(BRIDGE, "clear-all-peer-info", 2).ok);
        EXPECT_EQ(p->get(port(3, "peer-port-description")), "");
        ASSERT_TRUE(p->set(port(3, "lldp-admin"), "disable", 2));
    }

    // The seven counters as show-port-statistics prints them; one statistics request serves
    // the seven reads of a tick (a run that spans a tick boundary may take two).
    static void counters()
    {
        ASSERT_EQ(sw("lldp port eth3 frames-out=11 ageouts=12 frames-discarded=13 frames-in-errors=14 frames-in=15 "
                     "tlvs-discarded=16 tlvs-unrecognized=17"),
                  "ok");
        const std::string expected = "statistic of port eth3\nFrames transmitted: 11 \nFrames Aged out: 12 \n"
                                     "Frames Discarded: 13 \nFrames with Error: 14 \nFrames Received: 15 \n"
                                     "TLVs discarded: 16 \nTLVs unrecognized: 17 \n";
        size_t fewest = 99;
        for (int run = 0; run < 5 && fewest > 1; ++run) {
            size_t mark = switch_requests(unit->root).size();
            SwitchCmdRun show = cmd(PORT + "[3]", "show-port-statistics");
            ASSERT_TRUE(show.ok);
            EXPECT_EQ(show.out, expected);
            fewest = std::min(fewest, switch_requests_of(switch_requests(unit->root, mark), 311).size());
        }
        EXPECT_EQ(fewest, 1u);
        EXPECT_EQ(p->get(port(3, "lldp-counter-tlv-unrecognized")), "17");
    }

    // On a port whose link is down the LLDP table is not printed.
    static void down_port()
    {
        ASSERT_EQ(sw("link eth3 down"), "ok");
        ASSERT_TRUE(becomes(port(3, "oper-status"), "down"));
        SwitchCmdRun show = cmd(PORT + "[3]", "show-lldp-port");
        EXPECT_TRUE(show.ok);
        EXPECT_EQ(show.out, "the port eth3 is DOWN \n");
        ASSERT_EQ(sw("link eth3 up"), "ok");
    }
};

TestUnit *LldpRmon::unit = nullptr;
UnitParams *LldpRmon::p = nullptr;

struct Case {
    const char *name;
    void (*run)();
};

// One unit serves every case of a test (each test starts a unit of its own under ctest).
TEST_F(LldpRmon, LldpOnThePorts)
{
    const Case cases[] = {{"admin mode", admin_mode}, {"neighbour", neighbour}, {"counters", counters},
                          {"down port", down_port}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

TEST_F(LldpRmon, RmonStatistics)
{
    const bool radio = p->get("/radio/radio-if-interface") == "enable";
    struct Check {
        const char *line;
        bool ok;
        const char *out;
    } const checks[] = {
        {"get-statistics", true, ""},
        {"get-statistics --help", true, "Port Number [1-8]\n"},
        {"get-statistics 3 --help", true, "<cr>\n"},
        {"get-statistics 9", false, "Wrong Port Number\n"},
        {"get-statistics 0", false, "Wrong Port Number\n"},
        {"get-statistics 3x", false, "Wrong Port Number\n"},
        {"clear-port 9", false, "Wrong Port Number\n"},
        {"clear-cpu-port --help", true, "<cr>\n"},
    };
    for (const Check &c : checks) {
        SwitchCmdRun r = cmd(RMON, c.line);
        EXPECT_EQ(r.ok, c.ok) << c.line;
        EXPECT_EQ(r.out, c.out) << c.line;
    }
    // The radio port's transmit lines are the traffic engine's (its byte counter in page 2
    // registers 58..65, most significant first).
    std::string sim_out;
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-reg", unit->root, "set", "tm_pages:2", std::to_string(58 + i),
                            i == 3 ? "1" : i == 7 ? "2" : "0"},
                           &sim_out),
                  0)
            << sim_out;
    SwitchCmdRun radio_port = cmd(RMON, "get-statistics 8");
    EXPECT_EQ(radio_port.ok, radio) << radio_port.out;
    if (!radio) {
        EXPECT_EQ(radio_port.out, "Wrong Port Number\n");
    } else {
        EXPECT_FALSE(has(radio_port.out, "InPause")) << radio_port.out;
        EXPECT_TRUE(has(radio_port.out, "OutGoodOctets             4294967298\n")) << radio_port.out;
    }

    ASSERT_EQ(sw("stats eth3 good_octets_rcv=4294967301 in_pause=7 policy_in_filtered=65535 out_fcs_err=9"), "ok");
    SwitchCmdRun block = cmd(RMON, "get-statistics 3", 2);
    ASSERT_TRUE(block.ok);
    EXPECT_EQ(block.out.rfind("\nIngress statistics counter\n--------------------------\n"
                              "InGoodOctets              4294967301\n",
                              0),
              0u)
        << block.out;
    for (const char *line : {"InPause                            7\n", "OutFCSErr                          9\n",
                             "\nPolicy counters\n--------------------------\nInDiscards                         0\n"
                             "InFiltered                     65535\nOutFiltered                        0\n"})
        EXPECT_TRUE(has(block.out, line)) << line;
    EXPECT_TRUE(cmd(RMON, "get-cpu-statistics").ok);

    // clear-port zeroes the switch's counters and the port's copies; members of a LAG and
    // LAG 4 are refused with the engine's error.
    ASSERT_TRUE(cmd(RMON, "clear-port 3", 2).ok);
    EXPECT_TRUE(has(cmd(RMON, "get-statistics 3").out, "InGoodOctets                       0\n"));
    EXPECT_EQ(p->get(port(3, "good-octets-rcv")), "0");
    SwitchCmdRun lag = cmd(RMON, "clear-lag-port 4", 2);
    EXPECT_FALSE(lag.ok);
    EXPECT_EQ(lag.dm_errno, 6132u);
    ASSERT_TRUE(p->set(port(5, "lag-port"), "group-1"));
    SwitchCmdRun member = cmd(RMON, "clear-port 5", 2);
    EXPECT_FALSE(member.ok);
    EXPECT_EQ(member.dm_errno, 6126u);

    // The diagnostic monitor's index: 10 is eth1, 9 eth2, 11 the radio port's switch side.
    setenv("QOMD_ROOT", unit->root.c_str(), 1);
    smi_api_client *h = ZebOS_api_client_init(1);
    ASSERT_EQ(ZebOS_api_client_create(h, SMI_AC_NSM_MODULE, 0), 0);
    ASSERT_TRUE(test_wait_for([&] { return ZebOS_api_client_start(h) == 0; }));
    azg = h;
    const std::pair<int, const char *> indexes[] = {{10, "eth1"}, {9, "eth2"}, {11, "eth8"}, {1, "eth7"},
                                                    {5, "prot"},  {7, "cpu"},  {8, "wsc"}};
    for (auto [index, name] : indexes)
        ASSERT_EQ(sw(std::string("stats ") + name + " bad_octets_rcv=" + std::to_string(1000 + index)), "ok");
    for (auto [index, name] : indexes) {
        smi_if_stats stats{};
        ASSERT_EQ(RMON_get_statistics(index, &stats), 0) << index;
        EXPECT_EQ(be_get32(stats.raw + 8), uint32_t(1000 + index)) << name;
    }

    // clear-lag-port clears the aggregator's counters in the switch, not its members'.
    for (const char *name : {"sa1", "eth5"})
        ASSERT_EQ(sw(std::string("stats ") + name + " bad_octets_rcv=77"), "ok");
    SwitchCmdRun lag_clear = cmd(RMON, "clear-lag-port 1", 2);
    EXPECT_TRUE(lag_clear.ok) << lag_clear.dm_errno;
    for (auto [name, count] : {std::pair<const char *, uint32_t>{"sa1", 0}, {"eth5", 77}}) {
        smi_if_stats stats{};
        ASSERT_EQ(smi_if_get_statistics(h, name, &stats), 0) << name;
        EXPECT_EQ(be_get32(stats.raw + 8), count) << name;
    }
    ASSERT_TRUE(p->set(port(5, "lag-port"), "not-aggregated"));
    // The port leaves its LAG in the switch a moment after the set; the clears below cross
    // every port and LAG and are refused while it is on its way out.
    EXPECT_TRUE(test_wait_for([] { return cmd(RMON, "clear-port 5", 2).ok; }));
    azg = nullptr;
    ZebOS_api_client_delete(h, SMI_AC_NSM_MODULE);

    // The radio port's counters are also the traffic manager's while the radio runs: its
    // clear clears them too. The radio's state is taken at start: with the radio disabled and
    // the unit started cold, port 8 is no port of the commands and "clear-all" passes over it.
    if (radio) {
        ASSERT_EQ(sw("stats eth3 bad_octets_rcv=55"), "ok");
        EXPECT_TRUE(cmd(RMON, "clear-port 8", 2).ok);
        SwitchCmdRun all = cmd(RMON, "clear-all", 2);
        EXPECT_TRUE(all.ok) << all.dm_errno << " " << all.out << out();
        EXPECT_TRUE(has(cmd(RMON, "get-statistics 3").out, "InBadOctets                        0\n"));
        EXPECT_FALSE(has(out(), "ENHANCED_TM_clear_port_counters()")) << out();
        ASSERT_TRUE(p->set("/radio/radio-if-interface", "disable", 5));
        ASSERT_EQ(unit->down(), 0);
        switch_test_reg(unit->root, {"set", "common", "10", "24"});  // a cold start
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p->connect(*unit));
        ASSERT_EQ(p->get("/radio/radio-if-interface"), "disable");
    }
    ASSERT_EQ(sw("stats eth3 bad_octets_rcv=55"), "ok");
    SwitchCmdRun off = cmd(RMON, "get-statistics 8");
    EXPECT_FALSE(off.ok);
    EXPECT_EQ(off.out, "Wrong Port Number\n");
    EXPECT_EQ(cmd(RMON, "clear-port 8", 2).out, "Wrong Port Number\n");
    EXPECT_TRUE(cmd(RMON, "clear-all", 2).ok);
    EXPECT_TRUE(has(cmd(RMON, "get-statistics 3").out, "InBadOctets                        0\n"));
}

}  // namespace
