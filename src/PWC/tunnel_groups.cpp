// The card's PSN tunnel protection groups: three persisted columns written only by the
// commands, the active tunnel and the switch counter asked of the card and kept for two
// ticks, the 12-byte group record, the pair a group must be made of, the operator's switch
// and the card's report of one, the queries of the other tables and the replay.
#include "PWC/tunnel_groups.h"

#include "PWC/PWC.h"
#include "PWC/pwc_table.h"
#include "PWC/pws_queries.h"
#include "PWC/tunnels_queries.h"
#include "comm/comm.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/decimal.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Stores each PSN tunnel group in the row numbered like its id; a zero "tunnel-group-id" marks the
// row as free. Adding and deleting run under the table lock: the group is checked, the card is
// told, and only then is the row written, so a refusal by the card leaves the row as it was. The
// replay walks the same rows and sends the used ones again. Reads of the active tunnel and the
// switch counter go through get hooks, which ask the card or rely on a one-row cache that the
// compute step runs down. The queries at the end find the table by its path and read the rows.
const char *const TUNNEL_GROUPS = "tunnel-groups";
const char *const FILE_NAME = "../PWC/TunnelGroups.c";
const char *const PROT_SWITCH_EVENT = "pwc-tunnel-prot-switch";
constexpr int ROWS = NUM_PSN_TUNNEL_GROUPS;
// A record is three big-endian words of 4 bytes, hence 12. STATS_READ and STATS_CLEAR travel to
// the card as the second word of the statistics request.
constexpr uint32_t RECORD_SIZE = 12, CACHE_TICKS = 2, STATS_READ = 0, STATS_CLEAR = 1, PWC_TRUE = 1;
// These are the stored values of "curr-active-tunnel" and index active_names. They run opposite to
// the card's word, where 1 means that the primary is active.
constexpr uint32_t ACTIVE_PRIMARY = 0, ACTIVE_SECONDARY = 1;
constexpr uint32_t DEBUG_GROUPS = 0x4000000u;
// ERR_GROUP_MEMBER covers two refusals of a new group, a tunnel already in another group and a
// tunnel used by a PW; the printed line tells them apart. ERR_GROUP_CARRIES_PW belongs to the
// deletion.
constexpr int ERR_GROUP_MEMBER = 9842, ERR_GROUP_CARRIES_PW = 9843, ERR_GROUP_EXISTS = 9844, ERR_NO_GROUP = 9845;

// The countdowns and their rows: set by client threads, counted down by the compute thread.
struct TUNNEL_GROUPS_USER_DATA {
    PWC_COMMON_USER_DATA common;
    // Ticks for which the value in memory still counts as fresh; at 0 the next read goes to the
    // card. Each cache remembers a single row, so reading row 3, then row 5, then row 3 again
    // sends three requests even within one tick.
    uint32_t get_status_remaining_time;
    uint32_t get_statistics_remaining_time;
    // Signed because it is compared with a row number and starts at -1, which matches no row.
    int32_t last_instance_status_reported;
    int32_t last_instance_statistics_reported;
};

int unexpected(const char *call, int line) { return PWC_TABLE_unexpected(FILE_NAME, call, line); }
// Callers return this result as their own, so it has to stay a failure value.
int check_line(const char *condition, const char *function, int line)
{
    return PWC_TABLE_check(FILE_NAME, condition, function, line);
}

TUNNEL_GROUPS_USER_DATA *user_data_of(ENTITY_ID id)
{
    return static_cast<TUNNEL_GROUPS_USER_DATA *>(DM_GetUserData(id));
}

// DO_MEM takes the stored value without calling a get hook. The hooks below depend on that: they
// read their own column through here and would otherwise call themselves again. The id may also be
// another table's entity, as tunnel_facts does with the tunnels.
int read_column(ENTITY_ID id, const char *column, int instance, uint32_t *value)
{
    if (DM_IntGetByName(id, column, instance, value, DO_MEM) != OK)
        return unexpected((std::string("DM_IntGetByName(id, ") + column + ", instance, &value, DO_MEM)").c_str(), __LINE__);
    return OK;
}
// Used for the two columns that mirror the card. The three persisted columns are written by
// write_row with the command flags instead.
int write_memory(ENTITY_ID id, const char *column, int instance, uint32_t value)
{
    if (DM_IntSetByName(id, column, instance, value, DO_MEM) != OK)
        return unexpected((std::string("DM_IntSetByName(id, ") + column + ", instance, value, DO_MEM)").c_str(), __LINE__);
    return OK;
}

// For the queries that other tables call without knowing this table's entity id.
int find_table(ENTITY_ID *id, const char *function)
{
    if (DM_EntityFind(TUNNEL_GROUPS_PATH, id) != OK)
        return check_line("DM_EntityFind(ENTITY_TUNNEL_GROUPS_PATH, &id) != OK", function, __LINE__);
    return OK;
}

// A group's row as stored; id 0 when the row holds none.
struct Group {
    uint32_t id = 0, primary = 0, secondary = 0;
};
// Stops at the first column that fails, leaving the later fields as they were, so the group must
// not be used after an ERROR.
int read_group(ENTITY_ID id, int row, Group *g)
{
    if (read_column(id, "tunnel-group-id", row, &g->id) != OK ||
        read_column(id, "tunnel-id-primary", row, &g->primary) != OK ||
        read_column(id, "tunnel-id-secondary", row, &g->secondary) != OK)
        return ERROR;
    return OK;
}

// Whether a row holds a group (false, logged, when it cannot be read).
int group_exists(ENTITY_ID id, uint32_t group_id, bool *exists)
{
    int instance = PWC_COMMON_INVALID_INSTANCE;
    // An id outside 1..ROWS also ends here as ERROR, not as "does not exist". On ERROR the
    // caller's flag is left untouched, so the return value has to be tested first.
    if (TUNNEL_GROUPS_get_instance_by_id(id, group_id, &instance) != OK)
        return ERROR;
    *exists = instance != PWC_COMMON_INVALID_INSTANCE;
    return OK;
}

// ---------------------------------------------------------------------------------------
// Card messages

