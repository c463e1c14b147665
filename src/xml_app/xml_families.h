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

// The radio's traffic features (header compression's excluding rules, the compression
// state, cut-through and PTP optimized transport settings and counters), radio id 1.
// "genEquipRadioCompExclRulesTable": rules 1..32 while the radio interface is enabled;
// rows created and deleted through the rules' commands.
int XML_RADIO_COMP_RULES_NextIndex(XML_ROW *request);
int XML_RADIO_COMP_RULES_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_RADIO_COMP_RULES_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_RADIO_COMP_RULES_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_RADIO_COMP_RULES_SetRow(XML_ROW *request);
int XML_RADIO_COMP_RULES_CreateRow(XML_ROW *request);
int XML_RADIO_COMP_RULES_DeleteRow(XML_ROW *request);
// The single-row tables; a set-row of the status and counter tables changes nothing (0).
#define XML_RADIO_SINGLE_ROW(NAME)                                  \
    int NAME##_NextIndex(XML_ROW *request);                        \
    int NAME##_GetTable(XML_ROW *request, XML_ROW **reply);        \
    int NAME##_GetRow(XML_ROW *request, XML_ROW **reply);          \
    int NAME##_GetNextRow(XML_ROW *request, XML_ROW **reply);
XML_RADIO_SINGLE_ROW(XML_RADIO_COMP_STATUS)
XML_RADIO_SINGLE_ROW(XML_RADIO_CT_CFG)
XML_RADIO_SINGLE_ROW(XML_RADIO_CT_COUNTERS)
XML_RADIO_SINGLE_ROW(XML_RADIO_PTP_CFG)
XML_RADIO_SINGLE_ROW(XML_RADIO_PTP_COUNTERS)
int XML_RADIO_SINGLE_SetRowIgnored(XML_ROW *request);
int XML_RADIO_CT_CFG_SetRow(XML_ROW *request);
int XML_RADIO_PTP_CFG_SetRow(XML_ROW *request);
// "genEquipRadioCfgTable" and "genEquipRadioCompCfgTable": the radio link's settings and the
// compression settings of several instances in one row each (radio id 1); written cell by
// cell under the session privilege, the modem's counters cleared by a ClearCounters of 1.
XML_RADIO_SINGLE_ROW(XML_RADIO_CFG)
XML_RADIO_SINGLE_ROW(XML_RADIO_COMP_CFG)
int XML_RADIO_CFG_SetRow(XML_ROW *request);
int XML_RADIO_COMP_CFG_SetRow(XML_ROW *request);
