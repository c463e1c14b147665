// The installed application packages as a row table.
#include "xml_app/xml_software_tables.h"

#include "engine/vrex.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/param_array.h"
#include "engine/param_int.h"
#include "util/text_util.h"
#include "xml_app/xml_rights.h"
#include "xml_app/xml_family.h"

#include <cstring>
#include <mutex>
#include <string>

namespace {

// Serves two read tables built on the same family code: package records decoded from fixed-offset
// binary buffers, and per-slot installation timers read as integers. For the packages, records()
// finds the instance and the count on each request. For the timers, load_timers() does the same
// work behind a unit check, a cached instance id and a visibility check. Each family gives its
// NextIndex, GetRow and column table to the shared code, which does the next-row and table reads.
// Only the timers accept writes: a timer value, or an abort command.
const char *const SOFTWARE = "/management/mng-services/mng-software";
const char *const VERSIONS = "application-version";
constexpr int RECORD = 316;

XML_TABLE_COLUMN columns[] = {
    {0, 0, 0, "genEquipMngSwIDUVersionsCounter", SOFTWARE, ""},
    {0, 1, 1, "genEquipMngSwIDUVersionsPackageName", SOFTWARE, VERSIONS},
    {0, 2, 1, "genEquipMngSwIDUVersionsTargetDevice", SOFTWARE, VERSIONS},
    {0, 3, 1, "genEquipMngSwIDUVersionsRunningVersion", SOFTWARE, VERSIONS},
    {0, 4, 1, "genEquipMngSwIDUVersionsInstalledVersion", SOFTWARE, VERSIONS},
    {0, 5, 1, "genEquipMngSwIDUVersionsUpgradePackage", SOFTWARE, VERSIONS},
    {0, 6, 1, "genEquipMngSwIDUVersionsDowngradePackage", SOFTWARE, VERSIONS},
};
// The record offset of each text column; a field ends at the next one.
constexpr size_t FIELDS[] = {4, 24, 146, 176, 255, 285};
// Not simply the next entry of FIELDS, because the record holds fields this table does not show.
// The second field, for example, runs from 24 to 36 and not to 146. The widths are 20, 12, 30, 30,
// 30 and 31 bytes; both arrays must stay the same length and in column order.
constexpr size_t FIELD_ENDS[] = {24, 36, 176, 206, 285, RECORD};

const XML_FAMILY family = {XML_SW_VERSIONS_NextIndex, XML_SW_VERSIONS_GetRow, columns};

// The software instance and its number of package records: 0, 1 without the instance, or the
// count's failure.
int records(ENTITY_ID *id, int *count)
{
    // The lookup is repeated on every call, and its failure is folded to 1 so that NextIndex can
    // tell a missing instance from a failed count.
    if (DM_EntityFind(SOFTWARE, id) != OK)
        return 1;
    return DM_GetNumOfInstnaces(*id, VERSIONS, count);
}

const char *const TIMERS = "/management/mng-services/mng-software/";
XML_TABLE_COLUMN timer_columns[] = {
    {0, 0, 0, "genEquipMngSwTimerSlotNumber", TIMERS, ""},
    {0, 1, 0, "genEquipMngSwTimerInstallationTimer", TIMERS, "installation-timer"},
    {0, 2, 0, "genEquipMngSwTimerTimeToInstall", TIMERS, "time-to-install"},
    {0, 3, 0, "genEquipMngSwTimerTimerAbort", TIMERS, ""},
};
const XML_FAMILY timer_family = {XML_SW_TIMER_NextIndex, XML_SW_TIMER_GetRow, timer_columns};
std::mutex timer_mutex;  // the cached instance id

// The timers' instance, index and slot count: 0, -1 off a shelf's main unit or for a branch
// the session cannot see, the index check's result, or the engine's failure.
int load_timers(XML_ROW *request, ENTITY_ID *id, int32_t *index, int *count)
{
    if (IDC_BOARD_IsXcExtension() == 1 || IDC_BOARD_SlotId() == 0)
        return -1;
    {
        // Held while the cached id is tested, filled and read, so that two requests cannot fill
        // the columns at the same time.
        std::lock_guard<std::mutex> hold(timer_mutex);
        // Entity 0 means not looked up yet; a failed lookup stores nothing and is tried again by
        // the next request.
        if (timer_columns[0].entity == 0) {
            ENTITY_ID found = 0;
            int rc = DM_EntityFind(TIMERS, &found);
            if (rc != OK)
                return rc;
            for (XML_TABLE_COLUMN &column : timer_columns)
                column.entity = int32_t(found);
        }
        *id = ENTITY_ID(timer_columns[0].entity);
    }
    // Asked on every request, since the cached id says nothing about what the current session may
    // see.
    if (XML_IsBranchEmpty(*id) == 1)
        return -1;
    int rc = XML_FAMILY_Index(request, timer_columns, index);
    if (rc != 0)
        return rc;
    // The slot count is the number of instances of the installation timer, so it sets the upper
    // bound for reads and writes alike.
    return DM_GetNumOfInstnaces(*id, "installation-timer", count);
}

}  // namespace

