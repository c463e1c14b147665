// The row family of the unit's installed application packages, read only: row n is the
// n-th package record of the software module; a record without a package name has no row.
#pragma once

#include "xml/xml_table.h"

// "genEquipMngSwIDUVersionsTable" (set, create and delete answer -1).
int XML_SW_VERSIONS_NextIndex(XML_ROW *request);
int XML_SW_VERSIONS_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_SW_VERSIONS_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_SW_VERSIONS_GetNextRow(XML_ROW *request, XML_ROW **reply);
