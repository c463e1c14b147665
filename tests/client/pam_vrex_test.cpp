// The PAM module loaded by pamtester into real Linux-PAM stacks (pam_wrapper, nss_wrapper),
// reporting to a fake engine and counting sessions in the unit's idle-login file.
#include "client/pam_fixture.h"

#include <ctime>
#include <sys/stat.h>

namespace {

// The uid of alice in the fixture's passwd file; her record in the idle-login file is read and
// written by it.
constexpr uint32_t ALICE = 1000;

// Both services get the same single line, so tests under "login" and "sshd" differ in the service
// name and the items, not in the stack.
struct PamModule : PamUnit {
    void SetUp() override
    {
        // The base goes first: it makes the services folder that stack() writes into and starts
        // the fake engine.
        PamUnit::SetUp();
        // The base's TearDown removes the test's own folder, not the unit's files, so counts left
        // by an earlier test would be added to. A file that is already missing is fine.
        unlink(unit_path(IDLE_LOGIN_DB).c_str());
        // Linux-PAM lets an "optional" result decide when no other module in the stack does. With
        // the module alone here, an exit status of 0 from pamtester means that the module itself
        // returned success.
        stack("login", "session optional " + module() + "\n");
        stack("sshd", "session optional " + module() + "\n");
    }

    // pamtester's items for a login from a terminal and a host ("" leaves the item unset).
    static std::vector<std::string> items(const std::string &tty, const std::string &rhost = "")
    {
        std::vector<std::string> a;
        if (!tty.empty())
            a.insert(a.end(), {"-I", "tty=" + tty});
        if (!rhost.empty())
            a.insert(a.end(), {"-I", "rhost=" + rhost});
        return a;
    }
    // pamtester wants its options before the service, the user and the operations, so the items
    // come first. Success is expected here; a test that needs a refused login calls pamtester()
    // directly.
    int run(const std::vector<std::string> &item_args, const std::vector<std::string> &rest, std::string *out = nullptr,
            const std::string &input = "", const std::vector<std::string> &env = {})
    {
        std::vector<std::string> args(item_args);
        args.insert(args.end(), rest.begin(), rest.end());
        std::string text;
        int rc = pamtester(args, &text, input, env);
        if (out)
            *out = text;
        EXPECT_EQ(rc, 0) << text;
        return rc;
    }
};

// Whole seconds, like the times in the records, so a time taken before a run may equal the one
// stored and the checks use >= and <=.
uint32_t now32() { return uint32_t(time(nullptr)); }

TEST_F(PamModule, WebLoginIsCountedTimedAndLoggedAsWeb)
{
    uint32_t before = now32();
    size_t mark = test_unit_log_mark();
    run(items("web_https", "10.1.2.3"), {"login", "alice", "open_session"});
    uint32_t after = now32();

    struct stat st{};
    ASSERT_EQ(stat(unit_path(IDLE_LOGIN_DB).c_str(), &st), 0) << "an empty file is filled on the first session";
    // One session of uid 1000 already leaves the file at its full size.
    EXPECT_EQ(st.st_size, 18000);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    IDLE_LOGIN_REC r = record(ALICE);
    EXPECT_EQ(r.logins, 1);
    EXPECT_GE(r.login_time, before);
    EXPECT_LE(r.login_time, after);
    EXPECT_EQ(record(ALICE + 1).logins, 0) << "only the user's own record changes";

    auto log = entries();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].user, "alice");
    EXPECT_EQ(log[0].text, "Login attempt successful");
    EXPECT_EQ(log[0].kind, uint32_t(CLIENT_WEB));
    EXPECT_EQ(log[0].ip, "10.1.2.3");
    // This is the privilege of the module's own request, not alice's level: for her group 503 the
    // fake engine would answer 503 - 500 = 3.
    EXPECT_EQ(log[0].privilege, 4u);
    EXPECT_NE(test_unit_log_since(mark).find("<<< INTERNAL_DEBUG-(open_session):user=alice (alice),service=login,"
                                             "tty=web_https,rhost=10.1.2.3,act_uid=0,uid=1000"),
              std::string::npos);
}

TEST_F(PamModule, ClientKindFollowsTheTerminalName)
{
    const struct {
        const char *tty;
        uint32_t kind;
    } cases[] = {
        {"web_http", CLIENT_WEB}, {"web_https", CLIENT_WEB}, {"zq_http", CLIENT_NMS},
        {"zq_https", CLIENT_NMS}, {"tty1", CLIENT_CLI},      {"", CLIENT_CLI},
    };
    for (const auto &c : cases) {
        run(items(c.tty), {"login", "bob", "open_session", "close_session"});
        // The log is not emptied between cases. One run opens and closes a session, so its login
        // entry is the last but one and its logout entry the last.
        auto log = entries();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[log.size() - 2].kind, c.kind) << c.tty;
        EXPECT_EQ(log.back().text, "Logout");
        EXPECT_EQ(log.back().kind, c.kind) << c.tty;
        EXPECT_EQ(log.back().ip, "") << "no address without a remote host";
    }
}

