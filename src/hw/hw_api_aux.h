// The "aux" block of the main FPGA (8-bit, unit 0): the outdoor unit's power, cable and
// controls, the board temperature and status. Its MDIO window has a header of its own.
// Conventions in hw/hw_api.h.
#pragma once

#include <cstdint>

// Register 7 bit 2 and register 8 bit 7: controls of some outdoor-unit models (bit 2 set
// only for 1, bit 7 for any nonzero value).
int HW_API_COMMON_set_rfu_ctrl_bit2(int value);
int HW_API_COMMON_set_rfu_ctrl_bit7(int on);
// Register 8: the IF cable's short (bit 1) and status (bit 2), bit 3, outdoor-unit
// communication (bit 5) and power on the IF cable (bit 6).
int HW_API_COMMON_get_rfu_cable_short(uint8_t *on);
int HW_API_COMMON_get_rfu_cable_status(uint8_t *on);
int HW_API_COMMON_get_aux_reg8_bit3(uint8_t *on);
int HW_API_COMMON_set_rfu_comm_enable(int on);
int HW_API_COMMON_set_rfu_power(int on);
// Registers 9 and 10: the board temperature and the board status.
int HW_API_COMMON_get_temperature(uint8_t *temperature);
int HW_API_COMMON_get_aux_reg10(uint8_t *status);
