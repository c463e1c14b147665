// The hooks of the port's own settings: admin and operational status, auto-negotiation,
// duplex and rate with their actual values, the connector of the dual-media ports, the
// attribute, flow control, PHY power-down, TX mute upon RX LOC, clock recovery, the
// auto-negotiation mode, learning, the MAC address and the interface index. Each switch
// operation is one request on the bridge's handle; a set that changed the switch marks its
// configuration unsaved.
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/Eth_Port/eth_port_internal.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"
#include "Bridge/lag/lag.h"

#include "engine/vrex.h"
#include "engine/entity.h"
#include "Inventory/Inventory.h"
#include "Mate_IDU/Mate_IDU.h"
#include "engine/dm_error.h"
#include "engine/module_kit.h"
#include "engine/param_array.h"
#include "engine/param_led.h"
#include "engine/persist.h"
#include "engine/privilege.h"
#include "hw/hw_api_ethernet.h"
#include "hw/hw_api_prot.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/unit_root.h"

#include <cstdio>

namespace {

constexpr uint32_t ON = 1, OFF = 0;
// These codes index the table in eth_port_bandwidth_of_rate and are the loop range of
// eth_port_rate_of_bandwidth, so they must stay consecutive from 0.
constexpr uint32_t RATE_10 = 0, RATE_100 = 1, RATE_1000 = 2;
constexpr uint32_t APPLICATION_SINGLE = 1;
// The switch's state 4 is up. State 3 counts as up on port 2 alone, under the conditions in
// OPER_STATUS_get.
constexpr uint32_t OPER_UP = 4, OPER_MATE_LAG_UP = 3;
constexpr uint32_t DEBUG_LINK = 0x10000;
constexpr int TECHNICIAN = 4;
constexpr int ERRNO_SYNC_SOURCE = 9208, ERRNO_PW_PORT = 2053, ERRNO_AUTO_NEGOTIATION = 2058;
// A sync source record is read as six 32-bit words, 24 bytes; words 0 and 2 are the ones looked
// at.
constexpr int SYNC_SOURCES = 4, SYNC_SOURCE_WORDS = 6, SYNC_IF_ETHERNET = 5;

const char *name_of(ENTITY_ID id) { return ETH_PORT_get_ipi_name(id); }

// Whether the port negotiates its duplex and rate, which then cannot be set; says so to the
// operator (its own error code). A failed read counts as negotiating.
bool negotiating(ENTITY_ID id)
{
    uint32_t autoneg = OFF;
    // This path refuses without the negotiation error code, since negotiation has not been
    // confirmed.
    if (DM_IntGetByName(id, "auto-negotiation", 0, &autoneg, DO_DEF) != OK)
        return true;
    if (autoneg == ON)
        DM_ErrnoSet(ERRNO_AUTO_NEGOTIATION);
    return autoneg == ON;
}
bool ready(ENTITY_ID id) { return GLOBAL_IsEntityReady(id) != 0; }
// Ports 1 and 2 can carry either an RJ-45 or an SFP connector. The PHY overrides, the SFP line LED
// and the connector choice apply to these two.
bool dual_phy(int port) { return port == 1 || port == 2; }



// A get hook's answer while the switch is not asked: the value as last set.
int stored(ENTITY_ID id, const char *name, uint32_t *value) { return DM_IntGetByName(id, name, 0, value, DO_MEM); }

// Callers preset the connector with RJ-45, which is what those that go on after a failure work
// with.
int connector_of(ENTITY_ID id, uint32_t *connector)
{
    if (DM_IntGetByName(id, "connector-type", 0, connector, DO_DEF) != OK)
        return eth_port_unexpected("DM_IntGetByName(id, CONNECTOR_TYPE, 0, &connector_type, DO_DEF)", __LINE__);
    return OK;
}

// The code returned here also tells whether the port negotiates: PORT_AUTO_NEG is one of the
// duplex codes, and the auto-negotiation hooks rely on that.
int switch_duplex(ENTITY_ID id, uint32_t *code)
{
    if (smi_if_get_duplex(azg, VIRTUAL_ROUTER_ID, name_of(id), code) != 0)
        return eth_port_unexpected("smi_if_get_duplex(azg, VIRTUAL_ROUTER_ID, ETH_PORT_get_ipi_name(id), &data)",
                                   __LINE__);
    return OK;
}

// The session's own privilege: hooks run at 4, the test of a few settings asks who typed it.
int session_privilege()
{
    // Restoring hands back the level it replaced. That level must be set again before returning,
    // or the rest of the hook would run with the session's lower rights.
    int replaced = DM_RestorePrivilege();
    int session = DM_GetCurrentPrivilege();
    DM_SetPrivilege(replaced);
    return session;
}

// ----- mac-address, interface-index

int INTERFACE_INDEX_get(ENTITY_ID id, int, uint32_t *value)
{
    if (smi_if_get_ifindex(azg, VIRTUAL_ROUTER_ID, name_of(id), value) != 0)
        return eth_port_unexpected("smi_if_get_ifindex(azg, VIRTUAL_ROUTER_ID, ETH_PORT_get_ipi_name(id), data)",
                                   __LINE__);
    return OK;
}

// ----- admin

template <const char *const *Name>
int ADMIN_get(ENTITY_ID id, int, uint32_t *value)
{
    // While the port is starting and the switch's configuration file exists, the answer is the
    // stored value of the parameter this instance was made for. Once the port is ready, or without
    // the file, the switch decides.
    if (!ready(id) && PR_FileExists(unit_path(ZEBOS_CONF_FILE).c_str()) != 0)
        return stored(id, *Name, value);
    // Bit 0 alone decides between enabled and disabled: flags 0x1043 read as enabled, 0x1002 as
    // disabled.
    uint32_t flags = 0;
    if (smi_if_get_flags(azg, name_of(id), &flags) != 0)
        return eth_port_unexpected("smi_if_get_flags(azg, ETH_PORT_get_ipi_name(id), &flags)", __LINE__);
    ETH_PORT_TICK_FLAGS &tick = ETH_PORT_tick_flags();
    // The flags are handed over just for the port the tick is reading. Without this test a read of
    // another port on the same thread would replace them.
    if (tick.wanted == id) {
        tick.read = true;
        tick.flags = flags;
    }
    *value = (flags & 1) != 0 ? BRIDGE_ENABLE : BRIDGE_DISABLE;
    return OK;
}
// A string literal cannot be a template argument, so ADMIN_get takes the address of one of these
// named pointers to know which stored parameter to fall back on.
const char *const ADMIN_NAME = "admin";
const char *const MANAGEMENT_ADMIN_NAME = "management-port-admin";
const char *const WAYSIDE_ADMIN_NAME = "wayside-port-admin";
const char *const PROTECTION_ADMIN_NAME = "protection-port-admin";

// 1 when a valid local clock source of the unit is an Ethernet port.
bool ethernet_sync_source()
{
    ENTITY_ID sync = 0;
    if (DM_EntityFind("/interfaces/sync", &sync) != OK)
        return false;
    // Instances count from 1. A source that cannot be read is logged and passed over, so the
    // remaining ones are still examined.
    for (int i = 1; i <= SYNC_SOURCES; i++) {
        uint32_t rec[SYNC_SOURCE_WORDS] = {};
        if (DM_BufferGetByName(sync, "local-sync-source", i, sizeof rec, rec, DO_DEF) != OK) {
            eth_port_unexpected("DM_BufferGetByName(sync_id, LOCAL_SYNC_SOURCE, i, ...)", __LINE__);
            continue;
        }
        if (rec[0] == 1 && rec[2] == SYNC_IF_ETHERNET)
            return true;
    }
    return false;
}

// Decides whether the port may be enabled or disabled. The order matters: the technician exemption
// comes first, then the radio port, then the start-up pass, and the checks against other ports
// come last.
int ADMIN_test(ENTITY_ID id, int, uint32_t value)
{
    const int port = eth_port_of(id);
    // A technician's session may do anything here, including disabling the radio port.
    if (session_privilege() >= TECHNICIAN)
        return OK;
    // Below technician level the radio port can be enabled but not disabled.
    if (port == ETH_RADIO_PORT)
        return value == BRIDGE_ENABLE ? OK : ERROR;
    // During start the stored settings arrive one by one, so checks against other ports would
    // depend on their order; they are skipped.
    if (!ready(id))
        return OK;
    if (value == BRIDGE_ENABLE) {
        uint32_t application = 0;
        if (bridge_actual_application(&application) != OK)
            return eth_port_unexpected("DM_IntGet(ACTUAL_ETHERNET_APPLICATION)", __LINE__);
        // In the single application, port 1 is paired with port 3 and the other ports except 2
        // with port 1. Enabling port 3 while port 1 is enabled is refused; the operator has to
        // disable port 1 first.
        if (application == APPLICATION_SINGLE && port != 2) {
            uint32_t partner_admin = BRIDGE_DISABLE;
            if (BRIDGE_get_port("admin", port == 1 ? 3 : 1, &partner_admin, DO_DEF) != OK)
                return ERROR;
            if (partner_admin == BRIDGE_ENABLE)
                return ERROR;
        }
        // For a LAG member the LAG's own test has the last word on enabling.
        if (LAG_is_lag_member(uint32_t(port)) == 1)
            return LAG_lag_member_admin_test(uint32_t(port), value);
        return OK;
    }
    // Port 1 cannot be disabled on these boards while the unit takes its clock from Ethernet. The
    // error code tells the operator the reason for the refusal.
    if (port == 1 && INVENTORY_IsBoardSubTypeAbove4() && ethernet_sync_source()) {
        DM_ErrnoSet(ERRNO_SYNC_SOURCE);
        return ERROR;
    }
    return OK;
}

// Raises or clears the interface flag in the switch, then brings the PHY and the line LED into
// line with it. A refused flag ends the set with an error, before the PHY is touched.
int ADMIN_set(ENTITY_ID id, int, uint32_t value)
{
    const int port = eth_port_of(id);
    // While the port is starting and the switch has no configuration file yet, the value is
    // accepted and the switch is left alone.
    if (!ready(id) && PR_FileExists(unit_path(ZEBOS_CONF_FILE).c_str()) == 0)
        return OK;
    const bool enable = value == BRIDGE_ENABLE;
    if (enable && smi_if_set_flagup(azg, VIRTUAL_ROUTER_ID, name_of(id)) != 0)
        return eth_port_unexpected("smi_if_set_flagup(azg, VIRTUAL_ROUTER_ID, ETH_PORT_get_ipi_name(id))", __LINE__);
    if (!enable && smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, name_of(id)) != 0)
        return eth_port_unexpected("smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, ETH_PORT_get_ipi_name(id))",
                                   __LINE__);
    if (dual_phy(port)) {
        // Ports 1 and 2 are shut through the override mechanism, where 1 applies the shutdown and
        // 0 lifts it. The other ports below the radio port have their PHY powered down directly.
        BRIDGE_port_phy_override(port, enable ? 0 : 1, SHUTDOWN_OVERRIDE);
        // LED mode 2 is off and stands for a disabled port. An enabled port gets 1 with either SFP
        // type and 0 with RJ-45, which is also the result when the connector cannot be read.
        int mode = 2;
        if (enable) {
            uint32_t connector = CONNECTOR_RJ45;
            connector_of(id, &connector);
            mode = connector == CONNECTOR_OPTICAL || connector == CONNECTOR_FX ? 1 : 0;
        } else {
            // Disabling forgets a loss of carrier noted for the port, so CONNECTOR_TYPE_set and
            // TX_MUTE_UPON_RX_LOC_set do not act on it later.
            BRIDGE_set_dual_phy_loc(port, 0);
        }
        if (GBE_SFP_Line_Led_Set(port, mode) != OK)
            log_err("CONNECTOR_TYPE_set: GBE_SFP_Line_Led_Set - ERROR\n");
    } else if (port < ETH_RADIO_PORT &&
               smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, name_of(id), enable ? 0 : 1) != 0) {
        // The interface flag has already changed at this point, so a PHY failure is logged and the
        // set still counts as done.
        eth_port_unexpected("smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, ETH_PORT_get_ipi_name(id), data)",
                            __LINE__);
    }
    eth_port_write_needed();
    return OK;
}

