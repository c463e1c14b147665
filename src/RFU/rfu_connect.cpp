// The connection process: starts the two links to the outdoor unit once the unit's
// protection mode is decided, follows link 0 up and down, and after every connection reads
// the unit's type, pushes the configuration when the unit lost it, refreshes what every
// connection needs and reads the alarm words; only then may the unit be polled.
//
// The comm state, the ready flag and the cycle counter are single words written by single
// stores; the engine's entity lock keeps the compute and the Notify callback apart.
#define DM_LOG_FILE "RFU/RFU_comm"
#include "RFU/rfu_internal.h"

#include "MRMC/MRMC.h"
#include "Mate_IDU/Mate_IDU.h"
#include "comm/comm.h"
#include "engine/vrex.h"
#include "hw/hw_api_aux.h"
#include "util/log.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const char *const FILE_NAME = "RFU/RFU_comm";
constexpr uint32_t RFU_COMM_CO_COMM_CHANNEL_PRIORITY = 200;
constexpr uint32_t RFU_COMM_CL_COMM_CHANNEL_PRIORITY = 201;
constexpr int PARAMS_IN_CYCLE = 11;
constexpr int CYCLE_DELAY_MS = 100;
constexpr uint32_t DELAY_CALIBRATION_TIMER_MS = 100;

// Leaves INIT in RFU_COMM_check_communication, then moves between DISCONNECTED and CONNECTED in
// the two state-change functions below. RFU_COMM_init_comm_state puts INIT back.
std::atomic<uint32_t> comm_state{RFU_COMM_STATE_INIT};
// Goes to 1 at the end of a completed process_connection and back to 0 in
// RFU_COMM_restart_connection_process. While it is 0 and link 0 is up, the connection work is
// still to be done or repeated.
std::atomic<uint32_t> ready{0};
// Zero switches pacing off. push_class sets it to 1 for the length of a walk, and the handler
// counts up from there.
std::atomic<int32_t> cycle_counter{0};

int log_unexpected(const char *call, int line) { return RFU_log_unexpected(FILE_NAME, call, line); }

