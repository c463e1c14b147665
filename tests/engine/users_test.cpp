/*
 * Exercises account creation, login, deletion, stored credentials and salt generation by calling
 * the engine functions directly. The account cases start from freshly written passwd, shadow,
 * group and gshadow files, reached through unit_path, and check results both by return value and
 * by reading those files back. The credential and salt cases use no fixture, so they also run
 * without root.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/vrex.h"
#include "support/test_support.h"
#include "util/idle_login.h"
#include "util/unit_root.h"

namespace {

class Users : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so without root no account file
        // is written.
        if (geteuid() != 0)
            GTEST_SKIP() << "the account tools need root";
        unit_mkdirs(unit_path("/etc"));
        unit_mkdirs(unit_path("/var/db"));
        test_write_file(unit_path("/etc/passwd"), "root:x:0:0:root:/root:/bin/bash\n");
        test_write_file(unit_path("/etc/shadow"), "root:*:19000:0:99999:7:::\n");
        test_write_file(unit_path("/etc/group"),
                        "root:x:0:\nviewer:x:500:\noperator:x:501:\nadmin:x:502:\ntech:x:503:\n");
        test_write_file(unit_path("/etc/gshadow"), "root:*::\n");
        ASSERT_EQ(init_idle_login_db(0), 0);
    }
};

TEST_F(Users, AddedAccountAuthenticatesAndIsDeleted)
{
    ASSERT_EQ(DM_AddUserWithAging("bob", "s3cret pw", OPERATOR_USER_LVL, 30, "2031-05-01", 1), 0);
    std::string passwd = test_read_file(unit_path("/etc/passwd"));
    // The search starts at the colon before the group id, so it holds whatever uid was assigned;
    // 501 is the operator group written in SetUp.
    EXPECT_NE(passwd.find(":501::/home:/usr/local/sbin/vrexsh"), std::string::npos) << passwd;
    std::string shadow = test_read_file(unit_path("/etc/shadow"));
    // A SHA-512 crypt hash: "$6$", 16 salt characters, "$", 86 characters.
    size_t at = shadow.find("bob:$6$");
    ASSERT_NE(at, std::string::npos) << shadow;
    std::string line = shadow.substr(at, shadow.find('\n', at) - at);
    // The name and its colon take 4 characters, so the next colon ends the hash, whose length must
    // be 3 + 16 + 1 + 86 = 106.
    EXPECT_EQ(line.find(':', 4) - 4, 3 + 16 + 1 + 86u) << line;
    // hash, forced change (last change 0), maximum age 30, expiry 2031-05-01
    EXPECT_NE(line.find(":0::30:"), std::string::npos) << line;
    // Shadow stores expiry as days since 1970-01-01: 2031-01-01 is day 22280, and 120 more days
    // reach 1 May, 22400.
    EXPECT_NE(line.find(":22400:"), std::string::npos) << line;
    EXPECT_EQ(test_read_file(unit_path("/var/log/machine_commands")).find("$6$"), std::string::npos);

    // The value -7 is a marker: a failed login must leave uid as it was.
    int uid = -7, privilege = -7;
    EXPECT_EQ(DM_AuthUser("bob", "wrong", &uid, &privilege), -1);
    EXPECT_EQ(uid, -7);
    ASSERT_EQ(DM_AuthUser("bob", "s3cret pw", &uid, &privilege), 0);
    EXPECT_EQ(privilege, OPERATOR_USER_LVL);
    uint32_t u = 0;
    ASSERT_EQ(get_uid_by_name("bob", &u), 0);
    EXPECT_EQ(uint32_t(uid), u);

    ASSERT_EQ(DM_DeleteUser_pam("bob"), 0);
    EXPECT_EQ(test_read_file(unit_path("/etc/passwd")).find("bob:"), std::string::npos);
    EXPECT_EQ(DM_AuthUser("bob", "s3cret pw", &uid, &privilege), -1);
}

TEST_F(Users, UnsafeNamesAndExpiriesAreRefusedBeforeAnyTool)
{
    // Comparing the whole file at the end catches an account added under any name, not just the
    // ones tried.
    std::string before = test_read_file(unit_path("/etc/passwd"));
    for (const char *name : {"bob;id", "a b", "$(id)", "-rf", "x`y`", "bob'"})
        EXPECT_EQ(DM_AddUserWithAging(name, "pw", VIEWER_USER_LVL, 0, nullptr, 0), -1) << name;
    EXPECT_EQ(DM_AddUserWithAging("carl", "pw", VIEWER_USER_LVL, 0, "2030-01-01;id", 0), -1);
    EXPECT_EQ(DM_AddUserWithAging("carl", "pw", TECH_USER_LVL + 1, 0, nullptr, 0), -1);
    EXPECT_EQ(DM_DeleteUser_pam("root;id"), -1);
    EXPECT_EQ(test_read_file(unit_path("/etc/passwd")), before);
}

TEST(UserCreds, TakenOldestFirstAndCutToTheBuffer)
{
    char buf[8] = {};
    EXPECT_EQ(DM_GetUserCred("nobody-yet", sizeof buf, buf), -1);
    ASSERT_EQ(DM_SetUserCred("amy", 5, "first"), 0);
    ASSERT_EQ(DM_SetUserCred("amy", 6, "second"), 0);
    // Reading 3 of the 5 bytes still uses up the entry: the next read gives "second", not the
    // remaining "st".
    ASSERT_EQ(DM_GetUserCred("amy", 3, buf), 0);
    EXPECT_EQ(std::string(buf, 3), "fir");
    ASSERT_EQ(DM_GetUserCred("amy", sizeof buf, buf), 0);
    EXPECT_EQ(std::string(buf, 6), "second");
    EXPECT_EQ(DM_GetUserCred("amy", sizeof buf, buf), -1);
}

// An account stored before passwords were SHA-512 crypt hashes keeps its MD5 crypt hash
// ("$1$") and still logs in with it; a wrong password does not.
TEST_F(Users, AnOlderMd5HashStillAuthenticates)
{
    ASSERT_EQ(DM_AddUserWithAging("cora", "first pw", VIEWER_USER_LVL, 0, nullptr, 0), 0);
    std::string md5;
    ASSERT_EQ(test_run({"/bin/sh", "-c", "printf 'old pw\\n' | openssl passwd -1 -stdin"}, &md5), 0);
    // The newline must go, or it would split the shadow entry in two.
    md5.erase(md5.find_last_not_of('\n') + 1);
    ASSERT_EQ(md5.compare(0, 3, "$1$"), 0) << md5;
    std::string shadow = test_read_file(unit_path("/etc/shadow"));
    size_t at = shadow.find("cora:") + 5;
    // Only the hash field is swapped; the aging fields after it stay.
    shadow.replace(at, shadow.find(':', at) - at, md5);
    test_write_file(unit_path("/etc/shadow"), shadow);
    int uid = -7, privilege = -7;
    // Failure of the original password shows that the replaced hash is the one checked.
    EXPECT_EQ(DM_AuthUser("cora", "first pw", &uid, &privilege), -1);
    EXPECT_EQ(DM_AuthUser("cora", "old pw", &uid, &privilege), 0);
    EXPECT_EQ(privilege, VIEWER_USER_LVL);
    ASSERT_EQ(DM_DeleteUser_pam("cora"), 0);
}

TEST(UserSalt, RandomSha512Salt)
{
    char a[CRYPT_SALT_SIZE], b[CRYPT_SALT_SIZE];
    ASSERT_EQ(sDM_MakeCryptSalt(a), 0);
    ASSERT_EQ(sDM_MakeCryptSalt(b), 0);
    EXPECT_EQ(std::string(a, 3), "$6$");
    EXPECT_EQ(strlen(a), 19u);
    // Starts at index 3 because the "$" signs of the prefix are outside the salt alphabet.
    EXPECT_EQ(std::string(a).find_first_not_of("./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 3),
              std::string::npos);
    EXPECT_NE(std::string(a), std::string(b));
}

}  // namespace
