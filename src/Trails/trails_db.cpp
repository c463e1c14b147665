// The trail record mapped onto the columns of a row: the readers, the writers of a new trail,
// of a description, a priority and an activation, the clearing of a row and of a local row,
// and the queries other modules make of the table.
#define DM_LOG_FILE "Trails/trails_db"
#include "Trails/trails_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/vrex.h"
#include "util/log.h"

#include <cstdio>
#include <cstring>

namespace {

// The row's own columns are read as one value each; a failed read keeps the caller's field.
void get_int(ENTITY_ID id, const char *name, int row, uint32_t *field, uint32_t flags = DO_DEF)
{
    // Reading into a local first is what protects the caller's value: *field is assigned only
    // after the read has succeeded, so nothing a failed call leaves in v can reach it.
    uint32_t v = 0;
    if (DM_IntGetByName(id, name, row, &v, flags) != OK) {
        // The reported line is the one in this helper, the same for every column, so the column
        // name is what tells one failure from another.
        TRAILS_Unexpected(name, __LINE__);
        return;
    }
    *field = v;
}

// Reads a text column into a field of size bytes. The column is read whole into a buffer as large
// as the longest text, the description, and then cut to the field. size must be at least 1 and no
// more than TRAILS_TRAIL_DESC_MAX_STR_SIZE, because it indexes and bounds the copy out of that
// buffer.
void get_text(ENTITY_ID id, const char *name, int row, char *field, size_t size)
{
    char buf[TRAILS_TRAIL_DESC_MAX_STR_SIZE] = "";
    if (DM_BufferGetByName(id, name, row, sizeof buf, buf, DO_DEF) != OK) {
        TRAILS_Unexpected(name, __LINE__);
        return;
    }
    // Terminating before the copy guarantees a closed string however long the stored text is. With
    // size 8, a stored "ABCDEFGHIJ" arrives as "ABCDEFG" plus the terminator. The copy takes all
    // size bytes, so the old content of the field is fully replaced.
    buf[size - 1] = '\0';
    std::memcpy(field, buf, size);
}

// Writes one integer column of the row. The result of TRAILS_Unexpected is handed back as the
// error code, and callers either test it against 0 or OR it into a running result.
int set_int(const char *name, int row, uint32_t value, uint32_t flags)
{
    char path[TRAILS_PATH_BUF];
    if (DM_IntSet(TRAILS_ParamPath(path, name, row), value, flags) != OK)
        return TRAILS_Unexpected(name, __LINE__);
    return 0;
}

// Common writer for text and time-slot columns. len is the exact number of bytes stored, so the
// caller decides whether a terminator is part of it.
int set_buffer(const char *name, int row, const void *data, int len, uint32_t flags)
{
    char path[TRAILS_PATH_BUF];
    if (DM_BufferSet(TRAILS_ParamPath(path, name, row), len, data, flags) != OK)
        return TRAILS_Unexpected(name, __LINE__);
    return 0;
}

// Stores the text with its terminator, so "abc" is written as 4 bytes and an empty string as 1.
// text must not be null, since strlen runs on it first.
int set_text(const char *name, int row, const char *text, uint32_t flags)
{
    return set_buffer(name, row, text, int(std::strlen(text) + 1), flags);
}

// Packs a time-slot list into the column's byte layout: byte 0 holds the count and the slot bytes
// follow from byte 1. read_slots unpacks the same layout, so the two have to change together.
int set_slots(const char *name, int row, const TRAILS_TimeSlotsStruct &list, uint32_t flags)
{
    uint8_t bytes[TRAILS_TRAIL_TIME_SLOT_STR_SIZE] = {list.NumOfTS};
    // The full slot array is copied, not just the first NumOfTS entries, so the column has a fixed
    // length and a shorter list overwrites whatever a longer one left behind.
    std::memcpy(bytes + 1, list.TS, TRAILS_MAX_TS_PER_TRAIL);
    return set_buffer(name, row, bytes, sizeof bytes, flags);
}

// Unpacks what set_slots stored. When the read fails the function leaves before touching the list,
// so the count and the slots stay a matching pair.
void read_slots(ENTITY_ID id, const char *name, int row, TRAILS_TimeSlotsStruct *list)
{
    uint8_t bytes[TRAILS_TRAIL_TIME_SLOT_STR_SIZE] = {};
    if (DM_BufferGetByName(id, name, row, sizeof bytes, bytes, DO_DEF) != OK) {
        TRAILS_Unexpected(name, __LINE__);
        return;
    }
    list->NumOfTS = bytes[0];
    std::memcpy(list->TS, bytes + 1, TRAILS_MAX_TS_PER_TRAIL);
}

// Slot ids are signed in the record but travel through the unsigned reader. A slot of -1 is stored
// as 0xFFFFFFFF and the cast back restores -1. This read passes DO_HOOK where the other columns
// use DO_DEF.
void get_slot(ENTITY_ID id, const char *name, int row, int32_t *slot)
{
    // Seeding v with the present slot keeps the rule of get_int: after a failed read the
    // unconditional assignment below just puts the same value back.
    uint32_t v = uint32_t(*slot);
    get_int(id, name, row, &v, DO_HOOK);
    *slot = int32_t(v);
}

const char *ok(int rc) { return rc == 0 ? "OK" : "ERROR"; }

// An empty edge matches nothing, whatever type and number are asked for, so an unused destination
// can't be taken for a real interface.
bool edge_is(const TRAILS_TrailEdgeStruct &e, uint32_t if_type, uint32_t if_num)
{
    return !TRAILS_IsEmptyEdge(&e) && e.IfType == if_type && e.IfNum == if_num;
}

}  // namespace

