// The Ethernet ports' general commands: the port status block, the interface-table
// counters, clearing a port's counters, the VLAN priority-bit remap, the port's policer,
// and the trunk-mask debug command; the registration of the port's command lists.
#include "Bridge/Eth_Port/Eth_Port.h"
#include "Bridge/Eth_Port/eth_port_internal.h"
#include "Bridge/Eth_Port/eth_port_lldp.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/lag/lag.h"
#include "ESS/ESS.h"
#include "Enhanced_TM/Enhanced_TM.h"

#include "Inventory/Inventory.h"
#include "Radio/Radio.h"
#include "engine/module_kit.h"
#include "engine/param_array.h"
#include "engine/param_pm.h"
#include "engine/vrex.h"
#include "smi/smi.h"
#include "util/log.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char *const MODULE_FILE = "../Bridge/Eth_Port";
// Distinct bits, so a command row can OR them together; SYNCED_CONFIG comes to 0x10000 | 0x8000 |
// 0x200 = 0x18200.
constexpr uint32_t PERMIT_ON_STBY = 0x2000, BLOCKED_ON_STBY = 0x8000, MATE_SYNC = 0x10000, CONFIG_LOG = 0x200;
constexpr uint32_t SYNCED_CONFIG = MATE_SYNC | BLOCKED_ON_STBY | CONFIG_LOG;
// Size of a policer name buffer including its terminator. read_text forces the last byte to zero,
// so at most 49 characters of a name survive.
constexpr int POLICER_NAME = 50;
const char *const SEPARATOR81 = "---------------------------------------------------------------------------------\n";
const char *const SEPARATOR39 = "---------------------------------------\n";

// The caller passes its own __LINE__, since expanding the macro in here would log the same line
// for every failure. Callers return the result directly as their own failure code.
int unexpected(const char *call, int line) { return MK_LogUnexpected(MODULE_FILE, call, line); }

bool is_help(const char *arg) { return arg != nullptr && std::strcmp(arg, "--help") == 0; }

// A whole decimal number with nothing after it, within low..high.
bool whole_number(const char *text, long low, long high, long *value)
{
    if (text == nullptr || *text == '\0')
        return false;
    // strtol reports overflow through errno but does not reset it on success, so a stale value
    // must be cleared first. The end pointer catches the rest: "7x" stops at 'x' and "abc" stops
    // at 'a', so both are refused. *value is written only when the whole text passes.
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high)
        return false;
    *value = v;
    return true;
}

// Logs a failed read under the parameter's name, so callers have nothing to add and can simply
// return ERROR.
int read_int(ENTITY_ID id, const char *name, uint32_t *value)
{
    if (eth_port_read(id, name, value, DO_DEF) != OK) {
        std::string call = std::string("DM_IntGetByName(id, ") + name + ", 0, &value, DO_DEF)";
        return unexpected(call.c_str(), __LINE__);
    }
    return OK;
}

// len is the full buffer size and must be at least 1. The buffer is cleared first and its last
// byte zeroed afterwards, so out is a terminated string even when the read fails.
int read_text(ENTITY_ID id, const char *name, int len, char *out)
{
    std::memset(out, 0, size_t(len));
    // The privilege is raised for this one read and put back before the result is examined, so the
    // error path cannot leave the session at level 4.
    int old = DM_SetPrivilege(4);
    int err = DM_BufferGetByName(id, name, 0, len, out, DO_DEF);
    DM_SetPrivilege(old);
    out[len - 1] = '\0';
    if (err != OK) {
        std::string call = std::string("DM_GetParamByName(id, ") + name + ")";
        return unexpected(call.c_str(), __LINE__);
    }
    return OK;
}

int read_stp_protocol(uint32_t *protocol)
{
    // Same raise, read and restore sequence as read_text; the old level must be back before either
    // return value is chosen.
    int old = DM_SetPrivilege(4);
    int err = DM_IntGet("/interfaces/ethernet/bridge/stp-protocol", protocol, DO_DEF);
    DM_SetPrivilege(old);
    return err != OK ? unexpected("DM_IntGet(STP_PROTOCOL, &stp_protocol, DO_DEF)", __LINE__) : OK;
}

