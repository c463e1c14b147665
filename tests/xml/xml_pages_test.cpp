// The interfaces, files and alarm-input pages and the alarm, event-log, trap-manager and
// alarm-contact row tables, as the web and NMS back ends meet them on one stand-alone unit:
// through build/sim/xmlreq, every reply document through xmllint.
#include "support/shared_unit.h"
#include "support/xml_reply.h"
#include "util/vrex_proto.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int OPERATOR = 2;
const std::string ALARMS = "/management/mng-services/alarm-service";
const std::string EXTERNAL = ALARMS + "/alarm-external";

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A view's rows: number, module index, and per cell the (text, value) of its params.
struct PageRow {
    int num = -1, index = -1;
    std::map<int, std::vector<std::pair<std::string, std::string>>> cells;
};
std::vector<PageRow> page_rows(const std::string &doc)
{
    static const std::regex row_re("<row num=\"(-?[0-9]+)\">(.*?)</row>");
    static const std::regex module_re("<module type=\"[0-9]+\" index=\"(-?[0-9]+)\"");
    static const std::regex cell_re("<cell num=\"([0-9]+)\">(.*?)</cell>");
    static const std::regex param_re("<param ([^>]*)>");
    static const std::regex text_re("text=\"([^\"]*)\"");
    static const std::regex value_re("value=\"([^\"]*)\"");
    std::vector<PageRow> rows;
    for (std::sregex_iterator r(doc.begin(), doc.end(), row_re), end; r != end; ++r) {
        PageRow row;
        row.num = std::stoi((*r)[1]);
        std::string body = (*r)[2];
        std::smatch m;
        if (std::regex_search(body, m, module_re))
            row.index = std::stoi(m[1]);
        for (std::sregex_iterator c(body.begin(), body.end(), cell_re); c != end; ++c) {
            std::string inner = (*c)[2];
            auto &params = row.cells[std::stoi((*c)[1])];
            for (std::sregex_iterator q(inner.begin(), inner.end(), param_re); q != end; ++q) {
                std::string attrs = (*q)[1];
                std::smatch t, v;
                std::regex_search(attrs, t, text_re);
                params.emplace_back(t.empty() ? "" : t.str(1), std::regex_search(attrs, v, value_re) ? v.str(1) : "<none>");
            }
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::map<std::string, std::string>> reply_rows(const std::string &doc) { return xml_reply_rows(doc); }

struct PagesBase : UnitFixture {
    using UnitFixture::UnitFixture;
    void up()
    {
        unit.board(test_board({{"board-sub-type", "2"}}));
        test_write_file(unit.path("/proc/boardid"), "2\n");
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    // The reply of a line; its document passes xmllint.
    XmlAnswer get(const std::string &line, int privilege = OPERATOR)
    {
        XmlAnswer a = xml_request(unit, line, privilege);
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
        return a;
    }
    // A row command on a table with these cells ("name=value", "name=" for a null value).
    XmlAnswer row(const std::string &command, const std::string &table, const std::vector<std::string> &cells,
                  int privilege = OPERATOR)
    {
        return get(xml_row_line(command, table, cells), privilege);
    }
    void gpio(int line, const char *level)
    {
        std::string out;
        EXPECT_EQ(test_run({test_build_dir() + "/sim/sim-gpio", unit.root, "set", std::to_string(line), level}, &out), 0)
            << out;
    }
};

struct XmlPages : SharedUnit<XmlPages, PagesBase> {
    static constexpr const char *TAG = "xmlpages";
    void start() { up(); }
};

// The three interfaces pages: every interface once, in the fixed group order, numbered on
// without gaps, each cell's param captioned with its column.
TEST_F(XmlPages, InterfacesPagesListEveryInterfaceInGroupOrder)
{
    std::vector<PageRow> rows = page_rows(get(".xmlget -table INTERFACES_TABLE").doc);
    ASSERT_GE(rows.size(), 4u);
    std::vector<int> indexes;
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_EQ(rows[i].num, int(i));
        EXPECT_EQ(rows[i].cells.size(), 22u) << i;
        EXPECT_EQ(rows[i].cells[7].at(0).first, "OPER Status");
        EXPECT_EQ(rows[i].cells[10].at(0).first, "Ucast Pkts");
        EXPECT_EQ(rows[i].cells[0].at(0).second, std::to_string(rows[i].index));
        indexes.push_back(rows[i].index);
    }
    EXPECT_EQ(std::vector<int>(indexes.begin(), indexes.begin() + 3), (std::vector<int>{1, 21, 31}));
    auto eth = std::find_if(indexes.begin(), indexes.end(), [](int i) { return i > 5000; });
    ASSERT_NE(eth, indexes.end());
    EXPECT_TRUE(std::is_sorted(indexes.begin() + 3, eth));
    EXPECT_EQ(indexes[3], 201);
    // The Ethernet ports and LAGs in ascending module index, each once.
    EXPECT_EQ(*eth, 5001);
    EXPECT_TRUE(std::adjacent_find(eth, indexes.end(), std::greater_equal<int>()) == indexes.end());
    EXPECT_GE(indexes.end() - eth, 8);

    std::vector<PageRow> reduced = page_rows(get(".xmlget -table REDUCED_INTERFACES_TABLE").doc);
    ASSERT_EQ(reduced.size(), rows.size());
    for (const PageRow &r : reduced) {
        std::vector<int> numbers;
        for (const auto &[num, params] : r.cells)
            numbers.push_back(num);
        EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 6}));
        EXPECT_EQ(r.cells.at(6).at(0).first, "Admin Status");
    }

    XmlAnswer x = get(".xmlget -table INTERFACES_X_TABLE");
    EXPECT_TRUE(has(x.doc, "<table type=\"INTERFACES_X_TABLE\" text=\"IF X Interfaces\">")) << x.doc.substr(0, 400);
    std::vector<PageRow> xrows = page_rows(x.doc);
    ASSERT_EQ(xrows.size(), rows.size());
    for (const PageRow &r : xrows) {
        ASSERT_EQ(r.cells.size(), 19u);
        EXPECT_EQ(r.cells.begin()->first, 22);
        EXPECT_EQ(r.cells.rbegin()->first, 40);
    }
    const PageRow &port1 = xrows[size_t(eth - indexes.begin())];
    EXPECT_EQ(port1.cells.at(27).at(0).first, "HC In Octets");
    EXPECT_TRUE(has(x.doc, "text=\"HC In Octets\" value=\"" + port1.cells.at(27).at(0).second + "\" type=\"5\""));
}

