// The outdoor unit's engineering port (TCP 2029): an engineering tool reads and sets the
// unit's numbered parameters, runs entity commands and talks to the outdoor unit directly;
// the outdoor unit's debug and download answers are relayed to it. One client at a time,
// served by the port's own thread.
//
// The client socket word is guarded by gui_m: relays and the idle time-out use it only
// under the mutex, and only the serving thread closes the socket, after clearing the word.
//
// The access word is the unit's setting alone: a port without one its frames can carry does
// not open. A connection's third wrong word closes it, every wrong word pauses the service of
// its peer (longer with each failure of that peer), and the lines about dropped frames are
// logged at most once a minute per peer.
#define DM_LOG_FILE "RFU/RFU_gui"
#include "RFU/rfu_internal.h"

#include "engine/command.h"
#include "engine/engine.h"
#include "engine/timer.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/eng_port.h"
#include "util/log.h"
#include "util/time_scale.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char *const FILE_NAME = "RFU/RFU_gui";
constexpr uint16_t GUI_PORT = 2029;
constexpr int HEADER = 16;
constexpr int MAX_READ = 256;
constexpr int MAX_DATA = MAX_READ - HEADER;
constexpr uint32_t LISTEN_WAIT_MS = 30000;
constexpr uint32_t IDLE_MS = 900000;
constexpr uint32_t SEND_LIMIT_MS = 10000;
constexpr uint16_t REPLY = 0x8000, FAILED = 0x4000;
constexpr uint16_t RELAY_GET_RSP = 0x8003, RELAY_DIRECT = 0x8004;
constexpr int DIRECT_COMMAND_LEN = 32;
// Numbered paths the port serves (types 0, 1 and 6).
constexpr uint32_t FIRST_PATH_ID = 10000, LAST_PATH_ID = 10099;
constexpr size_t WORD_LEN = 4;
constexpr int WRONG_WORDS_MAX = 3;  // on one connection

std::atomic<bool> RFU_gui_thread{false};

// The client being served: its socket (0 none), the session number its idle timer carries,
// and the access word of the connection.
std::mutex gui_m;
int RfuGuiSocket = 0;
uintptr_t gui_session = 0;
std::string gui_word;
DM_Timer idle_timer;  // one client at a time: one timer for the process's life

struct PortStart {
    ENTITY_ID id;
    int privilege;
};

int log_unexpected(const char *call, int line) { return RFU_log_unexpected(FILE_NAME, call, line); }

// The access word of the settings, or empty with *why telling what keeps it from use (the
// word itself is never put in a log line).
std::string usable_word(std::string *why)
{
    std::string word = ENG_PORT_read_settings().access_word;
    if (word.empty())
        *why = std::string("no access word is set in ") + ENG_PORT_SETTINGS_FILE;
    else if (word.size() != WORD_LEN)
        *why = std::string("the access word in ") + ENG_PORT_SETTINGS_FILE + " has " + std::to_string(word.size()) +
               " characters, the port's frames carry " + std::to_string(WORD_LEN);
    else
        return word;
    return "";
}

// The 16-byte header of a frame.
void put_header(uint8_t *h, const std::string &word, uint16_t type, uint32_t id, uint16_t flags, uint16_t n)
{
    std::memset(h, 0, HEADER);
    std::memcpy(h, word.data(), 4);
    be_put16(h + 4, type);
    be_put32(h + 8, id);
    be_put16(h + 12, flags);
    be_put16(h + 14, n);
}

// A relay frame to the current client, in one non-blocking write: a client that does not
// read loses frames, and the receive thread of the outdoor unit never waits for it.
int relay_to_client(const uint8_t *frame, size_t len)
{
    std::lock_guard<std::mutex> g(gui_m);
    if (RfuGuiSocket == 0)
        return ERROR;
    ssize_t n = ::send(RfuGuiSocket, frame, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n != ssize_t(len))
        log_err("RFU GUI: a relay of %d bytes to the client was dropped\n", int(len));
    return OK;
}

