// The bridge's row tables as a web or NMS back end meets them: its QoS lists
// and maps, the per-port tables over the bridge port walk, the network peers
// and the radio PM thresholds, through build/sim/xmlreq with every reply
// document checked by xmllint. The commands the tables run are read back from
// the unit's configuration change log.
#include "../Bridge/switch_test.h"
#include "support/shared_unit.h"
#include "support/unit_regs.h"
#include "support/xml_reply.h"

#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string BRIDGE = "/interfaces/ethernet/bridge";
constexpr int OPERATOR = 2, VIEWER = 0;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

using Row = std::map<std::string, std::string>;

std::vector<Row> reply_rows(const std::string &doc) { return xml_reply_rows(doc); }

struct Answer {
    int result;
    std::vector<Row> rows;
    std::string doc;
};

// Table names and their column prefix.
const std::string POLICER_CLASSES = "genEquipEthernetSwitchQoSPolicerListTable";
const std::string POLICERS = "genEquipEthernetSwitchQoSPolicerNameTable";
const std::string STATIC_MACS = "genEquipEthernetSwitchQoSStaticMacTable";
const std::string VLAN_QUEUES = "genEquipEthernetSwitchQoSVLANIdToQueueTable";
const std::string IP_MAP = "genEquipEthernetSwitchQoSIPPbitsTable";
const std::string WEIGHTS = "genEquipEthernetSwitchQoSQueueWeightsTable";
const std::string PBITS = "genEquipEthernetSwitchQoSVLANPbitsTable";
const std::string PORT_QOS = "genEquipEthernetSwitchQoSTable";
const std::string XSTP = "genEquipEthernetSwitchXSTPParamsEthernetPortsTable";
const std::string REMAP = "genEquipEthernetSwitchVlanPbitRemapTable";
const std::string ETHER = "genEquipInterfacesEtherTable";
const std::string PEERS = "genEquipNetworkIPTable";
const std::string ETH_THRESHOLDS = "genEquipPmRadioEthernetThresholdTable";
const std::string RADIO_THRESHOLDS = "genEquipPmRadioThresholdTable";
const std::string PC = "genEquipEthernetSwitchQoSPolicerList", PN = "genEquipEthernetSwitchQoSPolicerName",
                  SM = "genEquipEthernetSwitchQoSStaticMac";

struct BridgeTablesBase : UnitFixture {
    using UnitFixture::UnitFixture;

    // A row command whose request row holds these cells ("name=value", "name=" a
    // null one, "name=''" an empty text).
    // judged: the answer must be well-formed (a wait for the XML side to come up asks before
    // it answers, and judges only the rows).
    Answer row(const std::string &command, const std::string &table, const std::vector<std::string> &cells,
               int privilege = OPERATOR, bool judged = true)
    {
        std::string xml = "<TABLE><ROW>";
        for (const std::string &c : cells) {
            size_t eq = c.find('=');
            std::string name = c.substr(0, eq), value = c.substr(eq + 1);
            if (value == "''")
                value.clear();
            xml += eq == c.size() - 1
                       ? "<CELL><PARAM name='" + name + "' isnull='1'></PARAM></CELL>"
                       : "<CELL><PARAM name='" + name + "' isnull='0'><![CDATA[" + value + "]]></PARAM></CELL>";
        }
        XmlAnswer a =
            xml_request(unit, command + " -table " + table + " -xmlstring \"" + xml + "</ROW></TABLE>\"", privilege);
        if (judged) {
            EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
        }
        return {a.result, reply_rows(a.doc), a.doc};
    }
    // The values of one column over the rows of an answer.
    static std::vector<std::string> column(const Answer &a, const std::string &name)
    {
        std::vector<std::string> out;
        for (const Row &r : a.rows)
            out.push_back(r.count(name) != 0 ? r.at(name) : "<none>");
        return out;
    }
    std::string cli(const std::string &lines)
    {
        int rc = -1;
        std::string out = unit.shell(lines, &rc);
        EXPECT_EQ(rc, 0) << out;
        return out;
    }
    std::string bridge_cli(const std::string &lines) { return cli("cd " + BRIDGE + "\n" + lines); }
    // The configuration change log's lines (newest first) that name the command.
    std::vector<std::string> logged(const std::string &command)
    {
        std::string view = unit.shell("cd /management/mng-services/log-srv/config-log\nview-config-log\n");
        std::vector<std::string> lines;
        for (size_t at = 0, end; at < view.size(); at = end + 1) {
            end = view.find('\n', at);
            if (end == std::string::npos)
                end = view.size();
            std::string line = view.substr(at, end - at);
            if (has(line, "/" + command + " "))
                lines.push_back(line.substr(line.find("/" + command + " ") + command.size() + 1));
        }
        return lines;
    }
    // The newest line of the log.
    std::string newest_log()
    {
        std::string view = unit.shell("cd /management/mng-services/log-srv/config-log\nview-config-log\n");
        size_t rule = view.find("\n=");
        size_t at = rule == std::string::npos ? rule : view.find('\n', rule + 1);
        return at == std::string::npos ? "" : view.substr(at + 1, view.find('\n', at + 1) - at - 1);
    }
    // Whether a line naming text comes into the log above the one that was newest (mark):
    // other work of the unit (its default trails after a start) may log after it.
    bool logged_since(const std::string &mark, const std::string &text)
    {
        return test_wait_for([&] {
            std::string view = unit.shell("cd /management/mng-services/log-srv/config-log\nview-config-log\n");
            size_t end = mark.empty() ? std::string::npos : view.find(mark);
            return has(view.substr(0, end), text);
        });
    }
    // The newest logged arguments of the command, blanks squeezed ("" when none).
    std::string last_logged(const std::string &command)
    {
        std::vector<std::string> lines = logged(command);
        if (lines.empty())
            return "";
        std::string out;
        std::istringstream words(lines[0]);
        for (std::string w; words >> w;)
            out += (out.empty() ? "" : " ") + w;
        return out;
    }
    // Whether the last logged line of a command comes to read want: the switch daemon writes
    // its log line after it answered.
    bool last_logged_is(const std::string &command, const std::string &want)
    {
        return test_wait_for([&] { return last_logged(command) == want; });
    }
    // The unit's clock this many seconds ahead of the machine's.
    void clock_at(long seconds) { test_write_file(unit.path("/sim/clock"), std::to_string(seconds) + "\n"); }
    bool bridge_ready()
    {
        return test_wait_for(
            [&] {
                return (std::strtoul(sim_reg({"get", "common", "10"}).c_str(), nullptr, 0) & 0x40) != 0;
            },
            150000);
    }
};