// The files page lists each record of the description file with a listing made without a
// shell; a broken or missing description gives an empty table and the check line.
TEST_F(XmlPages, FilesPageListsTheDescribedFilesWithoutAShell)
{
    const std::string list = unit.path("/usr/local/etc/files_list.xml");
    ASSERT_EQ(std::system(("mkdir -p " + unit.path("/var/pages/sub")).c_str()), 0);
    test_write_file(unit.path("/var/pages/a.log"), "first\n");
    test_write_file(unit.path("/var/pages/b.log"), "second\n");
    const std::string owned = unit.path("/owned");
    auto record = [](const std::string &path, const std::string &file) {
        return "<files_list><path>" + path + "</path><file>" + file + "</file></files_list>";
    };
    test_write_file(list, "<list>" + record("/var/pages/", "N/A") + record("/var/pages/", "b.log") +
                              record("/tmp; touch " + owned, "x") + "</list>");
    for (int again = 0; again < 2; again++) {
        XmlAnswer a = get(".xmlget -table FILES_TABLE");
        EXPECT_TRUE(has(a.doc, "<table type=\"FILES_TABLE\" text=\"File List\"><header><col num=\"0\" text=\"File List\"")) << a.doc;
        std::vector<PageRow> rows = page_rows(a.doc);
        ASSERT_EQ(rows.size(), 3u) << a.doc;
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(rows[size_t(i)].num, i);
        // The directory: its path, then its regular files only.
        const auto &dir = rows[0].cells[0];
        ASSERT_EQ(dir.size(), 2u) << a.doc;
        EXPECT_EQ(dir[0].second, "/var/pages/");
        EXPECT_TRUE(has(dir[1].second, "a.log") && has(dir[1].second, "b.log")) << dir[1].second;
        EXPECT_FALSE(has(dir[1].second, "sub") || has(dir[1].second, "total")) << dir[1].second;
        // One file: its listing line, named as the unit names it.
        ASSERT_EQ(rows[1].cells[0].size(), 1u);
        EXPECT_TRUE(has(rows[1].cells[0][0].second, " /var/pages/b.log")) << rows[1].cells[0][0].second;
        EXPECT_EQ(rows[2].cells[0][0].second, "");
    }
    struct stat st;
    EXPECT_NE(stat(owned.c_str(), &st), 0);

    const std::string check = "(\"rc != OK\") in ../xml_app/files_view at VIEW_files_table line 80";
    for (const std::string &broken : {"<list>" + record("/var/pages/", "N/A") + "<files_list><path>/var", std::string()}) {
        if (broken.empty())
            std::remove(list.c_str());
        else
            test_write_file(list, broken);
        size_t mark = unit.log().size();
        XmlAnswer a = get(".xmlget -table FILES_TABLE");
        EXPECT_TRUE(has(a.doc, "<body></body></table>")) << a.doc;
        EXPECT_TRUE(test_wait_for([&] { return has(unit.log().substr(mark), check); })) << unit.log().substr(mark);
    }
    // The daemon goes on serving.
    EXPECT_EQ(page_rows(get(".xmlget -table EXTERNAL_ALARMS_TABLE").doc).size(), 5u);
}

