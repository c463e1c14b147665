// The read-only pages of the trap managers, the user accounts, the installed software of the
// unit and of its outdoor unit, and per shelf slot the configuration backup and software
// installation status.
#pragma once

#include "xml_entity/xml_dispatch.h"

// "TRAP_MANAGERS_TABLE": one row per trap manager. -1 (nothing written) without SNMP.
int VIEW_trap_managers_table(const XML_TABLE_REQUEST *request);
// "USERS_TABLE": the accounts after a refresh of the list; internal accounts only for a
// privilege 4 session. -1 (nothing written) when the session may not list users or the
// refresh fails.
int VIEW_users_table(const XML_TABLE_REQUEST *request);
// "VERSIONS_IDU_TABLE" and "VERSIONS_RFU_TABLE": a row per version record read. 0.
int VIEW_versions_idu_table(const XML_TABLE_REQUEST *request);
int VIEW_versions_rfu_table(const XML_TABLE_REQUEST *request);
// "CONFIGURATION_STATUS_TABLE": a row per slot 1..6 whose backup text the session may read. 0.
int VIEW_configuration_status_table(const XML_TABLE_REQUEST *request);
// "SOFTWARE_STATUS_TABLE": a row per slot 1..6; a remote slot that does not answer shows
// its last known status. 0.
int VIEW_software_status_table(const XML_TABLE_REQUEST *request);
