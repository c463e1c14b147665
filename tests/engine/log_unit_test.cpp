// The security and configuration change logs and the unit's accounts on a real qomd: a set
// and a command typed in vrexsh, refused reads of a client, a user added with the debug
// command in a terminal, the enciphered files across a restart.
#include "engine/vrex.h"
#include "support/default_trails.h"
#include "support/request_client.h"
#include "support/test_support.h"
#include "support/tmux_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <string>

namespace {

const char EVENT_LOG[] = "/management/mng-services/event-service/event-log";
const char CONFIG_LOG[] = "/management/mng-services/log-srv/config-log";
const char SECURITY_LOG[] = "/management/mng-services/log-srv/security-log";

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

struct LogUnit : ::testing::Test {
    TestUnit unit{"logs"};
    RequestClient client;

    void SetUp() override
    {
        ASSERT_EQ(unit.up(), 0);
        ASSERT_TRUE(test_wait_for([&] { return client.connect(unit.path("/tmp/vrex1")); }));
    }
    std::string views()
    {
        return unit.shell(std::string("cd ") + CONFIG_LOG + "\nview-config-log\ncd " + SECURITY_LOG +
                          "\nview-security-log\n");
    }
};

TEST_F(LogUnit, ChangesAndRefusalsAreLoggedEncipheredAndKeptAcrossARestart)
{
    // The start's own records first: its default trail, which the unit adds, is in the log
    // the views compare across the restart. The server takes records in the order they were
    // sent, so once the shell's set is shown the trail's record is too.
    ASSERT_TRUE(test_wait_default_trails(unit.root));
    // A user's set in the shell, and a refused read and set of two viewers' clients (each
    // account's first refusal of the minute is a row).
    unit.shell(std::string("cd ") + EVENT_LOG + "\nset event-to-syslog yes\n");
    RequestHeader viewer;
    viewer.privilege = 0;
    viewer.uid = 1101;
    RequestReply r;
    std::string count_path = std::string(EVENT_LOG) + "/error-count";
    ASSERT_TRUE(client.call(FID_DM_IntGet, {rq_str(count_path), rq_out(4), rq_int(0)}, &r, viewer));
    EXPECT_EQ(r.dm_errno, 9u);
    viewer.uid = 1102;
    std::string syslog_path = std::string(EVENT_LOG) + "/event-to-syslog";
    ASSERT_TRUE(client.call(FID_DM_IntSet, {rq_str(syslog_path), rq_int(0), rq_int(0)}, &r, viewer));
    EXPECT_EQ(r.dm_errno, 9u);

    std::string shown;
    ASSERT_TRUE(test_wait_for([&] {
        shown = views();
        return shown.find("Insufficient permission to set value of") != std::string::npos &&
               shown.find("old: \"no\" new: \"yes\"") != std::string::npos;
    })) << shown;
    EXPECT_NE(shown.find("root     terminal"), std::string::npos) << shown;
    EXPECT_NE(shown.find("PARAM(P)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("old: \"no\" new: \"yes\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("Insufficient permission to get value of"), std::string::npos) << shown;

    // Nobody without the key reads the files; with the host key's digest both hold the
    // records.
    std::string digest, dump;
    ASSERT_EQ(test_run({"md5sum", unit.path("/etc/ssh/ssh_host_rsa_key")}, &digest), 0);
    digest = digest.substr(0, 32);
    for (const char *file : {"/var/log/config.log", "/var/log/security.log"}) {
        EXPECT_NE(test_run({"db5.3_dump", unit.path(file)}, &dump), 0) << file;
        EXPECT_TRUE(test_wait_for([&] {
            return test_run({"db5.3_dump", "-p", "-P", digest, unit.path(file)}, &dump) == 0 &&
                   dump.find("event-to-syslog") != std::string::npos;
        })) << file << dump;
    }

    // After a restart the records are back, and the clear leaves only its own record.
    ASSERT_EQ(unit.down(), 0);
    ASSERT_EQ(unit.up(), 0);
    EXPECT_EQ(views(), shown);
    unit.shell(std::string("cd ") + CONFIG_LOG + "\nclear-config-log\n", nullptr, "yes\n");
    std::string out;
    EXPECT_TRUE(test_wait_for([&] {
        out = unit.shell(std::string("cd ") + CONFIG_LOG + "\nview-config-log\n");
        return out.find("PARAM") == std::string::npos;
    })) << out;
    EXPECT_EQ(count(out, "/clear-config-log"), 1u) << out;
    EXPECT_EQ(count(out, "CMD"), 1u) << out;
}

// A stop right after the start, while a module's start-up work may still hold the engine
// that serves the log services: the records they took are in their files after the restart.
TEST_F(LogUnit, RecordsTakenRightBeforeAStopAreKept)
{
    unit.shell(std::string("debug sec-log taken before the stop\ncd ") + EVENT_LOG + "\nset event-to-syslog yes\n");
    ASSERT_EQ(unit.down(), 0);
    ASSERT_EQ(unit.up(), 0);
    std::string shown = views();
    EXPECT_NE(shown.find("taken before the stop"), std::string::npos) << shown;
    EXPECT_NE(shown.find("old: \"no\" new: \"yes\""), std::string::npos) << shown;
}

TEST_F(LogUnit, DebugAddUserInATerminalMakesAnAccountThatAuthenticates)
{
    // The idle-login file is laid out at the first login or by the users management; here
    // as a first login leaves it: every record {0, 0, t, t}, big-endian.
    std::string idle;
    for (int uid = 0; uid < 1500; uid++)
        idle += std::string("\0\0\0\0\x65\0\0\0\x65\0\0\0", 12);
    test_write_file(unit.path("/var/db/idleLogin"), idle);
    chmod(unit.path("/var/db/idleLogin").c_str(), 0600);
    {
        TmuxSession t({test_build_dir() + "/src/vrexsh", "-l"}, {"QOMD_ROOT=" + unit.root, "COLUMNS=80"});
        ASSERT_TRUE(t.wait_for(">")) << t.screen();
        t.type("debug add-user bob operator");
        t.key("Enter");
        ASSERT_TRUE(t.wait_for("password:")) << t.screen();
        t.type("Bob's pw 1");
        t.key("Enter");
        ASSERT_TRUE(test_wait_for([&] {
            return test_read_file(unit.path("/etc/shadow")).find("bob:$6$") != std::string::npos;
        })) << t.screen();
        EXPECT_EQ(t.screen().find("Bob's pw"), std::string::npos) << t.screen();  // not echoed
        EXPECT_EQ(t.screen().find("failed"), std::string::npos) << t.screen();
    }
    std::string passwd = test_read_file(unit.path("/etc/passwd"));
    EXPECT_NE(passwd.find(":501::/home:/usr/local/sbin/vrexsh\n"), std::string::npos) << passwd;
    std::string shadow = test_read_file(unit.path("/etc/shadow"));
    size_t at = shadow.find("bob:$6$");
    ASSERT_NE(at, std::string::npos) << shadow;
    std::string line = shadow.substr(at, shadow.find('\n', at) - at);
    // Forced change at the first login (last change 0) and no maximum age (99999).
    EXPECT_NE(line.find(":0::99999:"), std::string::npos) << line;

    RequestReply r;
    ASSERT_TRUE(client.call(FID_DM_AuthUser, {rq_str("bob"), rq_str("Bob's pw 1"), rq_out(4), rq_out(4)}, &r));
    EXPECT_EQ(r.retval, 0);
    ASSERT_EQ(r.data.size(), 8u);
    EXPECT_EQ(r.data.substr(4), std::string("\0\0\0\1", 4));  // operator
    ASSERT_TRUE(client.call(FID_DM_AuthUser, {rq_str("bob"), rq_str("wrong"), rq_out(4), rq_out(4)}, &r));
    EXPECT_EQ(r.retval, -1);
    std::string shown;
    ASSERT_TRUE(test_wait_for([&] {
        shown = unit.shell(std::string("cd ") + SECURITY_LOG + "\nview-security-log\n");
        return shown.find("authentication failed for user bob") != std::string::npos;
    })) << shown;
    EXPECT_NE(shown.find("User bob added"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Bob's pw"), std::string::npos) << shown;
    EXPECT_EQ(unit.log().find("Bob's pw"), std::string::npos);
}

}  // namespace
