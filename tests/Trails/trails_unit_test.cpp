// The trails entity of a stand-alone unit as an operator drives it: its start values, the
// record state of a row, the time-slot lists and the pool behind them, the trail id lists and
// "show-trail-id-list", the forced path of a protected row, the services-status time stamp
// and the compute switch. One unit for the suite; each test uses rows of its own and puts
// them back to empty.
#include "support/default_trails.h"
#include "support/shared_unit.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

namespace {

const std::string T = "/interfaces/pdh/trails/";
constexpr uint32_t ROOT = 5;

std::string col(const char *name, int row) { return T + name + "[" + std::to_string(row) + "]"; }

struct TrailsBase : UnitFixture {
    using UnitFixture::UnitFixture;
    void start()
    {
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
        // The cases write rows of their own into an empty table.
        ASSERT_TRUE(test_drop_default_trails(unit));
        ASSERT_TRUE(p.set("/management/mng-services/alarm-service/global-soak", "0", ROOT));
    }
    int set(const std::string &path, const std::string &value) { return p.set_code(path, value, ROOT); }
    std::string get(const std::string &path) { return p.get(path, ROOT); }
    std::string shell(const std::string &lines, int *rc = nullptr)
    {
        return unit.shell("cd " + T + "\n" + lines, rc);
    }
    std::string current() { return unit.shell("cd /management/mng-services/alarm-service/alarm-current\nshow\n"); }
    // A row under change, then empty again with its time slots given back.
    void partial(int row) { ASSERT_EQ(set(col("trail.record-state", row), "partial"), 0) << row; }
    void clear(int row)
    {
        EXPECT_EQ(set(col("trail.time-slots", row), "(0) 0 0 0 0 0 0 0 0 0 0"), 0);
        EXPECT_EQ(set(col("trail.id", row), "No Trail ID"), 0);
        EXPECT_EQ(set(col("trail.protected-trail", row), "unprotected"), 0);
        if (get(col("trail.record-state", row)) != "partial") {
            EXPECT_EQ(set(col("trail.record-state", row), "partial"), 0);
        }
        EXPECT_EQ(set(col("trail.record-state", row), "empty"), 0);
    }
};

struct TrailsUnit : SharedUnit<TrailsUnit, TrailsBase> {
    static constexpr const char *TAG = "trails";
};

TEST_F(TrailsUnit, ColdStartValuesAndTheRevertiveTimeoutRange)
{
    EXPECT_EQ(get(T + "trail-number-of-free-time-slots"), "180");
    EXPECT_EQ(get(T + "trail-active-slot-ids"), "123456");
    EXPECT_EQ(get(T + "trail-revertive-switch-timeout"), "6");
    EXPECT_EQ(set(T + "trail-revertive-switch-timeout", "5"), 2);
    EXPECT_EQ(set(T + "trail-revertive-switch-timeout", "1801"), 1);
    EXPECT_EQ(get(T + "trail-revertive-switch-timeout"), "6");
    EXPECT_EQ(set(T + "trail-revertive-switch-timeout", "1800"), 0);
    EXPECT_EQ(get(T + "trail-revertive-switch-timeout"), "1800");
    EXPECT_EQ(set(T + "trail-revertive-switch-timeout", "6"), 0);
    // A stand-alone unit has no backplane towards a main unit: the alarm is inhibited.
    EXPECT_EQ(get(T + "extension-bp-lof"), "-");
}

TEST_F(TrailsUnit, RecordStateMovesOnlyThroughPartial)
{
    EXPECT_EQ(set(col("trail.record-state", 10), "valid"), 3);
    EXPECT_EQ(get(col("trail.record-state", 10)), "empty");
    EXPECT_NE(set(T + "trail.record-state[0]", "partial"), 0);
    partial(10);
    EXPECT_EQ(set(col("trail.record-state", 10), "valid"), 0);
    EXPECT_EQ(set(col("trail.record-state", 10), "empty"), 3);
    EXPECT_EQ(get(col("trail.record-state", 10)), "valid");
    clear(10);
    EXPECT_EQ(get(col("trail.record-state", 10)), "empty");
}

TEST_F(TrailsUnit, TimeSlotListsTakeTheirSlotsFromThePool)
{
    partial(1);
    partial(2);
    EXPECT_EQ(set(col("trail.time-slots", 1), "(2) 5 6 0 0 0 0 0 0 0 0"), 0);
    EXPECT_EQ(get(col("trail.time-slots", 1)), "(2) 5 6 0 0 0 0 0 0 0 0");
    EXPECT_EQ(get(T + "trail-number-of-free-time-slots"), "178");
    // A slot another row holds refuses the whole list; the other row keeps it.
    EXPECT_EQ(set(col("trail.time-slots", 2), "(2) 7 5 0 0 0 0 0 0 0 0"), 4);
    EXPECT_EQ(get(col("trail.time-slots", 2)), "(0) 0 0 0 0 0 0 0 0 0 0");
    EXPECT_EQ(get(T + "trail-number-of-free-time-slots"), "178");
    EXPECT_EQ(set(col("trail.time-slots", 2), "(1) 7 0 0 0 0 0 0 0 0 0"), 0) << "slot 7 stayed free";
    // Texts the viewer refuses: too few numbers, a number above a byte, a count above ten.
    for (const char *bad : {"(2) 5", "(1) 300 0 0 0 0 0 0 0 0 0", "(11) 1 2 3 4 5 6 7 8 9 10", "(1) x 0 0 0 0 0 0 0 0 0"})
        EXPECT_NE(set(col("trail.time-slots", 2), bad), 0) << bad;
    EXPECT_EQ(get(col("trail.time-slots", 2)), "(1) 7 0 0 0 0 0 0 0 0 0");
    EXPECT_EQ(get(T + "trail-number-of-free-time-slots"), "177");
    EXPECT_EQ(set(col("trail.time-slots", 1), "0 0 0 0 0 0 0 0 0 0 0"), 0);
    EXPECT_EQ(get(T + "trail-number-of-free-time-slots"), "179");
    clear(2);
    clear(1);
    EXPECT_EQ(get(T + "trail-number-of-free-time-slots"), "180");
}

TEST_F(TrailsUnit, TrailIdListInIdOrder)
{
    const char *ids[] = {"T10", "T9", "A1"};
    for (int row = 1; row <= 3; row++) {
        partial(row);
        ASSERT_EQ(set(col("trail.id", row), ids[row - 1]), 0);
    }
    int rc = -1;
    std::string listed = "1: cd " + T + "\n2: show-trail-id-list global\nTrail ID \t DB index\nA1\t\t3\nT9\t\t2\nT10\t\t1\n";
    EXPECT_EQ(shell("show-trail-id-list global\n", &rc), listed);
    EXPECT_EQ(rc, 0);
    // The same id on another row keeps the first row's record.
    partial(4);
    ASSERT_EQ(set(col("trail.id", 4), "T9"), 0);
    EXPECT_NE(shell("show-trail-id-list global\n").find("T9\t\t2\n"), std::string::npos);
    ASSERT_EQ(set(col("trail.id", 4), "No Trail ID"), 0);
    ASSERT_EQ(set(col("trail.id", 2), "No Trail ID"), 0);
    std::string out = shell("show-trail-id-list global\n");
    EXPECT_EQ(out.find("T9"), std::string::npos) << out;
    // An empty row's id changes no list; the local list is this unit's local table's.
    ASSERT_EQ(set(col("trail.id", 20), "E20"), 0);
    EXPECT_EQ(shell("show-trail-id-list global \"\"\n").find("E20"), std::string::npos);
    EXPECT_EQ(shell("show-trail-id-list local\n"), "1: cd " + T + "\n2: show-trail-id-list local\nTrail ID \t DB index\n");
    ASSERT_EQ(set(col("trail.id", 20), "No Trail ID"), 0);

    struct {
        const char *line, *says;
    } refused[] = {
        {"show-trail-id-list\n",
         "Wrong number of arguments(1), needed is 2: show-trail-id-list+global/local:\nExample: show-trail-id-list global\n"},
        {"show-trail-id-list foo\n",
         "Bad argument(foo), needed is : show-trail-id-list+global/local:\nExample: show-trail-id-list global\n"},
    };
    for (const auto &r : refused) {
        out = shell(r.line, &rc);
        EXPECT_NE(out.find(r.says), std::string::npos) << out;
        EXPECT_NE(rc, 0) << r.line;
    }
    for (int row = 1; row <= 4; row++)
        clear(row);
    EXPECT_EQ(shell("show-trail-id-list global\n"), "1: cd " + T + "\n2: show-trail-id-list global\nTrail ID \t DB index\n");
}

TEST_F(TrailsUnit, ForcedPathOfAProtectedRowNamesItsPath)
{
    const std::string alarm = T + "trail-protected-forced-active[30]";
    partial(30);
    ASSERT_EQ(set(col("trail.id", 30), "P1"), 0);
    ASSERT_EQ(set(col("trail.protected-force-active", 30), "secondary"), 0);
    EXPECT_EQ(get(alarm), "cleared") << "unprotected rows raise nothing";
    ASSERT_EQ(set(col("trail.protected-trail", 30), "protected"), 0);
    ASSERT_EQ(set(col("trail.protected-force-active", 30), "secondary"), 0);
    EXPECT_EQ(get(alarm), "raised");
    EXPECT_TRUE(test_wait_for([&] { return current().find("Protected trail P1 is forced to its secondary path") != std::string::npos; }))
        << current();
    ASSERT_EQ(set(col("trail.protected-force-active", 30), "primary"), 0);
    EXPECT_EQ(get(alarm), "raised");
    EXPECT_TRUE(test_wait_for([&] { return current().find("Protected trail P1 is forced to its primary path") != std::string::npos; }))
        << current();
    ASSERT_EQ(set(col("trail.protected-force-active", 30), "none"), 0);
    EXPECT_EQ(get(alarm), "cleared");
    clear(30);
}

TEST_F(TrailsUnit, ServicesStatusMovesTheTimestamp)
{
    ASSERT_EQ(set(T + "serv-stat-chg-timestamp", "5"), 0);
    long before = long(time(nullptr));
    ASSERT_EQ(set(col("trail.services-status", 1), "id-mismatch"), 0);
    long stamp = std::atol(get(T + "serv-stat-chg-timestamp").c_str());
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, long(time(nullptr)));
    ASSERT_EQ(set(col("trail.services-status", 1), ""), 0);
}