// Evaluates the call once and, on failure, logs its source text with the line of use and leaves
// the enclosing function. Nothing after the call runs, so do not use it while holding a lock or
// owning memory; refresh_mute checks its results by hand for that reason.
#define RFU_TRY(call)                                  \
    do {                                               \
        if ((call) != OK)                              \
            return log_unexpected(#call, __LINE__);    \
    } while (0)

int ask_str(ENTITY_ID id, const char *name, int max_len)
{
    RFU_TRY(RFU_COMM_send_get_str_to_RFU(id, name, max_len));
    return OK;
}

// Sets a parameter again to its value, so that its set hook sends it.
int reapply(ENTITY_ID id, const char *name)
{
    uint32_t v = 0;
    RFU_TRY(DM_IntGetByName(id, name, 0, &v, DO_DEF));
    RFU_TRY(DM_IntSetByName(id, name, 0, v, DO_DEF));
    return OK;
}

// Runs once for each parameter that push_class selects. It reads the stored value and sets it
// again with DO_HOOK alone. A parameter that fails is logged and still returns OK, so push_class
// does not report it.
int set_all_cfg_param_handler(ENTITY_ID id, const char *name, int, void *)
{
    uint32_t v = 0;
    if (DM_IntGetByName(id, name, 0, &v, DO_DEF) != OK || DM_IntSetByName(id, name, 0, v, DO_HOOK) != OK)
        log_unexpected("DM_IntSetByName(id, param_name, 0, value, DO_HOOK)", __LINE__);
    int32_t n = cycle_counter.load();
    if (n >= 1) {
        // The count starts at 1 and is raised before the test, so the tenth parameter brings it to
        // 11 and causes the pause. It then restarts at 1, giving 100 ms of rest after each ten
        // parameters; 25 parameters pause twice.
        if (++n >= PARAMS_IN_CYCLE) {
            DM_LogMsg(id, RFU_STATE_DEBUG_FLAG, "RFU_COMM_set_all_cfg_param - NumOfParamsInCycle=%d, Delay=%d (ms) \n",
                      PARAMS_IN_CYCLE, CYCLE_DELAY_MS);
            DM_Delay(CYCLE_DELAY_MS);
            n = 1;
        }
        cycle_counter.store(n);
    }
    return OK;
}

// Every parameter with all the bits of cls, pushed in counted cycles.
int push_class(ENTITY_ID id, uint32_t cls)
{
    cycle_counter.store(1);
    int err = DM_DoAll(id, cls, cls, nullptr, set_all_cfg_param_handler);
    // Cleared before the result is checked, so pacing ends on the failure path as well.
    cycle_counter.store(0);
    if (err != OK)
        return log_unexpected("DM_DoAll(id, PARAM_PERSISTANCE | class, ..., RFU_COMM_set_all_cfg_param_handler)",
                              __LINE__);
    return OK;
}

// One-shot handler that owns its timer. It sets delay-calibration again to its current value, then
// releases the structure allocated in send_to_RFU_after_cold_reset.
void delay_calibration_timer_handler(DM_Timer *timer, void *arg)
{
    ENTITY_ID id = ENTITY_ID(reinterpret_cast<uintptr_t>(arg));
    uint32_t v = 0;
    if (DM_IntGetByName(id, "delay-calibration", 0, &v, DO_DEF) == OK)
        DM_IntSetByName(id, "delay-calibration", 0, v, DO_DEF);
    // The stop must come before the free, because it still uses the structure. Nothing may touch
    // the timer after these two lines.
    timer_stop(timer);
    std::free(timer);
}

// Reads the default of one parameter with DO_DEFAULT and writes it back as the current value.
// Types other than integer and buffer are left alone. A failed reset is only logged, while an
// unreadable type is returned as an error.
int set_not_persist_param_to_def_handler(ENTITY_ID id, const char *name, int, void *)
{
    int type = -1;
    if (DM_GetParamTypeByName(id, name, &type) != OK)
        return log_unexpected("DM_GetParamTypeByName(id, param_name, &type)", __LINE__);
    if (type == PARAM_INTEGER) {
        uint32_t v = 0;
        if (DM_IntGetByName(id, name, 0, &v, DO_DEFAULT) != OK || DM_IntSetByName(id, name, 0, v, DO_DEF) != OK)
            log_unexpected("DM_IntSetByName(id, param_name, 0, default, DO_DEF)", __LINE__);
    } else if (type == PARAM_BUFFER) {
        char text[RFU_STR_PARAM_MAX_SIZE + 1] = "";
        // The stored length includes the terminator, so a default of "abc" is written with length
        // 4. The bound on strnlen keeps the length within the array, which has one spare byte.
        if (DM_BufferGetByName(id, name, 0, RFU_STR_PARAM_MAX_SIZE, text, DO_DEFAULT) != OK ||
            DM_BufferSetByName(id, name, 0, int(strnlen(text, RFU_STR_PARAM_MAX_SIZE)) + 1, text, DO_MEM) != OK)
            log_unexpected("DM_BufferSetByName(id, param_name, 0, len, default, DO_MEM)", __LINE__);
    }
    return OK;
}

int set_not_persist_param_to_def(ENTITY_ID id)
{
    // A value of 0 under this mask selects parameters that carry none of the three flags.
    // push_class passes the same bits twice and so selects those that carry all of them.
    if (DM_DoAll(id, 0, PARAM_PERSISTANCE | RFU_NO_DISC_CLR_PARAM | PARAM_SYS_VREX, nullptr,
                 set_not_persist_param_to_def_handler) != OK)
        return log_unexpected("DM_DoAll(id, 0, PARAM_PERSISTANCE | RFU_NO_DISC_CLR_PARAM | PARAM_SYS_VREX, ...)",
                              __LINE__);
    return OK;
}

int init_communication(ENTITY_ID id)
{
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU_COMM_init_communication activated\n");
    // Each link is registered and given its entity before either is enabled further down. The
    // failure alarm is raised here because no connection exists yet; connected() clears it.
    RFU_TRY(COM_Register(0, LINK_RFU_CO, id, RFU_COMM_CO_COMM_CHANNEL_PRIORITY));
    RFU_TRY(COM_CreateEntity(LINK_RFU_CO, id));
    RFU_TRY(COM_Register(0, LINK_RFU_CL, id, RFU_COMM_CL_COMM_CHANNEL_PRIORITY));
    RFU_TRY(COM_CreateEntity(LINK_RFU_CL, id));
    RFU_TRY(HW_API_COMMON_set_rfu_comm_enable(0));
    RFU_TRY(DM_AlarmSetByName(id, "communication-failure", 0, ALARM_RAISE));
    RFU_TRY(set_not_persist_param_to_def(id));
    RFU_TRY(DM_IntSetByName(id, "connection-oriented-communication-admin", 0, RFU_ENABLE, DO_DEF));
    RFU_TRY(COM_LinkAdmin(LINK_RFU_CL, "audp", ADMIN_UP));
    // Both forms of the frame, for 1 and for 0, are prepared here ahead of use.
    RFU_TRY(RFU_COMM_prepare_protection_mute_unmute_frame(id, 1));
    RFU_TRY(RFU_COMM_prepare_protection_mute_unmute_frame(id, 0));
    return OK;
}

int connected(ENTITY_ID id)
{
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU_COMM_connected activated\n");
    RFU_TRY(RFU_FCP_InitAfterIduRfuCommConnected(id));
    RFU_TRY(DM_IntSetByName(id, "communication-status", 0, COMMUNICATION_STATUS_CONNECTED, DO_DEF));
    RFU_TRY(DM_AlarmSetByName(id, "communication-failure", 0, ALARM_CLEAR));
    return OK;
}

int disconnected(ENTITY_ID id)
{
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU_COMM_disconnected activated\n");
    RFU_TRY(DM_IntSetByName(id, "communication-status", 0, COMMUNICATION_STATUS_DISCONNECTED, DO_DEF));
    // Clears the ready flag before the parameters go back to their defaults, so the old connection
    // no longer counts as ready while its values are being wiped.
    RFU_TRY(RFU_COMM_restart_connection_process(id));
    RFU_TRY(set_not_persist_param_to_def(id));
    RFU_TRY(DM_AlarmSetByName(id, "communication-failure", 0, ALARM_RAISE));
    RFU_TRY(RFU_set_all_current_pm_invalid());
    return OK;
}

// Pushes the stored configuration: a few single parameters first, then the common class, then the
// class of the unit's family, and last the marker that the push is complete. The first failing
// step ends it with an error, and process_connection then leaves the ready flag at 0.
int send_to_RFU_after_cold_reset(ENTITY_ID id)
{
    DM_LogMsg(id, RFU_STATE_DEBUG_FLAG, "RFU_COMM_send_to_RFU_after_cold_reset activated\n");
    // A link that is down means there is nothing to send, which is not reported as a failure.
    if (RFU_COMM_is_link_connected(id) == 0)
        return OK;
    RFU_FAMILY f;
    if (RFU_read_family(&f) != OK)
        return ERROR;
    if ((f.corvane == 1 || f.pellite == 1) && RFU_ask(id, "min-tx-freq", "max-tx-freq") != OK)
        return ERROR;
    if (reapply(id, "modem-qam-command") != OK)
        return ERROR;
    RFU_TRY(DM_IntSetByName(id, "idu-type-wend-command", 0, 1, DO_DEF));
    if (reapply(id, "occupied-bw-command") != OK)
        return ERROR;
    if (push_class(id, PARAM_PERSISTANCE | RFU_COMMON_PARAM) != OK || RFU_ask(id, "pmax") != OK)
        return ERROR;
    if (f.wend == 1) {
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "Wend section is done\n");
        if (push_class(id, PARAM_PERSISTANCE | RFU_WEND_PARAM) != OK)
            return ERROR;
    } else if (f.corvane == 1) {
        if (push_class(id, PARAM_PERSISTANCE | RFU_CORVANE_PARAM) != OK)
            return ERROR;
    } else if (f.pellite == 1) {
        // A parameter needs every bit of the mask to be pushed, so this takes those marked for
        // both families. One marked RFU_CORVANE_PARAM alone is not sent to a pellite unit.
        if (push_class(id, PARAM_PERSISTANCE | RFU_CORVANE_PARAM | RFU_PELLITE_PARAM) != OK)
            return ERROR;
    } else if (f.tobrin == 1) {
        if (push_class(id, PARAM_PERSISTANCE | RFU_TOBRIN_PARAM) != OK)
            return ERROR;
    } else {
        log_err("Error - RFU RFU_COMM_send_to_RFU_after_cold_reset didn't find valid rfu type\n");
        return ERROR;
    }
    // Must stay after the pushes. process_connection decides whether to push by the value held
    // under this name, so an attempt that fails earlier must not send the marker.
    if (RFU_COMM_send_multi_set_int_to_RFU(id, "last-cfg-parameter-sent", nullptr, nullptr, nullptr,
                                           LAST_CFG_PARAMETER_SENT_VALUE, 0, 0, 0) != OK) {
        if (f.corvane == 1)
            log_err("Error - RFU_COMM_send_multi_set_int_to_RFU\n");
        return log_unexpected("RFU_COMM_send_multi_set_int_to_RFU(id, LAST_CFG_PARAMETER_SENT, ...)", __LINE__);
    }
    // The delay calibration is applied again once the push is complete; the timer is
    // started only then, so a failed push never leaves a timer to release.
    if (f.corvane == 1) {
        // Zeroed memory gives timer_init a clean structure. Once started, the timer belongs to its
        // handler, which frees it, so this function must not keep or free the pointer.
        auto *timer = static_cast<DM_Timer *>(std::calloc(1, sizeof(DM_Timer)));
        if (timer == nullptr)
            return ERROR;
        timer->callback = delay_calibration_timer_handler;
        timer->arg = reinterpret_cast<void *>(uintptr_t(id));
        timer_init(timer);
        timer_start(timer, DELAY_CALIBRATION_TIMER_MS);
    }
    return OK;
}

