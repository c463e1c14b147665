// The PM interval tables as a web or NMS back end walks them, through build/sim/xmlreq with
// every reply document checked by xmllint, on a unit whose PM intervals the PM service's
// "debug-time-factor" completes in seconds.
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
    EXPECT_EQ(row(".xmlgetrow", "genEquipPmRadioMSETable", {MSE + "PmType=1", "ifIndex=5011", MSE + "Interval=1"})
                  .rows.size(),
              1u);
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
    // The ports show it once each has settled its function: the same ports twice running.
    Answer running;
    std::vector<std::string> ports, before;
    ASSERT_TRUE(test_wait_for(
        [&] {
            running = row(".xmlgettable", TABLE, {EU + "PmType=", "ifIndex=", EU + "Interval="});
            before.swap(ports);
            ports.clear();
            for (Row &r : running.rows)
                if (r[EU + "PmType"] == "1")
                    ports.push_back(r["ifIndex"]);
            return !ports.empty() && ports == before;
        },
        60000))
        << running.doc;
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
    for (const Row &r : running.rows)
        EXPECT_LT(r.at("ifIndex"), "5011") << "the radio port or a LAG";
    EXPECT_EQ(next("", "", ""), "1," + ports.front() + ",1");
    if (ports.size() > 1) {
        EXPECT_EQ(next("1", ports[0], "1"), "1," + ports[1] + ",1");
    }
    // After the last port's running interval: the next type that has an interval, at the
    // first port.
    const std::string after = next("1", ports.back(), "1");
    ASSERT_NE(after.find(','), std::string::npos) << after;
    EXPECT_EQ(after.substr(after.find(',')), "," + ports.front() + ",1") << after;
    EXPECT_NE(after.substr(0, 1), "1");
    EXPECT_EQ(row(".xmlgetrow", TABLE, {EU + "PmType=1", "ifIndex=5101", EU + "Interval=1"}).result, -1);
}

}  // namespace