// ----- oper-status

int OPER_STATUS_get(ENTITY_ID id, int, uint32_t *value)
{
    const int port = eth_port_of(id);
    uint32_t code = 0;
    if (smi_if_get_oper_state(azg, name_of(id), &code) != 0)
        return eth_port_unexpected("smi_if_get_oper_state(azg, ETH_PORT_get_ipi_name(id), &oper_state)", __LINE__);
    // With the standby role settled and the multi-unit LAG admin at 2, state 3 on port 2 is
    // treated as up. It still goes through the mute check below like a normal link.
    if (port == 2 && code == OPER_MATE_LAG_UP && MATE_IDU_is_standby_activity_mode_determined() &&
        BRIDGE_get_multi_unit_lag_admin() == 2)
        code = OPER_UP;
    if (code != OPER_UP) {
        // On this board type port 7 is reported up whatever state the switch gives.
        if (port == 7 && INVENTORY_IsBoardSubType7()) {
            *value = 1;
            return OK;
        }
        *value = 0;
        DM_LogMsg(id, DEBUG_LINK, "%s[%d]: Operational status is down (oper_state-%d)\n", ETH_PORT, port, int(code));
        return OK;
    }
    uint32_t connector = CONNECTOR_RJ45;
    // On ports 1 and 2 an RJ-45 link is up without a look at the mute. If the connector read
    // fails, the mute check below decides instead.
    if (dual_phy(port) && connector_of(id, &connector) == OK && connector == CONNECTOR_RJ45) {
        *value = 1;
        return OK;
    }
    uint8_t muted = 0;
    if (HW_API_ETHERNET_get_port_mute(port, &muted) != OK)
        return eth_port_unexpected("HW_API_ETHERNET_get_port_mute(port, &status)", __LINE__);
    // A muted port sends nothing, so it is reported down although the switch sees its link up.
    if (muted != 0) {
        DM_LogMsg(id, DEBUG_LINK, "%s[%d]: Operational status is down due to port mute\n", ETH_PORT, port);
        *value = 0;
    } else {
        *value = 1;
    }
    return OK;
}

