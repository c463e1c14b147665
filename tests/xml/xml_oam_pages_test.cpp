// The bridge's service OAM pages as the web and NMS back ends read them: associations with
// their MEPs, domains, the last linktrace and the ports' maintenance points, on one unit
// whose switching daemons start with a CFM configuration; through build/sim/xmlreq, every
// reply document through xmllint.
#include "../Bridge/switch_test.h"
#include "support/shared_unit.h"
#include "support/words.h"
#include "support/xml_reply.h"

#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

const std::string SOAM = "/interfaces/ethernet/bridge/service-oam";

// Five associations of MD1 (level 3), MA5's CCM interval code 2; MEP 1 on port 3, MEP 2 on
// port 4 (MA2); remote MEP 10 of MA1 without a configured address.
const char *const SWITCH_CONF = "! switch configuration\n"
                                "bridge 1 type 3 topology 0\n"
                                "vlan 100 state 2 type 0\nvlan 200 state 2 type 0\nvlan 300 state 2 type 0\n"
                                "vlan 400 state 2 type 0\nvlan 500 state 2 type 0\n"
                                "interface eth3 bridge 1 mode 2 default-vid 100 vlans 100:0\n"
                                "interface eth4 bridge 1 mode 2 default-vid 200 vlans 200:0\n"
                                "cfm domain MD1 3\n"
                                "cfm ma MD1 MA1 100 4 1\ncfm ma MD1 MA2 200 4 1\ncfm ma MD1 MA3 300 4 1\n"
                                "cfm ma MD1 MA4 400 4 1\ncfm ma MD1 MA5 500 2 1\n"
                                "cfm mep 1 MD1 MA1 eth3 up\ncfm mep 2 MD1 MA2 eth4 up\n"
                                "cfm rmep 10 MD1 100 state=3 rx-interval=4\n"
                                "!\nend\n";

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

std::string table_info(const std::string &doc)
{
    std::smatch m;
    return std::regex_search(doc, m, std::regex("<tableInfo total=\"([0-9]+)\" start=\"([0-9]+)\" end=\"([0-9]+)\">"))
               ? m[1].str() + " " + m[2].str() + " " + m[3].str()
               : std::string("none");
}

// The numbers of the outer rows ("<row num" right after the body or an outer row's end).
std::vector<int> outer_rows(const std::string &doc)
{
    std::vector<int> rows;
    static const std::regex row_re("(<body>|</row>)<row num=\"([0-9]+)\">");
    std::string outer = std::regex_replace(doc, std::regex("<cell num=\"[78]\"><table.*?</table></cell>"), "");
    for (std::sregex_iterator r(outer.begin(), outer.end(), row_re), end; r != end; ++r)
        rows.push_back(std::stoi((*r)[2]));
    return rows;
}

struct OamBase : UnitFixture {
    using UnitFixture::UnitFixture;
    SwitchCmdRun cmd(const std::string &at, const std::string &line) { return switch_test_cmd(p, at, line, 2); }
    XmlAnswer get(const std::string &line, int privilege = 2)
    {
        XmlAnswer a = xml_request(unit, line, privilege);
        EXPECT_EQ(xml_lint(a.doc), "") << line << "\n" << a.doc;
        return a;
    }
};

struct XmlOamPages : SharedUnit<XmlOamPages, OamBase> {
    static constexpr const char *TAG = "xmloam";
    void start()
    {
        unit.board(test_board({{"board-sub-type", "2"}}));
        test_write_file(unit.path("/proc/boardid"), "2\n");
        test_run({"mkdir", "-p", unit.path("/etc")}, nullptr);
        test_write_file(unit.path("/etc/ZebOS.conf"), SWITCH_CONF);
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(switch_test_bridge_ready(unit.root));
        ASSERT_TRUE(switch_test_vlan_db(unit.root, {100, 200, 300, 400, 500}));
    }
};

// The associations page in windows of its rows, with each row's MEP tables and texts.
TEST_F(XmlOamPages, AssociationWindowsAndMeps)
{
    XmlAnswer plain = get(".xmlget -table MAID_TABLE", 4);
    EXPECT_EQ(outer_rows(plain.doc), std::vector<int>{0}) << plain.doc;
    EXPECT_EQ(table_info(plain.doc), "5 0 0");
    XmlAnswer window = get(".xmlget -limittable MAID_TABLE 2 3", 4);
    EXPECT_EQ(outer_rows(window.doc), (std::vector<int>{2, 3}));
    EXPECT_EQ(table_info(window.doc), "5 2 3");
    XmlAnswer past = get(".xmlget -limittable MAID_TABLE 10 20", 4);
    EXPECT_TRUE(outer_rows(past.doc).empty());
    EXPECT_EQ(table_info(past.doc), "5 0 0");

    XmlAnswer all = get(".xmlget -limittable MAID_TABLE 0 4", 4);
    EXPECT_EQ(count_of(all.doc, "<table type=\"LOCAL_MEP_TABLE\" text=\"Local MEP\">"), 5);
    EXPECT_EQ(count_of(all.doc, "<table type=\"REMOTE_MEP_TABLE\" text=\"Remote MEP\">"), 5);
    // MA1's row: interval code 4 in its display form; its MEP on port 3; the remote MEP's
    // configured address empty.
    EXPECT_TRUE(has(all.doc, "<cell num=\"6\"><param value=\"1 sec\"")) << all.doc;
    EXPECT_TRUE(has(all.doc, "<cell num=\"11\"><param value=\"Ethernet #3\"")) << all.doc;
    EXPECT_TRUE(has(all.doc, "<cell num=\"19\"><param value=\"\"")) << all.doc;
    // MA5's interval code 2 has no name.
    std::string ma5 = all.doc.substr(all.doc.find("<row num=\"4\">"));
    EXPECT_TRUE(has(ma5, "<cell num=\"6\"><param value=\"\"")) << ma5;
}

// The domains page, the ports with their maintenance points, and the linktrace page
// without a linktrace run.
TEST_F(XmlOamPages, DomainsPortsAndLinktrace)
{
    XmlAnswer domains = get(".xmlget -table DOMAIN_TABLE", 4);
    EXPECT_EQ(count_of(domains.doc, "<row "), 1);
    EXPECT_TRUE(has(domains.doc, "<cell num=\"1\"><param value=\"MD1\"")) << domains.doc;
    EXPECT_EQ(table_info(domains.doc), "1 0 0");

    XmlAnswer ports = get(".xmlget -table OAM_ETHERNET_PORTS_TABLE", 4);
    EXPECT_FALSE(has(ports.doc, "value=\"Management\"")) << "no management port";
    EXPECT_GE(count_of(ports.doc, "<table type=\"OAM_PORT_MEP_TABLE\""), 1);
    EXPECT_TRUE(has(ports.doc, "<table type=\"OAM_PORT_MIP_TABLE\""));
    EXPECT_EQ(count_of(ports.doc, "<cell num=\"6\"><param value=\"\" type=\"1\" access=\"1\"></param></cell>"),
              count_of(ports.doc, "<module "));

    XmlAnswer linktrace = get(".xmlget -table LINKTRACE_RESULT_TABLE", 4);
    EXPECT_TRUE(has(linktrace.doc, "<table type=\"LINKTRACE_RESULT_TABLE\" text=\"Linktrace Result\">"))
        << linktrace.doc;
}

}  // namespace