// Sets mute-tx again to its own value so that its hook runs. The lock spans the read and the
// write; otherwise a change made under the same lock in between would be overwritten with the
// older value. Each way out has to unlock.
int refresh_mute(ENTITY_ID id)
{
    RFU_mute_tx_lock();
    uint32_t mute = 0;
    if (DM_IntGetByName(id, "mute-tx", 0, &mute, DO_MEM) != OK) {
        RFU_mute_tx_unlock();
        log_err("Failed to get MUTE_TRANSMITTER");
        return ERROR;
    }
    if (DM_IntSetByName(id, "mute-tx", 0, mute, DO_HOOK | DO_MEM | DO_NOTIFY) != OK) {
        RFU_mute_tx_unlock();
        log_err("Failed to set MUTE_TRANSMITTER");
        return ERROR;
    }
    RFU_mute_tx_unlock();
    DM_LogMsg(id, RFU_STATE_DEBUG_FLAG, "RFU_COMM_send_to_RFU_after_cold_or_warm_reset: MUTE_TRANSMITTER=%s\n",
              mute == RFU_ENABLE ? "ENABLE" : "DISABLE");
    return OK;
}

int pd_strings(ENTITY_ID id)
{
    return ask_str(id, "pd-group-delay", 17) == OK && ask_str(id, "pd-ripple-coeff-and-cable-tilt", 31) == OK ? OK
                                                                                                              : ERROR;
}

