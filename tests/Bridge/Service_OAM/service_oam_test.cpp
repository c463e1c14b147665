// Service OAM on one unit started with sim/unit (time scale 0.1) whose switching daemons
// load a CFM configuration at start: MD1 on level 3, MA1 on VLAN 100 and MA2 on VLAN 200,
// a local MEP on each, remote MEPs 10 and 11 configured and 12 only learned. The cases
// drive the unit through its commands and the ONM daemon's control socket, in order; the
// last ones change the configuration. The fault texts and slot buffers are tested alone.
#include "Bridge/Service_OAM/Service_OAM.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Service_OAM/service_oam_internal.h"
#include "Bridge/switch_test.h"

#include "engine/dm_error.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/vrex_proto.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string BRIDGE = "/interfaces/ethernet/bridge";
const std::string SOAM = BRIDGE + "/service-oam";

const char *const SWITCH_CONF = "! switch configuration\n"
                                "bridge 1 type 3 topology 0\n"
                                "vlan 100 state 2 type 0\n"
                                "vlan 200 state 2 type 0\n"
                                "vlan 4092 state 2 type 0\n"
                                "vlan 4093 state 2 type 0\n"
                                "vlan 4094 state 2 type 0\n"
                                "interface eth1 bridge 1 mode 2 default-vid 100 vlans 100:0\n"
                                "interface eth3 bridge 1 mode 2 default-vid 100 vlans 100:0\n"
                                "cfm domain MD1 3\n"
                                "cfm ma MD1 MA1 100 4 1\n"
                                "cfm ma MD1 MA2 200 4 1\n"
                                "cfm mep 1 MD1 MA1 eth3 up\n"
                                "cfm mep 2 MD1 MA2 eth3 up\n"
                                "cfm rmep 10 MD1 100 state=3 rx-interval=4\n"
                                "cfm rmep 11 MD1 200 state=3 rx-interval=4\n"
                                "cfm rmep 12 MD1 100 learned=1 state=3 rx-interval=4\n"
                                "!\nend\n";

using CmdRun = SwitchCmdRun;

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The line of a table holding all the parts.
const auto row_with = switch_test_row_with;

struct ServiceOamUnit : ::testing::Test {
    static TestUnit *unit;
    static UnitParams *p;

    static void SetUpTestSuite()
    {
        unit = new TestUnit("soam");
        unit->board(test_board({{"board-sub-type", "2"}}));
        test_write_file(unit->path("/proc/boardid"), "2\n");
        test_run({"mkdir", "-p", unit->path("/etc")}, nullptr);
        test_write_file(unit->path("/etc/ZebOS.conf"), SWITCH_CONF);
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.1"}), 0);
        p = new UnitParams;
        ASSERT_TRUE(p->connect(*unit));
        ASSERT_TRUE(switch_test_bridge_ready(unit->root));
        vlans({100, 200});
    }
    static void TearDownTestSuite()
    {
        delete p;
        p = nullptr;
        if (unit != nullptr)
            unit->down();
        delete unit;
        unit = nullptr;
    }

    static std::string sw(const std::string &line) { return switch_test_ctl(unit->root, line); }
    static CmdRun cmd(const std::string &line, uint32_t privilege = 2, const std::string &at = SOAM)
    {
        return switch_test_cmd(*p, at, line, privilege);
    }
    static std::string show(const std::string &line) { return cmd(line, 5).out; }
    static std::string alarm() { return p->get(SOAM + "/cfm-failure"); }
    static std::string events() { return unit->shell("cd /management/mng-services/event-service/event-log\nshow\n"); }
    // The steps of the one scenario, in order (the unit is shared; the last steps change
    // the configuration).
    void StartUpListsWhatTheDaemonHolds();
    void FailedAndRdiRemoteMepsRaiseTheAlarm();
    void ConfigurationCommandsCheckTheirArguments();
    void RemoteMepListsFilter();
    void CommandsReachTheDaemon();
    // The port's maintenance points, the CFM budget, loopback and linktrace.
    static CmdRun on_port(int n, const std::string &line, uint32_t privilege = 2)
    {
        return cmd(line, privilege, BRIDGE + "/eth-port[" + std::to_string(n) + "]");
    }
    static void vlans(const std::vector<unsigned> &list);
    void PortMepsAndMipsAreChecked();
    void CfmErrorAlarmsReportUnexpectedMeps();
    void BudgetCountsMipsVlansAndMeps();
    void PingAndLinktraceWaitForTheReports();
    void AutomaticLinktraceKeepsItsList();
};
TestUnit *ServiceOamUnit::unit = nullptr;
UnitParams *ServiceOamUnit::p = nullptr;