TEST_F(TrailsUnit, ComputeSwitch)
{
    const std::string out_file = unit.path("/var/log/qomd.out");
    auto starts = [&] {
        std::string out = test_read_file(out_file);
        size_t n = 0;
        for (size_t at = out.find("Compute: Start."); at != std::string::npos; at = out.find("Compute: Start.", at + 1))
            n++;
        return n;
    };
    ASSERT_EQ(set(T + "entity-debug", "0x08000000"), 0);
    size_t first = starts();
    ASSERT_TRUE(test_wait_for([&] { return starts() > first + 1; }));
    ASSERT_EQ(set(T + "trail-disble-compute", "disable-compute"), 0);
    // A tick that began before the switch may still write its line; afterwards several ticks
    // of the unit's clock (100 ms each at its time scale) pass without one.
    struct timespec pause = {0, 300 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    size_t stopped = starts();
    nanosleep(&pause, nullptr);
    nanosleep(&pause, nullptr);
    EXPECT_EQ(starts(), stopped);
    ASSERT_EQ(set(T + "trail-disble-compute", "disable-none"), 0);
    EXPECT_TRUE(test_wait_for([&] { return starts() > stopped + 1; }));
    ASSERT_EQ(set(T + "entity-debug", "0x0"), 0);
}

}  // namespace
