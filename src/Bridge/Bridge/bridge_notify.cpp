// The bridge's Notify callback and its subscriptions: what the bridge does when networking,
// the wayside, the mate unit, the radio's faults and loopbacks, multi-radio, its own
// settings, the ports, the shelf and the management addresses change. Beside it: the choice
// of the LLDP management address, the dual-PHY Ethernet-LOC switch request with its hold
// timer after the unit became active, and the per-tick polls of the two consecutive-action
// cause registers. Everything runs on the bridge engine's thread, but the hold timer's
// callback (timer thread); the cause bytes are single words.
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Bridge/bridge_internal.h"
#include "Bridge/Bridge/bridge_params.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"
#include "Bridge/Eth_Port/Eth_Port.h"

#include "IDC_Board/IDC_Board.h"
#include "Inventory/Inventory.h"
#include "Loopback/Loopback.h"
#include "Mate_IDU/Mate_IDU.h"
#include "Radio/Radio.h"
#include "engine/vrex.h"
#include "engine/module_kit.h"
#include "engine/notify.h"
#include "engine/param_alarm.h"
#include "engine/rm_api.h"
#include "engine/timer.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_prot.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/log.h"

#include <atomic>
#include <cstdio>

namespace {

const char *const BRIDGE = "bridge";
constexpr uint32_t DEBUG_SLOTS = 0x20000, DEBUG_CONSECUTIVE = 0x80000, DEBUG_MULTI_UNIT_LAG = 0x4000000,
                   DEBUG_LLDP = 0x20000000;
// A set notification of the bridge's entity-state carrying this value makes parameter_set send
// NOTIFY_READY to the bridge itself; other values of that parameter are ignored.
constexpr uint32_t ENTITY_READY = 2;
// One minute, in milliseconds, counted from the protection-mode notification that reports the unit
// active.
constexpr uint32_t LOC_HOLD_MS = 60000;
// Values of the mate unit's protection-admin. Zero is none of them, which lets the LLDP code use
// zero for "not known yet, read it".
constexpr uint32_t PROTECTION_1_PLUS_1 = 2, PROTECTION_DISABLE = 3, PROTECTION_2_PLUS_2 = 4, PROTECTION_2_PLUS_0 = 5;
constexpr uint32_t CONNECTOR_OVERRIDDEN = 2;
const char *const LLDP_ADDRESS = "/interfaces/ethernet/bridge/lldp-management-address";

// Each cookie ties a row of SUBSCRIPTIONS to a case of parameter_set or alarm_changed, so a new
// one needs both a row and a case; a cookie without a case ends in the default branch and returns
// ERROR. Rows may share a cookie when the reaction is the same: all five radio loopbacks use 19.
// Cookies 15 to 17 are handled as alarms, the others as parameter sets.
enum : uint32_t {
    COOKIE_ENTITY_STATE = 0,
    COOKIE_APPLICATION = 1,
    COOKIE_STP_PROTOCOL = 2,
    COOKIE_PORT_ADMIN = 4,
    COOKIE_FLOW_CONTROL = 5,
    COOKIE_MANAGEMENT_PORTS = 6,
    COOKIE_MANAGEMENT_TYPE = 8,
    COOKIE_MANAGEMENT_VLAN = 9,
    COOKIE_BLOCK_MANAGEMENT = 10,
    COOKIE_WAYSIDE_ADMIN = 11,
    COOKIE_PROTECTION_ADMIN = 12,
    COOKIE_PROTECTION_MODE = 13,
    COOKIE_COPPER_LOC = 14,
    COOKIE_RADIO_LOF = 15,
    COOKIE_EXCESSIVE_BER = 16,
    COOKIE_LINK_ID_MISMATCH = 17,
    COOKIE_MULTI_RADIO_FAULT = 18,
    COOKIE_RADIO_LOOPBACK = 19,
    COOKIE_MULTI_RADIO_ADMIN = 23,
    COOKIE_MULTI_RADIO_HW_FAULT = 26,
    COOKIE_SLOT_POPULATION = 27,
    COOKIE_IP_ADDRESS = 28,
    COOKIE_FLOATING_IP = 29,
    COOKIE_MULTI_UNIT_LAG = 30,
    COOKIE_MATE_IP = 32,
    COOKIE_ENHANCED_TM_ADMIN = 36,
    COOKIE_PORT_EDGE = 38,
    COOKIE_LAG_EDGE = 39,
};

// In the order they are made; rows of entity types the unit lacks are left out (multi-radio
// and the radio port's traffic manager exist only on some units).
const MK_SUBSCRIPTION SUBSCRIPTIONS[] = {
    {"networking", "number-of-ports", COOKIE_MANAGEMENT_PORTS},
    {"networking", "type", COOKIE_MANAGEMENT_TYPE},
    {"networking", "vlan", COOKIE_MANAGEMENT_VLAN},
    {"networking", "block-management-towards-line", COOKIE_BLOCK_MANAGEMENT},
    {"wayside", "admin", COOKIE_WAYSIDE_ADMIN},
    {"mate-idu", "protection-admin", COOKIE_PROTECTION_ADMIN},
    {"mate-idu", "protection-mode", COOKIE_PROTECTION_MODE},
    {"mate-idu", "switchover-on-copper-loc", COOKIE_COPPER_LOC},
    {"framer", "radio-lof", COOKIE_RADIO_LOF},
    {"framer", "radio-excessive-ber", COOKIE_EXCESSIVE_BER},
    {"framer", "radio-link-id-mismatch", COOKIE_LINK_ID_MISMATCH},
    {"rfic", "if-loopback", COOKIE_RADIO_LOOPBACK},
    {"rfic", "bb-loopback", COOKIE_RADIO_LOOPBACK},
    {"modem", "digital-loopback", COOKIE_RADIO_LOOPBACK},
    {"framer", "radio-digital-loopback", COOKIE_RADIO_LOOPBACK},
    {"rfu", "rfu-rf-loopback", COOKIE_RADIO_LOOPBACK},
    {"multi-radio", "multi-radio-radio-fault", COOKIE_MULTI_RADIO_FAULT, "/platform/multi-radio"},
    {"multi-radio", "multi-radio-hw-fault-status", COOKIE_MULTI_RADIO_HW_FAULT, "/platform/multi-radio"},
    {"multi-radio", "admin", COOKIE_MULTI_RADIO_ADMIN, "/platform/multi-radio"},
    {"bridge", "actual-ethernet-application", COOKIE_APPLICATION},
    {"bridge", "stp-protocol", COOKIE_STP_PROTOCOL},
    {"bridge", "entity-state", COOKIE_ENTITY_STATE},
    {"eth-port", "admin", COOKIE_PORT_ADMIN},
    {"eth-port", "flow-control", COOKIE_FLOW_CONTROL},
    {"eth-port", "edge-port", COOKIE_PORT_EDGE},
    {"lag-port", "edge-port", COOKIE_LAG_EDGE},
    {"shelf-manager", "alive-slot-population", COOKIE_SLOT_POPULATION},
    {"ip-address", "ip-address", COOKIE_IP_ADDRESS},
    {"mate-idu", "multi-unit-lag-admin", COOKIE_MULTI_UNIT_LAG},
    {"floating-ip-address", "floating-ip", COOKIE_FLOATING_IP},
    {"mate-idu", "mate-ip-address", COOKIE_MATE_IP},
    {"enhanced-tm", "admin", COOKIE_ENHANCED_TM_ADMIN, "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm"},
};

// The multi-unit LAG admin port 2 was last set up for (every start begins disabled).
std::atomic<uint32_t> mulag_applied{BRIDGE_DISABLE};

// The multi-radio admin the ports last followed (every start begins disabled).
std::atomic<uint32_t> multi_radio_applied{BRIDGE_DISABLE};

DM_Timer loc_hold_timer;
// Atomic because the timer thread clears it in BRIDGE_loc_switch_timer_expired while the engine's
// thread sets and reads it.
std::atomic<bool> loc_hold_running{false};

void loc_hold_expired(DM_Timer *, void *) { BRIDGE_loc_switch_timer_expired(); }

// Starts the hold when the unit becomes active and cancels it when it leaves that mode. A repeated
// active notification starts the timer again.
void loc_hold(bool start)
{
    // The flag is set before the timer starts. In the opposite order an early expiry could clear
    // the flag first and then have it set again, leaving the hold on with no timer to end it.
    loc_hold_running = start;
    if (start)
        timer_start(&loc_hold_timer, LOC_HOLD_MS);
    else
        timer_stop(&loc_hold_timer);
}

// The start-up pass of stored values (bit 0 of the setter's flags).
bool reapplied(void *data)
{
    // Missing data counts as an ordinary change, not as the start-up pass.
    return data != nullptr && (static_cast<DM_NotifySet *>(data)->flags & 1u) != 0;
}

int read_int(const char *path, uint32_t *value, uint32_t flags = DO_DEF)
{
    // Reports a failed read and also returns the error, so callers that can live with a default
    // preset the variable and ignore the result, while others test it and put the default back.
    int err = DM_IntGet(path, value, flags);
    if (err != OK)
        bridge_unexpected(path, __LINE__);
    return err;
}

// The radio faults that stop the link on either side (cookies 15, 16, 17, 26).
int post_fault(ENTITY_ID id, const char *format, bool raised, uint8_t cause)
{
    // The fault is not acted on here: it is queued as a raise or clear of one local cause, in the
    // same form bridge_cause_poll uses for register changes.
    DM_LogMsg(id, DEBUG_CONSECUTIVE, format, BRIDGE, raised ? "raised" : "cleared");
    BRIDGE_TRY(BRIDGE_send_int_msg(raised ? CONSECUTIVE_RAISE : CONSECUTIVE_CLEAR, LOCAL_IDU, cause, 0));
    return OK;
}

int management_ports_changed(ENTITY_ID id, uint32_t ports, bool ready)
{
    // BRIDGE_configure_ipi stands on the left so that it runs on every call, ready or not. The
    // policer is then set up if that call returned 1 or if the bridge is already ready.
    if (BRIDGE_configure_ipi(0) == 1 || ready) {
        uint32_t capacity = 0;
        BRIDGE_TRY(DM_IntGet("/management/networking/capacity", &capacity, DO_DEF));
        // With no management ports the policer is disabled but still gets the current capacity,
        // and the attach step below still runs with a count of 0.
        BRIDGE_TRY(BRIDGE_set_management_policer(ports == 0 ? BRIDGE_DISABLE : BRIDGE_ENABLE, capacity));
        BRIDGE_TRY(BRIDGE_attach_mgmt_policer(ports));
    }
    uint32_t application = 0;
    BRIDGE_TRY(bridge_actual_application(&application));
    if (application == APPLICATION_SINGLE_PIPE) {
        // Management ports 1..3 are Ethernet ports 7, 6 and 5; sub-type 7 has only the first.
        const bool sub_type_7 = INVENTORY_IsBoardSubType7() != 0;
        // Each row holds the condition under which that port is not used for management. With
        // ports = 2 only port 5 is inhibited; on sub-type 7 the same count inhibits 6 and 5,
        // leaving port 7. With ports = 0 all three are inhibited.
        const struct {
            int port;
            bool off;
        } ports_off[] = {{7, ports < 1}, {6, ports < 2 || sub_type_7}, {5, ports < 3 || sub_type_7}};
        for (const auto &p : ports_off)
            if (p.off)
                BRIDGE_TRY(BRIDGE_inhibit_port_entity_handler(bridge_port_instance(p.port), 1));
    }
    // The count is stored before the port base is rebuilt below, so that the rebuild can work from
    // the new number.
    BRIDGE_TRY(BRIDGE_set_num_of_management_ports(ports));
    if (ready)
        BRIDGE_TRY(BRIDGE_configure_port_base_when_ready(id));
    return OK;
}

int wayside_admin_changed(ENTITY_ID id, uint32_t admin, bool ready)
{
    constexpr int WAYSIDE_PORT = 4;
    // The wayside-only mark must be read before it is overwritten further down. It tells whether
    // the port was serving the wayside alone; only then is the port's own admin switched off. A
    // port without the mark keeps its admin.
    if (admin == BRIDGE_DISABLE) {
        uint32_t only = 0;
        if (BRIDGE_get_port("wayside-only", WAYSIDE_PORT, &only, DO_DEF) != OK)
            bridge_unexpected("BRIDGE_get_port(WAYSIDE_ONLY, WAYSIDE_PORT, &wayside_only, DO_DEF)", __LINE__);
        else if (only == 1 && BRIDGE_set_port("admin", WAYSIDE_PORT, BRIDGE_DISABLE, DO_DEF) != OK)
            bridge_unexpected("BRIDGE_set_port(ADMIN, WAYSIDE_PORT, DISABLE, DO_DEF)", __LINE__);
    }
    // This runs for both directions: enabling the wayside marks port 4 as wayside-only, any other
    // admin value removes the mark. Enabling does not touch the port's admin here.
    BRIDGE_TRY(BRIDGE_set_port("wayside-only", WAYSIDE_PORT, admin == BRIDGE_ENABLE ? 1 : 0, DO_DEF));
    if (ready)
        BRIDGE_TRY(BRIDGE_configure_port_base_when_ready(id));
    return OK;
}

int protection_admin_changed(ENTITY_ID id, uint32_t admin, bool ready)
{
    // Done ahead of the ready check, so the LLDP address follows the protection admin even while
    // the bridge is still starting. The new admin is passed in rather than read back.
    BRIDGE_handle_set_lldp_mng_address(admin, COOKIE_PROTECTION_ADMIN);
    // The LAG stays disabled unless protection is on, the application is single pipe and the
    // stored setting can be read. With protection disabled none of the reads take place.
    uint32_t mulag = BRIDGE_DISABLE;
    if (admin != PROTECTION_DISABLE) {
        uint32_t application = 0;
        if (bridge_actual_application(&application) != OK)
            bridge_unexpected("DM_IntGetByName(id, ACTUAL_ETHERNET_APPLICATION, 0, &applic, DO_DEF)", __LINE__);
        // Read with DO_FILE to get the stored setting: the value in memory may be the forced
        // "disabled" that an earlier pass through this function wrote.
        if (application == APPLICATION_SINGLE_PIPE &&
            DM_IntGet("/platform/mate-idu/multi-unit-lag-admin", &mulag, DO_FILE) != OK) {
            mulag = BRIDGE_DISABLE;
            DM_LogMsg(id, DEBUG_MULTI_UNIT_LAG, "BRIDGE_notifications: get multi-unit-lag-admin from disk failed\n");
        }
    }
    DM_LogMsg(id, DEBUG_MULTI_UNIT_LAG, "\n***** BRIDGE_notifications - set mulag %s *****\n",
              mulag == BRIDGE_ENABLE ? "ENABLE" : "DISABLE");
    // The write goes to memory, hook and notification but carries no DO_FILE, so the stored choice
    // survives a period without protection and can be restored by the read above. The notification
    // comes back as COOKIE_MULTI_UNIT_LAG, where mulag_applied filters out repeats.
    if (MK_UnitHas("mate-idu", "multi-unit-lag-admin") &&
        DM_IntSet("/platform/mate-idu/multi-unit-lag-admin", mulag, DO_MEM | DO_HOOK | DO_NOTIFY) != OK)
        bridge_unexpected("DM_IntSet(MULTI_UNIT_LAG_ADMIN, mulag, DO_MEM | DO_HOOK | DO_NOTIFY)", __LINE__);

    // The link to the mate stays open but for a disabled pair without mate communication,
    // and on an extension slot of a 2+2 pair.
    bool open = MATE_COM_is_supported() != 0 || admin != PROTECTION_DISABLE;
    // This overrides the line above even when mate communication is supported. In a 2+2 pair slot
    // 1 keeps the link open, and a unit in slot 2 closes it.
    if (admin == PROTECTION_2_PLUS_2 && IDC_BOARD_SlotId() != 1)
        open = false;
    if (open) {
        BRIDGE_TRY(smi_if_set_flagup(azg, VIRTUAL_ROUTER_ID, XC_PROTECTION_NAME));
        BRIDGE_TRY(smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, XC_PROTECTION_NAME, 0));
    } else {
        BRIDGE_TRY(smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, XC_PROTECTION_NAME));
        BRIDGE_TRY(smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, XC_PROTECTION_NAME, 1));
    }
    // Up to here the work is needed in every state. What follows rebuilds the port base and the
    // wayside, which a bridge that is not ready leaves out.
    if (!ready)
        return OK;
    // Drops the local causes before the ports are configured anew, so that actions taken under the
    // former protection admin are not carried over.
    BRIDGE_TRY(BRIDGE_send_int_msg(CONSECUTIVE_FORCE_CLEAR, LOCAL_IDU, LCL2RMT_ALL, 0));
    BRIDGE_TRY(BRIDGE_configure_port_base_when_ready(id));
    // PTP transport stays disabled unless the radio is enabled, the traffic manager of port 8 is
    // enabled and its PTP admin can be read. The radio check comes first because a unit may lack
    // that port's traffic manager, and the read would then be reported as an error.
    uint32_t ptp = BRIDGE_DISABLE;
    if (RADIO_is_enabled()) {
        uint32_t tm = BRIDGE_DISABLE;
        if (read_int("/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/admin", &tm) != OK)
            tm = BRIDGE_DISABLE;
        if (tm == BRIDGE_ENABLE &&
            read_int("/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/ptp-optimized-transport-admin", &ptp) != OK)
            ptp = BRIDGE_DISABLE;
    }
    // The wayside admin and capacity are read once and given to the FPGA, policer and shaper
    // alike, so the three work from the same pair of values.
    uint32_t wayside = 0, capacity = 0;
    BRIDGE_TRY(DM_IntGet("/interfaces/wayside/admin", &wayside, DO_DEF));
    BRIDGE_TRY(DM_IntGet("/interfaces/wayside/capacity", &capacity, DO_DEF));
    BRIDGE_TRY(BRIDGE_set_wayside_fpga(wayside, capacity, ptp));
    BRIDGE_TRY(BRIDGE_set_wayside_policer(wayside, capacity));
    BRIDGE_TRY(BRIDGE_set_wayside_shaper(wayside, capacity));
    return OK;
}

