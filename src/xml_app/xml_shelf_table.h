// The row family of the shelf's slots on its main unit: population, communication state,
// most severe alarm and management address per slot, software operations started for a
// slot in the background, a slot's unit reset and its address set.
#pragma once

#include "xml/xml_table.h"

// "genEquipUnitShelfManagmentTable" (create and delete answer -1): -1 for every operation on
// a stand-alone or extension unit.
int XML_SHELF_SLOTS_NextIndex(XML_ROW *request);
int XML_SHELF_SLOTS_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_SHELF_SLOTS_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_SHELF_SLOTS_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_SHELF_SLOTS_SetRow(XML_ROW *request);
