// The TDM cross-connect: look-up tables (LUTs) that map each local interface onto backplane
// (LVDS) time slots, held in the cross-connect FPGA ("fpga_xc", line interfaces 1 to 16),
// the daughter board's FPGA ("fpga_db", line interfaces 17 to 32) and the "e1t1" block of
// the main FPGA (the radio VCs); SNCP status and control, trail ids and PM of the paths; and
// the shelf registers of the cross-connect FPGA. Conventions in hw/hw_api.h.
//
// A LUT line is reached through a line-select register and value registers, so each
// select-plus-value pair is made atomic by the LUT's lock; a read-modify-write of one line
// (the SNCP setters) takes the lock twice, so callers serialise two changes of one line.
#pragma once

#include "hw/hw_api.h"

#include <cstdint>

// The LUTs (types 6 and 7 are the STM-1 board's own).
typedef enum {
    HW_API_XC_LUT_TYPE_LINE_TO_LVDS = 0,
    HW_API_XC_LUT_TYPE_LVDS_TO_LINE = 1,
    HW_API_XC_LUT_TYPE_RADIO_TO_LVDS = 2,
    HW_API_XC_LUT_TYPE_LVDS_TO_RADIO = 3,
    HW_API_XC_LUT_TYPE_DB_LINE_TO_LVDS = 4,
    HW_API_XC_LUT_TYPE_DB_LVDS_TO_LINE = 5,
    HW_API_XC_LUT_TYPE_DB_STM_TO_LVDS = 6,
    HW_API_XC_LUT_TYPE_DB_LVDS_TO_STM = 7,
} HW_API_XC_LUT_TYPE;

// Bits of a LUT line value, passed as the bit value itself (any other value leaves the bit
// clear). Bits 6-0 hold the peer index (interface number - 1; lines modulo 16).
#define HW_API_XC_LVDS_DPRAM_TS_ENABLE 0x0080
#define HW_API_XC_MULTICAST 0x0100       // toward the backplane
#define HW_API_XC_SNCP 0x0100            // from the backplane
#define HW_API_XC_SECONDARY_PATH 0x0200  // toward the backplane
#define HW_API_XC_PROTECTION_PRIMARY_PATH 0
#define HW_API_XC_SNCP_ABR 0x0400
#define HW_API_XC_FORCE_ACTIVE 0x0800  // from the backplane
#define HW_API_XC_FREEZE_RDI 0x1000    // toward the backplane
#define HW_API_XC_PATH 0x1000          // from the backplane
// The status view of a from-backplane line.
#define HW_API_XC_STATUS_ACTIVE 0x0200
#define HW_API_XC_STATUS_SWITCHED 0x0400
#define HW_API_XC_STATUS_REASON 0xE000

// A trail's activation: a reserved trail is never written to the hardware.
#define HW_API_XC_LVDS_DPRAM_HW_ACTIVE 1
#define HW_API_XC_LVDS_DPRAM_HW_RESERVED 0
// Interface 17 of the sync-line operations: the synchronisation line.
#define HW_API_XC_LVDS_SYNC_LINE 17
// Values of the protection bit of the configuration register.
#define HW_API_COMMON_XC_ENABLED 1
#define HW_API_COMMON_XC_DISABLED 0

// Locks of the LUTs: 0 "line-lock", 1 "db-line-lock", 2 "radio-lock", 3 "stm-lock" (the
// STM-1 board's). All four are created together by the first lock or unlock request; -1 for
// another id or when the creation, the lock or the unlock fails (lines printed with the
// cross-connect trace on).
#define HW_API_XC_LINE_LOCK 0
#define HW_API_XC_DB_LINE_LOCK 1
#define HW_API_XC_RADIO_LOCK 2
#define HW_API_XC_STM_LOCK 3
int HW_API_XC_init_device_locks();
int HW_API_XC_DeviceLock(int id);
int HW_API_XC_DeviceUnlock(int id);

// Trace switches from a mask: bit 0 the printed trace of these operations (standard
// output), bits 1 to 3 the device traces of "e1t1", "fpga_xc" and "fpga_db", bit 4 that of
// the STM-1 board's Ethernet-side "Common" device.
int HW_API_XC_set_trace(unsigned mask);

