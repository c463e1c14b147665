// The Ethernet port entity "eth-port": the type with its alarms, events and functionality
// LED, the eight instances with the defaults and inhibits of their kind, the Init that sets
// each port up in the switching daemons (from their file, cold or warm), and the switch of
// a port between user traffic and a special function.
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/Eth_Port/eth_port_internal.h"
#include "Bridge/Eth_Port/eth_port_lldp.h"
#include "Bridge/Eth_Port/eth_port_pm.h"
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"

#include "Inventory/Inventory.h"
#include "engine/module_kit.h"
#include "engine/persist.h"
#include "engine/vrex.h"
#include "hw/led.h"
#include "smi/smi.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

// Sets up the bridge's Ethernet ports as managed entities and moves them between carrying user
// traffic, serving a special function and being out of service. Creation sets defaults and hides
// what does not suit the port; Init then attaches a record and brings the port into line with the
// switching daemons. The record's traffic flag is the shared state: it starts at 1,
// ETH_PORT_change_functionality flips it and the query functions answer from it. The bridge's Init
// has to run before the ports', because it supplies the azg handle the smi calls use. A radio port
// disable that comes earlier waits in radio_port_disable_pending.
static int take_radio_port_out();

namespace {

const char *const MODULE_FILE = "../Bridge/Eth_Port";
constexpr int RADIO_PORT = ETH_RADIO_PORT;
constexpr uint32_t FAST_DEFAULT_PATH_COST = 200000;
constexpr uint32_t PORT_TYPE_TRUNK = 1;
constexpr uint32_t RATE_1000 = 2;
constexpr uint32_t LLDP_DISABLE = 4;
constexpr uint32_t QOS_VLAN_PBITS = 1;
constexpr uint32_t DEBUG_FUNCTIONALITY = 0x10000;
constexpr uint32_t DEBUG_RADIO_PORT = 0x40000;
constexpr unsigned long LED_PORT_GREEN = 0x2000F205, LED_PORT_GRAY = 0x2000F204;

// Hands back the logger's result, so a caller that must stop returns it as its own, while one that
// can go on simply drops it and the failure is only logged.
int unexpected(const char *call, int line) { return MK_LogUnexpected(MODULE_FILE, call, line); }

int check_failed(const char *cond)
{
    log_check(cond, "../Bridge/Eth_Port.c", __func__, __LINE__);
    return ERROR;
}

int port_of(ENTITY_ID id) { return eth_port_of(id); }

ETH_PORT_USER_DATA *record_of(ENTITY_ID id) { return eth_port_record(id); }

// ----- alarms, events, LED

int FUNCTIONALITY_LED_set(ENTITY_ID id, int, int color)
{
    int port = port_of(id);
    // The radio port has no LED to drive: create_radio_port hides the parameter, and a set that
    // still arrives is refused before any hardware request.
    if (port == RADIO_PORT)
        return ERROR;
    unsigned long request = 0;
    if (color == COLOR_GREEN)
        request = LED_PORT_GREEN;
    else if (color == COLOR_GRAY)
        request = LED_PORT_GRAY;
    else {
        log_err("%s[%d] LED - invalid color (%d)", ETH_PORT, port, color);
        return ERROR;
    }
    // Ports count from 1 and LEDs from 0, so port 1 drives LED 0 and port 7 drives LED 6.
    if (ledSet(request, port - 1) != 0) {
        DM_CHECK_LINE("rc != 0");
        return ERROR;
    }
    return OK;
}

const DM_ALARM_DESC port_alarm_desc = {nullptr, "", 4, nullptr, 1, 1, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0,
                                       nullptr};
const DM_ALARM_DESC link_trap_desc = {nullptr, "", 4, nullptr, 1, 1, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0x15,
                                      nullptr};
const DM_ALARM_DESC stp_role_desc = {nullptr, "", 0, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0x14,
                                     nullptr};
const DM_LED_DESC functionality_led_desc = {FUNCTIONALITY_LED_set};

const MK_ALARM port_alarms[] = {
    MK_Alarm("eth-loc-alarm", &port_alarm_desc),     MK_Alarm("eth-tx-mute-alarm", &port_alarm_desc),
    MK_Alarm("eth-sfp-alarm", &port_alarm_desc),     MK_Alarm("gbe-loc-alarm", &port_alarm_desc),
    MK_Alarm("gbe-tx-mute-alarm", &port_alarm_desc), MK_Alarm("gbe-sfp-alarm", &port_alarm_desc),
    MK_Alarm("gbe-sfp-tx-alarm", &port_alarm_desc),
};
// Kept apart from port_events because ETH_PORT_create_common_events adds it to whatever entity
// type it is given, while the link traps go to this type alone.
const MK_ALARM common_events[] = {MK_Event("change-in-stp-role", &stp_role_desc)};
const MK_ALARM port_events[] = {MK_Alarm("std-trap-link-up", &link_trap_desc),
                                MK_Alarm("std-trap-link-down", &link_trap_desc)};
const MK_PARAM port_leds[] = {MK_Led("functionality-led", "Functionality LED", RO_LVL, &functionality_led_desc)};

// Masking alarm, masked alarm.
const char *const ALARM_MASKS[][2] = {
    {"eth-loc-alarm", "eth-tx-mute-alarm"}, {"gbe-loc-alarm", "gbe-tx-mute-alarm"},
    {"gbe-sfp-alarm", "gbe-sfp-tx-alarm"},  {"gbe-sfp-tx-alarm", "gbe-loc-alarm"},
    {"eth-sfp-alarm", "eth-loc-alarm"},
};

// The alarms ETH_PORT_disable_non_functional clears, the same seven names as in port_alarms. An
// alarm added there has to be added here too, or it will not be cleared when its port goes out of
// service.
const char *const PORT_ALARM_NAMES[] = {"eth-loc-alarm",     "eth-tx-mute-alarm", "gbe-loc-alarm",
                                        "gbe-tx-mute-alarm", "gbe-sfp-alarm",     "eth-sfp-alarm",
                                        "gbe-sfp-tx-alarm"};

int set_led(ENTITY_ID id, int color) { return DM_LedSetByName(id, "functionality-led", 1, color); }

// ----- instance creation

// A parameter hidden from users; stop makes a failure end the creation.
int hide(ENTITY_ID id, const char *name)
{
    if (DM_InhibitParam(id, name) != OK) {
        // The parameter's name is put into the logged call, because the same helper hides many
        // parameters and the log could not tell them apart otherwise.
        std::string call = std::string("DM_InhibitParam(id, ") + name + ")";
        return unexpected(call.c_str(), __LINE__);
    }
    return OK;
}

// The same for a parameter that only some boards or later settings have: none is no fault.
int hide_if_made(ENTITY_ID id, const char *name) { return MK_UnitHas(ETH_PORT, name) ? hide(id, name) : OK; }

// With and_value the set also carries DO_MEM and so writes the current value along with the
// default. Without it the default alone changes, which is what a caller needs when a value held
// already must survive.
int set_default(ENTITY_ID id, const char *name, uint32_t value, bool and_value)
{
    if (DM_IntSetByName(id, name, 0, value, and_value ? DO_DEFAULT | DO_MEM : DO_DEFAULT) != OK) {
        std::string call = std::string("DM_IntSetByName(id, ") + name + ", DO_DEFAULT)";
        return unexpected(call.c_str(), __LINE__);
    }
    return OK;
}

int inhibit_group(ENTITY_ID id, uint32_t flags, int inhibit)
{
    // The on/off choice travels in the pointer argument itself: 1 becomes a non-null pointer and 0
    // a null one, and the handler tests just that. The pointer is never dereferenced.
    if (DM_DoAll(id, flags, flags, reinterpret_cast<void *>(intptr_t(inhibit)), BRIDGE_inhibit_parameters_handler) !=
        OK)
        return unexpected("DM_DoAll(id, flags, flags, inhibit, BRIDGE_inhibit_parameters_handler)", __LINE__);
    return OK;
}

// Of the seven port alarms only gbe-loc-alarm and gbe-tx-mute-alarm stay visible here. The port
// type gets a default alone; connector, auto-negotiation, rate and admin are written as values
// too.
int create_radio_port(ENTITY_ID id)
{
    for (const char *name : {"gbe-sfp-alarm", "gbe-sfp-tx-alarm", "eth-loc-alarm", "eth-tx-mute-alarm",
                             "eth-sfp-alarm", "in-pause", "out-pause", "flow-control"})
        if (hide(id, name) != OK)
            return ERROR;
    if (set_default(id, "connector-type", CONNECTOR_RADIO, true) != OK || hide(id, "functionality-led") != OK ||
        set_default(id, "type", PORT_TYPE_TRUNK, false) != OK || set_default(id, "auto-negotiation", 0, true) != OK ||
        set_default(id, "ethernet-rate", RATE_1000, true) != OK ||
        set_default(id, "admin", BRIDGE_ENABLE, true) != OK)
        return ERROR;
    for (const char *name : {"port-utilization-pm-15", "port-utilization-pm-24"})
        if (hide_if_made(id, name) != OK)
            return ERROR;
    return OK;
}

int create_front_port(ENTITY_ID id, int port)
{
    if (port <= 2) {
        uint32_t persisted = 0;
        // Only the result of this read counts, not the value: it tells whether a connector type
        // was saved. If one was, optical becomes the default alone and the saved choice stands; if
        // none was, optical becomes the value as well.
        bool stored = DM_IntGetByName(id, "connector-type", 0, &persisted, DO_FILE) == OK;
        if (set_default(id, "connector-type", CONNECTOR_OPTICAL, !stored) != OK ||
            set_default(id, "auto-negotiation", 0, false) != OK || set_default(id, "admin", BRIDGE_ENABLE, true) != OK)
            return ERROR;
    } else {
        // From port 3 up the SFP alarms and the gbe pair are hidden, which leaves eth-loc-alarm
        // and eth-tx-mute-alarm as the visible port alarms.
        for (const char *name : {"eth-sfp-alarm", "gbe-sfp-alarm", "gbe-sfp-tx-alarm"})
            if (hide(id, name) != OK)
                return ERROR;
        if (set_default(id, "path-cost", FAST_DEFAULT_PATH_COST, false) != OK || hide(id, "gbe-loc-alarm") != OK ||
            hide(id, "gbe-tx-mute-alarm") != OK)
            return ERROR;
    }
    for (const char *name : {"throughput-threshold", "capacity-threshold", "utilization-threshold"})
        if (hide(id, name) != OK)
            return ERROR;
    for (const char *name : {"pm-15", "pm-24"})
        if (hide_if_made(id, name) != OK)
            return ERROR;
    if (INVENTORY_IsBoardSubTypeAbove4()) {
        for (const char *name : {"tx-useful-bytes", "tx-total-bytes", "tx-idle-bytes", "tx-frames", "rx-bytes-l2",
                                 "rx-frames", "tx-cut-through-frames", "rx-cut-through-frames"})
            if (hide_if_made(id, name) != OK)
                return ERROR;
        // The command is looked up first because it need not exist on this unit; a missing command
        // is skipped, while a failed inhibit of an existing one ends the creation.
        if (CMD_IsCommand(id, "show-gfp-counters") == OK && CMD_CommandInhibit(id, "show-gfp-counters", 1) != OK)
            return unexpected("CMD_CommandInhibit(id, \"show-gfp-counters\", TRUE)", __LINE__);
    }
    return OK;
}

// ----- Init

int init_alarm_masks(ENTITY_ID id)
{
    // The pairs form two chains. eth-sfp-alarm masks eth-loc-alarm, which masks eth-tx-mute-alarm;
    // gbe-sfp-alarm masks gbe-sfp-tx-alarm, which masks gbe-loc-alarm, which masks
    // gbe-tx-mute-alarm.
    for (const auto &m : ALARM_MASKS)
        if (DM_AlarmMaskAddByName(id, m[0], m[1]) != OK)
            return unexpected("DM_AlarmMaskAddByName(id, masking, masked)", __LINE__);
    return OK;
}

// Declared ahead because ETH_PORT_init needs it for ports 1 and 2 of a sub-type 1 board, while the
// definition sits with the other inhibit code.
void reset_in_switch(ENTITY_ID id, int port);

int init_bridge_port(const char *name)
{
    // The port is added only if the daemons do not have it yet, so a second pass does not add it
    // twice. The ingress filter comes last, as it is a VLAN setting of a port that must already be
    // in the bridge.
    uint32_t exist = 0;
    if (smi_if_bridge_port_exist(azg, name, &exist) != 0)
        return unexpected("smi_if_bridge_port_exist(azg, name, &exist)", __LINE__);
    if (exist == 0 && smi_bridge_port_add(azg, IPI_BRIDGE_NAME, name, 0) != 0)
        return unexpected("smi_bridge_port_add(azg, IPI_BRIDGE_NAME, name, FALSE)", __LINE__);
    if (smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, name) != 0)
        return unexpected("smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, name)", __LINE__);
    if (smi_vlan_set_ingress_filter(azg, name, 1) != 0)
        return unexpected("smi_vlan_set_ingress_filter(azg, name, TRUE)", __LINE__);
    return OK;
}