int send_create_message(ENTITY_ID id, uint32_t group_id, const Group *given, int is_validation)
{
    // Holds the stored group when the caller passes none. The add command passes its own, because
    // its row is not written until the card has accepted the message; the replay passes null and
    // the row is read.
    Group row;
    if (given == nullptr) {
        // The group id serves directly as the row number, a rule that holds throughout the table.
        if (read_group(id, int(group_id), &row) != OK)
            return ERROR;
        given = &row;
    }
    uint8_t record[RECORD_SIZE];
    // Group 3 with tunnels 10 and 20 is sent as 00 00 00 03, 00 00 00 0A, 00 00 00 14.
    be_put32(record, group_id);
    be_put32(record + 4, given->primary);
    be_put32(record + 8, given->secondary);
    // Validation and creation carry the same record; only the message type tells the card which
    // one is meant.
    uint32_t type = is_validation ? PWC_MSG_TYPE_VALIDATE_PSN_TUNNEL_GROUP : PWC_MSG_TYPE_CREATE_PSN_TUNNEL_GROUP;
    return PWC_TABLE_send(id, 0, record, sizeof record, type);
}

int send_delete_message(ENTITY_ID id, uint32_t group_id)
{
    // Same size as the create record, but only the id is filled in; the two tunnel words stay
    // zero.
    uint8_t record[RECORD_SIZE] = {};
    be_put32(record, group_id);
    return PWC_TABLE_send(id, 0, record, sizeof record, PWC_MSG_TYPE_DELETE_PSN_TUNNEL_GROUP);
}

// One GET request with a 4-byte reply, judged by its status.
int get_request(ENTITY_ID id, int instance, const uint8_t *message, uint32_t size, uint32_t type, uint32_t *word,
                const char *function)
{
    uint8_t reply[4] = {};
    uint32_t status = 0;
    if (PWC_COMMON_send_packet_and_wait(id, message, size, type, reply, sizeof reply, &status, PWC_REQUEST_POOL_GET) !=
        OK)
        return check_line("PWC_COMMON_send_packet_and_wait(id, &msg, sizeof(msg), type, &reply, sizeof(reply), "
                          "&status, PWC_REQUEST_POOL_GET) != OK",
                          function, __LINE__);
    // The exchange itself worked, but the card answered with an error. The instance serves only
    // this report, and the caller's word is not changed, so nothing wrong enters the cache.
    if (status != PWC_STATUS_OK) {
        PWC_COMMON_analyze_get_reply_status(id, instance, status, type);
        return ERROR;
    }
    *word = be_get32(reply);
    return OK;
}

// The active tunnel of a row, from the card unless the same row was read within two ticks.
int get_statuses(ENTITY_ID id, int instance)
{
    TUNNEL_GROUPS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    // A hit needs both a running countdown and the same row. Nothing is copied on a hit: the value
    // is already in "curr-active-tunnel", where the hook reads it afterwards.
    if (PWC_COMMON_load(u->get_status_remaining_time) != 0 && PWC_COMMON_load(u->last_instance_status_reported) == instance)
        return OK;
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
    uint32_t group_id = 0;
    if (read_column(id, "tunnel-group-id", instance, &group_id) != OK)
        return ERROR;
    uint8_t message[4];
    be_put32(message, group_id);
    uint32_t primary_active = 0;
    if (get_request(id, instance, message, sizeof message, PWC_MSG_TYPE_GET_PSN_TUNNEL_GROUP_STATUS, &primary_active,
                    "sTUNNEL_GROUPS_get_statuses") != OK)
        return ERROR;
    // Reached only after a good reply, so a failed request never marks the row as fresh and the
    // next read asks again.
    PWC_COMMON_store(u->last_instance_status_reported, instance);
    PWC_COMMON_store(u->get_status_remaining_time, CACHE_TICKS);
    // The card answers whether the primary is active: 1 is stored as 0 (primary), any other word
    // as 1 (secondary).
    return write_memory(id, "curr-active-tunnel", instance,
                        primary_active == PWC_TRUE ? ACTIVE_PRIMARY : ACTIVE_SECONDARY);
}

// The switch counter of a row: read (cached as the status), or cleared on the card.
int get_statistics(ENTITY_ID id, int instance, uint32_t clear)
{
    TUNNEL_GROUPS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    // Only a plain read may be answered from the cache; a clear has to reach the card every time,
    // even if the row was read a moment ago.
    if (clear == STATS_READ && PWC_COMMON_load(u->get_statistics_remaining_time) != 0 &&
        PWC_COMMON_load(u->last_instance_statistics_reported) == instance)
        return OK;
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
    uint32_t group_id = 0;
    if (read_column(id, "tunnel-group-id", instance, &group_id) != OK)
        return ERROR;
    // The group id, then the read or clear word: clearing group 3 sends 00 00 00 03, 00 00 00 01.
    uint8_t message[8];
    be_put32(message, group_id);
    be_put32(message + 4, clear);
    uint32_t counter = 0;
    if (get_request(id, instance, message, sizeof message, PWC_MSG_TYPE_GET_PSN_TUNNEL_GROUP_STATISTICS, &counter,
                    "sTUNNEL_GROUPS_get_statistics") != OK)
        return ERROR;
    PWC_COMMON_store(u->last_instance_statistics_reported, instance);
    PWC_COMMON_store(u->get_statistics_remaining_time, CACHE_TICKS);
    // After a clear the stored counter becomes 0 whatever number the reply carried. The cache was
    // restarted just above, so a read of this row in the next ticks shows that 0 without a new
    // request.
    return write_memory(id, "num-prot-switches", instance, clear == STATS_CLEAR ? 0 : counter);
}

int CURR_ACTIVE_TUNNEL_get(ENTITY_ID id, int instance, uint32_t *value)
{
    DM_CHECK(value == NULL, ERROR);
    // Tested before the cache is consulted, so a cached value is not given out once the card has
    // stopped being ready.
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
    if (get_statuses(id, instance) != OK)
        return ERROR;
    if (DM_IntGetByName(id, "curr-active-tunnel", instance, value, DO_MEM) != OK)
        unexpected("DM_IntGetByName(id, CURR_ACTIVE_TUNNEL, instance, value, DO_MEM)", __LINE__);
    return OK;
}

// Get hook of "num-prot-switches". get_statistics leaves the number in memory on a cache hit and
// on a miss alike, so the final read is the same for both.
int NUM_PROT_SWITCHES_get(ENTITY_ID id, int instance, uint32_t *value)
{
    DM_CHECK(value == NULL, ERROR);
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
    if (get_statistics(id, instance, STATS_READ) != OK)
        return ERROR;
    return read_column(id, "num-prot-switches", instance, value);
}