namespace {

const char *const CARD_PAGES[] = {"PWC_TDM_TBL",      "PWC_MEF_TBL",     "PWC_UDP_TBL",    "PWC_SERVICES_TBL",
                                  "PWC_PROFILES_TBL", "PWC_BUNDLES_TBL", "PWC_TGROUPS_TBL"};

// Without the pseudowire card none of its pages is written.
TEST_F(XmlOamPages, CardPagesWithoutTheCard)
{
    for (const char *page : CARD_PAGES)
        EXPECT_FALSE(has(get(std::string(".xmlget -table ") + page, 4).doc, "<table")) << page;
}

struct XmlPwcPages : SharedUnit<XmlPwcPages, OamBase> {
    static constexpr const char *TAG = "xmlpwc";
    void start()
    {
        unit.board(test_board({{"pw-card", "full"}}));
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(test_wait_for([&] { return p.get("/interfaces/pwc/host-card-comm-status", 5) == "ready"; }));
    }
};

// With the card (its tunnels, services and tunnel groups not made on this unit yet) its
// tables' pages have a row per instance of their count parameter; the
// TDM port's configuration cell holds four params and its timing cell three.
TEST_F(XmlPwcPages, CardTablePages)
{
    XmlAnswer tdm = get(".xmlget -table PWC_TDM_TBL", 4);
    EXPECT_TRUE(has(tdm.doc, "<table type=\"PWC_TDM_TBL\" text=\"TDM Ports\">")) << tdm.doc;
    EXPECT_EQ(count_of(tdm.doc, "<row "), 16) << tdm.doc.substr(0, 2000);
    std::smatch config, timing;
    ASSERT_TRUE(std::regex_search(tdm.doc, config, std::regex("<cell num=\"4\">(.*?)</cell>")));
    EXPECT_EQ(count_of(config[1], "<param "), 4) << config[1];
    ASSERT_TRUE(std::regex_search(tdm.doc, timing, std::regex("<cell num=\"5\">(.*?)</cell>")));
    EXPECT_EQ(count_of(timing[1], "<param "), 3) << timing[1];
    for (const char *page : {"PWC_BUNDLES_TBL", "PWC_PROFILES_TBL"}) {
        XmlAnswer a = get(std::string(".xmlget -table ") + page, 4);
        EXPECT_TRUE(has(a.doc, std::string("<table type=\"") + page + "\"")) << a.doc;
        EXPECT_GT(count_of(a.doc, "<row "), 0) << page;
    }
}

// TDM port 1 framed, channelized and enabled (its loop reference port 2), for the DS0
// bundles; once on the shared unit.
void channelized_port_1(UnitParams &p)
{
    const std::string ports = "/interfaces/pwc/tdm-ports/";
    if (p.get(ports + "admin[1]", 5) == "enable")
        return;
    ASSERT_EQ(p.set_code(ports + "line-type[1]", "e1-mf", 2), 0);
    ASSERT_EQ(p.set_code(ports + "channelization[1]", "enable", 2), 0);
    ASSERT_EQ(p.set_code(ports + "clock-source-ref-port[1]", "2", 2), 0);
    ASSERT_EQ(p.set_code(ports + "admin[1]", "enable", 2), 0);
}

// The card's DS0 bundles through the row commands: made and removed with the card table's
// commands, a free slot read as the next one in use, the admin changed by command; a
// description stays one word of the command line.
TEST_F(XmlPwcPages, BundleDescriptionRows)
{
    const std::string table = "genEquipServicesPWBundlesDescriptionTable";
    const std::string key = "genEquipServicesPWBundlesDescriptionBundleId";
    auto row = [&](const std::string &command, const std::vector<std::string> &cells) {
        return get(command + " -table " + table + " -xmlstring " + xml_row_document(cells));
    };
    // A bundle must be disabled before it is deleted: made disabled unless said.
    auto create = [&](int id, const std::string &desc, int admin = 3) {
        return row(".xmlcreaterow", {key + "=" + std::to_string(id), "genEquipServicesPWBundlesDescriptionBundleDesc=" + desc,
                                     "genEquipServicesPWBundlesDescriptionBundleAdmin=" + std::to_string(admin),
                                     "genEquipServicesPWBundlesDescriptionBundleTdmPort=1"});
    };
    channelized_port_1(p);
    // Bundles 5 and 6 on channels 2 and 3 by the card table's command, 7 on channel 1 by the
    // row command; 5 and 6 removed again: slots 1 and 2 free, slot 3 holds bundle 7.
    for (const char *line : {"add-bundle 5 1 2 2 disable b5", "add-bundle 6 1 3 3 disable b6"})
        ASSERT_TRUE(cmd("/interfaces/pwc/ds0-bundles", line).ok) << line;
    XmlAnswer made = create(7, "b7", 2);
    ASSERT_EQ(made.result, 0) << made.printed << " " << made.dm_error;
    for (int id : {5, 6})
        ASSERT_EQ(row(".xmldeleterow", {key + "=" + std::to_string(id)}).result, 0) << id;
    std::vector<std::map<std::string, std::string>> first = xml_reply_rows(row(".xmlgetrow", {key + "=1"}).doc);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0][key], "7");
    EXPECT_EQ(first[0]["genEquipServicesPWBundlesDescriptionBundleDesc"], "b7");
    EXPECT_TRUE(xml_reply_rows(row(".xmlgetrow", {key + "=0"}).doc).empty());

    // Admin 3 disables the bundle of the slot.
    int slot = 0;
    for (int n = 1; n <= 64 && slot == 0; n++)
        if (p.get("/interfaces/pwc/ds0-bundles/bundle-id[" + std::to_string(n) + "]", 5) == "7")
            slot = n;
    ASSERT_GT(slot, 2);
    const std::string at = key + "=" + std::to_string(slot);
    XmlAnswer disabled = row(".xmlsetrow", {at, "genEquipServicesPWBundlesDescriptionBundleAdmin=3"});
    EXPECT_EQ(disabled.result, 0) << disabled.printed;
    EXPECT_EQ(xml_reply_rows(row(".xmlgetrow", {at}).doc)[0]["genEquipServicesPWBundlesDescriptionBundleAdmin"], "3");
    // A description with a quote and a blank stays one word of the command line; one too
    // long for the bundle is refused.
    ASSERT_EQ(row(".xmldeleterow", {key + "=7"}).result, 0);
    EXPECT_EQ(create(8, "abcdefghijklmnopqrstu").result, -1);
    ASSERT_EQ(create(8, "a'b c").result, 0);
    std::vector<std::map<std::string, std::string>> quoted = xml_reply_rows(row(".xmlgetrow", {key + "=1"}).doc);
    ASSERT_EQ(quoted.size(), 1u);
    EXPECT_EQ(quoted[0][key], "8");
    EXPECT_EQ(quoted[0]["genEquipServicesPWBundlesDescriptionBundleDesc"], "a'b c");
    ASSERT_EQ(row(".xmldeleterow", {key + "=8"}).result, 0);
    // A viewer may not make one.
    EXPECT_EQ(xml_request(unit, ".xmlcreaterow -table " + table + " -xmlstring " +
                                    xml_row_document({key + "=9", "genEquipServicesPWBundlesDescriptionBundleAdmin=2",
                                                      "genEquipServicesPWBundlesDescriptionBundleTdmPort=1"}),
                          0)
                  .result,
              -1);
}

