// Client side of the request format: client state, message building and encoding, the
// send-and-receive loop with every reply type, timed transfers and connections.
#include "client/vrex_client.h"

#include "util/bytes.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#ifdef VREX_CLIENT_ENGINE
#include "engine/dm_error.h"
#define CLIENT_DM_ERRNO(code) DM_ErrnoSet(code)
#else
#define CLIENT_DM_ERRNO(code) ((void)0)
#endif

namespace {

// Per-thread part of the client state.
struct CLIENT_CTX_T {
    int socket = -1;
    int privilege = -1;
    int uid = -1;
    int last_err = 0;
    int timeout = 0;  // ms; 0 blocks without time-out
    int client_kind = 0;
};

// The PAM module and the session library are built with VREX_CLIENT_PROCESS_STATE: one
// connection serves the whole process there, whichever thread calls.
#ifdef VREX_CLIENT_PROCESS_STATE
CLIENT_CTX_T t_ctx;
#else
thread_local CLIENT_CTX_T t_ctx;
#endif

// Per-process part.
int g_protocol = 1;  // 0: the older format of "/tmp/vrex"
// Replies are matched by message id: threads sharing the process never take the same one.
std::atomic<unsigned int> g_msg_counter{0};
CLIENT_PRINT_HOOK g_print_hook = nullptr;
CLIENT_INPUT_HOOK g_input_hook = nullptr;
CLIENT_RUN_CMD_HOOK g_run_cmd_hook = nullptr;
CLIENT_RECONNECT_HOOK g_reconnect_hook = nullptr;
CLIENT_DEBUG_PRINT g_debug_print = nullptr;
int g_debug_connection = 0;

// Set by timed_recv when its wait ran out, so a failed receive can tell a time-out from
// an error.
thread_local bool t_rcv_timed_out = false;
thread_local long t_xml_reply_len = 0;
thread_local std::string *t_xml_sink = nullptr;

#define CLIENT_TRACE(...)                   \
    do {                                    \
        if (g_debug_print)                  \
            g_debug_print(__VA_ARGS__);     \
    } while (0)

int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for one poll event; 1 ready, 0 timed out, -1 error.
int wait_fd(int sock, short events, int ms)
{
    pollfd p{sock, events, 0};
    for (;;) {
        int r = poll(&p, 1, ms);
        if (r < 0 && errno == EINTR)
            continue;
        return r < 0 ? -1 : (r == 0 ? 0 : 1);
    }
}

// The server must be root or this process's user: anyone else could have bound the
// socket name while the engine was down and would receive passwords.
int check_server_peer(int sock)
{
    ucred cr{};
    socklen_t len = sizeof cr;
    if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cr, &len) != 0) {
        DM_CHECK_LINE("getsockopt(SO_PEERCRED) != 0");
        return -1;
    }
    if (cr.uid != 0 && cr.uid != getuid() && cr.uid != geteuid()) {
        log_err("engine socket served by uid %u: refused", unsigned(cr.uid));
        return -1;
    }
    return 0;
}

// The request being served: its reply buffer and the reply read so far.
struct RCV_STATE {
    uint8_t *buf;
    uint32_t msg_id;
    bool need_header;
    bool older;  // protocol 0: 28-byte headers without magic word or message id
    CLIENT_REPLY reply;
};

uint32_t reply_header_size(const RCV_STATE *st) { return st->older ? VREX0_REPLY_HEADER_SIZE : VREX_REPLY_HEADER_SIZE; }