// Runs on each pass that gets this far, whether or not the configuration was pushed before it.
// Common settings and questions come first, then a branch for each family that returns on its own;
// reaching the end means no family matched.
int send_to_RFU_after_cold_or_warm_reset(ENTITY_ID id)
{
    DM_LogMsg(id, RFU_STATE_DEBUG_FLAG, "RFU_COMM_send_to_RFU_after_cold_or_warm_reset activated\n");
    if (RFU_COMM_is_link_connected(id) == 0)
        return OK;
    RFU_FAMILY f;
    if (RFU_read_family(&f) != OK)
        return ERROR;
    RFU_TRY(DM_IntSetByName(id, "rfu-rf-loopback", 0, RFU_OFF, DO_DEF));
    if (refresh_mute(id) != OK)
        return ERROR;
    if (RFU_ask(id, "standard-organization", "predistortion-support", "lo-sense", "rf-loopback-support") != OK ||
        RFU_ask(id, "pmax-without-pd", "tx-if-freq", "rx-if-freq", "pmin") != OK || RFU_ask(id, "rfu-xpic-support") != OK ||
        ask_str(id, "serial-number", 21) != OK || ask_str(id, "software-version-number", 16) != OK)
        return ERROR;
    // This family leaves here, so it gets neither the log time nor the questions that follow.
    if (f.wend == 1) {
        if (RFU_ask(id, "wend-tx-rx-freq-separation", "min-tx-freq", "max-tx-freq") != OK)
            return ERROR;
        RFU_TRY(DM_IntSet(ENTITY_RFU_PATH "/pd-cal-tables-format", 0, DO_DEF));
        return pd_strings(id);
    }
    if (RFU_ask(id, "min-tx-freq", "max-tx-freq") != OK)
        return ERROR;
    time_t now = time(nullptr);
    // time() reports failure as -1, which the cast below would turn into 4294967295 and send as a
    // real time.
    if (now == time_t(-1)) {
        log_err("Error - RFU incorrect time QAM\n");
        return ERROR;
    }
    RFU_TRY(DM_IntSetByName(id, "log-time", 0, uint32_t(now), DO_DEF));
    if (RFU_ask(id, "seq-nonlin-pd-attn", "rfu-address", "min-bandwidth", "max-bandwidth") != OK)
        return ERROR;
    if (f.corvane == 1) {
        RFU_TRY(DM_IntSetByName(id, "pd-cal-tables-format", 0, 0, DO_DEF));
        if (pd_strings(id) != OK || ask_str(id, "fpga-version-number", 15) != OK)
            return ERROR;
        uint32_t op = 0;
        RFU_TRY(DM_IntGetByName(id, "delay-calibration-operation", 0, &op, DO_DEF));
        // Writing 3 over 3 makes the set run again for the new connection. Other values are left
        // as they are.
        if (op == 3)
            RFU_TRY(DM_IntSetByName(id, "delay-calibration-operation", 0, 3, DO_DEF));
        // The unit's FPGA takes the radio script's operation mode; the script module logs a failure.
        ENTITY_ID mrmc = 0;
        if (DM_EntityFind("/radio/mrmc", &mrmc) == OK)
            MRMC_set_rfu_fpga_op_mode(mrmc);
        return OK;
    }
    if (f.pellite == 1) {
        RFU_TRY(DM_IntSetByName(id, "pd-cal-tables-format", 0, 0, DO_DEF));
        return pd_strings(id);
    }
    if (f.tobrin == 1) {
        // Here the table format is asked of the unit, while the other families have it set to 0.
        if (RFU_ask(id, "pd-cal-tables-format") != OK || pd_strings(id) != OK ||
            RFU_ask(id, "min-rx-freq", "max-rx-freq", "if-loopback-support", "phase-noise") != OK)
            return ERROR;
        RFU_TRY(DM_IntSetByName(id, "rfu-if-loopback", 0, RFU_OFF, DO_DEF));
        return OK;
    }
    log_err("Error - RFU RFU_COMM_send_to_RFU_after_cold_or_warm_reset didn't find valid rfu type\n");
    return ERROR;
}

