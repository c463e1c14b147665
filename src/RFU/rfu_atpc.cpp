// The ATPC override: when the unit has transmitted at its configured maximum for the whole
// "atpc-timeout", it is switched to the fixed override level until an operator cancels.
// The countdown runs in the one-second compute, an engine timer ends it, the state's set hook
// applies and removes the override, and the parameters and the cancel command are shown
// only where the mechanism can run.
#define DM_LOG_FILE "RFU/RFU_atpc"
#include "RFU/rfu_internal.h"

#include "Mate_IDU/Mate_IDU.h"
#include "Platform/Platform.h"
#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/timer.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"

#include <atomic>
#include <cstring>

namespace {

constexpr uint32_t ATPC_EXIT_DEBUG_FLAG = 0x40000;
constexpr int DM_ERR_OVERRIDE_NOT_ON = 4500;
constexpr int DM_ERR_TIMEOUT_NOT_30 = 4501;
constexpr uint32_t TIMEOUT_STEP = 30;

// Whether RfuAtpcOverrideTimer runs: set when it is started, cleared when it is stopped or
// has expired. The compute, the timer thread, the notify thread and clients share it.
std::atomic<bool> timer_running{false};

// Reads index 0 of the named parameter. Callers pass DO_MEM for "max-tx-level" because the
// comparison needs the user's stored maximum, which stays as it was while an override is in force.
int get(ENTITY_ID id, const char *name, uint32_t *v, uint32_t flags = DO_DEF)
{
    return DM_IntGetByName(id, name, 0, v, flags);
}

int fail(const char *text)
{
    log_err("%s", text);
    return ERROR;
}

// Clears the flag and then stops the engine timer, but leaves the countdown value alone. A caller
// that wants the counter back at zero has to do that itself, as the compute and
// RFU_ATPC_OVERRIDE_stop_timer do.
void stop_timer()
{
    timer_running = false;
    timer_stop(RFU_GetAtpcOverrideTimer());
}

// Keeps the alarm in step with the two levels. The comparison is signed, since levels may be
// negative, and strict: override 20 over maximum 18 raises the alarm, 18 over 18 clears it.
int level_alarm(ENTITY_ID id)
{
    uint32_t max_level = 0, override_level = 0;
    if (get(id, "max-tx-level", &max_level, DO_MEM) != OK)
        return fail("RFU_handle_atpc_override: MAX_TRANSMIT_LEVEL Get failure");
    if (get(id, "atpc-override-tx-level", &override_level) != OK)
        return fail("RFU_handle_atpc_override: ATPC_OVERRIDE_TX_LEVEL Get failure");
    bool higher = int32_t(override_level) > int32_t(max_level);
    if (DM_AlarmSetByName(id, "atpc-override-tx-higher-than-max", 0, higher ? ALARM_RAISE : ALARM_CLEAR) != OK) {
        log_err("RFU_handle_atpc_override: OVERRIDE_TX_HIGHER_THAN_MAX alarm set to %s failure",
                higher ? "RAISE" : "CLEAR");
        return ERROR;
    }
    return OK;
}

// Both conditions must hold: a standby unit is held back only while the platform's radio features
// are off. The compute and the protection handler share this test, so a countdown stopped by the
// one is not started again by the other.
bool blocked_on_standby(int32_t mode) { return mode == MATE_IDU_MODE_STANDBY && PLATFORM_is_radio_features_enabled() == 0; }

}  // namespace

