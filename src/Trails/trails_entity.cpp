// The "trails" entity: its creation, its start-up per role, its compute cycle and
// notifications, the module-wide state, the configuration lock and the row locks, the slot
// translation tables and the transaction marks around every change of a trail row.
#define DM_LOG_FILE "Trails/trails_entity"
#include "Trails/trails_shelf.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/command.h"
#include "engine/engine.h"
#include "engine/module_kit.h"
#include "engine/param_alarm.h"
#include "engine/vrex.h"
#include "hw/hw_api_xc.h"
#include "start/global.h"
#include "util/log.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>

namespace {

// Runs the trails entity on the engine. Creation registers its type, parameters, commands and
// alarms; start-up then fits the stored trail table to the unit's role. The compute callback
// refreshes the slot translation and then processes the local and the shelf trails, while
// notifications are routed by type and cookie to the handlers that react to slot, protection and
// VC changes. A change of a trail row runs between TRAILS_MarkTransactionStart and
// TRAILS_MarkTransactionEnd, with the configuration lock held from one to the other. Role,
// instance id, row locks and revertive timers are shared with the rest of the module through small
// accessors.
const char *const TRAILS = "trails";
constexpr uint32_t TRAILS_NOTIFICATION_ON_ILLEGAL_TRIAL_ALARM_CLEAR = 0xCECECECEu;

// Each value ties a row of the subscriptions table to a case of TRAILS_Notify. A new subscription
// needs its own value and its own case, otherwise its notifications end in the default branch with
// -1.
enum : uint32_t {
    COOKIE_SLOT_POPULATION = 1,
    COOKIE_ALIVE_SLOT_POPULATION = 2,
    COOKIE_PROTECTION_ADMIN = 3,
    COOKIE_PROTECTION_MODE = 4,
    COOKIE_MATE_COMM_FAILURE = 5,
    COOKIE_NUM_OF_VC = 6,
    COOKIE_EXT_PROTECTION_ADMIN = 7,
    COOKIE_DB_MISMATCH = 8,
};

// 0 until TRAILS_CreateInstance has stored the id, which is how TRAILS_GetId tells that no
// instance exists yet.
std::atomic<ENTITY_ID> trails_id{0};
// Counts the compute calls that ran to their end; the heavy passes run when it is a multiple of 3.
std::atomic<int32_t> tick_counter{0};
// Indexed by the row number itself, so it has 181 entries and entry 0 is unused. The row locks
// below differ: they are indexed by row - 1.
std::array<std::atomic<int32_t>, TRAILS_MAX_NUMBER_OF_TRAILS + 1> revertive_timers = {};

// Error-checking, so that a second take on the thread holding it is refused, not a deadlock.
pthread_mutex_t config_change_lock;
// Plain mutexes, unlike the configuration lock: a second take on the same thread is not refused
// with an error, so a caller must not nest the lock of one row.
std::array<std::mutex, TRAILS_MAX_NUMBER_OF_TRAILS> global_row_locks;
std::array<std::mutex, TRAILS_MAX_NUMBER_OF_TRAILS> local_row_locks;

// Called from both entity creation and start-up; the once flag makes the second call harmless to a
// lock that may be in use. The static result keeps the first outcome, so a failed initialisation
// is reported again to later callers and is not retried.
int TRAILS_InitTrailLocks()
{
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        pthread_mutexattr_t attr;
        // The chain stops at the first failure, so the mutex is initialised only with attributes
        // that carry the error-checking type, on which the refusal in TRAILS_ConfigChangeLock
        // depends.
        result = pthread_mutexattr_init(&attr) == 0 &&
                         pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK) == 0 &&
                         pthread_mutex_init(&config_change_lock, &attr) == 0
                     ? 0
                     : -1;
        pthread_mutexattr_destroy(&attr);
    });
    return result;
}

// ---------------------------------------------------------------------------------------
// Alarms and events

int ILLEGAL_TRAIL_ALARM_handle(ENTITY_ID id, int instance, int state)
{
    // Alarm instances start at 1 and slots at 0, so an instance is its slot plus one: instance 3
    // stands for slot 2, and the seven instances cover slots 0 to 6.
    DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG, "ILLEGAL_TRAIL_ALARM_handle = %s slot %d\n",
              state > 0 ? "RAISE" : "CLEAR", instance - 1);
    if (state > 0)
        return 0;
    uint32_t number = uint32_t(instance);
    // The trails of the slot are not created inside the alarm callback: the entity notifies
    // itself, and TRAILS_Notify does that work. The instance number travels unchanged, and the
    // receiver subtracts the one.
    if (DM_SendNotification(id, id, int(TRAILS_NOTIFICATION_ON_ILLEGAL_TRIAL_ALARM_CLEAR), sizeof number, &number) !=
        OK)
        return TRAILS_Unexpected("DM_SendNotification(TRAILS_NOTIFICATION_ON_ILLEGAL_TRIAL_ALARM_CLEAR)", __LINE__);
    return 0;
}

