/*
 * Adds a block's base to a block-relative register number and reads or writes the register at that
 * address in the simulated unit's root.
 */
#include "support/unit_regs.h"

#include "hw/hw_api.h"
#include "hw/hw_sim.h"

#include <gtest/gtest.h>

uint32_t test_fpga_reg(const TestUnit &unit, const char *block, uint32_t reg)
{
    HW_SIM_REG r;
    const FPGA_DEVICE *dev = HW_API_find_fpga_dev(block);
    if (dev == nullptr || hw_sim_reg_get(unit.root, "/dev/fpga", 0, dev->base + reg, &r) != 0)
        return 0xFFFFFFFFu;
    return r.value;
}

void test_set_fpga_reg(const TestUnit &unit, const char *block, uint32_t reg, uint32_t value)
{
    const FPGA_DEVICE *dev = HW_API_find_fpga_dev(block);
    ASSERT_NE(dev, nullptr) << block;
    // The mask 0xFFFF covers all 16 bits written; higher bits of value are dropped, so 0x12345 is
    // written as 0x2345.
    ASSERT_EQ(hw_sim_reg_set(unit.root, "/dev/fpga", 0, dev->base + reg, uint16_t(value), 0xFFFF), 0);
}
