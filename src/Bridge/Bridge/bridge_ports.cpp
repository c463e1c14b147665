// The numberings of the Ethernet side: Ethernet ports, the switching daemons' interface
// names, the switch chip's port numbers and the diagnostic monitor's RMON indexes, the
// display names users see, and the port maps of the management and traffic ports.
#include "Bridge/Bridge/Bridge.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/log.h"

#include <cstdio>
#include <cstring>

namespace {

const char *const PORT_NAMES[] = {"none", "eth1", "eth2", "eth3", "eth4", "eth5", "eth6", "eth7", "eth8"};
constexpr int PORTS = 8;

// Switch port of Ethernet port 1..8.
const int PORT_SW_BIT[PORTS + 1] = {0, 8, 9, 5, 3, 2, 1, 0, 10};

// Ethernet port on switch port 0..10 (0: an internal port).
const int SW_BIT_PORT[] = {7, 6, 5, 4, 0, 3, 0, 0, 1, 2, 8};

// The diagnostic monitor's reader expects the board's order of the two dual-PHY ports:
// index 9 is eth2 and 10 eth1, though the switch port order would swap them.
const char *const RMON_NAMES[] = {nullptr, "eth7", "eth6", "eth5", "eth4", "prot", "eth3",
                                  "cpu",   "wsc",  "eth2", "eth1", "eth8"};

const char *const LAG_NAMES[] = {"sa1", "sa2", "sa3"};

const char *const NUMBER_OF_PORTS = "/management/networking/number-of-ports";

// The management ports in the order they are taken: Ethernet ports 7, 6, 5.
const uint32_t MANAGEMENT_BITS[] = {1u << 0, 1u << 1, 1u << 2};

int lag_number(const char *name)
{
    for (int i = 0; i < 3; ++i)
        if (std::strcmp(name, LAG_NAMES[i]) == 0)
            return i + 1;
    return 0;
}

void or_bits(uint8_t *port_map, uint32_t bits) { be_put32(port_map, be_get32(port_map) | bits); }

int management_ports(uint32_t *n)
{
    if (DM_IntGet(NUMBER_OF_PORTS, n, DO_DEF) != OK)
        return MK_LogUnexpected("eth_port", "DM_IntGet(number-of-ports)", __LINE__);
    return OK;
}

// Bits of those of ports 7, 6, 5 that are not management ports with n in use.
uint32_t non_management_bits(uint32_t n)
{
    uint32_t bits = 0;
    for (uint32_t i = n; i < 3; ++i)
        bits |= MANAGEMENT_BITS[i];
    return bits;
}

}  // namespace

const char *ETH_PORT_get_port_ipi_name(int port) { return PORT_NAMES[port]; }

const char *ETH_PORT_get_ipi_name(ENTITY_ID id)
{
    const char *data = static_cast<const char *>(DM_GetUserData(id));
    if (data != nullptr)
        return data;
    return PORT_NAMES[DM_GetEntityInstance(id)];
}

int ETH_PORT_get_port_num_by_ipi_name(const char *name)
{
    for (int port = 1; port <= PORTS; ++port)
        if (std::strcmp(name, PORT_NAMES[port]) == 0)
            return port;
    return 0;
}

const char *ETH_PORT_get_switch_port_ipi_name(int index) { return RMON_NAMES[index]; }

int ETH_PORT_get_port_sw_bit(int port) { return port >= 1 && port <= PORTS ? PORT_SW_BIT[port] : 0; }

int ETH_PORT_get_port_num_by_sw_bit(int sw_bit)
{
    return sw_bit >= 0 && sw_bit <= G_MII_SW_BIT ? SW_BIT_PORT[sw_bit] : 0;
}

int ETH_PORT_ipi_port_name_to_velmora_convert(const char *name, int size, char *out)
{
    if (name[0] == '\0') {
        if (size > 0)
            out[0] = '\0';
        return OK;
    }
    int port = ETH_PORT_get_port_num_by_ipi_name(name);
    int lag = port == 0 ? lag_number(name) : 0;
    if (port == 0 && lag == 0) {
        log_err("ETH_PORT_ipi_port_name_to_velmora_convert: Interface IPI name[%s] is neither Eth-Port nor LAG-Port, "
                "string len[%d]",
                name, size);
        return ERROR;
    }
    if (size > 0)
        std::snprintf(out, size_t(size), port != 0 ? "Eth%d" : "LAG%d", port != 0 ? port : lag);
    return OK;
}

int ETH_PORT_get_management_ports_bmap(uint8_t *port_map)
{
    uint32_t n = 0;
    if (management_ports(&n) != OK)
        return ERROR;
    if (n >= 1 && n <= 3)
        or_bits(port_map, non_management_bits(0) & ~non_management_bits(n));
    return OK;
}

int ETH_PORT_get_non_management_ports_bmap(uint8_t *port_map)
{
    uint32_t n = 0;
    if (management_ports(&n) != OK)
        return ERROR;
    if (n <= 2)
        or_bits(port_map, non_management_bits(n));
    return OK;
}

int ETH_PORT_get_traffic_ports_bmap(uint8_t *port_map, uint32_t, uint32_t wayside_admin)
{
    constexpr uint32_t WAYSIDE_DISABLE = 3;
    or_bits(port_map, (1u << ETH_PORT_get_port_sw_bit(1)) | (1u << ETH_PORT_get_port_sw_bit(2)));
    ETH_PORT_get_non_management_ports_bmap(port_map);
    if (wayside_admin == WAYSIDE_DISABLE)
        or_bits(port_map, 1u << ETH_PORT_get_port_sw_bit(4));
    or_bits(port_map, 1u << ETH_PORT_get_port_sw_bit(3));
    return OK;
}
