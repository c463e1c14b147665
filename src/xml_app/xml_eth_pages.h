// The Ethernet port pages: the full port table of the web ("ETH_PORT", cell or compact rows)
// and of the NMS ("ETH_PORT_NMS", compact rows), and the port page of each Ethernet
// application, whose cells show per port only what applies to it (the management, wayside
// and protection ports their own parameters, access and trunk ports their VLAN or allowed
// VLANs). The application pages end with the pseudowire card's port when it is fitted.
#pragma once

#include "xml_app/xml_view_engine.h"
#include "xml_entity/xml_dispatch.h"

int VIEW_eth_port_table(const XML_TABLE_REQUEST *request);
int VIEW_eth_port_nms_table(const XML_TABLE_REQUEST *request);
int VIEW_eth_ports_managed_table(const XML_TABLE_REQUEST *request);
int VIEW_eth_ports_metro_table(const XML_TABLE_REQUEST *request);
int VIEW_eth_ports_single_pipe_table(const XML_TABLE_REQUEST *request);

// The port's function ("PWE", "Management", "Wayside", "Protection", "Traffic" in the
// single pipe application, else its VLAN mode); nothing when the application cannot be read.
int VIEW_cell_port_function(ENTITY_ID id, int column, const XML_VIEW_CELL *cell, ENTITY_ID entity);
// Whether the port shows allowed VLANs (a trunk-like port) or one VLAN (an access-like port).
bool VIEW_port_has_allowed_vids(ENTITY_ID id);
bool VIEW_port_has_vlan(ENTITY_ID id);
