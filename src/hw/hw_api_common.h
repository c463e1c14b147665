// The common block of the main FPGA ("common", unit 0, 8-bit registers unless noted) and
// the device operations every block shares: opening descriptors, loading and unloading the
// FPGAs, the recorded board type and the device trace switches. Conventions in hw/hw_api.h:
// 0 or the failing access's nonzero result, getters through out-pointers.
#pragma once

#include "hw/hw_api.h"

#include <cstdint>

// Reset kinds counted in register 15: software resets in the low 4 bits, watchdog resets
// in the high 4 bits.
#define SW_RESET 1
#define WD_RESET 2

// Trace switch ids: the first nine rows of the device table.
#define DEV_COMMON 0
#define DEV_FRAMER 1
#define DEV_ETHERNET 2
#define DEV_E1T1 3
#define DEV_WAYSIDE 4
#define DEV_PROTECTION 5
#define DEV_AUX 6
#define DEV_LUT 7
#define DEV_LIUC 8

// Device operations.
// Opens the block's descriptor unless it is open; 0 when it is open afterwards, else -1.
int HW_API_COMMON_init_fpga_dev_id(FPGA_DEVICE *dev);
// Loads an image file into the main or the daughter board's FPGA, or without a file sends
// the init command (the caller judges the load by reading the FPGA back).
int HW_API_COMMON_fpga_load(const char *path);
int HW_API_COMMON_db_fpga_load(const char *path);
int HW_API_COMMON_fpga_unload();     // GPIO 0 on; 0
int HW_API_COMMON_db_fpga_unload();  // GPIO 17 on, then off; 0
int HW_API_COMMON_db_fpga_reset();   // pulse on GPIO 18; 0
// 1 when the board type is 7 and GPIO 19 reads 0, else 0.
int HW_API_COMMON_is_daughter_board_present();
int HW_API_COMMON_set_board_type(int type);  // 0
int HW_API_COMMON_get_board_type();
// Device trace of ids DEV_COMMON..DEV_LIUC: on 1 switches it on, anything else off; -1 for
// another id.
int HW_API_COMMON_set_trace(int device, int on);

// Register 0: E1 or T1 (tdm type 1 or 2, else -1 and nothing written; with db_config on
// board type 7 the daughter board's register 1 follows), bit 6, and the FPGA's software
// reset (run 0 holds the logic in reset; the daughter board follows when it is fitted and
// initialised).
int HW_API_COMMON_set_e1_or_t1(int db_config, int tdm_type);
int HW_API_COMMON_get_reg0_bit6(uint8_t *value);
int HW_API_COMMON_set_reg0_bit6(int on);
int HW_API_COMMON_set_fpga_sw_reset(int run);
int HW_API_COMMON_pulse_fpga_sw_reset();  // reset, 1 us, release
// Register 3: IF loopback (bit 7) and radio digital loopback (bits 0-2: 4 on, 7 off).
int HW_API_COMMON_get_sw_ifloop_reg(uint8_t *on);
int HW_API_COMMON_set_if_loopback(int on);
int HW_API_COMMON_set_radio_digital_loopback(int on);
int HW_API_COMMON_get_radio_digital_loopback(uint8_t *on);
// Register 4 bits 0-2.
int HW_API_COMMON_get_hw_failure(uint8_t *bits);
// Built-in tests: Ethernet (register 7 bit 5) and E1/T1 on/off and channel. On board type 7
// channels above 15 are the daughter board's (its register 60), the others the
// cross-connect's (register 165); other boards use register 7.
int HW_API_COMMON_set_eth_bist_off_on(int on);
int HW_API_COMMON_get_e1t1_bist_off_on(uint8_t *on, int channel);
int HW_API_COMMON_set_e1t1_bist_off_on(int on, int channel);
int HW_API_COMMON_set_e1t1_bist_address(int channel);
int HW_API_COMMON_get_e1t1_bist_address(uint8_t *channel);
// Register 8: written and read back to check a load.
int HW_API_COMMON_set_test_reg(uint8_t value);
int HW_API_COMMON_get_test_reg(uint8_t *value);
// Register 10: the software-init code (bits 0-5; the restart cause across a reboot), bridge
// ready (bit 6) and bridge write needed (bit 7).
int HW_API_COMMON_get_sw_init_reg(uint8_t *value);
int HW_API_COMMON_set_sw_init_reg(uint8_t value);
int HW_API_COMMON_get_bridge_ready_reg(uint8_t *on);
int HW_API_COMMON_set_bridge_ready_reg(int on);
int HW_API_COMMON_get_bridge_write_reg(uint8_t *on);
int HW_API_COMMON_set_bridge_write_reg(int on);
// Register 12 bits 0-5: interrupt mask.
int HW_API_COMMON_get_irq_mask_reg(uint8_t *mask);
int HW_API_COMMON_set_irq_mask_reg(uint8_t mask);
// Registers 13 and 14, bits 0-6: remote fault causes and local-to-remote causes; bit 7 of
// register 14: software interrupt toward the Ethernet switch side.
int HW_API_COMMON_get_rmt_cause(uint8_t *bits);
int HW_API_COMMON_get_lcl_2_rmt_cause(uint8_t *bits);
int HW_API_COMMON_set_lcl_2_rmt_cause(uint8_t bits);
int HW_API_ETHERNET_set_sw_irq();
int HW_API_ETHERNET_unset_sw_irq();
// Register 15: adds one reset of the kind (saturating at 15; -1 when the read fails) and
// reads the count of a kind.
int HW_API_COMMON_set_reset_counter(int kind);
int HW_API_COMMON_get_reset_counter(uint8_t *count, int kind);
// Register 22: the board version, on board type 2 only (else 0, nothing written).
int HW_API_COMMON_set_hw_version(int pic_state);
// Radio faults (503), synchronous Ethernet and SSM (712, 714, 725, 726, 732).
int HW_API_COMMON_get_radio_faults(uint8_t *faults);
int HW_API_COMMON_set_sync_ethernet_regenerator_admin(int enabled);
int HW_API_COMMON_get_synce_control_reg(uint8_t *value);
int HW_API_COMMON_set_multiplication_factor(uint8_t factor);
int HW_API_COMMON_set_ssm_tx_reg(uint8_t ssm);
int HW_API_COMMON_get_local_sync_ssm_tx(uint8_t *ssm);
int HW_API_COMMON_get_ssm_rx_reg(uint8_t *ssm);
int HW_API_COMMON_set_ssm_irq_mask_reg(int mask);
// Register 1022, 16-bit: the main FPGA's version.
int HW_API_COMMON_get_fpga_version(uint16_t *version);
// The main FPGA's cross-connect settings in radio register 84 (board type 7 and above;
// the LVDS reset only on board type 7 itself).
int HW_API_COMMON_MainFpgaXcCfg(int xc_mode, int lvds_reset_timeout);
int HW_API_COMMON_MainFpgaLvdsReset();
int HW_API_COMMON_MainFpgaLvdsUnReset();
// Radio register 24 bit 7: loss of pointer of the slave XPIC stream.
int HW_API_COMMON_get_slave_xpic_lop(uint8_t *lop);
// Radio register 88: written 0 unless arg is 1.
int HW_API_COMMON_clear_radio_reg88(int arg);
// A LUT image of the "lut" device, as one block at register 0.
int HW_API_COMMON_load_lut(FPGA_UNIT_ID unit, const void *data, uint16_t length);
int HW_API_COMMON_read_lut(FPGA_UNIT_ID unit, void *buffer, uint16_t length);