// A single-pipe unit of the default board: its visible bridge ports are 5001
// (Ethernet port 7) and 5002 (port 6), both management ports, 5004 (port 4),
// 5006 (port 3) and the radio port 5011 (port 8); ports 1, 2 and 5 and the LAGs
// have nothing a session may see.
struct XmlBridgeTables : SharedUnit<XmlBridgeTables, BridgeTablesBase> {
    static constexpr const char *TAG = "xmlbridge";
    static inline long clock = 0;  // the unit's clock offset, only ever moved on
    void start()
    {
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(bridge_ready());
        // The port walks go through the module index, which the XML side builds after the
        // daemon serves requests: a loaded unit may not have it when the bridge is ready.
        ASSERT_TRUE(unit.xml_ready());
    }
    void ahead(long seconds) { clock_at(clock += seconds); }
};

// Policer classes are walked policer by policer, class by class, skipping
// policers without classes; after the last class the walk gives (1, 0) with no
// row and starts again.
TEST_F(XmlBridgeTables, PolicerClassesWalkByPolicerAndClass)
{
    bridge_cli("qos-policer add A\nqos-policer add B\n");
    // Class c1 from the table, c2 from the command line with the types of bits 2
    // and 5.
    const std::vector<std::string> c1 = {PN + "Id=1",          PC + "Id=1",     PC + "Name=A",  PC + "ClassName=c1",
                                         PC + "TrafficType=2", PC + "CIR=1000", PC + "CBS=2000"};
    ASSERT_EQ(row(".xmlcreaterow", POLICER_CLASSES, c1).result, 0) << log();
    EXPECT_TRUE(last_logged_is("qos-policer-class", "add \"c1\" \"A\" broadcast 1000 2000"))
        << last_logged("qos-policer-class");
    bridge_cli("qos-policer-class add c2 A broadcast+unicast 1000 2000\n");

    auto next = [&](const std::string &p, const std::string &c) {
        return row(".xmlgetnextrow", POLICER_CLASSES, {PN + "Id=" + p, PC + "Id=" + c});
    };
    Answer first = next("", "");
    ASSERT_EQ(first.result, 0);
    ASSERT_EQ(first.rows.size(), 1u) << first.doc;
    EXPECT_EQ(first.rows[0][PN + "Id"] + "," + first.rows[0][PC + "Id"], "1,1");
    EXPECT_EQ(first.rows[0][PC + "Name"], "A");
    Answer second = next("1", "1");
    ASSERT_EQ(second.rows.size(), 1u) << second.doc;
    EXPECT_EQ(second.rows[0][PC + "Id"], "2");
    // Whichever order the daemons keep the classes in, each shows the lowest type
    // bit + 1.
    std::map<std::string, Row> by_name = {{first.rows[0][PC + "ClassName"], first.rows[0]},
                                          {second.rows[0][PC + "ClassName"], second.rows[0]}};
    ASSERT_EQ(by_name.count("c1") + by_name.count("c2"), 2u);
    EXPECT_EQ(by_name["c2"][PC + "TrafficType"], "3");
    EXPECT_EQ(by_name["c1"][PC + "CIR"], "1000");
    EXPECT_EQ(by_name["c1"][PC + "RowStatus"], "1");
    // Past A's last class: B has none, so (1, 0) without a row, then (1, 1)
    // again.
    Answer past = next("1", "2");
    EXPECT_EQ(past.result, 0);
    EXPECT_TRUE(past.rows.empty()) << past.doc;
    EXPECT_TRUE(has(past.doc, "<TABLE></TABLE>")) << past.doc;
    EXPECT_EQ(column(next("1", "0"), PC + "Id"), std::vector<std::string>{"1"});
    EXPECT_EQ(row(".xmlgettable", POLICER_CLASSES, {PN + "Id=", PC + "Id="}).rows.size(), 2u);

    // Refused before any command: a type outside 0..14, a missing cell, a null
    // index.
    const size_t commands = logged("qos-policer-class").size();
    std::vector<std::string> bad = c1;
    bad[3] = PC + "ClassName=c3";
    bad[4] = PC + "TrafficType=15";
    EXPECT_EQ(row(".xmlcreaterow", POLICER_CLASSES, bad).result, -1);
    bad[4] = PC + "TrafficType=0x4";
    bad.pop_back();
    EXPECT_EQ(row(".xmlcreaterow", POLICER_CLASSES, bad).result, -1);
    EXPECT_EQ(row(".xmlcreaterow", POLICER_CLASSES, {PN + "Id=", PC + "Id=1", PC + "Name=A"}).result, -1);
    EXPECT_EQ(logged("qos-policer-class").size(), commands);

    // Delete-row takes the names from the list; a class beyond the policer's is
    // -1.
    EXPECT_EQ(row(".xmldeleterow", POLICER_CLASSES, {PN + "Id=1", PC + "Id=3"}).result, -1);
    EXPECT_EQ(row(".xmldeleterow", POLICER_CLASSES, {PN + "Id=1", PC + "Id=2"}).result, 0);
    EXPECT_EQ(row(".xmldeleterow", POLICER_CLASSES, {PN + "Id=1", PC + "Id=1"}).result, 0);
    EXPECT_EQ(row(".xmlgetnextrow", POLICER_CLASSES, {PN + "Id=", PC + "Id="}).rows.size(), 0u);
    bridge_cli("qos-policer remove A\nqos-policer remove B\n");
}

