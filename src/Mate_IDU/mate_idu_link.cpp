// The mate protocol on UDP 2445: the listener, the sender with its retries, keep-alives,
// the single sets, gets and commands the mate asks for, and the Notify callback that turns
// local changes into requests to the mate.
//
// Only datagrams from the mate's address are taken; a set from the mate may change only the
// parameters whose changes the mate itself pushes, a get never reads a secret, and a command
// runs only when it is mirrored (the mate runs it too).
#define DM_LOG_FILE "Mate_IDU"
#include "Mate_IDU/Mate_IDU.h"
#include "Mate_IDU/mate_idu_internal.h"
#include "Mate_IDU/mate_cfg.h"

#include "IDC_Board/IDC_Board.h"
#include "Networking/Networking.h"
#include "Networking/ip_address.h"
#include "engine/module_kit.h"
#include "engine/configLog.h"
#include "engine/notify.h"
#include "engine/param_alarm.h"
#include "engine/rm_api.h"
#include "engine/security.h"
#include "engine/vrex.h"
#include "hw/hw_api_prot.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/time_scale.h"
#include "util/unit_root.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint32_t DEBUG_LINK = 0x8;
constexpr int SEND_ATTEMPTS = 10;
constexpr uint32_t KEEP_ALIVE_GAP_US = 5999999;

std::atomic<uint32_t> mate_address{0};  // board address, host order; 0 none yet
std::atomic<uint16_t> mate_port{MATE_UDP_PORT};
std::atomic<uint32_t> msg_counter{1};
uint32_t last_ka_sent = 0, last_ka_received = 0;
bool ka_sent = false, ka_received = false;
int comm_state_last = -1;
// The last mirrored command the mate ran here (path and argument text): its echo is not
// pushed back. Written and read on the instance's notify engine only.
std::string applied_from_mate;

std::string change_key(const char *path, const void *bytes, uint32_t len)
{
    return std::string(path) + '\0' + std::string(static_cast<const char *>(bytes), len);
}

void debug(const char *fmt, const char *arg = "")
{
    DM_LogMsg(mate_idu_instance.load(), DEBUG_LINK, fmt, arg);
}

int send_datagram(int kind, const MATE_PROTOCOL_MSG &msg)
{
    state_context *ctx = mate_ctx;
    int fd = ctx != nullptr ? ctx->udp_socket.load() : -1;
    if (fd < 0)
        return ERROR;
    uint8_t bytes[MATE_MSG_SIZE];
    MATE_proto_encode(msg, bytes);
    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(mate_port.load());
    to.sin_addr.s_addr = htonl(unit_map_address(mate_address.load()));
    int attempts = kind == KIND_KEEP_ALIVE ? 1 : SEND_ATTEMPTS;
    for (int i = 0; i < attempts; i++) {
        ssize_t n = sendto(fd, bytes, sizeof bytes, 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to);
        if (n == ssize_t(sizeof bytes))
            return OK;
        if (i + 1 < attempts) {
            DM_LogMsg(mate_idu_instance.load(), DEBUG_LINK,
                      "MATE_IDU: Sendto failed (%d), waiting for 100msec before retrying.%s (bytes_sent-%d)\n", errno,
                      "", int(n));
            DM_Delay(100);
        }
    }
    log_err("MATE_IDU Warning Tx: error sending message type %d to Mate.", kind);
    return OK;
}

MATE_PROTOCOL_MSG new_msg(uint32_t msg_class, uint32_t subtype, uint32_t value)
{
    MATE_PROTOCOL_MSG m;
    m.msg_class = msg_class;
    m.msg_id = msg_counter.fetch_add(1);
    m.subtype = subtype;
    m.value = value;
    return m;
}

// Splits "INSTANCE/NAME[INDEX]" into the entity type's name and the parameter's name.
bool param_of(const char *path, ENTITY_ID *id, char *type, std::string *name)
{
    std::string p(path);
    size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return false;
    std::string inst = p.substr(0, slash);
    *name = p.substr(slash + 1);
    size_t bracket = name->find('[');
    if (bracket != std::string::npos)
        name->erase(bracket);
    return DM_EntityFind(inst.c_str(), id) == OK && DM_GetEntityName(*id, type) == OK;
}

// A change made for the mate: recorded in the change log as a change, with the mate's
// address as its client.
struct FromMate {
    DM_SessionCtx &session = sDM_GetThreadCtx()->session;
    uint32_t saved = 0, saved_addr = session.client_addr;
    FromMate()
    {
        session.client_addr = htonl(mate_address.load());
        DM_ConfigLogUserModeEnter(&saved);
    }
    ~FromMate()
    {
        DM_ConfigLogUserModeLeave(saved);
        session.client_addr = saved_addr;
    }
    FromMate(const FromMate &) = delete;
    FromMate &operator=(const FromMate &) = delete;
};

// The entity type, name and type of the parameter a set from the mate names; false (logged)
// when there is no such parameter.
bool set_target(const MATE_NOTIFY_MSG &in, char *type_name, std::string *name, int *type)
{
    ENTITY_ID id = 0;
    if (param_of(in.name, &id, type_name, name) && DM_GetParamType(in.name, type) == OK)
        return true;
    log_err("MATE_IDU: FAILURE (2) at get param type of %s\n", in.name);
    return false;
}

// A set of the mate's tree copy: taken only for a parameter that copy carries (persistent,
// neither mirrored nor the engine's own) and never for a secret, which the copy does not
// send. No reply goes back.
void sync_set_in(const MATE_NOTIFY_MSG &in)
{
    char type_name[MAX_NAME_LEN + 1] = "";
    std::string name;
    int type = -1;
    if (!set_target(in, type_name, &name, &type))
        return;
    PARAM_BASE *base = sDM_GetParamBase(type_name, name.c_str());
    if ((DM_GetParamFlag(type_name, name.c_str()) & SYNC_PARAM_MASK) != SYNC_PARAM_VALUE || base == nullptr ||
        base->secret) {
        log_err("MATE_IDU Rx: sync set of %s refused: not a parameter the tree copy carries", in.name);
        return;
    }
    FromMate scope;
    if (MATE_IDU_apply_sync_param(in, type) != OK)
        DM_LogMsg(mate_idu_instance.load(), DEBUG_LINK, "MATE_IDU: Rx msgId=%d (set) not applied on %s\n",
                  int(in.msg_id), in.name);
}

