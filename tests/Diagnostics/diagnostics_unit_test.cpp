// "/diagnostics" on a real unit: CPU and memory PM intervals sampled and closed on the
// engine's scaled clock, with processor counters the test writes for the unit; thresholds,
// the admins' inhibition and invalid-data mark, the monitor switch, the downloadable-files
// listing and the entity's listing (golden transcript).
#include "support/eng_client.h"
#include "support/request_client.h"
#include "support/test_support.h"
#include "util/unit_root.h"
#include "util/vrex_proto.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

const std::string DIAG = "/diagnostics/";

struct DiagnosticsUnit : ::testing::Test {
    TestUnit unit{"diag"};
    RequestClient client;
    std::atomic<bool> stop{false};
    std::thread counters;

    void TearDown() override
    {
        stop = true;
        if (counters.joinable())
            counters.join();
        unsetenv("QOMD_TIME_SCALE");
    }

    void start(const char *scale = nullptr)
    {
        if (scale != nullptr)
            setenv("QOMD_TIME_SCALE", scale, 1);
        ASSERT_EQ(unit.up(), 0);
        ASSERT_TRUE(test_wait_for([&] { return client.connect(unit.path("/tmp/vrex1")); }));
    }

    // The unit's processor counters move on with `busy` of every 100 jiffies busy (changed
    // by the test as it goes); each file is whole when the unit reads it.
    std::atomic<int> busy{0};
    void run_counters(int percent)
    {
        busy = percent;
        unit_mkdirs(unit.path("/proc"));
        std::string file = unit.path("/proc/stat");
        auto write = [file](uint64_t used, uint64_t idle) {
            char line[200];
            snprintf(line, sizeof line, "cpu  %llu 0 0 %llu 0 0 0 0 0 0\n", (unsigned long long)used,
                     (unsigned long long)idle);
            test_write_file(file + ".new", line);
            rename((file + ".new").c_str(), file.c_str());
        };
        write(uint64_t(percent), uint64_t(100 - percent));
        counters = std::thread([this, write, percent] {
            uint64_t used = uint64_t(percent), idle = uint64_t(100 - percent);
            while (!stop) {
                int b = busy;
                used += uint64_t(b);
                idle += uint64_t(100 - b);
                write(used, idle);
                usleep(2000);
            }
        });
    }

    std::string get(const std::string &path, uint32_t privilege = 5)
    {
        RequestHeader h;
        h.privilege = privilege;
        RequestReply r;
        if (!client.call(FID_DM_GetParam, {rq_str(path), rq_int(200), rq_out(200), rq_int(0)}, &r, h) ||
            r.retval != 0)
            return "-";
        return r.data.c_str();
    }
    int set(const std::string &path, const std::string &value, uint32_t privilege = 5)
    {
        RequestHeader h;
        h.privilege = privilege;
        RequestReply r;
        if (!client.call(FID_DM_SetParam, {rq_str(path), rq_int(0), rq_str(value), rq_int(0)}, &r, h))
            return -99;
        return r.retval == 0 ? 0 : int(r.dm_errno);
    }
    // The fields of a PM line: usage (or average), minimum, maximum, seconds over, integrity.
    struct PmLine {
        int usage = -1, min = -1, max = -1, over = -1;
        char integrity = '?';
    };
    PmLine pm(const char *name, int interval)
    {
        std::string text = get(DIAG + name + "[" + std::to_string(interval) + "]");
        size_t at = text.find("Usage:");
        PmLine p;
        if (at != std::string::npos &&
            sscanf(text.c_str() + at, "Usage:%d[%%] Min usage:%d[%%] Max usage:%d[%%] Over Threshold:%d Integrity:%c",
                   &p.usage, &p.min, &p.max, &p.over, &p.integrity) != 5)
            p = PmLine{};
        return p;
    }
};

}  // namespace

