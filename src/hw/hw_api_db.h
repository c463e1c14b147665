// The daughter board's FPGA ("fpga_db", unit 0, 16-bit registers): its registers, the
// indirect window to the LIU chips of its E1/T1 ports, the pseudowire interrupt registers,
// and the board's EEPROM. Conventions in hw/hw_api.h.
#pragma once

#include "hw/hw_api.h"

#include <cstdint>

// Any register, a masked value in place, a read-modify-write (-1 when the read fails) and
// one bit (shifted down; set for a nonzero value).
int HW_API_DAUGHTER_BOARD_read_reg(uint16_t *value, uint16_t reg);
int HW_API_DAUGHTER_BOARD_write_reg(uint16_t value, uint16_t reg);
int HW_API_DAUGHTER_BOARD_read_field(uint16_t *value, uint16_t mask, uint16_t reg);
int HW_API_DAUGHTER_BOARD_rmw_reg(uint16_t value, uint16_t mask, uint16_t reg);
int HW_API_DAUGHTER_BOARD_get_bit(uint8_t *value, int bit, uint16_t reg);
int HW_API_DAUGHTER_BOARD_set_bit(int value, int bit, uint16_t reg);

// Register 0 (the running firmware version in bits 15-8), register 1 (E1 SerDes time-out
// bits 11-8, E1 downlink type bit 2), the scratch register 2 and bit 0 of register 5.
int HW_API_DAUGHTER_BOARD_get_running_firmware_version(uint8_t *version);
int HW_API_DAUGHTER_BOARD_get_reg0(uint16_t *value);
int HW_API_DAUGHTER_BOARD_set_reg0(uint16_t value);
int HW_API_DAUGHTER_BOARD_get_sw_reg(uint16_t *value);
int HW_API_DAUGHTER_BOARD_set_sw_reg(uint16_t value);
int HW_API_DAUGHTER_BOARD_E1_set_serdes_timeout(int timeout);  // 0 or -1
int HW_API_DAUGHTER_BOARD_E1_set_dl_type(int type);            // 0 or -1
int HW_API_DAUGHTER_BOARD_set_reg5_bit0(int value);            // 0 or -1

// Slot number and pseudowire port loops: 0, or 1 when the write fails.
int HW_API_DAUGHTER_BOARD_set_slot_num(int slot);
int HW_API_DAUGHTER_BOARD_set_pw_src_port_loop(int port);
int HW_API_DAUGHTER_BOARD_set_pw_dest_port_loop(int port);  // port 0 clears the loops; -1 above 16

// Pseudowire interrupts: the mask bit of a source (register 73), the mask, status (71) and
// latch (72).
#define PW_MASK_IRQ_SYNC_CLOCK_LOS 0
#define PW_MASK_IRQ_TRAFFIC_ETH_PHY_LOC 1
int HW_API_DAUGHTER_BOARD_pw_set_mask_irq(int source_bit, int value);
int HW_API_DAUGHTER_BOARD_pw_get_mask_irq(uint16_t *mask);
int HW_API_DAUGHTER_BOARD_pw_get_irq_status(uint16_t *status);
int HW_API_DAUGHTER_BOARD_pw_get_irq_latch(uint16_t *latch);

// The PDH daughter board's LED (register 55 bits 1-0): colours 0 off, 1 green, 2 red,
// 3 yellow; -1 for another.
int HW_API_DAUGHTER_BOARD_set_pdh_db_led(int colour);

// AIS detection of the daughter board's ports alone (the cross-connect's forms take both).
int HW_API_DAUGHTER_BOARD_set_ais_detection_criterion(int value);
int HW_API_DAUGHTER_BOARD_set_ais_detection_admin(uint16_t value);
int HW_API_DAUGHTER_BOARD_get_ais_data(uint32_t *status, uint32_t *latch);

// The indirect window (registers 50 to 52) to the LIU chips; the unit is the chip select
// (2 ports 17-24, 1 ports 25-32, 3 both). Each access waits at least 50 us; -1 when an access
// fails or the window stays busy. The window takes no lock: callers serialise.
int HW_API_DAUGHTER_BOARD_indirect_read(uint16_t *value, uint8_t unit, uint8_t reg);
int HW_API_DAUGHTER_BOARD_indirect_write(uint16_t value, uint8_t unit, uint8_t reg);
int HW_API_DAUGHTER_BOARD_indirect_read_field(uint16_t *value, uint8_t unit, uint16_t mask, uint8_t reg);
int HW_API_DAUGHTER_BOARD_indirect_write_field(uint16_t value, uint8_t unit, uint16_t mask, uint8_t reg);
int HW_API_DAUGHTER_BOARD_indirect_read_bit(uint8_t *value, uint8_t unit, int bit, uint8_t reg);
int HW_API_DAUGHTER_BOARD_indirect_write_bit(int value, uint8_t unit, int bit, uint8_t reg);

// The daughter board's EEPROM, "/dev/eeprom", 8192 bytes at byte offsets, opened and closed
// on every call.
#define HW_DB_EEPROM_SIZE 8192
#define HW_DB_EEPROM_OK 0
#define HW_DB_EEPROM_OPEN_FAILED (-1)
#define HW_DB_EEPROM_SHORT_WRITE (-3)
#define HW_DB_EEPROM_SHORT_READ (-4)
#define HW_DB_EEPROM_NO_MEMORY (-5)
#define HW_DB_EEPROM_RANGE (-6)
int HW_API_DAUGHTER_BOARD_read_eeprom_data(int count, uint8_t *buffer, int offset);
int HW_API_DAUGHTER_BOARD_set_eeprom_value(int count, const uint8_t *buffer, int offset);
int HW_API_DAUGHTER_BOARD_erase_eeprom(int count);  // min(count, 8192) zero bytes from 0
