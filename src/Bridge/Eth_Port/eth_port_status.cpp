// The Ethernet port's status: the once-a-second Compute that polls the port's physical state
// (SFP cage, copper link, TX mute, the switch's port-based map) into its alarms and link
// traps, the edge-triggered LOC hook that feeds the consecutive actions and the dual-PHY
// overrides, and the Notify callback through which the port follows the bridge and board
// settings it subscribed to.
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/Eth_Port/eth_port_internal.h"
#include "Bridge/Eth_Port/eth_port_lldp.h"
#include "Bridge/Eth_Port/eth_port_pm.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"
#include "Bridge/lag/lag.h"

#include "engine/vrex.h"
#include "engine/notify.h"
#include "engine/notify_queued.h"
#include "Mate_IDU/Mate_IDU.h"
#include "Radio/Radio.h"
#include "engine/module_kit.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_ethernet.h"
#include "hw/hw_api_prot.h"
#include "smi/smi.h"
#include "start/global.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t DEBUG_LOC = 0x80000;
constexpr uint32_t DEBUG_LLDP_ADDRESS = 0x20000;
constexpr uint32_t DEBUG_MULTI_UNIT_LAG = 0x4000000;
constexpr uint32_t MULTI_UNIT_LAG_ENABLE = 2;
constexpr uint32_t MULTI_UNIT_LAG_DISABLE = 3;
constexpr uint32_t LINK_TRAPS_ENABLE = 2;

std::atomic<uint32_t> link_traps_admin{LINK_TRAPS_ENABLE};

// Each port's own sampling cycles (utilisation every 10 ticks, LLDP every 30), counted by its
// computes from 1: a board whose port 1 is out of service still samples its other ports.
struct Cycles {
    std::atomic<uint32_t> utilisation{1}, lldp{1};
};
Cycles cycles[ETH_RADIO_PORT + 1];

int check_failed(const char *cond, int line)
{
    log_check(cond, "../Bridge/Eth_Port.c", "ETH_PORT_status", line);
    return ERROR;
}

// One alarm of the port: the port number as its text, or none for the link traps.
int set_alarm(ENTITY_ID id, const char *name, uint32_t value, const char *text)
{
    if (DM_AlarmSetByName(id, name, 1, value != 0 ? ALARM_RAISE : ALARM_CLEAR, text) != OK) {
        char call[96];
        std::snprintf(call, sizeof call, "DM_AlarmSetByName(id, %s, 0, state, port)", name);
        return eth_port_unexpected(call, __LINE__);
    }
    return OK;
}

// The SFP bits of port 1's cage, or of port 2's.
int sfp_bit(int port, int (*first)(uint8_t *), int (*second)(uint8_t *), const char *call, uint32_t *state)
{
    uint8_t on = 0;
    if ((port == 1 ? first(&on) : second(&on)) != OK)
        return eth_port_unexpected(call, __LINE__);
    *state = on != 0 ? 1 : 0;
    return OK;
}

int port_mute(int port, uint32_t *state)
{
    uint8_t on = 0;
    if (HW_API_ETHERNET_get_port_mute(port, &on) != OK)
        return eth_port_unexpected("HW_API_ETHERNET_get_port_mute(port, &state)", __LINE__);
    *state = on != 0 ? 1 : 0;
    return OK;
}

}  // namespace

void ETH_PORT_set_link_traps_admin(uint32_t admin) { link_traps_admin = admin; }

// ---------------------------------------------------------------------------------------
// The alarm handler

ETH_PORT_TICK_FLAGS &ETH_PORT_tick_flags()
{
    thread_local ETH_PORT_TICK_FLAGS flags;
    return flags;
}