// Fills the record column by column. A column that can't be read is reported and its field left
// alone, while the function still goes on and returns 0. The callers here therefore run
// TRAILS_MakeEmptyTrail on the record first, so that such a field holds an empty value and not
// stack garbage.
int TRAILS_GetTrailEntryFromDbByIndex(ENTITY_ID id, TRAILS_TrailStruct *t, int row)
{
    DM_CHECK(t == NULL, -1);
    get_text(id, "trail.id", row, t->Id, sizeof t->Id);
    get_text(id, "trail.desc", row, t->Desc, sizeof t->Desc);
    read_slots(id, "trail.time-slots", row, &t->TimeSlots);
    get_slot(id, "trail.src-slot-id", row, &t->SrcEdge.SlotId);
    get_int(id, "trail.src-if-type", row, &t->SrcEdge.IfType);
    get_int(id, "trail.src-if-num", row, &t->SrcEdge.IfNum);
    // Destinations use entries 1 and 2, matching the dest-1 and dest-2 column names. Entry 0 is
    // not filled here.
    get_slot(id, "trail.dest-1-slot-id", row, &t->DestEdgeList[1].SlotId);
    get_int(id, "trail.dest-1-if-type", row, &t->DestEdgeList[1].IfType);
    get_int(id, "trail.dest-1-if-num", row, &t->DestEdgeList[1].IfNum);
    get_slot(id, "trail.dest-2-slot-id", row, &t->DestEdgeList[2].SlotId);
    get_int(id, "trail.dest-2-if-type", row, &t->DestEdgeList[2].IfType);
    get_int(id, "trail.dest-2-if-num", row, &t->DestEdgeList[2].IfNum);
    get_int(id, "trail.acm-prio", row, &t->AcmPrio);
    get_int(id, "trail.activation", row, &t->Activation);
    get_int(id, "trail.services-status", row, &t->ServiceStatus);
    get_int(id, "trail.protected-trail", row, &t->ProtectedTrail);
    // This test depends on the protected-trail column read just above, so the order matters. For
    // an unprotected trail the protection data is not read and keeps whatever the caller had in
    // it.
    if (TRAILS_IsProtected(t->ProtectedTrail)) {
        TRAILS_ProtectedTrailDataStruct &p = t->ProtectedTrailData;
        get_int(id, "trail.protected-active-trail", row, &p.ActiveTrail);
        get_int(id, "trail.protected-force-active", row, &p.ForceActiveTrail);
        get_int(id, "trail.protected-num-of-switches", row, &p.NumOfSwitches);
        get_int(id, "trail.protected-pri-path-services-status", row, &p.PrimaryPathServiceStatus);
        get_int(id, "trail.protected-sec-path-services-status", row, &p.SecondaryPathServiceStatus);
    }
    return 0;
}