void ServiceOamUnit::StartUpListsWhatTheDaemonHolds()
{
    std::string local = show("show-configured-local-meps");
    EXPECT_TRUE(contains(local, "Total: 2 local MEPs configured")) << local;
    EXPECT_TRUE(row_with(local, {"MA1", "100", "eth-3", "Connected", "No"})) << local;
    // 12 is only learned: not in the configured list
    std::string remote = show("show-configured-remote-meps");
    EXPECT_TRUE(contains(remote, "Total: 2 remote MEPs configured")) << remote;
    EXPECT_TRUE(row_with(remote, {"10 ", "MA1", "None configured", "Up", "Expected", "No fault"})) << remote;
    EXPECT_FALSE(row_with(remote, {"12 ", "MA1"})) << remote;
    EXPECT_TRUE(contains(show("show-md-list"), "Total: 1 MDs configured"));
}

void ServiceOamUnit::FailedAndRdiRemoteMepsRaiseTheAlarm()
{
    ASSERT_TRUE(test_wait_for([] { return alarm() == "cleared"; })) << alarm();
    ASSERT_EQ(sw("cfm rmep 10 MD1 100 state=2"), "ok");
    // every slot is polled within 8 ticks
    ASSERT_TRUE(test_wait_for([] { return alarm() == "raised"; }, 10000)) << alarm();
    ASSERT_TRUE(test_wait_for([] {
        return row_with(show("show-configured-local-meps"),
                        {"MA1", "Not connected", "Yes", "One of the remote MEPs has failed"});
    }));
    EXPECT_TRUE(row_with(show("show-configured-remote-meps"), {"10 ", "Down", "No CCM received"}));
    std::string maids = show("show-maid-list");
    // A single pipe keeps no EVC database: no VLAN has an EVC id.
    EXPECT_TRUE(row_with(maids, {"MA1", "N/A", "Failure"})) << maids;
    EXPECT_TRUE(row_with(maids, {"MA2", "N/A", "Monitoring"})) << maids;
    // The event service writes its log after the alarm has been raised.
    std::string ev;
    EXPECT_TRUE(test_wait_for([&] { return contains(ev = events(), "79"); }, 30000)) << ev;

    ASSERT_EQ(sw("cfm rmep 10 MD1 100 state=3 rx-interval=4"), "ok");
    ASSERT_TRUE(test_wait_for([] { return alarm() == "cleared"; }, 10000)) << alarm();

    // RDI alone: code 20, the alarm, no local fault
    ASSERT_EQ(sw("cfm rmep 11 MD1 200 rdi=1"), "ok");
    ASSERT_TRUE(test_wait_for([] { return row_with(show("show-configured-remote-meps"), {"11 ", "Yes", "RDI"}); }));
    ASSERT_TRUE(test_wait_for([] { return alarm() == "raised"; }, 10000)) << alarm();
    EXPECT_TRUE(row_with(show("show-configured-local-meps"), {"MA2", "Connected", "No"}));
    ASSERT_EQ(sw("cfm rmep 11 MD1 200 rdi=0"), "ok");
    ASSERT_TRUE(test_wait_for([] { return alarm() == "cleared"; }, 10000)) << alarm();
}

