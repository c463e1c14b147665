/*
 * Crashes a small probe program on purpose, and in the last test the daemon itself, then checks
 * the report left in /var/log under the process name. The probe is told how to end and which name
 * to use, so each test picks its own report. Reports are polled for until their ancillary data
 * heading appears, and the first test finds the same text in the unit's log.
 */
#include "support/test_support.h"
#include "util/unit_root.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>

namespace {

std::string probe() { return test_build_dir() + "/tests/crash_probe"; }

// Runs the probe; returns when crashd (which keeps the output pipe) has ended too.
int run_probe(const std::string &mode, const std::string &name, std::string *out)
{
    // QOMD_ROOT points the probe at this test's own root, the tree that unit_path reads the report
    // from.
    return test_run({probe(), mode, name}, out, {"QOMD_ROOT=" + unit_root()});
}

// Polls until the ancillary data heading appears. A report that never gets that far is returned as
// it stands, so the caller's checks fail and print it.
std::string report_of(const std::string &name)
{
    std::string path = unit_path("/var/log/crash_" + name);
    std::string text;
    test_wait_for([&] {
        text = test_read_file(path);
        return text.find("\nAncillary data follows:\n") != std::string::npos;
    });
    return text;
}

}  // namespace

TEST(CrashReport, NullWriteOnSecondThreadIsReportedWithBacktrace)
{
    unit_mkdirs(unit_path("/var/log"));
    std::string out;
    // The null write raises SIGSEGV, but the process must end by SIGABRT, which gives 128 + 6 =
    // 134.
    EXPECT_EQ(run_probe("segv-thread", "probe", &out), 128 + SIGABRT) << out;

    std::string r = report_of("probe");
    EXPECT_EQ(r.rfind("*      EXCEPTION CAUGHT: ", 0), 0u) << r;
    EXPECT_NE(r.find("\nProcess name: probe\n"), std::string::npos) << r;
    EXPECT_NE(r.find("\nException: Segmentation fault\n"), std::string::npos) << r;
    EXPECT_NE(r.find("\nReason: address not mapped to object\n"), std::string::npos) << r;
    EXPECT_NE(r.find("\nFault Address: (nil)\n"), std::string::npos) << r;
    EXPECT_NE(r.find("\nStack trace addresses:\n[0] 0x"), std::string::npos) << r;
    EXPECT_NE(r.find("[2] 0x"), std::string::npos) << r;
    // The symbolic backtrace names the crashing function.
    EXPECT_NE(r.find("write_through_null"), std::string::npos) << r;

    // The crashing thread is not the main thread.
    auto field = [&](const char *key) {
        size_t p = r.find(key);
        return p == std::string::npos ? -1 : std::stoi(r.substr(p + std::string(key).size()));
    };
    EXPECT_GT(field("Process ID: "), 0);
    // On Linux the main thread's id equals the process id, so a difference means the second thread
    // was reported.
    EXPECT_NE(field("Thread ID: "), field("Process ID: "));

    std::string log;
    test_wait_for([&] {
        log = test_unit_log();
        return log.find("Ancillary data follows:") != std::string::npos;
    });
    EXPECT_NE(log.find("Reason: address not mapped to object\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Process name: probe\n"), std::string::npos) << log;
    EXPECT_NE(log.find("write_through_null"), std::string::npos) << log;
}

// The two SIGILL cases differ in the signal code alone, 5 or 6, so their reasons must come from
// the code. The mode also serves as the report name, which gives each case its own file.
TEST(CrashReport, ReasonFollowsSignalAndCode)
{
    unit_mkdirs(unit_path("/var/log"));
    struct Case {
        const char *mode, *exception, *reason;
    } cases[] = {
        {"quit", "Quit", "kill, sigsend or raise "},
        {"ill5", "Illegal instruction", "Unhandled signal handler"},
        {"ill6", "Illegal instruction", "privileged register"},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(run_probe(c.mode, c.mode, &out), 128 + SIGABRT) << c.mode << out;
        std::string r = report_of(c.mode);
        EXPECT_NE(r.find(std::string("\nException: ") + c.exception + "\n"), std::string::npos) << r;
        EXPECT_NE(r.find(std::string("\nReason: ") + c.reason + "\n"), std::string::npos) << r;
    }
}

TEST(CrashReport, NormalEndWritesNoReportAndASecondCrashReplacesTheFirst)
{
    unit_mkdirs(unit_path("/var/log"));
    std::string out;
    EXPECT_EQ(run_probe("exit", "calm", &out), 0) << out;
    EXPECT_EQ(test_read_file(unit_path("/var/log/crash_calm")), "");
    EXPECT_EQ(test_unit_log().find("EXCEPTION CAUGHT"), std::string::npos);

    run_probe("quit", "again", &out);
    EXPECT_NE(report_of("again").find("Reason: kill, sigsend or raise "), std::string::npos);
    run_probe("ill6", "again", &out);
    // Both reports contain the heading that report_of waits for. Getting the second one relies on
    // run_probe returning after crashd has ended.
    std::string r = report_of("again");
    EXPECT_NE(r.find("Reason: privileged register"), std::string::npos) << r;
    EXPECT_EQ(r.find("kill, sigsend"), std::string::npos) << r;
}

TEST(CrashReport, QomdInstallsTheHandlerAtStart)
{
    TestUnit unit("crash");
    ASSERT_EQ(unit.up(), 0);
    int pid = std::stoi(test_read_file(unit.path("/var/run/qomd.pid")));
    ASSERT_EQ(kill(pid, SIGQUIT), 0);
    std::string r;
    // The daemon is signalled from outside and nothing here waits for its crashd, so the report is
    // polled for, and without it the test stops.
    ASSERT_TRUE(test_wait_for([&] {
        r = test_read_file(unit.path("/var/log/crash_qomd"));
        return r.find("\nAncillary data follows:\n") != std::string::npos;
    }));
    EXPECT_NE(r.find("Process name: qomd\n"), std::string::npos) << r;
    EXPECT_NE(r.find("Reason: kill, sigsend or raise \n"), std::string::npos) << r;
}
