// The row families of the alarm and event services and of the SNMP trap managers: the
// current alarms (a snapshot, most severe first), the event log, the trap managers and the
// external alarm inputs and outputs (parameter-instance rows written directly at the
// session privilege, so the engine's own checks decide).
#pragma once

#include "xml/xml_table.h"

// "genEquipCurrentAlarmTable" (read-only: set, create and delete answer -1).
int XML_CURRENT_ALARM_NextIndex(XML_ROW *request);
int XML_CURRENT_ALARM_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_CURRENT_ALARM_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_CURRENT_ALARM_GetNextRow(XML_ROW *request, XML_ROW **reply);

// "genEquipEventLogTable" (read-only).
int XML_EVENT_LOG_NextIndex(XML_ROW *request);
int XML_EVENT_LOG_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_EVENT_LOG_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_EVENT_LOG_GetNextRow(XML_ROW *request, XML_ROW **reply);

// "genEquipTrapCfgMgrTable", "genEquipUnitAlarmInputTable", "genEquipUnitAlarmOutputTable"
// (no create or delete).
int XML_TRAP_MGR_NextIndex(XML_ROW *request);
int XML_TRAP_MGR_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_TRAP_MGR_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_TRAP_MGR_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_TRAP_MGR_SetRow(XML_ROW *request);
int XML_ALARM_INPUT_NextIndex(XML_ROW *request);
int XML_ALARM_INPUT_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_ALARM_INPUT_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_ALARM_INPUT_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_ALARM_INPUT_SetRow(XML_ROW *request);
int XML_ALARM_OUTPUT_NextIndex(XML_ROW *request);
int XML_ALARM_OUTPUT_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_ALARM_OUTPUT_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_ALARM_OUTPUT_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_ALARM_OUTPUT_SetRow(XML_ROW *request);
