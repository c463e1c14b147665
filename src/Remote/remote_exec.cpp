// What the far-end unit asks of this unit: its set and get requests and the replies to this
// unit's own gets, and the routing of a shelf's management values to the board that holds
// them (a cross-connect shelf or a protected pair keeps them on one main board).
//
// The far end reaches only what the mirroring needs: the local parameters the mirror's set
// hooks target, this instance's mirror parameters and the cold reset command of the board.
// Anything else is refused without a reply and logged once per path. Requests run at the
// notify engine's privilege, so this list is the only guard.
#define DM_LOG_FILE "Remote/Remote"
#include "Remote/remote_internal.h"

#include "Mate_IDU/Mate_IDU.h"
#include "RFU/RFU.h"
#include "comm/comm.h"
#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/log.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace {

// Runs the far end's requests on this unit's parameters and commands and answers on the link they
// came by. The three entry points first pass the path through admit, then choose storage flags and
// branch on the value type. Integers whose names are in the main-board lists go through a routing
// step, where slot, hardware mode, role and protection state decide between local access and an RM
// call to slot 1 or 2. Set and get requests end in send_reply, and a failed access returns before
// it; a get reply is stored in the mirror and goes no further. The record of refused paths is the
// one state kept here, under its own mutex.
const char *const SLOT_ID_PATH = "/platform/idc-board/slot-id";
const char *const HW_MODE_PATH = "/platform/idc-board/hw-mode";
const char *const XC_ROLE_PATH = "/platform/idc-board/xc-role";
// These two paths are read from the boards in slots 1 and 2 through RM_IntGet; this board's own
// protection values come from MATE_IDU_get_protection.
const char *const PROTECTION_ADMIN_PATH = "platform/mate-idu/protection-admin";
const char *const PROTECTION_MODE_PATH = "platform/mate-idu/protection-mode";
const char *const IDC_BOARD_PATH = "/platform/idc-board";
const char *const RESET_COMMAND = "reset-idc-hw";
constexpr uint32_t HW_MODE_XC = 1;
constexpr uint32_t XC_ROLE_MAIN = 0;
constexpr size_t MAX_LOGGED_REFUSALS = 256;

// Matched by bare name, whatever entity the path belongs to, so a name added here reroutes every
// admitted integer set that ends in it.
const char *const main_set_names[] = {"vlan", "type", "ip-address", "default-gateway", "subnet-mask"};
// Holds the five names of the set list and seven more, which are read through the main board but
// set locally.
const char *const main_get_names[] = {"vlan",
                                      "type",
                                      "ip-address",
                                      "default-gateway",
                                      "subnet-mask",
                                      "remote-ip-address",
                                      "remote-subnet-mask",
                                      "remote-default-gateway",
                                      "remote-management-type",
                                      "remote-management-vlan",
                                      "floating-ip",
                                      "remote-floating-ip-address"};

// The answer, 0 or 1, is in *result; the return value tells just whether the pointers were usable.
// Callers that pass valid pointers may ignore it.
template <size_t N> int in_list(const char *const (&list)[N], const char *name, int *result)
{
    if (name == nullptr || result == nullptr)
        return ERROR;
    *result = 0;
    for (const char *n : list)
        if (std::strcmp(n, name) == 0)
            *result = 1;
    return OK;
}

// The parts of a request's path, used for permission checks, list lookups and logs. The parameter
// calls themselves take the full path from the message.
struct Target {
    ENTITY_ID entity = 0;
    char name[MAX_NAME_LEN + 1] = "";
    int index = 0;
};

bool split(const REMOTE_COMM_MSG &msg, Target *t)
{
    return DM_GetParamName(msg.name, &t->entity, t->name, &t->index) == OK;
}

// Each refused path is logged once (up to a bound, so a flood cannot grow the record).
void log_refused(const char *path)
{
    static std::mutex m;
    // Allocated once and never deleted, so no destructor runs at process exit while another thread
    // may still be logging a refusal.
    static std::set<std::string> &logged = *new std::set<std::string>();
    {
        // The inner block releases the lock before log_err, so slow logging does not hold up other
        // threads.
        std::lock_guard<std::mutex> g(m);
        // The size is tested first, so with 256 paths on record a 257th is neither stored nor
        // logged. The request is refused all the same.
        if (logged.size() >= MAX_LOGGED_REFUSALS || !logged.insert(path).second)
            return;
    }
    log_err("REMOTE: far-end request for %s refused\n", path);
}

