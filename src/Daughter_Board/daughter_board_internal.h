// What the daughter board's entity and its debug commands share: the EEPROM records'
// layout, the memory copies and the module state.
#pragma once

#include "Daughter_Board/Daughter_Board.h"
#include "engine/engine.h"
#include "engine/module_kit.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// CONFIGURATION record (offset 0) and WORKING record (offset 4096) of the EEPROM; both
// are kept in memory exactly as stored, big-endian.
#define DB_CFG_OFFSET 0
#define DB_CFG_SIZE 228
#define DB_WRK_OFFSET 4096
#define DB_WRK_SIZE 256

// Field offsets inside the CONFIGURATION record.
#define DB_CFG_CHECKSUM 0
#define DB_CFG_BOARD_TYPE 4
#define DB_CFG_BOARD_SUB_TYPE 8
#define DB_CFG_NUM_OF_INTERFACES 12
#define DB_CFG_FIRMWARE 16
#define DB_CFG_HARDWARE 20
#define DB_CFG_HW_SPARE1 24  // the pseudowire card's MAC address, 6 bytes
#define DB_CFG_HW_SPARE2 30  // 2 bytes
#define DB_CFG_HW_SPARE3 32
#define DB_CFG_WORKING_HOURS 36
#define DB_CFG_DATE_CODE 40
#define DB_CFG_HASS_NUM 44
#define DB_CFG_SERIAL_NUMBER 56
#define DB_CFG_SERIAL_NUMBER_LEN 24
#define DB_CFG_PART_NUMBER 80
#define DB_CFG_PART_NUMBER_LEN 20
#define DB_CFG_COMMENTS 100
#define DB_CFG_COMMENTS_LEN 128
#define DB_MAC_LEN 6

// Field offsets inside the WORKING record.
#define DB_WRK_CHECKSUM 0
#define DB_WRK_WORKING_HOURS 4
#define DB_WRK_FILLER 0xBE

// "entity-debug" bits of the entity.
#define DB_DEBUG_EEPROM_WRITE 0x10000000u
#define DB_DEBUG_EEPROM_READ 0x20000000u
#define DB_DEBUG_FPGA_LOAD 0x40000000u

struct DaughterBoardState {
    ENTITY_ID id;
    uint8_t cfg[DB_CFG_SIZE];
    uint8_t wrk[DB_WRK_SIZE];
    bool eeprom_read_failed;
    bool image_missing;
    bool load_failed;
    bool running;
    DM_HourClock working;  // the working hours', from the Init's read of the EEPROM
};
extern DaughterBoardState db_state;

// The CRC of a record's bytes 4..size-1 from 0; *old_sum (when given) the older form, the
// 32-bit sum of its big-endian words (a last partial word padded with zeros).
uint32_t DAUGHTER_BOARD_calc_checksum(const uint8_t *record, size_t size, uint32_t *old_sum);
// Judges the two records as read from the EEPROM (DB_CFG_SIZE and DB_WRK_SIZE bytes): -1
// when the CONFIGURATION record's checksum is wrong in either form, else the fixes made in
// memory that the EEPROM must take: an older-form checksum renewed in the CRC form, a
// WORKING record without a valid checksum rebuilt from the CONFIGURATION record's hours.
enum { DB_CFG_CHECKSUM_RENEWED = 1, DB_WRK_REBUILT = 2 };
int DAUGHTER_BOARD_check_records(uint8_t *cfg, uint8_t *wrk);
// Sets the parameters from both memory copies (memory only), in the record's order.
int DAUGHTER_BOARD_publish_params(ENTITY_ID id);
// Loads an image into the card's FPGA and checks it by its scratch register: 0 or -1.
int DAUGHTER_BOARD_load_fpga(ENTITY_ID id, const char *file, uint32_t board_type);
// "/usr/local/lib/idu_fw/fpga_db_<type>.fw"
void DAUGHTER_BOARD_image_name(uint32_t board_type, char *name, size_t size);
// The log line of a call that failed where it should not have.
void DAUGHTER_BOARD_log_unexpected(const char *call, int line);
// Logs an EEPROM access failure by its code: "ERROR ... during <what> <field> ..." texts.
void DAUGHTER_BOARD_log_eeprom_error(int code, const char *verb, const char *field);

// The debug commands' rows, in their order of registration.
std::vector<MK_COMMAND> DAUGHTER_BOARD_command_rows();
