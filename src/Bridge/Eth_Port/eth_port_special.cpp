// Ports given a special function: management-only (ports 5 to 7), wayside-only (port 4) and
// protection-only (never on), and the management and wayside parameters that show and set
// such a port's link while it serves the function, from the settings of the management
// networking or wayside entity.
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/Eth_Port/eth_port_internal.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"
#include "Bridge/Service_OAM/Service_OAM.h"

#include "engine/dm_error.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "start/global.h"

#include <string>

namespace {

// Moves ports between carrying traffic and serving management or wayside, and ties each function's
// parameters to the switch. An "-only" set goes through change_function, which acts only on a real
// change of state. The other hooks come from the Hooks template, whose serving() first decides
// whether the switch's values concern this function at all. If not, gets show stored or entity
// settings and sets are accepted without effect. While the function negotiates, duplex and rate
// are held back and reach the switch when negotiation is turned off.
constexpr uint32_t ON = 1;
constexpr uint32_t DEBUG_FUNCTION = 0x10000;

// The entity whose settings a special function's port follows, and its policer.
struct Function {
    const char *path;  // "/management/networking" or "/interfaces/wayside"
    // The class map and policy map names that select the policer whose rate capacity_get reports.
    const char *cmap, *pmap;
};
// The addresses of these two objects are template arguments of Hooks and are compared there to
// tell the functions apart, so they must remain separate objects at namespace scope.
const Function MANAGEMENT{"/management/networking", "__mgmt_cmap", "__mgmt_pmap"};
const Function WAYSIDE{"/interfaces/wayside", "__wsc_cmap", "__wsc_pmap"};

bool ready(ENTITY_ID id) { return GLOBAL_IsEntityReady(id) != 0; }
const char *name_of(ENTITY_ID id) { return ETH_PORT_get_ipi_name(id); }



// Reads a setting of the function's entity, not of the port. The privilege is raised for the read
// alone and restored before the result is checked, and a failure is logged with the full path.
int setting(const Function &f, const char *name, uint32_t *value)
{
    std::string path = std::string(f.path) + "/" + name;
    int old = DM_SetPrivilege(4);
    int err = DM_IntGet(path.c_str(), value, DO_DEF);
    DM_SetPrivilege(old);
    if (err != OK) {
        std::string call = "DM_IntGet(" + path + ", &data, DO_DEF)";
        return eth_port_unexpected(call.c_str(), __LINE__);
    }
    return OK;
}

// Takes the value held by the port's own parameter. Unlike setting(), it hands a failure back
// without logging it.
int stored(ENTITY_ID id, const char *name, uint32_t *value) { return DM_IntGetByName(id, name, 0, value, DO_MEM); }

int set_duplex(ENTITY_ID id, uint32_t code)
{
    if (smi_if_set_duplex(azg, VIRTUAL_ROUTER_ID, name_of(id), code) != 0)
        return eth_port_unexpected("smi_if_set_duplex(azg, VIRTUAL_ROUTER_ID, ETH_PORT_get_ipi_name(id), data)",
                                   __LINE__);
    return OK;
}

// The rate is converted before the switch is called, so a rate without a bandwidth fails with the
// port unchanged.
int set_rate(ENTITY_ID id, uint32_t rate)
{
    uint32_t bandwidth = 0;
    if (eth_port_bandwidth_of_rate(rate, &bandwidth) != OK)
        return ERROR;
    if (smi_if_set_bandwidth(azg, name_of(id), bandwidth) != 0)
        return eth_port_unexpected("smi_if_set_bandwidth(azg, ETH_PORT_get_ipi_name(id), bandwidth)", __LINE__);
    return OK;
}

// The switch's duplex code 0 or 1 (negotiating: the value as last set).
int switch_duplex(ENTITY_ID id, const char *stored_name, uint32_t *value)
{
    uint32_t code = 0;
    if (smi_if_get_duplex(azg, VIRTUAL_ROUTER_ID, name_of(id), &code) != 0)
        return eth_port_unexpected("smi_if_get_duplex(azg, VIRTUAL_ROUTER_ID, ETH_PORT_get_ipi_name(id), &data)",
                                   __LINE__);
    // While negotiating, the switch reports the negotiation code in place of a duplex, so there is
    // no 0 or 1 to pass on.
    if (code == PORT_AUTO_NEG)
        return stored(id, stored_name, value);
    *value = code;
    return OK;
}

// The unnamed argument is there so that this function and switch_duplex fit the same pointer type
// in link_get.
int switch_rate(ENTITY_ID id, const char *, uint32_t *value)
{
    uint32_t bandwidth = 0;
    if (smi_if_get_bandwidth(azg, name_of(id), &bandwidth) != 0)
        return eth_port_unexpected("smi_if_get_bandwidth(azg, ETH_PORT_get_ipi_name(id), &bandwidth)", __LINE__);
    return eth_port_rate_of_bandwidth(bandwidth, 1, value);
}

// ----- the function switches

// Acts only when the port's function changes: the start-up pass re-applies the stored
// value, which must not take a traffic port out of service again.
int change_function(ENTITY_ID id, uint32_t value, uint32_t group, const char *what, int only_port)
{
    const int port = eth_port_of(id);
    DM_LogMsg(id, DEBUG_FUNCTION, "%s[%d]: %s Functionality - %s\n", ETH_PORT, port, what, value == ON ? "on" : "off");
    // An only_port of 0 stands for ports 5 to 7, any other number for that one port. A port
    // outside the choice gets OK and no change, so a set on it succeeds without effect.
    if (only_port != 0 ? port != only_port : (port < 5 || port > 7))
        return OK;
    int s = eth_port_serving(id);
    if (s < 0)
        return ERROR;
    // Only the value 1 counts as on; it is compared with the state the port is in now.
    if (uint32_t(s) == (value == ON ? 1u : 0u))
        return OK;
    if (ETH_PORT_change_functionality(id, value == ON ? 1 : 0, group) != OK)
        return eth_port_unexpected(group == MANAGEMENT_PARAM ? "ETH_PORT_change_functionality(id, data, MANAGEMENT_PARAM)"
                                                             : "ETH_PORT_change_functionality(id, data, WAYSIDE_PARAM)",
                                   __LINE__);
    // By now the port has changed its function, so a failed override is logged but does not fail
    // the set. Mode 2 goes with on and mode 3 with off.
    if (group == WAYSIDE_PARAM && BRIDGE_set_wayside_override(value == ON ? 2 : 3) != OK)
        eth_port_unexpected("BRIDGE_set_wayside_override(mode)", __LINE__);
    // A port given to the function keeps no MEP.
    if (value == ON)
        SERVICE_OAM_remove_meps_from_port(id, 0);
    return OK;
}

int MANAGEMENT_ONLY_set(ENTITY_ID id, int, uint32_t value)
{
    return change_function(id, value, MANAGEMENT_PARAM, "Management", 0);
}

int WAYSIDE_ONLY_set(ENTITY_ID id, int, uint32_t value)
{
    return change_function(id, value, WAYSIDE_PARAM, "Wayside", 4);
}

// Accepts only 0, so the function can never be turned on.
int PROTECTION_ONLY_set(ENTITY_ID, int, uint32_t value) { return value == 0 ? OK : ERROR; }

// ----- the function's parameters, one set of hooks per function

template <const Function *F>
struct Hooks {
    // 1 when the port serves this function (its "-only" parameter on), 0 when it carries
    // traffic or serves the other one: the switch has nothing of this function on the port.
    static int serving(ENTITY_ID id)
    {
        // Asks two questions: whether the port serves any function, and then whether it is this
        // one. Callers rely on the three-way result: negative for a failed read, 0 for not
        // serving, 1 for serving.
        int s = eth_port_serving(id);
        uint32_t on = 0;
        if (s <= 0)
            return s;
        if (stored(id, name("only"), &on) != OK)
            return ERROR;
        return on == ON ? 1 : 0;
    }

