// The modem entity on a running unit against the simulated modem chip: the cold boot with
// its reset pulses, a missing or unbootable firmware, the warm restart and the watchdog that
// resets the board (the status the chip reports and the debug commands share a unit in
// modem_chip_unit_test.cpp).
#include "Modem/modem_unit.h"

#include <cstdio>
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

// The fields of a modem PM line ("NAME:value, ..."), "-" for a missing one.
std::string pm_field(const std::string &record, const std::string &name)
{
    size_t at = record.find(name + ":");
    return at == std::string::npos ? std::string("-")
                                   : record.substr(at + name.size() + 1, record.find(',', at) - at - name.size() - 1);
}

// A board whose main FPGA has the MSE capability keeps the modem's PM: every second the
// FPGA's MSE (which follows the chip's) and LDPC readings and the chip's XPI fold into the
// current 15-minute record, each closed quarter into the day; an interval's minimum and
// maximum are those of the values that went in, the first setting both.
TEST_F(ModemUnit, ABoardWithTheMseCapabilityKeepsTheReadingsThatWentIn)
{
    // Radio registers 7 and 6: the LDPC minimum and maximum (mantissa and exponent): a stress
    // of 0 and the largest reading, which must not overflow. Set before the first second.
    sim_reg({"set", "radio", "7", "0"});
    sim_reg({"set", "radio", "6", "0xFF"});
    start("mse-capability 1\n");
    // A quarter of 30 engine seconds.
    ASSERT_TRUE(p.set("/management/mng-services/pm-service/debug-time-factor", "30"));
    // The chip's MSE: -36.0 dB (locked), then -35.2 dB again; the XPI far above its range,
    // then below it (-1.0 dB), both valid.
    // Status record 36 as the chip sends it: locked, the MSE in tenths of dB, little-endian.
    auto mse = [](int tenths) {
        char hex[80];
        std::snprintf(hex, sizeof hex, "0100D8FF%02X%02X0C000000C8%044d", unsigned(tenths & 0xFF),
                      unsigned((tenths >> 8) & 0xFF), 0);
        return std::string("status 36 ") + hex;
    };
    ASSERT_EQ(chip(mse(-360)), "ok");
    EXPECT_TRUE(p.becomes(MODEM + "/mse", "-36.0"));
    ASSERT_EQ(chip("status 42 00200000000000000000000000"), "ok");
    EXPECT_TRUE(p.becomes(MODEM + "/xpi", "99.0"));
    ASSERT_EQ(chip(mse(-352)), "ok");
    EXPECT_TRUE(p.becomes(MODEM + "/mse", "-35.20"));
    ASSERT_EQ(chip("status 42 F6FFFFFF000000000000000000"), "ok");
    EXPECT_TRUE(p.becomes(MODEM + "/xpi", "0.0"));
    // The day holds every second since the start once a quarter after the last change has
    // closed into it.
    std::string day;
    EXPECT_TRUE(test_wait_for([&] {
        day = p.get(MODEM + "/pm-24hour-interval");
        return pm_field(day, "MIN_XPI") == "0.0" && pm_field(day, "MAX_XPI") == "99.0";
    }, 60000)) << day;
    const std::pair<const char *, const char *> folded[] = {
        {"MIN_MSE", "-36.0[db]"}, {"MAX_MSE", "-35.2[db]"}, {"MIN_LDPS", "0*10e-8"},
        {"MAX_LDPS", "92610232*10e-8"}, {"MIN_XPI", "0.0"}, {"MAX_XPI", "99.0"}};
    for (const auto &[name, value] : folded)
        EXPECT_EQ(pm_field(day, name), value) << day;
    // -35.2 dB is below the threshold of -30 dB, 0 dB XPI below its 15 dB.
    int below = std::atoi(pm_field(day, "BELOW_XPI_THRESH").c_str());
    EXPECT_EQ(pm_field(day, "ABOVE_MSE_THRESH"), "0") << day;
    EXPECT_GE(below, 1) << day;
    // A quarter closed on a steady link: both ends are its one reading.
    std::string quarter;
    EXPECT_TRUE(test_wait_for([&] {
        quarter = p.get(MODEM + "/pm-15min-interval[1]");
        return pm_field(quarter, "MAX_XPI") == "0.0";
    }, 60000)) << quarter;
    for (const char *name : {"MIN_MSE", "MAX_MSE"})
        EXPECT_EQ(pm_field(quarter, name), "-35.2[db]") << quarter;
    EXPECT_EQ(pm_field(quarter, "MIN_XPI"), "0.0") << quarter;
}

// Without the capability no reading is taken: closed intervals show no minimum or maximum
// that nothing measured.
TEST_F(ModemUnit, ABoardWithoutTheMseCapabilityShowsNoReadingInItsIntervals)
{
    start();
    ASSERT_TRUE(p.set("/management/mng-services/pm-service/debug-time-factor", "100"));
    EXPECT_TRUE(test_wait_for([&] { return p.get(MODEM + "/pm-15min-interval[1]") != "-"; }, 60000));
    for (const char *name : {"pm-15min-interval[1]", "pm-24hour-interval"}) {
        std::string record = p.get(MODEM + "/" + name);
        for (const char *field : {"MIN_MSE", "MAX_MSE"})
            EXPECT_EQ(pm_field(record, field), "0.0[db]") << name << ": " << record;
        for (const char *field : {"MIN_LDPS", "MAX_LDPS"})
            EXPECT_EQ(pm_field(record, field), "0*10e-8") << name << ": " << record;
        for (const char *field : {"MIN_XPI", "MAX_XPI"})
            EXPECT_EQ(pm_field(record, field), "0.0") << name << ": " << record;
    }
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
