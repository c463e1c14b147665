// The mate protocol on UDP 2445: the listener, the sender with its retries, keep-alives,
// the single sets, gets and commands the mate asks for, and the Notify callback that turns
// local changes into requests to the mate.
//
// Only datagrams from the mate's address are taken; a set from the mate may change only the
// parameters whose changes the mate itself pushes, and a get never reads a secret.
#define DM_LOG_FILE "Mate_IDU"
#include "Mate_IDU/Mate_IDU.h"
#include "Mate_IDU/mate_idu_internal.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/hw_api_prot.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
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
std::atomic<uint32_t> foreign_datagrams{0};
uint32_t last_ka_sent = 0, last_ka_received = 0;
bool ka_sent = false, ka_received = false;
int comm_state_last = -1;
// The last change the mate made here (path and value bytes): its echo is not pushed back.
// Written and read on the instance's notify engine only.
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

// The reply to a single set from the mate: the set is taken only for a parameter whose
// changes the mate pushes, as a local set would be, logged as a change from the mate.
void single_set_in(const MATE_NOTIFY_MSG &in)
{
    MATE_PROTOCOL_MSG reply = new_msg(MATE_CLASS_REPLY, MATE_SINGLE_SET_NACK, MATE_NO_VALUE);
    reply.msg_id = in.msg_id;
    std::memcpy(reply.name, in.name, sizeof reply.name);
    reply.length = in.length;
    std::memcpy(reply.data, in.data, in.length);
    ENTITY_ID id = 0;
    char type_name[MAX_NAME_LEN + 1] = "";
    std::string name;
    int type = -1;
    if (!param_of(in.name, &id, type_name, &name) || DM_GetParamType(in.name, &type) != OK) {
        log_err("MATE_IDU: FAILURE (2) at get param type of %s\n", in.name);
        return;
    }
    reply.type = uint32_t(type);
    int rc = ERROR;
    if (!MATE_proto_pushable(DM_GetParamFlag(type_name, name.c_str()))) {
        log_err("MATE_IDU Rx: set of %s refused: not a parameter the mate pushes", in.name);
    } else {
        uint32_t saved = 0;
        DM_ConfigLogUserModeEnter(&saved);
        if (type == MATE_TYPE_INT && in.length >= 4) {
            rc = DM_IntSet(in.name, be_get32(in.data), DO_DEF);
        } else if (type == MATE_TYPE_BUFFER) {
            rc = DM_BufferSet(in.name, int(in.length), in.data, DO_DEF);
        } else if (type == MATE_TYPE_LIST) {
            uint32_t half = in.length / 2;
            if (in.value == 1)
                rc = DM_ListAdd(in.name, in.data);
            else if (in.value == 3 && half > 0)
                rc = DM_ListReplace(in.name, in.data, in.data + half);
            else if (in.value == 4)
                rc = DM_ListErase(in.name);
        } else {
            DM_ConfigLogUserModeLeave(saved);
            log_err("MATE_IDU: FAILURE (2) at get param type of %s\n", in.name);
            return;
        }
        DM_ConfigLogUserModeLeave(saved);
    }
    if (rc == OK)
        applied_from_mate = change_key(in.name, in.data, in.length);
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

// Commands from the mate are taken only when mirrored; this unit mirrors none.
void command_in(const MATE_NOTIFY_MSG &in)
{
    MATE_PROTOCOL_MSG reply = new_msg(MATE_CLASS_REPLY, MATE_COMMAND_NACK, MATE_NO_VALUE);
    reply.msg_id = in.msg_id;
    std::memcpy(reply.name, in.name, sizeof reply.name);
    reply.type = MATE_TYPE_COMMAND;
    log_err("MATE_IDU Rx: command %s refused: not mirrored", in.name);
    send_datagram(KIND_COMMAND_IN, reply);
}

// Pushes a local change to the mate while both units are ready and protection runs.
int push_to_mate(ENTITY_ID id, ENTITY_ID sender, const char *name, int index, DM_NotifySet *set)
{
    state_context *ctx = mate_ctx;
    uint8_t local = 0, mate = 0;
    if (ctx == nullptr || HW_API_MATE_IDU_get_local_protection_ready_bit(&local) != OK ||
        HW_API_MATE_IDU_get_mate_protection_ready_bit(&mate) != OK)
        return ERROR;
    if (ctx->admin.load() == MATE_IDU_PROT_DISABLE || local == 0 || mate == 0 || set == nullptr)
        return OK;
    return MATE_IDU_send_msg_to_mate(id, sender, name, index, KIND_SET, set->data, set->len);
}

void record_admin(ENTITY_ID id, const void *data)
{
    auto *set = static_cast<const DM_NotifySet *>(data);
    if (set == nullptr || set->data == nullptr || set->len < 4)
        return;
    uint32_t v = 0;
    std::memcpy(&v, set->data, 4);
    if (MATE_COM_update_local_ip(id) != OK)
        log_err("MATE_IDU_notify: PROT_PROTECTION_ADMIN_COOKIE was failed");
}

}  // namespace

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
    if (kind != KIND_SET || name == nullptr)
        return ERROR;
    char path[MAX_PATH_LEN] = "";
    if (DM_GetEntityPath(sender, path) != OK)
        return mate_log_unexpected("DM_GetEntityPath(sender, path)", __LINE__);
    m = new_msg(MATE_CLASS_REQUEST, MATE_SINGLE_SET, 0);
    std::string full = std::string(path) + "/" + name + "[" + std::to_string(index) + "]";
    std::snprintf(m.name, MATE_NAME_LEN - 1, "%s", full.c_str());
    if (input_len < 1 || input_len > MATE_DATA_LEN || input == nullptr) {
        log_err("MATE_IDU: (NOTIFY_SET) param %s length (%d) out of bound", m.name, int(input_len));
        return OK;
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
    if (change_key(m.name, m.data, input_len) == applied_from_mate) {
        applied_from_mate.clear();
        return OK;
    }
    return send_datagram(kind, m);
}

