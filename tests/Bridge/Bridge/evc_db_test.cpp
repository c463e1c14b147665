// The bridge's VLAN commands and its EVC database, on one managed-switch unit started with
// sim/unit (time scale 0.1, board sub-type 2) shared by the cases, in order: single VLANs,
// ranges, the debug commands and the DF dump, then a restart (the start-up sync) and the
// sync in single pipe; and the service OAM's reports naming a VLAN's EVC. The stored
// record's layout is tested alone.
#include "Bridge/Bridge/evc_db.h"
#include "Bridge/switch_test.h"

#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/vrex_proto.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string BRIDGE = "/interfaces/ethernet/bridge";

struct CmdRun {
    bool ok;
    std::string out;
    uint32_t dm_errno;
};

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(at, end - at));
    }
    return out;
}

// The cells of a '|'-less table row printed in columns: the words of the line.
std::vector<std::string> words_of(const std::string &line)
{
    std::vector<std::string> out;
    for (size_t at = 0; at < line.size();) {
        size_t start = line.find_first_not_of(' ', at);
        if (start == std::string::npos)
            break;
        size_t end = line.find(' ', start);
        if (end == std::string::npos)
            end = line.size();
        out.push_back(line.substr(start, end - start));
        at = end;
    }
    return out;
}

TEST(EvcRecord, FieldsSitWhereTheStoreKeepsThem)
{
    evc_entry e{};
    e.vlan = 0x01020304;
    std::snprintf(e.evc_id, sizeof e.evc_id, "%s", "abcdefghijklmnop");
    std::snprintf(e.desc, sizeof e.desc, "%s", "d");
    uint8_t rec[EVC_RECORD_SIZE];
    std::memset(rec, 0xAA, sizeof rec);
    evc_entry_encode(e, rec);
    EXPECT_EQ(rec[0], 1);
    EXPECT_EQ(rec[3], 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rec + 4)), "abcdefghijklmnop");
    EXPECT_EQ(rec[20], 0) << "the id's terminator";
    EXPECT_EQ(rec[21], 'd');
    EXPECT_EQ(rec[86], 0);
    EXPECT_EQ(rec[87], 0);
    evc_entry back = evc_entry_decode(rec);
    EXPECT_EQ(back.vlan, e.vlan);
    EXPECT_STREQ(back.evc_id, e.evc_id);
    EXPECT_STREQ(back.desc, "d");
    // VLANs order as signed numbers.
    uint8_t a[EVC_RECORD_SIZE] = {}, b[EVC_RECORD_SIZE] = {};
    a[3] = 200;
    b[2] = 1;
    EXPECT_LT(evc_entry_compare(a, b), 0);
    char text[EVC_ID_MAX + 1];
    evc_range_text("abcdefghijklm", 102, text, EVC_ID_MAX);
    EXPECT_STREQ(text, "abcdefghijklm010");
}

struct EvcUnit : ::testing::Test {
    static TestUnit *unit;
    static UnitParams *p;
    static inline bool last_ok = false;  // the last table command ran