int ETH_PORT_alarm_handler(ENTITY_ID id, uint32_t admin, ETH_PORT_USER_DATA *rec)
{
    const int port = eth_port_of(id);
    const bool enabled = admin == BRIDGE_ENABLE;
    char text[12];
    std::snprintf(text, sizeof text, "%d", port);
    uint32_t state = 0, loc = 0, healthy = 1, link = 1, vlan_check = 1;

    uint32_t connector = CONNECTOR_RJ45;
    if (DM_IntGetByName(id, "connector-type", 0, &connector, DO_DEF) != OK)
        return eth_port_unexpected("DM_IntGetByName(id, CONNECTOR_TYPE, 0, &connector_type, DO_DEF)", __LINE__);

    if (connector == CONNECTOR_OPTICAL || connector == CONNECTOR_FX) {
        if (enabled && sfp_bit(port, HW_API_ETHERNET_get_sfp_exist, HW_API_ETHERNET_get_sfp_2_exist,
                               "HW_API_ETHERNET_get_sfp_exist(&state)", &state) != OK)
            return ERROR;
        if (set_alarm(id, "eth-sfp-alarm", connector == CONNECTOR_FX ? state : 0, text) != OK ||
            set_alarm(id, "gbe-sfp-alarm", connector == CONNECTOR_FX ? 0 : state, text) != OK)
            return ERROR;
        healthy = healthy && state != 1;
        if (enabled && sfp_bit(port, HW_API_ETHERNET_get_sfp_tx_fault, HW_API_ETHERNET_get_sfp_2_tx_fault,
                               "HW_API_ETHERNET_get_sfp_tx_fault(&state)", &state) != OK)
            return ERROR;
        if (set_alarm(id, "gbe-sfp-tx-alarm", state, text) != OK)
            return ERROR;
        healthy = healthy && state != 1;
        if (enabled) {
            if (BRIDGE_get_loc_latch(port, 1) != 0) {
                DM_LogMsg(id, DEBUG_LOC, "%s[%d]: LOC latch is true\n", ETH_PORT, port);
                loc = 1;
            } else if (sfp_bit(port, HW_API_ETHERNET_get_sfp_rx_loc, HW_API_ETHERNET_get_sfp_2_rx_loc,
                               "HW_API_ETHERNET_get_sfp_rx_loc(&loc)", &loc) != OK) {
                return ERROR;
            }
        }
        link = healthy && loc != 1;
    } else {
        if (port <= 2)
            for (const char *name : {"eth-sfp-alarm", "eth-loc-alarm", "gbe-sfp-alarm", "gbe-sfp-tx-alarm"})
                if (set_alarm(id, name, 0, text) != OK)
                    return ERROR;
        if (enabled) {
            const ETH_PORT_TICK_FLAGS &tick = ETH_PORT_tick_flags();
            uint32_t flags = tick.flags;
            if ((tick.wanted != id || !tick.read) && smi_if_get_flags(azg, rec->name, &flags) != 0)
                return eth_port_unexpected("smi_if_get_flags(azg, ETH_PORT_get_ipi_name(id), &flags)", __LINE__);
            if ((flags & 0x40) != 0) {
                uint32_t changed = 0;
                if (smi_if_change_get(azg, rec->name, &changed) != 0)
                    return eth_port_unexpected("smi_if_change_get(azg, ETH_PORT_get_ipi_name(id), &changed)",
                                               __LINE__);
                loc = changed == 1 ? 1 : 0;
            } else {
                loc = 1;
            }
            link = link && loc != 1;
        }
    }

    if (enabled) {
        state = 0;
        if (MATE_IDU_is_standby_activity_mode_determined()) {
            uint32_t lag_admin = BRIDGE_get_multi_unit_lag_admin();
            if (port <= 2) {
                if (connector == CONNECTOR_RJ45 && lag_admin == MULTI_UNIT_LAG_DISABLE &&
                    uint32_t(BRIDGE_get_pw_port_num()) != uint32_t(port))
                    loc = 0;
                if (lag_admin == MULTI_UNIT_LAG_ENABLE) {
                    if (port_mute(port, &state) != OK)
                        return ERROR;
                    if (port == 2)
                        vlan_check = 0;
                }
            } else if (port == 4 && rec->traffic == 0) {
                loc = 0;
            }
        } else if (port_mute(port, &state) != OK) {
            return ERROR;
        }
        if (port <= 2 && connector == CONNECTOR_RJ45)
            state = 0;
    } else {
        state = 0;
        link = 0;
    }
    link = link && state != 1;

    if (link == 1 && vlan_check == 1) {
        uint32_t map = 0;
        if (BRIDGE_get_port_based_vlan(ETH_PORT_get_port_sw_bit(port), &map) != OK)
            return eth_port_unexpected("BRIDGE_get_port_based_vlan(ETH_PORT_get_port_sw_bit(port), &map)", __LINE__);
        if (map == 0)
            link = 0;
    }

    if (port <= 2 || port == ETH_RADIO_PORT) {
        const bool fx = connector == CONNECTOR_FX;
        if (port <= 2) {
            if (set_alarm(id, "eth-loc-alarm", fx ? loc : 0, text) != OK ||
                set_alarm(id, "gbe-loc-alarm", fx ? 0 : loc, text) != OK)
                return ERROR;
            healthy = healthy && loc != 1;
            if (healthy == 0 && rec->previous_loc == 0 && ETH_PORT_alarm_hook(id, 0, 1, connector) != OK)
                eth_port_unexpected("ETH_PORT_alarm_hook(id, 0, ALARM_RAISE, connector_type)", __LINE__);
            if (healthy == 1 && rec->previous_loc == 1 && ETH_PORT_alarm_hook(id, 0, 0, connector) != OK)
                eth_port_unexpected("ETH_PORT_alarm_hook(id, 0, ALARM_CLEAR, connector_type)", __LINE__);
        }
        if (set_alarm(id, "eth-tx-mute-alarm", fx ? state : 0, text) != OK ||
            set_alarm(id, "gbe-tx-mute-alarm", fx ? 0 : state, text) != OK)
            return ERROR;
        rec->previous_loc = healthy == 0 ? 1 : 0;
    } else {
        if (set_alarm(id, "eth-loc-alarm", loc, text) != OK)
            return ERROR;
        if (rec->previous_loc == 0 && loc == 1 && ETH_PORT_alarm_hook(id, 0, 1, connector) != OK)
            eth_port_unexpected("ETH_PORT_alarm_hook(id, 0, ALARM_RAISE, connector_type)", __LINE__);
        if (rec->previous_loc == 1 && loc == 0 && ETH_PORT_alarm_hook(id, 0, 0, connector) != OK)
            eth_port_unexpected("ETH_PORT_alarm_hook(id, 0, ALARM_CLEAR, connector_type)", __LINE__);
        if (set_alarm(id, "eth-tx-mute-alarm", state, text) != OK)
            return ERROR;
        rec->previous_loc = loc;
    }

    if (LAG_is_lag_member(uint32_t(port)) == 1 && LAG_lag_member_oper_status_notify(uint32_t(port), link) != OK) {
        log_err("ETH_PORT_alarm_handler: Failed to notify LAG entity that Eth-Port num[%d] is Oper status[%s]", port,
                link == 1 ? "UP" : "DOWN");
        return ERROR;
    }
    if (link_traps_admin == LINK_TRAPS_ENABLE &&
        (set_alarm(id, "std-trap-link-up", link == 1, nullptr) != OK ||
         set_alarm(id, "std-trap-link-down", link == 0, nullptr) != OK))
        return ERROR;
    return OK;
}

