// The bridge's pages: the spanning-tree ports with the nested MSTI table of each port, the
// QoS settings of the ports with their policers, the queue maps, the VLAN-id-to-queue runs,
// the paged VLAN database and a port's allowed VLANs. Each view writes at most one table to
// the requesting client and returns 0, or -1 when the bridge, the port of the request's
// module index or a list refresh is missing (then nothing is written unless said).
#pragma once

#include "xml_app/xml_view_engine.h"
#include "xml_entity/xml_dispatch.h"

// Spanning tree: "STP_TABLE", "ETH_TRAFFIC_TABLE", "RSTP_TABLE" and "RING_RSTP_TABLE" (the
// caption follows the name; another name writes nothing), "MSTP_TABLE".
int VIEW_stp_table(const XML_TABLE_REQUEST *request);
int VIEW_eth_traffic_table(const XML_TABLE_REQUEST *request);
int VIEW_rstp_table(const XML_TABLE_REQUEST *request);
int VIEW_mstp_table(const XML_TABLE_REQUEST *request);
// The whole "PORT_MSTI_TABLE" of one port (the MSTP view's cell of column 7). 0.
int VIEW_port_msti(ENTITY_ID id, int column, const XML_VIEW_CELL *cell, ENTITY_ID entity);
// Instance tables under their fixed names: a port's MSTIs and priority remap (the port of
// the request's index), the bridge's MSTIs and queue weights.
int VIEW_port_msti_table(const XML_TABLE_REQUEST *request);
int VIEW_bridge_msti_table(const XML_TABLE_REQUEST *request);
int VIEW_qos_priority_weight_table(const XML_TABLE_REQUEST *request);
int VIEW_qos_pbit_priority_remap_table(const XML_TABLE_REQUEST *request);
// "QOS_TABLE": the policer list is refreshed once for the whole table.
int VIEW_qos_table(const XML_TABLE_REQUEST *request);
// Queue maps: a row per byte of the bridge's map (8 or 64 IP rows by the TOS option, 8 VLAN
// rows); a map that cannot be read gives an empty body.
int VIEW_qos_ip_pbit_priority_table(const XML_TABLE_REQUEST *request);
int VIEW_qos_vlan_pbit_priority_table(const XML_TABLE_REQUEST *request);
// "QOS_VLAN_ID_PRIORITY_TABLE": runs of VLAN ids 1..4090 on one queue.
int VIEW_qos_vlan_id_priority_table(const XML_TABLE_REQUEST *request);
// "VLAN_DB_TABLE" (rows first..last of the refreshed database, tableInfo with the count) and
// "REDUCED_VLAN_DB_TABLE" (the same in compact rows of six values).
int VIEW_vlan_db_table(const XML_TABLE_REQUEST *request);
int VIEW_reduced_vlan_db_table(const XML_TABLE_REQUEST *request);
// "ALLOWED_VLAN_TABLE": the runs of the port's allowed VLANs; -1 with the table closed and
// no body when the bitmap cannot be read.
int VIEW_allowed_vlan_table(const XML_TABLE_REQUEST *request);

// The display text of a queue number: "1st-queue" .. "4th-queue", "Default" otherwise.
const char *VIEW_queue_name(unsigned queue);
