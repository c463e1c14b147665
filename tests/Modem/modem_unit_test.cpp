// The modem entity on a running unit against the simulated modem chip: the cold boot with
// its reset pulses, a missing or unbootable firmware, the warm restart and the watchdog that
// resets the board (the status the chip reports and the debug commands share a unit in
// modem_chip_unit_test.cpp).
#include "Modem/modem_unit.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Each case starts a TestUnit of its own (OwnUnit): what the start does, a board of its own, a
// chip that never boots, a board reset.
struct ModemUnit : OwnUnit, ModemUnitBase {
    ModemUnit() : OwnUnit("modem"), ModemUnitBase(own_unit, own_p) {}
    void SetUp() override
    {
        setenv("QOMD_TIME_SCALE", "0.1", 1);
        ModemUnitBase::SetUp();
    }
    void TearDown() override { unsetenv("QOMD_TIME_SCALE"); }
};

TEST_F(ModemUnit, ColdStartPulsesTheResetsAndBootsTheFirmware)
{
    start();
    EXPECT_EQ(lines_pulsed(pulses()), (std::vector<int>{5, 4, 4}));
    std::vector<std::string> steps = boot_steps(chip("log"));
    ASSERT_GE(steps.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 9),
              (std::vector<std::string>{"first-stage 8192", "4->10", "0->0", "1->0", "1->0", "1->0", "2->0",
                                        "unanswered 3", "4->0"}));
    EXPECT_TRUE(p.becomes(MODEM + "/modem-version", "4.2.17"));
    EXPECT_EQ(modem("firmware-file-missing-alarm"), "cleared");
    EXPECT_EQ(modem("firmware-load-error-alarm"), "cleared");

    // A warm restart finds the firmware running: no pulse, the version read from the chip.
    std::string before = pulses();
    ASSERT_EQ(unit.down(), 0);
    // Init-complete 21: warm (bits 0-5; the bridge keeps its own two above them).
    ASSERT_EQ(std::stoul(sim_reg({"get", "common", "10"}), nullptr, 16) & 0x3f, 0x15u);
    ASSERT_EQ(unit.up(), 0);
    ASSERT_TRUE(p.connect(unit));
    EXPECT_EQ(modem("modem-version"), "4.2.17");
    // The modem's lines stay still (the bridge may reset the switch on a line of its own).
    EXPECT_EQ(lines_pulsed(pulses()), lines_pulsed(before));
}

TEST_F(ModemUnit, AMissingFirmwareRaisesItsAlarmAndTheUnitServesOn)
{
    start("radio-images missing\n");
    EXPECT_EQ(lines_pulsed(pulses()), std::vector<int>{});
    EXPECT_TRUE(p.becomes(MODEM + "/firmware-file-missing-alarm", "raised"));
    EXPECT_EQ(modem("modem-version"), "N/A");
    EXPECT_NE(unit.log().find("ERROR in MODEM_upload_file file /usr/local/lib/idu_fw/pvg610.fw not exist!!"),
              std::string::npos);
    EXPECT_EQ(p.get("/platform/inventory/board-type"), "7");
}

TEST_F(ModemUnit, AChipThatNeverAnswersGetsThreeBootsThenTheLoadErrorAlarm)
{
    start();
    ASSERT_EQ(chip("silent on"), "ok");
    std::string before = pulses();
    shell("debug-set-test 2\n");
    // The test's own cold pulse, then three rounds of warm, cold and the boot's cold pulse.
    EXPECT_EQ(lines_pulsed(pulses().substr(before.size())), (std::vector<int>{4, 5, 4, 4, 5, 4, 4, 5, 4, 4}));
    EXPECT_TRUE(p.becomes(MODEM + "/firmware-load-error-alarm", "raised"));
    EXPECT_EQ(modem("modem-version"), "N/A");
}

TEST_F(ModemUnit, AChipWatchdogResetsTheBoardAndEndsTheModem)
{
    start();
    EXPECT_TRUE(p.becomes(MODEM + "/modem-version", "4.2.17"));
    sim_reg({"set", "radio", "10", "1", "1"});
    sim_reg({"set", "framer", "19", "1", "3"});
    EXPECT_TRUE(test_wait_for([&] { return (std::stoul(sim_reg({"get", "common", "10"}), nullptr, 16) & 0x3f) == 0x18; /* a cold reset (24) asked for */ }, 30000));
    EXPECT_TRUE(test_wait_for([&] {
        return test_read_file(unit.path("/var/log/event.log")).find("modem-wd-reset-event") != std::string::npos;
    }));
    EXPECT_NE(unit.log().find("modem WD (wd_event)"), std::string::npos);
}

}  // namespace
