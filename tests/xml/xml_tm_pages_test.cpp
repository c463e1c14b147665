// The traffic manager's pages and row tables, the excluding rules and the single-column
// pages as a web or NMS back end reads and changes them: through build/sim/xmlreq on an R3+
// unit (board sub-type 5) and a unit without the ESS, every reply document through xmllint.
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

// ---------------------------------------------------------------------------------------
// The traffic manager's row tables

namespace {

const std::string ETM = "genEquipEthernetSwitchEtm";

// The cell "ETM + column=value".
std::string etm(const std::string &column, const std::string &value) { return ETM + column + "=" + value; }

// The traffic manager enabled, its tables open to a user's session.
void enable_tm(UnitParams &p)
{
    ASSERT_TRUE(p.set(TM + "admin", "enable"));
    ASSERT_TRUE(test_wait_for([&] { return p.get_code(TM + "class-hier1-qos-by-mac-table-admin", 2) == 0; }));
}

}  // namespace

// Every table's rows are positions 1..count: the walk wraps, positions outside give no row
// and change nothing, and a cell written at a position reads back there.
TEST_F(XmlTmPages, TrafficManagerTablesReadAndWriteByPosition)
{
    enable_tm(p);
    const struct {
        const char *table, *index;
        int count, at;
        const char *column, *value;  // a cell set-row writes and get-row reads back
    } cases[] = {
        {"ClassifierByDscpTable", "ClassifierByDscpValue", 64, 10, "ClassifierByDscpColor", "1"},
        {"ClassifierByCosToQueueTable", "ClassifierByCosToQueueIndex", 8, 2, "ClassifierByCosToQueueValue", "3"},
        {"ClassifierByMplsExpTable", "ClassifierByMplsExpValue", 8, 3, "ClassifierByMplsExpCos", "5"},
        {"ClassifierByVlanPbitsVlanTable", "ClassifierByVlanPbitsVlanIndex", 16, 5, "ClassifierByVlanPbitsVlanCos", "4"},
        {"ClassifierByKnownPduMacTable", "ClassifierByKnownPduMacIndex", 66, 17, "ClassifierByKnownPduMacCos", "6"},
        {"ClassifierByServiceTable", "ClassifierByServiceIndex", 256, 5, "ClassifierByServiceCos", "2"},
        {"ClassifierVlanidToServiceTable", "ClassifierByServiceVlanidToServiceIndex", 4090, 100,
         "ClassifierByFlowsVlanidToServiceValue", "3"},
        {"ServiceToPolicerTable", "ServiceToPolicerIndex", 256, 9, "ServiceToPolicerValue", "7"},
        {"PolicerConfigTable", "PolicerConfigIndex", 256, 4, "PolicerConfigColorAware", "1"},
        {"QueuesTable", "QueuesIndex", 8, 3, nullptr, nullptr},
        {"SchedulerConfigTable", "SchedulerConfigQueueIndex", 8, 4, "SchedulerConfigWeight", "5"},
        {"ShaperConfigTable", "ShaperConfigIndex", 8, 2, "ShaperConfigLineComp", "24"},
        {"WredThresholdsTable", "WredQueuesIndex", 8, 1, "WredThresholdsGreenMaxDrop", "50"},
        {"MarkerTable", "MarkerCoS", 16, 3, "MarkerPbit", "5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table);
        const std::string table = ETM + c.table, count = std::to_string(c.count), at = std::to_string(c.at);
        auto first = reply_rows(row(".xmlgetnextrow", table, {etm(c.index, "")}).doc);
        ASSERT_EQ(first.size(), 1u);
        auto wrapped = reply_rows(row(".xmlgetnextrow", table, {etm(c.index, count)}).doc);
        ASSERT_EQ(wrapped.size(), 1u);
        EXPECT_EQ(wrapped[0], first[0]);
        for (const std::string &outside : std::vector<std::string>{"0", std::to_string(c.count + 1)}) {
            XmlAnswer none = row(".xmlgetrow", table, {etm(c.index, outside)});
            EXPECT_TRUE(reply_rows(none.doc).empty()) << outside << none.doc;
        }
        if (c.column == nullptr) {
            EXPECT_EQ(reply_rows(row(".xmlgetrow", table, {etm(c.index, at)}).doc).size(), 1u);
            continue;
        }
        auto before = reply_rows(row(".xmlgetrow", table, {etm(c.index, at)}).doc);
        ASSERT_EQ(before.size(), 1u);
        const std::string was = before[0][ETM + c.column];
        ASSERT_NE(was, c.value) << "pick a value the row does not hold";
        EXPECT_EQ(row(".xmlsetrow", table, {etm(c.index, std::to_string(c.count + 1)), etm(c.column, c.value)}).result, 0);
        EXPECT_EQ(row(".xmlsetrow", table, {etm(c.index, at), etm(c.column, c.value)}).result, 0) << log();
        auto after = reply_rows(row(".xmlgetrow", table, {etm(c.index, at)}).doc);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0][ETM + c.column], c.value);
        before[0][ETM + c.column] = c.value;
        EXPECT_EQ(after[0], before[0]) << "the other cells unchanged";
        EXPECT_EQ(row(".xmlsetrow", table, {etm(c.index, at), etm(c.column, was)}).result, 0);
    }
    // The DSCP table walks 1..64 and the queues 1..8, once each.
    auto dscp = reply_rows(row(".xmlgettable", ETM + "ClassifierByDscpTable", {etm("ClassifierByDscpValue", "")}).doc);
    ASSERT_EQ(dscp.size(), 64u);
    for (size_t i = 0; i < dscp.size(); i++) {
        EXPECT_EQ(dscp[i][ETM + "ClassifierByDscpValue"], std::to_string(i + 1));
        EXPECT_EQ(dscp[i].size(), 3u);
    }
    EXPECT_EQ(reply_rows(row(".xmlgettable", ETM + "QueuesTable", {etm("QueuesIndex", "")}).doc).size(), 8u);
    // The marker's first cell is the row's CoS; the WRED max drop its percentage.
    auto marker = reply_rows(row(".xmlgetrow", ETM + "MarkerTable", {etm("MarkerCoS", "3")}).doc);
    ASSERT_EQ(marker.size(), 1u);
    EXPECT_EQ(marker[0][ETM + "MarkerCoS"], p.get(TM + "modifier-cos-color-to-pbit-table-cos[3]"));
    EXPECT_EQ(p.get(TM + "wred-drop-curve-table-green-max-drop[1]"),
              reply_rows(row(".xmlgetrow", ETM + "WredThresholdsTable", {etm("WredQueuesIndex", "1")}).doc)[0]
                        [ETM + "WredThresholdsGreenMaxDrop"]);
}

