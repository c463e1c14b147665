// The operators' SNCP commands: force a protected trail onto one path (or release it) and
// reset its switch counter, one trail by id or every protected trail. The choice goes into
// the local row of the unit that holds the trail's source, and of that unit's protection
// mate, where the selector acts on it, and into the shelf-wide table.
#define DM_LOG_FILE "Trails/trails_sncp_cmds"
#include "Trails/trails_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/command.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "util/log.h"

#include <cstring>

namespace {

constexpr int NOT_FOUND = 360;
constexpr int MAX_ARG_LEN = 20;
constexpr int RM_TIMEOUT_MS = 5000;

int count_args(int argc, char **argv) { return TRAILS_CountArgs(argc, argv); }
bool help(int argc, char **argv) { return argc == 2 && std::strcmp(argv[1], "--help") == 0; }

const char *const *paths() { return TRAILS_ProtectedTrailPathStrList; }

bool takes_part(ENTITY_ID id, const TRAILS_TrailStruct &t, int row)
{
    return TRAILS_IsProtected(t.ProtectedTrail) && t.Activation == TRAILS_ACTIVATION_OPERATIONAL &&
           TRAILS_GetTrailRecordState(id, row) != TRAILS_PARTIAL_RECORD;
}

// Writes a local column of the row on the unit in the slot (this unit's own table for its
// own slot); logged when it fails.
int set_on_slot(ENTITY_ID id, int slot, const char *name, int row, uint32_t value, const char *step)
{
    char path[TRAILS_PATH_BUF];
    TRAILS_ParamPath(path, name, row);
    int rc = slot == IDC_BOARD_SlotId() ? (DM_IntSetByName(id, name, row, value, DO_DEF) == OK ? 0 : -1)
                                         : RM_IntSet(slot, path, value, DO_DEF, RM_TIMEOUT_MS);
    if (rc != 0)
        log_err("%s: failed setting %s on slot %d. EntityId(%d) IndexInDb(%d) Error(%d) Value(%u)", step, name, slot,
                int(id), row, rc, value);
    return rc == 0 ? 0 : -1;
}

// The local column on the source's unit and its mate (or the own row on a stand-alone
// unit), then the shelf-wide column; every step runs, the result ORs the failures. All under
// the configuration lock: a re-creation of a unit's trails (a unit back, a protection change)
// sends each row as it read it, and one that read this row before the shelf-wide write would
// put the old value back on the units after the local writes.
int apply_locked(ENTITY_ID id, const TRAILS_TrailStruct *t, int row, bool standalone, const char *local_name,
                 const char *global_name, uint32_t global_flags, uint32_t value, const char *step)
{
    if (!takes_part(id, *t, row))
        return 0;
    int rc = 0;
    if (standalone) {
        if (DM_IntSetByName(id, local_name, row, value, DO_DEF) != OK) {
            log_err("%s: failed setting %s. EntityId(%d) IndexInDb(%d) Value(%u)", step, local_name, int(id), row, value);
            rc = -1;
        }
    } else {
        int slot = t->SrcEdge.SlotId, mate = 0;
        rc |= set_on_slot(id, slot, local_name, row, value, step);
        if (TRAILS_GetMateSlotId(slot, &mate) != 0) {
            log_err("%s: no mate of slot %d. EntityId(%d) IndexInDb(%d)", step, slot, int(id), row);
            rc = -1;
        } else if (mate != 0) {
            rc |= set_on_slot(id, mate, local_name, row, value, step);
        }
    }
    if (DM_IntSetByName(id, global_name, row, value, global_flags) != OK) {
        log_err("%s: failed setting %s. EntityId(%d) IndexInDb(%d) Value(%u)", step, global_name, int(id), row, value);
        rc = -1;
    }
    return rc;
}

int apply(ENTITY_ID id, const TRAILS_TrailStruct *t, int row, bool standalone, const char *local_name,
          const char *global_name, uint32_t global_flags, uint32_t value, const char *step)
{
    if (t == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    if (TRAILS_ConfigChangeLock() != 0) {
        log_err("%s: the configuration lock cannot be taken. EntityId(%d) IndexInDb(%d)", step, int(id), row);
        return -1;
    }
    int rc = apply_locked(id, t, row, standalone, local_name, global_name, global_flags, value, step);
    if (TRAILS_ConfigChangeUnlock() != 0)
        rc = -1;
    return rc;
}

bool standalone_unit() { return TRAILS_GetRole() == TRAILS_ROLE_STANDALONE; }

int read_row(ENTITY_ID id, int row, TRAILS_TrailStruct *t)
{
    TRAILS_MakeEmptyTrail(t);
    if (TRAILS_GetTrailEntryFromDbByIndex(id, t, row) != 0 || TRAILS_GetTrailTSList(id, row, &t->TimeSlots) != 0) {
        TRAILS_CONDITION();
        return -1;
    }
    return 0;
}

// The by-id commands' checks of the id and its row; the row on success, else -1 printed.
int find_row(ENTITY_ID id, const char *trail_id)
{
    int len = int(std::strlen(trail_id));
    if (len > MAX_ARG_LEN) {
        CMD_printf("Trailid length(%d) is to long. Max length is(%d) \n", len, MAX_ARG_LEN);
        return -1;
    }
    int row = NOT_FOUND;
    if (TRAILS_FindTrailEntryById(id, trail_id, &row) != 0 || row == NOT_FOUND) {
        CMD_printf("Trailid id(%s) not found. \n", trail_id);
        return -1;
    }
    return row;
}

int check_row(ENTITY_ID id, int row, TRAILS_TrailStruct *t)
{
    if (read_row(id, row, t) != 0)
        return -1;
    if (!TRAILS_IsProtected(t->ProtectedTrail)) {
        CMD_printf("The trail is not protected \n");
        return -1;
    }
    if (t->Activation == TRAILS_ACTIVATION_RESERVED) {
        CMD_printf("The trail is not operational \n");
        return -1;
    }
    if (TRAILS_GetTrailRecordState(id, row) == TRAILS_PARTIAL_RECORD) {
        CMD_printf("The trail is partially written \n");
        return -1;
    }
    return 0;
}

// The path argument: its value, or -1 printed.
int path_arg(const char *text)
{
    int len = int(std::strlen(text));
    if (len > MAX_ARG_LEN) {
        CMD_printf("Value length(%d) is to long. Max length is(%d) \n", len, MAX_ARG_LEN);
        return -1;
    }
    uint32_t path = TRAILS_ProtectionPathStrToEnum(text);
    if (path >= TRAILS_PROTECTED_PATH_TYPE_LAST) {
        CMD_printf("Value (%s) is not valid. Values are %s/%s/%s \n", text, paths()[0], paths()[1], paths()[2]);
        return -1;
    }
    return int(path);
}

void notify(ENTITY_ID id) { TRAILS_NotifyOnDBChange(id); }

int force_row(ENTITY_ID id, const TRAILS_TrailStruct *t, int row, uint32_t path)
{
    return apply(id, t, row, standalone_unit(), "local-trail.protected-force-active", "trail.protected-force-active",
                 GLOBAL_TRAIL_FLAGS, path, "TRAILS_ProtectedTrailForceActiveTrail");
}

int reset_row(ENTITY_ID id, const TRAILS_TrailStruct *t, int row)
{
    return apply(id, t, row, standalone_unit(), "local-trail.protected-num-of-switches",
                 "trail.protected-num-of-switches", DO_DEF, 0, "TRAILS_ProtectedTrailSwitchResetTrail");
}

// Every row 1..180 through one of the two per-row functions.
template <typename F>
int every_row(ENTITY_ID id, F &&f)
{
    int rc = 0;
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++) {
        if (TRAILS_GetTrailRecordState(id, row) == TRAILS_EMPTY_RECORD)
            continue;
        TRAILS_TrailStruct t;
        if (read_row(id, row, &t) != 0) {
            rc = -1;
            continue;
        }
        rc |= f(&t, row);
    }
    if (rc == 0)
        notify(id);
    return rc == 0 ? OK : ERROR;
}

int force_by_id(uint32_t id, int argc, char **argv)
{
    argc = count_args(argc, argv);
    if (help(argc, argv)) {
        CMD_printf("Force active a protected trail to one of the paths using the trailId.\n");
        CMD_printf("Syntax: %s <Id> <path>.\n", argv[0]);
        CMD_printf("path - %s | %s | %s.\n", paths()[0], paths()[1], paths()[2]);
        return OK;
    }
    if (argc != 3) {
        CMD_printf("Wrong number of arguments(%d). \nSyntex: %s <trailid> <value:%s/%s/%s> \n", argc, argv[0], paths()[0],
                   paths()[1], paths()[2]);
        CMD_printf("Example: %s id3 secondary\n", argv[0]);
        return ERROR;
    }
    TRAILS_TrailStruct t;
    int row = find_row(id, argv[1]);
    if (row < 0)
        return ERROR;
    int path = path_arg(argv[2]);
    if (path < 0 || check_row(id, row, &t) != 0)
        return ERROR;
    if (force_row(id, &t, row, uint32_t(path)) != 0)
        return ERROR;
    notify(id);
    return OK;
}

int force_all(uint32_t id, int argc, char **argv)
{
    argc = count_args(argc, argv);
    if (help(argc, argv)) {
        CMD_printf("Force active all protected trails to one of the paths.\n");
        CMD_printf("Syntax: %s <path>.\n", argv[0]);
        CMD_printf("path - %s | %s | %s.\n", paths()[0], paths()[1], paths()[2]);
        return OK;
    }
    if (argc != 2) {
        CMD_printf("Wrong number of arguments(%d). \nSyntex: %s <value:%s/%s/%s> \n", argc, argv[0], paths()[0],
                   paths()[1], paths()[2]);
        CMD_printf("Example: %s secondary\n", argv[0]);
        return ERROR;
    }
    int path = path_arg(argv[1]);
    if (path < 0)
        return ERROR;
    return every_row(id, [&](const TRAILS_TrailStruct *t, int row) { return force_row(id, t, row, uint32_t(path)); });
}

int reset_by_id(uint32_t id, int argc, char **argv)
{
    argc = count_args(argc, argv);
    if (help(argc, argv)) {
        CMD_printf("Reset the switch counter of a protected trail for a given trailId.\n");
        CMD_printf("Syntax: %s <Id>.\n", argv[0]);
        return OK;
    }
    if (argc != 2) {
        CMD_printf("Wrong number of arguments(%d). Syntex: %s <trailid>\n", argc, argv[0]);
        CMD_printf("Example: %s id1\n", argv[0]);
        return ERROR;
    }
    TRAILS_TrailStruct t;
    int row = find_row(id, argv[1]);
    if (row < 0 || check_row(id, row, &t) != 0)
        return ERROR;
    if (reset_row(id, &t, row) != 0)
        return ERROR;
    notify(id);
    return OK;
}

int reset_all(uint32_t id, int argc, char **argv)
{
    argc = count_args(argc, argv);
    if (help(argc, argv)) {
        CMD_printf("Reset the switch counters for all the protected trails.\n");
        CMD_printf("Syntax: %s.\n", argv[0]);
        return OK;
    }
    return every_row(id, [&](const TRAILS_TrailStruct *t, int row) { return reset_row(id, t, row); });
}

}  // namespace

const TRAILS_SncpHandlers TRAILS_SncpCommands = {force_by_id, force_all, reset_by_id, reset_all, TRAILS_PmShowAll,
                                                 TRAILS_PmShowById};
