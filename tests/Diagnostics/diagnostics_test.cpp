// The processor usage reading of the diagnostics entity, against counter files of its own
// and a unit time placed where each case needs it.
#include "Diagnostics/Diagnostics.h"
#include "engine/vrex.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <ctime>
#include <gtest/gtest.h>
#include <string>

namespace {

// Moves the unit time so that it is `second` seconds into a 900-second period.
void place_unit_time(uint32_t second)
{
    DM_SetTimeOffset(0);
    uint32_t now = DM_GetUnitTime();
    DM_SetTimeOffset(int32_t(second) - int32_t(now % 900));
}

void write_stat(const std::string &first_line)
{
    unit_mkdirs(unit_path("/proc"));
    test_write_file(unit_path("/proc/stat"), first_line + "\ncpu0 1 2 3 4\n");
}

}  // namespace

TEST(DiagnosticsCpu, UsageFollowsTheCountersOutsideTheQuietSecondsOfEachPeriod)
{
    struct Case {
        const char *what;
        uint32_t second;       // of the 900-second period
        const char *line;      // the next "/proc/stat" first line
        int rc;                // result
        int usage;             // *result after the call (was 7)
        uint64_t total, idle;  // history after the call
    } cases[] = {
        // History 1000 total, 400 idle (words: user nice system idle iowait irq softirq steal).
        {"25 idle of 100", 500, "cpu  400 0 200 425 75 0 0 0", 0, 75, 1100, 425},
        {"idle throughout", 500, "cpu  400 0 200 500 0 0 0 0", 0, 0, 1100, 500},
        {"quiet seconds keep the value", 40, "cpu  400 0 200 425 75 0 0 0", 0, 7, 1100, 425},
        {"first second after them", 41, "cpu  400 0 200 425 75 0 0 0", 0, 75, 1100, 425},
        {"counters not moving", 500, "cpu  300 0 200 400 100 0 0 0", 0, 7, 1000, 400},
        {"counters going back", 500, "cpu  100 0 100 300 100 0 0 0", 0, 7, 1000, 400},
        {"idle above the total step", 500, "cpu  100 0 100 550 350 0 0 0", -1, 7, 1000, 400},
        {"a word that is no number", 500, "cpu  300 0 2x0 425 75 0 0 0", -1, 7, 1000, 400},
        {"no words", 500, "", -1, 7, 1000, 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_stat(c.line);
        DIAGNOSTICS_CPU_HISTORY history;
        int usage, rc;
        // The reading is taken again when the unit's second moved on under it (a busy machine).
        do {
            history = {1000, 400};
            usage = 7;
            place_unit_time(c.second);
            rc = get_proc_stat_cpu_usage(&history, &usage);
        } while (DM_GetUnitTime() % 900 != c.second);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(usage, c.usage);
        EXPECT_EQ(history.total, c.total);
        EXPECT_EQ(history.idle, c.idle);
    }
    DM_SetTimeOffset(0);
    test_remove_tree(unit_path("/proc/stat"));
    DIAGNOSTICS_CPU_HISTORY history{0, 0};
    int usage = 7;
    EXPECT_EQ(get_proc_stat_cpu_usage(&history, &usage), -1);
    EXPECT_EQ(get_proc_stat_cpu_usage(nullptr, &usage), -1);
    EXPECT_EQ(get_proc_stat_cpu_usage(&history, nullptr), -1);
}

TEST(DiagnosticsMem, TotalAndFreeInKilobytes)
{
    uint64_t total = 0, free_kb = 0;
    ASSERT_EQ(get_mem_info(&total, &free_kb), 0);
    EXPECT_GT(total, 1024u);
    EXPECT_LE(free_kb, total);
}
