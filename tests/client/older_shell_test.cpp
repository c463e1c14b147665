// The older shell on a real unit whose engine answers only in the older request format on
// "/tmp/vrex" (sim-older-engine in front of the unit's qomd): vrexsh hands over to
// v0_vrexsh, which runs scripts, sets and gets, "shell" and "exit" by the user's privilege,
// the "?" key and the idle time-out, asking only for functions an older engine has; without
// v0_vrexsh, vrexsh speaks the older format on the connection itself. The cases share one
// unit; the idle time-out's has its own, given its time-out before the older engine starts.
#include "support/test_support.h"
#include "support/tmux_session.h"
#include "util/vrex_proto.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string EXTERNAL = "/management/mng-services/alarm-service/alarm-external";
const std::string SECONDARY = "echo in-secondary-shell";

// What both suites use: a unit with the older engine in front, and what the shell asks of it.
struct OlderEngineBase : testing::Test {
    // `script`: lines a shell runs on the unit's own engine before the older one is put in front.
    static void start_unit(TestUnit &unit, pid_t *older, const std::vector<std::string> &env = {},
                           const std::string &script = "")
    {
        std::vector<std::string> all{"SECONDARY_SHELL=" + SECONDARY, "DPROMPT=\\H:\\w>"};
        all.insert(all.end(), env.begin(), env.end());
        ASSERT_EQ(unit.up(all), 0);
        ASSERT_TRUE(test_wait_for([&] { return access(unit.path("/tmp/vrex1").c_str(), F_OK) == 0; }));
        if (!script.empty()) {
            test_write_file(unit.path("/start.cli"), script);
            std::string out;
            ASSERT_EQ(test_run({vrexsh(), "-l", "-s", unit.path("/start.cli")}, &out, env_of(unit)), 0) << out;
        }
        int to = -1, from = -1;
        *older = test_spawn({test_build_dir() + "/sim/sim-older-engine", unit.root}, {}, &to, &from, true);
        ASSERT_GT(*older, 0);
        close(to);
        close(from);
        ASSERT_TRUE(test_wait_for([&] { return access(unit.path("/tmp/vrex").c_str(), F_OK) == 0; }));
        ASSERT_NE(access(unit.path("/tmp/vrex1").c_str(), F_OK), 0);  // only the older socket answers
    }
    static void stop_older(pid_t *older)
    {
        if (*older > 0) {
            kill(*older, SIGTERM);
            waitpid(*older, nullptr, 0);
        }
        *older = -1;
    }
    static std::vector<std::string> env_of(const TestUnit &unit) { return {"QOMD_ROOT=" + unit.root, "COLUMNS=80"}; }
    static std::string vrexsh() { return test_build_dir() + "/src/vrexsh"; }
    static std::string prompt(const std::string &path)
    {
        char host[256] = {0};
        gethostname(host, sizeof host - 1);
        return std::string(host) + ":" + path + ">";
    }
    static std::string older_log(const TestUnit &unit) { return test_read_file(unit.path("/var/log/older_engine.log")); }
    // The function ids the older engine was asked for since `from` (a size of its log): every
    // one of them must be its own.
    static void expect_only_older_functions(const TestUnit &unit, size_t from)
    {
        std::string log = older_log(unit).substr(from);
        ASSERT_NE(log.find("function 26\n"), std::string::npos) << log;
        size_t at = 0;
        while ((at = log.find("function ", at)) != std::string::npos) {
            at += 9;
            EXPECT_LE(std::strtoul(log.c_str() + at, nullptr, 10), VREX0_LAST_FUNC_ID) << log;
        }
    }
};

// One unit and its older engine shared by the cases: each looks only at the functions the
// older engine was asked for since it began, and puts back what it took away.
struct OlderEngine : OlderEngineBase {
    static TestUnit *unit;
    static pid_t older;
    size_t older_mark = 0;

    static void SetUpTestSuite()
    {
        unit = new TestUnit("older");
        start_unit(*unit, &older);
    }
    static void TearDownTestSuite()
    {
        stop_older(&older);
        delete unit;
        unit = nullptr;
    }
    void SetUp() override { older_mark = older_log(*unit).size(); }
    std::vector<std::string> env() const { return env_of(*unit); }
    void expect_only_older_functions() const { OlderEngineBase::expect_only_older_functions(*unit, older_mark); }
};
TestUnit *OlderEngine::unit = nullptr;
pid_t OlderEngine::older = -1;

// A unit whose engine was given its idle time-out before the older engine was put in front.
struct OlderEngineIdle : OlderEngineBase {
    TestUnit unit{"older-idle"};
    pid_t older = -1;

    void TearDown() override { stop_older(&older); }
    std::vector<std::string> env() const { return env_of(unit); }
};