bool own_param(ENTITY_ID id, const Target &t) { return t.entity == id; }

enum Kind { SET_REQUEST, GET_REQUEST, GET_REPLY };

// Whether the far end may run this request. This unit asks only for its own mirror
// parameters, so a reply may store into nothing else.
bool allowed(ENTITY_ID id, const REMOTE_COMM_MSG &msg, const Target &t, Kind kind)
{
    bool ok;
    // Both halves are needed: the name must be a mirror parameter and the entity must be this very
    // instance, so the same name under another entity does not count as the mirror.
    bool mirror = own_param(id, t) && REMOTE_is_mirror_param(t.name) == 1;
    if (kind == GET_REPLY) {
        // Replies get the narrowest rule: the mirror's local targets, which a set request may
        // reach, are closed to them.
        ok = mirror && msg.param_type != REMOTE_MSG_TYPE_COMMAND;
    } else if (msg.param_type == REMOTE_MSG_TYPE_COMMAND) {
        ENTITY_ID board = 0;
        // A command must be asked for as a set, carry this name and belong to the board entity.
        // The board id is compared after the lookup has succeeded, so its initial 0 cannot produce
        // a match.
        ok = kind == SET_REQUEST && std::strcmp(t.name, RESET_COMMAND) == 0 && DM_EntityFind(IDC_BOARD_PATH, &board) == OK &&
             board == t.entity;
    } else {
        // The value type is not checked here; types other than buffer and integer are turned down
        // later by the entry points.
        ok = mirror || REMOTE_is_mirror_target(t.entity, t.name) == 1;
    }
    if (!ok)
        log_refused(msg.name);
    return ok;
}

// Splits the request's path and checks it against what the far end may reach; false (logged)
// when the request is not to be run.
bool admit(ENTITY_ID id, const REMOTE_COMM_MSG &msg, Kind kind, Target *t)
{
    if (!split(msg, t)) {
        REMOTE_log_unexpected("DM_GetParamName(msg_data->param_full_name, &param_entity_id, param_name, "
                              "&param_instance)",
                              __LINE__);
        return false;
    }
    return allowed(id, msg, *t, kind);
}

// A value the far end reports into this instance's mirror runs no hook (which would send it
// back) and is not written to the file; a get of a mirror parameter is answered by its get
// hook, which reads this unit's own counterpart.
uint32_t set_flags(ENTITY_ID id, const Target &t) { return own_param(id, t) ? (DO_MEM | DO_NOTIFY) : DO_DEF; }
uint32_t get_flags(ENTITY_ID id, const Target &t) { return own_param(id, t) ? DO_HOOK : DO_DEF; }

// The logged line number is the one in this helper, the same for all callers, so the call text is
// what identifies the failing read.
int read_int(const char *path, uint32_t *value, const char *call)
{
    if (DM_IntGet(path, value, DO_DEF) != OK)
        return REMOTE_log_unexpected(call, __LINE__);
    return OK;
}

int remote_int(int slot, const char *path, uint32_t *value, const char *call)
{
    if (RM_IntGet(slot, path, value, DO_DEF, REMOTE_APPLICATION_RM_TIME) != OK)
        return REMOTE_log_unexpected(call, __LINE__);
    return OK;
}

// Serves the protection settings other than the two HSB ones. A cross-connect board that is not
// main uses slot 1; in other cases the outputs stay as they were, which means local access because
// the caller has already cleared *send_to_main.
int route_protect_dis(int *send_to_main, int *slot)
{
    uint32_t mode = 0, role = 0;
    if (read_int(HW_MODE_PATH, &mode, "DM_IntGet(PARAM_FULL_PATH(ENTITY_IDC_BOARD_PATH, HW_MODE), &hw_mode, DO_DEF)") !=
            OK ||
        read_int(XC_ROLE_PATH, &role, "DM_IntGet(PARAM_FULL_PATH(ENTITY_IDC_BOARD_PATH, XC_ROLE), &xc_role, DO_DEF)") !=
            OK)
        return ERROR;
    if (mode == HW_MODE_XC && role != XC_ROLE_MAIN) {
        *send_to_main = 1;
        *slot = 1;
    }
    return OK;
}

