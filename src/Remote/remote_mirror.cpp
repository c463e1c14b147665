// The far-end mirror's pair table: each remote-* parameter is the far end's copy of one of
// its own local parameters. Each end sends its local values into the other's mirror (once
// per connection, every second or ten seconds, and on every change), and a set of a mirror
// parameter here sets the far end's own parameter and reads it back.
//
// A local value whose module this unit does not have (no instance at its path) is not sent:
// the far end's mirror keeps what it holds, as with a unit without that module.
#define DM_LOG_FILE "Remote/Remote"
#include "Remote/remote_internal.h"

#include "Inventory/Inventory.h"
#include "Mate_IDU/Mate_IDU.h"
#include "Networking/ip_address.h"
#include "comm/comm.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "hw/hw_api_ess.h"
#include "start/global.h"
#include "util/log.h"

#include <cstdio>
#include <cstring>

namespace {

// Which check REMOTE_row_test runs before a mirror parameter is set. T_NONE accepts any value; the
// other three accept without checking until the entity is ready, since a refusal there would
// depend on a link state not yet meaningful.
enum Test { T_NONE, T_CONNECTED, T_ADDRESS, T_ESS };

// One pair of parameters, with the links its messages take. A row's position is part of its
// meaning: the ROW_ constants, ten_second_rows and the hook instantiations all address rows by
// index, so a row inserted in the middle shifts every one of them.
struct PairRow {
    const char *remote;  // the remote-idu parameter
    const char *entity;  // the local value's entity path
    const char *name;    // and parameter
    bool routed;         // read from the main board when the routing decision says so
    int full_link;       // of the once-per-connection send
    uint32_t cookie;     // of the on-change send (0: none)
    int change_link;     // 0: shelf-wide, through "remote-set" on every unit
    int set_link;        // of the set hook's set (0: no set hook)
    int back_link;       // and of its read-back
    Test test;
    bool ess;  // only on boards with the Ethernet sub-system
};

// CO is link 2 and CL is link 3. In a row, 0 in a link column means that the row has no such send,
// except in change_link, where a row with a cookie then goes out shelf-wide.
constexpr int CO = LINK_REMOTE_CO, CL = LINK_REMOTE_CL;
const char *const IP = "/management/networking/ip-address";
const char *const RFU = "/radio/rfu";

// In the order of the once-per-connection send.
const PairRow rows[] = {
    {"remote-ip-address", IP, "ip-address", true, CO, 1, 0, CO, CO, T_ADDRESS, false},
    {"remote-floating-ip-address", "/management/networking/floating-ip-address", "floating-ip", true, CO, 2, 0, CO,
     CO, T_CONNECTED, false},
    {"remote-subnet-mask", IP, "subnet-mask", true, CO, 11, 0, CO, CO, T_CONNECTED, false},
    {"remote-default-gateway", IP, "default-gateway", true, CO, 14, 0, CO, CO, T_CONNECTED, false},
    {"remote-atpc-admin", RFU, "atpc-admin", false, CO, 3, CO, CO, CO, T_CONNECTED, false},
    {"remote-green-mode-admin", RFU, "green-mode-admin", false, CO, 21, CO, CO, CO, T_CONNECTED, false},
    {"remote-tx-freq", RFU, "tx-freq", false, CO, 4, CO, CO, CO, T_CONNECTED, false},
    {"remote-rx-freq", RFU, "rx-freq", false, CO, 5, CO, CO, CO, T_CONNECTED, false},
    {"remote-force-mute-tx", RFU, "mute-tx", false, CL, 7, CL, CL, CL, T_NONE, false},
    {"remote-force-max-tx-level", RFU, "max-tx-level", false, CL, 8, CL, CL, CL, T_NONE, false},
    {"remote-rx-level", RFU, "rx-level", false, CO, 9, CO, 0, 0, T_NONE, false},
    {"remote-atpc-ref-rx-level", RFU, "atpc-ref-rx-level", false, CO, 10, CO, CO, CO, T_CONNECTED, false},
    {"remote-link-id", "/radio/framer", "link-id", false, CL, 6, CL, CO, CO, T_CONNECTED, false},
    {"remote-compression-capability", "/radio", "compression-capability", false, CO, 23, CO, CO, CO, T_ESS, true},
    {"remote-learning-table-size", "/radio", "learning-table-size", false, CO, 24, CO, CO, CO, T_ESS, true},
    {"remote-management-vlan", "/management/networking", "vlan", true, CO, 12, 0, CO, CO, T_CONNECTED, false},
    {"remote-management-type", "/management/networking", "type", true, CO, 13, 0, CO, CO, T_CONNECTED, false},
    {"remote-most-severe-alarm", "/management/mng-services/alarm-service/alarm-current", "most-severe", false, CL, 0, 0,
     0, 0, T_NONE, false},
    {"remote-slot-id", "/platform/idc-board", "slot-id", false, CO, 19, CO, 0, 0, T_NONE, false},
    {"remote-web-protocol", "/management/mng-protocols", "web-protocol", false, CO, 18, CO, 0, 0, T_NONE, false},
};
constexpr int ROWS = int(sizeof rows / sizeof rows[0]);
// Indexes into rows, to be kept in step with it: remote-rx-level is the eleventh entry, hence 10.
// ROW_COMPRESSION, ROW_LEARNING and ROW_VLAN must also stay consecutive, because
// REMOTE_process_connection splits its loops around them.
enum { ROW_IP = 0, ROW_RX_LEVEL = 10, ROW_LINK_ID = 12, ROW_COMPRESSION = 13, ROW_LEARNING = 14, ROW_VLAN = 15,
       ROW_TYPE = 16, ROW_MOST_SEVERE = 17 };
// Exactly the rows whose routed flag is set; a new routed row has to be added here too, or it
// misses the ten-second refresh.
const int ten_second_rows[] = {0, 1, 2, 3, ROW_VLAN, ROW_TYPE};
constexpr uint32_t ERRNO_REMOTE_IP_IS_FLOATING = 9300;
constexpr int SHELF_SLOTS = 6;

// A negative instance number becomes 0, so path building goes on with instance 0 instead of
// failing.
int instance_of(ENTITY_ID id)
{
    int n = DM_GetEntityInstance(id);
    return n < 0 ? 0 : n;
}

// Path of the real parameter behind a row. set_far_end puts it in a message, where it names the
// parameter of the unit that receives it.
int local_path(const PairRow &r, int instance, int index, char *path)
{
    return NAMES_create_full_path(r.entity, instance, r.name, index, path);
}

// Path of the mirror parameter, used when the receiver is to store or return the value under its
// remote-* name. As with local_path, the caller's buffer is 256 bytes.
int mirror_path(const PairRow &r, int instance, int index, char *path)
{
    return NAMES_create_full_path(ENTITY_REMOTE_IDU_PATH, instance, r.remote, index, path);
}

// Looks for the entity only, not for the parameter, and does so anew on each call.
bool has_local(const PairRow &r)
{
    ENTITY_ID found = 0;
    return DM_EntityFind(r.entity, &found) == OK;
}

// The local value of a row: from the main board when route says so, else from this unit.
int read_local(const PairRow &r, int route_slot, uint32_t *value)
{
    // The path carries no instance number: the tx-freq row gives "/radio/rfu/tx-freq". The same
    // text serves the main board and this unit.
    char path[256];
    std::snprintf(path, sizeof path, "%s/%s", r.entity, r.name);
    // Both conditions are needed: an unrouted row is read here even while a main-board slot is in
    // use, and a routed row is read here when the slot is 0.
    if (r.routed && route_slot > 0) {
        if (RM_IntGet(route_slot, path, value, DO_DEF, REMOTE_APPLICATION_RM_TIME) != OK)
            return REMOTE_log_unexpected("RM_IntGet(slot_id, path, &value, DO_DEF, APPLICATION_RM_TIME)", __LINE__);
        return OK;
    }
    if (DM_IntGet(path, value, DO_DEF) != OK)
        return REMOTE_log_unexpected("DM_IntGet(path, &value, DO_DEF)", __LINE__);
    return OK;
}

// The slot to read routed values from, or 0 to read them here.
int routed_slot(int *slot)
{
    // A decision to route counts only while the main board is connected. With send = 1 and s = 2,
    // the result is 2 if slot 2 is connected and 0 otherwise, which falls back to this unit's
    // values. On ERROR the caller's slot is left unwritten.
    int send = 0, s = 0;
    if (REMOTE_check_route_param_to_main_board(&send, &s) != OK)
        return ERROR;
    *slot = send != 0 && RM_IsConnected(s) == 1 ? s : 0;
    return OK;
}

// One row's local value into the far end's mirror, on the link given.
int send_row(ENTITY_ID id, const PairRow &r, int link, int route_slot)
{
    // The module check applies only to values read here; one taken from the main board needs no
    // entity on this unit. A missing module returns OK so that the caller's loop goes on to the
    // next row.
    if (!r.routed || route_slot == 0) {
        if (!has_local(r)) {
            DM_LogMsg(id, REMOTE_DBG_CONNECTION, "REMOTE: %s not sent, this unit has no %s\n", r.remote, r.entity);
            return OK;
        }
    }
    uint32_t value = 0;
    if (read_local(r, route_slot, &value) != OK)
        return ERROR;
    char path[256];
    if (mirror_path(r, instance_of(id), 0, path) != OK)
        return REMOTE_log_unexpected("NAMES_create_full_path(ENTITY_REMOTE_IDU_PATH, instance, param, 0, full_path)",
                                     __LINE__);
    if (REMOTE_send_set_int(id, link, path, value) != OK)
        return REMOTE_log_unexpected(link == CO ? "REMOTE_send_set_int_to_remote_over_connection_oriented_channel(id, "
                                                  "full_path, value)"
                                                : "REMOTE_send_set_int_to_remote_over_connection_less_channel(id, "
                                                  "full_path, value)",
                                     __LINE__);
    return OK;
}

// A failed read counts as version 0, so callers treat the far end as one without the Ethernet
// sub-system and skip the message rather than report an error.
int remote_radio_version()
{
    uint8_t v = 0;
    return HW_API_ESS_get_remote_radio_version(&v) == OK ? int(v) : 0;
}

// Sends the two Ethernet sub-system rows as one step of the full send. An unsuitable board, an
// unreadable far-end version or a version that is too low returns OK, so the remaining rows still
// go out; a failed read, path or send returns ERROR and stops the full send.
int send_ess_rows(ENTITY_ID id)
{
    if (INVENTORY_IsBoardSubTypeAbove4() != 1) {
        DM_LogMsg(id, REMOTE_DBG_INIT, "%s(): FW does not support ESS. ESS Remote Params Not Sent\n",
                  "REMOTE_process_connection");
        return OK;
    }
    // Read directly rather than through remote_radio_version(), which would hide a failed read
    // behind a 0 and lose the separate log line.
    uint8_t version = 0;
    if (HW_API_ESS_get_remote_radio_version(&version) != OK) {
        log_err("%s() - ERROR: Failed to Get g_ESS_Remote_Radio_Version. ESS Remote Params Not Sent\n",
                "REMOTE_process_connection");
        return OK;
    }
    // Version 9 is the first that passes: 8 is skipped here, in ess_test, in ess_set and in the
    // notifications. The four comparisons have to change together.
    if (version <= 8) {
        DM_LogMsg(id, REMOTE_DBG_INIT, "%s(): Remote Unit does not support ESS. ESS Remote Params Not Sent\n",
                  "REMOTE_process_connection");
        return OK;
    }
    // These rows bypass send_row, so there is no has_local check and a value that cannot be read
    // is an error here.
    for (int row : {ROW_COMPRESSION, ROW_LEARNING}) {
        const PairRow &r = rows[row];
        uint32_t value = 0;
        char path[256];
        std::snprintf(path, sizeof path, "%s/%s", r.entity, r.name);
        bool compression = row == ROW_COMPRESSION;
        if (DM_IntGet(path, &value, DO_DEF) != OK) {
            log_err(compression ? "%s() - ERROR: DM_IntGet of ESS_COMPRESSION_CAPABILITY Failed\n"
                                : "%s() - ERROR: DM_IntGet of LEARNING_TABLE_SIZE Failed\n",
                    "REMOTE_process_connection");
            return ERROR;
        }
        if (mirror_path(r, instance_of(id), 0, path) != OK) {
            log_err("%s() - ERROR: NAMES_create_full_path at line %d Failed\n", "REMOTE_process_connection", __LINE__);
            return ERROR;
        }
        if (REMOTE_send_set_int(id, CO, path, value) != OK) {
            log_err(compression ? "%s() - ERROR: REMOTE_send_set_int_to_remote_over_connection_oriented_channel for "
                                  "REMOTE_COMPRESSION_CAPABILITY Failed\n"
                                : "%s() - ERROR: REMOTE_send_set_int_to_remote_over_connection_oriented_channel for "
                                  "REMOTE_LEARNING_TABLE_SIZE Failed\n",
                    "REMOTE_process_connection");
            return ERROR;
        }
    }
    return OK;
}

// Cookie 0 marks a row without an on-change send, so a lookup of 0 finds nothing. The result
// points into the rows table itself, which lets REMOTE_mirror_notification recognise a row by
// comparing addresses.
const PairRow *row_of_cookie(uint32_t cookie)
{
    for (const PairRow &r : rows)
        if (r.cookie != 0 && r.cookie == cookie)
            return &r;
    return nullptr;
}

// Both the initial and the disconnected state count as not connected.
bool is_connected() { return REMOTE_data().state.load() == REMOTE_STATE_CONNECTED; }

// Accepts while the entity is not ready, whatever the link state; after that, a set is refused
// unless the far end is connected to receive it.
int connected_test(ENTITY_ID id)
{
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    return is_connected() ? OK : ERROR;
}

// Checks a new external address for the far end against the far end's own floating address and
// mask, as held in this unit's mirror, then against the shelf's internal network. The order
// matters: the mirror values are consulted only once the link is known to be up.
int address_test(ENTITY_ID id, uint32_t address)
{
    if (GLOBAL_IsEntityReady(id) != 1)
        return OK;
    if (!is_connected())
        return ERROR;
    uint32_t floating = 0, mask = 0, internal_mask = 0;
    if (DM_IntGetByName(id, "remote-floating-ip-address", 0, &floating, DO_MEM) != OK)
        return REMOTE_log_unexpected("DM_IntGetByName(id, REMOTE_FLOATING_IP_ADDRESS, 0, &floating, DO_MEM)", __LINE__);
    if (address == floating) {
        DM_ErrnoGet();
        DM_ErrnoSet(ERRNO_REMOTE_IP_IS_FLOATING);
        DM_LogMsg(id, REMOTE_DBG_MSG, "Failed to set Remote external IP: IP value is equal to the Remote's Floating IP.\n");
        return ERROR;
    }
    if (DM_IntGetByName(id, "remote-subnet-mask", 0, &mask, DO_MEM) != OK)
        return REMOTE_log_unexpected("DM_IntGetByName(id, REMOTE_SUBNET_MASK, 0, &mask, DO_MEM)", __LINE__);
    // A unit without management networking has no internal mask: the shelf's own.
    internal_mask = 0xFFFFFF00u;
    ENTITY_ID ip = 0;
    // The lookup comes first so that the parameter is read only when its entity exists; otherwise
    // the default 0xFFFFFF00 stands.
    if (DM_EntityFind(IP, &ip) == OK &&
        DM_IntGet("/management/networking/ip-address/internal-subnet-mask", &internal_mask, DO_DEF) != OK)
        return REMOTE_log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_IP_ADDRESS_PATH, INTERNAL_SUBNET_MASK))",
                                     __LINE__);
    // Each address is cut with its own mask before the comparison. With both masks at 0xFFFFFF00,
    // an address whose top three bytes equal those of slot 2's internal address is refused,
    // whatever its last byte.
    if ((address & mask) == (IP_ADDRESS_GetSlotInternalIp(2) & internal_mask)) {
        DM_LogMsg(id, REMOTE_DBG_MSG, "Remote External IP test failure for IP(hex): %x\n", address);
        return ERROR;
    }
    return OK;
}