int XML_SW_VERSIONS_NextIndex(XML_ROW *request)
{
    int32_t index = 0;
    // An index that fails its check starts the walk at record 1, before the engine is asked for
    // anything.
    if (XML_FAMILY_Index(request, columns, &index) != 0)
        return XML_FAMILY_SetIndex(request, 1);
    ENTITY_ID id = 0;
    int count = 0;
    int rc = records(&id, &count);
    if (rc == 1)
        return 0;  // the index stays; the get-row that follows fails
    if (rc != OK)
        return rc;
    // With 5 records, index 2 gives 3, and 5 wraps to 1; so does any index outside the range.
    return XML_FAMILY_SetIndex(request, index >= 1 && index < count ? index + 1 : 1);
}

int XML_SW_VERSIONS_GetRow(XML_ROW *request, XML_ROW **reply)
{
    *reply = nullptr;
    int rc = XML_TABLE_CheckRowCells(request, columns, 1);
    if (rc != 0)
        return rc;
    ENTITY_ID id = 0;
    int count = 0;
    if ((rc = records(&id, &count)) != OK)
        return rc;
    int32_t index = 0;
    if ((rc = XML_FAMILY_Index(request, columns, &index)) != 0)
        return rc;
    // Records count from 1, so 0 is out of range too. Unlike the timer table, which answers 0 with
    // a null reply, this is an error.
    if (index < 1 || index > count)
        return -1;
    char rec[RECORD] = {};
    // The record is read at privilege 4, whatever level the session has. The level must be put
    // back before any return, which is why the result is tested only after DM_RestorePrivilege.
    DM_SetPrivilege(4);
    rc = DM_BufferGetByName(id, VERSIONS, index, RECORD, rec, 0);
    DM_RestorePrivilege();
    if (rc != OK)
        return -1;
    // Offset 4 is the first byte of the package name, the same as FIELDS[0]. An empty name gives
    // success with the reply left null.
    if (rec[4] == '\0')
        return 0;
    XML_ROW *row = XML_FAMILY_NewRow();
    std::string counter = std::to_string(index);
    bool ok = row != nullptr && XML_FAMILY_AddCell(row, columns[0].name, counter.c_str()) == 0;
    for (size_t f = 0; ok && f < std::size(FIELDS); f++) {
        // The length is capped at the field's end, so a name that fills its field without a
        // closing zero does not run into the next one. Column 0 is the counter, hence f + 1 for
        // the name.
        std::string text(rec + FIELDS[f], strnlen(rec + FIELDS[f], FIELD_ENDS[f] - FIELDS[f]));
        ok = XML_FAMILY_AddCell(row, columns[f + 1].name, text.c_str()) == 0;
    }
    if (!ok) {
        XML_ROW_FreeList(row);
        return -1;
    }
    *reply = row;
    return 0;
}

