// The alarm and event pages: the current alarms, most severe first, and a window of the event
// log, each cell a literal param element built from the services' records.
#pragma once

#include "xml_entity/xml_dispatch.h"

// Orders two current-alarm records: severity weight, highest first (critical, major, minor,
// warning, indeterminate, cleared), then sequence number, lowest first. Shared by every
// reader of the current-alarm table.
int XML_ALARM_CompareSeverity(const void *a, const void *b);

// "CURRENT_ALARM_TABLE": every current alarm (the request's window and index are not used).
void XML_VIEW_CurrentAlarms(const XML_TABLE_REQUEST *request);
// "EVENT_LOG_TABLE": the log positions first..last of the request (negative: from the first,
// to the last), with their window in "tableInfo".
void XML_VIEW_EventLog(const XML_TABLE_REQUEST *request);