// Maps each of the eight 802.1p priorities to itself, so a frame received with priority 5 keeps 5
// and the port does not reorder traffic classes.
int init_regen_priorities(const char *name)
{
    for (int i = 0; i < 8; ++i)
        if (smi_vlan_port_set_regen_user_priority(azg, name, i, i) != 0)
            return unexpected("smi_vlan_port_set_regen_user_priority(azg, name, i, i)", __LINE__);
    return OK;
}

int init_rmon_entries(ENTITY_ID id, const char *name)
{
    // The interface index keys both RMON entries below. Without it they would be filed under a
    // wrong interface, so a failed read ends the port's Init.
    uint32_t index = 0;
    if (DM_IntGetByName(id, "interface-index", 0, &index, DO_DEF) != OK) {
        log_err("Eth_Port[%d](%s): INTERFACE_INDEX get failed\n", int(id), name);
        return ERROR;
    }
    smi_rmon_add_stat_entry(azg, name, int(index), "RMON_SNMP");
    smi_rmon_add_history_index(azg, int(index), name);
    return OK;
}

// Used when the daemons' saved file is there: the port is not added to the bridge again, and only
// the connector type, the PHY power and the bridge's pw-interface-port are applied once more.
// Apart from the connector type, failures are logged and the next step still runs.
int update_from_file(ENTITY_ID id, int port)
{
    if (DM_SetParamSelf(id, "connector-type", 0, DO_DEF) != OK)
        return unexpected("DM_SetParamSelf(id, CONNECTOR_TYPE, 0, DO_DEF)", __LINE__);
    uint32_t admin = BRIDGE_ENABLE;
    if (DM_IntGetByName(id, "admin", 0, &admin, DO_DEF) != OK)
        unexpected("DM_IntGetByName(id, ADMIN)", __LINE__);
    const char *name = ETH_PORT_get_port_ipi_name(port);
    // Ports 1 and 2 are switched through the PHY override, ports 3 to 7 through the daemons'
    // power-down call. The radio port matches neither branch and is left alone.
    if (port <= 2)
        BRIDGE_port_phy_override(port, admin == BRIDGE_DISABLE ? 1 : 0, SHUTDOWN_OVERRIDE);
    else if (port < RADIO_PORT &&
             smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, name, admin == BRIDGE_DISABLE ? 1 : 0) != 0)
        unexpected("smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, name, admin == DISABLE)", __LINE__);
    ENTITY_ID bridge = BRIDGE_get_id();
    if (MK_UnitHas("bridge", "pw-interface-port")) {
        // Starts as a number no port has, so the comparison below cannot match by accident on the
        // initial value.
        uint32_t pw = uint32_t(-1);
        if (DM_IntGetByName(bridge, "pw-interface-port", 0, &pw, DO_DEF) != OK)
            unexpected("DM_IntGetByName(bridge, PW_INTERFACE_PORT)", __LINE__);
        // Sets the parameter to the value it already has, so that its hook and notifications run
        // again. The comparison with this port makes that happen in the Init of the port it names
        // and not in the others'.
        if (pw == uint32_t(port) &&
            DM_SetParamSelf(bridge, "pw-interface-port", 0, DO_HOOK | DO_MEM | DO_NOTIFY) != OK)
            unexpected("DM_SetParamSelf(bridge, PW_INTERFACE_PORT)", __LINE__);
    }
    return OK;
}