// The lists are read again only after a quiet while: the policer classes and
// static MACs after more than 2 quiet seconds, the policers after more than 60
// s and 10 quiet seconds; every change of a table, also a failed one, has its
// next request read them again.
TEST_F(XmlBridgeTables, ListsRefreshAfterAQuietWhileAndAfterEveryChange)
{
    bridge_cli("qos-policer add R1\nqos-policer-class add k1 R1 arp 1000 2000\n");
    auto classes = [&] { return row(".xmlgettable", POLICER_CLASSES, {PN + "Id=", PC + "Id="}).rows.size(); };
    auto policers = [&] { return column(row(".xmlgettable", POLICERS, {PN + "Id="}), PN + "Name"); };
    ahead(100);
    EXPECT_EQ(classes(), 1u) << "read after a quiet while";
    bridge_cli("qos-policer-class add k2 R1 udp 1000 2000\n");
    // The next request within the touch window: the list as it was. The clock is
    // set back so that however long the shell took the request counts as within
    // it.
    clock_at(clock - 30);
    EXPECT_EQ(classes(), 1u);
    ahead(4);
    EXPECT_EQ(classes(), 2u) << "read again after 3 quiet seconds";

    // The policers: a list read at +104...
    EXPECT_EQ(policers(), std::vector<std::string>{"R1"});
    bridge_cli("qos-policer add R2\n");
    // ...is kept 30 s on, although the table was quiet for more than 10 s...
    ahead(30);
    EXPECT_EQ(policers(), std::vector<std::string>{"R1"});
    // ...and read again over 60 s on.
    ahead(40);
    EXPECT_EQ(policers(), (std::vector<std::string>{"R1", "R2"}));

    // A change of the table's own, even one that fails, has the next request read
    // it.
    bridge_cli("qos-policer add R3\n");
    EXPECT_EQ(row(".xmldeleterow", POLICERS, {PN + "Id=9"}).result, -1);
    EXPECT_EQ(policers(), (std::vector<std::string>{"R1", "R2", "R3"}));
    bridge_cli("qos-policer add R4\n");
    EXPECT_EQ(row(".xmldeleterow", POLICERS, {PN + "Id=2"}).result, 0);
    EXPECT_TRUE(last_logged_is("qos-policer", "remove \"R2\"")) << last_logged("qos-policer");
    EXPECT_EQ(policers(), (std::vector<std::string>{"R1", "R3", "R4"}));
    bridge_cli("qos-policer remove R1\nqos-policer remove R3\nqos-policer remove R4\n");
}

