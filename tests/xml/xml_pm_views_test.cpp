// The PM report views as a web or NMS back end reads them: ".xmlget" table options through
// build/sim/xmlreq, every reply through xmllint, on units whose clock is set with sim/clock
// (time zone UTC) and whose PM intervals the PM service's "debug-time-factor" completes in
// seconds.
#include "support/shared_unit.h"
#include "support/xml_reply.h"

#include <ctime>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr int OPERATOR = 2;
const std::string FACTOR = "/management/mng-services/pm-service/debug-time-factor";

std::map<std::string, std::string> attributes(const std::string &tag)
{
    static const std::regex attr_re("([A-Za-z0-9_]+)=\"([^\"]*)\"");
    std::map<std::string, std::string> out;
    for (std::sregex_iterator a(tag.begin(), tag.end(), attr_re), end; a != end; ++a)
        out[(*a)[1]] = (*a)[2];
    return out;
}

// One table of a reply: its attributes, header, module element, rows and tableInfo.
struct Cell {
    bool empty = true;
    std::string type, value;
};
struct Table {
    std::string type, text;
    std::vector<std::pair<std::string, std::string>> header;  // num, text
    std::map<std::string, std::string> module, info;
    bool has_module = false, has_info = false;
    std::vector<std::map<int, Cell>> rows;                     // cell rows: cell num to its param
    std::vector<std::map<std::string, std::string>> compact;  // compact rows' attributes
};

std::vector<Table> tables_of(const std::string &doc)
{
    static const std::regex table_re("<table ([^>]*)>(.*?)</table>");
    static const std::regex col_re("<col ([^>]*)>");
    static const std::regex module_re("<module ([^>]*)>");
    static const std::regex info_re("<tableInfo ([^>]*)>");
    static const std::regex row_re("<row ([^>]*)>(.*?)</row>");
    static const std::regex cell_re("<cell num=\"([0-9]+)\">(.*?)</cell>");
    static const std::regex param_re("<param ([^>]*)>");
    std::vector<Table> out;
    for (std::sregex_iterator t(doc.begin(), doc.end(), table_re), end; t != end; ++t) {
        Table table;
        auto a = attributes((*t)[1]);
        table.type = a["type"];
        table.text = a["text"];
        const std::string body = (*t)[2];
        for (std::sregex_iterator c(body.begin(), body.end(), col_re); c != end; ++c) {
            auto ca = attributes((*c)[1]);
            table.header.push_back({ca["num"], ca["text"]});
        }
        std::smatch m;
        if (std::regex_search(body, m, module_re)) {
            table.has_module = true;
            table.module = attributes(m[1]);
        }
        if (std::regex_search(body, m, info_re)) {
            table.has_info = true;
            table.info = attributes(m[1]);
        }
        for (std::sregex_iterator r(body.begin(), body.end(), row_re); r != end; ++r) {
            auto ra = attributes((*r)[1]);
            EXPECT_EQ(ra["num"], std::to_string(table.rows.size() + table.compact.size()));
            const std::string inner = (*r)[2];
            if (ra.size() > 1) {
                EXPECT_EQ(inner, "") << "a compact row holds no cell";
                table.compact.push_back(ra);
                continue;
            }
            std::map<int, Cell> row;
            for (std::sregex_iterator c(inner.begin(), inner.end(), cell_re); c != end; ++c) {
                Cell cell;
                const std::string content = (*c)[2];
                std::smatch p;
                if (std::regex_search(content, p, param_re)) {
                    auto pa = attributes(p[1]);
                    cell.empty = false;
                    cell.type = pa["type"];
                    cell.value = pa["value"];
                }
                row[std::stoi((*c)[1])] = cell;
            }
            table.rows.push_back(row);
        }
        out.push_back(table);
    }
    return out;
}

// Seconds since 1970 of today's hh:mm:ss, UTC.
time_t today_at(int h, int m, int s)
{
    time_t now = time(nullptr);
    return now - now % 86400 + h * 3600 + m * 60 + s;
}