// The reply to a single set from the mate: the set is taken only for a parameter whose
// changes the mate pushes, as a local set would be, logged as a change from the mate.
void single_set_in(const MATE_NOTIFY_MSG &in)
{
    MATE_PROTOCOL_MSG reply = new_msg(MATE_CLASS_REPLY, MATE_SINGLE_SET_NACK, MATE_NO_VALUE);
    reply.msg_id = in.msg_id;
    std::memcpy(reply.name, in.name, sizeof reply.name);
    reply.length = in.length;
    std::memcpy(reply.data, in.data, in.length);
    char type_name[MAX_NAME_LEN + 1] = "";
    std::string name;
    int type = -1;
    if (!set_target(in, type_name, &name, &type))
        return;
    reply.type = uint32_t(type);
    int rc = ERROR;
    if (!MATE_proto_pushable(DM_GetParamFlag(type_name, name.c_str()))) {
        log_err("MATE_IDU Rx: set of %s refused: not a parameter the mate pushes", in.name);
    } else {
        FromMate scope;
        if (type == MATE_TYPE_INT) {
            if (in.length >= 4)
                rc = DM_IntSet(in.name, be_get32(in.data), DO_DEF);
            else
                log_err("MATE_IDU Rx: set of %s refused: %u data bytes for an integer", in.name,
                        unsigned(in.length));
        } else if (type == MATE_TYPE_BUFFER) {
            rc = DM_BufferSet(in.name, int(in.length), in.data, DO_DEF);
        } else if (type == MATE_TYPE_LIST) {
            rc = MATE_IDU_apply_list_op(in);
        } else {
            log_err("MATE_IDU: FAILURE (2) at get param type of %s\n", in.name);
            return;
        }
    }
    // No echo to hold back: the engine tells no module of the sets made on its own notify
    // engine, and a mark left for one would drop the unit's next own change of equal value.
    reply.subtype = rc == OK ? MATE_SINGLE_SET_ACK : MATE_SINGLE_SET_NACK;
    send_datagram(KIND_SINGLE_SET_IN, reply);
}

// A get from the mate; secrets are never read for it.
void get_in(const MATE_NOTIFY_MSG &in)
{
    MATE_PROTOCOL_MSG reply = new_msg(MATE_CLASS_REPLY, MATE_GET_NACK, MATE_NO_VALUE);
    reply.msg_id = in.msg_id;
    std::memcpy(reply.name, in.name, sizeof reply.name);
    ENTITY_ID id = 0;
    char type_name[MAX_NAME_LEN + 1] = "";
    std::string name;
    int type = -1;
    if (!param_of(in.name, &id, type_name, &name) || DM_GetParamType(in.name, &type) != OK ||
        (type != MATE_TYPE_INT && type != MATE_TYPE_BUFFER)) {
        log_err("MATE_IDU: FAILURE (3) at get param type of %s", in.name);
        return;
    }
    reply.type = uint32_t(type);
    PARAM_BASE *base = sDM_GetParamBase(type_name, name.c_str());
    int rc = ERROR;
    if (base != nullptr && base->secret) {
        log_err("MATE_IDU Rx: get of the secret %s refused", in.name);
    } else if (type == MATE_TYPE_INT) {
        uint32_t v = 0;
        rc = DM_IntGet(in.name, &v, DO_DEF);
        be_put32(reply.data, v);
        reply.length = 4;
    } else {
        rc = DM_BufferGet(in.name, MATE_DATA_LEN, reply.data, DO_DEF);
        reply.length = rc == OK ? uint32_t(strnlen(reinterpret_cast<char *>(reply.data), MATE_DATA_LEN)) : 0;
    }
    reply.subtype = rc == OK ? MATE_GET_ACK : MATE_GET_NACK;
    send_datagram(KIND_GET_IN, reply);
}

// 1 while local changes go to the mate: both units ready and protection on; under 2+2, where
// the mate is the other slot of the shelf, this unit ready and the mate's datagrams heard.
// 0 when they do not, -1 when the ready bits cannot be read.
int mate_takes_pushes()
{
    state_context *ctx = mate_ctx;
    uint8_t local = 0, mate = 0;
    if (ctx == nullptr || HW_API_MATE_IDU_get_local_protection_ready_bit(&local) != OK)
        return ERROR;
    if (Is_protection_2P2() == 1)
        return local != 0 && ctx->udp_operative.load() != 0 ? 1 : 0;
    if (HW_API_MATE_IDU_get_mate_protection_ready_bit(&mate) != OK)
        return ERROR;
    return ctx->admin.load() != MATE_IDU_PROT_DISABLE && local != 0 && mate != 0 ? 1 : 0;
}

// A command from the mate: run only when it is mirrored (the mate runs it too), logged as
// a change from the mate; reply 32 when it ran, else 33.
void command_in(const MATE_NOTIFY_MSG &in)
{
    MATE_PROTOCOL_MSG reply = new_msg(MATE_CLASS_REPLY, MATE_COMMAND_NACK, MATE_NO_VALUE);
    reply.msg_id = in.msg_id;
    std::memcpy(reply.name, in.name, sizeof reply.name);
    reply.type = MATE_TYPE_COMMAND;
    size_t text_len = strnlen(reinterpret_cast<const char *>(in.data), std::min<size_t>(in.length, MATE_DATA_LEN));
    ENTITY_ID id = 0;
    char type_name[MAX_NAME_LEN + 1] = "";
    std::string name;
    int rc = ERROR;
    if (text_len == 0) {
        DM_LogMsg(mate_idu_instance.load(), DEBUG_LINK, "MATE_IDU: COMMAND INVOKE (NULL)\n");
    } else if (!param_of(in.name, &id, type_name, &name) ||
               (CMD_GetFlag(type_name, name.c_str()) & MATE_SYNC_PARAM) == 0) {
        log_err("MATE_IDU Rx: command %s refused: not mirrored", in.name);
    } else {
        std::string line(reinterpret_cast<const char *>(in.data), text_len);
        FromMate scope;
        applied_from_mate = change_key(in.name, in.data, uint32_t(text_len + 1));
        rc = CMD_ExecCommand(id, name.c_str(), line.c_str());
    }
    reply.subtype = rc == OK ? MATE_COMMAND_ACK : MATE_COMMAND_NACK;
    send_datagram(KIND_COMMAND_IN, reply);
}

// Sends a mirrored command that ran here to the mate while both units are ready and
// protection runs.
int push_command_to_mate(ENTITY_ID id, ENTITY_ID sender, const char *name, int index, const char *line)
{
    int pushing = mate_takes_pushes();
    if (pushing != 1 || line == nullptr)
        return pushing;
    size_t len = strnlen(line, MATE_DATA_LEN + 1) + 1;
    return MATE_IDU_send_msg_to_mate(id, sender, name, index, KIND_COMMAND, line, uint32_t(len));
}

