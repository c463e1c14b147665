// The radio framer of a real unit, driven through the simulated framer block as the radio
// frame would change it: loss of frame, B1 errors turned into the BER index, alarms and PM
// (the digital loopback and a counter that cannot be read share a unit in
// framer_shared_unit_test.cpp).
#include "Framer/framer_unit.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Each case starts a TestUnit of its own (OwnUnit): a clean link from the start, and a
// 15-minute interval that holds only the test's seconds.
struct FramerUnit : OwnUnit, FramerUnitBase {
    FramerUnit() : OwnUnit("framer"), FramerUnitBase(own_unit, own_p) {}
    void SetUp() override
    {
        setenv("QOMD_TIME_SCALE", "0.1", 1);
        start();
    }
    void TearDown() override { unsetenv("QOMD_TIME_SCALE"); }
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