// One step of the countdown. The exits are ordered so that the level alarm is refreshed before the
// standby, admin and timeout checks, and therefore follows the levels even when the mechanism
// itself does not run.
int RFU_atpc_override_compute_handler(ENTITY_ID id)
{
    FREQ_LOCAL_data *data = RFU_freq_local_data(id, "RFU_atpc_override_compute_handler: userdata get failure");
    if (data == nullptr)
        return ERROR;
    uint32_t max_level = 0;
    if (get(id, "max-tx-level", &max_level, DO_MEM) != OK)
        return fail("RFU_handle_atpc_override: MAX_TRANSMIT_LEVEL Get failure");
    if (level_alarm(id) != OK)
        return ERROR;
    uint32_t mode = MATE_IDU_MODE_STANDBY;
    // An unreadable protection mode counts as standby, so with the radio features off no countdown
    // starts on uncertain information. The mode is assigned again because the failed call may have
    // written to it.
    if (MATE_IDU_get_protection(nullptr, &mode) != OK) {
        log_err("RFU_handle_atpc_override: PROTECTION_MODE Get failure");
        mode = MATE_IDU_MODE_STANDBY;
    }
    if (blocked_on_standby(int32_t(mode))) {
        DM_LogMsg(id, ATPC_EXIT_DEBUG_FLAG, "RFU_handle_atpc_override: Protection STANDBY - exiting\n");
        return OK;
    }
    uint32_t admin = 0, timeout = 0, state = 0, level = 0;
    if (get(id, "atpc-admin", &admin) != OK)
        return fail("RFU_handle_atpc_override: ATPC_ENABLE Get failure");
    if (admin != RFU_ENABLE) {
        DM_LogMsg(id, ATPC_EXIT_DEBUG_FLAG, "RFU_handle_atpc_override: ATPC admin DISABLED - exiting\n");
        return OK;
    }
    if (get(id, "atpc-timeout", &timeout) != OK)
        return fail("RFU_handle_atpc_override: ATPC_TIMEOUT Get failure");
    // A timeout of zero turns the mechanism off: the step ends before the transmit level is even
    // read.
    if (timeout == 0) {
        DM_LogMsg(id, ATPC_EXIT_DEBUG_FLAG, "RFU_handle_atpc_override: ATPC timeout=0 - exiting\n");
        return OK;
    }
    if (get(id, "atpc-override-state", &state) != OK)
        return fail("RFU_handle_atpc_override: ATPC_OVERRIDE_STATE Get failure");
    // Once the override is on there is nothing left to count. A new countdown can begin only after
    // the state has gone back to off.
    if (state == RFU_ON) {
        DM_LogMsg(id, ATPC_EXIT_DEBUG_FLAG, "RFU_handle_atpc_override: ATPC override state=ON - exiting\n\n");
        return OK;
    }
    if (get(id, "tx-level-status", &level) != OK)
        return fail("RFU_handle_atpc_override: TX_LEVEL_STATUS Get failure");
    // Any level other than the maximum breaks the run. With a maximum of 20, one step that reads
    // 19 cancels the countdown, and the next step that reads 20 starts again from the full
    // timeout.
    if (int32_t(level) != int32_t(max_level)) {
        if (!timer_running) {
            DM_LogMsg(id, RFU_ATPC_OVERRIDE_DEBUG_FLAG, "RFU_handle_atpc_override: nothing to do\n\n");
            return OK;
        }
        DM_LogMsg(id, RFU_ATPC_OVERRIDE_DEBUG_FLAG, "RFU_handle_atpc_override: cancel timer, reset counter\n\n");
        stop_timer();
        data->atpc_timer_counter = 0;
        if (DM_InhibitParam(id, "atpc-timer-counter") != OK)
            return fail("RFU_handle_atpc_override: ATPC_TIMER_COUNTER inhibit failure");
        return OK;
    }
    // The counter only shows the time left; the engine timer decides when the override begins.
    // With a timeout of 30 the starting step stores 30 and the next one makes it 29. It stops at 0
    // because the unsigned value would otherwise wrap round.
    if (timer_running) {
        DM_LogMsg(id, RFU_ATPC_OVERRIDE_DEBUG_FLAG, "RFU_handle_atpc_override: timer counting = %d\n\n",
                  int(data->atpc_timer_counter));
        if (data->atpc_timer_counter > 0)
            data->atpc_timer_counter--;
        return OK;
    }
    DM_LogMsg(id, RFU_ATPC_OVERRIDE_DEBUG_FLAG, "RFU_handle_atpc_override: start timer for %d seconds\n\n",
              int(timeout));
    // The counter gets its value before the parameter is shown, so a client never sees it appear
    // with an old number. If showing it fails, the timer is not started and the next step tries
    // again.
    data->atpc_timer_counter = timeout;
    if (DM_UninhibitParam(id, "atpc-timer-counter") != OK)
        return fail("RFU_handle_atpc_override: ATPC_TIMER_COUNTER Uninhibit failure");
    // Set before the timer starts. The other way round, an expiry that ran at once would clear the
    // flag and then have it overwritten with true, and the compute would go on counting for a
    // timer that no longer exists.
    timer_running = true;
    // The timer takes milliseconds: a timeout of 60 becomes 60000.
    timer_start(RFU_GetAtpcOverrideTimer(), timeout * 1000);
    return OK;
}