// The LAG rule: a member's own settings are the LAG's (engine error 6126).
int member_refused(ENTITY_ID id)
{
    // This is a yes/no answer, not an OK/ERROR code: nonzero means refused. A LAG entity itself
    // passes on the first test and the member restriction is then not consulted.
    return LAG_is_lag_entity(id) != 1 &&
           LAG_lag_member_param_modify_restrict(id, uint32_t(DM_GetEntityInstance(id))) != OK;
}

// ----- status

const char *role_text(uint32_t role)
{
    // Role 4 has no case of its own, so it reads "Disabled" along with everything above 6.
    switch (role) {
    case 0: return "Master port";
    case 1: return "Alternate port";
    case 2: return "Root port";
    case 3: return "Designated Port";
    case 5: return "Backup port";
    case 6: return "None";
    default: return "Disabled";
    }
}

const char *state_text(uint32_t state)
{
    // Indexed directly by the state value, so the order is fixed: 3 gives "Forwarding". The bound
    // check keeps 5 and above from reading past the table.
    static const char *const STATES[] = {"Discarding", "Listening", "Learning", "Forwarding", "Blocking"};
    return state < 5 ? STATES[state] : "Disabled";
}

int show_port_status(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // Answered before anything is read. Being told that the port has no information counts as
    // success unless the printing itself fails.
    if (DM_GetEntityInstance(id) == 7 && INVENTORY_IsBoardSubType7())
        return CMD_printf("Info for this port is not available\n") == OK ? OK : ERROR;
    // The protocol is read once and handed to both the bridge and the port part, so the two halves
    // of the block are shown for the same protocol. Reading it before the separator means a
    // failure here prints nothing.
    uint32_t protocol = 0;
    if (read_stp_protocol(&protocol) != OK)
        return ERROR;
    CMD_printf("%s", SEPARATOR81);
    if (BRIDGE_bridge_status(BRIDGE_get_id(), protocol) != OK)
        return unexpected("BRIDGE_bridge_status(BRIDGE_get_id(), stp_protocol)", __LINE__);
    if (ETH_PORT_port_status(id, protocol) != OK)
        return unexpected("ETH_PORT_port_status(entity_id, stp_protocol)", __LINE__);
    CMD_printf("%s", SEPARATOR81);
    return OK;
}

// ----- counters

struct IfCounter {
    // The label is padded to 18 characters because it is printed with a plain %s; a new label
    // needs the same width to keep the values aligned.
    const char *param, *label;
};
// Drives both the reading and the printing loop, so a counter added here appears in the output in
// the row order of this table.
const IfCounter IF_COUNTERS[] = {
    {"if-table-inoctets", "ifInOctets        "},      {"if-table-inucastpkts", "ifInUcastPkts     "},
    {"if-table-innucastpkts", "ifInNUcastPkts    "},  {"if-table-indiscards", "ifInDiscards      "},
    {"if-table-inerrors", "ifInErrors        "},      {"if-table-inunknownprotos", "ifInUnknownProtos "},
    {"if-table-outoctets", "ifOutOctets       "},     {"if-table-outucastpkts", "ifOutUcastPkts    "},
    {"if-table-outnucastpkts", "ifOutNUcastPkts   "}, {"if-table-outdiscards", "ifOutDiscards     "},
    {"if-table-outerrors", "ifOutErrors       "},
};

int show_if_table_counters(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    uint32_t values[std::size(IF_COUNTERS)] = {};
    // All values are collected before the first line is printed, so a failed read gives an error
    // and no partial table.
    for (size_t i = 0; i < std::size(IF_COUNTERS); ++i)
        if (read_int(id, IF_COUNTERS[i].param, &values[i]) != OK)
            return ERROR;
    for (size_t i = 0; i < std::size(IF_COUNTERS); ++i)
        CMD_printf("%s%20d\n", IF_COUNTERS[i].label, int(values[i]));
    return OK;
}

