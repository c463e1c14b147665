// The hidden XML commands as the web and NMS back ends meet them, on one managed-switch unit:
// through build/sim/xmlreq (the back ends' layer, one connection for its lines) and, where a
// test must hold a connection of its own, the request format. Every reply document passes
// xmllint.
#include "../Bridge/switch_test.h"
#include "support/as_account.h"
#include "support/shared_unit.h"
#include "support/xml_reply.h"
#include "util/vrex_proto.h"

#include <algorithm>
#include <sys/stat.h>
#include <memory>
#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string BRIDGE = "/interfaces/ethernet/bridge";
const std::string LOCATION = "/platform/system-location";
const std::string CONTACT = "/platform/system-contact-person";
constexpr int OPERATOR = 2;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string message(int type, int id, const std::string &content = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><message type=\"" + std::to_string(type) + "\" id=\"" +
           std::to_string(id) + "\" version=\"7.1.0.11\">" + content + "</message>";
}

struct XmlBase : UnitFixture {
    using UnitFixture::UnitFixture;

    void up()
    {
        unit.board(test_board({{"board-sub-type", "2"}}));
        test_write_file(unit.path("/proc/boardid"), "2\n");
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.store(BRIDGE + "/ethernet-application", "managed-switch", 5));
        // A change of application while the start still configures the switch is lost: the
        // bridge takes its commands once the switch is configured for the new one.
        ASSERT_TRUE(bridge_ready());
        ASSERT_TRUE(p.set(BRIDGE + "/actual-ethernet-application", "managed-switch", 5));
        ASSERT_TRUE(bridge_ready());
    }
    // The bridge-ready bit of the FPGA's common block.
    bool bridge_ready()
    {
        return test_wait_for(
            [&] { return (std::strtoul(sim_reg({"get", "common", "10"}).c_str(), nullptr, 0) & 0x40) != 0; }, 150000);
    }
    // Every document passes xmllint.
    static void lint(const std::vector<XmlAnswer> &answers)
    {
        for (const XmlAnswer &a : answers) {
            if (!a.doc.empty()) {
                EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
            }
        }
    }
    void reset_texts()
    {
        ASSERT_TRUE(p.set(LOCATION, "old place"));
        ASSERT_TRUE(p.set(CONTACT, "old contact"));
    }
};

// The rows of a view's document: number and cell values by column.
struct ViewRow {
    int num;
    std::map<int, std::string> cells;
};
std::vector<ViewRow> view_rows(const std::string &doc)
{
    static const std::regex row_re("<row num=\"(-?[0-9]+)\">(.*?)</row>");
    static const std::regex cell_re("<cell num=\"([0-9]+)\"><param [^>]*?value=\"([^\"]*)\"");
    std::vector<ViewRow> rows;
    for (std::sregex_iterator r(doc.begin(), doc.end(), row_re), end; r != end; ++r) {
        ViewRow row{std::stoi((*r)[1]), {}};
        std::string body = (*r)[2];
        for (std::sregex_iterator c(body.begin(), body.end(), cell_re); c != end; ++c)
            row.cells[std::stoi((*c)[1])] = (*c)[2];
        rows.push_back(row);
    }
    return rows;
}
// "total start end" of a document's tableInfo, or "".
std::string table_info(const std::string &doc)
{
    static const std::regex info_re("<tableInfo total=\"([0-9]+)\" start=\"([0-9]+)\" end=\"([0-9]+)\"");
    std::smatch m;
    if (!std::regex_search(doc, m, info_re))
        return "";
    return m.str(1) + " " + m.str(2) + " " + m.str(3);
}

// The cases share one started unit (SharedUnit's SetUpTestSuite starts it).
struct XmlUnit : SharedUnit<XmlUnit, XmlBase> {
    static constexpr const char *TAG = "xml";
    void start() { up(); }
};