// The radio was found disabled before the bridge could take its port out of service.
bool radio_port_disable_pending = false;

const MK_SUBSCRIPTION port_subscriptions[] = {
    {"bridge", "actual-ethernet-application", 1},
    {"bridge", "management-type", 8},
    {"bridge", "stp-protocol", 2},
    {ETH_PORT, "type", 3},
    {"idc-board", "hw-mode", 20},
    {ETH_PORT, "lldp-admin", 31},
    {"bridge", "lldp-management-address", 33},
};
// Separate from the common list because the radio port does not subscribe to it: create_radio_port
// hides its utilisation PMs.
const MK_SUBSCRIPTION utilization_subscription[] = {{"bridge", "eth-port-utilization-pm-admin", 37}};

int init_subscribe(ENTITY_ID id, int port)
{
    if (MK_Subscribe(id, port_subscriptions) != OK ||
        (port != RADIO_PORT && MK_Subscribe(id, utilization_subscription) != OK))
        return check_failed("err != OK");
    return OK;
}

void release(ENTITY_ID id, ETH_PORT_USER_DATA *rec)
{
    // The pointer is detached before the record is freed, so a later lookup finds null and not
    // freed memory. A null record is accepted, since deleting null does nothing.
    DM_SetUserData(id, nullptr);
    delete rec;
}

