// The inhibit rules of the Ethernet application: the parameters and commands of the bridge,
// the Ethernet ports and the LAG ports that make no sense in the application and
// spanning-tree protocol in force are hidden, and shown again when they do. Items a unit
// does not have (their module is not on it) are passed over.
#include "Bridge/ApplicationConfig/ApplicationConfig.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/lag/lag.h"

#include "Inventory/Inventory.h"
#include "engine/command.h"
#include "engine/entity_life.h"
#include "engine/module_kit.h"
#include "engine/param_alarm.h"
#include "engine/privilege.h"
#include "engine/vrex.h"
#include "util/log.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

const char *const BRIDGE_PATH = "/interfaces/ethernet/bridge";
// These are the values BRIDGE_convert_ipi_stp produces, plus 0 for no protocol. Value 2 has no
// name here because no rule singles it out.
constexpr uint32_t NO_PROTOCOL = 0, RING_RSTP = 3, MSTP = 4, RING_MSTP = 5;
// These are compared with a port's "type". Value 2 has no constant, and a port of that type passes
// both type-based rules below.
constexpr uint32_t MODE_ACCESS = 0, MODE_TRUNK = 1, MODE_CN = 3, MODE_PN = 4;

// The kind decides how apply finds an item: by parameter name, by command name, by instance path,
// or as a command on the service OAM's instance.
enum Kind { PARAM, COMMAND, INSTANCE, OAM_COMMAND };

// What the rules look at.
struct State {
    bool single_pipe;
    bool metro;
    // Stays 0 in single pipe, where it is not read, and so "show-bridge-status" is hidden there
    // too.
    uint32_t protocol;
    // Stays 0, which equals MODE_ACCESS, whenever it is not read. A rule that looks at it must
    // therefore hide in single pipe by itself.
    uint32_t type;      // the port's "type"
    bool auto_neg;      // a LAG's "auto-negotiation" is on
};

struct Rule {
    const char *item;
    Kind kind;
    // True hides the item and false shows it. Both results are applied on each pass, so an item
    // returns once its condition ends.
    bool (*hidden)(const State &);
};

bool in_single_pipe(const State &s) { return s.single_pipe; }
bool no_protocol(const State &s) { return s.protocol == NO_PROTOCOL; }
// Protocols 4 and 5 show the MSTP instance outside single pipe; 0, 2 and 3 hide it.
bool not_mstp(const State &s) { return s.single_pipe || (s.protocol != MSTP && s.protocol != RING_MSTP); }
bool not_metro(const State &s) { return !s.metro; }
// This and the next rule split the port types: type 1 or 4 hides "vlan" and shows the allowed-VLAN
// items, type 0 or 3 does the reverse, and type 2 shows both.
bool vlan_hidden(const State &s) { return s.single_pipe || s.type == MODE_PN || s.type == MODE_TRUNK; }
bool allowed_hidden(const State &s) { return s.single_pipe || s.type == MODE_CN || s.type == MODE_ACCESS; }
bool not_ring_rstp(const State &s) { return s.single_pipe || s.protocol != RING_RSTP; }
// Both conditions have to hold for the EVC items to show: a metro switch and a port of type 3.
bool not_metro_cn(const State &s) { return !s.metro || s.type != MODE_CN; }
bool auto_negotiating(const State &s) { return s.auto_neg; }

// The rows run in order and the first failure stops the rest. The port fields of State are not
// filled for the bridge, so rules that read the type or auto-negotiation do not belong here.
const Rule BRIDGE_RULES[] = {
    {"stp-protocol", PARAM, in_single_pipe},
    {"vlan-db-list", PARAM, in_single_pipe},
    {"ageing-time", PARAM, in_single_pipe},
    {"show-bridge-status", COMMAND, no_protocol},
    {"evc-db-list", PARAM, in_single_pipe},
    {"vlan", COMMAND, in_single_pipe},
    {"vlan-range", COMMAND, in_single_pipe},
    {"show-vlan-info", COMMAND, in_single_pipe},
    {"show-running-config", COMMAND, in_single_pipe},
    {"bridge-dbg-evc-db-update", COMMAND, in_single_pipe},
    {"bridge-dbg-evc-db-show", COMMAND, in_single_pipe},
    {"/interfaces/ethernet/bridge/mstp", INSTANCE, not_mstp},
    {"customer-l2protocol", PARAM, not_metro},
    {"provider-port-ethertype", PARAM, not_metro},
    {"show-mips-list", OAM_COMMAND, in_single_pipe},
    {"lag-load-balance", PARAM, in_single_pipe},
};

