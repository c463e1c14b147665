// The bridge, QoS, Ethernet port, forwarding, counter and LLDP pages and the LLDP-MIB tables
// as the web and NMS back ends read them, on one unit (single pipe at first, then a managed
// switch): through build/sim/xmlreq, every reply document through xmllint; the switch's
// address table, neighbours and refusals come from sim-switchd's control socket.
#include "../Bridge/switch_test.h"
#include "support/shared_unit.h"
#include "support/xml_reply.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

const std::string BRIDGE = "/interfaces/ethernet/bridge";
constexpr int INTERNAL = 4, OPERATOR = 2;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

std::string port(int n) { return BRIDGE + "/eth-port[" + std::to_string(n) + "]"; }

// A page's rows: number, module index, and per cell the attributes of each param.
struct PageRow {
    int num = -1, index = -1;
    std::string attrs;  // the row tag's attributes (compact rows)
    std::map<int, std::vector<std::map<std::string, std::string>>> cells;
    std::string value(int cell, size_t param = 0) const
    {
        auto c = cells.find(cell);
        if (c == cells.end() || c->second.size() <= param)
            return "<none>";
        auto v = c->second[param].find("value");
        return v == c->second[param].end() ? "<no value>" : v->second;
    }
    std::string attr(int cell, size_t param, const std::string &name) const
    {
        auto c = cells.find(cell);
        if (c == cells.end() || c->second.size() <= param || c->second[param].count(name) == 0)
            return "<none>";
        return c->second[param].at(name);
    }
};

std::map<std::string, std::string> attributes(const std::string &text)
{
    static const std::regex attr_re("([a-z_0-9]+)=\"([^\"]*)\"");
    std::map<std::string, std::string> out;
    for (std::sregex_iterator a(text.begin(), text.end(), attr_re), end; a != end; ++a)
        out[(*a)[1]] = (*a)[2];
    return out;
}

// The attributes of the param of that name in a cell (none: empty).
std::map<std::string, std::string> param_of(const PageRow &row, int cell, const std::string &name)
{
    auto c = row.cells.find(cell);
    if (c != row.cells.end())
        for (const auto &param : c->second)
            if (param.count("name") != 0 && param.at("name") == name)
                return param;
    return {};
}

// The rows of the outermost table's body (nested tables inside cells are left in the text).
std::vector<PageRow> page_rows(const std::string &doc)
{
    static const std::regex row_re("<row num=\"(-?[0-9]+)\"([^>]*)>(.*?)</row>");
    static const std::regex module_re("<module type=\"[0-9]+\" index=\"(-?[0-9]+)\"");
    static const std::regex cell_re("<cell num=\"([0-9]+)\">(.*?)</cell>");
    static const std::regex param_re("<param ([^>]*)>");
    std::string text = doc;
    // Nested tables first out of the way: their rows would end the outer row early.
    static const std::regex nested_re("<table type=\"(PORT_MSTI_TABLE|POLICER_TABLE)\".*?</table>");
    text = std::regex_replace(text, nested_re, "<nested $1/>");
    std::vector<PageRow> rows;
    for (std::sregex_iterator r(text.begin(), text.end(), row_re), end; r != end; ++r) {
        PageRow row;
        row.num = std::stoi((*r)[1]);
        row.attrs = (*r)[2];
        std::string body = (*r)[3];
        std::smatch m;
        if (std::regex_search(body, m, module_re))
            row.index = std::stoi(m[1]);
        for (std::sregex_iterator c(body.begin(), body.end(), cell_re); c != end; ++c) {
            std::string inner = (*c)[2];
            auto &params = row.cells[std::stoi((*c)[1])];
            for (std::sregex_iterator q(inner.begin(), inner.end(), param_re); q != end; ++q)
                params.push_back(attributes((*q)[1]));
        }
        rows.push_back(row);
    }
    return rows;
}

struct BridgePagesBase : UnitFixture {
    using UnitFixture::UnitFixture;
    static inline bool managed = false;

    XmlAnswer get(const std::string &line, int privilege = INTERNAL)
    {
        XmlAnswer a = xml_request(unit, line, privilege);
        EXPECT_EQ(xml_lint(a.doc), "") << line << "\n" << a.doc;
        return a;
    }
    std::vector<PageRow> rows(const std::string &line, int privilege = INTERNAL) { return page_rows(get(line, privilege).doc); }
    // A row command with these cells ("name=value", "name=" for a null value).
    XmlAnswer row(const std::string &command, const std::string &table, const std::vector<std::string> &cells,
                  int privilege = OPERATOR)
    {
        return get(command + " -table " + table + " -xmlstring " + xml_row_document(cells), privilege);
    }
    // A bridge command at the technician's privilege; its output.
    SwitchCmdRun cmd(const std::string &at, const std::string &line)
    {
        SwitchCmdRun r = switch_test_cmd(p, at, line, 4);
        EXPECT_TRUE(r.ok) << at << " " << line << ": " << r.out << " " << r.dm_errno;
        return r;
    }
    std::string sw(const std::string &line) { return switch_test_ctl(unit.root, line); }
    // The unit as a managed switch (once for the suite).
    void managed_switch()
    {
        if (managed)
            return;
        // The application a unit starts with is the one its pages call current.
        ASSERT_TRUE(p.set(BRIDGE + "/ethernet-application", "managed-switch"));
        ASSERT_TRUE(test_wait_for([&] { return (std::strtoul(sim_reg({"get", "common", "10"}).c_str(), nullptr, 0) & 0x3F) == 21; }));
        ASSERT_EQ(unit.down(), 0);
        sim_reg({"set", "common", "10", "24", "0x7F"});
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(switch_test_bridge_ready(unit.root));
        ASSERT_EQ(p.get(BRIDGE + "/current-ethernet-application"), "managed-switch");
        managed = true;
    }
};

