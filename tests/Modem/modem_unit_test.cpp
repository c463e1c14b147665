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

// A board whose main FPGA has the MSE capability keeps the modem's PM: every second the
// FPGA's MSE and LDPC readings and the chip's XPI fold into the current 15-minute record,
// the XPI within its 0..99 dB range, the largest LDPC reading without overflow, and the
// seconds over the thresholds counted.
TEST_F(ModemUnit, ABoardWithTheMseCapabilityFoldsItsReadingsIntoThe15MinuteRecord)
{
    // Radio registers 1 and 0: the MSE minimum and maximum (-2 x value, tenths of dB); 7 and
    // 6: the LDPC minimum and maximum (mantissa and exponent). Set before the first second.
    for (const auto &[reg, value] : {std::pair<const char *, const char *>{"1", "30"}, {"0", "20"}, {"7", "0x40"},
                                     {"6", "0xFF"}})
        sim_reg({"set", "radio", reg, value});
    start("mse-capability 1\n");
    auto field = [](const std::string &record, const std::string &name) {
        size_t at = record.find(name + ":");
        return at == std::string::npos ? std::string("-")
                                       : record.substr(at + name.size() + 1, record.find(',', at) - at - name.size() - 1);
    };
    // The chip's XPI far above the range, then below it (-1.0 dB), both valid: the record
    // keeps both ends. (An interval that ends between the two starts a record without the
    // first: the pair is given again.)
    std::string record;
    for (int pair = 0; pair < 3 && !(field(record, "MIN_XPI") == "0.0" && field(record, "MAX_XPI") == "99.0"); pair++) {
        ASSERT_EQ(chip("status 42 00200000000000000000000000"), "ok");
        EXPECT_TRUE(p.becomes(MODEM + "/xpi", "99.0"));
        ASSERT_EQ(chip("status 42 F6FFFFFF000000000000000000"), "ok");
        EXPECT_TRUE(p.becomes(MODEM + "/xpi", "0.0"));
        test_wait_for([&] {
            record = p.get(MODEM + "/pm-15min-interval");
            return field(record, "MIN_XPI") == "0.0";
        });
    }
    EXPECT_EQ(field(record, "MIN_XPI"), "0.0") << record;
    EXPECT_EQ(field(record, "MAX_XPI"), "99.0") << record;
    const std::pair<const char *, const char *> folded[] = {
        {"MIN_MSE", "-6.0[db]"}, {"MAX_MSE", "-4.0[db]"}, {"MIN_LDPS", "5*10e-8"}, {"MAX_LDPS", "92610232*10e-8"}};
    for (const auto &[name, value] : folded)
        EXPECT_EQ(field(record, name), value) << record;
    // -4.0 dB is above the threshold of -30 dB every second, 0 dB XPI below its threshold.
    EXPECT_TRUE(test_wait_for([&] {
        record = p.get(MODEM + "/pm-15min-interval");
        int above = std::atoi(field(record, "ABOVE_MSE_THRESH").c_str());
        return above >= 1 && above <= 900 && std::atoi(field(record, "BELOW_XPI_THRESH").c_str()) >= 1;
    })) << record;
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
