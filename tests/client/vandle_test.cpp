// The PAM session library driven by a small web-login front end (tests/vandle_front) in the
// PAM stack of "vandle_vrex": pam_matrix for passwords and sessions, pam_vrex reporting to
// a fake engine. Session times run on the test time scale: one monitor pass (a minute) is
// PASS_MS real milliseconds.
#include "client/pam_fixture.h"

namespace {

constexpr double TIME_SCALE = 0.005;
constexpr int PASS_MS = int(60000 * TIME_SCALE);

struct Vandle : PamUnit {
    LineChild front;

    void SetUp() override
    {
        PamUnit::SetUp();
        unlink(unit_path(IDLE_LOGIN_DB).c_str());
        std::string m = matrix(), v = module();
        stack("vandle_vrex", "auth required " + m + "\naccount required " + m + "\npassword required " + m +
                                 "\npassword optional " + v + "\nsession required " + m + "\nsession optional " +
                                 v + "\n");
    }

    void TearDown() override
    {
        // The front end ends cleanly: no sanitizer report, no crash.
        if (front.pid > 0) {
            EXPECT_EQ(front.finish(), 0);
        }
        PamUnit::TearDown();
    }

    void start_front()
    {
        std::vector<std::string> env = pam_env();
        env.push_back("QOMD_TIME_SCALE=" + std::to_string(TIME_SCALE));
        // Freed memory is filled, so a PAM handle used after pam_end fails at once.
        env.push_back("ASAN_OPTIONS=max_free_fill_size=65536");
        ASSERT_TRUE(front.start({test_build_dir() + "/tests/vandle_front"}, env));
    }

    std::string login(const std::string &user, const std::string &password = "secret", int open = 1,
                      const std::string &rhost = "10.1.1.1", const std::string &tty = "web_https")
    {
        return front.ask("auth " + user + " " + password + " " + rhost + " " + tty + " " + std::to_string(open));
    }

