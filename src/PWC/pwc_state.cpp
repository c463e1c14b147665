// The host-card state machine of the pwc entity: its Compute (the bridge told once whether the
// card came up, the host's keep-alive every tenth tick, the missed keep-alives of the card),
// the card's keep-alives, the upload or validation job over every card entity, the
// "config-validation" command and recovery mode.
#include "PWC/pwc_internal.h"

#include "Bridge/Bridge/Bridge.h"
#include "engine/engine.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/bytes.h"

#include <cstdint>
#include <iterator>

namespace {

const char *const FILE_NAME = "pwc_state";
// Serves both as the host's sending period and as the unit in which the card's silence is counted.
constexpr uint32_t KEEP_ALIVE_TICKS = 10;
constexpr uint32_t CARD_ALARM_REQUEST_TICKS = 20;
// Counted in ticks since the card's last keep-alive, so a continuing silence is reported at 300,
// 600 and so on, that is at 30 and 60 missed messages.
constexpr uint32_t MISSING_REPORT_TICKS = 300;
constexpr uint32_t DEFAULT_MISSED_THRESHOLD = 5;
constexpr uint32_t FIRST_KEEP_ALIVE_FACTOR = 3;
constexpr uint32_t PROTECTION_ACTIVE = 1, PROTECTION_STANDBY = 2;  // keep-alive words
constexpr uint32_t ERR_RECOVERY_NO_MISMATCH = 9864, ERR_RECOVERY_NOT_AFTER_START = 9865;

// Callers return the result of this log call as their own failure.
int unexpected(const char *call, int line) { return MK_LogUnexpected(FILE_NAME, call, line); }

const char *state_name(uint32_t state)
{
    static const char *const names[] = {"init", "keep-alive", "conf-uploading", "conf-validation", "ready"};
    // The names stand in the order of PWC_OPERATIONAL_STATE, which starts at 0; a state added
    // there needs its name at the same place here.
    return state < std::size(names) ? names[state] : "unknown";
}

const char *event_name(uint32_t event)
{
    static const char *const names[] = {"keep-alive-conf-request", "keep-alive-ok",       "conf-uploading-failure",
                                        "conf-uploading-ok",       "conf-validation-failure", "conf-validation-ok",
                                        "card-reset",              "host-reset",          "conf-validation-cmd",
                                        "internal-error"};
    // Events start at 1, hence the shift by one: event 7 gives names[6], "card-reset". The value 0
    // is no event and prints as unknown.
    return event >= 1 && event <= std::size(names) ? names[event - 1] : "unknown";
}

// The card entities in the order their configuration reaches the card (pw-profiles holds
// none of the card's).
const struct {
    // A member pointer instead of an id, because the ids are filled in at run time by the
    // entities' Init; the job applies it to the shared tree when it reaches the entry.
    uint32_t PWC_ENTITY_TREE::*slot;
} upload_order[] = {
    {&PWC_ENTITY_TREE::pwc_id},        {&PWC_ENTITY_TREE::eth_port_id}, {&PWC_ENTITY_TREE::tdm_ports_id},
    {&PWC_ENTITY_TREE::ds0_bundles_id}, {&PWC_ENTITY_TREE::soam_id},     {&PWC_ENTITY_TREE::tunnels_id},
    {&PWC_ENTITY_TREE::tunnel_groups_id}, {&PWC_ENTITY_TREE::pws_id},
};

bool alarm_raised(ENTITY_ID id, const char *name)
{
    int state = 0;
    // An alarm that cannot be read is logged and then counts as not raised.
    if (DM_AlarmGetByName(id, name, 0, &state) != OK) {
        unexpected("DM_AlarmGetByName(id, name, 0, &state)", __LINE__);
        return false;
    }
    return state == ALARM_RAISE;
}

void set_alarm(ENTITY_ID id, const char *name, bool raise)
{
    if (DM_AlarmSetByName(id, name, 0, raise ? ALARM_RAISE : ALARM_CLEAR) != OK)
        unexpected("DM_AlarmSetByName(id, name, 0, state)", __LINE__);
}

// Tells the bridge once whether the card came up: when it is ready, when its upload or
// validation failed, or when it kept the bridge waiting long enough.
void signal_bridge(ENTITY_ID id, PWC_USER_DATA *user_data, uint32_t state)
{
    // The flag is cleared on both signalling paths below, so later ticks return here and the
    // bridge is not told again.
    if (user_data->bridge_signal_pending == 0)
        return;
    if (state == PWC_OPER_STATE_READY) {
        DM_LogMsg(id, PWC_DEBUG_COMM, "PWC: card is up - signaling Bridge to open ports. \n");
        user_data->bridge_signal_pending = 0;
        int32_t now = DM_GetTimeMs();
        DM_LogMsg(id, PWC_DEBUG_INIT, "%s: *** TIME DEBUG *** card is ready - current time = %d, up_time = %d \n", "pwc",
                  int(now), int(now - user_data->init_time_ms));
        BRIDGE_set_pw_ready(1);
        return;
    }
    // If the event cannot be read it stays 0, which matches neither failure, and the wait goes on
    // until its ticks run out.
    uint32_t event = 0;
    if (DM_IntGetByName(id, "host-card-comm-last-event", 0, &event, DO_MEM) != OK)
        log_err("Cannot get %s parameter", "host-card-comm-last-event");
    if (event == PWC_EVENT_CONF_UPLOADING_FAILURE || event == PWC_EVENT_CONF_VALIDATION_FAILURE ||
        user_data->ready_wait_ticks <= 0) {
        DM_LogMsg(id, PWC_DEBUG_COMM, "PWC: card is down - signaling Bridge to open ports without PW ready. \n");
        user_data->bridge_signal_pending = 0;
        BRIDGE_set_pw_ready(0);
        return;
    }
    // One tick of patience per Compute. With 3 left, three calls count down to 0 and the fourth
    // signals the bridge, if the card has neither become ready nor failed by then.
    user_data->ready_wait_ticks--;
}

void count_missed_keep_alives(ENTITY_ID id, PWC_USER_DATA *user_data, uint32_t ticks)
{
    // The unsigned subtraction stays right when the tick counter wraps: a last keep-alive at
    // 0xFFFFFFFA and a current tick of 4 give 10.
    uint32_t since = ticks - uint32_t(user_data->last_received_keep_alive_ticks.load());
    // Whole periods only: 0 to 9 ticks of silence are no missed message, 10 to 19 are one.
    uint32_t missed = since / KEEP_ALIVE_TICKS;
    bool raised = alarm_raised(id, "pwc-host-comm-disrupt");
    if (missed == 0) {
        if (raised) {
            set_alarm(id, "pwc-host-comm-disrupt", false);
            DM_LogMsg(id, PWC_DEBUG_COMM, "%s alarm cleared\n", "pwc-host-comm-disrupt");
        }
        return;
    }
    uint32_t threshold = DEFAULT_MISSED_THRESHOLD;
    if (DM_IntGetByName(id, "missed-keep-alives-thresh", 0, &threshold, DO_MEM) != OK)
        threshold = DEFAULT_MISSED_THRESHOLD;
    // A card that has not spoken yet is given three times as long. With the default of 5 the alarm
    // needs more than 15 missed messages, so it comes at 160 ticks; after the first keep-alive it
    // comes at 60.
    if (user_data->keep_alive_received_once == 0)
        threshold *= FIRST_KEEP_ALIVE_FACTOR;
    // An alarm that is already up is left alone here. It is cleared once less than one full period
    // has passed since a keep-alive, not when the count merely falls to the threshold.
    if (missed <= threshold)
        return;
    if (raised) {
        if (since % MISSING_REPORT_TICKS == 0)
            DM_LogMsg(id, PWC_DEBUG_COMM, "%d Keep Alive messages have been missing\n", int(missed));
        return;
    }
    set_alarm(id, "pwc-host-comm-disrupt", true);
    PWC_COMMON_entity_log(id, "\"%d Keep Alive messages not received\\n\"", int(missed));
    DM_LogMsg(id, PWC_DEBUG_COMM, "%s alarm raised\n", "pwc-host-comm-disrupt");
}

// Starts the upload or validation job from the keep-alive handler (state already changed).
void queue_job(ENTITY_ID id, bool validation)
{
    // The entity id travels inside the pointer argument, so there is no memory that must outlive
    // this call or be freed by the job.
    if (DM_AddJob([](void *arg) { return sPWC_configuration_uploading(ENTITY_ID(uintptr_t(arg))); },
                  reinterpret_cast<void *>(uintptr_t(id))) == OK) {
        DM_LogMsg(id, PWC_DEBUG_COMM, validation ? "PWC Configuration Validation started\n"
                                                 : "PWC Configuration Uploading started\n");
        return;
    }
    PWC_COMMON_entity_log(id, validation ? "\"Cannot create job for configuration validation\""
                                         : "\"Cannot create job for configuration uploading\"");
    // Without a job nothing would ever leave the uploading or validation state, so the state goes
    // back to keep-alive, from where a later keep-alive can try again. The caller already holds
    // the state mutex that this call requires.
    sPWC_set_state(id, PWC_OPER_STATE_KEEP_ALIVE, PWC_EVENT_INTERNAL_ERROR);
}

// One entity's replay in the state the job runs for; *stop ends the job.
int sPWC_call_send_config(ENTITY_ID entity, int is_validation, int *stop)
{
    // The state is read again before each entity, because the keep-alive handler or another thread
    // may change it while the earlier entities are being replayed.
    uint32_t state = PWC_COMMON_get_operational_state();
    *stop = 1;
    // The stop flag starts at 1 and drops to 0 only after a successful replay, so every early
    // return below also ends the job's loop.
    switch (state) {
    case PWC_OPER_STATE_CONF_UPLOADING:
        // The kind of job must agree with the state: an upload that finds the validation state
        // fails here, and the other way round below.
        DM_CHECK(is_validation, ERROR);
        break;
    case PWC_OPER_STATE_CONF_VALIDATION:
        DM_CHECK(!is_validation, ERROR);
        break;
    case PWC_OPER_STATE_KEEP_ALIVE:
        // OK with the stop flag still set is the quiet end. The job tells it from a failure and
        // raises no alarm for it.
        return OK;  // the card was found reset meanwhile
    default:
        DM_LogMsg(entity, PWC_DEBUG_CONFIG, "%s: Invalid PWC operational state (%d) while configuration %s", __func__,
                  int(state), is_validation ? "validation" : "uploading");
        return ERROR;
    }
    auto *user_data = static_cast<PWC_COMMON_USER_DATA *>(DM_GetUserData(entity));
    DM_CHECK(user_data == NULL, ERROR);
    DM_CHECK(user_data->send_config_to_card == NULL, ERROR);
    if (user_data->send_config_to_card(entity, is_validation) != OK)
        return ERROR;
    *stop = 0;
    return OK;
}

bool validation_step(ENTITY_ID id, uint32_t type, int line)
{
    uint32_t status = 0;
    // The step passes only if the exchange succeeded and the card's own status is OK. No payload
    // goes either way, and the SET pool has a single slot, so the step waits its turn behind any
    // configuration request in progress.
    if (PWC_COMMON_send_packet_and_wait(id, nullptr, 0, type, nullptr, 0, &status, PWC_REQUEST_POOL_SET) == OK &&
        status == PWC_STATUS_OK)
        return true;
    DM_LogMsg(id, PWC_DEBUG_CONFIG, "%s:%d - %s Raise PWC_COMMON_send_packet_and_wait  %s/PWC_REQUEST_POOL_SET",
              FILE_NAME, line, "sPWC_configuration_uploading",
              type == PWC_MSG_TYPE_CFG_VALIDATION_START ? "PWC_MSG_TYPE_CFG_VALIDATION_START"
                                                        : "PWC_MSG_TYPE_CFG_VALIDATION_FINISH");
    return false;
}

// The TDM ports learn what to do with their loopbacks once the card has its configuration.
void act_on_loopbacks(ENTITY_ID id, PWC_USER_DATA *user_data)
{
    // Taking the action and resetting it is one atomic step, so it is carried out once, and an
    // action stored by the keep-alive handler just afterwards is kept for the next job.
    int32_t action = user_data->lb_action_on_comm_ready.exchange(PWC_LB_ACTION_NONE);
    int type = 0;
    switch (action) {
    case PWC_LB_ACTION_NONE: return;
    case PWC_LB_ACTION_CLEAR: type = PWC_NOTIFY_TDM_CLEAR_ALL_LOOPBACKS; break;
    case PWC_LB_ACTION_RESEND: type = PWC_NOTIFY_TDM_RESEND_LOOPBACKS; break;
    default:
        PWC_COMMON_entity_log(id, "\"Wrong value lb_action_on_comm_ready=%d in user_data\\n\"", int(action));
        return;
    }
    // The id is 0 until that entity's Init has run; then nothing is sent and the action is already
    // used up.
    ENTITY_ID tdm_ports = user_data->root.common.tree->tdm_ports_id;
    if (tdm_ports != 0 && DM_SendNotification(id, tdm_ports, type, 0, nullptr) != OK)
        unexpected("DM_SendNotification(id, tree->tdm_ports_id, type, 0, NULL)", __LINE__);
}

}  // namespace