    // Builds the port's parameter name, for example "management-vlan" from "vlan". The pointer
    // refers to a buffer kept per thread and per function, and the next call overwrites it, so use
    // the result before asking for another name.
    static const char *name(const char *suffix)
    {
        static thread_local std::string text;
        text = std::string(F == &MANAGEMENT ? "management-" : "wayside-") + suffix;
        return text.c_str();
    }

    // The policer is the function's own: a port that serves the other function (whose
    // policer this one's may not have) shows the stored value, as a traffic port does.
    static int capacity_get(ENTITY_ID id, int, uint32_t *value)
    {
        int s = serving(id);
        if (s <= 0)
            return s < 0 ? ERROR : stored(id, name("capacity"), value);
        uint32_t rate = 0, unit = 0, cbs = 0, ebs = 0, action = 0, fc = 0;
        if (smi_mls_qos_pmapc_police_get(azg, F->cmap, F->pmap, &rate, &unit, &cbs, &ebs, &action, &fc) != 0)
            return eth_port_unexpected("smi_mls_qos_pmapc_police_get(azg, POLICER_CLASS, POLICER, &rate, &rate_unit, "
                                       "&cbs, &ebs, &exceed_action, &fc_mode)",
                                       __LINE__);
        // Wayside knows two capacities: a policer rate of 2000 reads as 1, anything else as 0.
        if (F == &WAYSIDE) {
            *value = rate == 2000 ? 1 : 0;
            return OK;
        }
        // The parameter value is the position in this table plus one, so a rate of 512 reads as 3.
        // A rate not listed leaves the 0 set before the loop.
        static const uint32_t RATES[] = {128, 256, 512, 1000, 2000};
        *value = 0;
        for (uint32_t i = 0; i < 5; ++i)
            if (rate == RATES[i])
                *value = i + 1;
        return OK;
    }