// The fault of radio `radio` (1 local, 2 mate) changed to value.
int multi_radio_fault(ENTITY_ID id, int radio, uint32_t value)
{
    // Two of the four cases are settled by this radio alone: with shutdown enabled a fault here
    // gives state 1, and with shutdown disabled a radio without fault gives state 0. The other two
    // need the other radio's fault. Example: shutdown disabled, radio 1 reports 1, so radio 2 is
    // read; if it has 0 the cause is cleared, if 1 it is raised.
    uint32_t shutdown = 0;
    BRIDGE_TRY(DM_IntGet("/platform/multi-radio/shutdown-link-on-radio-fault", &shutdown, DO_DEF));
    uint32_t state = shutdown == BRIDGE_ENABLE ? 1 : 0;
    if ((shutdown == BRIDGE_ENABLE && value == 0) || (shutdown == BRIDGE_DISABLE && value == 1)) {
        // The other radio decides: enabled, a fault of either stops the link; disabled, only both.
        char path[96];
        std::snprintf(path, sizeof path, "/platform/multi-radio/multi-radio-radio-fault[%d]", radio == 1 ? 2 : 1);
        state = 0;
        read_int(path, &state);
    }
    DM_LogMsg(id, DEBUG_CONSECUTIVE, "%s: radio fault Interrupt - Multi-Radio on %s is %s\n", BRIDGE,
              radio == 1 ? "local" : "mate", state == 1 ? "on" : "off");
    BRIDGE_TRY(BRIDGE_send_int_msg(state == 0 ? CONSECUTIVE_CLEAR : CONSECUTIVE_RAISE, LOCAL_IDU,
                                   LCL2RMT_MULTI_RADIO_FAULT, 0));
    return OK;
}