DM_ALARM_DESC alarm_flagged()
{
    DM_ALARM_DESC d{};
    d.flags = 0xF;
    return d;
}
// The alarm rows below point at these shared descriptors, so a change to one of them changes each
// alarm that uses it.
const DM_ALARM_DESC plain_alarm{};
const DM_ALARM_DESC flagged_alarm = alarm_flagged();
DM_ALARM_DESC illegal_alarm_desc()
{
    DM_ALARM_DESC d{};
    d.callback = ILLEGAL_TRAIL_ALARM_handle;
    return d;
}
const DM_ALARM_DESC illegal_alarm = illegal_alarm_desc();
const DM_ALARM_DESC plain_event{};

// The third argument is the number of instances: one per table row, one per LVDS time slot, or 7
// for the alarms raised per slot. The illegal-trail alarm is the one row whose descriptor carries
// a callback.
const MK_ALARM alarms[] = {
    MK_Alarm("failure-in-one-or-more-tdm-trails", &plain_alarm),
    MK_Alarm("trail-id-mismatch", &flagged_alarm, TRAILS_MAX_NUMBER_OF_TRAILS),
    MK_Alarm("trail-signal-failure", &flagged_alarm, TRAILS_MAX_NUMBER_OF_TRAILS),
    MK_Alarm("local-trail-signal-failure", &flagged_alarm, TRAILS_NUM_OF_TIME_SLOTS),
    MK_Alarm("local-trail-rdi-detected", &flagged_alarm, TRAILS_NUM_OF_TIME_SLOTS),
    MK_Alarm("invalid-trail-status", &flagged_alarm, TRAILS_MAX_NUMBER_OF_TRAILS),
    MK_Alarm("trail-protected-forced-active", &plain_alarm, TRAILS_MAX_NUMBER_OF_TRAILS),
    MK_Alarm("extension-bp-lof", &plain_alarm),
    MK_Alarm("illegal-trail-configuration", &illegal_alarm, 7),
    MK_Alarm("trails-mapped-to-inexistent-interfaces", &plain_alarm, 7),
    MK_Event("trail-protected-switch", &plain_event, TRAILS_MAX_NUMBER_OF_TRAILS),
    MK_Event("trail-id-mismatch-change", &plain_event),
    MK_Event("invalid-trail-status-change", &plain_event),
    MK_Event("trail-signal-degrade-change", &plain_event),
    MK_Event("trail-excessive-BER-change", &plain_event),
    MK_Event("trail-signal-failure-change", &plain_event),
    MK_Event("trail-RDI-detected-change", &plain_event),
};

// The command table of the trails entity; commands of their own issues join it here.
const char *const EXTENSION_INHIBITED_COMMANDS[] = {
    "add-trail",
    "edit-trail",
    "del-trail-by-id",
    "act-trail-by-id",
    "del-all-trails",
    "act-all-trails",
    "add-def-trails",
    "del-trail-by-src",
    "show-trail-by-src",
    "show-trail-by-id",
    "show-all-trails",
    "show-all-trail-pms",
    "show-trail-pms-by-id",
    "show-all-trail-alarms",
    "protected-trail-force-active",
    "protected-trail-switch-reset",
    "protected-trail-switch-reset-by-id",
    "protected-trail-force-active-by-id",
    "show-trails-statistics",
};

// ---------------------------------------------------------------------------------------
// Start-up

const MK_SUBSCRIPTION subscriptions[] = {
    {"shelf-manager", "slot-population", COOKIE_SLOT_POPULATION},
    {"shelf-manager", "alive-slot-population", COOKIE_ALIVE_SLOT_POPULATION},
    {"mate-idu", "protection-admin", COOKIE_PROTECTION_ADMIN},
    {"mate-idu", "protection-mode", COOKIE_PROTECTION_MODE},
    {"mate-idu", "mate-comm-failure-alarm", COOKIE_MATE_COMM_FAILURE},
    {"mrmc", "num-of-vc-in-radio-name", COOKIE_NUM_OF_VC},
    {"shelf-manager", "extension-units-protection-admin", COOKIE_EXT_PROTECTION_ADMIN},
    {"trails", "trail-db-mismatch-detected", COOKIE_DB_MISMATCH},
};

// A command that cannot be inhibited is logged and start-up goes on; the same holds for parameters
// in inhibit_param.
void inhibit_command(ENTITY_ID id, const char *name)
{
    if (CMD_CommandInhibit(id, name, 1) != OK)
        log_err("TRAILS_Init: cannot inhibit command %s", name);
}

void inhibit_param(ENTITY_ID id, const char *name)
{
    if (DM_InhibitParam(id, name) != OK)
        TRAILS_Unexpected("DM_InhibitParam", __LINE__);
}

