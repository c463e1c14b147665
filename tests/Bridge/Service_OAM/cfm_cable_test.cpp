// Service OAM between two units (own roots and loopback addresses, time scale 0.1) whose
// ports eth3 are joined by sim/eth-cable: MD1 on level 3, MA1 on VLAN 100 with CCMs every
// 10 s, MEP 1 on A and MEP 2 on B, each the other's remote MEP. The CCMs, loopbacks and
// linktraces cross the cable as frames between the two units' simulated switches.
#include "Bridge/switch_test.h"

#include "support/test_support.h"
#include "support/unit_params.h"

#include <cstdio>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string BRIDGE = "/interfaces/ethernet/bridge";
const std::string SOAM = BRIDGE + "/service-oam";

std::string switch_conf(int mep, int rmep)
{
    return "! switch configuration\n"
           "bridge 1 type 3 topology 0\n"
           "vlan 100 state 2 type 0\n"
           "vlan 4092 state 2 type 0\n"
           "vlan 4093 state 2 type 0\n"
           "vlan 4094 state 2 type 0\n"
           "interface eth3 bridge 1 mode 2 default-vid 100 vlans 100:0\n"
           "cfm domain MD1 3\n"
           "cfm ma MD1 MA1 100 5 1\n"
           "cfm mep " +
           std::to_string(mep) + " MD1 MA1 eth3 down\ncfm rmep " + std::to_string(rmep) + " MD1 100\n!\nend\n";
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

const auto row_with = switch_test_row_with;

struct Side {
    TestUnit unit;
    UnitParams p;
    explicit Side(const char *tag) : unit(tag) {}
    std::string sw(const std::string &line) { return switch_test_ctl(unit.root, line); }
    SwitchCmdRun cmd(const std::string &line) { return switch_test_cmd(p, SOAM, line, 5); }
    std::string show(const std::string &line) { return cmd(line).out; }
    std::string alarm() { return p.get(SOAM + "/cfm-failure"); }
    // What a failed step shows of the unit: the end of its log and of the qomd output.
    std::string tail()
    {
        std::string log = test_read_file(unit.root + "/var/log/qomd.log"), out = test_read_file(unit.root + "/var/log/qomd.out");
        return "\nqomd.log ends:\n" + log.substr(log.size() > 3000 ? log.size() - 3000 : 0) + "\nqomd.out ends:\n" +
               out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    }
    // The MAC its eth3 sends from on a cable: the port's with bytes 3 and 4 from its address.
    std::string eth3_mac()
    {
        std::string udp = test_read_file(unit.root + "/sim/udp"), port = p.get(BRIDGE + "/eth-port[3]/mac-address");
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (port.size() != 17 ||
            std::sscanf(udp.c_str() + udp.find("address ") + 8, "%u.%u.%u.%u", &a, &b, &c, &d) != 4)
            return "mac of " + port;
        char text[8];
        std::snprintf(text, sizeof text, "%02X:%02X", c, d);
        return port.substr(0, 9) + text + port.substr(14);
    }
};

struct CfmCable : ::testing::Test {
    static Side *a, *b;

    static void lay_out(Side *s, int mep, int rmep)
    {
        s->unit.board(test_board({{"board-sub-type", "2"}}));
        test_write_file(s->unit.path("/proc/boardid"), "2\n");
        test_run({"mkdir", "-p", s->unit.path("/etc")}, nullptr);
        test_write_file(s->unit.path("/etc/ZebOS.conf"), switch_conf(mep, rmep));
    }

    static void SetUpTestSuite()
    {
        a = new Side("cfmA");
        b = new Side("cfmB");
        lay_out(a, 1, 2);
        lay_out(b, 2, 1);
        // the two start side by side
        auto up_b = std::async(std::launch::async, [] { return b->unit.up({"QOMD_TIME_SCALE=0.1"}); });
        int rc_a = a->unit.up({"QOMD_TIME_SCALE=0.1"});
        ASSERT_EQ(up_b.get(), 0);
        ASSERT_EQ(rc_a, 0);
        for (Side *s : {a, b}) {
            ASSERT_TRUE(s->p.connect(s->unit));
            // the start has configured the switch before the test changes it
            ASSERT_TRUE(switch_test_bridge_ready(s->unit.root));
            ASSERT_TRUE(switch_test_vlan_db(s->unit.root, {100}));
            // the bridge is ready and hands the daemon's reports over
            ASSERT_TRUE(switch_test_apply(s->p, s->unit.root, "single-pipe"));
        }
        // A loaded machine may hold a reply back: the reports wait for every reply (or 3
        // engine seconds), the unit for the report.
        ASSERT_EQ(a->sw("cfm report-delay 30000"), "ok");
        ASSERT_TRUE(a->p.set(SOAM + "/ping-timeout", "100", 5));
        ASSERT_TRUE(a->p.set(SOAM + "/linktrace-timeout", "100", 5));
        std::string out;
        ASSERT_EQ(test_run({test_source_dir() + "/sim/eth-cable", "up", a->unit.root, "eth3", b->unit.root, "eth3"},
                           &out),
                  0)
            << out;
    }
    static void TearDownTestSuite()
    {
        for (Side *s : {a, b}) {
            if (s != nullptr)
                s->unit.down();
            delete s;
        }
        a = b = nullptr;
    }
    static void continuity_checks();
    static void loopback_and_linktrace();
};
Side *CfmCable::a = nullptr;
Side *CfmCable::b = nullptr;

}  // namespace