// Same scheme as the reader of the configured row, for the local-trail columns. Description and
// slot ids are not read, so those fields keep the caller's values, and Activation is taken from
// the hw-activation column.
int TRAILS_GetLocalTrailEntryFromLocalDbByIndex(ENTITY_ID id, TRAILS_TrailStruct *t, int row)
{
    DM_CHECK(t == NULL, -1);
    get_text(id, "local-trail.id", row, t->Id, sizeof t->Id);
    read_slots(id, "local-trail.time-slots", row, &t->TimeSlots);
    get_int(id, "local-trail.src-if-type", row, &t->SrcEdge.IfType);
    get_int(id, "local-trail.src-if-num", row, &t->SrcEdge.IfNum);
    get_int(id, "local-trail.dest-1-if-type", row, &t->DestEdgeList[1].IfType);
    get_int(id, "local-trail.dest-1-if-num", row, &t->DestEdgeList[1].IfNum);
    get_int(id, "local-trail.dest-2-if-type", row, &t->DestEdgeList[2].IfType);
    get_int(id, "local-trail.dest-2-if-num", row, &t->DestEdgeList[2].IfNum);
    get_int(id, "local-trail.acm-prio", row, &t->AcmPrio);
    get_int(id, "local-trail.hw-activation", row, &t->Activation);
    get_int(id, "local-trail.services-status", row, &t->ServiceStatus);
    get_int(id, "local-trail.protected-trail", row, &t->ProtectedTrail);
    if (TRAILS_IsProtected(t->ProtectedTrail)) {
        TRAILS_ProtectedTrailDataStruct &p = t->ProtectedTrailData;
        get_int(id, "local-trail.protected-active-trail", row, &p.ActiveTrail);
        get_int(id, "local-trail.protected-force-active", row, &p.ForceActiveTrail);
        get_int(id, "local-trail.protected-num-of-switches", row, &p.NumOfSwitches);
        get_int(id, "local-trail.protected-pri-path-services-status", row, &p.PrimaryPathServiceStatus);
        get_int(id, "local-trail.protected-sec-path-services-status", row, &p.SecondaryPathServiceStatus);
    }
    return 0;
}

// Gives 0, 1 or 2, or -1 for a null trail. The count doesn't say which entry is in use, while code
// taking such a count walks the list from entry 1. A single destination therefore has to sit in
// entry 1 to be seen.
int TRAILS_GetNumOfDestinations(ENTITY_ID, const TRAILS_TrailStruct *t)
{
    if (t == nullptr)
        return -1;
    return (TRAILS_IsEmptyEdge(&t->DestEdgeList[1]) ? 0 : 1) + (TRAILS_IsEmptyEdge(&t->DestEdgeList[2]) ? 0 : 1);
}

// The LVDS time slots a trail needs: the most interfaces of one side (line or radio) that it
// has in one slot, a protected source counting twice.
int TRAILS_GetMaxNumInterfacesOfSameKindInSameSlotId(ENTITY_ID id, const TRAILS_TrailStruct *t, int dests)
{
    if (t == nullptr)
        return -1;
    // One counter per slot id from 0 to 6 for each side. Interfaces in different slots are never
    // added together: a line source in slot 1 with radio destinations in slots 2 and 3 gives three
    // counters of 1, and the result is 1.
    int line[7] = {}, radio[7] = {};
    auto add = [&](const TRAILS_TrailEdgeStruct &e, int n) {
        // A slot id outside 0 to 6, such as the -1 of a cleared edge, is counted under slot 0 so
        // that it can't index past the arrays.
        int slot = e.SlotId >= 0 && e.SlotId <= 6 ? e.SlotId : 0;
        if (e.IfType == TRAILS_IF_TYPE_RADIO)
            radio[slot] += n;
        else if (e.IfType == TRAILS_IF_TYPE_LINE || e.IfType == TRAILS_IF_TYPE_STM1 ||
                 e.IfType == TRAILS_IF_TYPE_PW_TDM_PORT)
            line[slot] += n;
        else
            return false;
        return true;
    };
    // The source is counted with weight 2 when protected. A protected line source and two line
    // destinations, all in slot 1, give line[1] = 2 + 1 + 1 = 4, which is the largest result
    // possible.
    if (!add(t->SrcEdge, TRAILS_IsProtected(t->ProtectedTrail) ? 2 : 1)) {
        log_err("In TRAILS_GetMaxNumInterfacesOfSameKindInSameSlotId, Unexpected Source IF Type");
        return -1;
    }
    // Destinations past the second are ignored even if dests is larger. An interface type that is
    // neither line nor radio fails the whole calculation, not just that edge.
    for (int d = 1; d <= dests && d <= 2; d++)
        if (!add(t->DestEdgeList[d], 1)) {
            log_err("In TRAILS_GetMaxNumInterfacesOfSameKindInSameSlotId, Unexpected Dest %d IF Type", d);
            return -1;
        }
    int line_max = line[0], line_slot = 0, radio_max = radio[0], radio_slot = 0;
    for (int s = 1; s < 7; s++) {
        if (line[s] > line_max)
            line_max = line[s], line_slot = s;
        if (radio[s] > radio_max)
            radio_max = radio[s], radio_slot = s;
    }
    // On a tie the radio side is the one logged, but the number returned is the same. A protected
    // radio source in slot 2 and two line destinations in slot 1 give 2 against 2, so radio is
    // reported and 2 returned.
    bool line_wins = line_max > radio_max;
    DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG,
              "TRAILS_GetMaxNumInterfacesOfSameKindInSameSlotId: SlotId %d Max [%s] Interfaces = %d\n",
              line_wins ? line_slot : radio_slot, line_wins ? "line" : "radio", line_wins ? line_max : radio_max);
    return line_wins ? line_max : radio_max;
}

