// The operator commands that delete, activate and show trails, the unit's local table and
// the trails' alarm state; a trail that carries a sync source is neither deleted nor
// re-activated.
#define DM_LOG_FILE "Trails/trails_show"
#include "Trails/trails_internal.h"

#include "Sync/Sync.h"
#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/log.h"

#include <cstdio>
#include <cstring>

namespace {

// DBG marks the log lines of the commands on the shelf's trail table, LDBG those of the two
// commands on the unit's local table.
constexpr uint32_t DBG = TRAILS_COMMANDS_TRAILS_DEBUG_FLAG;
constexpr uint32_t LDBG = TRAILS_COMMANDS_LOCAL_TRAILS_DEBUG_FLAG;
// The row value that stands for "no match". A search that ran through without a hit returns 0 and
// leaves this value, so callers test the return code and the row separately. It has to stay
// outside the row range 1..TRAILS_MAX_NUMBER_OF_TRAILS, or a hit on that row would read as a miss.
constexpr int NOT_FOUND = 360;
const char *const SEPARATOR = TRAILS_SEPARATOR_LINE;

// The handlers take their argument count from here, because the last argument may be null or an
// empty string. One such argument is dropped: {"del-trail-by-id", "7", ""} comes in as 3 and is
// counted as 2, which is what the exact count checks expect.
int count_args(int argc, char **argv)
{
    if (argc > 0 && (argv[argc - 1] == nullptr || argv[argc - 1][0] == '\0'))
        argc--;
    return argc;
}

// Expects the count from count_args; with a trailing empty argument still counted, "--help" would
// no longer be the second of two and the request would be missed.
bool help(int argc, char **argv) { return argc == 2 && std::strcmp(argv[1], "--help") == 0; }

// An id of exactly TRAILS_TRAIL_ID_MAX_LEN characters still passes. The message is printed here,
// so callers just return ERROR.
bool id_ok(const char *id)
{
    if (std::strlen(id) <= size_t(TRAILS_TRAIL_ID_MAX_LEN))
        return true;
    CMD_printf("Wrong length of Trail ID(%d), Maximum is (%d):\n", int(std::strlen(id)), TRAILS_TRAIL_ID_MAX_LEN);
    return false;
}

// Writes *act even when the word is unknown, so the value may be used after a true return alone.
// An unknown word shows up as a value at or above TRAILS_ACTIVATION_LAST.
bool activation_of(const char *text, uint32_t *act)
{
    *act = TRAILS_ActivationStrToEnum(text);
    if (*act < TRAILS_ACTIVATION_LAST)
        return true;
    CMD_printf("Trail Activation (%s) is not valid. Must be %s/%s\n", text, "reserved", "operational");
    return false;
}

// Just the answer 1 blocks a delete or an activation; whatever else the call returns lets the
// caller go on.
bool is_sync_source(int row) { return SYNC_IsTrailSyncSource(row) == 1; }

// Guards the name tables against values read from the database: with n = 3 the values 0..2 give a
// name and 3 gives "?". n must not exceed the length of the list, since nothing else bounds the
// index.
const char *text(const char *const *list, uint32_t v, uint32_t n) { return v < n ? list[v] : "?"; }

}  // namespace

// Kept outside the unnamed namespace so that other sources of the module can link to it; the
// handlers here reach it through shelf_legend.
void TRAILS_PrintShelfLegend()
{
    CMD_printf("===============================================================================\n");
    CMD_printf("Legend: s/i/n/- 's'=slot-id 'i'=if-type 'n'=if-num '-'=Empty\n");
    CMD_printf("        s(0..6) i(l=line/r=radio/m=stm-1/c=chain/s=sync_ethernet/p=pw) n(1..180)\n");
    CMD_printf("================================================================================\n");
}

