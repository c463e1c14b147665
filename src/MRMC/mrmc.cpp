// The radio script entity "/radio/mrmc": its instance, the start-up that reads
// the script library and fits the parameters to the saved operation mode, the
// notifications that keep the offered scripts in line with the outdoor unit;
// and the inhibited "mux" container.
#define DM_LOG_FILE "MRMC/mrmc"
#include "MRMC/MRMC.h"
#include "MRMC/tdm_radio_pm.h"
#include "MRMC/mrmc_internal.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

// Brings the radio script instance up and then keeps its parameters in step with the outdoor unit.
// Creation ties the instance to an engine with a notification queue and a job queue.
// Initialisation reads the script files, records the selection in the instance's user data, hides
// what the operation mode does not use, subscribes, starts the performance monitoring and builds
// the script permutations. Later changes arrive through MRMC_notifications, which branches on the
// cookie given at subscription. The instance id and the engine are kept in two atomics read
// through MRMC_instance() and MRMC_engine().
const char *const MRMC_ENTITY = "mrmc";

namespace {

// 0 until MRMC_init runs. It is set there before any check, so it also holds the id while
// initialisation is still going on or after it has failed.
std::atomic<ENTITY_ID> MrmcEntityId{0};
// Null until MRMC_create_instance has bound the instance to the engine, so callers of
// MRMC_engine() can meet a null pointer before that.
std::atomic<DM_Engine *> MrmcEngine{nullptr};

constexpr uint32_t FPGA_FAULT = 3;
constexpr uint32_t COMMUNICATION_CONNECTED = 2;
constexpr uint32_t ENABLE = 2;

// Each value must stay distinct: the cookie is all that MRMC_notifications uses to tell one
// subscription from another.
enum Cookie : uint32_t {
    COOKIE_MIN_BANDWIDTH = 1,
    COOKIE_MAX_BANDWIDTH = 2,
    COOKIE_PHASE_NOISE = 3,
    COOKIE_CABLE_OPEN = 4,
    COOKIE_DEGRADE_ADMIN = 5,
    COOKIE_ASYMMETRIC = 6,
};

struct Subscription {
    uint32_t cookie;
    const char *type;
    const char *param;
};
// The two "mrmc" rows watch this entity's own parameters. The "communication-failure" row is acted
// on as an alarm notification, the others as parameter sets.
const Subscription SUBSCRIPTIONS[] = {
    {COOKIE_MIN_BANDWIDTH, "rfu", "min-bandwidth"},
    {COOKIE_MAX_BANDWIDTH, "rfu", "max-bandwidth"},
    {COOKIE_PHASE_NOISE, "rfu", "phase-noise"},
    {COOKIE_CABLE_OPEN, "rfu", "communication-failure"},
    {COOKIE_DEGRADE_ADMIN, "mrmc", "en-alarm-on-acm-profile-degrade"},
    {COOKIE_ASYMMETRIC, "mrmc", "is-asymmetric-script"},
};

// The first failing subscription ends the loop and fails MRMC_init; rows subscribed before it are
// left in place.
int MRMC_InitSubscribe(ENTITY_ID id)
{
    for (const Subscription &s : SUBSCRIPTIONS) {
        if (sDM_GetParamBase(s.type, s.param) == nullptr)
            continue;  // a unit without that module
        if (DM_SubscribeParamSet(id, s.type, s.param, s.cookie) != OK)
            return MRMC_log_unexpected("DM_SubscribeParamSet(id, ...)", __LINE__);
    }
    return OK;
}

// A failure is logged and swallowed, so one parameter that cannot be hidden does not stop the
// start-up. The line number logged is the one in this helper, so the call text is what tells the
// callers apart.
void inhibit(ENTITY_ID id, const char *name, const char *call)
{
    if (DM_InhibitParam(id, name) != OK)
        MRMC_log_unexpected(call, __LINE__);
}

void inhibit_command(ENTITY_ID id, const char *name)
{
    // The commands belong to the script-change command set; a unit without it has
    // none.
    if (CMD_GetFlag(MRMC_ENTITY, name) == 0 && CMD_IsCommand(id, name) != OK)
        return;
    if (CMD_CommandInhibit(id, name, 1) != OK)
        MRMC_log_unexpected("CMD_CommandInhibit(id, ...)", __LINE__);
}

// The parameters of the modes not in use are hidden: the ACM ones in fixed and
// regular operation, the fixed profiles in adaptive operation.
void fit_to_mode(ENTITY_ID id, uint32_t mode)
{
    // Modes 0 and 1 are handled alike and 2 is the adaptive one. Any other value skips both
    // branches and gets just the two command inhibits at the end.
    if (mode == 0 || mode == 1) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: Inhibit all ACM related params\n");
        // Each pair is the parameter's name and the call text that goes to the log if hiding it
        // fails.
        static const char *const acm_params[][2] = {
            {"current-acm-adaptive-tx-profile", "DM_InhibitParam(id, CURRENT_ACM_ADAPTIVE_TX_PROFILE)"},
            {"current-acm-adaptive-rx-profile", "DM_InhibitParam(id, CURRENT_ACM_ADAPTIVE_RX_PROFILE)"},
            {"eth-shutdown-threshold-profile", "DM_InhibitParam(id, ETH_SHUTDOWN_THRESHOLD_PROFILE)"},
        };
        for (const auto &p : acm_params)
            inhibit(id, p[0], p[1]);
        // This threshold belongs to the Ethernet entity, not to the radio script instance, so its
        // id has to be looked up; a unit without that entity skips the step silently.
        ENTITY_ID eth = 0;
        if (DM_EntityFind("/interfaces/ethernet", &eth) == OK)
            inhibit(eth, "acm-ethernet-threshold", "DM_InhibitParam(eth_id, ACM_ETHERNET_THRESHOLD)");
        static const char *const more[][2] = {
            {"max-adaptive-acm-rx-profile", "DM_InhibitParam(id, MAX_ADAPTIVE_ACM_RX_PROFILE)"},
            {"min-adaptive-acm-rx-profile", "DM_InhibitParam(id, MIN_ADAPTIVE_ACM_RX_PROFILE)"},
            {"adaptive-tx-power-admin", "DM_InhibitParam(id, ADAPTIVE_TX_POWER_ADMIN)"},
            {"adaptive-pmax-mode", "DM_InhibitParam(id, ADAPTIVE_PMAX_MODE)"},
            {"adaptive-pmax-delta-qam", "DM_InhibitParam(id, ADAPTIVE_PMAX_DELTA_QAM)"},
            {"rfu-qam", "DM_InhibitParam(id, RFU_QAM)"},
            {"adaptive-tx-power-reference-class", "DM_InhibitParam(id, ADAPTIVE_TX_POWER_REFERENCE_CLASS)"},
        };
        for (const auto &p : more)
            inhibit(id, p[0], p[1]);
        inhibit_command(id, "manual-acm-cmd");
        inhibit_command(id, "show-manual-acm-status-cmd");
        if (DM_IntSetByName(id, "min-adaptive-acm-rx-profile", 0, 0, DO_MEM) != OK)
            MRMC_log_unexpected("DM_IntSetByName(id, MIN_ADAPTIVE_ACM_RX_PROFILE, 0, 0, DO_MEM)", __LINE__);
        // This set adds DO_HOOK to DO_MEM, while the other parameters zeroed in this function are
        // set with DO_MEM alone. Keep the flags apart when changing these lines.
        if (DM_IntSetByName(id, "eth-shutdown-threshold-profile", 0, 0, DO_MEM | DO_HOOK) != OK)
            MRMC_log_unexpected("DM_IntSetByName(id, ETH_SHUTDOWN_THRESHOLD_PROFILE, "
                                "0, 0, DO_MEM | DO_HOOK)",
                                __LINE__);
        inhibit(id, "en-alarm-on-acm-profile-degrade", "DM_InhibitParam(id, EN_ALARM_ON_PROFILE_DEGRADE)");
    } else if (mode == 2) {
        inhibit(id, "current-tx-profile", "DM_InhibitParam(id, CURRENT_TX_PROFILE)");
        inhibit(id, "current-rx-profile", "DM_InhibitParam(id, CURRENT_RX_PROFILE)");
        if (DM_IntSetByName(id, "current-tx-profile", 0, 0, DO_MEM) != OK)
            MRMC_log_unexpected("DM_IntSetByName(id, CURRENT_TX_PROFILE, 0, 0, DO_MEM)", __LINE__);
        if (DM_IntSetByName(id, "current-rx-profile", 0, 0, DO_MEM) != OK)
            MRMC_log_unexpected("DM_IntSetByName(id, CURRENT_RX_PROFILE, 0, 0, DO_MEM)", __LINE__);
        // Starting from 1 makes a failed read count the same as a stored 1: the reference class is
        // hidden in both cases and stays visible only when another value was really read.
        uint32_t admin = 1;
        if (DM_IntGetByName(id, "adaptive-tx-power-admin", 0, &admin, DO_DEF) != OK || admin == 1)
            inhibit(id, "adaptive-tx-power-reference-class", "DM_InhibitParam(id, ADAPTIVE_TX_POWER_REFERENCE_CLASS)");
    }
    inhibit_command(id, "manual-change-acm-profile-cmd");
    inhibit_command(id, "debug-auto-acm-cmd");
}

