// Registers of a simulated unit's main FPGA as the board keeps them, by block name and
// block-relative register ("framer", 7), for the tests that play the hardware's part.
#pragma once

#include "support/test_support.h"

#include <cstdint>

// The register's value, or 0xFFFFFFFF when the block is unknown or the register unreadable.
uint32_t test_fpga_reg(const TestUnit &unit, const char *block, uint32_t reg);
// The board sets the register (all bits); a failed set fails the calling test.
void test_set_fpga_reg(const TestUnit &unit, const char *block, uint32_t reg, uint32_t value);