// Raised both for a switch reported by the card and for one ordered by the operator. A failure is
// logged and not returned, since the switch itself has already happened.
void set_switch_event(ENTITY_ID id, uint32_t group_id)
{
    // Room for three digits and the terminator; snprintf would cut a longer number.
    char text[4];
    std::snprintf(text, sizeof text, "%d", int(group_id));
    if (DM_EventSetByName(id, PROT_SWITCH_EVENT, 0, text) != OK)
        unexpected("DM_EventSetByName(id, PWC_TUNNEL_PROT_SWITCH, 0, text)", __LINE__);
}

// The card switched a group: only the event; the cached reads run out on their own.
int protection_switched_handler(ENTITY_ID id, COM_NOTIFY_DATA *comm)
{
    PWC_MESSAGE_HEADER header;
    const uint8_t *payload = nullptr;
    DM_CHECK(PWC_COMMON_get_message(comm, &header, &payload) != OK, ERROR);
    // The report must be exactly two words, the group id and the active flag. The test comes
    // before the reads below, which would otherwise run past a shorter payload.
    if (header.size != 8)
        return check_line("header->size != sizeof(PWC_PSN_TUNNEL_GROUP_PROTECTION_SWITCHED_REPORT)",
                          "sTUNNEL_GROUPS_protection_switched_handler", __LINE__);
    uint32_t group_id = be_get32(payload), active = be_get32(payload + 4);
    set_switch_event(id, group_id);
    // The flag has the same sense as in the status reply: 1 stands for the primary.
    DM_LogMsg(id, DEBUG_GROUPS, "Tunnel Group protection switching reported for group %d (active is - %s)\n",
              int(group_id), active == 1 ? "PRIMARY" : "SECONDARY");
    return OK;
}

// ---------------------------------------------------------------------------------------
// The replay

int send_row(ENTITY_ID id, int row, int is_validation)
{
    uint32_t group_id = 0;
    if (TUNNEL_GROUPS_get_id_by_instance(id, row, &group_id) != OK)
        return ERROR;
    // The replay gets three answers from a row: 0 for a free row with nothing sent, 1 for a group
    // sent, -1 for a failed send.
    if (group_id == 0)
        return 0;
    return send_create_message(id, group_id, nullptr, is_validation) == OK ? 1 : -1;
}

// Registered in entity_def as the table's way to send its configuration. The validation flag
// passes unchanged through send_row to the choice of message type.
int send_config_to_card(ENTITY_ID id, int is_validation)
{
    return PWC_TABLE_replay(id, "sTUNNEL_GROUPS_send_config_to_card", ROWS, is_validation, send_row);
}

// ---------------------------------------------------------------------------------------
// Commands

int bad_group_id(const char *word)
{
    CMD_printf("Bad tunnel group id: %s. Should be in range [%d..%d]\n", word, 1, ROWS);
    return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
}

// The range matters beyond the message: the id becomes a row number, so nothing below 1 or above
// ROWS may get past this point.
int group_id_argument(const char *word, uint32_t *group_id)
{
    if (!parse_decimal(word, 1, ROWS, group_id))
        return bad_group_id(word);
    return OK;
}

int group_help() { return CMD_printf("Tunnel group id [%d-%d]\n", 1, ROWS); }

// The help of a command whose only argument is a group id.
int one_group_help(int position) { return position == 1 ? group_help() : CMD_printf("<cr>\n"); }

// An existing group named by the command's word, or the refusal.
int existing_group(ENTITY_ID id, const char *word, uint32_t *group_id)
{
    // Takes no table lock. The switch, show and clear commands use it; the delete command tests
    // existence again inside its lock instead.
    if (group_id_argument(word, group_id) != OK)
        return ERROR;
    bool exists = false;
    if (group_exists(id, *group_id, &exists) != OK)
        return ERROR;
    return exists ? OK : PWC_TABLE_refuse(ERR_NO_GROUP);
}

// The instance must be looked up before the other fields can be read, because tunnel_facts uses it
// as the row in the tunnels table.
struct TunnelFacts {
    int instance = PWC_COMMON_INVALID_INSTANCE;
    uint32_t psn = 0, ma = 0, dest = 0, next_hop = 0;
};

int tunnel_facts(ENTITY_ID tunnels, uint32_t tunnel_id, TunnelFacts *t)
{
    // The id passed here is the tunnels entity, not this table's. On failure the tunnel id goes
    // where other callers pass a line number, so the log shows which tunnel could not be read.
    if (read_column(tunnels, "psn-type", t->instance, &t->psn) != OK ||
        read_column(tunnels, "ma-id", t->instance, &t->ma) != OK ||
        read_column(tunnels, "dest-ip-addr", t->instance, &t->dest) != OK ||
        read_column(tunnels, "next-hop-ip", t->instance, &t->next_hop) != OK)
        return unexpected("sTUNNEL_GROUPS_get_tunnel_params(tunnel_id)", int(tunnel_id));
    return OK;
}

// Common end of the four pair checks: both values go to the debug log, the plain sentence to the
// operator, and each mismatch gets the same refusal code. Addresses are logged as single decimal
// numbers.
int pair_refused(ENTITY_ID id, const Group &g, const TunnelFacts &p, const TunnelFacts &s, const char *what,
                 uint32_t pv, uint32_t sv, const char *message)
{
    DM_LogMsg(id, DEBUG_GROUPS, "%s: Primary tunnel id=%d instance=%d %s=%u, secondary tunnel id=%d instance=%d %s=%u\n",
              "sTUNNEL_GROUPS_add_cmd_validate_params", int(g.primary), p.instance, what, pv, int(g.secondary),
              s.instance, what, sv);
    CMD_printf("%s", message);
    return PWC_TABLE_refuse(PWC_ERR_WRONG_STATE);
}