namespace {

void shelf_legend() { TRAILS_PrintShelfLegend(); }

// The local rows are printed without a slot, so this legend describes two-part edges, type and
// number, in place of the shelf's three-part ones.
void local_legend()
{
    CMD_printf("========================================================================\n");
    CMD_printf("Legend: i/n/- slot-id 'i'=if-type 'n'=if-num '-'=Empty\n");
    CMD_printf("        i(l=line/r=radio/m=stm-1/c=chain/s=sync_ethernet/p=pw) n(1..180)\n");
    CMD_printf("========================================================================\n");
}

void edge_header()
{
    CMD_printf("Source  Dest1   Dest2   Dest3   Dest4    Dest5   Dest6   Dest7   Dest8   Dest9\n");
    CMD_printf("%s", SEPARATOR);
}

void time_slots(const TRAILS_TimeSlotsStruct &ts)
{
    CMD_printf("TS = ");
    // The second limit stops a bad NumOfTS from running past the list. With a count of 0 the line
    // ends right after "TS = ".
    for (int i = 0; i < ts.NumOfTS && i < TRAILS_MAX_TS_PER_TRAIL; i++)
        CMD_printf("(%d) ", ts.TS[i]);
    CMD_printf("\n");
}

void shelf_block(const TRAILS_TrailStruct &t, int row)
{
    CMD_printf("IndexInDb = %d, ID = %s, Desc = %s, Prio = %s\n", row, t.Id, t.Desc,
               text(TRAILS_AcmPrioStrList, t.AcmPrio, 2));
    // Leaves the line open; time_slots adds the list and the line end, so the two calls must stay
    // together and in this order.
    CMD_printf("Act = %s, ", text(TRAILS_ActivationStrList, t.Activation, 2));
    time_slots(t.TimeSlots);
    // The switching state is printed for protected trails alone. The 3 passed to text is the
    // number of names in each of these lists.
    if (TRAILS_IsProtected(t.ProtectedTrail))
        CMD_printf("Type = %s, Active = %s, Forced = %s, switches = %d\n", text(TRAILS_ProtectedTrailStrList, t.ProtectedTrail, 3),
                   text(TRAILS_ProtectedTrailPathStrList, t.ProtectedTrailData.ActiveTrail, 3),
                   text(TRAILS_ProtectedTrailPathStrList, t.ProtectedTrailData.ForceActiveTrail, 3),
                   int(t.ProtectedTrailData.NumOfSwitches));
}

// A negative slot marks an edge as empty. A used edge is printed as slot, type letter and number
// padded to two places: slot 1, a line interface, number 3 gives "1/l/ 3". The destinations shown
// are entries 1 and 2 of the list.
void shelf_edges(const TRAILS_TrailStruct &t)
{
    const TRAILS_TrailEdgeStruct &s = t.SrcEdge;
    if (s.SlotId < 0)
        CMD_printf("  -   ");
    else
        CMD_printf("%d/%c/%2d", s.SlotId, TRAILS_IfTypeEnumToChar(s.IfType), int(s.IfNum));
    for (int d = 1; d <= 2; d++) {
        const TRAILS_TrailEdgeStruct &e = t.DestEdgeList[d];
        if (e.SlotId < 0)
            CMD_printf("    -   ");
        else
            CMD_printf("  %d/%c/%2d", e.SlotId, TRAILS_IfTypeEnumToChar(e.IfType), int(e.IfNum));
    }
    CMD_printf("\n%s", SEPARATOR);
}

// Here the interface number decides whether an edge is empty, not the slot as in shelf_edges. The
// cast to a signed type makes a number stored as all ones count as -1, and so as empty, just like
// 0.
void local_edges(const TRAILS_TrailStruct &t)
{
    const TRAILS_TrailEdgeStruct &s = t.SrcEdge;
    if (int32_t(s.IfNum) <= 0)
        CMD_printf("  -   ");
    else
        CMD_printf("  %c/%2d", TRAILS_IfTypeEnumToChar(s.IfType), int(s.IfNum));
    for (int d = 1; d <= 2; d++) {
        const TRAILS_TrailEdgeStruct &e = t.DestEdgeList[d];
        if (int32_t(e.IfNum) <= 0)
            CMD_printf("    -   ");
        else
            CMD_printf("    %c/%2d", TRAILS_IfTypeEnumToChar(e.IfType), int(e.IfNum));
    }
    CMD_printf("\n%s", SEPARATOR);
}

// Loads a row of the shelf table in two reads, since the time slots are fetched apart from the
// entry. The trail is reset first, so that it doesn't hold leftover stack contents where a read
// leaves a field alone. Callers take a nonzero return as failure and must not print the trail
// then.
int read_row(ENTITY_ID id, int row, TRAILS_TrailStruct *t)
{
    TRAILS_MakeEmptyTrail(t);
    if (TRAILS_GetTrailEntryFromDbByIndex(id, t, row) != 0 || TRAILS_GetTrailTSList(id, row, &t->TimeSlots) != 0)
        return TRAILS_Unexpected("TRAILS_GetTrailEntryFromDbByIndex", __LINE__);
    return 0;
}

int show_row(ENTITY_ID id, int row)
{
    TRAILS_TrailStruct t;
    // Reading comes before printing, so a failed read leaves no legend or heading without a trail
    // under it.
    if (read_row(id, row, &t) != 0)
        return ERROR;
    shelf_block(t, row);
    shelf_legend();
    edge_header();
    shelf_edges(t);
    return OK;
}

// The shared end of the two single deletes. refusal is used as a printf format and must hold
// exactly one %d, which receives the row.
int delete_row(ENTITY_ID id, int row, const char *refusal)
{
    // The check has to come before the delete. A refused row stays untouched, 9207 is left as the
    // error number, and no change is notified.
    if (is_sync_source(row)) {
        DM_ErrnoSet(9207);
        CMD_printf(refusal, row);
        return ERROR;
    }
    if (TRAILS_DeleteTrailEntryFromDbByIndex(id, row) != 0)
        return ERROR;
    // Sent after the delete has succeeded, so whoever reacts to it finds the row already gone.
    TRAILS_NotifyOnDBChange(id);
    return OK;
}

int del_by_src(uint32_t id, int argc, char **argv)
{
    argc = count_args(argc, argv);
    if (help(argc, argv)) {
        CMD_printf("Delete a trail using the source.\n");
        CMD_printf("Syntax: %s <SlotId> <IfType> <IfNum>.\n", argv[0]);
        CMD_printf("SlotId - The slot Id.\n");
        CMD_printf("IfType - The interface type (radio/line/etc...).\n");
        CMD_printf("IfNum - The interface number.\n");
        return OK;
    }
    DM_LogMsg(id, DBG, "TRAILS_DeleteTrailBySource: Command Start...\n");
    // The count includes the command name: 4 is the name plus slot, interface type and interface
    // number.
    if (argc != 4) {
        CMD_printf("Wrong number of arguments(%d), needed is 4: del-trail-by-src+TrailEdge (TrailEdge is 3):\n", argc);
        CMD_printf("Example: del-trail-by-src 1 line 1\n");
        return ERROR;
    }
    // Starts as an empty edge with slot -1; TRAILS_ReadTrailEdge then fills it from the arguments
    // beginning at argv[1].
    TRAILS_TrailEdgeStruct src{-1, 0, 0};
    if (TRAILS_ReadTrailEdge(id, argv, 1, "Source", &src) != 0)
        return ERROR;
    int row = NOT_FOUND;
    if (TRAILS_FindTrailEntryBySource(id, &src, &row) != 0)
        return ERROR;
    // A return of 0 from the search just says that it ran; the miss is seen here. Without this
    // test the sentinel would go to delete_row as a row number.
    if (row == NOT_FOUND) {
        CMD_printf("Trail Source Not Found.\n");
        return ERROR;
    }
    int rc = delete_row(id, row, "can not delete trail #%d - it is sync source\n");
    // Logged whether or not the row was deleted; the outcome is in rc.
    DM_LogMsg(id, DBG, "TRAILS_DeleteTrailBySource: Command Complete.\n");
    return rc;
}

int del_by_id(uint32_t id, int argc, char **argv)
{
    argc = count_args(argc, argv);
    if (help(argc, argv)) {
        CMD_printf("Delete a trail by ID.\n");
        CMD_printf("Syntax: %s <Id>.\n", argv[0]);
        CMD_printf("Id - The trails Id.\n");
        return OK;
    }
    DM_LogMsg(id, DBG, "XC: Delete Trail By ID Command Start...\n");
    if (argc != 2) {
        CMD_printf("Wrong number of arguments(%d), needed is 2: del-trail-by-id+ID:\n", argc);
        CMD_printf("Example: del-trail-by-id xxx\n");
        return ERROR;
    }
    // Checked before the search, so an overlong id is reported as such and not as an unknown
    // trail.
    if (!id_ok(argv[1]))
        return ERROR;
    int row = NOT_FOUND;
    if (TRAILS_FindTrailEntryById(id, argv[1], &row) != 0)
        return ERROR;
    if (row == NOT_FOUND) {
        CMD_printf("trail Id not found.\n");
        return ERROR;
    }
    int rc = delete_row(id, row, "can not delete trail #%d - is sync source\n");
    DM_LogMsg(id, DBG, "XC: Delete Trail By ID Command Complete.\n");
    return rc;
}

int act_by_id(uint32_t id, int argc, char **argv)
{
    argc = count_args(argc, argv);
    if (help(argc, argv)) {
        CMD_printf("Activate a trail using a trail Id.\n");
        CMD_printf("Syntax: %s <Id> <Activation>.\n", argv[0]);
        CMD_printf("Id - The trails Id.\n");
        CMD_printf("Activation - %s/%s.\n", "reserved", "operational");
        return OK;
    }
    DM_LogMsg(id, DBG, "XC: Activate Trail By ID Command Start...\n");
    if (argc != 3) {
        CMD_printf("Wrong number of arguments(%d), needed is 3: %s+ID+ACTIVATION:\n", argc, argv[0]);
        CMD_printf("Example (activate a trail): %s xxx %s\n", argv[0], "operational");
        CMD_printf("Example (reserve a trail): %s xxx %s\n", argv[0], "reserved");
        return ERROR;
    }
    uint32_t act = 0;
    // The id is checked first, and if it is too long the activation word isn't looked at, so the
    // operator gets one message at a time. Nothing has been changed up to this point.
    if (!id_ok(argv[1]) || !activation_of(argv[2], &act))
        return ERROR;
    int row = NOT_FOUND;
    if (TRAILS_FindTrailEntryById(id, argv[1], &row) != 0)
        return ERROR;
    if (row == NOT_FOUND) {
        CMD_printf("Trail Id not found.\n");
        return ERROR;
    }
    // Blocks both directions: a sync source can't be set to operational by this command any more
    // than to reserved. The error number is 9206 here, against 9207 for a refused delete.
    if (is_sync_source(row)) {
        CMD_printf("ERROR: can not reverse trail #%d - is sync source \n", row);
        DM_ErrnoSet(9206);
        return ERROR;
    }
    if (TRAILS_SetActivationTrailEntryInDbByIndex(id, row, act, TRAILS_IF_TYPE_LAST, 0) != 0)
        return ERROR;
    // The notification follows a successful write; the earlier returns leave without it.
    TRAILS_NotifyOnDBChange(id);
    DM_LogMsg(id, DBG, "XC: ASctivate Trail By ID Command Complete.\n");
    return OK;
}

int show_by_src(uint32_t id, int argc, char **argv)
{
    argc = count_args(argc, argv);
    if (help(argc, argv)) {
        CMD_printf("Show a trail using the source.\n");
        CMD_printf("Syntax: %s <SlotId> <IfType> <IfNum>.\n", argv[0]);
        CMD_printf("SlotId - The slot Id.\n");
        CMD_printf("IfType - The interface type (radio/line/etc...).\n");
        CMD_printf("IfNum - The interface number.\n");
        return OK;
    }
    if (argc != 4) {
        CMD_printf("Wrong number of arguments(%d), needed is 4: show-trail-by-src+TrailEdge (TrailEdge is 3):\n", argc);
        CMD_printf("Example: show-trail-by-src 1 line 1\n");
        return ERROR;
    }
    TRAILS_TrailEdgeStruct src{-1, 0, 0};
    if (TRAILS_ReadTrailEdge(id, argv, 1, "Source", &src) != 0)
        return ERROR;
    int row = NOT_FOUND;
    // A failed search and a miss end alike here: a log line and ERROR, with nothing printed to the
    // operator. The delete command tells the two apart.
    if (TRAILS_FindTrailEntryBySource(id, &src, &row) != 0 || row == NOT_FOUND) {
        DM_LogMsg(id, DBG, "XC: Trail Source Not Found.\n");
        return ERROR;
    }
    return show_row(id, row);
}

int show_by_id(uint32_t id, int argc, char **argv)
{
    argc = count_args(argc, argv);
    if (help(argc, argv)) {
        CMD_printf("Show a trail by ID.\n");
        CMD_printf("Syntax: %s <Id>.\n", argv[0]);
        CMD_printf("Id - The trails Id.\n");
        return OK;
    }
    if (argc != 2) {
        CMD_printf("Wrong number of arguments(%d), needed is 2: show-trail-by-id+ID:\n", argc);
        CMD_printf("Example: show-trail-by-id xxx\n");
        return ERROR;
    }
    if (!id_ok(argv[1]))
        return ERROR;
    int row = NOT_FOUND;
    if (TRAILS_FindTrailEntryById(id, argv[1], &row) != 0 || row == NOT_FOUND) {
        DM_LogMsg(id, DBG, "XC: Trail ID Not Found.\n");
        return ERROR;
    }
    return show_row(id, row);
}

int show_all(uint32_t id, int argc, char **argv)
{
    argc = count_args(argc, argv);
    if (help(argc, argv)) {
        CMD_printf("Show all trails.\n");
        CMD_printf("Syntax: %s.\n", argv[0]);
        return OK;
    }
    DM_LogMsg(id, DBG, "XC: Show All Trails Command Start...\n");
    shelf_legend();
    edge_header();
    // Rows count from 1 and the last one is included. Rows that aren't in the valid state are
    // passed over silently. The legend and heading above are printed once, before it is known
    // whether there is a trail to show, so an empty table still gives them.
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++) {
        if (TRAILS_GetTrailRecordState(id, row) != TRAILS_VALID_RECORD)
            continue;
        TRAILS_TrailStruct t;
        // One unreadable row ends the whole listing with ERROR; the rows printed before it stay on
        // the screen.
        if (read_row(id, row, &t) != 0)
            return ERROR;
        shelf_block(t, row);
        shelf_edges(t);
    }
    DM_LogMsg(id, DBG, "XC: Show All Trails Command Complete.\n");
    return OK;
}

