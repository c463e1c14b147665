// The report files the NMS fetches from a stand-alone unit's web server: written at start,
// rewritten after the changes they show and, for the PM reports, in each quarter hour; every
// file through xmllint.
#include "support/default_trails.h"
#include "support/shared_unit.h"
#include "support/xml_reply.h"
#include "xml_entity/xml_ports.h"

#include <csignal>
#include <ctime>
#include <iterator>
#include <cstdio>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        n++;
    return n;
}

struct ReportsBase : UnitFixture {
    using UnitFixture::UnitFixture;
    std::string file(const char *name) const { return unit.path((std::string("/srv/www/web_data/") + name).c_str()); }
    std::string read(const char *name) const { return test_read_file(file(name)); }
    // The file's identity: a rewrite renames a new file over it.
    ino_t inode(const char *name) const
    {
        struct stat st;
        return stat(file(name).c_str(), &st) == 0 ? st.st_ino : 0;
    }
    bool rewritten(const char *name, ino_t before, int timeout_ms = 25000) const
    {
        return test_wait_for([&] { return inode(name) != 0 && inode(name) != before; }, timeout_ms);
    }
    std::string shell(const std::string &lines) const
    {
        int rc = -1;
        std::string out = unit.shell(lines, &rc);
        EXPECT_EQ(rc, 0) << out;
        return out;
    }
};

struct XmlReports : SharedUnit<XmlReports, ReportsBase> {
    static constexpr const char *TAG = "xmlreports";
    void start()
    {
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
};

const char *const REPORTS[] = {"nms_inv.xml", "nms_trails_inv.xml", "nms_trails_services_status.xml"};

// A new unit writes its three inventory-type reports, whole and valid, with what the unit
// is and runs.
TEST_F(XmlReports, NewUnitWritesItsInventoryReports)
{
    for (const char *name : REPORTS)
        ASSERT_TRUE(test_wait_for([&] { return inode(name) != 0; }, 15000)) << name;
    for (const char *name : REPORTS)
        EXPECT_EQ(xml_lint(read(name)), "") << name << "\n" << read(name);
    std::string inv = read("nms_inv.xml");
    EXPECT_EQ(inv.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!--This is an Inventory Report for a Network "
                        "Element\nEach Entity Element contains a set of Parameter\nElements which are part of this "
                        "report\n-->\n<NE_INVENTORY_REPORT><Name>Network Element Inventory Report</Name><ID>Inventory"
                        "</ID><IP>",
                        0),
              0u)
        << inv;
    std::smatch date;
    ASSERT_TRUE(std::regex_search(inv, date, std::regex("<Date>([^<]*)</Date>")));
    EXPECT_EQ(date[1].str().size(), 10u);
    // The 83 rows and the package versions of the software module.
    static const std::regex entity_re("<Entity Instance=\"([^\"]*)\">");
    std::vector<std::string> instances;
    for (std::sregex_iterator e(inv.begin(), inv.end(), entity_re), end; e != end; ++e)
        instances.push_back((*e)[1]);
    ASSERT_GE(instances.size(), 84u);
    EXPECT_EQ(instances[0], "wayside");
    EXPECT_EQ(instances[2], "platform");
    EXPECT_EQ(instances[82], "multi-radio");
    EXPECT_EQ(instances[83], "mng-software");
    EXPECT_TRUE(has(inv, "<Name>Connector Type</Name>")) << inv;
    std::string versions = shell("cd /management/mng-services/mng-software\nshow\n");
    std::smatch running;
    ASSERT_TRUE(std::regex_search(inv, running, std::regex("<RunningVersionValue>([^<]+)</RunningVersionValue>")));
    EXPECT_TRUE(has(versions, running[1].str())) << versions;
    // No SDH ports on this board: its rows say so and carry nothing.
    EXPECT_EQ(count_of(inv, "<Entity Instance=\"stm1\"><Param><Name></Name><IfIndex>"), 8u) << inv;
    EXPECT_FALSE(std::regex_search(inv, std::regex("Instance=\"stm1\"><Param>(?:(?!</Param>).)*<Type>(?!Unknown)")));
    // The entity's own values.
    std::string shown = shell("cd /xml-interface\nshow\n");
    EXPECT_TRUE(has(shown, "7.1.0.11")) << shown;
    EXPECT_TRUE(has(shown, "1.3.6.1.4.1.31926.1.7.2")) << shown;
    EXPECT_TRUE(std::regex_search(shown, std::regex("inv-gen-time\\[1\\]=[0-9]{2}-[0-9]{2}-[0-9]{4},[0-9]{2}:[0-9]{2}:"
                                                    "[0-9]{2}")))
        << shown;
    EXPECT_FALSE(has(log(), "xml-interface\" is not on this unit"));
}