// Writes a new trail into a free row. Need, capacity and free row are settled first, and a failure
// there returns before the row is touched. After the transaction has started there is no early
// return, so it is closed in each case. On success *needed holds the time-slot count and *row the
// row used.
int TRAILS_AddValidatedTrailToDb(ENTITY_ID id, const TRAILS_TrailStruct *t, int dests, int *needed, int *row)
{
    if (t == nullptr || needed == nullptr || row == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    *needed = TRAILS_GetMaxNumInterfacesOfSameKindInSameSlotId(id, t, dests);
    // The calculation returns -1 for an unexpected interface type. Stopping here also keeps a
    // negative number from being cast into the unsigned slot count further down.
    if (*needed <= 0) {
        TRAILS_CONDITION();
        return -1;
    }
    DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG, "TRAILS_AddValidatedTrailToDb: Required Timeslots = %d.\n",
              *needed);
    if (TRAILS_VerifyAvailableTrailTS(id, *needed) != 0) {
        DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG, "TRAILS_AddValidatedTrailToDb: DB Full, not adding Trail.\n");
        return -1;
    }
    if (TRAILS_GetEmptyTrailRecord(id, row) != 0)
        return -1;
    int r = *row;
    DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG, "TRAILS_AddValidatedTrailToDb: Adding Trail to Entry %d:\n", r);
    int result = TRAILS_MarkTransactionStart(id, r);
    // Logs each write and ORs its code into result. A failed step doesn't stop the later ones, but
    // result can't return to 0 afterwards, so one failure is enough to mark the record partial.
    auto step = [&](const char *what, int rc) {
        DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG, "TRAILS_AddValidatedTrailToDb: %s %s\n", what, ok(rc));
        result |= rc;
    };
    const uint32_t F = GLOBAL_TRAIL_FLAGS;
    step("Desc", set_text("trail.desc", r, t->Desc, F));
    step("Src Slot", set_int("trail.src-slot-id", r, uint32_t(t->SrcEdge.SlotId), F));
    step("Src Type", set_int("trail.src-if-type", r, t->SrcEdge.IfType, F));
    step("Src Num", set_int("trail.src-if-num", r, t->SrcEdge.IfNum, F));
    // Only the destinations in use are written. The limit of 2 matches the dest-1 and dest-2
    // columns, since the names are built from d.
    for (int d = 1; d <= dests && d <= 2; d++) {
        char name[40];
        std::snprintf(name, sizeof name, "trail.dest-%d-slot-id", d);
        step("Dest Slot", set_int(name, r, uint32_t(t->DestEdgeList[d].SlotId), F));
        std::snprintf(name, sizeof name, "trail.dest-%d-if-type", d);
        step("Dest Type", set_int(name, r, t->DestEdgeList[d].IfType, F));
        std::snprintf(name, sizeof name, "trail.dest-%d-if-num", d);
        step("Dest Num", set_int(name, r, t->DestEdgeList[d].IfNum, F));
    }
    step("AcmPrio", set_int("trail.acm-prio", r, t->AcmPrio, F));
    step("Activation", set_int("trail.activation", r, t->Activation, F));
    // An unprotected trail writes neither column and so relies on the row already holding the bare
    // value, which TRAILS_DeleteTrailEntryFromDbByIndex puts there when it clears a row. A new
    // protected trail starts on its primary path.
    if (TRAILS_IsProtected(t->ProtectedTrail)) {
        step("Protection", set_int("trail.protected-trail", r, t->ProtectedTrail, DO_DEF));
        step("Active Path", set_int("trail.protected-active-trail", r, TRAILS_PROTECTED_PATH_TYPE_PRIMARY, F));
    }
    // The list starts empty and carries only the requested count into the call; any slots in
    // t->TimeSlots are not used. The count is between 1 and 4, so the cast to a byte loses
    // nothing.
    TRAILS_TimeSlotsStruct list{};
    list.NumOfTS = uint8_t(*needed);
    int got = TRAILS_ObtainAvailableTrailTS(id, r, &list);
    step("Obtain TS", got);
    // Without slots the row gets neither a slot list nor an id. Writing the id after the slots
    // means that a row carrying the new id has already had its edges, priority, activation and
    // slots written.
    if (got == 0) {
        step("TS", set_slots("trail.time-slots", r, list, F));
        step("Id", set_text("trail.id", r, t->Id, F));
    }
    step("Services Status", set_int("trail.services-status", r, 0, DO_DEF));
    // Any failed step closes the row as partial. The table scans in TRAILS_CheckIfTrailInSlot and
    // by_if accept only valid records, so they pass over such a row.
    result |= TRAILS_MarkTransactionEnd(id, r, result == 0 ? TRAILS_VALID_RECORD : TRAILS_PARTIAL_RECORD);
    DM_LogMsg(id, TRAILS_COMMANDS_TRAILS_DEBUG_FLAG, "TRAILS_AddValidatedTrailToDb: Done Result(%s).\n", ok(result));
    return result == 0 ? 0 : -1;
}

