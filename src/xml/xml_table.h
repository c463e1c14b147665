// The records of the XML side (parameters, named values, columns, modules, rows, cells,
// tables, menus, decoded messages) and the TABLE document in which table rows travel
// between a back end and the row commands, parsed and written with libxml2.
// Records are plain heap structures: a string field is a NUL-terminated heap string owned by
// its record (or NULL), lists are singly linked through next in document order, and a record
// is released only with the free functions below, which accept NULL.
#pragma once

#include <cstdint>
#include <ctime>

#include "xml/xml_compare_keys.h"

struct XML_ENUM {
    int32_t num;
    char *text;
    char *value;
    XML_ENUM *next;
};

// A parameter or a cell value, written as a "param" element.
struct XML_PARAM {
    char *id;
    char *text;
    char *name;
    char *value;  // NULL: a null value
    char *confirm_value;
    char *confirm_message;  // "None": no confirmation
    int32_t type;           // -1 when not set
    int32_t access;         // 1 when not set
    char *help;
    int32_t len;       // -1 when not set
    int32_t min, max;  // -1 when not set
    XML_ENUM *enums;
    XML_PARAM *next;
};

// A header column of a view table.
struct XML_COL {
    char *text;
    char *help;
    int32_t num;
    XML_COL *next;
};

// A module reference (type, index and instance of the module index; -1 when not set).
struct XML_MODULE {
    int32_t type;
    int32_t index;
    int32_t instance;
    XML_MODULE *next;
};

// The window of a partial table.
struct XML_TABLE_INFO {
    int32_t total;
    int32_t start;
    int32_t end;
};

struct XML_TABLE;

// One cell: a cell of a row operation carries one parameter, named after the column.
struct XML_CELL {
    XML_CELL *next;
    XML_PARAM *params;
    XML_TABLE *tables;
};

// One row; in a request the first cells are the table's index cells.
struct XML_ROW {
    int32_t num;  // -1 when not set, 0 in parsed rows
    XML_MODULE *modules;
    XML_ROW *next;
    XML_CELL *cells;
};

struct XML_TABLE {
    char *text;
    char *type;
    XML_COL *columns;
    XML_ROW *rows;
    XML_TABLE *next;
    XML_TABLE_INFO *info;
    XML_MODULE *modules;
};

// A node of a menu tree.
struct XML_MENU {
    int32_t id;
    char *text;
    int32_t ifidx;
    XML_MENU *next;
    XML_MENU *child;
};

// The payload of a decoded data message (type 2).
struct XML_MSG_DATA {
    XML_TABLE *tables;
    XML_PARAM *params;
};

// A decoded message: type 2 carries an XML_MSG_DATA, 11 the root XML_MENU, 12 a plain heap
// buffer.
struct XML_MSG {
    int32_t type;
    void *payload;
};

// Empty states.
void XML_PARAM_Init(XML_PARAM *param);
void XML_ROW_Init(XML_ROW *row);
void XML_MODULE_Init(XML_MODULE *module);

// Mode 1: text names a file; otherwise text is the document. 0 and a new row list in *rows,
// or -1 (logged) when the document is not well-formed, holds a document type declaration,
// has no TABLE element or that element no ROW. No DTD, entity or network is ever read.
int XML_TABLE_Parse(int mode, const char *text, XML_ROW **rows);
// Mode 1 adds the XML declaration. 0 and a new heap string (the caller frees it) with every
// double quote turned into an apostrophe, so the document can stand in double quotes on a
// command line; -1 and *text NULL for an empty list or when writing fails (logged).
int XML_TABLE_Write(int mode, const XML_ROW *rows, char **text);
// The first element named "TABLE" from node on (a libxml2 xmlNodePtr): the node, its
// children depth first, then its following siblings; NULL when there is none.
void *XML_FindTableNode(void *node);

void XML_ROW_FreeList(XML_ROW *rows);
void XML_ROW_Free(XML_ROW *row);
void XML_CELL_FreeList(XML_CELL *cells);
void XML_CELL_Free(XML_CELL *cell);
void XML_PARAM_FreeList(XML_PARAM *params);
void XML_PARAM_Free(XML_PARAM *param);
void XML_ENUM_FreeList(XML_ENUM *enums);
void XML_TABLE_FreeList(XML_TABLE *tables);
// The rows go too only when free_rows is not 0.
void XML_TABLE_Free(XML_TABLE *table, int free_rows);
void XML_COL_FreeList(XML_COL *columns);
void XML_MODULE_FreeList(XML_MODULE *modules);
void XML_MENU_Free(XML_MENU *menu);
void XML_MSG_Free(XML_MSG *msg);
// Releases a data message but its tables, which go to *tables (NULL when there are none);
// a message of another type is released with its payload and *tables is NULL.
void XML_MSG_TakeTables(XML_MSG *msg, XML_TABLE **tables);
void XML_BUFFER_Free(void *buffer);

// 0 when both rows carry the same cells (names and values), else the sign of the first
// difference; a missing row, cell list, name or value orders first.
int XML_ROW_CompareIndex(const XML_ROW *a, const XML_ROW *b);

// Conversions between a row's cell text and a value: operation 1 converts the first into the
// second, operation 2 the second into the first. 0, or 3 for a missing pointer, a short
// buffer or another operation.
int XML_ROW_CopyValue(int op, int32_t *first, int32_t *second);
// An SNMP DateAndTime's first eight octets as 16 upper-case hexadecimal digits (no NUL),
// read and written as local time.
int XML_DateAndTimeConvert(int op, char *text, int *length, time_t *value);
// Six bytes and "%02X:%02X:%02X:%02X:%02X:%02X" (a text of at least 18 bytes).
int XML_MacConvert(int op, uint8_t *bytes, int *count, char *text, int *length);