// Picks the board under HSB protection. A main board in cross-connect mode decides from its own
// protection mode, while a non-main board has to ask one of the main boards. Several failures
// return with *send_to_main already 1, so callers must test the return value before they use the
// outputs.
int route_protect_en(uint32_t own_slot, int *send_to_main, int *slot)
{
    uint32_t mode = 0, role = 0;
    if (read_int(HW_MODE_PATH, &mode, "DM_IntGet(PARAM_FULL_PATH(ENTITY_IDC_BOARD_PATH, HW_MODE), &hw_mode, DO_DEF)") !=
            OK ||
        read_int(XC_ROLE_PATH, &role, "DM_IntGet(PARAM_FULL_PATH(ENTITY_IDC_BOARD_PATH, XC_ROLE), &xc_role, DO_DEF)") !=
            OK)
        return ERROR;
    if (mode != HW_MODE_XC)
        return OK;
    if (role == XC_ROLE_MAIN) {
        uint32_t protection = MATE_IDU_MODE_ACTIVE;
        if (MATE_IDU_get_protection(nullptr, &protection) != OK)
            return REMOTE_log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_MATE_IDU_PATH, PROTECTION_MODE), ...)",
                                         __LINE__);
        // A standby main board does not hold the values itself and points to its peer: own slot 1
        // gives slot 2, own slot 2 gives slot 1. An active one leaves the flag at 0 and works
        // locally.
        if (protection == MATE_IDU_MODE_STANDBY) {
            *send_to_main = 1;
            *slot = own_slot == 1 ? 2 : 1;
        }
        return OK;
    }
    *send_to_main = 1;
    uint32_t other = 0;
    // One connected main board is enough to know the roles of both. If slot 1 reports mode 0 it is
    // used itself, and any other mode selects slot 2. Slot 2 is asked only when slot 1 is not
    // connected, with the test mirrored: 0 selects slot 2, anything else slot 1.
    if (RM_IsConnected(1) == 1) {
        if (remote_int(1, PROTECTION_MODE_PATH, &other, "RM_IntGet(REMOTE_ID_OF_SLOT_1, PROTECTION_MODE)") != OK)
            return ERROR;
        *slot = other != 0 ? 2 : 1;
    } else if (RM_IsConnected(2) == 1) {
        if (remote_int(2, PROTECTION_MODE_PATH, &other, "RM_IntGet(REMOTE_ID_OF_SLOT_2, PROTECTION_MODE)") != OK)
            return ERROR;
        *slot = other > 0 ? 1 : 2;
    } else {
        *send_to_main = 0;
        // With no main board to ask, the request fails instead of falling back to this board's own
        // copy.
        return ERROR;
    }
    return OK;
}

int route_to_main_from_xc(int *send_to_main, int *slot)
{
    uint32_t own = 0;
    if (read_int(SLOT_ID_PATH, &own, "DM_IntGet(PARAM_FULL_PATH(ENTITY_IDC_BOARD_PATH, SLOT_ID), &slot_id, DO_DEF)") !=
        OK)
        return ERROR;
    // Slot 0 is handled locally, before any protection or role value is read.
    if (own == 0)
        return OK;
    uint32_t admin = MATE_IDU_PROT_DISABLE;
    // Slots 1 and 2 read their own protection setting, while other boards take it from a main
    // board. A board in slot 5, for example, asks slot 1, and slot 2 only if slot 1 is not
    // connected; a failed read from a connected slot 1 ends the routing without trying slot 2.
    if (own == 1 || own == 2) {
        if (MATE_IDU_get_protection(&admin, nullptr) != OK)
            return REMOTE_log_unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_MATE_IDU_PATH, PROTECTION_ADMIN), ...)",
                                         __LINE__);
    } else if (RM_IsConnected(1) == 1) {
        if (remote_int(1, PROTECTION_ADMIN_PATH, &admin, "RM_IntGet(REMOTE_ID_OF_SLOT_1, PROTECTION_ADMIN)") != OK)
            return ERROR;
    } else if (RM_IsConnected(2) == 1) {
        if (remote_int(2, PROTECTION_ADMIN_PATH, &admin, "RM_IntGet(REMOTE_ID_OF_SLOT_2, PROTECTION_ADMIN)") != OK)
            return ERROR;
    } else {
        log_err("Error - REMOTE_check_route_to_main_from_xc, no connection to main board\n");
        return ERROR;
    }
    // Continuing with slot 5 as a non-main cross-connect board: if slot 1 reports an HSB setting
    // and a nonzero mode, the route is slot 2. Without HSB the route would be slot 1 whatever its
    // mode.
    if (admin == MATE_IDU_PROT_1PLUS1_HSB || admin == MATE_IDU_PROT_2PLUS0_HSB)
        return route_protect_en(own, send_to_main, slot);
    return route_protect_dis(send_to_main, slot);
}