// The LED and the SFP-only inhibit of a port before its record exists.
int init_led(ENTITY_ID id, int port)
{
    // The radio port has no LED; what it needs at this point is its hidden flow-control brought in
    // line with fpga-flow-control.
    if (port == RADIO_PORT) {
        uint32_t fpga_flow = 0;
        if (DM_IntGetByName(id, "fpga-flow-control", 0, &fpga_flow, DO_DEF) != OK ||
            DM_IntSetByName(id, "flow-control", 0, fpga_flow, DO_DEF) != OK)
            return ERROR;
        return OK;
    }
    // Skipped on a warm start, so an LED that is already showing a port's function is not first
    // forced to gray.
    if (!GLOBAL_IsWarmStart() && set_led(id, COLOR_GRAY) != OK)
        return ERROR;
    if (port <= 2) {
        if (sDM_IsEntityInhibit(id) != 0)
            return OK;
        // On a sub-type 1 board the connector type is not read, so ports 1 and 2 count as RJ45
        // there and their LED turns green.
        uint32_t connector = CONNECTOR_RJ45;
        if (!INVENTORY_IsBoardSubType1() && DM_IntGetByName(id, "connector-type", 0, &connector, DO_DEF) != OK)
            unexpected("DM_IntGetByName(id, CONNECTOR_TYPE)", __LINE__);
        if (set_led(id, connector == CONNECTOR_RJ45 ? COLOR_GREEN : COLOR_GRAY) != OK)
            unexpected("DM_LedSetByName(id, FUNCTIONALITY_LED)", __LINE__);
        // ETH_PORT_create_instance hides this parameter on every port; it is shown again here for
        // the two connector types that use it.
        if ((connector == CONNECTOR_OPTICAL || connector == CONNECTOR_FX) &&
            DM_UninhibitParam(id, "tx-mute-upon-rx-loc") != OK)
            unexpected("DM_UninhibitParam(id, TX_MUTE_UPON_RX_LOC)", __LINE__);
        return OK;
    }
    uint32_t special = 0;
    // Port 3 has no function parameter to read, so special stays 0 and its LED ends up gray. Port
    // 4 follows wayside-only, ports 5 to 7 management-only.
    const char *function = port == 4 ? "wayside-only" : port >= 5 ? "management-only" : nullptr;
    if (function != nullptr && DM_IntGetByName(id, function, 0, &special, DO_DEF) != OK)
        return ERROR;
    if (set_led(id, special == 1 ? COLOR_GREEN : COLOR_GRAY) != OK)
        unexpected("DM_LedSetByName(id, FUNCTIONALITY_LED)", __LINE__);
    return OK;
}

// The utilisation PMs of a port follow its function: hidden on a special function, shown on
// a traffic port while the bridge's utilisation PM admin is enabled.
int utilization_pm_follow(ENTITY_ID id, uint32_t traffic)
{
    if (!MK_UnitHas(ETH_PORT, "port-utilization-pm-15"))
        return OK;
    // There are three outcomes. On a special function show stays false and the PMs are hidden; on
    // a traffic port with the admin enabled they are shown; on a traffic port with it disabled the
    // function returns early and leaves their inhibits as they are.
    bool show = false;
    if (traffic != 0) {
        uint32_t admin = BRIDGE_DISABLE;
        if (eth_port_read(BRIDGE_get_id(), "eth-port-utilization-pm-admin", &admin, DO_DEF) != OK)
            return unexpected("DM_IntGetByName(bridge, ETH_PORT_UTILIZATION_PM_ADMIN)", __LINE__);
        show = admin == BRIDGE_ENABLE;
    }
    if (traffic != 0 && !show)
        return OK;
    for (const char *pm : {"port-utilization-pm-15", "port-utilization-pm-24"})
        if (BRIDGE_inhibit_parameters_handler(id, pm, 1, reinterpret_cast<void *>(intptr_t(!show))) != OK)
            return ERROR;
    return OK;
}