// Options, their errors and the document each line answers, on one connection.
TEST_F(XmlUnit, EachLineAnswersOneDocumentOrNoneOnAnOptionError)
{
    reset_texts();
    struct Case {
        const char *line;
        int result;
        std::string doc;  // "" none
        const char *logged;
    } const cases[] = {
        {".xmlget", 0, message(2, -1), nullptr},
        {".xmlget foo -reqid 4", 0, message(2, 4), nullptr},
        {".xmlget -reqid", -1, "", "Missing args for -reqid."},
        {".xmlget -reqid 1 nothing", 0, message(2, 1), nullptr},
        {".xmlget nothing", -1, "", "Unknown arg nothing."},
        {".xmlget -limittable view 1", -1, "", "Missing args for -limittable."},
        {".xmlset -param /platform/system-location 1 a b", -1, message(3, -1), "Set args size error 4."},
        // A view that is not on the unit: logged, the line goes on.
        {".xmlget -reqid 7 -table unit-info", 0, message(2, 7), "The table was not found for table unit-info."},
        // A row command for a table that is not on the unit fails with an empty table, said once.
        {".xmlgettable -reqid 8 -table t -xmlstring \"<TABLE><ROW/></TABLE>\"", -1, message(4, 8, "<TABLE></TABLE>"),
         "The table was not found for table t."},
        {".xmlsetrow -table t -xmlstring \"<TABLE><ROW/></TABLE>\"", -1, message(8, -1, "<TABLE></TABLE>"), nullptr},
        {".xmlsetrow -table t", -1, message(8, -1, "<TABLE></TABLE>"), nullptr},
        {".xmlsetrow -table t -xmlstring \"<TABLE><ROW>\"", -1, message(8, -1, "<TABLE></TABLE>"), nullptr},
        {".xmltestrow -table t -xmlstring \"<TABLE><ROW/></TABLE>\"", -1, message(7, -1, "<TABLE></TABLE>"), nullptr},
        // Past the end of a table is no failure.
        {".xmlgetnextrow -table t -xmlstring \"<TABLE><ROW/></TABLE>\"", 0, message(6, -1, "<TABLE></TABLE>"), nullptr},
        // Views not on the unit write nothing; each request is logged.
        {".xmlget -indexestable NO_SUCH_VIEW 2 \"5 7 9\"", 0, message(2, -1),
         "The table was not found for table NO_SUCH_VIEW."},
        {".xmlget -indextable CURRENT_ALARM_TABLE", -1, "", nullptr},
        {".xmldeleterow -reqid 9", 0, message(10, 9), nullptr},
        // A type given later cannot change the message.
        {".xmlget -open_session", 0, "", nullptr},
        // A parameter that does not resolve prints nothing.
        {".xmlget -reqid 3 -param /no/such-param /platform/nope", 0, message(2, 3), nullptr},
        // Ended early after its message started: the message is still closed.
        {".xmlset -reqid 5 -param /platform/system-location 1 x -cmd /platform/x", -1, message(3, 5), nullptr},
        {".xmlget", 0, message(2, -1), nullptr},
    };
    std::vector<std::string> lines;
    for (const Case &c : cases)
        lines.push_back(c.line);
    std::vector<XmlAnswer> answers = xml_requests(unit, lines, OPERATOR);
    ASSERT_EQ(answers.size(), lines.size());
    lint(answers);
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(cases[i].line);
        EXPECT_EQ(answers[i].result, cases[i].result);
        if (std::string(cases[i].line) == ".xmlget -open_session") {
            EXPECT_TRUE(has(answers[i].doc, "<message type=\"12\" id=\"-1\""));
            continue;
        }
        EXPECT_EQ(answers[i].doc, cases[i].doc);
        if (cases[i].logged != nullptr) {
            EXPECT_TRUE(has(log(), cases[i].logged)) << log();
        }
    }
    // The back ends' row operations through xmlreq: the reply rows as a TABLE document, none
    // here, and no reply file left behind.
    std::string out;
    EXPECT_EQ(xml_row(unit, {"ReadTable", "vlanTable"}, &out, OPERATOR), 1);
    EXPECT_TRUE(has(out, "result -1 dm-error")) << out;
    EXPECT_EQ(xml_row(unit, {"SetRow", "vlanTable", "<TABLE><ROW><CELL><PARAM name='a'>1</PARAM></CELL></ROW></TABLE>"},
                      &out, OPERATOR),
              1);
    EXPECT_TRUE(has(log(), "Failed to get XML table")) << log();
    EXPECT_EQ(xml_row(unit, {"ReadRow", "vlanTable", "<TABLE><ROW/>"}, &out, OPERATOR), 2);
    // The set of the early-ended line ran; the one of the bad count did not.
    EXPECT_EQ(p.get(LOCATION), "x");
    EXPECT_FALSE(has(log(), "Unknown arg -reqid"));
}

// A session collects sets over several lines and applies them all or none at its close.
TEST_F(XmlUnit, SessionAppliesItsSetsTogetherAtItsClose)
{
    reset_texts();
    RequestClient own;
    ASSERT_TRUE(own.connect(unit.path("/tmp/vrex1")));
    XmlAnswer opened = xml_call(own, ".xmlset -reqid 3 -open_session", OPERATOR);
    ASSERT_EQ(opened.result, 0);
    EXPECT_TRUE(has(opened.doc, "<message type=\"12\" id=\"3\" version=\"7.1.0.11\"><session id=\"")) << opened.doc;
    EXPECT_EQ(xml_lint(opened.doc), "");
    int n = xml_session_id(opened.doc);
    ASSERT_GE(n, 0);
    std::string s = std::to_string(n);
    XmlAnswer set = xml_call(own, ".xmlset -session_id " + s + " -param " + LOCATION + " 1 \"site a\" " + CONTACT + " 1 bob",
                             OPERATOR);
    EXPECT_EQ(set.result, 0);
    EXPECT_EQ(set.doc, message(3, -1));
    EXPECT_EQ(p.get(LOCATION), "old place");
    EXPECT_EQ(p.get(CONTACT), "old contact");

    // Another connection can neither add to nor close it.
    std::vector<XmlAnswer> foreign =
        xml_requests(unit, {".xmlset -session_id " + s + " -param " + CONTACT + " 1 eve", ".xmlset -close_session " + s},
                     OPERATOR);
    ASSERT_EQ(foreign.size(), 2u);
    EXPECT_EQ(foreign[0].result, -1);
    EXPECT_EQ(foreign[1].result, -1);
    EXPECT_EQ(p.get(LOCATION), "old place");

    XmlAnswer closed = xml_call(own, ".xmlset -close_session " + s, OPERATOR);
    EXPECT_EQ(closed.result, 0);
    EXPECT_EQ(closed.doc, message(3, -1));
    EXPECT_EQ(p.get(LOCATION), "site a");
    EXPECT_EQ(p.get(CONTACT), "bob");
    // Closed means gone.
    EXPECT_EQ(xml_call(own, ".xmlset -close_session " + s, OPERATOR).result, -1);

    // One set that fails undoes the others.
    opened = xml_call(own, ".xmlset -open_session", OPERATOR);
    s = std::to_string(xml_session_id(opened.doc));
    ASSERT_NE(s, "-2");
    const std::string too_long(300, 'z');
    EXPECT_EQ(xml_call(own, ".xmlset -session_id " + s + " -param " + LOCATION + " 1 new " + CONTACT + " 1 " + too_long,
                       OPERATOR)
                  .result,
              0);
    EXPECT_EQ(xml_call(own, ".xmlset -close_session " + s, OPERATOR).result, -1);
    EXPECT_EQ(p.get(LOCATION), "site a");
    EXPECT_EQ(p.get(CONTACT), "bob");
}