// Puts the selection held in the user data back to work without a script change: it finds the LUT
// file paired with the script, loads it into the FPGA, then publishes the script type and the
// asymmetric flag. The first failure ends it, and MRMC_init fails with it. The script files and
// the user data must be in place beforehand.
int MRMC_init_warm(ENTITY_ID id)
{
    auto *ud = static_cast<mrmc_user_data *>(DM_GetUserData(id));
    if (ud == nullptr) {
        DM_CHECK_LINE("mrmc_user_data == NULL");
        return ERROR;
    }
    user_selection sel;
    // When the saved value matches no selection, the default replaces it in the user data; the
    // "mrmc-script" parameter itself is not written here.
    if (!MRMC_find_selection(ud->which_mrmc_val, &sel)) {
        if (DM_IntGetByName(id, "mrmc-script", 0, &ud->which_mrmc_val, DO_DEFAULT) != OK)
            return MRMC_log_unexpected("DM_IntGetByName(id, MRMC_SCRIPT, 0, "
                                       "&mrmc_user_data->which_mrmc_val, DO_DEFAULT)",
                                       __LINE__);
    }
    const modem_script_hdr *h = MRMC_checked_selection(ud->which_mrmc_val, &sel);
    if (h == nullptr)
        return ERROR;
    char lut[MRMC_MAX_FILE_NAME + 1];
    if (find_lut_file_pair(id, h->script_name, lut, sizeof lut) != OK)
        return MRMC_log_unexpected("find_lut_file_pair(id, modem_script_hdr->script_name, "
                                   "fpga_lut_file_name)",
                                   __LINE__);
    if (load_lut_to_fpga(id, lut, 0) != OK)
        return MRMC_log_unexpected("load_lut_to_fpga(id, fpga_lut_file_name, 0)", __LINE__);
    if (MRMC_SetScriptType(id, h->script_type) != OK)
        return MRMC_log_unexpected("sMRMC_SetScriptType(id, modem_script_hdr->script_type)", __LINE__);
    // The predicate gives 0 or 1, which matters because the notification handler for this
    // parameter compares with exactly 1.
    if (DM_IntSetByName(id, "is-asymmetric-script", 0, uint32_t(MRMC_IsAsymmetricScript(h->script_type)), DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntSetByName(id, IS_ASYMMETRIC_SCRIPT, 0, is_asym, DO_DEF)", __LINE__);
    return OK;
}

// The outdoor unit's phase noise picks the connected grade: the rfu.tbl line
// that holds it.
int phase_noise_changed(ENTITY_ID id, int32_t value)
{
    uint32_t chosen = 1;
    DM_IntGetByName(id, "rfu-chosen-grade", 0, &chosen, DO_DEF);
    std::string chosen_text = std::string("chosen:") + MRMC_grade_name(chosen);
    int32_t grades[MRMC_MAX_RFU_GRADES][2];
    int count = MRMC_rfu_grades(grades);
    // The sign is dropped before comparing with the table, so -95 and 95 fall on the same line.
    int32_t pn = value < 0 ? -value : value;
    // Must come before the range check: with a count of 0, grades[count - 1] would index before
    // the array.
    if (count == 0 || count > MRMC_MAX_RFU_GRADES) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: rfu grade definition is out of bound\n");
        log_err("MRMC: rfu grade definition is out of bound\n");
        return ERROR;
    }
    // Takes the lowest bound from the first row and the highest from the last, so the table must
    // be in ascending order. A value outside raises the alarm but returns OK, which lets the
    // caller go on to test the script again.
    if (pn < grades[0][0] || pn > grades[count - 1][1]) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: PHASE NOISE is out of bound\n");
        DM_AlarmSetByName(id, "incompatible-script-alarm", 0, ALARM_RAISE, chosen_text.c_str());
        return OK;
    }
    uint32_t status = 0;
    if (DM_IntGet("/radio/rfu/communication-status", &status, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_RFU_PATH,COMMUNICATION_STATUS),&id_"
                                   "odu_connected,DO_DEF)",
                                   __LINE__);
    if (status == COMMUNICATION_CONNECTED) {
        DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: PHASE NOISE %d was notified\n", int(value));
        // Rows count from 0 and grades from 1: with rows 80..90 and 91..100, a phase noise of -95
        // becomes 95, matches row 1 and sets grade 2. The loop runs on after a match, so where two
        // rows share a bound the later one decides. A value in a gap between rows changes nothing.
        for (int g = 0; g < count && g < 3; g++) {
            if (pn < grades[g][0] || pn > grades[g][1])
                continue;
            // A refused set is how an incompatible script shows up: the alarm is raised with the
            // chosen grade's name and the connected grade goes back to 0.
            if (DM_IntSetByName(id, "connected-rfu-grade", 0, uint32_t(g + 1), DO_DEF) != OK) {
                DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: the loaded script is incompatible with the RFU GRADE\n");
                DM_AlarmSetByName(id, "incompatible-script-alarm", 0, ALARM_RAISE, chosen_text.c_str());
                DM_IntSetByName(id, "connected-rfu-grade", 0, 0, DO_DEF);
            } else {
                DM_AlarmSetByName(id, "incompatible-script-alarm", 0, ALARM_CLEAR);
                MRMC_set_rfu_fpga_op_mode(id);
            }
        }
    } else {
        // With no connected unit there is no grade to compare, so the grade returns to 0 and an
        // earlier alarm is cleared.
        DM_IntSetByName(id, "connected-rfu-grade", 0, 0, DO_DEF);
        DM_AlarmSetByName(id, "incompatible-script-alarm", 0, ALARM_CLEAR);
    }
    return OK;
}