// Pushes a local change to the mate while both units are ready and protection runs.
int push_to_mate(ENTITY_ID id, ENTITY_ID sender, const char *name, int index, DM_NotifySet *set)
{
    int pushing = mate_takes_pushes();
    if (pushing != 1 || set == nullptr)
        return pushing;
    return MATE_IDU_send_msg_to_mate(id, sender, name, index, KIND_SET, set->data, set->len);
}

// What a kind that carries a MATE_NOTIFY_MSG becomes.
struct NotifyKind {
    int kind;
    uint32_t msg_class, subtype;  // a reply's subtype 0: the first data word
    enum { COPY, NAME_ONLY, CHECKSUM } input;
    bool value_word, transmitted;
};
const NotifyKind notify_kinds[] = {
    {17, MATE_CLASS_REQUEST, MATE_SET, NotifyKind::COPY, true, false},
    {18, MATE_CLASS_REQUEST, MATE_SET, NotifyKind::COPY, true, true},
    {19, MATE_CLASS_REQUEST, MATE_COPY, NotifyKind::COPY, true, true},
    {20, MATE_CLASS_REPLY, 0, NotifyKind::COPY, false, true},
    {21, MATE_CLASS_REQUEST, MATE_WRITE_DISK, NotifyKind::COPY, false, true},
    {22, MATE_CLASS_REPLY, 0, NotifyKind::COPY, false, true},
    {23, MATE_CLASS_REQUEST, MATE_SYNC_FILES, NotifyKind::COPY, false, true},
    {24, MATE_CLASS_REPLY, 0, NotifyKind::COPY, true, true},
    {25, MATE_CLASS_REQUEST, MATE_SYNC_BRIDGE, NotifyKind::COPY, false, true},
    {26, MATE_CLASS_REPLY, 0, NotifyKind::COPY, false, true},
    {KIND_VREX_CRC_GET, MATE_CLASS_REQUEST, MATE_VREX_CRC, NotifyKind::NAME_ONLY, false, true},
    {KIND_VREX_CRC_REPLY, MATE_CLASS_REPLY, MATE_VREX_CRC + 1, NotifyKind::CHECKSUM, false, true},
    {KIND_GET, MATE_CLASS_REQUEST, MATE_GET, NotifyKind::NAME_ONLY, false, true},
    {KIND_BANNER_CRC_GET, MATE_CLASS_REQUEST, MATE_BANNER_CRC, NotifyKind::NAME_ONLY, false, true},
    {KIND_BANNER_CRC_REPLY, MATE_CLASS_REPLY, MATE_BANNER_CRC + 1, NotifyKind::CHECKSUM, false, true},
    {KIND_BRIDGE_CRC_GET, MATE_CLASS_REQUEST, MATE_BRIDGE_CRC, NotifyKind::NAME_ONLY, false, true},
    {KIND_BRIDGE_CRC_REPLY, MATE_CLASS_REPLY, MATE_BRIDGE_CRC + 1, NotifyKind::CHECKSUM, false, true},
    {35, MATE_CLASS_REQUEST, MATE_SYNC_FILE_OP, NotifyKind::COPY, true, true},
    {36, MATE_CLASS_REPLY, 0, NotifyKind::COPY, false, true},
    {37, MATE_CLASS_REQUEST, MATE_HW_RESET, NotifyKind::COPY, false, true},
    {38, MATE_CLASS_REQUEST, MATE_SECURITY_LOG, NotifyKind::COPY, true, true},
};

// Builds and sends a kind that carries a MATE_NOTIFY_MSG; 0 also when it is not sent, -1
// when the kind's checks fail.
int send_notify_kind(const NotifyKind &k, const MATE_NOTIFY_MSG &in)
{
    MATE_PROTOCOL_MSG m = new_msg(k.msg_class, k.subtype, k.value_word ? in.value : MATE_NO_VALUE);
    std::memcpy(m.name, in.name, MATE_NAME_LEN - 1);
    if (k.input == NotifyKind::NAME_ONLY) {
        m.length = 0;
    } else {
        if (k.input == NotifyKind::CHECKSUM && (in.length == 0 || in.name[0] == '\0')) {
            log_err("MATE_IDU: recieve NULL param full name");
            return ERROR;
        }
        if (in.length < 1 || in.length > MATE_DATA_LEN) {
            log_err("MATE_IDU: invalid parameter '%s' length=%d", in.name, int(in.length));
            return ERROR;
        }
        m.length = in.length;
        std::memcpy(m.data, in.data, in.length);
    }
    if (k.msg_class == MATE_CLASS_REPLY) {
        m.msg_id = in.msg_id;
        if (k.subtype == 0)
            std::memcpy(&m.subtype, in.data, 4);
    }
    if (k.kind == 38 && DM_SecurityLog("Configuration copied to standby IDU") != OK)
        log_err("MATE_IDU: security log not written");
    return k.transmitted ? send_datagram(k.kind, m) : OK;
}

uint32_t set_value(const void *data, uint32_t fallback)
{
    auto *set = static_cast<const DM_NotifySet *>(data);
    if (set == nullptr || set->data == nullptr || set->len < 4)
        return fallback;
    uint32_t v = 0;
    std::memcpy(&v, set->data, 4);
    return v;
}

// The parameter's value now, not the one its set carried: the notify engine delivers a set's
// notification whenever it gets to it, often after later sets (the standby of a protection's
// enable just before the pair decides, the start-up pass's sets after an operator's first
// change), and the value it carries would take the unit back to an earlier mode or admin
// until theirs arrive.
uint32_t present_value(ENTITY_ID id, const char *name, uint32_t fallback)
{
    uint32_t value = fallback;
    return DM_IntGetByName(id, name, 0, &value, DO_MEM) == OK ? value : fallback;
}

void record_admin(ENTITY_ID id)
{
    if (MATE_COM_update_local_ip(id) != OK)
        log_err("MATE_IDU_notify: PROT_PROTECTION_ADMIN_COOKIE was failed");
    state_context *ctx = mate_ctx;
    if (ctx == nullptr)
        return;
    ctx->admin.store(present_value(id, "protection-admin", ctx->admin.load()));
    MATE_IDU_set_config_log_mate_flag(ctx);
}

bool startup_pass(const void *data)
{
    auto *set = static_cast<const DM_NotifySet *>(data);
    return set != nullptr && (set->flags & 1) != 0;
}

// The firewall lets the mate's datagrams in (and, on a 2+2 master, the slave's on the 2+2
// port): the networking module builds it again from the admin and the two addresses.
void rerun_firewall(ENTITY_ID id)
{
    if (NETWORKING_iptables_config_notification_send(id) != OK)
        mate_log_unexpected("NETWORKING_iptables_config_notification_send(id)", __LINE__);
}

void record_mode(ENTITY_ID id)
{
    state_context *ctx = mate_ctx;
    if (ctx == nullptr)
        return;
    ctx->mode.store(present_value(id, "protection-mode", ctx->mode.load()));
    MATE_IDU_set_config_log_mate_flag(ctx);
}

}  // namespace