    static void start()
    {
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.1"}), 0);
        delete p;
        p = new UnitParams;
        ASSERT_TRUE(p->connect(*unit));
    }
    static void SetUpTestSuite()
    {
        unit = new TestUnit("evc");
        unit->board(test_board({{"board-sub-type", "2"}}));
        test_write_file(unit->path("/proc/boardid"), "2\n");
        start();
        // The managed switch applied at run time, and stored for the next start without the
        // set hook (which would start the switch from its defaults); the bridge is ready once
        // every port has reported done.
        ASSERT_TRUE(p->store(BRIDGE + "/ethernet-application", "managed-switch", 5));
        ASSERT_TRUE(switch_test_apply(*p, unit->root, "managed-switch"));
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
    static CmdRun cmd(const std::string &line, uint32_t privilege = 2)
    {
        RequestHeader h;
        h.privilege = privilege;
        RequestReply r;
        std::string name = BRIDGE + "/" + line.substr(0, line.find(' '));
        bool sent = p->client.call(FID_CMD_ExecCommand, {rq_int(0), rq_str(name), rq_str(line)}, &r, h);
        std::string out;
        for (const auto &[type, text] : r.intermediate)
            out += text;
        return {sent && r.retval == 0, out, r.dm_errno};
    }
    // The rows of a table command below its header and rule, as their words.
    static std::vector<std::vector<std::string>> rows(const std::string &line)
    {
        CmdRun r = cmd(line, 5);
        last_ok = r.ok;
        std::vector<std::vector<std::string>> out;
        std::vector<std::string> all = lines_of(r.out);
        for (size_t i = 2; i < all.size(); ++i)
            if (!all[i].empty())
                out.push_back(words_of(all[i]));
        return out;
    }
    // The switch's VLANs 1..4090, as sim-switchd holds them.
    static std::set<std::string> switch_vlans()
    {
        std::set<std::string> out;
        for (const std::string &l : lines_of(sw("state")))
            if (l.rfind("vlan ", 0) == 0) {
                std::string v = l.substr(5, l.find(' ', 5) - 5);
                if (std::stoi(v) <= 4090)
                    out.insert(v);
            }
        return out;
    }
    // The steps of the one scenario, in order (the unit is shared).
    void SingleVlansCarryTheirEvcRecords();
    void RangesNameEveryVlanOrNone();
    void DebugCommandsAndTheDfDump();
    void StartUpKeepsExactlyTheVlansOfTheSwitch();
    static std::set<std::string> evc_vlans()
    {
        std::set<std::string> out;
        for (const auto &r : rows("bridge-dbg-evc-db-show"))
            out.insert(r.at(0));
        return out;
    }
};
TestUnit *EvcUnit::unit = nullptr;
UnitParams *EvcUnit::p = nullptr;

TEST_F(EvcUnit, VlanCommandsKeepTheEvcDatabase)
{
    SingleVlansCarryTheirEvcRecords();
    RangesNameEveryVlanOrNone();
    DebugCommandsAndTheDfDump();
    StartUpKeepsExactlyTheVlansOfTheSwitch();
}

// A MEP on a VLAN whose EVC is named: a remote MEP's CCM fault reaches the event log and the
// MA list with that name; the remote-MEP list of the MA shows one MEP by its id.
TEST_F(EvcUnit, CfmReportsNameTheVlansEvc)
{
    const std::string soam = BRIDGE + "/service-oam";
    auto oam = [&](const std::string &at, const std::string &line) {
        return switch_test_cmd(*p, at, line, 2);
    };
    // The first test's VLANs may still be in the switch's saved configuration.
    cmd("vlan 100 remove");
    CmdRun added = cmd("vlan 100 add blue cust0100");
    ASSERT_TRUE(added.ok) << added.out << added.dm_errno;
    ASSERT_TRUE(oam(soam, "domain add MD1 3 MA1 100").ok);
    SwitchCmdRun member = oam(BRIDGE + "/eth-port[3]", "set-allowed-vlans add 100");
    ASSERT_TRUE(member.ok) << member.out << member.dm_errno;
    SwitchCmdRun mep = oam(BRIDGE + "/eth-port[3]", "mep set 1 3 100 up");
    ASSERT_TRUE(mep.ok) << mep.out << mep.dm_errno;
    for (const char *line : {"remote-mep set 2 MD1 100", "remote-mep set 3 MD1 100", "ccm-admin enable 3 100"})
        ASSERT_TRUE(oam(soam, line).ok) << line;
    ASSERT_EQ(sw("cfm rmep 2 MD1 100 state=3 rx-interval=4"), "ok");
    ASSERT_EQ(sw("cfm rmep 3 MD1 100 state=3 rx-interval=4"), "ok");
    std::string maids;
    auto maid_is = [&](const char *status) {
        return test_wait_for([&] {
            maids = switch_test_cmd(*p, soam, "show-maid-list", 5).out;
            return switch_test_row_with(maids, {"MD1", "MA1", "100", "cust0100", status});
        });
    };
    ASSERT_TRUE(maid_is("Monitoring")) << maids;
    const std::string log = "cd /management/mng-services/event-service/event-log\nshow\n";
    const std::vector<std::string> fault = {"CFM remote MEP fault: EVC cust0100, VLAN 100, MA MA1", "remote MEP 2,",
                                            "most severe fault 79"};
    auto faults = [&] {
        size_t n = 0;
        for (const std::string &line : lines_of(unit->shell(log)))
            n += switch_test_row_with(line, fault) ? 1 : 0;
        return n;
    };
    const size_t before = faults();

    // The CCMs of remote MEP 2 stop.
    ASSERT_EQ(sw("cfm rmep 2 MD1 100 state=2"), "ok");
    EXPECT_TRUE(maid_is("Failure")) << maids;
    EXPECT_TRUE(test_wait_for([&] { return faults() > before; }, 30000)) << unit->shell(log);
    const std::string listed = switch_test_cmd(*p, soam, "show-remote-meps-list mep-id 2 md-level 3 100", 5).out;
    std::vector<std::string> meps;
    for (const std::string &line : lines_of(listed))
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])))
            meps.push_back(words_of(line).at(0));
    EXPECT_EQ(meps, (std::vector<std::string>{"2"})) << listed;

    ASSERT_EQ(sw("cfm rmep 2 MD1 100 state=3"), "ok");
    ASSERT_TRUE(oam(soam, "domain remove MD1 3").ok);
    ASSERT_TRUE(oam(BRIDGE + "/eth-port[3]", "set-allowed-vlans remove 100").ok);
    ASSERT_TRUE(cmd("vlan 100 remove").ok);
}

