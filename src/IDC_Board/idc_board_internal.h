// What the files of the idc-board folder share: the tech-info rows of the idc-board type
// and the board's FPGA entity, which the tree builder reaches through IDC_Board.h.
#pragma once

#include "engine/module_kit.h"
#include "engine/vrex.h"

#include <cstdint>
#include <vector>

// The tech-info rows, in the places the idc-board type takes them: its parameters (the
// transfer password's default read first), its events, the archive commands, then the
// certificate-request and CLI-script commands; and the global utility commands of the root.
MK_TABLES Tech_Info_param_rows();
MK_TABLES Tech_Info_event_rows();
MK_TABLES Tech_Info_command_rows();
MK_TABLES Tech_Info_utility_command_rows();
MK_TABLES Tech_Info_global_command_rows();

// ---------------------------------------------------------------------------------------
// The identity (idc_board_identity.cpp), recorded by Init: the shelf mode and role first,
// the slot once it is known.
void IDC_BOARD_record_mode(int xc, int main);
void IDC_BOARD_record_slot(int32_t slot);

// ---------------------------------------------------------------------------------------
// Health supervision, LEDs and resets (idc_board_health.cpp)

struct DM_PARAM;

// Init's part: the seconds counter as the instance's user data, the reset timer and the
// low-voltage threshold of the board.
void IDC_BOARD_health_init(ENTITY_ID id);
// Sets the reset timer up once; later calls do nothing.
void IDC_BOARD_reset_timer_init();
// The LVDS alarms that do not apply to the board's role, inhibited (failures logged); 0.
int IDC_BOARD_inhibit_lvds_alarms(ENTITY_ID id);
// The protection mode of the mate-idu changed: the standby unit of a 1+1 or 2+0 pair masks
// its LVDS alarms, the active one unmasks them. 0, or -1 with the failure logged.
int IDC_BOARD_mask_lvds_alarms(ENTITY_ID id, uint32_t mode);

int IDC_BOARD_compute(ENTITY_ID id);
int IDC_BOARD_TEMPERATURE_set(ENTITY_ID id, int index, uint32_t value);
int IDC_BOARD_TEMPERATURE_viewer(int dir, char *text, void *value, int len, int index, DM_PARAM *param);
int IDC_BOARD_TEMPERATURE_FORMATTED_get(ENTITY_ID id, int index, uint32_t *value);
int IDC_BOARD_SYSTEM_UP_TIME_get(ENTITY_ID id, int index, uint32_t *value);
int IDC_BOARD_SW_RESET_COUNTER_get(ENTITY_ID id, int index, uint32_t *value);
int IDC_BOARD_WD_RESET_COUNTER_get(ENTITY_ID id, int index, uint32_t *value);

// Drives front-panel LED 1..5 with an engine colour 0 green, 1 yellow, 2 red, 3 gray; -1
// for another colour or a failed driver call (logged).
int IDC_BOARD_LED_set(int led, int color);
int IDC_BOARD_RADIO_LED_set(ENTITY_ID id, int instance, int color);
int IDC_BOARD_IDU_LED_set(ENTITY_ID id, int instance, int color);
int IDC_BOARD_RFU_LED_set(ENTITY_ID id, int instance, int color);
int IDC_BOARD_PROTECTION_LED_set(ENTITY_ID id, int instance, int color);
int IDC_BOARD_REMOTE_LED_set(ENTITY_ID id, int instance, int color);

// "set-all-leds-color" (blocks its thread about 4 s) and "reset-idc-hw".
int IDC_BOARD_set_all_leds_color(uint32_t id, int argc, char **argv);
int IDC_BOARD_reset_idc_hw(uint32_t id, int argc, char **argv);

// Writes the code (23 or 24) and restarts the unit 7 s later, telling the client "\n NAME
// Reset ...\n"; a reset started again before then restarts the wait with the newer code.
// 0, or -1 when the code could not be written (the reset still follows).
int IDC_BOARD_start_reset(int code, const char *name);
// The reset timer's work, on the timer thread: the engine stops and flushes its stores,
// the board's devices are reset and the machine restarts.
void IDC_BOARD_timed_reset();

// One board a configuration archive was made for.
struct TECH_INFO_SUPPORTED_BOARD {
    int32_t board_type;
    int32_t board_sub_type;
};
// Reads a downloaded archive's version list (its "supported" records of "board_type" and
// "board_sub_type") into *list: OK, or ERROR with *list empty when the file cannot be read or
// parsed or a record lacks a field.
int TECH_INFO_read_version_list(const char *file, std::vector<TECH_INFO_SUPPORTED_BOARD> *list);