void RFU_gui_tcp_idle_timeout(DM_Timer *, void *arg)
{
    std::lock_guard<std::mutex> g(gui_m);
    if (RfuGuiSocket == 0 || gui_session != reinterpret_cast<uintptr_t>(arg))
        return;
    // The serving thread's read returns and it closes the socket.
    ::shutdown(RfuGuiSocket, SHUT_RDWR);
    RfuGuiSocket = 0;
}

// The path of a numbered request, or none (logged with the request's kind).
const char *numbered_path(uint32_t id, const char *kind)
{
    const char *path = id >= FIRST_PATH_ID && id <= LAST_PATH_ID ? DM_StrErr(int(id)) : nullptr;
    if (path == nullptr || path[0] != '/')
        log_err("%s:path to id=%d return NULL\n", kind, int(id));
    return path != nullptr && path[0] == '/' ? path : nullptr;
}

int RFU_send_gui_tcp_command_direct_to_Odu(ENTITY_ID id, uint32_t gui_id, const uint8_t *data, int n, uint16_t type)
{
    if (type != 2 && type != 3) {
        log_err("RFU_send_gui_tcp_command_direct_to_Odu  Invalid Type=%d\n", int(type));
        return ERROR;
    }
    uint8_t msg_type[2], cmd[DIRECT_COMMAND_LEN] = {};
    be_put16(msg_type, RFU_COMM_GUI_DIRECT_COMMAND);
    be_put16(cmd, type == 2 ? 0x40 : 0x50);
    be_put16(cmd + 2, uint16_t(gui_id));
    be_put16(cmd + 4, uint16_t(gui_id >> 16));
    std::memcpy(cmd + 8, data, size_t(n < 20 ? n : 20));
    // The first data word goes with its two halves exchanged.
    uint8_t word[4];
    std::memcpy(word, cmd + 8, 4);
    std::memcpy(cmd + 8, word + 2, 2);
    std::memcpy(cmd + 10, word, 2);
    if (RFU_COMM_send_GUI_message_to_RFU(id, msg_type, 2, cmd, DIRECT_COMMAND_LEN) != OK)
        return log_unexpected("RFU_COMM_send_GUI_message_to_RFU(id, type, 2, command, 32)", __LINE__);
    return OK;
}

// An entity command: id names the instance, data is the command line.
int run_command(uint32_t gui_id, char *data, int n)
{
    const char *path = numbered_path(gui_id, "TCP_VREX_SET_CMND");
    ENTITY_ID target = 0;
    if (path == nullptr || DM_EntityFind(path, &target) != OK)
        return ERROR;
    DM_LogMsg(RFU_GetEntityId(), RFU_GUI_DEBUG_FLAG, "TCP_VREX_SET_CMND:id=%d,ent_id=%d,data=%s,path=%s,len=%d\n",
              int(gui_id), int(target), data, path, n);
    std::string name(data, std::strcspn(data, " "));
    return CMD_ExecCommand(target, name.c_str(), data);
}

}  // namespace

