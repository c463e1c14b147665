// The Ethernet side of a protection change and the multi-unit LAG with the mate unit. The
// standby unit of a 1+1 pair keeps its user ports silent and learns nothing: the change
// comes in two halves, the urgent one (mutes, port isolation, the optical ports) at once and
// the slower one (RJ-45 PHYs, auto-negotiation, privileges, the flush of learned addresses)
// after the protection module updated the rest of the unit. A single-pipe unit may instead
// bind its dual-PHY ports 1 and 2 into LAG 1 with its mate: port 2 then follows port 1,
// hidden from the users, and on the standby unit port 1 forwards only to port 2. All port
// actions go through the overrides of the consecutive actions.
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/lag/lag.h"

#include "Mate_IDU/Mate_IDU.h"
#include "engine/dm_error.h"
#include "engine/entity_life.h"
#include "engine/module_kit.h"
#include "engine/privilege.h"
#include "engine/vrex.h"
#include "hw/hw_api_ethernet.h"
#include "hw/hw_api_prot.h"
#include "smi/smi.h"
#include "util/bytes.h"
#include "util/log.h"

#include <array>
#include <string>
#include <string_view>

namespace {

// Moves the switch ports between the active and standby state and builds or dissolves LAG 1 from
// ports 1 and 2. BRIDGE_set_protection_mode branches to standby_lag, standby or active;
// BRIDGE_set_protection_mode_low_priority has to follow it, because it finishes the RJ-45 ports
// that the first call leaves alone. Shutdowns are kept per reason, PROTECTION_OVERRIDE or
// MULTI_UNIT_LAG_OVERRIDE, and a release must name the reason that was set. The recorded LAG admin
// state and the daemon handle azg, null until the switching daemons run, steer both halves.
const char *const BRIDGE = "bridge";
constexpr uint32_t MODE_ACTIVE = 0, MODE_STANDBY = 1;
// A set bit mutes. 0xFF covers all eight bits, while 0xFC (1111 1100) leaves bits 0 and 1 clear,
// so that ports 1 and 2 can still carry the multi-unit LAG.
constexpr uint8_t ETH_PROTECTION_MUTE = 0xFF, ETH_MU_LAG_PROTECTION_MUTE = 0xFC;
// The mute bits the active unit keeps as they are: ports 1..3 follow their overrides.
constexpr uint8_t OVERRIDDEN_PORTS_MUTE = 0x07, WAYSIDE_PORT_MUTE = 0x08;
constexpr uint32_t DEBUG_MULTI_UNIT_LAG = 0x4000000;
constexpr uint32_t ADMIN_ENABLE = 2, ADMIN_DISABLE = 3, LLDP_DISABLED = 4, AUTO_NEGOTIATION_ON = 1;
constexpr uint32_t MIRROR_RECEIVE = 2, TUNNEL_DISCARD = 1, TUNNEL_OFF = 0, SLOW_PROTOCOL_LACP = 7;
constexpr uint32_t MULTI_UNIT_LAG = 1;

ENTITY_ID log_id() { return BRIDGE_get_id(); }

int unexpected(const char *call, int line) { return bridge_unexpected(call, line); }

// A port map of one switch port, or empty (the port forwards nowhere).
using PortMap = std::array<uint8_t, 512>;
// Writes the bits big-endian into the first four bytes and leaves the other 508 at zero: bit 3
// gives 00 00 00 08. The argument is a mask of switch bits from sw_bit, not of port numbers.
PortMap map_of(uint32_t bits)
{
    PortMap map{};
    be_put32(map.data(), bits);
    return map;
}

int sw_bit(int port) { return ETH_PORT_get_port_sw_bit(port); }

// Cuts the port off: an empty map, learning off. Logged, the change goes on.
void isolate(int port)
{
    // Map and learning go in one call. On the way back active restores them in two steps, the port
    // base first and then the learning hooks.
    PortMap none = map_of(0);
    if (BRIDGE_set_port_based_vlan_and_learning(sw_bit(port), none.data(), BRIDGE_DISABLE) != OK)
        unexpected("BRIDGE_set_port_based_vlan_and_learning(port, empty, DISABLE)", __LINE__);
}

// Passes no learning setting, unlike isolate; a failure is logged and the caller carries on.
void set_map(int port, uint32_t bits)
{
    PortMap map = map_of(bits);
    if (BRIDGE_set_port_based_vlan(sw_bit(port), map.data()) != OK)
        unexpected("BRIDGE_set_port_based_vlan(port, map)", __LINE__);
}

// On the standby unit of a multi-unit LAG port 1 forwards to port 2 only.
void standby_lag_maps()
{
    // The map of port 1 holds the single bit of port 2, and port 2 gets an empty map, so frames
    // pass from 1 to 2 but not back. The shift needs a switch bit in the range 0 to 31.
    set_map(1, 1u << sw_bit(2));
    set_map(2, 0);
}

// The port must be 1 or 2: the arrays hold just those two entries and the index is not checked.
uint32_t connector_of(int port)
{
    uint32_t phy[2] = {}, connector[2] = {};
    BRIDGE_get_overrides(phy, connector);
    return connector[port - 1];
}

bool lag_enabled() { return BRIDGE_get_multi_unit_lag_admin() == BRIDGE_ENABLE; }

// Port 1 of a standby unit's multi-unit LAG is shut while port 2 has no carrier.
void lag_port_1_follows_port_2(const char *function, const char *what)
{
    // The carrier state of port 2 is itself the on/off argument: a non-zero value shuts port 1 and
    // 0 releases it again. The release covers the LAG reason alone, so a shutdown for
    // PROTECTION_OVERRIDE stays in force.
    uint32_t loc = BRIDGE_get_dual_phy_loc(2);
    BRIDGE_port_phy_override(1, int(loc), MULTI_UNIT_LAG_OVERRIDE);
    DM_LogMsg(log_id(), DEBUG_MULTI_UNIT_LAG, "%s: shutdown %s port 1 %s\n", function, what,
              loc != 0 ? "TRUE" : "FALSE");
}

// Returns OK whatever happens: a failed step is logged and the next one still runs, so that one
// refused call does not leave the remaining ports forwarding.
int standby_lag()
{
    if (HW_API_ETHERNET_set_mute(ETH_MU_LAG_PROTECTION_MUTE) != OK)
        unexpected("HW_API_ETHERNET_set_mute(ETH_MU_LAG_PROTECTION_MUTE)", __LINE__);
    BRIDGE_fe_override(1, PROTECTION_OVERRIDE);
    standby_lag_maps();
    // Starts at 3 because isolating ports 1 and 2 here would wipe the maps standby_lag_maps has
    // just written.
    for (int port = 3; port <= BRIDGE_PORTS; ++port)
        isolate(port);
    // An RJ-45 port 1 is left to BRIDGE_set_protection_mode_low_priority, which makes the same
    // call for copper.
    if (connector_of(1) == CONNECTOR_OPTICAL)
        lag_port_1_follows_port_2("BRIDGE_set_protection_mode", "optical");
    return OK;
}

int standby()
{
    const int pw = BRIDGE_get_pw_port_num();
    // Bits in the exception mask stay unmuted: a mask of 0x04 gives 0xFF & ~0x04 = 0xFB, and a
    // mask of 0 mutes everything.
    const uint8_t mute = uint8_t(ETH_PROTECTION_MUTE & ~BRIDGE_get_pw_exception_mask());
    if (HW_API_ETHERNET_set_mute(mute) != OK)
        unexpected("HW_API_ETHERNET_set_mute(ETH_PROTECTION_MUTE & ~pw_exception_mask)", __LINE__);
    // The port returned by BRIDGE_get_pw_port_num keeps its map and learning here, and the steps
    // below spare it as well. Isolating it would cut off the one port that has to work on a
    // standby unit.
    for (int port = 1; port <= BRIDGE_PORTS; ++port)
        if (port != pw)
            isolate(port);
    // Limited to ports 1 and 2, the ones connector_of can answer for. Their RJ-45 variants are
    // shut later, in the low-priority half.
    for (int port = 1; port <= 2; ++port)
        if (port != pw && connector_of(port) == CONNECTOR_OPTICAL)
            BRIDGE_port_phy_override(port, 1, PROTECTION_OVERRIDE);
    if (pw != 3)
        BRIDGE_fe_override(1, PROTECTION_OVERRIDE);
    return OK;
}

// Reverses both standby and standby_lag without asking which of them ran: overrides first, then
// mutes, then maps and learning. From the mute read onwards a failed BRIDGE_TRY step ends the
// sequence, whereas a failed learning hook is just logged.
int active(ENTITY_ID id)
{
    // Both reasons are released in one call, since the port may have been shut by standby for
    // protection or by standby_lag for the carrier of port 2.
    for (int port = 1; port <= 2; ++port)
        if (connector_of(port) == CONNECTOR_OPTICAL)
            BRIDGE_port_phy_override(port, 0, PROTECTION_OVERRIDE | MULTI_UNIT_LAG_OVERRIDE);
    BRIDGE_fe_override(0, PROTECTION_OVERRIDE);
    uint8_t mute = 0;
    // Read after the overrides are released, because the bits of ports 1 to 3 follow them and are
    // carried over. A reading of 0xFE becomes 0xFE & 0x07 = 0x06, and 0x0E when the wayside
    // override is set; the four high bits end up clear, which unmutes them.
    BRIDGE_TRY(HW_API_ETHERNET_get_mute(&mute));
    mute &= OVERRIDDEN_PORTS_MUTE;
    if (BRIDGE_get_wayside_override() != 0)
        mute |= WAYSIDE_PORT_MUTE;
    BRIDGE_TRY(HW_API_ETHERNET_set_mute(mute));
    // Until the bridge reports exactly 1, the change stops at overrides and mutes, and this counts
    // as success. The port base and the learning hooks are then not touched.
    if (BRIDGE_is_ready() != 1)
        return OK;
    BRIDGE_TRY(BRIDGE_configure_port_base(id, MODE_ACTIVE));
    // The ports' own learning comes back through their hooks.
    for (int port = 1; port <= BRIDGE_PORTS; ++port) {
        // An id of 0 or -1 means the port has no entity here and is skipped silently. A refusal on
        // one port is logged and the loop goes on to the next.
        ENTITY_ID port_id = BRIDGE_get_port_id(port);
        if (port_id != 0 && port_id != ENTITY_ID(-1) && DM_SetParamSelf(port_id, "learning", 0, DO_HOOK | DO_MEM) != OK)
            unexpected("DM_SetParamSelf(port_id, LEARNING, 0, DO_HOOK | DO_MEM)", __LINE__);
    }
    return OK;
}

// Any value other than MODE_STANDBY prints as "active", so an unknown mode looks active in the log
// although BRIDGE_set_protection_mode does nothing for it.
const char *mode_text(uint32_t mode) { return mode == MODE_STANDBY ? "standby" : "active"; }

void set_privilege(ENTITY_ID id, const char *name, int level)
{
    // A port or LAG without an entity (id 0 or -1) is not an error, so callers need not check that
    // LAG 1 exists.
    if (id != 0 && id != ENTITY_ID(-1) && DM_SetParamPrivilegeByName(id, name, level) != OK)
        unexpected("DM_SetParamPrivilegeByName(id, name, level)", __LINE__);
}

// "admin" of port 1 and of LAG 1: the multi-unit LAG owns them while it is built.
void lag_admins_privilege(int level)
{
    set_privilege(BRIDGE_get_port_id(1), "admin", level);
    set_privilege(LAG_get_entity_id(MULTI_UNIT_LAG), "admin", level);
}

}  // namespace

