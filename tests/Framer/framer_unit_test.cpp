// The radio framer of a real unit, driven through the simulated framer block as the radio
// frame would change it: loss of frame, B1 errors turned into the BER index, alarms and PM,
// the digital loopback, and a counter that cannot be read.
#include "support/test_support.h"
#include "support/unit_params.h"
#include "support/unit_regs.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string FRAMER = "/radio/framer/";

struct FramerUnit : ::testing::Test {
    TestUnit unit{"framer"};
    UnitParams p;

    void SetUp() override
    {
        setenv("QOMD_TIME_SCALE", "0.1", 1);
        ASSERT_EQ(unit.up(), 0);
        ASSERT_TRUE(p.connect(unit));
        // Alarms report at once, without the start-up soak.
        ASSERT_TRUE(p.set("/management/mng-services/alarm-service/global-soak", "0"));
    }
    void TearDown() override { unsetenv("QOMD_TIME_SCALE"); }

    void set_reg(const char *block, uint32_t n, uint32_t value) { test_set_fpga_reg(unit, block, n, value); }
    uint32_t reg(const char *block, uint32_t n) { return test_fpga_reg(unit, block, n); }
    std::string sim_reg(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-reg", unit.root};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(test_run(argv, &out), 0) << out;
        return out;
    }
    bool becomes(const std::string &name, const std::string &value) { return p.becomes(FRAMER + name, value, 30000); }
    // ES, SES, BBE and UAS of the running 15-minute interval.
    std::vector<int> pm()
    {
        std::string text = p.get(FRAMER + "radio-pm-15min-interval");
        int es = 0, ses = 0, bbe = 0, uas = 0;
        char integrity = 0;
        if (std::sscanf(text.c_str(), "ES:%d, SES:%d, BBE:%d, UAS:%d, integrity:%c", &es, &ses, &bbe, &uas,
                        &integrity) != 5)
            return {};
        return {es, ses, bbe, uas};
    }
    size_t count_in_log(const std::string &line)
    {
        std::string log = unit.log();
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            n++;
        return n;
    }
};

}  // namespace

TEST_F(FramerUnit, LossOfFrameAndBitErrorsRaiseTheirAlarms)
{
    // A clean link: the window's byte count grows, the link is up.
    EXPECT_TRUE(becomes("radio-ber", "1e-11"));
    EXPECT_TRUE(becomes("std-trap-link-up", "raised"));
    EXPECT_EQ(p.get(FRAMER + "oper-status"), "up");

    // Loss of frame: the worst index, LOF raised, the BER alarms cleared, the link down.
    set_reg("framer", 11, 0x20);
    EXPECT_TRUE(becomes("radio-lof", "raised"));
    EXPECT_EQ(p.get(FRAMER + "radio-ber"), "1e-3");
    EXPECT_EQ(p.get(FRAMER + "radio-excessive-ber"), "cleared");
    EXPECT_EQ(p.get(FRAMER + "radio-signal-degrade"), "cleared");
    EXPECT_EQ(p.get(FRAMER + "oper-status"), "down");
    EXPECT_TRUE(becomes("std-trap-link-down", "raised"));
    EXPECT_EQ(p.get(FRAMER + "std-trap-link-up"), "cleared");

    // Frame back with 10000 errors a second over 1 kilobyte: excessive BER once the window
    // holds enough of them.
    set_reg("framer", 14, 0x400);
    set_reg("framer", 7, 10000);
    set_reg("framer", 11, 0);
    EXPECT_TRUE(becomes("radio-lof", "cleared"));
    EXPECT_TRUE(becomes("radio-excessive-ber", "raised"));
    EXPECT_EQ(p.get(FRAMER + "radio-ber"), "1e-3");
    EXPECT_EQ(p.get(FRAMER + "radio-signal-degrade"), "cleared");
    EXPECT_EQ(p.get(FRAMER + "oper-status"), "up");

    // Errors gone: once the window holds none, both BER alarms are clear.
    set_reg("framer", 7, 0);
    EXPECT_TRUE(becomes("radio-ber", "1e-8"));
    EXPECT_EQ(p.get(FRAMER + "radio-excessive-ber"), "cleared");
    EXPECT_EQ(p.get(FRAMER + "radio-signal-degrade"), "cleared");
}

TEST_F(FramerUnit, SeverelyErroredSecondsMakeTheLinkUnavailable)
{
    // What follows holds whether or not a 15-minute interval ends meanwhile (the new one
    // starts available and empty).
    // 2399 errors a second: errored seconds with their block errors, never severe.
    set_reg("framer", 7, 2399);
    std::vector<int> v;
    ASSERT_TRUE(test_wait_for([&] { return (v = pm()).size() == 4 && v[0] >= 3; }, 30000))
        << p.get(FRAMER + "radio-pm-15min-interval");
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 2399 * v[0]);
    EXPECT_EQ(v[3], 0);

    // 2400: after ten such seconds the link is unavailable and those seconds count only as
    // unavailable: ES, SES and BBE are what they were before them.
    set_reg("framer", 7, 2400);
    ASSERT_TRUE(test_wait_for([&] { return (v = pm()).size() == 4 && v[3] >= 10; }, 30000))
        << p.get(FRAMER + "radio-pm-15min-interval");
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 2399 * v[0]);
}

TEST_F(FramerUnit, DigitalLoopbackIsTheCommonBlocksRadioLoopback)
{
    ASSERT_TRUE(p.set(FRAMER + "radio-digital-loopback", "on"));
    EXPECT_EQ(reg("common", 3) & 0x07, 4u);
    ASSERT_TRUE(p.set(FRAMER + "radio-digital-loopback", "off"));
    EXPECT_EQ(reg("common", 3) & 0x07, 7u);
}

TEST_F(FramerUnit, AnUnreadableErrorCounterStopsThePmNotTheUnit)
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