int sPWC_set_state(ENTITY_ID id, uint32_t state, uint32_t event)
{
    // Read before it is overwritten, for the log line alone.
    uint32_t old = PWC_COMMON_get_operational_state();
    if (sPWC_COMMON_set_operational_state(state) != OK)
        return ERROR;
    // When this fails the new state is already in force, with the old event still beside it.
    if (DM_IntSetByName(id, "host-card-comm-last-event", 0, event, DO_MEM) != OK)
        return unexpected("DM_IntSetByName(id, \"host-card-comm-last-event\")", __LINE__);
    DM_LogMsg(id, PWC_DEBUG_COMM, "PWC Host-Card state changed: %s --> %s (reason: %s)\n", state_name(old),
              state_name(state), event_name(event));
    return OK;
}

int PWC_compute(ENTITY_ID id)
{
    PWC_USER_DATA *user_data = sPWC_user_data(id);
    if (user_data == nullptr)
        return ERROR;
    // The increment is atomic because the keep-alive handler reads the counter from another thread
    // to stamp the card's last sign of life.
    uint32_t ticks = __atomic_add_fetch(&user_data->root.common.compute_ticks, 1, __ATOMIC_RELAXED);
    if (sPWC_recover_interrupts(id) != OK)
        unexpected("sPWC_recover_interrupts(id)", __LINE__);
    uint32_t state = 0;
    // Read directly and not through PWC_COMMON_get_operational_state, which answers ready when the
    // read fails. Here a failed read ends the tick, so the bridge is not told that the card is up
    // by mistake.
    if (DM_IntGetByName(id, "host-card-comm-status", 0, &state, DO_MEM) != OK)
        return unexpected("DM_IntGetByName(id, \"host-card-comm-status\")", __LINE__);
    signal_bridge(id, user_data, state);
    // Counts down without losing a value stored by another thread. If 7 was read and 20 is stored
    // meanwhile, the exchange fails, reloads 20 and stores 19; at 0 the loop does not run and the
    // timer stays at 0.
    int32_t remaining = user_data->get_status_remaining_time;
    while (remaining > 0 && !user_data->get_status_remaining_time.compare_exchange_weak(remaining, remaining - 1)) {
    }
    // A keep-alive that could not be sent fails the tick, but the card's silence is still
    // counted: a host that cannot send is the very case the alarm is for.
    bool sent = true;
    // The exchange stands first so that the request is consumed on a tenth tick too. One
    // keep-alive then serves both reasons, instead of a second one following on the next tick.
    if (user_data->force_keep_alive_sending.exchange(0) == 1 || ticks % KEEP_ALIVE_TICKS == 0)
        sent = sPWC_send_keep_alive(id) == OK;
    count_missed_keep_alives(id, user_data, ticks);
    if (!sent)
        return unexpected("sPWC_send_keep_alive(id)", __LINE__);
    // Uses the state read at the start of the tick. The alarm report is requested every twentieth
    // tick, and only while the front-panel clock is enabled.
    if (state == PWC_OPER_STATE_READY && ticks % CARD_ALARM_REQUEST_TICKS == 0) {
        uint32_t admin = PWC_PARAM_DISABLE;
        if (DM_IntGetByName(id, "front-panel-clock-admin", 0, &admin, DO_DEF) != OK)
            return unexpected("DM_IntGetByName(id, \"front-panel-clock-admin\")", __LINE__);
        if (admin == PWC_PARAM_ENABLE &&
            PWC_COMMON_send_unsolicited_packet(id, nullptr, 0, PWC_MSG_TYPE_CARD_ALARM_REQUEST, PWC_MSG_PRIORITY_LOW) != OK)
            return unexpected("PWC_COMMON_send_unsolicited_packet(PWC_MSG_TYPE_CARD_ALARM_REQUEST)", __LINE__);
    }
    return OK;
}