// The results of standby_lag and standby are not used, as both return OK in every case; a failure
// on the standby path can come from the port base step alone. A mode that is neither active nor
// standby is logged and answered with OK.
int BRIDGE_set_protection_mode(uint32_t mode)
{
    const ENTITY_ID id = log_id();
    DM_LogMsg(id, 0, "%s: Protection mode changed to %s (high priority)\n", BRIDGE, mode_text(mode));
    if (mode == MODE_STANDBY) {
        if (lag_enabled())
            standby_lag();
        else
            standby();
        // Before the switching daemons run (a mode decided early in the unit's start) the
        // bridge's start-up configures the protection port for the mode itself.
        if (azg != nullptr)
            BRIDGE_TRY(BRIDGE_configure_port_base_out_of_band_protection(id));
        return OK;
    }
    if (mode == MODE_ACTIVE)
        return active(id);
    return OK;
}

// Lifts the protection shutdowns still in force on ports 1 to 3, but not mutes or maps. The reason
// bit is tested first, so a port that was never shut for protection gets no call, and one that is
// also shut for another reason keeps that reason.
int BRIDGE_release_start_protection_override()
{
    uint32_t phy[2] = {}, connector[2] = {};
    BRIDGE_get_overrides(phy, connector);
    const int pw = BRIDGE_get_pw_port_num();
    for (int port = bridge_first_port(); port <= 2; ++port)
        if (port != pw && (phy[port - 1] & PROTECTION_OVERRIDE) != 0)
            BRIDGE_port_phy_override(port, 0, PROTECTION_OVERRIDE);
    if (pw != 3 && (BRIDGE_get_fe_override() & PROTECTION_OVERRIDE) != 0)
        BRIDGE_fe_override(0, PROTECTION_OVERRIDE);
    return OK;
}