// One end in slot 0 is enough to make the whole trail stand-alone, whether it is the source or
// either destination. A row that cannot be read counts as not stand-alone.
bool is_standalone_trail(ENTITY_ID id, int row)
{
    TRAILS_TrailStruct trail;
    TRAILS_MakeEmptyTrail(&trail);
    if (TRAILS_GetTrailEntryFromDbByIndex(id, &trail, row) != 0)
        return false;
    if (TRAILS_IsStandaloneEdge(&trail.SrcEdge)) {
        DM_LogMsg(id, TRAILS_INIT_PROCESS_DEBUG_FLAG, "      TRAILS_IsStandaloneTrail: Index %d, Src Is Standalone.\n",
                  row);
        return true;
    }
    // Destinations sit at positions 1 and 2; entry 0 of the list is never used.
    for (int d = 1; d <= 2; d++)
        if (TRAILS_IsStandaloneEdge(&trail.DestEdgeList[d])) {
            DM_LogMsg(id, TRAILS_INIT_PROCESS_DEBUG_FLAG,
                      "      TRAILS_IsStandaloneTrail: Index %d, Dest %d Is Standalone.\n", row, d);
            return true;
        }
    DM_LogMsg(id, TRAILS_INIT_PROCESS_DEBUG_FLAG, "      TRAILS_IsStandaloneTrail: Not Standalone.\n");
    return false;
}

// Deletes the valid rows that are (keep_standalone false) or are not stand-alone trails.
void delete_trails_by_kind(ENTITY_ID id, bool standalone_ones, const char *what)
{
    log_notice("XC: Delete All %s Trails Start...", what);
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++) {
        // Empty and partial rows are passed over, so this pass removes complete trails only.
        if (TRAILS_GetTrailRecordState(id, row) != TRAILS_VALID_RECORD)
            continue;
        // The main unit passes true and loses the trails with an end in slot 0; a stand-alone unit
        // passes false and loses the others. With false, a trail from slot 0 to slot 0 compares
        // true with false and is kept, while one from slot 1 to slot 3 is deleted.
        if (is_standalone_trail(id, row) != standalone_ones)
            continue;
        log_err("XC: Deleting Trail Index %d.", row);
        if (TRAILS_DeleteTrailEntryFromDbByIndex(id, row) != 0) {
            // The first failed delete ends the pass but not the start-up: nothing is returned, and
            // rows already deleted stay deleted.
            TRAILS_Unexpected("TRAILS_DeleteTrailEntryFromDbByIndex", __LINE__);
            break;
        }
    }
    log_notice("XC: Delete All %s Trails Complete...", what);
}

