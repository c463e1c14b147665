// The Ethernet ports' PM, counters, mirroring and general commands on one unit started with
// sim/unit (time scale 0.1, radio enabled), shared by the cases: the radio port's
// throughput PM from counters the switch advances, the front ports' utilisation PM (the
// first sample after start counts from zero), the interface-table counters and
// their clear, the port mirror as the switch keeps it, the status block, the p-bit remap
// and trunk-mask arguments, a switch that refuses one port's statistics; and the folds and
// line texts of the records.
#include "Bridge/Eth_Port/eth_port_pm.h"
#include "Bridge/switch_test.h"

#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/bytes.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string BRIDGE = "/interfaces/ethernet/bridge";
const std::string PORT = BRIDGE + "/eth-port";

std::string port(int n, const std::string &param) { return PORT + "[" + std::to_string(n) + "]/" + param; }

struct EthPortPm : ::testing::Test {
    static TestUnit *unit;
    static UnitParams *p;

    static void SetUpTestSuite()
    {
        unit = new TestUnit("ethpm");
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.1"}), 0);
        p = new UnitParams;
        ASSERT_TRUE(p->connect(*unit));
        // Before the ports poll: eth3 in service, the utilisation PM on, and its counters far
        // from zero (the counts of a switch that ran long before this start).
        ASSERT_TRUE(p->set(port(3, "admin"), "enable"));
        ASSERT_TRUE(p->set(BRIDGE + "/eth-port-utilization-pm-admin", "enable"));
        ASSERT_EQ(sw("stats eth3 good_octets_rcv=2000000000"), "ok");
        // Quarters of 9 engine seconds.
        ASSERT_TRUE(p->set("/management/mng-services/pm-service/debug-time-factor", "100", 5));
        // The start's own set-up of the switch ends with the bridge-ready bit; the ports poll
        // only from then on.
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
    static SwitchCmdRun cmd(int n, const std::string &line, uint32_t privilege = 5)
    {
        return switch_test_cmd(*p, PORT + "[" + std::to_string(n) + "]", line, privilege);
    }
    static std::string out() { return unit->log() + test_read_file(unit->path("/var/log/qomd.out")); }
    // A value of a PM line ("Peak TP:" gives the number after it), or -1.
    static long long field(const std::string &line, const std::string &key)
    {
        size_t at = line.find(key);
        return at == std::string::npos ? -1 : std::atoll(line.c_str() + at + key.size());
    }
};
TestUnit *EthPortPm::unit = nullptr;
UnitParams *EthPortPm::p = nullptr;

// eth8 receiving 20,000,000 bytes a second over a threshold of 100 Mb/s: the current
// quarter's rates are near 160,000 Kb/s and each second counts over the threshold.
TEST_F(EthPortPm, RadioPortThroughput)
{
    ASSERT_TRUE(p->set(port(8, "throughput-threshold"), "100"));
    ASSERT_EQ(sw("stats eth8 rate good_octets_rcv=20000000"), "ok");
    std::string line;
    ASSERT_TRUE(test_wait_for([&] {
        line = p->get(port(8, "pm-15[0]"));
        return field(line, "Over TP TH:") >= 3;
    })) << line << "\n" << out();
    // Each sample divides the counter's move by the time since the last compute, which a
    // loaded machine stretches or shortens: the peak is near the rate (the average also
    // counts the quarter's seconds before the traffic).
    EXPECT_GE(field(line, "Peak TP:"), 150000) << line;
    EXPECT_GT(field(line, "Avg TP:"), 0) << line;
    EXPECT_LE(field(line, "Avg TP:"), field(line, "Peak TP:")) << line;
    EXPECT_NE(line.find("[Kbps]"), std::string::npos) << line;
    // A quarter closes into the day; the over-threshold seconds of a quarter never pass its
    // length in samples.
    ASSERT_TRUE(test_wait_for([&] { return field(p->get(port(8, "pm-15[1]")), "Over TP TH:") > 0; })) << out();
    EXPECT_LE(field(p->get(port(8, "pm-15[1]")), "Over TP TH:"), 900);
    // (The day that took it may have closed at the same time: 864 s days here.)
    EXPECT_GT(std::max(field(p->get(port(8, "pm-24[0]")), "Over TP TH:"),
                       field(p->get(port(8, "pm-24[1]")), "Over TP TH:")),
              0);
    ASSERT_EQ(sw("stats eth8 rate good_octets_rcv=0"), "ok");
}

// eth3 (fast) moving 62,500,000 octets between two samples is at 50 %. Its first sample
// after start counts from zero, so the 2 * 10^9 octets since the switch started (1600 % of
// its 10 s) make a peak of 100 % in that sample's quarter. With the PM off the quarters end
// invalid.
TEST_F(EthPortPm, FrontPortUtilisation)
{
    ASSERT_EQ(sw("stats eth3 step good_octets_rcv=62500000"), "ok");
    // The quarter the unit started in is invalid (the unit saw only part of it), and on a
    // loaded machine its end may be handled after a sample of the next: the sample that
    // counts is one of a quarter after it, when a closed quarter exists (no line before).
    auto closed = [&](int n) { return p->get(port(n, "port-utilization-pm-15[1]")).rfind("Peak util:", 0) == 0; };
    std::string line;
    ASSERT_TRUE(test_wait_for([&] {
        if (!closed(3))
            return false;
        line = p->get(port(3, "port-utilization-pm-15[0]"));
        return line.find("Peak util:50[%]") != std::string::npos;
    })) << line << "\n" << out();
    EXPECT_NE(line.find("Integrity:V"), std::string::npos) << line;
    // The closed quarter keeps that peak. The day takes the highest of its quarters': the
    // first sample's 100 % is in the day the quarters closed into (or, on a day that ended
    // meanwhile, the one before).
    ASSERT_TRUE(test_wait_for([&] { return field(p->get(port(3, "port-utilization-pm-15[1]")), "Peak util:") == 50; }))
        << p->get(port(3, "port-utilization-pm-15[1]"));
    EXPECT_EQ(std::max(field(p->get(port(3, "port-utilization-pm-24[0]")), "Peak util:"),
                       field(p->get(port(3, "port-utilization-pm-24[1]")), "Peak util:")),
              100);
    ASSERT_EQ(sw("stats eth3 step good_octets_rcv=0"), "ok");
    // The quarters eth3 closed so far, newest first, once one after the traffic closed: the
    // first sample's holds the capped peak.
    std::vector<std::string> quarters;
    ASSERT_TRUE(test_wait_for([&] {
        quarters.clear();
        for (int k = 1; closed(3) && k < 96; ++k) {
            std::string q = p->get(port(3, "port-utilization-pm-15[" + std::to_string(k) + "]"));
            if (q.rfind("Peak util:", 0) != 0)
                break;
            quarters.push_back(q);
        }
        return !quarters.empty() && quarters.front().rfind("Peak util:0[%]", 0) == 0;
    })) << ::testing::PrintToString(quarters);
    EXPECT_NE(std::find_if(quarters.begin(), quarters.end(),
                           [](const std::string &q) { return q.rfind("Peak util:100[%]", 0) == 0; }),
              quarters.end())
        << ::testing::PrintToString(quarters);

    ASSERT_TRUE(p->set(BRIDGE + "/eth-port-utilization-pm-admin", "disable"));
    // Hidden from users, the PM still keeps its intervals: two quarters that ended while off.
    auto invalid = [&](int k) {
        RequestReply r;
        return p->client.call(FID_DM_PMGetIDF, {rq_str(port(3, "port-utilization-pm-15[" + std::to_string(k) + "]")),
                                                rq_out(4)},
                              &r) &&
               r.retval == 0 && r.data == std::string("\0\0\0\1", 4);
    };
    ASSERT_TRUE(test_wait_for([&] { return invalid(1) && invalid(2); }));
    ASSERT_TRUE(p->set(BRIDGE + "/eth-port-utilization-pm-admin", "enable"));
    line = p->get(port(3, "port-utilization-pm-15[2]")) + p->get(port(3, "port-utilization-pm-15[3]"));
    EXPECT_NE(line.find("Integrity:X"), std::string::npos) << line;
}

// eth3's good-octets-rcv at 2^32 + 5 shows so and reads as ifInOctets 5 (the single pipe's ports 1, 3 and 8
// are in service); "clear-rmon" zeroes the switch's
// block and the port's counters.
TEST_F(EthPortPm, InterfaceTableCountersAndTheirClear)
{
    ASSERT_EQ(sw("stats eth3 good_octets_rcv=4294967301 in_unicasts=7 mc_pkts_rcv=2 brdc_pkts_rcv=3 "
                 "undersize_pkts=1 bad_crc=2 out_fcs_err=4"),
              "ok");
    SwitchCmdRun r;
    ASSERT_TRUE(test_wait_for([&] {
        r = cmd(3, "show-if-table-counters");
        return r.out.find("ifInOctets        " + std::string(19, ' ') + "5\n") != std::string::npos;
    })) << r.out << "\n" << out();
    EXPECT_EQ(r.out, "ifInOctets                           5\n"
                     "ifInUcastPkts                        7\n"
                     "ifInNUcastPkts                       5\n"
                     "ifInDiscards                         0\n"
                     "ifInErrors                           3\n"
                     "ifInUnknownProtos                    0\n"
                     "ifOutOctets                          0\n"
                     "ifOutUcastPkts                       0\n"
                     "ifOutNUcastPkts                      0\n"
                     "ifOutDiscards                        0\n"
                     "ifOutErrors                          4\n");
    // The port's own 64-bit counter shows the whole count.
    EXPECT_EQ(p->get(port(3, "good-octets-rcv")), "4294967301");
    r = cmd(3, "clear-rmon", 2);
    EXPECT_TRUE(r.ok) << r.out;
    EXPECT_EQ(p->get(port(3, "if-table-inucastpkts")), "0");
    EXPECT_NE(sw("state").find("port eth3 "), std::string::npos);
    EXPECT_EQ(switch_requests_of(switch_requests(unit->root), 23).back(), "23 eth3");
}

// Mirroring eth3's received traffic to eth5, as the switch keeps it; the refusals name
// nothing to the user and leave the switch as it was.
TEST_F(EthPortPm, PortMirroring)
{
    ASSERT_TRUE(p->set(port(3, "port-mirroring-direction"), "rx"));
    ASSERT_TRUE(p->set(port(5, "port-mirroring-source"), "eth3"));
    EXPECT_NE(sw("state").find("mirror eth5 source=eth3 direction=2"), std::string::npos);
    EXPECT_EQ(p->get(port(3, "port-mirroring-destination")), "eth5");
    EXPECT_EQ(p->get(port(5, "port-mirroring-source")), "eth3");
    EXPECT_FALSE(p->set(port(5, "port-mirroring-source"), "eth4"));  // cancel first
    EXPECT_FALSE(p->set(port(3, "port-mirroring-direction"), "both"));
    EXPECT_TRUE(p->set(port(3, "port-mirroring-direction"), "rx"));
    EXPECT_FALSE(p->set(port(6, "port-mirroring-source"), "eth6"));
    ASSERT_TRUE(p->set(port(4, "port-mirroring-direction"), "none"));
    EXPECT_FALSE(p->set(port(6, "port-mirroring-source"), "eth4"));
    const size_t mark = switch_requests(unit->root).size();
    EXPECT_TRUE(p->set(port(5, "port-mirroring-source"), "none"));
    EXPECT_EQ(sw("state").find("mirror eth5"), std::string::npos);
    EXPECT_EQ(p->get(port(3, "port-mirroring-destination")), "none");
    // Cancelling again is taken and sends the switch nothing.
    EXPECT_TRUE(p->set(port(5, "port-mirroring-source"), "none"));
    EXPECT_EQ(switch_requests_of(switch_requests(unit->root, mark), 496).size(), 1u);
    // Thresholds above 100 Mb/s only on the gigabit and radio ports.
    EXPECT_TRUE(p->set(port(8, "capacity-threshold"), "500"));
    EXPECT_NE(p->set_code(port(3, "throughput-threshold"), "500"), 0);
    EXPECT_EQ(p->set_code(port(4, "peer-mac-address"), "00:11:22:33:44"), 2018);
    EXPECT_TRUE(p->set(port(4, "peer-mac-address"), "00:11:22:33:44:55"));
}

// The commands' arguments on eth3 (this board's ports 1 and 2 are out of service): refusals
// print their text and send nothing.
TEST_F(EthPortPm, CommandArguments)
{
    struct Case {
        const char *line;
        bool ok;
        const char *printed;
    };
    const Case cases[] = {
        {"qos-set-vlan-pbits-prio-remap 3 8", false, "Illegal Remapped VLAN tag Pbit value [0-7]\n"},
        {"qos-set-vlan-pbits-prio-remap 3 x", false, "Illegal Remapped VLAN tag Pbit value [0-7]\n"},
        {"qos-set-vlan-pbits-prio-remap 8 3", false, "Illegal Original VLAN tag Pbit value [0-7]\n"},
        {"qos-set-vlan-pbits-prio-remap -1 3", false, "Illegal Original VLAN tag Pbit value [0-7]\n"},
        {"qos-set-vlan-pbits-prio-remap 3", false, "Unknown or missing option\n"},
        {"qos-set-vlan-pbits-prio-remap --help", true, "Original VLAN tag Pbit [0-7]\n"},
        {"qos-set-vlan-pbits-prio-remap 3 --help", true, "Remapped VLAN tag Pbit [0-7]\n"},
        {"qos-set-vlan-pbits-prio-remap 3 5", true, ""},
        {"debug-set-port-trunk-mask", false, "Wrong number of parameters.\n"},
        {"debug-set-port-trunk-mask 0x3", false, "Wrong trunk mask [0-2147483647]\n"},
        {"debug-set-port-trunk-mask 3abc", false, "Wrong trunk mask [0-2147483647]\n"},
        {"debug-set-port-trunk-mask 1", true, ""},
        {"qos-show-policer-classes", true, "No policer is associated with this port\n"},
        {"qos-detach-policer", true, ""},
        {"clear-rmon --help", true, "<cr>\n"},
    };
    size_t before = switch_requests(unit->root).size();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        SwitchCmdRun r = cmd(3, c.line);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.out, c.printed);
    }
    // One trunk mask and one remap reached the switch.
    std::vector<std::string> sent = switch_requests(unit->root, before);
    EXPECT_EQ(switch_requests_of(sent, 114), std::vector<std::string>{"114 eth3 1"});
    EXPECT_EQ(switch_requests_of(sent, 460).size(), 1u);
    EXPECT_NE(cmd(3, "qos-show-vlan-pbits-prio-remap").out.find("3 -> 5\n"), std::string::npos);
    // The port's status block (spanning tree off: the short form).
    SwitchCmdRun status = cmd(3, "show-port-status", 1);
    EXPECT_TRUE(status.ok) << status.out;
    EXPECT_NE(status.out.find("-------------\nEth-Port[3]\n-------------\nPort admin is Enabled, Operational status "
                              "is "),
              std::string::npos)
        << status.out;
    SwitchCmdRun all = switch_test_cmd(*p, BRIDGE, "show-ports-status", 1);
    EXPECT_TRUE(all.ok) << all.out;
    EXPECT_NE(all.out.find("Eth-Port[8]\n"), std::string::npos) << all.out;
}