// Picks up the RJ-45 ports that the urgent half skipped, then flushes learned addresses in either
// mode, so that none learned under the old mode outlives the change.
int BRIDGE_set_protection_mode_low_priority(uint32_t mode, uint32_t previous)
{
    DM_LogMsg(log_id(), 0, "%s: Protection mode changed to %s from %s (low priority)\n", BRIDGE, mode_text(mode),
              mode_text(previous));
    if (mode == MODE_ACTIVE) {
        for (int port = 1; port <= 2; ++port) {
            uint32_t connector = connector_of(port);
            // Going from standby to active, active has already released the optical port, so what
            // remains is a new negotiation. From active to active nothing is restarted and the
            // link is not disturbed.
            if (connector == CONNECTOR_OPTICAL && previous == MODE_STANDBY)
                BRIDGE_restart_autoneg(port);
            else if (connector == CONNECTOR_RJ45)
                BRIDGE_port_phy_override(port, 0, PROTECTION_OVERRIDE | MULTI_UNIT_LAG_OVERRIDE);
        }
        if (lag_enabled())
            lag_admins_privilege(RO_LVL);
    } else if (mode == MODE_STANDBY) {
        if (!lag_enabled()) {
            const int pw = BRIDGE_get_pw_port_num();
            for (int port = 1; port <= 2; ++port)
                if (port != pw && connector_of(port) == CONNECTOR_RJ45)
                    BRIDGE_port_phy_override(port, 1, PROTECTION_OVERRIDE);
        } else if (connector_of(1) == CONNECTOR_RJ45) {
            lag_port_1_follows_port_2("BRIDGE_set_protection_mode_low_priority", "copper");
        }
    }
    // Nothing is learned before the switching daemons run.
    if (azg != nullptr)
        BRIDGE_TRY(smi_bridge_flush_dynamic_entries(azg, IPI_BRIDGE_NAME));
    return OK;
}

