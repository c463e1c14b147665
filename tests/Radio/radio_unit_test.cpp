// The radio interface on real units: what the default board brings up with the radio
// enabled, and the operator's admin, which only asks for a reset until a cold restart applies
// it (a warm restart keeps the state the radio ran in).
#include "support/test_support.h"
#include "support/unit_params.h"
#include "support/unit_regs.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

const std::string RADIO = "/radio/";
const char *const RESET_TEXT = "A system reset is required for the change to take effect";

uint32_t reg(const TestUnit &u, const char *block, uint32_t n) { return test_fpga_reg(u, block, n); }
void set_reg(const TestUnit &u, const char *block, uint32_t n, uint32_t value) { test_set_fpga_reg(u, block, n, value); }

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

// The unit comes up again: warm after a clean stop (the init-complete code the last run left),
// cold when the board says so (code 24).
void restart(TestUnit &u, bool cold)
{
    ASSERT_TRUE(test_wait_for([&] { return (reg(u, "common", 10) & 0x3F) == 21; }));
    ASSERT_EQ(u.down(), 0);
    if (cold)
        set_reg(u, "common", 10, 24);
    ASSERT_EQ(u.up(), 0);
}

std::string events(const TestUnit &u) { return u.shell("cd /management/mng-services/event-service/event-log\nshow\n"); }

std::string reset_required(const TestUnit &u) { return u.shell("cd /platform\nshow system-reset-required\n"); }

}  // namespace

TEST(RadioUnit, DefaultBoardBringsUpTheRadioBranch)
{
    TestUnit u("radio-up");
    ASSERT_EQ(u.up(), 0);
    std::string tree = u.shell("show-tree\n");
    for (const char *node : {" radio\n", " framer\n", " user-channel\n", " eow\n"})
        EXPECT_TRUE(has(tree, node)) << node << tree;
    UnitParams p;
    ASSERT_TRUE(p.connect(u));
    EXPECT_EQ(p.get(RADIO + "radio-if-interface-operational-status"), "up");
    EXPECT_EQ(p.get(RADIO + "current-radio-admin"), "enable");
    EXPECT_TRUE(has(events(u), "Radio interface enabled"));
    EXPECT_EQ(reg(u, "aux", 8) & 0x40, 0u);
    // With no trail using a radio VC the capacity left is the script's: a count, not the
    // illegal-configuration mark. The TDM capacity reads the VCs of the script put into force at
    // start-up (8 in profile 0 of the generated library's tables).
    std::string available = p.get(RADIO + "current-available-capacity");
    EXPECT_GT(std::atol(available.c_str()), 0) << available;
    EXPECT_EQ(p.get(RADIO + "max-available-tdm-cap"), "8");
    EXPECT_FALSE(has(u.log(), "the radio capacity is not checked"));
    EXPECT_FALSE(has(u.log(), "Fail to init entity")) << u.log();
}

TEST(RadioUnit, AdminChangeWaitsForAColdRestart)
{
    TestUnit u("radio-admin");
    ASSERT_EQ(u.up(), 0);

    // A change only asks for a reset, and setting the running state back withdraws it.
    std::string out = u.shell("cd /radio\nset radio-if-interface disable\n", nullptr, "yes\n");
    EXPECT_TRUE(has(out, RESET_TEXT)) << out;
    EXPECT_TRUE(has(reset_required(u), "system-reset-required[1]=raised"));
    u.shell("cd /radio\nset radio-if-interface enable\n");
    EXPECT_TRUE(has(reset_required(u), "system-reset-required[1]=cleared"));
    u.shell("cd /radio\nset radio-if-interface disable\n", nullptr, "yes\n");

    // A warm restart keeps the radio as it ran, and asks again.
    restart(u, false);
    UnitParams p;
    ASSERT_TRUE(p.connect(u));
    EXPECT_EQ(p.get(RADIO + "current-radio-admin"), "enable");
    EXPECT_TRUE(has(u.shell("show-tree\n"), " framer\n"));
    EXPECT_TRUE(has(reset_required(u), "system-reset-required[1]=raised"));

    // A cold restart applies it: no radio modules, no order wire or user channel, the
    // outdoor unit's power off and the wayside disabled.
    restart(u, true);
    ASSERT_TRUE(p.connect(u));
    std::string tree = u.shell("show-tree\n");
    for (const char *node : {" framer\n", " user-channel\n", " eow\n"})
        EXPECT_FALSE(has(tree, node)) << node << tree;
    EXPECT_TRUE(has(tree, " radio\n"));
    EXPECT_EQ(p.get(RADIO + "radio-if-interface-operational-status"), "down");
    EXPECT_EQ(p.get(RADIO + "current-radio-admin"), "disable");
    EXPECT_EQ(reg(u, "aux", 8) & 0x40, 0x40u);
    EXPECT_EQ(p.get("/interfaces/wayside/admin"), "disable");
    EXPECT_EQ(p.get("/interfaces/wayside/entity-state.inhibit"), "yes");
    EXPECT_TRUE(has(events(u), "Radio interface disabled"));
    EXPECT_TRUE(has(reset_required(u), "system-reset-required[1]=cleared"));
    // A disabled radio offers no capacity.
    EXPECT_EQ(p.get(RADIO + "current-available-capacity"), "0");

    // Enabling asks for a reset again; a warm restart keeps the radio disabled and asks again.
    out = u.shell("cd /radio\nset radio-if-interface enable\n");
    EXPECT_TRUE(has(out, RESET_TEXT)) << out;
    restart(u, false);
    ASSERT_TRUE(p.connect(u));
    EXPECT_EQ(p.get(RADIO + "current-radio-admin"), "disable");
    EXPECT_FALSE(has(u.shell("show-tree\n"), " framer\n"));
    EXPECT_TRUE(has(reset_required(u), "system-reset-required[1]=raised"));
    EXPECT_FALSE(has(u.log(), "Fail to init entity")) << u.log();
}