// The bundles' DS0 channels: a row per member channel, a position that is none read as the
// next member on, the walk ending at the last channel of the last slot; channels added and
// removed through the row commands.
TEST_F(XmlPwcPages, Ds0ChannelRows)
{
    const std::string table = "genEquipServicesPWBundlesTable";
    const std::string bundle = "genEquipServicesPWBundlesBundleId", channel = "genEquipServicesPWBundlesDs0List";
    auto at = [&](const std::string &command, int slot, int ds0) {
        return get(xml_row_line(command, table, {bundle + "=" + std::to_string(slot), channel + "=" + std::to_string(ds0)}));
    };
    auto position = [&](const XmlAnswer &a) {
        std::vector<std::map<std::string, std::string>> rows = xml_reply_rows(a.doc);
        return rows.size() == 1 ? rows[0][bundle] + "/" + rows[0][channel] : std::to_string(rows.size()) + " rows";
    };
    channelized_port_1(p);
    // Bundle 20 on channels 3 and 12, 21 on 5 and 6, the last slot's bundle on 31.
    for (const char *line : {"add-bundle 20 1 3 3 disable b20", "add-channel 20 1 12", "add-bundle 21 1 5 6 disable b21",
                             "add-bundle 496 1 31 31 disable last"})
        ASSERT_TRUE(cmd("/interfaces/pwc/ds0-bundles", line).ok) << line;
    EXPECT_EQ(position(at(".xmlgetrow", 20, 1)), "20/3");
    EXPECT_EQ(position(at(".xmlgetrow", 20, 4)), "20/12");
    EXPECT_EQ(position(at(".xmlgetrow", 20, 13)), "21/5") << "the next bundle's lowest channel";
    EXPECT_EQ(position(at(".xmlgetrow", 1, 1)), "20/3") << "free slots skipped";
    EXPECT_EQ(xml_reply_rows(at(".xmlgetrow", 20, 12).doc)[0]["genEquipServicesPWBundlesRowStatus"], "1");
    for (auto [slot, ds0] : std::vector<std::pair<int, int>>{{0, 1}, {497, 1}, {20, 0}, {20, 32}})
        EXPECT_EQ(at(".xmlgetrow", slot, ds0).result, -1) << slot << "/" << ds0;
    // The walk: from a member to the next one, and at the end it stays.
    EXPECT_EQ(position(at(".xmlgetnextrow", 20, 3)), "20/12");
    EXPECT_EQ(position(at(".xmlgetnextrow", 20, 12)), "21/5");
    EXPECT_EQ(position(at(".xmlgetnextrow", 496, 31)), "496/31");
    std::vector<std::map<std::string, std::string>> all =
        xml_reply_rows(get(xml_row_line(".xmlgettable", table, {bundle + "=", channel + "="})).doc);
    std::vector<std::string> walked;
    for (auto &r : all)
        walked.push_back(r[bundle] + "/" + r[channel]);
    EXPECT_EQ(walked, (std::vector<std::string>{"20/3", "20/12", "21/5", "21/6", "496/31"}));

    // A channel added and removed through the rows; a viewer may do neither.
    XmlAnswer added = get(xml_row_line(".xmlcreaterow", table, {bundle + "=21", channel + "=7"}));
    ASSERT_EQ(added.result, 0) << added.printed << " " << added.dm_error;
    EXPECT_EQ(position(at(".xmlgetrow", 21, 7)), "21/7");
    EXPECT_EQ(xml_request(unit, xml_row_line(".xmldeleterow", table, {bundle + "=21", channel + "=7"}), 0).result, -1);
    EXPECT_EQ(xml_request(unit, xml_row_line(".xmlcreaterow", table, {bundle + "=21", channel + "=8"}), 0).result, -1);
    EXPECT_EQ(at(".xmldeleterow", 21, 7).result, 0);
    EXPECT_EQ(position(at(".xmlgetrow", 21, 7)), "496/31");
    EXPECT_EQ(get(xml_row_line(".xmlcreaterow", table, {bundle + "=21", channel + "=-2"})).result, -1);
    EXPECT_EQ(get(xml_row_line(".xmlsetrow", table, {bundle + "=21", channel + "=5"})).result, -1);
    for (const char *line : {"delete-bundle 20", "delete-bundle 21", "delete-bundle 496"})
        ASSERT_TRUE(cmd("/interfaces/pwc/ds0-bundles", line).ok) << line;
}

// The card's PSN tunnels through the row commands: made with the add command of their kind
// (the line traced to the daemon's log), read with the unit's slot number 1, shown on the
// tunnel pages, removed again.
TEST_F(XmlPwcPages, TunnelRows)
{
    const std::string table = "genEquipServicesPWPSNTunnelsTable", pre = "genEquipServicesPWPSNTunnels";
    auto at = [&](const std::string &command, int slot_number, int slot, int privilege = 2) {
        XmlAnswer a = xml_request(unit, xml_row_line(command, table, {pre + "SlotNumber=" + std::to_string(slot_number),
                                                                      pre + "TunnelId=" + std::to_string(slot)}),
                                  privilege);
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
        return a;
    };
    auto create = [&](const std::vector<std::string> &cells, int privilege = 2) {
        std::vector<std::string> named;
        for (const std::string &c : cells)
            named.push_back(pre + c);
        return xml_request(unit, xml_row_line(".xmlcreaterow", table, named), privilege);
    };
    size_t mark = unit.log().size();
    XmlAnswer eth = create({"TunnelId=3", "PsnType=1", "CVid=100", "PBits=5", "RemoteMacAddr=00:11:22:33:44:55"});
    EXPECT_EQ(eth.result, 0) << eth.printed << " " << eth.dm_error;
    EXPECT_TRUE(has(unit.log().substr(mark), "user.debug qomd[")) << unit.log().substr(mark);
    EXPECT_TRUE(has(unit.log().substr(mark), "add-eth-tunnel 3 c-type 100 5 \"00:11:22:33:44:55\" 0\n"))
        << unit.log().substr(mark);
    // A free slot reads as the next one in use; the unit's slot number is 1.
    std::vector<std::map<std::string, std::string>> rows = xml_reply_rows(at(".xmlgetrow", 1, 1).doc);
    ASSERT_EQ(rows.size(), 1u);
    for (auto [column, value] : std::vector<std::pair<std::string, std::string>>{
             {"SlotNumber", "1"}, {"TunnelId", "3"}, {"PsnType", "1"}, {"CVid", "100"}, {"PBits", "5"},
             {"Vid", "100"}, {"RemoteMacAddr", "00:11:22:33:44:55"}, {"DestIpSubnet", "1"}, {"RowStatus", "1"}})
        EXPECT_EQ(rows[0][pre + column], value) << column;
    EXPECT_EQ(at(".xmlgetrow", 2, 3).result, -1) << "slot number 2";
    XmlAnswer above = at(".xmlgetrow", 1, 200);
    EXPECT_EQ(above.result, 0);
    EXPECT_TRUE(has(above.doc, "<ROW/>")) << above.doc;
    std::vector<std::map<std::string, std::string>> all =
        xml_reply_rows(get(xml_row_line(".xmlgettable", table, {pre + "SlotNumber=", pre + "TunnelId="})).doc);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0][pre + "TunnelId"], "3");

    // The pages: a row per tunnel slot, the tunnel made in its own.
    for (const char *page : {"PWC_MEF_TBL", "PWC_UDP_TBL"}) {
        XmlAnswer a = get(std::string(".xmlget -table ") + page, 4);
        EXPECT_EQ(count_of(a.doc, "<row "), 128) << page;
        std::string third = a.doc.substr(a.doc.find("<row num=\"2\">"));
        third = third.substr(0, third.find("</row>"));
        for (const char *param : {"name=\"tunnel-id\"[^>]* value=\"3\"", "name=\"psn-type\"[^>]* value=\"1\"",
                                  "name=\"c-vid\"[^>]* value=\"100\""})
            EXPECT_TRUE(std::regex_search(third, std::regex(param))) << page << " " << param;
    }

    // UDP/IP tunnels, untagged with and without a next hop and tagged, each made by the line
    // the command takes and shown by it. Without a next hop the destination is on the card's
    // own network and is its own next hop; one that is not cannot be reached.
    ASSERT_EQ(p.set_code("/interfaces/pwc/ip-addr-udpip-traffic", "10.1.1.1", 2), 0);
    ASSERT_EQ(p.set_code("/interfaces/pwc/ip-subnet-udpip-traffic", "255.255.255.0", 2), 0);
    const struct {
        const char *id;
        std::vector<std::string> cells;
        const char *line;
        std::vector<std::string> shown;  // PSN type .. ToS/DSCP
        int result;
    } udpip[] = {
        {"4", {"PsnType=0", "DestIpAddr=167837959"}, "add-udpip-tunnel 4 10.1.1.7 10.1.1.7 none 0 0",
         {"udpip", "none", "0", "0", "0", "10.1.1.7", "10.1.1.7", "0"}, 0},
        {"5", {"PsnType=0", "DestIpAddr=167903746", "NextHopIp=167838206"},
         "add-udpip-tunnel 5 10.2.2.2 10.1.1.254 none 0 0", {"udpip", "none", "0", "0", "0", "10.2.2.2", "10.1.1.254", "0"},
         0},
        {"6", {"PsnType=0", "SVid=200", "PBits=3", "TosDscp=10", "DestIpAddr=167903747", "NextHopIp=167838205"},
         "add-udpip-tunnel 6 10.2.2.3 10.1.1.253 s-type 200 10 3 0",
         {"udpip", "s-type", "200", "0", "3", "10.2.2.3", "10.1.1.253", "10"}, 0},
        {"7", {"PsnType=0", "DestIpAddr=-1062731519"}, "add-udpip-tunnel 7 192.168.1.1 192.168.1.1 none 0 0", {},
         -1},
    };
    for (const auto &c : udpip) {
        SCOPED_TRACE(c.line);
        mark = unit.log().size();
        std::vector<std::string> cells = c.cells;
        cells.insert(cells.begin(), "TunnelId=" + std::string(c.id));
        XmlAnswer made = create(cells);
        EXPECT_EQ(made.result, c.result) << made.printed << " " << made.dm_error;
        EXPECT_TRUE(has(unit.log().substr(mark), std::string(c.line) + "\n")) << unit.log().substr(mark);
        SwitchCmdRun shown = cmd("/interfaces/pwc/tunnels", std::string("show-tunnel-by-id ") + c.id);
        if (c.result != 0) {
            EXPECT_EQ(made.dm_error, 9828);
            EXPECT_FALSE(shown.ok);
            continue;
        }
        std::vector<std::string> row = test_words(test_last_line(shown.out));
        ASSERT_GE(row.size(), 9u) << shown.out;
        EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.begin() + 9), c.shown) << shown.out;
    }
    // No PSN type, a negative number, a viewer: refused, nothing run.
    mark = unit.log().size();
    EXPECT_EQ(create({"TunnelId=8", "CVid=100"}).result, -1);
    EXPECT_EQ(create({"TunnelId=8", "PsnType=1", "CVid=-100"}).result, -1);
    EXPECT_EQ(create({"TunnelId=8", "PsnType=1", "CVid=100", "RemoteMacAddr=00:11:22:33:44:56"}, 0).result, -1);
    EXPECT_FALSE(has(unit.log().substr(mark), "add-")) << unit.log().substr(mark);
    EXPECT_EQ(p.get("/interfaces/pwc/tunnels/tunnel-id[8]", 5), "0");

    // Removed by its slot; a slot that cannot be read runs nothing.
    mark = unit.log().size();
    EXPECT_EQ(at(".xmldeleterow", 1, 200).result, -1);
    EXPECT_EQ(at(".xmldeleterow", 1, 3, 0).result, -1) << "a viewer";
    EXPECT_FALSE(has(unit.log().substr(mark), "delete-tunnel")) << unit.log().substr(mark);
    for (int slot : {3, 4, 5, 6}) {
        EXPECT_EQ(at(".xmldeleterow", 1, slot).result, 0) << slot;
        EXPECT_EQ(p.get("/interfaces/pwc/tunnels/tunnel-id[" + std::to_string(slot) + "]", 5), "0");
    }
}