// A null desc means leave the description as it is, while an empty string is written and replaces
// it.
int TRAILS_EditTrailEntryFromDbByIndex(ENTITY_ID, int row, const char *desc)
{
    if (desc != nullptr)
        set_text("trail.desc", row, desc, GLOBAL_TRAIL_FLAGS);
    return 0;
}

// The priority is held twice, in the configured row and in the local row of the same index, and
// both are updated. if_num serves only the log lines.
int TRAILS_SetPriorityTrailEntryInDbByIndex(ENTITY_ID id, int row, uint32_t prio, uint32_t, uint32_t if_num)
{
    const char *text = prio == TRAILS_ACM_PRIO_HIGH ? "HIGH" : "LOW";
    DM_LogMsg(id, TRAILS_E1T1_INTERACTION_DEBUG_FLAG, "TRAILS_SetPriorityTrailEntryInDbByIndex: %s E1T1[%d] Trail Index: %d\n",
              text, int(if_num), row);
    // The order is configured row first. If that write fails the local one is not attempted, so
    // the local row doesn't get a priority that the configured row lacks.
    if (set_int("trail.acm-prio", row, prio, GLOBAL_TRAIL_FLAGS) != 0 ||
        set_int("local-trail.acm-prio", row, prio, DO_DEF) != 0)
        return -1;
    DM_LogMsg(id, TRAILS_E1T1_INTERACTION_DEBUG_FLAG,
              "TRAILS_SetPriorityTrailEntryInDbByIndex: %s E1T1[%d] Trail Index: %d, Complete\n", text, int(if_num), row);
    return 0;
}