int clear_rmon(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // Help is answered first, so a LAG member can still ask for it; the clearing itself is
    // refused.
    if (member_refused(id))
        return ERROR;
    // The switch's counters are cleared before the stored RMON statistics are overwritten with
    // zeros. If the switch refuses, the stored figures stay as they were.
    if (ETH_PORT_ipi_clear_statistics(id, ETH_PORT_get_ipi_name(id)) != OK)
        return unexpected("ETH_PORT_ipi_clear_statistics(id, ETH_PORT_get_ipi_name(id))", __LINE__);
    const smi_if_stats zero{};
    if (ETH_PORT_update_if_rmon_stat(id, &zero) != OK)
        return unexpected("ETH_PORT_update_if_rmon_stat(id, &zero_stats)", __LINE__);
    return OK;
}

// ----- priority-bit remap

int set_pbits_remap(uint32_t id, int argc, char **argv)
{
    // Here the LAG rule comes before help, so a member port gets the refusal even for "--help".
    if (member_refused(id))
        return ERROR;
    // Help depends on position: "--help" as the first argument describes the original bit, and
    // after a first value it describes the remapped one. These tests must precede the general help
    // test, which prints just <cr>.
    if (argc >= 2 && is_help(argv[1]))
        return CMD_printf("Original VLAN tag Pbit [%d-%d]\n", 0, 7);
    if (argc >= 3 && is_help(argv[2]))
        return CMD_printf("Remapped VLAN tag Pbit [%d-%d]\n", 0, 7);
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (argc < 3) {
        CMD_printf("Unknown or missing option\n");
        return ERROR;
    }
    long original = 0, remapped = 0;
    if (!whole_number(argv[1], 0, 7, &original)) {
        CMD_printf("Illegal Original VLAN tag Pbit value [%d-%d]\n", 0, 7);
        return ERROR;
    }
    if (!whole_number(argv[2], 0, 7, &remapped)) {
        CMD_printf("Illegal Remapped VLAN tag Pbit value [%d-%d]\n", 0, 7);
        return ERROR;
    }
    // Both numbers were limited to 0..7 above, so narrowing them to int loses nothing.
    if (smi_vlan_port_set_regen_user_priority(azg, ETH_PORT_get_ipi_name(id), int(original), int(remapped)) != 0)
        return unexpected("smi_vlan_port_set_regen_user_priority(azg, name, original, remapped)", __LINE__);
    // Reached after the switch has accepted the mapping; a refused change does not request a
    // write.
    eth_port_write_needed();
    return OK;
}

int show_pbits_remap(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // Each mapping is printed as soon as it is read, so a failure at priority 3 leaves the lines
    // for 0, 1 and 2 on the screen.
    for (int original = 0; original < 8; ++original) {
        uint32_t remapped = 0;
        if (smi_vlan_port_get_regen_user_priority(azg, ETH_PORT_get_ipi_name(id), original, &remapped) != 0)
            return unexpected("smi_vlan_port_get_regen_user_priority(azg, name, original, &remapped)", __LINE__);
        CMD_printf("%d -> %d\n", original, int(remapped));
    }
    return OK;
}

int evc_group_members(uint32_t, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    return OK;
}

// ----- policer

int detach_policer(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // The handler needs both keys: the entity id finds the policer name in the parameters, and the
    // interface name addresses the switch. With no policer attached it returns OK and prints
    // nothing.
    return ETH_PORT_detach_policers_handler(id, ETH_PORT_get_ipi_name(id));
}

int show_policer_classes(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    char policer[POLICER_NAME];
    if (read_text(id, "qos-policer-name", POLICER_NAME, policer) != OK)
        return ERROR;
    // An empty name means that no policer is set, which is a normal answer rather than an error.
    if (policer[0] == '\0')
        return CMD_printf("No policer is associated with this port\n") == OK ? OK : ERROR;
    CMD_printf("Eth-Port %d - Policer name: %s\n", DM_GetEntityInstance(id), policer);
    CMD_printf("%s", SEPARATOR39);
    if (ETH_PORT_show_policer_class_info(policer) != OK)
        return unexpected("ETH_PORT_show_policer_class_info(policer_name)", __LINE__);
    CMD_printf("%s", SEPARATOR39);
    return OK;
}