// The checks of a new group, in order; the first failure refuses it.
int validate_add(ENTITY_ID id, const Group &g)
{
    bool exists = false;
    if (group_exists(id, g.id, &exists) != OK)
        return ERROR;
    if (exists)
        return PWC_TABLE_refuse(ERR_GROUP_EXISTS);
    PWC_ENTITY_TREE *tree = PWC_COMMON_get_entity_tree(id);
    DM_CHECK(tree == NULL, ERROR);
    ENTITY_ID tunnels = tree->tunnels_id;
    TunnelFacts p, s;
    // Lets each check run over both tunnels with the right word in its message. The pointers fill
    // in p and s, which the comparisons further down read.
    const struct {
        const char *role;
        uint32_t tunnel;
        TunnelFacts *facts;
    } members[] = {{"Primary", g.primary, &p}, {"Secondary", g.secondary, &s}};
    // Goes first because it finds the row numbers that tunnel_facts needs; a tunnel that does not
    // exist stops the command here.
    for (const auto &m : members) {
        if (TUNNELS_get_instance_by_id(tunnels, m.tunnel, &m.facts->instance) != OK)
            return ERROR;
        if (m.facts->instance == PWC_COMMON_INVALID_INSTANCE) {
            CMD_printf("%s tunnel %d does not exist\n", m.role, int(m.tunnel));
            return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
        }
    }
    // A tunnel may belong to one group only, in either role. TUNNEL_GROUPS_uses_tunnel depends on
    // this when it returns the first match.
    for (const auto &m : members) {
        uint32_t other = 0;
        if (TUNNEL_GROUPS_uses_tunnel(m.tunnel, &other) != OK)
            return ERROR;
        if (other != 0) {
            CMD_printf("Tunnel %d is assigned to another Tunnel Protection group, id %d\n", int(m.tunnel), int(other));
            return PWC_TABLE_refuse(ERR_GROUP_MEMBER);
        }
    }
    // A tunnel that a PW already uses directly cannot become a member of a group.
    for (const auto &m : members) {
        uint32_t pw = 0;
        if (PWS_pw_uses_tunnel(m.tunnel, &pw) != OK)
            return unexpected("PWS_pw_uses_tunnel(tunnel_id, &pw_id)", __LINE__);
        if (pw != 0) {
            CMD_printf("Tunnel %d is assigned to PW, id %d\n", int(m.tunnel), int(pw));
            return PWC_TABLE_refuse(ERR_GROUP_MEMBER);
        }
    }
    if (tunnel_facts(tunnels, g.primary, &p) != OK || tunnel_facts(tunnels, g.secondary, &s) != OK)
        return ERROR;
    // An "ma-id" of 0 means that no Maintenance Association is assigned; both tunnels need one.
    if (p.ma == 0 || s.ma == 0)
        return pair_refused(id, g, p, s, "ma-id", p.ma, s.ma,
                            "Primary or Secondary tunnel is not assigned to Maintenance Association\n");
    // Other queries rely on this equality: they answer for the group's type by looking at the
    // primary alone.
    if (p.psn != s.psn)
        return pair_refused(id, g, p, s, "type", p.psn, s.psn, "Primary and Secondary tunnels have different PSN types\n");
    if (p.psn == PSN_TYPE_UDPIP) {
        if (p.dest != s.dest)
            return pair_refused(id, g, p, s, "dest-ip-addr", p.dest, s.dest,
                                "Primary and Secondary tunnels have different dest-ip-addr\n");
        if (p.next_hop == s.next_hop)
            return pair_refused(id, g, p, s, "next-hop-ip", p.next_hop, s.next_hop,
                                "Primary and Secondary tunnels have the same next-hop-ip\n");
    }
    return OK;
}

// The caller holds the table lock. The first failing write stops the rest, which makes the order
// of the columns below matter.
int write_row(ENTITY_ID id, const Group &g, bool add)
{
    int row = int(g.id);
    auto write = [&](const char *column, uint32_t value) {
        if (DM_IntSetByName(id, column, row, value, PWC_PARAM_COMMAND_FLAGS) != OK)
            return check_line((std::string("DM_IntSetByName(id, ") + column + ", instance, value, flags) != OK").c_str(),
                              add ? "TUNNEL_GROUPS_ADD_TUNNEL_GROUP_cmd" : "TUNNEL_GROUPS_DELETE_TUNNEL_GROUP_cmd",
                              __LINE__);
        return OK;
    };
    // The id goes last because it is what marks the row as used. If a tunnel write fails, the id
    // is still 0 and the row counts as free; a reader that sees the id finds both tunnels already
    // in place.
    if (add)
        return write("tunnel-id-primary", g.primary) == OK && write("tunnel-id-secondary", g.secondary) == OK &&
                       write("tunnel-group-id", g.id) == OK
                   ? OK
                   : ERROR;
    // The reverse order: clearing the id first frees the row at once. Should a later write fail,
    // the tunnel ids left behind are ignored, because the queries look at the group id first.
    return write("tunnel-group-id", 0) == OK && write("tunnel-id-primary", 0) == OK &&
                   write("tunnel-id-secondary", 0) == OK
               ? OK
               : ERROR;
}

