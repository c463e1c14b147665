// The operators' trail PM shows: every valid trail's counters, or one trail's, for a chosen
// 15-minute and 24-hour interval. Each end point's counters live in the trail PM instance of
// the unit that holds it: read here on a stand-alone unit (and for this unit's own slot),
// from that slot's unit otherwise.
#define DM_LOG_FILE "Trails/trails_pm_show"
#include "Trails/trails_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/command.h"
#include "engine/param_pm.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "util/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t DBG = TRAILS_COMMANDS_TRAILS_DEBUG_FLAG;
// Starting value for the row search in TRAILS_PmShowById. It lies outside the table's rows 1 to
// 180, so finding it unchanged means that no row was stored.
constexpr int NOT_FOUND = 360;
constexpr int MAX_15 = 96, MAX_24 = 30;
// Given to both remote calls in read_interval, so one interval of one end point can wait on it
// twice.
constexpr int RM_TIMEOUT_MS = 5000;
// The group and type names here must match GROUP and TRAIL_PM in the trail PM code, or no path
// will resolve.
const char *const PM_PATH = TRAILS_ENTITY_PATH "/trail-pm-group/trail-pm";

// True only when --help is the sole argument, so a trail whose id is that text cannot be asked for
// by id.
bool help(int argc, char **argv) { return argc == 2 && std::strcmp(argv[1], "--help") == 0; }

// A negative slot marks an edge that is not set. Of the set ones, only line, STM1 and PW TDM port
// interfaces are shown with counters; others, such as radio, are not.
bool has_counters(const TRAILS_TrailEdgeStruct &e)
{
    return e.SlotId >= 0 && (e.IfType == TRAILS_IF_TYPE_LINE || e.IfType == TRAILS_IF_TYPE_STM1 ||
                             e.IfType == TRAILS_IF_TYPE_PW_TDM_PORT);
}

// Prints slot, interface letter and number, the number padded to two places. The placeholder for
// an unset edge comes from the caller, since its width differs between source and destination.
void print_edge(const TRAILS_TrailEdgeStruct &e, const char *empty)
{
    if (e.SlotId < 0)
        CMD_printf("%s", empty);
    else
        CMD_printf("%d/%c/%2d", e.SlotId, TRAILS_IfTypeEnumToChar(e.IfType), int(e.IfNum));
}

// Fetches the record and its integrity flag for one interval, whose number is already part of the
// path. Both reads must succeed before the entry is filled. The raw bytes have the same big-endian
// layout from either source, so one decode serves both branches.
int read_interval(bool local, TPME_TrailPMIntervalEntry *entry, uint32_t *idf, const char *path, int slot)
{
    if (entry == nullptr || idf == nullptr || path == nullptr) {
        TRAILS_CONDITION();
        return -1;
    }
    uint8_t raw[TPME_RECORD_SIZE] = {};
    if (local) {
        if (DM_PMGet(path, raw) != OK || DM_PMGetIDF(path, idf) != OK)
            return -1;
    } else {
        // The record size is passed along, so both units must agree on TPME_RECORD_SIZE. A failure
        // is logged with slot and path, because the operator sees no more than a missing interval.
        if (RM_PMGet(slot, path, TPME_RECORD_SIZE, raw, RM_TIMEOUT_MS) != 0) {
            log_warning("TRAILS_ReadTrailPMInterval: RM_PMGet(%d, %s) failed", slot, path);
            return -1;
        }
        if (RM_PMGetIdf(slot, path, idf, RM_TIMEOUT_MS) != 0) {
            log_warning("TRAILS_ReadTrailPMInterval: RM_PMGetIdf(%d, %s) failed", slot, path);
            return -1;
        }
    }
    TPME_DecodeRecord(raw, entry);
    return 0;
}

// What stays the same while one trail is printed. The row is the trail's table index and also the
// number of its trail-pm instance; is_protected selects the longer counter line.
struct Show {
    bool standalone;
    int row;
    bool is_protected;