int RFU_gui_tcp_handle_request(ENTITY_ID id, uint8_t *frame, int fd, int length, const std::string &word)
{
    if (length < HEADER)
        return ERROR;
    uint16_t type = be_get16(frame + 4);
    uint32_t gui_id = be_get32(frame + 8);
    uint16_t flags = be_get16(frame + 12);
    int n = be_get16(frame + 14);
    if (std::memcmp(frame, word.data(), 4) != 0 || frame[4] != 0 || HEADER + n != length)
        return ERROR;
    char *data = reinterpret_cast<char *>(frame + HEADER);  // terminated at the read length
    int r = OK;
    switch (type) {
    case 0: {
        const char *path = numbered_path(gui_id, "TCP_VREX_SET");
        if (path == nullptr) {
            r = ERROR;
            break;
        }
        DM_LogMsg(id, RFU_GUI_DEBUG_FLAG, "TCP_VREX_SET:id=%d,data=%s,path=%s,len=%d\n", int(gui_id), data, path, n);
        r = DM_SetParam(path, n, data, flags) == OK ? OK : ERROR;
        break;
    }
    case 1: {
        const char *path = numbered_path(gui_id, "TCP_VREX_GET");
        if (path == nullptr) {
            r = ERROR;
            break;
        }
        char text[MAX_DATA + 1] = "";
        if (DM_GetParam(path, MAX_DATA, text, flags) == OK) {
            text[MAX_DATA - 1] = '\0';
            n = int(std::strlen(text)) + 1;
            std::memcpy(data, text, size_t(n));
            DM_LogMsg(id, RFU_GUI_DEBUG_FLAG, "TCP_VREX_GET:id=%d,data=%s,path=%s,len=%d\n", int(gui_id), data, path,
                      n);
        } else {
            DM_LogMsg(id, RFU_GUI_DEBUG_FLAG, "TCP_VREX_GET:get operation faild.id=%d,path=%s,len=%d\n", int(gui_id),
                      path, n);
            r = ERROR;
        }
        break;
    }
    case 2:
    case 3:
        r = RFU_send_gui_tcp_command_direct_to_Odu(id, gui_id, frame + HEADER, n, type);
        break;
    case 4:
        r = RFU_COMM_send_GUI_message_to_RFU(id, nullptr, 0, frame + HEADER, n);
        if (r != OK)
            log_unexpected("RFU_COMM_send_GUI_message_to_RFU(id, NULL, 0, data, len)", __LINE__);
        break;
    case 6:
        r = run_command(gui_id, data, n) == OK ? OK : ERROR;
        break;
    default:
        break;
    }
    type = uint16_t(type + REPLY);
    if (r != OK) {
        type = uint16_t(type + FAILED);
        DM_LogMsg(id, RFU_GUI_DEBUG_FLAG, "recived error\n");
    }
    if ((type == REPLY + 3 || type == REPLY + 4) && r == OK)
        return OK;
    be_put16(frame + 4, type);
    be_put16(frame + 14, uint16_t(n));
    ssize_t sent = ::send(fd, frame, size_t(HEADER + n), MSG_NOSIGNAL);
    (void)sent;  // a client that does not take its reply is dropped by its own read
    return OK;
}

bool RFU_gui_tcp_serve_client(ENTITY_ID id, int fd)
{
    std::string why, word = usable_word(&why);
    if (word.empty()) {
        log_err("RFU GUI: port %d closed: %s", int(GUI_PORT), why.c_str());
        ::close(fd);
        return false;
    }
    ENG_PORT_send_timeout(fd, SEND_LIMIT_MS);
    struct sockaddr_in peer {};
    socklen_t peer_len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &peer_len) != 0 || peer.sin_family != AF_INET)
        peer = sockaddr_in{};
    uintptr_t session;
    {
        std::lock_guard<std::mutex> g(gui_m);
        session = ++gui_session;
        RfuGuiSocket = fd;
        gui_word = word;
    }
    idle_timer.callback = RFU_gui_tcp_idle_timeout;
    idle_timer.arg = reinterpret_cast<void *>(session);
    timer_init(&idle_timer);
    uint8_t frame[MAX_READ + 1];
    int wrong_words = 0;
    for (;;) {
        timer_start(&idle_timer, IDLE_MS);
        ssize_t n = ::read(fd, frame, MAX_READ);
        timer_stop(&idle_timer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        frame[n] = 0;
        // Every frame read is traced, guesses too (the word itself never is).
        if (n >= HEADER)
            DM_LogMsg(id, RFU_GUI_DEBUG_FLAG, "GUI_REQUEST:id=%d,type=%d,len=%d\n", int(be_get32(frame + 8)),
                      int(be_get16(frame + 4)), int(be_get16(frame + 14)));
        if (size_t(n) >= WORD_LEN && std::memcmp(frame, word.data(), WORD_LEN) != 0) {
            // A guess: what follows it on this connection waits, and the third is the last.
            ENG_PORT_log_peer(GUI_PORT, peer, "wrong access word from %s, frame dropped");
            util_scaled_sleep_ms(ENG_PORT_peer_failed(GUI_PORT, ntohl(peer.sin_addr.s_addr)));
            if (++wrong_words >= WRONG_WORDS_MAX) {
                ENG_PORT_log_peer(GUI_PORT, peer, "connection from %s closed after three wrong access words");
                break;
            }
            continue;
        }
        if (RFU_gui_tcp_handle_request(id, frame, fd, int(n), word) != OK)
            ENG_PORT_log_peer(GUI_PORT, peer, "malformed frame from %s dropped");
    }
    log_err("RFU GUI tcp drop connection %d\n", fd);
    {
        std::lock_guard<std::mutex> g(gui_m);
        if (gui_session == session)
            RfuGuiSocket = 0;
    }
    ::close(fd);
    return true;
}

