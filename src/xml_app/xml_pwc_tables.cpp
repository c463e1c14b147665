// The pseudowire card's DS0 bundle description and profile tables: rows read from the
// card table entity's slots (one parameter instance per slot, a slot in use when its id is
// not 0), changed by parameter sets and the entity's commands at the session privilege.
#include "xml_app/xml_pwc_tables.h"

#include "engine/command.h"
#include "engine/vrex.h"
#include "util/log.h"
#include "util/text_util.h"
#include "xml_app/xml_family.h"
#include "xml_app/xml_pwc_rows.h"
#include "xml_app/xml_rights.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Serves the card's configuration tables through one pattern of next-index, get-row, set-row,
// create-row and delete-row. A Table says where a family's slots live; next_index, get_row,
// set_cells and delete_row work from it, while its Steps decide how a failing step is logged and
// answered. The request's index cell is the walk's position: get_row moves it to the slot it
// really read, and next_index steps on from there. Changes are written to a parameter or sent as a
// command line through XML_PWC_Run. The shared operations hold the Table's mutex while they work.
constexpr int INTEGER = 0, TEXT = 1;
constexpr size_t DESC_MAX = 20;  // "bundle-desc" holds 21 bytes

// A failing step of a walk: the line it logs (none: NULL) and its answer (OWN: the failing
// call's own result).
constexpr int OWN = 2;
struct Step {
    const char *line;
    // OWN is a marker that failed() replaces by the failing call's result, so a step cannot be
    // made to answer a plain 2.
    int result;
};
// How a family's next-index and get-row answer their failing steps, and the walk's rules.
struct Steps {
    // A printf-style logger, so that a family can choose between log_err and log_debug for its
    // lines.
    void (*log)(const char *, ...);
    Step check, parse, entity, hidden, count, key;  // get-row
    // There is no entry here for a failed index check: next_index answers that one itself, with
    // slot 1 or with -1.
    Step next_entity, next_hidden, next_count, next_parse;
    bool stays_above;     // next-index keeps an index above the count (else wraps to 1)
    bool empty_outside;   // get-row of a slot outside the table: a row without cells
};

// The bundle description and profile tables: no lines, the family shape's answers.
const Steps quiet_steps = {log_err,
                           {nullptr, OWN}, {nullptr, OWN}, {nullptr, 1}, {nullptr, -1}, {nullptr, OWN}, {nullptr, -1},
                           {nullptr, 1}, {nullptr, -1}, {nullptr, OWN}, {nullptr, OWN},
                           false, false};
// The card's service OAM associations log every failing step.
const Steps ma_steps = {log_err,
                        {"test error!", -1}, {"parse failed!", -1}, {"etity error!", -1}, {"priv error!", -1},
                        {"instance num error!", -1}, {"inuse error!", -1},
                        {"eid failed!", -1}, {"hidden failed!", -1}, {"Instance failed!", -1}, {"parse failed!", -1},
                        true, true};
// Without log lines, as in quiet_steps. The differences are that a failed index check in get-row
// always answers -1 instead of the check's own result, and that both walk rules at the end are
// switched on.
const Steps md_steps = {log_err,
                        {nullptr, -1}, {nullptr, -1}, {nullptr, 1}, {nullptr, -1}, {nullptr, OWN}, {nullptr, -1},
                        {nullptr, 1}, {nullptr, -1}, {nullptr, OWN}, {nullptr, OWN},
                        true, true};

// The step's answer to a failing call's result rc, its line logged.
int failed(const Steps &steps, const Step &step, int rc)
{
    // The line is passed through "%s" so that a percent sign in it is never taken for a format.
    if (step.line != nullptr)
        steps.log("%s", step.line);
    // With quiet_steps a failed count gives back slot_count's own -1, while an entity that is not
    // found gives 1 whatever rc was.
    return step.result == OWN ? rc : step.result;
}

struct Table {
    const char *path;        // the card table instance
    const char *count;       // the parameter whose instances are the slots
    const char *set_count;   // the same for set-row
    const char *id;          // the slot's id parameter
    // The key column must be the first one: index_of checks just that column, and key_of compares
    // the cell's name with columns[0].name.
    const XML_TABLE_COLUMN *columns;
    int ncolumns;            // the last column is the row status (no parameter)
    bool raise_reads;        // get-row reads above the session's privilege
    // Held by reference, so the Steps must live as long as the Table; the ones used are constants
    // at namespace scope.
    const Steps &steps;
    // Recursive, so a thread that already holds it may enter another operation of the same table.
    // It belongs to the Table and not to the path; the DS0 channel functions take the bundles'
    // mutex because they work on the same instance.
    std::recursive_mutex mutex;
};

#define BUNDLES "/interfaces/pwc/ds0-bundles"
#define PROFILES "/interfaces/pwc/pw-profiles"
// The second field repeats the entry's place in the array. The bundle functions address columns by
// that place (1 the description, 2 the admin state, 3 the operational state, 4 the TDM port), so
// reordering or inserting entries means changing them too.
const XML_TABLE_COLUMN bundle_columns[] = {
    {0, 0, INTEGER, "genEquipServicesPWBundlesDescriptionBundleId", BUNDLES, "bundle-id"},
    {0, 1, TEXT, "genEquipServicesPWBundlesDescriptionBundleDesc", BUNDLES, "bundle-desc"},
    {0, 2, INTEGER, "genEquipServicesPWBundlesDescriptionBundleAdmin", BUNDLES, "admin"},
    {0, 3, INTEGER, "genEquipServicesPWBundlesDescriptionBundleOperStatus", BUNDLES, "oper-status"},
    {0, 4, INTEGER, "genEquipServicesPWBundlesDescriptionBundleTdmPort", BUNDLES, "bundle-tdm-port"},
    {0, 5, INTEGER, "genEquipServicesPWBundlesDescriptionRowStatus", BUNDLES, nullptr},
};
// Entries 1 to 17 are the ones a set-row may write, each straight to its parameter. The id at 0
// and the row status at 18 lie outside that range, so a parameter added before the status also
// needs a wider range in XML_PW_PROFILES_SetRow.
const XML_TABLE_COLUMN profile_columns[] = {
    {0, 0, INTEGER, "genEquipServicesPWProfilesPWProfileId", PROFILES, "pw-profile-id"},
    {0, 1, INTEGER, "genEquipServicesPWProfilesPayloadSize", PROFILES, "payload-size"},
    {0, 2, INTEGER, "genEquipServicesPWProfilesJitterBufferDepth", PROFILES, "jitter-buffer-depth"},
    {0, 3, INTEGER, "genEquipServicesPWProfilesLopsDetection", PROFILES, "lops-detection"},
    {0, 4, INTEGER, "genEquipServicesPWProfilesRtpHeaderUsed", PROFILES, "rtp-header-used"},
    {0, 5, INTEGER, "genEquipServicesPWProfilesRtpTimestampMode", PROFILES, "rtp-timestamp-mode"},
    {0, 6, INTEGER, "genEquipServicesPWProfilesRtpTimestampAbsFactor", PROFILES, "rtp-timestamp-abs-factor"},
    {0, 7, INTEGER, "genEquipServicesPWProfilesPayloadSuppression", PROFILES, "payload-suppression"},
    {0, 8, INTEGER, "genEquipServicesPWProfilesPayloadType", PROFILES, "payload-type"},
    {0, 9, INTEGER, "genEquipServicesPWProfilesConseqPacketsInSync", PROFILES, "conseq-packets-in-sync"},
    {0, 10, INTEGER, "genEquipServicesPWProfilesConseqMissPktsOutSync", PROFILES, "conseq-miss-pkts-out-sync"},
    {0, 11, INTEGER, "genEquipServicesPWProfilesPktLossTimeWindow", PROFILES, "pkt-loss-time-window"},
    {0, 12, INTEGER, "genEquipServicesPWProfilesExcessivePktLossThresh", PROFILES, "excessive-pkt-loss-thresh"},
    {0, 13, INTEGER, "genEquipServicesPWProfilesAlarmThresh", PROFILES, "alarm-thresh"},
    {0, 14, INTEGER, "genEquipServicesPWProfilesClearAlarmThresh", PROFILES, "clear-alarm-thresh"},
    {0, 15, INTEGER, "genEquipServicesPWProfilesMissingPktsToSes", PROFILES, "missing-pkts-to-ses"},
    {0, 16, INTEGER, "genEquipServicesPWProfilesDs0Filler", PROFILES, "ds0-filler"},
    {0, 17, INTEGER, "genEquipServicesPWProfilesCasAlarmPattern", PROFILES, "cas-alarm-pattern"},
    {0, 18, INTEGER, "genEquipServicesPWProfilesRowStatus", PROFILES, nullptr},
};