// A set of a parameter the report shows rewrites it within ten seconds with the new value.
TEST_F(XmlReports, ChangeRewritesTheInventory)
{
    ASSERT_TRUE(test_wait_for([&] { return inode("nms_inv.xml") != 0; }, 15000));
    ino_t before = inode("nms_inv.xml");
    shell("cd /platform\nset system-name report<&>unit\n");
    ASSERT_TRUE(rewritten("nms_inv.xml", before));
    ASSERT_TRUE(test_wait_for([&] { return has(read("nms_inv.xml"), "report&#60;&#38;&#62;unit"); }, 15000))
        << read("nms_inv.xml");
    EXPECT_EQ(xml_lint(read("nms_inv.xml")), "");
}

// The outdoor unit's transmit level is written again with every answer the unit reads: the
// value the inventory already shows rewrites nothing, another one rewrites it.
TEST_F(XmlReports, TransmitLevelRewritesTheInventoryOnlyWhenItChanges)
{
    ASSERT_TRUE(test_wait_for([&] { return inode("nms_inv.xml") != 0; }, 15000));
    const std::string level = "/radio/rfu/tx-level-status";
    auto shown = [&] {
        std::smatch m;
        std::string inv = read("nms_inv.xml");
        return std::regex_search(inv, m, std::regex("<Name>Tx level status</Name>.*?<value>([^<]*)</value>"))
                   ? m[1].str()
                   : std::string("none");
    };
    auto odu = [&](const std::string &line) { EXPECT_EQ(test_sim_ask(unit.path("/sim/rfu.ctl"), line), "ok"); };
    odu("set 218 7");
    ASSERT_TRUE(test_wait_for([&] { return p.get(level) == "7" && shown() == "7"; }, 30000))
        << p.get(level) << " " << shown();
    // A unit still starting writes other rows again (the outdoor unit's values as it comes up):
    // the file is quiet first.
    ASSERT_TRUE(unit.settle_tree());
    ASSERT_TRUE(test_wait_for([&] { return !rewritten("nms_inv.xml", inode("nms_inv.xml"), 3000); }, 60000));
    // The level read again and again, and set once more by hand, to what the file shows.
    ino_t before = inode("nms_inv.xml");
    p.set_code(level, "7", 5);
    EXPECT_FALSE(rewritten("nms_inv.xml", before, 4000));
    odu("set 218 9");
    ASSERT_TRUE(rewritten("nms_inv.xml", before));
    EXPECT_TRUE(test_wait_for([&] { return shown() == "9"; }, 15000)) << shown();
}

// A report that cannot be written (its folder gone, a plain file in its place) is logged and
// changes nothing; the folder back, the next change writes it again.
TEST_F(XmlReports, AReportFolderThatCannotBeWrittenLosesNothing)
{
    ASSERT_TRUE(test_wait_for([&] { return inode("nms_inv.xml") != 0; }, 15000));
    const std::string folder = unit.path("/srv/www/web_data"), aside = folder + ".aside";
    std::string old = read("nms_inv.xml");
    ASSERT_EQ(std::rename(folder.c_str(), aside.c_str()), 0);
    test_write_file(folder, "not a folder\n");
    shell("cd /platform\nset system-name no-folder\n");
    EXPECT_TRUE(test_wait_for([&] { return has(log(), "cannot write") && has(log(), "nms_inv.xml"); }, 25000)) << log();
    EXPECT_EQ(test_read_file(folder), "not a folder\n");
    ASSERT_EQ(std::remove(folder.c_str()), 0);
    ASSERT_EQ(std::rename(aside.c_str(), folder.c_str()), 0);
    EXPECT_EQ(read("nms_inv.xml"), old);
    ino_t before = inode("nms_inv.xml");
    shell("cd /platform\nset system-name folder-back\n");
    ASSERT_TRUE(rewritten("nms_inv.xml", before));
    EXPECT_TRUE(test_wait_for([&] { return has(read("nms_inv.xml"), ">folder-back<"); }, 15000));
    EXPECT_EQ(xml_lint(read("nms_inv.xml")), "");
}

