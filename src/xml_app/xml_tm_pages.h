// The pages of the radio port's traffic manager, header compression's excluding rules and
// two single-column pages (the board's status indications, the queue sizes): one table each
// whose rows are the instances of one entity's indexed parameters.
#pragma once

#include "xml_entity/xml_dispatch.h"

// The instance pages by view-table name ("ETM_DSCP_TBL", ...): 0, or -1 with nothing
// written when the page's entity is not on the unit or the name is none of them.
int VIEW_tm_instance_page(const char *name);
// "ETM_VLAN_SERVICE_TBL": per VLAN, the name of the service it maps to and the mapping.
// 0, or -1 with nothing written without the traffic manager.
int VIEW_etm_vlan_service_table(const XML_TABLE_REQUEST *request);