// ---------------------------------------------------------------------------------------
// The multi-unit LAG

namespace {

// "auto-negotiation" has to stay ahead of "duplex" and "ethernet-rate": the copy loop decides
// about those two from the value it has already met.
const char *const LAG_COPIED[] = {"auto-negotiation",
                                  "duplex",
                                  "ethernet-rate",
                                  "learning",
                                  "connector-type",
                                  "qos-classify-initial",
                                  "qos-classify-default",
                                  "qos-classify-mac-da-override",
                                  "qos-classify-vid-override",
                                  "qos-scheduling-scheme"};

// A failed read counts as not single-pipe. BRIDGE_enable_multi_unit_lag then refuses, while the
// disable and port 2 functions return OK without changing anything.
bool single_pipe()
{
    uint32_t application = 0;
    if (bridge_actual_application(&application) != OK) {
        unexpected("DM_IntGet(ACTUAL_ETHERNET_APPLICATION)", __LINE__);
        return false;
    }
    return application == APPLICATION_SINGLE_PIPE;
}

int port_int(int port, const char *name, uint32_t *value)
{
    // Must be a named object: an unnamed temporary would be destroyed at the end of this
    // statement, before the read below.
    BridgePrivileged privileged;
    return DM_IntGetByName(BRIDGE_get_port_id(port), name, 0, value, DO_DEF);
}

int set_port_int(int port, const char *name, uint32_t value, uint32_t flags)
{
    BridgePrivileged privileged;
    return DM_IntSetByName(BRIDGE_get_port_id(port), name, 0, value, flags);
}

// The protection mode the LAG starts with: the FPGA's after a warm start, else standby
// only once the protection has settled on it.
uint32_t lag_start_mode(ENTITY_ID id)
{
    // Active is the fallback: a failed hardware read on a warm start, or a protection still
    // undecided on a cold one, leaves the port maps alone.
    uint32_t mode = MODE_ACTIVE;
    if (DM_IsWarmStart() != 0) {
        uint8_t hw = 0;
        int rc = HW_API_MATE_IDU_get_protection_mode(&hw);
        DM_LogMsg(id, DEBUG_MULTI_UNIT_LAG, "BRIDGE_enable_multi_unit_lag: HW_API_MATE_IDU_get_protection_mode retval: %d\n",
                  rc);
        if (rc == OK && hw != 0)
            mode = MODE_STANDBY;
    } else if (MATE_IDU_is_standby_activity_mode_determined() != 0) {
        mode = MODE_STANDBY;
    }
    DM_LogMsg(id, DEBUG_MULTI_UNIT_LAG, "BRIDGE_enable_multi_unit_lag: protection_mode is %s\n",
              mode == MODE_STANDBY ? "STANDBY" : "ACTIVE");
    return mode;
}

}  // namespace