// Whether this unit is a protected standby, whose Ethernet sub-system values the far end
// does not take; a failure is logged in fn's name.
int standby_unit(ENTITY_ID id, const char *fn, bool *standby)
{
    // The flag is written only on success, so callers must check the return value before using it.
    uint32_t mode = 0;
    if (Remote_get_local_unit_mode(&mode) != OK) {
        log_err("%s - Error: Remote_get_local_unit_mode Failed", fn);
        return ERROR;
    }
    *standby = mode == 1;
    if (*standby)
        DM_LogMsg(id, REMOTE_DBG_INIT, "%s(): unit is stnadby. set to remote not performed.\n", fn);
    return OK;
}

// Refuses in one case besides a failed mode read: the entity is ready, the far end is at version 9
// or above, this unit is not standby and the link is not connected. An old far end or a standby
// unit passes, because ess_set then drops the value itself and still returns OK.
int ess_test(ENTITY_ID id, const char *fn)
{
    DM_LogMsg(id, REMOTE_DBG_INIT, "%s()\n", fn);
    if (GLOBAL_IsEntityReady(id) != 1) {
        DM_LogMsg(id, REMOTE_DBG_INIT, "%s: Entity Not Ready\n", fn);
        return OK;
    }
    if (remote_radio_version() <= 8)
        return OK;
    bool standby = false;
    if (standby_unit(id, fn, &standby) != OK)
        return ERROR;
    if (standby)
        return OK;
    if (!is_connected()) {
        DM_LogMsg(id, REMOTE_DBG_INIT, "%s: Remote Not Connected\n", fn);
        return ERROR;
    }
    return OK;
}