struct XmlBridgePages : SharedUnit<XmlBridgePages, BridgePagesBase> {
    static constexpr const char *TAG = "xmlbridge";
    void start()
    {
        unit.board(test_board({{"board-sub-type", "2"}}));
        test_write_file(unit.path("/proc/boardid"), "2\n");
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(switch_test_bridge_ready(unit.root));
    }
};

// In the single pipe application every ordinary port's function is "Traffic"; the counter
// pages list the traffic ports to a session that may see them and nothing to one that may
// not; the security log is a frame.
TEST_F(XmlBridgePages, SinglePipePortsAndCounters)
{
    ASSERT_FALSE(managed) << "runs first";
    std::vector<PageRow> ports = rows(".xmlget -table ETH_PORTS_SINGLE_PIPE_TABLE", OPERATOR);
    ASSERT_FALSE(ports.empty());
    for (const PageRow &r : ports) {
        if (r.value(0).find("Ethernet") == std::string::npos)
            continue;
        bool special = r.value(4) == "Management" || r.value(4) == "Wayside" || r.value(4) == "Protection";
        EXPECT_TRUE(special || r.value(4) == "Traffic") << r.value(0) << " " << r.value(4);
        EXPECT_EQ(r.attr(4, 0, "name"), "type");
        EXPECT_EQ(r.attr(4, 0, "text"), "Function");
    }

    XmlAnswer rmon = get(".xmlget -table RMON_TABLE");
    std::regex col_re("<col num=\"([0-9]+)\" text=\"([^\"]*)\">");
    std::vector<std::pair<int, std::string>> columns;
    for (std::sregex_iterator c(rmon.doc.begin(), rmon.doc.end(), col_re), end; c != end; ++c)
        columns.emplace_back(std::stoi((*c)[1]), (*c)[2]);
    ASSERT_GE(columns.size(), 2u) << rmon.doc;
    EXPECT_EQ(columns[0], std::make_pair(0, std::string("Counters")));
    for (size_t i = 1; i < columns.size(); i++)
        EXPECT_EQ(columns[i].second, "Ethernet #" + std::to_string(columns[i].first)) << "numbered by its instance";
    std::vector<PageRow> counters = page_rows(rmon.doc);
    ASSERT_EQ(counters.size(), 32u);
    for (size_t i = 0; i < counters.size(); i++) {
        EXPECT_EQ(counters[i].num, int(i));
        EXPECT_EQ(counters[i].cells.size(), columns.size());
    }
    EXPECT_EQ(counters[0].attr(0, 0, "text"), "Good octets rcv");
    EXPECT_EQ(counters[31].attr(1, 0, "name"), "late-collision-detect");
    // Whether a port carries traffic is the unit's fact, not the operator's to read: the
    // operator's page has the same ports and counters.
    XmlAnswer operator_rmon = get(".xmlget -table RMON_TABLE", OPERATOR);
    std::vector<std::pair<int, std::string>> operator_columns;
    for (std::sregex_iterator c(operator_rmon.doc.begin(), operator_rmon.doc.end(), col_re), end; c != end; ++c)
        operator_columns.emplace_back(std::stoi((*c)[1]), (*c)[2]);
    EXPECT_EQ(operator_columns, columns) << operator_rmon.doc;
    EXPECT_EQ(page_rows(operator_rmon.doc).size(), counters.size());

    // Every unit has the card's port entity; without the card none of its counters reads,
    // so each group's one row holds an empty cell.
    for (const char *group : {"PW_RMON_TABLE_A", "PW_RMON_TABLE_B", "PW_RMON_TABLE_C"}) {
        XmlAnswer pw = get(std::string(".xmlget -table ") + group);
        EXPECT_TRUE(has(pw.doc, std::string("<table type=\"") + group +
                                    "\" text=\"PWRMON\"><header><col num=\"0\" text=\"PW RMON\"></col></header>"
                                    "<body><row num=\"0\"><cell num=\"0\"></cell></row></body>"))
            << pw.doc;
    }
    // The single pipe's untagged static MAC entry shows as "Untagged" (the managed switch
    // skips it, ForwardingStaticMacAndPolicers).
    ASSERT_EQ(sw("static-prio 4091 00:11:22:33:44:77 eth1 1"), "ok");
    bool untagged = false;
    for (const PageRow &r : rows(".xmlget -table STATIC_MAC_TABLE"))
        untagged = untagged || (r.value(0) == "Untagged" && r.value(1) == "00:11:22:33:44:77");
    EXPECT_TRUE(untagged);

    XmlAnswer log_page = get(".xmlget -table SECURITY_LOG_TABLE", OPERATOR);
    EXPECT_EQ(count_of(log_page.doc, "<col "), 6);
    EXPECT_TRUE(has(log_page.doc, "<body></body></table>")) << log_page.doc;
}