// Copies parameter by parameter and returns OK even if some fail, since each failure is logged and
// skipped. With auto-negotiation 1 on the source, duplex and rate are left out, because
// negotiation sets them; with 0, or if its read failed, they are copied.
int BRIDGE_config_ports_for_mulag(ENTITY_ID source, ENTITY_ID destination)
{
    BridgePrivileged privileged;
    uint32_t auto_negotiation = 0;
    for (const char *name : LAG_COPIED) {
        uint32_t value = 0;
        if (DM_IntGetByName(source, name, 0, &value, DO_DEF) != OK) {
            unexpected("DM_IntGetByName(source, name, 0, &value, DO_DEF)", __LINE__);
            continue;
        }
        if (std::string_view(name) == "auto-negotiation")
            auto_negotiation = value;
        else if (auto_negotiation == AUTO_NEGOTIATION_ON &&
                 (std::string_view(name) == "duplex" || std::string_view(name) == "ethernet-rate"))
            continue;
        if (DM_IntSetByName(destination, name, 0, value, DO_DEF) != OK)
            DM_LogMsg(log_id(), 0, "Fail to set value %d in parameter %s\n", int(value), name);
    }
    return OK;
}

// Brings both ports up, sets the switch's LAG flag, then joins the ports to LAG 1. A unit that is
// not single-pipe is refused before anything is touched.
int BRIDGE_enable_multi_unit_lag(ENTITY_ID mate_id)
{
    const ENTITY_ID id = log_id();
    if (!single_pipe())
        return ERROR;
    uint32_t admin = 0;
    BRIDGE_TRY(port_int(1, "admin", &admin));
    if (admin != ADMIN_ENABLE)
        BRIDGE_TRY(set_port_int(1, "admin", ADMIN_ENABLE, DO_DEF));
    if (smi_bridge_set_mulag_flag(azg, 1) != 0)
        unexpected("smi_bridge_set_mulag_flag(azg, TRUE)", __LINE__);
    if (smi_bridge_set_port_trunk_mask(azg, ETH_PORT_get_port_ipi_name(1), 1) != 0)
        unexpected("smi_bridge_set_port_trunk_mask(azg, eth1, 1)", __LINE__);
    if (smi_bridge_set_port_trunk_mask(azg, ETH_PORT_get_port_ipi_name(2), 0) != 0)
        unexpected("smi_bridge_set_port_trunk_mask(azg, eth2, 0)", __LINE__);
    BRIDGE_TRY(port_int(2, "admin", &admin));
    if (admin != ADMIN_ENABLE && set_port_int(2, "admin", ADMIN_ENABLE, DO_HOOK | DO_MEM | DO_NOTIFY) != OK)
        unexpected("DM_IntSetByName(port 2, ADMIN, ENABLE)", __LINE__);
    uint32_t lag = 0;
    BRIDGE_TRY(port_int(1, "lag-port", &lag));
    // Port 1 already in LAG 1 means the LAG was built before, so copy and join are skipped.
    // Otherwise port 2 takes over the settings of port 1 first, so that both members match when
    // they join.
    if (lag != MULTI_UNIT_LAG) {
        BRIDGE_config_ports_for_mulag(BRIDGE_get_port_id(1), BRIDGE_get_port_id(2));
        for (int port = 1; port <= 2; ++port) {
            DM_ErrnoSet(0);  // the refusal's own code, not an earlier one
            if (set_port_int(port, "lag-port", MULTI_UNIT_LAG, DO_DEF) != OK) {
                unexpected("DM_IntSetByName(port, LAG_PORT, 1)", __LINE__);
                DM_LogMsg(id, 0, "BRIDGE_enable_multi_unit_lag: port %d refused LAG 1, error %d\n", port, DM_ErrnoGet());
            }
        }
    }
    if (BRIDGE_set_bridge_tunneling_slow_prot(mate_id, TUNNEL_DISCARD, SLOW_PROTOCOL_LACP) != OK)
        unexpected("BRIDGE_set_bridge_tunneling_slow_prot(id, 1, LACP)", __LINE__);
    // Enabling does not pass through BRIDGE_set_protection_mode, so a unit already in standby gets
    // its LAG maps here. An active unit needs none.
    if (lag_start_mode(id) == MODE_STANDBY)
        standby_lag_maps();
    int rc = smi_set_interface_mirror(azg, ETH_PORT_get_port_ipi_name(2), ETH_PORT_get_port_ipi_name(1),
                                      int(MIRROR_RECEIVE));
    // Recorded after the switch accepted the mirror, and with DO_MEM alone, so that the parameter
    // shows what is in force without running its set hook.
    if (rc == 0 && set_port_int(1, "port-mirroring-direction", MIRROR_RECEIVE, DO_MEM) != OK)
        unexpected("DM_IntSetByName(port 1, PORT_MIRRORING_DIRECTION, 2, DO_MEM)", __LINE__);
    DM_LogMsg(id, DEBUG_MULTI_UNIT_LAG, "BRIDGE_enable_multi_unit_lag: smi_set_interface_mirror retval: %d\n", rc);
    BRIDGE_port_phy_override(2, 0, PROTECTION_OVERRIDE);
    BRIDGE_port_phy_override(1, 0, PROTECTION_OVERRIDE);
    // Reading the link changes resets them: the LAG starts from the ports' present state.
    for (int port = 1; port <= 2; ++port) {
        uint32_t change = 0;
        if (smi_if_change_get(azg, ETH_PORT_get_port_ipi_name(port), &change) != 0)
            unexpected("smi_if_change_get(azg, name, &change)", __LINE__);
    }
    if (BRIDGE_write_to_disk() != OK)
        unexpected("BRIDGE_write_to_disk()", __LINE__);
    return OK;
}