int sPWC_send_keep_alive(ENTITY_ID id)
{
    uint32_t admin = PWC_PROTECTION_ADMIN_DISABLE, mode = 0;
    if (sPWC_get_protection(&admin, &mode) != OK)
        return ERROR;
    // Bytes 0 to 4 stay zero and the protection word follows at 5, the same layout the keep-alive
    // handler reads from the card.
    uint8_t message[PWC_KEEP_ALIVE_SIZE] = {};
    // Standby is announced only when the protection is 1+1 and the mode is standby. A unit whose
    // mode says standby while its protection is disabled reports itself as active.
    be_put32(message + 5, admin == PWC_PROTECTION_ADMIN_1P1 && mode == PWC_PROTECTION_MODE_STANDBY ? PROTECTION_STANDBY
                                                                                                  : PROTECTION_ACTIVE);
    return PWC_COMMON_send_unsolicited_packet(id, message, sizeof message, PWC_MSG_TYPE_KEEP_ALIVE, PWC_MSG_PRIORITY_LOW);
}

int sPWC_keep_alive_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm_notify)
{
    PWC_MESSAGE_HEADER header;
    const uint8_t *payload = nullptr;
    DM_CHECK(PWC_COMMON_get_message(comm_notify, &header, &payload) != OK, ERROR);
    // The size must be exactly 9, because the reads below reach payload bytes 0 to 8 without
    // further checks.
    DM_CHECK(header.size != PWC_KEEP_ALIVE_SIZE, ERROR);
    PWC_USER_DATA *user_data = sPWC_user_data(id);
    DM_CHECK(user_data == NULL, ERROR);
    // The first keep-alive just switches the interrupts on. Its content is not examined, so any
    // change of state begins with the second one at the earliest.
    if (user_data->keep_alive_received_once.exchange(1) == 0) {
        DM_LogMsg(id, PWC_DEBUG_COMM, "First Keep Alive received\n");
        if (sPWC_enable_interrupts(id) != OK)
            unexpected("sPWC_enable_interrupts(id)", __LINE__);
        return OK;
    }
    // Byte 0 is the request for configuration, bytes 1 to 4 the disruption word and bytes 5 to 8
    // the card's protection role, both words big-endian.
    bool conf_request = payload[0] != 0;
    uint32_t disruption = be_get32(payload + 1), card_protection = be_get32(payload + 5);
    // The alarm is dropped at once instead of at the next Compute, and the stamp below restarts
    // the count of missed messages from the current tick.
    set_alarm(id, "pwc-host-comm-disrupt", false);
    user_data->last_received_keep_alive_ticks = int32_t(sPWC_compute_ticks(user_data));
    bool host_disrupt = alarm_raised(id, "host-pwc-comm-disrupt");
    // While the card reports a disruption, its keep-alive stops here: no upload or validation
    // starts and the protection roles are not compared. The log line appears once, when the alarm
    // goes up.
    if (disruption != 0) {
        if (!host_disrupt) {
            set_alarm(id, "host-pwc-comm-disrupt", true);
            PWC_COMMON_entity_log(id, "\"PWC Card reported Host-Card communication disruption\"");
        }
        return OK;
    }
    if (host_disrupt) {
        set_alarm(id, "host-pwc-comm-disrupt", false);
        PWC_COMMON_entity_log(id, "\"PWC Card cleared Host-Card communication disruption\"");
    }
    uint32_t simulation = PWC_PARAM_DISABLE;
    if (DM_IntGetByName(id, "simulation-mode", 0, &simulation, DO_MEM) != OK)
        unexpected("DM_IntGetByName(id, \"simulation-mode\")", __LINE__);
    uint32_t mode = 0;
    if (sPWC_get_protection(nullptr, &mode) != OK)
        return ERROR;
    {
        // The test of the state and its change must be one step, because a finishing job and the
        // validation command change the state under the same mutex from other threads.
        PWC_STATE_LOCK lock;
        uint32_t state = PWC_COMMON_get_operational_state();
        // With simulation enabled a configuration request is not followed, and a keep-alive in
        // state keep-alive leads to a validation instead of an upload.
        if (conf_request && simulation == PWC_PARAM_DISABLE) {
            if (state == PWC_OPER_STATE_KEEP_ALIVE) {
                // A standby host waits until its card is standby too. The state stays keep-alive,
                // so the next request from the card makes the same test again.
                if (mode == PWC_PROTECTION_MODE_STANDBY && card_protection != PROTECTION_STANDBY) {
                    DM_LogMsg(id, PWC_DEBUG_COMM,
                              "Skip uploading, wait for PWC in standby: Protection Mode on HOST is STANDBY, but CARD is "
                              "Still ACTIVE.\n");
                } else {
                    // The state must change before the job is queued, since the job learns from
                    // the state alone whether to upload or to validate.
                    sPWC_set_state(id, PWC_OPER_STATE_CONF_UPLOADING, PWC_EVENT_KEEP_ALIVE_CONF_REQUEST);
                    queue_job(id, false);
                }
            } else if (state == PWC_OPER_STATE_READY) {
                // A card that asks for its configuration while ready has lost it. This message
                // only takes the state back to keep-alive; the upload starts with the card's next
                // request. In the uploading and validation states a request leaves the state as it
                // is.
                set_alarm(id, "pwc-card-reset", true);
                sPWC_set_state(id, PWC_OPER_STATE_KEEP_ALIVE, PWC_EVENT_CARD_RESET);
            }
            // Stored for a request in any state, even when the upload is put off, and carried out
            // after the next job that succeeds.
            user_data->lb_action_on_comm_ready = PWC_LB_ACTION_RESEND;
        } else if (state == PWC_OPER_STATE_KEEP_ALIVE) {
            // The card asks for nothing, so it is taken to hold a configuration, which is compared
            // with the host's instead of being sent again.
            sPWC_set_state(id, PWC_OPER_STATE_CONF_VALIDATION, PWC_EVENT_KEEP_ALIVE_OK);
            queue_job(id, true);
        }
    }
    uint32_t expected = mode == PWC_PROTECTION_MODE_STANDBY ? PROTECTION_STANDBY : PROTECTION_ACTIVE;
    // A single mismatch may be a switchover in progress. The first two in a row raise the counter
    // to 1 and 2, the third finds it above 1, logs and starts over, so a lasting mismatch is
    // logged at every third keep-alive.
    if (card_protection == expected) {
        user_data->skipped_invalid_protection_keep_alives = 0;
    } else if (user_data->skipped_invalid_protection_keep_alives > 1) {
        user_data->skipped_invalid_protection_keep_alives = 0;
        PWC_COMMON_entity_log(id, "\"Protection on CARD (%d) is not the same as on Host (%d).\"", int(card_protection),
                              int(expected));
    } else {
        user_data->skipped_invalid_protection_keep_alives++;
    }
    return OK;
}

