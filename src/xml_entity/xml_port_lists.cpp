// The bridge port lists as one copy.
#include "xml_entity/xml_port_lists.h"

#include "Bridge/Bridge/Bridge.h"

// Fills a zeroed struct from the port getters, whose positions are 1-based while the arrays start
// at 0, and returns it by value.
XML_PORT_LISTS XML_ETH_PortLists()
{
    XML_PORT_LISTS copy = {};
    for (int i = 0; i < XML_PORT_LIST_SIZE; i++) {
        copy.ports[i] = int32_t(XML_PORTS_BridgePort(i + 1));
        copy.ascending[i] = int32_t(XML_PORTS_AscendingPort(i + 1));
    }
    copy.count = XML_PORTS_PortCount();
    copy.radio_port = XML_PORTS_RadioPortIfNumber();
    const int eth = BRIDGE_get_num_of_eth_ports();
    // With 8 Ethernet ports and a count of 9, stm1 is ascending[8]; otherwise it stays 0.
    if (copy.count == eth + 1 && eth >= 0 && eth < XML_PORT_LIST_SIZE)
        copy.stm1 = copy.ascending[eth];
    return copy;
}