int handle_set_for_main_param(const REMOTE_COMM_MSG &msg, uint32_t value, uint32_t flags)
{
    int send = 0, slot = 0;
    // The route is worked out afresh for each request, so a protection switch takes effect on the
    // next one. If it cannot be found nothing is written, neither here nor on another board.
    if (REMOTE_check_route_param_to_main_board(&send, &slot) != OK)
        return REMOTE_log_unexpected("REMOTE_check_route_param_to_main_board(&send_to_main, &slot_id)", __LINE__);
    if (send != 0) {
        // The main board is given the same path and the flags chosen on this board. The value is
        // written in one place: after a routed set the local copy is left as it was.
        if (RM_IntSet(slot, msg.name, value, flags, REMOTE_APPLICATION_RM_TIME) != OK)
            return REMOTE_log_unexpected("RM_IntSet(slot_id, msg_data->param_full_name, value, flag, APPLICATION_RM_TIME)",
                                         __LINE__);
        return OK;
    }
    if (DM_IntSet(msg.name, value, flags) != OK)
        return REMOTE_log_unexpected("DM_IntSet(msg_data->param_full_name, value, flag)", __LINE__);
    return OK;
}

int handle_get_for_main_param(const char *path, uint32_t flags, uint32_t *value)
{
    int send = 0, slot = 0;
    // Uses the same routing as sets, so a name in both lists is read from the board a set would
    // have written to, as long as the routing state has not changed in between.
    if (REMOTE_check_route_param_to_main_board(&send, &slot) != OK)
        return REMOTE_log_unexpected("REMOTE_check_route_param_to_main_board(&send_to_main, &slot_id)", __LINE__);
    if (send != 0) {
        if (RM_IntGet(slot, path, value, flags, REMOTE_APPLICATION_RM_TIME) != OK)
            return REMOTE_log_unexpected("RM_IntGet(slot_id, param_full_name, value, flag, APPLICATION_RM_TIME)",
                                         __LINE__);
        return OK;
    }
    if (DM_IntGet(path, value, flags) != OK)
        return REMOTE_log_unexpected("DM_IntGet(param_full_name, value, flag)", __LINE__);
    return OK;
}

// A far-end change of this unit's outdoor-unit frequency: 0 when taken over (or dropped),
// -1 when the caller sets the value itself.
int check_if_rfu_freq_change(const Target &t, uint32_t value)
{
    ENTITY_ID rfu = 0;
    // Failing to find the outdoor unit returns -1 like an ordinary mismatch, so the caller goes on
    // to set the value the normal way.
    if (DM_EntityFind("/radio/rfu", &rfu) != OK) {
        log_err("Error - Remote in REMOTE_check_if_RFU_freq_change() failed to find RFU ID\n");
        return ERROR;
    }
    bool tx = std::strcmp(t.name, "tx-freq") == 0;
    // The entity is compared as well as the name, so a tx-freq or rx-freq of another entity, such
    // as the mirror itself, is not taken for this unit's frequency.
    if (t.entity != rfu || (!tx && std::strcmp(t.name, "rx-freq") != 0))
        return ERROR;
    // The first argument is 1 for tx-freq and 0 for rx-freq. A result other than OK also makes the
    // caller write the parameter itself.
    return RFU_remote_freq_change(tx ? 1 : 0, value);
}

int send_reply(ENTITY_ID id, const REMOTE_COMM_MSG &request, uint32_t operation, int size, const void *data,
               bool connection_oriented, const char *where)
{
    COM_FRAME *frame =
        REMOTE_create_comm_message(id, REMOTE_COMM_REPLY, request.msg_id, operation, request.name, size, data);
    if (frame == nullptr) {
        log_err("Error - REMOTE_create_comm_message return NULL, at %s\n", where);
        return ERROR;
    }
    if (connection_oriented)
        return REMOTE_send_co_frame(frame, nullptr, where);
    if (COM_Send(0, LINK_REMOTE_CL, frame) != OK) {
        log_err("Error - COM_Send return error, at %s\n", where);
        COM_FrameFree(frame);
        return ERROR;
    }
    return OK;
}