// ----- auto-negotiation, duplex, rate

int AUTO_NEGOTIATION_get(ENTITY_ID id, int, uint32_t *value)
{
    // A port serving a special function answers from the stored value, because the switch is not
    // asked for it; a missing port record is an error. The duplex and rate getters follow the same
    // rule.
    int s = eth_port_serving(id);
    if (s != 0)
        return s < 0 ? ERROR : stored(id, "auto-negotiation", value);
    uint32_t code = 0;
    if (switch_duplex(id, &code) != OK)
        return ERROR;
    *value = code == PORT_AUTO_NEG ? ON : OFF;
    return OK;
}

int AUTO_NEGOTIATION_test(ENTITY_ID id, int, uint32_t value)
{
    // Turning negotiation off passes with any connector; turning it on is refused for the radio
    // and 100BASE-FX connectors.
    if (!ready(id) || value != ON)
        return OK;
    uint32_t connector = CONNECTOR_RJ45;
    if (connector_of(id, &connector) != OK)
        return ERROR;
    return connector == CONNECTOR_RADIO || connector == CONNECTOR_FX ? ERROR : OK;
}

// The rate a port runs at without negotiation: 100mbps on the Fast Ethernet ports and on a
// 100BASE-FX SFP, 1000mbps on the Gigabit ports.
uint32_t natural_rate(int port, uint32_t connector)
{
    return (port >= 3 && port <= 7) || connector == CONNECTOR_FX ? RATE_100 : RATE_1000;
}

// Changes the switch and also decides who may write duplex and rate. Turning negotiation on sends
// one duplex code; turning it off has to leave the port with a definite duplex and rate, by one of
// two ways depending on what the switch had before.
int AUTO_NEGOTIATION_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    if (LAG_lag_member_param_modify_restrict(id, uint32_t(eth_port_of(id))) != OK)
        return ERROR;
    int s = eth_port_serving(id);
    // A port in a special function accepts the value without a change in the switch, which is the
    // counterpart of its getter answering from the stored value.
    if (s != 0)
        return s < 0 ? ERROR : OK;
    // While the port negotiates, the two settings are read-only; without negotiation an operator
    // may write them.
    for (const char *name : {"duplex", "ethernet-rate"})
        if (DM_SetParamPrivilegeByName(id, name, value == ON ? RO_LVL : OPERATOR_LVL) != OK)
            return eth_port_unexpected("DM_SetParamPrivilegeByName(id, name, level)", __LINE__);
    uint32_t code = PORT_AUTO_NEG;
    // If the switch cannot be read, the port counts as negotiating, so turning negotiation off
    // then writes a full set of defaults.
    if (switch_duplex(id, &code) != OK)
        code = PORT_AUTO_NEG;
    if (value == ON) {
        if (smi_if_set_duplex(azg, VIRTUAL_ROUTER_ID, name_of(id), PORT_AUTO_NEG) != 0)
            return eth_port_unexpected("smi_if_set_duplex(azg, VIRTUAL_ROUTER_ID, ETH_PORT_get_ipi_name(id), AUTO_NEG)",
                                       __LINE__);
    } else if (code == PORT_AUTO_NEG) {
        // The switch holds no fixed duplex or rate to go back to, so defaults are written through
        // the hooks: port 4 gets full duplex and 100mbps, port 1 with an optical SFP full duplex
        // and 1000mbps.
        uint32_t connector = CONNECTOR_RJ45;
        if (connector_of(id, &connector) != OK)
            return ERROR;
        // Duplex goes first. The switch keeps negotiation as a duplex code, so writing full duplex
        // is what ends it; ETHERNET_RATE_get would otherwise still answer with the negotiated
        // rate.
        if (DM_IntSetByName(id, "duplex", 0, PORT_DUPLEX_FULL, DO_HOOK) != OK)
            return eth_port_unexpected("DM_IntSetByName(id, DUPLEX, 0, FULL_DUPLEX, DO_HOOK)", __LINE__);
        if (DM_IntSetByName(id, "ethernet-rate", 0, natural_rate(eth_port_of(id), connector), DO_HOOK) != OK)
            return eth_port_unexpected("DM_IntSetByName(id, ETHERNET_RATE, 0, rate, DO_HOOK)", __LINE__);
    } else {
        // The port was not negotiating, so its own duplex and rate are put through their hooks
        // again instead of being replaced by defaults.
        if (DM_SetParamSelf(id, "duplex", 0, DO_HOOK) != OK)
            return eth_port_unexpected("DM_SetParamSelf(id, DUPLEX, 0, DO_HOOK)", __LINE__);
        if (DM_SetParamSelf(id, "ethernet-rate", 0, DO_HOOK) != OK)
            return eth_port_unexpected("DM_SetParamSelf(id, ETHERNET_RATE, 0, DO_HOOK)", __LINE__);
    }
    eth_port_write_needed();
    return OK;
}