// The managed switch's port page shows per port only what applies to it: an access port
// its VLAN (settable only with the right to set it), a trunk port its allowed VLANs and
// the command to change them, the management port its own parameters.
TEST_F(XmlBridgePages, ManagedPortPageFollowsEachPortsMode)
{
    managed_switch();
    ASSERT_TRUE(p.set(port(4) + "/type", "access", 2));
    ASSERT_TRUE(p.set(port(2) + "/type", "trunk", 2));
    auto by_name = [](const std::vector<PageRow> &all, const std::string &name) {
        for (const PageRow &r : all)
            if (r.value(0) == name)
                return r;
        return PageRow{};
    };
    for (const auto &[privilege, vlan_access] : {std::pair<int, const char *>{OPERATOR, "2"}, {0, "1"}}) {
        SCOPED_TRACE(privilege);
        XmlAnswer page = get(".xmlget -table ETH_PORTS_MANAGED_TABLE", privilege);
        std::vector<PageRow> all = page_rows(page.doc);
        PageRow access = by_name(all, "Ethernet #4"), trunk = by_name(all, "Ethernet #2");
        ASSERT_EQ(access.attr(6, 0, "name"), "vlan") << page.doc;
        EXPECT_EQ(access.attr(6, 0, "access"), vlan_access);
        EXPECT_EQ(param_of(access, 6, "allowed-vid")["access"], "3");
        EXPECT_EQ(access.cells.count(7), 1u);
        EXPECT_TRUE(access.cells.at(7).empty()) << "no set-allowed-vlans";
        EXPECT_EQ(trunk.attr(6, 0, "access"), "3");
        EXPECT_EQ(param_of(trunk, 6, "allowed-vid")["access"], "1");
        EXPECT_EQ(param_of(trunk, 6, "allowed-vid")["type"], "16");
        EXPECT_EQ(trunk.attr(7, 0, "name"), "set-allowed-vlans");
        EXPECT_EQ(trunk.attr(4, 0, "name"), "type");
        EXPECT_EQ(trunk.attr(4, 0, "value"), "1") << "its VLAN mode";
    }
    std::vector<PageRow> all = rows(".xmlget -table ETH_PORTS_MANAGED_TABLE", OPERATOR);
    bool management = false;
    for (const PageRow &r : all) {
        if (r.value(4) != "Management")
            continue;
        management = true;
        EXPECT_EQ(r.attr(2, 0, "name"), "management-port-admin");
        EXPECT_EQ(r.attr(2, 0, "access"), "1");
        EXPECT_EQ(param_of(r, 6, "management-vlan")["name"], "management-vlan") << r.value(0);
    }
    EXPECT_TRUE(management);
    // The metro page's connection name is the port's EVC name.
    std::vector<PageRow> metro = rows(".xmlget -table ETH_PORTS_METRO_TABLE", OPERATOR);
    ASSERT_FALSE(metro.empty());
    EXPECT_EQ(metro[0].attr(5, 0, "name"), "evc-name");
}

// The NMS's port page is compact: the values numbered 0..17 on the row tag and nothing in
// it; a LAG lists its members after its name and in the Lag column.
TEST_F(XmlBridgePages, EthernetPortTablesAndLag)
{
    managed_switch();
    const std::string port3 = port(3);
    ASSERT_TRUE(cmd(port3, "set-allowed-vlans no-vlans").ok);
    ASSERT_TRUE(p.set(port3 + "/type", "access", 2));
    ASSERT_TRUE(p.set(port3 + "/qos-classify-initial", "port", 2));
    ASSERT_TRUE(p.set(port3 + "/lag-port", "group-1"));
    ASSERT_TRUE(test_wait_for([&] { return p.get(BRIDGE + "/lag-port[1]/lag-members-list") == "Eth3  "; }));

    XmlAnswer nms = get(".xmlget -table ETH_PORT_NMS", OPERATOR);
    EXPECT_FALSE(has(nms.doc, "<cell")) << nms.doc;
    EXPECT_FALSE(has(nms.doc, "<module")) << nms.doc;
    std::vector<PageRow> compact = page_rows(nms.doc);
    ASSERT_FALSE(compact.empty()) << nms.doc;
    for (const PageRow &r : compact) {
        std::map<std::string, std::string> a = attributes(r.attrs);
        for (int n : {0, 1, 2, 3, 4, 5, 10, 12})
            EXPECT_EQ(a.count("value" + std::to_string(n)), 1u) << n << " " << r.attrs;
    }
    EXPECT_EQ(attributes(compact[0].attrs)["value1"], "Ethernet #1");

    std::vector<PageRow> full = rows(".xmlget -table ETH_PORT", OPERATOR);
    bool lag = false;
    for (const PageRow &r : full) {
        if (r.value(1).find("LAG") == std::string::npos)
            continue;
        lag = true;
        EXPECT_EQ(r.attr(12, 0, "name"), "lag-members-list") << r.value(1);
    }
    EXPECT_TRUE(lag);
    for (const PageRow &r : rows(".xmlget -table ETH_PORTS_MANAGED_TABLE", OPERATOR))
        if (r.value(0).find("LAG") != std::string::npos) {
            EXPECT_EQ(r.attr(0, 1, "name"), "lag-members-list");
        }
    // No LAG in the neighbours' page; an Ethernet row has an empty "Node to Node" param.
    std::vector<PageRow> ip = rows(".xmlget -table IP_TABLE", OPERATOR);
    ASSERT_FALSE(ip.empty());
    for (const PageRow &r : ip) {
        EXPECT_EQ(r.value(0).find("LAG"), std::string::npos);
        EXPECT_EQ(r.attr(1, 0, "type"), "17");
        EXPECT_EQ(r.attr(1, 0, "value"), "<none>");
        EXPECT_EQ(r.attr(7, 0, "name"), "lldp-admin");
    }
    ASSERT_TRUE(p.set(port3 + "/lag-port", "not-aggregated"));
}