int radio_loopback_changed(ENTITY_ID id, uint32_t value)
{
    // Only the end of a loopback needs the query. A loopback that starts goes straight on to
    // disable the port, whatever the others are doing.
    if (value == 0) {
        ENTITY_ID loopback = 0;
        BRIDGE_TRY(DM_EntityFind("/diagnostics/loopback/radio-loopback", &loopback));
        // The port stays disabled while another radio loopback is on, and when that cannot
        // be told.
        int other = RADIO_LOOPBACK_clear_all(loopback, LOOPBACK_QUERY);
        // Another loopback is still on, so the port is left as it is; the notification for the
        // last one to end will get past this test and enable it.
        if (other == 1)
            return OK;
        if (other != 0)
            return bridge_unexpected("RADIO_LOOPBACK_clear_all(loopback_id, FALSE)", __LINE__);
    }
    uint32_t disabled = 0;
    // An unchanged value is not written again, so a second loopback starting on a disabled port
    // causes no further set. If the current value cannot be read, the write is made anyway.
    if (DM_IntGetByName(id, "radio-port-disabled", 0, &disabled, DO_DEF) != OK)
        bridge_unexpected("DM_IntGetByName(id, RADIO_PORT_DISABLED, 0, &radio_port_disabled, DO_DEF)", __LINE__);
    else if (disabled == value)
        return OK;
    BRIDGE_TRY(DM_IntSetByName(id, "radio-port-disabled", 0, value, DO_DEF));
    return OK;
}

