// What a bare unit shows: its tree and inventory, and the maintenance commands that come with
// the tree. One started unit, settled before the first listing, serves both cases: emptying
// the store changes nothing the listing shows until the unit is reset.
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
                              &rc);
    EXPECT_EQ(rc, 0) << out;
    test_check_golden("set-to-default", out);
    EXPECT_EQ(test_read_file(u.path("/var/db/reset_alarm.text")), "system-reset-required");
    EXPECT_EQ(test_read_file(u.path("/etc/motd")), "");
    EXPECT_EQ(access(u.path("/etc/motd").c_str(), F_OK), -1);
}

}  // namespace
