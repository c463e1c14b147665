// The bridge port lists of the NMS tables: the interface numbers of the Ethernet ports 1..8
// and the LAG ports 1..3 in port order, and the same sorted ascending (with the STM-1
// interface after the Ethernet ports where the unit has one), which the per-port tables
// walk. Built once when the XML interface starts, read by any request thread afterwards.
#pragma once

#include <cstdint>

constexpr int XML_PORT_LIST_SIZE = 21;

// Builds both lists from the bridge's port numbering and the STM-1 module's interface type.
void XML_PORTS_Build();

// The port's number for an interface number: its 1-based place in the bridge port list
// (Ethernet ports 1..8, LAG ports 1..3 as 9..11), or -1 when the number is not in it.
int XML_ETH_PortIdToIndex(int if_number);

// Entry 1..XML_PORT_LIST_SIZE of the bridge port list and of the ascending list; 0 past
// the ports and for a position outside the list.
uint32_t XML_PORTS_BridgePort(int position);
uint32_t XML_PORTS_AscendingPort(int position);
// The Ethernet port count (8), plus 1 with the STM-1 entry in the ascending list.
int XML_PORTS_PortCount();
// The Ethernet and LAG port count (11): how many entries of the lists hold ports.
int XML_PORTS_EthLagPortCount();
// The radio port's interface number (that of Ethernet port 8).
int XML_PORTS_RadioPortIfNumber();
