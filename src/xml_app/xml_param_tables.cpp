// The parameter-instance row families of the trap managers and the external alarm inputs and
// outputs: row i is instance i of the columns' parameters, rows 1..count, and set-row writes
// the parameters directly at the session privilege.
#include "xml_app/xml_service_tables.h"

#include "engine/vrex.h"
#include "util/text_util.h"
#include "xml/xml_view.h"
#include "xml_app/xml_family.h"
#include "xml_app/xml_rights.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Serves three tables through one set of functions, each driven by a ParamTable holding the
// columns, the path, the count parameter and the failure rules. A read or a set goes through
// prepare, which checks the request, finds the instance, counts the rows and takes the index
// before cells are built or parameters written. next_index does these steps itself, because it
// must also accept a request that has no index yet. The cached tables keep their entity id in the
// column descriptors, which is shared state, so one recursive lock covers the operations of all
// three.
enum Kind { INTEGER = 0, TEXT = 1 };
// The most text asked of the engine. The reader allocates one zero-filled byte more, so the text
// stays terminated even at full length.
constexpr int TEXT_SIZE = 3944;

// How a family finds its instance: at every operation (missing: 1), or once and then cached,
// with the session's emptiness check (empty: -1).
enum Resolve { EVERY_TIME, CACHED };

// Holds what differs between the tables. instance() writes entity ids through columns, so the
// column arrays cannot be const.
struct ParamTable {
    XML_TABLE_COLUMN *columns;
    int count;
    const char *path;
    // Its number of instances is taken as the number of rows, which bounds both reads and writes.
    const char *count_param;
    Resolve resolve;
    bool input;                   // every failure before the cells is -1
    // Compared with the column's engine parameter, not with its XML name; null when the table has
    // no such column.
    const char *unsigned_column;  // a column shown unsigned (an IPv4 address)
    XML_FAMILY family;
};

const char *const SNMP = "/management/mng-protocols/snmp";
const char *const EXTERNAL = "/management/mng-services/alarm-service/alarm-external/";

// The leading 0 is the entity id, meaning not looked up yet; this table never fills it, as its
// instance is found at every operation. Column 0 has an empty parameter because its cell is the
// row index itself.
XML_TABLE_COLUMN trap_columns[] = {
    {0, 0, INTEGER, "genEquipTrapCfgMgrId", SNMP, ""},
    {0, 1, INTEGER, "genEquipTrapCfgMgrAdmin", SNMP, "trap-admin"},
    {0, 2, INTEGER, "genEquipTrapCfgMgrIP", SNMP, "trap-manager"},
    {0, 3, INTEGER, "genEquipTrapCfgMgrPort", SNMP, "trap-port"},
    {0, 4, TEXT, "genEquipTrapCfgMgrName", SNMP, "trap-name"},
    {0, 5, TEXT, "genEquipTrapCfgMgrCommunity", SNMP, "trap-community"},
    {0, 6, INTEGER, "genEquipTrapCfgMgrSeverityFilter", SNMP, "trap-severity-filter"},
    {0, 7, INTEGER, "genEquipTrapCfgMgrStatusChangeFilter", SNMP, "trap-status-change-filter"},
    {0, 8, TEXT, "genEquipTrapCfgMgrCLLI", SNMP, "trap-clli"},
    {0, 9, INTEGER, "genEquipTrapCfgMgrHeartbeatPeriod", SNMP, "trap-heartbeat"},
};
XML_TABLE_COLUMN input_columns[] = {
    {0, 0, INTEGER, "genEquipUnitAlarmInputCounter", EXTERNAL, ""},
    {0, 1, INTEGER, "genEquipUnitAlarmInputAdmin", EXTERNAL, "external-input.admin"},
    {0, 2, TEXT, "genEquipUnitAlarmInputText", EXTERNAL, "external-input.text"},
    {0, 3, INTEGER, "genEquipUnitAlarmInputSeverity", EXTERNAL, "external-input.severity"},
};
XML_TABLE_COLUMN output_columns[] = {
    {0, 0, INTEGER, "genEquipUnitAlarmOutputCounter", EXTERNAL, ""},
    {0, 1, INTEGER, "genEquipUnitAlarmOutputAdmin", EXTERNAL, "external-output.admin"},
    {0, 2, INTEGER, "genEquipUnitAlarmOutputStatus", EXTERNAL, "external-output"},
    {0, 3, INTEGER, "genEquipUnitAlarmOutputGroup", EXTERNAL, "external-output.group"},
};

// Taking the array by reference lets the compiler deduce its size; a plain pointer would not
// compile.
template <size_t N> constexpr int count_of(XML_TABLE_COLUMN (&)[N]) { return int(N); }

ParamTable trap_table = {trap_columns, count_of(trap_columns), SNMP, "trap-admin", EVERY_TIME, false,
                         "trap-manager", {XML_TRAP_MGR_NextIndex, XML_TRAP_MGR_GetRow, trap_columns}};
