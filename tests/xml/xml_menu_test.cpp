// The navigation menu as the web and NMS front ends fetch it (".xmlget -menu" through
// build/sim/xmlreq), on one unit taken from the single pipe of its default board to the
// managed switch with a LAG, and to a radio disabled at start: the items each shows, the
// per-port entries, and the parts of the tree fixed when the unit started.
#include "../Bridge/switch_test.h"
#include "support/shared_unit.h"
#include "support/xml_reply.h"

#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const std::string BRIDGE = "/interfaces/ethernet/bridge";
constexpr int OPERATOR = 2;

struct MenuItem {
    int id;
    std::string text;
    int ifidx;
    int parent;  // the id of the enclosing item, 0 at the top
};

// The menu elements of a document, in document order, each with its enclosing item.
std::vector<MenuItem> menu_items(const std::string &doc)
{
    static const std::regex tag_re("<menu( text=\"([^\"]*)\")? id=\"([0-9]+)\" ifidx=\"(-?[0-9]+)\">|</menu>");
    std::vector<MenuItem> items;
    std::vector<int> open;
    for (std::sregex_iterator t(doc.begin(), doc.end(), tag_re), end; t != end; ++t) {
        if ((*t)[0] == "</menu>") {
            if (!open.empty())
                open.pop_back();
            continue;
        }
        int id = std::stoi((*t)[3]);
        items.push_back({id, (*t)[2], std::stoi((*t)[4]), open.empty() ? 0 : open.back()});
        open.push_back(id);
    }
    return items;
}

int count_id(const std::vector<MenuItem> &items, int id)
{
    int n = 0;
    for (const MenuItem &i : items)
        n += i.id == id ? 1 : 0;
    return n;
}
bool shown(const std::vector<MenuItem> &items, int id) { return count_id(items, id) > 0; }
// The entries directly inside the item with the text under the parent id.
std::vector<MenuItem> children(const std::vector<MenuItem> &items, int parent)
{
    std::vector<MenuItem> out;
    for (const MenuItem &i : items)
        if (i.parent == parent)
            out.push_back(i);
    return out;
}
std::string describe(const std::vector<MenuItem> &items)
{
    std::string out;
    for (const MenuItem &i : items)
        out += std::to_string(i.parent) + ">" + std::to_string(i.id) + " " + i.text + " (" + std::to_string(i.ifidx) +
               ")\n";
    return out;
}

struct MenuBase : UnitFixture {
    using UnitFixture::UnitFixture;

    // The operator's menu once the start has built it (until then it is empty); every
    // document passes xmllint.
    std::vector<MenuItem> menu()
    {
        std::vector<MenuItem> items;
        EXPECT_TRUE(test_wait_for([&] {
            XmlAnswer a = xml_request(unit, ".xmlget -menu", OPERATOR);
            EXPECT_EQ(a.result, 0);
            EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
            items = menu_items(a.doc);
            return shown(items, 1);
        }));
        return items;
    }
    // The identities of the files that the writers rebuilding the module index write (each
    // rewrite renames a new file over the old one), as inode and time of change.
    std::vector<std::string> report_files() const
    {
        std::vector<std::string> out;
        for (const char *name : {"nms_inv.xml", "nms_trails_services_status.xml", "pm_rfu.xml"}) {
            std::string path = unit.path("/srv/www/web_data/") + name;
            struct stat st;
            if (stat(path.c_str(), &st) != 0)
                out.push_back("none");
            else
                out.push_back(std::to_string(st.st_ino) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                              std::to_string(st.st_mtim.tv_nsec));
        }
        return out;
    }
    // Down and up again, warm or with the board's code of a cold start.
    void restart(bool cold)
    {
        ASSERT_TRUE(test_wait_for([&] { return (std::strtoul(sim_reg({"get", "common", "10"}).c_str(), nullptr, 0) & 0x3F) == 21; }));
        ASSERT_EQ(unit.down(), 0);
        if (cold)
            sim_reg({"set", "common", "10", "24", "0x7F"});
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(switch_test_bridge_ready(unit.root));
    }
};

