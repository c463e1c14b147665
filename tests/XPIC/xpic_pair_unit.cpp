// XPIC on a real slot pair: one 2-slot shelf whose slots 1 and 2 form a protected pair. The
// roles by slot, the mate addresses, the mate reached as remote unit 7 and synchronised, the
// command's range check, and the slave staying in charge of nothing new when only its software
// link to the master goes.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

class XpicPair : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        dir = test_make_dir("xpic-pair");
        std::string out;
        ASSERT_EQ(0, test_run({test_source_dir() + "/sim/shelf", "up", dir, "2", "--pair", "1,2"}, &out,
                              {"QOMD_BUILD_DIR=" + test_build_dir()}))
            << out;
    }

    void TearDown() override
    {
        std::string out;
        test_run({test_source_dir() + "/sim/shelf", "down", dir}, &out, {"QOMD_BUILD_DIR=" + test_build_dir()});
        test_remove_tree(dir);
    }

    std::string cli(const char *slot, const std::string &lines) const
    {
        std::string root = dir + "/" + slot, file = root + "/xpic.cli", out;
        test_write_file(file, lines);
        test_run({test_build_dir() + "/src/vrexsh", "-l", "-s", file}, &out, {"QOMD_ROOT=" + root, "TZ=UTC"});
        return out;
    }

    std::string get(const char *slot, const std::string &param) const
    {
        return cli(slot, "cd /radio/xpic\nget " + param + "\n");
    }
};

TEST_F(XpicPair, RolesMateSyncRangeCheckAndLossOfTheMastersSoftware)
{
    EXPECT_TRUE(has(get("slot1", "xsm-mode"), "xsm-master-1"));
    EXPECT_TRUE(has(get("slot1", "xpic-mate-ip-address"), "192.0.2.2"));
    EXPECT_TRUE(has(get("slot2", "xsm-mode"), "xsm-slave-0"));
    EXPECT_TRUE(has(get("slot2", "xpic-mate-ip-address"), "192.0.2.1"));

    // The mate is remote unit 7 "MATE"; once it answers, the master asks the slave to sync
    // and the slave reports its outdoor unit up.
    EXPECT_TRUE(test_wait_for(
        [&] { return has(cli("slot1", "cd /platform/shelf-manager/remote-vrex\nshow\n"), "MATE       XPIC            up      up"); },
        60000));
    EXPECT_TRUE(test_wait_for([&] { return has(cli("slot1", "cd /radio/xpic\nshow-xsm-status\n"), "SLAVE  Odu State: ENABLED"); },
                              60000))
        << cli("slot1", "cd /radio/xpic\nshow-xsm-status\n");
    EXPECT_TRUE(has(get("slot1", "debug-current-state"), "xsm-state-xpic-disabled"));  // no XPIC script
    EXPECT_TRUE(has(get("slot2", "debug-current-state"), "xsm-state-slave"));

    std::string out = cli("slot1", "cd /radio/xpic\nsend-remote-msg remote-msg 8\n");
    EXPECT_TRUE(has(out, "MsgStatus out of range 8 (0 to 7)")) << out;
    EXPECT_TRUE(has(cli("slot1", "cd /radio/xpic\nshow-xsm-status\n"), "Last Remote Status Sent:  000"));
    out = cli("slot2", "cd /radio/xpic\nrequest-slave-sync\nshow-xsm-status\n");
    EXPECT_TRUE(has(out, "SLAVE_MODE")) << out;

    // Slot 1 stops: the slave loses its software communication with the master while the
    // backplane channel still reads up, which leaves it in charge of nothing new.
    ASSERT_EQ(0, test_run({test_source_dir() + "/sim/unit", "down", dir + "/slot1"}, &out,
                          {"QOMD_BUILD_DIR=" + test_build_dir()}))
        << out;
    EXPECT_TRUE(test_wait_for([&] { return has(get("slot2", "debug-last-event"), "xsm-master-slave-sw-comm-dn"); },
                              60000));
    EXPECT_TRUE(has(get("slot2", "debug-current-state"), "xsm-state-slave"));
    std::string log = test_read_file(dir + "/slot2/var/log/qomd.log");
    EXPECT_FALSE(has(log, "SLAVE_XPIC_ENABLE_set")) << log;
}

}  // namespace