void MATE_IDU_set_config_log_mate_flag(state_context *ctx)
{
    DM_ConfigLogSetMateFlag(ctx->admin.load() == MATE_IDU_PROT_1PLUS1_HSB && ctx->mode.load() == MATE_IDU_MODE_ACTIVE
                                ? 1
                                : 2);
}

int MATE_IDU_set_mate_address(uint32_t address, uint16_t port)
{
    mate_address.store(address);
    mate_port.store(port);
    return OK;
}

int MATE_IDU_send_msg_to_mate(ENTITY_ID id, ENTITY_ID sender, const char *name, int index, int kind,
                              const void *input, uint32_t input_len)
{
    state_context *ctx = mate_ctx;
    if (ctx == nullptr)
        return ERROR;
    if (ctx->udp_operative.load() == 0 && kind != KIND_KEEP_ALIVE)
        return OK;
    MATE_PROTOCOL_MSG m;
    if (kind == KIND_KEEP_ALIVE) {
        m = new_msg(MATE_CLASS_KEEP_ALIVE, MATE_NO_VALUE, MATE_NO_VALUE);
        DM_LogMsg(id, DEBUG_LINK, "MATE_IDU: send keep alive\n");
        uint32_t now = DM_GetTimeUs();
        if (ka_sent && now - last_ka_sent > KEEP_ALIVE_GAP_US)
            log_err("MATE_IDU Warning Tx: last keep-alive message sent to Mate more then %d Sec ago.", 6);
        ka_sent = true;
        last_ka_sent = now;
        return send_datagram(kind, m);
    }
    for (const NotifyKind &k : notify_kinds)
        if (k.kind == kind) {
            if (input == nullptr || input_len < sizeof(MATE_NOTIFY_MSG))
                return ERROR;
            if (send_notify_kind(k, *static_cast<const MATE_NOTIFY_MSG *>(input)) != OK) {
                log_err("MATE_IDU: fail to create protocol message");
                return ERROR;
            }
            return OK;
        }
    if (kind == KIND_CONFIG_LOG_TEXT) {
        if (input == nullptr || input_len < 1 || input_len > MATE_DATA_LEN) {
            log_err("MATE_IDU: (PROTECTION_NOTIFY_CONFIG_LOG_ADD_TEXT) param %s length (%d) out of bound",
                    name != nullptr ? name : "", int(input_len));
            return OK;
        }
        m = new_msg(MATE_CLASS_REQUEST, MATE_CONFIG_LOG_TEXT, MATE_NO_VALUE);
        m.length = input_len;
        std::memcpy(m.data, input, input_len);
        return send_datagram(kind, m);
    }
    if ((kind != KIND_SET && kind != KIND_COMMAND) || name == nullptr)
        return ERROR;
    char path[MAX_PATH_LEN] = "";
    if (DM_GetEntityPath(sender, path) != OK)
        return mate_log_unexpected("DM_GetEntityPath(sender, path)", __LINE__);
    bool command = kind == KIND_COMMAND;
    m = command ? new_msg(MATE_CLASS_REQUEST, MATE_COMMAND, MATE_NO_VALUE) : new_msg(MATE_CLASS_REQUEST, MATE_SINGLE_SET, 0);
    std::string full = std::string(path) + "/" + name + "[" + std::to_string(index) + "]";
    std::snprintf(m.name, MATE_NAME_LEN - 1, "%s", full.c_str());
    // A command carries its argument text with its NUL; an empty one is not sent.
    if (input_len < (command ? 2u : 1u) || input_len > MATE_DATA_LEN || input == nullptr) {
        log_err(command ? "MATE_IDU: (NOTIFY_COMMAND) param %s length (%d) out of bound"
                        : "MATE_IDU: (NOTIFY_SET) param %s length (%d) out of bound",
                m.name, int(input_len));
        return OK;
    }
    if (command) {
        m.type = MATE_TYPE_COMMAND;
        m.length = input_len;
        std::memcpy(m.data, input, input_len);
        if (change_key(m.name, m.data, input_len) == applied_from_mate) {
            applied_from_mate.clear();
            return OK;
        }
        return send_datagram(kind, m);
    }
    int type = 0;
    m.type = DM_GetParamType(m.name, &type) == OK ? uint32_t(type) : MATE_NO_VALUE;
    m.length = input_len;
    std::memcpy(m.data, input, input_len);
    if (m.type == MATE_TYPE_INT && input_len == 4) {  // a value word goes most significant byte first
        uint32_t v = 0;
        std::memcpy(&v, input, 4);
        be_put32(m.data, v);
    }
    return send_datagram(kind, m);
}

void MATE_IDU_keep_alive_tick(ENTITY_ID id)
{
    uint8_t local = 0, mate = 0;
    if (HW_API_MATE_IDU_get_local_protection_ready_bit(&local) != OK || MATE_IDU_mate_ready_bit(&mate) != OK ||
        local == 0 || mate == 0)
        return;
    MATE_NOTIFY_MSG ka;
    std::strcpy(ka.name, "keep_alive");
    ka.length = 11;
    if (DM_SendHpNotification(id, id, KIND_KEEP_ALIVE, sizeof ka, &ka, 0) != OK)
        log_err("MATE_IDU: protection notify msg buffer allocation failed.");
}

void MATE_IDU_set_pending(state_context *ctx, uint32_t mask)
{
    std::lock_guard<std::mutex> g(ctx->reply_mutex);
    ctx->pending_flags |= mask;
}

int MATE_IDU_wait_mate_reply(state_context *ctx, uint32_t mask, int seconds)
{
    std::unique_lock<std::mutex> g(ctx->reply_mutex);
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(int64_t(seconds) * 1000 * util_env_time_scale());
    if (!ctx->reply_cv.wait_until(g, until, [&] { return (ctx->pending_flags & mask) == 0; })) {
        log_err("mate-idu: Mate mismatch check reply error/timeout: %d.", ETIMEDOUT);
        return ETIMEDOUT;
    }
    return 0;
}

void MATE_IDU_mate_replied(state_context *ctx)
{
    std::lock_guard<std::mutex> g(ctx->reply_mutex);
    ctx->reply_cv.notify_all();
}

