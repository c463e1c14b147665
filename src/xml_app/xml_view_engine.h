// The view engine every table page of ".xmlget" writes through: header columns, cell
// records, the rows made from the module index (one per module of a type), from the numbered
// ports of one entity and from the instances of a parameter, the row filters, the compact
// row form, and the cell functions several pages share. A page streams its table into the
// thread's reply as it reads the data model; only the module list of one table is held.
#pragma once

#include "engine/vrex.h"

#include <cstdint>
#include <vector>

struct XML_VIEW_CELL;

// A cell function: (entity, the record's column, the record, entity); its result is ignored.
typedef int (*XML_VIEW_CELL_FN)(ENTITY_ID id, int column, const XML_VIEW_CELL *cell, ENTITY_ID entity);
// A row filter: 0, or -1 when it cannot decide; *include is 1 when the row is shown.
typedef int (*XML_VIEW_FILTER_FN)(ENTITY_ID id, int *include);

// One header column: text, help (NULL: none), the column's number, a reserved word.
struct XML_VIEW_COLUMN {
    const char *text;
    const char *help;
    int32_t num;
    int32_t reserved;
};

// Record kinds: the row entity's parameter, a cell function, a command's description.
enum XML_VIEW_CELL_KIND { XML_VIEW_PARAM = 0, XML_VIEW_FUNCTION = 1, XML_VIEW_COMMAND = 2 };

// One record of a row; consecutive records of one column share its "cell" element.
struct XML_VIEW_CELL {
    int32_t kind;
    const char *name;       // parameter or command name (kinds 0 and 2)
    XML_VIEW_CELL_FN func;  // kind 1
    int32_t column;
};
constexpr XML_VIEW_CELL XML_VIEW_Param(const char *name, int32_t column) { return {XML_VIEW_PARAM, name, nullptr, column}; }
constexpr XML_VIEW_CELL XML_VIEW_Func(XML_VIEW_CELL_FN func, int32_t column) { return {XML_VIEW_FUNCTION, nullptr, func, column}; }
constexpr XML_VIEW_CELL XML_VIEW_Command(const char *name, int32_t column) { return {XML_VIEW_COMMAND, name, nullptr, column}; }

// The rows of one module type, all with the same records.
struct XML_VIEW_MODULE_TABLE {
    int32_t count;
    XML_VIEW_FILTER_FN filter;  // NULL: every module
    const XML_VIEW_CELL *cells;
    int32_t type;
};

// One module of a table: its entity and module index (-1 when unknown).
struct XML_VIEW_MODULE_NODE {
    ENTITY_ID entity;
    int32_t index;
};

// The module index is rebuilt first; then one row per module of the descriptor's type, cell
// rows or compact rows. The card's Ethernet port follows the Ethernet port pages' rows. 0.
int XML_VIEW_ModuleTable(const char *caption, const char *name, XML_VIEW_MODULE_TABLE table,
                         const XML_VIEW_COLUMN *columns, int count, int flag);
int XML_VIEW_ModuleTableCompact(const char *caption, const char *name, XML_VIEW_MODULE_TABLE table,
                                const XML_VIEW_COLUMN *columns, int count, int flag);
int XML_VIEW_PrintModuleTable(const char *caption, const char *name, XML_VIEW_MODULE_TABLE table, int compact,
                              const XML_VIEW_COLUMN *columns, int count, int flag);
// The rows of the modules of one type (type -1: the descriptor's) from first, inside an open
// body; sorted by module index when the type is 1 and sort is 1. The next free row number.
int XML_VIEW_ModuleRows(int compact, int first, XML_VIEW_MODULE_TABLE table, int type, int sort, int row);
// One row per port 1..ports of the entity, numbered from row; the next free row number.
int XML_VIEW_PortRows(int compact, ENTITY_ID entity, XML_VIEW_MODULE_TABLE table, int type, int ports, int row);
// The module index of port 1 of a port type, or -1.
int XML_VIEW_PortIndexBase(int type);
// One table of the rows of both descriptors' types, numbered on. 0.
int XML_VIEW_TwoTypeTable(const char *caption, const char *name, XML_VIEW_MODULE_TABLE first,
                          XML_VIEW_MODULE_TABLE second, const XML_VIEW_COLUMN *columns, int count, int sort);
// rows > 0: one row numbered rows of the entity inside an open body (records as in module
// rows). Otherwise a table of its own: row i holds instance i + 1 of every record's parameter,
// one row per instance of the count parameter. 0.
int XML_VIEW_InstanceRows(const char *caption, const char *name, ENTITY_ID entity, const char *count_param,
                          const XML_VIEW_CELL *cells, int ncells, const XML_VIEW_COLUMN *columns, int count, int rows);
// One record of a module row, and of a port row.
void XML_VIEW_PrintCell(int compact, int column, const XML_VIEW_CELL *cell, ENTITY_ID entity);
void XML_VIEW_PrintPortCell(int compact, int column, const XML_VIEW_CELL *cell, ENTITY_ID entity, int port,
                            int index, int type);
// The modules of a table from first on, in the index's order, or sorted by module index
// (a module goes before the first one of an equal or larger index).
std::vector<XML_VIEW_MODULE_NODE> XML_VIEW_ModuleList(int first, int type);
std::vector<XML_VIEW_MODULE_NODE> XML_VIEW_ModuleListSorted(int first, int type);

// Filters.
int XML_VIEW_filter_not_empty(ENTITY_ID id, int *include);
int XML_VIEW_filter_not_lag(ENTITY_ID id, int *include);

// Shared cell functions.
int VIEW_cell_interface_name(ENTITY_ID id, int column, const XML_VIEW_CELL *cell, ENTITY_ID entity);
int VIEW_cell_entity_instance(ENTITY_ID id, int column, const XML_VIEW_CELL *cell, ENTITY_ID entity);
int VIEW_cell_lag_members(ENTITY_ID id, int column, const XML_VIEW_CELL *cell, ENTITY_ID entity);
int VIEW_cell_placeholder(ENTITY_ID id, int column, const XML_VIEW_CELL *cell, ENTITY_ID entity);

// 1 when the pseudowire daughter card (board type 16) is fitted, else 0.
int XML_VIEW_PwCardPresent();

// The table start tag and header of the columns.
void XML_VIEW_StartTable(const char *caption, const char *name, const XML_VIEW_COLUMN *columns, int count);

// One row per instance 1..count of the count parameter, a cell per column holding that
// instance of the column's parameter through its viewer; with module 1 a "module" element
// of the entity first. A count that cannot be read is logged and gives no rows.
void XML_TABLE_ViewInstances(const char *caption, const char *type, ENTITY_ID entity, const char *count_param,
                             const char *const *params, const XML_VIEW_COLUMN *columns, int count, int module);
