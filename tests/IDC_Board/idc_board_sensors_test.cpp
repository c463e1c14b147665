// The board's supervision on one unit of the default board (time scale 0.1), shared by the
// cases: the input voltage's threshold and hysteresis and the alarm logged while it lasts,
// the up time, the backplane alarms a stand-alone board does not offer, and a failing
// sensor that leaves its value while the rest goes on. Each case puts the sensors it
// changed back to a healthy board's (25 degrees, 48 V) before it ends.
#include "idc_board_health.h"

#include "hw/hw_sim.h"
#include "support/test_support.h"
#include "support/unit_params.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

using namespace idc_health;

constexpr int ENGINE_MINUTE_MS = 60 * 100 + 9000;  // 60 engine seconds at the 0.1 scale, and slack

struct HealthUnit : ::testing::Test {
    static inline std::unique_ptr<TestUnit> unit;
    static inline std::unique_ptr<UnitParams> p;
    static inline std::string first_voltage;  // as read right after the start

    static void SetUpTestSuite()
    {
        unit = std::make_unique<TestUnit>("health");
        p = std::make_unique<UnitParams>();
        start(test_board({}), *unit, *p, {"QOMD_TIME_SCALE=0.1"});
        first_voltage = p->get(IDC + "voltage-input");
    }
    static void TearDownTestSuite()
    {
        p.reset();
        unit.reset();
    }

    // A healthy board's input voltage again, its alarm cleared.
    static void healthy_voltage()
    {
        aux(*unit, 10, VOLTAGE_48V);
        EXPECT_TRUE(p->becomes(IDC + "voltage-input", "48"));
        EXPECT_TRUE(p->becomes(IDC + "low-input-voltage", "cleared"));
    }
};

// The default board (sub-type 1); the board of sub-type 6 has a lower threshold (HealthOwnUnit).
TEST_F(HealthUnit, LowInputVoltageHasAThresholdAndAHysteresis)
{
    EXPECT_EQ(first_voltage, "48");  // a new board's supply
    check_voltage_steps(*unit, *p,
                        {{116, "39", "raised", "LOW_INPUT_VOLTAGE_ALARM Raise: curr voltage=39"},
                         {120, "41", "raised", "LOW_INPUT_VOLTAGE_ALARM Raise: curr voltage=41"},
                         {123, "42", "raised", ""},
                         {126, "43", "cleared", "LOW_INPUT_VOLTAGE_ALARM Cleared: curr voltage=43"}});

    // A raised alarm is logged again every second while it lasts.
    size_t from = unit->log().size();
    aux(*unit, 10, 116);
    EXPECT_TRUE(test_wait_for([&] {
        std::string log = unit->log().substr(from);
        size_t n = 0;
        for (size_t at = log.find("Raise: curr voltage=39"); at != std::string::npos; at = log.find("Raise", at + 1))
            n++;
        return n >= 3;
    }));
    healthy_voltage();
}

TEST_F(HealthUnit, UpTimeCountsSecondsInHundredths)
{
    uint32_t up = 0;
    ASSERT_TRUE(test_wait_for([&] {
        up = uint32_t(std::strtoul(p->get(IDC + "system-up-time").c_str(), nullptr, 10));
        return up >= 1000;
    }));
    EXPECT_EQ(up % 100, 0u);
}

TEST_F(HealthUnit, AStandAloneBoardHasNoBackplaneAlarms)
{
    EXPECT_TRUE(inhibited(*unit, "lvds-backplane-error-main"));
    EXPECT_TRUE(inhibited(*unit, "lvds-backplane-error-extn"));
    EXPECT_FALSE(inhibited(*unit, "lvds-db-error"));
}

TEST_F(HealthUnit, AFailingSensorLeavesItsValueAndTheRestGoesOn)
{
    ASSERT_EQ(hw_sim_reg_fault(unit->root, "/dev/fpga", 0, AUX_BASE + 9, HW_SIM_FAIL_READ), 0);
    size_t from = unit->log().size();
    aux(*unit, 9, 24);
    EXPECT_TRUE(logged(*unit, "HW_API_COMMON_get_temperature", from, ENGINE_MINUTE_MS));
    EXPECT_EQ(p->get(IDC + "temperature"), "25C");
    aux(*unit, 10, 126);
    EXPECT_TRUE(p->becomes(IDC + "voltage-input", "43"));

    aux(*unit, 9, TEMPERATURE_25C);
    ASSERT_EQ(hw_sim_reg_fault(unit->root, "/dev/fpga", 0, AUX_BASE + 9, 0), 0);
    healthy_voltage();
}

}  // namespace