int DUPLEX_get(ENTITY_ID id, int, uint32_t *value)
{
    int s = eth_port_serving(id);
    if (s != 0)
        return s < 0 ? ERROR : stored(id, "duplex", value);
    uint32_t code = 0;
    if (switch_duplex(id, &code) != OK)
        return ERROR;
    // Negotiating (code 2, auto-negotiation on): the duplex the link came up with.
    if (code == PORT_AUTO_NEG)
        return eth_port_read(id, "actual-duplex", value, DO_DEF);
    *value = code;
    return OK;
}

int DUPLEX_test(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    uint32_t connector = CONNECTOR_RJ45, rate = RATE_100;
    // Checked before the value, so even full duplex is refused while the port negotiates.
    if (negotiating(id))
        return ERROR;
    // Full duplex suits every connector and rate, so the reads below serve half duplex alone.
    if (value == PORT_DUPLEX_FULL)
        return OK;
    if (connector_of(id, &connector) != OK || DM_IntGetByName(id, "ethernet-rate", 0, &rate, DO_DEF) != OK)
        return ERROR;
    // Half duplex needs an RJ-45 connector and a rate below 1000mbps: it passes at 100mbps on
    // copper and fails at 1000mbps or on an SFP.
    return connector == CONNECTOR_RJ45 && rate != RATE_1000 ? OK : ERROR;
}

int DUPLEX_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    // The LAG may forbid a change on one of its members; this comes before the switch is touched.
    if (LAG_lag_member_param_modify_restrict(id, uint32_t(eth_port_of(id))) != OK)
        return ERROR;
    int s = eth_port_serving(id);
    if (s != 0)
        return s < 0 ? ERROR : OK;
    // The parameter uses the same codes as the switch, so the value is passed on unchanged.
    if (smi_if_set_duplex(azg, VIRTUAL_ROUTER_ID, name_of(id), value) != 0)
        return eth_port_unexpected("smi_if_set_duplex (azg, VIRTUAL_ROUTER_ID, ETH_PORT_get_ipi_name(id), data)",
                                   __LINE__);
    eth_port_write_needed();
    return OK;
}

int ETHERNET_RATE_get(ENTITY_ID id, int, uint32_t *value)
{
    int s = eth_port_serving(id);
    if (s != 0)
        return s < 0 ? ERROR : stored(id, "ethernet-rate", value);
    uint32_t code = 0;
    if (switch_duplex(id, &code) != OK)
        return ERROR;
    // With negotiation on there is no configured rate to report, so the rate the link came up with
    // is returned.
    if (code == PORT_AUTO_NEG)
        return eth_port_read(id, "actual-ethernet-rate", value, DO_DEF);
    // The radio port has a fixed rate and the switch is not asked for its bandwidth.
    if (eth_port_of(id) == ETH_RADIO_PORT) {
        *value = RATE_1000;
        return OK;
    }
    uint32_t bandwidth = 0;
    if (smi_if_get_bandwidth(azg, name_of(id), &bandwidth) != 0)
        return eth_port_unexpected("smi_if_get_bandwidth(azg, ETH_PORT_get_ipi_name(id), &bandwidth)", __LINE__);
    // This bandwidth is in bits per second, hence the unit of 1: 100000000 becomes RATE_100. Any
    // other figure than the three known ones is an error.
    if (eth_port_rate_of_bandwidth(bandwidth, 1, value) != OK) {
        log_err("ETH_PORT_ETHERNET_RATE_get: Invalid ethernet rate[%d], valid rates are[%s], [%s] or [%s]",
                int(bandwidth), "10mbps", "100mbps", "1000mbps");
        return ERROR;
    }
    return OK;
}

int ETHERNET_RATE_test(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    uint32_t connector = CONNECTOR_RJ45;
    if (negotiating(id) || connector_of(id, &connector) != OK)
        return ERROR;
    const int port = eth_port_of(id);
    // 10mbps, and 100mbps without an FX SFP, exist on copper alone. What gets past this block is
    // 100mbps on FX and the 1000mbps requests.
    if (value == RATE_10 || (value == RATE_100 && connector != CONNECTOR_FX))
        return connector == CONNECTOR_RJ45 ? OK : ERROR;
    // These remaining cases are possible on ports 1 and 2 and the radio port, and the next check
    // requires full duplex for them.
    if (!dual_phy(port) && port != ETH_RADIO_PORT)
        return ERROR;
    uint32_t duplex = PORT_DUPLEX_FULL;
    if (DM_IntGetByName(id, "duplex", 0, &duplex, DO_DEF) != OK || duplex != PORT_DUPLEX_FULL)
        return ERROR;
    // With an FX SFP on port 1, 10mbps is refused by the copper check above, 100mbps passes here
    // and 1000mbps is refused here.
    return value == RATE_1000 && connector == CONNECTOR_FX ? ERROR : OK;
}

int ETHERNET_RATE_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    if (LAG_lag_member_param_modify_restrict(id, uint32_t(eth_port_of(id))) != OK)
        return ERROR;
    int s = eth_port_serving(id);
    if (s != 0)
        return s < 0 ? ERROR : OK;
    uint32_t bandwidth = 0;
    // A code above RATE_1000 has no bandwidth, so it is refused before the switch is asked.
    if (eth_port_bandwidth_of_rate(value, &bandwidth) != OK)
        return ERROR;
    if (smi_if_set_bandwidth(azg, name_of(id), bandwidth) != 0)
        return eth_port_unexpected("smi_if_set_bandwidth(azg, ETH_PORT_get_ipi_name(id), bandwidth)", __LINE__);
    eth_port_write_needed();
    return OK;
}

