// The TDM pages and row tables as a web or NMS back end meets them, through build/sim/xmlreq
// (every reply document through xmllint): a T1 unit with the pseudowire card, and an E1 unit
// with the STM-1 daughter board. Each suite shares one started unit among its tests
// (SetUpTestSuite of support/shared_unit.h); each test puts back what the others read.
#include "support/default_trails.h"
#include "support/shared_unit.h"
#include "support/xml_reply.h"

#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

using Row = std::map<std::string, std::string>;

std::vector<Row> reply_rows(const std::string &doc) { return xml_reply_rows(doc); }

// A page's rows: per row, (cell number, the first param's value or "<none>") in order.
using PageRow = std::vector<std::pair<int, std::string>>;
std::vector<PageRow> page_rows(const std::string &doc)
{
    static const std::regex row_re("<row num=\"([0-9]+)\">(.*?)</row>");
    static const std::regex cell_re("<cell num=\"([0-9]+)\">(.*?)</cell>");
    static const std::regex value_re("<param [^>]*value=\"([^\"]*)\"");
    std::vector<PageRow> rows;
    for (std::sregex_iterator r(doc.begin(), doc.end(), row_re), end; r != end; ++r) {
        EXPECT_EQ(std::stoul((*r)[1]), rows.size());
        std::string body = (*r)[2];
        PageRow row;
        for (std::sregex_iterator c(body.begin(), body.end(), cell_re); c != end; ++c) {
            std::string inner = (*c)[2];
            std::smatch v;
            row.push_back({std::stoi((*c)[1]), std::regex_search(inner, v, value_re) ? v.str(1) : "<none>"});
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<int> cell_numbers(const PageRow &row)
{
    std::vector<int> nums;
    for (const auto &cell : row)
        nums.push_back(cell.first);
    return nums;
}

struct TdmBase : UnitFixture {
    using UnitFixture::UnitFixture;
    XmlAnswer row(const std::string &command, const std::string &table, const std::vector<std::string> &cells,
                  int privilege = 2)
    {
        XmlAnswer a = xml_request(unit, xml_row_line(command, table, cells), privilege);
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
        return a;
    }
    std::vector<Row> rows(const std::string &command, const std::string &table, const std::vector<std::string> &cells,
                          int privilege = 2)
    {
        return reply_rows(row(command, table, cells, privilege).doc);
    }
    // The one row of a get-row or get-next-row (empty when none came).
    Row one(const std::string &command, const std::string &table, const std::vector<std::string> &cells)
    {
        std::vector<Row> r = rows(command, table, cells);
        EXPECT_LE(r.size(), 1u);
        return r.empty() ? Row{} : r[0];
    }
    std::string page(const std::string &option, int privilege = 2)
    {
        XmlAnswer a = xml_request(unit, ".xmlget " + option, privilege);
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
        return a.doc;
    }
    std::string cli(const std::string &lines) const { return unit.shell(lines); }
    // A parameter instance's value number as its XML viewer writes it ("" when none).
    std::string number(const std::string &path)
    {
        std::string doc = page("-param " + path, 4);
        static const std::regex value_re(" value=\"(-?[0-9]+)\"");
        std::smatch m;
        return std::regex_search(doc, m, value_re) ? m.str(1) : "";
    }
};

// ---------------------------------------------------------------------------------------
// A T1 unit with the pseudowire card

const std::string SRC = "genEquipSynchronizationSrcTable", SRC_COL = "genEquipSynchronizationSrc";
const std::string TRAILS = "genEquipTdmTrailsTable", TRAIL = "genEquipTdmTrail";

std::string src(const std::string &column, const std::string &value) { return SRC_COL + column + "=" + value; }
std::string trail(const std::string &column, const std::string &value) { return TRAIL + column + "=" + value; }

struct XmlTdmT1 : SharedUnit<XmlTdmT1, TdmBase> {
    static constexpr const char *TAG = "xmltdmt1";
    void start()
    {
        unit.board(test_board({{"type-of-tdm-interfaces", "2"}, {"board-sub-type", "5"}, {"pw-card", "full"}}));
        size_t from = 0;
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(test_wait_for([&] { return p.get("/platform/daughter-board/board-type", 5) == "pseudo-wire"; }));
        ASSERT_TRUE(test_drop_default_trails(unit, from));
        ASSERT_TRUE(p.set("/interfaces/ethernet/bridge/eth-port[1]/admin", "enable"));
    }
    // The sources the sync module shows.
    std::string sources() const { return unit.shell("cd /interfaces/sync\nview-sync-source\n"); }
};

// The T1 page lists the E1/T1 modules with the cable length last; a unit without STM-1 has
// no AIS page; the loopback pages name the line loopbacks after their ports, the card's
// TDM ports "PW #n" and the STM-1 page every row by its parameter.
TEST_F(XmlTdmT1, ConfigurationAndLoopbackPages)
{
    std::string t1 = page("-table CONFIG_T1_TABLE");
    EXPECT_TRUE(has(t1, "<table type=\"CONFIG_T1_TABLE\" text=\"DS1 Ports\"><header><col num=\"0\" text=\"Interface\">"
                        "</col><col num=\"1\" text=\"Enabled\"></col><col num=\"2\" text=\"Priority\"></col><col "
                        "num=\"4\" text=\"Current BER\"></col><col num=\"5\" text=\"AIS Detection\"></col><col num=\"3\" "
                        "text=\"Cable Length\"></col></header>"))
        << t1;
    std::vector<PageRow> ports = page_rows(t1);
    ASSERT_EQ(ports.size(), 16u);
    for (const PageRow &r : ports)
        EXPECT_EQ(cell_numbers(r), (std::vector<int>{0, 1, 2, 4, 5, 3}));
    EXPECT_TRUE(has(t1, "<module type=\"2\" index=\"401\" instance=\"1\">")) << t1;
    EXPECT_FALSE(has(page("-table AIS_STATUS_ON_VC_TABLE"), "<table"));

    std::vector<PageRow> line = page_rows(page("-table LOOPBACK_LINE_TABLE"));
    std::vector<PageRow> pw = page_rows(page("-table LOOPBACK_PW_TDM_TABLE"));
    std::vector<PageRow> stm1 = page_rows(page("-table LOOPBACK_STM1_TABLE"));
    // The E1/T1 ports' loopbacks, then the card's 16 TDM ports'; "timeout" and "counter"
    // have no ".id" and give no rows.
    ASSERT_EQ(line.size(), 32u);
    ASSERT_EQ(pw.size(), 32u);
    ASSERT_EQ(stm1.size(), 32u);
    for (size_t i = 0; i < 16; i++) {
        EXPECT_EQ(line[i][0].second, ports[i][0].second + " loopback");
        EXPECT_EQ(pw[i][0].second, ports[i][0].second + " loopback");
        EXPECT_EQ(stm1[i][0].second, "Line loopback");
        EXPECT_EQ(pw[16 + i][0].second, "PW #" + std::to_string(i + 1) + " loopback");
        EXPECT_EQ(stm1[16 + i][0].second, "Pw tdm loopback");
        EXPECT_EQ(cell_numbers(line[i]), (std::vector<int>{0, 1}));
    }
    EXPECT_EQ(ports[0][0].second, "DS1 #1");
    EXPECT_TRUE(has(page("-table LOOPBACK_LINE_TABLE"), "id=\"/diagnostics/loopback/line-loopback/line-loopback[2]\""));
}

// The sync pages: priorities without a source show only "not_valid"; the clock sources
// without STM-1 rows, each parameter twice; the two code tables.
TEST_F(XmlTdmT1, SyncPages)
{
    std::vector<PageRow> sources = page_rows(page("-table SYNC_SOURCE_TABLE"));
    ASSERT_EQ(sources.size(), 4u);
    for (const PageRow &r : sources)
        EXPECT_EQ(r, (PageRow{{0, "0"}}));
    std::string clocks = page("-table CLOCK_SOURCE_TABLE");
    EXPECT_TRUE(has(clocks, "<table type=\"SYNC_SOURCE_TABLE\" text=\"Clock Source\">")) << clocks;
    EXPECT_FALSE(has(clocks, "sdh/stm1")) << clocks;
    EXPECT_TRUE(has(clocks, "/interfaces/pw-tdm/pw-reference-clock")) << clocks;
    static const std::regex id_re("<cell num=\"1\"><param id=\"([^\"]*)\".*?<cell num=\"2\"><param id=\"([^\"]*)\"");
    int same = 0;
    for (std::sregex_iterator m(clocks.begin(), clocks.end(), id_re), end; m != end; ++m, same++)
        EXPECT_EQ((*m)[1], (*m)[2]);
    EXPECT_GE(same, 3);
    auto codes = [&](const std::string &table) {
        std::vector<std::string> values;
        std::string doc = page("-table " + table);
        static const std::regex v("<param value=\"([0-9]+)\" type=\"3\"");
        for (std::sregex_iterator m(doc.begin(), doc.end(), v), end; m != end; ++m)
            values.push_back((*m)[1]);
        return values;
    };
    EXPECT_EQ(codes("SYNC_E1"), (std::vector<std::string>{"0", "255", "1", "255", "2", "255", "255", "255", "3", "255",
                                                          "255", "4", "255", "255", "255", "15", "16"}));
    EXPECT_EQ(codes("T1SYNCT1"), (std::vector<std::string>{"0", "1", "255", "255", "3", "255", "255", "2", "255", "255",
                                                           "5", "255", "6", "4", "7", "15", "16"}));
}

// The E1/T1 port rows start at 401 on a T1 unit and wrap; the port group is one row whose
// per-range line code reaches that range only; the current BER cannot be written.
TEST_F(XmlTdmT1, E1T1PortAndGroupTables)
{
    const std::string table = "genEquipInterfacesE1T1Table";
    for (const auto &[from, to] : std::vector<std::pair<std::string, std::string>>{
             {"416", "401"}, {"5", "401"}, {"403", "404"}, {"", "401"}})
        EXPECT_EQ(one(".xmlgetnextrow", table, {"ifIndex=" + from})["ifIndex"], to) << from;
    for (const char *index : {"400", "200", "417"})
        EXPECT_EQ(row(".xmlgetrow", table, {std::string("ifIndex=") + index}).result, -1) << index;
    EXPECT_EQ(rows(".xmlgettable", table, {"ifIndex="}).size(), 16u);
    const std::string port = "/interfaces/pdh/port-group/e1t1-port[3]/";
    Row before = one(".xmlgetrow", table, {"ifIndex=403"});
    EXPECT_EQ(before["genEquipInterfacesE1T1Priority"], number(port + "e1t1-priority"));
    EXPECT_EQ(before.size(), 6u);
    EXPECT_EQ(row(".xmlsetrow", table, {"ifIndex=403", "genEquipInterfacesE1T1CurrBER=2",
                                         "genEquipInterfacesE1T1Priority=1"})
                  .result,
              0);
    // The BER is measured: its value moves by itself as the measured time grows (7, then 8),
    // so the write is judged by the value it tried, which an error-free line never reaches.
    Row after = one(".xmlgetrow", table, {"ifIndex=403"});
    ASSERT_NE(before["genEquipInterfacesE1T1CurrBER"], "2");
    EXPECT_NE(after["genEquipInterfacesE1T1CurrBER"], "2");
    EXPECT_EQ(p.get(port + "e1t1-priority"), "low");
    EXPECT_TRUE(p.set(port + "e1t1-priority", "high"));

    const std::string group = "genEquipInterfacesE1T1PortGroupTable", id = "genEquipInterfacesE1T1PortGroupId";
    EXPECT_EQ(one(".xmlgetnextrow", group, {id + "=1"})[id], "1");
    EXPECT_EQ(row(".xmlgetrow", group, {id + "=2"}).result, -1);
    Row g = one(".xmlgetrow", group, {id + "=1"});
    ASSERT_EQ(g.size(), 8u);
    const std::string code = g["genEquipInterfacesE1T1PortGroupLineCode"];
    const std::string range = g["genEquipInterfacesE1T1PortGroupLineCode1to8"];
    const std::string other = range == "1" ? "2" : "1";
    ASSERT_EQ(row(".xmlsetrow", group, {id + "=1", "genEquipInterfacesE1T1PortGroupLineCode1to8=" + other}).result, 0);
    Row changed = one(".xmlgetrow", group, {id + "=1"});
    EXPECT_EQ(changed["genEquipInterfacesE1T1PortGroupLineCode1to8"], other);
    EXPECT_EQ(changed["genEquipInterfacesE1T1PortGroupLineCode"], code) << "the whole group's code changed too";
    EXPECT_EQ(row(".xmlsetrow", group, {id + "=1", "genEquipInterfacesE1T1PortGroupLineCode1to8=" + range}).result, 0);
}

// The card's row and its TDM ports from 433: instance 1 of the port parameters, instance 0
// of the shared timeout; the card's writes go to instance 1 even without an index.
// The card's tables indexed by two cells refuse a row too short for their index.
TEST_F(XmlTdmT1, CardTablesRefuseShortIndexRows)
{
    EXPECT_EQ(xml_short_rows_check(unit,
                                   {{"genEquipServicesPWBundlesTable", "genEquipServicesPWBundlesBundleId"},
                                    {"genEquipServicesPWPSNTunnelsTable", "genEquipServicesPWPSNTunnelsSlotNumber"}},
                                   0),
              "");
}

TEST_F(XmlTdmT1, CardAndCardPortTables)
{
    const std::string ports = "genEquipInterfacesServicesPWTDMPortsTable", col = "genEquipInterfacesServicesPWTDMPorts";
    Row first = one(".xmlgetrow", ports, {"ifIndex=433"});
    ASSERT_EQ(first.size(), 14u);
    EXPECT_EQ(first[col + "LineType"], number("/interfaces/pwc/tdm-ports/line-type[1]"));
    EXPECT_EQ(first[col + "Timeout"], number("/interfaces/pwc/tdm-ports/timeout"));
    EXPECT_EQ(first[col + "ClkSrcPWId"], "1");
    EXPECT_EQ(one(".xmlgetnextrow", ports, {"ifIndex=448"})["ifIndex"], "433");
    EXPECT_EQ(one(".xmlgetnextrow", ports, {"ifIndex=440"})["ifIndex"], "441");
    EXPECT_EQ(row(".xmlgetrow", ports, {"ifIndex=449"}).result, -1);
    EXPECT_EQ(row(".xmlsetrow", ports, {"ifIndex=433", col + "ClkSrcPWId=5"}).result, 0);

    const std::string card = "genEquipInterfacesPWCardTable", slot = "genEquipInterfacesPWCardSlotNumber";
    Row r = one(".xmlgetrow", card, {slot + "=1"});
    ASSERT_EQ(r.size(), 12u);
    EXPECT_EQ(r[slot], "1");
    EXPECT_EQ(one(".xmlgetnextrow", card, {slot + "="})[slot], "1");
    const std::string path = "/interfaces/pwc/ip-subnet-udpip-traffic", column = "genEquipInterfacesPWCardIpSubnetUdpIpTraffic";
    const std::string old = p.get(path);
    EXPECT_EQ(r[column], std::to_string(int32_t(std::stoul(number(path)))));
    EXPECT_EQ(row(".xmlsetrow", card, {column + "=0xFFFF0000"}).result, 0);
    EXPECT_EQ(p.get(path), "255.255.0.0");
    EXPECT_EQ(one(".xmlgetrow", card, {slot + "=1"})[column], "-65536");
    for (const char *command : {".xmlcreaterow", ".xmldeleterow"})
        EXPECT_EQ(row(command, card, {slot + "=1", column + "=0xFFFFFF00"}).result, 0) << command;
    EXPECT_EQ(p.get(path), "255.255.0.0");
    EXPECT_TRUE(p.set(path, old));
    // Without an STM-1 module the STM-1 tables have nothing.
    EXPECT_EQ(row(".xmlgetrow", "genEquipInterfacesSdhTable", {"ifIndex=151"}).result, -1);
    EXPECT_TRUE(rows(".xmlgettable", "genEquipInterfacesSdhLpVcTable", {"ifIndex=", "genEquipInterfacesSdhLpVcId="})
                    .empty());
}

// The clock-source tables: 32 E1/T1 rows of which the walk visits the unit's ports, six
// Ethernet rows written straight to "clock-source".
TEST_F(XmlTdmT1, ClockSourceTables)
{
    const std::string pdh = "genEquipSynchronizationPDHClkSrcTable", num = "genEquipSynchronizationPDHClkSrcIFNum";
    EXPECT_EQ(one(".xmlgetnextrow", pdh, {num + "=32"})[num], "1");
    EXPECT_EQ(one(".xmlgetnextrow", pdh, {num + "=16"})[num], "1");
    EXPECT_EQ(row(".xmlgetrow", pdh, {num + "=33"}).result, -1);
    EXPECT_EQ(row(".xmlgetrow", pdh, {num + "=20"}).result, -1);
    std::vector<Row> all = rows(".xmlgettable", pdh, {num + "="});
    ASSERT_EQ(all.size(), 16u);
    EXPECT_EQ(all[15][num], "16");

    const std::string eth = "genEquipSynchronizationEthernetClkSrcTable", slot = "genEquipSynchronizationEthernetClkSrcSlot";
    const std::string source = "genEquipSynchronizationEthernetClkSrcSource";
    // The unit keeps one Ethernet clock source: row 1 is it, the other rows cannot be read.
    EXPECT_EQ(row(".xmlsetrow", eth, {slot + "=1", source + "=1"}).result, 0);
    EXPECT_EQ(p.get("/interfaces/ethernet/clock-source"), "sync");
    EXPECT_EQ(one(".xmlgetrow", eth, {slot + "=1"})[source], "1");
    std::vector<Row> eth_rows = rows(".xmlgettable", eth, {slot + "="});
    ASSERT_EQ(eth_rows.size(), 1u);
    EXPECT_EQ(eth_rows[0][source], "1");
    EXPECT_EQ(row(".xmlsetrow", eth, {slot + "=2", source + "=0"}).result, -1);
    EXPECT_EQ(row(".xmlsetrow", eth, {slot + "=7", source + "=0"}).result, -1);
    EXPECT_EQ(row(".xmlsetrow", eth, {slot + "=1", source + "=0"}).result, 0);
    EXPECT_EQ(p.get("/interfaces/ethernet/clock-source"), "local");
}

// A source given in two set-rows of one connection runs one line; the view and the page show
// it; "none" removes it; Ethernet's line has no interface text; the pseudowire reference is
// a source the sync module takes; another connection's half never completes this one's.
TEST_F(XmlTdmT1, SyncSourceRowsGatherOneSource)
{
    Row empty = one(".xmlgetrow", SRC, {src("Priority", "1")});
    for (const char *column : {"Slot", "Type", "Num", "Quality", "ReceivedSSM"})
        EXPECT_EQ(empty[SRC_COL + column], "-1") << column;
    EXPECT_EQ(empty[SRC_COL + "Valid"], "0");
    EXPECT_EQ(empty[SRC_COL + "Admin"], "3");
    EXPECT_EQ(empty[SRC_COL + "Trail"], "3");

    std::vector<XmlAnswer> pair = xml_requests(
        unit,
        {xml_row_line(".xmlsetrow", SRC, {src("Priority", "1"), src("Slot", "0"), src("Type", "0")}),
         xml_row_line(".xmlsetrow", SRC, {src("Priority", "1"), src("Trail", "1"), src("Num", "3"), src("Quality", "1")})},
        2);
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0].result, 0);
    EXPECT_EQ(pair[1].result, 0) << pair[1].printed;
    EXPECT_TRUE(has(cli("cd /management/mng-services/log-srv/config-log\nview-config-log\n"),
                    "interfaces/sync/set-sync-source"));
    Row set = one(".xmlgetrow", SRC, {src("Priority", "1")});
    EXPECT_EQ(set[SRC_COL + "Valid"], "1");
    EXPECT_EQ(set[SRC_COL + "Num"], "3");
    EXPECT_EQ(set[SRC_COL + "Admin"], "2");
    EXPECT_EQ(set[SRC_COL + "Quality"], "1");
    std::vector<PageRow> shown = page_rows(page("-table SYNC_SOURCE_TABLE"));
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0], (PageRow{{0, "1"}, {1, ""}, {2, "0"}, {3, "T1"}, {4, "3"}, {5, "PRS"}, {6, shown[0][6].second}}));

    // Quality 3 is named TransitNode, which the T1 unit codes 4: shown as 5.
    EXPECT_EQ(row(".xmlsetrow", SRC, {src("Priority", "3"), src("Type", "5"), src("Slot", "0"), src("Quality", "3")})
                  .result,
              0);
    Row eth = one(".xmlgetrow", SRC, {src("Priority", "3")});
    EXPECT_EQ(eth[SRC_COL + "Type"], "5");
    EXPECT_EQ(eth[SRC_COL + "Quality"], "5");
    std::string view = sources();
    EXPECT_TRUE(has(view, "Ethernet")) << view;
    EXPECT_EQ(page_rows(page("-table SYNC_SOURCE_TABLE"))[2][3].second, "Ethernet");

    // The pseudowire reference: its keyword is one the command knows.
    XmlAnswer ref = row(".xmlsetrow", SRC, {src("Priority", "2"), src("Type", "6"), src("Slot", "0"), src("Quality", "1")});
    EXPECT_FALSE(has(ref.printed, "Invalid parameter")) << ref.printed;
    EXPECT_EQ(row(".xmlsetrow", SRC, {src("Priority", "2"), src("Admin", "3")}).result, 0);
    EXPECT_EQ(one(".xmlgetrow", SRC, {src("Priority", "2")})[SRC_COL + "Valid"], "0");
    // A quality the list does not name runs nothing.
    EXPECT_EQ(row(".xmlsetrow", SRC, {src("Priority", "2"), src("Type", "5"), src("Slot", "0"), src("Quality", "17")})
                  .result,
              -1);
    EXPECT_EQ(one(".xmlgetrow", SRC, {src("Priority", "2")})[SRC_COL + "Valid"], "0");

    // "none" clears the connection's half-given source too: the next one is taken whole.
    std::vector<XmlAnswer> removed = xml_requests(
        unit,
        {xml_row_line(".xmlsetrow", SRC, {src("Priority", "1"), src("Slot", "0")}),
         xml_row_line(".xmlsetrow", SRC, {src("Priority", "1"), src("Admin", "3")}),
         xml_row_line(".xmlsetrow", SRC, {src("Priority", "3"), src("Admin", "3")}),
         xml_row_line(".xmlsetrow", SRC, {src("Priority", "4"), src("Trail", "1"), src("Num", "4"), src("Quality", "1")})},
        2);
    ASSERT_EQ(removed.size(), 4u);
    for (const XmlAnswer &a : removed)
        EXPECT_EQ(a.result, 0) << a.printed;
    for (const char *priority : {"1", "3", "4"})
        EXPECT_EQ(one(".xmlgetrow", SRC, {src("Priority", priority)})[SRC_COL + "Valid"], "0") << priority;

    // Two connections' halves stay apart.
    RequestClient own;
    ASSERT_TRUE(own.connect(unit.path("/tmp/vrex1")));
    EXPECT_EQ(xml_call(own, xml_row_line(".xmlsetrow", SRC, {src("Priority", "4"), src("Slot", "0"), src("Type", "0")}), 2)
                  .result,
              0);
    EXPECT_EQ(row(".xmlsetrow", SRC, {src("Priority", "4"), src("Trail", "1"), src("Num", "4"), src("Quality", "1")})
                  .result,
              0);
    EXPECT_EQ(one(".xmlgetrow", SRC, {src("Priority", "4")})[SRC_COL + "Valid"], "0");
    EXPECT_EQ(xml_call(own, xml_row_line(".xmlsetrow", SRC, {src("Priority", "4"), src("Trail", "1"), src("Num", "4"),
                                                          src("Quality", "1")}),
                       2)
                  .result,
              0);
    EXPECT_EQ(one(".xmlgetrow", SRC, {src("Priority", "4")})[SRC_COL + "Num"], "4");
    EXPECT_EQ(row(".xmlsetrow", SRC, {src("Priority", "4"), src("Admin", "3")}).result, 0);
    // A viewer may look but not set.
    EXPECT_EQ(row(".xmlsetrow", SRC, {src("Priority", "4"), src("Admin", "3")}, 0).result, -1);
    EXPECT_EQ(row(".xmlgetrow", SRC, {src("Priority", "5")}).result, -1);
}