void mate_communication_state_was_changed(ENTITY_ID id, int state)
{
    if (state == comm_state_last)
        return;
    comm_state_last = state;
    state_context *ctx = mate_ctx;
    if (ctx == nullptr)
        return;
    ctx->copy_in_progress.store(0);
    if (state == 0) {
        ctx->missed_keep_alives.store(1);
        MATE_CFG_start_mismatch_check(15000);
        // A copy that was running when the link went down did not finish.
        uint32_t status = 0;
        if (DM_IntGetByName(id, "copy-to-mate-status", 0, &status, DO_MEM) == OK && status == 1) {
            DM_LogMsg(id, DEBUG_LINK, "MATE_IDU: ***** SYNC OPERATION FAILED *****\n");
            if (DM_IntSetByName(id, "copy-to-mate-status", 0, 3, DO_DEF) != OK)
                log_err("mate-idu: SW error while setting copy-to-mate-status");
        }
        return;
    }
    ctx->mismatch_flags.store(0);
    {
        std::lock_guard<std::mutex> g(ctx->reply_mutex);
        ctx->pending_flags = 0;
    }
    for (const char *name : {"mate-vrex-crc", "mate-warning-banner-crc", "mate-bridge-config-file-crc"})
        DM_IntSetByName(id, name, 0, 0, DO_DEF);
}

namespace {

// Fields of a stored change-log record (big-endian words).
constexpr size_t LOG_REC_TYPE = 68, LOG_REC_PATH = 72, LOG_REC_TEXT = 327;
constexpr size_t LOG_PATH_LEN = 255, LOG_TEXT_LEN = 120;
constexpr uint32_t LOG_TYPE_CMD = 1, LOG_TYPE_TEXT = 4;

std::string field_text(const uint8_t *rec, size_t at, size_t len)
{
    const char *p = reinterpret_cast<const char *>(rec + at);
    return std::string(p, strnlen(p, len));
}

// What of a record of the active unit's change log the standby unit's log needs: free texts
// and commands. Parameter changes, and commands that run on the mate too, reach the mate
// with the change itself and are logged there as the mate's. "" when nothing is to go.
std::string text_for_mate(const uint8_t *rec)
{
    uint32_t type = be_get32(rec + LOG_REC_TYPE);
    std::string path = field_text(rec, LOG_REC_PATH, LOG_PATH_LEN), text = field_text(rec, LOG_REC_TEXT, LOG_TEXT_LEN);
    if (type == LOG_TYPE_TEXT)
        return text;
    if (type != LOG_TYPE_CMD)
        return "";
    ENTITY_ID cmd_id = 0;
    char type_name[MAX_NAME_LEN + 1] = "";
    std::string command;
    if (param_of(path.c_str(), &cmd_id, type_name, &command) &&
        (CMD_GetFlag(type_name, command.c_str()) & MATE_SYNC_PARAM) != 0)
        return "";
    return text.empty() ? path : path + " " + text;
}

}  // namespace

int MATE_IDU_config_log_text_add_handle(ENTITY_ID dst, ENTITY_ID sender, const char *name, int index, uint32_t,
                                        const void *data)
{
    state_context *ctx = mate_ctx;
    const auto *set = static_cast<const DM_NotifySet *>(data);
    if (ctx == nullptr || set == nullptr || set->data == nullptr || set->len < LOG_REC_TEXT + LOG_TEXT_LEN ||
        ctx->admin.load() != MATE_IDU_PROT_1PLUS1_HSB || ctx->mode.load() != MATE_IDU_MODE_ACTIVE)
        return OK;
    std::string text = text_for_mate(static_cast<const uint8_t *>(set->data));
    if (text.empty())
        return OK;
    if (MATE_IDU_send_msg_to_mate(dst, sender, name, index, KIND_CONFIG_LOG_TEXT, text.c_str(),
                                  uint32_t(std::min<size_t>(text.size() + 1, MATE_DATA_LEN))) != OK) {
        log_err("%s: Failed to send msg to mate, param name[%s], notify type[%d]", "MATE_IDU_config_log_text_add_handle",
                name != nullptr ? name : "", KIND_CONFIG_LOG_TEXT);
        return ERROR;
    }
    return OK;
}

int RH_send_set_to_mate(const char *path, uint32_t value, uint32_t access)
{
    return RM_IntSet(IDC_BOARD_MateSlotId(IDC_BOARD_SlotId()), path, value, access, 5000);
}

namespace {

// Marks queued behind the traffic for the mate that is to be dropped (MATE_IDU_discard_queued);
// written on the notify engine and by the callers of the discard.
std::atomic<int> discard_marks{0};

// The traffic for the mate: pushes of local changes, the module's own messages and the
// requests the mate sent.
bool mate_traffic(int type, uint32_t cookie)
{
    return (type == 0 && cookie == 0) || type == NOTIFY_CMD || (type >= KIND_KEEP_ALIVE && type <= KIND_LAST);
}

// An alarm that asks the FPGA for a switch, copied there while its admin is enabled.
int switch_request_alarm(ENTITY_ID id, const char *admin_name, const char *label, int (*write)(int), const void *data)
{
    uint32_t admin = 3;
    if (DM_IntGetByName(id, admin_name, 0, &admin, DO_MEM) != OK)
        return mate_log_unexpected(admin_name, __LINE__);
    if (admin != 2)
        return OK;
    const auto *alarm = static_cast<const DM_AlarmNotify *>(data);
    const bool raised = alarm != nullptr && alarm->state == ALARM_RAISE;
    DM_LogMsg(id, DEBUG_LINK, "MATE_IDU: %s FPGA %s\n", raised ? "RAISE" : "CLEAR", label);
    if (write(raised ? 1 : 0) != OK) {
        DM_CHECK_LINE("HW_API_MATE_IDU_set_switch_req(state) != OK");
        return ERROR;
    }
    return OK;
}

int alarm_notification(ENTITY_ID id, int index, uint32_t cookie, const void *data)
{
    if (cookie == COOKIE_EXC_BER)
        return switch_request_alarm(id, "excessive-ber-switch-admin", "EXC-BER", HW_API_MATE_IDU_set_exc_ber_switch_req,
                                    data);
    if (cookie == COOKIE_EXT_ALARM && index == 1)
        return switch_request_alarm(id, "ext-alarm-1-switch-admin", "EXT-ALARM", HW_API_MATE_IDU_set_ext_alarm_switch_req,
                                    data);
    return OK;
}

}  // namespace

int MATE_IDU_discard_queued(ENTITY_ID id)
{
    discard_marks.fetch_add(1);
    if (DM_SendNotification(id, id, KIND_DISCARD_MARK, 0, nullptr) != OK) {
        discard_marks.fetch_sub(1);
        return mate_log_unexpected("DM_SendNotification(id, id, KIND_DISCARD_MARK)", __LINE__);
    }
    return OK;
}