int ACTUAL_DUPLEX_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t connector = CONNECTOR_RJ45;
    if (connector_of(id, &connector) != OK)
        return ERROR;
    // An SFP link, and port 7 on this board type, is reported as full duplex without asking the
    // switch.
    if (connector == CONNECTOR_OPTICAL || connector == CONNECTOR_FX ||
        (eth_port_of(id) == 7 && INVENTORY_IsBoardSubType7())) {
        *value = PORT_DUPLEX_FULL;
        return OK;
    }
    if (smi_if_get_actual_duplex(azg, name_of(id), value) != 0)
        return eth_port_unexpected("smi_if_get_actual_duplex(azg, ETH_PORT_get_ipi_name(id), data)", __LINE__);
    return OK;
}

int ACTUAL_ETHERNET_RATE_get(ENTITY_ID id, int, uint32_t *value)
{
    uint32_t connector = CONNECTOR_RJ45;
    if (connector_of(id, &connector) != OK)
        return ERROR;
    // The SFP type fixes the rate, so no switch read is needed: 1000mbps for optical and, below,
    // 100mbps for FX.
    if (connector == CONNECTOR_OPTICAL) {
        *value = RATE_1000;
        return OK;
    }
    if (connector == CONNECTOR_FX || (eth_port_of(id) == 7 && INVENTORY_IsBoardSubType7())) {
        *value = RATE_100;
        return OK;
    }
    uint32_t kbps = 0;
    if (smi_if_get_actual_bandwidth(azg, name_of(id), &kbps) != 0)
        return eth_port_unexpected("smi_if_get_actual_bandwidth(azg, ETH_PORT_get_ipi_name(id), &bandwidth)",
                                   __LINE__);
    // This figure is in kilobits per second, hence the unit of 1000: 100000 equals 100000000 /
    // 1000 and becomes RATE_100. A figure that matches no rate makes the get fail.
    return eth_port_rate_of_bandwidth(kbps, 1000, value);
}

// Gives 0 for ports 1 and 2 and the radio port unless an FX SFP is fitted, and 1 for the rest.
// Port 1 therefore changes from 0 to 1 when its connector becomes FX.
int ATTRIBUTE_get(ENTITY_ID id, int, uint32_t *value)
{
    const int port = eth_port_of(id);
    uint32_t connector = CONNECTOR_RJ45;
    if (connector_of(id, &connector) != OK)
        return ERROR;
    *value = (dual_phy(port) || port == ETH_RADIO_PORT) && connector != CONNECTOR_FX ? 0 : 1;
    return OK;
}

// ----- connector-type

int CONNECTOR_TYPE_test(ENTITY_ID id, int, uint32_t value)
{
    const int port = eth_port_of(id);
    // Ports 1 and 2 take RJ-45 or optical, and FX from board id 3 up. The radio port takes just
    // its own type and the others just RJ-45.
    bool allowed = false;
    if (dual_phy(port))
        allowed = value == CONNECTOR_RJ45 || value == CONNECTOR_OPTICAL ||
                  (value == CONNECTOR_FX && BRIDGE_get_board_id() >= 3);
    else if (port == ETH_RADIO_PORT)
        allowed = value == CONNECTOR_RADIO;
    else
        allowed = value == CONNECTOR_RJ45;
    if (!allowed)
        return ERROR;
    // The pseudo-wire check concerns a change to an SFP on a running bridge, on units that have
    // the parameter at all.
    if (!BRIDGE_is_ready() || value == CONNECTOR_RJ45 || !MK_UnitHas("bridge", "pw-interface-port"))
        return OK;
    uint32_t pw = 0;
    int old = DM_SetPrivilege(4);
    int err = DM_IntGetByName(BRIDGE_get_id(), "pw-interface-port", 0, &pw, DO_DEF);
    DM_SetPrivilege(old);
    if (err != OK)
        return ERROR;
    // The port chosen as the bridge's "pw-interface-port" has to keep RJ-45; the error code tells
    // the operator so.
    if (pw == uint32_t(port)) {
        DM_ErrnoSet(ERRNO_PW_PORT);
        return ERROR;
    }
    return OK;
}

// Duplex and rate an SFP runs at, set in the switch when they differ, and kept in memory.
int sfp_link(ENTITY_ID id, int port, bool fx)
{
    const char *name = ETH_PORT_get_port_ipi_name(port);
    uint32_t autoneg = OFF, duplex = PORT_DUPLEX_FULL, rate = RATE_1000;
    if (DM_IntGetByName(id, "auto-negotiation", 0, &autoneg, DO_DEF) != OK ||
        DM_IntGetByName(id, "duplex", 0, &duplex, DO_DEF) != OK ||
        DM_IntGetByName(id, "ethernet-rate", 0, &rate, DO_DEF) != OK)
        return eth_port_unexpected("DM_IntGetByName(id, AUTO_NEGOTIATION / DUPLEX / ETHERNET_RATE)", __LINE__);
    const uint32_t want_rate = fx ? RATE_100 : RATE_1000;
    // FX does not negotiate, so full duplex is written unless it is already fixed; with
    // negotiation on, this write ends it. A 1000BASE-X SFP may negotiate, so duplex is corrected
    // only when negotiation is off.
    const bool set_duplex = fx ? !(duplex == PORT_DUPLEX_FULL && autoneg == OFF)
                               : autoneg == OFF && duplex != PORT_DUPLEX_FULL;
    // The rate follows the same split: a negotiating 1000BASE-X port gets no write to the switch
    // at all, while FX is brought to 100mbps whenever the stored rate differs.
    const bool set_rate = fx ? rate != want_rate : autoneg == OFF && rate != want_rate;
    if (set_duplex && smi_if_set_duplex(azg, VIRTUAL_ROUTER_ID, name, PORT_DUPLEX_FULL) != 0)
        return eth_port_unexpected("smi_if_set_duplex(azg, VIRTUAL_ROUTER_ID, ETH_PORT_get_port_ipi_name(port), "
                                   "FULL_DUPLEX)",
                                   __LINE__);
    uint32_t bandwidth = 0;
    // The wanted rate is one of two valid codes, so the conversion cannot fail here.
    eth_port_bandwidth_of_rate(want_rate, &bandwidth);
    if (set_rate && smi_if_set_bandwidth(azg, name, bandwidth) != 0)
        return eth_port_unexpected("smi_if_set_bandwidth(azg, ETH_PORT_get_port_ipi_name(port), bandwidth)",
                                   __LINE__);
    // The switch has been dealt with above, so the values go to memory only. Negotiation is
    // switched off for FX and keeps its setting for 1000BASE-X.
    if ((fx && DM_IntSetByName(id, "auto-negotiation", 0, OFF, DO_MEM) != OK) ||
        DM_IntSetByName(id, "duplex", 0, PORT_DUPLEX_FULL, DO_MEM) != OK ||
        DM_IntSetByName(id, "ethernet-rate", 0, want_rate, DO_MEM) != OK)
        return eth_port_unexpected("DM_IntSetByName(id, DUPLEX / ETHERNET_RATE, DO_MEM)", __LINE__);
    return OK;
}