// Only a failed subscription, or a failed creation of the stand-alone unit's trails on a warm
// start, ends this early with a failure. Other failed steps are logged and the next one still
// runs.
int TRAILS_InitEntity(ENTITY_ID id)
{
    DM_LogMsg(id, TRAILS_INIT_PROCESS_DEBUG_FLAG, "TRAILS_Init: TRAILS_Init() Start.\n");
    TRAILS_AddTrailInProgress = 0;
    if (MK_Subscribe(id, subscriptions) != OK) {
        DM_CHECK_LINE("\"Error != OK\"");
        return -1;
    }
    if (TRAILS_InitTrailLocks() != 0)
        TRAILS_Unexpected("TRAILS_InitTrailLocks", __LINE__);
    if (TRAILS_CreateTimeSlotPool(id) != 0)
        TRAILS_Unexpected("TRAILS_CreateTimeSlotPool", __LINE__);
    if (TRAILS_PerformTrailDBConsistencyCheck(id) != 0)
        TRAILS_Unexpected("TRAILS_PerformTrailDBConsistencyCheck", __LINE__);

    // The role decides which stored trails may stay and what the operator can reach. It is read
    // once here and used again in the warm-start part below.
    TRAILS_Role role = TRAILS_GetRole();
    switch (role) {
    case TRAILS_ROLE_MAIN:
        log_err(">>>>> TRAILS_Init: Main Init.");
        delete_trails_by_kind(id, true, "Standalone");
        inhibit_command(id, "add-def-trails");
        inhibit_param(id, "extension-bp-lof");
        break;
    case TRAILS_ROLE_STANDALONE:
        log_notice(">>>>> TRAILS_Init: Standalone Init.");
        delete_trails_by_kind(id, false, "Non-Standalone");
        inhibit_param(id, "extension-bp-lof");
        break;
    case TRAILS_ROLE_EXTENSION:
        log_err(">>>>> TRAILS_Init: Extension Init.");
        // An extension unit does not keep the shelf-wide table, so its valid rows go, the
        // persistence flag is cleared from the trail parameters, and the commands and parameters
        // that work on that table are inhibited.
        if (TRAILS_DelAllTrails(id) != 0)
            TRAILS_Unexpected("TRAILS_DelAllTrails", __LINE__);
        if (TRAILS_ClearTrailsFlag(id, PARAM_PERSISTANCE) != 0)
            TRAILS_Unexpected("TRAILS_ClearTrailsFlag", __LINE__);
        for (const char *name : EXTENSION_INHIBITED_COMMANDS)
            inhibit_command(id, name);
        inhibit_param(id, TRAILS_ID_LIST);
        inhibit_param(id, "trail-revertive-switch-timeout");
        break;
    default:
        log_err("TRAILS_Init: Error Init.");
        break;
    }

    char path[TRAILS_PATH_BUF];
    if (DM_IntSet(TRAILS_ParamPath(path, "serv-stat-chg-timestamp", 0), uint32_t(time(nullptr)), DO_DEF) != OK)
        TRAILS_Unexpected("DM_IntSet(serv-stat-chg-timestamp)", __LINE__);

    // After a warm start the stored rows are still there, but what is derived from them has to be
    // built again: the stand-alone unit's trails and the trail id list.
    if (GLOBAL_IsWarmStart() == 1) {
        if (role == TRAILS_ROLE_STANDALONE && TRAILS_CreateAllTrailsForSlotId(id, SLOT_STANDALONE) != 0)
            return TRAILS_Unexpected("TRAILS_CreateAllTrailsForSlotId", __LINE__);
        for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++) {
            // Done for each of the 180 rows, before the record state is looked at, so empty rows
            // get it too. The stored value is set onto itself with DO_HOOK, which asks for the
            // parameter's hook and leaves the value as it is.
            if (DM_SetParamSelf(id, "trail.protected-force-active", row, DO_DEF | DO_HOOK) != OK)
                TRAILS_Unexpected("DM_SetParamSelf(trail.protected-force-active)", __LINE__);
            if (TRAILS_GetTrailRecordState(id, row) != TRAILS_VALID_RECORD)
                continue;
            char trail_id[TRAILS_TRAIL_ID_MAX_STR_SIZE] = "";
            if (DM_BufferGetByName(id, "trail.id", row, sizeof trail_id, trail_id, DO_DEF) != OK) {
                TRAILS_Unexpected("DM_BufferGetByName(trail.id)", __LINE__);
                continue;
            }
            // The buffer has the 21 bytes of the stored column, but an id has at most 16
            // characters. Cutting at position 16 ends the text even when the column holds no
            // terminator.
            trail_id[TRAILS_TRAIL_ID_MAX_LEN] = '\0';
            TRAILS_add_trail_id_to_TRAIL_ID_LIST(id, TRAILS_ID_LIST, trail_id, row);
        }
    }
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++)
        revertive_timers[row] = 0;
    for (int masking = 1; masking <= 5; masking += 2)
        if (DM_AlarmMaskingByName(id, "illegal-trail-configuration", masking, id, "illegal-trail-configuration",
                                  masking + 1) != OK)
            TRAILS_Unexpected("DM_AlarmMaskingByName(illegal-trail-configuration)", __LINE__);
    TRAILS_ClearSlotDispatchIndication();
    DM_LogMsg(id, TRAILS_INIT_PROCESS_DEBUG_FLAG, "TRAILS_Init: TRAILS_Init() End.\n");
    return 0;
}

// Answers 0 whatever TRAILS_InitEntity returned; its outcome is shown in the trace line.
int TRAILS_Init(ENTITY_ID id)
{
    int result = TRAILS_InitEntity(id);
    DM_LogMsg(id, TRAILS_INFO_DEBUG_FLAG, ">>>>> TRAILS_Init - %s \n", result == 0 ? "OK" : "ERR");
    return 0;
}

int TRAILS_Terminate(ENTITY_ID) { return 0; }

// ---------------------------------------------------------------------------------------
// The compute cycle

void update_bp_lof(ENTITY_ID id)
{
    int lof[6] = {};
    uint16_t admin = 0, mode = 0;
    // Both reads must succeed before the alarm is touched; after a failed one the alarm keeps its
    // last state. The log line names the first call for either failure.
    if (HW_API_XC_Read_BP_LOF(lof, 0, 0, IDC_BOARD_SlotId()) != 0 ||
        HW_API_XC_Read_Prot_Admin_And_Mode(&admin, &mode) != 0) {
        TRAILS_Unexpected("HW_API_XC_Read_BP_LOF", __LINE__);
        return;
    }
    // Bit 0x20 of the mode word picks which of the readings counts: with mode 0x20 it is lof[1],
    // with mode 0 it is lof[0]. Values other than 0 and 1 are logged and leave the alarm
    // unchanged.
    int value = (mode & 0x20) != 0 ? lof[1] : lof[0];
    if (value != 0 && value != 1) {
        log_err("TRAILS_Compute: unexpected backplane LOF value %d", value);
        return;
    }
    if (DM_AlarmSetByName(id, "extension-bp-lof", 1, value == 1 ? ALARM_RAISE : ALARM_CLEAR) != OK)
        TRAILS_Unexpected("DM_AlarmSetByName(extension-bp-lof)", __LINE__);
}

