// The users entity on a real unit: the PAM policy script run under its lock with the policy
// and RADIUS values, the account commands through the request socket as the shell sends
// them, and the fail-log, idle and daily expiry scans over the unit's own account files.
#include "engine/dm_error.h"
#include "support/request_client.h"
#include "support/test_support.h"
#include "support/tmux_session.h"
#include "support/unit_params.h"
#include "support/words.h"
#include "util/bytes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string USERS = "/management/mng-services/users";
const std::string RADIUS = "/management/mng-services/radius/";
const char SECURITY_LOG[] = "/management/mng-services/log-srv/security-log";
const char EVENT_LOG[] = "/management/mng-services/event-service/event-log";
constexpr uint32_t DAY = 86400;

struct Command {
    int retval;
    uint32_t dm_errno;
    std::string text;
};

struct UsersUnit : ::testing::Test {
    TestUnit unit{"users"};
    UnitParams p;
    uint32_t users_id = 0;

    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        setenv("QOMD_TIME_SCALE", "0.1", 1);  // ten ticks a second: the fail-log scan every second
        ASSERT_EQ(unit.up(), 0);
        ASSERT_TRUE(p.connect(unit));
        RequestReply r;
        ASSERT_TRUE(p.client.call(FID_DM_EntityFind, {rq_str(USERS), rq_out(4)}, &r));
        ASSERT_EQ(r.retval, 0);
        users_id = be_get32(reinterpret_cast<const uint8_t *>(r.data.data()));
    }
    void TearDown() override { unsetenv("QOMD_TIME_SCALE"); }

    // A command of the users instance as the shell sends it, with its password answers.
    Command run(const std::string &line, const std::vector<std::string> &answers = {}, uint32_t privilege = 5)
    {
        return run_on(p.client, line, answers, privilege);
    }
    Command run_on(RequestClient &client, const std::string &line, const std::vector<std::string> &answers = {},
                   uint32_t privilege = 5)
    {
        RequestHeader h;
        h.privilege = privilege;
        client.lines.assign(answers.begin(), answers.end());
        RequestReply r;
        EXPECT_TRUE(client.call(FID_CMD_ExecCommand, {rq_int(users_id), rq_str(line.substr(0, line.find(' '))),
                                                        rq_str(line)},
                                  &r, h));
        Command c{r.retval, r.dm_errno, ""};
        for (auto &[type, data] : r.intermediate)
            c.text += type == REPLY_PRINT ? data : "<" + std::to_string(type) + ">";
        return c;
    }
    std::string pam_runs() { return test_read_file(unit.path("/var/log/pam_conf_change_runs")); }
    std::string last_pam_run()
    {
        std::string runs = pam_runs();
        size_t end = runs.rfind('\n');
        size_t start = runs.rfind('\n', end - 1);
        return runs.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
    }
    // True once the last run is `line` and its caller released the lock (a policy set
    // that meets a rewrite in progress fails).
    bool last_run_is(const std::string &line)
    {
        if (last_pam_run() != line)
            return false;
        int fd = open(unit.path("/etc/pam.d/system-auth").c_str(), O_RDONLY);
        bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0)
            close(fd);
        return free;
    }
    std::string security_log() { return unit.shell(std::string("cd ") + SECURITY_LOG + "\nview-security-log\n"); }
    std::string event_log() { return unit.shell(std::string("cd ") + EVENT_LOG + "\nshow\n"); }
    // The account's line of a file of the unit ("" when it has none).
    std::string line_of(const char *file, const std::string &user)
    {
        std::string text = "\n" + test_read_file(unit.path(file));
        size_t at = text.find("\n" + user + ":");
        return at == std::string::npos ? "" : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    }
    uint32_t uid(const std::string &user)
    {
        std::string line = line_of("/etc/passwd", user);
        size_t a = line.find(':', line.find(':') + 1);
        return uint32_t(std::stoul(line.substr(a + 1)));
    }
    // Writes a fixed-size record of a file of the unit at uid * size.
    void put_record(const char *file, uint32_t id, const std::string &rec)
    {
        int fd = open(unit.path(file).c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, rec.data(), rec.size(), off_t(id) * off_t(rec.size())), ssize_t(rec.size()));
        close(fd);
    }
    void fail_count(uint32_t id, int16_t n)
    {
        std::string rec(24, '\0');
        be_put16(reinterpret_cast<uint8_t *>(rec.data()), uint16_t(n));
        put_record("/var/log/faillog", id, rec);
    }
    void idle_since(uint32_t id, uint32_t logout)
    {
        std::string rec(12, '\0');
        auto *b = reinterpret_cast<uint8_t *>(rec.data());
        be_put32(b + 4, logout - 10);
        be_put32(b + 8, logout);
        put_record("/var/db/idleLogin", id, rec);
    }
};