// The spanning-tree pages: the RSTP view's two names, the nested MSTI table in every MSTP
// row, the queue maps by the TOS option and the runs of VLAN ids on one queue.
// The port pages list the same ports and cells for every session that may see the ports,
// whether a port carries traffic being the unit's fact, which no session need read itself; a
// technician reads the same values too, where the unit's mode does not inhibit them (the
// spanning-tree pages of another protocol than the bridge runs, which the menu does not offer,
// show theirs to privilege 4 alone; an operator reads what its rights read; the counters'
// values go on counting between two reads).
TEST_F(XmlBridgePages, PortPagesShowTheSamePortsToEverySession)
{
    managed_switch();
    auto shape = [](const std::vector<PageRow> &rows, bool values) {
        std::vector<std::string> out;
        for (const PageRow &r : rows) {
            std::string row = std::to_string(r.num) + " " + std::to_string(r.index);
            for (const auto &[num, params] : r.cells)
                for (const auto &param : params)
                    row += " " + std::to_string(num) + ":" + (param.count("name") ? param.at("name") : "") + "=" +
                           (values && param.count("value") ? param.at("value") : "");
            out.push_back(row);
        }
        return out;
    };
    const struct {
        const char *view;
        bool values;
    } pages[] = {{"STP_TABLE", true},  {"RSTP_TABLE", false},        {"RING_RSTP_TABLE", false}, {"MSTP_TABLE", false},
                 {"QOS_TABLE", true},  {"ETH_TRAFFIC_TABLE", false}, {"RMON_TABLE", false}};
    // The ports' spanning-tree values are lifted for the lower privileges by the bridge's
    // notifications after the restart into the managed switch, which a loaded unit delivers
    // after the bridge is ready: the pages are compared again until they agree (a difference
    // that stays fails).
    for (const auto &page : pages) {
        SCOPED_TRACE(page.view);
        std::vector<std::string> internal, technician, operator_view, internal_shape;
        test_wait_for([&] {
            std::vector<PageRow> all = rows(std::string(".xmlget -table ") + page.view, INTERNAL);
            internal = shape(all, page.values);
            internal_shape = shape(all, false);
            technician = shape(rows(std::string(".xmlget -table ") + page.view, 3), page.values);
            operator_view = shape(rows(std::string(".xmlget -table ") + page.view, OPERATOR), false);
            return !all.empty() && technician == internal && operator_view == internal_shape;
        });
        ASSERT_FALSE(internal.empty());
        EXPECT_EQ(technician, internal);
        EXPECT_EQ(operator_view, internal_shape);
    }
}

TEST_F(XmlBridgePages, SpanningTreeAndQueuePages)
{
    managed_switch();
    struct {
        const char *name, *caption;
    } const rstp[] = {{"RSTP_TABLE", "Ethernet ports that support RSTP"},
                      {"RING_RSTP_TABLE", "Ethernet ports that support Ring RSTP"}};
    for (const auto &c : rstp) {
        XmlAnswer a = get(std::string(".xmlget -table ") + c.name);
        EXPECT_TRUE(has(a.doc, std::string("<table type=\"") + c.name + "\" text=\"" + c.caption + "\">")) << a.doc;
        EXPECT_FALSE(page_rows(a.doc).empty());
    }
    XmlAnswer mstp = get(".xmlget -table MSTP_TABLE");
    std::vector<PageRow> ports = page_rows(mstp.doc);
    ASSERT_FALSE(ports.empty());
    EXPECT_EQ(count_of(mstp.doc, "<cell num=\"7\"><table type=\"PORT_MSTI_TABLE\" text=\"MSTI\"><header><col num=\"8\" "
                                 "text=\"MSTI Path Cost\"></col><col num=\"9\" text=\"MSTI Priority\"></col></header>"),
              int(ports.size()))
        << mstp.doc;
    EXPECT_EQ(count_of(mstp.doc, "</table></cell>"), int(ports.size()));
    // The port's own MSTI table by its module index; an unknown index writes nothing.
    XmlAnswer msti = get(".xmlget -indextable PORT_MSTI_TABLE " + std::to_string(ports[0].index));
    EXPECT_TRUE(has(msti.doc, "<table type=\"PORT_MSTI_TABLE\"")) << msti.doc;
    for (const char *view : {"PORT_MSTI_TABLE", "QOS_PBIT_PRIORITY_REMAP_TABLE", "ALLOWED_VLAN_TABLE"}) {
        XmlAnswer none = get(std::string(".xmlget -indextable ") + view + " 4999");
        EXPECT_FALSE(has(none.doc, "<table")) << view << " " << none.doc;
    }

    for (const auto &[option, count] : {std::pair<const char *, size_t>{"ip-precedence", 8}, {"diffserv", 64}}) {
        ASSERT_TRUE(p.set(BRIDGE + "/qos-ip-tos-tc-pbits-option", option, 2));
        std::vector<PageRow> map = rows(".xmlget -table QOS_IP_PBIT_PRIORITY_TABLE");
        ASSERT_EQ(map.size(), count) << option;
        EXPECT_EQ(map[0].value(8), "1st-queue");
    }
    ASSERT_TRUE(p.set(BRIDGE + "/qos-ip-tos-tc-pbits-option", "ip-precedence", 2));
    EXPECT_EQ(rows(".xmlget -table QOS_VLAN_PBIT_PRIORITY_TABLE").size(), 8u);

    // VLANs 10-12 on the first queue, 13 on the fourth; the others have none.
    for (int v = 10; v <= 13; v++)
        cmd(BRIDGE, "vlan " + std::to_string(v) + " add");
    cmd(BRIDGE, "qos-vlan-to-queue set 10-12 1st-queue");
    cmd(BRIDGE, "qos-vlan-to-queue set 13 4th-queue");
    std::vector<PageRow> runs = rows(".xmlget -table QOS_VLAN_ID_PRIORITY_TABLE");
    std::vector<std::vector<std::string>> shown;
    for (const PageRow &r : runs)
        shown.push_back({r.value(5), r.value(6), r.value(7)});
    const std::vector<std::vector<std::string>> expected = {{"1", "9", "Default"},
                                                            {"10", "12", "1st queue"},
                                                            {"13", "13", "4th queue"},
                                                            {"14", "4090", "Default"}};
    EXPECT_EQ(shown, expected);
    for (int v = 10; v <= 13; v++)
        cmd(BRIDGE, "vlan " + std::to_string(v) + " remove");
}