#define SOAM "/interfaces/pwc/soam"
// The last three entries have no parameter, so get_row fills them with fixed values: an empty text
// for 11, "0" for 12 and "1" for the row status at 13. XML_PW_SOAM_MA_CreateRow uses the places 0
// to 10 as fixed numbers.
const XML_TABLE_COLUMN ma_columns[] = {
    {0, 0, INTEGER, "genEquipServicesPWSOAMMALocalID", SOAM, "association.id"},
    {0, 1, TEXT, "genEquipServicesPWSOAMMALocalName", SOAM, "association.name"},
    {0, 2, INTEGER, "genEquipServicesPWSOAMMADomainID", SOAM, "association.md-id"},
    {0, 3, INTEGER, "genEquipServicesPWSOAMMAAdmin", SOAM, "association.admin"},
    {0, 4, INTEGER, "genEquipServicesPWSOAMMALocalMEP", SOAM, "association.local-mep"},
    {0, 5, INTEGER, "genEquipServicesPWSOAMMARemoteMEP", SOAM, "association.rmep"},
    {0, 6, INTEGER, "genEquipServicesPWSOAMMAVlanType", SOAM, "association.vlan-type"},
    {0, 7, INTEGER, "genEquipServicesPWSOAMMAVlanID", SOAM, "association.vlan-id"},
    {0, 8, INTEGER, "genEquipServicesPWSOAMMACCMInterval", SOAM, "association.ccm-interval"},
    {0, 9, INTEGER, "genEquipServicesPWSOAMMACCMAdmin", SOAM, "association.ccm-admin"},
    {0, 10, INTEGER, "genEquipServicesPWSOAMMACCMPriority", SOAM, "association.ccm-ltm-prio"},
    {0, 11, TEXT, "genEquipServicesPWSOAMMARemoteMEPAddr", SOAM, nullptr},
    {0, 12, INTEGER, "genEquipServicesPWSOAMMADefects", SOAM, nullptr},
    {0, 13, INTEGER, "genEquipServicesPWSOAMMARowStatus", SOAM, nullptr},
};
const XML_TABLE_COLUMN md_columns[] = {
    {0, 0, INTEGER, "genEquipServicesPWSOAMMDDomainID", SOAM, "domain.id"},
    {0, 1, TEXT, "genEquipServicesPWSOAMMDDomainName", SOAM, "domain.name"},
    {0, 2, INTEGER, "genEquipServicesPWSOAMMDDomainLevel", SOAM, "domain.level"},
    {0, 3, INTEGER, "genEquipServicesPWSOAMMDRowStatus", SOAM, nullptr},
};

// The number of "bundle-desc" instances is the number of slots, free ones included. Whether a slot
// is in use is a separate question, answered by its "bundle-id" being other than 0.
Table bundles{BUNDLES, "bundle-desc", "bundle-desc", "bundle-id", bundle_columns,
              int(sizeof bundle_columns / sizeof bundle_columns[0]), false, quiet_steps, {}};
Table profiles{PROFILES, "payload-size", "jitter-buffer-depth", "pw-profile-id", profile_columns,
               int(sizeof profile_columns / sizeof profile_columns[0]), false, quiet_steps, {}};
// Shares the soam instance with domains below, but counts its slots by its own "association."
// parameters. The true asks get_row to read above the session's privilege.
Table associations{SOAM, "association.id", "association.name", "association.id", ma_columns,
                   int(sizeof ma_columns / sizeof ma_columns[0]), true, ma_steps, {}};
Table domains{SOAM, "domain.id", "domain.id", "domain.id", md_columns, int(sizeof md_columns / sizeof md_columns[0]),
              true, md_steps, {}};

// The table's instance: 0, 1 when it is not found, -1 when the session sees nothing of it.
int instance(const Table &t, ENTITY_ID *id)
{
    // The two failures stay distinct, 1 for a missing instance and -1 for one hidden from the
    // session, because the DS0 functions return them to their caller as they are.
    if (DM_EntityFind(t.path, id) != OK)
        return 1;
    return XML_IsBranchEmpty(*id) != 0 ? -1 : 0;
}

int slot_count(ENTITY_ID id, const char *param, int *count)
{
    // The call's own error code is dropped, so a step marked OWN for the count always answers -1.
    return DM_GetNumOfInstnaces(id, param, count) == OK ? 0 : -1;
}

long leading(const char *text) { return XML_PWC_Leading(text); }
int may_run(ENTITY_ID id, const char *command) { return XML_PWC_MayRun(id, command); }
int run(const Table &t, const char *command, const std::string &line) { return XML_PWC_Run(t.path, command, line); }

// The index cell, parsed: 0, or the failing step's answer.
int index_of(const Table &t, const XML_ROW *request, int32_t *slot)
{
    // Must come first: the parse below follows request->cells->params without testing the pointers
    // and relies on this check having passed.
    int rc = XML_TABLE_CheckRowCells(request, t.columns, 1);
    if (rc != 0)
        return failed(t.steps, t.steps.check, rc);
    int64_t v = 0;
    // The number is read as 64 bits and its low 32 bits become the slot, so 4294967297 would
    // arrive as slot 1. Range checks are left to the caller, which knows the slot count.
    if (safe_parse_number(request->cells->params->value, &v, 10) != 0)
        return failed(t.steps, t.steps.parse, -1);
    *slot = int32_t(uint32_t(uint64_t(v)));
    return 0;
}

int next_index(Table &t, XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    const Steps &steps = t.steps;
    int rc = XML_TABLE_CheckRowCells(request, t.columns, 1);
    // A walk starts at slot 1: from a null index, and in the tables that keep an index above
    // their count from any index they cannot read.
    if (rc == -3 || (rc != 0 && steps.stays_above))
        return XML_FAMILY_SetIndex(request, 1);
    // An index that is present but does not pass the check ends the walk in the tables that wrap.
    // This answer is fixed and does not go through Steps.
    if (rc != 0)
        return -1;
    ENTITY_ID id = 0;
    int count = 0;
    int64_t v = 0;
    // The same order as in get_row: find the instance, test that the session sees it, count its
    // slots, and only then read the index.
    if (DM_EntityFind(t.path, &id) != OK)
        return failed(steps, steps.next_entity, 1);
    if (XML_IsBranchEmpty(id) != 0)
        return failed(steps, steps.next_hidden, -1);
    if ((rc = slot_count(id, t.count, &count)) != 0)
        return failed(steps, steps.next_count, rc);
    if (safe_parse_number(request->cells->params->value, &v, 10) != 0)
        return failed(steps, steps.next_parse, -1);
    int32_t slot = int32_t(uint32_t(uint64_t(v)));
    // With 8 slots, index 3 gives 4, index 8 gives 1 and index 12 stays 12. An index above the
    // count is therefore handed back unchanged instead of starting the walk again.
    if (steps.stays_above)
        return XML_FAMILY_SetIndex(request, slot == count ? 1 : slot < count ? slot + 1 : slot);
    // With 8 slots, index 3 gives 4, while 8, 12, 0 and negative numbers all give 1.
    return XML_FAMILY_SetIndex(request, slot > 0 && slot < count ? slot + 1 : 1);
}