// The alarm-input page: one row per external input with its admin, text and severity.
TEST_F(XmlPages, AlarmInputPageHasARowPerInput)
{
    XmlAnswer a = get(".xmlget -table EXTERNAL_ALARMS_TABLE");
    EXPECT_TRUE(has(a.doc, "<table type=\"EXTERNAL_ALARMS_TABLE\" text=\"Alarm Input\">")) << a.doc;
    std::vector<PageRow> rows = page_rows(a.doc);
    ASSERT_EQ(rows.size(), 5u) << a.doc;
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(rows[size_t(i)].num, i);
        EXPECT_EQ(rows[size_t(i)].cells.size(), 3u);
    }
    EXPECT_TRUE(has(a.doc, "external-input.text[3]")) << a.doc;
}

// The current alarms: a snapshot walked 1..N, N + 1 past the end, taken again on a change.
TEST_F(XmlPages, CurrentAlarmTableWalksASnapshotMostSevereFirst)
{
    const std::string table = "genEquipCurrentAlarmTable", counter = "genEquipCurrentAlarmCounter";
    ASSERT_TRUE(p.set(ALARMS + "/global-soak", "0"));
    int rc = -1;
    std::string out = unit.shell("cd " + EXTERNAL +
                                     "\nset external-input.admin[1] enable\nset external-input.severity[1] minor"
                                     "\nset external-input.admin[2] enable\nset external-input.severity[2] critical\n",
                                 &rc);
    ASSERT_EQ(rc, 0) << out;
    for (int input : {1, 2}) {
        gpio(9 + input, "0");
        ASSERT_TRUE(p.becomes(EXTERNAL + "/ext-in-alarm[" + std::to_string(input) + "]", "raised"));
    }
    // The current-alarm list follows the alarms a moment later.
    std::vector<std::map<std::string, std::string>> all;
    int minor = -1, critical = -1;
    ASSERT_TRUE(test_wait_for([&] {
        all = reply_rows(row(".xmlgettable", table, {counter + "="}).doc);
        minor = critical = -1;
        for (size_t i = 0; i < all.size(); i++) {
            if (all[i]["genEquipCurrentAlarmDesc"] == "external alarm #1")
                minor = int(i);
            if (all[i]["genEquipCurrentAlarmDesc"] == "external alarm #2")
                critical = int(i);
        }
        return minor >= 0 && critical >= 0;
    }));
    size_t n = all.size();
    for (size_t i = 0; i < n; i++) {
        EXPECT_EQ(all[i][counter], std::to_string(i + 1));
        EXPECT_EQ(all[i].size(), 13u);
    }
    EXPECT_LT(critical, minor);
    EXPECT_EQ(all[size_t(minor)]["genEquipCurrentAlarmIfIndex"], "65001");
    // The walk: null gives 1, i gives i + 1, N gives no row, N + 1 gives 1 again.
    auto next = [&](const std::string &index) {
        XmlAnswer a = row(".xmlgetnextrow", table, {counter + "=" + index});
        EXPECT_EQ(a.result, 0);
        std::vector<std::map<std::string, std::string>> r = reply_rows(a.doc);
        return r.empty() ? std::string("none") : r[0][counter];
    };
    // Alarms of a unit that has just started may still change between two calls: the walk is
    // checked on a snapshot that holds for all of it.
    ASSERT_TRUE(test_wait_for([&] {
        size_t rows = reply_rows(row(".xmlgettable", table, {counter + "="}).doc).size();
        bool ok = rows >= 2 && next("") == "1";
        for (size_t i = 1; ok && i < rows; i++)
            ok = next(std::to_string(i)) == std::to_string(i + 1);
        return ok && next(std::to_string(rows)) == "none" && next(std::to_string(rows + 1)) == "1";
    }));
    // A row past the snapshot is no row, and no failure: the family's 0 reaches the back end.
    XmlAnswer past = row(".xmlgetrow", table, {counter + "=201"});
    EXPECT_EQ(past.result, 0);
    EXPECT_TRUE(reply_rows(past.doc).empty()) << past.doc;
    EXPECT_FALSE(has(log(), "handle_process_table fail")) << log();
    // An alarm cleared between two calls: the same number, from the new snapshot.
    next("1");
    gpio(10, "1");
    ASSERT_TRUE(p.becomes(EXTERNAL + "/ext-in-alarm[1]", "cleared"));
    ASSERT_TRUE(test_wait_for([&] { return next("1") == "1"; }));
    ASSERT_TRUE(test_wait_for([&] {
        std::vector<std::map<std::string, std::string>> now = reply_rows(row(".xmlgettable", table, {counter + "="}).doc);
        return std::none_of(now.begin(), now.end(),
                            [](auto &r) { return r["genEquipCurrentAlarmDesc"] == "external alarm #1"; });
    }));
    for (const char *command : {".xmlsetrow", ".xmlcreaterow", ".xmldeleterow"})
        EXPECT_EQ(row(command, table, {counter + "=1"}).result, -1) << command;
    EXPECT_EQ(row(".xmltestrow", table, {counter + "=1"}).result, 0);
    gpio(11, "1");
    ASSERT_TRUE(p.becomes(EXTERNAL + "/ext-in-alarm[2]", "cleared"));
}

