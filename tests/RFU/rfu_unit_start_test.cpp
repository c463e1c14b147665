// The outdoor unit on a unit started with sim/unit for each case: the start's connection and
// its configuration push, with the cable alarms, a line that corrupts frames and the entity's
// commands on the unit just started; and a warm restart of the unit during an ATPC override.
// The cases that share one started unit are in rfu_unit_test.cpp.
#include "RFU/rfu_unit_driver.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

class RfuUnitStart : public ::testing::Test, protected RfuDriver {
protected:
    TestUnit own{"rfu"};
    UnitParams own_params;

    RfuUnitStart()
    {
        unit = &own;
        params = &own_params;
    }
    void up()
    {
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(params->connect(*unit));
    }
    void up_connected()
    {
        up();
        ASSERT_TRUE(becomes("communication-status", "connected"));
        ASSERT_TRUE(becomes("rfu-type", "7300KX RFU"));
        ASSERT_TRUE(polled());
    }
};

TEST_F(RfuUnitStart, ConnectsConfiguresAndServes)
{
    up();
    ASSERT_TRUE(becomes("communication-status", "connected"));
    EXPECT_TRUE(becomes("rfu-type", "7300KX RFU"));
    // The cold push ends with the configuration flag; the unit then holds it.
    std::string sets;
    ASSERT_TRUE(test_wait_for([&] {
        sets += odu("sets", true);
        return sets.find("585 2 ") != std::string::npos;
    }, 60000));
    EXPECT_TRUE(test_wait_for([&] { return odu("params", true).find("585 2\n") != std::string::npos; }));

    // The IF cable: a short (bit 2 of aux register 8) wins over an open one (bit 1).
    tool({"set", "aux", "8", "6"});
    EXPECT_TRUE(becomes("cable-short", "raised", 20000)) << get("cable-short");
    EXPECT_EQ(get("cable-open"), "cleared");

    // A line that corrupts frames: the reliable link repeats them and the unit keeps serving.
    EXPECT_EQ(odu("corrupt 3"), "ok");
    EXPECT_EQ(odu("set 219 -100"), "ok");
    EXPECT_TRUE(becomes("rx-level", "-50"));
    EXPECT_EQ(get("communication-status"), "connected");

    std::string out = unit->shell("cd /radio/rfu\nshow-debug-flags\nshow-param-flags 0x1\nshow-debug-flags --help\n"
                                  "hardware-reset --help\nshow-param-flags 0x1 --help\n",
                                  nullptr, "yes\n");
    test_check_golden("rfu", out);
}

// A warm restart during an override applies it again once the unit is configured.
TEST_F(RfuUnitStart, AWarmRestartKeepsTheAtpcOverride)
{
    up_connected();
    for (auto &[name, value] : std::vector<std::pair<const char *, const char *>>{
             {"atpc-override-tx-level", "5"}, {"atpc-admin", "enable"}, {"atpc-timeout", "30"}})
        ASSERT_TRUE(set(name, value, 4)) << name;
    ASSERT_EQ(odu("set 218 15"), "ok");
    ASSERT_TRUE(becomes("atpc-override", "raised"));
    ASSERT_EQ(unit->down(), 0);
    up();
    EXPECT_TRUE(becomes("atpc-override", "raised"));
    ASSERT_TRUE(becomes("communication-status", "connected"));
    received.clear();
    EXPECT_TRUE(unit_got(38, 5));
    EXPECT_EQ(get("max-tx-level"), "15");
}

}  // namespace