int slot_population_changed(ENTITY_ID id, int slot)
{
    DM_LogMsg(id, DEBUG_SLOTS, "in case BRIDGE_ALIVE_SLOT_POPULATION_COOKIE*****\n");
    // Only the unit in slot 1 passes its LLDP address on, and only to a slot that is connected; a
    // slot that has just emptied ends here.
    if (IDC_BOARD_SlotId() != 1 || RM_IsConnected(slot) != 1)
        return OK;
    uint32_t address = 0;
    if (DM_IntGet(LLDP_ADDRESS, &address, DO_DEF) != OK)
        bridge_unexpected("DM_IntGet(LLDP_MANAGEMENT_ADDRESS, &address, DO_DEF)", __LINE__);
    DM_LogMsg(id, DEBUG_SLOTS, "SLOT_1 lldp mng address: %X send to slot %d", address, slot);
    // A failed transfer is reported but not returned, as the loss concerns the other slot and not
    // this bridge's own state.
    if (RM_IntSet(slot, LLDP_ADDRESS, address, DO_DEF, 5000) != OK)
        bridge_unexpected("RM_IntSet(index, LLDP_MANAGEMENT_ADDRESS, address, DO_DEF, 5000)", __LINE__);
    return OK;
}

int parameter_set(ENTITY_ID id, bridge_user_data *record, int index, uint32_t cookie, void *data)
{
    uint32_t value = 0;
    bridge_notified_value(data, &value);
    // Taken once at entry. Handlers that get it store their settings in either case and leave the
    // port base alone until the bridge is ready.
    const bool ready = record->bridge_ready != 0;
    switch (cookie) {
    // The ready step is requested as a notification to the bridge itself, so it comes back through
    // BRIDGE_notifications and runs bridge_notify_ready there.
    case COOKIE_ENTITY_STATE:
        if (value == ENTITY_READY)
            BRIDGE_TRY(DM_SendNotification(id, id, NOTIFY_READY, 0, nullptr));
        return OK;
    case COOKIE_APPLICATION:
        // After a warm start the daemons kept the ports' maps; after a cold one the
        // application's hook has just cleared them.
        if (reapplied(data) && GLOBAL_IsWarmStart())
            return OK;
        BRIDGE_TRY(BRIDGE_configure_port_base_when_ready(id));
        // A new application also needs the parameter inhibition and the edge-port alarm worked out
        // again, just as a change of the STP protocol does.
        [[fallthrough]];
    case COOKIE_STP_PROTOCOL:
        BRIDGE_TRY(BRIDGE_inhibit_parameters(id, 1));
        // During the start-up pass the alarm is left alone; the same holds for the edge-port
        // cookies below.
        if (!reapplied(data))
            bridge_update_rstp_edge_ports_alarm(id);
        return OK;
    case COOKIE_PORT_ADMIN:
    // Port admin, flow control and the radio port's traffic manager share one routine that
    // receives neither port nor value, so every such change has the radio flow control worked out
    // as a whole.
    case COOKIE_FLOW_CONTROL:
    case COOKIE_ENHANCED_TM_ADMIN: BRIDGE_TRY(BRIDGE_set_radio_flow_control()); return OK;
    case COOKIE_MANAGEMENT_PORTS: return management_ports_changed(id, value, ready);
    case COOKIE_MANAGEMENT_TYPE:
        if (ready) {
            BRIDGE_TRY(DM_IntSetByName(id, "management-type", index, value, DO_DEF));
            BRIDGE_TRY(BRIDGE_configure_port_base_when_ready(id));
        }
        // A new management type rebuilds the port base, so the blocking of management frames has
        // to be applied after it, by the same step a VLAN change uses.
        [[fallthrough]];
    case COOKIE_MANAGEMENT_VLAN:
        if (ready) {
            uint32_t block = 0;
            BRIDGE_TRY(DM_IntGet("/management/networking/block-management-towards-line", &block, DO_DEF));
            BRIDGE_TRY(BRIDGE_block_management_frames(id, block));
        }
        return OK;
    case COOKIE_BLOCK_MANAGEMENT:
        if (ready)
            BRIDGE_TRY(BRIDGE_block_management_frames(id, value));
        return OK;
    case COOKIE_WAYSIDE_ADMIN: return wayside_admin_changed(id, value, ready);
    case COOKIE_PROTECTION_ADMIN: return protection_admin_changed(id, value, ready);
    case COOKIE_PROTECTION_MODE:
        // Mode 0 is active. The hold must be set before the fall-through reaches
        // BRIDGE_select_active_dual_phy_port: that call then sees the hold running and does not
        // request a switch for a copper LOC in the first minute.
        loc_hold(value == 0);
        // The first active mode after a cold start whose maps were written for standby.
        if (ready && value == 0 && record->maps_wait_for_active != 0) {
            // The mark is dropped as the postponed maps are written, so later switches to active
            // skip this block. The start override is released only after the port base has been
            // configured.
            record->maps_wait_for_active = 0;
            BRIDGE_TRY(BRIDGE_configure_port_base_when_ready(id));
            BRIDGE_release_start_protection_override();
        }
        [[fallthrough]];
    case COOKIE_COPPER_LOC:
        // Both the mode and the copper-LOC setting are inputs of the choice, so a change of either
        // has it made again. The function reads them itself; the notified value is not passed.
        if (ready)
            BRIDGE_select_active_dual_phy_port();
        return OK;
    case COOKIE_MULTI_RADIO_FAULT: return multi_radio_fault(id, index, value);
    case COOKIE_RADIO_LOOPBACK: return radio_loopback_changed(id, value);
    case COOKIE_MULTI_RADIO_ADMIN:
        // Every start begins with multi-radio off as far as the ports go: the start-up pass of
        // a disabled admin changes nothing (re-applying the radio port would mark the
        // daemons' configuration unsaved).
        if (multi_radio_applied.exchange(value) != value && BRIDGE_handle_multi_radio_change(id, value) != OK)
            return bridge_unexpected("BRIDGE_handle_multi_radio_change(id, value)", __LINE__);
        return OK;
    case COOKIE_MULTI_RADIO_HW_FAULT:
        DM_LogMsg(id, DEBUG_CONSECUTIVE, "%s: multi-radio Interrupt - Multi-Radio HW Fault register is %s\n", BRIDGE,
                  value == 1 ? "ON" : "OFF");
        // Unlike a single radio's fault, this one is taken as it comes: neither the shutdown
        // setting nor the other radio is consulted. It is posted under the same cause as
        // multi_radio_fault.
        BRIDGE_TRY(BRIDGE_send_int_msg(value == 0 ? CONSECUTIVE_CLEAR : CONSECUTIVE_RAISE, LOCAL_IDU,
                                       LCL2RMT_MULTI_RADIO_FAULT, 0));
        return OK;
    case COOKIE_SLOT_POPULATION: return slot_population_changed(id, index);
    case COOKIE_IP_ADDRESS:
    case COOKIE_FLOATING_IP:
    case COOKIE_MATE_IP: BRIDGE_handle_set_lldp_mng_address(value, cookie); return OK;
    case COOKIE_MULTI_UNIT_LAG:
        DM_LogMsg(id, DEBUG_MULTI_UNIT_LAG, "\n***** BRIDGE_notifications - got mulag %s *****\n",
                  value == BRIDGE_ENABLE ? "ENABLE" : "DISABLE");
        // The protection admin's notification writes the admin again at every change and at
        // start: port 2 is set up on a change only, a start beginning from a disabled LAG
        // (port 2 as the application leaves it).
        if (mulag_applied.exchange(value) != value && BRIDGE_config_port_2_for_mulag(id, value) != OK)
            bridge_unexpected("BRIDGE_config_port_2_for_mulag(id, value)", __LINE__);
        return OK;
    case COOKIE_PORT_EDGE:
    case COOKIE_LAG_EDGE:
        if (!reapplied(data))
            bridge_update_rstp_edge_ports_alarm(id);
        return OK;
    default: return ERROR;
    }
}