int get_row(Table &t, XML_ROW *request, XML_ROW **reply)
{
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    const Steps &steps = t.steps;
    *reply = nullptr;
    int32_t slot = 0;
    // The reply is already null at this point, so a caller finds no row behind any failure
    // returned from here on.
    int rc = index_of(t, request, &slot);
    ENTITY_ID id = 0;
    int count = 0;
    if (rc != 0)
        return rc;
    if (DM_EntityFind(t.path, &id) != OK)
        return failed(steps, steps.entity, 1);
    // Has to stand before the privilege is raised below, so that visibility is judged with the
    // session's own rights.
    if (XML_IsBranchEmpty(id) != 0)
        return failed(steps, steps.hidden, -1);
    // The service OAM rows are the card's internal parameters: read at the unit's own
    // privilege, the session's restored on return.
    struct Raised {
        bool on;
        // Raises only when the table asks for it, and remembers that in on, so the destructor
        // restores exactly when something was raised. Being tied to the scope, the restore also
        // happens on every early return below.
        explicit Raised(bool raise) : on(raise) { if (on) DM_SetPrivilege(4); }
        ~Raised() { if (on) DM_RestorePrivilege(); }
    } raised(t.raise_reads);
    if ((rc = slot_count(id, t.count, &count)) != 0)
        return failed(steps, steps.count, rc);
    // A slot outside the table, or none in use from it on: no row, or a row without cells.
    auto none = [&] {
        // The row is stored through reply even though it has no cells. A caller of a table with
        // empty_outside thus gets 0 and an empty row, where the other tables give 0 and a null
        // reply.
        if (steps.empty_outside && (*reply = XML_FAMILY_NewRow()) == nullptr)
            return -1;
        return 0;
    };
    // Slots are counted from 1, so count itself is a valid slot and 0 is not.
    if (slot < 1 || slot > count)
        return none();
    // A free slot reads as the next one in use; with none left a walk goes on from the last.
    for (uint32_t in_use = 0;; slot++) {
        // If slots 6 to 8 of 8 are free and 6 was asked for, the index is set to 8 before the
        // "none" answer. The next step of the walk then starts from the end of the table, not from
        // 6 again.
        if (slot > count)
            return XML_FAMILY_SetIndex(request, count) != 0 ? -1 : none();
        // Only the id parameter decides whether a slot is in use. A failed read ends the whole
        // request, since skipping the slot could hide a row.
        if (DM_IntGetByName(id, t.id, slot, &in_use, 0) != OK)
            return failed(steps, steps.key, -1);
        if (in_use != 0)
            break;
    }
    // A walk goes on from the slot read, so a table walk reads each row once.
    if (XML_FAMILY_SetIndex(request, slot) != 0)
        return -1;
    XML_ROW *row = XML_FAMILY_NewRow();
    if (row == nullptr)
        return -1;
    for (int c = 0; c < t.ncolumns; c++) {
        // The value chosen next is a default that a column with a parameter overwrites. That
        // matters for group_status, which has no row status: its last column has a parameter, so
        // the "1" never shows there.
        const XML_TABLE_COLUMN &col = t.columns[c];
        // Columns without a parameter: an empty text, 0, and the row status 1 last.
        std::string value = col.kind == TEXT ? "" : c == t.ncolumns - 1 ? "1" : "0";
        bool null = false;
        if (col.param != nullptr && col.kind == TEXT) {
            // One byte more than the longest text, and the last byte is set to zero after the
            // read, so a value that fills the buffer still ends as a string.
            char text[DESC_MAX + 1] = "";
            // A text that cannot be read makes this one cell null and the row goes on. The
            // instance is looked up again first, and a failure there has the same effect.
            null = instance(t, &id) != 0 || DM_BufferGetByName(id, col.param, slot, int(sizeof text), text, 0) != OK;
            text[DESC_MAX] = '\0';
            value = text;
        } else if (col.param != nullptr) {
            uint32_t v = 0;
            null = DM_IntGetByName(id, col.param, slot, &v, 0) != OK;
            // The parameter is read as unsigned but written out as signed, so 0xFFFFFFFF appears
            // as "-1".
            value = std::to_string(int32_t(v));
        }
        // The row belongs to this function until it is stored in *reply, so a failure has to free
        // it here. After that the caller owns it.
        if (XML_FAMILY_AddCell(row, col.name, null ? nullptr : value.c_str()) != 0) {
            XML_ROW_FreeList(row);
            return -1;
        }
    }
    *reply = row;
    return 0;
}

// The slot of a set-row: 0 and the slot, 1 (nothing to change: the caller answers 0) or a
// failure.
int set_slot(Table &t, XML_ROW *request, ENTITY_ID *id, int32_t *slot)
{
    int rc = XML_FAMILY_Index(request, t.columns, slot);
    int count = 0;
    if (rc != 0)
        return rc;
    if (DM_EntityFind(t.path, id) != OK)
        return 1;
    if ((rc = slot_count(*id, t.set_count, &count)) != 0)
        return rc;
    // 2 is kept apart from 1, the answer for a missing instance, because set_cells turns just the
    // 2 into success. A request for slot 9 of 8 thus changes nothing and reports no error.
    return *slot >= 1 && *slot <= count ? 0 : 2;
}

const char *cell_value(const XML_ROW *request, const char *name) { return XML_PWC_CellValue(request, name); }

// The index cell named exactly as the key column, parsed: 0, or -1.
int key_of(const Table &t, const XML_ROW *request, int32_t *key)
{
    const XML_CELL *cell = request->cells;
    int64_t v = 0;
    // Each pointer is tested before it is followed, and the name must be the key column's full
    // name, so an index cell meant for another table is refused before its number is read.
    if (cell == nullptr || cell->params == nullptr || cell->params->name == nullptr ||
        std::strcmp(cell->params->name, t.columns[0].name) != 0 ||
        safe_parse_number(cell->params->value, &v, 10) != 0)
        return -1;
    *key = int32_t(v);
    return 0;
}

// A set-row's walk: the slot, then fn(id, slot, column, value) for every cell naming one of
// columns first .. last, in order. The first failure is returned; a slot outside the table
// changes nothing and gives 0.
template <class F> int set_cells(Table &t, XML_ROW *request, int first, int last, F &&fn)
{
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    ENTITY_ID id = 0;
    int32_t slot = 0;
    int rc = set_slot(t, request, &id, &slot);
    // Any other non-zero result goes back to the caller before a single cell has been applied.
    if (rc != 0)
        return rc == 2 ? 0 : rc;
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *p = cell->params;
        // A cell without a name or value is passed over and is no error. The same holds for a cell
        // naming a column outside first to last, such as the key or the row status.
        if (p == nullptr || p->name == nullptr || p->value == nullptr)
            continue;
        for (int c = first; c <= last; c++) {
            if (std::strcmp(p->name, t.columns[c].name) != 0)
                continue;
            // Cells take effect one after another, and nothing here takes back the earlier ones.
            // If the third cell fails, the first two stay applied although the request as a whole
            // reports a failure.
            if ((rc = fn(id, slot, c, p->value)) != 0)
                return rc;
            break;
        }
    }
    return 0;
}

// 1 when the session may run the command; else 0, the refusal logged when refused names
// a line.
int admitted(ENTITY_ID id, const char *command, const char *refused)
{
    if (may_run(id, command) == 1)
        return 1;
    if (refused != nullptr)
        log_err("%s", refused);
    return 0;
}

const char *const NO_ADD = "No privilege to add MD error!", *const NO_DELETE = "No privilege to delete MD error!";

int delete_row(Table &t, XML_ROW *request, const char *command, const char *refused = nullptr)
{
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    ENTITY_ID id = 0;
    int32_t key = 0;
    // The order matters: the right to run the command is settled before the request's content is
    // looked at, and key_of runs only after the cell check has passed. Every refusal gives the
    // same -1.
    if (DM_EntityFind(t.path, &id) != OK || admitted(id, command, refused) != 1 ||
        XML_TABLE_CheckRowCells(request, t.columns, 1) != 0 || key_of(t, request, &key) != 0)
        return -1;
    // The index value goes into the line as the command's argument, without a look at the slots,
    // for example "delete-bundle 7".
    return run(t, command, std::string(command) + " " + std::to_string(key));
}

}  // namespace