// Rules of an eth-port or a lag-port; some belong to one kind of port only.
enum Scope { BOTH, ETH_PORT_ONLY, LAG_ONLY };
struct PortRule {
    Rule rule;
    Scope scope;
};
// The rate and duplex rows are limited to LAGs because auto-negotiation is read only for a LAG; on
// an Ethernet port their rule would see it as off.
const PortRule PORT_RULES[] = {
    {{"type", PARAM, in_single_pipe}, BOTH},
    {{"vlan", PARAM, vlan_hidden}, BOTH},
    {{"port-service-type", PARAM, in_single_pipe}, BOTH},
    {{"set-allowed-vlans", COMMAND, allowed_hidden}, BOTH},
    {{"show-allowed-vlans", COMMAND, allowed_hidden}, BOTH},
    {{"allowed-vid", PARAM, allowed_hidden}, BOTH},
    {{"designated-path-cost", PARAM, not_ring_rstp}, BOTH},
    {{"evc-name", PARAM, not_metro_cn}, ETH_PORT_ONLY},
    {{"evc-group-members", COMMAND, not_metro_cn}, ETH_PORT_ONLY},
    {{"mip", COMMAND, in_single_pipe}, BOTH},
    {{"show-mips-list", COMMAND, in_single_pipe}, BOTH},
    {{"ethernet-rate", PARAM, auto_negotiating}, LAG_ONLY},
    {{"duplex", PARAM, auto_negotiating}, LAG_ONLY},
    {{"lag-port", PARAM, in_single_pipe}, ETH_PORT_ONLY},
};

bool has_command(const char *type, const char *name)
{
    // The lock covers the lookup up to the return. The pointer found is only compared with null
    // and does not leave the locked scope.
    DM_LOCK_SCOPE();
    return sCMD_GetCmdBase(type, name) != nullptr;
}

// One rule on one instance of the type; 0 when the unit lacks the item.
int apply(ENTITY_ID id, const char *type, const Rule &rule, bool hide)
{
    switch (rule.kind) {
    case PARAM:
        if (!MK_UnitHas(type, rule.item))
            return OK;
        // The pointer is only a flag: non-null hides and null shows. The handler has the DM_DoAll
        // callback form, so the same function serves single items here and whole groups below.
        return BRIDGE_inhibit_parameters_handler(id, rule.item, 0, hide ? reinterpret_cast<void *>(1) : nullptr);
    case COMMAND:
    case OAM_COMMAND: {
        // The service OAM's command lives on its own instance.
        ENTITY_ID target = id;
        const char *cmd_type = type;
        if (rule.kind == OAM_COMMAND) {
            // The instance and the type name must change together, as the command is looked up by
            // type and inhibited by instance. A unit without that instance has nothing to hide.
            if (DM_EntityFind("/interfaces/ethernet/bridge/service-oam", &target) != OK)
                return OK;
            cmd_type = "service-oam";
        }
        // Asked first because an error from the inhibit call would end the pass and leave the
        // remaining rules unapplied.
        if (!has_command(cmd_type, rule.item))
            return OK;
        if (CMD_CommandInhibit(target, rule.item, hide ? 1 : 0) != OK)
            return bridge_unexpected((std::string("CMD_CommandInhibit(id, ") + rule.item + ")").c_str(), __LINE__);
        return OK;
    }
    case INSTANCE: {
        ENTITY_ID target = 0;
        if (DM_EntityFind(rule.item, &target) != OK)
            return OK;
        return BRIDGE_inhibit_port_entity_handler(target, hide ? 1 : 0);
    }
    }
    return ERROR;
}

int read_int(ENTITY_ID id, const char *type, const char *name, uint32_t *value)
{
    *value = 0;
    // A missing parameter leaves 0 and counts as success, so a LAG without "auto-negotiation" is
    // treated as having it off.
    if (!MK_UnitHas(type, name))
        return OK;
    int old = DM_SetPrivilege(4);
    int err = DM_IntGetByName(id, name, 0, value, DO_DEF);
    DM_SetPrivilege(old);
    return err;
}

}  // namespace