int ADD_TUNNEL_GROUP_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position)) {
        if (position == 1)
            return group_help();
        if (position == 2 || position == 3)
            return CMD_printf(position == 2 ? "Primary tunnel id [%d-%d]\n" : "Secondary tunnel id [%d-%d]\n", 1,
                              PSN_TUNNEL_ID_MAX);
        return CMD_printf("<cr>\n");
    }
    // The command's own name counts as a word, so three arguments make 4.
    if (argc != 4)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    Group g;
    uint32_t v[3] = {};
    // One format and upper limit per argument, in the order of the command line; the lower limit
    // is 1 for each, so 0 can never be entered as a group or a tunnel.
    const struct {
        const char *format;
        int high;
    } arguments[] = {{"Bad tunnel group id: %s. Should be in range [%d..%d]\n", ROWS},
                     {"Bad primary tunnel id: %s. Should be in range [%d..%d]\n", PSN_TUNNEL_ID_MAX},
                     {"Bad secondary tunnel id: %s. Should be in range [%d..%d]\n", PSN_TUNNEL_ID_MAX}};
    for (int i = 0; i < 3; i++) {
        if (!parse_decimal(argv[i + 1], 1, arguments[i].high, &v[i])) {
            CMD_printf(arguments[i].format, argv[i + 1], 1, arguments[i].high);
            return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
        }
    }
    g.id = v[0];
    g.primary = v[1];
    g.secondary = v[2];
    // Has to be caught here: validate_add looks at each tunnel by itself and compares next hops
    // only for UDP/IP, so the same tunnel given twice could otherwise pass with another type.
    if (g.primary == g.secondary) {
        CMD_printf("Secondary tunnel cannot be equal to primary\n");
        return PWC_TABLE_refuse(PWC_ERR_BAD_ARGUMENT);
    }
    // A negative answer means that the mode could not be read, which also ends the command. Unlike
    // a deletion, an addition is refused outright in recovery mode.
    int recovery = PWC_TABLE_recovery_mode();
    if (recovery < 0)
        return ERROR;
    if (recovery == 1)
        return PWC_TABLE_refuse(PWC_ERR_RECOVERY_MODE);
    const char *function = "TUNNEL_GROUPS_ADD_TUNNEL_GROUP_cmd";
    // Held from the checks to the last write, so no other add or delete can take the row or the
    // tunnels in between. From here on failures are gathered in rc instead of returned, so that
    // the unlock is always reached.
    PWC_COMMON_USER_DATA *user_data = PWC_TABLE_lock(id, FILE_NAME, function, __LINE__);
    if (user_data == nullptr)
        return ERROR;
    int rc = validate_add(id, g);
    if (rc == OK && PWC_TABLE_card_ready() != 1)
        rc = PWC_TABLE_card_not_ready();
    // Sent before the row is written, so the group is passed along rather than read back; if the
    // send fails, no row appears.
    if (rc == OK && send_create_message(id, g.id, &g, 0) != OK)
        rc = ERROR;
    if (rc == OK)
        rc = write_row(id, g, true);
    PWC_TABLE_unlock(user_data, function, __LINE__);
    return rc;
}

// Runs with the table lock held by DELETE_TUNNEL_GROUP_cmd. Being a separate function, it can
// return early at any step while the caller still unlocks.
int delete_locked(ENTITY_ID id, uint32_t group_id)
{
    bool exists = false;
    if (group_exists(id, group_id, &exists) != OK)
        return ERROR;
    if (!exists)
        return PWC_TABLE_refuse(ERR_NO_GROUP);
    int recovery = PWC_TABLE_recovery_mode();
    if (recovery < 0)
        return ERROR;
    // Outside recovery mode the group must be free of PWs and the card must take the deletion
    // before the row goes. In recovery mode both steps are skipped and only the stored row is
    // cleared.
    if (recovery == 0) {
        uint32_t pw = 0;
        if (PWS_pw_uses_tunnel_group(group_id, &pw) != OK)
            return unexpected("PWS_pw_uses_tunnel_group(group_id, &pw_id)", __LINE__);
        if (pw != 0) {
            CMD_printf("Tunnel group %d is assigned to PW %d\n", int(group_id), int(pw));
            return PWC_TABLE_refuse(ERR_GROUP_CARRIES_PW);
        }
        if (PWC_TABLE_card_ready() != 1)
            return PWC_TABLE_card_not_ready();
        if (send_delete_message(id, group_id) != OK)
            return ERROR;
    }
    // Only the id is needed, to pick the row; write_row puts zeros in all three columns when
    // deleting.
    Group g;
    g.id = group_id;
    return write_row(id, g, false);
}

int DELETE_TUNNEL_GROUP_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position))
        return one_group_help(position);
    if (argc != 2)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    uint32_t group_id = 0;
    if (group_id_argument(argv[1], &group_id) != OK)
        return ERROR;
    const char *function = "TUNNEL_GROUPS_DELETE_TUNNEL_GROUP_cmd";
    // Taken after the argument has been parsed, so a mistyped id never waits for the lock. The
    // existence test is made under it.
    PWC_COMMON_USER_DATA *user_data = PWC_TABLE_lock(id, FILE_NAME, function, __LINE__);
    if (user_data == nullptr)
        return ERROR;
    int rc = delete_locked(id, group_id);
    PWC_TABLE_unlock(user_data, function, __LINE__);
    return rc;
}

int SWITCH_TO_STANDBY_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position))
        return one_group_help(position);
    if (argc != 2)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    uint32_t group_id = 0;
    if (existing_group(id, argv[1], &group_id) != OK)
        return ERROR;
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
    // The card gets only the group id and no target tunnel, since the request is simply to move to
    // the standby one.
    uint8_t message[4];
    be_put32(message, group_id);
    if (PWC_TABLE_send(id, int(group_id), message, sizeof message, PWC_MSG_TYPE_PSN_TUNNEL_GROUP_SWITCH_TO_STANDBY) !=
        OK)
        return ERROR;
    // Set only after the send succeeded. The status cache is not reset, so a show shortly
    // afterwards can still give the earlier tunnel until the countdown ends.
    set_switch_event(id, group_id);
    DM_LogMsg(id, DEBUG_GROUPS, "Tunnel Group protection switched by user for group %d\n", int(group_id));
    return OK;
}

// Shared by the header, the separator and the group lines; the five widths follow the order of the
// cells between the '|' marks, so a new column has to be added in all of them.
const int show_widths[] = {8, 19, 19, 10, 18};

void show_header()
{
    CMD_PrintFormatArray(5, "group-id|primary-tunnel-id|secondary-tunnel-id|active|num-prot-switches", '|', 1,
                         show_widths);
    PWC_COMMON_print_table_header_separator(5, show_widths);
}

// One group's line: its active tunnel and counter through their hooks (at most a request
// each, and none for either within two ticks of the last). A value the card cannot give (it
// is not ready, or not fitted) leaves its cell empty, as a tunnel's actual remote MAC does:
// the stored tunnels still show, and the line counts as failed.
int show_group(ENTITY_ID id, int row)
{
    Group g;
    if (read_group(id, row, &g) != OK)
        return ERROR;
    char active[21] = "";
    uint32_t switches = 0;
    // DO_DEF, unlike DO_MEM, goes through the get hook and so may ask the card. The value is
    // fetched as text, one of active_names, and the longest of these fits the buffer easily.
    bool have_active = DM_GetParamByName(id, "curr-active-tunnel", row, int(sizeof active), active, DO_DEF) == OK;
    bool have_switches = DM_IntGetByName(id, "num-prot-switches", row, &switches, DO_DEF) == OK;
    char line[128];
    // The temporary string made by to_string lives until the end of this statement, so its
    // characters are still valid while snprintf copies them.
    std::snprintf(line, sizeof line, "%d|%d|%d|%s|%s", int(g.id), int(g.primary), int(g.secondary),
                  have_active ? active : "", have_switches ? std::to_string(int(switches)).c_str() : "");
    CMD_PrintFormatArray(5, line, '|', 1, show_widths);
    return have_active && have_switches ? OK : ERROR;
}