int MATE_IDU_notifications(ENTITY_ID dst, ENTITY_ID sender, const char *name, int index, uint32_t cookie, int type,
                           void *data)
{
    if (type == KIND_DISCARD_MARK) {
        discard_marks.fetch_sub(1);
        return OK;
    }
    if (discard_marks.load() > 0 && mate_traffic(type, cookie))
        return OK;
    if (type == 0) {
        switch (cookie) {
        case 0: return push_to_mate(dst, sender, name, index, static_cast<DM_NotifySet *>(data));
        case COOKIE_HW_ADDRESS:
            if (MATE_COM_update_local_mac(dst) != OK)
                log_err("MATE_IDU_notify: MAC_ADDRESS_COOKIE was failed");
            return OK;
        case COOKIE_CONFIG_LOG_TEXT:
            DM_LogMsg(dst, DEBUG_LINK, "%s - CONFIG_LOG_ADD_TEXT_COOKIE", "MATE_IDU_notifications");
            if (MATE_IDU_config_log_text_add_handle(dst, sender, name, index, cookie, data) != OK) {
                log_err("MATE_IDU_notifications: MATE_IDU_config_log_text_add_handle was failed");
                return ERROR;
            }
            return OK;
        case COOKIE_MULTI_RADIO_ADMIN: return OK;
        case REVERTIVE_COOKIE_ADMIN:
            record_admin(dst);
            if (!startup_pass(data))
                rerun_firewall(dst);
            break;
        // Every set of the unit's address, a user's too: nothing else builds the firewall
        // again for a new local address.
        case REVERTIVE_COOKIE_IP_ADDRESS:
        case REVERTIVE_COOKIE_MATE_IP:
            if (Is_protection_2P2_master() == 1)
                rerun_firewall(dst);
            break;
        case REVERTIVE_COOKIE_MODE: record_mode(dst); break;
        default: break;
        }
        return MATE_REVERTIVE_notify(dst, cookie, set_value(data, 0));
    }
    if (type == NOTIFY_ALARM)
        return alarm_notification(dst, index, cookie, data);
    if (type == NOTIFY_CMD)
        return cookie == 0 ? push_command_to_mate(dst, sender, name, index, static_cast<const char *>(data)) : OK;
    if (type == KIND_REVERTIVE_CHECK) {
        revertive_check_enable();
        return OK;
    }
    if (type < KIND_KEEP_ALIVE || type > KIND_LAST || data == nullptr)
        return type == 3 ? OK : ERROR;
    const auto &msg = *static_cast<const MATE_NOTIFY_MSG *>(data);
    switch (type) {
    case KIND_KEEP_ALIVE:
        if (MATE_IDU_send_msg_to_mate(dst, dst, nullptr, 0, KIND_KEEP_ALIVE, nullptr, 0) != OK)
            log_err("fail to send msg to mate");
        return OK;
    case KIND_SINGLE_SET_IN: single_set_in(msg); return OK;
    case KIND_SET_IN: sync_set_in(msg); return OK;
    case KIND_GET_IN: get_in(msg); return OK;
    case KIND_COMMAND_IN: command_in(msg); return OK;
    default:
        if (MATE_IDU_send_msg_to_mate(dst, dst, nullptr, 0, type, &msg, sizeof msg) != OK)
            log_err("fail to send msg to mate");
        return OK;
    }
}

