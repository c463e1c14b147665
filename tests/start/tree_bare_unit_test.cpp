// What a bare unit shows: its tree and inventory, the order in which its instances came up,
// and the maintenance commands that come with the tree. One started unit, settled before the
// first listing, serves every case: emptying the store changes nothing the listing shows
// until the unit is reset.
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct TreeBareUnit : ::testing::Test {
    static TestUnit *shared;
    static bool started;
    TestUnit &u = *shared;

    static void SetUpTestSuite()
    {
        shared = new TestUnit("tree");
        started = shared->up() == 0 && shared->settle_tree();
    }
    static void TearDownTestSuite()
    {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started) << "the unit did not start and settle"; }
};
TestUnit *TreeBareUnit::shared = nullptr;
bool TreeBareUnit::started = false;

TEST_F(TreeBareUnit, BareUnitShowsItsTreeAndInventory)
{
    test_check_golden("tree", u.shell("show-tree\nls\ncd /platform/inventory\nshow\n"));
}

// The instances the start-up initialises itself come first, in its order (the protection
// module before the radio modules, synchronisation last); the rest follow in the engine's
// walk. The unit's tree file numbers every instance it shows (inhibited ones, such as the
// floating addresses and the shelf manager of a stand-alone unit, it leaves out) by the
// order its Init succeeded in.
TEST_F(TreeBareUnit, TheFixedInitialisationComesFirstInItsOrder)
{
    u.shell("debug show-tree normal init-order.dot\n");
    std::string dot = test_read_file(u.path("/init-order.dot"));
    std::map<std::string, int> seq;  // by the node's label: the type of a single instance
    for (size_t at = dot.find("[label=\""); at != std::string::npos; at = dot.find("[label=\"", at + 1)) {
        size_t name = at + 8, end = dot.find("\\n", name), s = dot.find("seq=", name);
        if (end != std::string::npos && s != std::string::npos)
            seq[dot.substr(name, end - name)] = std::atoi(dot.c_str() + s + 4);
    }
    const std::vector<std::string> fixed = {"fpga", "idc-board", "ip-address", "snmp", "ntp", "networking",
                                            "bridge", "mgmt-switch", "mate-idu", "modem", "mrmc", "rfic",
                                            "alarm-external", "rfu", "rfu-sw-upload", "pd", "sync"};
    int last = 0;
    for (const std::string &name : fixed) {
        ASSERT_EQ(seq.count(name), 1u) << name << "\n" << dot;
        EXPECT_GT(seq[name], last) << name;
        last = seq[name];
    }
    for (const char *walked : {"all-odu", "remote-idu", "radio", "xpic", "framer", "interfaces", "wayside", "analyzer"}) {
        ASSERT_EQ(seq.count(walked), 1u) << walked;
        EXPECT_GT(seq[walked], last) << walked;
    }
}

// While the switching daemons' saved configuration cannot be removed (here a folder where
// the file goes) nothing is removed: the command fails, and no reset is asked for. (What the
// other case asked for stays as it was.)
TEST_F(TreeBareUnit, SetToDefaultFailsWhileTheSwitchConfigurationStays)
{
    // The alarm's own lines: "show" lists the whole entity, whose statistics move on.
    auto reset_alarm = [&] {
        const std::string name = "system-reset-required";
        std::string lines;
        std::istringstream out(u.shell("cd /platform\nshow " + name + "\n"));
        for (std::string line; std::getline(out, line);)
            if (size_t at = line.find_first_not_of(' ');
                at != std::string::npos && line.compare(at, name.size(), name) == 0)
                lines += line + "\n";
        return lines;
    };
    const std::string marker = u.path("/var/db/reset_alarm.text");
    const std::string alarm_before = reset_alarm();
    ASSERT_NE(alarm_before.find("system-reset-required[1]="), std::string::npos) << alarm_before;
    const bool marker_before = access(marker.c_str(), F_OK) == 0;
    const std::string conf = u.path("/etc/ZebOS.conf"), kept = u.path("/etc/ZebOS.conf.kept");
    const bool had_conf = rename(conf.c_str(), kept.c_str()) == 0;
    ASSERT_EQ(mkdir(conf.c_str(), 0755), 0);
    test_write_file(conf + "/in-the-way", "x\n");
    size_t mark = u.log().size();
    int rc = -1;
    std::string out = u.shell("cd /management/mng-services/cfg-service\nset-to-default\n", &rc, "yes\n");
    std::string alarm_after = reset_alarm();
    test_remove_tree(conf);
    if (had_conf)
        rename(kept.c_str(), conf.c_str());
    EXPECT_NE(rc, 0) << out;
    EXPECT_NE(u.log().find("(err != OK) in ../tamberlin_tree at TAMBERLIN_set_to_default", mark), std::string::npos)
        << u.log().substr(mark);
    EXPECT_EQ(alarm_after, alarm_before);
    EXPECT_EQ(access(marker.c_str(), F_OK) == 0, marker_before);
    EXPECT_EQ(u.log().find("Configuration was set to factory default", mark), std::string::npos);
}

TEST_F(TreeBareUnit, SetToDefaultEmptiesTheStoreAndAsksForAReset)
{
    test_write_file(u.path("/etc/motd"), "Authorised users only\n");
    int rc = -1;
    std::string out = u.shell("cd /management/mng-services/cfg-service\n"
                              "set-to-default --help\n"
                              "set-to-default keep-ip-config --help\n"
                              "set-to-default\n"
                              "cd /platform\n"
                              "show system-reset-required\n"
                              "cd /management/mng-services/pm-service\n"
                              "clear-entire-pm --help\n"
                              "clear-entire-pm\n",
                              &rc, "yes\nyes\nyes\nyes\nyes\n");
    EXPECT_EQ(rc, 0) << out;
    test_check_golden("set-to-default", out);
    EXPECT_EQ(test_read_file(u.path("/var/db/reset_alarm.text")), "system-reset-required");
    EXPECT_EQ(test_read_file(u.path("/etc/motd")), "");
    EXPECT_EQ(access(u.path("/etc/motd").c_str(), F_OK), -1);
}

}  // namespace