// A one-shot set runs with the client's own rights; a failed one is an error.
TEST_F(XmlUnit, OneShotSetRunsAtTheClientsPrivilege)
{
    reset_texts();
    XmlAnswer refused = xml_request(unit, ".xmlset -param " + LOCATION + " 1 ro", 0);
    EXPECT_EQ(refused.result, -1);
    EXPECT_EQ(refused.doc, message(3, -1));
    EXPECT_EQ(p.get(LOCATION), "old place");
    EXPECT_TRUE(has(log(), "XML set failed at " + LOCATION)) << log();

    XmlAnswer done = xml_request(unit, ".xmlset -reqid 2 -param " + LOCATION + " 1 \"a \\\"quoted\\\" place\"", OPERATOR);
    EXPECT_EQ(done.result, 0);
    EXPECT_EQ(done.doc, message(3, 2));
    EXPECT_EQ(p.get(LOCATION), "a \"quoted\" place");
    // An integer set of a text that is no number sets nothing.
    EXPECT_EQ(xml_request(unit, ".xmlset -param " + LOCATION + " 2 abc", OPERATOR).result, -1);
    EXPECT_EQ(xml_request(unit, ".xmlset -param " + LOCATION + " 7 abc", OPERATOR).result, -1);
    EXPECT_TRUE(has(log(), "Unknown set type 7.")) << log();
    EXPECT_EQ(p.get(LOCATION), "a \"quoted\" place");
}

// ".xmlset -cmd" runs the command at the client's privilege and answers its result.
TEST_F(XmlUnit, CommandRunsAtTheClientsPrivilege)
{
    const std::string vlan = ".xmlset -reqid 4 -cmd " + BRIDGE + "/vlan ";
    XmlAnswer refused = xml_request(unit, vlan + "\"vlan 11 add v11\"", 0);
    EXPECT_EQ(refused.result, -1);
    EXPECT_EQ(refused.doc, message(3, 4));
    EXPECT_TRUE(has(log(), "no privilege to run")) << log();
    XmlAnswer done = xml_request(unit, vlan + "\"vlan 10 add v10\"", OPERATOR);
    EXPECT_EQ(done.result, 0) << done.dm_error << " " << done.printed;
    EXPECT_EQ(done.doc, message(3, 4));
    std::string shown = unit.shell("cd " + BRIDGE + "\nshow-vlan-info\n");
    EXPECT_TRUE(has(shown, "v10")) << shown;
    EXPECT_FALSE(has(shown, "v11")) << shown;
    // The command's own failure and its error code come back.
    XmlAnswer again = xml_request(unit, vlan + "\"vlan 10 add v10\"", OPERATOR);
    EXPECT_EQ(again.result, -1);
    EXPECT_EQ(again.dm_error, 2049);
    EXPECT_EQ(again.doc, message(3, 4));
    EXPECT_EQ(xml_request(unit, ".xmlset -cmd /no/such/thing \"thing\"", OPERATOR).result, -1);
    EXPECT_EQ(xml_request(unit, ".xmlset -cmd " + BRIDGE + "/no-vlan-command \"x\"", OPERATOR).result, -1);
}

// ".xmlget -cmd" describes a command as the session may use it, with its completion options;
// "-param_by_type 1:" gives a parameter's text form.
TEST_F(XmlUnit, CommandDescriptionAndTextFormFollowTheSession)
{
    for (const auto &[privilege, access] : {std::pair<int, const char *>{OPERATOR, "2"}, {0, "3"}}) {
        XmlAnswer a = xml_request(unit, ".xmlget -cmd " + BRIDGE + "/vlan", privilege);
        EXPECT_EQ(a.result, 0);
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
        EXPECT_TRUE(has(a.doc, "<param id=\"" + BRIDGE + "/vlan\" name=\"vlan\"")) << a.doc;
        EXPECT_TRUE(has(a.doc, "value=\"vlan\" type=\"7\" access=\"" + std::string(access) + "\">")) << a.doc;
        // The command's completer offers nothing for its first word.
        EXPECT_FALSE(has(a.doc, "<enum")) << a.doc;
    }
    XmlAnswer text = xml_request(unit, ".xmlget -param_by_type 1:" + LOCATION, OPERATOR);
    EXPECT_TRUE(has(text.doc, "name=\"system-location\"")) << text.doc;
    EXPECT_TRUE(has(text.doc, "type=\"1\" len=\"255\" access=\"2\">")) << text.doc;
}

// A request row shorter than its table's index is refused by every family whose index has two
// or more cells, from a viewer too, and the daemon goes on serving the same connection.
TEST_F(XmlUnit, ShortIndexRowsAreRefusedByEveryCompositeIndex)
{
    const std::vector<XmlShortRowTable> tables = {
        {"genEquipPmUtilizationCPUTable", "genEquipPmUtilizationCPUPmType"},
        {"genEquipPmRadioMSETable", "genEquipPmRadioMSEPmType"},
        {"genEquipPmTrailsEndPointTable", "genEquipPmTrailsEndPointPmType"},
        {"genEquipEthernetSwitchQoSPolicerListTable", "genEquipEthernetSwitchQoSPolicerListId"},
        {"genEquipEthernetSwitchVlanPbitRemapTable", "ifIndex"},
        {"genEquipRadioMRMCScriptTable", "genEquipRadioMRMCScriptRadioId"},
        // Its set-row changes nothing and reads no cell.
        {"genEquipRadioCompExclRulesTable", "genEquipRadioCfgRadioId", 0},
        {"lldpRemTable", "lldpRemTimeMark"},
    };
    EXPECT_EQ(xml_short_rows_check(unit, tables, 0), "");
}