    // One interval of one end point: its header and counter line, or the missing line when
    // given (destinations of protected trails print nothing when missing).
    void interval(const TRAILS_TrailEdgeStruct &e, const char *param, int k, const char *head, const char *missing) const
    {
        char path[TRAILS_PATH_BUF];
        // For row 7 and the current quarter, the path ends in
        // trail-pm[7]/trail-endpoint1-pm-15[0].
        std::snprintf(path, sizeof path, "%s[%d]/%s[%d]", PM_PATH, row, param, k);
        // A stand-alone unit reads its own records whatever the slot says. Otherwise only an edge
        // in this unit's own slot is read here, and the rest go to the unit in that slot.
        bool local = standalone || e.SlotId == IDC_BOARD_SlotId();
        TPME_TrailPMIntervalEntry v{};
        uint32_t idf = 0;
        // A failed read does not stop the show: the function returns nothing, and the caller goes
        // on with the next interval.
        if (read_interval(local, &v, &idf, path, e.SlotId) != 0) {
            if (missing != nullptr)
                CMD_printf(missing, k);
            return;
        }
        // The caller's text is used as the format, so each head and missing string must hold
        // exactly one %d, for the interval number.
        CMD_printf(head, k);
        // X marks an interval whose flag is 1, the value TRAILS_TrailPMReset sets.
        char integrity = idf == 1 ? 'X' : 'V';
        if (is_protected)
            CMD_printf("ES(%d) SES(%d) BBE(%d) UAS(%d) Switch(%d) ActiveSec(%d) Integrity(%c)\n", int(v.ES), int(v.SES),
                       int(v.BBE), int(v.UAS), int(v.NumOfSwitches), int(v.ActivePathCount), integrity);
        else
            CMD_printf("ES(%d) SES(%d) BBE(%d) UAS(%d) Integrity(%c)\n", int(v.ES), int(v.SES), int(v.BBE), int(v.UAS),
                       integrity);
    }
};

// An unprotected trail has two end points: the source is counted by endpoint1 and the destination
// by endpoint2, each read from the unit of its own edge.
int show_trail(ENTITY_ID, const TRAILS_TrailStruct *t, int row, int i15, int i24)
{
    if (t == nullptr)
        return -1;
    Show s{TRAILS_GetRole() == TRAILS_ROLE_STANDALONE, row, false};
    // The destination is taken from element 1 of the list; the protected view uses elements 1 and
    // 2.
    const TRAILS_TrailEdgeStruct &src = t->SrcEdge, &dst = t->DestEdgeList[1];
    CMD_printf(" Source(");
    print_edge(src, "  -   ");
    CMD_printf(")");
    CMD_printf(" Destination(");
    print_edge(dst, "    -   ");
    CMD_printf(")\n");
    if (has_counters(src)) {
        s.interval(src, "trail-endpoint1-pm-15", i15, "Trail-source-15min-pm[%d]: \n",
                   "Trail-source-15min-pm[%d]: No PM for Interval\n");
        s.interval(src, "trail-endpoint1-pm-24", i24, "Trail-source-24hour-pm[%d]: \n",
                   "Trail-source-24hour-pm[%d]: No PM for Interval\n");
    }
    if (has_counters(dst)) {
        s.interval(dst, "trail-endpoint2-pm-15", i15, "Trail-destination-15min-pm[%d]:\t\n",
                   "Trail-destination-15min-pm[%d]: No PM for Interval\n");
        s.interval(dst, "trail-endpoint2-pm-24", i24, "Trail-destination-24hour-pm[%d]: \n",
                   "Trail-destination-24hour-pm[%d]: No PM for Interval\n");
    }
    // Without this line, a trail with no countable edge would print its header and nothing else.
    if (!has_counters(src) && !has_counters(dst))
        CMD_printf("No PM values are available when both interfaces are radio\n");
    return 0;
}