    static int vlan_get(ENTITY_ID id, int, uint32_t *value)
    {
        int s = serving(id);
        if (s <= 0)
            return s < 0 ? ERROR : stored(id, name("vlan"), value);
        uint16_t vid = 0;
        if (smi_vlan_get_default_vid(azg, name_of(id), &vid) != 0)
            return eth_port_unexpected("smi_vlan_get_default_vid(azg, ETH_PORT_get_ipi_name(id), &vid)", __LINE__);
        *value = vid;
        return OK;
    }

    static int vlan_set(ENTITY_ID id, int, uint32_t value)
    {
        if (!ready(id))
            return OK;
        int s = serving(id);
        // Returns the 0 of a port that does not serve as OK, leaving the switch alone; a negative
        // result goes back as the error.
        if (s <= 0)
            return s;
        if (smi_vlan_set_default_vid(azg, name_of(id), int(uint16_t(value))) != 0)
            return eth_port_unexpected("smi_vlan_set_default_vid(azg, ETH_PORT_get_ipi_name(id), (u_int16_t)data)",
                                       __LINE__);
        eth_port_write_needed();
        return OK;
    }

    static int autoneg_get(ENTITY_ID id, int, uint32_t *value)
    {
        int s = serving(id);
        if (s <= 0)
            return s < 0 ? ERROR : stored(id, name("auto-negotiation"), value);
        // The switch keeps negotiation as a special duplex code, so the duplex read also answers
        // whether the port negotiates.
        uint32_t code = 0;
        if (smi_if_get_duplex(azg, VIRTUAL_ROUTER_ID, name_of(id), &code) != 0)
            return eth_port_unexpected("smi_if_get_duplex(azg, VIRTUAL_ROUTER_ID, ETH_PORT_get_ipi_name(id), &data)",
                                       __LINE__);
        *value = code == PORT_AUTO_NEG ? 1 : 0;
        return OK;
    }

    static int autoneg_set(ENTITY_ID id, int, uint32_t value)
    {
        if (!ready(id))
            return OK;
        int s = serving(id);
        if (s <= 0)
            return s;
        // Turning negotiation on means writing its code as the duplex.
        if (value == ON) {
            if (set_duplex(id, PORT_AUTO_NEG) != OK)
                return ERROR;
        } else {
            // Turning it off needs a real duplex to replace the negotiation code, and then a rate.
            // Both come from the function's entity, which is how values set during negotiation
            // finally take effect. The chain stops at the first failure, so a duplex already
            // written stays even if the rate then fails.
            uint32_t duplex = 0, rate = 0;
            if (setting(*F, "duplex", &duplex) != OK || set_duplex(id, duplex) != OK ||
                setting(*F, "ethernet-rate", &rate) != OK || set_rate(id, rate) != OK)
                return ERROR;
        }
        eth_port_write_needed();
        return OK;
    }