// A port whose function changed once the application set it up is set up again for its new
// role. On a warm start before the bridge is ready, the kept daemons already run the role,
// unless they started from scratch.
int reconfigure_function(ENTITY_ID id, int port, uint32_t application)
{
    // A port the application has not set up yet is left alone: it gets its role when that set-up
    // reaches it, and configuring it here would run ahead of it.
    if (BRIDGE_is_port_ready(port) != 1)
        return OK;
    // Drops to 0 only on a warm start, before the bridge is ready, when BRIDGE_configure_ipi(0)
    // does not return 1. The forced default VLAN is then left untouched and the application set-up
    // is told that the start is not cold.
    int cold = 1;
    if (!BRIDGE_is_ready() && GLOBAL_IsWarmStart()) {
        if (BRIDGE_configure_ipi(0) == 1)
            return OK;
        cold = 0;
    }
    if (cold != 0 && smi_port_unset_force_default_vlan(azg, ETH_PORT_get_port_ipi_name(port)) != 0)
        return unexpected("smi_port_unset_force_default_vlan(azg, ETH_PORT_get_ipi_name(id))", __LINE__);
    uint32_t management = 0;
    if (eth_port_read(BRIDGE_get_id(), "management-type", &management, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(bridge, MANAGEMENT_TYPE)", __LINE__);
    if (ETH_PORT_configure_switch_application(id, application, management, cold) != OK)
        return unexpected("ETH_PORT_configure_switch_application(id, application, management_type, cold)", __LINE__);
    return OK;
}

// The management VLAN is for in-band management only. A port given to management shows the
// group with it already hidden or shown as the bridge's management type says: the type's
// notification reaches the port only later (after the start-up pass, once the engines run),
// and a request in between must not find the VLAN open.
int follow_management_type(ENTITY_ID id)
{
    if (!MK_UnitHas(ETH_PORT, "management-vlan"))
        return OK;
    uint32_t management = 0;
    if (eth_port_read(BRIDGE_get_id(), "management-type", &management, DO_DEF) != OK)
        return unexpected("DM_IntGetByName(bridge, MANAGEMENT_TYPE)", __LINE__);
    return eth_port_follow_management_type(id, management);
}

}  // namespace

int eth_port_unexpected(const char *call, int line) { return MK_LogUnexpected(MODULE_FILE, call, line); }

int eth_port_of(ENTITY_ID id) { return DM_GetEntityInstance(id); }

ETH_PORT_USER_DATA *eth_port_record(ENTITY_ID id) { return static_cast<ETH_PORT_USER_DATA *>(DM_GetUserData(id)); }

void eth_port_write_needed()
{
    if (BRIDGE_set_bridge_write_needed_reg(1) != OK)
        eth_port_unexpected("BRIDGE_set_bridge_write_needed_reg(TRUE)", __LINE__);
}

int eth_port_follow_management_type(ENTITY_ID id, uint32_t management_type)
{
    // Out-of-band management gives a non-null pointer, which hides the VLAN; any other type gives
    // null, which shows it.
    void *hide = management_type == MANAGEMENT_OUT_OF_BAND ? reinterpret_cast<void *>(1) : nullptr;
    return BRIDGE_inhibit_parameters_handler(id, "management-vlan", 0, hide);
}

// Has three results: 1 on a special function, 0 on user traffic, ERROR when the port has no
// record. Compare with 1 instead of testing for non-zero.
int eth_port_serving(ENTITY_ID id)
{
    uint32_t on = 0;
    if (ETH_PORT_get_functionality(id, &on) != OK)
        return ERROR;
    return on != 0 ? 1 : 0;
}

int eth_port_read(ENTITY_ID id, const char *name, uint32_t *value, uint32_t flags)
{
    // Reads at privilege 4 whatever level the caller runs at. The result is kept aside so that the
    // old level is restored on failure too; a return before that would leave the caller's thread
    // of work at the raised level.
    int old = DM_SetPrivilege(4);
    int err = DM_IntGetByName(id, name, 0, value, flags);
    DM_SetPrivilege(old);
    return err;
}

// ---------------------------------------------------------------------------------------
// Entity and instances

int ETH_PORT_create_entity()
{
    // The type has to exist before rows, PMs and commands can be attached to it. Each later step
    // runs only while err is still OK, so the first failure skips the rest and is reported once at
    // the end.
    int err = MK_CreateType({ETH_PORT, "Ethernet port", ETH_PORT_init, ETH_PORT_terminate, ETH_PORT_compute,
                             ETH_PORT_notifications},
                            {});
    if (err == OK)
        err = ETH_PORT_create_params();
    if (err == OK)
        err = MK_CreateRows(ETH_PORT, {{.alarms = port_alarms}});
    if (err == OK)
        err = ETH_PORT_create_common_events(ETH_PORT);
    if (err == OK)
        err = MK_CreateRows(ETH_PORT, {{.alarms = port_events}});
    if (err == OK)
        err = MK_CreateRows(ETH_PORT, {{port_leds}});
    if (err == OK)
        err = ETH_PORT_create_pms();
    if (err == OK)
        err = ETH_PORT_create_CLI_commands();
    if (err == OK)
        err = BRIDGE_create_lldp_commands();
    if (err != OK)
        return check_failed("err != OK");
    return OK;
}

int ETH_PORT_create_common_events(const char *type_name)
{
    int err = MK_CreateRows(type_name, {{.alarms = common_events}});
    if (err != OK)
        return check_failed("OK != err");
    return OK;
}

int ETH_PORT_create_instance(ENTITY_ID parent, int port)
{
    // One int carries either the new entity's id or ERROR, so it is tested before being used as an
    // id, and it is also what this function returns on success.
    int created = DM_CreateInstance(ETH_PORT, parent, port);
    if (created == ERROR)
        return ERROR;
    ENTITY_ID id = ENTITY_ID(created);
    if (hide(id, "excess-collision-drop") != OK)
        return ERROR;
    // The result is dropped on purpose of flow: hide logs a failure and creation goes on, unlike
    // the checked calls around it. init_led may show this parameter again later.
    hide(id, "tx-mute-upon-rx-loc");
    if (BRIDGE_get_board_id() > 2 && port != 1)
        hide_if_made(id, "clock-recovery");
    int err = port == RADIO_PORT ? create_radio_port(id) : create_front_port(id, port);
    if (err != OK)
        return ERROR;
    // Runs after the defaults of the port's kind, so these settings win for ports 6 and 7. They
    // are also the ones that keep management-only visible, as port 4 alone keeps wayside-only.
    if (port == 6 || port == 7) {
        if (set_default(id, "qos-classify-initial", QOS_VLAN_PBITS, false) != OK ||
            set_default(id, "admin", BRIDGE_ENABLE, true) != OK)
            return ERROR;
    } else if (hide(id, "management-only") != OK) {
        return ERROR;
    }
    if (port != 4 && hide(id, "wayside-only") != OK)
        return ERROR;
    // A new port carries traffic, so the parameter groups of the special functions start hidden.
    // ETH_PORT_change_functionality shows the matching group when a function is given to the port.
    if (hide(id, "protection-only") != OK || inhibit_group(id, WAYSIDE_PARAM, 1) != OK ||
        inhibit_group(id, PROTECTION_PARAM, 1) != OK || hide(id, "protection-port-admin") != OK ||
        inhibit_group(id, MANAGEMENT_PARAM, 1) != OK || hide(id, "actual-duplex") != OK)
        return ERROR;
    hide(id, "actual-ethernet-rate");
    return created;
}

int ETH_PORT_init(ENTITY_ID id)
{
    int port = port_of(id);
    // Masks and LED are handled before the record is allocated, so a failure in either can return
    // without anything to release.
    if (init_alarm_masks(id) != OK)
        return check_failed("err != OK");
    if (init_led(id, port) != OK)
        return ERROR;
    uint32_t bridge_state = 0;
    int old = DM_SetPrivilege(4);
    int err = DM_IntGet("/interfaces/ethernet/bridge/entity-state", &bridge_state, DO_DEF);
    DM_SetPrivilege(old);
    if (err != OK)
        return err;
    // A port cannot work without its bridge, and the message below shows that state 3 means the
    // bridge's own Init failed; stopping here avoids smi calls on a bridge that is not set up.
    if (bridge_state == 3) {
        log_err("%s[%d] failed to init since %s failed to init", ETH_PORT, port, "bridge");
        return ERROR;
    }
    auto *rec = new (std::nothrow) ETH_PORT_USER_DATA{};
    if (rec == nullptr)
        return check_failed("eth_port_user_data == NULL");
    // Matches the state ETH_PORT_create_instance left, with the special groups hidden. A later
    // move to a special function is therefore seen as a real change and runs the full
    // reconfiguration.
    rec->traffic = 1;
    std::snprintf(rec->name, sizeof rec->name, "%s", ETH_PORT_get_port_ipi_name(port));
    if (DM_SetUserData(id, rec) != OK) {
        delete rec;
        return check_failed("err == ERROR");
    }
    // Chooses between three starts. A result of 0 means the daemons' saved file is there and the
    // settings are applied on top of it; else, if BRIDGE_configure_ipi(0) returns 1, the port is
    // built from scratch; otherwise only the connector type is set again.
    if (PR_FileExists(unit_path(ZEBOS_CONF_FILE).c_str()) == 0) {
        update_from_file(id, port);
    } else if (BRIDGE_configure_ipi(0) == 1) {
        if (port != RADIO_PORT &&
            (init_bridge_port(rec->name) != OK || init_regen_priorities(rec->name) != OK)) {
            release(id, rec);
            return ERROR;
        }
        // A board without the dual-PHY ports took them out of service before their Init,
        // while they were no bridge ports yet: they get the reset they get when the saved
        // file had made them ones, so the saved configuration does not depend on the history.
        if ((port == 1 || port == 2) && INVENTORY_IsBoardSubType1())
            reset_in_switch(id, port);
    } else if (DM_SetParamSelf(id, "connector-type", 0, DO_DEF) != OK) {
        unexpected("DM_SetParamSelf(id, CONNECTOR_TYPE, 0, DO_DEF)", __LINE__);
        return ERROR;
    }
    if (init_rmon_entries(id, rec->name) != OK) {
        release(id, rec);
        return ERROR;
    }
    // With auto-negotiation on, duplex and rate are agreed with the link partner, so both become
    // read-only for users.
    uint32_t autoneg = 0;
    if (DM_IntGetByName(id, "auto-negotiation", 0, &autoneg, DO_MEM) == OK && autoneg == 1)
        for (const char *name : {"duplex", "ethernet-rate"})
            if (DM_SetParamPrivilegeByName(id, name, RO_LVL) != OK)
                unexpected("DM_SetParamPrivilegeByName(id, name, RO_LVL)", __LINE__);
    if (GLOBAL_IsWarmStart()) {
        // Sets the value to itself to run the hook again, which carries the kept setting back into
        // a system that was not configured from scratch.
        if (DM_SetParamSelf(id, "learning", 0, DO_HOOK | DO_MEM | DO_NOTIFY) != OK)
            unexpected("DM_SetParamSelf(id, LEARNING, 0, DO_HOOK | DO_MEM | DO_NOTIFY)", __LINE__);
        if (MK_UnitHas(ETH_PORT, "lldp-admin") && DM_SetParamSelf(id, "lldp-admin", 0, DO_HOOK) != OK)
            unexpected("DM_SetParamSelf(id, LLDP_ADMIN, 0, DO_HOOK)", __LINE__);
    }
    if (ETH_PORT_events_struct_bind(id) != OK)
        log_err("ETH_PORT_init: Failed to bind events structures for entity id[%d]", int(id));
    // Subscriptions come after the record is attached, so a notification that arrives finds it in
    // place. On failure the record is detached and freed before leaving.
    if (init_subscribe(id, port) != OK) {
        release(id, rec);
        return ERROR;
    }
    if (port == RADIO_PORT && radio_port_disable_pending) {
        // Cleared before the call, so the postponed disable is tried once, in the first Init of
        // the radio port that finds it.
        radio_port_disable_pending = false;
        take_radio_port_out();
    }
    return OK;
}

int ETH_PORT_terminate(ENTITY_ID id)
{
    release(id, record_of(id));
    return OK;
}

// ---------------------------------------------------------------------------------------
// Traffic and special functions

int ETH_PORT_is_traffic(int port)
{
    ENTITY_ID id = BRIDGE_get_port_id(port);
    // Both 0 and -1 stand for a port without an entity, which counts as not carrying traffic. A
    // port whose entity has no record gives ERROR instead, so callers should compare with 1.
    if (id == 0 || id == ENTITY_ID(-1))
        return 0;
    ETH_PORT_USER_DATA *rec = record_of(id);
    if (rec == nullptr)
        return check_failed("eth_port_user_data == NULL");
    return rec->traffic != 0 ? 1 : 0;
}

int ETH_PORT_get_functionality(ENTITY_ID id, uint32_t *special)
{
    ETH_PORT_USER_DATA *rec = record_of(id);
    if (rec == nullptr)
        return check_failed("eth_port_user_data == NULL");
    *special = rec->traffic == 0 ? 1 : 0;
    return OK;
}

int ETH_PORT_disable_non_functional(ENTITY_ID id)
{
    int port = port_of(id);
    const char *name = ETH_PORT_get_port_ipi_name(port);
    // The first two steps must succeed or the function stops. A failed power-down is only logged,
    // so the alarms below are still cleared and do not linger on a port that is out of service.
    if (smi_set_port_non_configure_state(azg, name, 1) != 0)
        return unexpected("smi_set_port_non_configure_state(azg, name, ON)", __LINE__);
    if (smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, name) != 0)
        return unexpected("smi_if_unset_flagup(azg, VIRTUAL_ROUTER_ID, name)", __LINE__);
    if (smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, name, 1) != 0)
        unexpected("smi_if_phy_port_power_down(azg, VIRTUAL_ROUTER_ID, name, TRUE)", __LINE__);
    // Twelve bytes hold any 32-bit int as text: a sign, ten digits and the terminator.
    char text[12];
    std::snprintf(text, sizeof text, "%d", port);
    for (const char *alarm : PORT_ALARM_NAMES)
        if (DM_AlarmSetByName(id, alarm, 1, ALARM_CLEAR, text) != OK)
            unexpected("DM_AlarmSetByName(id, alarm, 1, ALARM_CLEAR, port)", __LINE__);
    return OK;
}

