// The port-based VLAN maps of the switch chip computed from the management type, the
// management ports in use, the ports' special functions and the wayside and protection
// settings: each map fences one of the unit's special paths from the others whatever VLANs
// users configure. The maps live only in the chip (and for "prot" in the daemon).
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Eth_Port/Eth_Port.h"

#include "Mate_IDU/Mate_IDU.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "util/bytes.h"
#include "util/log.h"

#include <array>

namespace {

// Builds, port by port, the set of switch ports that each switch port may forward to, and writes
// it to the chip. Control enters at BRIDGE_configure_port_base_when_ready, which supplies the
// protection mode. BRIDGE_configure_port_base then reads the management type and the protection
// and wayside admins once, and passes the same values to every map operation. port_operation picks
// the operation for an Ethernet port; the operation fills a PortMap, logs its first word and
// writes it. The WS-MII, CPU and "prot" maps follow the ports. No state is kept here between
// calls, so a changed setting takes effect only when the whole computation runs again.
constexpr uint32_t DEBUG_PORT_BASE = 0x20000;
constexpr uint32_t PROT_SW_BIT = 4;
constexpr int RADIO_PORT = 8;
constexpr uint32_t IN_BAND_CPU_MAP = 0x737;
constexpr uint32_t WAYSIDE_ENABLE = 2, WAYSIDE_DISABLE = 3;
constexpr uint32_t PROTECTION_ACTIVE = 0;

uint32_t bit(uint32_t sw_bit) { return 1u << sw_bit; }

// A port map: the zeroed 512-byte buffer the daemon takes, switch ports in the first word.
struct PortMap {
    std::array<uint8_t, SMI_VLAN_BMP_SIZE> bytes{};
    // The word is big-endian, so switch bit 4 (0x10) sits in bytes[3]. BRIDGE_set_port_based_vlan
    // reads the buffer back with the same be_get32, so both sides must keep this byte order.
    uint32_t first() const { return be_get32(bytes.data()); }
    void add(uint32_t bits) { be_put32(bytes.data(), first() | bits); }
    void remove(uint32_t bits) { be_put32(bytes.data(), first() & ~bits); }
};

// The management ports in use (M) and the traffic group (T).
int add_management(PortMap &map)
{
    // The buffer may already hold bits set by add(), and the in-band maps pass it through
    // add_traffic as well. The result relies on both calls adding their ports to what is there.
    BRIDGE_TRY(ETH_PORT_get_management_ports_bmap(map.bytes.data()));
    return OK;
}

int add_traffic(PortMap &map, uint32_t protection_admin, uint32_t wayside_admin)
{
    BRIDGE_TRY(ETH_PORT_get_traffic_ports_bmap(map.bytes.data(), protection_admin, wayside_admin));
    return OK;
}

// P: "prot" while the protection admin counts as enabled (normalised to 2 by the caller).
uint32_t protection_bit(uint32_t protection_admin) { return protection_admin == BRIDGE_DISABLE ? 0 : bit(PROT_SW_BIT); }

// The port number is translated to its switch bit here, because the chip's registers are numbered
// by switch bit. BRIDGE_set_port_based_vlan takes over bits 0 to 10 only and keeps the learning
// bit 11, so writing a map does not change a port's learning.
int write_port(ENTITY_ID id, int port, const char *role, const PortMap &map)
{
    DM_LogMsg(id, DEBUG_PORT_BASE, "%s[%d]: %s Port Base 0x%x\n", "eth-port", port, role, map.first());
    BRIDGE_TRY(BRIDGE_set_port_based_vlan(ETH_PORT_get_port_sw_bit(port), map.bytes.data()));
    return OK;
}

// The port's own place in a map. For switch bit 5 this is 0x20, and remove(0x20) clears just that
// bit, so the port is not told to forward to itself.
uint32_t own(int port) { return bit(uint32_t(ETH_PORT_get_port_sw_bit(port))); }

int read_bridge_int(ENTITY_ID id, const char *name, uint32_t *value)
{
    // The privilege is raised for this one read and put back before the error is returned, so a
    // failed read does not leave the caller running at privilege 4.
    int old = DM_SetPrivilege(4);
    int err = DM_IntGetByName(id, name, 0, value, DO_DEF);
    DM_SetPrivilege(old);
    return err;
}

int wayside_admin_of(uint32_t *admin)
{
    *admin = WAYSIDE_DISABLE;
    // On a unit without the wayside parameter the admin stays disabled and the result is OK. The
    // map operations can therefore use the value without asking whether wayside exists.
    if (!MK_UnitHas("wayside", "admin"))
        return OK;
    return DM_IntGet("/interfaces/wayside/admin", admin, DO_DEF);
}

}  // namespace

