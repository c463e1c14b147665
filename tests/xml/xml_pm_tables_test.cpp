// The PM interval tables as a web or NMS back end walks them, through build/sim/xmlreq with
// every reply document checked by xmllint, on a unit whose PM intervals the PM service's
// "debug-time-factor" completes in seconds.
#include "support/default_trails.h"
#include "support/shared_unit.h"
#include "support/xml_reply.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr int OPERATOR = 2;
using Row = std::map<std::string, std::string>;

std::vector<Row> reply_rows(const std::string &doc) { return xml_reply_rows(doc); }

// A reply's cells in the order written: (column name, value or "<null>").
std::vector<std::pair<std::string, std::string>> cells_in_order(const std::string &doc)
{
    static const std::regex cell_re("<PARAM name='([^']*)' isnull='([01])'>(?:<!\\[CDATA\\[([^\\]]*)\\]\\]>)?");
    std::vector<std::pair<std::string, std::string>> cells;
    for (std::sregex_iterator m(doc.begin(), doc.end(), cell_re), end; m != end; ++m)
        cells.emplace_back((*m)[1], (*m)[2] == "1" ? "<null>" : (*m)[3].str());
    return cells;
}

struct Answer {
    int result;
    std::vector<Row> rows;
    std::string doc;
};

const std::string CPU = "genEquipPmUtilizationCPUTable", CPU_COL = "genEquipPmUtilizationCPU";

struct PmTablesBase : UnitFixture {
    using UnitFixture::UnitFixture;
    // A row command whose request row holds these cells ("name=value", "name=" a null one).
    Answer row(const std::string &command, const std::string &table, const std::vector<std::string> &cells)
    {
        XmlAnswer a = xml_request(unit, xml_row_line(command, table, cells), OPERATOR);
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
        return {a.result, reply_rows(a.doc), a.doc};
    }
    // The next row's index cells named by columns, joined by commas ("none" without a row).
    std::string next(const std::string &table, const std::vector<std::string> &cells,
                     const std::vector<std::string> &columns)
    {
        Answer a = row(".xmlgetnextrow", table, cells);
        if (a.rows.size() != 1)
            return "none";
        std::string out;
        for (const std::string &c : columns)
            out += (out.empty() ? "" : ",") + a.rows[0][c];
        return out;
    }
    // The PM service closes intervals this many times faster (1: as the clock goes).
    void pm_speed(int factor)
    {
        ASSERT_TRUE(p.set("/management/mng-services/pm-service/debug-time-factor", std::to_string(factor)));
    }
    // The index of the next row of a CPU walk, "type,interval" ("none" without a row).
    std::string cpu_next(const std::string &type, const std::string &interval)
    {
        Answer a = row(".xmlgetnextrow", CPU, {CPU_COL + "PmType=" + type, CPU_COL + "Interval=" + interval});
        return a.rows.size() == 1 ? a.rows[0][CPU_COL + "PmType"] + "," + a.rows[0][CPU_COL + "Interval"] : "none";
    }
};

