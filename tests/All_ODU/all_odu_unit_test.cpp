// The all-ODU input on a real unit: "admin" of platform/all-odu drives GPIO 9 and turns
// external input 2 into the fan alarm in memory, "disable" gives the input its stored
// configuration back, a restart re-applies a stored "enable", and an extension board of a
// shelf has the entity disabled and inhibited.
#include "support/unit_params.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string SERVICE = "/management/mng-services/alarm-service";
const std::string EXTERNAL = SERVICE + "/alarm-external";
const std::string ADMIN = "/platform/all-odu/admin";
const std::string FAN_TEXT = "All-ODU Internal/External Fan Alarm";

struct AllOduUnit : ::testing::Test {
    TestUnit unit{"allodu"};
    UnitParams p;

    void SetUp() override { setenv("QOMD_TIME_SCALE", "0.1", 1); }  // ticks pass quickly
    void TearDown() override { unsetenv("QOMD_TIME_SCALE"); }

    // Starts the unit in slot code `slotid` of the backplane and connects; raises are not
    // held back by the start-up soak.
    void start(int slotid = 31)
    {
        std::string board = test_read_file(test_source_dir() + "/sim/board");
        size_t at = board.find("\nslotid ");
        ASSERT_NE(at, std::string::npos);
        board = board.substr(0, at) + "\nslotid " + std::to_string(slotid) + "\n";
        unit_mkdirs(unit.path("/sim"));
        test_write_file(unit.path("/sim/board"), board);
        ASSERT_EQ(unit.up(), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.set(SERVICE + "/global-soak", "0"));
    }
    void restart(int slotid = 31)
    {
        ASSERT_EQ(unit.down(), 0);
        start(slotid);
    }

    std::string input(const char *param) { return p.get(EXTERNAL + "/" + param + "[2]"); }
    // The level of a GPIO line ("0" or "1"), or sets it as the board's wiring would.
    std::string gpio(int line, int level = -1)
    {
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-gpio", unit.root};
        if (level < 0)
            argv.insert(argv.end(), {"get", std::to_string(line)});
        else
            argv.insert(argv.end(), {"set", std::to_string(line), std::to_string(level)});
        std::string out;
        EXPECT_EQ(test_run(argv, &out), 0) << out;
        return out.empty() ? out : out.substr(0, out.size() - 1);
    }
    // Input 2 as a user configured it (stored).
    void configure_input_2()
    {
        ASSERT_TRUE(p.set(EXTERNAL + "/external-input.text[2]", "door open"));
        ASSERT_TRUE(p.set(EXTERNAL + "/external-input.severity[2]", "major"));
        ASSERT_TRUE(p.set(EXTERNAL + "/external-input.admin[2]", "enable"));
    }
    void expect_user_input_2()
    {
        EXPECT_EQ(input("external-input.text"), "door open");
        EXPECT_EQ(input("external-input.severity"), "major");
        EXPECT_EQ(input("external-input.admin"), "enable");
    }
    void expect_fan_input_2()
    {
        EXPECT_EQ(input("external-input.text"), FAN_TEXT);
        EXPECT_EQ(input("external-input.severity"), "warning");
        EXPECT_EQ(input("external-input.admin"), "enable");
    }
};

TEST_F(AllOduUnit, EnableMakesInputTwoTheFanAlarmAndDisableGivesItBack)
{
    start();
    size_t mark = unit.log().size();
    EXPECT_EQ(p.get(ADMIN), "disable");
    configure_input_2();
    ASSERT_TRUE(p.set(EXTERNAL + "/external-input.admin[1]", "enable"));
    gpio(10, 0);  // input 1's contact closed
    EXPECT_TRUE(p.becomes(EXTERNAL + "/ext-in-alarm[1]", "raised"));
    EXPECT_EQ(p.get(EXTERNAL + "/ext-in-alarm[2]"), "cleared");  // line 11 high: contact open

    ASSERT_TRUE(p.set(ADMIN, "enable"));
    EXPECT_EQ(gpio(9), "1");
    expect_fan_input_2();
    // The fan alarm is active on a high level; input 1 carries the 3 V and never alarms.
    EXPECT_TRUE(p.becomes(EXTERNAL + "/ext-in-alarm[2]", "raised"));
    EXPECT_EQ(p.get(EXTERNAL + "/ext-in-alarm.severity[2]"), "warning");
    EXPECT_TRUE(p.becomes(EXTERNAL + "/ext-in-alarm[1]", "cleared"));
    gpio(11, 0);
    EXPECT_TRUE(p.becomes(EXTERNAL + "/ext-in-alarm[2]", "cleared"));
    gpio(11, 1);
    EXPECT_TRUE(p.becomes(EXTERNAL + "/ext-in-alarm[2]", "raised"));

    // The active fan alarm is cleared and the input is the user's again.
    ASSERT_TRUE(p.set(ADMIN, "disable"));
    EXPECT_EQ(gpio(9), "0");
    expect_user_input_2();
    EXPECT_EQ(p.get(EXTERNAL + "/ext-in-alarm[2]"), "cleared");
    EXPECT_EQ(p.get(EXTERNAL + "/ext-in-alarm.severity[2]"), "major");
    EXPECT_TRUE(p.becomes(EXTERNAL + "/ext-in-alarm[1]", "raised"));
    // The input hook reads the setting on every tick without a failure line.
    std::string log = unit.log().substr(mark);
    EXPECT_EQ(log.find("tamberlin_hooks"), std::string::npos) << log;
}

TEST_F(AllOduUnit, TheOverrideIsNeverStoredAndARestartAppliesItAgain)
{
    start();
    configure_input_2();
    ASSERT_TRUE(p.set(ADMIN, "enable"));
    ASSERT_EQ(unit.down(), 0);
    gpio(9, 0);  // the board's reset leaves the output off
    start();
    EXPECT_EQ(p.get(ADMIN), "enable");
    EXPECT_EQ(gpio(9), "1");
    expect_fan_input_2();
    // What the user stored for input 2 outlived the override and the restart.
    ASSERT_TRUE(p.set(ADMIN, "disable"));
    expect_user_input_2();
    // A stored "disable" changes nothing at start.
    ASSERT_EQ(unit.down(), 0);
    gpio(9, 1);
    start();
    EXPECT_EQ(p.get(ADMIN), "disable");
    EXPECT_EQ(gpio(9), "1");
    expect_user_input_2();
}

TEST_F(AllOduUnit, AnExtensionBoardHasItDisabledAndInhibitedWhateverIsStored)
{
    start();
    configure_input_2();
    ASSERT_TRUE(p.set(ADMIN, "enable"));
    ASSERT_EQ(unit.down(), 0);
    gpio(9, 0);
    start(20);  // slot 3
    EXPECT_EQ(p.get(ADMIN), "disable");
    EXPECT_EQ(p.get("/platform/all-odu/entity-state.inhibit"), "yes");
    EXPECT_EQ(gpio(9), "0");
    expect_user_input_2();
    // Users cannot reach it.
    EXPECT_EQ(p.get(ADMIN, 2), "-");
    EXPECT_FALSE(p.set(ADMIN, "enable", 2));
    EXPECT_EQ(gpio(9), "0");
}

}  // namespace