// Policers are made from their name cell, the second of the request; static MAC
// priorities are removed by their place in the list, without a VLAN for an
// untagged entry.
TEST_F(XmlBridgeTables, PolicersAndStaticMacsCreateAndDelete)
{
    EXPECT_EQ(row(".xmlcreaterow", POLICERS, {PN + "Name=P9", PN + "Id=1"}).result, -1);
    EXPECT_EQ(row(".xmlcreaterow", POLICERS, {PN + "Id=1", PN + "Name="}).result, -1);
    // A name stays one word: one with a blank is the daemons' to refuse whole.
    EXPECT_NE(row(".xmlcreaterow", POLICERS, {PN + "Id=1", PN + "Name=P9 x"}).result, 0);
    ASSERT_EQ(row(".xmlcreaterow", POLICERS, {PN + "Id=1", PN + "Name=P9"}).result, 0);
    Answer listed = row(".xmlgetrow", POLICERS, {PN + "Id=1"});
    ASSERT_EQ(listed.rows.size(), 1u) << listed.doc;
    EXPECT_EQ(listed.rows[0][PN + "Name"], "P9");
    EXPECT_EQ(listed.rows[0][PN + "RowStatus"], "1");
    EXPECT_TRUE(row(".xmlgetrow", POLICERS, {PN + "Id=2"}).rows.empty());
    EXPECT_EQ(row(".xmldeleterow", POLICERS, {PN + "Id=1"}).result, 0);
    EXPECT_TRUE(row(".xmlgettable", POLICERS, {PN + "Id="}).rows.empty());

    // Static MAC priorities: one tagged from the table, one untagged from the
    // command line.
    const std::vector<std::string> mac = {SM + "Id=1", SM + "Addr=00:11:22:33:44:66", SM + "VlanId=4090",
                                          SM + "ForwardTo=3", SM + "Priority=5"};
    EXPECT_EQ(row(".xmlcreaterow", STATIC_MACS, std::vector<std::string>(mac.begin(), mac.end() - 1)).result, -1);
    ASSERT_EQ(row(".xmlcreaterow", STATIC_MACS, mac).result, 0) << log();
    EXPECT_TRUE(last_logged_is("qos-static-mac-priority", "set \"00:11:22:33:44:66\" eth-port 3 5 4090"))
        << last_logged("qos-static-mac-priority");
    bridge_cli("qos-static-mac-priority set 00:11:22:33:44:55 eth-port 3 6\n");
    // The unit's own entries are listed too: each row numbered by its place.
    auto place = [&](const std::string &mac) {
        Answer all = row(".xmlgettable", STATIC_MACS, {SM + "Id="});
        for (size_t i = 0; i < all.rows.size(); i++) {
            EXPECT_EQ(all.rows[i][SM + "Id"], std::to_string(i + 1));
            if (all.rows[i][SM + "Addr"] == mac)
                return all.rows[i];
        }
        return Row{};
    };
    Row tagged = place("00:11:22:33:44:66"), untagged = place("00:11:22:33:44:55");
    EXPECT_EQ(tagged[SM + "VlanId"], "4090");
    EXPECT_EQ(tagged[SM + "ForwardTo"] + "," + tagged[SM + "Priority"], "3,5");
    EXPECT_EQ(untagged[SM + "ForwardTo"] + "," + untagged[SM + "Priority"], "3,6");
    // The untagged entry (its VLAN is above 4090) is removed without a VLAN.
    ASSERT_FALSE(untagged[SM + "Id"].empty());
    EXPECT_EQ(row(".xmldeleterow", STATIC_MACS, {SM + "Id=" + untagged[SM + "Id"]}).result, 0);
    EXPECT_TRUE(last_logged_is("qos-static-mac-priority", "remove \"00:11:22:33:44:55\" eth-port 3"))
        << last_logged("qos-static-mac-priority");
    EXPECT_EQ(row(".xmldeleterow", STATIC_MACS, {SM + "Id=300"}).result, -1);
    tagged = place("00:11:22:33:44:66");
    EXPECT_EQ(row(".xmldeleterow", STATIC_MACS, {SM + "Id=" + tagged[SM + "Id"]}).result, 0);
    EXPECT_TRUE(last_logged_is("qos-static-mac-priority", "remove \"00:11:22:33:44:66\" eth-port 3 4090"))
        << last_logged("qos-static-mac-priority");
    EXPECT_TRUE(place("00:11:22:33:44:66").empty());
}