int BRIDGE_inhibit_parameters(ENTITY_ID id, int is_bridge)
{
    State state{};
    uint32_t application = APPLICATION_SINGLE_PIPE;
    BRIDGE_TRY(bridge_actual_application(&application));
    state.single_pipe = application == APPLICATION_SINGLE_PIPE;
    state.metro = application == APPLICATION_METRO_SWITCH;
    // Without the spanning-tree settings on the unit the protocol counts as "disable".
    if (!state.single_pipe && MK_UnitHas("bridge", "stp-protocol")) {
        int old = DM_SetPrivilege(4);
        int err = DM_IntGet((std::string(BRIDGE_PATH) + "/stp-protocol").c_str(), &state.protocol, DO_DEF);
        // The privilege is put back before the error is looked at, because the next line may leave
        // the function.
        DM_SetPrivilege(old);
        BRIDGE_TRY(err);
    }
    void *const on = reinterpret_cast<void *>(1);
    const bool stp_hidden = state.single_pipe || state.protocol == NO_PROTOCOL;
    if (DM_DoAll(id, STP_PARAM, STP_PARAM, stp_hidden ? on : nullptr, BRIDGE_inhibit_parameters_handler) != OK)
        return bridge_unexpected("DM_DoAll(id, STP_PARAM, STP_PARAM, inhibit, BRIDGE_inhibit_parameters_handler)",
                                 __LINE__);
    // The second pass runs only when spanning tree is shown, and after the first one, which
    // handles the wider group. Protocol 4 or 5 shows the MSTP parameters; 2 or 3 hides them.
    if (!stp_hidden) {
        const bool mstp = state.protocol == MSTP || state.protocol == RING_MSTP;
        if (DM_DoAll(id, MSTP_PARAM, MSTP_PARAM, mstp ? nullptr : on, BRIDGE_inhibit_parameters_handler) != OK)
            return bridge_unexpected("DM_DoAll(id, MSTP_PARAM, MSTP_PARAM, inhibit, BRIDGE_inhibit_parameters_handler)",
                                     __LINE__);
    }
    bool eth_port = false;
    // For the bridge the loop does not run. An instance that matches none of the Ethernet ports is
    // taken for a LAG, so callers must pass no other kind of instance.
    for (int port = 1; port <= BRIDGE_PORTS && !is_bridge; ++port)
        eth_port = eth_port || bridge_port_instance(port) == id;
    const bool lag = !is_bridge && !eth_port;
    const char *type = is_bridge ? "bridge" : lag ? "lag-port" : "eth-port";
    // Every rule that looks at a port's type hides in single pipe whatever the type, and the
    // type's read asks the daemons: not asked then.
    if (!is_bridge) {
        if (!state.single_pipe)
            BRIDGE_TRY(read_int(id, type, "type", &state.type));
        if (lag) {
            uint32_t auto_neg = 0;
            BRIDGE_TRY(read_int(id, type, "auto-negotiation", &auto_neg));
            state.auto_neg = auto_neg == 1;
        }
    }
    if (is_bridge) {
        for (const Rule &rule : BRIDGE_RULES)
            if (apply(id, type, rule, rule.hidden(state)) != OK)
                return ERROR;
        return OK;
    }
    // Rows scoped to the other kind of port are passed over. On a LAG, "evc-name" is skipped and
    // "duplex" applied; on an Ethernet port it is the other way round.
    const Scope other = lag ? ETH_PORT_ONLY : LAG_ONLY;
    for (const PortRule &row : PORT_RULES)
        if (row.scope != other && apply(id, type, row.rule, row.rule.hidden(state)) != OK)
            return ERROR;
    return OK;
}

// Boards of sub-type 1 lack the dual-PHY ports 1 and 2.
int BRIDGE_inhibit_ports()
{
    // Port 1 is handled before port 2, and a failure on either ends the function before the
    // aggregator step.
    if (!INVENTORY_IsBoardSubType1())
        return OK;
    if (BRIDGE_inhibit_port_num(1, 1) != OK) {
        log_err("BRIDGE_inhibit_ports: Failed to inhibit DUAL_PHY_1_PORT\n");
        return ERROR;
    }
    if (BRIDGE_inhibit_port_num(2, 1) != OK) {
        log_err("BRIDGE_inhibit_ports: Failed to inhibit DUAL_PHY_2_PORT\n");
        return ERROR;
    }
    // The radio port (the last one) may have been left in an aggregator with the missing
    // ports; a failure there is logged by the removal and does not stop the start.
    BRIDGE_force_remove_lag_from_port(BRIDGE_PORTS);
    return OK;
}

