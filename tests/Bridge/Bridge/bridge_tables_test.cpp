// The bridge's forwarding table, its FPGA counters and state, and the switching daemons'
// configuration (show, save, fault, set to default), on one managed-switch unit started with
// sim/unit (time scale 0.1) shared by the cases in order; the readers of the daemons' text
// are tested alone.
#include "Bridge/Bridge/bridge_table_parse.h"
#include "Bridge/Bridge/bridge_tables.h"
#include "Bridge/switch_test.h"

#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/vrex_proto.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Two layers of checks. The plain TEST cases hand literal lines and rows to the parsers and
// encoders, with no unit running. The BridgeTablesUnit steps put state into the simulated switch
// with sw(), run a management command with cmd(), then compare its text, the log, the files under
// the unit root and common register 10. The order of the steps matters: the static entry made
// while showing the configuration is looked for in the file saved by the next step, and the last
// step deletes that file.
const std::string BRIDGE = "/interfaces/ethernet/bridge";

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(BridgeTableText, StaticMacLinesCarryTheirFieldsForward)
{
    // Zeroed once and then shared by the three calls, since the second one must find the first
    // one's values in it.
    static_mac_fields f{};
    ASSERT_EQ(bridge_static_mac_line("static-priority-override mac-address 0011.2233.4455 vlan 10 interface eth1 "
                                     "priority 5",
                                     &f),
              1);
    EXPECT_STREQ(f.mac, "00:11:22:33:44:55");
    EXPECT_STREQ(f.interface, "eth1");
    EXPECT_EQ(f.vlan, 10u);
    EXPECT_EQ(f.priority, 5u);
    // A line without some keywords keeps the previous line's values; a short MAC or a
    // number that is not one leaves the field.
    ASSERT_EQ(bridge_static_mac_line("x interface sa2 vlan 1x mac-address 0011.22 priority 3", &f), 1);
    EXPECT_STREQ(f.mac, "00:11:22:33:44:55");
    EXPECT_STREQ(f.interface, "sa2");
    EXPECT_EQ(f.vlan, 10u);
    EXPECT_EQ(f.priority, 3u);
    // A line with none of the keywords gives 0, while the line before, with two unusable values
    // among its keywords, still gives 1.
    EXPECT_EQ(bridge_static_mac_line("x", &f), 0);

    // The fourth word is the port map and is read as hex, so "50" becomes 0x50. All five words are
    // required, and further ones are ignored. The expected zeros of the refused lines show that a
    // refusal leaves the zeroed fields as they were.
    struct Case {
        const char *line;
        int ok;
        uint32_t vlan, map;
    } const dumps[] = {
        {"10 00:11:22:33:44:55 0 50 1", 1, 10, 0x50},
        {"4091 00:11:22:33:44:55 1 3 0 extra", 1, 4091, 3},
        {"10 00:11:22:33:44:55 0 50", 0, 0, 0},
        {"10 00:11:22:33:44:55 0 5z 1", 0, 0, 0},
        {"-1 00:11:22:33:44:55 0 50 1", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case &c : dumps) {
        SCOPED_TRACE(c.line);
        atu_fields a{};
        ASSERT_EQ(bridge_atu_line(c.line, &a), c.ok);
        EXPECT_EQ(a.vlan, c.vlan);
        EXPECT_EQ(a.port_map, c.map);
    }
    // Lines are cut at 255 characters; the last needs no newline.
    std::string text = std::string(300, 'a') + "\nlast";
    std::vector<std::string> seen;
    // The lambda captures nothing so that it can serve as a plain callback; the vector travels
    // through the void pointer instead. After a return of 0 the walk goes on to the next line.
    bridge_table_lines(text.data(), text.size(), [](const char *l, void *arg) {
        static_cast<std::vector<std::string> *>(arg)->push_back(l);
        return 0;
    }, &seen);
    // Two lines, not three: the 45 characters beyond the cut of the 300-character line are dropped
    // rather than delivered as a line of their own.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].size(), 255u);
    EXPECT_EQ(seen[1], "last");
}

TEST(BridgeTableText, RowsSitWhereTheListKeepsThem)
{
    atu_row r{};
    std::snprintf(r.mac, sizeof r.mac, "%s", "00:11:22:33:44:55");
    // Four different bytes make the byte order visible: the highest, 1, must land at offset 20 and
    // the lowest, 4, at offset 23.
    r.vlan = 0x01020304;
    r.trunk = 1;
    std::snprintf(r.ports, sizeof r.ports, "%s", "CPU ");
    r.is_static = 7;
    uint8_t rec[ATU_ROW_SIZE];
    atu_row_encode(r, rec);
    EXPECT_EQ(rec[20], 1);
    EXPECT_EQ(rec[23], 4);
    EXPECT_EQ(rec[27], 1);
    EXPECT_EQ(rec[28], 'C');
    EXPECT_EQ(rec[131], 7);
    atu_row back = atu_row_decode(rec);
    EXPECT_STREQ(back.ports, "CPU ");
    EXPECT_EQ(back.vlan, r.vlan);
    static_mac_row s{};
    std::snprintf(s.mac, sizeof s.mac, "%s", "00:11:22:33:44:55");
    s.vlan = 10;
    s.lag = 1;
    s.port = 2;
    s.priority = 5;
    uint8_t srec[STATIC_MAC_ROW_SIZE];
    static_mac_row_encode(s, srec);
    // The VLAN's lowest byte sits at 23 as in the other row, but here the LAG, port and priority
    // follow directly, one byte each.
    EXPECT_EQ(srec[23], 10);
    EXPECT_EQ(srec[24], 1);
    EXPECT_EQ(srec[25], 2);
    EXPECT_EQ(srec[26], 5);
}

// ok needs both a delivered call and a return value of 0. The text is kept for a failed command
// too, since several cases check the wording of a refusal.
struct CmdRun {
    bool ok;
    std::string out;
    uint32_t dm_errno;
};

struct BridgeTablesUnit : ::testing::Test {
    // Static because gtest makes a new fixture object for each test, while the unit is started
    // once for the suite.
    static TestUnit *unit;
    static UnitParams *p;

    static void SetUpTestSuite()
    {
        unit = new TestUnit("brtab");
        unit->board(test_board({{"board-sub-type", "2"}}));
        test_write_file(unit->path("/proc/boardid"), "2\n");
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.1"}), 0);
        p = new UnitParams;
        ASSERT_TRUE(p->connect(*unit));
        ASSERT_TRUE(p->store(BRIDGE + "/ethernet-application", "managed-switch", 5));
        ASSERT_TRUE(switch_test_apply(*p, unit->root, "managed-switch"));
    }
    static void TearDownTestSuite()
    {
        // The client connection goes before the unit it talks to. Either pointer may still be null
        // if the setup stopped early.
        delete p;
        p = nullptr;
        if (unit != nullptr)
            unit->down();
        delete unit;
        unit = nullptr;
    }
    // The common register 10: bit 6 bridge ready, bit 7 configuration unsaved.
    static unsigned long common10()
    {
        return std::strtoul(switch_test_reg(unit->root, {"get", "common", "10"}).c_str(), nullptr, 0);
    }
    // How many computes the bridge has run: its watch of the daemons' file runs in each.
    static unsigned long compute_count()
    {
        // Text that does not begin with "count=" gives 0; otherwise the number starts after those
        // six characters.
        const std::string stats = p->get(BRIDGE + "/entity-statistics", 5);
        return stats.rfind("count=", 0) == 0 ? std::strtoul(stats.c_str() + 6, nullptr, 10) : 0;
    }
    static std::string sw(const std::string &line) { return switch_test_ctl(unit->root, line); }
    static CmdRun cmd(const std::string &line, uint32_t privilege = 2, const std::string &parent = BRIDGE)
    {
        RequestHeader h;
        h.privilege = privilege;
        RequestReply r;
        // The command's path is the parent plus the line's first word, while the whole line is
        // sent as well. "show-forwarding-table 10" goes to BRIDGE + "/show-forwarding-table", and
        // "write" with an empty parent to "/write". Without a space, find gives npos and substr
        // takes the whole line.
        std::string name = parent + "/" + line.substr(0, line.find(' '));
        bool sent = p->client.call(FID_CMD_ExecCommand, {rq_int(0), rq_str(name), rq_str(line)}, &r, h);
        std::string out;
        for (const auto &[type, text] : r.intermediate)
            out += text;
        return {sent && r.retval == 0, out, r.dm_errno};
    }
    static std::string log() { return test_read_file(unit->path("/var/log/qomd.log")); }

    void ForwardingTableByVlanAndPrivilege();
    void CountersAndState();
    void ConfigurationShownMasked();
    void SavesAndTheirFault();
    void SetToDefaultRemovesTheDaemonsFiles();
};
TestUnit *BridgeTablesUnit::unit = nullptr;
UnitParams *BridgeTablesUnit::p = nullptr;

TEST_F(BridgeTablesUnit, TablesCountersAndTheDaemonsConfiguration)
{
    // A failed ASSERT ends just the step it is in; the next steps still run, on whatever state it
    // left.
    ForwardingTableByVlanAndPrivilege();
    CountersAndState();
    ConfigurationShownMasked();
    SavesAndTheirFault();
    SetToDefaultRemovesTheDaemonsFiles();
}

void BridgeTablesUnit::ForwardingTableByVlanAndPrivilege()
{
    // VLAN 12 is left out on purpose: it serves below as the VLAN that does not exist.
    ASSERT_EQ(sw("vlan add 10 11 4094"), "ok");
    // Map 50 is hex with two bits set, which gives the two port names expected below; the final 1
    // makes the entry static.
    ASSERT_EQ(sw("atu 10 00:11:22:33:44:55 0 50 1"), "ok");
    ASSERT_EQ(sw("atu 10 00:11:22:33:44:66 0 0 0"), "ok");  // no ports: not listed
    // The 1 after the MAC marks a trunk, so the 2 is listed as LAG2 and not as a port.
    ASSERT_EQ(sw("atu 11 00:11:22:33:44:77 1 2 0"), "ok");
    CmdRun r = cmd("show-forwarding-table 10");
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_TRUE(contains(r.out, " Forwarding table for VLAN 10:\n--------------------------------------\n"
                                "1   : MAC: 00:11:22:33:44:55, Type: Static , Ports: Protection CPU \n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "Total: 1 entries\n")) << r.out;
    r = cmd("show-forwarding-table 11");
    EXPECT_TRUE(contains(r.out, "1   : MAC: 00:11:22:33:44:77, Type: Dynamic, Ports: LAG2 \n")) << r.out;
    r = cmd("show-forwarding-table 12");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.dm_errno, 2001u);

    // The reserved VLANs are a technician's (privilege 4), as in every other command.
    for (uint32_t privilege : {1u, 3u}) {
        r = cmd("show-forwarding-table 4094", privilege);
        EXPECT_FALSE(r.ok) << privilege;
        EXPECT_EQ(r.out, "Wrong VLAN ID [1-4090, 0 for all]\n") << privilege;
    }
    EXPECT_EQ(cmd("show-forwarding-table --help", 4).out, "VLAN ID [1-4094, 0 for all]\n");
    // VLAN 4094 exists but has no entries, and an empty table is a success, unlike the missing
    // VLAN 12.
    r = cmd("show-forwarding-table 4094", 4);
    EXPECT_TRUE(r.ok) << r.out;
    EXPECT_TRUE(contains(r.out, " Forwarding table for VLAN 4094:\n--------------------------------------\n"
                                "---No entries\n"))
        << r.out;
    EXPECT_EQ(cmd("show-forwarding-table", 1).out, "Unknown or missing option\n");
    EXPECT_EQ(cmd("show-forwarding-table --help", 1).out, "VLAN ID [1-4090, 0 for all]\n");
    // This command has its own limit, 4091, which holds even at privilege 5.
    EXPECT_EQ(cmd("update-forwarding-table-list 4092", 5).out, "Wrong VLAN ID [1-4091, 0 for all]\n");

    // A daemon listing another VLAN's entry in VLAN 10's dump fails the build.
    ASSERT_EQ(sw("atu 11 00:11:22:33:44:88 0 100 0 dump=10"), "ok");
    // 0 asks for all VLANs, so the build also reads VLAN 10's dump with the foreign entry in it.
    r = cmd("show-forwarding-table 0");
    EXPECT_FALSE(r.ok) << r.out;
    EXPECT_TRUE(contains(log(), "BRIDGE_forwarding_table_parser: entry of VLAN 11 in the dump of VLAN 10"));
}

void BridgeTablesUnit::CountersAndState()
{
    CmdRun r = cmd("show-all-traffic-statistics clear", 1);
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(count_of(r.out, " packet-counter: "), 8) << r.out;
    EXPECT_TRUE(contains(r.out, "Wayside stream radio-egress packet-counter: "));
    // The notice is 26 characters long with its newline and must end the reply; for a single
    // counter, below, it comes first.
    EXPECT_EQ(r.out.substr(r.out.size() - 26), "The counters were cleared\n") << r.out;
    r = cmd("show-eth-statistics traffic radio-ingress clear", 1);
    EXPECT_EQ(r.out.rfind("The counter was cleared\nTraffic radio-ingress packet-counter: ", 0), 0u) << r.out;
    EXPECT_EQ(cmd("show-eth-statistics traffic sideways", 1).out, "Unknown or missing option\n");

    r = cmd("bridge-fpga-state", 5);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(contains(r.out, "Bridge FPGA ready state - Ready\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Port 1 state - 0x")) << r.out;
    EXPECT_TRUE(contains(r.out, "Remote (D) 0x")) << r.out;
}

void BridgeTablesUnit::ConfigurationShownMasked()
{
    ASSERT_EQ(sw("static-prio 10 00:11:22:33:44:55 eth1 5"), "ok");
    ASSERT_EQ(sw("vlan add 12"), "ok");  // the running state is kept after a request
    CmdRun r = cmd("show-running-config", 1);
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_TRUE(contains(r.out, "enable password *****\n")) << r.out;
    // The masked line alone would not show that the word itself is absent from the rest of the
    // text.
    EXPECT_FALSE(contains(r.out, "sim-shell-enable"));
    EXPECT_TRUE(contains(r.out, "static-priority-override mac-address 0011.2233.4455 interface eth1 vlan 10 "
                                "priority 5\n"))
        << r.out;
    r = cmd("show-vlan-brief", 5);
    ASSERT_TRUE(r.ok) << r.out;
    // The leading newline ties the match to the start of a row, so a 10 elsewhere in the text does
    // not count.
    EXPECT_TRUE(contains(r.out, "\n10 ")) << r.out;
}

void BridgeTablesUnit::SavesAndTheirFault()
{
    const std::string conf = unit->path("/etc/ZebOS.conf");
    // The shell refusing the save: -1 logged, the configuration stays unsaved, qomd serves on.
    ASSERT_TRUE(cmd("vlan 13 add").ok);
    // The bit must be seen set before the refused save, or finding it set afterwards would prove
    // nothing about that save.
    ASSERT_TRUE(test_wait_for([] { return (common10() & 0x80) != 0; }, 30000));
    // While this file exists the simulated shell refuses the write; it is removed before the save
    // that must succeed.
    test_write_file(unit->path("/sim/imish.fail"), "write\n");
    CmdRun r = cmd("write", 2, "");
    EXPECT_FALSE(r.ok) << r.out;
    EXPECT_TRUE(contains(log(), "BRIDGE_write_to_disk()"));
    EXPECT_NE(common10() & 0x80, 0u);
    std::remove(unit->path("/sim/imish.fail").c_str());
    EXPECT_TRUE(cmd("show-vlan-info 13", 1).ok);

    r = cmd("write", 2, "");
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_TRUE(contains(r.out, "Please wait...\n"));
    EXPECT_TRUE(contains(r.out, "[OK]"));
    EXPECT_TRUE(contains(test_read_file(conf), "static-priority-override"));
    EXPECT_TRUE(contains(log(), "Bridge configuration was written to disk (CLI)"));

    // A change made right after a save, before the bridge's file watch has seen that save,
    // stays unsaved through the computes after it.
    ASSERT_TRUE(cmd("vlan 14 add").ok);
    ASSERT_NE(common10() & 0x80, 0u);
    // Two more computes are awaited because one may already have been under way when the count was
    // read; the other then surely ran its file watch after the change.
    const unsigned long computes = compute_count();
    ASSERT_TRUE(test_wait_for([&] { return compute_count() >= computes + 2; }, 30000));
    EXPECT_NE(common10() & 0x80, 0u) << "the watch took the save before the change for one after it";

    // In the background: the job saves and logs it, and the change is saved.
    r = cmd("write-in-bg", 5, "");
    ASSERT_TRUE(r.ok) << r.out;
    // The command returns before the job is done, hence the wait. The log's (WEB) tells this save
    // from the (CLI) one above.
    EXPECT_TRUE(test_wait_for([] { return contains(log(), "Bridge configuration was written to disk (WEB)"); }, 60000));
    EXPECT_TRUE(contains(test_read_file(conf), "vlan 13 "));
    EXPECT_TRUE(test_wait_for([] { return (common10() & 0x80) == 0; }, 30000)) << "saved";
}

void BridgeTablesUnit::SetToDefaultRemovesTheDaemonsFiles()
{
    const std::string conf = unit->path("/etc/ZebOS.conf"), backup = unit->path("/etc/ZebOS.conf.bck");
    // Written by hand so that there is a backup whose removal can be checked.
    test_write_file(backup, "old\n");
    struct stat st {};
    // The file has to exist beforehand, or the failing stat after the command would not show that
    // it was removed.
    ASSERT_EQ(stat(conf.c_str(), &st), 0);
    CmdRun r = cmd("set-to-default", 2, "/management/mng-services/cfg-service");
    ASSERT_TRUE(r.ok) << r.out << r.dm_errno;
    EXPECT_NE(stat(conf.c_str(), &st), 0);
    EXPECT_NE(stat(backup.c_str(), &st), 0);
    EXPECT_TRUE(contains(log(), "Setting bridge configuration to default"));
}

}  // namespace
