// The login scans and the users list over the unit's own account files: idle accounts,
// failed-login counts, and "debug show-users" on an instance with a copy of the list.
#include "engine/log_fixture.h"
#include "util/idle_login.h"

#include <algorithm>
#include <cstdlib>

using namespace log_test;

namespace {

const uint32_t DAY = 86400;

// root and four managed accounts (gid 504 counts as root), one unmanaged; every managed
// account but "dan" has a shadow entry.
const char PASSWD[] = "root:x:0:0:root:/root:/bin/bash\n"
                      "amy:x:1001:500::/home:/usr/local/sbin/vrexsh\n"
                      "ben:x:1002:501::/home:/usr/local/sbin/vrexsh\n"
                      "svc:x:1005:100::/home:/bin/sh\n"
                      "cid:x:1003:504::/home:/usr/local/sbin/vrexsh\n"
                      "dan:x:1004:502::/home:/usr/local/sbin/vrexsh\n";
const char SHADOW[] = "root:*:19000:0:99999:7:::\n"
                      "amy:$1$x$y:19000:0:30:7:::\n"
                      "ben:$1$x$y:19000:0:99999:7::22400:\n"
                      "svc:*:19000:0:99999:7:::\n"
                      "cid:$1$x$y:19000:0:60:7:::\n";

std::vector<std::string> reported;
int record_idle(const char *name)
{
    reported.push_back(name);
    return 0;
}

std::vector<DM_FailLogNotify> fails;
int record_fail(DM_FailLogNotify *n)
{
    fails.push_back(*n);
    return 0;
}
int refuse_fail(DM_FailLogNotify *) { return -1; }

void set_idle(uint32_t uid, uint16_t logins, uint32_t logout)
{
    IDLE_LOGIN_REC r{logins, 7, logout - 10, logout};
    ASSERT_EQ(write_idle_login_db_record(uid, &r), 0);
}

class UserScans : public ::testing::Test {
protected:
    uint32_t now = uint32_t(time(nullptr));
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        unit_mkdirs(unit_path("/etc"));
        unit_mkdirs(unit_path("/var/db"));
        unit_mkdirs(unit_path("/var/log"));
        unit_mkdirs(unit_path("/tmp"));
        test_write_file(unit_path("/etc/passwd"), PASSWD);
        test_write_file(unit_path("/etc/shadow"), SHADOW);
        ASSERT_EQ(init_idle_login_db(0), 0);
        set_idle(1001, 0, now - 3 * DAY);        // amy: idle exactly three days
        set_idle(1002, 0, now - 3 * DAY + 100);  // ben: not yet three whole days
        set_idle(1003, 1, now - 400 * DAY);      // cid: logged in, however old the logout
        set_idle(1004, 0, now - 9 * DAY);        // dan
        set_idle(0, 2, now - 5 * DAY);           // root: logged in twice
        reported.clear();
        fails.clear();
    }
};

TEST_F(UserScans, IdleAccountsAreThoseWithoutLoginIdleAtLeastTheLimit)
{
    ASSERT_EQ(DM_ScanIdleLog(0, 3, record_idle), 0);
    EXPECT_EQ(reported, (std::vector<std::string>{"amy", "dan"}));
    // An account whose uid has no idle-login record stops the scan.
    test_write_file(unit_path("/etc/passwd"), std::string(PASSWD) + "eve:x:1500:500::/home:/bin/sh\n");
    reported.clear();
    EXPECT_EQ(DM_ScanIdleLog(0, 3, record_idle), -1);
    EXPECT_EQ(reported, (std::vector<std::string>{"amy", "dan"}));
}

TEST_F(UserScans, FailedLoginCountsOfTheAccountsTheFileCovers)
{
    // No file: nothing to report.
    ASSERT_EQ(DM_ScanFailLog(9, 3, record_fail), 0);
    EXPECT_TRUE(fails.empty());
    // Records up to ben's (uid 1002): cid and dan lie beyond the file's end.
    std::string log(1003 * FAIL_LOG_REC_SIZE, '\0');
    log[1001 * FAIL_LOG_REC_SIZE + 1] = 5;
    log[1002 * FAIL_LOG_REC_SIZE + 1] = 2;
    test_write_file(unit_path(FAIL_LOG_FILE), log);
    ASSERT_EQ(DM_ScanFailLog(9, 3, record_fail), 0);
    ASSERT_EQ(fails.size(), 3u);
    EXPECT_EQ(fails[0].uid, 0u);
    EXPECT_EQ(fails[1].uid, 1001u);
    EXPECT_EQ(fails[1].count, 5);
    EXPECT_EQ(fails[1].over_limit, 1u);
    EXPECT_EQ(fails[1].context, 9u);
    EXPECT_EQ(fails[2].count, 2);
    EXPECT_EQ(fails[2].over_limit, 0u);
    EXPECT_EQ(DM_ScanFailLog(9, 3, refuse_fail), -1);
}

// An engine with a "users" type holding a copy of the template's list.
int build_users(uint32_t)
{
    DM_CreateEntity("users", "users", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CopyParam("users", "template", "users-account-lists", "users-list", "users data", INTERNAL_LVL, 1);
    unit_id = DM_CreateInstance("users", DM_ROOT_ID, 0);
    return 0;
}

TEST_F(UserScans, ShowUsersSyncsTheListWithTheAccounts)
{
    ASSERT_EQ(DM_Init(build_users, 0), 0);
    Client cli;
    std::string shown;
    ASSERT_EQ(cli.command(unit(), "debug show-users users-account-lists", &shown), 0);
    // dan has no shadow entry and svc is not managed; cid's group 504 shows as root.
    EXPECT_EQ(shown, "amy 30 never viewer 3 no\n"
                     "ben 99999 01-May-2031 operator 2 no\n"
                     "cid 60 never root 400 yes\n"
                     "root 99999 never root 5 yes\n");
    int count = 0;
    ASSERT_EQ(DM_ListGetNumberOfItemsByName(unit(), "users-account-lists", &count), 0);
    EXPECT_EQ(count, 4);
    // An account removed from the password file leaves the list at the next sync.
    std::string passwd = PASSWD;
    passwd.erase(passwd.find("amy:"), passwd.find("ben:") - passwd.find("amy:"));
    test_write_file(unit_path("/etc/passwd"), passwd);
    ASSERT_EQ(DM_UsersSyncList(unit(), "users-account-lists"), 0);
    ASSERT_EQ(DM_ListGetNumberOfItemsByName(unit(), "users-account-lists", &count), 0);
    EXPECT_EQ(count, 3);
    // Completion offers the instance's parameters.
    char option[CMD_OPTION_LEN];
    int state = 0;
    std::vector<std::string> options;
    while (sCMD_DebugAutoComplete("show-users", unit(), 3,
                                  const_cast<char **>(std::vector<const char *>{"debug", "show-users", ""}.data()),
                                  &state, option) == 0)
        options.push_back(option);
    EXPECT_NE(std::find(options.begin(), options.end(), "users-account-lists"), options.end());
}

}  // namespace