// LUT lines. Types 0 and 1 are on fpga_xc, 4 and 5 on fpga_db, 2 and 3 on e1t1. A reserved
// activation returns 0 without any access. status 1 reads the status view of the line.
int HW_API_XC_LineLutWrite(int type, uint16_t line, uint16_t value, int activation);
int HW_API_XC_LineLutRead(int type, uint16_t line, uint16_t *value, int activation, int status);
int HW_API_XC_DbLineLutWrite(int type, uint16_t line, uint16_t value, int activation);
int HW_API_XC_DbLineLutRead(int type, uint16_t line, uint16_t *value, int activation, int status);
int HW_API_XC_RadioLutWrite(int type, uint16_t line, uint16_t value, int activation);
int HW_API_XC_RadioLutRead(int type, uint16_t line, uint16_t *value, int activation, int status);

// Between HW_API_XC_LutTallyBegin and HW_API_XC_LutTallyTake, this thread's LUT writes read
// their line first and count what they found: lines a write changed (or could not read
// first) and lines that already held the value written (as after a warm start, when the
// cross-connect kept its tables). The radio's per-VC bits (dynamic allocation, ACM priority)
// count as lines. Reserved writes, which reach nothing, count in neither. Outside a tally the
// writes make only their own accesses.
struct HW_API_XC_LutTally {
    unsigned changed = 0;
    unsigned held = 0;
};
void HW_API_XC_LutTallyBegin();
HW_API_XC_LutTally HW_API_XC_LutTallyTake();

// Mappings of one backplane time slot; -1 for an interface below 1. Line interfaces above
// 16 are the daughter board's.
int HW_API_XC_SetLineToLvds(int time_slot, int interface, int en_dis, int activation, int multicast, int path,
                            int sncp_abr);
int HW_API_XC_SetLvdsToLine(int time_slot, int interface, int en_dis, int activation, int force_active, int sncp,
                            int path);
// The synchronisation line (interface must be 17) on the cross-connect or the daughter board.
int HW_API_XC_SetLineToLvds_sync_line(int time_slot, int interface, int en_dis, int activation, int on_xc);
int HW_API_XC_SetLvdsToLine_sync_line(int time_slot, int interface, int en_dis, int activation, int on_xc);
int HW_API_XC_SetVcToLvds(int time_slot, int vc, int en_dis, int activation, int multicast, int path, int sncp_abr);
int HW_API_XC_SetLvdsToVc(int time_slot, int vc, int en_dis, int activation, int force_active, int sncp, int path);
// The VC's dynamic-allocation bit (e1t1 register 11 + (value & 127) / 8): set when en_dis is
// the enable value. Unlocked read-modify-write.
int HW_API_XC_SetLvdsToVcDynamicAllocation(uint16_t value, int activation, int en_dis);
// The radio interface's ACM priority bit (e1t1 register 22 + (if - 1) / 8): set for 1.
int HW_API_XC_SetRadioAcmPrio(int interface, int priority);

// Line values and the SNCP read-modify-writes on a line of any LUT type (the STM-1 board's
// too): the toward-backplane and from-backplane values of a peer index and flags, whether a
// from-backplane line is configured for SNCP as given, its status view (fields in place),
// and one bit of a line set or cleared (the line is left alone when it cannot be read).
uint16_t hw_api_lut_toward_value(int peer, int en_dis, int multicast, int path, int sncp_abr);
uint16_t hw_api_lut_from_value(int peer, int en_dis, int force_active, int sncp, int path);
int hw_api_lut_check_sncp(int type, int time_slot, int peer, uint16_t force_active_mask, int *exists);
int hw_api_lut_sncp_status(int type, int time_slot, uint16_t *active, uint16_t *switched, uint16_t *reason);
int hw_api_lut_change_bit(int type, int time_slot, uint16_t bit, bool on);
// The line of a time slot in the active memory of any LUT type (0..7, else -1).
int hw_api_lut_read(int type, int time_slot, uint16_t *value);

// SNCP of a from-backplane line: whether it is configured as given, its status view, its
// force-active bit; the freeze-RDI bit of a toward-backplane line.
int HW_API_XC_CheckSNCPLvdsToVcCurConfig(int time_slot, int interface, uint16_t force_active_mask, int *exists);
int HW_API_XC_CheckSNCPLvdsToLineCurConfig(int time_slot, int interface, uint16_t force_active_mask, int *exists);
int HW_API_XC_GetSNCPLvdsToVcStatus(int time_slot, uint16_t *active, uint16_t *switch_performed,
                                    uint16_t *switch_reason);