// The card's traffic address, an Ethernet tunnel and a profile for the pseudowires and tunnel
// groups of the tests below (each made once on the shared unit).
void card_services_ready(UnitParams &p, const std::function<SwitchCmdRun(const std::string &, const std::string &)> &cmd)
{
    if (p.get("/interfaces/pwc/tunnels/tunnel-id[21]", 5) == "21")
        return;
    ASSERT_EQ(p.set_code("/interfaces/pwc/ip-addr-udpip-traffic", "10.1.1.1", 2), 0);
    ASSERT_EQ(p.set_code("/interfaces/pwc/ip-subnet-udpip-traffic", "255.255.255.0", 2), 0);
    for (const char *line : {"add-udpip-tunnel 21 10.2.2.2 10.1.1.254 none", "add-udpip-tunnel 22 10.2.2.2 10.1.1.253 none"})
        ASSERT_TRUE(cmd("/interfaces/pwc/tunnels", line).ok) << line;
    ASSERT_TRUE(cmd("/interfaces/pwc/pw-profiles", "add-pw-profile 21").ok);
}

// The card's pseudowires through the row commands: a SAToP pseudowire takes the TDM port
// cell, the words are checked before anything runs, set-row changes the admin state alone,
// and a pseudowire the card refuses is not made.
TEST_F(XmlPwcPages, ServiceRows)
{
    card_services_ready(p, [&](const std::string &at, const std::string &line) { return cmd(at, line); });
    const std::string ports = "/interfaces/pwc/tdm-ports/";
    for (int port : {3, 4}) {
        const std::string at = "[" + std::to_string(port) + "]";
        ASSERT_EQ(p.set_code(ports + "channelization" + at, "disable", 2), 0);
        ASSERT_EQ(p.set_code(ports + "clock-source-ref-port" + at, std::to_string(port + 1), 2), 0);
        ASSERT_EQ(p.set_code(ports + "admin" + at, "enable", 2), 0);
    }
    const std::string table = "genEquipServicesPWServiceTable", pre = "genEquipServicesPWService";
    auto row = [&](const std::string &command, const std::vector<std::string> &cells, int privilege = 2) {
        std::vector<std::string> named;
        for (const std::string &c : cells)
            named.push_back(pre + c);
        XmlAnswer a = xml_request(unit, xml_row_line(command, table, named), privilege);
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
        return a;
    };
    auto service = [&](int id, std::vector<std::string> more, int privilege = 2) {
        std::vector<std::string> cells = {"PWId=" + std::to_string(id), "PsnType=0", "TdmPort=3", "Ds0bundle=7",
                                          "TdmProfileId=21", "PsnTunnelOrGroupId=21", "SrcUdpPortOrEcid=5000",
                                          "DstUdpPortOrEcid=5000", "Admin=3", "CrReference=3", "PsnTunnelProtection=3"};
        cells.insert(cells.begin() + 1, more.begin(), more.end());
        return row(".xmlcreaterow", cells, privilege);
    };
    XmlAnswer made = service(5, {"PWType=0"});
    ASSERT_EQ(made.result, 0) << made.printed << " " << made.dm_error;
    std::vector<std::map<std::string, std::string>> got = xml_reply_rows(row(".xmlgetrow", {"PWId=1"}).doc);
    ASSERT_EQ(got.size(), 1u) << "slot 1 free reads as the pseudowire's";
    EXPECT_EQ(got[0][pre + "PWId"], "5");
    EXPECT_EQ(got[0][pre + "TdmPort"], "3") << "the TDM port, not the bundle";
    EXPECT_EQ(got[0][pre + "PsnTunnelOrGroupId"], "21");
    EXPECT_EQ(got[0][pre + "RowStatus"], "1");
    EXPECT_EQ(xml_reply_rows(row(".xmlgettable", {"PWId="}).doc).size(), 1u);

    // Words outside their lists, a negative number, a viewer: refused, nothing made.
    for (std::vector<std::string> bad : {std::vector<std::string>{"PWType=3"}, {"PWType=0", "SrcUdpPortOrEcid=-5"}})
        EXPECT_EQ(service(6, bad).result, -1) << bad.back();
    std::vector<std::string> no_admin = {"PWId=6", "PWType=0", "PsnType=0", "TdmPort=3", "TdmProfileId=21",
                                         "PsnTunnelOrGroupId=21", "SrcUdpPortOrEcid=5001", "DstUdpPortOrEcid=5001",
                                         "CrReference=3", "PsnTunnelProtection=3"};
    EXPECT_EQ(row(".xmlcreaterow", no_admin).result, -1) << "no admin value";
    EXPECT_EQ(service(6, {"PWType=0"}, 0).result, -1) << "a viewer";
    EXPECT_EQ(p.get("/interfaces/pwc/pws/pw-id[6]", 5), "0");

    // The card refusing the next pseudowire (one it would take): the failure comes back, the
    // table stays.
    ASSERT_EQ(test_sim_ask(unit.path("/sim/pwc.ctl"), "status CREATE_PW 4103 1"), "ok");
    std::vector<std::string> on_port_4 = no_admin;
    on_port_4[3] = "TdmPort=4";
    on_port_4.push_back("Admin=2");
    XmlAnswer refused = row(".xmlcreaterow", on_port_4);
    EXPECT_NE(refused.result, 0);
    EXPECT_EQ(refused.dm_error, 9804) << refused.printed;
    EXPECT_EQ(p.get("/interfaces/pwc/pws/pw-id[6]", 5), "0");
    EXPECT_EQ(xml_reply_rows(row(".xmlgettable", {"PWId="}).doc).size(), 1u);

    // set-row: the admin state of the pseudowire named by its id cell.
    EXPECT_EQ(row(".xmlsetrow", {"PWId=65", "Admin=2"}).result, -1);
    EXPECT_EQ(row(".xmlsetrow", {"PWId=5", "Admin=4"}).result, -1);
    XmlAnswer enabled = row(".xmlsetrow", {"PWId=5", "Admin=2"});
    EXPECT_EQ(enabled.result, 0) << enabled.printed << " " << enabled.dm_error;
    EXPECT_EQ(p.get("/interfaces/pwc/pws/admin[5]", 5), "enable");
    EXPECT_EQ(row(".xmlsetrow", {"PWId=5", "Admin=3"}).result, 0);
    EXPECT_EQ(count_of(get(".xmlget -table PWC_SERVICES_TBL", 4).doc, "<row "), 64);
    EXPECT_EQ(row(".xmldeleterow", {"PWId=5"}).result, 0);
    EXPECT_EQ(p.get("/interfaces/pwc/pws/pw-id[5]", 5), "0");
}