struct PmViewsBase : UnitFixture {
    using UnitFixture::UnitFixture;
    std::vector<Table> get(const std::string &options, std::string *doc_out = nullptr)
    {
        XmlAnswer a = xml_request(unit, ".xmlget " + options, OPERATOR);
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc << "result " << a.result << " printed [" << a.printed << "]";
        if (doc_out != nullptr)
            *doc_out = a.doc;
        return tables_of(a.doc);
    }
    Table one(const std::string &options)
    {
        std::string doc;
        std::vector<Table> t = get(options, &doc);
        EXPECT_EQ(t.size(), 1u) << options << "\n" << doc;
        return t.empty() ? Table{} : t[0];
    }
    // The unit's clock at today's hh:mm:ss UTC.
    void clock_at(int h, int m, int s)
    {
        test_write_file(unit.path("/sim/clock"), std::to_string(long(today_at(h, m, s) - time(nullptr))) + "\n");
    }
    // Completes intervals quickly until the table's count reaches n, then measures in whole
    // intervals again so that the count stays put while it is read.
    void complete(const std::string &options, int n)
    {
        ASSERT_TRUE(p.set(FACTOR, "1000"));
        EXPECT_TRUE(test_wait_for(
            [&] {
                Table t = one(options);
                return t.has_info && std::stoi(t.info["total"]) >= n;
            },
            60000))
            << options;
        ASSERT_TRUE(p.set(FACTOR, "1"));
    }
};