// Shows the named parameters when on is true and hides them otherwise. A failure is logged and the
// loop moves on, so the remaining names are still handled.
void release_params(ENTITY_ID id, bool on, const char *const *names, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        int r = on ? DM_UninhibitParam(id, names[i]) : DM_InhibitParam(id, names[i]);
        if (r != OK)
            MRMC_log_unexpected(on ? "DM_UninhibitParam(id, ...)" : "DM_InhibitParam(id, ...)", __LINE__);
    }
}

}  // namespace

ENTITY_ID MRMC_instance() { return MrmcEntityId.load(); }

int MRMC_log_unexpected(const char *call, int line) { return MK_LogUnexpected("MRMC/MRMC", call, line); }

int MRMC_init(ENTITY_ID id)
{
    MrmcEntityId = id;
    uint32_t fpga_state = 0;
    if (DM_IntGet("/platform/idc-board/fpga/entity-state", &fpga_state, DO_DEF) != OK) {
        DM_CHECK_LINE("err != OK");
        return ERROR;
    }
    // Tested before the tables are created, so this way out has nothing to release.
    if (fpga_state == FPGA_FAULT) {
        log_err("FPGA is not loaded, %s failed to init", "mrmc");
        return ERROR;
    }
    MRMC_tables_create();
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: READ ALL RELATED FILES\n");
    if (MRMC_Read_All_Files(id) != OK) {
        MRMC_tables_release();
        return ERROR;
    }
    uint32_t value = 0;
    if (DM_IntGetByName(id, "mrmc-script", 0, &value, DO_DEFAULT) != OK)
        return MRMC_log_unexpected("DM_IntGetByName(id,MRMC_SCRIPT, 0, (int*)&mrmc_val,DO_DEFAULT)", __LINE__);
    // The default was read first and had to succeed; this second read is allowed to fail, which is
    // logged without stopping the start-up.
    if (DM_IntGetByName(id, "mrmc-script", 0, &value, DO_DEF) != OK)
        MRMC_log_unexpected("DM_IntGetByName(id,MRMC_SCRIPT, 0, (int*)&mrmc_val,DO_DEF)", __LINE__);

    // User data already attached is reused and its fields below are overwritten. A new block is
    // zeroed by calloc and belongs to the instance once DM_SetUserData succeeds, which is why it
    // is freed here just when that call fails.
    auto *ud = static_cast<mrmc_user_data *>(DM_GetUserData(id));
    if (ud == nullptr) {
        ud = static_cast<mrmc_user_data *>(std::calloc(1, sizeof(mrmc_user_data)));
        if (ud == nullptr) {
            DM_CHECK_LINE("mrmc_user_data == NULL");
            DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: Fail to allocate mrmc_user_data\n");
            return ERROR;
        }
        if (DM_SetUserData(id, ud) != OK) {
            std::free(ud);
            DM_CHECK_LINE("err == ERROR");
            return ERROR;
        }
    }
    // Must be stored before MRMC_init_warm, which takes the selection from here.
    ud->which_mrmc_val = value;
    ud->rx_latency_flag = ud->tx_latency_flag = 1;
    ud->permutation_depth = 8;

    // The saved mode is tried first; the default is read only when that fails, and start-up stops
    // when both fail.
    uint32_t mode = 0;
    if (DM_IntGetByName(id, "operation-mode", 0, &mode, DO_FILE) != OK &&
        DM_IntGetByName(id, "operation-mode", 0, &mode, DO_DEFAULT) != OK)
        return MRMC_log_unexpected("DM_IntGetByName(id,OPERATION_MODE, 0, "
                                   "(int*)&operation_mode,DO_DEFAULT)",
                                   __LINE__);
    DM_LogMsg(id, MRMC_DBG_INIT, "MRMC: *** OP_MODE = %s ***\n", mode == 2 ? "ACM_ADAPTIVE_MODE" : "ACM_FIXED_MODE");
    fit_to_mode(id, mode);
    if (MRMC_InitSubscribe(id) != OK)
        return ERROR;
    if (MRMC_PM_start(id) != OK)
        return ERROR;
    if (GLOBAL_IsWarmStart() == 1 && MRMC_init_warm(id) != OK)
        return MRMC_log_unexpected("MRMC_init_warm(id)", __LINE__);
    // A failure here is logged but does not fail the initialisation.
    if (MRMC_rebuild_permutations(id, 8) != OK)
        MRMC_log_unexpected("CMD_All_Options(id, CHANGE_SCRIPT_CMD, gen_scripts_permutation, LONG_PERMUTATION_DEPTH)",
                            __LINE__);
    return OK;
}

