// What a stand-alone unit's trail table keeps across restarts: a row's record state and its
// time slots come back and the pool is rebuilt from the valid rows; a stored table whose two
// valid rows name one slot starts with that one failure logged and the unit serving; rows
// without a stand-alone edge are deleted at start. The test restarts a unit of its own.
#include "support/default_trails.h"
#include "support/shared_unit.h"
#include "support/unit_regs.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string T = "/interfaces/pdh/trails/";
constexpr uint32_t ROOT = 5;

std::string col(const char *name, int row) { return T + name + "[" + std::to_string(row) + "]"; }

struct TrailsRestartUnit : OwnUnit, UnitFixture {
    TrailsRestartUnit() : OwnUnit("trails-restart"), UnitFixture(own_unit, own_p) {}
    void start()
    {
        up();
        // The cases store rows of their own into an empty table; the restarts find them.
        ASSERT_TRUE(test_drop_default_trails(unit));
    }
    void up()
    {
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    void restart()
    {
        ASSERT_TRUE(test_wait_for([&] { return (test_fpga_reg(unit, "common", 10) & 0x3F) == 21; }));
        ASSERT_EQ(unit.down(), 0);
        up();
    }
    int set(const std::string &path, const std::string &value) { return p.set_code(path, value, ROOT); }
    std::string get(const std::string &path) { return p.get(path, ROOT); }
    // A row as a stored configuration holds it: written without the columns' hooks.
    void stored_row(int row, const char *slots, const char *src_slot)
    {
        ASSERT_TRUE(p.store(col("trail.src-slot-id", row), src_slot, ROOT));
        ASSERT_TRUE(p.store(col("trail.time-slots", row), slots, ROOT));
        ASSERT_TRUE(p.store(col("trail.id", row), ("S" + std::to_string(row)).c_str(), ROOT));
        ASSERT_TRUE(p.store(col("trail.record-state", row), "valid", ROOT));
    }
};

TEST_F(TrailsRestartUnit, TheTableAndItsPoolComeBack)
{
    start();
    ASSERT_EQ(set(col("trail.record-state", 1), "partial"), 0);
    ASSERT_EQ(set(col("trail.src-slot-id", 1), "0"), 0);
    ASSERT_EQ(set(col("trail.time-slots", 1), "(2) 8 9 0 0 0 0 0 0 0 0"), 0);
    ASSERT_EQ(set(col("trail.record-state", 1), "valid"), 0);
    ASSERT_EQ(set(col("trail.record-state", 2), "partial"), 0);
    restart();
    EXPECT_EQ(get(col("trail.record-state", 1)), "valid");
    // A row a restart interrupted half-written is gone at the next start.
    EXPECT_EQ(get(col("trail.record-state", 2)), "empty");
    EXPECT_EQ(get(col("trail.time-slots", 1)), "(2) 8 9 0 0 0 0 0 0 0 0");
    EXPECT_EQ(get(T + "trail-number-of-free-time-slots"), "178");

    // Two stored valid rows name slot 5; a valid row of slot 3 has no place on this unit.
    stored_row(3, "(1) 5 0 0 0 0 0 0 0 0 0", "0");
    stored_row(4, "(2) 5 6 0 0 0 0 0 0 0 0", "0");
    stored_row(5, "(1) 7 0 0 0 0 0 0 0 0 0", "3");
    log_mark = unit.log().size();
    restart();
    std::string logged = log();
    EXPECT_NE(logged.find("XC: Deleting Trail Index 5."), std::string::npos) << logged;
    EXPECT_EQ(get(col("trail.record-state", 5)), "empty");
    const std::string clash = "TRAILS_CreateTimeSlotPool: Index(4) time slot 5 is taken or invalid";
    size_t first = logged.find(clash);
    ASSERT_NE(first, std::string::npos) << logged;
    EXPECT_EQ(logged.find("is taken or invalid", first + clash.size()), std::string::npos) << logged.substr(first);
    // Slots 8, 9, 5 and 6 are held.
    EXPECT_EQ(get(T + "trail-number-of-free-time-slots"), "176");
    EXPECT_EQ(get("/interfaces/pdh/trails/entity-state"), "ready");
    EXPECT_EQ(set(col("trail.record-state", 2), "partial"), 0) << "serving";
}

TEST_F(TrailsRestartUnit, DefaultDatabaseAfterTheNextStart)
{
    start();
    ASSERT_EQ(set(col("trail.record-state", 6), "partial"), 0);
    ASSERT_EQ(set(col("trail.src-slot-id", 6), "0"), 0);
    ASSERT_EQ(set(col("trail.time-slots", 6), "(1) 20 0 0 0 0 0 0 0 0 0"), 0);
    ASSERT_EQ(set(col("trail.id", 6), "D6"), 0);
    ASSERT_EQ(set(col("trail.record-state", 6), "valid"), 0);
    int rc = -1;
    std::string out = unit.shell("cd " + T + "\nset-trail-db-to-default\n", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Setting all trail parameters to default ...... ...... done\n"), std::string::npos) << out;
    size_t from = unit.log().size();
    restart();
    EXPECT_EQ(get(T + "trail-id-list").find("D6"), std::string::npos);
    // The table came back empty, so the start made its default trails in it; without them
    // every slot is free again.
    ASSERT_TRUE(test_drop_default_trails(unit, from));
    EXPECT_EQ(get(T + "trail-number-of-free-time-slots"), "180");
    EXPECT_EQ(set(col("trail.record-state", 7), "partial"), 0);
    EXPECT_EQ(set(col("trail.time-slots", 7), "(1) 20 0 0 0 0 0 0 0 0 0"), 0);
    EXPECT_EQ(set(col("trail.time-slots", 7), "(0) 0 0 0 0 0 0 0 0 0 0"), 0);
    EXPECT_EQ(set(col("trail.record-state", 7), "empty"), 0);
}

// A warm start programs the stand-alone unit's trails again: every local row (not stored)
// comes back with its id, and the table keeps its rows.
TEST_F(TrailsRestartUnit, AWarmStartProgramsTheTrailsAgain)
{
    up();
    ASSERT_TRUE(test_wait_default_trails(unit.root));
    ASSERT_TRUE(test_wait_for([&] { return get(col("local-trail.id", 1)) == "TRAIL1"; }));
    std::vector<std::string> ids;
    for (int row = 1; row <= 16 && get(col("local-trail.id", row)).rfind("TRAIL", 0) == 0; row++)
        ids.push_back(get(col("local-trail.id", row)));
    ASSERT_FALSE(ids.empty());
    restart();
    for (size_t row = 1; row <= ids.size(); row++)
        EXPECT_TRUE(test_wait_for([&] { return get(col("local-trail.id", int(row))) == ids[row - 1]; }))
            << row << " " << get(col("local-trail.id", int(row)));
    EXPECT_EQ(get(col("trail.record-state", 1)), "valid");
    EXPECT_EQ(get(T + "entity-state"), "ready");
}

}  // namespace