int alarm_changed(ENTITY_ID id, uint32_t cookie, void *data)
{
    const auto *alarm = static_cast<const DM_AlarmNotify *>(data);
    // State 1 means raised. Any other state, and a notification without data, is posted as
    // cleared.
    const bool raised = alarm != nullptr && alarm->state == 1;
    switch (cookie) {
    case COOKIE_RADIO_LOF: return post_fault(id, "%s: Alarm Interrupt - LOF %s\n", raised, LCL2RMT_RADIO_LOF);
    case COOKIE_EXCESSIVE_BER: return post_fault(id, "%s: Alarm Interrupt - Exc. BER %s\n", raised, LCL2RMT_EXBER);
    case COOKIE_LINK_ID_MISMATCH:
        return post_fault(id, "%s: Alarm Interrupt - Link ID Mismatch %s\n", raised, LCL2RMT_LINK_ID_MISMATCH);
    default: return ERROR;
    }
}

}  // namespace

void bridge_update_rstp_edge_ports_alarm(ENTITY_ID id)
{
    // A unit without the alarm has nothing to update.
    if (MK_UnitHas(BRIDGE, "bridge-rstp-edge-ports") && BRIDGE_update_rstp_edge_ports_alarm(id) != OK)
        bridge_unexpected("BRIDGE_update_rstp_edge_ports_alarm(bridge_id)", __LINE__);
}