int MRMC_notifications(ENTITY_ID dst, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    // Read up front because the bandwidth and phase-noise cases hand the same value back for
    // testing. If the read fails, the notification is dropped with an error whatever its cookie.
    uint32_t value = 0;
    if (DM_IntGetByName(dst, "mrmc-script", 0, &value, DO_DEF) != OK)
        return MRMC_log_unexpected("DM_IntGetByName(receiver,MRMC_SCRIPT,0,&mrmc_val,DO_DEF)", __LINE__);
    if (type == NOTIFY_SET) {
        auto *set = static_cast<DM_NotifySet *>(data);
        // A missing payload or one under 4 bytes leaves this at 0, which the cases below treat as
        // a real value: for the asymmetric cookie, 0 hides the four parameters.
        uint32_t new_value = 0;
        if (set != nullptr && set->data != nullptr && set->len >= 4)
            std::memcpy(&new_value, set->data, sizeof new_value);
        switch (cookie) {
        case COOKIE_MIN_BANDWIDTH:
        case COOKIE_MAX_BANDWIDTH:
            // Offers the current script again with DO_TEST instead of DO_DEF, now that the
            // bandwidth limits have changed; the result is not used.
            DM_IntSetByName(dst, "mrmc-script", 0, value, DO_TEST);
            return OK;
        case COOKIE_PHASE_NOISE:
            if (phase_noise_changed(dst, int32_t(new_value)) != OK)
                return ERROR;
            // Comes after phase_noise_changed so that the test sees the connected grade already
            // updated.
            DM_IntSetByName(dst, "mrmc-script", 0, value, DO_TEST);
            return OK;
        case COOKIE_DEGRADE_ADMIN: {
            static const char *const names[] = {"acm-profile-degrade-threshold"};
            // The threshold is shown for the value 2 alone; 0, 1 or anything else hides it.
            release_params(dst, new_value == ENABLE, names, 1);
            return OK;
        }
        case COOKIE_ASYMMETRIC: {
            static const char *const names[] = {"tx-occupied-bw", "rx-occupied-bw", "tx-max-chosen-bitrate",
                                                "rx-max-chosen-bitrate"};
            release_params(dst, new_value == 1, names, 4);
            return OK;
        }
        default:
            DM_LogMsg(dst, MRMC_DBG_INIT, "MRMC: invalid cookie notification\n");
            return OK;
        }
    }
    if (type == NOTIFY_ALARM) {
        auto *alarm = static_cast<const DM_AlarmNotify *>(data);
        // Just the clearing of the alarm matters: the permutations are then rebuilt to the same
        // depth as at start-up. A raised alarm is accepted and ignored.
        if (cookie == COOKIE_CABLE_OPEN && alarm != nullptr && alarm->state == 0) {
            DM_LogMsg(dst, MRMC_DBG_INIT, "MRMC:CABLE_OPEN_COOKIE CLEAR\n");
            if (DM_GetUserData(dst) == nullptr) {
                DM_CHECK_LINE("mrmc_user_data == NULL");
                return ERROR;
            }
            return MRMC_rebuild_permutations(dst, 8);
        }
        return OK;
    }
    DM_LogMsg(dst, MRMC_DBG_INIT, "MRMC: invalid notification\n");
    return OK;
}