// The QoS maps: VLAN to queue over every VLAN of a single pipe, the IP map's
// rows by the bridge's option, the queue weights and the VLAN priority bits.
TEST_F(XmlBridgeTables, QosMapsOverTheirFixedRows)
{
    const std::string VID = "genEquipEthernetSwitchCfgVIDIndex", QUEUE = "genEquipEthernetSwitchQoSVLANIdToQueueQueue";
    EXPECT_EQ(column(row(".xmlgetnextrow", VLAN_QUEUES, {VID + "=4090"}), VID), std::vector<std::string>{"1"});
    EXPECT_EQ(column(row(".xmlgetnextrow", VLAN_QUEUES, {VID + "=17"}), VID), std::vector<std::string>{"18"});
    EXPECT_EQ(row(".xmlsetrow", VLAN_QUEUES, {VID + "=5", QUEUE + "=7"}).result, 0);
    EXPECT_TRUE(last_logged_is("qos-vlan-to-queue", "set 5 1st-queue")) << last_logged("qos-vlan-to-queue");
    EXPECT_EQ(row(".xmlsetrow", VLAN_QUEUES, {VID + "=5", QUEUE + "=2"}).result, 0);
    EXPECT_TRUE(last_logged_is("qos-vlan-to-queue", "set 5 3rd-queue")) << last_logged("qos-vlan-to-queue");
    EXPECT_EQ(row(".xmlsetrow", VLAN_QUEUES, {QUEUE + "=2", VID + "=5"}).result, -1);

    // IP precedence (8 rows) until the option asks for DSCP (64).
    const std::string IP = "genEquipEthernetSwitchQoSIPPbits";
    ASSERT_TRUE(p.set(BRIDGE + "/qos-ip-tos-tc-pbits-option", "ip-precedence"));
    EXPECT_EQ(column(row(".xmlgetnextrow", IP_MAP, {IP + "Id=8"}), IP + "Id"), std::vector<std::string>{"1"});
    EXPECT_EQ(row(".xmlgettable", IP_MAP, {IP + "Id="}).rows.size(), 8u);
    EXPECT_EQ(row(".xmlgetrow", IP_MAP, {IP + "Id=9"}).result, -1);
    ASSERT_EQ(row(".xmlsetrow", IP_MAP, {IP + "Id=3", IP + "Queue=2"}).result, 0);
    EXPECT_TRUE(last_logged_is("qos-set-ip-pbit-val", "2 2")) << last_logged("qos-set-ip-pbit-val");
    EXPECT_EQ(row(".xmlgetrow", IP_MAP, {IP + "Id=3"}).rows.at(0)[IP + "Queue"], "2");
    // A viewer may not run the map's command: refused before it runs.
    EXPECT_EQ(row(".xmlsetrow", IP_MAP, {IP + "Id=3", IP + "Queue=1"}, VIEWER).result, -1);
    EXPECT_TRUE(last_logged_is("qos-set-ip-pbit-val", "2 2")) << last_logged("qos-set-ip-pbit-val");
    ASSERT_TRUE(p.set(BRIDGE + "/qos-ip-tos-tc-pbits-option", "diffserv"));
    Answer dscp = row(".xmlgetnextrow", IP_MAP, {IP + "Id=8"});
    EXPECT_EQ(column(dscp, IP + "Id"), std::vector<std::string>{"9"});
    EXPECT_EQ(row(".xmlgettable", IP_MAP, {IP + "Id="}).rows.size(), 64u);
    ASSERT_TRUE(p.set(BRIDGE + "/qos-ip-tos-tc-pbits-option", "ip-precedence"));

    // Queue weights: four rows; a set beyond them changes nothing and is no
    // failure.
    const std::string QW = "genEquipEthernetSwitchQoSQueueWeights";
    for (const char *from : {"4", "0", "9"})
        EXPECT_EQ(column(row(".xmlgetnextrow", WEIGHTS, {QW + "Id=" + std::string(from)}), QW + "Id"),
                  std::vector<std::string>{"1"})
            << from;
    const size_t weights = logged("qos-set-scheduler-q-weight").size();
    EXPECT_EQ(row(".xmlsetrow", WEIGHTS, {QW + "Id=5", QW + "Weight=3"}).result, 0);
    EXPECT_EQ(logged("qos-set-scheduler-q-weight").size(), weights);
    ASSERT_EQ(row(".xmlsetrow", WEIGHTS, {QW + "Id=2", QW + "Weight=6"}).result, 0);
    Answer weight = row(".xmlgetrow", WEIGHTS, {QW + "Id=2"});
    ASSERT_EQ(weight.rows.size(), 1u);
    EXPECT_EQ(weight.rows[0][QW + "Queue"], "1");
    EXPECT_EQ(weight.rows[0][QW + "Weight"], "6");

    // VLAN priority bits: a value cell whose name extends the column's is taken.
    const std::string VP = "genEquipEthernetSwitchQoSVLANPbits";
    ASSERT_EQ(row(".xmlsetrow", PBITS, {VP + "Id=3", VP + "QueueValue=2"}).result, 0);
    EXPECT_TRUE(last_logged_is("qos-set-vlan-tag-pbit-val", "2 2")) << last_logged("qos-set-vlan-tag-pbit-val");
    EXPECT_EQ(row(".xmlgetrow", PBITS, {VP + "Id=3"}).rows.at(0)[VP + "Queue"], "2");
    // Value 5 reaches the command, whose range refuses it.
    EXPECT_EQ(row(".xmlsetrow", PBITS, {VP + "Id=3", VP + "Queue=5"}).result, -1);
    EXPECT_EQ(row(".xmlsetrow", PBITS, {VP + "Id=9", VP + "Queue=1"}).result, -1);
}