// A switch that refuses eth3's statistics once: logged, the quarter keeps its record, the
// next sample runs and the unit goes on serving. The same for the radio port's sample.
TEST_F(EthPortPm, RefusedStatistics)
{
    const std::string before = p->get(port(3, "port-utilization-pm-15[0]"));
    ASSERT_EQ(sw("link eth3 refuse 22"), "ok");
    ASSERT_TRUE(test_wait_for([&] {
        return out().find("smi_if_get_statistics(azg, name, &stats)") != std::string::npos;
    })) << out();
    EXPECT_NE(p->get(port(3, "port-utilization-pm-15[0]")), "-");
    size_t reads = switch_requests_of(switch_requests(unit->root), 22).size();
    ASSERT_TRUE(test_wait_for([&] { return switch_requests_of(switch_requests(unit->root), 22).size() > reads + 2; }));
    EXPECT_EQ(p->get(port(3, "admin")), "enable");

    // The radio port's once-a-second sample refused once: the sample fails, and the next
    // ones run.
    const auto radio_reads = [] {
        size_t n = 0;
        for (const std::string &r : switch_requests_of(switch_requests(unit->root), 22))
            n += r == "22 eth8" ? 1 : 0;
        return n;
    };
    ASSERT_EQ(sw("link eth8 refuse 22"), "ok");
    ASSERT_TRUE(test_wait_for([&] {
        return out().find("ETH_PORT_update_radio_pm_stat(id, &eth_port_user_data->pm)") != std::string::npos;
    })) << out();
    reads = radio_reads();
    ASSERT_TRUE(test_wait_for([&] { return radio_reads() > reads + 2; }));
    EXPECT_NE(p->get(port(8, "pm-15[0]")).find("Peak TP:"), std::string::npos) << p->get(port(8, "pm-15[0]"));
}