namespace {

// The numbered paths the port serves, each read once so a wrong entry shows in the log.
void check_candidate_param_id()
{
    uint32_t id = FIRST_PATH_ID;
    for (; id <= LAST_PATH_ID; id++) {
        const char *path = DM_StrErr(int(id));
        if (path == nullptr)
            break;
        char text[256] = "";
        if (DM_GetParam(path, 255, text, DO_DEF) != OK)
            log_err("xml: TCP path %s to id=%d, isn't legal\n", path, int(id));
    }
    log_err("check_candidate_param_id id=%d\n", int(id));
}

// The port's own look at its setting, not a client's request: it reads at full privilege
// (the thread otherwise runs at the privilege the port serves at, which may not see it).
bool port_disabled(ENTITY_ID id)
{
    uint32_t admin = RFU_DISABLE;
    int privilege = DM_SetPrivilege(4);
    if (DM_IntGetByName(id, "rfu-debug-port-admin", 0, &admin, DO_DEF) != OK)
        log_unexpected("DM_IntGetByName(id, RFU_DEBUG_PORT_ADMIN, 0, &admin, DO_DEF)", __LINE__);
    DM_SetPrivilege(privilege);
    return admin != RFU_ENABLE;
}

void *RFU_gui_tcp_open_port(void *arg)
{
    std::unique_ptr<PortStart> start(static_cast<PortStart *>(arg));
    ENTITY_ID id = start->id;
    // Requests run as the user who opened the port, never on its request's socket.
    DM_SetClientSocket(0);
    DM_SetSessionPrivilege(start->privilege);
    ENG_PORT_STEP step = ENG_PORT_SOCKET;
    int listen_fd = ENG_PORT_listen(GUI_PORT, 1, &step);
    if (listen_fd < 0) {
        static const char *const lines[] = {"Error in open RFU GUI tcp socket %s", "Error in fcntl RFU GUI tcp socket %s",
                                            "Error in bind RFU GUI tcp socket %s",
                                            "Error in listen RFU GUI tcp socket %s"};
        log_err(lines[step], std::strerror(errno));
    } else {
        check_candidate_param_id();
        for (;;) {
            int ready = ENG_PORT_wait_readable(listen_fd, LISTEN_WAIT_MS);
            if (ready < 0) {
                log_err("Error in select RFU GUI tcp socket %s", std::strerror(errno));
                break;
            }
            if (ready == 0) {
                if (port_disabled(id))
                    break;
                continue;
            }
            struct sockaddr_in peer {};
            int fd = ENG_PORT_accept(listen_fd, GUI_PORT, &peer);
            if (fd == -2)
                continue;
            if (fd < 0) {
                log_err("Error in accept RFU GUI tcp socket %s", std::strerror(errno));
                break;
            }
            log_err("RFU GUI tcp connection established fd(%d) %x:%d\n", fd, unsigned(ntohl(peer.sin_addr.s_addr)),
                    int(ntohs(peer.sin_port)));
            if (!RFU_gui_tcp_serve_client(id, fd))
                break;
        }
    }
    log_err("RFU_gui_tcp_terminate %d\n", listen_fd);
    if (listen_fd >= 0 && ::close(listen_fd) != 0)
        log_err("Error in close RFU GUI tcp socket %s", std::strerror(errno));
    RFU_gui_thread = false;
    return nullptr;
}

// A whole frame to the client: the header with the access word, then data.
int send_relay(uint16_t type, uint32_t gui_id, const uint8_t *data, int n)
{
    if (n < 0 || n > 0xFFFF)
        return ERROR;
    std::string word;
    {
        std::lock_guard<std::mutex> g(gui_m);
        if (RfuGuiSocket == 0)
            return ERROR;
        word = gui_word;
    }
    std::unique_ptr<uint8_t[]> frame(new (std::nothrow) uint8_t[size_t(HEADER + n)]);
    if (!frame)
        return ERROR;
    put_header(frame.get(), word, type, gui_id, 0, uint16_t(n));
    std::memcpy(frame.get() + HEADER, data, size_t(n));
    return relay_to_client(frame.get(), size_t(HEADER + n));
}

}  // namespace