// The port tables walk the bridge ports in ascending interface number, pass
// over the ports the session may not see, and end after the last one.
TEST_F(XmlBridgeTables, PortTablesWalkTheVisiblePorts)
{
    const std::vector<std::string> visible = {"5001", "5002", "5004", "5006", "5011"};
    for (const std::string &table : {PORT_QOS, XSTP, ETHER}) {
        Answer walk = row(".xmlgettable", table, {"ifIndex="});
        EXPECT_EQ(column(walk, "ifIndex"), visible) << table << "\n" << walk.doc;
    }
    // Past the last port, and from a number that is no port: no row (the end of a
    // table is no failure of the request).
    for (const char *from : {"5011", "4242"}) {
        Answer past = row(".xmlgetnextrow", ETHER, {"ifIndex=" + std::string(from)});
        EXPECT_EQ(past.result, 0);
        EXPECT_TRUE(past.rows.empty()) << past.doc;
    }
    EXPECT_EQ(column(row(".xmlgetnextrow", ETHER, {"ifIndex=5002"}), "ifIndex"), std::vector<std::string>{"5004"});
    // A management port shows port type 30; the radio port its own type.
    Answer ether = row(".xmlgettable", ETHER, {"ifIndex="});
    ASSERT_EQ(ether.rows.size(), visible.size()) << ether.doc;
    EXPECT_EQ(ether.rows.at(0)["genEquipInterfacesEtherPortType"], "30");
    EXPECT_NE(ether.rows.at(4)["genEquipInterfacesEtherPortType"], "30");
    EXPECT_NE(ether.rows.at(4)["genEquipInterfacesEtheMACAddress"], "<null>");

    // A port that carries no traffic is no row of the QoS tables, still one of
    // the Ethernet interfaces.
    ASSERT_TRUE(p.set(BRIDGE + "/eth-port[7]/traffic_only", "off"));
    EXPECT_EQ(column(row(".xmlgetnextrow", PORT_QOS, {"ifIndex="}), "ifIndex"), std::vector<std::string>{"5002"});
    EXPECT_TRUE(row(".xmlgetrow", XSTP, {"ifIndex=5001"}).rows.empty());
    EXPECT_EQ(column(row(".xmlgetnextrow", ETHER, {"ifIndex="}), "ifIndex"), std::vector<std::string>{"5001"});
    ASSERT_TRUE(p.set(BRIDGE + "/eth-port[7]/traffic_only", "on"));

    // Remapping: eight rows per port, then the next port's first.
    const std::string RP = "genEquipEthernetSwitchVlanPbitRemap";
    auto remap = [&](const std::string &port, const std::string &pbit) {
        Answer a = row(".xmlgetnextrow", REMAP, {"ifIndex=" + port, RP + "Pbit=" + pbit});
        return a.rows.size() == 1 ? a.rows[0]["ifIndex"] + "," + a.rows[0][RP + "Pbit"] : std::string("none");
    };
    EXPECT_EQ(remap("", ""), "5001,1");
    EXPECT_EQ(remap("5004", "1"), "5004,2");
    EXPECT_EQ(remap("5004", "8"), "5006,1");
    EXPECT_EQ(remap("4242", "1"), "none");
    EXPECT_EQ(row(".xmlgetrow", REMAP, {"ifIndex=4242", RP + "Pbit=1"}).result, -1);
    EXPECT_EQ(row(".xmlgettable", REMAP, {"ifIndex=", RP + "Pbit="}).rows.size(), 8 * visible.size());
    ASSERT_EQ(row(".xmlsetrow", REMAP, {"ifIndex=5004", RP + "Pbit=3", RP + "RemappedPbit=0x5"}).result, 0);
    EXPECT_TRUE(last_logged_is("qos-set-vlan-pbits-prio-remap", "2 5")) << last_logged("qos-set-vlan-pbits-prio-remap");
    EXPECT_EQ(row(".xmlgetrow", REMAP, {"ifIndex=5004", RP + "Pbit=3"}).rows.at(0)[RP + "RemappedPbit"], "5");
    ASSERT_EQ(row(".xmlsetrow", REMAP, {"ifIndex=5004", RP + "Pbit=3", RP + "RemappedPbit=2"}).result, 0);

    // QoS: the policer attached by name and detached by an empty one.
    const std::string QOS = "genEquipEthernetSwitchQoS";
    bridge_cli("qos-policer add P1\n");
    ASSERT_EQ(
        row(".xmlsetrow", PORT_QOS, {"ifIndex=5004", QOS + "IngressPolicer=P1", QOS + "EgressShaperRate=0x80"}).result,
        0)
        << log();
    Answer qos = row(".xmlgetrow", PORT_QOS, {"ifIndex=5004"});
    ASSERT_EQ(qos.rows.size(), 1u);
    EXPECT_EQ(qos.rows[0][QOS + "IngressPolicer"], "P1");
    EXPECT_EQ(qos.rows[0][QOS + "EgressShaperRate"], "128");
    EXPECT_EQ(p.get(BRIDGE + "/eth-port[4]/qos-policer-name"), "P1");
    const std::string mark = newest_log();
    ASSERT_EQ(row(".xmlsetrow", PORT_QOS, {"ifIndex=5004", QOS + "IngressPolicer=''"}).result, 0);
    EXPECT_TRUE(logged_since(mark, "interfaces/ethernet/bridge/eth-port[4]/qos-detach-policer")) << newest_log();
    EXPECT_EQ(row(".xmlgetrow", PORT_QOS, {"ifIndex=5004"}).rows.at(0)[QOS + "IngressPolicer"], "");
    bridge_cli("qos-policer remove P1\n");
    // A port the table has no instance for changes nothing; a number that is no
    // port neither.
    EXPECT_EQ(row(".xmlsetrow", PORT_QOS, {"ifIndex=5003", QOS + "EgressShaperRate=256"}).result, 0);
    EXPECT_EQ(row(".xmlsetrow", PORT_QOS, {"ifIndex=5004", QOS + "EgressShaperRate=x"}).result, -1);
    EXPECT_EQ(row(".xmlcreaterow", PORT_QOS, {"ifIndex=5004"}).result, -1);
}