    // The time of the user's n-th entry of a text, waiting for it.
    steady::time_point wait_entry(const std::string &user, const std::string &text, size_t n = 1)
    {
        EXPECT_TRUE(test_wait_for([&] { return count_text(user, text) >= n; }, 30000)) << user << " " << text;
        size_t seen = 0;
        for (const SecEntry &e : entries())
            if (e.user == user && e.text == text && ++seen == n)
                return e.at;
        return steady::time_point{};
    }
};

long ms_between(steady::time_point a, steady::time_point b)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

TEST_F(Vandle, PasswordCheckAloneAsksNothingOfTheEngine)
{
    start_front();
    ASSERT_EQ(front.ask("init"), "init 0");
    EXPECT_EQ(login("alice", "secret", 0), "auth 0 -1 ffffffff");
    EXPECT_TRUE(engine.requests().empty());
    EXPECT_NE(access(unit_path(IDLE_LOGIN_DB).c_str(), F_OK), 0) << "no session was opened";

    size_t mark = test_unit_log_mark();
    EXPECT_EQ(login("alice", "wrong", 0), "auth 7 -1 ffffffff");
    EXPECT_EQ(login("alice", "wrong", 1), "auth 7 -1 ffffffff");
    EXPECT_NE(test_unit_log_since(mark).find("pam error 7:Authentication failure\n"), std::string::npos);
    EXPECT_TRUE(engine.requests().empty());
}

TEST_F(Vandle, LoginsOpenCountedSessionsWithTheUsersPrivilege)
{
    kept_creds["carol"] = std::string("\0\0\0\4", 4);  // a RADIUS login's level
    start_front();
    ASSERT_EQ(front.ask("init"), "init 0");

    EXPECT_EQ(login("alice"), "auth 0 1 00000003");  // group 503
    EXPECT_EQ(record(1000).logins, 1);
    SecEntry in = entries().at(0);
    EXPECT_EQ(in.text, "Login attempt successful");
    EXPECT_EQ(in.kind, uint32_t(CLIENT_WEB));
    EXPECT_EQ(in.ip, "10.1.1.1");
    EXPECT_EQ(engine.count(FID_DM_LoginUser), 1u);

    EXPECT_EQ(login("bob", "secret", 1, "10.2.2.2", "zq_https"), "auth 0 2 00000002");
    EXPECT_EQ(entries().back().kind, uint32_t(CLIENT_NMS));
    EXPECT_EQ(login("carol"), "auth 0 3 00000004") << "the kept credentials";
    EXPECT_EQ(login("carol"), "auth 0 4 00000000") << "delivered once; then the group's level";

    EXPECT_EQ(front.ask("delete 1"), "delete 0");
    EXPECT_EQ(count_text("alice", "Logout"), 1u);
    EXPECT_EQ(record(1000).logins, 0);

    size_t mark = test_unit_log_mark();
    EXPECT_EQ(front.ask("delete 99"), "delete -1");
    EXPECT_NE(test_unit_log_since(mark).find("PAM_session_delete: session=99 not found in the DB\n"),
              std::string::npos);
    EXPECT_EQ(front.ask("add 99 5"), "add -1");
    EXPECT_EQ(front.ask("add 2 5"), "add 0") << "the table lock is free after every path";
    EXPECT_EQ(front.ask("refresh 2"), "refresh 0");
}

// A session with a time-out of n minutes is closed on the n-th monitor pass; one without a
// time-out stays open.
TEST_F(Vandle, MonitorClosesASessionOnItsTimeOutsPass)
{
    start_front();
    ASSERT_EQ(front.ask("init"), "init 0");
    ASSERT_EQ(login("alice"), "auth 0 1 00000003");
    ASSERT_EQ(login("bob"), "auth 0 2 00000002");
    ASSERT_EQ(login("carol"), "auth 0 3 00000000");

    steady::time_point added = steady::now();
    ASSERT_EQ(front.ask("add 1 3"), "add 0");
    ASSERT_EQ(front.ask("add 2 1"), "add 0");
    steady::time_point bob_out = wait_entry("bob", "Logout");
    steady::time_point alice_out = wait_entry("alice", "Logout");
    // Each pass sleeps a full minute after the one before, so these hold on any machine.
    EXPECT_GE(ms_between(added, alice_out), 2 * PASS_MS) << "not before the third pass";
    EXPECT_GE(ms_between(bob_out, alice_out), PASS_MS) << "two passes after bob's first";
    // The monitor logs the logout before it counts the session out of the file.
    EXPECT_TRUE(test_wait_for([&] { return record(1000).logins == 0; }, 30000));

    EXPECT_EQ(front.ask("refresh 1"), "refresh -1") << "timed out";
    EXPECT_EQ(front.ask("refresh 3"), "refresh 0") << "no time-out was set";
    EXPECT_EQ(count_text("carol", "Logout"), 0u);
    EXPECT_EQ(count_text("alice", "Logout"), 1u);
}

// A session closed directly leaves the table at once: neither the monitor nor a delete
// reaches its ended PAM handle again.
TEST_F(Vandle, ClosedSessionIsNeverUsedAgain)
{
    start_front();
    ASSERT_EQ(front.ask("init"), "init 0");
    ASSERT_EQ(login("alice"), "auth 0 1 00000003");
    // Ten passes of time-out leave time to close it first on a loaded machine.
    ASSERT_EQ(front.ask("add 1 10"), "add 0");
    ASSERT_EQ(front.ask("close 1"), "close 0");
    EXPECT_EQ(count_text("alice", "Logout"), 1u);
    EXPECT_EQ(record(1000).logins, 0);

    // More passes go by than alice's time-out (bob's session times out on the eleventh).
    ASSERT_EQ(login("bob"), "auth 0 2 00000002");
    ASSERT_EQ(front.ask("add 2 11"), "add 0");
    wait_entry("bob", "Logout");

    size_t mark = test_unit_log_mark();
    EXPECT_EQ(front.ask("delete 1"), "delete -1");
    EXPECT_EQ(front.ask("close 1"), "close -1");
    EXPECT_EQ(front.ask("refresh 1"), "refresh -1");
    std::string lines = test_unit_log_since(mark);
    EXPECT_NE(lines.find("PAM_session_delete: session=1 not found in the DB\n"), std::string::npos);
    EXPECT_NE(lines.find("PAM_CloseSession: session=1 not found in the DB\n"), std::string::npos);
    EXPECT_EQ(count_text("alice", "Logout"), 1u) << "closed once";
    EXPECT_EQ(record(1000).logins, 0);
}

// An opened session whose entry cannot be made is closed again, and its id is not reused.
TEST_F(Vandle, SessionWithoutAnEntryIsClosedAgain)
{
    start_front();
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(login("alice"), "auth -1 -1 00000003") << "no table yet";
    EXPECT_NE(test_unit_log_since(mark).find("PAM_AuthUser: failed to create sessions's DB, user=alice\n"),
              std::string::npos);
    EXPECT_EQ(count_text("alice", "Logout"), 1u);
    EXPECT_EQ(record(1000).logins, 0);

    ASSERT_EQ(front.ask("init"), "init 0");
    EXPECT_EQ(login("alice"), "auth 0 2 00000003");
}

TEST_F(Vandle, PasswordsChangeThroughTheConversation)
{
    start_front();
    ASSERT_EQ(front.ask("init"), "init 0");
    EXPECT_EQ(front.ask("chpass alice secret new1"), "chpass 0");
    EXPECT_NE(test_read_file(dir + "/passdb").find("alice:new1:vandle_vrex\n"), std::string::npos);
    EXPECT_EQ(login("alice", "new1", 0), "auth 0 -1 ffffffff");
    EXPECT_EQ(login("alice", "secret", 0), "auth 7 -1 ffffffff");

    size_t mark = test_unit_log_mark();
    std::string answer = front.ask("chpass alice wrong new2");
    EXPECT_NE(answer, "chpass 0");
    EXPECT_NE(test_unit_log_since(mark).find("pam error "), std::string::npos);
    EXPECT_NE(test_read_file(dir + "/passdb").find("alice:new1:vandle_vrex\n"), std::string::npos);
}

// Without an engine the privilege step fails; once it is back, the next login connects
// afresh instead of keeping the broken connection.
TEST_F(Vandle, BrokenEngineConnectionIsReplaced)
{
    start_front();
    ASSERT_EQ(front.ask("init"), "init 0");
    ASSERT_EQ(login("alice"), "auth 0 1 00000003");

    engine.stop();
    EXPECT_EQ(login("bob"), "auth -1 -1 ffffffff");
    EXPECT_EQ(record(1001).logins, 0) << "no session was opened";

    FakeEngine again;
    start_engine(again);
    EXPECT_EQ(login("carol"), "auth 0 2 00000000");
    EXPECT_EQ(count_text("carol", "Login attempt successful"), 1u);
    EXPECT_EQ(front.ask("delete 2"), "delete 0");
    again.stop();
}

}  // namespace