// Moves port 1 or 2 between copper and SFP: switch connector type, LEDs, the availability of
// "tx-mute-upon-rx-loc" and the connector override all follow the value. Failures of the LEDs and
// the later steps are logged; a refusal by the switch of the connector type ends the set.
int CONNECTOR_TYPE_set(ENTITY_ID id, int, uint32_t value)
{
    const int port = eth_port_of(id);
    if (!dual_phy(port) || INVENTORY_IsBoardSubType1())
        return OK;
    if (value != CONNECTOR_RJ45 && value != CONNECTOR_OPTICAL && value != CONNECTOR_FX)
        return ERROR;
    // Is 1 when the port is not ready yet, the unit starts warm and BRIDGE_configure_ipi(0) gives
    // 0. It is handed to the switch and to the connector override.
    const int warm = !ready(id) && GLOBAL_IsWarmStart() && BRIDGE_configure_ipi(0) == 0 ? 1 : 0;
    uint32_t admin = BRIDGE_DISABLE;
    // If the admin state cannot be read the port counts as disabled, and its line LED is left as
    // it is.
    if (DM_IntGetByName(id, "admin", 0, &admin, DO_DEF) != OK)
        eth_port_unexpected("DM_IntGetByName(id, ADMIN, 0, &admin, DO_DEF)", __LINE__);
    const char *name = ETH_PORT_get_port_ipi_name(port);
    if (value == CONNECTOR_RJ45) {
        if (smi_if_set_gig_connector_type(azg, name, SMI_IF_RJ45, warm) != 0)
            return eth_port_unexpected("smi_if_set_gig_connector_type(azg, name, SMI_IF_RJ45, warm_init)", __LINE__);
        uint32_t inhibited = 0;
        // The green LED is set when the entity is known not to be inhibited; a failed read leaves
        // the colour alone.
        if (DM_IntGetByName(id, "entity-state.inhibit", 0, &inhibited, DO_DEF) == OK && inhibited == 0 &&
            DM_LedSetByName(id, "functionality-led", 1, COLOR_GREEN) != OK)
            log_err("CONNECTOR_TYPE_set: Set Led GREEN - ERROR\n");
        if (admin == BRIDGE_ENABLE && GBE_SFP_Line_Led_Set(port, 0) != OK)
            log_err("CONNECTOR_TYPE_set: GBE_SFP_Line_Led_Set - ERROR\n");
        // A warm start skips choosing the active port again.
        if (warm == 0 && BRIDGE_select_active_dual_phy_port() != OK)
            eth_port_unexpected("BRIDGE_select_active_dual_phy_port()", __LINE__);
        // Muting on loss of received light is a matter of the SFP, so the parameter is inhibited
        // with RJ-45 and released again in the SFP branch.
        if (DM_InhibitParam(id, "tx-mute-upon-rx-loc") != OK)
            eth_port_unexpected("DM_InhibitParam(id, TX_MUTE_UPON_RX_LOC)", __LINE__);
        BRIDGE_port_connector_override(port, CONNECTOR_RJ45, warm);
        return OK;
    }
    const bool fx = value == CONNECTOR_FX;
    // Duplex and rate are settled before the connector type changes; if that fails, the port keeps
    // its old connector type in the switch.
    if (sfp_link(id, port, fx) != OK)
        return ERROR;
    if (smi_if_set_gig_connector_type(azg, name, fx ? SMI_IF_100baseFX_SFP : SMI_IF_1000baseX_SFP, warm) != 0)
        return eth_port_unexpected("smi_if_set_gig_connector_type(azg, name, SMI_IF_1000baseX_SFP, warm_init)",
                                   __LINE__);
    if (DM_LedSetByName(id, "functionality-led", 1, COLOR_GRAY) != OK)
        log_err("CONNECTOR_TYPE_set: Set Led GRAY - ERROR\n");
    if (admin == BRIDGE_ENABLE && GBE_SFP_Line_Led_Set(port, 1) != OK)
        log_err("CONNECTOR_TYPE_set: GBE_SFP_Line_Led_Set - ERROR\n");
    // A loss of carrier already noted for the port is passed to the mate unit's switch request now
    // that the port runs on an SFP.
    if (BRIDGE_get_dual_phy_loc(port) == 1 && HW_API_MATE_IDU_set_eth_loc_switch_req(1) != OK)
        eth_port_unexpected("HW_API_MATE_IDU_set_eth_loc_switch_req(TRUE)", __LINE__);
    if (DM_UninhibitParam(id, "tx-mute-upon-rx-loc") != OK)
        eth_port_unexpected("DM_UninhibitParam(id, TX_MUTE_UPON_RX_LOC)", __LINE__);
    // The override knows one SFP kind: FX is passed as CONNECTOR_OPTICAL too.
    BRIDGE_port_connector_override(port, CONNECTOR_OPTICAL, warm);
    return OK;
}

// ----- flow control, PHY power-down, TX mute upon RX LOC

int FLOW_CONTROL_get(ENTITY_ID id, int, uint32_t *value)
{
    // The radio port's flow control sits in the hardware rather than in the switch, so both the
    // getter and the setter branch on the port.
    if (eth_port_of(id) == ETH_RADIO_PORT) {
        uint8_t on = 0;
        if (HW_API_ETHERNET_get_flow_control(&on) != OK)
            return eth_port_unexpected("HW_API_ETHERNET_get_flow_control(&data)", __LINE__);
        *value = on != 0 ? ON : OFF;
        return OK;
    }
    // The statistics call is used for its direction; the two pause counts are dropped. Flow
    // control in a single direction reads as off.
    uint32_t direction = 0, rx = 0, tx = 0;
    if (smi_port_get_flow_control_statistics(azg, name_of(id), &direction, &rx, &tx) != 0)
        return eth_port_unexpected("smi_port_get_flow_control_statistics(azg, ETH_PORT_get_ipi_name(id), &direction, "
                                   "&rxpause, &txpause)",
                                   __LINE__);
    *value = direction == SMI_FLOW_CONTROL_BOTH ? ON : OFF;
    return OK;
}

