// The idc-board's supervision of the board, its front-panel LEDs and the unit's resets.
//
// Every second Compute reads the board's temperature (once a minute), input voltage,
// hardware-failure bits, fan signals and the LVDS error counters of the shelf backplane and
// the daughter board, and raises or clears the matching alarms. A reset writes its code into
// the common block (so the next start knows it was cold) and restarts the unit 7 seconds
// later from the engine's timer thread.
//
// State: the tick counter and the LVDS slot cursor belong to Compute alone; the seconds
// counter is the instance's user data (Compute writes it, the up-time hook reads it); the
// pending reset code is taken by the timer thread and written by any thread that starts a
// reset.
#include "Bridge/Bridge/Bridge.h"
#include "IDC_Board/IDC_Board.h"
#include "IDC_Board/idc_board_internal.h"

#include "Inventory/Inventory.h"
#include "Mate_IDU/Mate_IDU.h"
#include "Radio/Radio.h"
#include "ShelfManager/ShelfManager.h"
#include "engine/vrex.h"
#include "hw/gpio.h"
#include "hw/hw_api_aux.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_db.h"
#include "hw/hw_api_ethernet.h"
#include "hw/hw_api_stm.h"
#include "hw/hw_api_xc.h"
#include "hw/led.h"
#include "util/log.h"
#include "util/util_linux.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

const char *const FILE_NAME = "idc_board_health";
constexpr uint32_t IDCB_LVDS_DEBUG_FLAG = 0x80000000u;

// Logs a failed call under this file's name. Callers that give up return its result as their own
// failure value; callers that carry on drop it.
int unexpected(const char *call, int line) { return MK_LogUnexpected(FILE_NAME, call, line); }

// ---------------------------------------------------------------------------------------
// Temperature

// Degrees Celsius of the board's temperature codes 24..249; other codes are illegal.
constexpr int TEMP_FIRST_CODE = 24;
const int8_t celsius_of_code[] = {
    125, 124, 122, 120, 119, 117, 115, 114, 112, 110, 109, 108, 106, 105, 104, 103, 101, 100, 99,  98,
    97,  96,  95,  94,  93,  92,  91,  90,  89,  88,  87,  86,  86,  85,  85,  84,  83,  83,  82,  81,
    80,  80,  79,  79,  78,  77,  76,  75,  75,  74,  74,  73,  73,  72,  71,  70,  70,  69,  69,  68,
    67,  67,  66,  65,  64,  64,  63,  63,  62,  62,  61,  61,  60,  60,  59,  59,  58,  58,  57,  57,
    56,  56,  55,  55,  54,  54,  53,  53,  52,  52,  51,  51,  50,  50,  50,  49,  49,  48,  48,  47,
    47,  46,  46,  45,  45,  44,  44,  43,  43,  42,  42,  41,  41,  40,  40,  39,  39,  38,  38,  37,
    37,  36,  36,  36,  35,  35,  34,  34,  34,  33,  33,  32,  32,  31,  31,  30,  30,  29,  29,  28,
    28,  27,  27,  26,  26,  25,  25,  25,  24,  24,  24,  23,  23,  22,  22,  21,  21,  20,  20,  19,
    19,  18,  18,  17,  17,  16,  16,  15,  15,  14,  14,  13,  13,  12,  12,  11,  10,  10,  9,   9,
    8,   7,   7,   6,   5,   4,   4,   3,   3,   2,   1,   1,   0,   0,   -1,  -2,  -3,  -3,  -4,  -5,
    -6,  -7,  -7,  -8,  -9,  -10, -11, -12, -13, -14, -15, -16, -17, -19, -20, -21, -22, -23, -24, -26,
    -28, -30, -33, -35, -37, -40,
};
// Each entry is one byte, so sizeof gives the number of entries. The index is the code minus 24:
// code 24 is 125 degrees, code 249 is -40.
constexpr int TEMP_CODES = int(sizeof celsius_of_code);
static_assert(TEMP_CODES == 226, "codes 24..249");

// "extreme-temperature" is raised outside -5..75 and cleared inside -1..71; the bands
// between keep it as it is.
constexpr int TEMP_RAISE_BELOW = -5, TEMP_RAISE_ABOVE = 75;
// The clear range sits 4 degrees inside the raise limits, so a reading that wavers around 75 or -5
// does not switch the alarm on and off.
constexpr int TEMP_CLEAR_LOW = -1, TEMP_CLEAR_HIGH = 71;
constexpr uint32_t TEMPERATURE_TICKS = 60;
constexpr uint32_t MEASUREMENT_INCH_FT = 1;

// Integer arithmetic that drops the fraction: 25 gives (225 + 160) / 5 = 77, and 1 gives 169 / 5 =
// 33. The argument must be signed, since -10 has to give 70 / 5 = 14.
int fahrenheit(int celsius) { return (9 * celsius + 160) / 5; }