// The card's tunnel groups: made and removed through the row commands (their lines traced to
// the daemon's log), read from the next slot in use, switched only when asked with 1.
TEST_F(XmlPwcPages, TunnelGroupRows)
{
    card_services_ready(p, [&](const std::string &at, const std::string &line) { return cmd(at, line); });
    // A group's tunnels are watched by an association.
    for (const char *line : {"domain-add 7 md7 5", "association-add 27 7 ma27 c-type 100 1 2 1s disable 7 enable"})
        ASSERT_TRUE(cmd("/interfaces/pwc/soam", line).ok) << line;
    for (const char *line : {"add-udpip-tunnel 23 10.2.2.2 10.1.1.252 c-type 100 0 0 27",
                             "add-udpip-tunnel 24 10.2.2.2 10.1.1.251 c-type 100 0 0 27"})
        ASSERT_TRUE(cmd("/interfaces/pwc/tunnels", line).ok) << line;
    const std::string table = "genEquipServicesPWPSNTunnelGroupsTable", pre = "genEquipServicesPWPSNTunnelGroups";
    const std::string status = "genEquipServicesPWPSNTunnelGroupStatusTable";
    auto row = [&](const std::string &command, const std::vector<std::string> &cells, int privilege = 2,
                   const std::string &in = "") {
        std::vector<std::string> named;
        for (const std::string &c : cells)
            named.push_back((in.empty() ? pre : "genEquipServicesPWPSNTunnelGroupStatus") + c);
        XmlAnswer a = xml_request(unit, xml_row_line(command, in.empty() ? table : in, named), privilege);
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
        return a;
    };
    size_t mark = unit.log().size();
    XmlAnswer made = row(".xmlcreaterow", {"TunnelGroupID=2", "TunnelIDPrimary=23", "TunnelIDSecondary=24"});
    ASSERT_EQ(made.result, 0) << made.printed << " " << made.dm_error;
    EXPECT_TRUE(has(unit.log().substr(mark), "add-tunnel-group 2 23 24\n")) << unit.log().substr(mark);
    std::vector<std::map<std::string, std::string>> got = xml_reply_rows(row(".xmlgetrow", {"TunnelGroupID=1"}).doc);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][pre + "TunnelGroupID"], "2");
    EXPECT_EQ(got[0][pre + "TunnelIDPrimary"], "23");
    EXPECT_EQ(got[0][pre + "TunnelIDSecondary"], "24");
    EXPECT_EQ(got[0][pre + "SwitchToStandby"], "0");
    EXPECT_EQ(got[0][pre + "RowStatus"], "1");
    EXPECT_EQ(xml_reply_rows(row(".xmlgetnextrow", {"TunnelGroupID=0"}).doc)[0][pre + "TunnelGroupID"], "2");
    std::vector<std::map<std::string, std::string>> state =
        xml_reply_rows(row(".xmlgetrow", {"TunnelGroupID=2"}, 2, status).doc);
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0]["genEquipServicesPWPSNTunnelGroupStatusTunnelGroupID"], "2");
    EXPECT_EQ(state[0].size(), 3u);
    EXPECT_NE(state[0]["genEquipServicesPWPSNTunnelGroupStatusCurrActiveTunnel"], "<null>");
    for (const std::string &in : {std::string(), status}) {
        XmlAnswer above = row(".xmlgetrow", {"TunnelGroupID=100"}, 2, in);
        EXPECT_EQ(above.result, 0);
        EXPECT_TRUE(has(above.doc, "<ROW/>")) << above.doc;
    }
    EXPECT_EQ(row(".xmlsetrow", {"TunnelGroupID=2"}, 2, status).result, -1);

    // SwitchToStandby 0 changes nothing; 1 switches the group of the slot.
    mark = unit.log().size();
    EXPECT_EQ(row(".xmlsetrow", {"TunnelGroupID=2", "TunnelIDPrimary=24", "SwitchToStandby=0"}).result, 0);
    EXPECT_FALSE(has(unit.log().substr(mark), "switch-to-standby")) << unit.log().substr(mark);
    EXPECT_EQ(p.get("/interfaces/pwc/tunnel-groups/tunnel-id-primary[2]", 5), "23");
    XmlAnswer switched = row(".xmlsetrow", {"TunnelGroupID=2", "SwitchToStandby=1"});
    EXPECT_EQ(switched.result, 0) << switched.printed << " " << switched.dm_error;
    EXPECT_TRUE(has(unit.log().substr(mark), "switch-to-standby 2\n")) << unit.log().substr(mark);

    // A viewer may neither make nor remove one; the refusal is logged.
    mark = unit.log().size();
    EXPECT_EQ(row(".xmlcreaterow", {"TunnelGroupID=3", "TunnelIDPrimary=23", "TunnelIDSecondary=24"}, 0).result, -1);
    EXPECT_EQ(row(".xmldeleterow", {"TunnelGroupID=2"}, 0).result, -1);
    EXPECT_TRUE(has(unit.log().substr(mark), "No privilege to add MD error!"));
    EXPECT_TRUE(has(unit.log().substr(mark), "No privilege to delete MD error!"));
    EXPECT_EQ(row(".xmlcreaterow", {"TunnelGroupID=3", "TunnelIDPrimary=-23"}).result, -1);
    EXPECT_EQ(count_of(get(".xmlget -table PWC_TGROUPS_TBL", 4).doc, "<row "), 64);
    EXPECT_EQ(row(".xmldeleterow", {"TunnelGroupID=2"}).result, 0);
    EXPECT_EQ(p.get("/interfaces/pwc/tunnel-groups/tunnel-group-id[2]", 5), "0");
    for (const char *line : {"delete-tunnel 23", "delete-tunnel 24"})
        EXPECT_TRUE(cmd("/interfaces/pwc/tunnels", line).ok) << line;
    for (const char *line : {"association-admin 27 disable", "association-remove 27", "domain-remove 7"})
        EXPECT_TRUE(cmd("/interfaces/pwc/soam", line).ok) << line;
}