int SHOW_TUNNEL_GROUP_BY_ID_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position))
        return position == 1 ? CMD_printf("Tunnel group id [%d-%d]\n%s", 1, ROWS, "<cr>") : CMD_printf("<cr>\n");
    if (argc > 2)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    // The group is looked up before the header is printed, so an unknown id gives only the refusal
    // and no empty table.
    if (argc == 2) {
        uint32_t group_id = 0;
        if (existing_group(id, argv[1], &group_id) != OK)
            return ERROR;
        show_header();
        return show_group(id, int(group_id));
    }
    int shown = 0;
    for (int row = 1; row <= ROWS; row++) {
        uint32_t group_id = 0;
        if (TUNNEL_GROUPS_get_id_by_instance(id, row, &group_id) != OK)
            return ERROR;
        if (group_id == 0)
            continue;
        // The header waits for the first used row; with no groups at all, only the "No tunnel
        // groups" line appears.
        if (shown++ == 0)
            show_header();
        if (show_group(id, row) != OK)
            return ERROR;
    }
    if (shown == 0)
        CMD_printf("No tunnel groups\n");
    return OK;
}

int clear_counter(ENTITY_ID id, int row)
{
    if (PWC_TABLE_card_ready() != 1)
        return PWC_TABLE_refuse(PWC_ERR_NOT_READY);
    // Uses the same exchange as a read, with the clear word set; that path also puts 0 in the
    // stored counter.
    if (get_statistics(id, row, STATS_CLEAR) != OK)
        return unexpected("sTUNNEL_GROUPS_get_statistics(id, instance, PWC_STATS_CLEAR)", __LINE__);
    return OK;
}

int CLEAR_COUNTER_OF_PROT_SWITCHES_cmd(uint32_t id, int argc, char **argv)
{
    int position = 0;
    if (PWC_TABLE_wants_help(&argc, argv, &position))
        return position == 1 ? CMD_printf("Tunnel group id [%d-%d]\n%s", 1, ROWS, "<cr>") : CMD_printf("<cr>\n");
    if (argc > 2)
        return PWC_TABLE_refuse(PWC_ERR_ARG_COUNT);
    if (argc == 2) {
        uint32_t group_id = 0;
        if (existing_group(id, argv[1], &group_id) != OK)
            return ERROR;
        return clear_counter(id, int(group_id));
    }
    // Without an argument the used rows are cleared in ascending order. The first failure ends the
    // command, and the groups before it stay cleared.
    for (int row = 1; row <= ROWS; row++) {
        uint32_t group_id = 0;
        if (TUNNEL_GROUPS_get_id_by_instance(id, row, &group_id) != OK)
            return ERROR;
        if (group_id != 0 && clear_counter(id, row) != OK)
            return ERROR;
    }
    return OK;
}

int DUMP_USER_DATA_cmd(uint32_t id, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    PWC_COMMON_print_user_data(id);
    // Without user data the common lines have still been printed and the command succeeds.
    const TUNNEL_GROUPS_USER_DATA *u = user_data_of(id);
    if (u == nullptr)
        return OK;
    // Loaded through PWC_COMMON_load because other threads may change these fields during the
    // dump. A last instance of -1 means that no row has been read yet.
    CMD_printf("get_status_remaining_time        : %d\n", int(PWC_COMMON_load(u->get_status_remaining_time)));
    CMD_printf("get_statistics_remaining_time    : %d\n", int(PWC_COMMON_load(u->get_statistics_remaining_time)));
    CMD_printf("last_instance_status_reported    : %d\n", int(PWC_COMMON_load(u->last_instance_status_reported)));
    CMD_printf("last_instance_statistics_reported: %d\n", int(PWC_COMMON_load(u->last_instance_statistics_reported)));
    return OK;
}

// ---------------------------------------------------------------------------------------
// The entity

const PWC_TABLE_DEF entity_def = {TUNNEL_GROUPS, FILE_NAME, PWC_MODULE_TUNNEL_GROUPS,
                                  &PWC_ENTITY_TREE::tunnel_groups_id, send_config_to_card,
                                  sizeof(TUNNEL_GROUPS_USER_DATA)};

int TUNNEL_GROUPS_init(ENTITY_ID id)
{
    bool inhibited = false;
    if (PWC_TABLE_init(id, entity_def, &inhibited) != OK)
        return ERROR;
    // An inhibited table counts as a successful start but goes no further: neither the fields
    // below nor PWC_TABLE_init_done are reached.
    if (inhibited)
        return OK;
    TUNNEL_GROUPS_USER_DATA *u = user_data_of(id);
    DM_CHECK(u == NULL, ERROR);
    // No row has the number -1, so the first read asks the card whatever the countdown holds.
    u->last_instance_status_reported = -1;
    u->last_instance_statistics_reported = -1;
    return PWC_TABLE_init_done(id, entity_def);
}

// Runs both caches down. A value stored with 2 is served while the count is 2 or 1, and at 0 the
// card is asked again.
int TUNNEL_GROUPS_compute(ENTITY_ID id)
{
    TUNNEL_GROUPS_USER_DATA *u = user_data_of(id);
    if (u == nullptr)
        return check_line("user_data == NULL", "TUNNEL_GROUPS_compute", __LINE__);
    for (uint32_t *cache : {&u->get_statistics_remaining_time, &u->get_status_remaining_time})
        PWC_COMMON_count_down(cache);
    return OK;
}

// The six request types this table sends, so that their replies are recognised as they arrive. A
// new kind of request has to be listed here too.
const uint32_t reply_types[] = {
    PWC_MSG_TYPE_CREATE_PSN_TUNNEL_GROUP,         PWC_MSG_TYPE_DELETE_PSN_TUNNEL_GROUP,
    PWC_MSG_TYPE_VALIDATE_PSN_TUNNEL_GROUP,       PWC_MSG_TYPE_GET_PSN_TUNNEL_GROUP_STATISTICS,
    PWC_MSG_TYPE_GET_PSN_TUNNEL_GROUP_STATUS,     PWC_MSG_TYPE_PSN_TUNNEL_GROUP_SWITCH_TO_STANDBY};