void EvcUnit::SingleVlansCarryTheirEvcRecords()
{
    CmdRun add = cmd("vlan 100 add");
    ASSERT_TRUE(add.ok) << add.out << add.dm_errno;
    auto listed = rows("show-vlan-info 100");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], (std::vector<std::string>{"100", "ACTIVE", "evc0100", "evc0100"}));

    ASSERT_TRUE(p->store("/management/networking/type", "in-band", 5));
    ASSERT_TRUE(p->store("/management/networking/vlan", "100", 5));
    struct Case {
        const char *line;
        uint32_t code;    // 0: none expected
        const char *out;  // a part of the output
    } const refused[] = {
        {"vlan 1 add", 0, "Wrong VLAN ID [2-4090]\n"},
        {"vlan 4091 add", 0, "Wrong VLAN ID [2-4090]\n"},
        {"vlan 100 add", 2049, ""},
        {"vlan 7 enable", 2001, ""},
        {"vlan 100", 2045, ""},
        {"vlan 100 sideways", 2045, ""},
        {"vlan 100 remove", 2000, ""},
        {"vlan 100 disable", 2000, ""},
        {"vlan 101 add n1 evc0100", 2051, ""},         // another VLAN's EVC id: the VLAN is taken back
        {"vlan 101 add n1 abcdefghijklmnopq", 2046, ""},
        {"vlan 101 add n1 id1 a%b", 20, ""},
        {"vlan 101 add n\\1", 20, ""},
        {"vlan 101 add averylongvlanname", 2050, ""},
        {"vlan 100 evc-id", 2045, ""},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.line);
        CmdRun r = cmd(c.line);
        EXPECT_FALSE(r.ok) << r.out;
        if (c.code != 0) {
            EXPECT_EQ(r.dm_errno, c.code);
        }
        EXPECT_TRUE(contains(r.out, c.out)) << r.out;
    }
    EXPECT_EQ(switch_vlans().count("101"), 0u) << "taken back after its EVC record was refused";
    EXPECT_EQ(evc_vlans().count("101"), 0u);
    ASSERT_TRUE(p->store("/management/networking/type", "out-of-band", 5));

    for (const char *line : {"vlan 100 name blue", "vlan 100 disable", "vlan 100 evc-id cust-a",
                             "vlan 100 evc-description first-one"}) {
        CmdRun r = cmd(line);
        EXPECT_TRUE(r.ok) << line << ": " << r.out << r.dm_errno;
    }
    listed = rows("show-vlan-info 100");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], (std::vector<std::string>{"100", "blue", "SUSPEND", "cust-a", "first-one"}));
    EXPECT_TRUE(contains(cmd("vlan 100 add --help").out, "WORD The ascii name of the VLAN (max [15] characters)\n<cr>"));
    EXPECT_TRUE(contains(cmd("show-vlan-info 0").out, "Wrong VLAN ID[1-4090]\n"));

    // Members: a VLAN on eth1 shows the port.
    ASSERT_TRUE(cmd("vlan 100 enable").ok);
    ASSERT_TRUE(cmd("vlan 100 remove").ok);
    EXPECT_TRUE(rows("bridge-dbg-evc-db-show 100").empty());
    EXPECT_EQ(switch_vlans().count("100"), 0u);
}