int TRAILS_Compute(ENTITY_ID id)
{
    // With bit 0 set nothing below runs and the tick counter stands still, so the cycle resumes at
    // the phase where it stopped.
    if ((TRAILS_ComputeDisableBits & 0x1) != 0)
        return 0;
    DM_LogMsg(id, TRAILS_COMPUTE_TRAILS_DEBUG_FLAG, "Compute: Start.\n");
    if (TRAILS_GetRole() == TRAILS_ROLE_EXTENSION)
        update_bp_lof(id);
    // Runs on counter values 0, 3, 6 and so on, which puts the first full pass on the first call
    // after start. The backplane alarm above is refreshed on each call instead.
    if (tick_counter % 3 == 0) {
        // The translation comes first because trail ends are compared by their active slots. If it
        // fails, both passes are skipped and the counter is not advanced, so the next call tries
        // again at once and not three calls later.
        if (TRAILS_UpdateActiveSlotIdTranslationData(id) != 0)
            return TRAILS_Unexpected("TRAILS_UpdateActiveSlotIdTranslationData", __LINE__);
        if (TRAILS_ProcessLocalTrails(id) != 0)
            TRAILS_Unexpected("TRAILS_ProcessLocalTrails", __LINE__);
        if (TRAILS_ProcessTrails(id) != 0)
            TRAILS_Unexpected("TRAILS_ProcessTrails", __LINE__);
    }
    tick_counter++;
    DM_LogMsg(id, TRAILS_COMPUTE_TRAILS_DEBUG_FLAG, "Compute: Complete.\n");
    return 0;
}

// ---------------------------------------------------------------------------------------
// Notifications

bool no_trail_in_use(ENTITY_ID id)
{
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++)
        if (TRAILS_GetTrailRecordState(id, row) != TRAILS_EMPTY_RECORD)
            return false;
    return true;
}

// Handed to DM_AddJobOnce as the mark of a job that is already queued, so that repeated sets of
// the VC count do not pile up default trail jobs.
uint32_t default_trails_pending = 0;
// Set once this start's table has held trails at a start-up set of the VC count (restored, or
// made by the default trails): the start then has its trails, and a later start-up set (the
// start-up pass sets the VC count more than once, and the notification thread may come to a
// set long after the shell is open) leaves the table alone, so that an operator who empties
// it is not given the default trails back.
std::atomic<bool> default_trails_settled{false};

int default_trails_job(void *arg)
{
    ENTITY_ID id = ENTITY_ID(uintptr_t(arg));
    // The notification made the same checks, but the job runs later: by then an earlier job or an
    // operator may have filled the table, so both are tested again here.
    if (default_trails_settled.load())
        return OK;
    if (!no_trail_in_use(id)) {
        default_trails_settled.store(true);
        return OK;
    }
    // No client asked for these trails: the commands' output goes to none, whatever socket an
    // earlier job of this thread left behind.
    int client = DM_GetClientSocket();
    DM_SetClientSocket(0);
    int rc = CMD_ExecCommand(id, "add-def-trails", "add-def-trails");
    DM_SetClientSocket(client);
    // Before the job ends (and a later set may queue it again): a run that made none (a port
    // refused at the first) leaves the next start-up set its own try.
    if (!no_trail_in_use(id))
        default_trails_settled.store(true);
    if (rc != OK)
        log_warning("TRAILS: default trails stopped at one refused (add-def-trails failed); those made before it stay");
    else
        log_notice("TRAILS: default trails made");
    return OK;
}

// Reads the new value of a set notification. Missing data, or data shorter than four bytes, reads
// as 0, which the handlers cannot tell from a real 0.
uint32_t set_value(const DM_NotifySet *set)
{
    uint32_t value = 0;
    if (set->data != nullptr && set->len >= sizeof value)
        std::memcpy(&value, set->data, sizeof value);
    return value;
}