// The common set-hook shape: the far end's own parameter, then a read-back of the mirror.
int set_far_end(ENTITY_ID id, const PairRow &r, int index, uint32_t value)
{
    char path[256];
    // The same instance number is used in both paths, so the two ends are addressed as if their
    // instances were numbered alike.
    int instance = instance_of(id);
    if (local_path(r, instance, index, path) != OK)
        return REMOTE_log_unexpected("NAMES_create_full_path(entity_path, instance, param, index, full_path)", __LINE__);
    // The set names the real parameter, which the receiving end checks against
    // REMOTE_is_mirror_target's list. It must precede the read-back, which would otherwise ask for
    // the old value.
    if (REMOTE_send_set_int(id, r.set_link, path, value) != OK)
        return REMOTE_log_unexpected(r.set_link == CO ? "REMOTE_send_set_int_to_remote_over_connection_oriented_channel("
                                                        "id, full_path, data)"
                                                      : "REMOTE_send_set_int_to_remote_over_connection_less_channel(id, "
                                                        "full_path, data)",
                                     __LINE__);
    if (mirror_path(r, instance, index, path) != OK)
        return REMOTE_log_unexpected("NAMES_create_full_path(ENTITY_REMOTE_IDU_PATH, instance, param, index, full_path)",
                                     __LINE__);
    // The read-back names the mirror parameter, whose get hook yields the local value of the unit
    // that runs it. The links may differ: for remote-link-id the set takes link 3 and the
    // read-back link 2. OK means that both sends succeeded, not that the far end applied the
    // value.
    if (REMOTE_send_get_int(id, r.back_link, path) != OK)
        return REMOTE_log_unexpected(r.back_link == CO ? "REMOTE_send_get_int_to_remote_over_connection_oriented_"
                                                         "channel(id, full_path)"
                                                       : "REMOTE_send_get_int_to_remote_over_connection_less_channel("
                                                         "id, full_path)",
                                     __LINE__);
    return OK;
}

