// The helpers views and row families share: generic table views over indexed parameters,
// the PM interval count of a PM table, and the port counts and first row numbers of the TDM
// tables.
#pragma once

#include "engine/vrex.h"
#include "xml/xml_table.h"

#include <cstdint>

// Rows instances first..last of the parameters (one per column, header columns[c] numbered
// its cell), row number index - 1, then "tableInfo" total last - first + 1, start first, end
// last. A count parameter the entity lacks is logged and gives no rows. With module 1 the
// entity's "module" element first. A table whose type holds "ETM_VLAN_SERVICE_TBL" writes
// each value as the cell's "value" attribute, read at the session privilege.
void XML_TABLE_ViewInstanceRange(const char *caption, const char *type, ENTITY_ID entity, const char *count_param,
                                 const char *const *params, const XML_COL *columns, int count, int module, int first,
                                 int last);

// Rows 1..rows, each column c >= 1 instance r of params[c - 1] of entities[c]; cell 0 holds
// the interface-index param of entities[0] (from the module index with module 1, else -1).
void XML_TABLE_ViewModuleColumns(const char *caption, const char *type, int rows, const char *const *params,
                                 const ENTITY_ID *entities, const XML_COL *columns, int count, int module);

// One entry of a filtered row: the parameter written into the cell numbered cell; entries
// next to each other with one cell number share the cell.
struct XML_TABLE_ROW_ENTRY {
    int32_t reserved;
    const char *param;
    int32_t cell;
};
// flag 0 leaves instance index out. 0, or -1 when it cannot be told.
typedef int (*XML_TABLE_ROW_FILTER)(ENTITY_ID entity, int index, int *flag);
struct XML_TABLE_ROW_SPEC {
    int count;
    XML_TABLE_ROW_FILTER filter;  // none: every instance
    const XML_TABLE_ROW_ENTRY *entries;
    bool page_read = false;  // the cells are the view's own reads (XML_print_page_param_instance)
};
// One row per instance of the count parameter the filter keeps, numbered in the order
// written; with no_index_cell 0 each row starts with cell 1000 holding the instance index. 0.
int XML_TABLE_ViewFiltered(ENTITY_ID entity, const char *count_param, const char *caption, const char *type,
                           const XML_TABLE_ROW_SPEC *spec, const XML_COL *columns, int count, int no_index_cell);

// The intervals a PM table shows: for PM table types 2 and 4 the completed intervals of the
// PM parameter path/name, for every other type 1. 0, or the engine's failure.
int XML_TABLE_GetPmIntervals(const char *path, const char *name, int type, int *count);

// The platform's port count and the first row numbers of the E1/T1, pseudowire TDM and STM-1
// tables (by "type-of-tdm-interfaces"), each read once: Init 0, or -1 (the next call reads
// again) when the value cannot be read; Get the cached value, -1 before an Init succeeded.
int XML_TABLE_InitMaxPhysicalPorts();
int XML_TABLE_InitE1T1RowBase();
int XML_TABLE_InitPwTdmRowBase();
int XML_TABLE_InitStm1RowBase();
int XML_TABLE_GetMaxPhysicalPorts();
int XML_TABLE_GetE1T1RowBase();
int XML_TABLE_GetPwTdmRowBase();
int XML_TABLE_GetStm1RowBase();
// The pseudowire TDM tables' ports: 16.
int XML_TABLE_GetPwTdmPortCount();