// Reads and writes are the session's when it may run the table's commands: a session below
// them, and every session below privilege 4 while the traffic manager is disabled, is refused
// though the parameters themselves are written at privilege 4.
TEST_F(XmlTmPages, TrafficManagerTablesFollowTheSessionsRights)
{
    enable_tm(p);
    const std::string dscp = ETM + "ClassifierByDscpTable", index = "ClassifierByDscpValue",
                      color = TM + "class-hier3-reg-prio-by-dscp-table-color[20]";
    const std::string was = p.get(color);
    EXPECT_EQ(row(".xmlsetrow", dscp, {etm(index, "20"), etm("ClassifierByDscpColor", "1")}, 0).result, -1);
    EXPECT_EQ(row(".xmlgetrow", dscp, {etm(index, "20")}, 0).result, -1);
    EXPECT_EQ(p.get(color), was);

    ASSERT_TRUE(p.set(TM + "admin", "disable"));
    const struct {
        const char *table, *index, *column, *value;
    } cases[] = {
        {"ClassifierByDscpTable", "ClassifierByDscpValue", "ClassifierByDscpCos", "3"},
        {"ClassifierByMacTable", "ClassifierByMacIndex", "ClassifierByMacCos", "3"},
        {"WredThresholdsTable", "WredQueuesIndex", "WredThresholdsYellowThLow", "16"},
        {"ClassifierByServiceTable", "ClassifierByServiceIndex", "ClassifierByServiceCos", "3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table);
        const std::string table = ETM + c.table;
        // The disable's notification inhibits the commands after the set has returned.
        EXPECT_TRUE(test_wait_for([&] { return row(".xmlgetrow", table, {etm(c.index, "2")}).result == -1; }));
        EXPECT_EQ(row(".xmlsetrow", table, {etm(c.index, "2"), etm(c.column, c.value)}).result, -1);
    }
    // An internal session reads and writes as usual.
    auto got = reply_rows(row(".xmlgetrow", dscp, {etm(index, "2")}, 4).doc);
    ASSERT_EQ(got.size(), 1u);
    const std::string cos = got[0][ETM + "ClassifierByDscpCos"];
    EXPECT_EQ(row(".xmlsetrow", dscp, {etm(index, "2"), etm("ClassifierByDscpCos", "6")}, 4).result, 0);
    EXPECT_EQ(reply_rows(row(".xmlgetrow", dscp, {etm(index, "2")}, 4).doc)[0][ETM + "ClassifierByDscpCos"], "6");
    EXPECT_EQ(row(".xmlsetrow", dscp, {etm(index, "2"), etm("ClassifierByDscpCos", cos)}, 4).result, 0);
    ASSERT_TRUE(p.set(TM + "admin", "enable"));
    EXPECT_TRUE(test_wait_for([&] { return row(".xmlgetrow", dscp, {etm(index, "2")}).result == 0; }));
}

// A board without the service features has no service tables' commands: those tables are
// refused, the others answer.
TEST_F(XmlTmPagesNoEss, ServiceTablesNeedTheServiceFeatures)
{
    enable_tm(p);
    for (const auto &[table, index] : std::vector<std::pair<std::string, std::string>>{
             {"ClassifierByServiceTable", "ClassifierByServiceIndex"},
             {"ClassifierVlanidToServiceTable", "ClassifierByServiceVlanidToServiceIndex"},
             {"ServiceToPolicerTable", "ServiceToPolicerIndex"},
             {"PolicerConfigTable", "PolicerConfigIndex"}}) {
        XmlAnswer a = row(".xmlgetrow", ETM + table, {etm(index, "1")});
        EXPECT_EQ(a.result, -1) << table;
        EXPECT_TRUE(reply_rows(a.doc).empty()) << table;
        EXPECT_EQ(row(".xmlsetrow", ETM + table, {etm(index, "1")}).result, -1) << table;
    }
    EXPECT_EQ(reply_rows(row(".xmlgetrow", ETM + "ClassifierByDscpTable", {etm("ClassifierByDscpValue", "1")}).doc).size(),
              1u);
    ASSERT_TRUE(p.set(TM + "admin", "disable"));
}

// The MAC and UDP tables' free entries: get-row shows the next used entry, create-row fills a
// free one and leaves it valid and in use, delete-row empties a used one through the table's
// remove command. The fixed tables take create and delete as no change.
TEST_F(XmlTmPages, MacAndUdpEntriesAreCreatedAndRemoved)
{
    enable_tm(p);
    const std::string mac = ETM + "ClassifierByMacTable", index = "ClassifierByMacIndex",
                      usage = TM + "class-hier1-qos-by-mac-table-usage";
    auto create = [&](const std::string &at, const std::string &address) {
        return row(".xmlcreaterow", mac,
                   {etm(index, at), etm("ClassifierByMacValue", address), etm("ClassifierByMacCos", "4"),
                    etm("ClassifierByMacColor", "1"), etm("ClassifierByMacRowStatus", "4")})
            .result;
    };
    ASSERT_EQ(create("5", "00:00:5e:00:53:05"), 0) << log();
    ASSERT_EQ(create("7", "00:00:5e:00:53:07"), 0);
    auto shown = reply_rows(row(".xmlgetrow", mac, {etm(index, "3")}).doc);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0][ETM + index], "5");
    EXPECT_EQ(shown[0][ETM + "ClassifierByMacValue"], "00:00:5e:00:53:05");
    EXPECT_EQ(shown[0][ETM + "ClassifierByMacRowStatus"], "1");
    EXPECT_EQ(reply_rows(row(".xmlgetrow", mac, {etm(index, "8")}).doc).size(), 0u) << "no used entry after 7";
    auto used = reply_rows(row(".xmlgettable", mac, {etm(index, "")}).doc);
    ASSERT_EQ(used.size(), 2u) << "each used entry once";
    EXPECT_EQ(used[0][ETM + index], "5");
    EXPECT_EQ(used[1][ETM + index], "7");
    EXPECT_EQ(create("5", "00:00:5e:00:53:06"), -1);
    EXPECT_EQ(p.get(TM + "class-hier1-qos-by-mac-table-mac-address[5]"), "00:00:5e:00:53:05");

    ASSERT_EQ(create("3", "00:00:5e:00:53:03"), 0);
    EXPECT_EQ(p.get(usage + "[3]"), "in-use");
    EXPECT_EQ(p.get(TM + "class-hier1-qos-by-mac-table-validity[3]"), "valid");
    shown = reply_rows(row(".xmlgetrow", mac, {etm(index, "3")}).doc);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (std::map<std::string, std::string>{{ETM + index, "3"},
                                                            {ETM + "ClassifierByMacValue", "00:00:5e:00:53:03"},
                                                            {ETM + "ClassifierByMacCos", "4"},
                                                            {ETM + "ClassifierByMacColor", "1"},
                                                            {ETM + "ClassifierByMacRowStatus", "1"}}));
    // A set-row's row status cell is refused when reached; the address's test refuses the
    // empty row's address, the cells after it unwritten.
    EXPECT_EQ(row(".xmlsetrow", mac, {etm(index, "3"), etm("ClassifierByMacCos", "2"), etm("ClassifierByMacRowStatus", "1")})
                  .result,
              -1);
    EXPECT_EQ(p.get(TM + "class-hier1-qos-by-mac-table-cos[3]"), "2");
    EXPECT_NE(row(".xmlsetrow", mac,
                  {etm(index, "3"), etm("ClassifierByMacValue", "00:00:00:00:00:00"), etm("ClassifierByMacCos", "6")})
                  .result,
              0);
    EXPECT_EQ(p.get(TM + "class-hier1-qos-by-mac-table-mac-address[3]"), "00:00:5e:00:53:03");
    EXPECT_EQ(p.get(TM + "class-hier1-qos-by-mac-table-cos[3]"), "2");

    EXPECT_EQ(row(".xmldeleterow", mac, {etm(index, "4")}).result, -1);
    EXPECT_EQ(row(".xmldeleterow", mac, {etm(index, "3")}).result, 0) << log();
    EXPECT_EQ(p.get(usage + "[3]"), "not-in-use");
    EXPECT_EQ(p.get(TM + "class-hier1-qos-by-mac-table-validity[3]"), "not-valid");
    EXPECT_EQ(reply_rows(row(".xmlgetrow", mac, {etm(index, "3")}).doc)[0][ETM + index], "5");
    // A session that may not run the remove command is refused; the command's own failure
    // (here the table's register for MAC row 9) is delete-row's result.
    EXPECT_EQ(row(".xmldeleterow", mac, {etm(index, "5")}, 0).result, -1);
    EXPECT_EQ(p.get(usage + "[5]"), "in-use");
    ASSERT_EQ(create("9", "00:00:5e:00:53:09"), 0);
    sim_reg({"fail", "tm_lut:1", "0", "write"});
    XmlAnswer failed = row(".xmldeleterow", mac, {etm(index, "9")});
    sim_reg({"fail", "tm_lut:1", "0", "none"});
    EXPECT_NE(failed.result, 0);
    EXPECT_TRUE(has(log(), "ENHANCED_TM_classifier_hier1_qos_by_mac_table: REMOVE failure for instance 9")) << log();
    if (p.get(usage + "[9]") != "not-in-use") {
        EXPECT_EQ(row(".xmldeleterow", mac, {etm(index, "9")}).result, 0);
    }
    EXPECT_EQ(row(".xmldeleterow", mac, {etm(index, "5")}).result, 0);
    EXPECT_EQ(row(".xmldeleterow", mac, {etm(index, "7")}).result, 0);

    // UDP: a created entry is in use for the ports given; its Validity column shows which.
    const std::string udp = ETM + "ClassifierByUdpPortTable", uindex = "ClassifierByUdpPortIndex";
    ASSERT_EQ(row(".xmlcreaterow", udp,
                  {etm(uindex, "2"), etm("ClassifierByUdpPortDestPort", "5000"), etm("ClassifierByUdpPortCos", "3")})
                  .result,
              0)
        << log();
    EXPECT_EQ(p.get(TM + "class-hier1-qos-by-udp-ports-table-dest-port[2]"), "5000");
    EXPECT_EQ(p.get(TM + "class-hier1-qos-by-udp-ports-table-usage[2]"), "udp-dest-port-in-use");
    EXPECT_EQ(p.get(TM + "class-hier1-qos-by-udp-ports-table-validity[2]"), "destination-valid");
    auto entry = reply_rows(row(".xmlgetrow", udp, {etm(uindex, "1")}).doc);
    ASSERT_EQ(entry.size(), 1u);
    EXPECT_EQ(entry[0], (std::map<std::string, std::string>{{ETM + uindex, "2"},
                                                            {ETM + "ClassifierByUdpPortSrcPort", "0"},
                                                            {ETM + "ClassifierByUdpPortDestPort", "5000"},
                                                            {ETM + "ClassifierByUdpPortCos", "3"},
                                                            {ETM + "ClassifierByUdpPortColor", "0"},
                                                            {ETM + "ClassifierByUdpPortValidity", "2"},
                                                            {ETM + "ClassifierByUdpPortRowStatus", "1"}}));
    EXPECT_EQ(row(".xmlsetrow", udp, {etm(uindex, "2"), etm("ClassifierByUdpPortValidity", "0")}).result, -1);
    EXPECT_EQ(p.get(TM + "class-hier1-qos-by-udp-ports-table-usage[2]"), "udp-dest-port-in-use");
    ASSERT_EQ(row(".xmlcreaterow", udp,
                  {etm(uindex, "4"), etm("ClassifierByUdpPortSrcPort", "53"), etm("ClassifierByUdpPortDestPort", "53")})
                  .result,
              0);
    EXPECT_EQ(p.get(TM + "class-hier1-qos-by-udp-ports-table-usage[4]"), "in-use");
    EXPECT_EQ(row(".xmldeleterow", udp, {etm(uindex, "2")}).result, 0);
    EXPECT_EQ(row(".xmldeleterow", udp, {etm(uindex, "4")}).result, 0);
    EXPECT_EQ(p.get(TM + "class-hier1-qos-by-udp-ports-table-usage[2]"), "not-in-use");
    EXPECT_EQ(row(".xmldeleterow", udp, {etm(uindex, "2")}).result, -1);

    // The fixed tables: create and delete change nothing.
    const std::string dscp = ETM + "ClassifierByDscpTable", cos = TM + "class-hier3-reg-prio-by-dscp-table-cos[4]";
    const std::string was = p.get(cos);
    EXPECT_EQ(row(".xmlcreaterow", dscp, {etm("ClassifierByDscpValue", "4"), etm("ClassifierByDscpCos", "7")}).result, 0);
    EXPECT_EQ(row(".xmldeleterow", dscp, {etm("ClassifierByDscpValue", "4")}).result, 0);
    EXPECT_EQ(p.get(cos), was);
}

