// The bridge's forwarding pages: the MAC address table of one VLAN or of all, the static MAC
// priorities, the policers with their classes, and the policer cell of the QoS page. Each
// asks the bridge to refresh its list first and writes nothing when that fails (-1).
#pragma once

#include "xml_app/xml_view_engine.h"
#include "xml_entity/xml_dispatch.h"

// "VLAN_MAC_TABLE": the request's index is the VLAN (0 or 4092: every VLAN, with a VLAN
// column for 0); rows first..last, tableInfo with the count.
int VIEW_vlan_mac_table(const XML_TABLE_REQUEST *request);
// "STATIC_MAC_TABLE": VLANs 1..4090, and 4091 as "Untagged" in the single pipe application.
int VIEW_static_mac_table(const XML_TABLE_REQUEST *request);
// "POLICERS_NAMES_TABLE" (names only) and "POLICERS_TABLE" (ports and the nested classes).
int VIEW_policers_names_table(const XML_TABLE_REQUEST *request);
int VIEW_policers_table(const XML_TABLE_REQUEST *request);
// The nested "POLICER_TABLE" of the port's "qos-policer-name" (nothing for an empty name).
// -1 when the bridge, the name or the refresh of the policer list is missing.
int VIEW_cell_port_policer(ENTITY_ID id, int column, const XML_VIEW_CELL *cell, ENTITY_ID entity);

// While one lives on the thread, the policer list is refreshed at the first policer cell
// only (a page of many port rows asks the bridge once).
struct XML_POLICERS_ONE_REFRESH {
    XML_POLICERS_ONE_REFRESH();
    ~XML_POLICERS_ONE_REFRESH();
    XML_POLICERS_ONE_REFRESH(const XML_POLICERS_ONE_REFRESH &) = delete;
    XML_POLICERS_ONE_REFRESH &operator=(const XML_POLICERS_ONE_REFRESH &) = delete;
};