// Reads as strtol does: leading blanks are skipped and text after the digits is ignored, so "12
// ms" gives 12 and "abc" gives -1. A text of "-1" cannot be told from one without a number, which
// is why callers treat a negative result as absent or wrong.
long XML_PWC_Leading(const char *text)
{
    if (text == nullptr)
        return -1;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    return end == text ? -1 : v;
}

int XML_PWC_MayRun(ENTITY_ID id, const char *command)
{
    // XML_CanSet finds only parameters: a command's right is its access mode.
    return CMD_IsCommand(id, command) == 0 && CMD_ParamAccessMode(id, command) == 2 ? 1 : 0;
}

int XML_PWC_Run(const char *path, const char *command, const std::string &line)
{
    // The command's name is needed twice: as the last part of the path, here
    // "/interfaces/pwc/ds0-bundles/add-bundle" for instance, and as the first word of the line,
    // which the callers put there themselves.
    std::string full = std::string(path) + "/" + command;
    return XML_FAMILY_Run(full.c_str(), line);
}

// The pointer returned points into the request, so it is good only as long as the request's cells
// are. If a name occurs more than once, the first cell with a non-empty value wins.
const char *XML_PWC_CellValue(const XML_ROW *request, const char *name)
{
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *p = cell->params;
        if (p != nullptr && p->name != nullptr && p->value != nullptr && p->value[0] != '\0' &&
            std::strcmp(p->name, name) == 0)
            return p->value;
    }
    return nullptr;
}

int XML_PWC_SetIndex2(XML_ROW *row, int32_t first, int32_t second)
{
    // The first cell is written before the second, so when the second fails the row is left with a
    // new first index and its old second one.
    if (XML_FAMILY_SetIndex(row, first) != 0)
        return -1;
    return XML_FAMILY_SetIndexCell(row, 1, int64_t(second));
}

// ---------------------------------------------------------------------------------------
// Bundle descriptions

int XML_PW_BUNDLES_NextIndex(XML_ROW *request) { return next_index(bundles, request); }

int XML_PW_BUNDLES_GetRow(XML_ROW *request, XML_ROW **reply) { return get_row(bundles, request, reply); }

int XML_PW_BUNDLES_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    // The family helper receives the two functions that do the work and the columns, so a
    // single-step read and a whole-table read follow the same walk rules.
    return XML_FAMILY_GetNextRow({XML_PW_BUNDLES_NextIndex, XML_PW_BUNDLES_GetRow, bundle_columns}, request, reply);
}

int XML_PW_BUNDLES_GetTable(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetTable({XML_PW_BUNDLES_NextIndex, XML_PW_BUNDLES_GetRow, bundle_columns}, request, reply);
}

int XML_PW_BUNDLES_SetRow(XML_ROW *request)
{
    return set_cells(bundles, request, 1, 4, [](ENTITY_ID id, int32_t slot, int column, const char *value) {
        if (column == 1) {
            // A text of 20 characters fits and one of 21 is refused. The length handed on below
            // counts the closing zero as well, 21 bytes at the most.
            if (std::strlen(value) > DESC_MAX)
                return -1;
            return DM_SetParamByName(id, "bundle-desc", slot, int(std::strlen(value) + 1), value, DO_DEF);
        }
        int64_t v = 0;
        if (safe_parse_number(value, &v, 0) != 0)
            return -1;
        // The operational state and the TDM port are written straight to their parameters. Only
        // the admin state goes through a command.
        if (column != 2)
            return DM_IntSetByName(id, bundle_columns[column].param, slot, uint32_t(uint64_t(v)), DO_DEF);
        // The commands take the bundle's id, which the slot holds.
        const char *command = v == 2 ? "enable-bundle-by-id" : "disable-bundle-by-id";
        uint32_t bundle = 0;
        // An id of 0 means the slot is free, and there is no bundle to switch. Any admin value
        // other than 2 has chosen the disable command by now, which is looser than the check in
        // XML_PW_BUNDLES_CreateRow.
        if (may_run(id, command) != 1 || DM_IntGetByName(id, "bundle-id", slot, &bundle, 0) != OK || bundle == 0)
            return -1;
        return run(bundles, command, std::string(command) + " " + std::to_string(bundle));
    });
}

int XML_PW_BUNDLES_CreateRow(XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> lock(bundles.mutex);
    ENTITY_ID id = 0;
    if (DM_EntityFind(BUNDLES, &id) != OK || may_run(id, "add-bundle") != 1)
        return -1;
    // The cells are found by name, so their order in the request does not matter. A cell that is
    // absent or empty comes out as -1.
    long bundle = leading(cell_value(request, bundle_columns[0].name));
    long port = leading(cell_value(request, bundle_columns[4].name));
    long admin = leading(cell_value(request, bundle_columns[2].name));
    const char *oper = cell_value(request, bundle_columns[3].name);
    const char *desc = cell_value(request, bundle_columns[1].name);
    std::string word;
    // The bundle, the port and an admin value of 2 or 3 are required. The operational state may be
    // left out, but must start with a number of 0 or more when given; it is checked and not passed
    // on.
    if (bundle < 0 || port < 0 || (admin != 2 && admin != 3) || (oper != nullptr && leading(oper) < 0) ||
        XML_FAMILY_Word(desc != nullptr ? desc : "", DESC_MAX, &word) != 0)
        return -1;
    char line[160];
    // Bundle 5 on port 2 with admin value 2 gives "add-bundle 5 2 1 1 enable " followed by the
    // description word.
    std::snprintf(line, sizeof line, "add-bundle %ld %ld %d %d %s %s", bundle, port, 1, 1,
                  admin == 2 ? "enable" : "disable", word.c_str());
    return run(bundles, "add-bundle", line);
}

int XML_PW_BUNDLES_DeleteRow(XML_ROW *request) { return delete_row(bundles, request, "delete-bundle"); }

// ---------------------------------------------------------------------------------------
// The bundles' DS0 channels: one row per member channel, indexed by (bundle slot, channel)

namespace {

// Channels run from 1 to 31 and are bit numbers in the 32-bit "bundle-ds0-list" map, so bit 0 is
// never looked at.
constexpr int32_t LAST_DS0 = 31;

const XML_TABLE_COLUMN ds0_columns[] = {
    {0, 0, INTEGER, "genEquipServicesPWBundlesBundleId", BUNDLES, "bundle-id"},
    {0, 1, INTEGER, "genEquipServicesPWBundlesDs0List", BUNDLES, "bundle-ds0-list"},
    {0, 2, INTEGER, "genEquipServicesPWBundlesRowStatus", BUNDLES, nullptr},
};

// The two index cells parsed: 0, or -1.
int ds0_index(const XML_ROW *request, int32_t *slot, int32_t *channel)
{
    // Both numbers keep their low 32 bits only. Neither is checked against a range here:
    // XML_PW_DS0_NextIndex takes them as they are, while the row functions test them right after
    // the call.
    const XML_PARAM *first = XML_TABLE_IndexParam(request, 0), *second = XML_TABLE_IndexParam(request, 1);
    int64_t a = 0, b = 0;
    if (first == nullptr || second == nullptr || safe_parse_number(first->value, &a, 10) != 0 ||
        safe_parse_number(second->value, &b, 10) != 0)
        return -1;
    *slot = int32_t(uint32_t(uint64_t(a)));
    *channel = int32_t(uint32_t(uint64_t(b)));
    return 0;
}

int ds0_set_index(XML_ROW *request, int32_t slot, int32_t channel) { return XML_PWC_SetIndex2(request, slot, channel); }

}  // namespace