// One remote MEP of an MD and VLAN by its MEP id or its MAC address (actual or
// configured); all of them by the MD alone.
void ServiceOamUnit::RemoteMepListsFilter()
{
    // Remote MEP 12 learned again (the first learning clear took it), kept while the cases run.
    ASSERT_TRUE(p->set(SOAM + "/remote-meps-learning-time", "3600", 5));
    ASSERT_EQ(sw("cfm rmep 12 MD1 100 learned=1 state=3 rx-interval=4 actual=00aabbccdd12"), "ok");
    ASSERT_EQ(sw("cfm rmep 10 MD1 100 actual=00aabbccdd10"), "ok");
    // The configured MEP's record takes the daemon's actual address at its next poll.
    ASSERT_TRUE(test_wait_for([] { return row_with(show("show-configured-remote-meps"), {"10 ", "00:AA:BB:CC:DD:10"}); }));
    struct Case {
        const char *line;
        bool lists_10, lists_12;
    } const cases[] = {
        {"show-remote-meps-list md-level 3 100", true, true},
        {"show-remote-meps-list md-name MD1 100", true, true},
        {"show-remote-meps-list mep-id 10 md-level 3 100", true, false},
        {"show-remote-meps-list mep-id 10 md-name MD1 100", true, false},
        {"show-remote-meps-list mep-id 12 md-level 3 100", false, true},
        {"show-remote-meps-list mac-address 00:aa:bb:cc:dd:12 md-level 3 100 x", false, true},
        {"show-remote-meps-list mac-address 00:aa:bb:cc:dd:10 md-name MD1 100 x", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        CmdRun r = cmd(c.line, 5);
        EXPECT_TRUE(r.ok) << r.out;
        EXPECT_EQ(row_with(r.out, {"10 ", "MA1"}), c.lists_10) << r.out;
        EXPECT_EQ(row_with(r.out, {"12 ", "MA1"}), c.lists_12) << r.out;
    }
    // A MAC address needs the position after the VLAN; a MEP id must be configured.
    struct Other {
        const char *line;
        bool ok;
        uint32_t code;
        const char *out;
    } const others[] = {
        {"show-remote-meps-list mac-address 00:aa:bb:cc:dd:12 md-level 3 100", false, DM_ERR_FAILED,
         "Unknown or missing option\n"},
        {"show-remote-meps-list mep-id 10 md-level 3", false, DM_ERR_FAILED, "Unknown or missing option\n"},
        {"show-remote-meps-list mep-id 9000 md-level 3 100", false, DM_ERR_FAILED, "Wrong Remote MEP ID[1-8191]\n"},
        {"show-remote-meps-list mep-id 13 md-level 3 100", false, 2012, ""},
        {"show-remote-meps-list mac-address zz md-level 3 100 x", false, 2018, ""},
        {"show-remote-meps-list by-color 3 100", false, DM_ERR_FAILED, "Unknown or missing option\n"},
        {"show-remote-meps-list mep-id 10 md-level 3 100 --help", true, 0, "<cr>\n"},
        {"show-remote-meps-list mep-id --help", true, 0, "Remote MEP ID[1-8191]\n"},
    };
    for (const Other &c : others) {
        SCOPED_TRACE(c.line);
        CmdRun r = cmd(c.line, 5);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.dm_errno, c.code);
    }
    ASSERT_EQ(sw("cfm rmep-remove 12"), "ok");
    ASSERT_TRUE(p->set(SOAM + "/remote-meps-learning-time", "60", 5));
}

