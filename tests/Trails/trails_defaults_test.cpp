// The default trails of a stand-alone unit, in an engine of the test's own: the start-up sets
// of the radio's VC count start them while the start has no trails, and once the table has
// held trails at such a set a later one (the notification thread may come to it after the
// operator's shell is open) leaves an emptied table empty.
#include "Trails/Trails.h"
#include "Trails/trails_internal.h"
#include "Trails/trails_trace.h"

#include "engine/vrex.h"
#include "support/idc_identity_stand_in.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <gtest/gtest.h>
#include <string>

namespace {

const char *const NUM_OF_VC = "/mrmc/num-of-vc-in-radio-name";

int build(uint32_t) { return trails_engine_build() > 0 ? 0 : -1; }

struct TrailsDefaults : ::testing::Test, TrailsTrace {
    static inline bool up = false;
    static inline ENTITY_ID id = 0;
    static void SetUpTestSuite()
    {
        setenv("QOMD_TIME_SCALE", "0.1", 1);
        idc_identity_stand_in_set(0, 0, 1);
        up = DM_Init(build, 0) == 0 && DM_EntityFind(TRAILS_ENTITY_PATH, &id) == 0 &&
             test_wait_for([] { return TRAILS_GetId() != 0; });
    }
    // A set of the VC count as the start-up pass makes it (bit 0 of the setter's context).
    static int startup_set(uint32_t value)
    {
        uint32_t saved = DM_SwapCtxFlags(DM_GetCtxFlags() | 1u);
        int rc = DM_IntSet(NUM_OF_VC, value, DO_DEF);
        DM_SwapCtxFlags(saved);
        return rc;
    }
    static std::string log() { return test_read_file(unit_root() + "/var/log/qomd.log"); }
    static size_t runs(size_t from)
    {
        std::string text = log();
        size_t n = 0;
        for (size_t at = from; (at = text.find("TRAILS: default trails ", at)) != std::string::npos; at++)
            n++;
        return n;
    }
    static int set(const std::string &param, const std::string &value)
    {
        return DM_SetParam((std::string(TRAILS_ENTITY_PATH "/") + param).c_str(), int(value.size() + 1), value.c_str(),
                           DO_DEF);
    }
};

TEST_F(TrailsDefaults, AStartUpSetMakesThemOnlyWhileTheStartHasHadNoTrails)
{
    ASSERT_TRUE(up);
    ASSERT_EQ(DM_IntSet(TRAILS_ENTITY_PATH "/entity-debug", 0x80000000u, DO_DEF), 0);
    trace_to_file("trails-defaults.trace");

    // Without the unit's port count the run makes none: each start-up set that finds the
    // table empty runs them again (a set that comes while a run is under way joins it).
    size_t from = log().size();
    ASSERT_EQ(startup_set(8), 0);
    EXPECT_TRUE(test_wait_for([&] { return runs(from) >= 1; })) << log().substr(from);
    size_t again = log().size();
    EXPECT_TRUE(test_wait_for([&] { return startup_set(8) == 0 && runs(again) >= 1; })) << log().substr(again);

    // A start-up set that finds a trail settles the start: the operator empties the table,
    // and a start-up set handled after it leaves the table empty.
    std::string r = "[1]";
    ASSERT_EQ(set("trail.record-state" + r, "partial"), 0);
    ASSERT_EQ(set("trail.src-slot-id" + r, "0"), 0);
    ASSERT_EQ(set("trail.src-if-type" + r, "line"), 0);
    ASSERT_EQ(set("trail.src-if-num" + r, "1"), 0);
    ASSERT_EQ(set("trail.dest-1-slot-id" + r, "0"), 0);
    ASSERT_EQ(set("trail.dest-1-if-type" + r, "radio"), 0);
    ASSERT_EQ(set("trail.dest-1-if-num" + r, "1"), 0);
    ASSERT_EQ(set("trail.record-state" + r, "valid"), 0);
    ASSERT_EQ(startup_set(8), 0);
    handled(mark());
    ASSERT_EQ(TRAILS_DeleteTrailEntryFromDbByIndex(id, 1), 0);
    ASSERT_EQ(TRAILS_GetTrailRecordState(id, 1), uint32_t(TRAILS_EMPTY_RECORD));
    from = log().size();
    size_t at = mark();
    ASSERT_EQ(startup_set(8), 0);
    std::string seen = traced(at, "ProcessNumOfVc:");
    EXPECT_NE(seen.find("ProcessNumOfVc: this start has its trails, the table is left as it is."), std::string::npos)
        << seen;
    // No run was queued by it (a run would have been queued before its handler ended).
    handled(mark());
    EXPECT_EQ(runs(from), 0u) << log().substr(from);
    EXPECT_EQ(TRAILS_GetTrailRecordState(id, 1), uint32_t(TRAILS_EMPTY_RECORD));
    trace_back();
}

}  // namespace
