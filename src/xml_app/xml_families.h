// The row families of the managed tables that are on the unit, in dispatch-slot order.
#pragma once

#include "xml/xml_table.h"

// "genEquipEthernetSwitchCfgVIDTable": the bridge's VLAN database.
int XML_VLAN_NextIndex(XML_ROW *request);
int XML_VLAN_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_VLAN_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_VLAN_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_VLAN_SetRow(XML_ROW *request);
int XML_VLAN_CreateRow(XML_ROW *request);
int XML_VLAN_DeleteRow(XML_ROW *request);