int TRAILS_Notify(ENTITY_ID dst, ENTITY_ID, const char *, int index, uint32_t cookie, int type, void *data)
{
    if (data == nullptr) {
        DM_CHECK_LINE("\"(Extra == NULL)\"");
        return -1;
    }
    // The type goes out through an int, where 0xCECECECE becomes negative; casting back to
    // unsigned restores the value. This test comes before the others because the entity's own
    // notification carries a bare number, not a DM_NotifySet.
    if (uint32_t(type) == TRAILS_NOTIFICATION_ON_ILLEGAL_TRIAL_ALARM_CLEAR) {
        uint32_t number = 0;
        std::memcpy(&number, data, sizeof number);
        // Turns the alarm instance back into its slot: number 3 creates the trails of protected
        // slot 2.
        if (TRAILS_CreateAllTrailsForProtectedSlotId(dst, int(number) - 1) != 0)
            TRAILS_Unexpected("TRAILS_CreateAllTrailsForProtectedSlotId", __LINE__);
        return 0;
    }
    // Only the mate communication alarm is expected with this type; it gets the raw data, since
    // the cast to DM_NotifySet further down is valid for type 0 alone.
    if (type == 2)
        return cookie == COOKIE_MATE_COMM_FAILURE ? TRAILS_ProcessMateCommFailure(dst, index, data) : -1;
    if (type != 0)
        return -1;
    const auto *set = static_cast<const DM_NotifySet *>(data);
    switch (cookie) {
    // This case only traces the change. The trails react to the alive population, which has its
    // own case below.
    case COOKIE_SLOT_POPULATION: {
        uint32_t value = set_value(set);
        DM_LogMsg(dst, TRAILS_NOTIFICATIONS_DEBUG_FLAG, "ProcessSlotPopulation: SlotId %d Is %s Populated.\n", index,
                  value == 1 ? "" : "Not");
        if (value == 1)
            DM_LogMsg(dst, TRAILS_NOTIFICATIONS_DEBUG_FLAG, "ProcessSlotPopulation: Configuring...\n");
        return 0;
    }
    case COOKIE_ALIVE_SLOT_POPULATION:
        return TRAILS_ProcessAliveSlotPopulation(dst, index, set_value(set));
    case COOKIE_PROTECTION_ADMIN:
        return TRAILS_ProcessProtectionAdmin(dst, index, set_value(set));
    case COOKIE_PROTECTION_MODE:
        return TRAILS_ProcessProtectionMode(dst, index, set_value(set));
    case COOKIE_EXT_PROTECTION_ADMIN:
        return TRAILS_ProcessExtensionProtectionAdmin(dst, index, set_value(set));
    // The entity subscribes to its own mismatch parameter. The index of the set is the slot whose
    // trails are created again, and a failure there is logged but still answered with 0.
    case COOKIE_DB_MISMATCH:
        log_err("TRAILS_DB_MISMATCH_DETECTED_COOKIE in Slot(%d)", index);
        if (TRAILS_CreateAllTrailsForSlotId(dst, index) != 0)
            TRAILS_Unexpected("TRAILS_CreateAllTrailsForSlotId", __LINE__);
        return 0;
    case COOKIE_NUM_OF_VC:
        // A stand-alone unit that starts with an empty table carries its E1/T1 ports over
        // the radio at once: the default trails, as the operator's "add-def-trails" makes them.
        // The command paces each trail and flushes the store, which the notification thread
        // may not wait for: it runs as a job.
        if ((set->flags & 1u) == 0 || TRAILS_GetRole() != TRAILS_ROLE_STANDALONE)
            return 0;
        // Tested before the table is read, so that once settled an empty table is respected as the
        // operator's choice.
        if (default_trails_settled.load()) {
            DM_LogMsg(dst, TRAILS_NOTIFICATIONS_DEBUG_FLAG,
                      "ProcessNumOfVc: this start has its trails, the table is left as it is.\n");
            return 0;
        }
        // Trails found here were restored or configured, so the start counts as settled and no job
        // is queued.
        if (!no_trail_in_use(dst)) {
            default_trails_settled.store(true);
            return 0;
        }
        if (DM_AddJobOnce(default_trails_job, reinterpret_cast<void *>(uintptr_t(dst)), &default_trails_pending) != OK)
            return TRAILS_Unexpected("DM_AddJobOnce(default_trails_job)", __LINE__);
        return 0;
    default:
        return -1;
    }
}

}  // namespace

// The order matters: a unit without cross-connect is stand-alone before main or extension is
// asked. A cross-connect unit that is neither gets TRAILS_ROLE_NONE, which start-up handles as an
// error without deleting any trail.
TRAILS_Role TRAILS_GetRole()
{
    if (!IDC_BOARD_IsXc())
        return TRAILS_ROLE_STANDALONE;
    if (IDC_BOARD_IsXcMain())
        return TRAILS_ROLE_MAIN;
    if (IDC_BOARD_IsXcExtension())
        return TRAILS_ROLE_EXTENSION;
    return TRAILS_ROLE_NONE;
}

// Many callers return this result directly as their own failure code, so it has to stay different
// from 0.
int TRAILS_Unexpected(const char *call, int line) { return MK_LogUnexpected("trails", call, line); }

ENTITY_ID TRAILS_GetId() { return trails_id; }

// Builds a parameter path into the caller's buffer, which must hold TRAILS_PATH_BUF bytes, and
// returns that buffer so the call can stand inside an engine call. Name "trail.id" with row 7
// gives "/interfaces/pdh/trails/trail.id[7]"; row 0 or below gives the path without an index.
const char *TRAILS_ParamPath(char *buf, const char *name, int row)
{
    if (row > 0)
        std::snprintf(buf, TRAILS_PATH_BUF, TRAILS_ENTITY_PATH "/%s[%d]", name, row);
    else
        std::snprintf(buf, TRAILS_PATH_BUF, TRAILS_ENTITY_PATH "/%s", name);
    return buf;
}