// The continuity checks: each unit's remote MEP up from the other's CCMs, failing while the
// cable is down, up again after.
void CfmCable::continuity_checks()
{
    ASSERT_TRUE(test_wait_for([] { return row_with(a->show("show-configured-remote-meps"), {"2 ", "Up"}); }))
        << a->show("show-configured-remote-meps");
    ASSERT_TRUE(test_wait_for([] { return row_with(a->show("show-maid-list"), {"MA1", "Monitoring"}); }))
        << a->show("show-maid-list");
    ASSERT_TRUE(test_wait_for([] { return a->alarm() == "cleared"; })) << a->alarm();
    // B learned A from its CCMs too, with the MAC they came from
    EXPECT_TRUE(test_wait_for([] { return row_with(b->show("show-configured-remote-meps"), {"1 ", "Up"}); }))
        << b->show("show-configured-remote-meps");

    ASSERT_EQ(a->sw("cable eth3 down"), "ok");
    ASSERT_TRUE(test_wait_for([] { return row_with(a->show("show-configured-remote-meps"), {"2 ", "No CCM received"}); }))
        << a->show("show-configured-remote-meps");
    ASSERT_TRUE(test_wait_for([] { return a->alarm() == "raised"; })) << a->alarm();

    ASSERT_EQ(a->sw("cable eth3 up"), "ok");
    ASSERT_TRUE(test_wait_for([] { return a->alarm() == "cleared"; })) << a->alarm();
    EXPECT_TRUE(test_wait_for([] { return row_with(a->show("show-configured-remote-meps"), {"2 ", "Up"}); }))
        << a->show("show-configured-remote-meps");
    EXPECT_TRUE(test_wait_for([] { return row_with(a->show("show-maid-list"), {"MA1", "Monitoring"}); }))
        << a->show("show-maid-list");
}

// A loopback to B's MEP, all replies and then with two messages lost; a linktrace to it.
void CfmCable::loopback_and_linktrace()
{
    // the remote MEP's address comes from its CCMs
    ASSERT_TRUE(test_wait_for([] { return row_with(a->show("show-configured-remote-meps"), {"2 ", "Up"}); }));
    std::string out = a->cmd("ping mep-id 2 md-level 3 100").out;
    EXPECT_TRUE(contains(out, "Ping success rate 100[%] (5/5)")) << out;

    // A's CCMs stopped first, so the two frames lost are loopback messages
    ASSERT_TRUE(a->cmd("ccm-admin disable 3 100").ok);
    ASSERT_EQ(a->sw("cable eth3 drop 2"), "ok");
    // (Once on two cores the command's answer never came within the client's 30 s and the
    // next command failed too: a failure shows what the unit was doing.)
    SwitchCmdRun ping = a->cmd("ping mep-id 2 md-level 3 100");
    EXPECT_TRUE(contains(ping.out, "Ping success rate 60[%] (3/5)"))
        << ping.out << " (ok " << ping.ok << ", error " << ping.dm_errno << ")\n"
        << a->sw("cable eth3") << a->tail();
    SwitchCmdRun enable = a->cmd("ccm-admin enable 3 100");
    ASSERT_TRUE(enable.ok) << enable.out << " (error " << enable.dm_errno << ")" << a->tail();

    out = a->cmd("linktrace mep-id 2 md-level 3 100").out;
    EXPECT_TRUE(row_with(out, {"MD1", "MA1", b->eth3_mac()})) << out;
    EXPECT_TRUE(row_with(out, {"1 ", b->eth3_mac(), "Hit"})) << out << b->eth3_mac();
}

// The units cost their start: one scenario, in steps.
TEST_F(CfmCable, CcmsLoopbacksAndLinktracesCrossTheCable)
{
    {
        SCOPED_TRACE("continuity checks");
        continuity_checks();
    }
    {
        SCOPED_TRACE("loopback and linktrace");
        loopback_and_linktrace();
    }
}