// ----- debug

int set_port_trunk_mask(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (argc < 2) {
        CMD_printf("Wrong number of parameters.\n");
        return ERROR;
    }
    // Only a whole decimal number reaches the switch.
    long mask = 0;
    // The upper limit is INT_MAX because the switch call takes an int, so the later cast cannot
    // overflow. Parsing is decimal: "0x1F" stops at the 'x' and is refused.
    if (!whole_number(argv[1], 0, INT_MAX, &mask)) {
        CMD_printf("Wrong trunk mask [%d-%d]\n", 0, INT_MAX);
        return ERROR;
    }
    // The interface name is looked up by port number here, not by entity id as in the other
    // commands. A failure returns ERROR without a log entry.
    return smi_bridge_set_port_trunk_mask(azg, ETH_PORT_get_port_ipi_name(DM_GetEntityInstance(id)), int(mask)) == 0
               ? OK
               : ERROR;
}

// Clearing counters carries neither MATE_SYNC nor BLOCKED_ON_STBY, whereas detaching a policer
// changes configuration and takes the full SYNCED_CONFIG set.
const MK_COMMAND PORT_COMMANDS[] = {
    {"clear-rmon", "Clear RMON statistics", OPERATOR_LVL, PERMIT_ON_STBY | CONFIG_LOG, clear_rmon, nullptr},
    {"qos-detach-policer", "Detach policer from the port", OPERATOR_LVL, SYNCED_CONFIG, detach_policer, nullptr},
    {"qos-show-policer-classes", "Show all policer classes", ALL_RW_LVL, PERMIT_ON_STBY, show_policer_classes,
     nullptr},
};
const MK_COMMAND PORT_DEBUG_COMMANDS[] = {
    {"debug-set-port-trunk-mask", "Set all trunk masks for port", INTERNAL_LVL, PERMIT_ON_STBY | CONFIG_LOG,
     set_port_trunk_mask, nullptr},
};
// The radio port's GFP counters, on boards with the radio's Ethernet sub-system.
const MK_COMMAND PORT_GFP_COMMANDS[] = {
    {"show-gfp-counters", "Show the GFP and cut-through counters", ALL_RW_LVL, PERMIT_ON_STBY,
     ESS_CLI_show_GFP_counters, nullptr},
};

}  // namespace

// This table and the next two stand outside the anonymous namespace, unlike those that
// ETH_PORT_create_CLI_port_commands registers itself. The bound is explicit, so adding a row means
// raising it too.
const MK_COMMAND ETH_PORT_STATUS_COMMANDS[1] = {
    {"show-port-status", "Show port status", ALL_RW_LVL, PERMIT_ON_STBY, show_port_status, nullptr},
};
const MK_COMMAND ETH_PORT_REMAP_COMMANDS[3] = {
    {"evc-group-members", "EVC group members list", INTERNAL_LVL, MATE_SYNC | BLOCKED_ON_STBY, evc_group_members,
     nullptr},
    {"qos-set-vlan-pbits-prio-remap", "Set VLAN Pbits priority remap", OPERATOR_LVL, SYNCED_CONFIG, set_pbits_remap,
     nullptr},
    {"qos-show-vlan-pbits-prio-remap", "Show VLAN Pbits priority remap", ALL_RW_LVL, PERMIT_ON_STBY, show_pbits_remap,
     nullptr},
};
const MK_COMMAND ETH_PORT_COUNTER_COMMANDS[1] = {
    {"show-if-table-counters", "Show IF table counters", OPERATOR_LVL, PERMIT_ON_STBY, show_if_table_counters,
     nullptr},
};