TEST_F(DiagnosticsUnit, IntervalsCloseWithAverageMinimumMaximumAndSecondsOverThreshold)
{
    run_counters(95);
    // A clock fifty times as fast, and the PM service's intervals a third of their 900
    // seconds: an interval passes in 6 s. On a faster clock a busy machine drops compute
    // ticks (each is an engine second), every interval then closes late and is marked
    // invalid, as on a unit that missed its ticks.
    start("0.02");
    ASSERT_EQ(set("/management/mng-services/pm-service/debug-time-factor", "3"), 0);
    ASSERT_TRUE(test_wait_for([&] { return get(DIAG + "cpu-utilization-current") == "95%"; }, 60000));
    // A disabled PM keeps its threshold closed to users.
    EXPECT_EQ(set(DIAG + "cpu-utilization-pm-threshold", "95%"), 22);
    ASSERT_EQ(set(DIAG + "cpu-utilization-pm-admin", "enable", 2), 0);
    ASSERT_EQ(set(DIAG + "mem-utilization-pm-admin", "enable", 2), 0);
    // A sample equal to the threshold is not above it; every memory sample is above 0.
    ASSERT_EQ(set(DIAG + "cpu-utilization-pm-threshold", "95%", 2), 0);
    ASSERT_EQ(set(DIAG + "mem-utilization-pm-threshold", "0%", 2), 0);
    // Both were invalid from the start; the first closed interval of each is valid.
    EXPECT_EQ(pm("cpu-utilization-pm-utilization", 0).integrity, 'X');
    ASSERT_TRUE(test_wait_for([&] { return pm("cpu-utilization-pm-utilization", 1).integrity == 'V'; }, 120000));
    ASSERT_TRUE(test_wait_for([&] { return pm("mem-utilization-pm-utilization", 1).integrity == 'V'; }, 30000));

    PmLine c = pm("cpu-utilization-pm-utilization", 1);
    EXPECT_EQ(c.usage, 95);
    EXPECT_EQ(c.min, 95);
    EXPECT_EQ(c.max, 95);
    EXPECT_EQ(c.over, 0);
    PmLine m = pm("mem-utilization-pm-utilization", 1);
    EXPECT_GT(m.min, 0);
    EXPECT_LE(m.min, m.usage);
    EXPECT_LE(m.usage, m.max);
    EXPECT_LE(m.max, 100);
    // Five seconds a sample at the default rate, never more than the interval.
    EXPECT_GT(m.over, 0);
    EXPECT_EQ(m.over % 5, 0);
    EXPECT_LE(m.over, 900);
    // The closed interval's columns as reports read them: average, maximum, minimum, over.
    EXPECT_EQ(get(DIAG + "cpu-utilization-pm-utilization[1]", 0).substr(0, 14), "Avg Usage:95[%");

    // Disabling closes the memory PM and its threshold to users and marks the running
    // interval invalid; enabling again shows that mark.
    ASSERT_EQ(set(DIAG + "mem-utilization-pm-admin", "disable", 2), 0);
    EXPECT_EQ(get(DIAG + "mem-utilization-pm-utilization[0]"), "-");
    EXPECT_EQ(set(DIAG + "mem-utilization-pm-threshold", "50%"), 22);
    ASSERT_EQ(set(DIAG + "mem-utilization-pm-admin", "enable", 2), 0);
    EXPECT_EQ(pm("mem-utilization-pm-utilization", 0).integrity, 'X');
    EXPECT_EQ(set(DIAG + "mem-utilization-pm-threshold", "50%"), 0);

    // Instantaneous values are read-only percentages.
    for (const char *name : {"mem-utilization-current", "memory-utilization", "cpu-utilization"}) {
        int v = -1;
        char rest[8] = {};
        EXPECT_EQ(sscanf(get(DIAG + name).c_str(), "%d%7s", &v, rest), 2) << name;
        EXPECT_TRUE(v >= 0 && v <= 100 && std::string(rest) == "%") << name << " " << v << rest;
    }
    EXPECT_EQ(set(DIAG + "cpu-utilization-current", "5%", 3), 9);
}