int FLOW_CONTROL_test(ENTITY_ID id, int, uint32_t value)
{
    // Turning it off, a technician's session and the start-up pass are free of checks; otherwise
    // turning it on needs the single application.
    if (!ready(id) || session_privilege() >= TECHNICIAN || value == OFF)
        return OK;
    uint32_t application = 0;
    if (bridge_actual_application(&application) != OK)
        return ERROR;
    return application == APPLICATION_SINGLE ? OK : ERROR;
}

int FLOW_CONTROL_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    if (eth_port_of(id) == ETH_RADIO_PORT) {
        if (HW_API_ETHERNET_set_flow_control(value == ON) != OK)
            return eth_port_unexpected("HW_API_ETHERNET_set_flow_control(data)", __LINE__);
        // "fpga-flow-control" is kept equal to the radio port's setting, after the hardware
        // accepted it.
        if (DM_IntSetByName(id, "fpga-flow-control", 0, value, DO_DEF) != OK)
            return eth_port_unexpected("DM_IntSetByName(id, FPGA_FLOW_CONTROL, 0, data, DO_DEF)", __LINE__);
    } else if (value == ON ? smi_port_add_flow_control(azg, name_of(id), SMI_FLOW_CONTROL_BOTH) != 0
                           : smi_port_delete_flow_control(azg, name_of(id), SMI_FLOW_CONTROL_BOTH) != 0) {
        return eth_port_unexpected("smi_port_add/delete_flow_control(azg, ETH_PORT_get_ipi_name(id), "
                                   "SMI_FLOW_CONTROL_BOTH)",
                                   __LINE__);
    }
    eth_port_write_needed();
    return OK;
}

int PHY_SHUTDOWN_get(ENTITY_ID id, int, uint32_t *value)
{
    if (smi_if_get_phy_power_down_status(azg, VIRTUAL_ROUTER_ID, name_of(id), value) != 0)
        return eth_port_unexpected("smi_if_get_phy_power_down_status(azg, VIRTUAL_ROUTER_ID, "
                                   "ETH_PORT_get_ipi_name(id), data)",
                                   __LINE__);
    return OK;
}

// A power request the switch refused is logged and the set goes through: the value read
// back is the switch's own (the get hook asks it), so nothing reports a state it lacks.
int PHY_SHUTDOWN_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    const char *name = name_of(id);
    if (value == ON) {
        // The flags are taken before the power-down because the state before it decides whether
        // the interface is raised again. A failed read leaves 0, and then it is not raised.
        uint32_t flags = 0;
        if (smi_if_get_flags(azg, name, &flags) != 0)
            eth_port_unexpected("smi_if_get_flags(azg, ETH_PORT_get_ipi_name(id), &flags)", __LINE__);
        if (smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, name, 1) != 0)
            eth_port_unexpected("smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, name, TRUE)", __LINE__);
        // A port that was enabled before has its up flag set again after the power-down, so
        // shutting the PHY does not leave it disabled.
        if ((flags & 1) != 0 && smi_if_set_flagup(azg, VIRTUAL_ROUTER_ID, name) != 0)
            eth_port_unexpected("smi_if_set_flagup(azg, VIRTUAL_ROUTER_ID, name)", __LINE__);
        return OK;
    }
    if (smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, name, 0) != 0)
        eth_port_unexpected("smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, name, FALSE)", __LINE__);
    return OK;
}

int TX_MUTE_UPON_RX_LOC_set(ENTITY_ID id, int, uint32_t value)
{
    const int port = eth_port_of(id);
    if (!dual_phy(port))
        return ERROR;
    // The value is kept in memory first, so whatever consults the setting during the override
    // below finds the new one.
    if (DM_IntSetByName(id, "tx-mute-upon-rx-loc", 0, value, DO_MEM) != OK)
        eth_port_unexpected("DM_IntSetByName(id, TX_MUTE_UPON_RX_LOC, 0, data, DO_MEM)", __LINE__);
    // Off lifts the override at once. On applies it at once if loss of carrier is already present;
    // with a good link nothing changes at this moment.
    if (value == OFF)
        BRIDGE_port_phy_override(port, 0, BIDIRECTIONAL_OVERRIDE);
    else if (BRIDGE_get_dual_phy_loc(port) == 1)
        BRIDGE_port_phy_override(port, 1, BIDIRECTIONAL_OVERRIDE);
    return OK;
}

// ----- clock recovery, auto-negotiation mode, learning

int CLOCK_RECOVERY_set(ENTITY_ID id, int, uint32_t value)
{
    const int port = eth_port_of(id);
    // Clock recovery is offered on port 1 alone, which is why the interface name below is fixed.
    if (port != 1)
        return ERROR;
    if (smi_if_set_clock_recovery(azg, "eth1", value == ON ? 1 : 0) != 0)
        return eth_port_unexpected("smi_if_set_clock_recovery(azg, \"eth1\", data)", __LINE__);
    DM_LogMsg(id, DEBUG_LINK, "%s[%d]: Clock Recovery was set to %d\n", ETH_PORT, port, int(value));
    return OK;
}

int AUTO_NEGOTIATION_MODE_set(ENTITY_ID id, int, uint32_t value)
{
    static const char *const MODES[] = {"automatic", "manual-as-master", "manual-as-slave"};
    const int port = eth_port_of(id);
    // Stands before the range check, so a warm start passes over the stored mode without judging
    // it or touching the switch.
    if (!ready(id) && GLOBAL_IsWarmStart())
        return OK;
    // The limit of 2 also guards the index into MODES in the log line below.
    if (!dual_phy(port) || value > 2)
        return ERROR;
    if (smi_if_set_auto_negotiation_mode(azg, name_of(id), int(value)) != 0)
        return eth_port_unexpected("smi_if_set_auto_negotiation_mode(azg, ETH_PORT_get_ipi_name(id), data)",
                                   __LINE__);
    DM_LogMsg(id, DEBUG_LINK, "%s[%d]: Auto Negotiation Mode was set to %s\n", ETH_PORT, port, MODES[value]);
    return OK;
}