int sPWC_configuration_uploading(ENTITY_ID id)
{
    uint32_t state = PWC_COMMON_get_operational_state();
    // The state may have changed between queuing and start. The job then does nothing, and that is
    // no failure.
    if (state != PWC_OPER_STATE_CONF_UPLOADING && state != PWC_OPER_STATE_CONF_VALIDATION) {
        DM_LogMsg(id, PWC_DEBUG_CONFIG,
                  "%s: Unexpected Host-Card interface state %d on configuration uploading/validation start\n", __func__,
                  int(state));
        return OK;
    }
    // The kind of job is fixed here for the whole run; later changes of state are caught before
    // each entity and again at the end.
    int is_validation = state == PWC_OPER_STATE_CONF_VALIDATION ? 1 : 0;
    PWC_USER_DATA *user_data = sPWC_user_data(id);
    DM_CHECK(user_data == NULL, ERROR);
    PWC_ENTITY_TREE *tree = PWC_COMMON_get_entity_tree(id);
    DM_CHECK(tree == NULL, ERROR);
    bool failed = false;
    // A refused start skips the whole loop and the finish step, and goes straight to the common
    // failure handling.
    if (is_validation && !validation_step(id, PWC_MSG_TYPE_CFG_VALIDATION_START, __LINE__))
        failed = true;
    int stop = 0;
    for (size_t i = 0; !failed && i < std::size(upload_order); i++) {
        ENTITY_ID entity = tree->*upload_order[i].slot;
        if (entity == 0) {
            // Every card table is created with the card: one missing is a fault of the start.
            DM_LogMsg(id, PWC_DEBUG_CONFIG, "Configuration %s failed: no card table at i=%d\n",
                      is_validation ? "Validation" : "Uploading", int(i));
            failed = true;
            break;
        }
        int err = sPWC_call_send_config(entity, is_validation, &stop);
        if (err != OK || stop != 0) {
            char name[MAX_NAME_LEN + 1] = "";
            DM_GetEntityName(entity, name);
            DM_LogMsg(id, PWC_DEBUG_CONFIG, "Configuration %s failed on entity %s[%d], i=%d: err=%d, stop=%d\n",
                      is_validation ? "Validation" : "Uploading", name, int(entity), int(i), err, stop);
            // The loop ends on an error as well as on a stop, but only the error counts as a
            // failure; a stop with OK is sorted out right after the loop.
            failed = err != OK;
            break;
        }
    }
    // The alarms and the last event stay untouched as well, so what the interrupting change
    // recorded is not overwritten.
    if (!failed && stop != 0)
        return OK;  // the keep-alive handler has set the state already
    // The finish is sent only when all entities have passed; a failed validation ends with the
    // stop message below instead.
    if (!failed && is_validation && !validation_step(id, PWC_MSG_TYPE_CFG_VALIDATION_FINISH, __LINE__))
        failed = true;
    if (failed) {
        // Raised for a failed upload as well as for a failed validation. It is also what
        // PWC_RECOVERY_MODE_test requires before recovery mode may be enabled.
        PWC_CONF_MISMATCH_alarm(1);
        DM_LogMsg(id, PWC_DEBUG_CONFIG, "%s:%d - %s Raise\n", FILE_NAME, __LINE__, __func__);
        if (is_validation &&
            PWC_COMMON_send_unsolicited_packet(id, nullptr, 0, PWC_MSG_TYPE_CFG_VALIDATION_STOP, PWC_MSG_PRIORITY_LOW) != OK)
            unexpected("PWC_COMMON_send_unsolicited_packet(PWC_MSG_TYPE_CFG_VALIDATION_STOP)", __LINE__);
    } else {
        PWC_CONF_MISMATCH_alarm(0);
        set_alarm(id, "pwc-card-reset", false);
        set_alarm(id, "pwc-host-comm-disrupt", false);
        set_alarm(id, "host-pwc-comm-disrupt", false);
    }
    {
        PWC_STATE_LOCK lock;
        // Read again under the mutex, because the keep-alive handler may have moved the state
        // while the last messages were exchanged.
        uint32_t now = PWC_COMMON_get_operational_state();
        if (now == PWC_OPER_STATE_CONF_UPLOADING || now == PWC_OPER_STATE_CONF_VALIDATION) {
            // Both outcomes lead to ready. A failure is told apart by the event and by the
            // mismatch alarm, not by the state.
            uint32_t event = now == PWC_OPER_STATE_CONF_UPLOADING
                                 ? (failed ? PWC_EVENT_CONF_UPLOADING_FAILURE : PWC_EVENT_CONF_UPLOADING_OK)
                                 : (failed ? PWC_EVENT_CONF_VALIDATION_FAILURE : PWC_EVENT_CONF_VALIDATION_OK);
            sPWC_set_state(id, PWC_OPER_STATE_READY, event);
        } else {
            DM_LogMsg(id, PWC_DEBUG_CONFIG,
                      "Unexpected Host-Card interface state %d on configuration uploading/validation finish\n", int(now));
            // Someone else changed the state during the run, so it is not overwritten, and the job
            // reports an error and leaves the loopbacks alone.
            failed = true;
        }
    }
    if (failed)
        return ERROR;
    // Reached only after success. After a failure the pending action stays stored and waits for a
    // later job that succeeds.
    act_on_loopbacks(id, user_data);
    return OK;
}