// An idle processor's usage of 0 is a sample like any other: an interval of idle and busy
// periods keeps 0 as its minimum and the busy usage as its maximum.
TEST_F(DiagnosticsUnit, AnIdleSecondIsTheMinimumOfItsInterval)
{
    run_counters(0);
    start("0.02");
    ASSERT_EQ(set("/management/mng-services/pm-service/debug-time-factor", "3"), 0);
    ASSERT_EQ(set(DIAG + "cpu-utilization-pm-admin", "enable", 2), 0);
    // Idle and 95 % busy by turns, several times in each interval of 6 s.
    std::thread turns([this] {
        for (int i = 0; !stop; i++) {
            busy = i % 2 == 0 ? 95 : 0;
            for (int ms = 0; ms < 700 && !stop; ms += 50)
                usleep(50000);
        }
    });
    // A whole interval: the first one, begun when the PM was enabled, is marked invalid and
    // may be too short for an idle turn (a loaded machine runs the turns late).
    PmLine c;
    bool closed = test_wait_for([&] {
        c = pm("cpu-utilization-pm-utilization", 1);
        return c.integrity == 'V' && c.max == 95;
    }, 120000);
    stop = true;
    turns.join();
    ASSERT_TRUE(closed) << c.min << " " << c.max;
    EXPECT_EQ(c.min, 0);
    EXPECT_GT(c.usage, 0);
    EXPECT_LT(c.usage, 95);
}

TEST_F(DiagnosticsUnit, MonitorSwitchStartsOnceAndTheFilesListGoesToTheClientsShell)
{
    start();
    EXPECT_EQ(set(DIAG + "quillet-admin", "enable"), 0);
    EXPECT_EQ(set(DIAG + "quillet-admin", "enable"), 3);  // refused by the test hook
    EXPECT_EQ(set(DIAG + "quillet-admin", "disable"), 0);
    // The monitor's port takes connections from then on.
    EXPECT_TRUE(test_wait_for([&] { return EngClient::accepts(EngClient::unit_address(unit), 2030); }));

    // Two records: every plain file of a directory, and one named file.
    unit_mkdirs(unit.path("/var/lib/qomd/sub"));
    test_write_file(unit.path("/var/lib/qomd/a file"), "x");
    test_write_file(unit.path("/usr/local/etc/files_list.xml"),
                    "<list>\n<files_list><path>/var/lib/qomd/</path><file>N/A</file></files_list>\n"
                    "<files_list><path>/etc/qomd/</path><file>qomd_cfg</file></files_list>\n</list>\n");
    RequestReply r;
    ASSERT_TRUE(client.call(FID_CMD_ExecCommand,
                            {rq_int(0), rq_str("diagnostics/show-files-list"), rq_str("show-files-list")}, &r));
    EXPECT_EQ(r.retval, 0);
    std::vector<std::string> lines;
    for (auto &[type, data] : r.intermediate)
        if (type == REPLY_RUN_COMMAND)
            lines.push_back(data.c_str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ls -ghG '" + unit.root + "/var/lib/qomd/' | grep -v total | grep ^-");
    EXPECT_EQ(lines[1], "ls -ghG '" + unit.root + "/etc/qomd/qomd_cfg'");
    // What the client's shell shows for the first: the plain files only.
    std::string out;
    EXPECT_EQ(test_run({"sh", "-c", lines[0]}, &out), 0);
    EXPECT_NE(out.find("a file"), std::string::npos) << out;
    EXPECT_EQ(out.find("sub"), std::string::npos) << out;
    EXPECT_EQ(out.find("total"), std::string::npos) << out;

    // A files list that cannot be read fails the command.
    test_write_file(unit.path("/usr/local/etc/files_list.xml"), "<list><files_list>");
    ASSERT_TRUE(client.call(FID_CMD_ExecCommand,
                            {rq_int(0), rq_str("diagnostics/show-files-list"), rq_str("show-files-list")}, &r));
    EXPECT_EQ(r.retval, -1);

    test_check_golden("diagnostics", unit.shell("cd diagnostics\nlsp\nshow-files-list --help\n"
                                                "set cpu-mem-sampling-rate 61\n"));
}
