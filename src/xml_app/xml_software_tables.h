// The row families of the software module: the unit's installed application packages, read
// only (row n is the n-th package record; a record without a package name has no row), and
// the timed-installation timers of the shelf slots, served on a shelf's main unit only.
#pragma once

#include "xml/xml_table.h"

// "genEquipMngSwIDUVersionsTable" (set, create and delete answer -1).
int XML_SW_VERSIONS_NextIndex(XML_ROW *request);
int XML_SW_VERSIONS_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_SW_VERSIONS_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_SW_VERSIONS_GetNextRow(XML_ROW *request, XML_ROW **reply);

// "genEquipMngSwTimerTable" (create and delete answer -1): -1 for every operation on a
// stand-alone or extension unit. Writing TimerAbort 1 aborts the timers of every slot.
int XML_SW_TIMER_NextIndex(XML_ROW *request);
int XML_SW_TIMER_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_SW_TIMER_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_SW_TIMER_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_SW_TIMER_SetRow(XML_ROW *request);