int XML_SW_VERSIONS_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetNextRow(family, request, reply);
}

int XML_SW_VERSIONS_GetTable(XML_ROW *request, XML_ROW **reply) { return XML_FAMILY_GetTable(family, request, reply); }

int XML_SW_TIMER_NextIndex(XML_ROW *request)
{
    ENTITY_ID id = 0;
    int32_t index = 0;
    int count = 0;
    int rc = load_timers(request, &id, &index, &count);
    // A -3 from the index check starts the walk at slot 1; other failures are passed on.
    if (rc == -3)
        return XML_FAMILY_SetIndex(request, 1);
    if (rc != 0)
        return rc;
    // The slot after the last is 1 again: with 6 slots, 5 gives 6 and 6 gives 1.
    return XML_FAMILY_SetIndex(request, index >= 1 && index + 1 <= count ? index + 1 : 1);
}

int XML_SW_TIMER_GetRow(XML_ROW *request, XML_ROW **reply)
{
    *reply = nullptr;
    ENTITY_ID id = 0;
    int32_t index = 0;
    int count = 0;
    int rc = load_timers(request, &id, &index, &count);
    if (rc != 0)
        return rc;
    // A slot out of range reads as no row: 0 with a null reply.
    if (index < 1 || index > count)
        return 0;
    XML_ROW *row = XML_FAMILY_NewRow();
    std::string slot = std::to_string(index);
    bool ok = row != nullptr && XML_FAMILY_AddCell(row, timer_columns[0].name, slot.c_str()) == 0;
    for (int c = 1; ok && c <= 2; c++) {
        uint32_t value = 0;
        bool read = DM_IntGetByName(id, timer_columns[c].param, index, &value, 0) == OK;
        // Shown signed, so a stored 0xFFFFFFFF appears as "-1". If the read failed, the cell is
        // added with a null text instead and the row goes on.
        std::string text = std::to_string(int32_t(value));
        ok = XML_FAMILY_AddCell(row, timer_columns[c].name, read ? text.c_str() : nullptr) == 0;
    }
    // The abort column is a command with no stored value, so it reads as a constant 0.
    ok = ok && XML_FAMILY_AddCell(row, timer_columns[3].name, "0") == 0;
    if (!ok) {
        XML_ROW_FreeList(row);
        return -1;
    }
    *reply = row;
    return 0;
}

int XML_SW_TIMER_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetNextRow(timer_family, request, reply);
}

int XML_SW_TIMER_GetTable(XML_ROW *request, XML_ROW **reply)
{
    return XML_FAMILY_GetTable(timer_family, request, reply);
}

int XML_SW_TIMER_SetRow(XML_ROW *request)
{
    ENTITY_ID id = 0;
    int32_t index = 0;
    int count = 0;
    int rc = load_timers(request, &id, &index, &count);
    if (rc != 0)
        return rc;
    if (index < 1 || index > count)
        return -1;
    // The first timer or abort cell decides; the others are passed over.
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *param = cell->params;
        if (param == nullptr || param->name == nullptr)
            continue;
        bool timer = std::strcmp(param->name, timer_columns[1].name) == 0;
        bool abort = std::strcmp(param->name, timer_columns[3].name) == 0;
        if (!timer && !abort)
            continue;
        int64_t value = 0;
        // Once a cell is recognized, a missing or unreadable value fails the request; later cells
        // are not tried.
        if (param->value == nullptr || safe_parse_number(param->value, &value, 0) != 0)
            return -1;
        if (timer)
            return DM_IntSetByName(id, timer_columns[1].param, index, uint32_t(value), 0);
        // An abort cell with a value other than 1 is accepted and does nothing.
        if (value != 1)
            return 0;
        // The command line carries no slot number: the index was only checked for range and does
        // not narrow the abort.
        return XML_FAMILY_Run("/management/mng-services/mng-software/abort-timer", "abort-timer");
    }
    // Reached only when the row held neither a timer nor an abort cell.
    return -1;
}
