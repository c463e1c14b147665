// The switch chip's port-based VLAN map of each switch port (register 6 of device 16 +
// port): bits 0..10 the switch ports it may forward to, bit 11 set while learning is off.
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Bridge/Bridge.h"

#include "engine/vrex.h"
#include "engine/dm_error.h"
#include "hw/smi.h"
#include "util/bytes.h"
#include "util/log.h"

#include <mutex>

namespace {

constexpr int PORT_BASED_VLAN_MAP = 6;
constexpr uint16_t MAP_BITS = 0x07FF, LEARNING_DISABLED_BIT = 0x0800;
constexpr uint32_t DEBUG_PORT_BASED = 0x200000;

int device_of(int sw_bit) { return sw_bit + 16; }

// Held across each read, change and write of a map register.
std::mutex register_mutex;

}  // namespace

int BRIDGE_get_port_based_vlan(int sw_bit, uint32_t *map)
{
    if (map == nullptr || sw_bit < 0 || sw_bit > G_MII_SW_BIT) {
        DM_CHECK_LINE("map == NULL || !IS_BETWEEN(0, G_MII_SW_BIT, sw_bit)");
        return ERROR;
    }
    uint16_t value = 0;
    {
        std::lock_guard<std::mutex> lock(register_mutex);
        BRIDGE_TRY(marvelRegRead(device_of(sw_bit), PORT_BASED_VLAN_MAP, &value));
    }
    // The map alone: a port whose learning is off still forwards nowhere with no bit set.
    *map = value & MAP_BITS;
    return OK;
}

namespace {

// One read, change and write of a map register under the register mutex; change returns
// the value to write. A failed read leaves the register untouched.
template <typename Change>
int rewrite_register(int sw_bit, const char *what, Change change)
{
    if (sw_bit < 0 || sw_bit > G_MII_SW_BIT) {
        DM_CHECK_LINE("!IS_BETWEEN(0, G_MII_SW_BIT, sw_bit)");
        return ERROR;
    }
    std::lock_guard<std::mutex> lock(register_mutex);
    uint16_t value = 0;
    BRIDGE_TRY(marvelRegRead(device_of(sw_bit), PORT_BASED_VLAN_MAP, &value));
    value = change(value);
    DM_LogMsg(BRIDGE_get_id(), DEBUG_PORT_BASED, "%s: %s (P:0x%x,R:0x%x,D:0x%x)\n", "bridge", what, device_of(sw_bit),
              PORT_BASED_VLAN_MAP, value);
    BRIDGE_TRY(marvelRegWrite(device_of(sw_bit), PORT_BASED_VLAN_MAP, value));
    return OK;
}

uint16_t with_map(uint16_t value, const uint8_t *port_map)
{
    value &= uint16_t(~MAP_BITS);
    if (port_map != nullptr)
        value |= uint16_t(be_get32(port_map) & MAP_BITS);
    return value;
}

uint16_t with_learning(uint16_t value, uint32_t learning)
{
    return learning == BRIDGE_DISABLE ? uint16_t(value | LEARNING_DISABLED_BIT)
                                      : uint16_t(value & uint16_t(~LEARNING_DISABLED_BIT));
}

}  // namespace

int BRIDGE_set_port_based_vlan(int sw_bit, const uint8_t *port_map)
{
    return rewrite_register(sw_bit, "BRIDGE_set_port_based_vlan",
                            [&](uint16_t value) { return with_map(value, port_map); });
}

int BRIDGE_set_port_based_vlan_and_learning(int sw_bit, const uint8_t *port_map, uint32_t learning)
{
    return rewrite_register(sw_bit, "BRIDGE_set_port_based_vlan_and_learning",
                            [&](uint16_t value) { return with_learning(with_map(value, port_map), learning); });
}

int BRIDGE_set_port_learning(int sw_bit, uint32_t learning)
{
    return rewrite_register(sw_bit, "BRIDGE_set_port_learning",
                            [&](uint16_t value) { return with_learning(value, learning); });
}