// A profile made by the row command takes the card's defaults; set-row changes one value
// of its slot; delete-row removes it.
TEST_F(XmlPwcPages, ProfileRows)
{
    const std::string table = "genEquipServicesPWProfilesTable";
    const std::string key = "genEquipServicesPWProfilesPWProfileId";
    auto row = [&](const std::string &command, const std::vector<std::string> &cells) {
        return get(command + " -table " + table + " -xmlstring " + xml_row_document(cells));
    };
    XmlAnswer made = row(".xmlcreaterow", {key + "=9"});
    ASSERT_EQ(made.result, 0) << made.printed << " " << made.dm_error;
    int slot = 0;
    for (int n = 1; n <= 64 && slot == 0; n++)
        if (p.get("/interfaces/pwc/pw-profiles/pw-profile-id[" + std::to_string(n) + "]", 5) == "9")
            slot = n;
    ASSERT_GT(slot, 0);
    const std::string at = key + "=" + std::to_string(slot);
    std::vector<std::map<std::string, std::string>> before = xml_reply_rows(row(".xmlgetrow", {at}).doc);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0][key], "9");
    EXPECT_EQ(before[0].size(), 19u);
    const std::string jitter = "genEquipServicesPWProfilesJitterBufferDepth";
    const std::string changed = before[0][jitter] == "16" ? "32" : "16";
    XmlAnswer set = row(".xmlsetrow", {at, jitter + "=" + changed});
    EXPECT_EQ(set.result, 0) << set.printed << " " << set.dm_error;
    EXPECT_EQ(xml_reply_rows(row(".xmlgetrow", {at}).doc)[0][jitter], changed);
    EXPECT_EQ(row(".xmlsetrow", {at, jitter + "=x"}).result, -1) << "no number";
    ASSERT_EQ(row(".xmldeleterow", {key + "=9"}).result, 0);
    EXPECT_NE(p.get("/interfaces/pwc/pw-profiles/pw-profile-id[" + std::to_string(slot) + "]", 5), "9");
}

}  // namespace

namespace {

// The card's service OAM domains and associations through the row commands: made with the
// soam commands, their names kept whole in single quotes, an association's admin state the
// only thing set-row changes.
TEST_F(XmlPwcPages, ServiceOamRows)
{
    const std::string md = "genEquipServicesPWSOAMMDTable", ma = "genEquipServicesPWSOAMMATable";
    const std::string md_key = "genEquipServicesPWSOAMMDDomainID", ma_key = "genEquipServicesPWSOAMMALocalID";
    auto row = [&](const std::string &command, const std::string &table, const std::vector<std::string> &cells,
                   int privilege = 2) {
        XmlAnswer a = xml_request(unit, command + " -table " + table + " -xmlstring " + xml_row_document(cells), privilege);
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
        return a;
    };
    const std::string twenty = "abcdefghijklmnopqrst";
    XmlAnswer made = row(".xmlcreaterow", md,
                         {md_key + "=3", "genEquipServicesPWSOAMMDDomainName=" + twenty, "genEquipServicesPWSOAMMDDomainLevel=4"});
    ASSERT_EQ(made.result, 0) << made.printed << " " << made.dm_error;
    std::vector<std::map<std::string, std::string>> domain = xml_reply_rows(row(".xmlgetrow", md, {md_key + "=1"}).doc);
    ASSERT_EQ(domain.size(), 1u) << "slot 1 free reads as slot 3";
    EXPECT_EQ(domain[0][md_key], "3");
    EXPECT_EQ(domain[0]["genEquipServicesPWSOAMMDDomainName"], twenty) << "a 20-character name comes back whole";
    EXPECT_EQ(domain[0]["genEquipServicesPWSOAMMDDomainLevel"], "4");
    EXPECT_EQ(domain[0]["genEquipServicesPWSOAMMDRowStatus"], "1");
    EXPECT_EQ(row(".xmlsetrow", md, {md_key + "=3", "genEquipServicesPWSOAMMDDomainLevel=5"}).result, -1);
    for (const std::string &name : {twenty + "u", std::string("a'b"), std::string("a\"b")})
        EXPECT_EQ(row(".xmlcreaterow", md, {md_key + "=4", "genEquipServicesPWSOAMMDDomainName=" + name,
                                            "genEquipServicesPWSOAMMDDomainLevel=1"})
                      .result,
                  -1)
            << name;
    EXPECT_EQ(p.get("/interfaces/pwc/soam/domain.id[4]", 5), "0");

    auto association = [&](int id, const std::string &name, const std::vector<std::string> &more) {
        std::vector<std::string> cells = {ma_key + "=" + std::to_string(id), "genEquipServicesPWSOAMMALocalName=" + name,
                                          "genEquipServicesPWSOAMMADomainID=3", "genEquipServicesPWSOAMMALocalMEP=1",
                                          "genEquipServicesPWSOAMMARemoteMEP=2", "genEquipServicesPWSOAMMACCMPriority=3"};
        cells.insert(cells.end(), more.begin(), more.end());
        return row(".xmlcreaterow", ma, cells);
    };
    // VLAN type 0 takes VLAN 0 whatever the cell says.
    XmlAnswer ma5 = association(5, "MA 5", {"genEquipServicesPWSOAMMAVlanType=0", "genEquipServicesPWSOAMMAVlanID=100",
                                            "genEquipServicesPWSOAMMACCMInterval=4", "genEquipServicesPWSOAMMAAdmin=2"});
    ASSERT_EQ(ma5.result, 0) << ma5.printed << " " << ma5.dm_error;
    std::vector<std::map<std::string, std::string>> got = xml_reply_rows(row(".xmlgetrow", ma, {ma_key + "=5"}).doc);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][ma_key], "5");
    EXPECT_EQ(got[0]["genEquipServicesPWSOAMMALocalName"], "MA 5");
    EXPECT_EQ(got[0]["genEquipServicesPWSOAMMAVlanID"], "0");
    EXPECT_EQ(got[0]["genEquipServicesPWSOAMMACCMInterval"], "4");
    EXPECT_EQ(got[0]["genEquipServicesPWSOAMMARemoteMEPAddr"], "");
    EXPECT_EQ(got[0]["genEquipServicesPWSOAMMADefects"], "0");
    EXPECT_EQ(got[0]["genEquipServicesPWSOAMMARowStatus"], "1");
    // Above the count: a row without cells, and a walk that stays there.
    for (const char *command : {".xmlgetrow", ".xmlgetnextrow"}) {
        XmlAnswer above = row(command, ma, {ma_key + "=200"});
        EXPECT_EQ(above.result, 0) << command;
        EXPECT_TRUE(has(above.doc, "<ROW/>")) << command << "\n" << above.doc;
    }
    // The whole table: the one association once, whatever the free slots before it.
    std::vector<std::map<std::string, std::string>> table = xml_reply_rows(row(".xmlgettable", ma, {ma_key + "="}).doc);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0][ma_key], "5");

    // Admin 3 disables it; a name cell is refused.
    EXPECT_EQ(row(".xmlsetrow", ma, {ma_key + "=5", "genEquipServicesPWSOAMMAAdmin=3"}).result, 0);
    EXPECT_EQ(p.get("/interfaces/pwc/soam/association.admin[5]", 5), "disable");
    EXPECT_EQ(row(".xmlsetrow", ma, {ma_key + "=5", "genEquipServicesPWSOAMMALocalName=x"}).result, -1);
    // A negative MEP, a name that could close its quotes, a viewer: refused, nothing made.
    EXPECT_EQ(association(6, "MA6", {"genEquipServicesPWSOAMMALocalMEP=-1"}).result, -1);
    EXPECT_EQ(association(6, "a'b", {}).result, -1);
    size_t mark = unit.log().size();
    EXPECT_EQ(row(".xmlcreaterow", ma, {ma_key + "=6", "genEquipServicesPWSOAMMALocalName=MA6"}, 0).result, -1);
    EXPECT_EQ(p.get("/interfaces/pwc/soam/association.id[6]", 5), "0");
    EXPECT_EQ(row(".xmldeleterow", md, {md_key + "=3"}, 0).result, -1);
    std::string refusals = unit.log().substr(mark);
    EXPECT_TRUE(has(refusals, "user.err qomd[")) << refusals;
    EXPECT_TRUE(has(refusals, "No privilege to add MD error!")) << refusals;
    EXPECT_TRUE(has(refusals, "No privilege to delete MD error!")) << refusals;

    EXPECT_EQ(row(".xmldeleterow", ma, {ma_key + "=5"}).result, 0);
    EXPECT_EQ(row(".xmldeleterow", md, {md_key + "=3"}).result, 0);
    EXPECT_EQ(p.get("/interfaces/pwc/soam/domain.id[3]", 5), "0");
}

}  // namespace

