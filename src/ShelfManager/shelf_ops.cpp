// The shelf manager's operations on the other units: their time and time zone kept equal to
// the main unit's, resets, software versions, the remote links' status and commands run on
// every unit.
#include "ShelfManager/ShelfManager.h"
#include "ShelfManager/shelf_manager_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "Mate_IDU/Mate_IDU.h"
#include "Trails/Trails.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "util/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t DEBUG_SHELF = 0x10000;
const char *const TIME_SERVICE_PATH = "/management/mng-services/time-service";
const char *const IDC_BOARD_PATH = "/platform/idc-board";
const char *const MNG_SOFTWARE = "/management/mng-services/mng-software";
const char *const RESET_IDC_HW = "reset-idc-hw";
// Type of the notification the shelf entity sends to itself, with a TimeSetJob as its data;
// ShelfManager_Notify picks the job path by this value.
constexpr int NOTIFY_EXTENSION_TIME_SET = 4096;
constexpr int TIME_SET_MAX_TIMEOUT_S = 20;
// Reading the two clocks takes time, so a small gap is accepted: a difference of 3 is left alone,
// 4 queues a set.
constexpr uint32_t TIME_AND_DATE_TOLERANCE = 3;

enum { TAG_TIME_SERVICE = 1, TAG_NTP = 2 };

// A queued remote set of one time-service parameter, carried by value in the notification.
struct TimeSetJob {
    int32_t slot;
    // A longer parameter name is cut to 51 characters by the snprintf that fills it, and the
    // remote path built from it would then no longer match.
    char name[52];
    uint32_t value;
};

// Context handed through DM_DoAll's void pointer. It lives on the stack of
// ShelfManager_TimeSynchronize, so it is valid only while that walk runs.
struct SyncWalk {
    ENTITY_ID shelf;
    int slot;
    uint32_t admin;
};

// Compares one time-service parameter with the slot's copy and queues a set when they differ. It
// returns OK on every path, failed reads and failed queueing included, so trouble with one
// parameter is logged and not reported to the walk as an error.
int sync_parameters_handler(ENTITY_ID, const char *name, int, void *arg)
{
    auto *w = static_cast<SyncWalk *>(arg);
    if (std::strncmp(name, "entity", 6) == 0 || std::strchr(name, '.') != nullptr)
        return OK;
    std::string path = std::string(TIME_SERVICE_PATH) + "/" + name;
    uint32_t local = 0, remote = 0;
    if (DM_IntGet(path.c_str(), &local, DO_DEF) != OK) {
        DM_LogMsg(w->shelf, DEBUG_SHELF, "ShelfManager_sync_parameters_handler: Get Local %s ERROR\n", name);
        return OK;
    }
    if (RM_IntGet(w->slot, path.c_str(), &remote, DO_DEF, SHELF_RM_TIMEOUT_MS) != OK) {
        DM_LogMsg(w->shelf, DEBUG_SHELF, "ShelfManager_TimeSynchronize: Get Remote %s ERROR\n", name);
        return OK;
    }
    bool set;
    if (std::strcmp(name, "time-and-date") == 0) {
        // The values are unsigned, so the smaller is taken from the larger: local 100 and remote
        // 102 give 2, where a plain local - remote would wrap to a huge number and force a set.
        uint32_t diff = local > remote ? local - remote : remote - local;
        // Slots 3 and up take the clock whatever the protection admin is; slots 1 and 2 take it
        // only when the admin is not a protected one. The condition covers the clock alone, the
        // other parameters are copied to any slot that differs.
        bool slot_takes_time = w->slot >= 3 || !shelf_protected_admin(w->admin);
        set = diff > TIME_AND_DATE_TOLERANCE && slot_takes_time;
    } else {
        set = local != remote;
    }
    if (!set)
        return OK;
    // The set is queued instead of made here, so the walk does not wait out a remote set's
    // time-out of up to 20 seconds for each parameter. Value-initialising the job also clears the
    // bytes after the name, since the whole struct is sent.
    TimeSetJob job{};
    job.slot = w->slot;
    std::snprintf(job.name, sizeof job.name, "%s", name);
    job.value = local;
    if (DM_SendNotification(w->shelf, w->shelf, NOTIFY_EXTENSION_TIME_SET, int(sizeof job), &job) != OK) {
        log_err("ShelfManager_sync_parameters_handler: SendNotify to Time Sync for Slot %d, param %s ERROR\n",
                w->slot, name);
        return OK;
    }
    DM_LogMsg(w->shelf, DEBUG_SHELF, "ShelfManager_sync_parameters_handler: Slot %d, param %s<<<<<\n", w->slot, name);
    return OK;
}