// The event log: rows 1..count, the state 0, 1 or 2 (an event), the walk wrapping to 1.
TEST_F(XmlPages, EventLogTableShowsTheStateOfEachRecord)
{
    const std::string table = "genEquipEventLogTable", counter = "genEquipEventLogCounter";
    int rc = -1;
    ASSERT_TRUE(p.set(ALARMS + "/global-soak", "0"));
    std::string out = unit.shell("cd /management/mng-services/log-srv/config-log\ndebug raise-log\n"
                                 "cd " + EXTERNAL + "\nset external-input.admin[3] enable\n", &rc);
    ASSERT_EQ(rc, 0) << out;
    for (const char *level : {"0", "1"}) {
        gpio(12, level);
        ASSERT_TRUE(p.becomes(EXTERNAL + "/ext-in-alarm[3]", level[0] == '0' ? "raised" : "cleared"));
    }
    std::vector<std::map<std::string, std::string>> all;
    ASSERT_TRUE(test_wait_for([&] {
        all = reply_rows(row(".xmlgettable", table, {counter + "="}).doc);
        std::set<std::string> states;
        for (auto &r : all)
            states.insert(r["genEquipEventLogState"]);
        return states == std::set<std::string>{"0", "1", "2"};
    })) << all.size() << " " << (all.empty() ? "" : all[0]["genEquipEventLogState"] + all[0]["genEquipEventLogDesc"]);
    for (size_t i = 0; i < all.size(); i++) {
        EXPECT_EQ(all[i][counter], std::to_string(i + 1));
        EXPECT_EQ(all[i].size(), 6u);
    }
    // From the last row to row 1 (a unit just started may still log between two calls).
    ASSERT_TRUE(test_wait_for([&] {
        size_t count = reply_rows(row(".xmlgettable", table, {counter + "="}).doc).size();
        std::vector<std::map<std::string, std::string>> wrapped =
            reply_rows(row(".xmlgetnextrow", table, {counter + "=" + std::to_string(count)}).doc);
        return wrapped.size() == 1 && wrapped[0][counter] == "1";
    }));
    XmlAnswer null_index = row(".xmlgetrow", table, {counter + "="});
    EXPECT_EQ(null_index.result, -1);
    EXPECT_TRUE(reply_rows(null_index.doc).empty());
}