void MATE_IDU_keep_alive_tick(ENTITY_ID id)
{
    uint8_t local = 0, mate = 0;
    if (HW_API_MATE_IDU_get_local_protection_ready_bit(&local) != OK ||
        HW_API_MATE_IDU_get_mate_protection_ready_bit(&mate) != OK || local == 0 || mate == 0)
        return;
    MATE_NOTIFY_MSG ka;
    std::strcpy(ka.name, "keep_alive");
    ka.length = 11;
    if (DM_SendHpNotification(id, id, KIND_KEEP_ALIVE, sizeof ka, &ka, 0) != OK)
        log_err("MATE_IDU: protection notify msg buffer allocation failed.");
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
    if (state == 0)
        ctx->missed_keep_alives.store(1);
    else
        for (const char *name : {"mate-vrex-crc", "mate-warning-banner-crc", "mate-bridge-config-file-crc"})
            DM_IntSetByName(id, name, 0, 0, DO_DEF);
}

int MATE_IDU_notifications(ENTITY_ID dst, ENTITY_ID sender, const char *name, int index, uint32_t cookie, int type,
                           void *data)
{
    if (type == 0) {
        switch (cookie) {
        case 10: record_admin(dst, data); return OK;
        case 16: return OK;
        case 0: return push_to_mate(dst, sender, name, index, static_cast<DM_NotifySet *>(data));
        default: return OK;
        }
    }
    if (type < KIND_KEEP_ALIVE || type > KIND_LAST || data == nullptr)
        return type == 2 || type == 3 ? OK : ERROR;
    const auto &msg = *static_cast<const MATE_NOTIFY_MSG *>(data);
    switch (type) {
    case KIND_KEEP_ALIVE:
        if (MATE_IDU_send_msg_to_mate(dst, dst, nullptr, 0, KIND_KEEP_ALIVE, nullptr, 0) != OK)
            log_err("fail to send msg to mate");
        return OK;
    case KIND_SINGLE_SET_IN: single_set_in(msg); return OK;
    case KIND_GET_IN: get_in(msg); return OK;
    case KIND_COMMAND_IN: command_in(msg); return OK;
    default: return OK;
    }
}