// Here endpoint1 and endpoint2 are the primary and secondary paths, not the two ends of the trail.
// Both are therefore read through the source edge, while the destinations use endpoint3 and
// endpoint4.
int show_protected_trail(ENTITY_ID id, const TRAILS_TrailStruct *t, int row, int i15, int i24)
{
    if (t == nullptr)
        return -1;
    Show s{TRAILS_GetRole() == TRAILS_ROLE_STANDALONE, row, true};
    // Zeroed first because a failed lookup is only logged: the show continues, and the time slots
    // then print as 0 unless the call filled them.
    TRAILS_TimeSlotsStruct ts{};
    if (TRAILS_GetTrailTSList(id, row, &ts) != 0)
        TRAILS_Unexpected("TRAILS_GetTrailTSList", __LINE__);
    const TRAILS_TrailEdgeStruct &src = t->SrcEdge;
    CMD_printf(" ProtectedTrailSource(");
    print_edge(src, "  -   ");
    CMD_printf(")\n");
    CMD_printf("PrimaryTS(%d)", ts.TS[0]);
    CMD_printf(" SecondaryTS(%d)", ts.TS[1]);
    CMD_printf("\n");
    s.interval(src, "trail-endpoint1-pm-15", i15, "Trail-primary-15min-pm[%d]: \n",
               "Trail-primary-15min-pm[%d]: No PM for Interval\n");
    s.interval(src, "trail-endpoint1-pm-24", i24, "Trail-primary-24hour-pm[%d]: \n",
               "Trail-primary-24hour-pm[%d]: No PM for Interval\n");
    s.interval(src, "trail-endpoint2-pm-15", i15, "Trail-secondary-15min-pm[%d]: \n",
               "Trail-secondary-15min-pm[%d]: No PM for Interval\n");
    s.interval(src, "trail-endpoint2-pm-24", i24, "Trail-secondary-24hour-pm[%d]: \n",
               "Trail-secondary-24hour-pm[%d]: No PM for Interval\n");
    // The destinations pass no missing text, so an interval that cannot be read leaves no line at
    // all.
    const TRAILS_TrailEdgeStruct &d1 = t->DestEdgeList[1], &d2 = t->DestEdgeList[2];
    if (has_counters(d1)) {
        s.interval(d1, "trail-endpoint3-pm-15", i15, "Trail-dest1-15min-pm[%d]: \n", nullptr);
        s.interval(d1, "trail-endpoint3-pm-24", i24, "Trail-dest1-24hour-pm[%d]: \n", nullptr);
    }
    if (has_counters(d2)) {
        s.interval(d2, "trail-endpoint4-pm-15", i15, "Trail-dest2-15min-pm[%d]: \n", nullptr);
        s.interval(d2, "trail-endpoint4-pm-24", i24, "Trail-dest2-24hour-pm[%d]: \n", nullptr);
    }
    return 0;
}

// The same row means different things in the two views, so the choice must follow the trail's own
// protection setting.
int show_one(ENTITY_ID id, const TRAILS_TrailStruct &t, int row, int i15, int i24)
{
    return TRAILS_IsProtected(t.ProtectedTrail) ? show_protected_trail(id, &t, row, i15, i24)
                                                : show_trail(id, &t, row, i15, i24);
}

// Intervals from two decimal arguments; false after printing the range refused. A negative
// number is too large.
bool intervals(const char *a15, const char *a24, int *i15, int *i24)
{
    // Text that does not start with a number converts to 0, which selects the current interval.
    // Zero is the running interval and 1 to 96, or 1 to 30, are finished ones, so both limits are
    // inclusive. The outputs are written only after both values pass.
    long v15 = std::strtol(a15, nullptr, 10), v24 = std::strtol(a24, nullptr, 10);
    if (v15 < 0 || v15 > MAX_15) {
        CMD_printf("The 15 minute interval (%ld) is to large. Range [0...%d]\n", v15, MAX_15);
        return false;
    }
    if (v24 < 0 || v24 > MAX_24) {
        CMD_printf("The 24 hour interval (%ld) is to large. Range [0...%d]\n", v24, MAX_24);
        return false;
    }
    *i15 = int(v15), *i24 = int(v24);
    return true;
}

// Callers hand in an uninitialised struct, so it is emptied before the database fills it.
int read_row(ENTITY_ID id, int row, TRAILS_TrailStruct *t)
{
    TRAILS_MakeEmptyTrail(t);
    if (TRAILS_GetTrailEntryFromDbByIndex(id, t, row) != 0) {
        TRAILS_CONDITION();
        return -1;
    }
    return 0;
}

}  // namespace

