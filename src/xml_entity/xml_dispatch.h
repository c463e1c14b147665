// From a table name to what serves it: the row families of the row commands (the unit's MIB
// table names) and the view functions of ".xmlget"'s table options. Lookups are exact and
// case-sensitive, from the first row; a name enters its table when its family or view is on
// the unit, and until then it is unknown.
#pragma once

#include "xml/xml_table.h"

#include <cstdint>

// The request every view function gets, and the record of the row commands (of which the
// dispatch reads only the table name).
struct XML_TABLE_REQUEST {
    int32_t first;      // first row to show
    int32_t last;       // last row to show
    int32_t index;      // module index of the module to show
    const char *table;  // the table's name, the caller's
    int32_t compact;    // 1: compact rows
};

typedef int (*XML_ROW_FUNC)(XML_ROW *request);
typedef int (*XML_ROW_GET_FUNC)(XML_ROW *request, XML_ROW **reply);

// One row family; no slot is empty (an operation a table does not offer answers -1, or 0
// doing nothing).
struct XML_TABLE_ROW_FUNCS {
    const char *name;
    XML_ROW_FUNC next_index;
    XML_ROW_GET_FUNC get_table, get_row, get_next_row;
    XML_ROW_FUNC set_row, create_row, delete_row;
};

typedef void (*XML_VIEW_FUNC)(const XML_TABLE_REQUEST *request);
struct XML_VIEW_TABLE {
    const char *name;
    XML_VIEW_FUNC view;
};

// 0 and the row, or -1 (nothing in *row).
int XML_TABLE_FindRowFuncs(const char *name, const XML_TABLE_ROW_FUNCS **row);
int XML_VIEW_FindTable(const char *name, const XML_VIEW_TABLE **row);

// The row operations of the named table: the family's result, or -1 (logged) without
// request rows or for an unknown table. TestRow calls no row function: 0 for a known table.
// GetTable is 0 whatever the family answered (the rows it gathered are the table), -1 only
// when no family was found.
int XML_TABLE_GetTable(const XML_TABLE_REQUEST *request, XML_ROW *rows, XML_ROW **reply);
int XML_TABLE_GetRow(const XML_TABLE_REQUEST *request, XML_ROW *rows, XML_ROW **reply);
int XML_TABLE_GetNextRow(const XML_TABLE_REQUEST *request, XML_ROW *rows, XML_ROW **reply);
int XML_TABLE_TestRow(const XML_TABLE_REQUEST *request, XML_ROW *rows);
int XML_TABLE_SetRow(const XML_TABLE_REQUEST *request, XML_ROW *rows);
int XML_TABLE_CreateRow(const XML_TABLE_REQUEST *request, XML_ROW *rows);
int XML_TABLE_DeleteRow(const XML_TABLE_REQUEST *request, XML_ROW *rows);
// Runs the named view, which writes its table to the reply; an unknown name is logged.
void XML_VIEW_CreateTable(const XML_TABLE_REQUEST *request);

// The column descriptor of a row family; the check reads only its column name.
struct XML_TABLE_COLUMN {
    int32_t entity;
    int32_t column;
    int32_t kind;
    const char *name;  // the MIB column name
    const char *path;
    const char *param;
};
// The first n index cells of a request row against the columns: each names (as a prefix)
// its column. 0, -3 when an index cell is null (a request without index), -1 otherwise;
// a row with fewer than n cells is -1, whatever its cells hold.
int XML_TABLE_CheckRowCells(const XML_ROW *row, const XML_TABLE_COLUMN *columns, int n);
// The param of cell i (0 the first) of a request row, or NULL when the row has fewer cells
// or that cell no param: index readers and writers take their cells through it, so a short
// row is refused wherever it reaches a family.
XML_PARAM *XML_TABLE_IndexParam(const XML_ROW *row, int i);
