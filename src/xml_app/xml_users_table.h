// The row family of the unit's management accounts, "genEquipSecurityUsersTable": indexed by
// account name in key order, refreshed from the system's accounts, with internal accounts
// hidden from sessions below that level. Passwords are never read: every row shows the mask.
// Every operation answers -1 on a shelf's cross-connect extension unit, whose accounts are
// the main unit's.
#pragma once

#include "xml/xml_table.h"

int XML_USERS_NextIndex(XML_ROW *request);
int XML_USERS_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_USERS_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_USERS_GetNextRow(XML_ROW *request, XML_ROW **reply);
// Runs "add-user-internal" for a session that may add accounts ("add-user"); a privilege
// above 3 (internal) is refused.
int XML_USERS_CreateRow(XML_ROW *request);
// Runs "delete-user" at the session's own privilege.
int XML_USERS_DeleteRow(XML_ROW *request);
