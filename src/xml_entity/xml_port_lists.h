// The bridge port lists as one copy, for the row families that walk them: the
// interface numbers of the Ethernet ports 1..8 and LAG ports 1..3 in port order,
// and the same sorted ascending with, on a unit with an STM-1 interface, that
// interface's number in the place after the Ethernet ports (xml_ports.h builds them).
#pragma once

#include "xml_entity/xml_ports.h"

#include <cstdint>

// The Ethernet and LAG port entries, the searched part of the ascending list.
constexpr int XML_PORT_LIST_PORTS = 11;

struct XML_PORT_LISTS {
    int32_t ports[XML_PORT_LIST_SIZE];  // port order
    int32_t ascending[XML_PORT_LIST_SIZE];  // sorted, the STM-1 entry in place 9
    int32_t stm1;  // its interface number (101 or 151), 0 without
    int32_t radio_port;  // Ethernet port 8's interface number
    int32_t count;  // Ethernet ports, plus 1 with an STM-1 entry
};

// A copy of the lists as built (all zero before the XML interface built them).
XML_PORT_LISTS XML_ETH_PortLists();