int show_all_local(uint32_t id, int argc, char **argv)
{
    argc = count_args(argc, argv);
    // Unlike help(), this accepts "--help" as the last of several arguments. Other extra arguments
    // are ignored.
    if (argc >= 2 && std::strcmp(argv[argc - 1], "--help") == 0) {
        CMD_printf("<cr>\n");
        return OK;
    }
    DM_LogMsg(id, LDBG, "XC: Show All Local Trails Command Start...\n");
    local_legend();
    edge_header();
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++) {
        if (TRAILS_GetLocalTrailRecordState(id, row) != TRAILS_VALID_RECORD)
            continue;
        TRAILS_TrailStruct t;
        TRAILS_MakeEmptyTrail(&t);
        // The local table has its own pair of reads, so read_row, which goes to the shelf table,
        // can't be used here.
        if (TRAILS_GetLocalTrailEntryFromLocalDbByIndex(id, &t, row) != 0 ||
            TRAILS_GetLocalTrailTSList(id, row, &t.TimeSlots) != 0)
            return TRAILS_Unexpected("TRAILS_GetLocalTrailEntryFromLocalDbByIndex", __LINE__);
        CMD_printf("IndexInDb = %d, ID = %s, Prio = %s, \n", row, t.Id, text(TRAILS_AcmPrioStrList, t.AcmPrio, 2));
        CMD_printf("Act = %s, ", text(TRAILS_ActivationStrList, t.Activation, 2));
        time_slots(t.TimeSlots);
        if (TRAILS_IsProtected(t.ProtectedTrail)) {
            // The reason isn't part of the trail read above and is fetched separately. A failed
            // read is reported but doesn't stop the listing; starting from 0 gives the line below
            // a defined value to print in that case.
            uint32_t reason = 0;
            if (DM_IntGetByName(id, "local-trail.protected-switch-reason", row, &reason, DO_DEF) != OK)
                TRAILS_Unexpected("local-trail.protected-switch-reason", __LINE__);
            CMD_printf("type = %s, active = %s, forced = %s, switches = %d, \n",
                       text(TRAILS_ProtectedTrailStrList, t.ProtectedTrail, 3),
                       text(TRAILS_ProtectedTrailPathStrList, t.ProtectedTrailData.ActiveTrail, 3),
                       text(TRAILS_ProtectedTrailPathStrList, t.ProtectedTrailData.ForceActiveTrail, 3),
                       int(t.ProtectedTrailData.NumOfSwitches));
            CMD_printf("reason = %s\n", text(TRAILS_ProtectedTrailSwitchReasonStrList, reason, 6));
        }
        local_edges(t);
    }
    DM_LogMsg(id, LDBG, "XC: Show 1 All Local Trails Command Complete.\n");
    return OK;
}

