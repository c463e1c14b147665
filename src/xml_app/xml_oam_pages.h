// The bridge's service OAM pages: the maintenance associations (paged) with the nested
// tables of their local and remote MEPs, the maintenance domains, the last linktrace with
// its hops, and the Ethernet ports with the MEPs and MIPs defined on them. Each asks the
// service OAM entity to prepare its list first and writes nothing when the entity or the
// preparing command is missing or fails (-1).
#pragma once

#include "xml_app/xml_view_engine.h"
#include "xml_entity/xml_dispatch.h"

// "MAID_TABLE": associations first..last, tableInfo with the count and the window written.
int VIEW_maid_table(const XML_TABLE_REQUEST *request);
// "DOMAIN_TABLE": one row per domain.
int VIEW_domain_table(const XML_TABLE_REQUEST *request);
// "LINKTRACE_RESULT_TABLE": the last linktrace and, when the automatic linktrace of that
// remote MEP is known, its hops each with a ping run now.
int VIEW_linktrace_result_table(const XML_TABLE_REQUEST *request);
// "OAM_ETHERNET_PORTS_TABLE": the traffic ports (no management, wayside or protection port)
// with their MEPs and MIPs.
int VIEW_oam_ethernet_ports_table(const XML_TABLE_REQUEST *request);
// "PWC_MAID_TABLE": the pseudowire card's associations first..last, each with one-row
// local and remote MEP tables; nothing without the card.
int VIEW_pwc_maid_table(const XML_TABLE_REQUEST *request);
// "PWC_MAINT_DOMAIN": the pseudowire card's domains first..last; nothing without the card.
int VIEW_pwc_maint_domain(const XML_TABLE_REQUEST *request);