int XML_PW_DS0_NextIndex(XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> lock(bundles.mutex);
    // An index that is absent or unreadable starts the walk at the first channel of slot 1, before
    // the card is even looked up.
    if (XML_TABLE_CheckRowCells(request, ds0_columns, 2) != 0)
        return ds0_set_index(request, 1, 1);
    ENTITY_ID id = 0;
    int count = 0, rc = 0;
    int32_t slot = 0, channel = 0;
    // rc keeps the first failure, and the later calls are then not made. A missing instance thus
    // answers 1 and everything else -1.
    if ((rc = instance(bundles, &id)) != 0 || (rc = slot_count(id, "bundle-ds0-list", &count)) != 0 ||
        (rc = ds0_index(request, &slot, &channel)) != 0)
        return rc;
    // The walk ends at the last channel of the last slot: it does not wrap.
    if (slot > 0 && channel >= 1 && channel < LAST_DS0)
        channel++;
    else if (slot > 0 && slot < count && channel == LAST_DS0)
        slot++, channel = 1;
    // With 4 slots, (2, 5) gives (2, 6), (2, 31) gives (3, 1), and (4, 31) comes back unchanged,
    // which marks the end.
    return ds0_set_index(request, slot, channel);
}

int XML_PW_DS0_GetRow(XML_ROW *request, XML_ROW **reply)
{
    std::lock_guard<std::recursive_mutex> lock(bundles.mutex);
    *reply = nullptr;
    ENTITY_ID id = 0;
    int count = 0;
    int32_t slot = 0, channel = 0;
    int rc = XML_TABLE_CheckRowCells(request, ds0_columns, 2);
    if (rc != 0)
        return rc;
    if ((rc = instance(bundles, &id)) != 0 || (rc = slot_count(id, "bundle-id", &count)) != 0)
        return rc;
    // An index outside the table is an error here, unlike in get_row, where it gives an answer
    // without a row.
    if (ds0_index(request, &slot, &channel) != 0 || slot < 1 || slot > count || channel < 1 || channel > LAST_DS0)
        return -1;
    // From (slot, channel) on: the first member channel of a slot in use.
    for (;; slot++, channel = 1) {
        // No member channel is left. The index is set to the end position that
        // XML_PW_DS0_NextIndex leaves unchanged, and the answer is normally 0 with a null reply.
        if (slot > count)
            return ds0_set_index(request, count, LAST_DS0);
        uint32_t bundle = 0, map = 0;
        if (DM_IntGetByName(id, "bundle-id", slot, &bundle, 0) != OK)
            return -1;
        // Going on also sets the channel back to 1, so the channel asked for limits the search in
        // the first slot only.
        if (bundle == 0)
            continue;
        if (DM_IntGetByName(id, "bundle-ds0-list", slot, &map, 0) != OK)
            return -1;
        // With the map 0x24, bits 2 and 5 are set: from channel 3 the loop stops at 5, and from
        // channel 6 it runs on to 32, which sends the outer loop to the next slot. The range test
        // must come before the shift, since shifting a 32-bit value by 32 is undefined.
        while (channel <= LAST_DS0 && (map & (1u << channel)) == 0)
            channel++;
        if (channel <= LAST_DS0)
            break;
    }
    // A walk goes on from the channel read.
    if (ds0_set_index(request, slot, channel) != 0)
        return -1;
    // The index cell holds the slot but the row shows the bundle's id, and the two may differ. If
    // the id cannot be read, its cell is null and the row is still given.
    uint32_t bundle = 0;
    bool null = DM_IntGetByName(id, "bundle-id", slot, &bundle, 0) != OK;
    XML_ROW *row = XML_FAMILY_NewRow();
    if (row == nullptr || XML_FAMILY_AddCell(row, ds0_columns[0].name, null ? nullptr : std::to_string(bundle).c_str()) != 0 ||
        XML_FAMILY_AddCell(row, ds0_columns[1].name, std::to_string(channel).c_str()) != 0 ||
        XML_FAMILY_AddCell(row, ds0_columns[2].name, "1") != 0) {
        XML_ROW_FreeList(row);
        return -1;
    }
    *reply = row;
    return 0;
}

int XML_PW_DS0_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    // The 2 is the number of index cells, slot and channel.
    return XML_FAMILY_GetNextRow({XML_PW_DS0_NextIndex, XML_PW_DS0_GetRow, ds0_columns, 2}, request, reply);
}

int XML_PW_DS0_GetTable(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetTable({XML_PW_DS0_NextIndex, XML_PW_DS0_GetRow, ds0_columns, 2}, request, reply);
}

namespace {

// "add-channel" and "delete-channel" with the bundle's id, its TDM port and the channel.
int channel_command(ENTITY_ID id, const char *command, uint32_t bundle, int32_t channel)
{
    uint32_t port = 0;
    if (DM_IntGetByName(id, "bundle-tdm-port", int(bundle), &port, 0) != OK)
        return -1;
    // Bundle 5, port 2 and channel 7 give "add-channel 5 2 7". Three numbers of at most 11
    // characters each and the longer command name fit well within the buffer.
    char line[64];
    std::snprintf(line, sizeof line, "%s %u %u %d", command, bundle, port, channel);
    return run(bundles, command, line);
}

}  // namespace

int XML_PW_DS0_CreateRow(XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> lock(bundles.mutex);
    ENTITY_ID id = 0;
    if (DM_EntityFind(BUNDLES, &id) != OK || may_run(id, "add-channel") != 1)
        return -1;
    // This cell is taken as the bundle's id itself, whereas XML_PW_DS0_DeleteRow reads the same
    // cell as a slot and looks the id up.
    long bundle = leading(cell_value(request, ds0_columns[0].name));
    long channel = leading(cell_value(request, ds0_columns[1].name));
    // A missing cell shows as -1 and is refused. The upper bound keeps the casts below exact where
    // long is wider than 32 bits.
    if (bundle < 0 || channel < 0 || bundle > INT32_MAX || channel > INT32_MAX)
        return -1;
    return channel_command(id, "add-channel", uint32_t(bundle), int32_t(channel));
}

int XML_PW_DS0_DeleteRow(XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> lock(bundles.mutex);
    ENTITY_ID id = 0;
    int count = 0;
    int32_t slot = 0, channel = 0;
    if (DM_EntityFind(BUNDLES, &id) != OK || may_run(id, "delete-channel") != 1 ||
        slot_count(id, "bundle-id", &count) != 0)
        return -1;
    const XML_CELL *first = request->cells, *second = first != nullptr ? first->next : nullptr;
    // Unlike the create function, which searches by name, this one needs the bundle cell first and
    // the channel cell second. The lambda accepts a null cell, so a request with fewer than two
    // cells is refused and not followed.
    auto named = [](const XML_CELL *cell, const char *name) {
        return cell != nullptr && cell->params != nullptr && cell->params->name != nullptr &&
               std::strcmp(cell->params->name, name) == 0;
    };
    if (!named(first, ds0_columns[0].name) || !named(second, ds0_columns[1].name) ||
        ds0_index(request, &slot, &channel) != 0 || slot < 1 || slot > count || channel < 1 || channel > LAST_DS0)
        return -1;
    // The command takes the bundle's id, which the slot holds.
    uint32_t bundle = 0;
    // A free slot has no bundle to take the channel from, so the id 0 is refused before any line
    // is built.
    if (DM_IntGetByName(id, "bundle-id", slot, &bundle, 0) != OK || bundle == 0)
        return -1;
    return channel_command(id, "delete-channel", bundle, channel);
}

// ---------------------------------------------------------------------------------------
// Profiles

int XML_PW_PROFILES_NextIndex(XML_ROW *request) { return next_index(profiles, request); }

int XML_PW_PROFILES_GetRow(XML_ROW *request, XML_ROW **reply) { return get_row(profiles, request, reply); }

int XML_PW_PROFILES_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetNextRow({XML_PW_PROFILES_NextIndex, XML_PW_PROFILES_GetRow, profile_columns}, request,
                                 reply);
}

