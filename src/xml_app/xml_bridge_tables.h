// The row families of the bridge's QoS lists and maps, of the per-port tables
// (QoS, spanning tree, priority-bit remapping, Ethernet interfaces), of the
// network peers and of the radio PM thresholds; and the bridge port walk they
// share with the port PM tables.
#pragma once

#include "engine/vrex.h"
#include "xml/xml_table.h"

// The four read operations of one family; the changes a family offers are
// declared with it (the others are refused in the dispatch).
#define XML_BRIDGE_FAMILY(P)                             \
    int P##_NextIndex(XML_ROW *request);                 \
    int P##_GetTable(XML_ROW *request, XML_ROW **reply); \
    int P##_GetRow(XML_ROW *request, XML_ROW **reply);   \
    int P##_GetNextRow(XML_ROW *request, XML_ROW **reply)

// "genEquipEthernetSwitchQoSPolicerListTable", "...QoSPolicerNameTable",
// "...QoSStaticMacTable", "...QoSVLANIdToQueueTable".
XML_BRIDGE_FAMILY(XML_QOS_POLICER_CLASS);
int XML_QOS_POLICER_CLASS_CreateRow(XML_ROW *request);
int XML_QOS_POLICER_CLASS_DeleteRow(XML_ROW *request);
XML_BRIDGE_FAMILY(XML_QOS_POLICER);
int XML_QOS_POLICER_CreateRow(XML_ROW *request);
int XML_QOS_POLICER_DeleteRow(XML_ROW *request);
XML_BRIDGE_FAMILY(XML_QOS_STATIC_MAC);
int XML_QOS_STATIC_MAC_CreateRow(XML_ROW *request);
int XML_QOS_STATIC_MAC_DeleteRow(XML_ROW *request);
XML_BRIDGE_FAMILY(XML_QOS_VLAN_QUEUE);
int XML_QOS_VLAN_QUEUE_SetRow(XML_ROW *request);
// "...QoSIPPbitsTable", "...QoSQueueWeightsTable", "...QoSVLANPbitsTable".
XML_BRIDGE_FAMILY(XML_QOS_IP_PBITS);
int XML_QOS_IP_PBITS_SetRow(XML_ROW *request);
XML_BRIDGE_FAMILY(XML_QOS_QUEUE_WEIGHTS);
int XML_QOS_QUEUE_WEIGHTS_SetRow(XML_ROW *request);
XML_BRIDGE_FAMILY(XML_QOS_VLAN_PBITS);
int XML_QOS_VLAN_PBITS_SetRow(XML_ROW *request);
// "genEquipEthernetSwitchQoSTable", "...XSTPParamsEthernetPortsTable",
// "...VlanPbitRemapTable", "genEquipInterfacesEtherTable".
XML_BRIDGE_FAMILY(XML_PORT_QOS);
int XML_PORT_QOS_SetRow(XML_ROW *request);
XML_BRIDGE_FAMILY(XML_PORT_XSTP);
int XML_PORT_XSTP_SetRow(XML_ROW *request);
XML_BRIDGE_FAMILY(XML_PORT_REMAP);
int XML_PORT_REMAP_SetRow(XML_ROW *request);
XML_BRIDGE_FAMILY(XML_PORT_ETHER);
int XML_PORT_ETHER_SetRow(XML_ROW *request);
// "genEquipNetworkIPTable", "genEquipPmRadioEthernetThresholdTable",
// "genEquipPmRadioThresholdTable".
XML_BRIDGE_FAMILY(XML_NET_PEER);
int XML_NET_PEER_SetRow(XML_ROW *request);
XML_BRIDGE_FAMILY(XML_RADIO_ETH_THRESHOLD);
int XML_RADIO_ETH_THRESHOLD_SetRow(XML_ROW *request);
XML_BRIDGE_FAMILY(XML_RADIO_THRESHOLD);
int XML_RADIO_THRESHOLD_SetRow(XML_ROW *request);

// The bridge port walk: the interface number after ifnum (0: the first) in the
// ascending bridge port list, passing over the entries resolve does not take,
// in *next. resolve gives 0 (take the entry), 1 (pass it over) or a failure the
// walk returns. -1 past the last entry, for an ifnum not in the list, or
// without any Ethernet port module. with_pw_port adds the pseudowire card's
// Ethernet port (5201) after LAG port 3 when the card is fitted and its port is
// on the unit; it is taken without resolve.
typedef int (*XML_PORT_RESOLVE)(int32_t ifnum, ENTITY_ID *instance);
int XML_PORT_Walk(int32_t ifnum, XML_PORT_RESOLVE resolve, bool with_pw_port, int32_t *next);
// The instance of port number port (1..11): the port-th Ethernet-port module of
// the module index, when traffic_only, only when the session sees the port's
// branch and its "traffic_only" is not 0; otherwise only when the session sees
// its branch. 0, 1 (the port has no instance for the session), or -1 without
// Ethernet-port modules.
int XML_PORT_Instance(int port, bool traffic_only, ENTITY_ID *instance);
