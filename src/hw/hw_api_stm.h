// The STM-1 daughter board's FPGA ("Common") and its PLL ("Pll", a window of that FPGA),
// reached over the raw-Ethernet register protocol (hw/eth_fpga.h). Conventions in
// hw/hw_api.h; the board's registers are 32 bits wide, of which these operations use the
// low 16. Each read-modify-write of registers 2, 6, 96 and 353.., each LUT line-select and
// value pair, trail-id character pair, PM select and read, and the PLL window's command
// sequence runs under "stm-lock" (hw/hw_api_xc.h); a read-modify-write whose read fails
// writes nothing and gives the read's result.
//
// Every access is an Ethernet exchange (a read up to 100 ms); every PLL access waits a
// further 500 ms for the chip (engine milliseconds, QOMD_TIME_SCALE).
#pragma once

#include "hw/hw_api_xc.h"

#include <cstdint>

// The value the STM-1 module writes into the scratch register after a load; a loaded FPGA
// gives back its 16-bit complement.
#define DB_FPGA_LOAD_TEST_VALUE 0xABCD

// Printed trace of these operations (standard output): bit 0 of the mask.
int HW_API_STM_set_trace(unsigned mask);

// Registers 0 (running firmware) and 1 (scratch).
int HW_API_STM_get_running_firmware_version(uint32_t *version);
int HW_API_STM_set_reg0(uint32_t value);
int HW_API_STM_get_sw_reg(uint32_t *value);
int HW_API_STM_set_sw_reg(uint32_t value);
// The unit's station address into registers 11 to 13, two bytes each, first byte high.
int HW_API_STM_set_mac_address(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5);

// Configuration register 2.
int HW_API_STM_set_e1_t1_mode(int mode);              // bit 0: clear for mode 1
int HW_API_STM_set_slot_mode(int slot, int protected_);  // bit 1; -1 for a slot below 0 or above 6
int HW_API_STM_set_protection_admin(int admin);       // bit 2: set for 2
int HW_API_STM_release_fpga_sw_reset();               // bit 3 set, then read back
int HW_API_STM_set_protection_mode(int mode);         // bit 8: set for 0 (active)
int HW_API_STM_set_db_event_bit(int lof);             // bit 9: set for 1
int HW_API_STM_set_interface_admin(int admin);        // bit 10: clear for 2 (enable)
int HW_API_STM_set_loopback(int on);                  // bit 11
int HW_API_STM_set_ais_criterion(int value);          // bit 12

// Control register 6.
int HW_API_STM_set_tx_mute_bit(int value);      // bit 0: 0 clears, 1 sets, other -1
int HW_API_STM_set_tx_mute_control(int value);  // bit 1: 0 sets, 1 clears, other -1
// 1 mute, 2 unmute, 0 automatic; any other mode 0 without access.
int HW_API_STM_set_tx_mute(int mode);
// 0 gray, 1 red, 2 green, 3 yellow (bits 3 and 2); another colour -1 after the read.
int HW_API_STM_fpga_set_sfp_led_color(int colour);
int HW_API_STM_reset_pll();     // bit 4 cleared
int HW_API_STM_reset_mapper();  // bit 6 set
// Sources 0 and 1 clear bit 5, 2 and 3 set it, others -1; then the PLL's source.
int HW_API_STM_set_clock_source(int source);

// Interrupts (register 96 bits 0-6, status 97, latch 98) and the T-card id (99).
int HW_API_STM_fpga_mask_interrupts();
int HW_API_STM_fpga_unmask_interrupts();
int HW_API_STM_fpga_read_irq_status(uint32_t *status);
int HW_API_STM_fpga_read_irq_latch(uint32_t *latch);
int HW_API_STM_get_tcard_id(uint32_t *id);

// AIS admin: kind nonzero the VC signalling (bit 7 of 96, words 316-321, nibble 322), kind
// 0 the detection (bit 8 of 96, words 334-339, nibble 340); value is ORed into 96 after
// the bit is cleared.
int HW_API_STM_set_ais_admin(int kind, uint16_t value, uint16_t word);
// RDI interrupt mask of VC bit b of block n (register 353 + n); on also sets bit 9 of 96.
int HW_API_STM_set_rdi_irq_mask(int ignored, int block, int bit, int on);
// The mapper's RDI mask register b + 59 of base 0x40000 + ((a & 3) << 16) + c, after bit 0
// of 96 is set; the result is that of the register-96 access.
int HW_API_STM_set_mapper_rdi_mask(int ignored, int a, int b, int masked, int c);
int HW_API_STM_fpga_get_rdi_data(uint16_t first[6], uint16_t second[6]);
// kind nonzero: the VC signalling words (304.., 310..); 0: the detection words (322.., 328..).
int HW_API_STM_fpga_get_ais_data(int kind, uint16_t status[6], uint16_t latch[6]);
int HW_API_STM_SetSyncVC(int vc);  // register 229 = vc - 1
int HW_API_STM_GetSyncSignalFailure(uint8_t *failure);

// The board's LUTs, types 6 (STM-1 VC to backplane, registers 128-130) and 7 (backplane
// to STM-1 VC, 133-135), with the cross-connect's line layout; a reserved trail is never
// written; status 1 reads the status view.
int HW_API_STM_StmLutWrite(int type, uint16_t line, uint16_t value, int activation);
int HW_API_STM_StmLutRead(int type, uint16_t line, uint16_t *value, int activation, int status);
// Mappings of one backplane time slot to or from STM-1 VC number if_num (1..); -1 below 1.
int HW_API_STM_SetStmToLvds(int time_slot, int if_num, int en_dis, int activation, int multicast, int path,
                            int sncp_abr);
int HW_API_Stm_SetLvdsToStm(int time_slot, int if_num, int en_dis, int activation, int force_active, int sncp,
                            int path);
// SNCP of the board's lines (bit 13 of a toward-backplane line forces RDI).
#define HW_API_STM_FORCE_RDI 0x2000
int HW_API_STM_CheckSNCPLvdsToStmCurConfig(int time_slot, int if_num, uint16_t force_active_mask, int *exists);
int HW_API_STM_GetSNCPLvdsToStmStatus(int time_slot, uint16_t *active, uint16_t *switch_performed,
                                      uint16_t *switch_reason);
int HW_API_STM_SetSNCPLvdsToStmForceActiveSwitch(int time_slot, int if_num, int force);
int HW_API_STM_SetSNCPStmToLvdsFreezeRDI(int time_slot, int if_num, int freeze);
int HW_API_STM_SetStmToLvdsForceRDI(int time_slot, int if_num, int force);
// PM of a backplane-to-STM line (crc 0 while signal failure is set).
int HW_API_STM_GetLvdsToStmPMData(int line, uint16_t *crc, uint8_t *signal_failure, uint8_t *rdi);
// Trail ids: 16 bytes sent for VC if_num; 16 characters (7-bit) received on a time slot,
// into a buffer of 17, terminated.
int HW_API_STM_SetTrailId(int if_num, const uint8_t *id);
int HW_API_STM_GetTrailId(int time_slot, char *buffer);

// The PLL chip's registers through the window (9 address and data, 10 command and status).
int HW_API_PLL_write_reg(uint8_t reg, uint8_t data);
int HW_API_PLL_read_reg(uint8_t reg, uint8_t *data);
int HW_API_PLL_init();
// Register 5: bit 3 for source 1, bit 2 for 0, 2 and 3; -1 for others after the read.
int HW_API_PLL_set_clock_source(int source);