int XML_PW_PROFILES_GetTable(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetTable({XML_PW_PROFILES_NextIndex, XML_PW_PROFILES_GetRow, profile_columns}, request, reply);
}

int XML_PW_PROFILES_SetRow(XML_ROW *request)
{
    // The parameter's name comes from the column table, so one function serves all 17 settings.
    return set_cells(profiles, request, 1, 17, [](ENTITY_ID id, int32_t slot, int column, const char *value) {
        int64_t v = 0;
        if (safe_parse_number(value, &v, 0) != 0)
            return -1;
        return DM_IntSetByName(id, profile_columns[column].param, slot, uint32_t(uint64_t(v)), DO_DEF);
    });
}

int XML_PW_PROFILES_CreateRow(XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> lock(profiles.mutex);
    ENTITY_ID id = 0;
    if (DM_EntityFind(PROFILES, &id) != OK || may_run(id, "add-pw-profile") != 1)
        return -1;
    long profile = leading(cell_value(request, profile_columns[0].name));
    // Only the id is passed on. Other settings in the same request are not read, so they need a
    // set-row afterwards.
    return run(profiles, "add-pw-profile", "add-pw-profile " + std::to_string(profile));
}

int XML_PW_PROFILES_DeleteRow(XML_ROW *request) { return delete_row(profiles, request, "delete-pw-profile"); }

// ---------------------------------------------------------------------------------------
// Pseudowire services

namespace {

#define PWS "/interfaces/pwc/pws"
const XML_TABLE_COLUMN service_columns[] = {
    {0, 0, INTEGER, "genEquipServicesPWServicePWId", PWS, "pw-id"},
    {0, 1, INTEGER, "genEquipServicesPWServicePWType", PWS, "pw-type"},
    {0, 2, INTEGER, "genEquipServicesPWServicePsnType", PWS, "psn-type"},
    {0, 3, INTEGER, "genEquipServicesPWServiceTdmPort", PWS, "tdm-port-or-ds0bundle"},
    {0, 4, INTEGER, "genEquipServicesPWServiceDs0bundle", PWS, "tdm-port-or-ds0bundle"},
    {0, 5, INTEGER, "genEquipServicesPWServiceTdmProfileId", PWS, "pw-profile-id"},
    {0, 6, INTEGER, "genEquipServicesPWServicePsnTunnelProtection", PWS, "psn-tunnel-protection"},
    {0, 7, INTEGER, "genEquipServicesPWServicePsnTunnelOrGroupId", PWS, "psn-tunnel-or-group-id"},
    {0, 8, INTEGER, "genEquipServicesPWServiceSrcUdpPortOrEcid", PWS, "src-udp-port-or-ecid"},
    {0, 9, INTEGER, "genEquipServicesPWServiceDstUdpPortOrEcid", PWS, "dst-udp-port-or-ecid"},
    {0, 10, INTEGER, "genEquipServicesPWServiceAdmin", PWS, "admin"},
    {0, 11, INTEGER, "genEquipServicesPWServiceCrReference", PWS, "cr-master"},
    {0, 12, INTEGER, "genEquipServicesPWServiceOperStatus", PWS, "oper-status"},
    {0, 13, INTEGER, "genEquipServicesPWServiceRowStatus", PWS, nullptr},
};
// These are places in service_columns and must follow its order. The operational state and the row
// status behind CR are left out because no request supplies them, and CR + 1 is also the size of
// the array used for creating a row.
enum { PW_ID, PW_TYPE, PSN, TDM_PORT, DS0_BUNDLE, PROFILE, PROTECTION, TUNNEL, SRC, DST, ADMIN, CR };
// The highest id a set-row accepts. That function checks the id against this constant and not
// against the number of slots.
constexpr long PW_ID_LAST = 64;

// The TDM port and DS0 bundle columns name the same parameter, so a row read through this table
// shows one value in both.
Table services{PWS, "pw-type", "pw-type", "pw-id", service_columns,
               int(sizeof service_columns / sizeof service_columns[0]), false, quiet_steps, {}};

// The word of an admin, clock reference or protection value; NULL outside 0..3.
const char *service_word(long v)
{
    // 0 and 1 share a word; 2 and 3 are the enable and disable values the other tables use as
    // well. Callers must test for NULL before printing.
    static const char *const words[] = {"ori", "ori", "enable", "disable"};
    return v >= 0 && v <= 3 ? words[v] : nullptr;
}

}  // namespace

int XML_PW_SERVICES_NextIndex(XML_ROW *request) { return next_index(services, request); }

int XML_PW_SERVICES_GetRow(XML_ROW *request, XML_ROW **reply) { return get_row(services, request, reply); }

int XML_PW_SERVICES_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetNextRow({XML_PW_SERVICES_NextIndex, XML_PW_SERVICES_GetRow, service_columns}, request, reply);
}

int XML_PW_SERVICES_GetTable(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetTable({XML_PW_SERVICES_NextIndex, XML_PW_SERVICES_GetRow, service_columns}, request, reply);
}

int XML_PW_SERVICES_SetRow(XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> lock(services.mutex);
    ENTITY_ID id = 0;
    if (DM_EntityFind(PWS, &id) != OK || may_run(id, "modify-pw") != 1)
        return -1;
    // The pseudowire is addressed by the id in its named cell, not by a slot, so set_cells is not
    // used here. Id 12 with admin value 3 gives "modify-pw 12 disable".
    long pw = leading(cell_value(request, service_columns[PW_ID].name));
    long admin = leading(cell_value(request, service_columns[ADMIN].name));
    // Only the admin state changes on a row.
    if (pw < 1 || pw > PW_ID_LAST || (admin != 2 && admin != 3))
        return -1;
    return run(services, "modify-pw", "modify-pw " + std::to_string(pw) + (admin == 2 ? " enable" : " disable"));
}

int XML_PW_SERVICES_CreateRow(XML_ROW *request)
{
    static const char *const pw_types[] = {"e1-satop", "cespsn", "cas-cespsn"}, *const psn_types[] = {"udpip", "ethernet"};
    std::lock_guard<std::recursive_mutex> lock(services.mutex);
    ENTITY_ID id = 0;
    if (DM_EntityFind(PWS, &id) != OK || may_run(id, "add-pw") != 1)
        return -1;
    long n[CR + 1];
    for (int c = 0; c <= CR; c++) {
        const char *value = cell_value(request, service_columns[c].name);
        n[c] = leading(value);
        // An absent cell is let through as -1, since one of the port and bundle cells may be
        // missing. A cell that is there must start with a number of 0 or more.
        if (value != nullptr && n[c] < 0)
            return -1;
    }
    const char *cr = service_word(n[CR]), *admin = service_word(n[ADMIN]), *protection = service_word(n[PROTECTION]);
    // The type and the PSN kind are used as array subscripts further down, so they have to be
    // bounded first. The three words are required as well, because an absent cell gives NULL.
    if (n[PW_TYPE] < 0 || n[PW_TYPE] > 2 || n[PSN] < 0 || n[PSN] > 1 || cr == nullptr || admin == nullptr ||
        protection == nullptr)
        return -1;
    // A SAToP pseudowire carries a whole TDM port, the others a DS0 bundle.
    long port_or_bundle = n[PW_TYPE] == 0 ? n[TDM_PORT] : n[DS0_BUNDLE];
    // Only the port or bundle that the type calls for is tested, so the other one may be absent.
    // The upper bound also keeps each number to 10 digits, which makes the line fit its buffer.
    for (long v : {n[PW_ID], port_or_bundle, n[PROFILE], n[TUNNEL], n[SRC], n[DST]})
        if (v < 0 || v > INT32_MAX)
            return -1;
    char line[200];
    // Id 4, type 0, PSN 0, port 2, profile 1, tunnel 3, ports 5000 and 5001, clock reference 1,
    // admin 2 and protection 3 give "add-pw 4 e1-satop udpip 2 1 3 5000 5001 ori enable disable".
    std::snprintf(line, sizeof line, "add-pw %ld %s %s %ld %ld %ld %ld %ld %s %s %s", n[PW_ID], pw_types[n[PW_TYPE]],
                  psn_types[n[PSN]], port_or_bundle, n[PROFILE], n[TUNNEL], n[SRC], n[DST], cr, admin, protection);
    return run(services, "add-pw", line);
}