// A start (warm, or the start-up pass) accepts every value; a member's is its LAG's.
int LEARNING_test(ENTITY_ID id, int, uint32_t)
{
    if (GLOBAL_IsWarmStart() || !ready(id))
        return OK;
    return LAG_lag_member_param_modify_restrict(id, uint32_t(eth_port_of(id)));
}

int LEARNING_set(ENTITY_ID id, int, uint32_t value)
{
    uint32_t mode = 0;
    if (MATE_IDU_get_protection(nullptr, &mode) != OK)
        return eth_port_unexpected("DM_IntGet(platform/mate-idu/protection-mode)", __LINE__);
    // A unit settled as standby learns nothing: the protection's change back to active
    // re-applies learning.
    if (MATE_IDU_is_standby_activity_mode_determined())
        return OK;
    // The bridge addresses the port by its switch bit here, not by number or interface name.
    if (BRIDGE_set_port_learning(ETH_PORT_get_port_sw_bit(eth_port_of(id)), value) != OK)
        return eth_port_unexpected("BRIDGE_set_port_learning(ETH_PORT_get_port_sw_bit(port), data)", __LINE__);
    return OK;
}

// The three role-specific admin rows share the getter of "admin" and differ in the stored
// parameter it falls back on; they have no set or test hook.
const ETH_PORT_HOOK LINK_HOOKS[] = {
    {"admin", ADMIN_set, ADMIN_get<&ADMIN_NAME>, ADMIN_test},
    {"management-port-admin", nullptr, ADMIN_get<&MANAGEMENT_ADMIN_NAME>, nullptr},
    {"wayside-port-admin", nullptr, ADMIN_get<&WAYSIDE_ADMIN_NAME>, nullptr},
    {"protection-port-admin", nullptr, ADMIN_get<&PROTECTION_ADMIN_NAME>, nullptr},
    {"oper-status", nullptr, OPER_STATUS_get, nullptr},
    {"auto-negotiation", AUTO_NEGOTIATION_set, AUTO_NEGOTIATION_get, AUTO_NEGOTIATION_test},
    {"duplex", DUPLEX_set, DUPLEX_get, DUPLEX_test},
    {"ethernet-rate", ETHERNET_RATE_set, ETHERNET_RATE_get, ETHERNET_RATE_test},
    {"actual-duplex", nullptr, ACTUAL_DUPLEX_get, nullptr},
    {"actual-ethernet-rate", nullptr, ACTUAL_ETHERNET_RATE_get, nullptr},
    {"attribute", nullptr, ATTRIBUTE_get, nullptr},
    {"connector-type", CONNECTOR_TYPE_set, nullptr, CONNECTOR_TYPE_test},
    {"flow-control", FLOW_CONTROL_set, FLOW_CONTROL_get, FLOW_CONTROL_test},
    {"phy-shutdown", PHY_SHUTDOWN_set, PHY_SHUTDOWN_get, nullptr},
    {"tx-mute-upon-rx-loc", TX_MUTE_UPON_RX_LOC_set, nullptr, nullptr},
    {"clock-recovery", CLOCK_RECOVERY_set, nullptr, nullptr},
    {"auto-negotiation-mode", AUTO_NEGOTIATION_MODE_set, nullptr, nullptr},
    {"learning", LEARNING_set, nullptr, LEARNING_test},
    {"interface-index", nullptr, INTERFACE_INDEX_get, nullptr},
};

}  // namespace

std::span<const ETH_PORT_HOOK> ETH_PORT_link_hooks() { return LINK_HOOKS; }

int MAC_ADDRESS_get(ENTITY_ID id, int, int len, void *dst)
{
    uint8_t mac[6] = {};
    if (smi_if_get_hwaddr(azg, name_of(id), mac) != 0)
        return eth_port_unexpected("smi_if_get_hwaddr(azg, ETH_PORT_get_ipi_name(id), mac)", __LINE__);
    // The text takes 17 characters and a terminator, so the buffer needs 18 bytes; a shorter one
    // gets a cut but terminated text.
    std::snprintf(static_cast<char *>(dst), size_t(len), "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return OK;
}

int GBE_SFP_Line_Led_Set(int port, int mode)
{
    // Translates modes 0, 1 and 2 into the field values 1, 2 and 0.
    static const uint16_t FIELD[] = {1, 2, 0};
    if (!dual_phy(port) || mode < 0 || mode > 2)
        return ERROR;
    // Port 1 uses bits 0 and 1, port 2 bits 2 and 3. For port 2 in mode 1 the value is 2 << 2 = 8
    // with mask 3 << 2 = 12, so port 1's bits stay out of the write.
    const int shift = port == 1 ? 0 : 2;
    return HW_API_XC_set_reg170_field(uint16_t(FIELD[mode] << shift), uint16_t(3 << shift)) == OK ? OK : ERROR;
}

int eth_port_bandwidth_of_rate(uint32_t rate, uint32_t *bps)
{
    static const uint32_t BPS[] = {10000000, 100000000, 1000000000};
    // An unknown code leaves the caller's value untouched; code 1 gives 100000000.
    if (rate > RATE_1000)
        return ERROR;
    *bps = BPS[rate];
    return OK;
}

// The inverse of eth_port_bandwidth_of_rate, for a bandwidth counted in units of the given number
// of bits per second. The unit must not be 0, because the table value is divided by it.
int eth_port_rate_of_bandwidth(uint32_t bandwidth, uint32_t unit, uint32_t *rate)
{
    for (uint32_t r = RATE_10; r <= RATE_1000; ++r) {
        uint32_t bps = 0;
        eth_port_bandwidth_of_rate(r, &bps);
        // The match is exact: 10000 with unit 1000 is RATE_10, while 9999 matches nothing and
        // leaves the caller's rate unchanged.
        if (bandwidth == bps / unit) {
            *rate = r;
            return OK;
        }
    }
    return ERROR;
}
