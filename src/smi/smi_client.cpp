// Client handles: one connection per selected switching daemon, a small scheduler per
// handle (read-ready, timer and deferred jobs) run by a thread its owner gives, the
// synchronous request cycle under the one process-wide client lock, and the daemons'
// alarms and the connection events handed to the process's alarm callback. A malformed
// message is dropped and logged (smi_frame.cpp); only a closed connection is a lost daemon.
//
// Lock order: the client lock, then a connection's I/O mutex, then the scheduler's, the
// held list's and the pending-job mutexes. The scheduler's jobs never take the I/O mutex
// but by trying it, so a request waiting for its reply owns its socket alone.
#include "smi/smi_internal.h"

#include "util/bytes.h"
#include "util/log.h"
#include "util/time_scale.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// Never destroyed: a handle deleted on one thread, or the process's exit, must not take it
// from under another thread's request.
std::recursive_mutex &client_lock()
{
    static auto *lock = new std::recursive_mutex;
    return *lock;
}

// The handles not yet deleted, under the client lock. A thread may hold a handle's pointer
// past its deletion (it read it before the owner let it go, and waited for the lock while
// the delete ran): every entry point looks the handle up here under the lock before it
// touches it, and a deleted one is refused.
std::set<const smi_api_client *> &live_handles()
{
    static auto *handles = new std::set<const smi_api_client *>;
    return *handles;
}

bool handle_live(const smi_api_client *handle)
{
    return handle != nullptr && live_handles().count(handle) != 0;
}

std::atomic<smi_alarm_cb> alarm_callback{nullptr};

constexpr uint32_t RECONNECT_INTERVAL_MS = 5000;

int64_t now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ----- the scheduler of a handle

class Scheduler {
public:
    typedef std::function<void()> Fn;

    Scheduler() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Scheduler()
    {
        if (wake_ >= 0)
            close(wake_);
    }
    bool ok() const { return wake_ >= 0; }

    // A read job stays until cancelled; it is left out while *paused is set.
    uint64_t add_read(int fd, const std::atomic<bool> *paused, Fn fn)
    {
        std::lock_guard<std::mutex> g(m_);
        uint64_t id = next_++;
        reads_[id] = Read{fd, paused, std::move(fn)};
        poke_locked();
        return id;
    }
    uint64_t add_timer(int64_t delay_us, Fn fn)
    {
        std::lock_guard<std::mutex> g(m_);
        uint64_t id = next_++;
        timers_[id] = Timer{now_us() + delay_us, std::move(fn)};
        poke_locked();
        return id;
    }
    uint64_t add_event(Fn fn)
    {
        std::lock_guard<std::mutex> g(m_);
        uint64_t id = next_++;
        events_.emplace_back(id, std::move(fn));
        poke_locked();
        return id;
    }
    void cancel(uint64_t id)
    {
        if (id == 0)
            return;
        std::lock_guard<std::mutex> g(m_);
        reads_.erase(id);
        timers_.erase(id);
        for (auto it = events_.begin(); it != events_.end(); ++it)
            if (it->first == id) {
                events_.erase(it);
                break;
            }
    }
    // Wakes a running scheduler to build its poll set again; one that never ran has none.
    void poke()
    {
        if (!ever_run_)
            return;
        std::lock_guard<std::mutex> g(m_);
        poke_locked();
    }
    bool ever_run() const { return ever_run_; }
    void stop()
    {
        stop_ = true;
        std::lock_guard<std::mutex> g(m_);
        poke_locked();
    }