struct XmlPmTables : SharedUnit<XmlPmTables, PmTablesBase> {
    static constexpr const char *TAG = "xmlpm";
    void start()
    {
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
};

// The CPU table walks 96 rows of each PM type, passing over a type without a completed
// interval; past the last row of type 4 it starts again.
TEST_F(XmlPmTables, CpuUtilisationWalksTypeByTypeAndInterval)
{
    // Before any interval completed: the running intervals, no empty table.
    Answer early = row(".xmlgettable", CPU, {CPU_COL + "PmType=", CPU_COL + "Interval="});
    EXPECT_GE(early.rows.size(), 96u);
    EXPECT_EQ(cpu_next("", ""), "1,1");
    EXPECT_EQ(cpu_next("1", "1"), "1,2");
    // The unit measures its CPU in intervals of 30 engine seconds until one completed, then in
    // intervals of 900 again, so the count of completed intervals stays put while it is read.
    ASSERT_TRUE(p.set("/diagnostics/cpu-utilization-pm-admin", "enable"));
    ASSERT_TRUE(p.set("/management/mng-services/pm-service/debug-time-factor", "30"));
    ASSERT_TRUE(test_wait_for(
        [&] {
            return row(".xmlgetrow", CPU, {CPU_COL + "PmType=2", CPU_COL + "Interval=1"}).rows.size() == 1;
        },
        60000));
    ASSERT_TRUE(p.set("/management/mng-services/pm-service/debug-time-factor", "1"));
    EXPECT_EQ(cpu_next("1", "96"), "2,1");
    EXPECT_EQ(cpu_next("3", "96"), "4,1");
    for (const char *type : {"0", "5"})
        EXPECT_EQ(cpu_next(type, "1"), "1,1") << type;
    EXPECT_EQ(cpu_next("4", "97"), "1,1");

    Answer running = row(".xmlgetrow", CPU, {CPU_COL + "PmType=2", CPU_COL + "Interval=1"});
    ASSERT_EQ(running.rows.size(), 1u) << running.doc;
    for (const char *column :
         {"PeakUtilization", "AverageUtilization", "MinimumUtilization", "ExceedUtilization", "IDF"})
        EXPECT_NE(running.rows[0][CPU_COL + column], "<null>") << column;
    EXPECT_EQ(running.rows[0].size(), 7u);
    // One completed interval counts as 96 rows: those the engine does not hold have null
    // counters. (Had a second one completed already, row 2 holds it and the table has 2.)
    Answer second = row(".xmlgetrow", CPU, {CPU_COL + "PmType=2", CPU_COL + "Interval=2"});
    ASSERT_EQ(second.rows.size(), 1u) << second.doc;
    if (second.rows[0][CPU_COL + "PeakUtilization"] == "<null>") {
        EXPECT_EQ(second.rows[0][CPU_COL + "IDF"], "<null>");
        EXPECT_EQ(row(".xmlgetrow", CPU, {CPU_COL + "PmType=2", CPU_COL + "Interval=96"}).rows.size(), 1u);
        EXPECT_EQ(cpu_next("2", "96"), "3,1");
    } else {
        EXPECT_EQ(row(".xmlgetrow", CPU, {CPU_COL + "PmType=2", CPU_COL + "Interval=90"}).result, -1);
    }
    for (const char *type : {"0", "5"})
        EXPECT_EQ(row(".xmlgetrow", CPU, {CPU_COL + "PmType=" + std::string(type), CPU_COL + "Interval=1"}).result, -1);
    for (const char *command : {".xmlsetrow", ".xmlcreaterow", ".xmldeleterow"})
        EXPECT_EQ(row(command, CPU, {CPU_COL + "PmType=1", CPU_COL + "Interval=1"}).result, -1) << command;
    EXPECT_EQ(row(".xmlgetrow", "genEquipPmUtilizationMemTable",
                  {"genEquipPmUtilizationMemPmType=1", "genEquipPmUtilizationMemInterval=1"})
                  .rows.size(),
              1u);
}

// The radio's tables take only their one instance: the radio port's interface number, or 1.
TEST_F(XmlPmTables, RadioTablesAcceptTheirOneInstance)
{
    const std::string MSE = "genEquipPmRadioMSE";
    auto mse_next = [&](const std::string &ifindex) {
        Answer a = row(".xmlgetnextrow", "genEquipPmRadioMSETable",
                       {MSE + "PmType=1", "ifIndex=" + ifindex, MSE + "Interval=1"});
        return a.rows.size() == 1
                   ? a.rows[0][MSE + "PmType"] + "," + a.rows[0]["ifIndex"] + "," + a.rows[0][MSE + "Interval"]
                   : "none";
    };
    // Right after start the modem's PM may not show yet: the row is asked until it comes.
    EXPECT_TRUE(test_wait_for(
        [&] {
            return row(".xmlgetrow", "genEquipPmRadioMSETable", {MSE + "PmType=1", "ifIndex=5011", MSE + "Interval=1"})
                       .rows.size() == 1;
        },
        20000));
    EXPECT_EQ(
        row(".xmlgetrow", "genEquipPmRadioMSETable", {MSE + "PmType=1", "ifIndex=5004", MSE + "Interval=1"}).result,
        -1);
    EXPECT_EQ(mse_next("5004"), "1,5011,1");
    struct Case {
        const char *table, *prefix, *instance;
    } const single[] = {{"genEquipPmRadioMRMCTable", "genEquipPmRadioMRMC", "Id"},
                        {"genEquipPmTrafficAggTable", "genEquipPmTrafficAgg", nullptr},
                        {"genEquipPmTrafficSLTable", "genEquipPmTrafficSL", "Id"}};
    for (const Case &c : single) {
        const std::string p = c.prefix, instance = c.instance != nullptr ? p + c.instance : "ifIndex";
        Answer one = row(".xmlgetrow", c.table, {p + "PmType=3", instance + "=1", p + "Interval=1"});
        ASSERT_EQ(one.rows.size(), 1u) << c.table << one.doc;
        EXPECT_EQ(one.rows[0][instance], "1");
        EXPECT_EQ(row(".xmlgetrow", c.table, {p + "PmType=3", instance + "=2", p + "Interval=1"}).result, -1)
            << c.table;
    }
    Answer mrmc = row(".xmlgetrow", "genEquipPmRadioMRMCTable",
                      {"genEquipPmRadioMRMCPmType=1", "genEquipPmRadioMRMCId=1", "genEquipPmRadioMRMCInterval=1"});
    ASSERT_EQ(mrmc.rows.size(), 1u);
    EXPECT_EQ(mrmc.rows[0]["genEquipPmRadioMRMCIfIndex"], "1");
    // The radio port's Ethernet PM, and no STM-1 on this unit.
    EXPECT_EQ(row(".xmlgetrow", "genEquipPmRadioEthernetTable",
                  {"genEquipPmRadioEthernetPmType=1", "ifIndex=5011", "genEquipPmRadioEthernetInterval=1"})
                  .rows.size(),
              1u);
    EXPECT_TRUE(row(".xmlgetnextrow", "genEquipPmSdhTable", {"genEquipPmSdhPmType="}).rows.empty());
}

// The Ethernet ports' utilisation: port by port in ascending interface number up to the
// radio port (the LAGs after it are never rows), then the next PM type at the first port.
TEST_F(XmlPmTables, EthernetUtilisationWalksThePortsUpToTheRadioPort)
{
    const std::string EU = "genEquipPmEthUtilization", TABLE = "genEquipPmEthUtilizationTable";
    auto next = [&](const std::string &type, const std::string &port, const std::string &interval) {
        Answer a =
            row(".xmlgetnextrow", TABLE, {EU + "PmType=" + type, "ifIndex=" + port, EU + "Interval=" + interval});
        return a.rows.size() == 1
                   ? a.rows[0][EU + "PmType"] + "," + a.rows[0]["ifIndex"] + "," + a.rows[0][EU + "Interval"]
                   : std::string("none");
    };
    // The ports show their utilisation PM while the bridge measures it; the radio port never.
    ASSERT_TRUE(p.set("/interfaces/ethernet/bridge/eth-port-utilization-pm-admin", "enable"));
    // The ports show it once each has settled its function (right after start they come and
    // go for a while): the same ports three times running.
    Answer running;
    std::vector<std::string> ports, before;
    int same = 0;
    ASSERT_TRUE(test_wait_for(
        [&] {
            running = row(".xmlgettable", TABLE, {EU + "PmType=", "ifIndex=", EU + "Interval="});
            before.swap(ports);
            ports.clear();
            for (Row &r : running.rows)
                if (r[EU + "PmType"] == "1")
                    ports.push_back(r["ifIndex"]);
            same = !ports.empty() && ports == before ? same + 1 : 0;
            return same >= 2;
        },
        60000))
        << running.doc;
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
    for (const Row &r : running.rows)
        EXPECT_LT(r.at("ifIndex"), "5011") << "the radio port or a LAG";
    // A port's PM may still be hidden from the session for a moment (no row): each walk
    // step is asked until it answers.
    auto steps_to = [&](const std::string &type, const std::string &port, const std::string &expected) {
        std::string got;
        EXPECT_TRUE(test_wait_for([&] { return (got = next(type, port, "1")) == expected; }, 20000))
            << type << "," << port << " gave " << got;
    };
    steps_to("", "", "1," + ports.front() + ",1");
    if (ports.size() > 1)
        steps_to("1", ports[0], "1," + ports[1] + ",1");
    // After the last port's running interval: the next type that has an interval, at the
    // first port.
    std::string after;
    ASSERT_TRUE(test_wait_for([&] { return (after = next("1", ports.back(), "1")).find(',') != std::string::npos; },
                              20000))
        << after;
    EXPECT_EQ(after.substr(after.find(',')), "," + ports.front() + ",1") << after;
    EXPECT_NE(after.substr(0, 1), "1");
    EXPECT_EQ(row(".xmlgetrow", TABLE, {EU + "PmType=1", "ifIndex=5101", EU + "Interval=1"}).result, -1);
}

// Without the pseudowire card the TDM table holds the E1/T1 rows alone: the last one is
// followed by the next PM type at the first, and the card's row numbers are refused.
TEST_F(XmlPmTables, TdmTablesWithoutTheCardHoldTheE1T1RowsOnly)
{
    for (const std::string t : {"genEquipPmTdm", "genEquipPmRadioTDM"}) {
        const std::string table = t + "Table";
        auto index = [&](const std::string &type, const std::string &row, const std::string &interval) {
            return std::vector<std::string>{t + "PmType=" + type, "ifIndex=" + row, t + "Interval=" + interval};
        };
        const std::vector<std::string> columns = {t + "PmType", "ifIndex", t + "Interval"};
        EXPECT_EQ(next(table, index("", "", ""), columns), "1,201,1") << t;
        EXPECT_EQ(next(table, index("1", "215", "1"), columns), "1,216,1") << t;
        const std::string after = next(table, index("1", "216", "1"), columns);
        EXPECT_EQ(after.substr(1), ",201,1") << t;
        EXPECT_NE(after.substr(0, 1), "1") << t;
        for (const char *refused : {"200", "217", "233"})
            EXPECT_EQ(row(".xmlgetrow", table, index("1", refused, "1")).result, -1) << t << " " << refused;
        EXPECT_EQ(row(".xmlgetrow", table, index("3", "216", "1")).rows.size(), 1u) << t;
    }
}

// The trail endpoint table walks interval by interval, then each used endpoint of a trail,
// then the trails in id order, then the PM types; a deleted trail's rows are gone.
TEST_F(XmlPmTables, TrailEndpointRowsWalkEachUsedEndpointOfEachTrail)
{
    const std::string TABLE = "genEquipPmTrailsEndPointTable", T = "genEquipPmTrailsEndPoint";
    auto index = [&](const std::string &type, const std::string &id, const std::string &ep,
                     const std::string &interval) {
        return std::vector<std::string>{T + "PmType=" + type, T + "Id=" + id, T + "EPId=" + ep,
                                        T + "Interval=" + interval};
    };
    const std::vector<std::string> columns = {T + "PmType", T + "Id", T + "EPId", T + "Interval"};
    // The unit's default trails, each from a line port (endpoint 1) to the radio (endpoint 2).
    ASSERT_TRUE(test_wait_default_trails(unit.root));
    EXPECT_EQ(next(TABLE, index("", "", "", ""), columns), "1,TRAIL1,1,1");
    EXPECT_EQ(next(TABLE, index("1", "TRAIL1", "1", "1"), columns), "1,TRAIL1,2,1");
    EXPECT_EQ(next(TABLE, index("1", "TRAIL1", "2", "1"), columns), "1,TRAIL2,1,1");
    for (const char *type : {"0", "5"})
        EXPECT_EQ(next(TABLE, index(type, "TRAIL1", "1", "1"), columns), "1,TRAIL1,1,1") << type;

    Answer all = row(".xmlgettable", TABLE, index("", "", "", ""));
    std::vector<std::string> running;
    for (Row &r : all.rows)
        if (r[T + "PmType"] == "1")
            running.push_back(r[T + "Id"] + "/" + r[T + "EPId"]);
    ASSERT_GE(running.size(), 2u) << all.doc;
    for (size_t i = 0; i < running.size(); i++) {
        const std::string trail = "TRAIL" + std::to_string(i / 2 + 1);
        EXPECT_EQ(running[i], trail + "/" + (i % 2 == 0 ? "1" : "2"));
    }
    ASSERT_EQ(all.rows[0].size(), 11u);
    const std::string last = running.back().substr(0, running.back().find('/'));
    const std::string after = next(TABLE, index("1", last, "2", "1"), columns);
    EXPECT_EQ(after.substr(1), ",TRAIL1,1,1");
    EXPECT_NE(after.substr(0, 1), "1");

    // Endpoint 7 reads endpoint 1 and says 7.
    std::vector<std::pair<std::string, std::string>> one, seven;
    EXPECT_TRUE(test_wait_for([&] {
        Answer a = row(".xmlgetrow", TABLE, index("3", "TRAIL2", "1", "1"));
        Answer b = row(".xmlgetrow", TABLE, index("3", "TRAIL2", "7", "1"));
        one = cells_in_order(a.doc), seven = cells_in_order(b.doc);
        if (one.size() != 11 || seven.size() != 11 || seven[2].second != "7")
            return false;
        seven[2].second = "1";
        return one == seven;
    })) << testing::PrintToString(seven);
    for (const std::string &id : {std::string("TRAIL99"), std::string(17, 'T')}) {
        EXPECT_EQ(row(".xmlgetrow", TABLE, index("3", id, "1", "1")).result, -1) << id;
        EXPECT_EQ(next(TABLE, index("3", id, "1", "1"), columns), "none") << id;
    }
    EXPECT_EQ(row(".xmlgetrow", TABLE, index("0", "TRAIL1", "1", "1")).result, -1);

    // The trails deleted: their rows and the walk are gone.
    ASSERT_TRUE(test_drop_default_trails(unit));
    EXPECT_EQ(row(".xmlgetrow", TABLE, index("3", "TRAIL1", "1", "1")).result, -1);
    EXPECT_EQ(next(TABLE, index("1", "TRAIL1", "1", "1"), columns), "none");
    EXPECT_EQ(next(TABLE, index("", "", "", ""), columns), "none");
}

// ---------------------------------------------------------------------------------------
// A unit with the pseudowire card, on a board whose traffic manager counts red traffic too
// and whose modem measures MSE and XPI

struct XmlPmCard : SharedUnit<XmlPmCard, PmTablesBase> {
    static constexpr const char *TAG = "xmlpmcard";
    void start()
    {
        unit.board(test_board({{"board-sub-type", "5"}, {"pw-card", "full"}, {"mse-capability", "1"}}));
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(test_wait_for([&] { return p.get("/platform/daughter-board/board-type", 5) == "pseudo-wire"; }));
        ASSERT_TRUE(p.becomes("/interfaces/pwc/host-card-comm-status", "ready", 30000));
    }
    std::string card(const std::string &line) const { return test_sim_ask(unit.path("/sim/pwc.ctl"), line); }
};

// The E1/T1 rows, then the card's 16 TDM ports from 233, then the next PM type. A card
// port's row shows its entry of the ports' shared record and BBE 0; an E1/T1 row its port's
// line record.
TEST_F(XmlPmCard, TdmTableWalksTheE1T1RowsThenTheCardsPorts)
{
    const std::string TABLE = "genEquipPmTdmTable", T = "genEquipPmTdm", PORTS = "/interfaces/pwc/tdm-ports/";
    auto index = [&](const std::string &type, const std::string &row, const std::string &interval) {
        return std::vector<std::string>{T + "PmType=" + type, "ifIndex=" + row, T + "Interval=" + interval};
    };
    const std::vector<std::string> columns = {T + "PmType", "ifIndex", T + "Interval"};
    EXPECT_EQ(next(TABLE, index("1", "216", "1"), columns), "1,233,1");
    EXPECT_EQ(next(TABLE, index("1", "247", "1"), columns), "1,248,1");
    const std::string after = next(TABLE, index("1", "248", "1"), columns);
    EXPECT_EQ(after.substr(1), ",201,1");
    EXPECT_NE(after.substr(0, 1), "1");
    // No E1/T1 port 17 on this unit; past the card's last port the walk starts again.
    EXPECT_EQ(row(".xmlgetrow", TABLE, index("1", "217", "1")).result, -1);
    EXPECT_EQ(next(TABLE, index("1", "217", "1"), columns), "none");
    EXPECT_EQ(row(".xmlgetrow", TABLE, index("1", "249", "1")).result, -1);
    EXPECT_EQ(next(TABLE, index("1", "249", "1"), columns), "1,201,1");

    // The card's counts of ports 1 and 2 in the quarters it closes.
    for (const char *n : {"1", "2"}) {
        const std::string at = std::string("[") + n + "]";
        ASSERT_EQ(p.set_code(PORTS + "channelization" + at, "disable", OPERATOR), 0);
        ASSERT_EQ(p.set_code(PORTS + "clock-source-ref-port" + at, n == std::string("1") ? "2" : "3", OPERATOR), 0);
        ASSERT_EQ(p.set_code(PORTS + "admin" + at, "enable", OPERATOR), 0);
    }
    ASSERT_EQ(card("tdm-pm 1 5 2 7 1"), "ok");
    ASSERT_EQ(card("tdm-pm 2 3 1 4 1"), "ok");
    pm_speed(100);
    auto counters = [&](const std::string &row_number) {
        Answer a = row(".xmlgetrow", TABLE, index("2", row_number, "1"));
        if (a.rows.size() != 1)
            return std::string("none");
        Row &r = a.rows[0];
        return r[T + "ES"] + "," + r[T + "SES"] + "," + r[T + "UAS"] + "," + r[T + "BBE"];
    };
    bool closed = test_wait_for([&] { return counters("233") == "5,2,7,0" && counters("234") == "3,1,4,0"; }, 60000);
    pm_speed(1);
    EXPECT_TRUE(closed) << counters("233") << " " << counters("234");
    EXPECT_EQ(counters("235"), "0,0,0,0");

    // An E1/T1 row: ES, SES, UAS and BBE of its port's line record, as the port shows them;
    // the radio TDM table shows the UAS.
    std::string shown, cells;
    EXPECT_TRUE(test_wait_for([&] {
        shown = p.get("/interfaces/pdh/port-group/e1t1-port[1]/line-pm-15[1]");
        unsigned es = 0, ses = 0, uas = 0, bbe = 0, radio = 0;
        char integrity = '?';
        if (std::sscanf(shown.c_str(), "ES:%u, SES:%u, UAS:%u, BBE:%u,Radio UAS:%u, integrity:%c", &es, &ses, &uas,
                        &bbe, &radio, &integrity) != 6)
            return false;
        Answer a = row(".xmlgetrow", TABLE, index("2", "201", "1"));
        Answer radio_tdm = row(".xmlgetrow", "genEquipPmRadioTDMTable",
                               {"genEquipPmRadioTDMPmType=2", "ifIndex=201", "genEquipPmRadioTDMInterval=1"});
        if (a.rows.size() != 1 || radio_tdm.rows.size() != 1)
            return false;
        Row &r = a.rows[0];
        cells = counters("201") + "," + r[T + "IDF"] + " " + radio_tdm.rows[0]["genEquipPmRadioTDMRadioUAS"];
        const std::string expected = std::to_string(es) + "," + std::to_string(ses) + "," + std::to_string(uas) +
                                     "," + std::to_string(bbe) + "," + (integrity == 'V' ? "0" : "1") + " " +
                                     std::to_string(uas);
        return cells == expected && shown == p.get("/interfaces/pdh/port-group/e1t1-port[1]/line-pm-15[1]");
    })) << shown << " / " << cells;

    for (const char *n : {"1", "2"}) {
        EXPECT_EQ(card(std::string("tdm-pm ") + n + " 0 0 0 1"), "ok");
        EXPECT_EQ(p.set_code(PORTS + "admin[" + n + "]", "disable", OPERATOR), 0);
    }
}

// The radio port's queue table: a row holds its queue's entry of every counter of the
// shared record, the integrity cell fourteenth; queues 1 to 8 only.
TEST_F(XmlPmCard, QueueRowsShowTheirQueuesEntryOfEveryCounter)
{
    const std::string TABLE = "genEquipPmRadioEthernetEtmTable", E = "genEquipPmRadioEthernetEtm";
    const std::string TM = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/";
    auto index = [&](const std::string &type, const std::string &queue, const std::string &interval) {
        return std::vector<std::string>{E + "PmType=" + type, E + "PmQueueIndex=" + queue, E + "Interval=" + interval};
    };
    const std::vector<std::string> columns = {E + "PmType", E + "PmQueueIndex", E + "Interval"};
    const std::string admin = p.get(TM + "admin"), mode = p.get(TM + "pm-calculation-mode");
    ASSERT_TRUE(p.set(TM + "admin", "enable", OPERATOR));
    // Bytes as the frames carry them, once the traffic manager is up.
    ASSERT_TRUE(test_wait_for([&] { return p.set(TM + "pm-calculation-mode", "layer-2", OPERATOR); }));
    sim_reg({"tm-record", "queue", "8", "green-bytes=70001", "green-frames=7002", "green-dropped=703",
             "yellow-bytes=60004", "yellow-frames=6005", "yellow-dropped=606", "red-bytes=50007", "red-dropped=508"});
    pm_speed(300);
    // A quarter wholly at these rates: its averages are the rates.
    Answer quarter, other;
    bool steady = test_wait_for([&] {
        quarter = row(".xmlgetrow", TABLE, index("2", "8", "1"));
        other = row(".xmlgetrow", TABLE, index("2", "1", "1"));
        return quarter.rows.size() == 1 && other.rows.size() == 1 &&
               quarter.rows[0][E + "PmAvgGreenBytesPassed"] == "70001" &&
               quarter.rows[0][E + "PmAvgRedBytesDropped"] == "50007";
    }, 60000);
    pm_speed(1);
    sim_reg({"tm-record", "queue", "8"});
    EXPECT_TRUE(p.set(TM + "pm-calculation-mode", mode, OPERATOR));
    EXPECT_TRUE(p.set(TM + "admin", admin, OPERATOR));
    ASSERT_TRUE(steady) << quarter.doc;

    std::vector<std::pair<std::string, std::string>> cells = cells_in_order(quarter.doc);
    ASSERT_EQ(cells.size(), 20u) << quarter.doc;
    const std::string P = E + "Pm";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {P + "Type", "2"}, {P + "QueueIndex", "8"}, {E + "Interval", "1"},
        {P + "MaxGreenBytesPassed", "70001"}, {P + "AvgGreenBytesPassed", "70001"},
        {P + "MaxGreenFramesDropped", "703"}, {P + "AvgGreenFramesDropped", "703"},
        {P + "MaxYellowBytesPassed", "60004"}, {P + "AvgYellowBytesPassed", "60004"},
        {P + "MaxYellowFramesDropped", "606"}, {P + "AvgYellowFramesDropped", "606"},
        {P + "MaxRedFramesDropped", "508"}, {P + "AvgRedFramesDropped", "508"},
        {P + "IDF", cells[13].second},
        {P + "MaxGreenFramesPassed", "7002"}, {P + "AvgGreenFramesDropped", "7002"},
        {P + "MaxYellowFramesPassed", "6005"}, {P + "AvgYellowFramesPassed", "6005"},
        {P + "MaxRedBytesDropped", "50007"}, {P + "AvgRedBytesDropped", "50007"}};
    EXPECT_EQ(cells, expected);
    EXPECT_TRUE(cells[13].second == "0" || cells[13].second == "1") << cells[13].second;
    // Queue 1 counted nothing in the same record.
    std::vector<std::pair<std::string, std::string>> first = cells_in_order(other.doc);
    ASSERT_EQ(first.size(), 20u);
    for (size_t c = 3; c < first.size(); c++)
        if (c != 13) {
            EXPECT_EQ(first[c].second, "0") << first[c].first;
        }