// The network peers of the bridge ports, read and written as numbers of any
// base, and the single-row radio thresholds.
TEST_F(XmlBridgeTables, NetworkPeersAndThresholds)
{
    const std::string NP = "genEquipNetworkIP";
    Answer peers = row(".xmlgettable", PEERS, {"ifIndex="});
    EXPECT_EQ(column(peers, "ifIndex"), (std::vector<std::string>{"5001", "5002", "5004", "5006", "5011"}));
    EXPECT_EQ(column(peers, NP + "EthernetPort"), (std::vector<std::string>{"7", "6", "4", "3", "8"}));
    EXPECT_EQ(column(peers, NP + "PeerNodeToNodeConnection"), std::vector<std::string>(5, "-1"));
    EXPECT_TRUE(row(".xmlgetnextrow", PEERS, {"ifIndex=5011"}).rows.empty());
    ASSERT_EQ(row(".xmlsetrow", PEERS,
                  {"ifIndex=5004", NP + "PeerSlotID=0x3", NP + "PeerIPAddr=-1062731519", NP + "PeerDescr=far end"})
                  .result,
              0)
        << log();
    Answer peer = row(".xmlgetrow", PEERS, {"ifIndex=5004"});
    ASSERT_EQ(peer.rows.size(), 1u);
    EXPECT_EQ(peer.rows[0][NP + "PeerSlotID"], "3");
    EXPECT_EQ(peer.rows[0][NP + "PeerIPAddr"], "-1062731519");
    EXPECT_EQ(peer.rows[0][NP + "PeerDescr"], "far end");
    EXPECT_EQ(p.get(BRIDGE + "/eth-port[4]/peer-ip-address"), "192.168.1.1");
    // The port number is no parameter; a name that only begins like a column is
    // none.
    EXPECT_EQ(row(".xmlsetrow", PEERS, {"ifIndex=5004", NP + "EthernetPort=2"}).result, -1);
    EXPECT_EQ(row(".xmlsetrow", PEERS, {"ifIndex=5004", NP + "PeerSlotIDx=5"}).result, 0);
    EXPECT_EQ(row(".xmlgetrow", PEERS, {"ifIndex=5004"}).rows.at(0)[NP + "PeerSlotID"], "3");
    ASSERT_EQ(row(".xmlsetrow", PEERS, {"ifIndex=5004", NP + "PeerSlotID=0", NP + "PeerIPAddr=0", NP + "PeerDescr=''"})
                  .result,
              0);

    // Thresholds: one row whatever the index asked.
    const std::string RE = "genEquipPmRadioEthernetThreshold", RT = "genEquipPmRadioThreshold",
                      ID = "genEquipRadioCfgRadioId";
    for (const std::string &table : {ETH_THRESHOLDS, RADIO_THRESHOLDS}) {
        for (const char *from : {"", "1", "7"})
            EXPECT_EQ(column(row(".xmlgetnextrow", table, {ID + "=" + std::string(from)}), ID),
                      std::vector<std::string>{"1"})
                << table << " " << from;
        EXPECT_EQ(row(".xmlgetrow", table, {ID + "=2"}).result, -1) << table;
        EXPECT_TRUE(row(".xmlgetnextrow", table, {RE + "Capacity=1"}).rows.empty()) << table;
        EXPECT_EQ(row(".xmlgetrow", table, {RE + "Capacity=1"}).result, -1) << table;
    }
    ASSERT_EQ(row(".xmlsetrow", ETH_THRESHOLDS, {ID + "=1", RE + "CapacityMbps=250"}).result, 0);
    EXPECT_EQ(p.get(BRIDGE + "/eth-port[8]/capacity-threshold"), "250");
    EXPECT_EQ(row(".xmlgetrow", ETH_THRESHOLDS, {ID + "=1"}).rows.at(0)[RE + "Capacity"], "250");
    EXPECT_NE(row(".xmlsetrow", ETH_THRESHOLDS, {ID + "=1", RE + "Capacity=5000"}).result, 0);
    Answer radio = row(".xmlgetrow", RADIO_THRESHOLDS, {ID + "=1"});
    ASSERT_EQ(radio.rows.size(), 1u) << radio.doc;
    EXPECT_EQ(radio.rows[0].size(), 6u);
    EXPECT_NE(radio.rows[0][RT + "RSL1"], "<null>");
    EXPECT_NE(radio.rows[0][RT + "TSL"], "<null>");
}

// The switching daemons refusing a QoS request: the row's earlier cells stay
// applied, its result is the failure, the next request reads the lists again,
// and qomd goes on serving.
TEST_F(XmlBridgeTables, RefusalsOfTheSwitchingDaemons)
{
    const std::string QOS = "genEquipEthernetSwitchQoS";
    bridge_cli("qos-policer add F1\n");
    // 478: a policer's attachment to a port.
    ASSERT_EQ(switch_test_ctl(unit.root, "status 478 -17"), "ok");
    EXPECT_NE(
        row(".xmlsetrow", PORT_QOS, {"ifIndex=5006", QOS + "EgressShaperRate=256", QOS + "IngressPolicer=F1"}).result,
        0);
    Answer qos = row(".xmlgetrow", PORT_QOS, {"ifIndex=5006"});
    ASSERT_EQ(qos.rows.size(), 1u);
    EXPECT_EQ(qos.rows[0][QOS + "EgressShaperRate"], "256");
    EXPECT_EQ(qos.rows[0][QOS + "IngressPolicer"], "");
    ASSERT_EQ(row(".xmlsetrow", PORT_QOS, {"ifIndex=5006", QOS + "EgressShaperRate=64"}).result, 0);

    // 443: a policy map's creation.
    ahead(100);
    EXPECT_EQ(column(row(".xmlgettable", POLICERS, {PN + "Id="}), PN + "Name"), std::vector<std::string>{"F1"});
    ASSERT_EQ(switch_test_ctl(unit.root, "status 443 -1"), "ok");
    EXPECT_NE(row(".xmlcreaterow", POLICERS, {PN + "Id=1", PN + "Name=F2"}).result, 0);
    bridge_cli("qos-policer add F3\n");
    EXPECT_EQ(column(row(".xmlgettable", POLICERS, {PN + "Id="}), PN + "Name"), (std::vector<std::string>{"F1", "F3"}));
    bridge_cli("qos-policer remove F1\nqos-policer remove F3\n");
    EXPECT_EQ(row(".xmlgettable", XSTP, {"ifIndex="}).rows.size(), 5u);
}

}  // namespace