// Messages the card sends unasked, each with its handler.
const PWC_TABLE_REPORT report_rows[] = {
    {PWC_MSG_TYPE_PSN_TUNNEL_GROUP_PROTECTION_SWITCHED, protection_switched_handler},
};

int TUNNEL_GROUPS_notifications(ENTITY_ID id, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    switch (type) {
    case NOTIFY_COMM: return PWC_TABLE_notify_frame(id, cookie, data, "TUNNEL_GROUPS", reply_types, report_rows);
    case NOTIFY_SYNC: return OK;  // a waiter's marker that the queue got this far
    default: return PWC_TABLE_invalid_notification(id, type);
    }
}

// The order must follow ACTIVE_PRIMARY (0) and ACTIVE_SECONDARY (1), since the stored number
// selects the name.
const char *const active_names[] = {"primary", "secondary"};
// The value 0 has to stay acceptable here and for the tunnel columns, because a deletion writes it
// to free the row.
const DM_INT_DESC id_desc = {nullptr, nullptr, nullptr, 0, 0, ROWS, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC tunnel_desc = {nullptr, nullptr, nullptr, 0, 0, 65535, 0, 0, nullptr, 0, nullptr};
// The hook placed here answers reads of the column, and the number of names is taken from the
// array, so the two cannot drift apart.
const DM_INT_DESC active_desc = {nullptr, CURR_ACTIVE_TUNNEL_get, nullptr, 0, 0, 0, 0, int32_t(std::size(active_names)),
                                 active_names, 0, nullptr};
const DM_INT_DESC switches_desc = {nullptr, NUM_PROT_SWITCHES_get, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0,
                                   nullptr};

// P marks the three configured columns as persistent; H sends reads of the two card columns
// through their get hooks.
constexpr uint32_t P = PARAM_PERSISTANCE, H = PARAM_GETBYHOOK;
// The creator name is used only in the error log, to say which column could not be created.
const struct {
    MK_PARAM row;
    const char *creator;
} param_rows[] = {
    {MK_Int("tunnel-group-id", "PSN Tunnel protection group Id", P, RO_LVL, &id_desc, ROWS), "TUNNEL_GROUP_ID"},
    {MK_Int("tunnel-id-primary", "Primary tunnel id assigned to the protection group", P, RO_LVL, &tunnel_desc, ROWS),
     "TUNNEL_ID_PRIMARY"},
    {MK_Int("tunnel-id-secondary", "Secondary tunnel id assigned to the protection group", P, RO_LVL, &tunnel_desc,
            ROWS),
     "TUNNEL_ID_SECONDARY"},
    {MK_Int("curr-active-tunnel", "Currently active tunnel in tunnel protection group", H, RO_LVL, &active_desc, ROWS),
     "CURR_ACTIVE_TUNNEL"},
    {MK_Int("num-prot-switches", "Number of protection switches in tunnel protection group", H, RO_LVL, &switches_desc,
            ROWS),
     "NUM_PROT_SWITCHES"},
};

DM_ALARM_DESC event_desc = {};
const MK_ALARM event_rows[] = {MK_Event(PROT_SWITCH_EVENT, &event_desc)};

const MK_COMMAND command_rows[] = {
    {"add-tunnel-group",
     "Add a PSN tunnel protection group: add-tunnel-group <id>  <prim-tunnel-id>  <sec-tunnel-id> .", OPERATOR_LVL,
     PWC_CMD_CHANGE_FLAGS, ADD_TUNNEL_GROUP_cmd, nullptr},
    {"delete-tunnel-group", "Delete a PSN tunnel protection group: delete-tunnel-group <id>", OPERATOR_LVL,
     PWC_CMD_CHANGE_FLAGS, DELETE_TUNNEL_GROUP_cmd, nullptr},
    {"show-tunnel-group-by-id", "Show PSN tunnel protection group(s): show-tunnel-group-by-id [id]", OPERATOR_LVL,
     PWC_CMD_SHOW_FLAGS, SHOW_TUNNEL_GROUP_BY_ID_cmd, nullptr},
    {"switch-to-standby", "Switch activity to standby PSN tunnel: switch-to-standby", OPERATOR_LVL,
     PWC_CMD_CHANGE_FLAGS, SWITCH_TO_STANDBY_cmd, nullptr},
    {"clear-counter-of-prot-switches", "Clear counter of protection switches: clear-counter-of-prot-switches",
     OPERATOR_LVL, PWC_CMD_SHOW_FLAGS, CLEAR_COUNTER_OF_PROT_SWITCHES_cmd, nullptr},
    {"dump-user-data", "Dump entity's internal data", INTERNAL_LVL, PWC_CMD_SHOW_FLAGS, DUMP_USER_DATA_cmd, nullptr},
};

}  // namespace

int TUNNEL_GROUPS_create_entity()
{
    // The type comes first because the columns, the event and the commands are attached to it by
    // name. The first failure ends the creation.
    if (MK_CreateType({TUNNEL_GROUPS, "PSN Tunnel Groups", TUNNEL_GROUPS_init, PWC_TABLE_terminate,
                       TUNNEL_GROUPS_compute, TUNNEL_GROUPS_notifications},
                      {}) != OK) {
        log_err("ERROR in TunnelGroups_create_entity() - failed to DM_CreateEntity \n");
        return ERROR;
    }
    // Created one at a time, so that the log can name the column that failed.
    for (const auto &c : param_rows) {
        if (MK_CreateRows(TUNNEL_GROUPS, {{std::span<const MK_PARAM>(&c.row, 1), {}, {}}}) != OK) {
            log_err("ERROR in TUNNEL_GROUPS_create_params() - failed to TunnelGroups_create_param_%s \n", c.creator);
            log_err("ERROR in TUNNEL_GROUPS_create_entity() - failed to TunnelGroups_create_params \n");
            return ERROR;
        }
    }
    if (MK_CreateRows(TUNNEL_GROUPS, {{{}, event_rows, {}}}) != OK) {
        log_err("ERROR in TUNNEL_GROUPS_create_events() - failed to TunnelGroups_create_event_PWC_TUNNEL_PROT_SWITCH \n");
        log_err("ERROR in TUNNEL_GROUPS_create_entity() - failed to TunnelGroups_create_events \n");
        return ERROR;
    }
    if (MK_CreateRows(TUNNEL_GROUPS, {{{}, {}, command_rows}}) != OK ||
        PWC_TABLE_shows_read_stored_rows(TUNNEL_GROUPS, {"show-tunnel-group-by-id"}) != OK) {
        check_line("err != OK", "TUNNEL_GROUPS_create_CLI_commands", __LINE__);
        log_err("ERROR in TUNNEL_GROUPS_create_entity() - failed to TunnelGroups_create_CLI_commands \n");
        return ERROR;
    }
    return OK;
}

