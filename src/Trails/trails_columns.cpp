// The parameters of the trails entity: the entity-level settings, the 22 "trail." columns of
// the shelf-wide trail table, the two id lists and the 21 "local-trail." columns of the
// unit's local table, with their hooks and the time-slot viewer.
#define DM_LOG_FILE "Trails/trails_columns"
#include "Trails/trails_internal.h"
#include "Trails/trails_shelf.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/module_kit.h"
#include "engine/param_alarm.h"
#include "engine/param_list.h"
#include "engine/persist.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "hw/hw_api_stm.h"
#include "hw/hw_api_xc.h"
#include "start/global.h"
#include "util/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Set by add_trail around its database insert and read by TRAIL_DOT_ID_Set. It belongs to no
// particular row, so an id write to any row during that time sees it.
int TRAILS_AddTrailInProgress = 0;
// Bit mask last written to "trail-disble-compute". Its descriptor limits it to 0..7, three bits.
uint32_t TRAILS_ComputeDisableBits = 0;

namespace {

const char *const TRAILS = "trails";

// ---------------------------------------------------------------------------------------
// Entity-level settings

int TRAIL_HW_DEBUG_MODE_Set(ENTITY_ID, int, uint32_t value)
{
    // Both drivers get the value even if the first refuses it. Joining the results with OR keeps a
    // failure of either one.
    int rc = HW_API_XC_set_trace(value);
    rc |= HW_API_STM_set_trace(value);
    return rc == 0 ? OK : TRAILS_Unexpected("HW_API_XC_set_trace", __LINE__);
}

int TRAIL_NUMBER_OF_FREE_TIME_SLOTS_Get(ENTITY_ID, int, uint32_t *value)
{
    // The count is taken from TRAILS_FreeTimeSlots at each read, so this column has no stored
    // value that could go stale.
    DM_CHECK(value == NULL, ERROR);
    *value = uint32_t(TRAILS_FreeTimeSlots());
    return OK;
}

int TRAIL_DISABLE_COMPUTE_Set(ENTITY_ID, int, uint32_t value)
{
    // Stores the mask and nothing more: a write here does not itself start or stop a compute.
    TRAILS_ComputeDisableBits = value;
    return OK;
}

// The main unit keeps the other units' timeout in line with its own; the standby main of a
// protected pair leaves that to the active one.
int TRAIL_REVERTIVE_SWITCH_TIMEOUT_Set(ENTITY_ID id, int, uint32_t value)
{
    TRAILS_Role role = TRAILS_GetRole();
    // Returning OK lets the unit keep its own new value. A unit that is not the main one and runs
    // this hook also stops here, so a timeout passed on to it is not sent round again.
    if (role != TRAILS_ROLE_MAIN || TRAILS_IsStandbyOfPair())
        return OK;
    char path[TRAILS_PATH_BUF];
    int n = std::snprintf(path, sizeof path, TRAILS_ENTITY_PATH "/trail-revertive-switch-timeout");
    // snprintf returns the length the full text needs, so a value at or above the buffer size
    // means the path was cut.
    if (n <= 0 || size_t(n) >= sizeof path)
        return ERROR;
    int own = IDC_BOARD_SlotId();
    for (int slot = 1; slot <= 6; slot++) {
        // The unit skips its own slot, which already has the value, and slots that are not
        // connected.
        if (slot == own || RM_IsConnected(slot) != 1)
            continue;
        DM_LogMsg(id, TRAILS_SNCP_ABR_DEBUG_FLAG, "TRAIL_REVERTIVE_SWITCH_TIMEOUT_Set, sending timeout value %d to slot %d\n",
                  int(value), slot);
        // A slot that fails is logged and the loop goes on. The hook still returns OK, so one
        // unreachable unit does not block the change on the main unit or on the others.
        if (RM_IntSet(slot, path, value, DO_MEM, 5000) != OK)
            TRAILS_Unexpected("RM_IntSet(trail-revertive-switch-timeout)", __LINE__);
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Trail table hooks

uint32_t read_int(ENTITY_ID id, const char *name, int row, uint32_t fallback)
{
    // A failed read is logged and answered with the caller's fallback. The caller cannot tell that
    // from a stored value, so the fallback has to be one that is harmless to act on.
    uint32_t value = fallback;
    if (DM_IntGetByName(id, name, row, &value, DO_DEF) != OK) {
        TRAILS_Unexpected(name, __LINE__);
        return fallback;
    }
    return value;
}

// Keeps the order of record states. A row may become partial from any state, but it becomes empty
// or valid from partial alone. Deleting a valid row therefore takes two writes, valid to partial
// and partial to empty, and a direct step from empty to valid is refused.
int TRAIL_DOT_RECORD_STATE_Test(ENTITY_ID id, int row, uint32_t value)
{
    if (value == TRAILS_PARTIAL_RECORD)
        return OK;
    if (value > TRAILS_VALID_RECORD)
        return ERROR;
    uint32_t current = TRAILS_EMPTY_RECORD;
    if (DM_IntGetByName(id, "trail.record-state", row, &current, DO_MEM) != OK)
        return ERROR;
    return current == TRAILS_PARTIAL_RECORD ? OK : ERROR;
}

int TRAIL_DOT_RECORD_STATE_Set(ENTITY_ID id, int row, uint32_t value)
{
    // The range is checked before the row lock is taken, because the row number selects the lock.
    if (row < 1 || row > TRAILS_MAX_NUMBER_OF_TRAILS) {
        TRAILS_CONDITION();
        return ERROR;
    }
    // A finished row reaches the file at once, so that a restart finds it as it was left.
    // Until the instance is ready (its start-up clean-up) the engines that write the store may
    // not run yet: the flush is then queued rather than waited for.
    bool ready = GLOBAL_IsEntityReady(id) == 1;
    auto flush = [ready] { return ready ? PR_Flush() : PR_RequestFlush(); };
    // Before a row is marked valid or empty, what was written to it while partial is flushed, so
    // that the final state does not reach the file ahead of the columns it vouches for. A change
    // to partial needs just the flush after the write, which puts the mark on file before the
    // columns change.
    if (value != TRAILS_PARTIAL_RECORD)
        flush();
    // The lock covers the write of the state alone; both flushes run outside it, so other users of
    // the row do not wait for the file.
    TRAILS_LockGlobalRow(row);
    int rc = DM_IntSetByName(id, "trail.record-state", row, value, DO_MEM | DO_FILE);
    TRAILS_UnlockGlobalRow(row);
    flush();
    return rc == OK ? OK : ERROR;
}

// Writing the id is what puts a trail into effect. The hook reads the row's other columns, updates
// the id list and dispatches the trail: a real id adds it, TRAILS_NO_TRAIL_ID removes it. The
// edges, protection and record state must therefore be written before the id.
int TRAIL_DOT_ID_Set(ENTITY_ID id, int row, int len, const void *data)
{
    if (data == nullptr) {
        TRAILS_CONDITION();
        return ERROR;
    }
    TRAILS_TrailStruct trail;
    if (TRAILS_MakeEmptyTrail(&trail) != 0)
        return ERROR;
    // On an unused row the write is accepted with no further effect, so giving such a row its
    // default id dispatches nothing.
    if (TRAILS_GetTrailRecordState(id, row) == TRAILS_EMPTY_RECORD)
        return OK;
    // Fetches the row as stored, old id included. The removal below needs that old id to find the
    // entry in the list.
    if (TRAILS_GetTrailEntryFromDbByIndex(id, &trail, row) != 0)
        return ERROR;
    char new_id[TRAILS_TRAIL_ID_MAX_STR_SIZE] = "";
    // A length that is zero, negative or too large for the buffer is replaced by the buffer size
    // less one. The caller's data must then have that many readable bytes.
    int n = len > 0 && len < int(sizeof new_id) ? len : int(sizeof new_id) - 1;
    std::memcpy(new_id, data, size_t(n));
    new_id[TRAILS_TRAIL_ID_MAX_LEN] = '\0';
    int dests = TRAILS_GetNumOfDestinations(id, &trail);
    int needed = TRAILS_GetMaxNumInterfacesOfSameKindInSameSlotId(id, &trail, dests);
    // Alarms raised for the row's earlier contents are cleared before the row takes on its new
    // meaning.
    TRAILS_ClearAllTrailAlarms(id, row);
    bool adding = std::strcmp(new_id, TRAILS_NO_TRAIL_ID) != 0;
    if (adding)
        TRAILS_add_trail_id_to_TRAIL_ID_LIST(id, TRAILS_ID_LIST, new_id, row);
    else
        TRAILS_del_trail_id_from_TRAIL_ID_LIST(id, TRAILS_ID_LIST, trail.Id, row);
    // Must follow the list update, because the removal uses the old trail.Id. From here on the
    // dispatch and the log line see the new id, which is TRAILS_NO_TRAIL_ID on a removal.
    std::memcpy(trail.Id, new_id, sizeof trail.Id);
    int result = TRAILS_DispatchTrail(id, &trail, needed, row, dests, adding);
    TRAILS_LogTrailLine(0, &trail, result, row);
    DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG, "TRAIL_DOT_ID_Set:  Complete. Result(%s)\n",
              result == 0 ? "OK" : "ERROR");
    // A failed dispatch refuses the write just while add_trail is inserting, so that add_trail
    // sees the failure and rolls back. At other times the failure is logged and the id is kept; a
    // removal is thus not blocked by a unit that did not answer.
    if (TRAILS_AddTrailInProgress && result != 0) {
        TRAILS_CONDITION();
        DM_ErrnoSet(4);
        return ERROR;
    }
    return OK;
}

// Takes or releases the row's time slots. Byte 0 is the count and the slot numbers follow: bytes
// 2, 5, 9 ask for the two slots 5 and 9. A count of zero frees what the row holds, whatever the
// other bytes say.
int TRAIL_DOT_TIME_SLOTS_Set(ENTITY_ID id, int row, int len, const void *data)
{
    if (data == nullptr || len < 1) {
        TRAILS_CONDITION();
        return ERROR;
    }
    // Zeroed first, so data shorter than the full column reads as zeros at the end. Longer data is
    // cut to the column size by the copy below.
    uint8_t bytes[TRAILS_TRAIL_TIME_SLOT_STR_SIZE] = {};
    std::memcpy(bytes, data, size_t(len < int(sizeof bytes) ? len : int(sizeof bytes)));
    TRAILS_TimeSlotsStruct list{};
    list.NumOfTS = bytes[0];
    std::memcpy(list.TS, bytes + 1, TRAILS_MAX_TS_PER_TRAIL);
    int rc = list.NumOfTS != 0 ? TRAILS_AllocateTrailTS(id, row, &list) : TRAILS_FreeTrailTS(id, row);
    if (rc != 0) {
        // The row's slots could not be taken or freed, so the write is refused and the column does
        // not claim slots the allocator did not grant.
        DM_ErrnoSet(4);
        return ERROR;
    }
    return OK;
}

// The stored slot of an edge, read as the slot now active for it.
int slot_id_get(ENTITY_ID id, const char *name, int row, uint32_t *value)
{
    if (value == nullptr || name == nullptr) {
        TRAILS_CONDITION();
        return ERROR;
    }
    uint32_t stored = 0;
    // DO_MEM asks for the stored number. This function serves as the column's get hook, so a read
    // through the hook would lead back here.
    if (DM_IntGetByName(id, name, row, &stored, DO_MEM) != OK)
        return TRAILS_Unexpected("DM_IntGetByName(slot id)", __LINE__);
    int active = 0;
    if (TRAILS_GetActiveSlotId(int32_t(stored), &active) != 0)
        return TRAILS_Unexpected("TRAILS_GetActiveSlotId", __LINE__);
    *value = uint32_t(active);
    return OK;
}

// The hook signature has no column name, so each slot column needs a small function of its own
// that supplies it to slot_id_get.
int TRAIL_DOT_SRC_SLOT_ID_Get(ENTITY_ID id, int row, uint32_t *v) { return slot_id_get(id, "trail.src-slot-id", row, v); }
int TRAIL_DOT_DEST_1_SLOT_ID_Get(ENTITY_ID id, int row, uint32_t *v)
{
    return slot_id_get(id, "trail.dest-1-slot-id", row, v);
}
int TRAIL_DOT_DEST_2_SLOT_ID_Get(ENTITY_ID id, int row, uint32_t *v)
{
    return slot_id_get(id, "trail.dest-2-slot-id", row, v);
}

int TRAIL_DOT_SERVICES_STATUS_Set(ENTITY_ID, int, uint32_t)
{
    char path[TRAILS_PATH_BUF];
    // One timestamp serves the whole table: the row and the new status are ignored, and a write to
    // any row moves it.
    if (DM_IntSet(TRAILS_ParamPath(path, "serv-stat-chg-timestamp", 0), uint32_t(time(nullptr)), DO_DEF) != OK)
        return TRAILS_Unexpected("DM_IntSet(serv-stat-chg-timestamp)", __LINE__);
    return OK;
}

// The raised alarm always names the path now forced.
int TRAIL_DOT_PROTECTED_FORCE_ACTIVE_Set(ENTITY_ID id, int row, uint32_t path)
{
    if (TRAILS_GetTrailRecordState(id, row) == TRAILS_EMPTY_RECORD)
        return OK;
    // If the protection cannot be read, the fallback makes the row count as unprotected, and its
    // alarm is left alone.
    if (!TRAILS_IsProtected(read_int(id, "trail.protected-trail", row, TRAILS_PROTECTION_BARE)))
        return OK;
    char trail_id[TRAILS_TRAIL_ID_MAX_STR_SIZE] = "";
    // The id is read for the alarm text. A failed read ends the hook before the alarm is touched.
    if (DM_BufferGetByName(id, "trail.id", row, sizeof trail_id, trail_id, DO_DEF) != OK)
        return TRAILS_Unexpected("DM_BufferGetByName(trail.id)", __LINE__);
    trail_id[sizeof trail_id - 1] = '\0';
    const char *text = path < TRAILS_PROTECTED_PATH_TYPE_LAST ? TRAILS_ProtectedTrailPathStrList[path] : "none";
    // Cleared before each raise, so a change from primary to secondary does not leave the alarm
    // with the old path in its text. With "none" the hook stops after the clear.
    if (DM_AlarmSetByName(id, "trail-protected-forced-active", row, ALARM_CLEAR, trail_id, text) != OK)
        return TRAILS_Unexpected("DM_AlarmSetByName(trail-protected-forced-active)", __LINE__);
    if (path == TRAILS_PROTECTED_PATH_TYPE_PRIMARY || path == TRAILS_PROTECTED_PATH_TYPE_SECONDARY) {
        if (DM_AlarmSetByName(id, "trail-protected-forced-active", row, ALARM_RAISE, trail_id, text) != OK)
            return TRAILS_Unexpected("DM_AlarmSetByName(trail-protected-forced-active)", __LINE__);
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Local trail table hooks

int LOCAL_TRAIL_DOT_RECORD_STATE_Set(ENTITY_ID id, int row, uint32_t value)
{
    // Unlike the hook of the shelf-wide table, this one writes to memory alone and flushes
    // nothing, so the local record state does not come back from the file after a restart.
    if (row < 1 || row > TRAILS_MAX_NUMBER_OF_TRAILS) {
        TRAILS_CONDITION();
        return ERROR;
    }
    TRAILS_LockLocalRow(row);
    int rc = DM_IntSetByName(id, "local-trail.record-state", row, value, DO_MEM);
    TRAILS_UnlockLocalRow(row);
    return rc == OK ? OK : ERROR;
}

// Writing a local row's id programs the unit's cross-connect for the row (a real id) or
// clears it ("No Trail ID"); a failed programming refuses the write.
int LOCAL_TRAIL_DOT_ID_Set(ENTITY_ID id, int row, int len, const void *data)
{
    TRAILS_TrailStruct trail;
    int rc = TRAIL_SetLocalTrail(id, row, len, data, &trail);
    // Logged before the result is tested, so refused writes show up in the trail log as well.
    TRAILS_LogTrailLine(1, &trail, rc != 0, row);
    if (rc != 0) {
        DM_ErrnoSet(4);
        return ERROR;
    }
    return OK;
}

// Passes a trail's priority on to one of its interfaces. The two kinds use different scales: a
// line port takes 2 for high and 1 for low, a radio takes 1 and 0. Other interface types have
// nothing to set and return OK.
int apply_edge_priority(const TRAILS_TrailEdgeStruct &edge, uint32_t prio)
{
    // An interface number of 0 marks an edge that is not in use, such as the second destination of
    // an unprotected trail. The signed cast makes a stored -1 count as unused too.
    if (int32_t(edge.IfNum) <= 0)
        return OK;
    if (edge.IfType == TRAILS_IF_TYPE_LINE) {
        char path[TRAILS_PATH_BUF];
        std::snprintf(path, sizeof path, "/interfaces/pdh/port-group/e1t1-port[%u]/e1t1-priority", edge.IfNum);
        if (DM_IntSet(path, prio == TRAILS_ACM_PRIO_HIGH ? 2 : 1, DO_DEF) != OK)
            return TRAILS_Unexpected("DM_IntSet(e1t1-priority)", __LINE__);
    } else if (edge.IfType == TRAILS_IF_TYPE_RADIO) {
        if (HW_API_XC_SetRadioAcmPrio(int(edge.IfNum), prio == TRAILS_ACM_PRIO_HIGH ? 1 : 0) != 0)
            return TRAILS_Unexpected("HW_API_XC_SetRadioAcmPrio", __LINE__);
    }
    return OK;
}

int LOCAL_TRAIL_DOT_ACM_PRIO_Set(ENTITY_ID id, int row, uint32_t prio)
{
    // An unused row has no interfaces to set, so the write is accepted and merely logged.
    if (TRAILS_GetLocalTrailRecordState(id, row) == TRAILS_EMPTY_RECORD) {
        DM_LogMsg(id, TRAILS_E1T1_INTERACTION_DEBUG_FLAG,
                  "LOCAL_TRAIL_DOT_ACM_PRIO_Set: %s E1T1 Trail ACM PRIO Trail[%d]- Local Db Empty\n",
                  prio == TRAILS_ACM_PRIO_HIGH ? "HIGH" : "LOW", row);
        return OK;
    }
    TRAILS_TrailStruct trail;
    TRAILS_MakeEmptyTrail(&trail);
    if (TRAILS_GetLocalTrailEntryFromLocalDbByIndex(id, &trail, row) != 0)
        return ERROR;
    // All three edges are tried even if one fails, and OR keeps any failure. The combined number
    // can mix several codes, so it is tested against OK and not passed on.
    int rc = apply_edge_priority(trail.SrcEdge, prio);
    rc |= apply_edge_priority(trail.DestEdgeList[1], prio);
    rc |= apply_edge_priority(trail.DestEdgeList[2], prio);
    return rc == OK ? OK : ERROR;
}

// An operator's forced path reaches the SNCP selector of an operational protected local
// trail whose source is on this unit.
int LOCAL_TRAIL_DOT_PROTECTED_FORCE_ACTIVE_Set(ENTITY_ID id, int row, uint32_t path)
{
    if (TRAILS_GetLocalTrailRecordState(id, row) == TRAILS_EMPTY_RECORD)
        return OK;
    TRAILS_TrailStruct trail;
    TRAILS_MakeEmptyTrail(&trail);
    if (TRAILS_GetLocalTrailEntryFromLocalDbByIndex(id, &trail, row) != 0)
        return ERROR;
    // A trail that does not meet these conditions has no selector to move on this unit. The value
    // is still accepted and stays in the column.
    if (!TRAILS_IsProtected(trail.ProtectedTrail) || trail.Activation != TRAILS_ACTIVATION_OPERATIONAL ||
        TRAILS_IsLocalProtectedTrailWithSource(id, &trail) != 1)
        return OK;
    // TS[0] carries the primary path, TS[1] the secondary. The release comes before the
    // force, so the selector never holds both paths forced.
    int pri = trail.TimeSlots.TS[0], sec = trail.TimeSlots.TS[1];
    struct {
        int ts, force;
    } steps[2];
    // Sets the two steps in the order they must run. Forcing the secondary path gives {pri, 0} and
    // then {sec, 1}; "none" releases both and forces neither.
    switch (path) {
    case TRAILS_PROTECTED_PATH_TYPE_NONE: steps[0] = {pri, 0}, steps[1] = {sec, 0}; break;
    case TRAILS_PROTECTED_PATH_TYPE_PRIMARY: steps[0] = {sec, 0}, steps[1] = {pri, 1}; break;
    case TRAILS_PROTECTED_PATH_TYPE_SECONDARY: steps[0] = {pri, 0}, steps[1] = {sec, 1}; break;
    default: return ERROR;
    }
    // A failed release ends the hook before the force is tried, which keeps the rule above even on
    // errors.
    for (const auto &step : steps)
        if (TRAILS_SetLocalProtectedTrailForceActiveSwitch(id, &trail, step.ts, step.force) != 0)
            return TRAILS_Unexpected("TRAILS_SetLocalProtectedTrailForceActiveSwitch", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Descriptors

const char *const record_state_names[] = {"empty", "partial", "valid"};
// In these tables the position of a name fixes the number it stands for, so names may not be
// reordered, and a new one must come with a change to the count in its descriptor.
const char *const if_type_names[] = {"line", "radio", "stm-1", "pw-tdm-port", "chain", "sync", "unknown"};
const char *const path_names[] = {"none", "primary", "secondary"};
const char *const prio_names[] = {"low", "high"};
const char *const activation_names[] = {"reserved", "operational"};
const char *const protection_names[] = {"unprotected", "protected", "protected-abr"};
const char *const switch_reason_names[] = {"no-switch",           "BER-switch",          "revertive-switch",
                                           "force-active-switch", "RDI-detected-switch", "signal-failure-switch"};
const char *const status_names[] = {"",
                                    "id-mismatch",
                                    "excessive-ber",
                                    "signal-degrade-ber",
                                    "invalid-trail-status",
                                    "signal-failure",
                                    "rdi-detected",
                                    "n/a-status"};
const char *const enable_names[] = {"enable", "disable"};
const char *const off_on_names[] = {"off", "on"};
// This and the next table belong to bit masks. Each has one name more than its mask has bits: six
// names for 0x1F with five bits, four for 0x7 with three. The first name goes with no bit set.
const char *const hw_debug_names[] = {"debug-clear",    "debug-hw-api",  "debug-fpga-main",
                                      "debug-fpga-xc",  "debug-fpga-db", "debug-fpga-db-stm"};
const char *const disable_compute_names[] = {"disable-none", "disable-compute", "disable-trail-compute",
                                             "disable-local-trail-compute"};

constexpr uint32_t MAX32 = 0xFFFFFFFFu;
constexpr int ROWS = TRAILS_MAX_NUMBER_OF_TRAILS;

// The fields start with the set, get and test hooks, followed by default, lowest and highest
// value. The eighth is the number of names and the ninth the name table.
const DM_INT_DESC unsigned_desc = {nullptr, nullptr, nullptr, 0, 0, MAX32, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC count_desc = {nullptr, nullptr, nullptr, 0, 0, 0x7FFFFFFF, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC free_ts_desc = {nullptr, TRAIL_NUMBER_OF_FREE_TIME_SLOTS_Get, nullptr, 0, 0, 0x7FFFFFFF, 0, 0,
                                  nullptr, 0, nullptr};
const DM_INT_DESC admin_desc = {nullptr, nullptr, nullptr, 2, 2, 3, 0, 2, enable_names, 0, nullptr};
const DM_INT_DESC trap_admin_desc = {nullptr, nullptr, nullptr, 3, 2, 3, 0, 2, enable_names, 0, nullptr};
const DM_INT_DESC hw_debug_desc = {TRAIL_HW_DEBUG_MODE_Set, nullptr, nullptr, 0, 0, 0x1F, 0, 6, hw_debug_names, 0,
                                   nullptr};
const DM_INT_DESC disable_compute_desc = {TRAIL_DISABLE_COMPUTE_Set, nullptr, nullptr, 0, 0, 0x7, 0, 4,
                                          disable_compute_names, 0, nullptr};
// The default equals the lower limit, 6 seconds, and the upper limit is half an hour.
const DM_INT_DESC revertive_desc = {TRAIL_REVERTIVE_SWITCH_TIMEOUT_Set, nullptr, nullptr, 6, 6, 1800, 0, 0, nullptr,
                                    0, nullptr};
// Seven bytes hold the six digits of the default and the terminator.
const DM_BUFFER_DESC active_slots_desc = {7, nullptr, nullptr, nullptr, "123456", 0, nullptr};

const DM_INT_DESC record_state_desc = {TRAIL_DOT_RECORD_STATE_Set, nullptr, TRAIL_DOT_RECORD_STATE_Test, 0, 0, 2, 0,
                                       3, record_state_names, 0, nullptr};
const DM_BUFFER_DESC id_desc = {TRAILS_TRAIL_ID_MAX_STR_SIZE, TRAIL_DOT_ID_Set, nullptr, nullptr, TRAILS_NO_TRAIL_ID,
                                0, nullptr};
const DM_BUFFER_DESC desc_desc = {TRAILS_TRAIL_DESC_MAX_STR_SIZE, nullptr, nullptr, nullptr, TRAILS_NO_TRAIL_DESC, 0,
                                  nullptr};
// Default for both time-slot columns: a count of 0 and no slots.
const uint8_t zero_slots[TRAILS_TRAIL_TIME_SLOT_STR_SIZE] = {};
const DM_BUFFER_DESC ts_desc = {TRAILS_TRAIL_TIME_SLOT_STR_SIZE, TRAIL_DOT_TIME_SLOTS_Set, nullptr, nullptr,
                                zero_slots, 0, nullptr};
// Slot ids are signed numbers kept in an unsigned field, with -1 as the default. Read as unsigned,
// SLOT_LOW (0x80000001) is greater than SLOT_HIGH (0x7FFFFFFF), so the range makes sense just in a
// signed comparison.
constexpr uint32_t SLOT_LOW = uint32_t(-2147483647), SLOT_HIGH = 2147483647u;
const DM_INT_DESC src_slot_desc = {nullptr, TRAIL_DOT_SRC_SLOT_ID_Get, nullptr, uint32_t(-1), SLOT_LOW, SLOT_HIGH, 1,
                                   0, nullptr, 0, nullptr};
const DM_INT_DESC dest1_slot_desc = {nullptr, TRAIL_DOT_DEST_1_SLOT_ID_Get, nullptr, uint32_t(-1), SLOT_LOW, SLOT_HIGH,
                                     1, 0, nullptr, 0, nullptr};
const DM_INT_DESC dest2_slot_desc = {nullptr, TRAIL_DOT_DEST_2_SLOT_ID_Get, nullptr, uint32_t(-1), SLOT_LOW, SLOT_HIGH,
                                     1, 0, nullptr, 0, nullptr};
// There are seven names but the highest value is 5, so "unknown", number 6, has a name and yet
// lies outside the range.
const DM_INT_DESC if_type_desc = {nullptr, nullptr, nullptr, 0, 0, 5, 0, 7, if_type_names, 0, nullptr};
const DM_INT_DESC prio_desc = {nullptr, nullptr, nullptr, 1, 0, 1, 1, 2, prio_names, 0, nullptr};
const DM_INT_DESC activation_desc = {nullptr, nullptr, nullptr, 1, 0, 1, 0, 2, activation_names, 0, nullptr};
// The hook stamps the time of the last status change. The per-path and local status columns use
// plain_status_desc below, so writes to them do not move that time.
const DM_INT_DESC status_desc = {TRAIL_DOT_SERVICES_STATUS_Set, nullptr, nullptr, 0, 0, MAX32, 0, 8, status_names,
                                 0, nullptr};
const DM_INT_DESC plain_status_desc = {nullptr, nullptr, nullptr, 0, 0, MAX32, 0, 8, status_names, 0, nullptr};
const DM_INT_DESC protection_desc = {nullptr, nullptr, nullptr, 0, 0, 2, 0, 3, protection_names, 0, nullptr};
const DM_INT_DESC path_desc = {nullptr, nullptr, nullptr, 0, 0, 2, 0, 3, path_names, 0, nullptr};
const DM_INT_DESC force_desc = {TRAIL_DOT_PROTECTED_FORCE_ACTIVE_Set, nullptr, nullptr, 0, 0, 2, 0, 3, path_names, 0,
                                nullptr};

// No test hook here: a local row may go from any record state to any other, without the partial
// step that the shelf-wide table requires.
const DM_INT_DESC local_record_state_desc = {LOCAL_TRAIL_DOT_RECORD_STATE_Set, nullptr, nullptr, 0, 0, 2, 0, 3,
                                             record_state_names, 0, nullptr};
const DM_BUFFER_DESC local_id_desc = {TRAILS_TRAIL_ID_MAX_STR_SIZE, LOCAL_TRAIL_DOT_ID_Set, nullptr, nullptr,
                                      TRAILS_NO_TRAIL_ID, 0, nullptr};
// Without a set hook, a write to the local column just stores the bytes. Slots are allocated and
// freed through "trail.time-slots".
const DM_BUFFER_DESC local_ts_desc = {TRAILS_TRAIL_TIME_SLOT_STR_SIZE, nullptr, nullptr, nullptr, zero_slots, 0,
                                      nullptr};
const DM_INT_DESC local_prio_desc = {LOCAL_TRAIL_DOT_ACM_PRIO_Set, nullptr, nullptr, 1, 0, 1, 1, 2, prio_names, 0,
                                     nullptr};
const DM_INT_DESC local_force_desc = {LOCAL_TRAIL_DOT_PROTECTED_FORCE_ACTIVE_Set, nullptr, nullptr, 0, 0, 2, 0, 3,
                                      path_names, 0, nullptr};
const DM_INT_DESC switch_reason_desc = {nullptr, nullptr, nullptr, 0, 0, 5, 0, 6, switch_reason_names, 0, nullptr};
const DM_INT_DESC off_on_desc = {nullptr, nullptr, nullptr, 0, 0, 1, 0, 2, off_on_names, 0, nullptr};
const DM_INT_DESC mismatch_desc = {nullptr, nullptr, nullptr, 1, 1, 1, 0, 0, nullptr, 0, nullptr};

// Given to the settings and to the trail columns that define a trail. The status and counter
// columns, and the whole local table, are created without it.
constexpr uint32_t P = PARAM_PERSISTANCE;
constexpr uint32_t TRAP_ADMIN_FLAG = 0x4000000u;
constexpr int IL = INTERNAL_LVL;

// Builds a time-slot column. The bytes mean nothing as plain text, so the viewer is attached here
// to turn them into a list and back.
MK_PARAM ts_row(const char *name, const char *info, uint32_t flags, const DM_BUFFER_DESC *desc)
{
    return MK_Viewer(MK_Buffer(name, info, flags, IL, desc, ROWS), TRAILS_TimeslotViewer);
}

}  // namespace

namespace {

MK_PARAM list_row(const char *name, const char *info)
{
    return MK_Viewer(MK_List(name, info, 24, ROWS, IL, PARAM_NON_PERSISTANCE, &TRAILS_IdListDesc),
                     TRAIL_ID_LIST_viewer);
}

// The entity's parameters in creation order. Entries that end in ROWS are table columns; those
// without a row count hold a single value. A new "trail." column also belongs in TRAIL_COLUMNS
// below, or TRAILS_ClearTrailsFlag will leave its flags untouched.
const MK_PARAM params[] = {
    MK_Int("admin", "admin (enable/disable)", P, IL, &admin_desc),
    MK_Int("trails-level-trail-trap-admin", "trail level trail trap admin (enable/disable)", P | TRAP_ADMIN_FLAG,
           ADMIN_LVL, &trap_admin_desc),
    MK_Int("trail-hw-debug-mode", "Trail Hw Debug Mode Bit mask", P | PARAM_OPTIONS, IL, &hw_debug_desc),
    MK_Int("trail-number-of-free-time-slots", "Number of free timeslots", PARAM_GETBYHOOK, IL, &free_ts_desc),
    MK_Int("trail-num-of-sncp-trails", "Number of SNCP trails", 0, IL, &count_desc),
    MK_Text("trail-active-slot-ids", "List the active slots for protected pairs",
            MATE_SYNC_PARAM | PARAM_NO_CHANGE | PARAM_CONFIG_IGNORE, IL, &active_slots_desc),
    MK_Int("trail-disble-compute", "Disable the trail and local trail computes", PARAM_OPTIONS, IL,
           &disable_compute_desc),
    MK_Int("trail", "TDM Trail", P, IL, &unsigned_desc, ROWS),
    MK_Int("trail.record-state", "State of the trail record", P | PARAM_SKIP_INIT, IL, &record_state_desc, ROWS),
    MK_Text("trail.id", "TDM Trail ID", P, IL, &id_desc, ROWS),
    MK_Text("trail.desc", "TDM Trail Descriptor", P, IL, &desc_desc, ROWS),
    ts_row("trail.time-slots", "List of trail timeslots", P | PARAM_SKIP_INIT, &ts_desc),
    MK_Int("trail.src-slot-id", "TDM Trail Source Interface - Slot ID", P | PARAM_NO_MEM_HOOK | PARAM_GETBYHOOK, IL, &src_slot_desc,
           ROWS),
    MK_Int("trail.src-if-type", "TDM Trail Source Interface - Type", P, IL, &if_type_desc, ROWS),
    MK_Int("trail.src-if-num", "TDM Trail Source Interface - Num", P, IL, &unsigned_desc, ROWS),
    MK_Int("trail.dest-1-slot-id", "TDM Trail Dest 1 - Slot ID", P | PARAM_NO_MEM_HOOK | PARAM_GETBYHOOK, IL, &dest1_slot_desc, ROWS),
    MK_Int("trail.dest-1-if-type", "TDM Trail Dest 1 - Interface Type", P, IL, &if_type_desc, ROWS),
    MK_Int("trail.dest-1-if-num", "TDM Trail Dest 1 - Interface Num", P, IL, &unsigned_desc, ROWS),
    MK_Int("trail.dest-2-slot-id", "TDM Trail Dest 2 - Slot ID", P | PARAM_NO_MEM_HOOK | PARAM_GETBYHOOK, IL, &dest2_slot_desc, ROWS),
    MK_Int("trail.dest-2-if-type", "TDM Trail Dest 2 - Interface Type", P, IL, &if_type_desc, ROWS),
    MK_Int("trail.dest-2-if-num", "TDM Trail Dest 2 - Interface Num", P, IL, &unsigned_desc, ROWS),
    MK_Int("trail.acm-prio", "TDM Trail ACM Priority", P, IL, &prio_desc, ROWS),
    MK_Int("trail.activation", "TDM Trail Activation Status", P, IL, &activation_desc, ROWS),
    MK_Int("trail.services-status", "Services Status", PARAM_OPTIONS, IL, &status_desc, ROWS),
    MK_Int("serv-stat-chg-timestamp", "Last Services Status Change Timestamp", 0, IL, &unsigned_desc),
    MK_Int("trail.protected-trail", "TDM protected trail", P, IL, &protection_desc, ROWS),
    MK_Int("trail.protected-active-trail", "TDM protected active trail", 0, IL, &path_desc, ROWS),
    MK_Int("trail.protected-force-active", "TDM protected force active trail", P, IL, &force_desc, ROWS),
    MK_Int("trail.protected-num-of-switches", "Protected trail - number of switches", 0, IL, &unsigned_desc, ROWS),
    MK_Int("trail.protected-pri-path-services-status", "Services Status of primary path in protected trail",
           PARAM_OPTIONS | PARAM_SKIP_INIT, IL, &plain_status_desc, ROWS),
    MK_Int("trail.protected-sec-path-services-status", "Services Status of secondary path in protected trail",
           PARAM_OPTIONS | PARAM_SKIP_INIT, IL, &plain_status_desc, ROWS),
    list_row(TRAILS_ID_LIST, "Trails IDs List"),
    list_row(TRAILS_ID_PM_LIST, "Trails IDs PM List"),
    MK_Int("trail-revertive-switch-timeout", "Protected-ABR trail revertive switch timeout (6-1800 seconds)", P,
           OPERATOR_LVL, &revertive_desc),
    MK_Int("local-trail", "Local Trail", 0, IL, &unsigned_desc, ROWS),
    MK_Int("local-trail.record-state", "State of the local trail record", PARAM_SKIP_INIT, IL,
           &local_record_state_desc, ROWS),
    MK_Text("local-trail.id", "Local Trail ID", PARAM_NON_PERSISTANCE | PARAM_SKIP_INIT, IL, &local_id_desc, ROWS),
    ts_row("local-trail.time-slots", "List of local trail timeslots", 0, &local_ts_desc),
    MK_Int("local-trail.src-if-type", "Local Trail Source Interface - Type", 0, IL, &if_type_desc, ROWS),
    MK_Int("local-trail.src-if-num", "Local Trail Source Interface - Num", 0, IL, &unsigned_desc, ROWS),
    MK_Int("local-trail.dest-1-if-type", "Local Trail Dest 1 - Interface Type", 0, IL, &if_type_desc, ROWS),
    MK_Int("local-trail.dest-1-if-num", "Local Trail Dest 1 - Interface Num", 0, IL, &unsigned_desc, ROWS),
    MK_Int("local-trail.dest-2-if-type", "Local Trail Dest 2 - Interface Type", 0, IL, &if_type_desc, ROWS),
    MK_Int("local-trail.dest-2-if-num", "Local Trail Dest 2 - Interface Num", 0, IL, &unsigned_desc, ROWS),
    MK_Int("local-trail.acm-prio", "Local Trail ACM Priority", PARAM_SKIP_INIT, IL, &local_prio_desc, ROWS),
    MK_Int("local-trail.hw-activation", "Local Trail HW Activation Status", 0, IL, &activation_desc, ROWS),
    MK_Int("local-trail.services-status", "Local Services Status", PARAM_OPTIONS | PARAM_SKIP_INIT, IL,
           &plain_status_desc, ROWS),
    MK_Int("local-trail.req-ts", "Local Trail Required Timeslots", 0, IL, &unsigned_desc, ROWS),
    MK_Int("local-trail.num-dests", "Local Trail Number of Destinations in full trail", 0, IL, &unsigned_desc, ROWS),
    MK_Int("local-trail.protected-trail", "Local TDM protected trail", 0, IL, &protection_desc, ROWS),
    MK_Int("local-trail.protected-active-trail", "Local TDM protected active trail", 0, IL, &path_desc, ROWS),
    MK_Int("local-trail.protected-force-active", "Local TDM protected force active trail", PARAM_SKIP_INIT, IL,
           &local_force_desc, ROWS),
    MK_Int("local-trail.protected-num-of-switches", "Local protected trail - number of switches", 0, IL,
           &unsigned_desc, ROWS),
    MK_Int("local-trail.protected-pri-path-services-status", "Services Status of primary path in protected local trail",
           PARAM_OPTIONS | PARAM_SKIP_INIT, IL, &plain_status_desc, ROWS),
    MK_Int("local-trail.protected-sec-path-services-status",
           "Services Status of secondary path in protected local trail", PARAM_OPTIONS | PARAM_SKIP_INIT, IL,
           &plain_status_desc, ROWS),
    MK_Int("local-trail.protected-switch-reason", "Local protected trail - switch reason", 0, IL,
           &switch_reason_desc, ROWS),
    MK_Int("local-trail-db-crc", "CRC for the trails local DB", PARAM_NO_CHANGE, IL, &unsigned_desc),
    MK_Int("local-trail-db-fault", "Local DB fault", 0, IL, &off_on_desc),
    MK_Int("trail-db-mismatch-detected", "A trails DB mismatch has occurred", PARAM_SKIP_INIT, IL, &mismatch_desc, 6),
    MK_Int("radio-vcs-used-by-trails", "Number of Radio VCs used by the trails in the system", PARAM_NO_CHANGE, IL,
           &unsigned_desc),
};

// The trail columns whose creation flags an extension unit clears, in creation order.
const char *const TRAIL_COLUMNS[] = {
    "trail",
    "trail.record-state",
    "trail.id",
    "trail.desc",
    "trail.time-slots",
    "trail.src-slot-id",
    "trail.src-if-type",
    "trail.src-if-num",
    "trail.dest-1-slot-id",
    "trail.dest-1-if-type",
    "trail.dest-1-if-num",
    "trail.dest-2-slot-id",
    "trail.dest-2-if-type",
    "trail.dest-2-if-num",
    "trail.acm-prio",
    "trail.activation",
    "trail.services-status",
    "trail.protected-trail",
    "trail.protected-active-trail",
    "trail.protected-force-active",
    "trail.protected-num-of-switches",
    "trail.protected-pri-path-services-status",
    "trail.protected-sec-path-services-status",
};

}  // namespace

int TRAILS_CreateParams() { return MK_CreateRows(TRAILS, {{params, {}, {}}}); }

// Removes the given flag bits from each trail column and keeps the rest: a current 0x6 with flags
// 0x2 becomes 0x4. The first failure ends the loop, so the columns before it stay changed. A
// repeated call does no harm, as clearing a clear bit changes nothing.
int TRAILS_ClearTrailsFlag(ENTITY_ID, uint32_t flags)
{
    for (const char *name : TRAIL_COLUMNS) {
        uint32_t current = DM_GetParamFlag(TRAILS, name);
        if (DM_SetParamFlag(TRAILS, name, current & ~flags) != OK) {
            DM_CHECK_LINE("DM_SetParamFlag(TRAILS, name, flags) != OK");
            return -1;
        }
    }
    return 0;
}

int TRAILS_ClearAllTrailAlarms(ENTITY_ID id, int row)
{
    // All three clears are tried even if one fails. The forced-path alarm is not among them;
    // TRAIL_DOT_PROTECTED_FORCE_ACTIVE_Set looks after that one.
    int rc = DM_AlarmSetByName(id, "trail-id-mismatch", row, ALARM_CLEAR);
    rc |= DM_AlarmSetByName(id, "trail-signal-failure", row, ALARM_CLEAR);
    rc |= DM_AlarmSetByName(id, "invalid-trail-status", row, ALARM_CLEAR);
    return rc == OK ? 0 : -1;
}

// A row whose state cannot be read is reported as empty, after an entry in the log. Callers thus
// pass over it: the id search skips it and the set hooks do nothing for it.
uint32_t TRAILS_GetTrailRecordState(ENTITY_ID id, int row)
{
    uint32_t state = TRAILS_EMPTY_RECORD;
    if (DM_IntGetByName(id, "trail.record-state", row, &state, DO_DEF) != OK) {
        TRAILS_Unexpected("DM_IntGetByName(trail.record-state)", __LINE__);
        return TRAILS_EMPTY_RECORD;
    }
    return state;
}

// Follows the same rule for the local table: an unreadable state counts as empty, so the local
// priority and forced-path hooks leave the hardware alone.
uint32_t TRAILS_GetLocalTrailRecordState(ENTITY_ID id, int row)
{
    uint32_t state = TRAILS_EMPTY_RECORD;
    if (DM_IntGetByName(id, "local-trail.record-state", row, &state, DO_DEF) != OK) {
        TRAILS_Unexpected("DM_IntGetByName(local-trail.record-state)", __LINE__);
        return TRAILS_EMPTY_RECORD;
    }
    return state;
}

// Eleven decimal tokens (the count, then ten slots), each a byte: a token above 255 or a
// count above ten is refused rather than stored cut down.
int TRAILS_ParseTimeSlots(const char *text, uint8_t out[TRAILS_TRAIL_TIME_SLOT_STR_SIZE])
{
    // Collected in a local array and copied out at the end, so a list that turns out bad halfway
    // leaves the caller's bytes unchanged.
    uint8_t parsed[TRAILS_TRAIL_TIME_SLOT_STR_SIZE] = {};
    const char *p = text;
    for (int i = 0; i < TRAILS_TRAIL_TIME_SLOT_STR_SIZE; i++) {
        // Brackets and spaces are plain separators, which lets the parser accept the viewer's own
        // form, such as "(2) 5 9 0 0 0 0 0 0 0 0".
        while (*p == ')' || *p == ' ' || *p == '(')
            p++;
        // The text ended before all eleven tokens were read. Unused slots have to be written as 0;
        // they are not filled in.
        if (*p == '\0') {
            DM_CHECK_LINE("\"token== NULL\"");
            return ERROR;
        }
        if (*p < '0' || *p > '9') {
            log_err("TRAILS_TimeslotViewer: bad time-slot list \"%.64s\"", text);
            return ERROR;
        }
        unsigned long v = 0;
        // Stops as soon as the value passes 255, so v cannot exceed 255 * 10 + 9 = 2559 however
        // many digits follow. "300" runs 3, 30, 300 and is refused below.
        while (*p >= '0' && *p <= '9' && v <= 255)
            v = v * 10 + unsigned(*p++ - '0');
        // A token must end at a separator or at the end of the text, so "12a" is refused instead
        // of read as 12. The tighter limit for the first token keeps the count within the slots a
        // row can hold.
        if ((*p != '\0' && *p != ')' && *p != ' ' && *p != '(') || v > 255 || (i == 0 && v > TRAILS_MAX_TS_PER_TRAIL)) {
            log_err("TRAILS_TimeslotViewer: bad time-slot list \"%.64s\"", text);
            return ERROR;
        }
        parsed[i] = uint8_t(v);
    }
    std::memcpy(out, parsed, sizeof parsed);
    return OK;
}

// Converts a time-slot column between its bytes and text, with dir giving the direction. value
// must have room for all eleven bytes in both directions. len is the size of text when printing
// and is not used when parsing.
int TRAILS_TimeslotViewer(int dir, char *text, void *value, int len, int, DM_PARAM *param)
{
    if (text == nullptr || value == nullptr || param == nullptr) {
        TRAILS_CONDITION();
        return ERROR;
    }
    uint8_t *bytes = static_cast<uint8_t *>(value);
    if (dir != TO_INT) {
        // With no room in the buffer, not even a terminator may be written, so text is left
        // untouched.
        if (len <= 0)
            return OK;
        // Prints all ten slots, the unused ones as 0, because the parser demands the full number
        // of tokens when the text is read back.
        std::snprintf(text, size_t(len), "(%d) %d %d %d %d %d %d %d %d %d %d", bytes[0], bytes[1], bytes[2], bytes[3],
                      bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10]);
        return OK;
    }
    return TRAILS_ParseTimeSlots(text, bytes);
}