// Runs one queued set on the entity's notify thread; a failure lengthens the time-out of
// the sets after it.
int time_synchronize_bg(ENTITY_ID id, const TimeSetJob &job)
{
    ShelfState &s = shelf_state();
    std::string path = std::string(TIME_SERVICE_PATH) + "/" + job.name;
    // Kept in seconds and passed to RM_IntSet in milliseconds: the initial 15 becomes 15000.
    int timeout = s.time_set_timeout_s.load();
    if (RM_IntSet(job.slot, path.c_str(), job.value, DO_DEF, timeout * 1000) == OK)
        return OK;
    log_err("ShelfManager_TimeSynchronize_BG: Set Remote Time Slot %d ERROR\n", job.slot);
    // Each failure adds one second up to the cap, so from 15 five failures reach 20 and later ones
    // leave it there. A success does not bring it down again. The value is shared by all slots.
    if (timeout < TIME_SET_MAX_TIMEOUT_S)
        s.time_set_timeout_s.store(timeout + 1);
    DM_LogMsg(id, DEBUG_SHELF,
              "ShelfManager_TimeSynchronize_BG: #3 Slot %d TIMEOUT ERROR - update timeout %d (not grater than 20 "
              "sec)\n\n",
              job.slot, s.time_set_timeout_s.load());
    DM_LogMsg(id, DEBUG_SHELF, "ShelfManager_TimeSynchronize_BG: #4 Slot %d ERROR\n\n", job.slot);
    return ERROR;
}

// ---------------------------------------------------------------------------------------
// Resets

// The slot a "reset-unit" argument names, else 0.
int unit_number(const char *text)
{
    // strtol would skip leading blanks and accept a sign, so the first character must be a digit:
    // " 3" and "+3" give 0.
    if (text == nullptr || text[0] < '0' || text[0] > '9')
        return 0;
    char *end = nullptr;
    long n = std::strtol(text, &end, 10);
    // The whole text must be consumed and lie in range: "3" gives 3, while "3x", "0" and "7" give
    // 0, which callers treat as illegal.
    return *end == '\0' && n >= 1 && n <= SHELF_SLOTS ? int(n) : 0;
}

// Resets this unit through its local board entity and another unit through the remote link.
// Callers test RM_IsConnected before passing another unit's slot. A stand-alone unit has slot 0,
// which also matches here and takes the local way.
int reset_slot(int slot)
{
    if (slot == shelf_own_slot()) {
        ENTITY_ID idc = 0;
        if (DM_EntityFind(IDC_BOARD_PATH, &idc) != OK)
            return shelf_log_unexpected("DM_EntityFind(IDC_BOARD_PATH, &idc_id)", __LINE__);
        return CMD_ExecCommand(idc, RESET_IDC_HW, RESET_IDC_HW);
    }
    return RM_ExecCommand(slot, IDC_BOARD_PATH, RESET_IDC_HW, SHELF_RM_TIMEOUT_MS);
}

bool takes_no_arguments(int argc, char **argv)
{
    // An empty first argument counts as none.
    if (argc > 1 && argv[1][0] != '\0') {
        CMD_printf("%s command takes no arguments.\n", argv[0]);
        return false;
    }
    return true;
}