// Moves a trail between operational and reserved by rewriting its row inside a transaction. The
// row is read first, both to detect that nothing would change and to keep the id, which may be
// blanked on the way and has to be restored.
int TRAILS_SetActivationTrailEntryInDbByIndex(ENTITY_ID id, int row, uint32_t act, uint32_t, uint32_t if_num)
{
    const char *text = act == TRAILS_ACTIVATION_OPERATIONAL ? "ACTIVE" : "RESERVED";
    DM_LogMsg(id, TRAILS_E1T1_INTERACTION_DEBUG_FLAG,
              "TRAILS_SetActivationTrailEntryInDbByIndex: %s E1T1[%d] Trail Index: %d\n", text, int(if_num), row);
    TRAILS_TrailStruct t;
    if (TRAILS_MakeEmptyTrail(&t) != 0 || TRAILS_GetTrailEntryFromDbByIndex(id, &t, row) != 0)
        return -1;
    // A repeated request ends here with success, before any transaction begins. That keeps the
    // status columns, which a real change resets to 0, from being wiped for nothing.
    if (t.Activation == act) {
        // The name list is indexed only for values 0 and 1; a larger value is logged as "?".
        DM_LogMsg(id, TRAILS_E1T1_INTERACTION_DEBUG_FLAG, "Change Activation Trail - Trail Already %s\n",
                  act < 2 ? TRAILS_ActivationStrList[act] : "?");
        return 0;
    }
    DM_LogMsg(id, TRAILS_E1T1_INTERACTION_DEBUG_FLAG, "Change Activation (%s) Trail from Entry %d...\n",
              act < 2 ? TRAILS_ActivationStrList[act] : "?", row);
    int result = TRAILS_MarkTransactionStart(id, row);
    // For a move to reserved the id is blanked first, so the activation changes while the row
    // carries no trail id. This write uses its own set of flags, not GLOBAL_TRAIL_FLAGS.
    if (act == TRAILS_ACTIVATION_RESERVED)
        result |= set_text("trail.id", row, TRAILS_NO_TRAIL_ID, DO_TEST | DO_MEM | DO_HOOK);
    result |= set_int("trail.activation", row, act, GLOBAL_TRAIL_FLAGS);
    // The id read at the start is put back after the activation is written. This happens in both
    // directions, so it also rewrites the id of a trail that was never blanked.
    result |= set_text("trail.id", row, t.Id, GLOBAL_TRAIL_FLAGS);
    result |= set_int("trail.services-status", row, 0, DO_DEF);
    // The path states belong to the previous activation and are reset with it. The active path
    // becomes NONE here, whereas a newly added protected trail starts with PRIMARY.
    if (TRAILS_IsProtected(t.ProtectedTrail)) {
        result |= set_int("trail.protected-active-trail", row, TRAILS_PROTECTED_PATH_TYPE_NONE, DO_DEF);
        result |= set_int("trail.protected-pri-path-services-status", row, 0, DO_DEF);
        result |= set_int("trail.protected-sec-path-services-status", row, 0, DO_DEF);
    }
    result |= TRAILS_MarkTransactionEnd(id, row, TRAILS_VALID_RECORD);
    DM_LogMsg(id, TRAILS_E1T1_INTERACTION_DEBUG_FLAG,
              "TRAILS_SetActivationTrailEntryInDbByIndex: %s E1T1[%d] Trail Index: %d, Complete\n", text, int(if_num),
              row);
    return result == 0 ? 0 : -1;
}

// Returns a row to its empty state. The id goes first, so the row has lost its identity before its
// edges and slots are cleared, and the record is marked empty only after the last column. The
// protection columns are reset without checking whether the trail was protected, because a later
// unprotected trail does not write them.
int TRAILS_DeleteTrailEntryFromDbByIndex(ENTITY_ID id, int row)
{
    const uint32_t F = GLOBAL_TRAIL_FLAGS;
    TRAILS_MarkTransactionStart(id, row);
    set_text("trail.id", row, TRAILS_NO_TRAIL_ID, F);
    set_text("trail.desc", row, TRAILS_NO_TRAIL_DESC, F);
    // A default list has count 0 and zero slot bytes, so the whole fixed-length column is
    // overwritten.
    set_slots("trail.time-slots", row, TRAILS_TimeSlotsStruct{}, F);
    for (const char *edge : {"src", "dest-1", "dest-2"}) {
        char name[40];
        std::snprintf(name, sizeof name, "trail.%s-slot-id", edge);
        // The value is stored as 0xFFFFFFFF and get_slot turns it back into -1. Type and number
        // are cleared to 0, but 0 is a slot id the counters above accept, so the slot needs a
        // different empty value.
        set_int(name, row, uint32_t(-1), F);
        std::snprintf(name, sizeof name, "trail.%s-if-type", edge);
        set_int(name, row, 0, F);
        std::snprintf(name, sizeof name, "trail.%s-if-num", edge);
        set_int(name, row, 0, F);
    }
    set_int("trail.acm-prio", row, TRAILS_ACM_PRIO_HIGH, F);
    set_int("trail.activation", row, TRAILS_ACTIVATION_OPERATIONAL, F);
    set_int("trail.protected-force-active", row, TRAILS_PROTECTED_PATH_TYPE_NONE, DO_DEF);
    set_int("trail.protected-trail", row, TRAILS_PROTECTION_BARE, F);
    set_int("trail.protected-active-trail", row, TRAILS_PROTECTED_PATH_TYPE_NONE, DO_DEF);
    set_int("trail.protected-num-of-switches", row, 0, F);
    set_int("trail.protected-pri-path-services-status", row, 0, DO_DEF);
    set_int("trail.protected-sec-path-services-status", row, 0, DO_DEF);
    set_int("trail.services-status", row, 0, DO_DEF);
    TRAILS_MarkTransactionEnd(id, row, TRAILS_EMPTY_RECORD);
    return 0;
}

