// The station test: "oob-station" turns the switch into a loop through all its ports, each
// switch port forwarding to exactly one other, with learning, 802.1Q and QoS off.
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Bridge/bridge_params.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"
#include "Bridge/Eth_Port/Eth_Port.h"

#include "Inventory/Inventory.h"
#include "engine/engine.h"
#include "engine/param_int.h"
#include "engine/vrex.h"
#include "hw/hw_api_ethernet.h"
#include "hw/hw_api_prot.h"
#include "smi/smi.h"

#include <vector>

namespace {

// The two "oob-station" values that loop_maps tells apart. They differ only in where WS_MII_SW_BIT
// and G_MII_SW_BIT forward.
constexpr uint32_t OOB_MASTER = 1, OOB_SLAVE = 2;
constexpr uint32_t ALL_ACCESS = DO_MEM | DO_HOOK | DO_NOTIFY;

// The Ethernet ports' names, then the internal ones given.
std::vector<const char *> names(std::initializer_list<const char *> internal)
{
    std::vector<const char *> out;
    for (int port = bridge_first_port(); port <= BRIDGE_PORTS; ++port)
        out.push_back(ETH_PORT_get_port_ipi_name(port));
    out.insert(out.end(), internal);
    return out;
}

// Stops at the first interface that fails, so those before it keep their new state. The delay runs
// only once all of them have been switched.
int flag_all(bool up)
{
    for (const char *name : names({WS_MII_NAME, CPU_NAME, XC_PROTECTION_NAME}))
        if ((up ? smi_if_set_flagup(azg, VIRTUAL_ROUTER_ID, name) : smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, name)) !=
            0)
            return bridge_unexpected(up ? "smi_if_set_flagup(azg, VIRTUAL_ROUTER_ID, name)"
                                        : "smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, name)",
                                     __LINE__);
    return DM_Delay(1000) == 0 ? OK : ERROR;
}

// The CPU interface gets only the 802.1Q change; its learning, port mode and egress mode stay as
// they were.
int plain_ports()
{
    for (const char *name : names({WS_MII_NAME, XC_PROTECTION_NAME})) {
        BRIDGE_TRY(smi_set_port_learning_state(azg, name, SMI_PORT_LEARN_DISABLE));
        BRIDGE_TRY(smi_set_port_dot1q_state(azg, name, 0));
        BRIDGE_TRY(smi_vlan_api_set_port_mode(azg, name, SMI_VLAN_PORT_MODE_HYBRID, SMI_VLAN_PORT_MODE_HYBRID));
        BRIDGE_TRY(smi_set_port_egress_mode(azg, name, SMI_EGRESS_PORT_UNMODIFIED));
    }
    BRIDGE_TRY(smi_set_port_dot1q_state(azg, CPU_NAME, 0));
    return OK;
}

// The map starts empty and gets a single bit, so frames entering at sw_bit can leave only at
// target: forward_to(2, 1) lets switch port 2 send to switch port 1 alone.
int forward_to(int sw_bit, int target)
{
    uint8_t map[SMI_VLAN_BMP_SIZE] = {};
    smi_bmp_set(map, unsigned(target));
    BRIDGE_TRY(BRIDGE_set_port_based_vlan(sw_bit, map));
    return OK;
}

// Without s1 the chain runs 8, 9, 5, 4, 3, 2, 1, 10. As master, switch port 10 then goes on to 7
// and WS_MII_SW_BIT feeds 8; as slave, 10 returns to 8 and WS_MII_SW_BIT forwards to itself.
int loop_maps(uint32_t value, bool s1, bool s7)
{
    if (!s7)
        BRIDGE_TRY(forward_to(0, 6));
    BRIDGE_TRY(forward_to(1, 10));
    BRIDGE_TRY(forward_to(2, 1));
    BRIDGE_TRY(forward_to(3, 2));
    BRIDGE_TRY(forward_to(4, 3));
    BRIDGE_TRY(forward_to(5, 4));
    if (!s7)
        BRIDGE_TRY(forward_to(CPU_SW_BIT, 0));
    BRIDGE_TRY(forward_to(WS_MII_SW_BIT, value == OOB_SLAVE ? WS_MII_SW_BIT : s1 ? 5 : 8));
    // With s1, switch ports 8 and 9 (eth1 and eth2) stay out of the loop and the chain is entered
    // at 5 instead.
    if (!s1) {
        BRIDGE_TRY(forward_to(8, 9));
        BRIDGE_TRY(forward_to(9, 5));
    }
    BRIDGE_TRY(forward_to(G_MII_SW_BIT, value == OOB_MASTER ? 7 : s1 ? 5 : 8));
    return OK;
}

}  // namespace

// Zero returns before any call, so it does not undo a loop set earlier. Otherwise the order
// matters: the interfaces go down before learning, tagging and the forwarding maps change, and
// come up only when the whole loop is in place, so no traffic runs through a half-built one.
int BRIDGE_set_oob(uint32_t value)
{
    if (value == 0)
        return OK;
    const bool s1 = INVENTORY_IsBoardSubType1() != 0, s7 = INVENTORY_IsBoardSubType7() != 0;
    BRIDGE_TRY(HW_API_MATE_IDU_set_protection_comm_bit(0));
    BRIDGE_TRY(DM_IntSet("/interfaces/ethernet/gbe-mute-override", 0, ALL_ACCESS));
    uint8_t qos = 0;
    BRIDGE_TRY(smi_qos_get_global_status(azg, &qos));
    if (qos != 0)
        BRIDGE_TRY(smi_qos_global_disabled(azg));
    if (!s1)
        for (int port = 1; port <= 2; ++port) {
            BRIDGE_TRY(BRIDGE_set_port("connector-type", port, CONNECTOR_OPTICAL, ALL_ACCESS));
            BRIDGE_TRY(BRIDGE_set_port("admin", port, BRIDGE_ENABLE, ALL_ACCESS));
        }
    BRIDGE_TRY(flag_all(false));
    BRIDGE_TRY(plain_ports());
    BRIDGE_TRY(HW_API_ETHERNET_set_mute(0));
    BRIDGE_TRY(loop_maps(value, s1, s7));
    BRIDGE_TRY(flag_all(true));
    // Ports 1 and 2 have their PHY handled by the bridge's own override; the others, and the
    // protection interface after the loop, have the daemon's power-down setting cleared.
    for (int port = bridge_first_port(); port <= BRIDGE_PORTS; ++port) {
        if (port <= 2)
            BRIDGE_TRY(BRIDGE_port_phy_override(port, 0, 0xFFFF));
        else
            BRIDGE_TRY(smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, ETH_PORT_get_port_ipi_name(port), 0));
    }
    BRIDGE_TRY(smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, XC_PROTECTION_NAME, 0));
    return DM_Delay(2000) == 0 ? OK : ERROR;
}