// The VLAN database page in windows of its rows, in cell rows and in the reduced compact
// form, escaped whatever the names hold and sent fifty rows at a time.
TEST_F(XmlBridgePages, VlanDatabaseWindows)
{
    managed_switch();
    auto total = [&](const std::string &doc) {
        std::smatch m;
        return std::regex_search(doc, m, std::regex("<tableInfo total=\"([0-9]+)\" start=\"([0-9]+)\" end=\"([0-9]+)\">"))
                   ? m[1].str() + " " + m[2].str() + " " + m[3].str()
                   : std::string("none");
    };
    const int before = std::stoi(total(get(".xmlget -table VLAN_DB_TABLE").doc));
    cmd(BRIDGE, "vlan-range 100 129 add");
    const int n = before + 30;
    XmlAnswer plain = get(".xmlget -table VLAN_DB_TABLE");
    std::vector<PageRow> first = page_rows(plain.doc);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].num, 0);
    EXPECT_EQ(total(plain.doc), std::to_string(n) + " 0 0");
    std::vector<PageRow> window = rows(".xmlget -limittable VLAN_DB_TABLE 10 19");
    ASSERT_EQ(window.size(), 10u);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(window[size_t(i)].num, 10 + i);
    XmlAnswer negative = get(".xmlget -limittable VLAN_DB_TABLE -5 3");
    EXPECT_EQ(page_rows(negative.doc).size(), 4u);
    EXPECT_EQ(total(negative.doc), std::to_string(n) + " 0 3");

    // A name with markup stays text.
    XmlAnswer named = get(".xmlset -cmd " + BRIDGE + "/vlan \"vlan 140 add a<b&c\"", OPERATOR);
    ASSERT_EQ(named.result, 0) << named.printed;
    XmlAnswer all = get(".xmlget -limittable VLAN_DB_TABLE 0 200");
    EXPECT_TRUE(has(all.doc, "value=\"a&#60;b&#38;c\"")) << all.doc;

    XmlAnswer reduced = get(".xmlget -limittable REDUCED_VLAN_DB_TABLE 0 0");
    EXPECT_TRUE(has(reduced.doc, "<table type=\"VLAN_DB_TABLE\"")) << reduced.doc;
    EXPECT_EQ(count_of(reduced.doc, "<col "), 6);
    std::vector<PageRow> compact = page_rows(reduced.doc);
    ASSERT_EQ(compact.size(), 1u);
    std::map<std::string, std::string> values = attributes(compact[0].attrs);
    for (int i = 0; i <= 5; i++)
        EXPECT_EQ(values.count("value" + std::to_string(i)), 1u) << compact[0].attrs;
    EXPECT_EQ(values["value2"], "ACTIVE");
    EXPECT_FALSE(has(reduced.doc, "<cell"));

    // 120 rows in one window reach the client in pieces of 50, 50 and 20.
    cmd(BRIDGE, "vlan-range 200 289 add");
    RequestClient client;
    ASSERT_TRUE(client.connect(unit.path("/tmp/vrex1")));
    XmlAnswer big = xml_call(client, ".xmlget -limittable VLAN_DB_TABLE 0 119", INTERNAL);
    EXPECT_EQ(xml_lint(big.doc), "");
    std::vector<int> pieces;
    for (const std::string &chunk : big.chunks)
        if (int rows_in = count_of(chunk, "<row "); rows_in > 0)
            pieces.push_back(rows_in);
    EXPECT_EQ(pieces, (std::vector<int>{50, 50, 20}));
    // The switch refuses a VLAN's details while the list is refreshed (a new VLAN makes the
    // bridge refresh it): no table at all; the next request has it again.
    cmd(BRIDGE, "vlan 141 add");
    ASSERT_EQ(sw("status 92 -1"), "ok");
    EXPECT_FALSE(has(get(".xmlget -table VLAN_DB_TABLE").doc, "<table")) << "the refresh failed";
    EXPECT_TRUE(has(get(".xmlget -table VLAN_DB_TABLE").doc, "<tableInfo"));
    cmd(BRIDGE, "vlan 141 remove");
    cmd(BRIDGE, "vlan-range 100 129 remove");
    cmd(BRIDGE, "vlan-range 200 289 remove");
    cmd(BRIDGE, "vlan 140 remove");

}