int TRAILS_CreateEntity()
{
    // The locks come before the type is registered, so no callback of the entity can meet an
    // uninitialised configuration lock.
    if (TRAILS_InitTrailLocks() != 0) {
        DM_CHECK_LINE("TRAILS_InitTrailLocks() != OK");
        return -1;
    }
    if (MK_CreateType({TRAILS, "trails", TRAILS_Init, TRAILS_Terminate, TRAILS_Compute, TRAILS_Notify}, {}) != OK) {
        DM_CHECK_LINE("DM_CreateEntity(\"trails\") != OK");
        return -1;
    }
    if (TRAILS_CreateParams() != OK) {
        DM_CHECK_LINE("TRAILS_CreateParams() != OK");
        return -1;
    }
    TRAILS_CreateCliCommands();
    if (MK_CreateRows(TRAILS, {{{}, alarms, {}}}) != OK) {
        DM_CHECK_LINE("TRAILS_CreateAlarms() != OK");
        return -1;
    }
    return 0;
}

int TRAILS_CreateInstance(ENTITY_ID parent)
{
    int id = DM_CreateInstance(TRAILS, parent, 0);
    if (id == ERROR)
        return -1;
    trails_id = ENTITY_ID(id);
    return id;
}

// ---------------------------------------------------------------------------------------
// Locks

// Its holder makes engine calls (a whole trail transaction runs under it), so a caller that
// holds the engine's lock (a set hook, a command) waits for it with that lock released and
// takes it back after: the order is always this lock, then the engine's.
int TRAILS_ConfigChangeLock()
{
    int count = sDM_Flush();
    int rc = pthread_mutex_lock(&config_change_lock);
    // Taken back before the result is looked at, so the caller has its engine lock again, at the
    // same depth, on the failure paths as well.
    sDM_Relock(count);
    if (rc == EDEADLK) {
        log_err("TRAILS_ConfigChangeLock: the configuration lock is already held by this thread");
        return -1;
    }
    return rc == 0 ? 0 : -1;
}

int TRAILS_ConfigChangeUnlock()
{
    // An error-checking mutex refuses an unlock from a thread that does not hold it. A transaction
    // must therefore start and end on the same thread.
    int rc = pthread_mutex_unlock(&config_change_lock);
    if (rc != 0) {
        log_err("TRAILS_ConfigChangeUnlock: the configuration lock is not held by this thread");
        return -1;
    }
    return 0;
}

// Waits until the row is free. Rows 1 to 180 map to entries 0 to 179; a row outside that range
// gives -1 with nothing locked, so the caller must not unlock it afterwards.
int TRAILS_LockGlobalRow(int row)
{
    if (row < 1 || row > TRAILS_MAX_NUMBER_OF_TRAILS)
        return -1;
    global_row_locks[row - 1].lock();
    return 0;
}

// Does no range check: call it only with a row that this thread has locked successfully.
void TRAILS_UnlockGlobalRow(int row) { global_row_locks[row - 1].unlock(); }

// Never waits. The answer -1 covers both a row that is held elsewhere and a row out of range.
int TRAILS_TryLockGlobalRow(int row)
{
    if (row < 1 || row > TRAILS_MAX_NUMBER_OF_TRAILS)
        return -1;
    return global_row_locks[row - 1].try_lock() ? 0 : -1;
}

// Same rules as for the global rows, but on a separate set of locks: holding local row 5 does not
// block global row 5.
int TRAILS_LockLocalRow(int row)
{
    if (row < 1 || row > TRAILS_MAX_NUMBER_OF_TRAILS)
        return -1;
    local_row_locks[row - 1].lock();
    return 0;
}

void TRAILS_UnlockLocalRow(int row) { local_row_locks[row - 1].unlock(); }

int TRAILS_TryLockLocalRow(int row)
{
    if (row < 1 || row > TRAILS_MAX_NUMBER_OF_TRAILS)
        return -1;
    return local_row_locks[row - 1].try_lock() ? 0 : -1;
}

// Row 0 and rows above 180 read as -1, and the setter ignores them without a log line.
int32_t TRAILS_GetRevertiveTimer(int row)
{
    return row >= 1 && row <= TRAILS_MAX_NUMBER_OF_TRAILS ? revertive_timers[size_t(row)].load() : -1;
}

void TRAILS_SetRevertiveTimer(int row, int32_t value)
{
    if (row >= 1 && row <= TRAILS_MAX_NUMBER_OF_TRAILS)
        revertive_timers[size_t(row)] = value;
}

// ---------------------------------------------------------------------------------------
// Transaction marks

int TRAILS_MarkTransactionStart(ENTITY_ID id, int row)
{
    // Once this returns 0 the lock stays held until TRAILS_MarkTransactionEnd. Because the lock
    // refuses a second take on its thread, transactions cannot be nested.
    if (TRAILS_ConfigChangeLock() != 0)
        return -1;
    char path[TRAILS_PATH_BUF];
    // Marked partial before any column changes, so a row whose change is cut short is not taken
    // for a valid trail by the passes that look for TRAILS_VALID_RECORD.
    int rc = DM_IntSet(TRAILS_ParamPath(path, "trail.record-state", row), TRAILS_PARTIAL_RECORD, GLOBAL_TRAIL_FLAGS);
    DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG, "TRAILS_MarkTransactionStart: %s Index(%d) set to partial.\n",
              rc == OK ? "OK" : "ERROR", row);
    return rc == OK ? 0 : -1;
}