// Line ports reach the G-MII port and the other traffic ports. No CPU or management bit is added,
// which keeps user traffic apart from management. The own bit is removed last because the port may
// itself be part of the traffic group just added.
int ETH_PORT_configure_port_base_out_of_band_traffic(ENTITY_ID id, const char *, int port, uint32_t protection_admin,
                                                      uint32_t wayside_admin)
{
    PortMap map;
    map.add(bit(G_MII_SW_BIT));
    if (add_traffic(map, protection_admin, wayside_admin) != OK)
        return ERROR;
    map.remove(own(port));
    return write_port(id, port, "Traffic", map);
}

// With in-band management the same line ports may carry management frames, so the CPU, the
// management ports and "prot" join the map. The "prot" bit is set here whatever the protection
// admin says, unlike in the out-of-band management map.
int ETH_PORT_configure_port_base_in_band_traffic(ENTITY_ID id, const char *, int port, uint32_t protection_admin,
                                                  uint32_t wayside_admin)
{
    PortMap map;
    map.add(bit(CPU_SW_BIT) | bit(G_MII_SW_BIT) | bit(PROT_SW_BIT));
    if (add_management(map) != OK || add_traffic(map, protection_admin, wayside_admin) != OK)
        return ERROR;
    map.remove(own(port));
    return write_port(id, port, "Traffic", map);
}

// Out of band, the radio side gets the traffic group alone: this operation adds neither the CPU
// nor the management ports. The in-band variant below adds both, and "prot".
int ETH_PORT_configure_port_base_out_of_band_g_mii(ENTITY_ID id, const char *, int port, uint32_t protection_admin,
                                                    uint32_t wayside_admin)
{
    PortMap map;
    if (add_traffic(map, protection_admin, wayside_admin) != OK)
        return ERROR;
    return write_port(id, port, "G-MII", map);
}

int ETH_PORT_configure_port_base_in_band_g_mii(ENTITY_ID id, const char *, int port, uint32_t protection_admin,
                                                uint32_t wayside_admin)
{
    PortMap map;
    map.add(bit(CPU_SW_BIT) | bit(PROT_SW_BIT));
    if (add_management(map) != OK || add_traffic(map, protection_admin, wayside_admin) != OK)
        return ERROR;
    return write_port(id, port, "G-MII", map);
}

// The counterpart of the out-of-band traffic map: CPU and the other management ports, with neither
// G-MII nor the traffic group. "prot" is included only while protection counts as enabled, so
// protection_admin must arrive already normalised. The wayside admin has no influence and stays
// unnamed.
int ETH_PORT_configure_port_base_out_of_band_management(ENTITY_ID id, const char *, int port,
                                                         uint32_t protection_admin, uint32_t)
{
    PortMap map;
    map.add(bit(CPU_SW_BIT) | protection_bit(protection_admin));
    if (add_management(map) != OK)
        return ERROR;
    map.remove(own(port));
    return write_port(id, port, "Management", map);
}

int ETH_PORT_configure_port_base_in_band_management(ENTITY_ID id, const char *, int port,
                                                     uint32_t protection_admin, uint32_t wayside_admin)
{
    PortMap map;
    map.add(bit(CPU_SW_BIT) | bit(G_MII_SW_BIT) | bit(PROT_SW_BIT));
    if (add_management(map) != OK || add_traffic(map, protection_admin, wayside_admin) != OK)
        return ERROR;
    map.remove(own(port));
    return write_port(id, port, "Management", map);
}

// The wayside port may forward to WS-MII and nowhere else, whatever the settings are. The opposite
// direction is decided in BRIDGE_configure_port_base_ws_mii, which includes port 4 only while
// wayside is enabled.
int ETH_PORT_configure_port_base_wayside(ENTITY_ID id, const char *, int port, uint32_t, uint32_t)
{
    PortMap map;
    map.add(bit(WS_MII_SW_BIT));
    return write_port(id, port, "Wayside", map);
}

// This is the map of Ethernet port 3 itself, written to its chip register.
// BRIDGE_configure_port_base_out_of_band_protection computes the same bits for the daemon's "prot"
// interface, so a change to one usually concerns the other.
int ETH_PORT_configure_port_base_out_of_band_protection(ENTITY_ID id, const char *, int port, uint32_t, uint32_t)
{
    PortMap map;
    map.add(bit(CPU_SW_BIT) | bit(WS_MII_SW_BIT));
    if (add_management(map) != OK)
        return ERROR;
    return write_port(id, port, "Protection", map);
}

// The in-band protection port keeps its own bit: eth3 is always in T.
int ETH_PORT_configure_port_base_in_band_protection(ENTITY_ID id, const char *, int port, uint32_t protection_admin,
                                                     uint32_t wayside_admin)
{
    PortMap map;
    map.add(bit(CPU_SW_BIT) | bit(WS_MII_SW_BIT) | bit(G_MII_SW_BIT));
    if (add_management(map) != OK || add_traffic(map, protection_admin, wayside_admin) != OK)
        return ERROR;
    return write_port(id, port, "Protection", map);
}