TEST_F(OlderEngine, VrexshHandsOverAndTheOlderShellRunsItsScriptOnTheUnit)
{
    std::string text = EXTERNAL + "/external-input.text[3]";
    std::string script = unit->path("/older.cli");
    test_write_file(script, "cli-ver\n"
                            "\n"
                            "get no-such-parameter\n"
                            "set " + text + " door open now\n"
                            "get " + text + "\n"
                            "set " + text + " \"quoted word\" and more\n"
                            "get " + text + "\n"
                            "set " + text + "\n"
                            "cd platform\n");
    std::string out;
    int rc = test_run({vrexsh(), "-l", "-i", script, "-s", script}, &out, env(), "help\nls\n");
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("bad argument\n"), std::string::npos) << out;  // options "i:l" only
    // Lines as read, without numbers; a failing line does not stop the script.
    EXPECT_NE(out.find("cli-ver\n1.27\n\n"), std::string::npos) << out;
    EXPECT_NE(out.find("get no-such-parameter\n"), std::string::npos) << out;
    // Without a double quote the value is the rest of the line; with one, the value word.
    EXPECT_NE(out.find("get " + text + "\ndoor open now\n"), std::string::npos) << out;
    EXPECT_NE(out.find("get " + text + "\nquoted word\n"), std::string::npos) << out;
    EXPECT_NE(out.find("set " + text + "\nvalue missing\n"), std::string::npos) << out;
    // Interactive after the script, in the instance the script left; the prompt's host is
    // this machine's own name.
    EXPECT_NE(out.find(prompt("platform") + "help\n"), std::string::npos) << out;
    EXPECT_NE(out.find("shell                 enter secondary shell\n"), std::string::npos) << out;
    EXPECT_NE(out.find(prompt("platform") + "ls\ninventory - Inventory\n"), std::string::npos) << out;
    expect_only_older_functions();
}

TEST_F(OlderEngine, WithoutTheOlderShellVrexshSpeaksTheOlderFormatItself)
{
    // Taken away for this case only: the other cases run the older shell.
    const std::string older_shell = unit->path("/usr/local/sbin/v0_vrexsh");
    ASSERT_EQ(rename(older_shell.c_str(), (older_shell + ".away").c_str()), 0);
    std::string out;
    EXPECT_EQ(test_run({vrexsh(), "-l"}, &out, env(), "cli-ver\nget /platform/inventory/board-type\n"), 0);
    ASSERT_EQ(rename((older_shell + ".away").c_str(), older_shell.c_str()), 0);
    EXPECT_NE(out.find("cli-ver\n2.13.7\n"), std::string::npos) << out;
    EXPECT_NE(out.find("get /platform/inventory/board-type\n7\n"), std::string::npos) << out;
}

TEST_F(OlderEngine, ShellAndExitGoToAShellOnlyForPrivilegedLocalUsers)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run the shell as another user";
    ASSERT_EQ(unit->open_to_accounts(), 0);
    const std::string shell = test_program_for_accounts("src/vrexsh");
    struct Case {
        const char *group;  // the user's group: its privilege is the group id - 500
        std::vector<std::string> env;
        bool shell;
    };
    const Case cases[] = {
        {"502", {}, false},                         // admin: privilege 2
        {"503", {}, true},                          // tech: privilege 3
        {"503", {"LOGNAME_RADIUS=alice"}, false},  // a RADIUS login's own level is unknown here
    };
    for (const Case &c : cases) {
        std::vector<std::string> e = env();
        e.insert(e.end(), c.env.begin(), c.env.end());
        std::string out;
        test_run({"setpriv", "--reuid=65534", std::string("--regid=") + c.group, "--clear-groups", shell, "-l"},
                 &out, e, "shell\nexit\necho in-bash-$((40+2))\nexit\ncli-ver\n");
        SCOPED_TRACE(std::string(c.group) + (c.env.empty() ? "" : " " + c.env[0]) + "\n" + out);
        EXPECT_NE(out.find(prompt("") + "shell\n"), std::string::npos);
        EXPECT_EQ(out.find("in-secondary-shell") != std::string::npos, c.shell);
        EXPECT_EQ(out.find("in-bash-42") != std::string::npos, c.shell);
        // "exit" without a shell ends the session: the later "cli-ver" is never read.
        EXPECT_EQ(out.find("1.27") != std::string::npos, c.shell);
    }
    expect_only_older_functions();
}

TEST_F(OlderEngineIdle, HelpKeyNeverTypesAndTheIdleTimeOutEndsTheSessionWithStatusZero)
{
    // The shell's idle time-out is the engine's TMOUT: the management protocols'
    // "communication-inactivity-timeout" in minutes, written there by its set hook. The
    // shell runs its minute on a clock ten times as fast.
    start_unit(unit, &older, {}, "cd /management/mng-protocols\nset communication-inactivity-timeout 1\n");
    if (HasFatalFailure())
        return;
    std::vector<std::string> shell_env = env();
    shell_env.push_back("QOMD_TIME_SCALE=0.1");
    TmuxSession t({vrexsh()}, shell_env, 200, 50);
    std::string at = prompt(EXTERNAL.substr(1));
    ASSERT_TRUE(t.wait_for(prompt(""))) << t.screen();
    t.type("cd " + EXTERNAL);
    t.key("Enter");
    ASSERT_TRUE(t.wait_for(at)) << t.screen();
    // "set" and a parameter word: the settable parameters and that parameter's info.
    t.type("set external-input.text");
    t.type("?");
    ASSERT_TRUE(t.wait_for("External input alarm text\n" + at + "set external-input.text")) << t.screen();
    EXPECT_NE(t.screen().find("external-input.admin(5)"), std::string::npos) << t.screen();
    // With a value begun the info again, and no "?" goes into the line.
    t.key("C-u");
    t.type("set external-input.text[2] door");
    t.type("?");
    ASSERT_TRUE(t.wait_for("External input alarm text\n" + at + "set external-input.text[2] door")) << t.screen();
    t.type("#");
    ASSERT_TRUE(t.wait_for(at + "set external-input.text[2] door#")) << t.screen();
    t.key("C-u");
    // Then nothing more is typed.
    ASSERT_TRUE(t.wait_for("disconnecting due to inactivity - good bye\n", 120000)) << t.screen();
    ASSERT_TRUE(t.wait_for("[exit 0]")) << t.screen();
    OlderEngineBase::expect_only_older_functions(unit, 0);
}

}  // namespace