int HW_API_XC_GetSNCPLvdsToLineStatus(int time_slot, uint16_t *active, uint16_t *switch_performed,
                                      uint16_t *switch_reason, int interface);
int HW_API_XC_SetSNCPLvdsToVcForceActiveSwitch(int time_slot, int interface, int force);
int HW_API_XC_SetSNCPLvdsToLineForceActiveSwitch(int time_slot, int interface, int force);
int HW_API_XC_SetSNCPVcToLvdsFreezeRDI(int time_slot, int interface, int freeze);
int HW_API_XC_SetSNCPLineToLvdsFreezeRDI(int time_slot, int interface, int freeze);

// PM of a path ending at a radio VC or a line (crc 0 while signal failure is set).
int HW_API_XC_GetLvdsToVcPMData(int time_slot, uint16_t *crc, uint8_t *signal_failure, uint8_t *rdi);
int HW_API_XC_GetLvdsToLinePMData(int time_slot, uint16_t *crc, uint8_t *signal_failure, uint8_t *rdi,
                                  int interface);
// Trail ids: 16 characters (7-bit) sent toward the backplane, and those received on a time
// slot (buffer of 17, terminated).
int HW_API_XC_SetTrailIdLineToLvds(int interface, const char *id, int activation);
int HW_API_XC_GetTrailIdLvdsToLine(int interface, int time_slot, char *buffer);
int HW_API_XC_get_pm_reg(uint16_t *value);
int HW_API_XC_set_pm_line(int line);

// Board identity from the board's kernel: the shelf slot (0 stand-alone, 1..6; -1 and 0 for
// an unknown code), the raw slot code and the board id (0 when the file is missing).
int HW_API_XC_ReadSlotId(int *slot);
int HW_API_XC_ReadSlotIdRawData(int *code);
int HW_API_XC_ReadBoardId(int *id);

// Shelf registers of the cross-connect FPGA.
int HW_API_XC_ReadSlotIdFromFpga(uint16_t *value);
int HW_API_XC_ReadIDUNotExistInBP(uint8_t *absent);
// out[i] is 1 while slot i + 1 is populated.
int HW_API_XC_ReadSlotPopulation(int out[6], int own_slot);
// Backplane loss of frame per slot; -1 for an own slot outside 1..6.
int HW_API_XC_Read_BP_LOF(int out[6], int from_main, int mains_protected, int own_slot);
int HW_API_XC_Read_Prot_Admin_And_Mode(uint16_t *admin, uint16_t *mode);
// The active main unit: 2 while bit 5 of register 79 is set, else 1.
int HW_API_XC_get_active_main(int *slot);
int HW_API_XC_SetConfigReg(int protection, int xc_enabled, int e1_type, int lvds_reset_timeout);
int HW_API_XC_SetConfigRegProtectionBit(int value);
int HW_API_XC_SetProtectionIFSelector(int value);
int HW_API_XC_get_protection_config(uint8_t *interface, uint8_t *admin, uint8_t *mode);
int HW_API_XC_get_config_bits(uint8_t *a, uint8_t *b, uint8_t *c);
int HW_API_XC_get_protection_if_selector(uint16_t *value);
int HW_API_XC_set_sync_ethernet_regenerator_admin(int value);
int HW_API_XC_get_sync_ethernet_regenerator_admin(uint8_t *value);
// LVDS B1 error counter 1..13.
int HW_API_XC_GetLvdsB1ErrorCounter(uint16_t *value, int counter);
int HW_API_XC_set_user_channel_type(int type);  // 0..5
int HW_API_XC_set_xpi_mute_signal(int value);   // active low: 0 sets the bit
int HW_API_XC_get_xpi_mute_signal(uint16_t *value);
int HW_API_XC_set_ethernet_clock_source(int value);
int HW_API_XC_set_ruin_capsule_when_los(int value);
int HW_API_XC_set_multiplication_factor(uint16_t factor);
int HW_API_XC_get_fpga_version(uint16_t *version);
// AIS detection of the line ports, with_db also on the daughter board's ports; the data is
// ORed into the outputs, the daughter board's in bits 31-16.
int HW_API_XC_set_ais_detection_criterion(int value, int with_db);
int HW_API_XC_set_ais_detection_admin(uint16_t value, int with_db);
int HW_API_XC_get_ais_data(uint32_t *status, uint32_t *latch, int with_db);