// The one table with the input flag: in get and set a missing instance, a failed count or a bad
// index becomes -1, while next_index still passes on the codes of the instance and the count.
ParamTable input_table = {input_columns, count_of(input_columns), EXTERNAL, "external-input.admin", CACHED, true,
                          nullptr, {XML_ALARM_INPUT_NextIndex, XML_ALARM_INPUT_GetRow, input_columns}};
ParamTable output_table = {output_columns, count_of(output_columns), EXTERNAL, "external-output.admin", CACHED,
                           false, nullptr, {XML_ALARM_OUTPUT_NextIndex, XML_ALARM_OUTPUT_GetRow, output_columns}};

// One lock for the three families' cached ids and operations.
std::recursive_mutex table_mutex;

// The instance of the table. 0, 1 (missing, found at every operation), -1 (the branch is
// empty for the session), or the engine's failure.
int instance(ParamTable &table, ENTITY_ID *id, bool refresh_cache)
{
    // No id is kept here, so each operation sees the entity as it is now. Any lookup failure
    // becomes 1 rather than the engine's code.
    if (table.resolve == EVERY_TIME) {
        int rc = DM_EntityFind(table.path, id);
        return rc == OK ? 0 : 1;
    }
    // A set looks the id up again even when one is cached; the other operations do so only while
    // it is 0. A failed lookup returns before the columns are touched, so an earlier id remains.
    if (table.columns[0].entity == 0 || refresh_cache) {
        ENTITY_ID found = 0;
        int rc = DM_EntityFind(table.path, &found);
        if (rc != OK)
            return rc;
        for (int i = 0; i < table.count; i++)
            table.columns[i].entity = int32_t(found);
    }
    // Whether the session sees the branch is its own question: asked at every request but a
    // set, whose writes the engine checks itself.
    if (!refresh_cache && XML_IsBranchEmpty(ENTITY_ID(table.columns[0].entity)) == 1)
        return -1;
    *id = ENTITY_ID(table.columns[0].entity);
    return 0;
}

// Index check, instance and count before the cells; the family's result for a failure.
int prepare(ParamTable &table, XML_ROW *request, ENTITY_ID *id, int *count, int32_t *index, bool setting)
{
    // The order decides which failure is reported when several apply: request, instance, count,
    // then index. Each step runs only while rc is 0, and an index result of -3 is a failure here,
    // unlike in next_index.
    int rc = XML_TABLE_CheckRowCells(request, table.columns, 1);
    if (rc == 0)
        rc = instance(table, id, setting && table.resolve == CACHED);
    if (rc == 0)
        rc = DM_GetNumOfInstnaces(*id, table.count_param, count);
    if (rc == 0)
        rc = XML_FAMILY_Index(request, table.columns, index);
    if (rc != 0 && table.input)
        return -1;
    return rc;
}

int next_index(ParamTable &table, XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> hold(table_mutex);
    int32_t index = 0;
    int rc = XML_FAMILY_Index(request, table.columns, &index);
    // -3 starts the walk from the beginning, as index 0 does; any other index failure is -1.
    if (rc == -3) {
        index = 0;
    } else if (rc != 0) {
        return -1;
    }
    ENTITY_ID id = 0;
    int count = 0;
    if ((rc = instance(table, &id, false)) != 0)
        return rc;
    if ((rc = DM_GetNumOfInstnaces(id, table.count_param, &count)) != OK)
        return rc;
    // Wraps to 1 after the last row and for an index outside the table: with 4 rows, 0 gives 1, 3
    // gives 4, and 4 or 9 gives 1. An empty table also gives 1, for which get_row then returns no
    // row.
    return XML_FAMILY_SetIndex(request, index > 0 && index < count ? index + 1 : 1);
}

int get_row(ParamTable &table, XML_ROW *request, XML_ROW **reply)
{
    std::lock_guard<std::recursive_mutex> hold(table_mutex);
    *reply = nullptr;
    ENTITY_ID id = 0;
    int count = 0;
    int32_t index = 0;
    int rc = prepare(table, request, &id, &count, &index, false);
    if (rc != 0)
        return rc;
    // An index outside 1..count is not a failure: the result is 0 and the reply stays NULL, so a
    // caller has to look at the reply as well as the code.
    if (index < 1 || index > count)
        return 0;
    XML_ROW *row = XML_FAMILY_NewRow();
    for (int c = 0; row != nullptr && c < table.count; c++) {
        const XML_TABLE_COLUMN &column = table.columns[c];
        std::string value;
        bool read = true;
        if (c == 0) {
            value = std::to_string(index);
        } else if (column.kind == INTEGER) {
            uint32_t v = 0;
            read = DM_IntGetByName(id, column.param, index, &v, 0) == OK;
            bool as_unsigned = table.unsigned_column != nullptr && std::strcmp(column.param, table.unsigned_column) == 0;
            value = as_unsigned ? std::to_string(v) : std::to_string(int32_t(v));
        } else {
            std::vector<char> text(TEXT_SIZE + 1, '\0');
            read = DM_BufferGetByName(id, column.param, index, TEXT_SIZE, text.data(), 0) == OK;
            value = text.data();
            // A secret is changed through the table, never shown by it.
            if (XML_is_secret(id, column.param))
                value = XML_SECRET_TEXT;
        }
        // A value that cannot be read becomes a cell with a null value and the row goes on. Only a
        // cell that cannot be added gives up the row: clearing the pointer ends the loop and makes
        // the result -1.
        if (XML_FAMILY_AddCell(row, column.name, read ? value.c_str() : nullptr) != 0) {
            XML_ROW_FreeList(row);
            row = nullptr;
        }
    }
    *reply = row;
    return row != nullptr ? 0 : -1;
}