// The display unit of the instance: 1 inch-ft, 0 metric; -1 when it cannot be read.
int measurement_system(ENTITY_ID id)
{
    uint32_t system = 0;
    // The failure has its own value so that callers report an error instead of showing a number in
    // the wrong unit.
    if (DM_IntGetByName(id, "measurement-system", 0, &system, DO_DEF) != OK)
        return -1;
    return system == MEASUREMENT_INCH_FT ? 1 : 0;
}

// Turns the raw code into degrees through the table and stores them in "temperature". An illegal
// code leaves the parameter at its last value.
int compute_temperature_handler(ENTITY_ID id)
{
    uint8_t code = 0;
    if (HW_API_COMMON_get_temperature(&code) != 0)
        return unexpected("HW_API_COMMON_get_temperature", __LINE__);
    // The cast to 8 bits wraps codes below 24 to large rows, so the single upper check catches
    // both ends: code 23 becomes row 255 and code 250 becomes row 226, both refused.
    int row = uint8_t(code - TEMP_FIRST_CODE);
    if (row >= TEMP_CODES) {
        log_err("Temperature handler: illegal value read from the FPGA: 0x%x", unsigned(code));
        return ERROR;
    }
    // The signed table entry is widened to 32 bits before it becomes unsigned, so -5 is stored as
    // 0xFFFFFFFB and the readers get -5 back by casting to int32_t.
    if (DM_IntSetByName(id, "temperature", 0, uint32_t(int32_t(celsius_of_code[row])), DO_DEF) != OK)
        return unexpected("DM_IntSetByName(temperature)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Voltage, hardware failure, fans

constexpr uint32_t VOLTAGE_HYSTERESIS = 2;
// The highest whole voltage that still raises the alarm. IDC_BOARD_health_init replaces this
// starting value with the one for the board's subtype.
std::atomic<uint32_t> low_voltage_threshold{41};

// Publishes the input voltage and drives its alarm with a dead band: with a threshold of 41, 41
// and below raises, 42 changes nothing, 43 and above clears.
int compute_low_voltage_handler(ENTITY_ID id)
{
    uint8_t code = 0;
    if (HW_API_COMMON_get_aux_reg10(&code) != 0)
        return unexpected("HW_API_COMMON_get_aux_reg10", __LINE__);
    // Scales the 8-bit code by 175/512 and drops the fraction: code 122 gives 21350 >> 9 = 41,
    // code 126 gives 22050 >> 9 = 43, and the largest code, 255, gives 87.
    uint32_t volts = (uint32_t(code) * 175) >> 9;
    if (DM_IntSetByName(id, "voltage-input", 0, volts, DO_DEF) != OK)
        return unexpected("DM_IntSetByName(voltage-input)", __LINE__);
    uint32_t threshold = low_voltage_threshold;
    // While the voltage stays low the alarm is set and the line logged on each pass, not just on
    // the first.
    if (volts <= threshold) {
        if (DM_AlarmSetByName(id, "low-input-voltage", 1, 1) != OK)
            unexpected("DM_AlarmSetByName(low-input-voltage)", __LINE__);
        log_err("LOW_INPUT_VOLTAGE_ALARM Raise: curr voltage=%d", int(volts));
    } else if (volts >= threshold + VOLTAGE_HYSTERESIS) {
        int raised = 0;
        // The present state is read first so that the clear and its log line happen once, not
        // every second at normal voltage. If the read fails the alarm is left alone and the next
        // pass at this voltage tries again.
        if (DM_AlarmGetByName(id, "low-input-voltage", 1, &raised) != OK) {
            unexpected("DM_AlarmGetByName(low-input-voltage)", __LINE__);
            raised = 0;
        }
        if (raised != 0) {
            if (DM_AlarmSetByName(id, "low-input-voltage", 1, 0) != OK)
                unexpected("DM_AlarmSetByName(low-input-voltage)", __LINE__);
            log_err("LOW_INPUT_VOLTAGE_ALARM Cleared: curr voltage=%d", int(volts));
        }
    }
    return OK;
}

// The failure bits of the common block; a failed read counts as none.
uint8_t IDC_BOARD_hw_fail_alarm_check()
{
    uint8_t bits = 0;
    if (HW_API_COMMON_get_hw_failure(&bits) != 0) {
        unexpected("HW_API_COMMON_get_hw_failure", __LINE__);
        return 0;
    }
    return bits;
}

// Never fails Compute: a failed alarm call is logged.
void compute_hw_failure_handler(ENTITY_ID id)
{
    // Only the three lowest bits take part in the alarm; higher ones are dropped here.
    uint8_t bits = IDC_BOARD_hw_fail_alarm_check() & 0x7;
    int rc;
    if (bits != 0) {
        // The text is the number of the lowest set bit, counted from 1: bits 110 have one trailing
        // zero and give "2". With several failures only the lowest is named. The test for zero
        // above is required, because __builtin_ctz is undefined for 0.
        char text[2] = {char('1' + __builtin_ctz(bits)), '\0'};
        rc = DM_AlarmSetByName(id, "general-hardware-failure", 1, 1, text);
    } else {
        rc = DM_AlarmSetByName(id, "general-hardware-failure", 1, 0);
    }
    if (rc != OK)
        unexpected("DM_AlarmSetByName(general-hardware-failure)", __LINE__);
}

constexpr int FAN_LINE_1 = 15, FAN_LINE_2 = 16;

// -1 when a fan line could not be read or the alarm not changed.
int IDC_BOARD_fan_alarm_check(ENTITY_ID id)
{
    uint32_t fans = 0;
    if (INVENTORY_is_fan_exist(&fans) != OK) {
        unexpected("INVENTORY_is_fan_exist", __LINE__);
        fans = 0;
    }
    int failed = 0;
    // Without fans the lines are not read at all and the alarm is cleared, so a unit that has none
    // cannot report a fan failure.
    if (fans != 0) {
        int a = gpioGet(FAN_LINE_1), b = gpioGet(FAN_LINE_2);
        // This must come before the two values are combined: -1 is not zero, so an unreadable line
        // would otherwise count as a failed fan.
        if (a == -1 || b == -1)
            return unexpected("gpioGet", __LINE__);
        // A line that reads nonzero means failure, and one of the two is enough.
        failed = (a | b) != 0 ? 1 : 0;
    }
    if (DM_AlarmSetByName(id, "fan-failure", 1, failed) != OK)
        return unexpected("DM_AlarmSetByName(fan-failure)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Shelf: the remote engine daemon and the backplane's LVDS counters

constexpr uint32_t XC_HANDLER_TICKS = 10;
// Five attempts are one full circle over slots 2 to 6, the longest circle the cursor makes.
constexpr int FIRST_EXTENSION_SLOT = 3, LAST_SLOT = 6, LVDS_SLOT_ATTEMPTS = 5;

// Whether a slot of the shelf answers, as the shelf manager knows it.
int slot_alive(int slot, int *alive) { return SHELF_MANAGER_GetAliveSlotPopulation(slot, 0, alive); }

// The shelf manager starts the remote engine daemon, or starts it again when it has gone.
int IDC_BOARD_compute_xc_handler()
{
    ENTITY_ID shelf = 0;
    if (DM_EntityFind("platform/shelf-manager", &shelf) != OK)
        return unexpected("DM_EntityFind(platform/shelf-manager)", __LINE__);
    // Starting the daemon is the shelf manager's; a failure is only logged.
    if (SHELF_MANAGER_ActivateRemoteServer(shelf) != OK)
        unexpected("SHELF_MANAGER_ActivateRemoteServer", __LINE__);
    return OK;
}

// The slot whose counters the main board examines next.
int lvds_slot_cursor = 2;

// Moves the cursor round the shelf to the next slot that answers, so successive calls share the
// work slot by slot. A result of OK with slot 0 means that none answered.
int IDC_BOARD_get_next_slot(int *slot)
{
    uint32_t admin = 0;
    if (MATE_IDU_get_protection(&admin, nullptr) != OK)
        return unexpected("MATE_IDU_get_protection", __LINE__);
    // Under 1+1 and 2+0 slot 2 is the main unit's mate, not an extension.
    int wrap_to = admin == MATE_IDU_PROT_1PLUS1_HSB || admin == MATE_IDU_PROT_2PLUS0_HSB ? FIRST_EXTENSION_SLOT : 2;
    for (int attempt = 0; attempt < LVDS_SLOT_ATTEMPTS; attempt++) {
        int next = lvds_slot_cursor + 1;
        // Past slot 6 the circle starts again: from cursor 6 the next slot is 3 for a protected
        // pair and 2 otherwise.
        if (next > LAST_SLOT)
            next = wrap_to;
        // The cursor moves before the slot is queried, so a slot whose query fails is passed over
        // on the next call instead of holding up the others.
        lvds_slot_cursor = next;
        int alive = 0;
        if (slot_alive(next, &alive) != OK)
            return unexpected("SHELF_MANAGER_GetAliveSlotPopulation", __LINE__);
        if (alive != 0) {
            *slot = next;
            return OK;
        }
    }
    lvds_slot_cursor = 0;
    *slot = 0;
    return OK;
}

// Raises (counts not both zero) or clears one instance of a backplane alarm, the slot and a
// line end as its text.
int lvds_alarm(ENTITY_ID id, const char *name, int instance, int slot, uint16_t a, uint16_t b)
{
    // Slot 3 gives the text "3" and a line end. The function returns 1 for raised, 0 for cleared
    // and a negative value on failure, so callers test for negative first.
    char text[16];
    std::snprintf(text, sizeof text, "%d\n", slot);
    // The alarm is written on every check, so two zero counts clear an alarm raised earlier.
    int raise = a != 0 || b != 0 ? 1 : 0;
    if (DM_AlarmSetByName(id, name, instance, raise, text) != OK)
        return unexpected("DM_AlarmSetByName", __LINE__);
    return raise;
}

// Checks one extension slot per call. As Compute comes here on every second tick, five live slots
// take about ten seconds for a full round.
int IDC_BOARD_CheckXcMainLvdsErrorSlot(ENTITY_ID id)
{
    int slot = 0;
    if (IDC_BOARD_get_next_slot(&slot) != OK)
        return ERROR;
    // Slot 0 is the "none answered" result, and the counter numbers below are meant for slots from
    // 2 up.
    if (slot < 2)
        return OK;
    uint16_t a = 0, b = 0;
    // Each slot owns two neighbouring counters: slot 2 has 1 and 2, slot 6 has 9 and 10. If either
    // read fails the alarm keeps its state.
    if (HW_API_XC_GetLvdsB1ErrorCounter(&a, 2 * slot - 3) != 0 || HW_API_XC_GetLvdsB1ErrorCounter(&b, 2 * slot - 2) != 0) {
        log_err("IDC_BOARD_CheckXcMainLvdsErrorSlot: HW_API_XC_GetLvdsB1ErrorCounter returned ERR\n");
        return ERROR;
    }
    // The slot is also the alarm instance, so each slot's alarm is raised and cleared on its own.
    int raised = lvds_alarm(id, "lvds-backplane-error-main", slot, slot, a, b);
    if (raised < 0)
        return ERROR;
    if (raised == 1)
        DM_LogMsg(id, IDCB_LVDS_DEBUG_FLAG, "LVDS_BACKPLANE_ERROR_MAIN WAS RAISED slot %d\n", slot);
    return OK;
}

// The extension's side of the check. It watches only its link to the active main board, so there
// is one alarm instance and the text tells which main slot was in use.
int IDC_BOARD_CheckXcExtnLvdsErrorSlot(ENTITY_ID id)
{
    int main_slot = 0;
    if (HW_API_XC_get_active_main(&main_slot) != 0) {
        log_err("IDC_BOARD_CheckXcExtnLvdsErrorSlot: failed to get active main\n");
        return ERROR;
    }
    uint16_t line = 0, radio = 0;
    // The counters are numbered from the main board's slot: slot 1 uses 1 and 2, slot 2 uses 3 and
    // 4.
    if (HW_API_XC_GetLvdsB1ErrorCounter(&line, 2 * main_slot - 1) != 0) {
        log_err("IDC_BOARD_CheckXcExtnLvdsErrorSlot: failed to read from line interface\n");
        return ERROR;
    }
    if (HW_API_XC_GetLvdsB1ErrorCounter(&radio, 2 * main_slot) != 0) {
        log_err("IDC_BOARD_CheckXcExtnLvdsErrorSlot: failed to read from radio interface\n");
        return ERROR;
    }
    int raised = lvds_alarm(id, "lvds-backplane-error-extn", 1, main_slot, line, radio);
    if (raised < 0)
        return ERROR;
    if (raised == 1)
        DM_LogMsg(id, IDCB_LVDS_DEBUG_FLAG, "LVDS_BACKPLANE_ERROR_EXTN WAS RAISED slot %d\n", main_slot);
    return OK;
}

constexpr uint32_t DB_E1T1_CARD = 11, DB_STM1_CARD = 12, DB_PW_CARD = 16;
constexpr uint16_t DB_LVDS_ERROR_REG = 7;
constexpr int DB_LVDS_COUNTER = 13;

// The daughter board's own LVDS error count, by its card.
int IDC_BOARD_db_fpga_GetLvdsB1ErrorCounter(ENTITY_ID id, uint32_t *count)
{
    uint32_t type = 0;
    if (DM_IntGet("platform/daughter-board/board-type", &type, DO_DEF) != OK)
        return unexpected("DM_IntGet(board-type)", __LINE__);
    // These two card types share one way of reading the count: the whole 16-bit register 7 of the
    // card.
    if (type == DB_E1T1_CARD || type == DB_PW_CARD) {
        uint16_t v = 0;
        if (HW_API_DAUGHTER_BOARD_read_field(&v, 0xFFFF, DB_LVDS_ERROR_REG) != 0)
            return unexpected("HW_API_DAUGHTER_BOARD_read_field", __LINE__);
        *count = v;
        return OK;
    }
    if (type == DB_STM1_CARD) {
        if (HW_API_STM_get_tcard_id(count) != 0)
            return unexpected("HW_API_STM_get_tcard_id", __LINE__);
        return OK;
    }
    // An unknown card type is an error and not a count of zero, so the caller leaves
    // "lvds-db-error" as it is.
    DM_LogMsg(id, IDCB_LVDS_DEBUG_FLAG, "Couldn't detect T-CARD. board type = %d \n", int(type));
    return ERROR;
}

// Looks at both ends of the daughter board's link, the unit's counter 13 and the card's own count.
// Both must be read before the alarm is touched, and a nonzero value at either end raises it.
int IDC_BOARD_CheckDbLvdsError(ENTITY_ID id)
{
    uint16_t backplane = 0;
    uint32_t own = 0;
    if (HW_API_XC_GetLvdsB1ErrorCounter(&backplane, DB_LVDS_COUNTER) != 0)
        return unexpected("HW_API_XC_GetLvdsB1ErrorCounter", __LINE__);
    if (IDC_BOARD_db_fpga_GetLvdsB1ErrorCounter(id, &own) != OK)
        return ERROR;
    int raise = backplane != 0 || own != 0 ? 1 : 0;
    if (DM_AlarmSetByName(id, "lvds-db-error", 1, raise) != OK)
        return unexpected("DM_AlarmSetByName(lvds-db-error)", __LINE__);
    if (raise == 1)
        DM_LogMsg(id, IDCB_LVDS_DEBUG_FLAG, "LVDS_DB_ERROR WAS RAISED\n");
    return OK;
}

int IDC_BOARD_compute_lvds_error_handler(ENTITY_ID id)
{
    // The two roles exclude each other, and a unit outside a shelf has neither, so it goes
    // straight to the daughter board. A failure in the shelf check ends the pass before the
    // daughter board is looked at.
    if (IDC_BOARD_IsXcMain() == 1) {
        if (IDC_BOARD_CheckXcMainLvdsErrorSlot(id) != OK) {
            log_err("IDC_Board_compute_lvds: IDC_BOARD_CheckXcMainLvdsErrorSlot returned ERR\n");
            return ERROR;
        }
    } else if (IDC_BOARD_IsXcExtension() == 1) {
        if (IDC_BOARD_CheckXcExtnLvdsErrorSlot(id) != OK) {
            log_err("IDC_Board_compute_lvds: IDC_BOARD_CheckXcExtnLvdsErrorSlot returned ERR\n");
            return ERROR;
        }
    }
    if (HW_API_COMMON_is_daughter_board_present() == 1 && IDC_BOARD_CheckDbLvdsError(id) != OK) {
        log_err("IDC_Board_compute_lvds: IDC_BOARD_CheckDbLvdsError returned ERR\n");
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Compute state

uint32_t tick = 0;
// The instance's user data: counted by the Compute, read by the up time's get hook on the
// clients' threads.
std::atomic<uint32_t> seconds_counter{0};

// The cast must match the type that IDC_BOARD_health_init stores. The result is null for an
// instance without user data, so both users check it.
std::atomic<uint32_t> *seconds_of(ENTITY_ID id) { return static_cast<std::atomic<uint32_t> *>(DM_GetUserData(id)); }

// ---------------------------------------------------------------------------------------
// LEDs

constexpr int LED_TEST_FIRST = 0, LED_TEST_COLOR_LAST = 5, LED_TEST_SINGLE_LAST = 6;
constexpr int LED_TEST_STEP_MS = 1000;

// The last LED is included in the loop. Results of the driver calls are ignored, so one LED that
// fails does not stop the test of the rest.
void all_leds(unsigned long request, int last, int (*drive)(unsigned long, int))
{
    for (int led = LED_TEST_FIRST; led <= last; led++)
        drive(request, led);
}

// ---------------------------------------------------------------------------------------
// Resets

constexpr int RESET_DELAY_MS = 7000;
constexpr int INIT_COMPLETE_HW_RESET = 23, INIT_COMPLETE_COLD = 24;
constexpr uint32_t RESET_SOAK = 180;
constexpr int RB_RESTART = 0x01234567;

// There is a single timer and a single pending code for the whole unit, so a later reset request
// replaces the earlier one instead of queueing behind it.
DM_Timer reset_timer;
std::atomic<int> reset_code{0};
std::atomic<bool> reset_timer_ready{false};

// The init-complete code the next start reads; -1 for a code outside 21..25.
int write_init_complete(int code)
{
    // The check comes before the write, so an illegal code leaves the register unchanged.
    if (code < 21 || code > 25) {
        DM_CHECK_LINE("(init_complete>=INIT_COMPLETE_LAST)||(init_complete<INIT_COMPLETE_OK)");
        return ERROR;
    }
    if (HW_API_COMMON_set_sw_init_reg(uint8_t(code)) != 0)
        return unexpected("HW_API_COMMON_set_sw_init_reg( init_complete )", __LINE__);
    return OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shared within the folder

void IDC_BOARD_health_init(ENTITY_ID id)
{
    // The counter is zeroed before it is attached to the instance, so a reader that finds it there
    // starts from 0.
    seconds_counter = 0;
    if (DM_SetUserData(id, &seconds_counter) != OK)
        unexpected("DM_SetUserData", __LINE__);
    IDC_BOARD_reset_timer_init();
    low_voltage_threshold = INVENTORY_IsBoardSubType6() == 1 ? 19 : 41;
}

void IDC_BOARD_reset_timer_init()
{
    bool expected = false;
    // The exchange lets through only the caller that turns the flag from false to true. That makes
    // the function fit to be called both from Init and from every reset request.
    if (!reset_timer_ready.compare_exchange_strong(expected, true))
        return;
    // The callback ignores its arguments, because IDC_BOARD_timed_reset takes the code from
    // reset_code.
    reset_timer.callback = [](DM_Timer *, void *) { IDC_BOARD_timed_reset(); };
    reset_timer.arg = nullptr;
    timer_init(&reset_timer);
}

// The choice rests on the recorded role, so IDC_BOARD_record_mode has to run first; until then the
// unit counts as outside a shelf and both backplane alarms would be inhibited.
int IDC_BOARD_inhibit_lvds_alarms(ENTITY_ID id)
{
    const char *inhibit[2] = {nullptr, nullptr};
    if (IDC_BOARD_IsXcMain() == 1) {
        inhibit[0] = "lvds-backplane-error-extn";
    } else if (IDC_BOARD_IsXcExtension() == 1) {
        inhibit[0] = "lvds-backplane-error-main";
    } else {
        inhibit[0] = "lvds-backplane-error-main";
        inhibit[1] = "lvds-backplane-error-extn";
    }
    for (const char *name : inhibit)
        if (name != nullptr && DM_InhibitParam(id, name) != OK)
            unexpected("DM_InhibitParam", __LINE__);
    return OK;
}

int IDC_BOARD_mask_lvds_alarms(ENTITY_ID id, uint32_t mode)
{
    ENTITY_ID mate = 0;
    if (DM_EntityFind("platform/mate-idu", &mate) != OK)
        return unexpected("DM_EntityFind(platform/mate-idu)", __LINE__);
    uint32_t admin = 0;
    if (DM_IntGetByName(mate, "protection-admin", 0, &admin, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(protection-admin)", __LINE__);
    // Under other protection modes the masks are left as they are.
    if (admin != MATE_IDU_PROT_1PLUS1_HSB && admin != MATE_IDU_PROT_2PLUS0_HSB)
        return OK;
    // The standby unit of a pair does not carry the traffic: its LVDS errors are masked.
    int how = mode == MATE_IDU_MODE_STANDBY ? -1 : -2;
    struct Masked {
        const char *name;
        int first, last;
    };
    // The main board's alarm has one instance per slot, hence 1 to 6; the extension's alarm and
    // the daughter board's have just instance 1. The first failure ends the loop, and instances
    // already handled keep their new masking.
    Masked masked[2] = {IDC_BOARD_IsXcMain() == 1 ? Masked{"lvds-backplane-error-main", 1, 6}
                                                  : Masked{"lvds-backplane-error-extn", 1, 1},
                        {"lvds-db-error", 1, 1}};
    for (const Masked &m : masked)
        for (int instance = m.first; instance <= m.last; instance++)
            if (DM_AlarmMaskByName(id, m.name, instance, how) != OK) {
                log_err("IDC_BOARD_mask_lvds_alarms: failed to mask %s", m.name);
                return ERROR;
            }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Compute and hooks

int IDC_BOARD_compute(ENTITY_ID id)
{
    // Counting comes first, so the first pass is tick 1: LVDS is first checked on tick 2, the
    // shelf daemon on tick 10 and the temperature on tick 60.
    tick++;
    if (tick % TEMPERATURE_TICKS == 0)
        compute_temperature_handler(id);

    std::atomic<uint32_t> *seconds = seconds_of(id);
    // A missing counter costs only the up time; the supervision below still runs.
    if (seconds == nullptr)
        DM_CHECK_LINE("seconds == NULL");
    else
        ++*seconds;

    // Failures of the temperature and voltage steps do not end the pass, while a failed fan check
    // does, and then the shelf and LVDS steps wait for a later tick.
    compute_low_voltage_handler(id);
    compute_hw_failure_handler(id);
    if (IDC_BOARD_fan_alarm_check(id) != OK)
        return unexpected("IDC_BOARD_fan_alarm_check", __LINE__);

    // The order of the conditions matters: the handler is called only in a shelf and only when its
    // tick is due.
    if (IDC_BOARD_IsXc() == 1 && tick % XC_HANDLER_TICKS == 0 && IDC_BOARD_compute_xc_handler() != OK)
        return ERROR;

    if (tick % 2 == 0 && IDC_BOARD_compute_lvds_error_handler(id) != OK) {
        log_err("IDC_Board: IDC_BOARD_compute_lvds_error_handler returned ERR\n");
        return ERROR;
    }
    return OK;
}

// Drives the alarm from a new temperature: 76 raises it, 75 down to 72 leaves it alone and 71
// clears it; on the cold side -6 raises, -5 to -2 leaves it and -1 clears.
int IDC_BOARD_TEMPERATURE_set(ENTITY_ID id, int, uint32_t value)
{
    // Restores the sign of a value carried as unsigned; without it, temperatures below zero would
    // look like huge positive ones.
    int32_t celsius = int32_t(value);
    if (celsius < TEMP_RAISE_BELOW || celsius > TEMP_RAISE_ABOVE)
        return DM_AlarmSetByName(id, "extreme-temperature", 1, 1);
    if (celsius >= TEMP_CLEAR_LOW && celsius <= TEMP_CLEAR_HIGH)
        return DM_AlarmSetByName(id, "extreme-temperature", 1, 0);
    return OK;
}

// Converts in both directions. Text to number takes Celsius whatever the display unit is; number
// to text follows the unit of the instance that owns the parameter.
int IDC_BOARD_TEMPERATURE_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *param)
{
    int32_t *celsius = static_cast<int32_t *>(value);
    if (dir == TO_INT) {
        char *end = nullptr;
        long v = std::strtol(text, &end, 10);
        // Accepts digits alone or followed by exactly "C": "25" and "25C" pass, while "25F", "25
        // C" and a bare "C" are refused.
        if (end == text || (*end != '\0' && std::strcmp(end, "C") != 0))
            return ERROR;
        *celsius = int32_t(v);
        return OK;
    }
    int system = param != nullptr && param->obj != nullptr ? measurement_system(param->obj->myself) : -1;
    // The length is checked here because a negative one would become an enormous size in the cast
    // for snprintf.
    if (system < 0 || len <= 0)
        return ERROR;
    if (system == 1)
        std::snprintf(text, size_t(len), "%dF", fahrenheit(*celsius));
    else
        std::snprintf(text, size_t(len), "%dC", *celsius);
    return OK;
}

int IDC_BOARD_TEMPERATURE_FORMATTED_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t celsius = 0;
    int system = measurement_system(id);
    // The unit is settled before the temperature is read, and *value is written only when both
    // reads succeed.
    if (system < 0 || DM_IntGetByName(id, "temperature", 0, &celsius, DO_DEF) != OK)
        return ERROR;
    *value = system == 1 ? uint32_t(fahrenheit(int32_t(celsius))) : celsius;
    return OK;
}

// Reports hundredths of a second. The 32-bit product wraps, so the value starts again from near
// zero after 42,949,672 seconds, about 497 days.
int IDC_BOARD_SYSTEM_UP_TIME_get(ENTITY_ID id, int, uint32_t *value)
{
    std::atomic<uint32_t> *seconds = seconds_of(id);
    if (seconds == nullptr) {
        DM_CHECK_LINE("seconds == NULL");
        return ERROR;
    }
    *value = seconds->load() * 100u;
    return OK;
}

namespace {

int reset_count(uint32_t *value, int kind)
{
    // The hardware count is 8 bits wide, so the reported value lies between 0 and 255.
    uint8_t count = 0;
    if (HW_API_COMMON_get_reset_counter(&count, kind) != 0)
        return unexpected("HW_API_COMMON_get_reset_counter", __LINE__);
    *value = count;
    return OK;
}

}  // namespace

int IDC_BOARD_SW_RESET_COUNTER_get(ENTITY_ID, int, uint32_t *value) { return reset_count(value, SW_RESET); }
int IDC_BOARD_WD_RESET_COUNTER_get(ENTITY_ID, int, uint32_t *value) { return reset_count(value, WD_RESET); }

int IDC_BOARD_LED_set(int led, int color)
{
    // The order follows the engine's colour numbers, as the colour is used directly as the index;
    // the range check below must stay ahead of that use.
    static const unsigned long requests[] = {LED_REQ_GREEN, LED_REQ_YELLOW, LED_REQ_RED, LED_REQ_OFF};
    if (color < 0 || color > 3) {
        log_err("IDC BOARD LED %d - invalid color (%d)", led, color);
        return ERROR;
    }
    if (ledColorSet(requests[color], led) != 0)
        return unexpected("ledColorSet", __LINE__);
    return OK;
}

// The LED hooks differ only in the LED number they pass; the entity and the instance play no part.
int IDC_BOARD_RADIO_LED_set(ENTITY_ID, int, int color) { return IDC_BOARD_LED_set(1, color); }
int IDC_BOARD_IDU_LED_set(ENTITY_ID, int, int color) { return IDC_BOARD_LED_set(2, color); }
int IDC_BOARD_RFU_LED_set(ENTITY_ID, int, int color) { return IDC_BOARD_LED_set(3, color); }
int IDC_BOARD_PROTECTION_LED_set(ENTITY_ID, int, int color) { return IDC_BOARD_LED_set(4, color); }
int IDC_BOARD_REMOTE_LED_set(ENTITY_ID, int, int color) { return IDC_BOARD_LED_set(5, color); }

// ---------------------------------------------------------------------------------------
// Commands

namespace {

// Only the last argument is examined, and the test of argc keeps the index from going below zero.
bool asks_help(int argc, char **argv) { return argc > 0 && std::strcmp(argv[argc - 1], "--help") == 0; }

}  // namespace

int IDC_BOARD_set_all_leds_color(uint32_t, int argc, char **argv)
{
    if (asks_help(argc, argv))
        return CMD_printf("<cr>\n");
    // Single-LED requests run over LEDs 0 to 6 and colour requests over 0 to 5, so LED 6 is only
    // switched on here and off at the end, without a colour.
    all_leds(LED_REQ_SINGLE_ON, LED_TEST_SINGLE_LAST, ledSet);
    for (unsigned long color : {LED_REQ_GREEN, LED_REQ_RED, LED_REQ_YELLOW}) {
        all_leds(color, LED_TEST_COLOR_LAST, ledColorSet);
        // One second for each of the three colours, plus one after switching off, makes up the
        // four seconds for which the caller is held.
        DM_Delay(LED_TEST_STEP_MS);
    }
    all_leds(LED_REQ_OFF, LED_TEST_COLOR_LAST, ledColorSet);
    all_leds(LED_REQ_SINGLE_OFF, LED_TEST_SINGLE_LAST, ledSet);
    DM_Delay(LED_TEST_STEP_MS);
    return OK;
}

int IDC_BOARD_reset_idc_hw(uint32_t, int argc, char **argv)
{
    if (asks_help(argc, argv))
        return CMD_printf("<cr>\n");
    // While the code reads 23 the shelf manager leaves its periodic work.
    if (DM_IntSet("platform/shelf-manager/shelf-disable-compute", 1, DO_DEF) != OK)
        unexpected("DM_IntSet(shelf-disable-compute)", __LINE__);
    IDC_BOARD_start_reset(INIT_COMPLETE_HW_RESET, "HW");
    return OK;
}

// ---------------------------------------------------------------------------------------
// Resets

int IDC_BOARD_start_reset(int code, const char *name)
{
    // A failed write is remembered for the return value but does not stop the reset.
    int rc = write_init_complete(code);
    // Makes sure the timer is set up even when a reset is requested before IDC_BOARD_health_init
    // has run.
    IDC_BOARD_reset_timer_init();
    // Stored before the timer starts, so the timer thread finds the code that belongs to this
    // request.
    reset_code = code;
    timer_start(&reset_timer, RESET_DELAY_MS);
    CMD_printf("\n %s Reset ...\n", name);
    log_notice("\n %s Reset ...\n", name);
    return rc;
}

int IDC_BOARD_make_cold_reset()
{
    // Differs from "reset-idc-hw" in the code, 24 instead of 23, and in leaving the shelf
    // manager's flag alone; the client sees the same "HW" text.
    IDC_BOARD_start_reset(INIT_COMPLETE_COLD, "HW");
    return OK;
}

void IDC_BOARD_timed_reset()
{
    log_notice("IDC_BOARD_timed_reset: resetting the unit (code %d)", reset_code.load());
    if (DM_IntSet("/management/mng-services/alarm-service/global-soak", RESET_SOAK, DO_DEF) != OK)
        log_err("Failed to set global soak");
    if (DM_Terminate() != OK)
        log_err("Failed flushing the DB files.\n");
    util_sync();
    // The active unit of a pair hands the traffic to its mate before it goes down.
    if (MATE_IDU_reboot_switch_check() != OK)
        unexpected("MATE_IDU_reboot_switch_check", __LINE__);
    DM_Delay(1000);

    bool radio = RADIO_is_enabled() != 0;
    if (radio) {
        ENTITY_ID rfu = 0;
        if (DM_EntityFind("/radio/rfu", &rfu) != OK)
            unexpected("DM_EntityFind(/radio/rfu)", __LINE__);
        else if (CMD_ExecCommand(rfu, "hardware-reset", "hardware-reset") != OK)
            unexpected("CMD_ExecCommand(hardware-reset)", __LINE__);
    }
    uint32_t db_type = 0;
    if (DM_IntGet("platform/daughter-board/board-type", &db_type, DO_DEF) != OK)
        unexpected("DM_IntGet(board-type)", __LINE__);
    else if (db_type == DB_PW_CARD && HW_API_COMMON_db_fpga_reset() != 0)
        unexpected("HW_API_COMMON_db_fpga_reset", __LINE__);
    if (HW_API_COMMON_fpga_unload() != 0)
        unexpected("HW_API_COMMON_fpga_unload", __LINE__);
    if (radio && DM_IntSet("/radio/modem/cold-reset", 1, DO_DEF) != OK)
        unexpected("DM_IntSet(/radio/modem/cold-reset)", __LINE__);
    if (HW_API_ETHERNET_reset_switch() != 0)
        unexpected("HW_API_ETHERNET_reset_switch", __LINE__);
    if (HW_API_COMMON_db_fpga_unload() != 0)
        unexpected("HW_API_COMMON_db_fpga_unload", __LINE__);
    BRIDGE_shutdown_before_reset();

    const char *reboot_cmd[] = {"reboot", nullptr};
    int status = util_run_machine_cmd(reboot_cmd);
    CMD_printf("\n Reset2 (%d) ...\n", status);
    log_notice("\n Reset2 (%d) ...\n", status);
    util_sync();
    util_machine_restart(RB_RESTART);
}
