// The pseudowire card's DS0 bundle description table ("genEquipServicesPWBundlesDescriptionTable")
// and profile table ("genEquipServicesPWProfilesTable"): the row index is a slot of the card
// table entity, a free slot reads as the next slot in use, and the walks wrap to slot 1.
// Without the card (its table hidden from the session) every operation gives -1; a table
// instance that is not there gives 1.
#pragma once

#include "xml/xml_table.h"

int XML_PW_BUNDLES_NextIndex(XML_ROW *request);
int XML_PW_BUNDLES_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_PW_BUNDLES_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_PW_BUNDLES_GetNextRow(XML_ROW *request, XML_ROW **reply);
// Description, oper status and TDM port by parameter sets; admin 2 enables, another value
// disables the bundle. The first failure is returned, earlier cells stay applied.
int XML_PW_BUNDLES_SetRow(XML_ROW *request);
// "add-bundle" with channel 1; -1 for a missing or negative number, an admin other than 2
// or 3, or a description longer than 20 characters or holding a quote's escape.
int XML_PW_BUNDLES_CreateRow(XML_ROW *request);
int XML_PW_BUNDLES_DeleteRow(XML_ROW *request);

// The bundles' DS0 channels ("genEquipServicesPWBundlesTable"): a row per member channel,
// indexed by (bundle slot, channel 1..31); a position that is no member reads as the next
// member on. The walk ends at the last channel of the last slot. Rows are made and removed
// with the channel commands; set-row is refused.
int XML_PW_DS0_NextIndex(XML_ROW *request);
int XML_PW_DS0_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_PW_DS0_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_PW_DS0_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_PW_DS0_CreateRow(XML_ROW *request);
int XML_PW_DS0_DeleteRow(XML_ROW *request);

int XML_PW_PROFILES_NextIndex(XML_ROW *request);
int XML_PW_PROFILES_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_PW_PROFILES_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_PW_PROFILES_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_PW_PROFILES_SetRow(XML_ROW *request);
int XML_PW_PROFILES_CreateRow(XML_ROW *request);
int XML_PW_PROFILES_DeleteRow(XML_ROW *request);

// The card's service OAM associations ("genEquipServicesPWSOAMMATable") and domains
// ("genEquipServicesPWSOAMMDTable") on the slots of "/interfaces/pwc/soam". An association's
// set-row changes only its admin state (a text cell: -1); a domain's set-row is refused. A
// name longer than 20 characters or holding a quote, a backslash or a control character, or
// a negative number, refuses create-row with -1.
int XML_PW_SOAM_MA_NextIndex(XML_ROW *request);
int XML_PW_SOAM_MA_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_PW_SOAM_MA_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_PW_SOAM_MA_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_PW_SOAM_MA_SetRow(XML_ROW *request);
int XML_PW_SOAM_MA_CreateRow(XML_ROW *request);
int XML_PW_SOAM_MA_DeleteRow(XML_ROW *request);

int XML_PW_SOAM_MD_NextIndex(XML_ROW *request);
int XML_PW_SOAM_MD_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_PW_SOAM_MD_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_PW_SOAM_MD_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_PW_SOAM_MD_SetRow(XML_ROW *request);
int XML_PW_SOAM_MD_CreateRow(XML_ROW *request);
int XML_PW_SOAM_MD_DeleteRow(XML_ROW *request);

// The card's pseudowire services ("genEquipServicesPWServiceTable") on the slots of
// "/interfaces/pwc/pws". set-row changes the admin state alone ("modify-pw"); create-row
// runs "add-pw" with the TDM port for a SAToP pseudowire and the DS0 bundle for the others.
// -1 for a PW id outside 1..64, a PW or PSN type outside its words, an admin, clock
// reference or protection value outside 0..3 or absent, or a negative number.
int XML_PW_SERVICES_NextIndex(XML_ROW *request);
int XML_PW_SERVICES_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_PW_SERVICES_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_PW_SERVICES_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_PW_SERVICES_SetRow(XML_ROW *request);
int XML_PW_SERVICES_CreateRow(XML_ROW *request);
int XML_PW_SERVICES_DeleteRow(XML_ROW *request);

// The card's PSN tunnel groups: their status ("genEquipServicesPWPSNTunnelGroupStatusTable",
// read only) and their configuration ("genEquipServicesPWPSNTunnelGroupsTable") on the slots
// of "/interfaces/pwc/tunnel-groups". A slot outside the table reads as a row without cells
// and a walk keeps an index above the count. A group's set-row switches it to its standby
// tunnel when SwitchToStandby is 1 and changes nothing else. Every failing step and the lines
// run are traced to the daemon's log at debug level.
int XML_PW_GROUP_STATUS_NextIndex(XML_ROW *request);
int XML_PW_GROUP_STATUS_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_PW_GROUP_STATUS_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_PW_GROUP_STATUS_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_PW_GROUPS_NextIndex(XML_ROW *request);
int XML_PW_GROUPS_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_PW_GROUPS_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_PW_GROUPS_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_PW_GROUPS_SetRow(XML_ROW *request);
int XML_PW_GROUPS_CreateRow(XML_ROW *request);
int XML_PW_GROUPS_DeleteRow(XML_ROW *request);