// Turns the low six bits into letters, r for set and c for clear. Status 0x05 gives
// M(r)/E(c)/SD(r)/F(c)/SF(c)/RD(c). Higher bits are ignored, so 0x40 has to be handled by the
// caller. head is printed as it stands and supplies its own spacing.
void alarm_letters(const char *head, uint32_t status)
{
    auto c = [status](uint32_t bit) { return (status & bit) ? 'r' : 'c'; };
    CMD_printf("%sAlarms=M(%c)/E(%c)/SD(%c)/F(%c)/SF(%c)/RD(%c)\n", head, c(0x01), c(0x02), c(0x04), c(0x08), c(0x10),
               c(0x20));
}

int show_alarms(uint32_t id, int argc, char **argv)
{
    argc = count_args(argc, argv);
    if (help(argc, argv)) {
        CMD_printf("Show all trails alarms.\n");
        CMD_printf("Syntax: %s.\n", argv[0]);
        return OK;
    }
    const char *bar = "==========================================================================\n";
    CMD_printf("%s", bar);
    CMD_printf("Legend: M(status)/E(status)/SD(status)/F(status)/SF(status)/RD(status) \n");
    CMD_printf("'M'=trail-id-mismatch     'E'=excessive-ber    'SD'=signal-degrade-ber\n");
    CMD_printf("'F'=invalid-trail-status  'SF'=signal-failure  'RD'=rdi-detected\n");
    CMD_printf("status=(r=raised/c=cleared)\n");
    CMD_printf("%s", bar);
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++) {
        if (TRAILS_GetTrailRecordState(id, row) != TRAILS_VALID_RECORD)
            continue;
        TRAILS_TrailStruct t;
        if (read_row(id, row, &t) != 0)
            return ERROR;
        // The overall status is read apart from the row. A failure ends the command even for a
        // protected trail, whose output uses the two path states instead.
        if (DM_IntGetByName(id, "trail.services-status", row, &t.ServiceStatus, DO_DEF) != OK) {
            TRAILS_CONDITION();
            return ERROR;
        }
        char line[80];
        if (!TRAILS_IsProtected(t.ProtectedTrail)) {
            // An unprotected trail has one status, so number, id and letters share a line.
            // snprintf cuts a long text at 79 characters rather than writing past the buffer.
            std::snprintf(line, sizeof line, "EntryNumber=%d, TrailID=%s, ", row, t.Id);
            alarm_letters(line, t.ServiceStatus);
        } else {
            CMD_printf("EntryNumber=%d, TrailID=%s\n", row, t.Id);
            alarm_letters("\tPrimary path:   ", t.ProtectedTrailData.PrimaryPathServiceStatus);
            // For this protection type, bit 0x40 says that the secondary path has no status to
            // show, and it overrides the other bits. A secondary status of 0x41 prints
            // "n/a-status" here, but M(r) and five cleared letters for another protection type.
            if (t.ProtectedTrail == TRAILS_PROTECTION_PROTECTED_ABR &&
                (t.ProtectedTrailData.SecondaryPathServiceStatus & 0x40))
                CMD_printf("\tSecondary path: %s\n", "n/a-status");
            else
                alarm_letters("\tSecondary path: ", t.ProtectedTrailData.SecondaryPathServiceStatus);
        }
        CMD_printf("%s", SEPARATOR);
    }
    return OK;
}