struct XmlPmViews : SharedUnit<XmlPmViews, PmViewsBase> {
    static constexpr const char *TAG = "xmlpmv";
    void start()
    {
        unit.board(test_board({{"board-sub-type", "5"}}));
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1", "TZ=UTC"}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    void TearDown() override { std::remove(unit.path("/sim/clock").c_str()); }
};

std::vector<std::string> nums(const std::vector<std::pair<std::string, std::string>> &header)
{
    std::vector<std::string> out;
    for (const auto &h : header)
        out.push_back(h.first);
    return out;
}

// Completed 15-minute rows carry the end of their interval, newest first, and the running
// interval the current time; a row limit caps the rows, not the count; XPI reads the modem's
// parameter through its own columns.
TEST_F(XmlPmViews, FifteenMinuteRowsAreStampedWithTheEndOfTheirInterval)
{
    complete("-table PM_MSE_15MIN", 3);
    clock_at(10, 7, 30);
    Table t = one("-table PM_MSE_15MIN");
    EXPECT_EQ(t.text, "PM MSE (15 Minutes Interval)");
    EXPECT_EQ(nums(t.header), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(t.header.back().second, "Integrity/Support");
    EXPECT_EQ(t.module, (std::map<std::string, std::string>{{"type", "3"}, {"index", "1"}, {"instance", "1"}}));
    const int total = std::stoi(t.info["total"]);
    ASSERT_GE(total, 3);
    ASSERT_EQ(int(t.rows.size()), total);
    EXPECT_EQ(t.info["start"], "1");
    EXPECT_EQ(t.info["end"], std::to_string(total));
    for (int i = 0; i < total; i++) {
        Cell &when = t.rows[size_t(i)][0];
        EXPECT_EQ(when.type, "11");
        EXPECT_EQ(when.value, std::to_string(today_at(10, 0, 0) - 900 * i)) << "row " << i;
        for (int c = 1; c <= 3; c++)
            EXPECT_EQ(t.rows[size_t(i)][c].type, "3") << c;
        EXPECT_EQ(t.rows[size_t(i)][4].type, "15");
        EXPECT_TRUE(t.rows[size_t(i)][4].value == "0" || t.rows[size_t(i)][4].value == "1");
    }

    Table limited = one("-limittable PM_MSE_15MIN 0 2");
    EXPECT_EQ(limited.rows.size(), 2u);
    // (An interval that ended meanwhile counts.)
    EXPECT_GE(std::stoi(limited.info["total"]), total);
    EXPECT_EQ(limited.info["start"], "1");
    EXPECT_EQ(limited.info["end"], "2");

    Table current = one("-table PM_MSE_CURRENT");
    ASSERT_EQ(current.rows.size(), 1u);
    const long stamp = std::stol(current.rows[0][0].value);
    EXPECT_NEAR(stamp, long(today_at(10, 7, 30)), 5);
    EXPECT_EQ(current.info["start"], "0");
    EXPECT_EQ(current.info["end"], "0");

    // The same modem intervals read through the XPI columns (5, 6, 7 besides MSE's 0, 1, 2).
    Table xpi = one("-limittable PM_XPIC_15MIN 0 1");
    EXPECT_EQ(xpi.text, "PM XPI (15 Minutes Interval)");
    EXPECT_EQ(xpi.header[1].second, "Min XPI (dB)");
    ASSERT_EQ(xpi.rows.size(), 1u);
    EXPECT_EQ(xpi.rows[0][0].value, std::to_string(today_at(10, 0, 0)));
    EXPECT_EQ(xpi.rows[0][1].type, "3");
}

// A completed day's row carries today's midnight (the end of the day it covers) in the
// radio unit's views, and that day's own midnight in the signal level views, which head every
// row with the interface index and write neither module element nor tableInfo.
TEST_F(XmlPmViews, DailyRowsAndTheInterfaceIndexedSignalLevelViews)
{
    complete("-table PM_RFU_MAIN_24HOUR", 1);
    clock_at(10, 7, 30);
    Table main = one("-table PM_RFU_MAIN_24HOUR");
    EXPECT_EQ(main.text, "PM Radio Signal Level (Daily)");
    EXPECT_EQ(main.module, (std::map<std::string, std::string>{{"type", "3"}, {"index", "1"}, {"instance", "1"}}));
    ASSERT_FALSE(main.rows.empty());
    EXPECT_EQ(main.rows[0][0].value, std::to_string(today_at(0, 0, 0)));
    EXPECT_EQ(main.rows[0].size(), 9u);

    Table sl = one("-table PM_RFU_SL_24HR");
    EXPECT_EQ(sl.text, "PM Radio Signal Level 24 Hours Interval");
    EXPECT_FALSE(sl.has_module);
    EXPECT_FALSE(sl.has_info);
    EXPECT_EQ(sl.header.front(), (std::pair<std::string, std::string>{"0", "Interface Index"}));
    ASSERT_GE(sl.rows.size(), main.rows.size());
    for (size_t i = 0; i < sl.rows.size(); i++) {
        EXPECT_EQ(sl.rows[i][0].type, "3");
        EXPECT_EQ(sl.rows[i][0].value, "1");
        EXPECT_EQ(sl.rows[i][1].value, std::to_string(today_at(0, 0, 0) - 86400 * long(i + 1))) << i;
        EXPECT_EQ(sl.rows[i].size(), 10u);
    }
    // The radio aggregate is read the same way from the framer; the running intervals are
    // one row each.
    Table agg = one("-table PM_RADIO_AGG_15MIN_CURRENT");
    ASSERT_EQ(agg.rows.size(), 1u);
    EXPECT_EQ(agg.rows[0][0].value, "1");
    EXPECT_EQ(agg.rows[0].size(), 7u);
    EXPECT_EQ(one("-table PM_RFU_SL_24HR_CURRENT").rows.size(), 1u);
}

// The radio port's throughput and capacity peaks and averages are the port module's 64-bit
// text; every other counter is an integer. The port utilisation view reads an Ethernet port
// up to index 8 and LAG port n - 8 above it.
TEST_F(XmlPmViews, EthernetCountersAndPortUtilisation)
{
    complete("-table PM_ETHERNET_THROUGHPUT_15MIN", 1);
    struct Case {
        const char *view;
        std::vector<std::string> types;  // cells 1.. before the integrity
    } const cases[] = {{"PM_ETHERNET_THROUGHPUT_15MIN", {"5", "5", "3"}},
                       {"PM_ETHERNET_CAPACITY_CURRENT", {"5", "5", "3"}},
                       {"PM_ETHERNET_UTILIZATION_15MIN", {"3", "3", "3"}},
                       {"PM_ETHERNET_ERROR_RATE_CURRENT", {"3"}}};
    for (const Case &c : cases) {
        Table t = one("-table " + std::string(c.view));
        ASSERT_FALSE(t.rows.empty()) << c.view;
        EXPECT_EQ(t.module, (std::map<std::string, std::string>{{"type", "3"}, {"index", "8"}, {"instance", "8"}}));
        for (size_t i = 0; i < c.types.size(); i++) {
            EXPECT_EQ(t.rows[0][int(i) + 1].type, c.types[i]) << c.view << " cell " << i + 1;
            EXPECT_FALSE(t.rows[0][int(i) + 1].value.empty()) << c.view << " cell " << i + 1;
        }
        EXPECT_EQ(t.rows[0][int(c.types.size()) + 1].type, "15") << c.view;
    }

    Table port = one("-indextable PM_ETH_PORT_UTILIZATION_CURRENT 3");
    EXPECT_EQ(port.text, "PM Ethernet Utilization Current Interval");
    EXPECT_EQ(port.module, (std::map<std::string, std::string>{{"type", "3"}, {"index", "3"}, {"instance", "3"}}));
    ASSERT_EQ(port.rows.size(), 1u);
    EXPECT_FALSE(port.rows[0][1].empty) << log();
    EXPECT_EQ(one("-indextable PM_ETH_PORT_UTILIZATION_24HOUR 8").text, "PM Ethernet Port Utilization (Daily)");
    // Index 10 is LAG port 2 (whose utilisation this unit does not measure: empty cells).
    Table lag = one("-indextable PM_ETH_PORT_UTILIZATION_CURRENT 10");
    EXPECT_EQ(lag.module, (std::map<std::string, std::string>{{"type", "3"}, {"index", "2"}, {"instance", "2"}}));
    EXPECT_NE(log().find("Failed to get PM data for col num 1 in path "
                         "/interfaces/ethernet/bridge/lag-port[2]/port-utilization-pm-15."),
              std::string::npos)
        << log();
}

// On a unit without the card its tables are inhibited: the pseudowire service views read as
// those of a source the unit does not have, the running interval one row of empty, logged cells.
TEST_F(XmlPmViews, APseudowireServiceViewWithoutTheCardGivesEmptyCells)
{
    Table current = one("-indextable PM_PW_SERVICE_CURRENT 3");
    EXPECT_EQ(current.text, "PM Service #3 (Current Interval)");
    EXPECT_EQ(current.module, (std::map<std::string, std::string>{{"type", "10"}, {"index", "3"}, {"instance", "3"}}));
    ASSERT_EQ(current.rows.size(), 1u);
    EXPECT_EQ(current.rows[0].size(), 10u);
    for (int num : {18, 19, 20, 21, 22, 23, 25, 26, 27})
        EXPECT_TRUE(current.rows[0][num].empty) << num;
    for (int num : {18, 23, 26})
        EXPECT_NE(log().find("Failed to get PM data for col num " + std::to_string(num) +
                             " in path /interfaces/pwc/pws/pw-pm-15."),
                  std::string::npos)
            << num << log();
    Table history = one("-indextable PM_PW_SERVICE_24HOUR 3");
    EXPECT_TRUE(history.rows.empty());
    EXPECT_EQ(history.info, (std::map<std::string, std::string>{{"total", "0"}, {"start", "0"}, {"end", "0"}}));
    Table compact = one("-indextable PM_PW_SERVICE_CURRENT_CHANNELS 3");
    ASSERT_EQ(compact.compact.size(), 1u);
    EXPECT_EQ(compact.compact[0].size(), 2u) << "num and value0 only";
    EXPECT_TRUE(compact.header.empty());
    EXPECT_EQ(compact.module, (std::map<std::string, std::string>{{"instance", "3"}}));
}

// The members of an index list are decimal whatever their leading zeros ("0201" is module
// 201, not 129); the count takes the first members, and a word that is no number names no
// module.
TEST_F(XmlPmViews, IndexListsAreDecimal)
{
    const struct {
        const char *options;
        std::vector<std::string> modules;  // each table's module index (a trail's: "trail" and its id)
    } cases[] = {
        {"-indexestable PM_E1T1_LINE_CURRENT 2 \"0201 0210\"", {"201", "210"}},
        {"-indexestable PM_E1T1_LINE_CURRENT 1 \"0201 0210\"", {"201"}},
        {"-indexestable PM_E1T1_LINE_CURRENT 3 \"0202 0x10 0203\"", {"202", "203"}},
        {"-indexeslimittable PM_E1T1_LINE_15MIN 2 \" 0204\t0205 \" 0 1", {"204", "205"}},
        {"-trailslimittable PM_TRAILS_EP_15MIN 1 01 0 0 1 012 0 0 0 2", {"trail 1", "trail 12"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        std::string doc;
        std::vector<Table> tables = get(c.options, &doc);
        std::vector<std::string> modules;
        for (const Table &t : tables)
            modules.push_back(t.module.count("index") != 0 ? t.module.at("index")
                                                           : "trail " + t.module.at("instance"));
        EXPECT_EQ(modules, c.modules) << doc;
    }
}

// The trail endpoint views: compact rows when the trails' request asks for them (time, six
// counters, integrity), rows of cells otherwise; the endpoint picks the parameter.
TEST_F(XmlPmViews, TrailEndpointViewsInCompactRows)
{
    complete("-indextable PM_TRAILS_EP1_15MIN 1", 2);
    std::string doc;
    std::vector<Table> trails =
        get("-trailslimittable PM_TRAILS_EP_15MIN 1 1 0 0 1 1 0 0 0 2", &doc);
    ASSERT_EQ(trails.size(), 2u) << doc;
    for (const Table &t : trails) {
        EXPECT_EQ(t.type == "PM_TRAILS_EP1_15MIN" || t.type == "PM_TRAILS_EP3_15MIN", true) << t.type;
        EXPECT_EQ(t.text, "Trail PM (15 Minutes Interval)");
        EXPECT_TRUE(t.header.empty());
        EXPECT_TRUE(t.rows.empty());
        EXPECT_EQ(t.module, (std::map<std::string, std::string>{{"instance", "1"}}));
    }
    ASSERT_EQ(trails[0].compact.size(), 2u) << doc;
    for (const auto &row : trails[0].compact) {
        EXPECT_EQ(row.size(), 9u) << "num and value0 to value7";
        EXPECT_EQ(row.count("value7"), 1u);
    }
    EXPECT_EQ(trails[0].info["end"], "2");
    Table cells = one("-indextable PM_TRAILS_EP3_24HOUR 12");
    EXPECT_EQ(cells.text, "Trail PM (Daily)");
    EXPECT_EQ(cells.module, (std::map<std::string, std::string>{{"type", "2"}, {"index", "12"}, {"instance", "12"}}));
    EXPECT_EQ(cells.header.size(), 8u);
    one("-indextable PM_TRAILS_EP3_CURR24HOUR 300");
    EXPECT_NE(log().find("in path /interfaces/pdh/trails/trail-pm-group/trail-pm[300]/trail-endpoint3-pm-24."),
              std::string::npos)
        << log();
}

// A radio VC's unavailable seconds, in cells or in the compact companion's rows.
TEST_F(XmlPmViews, RadioTdmViews)
{
    Table vc = one("-indextable PM_RADIO_TDM_CURRENT 2");
    EXPECT_EQ(vc.text, "PM TDM #2 (Current Interval)");
    EXPECT_EQ(vc.module, (std::map<std::string, std::string>{{"type", "7"}, {"index", "2"}, {"instance", "2"}}));
    ASSERT_EQ(vc.rows.size(), 1u);
    EXPECT_EQ(vc.rows[0][1].type, "3") << log();
    Table compact = one("-indextable PM_TDM_CHANNELS_CURRENT 2");
    EXPECT_EQ(compact.type, "PM_TDM_CHANNELS_CURRENT");
    EXPECT_EQ(compact.text, vc.text);
    ASSERT_EQ(compact.compact.size(), 1u);
    // The running interval counts on between the two reads.
    EXPECT_EQ(compact.compact[0].size(), 4u) << "num, the time, UAS and the integrity flag";
    EXPECT_EQ(compact.compact[0].count("value2"), 1u);
}

// The 15-minute tables of every source in one reply: the signal level and the radio
// aggregate, one table per E1 port, then the radio script, modem and radio Ethernet tables.
TEST_F(XmlPmViews, AllFifteenMinuteTablesInOneReply)
{
    std::string doc;
    std::vector<Table> all = get("-table PM_ALL_15MIN", &doc);
    std::vector<std::string> types;
    for (const Table &t : all)
        types.push_back(t.type);
    std::vector<std::string> expected = {"PM_RFU_SL_15MIN", "PM_RADIO_AGG_15MIN"};
    for (int n = 1; n <= 16; n++)
        expected.push_back("PM_E1T1_LINE_15MIN");
    for (const char *v : {"PM_MRMC_15MIN", "PM_MSE_15MIN", "PM_XPIC_15MIN", "PM_ETHERNET_ERROR_RATE_15MIN",
                          "PM_ETHERNET_THROUGHPUT_15MIN", "PM_ETHERNET_CAPACITY_15MIN",
                          "PM_ETHERNET_UTILIZATION_15MIN"})
        expected.push_back(v);
    ASSERT_EQ(types, expected) << doc.substr(0, 2000);
    EXPECT_EQ(all[0].text, "PM Radio Signal Level (15 Minutes Interval)");
    EXPECT_EQ(all[0].header.size(), 9u) << "the radio unit's header, without the interface index";
    EXPECT_TRUE(all[0].has_info);
    EXPECT_EQ(all[1].text, "PM Radio Aggregate (15 Minutes Interval)");
    for (int n = 1; n <= 16; n++) {
        const Table &e1 = all[size_t(n + 1)];
        EXPECT_EQ(e1.text, "PM E1 #" + std::to_string(n) + " 15 Minutes Interval");
        EXPECT_EQ(e1.module.at("type"), "2");
        EXPECT_EQ(e1.module.at("index"), std::to_string(n));
    }
    EXPECT_EQ(all[18].text, "PM MRMC (15 Minutes Interval)");
    EXPECT_EQ(all[18].header.size(), 8u);
    // A view id that is not in the catalogue writes nothing.
    EXPECT_TRUE(get("-table PM_MSE_15MIN_CHANNELS").empty());
}

}  // namespace

namespace {

const std::string TM = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/";

// A DS1 unit with the pseudowire card and the traffic manager.
struct XmlPmViewsT1 : SharedUnit<XmlPmViewsT1, PmViewsBase> {
    static constexpr const char *TAG = "xmlpmv-t1";
    void start()
    {
        unit.board(test_board({{"type-of-tdm-interfaces", "2"}, {"board-sub-type", "5"}, {"pw-card", "full"}}));
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1", "TZ=UTC"}), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(test_wait_for([&] { return p.get("/platform/daughter-board/board-type", 5) == "pseudo-wire"; }));
    }
    void TearDown() override
    {
        if (started)
            p.set(FACTOR, "1");
    }
};

// The line views name their port by the request's index and the unit's line type; the STM-1
// views read instance 0 whatever the index.
TEST_F(XmlPmViewsT1, LineViewsReadThePortTheIndexNames)
{
    Table ds1 = one("-indextable PM_E1T1_LINE_15MIN 3");
    EXPECT_EQ(ds1.text, "PM DS1 #3 (15 Minutes Interval)");
    EXPECT_EQ(ds1.module, (std::map<std::string, std::string>{{"type", "2"}, {"index", "3"}, {"instance", "3"}}));
    EXPECT_EQ(nums(ds1.header), (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
    Table current = one("-indextable PM_E1T1_LINE_CURRENT 3");
    EXPECT_EQ(current.text, "PM DS1 #3 Current Interval");
    ASSERT_EQ(current.rows.size(), 1u);
    for (int c = 1; c <= 4; c++)
        EXPECT_FALSE(current.rows[0][c].empty) << c << log();
    one("-indextable PM_E1T1_LINE_CURRENT 17");
    EXPECT_NE(log().find("in path /interfaces/pdh/port-group/e1t1-port[17]/line-pm-15."), std::string::npos) << log();

    Table stm1 = one("-indextable PM_STM1OC3_LINE_CURRENT 5");
    EXPECT_EQ(stm1.text, "PM  #5 (Current Interval)") << "no STM-1 module: no interface name";
    EXPECT_EQ(stm1.module.at("index"), "1");
    ASSERT_EQ(stm1.rows.size(), 1u);
    for (int c = 1; c <= 4; c++)
        EXPECT_FALSE(stm1.rows[0][c].empty) << c << log();
    EXPECT_EQ(log().find("stm1[5]"), std::string::npos);
}

// The queue views take the queue's entries of the traffic manager's shared record: bytes
// passed, frames dropped and passed, or all twelve in compact rows, never the red counters.
TEST_F(XmlPmViewsT1, QueueViewsShowTheirQueuesEntries)
{
    ASSERT_TRUE(p.set(TM + "admin", "enable", OPERATOR));
    ASSERT_TRUE(test_wait_for([&] { return p.get_code(TM + "stats-port-counter-bytes-tx", OPERATOR) == 0; }));
    ASSERT_TRUE(p.set(TM + "pm-calculation-mode", "layer-2", OPERATOR));
    sim_reg({"tm-record", "queue", "8", "green-bytes=6400", "green-frames=100", "green-dropped=7",
             "yellow-bytes=3200", "yellow-frames=50", "yellow-dropped=5", "red-bytes=900", "red-dropped=9"});
    ASSERT_TRUE(p.set(FACTOR, "300"));
    // A quarter that began before the rate shows less: the first steady one.
    Table bytes;
    size_t steady = 0;
    EXPECT_TRUE(test_wait_for(
        [&] {
            bytes = one("-indextable PM_ETM_QUEUE_15MIN 8");
            for (steady = 0; steady < bytes.rows.size(); steady++)
                if (bytes.rows[steady][1].value == "6400")
                    return true;
            return false;
        },
        60000));
    ASSERT_TRUE(p.set(FACTOR, "1"));
    ASSERT_LT(steady, bytes.rows.size());
    EXPECT_EQ(bytes.text, "PM Queue #8 (15 Minutes Interval)");
    EXPECT_EQ(bytes.module, (std::map<std::string, std::string>{{"type", "7"}, {"index", "8"}, {"instance", "8"}}));
    EXPECT_EQ(nums(bytes.header), (std::vector<std::string>{"0", "1", "2", "5", "6", "17"}));
    std::map<int, Cell> row = bytes.rows[steady];
    EXPECT_EQ(row[2].value, "6400");
    EXPECT_EQ(row[5].value, "3200");
    EXPECT_EQ(row[6].value, "3200");
    EXPECT_EQ(row[17].type, "15");

    // Each table is read with its own calls: an interval that closed meanwhile moves the
    // steady row on.
    auto steady_row = [](const std::vector<std::string> &column) {
        for (size_t i = 0; i < column.size(); i++)
            if (column[i] == "6400" || column[i] == "100")
                return i;
        return column.size();
    };
    Table frames = one("-indextable PM_ETM_QUEUE_FRAMES_15MIN 8");
    std::vector<std::string> green;
    for (auto &r : frames.rows)
        green.push_back(r[9].value);
    const size_t f = steady_row(green);
    ASSERT_LT(f, frames.rows.size());
    std::vector<std::string> shown;
    for (int num : {3, 4, 7, 8, 9, 10, 11, 12})
        shown.push_back(frames.rows[f][num].value);
    EXPECT_EQ(shown, (std::vector<std::string>{"7", "7", "5", "5", "100", "100", "50", "50"}));

    Table channels = one("-indextable PM_ETM_QUEUE_15MIN_CHANNELS 8");
    EXPECT_TRUE(channels.header.empty());
    EXPECT_EQ(channels.module, (std::map<std::string, std::string>{{"instance", "8"}}));
    green.clear();
    for (auto &r : channels.compact)
        green.push_back(r["value1"]);
    const size_t c = steady_row(green);
    ASSERT_LT(c, channels.compact.size());
    std::map<std::string, std::string> compact = channels.compact[c];
    EXPECT_EQ(compact.size(), 15u) << "num, the time, twelve counters and the integrity flag";
    std::vector<std::string> values;
    for (int i = 1; i <= 12; i++)
        values.push_back(compact["value" + std::to_string(i)]);
    EXPECT_EQ(values, (std::vector<std::string>{"6400", "6400", "7", "7", "3200", "3200", "5", "5", "100", "100",
                                                "50", "50"}));
    // Queue 7 counted nothing.
    Table other = one("-indextable PM_ETM_QUEUE_15MIN 7");
    for (auto &r : other.rows)
        EXPECT_EQ(r[1].value, "0");
    sim_reg({"tm-record", "queue", "8"});
}

// The card's TDM ports share one record: a port's view shows its own entries; the compact
// companion the same rows.
TEST_F(XmlPmViewsT1, PseudowireTdmPortViews)
{
    Table port = one("-indextable PM_PW_TDM_CURRENT 2");
    EXPECT_EQ(port.text, "PM Port #2 (Current Interval)");
    EXPECT_EQ(port.module, (std::map<std::string, std::string>{{"type", "7"}, {"index", "2"}, {"instance", "2"}}));
    EXPECT_EQ(nums(port.header), (std::vector<std::string>{"0", "18", "19", "20", "27"}));
    ASSERT_EQ(port.rows.size(), 1u);
    for (int num : {18, 19, 20}) {
        EXPECT_EQ(port.rows[0][num].type, "3") << num << log();
        EXPECT_EQ(port.rows[0][num].value, "0") << num;
    }
    Table compact = one("-indextable PM_PW_TDM_CURRENT_CHANNELS 2");
    ASSERT_EQ(compact.compact.size(), 1u);
    EXPECT_EQ(compact.compact[0].count("value3"), 1u);
    EXPECT_EQ(compact.compact[0].count("value4"), 1u) << "the integrity flag";
    EXPECT_EQ(compact.compact[0].count("value5"), 0u);
}

// With the card the pseudowire service views read the pseudowire table's records: the running
// interval one row of counter cells (the record's zeros), a value of each column compact.
TEST_F(XmlPmViewsT1, PseudowireServiceViewsReadThePseudowiresRecords)
{
    Table current = one("-indextable PM_PW_SERVICE_CURRENT 3");
    ASSERT_EQ(current.rows.size(), 1u);
    EXPECT_EQ(current.rows[0].size(), 10u);
    for (int num : {18, 19, 20, 21, 22, 23, 25, 26})
        EXPECT_FALSE(current.rows[0][num].empty) << num << log();
    Table compact = one("-indextable PM_PW_SERVICE_CURRENT_CHANNELS 3");
    ASSERT_EQ(compact.compact.size(), 1u);
    EXPECT_EQ(compact.compact[0].size(), 11u) << "num and a value of each column";
}

}  // namespace

namespace {

struct XmlPmViewsBoard8 : SharedUnit<XmlPmViewsBoard8, PmViewsBase> {
    static constexpr const char *TAG = "xmlpmv-b8";
    void start()
    {
        unit.board(test_board({{"board-type", "8"}, {"board-sub-type", "2"}}));
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1", "TZ=UTC"}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
};

// Board type 8 counts no TDM VCs in its radio script PM.
TEST_F(XmlPmViewsBoard8, RadioScriptViewsHaveTheShortHeader)
{
    Table mrmc = one("-table PM_MRMC_CURRENT");
    EXPECT_EQ(nums(mrmc.header), (std::vector<std::string>{"0", "1", "2", "3", "4", "7"}));
    ASSERT_EQ(mrmc.rows.size(), 1u);
    EXPECT_EQ(mrmc.rows[0].size(), 6u);
    EXPECT_EQ(mrmc.rows[0][7].type, "15");
}

}  // namespace
