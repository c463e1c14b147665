// The hooks of the outdoor unit's configuration values: each passes its value to the unit
// (nothing is sent while the unit cannot be reached, and the set still succeeds), with the
// frequencies' copy to the mate unit, a Wend unit's receive frequency, the read-back of the
// intermediate frequencies, the resend after a synthesizer unlock, ATPC and green mode, mute,
// receiver mode, delay calibration, the unit's log and the RSL degrade trap switch.
#define DM_LOG_FILE "RFU/RFU_param_cfg"
#include "RFU/rfu_internal.h"

#include "Mate_IDU/Mate_IDU.h"
#include "Platform/Platform.h"
#include "engine/command.h"
#include "engine/rm_api.h"
#include "engine/timer.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"

#include <cstdint>
#include <ctime>

namespace {

const char *const FILE_NAME = "RFU/RFU_param_cfg";
constexpr int MATE_SLOT = 2;
constexpr int MATE_COPY_TIMEOUT_MS = 5000;
constexpr int DM_ERR_FREQ_COPY_TO_MATE = 9601;
constexpr uint32_t IF_READ_BACK_MS = 2000;
constexpr uint32_t MATE_DEBUG_FLAG = 0x40000000;
constexpr uint32_t DELAY_CALIBRATION_NO_ACTION = 2;
constexpr uint32_t RFU_MODE_MAIN = 2, RFU_MODE_DIVERSITY = 3, RFU_MODE_COMBINED = 4;
constexpr uint32_t IFC_NOT_SUPPORTED = 3;

DM_Timer RfuFrequencyTimer, RfuTxIfFreqTimer, RfuRxIfFreqTimer, RfuAtpcOverrideTimer;

// Callers return its result as the hook's own status, which lets a failed engine call be logged
// and reported in one statement.
int log_unexpected(const char *call, int line) { return RFU_log_unexpected(FILE_NAME, call, line); }

// Reads instance 0. DO_DEF is the default, and a caller that needs one particular source passes
// its flags.
int get(ENTITY_ID id, const char *name, uint32_t *v, uint32_t flags = DO_DEF)
{
    return DM_IntGetByName(id, name, 0, v, flags);
}

// Undoes the packing done by arm(): the pointer argument carries the entity id itself, not an
// address, so it must not be dereferenced.
ENTITY_ID timer_id(void *arg) { return ENTITY_ID(reinterpret_cast<uintptr_t>(arg)); }

// Asks the unit for one value, the unused name slots being null. The request is only sent here; a
// failure is logged, since a timer callback has nobody to return it to.
void tx_if_read_back(DM_Timer *, void *arg)
{
    if (RFU_COMM_send_multi_get_int_to_RFU(timer_id(arg), "tx-if-freq", nullptr, nullptr, nullptr) != OK)
        log_unexpected("RFU_COMM_send_multi_get_int_to_RFU(id, TX_IF_FREQ, NULL, NULL, NULL)", __LINE__);
}

void rx_if_read_back(DM_Timer *, void *arg)
{
    if (RFU_COMM_send_multi_get_int_to_RFU(timer_id(arg), "rx-if-freq", nullptr, nullptr, nullptr) != OK)
        log_unexpected("RFU_COMM_send_multi_get_int_to_RFU(id, RX_IF_FREQ, NULL, NULL, NULL)", __LINE__);
}

// Prepares a timer without starting it. Callback and argument are filled in before timer_init, and
// the id travels inside the pointer argument, where timer_id() takes it out again.
void arm(DM_Timer *timer, DM_TIMER_FUNC callback, ENTITY_ID id)
{
    timer->callback = callback;
    timer->arg = reinterpret_cast<void *>(uintptr_t(id));
    timer_init(timer);
}

// A frequency as the unit takes it: unscaled on a 6 or 7 GHz unit, in tens otherwise.
int send_frequency(ENTITY_ID id, const char *name, uint32_t value)
{
    // The unit must be identified before anything is sent, because the wrong scale would tune it
    // to a frequency ten times off. A failed check therefore ends the set.
    uint32_t small_band = 0;
    if (RFU_IsOdu6G7G(id, &small_band) != OK)
        return log_unexpected("RFU_IsOdu6G7G(id, &flag)", __LINE__);
    // The division drops the last digit: 18700005 goes out as 1870000, while on a 6 or 7 GHz unit
    // 6500000 goes out unchanged.
    return RFU_send_set(id, name, int32_t(small_band == 1 ? value : value / 10));
}

// What differs between the transmit and the receive direction, so that frequency_set() and
// copy_to_mate() can serve both set hooks.
struct FreqSide {
    const char *name;
    // The full path, because RM_IntSet addresses the value on the mate by path; the local sets use
    // the entity id with the short name.
    const char *path;
    // The local-remote value of the same direction, which frequency_set() keeps equal to the
    // frequency.
    const char *twin;
    const char *no_comm;
    const char *copied;
    // Started after a successful set; its callback reads back the intermediate frequency of this
    // direction.
    DM_Timer *read_back;
    // True only for transmit. It gates the Wend derivation, so a derived receive set that comes
    // back through RX_FREQ_set cannot derive another one.
    bool tx;
};

const FreqSide TX_SIDE = {"tx-freq",
                          ENTITY_RFU_PATH "/tx-freq",
                          "tx-freq-local-remote",
                          "MATE_IDU: Can't copy the TX FREQ to slot# 2 - no internal comm\n",
                          "MATE_IDU: Copy the TX FREQ to slot# 2\n",
                          &RfuTxIfFreqTimer,
                          true};
const FreqSide RX_SIDE = {"rx-freq",
                          ENTITY_RFU_PATH "/rx-freq",
                          "rx-freq-local-remote",
                          "MATE_IDU: Can't copy the RX FREQ to slot# 2 - no internal comm\n",
                          "MATE_IDU: Copy the RX FREQ to slot# 2\n",
                          &RfuRxIfFreqTimer,
                          false};

// On the active master of a 2+2 XPIC pair a user's frequency goes to the mate unit first;
// the local set is refused as a whole when it cannot.
int copy_to_mate(ENTITY_ID id, const FreqSide &side, uint32_t value)
{
    // Both conditions must hold for a copy. In all other cases, an entity that is not ready
    // included, OK means that there is nothing to copy and the local set may go on.
    if (GLOBAL_IsEntityReady(id) != 1 || MATE_IDU_check_freq_internal_copy_xpic() != 1)
        return OK;
    ENTITY_ID mate = ENTITY_ID(MATE_IDU_get_id());
    // The link is checked before the remote set, so a missing mate is refused at once instead of
    // after the 5000 ms timeout, and with a log line of its own.
    if (RM_IsConnected(MATE_SLOT) == 0) {
        DM_ErrnoSet(DM_ERR_FREQ_COPY_TO_MATE);
        DM_LogMsg(mate, MATE_DEBUG_FLAG, "%s", side.no_comm);
        return ERROR;
    }
    // Held until the function returns. It has to be declared ahead of RM_IntSet so that the remote
    // set runs within its lifetime.
    MATE_IDU_CopyPrivilege master;
    if (RM_IntSet(MATE_SLOT, side.path, value, DO_DEF, MATE_COPY_TIMEOUT_MS) != OK) {
        DM_CHECK_LINE("RM_IntSet(2, path, value, DO_DEF, 5000) != OK");
        DM_ErrnoSet(DM_ERR_FREQ_COPY_TO_MATE);
        return ERROR;
    }
    DM_LogMsg(mate, MATE_DEBUG_FLAG, "%s", side.copied);
    return OK;
}

// Reads the loopback first and sets it only when it is on, so an ordinary frequency change causes
// no needless loopback set. That set uses DO_DEF, unlike the memory-and-file store of the twin
// value.
int switch_off(ENTITY_ID id, const char *name)
{
    uint32_t on = 0;
    if (get(id, name, &on) != OK)
        return log_unexpected("DM_IntGetByName(id, RFU_..._LOOPBACK, 0, &on, DO_DEF)", __LINE__);
    if (on == RFU_ON && DM_IntSetByName(id, name, 0, RFU_OFF, DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(id, RFU_..._LOOPBACK, 0, OFF, DO_DEF)", __LINE__);
    return OK;
}

// The common body of TX_FREQ_set and RX_FREQ_set. The order matters: mate, local unit, derived
// receive frequency, loopbacks, twin value, read-back timer. A failure stops at that step and the
// earlier steps are not undone, so for example the mate may already hold the new frequency when
// the local send fails.
int frequency_set(ENTITY_ID id, const FreqSide &side, uint32_t value)
{
    if (copy_to_mate(id, side, value) != OK)
        return ERROR;
    uint32_t wend = 0;
    if (RFU_IsWend(&wend) != OK)
        return log_unexpected("RFU_IsWend(&IsWend)", __LINE__);
    if (send_frequency(id, side.name, value) != OK)
        return ERROR;
    // A Wend unit receives at a fixed separation from its transmit frequency.
    if (side.tx && wend == 1 && RFU_COMM_is_connection_ready() == 1) {
        uint32_t separation = 0;
        if (get(id, "wend-tx-rx-freq-separation", &separation) != OK)
            return log_unexpected("DM_IntGetByName(id, WEND_TX_RX_FREQ_SEPARATION, 0, &sep, DO_DEF)", __LINE__);
        // With a separation of 1008000, a transmit frequency of 23000000 gives a receive frequency
        // of 21992000. DO_HOOK is among the flags so that the derived value goes to the unit as
        // well as into the store.
        if (DM_IntSetByName(id, "rx-freq", 0, value - separation, DO_HOOK | DO_MEM | DO_FILE | DO_NOTIFY) != OK)
            return log_unexpected("DM_IntSetByName(id, RX_FREQ, 0, rx, DO_HOOK | DO_MEM | DO_FILE | DO_NOTIFY)",
                                  __LINE__);
    }
    // A frequency change ends a running loopback. The RF one is checked on each set, the IF one
    // only where the unit reports support for it.
    if (switch_off(id, "rfu-rf-loopback") != OK)
        return ERROR;
    uint32_t if_loopback = 0;
    if (get(id, "if-loopback-support", &if_loopback) != OK)
        return log_unexpected("DM_IntGetByName(id, IF_LOOPBACK_SUPPORT, 0, &support, DO_DEF)", __LINE__);
    if (if_loopback == 1 && switch_off(id, "rfu-if-loopback") != OK)
        return ERROR;
    // Stored without DO_HOOK: the twin's set hook starts a coordinated change with the far end,
    // which a plain local change must not do.
    if (DM_IntSetByName(id, side.twin, 0, value, DO_MEM | DO_FILE) != OK)
        return log_unexpected("DM_IntSetByName(id, ..._FREQ_LOCAL_REMOTE, 0, value, DO_MEM | DO_FILE)", __LINE__);
    // Reached only when each step before it succeeded. The timer must have been prepared by
    // RFU_InitTimers.
    timer_start(side.read_back, IF_READ_BACK_MS);
    return OK;
}

// The far-end unit's mirror takes the set, unless it came in as a notification.
void mirror_to_far_end(const char *path, uint32_t value)
{
    uint32_t up = 0;
    // A value that arrived by notification stops here; sending it on could bounce the same change
    // between the two ends.
    if (DM_GetSource() == NOTIFY_THREAD)
        return;
    ENTITY_ID remote = 0;
    // Any doubt about the far end, be it no mirror, an unreadable status or a status other than 1,
    // leaves the change local and is no error.
    if (DM_EntityFind("/platform/remote-idu", &remote) != OK ||
        DM_IntGet("/platform/remote-idu/remote-communication", &up, DO_DEF) != OK || up != 1)
        return;
    // The result is not used: the local unit has already taken the value, and the caller goes on
    // to the read-only switches either way.
    DM_IntSet(path, value, DO_DEF);
}

// ATPC and green mode exclude each other: the admin goes to the unit and to the far end's
// mirror, and while it is enabled the other's admin and reference level are read-only.
int exclusive_admin_set(ENTITY_ID id, const char *who, const char *name, const char *mirror, uint32_t value,
                        const char *other_admin, const char *other_level)
{
    // The unit comes first. If the send fails, neither the far end nor the read-only state of the
    // other mode is touched.
    if (RFU_send_set(id, name, int32_t(value)) != OK)
        return ERROR;
    mirror_to_far_end(mirror, value);
    // Only RFU_ENABLE locks the other mode's two values; any other value releases them.
    int ro = value == RFU_ENABLE ? 1 : 0;
    // Each of the two values is handled on its own: a failure is logged, the loop goes on and the
    // set still returns OK.
    for (const char *other : {other_admin, other_level})
        if (DM_RoCountParam(id, id, other, ro) != OK)
            log_err("%s: Failed to set command[%s] of entity id[%d] to [%s]", who, other, int(id),
                    ro ? "Read-Only" : "Read-Write");
    return OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------

int RFU_send_set(ENTITY_ID id, const char *name, int32_t value)
{
    if (RFU_COMM_send_multi_set_int_to_RFU(id, name, nullptr, nullptr, nullptr, value, 0, 0, 0) != OK)
        return log_unexpected("RFU_COMM_send_multi_set_int_to_RFU(id, name, NULL, NULL, NULL, data, 0, 0, 0)",
                              __LINE__);
    return OK;
}

// Prepares the four static timers and starts none. It has to run before the first frequency set,
// because frequency_set() starts the read-back timers as they stand. The id given here is the one
// the callbacks will use.
int RFU_InitTimers(ENTITY_ID id)
{
    arm(&RfuFrequencyTimer, RFU_SendFrequencyTimerHandler, id);
    arm(&RfuTxIfFreqTimer, tx_if_read_back, id);
    arm(&RfuRxIfFreqTimer, rx_if_read_back, id);
    arm(&RfuAtpcOverrideTimer, RFU_AtpcOverrideTimerExpireHandler, id);
    return OK;
}

// These give other code the timers themselves, not copies; the objects are static and must not be
// freed.
DM_Timer *RFU_GetFrequencyTimer() { return &RfuFrequencyTimer; }
DM_Timer *RFU_GetTxIfFreqTimer() { return &RfuTxIfFreqTimer; }
DM_Timer *RFU_GetRxIfFreqTimer() { return &RfuRxIfFreqTimer; }
DM_Timer *RFU_GetAtpcOverrideTimer() { return &RfuAtpcOverrideTimer; }

// Sends the stored frequencies to the unit again, straight through send_frequency() and not
// through the set hooks. So nothing is copied to the mate, no loopback is switched off and no
// read-back is started.
void RFU_SendFrequencyTimerHandler(DM_Timer *, void *arg)
{
    ENTITY_ID id = timer_id(arg);
    DM_LogMsg(id, RFU_ALARM_DEBUG_FLAG, "In RFU_SendFrequencyTimerHandler:\n");
    uint32_t status = 0;
    if (DM_IntGet(ENTITY_RFU_PATH "/communication-status", &status, DO_DEF) != OK) {
        log_unexpected("DM_IntGet(COMMUNICATION_STATUS, &status, DO_DEF)", __LINE__);
        return;
    }
    // Without a connected unit the handler ends here and no automatic-set event is raised.
    if (status != COMMUNICATION_STATUS_CONNECTED)
        return;
    RFU_FAMILY f;
    RFU_read_family(&f);  // a failed predicate is logged and counts as false
    uint32_t freq = 0;
    if (DM_IntGet(ENTITY_RFU_PATH "/tx-freq", &freq, DO_DEF) != OK) {
        // A frequency that cannot be read is skipped, and the rest of the handler still runs.
        log_unexpected("DM_IntGet(TX_FREQ, &freq, DO_DEF)", __LINE__);
    } else {
        DM_LogMsg(id, RFU_ALARM_DEBUG_FLAG, "Automatically Sending Tx Frequency (%d).\n", int(freq));
        send_frequency(id, "tx-freq", freq);
    }
    // Only these three families get the receive frequency again; the others get the transmit
    // frequency alone.
    if (f.corvane == 1 || f.pellite == 1 || f.tobrin == 1) {
        if (DM_IntGet(ENTITY_RFU_PATH "/rx-freq", &freq, DO_DEF) != OK) {
            log_unexpected("DM_IntGet(RX_FREQ, &freq, DO_DEF)", __LINE__);
        } else {
            DM_LogMsg(id, RFU_ALARM_DEBUG_FLAG, "Automatically Sending Rx Frequency (%d).\n", int(freq));
            send_frequency(id, "rx-freq", freq);
        }
    }
    if (DM_EventSetByName(id, "freq-set-automatically", 0) != OK)
        log_unexpected("DM_EventSetByName(id, FREQ_SET_AUTOMATICALLY, 0)", __LINE__);
    DM_LogMsg(id, RFU_ALARM_DEBUG_FLAG, "RFU_SendFrequencyTimerHandler Complete.\n");
}

// Refuses a direct change while a coordinated one is pending, which TX_FREQ_old other than 0
// marks. Otherwise the forty-second timer could later overwrite the user's new value. Before the
// entity is ready everything is accepted, and so is a set when there is no record.
int TX_FREQ_test(ENTITY_ID id, int, uint32_t)
{
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    FREQ_LOCAL_data *data = RFU_freq_local_data(id, "TX_FREQ_test: userdata get failure");
    return data != nullptr && data->TX_FREQ_old != 0 ? ERROR : OK;
}

int TX_FREQ_set(ENTITY_ID id, int, uint32_t value) { return frequency_set(id, TX_SIDE, value); }

int RX_FREQ_test(ENTITY_ID id, int, uint32_t)
{
    uint32_t wend = 0;
    // A Wend unit's receive frequency follows from its transmit frequency, so it cannot be set by
    // hand. A failed family check refuses as well.
    if (RFU_IsWend(&wend) != OK || wend == 1)
        return ERROR;
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    FREQ_LOCAL_data *data = RFU_freq_local_data(id, "RX_FREQ_test: userdata get failure");
    return data != nullptr && data->RX_FREQ_old != 0 ? ERROR : OK;
}

int RX_FREQ_set(ENTITY_ID id, int, uint32_t value) { return frequency_set(id, RX_SIDE, value); }

int MAX_TRANSMIT_LEVEL_set(ENTITY_ID id, int, uint32_t value)
{
    uint32_t state = RFU_OFF;
    // If the override state cannot be read the set is refused, because sending the level might
    // disturb a running override.
    if (get(id, "atpc-override-state", &state) != OK) {
        log_err("MAX_TRANSMIT_LEVEL_set: ATPC_OVERRIDE_STATE GET FAILED");
        return ERROR;
    }
    // During an override the unit keeps the override level; the user's value is only stored.
    if (state == RFU_ON) {
        DM_LogMsg(id, RFU_ATPC_OVERRIDE_DEBUG_FLAG, "MAX_TRANSMIT_LEVEL_set, NOT UPDATING ODU\n");
        return OK;
    }
    return RFU_send_set(id, "max-tx-level", int32_t(value));
}

int ATPC_ENABLE_set(ENTITY_ID id, int, uint32_t value)
{
    uint32_t state = RFU_OFF;
    // Only switching ATPC off is held back by an override; enabling passes. When the state cannot
    // be read the condition is false and the change goes ahead.
    if (value != RFU_ENABLE && get(id, "atpc-override-state", &state) == OK && state == RFU_ON) {
        CMD_printf("Note: The ATPC Override mode must be cancelled prior to disabling ATPC admin\n");
        DM_ErrnoSet(4502);
        return ERROR;
    }
    return exclusive_admin_set(id, "ATPC_ENABLE_set", "atpc-admin", "/platform/remote-idu/remote-atpc-admin", value,
                               "green-mode-admin", "green-mode-ref-rx-level");
}

// The mirror image of ATPC_ENABLE_set with the two modes' names exchanged, but without the
// override check.
int GREEN_MODE_ENABLE_set(ENTITY_ID id, int, uint32_t value)
{
    return exclusive_admin_set(id, "GREEN_MODE_ENABLE_set", "green-mode-admin",
                               "/platform/remote-idu/remote-green-mode-admin", value, "atpc-admin",
                               "atpc-ref-rx-level");
}

int MUTE_TRANSMITTER_set(ENTITY_ID id, int, uint32_t value)
{
    uint32_t mode = MATE_IDU_MODE_ACTIVE;
    if (MATE_IDU_get_protection(nullptr, &mode) != OK)
        return log_unexpected("MATE_IDU_get_protection(NULL, &mode)", __LINE__);
    ENTITY_ID xpic = 0;
    // DO_FILE marks a set that is being saved. Only then is the value recorded as the user's own
    // mute for XPIC; the mutes of protection and XPIC come without DO_FILE and leave that record
    // alone.
    if ((DM_GetSetOptions() & DO_FILE) != 0 && DM_EntityFind("/radio/xpic", &xpic) == OK &&
        DM_IntSet("/radio/xpic/user-rfu-mute", value, DO_DEF) != OK)
        return log_unexpected("DM_IntSet(/radio/xpic/user-rfu-mute, value, DO_DEF)", __LINE__);
    const char *text = value == RFU_ENABLE ? "ENABLE" : "DISABLE";
    // All three conditions are needed to hold the value back: it came by notification, this unit
    // is standby and its radio features are off. The hook still returns OK, so the set itself does
    // not fail.
    if (DM_GetSource() == NOTIFY_THREAD && mode == MATE_IDU_MODE_STANDBY && PLATFORM_is_radio_features_enabled() == 0) {
        DM_LogMsg(id, RFU_MUTE_DEBUG_FLAG, "MUTE_TRANSMITTER_set: block for STANDBY data=%s \n", text);
        return OK;
    }
    DM_LogMsg(id, RFU_MUTE_DEBUG_FLAG, "MUTE_TRANSMITTER_set: data=%s \n", text);
    return RFU_send_set(id, "mute-tx", int32_t(value));
}

int RFU_MODE_test(ENTITY_ID id, int, uint32_t value)
{
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    uint32_t ifc = 0;
    if (get(id, "ifc-support", &ifc) != OK)
        return log_unexpected("DM_IntGetByName(id, IFC_SUPPORT, 0, &ifc, DO_DEF)", __LINE__);
    // A unit whose "ifc-support" reads 3 accepts the main mode only; any other reading accepts
    // every mode.
    return ifc == IFC_NOT_SUPPORTED && value != RFU_MODE_MAIN ? ERROR : OK;
}

int RFU_MODE_set(ENTITY_ID id, int, uint32_t value)
{
    // Sent even when the mode is unchanged; only the follow-up work below depends on a change.
    if (RFU_send_set(id, "rfu-mode", int32_t(value)) != OK)
        return ERROR;
    uint32_t old = 0;
    if (get(id, "rfu-mode", &old) != OK)
        return log_unexpected("DM_IntGetByName(id, RFU_MODE, 0, &old, DO_DEF)", __LINE__);
    // The comparison relies on the engine still giving the previous mode while this hook runs.
    // Setting the same mode again raises no event and leaves the calibration status alone.
    if (value == old)
        return OK;
    // Any value other than diversity (3) or combined (4) is reported as a change to main.
    const char *event = value == RFU_MODE_DIVERSITY  ? "rfu-mode-changed-to-diversity"
                        : value == RFU_MODE_COMBINED ? "rfu-mode-changed-to-combined"
                                                     : "rfu-mode-changed-to-main";
    if (DM_EventSetByName(id, event, 0) != OK)
        return log_unexpected("DM_EventSetByName(id, RFU_MODE_CHANGED_TO_..., 0)", __LINE__);
    // Automatic calibration is offered in combined mode only.
    if (CMD_CommandInhibit(id, "automatic-delay-calibration", value == RFU_MODE_COMBINED ? 0 : 1) != OK)
        return log_unexpected("CMD_CommandInhibit(id, AUTOMATIC_DELAY_CALIBRATION, inhibit)", __LINE__);
    // A calibration result means nothing outside combined mode, so the status goes back to no
    // action.
    if (value != RFU_MODE_COMBINED &&
        DM_IntSetByName(id, "automatic-delay-calibration-status", 0, DELAY_CALIBRATION_NO_ACTION, DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(id, AUTOMATIC_DELAY_CALIBRATION_STATUS, 0, NO_ACTION, DO_DEF)",
                              __LINE__);
    return OK;
}

// Turns a delay into the unit's steps of 4.2, rounded to the nearest step. Working in tenths
// avoids fractions, and half a step (21) is added or subtracted by sign because the division
// truncates towards zero. For 10 this is (100 + 21) / 42 = 2, and for -10 it is -2.
int32_t RFU_delay_calibration_steps(int32_t value)
{
    int32_t t = 10 * value;
    return t >= 1 ? (t + 21) / 42 : (t - 21) / 42;
}

int DELAY_CALIBRATION_get(ENTITY_ID id, int instance, uint32_t *value)
{
    uint32_t stored = 0;
    // Reads the memory copy alone: this is the get hook of the same value, and a default read
    // could lead back into it.
    if (DM_IntGetByName(id, "delay-calibration", instance, &stored, DO_MEM) != OK)
        return log_unexpected("DM_IntGetByName(id, DELAY_CALIBRATION, instance, &stored, DO_MEM)", __LINE__);
    // Shows what the unit really uses, not what was typed. A stored 10 becomes 2 steps, 2 * 42 =
    // 84 tenths, and is shown as 8; a stored 3 becomes 1 step and is shown as 4.
    int32_t t = 42 * RFU_delay_calibration_steps(int32_t(stored));
    *value = uint32_t(t > 0 ? (t + 5) / 10 : (t - 5) / 10);
    return OK;
}

int DELAY_CALIBRATION_set(ENTITY_ID id, int, uint32_t value)
{
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    // A delay set by hand replaces an automatic calibration, so both the operation and its status
    // are reset before the value is used. DO_HOOK is left out, so the operation's own set hook
    // does not run.
    if (DM_IntSetByName(id, "delay-calibration-operation", 0, DELAY_CALIBRATION_NO_ACTION, DO_MEM | DO_FILE) != OK)
        return log_unexpected("DM_IntSetByName(id, DELAY_CALIBRATION_OPERATION, 0, NO_ACTION, DO_MEM | DO_FILE)",
                              __LINE__);
    if (DM_IntSetByName(id, "automatic-delay-calibration-status", 0, DELAY_CALIBRATION_NO_ACTION, DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(id, AUTOMATIC_DELAY_CALIBRATION_STATUS, 0, NO_ACTION, DO_DEF)",
                              __LINE__);
    uint32_t mode = 0;
    if (get(id, "rfu-mode", &mode) != OK)
        return log_unexpected("DM_IntGetByName(id, RFU_MODE, 0, &mode, DO_DEF)", __LINE__);
    // The delay applies to combined mode only. In the other modes the set succeeds and nothing is
    // sent.
    if (mode != RFU_MODE_COMBINED)
        return OK;
    return RFU_send_set(id, "delay-calibration", RFU_delay_calibration_steps(int32_t(value)));
}

int LOG_ENABLE_set(ENTITY_ID id, int, uint32_t value)
{
    if (RFU_send_set(id, "log-admin", int32_t(value)) != OK)
        return ERROR;
    // Switching the log off needs no time stamp; switching it on records when it began.
    if (value != RFU_ENABLE)
        return OK;
    time_t now = time(nullptr);
    // time() reports failure as -1, which must not be stored as a log time. The unit has its log
    // enabled by then, although the set fails.
    if (now == time_t(-1)) {
        log_err("Error - RFU incorrect time QAM\n");
        return ERROR;
    }
    if (DM_IntSetByName(id, "log-time", 0, uint32_t(now), DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(id, LOG_TIME, 0, time, DO_DEF)", __LINE__);
    return OK;
}

int EN_ALARM_GEN_ON_RSL_DEGRADE_set(ENTITY_ID id, int, uint32_t value)
{
    // Switching the trap off also clears its alarm, which could otherwise stay raised with nothing
    // left to clear it. A failed clear is only logged. Nothing is sent to the unit in either case.
    if (value == RFU_DISABLE) {
        if (DM_AlarmSetByName(id, "rsl-lower-than-user-defined-thr", 0, ALARM_CLEAR) != OK)
            log_unexpected("DM_AlarmSetByName(id, RSL_LOWER_THAN_USER_DEFINED_THR, 0, ALARM_CLEAR)", __LINE__);
        DM_LogMsg(id, RFU_RSL_TRAP_DEBUG_FLAG, "Trap on RSL Disabled.\n");
    } else {
        DM_LogMsg(id, RFU_RSL_TRAP_DEBUG_FLAG, "Trap on RSL Enabled.\n");
    }
    return OK;
}