// The trap managers: rows 1..4 wrapping, sets written directly (a number in any base, a text
// with its end), the community never shown; the engine's checks decide a set.
TEST_F(XmlPages, TrapManagerAndAlarmContactTablesWriteTheirParameters)
{
    const std::string table = "genEquipTrapCfgMgrTable", id = "genEquipTrapCfgMgrId";
    auto one = [&](const std::string &command, const std::vector<std::string> &cells, int result = 0) {
        XmlAnswer a = row(command, table, cells);
        EXPECT_EQ(a.result, result) << command << " " << a.doc;
        std::vector<std::map<std::string, std::string>> r = reply_rows(a.doc);
        return r.empty() ? std::map<std::string, std::string>{} : r[0];
    };
    EXPECT_EQ(one(".xmlgetnextrow", {id + "=4"})[id], "1");
    EXPECT_EQ(one(".xmlgetnextrow", {id + "=2"})[id], "3");
    // Past the managers no row, and the family's 0 with it.
    EXPECT_TRUE(one(".xmlgetrow", {id + "=5"}, 0).empty());
    one(".xmlsetrow", {id + "=2", "genEquipTrapCfgMgrPort=0x1F90", "genEquipTrapCfgMgrName=north nms",
                       "genEquipTrapCfgMgrCommunity=hidden1"});
    std::map<std::string, std::string> r = one(".xmlgetrow", {id + "=2"});
    EXPECT_EQ(r["genEquipTrapCfgMgrPort"], "8080");
    EXPECT_EQ(r["genEquipTrapCfgMgrName"], "north nms");
    EXPECT_EQ(r["genEquipTrapCfgMgrCommunity"], "*****");
    EXPECT_EQ(r.size(), 10u);
    EXPECT_EQ(p.get("/management/mng-protocols/snmp/trap-port[2]"), "8080");
    EXPECT_EQ(p.get("/management/mng-protocols/snmp/trap-name[2]"), "north nms");
    EXPECT_EQ(reply_rows(row(".xmlgettable", table, {id + "="}).doc).size(), 4u);
    EXPECT_EQ(row(".xmlcreaterow", table, {id + "=1"}).result, -1);

    // A back end saving the whole row as it read it sends the community's mask back: the
    // community stays, the cells changed with it are written.
    std::vector<std::string> same = {id + "=2"};
    for (const auto &[name, value] : r)
        if (name != id)
            same.push_back(name + "=" + (name == "genEquipTrapCfgMgrName" ? std::string("south nms") : value));
    one(".xmlsetrow", same);
    EXPECT_EQ(unit.shell("cd /management/mng-protocols/snmp\nget trap-community[2]\nget trap-name[2]\n"),
              "1: cd /management/mng-protocols/snmp\n2: get trap-community[2]\nhidden1\n3: get trap-name[2]\nsouth nms\n");

    // The alarm outputs: a viewer's set is refused by the engine and changes nothing.
    const std::string outputs = "genEquipUnitAlarmOutputTable", counter = "genEquipUnitAlarmOutputCounter";
    std::vector<std::map<std::string, std::string>> before = reply_rows(row(".xmlgetrow", outputs, {counter + "=1"}).doc);
    ASSERT_EQ(before.size(), 1u);
    const std::string status = before[0]["genEquipUnitAlarmOutputStatus"];
    EXPECT_EQ(row(".xmlsetrow", outputs, {counter + "=1", "genEquipUnitAlarmOutputStatus=" + std::string(status == "1" ? "0" : "1")}, 0).result, -1);
    EXPECT_EQ(reply_rows(row(".xmlgetrow", outputs, {counter + "=1"}).doc).at(0)["genEquipUnitAlarmOutputStatus"], status);
    std::vector<std::map<std::string, std::string>> inputs =
        reply_rows(row(".xmlgettable", "genEquipUnitAlarmInputTable", {"genEquipUnitAlarmInputCounter="}).doc);
    ASSERT_EQ(inputs.size(), 5u);
    EXPECT_EQ(inputs[4]["genEquipUnitAlarmInputCounter"], "5");
}

