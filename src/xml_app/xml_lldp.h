// The unit's LLDP neighbours: the "IP_TABLE" page of the Ethernet ports' and STM-1
// interfaces' peers, and the five LLDP-MIB row families over the traffic ports, indexed by
// the ports' interface numbers in bridge port list order.
#pragma once

#include "xml_entity/xml_dispatch.h"

// "IP_TABLE": the Ethernet ports (no LAG), then the STM-1 interfaces, rows numbered on. 0.
int VIEW_ip_table(const XML_TABLE_REQUEST *request);

// The entity of the place-th Ethernet or LAG module when it is a traffic port, else -1 (0),
// and the number of those modules; -1 when there is none.
int LLDP_port_entity(int place, int *entity, int *count);
// The traffic port after port id (0: the first) in the list; -1 after the last (no wrap).
int LLDP_next_port(int port_id, int *next);

// The families: next-index, get-table, get-row, get-next-row and set-row of each table.
#define XML_LLDP_FAMILY(NAME)                                   \
    int XML_LLDP_##NAME##_NextIndex(XML_ROW *request);          \
    int XML_LLDP_##NAME##_GetTable(XML_ROW *request, XML_ROW **reply); \
    int XML_LLDP_##NAME##_GetRow(XML_ROW *request, XML_ROW **reply);   \
    int XML_LLDP_##NAME##_GetNextRow(XML_ROW *request, XML_ROW **reply); \
    int XML_LLDP_##NAME##_SetRow(XML_ROW *request);
XML_LLDP_FAMILY(PortConfig)
XML_LLDP_FAMILY(RemManAddr)
XML_LLDP_FAMILY(Rem)
XML_LLDP_FAMILY(StatsRx)
XML_LLDP_FAMILY(StatsTx)
#undef XML_LLDP_FAMILY