int del_all(uint32_t id, int argc, char **argv)
{
    argc = count_args(argc, argv);
    if (help(argc, argv)) {
        CMD_printf("Delete all trails from the database.\n");
        CMD_printf("Syntex: %s.\n", argv[0]);
        return OK;
    }
    DM_LogMsg(id, DBG, "XC: Delete All Trails Command Start...\n");
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++) {
        if (TRAILS_GetTrailRecordState(id, row) != TRAILS_VALID_RECORD)
            continue;
        // A sync source is skipped and the run goes on, so the command can return OK with trails
        // left in the table. The printed line and error number 9207 are the signs of it.
        if (is_sync_source(row)) {
            DM_ErrnoSet(9207);
            CMD_printf("can not delete trail #%d - is sync source\n", row);
            continue;
        }
        // A failed delete stops the run at this row. Earlier deletes aren't undone, and later rows
        // aren't tried.
        if (TRAILS_DeleteTrailEntryFromDbByIndex(id, row) != 0)
            return ERROR;
    }
    // One notification covers the whole run instead of one for each row. It is sent even if no row
    // was deleted.
    TRAILS_NotifyOnDBChange(id);
    DM_LogMsg(id, DBG, "XC: Delete All Trails Command Complete...\n");
    return OK;
}

int act_all(uint32_t id, int argc, char **argv)
{
    argc = count_args(argc, argv);
    if (help(argc, argv)) {
        CMD_printf("Activate or reserve all trails in the database.\n");
        CMD_printf("Syntax: %s <Activation>.\n", argv[0]);
        CMD_printf("Activation - %s/%s.\n", "reserved", "operational");
        return OK;
    }
    if (argc != 2) {
        CMD_printf("Wrong number of arguments(%d), needed is 2: act-all-trails+ACTIVATION:\n", argc);
        CMD_printf("Example (Activating the trails): %s operational\n", argv[0]);
        CMD_printf("Example (reserving the trails): %s reserved\n", argv[0]);
        return ERROR;
    }
    uint32_t act = 0;
    // The word is checked before the loop starts, so a misspelled activation changes no trail.
    if (!activation_of(argv[1], &act))
        return ERROR;
    DM_LogMsg(id, DBG, "XC: Activate All Trails Command Start...\n");
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++) {
        if (TRAILS_GetTrailRecordState(id, row) != TRAILS_VALID_RECORD)
            continue;
        if (is_sync_source(row)) {
            CMD_printf("ERROR: can not reverse trail #%d - is sync source \n", row);
            DM_ErrnoSet(9206);
            // Skipped trails don't count as a failure: the remaining rows are still set and the
            // command can end with OK.
            continue;
        }
        if (TRAILS_SetActivationTrailEntryInDbByIndex(id, row, act, TRAILS_IF_TYPE_LAST, uint32_t(-1)) != 0)
            return ERROR;
    }
    TRAILS_NotifyOnDBChange(id);
    DM_LogMsg(id, DBG, "XC: Activate All Trails Command Complete...\n");
    return OK;
}

