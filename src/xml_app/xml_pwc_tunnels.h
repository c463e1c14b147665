// The pseudowire card's PSN tunnels ("genEquipServicesPWPSNTunnelsTable"): the index is the
// unit's slot number (always 1) and a tunnel slot; a free slot reads as the next one in
// use, one outside the table as a row without cells. create-row runs the add command of the
// tunnel's PSN type (0 UDP/IP, 1 Ethernet; -1 for another or none); set-row is refused.
// Without the card every operation gives -1.
#pragma once

#include "xml/xml_table.h"

int XML_PW_TUNNELS_NextIndex(XML_ROW *request);
int XML_PW_TUNNELS_GetTable(XML_ROW *request, XML_ROW **reply);
int XML_PW_TUNNELS_GetRow(XML_ROW *request, XML_ROW **reply);
int XML_PW_TUNNELS_GetNextRow(XML_ROW *request, XML_ROW **reply);
int XML_PW_TUNNELS_CreateRow(XML_ROW *request);
int XML_PW_TUNNELS_DeleteRow(XML_ROW *request);