namespace {

bool from_mate(const struct sockaddr_in &from)
{
    uint32_t mate = mate_address.load();
    return mate != 0 && ntohl(from.sin_addr.s_addr) == unit_map_address(mate);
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
    HW_API_MATE_IDU_get_mate_protection_ready_bit(&mate);
    if (mate_ctx->next_state.load() == STATE_DETERMINE && local != 0 && mate != 0 &&
        DM_AlarmSetByName(id, "mate-comm-failure-alarm", 1, ALARM_CLEAR) != OK)
        mate_log_unexpected("DM_AlarmSetByName(id, mate-comm-failure-alarm, CLEAR)", __LINE__);
}

void reply_in(const MATE_PROTOCOL_MSG &m)
{
    switch (m.subtype) {
    case MATE_SINGLE_SET_NACK:
        log_err("MATE_IDU: Rx msgId=%d (single set) NACK on %s\n", int(m.msg_id), m.name);
        return;
    case MATE_COMMAND_NACK:
        log_err("MATE_IDU: Rx msgId=%d (single command invoke) NACK on %s\n", int(m.msg_id), m.name);
        return;
    case MATE_SINGLE_SET_ACK:
    case MATE_SET_ACK:
    case MATE_SET_NACK:
    case MATE_GET_ACK:
    case MATE_GET_NACK:
    case MATE_COMMAND_ACK: return;
    default: log_err("MATE_IDU Rx: invalid reply message subtype %d", int(m.subtype));
    }
}

void request_in(ENTITY_ID id, const MATE_PROTOCOL_MSG &m)
{
    int kind = m.subtype == MATE_SINGLE_SET ? KIND_SINGLE_SET_IN : m.subtype == MATE_GET ? KIND_GET_IN
               : m.subtype == MATE_COMMAND  ? KIND_COMMAND_IN
                                            : -1;
    if (kind < 0)
        return;  // the configuration copy and checks run elsewhere
    MATE_NOTIFY_MSG n;
    n.msg_id = m.msg_id;
    std::memcpy(n.name, m.name, sizeof n.name);
    n.length = m.subtype == MATE_GET ? 0 : m.length;
    std::memcpy(n.data, m.data, n.length);
    n.value = m.subtype == MATE_COMMAND ? MATE_NO_VALUE : m.value;
    if (DM_SendNotification(id, id, kind, sizeof n, &n) != OK)
        log_err("MATE_IDU Rx: request %u not queued", unsigned(m.subtype));
}

}  // namespace

void *rx_udp_thread(void *)
{
    ENTITY_ID id = mate_idu_instance.load();
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        debug("MATE_IDU: can't establish udp socket\n");
        return nullptr;
    }
    int one = 1, rcv = 0x200000, snd = 0x100000;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &snd, sizeof snd) != 0)
        log_err("mate-idu: server UDP socket setting failure, continue with reduced resources.");
    struct sockaddr_in own {};
    own.sin_family = AF_INET;
    own.sin_port = htons(MATE_UDP_PORT);
    own.sin_addr.s_addr = htonl(unit_own_address());
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&own), sizeof own) != 0) {
        log_err("MATE_IDU >>> can't bind udp socket, exit Server.");
        close(fd);
        return nullptr;
    }
    mate_ctx->udp_socket.store(fd);
    static uint8_t buf[MATE_MSG_SIZE + 64];
    for (;;) {
        struct sockaddr_in from {};
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr *>(&from), &from_len);
        if (n < 1) {
            if (n < 0 && errno == EINTR)
                continue;
            log_err("MATE_IDU >>> failed to receive data on udp socket, exit Server.");
            mate_ctx->udp_socket.store(-1);
            close(fd);
            return nullptr;
        }
        if (!from_mate(from)) {
            if (foreign_datagrams.fetch_add(1) == 0) {
                char text[INET_ADDRSTRLEN] = "";
                inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
                log_err("MATE_IDU Rx: datagram from %s, not the mate, dropped (further ones only counted)", text);
            }
            continue;
        }
        MATE_PROTOCOL_MSG m;
        int rc = MATE_proto_decode(buf, size_t(n), &m);
        if (rc == MATE_DECODE_SIZE) {
            log_err("MATE_IDU Rx: udp data size %d < protocol message size, discarded.", int(n));
            continue;
        }
        if (rc != MATE_DECODE_OK) {
            log_err("MATE_IDU Rx: data length %u beyond the message, discarded.", unsigned(m.length));
            continue;
        }
        mate_ctx->udp_operative.store(1);
        mate_ctx->missed_keep_alives.store(1);
        switch (m.msg_class) {
        case MATE_CLASS_KEEP_ALIVE: keep_alive_in(id); break;
        case MATE_CLASS_REQUEST:
            if (m.subtype <= MATE_CONFIG_LOG_TEXT)
                request_in(id, m);
            break;
        case MATE_CLASS_REPLY: reply_in(m); break;
        default: log_err("MATE_IDU Rx: message with unknown type %d discarded\n.", int(m.msg_class));
        }
    }
}
