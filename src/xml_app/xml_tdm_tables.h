// The row families of the TDM side: the E1/T1 port group and ports, the pseudowire card's
// clocks and traffic address, the STM-1 interface and its low-order VCs, the card's TDM
// ports, the Ethernet and E1/T1 clock sources, the four sync sources and the shelf's TDM
// trails. Every family runs at the session privilege, so the owners' own checks decide.
#pragma once

#include "xml_entity/xml_dispatch.h"

// "genEquipInterfacesE1T1PortGroupTable" (one row, index 1; no create or delete).
int XML_E1T1_GROUP_NextIndex(XML_ROW *request);
int XML_E1T1_GROUP_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_E1T1_GROUP_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_E1T1_GROUP_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_E1T1_GROUP_SetRow(XML_ROW *request);

// "genEquipInterfacesE1T1Table" (rows from the E1/T1 row base, one per physical port).
int XML_E1T1_PORT_NextIndex(XML_ROW *request);
int XML_E1T1_PORT_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_E1T1_PORT_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_E1T1_PORT_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_E1T1_PORT_SetRow(XML_ROW *request);

// "genEquipInterfacesPWCardTable" (create and delete answer 0 and change nothing).
int XML_PW_CARD_NextIndex(XML_ROW *request);
int XML_PW_CARD_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_PW_CARD_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_PW_CARD_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_PW_CARD_SetRow(XML_ROW *request);
int XML_PW_CARD_CreateRow(XML_ROW *request);
int XML_PW_CARD_DeleteRow(XML_ROW *request);

// "genEquipInterfacesSdhLpVcTable" (read-only; index: the STM-1 interface and the VC).
int XML_SDH_VC_NextIndex(XML_ROW *request);
int XML_SDH_VC_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_SDH_VC_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_SDH_VC_GetNextRow(XML_ROW *request, XML_ROW **reply);

// "genEquipInterfacesSdhTable" (one row at the STM-1 row base; -1 without an STM-1 module).
int XML_SDH_NextIndex(XML_ROW *request);
int XML_SDH_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_SDH_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_SDH_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_SDH_SetRow(XML_ROW *request);

// "genEquipInterfacesServicesPWTDMPortsTable" (16 rows from the pseudowire TDM row base).
int XML_PW_TDM_PORTS_NextIndex(XML_ROW *request);
int XML_PW_TDM_PORTS_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_PW_TDM_PORTS_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_PW_TDM_PORTS_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_PW_TDM_PORTS_SetRow(XML_ROW *request);

// "genEquipSynchronizationEthernetClkSrcTable" (rows 1..6) and
// "genEquipSynchronizationPDHClkSrcTable" (rows 1..32, walked over the ports the unit has).
int XML_ETH_CLK_NextIndex(XML_ROW *request);
int XML_ETH_CLK_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_ETH_CLK_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_ETH_CLK_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_ETH_CLK_SetRow(XML_ROW *request);
int XML_PDH_CLK_NextIndex(XML_ROW *request);
int XML_PDH_CLK_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_PDH_CLK_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_PDH_CLK_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_PDH_CLK_SetRow(XML_ROW *request);

// "genEquipSynchronizationSrcTable" (priorities 1..4). A source given over several set-rows
// is gathered per client connection and sent as one "set-sync-source" line once complete.
int XML_SYNC_SRC_NextIndex(XML_ROW *request);
int XML_SYNC_SRC_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_SYNC_SRC_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_SYNC_SRC_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_SYNC_SRC_SetRow(XML_ROW *request);

// "genEquipTdmTrailsTable" (keyed by trail id; -1 for every operation on a shelf's
// extension unit).
int XML_TRAILS_NextIndex(XML_ROW *request);
int XML_TRAILS_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_TRAILS_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_TRAILS_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_TRAILS_SetRow(XML_ROW *request);
int XML_TRAILS_CreateRow(XML_ROW *request);
int XML_TRAILS_DeleteRow(XML_ROW *request);

// Every row once from the row after the request's index, in next-index order, comparing the
// first index_cells cells as texts: ends when the walk comes back to its first index, or
// when next-index fails (0 with the rows gathered, or its result when there are none).
// -1 (no rows) when a get-row fails.
int XML_TDM_WalkTable(XML_ROW_FUNC next_index, XML_ROW_GET_FUNC get_row, int index_cells, XML_ROW *request,
                      XML_ROW **out);
