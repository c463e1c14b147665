// The rfu instance's notifications: the frames and link events of the outdoor unit's two
// links, and the sets of the parameters it subscribes to.
#define DM_LOG_FILE "RFU/RFU_notify"
#include "RFU/rfu_internal.h"

#include "comm/comm.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"

#include <cstring>

namespace {

const char *const FILE_NAME = "RFU/RFU_notify";
constexpr uint32_t PROTECTION_DISABLE = 3;
constexpr uint32_t ENTITY_STATE_READY = 2;

// Privileges of the receive frequencies saved while a Wend unit (whose receive frequency
// follows the transmit one) is attached; -1 none saved. Only the notify engine touches them.
int saved_privilege[2] = {-1, -1};
// Index i here pairs with saved_privilege[i], so the two arrays must keep the same length and
// order.
const char *const RX_FREQ_PARAMS[2] = {"rx-freq", "rx-freq-local-remote"};
// The last protection mode seen, and whether this module holds a user mask of the alarm.
int32_t protection_mode = -1;
// Tells what was last applied to the alarm, not what the mode asks for; protection_mode_changed
// compares the two to decide whether a call is needed.
bool tx_level_user_mask = false;

int log_unexpected(const char *call, int line) { return RFU_log_unexpected(FILE_NAME, call, line); }

// The record is copied out of data; without data the frame stays null and the link 0, and the
// branch for the kind still runs on those values. Frame ownership differs by branch: the data
// branch hands the frame to the receive path, while the other branches free it here.
int comm_notification(ENTITY_ID id, uint32_t kind, void *data)
{
    COM_NOTIFY_DATA d{nullptr, 0};
    if (data != nullptr)
        std::memcpy(&d, data, sizeof d);
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU comm notification activated\n");
    switch (kind) {
    case COM_DATA_IND:
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU communication data notification recieved \n");
        // The frame is not freed in this branch, whether the call succeeds or fails, because it
        // has been handed to the receive path.
        if (RFU_COMM_Rx_comm_packet(id, d.link, d.frame) != OK)
            return log_unexpected("RFU_COMM_Rx_comm_packet(receiver, link, frame)", __LINE__);
        return OK;
    case COM_LINK_CONNECTED:
        // Freed before the state change, so the error return below cannot leak the frame.
        COM_FrameFree(d.frame);
        DM_LogMsg(id, RFU_STATE_DEBUG_FLAG, "RFU communication connect notification recieved \n");
        if (RFU_COMM_state_change_disconnected_to_connected(id) != OK)
            return log_unexpected("RFU_COMM_state_change_disconnected_to_connected(receiver)", __LINE__);
        return OK;
    case COM_LINK_DISCONNECTED:
        COM_FrameFree(d.frame);
        DM_LogMsg(id, RFU_STATE_DEBUG_FLAG, "RFU communication disconnect notification recieved\n");
        if (RFU_COMM_state_change_connected_to_disconnected(id) != OK)
            return log_unexpected("RFU_COMM_state_change_connected_to_disconnected(receiver)", __LINE__);
        return OK;
    default:
        COM_FrameFree(d.frame);  // a frame under an unknown kind is still ours to free
        DM_LogMsg(id, RFU_STATE_DEBUG_FLAG, "RFU communication notification unknown message recieved \n");
        return ERROR;
    }
}

// Writes back the value it has just read, so the set is carried out again although the number
// stays the same. A failed read skips the write, and either failure is logged under the
// parameter's own name.
int reapply(ENTITY_ID id, const char *name)
{
    uint32_t v = 0;
    if (DM_IntGetByName(id, name, 0, &v, DO_DEF) != OK || DM_IntSetByName(id, name, 0, v, DO_DEF) != OK)
        return log_unexpected(name, __LINE__);
    return OK;
}

// Makes both receive frequencies read-only for a Wend unit and gives them back their former
// privilege when another type is attached. The inhibition by type comes first, and its failure
// leaves the privileges untouched.
int rfu_type_changed(ENTITY_ID id)
{
    if (RFU_inhibit_param_according_to_rfu_type(id) != OK)
        return log_unexpected("RFU_inhibit_param_according_to_rfu_type(receiver)", __LINE__);
    uint32_t wend = 0;
    if (RFU_IsWend(&wend) != OK)
        return log_unexpected("RFU_IsWend(&IsWend)", __LINE__);
    for (int i = 0; i < 2; i++) {
        if (wend == 1) {
            int level = 0;
            if (DM_GetParamPrivilegeByName(id, RX_FREQ_PARAMS[i], &level) != OK)
                return log_unexpected("DM_GetParamPrivilegeByName(receiver, RX_FREQ, &level)", __LINE__);
            // A level that is already read-only is not saved. Otherwise a second Wend notification
            // would save RO_LVL over the real level: the first one saves level L and sets RO_LVL,
            // the second changes nothing, and a later non-Wend type can still restore L.
            if (level != RO_LVL) {
                saved_privilege[i] = level;
                if (DM_SetParamPrivilegeByName(id, RX_FREQ_PARAMS[i], RO_LVL) != OK)
                    return log_unexpected("DM_SetParamPrivilegeByName(receiver, RX_FREQ, RO_LVL)", __LINE__);
            }
        } else if (saved_privilege[i] != -1) {
            if (DM_SetParamPrivilegeByName(id, RX_FREQ_PARAMS[i], saved_privilege[i]) != OK)
                return log_unexpected("DM_SetParamPrivilegeByName(receiver, RX_FREQ, saved)", __LINE__);
            // Forgotten only after a successful restore, so a failed one is tried again at the
            // next type notification.
            saved_privilege[i] = -1;
        }
    }
    return OK;
}

// Acts only when protection becomes disabled (3): the transmitter mute then goes back to its
// configured value. Other values are accepted without any effect.
int protection_admin_changed(ENTITY_ID id, uint32_t value)
{
    if (value != PROTECTION_DISABLE)
        return OK;
    // Held from the reads to the set, so that no other holder of the lock can change the mute in
    // between and have its change overwritten by an older value.
    RFU_mute_tx_lock();
    uint32_t mute = 0;
    // The order of the two reads matters: the default goes in first so that the stored value can
    // replace it.
    DM_IntGetByName(id, "mute-tx", 0, &mute, DO_DEFAULT);
    DM_IntGetByName(id, "mute-tx", 0, &mute, DO_FILE);  // the stored value, when one is stored
    DM_LogMsg(id, RFU_STATE_DEBUG_FLAG, "RFU_NOTIFY_notifications: MUTE_TRANSMITTER(FILE)=%s\n",
              mute == RFU_ENABLE ? "ENABLE" : "DISABLE");
    // DO_FILE is left out because the value comes from the configuration: hook, memory and
    // subscribers are brought back to it without writing the store.
    int err = DM_IntSetByName(id, "mute-tx", 0, mute, DO_HOOK | DO_MEM | DO_NOTIFY);
    // Released before the result is tested, so the failure path does not keep the lock.
    RFU_mute_tx_unlock();
    if (err != OK) {
        log_err("Failed to set MUTE_TRANSMITTER");
        return ERROR;
    }
    return OK;
}

// A standby unit masks the transmit-level alarm. The mask is removed only when this module
// added one, so a first "active" takes away nobody else's mask.
int protection_mode_changed(ENTITY_ID id, uint32_t mode)
{
    if (int32_t(mode) != protection_mode) {
        protection_mode = int32_t(mode);
        bool want = mode != 0;
        // Only a change between zero and non-zero reaches the alarm. From the start, mode 0 makes
        // no call, mode 1 adds the mask, mode 2 makes no call since the mask is held, and a return
        // to 0 removes it.
        if (want != tx_level_user_mask) {
            if (DM_AlarmUserMaskByName(id, "tx-level-out-of-range", 0, want ? 1 : 0) != OK)
                return log_unexpected("DM_AlarmUserMaskByName(receiver, TX_LEVEL_OUT_OF_RANGE, 0, mode)", __LINE__);
            tx_level_user_mask = want;
        }
    }
    DM_LogMsg(id, RFU_ATPC_OVERRIDE_DEBUG_FLAG, "PROTECTION_MODE_COOKIE\n");
    // Runs for a repeated mode too, and its result does not affect the answer.
    RFU_ATPC_OVERRIDE_protection_handler(id, protection_mode);
    return OK;
}

// A running override takes a new override level at once.
int override_level_changed(ENTITY_ID id)
{
    uint32_t state = RFU_OFF;
    if (DM_IntGetByName(id, "atpc-override-state", 0, &state, DO_DEF) != OK)
        return log_unexpected("DM_IntGetByName(receiver, ATPC_OVERRIDE_STATE, 0, &state, DO_DEF)", __LINE__);
    // Setting the running state to itself is what brings the new level in. An override that is off
    // is left alone, so a level change cannot start one.
    if (state == RFU_ON && DM_SetParamSelf(id, "atpc-override-state", 0, DO_DEF) != OK)
        return log_unexpected("DM_SetParamSelf(receiver, ATPC_OVERRIDE_STATE, 0, DO_DEF)", __LINE__);
    return OK;
}

int atpc_timeout_changed(ENTITY_ID id, uint32_t timeout)
{
    uint32_t admin = RFU_DISABLE, counter = 0;
    if (DM_IntGetByName(id, "atpc-admin", 0, &admin, DO_DEF) != OK)
        return log_unexpected("DM_IntGetByName(receiver, ATPC_ENABLE, 0, &admin, DO_DEF)", __LINE__);
    if (admin == RFU_DISABLE)
        return OK;
    if (DM_IntGetByName(id, "atpc-timer-counter", 0, &counter, DO_DEF) != OK)
        return log_unexpected("DM_IntGetByName(receiver, ATPC_TIMER_COUNTER, 0, &counter, DO_DEF)", __LINE__);
    // The countdown is hidden when there is nothing to count: no timeout configured, or the
    // counter already at 0. This function only hides it and does not show it again.
    if (timeout == 0 || counter == 0)
        DM_InhibitParam(id, "atpc-timer-counter");
    return OK;
}

int indoor_to_indoor_changed(ENTITY_ID id, uint32_t value)
{
    bool unmask = value == RFU_DISABLE;
    // Here -2 unmasks and -1 masks. Only RFU_DISABLE (3) unmasks; any other value, such as
    // RFU_ENABLE (2), masks both cable alarms. A failure is just logged, so the second alarm is
    // still handled and the answer stays OK.
    if (DM_AlarmMaskByName(id, "cable-open", 0, unmask ? -2 : -1) != OK)
        log_err(unmask ? "%s() - ERROR: DM_AlarmMaskByName  to unmask CABLE_OPEN Failed \n"
                       : "%s() - ERROR: DM_AlarmMaskByName to mask CABLE_OPEN Failed\n",
                "RFU_NOTIFY_notifications");
    if (DM_AlarmMaskByName(id, "communication-failure", 0, unmask ? -2 : -1) != OK)
        log_err(unmask ? "%s() - ERROR: DM_AlarmMaskByName to unmask COMMUNICATION_FAILURE Failed\n"
                       : "%s() - ERROR: DM_AlarmMaskByName to mask COMMUNICATION_FAILURE Failed\n",
                "RFU_NOTIFY_notifications");
    return OK;
}

// Once the entity is ready, an enabled indoor-to-indoor setting is set to itself again; a disabled
// one needs nothing. Failed reads are logged but still answered with OK, unlike in the other
// handlers.
int entity_state_changed(ENTITY_ID id)
{
    uint32_t state = 0, admin = 0;
    if (DM_IntGetByName(id, "entity-state", 0, &state, DO_DEF) != OK) {
        log_unexpected("DM_IntGetByName(receiver, ENTITY_STATE, 0, &state, DO_DEF)", __LINE__);
        return OK;
    }
    if (state != ENTITY_STATE_READY)
        return OK;
    if (DM_IntGetByName(id, "indoor-to-indoor-admin", 0, &admin, DO_DEF) != OK) {
        log_unexpected("DM_IntGetByName(receiver, INDOOR_TO_INDOOR_ADMIN, 0, &admin, DO_DEF)", __LINE__);
        return OK;
    }
    if (admin == RFU_ENABLE)
        DM_SetParamSelf(id, "indoor-to-indoor-admin", 0, DO_DEF);
    return OK;
}

// The cookie tells which parameter was set, so these case numbers must match those given at
// subscription.
int set_notification(ENTITY_ID id, int index, uint32_t cookie, void *data)
{
    auto *set = static_cast<DM_NotifySet *>(data);
    // At least four bytes are needed for the integer copied below; anything beyond them is
    // ignored.
    if (set == nullptr || set->data == nullptr || set->len < 4)
        return ERROR;
    uint32_t value = 0;
    std::memcpy(&value, set->data, sizeof value);
    switch (cookie) {
    case 1:
        // The bandwidth is reapplied only after the modulation succeeded.
        return reapply(id, "modem-qam-command") == OK && reapply(id, "occupied-bw-command") == OK ? OK : ERROR;
    case 2: {
        DM_LogMsg(id, RFU_NOTIFICATIONS_DEBUG_FLAG, "RFU Debug: PD_ADMIN_COOKIE notification: %d.\n", int(value));
        // The two parameters use different codes: RFU_ENABLE (2) becomes RFU_ON (1), and
        // everything else becomes RFU_OFF (0).
        uint32_t on = value == RFU_ENABLE ? RFU_ON : RFU_OFF;
        if (DM_IntSetByName(id, "predistortion-admin", index, on, DO_DEF) != OK)
            return log_unexpected("DM_IntSetByName(receiver, PREDISTORTION_ENABLE, instance, value, DO_DEF)",
                                  __LINE__);
        GLOBAL_DmLogMsgNoTime(id, RFU_NOTIFICATIONS_DEBUG_FLAG,
                              on == RFU_ON ? " PREDISTORTION_ENABLE Set to ON.\n" : " PREDISTORTION_ENABLE Set to OFF.\n");
        return OK;
    }
    case 3:
        return RFU_UpdatePdMaxTxLevelIfRequired(id, index, value);
    case 4:
        return rfu_type_changed(id);
    case 5:
        return protection_admin_changed(id, value);
    case 6:
        return protection_mode_changed(id, value);
    case 7:
        DM_LogMsg(id, RFU_ATPC_OVERRIDE_DEBUG_FLAG, "RFU_NOTIFY_notifications: admin = %s\n\n",
                  value == RFU_ENABLE ? "ENABLE" : "DISABLE");
        // The countdown is stopped before the inhibit handler runs for the disabled state.
        if (value == RFU_DISABLE)
            RFU_ATPC_OVERRIDE_stop_timer(id);
        return RFU_ATPC_OVERRIDE_inhibit_handler(id, value);
    case 8:
        DM_LogMsg(id, RFU_ATPC_OVERRIDE_DEBUG_FLAG, "RFU_NOTIFY_notifications: RFU_ATPC_OVERRIDE_TX_COOKIE\n");
        // A set with flag bit 0 is acknowledged without touching a running override.
        return (set->flags & 1) != 0 ? OK : override_level_changed(id);
    case 9:
        DM_LogMsg(id, RFU_ATPC_OVERRIDE_DEBUG_FLAG, "RFU_NOTIFY_notifications: RFU_ATPC_TIMEOUT_COOKIE\n");
        return atpc_timeout_changed(id, value);
    case 10:
        if (value == RFU_ENABLE) {
            DM_UninhibitParam(id, "rsl-degrade-alarm-gen-nominal-level");
            DM_UninhibitParam(id, "rsl-degrade-alarm-gen-degradation-margin");
        } else {
            DM_InhibitParam(id, "rsl-degrade-alarm-gen-nominal-level");
            DM_InhibitParam(id, "rsl-degrade-alarm-gen-degradation-margin");
        }
        return OK;
    case 11:
        DM_LogMsg(id, RFU_ATPC_OVERRIDE_DEBUG_FLAG, "RFU_RADIO_DIVERSITY_COOKIE\n");
        // Evaluates the override again with the last mode seen, which is -1 until a first
        // protection mode has arrived.
        RFU_ATPC_OVERRIDE_protection_handler(id, protection_mode);
        return OK;
    case 12:
        return indoor_to_indoor_changed(id, value);
    case 13:
        return entity_state_changed(id);
    default:
        return ERROR;
    }
}

}  // namespace

// The type decides how the cookie is read: a link event kind for NOTIFY_COMM, a subscription
// number for NOTIFY_SET. The same number therefore means different things in the two, and the type
// must be tested first.
int RFU_NOTIFY_notifications(ENTITY_ID dst, ENTITY_ID, const char *, int index, uint32_t cookie, int type, void *data)
{
    if (type == NOTIFY_COMM)
        return comm_notification(dst, cookie, data);
    if (type == NOTIFY_SET)
        return set_notification(dst, index, cookie, data);
    return ERROR;
}