int BRIDGE_inhibit_parameters_by_name_handler(const char *path, const char *name, int index, void *inhibit)
{
    ENTITY_ID id = 0;
    // A null path is caught before the lookup and reported in the same way as a path that is not
    // found.
    if (path == nullptr || DM_EntityFind(path, &id) != OK)
        return bridge_unexpected("DM_EntityFind(path, &id)", __LINE__);
    return BRIDGE_inhibit_parameters_handler(id, name, index, inhibit);
}

int BRIDGE_inhibit_entity_handler(ENTITY_ID id, int on)
{
    return on != 0 ? DM_EntityInhibit(id) : DM_EntityUninhibit(id);
}

int BRIDGE_inhibit_entity_by_name_handler(const char *path, int on)
{
    ENTITY_ID id = 0;
    if (path == nullptr || DM_EntityFind(path, &id) != OK)
        return bridge_unexpected("DM_EntityFind(path, &id)", __LINE__);
    return BRIDGE_inhibit_entity_handler(id, on);
}

int BRIDGE_inhibit_parameters_and_mask_alarms_handler(ENTITY_ID id, const char *name, int instances, void *hide)
{
    const int on = hide != nullptr ? 1 : 0;
    int type = -1;
    if (DM_GetParamTypeByName(id, name, &type) != OK)
        return bridge_unexpected("DM_GetParamTypeByName(id, name, &type)", __LINE__);
    // Commands have their own pass in BRIDGE_inhibit_entity_parameters_handler; taking them here
    // as well would count them twice in the inhibit set.
    if (type == PARAM_COMMAND)
        return OK;
    if (type == PARAM_ALARM) {
        // Alarms are masked one instance at a time, counted from 1, while an ordinary parameter
        // below is hidden by one call for its name.
        for (int i = 1; i <= instances; ++i)
            if (DM_AlarmMaskByName(id, name, i, on) != OK)
                return bridge_unexpected("DM_AlarmMaskByName(id, name, i, hide)", __LINE__);
        return OK;
    }
    // A sub-parameter follows its parent.
    if (std::strchr(name, '.') != nullptr)
        return OK;
    if (DM_InhibitCountParam(BRIDGE_get_id(), id, name, on) != OK)
        return bridge_unexpected("DM_InhibitCountParam(bridge_id, id, name, hide)", __LINE__);
    return OK;
}

int BRIDGE_inhibit_command_handler(uint32_t id, const char *name, void *hide)
{
    if (DM_InhibitCountParam(BRIDGE_get_id(), ENTITY_ID(id), name, hide != nullptr ? 1 : 0) != OK)
        return bridge_unexpected("DM_InhibitCountParam(bridge_id, id, command, hide)", __LINE__);
    return OK;
}

int BRIDGE_inhibit_entity_parameters_handler(ENTITY_ID id, int hide)
{
    void *arg = hide != 0 ? reinterpret_cast<void *>(1) : nullptr;
    // Zero for both selectors takes in every parameter. Commands follow in a second walk, which is
    // not reached if the first one fails.
    if (DM_DoAll(id, 0, 0, arg, BRIDGE_inhibit_parameters_and_mask_alarms_handler) != OK)
        return bridge_unexpected("DM_DoAll(id,0,0,hide,BRIDGE_inhibit_parameters_and_mask_alarms_handler)", __LINE__);
    if (CMD_DoAll(id, 0, 0, arg, BRIDGE_inhibit_command_handler) != OK)
        return bridge_unexpected("CMD_DoAll(id,0,0,hide,BRIDGE_inhibit_command_handler)", __LINE__);
    return OK;
}

int BRIDGE_set_entity_parameter_read_only_privilege(ENTITY_ID id, const char *name, int, void *)
{
    int privilege = INTERNAL_LVL;
    // A privilege that cannot be read is treated as internal, so the parameter stays as it is and
    // the walk goes on. The value is set again here because a failed call may have changed it.
    if (DM_GetParamPrivilegeByName(id, name, &privilege) != OK)
        privilege = INTERNAL_LVL;
    if (privilege == INTERNAL_LVL)
        return OK;
    return DM_SetParamPrivilegeByName(id, name, RO_LVL);
}
