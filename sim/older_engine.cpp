// sim-older-engine: a unit whose engine is of an older release, for the older shell.
// Such an engine serves only "/tmp/vrex" in the older request format (20-byte request
// headers without message id, magic word or client kind; 28-byte reply headers) and has no
// function above id 44. It is played in front of the unit's own engine: the engine's
// socket is moved aside (DIR/sim/vrex1.engine), so only "/tmp/vrex" answers, and every
// request is handed on to the engine in its own format and answered in the older one.
// The function id of each request is appended to DIR/var/log/older_engine.log.
//   sim-older-engine DIR     serves until SIGTERM or SIGINT, then gives the socket back
#include "util/bytes.h"
#include "util/vrex_proto.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

std::string root, engine_path, aside_path, listen_path;
std::mutex log_m;

bool recv_all(int fd, uint8_t *p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd, p + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

bool send_all(int fd, const uint8_t *p, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = send(fd, p + done, n - done, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

// Copies n bytes from one socket to the other (or drops them when to is -1).
bool pass_bytes(int from, int to, uint32_t n)
{
    uint8_t buf[SERVER_BUFFER_SIZE];
    while (n > 0) {
        uint32_t k = n < sizeof buf ? n : uint32_t(sizeof buf);
        if (!recv_all(from, buf, k) || (to >= 0 && !send_all(to, buf, k)))
            return false;
        n -= k;
    }
    return true;
}

int unix_socket(const std::string &path, bool listening)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof a.sun_path) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    std::memcpy(a.sun_path, path.c_str(), path.size());
    const sockaddr *sa = reinterpret_cast<const sockaddr *>(&a);
    int rc = listening ? (unlink(path.c_str()), bind(fd, sa, sizeof a)) : connect(fd, sa, sizeof a);
    if (rc == 0 && listening)
        rc = chmod(path.c_str(), 0666) == 0 ? listen(fd, 8) : -1;
    if (rc != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void note_function(uint32_t id)
{
    std::lock_guard<std::mutex> g(log_m);
    if (FILE *f = std::fopen((root + "/var/log/older_engine.log").c_str(), "a")) {
        std::fprintf(f, "function %u\n", id);
        std::fclose(f);
    }
}

bool reply_older(int client, const VREX_REPLY_HEADER &h)
{
    uint8_t b[VREX0_REPLY_HEADER_SIZE];
    vrex0_put_reply_header(b, h);
    return send_all(client, b, sizeof b);
}

// After an input request the client answers with a length word and the line, unless the
// engine goes on first (it gave up waiting).
bool pass_input_answer(int client, int engine)
{
    pollfd p[2] = {{client, POLLIN, 0}, {engine, POLLIN, 0}};
    while (poll(p, 2, -1) < 0)
        if (errno != EINTR)
            return false;
    if (!(p[0].revents & (POLLIN | POLLHUP)))
        return true;
    uint8_t len[4];
    if (!recv_all(client, len, 4) || !send_all(engine, len, 4))
        return false;
    uint32_t n = be_get32(len);
    return n <= SERVER_BUFFER_SIZE && pass_bytes(client, engine, n);
}

// One request: handed on in the engine's format, its replies handed back in the older one.
bool serve_request(int client, int engine, uint32_t msg_id)
{
    uint8_t req[SERVER_BUFFER_SIZE + VREX_REQ_HEADER_MIN];
    if (!recv_all(client, req, VREX0_REQ_HEADER_SIZE))
        return false;
    VREX_REQ_HEADER h;
    vrex0_get_req_header(req, &h);
    if (h.total_len < VREX0_REQ_HEADER_SIZE || h.total_len > SERVER_BUFFER_SIZE)
        return false;
    uint32_t params = h.total_len - VREX0_REQ_HEADER_SIZE;
    uint8_t *p = req + VREX_REQ_HEADER_MIN;
    if (!recv_all(client, p, params))
        return false;
    note_function(h.func_id);
    if (h.func_id > VREX0_LAST_FUNC_ID)
        return reply_older(client, VREX_REPLY_HEADER{REPLY_FINAL, 0, 0, 0, RES_NO_FUNCTION, 0, 0});
    h.header_size = VREX_REQ_HEADER_MIN;
    h.msg_id = msg_id;
    h.total_len = VREX_REQ_HEADER_MIN + params;
    vrex_put_req_header(req, h);
    if (!send_all(engine, req, h.total_len))
        return false;
    for (;;) {
        uint8_t rb[VREX_REPLY_HEADER_SIZE];
        if (!recv_all(engine, rb, sizeof rb))
            return false;
        VREX_REPLY_HEADER r;
        vrex_get_reply_header(rb, &r);
        if (r.magic != VREX_MAGIC)
            return false;
        if (r.msg_id != msg_id) {
            if (!pass_bytes(engine, -1, r.data_len))
                return false;
            continue;
        }
        if (!reply_older(client, r) || !pass_bytes(engine, client, r.data_len))
            return false;
        if (r.type == REPLY_FINAL)
            return true;
        if (r.type == REPLY_INPUT && !pass_input_answer(client, engine))
            return false;
    }
}

void serve(int client)
{
    int engine = unix_socket(aside_path, false);
    uint32_t msg_id = 0;
    if (engine >= 0)
        while (serve_request(client, engine, ++msg_id)) {
        }
    if (engine >= 0)
        close(engine);
    close(client);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sim-older-engine DIR\n");
        return 2;
    }
    root = argv[1];
    engine_path = root + "/tmp/vrex1";
    aside_path = root + "/sim/vrex1.engine";
    listen_path = root + "/tmp/vrex";
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (rename(engine_path.c_str(), aside_path.c_str()) != 0) {
        std::perror(engine_path.c_str());
        return 1;
    }
    int lfd = unix_socket(listen_path, true);
    if (lfd < 0) {
        std::perror(listen_path.c_str());
        rename(aside_path.c_str(), engine_path.c_str());
        return 1;
    }
    std::thread([lfd] {
        for (;;) {
            int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                std::thread(serve, c).detach();
            else if (errno != EINTR && errno != ECONNABORTED)
                return;
        }
    }).detach();
    int sig = 0;
    sigwait(&stop, &sig);
    unlink(listen_path.c_str());
    rename(aside_path.c_str(), engine_path.c_str());
    _exit(0);
}