// Every secret's page shows its mask; a form sent back whole carries the mask, and a set of
// the mask leaves the stored secret as it was, alone or in a session; any other text is set.
TEST_F(XmlPages, ASecretsMaskSentBackLeavesTheSecret)
{
    auto stored = [&](const std::string &path) {
        RequestReply r;
        EXPECT_TRUE(p.client.call(FID_DM_BufferGet, {rq_str(path), rq_int(100), rq_out(100), rq_int(0)}, &r));
        return std::string(r.data.c_str());
    };
    for (const char *path : {"/management/mng-protocols/snmp/trap-community[3]",
                             "/management/mng-protocols/snmp/read-community",
                             "/management/mng-services/radius/server-shared-secret",
                             "/management/mng-services/mng-software/server-password",
                             "/platform/idc-board/user-password"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(p.set(path, "first1"));
        XmlAnswer shown = get(std::string(".xmlget -param ") + path, 4);
        EXPECT_TRUE(has(shown.doc, "value=\"*****\"")) << shown.doc;
        EXPECT_FALSE(has(shown.doc, "first1")) << shown.doc;
        EXPECT_EQ(get(std::string(".xmlset -param ") + path + " 1 \"*****\"", 4).result, 0);
        EXPECT_EQ(stored(path), "first1");
        // A session is its back end's connection's.
        RequestClient own;
        ASSERT_TRUE(own.connect(unit.path("/tmp/vrex1")));
        std::string session = std::to_string(xml_session_id(xml_call(own, ".xmlset -open_session").doc));
        EXPECT_EQ(xml_call(own, ".xmlset -session_id " + session + " -param " + path + " 3 \"*****\"").result, 0);
        EXPECT_EQ(xml_call(own, ".xmlset -close_session " + session).result, 0);
        EXPECT_EQ(stored(path), "first1");
        EXPECT_EQ(get(std::string(".xmlset -param ") + path + " 1 second2", 4).result, 0);
        EXPECT_EQ(stored(path), "second2");
    }
    // A text that is no mask is a text like any other.
    EXPECT_EQ(get(".xmlset -param /platform/system-location 1 \"*****\"", 4).result, 0);
    EXPECT_EQ(p.get("/platform/system-location"), "*****");
}

// A unit with the pseudowire card: the card's clock ports after the auxiliary channels, its
// sixteen TDM ports after the E1/T1 ports, its Ethernet port last.
struct XmlPagesCard : OwnUnit, PagesBase {
    XmlPagesCard() : OwnUnit("xmlcard"), PagesBase(own_unit, own_p) {}
};

TEST_F(XmlPagesCard, InterfacesPageHoldsTheCardsPorts)
{
    unit.board(test_board({{"pw-card", "full"}}));
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    // Board type 16, shown by its name.
    ASSERT_TRUE(test_wait_for([&] { return p.get("/platform/daughter-board/board-type", 5) == "pseudo-wire"; }));
    std::vector<int> indexes;
    auto at = [&](int index) { return size_t(std::find(indexes.begin(), indexes.end(), index) - indexes.begin()); };
    // The card's rows come once the card has answered for its tables.
    ASSERT_TRUE(test_wait_for(
        [&] {
            indexes.clear();
            for (const PageRow &r : page_rows(get(".xmlget -table REDUCED_INTERFACES_TABLE").doc))
                indexes.push_back(r.index);
            return at(41) < indexes.size() && at(233) < indexes.size() && at(5201) < indexes.size();
        },
        60000))
        << ::testing::PrintToString(indexes);
    EXPECT_EQ(std::vector<int>(indexes.begin(), indexes.begin() + 5), (std::vector<int>{1, 21, 31, 41, 42}));
    // The E1/T1 ports 201..216, the card's sixteen TDM ports 233..248 (E1 ports) right after
    // them, the Ethernet ports, and the card's Ethernet port 5201 last.
    ASSERT_GE(indexes.size(), 5u + 16 + 16 + 1);
    for (int n = 0; n < 16; n++) {
        EXPECT_EQ(indexes.at(5 + size_t(n)), 201 + n);
        EXPECT_EQ(indexes.at(21 + size_t(n)), 233 + n);
    }
    EXPECT_EQ(at(433), indexes.size()) << "no T1 numbering on an E1 unit";
    EXPECT_GT(indexes.at(37), 5000);
    EXPECT_EQ(at(5201), indexes.size() - 1);
}

}  // namespace