// Takes the LAG apart and, on a standby unit, hands port 1 back to the ordinary protection
// shutdown. A unit that is not single-pipe has no such LAG and returns OK at once.
int BRIDGE_disable_multi_unit_lag(ENTITY_ID mate_id)
{
    const ENTITY_ID id = log_id();
    if (!single_pipe())
        return OK;
    {
        // Asks whether port 1 may be disabled before anything is dismantled, so a refusal leaves
        // the LAG whole. The inner block ends the raised privilege right after the question.
        BridgePrivileged privileged;
        if (DM_IntSetByName(BRIDGE_get_port_id(1), "admin", 0, ADMIN_DISABLE, DO_TEST) != OK) {
            DM_LogMsg(id, DEBUG_MULTI_UNIT_LAG, "BRIDGE_disable_multi_unit_lag: port 1 admin may not be disabled\n");
            return unexpected("DM_IntSetByName(port 1, ADMIN, DISABLE, DO_TEST)", __LINE__);
        }
    }
    uint32_t mode = MODE_ACTIVE;
    if (DM_IntGetByName(mate_id, "protection-mode", 0, &mode, DO_DEF) != OK)
        unexpected("DM_IntGetByName(mate_id, PROTECTION_MODE)", __LINE__);
    if (smi_bridge_set_mulag_flag(azg, 0) != 0)
        unexpected("smi_bridge_set_mulag_flag(azg, FALSE)", __LINE__);
    for (int port = 1; port <= 2; ++port) {
        int rc = set_port_int(port, "lag-port", 0, DO_DEF);
        DM_LogMsg(id, DEBUG_MULTI_UNIT_LAG, "BRIDGE_disable_multi_unit_lag: remove port %d from lag retval: %d\n", port,
                  rc);
    }
    if (mode == MODE_STANDBY) {
        // The protection reason is set before the LAG reason is released. In the other order a
        // port 1 shut for the LAG alone would come up for a moment on the standby unit.
        BRIDGE_port_phy_override(1, 1, PROTECTION_OVERRIDE);
        BRIDGE_port_phy_override(1, 0, MULTI_UNIT_LAG_OVERRIDE);
        if (HW_API_MATE_IDU_set_eth_loc_switch_req(0) != OK)
            unexpected("HW_API_MATE_IDU_set_eth_loc_switch_req(FALSE)", __LINE__);
    }
    int rc = smi_clear_interface_mirror(azg, ETH_PORT_get_port_ipi_name(2));
    DM_LogMsg(id, DEBUG_MULTI_UNIT_LAG, "BRIDGE_disable_multi_unit_lag: smi_clear_interface_mirror retval: %d\n", rc);
    // The LACP step reaches the switch only with the LAG recorded as disabled: recorded here,
    // before the set hook records it, or the LACP frames would stay discarded.
    BRIDGE_set_multi_unit_lag_admin(ADMIN_DISABLE);
    if (BRIDGE_set_bridge_tunneling_slow_prot(mate_id, TUNNEL_OFF, SLOW_PROTOCOL_LACP) != OK)
        unexpected("BRIDGE_set_bridge_tunneling_slow_prot(id, 0, LACP)", __LINE__);
    if (BRIDGE_write_to_disk() != OK)
        unexpected("BRIDGE_write_to_disk()", __LINE__);
    return OK;
}