// Clears a local row. The id is the one write that decides the result: if it fails the function
// stops with the slots and the other columns untouched. Failures of the later column writes are
// reported by set_int but still end in 0.
int TRAILS_DeleteLocalTrailEntryFromDbByIndex(ENTITY_ID id, int row)
{
    DM_LogMsg(id, TRAILS_COMMANDS_LOCAL_TRAILS_DEBUG_FLAG, "   Deleting Local Trail from Entry %d...\n", row);
    if (set_text("local-trail.id", row, TRAILS_NO_TRAIL_ID, DO_DEF) != 0)
        return -1;
    // The slots are freed after the id has been cleared, so a failed id write never leaves a named
    // local trail without its slots.
    TRAILS_FreeLocalTrailTS(id, row, true, 0);
    for (const char *name : {"local-trail.src-if-type", "local-trail.src-if-num", "local-trail.dest-1-if-type",
                             "local-trail.dest-1-if-num", "local-trail.dest-2-if-type", "local-trail.dest-2-if-num"})
        set_int(name, row, 0, DO_DEF);
    set_int("local-trail.acm-prio", row, TRAILS_ACM_PRIO_HIGH, DO_DEF);
    set_int("local-trail.protected-trail", row, TRAILS_PROTECTION_BARE, DO_DEF);
    set_int("local-trail.protected-active-trail", row, TRAILS_PROTECTED_PATH_TYPE_NONE, DO_DEF);
    set_int("local-trail.protected-force-active", row, TRAILS_PROTECTED_PATH_TYPE_NONE, DO_DEF);
    set_int("local-trail.protected-num-of-switches", row, 0, DO_DEF);
    set_int("local-trail.protected-pri-path-services-status", row, 0, DO_DEF);
    set_int("local-trail.protected-sec-path-services-status", row, 0, DO_DEF);
    // The revertive timer is set by row number through its own call and is not one of the columns
    // cleared above, so it has to be reset separately before the row is used again.
    TRAILS_SetRevertiveTimer(row, -1);
    DM_LogMsg(id, TRAILS_COMMANDS_LOCAL_TRAILS_DEBUG_FLAG, "   Deleting Local Trail Complete\n");
    return 0;
}

// Returns 1 if some valid trail has an edge in the slot, 0 if none has, and -1 if the table can't
// be found or read. As -1 is also nonzero, a caller has to compare with 1 and not just test for
// truth.
int TRAILS_CheckIfTrailInSlot(int slot)
{
    ENTITY_ID id = 0;
    if (DM_EntityFind(TRAILS_ENTITY_PATH, &id) != OK)
        return -1;
    // Rows are numbered from 1 up to and including TRAILS_MAX_NUMBER_OF_TRAILS.
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++) {
        if (TRAILS_GetTrailRecordState(id, row) != TRAILS_VALID_RECORD)
            continue;
        TRAILS_TrailStruct t;
        // The record is emptied anew for each row, because a failed column read keeps the old
        // field and could otherwise carry a value over from the row before.
        if (TRAILS_MakeEmptyTrail(&t) != 0 || TRAILS_GetTrailEntryFromDbByIndex(id, &t, row) != 0)
            return -1;
        bool in_slot = t.SrcEdge.SlotId == slot;
        // Destinations count only when in use, so the slot id of an empty edge can't produce a
        // match. The first matching row ends the search.
        for (int d = 1; d <= 2; d++)
            in_slot = in_slot || (!TRAILS_IsEmptyEdge(&t.DestEdgeList[d]) && t.DestEdgeList[d].SlotId == slot);
        if (in_slot) {
            DM_LogMsg(id, 0x00000100u, "TRAILS_CheckIfTrailInSlot: SlotId[%d] Trail Index: %d\n", slot, row);
            return 1;
        }
    }
    return 0;
}

