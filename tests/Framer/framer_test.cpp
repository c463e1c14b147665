// The framer's arithmetic: the BER index of a 20-second window and the G.826 state machine of
// one second, held against the bucket limits and the availability rules.
#include "Framer/Framer.h"

#include <gtest/gtest.h>
#include <vector>

// Holds the framer's calculations to tables of inputs and expected results, with no unit running.
// Two tests probe the BER index on both sides of its bucket limits, for windows with and without
// errors. The third replays runs of identical seconds through one PM state and compares the
// counters and availability left at the end.
TEST(FramerBer, HighBerBucketsFollowTheRatioOfErrorsToBytes)
{
    // Neighbouring rows straddle a limit: one error over 12 gives 7, over 13 gives 8. The last two
    // rows expect 0, for a window without bytes, which has no ratio, and for one without errors.
    struct {
        uint32_t errors, bytes;
        int index;
    } cases[] = {
        {10000, 1, 2}, {8389, 1, 2},   {8388, 1, 3},    {839, 1, 3},   {838, 1, 4},   {84, 1, 4},
        {83, 1, 5},    {9, 1, 5},      {8, 1, 6},       {1, 1, 6},     {5, 10, 7},    {1, 12, 7},
        {1, 13, 8},    {1, 120, 8},    {1, 121, 9},     {1, 1200, 9},  {1, 1201, 10}, {1, 5000, 10},
        {7, 0, 0},     {0, 100, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FRAMER_CalculateHighBER(c.errors, c.bytes), c.index) << c.errors << "/" << c.bytes;
}

// Without errors the byte count alone sets the index: 1200 gives 8 and 1201 gives 9. The largest
// 32-bit count must still give 15.
TEST(FramerBer, LowBerImprovesByDecadeOfErrorFreeBytes)
{
    struct {
        uint32_t bytes;
        int index;
    } cases[] = {
        {0, 2},           {1, 5},           {2, 6},           {12, 6},          {13, 7},
        {120, 7},         {121, 8},         {1200, 8},        {1201, 9},        {20000, 10},
        {1200000000, 14}, {1200000001, 15}, {0xFFFFFFFFu, 15},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FRAMER_CalculateLowBER(c.bytes), c.index) << c.bytes;
}

namespace {

struct Seconds {
    uint32_t errors;
    int seconds;
    int lof = 0;
};

// The runs share one state, in order, because what a second counts as depends on the seconds
// before it.
FRAMER_PM_STATE run(const std::vector<Seconds> &runs)
{
    FRAMER_PM_STATE s;
    for (const Seconds &r : runs)
        for (int i = 0; i < r.seconds; i++)
            FRAMER_PM_second(&s, r.errors, r.lof);
    return s;
}

}  // namespace

TEST(FramerPm, SecondsCountAsTheAvailabilityRulesSay)
{
    // The tenth severe second moves the nine before it out of ES and SES into UAS: nine give 9, 9,
    // 0 and ten give 0, 0, 10. Without ten good seconds in a row the outage goes on, so 10 + 9 + 1
    // + 9 makes 29.
    struct {
        const char *what;
        std::vector<Seconds> runs;
        uint32_t es, ses, bbe, uas, available;
    } cases[] = {
        {"2399 errors: errored, not severely", {{2399, 1}}, 1, 0, 2399, 0, 1},
        {"2400 errors: severely errored", {{2400, 1}}, 1, 1, 0, 0, 1},
        {"LOF without errors: severely errored", {{0, 1, 1}}, 1, 1, 0, 0, 1},
        {"nine severe seconds stay available", {{2400, 9}}, 9, 9, 0, 0, 1},
        {"ten severe seconds count only as unavailable", {{2400, 10}}, 0, 0, 0, 10, 0},
        {"15 severe seconds: 10 + 5 unavailable", {{2400, 15}}, 0, 0, 0, 15, 0},
        {"errors before the outage stay", {{5, 3}, {2400, 10}}, 3, 0, 15, 10, 0},
        {"ten good seconds make it available again", {{2400, 10}, {0, 10}}, 0, 0, 0, 10, 1},
        {"errored seconds of the way back are committed", {{2400, 10}, {7, 10}}, 10, 0, 70, 10, 1},
        {"a severe second restarts the way back", {{2400, 10}, {0, 9}, {2400, 1}, {0, 9}}, 0, 0, 0, 29, 0},
        {"counters stay within an interval", {{1, 1000}}, 900, 0, 1000, 0, 1},
        {"unavailable seconds stay within an interval", {{2400, 1000}}, 0, 0, 0, 900, 0},
    };
    for (const auto &c : cases) {
        FRAMER_PM_STATE s = run(c.runs);
        EXPECT_EQ(s.es, c.es) << c.what;
        EXPECT_EQ(s.ses, c.ses) << c.what;
        EXPECT_EQ(s.bbe, c.bbe) << c.what;
        EXPECT_EQ(s.uas, c.uas) << c.what;
        EXPECT_EQ(s.available, c.available) << c.what;
    }
}