// Runs on the timer thread when the unit has stayed at its maximum for the whole timeout. The
// entity id travels inside the pointer argument as a plain number, so there is no object behind it
// to keep alive or free.
void RFU_AtpcOverrideTimerExpireHandler(DM_Timer *, void *arg)
{
    // Cleared before anything can fail. If the user data or the state set below fails, the compute
    // finds no running timer and can start a new countdown.
    timer_running = false;
    ENTITY_ID id = ENTITY_ID(reinterpret_cast<uintptr_t>(arg));
    FREQ_LOCAL_data *data = RFU_freq_local_data(id, "RFU_AtpcOverrideTimerExpireHandler: userdata get failure");
    if (data == nullptr)
        return;
    DM_LogMsg(id, RFU_ATPC_OVERRIDE_DEBUG_FLAG, "RFU_AtpcOverrideTimerExpireHandler: timer expired\n\n");
    // Set with DO_DEF so that ATPC_OVERRIDE_STATE_set runs; that hook sends the override level and
    // raises the alarm. The counter is cleared and hidden only after this has succeeded.
    if (DM_IntSetByName(id, "atpc-override-state", 0, RFU_ON, DO_DEF) != OK) {
        log_err("RFU_AtpcOverrideTimerExpireHandler: ATPC_OVERRIDE_STATE SET FAILED");
        return;
    }
    data->atpc_timer_counter = 0;
    if (DM_InhibitParam(id, "atpc-timer-counter") != OK)
        log_err("RFU_AtpcOverrideTimerExpireHandler: ATPC_TIMER_COUNTER inhibit failure");
}

int ATPC_OVERRIDE_STATE_set(ENTITY_ID id, int, uint32_t value)
{
    // During a cold start the hook does nothing, neither sending a level nor touching the alarm.
    // On a warm start it carries on, so an override that was in force is applied again.
    if (GLOBAL_IsEntityInInit(id) == 1 && DM_IsWarmStart() == 0)
        return OK;
    // Every value other than RFU_ON is treated as off.
    bool on = value == RFU_ON;
    if (!on) {
        DM_LogMsg(id, RFU_ATPC_OVERRIDE_DEBUG_FLAG, "ATPC_OVERRIDE_STATE_set, data=OFF\n");
        // Stored first, so that the maximum level's hook sends again.
        if (DM_IntSetByName(id, "atpc-override-state", 0, value, DO_MEM) != OK)
            return fail("ATPC_OVERRIDE_STATE_set: ATPC_OVERRIDE_STATE (self) RAM SET SELF FAILED");
        // Sets the maximum to its own stored value, which makes its hook send the user's level and
        // so ends the override at the unit.
        if (DM_SetParamSelf(id, "max-tx-level", 0, DO_DEF) != OK)
            return fail("ATPC_OVERRIDE_STATE_set: MAX_TRANSMIT_LEVEL SET SELF FAILED");
    } else {
        DM_LogMsg(id, RFU_ATPC_OVERRIDE_DEBUG_FLAG, "ATPC_OVERRIDE_STATE_set, data=ON\n");
        uint32_t level = 0;
        if (get(id, "atpc-override-tx-level", &level) != OK)
            return fail("ATPC_OVERRIDE_STATE_set: ATPC_OVERRIDE_TX_LEVEL GET FAILED");
        // The unit gets the override level while the stored maximum keeps the user's value;
        // sent here rather than through the maximum's hook, which sends nothing once the
        // stored state is on (a warm start, a configuration push, a new override level).
        if (RFU_send_set(id, "max-tx-level", int32_t(level)) != OK)
            return fail("ATPC_OVERRIDE_STATE_set: MAX_TRANSMIT_LEVEL SET FAILED");
    }
    // The alarm changes only after the level step returned OK, so a failed send leaves the
    // previous alarm state in place.
    if (DM_AlarmSetByName(id, "atpc-override", 0, on ? ALARM_RAISE : ALARM_CLEAR) != OK) {
        log_err("ATPC_OVERRIDE_STATE_set: Alarm set to %s failure", on ? "RAISE" : "CLEAR");
        return ERROR;
    }
    return OK;
}