    int run_once(int timeout_ms)
    {
        ever_run_ = true;
        std::vector<struct pollfd> fds{{wake_, POLLIN, 0}};
        std::vector<uint64_t> ids;
        int wait_ms = timeout_ms;
        {
            std::lock_guard<std::mutex> g(m_);
            for (auto &[id, r] : reads_)
                if (!r.paused->load()) {
                    fds.push_back({r.fd, POLLIN, 0});
                    ids.push_back(id);
                }
            int64_t now = now_us();
            for (auto &[id, t] : timers_) {
                int64_t ms = t.due > now ? (t.due - now + 999) / 1000 : 0;
                if (wait_ms < 0 || ms < wait_ms)
                    wait_ms = int(ms);
            }
            if (!events_.empty())
                wait_ms = 0;
        }
        int n = poll(fds.data(), fds.size(), wait_ms);
        if (n < 0 && errno != EINTR)
            return -1;
        uint64_t drained;
        if (fds[0].revents & POLLIN) {
            ssize_t r = read(wake_, &drained, sizeof drained);
            (void)r;
        }
        int ran = 0;
        // Deferred jobs queued before this turn, then due timers, then readable sockets.
        size_t queued;
        {
            std::lock_guard<std::mutex> g(m_);
            queued = events_.size();
        }
        for (size_t i = 0; i < queued; ++i) {
            Fn fn;
            {
                std::lock_guard<std::mutex> g(m_);
                if (events_.empty())
                    break;
                fn = std::move(events_.front().second);
                events_.pop_front();
            }
            fn();
            ++ran;
        }
        for (;;) {
            Fn fn;
            {
                std::lock_guard<std::mutex> g(m_);
                int64_t now = now_us();
                auto due = timers_.end();
                for (auto it = timers_.begin(); it != timers_.end(); ++it)
                    if (it->second.due <= now && (due == timers_.end() || it->second.due < due->second.due))
                        due = it;
                if (due == timers_.end())
                    break;
                fn = std::move(due->second.fn);
                timers_.erase(due);
            }
            fn();
            ++ran;
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Fn fn;
            {
                std::lock_guard<std::mutex> g(m_);
                auto it = reads_.find(ids[i - 1]);
                if (it == reads_.end() || it->second.paused->load())
                    continue;
                fn = it->second.fn;
            }
            fn();
            ++ran;
        }
        return ran;
    }

    void run()
    {
        while (!stop_)
            if (run_once(-1) < 0)
                break;
        stop_ = false;
    }

private:
    struct Read {
        int fd;
        const std::atomic<bool> *paused;
        Fn fn;
    };
    struct Timer {
        int64_t due;
        Fn fn;
    };
    void poke_locked()
    {
        uint64_t one = 1;
        ssize_t r = write(wake_, &one, sizeof one);
        (void)r;
    }

    int wake_;
    std::mutex m_;
    std::map<uint64_t, Read> reads_;
    std::map<uint64_t, Timer> timers_;
    std::deque<std::pair<uint64_t, Fn>> events_;
    uint64_t next_ = 1;
    std::atomic<bool> ever_run_{false}, stop_{false};
};

}  // namespace

struct smi_module;

struct smi_connection {
    smi_module *module = nullptr;
    std::string path;  // under the unit root
    int fd = -1;
    uint64_t read_job = 0;
    std::atomic<bool> connected{false};
    std::atomic<bool> dropping{false};   // a disconnection under way: no more sends
    std::atomic<bool> in_request{false};  // the scheduler leaves the socket to the waiting request
    std::mutex io;
    uint8_t send_buf[SMI_MSG_MAX_SIZE];
    uint8_t recv_buf[SMI_MSG_MAX_SIZE];
    uint32_t message_id = 0;
    std::mutex held_mutex;
    std::deque<std::vector<uint8_t>> held;
    bool refusal_logged = false;
};

typedef int (*smi_parser)(smi_connection *conn, const smi_msg_header *header, uint8_t **pnt, uint16_t *size);

struct smi_module {
    smi_api_client *client = nullptr;
    int number = 0;
    int protocol = 0;
    int debug = 0;
    uint32_t reconnect_interval_ms = RECONNECT_INTERVAL_MS;
    uint64_t reconnect_job = 0;
    smi_parser parsers[SMI_MSG_MAX + 1] = {};
    bool callbacks[SMI_MSG_MAX + 1] = {};
    smi_connection conn;
};

struct smi_api_client {
    uint32_t module_mask = 0;
    int debug = 0;
    Scheduler lib;
    std::unique_ptr<smi_module> modules[SMI_AC_MAX];
    std::mutex pending_mutex;
    uint64_t pending_job = 0;
    smi_connection *pending_conn = nullptr;
};