// Shows or hides port 2 as the LAG admin state changes. The result is that of the inhibit handler;
// failures of the other steps do not reach the caller.
int BRIDGE_config_port_2_for_mulag(ENTITY_ID id, uint32_t admin)
{
    if (!single_pipe())
        return OK;
    const ENTITY_ID port_2 = BRIDGE_get_port_id(2);
    if (port_2 == 0 || port_2 == ENTITY_ID(-1))
        return unexpected("BRIDGE_get_port_id(2)", __LINE__);
    if (admin == BRIDGE_ENABLE) {
        int err = BRIDGE_inhibit_port_entity_handler(port_2, 0);
        DM_LogMsg(id, DEBUG_MULTI_UNIT_LAG, "\n***** multi-unit-lag-admin enabled, uninhibiting port 2 entity %d err %d\n",
                  int(port_2), err);
        uint32_t lldp = 0;
        if (port_int(2, "lldp-admin", &lldp) == OK && lldp != LLDP_DISABLED &&
            set_port_int(2, "lldp-admin", LLDP_DISABLED, DO_DEF) != OK)
            unexpected("DM_IntSetByName(port 2, LLDP_ADMIN, DISABLE)", __LINE__);
        // Port 2 is visible while the LAG exists but read-only, since its settings have to match
        // those of port 1.
        DM_DoAll(port_2, 0, 0, nullptr, BRIDGE_set_entity_parameter_read_only_privilege);
        lag_admins_privilege(RO_LVL);
        return err;
    }
    int err = BRIDGE_inhibit_port_entity_handler(port_2, 1);
    DM_LogMsg(id, DEBUG_MULTI_UNIT_LAG, "\n***** multi-unit-lag-admin disabled, inhibiting port 2 entity %d err %d\n",
              int(port_2), err);
    // Kept in a named string so that the text behind c_str() outlives every pass of the loop. Not
    // every unit has all six alarms, hence the MK_UnitHas test before each clear.
    const std::string instance = std::to_string(DM_GetEntityInstance(port_2));
    for (const char *alarm : {"eth-loc-alarm", "eth-tx-mute-alarm", "gbe-loc-alarm", "gbe-tx-mute-alarm",
                              "gbe-sfp-alarm", "gbe-sfp-tx-alarm"})
        if (MK_UnitHas("eth-port", alarm))
            DM_AlarmSetByName(port_2, alarm, 1, ALARM_CLEAR, instance.c_str());
    // lag_port_1_follows_port_2 reads this state, so a loss left over from the hidden port could
    // shut port 1 when a LAG is built again.
    BRIDGE_set_dual_phy_loc(2, 0);
    lag_admins_privilege(OPERATOR_LVL);
    return err;
}