// The CPU's side of out-of-band management: it reaches the ports whose own maps include the CPU,
// namely the management ports and, under protection, "prot". The two directions are separate
// registers and have to be kept matching by hand.
int BRIDGE_configure_port_base_out_of_band_cpu(ENTITY_ID id, uint32_t protection_admin)
{
    PortMap map;
    map.add(protection_bit(protection_admin));
    if (add_management(map) != OK)
        return ERROR;
    DM_LogMsg(id, DEBUG_PORT_BASE, "%s: CPU Port Base 0x%x\n", "bridge", map.first());
    BRIDGE_TRY(BRIDGE_set_port_based_vlan(CPU_SW_BIT, map.bytes.data()));
    return OK;
}

// The in-band CPU map is a fixed set and does not follow the management or traffic groups. Only
// port 4 varies: its bit is added while wayside is disabled. Any other wayside value leaves the
// fixed set as it is.
int BRIDGE_configure_port_base_in_band_cpu(ENTITY_ID id, uint32_t wayside_admin)
{
    PortMap map;
    map.add(IN_BAND_CPU_MAP | (wayside_admin == WAYSIDE_DISABLE ? bit(uint32_t(ETH_PORT_get_port_sw_bit(4))) : 0));
    DM_LogMsg(id, DEBUG_PORT_BASE, "%s: CPU Port Base 0x%x\n", "bridge", map.first());
    BRIDGE_TRY(BRIDGE_set_port_based_vlan(CPU_SW_BIT, map.bytes.data()));
    return OK;
}

int BRIDGE_configure_port_base_out_of_band_protection(ENTITY_ID id)
{
    PortMap map;
    map.add(bit(CPU_SW_BIT) | bit(WS_MII_SW_BIT));
    if (add_management(map) != OK)
        return ERROR;
    DM_LogMsg(id, DEBUG_PORT_BASE, "%s: Protection Port Base 0x%x\n", "bridge", map.first());
    // "prot" is addressed by interface name through the daemon, where the other maps go through
    // BRIDGE_set_port_based_vlan to a chip register.
    BRIDGE_TRY(smi_set_port_based_vlan(azg, XC_PROTECTION_NAME, map.bytes.data()));
    return OK;
}

int BRIDGE_configure_port_base_in_band_protection(ENTITY_ID id, uint32_t protection_admin, uint32_t wayside_admin)
{
    PortMap map;
    map.add(bit(CPU_SW_BIT) | bit(WS_MII_SW_BIT) | bit(G_MII_SW_BIT));
    if (add_management(map) != OK || add_traffic(map, protection_admin, wayside_admin) != OK)
        return ERROR;
    DM_LogMsg(id, DEBUG_PORT_BASE, "%s: Protection Port Base 0x%x\n", "bridge", map.first());
    BRIDGE_TRY(smi_set_port_based_vlan(azg, XC_PROTECTION_NAME, map.bytes.data()));
    return OK;
}

// Either part may be absent. With wayside disabled and protection counting as disabled the map is
// 0, and WS-MII then forwards to no switch port. With protection enabled and wayside disabled it
// is 0x10, the "prot" bit alone.
int BRIDGE_configure_port_base_ws_mii(ENTITY_ID id, uint32_t protection_admin, uint32_t wayside_admin)
{
    PortMap map;
    map.add((wayside_admin == WAYSIDE_ENABLE ? bit(uint32_t(ETH_PORT_get_port_sw_bit(4))) : 0) |
            protection_bit(protection_admin));
    DM_LogMsg(id, DEBUG_PORT_BASE, "%s: WS-MII Port Base 0x%x\n", "bridge", map.first());
    BRIDGE_TRY(BRIDGE_set_port_based_vlan(WS_MII_SW_BIT, map.bytes.data()));
    return OK;
}

namespace {

// One signature for all roles lets BRIDGE_configure_port_base call whichever operation was chosen.
// This is why some operations carry parameters they do not use.
typedef int (*PORT_BASE_OP)(ENTITY_ID, const char *, int, uint32_t, uint32_t);

// The map operation of an Ethernet port by its role; none for a special function the port
// cannot serve (ports 1, 2 and 8).
PORT_BASE_OP port_operation(int port, uint32_t special, bool in_band)
{
    // Without a special function the number alone decides: port 8 takes the G-MII map, the others
    // a traffic map. With one, port 5 on an in-band unit, for instance, takes the in-band
    // management map.
    if (special == 0)
        return port == RADIO_PORT
                   ? (in_band ? ETH_PORT_configure_port_base_in_band_g_mii : ETH_PORT_configure_port_base_out_of_band_g_mii)
                   : (in_band ? ETH_PORT_configure_port_base_in_band_traffic
                              : ETH_PORT_configure_port_base_out_of_band_traffic);
    switch (port) {
    case 3:
        return in_band ? ETH_PORT_configure_port_base_in_band_protection
                       : ETH_PORT_configure_port_base_out_of_band_protection;
    case 4: return ETH_PORT_configure_port_base_wayside;
    case 5:
    case 6:
    case 7:
        return in_band ? ETH_PORT_configure_port_base_in_band_management
                       : ETH_PORT_configure_port_base_out_of_band_management;
    default: return nullptr;
    }
}

}  // namespace