// ---------------------------------------------------------------------------------------
// The LOC hook

int ETH_PORT_alarm_hook(ENTITY_ID id, int, int state, uint32_t connector)
{
    const int port = eth_port_of(id);
    const bool raise = state == 1;
    if ((port == 1 || port == 3) &&
        BRIDGE_send_int_msg(raise ? CONSECUTIVE_RAISE : CONSECUTIVE_CLEAR, LOCAL_IDU, LCL2RMT_PORT_LOC,
                            uint32_t(port)) != OK)
        eth_port_unexpected("BRIDGE_send_int_msg(action, LOCAL_IDU, LCL2RMT_PORT_LOC, port)", __LINE__);
    // Port 1 of a multi-unit LAG follows port 2's carrier on the standby unit only: on the
    // active one port 1 carries the users' traffic whatever the mate's port does.
    if (port == 2 && BRIDGE_get_multi_unit_lag_admin() == MULTI_UNIT_LAG_ENABLE) {
        if (!raise || MATE_IDU_is_standby_activity_mode_determined()) {
            BRIDGE_port_phy_override(1, raise ? 1 : 0, MULTI_UNIT_LAG_OVERRIDE);
            DM_LogMsg(BRIDGE_get_id(), DEBUG_MULTI_UNIT_LAG,
                      "ETH_PORT_alarm_hook: shutdown port 1 MULTI_UNIT_LAG_OVERRIDE %s\n", raise ? "TRUE" : "FALSE");
        }
        return OK;
    }
    if (port <= 2) {
        BRIDGE_set_dual_phy_loc(port, raise ? 1 : 0);
        if (raise && (connector == CONNECTOR_OPTICAL || connector == CONNECTOR_FX)) {
            if (HW_API_MATE_IDU_set_eth_loc_switch_req(1) != OK)
                eth_port_unexpected("HW_API_MATE_IDU_set_eth_loc_switch_req(TRUE)", __LINE__);
            uint32_t mute_on_loc = 0;
            if (DM_IntGetByName(id, "tx-mute-upon-rx-loc", 0, &mute_on_loc, DO_DEF) != OK)
                eth_port_unexpected("DM_IntGetByName(id, TX_MUTE_UPON_RX_LOC, 0, &value, DO_DEF)", __LINE__);
            else if (mute_on_loc == 1)
                BRIDGE_port_phy_override(port, 1, BIDIRECTIONAL_OVERRIDE);
        } else {
            if (BRIDGE_select_active_dual_phy_port() != OK)
                eth_port_unexpected("BRIDGE_select_active_dual_phy_port()", __LINE__);
            BRIDGE_port_phy_override(port, 0, BIDIRECTIONAL_OVERRIDE);
        }
    }
    DM_LogMsg(id, DEBUG_LOC, "%s[%d]: Alarm Interrupt - LOC %s\n", ETH_PORT, port, raise ? "raised" : "cleared");
    return OK;
}