namespace {

// The card's domains page in windows; without the card (the first unit) nothing is written.
TEST_F(XmlPwcPages, CardDomainsPage)
{
    for (const char *line : {"domain-add 2 'MD two' 3", "domain-add 5 MD5 6"})
        ASSERT_TRUE(cmd("/interfaces/pwc/soam", line).ok) << line;
    XmlAnswer plain = get(".xmlget -table PWC_MAINT_DOMAIN", 4);
    EXPECT_TRUE(has(plain.doc, "<table type=\"PWC_MAINT_DOMAIN\" text=\"Domain List\">")) << plain.doc;
    EXPECT_EQ(count_of(plain.doc, "<row "), 1) << plain.doc;
    EXPECT_TRUE(has(plain.doc, "<param value=\"MD two\"")) << plain.doc;
    EXPECT_EQ(table_info(plain.doc), "2 0 0");
    XmlAnswer all = get(".xmlget -limittable PWC_MAINT_DOMAIN 0 1", 4);
    EXPECT_EQ(count_of(all.doc, "<row "), 2) << all.doc;
    EXPECT_EQ(table_info(all.doc), "2 0 1");
    XmlAnswer second = get(".xmlget -limittable PWC_MAINT_DOMAIN 1 1", 4);
    EXPECT_EQ(count_of(second.doc, "<row "), 1);
    EXPECT_TRUE(has(second.doc, "<param value=\"MD5\"")) << second.doc;
    EXPECT_EQ(table_info(second.doc), "2 1 1");
    for (const char *line : {"domain-remove 2", "domain-remove 5"})
        ASSERT_TRUE(cmd("/interfaces/pwc/soam", line).ok) << line;
    EXPECT_EQ(table_info(get(".xmlget -table PWC_MAINT_DOMAIN", 4).doc), "0 0 0");
}

// Without the card the associations' walk and read fail, each step with its log line; the
// domains' without one.
TEST_F(XmlOamPages, CardServiceOamRowsWithoutTheCard)
{
    const std::string ma = "genEquipServicesPWSOAMMATable", md = "genEquipServicesPWSOAMMDTable";
    size_t mark = unit.log().size();
    // A walk's end is no failure of get-next-row: it answers no row.
    EXPECT_TRUE(xml_reply_rows(get(xml_row_line(".xmlgetnextrow", ma, {"genEquipServicesPWSOAMMALocalID=1"})).doc).empty());
    EXPECT_EQ(get(xml_row_line(".xmlgetrow", ma, {"genEquipServicesPWSOAMMALocalID=1"})).result, -1);
    std::string lines = unit.log().substr(mark);
    EXPECT_TRUE(has(lines, "hidden failed!")) << lines;
    EXPECT_TRUE(has(lines, "priv error!")) << lines;
    mark = unit.log().size();
    EXPECT_TRUE(xml_reply_rows(get(xml_row_line(".xmlgetnextrow", md, {"genEquipServicesPWSOAMMDDomainID=1"})).doc).empty());
    EXPECT_EQ(get(xml_row_line(".xmlgetrow", md, {"genEquipServicesPWSOAMMDDomainID=1"})).result, -1);
    EXPECT_FALSE(has(unit.log().substr(mark), "failed!"));
}

TEST_F(XmlOamPages, CardDomainsPageWithoutTheCard)
{
    EXPECT_FALSE(has(get(".xmlget -table PWC_MAINT_DOMAIN", 4).doc, "<table"));
}

}  // namespace

namespace {

// The card's associations page: the first one alone on a plain request, with its domain,
// its interval's text and one-row MEP tables; none gives an empty body.
TEST_F(XmlPwcPages, CardAssociationsPage)
{
    EXPECT_EQ(table_info(get(".xmlget -table PWC_MAID_TABLE", 4).doc), "0 0 0");
    for (const char *line : {"domain-add 4 MDA 2", "domain-add 6 MDB 5",
                             "association-add 7 4 MA7 c-type 300 11 12 1s enable 5 enable",
                             "association-add 9 6 MA9 none 0 13 14 10s disable 1 disable"})
        ASSERT_TRUE(cmd("/interfaces/pwc/soam", line).ok) << line;
    XmlAnswer first = get(".xmlget -table PWC_MAID_TABLE", 4);
    EXPECT_TRUE(has(first.doc, "<table type=\"PWC_MAID_TABLE\" text=\"MAID List\">")) << first.doc;
    EXPECT_EQ(table_info(first.doc), "2 0 0");
    for (const char *cell : {"<cell num=\"29\"><param value=\"7\"", "<cell num=\"0\"><param value=\"enable\"",
                             "<cell num=\"1\"><param value=\"MDA\"", "<cell num=\"27\"><param value=\"c-type\"",
                             "<cell num=\"4\"><param value=\"300\"", "<cell num=\"6\"><param value=\"1s\"",
                             "<table type=\"PW_LOCAL_MEP_TABLE\"", "<cell num=\"9\"><param value=\"11\"",
                             "<cell num=\"13\"><param value=\"5\"", "<table type=\"PW_REMOTE_MEP_TABLE\"",
                             "<cell num=\"17\"><param value=\"12\""})
        EXPECT_TRUE(has(first.doc, cell)) << cell << "\n" << first.doc;
    XmlAnswer second = get(".xmlget -limittable PWC_MAID_TABLE 1 1", 4);
    EXPECT_TRUE(has(second.doc, "<cell num=\"3\"><param value=\"MA9\"")) << second.doc;
    EXPECT_EQ(table_info(second.doc), "2 1 1");
    for (const char *line : {"association-admin 7 disable", "association-remove 7", "association-remove 9", "domain-remove 4", "domain-remove 6"})
        ASSERT_TRUE(cmd("/interfaces/pwc/soam", line).ok) << line;
}

TEST_F(XmlOamPages, CardAssociationsPageWithoutTheCard)
{
    EXPECT_FALSE(has(get(".xmlget -table PWC_MAID_TABLE", 4).doc, "<table"));
}

}  // namespace