int MRMC_create_entity()
{
    if (MRMC_create_type() != OK) {
        DM_CHECK_LINE("err != OK");
        return ERROR;
    }
    return OK;
}

DM_Engine *MRMC_engine() { return MrmcEngine.load(); }

// The instance's notifications and the series of MRMC_engine() run on one thread of its own,
// so a slow script change holds up no other module's notifications.
int MRMC_create_instance(ENTITY_ID parent)
{
    DM_Queue *notify_queue = DM_CreateQueue();
    DM_Queue *job_queue = DM_CreateQueue();
    DM_Engine *engine = DM_CreateEngine(MRMC_ENTITY, NORMAL_THREAD_PRIORITY, SRC_COMPUTE);
    // One check covers all three objects, so the queues and the engine are known to exist before
    // any of them is joined to another.
    if (notify_queue == nullptr || job_queue == nullptr || engine == nullptr)
        return ERROR;
    if (DM_AssignNotifyToEngine(engine, notify_queue) != OK)
        return MRMC_log_unexpected("DM_AssignNotifyToEngine(engine, notify_queue)", __LINE__);
    if (DM_AssignJobToEngine(engine, job_queue) != OK)
        return MRMC_log_unexpected("DM_AssignJobToEngine(engine, job_queue)", __LINE__);
    // The id and the error code share one int, so the result is compared with ERROR before it is
    // cast to ENTITY_ID.
    int id = DM_CreateInstance(MRMC_ENTITY, parent, 0);
    if (id == ERROR)
        return ERROR;
    if (DM_EntityEngineBind(engine, ENTITY_ID(id)) != OK)
        return MRMC_log_unexpected("DM_EntityEngineBind(engine, id)", __LINE__);
    // Published after the queues and the instance are attached, so a non-null MRMC_engine() means
    // those steps succeeded.
    MrmcEngine = engine;
    // The result is that of the performance monitoring instances, not the new id; a failure there
    // is reported although the engine is already published.
    return TDM_RADIO_PM_create_instances(ENTITY_ID(id), 84);
}

int MUX_create_entity()
{
    // The one hook supplied inhibits the instance it is given, so the container takes its place in
    // the tree without being offered; the parameter list is empty.
    return MK_CreateType({"mux", "MUX", [](ENTITY_ID id) { return DM_EntityInhibit(id); }, nullptr, nullptr, nullptr},
                         {});
}

// Passes on what DM_CreateInstance gives, the new id or ERROR, unlike MRMC_create_instance, which
// does not return the id.
int MUX_create_instance(ENTITY_ID parent) { return DM_CreateInstance("mux", parent, 0); }