// Works on the unit's local rows and leaves the shelf table alone. For that reason it doesn't call
// TRAILS_NotifyOnDBChange, as del_all does.
int del_all_local(uint32_t id, int argc, char **argv)
{
    argc = count_args(argc, argv);
    if (argc >= 2 && std::strcmp(argv[argc - 1], "--help") == 0) {
        CMD_printf("<cr>\n");
        return OK;
    }
    DM_LogMsg(id, LDBG, "XC: Delete All Local Trails Command Start...\n");
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++) {
        if (TRAILS_GetLocalTrailRecordState(id, row) != TRAILS_VALID_RECORD)
            continue;
        DM_LogMsg(id, LDBG, "Deleting Local Trail Entry %d.\n", row);
        // The local row number is handed over unchanged, so this check relies on a trail having
        // the same row number in the local and the shelf table.
        if (is_sync_source(row)) {
            DM_ErrnoSet(9207);
            CMD_printf("can not delete trail #%d - is sync source\n", row);
            continue;
        }
        if (TRAILS_DeleteLocalTrailEntryFromDbByIndex(id, row) != 0)
            return ERROR;
    }
    DM_LogMsg(id, LDBG, "XC: Delete All Local Trails Command Complete...\n");
    return OK;
}

}  // namespace

// Scans upwards and stops at the first valid row with an equal source, so with duplicates the
// lowest row wins. Returns 0 for a hit and for a miss, the latter with NOT_FOUND in *row; -1 is
// for null pointers, and *row isn't written then.
int TRAILS_FindTrailEntryBySource(ENTITY_ID id, const TRAILS_TrailEdgeStruct *src, int *row)
{
    if (src == nullptr || row == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    *row = NOT_FOUND;
    for (int r = 1; r <= TRAILS_MAX_NUMBER_OF_TRAILS; r++) {
        if (TRAILS_GetTrailRecordState(id, r) != TRAILS_VALID_RECORD)
            continue;
        TRAILS_TrailStruct t;
        TRAILS_MakeEmptyTrail(&t);
        // An unreadable row is passed over and the search goes on, where the listings would stop.
        // The time slots aren't fetched, since just the source edge is compared.
        if (TRAILS_GetTrailEntryFromDbByIndex(id, &t, r) != 0)
            continue;
        if (TRAILS_AreTrailEdgesEqual(src, &t.SrcEdge)) {
            *row = r;
            return 0;
        }
    }
    return 0;
}

// Filled by position, and the handlers share one signature, so the compiler can't notice two
// swapped entries. The order must follow the fields of TRAILS_CommandHandlers, or a show command
// could end up deleting trails.
const TRAILS_CommandHandlers TRAILS_ShowHandlers = {del_by_src, del_by_id,      act_by_id,   show_by_src,
                                                    show_by_id, show_all,       show_alarms, show_all_local,
                                                    del_all,    act_all,        del_all_local};