int XML_PW_SERVICES_DeleteRow(XML_ROW *request) { return delete_row(services, request, "delete-pw"); }

// ---------------------------------------------------------------------------------------
// The card's service OAM: maintenance associations and domains

namespace {

constexpr size_t NAME_MAX_CHARS = 20;  // the soam entity's names hold 21 bytes

// The leading numbers of the request's cells of columns 0 .. last but the name (column 1),
// -1 where absent; -1 for a negative number.
int numbers_of(const XML_ROW *request, const XML_TABLE_COLUMN *columns, int last, long *numbers)
{
    // XML_PWC_Leading is not enough here, because it gives -1 both for no number and for "-1". A
    // text such as "abc" counts as absent and is no error, while "-1" fails the whole request. The
    // caller's array needs last + 1 places, and place 1 always holds -1.
    for (int c = 0; c <= last; c++) {
        numbers[c] = -1;
        if (c == 1)
            continue;
        const char *value = cell_value(request, columns[c].name);
        if (value == nullptr)
            continue;
        char *end = nullptr;
        long v = std::strtol(value, &end, 10);
        if (end == value)
            continue;
        if (v < 0)
            return -1;
        numbers[c] = v;
    }
    return 0;
}

}  // namespace

int XML_PW_SOAM_MA_NextIndex(XML_ROW *request) { return next_index(associations, request); }

int XML_PW_SOAM_MA_GetRow(XML_ROW *request, XML_ROW **reply) { return get_row(associations, request, reply); }

int XML_PW_SOAM_MA_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetNextRow({XML_PW_SOAM_MA_NextIndex, XML_PW_SOAM_MA_GetRow, ma_columns}, request, reply);
}

int XML_PW_SOAM_MA_GetTable(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetTable({XML_PW_SOAM_MA_NextIndex, XML_PW_SOAM_MA_GetRow, ma_columns}, request, reply);
}

int XML_PW_SOAM_MA_SetRow(XML_ROW *request)
{
    return set_cells(associations, request, 1, 12, [](ENTITY_ID id, int32_t slot, int column, const char *value) {
        // A cell that tries to change the name or the remote address fails the request. Cells of
        // the other numeric columns are accepted and ignored, so a row that was read and sent back
        // with its texts is refused because of those texts.
        if (ma_columns[column].kind == TEXT)
            return -1;
        if (column != 3)
            return 0;  // only the admin state changes on a row
        int64_t v = 0;
        if (safe_parse_number(value, &v, 0) != 0 || may_run(id, "association-admin") != 1)
            return -1;
        // The command gets the slot number. Value 2 enables and every other number disables, so
        // slot 4 with 2 gives "association-admin 4 enable".
        return run(associations, "association-admin",
                   "association-admin " + std::to_string(slot) + (v == 2 ? " enable" : " disable"));
    });
}

int XML_PW_SOAM_MA_CreateRow(XML_ROW *request)
{
    static const char *const intervals[] = {"none", "3.3ms", "10ms", "100ms", "1s", "10s", "1min", "10min"};
    std::lock_guard<std::recursive_mutex> lock(associations.mutex);
    ENTITY_ID id = 0;
    // One place for each of the columns 0 to 10, the range asked of numbers_of below.
    long n[11];
    if (DM_EntityFind(SOAM, &id) != OK || admitted(id, "association-add", NO_ADD) != 1)
        return -1;
    const char *name = cell_value(request, ma_columns[1].name);
    // The name goes between single quotes in the command line, so it has to pass the quoting check
    // first. A missing name is sent as an empty pair of quotes.
    if (numbers_of(request, ma_columns, 10, n) != 0 || !XML_FAMILY_Quotable(name != nullptr ? name : "", NAME_MAX_CHARS))
        return -1;
    // The VLAN id counts only for this type. For any other type the line says "none" and 0,
    // whatever id the request holds.
    bool c_type = n[6] == 1;
    char line[200];
    // Association 1 in domain 2 named a, VLAN type 1, VLAN 100, end points 10 and 20, interval 4,
    // checks enabled (2), priority 7 and admin 3 give "association-add 1 2 'a' c-type 100 10 20 1s
    // enable 7 disable ". An interval that is absent or outside 0 to 7 becomes "none", which also
    // keeps the array access in bounds.
    std::snprintf(line, sizeof line, "association-add %ld %ld '%s' %s %ld %ld %ld %s %s %ld %s ", n[0], n[2],
                  name != nullptr ? name : "", c_type ? "c-type" : "none", c_type ? n[7] : 0L, n[4], n[5],
                  n[8] >= 0 && n[8] <= 7 ? intervals[n[8]] : "none", n[9] == 2 ? "enable" : "disable", n[10],
                  n[3] == 2 ? "enable" : "disable");
    return run(associations, "association-add", line);
}

int XML_PW_SOAM_MA_DeleteRow(XML_ROW *request) { return delete_row(associations, request, "association-remove", NO_DELETE); }

int XML_PW_SOAM_MD_NextIndex(XML_ROW *request) { return next_index(domains, request); }

int XML_PW_SOAM_MD_GetRow(XML_ROW *request, XML_ROW **reply) { return get_row(domains, request, reply); }

int XML_PW_SOAM_MD_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetNextRow({XML_PW_SOAM_MD_NextIndex, XML_PW_SOAM_MD_GetRow, md_columns}, request, reply);
}

int XML_PW_SOAM_MD_GetTable(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetTable({XML_PW_SOAM_MD_NextIndex, XML_PW_SOAM_MD_GetRow, md_columns}, request, reply);
}

// A domain cannot be changed in place: each request is refused without being read. To alter one it
// has to be removed and added again.
int XML_PW_SOAM_MD_SetRow(XML_ROW *) { return -1; }

int XML_PW_SOAM_MD_CreateRow(XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> lock(domains.mutex);
    ENTITY_ID id = 0;
    long n[3];
    if (DM_EntityFind(SOAM, &id) != OK || admitted(id, "domain-add", NO_ADD) != 1)
        return -1;
    const char *name = cell_value(request, md_columns[1].name);
    if (numbers_of(request, md_columns, 2, n) != 0 || !XML_FAMILY_Quotable(name != nullptr ? name : "", NAME_MAX_CHARS))
        return -1;
    char line[96];
    // Domain 2 named west at level 5 gives "domain-add 2 'west' 5". n[1] is not used, since
    // numbers_of leaves the name's place at -1.
    std::snprintf(line, sizeof line, "domain-add %ld '%s' %ld", n[0], name != nullptr ? name : "", n[2]);
    return run(domains, "domain-add", line);
}

int XML_PW_SOAM_MD_DeleteRow(XML_ROW *request) { return delete_row(domains, request, "domain-remove", NO_DELETE); }

// ---------------------------------------------------------------------------------------
// PSN tunnel groups: their status and their configuration