namespace {

void lib_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void lib_log(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    log_verr(fmt, ap);
    va_end(ap);
}

void dump_header(const smi_msg_header *h)
{
    char text[256];
    smi_header_dump_text(h, text, sizeof text);
    lib_log("%s", text);
}

void raise_connection_event(int protocol, int event)
{
    smi_alarm_cb cb = alarm_callback.load();
    if (cb == nullptr)
        return;
    api_msg_alarm record;
    std::memset(&record, 0, sizeof record);
    record.module = API_CLIENT;
    record.alarm_id = uint32_t(event);
    record.detail = uint32_t(protocol);
    cb(event, API_CLIENT, &record);
}

int alarm_forward(const smi_msg_header *, smi_connection *, api_msg_alarm *record)
{
    smi_alarm_cb cb = alarm_callback.load();
    if (cb != nullptr)
        cb(int(record->alarm_id), int(record->module), record);
    return 0;
}

int parse_service(smi_connection *, const smi_msg_header *, uint8_t **pnt, uint16_t *size)
{
    smi_service_msg msg;
    return smi_service_decode(pnt, size, &msg) < 0 ? -1 : 0;
}

int parse_alarm(smi_connection *conn, const smi_msg_header *header, uint8_t **pnt, uint16_t *size)
{
    api_msg_alarm record;
    std::memset(&record, 0, sizeof record);
    if (smi_alarm_decode(pnt, size, &record) < 0)
        return -1;
    return alarm_forward(header, conn, &record);
}

// Hands a message that is not a request's reply to its parser and callback.
void dispatch(smi_connection *conn, const smi_msg_header *header, uint8_t *body, uint16_t size)
{
    smi_module *m = conn->module;
    if (header->type > SMI_MSG_MAX || m->parsers[header->type] == nullptr || !m->callbacks[header->type])
        return;
    if (m->parsers[header->type](conn, header, &body, &size) < 0)
        lib_log("Parse error for message %s", smi_msg_type_name(header->type));
}

// A malformed message of the daemon: dropped, the connection kept.
void log_malformed(const smi_connection *conn, const std::string &why)
{
    log_err("switch daemon %s: malformed message dropped (%s)", smi_module_socket_path(conn->module->number),
            why.c_str());
}

void cancel_pending(smi_api_client *h)
{
    std::lock_guard<std::mutex> g(h->pending_mutex);
    h->lib.cancel(h->pending_job);
    h->pending_job = 0;
    h->pending_conn = nullptr;
}

void close_socket(smi_connection *conn)
{
    conn->module->client->lib.cancel(conn->read_job);
    conn->read_job = 0;
    if (conn->fd >= 0)
        close(conn->fd);
    conn->fd = -1;
    conn->connected = false;
}

void free_held(smi_connection *conn)
{
    std::lock_guard<std::mutex> g(conn->held_mutex);
    conn->held.clear();
}

void reconnect_job(smi_api_client *h, int module);

void disconnected(smi_connection *conn)
{
    smi_module *m = conn->module;
    conn->dropping = true;
    raise_connection_event(m->protocol, SMI_ALARM_API_SERVER_DISCONNECT);
    conn->connected = false;
    cancel_pending(m->client);
    free_held(conn);
    close_socket(conn);
    conn->dropping = false;
    m->client->lib.cancel(m->reconnect_job);
    smi_api_client *h = m->client;
    int module = m->number;
    m->reconnect_job = h->lib.add_timer(int64_t(m->reconnect_interval_ms) * util_env_time_scale(),
                                        [h, module] { reconnect_job(h, module); });
}

void read_job(smi_connection *conn)
{
    if (!conn->io.try_lock())
        return;
    std::unique_lock<std::mutex> io(conn->io, std::adopt_lock);
    if (!conn->connected || conn->dropping || conn->fd < 0)
        return;
    struct pollfd p{conn->fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return;
    smi_msg_header header;
    std::string why;
    int rc = smi_frame_read(conn->fd, conn->recv_buf, &header, &why);
    if (rc == SMI_FRAME_MALFORMED) {
        log_malformed(conn, why);
        return;
    }
    if (rc != SMI_FRAME_OK) {
        conn->dropping = true;
        io.unlock();
        disconnected(conn);
        return;
    }
    if (conn->module->debug)
        dump_header(&header);
    dispatch(conn, &header, conn->recv_buf + SMI_MSG_HEADER_SIZE, uint16_t(header.length - SMI_MSG_HEADER_SIZE));
}

// Only a daemon running as root or as this process's user is taken for the daemon: the
// sockets live in a folder everyone may write to.
int connect_module(smi_module *m)
{
    smi_connection *conn = &m->conn;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    uid_t other = 0;
    if (util_connect_trusted(fd, conn->path.c_str(), &other) != 0) {
        if (errno == EPERM && !conn->refusal_logged) {
            conn->refusal_logged = true;
            log_err("switch daemon socket %s: listener of uid %u refused", conn->path.c_str(), unsigned(other));
        }
        close(fd);
        return -1;
    }
    conn->fd = fd;
    conn->message_id = 0;
    conn->connected = true;
    conn->read_job = m->client->lib.add_read(fd, &conn->in_request, [conn] { read_job(conn); });
    raise_connection_event(m->protocol, SMI_ALARM_API_SERVER_CONNECT);
    return 0;
}

// Found again under the lock: the module may have been deleted while the job waited for it.
void reconnect_job(smi_api_client *h, int module)
{
    std::lock_guard<std::recursive_mutex> g(client_lock());
    if (!handle_live(h) || h->modules[module] == nullptr)
        return;
    smi_module *m = h->modules[module].get();
    m->reconnect_job = 0;
    if (connect_module(m) != 0)
        lib_log("Reconnection to %s failed", m->conn.path.c_str());
}

// The queued-message job: one held message to its parser, then again while more wait.
void queued_job(smi_api_client *h)
{
    smi_connection *conn;
    {
        std::lock_guard<std::mutex> g(h->pending_mutex);
        h->pending_job = 0;
        conn = h->pending_conn;
        h->pending_conn = nullptr;
    }
    if (conn == nullptr)
        return;
    std::vector<uint8_t> msg;
    bool more;
    {
        std::lock_guard<std::mutex> g(conn->held_mutex);
        if (conn->held.empty())
            return;
        msg = std::move(conn->held.front());
        conn->held.pop_front();
        more = !conn->held.empty();
    }
    uint8_t *p = msg.data();
    uint16_t size = uint16_t(msg.size());
    smi_msg_header header;
    if (smi_msg_decode_header(&p, &size, &header) == SMI_MSG_HEADER_SIZE)
        dispatch(conn, &header, p, size);
    if (more) {
        std::lock_guard<std::mutex> g(h->pending_mutex);
        if (h->pending_job == 0) {
            h->pending_conn = conn;
            h->pending_job = h->lib.add_event([h] { queued_job(h); });
        }
    }
}

void schedule_queued(smi_api_client *h, smi_connection *conn)
{
    if (!h->lib.ever_run())
        return;
    std::lock_guard<std::mutex> g(h->pending_mutex);
    if (h->pending_job != 0)
        return;
    h->pending_conn = conn;
    h->pending_job = h->lib.add_event([h] { queued_job(h); });
}

// A message that arrived during a wait and is not its reply: kept for the scheduler, or,
// on a handle whose scheduler never runs, dropped (nothing would ever take it).
void hold(smi_connection *conn, const smi_msg_header *header)
{
    smi_module *m = conn->module;
    if (!m->client->lib.ever_run()) {
        if (m->debug)
            lib_log("Dropped message %s (%d) read during a wait", smi_msg_type_name(header->type), header->type);
        return;
    }
    std::vector<uint8_t> copy;
    try {
        copy.assign(conn->recv_buf, conn->recv_buf + header->length);
    } catch (const std::bad_alloc &) {
        return;
    }
    std::lock_guard<std::mutex> g(conn->held_mutex);
    conn->held.push_back(std::move(copy));
}

bool write_full(int fd, const uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// The send and the wait of one request, with the client lock held and the socket owned.
int send_and_wait(smi_connection *conn, std::unique_lock<std::mutex> &io, uint16_t type, uint16_t body,
                  const smi_kind *kind, void *reply, bool *decoded)
{
    smi_module *m = conn->module;
    if (!conn->connected || conn->dropping || conn->fd < 0)
        return SMI_ERROR;
    // What the daemon sent since the last request (alarms, or bytes that frame nothing) is
    // taken first, so the reply is read from its own first byte.
    smi_msg_header in;
    std::string why;
    for (struct pollfd p{conn->fd, POLLIN, 0}; poll(&p, 1, 0) > 0; p.revents = 0) {
        int rc = smi_frame_read(conn->fd, conn->recv_buf, &in, &why);
        if (rc == SMI_FRAME_CLOSED) {
            conn->dropping = true;
            io.unlock();
            disconnected(conn);
            return SMI_ERROR;
        }
        if (rc == SMI_FRAME_MALFORMED)
            log_malformed(conn, why);
        else
            hold(conn, &in);
    }
    conn->message_id = smi_next_message_id(conn->message_id);
    smi_msg_header header{type, uint16_t(body + SMI_MSG_HEADER_SIZE), conn->message_id};
    uint8_t *p = conn->send_buf;
    uint16_t room = SMI_MSG_HEADER_SIZE;
    smi_msg_encode_header(&p, &room, &header);
    if (!write_full(conn->fd, conn->send_buf, header.length))
        return SMI_ERROR;
    for (;;) {
        int rc = smi_frame_read(conn->fd, conn->recv_buf, &in, &why);
        if (rc == SMI_FRAME_MALFORMED) {
            // The reply may have gone with it: the request fails, the connection stays.
            log_malformed(conn, why);
            return SMI_ERROR;
        }
        if (rc != SMI_FRAME_OK) {
            // Marked before the socket is let go, so the scheduler's read job leaves it alone.
            conn->dropping = true;
            io.unlock();
            disconnected(conn);
            return SMI_ERROR;
        }
        if (m->debug)
            dump_header(&in);
        if (in.type == type || in.type == SMI_MSG_STATUS)
            break;
        hold(conn, &in);
    }
    uint8_t *b = conn->recv_buf + SMI_MSG_HEADER_SIZE;
    uint16_t size = uint16_t(in.length - SMI_MSG_HEADER_SIZE);
    int rc = 0;
    if (in.type == SMI_MSG_STATUS && type != SMI_MSG_STATUS) {
        smi_status_msg status;
        if (smi_status_decode(&b, &size, &status) < 0)
            rc = SMI_ERROR;
        else if (status.status_code < 0)
            rc = status.status_code;
    } else if (kind != nullptr && reply != nullptr) {
        if (smi_kind_decode(kind, &b, &size, reply) < 0)
            rc = SMI_ERROR;
        else if (decoded != nullptr)
            *decoded = true;
    }
    return rc;
}

}  // namespace

// ----- what the request families share

bool smi_has_module(smi_api_client *handle, int module)
{
    std::lock_guard<std::recursive_mutex> g(client_lock());
    return handle_live(handle) && module >= 0 && module < SMI_AC_MAX && handle->modules[module] != nullptr;
}

void smi_print_range(int value, int low, int high)
{
    std::printf("\n\tError: Value [%d] is out of range: <%d - %d>\n", value, low, high);
    std::fflush(stdout);
}

void smi_print_short_range(int value, int high)
{
    std::printf("\n\tError: Value [%d] is out of range: 0 - %d>\n", value, high);
    std::fflush(stdout);
}

void smi_print_length()
{
    std::printf("\n\tError: Length of the string exceeds the limit\n");
    std::fflush(stdout);
}

int smi_request(smi_api_client *handle, int module, const smi_kind *kind, uint16_t type, const void *record,
                void *reply, bool *decoded)
{
    if (decoded != nullptr)
        *decoded = false;
    // The handle and its module are found under the lock: a delete cannot free them while
    // the request runs, nor can the request take them after a delete.
    std::unique_lock<std::recursive_mutex> lock(client_lock());
    if (!smi_has_module(handle, module))
        return SMI_ERROR;
    smi_connection *conn = &handle->modules[module]->conn;
    if (!conn->connected || conn->dropping)
        return SMI_ERROR;
    uint8_t *p = conn->send_buf + SMI_MSG_HEADER_SIZE;
    uint16_t room = SMI_MSG_MAX_BODY;
    int body = record != nullptr ? smi_kind_encode(kind, &p, &room, record) : 0;
    if (body < 0)
        return body;
    conn->in_request = true;
    handle->lib.poke();
    int rc;
    {
        std::unique_lock<std::mutex> io(conn->io);
        rc = send_and_wait(conn, io, type, uint16_t(body), kind, reply, decoded);
    }
    conn->in_request = false;
    handle->lib.poke();
    if (rc == 0)
        schedule_queued(handle, conn);
    return rc;
}

// ----- handles

void ZebOS_api_client_set_alarm_cb(smi_alarm_cb callback) { alarm_callback = callback; }

smi_api_client *ZebOS_api_client_init(int make_lock)
{
    (void)make_lock;
    client_lock();
    auto *h = new (std::nothrow) smi_api_client;
    if (h == nullptr)
        return nullptr;
    if (!h->lib.ok()) {
        delete h;
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> g(client_lock());
    live_handles().insert(h);
    return h;
}

int ZebOS_api_client_create(smi_api_client *handle, int module, int debug)
{
    DM_CHECK(handle == nullptr, SMI_ERROR);
    std::lock_guard<std::recursive_mutex> g(client_lock());
    if (!handle_live(handle))
        return SMI_ERROR;
    if (module < 0 || module > SMI_AC_ALL_MODULES) {
        smi_print_range(module, 0, SMI_AC_ALL_MODULES);
        return SMI_ERR_RANGE;
    }
    handle->module_mask |= module == SMI_AC_ALL_MODULES ? 0x1Fu : 1u << module;
    handle->debug = debug;
    return 0;
}

int ZebOS_api_client_start(smi_api_client *handle)
{
    DM_CHECK(handle == nullptr, SMI_ERROR);
    std::lock_guard<std::recursive_mutex> g(client_lock());
    if (!handle_live(handle))
        return SMI_ERROR;
    int failed = 0;
    for (int i = 0; i < SMI_AC_MAX; ++i) {
        if (!(handle->module_mask & (1u << i)))
            continue;
        if (handle->modules[i] == nullptr) {
            auto *m = new (std::nothrow) smi_module;
            if (m == nullptr) {
                failed |= 1 << i;
                continue;
            }
            m->client = handle;
            m->number = i;
            m->protocol = smi_module_protocol(i);
            m->debug = handle->debug;
            m->parsers[SMI_MSG_SERVICE_REPLY] = parse_service;
            m->conn.module = m;
            m->conn.path = unit_path(smi_module_socket_path(i));
            m->parsers[SMI_MSG_ALARM] = parse_alarm;
            m->callbacks[SMI_MSG_ALARM] = true;
            handle->modules[i].reset(m);
        }
        smi_module *m = handle->modules[i].get();
        if (!m->conn.connected && connect_module(m) != 0)
            failed |= 1 << i;
    }
    return failed;
}

namespace {

// Runs fn on the module's record, or on every started one for 5; the range text above 5.
template <typename Fn> int each_module(smi_api_client *handle, int module, Fn fn)
{
    DM_CHECK(handle == nullptr, SMI_ERROR);
    std::lock_guard<std::recursive_mutex> g(client_lock());
    if (!handle_live(handle))
        return SMI_ERROR;
    if (module < 0 || module > SMI_AC_ALL_MODULES) {
        smi_print_range(module, 0, SMI_AC_ALL_MODULES);
        return SMI_ERR_RANGE;
    }
    for (int i = 0; i < SMI_AC_MAX; ++i)
        if ((module == SMI_AC_ALL_MODULES || module == i) && handle->modules[i] != nullptr)
            if (fn(i))
                return 0;  // the handle is gone
    return 0;
}

}  // namespace

int ZebOS_api_client_stop(smi_api_client *handle, int module)
{
    return each_module(handle, module, [handle](int i) {
        smi_connection *conn = &handle->modules[i]->conn;
        std::lock_guard<std::mutex> io(conn->io);
        close_socket(conn);
        return false;
    });
}

int ZebOS_api_client_delete(smi_api_client *handle, int module)
{
    return each_module(handle, module, [handle](int i) {
        smi_module *m = handle->modules[i].get();
        handle->lib.cancel(m->reconnect_job);
        cancel_pending(handle);
        free_held(&m->conn);
        {
            std::lock_guard<std::mutex> io(m->conn.io);
            close_socket(&m->conn);
        }
        handle->modules[i].reset();
        for (auto &slot : handle->modules)
            if (slot != nullptr)
                return false;
        handle->lib.stop();
        live_handles().erase(handle);
        delete handle;
        return true;
    });
}

int smi_lib_run_once(smi_api_client *handle, int timeout_ms)
{
    DM_CHECK(handle == nullptr, SMI_ERROR);
    return handle->lib.run_once(timeout_ms);
}

void smi_lib_run(smi_api_client *handle)
{
    if (handle != nullptr)
        handle->lib.run();
}

void smi_lib_break(smi_api_client *handle)
{
    if (handle != nullptr)
        handle->lib.stop();
}

bool smi_module_connected(smi_api_client *handle, int module)
{
    std::lock_guard<std::recursive_mutex> g(client_lock());
    return smi_has_module(handle, module) && handle->modules[module]->conn.connected;
}