TEST_F(UsersUnit, PolicyReachesTheScriptUnderItsLockAndAccountsFollowTheCommands)
{
    // At start the stored policy once, while the lock was held: defaults and RADIUS off.
    EXPECT_EQ(pam_runs(), "system_auth 3 300 2 3 3 3 locked\n");
    ASSERT_TRUE(p.set(USERS + "/login-fail-threshold", "5", 3));
    EXPECT_EQ(last_pam_run(), "system_auth 5 300 2 3 3 3 locked");
    ASSERT_TRUE(p.set(USERS + "/blocking-fail-login-time", "1440", 3));
    EXPECT_EQ(last_pam_run(), "system_auth 5 86400 2 3 3 3 locked");
    ASSERT_TRUE(p.set(RADIUS + "radius-admin", "enable", 3));
    EXPECT_TRUE(test_wait_for([&] { return last_run_is("system_auth 5 86400 2 2 3 3 locked"); })) << pam_runs();
    ASSERT_TRUE(p.set(RADIUS + "debug", "enable", 5));
    EXPECT_TRUE(test_wait_for([&] { return last_run_is("system_auth 5 86400 2 2 2 3 locked"); })) << pam_runs();
    ASSERT_TRUE(p.set(USERS + "/login-fail-threshold", "0", 3));
    EXPECT_EQ(last_pam_run(), "system_auth 0 86400 2 2 2 3 locked");
    EXPECT_EQ(p.get(USERS + "/pam-support"), "enable");
    EXPECT_EQ(p.get(USERS + "/password-first-login-change"), "on");

    // add-user asks the password.
    Command c = run("add-user alice operator 30", {"Alice pw 1"});
    EXPECT_EQ(c.retval, 0) << c.text;
    EXPECT_NE(c.text.find("<"), std::string::npos) << c.text;  // the prompt
    EXPECT_EQ(line_of("/etc/passwd", "alice").substr(line_of("/etc/passwd", "alice").find(":501:")),
              ":501::/home:/usr/local/sbin/vrexsh");
    std::string shadow = line_of("/etc/shadow", "alice");
    EXPECT_NE(shadow.find(":0::30:"), std::string::npos) << shadow;  // change at first login, 30 days
    EXPECT_EQ(shadow.find("Alice pw"), std::string::npos);

    // Refusals: the word, the message and the DM error.
    char today[16];
    time_t now = time(nullptr);
    strftime(today, sizeof today, "%Y-%m-%d", gmtime(&now));
    struct Case {
        std::string line;
        const char *text;
        uint32_t code;
    } refused[] = {
        {"add-user bob operator 00", "aging characters 00 is not a valid\n", DM_ERR_FAILED},
        {"add-user bob operator x1", "aging characters x1 is not a valid\n", DM_ERR_FAILED},
        // Its low 32 bits are 30: the whole number is read.
        {"add-user bob operator 4294967326", "aging characters 4294967326 is not a valid\n", DM_ERR_FAILED},
        {"add-user bob operator 30x", "aging characters 30x is not a valid\n", DM_ERR_FAILED},
        {"add-user bob operator 19", "The optional values of aging are 0 or between 20 to 90\n", DM_ERR_FAILED},
        {"add-user bob operator 91", "The optional values of aging are 0 or between 20 to 90\n", DM_ERR_FAILED},
        {"add-user bob superuser 0", "superuser is not a valid group\n", 5005},
        {"add-user b operator 0", "please use longer user name\n", DM_ERR_FAILED},
        {"add-user bob operator 0 2030-13-45", "Ilegal expired date format = 2030-13-45\n", 5002},
        {std::string("add-user bob operator 0 ") + today, "Ilegal creating account with past expired date\n", 5003},
        {"add-user-internal alice viewer Other-pw-1 0", "adding user alice failed\n", 5004},
    };
    for (const Case &r : refused) {
        c = run(r.line, {"Bob pw 12"});
        EXPECT_EQ(c.retval, -1) << r.line;
        EXPECT_EQ(c.text, r.text) << r.line;
        EXPECT_EQ(c.dm_errno, r.code) << r.line;
    }
    EXPECT_EQ(line_of("/etc/passwd", "bob"), "");
    // Too few words: the usage, and nothing made.
    c = run("add-user bob operator");
    EXPECT_EQ(c.retval, 0);
    EXPECT_EQ(c.text, "Usage: add-user <user> <privilege> <passwd aging in day amounts> [account expired YYYY-MM-DD]\n");
    c = run("add-user bob operator --help");
    EXPECT_EQ(c.text, "Enter password aging in days ammount, or 0 with no aging. The optional values are 0 or between "
                      "20 to 90 days\n");

    // The one-line form; its password never reaches the configuration log.
    ASSERT_TRUE(p.set(USERS + "/password-first-login-change", "off", 3));
    c = run("add-user-internal admin admin Admin-pw-9 0");
    EXPECT_EQ(c.retval, 0) << c.text;
    shadow = line_of("/etc/shadow", "admin");
    EXPECT_NE(shadow.find("::99999:"), std::string::npos) << shadow;
    EXPECT_EQ(shadow.find(":0::"), std::string::npos) << shadow;

    c = run("show-users", {}, 3);
    EXPECT_NE(c.text.find("alice     operator   30"), std::string::npos) << c.text;
    EXPECT_NE(c.text.find("admin     admin      no aging    never"), std::string::npos) << c.text;
    EXPECT_EQ(c.text.find("root"), std::string::npos) << c.text;  // internal accounts: internal sessions only
    c = run("show-users", {}, 4);  // a root login's session
    EXPECT_NE(c.text.find("root      internal"), std::string::npos) << c.text;

    // change-password in alice's own terminal: her shell runs the unit's passwd for her own
    // account, which asks twice without echo; a mismatch changes nothing and fails.
    if (getuid() == 0) {
        uint32_t alice = uid("alice");
        ASSERT_EQ(unit.open_to_accounts(), 0);
        // The board's passwd is set-user-ID root; the stand-in is a script, so here the unit's
        // account files are alice's to write.
        ASSERT_EQ(chown(unit.path("/etc").c_str(), alice, gid_t(-1)), 0);
        ASSERT_EQ(chown(unit.path("/etc/shadow").c_str(), alice, gid_t(-1)), 0);
        std::string before = line_of("/etc/shadow", "alice");
        TmuxSession t({"setpriv", "--reuid=" + std::to_string(alice), "--regid=501", "--clear-groups",
                       test_program_for_accounts("src/vrexsh")},
                      {"QOMD_ROOT=" + unit.root, "HOME=/tmp"}, 100, 40);
        ASSERT_TRUE(t.wait_for(">", 60000)) << t.screen();
        t.type("cd " + USERS);
        t.key("Enter");
        ASSERT_TRUE(t.wait_for("management/mng-services/users>", 30000)) << t.screen();
        struct Try {
            const char *first, *second, *outcome;
        } tries[] = {
            {"Typed-pw-1", "Typed-pw-2", "passwd: Authentication token manipulation error"},
            {"New-pw-77", "New-pw-77", "passwd: password updated successfully"},
        };
        for (const Try &x : tries) {
            t.key("C-l");
            ASSERT_TRUE(t.wait_for("users>", 30000)) << t.screen();
            t.type("change-password");
            t.key("Enter");
            ASSERT_TRUE(t.wait_for("Changing password for alice.\nNew password:", 60000)) << t.screen();
            t.type(x.first);
            t.key("Enter");
            ASSERT_TRUE(t.wait_for("Retype new password:", 30000)) << t.screen();
            t.type(x.second);
            t.key("Enter");
            ASSERT_TRUE(t.wait_for(std::string(x.outcome) + "\n", 30000)) << t.screen();
            ASSERT_TRUE(t.wait_for("users>", 60000)) << t.screen();
            std::string screen = t.screen();
            EXPECT_EQ(screen.find(x.first), std::string::npos) << screen;  // never echoed
            EXPECT_EQ(screen.find(x.second), std::string::npos) << screen;
            if (x.first != std::string(x.second)) {
                EXPECT_EQ(line_of("/etc/shadow", "alice"), before);
            }
        }
        // The new hash is of the typed password, and the password's age starts today.
        std::string after = line_of("/etc/shadow", "alice");
        std::vector<std::string> f;
        std::stringstream fields(after);
        for (std::string w; std::getline(fields, w, ':');)
            f.push_back(w);
        ASSERT_GE(f.size(), 3u) << after;
        // A SHA-512 crypt hash.
        ASSERT_EQ(f[1].compare(0, 3, "$6$"), 0) << f[1];
        std::string salt = f[1].substr(3, f[1].find('$', 3) - 3);
        std::string hash;
        ASSERT_EQ(test_run({"openssl", "passwd", "-6", "-salt", salt, "New-pw-77"}, &hash), 0);
        EXPECT_EQ(f[1] + "\n", hash);
        EXPECT_EQ(f[2], std::to_string(time(nullptr) / DAY));
        std::string log;
        ASSERT_TRUE(test_wait_for([&] {
            log = security_log();
            return log.find("User password changed") != std::string::npos;
        })) << log;
        EXPECT_EQ(test_count(log, "User password changed"), 1u) << log;  // not for the mismatch
        t.type("exit");
        t.key("Enter");
        EXPECT_TRUE(t.wait_for("[exit 0]", 30000)) << t.screen();
    }

    c = run("delete-user root");
    EXPECT_EQ(c.retval, -1);
    EXPECT_NE(line_of("/etc/passwd", "root"), "");
    EXPECT_EQ(run("delete-user alice").retval, 0);
    EXPECT_EQ(line_of("/etc/passwd", "alice"), "");
    c = run("delete-user alice");
    EXPECT_EQ(c.text, "delete user alice failed\n");

    std::string log;
    ASSERT_TRUE(test_wait_for([&] {
        log = security_log();
        return log.find("User alice deleted") != std::string::npos;
    })) << log;
    EXPECT_NE(log.find("User alice added"), std::string::npos) << log;
    EXPECT_NE(log.find("suspend users changed to: 5"),
              std::string::npos)
        << log;
    std::string config = unit.shell("cd /management/mng-services/log-srv/config-log\nview-config-log\n");
    EXPECT_NE(config.find("add-user-internal"), std::string::npos) << config;
    EXPECT_EQ(config.find("Admin-pw-9"), std::string::npos) << config;
    EXPECT_EQ(unit.log().find("Admin-pw-9"), std::string::npos);
    EXPECT_EQ(unit.log().find("Alice pw"), std::string::npos);
}