void EvcUnit::RangesNameEveryVlanOrNone()
{
    CmdRun r = cmd("vlan-range 100 102 add cust");
    ASSERT_TRUE(r.ok) << r.out << r.dm_errno;
    EXPECT_EQ(rows("bridge-dbg-evc-db-show"),
              (std::vector<std::vector<std::string>>{
                  {"100", "cust0100", "evc0100"}, {"101", "cust0101", "evc0101"}, {"102", "cust0102", "evc0102"}}));
    EXPECT_TRUE(contains(cmd("vlan-range 5 5 add").out, "Wrong [end] VLAN ID [6-4090]\n"));
    EXPECT_TRUE(contains(cmd("vlan-range 1 5 add").out, "Wrong [start] VLAN ID [2-4090]\n"));
    EXPECT_EQ(cmd("vlan-range 5 6").dm_errno, 2045u);
    EXPECT_EQ(cmd("vlan-range 5 6 swap").dm_errno, 2045u);

    // Ids are cut to 16 characters: a 13-character prefix gives VLANs 200 to 209 one id, which
    // the first keeps; the range stops at the second with 2051, that VLAN taken out again.
    r = cmd("vlan-range 200 210 add abcdefghijklm");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.dm_errno, 2051u);
    EXPECT_EQ(rows("bridge-dbg-evc-db-show 200"),
              (std::vector<std::vector<std::string>>{{"200", "abcdefghijklm020", "evc0200"}}));
    // A default id another VLAN took by name stops the range at that VLAN.
    ASSERT_TRUE(cmd("vlan 100 evc-id evc0301").ok);
    r = cmd("vlan-range 300 302 add");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.dm_errno, 2051u);
    std::set<std::string> vlans = switch_vlans();
    for (const char *v : {"200", "300"})
        EXPECT_EQ(vlans.count(v), 1u) << v;
    for (const char *v : {"201", "210", "301", "302"})
        EXPECT_EQ(vlans.count(v), 0u) << v;
    ASSERT_TRUE(cmd("vlan 200 remove").ok);
    ASSERT_TRUE(cmd("vlan 300 remove").ok);

    // Members already there are reported and passed; the rest added with a 16-character prefix.
    r = cmd("vlan-range 102 103 add abcdefghijklmnop pre disable");
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_TRUE(contains(r.out, "VLAN[102] is already a member of the VLAN database\n")) << r.out;
    EXPECT_EQ(rows("bridge-dbg-evc-db-show 103"),
              (std::vector<std::vector<std::string>>{{"103", "abcdefghijklmnop", "pre0103"}}));
    EXPECT_EQ(rows("show-vlan-info 103").at(0).at(1), "SUSPEND");

    // Removing a range keeps the in-band management VLAN.
    ASSERT_TRUE(p->store("/management/networking/type", "in-band", 5));
    ASSERT_TRUE(p->store("/management/networking/vlan", "101", 5));
    r = cmd("vlan-range 100 104 remove");
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_TRUE(contains(r.out, "VLAN[104] is not a member of the VLAN database\n")) << r.out;
    ASSERT_TRUE(p->store("/management/networking/type", "out-of-band", 5));
    EXPECT_EQ(evc_vlans(), (std::set<std::string>{"101"}));
    EXPECT_EQ(switch_vlans().count("101"), 1u);
    EXPECT_EQ(switch_vlans().count("102"), 0u);

    EXPECT_EQ(lines_of(cmd("bridge-dbg-evc-db-show 7", 5).out).size(), 2u);
    EXPECT_TRUE(contains(cmd("vlan-range 100 102 add --help").out, "WORD The ascii prefix of the EVC ID (max [16]"));
}