// Each item of a line runs at its own privilege and leaves the thread as it found it: the
// views after a command description or a row command prepare their lists and show what they
// show alone.
TEST_F(XmlUnit, EachItemOfALineLeavesThePrivilegeAsItFoundIt)
{
    ASSERT_EQ(xml_request(unit, ".xmlset -cmd " + BRIDGE + "/vlan \"vlan 31 add v31\"", OPERATOR).result, 0);
    std::string alone = xml_request(unit, ".xmlget -table VLAN_DB_TABLE", OPERATOR).doc;
    ASSERT_TRUE(has(alone, "<table type=\"VLAN_DB_TABLE\"")) << alone;
    size_t at = alone.find("<table");
    std::string table = alone.substr(at, alone.rfind("</message>") - at);
    std::string rows = xml_request(unit, ".xmlgetrow -table genEquipEthernetSwitchCfgVIDTable -xmlstring " +
                                             xml_row_document({"genEquipEthernetSwitchCfgVIDIndex=31"}),
                                   OPERATOR)
                           .doc;
    ASSERT_TRUE(has(rows, "<![CDATA[v31]]>")) << rows;
    for (const std::string &line :
         {".xmlget -cmd " + BRIDGE + "/vlan -table VLAN_DB_TABLE",
          ".xmlget -cmd " + BRIDGE + "/vlan " + BRIDGE + "/vlan -table VLAN_DB_TABLE",
          ".xmlgetrow -table genEquipEthernetSwitchCfgVIDTable -xmlstring " +
              xml_row_document({"genEquipEthernetSwitchCfgVIDIndex=31"}) + " -limittable VLAN_DB_TABLE 0 0"}) {
        XmlAnswer a = xml_request(unit, line, OPERATOR);
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
        EXPECT_TRUE(has(a.doc, table)) << line << "\n" << a.doc;
    }
    EXPECT_EQ(xml_request(unit, ".xmlset -cmd " + BRIDGE + "/vlan \"vlan 31 remove\"", OPERATOR).result, 0);
}

// The VLAN table's rows through the row commands, walked in ascending VLAN order with a wrap.
TEST_F(XmlUnit, VlanTableRowsWalkChangeAndRefresh)
{
    const std::string vid = "genEquipEthernetSwitchCfgVIDIndex";
    auto request = [&](const std::string &cells) { return "\"<TABLE><ROW>" + cells + "</ROW></TABLE>\""; };
    auto index = [&](const std::string &value) {
        return value == "null" ? "<CELL><PARAM name='" + vid + "' isnull='1'></PARAM></CELL>"
                               : "<CELL><PARAM name='" + vid + "' isnull='0'>" + value + "</PARAM></CELL>";
    };
    auto cell = [&](const std::string &column, const std::string &value) {
        return "<CELL><PARAM name='genEquipEthernetSwitchCfgVID" + column + "' isnull='0'><![CDATA[" + value +
               "]]></PARAM></CELL>";
    };
    // The VLAN ids of a reply's rows, in order.
    auto ids = [&](const std::string &doc) {
        std::vector<int> out;
        const std::string mark = vid + "' isnull='0'><![CDATA[";
        for (size_t at = doc.find(mark); at != std::string::npos; at = doc.find(mark, at + 1))
            out.push_back(std::atoi(doc.c_str() + at + mark.size()));
        return out;
    };
    auto run = [&](const std::string &command, const std::string &cells, int privilege = OPERATOR) {
        XmlAnswer a = xml_request(unit, command + " -table genEquipEthernetSwitchCfgVIDTable -xmlstring " +
                                            request(cells), privilege);
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
        return a;
    };
    ASSERT_EQ(run(".xmlcreaterow", index("30") + cell("Name", "thirty")).result, 0) << log();
    ASSERT_EQ(run(".xmlcreaterow", index("40") + cell("Name", "forty")).result, 0);
    // A create whose second cell is not the name runs nothing.
    EXPECT_EQ(run(".xmlcreaterow", index("50") + cell("State", "2")).result, -1);
    std::vector<int> all = ids(run(".xmlgettable", index("null")).doc);
    ASSERT_GE(all.size(), 2u);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(all.back(), 40);
    EXPECT_EQ(all[all.size() - 2], 30);
    // From VLAN 30: the rest, wrapping round to end with 30.
    std::vector<int> from = ids(run(".xmlgettable", index("30")).doc);
    std::vector<int> expected = {40};
    for (int v : all)
        if (v != 40)
            expected.push_back(v);
    EXPECT_EQ(from, expected);
    // Past the highest VLAN, and from one not in the table: the lowest.
    EXPECT_EQ(ids(run(".xmlgetnextrow", index("40")).doc), std::vector<int>{all.front()});
    EXPECT_EQ(ids(run(".xmlgetnextrow", index("35")).doc), std::vector<int>{all.front()});
    XmlAnswer missing = run(".xmlgetrow", index("35"));
    EXPECT_EQ(missing.result, -1);
    EXPECT_TRUE(has(missing.doc, "<TABLE></TABLE>")) << missing.doc;
    EXPECT_EQ(run(".xmlgetrow", index("null")).result, -1);
    XmlAnswer row = run(".xmlgetrow", index("30"));
    EXPECT_EQ(row.result, 0);
    EXPECT_TRUE(has(row.doc, "<![CDATA[thirty]]>")) << row.doc;
    // A name stays one word of the command: the bridge refuses a name with a blank whole,
    // where its first word alone would have been taken.
    EXPECT_EQ(run(".xmlsetrow", index("30") + cell("Name", "a b")).result, -1);
    EXPECT_TRUE(has(run(".xmlgetrow", index("30")).doc, "<![CDATA[thirty]]>"));
    // A state of 3 fails after the cells before it are applied.
    EXPECT_EQ(run(".xmlsetrow", index("30") + cell("Name", "renamed") + cell("State", "3")).result, -1);
    EXPECT_TRUE(has(run(".xmlgetrow", index("30")).doc, "<![CDATA[renamed]]>"));
    EXPECT_EQ(run(".xmlsetrow", index("30") + cell("State", "0x2")).result, 0);
    EXPECT_EQ(run(".xmlsetrow", index("30") + cell("RowStatus", "1")).result, -1);
    // Member ports: one command per port, whose results the row does not wait on.
    EXPECT_EQ(run(".xmlsetrow", index("30") + cell("MemberPorts", "eth3 LAG2 Eth9 foo")).result, 0);
    // A viewer may not change the table.
    EXPECT_EQ(run(".xmldeleterow", index("40"), 0).result, -1);
    EXPECT_EQ(run(".xmltestrow", index("null")).result, 0);
    for (const char *v : {"30", "40"})
        EXPECT_EQ(run(".xmldeleterow", index(v)).result, 0) << v;
    EXPECT_EQ(ids(run(".xmlgettable", index("null")).doc).size(), all.size() - 2);
}

