// The shelf manager ("/platform/shelf-manager"): on the shelf's main unit the view of the six
// slots (present on the backplane, answering over the internal network) with the shelf's
// alarms; on every shelf unit the remote engine daemon that answers the other units, and the
// remote ids of the slots.
#include "ShelfManager/ShelfManager.h"
#include "ShelfManager/shelf_manager_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "Inventory/Inventory.h"
#include "Mate_IDU/Mate_IDU.h"
#include "Trails/Trails.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_xc.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Keeps the main unit's picture of its slots current and looks after a helper daemon. Init starts
// the daemon, binds the remote ids and takes first readings; the compute then works on the main
// unit only, in a fixed order: presence, whether each slot answers, alarms, figures and time.
// Storing the alive parameter runs a hook that sets the communication and version alarms, so part
// of the work is a side effect of that write. The counters of the compute sit in one shared state
// object, while the daemon's launch and supervision run under a mutex.
const char *const SHELF_MANAGER = "shelf-manager";
const char *const SHELF_PATH = "platform/shelf-manager";

namespace {

const char *const RM_VREX_FILE = "/usr/local/sbin/farlinkd";
const char *const REMOTE_VREX_PATH = "platform/shelf-manager/remote-vrex";
const char *const MNG_SOFTWARE = "/management/mng-services/mng-software";
const char *const RUNNING_VERSION = "/management/mng-services/mng-software/running-version-idu";

const char *const SLOT_POPULATION = "slot-population";
const char *const ALIVE_SLOT_POPULATION = "alive-slot-population";
const char *const SHELF_DISABLE_COMPUTE = "shelf-disable-compute";
const char *const COMM_LOST = "communication-lost-with-idu";
const char *const PRESENCE_NOT_DETECTED = "idu-presence-not-detected";
const char *const UNIT_VERSION_MISMATCH = "unit-version-mismatch";
const char *const MATE_VERSION_MISMATCH = "mate-version-mismatch";

constexpr uint32_t DEBUG_SHELF = 0x10000;
constexpr uint8_t INIT_COMPLETE_HW_RESET_CODE = 23;
constexpr int VERSION_LEN = 30;
constexpr int ENTITY_STATE_READY = 2;

// Shared with the other shelf sources through shelf_state(). Its counter steps at the end of a
// full compute pass and times the slower work: multiples of 5, 10 and 3600 select the trail check,
// the slot data and the time cycle.
ShelfState state;

// The remote engine daemon: started once, its pid kept for the supervision once it has
// been seen. The mutex guards a start and the looks that follow it (the start-up's and the
// supervision's), and the fields below it.
std::atomic<int> remote_started{0};
// 0 until a launched daemon has been seen, and again once it is found dead.
std::atomic<pid_t> remote_pid{0};
std::mutex remote_mutex;
bool remote_waiting = false;       // started, not seen yet
uint32_t remote_launched_ms = 0;   // when it was last started
bool remote_missing_told = false;  // its program's absence was logged

// Set when the first start is decided and not cleared when the daemon dies, so it does not tell
// whether the process is running.
std::atomic<int> remote_server_active{0};

// ---------------------------------------------------------------------------------------
// Parameters, alarms, commands

const char *const population_names[] = {"not-present", "present"};
const char *const alive_names[] = {"not-alive", "alive"};
const char *const severity_names[] = {"indeterminate", "critical", "major", "minor", "warning", "cleared"};
const char *const operation_status_names[] = {"ready", "in-progress", "succeeded", "failed"};
const char *const disable_compute_names[] = {"disable-none", "disable-compute"};
const char *const admin_names[] = {"enable", "disable"};

// Declared ahead because the descriptor below needs its address.
int alive_slot_population_set(ENTITY_ID id, int slot, uint32_t value);
// Accepts a value without acting on it: ShelfManager_Compute reads the parameter itself at the
// start of a pass.
int disable_compute_set(ENTITY_ID, int, uint32_t) { return OK; }

const DM_INT_DESC population_desc = {nullptr, nullptr, nullptr, 0, 0, 0, 0, 2, population_names, 0, nullptr};
const DM_INT_DESC alive_desc = {alive_slot_population_set, nullptr, nullptr, 0, 0, 0, 0, 2, alive_names, 0, nullptr};
const DM_INT_DESC severity_desc = {nullptr, nullptr, nullptr, 5, 0, 0, 0, 6, severity_names, 0, nullptr};
const DM_INT_DESC tdm_desc = {nullptr, nullptr, nullptr, 0, 0, 32, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC counter_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC operation_status_desc = {nullptr, nullptr, nullptr, 0, 0, 0, 0, 4, operation_status_names,
                                           0, nullptr};
const DM_INT_DESC operating_units_desc = {nullptr, nullptr, nullptr, 0, 0, 6, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC disable_compute_desc = {disable_compute_set, nullptr, nullptr, 0, 0, 0, 0, 2,
                                          disable_compute_names, 0, nullptr};
const DM_INT_DESC prot_admin_desc = {nullptr, nullptr, nullptr, 3, 2, 0, 0, 2, admin_names, 0, nullptr};
const DM_INT_DESC radio_desc = {nullptr, nullptr, nullptr, 0, 0, 84, 0, 0, nullptr, 0, nullptr};

const DM_BUFFER_DESC versions_desc = {78, nullptr, UNIT_VERSIONS_get, nullptr, nullptr, 0, nullptr};
const DM_BUFFER_DESC copartner_desc = {21, nullptr, nullptr, nullptr, "", 0, nullptr};
const DM_BUFFER_DESC config_backup_desc = {48, nullptr, UNIT_CONFIG_BACKUP_get, nullptr, nullptr, 0, nullptr};

constexpr uint32_t PERMIT_CMD_ON_STBY = MATE_IDU_PERMIT_CMD_ON_STBY;

// The code reaches these by name, here and in shelf_data.cpp, so a renamed entry must change there
// as well. Entries with SHELF_SLOTS have one instance per slot, counted from 1.
const MK_PARAM params[] = {
    MK_Int(SLOT_POPULATION, "Slot Population", 0, RO_LVL, &population_desc, SHELF_SLOTS),
    MK_Int(ALIVE_SLOT_POPULATION, "Alive Slot Population", 0, RO_LVL, &alive_desc, SHELF_SLOTS),
    MK_Int("shelf-most-severe-alarm", "Shelf most severe alarm status", 0, RO_LVL, &severity_desc, SHELF_SLOTS),
    MK_Int("TDM-interfaces", "TDM Interfaces", 0, RO_LVL, &tdm_desc, SHELF_SLOTS),
    MK_Viewer(MK_Buffer("unit-versions", "Common versions information of a particular unit", PARAM_GETBYHOOK, INTERNAL_LVL,
                        &versions_desc, SHELF_SLOTS),
              UNIT_VERSIONS_convert),
    MK_Text("rfu-q-sn-copartner-table", "Table of Serial numbers of each RFU-Q connected", 0, INTERNAL_LVL,
            &copartner_desc, SHELF_SLOTS),
    MK_Int("sdh-interfaces", "SDH Interfaces", 0, RO_LVL, &counter_desc, SHELF_SLOTS),
    MK_Int("pw-interfaces", "PW Interfaces amount", 0, INTERNAL_LVL, &counter_desc, SHELF_SLOTS),
    MK_Int("archives-operation-status", "Shelf-wide [configuration,unit-info] archives operation status", 0,
           RO_LVL, &operation_status_desc),
    MK_Int("archive-operating-units", "Number of units still being processed by the last archive operation command",
           0, RO_LVL, &operating_units_desc),
    MK_Viewer(MK_Buffer("unit-config-backup", "Unit configuration backup information", PARAM_GETBYHOOK, OPERATOR_LVL,
                        &config_backup_desc, SHELF_SLOTS),
              UNIT_CONFIG_BACKUP_convert),
    MK_Int(SHELF_DISABLE_COMPUTE, "Disable the shelf manager compute", PARAM_OPTIONS | PARAM_CONFIG_IGNORE,
           INTERNAL_LVL, &disable_compute_desc),
    MK_Int("extension-units-protection-admin", "slots protection admin simulator", MATE_SYNC_PARAM | PARAM_SKIP_INIT,
           RO_LVL, &prot_admin_desc, SHELF_SLOTS),
    MK_Int("radio-interfaces", "RADIO Interfaces", 0, RO_LVL, &radio_desc, SHELF_SLOTS),
};

const DM_ALARM_DESC alarm_desc = {};
// The two protection alarms have three instances, one per slot pair: 1/2, 3/4 and 5/6. The mate
// version alarm has a single one, so it is set with instance 1 and not with the slot number.
const MK_ALARM alarms[] = {
    MK_Alarm("bp-lof-alarm", &alarm_desc, SHELF_SLOTS),
    MK_Alarm(COMM_LOST, &alarm_desc, SHELF_SLOTS),
    MK_Alarm(PRESENCE_NOT_DETECTED, &alarm_desc, SHELF_SLOTS),
    MK_Alarm("protection-mode-mismatch", &alarm_desc, 3),
    MK_Alarm("protection-admin-mismatch", &alarm_desc, 3),
    MK_Alarm(UNIT_VERSION_MISMATCH, &alarm_desc, SHELF_SLOTS),
    MK_Alarm(MATE_VERSION_MISMATCH, &alarm_desc),
    MK_Event("extraction-detected", &alarm_desc),
    MK_Event("insertion-detected", &alarm_desc),
};

const MK_COMMAND commands[] = {
    {"reset-unit", "Reset unit", OPERATOR_LVL, 0x2200, SHELF_MANAGER_reset_unit, nullptr},
    {"reset-shelf", "Reset shelf", OPERATOR_LVL, 0x2200, SHELF_MANAGER_reset_shelf, nullptr},
    {"reset-extensions", "Reset extension units", OPERATOR_LVL, 0x2200, SHELF_MANAGER_reset_extensions, nullptr},
    {"shelf-versions", "Show units SW versions information", ALL_RW_LVL, PERMIT_CMD_ON_STBY,
     SHELF_MANAGER_shelf_versions, nullptr},
    {"cfg-backup-show", "Show units configuration backup information", ALL_RW_LVL, PERMIT_CMD_ON_STBY,
     SHELF_MANAGER_cfg_backup_show, nullptr},
    {"config-backup", "Backup this and/or other unit(s) configuration on this Main unit's storage device",
     OPERATOR_LVL, 0x8200, ShelfManager_CONFIG_BACKUP, nullptr},
    {"config-restore", "Restore this and/or other unit(s) configuration from this Main unit's backup file(s)",
     ADMIN_LVL, 0x8200, ShelfManager_CONFIG_RESTORE, nullptr},
    {"shelf-info-create", "Create information archive including snapshot info for all available units",
     OPERATOR_LVL, 0x2200, ShelfManager_SHELF_INFO_CREATE, nullptr},
    {"shelf-remote-status", "Show shelf remote status for all available units <clear>", INTERNAL_LVL,
     PERMIT_CMD_ON_STBY, ShelfManager_SHELF_REMOTE_STATUS, nullptr},
};

// ---------------------------------------------------------------------------------------
// The remote engine daemon

// Starts the daemon in the background, detached from the engine (its own session, no
// signal blocked), so the engine never waits for it. 0, or -1 when it could not be forked.
int start_daemon_detached()
{
    // Built before the fork: in the child of a threaded process, allocating memory could hang on a
    // lock that another thread held at that moment.
    std::string path = unit_path(RM_VREX_FILE);
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // The middle process exits at once, so the daemon loses its tie to the engine, which need
        // not reap it. The exit status therefore says nothing about the daemon itself;
        // look_for_remote_daemon finds out whether it runs.
        if (fork() != 0)
            _exit(0);
        setsid();
        unmask_signals();
        // This descriptor closes at exec, but copies made by dup2 do not inherit that flag, so the
        // daemon keeps its standard streams on /dev/null.
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        char *const argv[] = {const_cast<char *>(path.c_str()), nullptr};
        execv(argv[0], argv);
        // Reached only when exec fails. _exit leaves out the exit handlers and buffered output
        // that the child inherited from the engine.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait, and without the retry the child would be left as a zombie.
    // The wait is short, since the child ends right after its own fork.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

// The first process id of the daemon's pidof line, 0 when none runs; -1 when pidof failed.
int daemon_pid()
{
    char pid[64] = "";
    if (get_pidof(RM_VREX_FILE, pid, sizeof pid) != OK) {
        DM_CHECK_LINE("(get_pidof(RM_VREX_FILE, pid, sizeof(pid)) != OK)");
        return -1;
    }
    // The conversion stops at the first character that is not a digit: "812 815" gives 812, an
    // empty line gives 0.
    return atoi(pid);
}

// A started daemon announces itself within a second or two: one that has not within this
// time is started again.
constexpr uint32_t REMOTE_ANNOUNCE_MS = 10000;

// Starts the daemon and returns at once (an engine thread never waits for it): the
// supervision's next rounds look for it. ERROR when its program is not installed (logged
// once until it is) or it could not be forked. Under remote_mutex.
int launch_remote_daemon()
{
    // Cleared first, so that after a failure below the next supervision call launches again and
    // does not wait for a process that was never started.
    remote_waiting = false;
    if (access(unit_path(RM_VREX_FILE).c_str(), X_OK) != 0) {
        if (!remote_missing_told)
            log_err("ShelfManager: %s is not installed: the remote engine daemon is not started", RM_VREX_FILE);
        remote_missing_told = true;
        return ERROR;
    }
    // Once the program has been found, a later absence is logged again.
    remote_missing_told = false;
    if (start_daemon_detached() != 0) {
        DM_CHECK_LINE("(system_unmasked(RM_VREX_FILE CMD_ARGUMENT_BG) != 0)");
        return ERROR;
    }
    remote_launched_ms = uint32_t(DM_GetTimeMs());
    remote_waiting = true;
    return OK;
}

// One look for the daemon started last (one walk of the processes); one that has not
// announced itself in time is started again. Under remote_mutex.
int look_for_remote_daemon()
{
    int pid = daemon_pid();
    // A failed look changes nothing, so the next call simply looks again.
    if (pid < 0)
        return ERROR;
    if (pid > 0) {
        // From here on the supervision checks this one pid and no longer searches the processes by
        // name.
        remote_pid.store(pid);
        remote_waiting = false;
        return OK;
    }
    // After a launch at 50,000 ms, a look at 59,999 ms still returns OK and one at 60,000 ms
    // starts the daemon again.
    if (DM_ElapsedMs(remote_launched_ms) < REMOTE_ANNOUNCE_MS)
        return OK;
    log_err("ShelfManager: the remote engine daemon did not announce itself within %u s: started again",
            unsigned(REMOTE_ANNOUNCE_MS / 1000));
    return launch_remote_daemon();
}

bool remote_pid_alive()
{
    pid_t pid = remote_pid.load();
    return pid > 0 && process_status(pid) != -1;
}

// ---------------------------------------------------------------------------------------
// Slots

int set_slot_int(ENTITY_ID id, const char *name, int slot, uint32_t value)
{
    if (DM_IntSetByName(id, name, slot, value, DO_DEF) != OK)
        return shelf_log_unexpected("DM_IntSetByName(id, name, slot, value, DO_DEF)", __LINE__);
    return OK;
}

// Compares the backplane reading with the stored parameter. The remote's admin state is set on
// each pass, while the events and the parameter are touched only when the two differ.
int ShelfManager_Update_Slots_Population(ENTITY_ID id)
{
    int present[SHELF_SLOTS] = {};
    if (HW_API_XC_ReadSlotPopulation(present, shelf_own_slot()) != OK)
        return shelf_log_unexpected("HW_API_XC_ReadSlotPopulation(slots_population, IDC_BOARD_SlotId())", __LINE__);
    for (int slot = 1; slot <= SHELF_SLOTS; slot++) {
        uint32_t stored = 0;
        if (DM_IntGetByName(id, SLOT_POPULATION, slot, &stored, DO_DEF) != OK)
            shelf_log_unexpected("DM_IntGetByName(id, SLOT_POPULATION, slot, &value, DO_DEF)", __LINE__);
        if (present[slot - 1]) {
            RM_SetAdmin(slot, REMOTE_ADMIN_UP);
            if (stored == 0) {
                // Until the entity is ready a filled slot is stored without an insertion event.
                if (GLOBAL_IsEntityReady(id) == 1)
                    DM_EventSetByName(id, "insertion-detected", 1, shelf_slot_text(slot));
                set_slot_int(id, SLOT_POPULATION, slot, 1);
            }
        } else {
            RM_SetAdmin(slot, REMOTE_ADMIN_DOWN);
            if (stored == 1) {
                DM_EventSetByName(id, "extraction-detected", 1, shelf_slot_text(slot));
                set_slot_int(id, SLOT_POPULATION, slot, 0);
            }
        }
    }
    return OK;
}

// Trails ending in a slot; a table that cannot be read counts as none.
int trail_in_slot(int slot) { return TRAILS_CheckIfTrailInSlot(slot) == 1 ? 1 : 0; }

// Relies on the stored slot population, so it must run after ShelfManager_Update_Slots_Population.
// It writes the alive value mainly on a change and leaves the communication alarm to the set hook.
int ShelfManager_Update_Alive_Slots_Population(ENTITY_ID id)
{
    // On the first pass each slot is written even if its value is unchanged, so that the hook
    // brings the alarms into a known state. The flag is dropped only at the end; an early return
    // keeps it for the next pass.
    bool first = state.first_pass.load() != 0;
    // Limits the trail lookup for empty slots to counter values such as 5, 10 and 15.
    bool fifth = state.counter.load() % 5 == 0;
    for (int slot = 1; slot <= SHELF_SLOTS; slot++) {
        uint32_t present = 0, alive = 0;
        int lost = 0;
        if (DM_IntGetByName(id, SLOT_POPULATION, slot, &present, DO_DEF) != OK)
            return shelf_log_unexpected("DM_IntGetByName(id, SLOT_POPULATION, slot, &population, DO_DEF)", __LINE__);
        if (DM_IntGetByName(id, ALIVE_SLOT_POPULATION, slot, &alive, DO_DEF) != OK)
            return shelf_log_unexpected("DM_IntGetByName(id, ALIVE_SLOT_POPULATION, slot, &alive, DO_DEF)", __LINE__);
        if (DM_AlarmGetByName(id, COMM_LOST, slot, &lost) != OK)
            return shelf_log_unexpected("DM_AlarmGetByName(id, COMMUNICATION_LOST_WITH_IDU, slot, &state)", __LINE__);
        if (present == 0) {
            // The test of the alarm covers a unit that first stopped answering and was then pulled
            // out: alive is already 0, but the write is still needed so that the hook clears the
            // alarm of the now empty slot.
            if (first || alive == 1 || lost > 0) {
                DM_LogMsg(id, DEBUG_SHELF, "ShelfManager_Update_Alive_Slots_Population: Slot %d is not alive\n", slot);
                set_slot_int(id, ALIVE_SLOT_POPULATION, slot, 0);
            }
            if (fifth)
                DM_AlarmSetByName(id, PRESENCE_NOT_DETECTED, slot, trail_in_slot(slot) ? ALARM_RAISE : ALARM_CLEAR,
                                  shelf_slot_text(slot));
            continue;
        }
        // The slot is filled but silent. Since the hook finds it present, storing 0 here raises
        // the communication alarm.
        if (RM_IsConnected(slot) != 1) {
            if (first || alive == 1) {
                DM_LogMsg(id, DEBUG_SHELF, "ShelfManager_Update_Alive_Slots_Population: Slot %d is not alive\n", slot);
                set_slot_int(id, ALIVE_SLOT_POPULATION, slot, 0);
            }
        } else if (first || alive == 0) {
            DM_LogMsg(id, DEBUG_SHELF, "ShelfManager_Update_Alive_Slots_Population: Slot %d is alive\n", slot);
            set_slot_int(id, ALIVE_SLOT_POPULATION, slot, 1);
        }
        // Cleared for a filled slot whether or not it answers: this alarm is only about an empty
        // slot that trails still end in.
        DM_AlarmSetByName(id, PRESENCE_NOT_DETECTED, slot, ALARM_CLEAR, shelf_slot_text(slot));
    }
    state.first_pass.store(0);
    return OK;
}

// Compares the running software of a slot that answers with this unit's; the mate of a
// protected main has its own alarm. A unit whose software management cannot tell yet leaves
// the alarms as they are.
int compare_versions(ENTITY_ID id, int slot, bool mate)
{
    const char *alarm = mate ? MATE_VERSION_MISMATCH : UNIT_VERSION_MISMATCH;
    int instance = mate ? 1 : slot;
    uint32_t software_state = 0;
    if (DM_IntGet((std::string(MNG_SOFTWARE) + "/entity-state").c_str(), &software_state, DO_DEF) != OK) {
        log_err("shelf-manager SW error: can't get mng-software entity state.");
        return ERROR;
    }
    if (software_state != ENTITY_STATE_READY) {
        log_err("shelf-manager: mng-software (entity state %d) can't provide running-version-idu information. Unit "
                "%d version mismatch alarm may mislead.",
                int(software_state), slot);
        return ERROR;
    }
    // The extra byte leaves room for the closing zero of a version with the full 30 characters.
    char local[VERSION_LEN + 1] = "", remote[VERSION_LEN + 1] = "";
    if (DM_BufferGet(RUNNING_VERSION, VERSION_LEN, local, DO_DEF) != OK) {
        log_err("shelf-manager SW error: can't get local parameter running-version-idu. Unit %d version mismatch "
                "alarm may mislead.",
                slot);
        return ERROR;
    }
    // The remote question comes last because it may wait for the network; a failure of the local
    // steps above saves the call.
    if (RM_GetParam(slot, RUNNING_VERSION, VERSION_LEN, remote, DO_DEF, SHELF_RM_TIMEOUT_MS) != OK) {
        log_err("shelf-manager SW error: can't get remote parameter running-version-idu. Unit %d version mismatch "
                "alarm may mislead.",
                slot);
        return ERROR;
    }
    int raise = std::strncmp(local, remote, VERSION_LEN) != 0 ? ALARM_RAISE : ALARM_CLEAR;
    return DM_AlarmSetByName(id, alarm, instance, raise, shelf_slot_text(slot));
}

// The set hook of "alive-slot-population": the slot's communication alarm, its time and its
// software version. The version and time steps only log their failures: the slot is alive
// whatever they find.
int alive_slot_population_set(ENTITY_ID id, int slot, uint32_t value)
{
    uint32_t admin = MATE_IDU_PROT_DISABLE, mode = MATE_IDU_MODE_ACTIVE;
    if (shelf_protection(&admin, &mode) != OK) {
        log_err("shelf-manager SW error: can't get parameter running-version-idu. Unit %d version mismatch alarm may "
                "be inaccurate.",
                slot);
        // Without a known protection setting the slot is treated as an ordinary unit: mate becomes
        // false and the alarm per slot is used.
        admin = MATE_IDU_PROT_DISABLE;
    }
    // The product is 2 only when slots 1 and 2 face each other. Own slot 1 with slot 1 gives 1,
    // and an unknown own slot of 0 gives 0.
    bool mate = shelf_protected_admin(admin) && slot * shelf_own_slot() == 2;
    if (value == 0) {
        // Decides between raising and clearing: a silent unit that is present raises the alarm, an
        // empty slot clears it. The population must therefore be stored before the alive value.
        // The version alarm is cleared in both cases, as there is no answer to compare.
        uint32_t present = 0;
        DM_IntGetByName(id, SLOT_POPULATION, slot, &present, DO_DEF);
        DM_AlarmSetByName(id, COMM_LOST, slot, present == 1 ? ALARM_RAISE : ALARM_CLEAR, shelf_slot_text(slot));
        DM_AlarmSetByName(id, mate ? MATE_VERSION_MISMATCH : UNIT_VERSION_MISMATCH, mate ? 1 : slot, ALARM_CLEAR,
                          shelf_slot_text(slot));
        return OK;
    }
    // A standby unit in 1+1 or 2+0 does not set the time of others. time_sync_cycle applies the
    // same rule, so the two conditions must stay in step.
    if (mode == MATE_IDU_MODE_ACTIVE || admin == MATE_IDU_PROT_2PLUS2_HSB)
        if (ShelfManager_TimeSynchronize(id, slot) != OK)
            shelf_log_unexpected("ShelfManager_TimeSynchronize(id, slot)", __LINE__);
    DM_AlarmSetByName(id, COMM_LOST, slot, ALARM_CLEAR, shelf_slot_text(slot));
    // For the unit's own slot both versions would come from the same software.
    if (slot != shelf_own_slot())
        compare_versions(id, slot, mate);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Init and compute

int bind_remote_ids(bool main)
{
    for (int slot = 1; slot <= (main ? SHELF_SLOTS : 2); slot++) {
        char address[32], name[16], info[32];
        std::snprintf(address, sizeof address, "192.0.2.%d", slot);
        std::snprintf(name, sizeof name, "%d", slot);
        std::snprintf(info, sizeof info, "slot %d", slot);
        if (RM_BindName(slot, address, name, info) != OK) {
            DM_CHECK_LINE("RM_BindName(slot, address, name, info) != OK");
            return ERROR;
        }
    }
    return OK;
}

// The order matters: an old daemon is killed before a new one is started, the remote ids are bound
// before a slot is asked for data, and the population is stored before the alive state that
// depends on it.
int ShelfManager_Init(ENTITY_ID id)
{
    // Stored first, because the interface functions below find the entity through it and treat 0
    // as not initialised.
    state.id.store(id);
    // Such a board starts no daemon and binds no slots: its remote entity is inhibited and init
    // ends here with success.
    if (IDC_BOARD_IsXc() != 1) {
        ENTITY_ID rm = 0;
        if (DM_EntityFind(REMOTE_VREX_PATH, &rm) != OK)
            return shelf_log_unexpected("DM_EntityFind(RM_VREX_PATH, &rm_id)", __LINE__);
        if (DM_EntityInhibit(rm) != OK)
            shelf_log_unexpected("DM_EntityInhibit(rm_id)", __LINE__);
        return OK;
    }
    // A daemon left by an earlier run serves an engine that is gone.
    int old = daemon_pid();
    // Without a usable process list it is unknown whether an old daemon still runs, so init stops
    // before starting a second one.
    if (old < 0)
        return ERROR;
    if (old > 0)
        util_signal_process(old, SIGKILL);
    if (SHELF_MANAGER_ActivateRemoteServer(id) != OK)
        shelf_log_unexpected("SHELF_MANAGER_ActivateRemoteServer(id)", __LINE__);
    bool main = IDC_BOARD_IsXcMain() == 1;
    if (bind_remote_ids(main) != OK)
        return ERROR;
    if (main) {
        if (ShelfManager_InitSubscribe(id) != OK) {
            DM_CHECK_LINE("err != OK");
            return ERROR;
        }
        ShelfManager_Update_Slots_Population(id);
        ShelfManager_Update_Alive_Slots_Population(id);
    }
    initConfigBackup(id);
    ShelfManager_UpdateShelfDataFromSlots(id);
    // Starting at 1 keeps the first compute from reading the slot data again right after the line
    // above; the next reading is due at 10. A cycle_end of 0 means that no time cycle is open.
    state.counter.store(1);
    state.sync_interval.store(5);
    state.cycle_end.store(0);
    // A start enables the compute again, whatever was set before.
    if (DM_IntSetByName(id, SHELF_DISABLE_COMPUTE, 1, 0, DO_DEF) != OK)
        shelf_log_unexpected("DM_IntSetByName(id, SHELF_DISABLE_COMPUTE, 0)", __LINE__);
    return OK;
}

// The slots whose time the open cycle synchronises, one every interval.
void time_sync_cycle(ENTITY_ID id, uint32_t admin, uint32_t mode)
{
    uint32_t counter = state.counter.load(), interval = state.sync_interval.load();
    // With an interval of 5 the cycle opens at 3600 and ends at 3625. Without protection, 3600 / 5
    // = 720 and 720 % 6 = 0 select slot 2; 3605 selects slot 3, and so on to slot 6 at 3620. At
    // 3625 the result is 7, which is skipped.
    if (counter % 3600 == 0)
        state.cycle_end.store(counter + 5 * interval);
    uint32_t end = state.cycle_end.load();
    if (end == 0)
        return;
    if ((mode == MATE_IDU_MODE_ACTIVE || admin == MATE_IDU_PROT_2PLUS2_HSB) && interval != 0 &&
        counter % interval == 0) {
        // Under 1+1 or 2+0 slot 2 is left out as well. With an interval of 5, counts 3600 to 3615
        // then serve slots 3 to 6, and the results 7 and 8 are dropped.
        int first = shelf_protected_admin(admin) ? 3 : 2;
        int slot = int((counter / interval) % SHELF_SLOTS) + first;
        if (slot <= SHELF_SLOTS) {
            DM_LogMsg(id, DEBUG_SHELF, "\nSynchronizing time: slot %d, interval %d, back %d, sec count %d\n", slot,
                      int(interval), int(end - counter), int(counter));
            ShelfManager_TimeSynchronize(id, slot);
        }
    }
    // The compute adds one right after this, so the next pass sees 1. If it saw 0, which is
    // divisible by 3600, a new cycle would open at once.
    if (counter >= end) {
        state.counter.store(0);
        state.cycle_end.store(0);
    }
}

int ShelfManager_Compute(ENTITY_ID id)
{
    uint32_t disabled = 0;
    // If the parameter cannot be read, the pass goes on as if the compute were enabled.
    if (DM_IntGetByName(id, SHELF_DISABLE_COMPUTE, 1, &disabled, DO_DEF) == OK && disabled != 0)
        return OK;
    uint8_t code = 0;
    if (HW_API_COMMON_get_sw_init_reg(&code) != OK)
        return shelf_log_unexpected("HW_API_COMMON_get_sw_init_reg(&init_complete)", __LINE__);
    // With this code in the register the pass ends before a slot, an alarm or the counter is
    // touched.
    if (code == INIT_COMPLETE_HW_RESET_CODE) {
        DM_LogMsg(id, DEBUG_SHELF, "shelf-manager: HW Reset - stop computing.\n");
        return OK;
    }
    if (IDC_BOARD_IsXcMain() != 1)
        return OK;
    uint32_t admin = MATE_IDU_PROT_DISABLE, mode = MATE_IDU_MODE_ACTIVE;
    // Read once, so that the LOF and time steps of one pass work with the same protection values.
    if (shelf_protection(&admin, &mode) != OK)
        return shelf_log_unexpected("DM_IntGetByName(mate_id, PROTECTION_MODE, 0, &mode, DO_DEF)", __LINE__);
    // Later steps build on earlier ones: the alive step reads the population stored here, and the
    // protection update reads the alive values. A failed step is logged and the rest still run on
    // the values stored last.
    if (ShelfManager_Update_Slots_Population(id) != OK)
        shelf_log_unexpected("ShelfManager_Update_Slots_Population(id)", __LINE__);
    if (ShelfManager_Update_Alive_Slots_Population(id) != OK)
        shelf_log_unexpected("ShelfManager_Update_Alive_Slots_Population(id)", __LINE__);
    if (ShelfManager_Update_BP_LOF(id, admin, mode) != OK)
        shelf_log_unexpected("ShelfManager_Update_BP_LOF(id, prot_admin, prot_mode)", __LINE__);
    // This asks the connected slots over the network, so it runs only when the counter is a
    // multiple of 10.
    if (state.counter.load() % 10 == 0)
        ShelfManager_UpdateShelfDataFromSlots(id);
    ShelfManager_Update_Prot_Admin_And_Mode_Mismatches(id);
    time_sync_cycle(id, admin, mode);
    // Passes that returned earlier are not counted, so the longer intervals stretch while the
    // compute is disabled.
    state.counter.fetch_add(1);
    return OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shared helpers

ShelfState &shelf_state() { return state; }

// Passes on the logger's result, which callers return as their own error.
int shelf_log_unexpected(const char *call, int line) { return MK_LogUnexpected("shelf_manager", call, line); }

// A caller that needs only the admin value passes null for mode, as
// SHELF_MANAGER_ActivateRemoteServer does.
int shelf_protection(uint32_t *admin, uint32_t *mode) { return MATE_IDU_get_protection(admin, mode); }

// 2+2 is not included. Code that treats it like an active unit, such as the LOF and time steps,
// tests for it separately.
bool shelf_protected_admin(uint32_t admin)
{
    return admin == MATE_IDU_PROT_1PLUS1_HSB || admin == MATE_IDU_PROT_2PLUS0_HSB;
}

// A negative board slot becomes 0, which equals none of the slots 1 to 6.
int shelf_own_slot() { return IDC_BOARD_SlotId() < 0 ? 0 : IDC_BOARD_SlotId(); }

// The unit's own slot counts as reachable without a connection.
bool shelf_slot_reachable(int slot) { return slot == shelf_own_slot() || RM_IsConnected(slot) == 1; }

// The texts are static, so the pointer stays valid after the call. A number out of range gives an
// empty text; the table must grow if SHELF_SLOTS does.
const char *shelf_slot_text(int slot)
{
    static const char *const texts[] = {"0", "1", "2", "3", "4", "5", "6"};
    return slot >= 0 && slot <= SHELF_SLOTS ? texts[slot] : "";
}

// ---------------------------------------------------------------------------------------
// Interfaces

int SHELF_MANAGER_CreateEntity()
{
    // The logon command is added only after the type has been created, and both must succeed.
    return MK_CreateType({SHELF_MANAGER, "Shelf Manager", ShelfManager_Init, nullptr, ShelfManager_Compute,
                          ShelfManager_Notify},
                         {{params, alarms, commands}}) == OK &&
                   RM_AddCmdRsh(SHELF_MANAGER, "logon-unit", "Logon other unit's CLI shell") == OK
               ? OK
               : ERROR;
}

int SHELF_MANAGER_CreateInstance(ENTITY_ID parent)
{
    return DM_CreateInstance(SHELF_MANAGER, parent, 0);
}

// Slot 0 and a forced query answer 1 without a lookup. Otherwise the value stored last is
// returned; a query before init has set the id is an error.
int SHELF_MANAGER_GetAliveSlotPopulation(int slot, int force, int *alive)
{
    if (slot < 0 || slot > SHELF_SLOTS || alive == nullptr) {
        log_err("Condition Occured in file:%s, line:%d\n", "shelf_manager", __LINE__);
        return ERROR;
    }
    if (slot == 0 || force != 0) {
        *alive = 1;
        return OK;
    }
    ENTITY_ID id = state.id.load();
    uint32_t value = 0;
    if (id == 0 || DM_IntGetByName(id, ALIVE_SLOT_POPULATION, slot, &value, DO_DEF) != OK)
        return shelf_log_unexpected("DM_IntGetByName(id, ALIVE_SLOT_POPULATION, slot, &value, DO_DEF)", __LINE__);
    *alive = int(value);
    return OK;
}

// Tells whether contact with the filled slots is settled, for better or worse. Two successes or
// two failures settle a slot: counts of 1 and 1 give ERROR, 0 and 2 pass. Slots that are empty or
// whose population cannot be read are passed over.
int SHELF_MANAGER_CheckSlotsCommReady()
{
    ENTITY_ID id = state.id.load();
    for (int slot = 1; slot <= SHELF_SLOTS; slot++) {
        uint32_t present = 0;
        if (id == 0 || DM_IntGetByName(id, SLOT_POPULATION, slot, &present, DO_DEF) != OK || present == 0)
            continue;
        if (RM_OkCount(slot) < 2 && RM_ErrCount(slot) < 2)
            return ERROR;
    }
    return OK;
}

// Serves both as start and as supervision, so it is meant to be called repeatedly. Until a reason
// to start is found, a call only tests the conditions; after that, calls look for the daemon,
// check its pid or launch it again.
int SHELF_MANAGER_ActivateRemoteServer(ENTITY_ID id)
{
    std::lock_guard<std::mutex> lock(remote_mutex);
    if (remote_started.load() != 0) {
        // No pid yet: either a launch is still being waited for, or the last one failed and is
        // tried again now.
        if (remote_pid.load() == 0)
            return remote_waiting ? look_for_remote_daemon() : launch_remote_daemon();
        if (remote_pid_alive())
            return OK;
        DM_LogMsg(id, DEBUG_SHELF, ">>>>> ShelfManager: Activate Remote VREX (CRASH)\n");
        // Cleared before the launch, so that the next call looks for the new process and does not
        // test the dead pid.
        remote_pid.store(0);
        return launch_remote_daemon();
    }
    uint32_t admin = MATE_IDU_PROT_DISABLE;
    if (shelf_protection(&admin, nullptr) != OK)
        return shelf_log_unexpected("DM_IntGet(PARAM_FULL_PATH(MATE_IDU_ENTITY_PATH, PROTECTION_ADMIN))", __LINE__);
    const char *start_case = nullptr;
    // A unit without 1+1 or 2+0 starts the daemon right away; a protected one needs one of the
    // conditions below. The text goes only to the log, but null means that there is no reason to
    // start yet.
    if (!shelf_protected_admin(admin) || INVENTORY_IsBoardSubType7() == 1)
        start_case = "INIT";
    else if (MATE_IDU_is_mate_session_up() == 1)
        start_case = "MATE";
    else if (MATE_IDU_is_waiting_active() == 1)
        start_case = "STANDALON";
    else if (IDC_BOARD_IsXcExtension() == 1)
        start_case = "EXTENSION";
    // remote_started stays 0, so the next call tests the conditions again.
    if (start_case == nullptr)
        return OK;
    DM_LogMsg(id, DEBUG_SHELF, ">>>>> ShelfManager: Activate Remote VREX (%s)\n", start_case);
    // Set before the launch: even if that fails, later calls take the supervision branch above and
    // retry without testing the conditions again.
    remote_started.store(1);
    SHELF_MANAGER_SetRemoteServerActive(1);
    return launch_remote_daemon();
}

int SHELF_MANAGER_IsRemoteServerActive() { return remote_server_active.load(); }

void SHELF_MANAGER_SetRemoteServerActive(int active) { remote_server_active.store(active != 0 ? 1 : 0); }