namespace {

// A datagram on the mate port comes from the mate; one on the 2+2 port of a 2+2 master from
// the slave, slot 2, at its internal shelf address.
bool from_mate(const struct sockaddr_in &from, bool port_2p2)
{
    uint32_t source = ntohl(from.sin_addr.s_addr);
    if (port_2p2)
        return Is_protection_2P2_master() == 1 && source == unit_map_address(IP_ADDRESS_GetSlotInternalIp(2));
    uint32_t mate = mate_address.load();
    return mate != 0 && source == unit_map_address(mate);
}

void keep_alive_in(ENTITY_ID id)
{
    debug("MATE_IDU: recv keep-alive\n");
    uint32_t now = DM_GetTimeUs();
    if (ka_received && now - last_ka_received > KEEP_ALIVE_GAP_US)
        log_err("MATE_IDU Warning: interval between keep-alive messages from Mate is more then %d Sec.", 6);
    ka_received = true;
    last_ka_received = now;
    uint8_t local = 0, mate = 0;
    HW_API_MATE_IDU_get_local_protection_ready_bit(&local);
    MATE_IDU_mate_ready_bit(&mate);
    if (mate_ctx->next_state.load() == STATE_DETERMINE && local != 0 && mate != 0 &&
        DM_AlarmSetByName(id, "mate-comm-failure-alarm", 1, ALARM_CLEAR) != OK)
        mate_log_unexpected("DM_AlarmSetByName(id, mate-comm-failure-alarm, CLEAR)", __LINE__);
}

// The checksum replies: pending bit, the parameter that keeps the mate's value, the NACK line.
struct ChecksumReply {
    uint32_t ack, bit;
    const char *param, *nack_line;
};
const ChecksumReply checksum_replies[] = {
    {MATE_VREX_CRC + 1, MISMATCH_VREX_CRC, "mate-vrex-crc", "MATE_IDU: recv NACK on get_vrex_crc_from_mate"},
    {MATE_BANNER_CRC + 1, MISMATCH_BANNER_CRC, "mate-warning-banner-crc",
     "MATE_IDU: recv NACK on get_warning_banner_crc_from_mate"},
    {MATE_BRIDGE_CRC + 1, MISMATCH_BRIDGE_CRC, "mate-bridge-config-file-crc",
     "MATE_IDU: recv NACK on get_bridge_config_file_crc_from_mate"},
};

void clear_pending(state_context *ctx, uint32_t bits)
{
    bool was = false;
    {
        std::lock_guard<std::mutex> g(ctx->reply_mutex);
        was = (ctx->pending_flags & bits) != 0;
        ctx->pending_flags &= ~bits;
    }
    if (was)
        MATE_IDU_mate_replied(ctx);
}

// A failure the mate reports on a step of the configuration copy.
struct SyncReply {
    uint32_t ack, bit;
    const char *syslog, *console;
};
const SyncReply sync_replies[] = {
    {MATE_SYNC_FILES + 1, MISMATCH_SYNC_FILES,
     "mate-idu: Mate unit reports failure on sync archive installation. This may lead to configuration mismatch.",
     "Warning: Mate unit reports failure on sync archive installation."},
    {MATE_SYNC_BRIDGE + 1, MISMATCH_SYNC_BRIDGE,
     "mate-idu: Mate unit reports failure on bridge persistent configuration installation. This may lead to "
     "configuration mismatch.",
     "Warning: Mate unit reports failure on bridge persistent configuration installation."},
    {MATE_SYNC_FILE_OP + 1, MISMATCH_SYNC_FILE, "mate-idu: Mate unit reports failure creating configuration sync file.",
     "Warning: Mate unit reports failure creating configuration sync file."},
};

void reply_in(ENTITY_ID id, const MATE_PROTOCOL_MSG &m)
{
    state_context *ctx = mate_ctx;
    for (const ChecksumReply &c : checksum_replies) {
        if (m.subtype != c.ack && m.subtype != c.ack + 1)
            continue;
        clear_pending(ctx, c.bit);
        if (m.subtype == c.ack) {
            MATE_CFG_compare_checksum(c.ack - 1, m.length >= 4 ? be_get32(m.data) : 0);
        } else {
            ctx->mismatch_flags.fetch_or(c.bit);
            log_err("%s", c.nack_line);
            if (DM_AlarmSetByName(id, "configuration-mismatch-alarm", 1, ALARM_RAISE) != OK)
                mate_log_unexpected("DM_AlarmSetByName(id, configuration-mismatch-alarm, RAISE)", __LINE__);
        }
        return;
    }
    for (const SyncReply &r : sync_replies) {
        if (m.subtype != r.ack && m.subtype != r.ack + 1)
            continue;
        if (m.subtype == r.ack) {
            ctx->mismatch_flags.fetch_and(~r.bit);
        } else {
            ctx->mismatch_flags.fetch_or(r.bit);
            log_pri(12, "%s", r.syslog);
            std::fprintf(stderr, "%s\n", r.console);
        }
        if (r.bit == MISMATCH_SYNC_FILES)
            log_pri(13,
                      "mate-idu: copy2mate messages balance: Local sent %d SYNC Requests (%d errors), got %d SYNC "
                      "Replies | Mate got %d SYNC Requests",
                      int(ctx->sync_requests_sent.load()), int(ctx->sync_send_errors.load()), int(m.value),
                      int(ctx->sync_requests_received.load()));
        if (r.bit != MISMATCH_SYNC_BRIDGE)
            clear_pending(ctx, r.bit);
        return;
    }
    switch (m.subtype) {
    case MATE_SINGLE_SET_NACK:
    case MATE_SET_NACK:
        log_err("MATE_IDU: Rx msgId=%d (single set) NACK on %s\n", int(m.msg_id), m.name);
        return;
    case MATE_COMMAND_NACK:
        log_err("MATE_IDU: Rx msgId=%d (single command invoke) NACK on %s\n", int(m.msg_id), m.name);
        return;
    case MATE_WRITE_DISK_NACK:
        ctx->mismatch_flags.fetch_or(MISMATCH_WRITE_DISK);
        log_pri(12, "mate-idu: Mate unit reports failure on writing persistent configuration. This may lead to "
                      "configuration mismatch.");
        std::fprintf(stderr, "Warning: Mate unit reports failure on writing persistent configuration.\n");
        return;
    case MATE_SINGLE_SET_ACK:
    case MATE_SET_ACK:
    case MATE_GET_ACK:
    case MATE_GET_NACK:
    case MATE_COPY + 1:
    case MATE_COPY + 2:
    case MATE_WRITE_DISK_ACK:
        if (m.subtype == MATE_WRITE_DISK_ACK)
            MATE_CFG_start_mismatch_check(15000);
        [[fallthrough]];
    case MATE_COMMAND_ACK:
        DM_LogMsg(id, DEBUG_LINK, "MATE_IDU: Rx msgId=%d reply %d on %s\n", int(m.msg_id), int(m.subtype), m.name);
        return;
    default: log_err("MATE_IDU Rx: invalid reply message subtype %d", int(m.subtype));
    }
}

// The mate asks for one of this unit's checksums: answered on a job, as reading the
// configuration's signature walks the whole tree.
struct ChecksumRequest {
    uint32_t subtype;
    MATE_NOTIFY_MSG msg;
};

int answer_checksum(void *arg)
{
    std::unique_ptr<ChecksumRequest> r(static_cast<ChecksumRequest *>(arg));
    const char *param = r->subtype == MATE_VREX_CRC     ? "protection-vrex-crc"
                        : r->subtype == MATE_BANNER_CRC ? "warning-banner-crc"
                                                        : "protection-bridge-config-file-crc";
    uint32_t value = 0;
    if (DM_IntGetByName(mate_idu_instance.load(), param, 0, &value, DO_DEF) != OK) {
        MATE_PROTOCOL_MSG nack = new_msg(MATE_CLASS_REPLY, r->subtype + 2, MATE_NO_VALUE);
        nack.msg_id = r->msg.msg_id;
        std::memcpy(nack.name, r->msg.name, sizeof nack.name);
        send_datagram(int(r->subtype), nack);
        return mate_log_unexpected("DM_IntGetByName(id, checksum)", __LINE__);
    }
    be_put32(r->msg.data, value);
    r->msg.length = 4;
    int kind = r->subtype == MATE_VREX_CRC     ? KIND_VREX_CRC_REPLY
               : r->subtype == MATE_BANNER_CRC ? KIND_BANNER_CRC_REPLY
                                               : KIND_BRIDGE_CRC_REPLY;
    if (r->msg.name[0] == '\0')
        std::snprintf(r->msg.name, sizeof r->msg.name, "platform/mate-idu/%s", param);
    return MATE_IDU_send_msg_to_mate(mate_idu_instance.load(), 0, nullptr, 0, kind, &r->msg, sizeof r->msg);
}

// Steps of the configuration copy that this unit cannot carry out are refused, so that the
// mate records the failure instead of waiting for a success.
void refuse_request(const MATE_PROTOCOL_MSG &m)
{
    log_err("MATE_IDU Rx: request %u from the mate not served on this unit", unsigned(m.subtype));
    MATE_PROTOCOL_MSG nack = new_msg(MATE_CLASS_REPLY, m.subtype + 2, MATE_NO_VALUE);
    nack.msg_id = m.msg_id;
    std::memcpy(nack.name, m.name, sizeof nack.name);
    send_datagram(int(m.subtype), nack);
}

// A request of the mate that could not be queued: a fault, unless this unit is going down
// for a reset, which leaves it unserved by plan.
void not_queued(const MATE_PROTOCOL_MSG &m)
{
    state_context *ctx = mate_ctx;
    if (ctx != nullptr && ctx->resetting.load() != 0)
        log_notice("MATE_IDU Rx: request %u not queued: the unit is resetting", unsigned(m.subtype));
    else
        log_err("MATE_IDU Rx: request %u not queued", unsigned(m.subtype));
}

void request_in(ENTITY_ID id, const MATE_PROTOCOL_MSG &m)
{
    state_context *ctx = mate_ctx;
    ctx->sync_requests_received.fetch_add(1);
    MATE_NOTIFY_MSG n;
    n.msg_id = m.msg_id;
    std::memcpy(n.name, m.name, sizeof n.name);
    switch (m.subtype) {
    case MATE_VREX_CRC:
    case MATE_BANNER_CRC:
    case MATE_BRIDGE_CRC:
        if (DM_AddJob(answer_checksum, new ChecksumRequest{m.subtype, n}) != OK)
            not_queued(m);
        return;
    case MATE_COPY:
    case MATE_WRITE_DISK:
    case MATE_SYNC_FILES:
    case MATE_SYNC_BRIDGE:
    case MATE_SYNC_FILE_OP:
    case MATE_HW_RESET:
        if (m.subtype == MATE_COPY && m.value == 1)
            ctx->sync_requests_received.store(0);
        if (MATE_CFG_request_in(m.subtype, m.msg_id, m.value, m.name) != OK)
            refuse_request(m);
        return;
    case MATE_SECURITY_LOG:
        if (DM_SecurityLog("Configuration copied from active IDU") != OK)
            log_err("MATE_IDU: security log not written");
        return;
    case MATE_CONFIG_LOG_TEXT:
        if (ctx->admin.load() == MATE_IDU_PROT_1PLUS1_HSB && ctx->mode.load() == MATE_IDU_MODE_STANDBY) {
            char text[57] = "";
            std::memcpy(text, m.data, std::min<size_t>(m.length, 56));
            if (sDM_ConfigLogAddText("%s", text) != OK)
                log_err("%s: Failed to add entry to config log, flags[%d], set text[%s]", "rx_udp_thread", 512, text);
        }
        return;
    default: break;
    }
    int kind = m.subtype == MATE_SET          ? KIND_SET_IN
               : m.subtype == MATE_SINGLE_SET ? KIND_SINGLE_SET_IN
               : m.subtype == MATE_GET        ? KIND_GET_IN
               : m.subtype == MATE_COMMAND    ? KIND_COMMAND_IN
                                              : -1;
    if (kind < 0)
        return;
    n.length = m.subtype == MATE_GET ? 0 : m.length;
    std::memcpy(n.data, m.data, n.length);
    n.value = m.subtype == MATE_COMMAND ? MATE_NO_VALUE : m.value;
    if (DM_SendNotification(id, id, kind, sizeof n, &n) != OK)
        not_queued(m);
}

}  // namespace