// Looks at divisibility alone: 0 and 90 pass, while 45 leaves a remainder of 15 and is refused
// with its own error number and a note to the operator.
int ATPC_TIMEOUT_test(ENTITY_ID, int, uint32_t value)
{
    if (value % TIMEOUT_STEP == 0)
        return OK;
    CMD_printf("Note: The ATPC Timeout value must be a multiple of 30[sec]: 0, 30, 60, ..540, 570, 600\n");
    DM_ErrnoSet(DM_ERR_TIMEOUT_NOT_30);
    return ERROR;
}

// A change of timeout discards the time already counted. If 60 becomes 90 after 40 seconds, the
// next compute step that finds the unit at its maximum starts a full 90 seconds.
int ATPC_TIMEOUT_set(ENTITY_ID, int, uint32_t)
{
    // The countdown keeps its value until the next step starts the timer from the new timeout.
    if (timer_running)
        stop_timer();
    return OK;
}

int RFU_atpc_override_cancel(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    DM_LogMsg(id, RFU_ATPC_OVERRIDE_DEBUG_FLAG, "RFU_atpc_override_cancel\n");
    uint32_t state = 0;
    if (DM_IntGet(ENTITY_RFU_PATH "/atpc-override-state", &state, DO_DEF) != OK)
        return fail("RFU_atpc_override_cancel: ATPC_OVERRIDE_STATE GET failed");
    // Cancelling is refused with a separate error number when no override is on, so the operator
    // can tell this from a failed set.
    if (state != RFU_ON) {
        DM_CHECK_LINE("override_state!=ON");
        DM_ErrnoSet(DM_ERR_OVERRIDE_NOT_ON);
        return ERROR;
    }
    // DO_DEF again takes the set through the hook, which restores the user's maximum and clears
    // the alarm. If the unit then stays at that maximum, the compute begins a fresh countdown.
    if (DM_IntSetByName(id, "atpc-override-state", 0, RFU_OFF, DO_DEF) != OK)
        return fail("RFU_atpc_override_cancel: ATPC override state set failed");
    return OK;
}