namespace {

struct XmlPwcCardGone : SharedUnit<XmlPwcCardGone, OamBase> {
    static constexpr const char *TAG = "xmlpwcgone";
    void start()
    {
        unit.board(test_board({{"pw-card", "full"}}));
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(test_wait_for([&] { return p.get("/interfaces/pwc/host-card-comm-status", 5) == "ready"; }));
    }
};

// The card falls silent in the middle of a walk: the walk goes on over the unit's own
// table, a change the card must take fails when the card does not answer, and qomd serves
// on.
TEST_F(XmlPwcCardGone, TheCardGoneInTheMiddleOfAWalk)
{
    const std::string table = "genEquipServicesPWBundlesDescriptionTable";
    const std::string key = "genEquipServicesPWBundlesDescriptionBundleId";
    channelized_port_1(p);
    for (const char *line : {"add-bundle 40 1 2 2 disable b40", "add-bundle 41 1 3 3 disable b41"})
        ASSERT_TRUE(cmd("/interfaces/pwc/ds0-bundles", line).ok) << line;
    std::vector<std::map<std::string, std::string>> first =
        xml_reply_rows(get(xml_row_line(".xmlgetnextrow", table, {key + "=0"})).doc);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0][key], "40");

    // Nothing comes from the card any more: no keep-alive, no reply.
    ASSERT_EQ(test_sim_ask(unit.path("/sim/pwc.ctl"), "quiet on"), "ok");
    std::vector<std::map<std::string, std::string>> next =
        xml_reply_rows(get(xml_row_line(".xmlgetnextrow", table, {key + "=40"})).doc);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0][key], "41");
    EXPECT_EQ(get(xml_row_line(".xmlcreaterow", "genEquipServicesPWPSNTunnelsTable",
                               {"genEquipServicesPWPSNTunnelsTunnelId=3", "genEquipServicesPWPSNTunnelsPsnType=1",
                                "genEquipServicesPWPSNTunnelsCVid=100",
                                "genEquipServicesPWPSNTunnelsRemoteMacAddr=00:11:22:33:44:55"}))
                  .result,
              -1);
    EXPECT_EQ(p.get("/interfaces/pwc/tunnels/tunnel-id[3]", 5), "0");
    EXPECT_TRUE(has(get(".xmlget -table PWC_BUNDLES_TBL", 4).doc, "<table type=\"PWC_BUNDLES_TBL\"")) << "qomd serves";
}

}  // namespace

namespace {

// Two units whose ports eth3 are joined by sim/eth-cable, MEP 1 on A and MEP 2 on B of MA1
// (MD1, level 3, VLAN 100), each the other's remote MEP.
std::string cable_conf(int mep, int rmep)
{
    return "! switch configuration\nbridge 1 type 3 topology 0\nvlan 100 state 2 type 0\n"
           "interface eth3 bridge 1 mode 2 default-vid 100 vlans 100:0\ncfm domain MD1 3\ncfm ma MD1 MA1 100 5 1\n"
           "cfm mep " + std::to_string(mep) + " MD1 MA1 eth3 down\ncfm rmep " + std::to_string(rmep) +
           " MD1 100\n!\nend\n";
}

struct XmlLinktraceCable : ::testing::Test {
    static inline std::unique_ptr<TestUnit> a, b;
    static inline std::unique_ptr<UnitParams> pa;
    static void SetUpTestSuite()
    {
        a = std::make_unique<TestUnit>("xmlltA");
        b = std::make_unique<TestUnit>("xmlltB");
        for (auto [u, mep] : {std::pair{a.get(), 1}, std::pair{b.get(), 2}}) {
            u->board(test_board({{"board-sub-type", "2"}}));
            test_write_file(u->path("/proc/boardid"), "2\n");
            test_run({"mkdir", "-p", u->path("/etc")}, nullptr);
            test_write_file(u->path("/etc/ZebOS.conf"), cable_conf(mep, 3 - mep));
        }
        auto up_b = std::async(std::launch::async, [] { return b->up({"QOMD_TIME_SCALE=0.1"}); });
        ASSERT_EQ(a->up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_EQ(up_b.get(), 0);
        pa = std::make_unique<UnitParams>();
        UnitParams pb;
        for (auto [u, p] : {std::pair{a.get(), pa.get()}, std::pair{b.get(), &pb}}) {
            ASSERT_TRUE(p->connect(*u));
            ASSERT_TRUE(switch_test_bridge_ready(u->root));
            ASSERT_TRUE(switch_test_vlan_db(u->root, {100}));
            ASSERT_TRUE(switch_test_apply(*p, u->root, "single-pipe"));
        }
        ASSERT_EQ(switch_test_ctl(a->root, "cfm report-delay 30000"), "ok");
        ASSERT_TRUE(pa->set(SOAM + "/linktrace-timeout", "100", 5));
        std::string out;
        ASSERT_EQ(test_run({test_source_dir() + "/sim/eth-cable", "up", a->root, "eth3", b->root, "eth3"}, &out), 0) << out;
    }
    static void TearDownTestSuite()
    {
        pa.reset();
        for (auto *u : {&a, &b})
            if (*u)
                (*u)->down(), u->reset();
    }
    std::string page()
    {
        XmlAnswer v = xml_request(*a, ".xmlget -table LINKTRACE_RESULT_TABLE", 4);
        EXPECT_EQ(xml_lint(v.doc), "") << v.doc;
        return v.doc;
    }
};

// The last linktrace from A to B's MEP: its one hop with B's address, and no automatic
// linktrace table while B's MEP has no traced automatic entry (none, or one not traced yet).
TEST_F(XmlLinktraceCable, TheLastLinktraceWithItsHops)
{
    auto sw = [](const std::string &line) { return switch_test_cmd(*pa, SOAM, line, 5); };
    ASSERT_TRUE(test_wait_for([&] { return switch_test_row_with(sw("show-configured-remote-meps").out, {"2 ", "Up"}); }))
        << sw("show-configured-remote-meps").out;
    SwitchCmdRun trace = sw("linktrace mep-id 2 md-level 3 100");
    ASSERT_TRUE(trace.ok) << trace.out;
    std::string doc = page();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(doc, m, std::regex("<table type=\"LINKTRACE_HOPS_TABLE\".*?</table>"))) << doc;
    std::string hops = m[0];
    EXPECT_EQ(count_of(hops, "<row "), 1) << hops;
    EXPECT_TRUE(has(hops, "<cell num=\"12\"><param value=\"Hit\"")) << hops;
    EXPECT_FALSE(has(hops, "value=\"00:00:00:00:00:00\"")) << hops;
    EXPECT_TRUE(std::regex_search(doc, std::regex("<cell num=\"2\"><param value=\"2\""))) << doc;
    EXPECT_TRUE(std::regex_search(doc, std::regex("<cell num=\"18\"><param value=\"1\" type=\"3\"[^>]*></param></cell>")))
        << "cell 18 holds the hop count alone\n" << doc;

    // An automatic entry not traced yet (no local MEP in it) shows no table either, and no
    // ping is run for it.
    ASSERT_TRUE(sw("auto-linktrace add 2 md-level 3 100").ok);
    size_t before = count_of(test_read_file(a->path("/sim/switchd.log")), "ping");
    doc = page();
    EXPECT_FALSE(has(doc, "AUTO_LINKTRACE_HOPS_TABLE")) << doc;
    EXPECT_EQ(size_t(count_of(test_read_file(a->path("/sim/switchd.log")), "ping")), before);

    // The automatic pass comes at the interval of the unit's scaled clock (the one already
    // begun first, a quarter hour): it traces the entry over the cable, whose table then
    // shows the one hop, and the page pings it (the ping's result in cell 23).
    ASSERT_TRUE(pa->set(SOAM + "/auto-linktrace-interval", "60", 5));
    ASSERT_TRUE(test_wait_for(
        [&] {
            doc = page();
            return has(doc, "AUTO_LINKTRACE_HOPS_TABLE");
        },
        200000))
        << doc;
    ASSERT_TRUE(std::regex_search(doc, m, std::regex("<table type=\"AUTO_LINKTRACE_HOPS_TABLE\".*?</table>"))) << doc;
    std::string automatic = m[0];
    EXPECT_EQ(count_of(automatic, "<row "), 1) << automatic;
    EXPECT_FALSE(has(automatic, "value=\"00:00:00:00:00:00\"")) << automatic;
    EXPECT_TRUE(has(automatic, "<cell num=\"23\"><param id=\"/interfaces/ethernet/bridge/service-oam/ping-result[0]\""))
        << automatic;
}

}  // namespace