int RFU_init_GUI_tcp_interface(ENTITY_ID id, int privilege)
{
    bool expected = false;
    if (!RFU_gui_thread.compare_exchange_strong(expected, true)) {
        log_err("RFU_init_GUI_tcp_interface is running %d", 1);
        return ERROR;
    }
    std::string why;
    if (usable_word(&why).empty()) {
        RFU_gui_thread = false;
        log_err("RFU GUI: port %d not opened: %s", int(GUI_PORT), why.c_str());
        return ERROR;
    }
    auto *start = new PortStart{id, privilege};
    pthread_t thread;
    if (DM_CreateThread(&thread, LOW_THREAD_PRIORITY, RFU_gui_tcp_open_port, start) != OK) {
        delete start;
        RFU_gui_thread = false;
        return log_unexpected("DM_CreateThread(&RFU_gui_thread, LOW_THREAD_PRIORITY, RFU_gui_tcp_open_port, id)",
                              __LINE__);
    }
    return OK;
}

int RFU_send_to_gui_direct_reply_from_RFU(ENTITY_ID, const uint8_t *message, int length)
{
    if (message == nullptr)
        return ERROR;
    return send_relay(RELAY_DIRECT, 0, message, length);
}

int RFU_send_to_gui_get_rsp_from_RFU(ENTITY_ID id, const uint8_t *message, int length)
{
    bool client;
    {
        std::lock_guard<std::mutex> g(gui_m);
        client = RfuGuiSocket != 0;
    }
    uint16_t command = length >= 4 ? be_get16(message + 2) : 0;
    if (length < 14 || !(command == 0x50 || (command & 0x30) == 0x30)) {
        if (client)
            log_err("Error RFU_send_to_gui_get_rsp_from_RFU Invalid Command=%d \n", int(command));
        return ERROR;
    }
    if (!client) {
        DM_LogMsg(id, RFU_GUI_DEBUG_FLAG, "Error Send_TCP_ATP_Get_From_ODU Socket is NULL\n");
        return ERROR;
    }
    uint32_t gui_id = uint32_t(be_get16(message + 6)) << 16 | be_get16(message + 4);
    uint8_t value[4];
    std::memcpy(value, message + 12, 2);  // the halves exchanged back
    std::memcpy(value + 2, message + 10, 2);
    return send_relay(RELAY_GET_RSP, gui_id, value, 4);
}