void ServiceOamUnit::ConfigurationCommandsCheckTheirArguments()
{
    struct Case {
        const char *line;
        bool ok;
        uint32_t code;
        const char *out;
    } const cases[] = {
        {"domain add MD1 3", false, 2007, ""},
        {"domain add MD2 3", false, 2008, ""},
        {"domain add MD1 3x", false, 0, "Wrong Domain level[1-7]\n"},
        {"domain add MD1 8", false, 0, "Wrong Domain level[1-7]\n"},
        {"domain add MD123456789012345678901 3", false, 2026, ""},
        {"domain remove MD9 3", false, 2006, ""},
        {"association add MA1 MD1 100", false, 2011, ""},
        {"association remove MA9 MD1 100", false, 2010, ""},
        {"association add MA3 MD1 300", false, 2001, ""},
        {"remote-mep set 20 MD1 100 01:00:00:00:00:01", false, 2004, ""},
        {"remote-mep set 20 MD1 100 FF:FF:FF:00:00:02", false, 2004, ""},
        {"remote-mep set 20 MD1 100 00:00:00:00:00:00", false, 2018, ""},
        {"remote-mep set 20 MD1 100 zz", false, 2018, ""},
        {"remote-mep set 1 MD1 100", false, 2032, ""},
        {"remote-mep remove 12 MD1 100", false, 2012, ""},
        {"remote-mep set 9000 MD1 100", false, 0, "Wrong Remote MEP ID[1-8191]\n"},
        {"ccm-interval 2-sec 3 100", false, 0, "Wrong Interval\n"},
        {"ccm-admin enable 4 100", false, 2009, ""},
        {"ccm-admin enable 3 100", true, 0, ""},
        {"domain", false, 0, "Unknown or missing option\n"},
        {"domain --help", true, 0, "add                  Add a maintenance domain (MD)"},
        {"domain add MD1 3 MA1 100 --help", true, 0, "<cr>\n"},
        {"onmd_debug enable cfm_ccm_flag 9000", false, 0,
         "Illegal Value for MEP-ID. should be <= 8191. '0' or blank field means to skip a specific MEP monitoring\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        CmdRun r = cmd(c.line, 5);
        EXPECT_EQ(r.ok, c.ok) << r.out;
        if (c.code != 0) {
            EXPECT_EQ(r.dm_errno, c.code);
        }
        EXPECT_TRUE(contains(r.out, c.out)) << r.out;
    }
}

void ServiceOamUnit::CommandsReachTheDaemon()
{
    size_t mark = switch_requests(unit->root).size();
    ASSERT_TRUE(cmd("ccm-interval 1-sec 3 100").ok);
    std::vector<std::string> sent;
    for (const std::string &r : switch_requests(unit->root, mark))
        if (r.rfind("400 ", 0) == 0 || r.rfind("375 ", 0) == 0 || r.rfind("374 ", 0) == 0)
            sent.push_back(r.substr(0, 3));
    EXPECT_EQ(sent, (std::vector<std::string>{"400", "375", "374"}));
    EXPECT_TRUE(contains(show("show-domain-interval md-level 3 100"), "MD1                  3       100   1 second"));

    // a remote MEP set, then set again (re-created), then removed
    ASSERT_TRUE(cmd("remote-mep set 20 MD1 100 00:11:22:33:44:55").ok);
    EXPECT_TRUE(row_with(show("show-configured-remote-meps"), {"20 ", "00:11:22:33:44:55"}));
    ASSERT_TRUE(cmd("remote-mep set 20 MD1 100").ok);
    std::string remote = show("show-configured-remote-meps");
    EXPECT_TRUE(row_with(remote, {"20 ", "None configured"})) << remote;
    EXPECT_TRUE(contains(remote, "Total: 3 remote MEPs configured")) << remote;
    ASSERT_TRUE(cmd("remote-mep remove 20 MD1 100").ok);
    EXPECT_TRUE(contains(show("show-configured-remote-meps"), "Total: 2 remote MEPs configured"));

    // removing MA2 keeps MD1 while MA1 remains, and takes MA2's MEPs out of the lists
    ASSERT_TRUE(cmd("domain remove MD1 3 MA2 200").ok);
    EXPECT_TRUE(contains(show("show-md-list"), "MD1"));
    EXPECT_TRUE(contains(show("show-configured-local-meps"), "Total: 1 local MEPs configured"));
    EXPECT_TRUE(contains(show("show-configured-remote-meps"), "Total: 1 remote MEPs configured"));
    std::string maids = show("show-maid-list");
    EXPECT_TRUE(contains(maids, "Total: 1 MAIDs configured")) << maids;
}

void ServiceOamUnit::vlans(const std::vector<unsigned> &list) { ASSERT_TRUE(switch_test_vlan_db(unit->root, list)); }

void ServiceOamUnit::PortMepsAndMipsAreChecked()
{
    // the application applied again: the bridge is ready and hands the daemon's reports over
    ASSERT_TRUE(switch_test_apply(*p, unit->root, "single-pipe"));
    CmdRun removed = on_port(3, "mep remove 1 3 100 up");
    ASSERT_TRUE(removed.ok) << removed.out << removed.dm_errno;
    CmdRun set = on_port(3, "mep set 30 3 100 down");
    ASSERT_TRUE(set.ok) << set.out << set.dm_errno;
    std::string meps = on_port(3, "show-meps-list").out;
    EXPECT_TRUE(row_with(meps, {"30 ", "MD1", "3 ", "100", "Down stream", "enable", "7 ", "No"})) << meps;
    struct Case {
        int port;
        const char *line;
        uint32_t code;
        const char *out;
    } const cases[] = {
        {1, "mep set 11 3 100 down", 2056, ""},
        {3, "mep set 30 3 100 up", 2022, ""},
        {3, "mep set 12 3 100 down 8", 0, "Wrong CCM VLAN Pbit priority[0-7]\n"},
        {3, "mep set 12 4 100 down", 2009, ""},
        {3, "mep set 30 3 100 sideways", 0, "Wrong Direction[up\\down]\n"},
        {3, "mep remove 99 3 100 down", 2025, ""},
        {3, "mep set 30 3", 0, "Unknown or missing option\n"},
        {4, "mep set 11 3 100 down", 2002, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        CmdRun r = on_port(c.port, c.line);
        EXPECT_FALSE(r.ok) << r.out;
        if (c.code != 0) {
            EXPECT_EQ(r.dm_errno, c.code);
        }
        EXPECT_TRUE(contains(r.out, c.out)) << r.out;
    }
    EXPECT_TRUE(row_with(on_port(3, "show-meps-list").out, {"30 ", "Down stream"}));
    EXPECT_TRUE(contains(on_port(3, "mep set 30 3 100 down 7 --help").out, "<cr>"));
}

// The daemon's CFM error alarms, once the bridge hands them over: a CCM from a remote MEP
// the unit does not know (alarm 12, subtype 1) is one event; the same CCM again sends none;
// a cross-connect CCM without a MEP id (alarm 11) changes nothing.
void ServiceOamUnit::CfmErrorAlarmsReportUnexpectedMeps()
{
    // the received CCM (88 bytes): MEP id, level, VLAN, MA name; the CFM error (80 bytes):
    // level, VLAN
    auto ccm = [](unsigned mep) {
        char head[32];
        std::snprintf(head, sizeof head, "%08x%08x%08x", mep, 3u, 100u);
        return std::string(head) + "4d4131" + std::string(2 * (88 - 15), '0');
    };
    const std::string error = "00000003" "0064" + std::string(2 * (80 - 6), '0');
    // The events of this case's remote MEPs (40, 41, and 0 from a cross-connect): the log
    // may still be taking in the events of the cases before.
    auto events_of = [](const std::string &text) {
        size_t n = 0;
        for (const char *mep : {"remote MEP 40,", "remote MEP 41,", "remote MEP 0,"})
            for (size_t at = text.find(mep); at != std::string::npos; at = text.find(mep, at + 1))
                ++n;
        return n;
    };
    // no learning pass (which forgets the unexpected MEPs) during the case
    ASSERT_TRUE(p->set(SOAM + "/remote-meps-learning-time", "3600", 5));
    const size_t before = events_of(events());
    ASSERT_EQ(sw("alarm onm 12 17=" + ccm(40) + " 14=" + error + " 18=1"), "ok");
    ASSERT_TRUE(test_wait_for([&] { return events_of(events()) == before + 1; }, 10000)) << events();
    const std::string log = events();
    EXPECT_TRUE(row_with(log, {"N/A", "100", "MA1", "3", "40", "70"})) << log;
    ASSERT_EQ(sw("alarm onm 12 17=" + ccm(40) + " 14=" + error + " 18=1"), "ok");
    ASSERT_EQ(sw("alarm onm 11 17=" + ccm(0) + " 14=" + error + " 18=1"), "ok");
    // both handled (the alarms are read in order) before a later one that does report
    ASSERT_EQ(sw("alarm onm 12 17=" + ccm(41) + " 14=" + error + " 18=1"), "ok");
    ASSERT_TRUE(test_wait_for([&] { return events_of(events()) == before + 2; }, 10000)) << events();
    EXPECT_TRUE(contains(events(), "remote MEP 41,")) << events();
    ASSERT_TRUE(p->set(SOAM + "/remote-meps-learning-time", "60", 5));
}

void ServiceOamUnit::BudgetCountsMipsVlansAndMeps()
{
    ASSERT_EQ(sw("cfm domain MD2 5"), "ok");
    for (int n = 1; n <= 5; ++n)
        for (const char *level : {"3", "5"})
            ASSERT_EQ(sw("cfm mip eth" + std::to_string(n) + " " + level), "ok");
    // 10 MIPs over V VLANs weigh 20 V; every configured MEP (level 3) 9, and 9 more for the
    // one set again: with MEP 30 alone 299 VLANs pass and 300 refuse; the daemon's own MEPs
    // of the start-up weigh as much each.
    std::string listed = show("show-configured-local-meps");
    size_t total = listed.find("Total: ");
    ASSERT_NE(total, std::string::npos) << listed;
    unsigned meps = unsigned(std::stoul(listed.substr(total + 7)));
    unsigned most = (6000 - 9 * (meps + 1)) / 20;
    struct Case {
        unsigned vlans;
        bool ok;
    } const cases[] = {{most, true}, {most + 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.vlans);
        std::vector<unsigned> list = {100, 200};
        for (unsigned v = 1000; list.size() < c.vlans; ++v)
            list.push_back(v);
        vlans(list);
        CmdRun r = on_port(3, "mep set 30 3 100 down");
        EXPECT_EQ(r.ok, c.ok) << r.out << " errno " << r.dm_errno;
        if (!c.ok) {
            EXPECT_EQ(r.dm_errno, 2057u);
        }
    }
    vlans({100, 200});
    for (int n = 1; n <= 5; ++n)
        for (const char *level : {"3", "5"})
            ASSERT_EQ(sw("cfm mip eth" + std::to_string(n) + " " + level + " remove"), "ok");
    EXPECT_TRUE(row_with(on_port(3, "show-meps-list").out, {"30 ", "Down stream"}));
}

void ServiceOamUnit::PingAndLinktraceWaitForTheReports()
{
    ASSERT_TRUE(cmd("remote-mep set 20 MD1 100 00:11:22:33:44:66").ok);
    ASSERT_EQ(sw("cfm ping-reply 3 5"), "ok");
    std::string out = cmd("ping mep-id 20 md-level 3 100").out;
    EXPECT_TRUE(contains(out, "Ping success rate 60[%] (3/5)")) << out;
    std::string result = p->get(SOAM + "/ping-result", 5);
    EXPECT_TRUE(contains(result, "60")) << result;

    std::string mac = p->get(BRIDGE + "/eth-port[3]/mac-address", 5);
    size_t mark = switch_requests(unit->root).size();
    CmdRun own = cmd("ping mac-address " + mac + " md-level 3 100 7");
    EXPECT_FALSE(own.ok);
    EXPECT_EQ(own.dm_errno, 2052u);
    for (const std::string &r : switch_requests(unit->root, mark))
        EXPECT_NE(r.rfind("383 ", 0), 0u) << r;
    EXPECT_TRUE(contains(cmd("ping mac-address 00:11:22:33:44:66 md-level 3 100").out, "Unknown or missing option"));

    ASSERT_EQ(sw("cfm silent 1"), "ok");
    EXPECT_TRUE(contains(cmd("ping mep-id 20 md-level 3 100").out, "No reply received for the ping"));
    ASSERT_EQ(sw("cfm silent 0"), "ok");

    // replies for hops 1, 2 and 4; TTL 64 (hop 0) and 10 (hop 54) have no slot
    for (const char *line : {"cfm linktrace-reply 63 1 001122334401", "cfm linktrace-reply 62 2 001122334402",
                             "cfm linktrace-reply 60 1 001122334466", "cfm linktrace-reply 64 1 0011223344aa",
                             "cfm linktrace-reply 10 1 0011223344bb"})
        ASSERT_EQ(sw(line), "ok");
    out = cmd("linktrace mep-id 20 md-level 3 100").out;
    EXPECT_TRUE(row_with(out, {"20 ", "30 ", "MD1", "MA1", "00:11:22:33:44:66", "4 "})) << out;
    EXPECT_TRUE(row_with(out, {"1 ", "00:11:22:33:44:01", "Hit"})) << out;
    EXPECT_TRUE(row_with(out, {"2 ", "00:11:22:33:44:02", "FDB"})) << out;
    EXPECT_TRUE(row_with(out, {"3 ", "Unknown"})) << out;
    EXPECT_TRUE(row_with(out, {"4 ", "00:11:22:33:44:66", "Hit"})) << out;
    EXPECT_FALSE(contains(out, "AA")) << out;

    // ten replies: a second list request after the tenth
    ASSERT_EQ(sw("cfm linktrace-clear"), "ok");
    for (int k = 1; k <= 10; ++k)
        ASSERT_EQ(sw("cfm linktrace-reply " + std::to_string(64 - k) + " 1 0011223344" + (k < 10 ? "0" : "") +
                     std::to_string(k)),
                  "ok");
    mark = switch_requests(unit->root).size();
    out = cmd("linktrace mep-id 20 md-level 3 100").out;
    EXPECT_TRUE(row_with(out, {"10 ", "00:11:22:33:44:10", "Hit"})) << out;
    std::vector<std::string> lists;
    for (const std::string &r : switch_requests(unit->root, mark))
        if (r.rfind("415 ", 0) == 0)
            lists.push_back(r);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_TRUE(contains(lists[1], " 10")) << lists[1];

    ASSERT_EQ(sw("cfm silent 1"), "ok");
    EXPECT_TRUE(contains(cmd("linktrace mep-id 20 md-level 3 100").out,
                         "No reply received for the linktrace message (timeout expired)"));
    ASSERT_EQ(sw("cfm silent 0"), "ok");
}

void ServiceOamUnit::AutomaticLinktraceKeepsItsList()
{
    ASSERT_TRUE(cmd("auto-linktrace add 20 md-level 3 100").ok);
    EXPECT_TRUE(row_with(show("show-auto-linktrace-list"), {"20 ", "NA"})) << show("show-auto-linktrace-list");
    CmdRun unknown = cmd("auto-linktrace add 21 md-level 3 100");
    EXPECT_EQ(unknown.dm_errno, 2012u);
    ASSERT_TRUE(p->set(SOAM + "/auto-linktrace-interval", "60", 5));
    // the interval survives a restart; the first pass runs once the entity is ready. The
    // daemons come back from their saved configuration: saved here as it runs, as the bridge
    // saves it only when a configuration of the switch is done.
    test_write_file(unit->path("/etc/ZebOS.conf"), test_read_file(unit->path("/var/run/switchd.running")));
    ASSERT_EQ(unit->down(), 0);
    ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.1"}), 0);
    delete p;
    p = new UnitParams;
    ASSERT_TRUE(p->connect(*unit));
    EXPECT_EQ(p->get(SOAM + "/auto-linktrace-interval"), "60");
    // The daemons came back from the switch configuration the unit saved when its start-up
    // configuration was done, before the remote MEP and the replies were made; a loaded
    // machine moves that save past the port MEP changes above too, so the local MEP of level 3
    // on VLAN 100 came back as MEP 1, MEP 30 or not at all (then every trace is answered for
    // MEP 0 and never hits).
    // The start kept the bridge-ready bit (the daemons came back from the saved file, their
    // policy maps and the ports' service policies with them): the application applied again
    // ends with every port done and the bit set again.
    ASSERT_TRUE(switch_test_bridge_ready(unit->root));
    vlans({100, 200});
    ASSERT_TRUE(switch_test_apply(*p, unit->root, "single-pipe"));
    ASSERT_TRUE(cmd("remote-mep set 20 MD1 100 00:11:22:33:44:66").ok);
    const std::string local = show("show-configured-local-meps");
    if (!row_with(local, {"MA1", "100", "eth-3"})) {
        ASSERT_TRUE(on_port(3, "mep set 30 3 100 down").ok) << local;
    }
    ASSERT_EQ(sw("cfm linktrace-reply 63 1 001122334410"), "ok");
    // The listed record may hold a hit of a pass before the restart, and a pass that ran
    // before the remote MEP was set again took it off the list (the daemon did not know it
    // and no switch change was unsaved): listed afresh, a hit is this start's.
    cmd("auto-linktrace remove 20 md-level 3 100");
    const size_t mark = switch_requests(unit->root).size();
    ASSERT_TRUE(cmd("auto-linktrace add 20 md-level 3 100").ok);
    // The first pass: the thread's hold until the entity is ready, then one 60 s interval
    // (6 s at this scale); a loaded machine stretches both.
    ASSERT_TRUE(test_wait_for([] { return row_with(show("show-auto-linktrace-mep-status 20 md-level 3 100"), {"Hit"}); },
                              90000))
        << show("show-auto-linktrace-mep-status 20 md-level 3 100") << show("show-configured-remote-meps")
        << show("show-configured-local-meps") << unit->shell("cd /interfaces/ethernet/bridge/service-oam\nshow\n");
    EXPECT_TRUE(contains(show("show-auto-linktrace-maid-status md-level 3 100"), "00:11:22:33:44:10"));
    // the pass pinged before it traced
    std::vector<std::string> passes;
    for (const std::string &r : switch_requests(unit->root, mark))
        if (r.rfind("382 ", 0) == 0 || r.rfind("411 ", 0) == 0)
            passes.push_back(r.substr(0, 3));
    ASSERT_GE(passes.size(), 2u);
    EXPECT_EQ(passes[0], "382");
    EXPECT_EQ(passes[1], "411");
    ASSERT_TRUE(cmd("auto-linktrace remove 20 md-level 3 100").ok);
    EXPECT_EQ(show("show-auto-linktrace-list"), "");
    EXPECT_TRUE(contains(cmd("auto-linktrace remove 20 md-level 3 100").out,
                         "Failed to remove remote MEP from automatic linktrace list"));
}

TEST_F(ServiceOamUnit, MirrorsTheDaemonAndReportsItsFaults)
{
    {
        SCOPED_TRACE("start-up");
        StartUpListsWhatTheDaemonHolds();
    }
    {
        SCOPED_TRACE("failed and RDI remote MEPs");
        FailedAndRdiRemoteMepsRaiseTheAlarm();
    }
    {
        SCOPED_TRACE("remote MEP lists");
        RemoteMepListsFilter();
    }
    {
        SCOPED_TRACE("argument checks");
        ConfigurationCommandsCheckTheirArguments();
    }
    {
        SCOPED_TRACE("configuration changes");
        CommandsReachTheDaemon();
    }
}

TEST_F(ServiceOamUnit, PortPointsPingAndLinktrace)
{
    {
        SCOPED_TRACE("port MEPs and MIPs");
        PortMepsAndMipsAreChecked();
    }
    {
        SCOPED_TRACE("CFM error alarms");
        CfmErrorAlarmsReportUnexpectedMeps();
    }
    {
        SCOPED_TRACE("CFM budget");
        BudgetCountsMipsVlansAndMeps();
    }
    {
        SCOPED_TRACE("ping and linktrace");
        PingAndLinktraceWaitForTheReports();
    }
    {
        SCOPED_TRACE("automatic linktrace");
        AutomaticLinktraceKeepsItsList();
    }
}

TEST(ServiceOamTexts, InterfaceNumbersAndTheLinktraceRecord)
{
    EXPECT_EQ(BRIDGE_get_eth_port_if_number(1), 5009);
    EXPECT_EQ(BRIDGE_get_eth_port_if_number(7), 5001);
    EXPECT_EQ(BRIDGE_get_eth_port_if_number(0), -1);
    EXPECT_EQ(BRIDGE_get_eth_port_if_number(9), -1);
    EXPECT_EQ(BRIDGE_get_lag_port_if_number(3), 5103);
    EXPECT_EQ(BRIDGE_get_lag_port_if_number(4), -1);
    linktrace_elem r{};
    r.md_level = 3;
    r.vlan_id = 100;
    r.rmep_id = 20;
    r.priority = 7;
    r.hops = 0x01020304;
    r.slots[49] = {50, 2, {1, 2, 3, 4, 5, 6}};
    std::snprintf(r.time, sizeof r.time, "Wed Dec 16 06:30:00 2026");
    uint8_t bytes[LINKTRACE_ELEM_SIZE];
    linktrace_elem_encode(r, bytes);
    const uint8_t hops[] = {1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(bytes + 74, hops, 4), 0);
    EXPECT_EQ(bytes[11], 20);
    EXPECT_EQ(bytes[78 + 49 * 8], 50);
    EXPECT_EQ(bytes[78 + 49 * 8 + 7], 6);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes + 478)), r.time);
    linktrace_elem back;
    linktrace_elem_decode(bytes, &back);
    // a stored hop count beyond the 50 slots reads as 50
    EXPECT_EQ(back.hops, 50u);
    EXPECT_EQ(back.slots[49].action, 2);
    EXPECT_EQ(back.rmep_id, 20u);
}

