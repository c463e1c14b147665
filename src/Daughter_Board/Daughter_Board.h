// "/platform/daughter-board": the optional daughter board (an E1/T1 card, an STM-1 card or
// the pseudowire card). It reads the board's EEPROM records at start-up, checks and
// repairs them, publishes them as parameters, writes changed fields back with a fresh
// checksum, counts the card's working hours, loads and starts the card's FPGA, and tells
// the rest of the system which card is fitted. Results are 0/-1 unless said otherwise.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// Values of "board-type".
#define DB_BOARD_TYPE_NONE 0
#define DB_BOARD_TYPE_E1T1 11
#define DB_BOARD_TYPE_STM1 12
#define DB_BOARD_TYPE_PW 16

// The entity type with its parameters, alarm and commands; the first failure is returned.
int DAUGHTER_BOARD_create_entity();
// Instance 0 under the platform instance: its id, or -1. The tree builder initialises it
// at once, after the inventory.
int DAUGHTER_BOARD_create_instance(ENTITY_ID parent);
// Raises what the start-up found (an unreadable EEPROM on this entity; a missing or failed
// FPGA image on "/platform/idc-board/fpga"), once the FPGA entity exists. Always 0.
int DAUGHTER_BOARD_HandleInitAlarms();
// 1 when "platform/daughter-board/board-type" reads 16 (the pseudowire card), else 0 (also
// when it cannot be read).
int DAUGHTER_BOARD_is_pw_card();
// Reads, checks and repairs both EEPROM records and publishes them; clears
// "eeprom-access-failure" on success.
int DAUGHTER_BOARD_read_eeprom(ENTITY_ID id);