int BRIDGE_init_subscribe(ENTITY_ID id)
{
    // The timer is made ready before the subscriptions, because a protection-mode notification may
    // start or stop it as soon as they exist.
    loc_hold_timer.callback = loc_hold_expired;
    loc_hold_timer.arg = nullptr;
    timer_init(&loc_hold_timer);
    loc_hold_running = false;
    if (MK_Subscribe(id, SUBSCRIPTIONS) != OK) {
        DM_CHECK_LINE("err != OK");
        return ERROR;
    }
    return OK;
}

int BRIDGE_notifications(ENTITY_ID id, ENTITY_ID, const char *, int index, uint32_t cookie, int type, void *data)
{
    bridge_user_data *record = bridge_data();
    // Without the bridge's record no handler can run. The notification is logged and swallowed
    // with OK, while an unknown type further down returns ERROR.
    if (record == nullptr) {
        DM_CHECK_LINE("bridge_user_data == NULL");
        return OK;
    }
    switch (type) {
    case NOTIFY_READY: return bridge_notify_ready(id, record);
    case CONF_DONE: return bridge_conf_done(id, record);
    case NOTIFY_SET: return parameter_set(id, record, index, cookie, data);
    case NOTIFY_ALARM: return alarm_changed(id, cookie, data);
    default: return ERROR;
    }
}