TEST_F(PamModule, SessionsOfOneUserAreCountedInAndOut)
{
    ASSERT_EQ(init_idle_login_db(0), 0);
    // The values are all different and the times far in the past, so a field left alone still
    // shows its old value and a rewritten time is at least "before".
    IDLE_LOGIN_REC old{0, 7, 111, 222};
    ASSERT_EQ(write_idle_login_db_record(ALICE, &old), 0);
    uint32_t before = now32();

    // The count goes 0, 1, 2, 1. The close leaves one session open, so it must not touch the
    // logout time; the next run takes 1 to 0 and sets it.
    run(items("tty1"), {"login", "alice", "open_session", "open_session", "close_session"});
    IDLE_LOGIN_REC r = record(ALICE);
    EXPECT_EQ(r.logins, 1);
    EXPECT_EQ(r.reserved, 7) << "left as read";
    EXPECT_GE(r.login_time, before);
    EXPECT_EQ(r.logout_time, 222u) << "a session is still open";

    run(items("tty1"), {"login", "alice", "close_session"});
    r = record(ALICE);
    EXPECT_EQ(r.logins, 0);
    EXPECT_GE(r.logout_time, before);

    // A close with no session counted stays at 0 and still sets the logout time.
    IDLE_LOGIN_REC closed{0, 0, 111, 222};
    ASSERT_EQ(write_idle_login_db_record(ALICE, &closed), 0);
    run(items("tty1"), {"login", "alice", "close_session"});
    r = record(ALICE);
    EXPECT_EQ(r.logins, 0);
    EXPECT_EQ(r.login_time, 111u);
    EXPECT_GE(r.logout_time, before);

    // Opens: two in the first run. Closes: one in each of the three runs, the uncounted one
    // included, since it is logged all the same.
    EXPECT_EQ(count_text("alice", "Login attempt successful"), 2u);
    EXPECT_EQ(count_text("alice", "Logout"), 3u);
}

TEST_F(PamModule, SshSessionsAreLoggedButLeaveTheFileAlone)
{
    run(items("ssh", "10.9.8.7"), {"sshd", "alice", "open_session", "close_session"});
    EXPECT_NE(access(unit_path(IDLE_LOGIN_DB).c_str(), F_OK), 0) << "the file is not even created";
    EXPECT_EQ(count_text("alice", "Login attempt successful"), 1u);
    EXPECT_EQ(count_text("alice", "Logout"), 1u);

    ASSERT_EQ(init_idle_login_db(0), 0);
    // Starting at 2 leaves room to see a change either way, and one open against two closes cannot
    // cancel out: a counted run would end at 2 + 1 - 1 - 1 = 1.
    IDLE_LOGIN_REC old{2, 0, 111, 222};
    ASSERT_EQ(write_idle_login_db_record(ALICE, &old), 0);
    run(items("ssh"), {"sshd", "alice", "open_session", "close_session", "close_session"});
    IDLE_LOGIN_REC r = record(ALICE);
    EXPECT_EQ(r.logins, 2);
    EXPECT_EQ(r.login_time, 111u);
    EXPECT_EQ(r.logout_time, 222u);
}

// The results the RADIUS and Unix modules leave decide whether a failure is reported.
TEST_F(PamModule, AuthenticationReportsOnlyAStoredFailure)
{
    const struct {
        const char *results;
        bool reported;
    } cases[] = {
        {"rad=9 unix=7", true},   // RADIUS server not reached, Unix refused
        {"rad=7", true},          // RADIUS refused
        {"rad=7 unix=0", true},   // RADIUS's own answer wins over Unix's
        {"rad=0 unix=7", false},  // RADIUS accepted
        {"rad=9 unix=0", false},  // server not reached, Unix accepted
        {"unix=0", false},
    };
    for (const auto &c : cases) {
        // The simulator's line must precede the module's, which reads the results stored by then.
        // The closing pam_permit lets the stack succeed whatever the module returns, so run() can
        // expect 0 for reported failures too.
        stack("auth", "auth optional " + results_sim() + " " + c.results + "\nauth optional " + module() +
                          "\nauth required pam_permit.so\n");
        size_t before = count_text("alice", "Login attempt unsuccessful");
        run(items("web_https", "10.4.4.4"), {"auth", "alice", "authenticate"});
        EXPECT_EQ(count_text("alice", "Login attempt unsuccessful") - before, c.reported ? 1u : 0u) << c.results;
    }
    auto log = entries();
    ASSERT_FALSE(log.empty());
    // The last reported case is "rad=7 unix=0"; the three after it add no entry.
    EXPECT_EQ(log.back().kind, uint32_t(CLIENT_WEB));
    EXPECT_EQ(log.back().ip, "10.4.4.4");

    // No stored result at all: a syslog line, nothing in the security log.
    stack("auth", "auth optional " + module() + "\nauth required pam_permit.so\n");
    size_t mark = test_unit_log_mark();
    size_t n = entries().size();
    run(items("tty1"), {"auth", "alice", "authenticate"});
    EXPECT_EQ(entries().size(), n);
    EXPECT_NE(test_unit_log_since(mark).find("error in pam_sm_authenticate - pam_get_data failed\n"),
              std::string::npos);
}

