// The radio framer of one running unit, driven through the simulated framer block: the
// digital loopback, and a counter that cannot be read. The cases share the started unit;
// each puts back what it changed.
#include "Framer/framer_unit.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// SharedUnit's SetUpTestSuite starts the unit, so the suite runs as one test entry of the build.
struct FramerSharedUnit : SharedUnit<FramerSharedUnit, FramerUnitBase> {
    static constexpr const char *TAG = "framer";

    // Engine time runs ten times as fast through the suite.
    void start()
    {
        setenv("QOMD_TIME_SCALE", "0.1", 1);
        FramerUnitBase::start();
    }
    static void TearDownTestSuite()
    {
        SharedUnit::TearDownTestSuite();
        unsetenv("QOMD_TIME_SCALE");
    }
    // The error counter readable and error-free again, the loopback off.
    void TearDown() override
    {
        if (!started)
            return;
        sim_reg({"fail", "framer", "7", "none"});
        set_reg("framer", 7, 0);
        EXPECT_TRUE(p.set(FRAMER + "radio-digital-loopback", "off"));
    }
};

}  // namespace

TEST_F(FramerSharedUnit, DigitalLoopbackIsTheCommonBlocksRadioLoopback)
{
    ASSERT_TRUE(p.set(FRAMER + "radio-digital-loopback", "on"));
    EXPECT_EQ(reg("common", 3) & 0x07, 4u);
    ASSERT_TRUE(p.set(FRAMER + "radio-digital-loopback", "off"));
    EXPECT_EQ(reg("common", 3) & 0x07, 7u);
}

TEST_F(FramerSharedUnit, AnUnreadableErrorCounterStopsThePmNotTheUnit)
{
    set_reg("framer", 7, 2399);
    ASSERT_TRUE(test_wait_for([&] { return pm().size() == 4 && pm()[0] >= 1; }, 30000));
    sim_reg({"fail", "framer", "7", "read"});
    const std::string line = "Error - FRAMER in FRAMER_compute() failed to read B1 error from FPGA";
    ASSERT_TRUE(test_wait_for([&] { return count_in_log(line) >= 3; }, 30000));
    // No PM second runs while the counter cannot be read.
    std::vector<int> frozen = pm();
    size_t seen = count_in_log(line);
    ASSERT_TRUE(test_wait_for([&] { return count_in_log(line) >= seen + 3; }, 30000));
    std::vector<int> now = pm();
    EXPECT_TRUE(now == frozen || now == std::vector<int>({0, 0, 0, 0})) << p.get(FRAMER + "radio-pm-15min-interval");
    // The unit keeps serving.
    EXPECT_EQ(p.get(FRAMER + "link-id"), "1");
    EXPECT_NE(unit.shell("cd /radio/framer\nshow link-id\n").find("link-id[1]=1"), std::string::npos);
    sim_reg({"fail", "framer", "7", "none"});
    EXPECT_TRUE(test_wait_for([&] { return pm() != now; }, 30000));
}
