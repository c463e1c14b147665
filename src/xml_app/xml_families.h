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

// The radio port's traffic manager's tables ("genEquipEthernetSwitchEtm..."): rows 1..count
// of its indexed parameters, read and written at privilege 4 once the session may run the
// table's show or configuration command. The MAC and UDP tables create and delete entries;
// the others take create-row and delete-row as 0, changing nothing.
#define XML_TM_TABLE(P)                                      \
    int P##_NextIndex(XML_ROW *request);                     \
    int P##_GetTable(XML_ROW *request, XML_ROW **reply);     \
    int P##_GetRow(XML_ROW *request, XML_ROW **reply);       \
    int P##_GetNextRow(XML_ROW *request, XML_ROW **reply);   \
    int P##_SetRow(XML_ROW *request);                        \
    int P##_CreateRow(XML_ROW *request);                     \
    int P##_DeleteRow(XML_ROW *request);
XML_TM_TABLE(XML_TM_COS_TO_QUEUE)
XML_TM_TABLE(XML_TM_DSCP)
XML_TM_TABLE(XML_TM_KNOWN_PDU)
XML_TM_TABLE(XML_TM_MAC)
XML_TM_TABLE(XML_TM_MPLS)
XML_TM_TABLE(XML_TM_VLAN_PBITS)
XML_TM_TABLE(XML_TM_SERVICE)
XML_TM_TABLE(XML_TM_UDP)
XML_TM_TABLE(XML_TM_VLAN_SERVICE)
XML_TM_TABLE(XML_TM_MARKER)
XML_TM_TABLE(XML_TM_POLICER)
XML_TM_TABLE(XML_TM_QUEUES)
XML_TM_TABLE(XML_TM_SCHEDULER)
XML_TM_TABLE(XML_TM_SERVICE_POLICER)
XML_TM_TABLE(XML_TM_SHAPER)
XML_TM_TABLE(XML_TM_WRED)