int ETH_PORT_change_functionality(ENTITY_ID id, int special, uint32_t group_flags)
{
    int port = port_of(id);
    // Ports 1 and 2 of this board type are out of service, so a change of function has nothing to
    // act on and counts as done.
    if (INVENTORY_IsBoardSubType1() && port <= 2) {
        DM_LogMsg(id, DEBUG_FUNCTIONALITY, "%s[%d]: ETH_PORT_change_functionality: Skip set\n", ETH_PORT, port);
        return OK;
    }
    ETH_PORT_USER_DATA *rec = record_of(id);
    if (rec == nullptr)
        return check_failed("eth_port_user_data == NULL");
    // A re-evaluation of the traffic port's inhibits left to a notification still queued
    // would not run once the port serves the function: it runs now, while it is traffic.
    if (special != 0 && rec->traffic == 1 && rec->inhibits_owed.exchange(false) &&
        BRIDGE_inhibit_parameters(id, 0) != OK)
        return unexpected("BRIDGE_inhibit_parameters(id, FALSE)", __LINE__);
    if (port >= 5 && port <= 7) {
        char text[12];
        std::snprintf(text, sizeof text, "%d", port);
        // Cleared before it is hidden: once the parameter is inhibited, a raised alarm would stay
        // behind on a port whose loss of signal is no longer shown.
        if (special == 1 && DM_AlarmSetByName(id, "eth-loc-alarm", 1, ALARM_CLEAR, text) != OK)
            unexpected("DM_AlarmSetByName(id, ETH_LOC_ALARM, 1, ALARM_CLEAR)", __LINE__);
        if (BRIDGE_inhibit_parameters_handler(id, "eth-loc-alarm", 1, reinterpret_cast<void *>(intptr_t(special))) !=
            OK)
            unexpected("BRIDGE_inhibit_parameters_handler(id, ETH_LOC_ALARM, 1, special)", __LINE__);
    }
    uint32_t application = 0;
    if (bridge_actual_application(&application) != OK)
        return unexpected("DM_IntGet(ACTUAL_ETHERNET_APPLICATION)", __LINE__);
    // In single pipe only ports 1, 3 and the radio port keep an entity for traffic. Any other port
    // is shown while it serves a function and taken out of service when it stops: port 6 with
    // special 1 is uninhibited, with special 0 it is inhibited and powered down.
    if (application == APPLICATION_SINGLE_PIPE && port != 1 && port != 3 && port != RADIO_PORT) {
        if (BRIDGE_inhibit_port_entity_handler(id, special == 0 ? 1 : 0) != OK)
            return ERROR;
        if (special == 0 && ETH_PORT_disable_non_functional(id) != OK)
            return ERROR;
    }
    if (inhibit_group(id, TRAFFIC_PARAM, special != 0 ? 1 : 0) != OK)
        return ERROR;
    for (const char *cmd : {"set-allowed-vlans", "show-allowed-vlans", "mip", "show-mips-list", "mep", "show-meps-list"})
        if (CMD_IsCommand(id, cmd) == OK && CMD_CommandInhibit(id, cmd, special) != OK)
            return unexpected("CMD_CommandInhibit(id, cmd, special)", __LINE__);
    // The opposite of the traffic group above: special 1 hides the traffic parameters and shows
    // the function's, special 0 does the reverse. A caller whose function has no group passes 0.
    if (group_flags != 0 && inhibit_group(id, group_flags, special != 0 ? 0 : 1) != OK)
        return ERROR;
    if (group_flags == MANAGEMENT_PARAM && special != 0 && follow_management_type(id) != OK)
        return ERROR;
    // Has to follow the traffic group: that step showed the whole group, and this one works out
    // again which of its parameters the bridge's settings still hide.
    if (special == 0 && BRIDGE_inhibit_parameters(id, 0) != OK)
        return unexpected("BRIDGE_inhibit_parameters(id, FALSE)", __LINE__);
    if (set_led(id, special != 0 ? COLOR_GREEN : COLOR_GRAY) != OK)
        return unexpected("DM_LedSetByName(id, FUNCTIONALITY_LED)", __LINE__);
    uint32_t traffic = special != 0 ? 0 : 1;
    // The steps above run on every call and bring the inhibits and LED in line; those below
    // reconfigure the switch and run only when the role really changes.
    if (rec->traffic == traffic)
        return OK;
    // Updated before the steps below, so code they reach that asks ETH_PORT_is_traffic or
    // ETH_PORT_get_functionality already gets the new role.
    rec->traffic = traffic;
    if (utilization_pm_follow(id, traffic) != OK)
        return ERROR;
    if (traffic == 0 && MK_UnitHas(ETH_PORT, "lldp-admin") &&
        DM_IntSetByName(id, "lldp-admin", 0, LLDP_DISABLE, DO_DEF) != OK)
        unexpected("DM_IntSetByName(id, LLDP_ADMIN, 0, DISABLE, DO_DEF)", __LINE__);
    if (reconfigure_function(id, port, application) != OK)
        return ERROR;
    if (DM_IntSetByName(id, "force-default", 0, 1, DO_DEF) != OK)
        unexpected("DM_IntSetByName(id, FORCE_DEFAULT, 0, ON, DO_DEF)", __LINE__);
    return OK;
}