int PWC_CONFIG_VALIDATION_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    {
        // The mutex covers the test and the change and is released at the end of this block, since
        // the job called below takes it again when it finishes.
        PWC_STATE_LOCK lock;
        if (PWC_COMMON_get_operational_state() != PWC_OPER_STATE_READY) {
            DM_ErrnoSet(PWC_ERR_NOT_READY);
            return ERROR;
        }
        if (sPWC_set_state(id, PWC_OPER_STATE_CONF_VALIDATION, PWC_EVENT_CONF_VALIDATION_CMD) != OK)
            return ERROR;
    }
    // Runs on the caller's own thread, so the command returns only when the validation is over,
    // and with its result.
    return sPWC_configuration_uploading(id);
}

int PWC_RECOVERY_MODE_test(ENTITY_ID id, int, uint32_t value)
{
    if (value == PWC_PARAM_ENABLE) {
        // Recovery mode can be enabled only while the mismatch alarm is up. An alarm that cannot
        // be read counts as not raised, so the change is refused.
        if (alarm_raised(id, "pwc-config-mismatch"))
            return OK;
        DM_ErrnoSet(ERR_RECOVERY_NO_MISMATCH);
        return ERROR;
    }
    // Any other value, such as disable, is accepted only until the entity is ready; from then on
    // it is refused with an error of its own.
    if (GLOBAL_IsEntityReady(id) == 1) {
        DM_ErrnoSet(ERR_RECOVERY_NOT_AFTER_START);
        return ERROR;
    }
    return OK;
}
