// Operators log in to a unit started in a container of its own ("sim/unit up --netns") as the
// unit's own accounts, over SSH and telnet, from an address of the unit's network: through
// the unit's PAM stack into the CLI shell at their account's privilege, recorded in the
// security log with the client's address. The machine's accounts are unknown there, wrong
// passwords are refused and counted in the unit's failed-login log, and an account that
// reaches the threshold is blocked and reported.
#include "support/test_support.h"
#include "support/tmux_session.h"
#include "support/unit_params.h"
#include "support/words.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const std::string MNG = "/management/mng-protocols/";
const char SECURITY_LOG[] = "/management/mng-services/log-srv/security-log";
const std::string PASSWORD = "Noc2-secret", BLOCKED_PASSWORD = "Noc3-secret";
// The client's own address in the unit's network (the unit's servers listen on 127.0.0.1).
const std::string CLIENT = "127.0.0.2";

struct RemoteLoginUnit : ::testing::Test {
    static TestUnit *unit;
    static UnitParams *p;

    static void SetUpTestSuite()
    {
        unit = new TestUnit("login");
        mkdir((unit->root + "/sim").c_str(), 0755);
        test_write_file(unit->root + "/sim/agents", "sshd\nxinetd\n");
        std::string out;
        ASSERT_EQ(test_run({test_source_dir() + "/sim/unit", "up", "--netns", unit->root}, &out,
                           {"QOMD_BUILD_DIR=" + test_build_dir(), "QOMD_TIME_SCALE=0.1"}),
                  0)
            << out;
        // The accounts log in to the unit's own shell.
        ASSERT_EQ(unit->open_to_accounts(), 0);
        p = new UnitParams;
        ASSERT_TRUE(p->connect(*unit));
        // The accounts, made as an administrator does at the shell's prompt (the passwords
        // typed at its question); noc3 is the one that gets blocked.
        const std::string USERS = "/management/mng-services/users/";
        ASSERT_TRUE(p->set(USERS + "password-first-login-change", "off"));
        ASSERT_TRUE(p->set(USERS + "login-fail-threshold", "3"));
        out = shell("cd " + USERS + "\nadd-user noc2 operator 0\n" + PASSWORD + "\n");
        out += shell("cd " + USERS + "\nadd-user noc3 viewer 0\n" + BLOCKED_PASSWORD + "\n");
        for (const char *user : {"\nnoc2:", "\nnoc3:"})
            ASSERT_NE(test_read_file(unit->path("/etc/passwd")).find(user), std::string::npos) << out;
        ASSERT_TRUE(test_wait_for([] { return !test_read_file(unit->path("/var/run/sshd.pid")).empty(); }, 60000))
            << unit->log();
    }
    static void TearDownTestSuite()
    {
        delete p;
        p = nullptr;
        delete unit;
        unit = nullptr;
    }