namespace {

// A unit with the STM-1 daughter board on a T1 board: its interface (151) heads
// the network peers and sits in the bridge port list where no port table takes
// it.
struct XmlBridgeTablesStm1 : SharedUnit<XmlBridgeTablesStm1, BridgeTablesBase> {
    static constexpr const char *TAG = "xmlbridgestm1";
    void start()
    {
        unit.board(test_board({{"daughter-board", "stm1"}, {"type-of-tdm-interfaces", "2"}}));
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1", "QOMD_FPGA_READ_WAIT_MS=3000"}), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.becomes("/interfaces/sdh/stm1/entity-state", "ready", 60000));
        // The tables walk the bridge's ports, which it lists once it is ready.
        ASSERT_TRUE(bridge_ready());
    }
};

TEST_F(XmlBridgeTablesStm1, TheStm1RowHeadsTheNetworkPeers)
{
    const std::string NP = "genEquipNetworkIP";
    const std::vector<std::string> ports = {"5001", "5002", "5004", "5006", "5011"};
    Answer first = row(".xmlgetnextrow", PEERS, {"ifIndex="});
    ASSERT_EQ(first.rows.size(), 1u) << first.doc;
    Row stm1 = first.rows[0];
    // An interface of type 6 ("oc3") takes the list's place after the eight Ethernet ports as 151, and
    // the list counts nine ports: the peers take that place only then.
    EXPECT_EQ(p.get("/interfaces/sdh/stm1/interface-type", 5), "oc3");
    EXPECT_EQ(stm1["ifIndex"], "151");
    EXPECT_EQ(stm1[NP + "EthernetPort"], "1");
    EXPECT_EQ(stm1[NP + "PeerMacAddr"], "");
    EXPECT_NE(stm1[NP + "PeerNodeToNodeConnection"], "-1");
    // The ports in ascending interface number, then the STM-1 row again.
    std::vector<std::string> walk = {"151"};
    walk.insert(walk.end(), ports.begin(), ports.end());
    EXPECT_EQ(column(row(".xmlgettable", PEERS, {"ifIndex="}), "ifIndex"), walk);
    EXPECT_EQ(column(row(".xmlgetnextrow", PEERS, {"ifIndex=151"}), "ifIndex"), std::vector<std::string>{"5001"});
    EXPECT_EQ(column(row(".xmlgetnextrow", PEERS, {"ifIndex=5011"}), "ifIndex"), std::vector<std::string>{"151"});
    ASSERT_EQ(row(".xmlsetrow", PEERS, {"ifIndex=151", NP + "PeerSlotID=0x3"}).result, 0) << log();
    EXPECT_EQ(p.get("/interfaces/sdh/stm1/peer-slot-id"), "3");
    ASSERT_EQ(row(".xmlsetrow", PEERS, {"ifIndex=151", NP + "PeerSlotID=0"}).result, 0);
    // The port tables pass over the STM-1 entry of the list.
    EXPECT_EQ(column(row(".xmlgettable", ETHER, {"ifIndex="}), "ifIndex"), ports);
    EXPECT_EQ(column(row(".xmlgettable", PORT_QOS, {"ifIndex="}), "ifIndex"), ports);
    EXPECT_TRUE(row(".xmlgetrow", ETHER, {"ifIndex=151"}).rows.empty());
}

// Without the radio neither its outdoor unit and modem nor the radio port are
// on the unit: both threshold tables answer that their instance is not found
// (which the request reports as a failure, with no row), and change nothing.
TEST_F(XmlBridgeTablesStm1, ThresholdsWithoutTheRadio)
{
    ASSERT_TRUE(p.set("/radio/radio-if-interface", "disable"));
    // A cold start, which reads the radio's admin afresh.
    ASSERT_TRUE(test_wait_for([&] { return (test_fpga_reg(unit, "common", 10) & 0x3F) == 21; }));
    ASSERT_EQ(unit.down(), 0);
    test_set_fpga_reg(unit, "common", 10, 24);
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1", "QOMD_FPGA_READ_WAIT_MS=3000"}), 0);
    ASSERT_TRUE(p.connect(unit));
    // Once the XML side is up again.
    ASSERT_TRUE(test_wait_for([&] { return row(".xmlgetnextrow", ETHER, {"ifIndex="}, OPERATOR, false).rows.size() == 1; },
                              60000));
    const std::string ID = "genEquipRadioCfgRadioId";
    for (const std::string &table : {RADIO_THRESHOLDS, ETH_THRESHOLDS}) {
        Answer a = row(".xmlgetrow", table, {ID + "=1"});
        EXPECT_EQ(a.result, -1) << table;
        EXPECT_TRUE(a.rows.empty()) << a.doc;
        EXPECT_EQ(column(row(".xmlgetnextrow", table, {ID + "="}), ID), std::vector<std::string>{}) << table;
    }
    EXPECT_EQ(row(".xmlsetrow", RADIO_THRESHOLDS, {ID + "=1", "genEquipPmRadioThresholdRSL1=-60"}).result, -1);
}

}  // namespace