int TRAILS_PmShowAll(uint32_t id, int argc, char **argv)
{
    // The count is worked out again from argv before any test on it, so the checks below depend on
    // this result and not on the argc passed in.
    argc = TRAILS_CountArgs(argc, argv);
    if (help(argc, argv)) {
        CMD_printf("Show all trails PM's.\n");
        CMD_printf("Syntax: %s [15MinInterval 24HourInterval]\n", argv[0]);
        CMD_printf("If now parameters are supplied then show the current interval.\n");
        CMD_printf("User can request a specific previous 24 hour or 15 minute intervals.\n");
        CMD_printf("Example: %s 0 4\n", argv[0]);
        CMD_printf("Show the current 15 minute interval and 4 days old 24 hour interval.\n");
        return OK;
    }
    int i15 = 0, i24 = 0;
    // The intervals come as a pair or not at all, so valid counts are 1 and 3. With no pair, both
    // stay 0 and the current intervals are shown. A wrong count prints the usage and returns OK,
    // while a number out of range returns ERROR.
    if (argc == 3) {
        if (!intervals(argv[1], argv[2], &i15, &i24))
            return ERROR;
    } else if (argc != 1) {
        CMD_printf("Wrong number of arguments(%d). Possible formats: \n", argc);
        CMD_printf("%s - show the current interval\n", argv[0]);
        CMD_printf("%s [<15 min interval> <24 hour interval>]\n", argv[0]);
        return OK;
    }
    DM_LogMsg(id, DBG, "ShowAllTrailPMs: Interval15Min(%d) Interval24Hour(%d)\n", i15, i24);
    CMD_printf("%s", TRAILS_SEPARATOR_LINE);
    for (int row = 1; row <= TRAILS_MAX_NUMBER_OF_TRAILS; row++) {
        // Unused rows are skipped silently. For a valid row, a failed read ends the whole listing
        // with ERROR, and the trails already printed stay on the screen.
        if (TRAILS_GetTrailRecordState(id, row) != TRAILS_VALID_RECORD)
            continue;
        TRAILS_TrailStruct t;
        if (read_row(id, row, &t) != 0)
            return ERROR;
        CMD_printf("TrailId(%s) TrailIndex(%d):", t.Id, row);
        if (show_one(id, t, row, i15, i24) != 0)
            return ERROR;
        CMD_printf("%s", TRAILS_SEPARATOR_LINE);
    }
    return OK;
}

int TRAILS_PmShowById(uint32_t id, int argc, char **argv)
{
    argc = TRAILS_CountArgs(argc, argv);
    if (help(argc, argv)) {
        CMD_printf("Show all trails PM's for a given trail ID.\n");
        CMD_printf("Syntax: %s <TraliId> [15MinInterval 24HourInterval]\n", argv[0]);
        CMD_printf("If now parameters are supplied then show the current interval.\n");
        CMD_printf("User can request a specific previous 24 hour or 15 minute intervals.\n");
        CMD_printf("Example: %s trail54 0 4\n", argv[0]);
        CMD_printf("Show the current 15 minute interval and 4 days old 24 hour interval\n");
        CMD_printf("for trail Id Trail54.\n");
        return OK;
    }
    // The trail id alone, or the id with both intervals; a single interval is refused.
    if (argc != 2 && argc != 4) {
        CMD_printf("Wrong number of arguments(%d). Possible formats: \n", argc);
        CMD_printf("%s <id> - show the current interval\n", argv[0]);
        CMD_printf("%s <id> [<15 min interval> <24 hour interval>]\n", argv[0]);
        return OK;
    }
    // Checked before the id is logged or searched for. An id of exactly the maximum length is
    // accepted.
    if (std::strlen(argv[1]) > size_t(TRAILS_TRAIL_ID_MAX_LEN)) {
        CMD_printf("Wrong length of Trail ID(%d), Maximum is (%d):\n", int(std::strlen(argv[1])), TRAILS_TRAIL_ID_MAX_LEN);
        return ERROR;
    }
    DM_LogMsg(id, DBG, "ShowTrailPMsById: Trail(%s).\n", argv[1]);
    int i15 = 0, i24 = 0;
    // The interval arguments are one place further along than in TRAILS_PmShowAll, because the id
    // comes first. They are checked before the search, so a bad range is reported even for an
    // unknown trail.
    if (argc == 4 && !intervals(argv[2], argv[3], &i15, &i24))
        return ERROR;
    int row = NOT_FOUND;
    // Two ways to fail: the search reports an error, or it returns 0 and leaves the row at its
    // starting value. Both print the same message.
    if (TRAILS_FindTrailEntryById(id, argv[1], &row) != 0 || row == NOT_FOUND) {
        CMD_printf("Trail id %s is not present in the database. \n", argv[1]);
        return ERROR;
    }
    TRAILS_TrailStruct t;
    if (read_row(id, row, &t) != 0)
        return ERROR;
    TRAILS_PrintShelfLegend();
    // The id is printed from the database record, not from the argument typed.
    CMD_printf("TrailId(%s):", t.Id);
    // Turns the helpers' 0 or -1 into the command's OK or ERROR. Intervals that could not be read
    // do not count as failure here, since Show::interval reports them on the screen or skips them.
    return show_one(id, t, row, i15, i24) == 0 ? OK : ERROR;
}