// ---------------------------------------------------------------------------------------
// The LLDP management address

uint32_t bridge_lldp_choose(int slot, uint32_t cookie, const bridge_lldp_inputs &in)
{
    // Gives both mates the same answer, since each picks the smaller of the same two addresses:
    // own 0x0A000005 and mate 0x0A000003 yield 0x0A000003 on either unit. An unknown mate yields
    // 0, and so does an unknown own address; the caller takes 0 as "leave the address unchanged".
    auto lower = [&]() -> uint32_t { return in.mate == 0 ? 0 : (in.own < in.mate ? in.own : in.mate); };
    const bool pair = in.protection_admin == PROTECTION_1_PLUS_1 || in.protection_admin == PROTECTION_2_PLUS_0;
    switch (in.protection_admin) {
    case PROTECTION_DISABLE:
        // Without protection the unit's own address is used, but it is only chosen when the admin
        // or that address changed. Floating and mate changes give 0.
        return cookie == COOKIE_PROTECTION_ADMIN || cookie == COOKIE_IP_ADDRESS ? in.own : 0;
    // The floating address plays no part in a 2+2 pair, so its changes are ignored and every other
    // cookie picks the lower address.
    case PROTECTION_2_PLUS_2: return cookie == COOKIE_FLOATING_IP ? 0 : lower();
    default: break;
    }
    if (!pair)
        return 0;
    // A unit in slot 0 uses the lower of the two addresses and never the floating one, whichever
    // parameter changed. The rules below are for slot 1.
    if (slot == 0)
        return lower();
    // With no floating address the unit falls back to its own, for instance when a floating
    // notification brings 0. Admin and mate changes leave the address alone.
    if (in.floating == 0)
        return cookie == COOKIE_IP_ADDRESS || cookie == COOKIE_FLOATING_IP ? in.own : 0;
    // Once a floating address exists it wins, and a change of the unit's own or the mate's address
    // no longer matters.
    return cookie == COOKIE_PROTECTION_ADMIN || cookie == COOKIE_FLOATING_IP ? in.floating : 0;
}

int BRIDGE_handle_set_lldp_mng_address(uint32_t value, uint32_t cookie)
{
    const int slot = IDC_BOARD_SlotId();
    // Units in other slots do not choose for themselves; slot 1 sends its address to them in
    // slot_population_changed.
    if (slot != 0 && slot != 1)
        return OK;
    if (cookie != COOKIE_PROTECTION_ADMIN && cookie != COOKIE_IP_ADDRESS && cookie != COOKIE_FLOATING_IP &&
        cookie != COOKIE_MATE_IP)
        return OK;
    ENTITY_ID id = BRIDGE_get_id();
    // The conditional selects the field itself, and the notified value is stored there. The fields
    // left at zero are then read from the data model where needed.
    bridge_lldp_inputs in{};
    (cookie == COOKIE_PROTECTION_ADMIN ? in.protection_admin
     : cookie == COOKIE_IP_ADDRESS     ? in.own
     : cookie == COOKIE_FLOATING_IP    ? in.floating
                                       : in.mate) = value;
    // The protection admin has to be settled first, because the floating and mate reads below
    // depend on it.
    if (in.protection_admin == 0)
        read_int("/platform/mate-idu/protection-admin", &in.protection_admin);
    // A zero that came with the notification is the real new value and is not read back. It means
    // the address was removed, and bridge_lldp_choose must see that.
    if (in.own == 0 && cookie != COOKIE_IP_ADDRESS)
        read_int("/management/networking/ip-address/ip-address", &in.own);
    if (in.floating == 0 && cookie != COOKIE_FLOATING_IP &&
        (in.protection_admin == PROTECTION_1_PLUS_1 || in.protection_admin == PROTECTION_2_PLUS_0))
        read_int("/management/networking/floating-ip-address/floating-ip", &in.floating);
    // The mate's address is the exception: it is read whenever it is zero under protection, even
    // if the notification itself brought the zero.
    if (in.mate == 0 && in.protection_admin != PROTECTION_DISABLE)
        read_int("/platform/mate-idu/mate-ip-address", &in.mate);
    uint32_t address = bridge_lldp_choose(slot, cookie, in);
    DM_LogMsg(id, DEBUG_LLDP,
              "BRIDGE_handle_set_lldp_mng_address: slot %d cookie %u protection %u own %X floating %X mate %X -> %X\n",
              slot, cookie, in.protection_admin, in.own, in.floating, in.mate, address);
    // Zero keeps the address set earlier, so a change that does not concern this unit never erases
    // it.
    if (address != 0 && DM_IntSet(LLDP_ADDRESS, address, DO_DEF) != OK)
        bridge_unexpected("DM_IntSet(LLDP_MANAGEMENT_ADDRESS, address, DO_DEF)", __LINE__);
    return OK;
}

// ---------------------------------------------------------------------------------------
// The dual-PHY Ethernet-LOC switch request