int ETH_PORT_inhibit_radio_port(ENTITY_ID radio_id, int enabled)
{
    // Only a disabled radio is acted on. Nothing here brings the port back when the radio is
    // enabled.
    if (enabled != 0)
        return OK;
    DM_LogMsg(radio_id, DEBUG_RADIO_PORT, "ETH_PORT: inhibit ETH8, reason: Radio is disabled\n");
    if (azg == nullptr) {
        // The radio starts before the bridge has its switch handle: the port is taken out of
        // service by its own Init, which runs after the bridge's.
        radio_port_disable_pending = true;
        return OK;
    }
    return take_radio_port_out();
}

static int take_radio_port_out()
{
    // The 0 leaves out the switch reset, so the port is hidden and powered down but not removed
    // from the bridge and added again. The bridge's flag is set only once that has worked.
    int err = BRIDGE_inhibit_port_num(RADIO_PORT, 0);
    if (err == OK && MK_UnitHas("bridge", "radio-port-disabled"))
        err = DM_IntSetByName(BRIDGE_get_id(), "radio-port-disabled", 0, 1, DO_DEF);
    if (err != OK) {
        log_err("Eth_Port: Error during radio ETH_PORT disable\n");
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Inhibits of the bridge's ports

namespace {

// A port taken out of service gets no application notification: it must not hold up the
// bridge's READY, nor the end of an application change that marked it busy before it went
// (it reports done in its stead). A function that brings it back sets it up for its role.
void out_of_service(ENTITY_ID id)
{
    // The entity's port number is found by comparing ids. With no bridge record the loop does not
    // run, and an entity that is not one of the bridge's ports changes nothing.
    bridge_user_data *bridge = bridge_data();
    for (int port = 1; port <= BRIDGE_PORTS && bridge != nullptr; ++port) {
        if (BRIDGE_get_port_id(port) != id)
            continue;
        BRIDGE_set_port_ready(port);
        // The end of configuration is reported only for a port still marked busy, and the mark is
        // cleared first, so the bridge does not get a second CONF_DONE for the same change.
        if (bridge->port_busy[port - 1] == 0)
            return;
        BRIDGE_set_port_busy(port, 0);
        if (DM_SendNotification(id, BRIDGE_get_id(), CONF_DONE, 0, nullptr) != OK)
            unexpected("DM_SendNotification(id, bridge_id, CONF_DONE, 0, NULL)", __LINE__);
        return;
    }
}

// A port taken out of service leaves the daemons' bridge as a plain member with nothing of
// its old configuration: out of any aggregator, spanning tree off, no policer, VLAN 4094.
// Each failure is logged and the next step still runs.
void reset_in_switch(ENTITY_ID id, int port)
{
    const char *name = ETH_PORT_get_port_ipi_name(port);
    uint32_t exist = 0;
    if (smi_if_bridge_port_exist(azg, name, &exist) != 0) {
        log_err("BRIDGE_inhibit_port_num ERROR: smi_if_bridge_port_exist %d(%s),exist=%s\n", port, name,
                exist != 0 ? "Yes" : "No");
        return;
    }
    // A port that is not in the daemons' bridge has no configuration there to remove, and it is
    // not added just to be reset.
    if (exist == 0)
        return;
    // The aggregator is left first, while the port still exists under its bridge. Deleting and
    // adding it again then drops its bridge settings, and the last argument of the add is 1 here
    // where init_bridge_port passes 0.
    smi_if_delete_static_aggregator(azg, name);
    if (smi_bridge_port_del(azg, IPI_BRIDGE_NAME, name) != 0)
        log_err("BRIDGE_inhibit_port_num ERROR: smi_bridge_port_del %d\n", port);
    if (smi_bridge_port_add(azg, IPI_BRIDGE_NAME, name, 1) != 0)
        log_err("BRIDGE_inhibit_port_num ERROR: smi_bridge_port_add %d\n", port);
    if (ETH_PORT_detach_policers_handler(id, name) != OK)
        log_err("BRIDGE_inhibit_port_num ERROR: ETH_PORT_detach_policers_handler %d(%s)\n", port, name);
    // Comes after the port was added again, since deleting it would take the default VLAN with it.
    if (smi_vlan_set_default_vid(azg, name, MGMT_RESERVED_VLAN_ID) != 0)
        log_err("BRIDGE_inhibit_port_num ERROR: smi_vlan_set_default_vid %d\n", port);
}

}  // namespace

int BRIDGE_inhibit_parameters_handler(ENTITY_ID id, const char *name, int, void *inhibit)
{
    // A non-null pointer hides the parameter and null shows it. The signature is the one DM_DoAll
    // calls, so direct callers pass an index too, though it is not used.
    int rc = inhibit != nullptr ? DM_InhibitParam(id, name) : DM_UninhibitParam(id, name);
    if (rc != OK) {
        std::string call = std::string("DM_InhibitParam(id, ") + name + ")";
        return unexpected(call.c_str(), __LINE__);
    }
    return OK;
}

int BRIDGE_inhibit_port_entity_handler(ENTITY_ID id, int inhibit)
{
    int rc = inhibit != 0 ? DM_EntityInhibit(id) : DM_EntityUninhibit(id);
    if (rc != OK)
        return unexpected(inhibit != 0 ? "DM_EntityInhibit(id)" : "DM_EntityUninhibit(id)", __LINE__);
    // Only a successful inhibit gets here, so a port that could not be hidden is not reported as
    // done. Showing an entity again changes neither its ready nor its busy mark.
    if (inhibit != 0)
        out_of_service(id);
    return OK;
}

int BRIDGE_inhibit_port_num(int port, int reset)
{
    ENTITY_ID id = BRIDGE_get_port_id(port);
    if (id == 0 || id == ENTITY_ID(-1))
        return unexpected("BRIDGE_get_port_id(port)", __LINE__);
    // The reset goes first because it deletes and adds the port again; the hiding and power-down
    // that follow then apply to the port as it will stay.
    if (reset != 0)
        reset_in_switch(id, port);
    if (BRIDGE_inhibit_port_entity_handler(id, 1) != OK)
        return unexpected("BRIDGE_inhibit_port_entity_handler(id, ON)", __LINE__);
    if (ETH_PORT_disable_non_functional(id) != OK)
        return unexpected("ETH_PORT_disable_non_functional(id)", __LINE__);
    // The radio port is left out because its LED set always fails in FUNCTIONALITY_LED_set, which
    // would log an error on each disable.
    if (port != RADIO_PORT && set_led(id, COLOR_GRAY) != OK)
        unexpected("DM_LedSetByName(id, FUNCTIONALITY_LED, GRAY)", __LINE__);
    BRIDGE_set_port_ready(port);
    if (DM_IntSetByName(id, "force-default", 0, 1, DO_DEF) != OK)
        unexpected("DM_IntSetByName(id, FORCE_DEFAULT, 0, ON, DO_DEF)", __LINE__);
    DM_LogMsg(id, DEBUG_FUNCTIONALITY, "%s: Port %d has been inhibitted\n", "bridge", port);
    return OK;
}
