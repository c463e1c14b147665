// The start-up of a real unit: cold and warm restarts told from the code the last run left in
// the board's common block, the configuration script, the reset-required marker and the
// start-up soak of the alarms. (What a bare unit shows: tree_bare_unit_test.cpp.)
#include "hw/hw_sim.h"
#include "support/request_client.h"
#include "support/test_support.h"
#include "util/bytes.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A register of the unit's common FPGA block, as the board keeps it.
uint32_t reg(const TestUnit &u, int n)
{
    HW_SIM_REG r;
    if (hw_sim_reg_get(u.root, "/dev/fpga", 0, uint32_t(n), &r) != 0)
        return 0xFFFFFFFFu;
    return r.value;
}

void set_reg(const TestUnit &u, int n, uint32_t value)
{
    ASSERT_EQ(hw_sim_reg_set(u.root, "/dev/fpga", 0, uint32_t(n), uint16_t(value), 0xFFFF), 0);
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Up again after a clean stop; the init-complete code is written once the engine is up.
void restart(TestUnit &u)
{
    ASSERT_TRUE(test_wait_for([&] { return (reg(u, 10) & 0x3F) == 21; }));
    ASSERT_EQ(u.down(), 0);
    ASSERT_EQ(u.up(), 0);
}

}  // namespace

TEST(TreeUnit, ColdStartRunsTheConfigScriptWarmStartDoesNot)
{
    TestUnit u("warm");
    ASSERT_EQ(u.up(), 0);
    EXPECT_NE(u.log().find("cold reset event (0x0)"), std::string::npos);
    EXPECT_EQ(test_read_file(u.path("/var/log/qomd_cfg.log")), "set_to_def\n");

    // Code 21 left by the last run: a warm start, one software reset counted.
    restart(u);
    EXPECT_NE(u.log().find("warm reset event (0x15)"), std::string::npos) << u.log();
    EXPECT_EQ(test_read_file(u.path("/var/log/qomd_cfg.log")), "set_to_def\n");
    EXPECT_EQ(reg(u, 15) & 0xF, 1u);

    // Code 22 is warm too, without a reset counted; 24 (the board asked for a cold one) is cold.
    struct {
        uint32_t code;
        const char *line;
        size_t script_runs;
        uint32_t resets;
    } cases[] = {{22, "warm reset event (0x16)", 1, 1}, {24, "cold reset event (0x18)", 2, 1}};
    for (auto &c : cases) {
        ASSERT_TRUE(test_wait_for([&] { return (reg(u, 10) & 0x3F) == 21; }));
        ASSERT_EQ(u.down(), 0);
        set_reg(u, 10, c.code);
        ASSERT_EQ(u.up(), 0);
        EXPECT_NE(u.log().find(c.line), std::string::npos) << c.code;
        EXPECT_EQ(count(test_read_file(u.path("/var/log/qomd_cfg.log")), "set_to_def\n"), c.script_runs) << c.code;
        EXPECT_EQ(reg(u, 15) & 0xF, c.resets) << c.code;
    }
}

TEST(TreeUnit, WarmStartRaisesTheResetRequiredAlarmAgainOnlyWithItsMarker)
{
    TestUnit u("marker");
    ASSERT_EQ(u.up(), 0);
    const std::string show = "cd /platform\nshow system-reset-required\n";
    EXPECT_NE(u.shell(show).find("system-reset-required[1]=cleared"), std::string::npos);
    restart(u);
    EXPECT_NE(u.shell(show).find("system-reset-required[1]=cleared"), std::string::npos);

    test_write_file(u.path("/var/db/reset_alarm.text"), "system-reset-required");
    restart(u);
    EXPECT_NE(u.shell(show).find("system-reset-required[1]=raised"), std::string::npos);
}

TEST(TreeUnit, AlarmsSoakLongerUntilTheStartUpSoakEnds)
{
    TestUnit u("soak");
    setenv("QOMD_TIME_SCALE", "0.05", 1);  // the 90 s of the start-up soak pass in 4.5 s
    ASSERT_EQ(u.up(), 0);
    unsetenv("QOMD_TIME_SCALE");
    RequestClient c;
    ASSERT_TRUE(test_wait_for([&] { return c.connect(u.path("/tmp/vrex1")); }));
    auto soak = [&] {
        RequestReply r;
        if (!c.call(FID_DM_IntGet, {rq_str("/management/mng-services/alarm-service/global-soak"), rq_out(4), rq_int(0)},
                    &r) ||
            r.retval != 0 || r.data.size() != 4)
            return uint32_t(0xFFFFFFFFu);
        return be_get32(reinterpret_cast<const uint8_t *>(r.data.data()));
    };
    EXPECT_EQ(soak(), 500u);
    EXPECT_TRUE(test_wait_for([&] { return soak() == 0; }, 30000));
    EXPECT_EQ(u.log().find("Failed to set global soak"), std::string::npos) << u.log();
}