TEST(ServiceOamTexts, FaultTextsFitOrFail)
{
    const std::string first = "One of the remote MEPs has failed";
    struct Case {
        uint16_t bits;
        size_t size;
        int rc;
        std::string text;
    } const cases[] = {
        {0x8000 | 0x0010, 500, 0, first + "<br>Local MEP has detected a cross connect - MA name mismatch"},
        {0x8000, 34, 0, first},
        {0x8000, 33, -1, ""},
        {0x8000 | 0x0010, 40, -1, first},
        {0x000F, 10, 0, ""},
        {0, 1, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        std::vector<char> buf(c.size, 'x');
        EXPECT_EQ(SERVICE_OAM_mep_fault_to_string(&c.bits, c.size, buf.data()), c.rc);
        EXPECT_EQ(std::string(buf.data()), c.text);
    }
    uint16_t bits = 0x8000;
    EXPECT_EQ(SERVICE_OAM_mep_fault_to_string(&bits, 0, nullptr), -1);
    EXPECT_STREQ(SERVICE_OAM_fault_code_text(70), "Unexpected RMEP");
    EXPECT_EQ(SERVICE_OAM_fault_code_text(65), nullptr);
}

TEST(ServiceOamTexts, NewMepTakesTheLowestFreeSlot)
{
    SoamBuffer bits("global-local-meps-array", SOAM_BITMAP_SIZE);
    for (uint32_t s : {0u, 1u, 3u})
        bits.set_bit(s, true);
    EXPECT_EQ(bits.free_slot(), 2);
    // slot 33: bit 1 of the second big-endian word
    bits.set_bit(33, true);
    EXPECT_EQ(bits.bytes[7], 0x02);
    for (uint32_t s = 0; s < 256; ++s)
        bits.set_bit(s, true);
    EXPECT_EQ(bits.free_slot(), -1);
}

}  // namespace