int TRAILS_MarkTransactionEnd(ENTITY_ID id, int row, uint32_t state)
{
    char path[TRAILS_PATH_BUF];
    // The final state is written while the lock is still held, so the next transaction cannot
    // begin on a row that still says partial. The unlock follows even when this write fails, and
    // either failure gives -1.
    int rc = DM_IntSet(TRAILS_ParamPath(path, "trail.record-state", row), state, GLOBAL_TRAIL_FLAGS);
    int unlocked = TRAILS_ConfigChangeUnlock();
    // The list has three names, so a state above 2 is printed as "?" and not used as an index.
    DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG, "TRAILS_MarkTransactionEnd: %s Index(%d) set to %s.\n",
              rc == OK ? "OK" : "ERROR", row, state <= 2 ? TRAILS_RecordStateStrList[state] : "?");
    return rc == OK && unlocked == 0 ? 0 : -1;
}

// Deletes valid rows only and stops at the first failure, leaving the rows before it deleted and
// the rest in place.
int TRAILS_DelAllTrails(ENTITY_ID id)
{
    DM_LogMsg(id, TRAILS_INIT_PROCESS_DEBUG_FLAG, "XC: Delete All Trails Start...\n");
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++) {
        if (TRAILS_GetTrailRecordState(id, row) != TRAILS_VALID_RECORD)
            continue;
        if (TRAILS_DeleteTrailEntryFromDbByIndex(id, row) != 0)
            return TRAILS_Unexpected("TRAILS_DeleteTrailEntryFromDbByIndex", __LINE__);
    }
    DM_LogMsg(id, TRAILS_INIT_PROCESS_DEBUG_FLAG, "XC: Delete All Trails Complete...\n");
    return 0;
}

// ---------------------------------------------------------------------------------------
// The trail trace line

namespace {

// Writes an end as slot, type letter and interface number: slot 2, radio, interface 5 gives
// "2-r-5". The letters follow the interface type values 0 to 5, and any other value shows "?". A
// negative slot is an empty end and gives "--".
void shelf_edge_text(char *buf, size_t size, const TRAILS_TrailEdgeStruct &e)
{
    if (e.SlotId < 0)
        std::snprintf(buf, size, "--");
    else
        std::snprintf(buf, size, "%d-%c-%u", e.SlotId, "lrmpcs?"[e.IfType < 6 ? e.IfType : 6], e.IfNum);
}

// Local ends show no slot, and emptiness is judged by the interface number: radio 5 gives "r-5",
// number 0 gives "-".
void local_edge_text(char *buf, size_t size, const TRAILS_TrailEdgeStruct &e)
{
    if (int32_t(e.IfNum) <= 0)
        std::snprintf(buf, size, "-");
    else
        std::snprintf(buf, size, "%c-%u", "lrmpcs?"[e.IfType < 6 ? e.IfType : 6], e.IfNum);
}

}  // namespace

// Kind 1 selects the local form of the ends, and a kind outside 0 to 2 is labelled like kind 0.
// Only the first two time slots are printed, even when the count in brackets is higher. A null
// trail is ignored.
void TRAILS_LogTrailLine(int kind, const TRAILS_TrailStruct *trail, int failed, int row)
{
    if (trail == nullptr)
        return;
    static const char *const KINDS[] = {">>>>> Main:", ">>>>> Local:", ">>>>> Slot:"};
    char edges[3][32];
    const TRAILS_TrailEdgeStruct *list[3] = {&trail->SrcEdge, &trail->DestEdgeList[1], &trail->DestEdgeList[2]};
    for (int i = 0; i < 3; i++) {
        if (kind == 1)
            local_edge_text(edges[i], sizeof edges[i], *list[i]);
        else
            shelf_edge_text(edges[i], sizeof edges[i], *list[i]);
    }
    DM_LogMsg(trails_id, TRAILS_INFO_DEBUG_FLAG,
              "%s #(%d) %s TS(%d):%d,%d Acm=%d Act=%d Prt=%d (Fa=%d Sw=%d) (%s,%s,%s) %s \n",
              KINDS[kind >= 0 && kind <= 2 ? kind : 0], row, trail->Id, trail->TimeSlots.NumOfTS,
              trail->TimeSlots.TS[0], trail->TimeSlots.TS[1], int(trail->AcmPrio), int(trail->Activation),
              int(trail->ProtectedTrail), int(trail->ProtectedTrailData.ForceActiveTrail),
              int(trail->ProtectedTrailData.NumOfSwitches), edges[0], edges[1], edges[2], failed ? "ERR" : "OK");
}