    // Lines typed at the root shell's prompt.
    static std::string shell(const std::string &lines)
    {
        std::string out;
        test_run({test_build_dir() + "/src/vrexsh", "-l"}, &out, {"QOMD_ROOT=" + unit->root, "TZ=UTC"}, lines + "exit\n");
        return out;
    }
    static std::string security_log() { return unit->shell(std::string("cd ") + SECURITY_LOG + "\nview-security-log\n"); }
    // Whether the security log has a record of the account from the address with the text.
    static bool logged(const std::string &user, const std::string &address, const std::string &text)
    {
        std::string log = security_log();
        for (size_t at = 0, end; at < log.size(); at = end + 1) {
            end = log.find('\n', at);
            std::vector<std::string> w = test_words(log.substr(at, end - at));
            std::string line = log.substr(at, end - at);
            if (w.size() > 3 && w[1] == user && w[3] == address && line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    // A program run in the unit's network.
    static std::vector<std::string> in_unit_net(std::vector<std::string> argv)
    {
        std::string pid = test_words(test_read_file(unit->path("/var/run/qomd.pid"))).at(0);
        argv.insert(argv.begin(), {"nsenter", "--net=/proc/" + pid + "/ns/net"});
        return argv;
    }
    // One SSH login attempt with the password, the way a script's client makes it; its exit
    // status (255: refused) and output.
    static int ssh_once(const std::string &user, const std::string &password, std::string *out)
    {
        std::string askpass = unit->root + "/sim/askpass";
        test_write_file(askpass, "#!/bin/sh\necho '" + password + "'\n");
        chmod(askpass.c_str(), 0700);
        return test_run({test_source_dir() + "/sim/unit", "login", unit->root, user, "-b", CLIENT, "-o",
                         "NumberOfPasswordPrompts=1", "-T"},
                        out, {"QOMD_BUILD_DIR=" + test_build_dir(), "SSH_ASKPASS=" + askpass, "SSH_ASKPASS_REQUIRE=force"},
                        "exit\n");
    }
    // The failure count of the account's record in the unit's failed-login log.
    static int fail_count(const std::string &user)
    {
        std::string passwd = "\n" + test_read_file(unit->path("/etc/passwd"));
        size_t at = passwd.find("\n" + user + ":");
        if (at == std::string::npos)
            return -1;
        std::vector<std::string> f;
        std::string line = passwd.substr(at + 1, passwd.find('\n', at + 1) - at - 1);
        for (size_t s = 0, e; s <= line.size(); s = e + 1) {
            e = line.find(':', s);
            if (e == std::string::npos)
                e = line.size();
            f.push_back(line.substr(s, e - s));
        }
        std::string log = test_read_file(unit->path("/var/log/faillog"));
        size_t rec = size_t(std::stoul(f.at(2))) * 24;
        if (log.size() < rec + 24)
            return 0;
        return int16_t(uint16_t(uint8_t(log[rec]) << 8 | uint8_t(log[rec + 1])));
    }
};
TestUnit *RemoteLoginUnit::unit = nullptr;
UnitParams *RemoteLoginUnit::p = nullptr;

TEST_F(RemoteLoginUnit, SshGivesTheShellAtTheAccountsPrivilege)
{
    TmuxSession t({test_source_dir() + "/sim/unit", "login", unit->root, "noc2", "-b", CLIENT},
                  {"QOMD_BUILD_DIR=" + test_build_dir()}, 100, 30);
    ASSERT_TRUE(t.wait_for("password:", 30000)) << t.screen();
    t.type(PASSWORD);
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("Default Gateway", 30000)) << t.screen();
    ASSERT_TRUE(t.wait_for("\n>", 15000)) << t.screen();
    // An operator's shell: a command of the highest privilege is refused, one of its own runs.
    t.type("debug show-tree normal x");
    t.key("Enter");
    EXPECT_TRUE(t.wait_for("Operation not permitted")) << t.screen();
    t.type("cd /management/mng-protocols");
    t.key("Enter");
    t.type("get telnet-admin");
    t.key("Enter");
    EXPECT_TRUE(t.wait_for("\nenable")) << t.screen();
    t.type("exit");
    t.key("Enter");
    EXPECT_TRUE(t.wait_for("[exit 0]", 15000)) << t.screen();
    // The daemon writes the session's records after the shell ended.
    EXPECT_TRUE(test_wait_for([] { return logged("noc2", CLIENT, "Login attempt successful"); })) << security_log();
    EXPECT_EQ(fail_count("noc2"), 0);
}

// An account made while the first login must change its password: that login asks for the
// new one (the unit's passwd stack), ends, and the next login takes the new password.
TEST_F(RemoteLoginUnit, TheFirstLoginChangesThePasswordThenTheNewOneLogsIn)
{
    const std::string USERS = "/management/mng-services/users/", FIRST = "Noc4-first", NEXT = "Noc4-next-29";
    ASSERT_TRUE(p->set(USERS + "password-first-login-change", "on"));
    std::string out = shell("cd " + USERS + "\nadd-user noc4 operator 0\n" + FIRST + "\n");
    ASSERT_TRUE(p->set(USERS + "password-first-login-change", "off"));
    ASSERT_NE(test_read_file(unit->path("/etc/passwd")).find("\nnoc4:"), std::string::npos) << out;
    {
        TmuxSession t({test_source_dir() + "/sim/unit", "login", unit->root, "noc4", "-b", CLIENT},
                      {"QOMD_BUILD_DIR=" + test_build_dir()}, 100, 30);
        ASSERT_TRUE(t.wait_for("password:", 30000)) << t.screen();
        t.type(FIRST);
        t.key("Enter");
        ASSERT_TRUE(t.wait_for("Current password:", 30000)) << t.screen();
        t.type(FIRST);
        t.key("Enter");
        ASSERT_TRUE(t.wait_for("New password:")) << t.screen();
        t.type(NEXT);
        t.key("Enter");
        ASSERT_TRUE(t.wait_for("Retype new password:")) << t.screen();
        t.type(NEXT);
        t.key("Enter");
        EXPECT_TRUE(t.wait_for("password updated successfully", 15000)) << t.screen();
        EXPECT_TRUE(t.wait_for("[exit 0]", 15000)) << t.screen();
    }
    EXPECT_EQ(ssh_once("noc4", FIRST, &out), 255) << out;
    EXPECT_EQ(ssh_once("noc4", NEXT, &out), 0) << out;
}

TEST_F(RemoteLoginUnit, WrongPasswordsAndTheMachinesAccountsAreRefused)
{
    std::string out;
    {
        SCOPED_TRACE("a wrong password: refused, reported and counted");
        EXPECT_EQ(ssh_once("noc2", "not-the-password", &out), 255) << out;
        EXPECT_TRUE(test_wait_for([] { return logged("noc2", CLIENT, "Login attempt unsuccessful"); }))
            << security_log();
        EXPECT_EQ(fail_count("noc2"), 1);
        // The right one clears the count.
        EXPECT_EQ(ssh_once("noc2", PASSWORD, &out), 0) << out;
        EXPECT_EQ(fail_count("noc2"), 0);
    }
    {
        SCOPED_TRACE("an account of the machine's, not of the unit's");
        EXPECT_EQ(ssh_once("daemon", "anything", &out), 255) << out;
        EXPECT_NE(test_read_file(unit->path("/var/log/sshd.log")).find("Invalid user daemon from " + CLIENT),
                  std::string::npos);
    }
    {
        SCOPED_TRACE("the threshold's failures block the account, even for its own password");
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(ssh_once("noc3", "wrong", &out), 255) << out;
        EXPECT_EQ(fail_count("noc3"), 3);
        EXPECT_EQ(ssh_once("noc3", BLOCKED_PASSWORD, &out), 255) << out;
        // (The log's text column wraps the line.)
        EXPECT_TRUE(test_wait_for(
            [] { return security_log().find("User noc3 blocked following several unsuccessful") != std::string::npos; },
            30000))
            << security_log();
    }
}

TEST_F(RemoteLoginUnit, TelnetWhenEnabledAndNothingListensWhenDisabled)
{
    ASSERT_TRUE(p->set(MNG + "telnet-admin", "disable"));
    ASSERT_TRUE(p->set(MNG + "telnet-admin", "enable"));
    ASSERT_EQ(p->get(MNG + "telnet-status"), "up");
    {
        TmuxSession t(in_unit_net({"telnet", "-b", CLIENT, "127.0.0.1"}), {}, 100, 30);
        ASSERT_TRUE(t.wait_for("login:", 30000)) << t.screen();
        t.type("noc2");
        t.key("Enter");
        ASSERT_TRUE(t.wait_for("Password:")) << t.screen();
        t.type(PASSWORD);
        t.key("Enter");
        ASSERT_TRUE(t.wait_for("Default Gateway", 30000)) << t.screen();
        t.type("debug show-tree normal x");
        t.key("Enter");
        EXPECT_TRUE(t.wait_for("Operation not permitted")) << t.screen();
        t.type("exit");
        t.key("Enter");
        EXPECT_TRUE(t.wait_for("[exit", 15000)) << t.screen();
    }
    EXPECT_TRUE(test_wait_for([] { return logged("noc2", CLIENT, "Login attempt successful") &&
                                          security_log().find("Logout") != std::string::npos; }))
        << security_log();
    ASSERT_TRUE(p->set(MNG + "telnet-admin", "disable"));
    EXPECT_EQ(p->get(MNG + "telnet-status"), "down");
    std::string out;
    EXPECT_NE(test_run(in_unit_net({"bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/23"}), &out), 0) << out;
}

}  // namespace