// ---------------------------------------------------------------------------------------
// Compute

int ETH_PORT_compute(ENTITY_ID id)
{
    ETH_PORT_USER_DATA *rec = eth_port_record(id);
    if (rec == nullptr)
        return check_failed("eth_port_user_data == NULL", __LINE__);
    rec->refresh &= 0x00FFFFFFu;
    uint8_t ready = 0;
    if (HW_API_COMMON_get_bridge_ready_reg(&ready) != OK) {
        eth_port_unexpected("HW_API_COMMON_get_bridge_ready_reg(&ready)", __LINE__);
        ready = 0;
    }
    if (ready == 0)
        return OK;
    // The switch's own admin (the get hook's): the start's application configures the ports
    // in the switch without setting the parameter, so the value last set may say otherwise.
    // The flags the hook read serve the link poll below.
    ETH_PORT_TICK_FLAGS &tick = ETH_PORT_tick_flags();
    tick = ETH_PORT_TICK_FLAGS{id, false, 0};
    uint32_t admin = BRIDGE_DISABLE;
    if (DM_IntGetByName(id, "admin", 0, &admin, DO_DEF) != OK) {
        tick = ETH_PORT_TICK_FLAGS{};
        return eth_port_unexpected("DM_IntGetByName(id, ADMIN, 0, &admin, DO_DEF)", __LINE__);
    }
    const int port = eth_port_of(id);
    if (port == ETH_RADIO_PORT) {
        if (RADIO_is_enabled() == 1 && ETH_PORT_radio_pm_handler(id, rec) != OK)
            eth_port_unexpected("ETH_PORT_radio_pm_handler(id, eth_port_user_data)", __LINE__);
    } else {
        // Each front port samples once every ten ticks, the ports on different ticks.
        const uint32_t utilisation_cycle = ++cycles[port].utilisation;
        if (admin == BRIDGE_DISABLE) {
            if (DM_PMSetIDFByName(id, "port-utilization-pm-15", 1) != OK)
                eth_port_unexpected("DM_PMSetIDFByName(id, PORT_UTILIZATION_PM_15, TRUE)", __LINE__);
        } else if ((uint32_t(port) + utilisation_cycle) % 10 == 0 && ETH_PORT_utilizaion_pm_handler(id, rec) != OK) {
            eth_port_unexpected("ETH_PORT_utilizaion_pm_handler(id, eth_port_user_data)", __LINE__);
        }
    }
    if (ETH_PORT_alarm_handler(id, admin, rec) != OK)
        eth_port_unexpected("ETH_PORT_alarm_handler(id, admin, eth_port_user_data)", __LINE__);
    tick = ETH_PORT_TICK_FLAGS{};
    if ((uint32_t(port) + ++cycles[port].lldp) % 30 == 0 && LLDP_received(id) != OK)
        eth_port_unexpected("LLDP_received(id)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Notify

bool bridge_notified_value(void *data, uint32_t *value)
{
    auto *set = static_cast<DM_NotifySet *>(data);
    if (set == nullptr || set->data == nullptr || set->len < 4)
        return false;
    std::memcpy(value, set->data, sizeof *value);
    return true;
}

namespace {

int inhibit(ENTITY_ID id, const char *name, bool on)
{
    return BRIDGE_inhibit_parameters_handler(id, name, 0, reinterpret_cast<void *>(intptr_t(on ? 1 : 0)));
}

int read_bridge(const char *name, uint32_t *value)
{
    int old = DM_SetPrivilege(4);
    int err = DM_IntGetByName(BRIDGE_get_id(), name, 0, value, DO_DEF);
    DM_SetPrivilege(old);
    return err;
}

bool start_up_pass(void *data)
{
    auto *set = static_cast<DM_NotifySet *>(data);
    return set != nullptr && (set->flags & 1u) != 0;
}

// The port's part of an application or management-type change. After an application change
// the port is no longer busy and tells the bridge: ready while the bridge is not, then done.
// A port whose part failed is no longer busy either, so that the other ports' reports still
// complete the bridge's configuration.
int configure_switch_application(ENTITY_ID id, int port, uint32_t application, uint32_t management, int cold)
{
    if (ETH_PORT_configure_switch_application(id, application, management, cold) != OK) {
        log_check("ETH_PORT_configure_switch_application(receiver, data, state, TRUE) != OK", "../Bridge/Eth_Port.c",
                  "ETH_PORT_notifications", __LINE__);
        if (cold)
            BRIDGE_set_port_busy(port, 0);
        return ERROR;
    }
    if (!cold)
        return OK;
    BRIDGE_set_port_busy(port, 0);
    if (!BRIDGE_is_ready() && DM_SendNotification(id, BRIDGE_get_id(), NOTIFY_READY, 0, nullptr) != OK)
        return eth_port_unexpected("DM_SendNotification(receiver, bridge_id, NOTIFY_READY, 0, NULL)", __LINE__);
    if (DM_SendNotification(id, BRIDGE_get_id(), CONF_DONE, 0, nullptr) != OK)
        return eth_port_unexpected("DM_SendNotification(receiver, bridge_id, CONF_DONE, 0, NULL)", __LINE__);
    return OK;
}

// A queued message whose handling ends in the tail whatever its value: stp-protocol,
// hw-mode, lldp-admin and lldp-management-address of any sender, the port's own type.
// (The application's ends in it only when the port's part succeeds.)
bool ends_in_tail(const DM_NotifyMsg &msg, void *port)
{
    switch (msg.cookie) {
    case 2:
    case 20:
    case 31:
    case 33: return true;
    case 3: return msg.sender == *static_cast<const ENTITY_ID *>(port);
    default: return false;
    }
}

// Re-evaluates the application's and spanning-tree inhibits of a traffic port. The
// re-evaluation sets every rule's item from the state as it is when it runs, whatever the
// items were, so when a message still queued to the port ends in it again, that later one
// gives the outcome of the later state, as this one would have had it come later: this one
// is left to it. An application change queues several to each port (its own type, every
// port's lldp-admin), and each re-evaluation asks the daemons for the protocol and the
// port's type. Should the port leave traffic before that message, its function's change
// runs the one owed (ETH_PORT_change_functionality).
int tail(ENTITY_ID id, ETH_PORT_USER_DATA *rec)
{
    if (rec->traffic != 1)
        return OK;
    if (DM_NotifyQueued(id, ends_in_tail, &id)) {
        rec->inhibits_owed = true;
        return OK;
    }
    rec->inhibits_owed = false;
    if (BRIDGE_inhibit_parameters(id, 0) != OK)
        return eth_port_unexpected("BRIDGE_inhibit_parameters(receiver, FALSE)", __LINE__);
    return OK;
}

}  // namespace

int ETH_PORT_notifications(ENTITY_ID id, ENTITY_ID sender, const char *, int, uint32_t cookie, int type, void *data)
{
    ETH_PORT_USER_DATA *rec = eth_port_record(id);
    if (rec == nullptr)
        return check_failed("eth_port_user_data == NULL", __LINE__);
    const int port = eth_port_of(id);
    uint32_t value = 0;
    // Only a parameter's change carries a value record; other messages (a sync among them)
    // carry their own payload.
    const bool has_value = type == NOTIFY_SET && bridge_notified_value(data, &value);
    switch (cookie) {
    case 1: {
        // The engine's start-up pass applies the application to each port: after a cold start
        // the port is configured in the switch; after a warm start the daemons kept it, so
        // nothing is sent and the pass is how the port reports ready, which lets the bridge
        // become ready and re-apply the application when the daemons were rebuilt.
        uint32_t management = 0;
        if (read_bridge("management-type", &management) != OK)
            return eth_port_unexpected("DM_IntGetByName(bridge, MANAGEMENT_TYPE)", __LINE__);
        if (!has_value)
            return eth_port_unexpected("bridge_notified_value(data, &application)", __LINE__);
        if (BRIDGE_set_port_busy(port, 1) != OK)
            return eth_port_unexpected("BRIDGE_set_port_busy(port, TRUE)", __LINE__);
        if (configure_switch_application(id, port, value, management, 1) != OK)
            return ERROR;
        return tail(id, rec);
    }
    case 2: return tail(id, rec);
    case 3: return sender == id ? tail(id, rec) : OK;
    case 8: {
        uint32_t management_only = 0;
        if (!MK_UnitHas(ETH_PORT, "management-only") ||
            DM_IntGetByName(id, "management-only", 0, &management_only, DO_DEF) != OK)
            return eth_port_unexpected("DM_IntGetByName(id, MANAGEMENT_ONLY)", __LINE__);
        if (management_only == 1 &&
            eth_port_follow_management_type(id, has_value ? value : uint32_t(MANAGEMENT_IN_BAND)) != OK)
            return ERROR;
        // The engine's start-up pass repeats the type the bridge's Init stored: nothing
        // changed, and the switch holds the ports' configuration (after a warm start) or gets
        // it from the application (after a cold one).
        if (BRIDGE_is_ready() && !start_up_pass(data)) {
            uint32_t application = 0;
            if (bridge_actual_application(&application) != OK)
                return eth_port_unexpected("DM_IntGet(ACTUAL_ETHERNET_APPLICATION)", __LINE__);
            return configure_switch_application(id, port, application, has_value ? value : uint32_t(MANAGEMENT_OUT_OF_BAND), 0);
        }
        return OK;
    }
    case 20:
        if (type == 0 && has_value && inhibit(id, "port-connection", value != 1) != OK)
            eth_port_unexpected("BRIDGE_inhibit_parameters_handler(id, PORT_CONNECTION)", __LINE__);
        return tail(id, rec);
    case 31:
        if (sender == id && (!has_value || ETH_PORT_lldp_change_peer_parameters_privilege(id, value) != OK))
            eth_port_unexpected("ETH_PORT_lldp_change_peer_parameters_privilege(receiver, data)", __LINE__);
        return tail(id, rec);
    case 33: {
        uint32_t peer = 0;
        if (DM_IntGetByName(id, "peer-ip-address", 0, &peer, DO_DEF) != OK)
            eth_port_unexpected("DM_IntGetByName(id, PEER_IP_ADDRESS)", __LINE__);
        if (MK_UnitHas(ETH_PORT, "internal-connection") &&
            DM_IntSetByName(id, "internal-connection", 0, has_value && value == peer ? 2 : 3, DO_DEF) != OK)
            eth_port_unexpected("DM_IntSetByName(id, INTERNAL_CONNECTION)", __LINE__);
        DM_LogMsg(id, DEBUG_LLDP_ADDRESS, "peer_ip_addr is: %X, current lldp_mng_ip_addr is: %X\n", peer, value);
        return tail(id, rec);
    }
    case 37: {
        const bool show = rec->traffic != 0 && has_value && value != BRIDGE_DISABLE;
        for (const char *pm : {"port-utilization-pm-15", "port-utilization-pm-24"})
            if (MK_UnitHas(ETH_PORT, pm) && inhibit(id, pm, !show) != OK)
                return ERROR;
        return OK;
    }
    default: return ERROR;
    }
}