int ETH_PORT_create_CLI_port_commands()
{
    // The LLDP commands (clear-peer-info, show-port-statistics, show-lldp-port) sit between
    // the policer commands and the debug command.
    int err = MK_CreateRows(ETH_PORT, {{.commands = PORT_COMMANDS},
                                       {.commands = ETH_PORT_lldp_commands()},
                                       {.commands = PORT_DEBUG_COMMANDS}});
    // A failure here ends the registration before the GFP rows are considered.
    if (err != OK) {
        log_check("err != OK", "../Bridge/Eth_Port.c", "ETH_PORT_create_CLI_port_commands", __LINE__);
        return err;
    }
    // Only an answer of exactly 1 registers the GFP rows. On other boards the same table goes to
    // MK_LeaveOutRows, whose result becomes this function's result.
    if (INVENTORY_IsBoardSubTypeAbove4() != 1)
        return MK_LeaveOutRows(ETH_PORT, {{.commands = PORT_GFP_COMMANDS}});
    err = MK_CreateRows(ETH_PORT, {{.commands = PORT_GFP_COMMANDS}});
    if (err != OK)
        log_err("%s: Adding ETH_PORT_GFP_COUNTERS_SHOW Failed\n", "ETH_PORT_create_CLI_port_commands");
    return err;
}

int ETH_PORT_create_CLI_commands()
{
    // The common commands go in first, and the port's own are attempted only if that succeeded.
    // The first error is the one returned.
    int err = ETH_PORT_create_CLI_common_commands(ETH_PORT);
    if (err == OK)
        err = ETH_PORT_create_CLI_port_commands();
    if (err != OK)
        log_check("err != OK", "../Bridge/Eth_Port.c", "ETH_PORT_create_CLI_commands", __LINE__);
    return err;
}

// Prints one port's part of the status block. A LAG is handed over whole to LAG_port_status.
// Otherwise the role text and admin state are settled first, by port kind, and printing starts
// after that, so an error up to that point leaves no half-written port heading. Later reads can
// still fail after some lines are out.
int ETH_PORT_port_status(ENTITY_ID id, uint32_t protocol)
{
    if (LAG_is_lag_entity(id) == 1) {
        if (LAG_port_status(id, protocol) != OK)
            return unexpected("LAG_port_status(entity_id, stp_protocol)", __LINE__);
        return OK;
    }
    const int n = DM_GetEntityInstance(id);
    uint32_t admin = 0, oper = 0, special = 0;
    // Room for a 17-character address such as six colon-separated hex pairs, plus the terminator.
    char mac[18];
    if (read_int(id, "admin", &admin) != OK || read_int(id, "oper-status", &oper) != OK ||
        read_text(id, "mac-address", sizeof mac, mac) != OK)
        return ERROR;
    if (ETH_PORT_get_functionality(id, &special) != OK)
        return unexpected("ETH_PORT_get_functionality(id, &functionality)", __LINE__);
    char role[50];
    // edge says whether the edge-port parameter is read and shown; member cuts the output short
    // after the role line. The defaults suit an ordinary port.
    bool edge = true, member = false;
    if (special == 1) {
        // Special ports keep their admin state under a separate parameter: 3 is protection, 4 is
        // wayside, 5 to 7 are management. The name is picked before the range check, but a number
        // outside 3..7 returns before it is used.
        const char *admin_name = n == 3 ? "protection-port-admin" : n == 4 ? "wayside-port-admin" : "management-port-admin";
        if (n < 3 || n > 7)
            return ERROR;
        // Replaces the general "admin" value read above, so the admin line shows this port's
        // special setting.
        if (read_int(id, admin_name, &admin) != OK)
            return ERROR;
        std::snprintf(role, sizeof role, "%s", n == 3 ? "Protection" : n == 4 ? "Wayside" : "Management");
        // Protection and wayside ports have no edge-port line; management ports do.
        edge = n >= 5;
    } else if (LAG_is_lag_member(uint32_t(n)) == 1) {
        const uint32_t lag = LAG_lag_port_num_get_by_eth_port_num(uint32_t(n));
        // LAG_LAST_GROUP is not a usable group number here. Without this test it would be printed
        // as if it were the LAG the port belongs to.
        if (lag == LAG_LAST_GROUP) {
            log_check("LAG_LAST_GROUP == lag_port_num", "../Bridge/Eth_Port.c", "ETH_PORT_port_status", __LINE__);
            return ERROR;
        }
        // Gives for example "Port is a member of LAG-port num[2]". The fixed text takes 34
        // characters and an int at most 11, so the result fits the 50-byte buffer.
        std::snprintf(role, sizeof role, "%s[%d]", "Port is a member of LAG-port num", int(lag));
        member = true;
    } else {
        uint32_t value = 0;
        if (read_int(id, "role", &value) != OK)
            return ERROR;
        std::snprintf(role, sizeof role, "%s", role_text(value));
    }
    CMD_printf("-------------\n");
    CMD_printf("Eth-Port[%d]\n", n);
    CMD_printf("-------------\n");
    CMD_printf("Port admin is %s, Operational status is %s\n", admin == BRIDGE_ENABLE ? "Enabled" : "Disabled",
               oper == 1 ? "Up" : "Down");
    CMD_printf("MAC address - %s\n", mac);
    // With protocol 0, or for a LAG member, the role ends the output and no spanning-tree
    // parameters are read.
    if (protocol == 0 || member)
        return CMD_printf("Port Role - %s\n", role) == OK ? OK : ERROR;
    uint32_t state = 0, priority = 0, cost = 0, designated = 0, edge_port = 0;
    if (read_int(id, "state", &state) != OK)
        return ERROR;
    CMD_printf("Port Role - %s, Port state - %s\n", role, state_text(state));
    // The short-circuit on edge keeps ports 3 and 4 from reading edge-port at all, so its absence
    // there cannot fail the command.
    if (read_int(id, "priority", &priority) != OK || read_int(id, "path-cost", &cost) != OK ||
        read_int(id, "designated-path-cost", &designated) != OK || (edge && read_int(id, "edge-port", &edge_port) != OK))
        return ERROR;
    CMD_printf("Port priority - %d, Path cost - %d\n", int(priority), int(cost));
    CMD_printf("Designated path cost - %d\n", int(designated));
    if (edge)
        CMD_printf("Edge port - %s\n", edge_port == 1 ? "Yes" : "No");
    return OK;
}

