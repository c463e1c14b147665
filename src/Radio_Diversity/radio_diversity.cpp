// Radio diversity of a 1+1 protected pair: the operation mode follows the protection and the
// configured diversity type and goes to the FPGA; the switch counter, the switch lock and a
// radio lost for 30 seconds are watched every second while the mode is on.
#include "Radio_Diversity/Radio_Diversity.h"

#include "IDC_Board/IDC_Board.h"
#include "Mate_IDU/Mate_IDU.h"
#include "Multi_Radio/Multi_Radio.h"
#include "Platform/Platform.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_prot.h"
#include "start/global.h"
#include "util/log.h"

#include <atomic>
#include <cstring>

namespace {

const char *const RADIO_DIVERSITY = "radio-diversity";
const char *const DIVERSITY_TYPE = "radio-diversity-type";
const char *const REVERTIVE_MODE = "revertive-mode";
const char *const REVERTIVE_TIMER = "revertive-timer";
const char *const FORCE_TO_RADIO = "force-to-radio";
const char *const SWITCH_COUNTER = "switch-counter";
const char *const LOF_COUNTER = "lof-counter";
const char *const OPERATION_MODE = "operation-mode";
const char *const PRIMARY_RADIO = "primary-radio";
const char *const SWITCH_LOCK_ALARM = "switch-lock-alarm";
const char *const UNUSED_LOF_ALARM = "unused-radio-lof-alarm";
const char *const SWITCH_REQUEST = "switch-request";
const char *const MATE_IDU_PATH = "platform/mate-idu";

// The numbers follow the order of type_names, starting at 1. Frequency diversity is 3 and has no
// constant here: wherever the type is decoded, a value that is neither TYPE_NONE nor TYPE_SPACE
// counts as frequency diversity.
constexpr uint32_t TYPE_NONE = 1;
constexpr uint32_t TYPE_SPACE = 2;
constexpr uint32_t NON_REVERTIVE = 1;
constexpr uint32_t REVERTIVE = 2;
// RADIO_MATE is also the highest index of RADIO_LOCATION_str and the upper limit of
// force-to-radio, so a further value would need a string there and a new branch in
// FORCE_TO_RADIO_set.
constexpr uint32_t RADIO_NONE = 0;
constexpr uint32_t RADIO_LOCAL = 1;
constexpr uint32_t RADIO_MATE = 2;
constexpr uint32_t MODE_OFF = 0;
constexpr uint32_t MODE_ON = 1;
// Compared with a count of compute passes, not with a clock, so it means 30 seconds only as long
// as the compute runs once a second.
constexpr uint32_t LOF_SECONDS = 30;
// Bits 6 and 3 of the framing status, the ones show_registers_cmd prints as "MUX LOF". The OOF
// bits 7 and 4 play no part in the alarm.
constexpr uint8_t LOCAL_LOF = 0x40;
constexpr uint8_t MATE_LOF = 0x08;
constexpr uint32_t DEBUG_INIT = 0x10000;
constexpr uint32_t DEBUG_LOF = 0x20000;
constexpr uint32_t PERMIT_CMD_ON_STBY = 0x2000;

enum LOF_COUNTER_OP { LOF_COUNTER_OP_CLEAR = 1, LOF_COUNTER_OP_INCREMET_AND_CHECK = 2 };
// Each cookie ties a row of RADIO_DIVERSITY_init_subscribe to a case of
// RADIO_DIVERSITY_notifications. A row added without its case ends in the default branch and has
// no effect.
enum {
    COOKIE_DIVERSITY_TYPE = 1,
    COOKIE_PROTECTION_ADMIN,
    COOKIE_PROTECTION_MODE,
    COOKIE_REVERTIVE_MODE,
    COOKIE_FORCE_TO_RADIO,
};

const char *const RADIO_LOCATION_str[] = {"none", "local-radio", "mate-radio"};

std::atomic<ENTITY_ID> diversity_id{0};
// The first operation-mode check after start always writes the mode.
std::atomic<bool> mode_checked{false};

// Callers return this result as their own, so a failure is logged and passed up in one statement.
int log_unexpected(const char *call, int line) { return MK_LogUnexpected("Radio_Diversity", call, line); }

// For steps whose failure must not stop the ones after it: the call runs once, a failure is logged
// under the call's own text, and the caller is free to ignore the resulting truth value.
#define CALL_OK(call) ((call) == OK || log_unexpected(#call, __LINE__) == OK)

// The caller passes the text of the call and its own line, because __LINE__ used in here would
// make every failed read look the same in the log.
int read(ENTITY_ID id, const char *name, int index, uint32_t *value, const char *call, int line)
{
    if (DM_IntGetByName(id, name, index, value, DO_DEF) != OK)
        return log_unexpected(call, line);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Hiding the function

struct InhibitWalk {
    bool inhibit;
};

// Runs for each parameter that DM_DoAll visits. Failures to mask or hide are logged but OK is
// still returned, so one parameter that refuses does not make the walk report an error.
int RADIO_DIVERSITY_do_inhibit_parameter(ENTITY_ID id, const char *name, int instances, void *arg)
{
    bool inhibit = static_cast<InhibitWalk *>(arg)->inhibit;
    // The diversity type has to stay visible even while the function is off, as setting it is what
    // can turn the function on.
    if (std::strchr(name, '.') != nullptr || std::strcmp(name, DIVERSITY_TYPE) == 0)
        return OK;
    int type = -1;
    // Commands are left to RADIO_DIVERSITY_do_inhibit_command, which goes through the CMD calls
    // instead.
    if (DM_GetParamTypeByName(id, name, &type) != OK || type == PARAM_COMMAND)
        return OK;
    if (type == PARAM_ALARM) {
        // Alarms are force-masked rather than inhibited, and each instance needs its own call.
        // Instances count from 1, so unused-radio-lof-alarm is handled as 1 (local) and 2 (mate).
        for (int i = 1; i <= instances; i++)
            if (DM_AlarmMaskByName(id, name, i, inhibit ? FORCE_MASK : FORCE_UNMASK) != OK)
                log_unexpected("DM_AlarmMaskByName(id, name, i, mode)", __LINE__);
        return OK;
    }
    if ((inhibit ? DM_InhibitParam(id, name) : DM_UninhibitParam(id, name)) != OK)
        log_unexpected(inhibit ? "DM_InhibitParam(id, name)" : "DM_UninhibitParam(id, name)", __LINE__);
    return OK;
}

int RADIO_DIVERSITY_do_inhibit_command(uint32_t id, const char *name, void *arg)
{
    if (CMD_CommandInhibit(id, name, static_cast<InhibitWalk *>(arg)->inhibit ? 1 : 0) != OK)
        return log_unexpected("CMD_CommandInhibit(id, name, inhibit)", __LINE__);
    return OK;
}

// The lock release comes before both walks, and if it fails nothing is hidden. If the parameter
// walk fails, the command walk is skipped, so commands can then differ from parameters in
// visibility. Un-hiding leaves the lock as it stands.
int RADIO_DIVERSITY_inhibit_handler(ENTITY_ID id, bool inhibit)
{
    // The lock is released in the hardware and the subscribers are told.
    if (inhibit && DM_IntSetByName(id, FORCE_TO_RADIO, 0, RADIO_NONE, DO_MEM | DO_HOOK | DO_NOTIFY) != OK)
        return log_unexpected("DM_IntSetByName(id, FORCE_TO_RADIO, 0, RADIO_NONE, DO_MEM|DO_HOOK|DO_NOTIFY)", __LINE__);
    InhibitWalk w{inhibit};
    if (DM_DoAll(id, 0, PARAM_SYS_VREX, &w, RADIO_DIVERSITY_do_inhibit_parameter) != OK)
        return log_unexpected("DM_DoAll(id, 0, 0, &inhibit, RADIO_DIVERSITY_do_inhibit_parameter)", __LINE__);
    if (CMD_DoAll(id, 0, 0, &w, RADIO_DIVERSITY_do_inhibit_command) != OK)
        return log_unexpected("CMD_DoAll(id, 0, 0, &inhibit, RADIO_DIVERSITY_do_inhibit_command)", __LINE__);
    return OK;
}

// Hidden on the standby unit and while the function is off. mode: the operation mode, or -1
// to read it.
int RADIO_DIVERSITY_decide_to_inhibit(ENTITY_ID id, int mode)
{
    // A mode of -1 turns into 0xFFFFFFFF here, but that value is never compared: the read below
    // either replaces it or ends the function.
    uint32_t current = uint32_t(mode);
    if (mode < 0 && read(id, OPERATION_MODE, 0, &current, "DM_IntGetByName(id, OPERATION_MODE, 0, &mode)",
                         __LINE__) != OK)
        return ERROR;
    uint32_t protection_mode = MATE_IDU_MODE_ACTIVE;
    if (MATE_IDU_get_protection(nullptr, &protection_mode) != OK)
        return log_unexpected("DM_IntGet(PARAM_FULL_PATH(MATE_IDU_ENTITY_PATH, PROTECTION_MODE), &prot_mode)", __LINE__);
    // Both conditions must hold for the parameters to show. An active unit with mode on shows
    // them; a standby unit with mode on, or an active one with mode off, hides them.
    bool inhibit = protection_mode != MATE_IDU_MODE_ACTIVE || current != MODE_ON;
    DM_LogMsg(id, DEBUG_INIT, "RD#RADIO_DIVERSITY_decide_to_inhibit: %s Radio Diversity parameters\r\n",
              inhibit ? "inhibit" : "un-inhibit");
    return RADIO_DIVERSITY_inhibit_handler(id, inhibit);
}

// Derives the mode from the protection admin state and the type, both supplied by the caller,
// because one of them usually comes straight from a notification. Writing the mode triggers
// OPERATION_MODE_set, which programs the hardware and settles the visibility.
int RADIO_DIVERSITY_check_operation_mode(ENTITY_ID id, uint32_t protection_admin, uint32_t type)
{
    uint32_t current = MODE_OFF;
    if (read(id, OPERATION_MODE, 0, &current, "DM_IntGetByName(id, OPERATION_MODE, 0, &mode)", __LINE__) != OK)
        return ERROR;
    uint32_t mode = protection_admin == MATE_IDU_PROT_1PLUS1_HSB && type != TYPE_NONE ? MODE_ON : MODE_OFF;
    // The exchange is evaluated only when the modes are equal. On the first check with, say, off
    // and off it returns false, so the mode is still written and the hardware gets programmed; the
    // next equal check returns here. If the modes differ, the store below sets the flag instead.
    if (mode == current && mode_checked.exchange(true))
        return OK;
    mode_checked.store(true);
    DM_LogMsg(id, DEBUG_INIT, "RD#check_operation_mode: set new operation mode %s(prot=%s,diversity=%s)\r\n",
              mode == MODE_ON ? "ON" : "OFF", protection_admin == MATE_IDU_PROT_1PLUS1_HSB ? "1+1" : "DISABLE",
              type == TYPE_NONE ? "None" : type == TYPE_SPACE ? "Space" : "Freq");
    if (DM_IntSetByName(id, OPERATION_MODE, 0, mode, DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(id, OPERATION_MODE, 0, mode, DO_DEF)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Hooks

int DIVERSITY_TYPE_set(ENTITY_ID, int, uint32_t value)
{
    // Nothing is written to the diversity registers from here. The hardware type is written by
    // OPERATION_MODE_set, which is reached through the notification of this parameter and the
    // operation-mode check.
    if (PLATFORM_protection_handle_radio_features(nullptr, &value) != OK)
        return log_unexpected("PLATFORM_protection_handle_radio_features(NULL, &val)", __LINE__);
    return OK;
}

int REVERTIVE_MODE_set(ENTITY_ID, int, uint32_t value)
{
    if (HW_API_RADIO_DIVERSITY_set_revertive_mode(value == REVERTIVE ? 1 : 0) != OK)
        return log_unexpected("HW_API_RADIO_DIVERSITY_set_revertive_mode(mode)", __LINE__);
    return OK;
}

int REVERTIVE_TIMER_set(ENTITY_ID, int, uint32_t value)
{
    // The mask does not alter a value within the range of timer_desc, 1 to 15. Such values also
    // fit the four bits that show_registers_cmd prints as rev-counter.
    if (HW_API_RADIO_DIVERSITY_set_revertive_counter(int(value & 0xFF)) != OK)
        return log_unexpected("HW_API_RADIO_DIVERSITY_set_revertive_counter(val)", __LINE__);
    return OK;
}

int FORCE_TO_RADIO_set(ENTITY_ID id, int, uint32_t value)
{
    // The hardware lock codes have their own numbering, so the value is translated rather than
    // passed through. RADIO_DIVERSITY_init holds the reverse mapping, and the two must be changed
    // together.
    int lock = value == RADIO_NONE    ? RADIO_DIVERSITY_HW_SWITCH_LOCK_NONE
               : value == RADIO_LOCAL ? RADIO_DIVERSITY_HW_SWITCH_LOCK_LOCAL
                                      : RADIO_DIVERSITY_HW_SWITCH_LOCK_MATE;
    if (HW_API_RADIO_DIVERSITY_set_switch_lock(lock) != OK)
        return log_unexpected("HW_API_RADIO_DIVERSITY_set_switch_lock(lock)", __LINE__);
    // Dropping the alarm here is what clears it when the function goes off, since the compute does
    // not touch it in that mode. If the new value is still a lock, the next compute pass with the
    // mode on raises it again with the current radio's name.
    if (DM_AlarmSetByName(id, SWITCH_LOCK_ALARM, 1, ALARM_CLEAR) != OK)
        return log_unexpected("DM_AlarmSetByName(id, SWITCH_LOCK_ALARM, 0, ALARM_CLEAR)", __LINE__);
    return OK;
}

int OPERATION_MODE_set(ENTITY_ID id, int, uint32_t value)
{
    // Hardware codes are 0 for off, 1 for space and 2 for frequency diversity, one below the
    // parameter's values: type 3 becomes 2. With the mode off the configured type is ignored and 0
    // is written.
    int hw_type = 0;
    if (value == MODE_ON) {
        uint32_t type = TYPE_NONE;
        if (read(id, DIVERSITY_TYPE, 0, &type, "DM_IntGetByName(id, RADIO_DIVERSITY_TYPE, 0, &type)", __LINE__) != OK)
            return ERROR;
        hw_type = type == TYPE_SPACE ? 1 : 2;
    }
    if (HW_API_RADIO_DIVERSITY_set_diveristy_type(hw_type) != OK)
        return log_unexpected("HW_API_RADIO_DIVERSITY_set_diveristy_type(type)", __LINE__);
    // The new mode is passed along, so the decision does not depend on whether the parameter
    // already holds it while its hook runs.
    return RADIO_DIVERSITY_decide_to_inhibit(id, int(value));
}

int PRIMARY_RADIO_set(ENTITY_ID, int, uint32_t value)
{
    if (HW_API_RADIO_DIVERSITY_set_primary_radio(value == RADIO_MATE ? 1 : 0) != OK)
        return log_unexpected("HW_API_RADIO_DIVERSITY_set_primary_radio(radio)", __LINE__);
    return OK;
}

int RECEIVE_RADIO_TRAFFIC_get(ENTITY_ID, int, uint32_t *value)
{
    uint8_t selector = 0;
    if (HW_API_RADIO_DIVERSITY_get_data_selector(&selector) != OK)
        return log_unexpected("HW_API_RADIO_DIVERSITY_get_data_selector(&selector)", __LINE__);
    *value = selector != 0 ? RADIO_MATE : RADIO_LOCAL;
    return OK;
}

// ---------------------------------------------------------------------------------------
// The loss-of-frame monitor

int RADIO_DIVERSITY_lof_handle(ENTITY_ID id, int operation, int unit)
{
    // A single pass without loss of frame starts the count over, so only an unbroken loss reaches
    // the limit. Counter and alarm are reset together; a leftover count would let the next loss
    // raise the alarm too early.
    if (operation == LOF_COUNTER_OP_CLEAR) {
        if (DM_IntSetByName(id, LOF_COUNTER, unit, 0, DO_DEF) != OK)
            return log_unexpected("DM_IntSetByName(id, LOF_COUNTER, unit, 0, DO_DEF)", __LINE__);
        if (DM_AlarmSetByName(id, UNUSED_LOF_ALARM, unit, ALARM_CLEAR) != OK)
            return log_unexpected("DM_AlarmSetByName(id, UNUSED_RADIO_LOF_ALARM, unit, ALARM_CLEAR)", __LINE__);
        return OK;
    }
    if (operation != LOF_COUNTER_OP_INCREMET_AND_CHECK)
        return ERROR;
    uint32_t count = 0;
    if (read(id, LOF_COUNTER, unit, &count, "DM_IntGetByName(id, LOF_COUNTER, unit, &count)", __LINE__) != OK)
        return ERROR;
    count++;
    if (DM_IntSetByName(id, LOF_COUNTER, unit, count, DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(id, LOF_COUNTER, unit, count, DO_DEF)", __LINE__);
    int slot = IDC_BOARD_SlotId();
    // The alarm text names the unit by its slot: the own slot for the local radio, the partner's
    // for the mate. The range check below keeps a slot outside the table from being used as an
    // index.
    int which = unit == RADIO_UNIT_LOCAL ? slot : MULTI_RADIO_get_mate_slot_id(slot);
    int size = 0;
    const char *const *names = MULTI_RADIO_get_idu_number_strings(&size);
    const char *text = which >= 0 && which < size ? names[which] : "";
    // With the count already raised by one, the 29th pass in a row still gives ALARM_CLEAR and the
    // 30th gives ALARM_RAISE. Later passes keep raising it until the loss ends.
    int state = count >= LOF_SECONDS ? ALARM_RAISE : ALARM_CLEAR;
    if (DM_AlarmSetByName(id, UNUSED_LOF_ALARM, unit, state, text) != OK)
        return log_unexpected("DM_AlarmSetByName(id, UNUSED_RADIO_LOF_ALARM, unit, state, IDU_NUMBER_STRINGS[slot])",
                              __LINE__);
    return OK;
}

int RADIO_DIVERSITY_monitor_unused_radio_lof_alarm(ENTITY_ID id)
{
    uint8_t framing = 0;
    if (HW_API_RADIO_DIVERSITY_get_framing_status(&framing) != OK)
        return log_unexpected("HW_API_RADIO_DIVERSITY_get_framing_status(&status)", __LINE__);
    // The unit number doubles as the instance index of both lof-counter and
    // unused-radio-lof-alarm. As an example, a framing status of 0x40 counts up the local radio
    // and clears the mate, while 0x48 counts up both.
    const struct {
        int unit;
        uint8_t bit;
        const char *name;
    } units[] = {{RADIO_UNIT_LOCAL, LOCAL_LOF, "LOCAL"}, {RADIO_UNIT_MATE, MATE_LOF, "MATE"}};
    for (const auto &u : units) {
        bool lof = (framing & u.bit) != 0;
        if (lof)
            DM_LogMsg(id, DEBUG_LOF, "RD#Monitor radio lof: LOF in ON for unit=%s -> increment and check alarm\r\n",
                      u.name);
        else
            DM_LogMsg(id, DEBUG_LOF, "RD#Monitor radio lof: LOF in OFF for unit=%s -> clear lof alarm & counter\r\n",
                      u.name);
        if (RADIO_DIVERSITY_lof_handle(id, lof ? LOF_COUNTER_OP_INCREMET_AND_CHECK : LOF_COUNTER_OP_CLEAR, u.unit) !=
            OK)
            return ERROR;
    }
    return OK;
}

int RADIO_DIVERSITY_compute(ENTITY_ID id)
{
    uint32_t mode = MODE_OFF;
    if (read(id, OPERATION_MODE, 0, &mode, "DM_IntGetByName(id, OPERATION_MODE, 0, &mode)", __LINE__) != OK)
        return ERROR;
    // Clearing on each pass while the mode is off prevents a loss counted earlier from surviving
    // until the function is switched on again. The switch counter keeps its total.
    if (mode != MODE_ON) {
        for (int unit : {RADIO_UNIT_LOCAL, RADIO_UNIT_MATE})
            if (RADIO_DIVERSITY_lof_handle(id, LOF_COUNTER_OP_CLEAR, unit) != OK)
                return ERROR;
        return OK;
    }
    uint32_t switches = 0;
    uint16_t hw_switches = 0;
    if (read(id, SWITCH_COUNTER, 0, &switches, "DM_IntGetByName(id, SWITCH_COUNTER, 0, &counter)", __LINE__) != OK)
        return ERROR;
    if (HW_API_RADIO_DIVERSITY_get_switch_counter(&hw_switches) != OK)
        return log_unexpected("HW_API_RADIO_DIVERSITY_get_switch_counter(&hw_counter)", __LINE__);
    // The hardware reading is added to the stored total rather than replacing it: 10 stored and 3
    // read give 13. The 32-bit sum lets the total grow beyond what the 16-bit reading can hold,
    // and it wraps to 0 after 0xFFFFFFFF.
    if (DM_IntSetByName(id, SWITCH_COUNTER, 0, switches + hw_switches, DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(id, SWITCH_COUNTER, 0, counter, DO_DEF)", __LINE__);
    uint32_t force = RADIO_NONE;
    if (read(id, FORCE_TO_RADIO, 0, &force, "DM_IntGetByName(id, FORCE_TO_RADIO, 0, &force)", __LINE__) != OK)
        return ERROR;
    int state = force != RADIO_NONE ? ALARM_RAISE : ALARM_CLEAR;
    // The alarm is refreshed on each pass while the mode is on, so a lock restored at a warm
    // start, which is stored without running the hook, gets its alarm here. The index is limited
    // because force selects a string from a three-entry table.
    if (DM_AlarmSetByName(id, SWITCH_LOCK_ALARM, 1, state, RADIO_LOCATION_str[force <= RADIO_MATE ? force : 0]) != OK)
        return log_unexpected("DM_AlarmSetByName(id, SWITCH_LOCK_ALARM, 0, state, RADIO_LOCATION_str[force])", __LINE__);
    return RADIO_DIVERSITY_monitor_unused_radio_lof_alarm(id);
}

// ---------------------------------------------------------------------------------------
// Notifications

int RADIO_DIVERSITY_notifications(ENTITY_ID receiver, ENTITY_ID, const char *, int, uint32_t cookie, int type,
                                  void *data)
{
    auto *set = static_cast<DM_NotifySet *>(data);
    // Events of another type, or with fewer than the four bytes copied below, are ignored and not
    // treated as errors.
    if (type != 0 || set == nullptr || set->data == nullptr || set->len < 4)
        return OK;
    uint32_t value = 0;
    std::memcpy(&value, set->data, sizeof value);
    switch (cookie) {
    // The changed type is taken from the notification and the protection state is fetched; the
    // protection-admin case does the opposite. The final decision is needed even when the check
    // finds the mode unchanged, since it then returns without reaching OPERATION_MODE_set.
    case COOKIE_DIVERSITY_TYPE: {
        uint32_t admin = MATE_IDU_PROT_DISABLE;
        if (MATE_IDU_get_protection(&admin, nullptr) != OK)
            return log_unexpected("DM_IntGet(PARAM_FULL_PATH(MATE_IDU_ENTITY_PATH, PROTECTION_ADMIN), &admin)",
                                  __LINE__);
        if (RADIO_DIVERSITY_check_operation_mode(receiver, admin, value) != OK)
            return ERROR;
        return RADIO_DIVERSITY_decide_to_inhibit(receiver, -1);
    }
    case COOKIE_PROTECTION_ADMIN: {
        uint32_t diversity = TYPE_NONE;
        if (read(receiver, DIVERSITY_TYPE, 0, &diversity, "DM_IntGetByName(id, RADIO_DIVERSITY_TYPE, 0, &type)",
                 __LINE__) != OK ||
            RADIO_DIVERSITY_check_operation_mode(receiver, value, diversity) != OK)
            return ERROR;
        return RADIO_DIVERSITY_decide_to_inhibit(receiver, -1);
    }
    // Active or standby does not enter into the operation mode, so only the visibility is decided
    // again. A unit turning standby keeps its mode, but hiding the parameters releases its switch
    // lock.
    case COOKIE_PROTECTION_MODE:
        return RADIO_DIVERSITY_decide_to_inhibit(receiver, -1);
    case COOKIE_REVERTIVE_MODE:
        // Only a revertive function has a timer and a primary radio to set.
        for (const char *name : {REVERTIVE_TIMER, PRIMARY_RADIO})
            if (DM_RoCountParam(receiver, receiver, name, value == REVERTIVE ? 0 : 1) != OK)
                return log_unexpected("DM_RoCountParam(id, id, name, read_only)", __LINE__);
        return OK;
    // While the receiver is locked to one radio, the manual switch command is hidden; releasing
    // the lock brings it back.
    case COOKIE_FORCE_TO_RADIO:
        if (CMD_CommandInhibit(receiver, SWITCH_REQUEST, value != RADIO_NONE ? 1 : 0) != OK)
            return log_unexpected("RADIO_DIVERSITY_do_inhibit_command(id, SWITCH_REQUEST, inhibit)", __LINE__);
        return OK;
    default:
        return OK;
    }
}

// Reached only for units in a shelf. The module subscribes to its own parameters as well as to the
// protection's, so a local setting and a protection change arrive at the same handler.
int RADIO_DIVERSITY_init_subscribe(ENTITY_ID id)
{
    static const MK_SUBSCRIPTION subscriptions[] = {
        {RADIO_DIVERSITY, DIVERSITY_TYPE, COOKIE_DIVERSITY_TYPE},
        // A unit without the protection module has no protection to follow.
        {"mate-idu", "protection-admin", COOKIE_PROTECTION_ADMIN, MATE_IDU_PATH},
        {"mate-idu", "protection-mode", COOKIE_PROTECTION_MODE, MATE_IDU_PATH},
        {RADIO_DIVERSITY, REVERTIVE_MODE, COOKIE_REVERTIVE_MODE},
        {RADIO_DIVERSITY, FORCE_TO_RADIO, COOKIE_FORCE_TO_RADIO},
    };
    if (MK_Subscribe(id, subscriptions) != OK) {
        DM_CHECK_LINE("err != OK");
        return ERROR;
    }
    return OK;
}

int RADIO_DIVERSITY_init(ENTITY_ID id)
{
    diversity_id.store(id);
    // force-to-radio is not flagged persistent, so after a warm start its value is recovered from
    // the lock the hardware still holds. DO_MEM alone stores it without running the hook, and the
    // lock is not written back.
    if (GLOBAL_IsWarmStart() == 1) {
        DM_LogMsg(id, DEBUG_INIT, "RD#RADIO_DIVERSITY_init: reading force to radio param from HW\r\n");
        uint8_t lock = 0;
        if (HW_API_RADIO_DIVERSITY_get_switch_lock(&lock) != OK)
            return log_unexpected("HW_API_RADIO_DIVERSITY_get_switch_lock(&status)", __LINE__);
        uint32_t force = lock == RADIO_DIVERSITY_HW_SWITCH_LOCK_NONE    ? RADIO_NONE
                         : lock == RADIO_DIVERSITY_HW_SWITCH_LOCK_LOCAL ? RADIO_LOCAL
                                                                        : RADIO_MATE;
        if (DM_IntSetByName(id, FORCE_TO_RADIO, 0, force, DO_MEM) != OK)
            log_unexpected("DM_IntSetByName(id, FORCE_TO_RADIO, 0, force, DO_MEM)", __LINE__);
    }
    // Without the subscriptions nothing calls the operation-mode check, so a unit that takes the
    // other path stays in the mode set there.
    if (IDC_BOARD_IsXc() == 1) {
        DM_LogMsg(id, DEBUG_INIT, "RD#RADIO_DIVERSITY_init: not a standalone unit\r\n");
        return RADIO_DIVERSITY_init_subscribe(id);
    }
    DM_LogMsg(id, DEBUG_INIT, "RD#RADIO_DIVERSITY_init: standalone unit-> inhibit entity\r\n");
    // The type is persistent, so a value saved earlier is overridden in memory before the entity
    // is hidden. With DO_MEM no hook runs, and a failure in one of the three steps is logged
    // without skipping the others.
    CALL_OK(DM_IntSetByName(id, DIVERSITY_TYPE, 0, TYPE_NONE, DO_MEM));
    CALL_OK(DM_IntSetByName(id, OPERATION_MODE, 0, MODE_OFF, DO_MEM));
    CALL_OK(DM_EntityInhibit(id));
    return OK;
}

// ---------------------------------------------------------------------------------------
// Commands

bool help_asked(int argc, char **argv) { return argc > 0 && std::strcmp(argv[argc - 1], "--help") == 0; }

int clear_switch_counter_cmd(uint32_t id, int argc, char **argv)
{
    if (help_asked(argc, argv))
        return CMD_printf("<cr>\n");
    if (DM_IntSetByName(id, SWITCH_COUNTER, 0, 0, DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(id, SWITCH_COUNTER, 0, 0, DO_DEF)", __LINE__);
    return OK;
}

int switch_request_cmd(uint32_t, int argc, char **argv)
{
    if (help_asked(argc, argv))
        return CMD_printf("<cr>\n");
    if (argc > 1)
        return ERROR;
    // The request is a pulse: ON is followed at once by NONE so that it does not stay set. If ON
    // fails, NONE is not attempted.
    if (HW_API_RADIO_DIVERSITY_set_manual_switch(RADIO_DIVERSITY_HW_MAN_SWITCH_ON) != OK ||
        HW_API_RADIO_DIVERSITY_set_manual_switch(RADIO_DIVERSITY_HW_MAN_SWITCH_NONE) != OK)
        return log_unexpected("HW_API_RADIO_DIVERSITY_set_manual_switch(on)", __LINE__);
    return OK;
}

const char *on_off(uint8_t reg, int bit) { return (reg >> bit) & 1 ? "ON" : "OFF"; }

int show_registers_cmd(uint32_t, int argc, char **argv)
{
    if (help_asked(argc, argv))
        return CMD_printf("<cr>\n");
    uint8_t type = 0, lock = 0, revertive = 0, selector = 0, primary = 0, cfg2 = 0, framing = 0;
    // All fields are read before anything is printed, and the first failing read ends the command,
    // so a partly filled register dump never appears.
    if (HW_API_RADIO_DIVERSITY_get_diversity_type(&type) != OK || HW_API_RADIO_DIVERSITY_get_switch_lock(&lock) != OK ||
        HW_API_RADIO_DIVERSITY_get_revertive_mode(&revertive) != OK ||
        HW_API_RADIO_DIVERSITY_get_data_selector(&selector) != OK ||
        HW_API_RADIO_DIVERSITY_get_primary_radio(&primary) != OK || HW_API_MULTI_RADIO_get_tdf_reg(&cfg2) != OK ||
        HW_API_RADIO_DIVERSITY_get_framing_status(&framing) != OK)
        return log_unexpected("HW_API_RADIO_DIVERSITY_get_...(&field)", __LINE__);
    // CFG1 is rebuilt from separately read fields, so bit 0 always shows as 0. For example, type
    // 1, lock 2, revertive 1, selector 0 and primary 1 give 0x40 + 0x20 + 0x08 + 0x02 = 0x6A.
    uint8_t cfg1 = uint8_t((type & 3) << 6 | (lock & 3) << 4 | (revertive & 1) << 3 | (selector & 1) << 2 |
                           (primary & 1) << 1);
    // Both tables have four entries because a two-bit field indexes them; a shorter one could be
    // read past its end.
    static const char *const div_types[] = {"none", "space-div", "freq-div", "freq-div"};
    static const char *const locks[] = {"off", "mate", "local", "mate"};
    const char *line = "----------------------------------------\n";
    CMD_printf("\nRadio Diversity Regsiters:\n");
    CMD_printf("============================\n\n");
    CMD_printf("%sREGISTER 0x2C0(CFG1)\t\t= 0x%X\n%s", line, unsigned(cfg1), line);
    CMD_printf("div_type\t\t= %s\n", div_types[(cfg1 >> 6) & 3]);
    CMD_printf("switch_lock\t\t= %s\n", locks[(cfg1 >> 4) & 3]);
    CMD_printf("revertive-mode\t\t= %s\n", (cfg1 >> 3) & 1 ? "revertive" : "non-revertive");
    CMD_printf("data-selector\t\t= %s\n", (cfg1 >> 2) & 1 ? "mate" : "local");
    CMD_printf("primary-radio\t\t= %s\n", (cfg1 >> 1) & 1 ? "mate" : "local");
    CMD_printf("%sREGISTER 0x2C1(CFG2)\t\t= 0x%X\n%s", line, unsigned(cfg2), line);
    CMD_printf("manual_sw\t\t= %s\n", (cfg2 >> 7) & 1 ? "switch" : "none");
    CMD_printf("rev-counter\t\t= 0x%X\n", unsigned(cfg2 & 0x0F));
    CMD_printf("%sREGISTER 0x2BF(FRAMMING)\t= 0x%X\n%s", line, unsigned(framing), line);
    CMD_printf("MUX OOF local\t\t= %s\n", on_off(framing, 7));
    CMD_printf("MUX LOF local\t\t= %s\n", on_off(framing, 6));
    CMD_printf("MUX OOF mate\t\t= %s\n", on_off(framing, 4));
    CMD_printf("MUX LOF mate\t\t= %s\n", on_off(framing, 3));
    return OK;
}

// ---------------------------------------------------------------------------------------
// Tables

const char *const type_names[] = {"none", "space-diversity", "frequency-diversity"};
// Each name table starts at the lowest value of its parameter, not at 0: revertive_names and
// primary_names begin with value 1, radio_names with value 0. Reordering a table changes what
// operators see and type without changing the stored numbers.
const char *const revertive_names[] = {"non-revertive", "revertive"};
const char *const radio_names[] = {"none", "local-radio", "mate-radio"};
const char *const primary_names[] = {"local-radio", "mate-radio"};
const char *const mode_names[] = {"off", "on"};

const DM_INT_DESC type_desc = {DIVERSITY_TYPE_set, nullptr, nullptr, TYPE_NONE, TYPE_NONE, 3, 0, 3, type_names, 0,
                               nullptr};
const DM_INT_DESC revertive_desc = {REVERTIVE_MODE_set, nullptr, nullptr, NON_REVERTIVE, NON_REVERTIVE, REVERTIVE, 0, 2,
                                    revertive_names, 0, nullptr};
const DM_INT_DESC timer_desc = {REVERTIVE_TIMER_set, nullptr, nullptr, 1, 1, 15, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC force_desc = {FORCE_TO_RADIO_set, nullptr, nullptr, RADIO_NONE, RADIO_NONE, RADIO_MATE, 0, 3,
                                radio_names, 0, nullptr};
// Shared by switch-counter and lof-counter. It has no hooks, so writing either one only changes
// the stored number and reaches no hardware.
const DM_INT_DESC counter_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC receive_desc = {nullptr, RECEIVE_RADIO_TRAFFIC_get, nullptr, RADIO_NONE, RADIO_NONE, RADIO_MATE, 0,
                                  3, radio_names, 0, nullptr};
const DM_INT_DESC mode_desc = {OPERATION_MODE_set, nullptr, nullptr, MODE_OFF, MODE_OFF, MODE_ON, 0, 2, mode_names, 0,
                               nullptr};
const DM_INT_DESC primary_desc = {PRIMARY_RADIO_set, nullptr, nullptr, RADIO_LOCAL, RADIO_LOCAL, RADIO_MATE, 0, 2,
                                  primary_names, 0, nullptr};

const MK_PARAM params[] = {
    MK_Int(DIVERSITY_TYPE, "Radio Diversity operational configuration", PARAM_PERSISTANCE | PARAM_SKIP_INIT,
           OPERATOR_LVL, &type_desc),
    MK_Int(REVERTIVE_MODE, "If both radios performance are the same,we will revert to a specified radio",
           PARAM_PERSISTANCE, OPERATOR_LVL, &revertive_desc),
    MK_Int(REVERTIVE_TIMER, "If revertive mode is enabled; timeout(in seconds) to revert", PARAM_PERSISTANCE,
           OPERATOR_LVL, &timer_desc),
    MK_Int(FORCE_TO_RADIO, "Force the feature to work with a specified radio", PARAM_NO_CHANGE | PARAM_SYS_CONFIG,
           OPERATOR_LVL, &force_desc),
    MK_Int(SWITCH_COUNTER, "Count the number of radio switches performed", 0, RO_LVL, &counter_desc),
    MK_Int("receive-radio-traffic", "The current active radio", PARAM_GETBYHOOK, RO_LVL, &receive_desc),
    MK_Int(LOF_COUNTER, "Counter of the number of LOF errors", PARAM_NO_CHANGE, INTERNAL_LVL, &counter_desc, 2),
    MK_Int(OPERATION_MODE, "Operational status of the Radio Diversity", PARAM_SKIP_INIT, RO_LVL, &mode_desc),
    MK_Int(PRIMARY_RADIO, "If revertive mode is enabled; primary radio to revert", PARAM_PERSISTANCE | MATE_SYNC_PARAM,
           OPERATOR_LVL, &primary_desc),
};

const DM_ALARM_DESC alarm_desc = {nullptr, nullptr, ALARM_SEVERITY_WARNING, nullptr, 0, 0, 0, 0, nullptr,
                                  nullptr, nullptr, 0, 0, 0, nullptr};
// The second alarm has two instances to match lof-counter, one per radio. The loss-of-frame
// monitor uses the same index for both, so the two counts have to stay equal.
const MK_ALARM alarms[] = {
    MK_Alarm(SWITCH_LOCK_ALARM, &alarm_desc, 1),
    MK_Alarm(UNUSED_LOF_ALARM, &alarm_desc, 2),
};

const MK_COMMAND commands[] = {
    {"clear-switch-counter", "Clears the switch counter", OPERATOR_LVL, 0x2200, clear_switch_counter_cmd, nullptr},
    {SWITCH_REQUEST, "Triggers a radio switch", OPERATOR_LVL, 0x8200, switch_request_cmd, nullptr},
    {"show-registers", "Show Radio Diversity Registers", INTERNAL_LVL, PERMIT_CMD_ON_STBY, show_registers_cmd, nullptr},
};

}  // namespace

int RADIO_DIVERSITY_create_entity()
{
    // Registers the type under the name that RADIO_DIVERSITY_create_instance uses, so this must
    // have succeeded before an instance is created.
    return MK_CreateType({RADIO_DIVERSITY, "Radio Diversity", RADIO_DIVERSITY_init, nullptr, RADIO_DIVERSITY_compute,
                          RADIO_DIVERSITY_notifications},
                         {{params, alarms, commands}});
}

int RADIO_DIVERSITY_create_instance(ENTITY_ID parent)
{
    int id = DM_CreateInstance(RADIO_DIVERSITY, parent, 0);
    if (id != ERROR)
        diversity_id.store(ENTITY_ID(id));
    return id;
}