// The settings are read before the first write, so an unreadable one leaves the maps untouched. A
// failure later on returns at once and leaves the maps already written in place.
int BRIDGE_configure_port_base(ENTITY_ID id, uint32_t protection_mode)
{
    uint32_t management_type = 0, protection_admin = 0, wayside_admin = 0;
    if (read_bridge_int(id, "management-type", &management_type) != OK) {
        DM_CHECK_LINE("\"DM_IntGetByName(id, MANAGEMENT_TYPE, 0, &mgmt_type, DO_DEF)!= OK\"");
        return ERROR;
    }
    if (bridge_protection_admin(&protection_admin) != OK) {
        DM_CHECK_LINE("\"DM_IntGet(PROTECTION_ADMIN, &protection_admin, DO_DEF)!= OK\"");
        return ERROR;
    }
    if (wayside_admin_of(&wayside_admin) != OK) {
        DM_CHECK_LINE("\"DM_IntGet(WAYSIDE_ADMIN, &wayside_admin, DO_DEF)!= OK\"");
        return ERROR;
    }
    // The admin stays disabled only if it is disabled and mate communication is not supported. A
    // disabled admin on a unit that supports it still becomes enabled, and protection_bit then
    // gives 0x10.
    if (!(protection_admin == BRIDGE_DISABLE && !MATE_COM_is_supported()))
        protection_admin = BRIDGE_ENABLE;
    const bool in_band = management_type == MANAGEMENT_IN_BAND;
    // In any mode other than active the Ethernet ports' maps are left as they are. The WS-MII, CPU
    // and "prot" maps below are written in every mode.
    if (protection_mode == PROTECTION_ACTIVE) {
        for (int port = 1; port <= BRIDGE_PORTS; ++port) {
            ENTITY_ID port_id = bridge_port_instance(port);
            uint32_t special = 0;
            if (port_id == ENTITY_ID(-1) || ETH_PORT_get_functionality(port_id, &special) != OK) {
                DM_CHECK_LINE("ETH_PORT_get_functionality(eth_port_id, &functionality) != OK");
                return ERROR;
            }
            PORT_BASE_OP op = port_operation(port, special, in_band);
            // A null operation means a special function on port 1, 2 or 8. The loop ends there,
            // with the maps of the lower-numbered ports already written.
            if (op == nullptr)
                return ERROR;
            if (op(port_id, ETH_PORT_get_port_ipi_name(port), port, protection_admin, wayside_admin) != OK) {
                DM_CHECK_LINE("err != OK");
                return ERROR;
            }
        }
    }
    BRIDGE_TRY(BRIDGE_configure_port_base_ws_mii(id, protection_admin, wayside_admin));
    if (in_band) {
        BRIDGE_TRY(BRIDGE_configure_port_base_in_band_cpu(id, wayside_admin));
        // Only an active in-band unit opens "prot" to G-MII and the traffic ports. On a standby
        // unit it gets the out-of-band map even though management is in band.
        if (protection_mode == PROTECTION_ACTIVE)
            BRIDGE_TRY(BRIDGE_configure_port_base_in_band_protection(id, protection_admin, wayside_admin));
        else
            BRIDGE_TRY(BRIDGE_configure_port_base_out_of_band_protection(id));
    } else {
        BRIDGE_TRY(BRIDGE_configure_port_base_out_of_band_cpu(id, protection_admin));
        BRIDGE_TRY(BRIDGE_configure_port_base_out_of_band_protection(id));
    }
    return OK;
}

// A protection mode that cannot be read counts as active: the maps of every port are then
// written, as on a unit without protection.
int BRIDGE_configure_port_base_when_ready(ENTITY_ID id)
{
    uint32_t admin = 0, mode = PROTECTION_ACTIVE;
    if (MATE_IDU_get_protection(&admin, &mode) != OK) {
        bridge_unexpected("DM_IntGet(PROTECTION_MODE, &protection_mode, DO_DEF)", __LINE__);
        // Set again because the failed call was given the address of mode and may have changed it.
        // The admin read alongside is not used, as BRIDGE_configure_port_base reads it for itself.
        mode = PROTECTION_ACTIVE;
    }
    return BRIDGE_configure_port_base(id, mode);
}