    for (const char *refused : {"0", "9"}) {
        EXPECT_EQ(row(".xmlgetrow", TABLE, index("1", refused, "1")).result, -1) << refused;
        EXPECT_EQ(next(TABLE, index("2", refused, "1"), columns), "1,1,1") << refused;
    }
    EXPECT_EQ(next(TABLE, index("1", "1", "1"), columns), "1,2,1");
    const std::string after = next(TABLE, index("1", "8", "1"), columns);
    EXPECT_EQ(after.substr(1), ",1,1");
    EXPECT_NE(after.substr(0, 1), "1");
}

// The XPI and MSE tables read one modem record, each its own words of it, as the modem
// shows them.
TEST_F(XmlPmCard, XpiAndMseRowsReadTheirWordsOfTheModemRecord)
{
    const std::string MODEM = "/radio/modem[0]/", X = "genEquipPmRadioXPI", M = "genEquipPmRadioMSE";
    const std::string threshold = p.get(MODEM + "xpi-threshold");
    ASSERT_TRUE(p.set(MODEM + "xpi-threshold", "30"));  // above the link's XPI: seconds below it
    // The seconds below the threshold grow while the rows are read: the row's count lies
    // between the modem's before and after; the rest holds still.
    auto below = [](const std::string &text) {
        size_t at = text.find("BELOW_XPI_THRESH:");
        return at == std::string::npos ? -1L : std::stol(text.substr(at + 17));
    };
    std::string shown, built;
    bool same = test_wait_for([&] {
        const std::string before = p.get(MODEM + "pm-15min-interval[0]");
        Answer xpi = row(".xmlgetrow", X + "Table", {X + "PmType=1", "ifIndex=5011", X + "PmInterval=1"});
        Answer mse = row(".xmlgetrow", M + "Table", {M + "PmType=1", "ifIndex=5011", M + "Interval=1"});
        shown = p.get(MODEM + "pm-15min-interval[0]");
        if (xpi.rows.size() != 1 || mse.rows.size() != 1)
            return false;
        Row &x = xpi.rows[0], &m = mse.rows[0];
        // The modem's own forms: XPI in hundredths, MSE in tenths of a dB.
        auto hundredths = [](const std::string &v) {
            long n = std::stol(v);
            return std::to_string(n / 100) + "." + std::to_string(n % 100);
        };
        auto tenths = [](const std::string &v) {
            long n = std::stol(v);
            return std::to_string(n / 10) + "." + std::to_string(n / 10 * 10 - n);
        };
        const std::string mse_part = "MIN_MSE:" + tenths(m[M + "MinMse"]) + "[db], MAX_MSE:" + tenths(m[M + "MaxMse"]) +
                                     "[db], ABOVE_MSE_THRESH:" + m[M + "exceeded"] + ", ";
        const std::string xpi_part = ", MIN_XPI:" + hundredths(x[X + "PmMinXPI"]) + ", MAX_XPI:" +
                                     hundredths(x[X + "PmMaxXPI"]) + ", IDF:" + (x[X + "IDF"] == "1" ? "X" : "V");
        const long seconds = std::stol(x[X + "BelowThreshold"]);
        built = mse_part + "... BELOW_XPI_THRESH:" + x[X + "BelowThreshold"] + xpi_part;
        return seconds > 0 && below(before) <= seconds && seconds <= below(shown) && shown.rfind(mse_part, 0) == 0 &&
               shown.size() > xpi_part.size() && shown.substr(shown.size() - xpi_part.size()) == xpi_part &&
               x[X + "IDF"] == m[M + "IDF"];
    });
    EXPECT_TRUE(p.set(MODEM + "xpi-threshold", threshold));
    EXPECT_TRUE(same) << shown << "\n" << built;
}