// A port's allowed VLANs as runs, with the "All" caption when it allows every VLAN.
TEST_F(XmlBridgePages, AllowedVlanRuns)
{
    managed_switch();
    for (int v : {5, 6, 7, 10})
        cmd(BRIDGE, "vlan " + std::to_string(v) + " add");
    const std::string trunk = port(2);
    ASSERT_TRUE(p.set(trunk + "/type", "trunk", 2));
    cmd(trunk, "set-allowed-vlans no-vlans");
    cmd(trunk, "set-allowed-vlans add 5-7,10");
    int index = -1;
    for (const PageRow &r : rows(".xmlget -table ETH_PORTS_MANAGED_TABLE", OPERATOR))
        if (r.value(0) == "Ethernet #2")
            index = r.index;
    ASSERT_NE(index, -1);
    // "allowed-vid" is for internal sessions to read.
    EXPECT_FALSE(has(get(".xmlget -indextable ALLOWED_VLAN_TABLE " + std::to_string(index), OPERATOR).doc, "<table"));
    XmlAnswer a = get(".xmlget -indextable ALLOWED_VLAN_TABLE " + std::to_string(index));
    EXPECT_TRUE(has(a.doc, "text=\"Allowed VIDs\"")) << a.doc;
    EXPECT_TRUE(has(a.doc, "<module type=\"1\" index=\"" + std::to_string(index) + "\" instance=\"2\">")) << a.doc;
    std::vector<std::vector<std::string>> runs;
    for (const PageRow &r : page_rows(a.doc))
        runs.push_back({r.value(0), r.value(1)});
    EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{{"5", "7"}, {"10", "10"}}));
    cmd(trunk, "set-allowed-vlans all");
    EXPECT_TRUE(has(get(".xmlget -indextable ALLOWED_VLAN_TABLE " + std::to_string(index)).doc,
                    "text=\"Allowed VIDs (All)\""));
    for (int v : {5, 6, 7, 10})
        cmd(BRIDGE, "vlan " + std::to_string(v) + " remove");
}

