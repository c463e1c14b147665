// The bridge port lists.
#include "xml_entity/xml_ports.h"

#include "Bridge/Bridge/Bridge.h"
#include "engine/vrex.h"
#include "xml/module_index.h"

#include <algorithm>
#include <atomic>

namespace {

// Holds one set of port lists for the whole process, filled by XML_PORTS_Build and published
// through an atomic flag, so readers need no lock. The build fills a local copy, stores it and
// then raises the flag. The getters go through current() and answer 0 or -1 until then; after that
// the lists no longer change.
constexpr uint32_t STM1_TYPE_5_IF = 101, STM1_TYPE_6_IF = 151;

struct PortLists {
    uint32_t bridge[XML_PORT_LIST_SIZE] = {};
    uint32_t ascending[XML_PORT_LIST_SIZE] = {};
    int eth_ports = 0, lag_ports = 0, port_count = 0, radio_if = 0;
};

// Written once before the published flag is raised; readers see it whole or not at all.
PortLists lists;
std::atomic<bool> built{false};

// The acquire load pairs with the release store in XML_PORTS_Build, so a caller that gets the
// pointer also sees the finished lists.
const PortLists *current() { return built.load(std::memory_order_acquire) ? &lists : nullptr; }

// The STM-1 interface number the ascending list carries, or 0.
uint32_t stm1_if_number()
{
    int has = 0;
    MODULE_INDEX_HasType4(&has);
    if (has != 1)
        return 0;
    uint32_t type = 0;
    if (DM_IntGet("/interfaces/sdh/stm1/interface-type", &type, DO_DEF) != OK)
        return 0;
    return type == 5 ? STM1_TYPE_5_IF : type == 6 ? STM1_TYPE_6_IF : 0;
}

}  // namespace

void XML_PORTS_Build()
{
    PortLists l;
    l.eth_ports = std::min(BRIDGE_get_num_of_eth_ports(), XML_PORT_LIST_SIZE);
    // LAG ports get only the places the Ethernet ports leave: with 8 Ethernet ports at most 13 of
    // the 21, which keeps the writes below inside the array.
    l.lag_ports = std::min(BRIDGE_get_num_of_lag_ports(), XML_PORT_LIST_SIZE - l.eth_ports);
    for (int p = 1; p <= l.eth_ports; p++)
        l.bridge[p - 1] = uint32_t(BRIDGE_get_eth_port_if_number(p));
    for (int g = 1; g <= l.lag_ports; g++)
        l.bridge[l.eth_ports + g - 1] = uint32_t(BRIDGE_get_lag_port_if_number(g));
    l.radio_if = BRIDGE_get_eth_port_if_number(l.eth_ports);
    l.port_count = l.eth_ports;
    std::copy(std::begin(l.bridge), std::end(l.bridge), l.ascending);
    // Sorts the filled places only; the zeros behind them would otherwise come first.
    std::sort(l.ascending, l.ascending + l.eth_ports + l.lag_ports);
    // Done after the sort, so the STM-1 number is placed by position and not by value: with 8
    // Ethernet ports at index 8, and port_count becomes 9.
    if (uint32_t stm1 = stm1_if_number(); stm1 != 0 && l.eth_ports < XML_PORT_LIST_SIZE) {
        l.ascending[l.eth_ports] = stm1;
        l.port_count = l.eth_ports + 1;
    }
    if (built.load(std::memory_order_acquire))
        return;  // built once: requests may be reading it
    lists = l;
    built.store(true, std::memory_order_release);
}

int XML_ETH_PortIdToIndex(int if_number)
{
    const PortLists *l = current();
    // Numbers below 1 are refused here, because the unsigned compare would turn a negative one
    // into a large value and 0 marks an empty place.
    if (l == nullptr || if_number <= 0)
        return -1;
    for (int i = 0; i < l->eth_ports + l->lag_ports; i++)
        if (l->bridge[i] == uint32_t(if_number))
            return i + 1;
    return -1;
}

uint32_t XML_PORTS_BridgePort(int position)
{
    const PortLists *l = current();
    return l != nullptr && position >= 1 && position <= XML_PORT_LIST_SIZE ? l->bridge[position - 1] : 0;
}

uint32_t XML_PORTS_AscendingPort(int position)
{
    const PortLists *l = current();
    return l != nullptr && position >= 1 && position <= XML_PORT_LIST_SIZE ? l->ascending[position - 1] : 0;
}

int XML_PORTS_PortCount()
{
    const PortLists *l = current();
    return l != nullptr ? l->port_count : 0;
}

int XML_PORTS_EthLagPortCount()
{
    const PortLists *l = current();
    return l != nullptr ? l->eth_ports + l->lag_ports : 0;
}

int XML_PORTS_RadioPortIfNumber()
{
    const PortLists *l = current();
    return l != nullptr ? l->radio_if : 0;
}
