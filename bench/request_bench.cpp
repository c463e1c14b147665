// Round trips over the request server's socket "/tmp/vrex1" of a real qomd (a unit started
// with sim/unit in a private root), beside a bare Unix-socket ping-pong of the same sizes
// (a 56-byte request, a 48-byte answer) served by a thread of this program.
#include "util/bytes.h"
#include "util/vrex_proto.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

int run(const std::vector<std::string> &argv)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> av;
        for (const std::string &a : argv)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        setenv("QOMD_BUILD_DIR", QOMD_BUILD_DIR, 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(av[0], av.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string make_root()
{
    char tmpl[] = "/tmp/qomd-bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        std::abort();
    return tmpl;
}

// The unit, started once for the program and stopped at its end.
const std::string &unit_socket()
{
    static const std::string sock = [] {
        static std::string root = make_root();
        if (run({QOMD_SOURCE_DIR "/sim/unit", "up", root}) != 0)
            std::abort();
        std::atexit([] {
            run({QOMD_SOURCE_DIR "/sim/unit", "down", root});
            run({"/bin/rm", "-rf", root});
        });
        return root + "/tmp/vrex1";
    }();
    return sock;
}

int connect_to(const std::string &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    for (int i = 0; i < 500; i++) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            return fd;
        close(fd);
        usleep(10000);
    }
    std::abort();
}

bool recv_all(int fd, void *p, size_t n) { return recv(fd, p, n, MSG_WAITALL) == ssize_t(n); }

// A bare server: for every 56 bytes received, 48 bytes back; one thread per connection, at
// the scheduling of qomd's connection threads.
const std::string &bare_socket()
{
    static const std::string sock = [] {
        static std::string root = make_root();
        std::string path = root + "/pingpong";
        int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        if (bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(lfd, 16) != 0)
            std::abort();
        std::thread([lfd] {
            for (;;) {
                int fd = accept(lfd, nullptr, nullptr);
                if (fd < 0)
                    continue;
                std::thread([fd] {
                    // The scheduling qomd gives a request of the default priority.
                    sched_param sp{};
                    sp.sched_priority = VREX_DEFAULT_PRIORITY;
                    pthread_setschedparam(pthread_self(), SCHED_RR, &sp);
                    uint8_t in[VREX_REQ_HEADER_SIZE], out[VREX_REPLY_HEADER_SIZE] = {};
                    while (recv_all(fd, in, sizeof in))
                        if (send(fd, out, sizeof out, MSG_NOSIGNAL) != ssize_t(sizeof out))
                            break;
                    close(fd);
                }).detach();
            }
        }).detach();
        std::atexit([] { run({"/bin/rm", "-rf", root}); });
        return path;
    }();
    return sock;
}

std::string nop_request(uint32_t msg_id)
{
    VREX_REQ_HEADER h = {VREX_REQ_HEADER_SIZE, msg_id, VREX_REQ_HEADER_SIZE, 0, FID_DM_Nop, 4, 0,
                         VREX_DEFAULT_PRIORITY, VREX_MAGIC, CLIENT_CLI};
    uint8_t b[VREX_REQ_HEADER_SIZE];
    vrex_put_req_header(b, h);
    return std::string(reinterpret_cast<char *>(b), sizeof b);
}

// One request and its final reply, as a client reads it: the header, then its data.
void round_trip(benchmark::State &state, int fd, const std::string &req, bool check)
{
    uint8_t head[VREX_REPLY_HEADER_SIZE];
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size()) || !recv_all(fd, head, sizeof head)) {
        state.SkipWithError("connection failed");
        return;
    }
    if (check) {
        VREX_REPLY_HEADER h;
        vrex_get_reply_header(head, &h);
        if (h.type != REPLY_FINAL || h.result != RES_OK || h.data_len != 0)
            state.SkipWithError("unexpected reply");
    }
}

void BM_RequestNop(benchmark::State &state)
{
    int fd = connect_to(unit_socket());
    std::string req = nop_request(1);
    for (auto _ : state)
        round_trip(state, fd, req, true);
    state.SetItemsProcessed(state.iterations());
    close(fd);
}

void BM_RefUnixPingPong(benchmark::State &state)
{
    int fd = connect_to(bare_socket());
    std::string req = nop_request(1);
    for (auto _ : state)
        round_trip(state, fd, req, false);
    state.SetItemsProcessed(state.iterations());
    close(fd);
}

}  // namespace

BENCHMARK(BM_RequestNop)->UseRealTime()->Threads(1)->Threads(4)->Threads(16);
BENCHMARK(BM_RefUnixPingPong)->UseRealTime()->Threads(1)->Threads(4)->Threads(16);