// A failure is only logged here; the caller receives ERROR in place of an id and has to test for
// it.
int TUNNEL_GROUPS_create_instance(ENTITY_ID parent)
{
    int id = DM_CreateInstance(TUNNEL_GROUPS, parent, 0);
    if (id == ERROR)
        log_debug("Entity %s: instance creation FAILED\n", TUNNEL_GROUPS);
    return id;
}

// Tells three cases apart: an id out of range is ERROR, a free row is OK with the invalid
// instance, a used row is OK with the row number. For id 3, a stored 3 gives 3 and a stored 0
// gives the invalid instance.
int TUNNEL_GROUPS_get_instance_by_id(ENTITY_ID id, uint32_t group_id, int *instance)
{
    DM_CHECK(instance == NULL, ERROR);
    if (group_id < 1 || group_id > uint32_t(ROWS))
        return check_line("IS_BETWEEN(PSN_TUNNEL_GROUP_ID_MIN, PSN_TUNNEL_GROUP_ID_MAX, group_id) == FALSE",
                          "TUNNEL_GROUPS_get_instance_by_id", __LINE__);
    uint32_t stored = 0;
    if (read_column(id, "tunnel-group-id", int(group_id), &stored) != OK)
        return ERROR;
    *instance = stored != 0 ? int(group_id) : PWC_COMMON_INVALID_INSTANCE;
    return OK;
}

// The reverse lookup. A free row is no error: it gives group id 0, which the loops over the rows
// use to skip it.
int TUNNEL_GROUPS_get_id_by_instance(ENTITY_ID id, int instance, uint32_t *group_id)
{
    DM_CHECK(group_id == NULL, ERROR);
    return read_column(id, "tunnel-group-id", instance, group_id);
}

// The answer is written as 0 or 1 only on success; on ERROR the caller's variable keeps its old
// value.
int TUNNEL_GROUPS_check_group_exists(uint32_t group_id, uint32_t *exists)
{
    DM_CHECK(exists == NULL, ERROR);
    ENTITY_ID id = 0;
    bool found = false;
    if (find_table(&id, "TUNNEL_GROUPS_check_group_exists") != OK || group_exists(id, group_id, &found) != OK)
        return ERROR;
    *exists = found ? 1 : 0;
    return OK;
}

// Gives 0 when no group has the tunnel. It takes no table lock, so validate_add can call it while
// the add command holds that lock.
int TUNNEL_GROUPS_uses_tunnel(uint32_t tunnel_id, uint32_t *group_id)
{
    DM_CHECK(group_id == NULL, ERROR);
    *group_id = 0;
    ENTITY_ID id = 0;
    if (find_table(&id, "TUNNEL_GROUPS_uses_tunnel") != OK)
        return ERROR;
    for (int row = 1; row <= ROWS; row++) {
        Group g;
        if (read_group(id, row, &g) != OK)
            return ERROR;
        // The id is tested as well, so that tunnel numbers left in a freed row do not count as in
        // use.
        if (g.id != 0 && (g.primary == tunnel_id || g.secondary == tunnel_id)) {
            *group_id = g.id;
            return OK;
        }
    }
    return OK;
}

int TUNNEL_GROUPS_any_group_exists(uint32_t *group_id)
{
    DM_CHECK(group_id == NULL, ERROR);
    *group_id = 0;
    ENTITY_ID id = 0;
    if (find_table(&id, "TUNNEL_GROUPS_any_group_exists") != OK)
        return ERROR;
    // Stops at the first used row, so the result is the lowest existing group id, or 0 when the
    // table is empty.
    for (int row = 1; row <= ROWS && *group_id == 0; row++)
        if (TUNNEL_GROUPS_get_id_by_instance(id, row, group_id) != OK)
            return ERROR;
    return OK;
}

int TUNNEL_GROUPS_get_primary_tunnel_id(uint32_t group_id, uint32_t *tunnel_id)
{
    DM_CHECK(tunnel_id == NULL, ERROR);
    ENTITY_ID id = 0;
    int instance = PWC_COMMON_INVALID_INSTANCE;
    if (find_table(&id, "TUNNEL_GROUPS_get_primary_tunnel_id") != OK ||
        TUNNEL_GROUPS_get_instance_by_id(id, group_id, &instance) != OK)
        return ERROR;
    *tunnel_id = 0;
    // A group that does not exist gives OK with tunnel 0, so callers have to look at the tunnel id
    // and not just at the result.
    if (instance == PWC_COMMON_INVALID_INSTANCE)
        return OK;
    return read_column(id, "tunnel-id-primary", instance, tunnel_id);
}

// The primary answers for the whole group, because a group is only accepted when both tunnels have
// the same type.
int TUNNEL_GROUPS_get_psn_type(uint32_t group_id, uint32_t *psn_type)
{
    DM_CHECK(psn_type == NULL, ERROR);
    uint32_t primary = 0;
    if (TUNNEL_GROUPS_get_primary_tunnel_id(group_id, &primary) != OK)
        return ERROR;
    return TUNNELS_get_psn_type(primary, psn_type);
}

// Works through the primary as well; the comparison itself is left to the tunnels table.
int TUNNEL_GROUPS_has_psn_type(uint32_t group_id, uint32_t psn_type, uint32_t *result)
{
    DM_CHECK(result == NULL, ERROR);
    uint32_t primary = 0;
    if (TUNNEL_GROUPS_get_primary_tunnel_id(group_id, &primary) != OK)
        return ERROR;
    return TUNNELS_has_psn_type(primary, psn_type, result);
}