// The address table of one VLAN or of all, in windows, with the switch's refusal writing
// nothing; the static MAC priorities; the policers with their classes and the QoS page's
// policer cell.
TEST_F(XmlBridgePages, ForwardingStaticMacAndPolicers)
{
    managed_switch();
    cmd(BRIDGE, "vlan 5 add");
    cmd(BRIDGE, "vlan 6 add");
    for (int i = 0; i < 250; i++) {
        char line[64];
        std::snprintf(line, sizeof line, "atu 5 00:10:94:00:%02x:%02x 0 %s %d", i / 256, i % 256, i == 0 ? "10" : "8",
                      i == 0 ? 1 : 0);
        ASSERT_EQ(sw(line), "ok");
    }
    ASSERT_EQ(sw("atu 6 00:10:94:aa:aa:aa 0 8 0"), "ok");
    auto info = [](const std::string &doc) {
        std::smatch m;
        return std::regex_search(doc, m, std::regex("<tableInfo total=\"([0-9]+)\" start=\"([0-9]+)\" end=\"([0-9]+)\">"))
                   ? m[1].str() + " " + m[2].str() + " " + m[3].str()
                   : std::string("none");
    };
    XmlAnswer one = get(".xmlget -indexlimittable VLAN_MAC_TABLE 5 0 99");
    EXPECT_EQ(count_of(one.doc, "<col "), 3) << one.doc;
    std::vector<PageRow> window = page_rows(one.doc);
    ASSERT_EQ(window.size(), 100u);
    EXPECT_EQ(window[0].num, 0);
    EXPECT_EQ(window[99].num, 99);
    EXPECT_EQ(info(one.doc), "250 0 99");
    EXPECT_EQ(window[0].cells.size(), 3u);
    std::vector<PageRow> tail = rows(".xmlget -indexlimittable VLAN_MAC_TABLE 5 200 299");
    ASSERT_EQ(tail.size(), 50u);
    EXPECT_EQ(tail[0].num, 200);

    XmlAnswer every = get(".xmlget -indexlimittable VLAN_MAC_TABLE 0 0 300");
    EXPECT_EQ(count_of(every.doc, "<col "), 4);
    std::vector<PageRow> all = page_rows(every.doc);
    ASSERT_EQ(all.size(), 251u);
    bool vlan6 = false, is_static = false;
    for (const PageRow &r : all) {
        ASSERT_EQ(r.cells.size(), 4u);
        vlan6 = vlan6 || (r.value(4) == "6" && r.value(1) == "00:10:94:aa:aa:aa");
        is_static = is_static || r.value(3) == "Static";
    }
    EXPECT_TRUE(vlan6);
    EXPECT_TRUE(is_static);
    std::vector<PageRow> every4092 = rows(".xmlget -indexlimittable VLAN_MAC_TABLE 4092 0 300");
    ASSERT_EQ(every4092.size(), 251u);
    EXPECT_EQ(every4092[0].cells.size(), 3u);

    // The switch refuses the dump: nothing is written; the next request works.
    ASSERT_EQ(sw("status 107 -1"), "ok");
    XmlAnswer refused = get(".xmlget -indexlimittable VLAN_MAC_TABLE 6 0 99");
    EXPECT_FALSE(has(refused.doc, "<table")) << refused.doc;
    EXPECT_EQ(rows(".xmlget -indexlimittable VLAN_MAC_TABLE 6 0 99").size(), 1u);

    // Static MAC priorities: a LAG entry, an untagged one skipped in the managed switch.
    ASSERT_EQ(sw("static-prio 5 00:11:22:33:44:55 eth3 5"), "ok");
    ASSERT_EQ(sw("static-prio 5 00:11:22:33:44:66 sa2 2"), "ok");
    std::vector<PageRow> statics = rows(".xmlget -table STATIC_MAC_TABLE");
    std::vector<std::vector<std::string>> shown;
    for (const PageRow &r : statics)
        shown.push_back({r.value(0), r.value(1), r.value(2), r.value(3)});
    EXPECT_NE(std::find(shown.begin(), shown.end(), std::vector<std::string>{"5", "00:11:22:33:44:55", "Ethernet #3", "5"}),
              shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), std::vector<std::string>{"5", "00:11:22:33:44:66", "LAG #2", "2"}),
              shown.end());
    for (const auto &row : shown)
        EXPECT_NE(row[0], "Untagged");

    // Policers: one attached to port 3 with a broadcast class and an ARP class (a traffic
    // type past the named ones shows no name), one attached nowhere.
    cmd(BRIDGE, "qos-policer add P1");
    cmd(BRIDGE, "qos-policer-class add C1 P1 broadcast 512 1000");
    cmd(BRIDGE, "qos-policer-class add C2 P1 arp 512 1000");
    cmd(BRIDGE, "qos-policer add P2");
    ASSERT_TRUE(p.set(port(3) + "/qos-policer-name", "P1", 2));
    XmlAnswer policers = get(".xmlget -table POLICERS_TABLE", OPERATOR);
    std::vector<PageRow> list = page_rows(policers.doc);
    ASSERT_EQ(list.size(), 2u) << policers.doc;
    EXPECT_EQ(list[0].value(0), "P1");
    EXPECT_EQ(list[0].value(1), "Eth3 ");
    EXPECT_EQ(list[1].value(1), "Not Attached");
    EXPECT_TRUE(has(policers.doc, "<cell num=\"4\"><param value=\"Broadcast\"") ||
                has(policers.doc, "<cell num=\"4\"><param value=\"broadcast\""))
        << policers.doc;
    EXPECT_EQ(count_of(policers.doc, "<table type=\"POLICER_TABLE\""), 2);
    XmlAnswer names = get(".xmlget -table POLICERS_NAMES_TABLE", OPERATOR);
    EXPECT_TRUE(has(names.doc, "<table type=\"POLICERS_TABLE\" text=\"Policer List\">")) << names.doc;
    EXPECT_EQ(count_of(names.doc, "<col "), 1);

    XmlAnswer qos = get(".xmlget -table QOS_TABLE");
    EXPECT_EQ(count_of(qos.doc, "<table type=\"POLICER_TABLE\""), 1) << "port 3's policer only";
    for (const PageRow &r : page_rows(qos.doc))
        if (r.value(0) != "Ethernet #3") {
            EXPECT_EQ(r.attr(3, 0, "name"), "qos-policer-name") << r.value(0);
            EXPECT_EQ(r.cells.at(3).size(), 1u) << r.value(0);
        }
    switch_test_cmd(p, BRIDGE, "qos-policer remove P2", 4);
    cmd(BRIDGE, "vlan 5 remove");
    cmd(BRIDGE, "vlan 6 remove");
}

