// The rfu entity: the single "/radio/rfu" instance, its start-up, the one-second schedule
// that polls the outdoor unit, the cable check, the receive-level trap, which parameters
// the attached model shows, predistortion during an IF loopback and the entity's commands.
#define DM_LOG_FILE "RFU/RFU"
#include "RFU/rfu_internal.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_aux.h"
#include "start/global.h"
#include "util/log.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

namespace {

const char *const FILE_NAME = "RFU/RFU";

// The module state shared by the rfu files: one instance per process.
std::atomic<ENTITY_ID> RfuEntityId{0};
// Not recursive: the thread that took it through RFU_mute_tx_lock must release it through
// RFU_mute_tx_unlock, without locking it again in between.
std::mutex RfuMuteTxMutex;
// Counts completed RFU_compute passes with the link up, not seconds: a pass that returns early
// leaves it where it was. Starting from 0 makes the first such pass run the five-second and minute
// steps too.
uint32_t RfuComputeTick = 0;
// Samples in a row at or above the threshold. It starts at 5, so the first good sample makes it 6
// and clears the alarm at once instead of waiting for five.
int32_t RslAboveThresholdCount = 5;
int32_t RslBelowThresholdCount = 0;
// A flag, not a level: 1 while IfLoopbackSavedMaxTxLevel holds a maximum that has to be put back
// when the loopback ends.
uint32_t IfLoopbackMaxTxLevelSaved = 0;
int32_t IfLoopbackSavedMaxTxLevel = 0;

int log_unexpected(const char *call, int line) { return RFU_log_unexpected(FILE_NAME, call, line); }

int get_int(ENTITY_ID id, const char *name, uint32_t *value, uint32_t flags = DO_DEF)
{
    return DM_IntGetByName(id, name, 0, value, flags);
}

// ---------------------------------------------------------------------------------------
// The schedule's steps

int rsl_trap(ENTITY_ID id)
{
    // Compares the receive level with nominal minus margin. Apart from the first clear after
    // start-up, the alarm moves only after five samples in a row on the same side, so a level
    // hovering at the threshold does not toggle it. With nominal -30 and margin 20 the threshold
    // is -50: a level of -51 counts as below, -50 does not.
    uint32_t level = 0, nominal = 0, margin = 0, admin = 0;
    if (get_int(id, "rx-level", &level) != OK || get_int(id, "rsl-degrade-alarm-gen-nominal-level", &nominal) != OK ||
        get_int(id, "rsl-degrade-alarm-gen-degradation-margin", &margin) != OK ||
        get_int(id, "en-alarm-gen-on-rsl-degrade", &admin) != OK)
        return log_unexpected("DM_IntGetByName(id, RSL_DEGRADE_...)", __LINE__);
    // With the trap switched off the counts stand still and the alarm is not touched here.
    if (admin != RFU_ENABLE)
        return OK;
    // Levels sit in unsigned parameters but can be negative, so the subtraction and the comparison
    // need the signed casts; as unsigned, -55 would compare as a huge number.
    int32_t threshold = int32_t(nominal) - int32_t(margin);
    if (int32_t(level) < threshold) {
        // The fifth low sample in a row raises. Restarting from 0 means that a level which stays
        // low raises again every five samples.
        if (++RslBelowThresholdCount > 4) {
            DM_LogMsg(id, RFU_RSL_TRAP_DEBUG_FLAG, "RSL %d below the threshold %d\n", int32_t(level), threshold);
            DM_AlarmSetByName(id, "rsl-lower-than-user-defined-thr", 0, ALARM_RAISE);
            RslBelowThresholdCount = 0;
        }
        // One sample on this side cancels the run on the other: four low, one good and four low
        // raise nothing.
        RslAboveThresholdCount = 0;
    } else {
        if (++RslAboveThresholdCount > 4) {
            DM_AlarmSetByName(id, "rsl-lower-than-user-defined-thr", 0, ALARM_CLEAR);
            RslAboveThresholdCount = 0;
        }
        RslBelowThresholdCount = 0;
    }
    return OK;
}

// Failures are logged and go no further, so a missing MSE reading does not stop the rest of the
// one-second step.
void send_mse(ENTITY_ID id)
{
    uint32_t forward = RFU_DISABLE, mse = 0;
    if (get_int(id, "mse-forward", &forward) != OK) {
        log_unexpected("DM_IntGetByName(id, MSE_FORWARD, 0, &forward, DO_DEF)", __LINE__);
        return;
    }
    if (forward == RFU_DISABLE)
        return;
    if (DM_IntGet("/radio/modem/mse", &mse, DO_DEF) != OK) {
        log_unexpected("DM_IntGet(/radio/modem/mse)", __LINE__);
        return;
    }
    // Only the low 13 bits travel, high byte first in the last two bytes: 0xF234 is cut to 0x1234
    // and goes out as 0, 0, 0x12, 0x34.
    uint8_t value[4] = {0, 0, uint8_t((mse & 0x1FFF) >> 8), uint8_t(mse)};
    if (RFU_COMM_send_GFM_message_to_RFU(id, RFU_COMM_GFM_MSE, value, 4) != OK)
        log_unexpected("RFU_COMM_send_GFM_message_to_RFU(id, RFU_COMM_GFM_MSE, ...)", __LINE__);
}

// Asks for the levels, checks the trap, then forwards the MSE. A wend unit ends after the trap; a
// corvane unit is also asked for its diversity levels. A model in none of the four families gets
// the common requests and then an error, which RFU_compute treats as a failed pass.
int RFU_send_one_second_get_set_to_RFU(ENTITY_ID id)
{
    if (RFU_COMM_is_connection_ready() == 0)
        return OK;
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU_send_one_second_get_set_to_RFU activated\n");
    RFU_FAMILY f;
    if (RFU_read_family(&f) != OK)
        return ERROR;
    // Comes before rsl_trap so that rx-level has been asked for before it is compared.
    if (RFU_ask(id, "last-cfg-parameter-sent", "tx-level-status", "rx-level") != OK)
        return ERROR;
    if (rsl_trap(id) != OK)
        return ERROR;
    if (f.wend == 1)
        return OK;
    send_mse(id);
    if (f.corvane == 1)
        return RFU_ask(id, "rx-level-diversity", "rx-level-combined");
    if (f.pellite == 1 || f.tobrin == 1)
        return OK;
    log_err("Error - RFU RFU_send_one_second_get_set_to_RFU didn't find valid rfu type\n");
    return ERROR;
}

// With quillet-debug-mode off, these requests are not made. With it on, units other than wend are
// asked for temp-in-celsius-pa, corvane and tobrin units also for their own groups, and pellite
// units for nothing more.
int RFU_send_five_seconds_get_set_to_RFU(ENTITY_ID id)
{
    if (RFU_COMM_is_connection_ready() == 0)
        return OK;
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU_send_five_seconds_get_set_to_RFU activated\n");
    uint32_t debug = 0, sp = 0, q = 0;
    RFU_FAMILY f;
    if (get_int(id, "quillet-debug-mode", &debug) != OK)
        return log_unexpected("DM_IntGetByName(id, QUILLET_DEBUG_MODE, 0, &debug, DO_DEF)", __LINE__);
    if (RFU_read_family(&f) != OK)
        return ERROR;
    if (RFU_IsTobrinSP(&sp) != OK || RFU_IsRfuQ(&q) != OK)
        return log_unexpected("RFU_IsTobrinSP(&flag) / RFU_IsRfuQ(&flag)", __LINE__);
    if (f.wend == 1)
        return OK;
    bool on = debug == RFU_ON;
    if (on && RFU_ask(id, "temp-in-celsius-pa") != OK)
        return ERROR;
    if (f.corvane == 1) {
        if (!on)
            return OK;
        // RFU_ask gets four names at a time; null pointers fill the unused places of the last
        // group. The first group that fails ends the step.
        static const char *const groups[][4] = {
            {"min-snr", "max-snr", "min-ne", "max-ne"},
            {"agc-state", "map-mid-was", "rx-main-power", "rx-diversity-power"},
            {"ne-freq-max", "quillet-min-rx-level-main", "quillet-max-rx-level-main", "quillet-min-rx-level-diversity"},
            {"quillet-max-rx-level-diversity", "tx-detector-voltage", nullptr, nullptr},
        };
        for (auto &g : groups)
            if (RFU_ask(id, g[0], g[1], g[2], g[3]) != OK)
                return ERROR;
        return OK;
    }
    if (f.pellite == 1)
        return OK;
    if (f.tobrin == 1) {
        if (!on)
            return OK;
        static const char *const groups[][4] = {
            {"tx-loop-integrator-min", "tx-loop-integrator-max", "rx-if-detector-min", "rx-if-detector-max"},
            {"tx-if-detector-min", "tx-if-detector-max", "tx-mmw-detector-min", "tx-mmw-detector-max"},
            {"pwm-mmw-vva-min", "pwm-mmw-vva-max", "pwm-rfic-vga-min", "pwm-rfic-vga-max"},
            {"tx-rfic-accesses", "rx-rfic-accesses", "minus-5-volt-detector-min", "minus-5-volt-detector-max"},
            {"plus-3-point-4-volt-detector-min", "plus-3-point-4-volt-detector-max", "plus-6-point-6-volt-detector-min",
             "plus-6-point-6-volt-detector-max"},
            {"plus-6-point-7-volt-detector-min", "plus-6-point-7-volt-detector-max", "plus-14-volt-detector-min",
             "plus-14-volt-detector-max"},
            {"vtx-detector-min", "vtx-detector-max", "data-sci-errors", "max-cpu-usage"},
            {"rsl-min", "rsl-max", "mute-status", "num-of-critical-errors"},
            {"num-of-general-errors", nullptr, nullptr, nullptr},
        };
        for (auto &g : groups)
            if (RFU_ask(id, g[0], g[1], g[2], g[3]) != OK)
                return ERROR;
        // These readings are asked for only when the tobrin unit is neither SP nor Q.
        if (sp == 0 && q == 0) {
            if (RFU_ask(id, "plus-4-point-25-volt-detector-min", "plus-4-point-25-volt-detector-max",
                     "tx-ref-det-diff-min", "tx-ref-det-diff-max") != OK ||
                RFU_ask(id, "bias-status", "rfu-pa-temp", "xpic-mode") != OK)
                return ERROR;
        }
        return OK;
    }
    log_err("Error - RFU RFU_send_five_seconds_get_set_to_RFU didn't find valid rfu type\n");
    return ERROR;
}

// The temperatures, the synthesizer and supply states and the alarm status are asked for whatever
// the family; a wend unit then ends without log-time being set.
int RFU_send_minute_get_set_to_RFU(ENTITY_ID id)
{
    if (RFU_COMM_is_connection_ready() == 0)
        return OK;
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU_send_minute_get_set_to_RFU activated\n");
    RFU_FAMILY f;
    if (RFU_read_family(&f) != OK)
        return ERROR;
    if (RFU_ask(id, "temp-in-celsius", "temp-in-fahrenheit", "synthesizer-status", "power-supply-status") != OK)
        return ERROR;
    if (RFU_COMM_get_alarm_status_from_RFU(id) != OK)
        return log_unexpected("RFU_COMM_get_alarm_status_from_RFU(id)", __LINE__);
    if (f.wend == 1)
        return OK;
    time_t now = time(nullptr);
    // time() reports failure as -1; stopping here keeps that from being written to log-time as
    // 0xFFFFFFFF.
    if (now == time_t(-1)) {
        log_err("Error - RFU incorrect time\n");
        return ERROR;
    }
    if (DM_IntSetByName(id, "log-time", 0, uint32_t(now), DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(id, LOG_TIME, 0, time, DO_DEF)", __LINE__);
    if (f.corvane == 1 || f.pellite == 1 || f.tobrin == 1)
        return OK;
    log_err("Error - RFU RFU_send_minute_get_set_to_RFU didn't find valid rfu type\n");
    return ERROR;
}

// One pass of the schedule. Cable, communication and mute alarm come first because they are
// handled even while the unit is not connected. A failed check or request ends the pass and skips
// the later steps, whereas a failed mute alarm or status summary is only logged.
int RFU_compute(ENTITY_ID id)
{
    if (RFU_check_cable(id, 0) != OK)
        return log_unexpected("RFU_check_cable(id, 0)", __LINE__);
    if (RFU_COMM_check_communication(id) != OK)
        return log_unexpected("RFU_COMM_check_communication(id)", __LINE__);
    if (RFU_ALARM_update_mute_tx_alarm(id) != OK)
        log_unexpected("RFU_ALARM_update_mute_tx_alarm(id)", __LINE__);
    // Leaving here keeps the tick unchanged, so the first pass after the link comes up resumes the
    // schedule where it stopped.
    if (RFU_COMM_is_connection_ready() == 0)
        return OK;
    if (RFU_send_one_second_get_set_to_RFU(id) != OK)
        return log_unexpected("RFU_send_one_second_get_set_to_RFU(id)", __LINE__);
    if (RFU_atpc_override_compute_handler(id) != OK)
        return log_unexpected("RFU_atpc_override_compute_handler(id)", __LINE__);
    // The tick still holds the number of earlier completed passes: this block runs at 0, 5, 10 and
    // the minute block at 0, 60, 120, so at a multiple of 60 both run in the same pass.
    if (RfuComputeTick % 5 == 0) {
        if (RFU_send_five_seconds_get_set_to_RFU(id) != OK)
            return log_unexpected("RFU_send_five_seconds_get_set_to_RFU(id)", __LINE__);
        if (RFU_PM_get_five_second_curr_pm_from_RFU(id) != OK)
            return log_unexpected("RFU_PM_get_five_second_curr_pm_from_RFU(id)", __LINE__);
        DM_Delay(100);
        if (RFU_ALARM_update_rfu_status(id) != OK)
            log_unexpected("RFU_ALARM_update_rfu_status(id)", __LINE__);
    }
    if (RfuComputeTick % 60 == 0) {
        DM_Delay(100);
        if (RFU_send_minute_get_set_to_RFU(id) != OK)
            return log_unexpected("RFU_send_minute_get_set_to_RFU(id)", __LINE__);
    }
    // Reached only when no step has returned early. A failed five-second step therefore runs again
    // on the next pass instead of waiting for the next multiple of five.
    RfuComputeTick++;
    return OK;
}

// ---------------------------------------------------------------------------------------
// Start-up

const MK_SUBSCRIPTION SUBSCRIPTIONS[] = {
    {"mrmc", "mrmc-script", 1},
    {"pd", "admin", 2},
    {"rfic", "if-loopback", 3},
    {ENTITY_RFU, "rfu-type", 4},
    {"mate-idu", "protection-admin", 5},
    {"mate-idu", "protection-mode", 6},
    {ENTITY_RFU, "atpc-admin", 7},
    {ENTITY_RFU, "atpc-override-tx-level", 8},
    {ENTITY_RFU, "atpc-timeout", 9},
    {ENTITY_RFU, "en-alarm-gen-on-rsl-degrade", 10},
    {"radio-diversity", "radio-diversity-type", 11},
    {ENTITY_RFU, "indoor-to-indoor-admin", 12},
    {ENTITY_RFU, "entity-state", 13},
};

// Other modules' parameters are subscribed to once their types exist on this unit.
int RFU_init_subscribe(ENTITY_ID id)
{
    if (MK_Subscribe(id, SUBSCRIPTIONS) != OK) {
        DM_CHECK_LINE("err != OK");
        return ERROR;
    }
    return OK;
}

// Brings the entity to a known state before RFU_compute polls it. Both kinds of start switch the
// ATPC override off; only a cold start also forces the transmitter mute on. A failed override
// write is just logged on a warm start but stops a cold one.
int RFU_init(ENTITY_ID id)
{
    // Stored first, so RFU_GetEntityId already answers for whatever the later steps call.
    RfuEntityId = id;
    if (DM_IsWarmStart() == 1) {
        if (DM_SetParamSelf(id, "atpc-override-state", 0, DO_DEF) != OK)
            log_err("RFU_init: ATPC_OVERRIDE_STATE set self failure");
        DM_LogMsg(id, 0, "RFU_init: WARM RESET, atpc override = %s\n", "OFF");
    } else {
        // Written with DO_MEM alone, unlike the override state below, so the stored mute setting
        // is not replaced by this start-up mute.
        if (DM_IntSetByName(id, "mute-tx", 0, RFU_ENABLE, DO_MEM) != OK)
            return log_unexpected("DM_IntSetByName(id, MUTE_TRANSMITTER, 0, ENABLE, DO_MEM)", __LINE__);
        if (DM_IntSetByName(id, "atpc-override-state", 0, RFU_OFF, DO_MEM | DO_FILE) != OK)
            return log_unexpected("DM_IntSetByName(id, ATPC_OVERRIDE_STATE, 0, OFF, DO_MEM | DO_FILE)", __LINE__);
        DM_LogMsg(id, 0, "RFU_init: COLD RESET, atpc override = OFF\n");
    }
    uint32_t mute = 0;
    ENTITY_ID xpic = 0;
    // Reads the stored setting with DO_FILE, not the mute forced by a cold start, and passes it to
    // the xpic entity. Without that entity or a readable setting the step is skipped silently.
    if (DM_IntGetByName(id, "mute-tx", 0, &mute, DO_FILE) == OK && DM_EntityFind("/radio/xpic", &xpic) == OK &&
        DM_IntSet("/radio/xpic/user-rfu-mute", mute, DO_DEF) != OK)
        return log_unexpected("DM_IntSet(/radio/xpic/user-rfu-mute, mute, DO_DEF)", __LINE__);
    // This zeroed block belongs to the function until DM_SetUserData accepts it, hence the free on
    // that failure path. Afterwards it is reached through RFU_freq_local_data.
    auto *data = static_cast<FREQ_LOCAL_data *>(std::calloc(1, sizeof(FREQ_LOCAL_data)));
    if (data == nullptr) {
        DM_CHECK_LINE("FREQ_LOCAL_data == NULL");
        return ERROR;
    }
    if (DM_SetUserData(id, data) != OK) {
        DM_CHECK_LINE("err == ERROR");
        std::free(data);
        return ERROR;
    }
    int err = RFU_init_subscribe(id);
    if (err != OK)
        return err;
    RFU_COMM_init_comm_state(id);
    RfuComputeTick = 0;
    RFU_COMM_restart_connection_process(id);
    RFU_PM_reset_state();
    if (RFU_COMM_init_par_ids_conversion_db(id) != OK)
        return log_unexpected("RFU_COMM_init_par_ids_conversion_db(id)", __LINE__);
    if (RFU_InitTimers(id) != OK)
        return log_unexpected("RFU_InitTimers(id)", __LINE__);
    if (RFU_FCP_Init(id) != OK)
        return log_unexpected("RFU_FCP_Init(id)", __LINE__);
    if (RFU_PARAM_Init(id) != OK)
        return log_unexpected("RFU_PARAM_Init(id)", __LINE__);
    RFU_ALARM_add_masks(id);
    RslAboveThresholdCount = 5;
    RslBelowThresholdCount = 0;
    return OK;
}

int RFU_terminate(ENTITY_ID) { return OK; }

// ---------------------------------------------------------------------------------------
// Visibility by model

int inhibit_handler(ENTITY_ID id, const char *name, int, void *arg)
{
    // A null arg hides the parameter, a non-null one shows it; types other than integer and buffer
    // are left alone. OK is returned even when the type cannot be read, so one unreadable
    // parameter is logged without being reported to the walk as a failure.
    int type = -1;
    if (DM_GetParamTypeByName(id, name, &type) != OK) {
        log_unexpected("DM_GetParamTypeByName(id, param_name, &type)", __LINE__);
        return OK;
    }
    if (type == PARAM_INTEGER || type == PARAM_BUFFER)
        (arg != nullptr ? DM_UninhibitParam : DM_InhibitParam)(id, name);
    return OK;
}

int hide_others(ENTITY_ID id, uint32_t cls)
{
    if (DM_DoAll(id, 0, cls | RFU_COMMON_PARAM | PARAM_SYS_VREX, nullptr, inhibit_handler) != OK)
        return log_unexpected("DM_DoAll(id, 0, class | RFU_COMMON_PARAM | PARAM_SYS_VREX, ...)", __LINE__);
    return OK;
}

// The firmware upload's instance, where the unit has it.
int fw_upload_visible(bool visible)
{
    // A unit without the upload entity has nothing to show or hide, so a failed lookup counts as
    // success.
    ENTITY_ID fw = 0;
    if (DM_EntityFind(ENTITY_RFU_PATH "/rfu-fw-upload", &fw) != OK)
        return OK;
    if ((visible ? DM_EntityUninhibit : DM_EntityInhibit)(fw) != OK)
        return log_unexpected(visible ? "DM_EntityUninhibit(fw_upload)" : "DM_EntityInhibit(fw_upload)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Commands

int show_debug_flags(uint32_t, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    static const MK_DEBUG_FLAG flags[] = {
        {"RFU_COMM_DEBUG_FLAG", RFU_COMM_DEBUG_FLAG},
        {"RFU_PM_DEBUG_FLAG", RFU_PM_DEBUG_FLAG},
        {"RFU_GUI_DEBUG_FLAG", RFU_GUI_DEBUG_FLAG},
        {"RFU_NOTIFICATIONS_DEBUG_FLAG", RFU_NOTIFICATIONS_DEBUG_FLAG},
        {"RFU_FCP_DEBUG_FLAG", RFU_FCP_DEBUG_FLAG},
        {"RFU_COMM_ATPC_DEBUG_FLAG", RFU_COMM_ATPC_DEBUG_FLAG},
        {"RFU_COMM_FCP_DEBUG_FLAG", RFU_COMM_FCP_DEBUG_FLAG},
        {"RFU_COMM_CL_DEBUG_FLAG", RFU_COMM_CL_DEBUG_FLAG},
        {"RFU_ALARM_DEBUG_FLAG", RFU_ALARM_DEBUG_FLAG},
        {"RFU_SET_INT_DEBUG_FLAG", RFU_SET_INT_DEBUG_FLAG},
        {"RFU_MUTE_DEBUG_FLAG", RFU_MUTE_DEBUG_FLAG},
        {"RFU_ATPC_OVERRIDE_DEBUG_FLAG", RFU_ATPC_OVERRIDE_DEBUG_FLAG},
    };
    return MK_PrintDebugFlags(flags, 28, " ");
}

int hardware_reset(uint32_t, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    uint32_t tobrin = 0, unknown = 0;
    if (RFU_IsTobrin(&tobrin) != OK || RFU_IsUnknown(&unknown) != OK)
        return log_unexpected("RFU_IsTobrin(&IsTobrin) / RFU_IsUnknown(&IsUnknown)", __LINE__);
    // The control bit depends on the model: bit 2 is pulsed to 1 and back to 0, while tobrin and
    // unknown units get bit 7 taken through 1, 0, 1, which leaves it at 1. The command returns
    // only after all the delays.
    if (tobrin == 0 && unknown == 0) {
        HW_API_COMMON_set_rfu_ctrl_bit2(1);
        DM_Delay(2000);
        HW_API_COMMON_set_rfu_ctrl_bit2(0);
        DM_Delay(1000);
    } else {
        HW_API_COMMON_set_rfu_ctrl_bit7(1);
        DM_Delay(200);
        HW_API_COMMON_set_rfu_ctrl_bit7(0);
        DM_Delay(200);
        HW_API_COMMON_set_rfu_ctrl_bit7(1);
        DM_Delay(200);
    }
    return OK;
}

int automatic_delay_calibration(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (DM_IntSetByName(id, "automatic-delay-calibration-status", 0, 2, DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(id, AUTOMATIC_DELAY_CALIBRATION_STATUS, 0, 2, DO_DEF)", __LINE__);
    if (DM_IntSetByName(id, "delay-calibration-operation", 0, 3, DO_DEF) != OK)
        return log_unexpected("DM_IntSetByName(id, DELAY_CALIBRATION_OPERATION, 0, 3, DO_DEF)", __LINE__);
    return OK;
}

int clear_com_device_error(uint32_t, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    ENTITY_ID co = 0;
    int result = DM_EntityFind(ENTITY_RFU_PATH "/rfu-co", &co);
    if (result == OK)
        result = DM_IntSetByName(co, "device-error", 0, 0, DO_DEF);
    log_err("RFU_clear_device_error Out result = %s\n", result == OK ? "OK" : "ERROR");
    return result;
}

int show_param_flags(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    return RFU_COMM_show_param_flags(id, argc, argv);
}

const MK_COMMAND COMMANDS[] = {
    {"show-debug-flags", "Show Debug Flags for the PD Entity", INTERNAL_LVL, PERMIT_CMD_ON_STBY, show_debug_flags,
     nullptr},
    {"hardware-reset", "RFU Reset Hardware Command", INTERNAL_LVL, PERMIT_CMD_ON_STBY, hardware_reset, nullptr},
    {"automatic-delay-calibration", "RFU Automatic Delay Calibration Command", OPERATOR_LVL, PERMIT_CMD_ON_STBY,
     automatic_delay_calibration, nullptr},
    {"clear-com-device-error", "Clear RFU Com device error", OPERATOR_LVL, PERMIT_CMD_ON_STBY, clear_com_device_error,
     nullptr},
    {"atpc-timer-override-cancel", "Cancel ATPC override mode", OPERATOR_LVL, PERMIT_CMD_ON_STBY,
     RFU_atpc_override_cancel, nullptr},
    {"show-param-flags", "Show parameters with their flags", INTERNAL_LVL, PERMIT_CMD_ON_STBY, show_param_flags,
     nullptr},
};

}  // namespace

// ---------------------------------------------------------------------------------------

int RFU_log_unexpected(const char *file, const char *call, int line) { return MK_LogUnexpected(file, call, line); }

// Logs each distinct name once per process but returns ERROR every time. The name must not be
// null, since it is turned into a std::string.
int RFU_not_available(const char *what)
{
    static std::mutex m;
    static std::set<std::string> &logged = *new std::set<std::string>();
    std::lock_guard<std::mutex> lock(m);
    if (logged.insert(what).second)
        log_err("RFU: %s is not part of this unit; what it would take is dropped\n", what);
    return ERROR;
}

ENTITY_ID RFU_GetEntityId() { return RfuEntityId.load(); }

// Returns null, after logging the caller's text, when no data is attached, so callers must test
// the result.
FREQ_LOCAL_data *RFU_freq_local_data(ENTITY_ID id, const char *failure_text)
{
    auto *data = static_cast<FREQ_LOCAL_data *>(DM_GetUserData(id));
    if (data == nullptr)
        log_err("%s", failure_text);
    return data;
}

void RFU_mute_tx_lock() { RfuMuteTxMutex.lock(); }
void RFU_mute_tx_unlock() { RfuMuteTxMutex.unlock(); }

int RFU_CreateCliCommands()
{
    if (MK_CreateRows(ENTITY_RFU, {{{}, {}, COMMANDS}}) != OK) {
        DM_CHECK_LINE("Error != OK");
        return ERROR;
    }
    return OK;
}

// Creates the type first, since the alarm and command rows are added under its name. A failure
// ends the creation and leaves what was created before it in place.
int RFU_create_entity()
{
    int err = MK_CreateType({ENTITY_RFU, "RFU", RFU_init, RFU_terminate, RFU_compute, RFU_NOTIFY_notifications}, {});
    if (err != OK) {
        DM_CHECK_LINE("err != OK");
        return err;
    }
    RFU_PARAM_create();
    if ((err = RFU_ALARM_create_alarms()) != OK || (err = RFU_EVENT_create_events()) != OK) {
        DM_CHECK_LINE("err != OK");
        return err;
    }
    if ((err = RFU_CreateCliCommands()) != OK) {
        log_err("RFU_CreateCliCommands() != OK");
        return err;
    }
    return OK;
}

int RFU_create_instance(ENTITY_ID parent) { return DM_CreateInstance(ENTITY_RFU, parent, 0); }

int RFU_check_cable(ENTITY_ID id, int instance)
{
    uint8_t on = 0;
    int err = HW_API_COMMON_get_rfu_cable_status(&on);
    if (err != OK) {
        DM_CHECK_LINE("err != OK");
        return err;
    }
    if (on == 1) {
        DM_AlarmSetByName(id, "cable-short", instance, ALARM_RAISE);
        DM_AlarmSetByName(id, "cable-open", instance, ALARM_CLEAR);
        return OK;
    }
    DM_AlarmSetByName(id, "cable-short", instance, ALARM_CLEAR);
    if ((err = HW_API_COMMON_get_rfu_cable_short(&on)) != OK) {
        DM_CHECK_LINE("err != OK");
        return err;
    }
    DM_AlarmSetByName(id, "cable-open", instance, on == 1 ? ALARM_RAISE : ALARM_CLEAR);
    return OK;
}

int RFU_uninhibit_all_params(ENTITY_ID id)
{
    // Only its address counts: a non-null arg makes inhibit_handler show the parameter, and the
    // value 1 is never read.
    static int show = 1;
    if (DM_DoAll(id, 0, PARAM_SYS_VREX, &show, inhibit_handler) != OK)
        return log_unexpected("DM_DoAll(id, 0, PARAM_SYS_VREX, ...)", __LINE__);
    return OK;
}

int RFU_RSL_TRAP_OVERRIDE_inhibit_handler(ENTITY_ID id)
{
    int result = OK;
    if (DM_InhibitParam(id, "rsl-degrade-alarm-gen-nominal-level") != OK) {
        log_err("RFU_RSL_TRAP_OVERRIDE_inhibit_handler: inhibit RSL_DEGRADE_ALARM_GEN_NOMINAL_LEVEL fail");
        result = ERROR;
    }
    if (DM_InhibitParam(id, "rsl-degrade-alarm-gen-degradation-margin") != OK) {
        log_err("RFU_RSL_TRAP_OVERRIDE_inhibit_handler: inhibit RSL_DEGRADE_ALARM_GEN_DEGRADATION_MARGIN fail");
        result = ERROR;
    }
    return result;
}

// The family picks the parameter class given to hide_others and decides whether the firmware
// upload is shown, which is the case for corvane alone. A unit in none of the four families goes
// through RFU_uninhibit_all_params instead and then has the settings of switched-off features
// hidden.
int RFU_inhibit_param_according_to_rfu_type(ENTITY_ID id)
{
    RFU_FAMILY f;
    uint32_t mode = 0, sp = 0, q = 0;
    if (RFU_read_family(&f) != OK)
        return ERROR;
    if (get_int(id, "rfu-mode", &mode) != OK)
        return log_unexpected("DM_IntGetByName(id, RFU_MODE, 0, &mode, DO_DEF)", __LINE__);
    if (f.corvane == 0)
        CMD_CommandInhibit(id, "automatic-delay-calibration", 1);
    if (f.wend == 1)
        return hide_others(id, RFU_WEND_PARAM) == OK ? fw_upload_visible(false) : ERROR;
    if (f.corvane == 1) {
        if (hide_others(id, RFU_CORVANE_PARAM) != OK || fw_upload_visible(true) != OK)
            return ERROR;
        if (mode == 4)
            CMD_CommandInhibit(id, "automatic-delay-calibration", 0);
        return OK;
    }
    if (f.pellite == 1)
        return hide_others(id, RFU_PELLITE_PARAM) == OK ? fw_upload_visible(false) : ERROR;
    if (f.tobrin == 1) {
        if (hide_others(id, RFU_TOBRIN_PARAM) != OK || fw_upload_visible(false) != OK)
            return ERROR;
        if (RFU_IsTobrinSP(&sp) != OK || RFU_IsRfuQ(&q) != OK)
            return log_unexpected("RFU_IsTobrinSP(&flag) / RFU_IsRfuQ(&flag)", __LINE__);
        // SP and Q units both lose the green mode parameters, and a unit that is not Q loses
        // rfu-q-copartner-carrier. An SP unit that is not Q thus has all three hidden, a Q unit
        // only the first two.
        if (sp == 1 || q == 1) {
            DM_InhibitParam(id, "green-mode-admin");
            DM_InhibitParam(id, "green-mode-ref-rx-level");
        }
        if (q == 0)
            DM_InhibitParam(id, "rfu-q-copartner-carrier");
        return OK;
    }
    if (RFU_uninhibit_all_params(id) != OK)
        return ERROR;
    uint32_t atpc = RFU_ENABLE;
    if (get_int(id, "atpc-admin", &atpc) != OK)
        return log_unexpected("DM_IntGetByName(id, ATPC_ENABLE, 0, &atpc, DO_DEF)", __LINE__);
    if (atpc == RFU_DISABLE && RFU_ATPC_OVERRIDE_inhibit_handler(id, RFU_DISABLE) != OK)
        return log_unexpected("RFU_ATPC_OVERRIDE_inhibit_handler(id, DISABLE)", __LINE__);
    uint32_t rsl = RFU_ENABLE;
    if (get_int(id, "en-alarm-gen-on-rsl-degrade", &rsl) != OK)
        return log_unexpected("DM_IntGetByName(id, EN_ALARM_GEN_ON_RSL_DEGRADE, 0, &rsl, DO_DEF)", __LINE__);
    if (rsl == RFU_DISABLE && RFU_RSL_TRAP_OVERRIDE_inhibit_handler(id) != OK)
        return log_unexpected("RFU_RSL_TRAP_OVERRIDE_inhibit_handler(id)", __LINE__);
    return fw_upload_visible(false);
}

// Lowers max-tx-level to pmax-without-pd while an IF loopback runs with predistortion on, and puts
// the old value back afterwards. With a maximum of 25 and a limit of 20, switching on writes 20
// and keeps 25; switching off writes 25 again. With a maximum of 18 nothing is changed or saved.
int RFU_UpdatePdMaxTxLevelIfRequired(ENTITY_ID id, int instance, uint32_t on_off)
{
    uint32_t pd = 0, max_level = 0, pmax = 0;
    if (get_int(id, "predistortion-admin", &pd) != OK || get_int(id, "max-tx-level", &max_level) != OK ||
        get_int(id, "pmax-without-pd", &pmax) != OK)
        return log_unexpected("DM_IntGetByName(id, PREDISTORTION_ENABLE / MAX_TRANSMIT_LEVEL / PMAX_WITHOUT_PD)",
                              __LINE__);
    DM_LogMsg(id, RFU_NOTIFICATIONS_DEBUG_FLAG, "RFU Debug: IF Loopback Notify.\n");
    // With predistortion off, a remembered level is dropped and not written back.
    if (pd != RFU_ON) {
        IfLoopbackMaxTxLevelSaved = 0;
        return OK;
    }
    if (on_off == RFU_ON) {
        // After the first switch-on the maximum equals the limit, so a repeated one finds nothing
        // to lower and keeps the remembered value, unless the maximum was raised in between.
        if (int32_t(max_level) > int32_t(pmax)) {
            if (DM_IntSetByName(id, "max-tx-level", instance, pmax, DO_DEF) != OK)
                return log_unexpected("DM_IntSetByName(id, MAX_TRANSMIT_LEVEL, instance, pmax, DO_DEF)", __LINE__);
            // Recorded only after the write has succeeded, so a failed lowering leaves nothing to
            // restore.
            IfLoopbackSavedMaxTxLevel = int32_t(max_level);
            IfLoopbackMaxTxLevelSaved = 1;
        }
    } else if (IfLoopbackMaxTxLevelSaved == 1) {
        // The flag survives a failed write, so a later switch-off tries the restore again.
        if (DM_IntSetByName(id, "max-tx-level", instance, uint32_t(IfLoopbackSavedMaxTxLevel), DO_DEF) != OK)
            return log_unexpected("DM_IntSetByName(id, MAX_TRANSMIT_LEVEL, instance, saved, DO_DEF)", __LINE__);
        IfLoopbackMaxTxLevelSaved = 0;
    }
    return OK;
}