namespace {

// Shared body of the two by-interface setters: it scans the valid trails and applies the value to
// those with a matching edge. value is an activation or a priority depending on the flag. The
// result is 0 even when no trail matches; -1 means the table was not found, the board check
// refused, or a row could not be read, in which case rows already changed stay changed.
int by_if(uint32_t if_type, uint32_t if_num, uint32_t value, bool activation)
{
    ENTITY_ID id = 0;
    if (DM_EntityFind(TRAILS_ENTITY_PATH, &id) != OK)
        return -1;
    if (IDC_BOARD_IsXc()) {
        DM_LogMsg(id, TRAILS_E1T1_INTERACTION_DEBUG_FLAG,
                  activation ? "Change Activation Trail By If - May Run Only In Stand Alone Mode\n"
                             : "Change Priority Trail By If - May Run Only In Stand Alone Mode\n");
        return -1;
    }
    // A failed change is reported and the scan goes on, so one bad row doesn't keep the other
    // trails on the interface from being updated, and it doesn't alter the return value.
    auto apply = [&](int row) {
        int rc = activation ? TRAILS_SetActivationTrailEntryInDbByIndex(id, row, value, if_type, if_num)
                            : TRAILS_SetPriorityTrailEntryInDbByIndex(id, row, value, if_type, if_num);
        if (rc != 0)
            TRAILS_Unexpected(activation ? "TRAILS_SetActivationTrailEntryInDbByIndex"
                                         : "TRAILS_SetPriorityTrailEntryInDbByIndex",
                              __LINE__);
    };
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++) {
        if (TRAILS_GetTrailRecordState(id, row) != TRAILS_VALID_RECORD)
            continue;
        TRAILS_TrailStruct t;
        if (TRAILS_MakeEmptyTrail(&t) != 0 || TRAILS_GetTrailEntryFromDbByIndex(id, &t, row) != 0)
            return -1;
        if (activation)
            DM_LogMsg(id, TRAILS_E1T1_INTERACTION_DEBUG_FLAG, "TRAILS_SetActivationTrailByIf: %s E1T1[%d] Trail Index: %d\n",
                      value == TRAILS_ACTIVATION_OPERATIONAL ? "ACTIVE" : "RESERVED", int(if_num), row);
        else
            DM_LogMsg(id, TRAILS_E1T1_INTERACTION_DEBUG_FLAG, "TRAILS_SetPriorityTrailByIf: %s E1T1[%d] Trail Index: %d\n",
                      value == TRAILS_ACM_PRIO_HIGH ? "HIGH" : "LOW", int(if_num), row);
        // The two destinations share one test, so a trail with the interface in both is changed
        // once here. If its source matches too, the change is applied a second time: for
        // activation that call finds the value already set and returns early, for priority it
        // writes the same value again.
        if (edge_is(t.DestEdgeList[1], if_type, if_num) || edge_is(t.DestEdgeList[2], if_type, if_num))
            apply(row);
        if (edge_is(t.SrcEdge, if_type, if_num))
            apply(row);
    }
    return 0;
}

}  // namespace

// Note the order of arguments: type and number of the interface come first, then the new
// activation, all of the same integer type, so the compiler won't catch a swap.
int TRAILS_SetActivationTrailByIf(uint32_t if_type, uint32_t if_num, uint32_t activation)
{
    return by_if(if_type, if_num, activation, true);
}

// Takes the same scan as the activation setter, but each match updates the configured and the
// local row without a transaction and without first checking for an unchanged value.
int TRAILS_SetPriorityTrailByIf(uint32_t if_type, uint32_t if_num, uint32_t priority)
{
    return by_if(if_type, if_num, priority, false);
}