// Works in passes, one for each call from RFU_COMM_check_communication. While the type is unknown
// it only asks for the identity parameters and returns; a later call that finds the type known
// does the configuration. Any error leaves the ready flag at 0, so the next call tries again.
int process_connection(ENTITY_ID id)
{
    uint32_t unknown = 0;
    RFU_TRY(RFU_IsUnknown(&unknown));
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU_COMM_process_connection activated\n");
    if (RFU_COMM_is_link_connected(id) == 0 || ready.load() == 1)
        return OK;
    if (unknown == 1) {
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU_COMM_get_pre_process_parameters_from_RFU activated\n");
        if (RFU_COMM_is_link_connected(id) == 0)
            return OK;
        if (ask_str(id, "part-number", 21) != OK ||
            RFU_ask(id, "last-cfg-parameter-sent", "band", "ifc-support", "rfu-type") != OK)
            return ERROR;
        return OK;
    }
    uint32_t last = 0;
    RFU_TRY(DM_IntGetByName(id, "last-cfg-parameter-sent", 0, &last, DO_DEF));
    // With 0 or 3 the configuration is pushed and then the refresh runs; with 2, for example, only
    // the refresh runs. The push has to come first.
    if ((last == 0 || last == 3) && send_to_RFU_after_cold_reset(id) != OK)
        return log_unexpected("RFU_COMM_send_to_RFU_after_cold_reset(id)", __LINE__);
    if (send_to_RFU_after_cold_or_warm_reset(id) != OK)
        return log_unexpected("RFU_COMM_send_to_RFU_after_cold_or_warm_reset(id)", __LINE__);
    RFU_TRY(RFU_COMM_get_alarm_status_from_RFU(id));
    // Stored last, after the alarm words have been asked for, because this flag is what
    // RFU_COMM_is_connection_ready reports. It also turns later calls into an early return.
    ready.store(1);
    return OK;
}

}  // namespace

