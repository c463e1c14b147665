// The registers of the common FPGA block that start-up reads and writes before any module
// exists: the software-init field (the restart cause the previous run left) and the reset
// counter. 0/-1 results.
#pragma once

#include <cstdint>

#define SW_RESET 1  // reset kind counted in the low 4 bits of the reset counter

// The software-init field (6 bits) of register 10; -1 when it cannot be read.
int HW_API_COMMON_get_sw_init_reg(uint8_t *value);
int HW_API_COMMON_set_sw_init_reg(uint8_t value);
// Adds one reset of the kind: kind 2 in the high 4 bits, any other in the low 4 bits, each
// saturating at 15. -1 when the register cannot be read or written.
int HW_API_COMMON_set_reset_counter(int kind);