// The text of a buffer value for a debug line (not NUL-terminated on the wire).
std::string shown(const REMOTE_COMM_MSG &msg) { return std::string(reinterpret_cast<const char *>(msg.value), strnlen(reinterpret_cast<const char *>(msg.value), msg.param_size)); }

}  // namespace

int REMOTE_check_if_main_param_set(const char *name, int *result) { return in_list(main_set_names, name, result); }
int REMOTE_check_if_main_param_get(const char *name, int *result) { return in_list(main_get_names, name, result); }

// Clears *send_to_main but not *slot, so the slot has a meaning only when the flag comes back
// nonzero.
int REMOTE_check_route_param_to_main_board(int *send_to_main, int *slot)
{
    if (send_to_main == nullptr || slot == nullptr)
        return ERROR;
    *send_to_main = 0;
    return route_to_main_from_xc(send_to_main, slot);
}

int REMOTE_process_set_request_msg(ENTITY_ID id, const REMOTE_COMM_MSG &msg, bool connection_oriented)
{
    Target t;
    // Must stay ahead of every use of the path below, since the calls that follow trust msg.name
    // as admitted.
    if (!admit(id, msg, SET_REQUEST, &t))
        return ERROR;
    uint32_t flags = set_flags(id, t);
    switch (msg.param_type) {
    case PARAM_BUFFER:
        DM_LogMsg(id, REMOTE_DBG_MSG, "REMOTE SET REQUEST recieved set buffer, param_name = %s, param val = %s\n",
                  t.name, shown(msg).c_str());
        if (DM_SetParam(msg.name, int(msg.param_size), msg.value, flags) != OK)
            return REMOTE_log_unexpected(
                "DM_SetParam(msg_data->param_full_name,msg_data->param_size, &msg_data->param_val, flag)", __LINE__);
        break;
    case PARAM_INTEGER: {
        // The conversion reads exactly four bytes, so another size is dropped here, without a
        // reply.
        if (msg.param_size != 4)
            return ERROR;
        // The wire order is big-endian: bytes 00 00 01 2C give 300.
        uint32_t value = be_get32(msg.value);
        DM_LogMsg(id, REMOTE_DBG_MSG, "REMOTE SET REQUEST recieved set integer, param_name = %s, param val = %d\n",
                  t.name, int(value));
        // Tried before the ordinary set, so a frequency that was taken over is not written a
        // second time. The break still leads to the reply, also when the change was dropped.
        if (check_if_rfu_freq_change(t, value) == OK)
            break;
        int main = 0;
        REMOTE_check_if_main_param_set(t.name, &main);
        if (main == 1) {
            if (handle_set_for_main_param(msg, value, flags) != OK)
                return REMOTE_log_unexpected("REMOTE_handle_set_for_main_param(msg_data, flag)", __LINE__);
        } else if (DM_IntSet(msg.name, value, flags) != OK) {
            return REMOTE_log_unexpected("DM_IntSet(msg_data->param_full_name, *(int *)&msg_data->param_val, flag)",
                                         __LINE__);
        }
        break;
    }
    case REMOTE_MSG_TYPE_COMMAND:
        DM_LogMsg(id, REMOTE_DBG_MSG, "REMOTE COMMAND REQUEST recieved, param_name = %s, param val = %s\n", t.name,
                  t.name);
        // The command receives its own name as its argument; the value bytes of the request are
        // not looked at.
        if (CMD_ExecCommand(t.entity, t.name, t.name) != OK)
            return REMOTE_log_unexpected("CMD_ExecCommand(param_entity_id, param_name, param_name)", __LINE__);
        break;
    default:
        return ERROR;
    }
    // Reached through the breaks above, so after failures reported by a return nothing is sent.
    // The reply repeats the value from the request and does not read back what was stored.
    return send_reply(id, msg, REMOTE_COMM_SET, int(msg.param_size), msg.value, connection_oriented,
                      "REMOTE_process_set_request_msg");
}