// The tests run in this order on one unit, each taking it from where the last left it.
struct XmlMenu : SharedUnit<XmlMenu, MenuBase> {
    static constexpr const char *TAG = "xml-menu";
    void start()
    {
        unit.board(test_board({{"board-sub-type", "2"}}));
        test_write_file(unit.path("/proc/boardid"), "2\n");
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
};

// A stand-alone unit in its default single pipe: the message, the main unit's items, the
// spanning-tree items hidden.
TEST_F(XmlMenu, StandAloneSinglePipeUnit)
{
    std::vector<XmlAnswer> answers = xml_requests(unit, {".xmlget -reqid 5 -menu", ".xmlget -menu -reqid 5"}, OPERATOR);
    ASSERT_EQ(answers.size(), 2u);
    for (const XmlAnswer &a : answers)
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
    EXPECT_NE(answers[0].doc.find("<message type=\"11\" id=\"5\""), std::string::npos) << answers[0].doc;
    EXPECT_NE(answers[1].doc.find("<message type=\"11\" id=\"-1\""), std::string::npos) << answers[1].doc;
    EXPECT_EQ(log().find("Unknown type_arg"), std::string::npos);

    ASSERT_EQ(p.get(BRIDGE + "/current-ethernet-application"), "single-pipe");
    std::vector<MenuItem> items = menu();
    for (int id : {47, 49, 51, 126, 111, 69})
        EXPECT_TRUE(shown(items, id)) << id << "\n" << describe(items);
    for (int id : {55, 56, 57, 58, 59})
        EXPECT_FALSE(shown(items, id)) << id;
    EXPECT_LE(count_id(items, 97), 1);
    // Nested as the tree is: a fixed item inside its parent, generated entries inside theirs.
    std::map<int, int> parent_of;
    for (const MenuItem &i : items)
        parent_of[i.id] = i.parent;
    EXPECT_EQ(parent_of[91], 90);
    EXPECT_EQ(parent_of[90], 87);
    EXPECT_EQ(parent_of[87], 0);
    EXPECT_EQ(parent_of[146], 145);
    // The radio was up at start: its PM item has its children.
    ASSERT_EQ(p.get("/radio/radio-if-interface-operational-status"), "up");
    EXPECT_FALSE(children(items, 9).empty()) << describe(items);
}

// The Ethernet utilization entries come from the module index, built at start and again by
// the report writers: a LAG that gains a member shows after a restart, with the ordinal
// after the eight ports, and before it only once a writer rebuilt the index.
TEST_F(XmlMenu, EthernetUtilizationEntriesFollowTheIndexBuiltAtStart)
{
    ASSERT_TRUE(p.set(BRIDGE + "/ethernet-application", "managed-switch"));
    restart(true);
    ASSERT_EQ(p.get(BRIDGE + "/current-ethernet-application"), "managed-switch");
    std::vector<MenuItem> items;
    EXPECT_TRUE(test_wait_for([&] { return shown(items = menu(), 69); }));
    EXPECT_TRUE(shown(items, 55)) << describe(items);
    auto entries = [](const std::vector<MenuItem> &all) {
        std::vector<std::string> out;
        for (const MenuItem &i : all)
            if (i.id == 146)
                out.push_back(i.text + "=" + std::to_string(i.ifidx));
        return out;
    };
    std::vector<std::string> ports;
    for (int n = 1; n <= 8; n++)
        ports.push_back("Ethernet port #" + std::to_string(n) + "=" + std::to_string(n));
    EXPECT_EQ(entries(items), ports) << describe(items);

    // Port 3 as the LAG's member: an access port classified by port, like the empty LAG.
    const std::string port3 = BRIDGE + "/eth-port[3]";
    SwitchCmdRun none = switch_test_cmd(p, port3, "set-allowed-vlans no-vlans", 4);
    ASSERT_TRUE(none.ok) << none.out << none.dm_errno;
    ASSERT_TRUE(p.set(port3 + "/type", "access", 2));
    ASSERT_TRUE(p.set(port3 + "/qos-classify-initial", "port", 2));
    // The report writers rebuild the index before they write their files, and a unit still
    // starting (its tenth tick, its radio's values arriving) runs them at any time: the LAG
    // may show before the restart only when a report is written after its member came.
    const std::vector<std::string> reports_before = report_files();
    ASSERT_TRUE(p.set(port3 + "/lag-port", "group-1"));
    ASSERT_TRUE(test_wait_for([&] { return p.get(BRIDGE + "/lag-port[1]/lag-members-list") == "Eth3  "; }));
    std::vector<std::string> before_restart = entries(menu());
    if (before_restart != ports) {
        std::vector<std::string> with_lag = ports;
        with_lag.push_back("LAG port #1=9");
        EXPECT_EQ(before_restart, with_lag);
        EXPECT_TRUE(test_wait_for([&] { return report_files() != reports_before; }))
            << "the LAG shows without a rebuilt index";
    }
    // The switch keeps its saved configuration over a warm start: the daemons' own, saved as
    // the switch's configuration tool writes it, the unsaved mark cleared.
    test_write_file(unit.path("/etc/ZebOS.conf"), test_read_file(unit.path("/var/run/switchd.running")));
    sim_reg({"set", "common", "10", "0x40", "0xC0"});
    restart(false);
    ASSERT_TRUE(test_wait_for([&] { return p.get(BRIDGE + "/lag-port[1]/lag-members-list") == "Eth3  "; }))
        << p.get(BRIDGE + "/lag-port[1]/lag-members-list");
    // The menu is there once the start has built it, and its ports once they are up.
    ports.push_back("LAG port #1=9");
    std::vector<std::string> got;
    EXPECT_TRUE(test_wait_for([&] { return (got = entries(menu())) == ports; })) << testing::PrintToString(got);
}

// A radio not operational at start leaves "PM & Counters"/"Radio" a leaf for the run: shown
// once the radio counts as up, still without children.
TEST_F(XmlMenu, RadioDownAtStartKeepsItsPmItemALeaf)
{
    unit.shell("cd /radio\nset radio-if-interface disable\n", nullptr, "yes\n");
    restart(true);
    ASSERT_EQ(p.get("/radio/radio-if-interface-operational-status"), "down");
    std::vector<MenuItem> items = menu();
    EXPECT_FALSE(shown(items, 9)) << describe(items);
    EXPECT_FALSE(shown(items, 63));
    ASSERT_TRUE(p.set("/radio/radio-if-interface-operational-status", "up"));
    items = menu();
    EXPECT_TRUE(shown(items, 9) && shown(items, 63)) << describe(items);
    EXPECT_TRUE(children(items, 9).empty()) << describe(items);
}

// A unit with the pseudowire card: its PM and configuration items with the card's 16 TDM
// ports; without a service of a nonzero id, no "Pseudowire Services".
TEST(XmlMenuCard, PseudowireCardItemsAndPorts)
{
    TestUnit unit("xml-menu-pwc");
    unit.board(test_board({{"pw-card", "full"}}));
    ASSERT_EQ(unit.up(), 0);
    // The card's board type is read once it has answered.
    std::vector<MenuItem> items;
    EXPECT_TRUE(test_wait_for([&] {
        XmlAnswer a = xml_request(unit, ".xmlget -menu", OPERATOR);
        EXPECT_EQ(xml_lint(a.doc), "") << a.doc;
        items = menu_items(a.doc);
        return shown(items, 133);
    }));
    for (int id : {133, 137, 134, 129, 147, 148, 149, 136})
        EXPECT_TRUE(shown(items, id)) << id << "\n" << describe(items);
    std::vector<std::string> ports, expected;
    for (const MenuItem &i : children(items, 134))
        ports.push_back(i.text + "=" + std::to_string(i.ifidx) + (i.id == 135 ? "" : " (not 135)"));
    for (int n = 1; n <= 16; n++)
        expected.push_back("Port #" + std::to_string(n) + "=" + std::to_string(n));
    EXPECT_EQ(ports, expected);
    EXPECT_FALSE(shown(items, 142));
    EXPECT_FALSE(shown(items, 143));
}

}  // namespace