// Below version 9, or on a standby unit, nothing is sent and the set still reports OK, so the
// caller cannot tell a dropped value from a sent one by the result.
int ess_set(ENTITY_ID id, const PairRow &r, int index, uint32_t value, const char *fn)
{
    if (remote_radio_version() < 9)
        return OK;
    bool standby = false;
    if (standby_unit(id, fn, &standby) != OK)
        return ERROR;
    return standby ? OK : set_far_end(id, r, index, value);
}

// Returns this unit's real parameter, not the stored mirror, which is what a far end asking for
// the mirror name wants to learn. The routed flag plays no part here: the read is from this unit
// even for an address row.
int local_get(const PairRow &r, uint32_t *value)
{
    if (value == nullptr)
        return ERROR;
    char path[256];
    std::snprintf(path, sizeof path, "%s/%s", r.entity, r.name);
    if (DM_IntGet(path, value, DO_DEF) != OK)
        return REMOTE_log_unexpected("DM_IntGet(PARAM_FULL_PATH(entity_path, param), data, DO_DEF)", __LINE__);
    return OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Hooks, one set per row

template <int ROW> int REMOTE_row_set(ENTITY_ID id, int index, uint32_t value)
{
    // The Ethernet sub-system rows take the gated path through ess_set; the others go straight to
    // set_far_end. ROW only selects the table entry and, for those two rows, the name to log
    // under.
    const PairRow &r = rows[ROW];
    if (r.ess)
        return ess_set(id, r, index, value,
                       ROW == ROW_COMPRESSION ? "REMOTE_COMPRESSION_CAPABILITY_set" : "REMOTE_LEARNING_TABLE_SIZE_set");
    return set_far_end(id, r, index, value);
}

template <int ROW> int REMOTE_row_get(ENTITY_ID, int, uint32_t *value) { return local_get(rows[ROW], value); }

// Only the address check looks at the value; the others depend on readiness, link state, far-end
// version and standby mode. A row with T_NONE lands in the default case and is accepted.
template <int ROW> int REMOTE_row_test(ENTITY_ID id, int, uint32_t value)
{
    switch (rows[ROW].test) {
    case T_CONNECTED: return connected_test(id);
    case T_ADDRESS: return address_test(id, value);
    case T_ESS:
        return ess_test(id, ROW == ROW_COMPRESSION ? "REMOTE_COMPRESSION_CAPABILITY_test"
                                                   : "REMOTE_LEARNING_TABLE_SIZE_test");
    default: return OK;
    }
}

// The templates are defined in this source file, so code elsewhere can link only to the
// instantiations listed below. Rows 10, 17 and 18 have none, and using their hooks from another
// source file would fail at link time.
#define REMOTE_ROW_HOOKS(n)                                                    \
    template int REMOTE_row_set<n>(ENTITY_ID id, int index, uint32_t value);   \
    template int REMOTE_row_get<n>(ENTITY_ID id, int index, uint32_t * value); \
    template int REMOTE_row_test<n>(ENTITY_ID id, int index, uint32_t value);
REMOTE_ROW_HOOKS(0)
REMOTE_ROW_HOOKS(1)
REMOTE_ROW_HOOKS(2)
REMOTE_ROW_HOOKS(3)
REMOTE_ROW_HOOKS(4)
REMOTE_ROW_HOOKS(5)
REMOTE_ROW_HOOKS(6)
REMOTE_ROW_HOOKS(7)
REMOTE_ROW_HOOKS(8)
REMOTE_ROW_HOOKS(9)
REMOTE_ROW_HOOKS(11)
REMOTE_ROW_HOOKS(12)
REMOTE_ROW_HOOKS(13)
REMOTE_ROW_HOOKS(14)
REMOTE_ROW_HOOKS(15)
REMOTE_ROW_HOOKS(16)
REMOTE_ROW_HOOKS(19)
#undef REMOTE_ROW_HOOKS

// ---------------------------------------------------------------------------------------

int REMOTE_is_mirror_target(ENTITY_ID entity, const char *name)
{
    // A row without a set link is not a target: "link-id" on the framer entity gives 1, while
    // "rx-level" on the rfu entity gives 0. The name is compared first, so the entity is looked up
    // only for a matching row, and a module missing here also gives 0.
    if (name == nullptr)
        return 0;
    for (const PairRow &r : rows) {
        ENTITY_ID found = 0;
        if (r.set_link != 0 && std::strcmp(r.name, name) == 0 && DM_EntityFind(r.entity, &found) == OK &&
            found == entity)
            return 1;
    }
    return 0;
}

// Matches the whole name, case included. Rows that can only be read, such as remote-rx-level,
// count as well, unlike in REMOTE_is_mirror_target.
int REMOTE_is_mirror_param(const char *name)
{
    if (name == nullptr)
        return 0;
    for (const PairRow &r : rows)
        if (std::strcmp(r.remote, name) == 0)
            return 1;
    return 0;
}

// Gives 1 only when protection is enabled and this unit is not the active one. With protection
// disabled the result is 0 whatever the protection mode says. On failure the caller's mode is left
// as it was.
int Remote_get_local_unit_mode(uint32_t *mode)
{
    uint32_t admin = MATE_IDU_PROT_DISABLE, protection = MATE_IDU_MODE_ACTIVE;
    if (MATE_IDU_get_protection(&admin, &protection) != OK) {
        log_err("%s() - ERROR: DM_IntGet of PROTECTION_MODE\n", "Remote_get_local_unit_mode");
        return ERROR;
    }
    *mode = admin != MATE_IDU_PROT_DISABLE && protection != MATE_IDU_MODE_ACTIVE ? 1 : 0;
    return OK;
}

// Sends the whole table once per connection. The done flag is set only after the last row, so a
// failure part way leaves it clear and the next call starts again from row 0; repeated rows merely
// write the same mirror again. Nothing here clears the flag for a later connection.
int REMOTE_process_connection(ENTITY_ID id)
{
    DM_LogMsg(id, REMOTE_DBG_CONNECTION, "REMOTE_process_connection activated\n");
    REMOTE_DATA &d = REMOTE_data();
    if (!is_connected() || d.process_done.load())
        return OK;
    // The slot is decided once for the whole pass, so address, mask, gateway and VLAN are not
    // split between two boards by a routing change in mid-send.
    int slot = 0;
    if (routed_slot(&slot) != OK)
        return REMOTE_log_unexpected("REMOTE_check_route_param_to_main_board(&get_from_main, &slot_id)", __LINE__);
    // Rows 0 to 12 go first, then 13 and 14 through send_ess_rows with its extra conditions, then
    // 15 to 19.
    for (int i = 0; i < ROW_COMPRESSION; i++)
        if (send_row(id, rows[i], rows[i].full_link, slot) != OK)
            return ERROR;
    if (send_ess_rows(id) != OK)
        return ERROR;
    for (int i = ROW_VLAN; i < ROWS; i++)
        if (send_row(id, rows[i], rows[i].full_link, slot) != OK)
            return ERROR;
    d.process_done = true;
    return OK;
}

// Has no connected check, unlike the ten-second send, so the link id goes out on link 3 even
// during a mismatch. Results of the two sends are ignored, so a failed one holds up neither the
// other nor the LED update; a failed read ends the pass before the LED update.
int REMOTE_send_one_second_to_remote(ENTITY_ID id)
{
    uint32_t value = 0;
    char path[256];
    int instance = instance_of(id);
    // The link id goes on link 3, which stays up while the far end holds link 2 down for a
    // link-id mismatch.
    if (has_local(rows[ROW_LINK_ID])) {
        if (read_local(rows[ROW_LINK_ID], 0, &value) != OK)
            return ERROR;
        if (mirror_path(rows[ROW_LINK_ID], instance, 0, path) == OK)
            REMOTE_send_set_int(id, CL, path, value);
    }
    // This value takes link 2 here, although the row's full_link sends it on link 3 in the full
    // send.
    if (read_local(rows[ROW_MOST_SEVERE], 0, &value) != OK)
        return ERROR;
    if (mirror_path(rows[ROW_MOST_SEVERE], instance, 0, path) == OK)
        REMOTE_send_set_int(id, CO, path, value);
    REMOTE_update_remote_led(id);
    return OK;
}

// Refreshes the routed rows only while they come from the main board. With slot 0 they are this
// unit's own values, whose changes reach the far end through REMOTE_mirror_notification.
int REMOTE_send_ten_second_to_remote(ENTITY_ID id)
{
    DM_LogMsg(id, REMOTE_DBG_MSG, "REMOTE_send_ten_second_to_remote activated\n");
    if (!is_connected())
        return OK;
    int slot = 0;
    if (routed_slot(&slot) != OK)
        return REMOTE_log_unexpected("REMOTE_check_route_param_to_main_board(&send_to_main, &slot_id)", __LINE__);
    if (slot == 0)
        return OK;
    for (int row : ten_second_rows)
        if (send_row(id, rows[row], CO, slot) != OK)
            return ERROR;
    return OK;
}

// Passes a changed local value on to the far end. The cookie picks the row: 4 finds tx-freq and
// sends it on link 2 to remote-tx-freq. An unknown cookie is ignored with OK.
int REMOTE_mirror_notification(ENTITY_ID id, uint32_t cookie, int index, uint32_t value)
{
    const PairRow *r = row_of_cookie(cookie);
    if (r == nullptr)
        return OK;
    char path[256];
    int instance = instance_of(id);
    // Reached by the six routed rows, the ones that have a cookie but no change link. Several
    // units of a shelf may each have a far end to inform, so a command goes to them all.
    if (r->change_link == 0) {
        int slot = 0;
        if (routed_slot(&slot) != OK)
            return REMOTE_log_unexpected("REMOTE_check_route_param_to_main_board(&send_to_main, &slot_id)", __LINE__);
        // While values are routed, the main board's value replaces the one notified here; with
        // slot 0 the notified value is sent as it is.
        if (slot != 0 && read_local(*r, slot, &value) != OK)
            return ERROR;
        if (REMOTE_send_cmd_to_farlinkd(id, "remote-set", r->remote, int32_t(value)) != OK)
            return REMOTE_log_unexpected("REMOTE_send_cmd_to_farlinkd(id, REMOTE_SET, param, value)", __LINE__);
        return OK;
    }
    // The same conditions as in ess_set, so a local change is dropped with OK wherever a set would
    // be.
    if (r->ess) {
        if (remote_radio_version() < 9)
            return OK;
        bool standby = false;
        if (standby_unit(id, "REMOTE_notifications", &standby) != OK)
            return ERROR;
        if (standby)
            return OK;
    }
    // The receive level is read afresh, so the far end gets the present level rather than the one
    // in the notification; its mirror path below uses index 0 whatever index was notified.
    if (r == &rows[ROW_RX_LEVEL] && read_local(*r, 0, &value) != OK)
        return ERROR;
    if (mirror_path(*r, instance, r == &rows[ROW_RX_LEVEL] ? 0 : index, path) != OK)
        return REMOTE_log_unexpected("NAMES_create_full_path(ENTITY_REMOTE_IDU_PATH, instance, param, index, full_path)",
                                     __LINE__);
    if (REMOTE_send_set_int(id, r->change_link, path, value) != OK)
        return REMOTE_log_unexpected("REMOTE_send_set_int_to_remote(id, full_path, data)", __LINE__);
    return OK;
}

// Runs one command on this unit and on the connected units of the shelf. Apart from a failure to
// read the own slot number, errors are logged and the result is still OK, so one unit that fails
// does not keep the others from being told.
int REMOTE_send_cmd_to_farlinkd(ENTITY_ID id, const char *command, const char *name, int32_t value)
{
    char line[256];
    // The value is printed signed: a mask of 0xFFFFFF00 appears as -256, so the command's reader
    // has to take it back as a 32-bit pattern.
    std::snprintf(line, sizeof line, "%s %s %d", command, name, int(value));
    uint32_t own = 0;
    if (DM_IntGet("/platform/idc-board/slot-id", &own, DO_DEF) != OK)
        return REMOTE_log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_IDC_BOARD_PATH, SLOT_ID), &slot_id, DO_DEF)",
                                     __LINE__);
    // This unit's own far end is told only while link 2 is up: "remote-set" refuses while
    // disconnected, and the full send on the next connection carries the value anyway.
    bool linked = REMOTE_is_connected() == 1;
    // Slot 0 means a unit outside a shelf: there are no neighbours to address, so only the local
    // command can run.
    if (own == 0) {
        if (linked && CMD_ExecCommand(id, command, line) != OK)
            log_err("Error executing '%s' command on standalone. Operation continues.", line);
        return OK;
    }
    // With own = 2, slot 2 runs the command directly and slots 1 and 3 to 6 get it through
    // RM_ExecCommand if connected. An empty or unconnected slot keeps rc at OK and is passed over
    // without a log line.
    for (int slot = 1; slot <= SHELF_SLOTS; slot++) {
        int rc = OK;
        if (uint32_t(slot) == own)
            rc = linked ? CMD_ExecCommand(id, command, line) : OK;
        else if (RM_IsConnected(slot) == 1)
            rc = RM_ExecCommand(slot, ENTITY_REMOTE_IDU_PATH, line, REMOTE_APPLICATION_RM_TIME);
        if (rc != OK)
            log_err("Error executing '%s' command on unit %d. Operation continues.", line, slot);
    }
    return OK;
}