int REMOTE_process_get_request_msg(ENTITY_ID id, const REMOTE_COMM_MSG &msg, bool connection_oriented)
{
    Target t;
    if (!admit(id, msg, GET_REQUEST, &t))
        return ERROR;
    uint32_t flags = get_flags(id, t);
    int size = 0;
    std::unique_ptr<uint8_t[]> buffer;
    int err = ERROR;
    if (msg.param_type == PARAM_BUFFER) {
        DM_LogMsg(id, REMOTE_DBG_MSG, "REMOTE GET REQUEST recieved get buffer, param_name = %s\n", t.name);
        // An unreadable size is not used: no reply.
        if (DM_BufferSize(msg.name, &size) != OK || size <= 0 || size > REMOTE_MSG_MAX_PARAM_SIZE)
            return REMOTE_log_unexpected("DM_BufferSize(msg_data->param_full_name, &size)", __LINE__);
        // The trailing parentheses zero the buffer, so a value shorter than size does not send
        // leftover heap bytes to the far end. With nothrow a failed allocation gives null, which
        // is tested next.
        buffer.reset(new (std::nothrow) uint8_t[size_t(size)]());
        if (!buffer)
            return ERROR;
        err = DM_GetParam(msg.name, size, buffer.get(), flags);
    } else if (msg.param_type == PARAM_INTEGER) {
        DM_LogMsg(id, REMOTE_DBG_MSG, "REMOTE GET REQUEST recieved get integer, param_name = %s\n", t.name);
        size = 4;
        buffer.reset(new (std::nothrow) uint8_t[4]());
        if (!buffer) {
            log_err("REMOTE_process_get_request_msg - failed malloc\n");
            return ERROR;
        }
        uint32_t value = 0;
        int main = 0;
        REMOTE_check_if_main_param_get(t.name, &main);
        // A routed read passes on the flags chosen here, so the hook choice holds on the main
        // board as well.
        err = main == 1 ? handle_get_for_main_param(msg.name, flags, &value) : DM_IntGet(msg.name, &value, flags);
        // Filled in before err is looked at; after a failed read the buffer is discarded below and
        // not sent.
        be_put32(buffer.get(), value);
    } else {
        return ERROR;
    }
    // The far end gets no answer to a failed get, not even an error message.
    if (err != OK) {
        DM_CHECK_LINE("err!=OK");
        return err;
    }
    return send_reply(id, msg, REMOTE_COMM_GET, size, buffer.get(), connection_oriented,
                      "REMOTE_process_get_request_msg");
}

int REMOTE_process_get_reply_msg(ENTITY_ID id, const REMOTE_COMM_MSG &msg)
{
    Target t;
    if (!admit(id, msg, GET_REPLY, &t))
        return ERROR;
    // Admission has already limited replies to this instance's mirror, so this yields memory and
    // notify without the hook. With the hook, storing a reported value would send it straight back
    // to the far end.
    uint32_t flags = set_flags(id, t);
    if (msg.param_type == PARAM_INTEGER) {
        if (msg.param_size != 4)
            return ERROR;
        uint32_t value = be_get32(msg.value);
        DM_LogMsg(id, REMOTE_DBG_MSG, "REMOTE GET REPLY recieved get integer, param_name = %s, param val = %d\n",
                  t.name, int(value));
        // There is no main-board routing here, unlike in a set request: what the far end reports
        // is kept in this unit's own mirror.
        if (DM_IntSet(msg.name, value, flags) != OK)
            return REMOTE_log_unexpected("DM_IntSet(msg_data->param_full_name, *(int *)&msg_data->param_val, flag)",
                                         __LINE__);
        return OK;
    }
    // The type comes from the reply itself, not from the local parameter. Commands were already
    // refused by admit, and other types end in the error below.
    if (msg.param_type == PARAM_BUFFER) {
        DM_LogMsg(id, REMOTE_DBG_MSG, "REMOTE GET REPLY recieved get buffer, param_name = %s, param val = %s\n",
                  t.name, shown(msg).c_str());
        if (DM_SetParam(msg.name, int(msg.param_size), msg.value, flags) != OK)
            return REMOTE_log_unexpected(
                "DM_SetParam(msg_data->param_full_name,msg_data->param_size, &msg_data->param_val, flag)", __LINE__);
        return OK;
    }
    return ERROR;
}