// The records' texts and folds, as the viewers and the interval ends make them.
TEST(EthPortPmRecords, LinesBucketsAndFolds)
{
    struct Bucket {
        uint32_t percent;
        int bucket;
    };
    for (const Bucket &b : {Bucket{100, 4}, {80, 4}, {79, 3}, {40, 2}, {20, 1}, {19, 0}, {101, 0}})
        EXPECT_EQ(ETH_PORT_util_bucket(b.percent), b.bucket) << b.percent;
    for (uint32_t choice = 0; choice <= 5; ++choice)
        EXPECT_EQ(ETH_PORT_util_over_threshold(choice, 100), choice < 5 ? 1 : 0) << choice;
    EXPECT_EQ(ETH_PORT_util_over_threshold(0, 0), 0);
    EXPECT_EQ(ETH_PORT_util_over_threshold(4, 80), 0);

    // Quarter: peak TP 999,999 and 1,500,000 capacity, 800 s over; a day already holding
    // 86,000 s over and two quarters.
    uint8_t quarter[88] = {}, day[88] = {};
    be_put32(quarter + 36, 999999);   // peak TP, low word
    be_put32(quarter + 44, 600000);   // average TP
    be_put32(quarter + 48, 800);      // over TP
    be_put32(quarter + 60, 1500000);  // peak capacity
    be_put32(quarter + 80, 30);       // average utilisation
    be_put32(day, 2);
    be_put32(day + 44, 900000);
    be_put32(day + 48, 86000);
    be_put32(day + 80, 60);
    ETH_PORT_radio_pm_add_15_to_24(quarter, day);
    EXPECT_EQ(be_get32(day), 3u);
    EXPECT_EQ(be_get32(day + 36), 999999u);
    EXPECT_EQ(be_get32(day + 44), 800000u);  // (900,000 x 2 + 600,000) / 3
    EXPECT_EQ(be_get32(day + 48), 86400u);
    EXPECT_EQ(be_get32(day + 80), 50u);

    uint32_t column = 0;
    EXPECT_EQ(ETH_PORT_radio_pm_column_get(quarter, 3, &column), 0);
    EXPECT_EQ(column, 800u);
    EXPECT_EQ(ETH_PORT_radio_pm_column_get(quarter, 1, &column), -1);
    EXPECT_EQ(ETH_PORT_util_pm_column_get(quarter, 6, &column), -1);

    char text[400];
    be_put32(quarter + 76, 100);  // peak utilisation: a full second
    ASSERT_EQ(ETH_PORT_radio_pm_line(quarter, 'V', text, sizeof text), 0);
    EXPECT_NE(std::string(text).find("Peak TP:999999[bps] Avg TP:600000[bps] Over TP TH:800[Sec] Peak "
                                     "cap:1500[Kbps]"),
              std::string::npos)
        << text;
    EXPECT_NE(std::string(text).find("Peak util:80-100[%] Avg util:20-40[%]"), std::string::npos) << text;
}

}  // namespace