// The pseudowire service table walks the services in use in index order; a row shows its
// service's entry of every counter of the services' shared record, the frame error rate in
// two cells; a service not in use still has its row.
TEST_F(XmlPmCard, PwTableWalksTheServicesInUse)
{
    const std::string TABLE = "genEquipPmPWTable", W = "genEquipPmPW", PWC = "/interfaces/pwc/";
    auto index = [&](const std::string &type, const std::string &service, const std::string &interval) {
        return std::vector<std::string>{W + "PmType=" + type, W + "Id=" + service, W + "Interval=" + interval};
    };
    const std::vector<std::string> columns = {W + "PmType", W + "Id", W + "Interval"};
    // Services 3 and 7: SAToP on TDM ports 3 and 7 over one UDP/IP tunnel.
    ASSERT_EQ(p.set_code(PWC + "ip-addr-udpip-traffic", "10.1.1.1", OPERATOR), 0);
    ASSERT_EQ(p.set_code(PWC + "ip-subnet-udpip-traffic", "255.255.255.0", OPERATOR), 0);
    for (const char *n : {"3", "7"}) {
        const std::string at = std::string("[") + n + "]";
        ASSERT_EQ(p.set_code(PWC + "tdm-ports/channelization" + at, "disable", OPERATOR), 0);
        ASSERT_EQ(p.set_code(PWC + "tdm-ports/clock-source-ref-port" + at, n == std::string("3") ? "4" : "8", OPERATOR),
                  0);
        ASSERT_EQ(p.set_code(PWC + "tdm-ports/admin" + at, "enable", OPERATOR), 0);
    }
    std::string out = unit.shell("cd " + PWC + "tunnels\nadd-udpip-tunnel 1 10.2.2.2 10.1.1.254 none\n"
                                 "cd " + PWC + "pw-profiles\nadd-pw-profile 1\n"
                                 "cd " + PWC + "pws\nadd-pw 3 e1-satop udpip 3 1 1 5003 5003\nmodify-pw 3 enable\n"
                                 "add-pw 7 e1-satop udpip 7 1 1 5007 5007\nmodify-pw 7 enable\n");
    ASSERT_EQ(p.get(PWC + "pws/pw-id[3]"), "3") << out;
    ASSERT_EQ(p.get(PWC + "pws/pw-id[7]"), "7") << out;
    // FER, ES, SES, UAS, FC, missing, misordered and malformed packets.
    ASSERT_EQ(card("pw-pm 3 9 5 2 1 3 11 12 13 1"), "ok");
    ASSERT_EQ(card("pw-pm 7 19 15 12 11 13 21 22 23 1"), "ok");
    pm_speed(100);
    Answer three, seven;
    bool closed = test_wait_for([&] {
        three = row(".xmlgetrow", TABLE, index("2", "3", "1"));
        seven = row(".xmlgetrow", TABLE, index("2", "7", "1"));
        return three.rows.size() == 1 && seven.rows.size() == 1 && three.rows[0][W + "ES"] == "5" &&
               seven.rows[0][W + "ES"] == "15";
    }, 60000);
    pm_speed(1);
    EXPECT_TRUE(closed) << three.doc << "\n" << seven.doc;
    if (closed) {
        std::vector<std::pair<std::string, std::string>> cells = cells_in_order(three.doc);
        ASSERT_EQ(cells.size(), 13u);
        const std::vector<std::pair<std::string, std::string>> expected = {
            {W + "PmType", "2"}, {W + "Id", "3"}, {W + "Interval", "1"}, {W + "MissingPkts", "11"},
            {W + "PktsReOrder", "9"}, {W + "trBfrUnderruns", "9"}, {W + "MisOrderDropped", "12"},
            {W + "MalformedPkt", "13"}, {W + "ES", "5"}, {W + "SES", "2"}, {W + "UAS", "1"}, {W + "FC", "3"},
            {W + "IDF", cells[12].second}};
        EXPECT_EQ(cells, expected);
        EXPECT_EQ(seven.rows[0][W + "PktsReOrder"], "19");
        EXPECT_EQ(seven.rows[0][W + "MalformedPkt"], "23");
    }
    // Service 5 is in no use: its row holds entry 4, which counted nothing.
    Row five = row(".xmlgetrow", TABLE, index("2", "5", "1")).rows.at(0);
    EXPECT_EQ(five[W + "Id"], "5");
    EXPECT_EQ(five[W + "ES"], "0");
    EXPECT_EQ(five[W + "MissingPkts"], "0");

    EXPECT_EQ(next(TABLE, index("", "", ""), columns), "1,3,1");
    EXPECT_EQ(next(TABLE, index("1", "3", "1"), columns), "1,7,1");
    const std::string after = next(TABLE, index("1", "7", "1"), columns);
    EXPECT_EQ(after.substr(1), ",3,1");
    EXPECT_NE(after.substr(0, 1), "1");
    EXPECT_EQ(next(TABLE, index("1", "5", "1"), columns), "1,7,1");
    for (const char *refused : {"0", "65"}) {
        EXPECT_EQ(row(".xmlgetrow", TABLE, index("1", refused, "1")).result, -1) << refused;
        EXPECT_EQ(next(TABLE, index("1", refused, "1"), columns), "1,3,1") << refused;
    }

    EXPECT_EQ(card("pw-pm 3 0 0 0 0 0 0 0 0 1"), "ok");
    EXPECT_EQ(card("pw-pm 7 0 0 0 0 0 0 0 0 1"), "ok");
    // None in use: the first service is one past the table, which has no row.
    out = unit.shell("cd " + PWC + "pws\nmodify-pw 3 disable\ndelete-pw 3\nmodify-pw 7 disable\ndelete-pw 7\n"
                     "cd " + PWC + "pw-profiles\ndelete-pw-profile 1\ncd " + PWC + "tunnels\ndelete-tunnel 1\n");
    for (const char *n : {"3", "7"})
        EXPECT_EQ(p.set_code(PWC + "tdm-ports/admin[" + n + "]", "disable", OPERATOR), 0) << out;
    EXPECT_EQ(next(TABLE, index("", "", ""), columns), "none");
    EXPECT_EQ(row(".xmlgetrow", TABLE, index("1", "3", "1")).rows.size(), 1u);
}

}  // namespace
