// The pseudowire card's pages: its TDM ports, PSN tunnels (MEF-8 and UDP/IP columns),
// services, profiles, DS0 bundles and tunnel groups, each a row per instance index of the
// card's table entity. Without the card's table, or when the session may see nothing of it,
// a page writes nothing and gives -1.
#pragma once

#include "xml_entity/xml_dispatch.h"

// "PWC_TDM_TBL", "PWC_MEF_TBL", "PWC_UDP_TBL", "PWC_SERVICES_TBL", "PWC_PROFILES_TBL",
// "PWC_BUNDLES_TBL", "PWC_TGROUPS_TBL" by the request's table name.
int VIEW_pwc_table(const XML_TABLE_REQUEST *request);