// A client that keeps its sessions holds the engine's transactions until they idle out; one
// that leaves in the middle of its requests disturbs no other client's document.
TEST_F(XmlUnit, SessionsLeftOpenIdleOutAndALeavingClientDisturbsNoOne)
{
    // With the engine's ten transactions in use a session cannot be opened; they end with the
    // connection that opened them, long before they would idle out.
    XmlAnswer other;
    {
        RequestClient leaver;
        ASSERT_TRUE(leaver.connect(unit.path("/tmp/vrex1")));
        for (int i = 0; i < 12; i++)
            xml_call(leaver, ".xmlset -open_session", OPERATOR);
        other = xml_request(unit, ".xmlset -reqid 2 -open_session", OPERATOR);
        EXPECT_EQ(other.doc, message(12, 2, "<session id=\"-1\"></session>"));
    }
    ASSERT_TRUE(test_wait_for(
        [&] { return xml_session_id((other = xml_request(unit, ".xmlset -open_session", OPERATOR)).doc) >= 0; }, 5000))
        << other.doc;

    RequestClient greedy;
    ASSERT_TRUE(greedy.connect(unit.path("/tmp/vrex1")));
    int got = 0;
    for (int i = 0; i < 20; i++) {
        XmlAnswer a = xml_call(greedy, ".xmlset -open_session", OPERATOR);
        EXPECT_EQ(xml_lint(a.doc), "");
        if (xml_session_id(a.doc) >= 0) {
            got++;
        } else {
            EXPECT_TRUE(has(a.doc, "<session id=\"-1\"></session>")) << a.doc;
        }
    }
    EXPECT_GT(got, 0);
    EXPECT_LE(got, 10);
    EXPECT_EQ(xml_session_id(xml_request(unit, ".xmlset -open_session", OPERATOR).doc), -1);
    // Unused for 120 engine seconds (12 here), they are dropped.
    ASSERT_TRUE(test_wait_for(
        [&] { return xml_session_id((other = xml_request(unit, ".xmlset -open_session", OPERATOR)).doc) >= 0; }, 60000))
        << other.doc;

    // A client that sends its request and leaves without reading.
    for (int i = 0; i < 5; i++) {
        RequestClient leaving;
        ASSERT_TRUE(leaving.connect(unit.path("/tmp/vrex1")));
        RequestHeader h;
        h.privilege = OPERATOR;
        ASSERT_TRUE(leaving.send_raw(leaving.build(FID_CMD_ExecCommand,
                                                   {rq_int(0), rq_str(".xmlset"), rq_str(".xmlset -reqid 9 -open_session")}, h)));
        leaving.close();
        EXPECT_EQ(xml_request(unit, ".xmlget -reqid 1", OPERATOR).doc, message(2, 1));
    }
}