// Clears the port's switch counters and, when the radio port is involved, the radio-side counters
// as well. The radio is involved if the name is the radio port's own, or if id is a LAG that the
// radio port belongs to.
int ETH_PORT_ipi_clear_statistics(ENTITY_ID id, const char *name)
{
    if (smi_if_clear_statistics(azg, name) != 0)
        return unexpected("smi_if_clear_statistics(azg, name)", __LINE__);
    const ENTITY_ID radio = BRIDGE_get_port_id(ETH_RADIO_PORT);
    bool concerned = ETH_PORT_get_port_num_by_ipi_name(name) == ETH_RADIO_PORT;
    // Both 0 and -1 are ruled out as radio ids before the parameter is read through them.
    if (!concerned && LAG_is_lag_entity(id) == 1 && radio != 0 && radio != ENTITY_ID(-1)) {
        uint32_t lag = 0;
        // Read without read_int, so a failure just means the radio is not concerned. A lag-port of
        // 0 never counts as a match, even if the group lookup also gave 0.
        concerned = eth_port_read(radio, "lag-port", &lag, DO_DEF) == OK && lag != 0 && lag == LAG_get_group(id);
    }
    if (!concerned)
        return OK;
    // With the radio disabled this clearing is skipped, but the pm-15 step below still runs.
    if (RADIO_is_enabled() == 1 && ENHANCED_TM_clear_port_counters() != OK)
        return unexpected("ENHANCED_TM_clear_port_counters()", __LINE__);
    // A failure is logged and does not change the result, because the counters have already been
    // cleared by now.
    if (DM_PMSetIDFByName(radio, "pm-15", 1) != OK)
        unexpected("DM_PMSetIDFByName(radio_id, PM_15, TRUE)", __LINE__);
    return OK;
}