// The trails table: rows added through add-trail, listed by id and on both trail pages
// (only valid records), activated, described and deleted by id; bad ids run nothing.
TEST_F(XmlTdmT1, TrailsTableAndPages)
{
    EXPECT_TRUE(rows(".xmlgetnextrow", TRAILS, {trail("ID", "")}).empty());
    // An empty table is an answer, not a failure.
    XmlAnswer none = row(".xmlgettable", TRAILS, {trail("ID", "")});
    EXPECT_EQ(none.result, 0);
    EXPECT_TRUE(reply_rows(none.doc).empty()) << none.doc;
    EXPECT_FALSE(has(log(), "handle_process_table fail")) << log();
    // No Protected cell: the unprotected line, "line" for the missing source type; "10"
    // names a radio by its first digit; "9" names nothing the module takes.
    XmlAnswer a = row(".xmlcreaterow", TRAILS,
                      {trail("ID", "T-A"), trail("Descr", "first one"), trail("AcmPrio", "1"), trail("OperStatus", "1"),
                       trail("SrcSlot", "0"), trail("SrcNum", "1"), trail("Dest1Slot", "0"), trail("Dest1Type", "1"),
                       trail("Dest1Num", "1")});
    EXPECT_EQ(a.result, 0) << a.printed;
    XmlAnswer b = row(".xmlcreaterow", TRAILS,
                      {trail("ID", "T-B"), trail("Descr", "b"), trail("AcmPrio", "0"), trail("OperStatus", "1"),
                       trail("SrcSlot", "0"), trail("SrcType", "10"), trail("SrcNum", "2"), trail("Dest1Slot", "0"),
                       trail("Dest1Type", "0"), trail("Dest1Num", "2")});
    EXPECT_EQ(b.result, 0) << b.printed;
    EXPECT_EQ(row(".xmlcreaterow", TRAILS,
                  {trail("ID", "T-C"), trail("SrcSlot", "0"), trail("SrcType", "9"), trail("SrcNum", "3"),
                   trail("Dest1Slot", "0"), trail("Dest1Type", "1"), trail("Dest1Num", "3")})
                  .result,
              -1);
    EXPECT_TRUE(one(".xmlgetrow", TRAILS, {trail("ID", "T-C")}).empty());
    // Protected "1": the line with the second destination (which a stand-alone unit refuses).
    XmlAnswer prot = row(".xmlcreaterow", TRAILS,
                         {trail("ID", "T-P"), trail("Protected", "1"), trail("SrcSlot", "0"), trail("SrcNum", "4"),
                          trail("Dest1Slot", "0"), trail("Dest1Type", "1"), trail("Dest1Num", "4"),
                          trail("Dest2Slot", "0"), trail("Dest2Type", "1"), trail("Dest2Num", "5")});
    EXPECT_EQ(prot.result, 0) << prot.printed;
    EXPECT_EQ(one(".xmlgetrow", TRAILS, {trail("ID", "T-P")})[TRAIL + "Dest2Num"], "5");
    EXPECT_EQ(row(".xmldeleterow", TRAILS, {trail("ID", "T-P")}).result, 0);
    EXPECT_EQ(row(".xmlcreaterow", TRAILS,
                  {trail("ID", "T-D"), trail("OperStatus", "0"), trail("SrcSlot", "0"), trail("SrcNum", "6"),
                   trail("Dest1Slot", "0"), trail("Dest1Type", "1"), trail("Dest1Num", "6")})
                  .result,
              0);
    EXPECT_EQ(row(".xmlcreaterow", TRAILS,
                  {trail("ID", "T-E"), trail("SrcSlot", "0"), trail("SrcNum", "7"), trail("Dest1Slot", "0"),
                   trail("Dest1Type", "1"), trail("Dest1Num", "7")})
                  .result,
              0);

    Row ra = one(".xmlgetrow", TRAILS, {trail("ID", "T-A")});
    EXPECT_EQ(ra[TRAIL + "Descr"], "first one");
    EXPECT_EQ(ra[TRAIL + "SrcType"], "0");
    EXPECT_EQ(ra[TRAIL + "Dest1Type"], "1");
    EXPECT_EQ(ra[TRAIL + "AcmPrio"], "1");
    EXPECT_EQ(ra[TRAIL + "RowStatus"], "1");
    EXPECT_EQ(ra.size(), 21u);
    EXPECT_EQ(one(".xmlgetrow", TRAILS, {trail("ID", "T-B")})[TRAIL + "SrcType"], "1");
    EXPECT_EQ(one(".xmlgetnextrow", TRAILS, {trail("ID", "")})[TRAIL + "ID"], "T-A");
    EXPECT_EQ(one(".xmlgetnextrow", TRAILS, {trail("ID", "T-A")})[TRAIL + "ID"], "T-B");
    EXPECT_TRUE(rows(".xmlgetnextrow", TRAILS, {trail("ID", "T-E")}).empty());
    std::vector<Row> listed = rows(".xmlgettable", TRAILS, {trail("ID", "")});
    ASSERT_EQ(listed.size(), 4u) << cli("cd /interfaces/pdh/trails\nshow-all-trails\n");
    EXPECT_EQ(listed[3][TRAIL + "ID"], "T-E");

    // A trail whose record is not valid is neither listed nor counted on the pages.
    ASSERT_EQ(p.get("/interfaces/pdh/trails/trail.id[2]"), "T-B");
    const std::string partial = "/interfaces/pdh/trails/trail.record-state[2]";
    ASSERT_EQ(p.get(partial), "valid");
    ASSERT_TRUE(p.set(partial, "partial"));
    std::string list = page("-limittable TRAILS_TABLE 0 9", 4);
    EXPECT_TRUE(has(list, "<table type=\"TRAILS_TABLE\" text=\"TDM Trails List\">")) << list;
    EXPECT_TRUE(has(list, "<tableInfo total=\"3\" start=\"0\" end=\"2\">")) << list;
    std::vector<PageRow> shown = page_rows(list);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(cell_numbers(shown[0]), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(shown[0][0].second, "T-A");
    EXPECT_EQ(shown[1][0].second, "T-D");
    EXPECT_TRUE(has(page("-limittable TRAILS_TABLE 1 1", 4), "<tableInfo total=\"3\" start=\"1\" end=\"1\">"));
    std::vector<PageRow> pm = page_rows(page("-table TRAILS_PM_TABLE", 4));
    ASSERT_EQ(pm.size(), 3u);
    EXPECT_EQ(pm[0][0], (std::pair<int, std::string>{1000, "1"}));
    EXPECT_EQ(pm[1][0], (std::pair<int, std::string>{1000, "3"}));
    EXPECT_EQ(pm[2][0], (std::pair<int, std::string>{1000, "4"}));
    EXPECT_EQ(pm[0].size(), 14u);
    EXPECT_EQ(pm[0][1], (std::pair<int, std::string>{0, "T-A"}));
    // The trails' columns are the trails module's own: every session the menu offers the
    // pages to reads the same rows and values, and may change none of them.
    for (int privilege : {0, 2, 3}) {
        SCOPED_TRACE(privilege);
        std::string lower = page("-limittable TRAILS_TABLE 0 9", privilege);
        EXPECT_EQ(page_rows(lower), shown);
        EXPECT_FALSE(has(lower, "access=\"2\"")) << lower;
        EXPECT_FALSE(has(lower, "access=\"3\"")) << lower;
        EXPECT_EQ(page_rows(page("-table TRAILS_PM_TABLE", privilege)), pm);
    }
    // A sync source carried by a trail shows the trail's id to every session too.
    std::vector<XmlAnswer> source = xml_requests(
        unit,
        {xml_row_line(".xmlsetrow", SRC, {src("Priority", "1"), src("Slot", "0"), src("Type", "0")}),
         xml_row_line(".xmlsetrow", SRC, {src("Priority", "1"), src("Trail", "2"), src("Num", "1"), src("Quality", "1")})},
        4);
    ASSERT_EQ(source.size(), 2u);
    ASSERT_EQ(source[1].result, 0) << source[1].printed;
    for (int privilege : {4, 2, 0}) {
        std::vector<PageRow> sources = page_rows(page("-table SYNC_SOURCE_TABLE", privilege));
        ASSERT_FALSE(sources.empty());
        ASSERT_GE(sources[0].size(), 2u);
        EXPECT_EQ(sources[0][1], (std::pair<int, std::string>{1, "T-A"})) << privilege;
    }
    EXPECT_EQ(row(".xmlsetrow", SRC, {src("Priority", "1"), src("Admin", "3")}, 4).result, 0);
    ASSERT_TRUE(p.set(partial, "valid"));

    // Changes by id: activation, description; other columns refused; unknown or overlong
    // ids change nothing.
    EXPECT_EQ(row(".xmlsetrow", TRAILS, {trail("ID", "T-D"), trail("OperStatus", "1")}).result, 0);
    EXPECT_EQ(one(".xmlgetrow", TRAILS, {trail("ID", "T-D")})[TRAIL + "OperStatus"], "1");
    EXPECT_EQ(row(".xmlsetrow", TRAILS, {trail("ID", "T-D"), trail("Descr", "it's two words")}).result, 0);
    EXPECT_EQ(one(".xmlgetrow", TRAILS, {trail("ID", "T-D")})[TRAIL + "Descr"], "it's two words");
    EXPECT_EQ(row(".xmlsetrow", TRAILS, {trail("ID", "T-D"), trail("AcmPrio", "0")}).result, -1);
    EXPECT_EQ(row(".xmlsetrow", TRAILS, {trail("ID", "NOPE"), trail("OperStatus", "0")}).result, 0);
    EXPECT_TRUE(one(".xmlgetrow", TRAILS, {trail("ID", "NOPE")}).empty());
    const std::string longer = "T-D" + std::string(17, 'x');
    for (const char *command : {".xmlgetrow", ".xmlsetrow", ".xmlcreaterow", ".xmldeleterow"})
        EXPECT_EQ(row(command, TRAILS,
                      {trail("ID", longer), trail("OperStatus", "0"), trail("SrcSlot", "0"), trail("SrcNum", "8"),
                       trail("Dest1Slot", "0"), trail("Dest1Type", "1"), trail("Dest1Num", "8")})
                      .result,
                  -1)
            << command;
    EXPECT_EQ(rows(".xmlgettable", TRAILS, {trail("ID", "")}).size(), 4u);

    for (const char *id : {"T-A", "T-B", "T-D", "T-E"})
        EXPECT_EQ(row(".xmldeleterow", TRAILS, {trail("ID", id)}).result, 0) << id;
    EXPECT_TRUE(rows(".xmlgettable", TRAILS, {trail("ID", "")}).empty());
    EXPECT_EQ(row(".xmldeleterow", TRAILS, {trail("ID", "T-A")}).result, 0);
}

// The interface types of the table are the trails module's (3 a pseudowire TDM port, 4 a
// chain, 5 a sync interface) both ways: a row read is created again with the types it shows.
TEST_F(XmlTdmT1, TrailTypesAreTheTrailsModules)
{
    XmlAnswer pw = row(".xmlcreaterow", TRAILS,
                       {trail("ID", "T-PW"), trail("OperStatus", "1"), trail("SrcSlot", "0"), trail("SrcType", "3"),
                        trail("SrcNum", "2"), trail("Dest1Slot", "0"), trail("Dest1Type", "1"), trail("Dest1Num", "1")});
    ASSERT_EQ(pw.result, 0) << pw.printed;
    Row read = one(".xmlgetrow", TRAILS, {trail("ID", "T-PW")});
    EXPECT_EQ(read[TRAIL + "SrcType"], "3");
    EXPECT_EQ(p.get("/interfaces/pdh/trails/trail.src-if-type[1]"), "pw-tdm-port");
    EXPECT_EQ(p.get("/interfaces/pdh/trails/trail.src-if-num[1]"), "2");
    // Deleted and created again from the cells it read: the same pseudowire TDM port trail.
    std::vector<std::string> again = {trail("ID", "T-PW")};
    for (const auto &[name, value] : read)
        if (name != TRAIL + "ID")
            again.push_back(name + "=" + value);
    ASSERT_EQ(row(".xmldeleterow", TRAILS, {trail("ID", "T-PW")}).result, 0);
    XmlAnswer recreated = row(".xmlcreaterow", TRAILS, again);
    ASSERT_EQ(recreated.result, 0) << recreated.printed;
    EXPECT_EQ(one(".xmlgetrow", TRAILS, {trail("ID", "T-PW")}), read);
    EXPECT_EQ(p.get("/interfaces/pdh/trails/trail.src-if-type[1]"), "pw-tdm-port");

    // Chain and sync edges come from the trails module itself, never from add-trail: a row
    // showing one hands the module the type's own name, which it refuses by that name.
    for (const auto &[type, name] : {std::pair<const char *, const char *>{"4", "chain"}, {"5", "sync"}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(p.store("/interfaces/pdh/trails/trail.src-if-type[1]", name));
        Row shown = one(".xmlgetrow", TRAILS, {trail("ID", "T-PW")});
        EXPECT_EQ(shown[TRAIL + "SrcType"], type);
        std::vector<std::string> cells = {trail("ID", "T-X")};
        for (const auto &[column, value] : shown)
            if (column != TRAIL + "ID")
                cells.push_back(column + "=" + value);
        XmlAnswer refused = row(".xmlcreaterow", TRAILS, cells);
        EXPECT_EQ(refused.result, -1);
        EXPECT_TRUE(has(refused.printed, std::string("Interface (") + name + ") is not valid")) << refused.printed;
    }
    ASSERT_TRUE(p.store("/interfaces/pdh/trails/trail.src-if-type[1]", "pw-tdm-port"));
    EXPECT_EQ(row(".xmldeleterow", TRAILS, {trail("ID", "T-PW")}).result, 0);
    EXPECT_TRUE(rows(".xmlgettable", TRAILS, {trail("ID", "")}).empty());
}

// ---------------------------------------------------------------------------------------
// An E1 unit with the STM-1 daughter board

struct XmlTdmStm1 : SharedUnit<XmlTdmStm1, TdmBase> {
    static constexpr const char *TAG = "xmltdmstm1";
    void start()
    {
        unit.board(test_board({{"daughter-board", "stm1"}}));
        size_t from = 0;
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1", "QOMD_FPGA_READ_WAIT_MS=3000"}), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.becomes("/interfaces/sdh/stm1/entity-state", "ready", 60000));
        ASSERT_TRUE(test_drop_default_trails(unit, from));
    }
};

// The AIS page of an "stm1" interface; the STM-1 tables' one row and 63 VCs; the STM-1
// loopback's own row; the E1 rows from 201; the clock sources with the STM-1 rows.
// The low-order VC table, indexed by the interface and the VC, refuses a row too short for
// its index (a viewer's get-row with the interface alone once ended the daemon).
TEST_F(XmlTdmStm1, VcTableRefusesShortIndexRows)
{
    EXPECT_EQ(xml_short_rows_check(unit, {{"genEquipInterfacesSdhLpVcTable", "ifIndex"}}, 0), "");
}

TEST_F(XmlTdmStm1, Stm1PagesAndTables)
{
    std::string ais = page("-table AIS_STATUS_ON_VC_TABLE");
    EXPECT_TRUE(has(ais, "<table type=\"AIS_STATUS_ON_VC_TABLE\" text=\"AIS Status on VC12\"><header><col num=\"0\" "
                         "text=\"AIS Detection\"></col></header>"))
        << ais;
    std::vector<PageRow> vcs = page_rows(ais);
    ASSERT_EQ(vcs.size(), 63u);
    EXPECT_EQ(cell_numbers(vcs[0]), (std::vector<int>{0}));

    const std::string sdh = "genEquipInterfacesSdhTable";
    Row one_row = one(".xmlgetnextrow", sdh, {"ifIndex=101"});
    EXPECT_EQ(one_row["ifIndex"], "101");
    EXPECT_EQ(one_row.size(), 14u);
    EXPECT_EQ(one(".xmlgetnextrow", sdh, {"ifIndex="})["ifIndex"], "101");
    EXPECT_EQ(rows(".xmlgettable", sdh, {"ifIndex="}).size(), 1u);
    EXPECT_EQ(one_row["genEquipInterfacesSdhTraceIdTransmitted"], p.get("/interfaces/sdh/stm1/transmit-trace-identifier"));
    EXPECT_TRUE(one(".xmlgetrow", sdh, {"ifIndex=100"}).empty());

    const std::string vc = "genEquipInterfacesSdhLpVcTable", id = "genEquipInterfacesSdhLpVcId";
    Row wrapped = one(".xmlgetnextrow", vc, {"ifIndex=101", id + "=63"});
    EXPECT_EQ(wrapped["ifIndex"], "101");
    EXPECT_EQ(wrapped[id], "1");
    EXPECT_EQ(one(".xmlgetnextrow", vc, {"ifIndex=101", id + "=7"})[id], "8");
    EXPECT_TRUE(one(".xmlgetrow", vc, {"ifIndex=101", id + "=64"}).empty());
    EXPECT_EQ(rows(".xmlgettable", vc, {"ifIndex=", id + "="}).size(), 63u);
    EXPECT_EQ(row(".xmlsetrow", vc, {"ifIndex=101", id + "=1"}).result, -1);

    std::vector<PageRow> loops = page_rows(page("-table LOOPBACK_STM1_TABLE"));
    ASSERT_EQ(loops.size(), 17u);
    EXPECT_EQ(loops[16][0].second, "Stm1 line loopback");
    std::vector<PageRow> line = page_rows(page("-table LOOPBACK_LINE_TABLE"));
    ASSERT_EQ(line.size(), 17u);
    EXPECT_EQ(line[0][0].second, "E1 #1 loopback");
    EXPECT_EQ(line[1][0].second, "E1 #2 loopback");

    EXPECT_EQ(row(".xmlgetrow", "genEquipInterfacesE1T1Table", {"ifIndex=200"}).result, -1);
    EXPECT_EQ(one(".xmlgetnextrow", "genEquipInterfacesE1T1Table", {"ifIndex=216"})["ifIndex"], "201");
    std::string clocks = page("-table CLOCK_SOURCE_TABLE");
    for (const char *param : {"sync-clock-source-vc", "/interfaces/sdh/stm1/clock-source", "sync-vc"})
        EXPECT_TRUE(has(clocks, param)) << param;
}

// A source the sync module refuses (PRS is no E1 quality) is refused whole: -1, nothing
// changed; an STM-1 VC source is named as one on the page.
TEST_F(XmlTdmStm1, RefusedAndStmSources)
{
    XmlAnswer refused = row(".xmlsetrow", SRC,
                            {src("Priority", "1"), src("Slot", "0"), src("Type", "0"), src("Trail", "1"),
                             src("Num", "3"), src("Quality", "1")});
    EXPECT_EQ(refused.result, -1);
    EXPECT_TRUE(has(refused.printed, "Invalid parameter (PRS)")) << refused.printed;
    EXPECT_EQ(one(".xmlgetrow", SRC, {src("Priority", "1")})[SRC_COL + "Valid"], "0");

    XmlAnswer stm = row(".xmlsetrow", SRC,
                        {src("Priority", "2"), src("Slot", "0"), src("Type", "2"), src("Trail", "1"), src("Num", "5"),
                         src("Quality", "2")});
    ASSERT_EQ(stm.result, 0) << stm.printed;
    std::vector<PageRow> shown = page_rows(page("-table SYNC_SOURCE_TABLE"));
    ASSERT_EQ(shown.size(), 4u);
    ASSERT_GE(shown[1].size(), 6u);
    EXPECT_EQ(shown[1][3].second, "STM-1 VC");
    EXPECT_EQ(shown[1][5].second, "G.811");
    EXPECT_EQ(row(".xmlsetrow", SRC, {src("Priority", "2"), src("Admin", "3")}).result, 0);
    // qomd keeps serving.
    EXPECT_EQ(page_rows(page("-table SYNC_SOURCE_TABLE")).size(), 4u);
}

// ---------------------------------------------------------------------------------------
// A T1 unit with the STM-1 daughter board (an OC-3 interface)

// The STM-1 PM table's row shows the line record's ES, SES, EB and BBE as the STM-1 shows
// them, while the mapper reports errored blocks.
TEST_F(XmlTdmStm1, Stm1PmRowShowsTheLineRecord)
{
    const std::string S = "genEquipPmSdh", PM = "/interfaces/sdh/stm1/pm-15[0]";
    const std::string errored_blocks = "mapper " + std::to_string(0xD0000 + 245);
    auto board = [&](const std::string &line) { return test_sim_ask(unit.path("/sim/eth-fpga.ctl"), line); };
    ASSERT_EQ(board("set " + errored_blocks + " 100"), "ok");
    // The errored blocks grow while the row is read: the row's count lies between the
    // STM-1's before and after; the rest holds still.
    auto field = [](const std::string &text, const std::string &name) {
        size_t at = text.find(name + ":");
        return at == std::string::npos ? -1L : std::stol(text.substr(at + name.size() + 1));
    };
    std::string shown, built;
    bool same = test_wait_for([&] {
        const std::string before = p.get(PM);
        Row r = one(".xmlgetrow", S + "Table", {S + "PmType=1", "ifIndex=101", S + "Interval=1"});
        shown = p.get(PM);
        if (r.empty())
            return false;
        const long eb = std::stol(r[S + "EB"]);
        built = "ES:" + r[S + "ES"] + ", SES:" + r[S + "SES"] + ", EB:" + r[S + "EB"] + ", BBE:" + r[S + "BBE"] +
                ", integrity:" + (r[S + "IDF"] == "1" ? "X" : "V");
        return eb > 0 && field(before, "EB") <= eb && eb <= field(shown, "EB") &&
               shown.rfind("ES:" + r[S + "ES"] + ", SES:" + r[S + "SES"] + ", EB:", 0) == 0 &&
               shown.find(", BBE:" + r[S + "BBE"] + ", integrity:" + (r[S + "IDF"] == "1" ? "X" : "V")) !=
                   std::string::npos;
    }, 30000);
    EXPECT_EQ(board("set " + errored_blocks + " 0"), "ok");
    EXPECT_TRUE(same) << shown << "\n" << built;
}

struct XmlTdmOc3 : SharedUnit<XmlTdmOc3, TdmBase> {
    static constexpr const char *TAG = "xmltdmoc3";
    void start()
    {
        unit.board(test_board({{"type-of-tdm-interfaces", "2"}, {"daughter-board", "stm1"}}));
        size_t from = 0;
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1", "QOMD_FPGA_READ_WAIT_MS=3000"}), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.becomes("/interfaces/sdh/stm1/entity-state", "ready", 60000));
        ASSERT_TRUE(test_drop_default_trails(unit, from));
    }
};

// An interface other than "stm1" has VC11s; the STM-1 rows start at 151; a VC source is an
// "OC3 VC".
TEST_F(XmlTdmOc3, Oc3PagesAndSources)
{
    std::string ais = page("-table AIS_STATUS_ON_VC_TABLE");
    EXPECT_TRUE(has(ais, "text=\"AIS Status on VC11\"")) << ais;
    size_t vcs = page_rows(ais).size();
    ASSERT_GT(vcs, 0u);
    EXPECT_EQ(one(".xmlgetnextrow", "genEquipInterfacesSdhTable", {"ifIndex=1"})["ifIndex"], "151");
    const std::string vc = "genEquipInterfacesSdhLpVcTable", id = "genEquipInterfacesSdhLpVcId";
    Row wrapped = one(".xmlgetnextrow", vc, {"ifIndex=151", id + "=" + std::to_string(vcs)});
    EXPECT_EQ(wrapped["ifIndex"], "151");
    EXPECT_EQ(wrapped[id], "1");

    XmlAnswer stm = row(".xmlsetrow", SRC,
                        {src("Priority", "2"), src("Slot", "0"), src("Type", "2"), src("Trail", "1"), src("Num", "5"),
                         src("Quality", "1")});
    ASSERT_EQ(stm.result, 0) << stm.printed;
    std::vector<PageRow> shown = page_rows(page("-table SYNC_SOURCE_TABLE"));
    ASSERT_EQ(shown.size(), 4u);
    ASSERT_GE(shown[1].size(), 6u);
    EXPECT_EQ(shown[1][3].second, "OC3 VC");
    EXPECT_EQ(shown[1][5].second, "PRS");
    EXPECT_EQ(row(".xmlsetrow", SRC, {src("Priority", "2"), src("Admin", "3")}).result, 0);
}

}  // namespace