// Sessions are not a viewer's to hold. Viewers of four accounts open sessions straight on the
// request socket, three connections each, until they are refused: each account holds two, and
// viewers together six of the engine's ten transactions. Meanwhile the back ends' sets succeed,
// at once and in a session. A viewer's session takes no set the viewer may not make.
TEST_F(XmlUnit, AViewerHoldsOnlyItsShareOfSessionsAndTheBackEndsSetsSucceed)
{
    reset_texts();
    ASSERT_EQ(chmod(unit.root.c_str(), 0755), 0);
    constexpr unsigned VIEWERS = 4, TRIES = 3, VIEWER_GID = 500;
    std::vector<std::unique_ptr<RequestClient>> held;
    std::vector<int> sessions(VIEWERS * TRIES, -2);
    for (unsigned v = 0; v < VIEWERS; v++) {
        std::string done = test_as_account(4801 + v, VIEWER_GID, [&] {
            for (unsigned t = 0; t < TRIES; t++) {
                held.push_back(std::make_unique<RequestClient>());
                if (!held.back()->connect(unit.path("/tmp/vrex1")))
                    return std::string("!connect");
                XmlAnswer a = xml_call(*held.back(), ".xmlset -open_session", OPERATOR);
                if (xml_lint(a.doc) != "")
                    return "!lint " + a.doc;
                sessions[v * TRIES + t] = xml_session_id(a.doc);
            }
            return std::string("tried");
        });
        ASSERT_EQ(done, "tried") << v;
    }
    auto opened = [&](unsigned v) {
        int n = 0;
        for (unsigned t = 0; t < TRIES; t++)
            n += sessions[v * TRIES + t] >= 0 ? 1 : 0;
        return n;
    };
    EXPECT_EQ(opened(0), 2);
    EXPECT_EQ(opened(1), 2);
    EXPECT_EQ(opened(2), 2);
    EXPECT_EQ(opened(3), 0);
    EXPECT_EQ(sessions[2], -1);  // the first account's third
    EXPECT_TRUE(has(unit.log(), "XML session refused to uid 4801: 2 of its own open")) << unit.log();

    // The back ends' sets: at once, and in a session of their own.
    XmlAnswer now = xml_request(unit, ".xmlset -reqid 5 -param " + LOCATION + " 1 \"back end\"", OPERATOR);
    EXPECT_EQ(now.result, 0);
    EXPECT_EQ(now.doc, message(3, 5));
    EXPECT_EQ(p.get(LOCATION), "back end");
    RequestClient back_end;
    ASSERT_TRUE(back_end.connect(unit.path("/tmp/vrex1")));
    int id = xml_session_id(xml_call(back_end, ".xmlset -open_session", OPERATOR).doc);
    ASSERT_GE(id, 0);
    EXPECT_EQ(xml_call(back_end, ".xmlset -session_id " + std::to_string(id) + " -param " + CONTACT + " 1 \"its own\"",
                       OPERATOR)
                  .result,
              0);
    EXPECT_EQ(xml_call(back_end, ".xmlset -close_session " + std::to_string(id), OPERATOR).result, 0);
    EXPECT_EQ(p.get(CONTACT), "its own");
    reset_texts();

    // The first viewer's session refuses a set of an operator's parameter when it is added;
    // its close applies nothing.
    const std::string mine = std::to_string(sessions[0]);
    XmlAnswer refused = xml_call(*held[0], ".xmlset -session_id " + mine + " -param " + CONTACT + " 1 eve", OPERATOR);
    EXPECT_EQ(refused.result, -1);
    EXPECT_EQ(xml_call(*held[0], ".xmlset -close_session " + mine, OPERATOR).result, 0);
    EXPECT_EQ(p.get(CONTACT), "old contact");
    std::string security = unit.shell("cd /management/mng-services/log-srv/security-log\nview-security-log\n");
    EXPECT_TRUE(has(security, "system-contact-person refused") && has(security, "to make (uid 4801)")) << security;
}

// A session in use all the time still ends: 300 engine seconds (30 here) after it was opened,
// however often sets were added to it since.
TEST_F(XmlUnit, ASessionEndsAtItsLifetimeHoweverOftenItIsUsed)
{
    reset_texts();
    RequestClient own;
    ASSERT_TRUE(own.connect(unit.path("/tmp/vrex1")));
    int id = xml_session_id(xml_call(own, ".xmlset -open_session", OPERATOR).doc);
    ASSERT_GE(id, 0);
    const std::string s = std::to_string(id);
    auto start = std::chrono::steady_clock::now();
    int result = 0;
    ASSERT_TRUE(test_wait_for([&] {
        result = xml_call(own, ".xmlset -session_id " + s + " -param " + LOCATION + " 1 kept", OPERATOR).result;
        return result != 0;
    }, 90000));
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    // The engine's clock never runs ahead of the real one at this scale.
    EXPECT_GE(seconds, 29);
    EXPECT_EQ(xml_call(own, ".xmlset -close_session " + s, OPERATOR).result, -1);
    EXPECT_EQ(p.get(LOCATION), "old place");
}

}  // namespace