namespace {

#define GROUPS "/interfaces/pwc/tunnel-groups"
const XML_TABLE_COLUMN group_status_columns[] = {
    {0, 0, INTEGER, "genEquipServicesPWPSNTunnelGroupStatusTunnelGroupID", GROUPS, "tunnel-group-id"},
    {0, 1, INTEGER, "genEquipServicesPWPSNTunnelGroupStatusCurrActiveTunnel", GROUPS, "curr-active-tunnel"},
    {0, 2, INTEGER, "genEquipServicesPWPSNTunnelGroupStatusNumProtSwitches", GROUPS, "num-prot-switches"},
};
// The switch to standby has no parameter, so it always reads as "0". Writing it is an action and
// not a stored setting; XML_PW_GROUPS_SetRow finds it by its place, 3.
const XML_TABLE_COLUMN group_columns[] = {
    {0, 0, INTEGER, "genEquipServicesPWPSNTunnelGroupsTunnelGroupID", GROUPS, "tunnel-group-id"},
    {0, 1, INTEGER, "genEquipServicesPWPSNTunnelGroupsTunnelIDPrimary", GROUPS, "tunnel-id-primary"},
    {0, 2, INTEGER, "genEquipServicesPWPSNTunnelGroupsTunnelIDSecondary", GROUPS, "tunnel-id-secondary"},
    {0, 3, INTEGER, "genEquipServicesPWPSNTunnelGroupsSwitchToStandby", GROUPS, nullptr},
    {0, 4, INTEGER, "genEquipServicesPWPSNTunnelGroupsRowStatus", GROUPS, nullptr},
};

// The groups' walks trace each failing step to the daemon's log.
const Steps group_steps = {log_debug,
                           {"test error", -1}, {"parse erro!r", -1}, {"entity error", 1}, {"priv error", -1},
                           {"instances error", OWN}, {"inuse error", -1},
                           {nullptr, 1}, {nullptr, -1}, {nullptr, OWN}, {nullptr, OWN},
                           true, true};

// Shows the same slots as groups below, with other columns and a mutex of its own.
Table group_status{GROUPS, "tunnel-group-id", "tunnel-group-id", "tunnel-group-id", group_status_columns,
                   int(sizeof group_status_columns / sizeof group_status_columns[0]), false, group_steps, {}};
Table groups{GROUPS, "tunnel-group-id", "tunnel-id-primary", "tunnel-group-id", group_columns,
             int(sizeof group_columns / sizeof group_columns[0]), false, group_steps, {}};

// Logs a line and hands the result back, so that a failing step can do both in one return
// statement.
int traced(const char *line, int result)
{
    log_debug("%s", line);
    return result;
}

}  // namespace

int XML_PW_GROUP_STATUS_NextIndex(XML_ROW *request) { return next_index(group_status, request); }

int XML_PW_GROUP_STATUS_GetRow(XML_ROW *request, XML_ROW **reply) { return get_row(group_status, request, reply); }

int XML_PW_GROUP_STATUS_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetNextRow({XML_PW_GROUP_STATUS_NextIndex, XML_PW_GROUP_STATUS_GetRow, group_status_columns},
                                 request, reply);
}

int XML_PW_GROUP_STATUS_GetTable(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetTable({XML_PW_GROUP_STATUS_NextIndex, XML_PW_GROUP_STATUS_GetRow, group_status_columns},
                               request, reply);
}

int XML_PW_GROUPS_NextIndex(XML_ROW *request) { return next_index(groups, request); }

int XML_PW_GROUPS_GetRow(XML_ROW *request, XML_ROW **reply) { return get_row(groups, request, reply); }

int XML_PW_GROUPS_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetNextRow({XML_PW_GROUPS_NextIndex, XML_PW_GROUPS_GetRow, group_columns}, request, reply);
}

int XML_PW_GROUPS_GetTable(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetTable({XML_PW_GROUPS_NextIndex, XML_PW_GROUPS_GetRow, group_columns}, request, reply);
}

int XML_PW_GROUPS_SetRow(XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> lock(groups.mutex);
    log_debug("DECLARE_SET_TABLE_ROW_FUNC(genEquipServicesPWPSNTunnelGroupsTable)");
    ENTITY_ID id = 0;
    int count = 0;
    int64_t v = 0;
    // These checks are written out instead of using set_cells, because each failing step has its
    // own log line and answer.
    int rc = XML_TABLE_CheckRowCells(request, group_columns, 1);
    if (rc != 0)
        return traced("TestTableIndex fail!!!", rc);
    if (DM_EntityFind(GROUPS, &id) != OK)
        return traced("DM_EntityFind fail!!!", 1);
    if (slot_count(id, "tunnel-id-primary", &count) != 0)
        return traced("DM_GetNumOfInstnaces fail!!!", -1);
    if (safe_parse_number(request->cells->params->value, &v, 10) != 0)
        return traced("safe_parse_number fail!!!", -1);
    // The test is made on the 64-bit value, so the cast below cannot change it. A group outside
    // the table is no error, the same rule as in set_cells.
    if (v < 1 || v > count)
        return 0;
    const int32_t slot = int32_t(v);
    // Only the switch to the standby tunnel is a change of a row.
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *p = cell->params;
        // Cells of other columns are passed over silently, so a request that only tries to change
        // a tunnel id gets 0 and changes nothing.
        if (p == nullptr || p->name == nullptr || p->value == nullptr || std::strcmp(p->name, group_columns[3].name) != 0)
            continue;
        int64_t sw = 0;
        if (safe_parse_number(p->value, &sw, 0) != 0) {
            log_debug("safe_parse_number fail for %s, i=%d\n", p->name, 3);
            return -1;
        }
        // Only the value 1 triggers the switch. The first cell with this name decides the answer,
        // and later cells are not looked at.
        if (sw != 1)
            return 0;
        std::string line = "switch-to-standby " + std::to_string(slot);
        log_debug("%s", line.c_str());
        if ((rc = run(groups, "switch-to-standby", line)) != 0)
            log_debug("DM_IntSetByName fail for %s, i=%d\n", p->name, 3);
        return rc;
    }
    return 0;
}

int XML_PW_GROUPS_CreateRow(XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> lock(groups.mutex);
    log_debug("DECLARE_CREATE_TABLE_ROW_FUNC5(genEquipServicesPWPSNTunnelGroupsTable");
    ENTITY_ID id = 0;
    if (DM_EntityFind(GROUPS, &id) != OK)
        return traced("entity hid error", -1);
    if (admitted(id, "add-tunnel-group", NO_ADD) != 1)
        return -1;
    long n[3];
    for (int c = 0; c < 3; c++) {
        const char *value = cell_value(request, group_columns[c].name);
        // A value that is present must lie within 0 to INT32_MAX. An absent one passes and leaves
        // -1 in its place in the line.
        n[c] = leading(value);
        if (value != nullptr && (n[c] < 0 || n[c] > INT32_MAX)) {
            log_debug("sscanf error=%ld\n", n[c]);
            return -1;
        }
    }
    char line[64];
    // Group 3 with primary tunnel 1 and secondary tunnel 2 gives "add-tunnel-group 3 1 2".
    std::snprintf(line, sizeof line, "add-tunnel-group %ld %ld %ld", n[0], n[1], n[2]);
    log_debug("%s", line);
    int rc = run(groups, "add-tunnel-group", line);
    log_debug("return");
    return rc;
}

int XML_PW_GROUPS_DeleteRow(XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> lock(groups.mutex);
    ENTITY_ID id = 0;
    if (DM_EntityFind(GROUPS, &id) != OK)
        return traced("entity eid error", -1);
    // The right is tested before the index, as in delete_row. The steps are spelled out here so
    // that each one can leave its own trace line.
    if (admitted(id, "delete-tunnel-group", NO_DELETE) != 1)
        return -1;
    log_debug("DECLARE_DELETE_TABLE_ROW_FUNC(genEquipServicesPWPSNTunnelGroupsTable");
    if (XML_TABLE_CheckRowCells(request, group_columns, 1) != 0)
        return traced("delete index error", -1);
    int32_t key = 0;
    // key_of tests the name again, but doing it here first gives a wrong column and an unreadable
    // number different log lines. The check above must have passed before these pointers are
    // followed.
    if (std::strcmp(request->cells->params->name, group_columns[0].name) != 0)
        return traced("delete2 mib error", -1);
    if (key_of(groups, request, &key) != 0)
        return traced("delete2 parse error", -1);
    std::string line = "delete-tunnel-group " + std::to_string(key);
    log_debug("%s", line.c_str());
    return run(groups, "delete-tunnel-group", line);
}
