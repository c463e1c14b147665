// The bridge port lists of the row families: the interface numbers of the
// Ethernet ports 1..8 and LAG ports 1..3 in port order, and the same sorted
// ascending with, on a unit with an STM-1 interface, that interface's number in
// the place after the Ethernet ports. Built once at the XML side's start,
// before any request reads them.
#pragma once

#include <cstdint>

// Entries of each list (the ports' 11, then zeros).
constexpr int XML_PORT_LIST_SIZE = 21;
// The Ethernet and LAG port entries, the searched part of the ascending list.
constexpr int XML_PORT_LIST_PORTS = 11;

struct XML_PORT_LISTS {
    int32_t ports[XML_PORT_LIST_SIZE];  // port order
    int32_t ascending[XML_PORT_LIST_SIZE];  // sorted, the STM-1 entry in place 9
    int32_t stm1;  // its interface number (101 or 151), 0 without
    int32_t radio_port;  // Ethernet port 8's interface number
    int32_t count;  // Ethernet ports, plus 1 with an STM-1 entry
};

// Builds the lists from the bridge's port numbering and the module index (which
// must be built). Later calls build them again.
void XML_ETH_BuildPortLists();
// A copy of the lists as built (all zero before the first build).
XML_PORT_LISTS XML_ETH_PortLists();
// The port number of an interface number: its place in the port-order list
// (1..8 Ethernet, 9..11 LAG), or -1 when it is none of them.
int XML_ETH_PortIdToIndex(int32_t ifnum);