int RFU_COMM_is_connection_ready() { return int(ready.load()); }

uint32_t RFU_COMM_get_state() { return comm_state.load(); }

int RFU_COMM_init_comm_state(ENTITY_ID)
{
    comm_state.store(RFU_COMM_STATE_INIT);
    return OK;
}

// Makes the next check start over from the identity questions. It can be used while the link stays
// up, since only the ready flag and the type change, not the comm state.
int RFU_COMM_restart_connection_process(ENTITY_ID id)
{
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU_COMM_restart_connection_process activated\n");
    uint32_t was = 1;
    // The exchange succeeds only when the flag was 1, so of several callers one alone resets the
    // type. If the flag is already 0, the type is left untouched here.
    if (!ready.compare_exchange_strong(was, 0))
        return OK;
    RFU_TRY(DM_IntSetByName(id, "rfu-type", 0, RFU_TYPE_UNKNOWN, DO_DEF));
    return OK;
}

// The periodic step of the process. Nothing starts until the protection mode is decided. In
// DISCONNECTED it does nothing, since only the state-change functions follow the link.
int RFU_COMM_check_communication(ENTITY_ID id)
{
    if (MATE_IDU_is_mode_determined() == 0)
        return OK;
    switch (comm_state.load()) {
    case RFU_COMM_STATE_INIT:
        // The state moves on before the links are started, so the start-up runs once for each
        // INIT, and an error from it is returned without a second attempt on the next call.
        comm_state.store(RFU_COMM_STATE_DISCONNECTED);
        if (init_communication(id) != OK)
            return log_unexpected("RFU_COMM_init_communication(id)", __LINE__);
        DM_LogMsg(id, RFU_STATE_DEBUG_FLAG, "RFU comm state = disconnected\n");
        return OK;
    case RFU_COMM_STATE_CONNECTED:
        return process_connection(id);
    default:
        return OK;
    }
}

int RFU_COMM_state_change_disconnected_to_connected(ENTITY_ID id)
{
    if (comm_state.load() != RFU_COMM_STATE_DISCONNECTED)
        return OK;
    int up = 0;
    // If the link cannot be checked, the function returns with the state unchanged.
    RFU_TRY(RFU_COMM_check_LAPB_connection(id, &up));
    if (up == 0)
        return OK;
    // Stored before connected() runs, so a repeated call returns at the state test above and does
    // not run it twice for one connection.
    comm_state.store(RFU_COMM_STATE_CONNECTED);
    RFU_TRY(connected(id));
    DM_LogMsg(id, RFU_STATE_DEBUG_FLAG, "RFU comm state = connected\n");
    return OK;
}

int RFU_COMM_state_change_connected_to_disconnected(ENTITY_ID id)
{
    if (comm_state.load() != RFU_COMM_STATE_CONNECTED)
        return OK;
    int up = 0;
    RFU_TRY(RFU_COMM_check_LAPB_connection(id, &up));
    if (up == 1)
        return OK;
    comm_state.store(RFU_COMM_STATE_DISCONNECTED);
    RFU_TRY(disconnected(id));
    DM_LogMsg(id, RFU_STATE_DEBUG_FLAG, "RFU comm state = disconnected\n");
    return OK;
}

// The number of alarm words depends on the family: one for wend, two for corvane and pellite,
// three for tobrin. They are asked in order, and each family returns after its last word.
int RFU_COMM_get_alarm_status_from_RFU(ENTITY_ID id)
{
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU_COMM_get_alarm_status_from_RFU activated\n");
    if (RFU_COMM_is_link_connected(id) == 0)
        return OK;
    RFU_FAMILY f;
    if (RFU_read_family(&f) != OK)
        return ERROR;
    if (RFU_ask(id, "alarm-status") != OK)
        return ERROR;
    if (f.wend == 1)
        return OK;
    if (RFU_ask(id, "alarm-status2") != OK)
        return ERROR;
    if (f.corvane == 1 || f.pellite == 1)
        return OK;
    if (f.tobrin == 1)
        return RFU_ask(id, "alarm-status3");
    log_err("Error - RFU RFU_COMM_get_alarm_status_from_RFU didn't find valid rfu type\n");
    return ERROR;
}