// Takes the policer name from the port's parameters, since the switch must be told which policer
// to remove as well as from which interface.
int ETH_PORT_detach_policers_handler(ENTITY_ID id, const char *name)
{
    char policer[POLICER_NAME];
    if (read_text(id, "qos-policer-name", POLICER_NAME, policer) != OK)
        return ERROR;
    if (policer[0] == '\0')
        return OK;
    if (smi_qos_unset_port_service_policy(azg, name, policer) != 0)
        return unexpected("smi_qos_unset_port_service_policy(azg, name, policer_name)", __LINE__);
    CMD_printf("Policer (%s) was detached", policer);
    // Requested only after the switch has let go of the policer; both earlier exits skip it.
    eth_port_write_needed();
    return OK;
}

int ETH_PORT_show_policer_class_info(const char *policer)
{
    smi_qos_pmap map{};
    if (smi_qos_get_policy_map(azg, policer, &map) != 0)
        return unexpected("smi_qos_get_policy_map(azg, policer_name, &pmap)", __LINE__);
    char first[SMI_QOS_NAME_SIZE + 1] = {};
    // Slot 0 is probed on its own so that a policer without classes gets a message instead of an
    // empty listing.
    smi_qos_pmap_class(&map, 0, first, sizeof first);
    if (first[0] == '\0')
        return CMD_printf("\tNo classes attached\n") == OK ? OK : ERROR;
    // Entry b + 1 names match bit b, so the 17 bits 0..16 use entries 1..17. A mask of 0x11 has
    // bits 0 and 4 set and prints "unknown-unicast" and "multicast". Inserting an entry would
    // shift every later name.
    static const char *const TYPES[] = {"",          "unknown-unicast", "unknown-multicast", "broadcast",
                                        "",          "multicast",       "unicast",           "",
                                        "arp",       "tcp-data",        "tcp-control",       "udp",
                                        "non-tcp-udp", "first-queue",   "second-queue",      "third-queue",
                                        "fourth-queue", "all"};
    // At most five classes are shown, numbered from 1. The first empty slot ends the list, so a
    // class after a gap would not appear.
    for (int i = 0; i < 5; ++i) {
        char cmap[SMI_QOS_NAME_SIZE + 1] = {};
        smi_qos_pmap_class(&map, i, cmap, sizeof cmap);
        if (cmap[0] == '\0')
            break;
        CMD_printf("Class   %d -  %s\n", i + 1, cmap);
        uint32_t mode = 3, types = 0;
        if (smi_qos_cmap_match_traffic_get(azg, cmap, &mode, &types) != 0)
            return unexpected("smi_qos_cmap_match_traffic_get(azg, class_name, &match_mode, &match_type)", __LINE__);
        CMD_printf("\tMatching type:");
        for (int b = 0; b <= 16; ++b)
            if ((types >> b) & 1u)
                CMD_printf(" %s", TYPES[b + 1]);
        CMD_printf(" %s", TYPES[0]);
        uint32_t rate = 0, unit = 0, cbs = 0, ebs = 0, exceed = 0, flow = 0;
        if (smi_mls_qos_pmapc_police_get(azg, cmap, policer, &rate, &unit, &cbs, &ebs, &exceed, &flow) != 0)
            return unexpected("smi_mls_qos_pmapc_police_get(azg, class_name, policer_name, &rate, &rate_unit, &cbs, "
                              "&ebs, &exceed_action, &fc_mode)",
                              __LINE__);
        // A negative result means the exceed action has no counterpart here. The class name and
        // its matching types are already printed when this returns.
        const int action = BRIDGE_policer_action_from_smi(exceed);
        if (action < 0)
            return ERROR;
        // The cbs value counts down from 0xFFFFF0 (16777200), in steps whose size depends on the
        // rate. At rate 1000 the divisor is 125, so cbs 16652200 leaves 125000 and gives 1000
        // bytes. The same cbs at rate 500 is divided by 61 and gives 2049, the fraction being
        // dropped.
        const long divisor = rate <= 999 ? 61 : rate <= 99999 ? 125 : 4;
        const long bytes = (long(0xFFFFF0) - long(cbs)) / divisor;
        CMD_printf("\n\tRate[%s]:%d, CBS[Bytes]:%d, Action:%s\n", unit == 0 ? "Kbps" : "fps", int(rate), int(bytes),
                   action == 0 ? "drop" : "flow-control");
    }
    return OK;
}
