// The commands of a lag-port: adding and removing members, listing them, deleting the
// group, clearing its statistics, the hidden state commands, the status block the port and
// bridge status commands print for a LAG, and the RMON entity's "clear-lag-port".
#include "Bridge/lag/lag.h"
#include "Bridge/lag/lag_port_internal.h"
#include "Bridge/Bridge/Bridge.h"
#include "Bridge/Eth_Port/Eth_Port.h"

#include "engine/command.h"
#include "engine/dm_error.h"
#include "engine/vrex.h"
#include "util/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t DONT_PERMIT_CMD_ON_STBY = 0x8000, PERMIT_CMD_ON_STBY = 0x2000;
const char *const OPTIONS[] = {"add", "remove"};

// Stores the error number first and then returns ERROR, so a command can reject its input in one
// return statement. It writes no log line.
int refuse(int code)
{
    DM_ErrnoSet(code);
    return ERROR;
}

// A whole decimal number low..high, else 0.
uint32_t number(const char *text, uint32_t low, uint32_t high)
{
    // Null and empty text are turned away before strtol, which must not be given a null pointer.
    if (text == nullptr || *text == '\0')
        return 0;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    // The text must be used up to its end and the value must be in range. With 1..8, "3" gives 3,
    // while "3x" and "9" give 0. A result of 0 can mean failure only because the callers pass a
    // low of 1.
    return *end == '\0' && v >= long(low) && v <= long(high) ? uint32_t(v) : 0;
}

// The LAG number and record of a state command's instance; false after the check line.
bool lag_of(ENTITY_ID id, uint32_t *lag)
{
    *lag = LAG_get_group(id);
    // LAG_LAST_GROUP is the answer for an instance that maps to no LAG. *lag is written even when
    // this returns false, so callers must check the result before using it.
    if (*lag == LAG_LAST_GROUP || lag_record(id) == nullptr) {
        LAG_CHECK("NULL == lag_port_data_p");
        return false;
    }
    return true;
}

// Membership is changed by writing the Ethernet port's own "lag-port" attribute, not anything on
// the LAG. A value of 0 takes the port out of its group.
int set_group(ENTITY_ID port_id, uint32_t value)
{
    return DM_IntSetByName(port_id, "lag-port", 0, value, DO_DEF);
}

int LAG_aggregate_port(uint32_t id, int argc, char **argv)
{
    // Help is matched by position and comes before the argument count check, so "--help" right
    // after the command name still gets an answer although argc is only 2.
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
        CMD_printf("%-20s%s\n%-20s%s\n", "add", "Add a LAG memebr", "remove", "Remove a LAG memebr");
        return OK;
    }
    if (argc >= 3 && std::strcmp(argv[2], "--help") == 0) {
        CMD_printf("Eth-port number [%d-%d]\n", 1, int(LAG_PORTS));
        return OK;
    }
    if (argc >= 4 && std::strcmp(argv[argc - 1], "--help") == 0) {
        CMD_printf("<cr>\n");
        return OK;
    }
    if (argc < 3)
        return refuse(ERRNO_LAG_ARGS);
    // The port is checked before the option word, so a line with both wrong is refused with
    // ERRNO_LAG_PORT.
    const uint32_t port = number(argv[2], 1, LAG_PORTS);
    if (port == 0)
        return refuse(ERRNO_LAG_PORT);
    const bool add = std::strcmp(argv[1], "add") == 0;
    if (!add && std::strcmp(argv[1], "remove") != 0) {
        log_err("LAG_aggregate_port: Invalid func type[%d], valid range is[%d] to [%d]", -1, 0, 1);
        return refuse(ERRNO_LAG_OPTION);
    }
    const uint32_t lag = LAG_get_group(id);
    ENTITY_ID port_id = lag_port_instance(port);
    if (port_id == 0)
        return refuse(ERRNO_LAG_PORT);
    // Removal writes 0 whatever group the port is in. Without this test, the command on one LAG
    // could pull a port out of another.
    if (!add && LAG_lag_port_num_get_by_eth_port_num(port) != lag)
        return refuse(ERRNO_LAG_NOT_MEMBER);
    if (set_group(port_id, add ? lag : 0) != OK) {
        log_err("LAG_aggregate_port: Failed to [%s] Eth-Port num[%d] Eth-Port entity id[%d] to/from LAG-port num[%d]",
                add ? "add" : "remove", int(port), int(port_id), int(lag));
        return ERROR;
    }
    return OK;
}

