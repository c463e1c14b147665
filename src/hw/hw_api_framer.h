// The radio path's registers of the main FPGA: the "framer" block (radio frame, ACM
// profiles, B1 counters), the "radio" block (modem PM and watchdog) and the MSE capability
// bit of the common block. Conventions in hw/hw_api.h: 0, or the failing access's result;
// getters through out-pointers, "in place" ones not shifted down.
#pragma once

#include <cstdint>

// Framer block.
int HW_API_FRAMER_get_b1_error_count(uint16_t *count);   // 16-bit register 7
int HW_API_FRAMER_get_b1_bytes_count(uint16_t *count);   // 16-bit register 14
int HW_API_FRAMER_get_modem_engine_enable(uint8_t *on);  // register 9 bit 7
int HW_API_FRAMER_set_modem_engine_enable(int on);       // bit 7 = bit 0 of on
// Register 10: the profile of an asymmetric script (high nibble, shifted down), the low
// nibble in place, and both written at once: ((p + 8) << 4) | p when asymmetric, else
// (p << 4) | p.
int HW_API_FRAMER_get_reg10_profile(uint8_t *profile);
int HW_API_FRAMER_get_reg10_low(uint8_t *value);
int HW_API_FRAMER_write_reg10_block(int profile, int asymmetric);
// Register 11, in place: loss of frame (0 or 0x20) and ACM (0 or 0x02); test for nonzero.
int HW_API_FRAMER_get_LOF_status(uint8_t *status);
int HW_API_FRAMER_get_ACM_status(uint8_t *status);
// Register 12: the current receive (high nibble, shifted down) and transmit ACM profiles.
int HW_API_FRAMER_get_acm_rx_profile(uint8_t *profile);
int HW_API_FRAMER_get_acm_tx_profile(uint8_t *profile);
// Register 13: the profile below which Ethernet traffic is shut.
int HW_API_FRAMER_set_eth_shutdown_threshold(uint8_t profile);
int HW_API_FRAMER_get_eth_shutdown_threshold(uint8_t *profile);
int HW_API_FRAMER_set_pre_notification(uint8_t value);  // register 18
// Register 19 bits 1-0: 1 for the pattern 01 only (read after a modem watchdog event).
int HW_API_FRAMER_get_reg19(uint8_t *value);
// Register 21: the minimum and maximum profile nibbles of the ACM PM, whole, the low
// nibble in place and the high one shifted down.
int HW_API_FRAMER_get_acm_pm_profiles(uint8_t *value);
int HW_API_FRAMER_get_acm_pm_low_nibble(uint8_t *value);
int HW_API_FRAMER_get_acm_pm_high_nibble(uint8_t *value);
// Registers 29 and 30: most and fewest TDM interfaces carried in the PM interval.
int HW_API_ACM_get_pm_max_actual_tdm_ifs(uint8_t *count);
int HW_API_ACM_get_pm_min_actual_tdm_ifs(uint8_t *count);

// Radio block: modem PM values, the modem watchdog event (register 10 bit 0, in place) and
// the low nibble of register 20.
int HW_API_COMMON_get_radio_reg0(uint8_t *value);
int HW_API_COMMON_get_radio_reg1(uint8_t *value);
int HW_API_COMMON_get_radio_reg6(uint8_t *value);
int HW_API_COMMON_get_radio_reg7(uint8_t *value);
int HW_API_COMMON_get_modem_wd_event(uint8_t *event);
int HW_API_COMMON_set_radio_reg20_nibble(uint8_t value);

// Common register 4 bit 7: 0 when the modem has no MSE PM.
int HW_API_COMMON_get_mse_capability(uint8_t *capable);