// The LLDP-MIB tables over the traffic ports: the walks end after the last port, the whole
// table lists them all, the remote table shows the neighbour the switch learned, and the
// one writable column changes the port.
TEST_F(XmlBridgePages, LldpTables)
{
    managed_switch();
    const std::string tx = "lldpStatsTxPortTable";
    std::vector<int> walked;
    std::string index = "lldpStatsTxPortNum=";
    for (int guard = 0; guard < 20; guard++) {
        XmlAnswer a = row(".xmlgetnextrow", tx, {index});
        std::vector<std::map<std::string, std::string>> got = xml_reply_rows(a.doc);
        // After the last port the family fails, which the request layer answers as the
        // table's end: no row.
        if (got.empty())
            break;
        ASSERT_EQ(got.size(), 1u) << a.doc;
        walked.push_back(std::stoi(got[0]["lldpStatsTxPortNum"]));
        index = "lldpStatsTxPortNum=" + got[0]["lldpStatsTxPortNum"];
    }
    // Ethernet ports 1..8 by the bridge's interface numbers (5001 plus the switch port), in
    // port order.
    const std::vector<int> expected = {5009, 5010, 5006, 5004, 5003, 5002, 5001, 5011};
    EXPECT_EQ(walked, expected);
    XmlAnswer table = row(".xmlgettable", tx, {"lldpStatsTxPortNum="});
    EXPECT_EQ(xml_reply_rows(table.doc).size(), expected.size()) << table.doc;

    // A neighbour on port 3; the bridge's management address as the chassis id.
    ASSERT_TRUE(p.set(BRIDGE + "/lldp-management-address", "10.0.0.1"));
    ASSERT_TRUE(p.set(port(3) + "/lldp-admin", "enable-receive-and-transmit", 2));
    ASSERT_EQ(sw("lldp neighbour eth3 00208faabbcc port=31 name=far-end description=far-agent capabilities=20"), "ok");
    ASSERT_TRUE(p.becomes(port(3) + "/peer-name", "far-end", 60000));
    const std::string id3 = std::to_string(expected[2]);
    XmlAnswer rem = row(".xmlgetrow", "lldpRemTable", {"lldpRemTimeMark=1", "lldpRemLocalPortNum=" + id3, "lldpRemIndex=1"});
    std::vector<std::map<std::string, std::string>> remote = xml_reply_rows(rem.doc);
    ASSERT_EQ(remote.size(), 1u) << rem.doc;
    EXPECT_EQ(remote[0]["lldpRemSysName"], "far-end");
    EXPECT_EQ(remote[0]["lldpRemSysDesc"], "far-agent");
    EXPECT_EQ(remote[0]["lldpRemPortId"], p.get(port(3) + "/peer-mac-address"));
    EXPECT_EQ(remote[0]["lldpRemChassisId"], "10.0.0.1");
    EXPECT_EQ(remote[0]["lldpRemLocalPortNum"], id3);

    const std::string config = "lldpPortConfigTable";
    XmlAnswer set = row(".xmlsetrow", config, {"lldpPortConfigPortNum=" + id3, "lldpPortConfigAdminStatus=2"});
    EXPECT_EQ(set.result, 0) << set.doc;
    XmlAnswer read = row(".xmlgetrow", config, {"lldpPortConfigPortNum=" + id3});
    ASSERT_EQ(xml_reply_rows(read.doc).size(), 1u);
    EXPECT_EQ(xml_reply_rows(read.doc)[0]["lldpPortConfigAdminStatus"], "2");
    XmlAnswer bad = row(".xmlsetrow", config, {"lldpPortConfigPortNum=" + id3, "lldpPortConfigAdminStatus=x"});
    EXPECT_EQ(bad.result, -1);
    EXPECT_EQ(xml_reply_rows(row(".xmlgetrow", config, {"lldpPortConfigPortNum=" + id3}).doc)[0]["lldpPortConfigAdminStatus"],
              "2");
    EXPECT_EQ(row(".xmlsetrow", "lldpRemManAddrTable",
                  {"lldpRemTimeMark=1", "lldpRemLocalPortNum=" + id3, "lldpRemIndex=1", "lldpRemManAddrSubtype=1",
                   "lldpRemManAddr=1"})
                  .result,
              -1);
    // A port id that is no traffic port gives no row; qomd keeps serving.
    EXPECT_TRUE(xml_reply_rows(row(".xmlgetrow", config, {"lldpPortConfigPortNum=77"}).doc).empty());
    ASSERT_TRUE(p.set(port(3) + "/lldp-admin", "enable-receive-and-transmit", 2));
}

}  // namespace

namespace {

struct XmlIpTableStm1 : OwnUnit, BridgePagesBase {
    XmlIpTableStm1() : OwnUnit("xmlip-stm1"), BridgePagesBase(own_unit, own_p) {}
};

// The neighbours' page runs on from the Ethernet ports into the STM-1 interface, whose row
// has no MAC address and no LLDP cell.
TEST_F(XmlIpTableStm1, Stm1RowFollowsThePorts)
{
    unit.board(test_board({{"daughter-board", "stm1"}}));
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1", "QOMD_FPGA_READ_WAIT_MS=3000"}), 0);
    ASSERT_TRUE(p.connect(unit));
    std::vector<PageRow> all = rows(".xmlget -table IP_TABLE", OPERATOR);
    ASSERT_GE(all.size(), 2u);
    const PageRow &stm1 = all.back();
    EXPECT_EQ(stm1.num, int(all.size()) - 1);
    EXPECT_EQ(stm1.attr(1, 0, "name"), "node-to-node-connection");
    EXPECT_EQ(stm1.attr(2, 0, "type"), "17");
    EXPECT_EQ(stm1.attr(2, 0, "value"), "<none>");
    EXPECT_EQ(stm1.cells.count(7), 0u);
    EXPECT_EQ(all[0].attr(1, 0, "type"), "17") << "an Ethernet row";
    // An STM-1 interface of type 5 (an E1 board's) takes the bridge port list's place after the
    // eight Ethernet ports as 101: the network peers, which take that place only when the
    // list counts nine ports, begin with it.
    std::vector<std::map<std::string, std::string>> first =
        xml_reply_rows(row(".xmlgetnextrow", "genEquipNetworkIPTable", {"ifIndex="}).doc);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["ifIndex"], "101");
}

}  // namespace