// Each call yields at most one candidate. *state holds the last port number tried, so the next
// call resumes after it: if ports 1 and 2 do not qualify and 3 does, the call returns "3" with
// *state at 3, and the next one starts at port 4. ERROR means no candidate is left.
int LAG_aggregate_port_auto_complete(uint32_t id, int argc, char **argv, int *state, char *option)
{
    if (argc <= 2)
        return CMD_CompleteFromList(state, option, OPTIONS, 2);
    const bool add = std::strcmp(argv[1], "add") == 0;
    if (!add && std::strcmp(argv[1], "remove") != 0)
        return ERROR;
    const uint32_t lag = LAG_get_group(id);
    // The previous mode is kept and put back after the loop. The loop must therefore have no
    // return inside it, or the changed mode would stay in force.
    uint32_t saved = DM_SetCliMode(2);
    int found = ERROR;
    while (found == ERROR && *state < int(LAG_PORTS)) {
        // The counter moves before the port is looked at, so ports run from 1 to LAG_PORTS and a
        // port without an instance cannot stall the loop.
        const uint32_t port = uint32_t(++*state);
        ENTITY_ID port_id = lag_port_instance(port);
        if (port_id == 0)
            continue;
        // For "add", a port is offered when a DO_TEST write of this LAG number returns OK. For
        // "remove", it is offered when it is now in this LAG.
        bool offer = add ? DM_IntSetByName(port_id, "lag-port", 0, lag, DO_TEST) == OK
                         : LAG_lag_port_num_get_by_eth_port_num(port) == lag;
        if (offer) {
            std::snprintf(option, CMD_OPTION_LEN, "%d", int(port));
            found = OK;
        }
    }
    DM_SetCliMode(saved);
    return found;
}

int LAG_lag_members_show(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // Ports appear in the order they joined, not by number. An empty LAG prints just the line end.
    for (uint32_t port : lag_members(LAG_get_group(id)))
        CMD_printf("Eth%d  ", int(port));
    CMD_printf("\n");
    return OK;
}

// Empties the group by detaching its members one at a time; the lag-port instance itself is not
// deleted here. A LAG with no members succeeds at once.
int LAG_lag_port_remove(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // A negative answer is a failed query and 1 means the port holds such points. Both are settled
    // before the first member is touched, so a refusal leaves the group whole.
    int meps = BRIDGE_is_port_contains_meps(id), mips = BRIDGE_is_port_contains_mips(id);
    if (meps < 0 || mips < 0)
        return LAG_CHECK("ERROR == ret");
    if (meps == 1 || mips == 1)
        return refuse(ERRNO_LAG_HOLDS_POINTS);
    const uint32_t lag = LAG_get_group(id);
    // lag_members returns its list by value, so detaching ports does not disturb the loop. The
    // first failure ends it without undoing earlier removals: with members 2, 5, 7 and a failure
    // on 5, port 2 is out while 5 and 7 stay.
    for (uint32_t port : lag_members(lag)) {
        ENTITY_ID port_id = lag_port_instance(port);
        if (port_id != 0 && set_group(port_id, 0) == OK)
            continue;
        log_err("LAG_lag_port_remove: Failed to remove Eth-Port num[%d], Eth-Port entity id[%d], from LAG-port num[%d]",
                int(port), int(port_id), int(lag));
        // The port stays a member: its bit is set again if the failed removal took it.
        uint32_t members = 0;
        lag_read_state(lag, &members, nullptr, nullptr, nullptr);
        // Port n has bit n-1, so port 3 is 0x4. The bit is restored only if the port still reports
        // this LAG, and -1 leaves its oper-status bit as it is.
        if ((members & (1u << (port - 1))) == 0 && LAG_lag_port_num_get_by_eth_port_num(port) == lag)
            lag_set_bits(lag, port, true, -1);
        return ERROR;
    }
    return OK;
}

// Shared by both clear commands; func puts the calling command's name in the log line.
int clear_lag(uint32_t lag, const char *func)
{
    ENTITY_ID id = LAG_get_entity_id(lag);
    // The order matters: the LAG's own statistics go first, and the id test keeps 0 from reaching
    // the members' clear. If a later step fails, the LAG's statistics are already cleared.
    if (LAG_rmon_statistics_clear(lag) != OK || id == 0 || LAG_rmon_lag_members_buffer_clear(id) != OK) {
        log_err("%s: Failed to reset RMON buffers for LAG entity id[%d], LAG-port num[%d]", func, int(id), int(lag));
        return ERROR;
    }
    return OK;
}

int LAG_rmon_statistics_clear_command_lag_entity(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    uint32_t lag = 0;
    if (!lag_of(id, &lag))
        return ERROR;
    return clear_lag(lag, "LAG_rmon_statistics_clear_command_lag_entity");
}