// The alarm page lists every current alarm, most severe first and then oldest first; the
// event page shows the window it is asked for and says which.
TEST_F(XmlUnit, AlarmAndEventPagesOrderAndWindowTheirRecords)
{
    const std::string alarms = "/management/mng-services/alarm-service";
    const std::string external = alarms + "/alarm-external";
    auto gpio = [&](int line, const char *level) {
        std::string out;
        EXPECT_EQ(test_run({test_build_dir() + "/sim/sim-gpio", unit.root, "set", std::to_string(line), level}, &out), 0)
            << out;
    };
    auto path_of = [](int input) { return "ext-in-alarm[" + std::to_string(input) + "]"; };
    ASSERT_TRUE(p.set(alarms + "/global-soak", "0"));
    int rc = -1;
    std::string out = unit.shell("cd " + external +
                                     "\nset external-input.admin[1] enable\nset external-input.severity[1] major"
                                     "\nset external-input.admin[2] enable\nset external-input.severity[2] major"
                                     "\nset external-input.admin[3] enable\nset external-input.severity[3] critical\n",
                                 &rc);
    ASSERT_EQ(rc, 0) << out;
    for (int input = 1; input <= 3; input++) {
        gpio(9 + input, "0");
        ASSERT_TRUE(p.becomes(external + "/" + path_of(input), "raised"));
    }
    // The page is the alarm service's table, which takes a raised alarm in on its own notify
    // engine after the alarm's state shows it: read until the three are on it.
    std::vector<XmlAnswer> answers;
    ASSERT_TRUE(test_wait_for([&] {
        answers = xml_requests(unit, {".xmlget -reqid 1 -table CURRENT_ALARM_TABLE",
                                      ".xmlget -indexestable CURRENT_ALARM_TABLE 2 \"5 7 9\""},
                               OPERATOR);
        return answers.size() == 2u && has(answers[0].doc, "external alarm #1") &&
               has(answers[0].doc, "external alarm #2") && has(answers[0].doc, "external alarm #3");
    })) << (answers.empty() ? std::string() : answers[0].doc);
    for (int input = 1; input <= 3; input++)
        gpio(9 + input, "1");
    ASSERT_EQ(answers.size(), 2u);
    lint(answers);
    const std::string &doc = answers[0].doc;
    EXPECT_TRUE(has(doc, "<table type=\"CURRENT_ALARM_TABLE\" text=\"Current Alarms\">")) << doc;
    EXPECT_TRUE(has(doc, "<col num=\"9\" text=\"Corrective Actions\" help=\"Value of: Corrective Actions\">")) << doc;
    std::vector<ViewRow> rows = view_rows(doc);
    int at[4] = {-1, -1, -1, -1};
    int first_major = -1;
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_EQ(rows[i].num, int(i));
        EXPECT_EQ(rows[i].cells.size(), 12u);
        for (int input = 1; input <= 3; input++)
            if (rows[i].cells[7] == "external alarm #" + std::to_string(input))
                at[input] = int(i);
        if (rows[i].cells[4] == "2" && first_major < 0)
            first_major = int(i);
        // Severities never rise down the page (critical 1, major 2, minor 3).
        if (i > 0 && rows[i].cells[4] != "0" && rows[i - 1].cells[4] != "0") {
            EXPECT_LE(std::stoi(rows[i - 1].cells[4]), std::stoi(rows[i].cells[4])) << doc;
        }
    }
    ASSERT_GE(at[1], 0) << doc;
    ASSERT_GE(at[2], 0) << doc;
    ASSERT_GE(at[3], 0) << doc;
    EXPECT_LE(at[3], first_major);
    EXPECT_LT(at[1], at[2]);
    EXPECT_EQ(rows[at[3]].cells[4], "1");
    EXPECT_EQ(rows[at[1]].cells[10], "1");
    // Two indexes, two tables: the page does not depend on the index.
    const std::string &twice = answers[1].doc;
    size_t tables = 0;
    for (size_t pos = twice.find("<table "); pos != std::string::npos; pos = twice.find("<table ", pos + 1))
        tables++;
    EXPECT_EQ(tables, 2u) << twice;
    for (int input = 1; input <= 3; input++)
        ASSERT_TRUE(p.becomes(external + "/" + path_of(input), "cleared"));
    // More history, so the log runs past the window's start.
    for (int again = 0; again < 2; again++)
        for (const char *level : {"0", "1"}) {
            gpio(10, level);
            ASSERT_TRUE(p.becomes(external + "/" + path_of(1), level[0] == '0' ? "raised" : "cleared"));
        }

    // An event (the config log's) besides the raised and cleared alarms.
    out = unit.shell("cd /management/mng-services/log-srv/config-log\ndebug raise-log\n", &rc);
    ASSERT_EQ(rc, 0) << out;
    std::vector<ViewRow> log_rows;
    ASSERT_TRUE(test_wait_for([&] {
        answers = xml_requests(unit, {".xmlget -limittable EVENT_LOG_TABLE -1 -1"}, OPERATOR);
        log_rows = view_rows(answers.at(0).doc);
        return std::any_of(log_rows.begin(), log_rows.end(), [](ViewRow r) { return r.cells[4].empty(); });
    }));
    EXPECT_TRUE(std::any_of(log_rows.begin(), log_rows.end(), [](ViewRow r) { return r.cells[4] == "Raised"; }));
    EXPECT_TRUE(std::any_of(log_rows.begin(), log_rows.end(), [](ViewRow r) { return r.cells[4] == "Cleared"; }));
    const int total = int(log_rows.size());
    ASSERT_GT(total, 10);
    answers = xml_requests(unit,
                           {".xmlget -limittable EVENT_LOG_TABLE 0 0", ".xmlget -limittable EVENT_LOG_TABLE 10 999",
                            ".xmlget -limittable EVENT_LOG_TABLE " + std::to_string(total) + " 999"},
                           OPERATOR);
    ASSERT_EQ(answers.size(), 3u);
    lint(answers);
    // Each page is checked against the count it reports (the log may grow in between).
    auto total_of = [](const std::string &doc) { return std::atoi(table_info(doc).c_str()); };
    std::vector<ViewRow> one = view_rows(answers[0].doc);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].num, 0);
    EXPECT_EQ(one[0].cells.size(), 5u);
    EXPECT_EQ(table_info(answers[0].doc), std::to_string(total_of(answers[0].doc)) + " 0 0");
    std::vector<ViewRow> tail = view_rows(answers[1].doc);
    const int count = total_of(answers[1].doc);
    ASSERT_GE(count, total);
    ASSERT_EQ(int(tail.size()), count - 10);
    for (size_t i = 0; i < tail.size(); i++)
        EXPECT_EQ(tail[i].num, 10 + int(i));
    EXPECT_EQ(table_info(answers[1].doc), std::to_string(count) + " 10 " + std::to_string(count - 1));
    const int later = total_of(answers[2].doc);
    EXPECT_EQ(view_rows(answers[2].doc).size(), size_t(later - std::min(later, total)));
    if (later == total) {
        EXPECT_EQ(table_info(answers[2].doc), std::to_string(total) + " 0 0");
    }
}

