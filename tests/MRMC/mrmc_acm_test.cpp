// The constellation the outdoor unit is told on an ACM profile change, from the
// current one, the delta of "adaptive-pmax-delta-qam" and the floor of the
// reference class.
#include "MRMC/MRMC.h"

#include <gtest/gtest.h>

namespace {

TEST(MrmcAcm, TheOutdoorUnitGetsTheTablesConstellationAboveTheClassFloor)
{
    struct Case {
        uint32_t qam;
        int32_t delta;
        uint32_t ref_class;  // 0 class-2 .. 4 fcc
        int result;
        uint32_t sent;  // 0: nothing is sent
    } cases[] = {
        {64, -1, 1, 0, 128},   // floor 32 (class-4: row 16, column -1)
        {16, 0, 3, 0, 0},      // class-6a: floor 256
        {256, -2, 3, 0, 256},  // at the floor
        {4, 2, 0, 0, 4},       // class-2
        {128, 1, 4, 0, 64},    // fcc: the floor of 4 QAM
        {8, -2, 2, 0, 0},      // 32 below class-5b's floor of 256
        {12, 0, 0, -1, 0},     // no such constellation
        {1024, 0, 0, -1, 0},
        {64, 3, 0, -1, 0},     // delta out of range
        {64, 0, 5, -1, 0},     // no such class
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.qam << " " << c.delta << " " << c.ref_class);
        uint32_t sent = 99;
        EXPECT_EQ(MRMC_odu_qam(c.qam, c.delta, c.ref_class, &sent), c.result);
        EXPECT_EQ(sent, c.sent);
    }
}

}  // namespace