int dbg_oper(uint32_t id, int argc, char **argv)
{
    uint32_t lag = 0, status = 0;
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (!lag_of(id, &lag))
        return ERROR;
    lag_read_state(lag, nullptr, nullptr, &status, nullptr);
    // Only a status of 1 reads as UP; every other value shows as DOWN.
    return CMD_printf("LAG-port num[%d], LAG entity id[%d] is Oper status[%s]\n", int(lag), int(id),
                      status == 1 ? "UP" : "DOWN");
}

int dbg_admin(uint32_t id, int argc, char **argv)
{
    uint32_t lag = 0;
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (!lag_of(id, &lag))
        return ERROR;
    // The admin state is read as an attribute because LAG_RECORD has no field for it.
    uint32_t admin = 0;
    if (eth_port_read(id, "admin", &admin, DO_DEF) != OK)
        return lag_unexpected("DM_IntGetByName(id, ADMIN, 0, &admin, DO_DEF)", __LINE__);
    return CMD_printf("LAG-port num[%d], LAG entity id[%d] is admin[%s]\n", int(lag), int(id),
                      admin == BRIDGE_ENABLE ? "ENABLE" : "DISABLE");
}

int dbg_alarm(uint32_t id, int argc, char **argv)
{
    uint32_t lag = 0;
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (!lag_of(id, &lag))
        return ERROR;
    // The size must match the alarm field of LAG_RECORD, from which the text is copied.
    char alarm[50] = {};
    lag_read_state(lag, nullptr, nullptr, nullptr, alarm);
    return CMD_printf("LAG-port num[%d], LAG entity id[%d] has alarm[%s]\n", int(lag), int(id), alarm);
}

int dbg_members(uint32_t id, int argc, char **argv)
{
    uint32_t lag = 0, members = 0;
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (!lag_of(id, &lag))
        return ERROR;
    lag_read_state(lag, &members, nullptr, nullptr, nullptr);
    // Ports 1 and 3 as members print as 0X5.
    return CMD_printf("LAG-port num[%d], LAG entity id[%d] has lag_members_bitmask[0X%X]\n", int(lag), int(id),
                      members);
}

int dbg_oper_members(uint32_t id, int argc, char **argv)
{
    uint32_t lag = 0, oper = 0;
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (!lag_of(id, &lag))
        return ERROR;
    lag_read_state(lag, nullptr, &oper, nullptr, nullptr);
    return CMD_printf("LAG-port num[%d], LAG entity id[%d] has lag_members_oper_status_bitmask[0X%X]\n", int(lag),
                      int(id), oper);
}

// The handlers above are private to this file and are reached through this table. The rows that
// change membership or clear statistics carry CMD_FLAG_CONFIG_LOG; the rows that just display do
// not.
const MK_COMMAND COMMANDS[] = {
    {"lag-member", "Add/Remove eth-port to/from aggregation group", OPERATOR_LVL,
     DONT_PERMIT_CMD_ON_STBY | CMD_FLAG_CONFIG_LOG, LAG_aggregate_port, LAG_aggregate_port_auto_complete},
    {"show-lag-members", "Show aggregated ports", INTERNAL_LVL, PERMIT_CMD_ON_STBY, LAG_lag_members_show, nullptr},
    {"lag-port-remove", "Remove (= delete) aggregation group", OPERATOR_LVL,
     DONT_PERMIT_CMD_ON_STBY | CMD_FLAG_CONFIG_LOG, LAG_lag_port_remove, nullptr},
    {"lag-clear-rmon", "Clear RMON statistics of a LAG-port", OPERATOR_LVL, PERMIT_CMD_ON_STBY | CMD_FLAG_CONFIG_LOG,
     LAG_rmon_statistics_clear_command_lag_entity, nullptr},
    {"lag-dbg-get-oper-status", "Get LAG Oper status", INTERNAL_LVL, PERMIT_CMD_ON_STBY, dbg_oper, nullptr},
    {"lag-dbg-get-admin", "Get LAG admin", INTERNAL_LVL, PERMIT_CMD_ON_STBY, dbg_admin, nullptr},
    {"lag-dbg-get-alarm", "Get LAG members alarm", INTERNAL_LVL, PERMIT_CMD_ON_STBY, dbg_alarm, nullptr},
    {"lag-dbg-get-lag-members-bitmask", "Get LAG members bitmask", INTERNAL_LVL, PERMIT_CMD_ON_STBY, dbg_members,
     nullptr},
    {"lag-dbg-get-lag-members-oper-staus-bitmask", "Get LAG members Oper status bitmask", INTERNAL_LVL,
     PERMIT_CMD_ON_STBY, dbg_oper_members, nullptr},
};

}  // namespace