namespace {

// A socket bound to the unit's own address and the port; -1 (logged) when it cannot be.
int open_mate_socket(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        debug("MATE_IDU: can't establish udp socket\n");
        return -1;
    }
    // Not bound for address reuse: no other socket, of another account either, may bind the
    // port beside it and take the mate's datagrams.
    int rcv = 0x200000, snd = 0x100000;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &snd, sizeof snd) != 0)
        log_err("mate-idu: server UDP socket setting failure, continue with reduced resources.");
    struct sockaddr_in own {};
    own.sin_family = AF_INET;
    own.sin_port = htons(port);
    own.sin_addr.s_addr = htonl(unit_own_address());
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&own), sizeof own) != 0) {
        log_err("MATE_IDU >>> can't bind udp socket, exit Server.");
        close(fd);
        return -1;
    }
    return fd;
}

// Datagrams the listener drops, by kind: not from the mate, not a message's size (an empty
// one among them), a data length beyond the message, a class the protocol has none of. Each
// kind is said once a minute of engine time with a count, so a flood of one kind neither
// fills the log nor hides another.
LogRepeats drop_foreign, drop_size, drop_length, drop_class;

// One datagram as received: checked, then dispatched by its class.
void take_datagram(ENTITY_ID id, const uint8_t *buf, ssize_t n, const struct sockaddr_in &from, bool port_2p2)
{
    if (!from_mate(from, port_2p2)) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        drop_foreign.say("MATE_IDU Rx: datagram from %s, not the mate, dropped (%d bytes)", text, int(n));
        return;
    }
    MATE_PROTOCOL_MSG m;
    int rc = MATE_proto_decode(buf, size_t(n), &m);
    if (rc == MATE_DECODE_SIZE) {
        drop_size.say("MATE_IDU Rx: udp data size %d < protocol message size, discarded.", int(n));
        return;
    }
    if (rc != MATE_DECODE_OK) {
        drop_length.say("MATE_IDU Rx: data length %u beyond the message, discarded.", unsigned(m.length));
        return;
    }
    mate_ctx->udp_operative.store(1);
    mate_ctx->missed_keep_alives.store(1);
    switch (m.msg_class) {
    case MATE_CLASS_KEEP_ALIVE: keep_alive_in(id); break;
    case MATE_CLASS_REQUEST:
        if (m.subtype <= MATE_CONFIG_LOG_TEXT)
            request_in(id, m);
        break;
    case MATE_CLASS_REPLY: reply_in(id, m); break;
    default: drop_class.say("MATE_IDU Rx: message with unknown type %d discarded\n.", int(m.msg_class));
    }
}

}  // namespace

// The listener: the mate port, and in slot 1 also the 2+2 port, where a 2+2 master hears
// its slave. Every datagram goes out of the mate port's socket. What any sender puts on the
// ports, an empty datagram included, never stops it; only a socket that can no longer be
// waited on does.
void *rx_udp_thread(void *)
{
    ENTITY_ID id = mate_idu_instance.load();
    int fd = open_mate_socket(MATE_UDP_PORT);
    if (fd < 0)
        return nullptr;
    mate_ctx->udp_socket.store(fd);
    int fd_2p2 = IDC_BOARD_SlotId() == 1 ? open_mate_socket(MATE_UDP_PORT_2P2) : -1;
    static uint8_t buf[MATE_MSG_SIZE + 64];
    uint32_t failed_reads = 0;
    bool serving = true;
    while (serving) {
        struct pollfd fds[2] = {{fd, POLLIN, 0}, {fd_2p2, POLLIN, 0}};
        int ready = poll(fds, fd_2p2 >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            serving = errno == EINTR || errno == ENOMEM;
            continue;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) == 0)
                continue;
            struct sockaddr_in from {};
            socklen_t from_len = sizeof from;
            ssize_t n = recvfrom(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<struct sockaddr *>(&from),
                                 &from_len);
            if (n < 0) {
                // A pending error (an ICMP report of an earlier send) is taken by the read;
                // the socket serves on.
                if (errno != EINTR && errno != EAGAIN && failed_reads++ == 0)
                    log_err("MATE_IDU >>> failed to receive data on udp socket: %s", strerror(errno));
                continue;
            }
            failed_reads = 0;
            take_datagram(id, buf, n, from, i == 1);
        }
    }
    log_err("MATE_IDU >>> failed to receive data on udp socket, exit Server.");
    mate_ctx->udp_socket.store(-1);
    close(fd);
    if (fd_2p2 >= 0)
        close(fd_2p2);
    return nullptr;
}