// The module authenticates no one, so as a "sufficient" line it must not end the stack
// with a success: the next line decides.
TEST_F(PamModule, SufficientLineGrantsNoLogin)
{
    const struct {
        const char *next;
        bool granted;
    } cases[] = {{"requisite pam_deny.so", false}, {"required pam_permit.so", true}};
    for (const auto &c : cases) {
        // If the module returned success, "sufficient" would end the stack there and pam_deny
        // would never be asked. The pam_permit case shows the other side: the module's result does
        // not spoil a login that the next line grants.
        stack("guarded", "auth optional " + results_sim() + " rad=0\nauth sufficient " + module() + "\nauth " +
                             c.next + "\n");
        std::string out;
        int rc = pamtester({"guarded", "alice", "authenticate"}, &out);
        EXPECT_EQ(rc == 0, c.granted) << c.next << ": " << out;
    }
}

TEST_F(PamModule, LoginsGoOnWhateverFails)
{
    // A user beyond the file's records.
    size_t mark = test_unit_log_mark();
    // run() also expects exit status 0, so the session must open although its record cannot be
    // read.
    run(items("tty1"), {"login", "far", "open_session"});
    EXPECT_NE(test_unit_log_since(mark).find("read_idle_login_record: uid=1500 is ilegal"), std::string::npos);
    EXPECT_EQ(count_text("far", "Login attempt successful"), 1u);

    // A user the password database does not know: the check line, no entry.
    mark = test_unit_log_mark();
    run(items("tty1"), {"login", "nobody", "open_session"});
    EXPECT_NE(test_unit_log_since(mark).find("(pw == NULL) in ../login at "), std::string::npos);
    EXPECT_EQ(count_text("nobody", "Login attempt successful"), 0u);

    // No engine: the line goes to syslog instead, and the session is still counted.
    engine.stop();
    mark = test_unit_log_mark();
    run(items("tty1"), {"login", "alice", "open_session"});
    EXPECT_NE(test_unit_log_since(mark).find("user= alice : Login attempt successful\n"), std::string::npos);
    // The first counted session of alice in this test; the runs before it were for other users.
    EXPECT_EQ(record(ALICE).logins, 1);
}

TEST_F(PamModule, RadiusLoginsAreRecordedUnderTheServersName)
{
    run(items("tty1"), {"login", "alice", "open_session"}, nullptr, "", {"LOGNAME_RADIUS=rad-alice"});
    EXPECT_EQ(count_text("rad-alice", "Login attempt successful"), 1u);

    // Here the server's name comes from the simulator's line, so that line stands before the
    // module's; the run above passed it in the environment.
    stack("radius", "session optional " + results_sim() + " rad_user=rad-bob\nsession optional " + module() + "\n");
    run(items("tty1"), {"radius", "alice", "open_session"});
    EXPECT_EQ(count_text("rad-bob", "Login attempt successful"), 1u);
    // One session from each run: the server's name changes the log entry, not the record that is
    // counted.
    EXPECT_EQ(record(ALICE).logins, 2) << "counted under the PAM user's uid";
}

TEST_F(PamModule, PasswordChangesAreLoggedOnEachPass)
{
    std::string passdb = "alice:secret:passwd\n";
    test_write_file(dir + "/passdb", passdb);
    stack("passwd", "password required " + matrix() + "\npassword optional " + module() + "\n");
    // The input answers the prompts in order: the current password, the new one and its repeat.
    // Linux-PAM calls the password modules twice for one change, first to check and then to
    // update, hence two entries.
    run(items("tty1", "10.0.0.9"), {"passwd", "alice", "chauthtok"}, nullptr, "secret\nnew1\nnew1\n");
    EXPECT_EQ(test_read_file(dir + "/passdb"), "alice:new1:passwd\n");
    EXPECT_EQ(count_text("alice", "User password changed"), 2u) << "the check pass and the update pass";
    auto logged = entries();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().ip, "10.0.0.9");

    // Without a remote host nothing is logged.
    run(items("tty1"), {"passwd", "alice", "chauthtok"}, nullptr, "new1\nnew2\nnew2\n");
    // Still the 2 of the first run. This change starts from "new1", which that run stored.
    EXPECT_EQ(count_text("alice", "User password changed"), 2u);
}

}  // namespace