int set_row(ParamTable &table, XML_ROW *request)
{
    std::lock_guard<std::recursive_mutex> hold(table_mutex);
    ENTITY_ID id = 0;
    int count = 0;
    int32_t index = 0;
    int rc = prepare(table, request, &id, &count, &index, true);
    if (rc != 0)
        return rc;
    if (index < 1 || index > count)
        return 0;
    // Cells are applied in the order they come, and the first failure ends the call with earlier
    // writes kept. A cell without a name or value, or with an unknown name, is passed over; if a
    // column comes twice, the later value is written last.
    for (const XML_CELL *cell = request->cells; cell != nullptr; cell = cell->next) {
        const XML_PARAM *param = cell->params;
        if (param == nullptr || param->name == nullptr || param->value == nullptr)
            continue;
        // Starts at 1 because column 0 is the index that selects the row and is not written.
        for (int c = 1; c < table.count; c++) {
            const XML_TABLE_COLUMN &column = table.columns[c];
            if (std::strcmp(param->name, column.name) != 0)
                continue;
            if (column.kind == INTEGER) {
                int64_t v = 0;
                if ((rc = safe_parse_number(param->value, &v, 0)) != 0)
                    return rc;
                // Only the low 32 bits are passed on: -1 is written as 4294967295, which get_row
                // shows as -1 again in a signed column.
                rc = DM_IntSetByName(id, column.param, index, uint32_t(uint64_t(v)), DO_DEF);
            } else if (XML_is_masked_secret(id, column.param, param->value)) {
                // The row as get-row showed it: the secret stays as it is.
                rc = OK;
            } else {
                // The length includes the terminating NUL, so "abc" is passed as 4.
                rc = DM_BufferSetByName(id, column.param, index, int(std::strlen(param->value) + 1), param->value,
                                        DO_DEF);
            }
            if (rc != OK)
                return rc;
        }
    }
    return 0;
}

}  // namespace

int XML_TRAP_MGR_NextIndex(XML_ROW *request) { return next_index(trap_table, request); }
int XML_TRAP_MGR_GetRow(XML_ROW *request, XML_ROW **reply) { return get_row(trap_table, request, reply); }
int XML_TRAP_MGR_SetRow(XML_ROW *request) { return set_row(trap_table, request); }
int XML_TRAP_MGR_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    // Held over the whole walk so that no other operation comes between its steps. The functions
    // in the family take the same lock again, which is why it must be recursive.
    std::lock_guard<std::recursive_mutex> hold(table_mutex);
    return XML_FAMILY_GetNextRow(trap_table.family, request, reply);
}
int XML_TRAP_MGR_GetTable(XML_ROW *request, XML_ROW **reply)
{
    std::lock_guard<std::recursive_mutex> hold(table_mutex);
    return XML_FAMILY_GetTable(trap_table.family, request, reply);
}

int XML_ALARM_INPUT_NextIndex(XML_ROW *request) { return next_index(input_table, request); }
int XML_ALARM_INPUT_GetRow(XML_ROW *request, XML_ROW **reply) { return get_row(input_table, request, reply); }
int XML_ALARM_INPUT_SetRow(XML_ROW *request) { return set_row(input_table, request); }
int XML_ALARM_INPUT_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    std::lock_guard<std::recursive_mutex> hold(table_mutex);
    return XML_FAMILY_GetNextRow(input_table.family, request, reply);
}
int XML_ALARM_INPUT_GetTable(XML_ROW *request, XML_ROW **reply)
{
    std::lock_guard<std::recursive_mutex> hold(table_mutex);
    return XML_FAMILY_GetTable(input_table.family, request, reply);
}

int XML_ALARM_OUTPUT_NextIndex(XML_ROW *request) { return next_index(output_table, request); }
int XML_ALARM_OUTPUT_GetRow(XML_ROW *request, XML_ROW **reply) { return get_row(output_table, request, reply); }
int XML_ALARM_OUTPUT_SetRow(XML_ROW *request) { return set_row(output_table, request); }
int XML_ALARM_OUTPUT_GetNextRow(XML_ROW *request, XML_ROW **reply)
{
    std::lock_guard<std::recursive_mutex> hold(table_mutex);
    return XML_FAMILY_GetNextRow(output_table.family, request, reply);
}
int XML_ALARM_OUTPUT_GetTable(XML_ROW *request, XML_ROW **reply)
{
    std::lock_guard<std::recursive_mutex> hold(table_mutex);
    return XML_FAMILY_GetTable(output_table.family, request, reply);
}