// The install status of a unit's software as "shelf-versions" shows it.
std::string install_status(int slot)
{
    std::string path = std::string(MNG_SOFTWARE) + "/install-status";
    char text[64] = "";
    // The two fallbacks differ on purpose for the reader: "Unavailable" is a failed local read,
    // "N/A" a failed remote one.
    if (slot == shelf_own_slot())
        return DM_GetParam(path.c_str(), sizeof text, text, DO_DEF) == OK ? text : "Unavailable";
    return RM_GetParam(slot, path.c_str(), sizeof text, text, DO_DEF, SHELF_RM_TIMEOUT_MS) == OK ? text : "N/A";
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Time synchronisation

int ShelfManager_InitSubscribe(ENTITY_ID id)
{
    static const MK_SUBSCRIPTION rows[] = {
        {"time-service", "time-and-date", TAG_TIME_SERVICE},
        {"time-service", "gmt-offset-hours", TAG_TIME_SERVICE},
        {"time-service", "gmt-offset-minutes", TAG_TIME_SERVICE},
        {"time-service", "dst-offset", TAG_TIME_SERVICE},
        {"time-service", "dst-start-day", TAG_TIME_SERVICE},
        {"time-service", "dst-end-day", TAG_TIME_SERVICE},
        {"time-service", "dst-start-month", TAG_TIME_SERVICE},
        {"time-service", "dst-end-month", TAG_TIME_SERVICE},
        {"ntp", "time-changed-counter", TAG_NTP},
    };
    return MK_Subscribe(id, rows);
}

// Queues sets for the parameters in which the slot differs from this unit. OK means the walk was
// done or there was nothing to do (own slot, link down), not that the slot has the new values: the
// sets run later through ShelfManager_Notify.
int ShelfManager_TimeSynchronize(ENTITY_ID id, int slot)
{
    if (slot == shelf_own_slot()) {
        DM_LogMsg(id, DEBUG_SHELF, "ShelfManager_TimeSynchronize: #7 Slot %d Nothig To Update\n\n", slot);
        return OK;
    }
    if (RM_IsConnected(slot) != 1) {
        DM_LogMsg(id, DEBUG_SHELF, "ShelfManager_TimeSynchronize: #6 Slot %d Slot Not Connected\n\n", slot);
        return OK;
    }
    ENTITY_ID time_service = 0;
    if (DM_EntityFind(TIME_SERVICE_PATH, &time_service) != OK)
        return shelf_log_unexpected("DM_EntityFind(TIME_SERVICE_PATH, &time_service_id)", __LINE__);
    // The result of shelf_protection is not checked, so the admin is preset to a defined value for
    // the case that the call leaves it unwritten.
    SyncWalk w{id, slot, MATE_IDU_PROT_DISABLE};
    shelf_protection(&w.admin, nullptr);
    if (DM_DoAll(time_service, 0, 0, &w, sync_parameters_handler) != OK)
        return shelf_log_unexpected("DM_DoAll(TIME_SERVICE_get_id(), 0, 0, &args, ShelfManager_sync_parameters_handler)",
                                    __LINE__);
    return OK;
}

int ShelfManager_Notify(ENTITY_ID dst, ENTITY_ID, const char *name, int, uint32_t tag, int type, void *data)
{
    // A queued set carries its parameter name inside the job, so only the other types need the
    // name argument.
    if (data == nullptr || (type != NOTIFY_EXTENSION_TIME_SET && name == nullptr)) {
        DM_CHECK_LINE("(Extra == NULL || ((Type != NOTITY_EXTENTION_TIME_SET) && (Name == NULL)))");
        return ERROR;
    }
    if (type == NOTIFY_EXTENSION_TIME_SET) {
        DM_LogMsg(dst, DEBUG_SHELF, "Notify Remote Time Set\n");
        // The job is copied out of the untyped buffer, which avoids relying on its alignment, and
        // the name is terminated before it is used as a string.
        TimeSetJob job;
        std::memcpy(&job, data, sizeof job);
        job.name[sizeof job.name - 1] = '\0';
        return time_synchronize_bg(dst, job);
    }
    // Both tags have the same effect. Storing 0 again is harmless, so several changes before the
    // next tick lead to one cycle.
    if (type == 0 && (tag == TAG_TIME_SERVICE || tag == TAG_NTP)) {
        // The next compute tick opens a synchronisation cycle over all slots.
        shelf_state().counter.store(0);
        return OK;
    }
    return ERROR;
}

// ---------------------------------------------------------------------------------------
// Versions

namespace {

// Bytes per version in the record, terminator included. Three fields make 78 bytes, starting at
// offsets 0, 26 and 52.
constexpr int VERSION_FIELD = 26;
// The order fixes the fields' places in the record and must match the column titles printed by
// SHELF_MANAGER_shelf_versions.
const char *const version_params[] = {"running-version-idu", "common-version-idu", "common-version-rfu"};

}  // namespace

// Fills the three-field record for one slot. Versions that cannot be read become placeholder text
// and the result is still OK; ERROR is returned only for a null destination or one shorter than 78
// bytes.
int UNIT_VERSIONS_get(ENTITY_ID, int slot, int len, void *dst)
{
    if (dst == nullptr || len < 3 * VERSION_FIELD)
        return ERROR;
    char *out = static_cast<char *>(dst);
    std::memset(out, 0, 3 * VERSION_FIELD);
    bool own = slot == shelf_own_slot();
    for (int i = 0; i < 3; i++) {
        char *field = out + i * VERSION_FIELD;
        // The link is tested again for each field, so if it drops midway the remaining fields
        // become "N/A" without waiting for a remote time-out.
        if (!own && RM_IsConnected(slot) != 1) {
            std::snprintf(field, VERSION_FIELD, "N/A");
            continue;
        }
        std::string path = std::string(MNG_SOFTWARE) + "/" + version_params[i];
        // One byte less than the field is offered to the read, and the last byte is set to zero
        // below, so the field ends as a string whatever was written.
        int rc = own ? DM_BufferGet(path.c_str(), VERSION_FIELD - 1, field, DO_DEF)
                     : RM_GetParam(slot, path.c_str(), VERSION_FIELD - 1, field, DO_DEF, SHELF_RM_TIMEOUT_MS);
        if (rc != OK)
            std::snprintf(field, VERSION_FIELD, "Unavailable");
        field[VERSION_FIELD - 1] = '\0';
    }
    return OK;
}

// Towards the internal form the text is taken as the raw 78-byte record and its length is
// returned; in the other direction the record becomes one line of padded columns and the result is
// OK.
int UNIT_VERSIONS_convert(int dir, char *text, void *value, int len, int index, DM_PARAM *)
{
    char *rec = static_cast<char *>(value);
    if (dir == TO_INT) {
        std::memcpy(rec, text, 3 * VERSION_FIELD);
        return 3 * VERSION_FIELD;
    }
    // One byte longer than the record's fields, so that a field using all 26 bytes without a
    // terminator can still be printed with %s.
    char f[3][VERSION_FIELD + 1];
    for (int i = 0; i < 3; i++) {
        std::memcpy(f[i], rec + i * VERSION_FIELD, VERSION_FIELD);
        f[i][VERSION_FIELD] = '\0';
    }
    int n = std::snprintf(text, size_t(len), "%-4d %-*s %-*s %-*s ", index, VERSION_FIELD, f[0], VERSION_FIELD, f[1],
                          VERSION_FIELD, f[2]);
    // snprintf returns the full length it wanted, without the terminator. With n 100 and len 90,
    // 89 characters are kept and 11 are cut, which is 100 - 90 + 1.
    if (n >= len)
        log_debug("Unit Versions info is cut by %d characters", n - len + 1);
    return OK;
}

int SHELF_MANAGER_shelf_versions(uint32_t id, int argc, char **argv)
{
    if (argc > 1 && argv[1][0] != '\0')
        return CMD_printf("\nUsage: %s\n", argv[0]);
    CMD_printf("Unit IDU_Running   IDU_Installed RFU_Installed Install_status\n");
    for (int slot = 1; slot <= SHELF_SLOTS; slot++) {
        char text[256] = "";
        if (DM_GetParamByName(id, "unit-versions", slot, sizeof text, text, DO_DEF) != OK)
            continue;
        // A text that fills the buffer may have been cut, so the row is replaced as a whole.
        if (std::strlen(text) >= sizeof text - 1)
            std::snprintf(text, sizeof text, "N/A");
        // Units without a link get no row, even though their placeholder text could be read.
        if (slot != shelf_own_slot() && RM_IsConnected(slot) != 1)
            continue;
        CMD_printf("%s\n", (text + install_status(slot)).c_str());
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Resets

int SHELF_MANAGER_reset_unit(uint32_t, int argc, char **argv)
{
    // argc counts the command name, so exactly one argument is required.
    if (argc != 2) {
        CMD_printf("wrong number of arguments\n");
        return ERROR;
    }
    int slot = unit_number(argv[1]);
    if (slot == 0) {
        CMD_printf("%s: illegal unit number\n", argv[1]);
        return ERROR;
    }
    // Only another unit needs a link; this unit can be reset without one.
    if (slot != shelf_own_slot() && RM_IsConnected(slot) != 1) {
        CMD_printf("%s: no communication with unit %d\n", argv[0], slot);
        return ERROR;
    }
    return reset_slot(slot);
}

// Resets the other units first, from slot 6 down, and this unit last, because its own reset would
// end the loop before the rest were reached. The result is that of the own reset alone; failures
// on other slots are logged and printed.
int SHELF_MANAGER_reset_shelf(uint32_t, int argc, char **argv)
{
    if (!takes_no_arguments(argc, argv))
        return ERROR;
    for (int slot = SHELF_SLOTS; slot >= 1; slot--) {
        if (slot == shelf_own_slot())
            continue;
        // Up to two attempts. The link is tested before each, so a unit whose link has gone down
        // after the first attempt is not tried again.
        for (int attempt = 1; attempt <= 2 && RM_IsConnected(slot) == 1; attempt++) {
            if (reset_slot(slot) == OK)
                break;
            log_err("Reset slot %d - possible failure (tried %d time(s)) ", slot, attempt);
            CMD_printf("Reset slot %d - possible failure (tried %d time(s)) \n", slot, attempt);
        }
    }
    return reset_slot(shelf_own_slot());
}

// Resets the connected units 6 to 3, then unit 2 if it is not part of a protected pair. Unlike the
// shelf reset it stops at the first failure, leaving the lower slots untouched. Slot 1 is not
// reset here.
int SHELF_MANAGER_reset_extensions(uint32_t, int argc, char **argv)
{
    if (!takes_no_arguments(argc, argv))
        return ERROR;
    for (int slot = SHELF_SLOTS; slot >= 3; slot--)
        if (RM_IsConnected(slot) == 1 && reset_slot(slot) != OK)
            return ERROR;
    uint32_t admin = MATE_IDU_PROT_DISABLE;
    // Without a known admin it is unclear whether unit 2 is a protection mate, so the command ends
    // here instead of using the preset value.
    if (shelf_protection(&admin, nullptr) != OK)
        return shelf_log_unexpected("DM_IntGet(PARAM_FULL_PATH(MATE_IDU_ENTITY_PATH, PROTECTION_ADMIN))", __LINE__);
    // Unit 2 counts as an extension only when the admin is not a protected one and this unit is
    // not itself in slot 2.
    if (RM_IsConnected(2) == 1 && shelf_own_slot() != 2 && !shelf_protected_admin(admin))
        return reset_slot(2);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Remote status

int ShelfManager_SHELF_REMOTE_STATUS(uint32_t id, int argc, char **argv)
{
    // Elsewhere than on the main unit the command prints nothing and still succeeds.
    if (IDC_BOARD_IsXcMain() != 1)
        return OK;
    // Any argument other than a single "clear" is ignored and the table is shown.
    if (argc == 2 && std::strcmp(argv[1], "clear") == 0) {
        for (int slot = 1; slot <= SHELF_SLOTS; slot++) {
            RM_ClearOkCount(slot);
            RM_ClearErrCount(slot);
        }
        return CMD_printf("\nShelf remote stats has been cleared.\n");
    }
    CMD_printf("\nSlot     OkCount  ErrCount  Rm       Exist        Status  ActSlot  MateId\n");
    CMD_printf("%s\n", std::string(76, '=').c_str());
    for (int slot = 1; slot <= SHELF_SLOTS; slot++) {
        char exist[16] = "", alive[16] = "";
        if (DM_GetParamByName(id, "slot-population", slot, sizeof exist, exist, DO_DEF) != OK)
            return shelf_log_unexpected("DM_GetParamByName(id, SLOT_POPULATION, slot, ...)", __LINE__);
        if (DM_GetParamByName(id, "alive-slot-population", slot, sizeof alive, alive, DO_DEF) != OK)
            return shelf_log_unexpected("DM_GetParamByName(id, ALIVE_SLOT_POPULATION, slot, ...)", __LINE__);
        int active_slot = 0, mate_slot = 0;
        // A failed lookup is logged but the row is still printed, hence the zero presets; a failed
        // population read above ends the table instead.
        if (TRAILS_GetActiveSlotId(slot, &active_slot) != 0 || TRAILS_GetMateSlotId(slot, &mate_slot) != 0)
            shelf_log_unexpected("TRAILS_GetActiveSlotId", __LINE__);
        CMD_printf("#%d     %8d    %5d    %4s    %11s  %9s   %d\t   %d\n", slot, RM_OkCount(slot), RM_ErrCount(slot),
                   RM_IsConnected(slot) == 1 ? "UP" : "DOWN", exist, alive, active_slot, mate_slot);
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Other modules' calls

int SHELF_MANAGER_ExecOnUnits(const char *path, const char *line, int first, int last, int timeout_ms)
{
    // Both ends are included, and first above last runs nothing. Units are handled one after
    // another, so the time-outs of silent units add up.
    for (int slot = first; slot <= last; slot++) {
        if (slot == shelf_own_slot() || RM_IsConnected(slot) != 1)
            continue;
        // A failure is only logged and the function still returns OK, so the caller cannot learn
        // from the result whether a unit refused the command.
        if (RM_ExecCommand(slot, path, line, timeout_ms) != OK)
            log_err("Error executing '%s' command on unit %d. Operation continues.", line, slot);
    }
    return OK;
}

// Returns 1 when at least one other connected unit is installing, else 0, and stores their number
// if count is not null.
int SHELF_MANAGER_OtherUnitsInstalling(int *count)
{
    std::string path = std::string(MNG_SOFTWARE) + "/install-status";
    int n = 0;
    for (int slot = 1; slot <= SHELF_SLOTS; slot++) {
        uint32_t status = 0;
        if (slot == shelf_own_slot() || RM_IsConnected(slot) != 1)
            continue;
        // A unit whose status cannot be read is counted as not installing.
        if (RM_IntGet(slot, path.c_str(), &status, DO_DEF, SHELF_RM_TIMEOUT_MS) == OK && status == 1)
            n++;
    }
    if (count != nullptr)
        *count = n;
    return n > 0 ? 1 : 0;
}