namespace {

// The VLAN table follows the bridge: the member ports its rows set through the ports'
// commands, and VLANs made elsewhere once the list is read again: at most once a minute of
// the unit's clock and only after 10 quiet seconds, and at once after a change of its own; a
// change the daemons refuse keeps what came before it.
TEST_F(XmlUnit, VlanTableFollowsTheBridgesPortsAndRefreshes)
{
    const std::string vid = "genEquipEthernetSwitchCfgVID";
    auto cell = [&](const std::string &column, const std::string &value) {
        return column.empty() ? ""
                              : "<CELL><PARAM name='" + vid + column + "' isnull='0'><![CDATA[" + value +
                                    "]]></PARAM></CELL>";
    };
    auto row = [&](const std::string &command, const std::string &vlan, const std::string &column = "",
                   const std::string &value = "", const std::string &column2 = "", const std::string &value2 = "") {
        std::string cells = "<CELL><PARAM name='" + vid + "Index' isnull='0'>" + vlan + "</PARAM></CELL>" +
                            cell(column, value) + cell(column2, value2);
        XmlAnswer a = xml_request(unit, command + " -table genEquipEthernetSwitchCfgVIDTable -xmlstring \"<TABLE><ROW>" +
                                            cells + "</ROW></TABLE>\"",
                                  OPERATOR);
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
        return a;
    };
    auto members = [&](const std::string &vlan) {
        std::string doc = row(".xmlgetrow", vlan).doc, mark = vid + "MemberPorts' isnull='0'><![CDATA[";
        size_t at = doc.find(mark);
        return at == std::string::npos ? "(no row)" : doc.substr(at + mark.size(), doc.find("]]>", at) - at - mark.size());
    };
    auto cli = [&](const std::string &line) {
        int rc = -1;
        std::string out = unit.shell("cd " + BRIDGE + "\n" + line + "\n", &rc);
        EXPECT_EQ(rc, 0) << out;
    };
    // Port 3 takes the VLANs it is given (a port allowing all of them is a member of none).
    cli("cd eth-port[3]\nset-allowed-vlans no-vlans");
    ASSERT_EQ(row(".xmlcreaterow", "60", "Name", "sixty").result, 0) << log();
    EXPECT_EQ(members("60"), "");
    EXPECT_EQ(row(".xmlsetrow", "60", "MemberPorts", "eth3 LAG2 Eth9 foo").result, 0);
    EXPECT_EQ(members("60"), "Eth3 ");
    EXPECT_EQ(row(".xmlsetrow", "60", "MemberPorts", "lag1").result, 0);
    EXPECT_EQ(members("60"), "");

    // The daemons refusing the VLAN's next change (the name): the EVC id before it is applied
    // (the bridge keeps it), the row fails.
    ASSERT_EQ(switch_test_ctl(unit.root, "status 76 -1"), "ok");
    EXPECT_NE(row(".xmlsetrow", "60", "EVCID", "kept", "Name", "refused").result, 0);
    std::string doc = row(".xmlgetrow", "60").doc;
    EXPECT_TRUE(has(doc, vid + "EVCID' isnull='0'><![CDATA[kept]]>") && has(doc, "<![CDATA[sixty]]>")) << doc;

    // VLANs made from the command line: the list read just now stays for a minute...
    cli("vlan 61 add sixty-one");
    EXPECT_EQ(row(".xmlgetrow", "61").result, -1);
    // ...and is read again on the first request a minute on, once only.
    test_write_file(unit.path("/sim/clock"), "70\n");
    EXPECT_EQ(row(".xmlgetrow", "61").result, 0);
    cli("vlan 62 add sixty-two");
    test_write_file(unit.path("/sim/clock"), "75\n");
    EXPECT_EQ(row(".xmlgetrow", "62").result, -1);
    // A change of the table's own leaves it to be read at the next request.
    EXPECT_EQ(row(".xmlsetrow", "61", "Name", "renamed").result, 0);
    EXPECT_EQ(row(".xmlgetrow", "62").result, 0);
    test_write_file(unit.path("/sim/clock"), "0\n");
    for (const char *v : {"60", "61", "62"})
        EXPECT_EQ(row(".xmldeleterow", v).result, 0) << v;
    cli("cd eth-port[3]\nset-allowed-vlans all");
}

// Two back ends walking the VLAN table while a third changes a row: every walk is whole and in
// order, every document well-formed.
TEST_F(XmlUnit, VlanTableWalkedByTwoClientsAtOnce)
{
    const std::string table = " -table genEquipEthernetSwitchCfgVIDTable -xmlstring ";
    auto doc = [](const std::string &cells) { return "\"<TABLE><ROW>" + cells + "</ROW></TABLE>\""; };
    const std::string index = "<CELL><PARAM name='genEquipEthernetSwitchCfgVIDIndex' isnull='0'>70</PARAM></CELL>";
    auto name = [](const std::string &text) {
        return "<CELL><PARAM name='genEquipEthernetSwitchCfgVIDName' isnull='0'>" + text + "</PARAM></CELL>";
    };
    ASSERT_EQ(xml_request(unit, ".xmlcreaterow" + table + doc(index + name("seventy")), OPERATOR).result, 0);
    const std::string walk =
        ".xmlgettable" + table + doc("<CELL><PARAM name='genEquipEthernetSwitchCfgVIDIndex' isnull='1'></PARAM></CELL>");
    std::vector<std::vector<XmlAnswer>> walks(2);
    std::vector<std::thread> clients;
    for (auto &answers : walks)
        clients.emplace_back([&] { answers = xml_requests(unit, std::vector<std::string>(25, walk), OPERATOR); });
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(xml_request(unit, ".xmlsetrow" + table + doc(index + name("n" + std::to_string(i))), OPERATOR).result,
                  0);
    for (std::thread &t : clients)
        t.join();
    for (const auto &answers : walks) {
        ASSERT_EQ(answers.size(), 25u);
        lint(answers);
        for (const XmlAnswer &a : answers) {
            EXPECT_EQ(a.result, 0);
            EXPECT_TRUE(has(a.doc, "<![CDATA[70]]>")) << a.doc;
        }
    }
    EXPECT_EQ(xml_request(unit, ".xmldeleterow" + table + doc(index), OPERATOR).result, 0);
}

}  // namespace