// The span stays valid after the return because the table has static storage, and its length
// follows the number of rows.
std::span<const MK_COMMAND> LAG_commands() { return COMMANDS; }

// Here the LAG comes from the first argument, not from the instance; id serves only the debug
// message.
int LAG_rmon_statistics_clear_command_rmon_entity(uint32_t id, int argc, char **argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0)
        return CMD_printf("LAG-port Number [1-%d]\n", int(LAG_GROUPS));
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    // A missing argument and a bad one both become 0 and get the same refusal below. The debug
    // message comes before that check, so such a request is logged as LAG 0.
    const uint32_t lag = argc >= 2 ? number(argv[1], 1, LAG_GROUPS) : 0;
    DM_LogMsg(id, LAG_DEBUG,
              "LAG_rmon_statistics_clear_command_rmon_entity: *** DEBUG ***\tClear RMON stats for LAG-port num[%d]\n",
              int(lag));
    if (lag == 0)
        return refuse(ERRNO_LAG_CLEAR_NUMBER);
    return clear_lag(lag, "LAG_rmon_statistics_clear_command_rmon_entity");
}

// The first group of attributes is read before anything is printed, so a failure there leaves no
// partial block.
int LAG_port_status(ENTITY_ID id, uint32_t detailed)
{
    static const char *const ROLES[] = {"Master port", "Alternate port", "Root port", "Designated Port",
                                        "Disabled",    "Backup port",    "None"};
    static const char *const STATES[] = {"Discarding", "Listening", "Learning", "Forwarding", "Blocking"};
    uint32_t role = 0, state = 0, admin = 0, oper = 0;
    char mac[18] = {};
    int old = DM_SetPrivilege(4);
    // The single | runs all the reads even after one fails, where || would stop at the first
    // nonzero result. The privilege is restored before err is tested, so the error path does not
    // keep it.
    int err = DM_IntGetByName(id, "role", 0, &role, DO_DEF) | DM_IntGetByName(id, "state", 0, &state, DO_DEF) |
              DM_IntGetByName(id, "admin", 0, &admin, DO_DEF) | DM_IntGetByName(id, "oper-status", 0, &oper, DO_DEF) |
              DM_BufferGetByName(id, "mac-address", 0, sizeof mac, mac, DO_DEF);
    DM_SetPrivilege(old);
    if (err != OK)
        return lag_unexpected("DM_IntGetByName(id, ROLE / STATE / ADMIN / OPER_STATUS / MAC_ADDRESS)", __LINE__);
    // The 18 bytes hold a 17-character address such as "aa:bb:cc:dd:ee:ff" and its terminator,
    // which is forced here in case the read fills the whole buffer.
    mac[sizeof mac - 1] = '\0';
    // The bound protects the table index: role 6 gives "None", and 7 or more gives "Disabled".
    const char *role_text = role <= 6 && role != 4 ? ROLES[role] : "Disabled";
    CMD_printf("----------------\n");
    CMD_printf("LAG-port num[%d]\n", int(LAG_get_group(id)));
    CMD_printf("----------------\n");
    CMD_printf("Port admin is %s, Operational status is %s\n", admin == BRIDGE_ENABLE ? "Enabled" : "Disabled",
               oper == 1 ? "Up" : "Down");
    CMD_printf("MAC address - %s\n", mac);
    if (detailed == 0)
        return CMD_printf("Port Role - %s\n", role_text);
    CMD_printf("Port Role - %s, Port state - %s\n", role_text, state <= 4 ? STATES[state] : "Disabled");
    // These are read only for the detailed form. A failure here comes after the lines above have
    // already been printed.
    uint32_t priority = 0, cost = 0, edge = 0;
    old = DM_SetPrivilege(4);
    err = DM_IntGetByName(id, "priority", 0, &priority, DO_DEF) | DM_IntGetByName(id, "path-cost", 0, &cost, DO_DEF) |
          DM_IntGetByName(id, "edge-port", 0, &edge, DO_DEF);
    DM_SetPrivilege(old);
    if (err != OK)
        return lag_unexpected("DM_IntGetByName(id, PRIORITY / PATH_COST / EDGE_PORT)", __LINE__);
    CMD_printf("Port priority - %d, Path cost - %d\n", int(priority), int(cost));
    return CMD_printf("Edge port - %s\n", edge == 1 ? "Yes" : "No");
}
