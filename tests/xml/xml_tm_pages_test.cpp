// The traffic manager's pages, the excluding rules and the single-column pages as a web or
// NMS back end reads them: through build/sim/xmlreq on an R3+ unit (board sub-type 5) and a
// unit without the ESS, every reply document through xmllint.
#include "support/shared_unit.h"
#include "support/xml_reply.h"

#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A page's rows: per row, the cell numbers and the value of each cell's first param
// ("<none>" without one), "NUM=VALUE".
std::vector<std::vector<std::string>> rows_of(const std::string &doc)
{
    static const std::regex row_re("<row num=\"([0-9]+)\">(.*?)</row>");
    static const std::regex cell_re("<cell num=\"([0-9]+)\">(.*?)</cell>");
    static const std::regex value_re("<param [^>]*value=\"([^\"]*)\"");
    std::vector<std::vector<std::string>> rows;
    for (std::sregex_iterator r(doc.begin(), doc.end(), row_re), end; r != end; ++r) {
        EXPECT_EQ(std::stoul((*r)[1]), rows.size());
        std::string body = (*r)[2];
        std::vector<std::string> row;
        for (std::sregex_iterator c(body.begin(), body.end(), cell_re); c != end; ++c) {
            std::string inner = (*c)[2];
            std::smatch v;
            row.push_back((*c)[1].str() + "=" + (std::regex_search(inner, v, value_re) ? v.str(1) : "<none>"));
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::map<std::string, std::string>> reply_rows(const std::string &doc) { return xml_reply_rows(doc); }

struct PagesBase : UnitFixture {
    using UnitFixture::UnitFixture;
    // A row command on a table whose request row holds these cells ("name=value", "name=" null).
    XmlAnswer row(const std::string &command, const std::string &table, const std::vector<std::string> &cells,
                  int privilege = 2)
    {
        XmlAnswer a = xml_request(unit, xml_row_line(command, table, cells),
                                  privilege);
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
        return a;
    }
    XmlAnswer page(const std::string &table, int privilege = 2)
    {
        XmlAnswer a = xml_request(unit, ".xmlget -table " + table, privilege);
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
        return a;
    }
};

struct XmlTmPages : SharedUnit<XmlTmPages, PagesBase> {
    static constexpr const char *TAG = "xmltm";
    void start()
    {
        unit.board(test_board({{"board-sub-type", "5"}}));
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
};

struct XmlTmPagesNoEss : SharedUnit<XmlTmPagesNoEss, PagesBase> {
    static constexpr const char *TAG = "xmltm-noess";
    void start()
    {
        unit.board(test_board({{"board-sub-type", "2"}}));
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
};

const std::string TM = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/";

}  // namespace

// The instance pages: a row per instance numbered from 0, the cells with the page's column
// numbers and the parameters' values.
TEST_F(XmlTmPages, InstancePagesShowEveryInstanceInTheirColumns)
{
    const struct {
        const char *table;
        size_t rows;
        std::vector<std::string> cells;  // the column numbers of a row
    } cases[] = {
        {"QUEUE_SIZES", 8, {"0"}},
        {"ETM_VLAN_SHAPER_SCHED", 8, {"8", "9", "10", "11", "12", "13"}},
        {"ETM_WRED_TBL", 8, {"17", "18", "19", "20", "21", "22"}},
        {"ETM_MARKER_TBL", 16, {"5", "6", "3", "4"}},
        {"ETM_POLICER_TBL", 256, {"24", "11", "12", "25", "26", "27", "28", "13", "7"}},
        {"ESS_RULES_ID_TBL", 32, {"0", "1", "2"}},
        {"ETM_DSCP_TBL", 64, {"5", "6"}},
        {"ETM_VLAN_SERVICE_TBL", 4090, {"24", "31"}},
        {"ETM_POLICER_COS_TBL", 256, {"29", "30", "7"}},
        {"ETM_COS_TO_QUEUE_TBL", 8, {"16"}},
    };
    for (const auto &c : cases) {
        XmlAnswer a = page(c.table);
        EXPECT_TRUE(has(a.doc, std::string("name=\"") + c.table + "\"") || has(a.doc, c.table)) << a.doc;
        auto rows = rows_of(a.doc);
        ASSERT_EQ(rows.size(), c.rows) << c.table << a.doc.substr(0, 2000);
        for (const auto &row : rows) {
            ASSERT_EQ(row.size(), c.cells.size()) << c.table;
            for (size_t i = 0; i < row.size(); i++)
                EXPECT_EQ(row[i].substr(0, row[i].find('=')), c.cells[i]) << c.table;
        }
    }
    // A queue's size as its parameter holds it, to a session that may read it (an internal
    // parameter); a user's session gets the cell without its value.
    XmlAnswer sizes = page("QUEUE_SIZES", 5);
    auto queues = rows_of(sizes.doc);
    ASSERT_EQ(queues.size(), 8u);
    ASSERT_EQ(p.get(TM + "queues-queue-size-size[3]"), "0.5Mbit");
    EXPECT_EQ(queues[2][0], "0=1") << "the enumeration's value of 0.5Mbit" << sizes.doc.substr(0, 1500);
    EXPECT_EQ(rows_of(page("QUEUE_SIZES").doc)[2][0], "0=<none>");
}

// The service pages follow the classification tables: the policer mapping's "Validity" column
// is the service classification's validity, instance by instance (internal parameters, so
// read by an internal session), and a VLAN's row names the service it maps to.
TEST_F(XmlTmPages, ServicePagesFollowTheClassification)
{
    const int INTERNAL = 5;
    ASSERT_TRUE(p.set(TM + "admin", "enable"));
    ASSERT_TRUE(test_wait_for([&] { return p.get_code(TM + "class-hier1-qos-by-mac-table-admin", 2) == 0; }));
    ASSERT_EQ(p.get(TM + "class-hier2-qos-by-serviceid-table-name[3]"), "service");
    ASSERT_TRUE(p.set(TM + "class-hier2-qos-by-serviceid-table-validity[3]", "valid", INTERNAL));
    ASSERT_TRUE(p.set(TM + "class-vlan-to-serviceid-table-serviceid[10]", "2", INTERNAL));

    XmlAnswer policers = page("ETM_POLICER_COS_TBL", INTERNAL);
    auto rows = rows_of(policers.doc);
    ASSERT_EQ(rows.size(), 256u) << policers.doc.substr(0, 2000);
    EXPECT_EQ(rows[2][2], "7=1") << policers.doc.substr(0, 3000);
    EXPECT_EQ(rows[3][2], "7=0");

    XmlAnswer vlans = page("ETM_VLAN_SERVICE_TBL");
    rows = rows_of(vlans.doc);
    ASSERT_EQ(rows.size(), 4090u);
    EXPECT_EQ(rows[9], (std::vector<std::string>{"24=service", "31=2"})) << vlans.doc.substr(0, 3000);
    EXPECT_EQ(rows[10], (std::vector<std::string>{"24=default-service", "31=0"}));

    ASSERT_TRUE(p.set(TM + "class-hier2-qos-by-serviceid-table-validity[3]", "not-valid", INTERNAL));
    EXPECT_EQ(rows_of(page("ETM_POLICER_COS_TBL", INTERNAL).doc)[2][2], "7=0");
    ASSERT_TRUE(p.set(TM + "class-vlan-to-serviceid-table-serviceid[10]", "0", INTERNAL));
}

// A page whose entity is not on the unit writes nothing.
TEST_F(XmlTmPagesNoEss, PagesOfAbsentEntitiesWriteNothing)
{
    XmlAnswer a = page("ESS_RULES_ID_TBL");
    EXPECT_TRUE(rows_of(a.doc).empty()) << a.doc;
    EXPECT_FALSE(has(a.doc, "Excluding Rules")) << a.doc;
    // The board's status indications are on every unit.
    EXPECT_TRUE(has(page("STATUS_INDICATION_ARRAY").doc, "Status Indication"));
}

// Header compression's excluding rules as a row table: every rule a row, free ones of type 5
// and row status 2; rows created and deleted through the rules' commands, with their texts
// bounded and quoted.
TEST_F(XmlTmPages, ExcludingRulesTable)
{
    const std::string table = "genEquipRadioCompExclRulesTable", radio = "genEquipRadioCfgRadioId=",
                      rule = "genEquipRadioCompExclRuleId=";
    // Header compression shows its rules in the enhanced compression mode.
    ASSERT_TRUE(p.set("/radio/compression-mode", "enhanced", 2));
    XmlAnswer got;
    ASSERT_TRUE(test_wait_for([&] {
        got = row(".xmlgettable", table, {radio, rule});
        return reply_rows(got.doc).size() == 32;
    })) << got.doc;
    auto all = reply_rows(got.doc);
    for (size_t i = 0; i < all.size(); i++) {
        EXPECT_EQ(all[i]["genEquipRadioCompExclRuleId"], std::to_string(i + 1));
        EXPECT_EQ(all[i]["genEquipRadioCompExclRuleType"], "5");
        EXPECT_EQ(all[i]["genEquipRadioCompExclRuleRowStatus"], "2");
    }
    auto wrapped = reply_rows(row(".xmlgetnextrow", table, {radio + "1", rule + "32"}).doc);
    ASSERT_EQ(wrapped.size(), 1u);
    EXPECT_EQ(wrapped[0]["genEquipRadioCompExclRuleId"], "1");

    const std::string type = "genEquipRadioCompExclRuleType=", name = "genEquipRadioCompExclRuleName=",
                      value = "genEquipRadioCompExclRuleValue=";
    EXPECT_EQ(row(".xmlcreaterow", table, {radio + "1", rule + "1", type + "5", name + "r1", value + "100"}).result, -1);
    EXPECT_EQ(row(".xmlcreaterow", table, {radio + "1", rule + "1", type + "1", name + "abcdefghijkl", value + "100"})
                  .result,
              -1);
    XmlAnswer created = row(".xmlcreaterow", table, {radio + "1", rule + "1", type + "1", name + "r1", value + "100"});
    EXPECT_EQ(created.result, 0) << created.printed << log();
    int used = 0;
    std::string id;
    for (auto &r : reply_rows(row(".xmlgettable", table, {radio, rule}).doc))
        if (r["genEquipRadioCompExclRuleRowStatus"] == "1") {
            used++;
            id = r["genEquipRadioCompExclRuleId"];
            EXPECT_EQ(r["genEquipRadioCompExclRuleName"], "r1");
            EXPECT_EQ(r["genEquipRadioCompExclRuleType"], "1");
        }
    ASSERT_EQ(used, 1);
    EXPECT_EQ(row(".xmlsetrow", table, {radio + "1", rule + id, name + "other"}).result, 0);
    EXPECT_EQ(row(".xmldeleterow", table, {radio + "1", rule + id}).result, 0);
    EXPECT_EQ(reply_rows(row(".xmlgetrow", table, {radio + "1", rule + id}).doc)[0]["genEquipRadioCompExclRuleRowStatus"],
              "2");
    ASSERT_TRUE(p.set("/radio/compression-mode", "legacy", 2));
}

// The radio port's cut-through and PTP transport rows: a configuration cell named by its
// column's name as a prefix writes the parameter; counters come as unsigned decimals, a
// counter the unit does not have as a null cell; the status and counter rows take no change.
TEST_F(XmlTmPages, TransportSettingsAndCounters)
{
    ASSERT_TRUE(p.set(TM + "admin", "enable"));
    ASSERT_TRUE(test_wait_for([&] { return p.get_code(TM + "cut-through-admin", 2) == 0; }));
    const std::string radio = "genEquipRadioCfgRadioId=";
    EXPECT_EQ(row(".xmlsetrow", "genEquipRadioCutThroughCfgTable", {radio + "1", "genEquipRadioCutThroughChannelAdminX=2"})
                  .result,
              0);
    EXPECT_EQ(p.get(TM + "cut-through-admin"), "enable");
    auto cfg = reply_rows(row(".xmlgetrow", "genEquipRadioCutThroughCfgTable", {radio + "1"}).doc);
    ASSERT_EQ(cfg.size(), 1u);
    EXPECT_EQ(cfg[0]["genEquipRadioCutThroughChannelAdmin"], "2");
    EXPECT_EQ(row(".xmlgetrow", "genEquipRadioCutThroughCfgTable", {radio + "2"}).result, -1);

    ASSERT_TRUE(p.set(TM + "ptp-optimized-transport-admin", "enable"));
    ASSERT_TRUE(test_wait_for([&] { return p.get_code(TM + "ptp-opt-transport-tx-frames", 2) == 0; }));
    sim_reg({"ess", "set", "0x20000100", "1"});
    sim_reg({"ess", "set", "0x20000104", "0"});
    auto ptp = reply_rows(row(".xmlgetrow", "genEquipRadioPtpTransportCountersTable", {radio + "1"}).doc);
    ASSERT_EQ(ptp.size(), 1u);
    EXPECT_EQ(ptp[0]["genEquipRadioPtpTransportTxFrames"], "4294967296");
    auto ct = reply_rows(row(".xmlgetrow", "genEquipRadioCutThroughCountersTable", {radio + "1"}).doc);
    ASSERT_EQ(ct.size(), 1u);
    EXPECT_NE(ct[0]["genEquipRadioCutThroughTxFrames"], "<null>");
    EXPECT_EQ(ct[0]["genEquipRadioCutThroughTxBytes"], "<null>");
    EXPECT_EQ(row(".xmlsetrow", "genEquipRadioCutThroughCountersTable", {radio + "1", "genEquipRadioCutThroughTxFrames=5"})
                  .result,
              0);
    EXPECT_EQ(row(".xmlcreaterow", "genEquipRadioCompStatusTable", {radio + "1"}).result, -1);
    auto status = reply_rows(row(".xmlgetnextrow", "genEquipRadioCompStatusTable", {radio + "7"}).doc);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0]["genEquipRadioCfgRadioId"], "1");

    ASSERT_TRUE(p.set(TM + "ptp-optimized-transport-admin", "disable"));
    ASSERT_TRUE(p.set(TM + "cut-through-admin", "disable"));
    ASSERT_TRUE(p.set(TM + "admin", "disable"));
}

// The radio's configuration row: the radio link's settings of several instances; with the
// radio interface disabled only the id, the counter reset and the admin show; the counter
// reset runs only for 1; a cell named by a column's name writes its parameter.
TEST_F(XmlTmPagesNoEss, RadioConfigurationRows)
{
    const std::string table = "genEquipRadioCfgTable", radio = "genEquipRadioCfgRadioId=";
    auto on = reply_rows(row(".xmlgetrow", table, {radio + "1"}).doc);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].size(), 21u);
    EXPECT_EQ(on[0]["genEquipRadioCfgRadioAdmin"], "2");
    EXPECT_EQ(on[0]["genEquipRadioCfgClearCounters"], "0");
    EXPECT_EQ(on[0]["genEquipRadioCfgMACHeaderCompression"], p.get("/radio/mhc-admin") == "enable" ? "2" : "3");
    EXPECT_EQ(row(".xmlgetrow", table, {radio + "2"}).result, -1);

    EXPECT_EQ(row(".xmlsetrow", table, {radio + "1", "genEquipRadioCfgClearCounters=0"}).result, 0);
    EXPECT_EQ(row(".xmlsetrow", table, {radio + "1", "genEquipRadioCfgClearCounters=1"}).result, 0) << log();
    EXPECT_EQ(row(".xmlsetrow", table, {radio + "1", "genEquipRadioCfgMACHeaderCompression=2"}).result, 0);
    EXPECT_EQ(p.get("/radio/mhc-admin"), "enable");
    EXPECT_EQ(row(".xmlsetrow", table, {radio + "1", "genEquipRadioCfgMACHeaderCompression=3"}).result, 0);
    EXPECT_EQ(row(".xmlsetrow", table, {radio + "1", "genEquipRadioCfgRadioHiPriorityEthernetBW=12345"}).result, -1);

    ASSERT_EQ(row(".xmlsetrow", table, {radio + "1", "genEquipRadioCfgRadioAdmin=3"}).result, 0);
    auto off = reply_rows(row(".xmlgetrow", table, {radio + "1"}).doc);
    ASSERT_EQ(off.size(), 1u);
    for (auto &[name, value] : off[0]) {
        if (name == "genEquipRadioCfgRadioId")
            EXPECT_EQ(value, "1");
        else if (name == "genEquipRadioCfgClearCounters")
            EXPECT_EQ(value, "0");
        else if (name == "genEquipRadioCfgRadioAdmin")
            EXPECT_EQ(value, "3");
        else
            EXPECT_EQ(value, "-1") << name;
    }
    ASSERT_TRUE(p.set("/radio/radio-if-interface", "enable", 5));

    auto comp = reply_rows(row(".xmlgetnextrow", "genEquipRadioCompCfgTable", {radio + "9"}).doc);
    ASSERT_EQ(comp.size(), 1u);
    EXPECT_EQ(comp[0]["genEquipRadioCfgRadioId"], "1");
    EXPECT_EQ(row(".xmlcreaterow", "genEquipRadioCompCfgTable", {radio + "1"}).result, -1);
}