// The trail table's changes reach the trail reports; a description alone rewrites nothing.
TEST_F(XmlReports, TrailChangesRewriteTheTrailReports)
{
    ASSERT_TRUE(test_drop_default_trails(unit));
    for (const char *name : REPORTS)
        ASSERT_TRUE(test_wait_for([&] { return inode(name) != 0; }, 15000)) << name;
    ASSERT_TRUE(test_wait_for([&] { return !has(read("nms_trails_inv.xml"), "<trail num="); }, 25000))
        << read("nms_trails_inv.xml");
    ino_t inv = inode("nms_trails_inv.xml"), status = inode("nms_trails_services_status.xml");
    shell("cd /interfaces/pdh/trails\nadd-trail rep1 d1 high operational unprotected 0 line 1 0 radio 1\n");
    ASSERT_TRUE(rewritten("nms_trails_inv.xml", inv));
    ASSERT_TRUE(rewritten("nms_trails_services_status.xml", status));
    ASSERT_TRUE(test_wait_for([&] { return has(read("nms_trails_inv.xml"), ">rep1</Param>"); }, 15000))
        << read("nms_trails_inv.xml");
    for (const char *name : {"nms_trails_inv.xml", "nms_trails_services_status.xml"}) {
        std::string doc = read(name);
        EXPECT_EQ(count_of(doc, "<trail num=\""), 1u) << doc;
        EXPECT_TRUE(has(doc, "<Param Name=\"trail.record-state\" Type=\"Integer\">valid</Param>")) << doc;
        EXPECT_EQ(xml_lint(doc), "");
    }
    EXPECT_TRUE(has(read("nms_trails_services_status.xml"), "<Param Name=\"trail.services-status\""));
    // A description alone: neither file is written again.
    test_wait_for([] { return false; }, 2500);  // the tenth tick that may still queue the add's rewrite
    inv = inode("nms_trails_inv.xml");
    status = inode("nms_trails_services_status.xml");
    shell("cd /interfaces/pdh/trails\nset trail.desc[1] again\n");
    EXPECT_FALSE(rewritten("nms_trails_inv.xml", inv, 4000));
    EXPECT_EQ(inode("nms_trails_services_status.xml"), status);
    EXPECT_FALSE(has(read("nms_trails_inv.xml"), ">again<"));
    shell("cd /interfaces/pdh/trails\ndel-all-trails\n");
}

// The PM reports come in minute 2 of each quarter hour: a unit put at hh:16:50 writes them in
// minute 17, with the radio unit's thresholds as the unit shows them.
TEST_F(XmlReports, PmReportsInTheSecondMinuteOfTheQuarter)
{
    shell("cd /radio/rfu\nset pm-rx-level-threshold-1 -75\n");
    const char *const PM[] = {"pm_rfu.xml", "pm_E1T1.xml", "pm_ethernet_radio.xml"};
    auto put_clock_at = [&](long second_of_hour) {
        long now = long(time(nullptr));
        test_write_file(unit.path("/sim/clock"), std::to_string(second_of_hour - now % 3600) + "\n");
    };
    // Minute 18 arms the writer whatever it did before; minute 16 writes nothing.
    put_clock_at(18 * 60);
    test_wait_for([] { return false; }, 1000);
    for (const char *name : PM)
        std::remove(file(name).c_str());
    put_clock_at(16 * 60 + 50);
    test_wait_for([] { return false; }, 1000);
    for (const char *name : PM)
        EXPECT_EQ(inode(name), 0u) << name;
    for (const char *name : PM)
        ASSERT_TRUE(test_wait_for([&] { return inode(name) != 0; }, 20000)) << name;
    std::string shown;
    ASSERT_TRUE(test_wait_for([&] {
        shown = shell("cd /xml-interface\nshow\n");
        return std::regex_search(shown, std::regex("pm-gen-time\\[1\\]=[0-9-]+,[0-9]{2}:17:"));
    }, 10000))
        << shown;
    std::remove(unit.path("/sim/clock").c_str());
    for (const char *name : PM)
        EXPECT_EQ(xml_lint(read(name)), "") << name << "\n" << read(name);
    std::string rfu = read("pm_rfu.xml");
    EXPECT_EQ(rfu.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!--This is a PM Statistics Report for a Radio "
                        "Unit\n", 0),
              0u)
        << rfu;
    EXPECT_TRUE(has(rfu, "MinRSL  -       Minimum RSL during the period\n")) << rfu;
    EXPECT_TRUE(has(rfu, "for valid slots only.\n-->\n<NE_PM_DATA_REPORT><Name>Radio Unit - 24 Hours Statistics</Name>"
                         "<ID>RFU</ID><IfIndex>"))
        << rfu;
    EXPECT_TRUE(has(rfu, "<RSLTH1>-75</RSLTH1>")) << rfu;
    std::string e1 = read("pm_E1T1.xml");
    EXPECT_TRUE(has(e1, "<Name>E1 Interface - 24 Hours Statistics</Name><ID>E1</ID>")) << e1;
    EXPECT_TRUE(has(e1, "<Line num=\"1\" IfIndex=\"")) << e1;
    EXPECT_TRUE(has(read("pm_ethernet_radio.xml"), "<ID>Ethernet</ID><IfIndex>"));
    // No SDH ports: no STM-1 report.
    EXPECT_EQ(inode("pm_stm1.xml"), 0u);
}

