// A real unit's board: registers kept across a restart of the daemon, a device node
// missing from the board, and registers whose driver fails.
#include "hw/hw_sim.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <string>

namespace {

const char *const MAIN = "/dev/fpga";

uint16_t reg(const TestUnit &u, uint32_t addr)
{
    HW_SIM_REG r = {};
    EXPECT_EQ(hw_sim_reg_get(u.root, MAIN, 0, addr, &r), 0);
    return r.value;
}

// The unit wrote its init-complete code, so its start is over.
bool started(const TestUnit &u) { return (reg(u, 10) & 0x3F) == 21; }

::testing::AssertionResult has(const std::string &log, const std::string &line)
{
    if (log.find(line) != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << line << "\" in the log:\n" << log;
}

TEST(BoardUnit, RegistersOutliveTheDaemonAndFailingOnesMakeAColdStart)
{
    TestUnit u("board");
    ASSERT_EQ(hw_sim_reg_set(u.root, MAIN, 0, 8, 0x5A, 0xFF), 0);  // left by an earlier run
    ASSERT_EQ(u.up(), 0);
    ASSERT_TRUE(test_wait_for([&] { return started(u); }));
    ASSERT_EQ(u.down(), 0);
    EXPECT_EQ(reg(u, 8), 0x5A);

    // The code is there but the driver cannot read it: counted as 25, a cold start.
    ASSERT_EQ(hw_sim_reg_fault(u.root, MAIN, 0, 10, HW_SIM_FAIL_READ), 0);
    ASSERT_EQ(u.up(), 0);
    EXPECT_TRUE(has(u.log(), "cold reset event (0x19)"));
    EXPECT_TRUE(test_wait_for([&] { return test_read_file(u.path("/var/log/qomd_cfg.log")) == "set_to_def\nset_to_def\n"; }));
    ASSERT_EQ(u.down(), 0);

    // The code reads, the reset counter does not: a warm start, the counter's failure logged.
    ASSERT_EQ(hw_sim_reg_fault(u.root, MAIN, 0, 10, 0), 0);
    ASSERT_EQ(hw_sim_reg_fault(u.root, MAIN, 0, 15, HW_SIM_FAIL_READ), 0);
    ASSERT_EQ(u.up(), 0);
    std::string log = u.log();
    EXPECT_TRUE(has(log, "warm reset event (0x15)"));
    EXPECT_TRUE(has(log, "function - HW_API_COMMON_set_reset_counter(SW_RESET) - returned unexpected value"));
    EXPECT_EQ(reg(u, 15), 0);
}

TEST(BoardUnit, WithoutTheMainFpgaNodeTheUnitStillComesUp)
{
    TestUnit u("nofpga");
    ASSERT_EQ(hw_sim_node_missing(u.root, MAIN, true), 0);
    ASSERT_EQ(u.up(), 0);
    int rc = -1;
    u.shell("cli-ver\n", &rc);
    EXPECT_EQ(rc, 0);
    std::string log = u.log();
    // The blocks of "/dev/fpga" fail to open, the others open; nothing can be read or written.
    for (const char *block : {"COMMON", "AUX", "WAYSIDE", "ETHERNET", "FRAMER", "PROTECTION", "E1T1", "RADIO"})
        EXPECT_TRUE(has(log, std::string("(HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_") + block + ") != OK) in"));
    for (const char *block : {"LUT", "LIUC"})
        EXPECT_FALSE(has(log, std::string("(HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_") + block + ") != OK)"));
    EXPECT_TRUE(has(log, "cold reset event (0x19)"));
    EXPECT_TRUE(test_wait_for([&] {
        return u.log().find("function - HW_API_COMMON_set_sw_init_reg( init_complete ) - returned unexpected value") !=
               std::string::npos;
    }));
}

}  // namespace