// A start with the policy, the script and the stack as the last run left them runs no script
// and leaves the stack's file as it is; a stack edited by hand or given another mode is written
// anew at the next start.
TEST_F(UsersUnit, AStartRewritesThePolicyOnlyWhenSomethingChanged)
{
    const std::string stack = unit.path("/etc/pam.d/system-auth");
    auto inode = [&] {
        struct stat st = {};
        return stat(stack.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    auto restart = [&] { return unit.down() == 0 && unit.up() == 0; };
    ASSERT_EQ(pam_runs(), "system_auth 3 300 2 3 3 3 locked\n");
    ASSERT_TRUE(p.set(USERS + "/login-fail-threshold", "5", 3));
    const std::string runs = pam_runs(), text = test_read_file(stack);
    const ino_t first = inode();
    ASSERT_TRUE(restart());
    EXPECT_EQ(pam_runs(), runs);
    EXPECT_EQ(inode(), first);
    EXPECT_EQ(test_read_file(stack), text);
    struct Case {
        const char *what;
        std::function<void()> change;
    } cases[] = {
        {"edited", [&] { test_write_file(stack, text + "auth     sufficient pam_permit.so\n"); }},
        {"its mode", [&] {
             struct stat st = {};
             ASSERT_EQ(stat(stack.c_str(), &st), 0);
             ASSERT_EQ(chmod(stack.c_str(), (st.st_mode & 07777) ^ 0004), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        const std::string before = pam_runs();
        ASSERT_TRUE(restart());
        EXPECT_EQ(pam_runs(), before + "system_auth 5 300 2 3 3 3 locked\n");
        EXPECT_EQ(test_read_file(stack), text);
    }
}

TEST_F(UsersUnit, FailLogIdleAndExpiryScans)
{
    ASSERT_EQ(run("add-user-internal alice operator Alice-pw-1 0").retval, 0);
    ASSERT_EQ(run("add-user-internal admin admin Admin-pw-1 0").retval, 0);
    ASSERT_EQ(run("add-user-internal dave viewer Dave-pw-1 0").retval, 0);
    uint32_t alice = uid("alice");

    // Fail log: reported once per blocking episode, re-armed by a count below the threshold.
    // The periodic scan runs every ten ticks.
    ASSERT_TRUE(p.set(USERS + "/login-fail-threshold", "5", 3));
    const std::string blocked = "User alice blocked following several unsuccessful";  // the view wraps the rest
    fail_count(alice, 5);
    // Scans from four clients at once besides the periodic one: the job engines handle the
    // notices of one account side by side, and it is still reported once.
    std::vector<std::thread> scans;
    for (int i = 0; i < 4; i++)
        scans.emplace_back([&] {
            UnitParams q;
            ASSERT_TRUE(q.connect(unit));
            for (int k = 0; k < 10; k++)
                EXPECT_EQ(run_on(q.client, "user-debug scan_faillog").retval, 0);
        });
    for (auto &t : scans)
        t.join();
    std::string log;
    ASSERT_TRUE(test_wait_for([&] { return test_count(log = security_log(), blocked) >= 1; })) << log;
    EXPECT_EQ(test_count(log, blocked), 1u) << log;
    ASSERT_TRUE(test_wait_for([&] {
        return run("user-debug idle " + std::to_string(alice)).text.find("faillog_notify=1") != std::string::npos;
    }));
    std::string events;
    ASSERT_TRUE(test_wait_for([&] { return test_count(events = event_log(), "Unsuccessful consecutive login attempts of user alice") == 1; }))
        << events;
    ASSERT_EQ(run("user-debug scan_faillog").retval, 0);
    ASSERT_EQ(run("user-debug scan_faillog").retval, 0);
    fail_count(alice, 1);
    ASSERT_TRUE(test_wait_for([&] {
        return run("user-debug idle " + std::to_string(alice)).text.find("faillog_notify=0") != std::string::npos;
    }));
    EXPECT_EQ(test_count(security_log(), blocked), 1u);
    EXPECT_EQ(test_count(event_log(), "Unsuccessful consecutive login attempts"), 1u);
    fail_count(alice, 7);
    ASSERT_TRUE(test_wait_for([&] { return test_count(log = security_log(), blocked) == 2; })) << log;

    // Idle accounts: deleted after idle-login-time days without a login, never admin or root.
    uint32_t now = uint32_t(time(nullptr));
    idle_since(alice, now - 3 * DAY);
    idle_since(uid("admin"), now - 30 * DAY);
    idle_since(0, now - 30 * DAY);
    idle_since(uid("dave"), now - DAY);
    ASSERT_EQ(run("user-debug scan_idle").retval, 0);  // idle-login-time 0: nothing
    ASSERT_TRUE(p.set(USERS + "/idle-login-time", "2", 3));
    ASSERT_EQ(run("user-debug scan_idle").retval, 0);
    ASSERT_TRUE(test_wait_for([&] { return line_of("/etc/passwd", "alice").empty(); }));
    EXPECT_NE(line_of("/etc/passwd", "admin"), "");
    EXPECT_NE(line_of("/etc/passwd", "root"), "");
    EXPECT_NE(line_of("/etc/passwd", "dave"), "");
    ASSERT_TRUE(p.set(USERS + "/idle-login-time", "0", 3));

    // Expiry: the daily scans run once a day at the first tick at or after 00:10 UTC of the
    // unit's clock. An account expiring tomorrow is gone the day after, at 00:10; one that
    // expires past 2038 (beyond a 32-bit long's seconds) stays.
    ASSERT_EQ(run("add-user-internal frank viewer Frank-pw-1 0 2099-01-02").retval, 0);
    char tomorrow[16];
    time_t t = time(nullptr) + DAY;
    strftime(tomorrow, sizeof tomorrow, "%Y-%m-%d", gmtime(&t));
    ASSERT_EQ(run(std::string("add-user-internal erin viewer Erin-pw-1 0 ") + tomorrow).retval, 0);
    time_t target = (time(nullptr) / DAY + 2) * DAY + 595;  // 00:09:55 the day after tomorrow
    test_write_file(unit.path("/sim/clock"), std::to_string(long(target - time(nullptr))) + "\n");
    ASSERT_TRUE(test_wait_for([&] { return line_of("/etc/passwd", "erin").empty(); })) << unit.log();
    EXPECT_NE(line_of("/etc/passwd", "dave"), "");
    EXPECT_NE(line_of("/etc/passwd", "admin"), "");
    EXPECT_NE(line_of("/etc/passwd", "frank"), "");
    ASSERT_TRUE(test_wait_for([&] { return (log = security_log()).find("Erin account expired") != std::string::npos; }))
        << log;
}

}  // namespace