// A set-row writes its cells in order and stops at the first one refused: a column that
// cannot be written, a value that is no number, the traffic manager's test of a value, or a
// register that fails; the cells before it stay written and the unit goes on serving.
TEST_F(XmlTmPages, TrafficManagerSetRowsStopAtTheFirstRefusal)
{
    enable_tm(p);
    const std::string pdu = ETM + "ClassifierByKnownPduMacTable", pindex = "ClassifierByKnownPduMacIndex";
    EXPECT_EQ(row(".xmlsetrow", pdu,
                  {etm(pindex, "20"), etm("ClassifierByKnownPduMacCos", "5"),
                   etm("ClassifierByKnownPduMacAddress", "01:80:c2:00:00:99"), etm("ClassifierByKnownPduMacColor", "1")})
                  .result,
              -1);
    EXPECT_EQ(p.get(TM + "class-hier1-qos-by-known-pdu-table-cos[20]"), "5");
    EXPECT_EQ(p.get(TM + "class-hier1-qos-by-known-pdu-table-color[20]"), "green");

    // A number beyond 32 bits is refused, not cut down to another value (2 here).
    const std::string dscp_cos = TM + "class-hier3-reg-prio-by-dscp-table-cos[30]", dscp_was = p.get(dscp_cos);
    ASSERT_NE(dscp_was, "2");
    EXPECT_EQ(row(".xmlsetrow", ETM + "ClassifierByDscpTable",
                  {etm("ClassifierByDscpValue", "30"), etm("ClassifierByDscpCos", "4294967298")})
                  .result,
              -1);
    EXPECT_EQ(p.get(dscp_cos), dscp_was);

    const std::string wred = ETM + "WredThresholdsTable", windex = "WredQueuesIndex",
                      yellow_low = TM + "wred-drop-curve-table-yellow-low-threshold[2]",
                      green_low = TM + "wred-drop-curve-table-green-low-threshold[2]",
                      green_high = TM + "wred-drop-curve-table-green-high-threshold[2]";
    const std::string yellow_was = p.get(yellow_low), drop_was = p.get(TM + "wred-drop-curve-table-green-max-drop[2]");
    EXPECT_EQ(row(".xmlsetrow", wred,
                  {etm(windex, "2"), etm("WredThresholdsGreenMaxDrop", "x"), etm("WredThresholdsYellowThLow", "10")})
                  .result,
              -1);
    EXPECT_EQ(p.get(TM + "wred-drop-curve-table-green-max-drop[2]"), drop_was);
    EXPECT_EQ(p.get(yellow_low), yellow_was);
    // The thresholds' test refuses a low threshold above the high one.
    const std::string low_was = p.get(green_low), high_was = p.get(green_high);
    XmlAnswer refused = row(".xmlsetrow", wred,
                            {etm(windex, "2"), etm("WredThresholdsGreenThHigh", "100"),
                             etm("WredThresholdsGreenThLow", "500"), etm("WredThresholdsYellowThLow", "10")});
    EXPECT_NE(refused.result, 0);
    EXPECT_EQ(p.get(green_high), "100");
    EXPECT_EQ(p.get(green_low), low_was);
    EXPECT_EQ(p.get(yellow_low), yellow_was);
    EXPECT_EQ(row(".xmlsetrow", wred, {etm(windex, "2"), etm("WredThresholdsGreenThHigh", high_was)}).result, 0);

    // Queue 3's credits register failing: the priority before the weight is written, the
    // weight is not, and the next request is served.
    const std::string sched = ETM + "SchedulerConfigTable", sindex = "SchedulerConfigQueueIndex";
    const std::string priority_was = p.get(TM + "scheduler-cfg-table-priority[3]"),
                      weight_was = p.get(TM + "scheduler-cfg-table-weight[3]");
    ASSERT_NE(priority_was, "3");
    ASSERT_NE(weight_was, "9");
    sim_reg({"fail", "tm_pages", "215", "write"});
    XmlAnswer failed = row(".xmlsetrow", sched,
                           {etm(sindex, "3"), etm("SchedulerConfigPriority", "3"), etm("SchedulerConfigWeight", "9")});
    sim_reg({"fail", "tm_pages", "215", "none"});
    EXPECT_NE(failed.result, 0);
    EXPECT_EQ(p.get(TM + "scheduler-cfg-table-priority[3]"), "3");
    EXPECT_EQ(p.get(TM + "scheduler-cfg-table-weight[3]"), weight_was);
    EXPECT_EQ(row(".xmlsetrow", sched, {etm(sindex, "3"), etm("SchedulerConfigPriority", priority_was)}).result, 0);
    EXPECT_EQ(reply_rows(row(".xmlgetrow", sched, {etm(sindex, "3")}).doc)[0][ETM + "SchedulerConfigPriority"],
              priority_was);
}