int BRIDGE_select_active_dual_phy_port()
{
    // The default mode is 1, not active, so the copper-LOC setting is only looked up, and can only
    // cause a request, on an active unit.
    uint32_t mode = 1, copper_loc = BRIDGE_DISABLE;
    read_int("/platform/mate-idu/protection-mode", &mode);
    if (mode == 0)
        read_int("/platform/mate-idu/switchover-on-copper-loc", &copper_loc);
    uint32_t phy[2] = {}, connector[2] = {};
    BRIDGE_get_overrides(phy, connector);
    const bool mulag = BRIDGE_get_multi_unit_lag_admin() == BRIDGE_ENABLE;
    bool taken = false;
    // The first port that justifies a switch ends the search, and a port without LOC is passed
    // over. With multi-unit LAG only port 1 counts. Otherwise an overridden connector is enough at
    // any time, even during the hold, while the copper-LOC setting works only once the hold is
    // over.
    for (int port = 1; port <= 2 && !taken; ++port) {
        if (BRIDGE_get_dual_phy_loc(port) == 0)
            continue;
        if (mulag)
            taken = port == 1;
        else
            taken = connector[port - 1] == CONNECTOR_OVERRIDDEN || (copper_loc == BRIDGE_ENABLE && !loc_hold_running);
    }
    // Written on every call, so a request made earlier is withdrawn with 0 when its reason has
    // gone.
    return HW_API_MATE_IDU_set_eth_loc_switch_req(taken ? 1 : 0);
}

int BRIDGE_loc_switch_timer_expired()
{
    // Cleared before the choice is made again. A LOC that was ignored during the hold and is still
    // present can now lead to a request without waiting for another notification.
    loc_hold_running = false;
    return BRIDGE_select_active_dual_phy_port();
}

int BRIDGE_loc_hold_running() { return loc_hold_running ? 1 : 0; }

// ---------------------------------------------------------------------------------------
// The consecutive-action cause registers

bool bridge_cause_poll(uint32_t source, uint8_t last, uint8_t current, bridge_cause_post post)
{
    if (current == last)
        return false;
    // The bits that were set and no longer are. With last = 0x05 and current = 0x06 this is 0x01,
    // so a clear of 0x01 is posted and then a raise of 0x06. The raise carries the whole current
    // value, so bit 0x04 is raised again although it did not change.
    const uint8_t gone = uint8_t(last & ~current);
    DM_LogMsg(BRIDGE_get_id(), DEBUG_CONSECUTIVE,
              source == LOCAL_IDU ? "%s: Local Cosecutive Update current=0x%x previous=0x%x\n"
                                  : "%s: Remote Cosecutive Update current=0x%x previous=0x%x\n",
              BRIDGE, unsigned(current), unsigned(gone));
    // The clear goes out before the raise, so the queue's reader handles ended causes before
    // present ones. Empty masks are not posted.
    if (gone != 0 && post(CONSECUTIVE_CLEAR, source, gone, 0) != OK)
        bridge_unexpected(source == LOCAL_IDU ? "BRIDGE_send_int_msg(CONSECUTIVE_CLEAR, LOCAL_IDU, gone, 0)"
                                              : "BRIDGE_send_int_msg(CONSECUTIVE_CLEAR, REMOTE_IDU, gone, 0)",
                          __LINE__);
    if (current != 0 && post(CONSECUTIVE_RAISE, source, current, 0) != OK)
        bridge_unexpected(source == LOCAL_IDU ? "BRIDGE_send_int_msg(CONSECUTIVE_RAISE, LOCAL_IDU, current, 0)"
                                              : "BRIDGE_send_int_msg(CONSECUTIVE_RAISE, REMOTE_IDU, current, 0)",
                          __LINE__);
    // True means a change was seen, even if a post failed, so the caller records the new value and
    // the next poll does not report it again.
    return true;
}

int BRIDGE_check_local_status()
{
    // The new value is recorded before the posts, which go out of the lock: the queue's
    // reader takes the same lock to handle them.
    uint8_t last = 0, current = 0;
    if (bridge_local_cause_changed(&last, &current))
        bridge_cause_poll(LOCAL_IDU, last, current, BRIDGE_send_int_msg);
    return OK;
}

int BRIDGE_check_remote_status()
{
    // The lock is held from the register read until the new value is recorded, so the comparison
    // and the update form one step for other holders of the lock.
    std::lock_guard<std::mutex> g(bridge_remote_cause_lock());
    uint8_t current = 0;
    if (HW_API_COMMON_get_rmt_cause(&current) != OK) {
        bridge_unexpected("HW_API_COMMON_get_rmt_cause(&current)", __LINE__);
        // A failed read counts as no remote cause: with 0x03 on record, this poll posts a clear of
        // 0x03 and records 0.
        current = 0;
    }
    // The recorded byte is the "last" value of the next poll, so it is replaced only when a change
    // was found, after the messages have been posted.
    if (bridge_cause_poll(REMOTE_IDU, BRIDGE_get_status_byte(REMOTE_IDU), current, BRIDGE_send_int_msg))
        BRIDGE_set_consecutive_status(REMOTE_IDU, current);
    return OK;
}

// Writes the same byte that BRIDGE_check_remote_status compares against when the source is
// REMOTE_IDU, so a value set here becomes the base of its next poll.
void BRIDGE_set_consecutive_status(uint32_t source, uint8_t value) { BRIDGE_set_status_byte(source, value); }
uint8_t BRIDGE_get_remote_status() { return BRIDGE_get_status_byte(REMOTE_IDU); }
