// The external alarm hooks on the simulated GPIO lines: which line level makes an input
// active, the all-outdoor-unit wiring of inputs 1 and 2, and the output line.
#include "start/tamberlin_hooks.h"

#include "engine/tree_fixture.h"
#include "hw/gpio.h"
#include "hw/hw_dev.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Gives each test its own engine tree plus a descriptor on the simulated GPIO file, so a test sets
// a line from the board's side and then reads it through the hook under test.
class ExternalHooks : public tree_test::Tree {
protected:
    int lines = -1;
    ENTITY_ID all_odu = 0;

    void SetUp() override
    {
        tree_test::Tree::SetUp();
        ASSERT_EQ(gpioCntlInit(), 0);
        // Opened without O_CREAT, so the file has to exist by now; it is opened after gpioCntlInit
        // has succeeded.
        lines = open(unit_path(HW_SIM_GPIO_FILE).c_str(), O_RDWR);
        ASSERT_GE(lines, 0);
    }
    void TearDown() override
    {
        close(lines);
        tree_test::Tree::TearDown();
    }
    // "/platform/all-odu/admin" with the value given.
    void all_odu_admin(uint32_t value)
    {
        static const char *const admins[] = {"none", "disable", "enable"};
        static const DM_INT_DESC desc{nullptr, nullptr, nullptr, 0, 0, 0, 0, 3, admins, 0, nullptr};
        // The entity is made on the first call and its id kept, so later calls in the same test
        // only change the value. A test that never calls this runs without the entity.
        if (all_odu == 0) {
            ASSERT_EQ(DM_CreateEntity("platform", "platform", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
            ASSERT_EQ(DM_CreateEntity("all-odu", "all odu", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
            ASSERT_EQ(DM_CreateIntParam("all-odu", "admin", "admin", 1, 0, ALL_RW_LVL, &desc), 0);
            int platform = DM_CreateInstance("platform", DM_ROOT_ID, 0);
            ASSERT_GT(platform, 0);
            int id = DM_CreateInstance("all-odu", ENTITY_ID(platform), 0);
            ASSERT_GT(id, 0);
            all_odu = ENTITY_ID(id);
        }
        ASSERT_EQ(DM_IntSetByName(all_odu, "admin", 0, value, DO_MEM), 0);
    }
    void line(int n, int level) { ASSERT_EQ(hw_sim_gpio_write(lines, n, level), 0); }
};

TEST_F(ExternalHooks, InputsAreActiveWhileTheirLineIsLow)
{
    struct {
        int input, gpio;
    } inputs[] = {{1, 10}, {2, 11}, {3, 12}, {4, 13}, {5, 14}};
    // Each input is read before its own line is driven, while the lines of the inputs before it
    // are already low, so an input that followed a neighbour's line would show.
    for (auto in : inputs) {
        EXPECT_EQ(TAMBERLIN_external_input_get(in.input), 0) << in.input;
        line(in.gpio, 0);
        EXPECT_EQ(TAMBERLIN_external_input_get(in.input), 1) << in.input;
    }
    EXPECT_EQ(TAMBERLIN_external_input_get(6), 0);
    EXPECT_EQ(TAMBERLIN_external_input_get(0), 0);
    // Without the all-outdoor-unit entity the read is logged and counts as disabled.
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(TAMBERLIN_external_input_get(1), 1);
    EXPECT_NE(test_unit_log_since(mark).find("function - DM_IntGet - returned unexpected value - file:"),
              std::string::npos);
}

// With admin 2 (enable) input 1 reads 0 at both levels and input 2 is active on a high line; with
// admin 1 (disable) both are active on a low line again.
TEST_F(ExternalHooks, AllOutdoorUnitWiringTurnsInputsOneAndTwo)
{
    struct {
        uint32_t admin;
        int level, input1, input2;
    } cases[] = {{2, 0, 0, 0}, {2, 1, 0, 1}, {1, 0, 1, 1}, {1, 1, 0, 0}};
    for (auto c : cases) {
        all_odu_admin(c.admin);
        line(10, c.level);
        line(11, c.level);
        EXPECT_EQ(TAMBERLIN_external_input_get(1), c.input1) << c.admin << " " << c.level;
        EXPECT_EQ(TAMBERLIN_external_input_get(2), c.input2) << c.admin << " " << c.level;
    }
}

TEST_F(ExternalHooks, TheOutputDrivesLineEightInverted)
{
    struct {
        int value, level;
    } cases[] = {{0, 1}, {1, 0}, {0, 1}, {2, 0}};
    // Value 2 drives the line low just as 1 does.
    for (auto c : cases) {
        EXPECT_EQ(TAMBERLIN_external_output_set(1, c.value), 0);
        EXPECT_EQ(gpioGet(8), c.level) << c.value;
    }
    EXPECT_EQ(TAMBERLIN_external_output_set(1, 3), 0);  // nothing driven
    // Value 2 left the line at 0; had 3 been taken as 0, it would read 1.
    EXPECT_EQ(gpioGet(8), 0);
}

}  // namespace
