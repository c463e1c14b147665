// The bridge port lists.
#include "xml_entity/xml_port_lists.h"

#include "Bridge/Bridge/Bridge.h"
#include "engine/vrex.h"
#include "xml/module_index.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex lists_mutex;
XML_PORT_LISTS lists = {};

}  // namespace

void XML_ETH_BuildPortLists()
{
    XML_PORT_LISTS built = {};
    const int eth = BRIDGE_get_num_of_eth_ports(), lag = BRIDGE_get_num_of_lag_ports();
    int n = 0;
    for (int port = 1; port <= eth && n < XML_PORT_LIST_PORTS; port++)
        built.ports[n++] = BRIDGE_get_eth_port_if_number(port);
    for (int port = 1; port <= lag && n < XML_PORT_LIST_PORTS; port++)
        built.ports[n++] = BRIDGE_get_lag_port_if_number(port);
    std::copy(std::begin(built.ports), std::end(built.ports), built.ascending);
    std::sort(built.ascending, built.ascending + n);
    built.radio_port = BRIDGE_get_eth_port_if_number(eth);
    built.count = eth;
    int stm1 = 0;
    uint32_t type = 0;
    if (MODULE_INDEX_HasType4(&stm1) == 0 && stm1 == 1 &&
        DM_IntGet("/interfaces/sdh/stm1/interface-type", &type, DO_DEF) == OK && (type == 5 || type == 6) && eth < n) {
        built.stm1 = type == 5 ? 101 : 151;
        built.ascending[eth] = built.stm1;
        built.count = eth + 1;
    }
    std::lock_guard<std::mutex> hold(lists_mutex);
    lists = built;
}

XML_PORT_LISTS XML_ETH_PortLists()
{
    std::lock_guard<std::mutex> hold(lists_mutex);
    return lists;
}

int XML_ETH_PortIdToIndex(int32_t ifnum)
{
    if (ifnum <= 0)
        return -1;
    std::lock_guard<std::mutex> hold(lists_mutex);
    for (int i = 0; i < XML_PORT_LIST_PORTS; i++)
        if (lists.ports[i] == ifnum)
            return i + 1;
    return -1;
}