void EvcUnit::DebugCommandsAndTheDfDump()
{
    struct Case {
        const char *line;
        bool ok;
        uint32_t code;
    } const cases[] = {
        {"bridge-dbg-evc-db-update add 500 stray", true, 0},
        {"bridge-dbg-evc-db-update add 501 stray", false, 2051},
        {"bridge-dbg-evc-db-update add 501 bad%id", false, 20},
        {"bridge-dbg-evc-db-update modify-evc-description 500 text", true, 0},
        {"bridge-dbg-evc-db-update modify-evc-id 502 x", false, 0},  // no record
        {"bridge-dbg-evc-db-update add 4091", false, 0},
        {"bridge-dbg-evc-db-update", false, 2045},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        CmdRun r = cmd(c.line, 5);
        EXPECT_EQ(r.ok, c.ok) << r.out;
        if (c.code != 0) {
            EXPECT_EQ(r.dm_errno, c.code);
        }
    }
    EXPECT_EQ(rows("bridge-dbg-evc-db-show 500"), (std::vector<std::vector<std::string>>{{"500", "stray", "text"}}));
    // The switch alone gets VLAN 600; the sync adds it and drops the stray record.
    ASSERT_EQ(sw("vlan add 600"), "ok");
    ASSERT_TRUE(cmd("bridge-dbg-evc-db-sync-with-vlan-db", 5).ok);
    EXPECT_EQ(evc_vlans(), switch_vlans());
    EXPECT_EQ(rows("bridge-dbg-evc-db-show 600"), (std::vector<std::vector<std::string>>{{"600", "evc0600", "evc0600"}}));

    std::string df = cmd("show-df-dump", 5).out;
    EXPECT_TRUE(contains(df, "0 Forward to: Eth7 Eth6 Eth5 Eth4 Eth3 Eth1 Eth2 Eth8 (0x7ff)\n")) << df;
    EXPECT_TRUE(contains(df, "Switch port  10 9 8 5 3 2 1 0 \nNB-40 port    8 2 1 3 4 5 6 7 ")) << df;
    EXPECT_TRUE(contains(df, "\nTrunkMask[7]  1 1 1 1 1 1 1 1 \n")) << df;
}

void EvcUnit::StartUpKeepsExactlyTheVlansOfTheSwitch()
{
    // 120 is in the saved switch configuration with its own EVC id; 130 exists only until
    // the restart; 150 comes from the saved configuration without a record.
    ASSERT_TRUE(cmd("vlan 120 add n120 keep120").ok);
    ASSERT_TRUE(cmd("vlan 130 add").ok);
    ASSERT_EQ(unit->down(), 0);
    std::string conf = test_read_file(unit->path("/etc/ZebOS.conf"));
    ASSERT_FALSE(conf.empty());
    size_t first = conf.find('\n') + 1;
    conf.insert(first, "vlan 120 state 2 type 0\nvlan 150 state 2 type 0\n");
    test_write_file(unit->path("/etc/ZebOS.conf"), conf);
    start();
    std::set<std::string> vlans = switch_vlans();
    EXPECT_EQ(vlans.count("130"), 0u);
    EXPECT_EQ(vlans.count("150"), 1u);
    EXPECT_TRUE(test_wait_for([&] { return evc_vlans() == vlans && last_ok; }, 30000));
    EXPECT_EQ(rows("bridge-dbg-evc-db-show 120"), (std::vector<std::vector<std::string>>{{"120", "keep120", "evc0120"}}));
    EXPECT_EQ(rows("bridge-dbg-evc-db-show 150"), (std::vector<std::vector<std::string>>{{"150", "evc0150", "evc0150"}}));

    // In single pipe the sync empties the list (the application only read as single pipe
    // here, without the switch's reconfiguration).
    ASSERT_TRUE(p->store(BRIDGE + "/actual-ethernet-application", "single-pipe", 5));
    ASSERT_TRUE(cmd("bridge-dbg-evc-db-sync-with-vlan-db", 5).ok);
    ASSERT_TRUE(p->store(BRIDGE + "/actual-ethernet-application", "managed-switch", 5));
    // The show is inhibited in single pipe, and lifted again by the application's
    // notification, which the unit takes after this store returns.
    std::set<std::string> left;
    EXPECT_TRUE(test_wait_for([&] {
        left = evc_vlans();
        return last_ok;
    }));
    EXPECT_TRUE(left.empty());
}

}  // namespace