// A unit killed while it rewrites its reports leaves each file whole: the old document or the
// new one, never a part. (The last test of the suite: it restarts the unit.)
TEST_F(XmlReports, KilledWhileWritingLeavesWholeFiles)
{
    for (const char *name : REPORTS)
        ASSERT_TRUE(test_wait_for([&] { return inode(name) != 0; }, 15000)) << name;
    std::string pid = test_read_file(unit.path("/var/run/qomd.pid"));
    ASSERT_FALSE(pid.empty());
    ino_t before = inode("nms_inv.xml");
    for (int i = 0; i < 20 && inode("nms_inv.xml") == before; i++)
        shell("cd /platform\nset system-name killed-" + std::to_string(i) + "\n");
    ASSERT_EQ(kill(pid_t(std::stoi(pid)), SIGKILL), 0);
    ASSERT_TRUE(test_wait_for([&] { return test_process_ended(pid_t(std::stoi(pid))); }, 10000));
    for (const char *name : REPORTS)
        EXPECT_EQ(xml_lint(read(name)), "") << name;
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ino_t old = inode("nms_inv.xml");
    ASSERT_TRUE(rewritten("nms_inv.xml", old));
    EXPECT_EQ(xml_lint(read("nms_inv.xml")), "");
}

// A board whose multiplexer sub-type is 1 counts no line PM for the report: every port is a
// "Line" without slots, whatever intervals its PM holds.
struct XmlReportsMux1 : OwnUnit, ReportsBase {
    XmlReportsMux1() : OwnUnit("xmlreports-mux1"), ReportsBase(own_unit, own_p) {}
};

TEST_F(XmlReportsMux1, LinesWithoutSlots)
{
    unit.board(test_board({{"mux-sub-type", "1"}}));
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    // Completed quarters of the lines, quickly.
    ASSERT_TRUE(p.set("/management/mng-services/pm-service/debug-time-factor", "1000"));
    ASSERT_TRUE(test_wait_for(
        [&] { return has(unit.shell("cd /interfaces/pdh/port-group/e1t1-port[16]\nshow\n"), "line-pm-15[2]="); },
        60000));
    ASSERT_TRUE(p.set("/management/mng-services/pm-service/debug-time-factor", "1"));
    // The PM files of minute 17.
    long now = long(time(nullptr));
    test_write_file(unit.path("/sim/clock"), std::to_string(18 * 60 - now % 3600) + "\n");
    test_wait_for([] { return false; }, 1000);
    std::remove(file("pm_E1T1.xml").c_str());
    now = long(time(nullptr));
    test_write_file(unit.path("/sim/clock"), std::to_string(16 * 60 + 50 - now % 3600) + "\n");
    ASSERT_TRUE(test_wait_for([&] { return inode("pm_E1T1.xml") != 0; }, 30000));
    std::remove(unit.path("/sim/clock").c_str());
    std::string e1 = read("pm_E1T1.xml");
    EXPECT_EQ(xml_lint(e1), "") << e1;
    EXPECT_EQ(count_of(e1, "<Line num=\""), 16u) << e1;
    EXPECT_EQ(count_of(e1, "<slot "), 0u) << e1;
    EXPECT_TRUE(has(e1, "<Line num=\"16\" IfIndex=\"216\"></Line>")) << e1;
}

// The bridge port list in port order (Ethernet ports 1 to 8, then the three LAG ports) and
// its ascending copy; without an STM-1 interface the first LAG port follows the Ethernet ports.
TEST(XmlPorts, PortNumbersAndTheAscendingList)
{
    XML_PORTS_Build();
    const struct {
        int if_number, port;
    } cases[] = {{5009, 1}, {5010, 2}, {5001, 7}, {5011, 8}, {5101, 9}, {5103, 11}, {5104, -1}, {0, -1}, {101, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(XML_ETH_PortIdToIndex(c.if_number), c.port) << c.if_number;
    const uint32_t ascending[] = {5001, 5002, 5003, 5004, 5006, 5009, 5010, 5011, 5101, 5102, 5103, 0};
    for (int i = 0; i < int(std::size(ascending)); i++)
        EXPECT_EQ(XML_PORTS_AscendingPort(i + 1), ascending[i]) << i + 1;
    EXPECT_EQ(XML_PORTS_BridgePort(1), 5009u);
    EXPECT_EQ(XML_PORTS_BridgePort(22), 0u);
    EXPECT_EQ(XML_PORTS_PortCount(), 8);
    EXPECT_EQ(XML_PORTS_EthLagPortCount(), 11);
    EXPECT_EQ(XML_PORTS_RadioPortIfNumber(), 5011);
}

}  // namespace