int RFU_ATPC_OVERRIDE_inhibit_handler(ENTITY_ID id, uint32_t admin)
{
    bool enable = admin == RFU_ENABLE;
    DM_LogMsg(id, RFU_ATPC_OVERRIDE_DEBUG_FLAG, "RFU_ATPC_OVERRIDE_inhibit_handler: admin=%s\n",
              enable ? "ENABLE" : "DISABLE");
    int result = OK;
    // Logs a failure and remembers it without stopping, so one parameter that cannot be shown or
    // hidden does not keep the others from being handled.
    auto check = [&](int err, const char *what) {
        if (err != OK) {
            log_err("RFU_ATPC_OVERRIDE_inhibit_handler: %s failure", what);
            result = ERROR;
        }
    };
    if (!enable) {
        for (const char *name : {"atpc-override-tx-level", "atpc-timeout", "atpc-timer-counter", "atpc-override-state",
                                 "atpc-override"})
            check(DM_InhibitParam(id, name), name);
        if (DM_AlarmSetByName(id, "atpc-override", 0, ALARM_CLEAR) != OK)
            return fail("RFU_ATPC_OVERRIDE_inhibit_handler: ATPC_OVERRIDE alarm set to CLEAR failure");
        check(DM_InhibitParam(id, "atpc-override-tx-higher-than-max"), "atpc-override-tx-higher-than-max");
        if (DM_AlarmSetByName(id, "atpc-override-tx-higher-than-max", 0, ALARM_CLEAR) != OK)
            return fail("RFU_ATPC_OVERRIDE_inhibit_handler: OVERRIDE_TX_HIGHER_THAN_MAX alarm set to CLEAR failure");
        DM_LogMsg(id, RFU_ATPC_OVERRIDE_DEBUG_FLAG, "RFU_ATPC_OVERRIDE_inhibit_handler: INHIBIT res = %s\n",
                  result == OK ? "OK" : "ERROR");
    } else {
        check(DM_UninhibitParam(id, "atpc-override-tx-level"), "atpc-override-tx-level");
        check(DM_UninhibitParam(id, "atpc-timeout"), "atpc-timeout");
        uint32_t timeout = 0, counter = 0;
        int read = get(id, "atpc-timeout", &timeout);
        check(read, "ATPC_TIMEOUT Get");
        int read_counter = get(id, "atpc-timer-counter", &counter);
        check(read_counter, "ATPC_TIMER_COUNTER Get");
        // The counter is shown only while it has something to count. With a timeout of 60 and a
        // counter of 0 it stays hidden until the compute starts a countdown and shows it.
        if (read == OK && read_counter == OK && timeout > 0 && counter > 0)
            check(DM_UninhibitParam(id, "atpc-timer-counter"), "atpc-timer-counter");
        for (const char *name : {"atpc-override-state", "atpc-override", "atpc-override-tx-higher-than-max"})
            check(DM_UninhibitParam(id, name), name);
        DM_LogMsg(id, RFU_ATPC_OVERRIDE_DEBUG_FLAG, "RFU_ATPC_OVERRIDE_inhibit_handler: UNINHIBIT res = %s\n",
                  result == OK ? "OK" : "ERROR");
    }
    // The last argument is the inhibit flag, the reverse of enable: 0 shows the cancel command, 1
    // hides it.
    if (CMD_CommandInhibit(id, "atpc-timer-override-cancel", enable ? 0 : 1) != OK)
        return fail("RFU_ATPC_OVERRIDE_inhibit_handler: CMD_CommandInhibit ATPC_TIMER_OVERRIDE_CANCEL failure");
    return result;
}

// Does nothing when no countdown runs. Otherwise it stops the timer and clears the counter, but
// leaves an override that is already on untouched.
void RFU_ATPC_OVERRIDE_stop_timer(ENTITY_ID id)
{
    FREQ_LOCAL_data *data = RFU_freq_local_data(id, "RFU_ATPC_OVERRIDE_stop_timer: userdata get failure");
    if (data == nullptr || !timer_running)
        return;
    stop_timer();
    data->atpc_timer_counter = 0;
}

int RFU_ATPC_OVERRIDE_protection_handler(ENTITY_ID id, int32_t protection_mode)
{
    bool blocked = blocked_on_standby(protection_mode);
    DM_LogMsg(id, RFU_ATPC_OVERRIDE_DEBUG_FLAG,
              "RFU_ATPC_OVERRIDE_protection_handler: SB_radio_features_enabled: %d PROTECTION_MODE: %d\n",
              blocked ? 1 : 0, int(protection_mode));
    // A failure here is only logged, so that the countdown below is still stopped when the unit
    // becomes blocked.
    if (CMD_CommandInhibit(id, "atpc-timer-override-cancel", blocked ? 1 : 0) != OK)
        log_err("RFU_ATPC_OVERRIDE_protection_handler: CMD_CommandInhibit ATPC_TIMER_OVERRIDE_CANCEL failure");
    if (blocked)
        RFU_ATPC_OVERRIDE_stop_timer(id);
    return OK;
}
