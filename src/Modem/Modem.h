// What other modules ask of the modem entity ("/radio/modem") and of its reset lines.
#pragma once

#include <atomic>
#include <cstdint>

typedef uint32_t ENTITY_ID;

#define MODEM_FW_FILE "/usr/local/lib/idu_fw/pvg610.fw"
#define MODEM_COLD_RESET_GPIO 4
#define MODEM_WARM_RESET_GPIO 5

// The modem instance, stored by its Init (0 before).
extern std::atomic<ENTITY_ID> MODEM_EntityID;

int MODEM_create_entity();
int MODEM_create_instance(ENTITY_ID parent);
// After each successful script set: the IQ delays of the inventory on a cold start.
int MODEM_post_init();
// Boots the chip from the firmware file (3 attempts); raises the firmware alarms.
int MODEM_upload_file();
// A chip watchdog: the event, a cold reset of the board and the instance inhibited.
int MODEM_handle_pvg_wd_event(ENTITY_ID id);
// Pulse GPIO 4 (cold) or 5 (warm); the pulse's result.
int MODEM_hw_cold_reset();
int MODEM_hw_warm_reset();
// "%d" for base 10, else "%x"; returns buf.
char *MODEM_int_to_str(int value, char *buf, int base);
// 1 when the text reads back the same as a base-10 number ("12", "-3"), else 0.
int MODEM_is_decimal_string(const char *text);
// The IQ sample option (0..7) the captures use.
int MODEM_get_iq_sample_option();