// A read of the older format: one wait for the socket, then all len bytes.
int older_recv(int sock, void *buf, int len, int ms)
{
    if (ms > 0 && wait_fd(sock, POLLIN, ms) != 1)
        return 0;
    for (;;) {
        ssize_t n = recv(sock, buf, size_t(len), MSG_WAITALL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            log_notice("recv %d return error %s", int(n), "connection closed");
        else if (n < 0)
            log_err("recv %d return error %s", int(n), strerror(errno));
        return int(n);
    }
}

int skip_bytes(int sock, uint8_t *scratch, uint32_t n, int ms)
{
    while (n > 0) {
        int len = timed_recv(sock, scratch, int(std::min<uint32_t>(n, SERVER_BUFFER_SIZE)), 0, ms);
        if (len <= 0) {
            DM_CHECK_LINE("len <= 0");
            return -1;
        }
        n -= uint32_t(len);
    }
    return 0;
}

int get_rcv_header(int sock, RCV_STATE *st, int ms)
{
    if (st->older) {
        // No message ids: the next header is this request's.
        int len = older_recv(sock, st->buf, int(VREX0_REPLY_HEADER_SIZE), ms);
        if (len < int(VREX0_REPLY_HEADER_SIZE))
            return -1;
        vrex0_get_reply_header(st->buf, &st->reply.header);
        st->reply.chunk_len = 0;
        st->reply.received = 0;
        return 0;
    }
    for (;;) {
        int len = timed_recv(sock, st->buf, int(VREX_REPLY_HEADER_SIZE), MSG_WAITALL, ms);
        if (len == 0 && !t_rcv_timed_out) {
            // The engine stops or restarts: the client connects again when it asks next.
            log_notice("the engine closed the connection");
            return -1;
        }
        if (len <= 0) {
            DM_CHECK_LINE("len <=0");
            return -1;
        }
        if (len < int(VREX_REPLY_HEADER_SIZE))
            return -1;
        vrex_get_reply_header(st->buf, &st->reply.header);
        if (st->reply.header.magic != VREX_MAGIC)
            continue;
        if (st->reply.header.msg_id == st->msg_id)
            break;
        // A well-formed reply of another request (work the engine function started on
        // another thread): its data goes too, or the stream would be out of step.
        if (skip_bytes(sock, st->buf + VREX_REPLY_HEADER_SIZE, st->reply.header.data_len, ms) != 0)
            return -1;
    }
    st->reply.chunk_len = 0;
    st->reply.received = 0;
    return 0;
}

// Reads the next chunk of the reply (a new reply when the last one is complete).
int get_rcv_buf(int sock, RCV_STATE *st, int ms)
{
    if (st->need_header && get_rcv_header(sock, st, ms) != 0)
        return -1;
    uint8_t *data = st->buf + reply_header_size(st);
    uint32_t remaining = st->reply.header.data_len - st->reply.received;
    int len = 0;
    if (st->older && remaining > 0) {
        uint32_t chunk = std::min(remaining, SERVER_BUFFER_SIZE);
        st->need_header = chunk == remaining;
        len = older_recv(sock, data, int(chunk), ms);
        if (len < int(chunk)) {
            st->need_header = true;
            return -1;
        }
    } else if (remaining > SERVER_BUFFER_SIZE) {
        st->need_header = false;
        len = timed_recv(sock, data, int(SERVER_BUFFER_SIZE), 0, ms);
        if (len <= 0) {
            st->need_header = true;
            DM_CHECK_LINE("len <= 0");
            return -1;
        }
    } else {
        st->need_header = true;
        if (remaining > 0) {
            len = timed_recv(sock, data, int(remaining), MSG_WAITALL, ms);
            if (len <= 0) {
                DM_CHECK_LINE("len <= 0");
                return -1;
            }
            if (uint32_t(len) < remaining)
                return -1;
        }
    }
    st->reply.chunk_len = uint32_t(len);
    st->reply.received += uint32_t(len);
    st->reply.data = data;
    return 0;
}

// Copies the outputs of a final reply into the caller's buffers: all of them, or none
// when one would reach past the received bytes or overflow its slot.
int RetrieveParams(CLIENT_MSG *msg, const uint8_t *data, uint32_t length)
{
    for (int pass = 0; pass < 2; ++pass) {
        uint32_t offset = 0;
        for (uint32_t i = 0; i < msg->header.param_count; ++i) {
            MSG_PARAM *info = &msg->params[i];
            if (info->kind == PRM_IO || info->kind == PRM_OUT) {
                if (offset + uint32_t(info->size) > length)
                    return -1;
                if (pass == 1)
                    std::memcpy(info->ptr, data + offset, size_t(info->size));
                offset += uint32_t(info->size);
            } else if (info->kind == PRM_OSTR) {
                const void *nul = offset < length ? std::memchr(data + offset, 0, length - offset) : nullptr;
                if (nul == nullptr)
                    return -1;
                int tmp = int(static_cast<const uint8_t *>(nul) - (data + offset)) + 1;
                if (info->size < tmp) {
                    DM_CHECK_LINE("info->size < tmp");
                    return -1;
                }
                if (pass == 1) {
                    std::memcpy(info->ptr, data + offset, size_t(tmp));
                    info->size = tmp;
                }
                offset += uint32_t(tmp);
            }
        }
    }
    return 0;
}

int handle_cmd_result(CLIENT_MSG *msg, const CLIENT_REPLY *reply, int *ret)
{
    const VREX_REPLY_HEADER &h = reply->header;
    t_ctx.last_err = int(h.dm_errno);
    int retval = int(h.retval);
    if (h.result == RES_OK && retval != -1) {
        if (RetrieveParams(msg, reply->data, reply->chunk_len) != 0) {
            DM_CHECK_LINE("err == ERROR");
            return -1;
        }
        if (ret)
            *ret = retval;
        return retval;
    }
    if (h.result != RES_OK)
        log_err("invoke error:%d", int(h.result));
    return -1;
}

// The text of a reply chunk, cut at its first NUL.
std::string chunk_text(const CLIENT_REPLY *reply)
{
    const char *p = reinterpret_cast<const char *>(reply->data);
    return std::string(p, strnlen(p, reply->chunk_len));
}

void get_input_line(int sock, const CLIENT_REPLY *reply, bool older)
{
    char *answer = nullptr;
    if (g_input_hook) {
        std::string prompt = chunk_text(reply);
        answer = g_input_hook(prompt.c_str(), int(reply->header.retval));
    }
    if (older && answer == nullptr) {
        DM_CHECK_LINE("input == NULL");
        return;
    }
    const char *line = answer ? answer : "";
    size_t n = std::strlen(line) + 1;
    uint8_t *line_input = static_cast<uint8_t *>(std::malloc(n + 4));
    if (line_input == nullptr) {
        DM_CHECK_LINE("line_input == NULL");
    } else {
        be_put32(line_input, uint32_t(n));
        std::memcpy(line_input + 4, line, n);
        int err = int(send(sock, line_input, n + 4, MSG_NOSIGNAL)) == int(n + 4) ? OK : ERROR;
        if (err == ERROR)
            DM_CHECK_LINE("err == ERROR");
        std::free(line_input);
    }
    std::free(answer);
}

void close_pager(FILE **pager)
{
    if (*pager) {
        pclose(*pager);
        *pager = nullptr;
    }
}

// Print replies of the older format when the owner gave no print hook: the library pages
// them itself.
void page_reply(const CLIENT_REPLY *reply, FILE **pager)
{
    if (reply->header.data_len == 0)
        return;
    if (*pager == nullptr) {
        fflush(stdout);
        *pager = popen(VREX_PAGER, "w");
        if (*pager == nullptr)
            return;
    }
    if (reply->chunk_len > 0)
        fwrite(reply->data, 1, reply->chunk_len, *pager);
}

const char *xml_file_name(bool older)
{
    if (!older)
        return GetXMLFileName();
    static char name[300];
    std::snprintf(name, sizeof name, "%s_%d", unit_path("/mnt/temp/xml").c_str(), t_ctx.socket);
    return name;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// State

void set_socket(int sock) { t_ctx.socket = sock; }
int get_socket() { return t_ctx.socket; }
void set_privelege(int privilege) { t_ctx.privilege = privilege; }
int get_privilege() { return t_ctx.privilege; }
void set_uid(int uid) { t_ctx.uid = uid; }
int get_err() { return t_ctx.last_err; }
void set_client_id(int kind) { t_ctx.client_kind = kind; }
int get_client_protocol() { return g_protocol; }
void set_print_out(CLIENT_PRINT_HOOK hook) { g_print_hook = hook; }
void set_get_input_func(CLIENT_INPUT_HOOK hook) { g_input_hook = hook; }
void set_run_cmd_function(CLIENT_RUN_CMD_HOOK hook) { g_run_cmd_hook = hook; }
void set_reconnect_func(CLIENT_RECONNECT_HOOK hook) { g_reconnect_hook = hook; }
void set_debug_print(CLIENT_DEBUG_PRINT fn) { g_debug_print = fn; }
void set_debug_connection(int flag) { g_debug_connection = flag; }
int sDM_GetCtxQuiet() { return 0; }

// ---------------------------------------------------------------------------------------
// Messages

CLIENT_MSG *CreateMsg(int func_id)
{
#ifdef VREX_OLDER_PROTOCOL
    // The older engines have no function above this id.
    DM_CHECK(func_id < 0 || uint32_t(func_id) > VREX0_LAST_FUNC_ID, nullptr);
#endif
    CLIENT_MSG *msg = new (std::nothrow) CLIENT_MSG{};
    if (msg == nullptr)
        return nullptr;
    VREX_REQ_HEADER &h = msg->header;
    h.header_size = VREX_REQ_HEADER_SIZE;
    h.param_count = 0;
    h.func_id = uint32_t(func_id);
    h.privilege = uint32_t(t_ctx.privilege);
    h.uid = uint32_t(t_ctx.uid);
    h.priority = uint32_t(util_GetCurThreadPriority());
    h.magic = VREX_MAGIC;
    h.client_kind = uint32_t(t_ctx.client_kind);
    return msg;
}

void FreeMsg(CLIENT_MSG *msg) { delete msg; }

int AddParamToMsg(CLIENT_MSG *msg, int kind, int size, uint32_t value, void *ptr)
{
    DM_CHECK(msg == nullptr, ERROR);
    DM_CHECK(msg->header.param_count >= uint32_t(VREX_MSG_SLOTS), ERROR);
    DM_CHECK(size < 0 || size > 0xFFFF, ERROR);
    MSG_PARAM &p = msg->params[msg->header.param_count++];
    p.kind = kind;
    p.size = size;
    p.value = value;
    p.ptr = ptr;
    return OK;
}

int AddIntToMsg(CLIENT_MSG *msg, uint32_t value) { return AddParamToMsg(msg, PRM_INT, 4, value, nullptr); }
int AddArrayToMsg(CLIENT_MSG *msg, int size, void *buffer) { return AddParamToMsg(msg, PRM_IO, size, 0, buffer); }
int AddStrToMsg(CLIENT_MSG *msg, const char *text)
{
    int size = text ? int(std::strlen(text)) + 1 : 0;
    return AddParamToMsg(msg, PRM_IN, size, 0, const_cast<char *>(text));
}
int AddCArrayToMsg(CLIENT_MSG *msg, int size, const void *buffer)
{
    return AddParamToMsg(msg, PRM_IN, size, 0, const_cast<void *>(buffer));
}
int AddPtrToMsg(CLIENT_MSG *msg, int size, void *buffer) { return AddParamToMsg(msg, PRM_OUT, size, 0, buffer); }
int AddStrPtrToMsg(CLIENT_MSG *msg, int size, char *buffer) { return AddParamToMsg(msg, PRM_OSTR, size, 0, buffer); }

uint32_t PrepareSendMsg(CLIENT_MSG *msg, uint8_t *buf, uint32_t msg_id)
{
    bool older = g_protocol == 0;
    msg->header.msg_id = msg_id;
    uint32_t len = older ? VREX0_REQ_HEADER_SIZE : VREX_REQ_HEADER_SIZE;
    for (uint32_t i = 0; i < msg->header.param_count; ++i) {
        const MSG_PARAM *info = &msg->params[i];
        if (info->kind <= PRM_IN) {
            if (len + 3 + info->size > SERVER_BUFFER_SIZE) {
                DM_CHECK_LINE("len + 3 + info->size > SERVER_BUFFER_SIZE");
                return 0;
            }
        } else if (len + 3 > SERVER_BUFFER_SIZE) {
            DM_CHECK_LINE("len + 3 > SERVER_BUFFER_SIZE");
            return 0;
        }
        vrex_put_param_head(buf + len, uint8_t(info->kind), uint16_t(info->size));
        len += VREX_PARAM_HEAD_SIZE;
        if (info->kind == PRM_INT) {
            be_put32(buf + len, info->value);
        } else if (info->kind <= PRM_IN && info->size > 0) {
            std::memcpy(buf + len, info->ptr, size_t(info->size));
        }
        if (info->kind <= PRM_IN)
            len += uint32_t(info->size);
    }
    msg->header.total_len = len;
    if (older) {
        vrex0_put_req_header(buf, msg->header);
        return len;
    }
    while (len % 4 != 0)
        buf[len++] = 0;
    msg->header.total_len = len;
    vrex_put_req_header(buf, msg->header);
    return len;
}

namespace {
// The thread's XML reply file (below): open for this request's reply, written from its start;
// at the request's end the rest of an earlier, longer reply is cut.
int reply_file_open(const char *name);
void reply_file_end(int fd, off_t written);
}  // namespace

int SendAndRcvSocketWithTimeout(int sock, CLIENT_MSG *msg, int ms, int *ret)
{
    uint32_t msg_id = g_msg_counter.fetch_add(1, std::memory_order_relaxed);
    int result = -1;
    FILE *pager = nullptr;
    int xml_fd = -1;
    off_t xml_written = 0;
    bool xml_tried = false;
    RCV_STATE st{};
    st.msg_id = msg_id;
    st.need_header = true;
    st.older = g_protocol == 0;

    if (sock == -1) {
        if (g_reconnect_hook)
            g_reconnect_hook(msg);
        goto failure;
    }
    st.buf = static_cast<uint8_t *>(std::malloc(VREX_REPLY_BUF_SIZE));
    if (st.buf == nullptr) {
        DM_CHECK_LINE("buf == NULL");
        goto failure;
    }
    {
        uint32_t len = PrepareSendMsg(msg, st.buf, msg_id);
        if (len == 0) {
            DM_CHECK_LINE("len == 0");
            goto failure;
        }
        int sent = st.older ? int(send(sock, st.buf, len, MSG_NOSIGNAL)) : timed_send(sock, st.buf, int(len), MSG_NOSIGNAL, ms);
        CLIENT_TRACE("%d: client -send %d\n", sock, int(msg_id));
        if (sent < 1)
            goto failure;
    }
    for (;;) {
        t_rcv_timed_out = false;
        if (get_rcv_buf(sock, &st, ms) != 0) {
            CLIENT_DM_ERRNO(t_rcv_timed_out ? 16 : 17);
            goto failure;
        }
        CLIENT_TRACE("%d:client- recieve %d\n", sock, int(msg_id));
        const CLIENT_REPLY *reply = &st.reply;
        switch (reply->header.type) {
        case REPLY_FINAL:
            result = handle_cmd_result(msg, reply, ret);
            goto cleanup;
        case REPLY_PRINT:
            if (g_print_hook)
                g_print_hook(reply, &pager);
            else if (st.older)
                page_reply(reply, &pager);
            break;
        case REPLY_XML:
            if (!xml_tried) {
                xml_tried = true;
                if (t_xml_sink != nullptr)
                    t_xml_sink->clear();
                else
                    xml_fd = reply_file_open(xml_file_name(st.older));
            }
            if (t_xml_sink != nullptr) {
                t_xml_sink->append(reinterpret_cast<const char *>(reply->data), reply->chunk_len);
                xml_written += off_t(reply->chunk_len);
            } else if (xml_fd >= 0 && reply->chunk_len > 0) {
                ssize_t w = write(xml_fd, reply->data, reply->chunk_len);
                if (w > 0)
                    xml_written += w;
            }
            break;
        case REPLY_INPUT:
            get_input_line(sock, reply, st.older);
            break;
        case REPLY_CLOSE_PAGER:
            close_pager(&pager);
            break;
        case REPLY_RUN_COMMAND:
            if (st.older) {
                // The older format has no such reply.
                printf("recieved error\n");
                st.need_header = true;
                break;
            }
            if (g_run_cmd_hook) {
                std::string command = chunk_text(reply);
                g_run_cmd_hook(command.c_str());
            }
            break;
        default:
            if (st.older)
                printf("recieved error\n");
            else
                printf("recieved bad header %d\n", int(reply->header.type));
            st.need_header = true;
            break;
        }
    }

failure:
    if (st.older)
        DM_CHECK_LINE("err == ERROR");
    CLIENT_TRACE("%d:client-recieve failed %d\n", sock, int(msg_id));
    if (g_reconnect_hook)
        g_reconnect_hook(msg);
    result = -1;
cleanup:
    std::free(st.buf);
    close_pager(&pager);
    if (xml_fd >= 0)
        reply_file_end(xml_fd, xml_written);
    t_xml_reply_len = long(xml_written);
    return result;
}

int SendAndRcv(CLIENT_MSG *msg)
{
    int result = SendAndRcvSocketWithTimeout(t_ctx.socket, msg, t_ctx.timeout, nullptr);
    FreeMsg(msg);
    return result;
}

// ---------------------------------------------------------------------------------------
// Transfers

int timed_send(int sock, const void *buf, int len, int flags, int ms)
{
    if (ms == 0)
        return int(send(sock, buf, size_t(len), flags | MSG_NOSIGNAL));
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    int64_t end = now_ms() + ms;
    int done = 0;
    while (done < len) {
        int left = int(end - now_ms());
        if (left < 0 || wait_fd(sock, POLLOUT, left) != 1)
            return 0;
        ssize_t n = send(sock, p + done, size_t(len - done), flags | MSG_NOSIGNAL);
        if (n < 1) {
            log_err("send fail %d (%s)", errno, strerror(errno));
            return -1;
        }
        done += int(n);
    }
    return len;
}

int timed_recv(int sock, void *buf, int len, int flags, int ms)
{
    if (ms == 0) {
        for (;;) {
            ssize_t n = recv(sock, buf, size_t(len), flags);
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 && errno == ECONNRESET ? 0 : int(n);
        }
    }
    uint8_t *p = static_cast<uint8_t *>(buf);
    int done = 0;
    while (done < len) {
        if (wait_fd(sock, POLLIN, ms) != 1) {
            t_rcv_timed_out = true;
            return 0;
        }
        ssize_t n = recv(sock, p + done, size_t(len - done), flags & ~MSG_WAITALL);
        if (n < 1) {
            if (n < 0 && errno == EINTR)
                continue;
            // A closed connection is the caller's to say (the engine stopped); a failed
            // read is a fault.
            if (n == 0 || errno == ECONNRESET)
                return 0;
            log_err("error in recv socket=%d %d (%s)", sock, errno, strerror(errno));
            return int(n);
        }
        done += int(n);
        if (!(flags & MSG_WAITALL))
            break;
    }
    return done;
}

// ---------------------------------------------------------------------------------------
// Connections

int connect_with_timeout(int sock, const struct sockaddr *addr, unsigned addr_len, int ms)
{
    if (ms == 0) {
        if (connect(sock, addr, addr_len) != 0) {
            close(sock);
            return -1;
        }
        return sock;
    }
    int fl = fcntl(sock, F_GETFL);
    fcntl(sock, F_SETFL, fl | O_NONBLOCK);
    int r = connect(sock, addr, addr_len);
    if (r == 0) {
        fcntl(sock, F_SETFL, fl);
        return sock;
    }
    if (errno == EINPROGRESS) {
        if (wait_fd(sock, POLLOUT, ms) == 1) {
            int err = 0;
            socklen_t l = sizeof err;
            getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &l);
            if (err == 0) {
                fcntl(sock, F_SETFL, fl);
                return sock;
            }
            CLIENT_TRACE("%d:Error in connection() %d - %s\n", sock, err, strerror(err));
        } else {
            CLIENT_TRACE("%d:Connection Timeout [%d]\n", sock, ms);
        }
    } else {
        CLIENT_TRACE("%d:Error connecting %d - %s\n", sock, errno, strerror(errno));
    }
    close(sock);
    return -1;
}

int client_open_sock(const char *path)
{
    int client_sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    DM_CHECK(client_sock == -1, -1);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    size_t n = std::strlen(path);
    if (n >= sizeof addr.sun_path) {
        close(client_sock);
        return -1;
    }
    std::memcpy(addr.sun_path, path, n);
    if (connect(client_sock, reinterpret_cast<sockaddr *>(&addr), socklen_t(n + 2)) != 0 ||
        check_server_peer(client_sock) != 0) {
        close(client_sock);
        return -1;
    }
    return client_sock;
}

#ifdef VREX_OLDER_PROTOCOL
// The older shell reaches only the older request server.
int client_Init()
{
    g_protocol = 0;
    int err = client_open_sock(unit_path("/tmp/vrex").c_str());
    DM_CHECK(err == -1, -1);
    return err;
}
#else
int client_Init()
{
    g_protocol = 1;
    int sock = client_open_sock(unit_path("/tmp/vrex1").c_str());
    if (sock >= 0)
        return sock;
    sock = client_open_sock(unit_path("/tmp/vrex").c_str());
    if (sock >= 0)
        g_protocol = 0;
    return sock;
}
#endif

int client_Init_with_timeout(int ms)
{
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    DM_CHECK(sock == -1, -1);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = unit_path("/tmp/vrex1");
    if (path.size() >= sizeof addr.sun_path) {
        close(sock);
        return -1;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    sock = connect_with_timeout(sock, reinterpret_cast<sockaddr *>(&addr), unsigned(path.size() + 2), ms);
    if (sock >= 0 && check_server_peer(sock) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

int client_Init_External(const char *ip, int ms)
{
    int client_sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    DM_CHECK(client_sock == -1, -1);
    t_ctx.timeout = ms;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(VREX_CLIENT_TCP_PORT);
    if (ip == nullptr || inet_pton(AF_INET, ip, &addr.sin_addr) != 1) {
        close(client_sock);
        return -1;
    }
    // In a unit root a board address is reached where the root's address file says, from
    // the unit's own address, so the other unit's daemon sees which unit calls.
    addr.sin_addr.s_addr = htonl(unit_map_address(ntohl(addr.sin_addr.s_addr)));
    if (uint32_t own = unit_own_address(); own != 0) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(own);
        if (bind(client_sock, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
            close(client_sock);
            return -1;
        }
    }
    return connect_with_timeout(client_sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr, ms);
}

// ---------------------------------------------------------------------------------------
// Files and texts

long get_xml_reply_len() { return t_xml_reply_len; }

void set_xml_reply_sink(std::string *sink) { t_xml_sink = sink; }

const char *GetXMLFileName()
{
    static char name[300];
    std::snprintf(name, sizeof name, "%s.%d_%d", unit_path("/mnt/temp/xml").c_str(), int(getpid()), t_ctx.socket);
    return name;
}

namespace {

// The private file at path: created when missing, otherwise opened as it is (a caller that
// writes it from its start cuts the rest itself). An existing file is emptied only when it
// holds something: on some file systems cutting a file to nothing makes its next close write
// the data out at once, which the file's removal then waits for.
int open_private(const char *path, bool truncate)
{
    std::string dir(path);
    size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        dir.resize(slash);
        if (access(dir.c_str(), F_OK) != 0) {
            size_t up = dir.rfind('/');
            if (up != std::string::npos && up > 0)
                unit_mkdirs(dir.substr(0, up));
            mkdir(dir.c_str(), 0700);
        }
    }
    // A file made here is ours, regular and empty; only its mode is set (the umask may have
    // taken bits). One that was there already is looked at first.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (fchmod(fd, 0600) == 0)
            return fd;
        close(fd);
        return -1;
    }
    if (errno != EEXIST)
        return -1;
    fd = open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_uid != geteuid() || sb.st_nlink != 1 ||
        fchmod(fd, 0600) != 0 || (truncate && sb.st_size > 0 && ftruncate(fd, 0) != 0)) {
        log_err("unsafe output file %s refused", path);
        close(fd);
        return -1;
    }
    return fd;
}

// The thread's XML reply file, kept open from one request to the next: each reply is written
// from the file's start and what a longer earlier one left is cut at the end. A back end that
// reads the file where it is finds each reply there; once the name leads elsewhere (the back
// end removed the file, or the thread's socket changed) a new one is opened.
struct ReplyFile {
    std::string name;
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    ~ReplyFile()
    {
        if (fd >= 0)
            close(fd);
    }
};
thread_local ReplyFile t_reply;

int reply_file_open(const char *name)
{
    ReplyFile &r = t_reply;
    struct stat now;
    if (r.fd >= 0 && (r.name != name || lstat(name, &now) != 0 || now.st_dev != r.dev || now.st_ino != r.ino)) {
        close(r.fd);
        r.fd = -1;
    }
    if (r.fd < 0) {
        r.fd = open_private(name, false);
        struct stat sb;
        if (r.fd < 0 || fstat(r.fd, &sb) != 0) {
            if (r.fd >= 0)
                close(r.fd);
            r.fd = -1;
            return -1;
        }
        r.name = name;
        r.dev = sb.st_dev;
        r.ino = sb.st_ino;
    }
    if (lseek(r.fd, 0, SEEK_SET) != 0)
        return -1;
    return r.fd;
}

void reply_file_end(int fd, off_t written)
{
    struct stat sb;
    if (fstat(fd, &sb) == 0 && sb.st_size > written && ftruncate(fd, written) != 0)
        log_err("cannot cut the XML reply file to %lld bytes", static_cast<long long>(written));
}

}  // namespace

int client_open_private_file(const char *path) { return open_private(path, true); }

int is_ascii_7(const char *text)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        if (*p & 0x80)
            return 0;
    return 1;
}