    // Duplex and rate: the function's own setting while the port serves traffic; the
    // negotiated value while the function negotiates; else what the switch runs.
    static int link_get(ENTITY_ID id, const char *setting_name, const char *actual,
                        int (*from_switch)(ENTITY_ID, const char *, uint32_t *), uint32_t *value)
    {
        int s = serving(id);
        if (s < 0)
            return ERROR;
        // Unlike capacity and VLAN, which fall back to the port's stored parameter, duplex and
        // rate show the setting of the function's entity here.
        if (s == 0)
            return setting(*F, setting_name, value);
        uint32_t autoneg = 0;
        if (setting(*F, "auto-negotiation", &autoneg) != OK)
            return ERROR;
        // The negotiated result is read from the port's "actual-" parameter, since the configured
        // values do not describe the link in this state.
        if (autoneg == ON)
            return eth_port_read(id, actual, value, DO_DEF);
        // The parameter name goes along for switch_duplex, which needs it if the switch still
        // reports negotiation; switch_rate ignores it.
        return from_switch(id, name(setting_name), value);
    }

    static int link_set(ENTITY_ID id, int (*apply)(ENTITY_ID, uint32_t), uint32_t value)
    {
        if (!ready(id))
            return OK;
        int s = serving(id);
        if (s <= 0)
            return s;
        uint32_t autoneg = 0;
        if (setting(*F, "auto-negotiation", &autoneg) != OK)
            return ERROR;
        // A fixed duplex written now would replace the negotiation code and so end negotiation.
        // The value is therefore accepted but not applied, and autoneg_set applies the entity's
        // settings later.
        if (autoneg == ON)
            return OK;
        if (apply(id, value) != OK)
            return ERROR;
        eth_port_write_needed();
        return OK;
    }

    static int duplex_get(ENTITY_ID id, int, uint32_t *value)
    {
        return link_get(id, "duplex", "actual-duplex", switch_duplex, value);
    }
    static int duplex_set(ENTITY_ID id, int, uint32_t value) { return link_set(id, set_duplex, value); }
    static int rate_get(ENTITY_ID id, int, uint32_t *value)
    {
        return link_get(id, "ethernet-rate", "actual-ethernet-rate", switch_rate, value);
    }
    static int rate_set(ENTITY_ID id, int, uint32_t value) { return link_set(id, set_rate, value); }
};

using M = Hooks<&MANAGEMENT>;
using W = Hooks<&WAYSIDE>;

// The columns are name, set, get and test. The "-only" switches have no get hook and the
// capacities no set hook. Wayside has no VLAN row, so the template's VLAN hooks are used for
// management only.
const ETH_PORT_HOOK SPECIAL_HOOKS[] = {
    {"management-only", MANAGEMENT_ONLY_set, nullptr, nullptr},
    {"wayside-only", WAYSIDE_ONLY_set, nullptr, nullptr},
    {"protection-only", PROTECTION_ONLY_set, nullptr, nullptr},
    {"management-capacity", nullptr, M::capacity_get, nullptr},
    {"management-vlan", M::vlan_set, M::vlan_get, nullptr},
    {"management-auto-negotiation", M::autoneg_set, M::autoneg_get, nullptr},
    {"management-duplex", M::duplex_set, M::duplex_get, nullptr},
    {"management-ethernet-rate", M::rate_set, M::rate_get, nullptr},
    {"wayside-capacity", nullptr, W::capacity_get, nullptr},
    {"wayside-auto-negotiation", W::autoneg_set, W::autoneg_get, nullptr},
    {"wayside-duplex", W::duplex_set, W::duplex_get, nullptr},
    {"wayside-ethernet-rate", W::rate_set, W::rate_get, nullptr},
};

}  // namespace

std::span<const ETH_PORT_HOOK> ETH_PORT_special_hooks() { return SPECIAL_HOOKS; }
