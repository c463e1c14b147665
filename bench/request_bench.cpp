// Round trips over the request server's socket "/tmp/vrex1" of a real qomd (a unit started
// with sim/unit in a private root), each beside a bare Unix-socket ping-pong of the same
// sizes served by a thread of this program at the scheduling the unit gives a request of
// the default priority: what the server's receive steps, checks, call and reply add.
#include "bench_paired.h"
#include "bench_roots.h"
#include "engine/dm_error.h"
#include "util/bytes.h"
#include "util/vrex_proto.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The parameters read: the platform's "entity-state" (92 bytes out, 52 back) and a port's,
// four levels down the unit's tree (124 bytes out).
const char *const GET_PATHS[] = {"/platform/entity-state", "/interfaces/ethernet/bridge/eth-port[8]/entity-state"};

// A unit runs its threads at real-time priorities only with QOMD_REALTIME=1 (sim/unit).
bool unit_realtime()
{
    const char *v = std::getenv("QOMD_REALTIME");
    return v != nullptr && std::strcmp(v, "0") != 0 && *v != '\0';
}

// The unit, started once for the program and stopped at its end: its socket, "" when it did
// not start.
const std::string &unit_socket()
{
    static const std::string sock = [] {
        std::string root = bench_unit_up("request-bench");
        return root.empty() ? root : root + "/tmp/vrex1";
    }();
    return sock;
}

int connect_to(const std::string &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    for (int i = 0; i < 500; i++) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            return fd;
        close(fd);
        usleep(10000);
    }
    return -1;
}

bool recv_all(int fd, void *p, size_t n) { return recv(fd, p, n, MSG_WAITALL) == ssize_t(n); }

// A bare server: a connection first says the sizes of its exchanges (untimed: a 32-bit count n
// of 1 or 2, then n pairs of 32-bit words), then its requests are answered in turn, the k-th
// request (of the first size of pair k mod n) with the second size of that pair; one thread a
// connection, at the scheduling a request of the default priority gets on the unit.
const std::string &bare_socket()
{
    static const std::string sock = [] {
        std::string root = bench_root("request-bench-ref");
        if (root.empty())
            return root;
        std::string path = root + "/pingpong";
        int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        if (bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(lfd, 16) != 0)
            return std::string();
        std::thread([lfd] {
            for (;;) {
                int fd = accept(lfd, nullptr, nullptr);
                if (fd < 0)
                    continue;
                std::thread([fd] {
                    if (unit_realtime()) {
                        sched_param sp{};
                        sp.sched_priority = VREX_DEFAULT_PRIORITY;
                        pthread_setschedparam(pthread_self(), SCHED_RR, &sp);
                    }
                    uint32_t n = 0, sizes[4] = {};
                    if (recv_all(fd, &n, sizeof n) && (n == 1 || n == 2) && recv_all(fd, sizes, 8 * n) &&
                        *std::max_element(sizes, sizes + 2 * n) <= SERVER_BUFFER_SIZE) {
                        std::vector<uint8_t> buf(SERVER_BUFFER_SIZE);
                        for (uint32_t k = 0;; k = (k + 1) % n) {
                            if (!recv_all(fd, buf.data(), sizes[2 * k]) ||
                                send(fd, buf.data(), sizes[2 * k + 1], MSG_NOSIGNAL) != ssize_t(sizes[2 * k + 1]))
                                break;
                        }
                    }
                    close(fd);
                }).detach();
            }
        }).detach();
        return path;
    }();
    return sock;
}

// A connection to the bare server for exchanges of these sizes (out, back; a second pair, when
// given, for every other request); -1 when none.
int connect_bare(uint32_t out, uint32_t back, uint32_t out2 = 0, uint32_t back2 = 0)
{
    int fd = connect_to(bare_socket());
    uint32_t words[5] = {out2 == 0 ? 1u : 2u, out, back, out2, back2};
    size_t len = 4 + 8 * words[0];
    if (fd >= 0 && send(fd, words, len, MSG_NOSIGNAL) != ssize_t(len)) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string request(uint32_t func, const std::string &params, uint32_t count)
{
    std::string body = params;
    while (body.size() % 4 != 0)
        body.push_back('\0');
    VREX_REQ_HEADER h = {VREX_REQ_HEADER_SIZE, 1, uint32_t(VREX_REQ_HEADER_SIZE + body.size()), count, func, 4, 0,
                         VREX_DEFAULT_PRIORITY, VREX_MAGIC, CLIENT_CLI};
    uint8_t b[VREX_REQ_HEADER_SIZE];
    vrex_put_req_header(b, h);
    return std::string(reinterpret_cast<char *>(b), sizeof b) + body;
}

std::string param(uint8_t kind, const std::string &data, uint16_t size)
{
    uint8_t head[VREX_PARAM_HEAD_SIZE];
    vrex_put_param_head(head, kind, size);
    return std::string(reinterpret_cast<char *>(head), sizeof head) + (kind <= PRM_IN ? data : std::string());
}

std::string nop_request() { return request(FID_DM_Nop, "", 0); }

// DM_IntGet(path, out(4), flags 0).
std::string int_get_request(const char *path)
{
    std::string p = std::string(path) + '\0', flags(4, '\0');
    return request(FID_DM_IntGet,
                   param(PRM_IN, p, uint16_t(p.size())) + param(PRM_OUT, "", 4) + param(PRM_INT, flags, 4), 3);
}

// DM_IntSet(path, value, flags 0).
std::string int_set_request(const char *path, uint32_t value)
{
    std::string p = std::string(path) + '\0', v(4, '\0'), flags(4, '\0');
    be_put32(reinterpret_cast<uint8_t *>(v.data()), value);
    return request(FID_DM_IntSet,
                   param(PRM_IN, p, uint16_t(p.size())) + param(PRM_INT, v, 4) + param(PRM_INT, flags, 4), 3);
}

// One request and its final reply, as a client reads it: the header, then its data. False
// when the connection failed or (check) the reply is not a success of `data` bytes.
bool round_trip(int fd, const std::string &req, uint32_t data, bool check, uint32_t *dm_errno = nullptr)
{
    uint8_t head[VREX_REPLY_HEADER_SIZE + 64];
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size()) ||
        !recv_all(fd, head, VREX_REPLY_HEADER_SIZE + data))
        return false;
    if (!check)
        return true;
    VREX_REPLY_HEADER h;
    vrex_get_reply_header(head, &h);
    if (dm_errno != nullptr)
        *dm_errno = h.dm_errno;
    return h.type == REPLY_FINAL && h.result == RES_OK && h.retval == 0 && h.data_len == data;
}

void loop(benchmark::State &state, int fd, const std::string &req, uint32_t data, bool check)
{
    if (fd < 0) {
        state.SkipWithError(check ? "the unit did not start" : "no bare server");
        return;
    }
    if (!round_trip(fd, req, data, check)) {
        state.SkipWithError("unexpected reply");
        close(fd);
        return;
    }
    for (auto _ : state)
        if (!round_trip(fd, req, data, check)) {
            state.SkipWithError("unexpected reply");
            break;
        }
    state.SetItemsProcessed(state.iterations());
    close(fd);
}

void BM_RequestNop(benchmark::State &state)
{
    loop(state, connect_to(unit_socket()), nop_request(), 0, true);
}

void BM_RefUnixPingPong(benchmark::State &state)
{
    loop(state, connect_bare(VREX_REQ_HEADER_SIZE, VREX_REPLY_HEADER_SIZE), nop_request(), 0, false);
}

void BM_RequestIntGet(benchmark::State &state)
{
    const char *path = GET_PATHS[state.range(0)];
    state.SetLabel(path);
    loop(state, connect_to(unit_socket()), int_get_request(path), 4, true);
}

void BM_RefUnixPingPongIntGet(benchmark::State &state)
{
    std::string req = int_get_request(GET_PATHS[state.range(0)]);
    state.SetLabel(std::to_string(req.size()) + " bytes out, 52 back");
    loop(state, connect_bare(uint32_t(req.size()), VREX_REPLY_HEADER_SIZE + 4), req, 4, false);
}

// The request and its bare ping-pong taken in turns (bench_paired.h).
void paired(benchmark::State &state, const std::string &req, uint32_t data)
{
    int unit = connect_to(unit_socket());
    int bare = connect_bare(uint32_t(req.size()), VREX_REPLY_HEADER_SIZE + data);
    if (unit < 0 || bare < 0 || !round_trip(unit, req, data, true) || !round_trip(bare, req, data, false))
        state.SkipWithError("the unit or the bare server does not answer");
    else
        bench_paired(state, [&] { return round_trip(unit, req, data, true); },
                     [&] { return round_trip(bare, req, data, false); });
    if (unit >= 0)
        close(unit);
    if (bare >= 0)
        close(bare);
}

void BM_PairedNop(benchmark::State &state) { paired(state, nop_request(), 0); }

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    size_t k = std::min(v.size() - 1, size_t(q * double(v.size())));
    std::nth_element(v.begin(), v.begin() + long(k), v.end());
    return v[k];
}

// Many clients at once, each on its own connection, each making a set and a get in turn (a
// client's 1000 iterations are 2000 requests): the parameter set is the platform's
// "entity-debug" (to the 0 it holds, so nothing changes and nothing is logged, but each set is
// a notification to the instance), the one read its "entity-state". Throughput is the sum over the clients; p50 and p99 are each client's
// own round-trip percentiles, averaged over the clients.
const char *const SET_PATH = "/platform/entity-debug";

void many_clients(benchmark::State &state, bool to_unit)
{
    const std::string set = int_set_request(SET_PATH, 0), get = int_get_request(GET_PATHS[0]);
    auto open = [&] {
        int fd = to_unit ? connect_to(unit_socket())
                         : connect_bare(uint32_t(set.size()), VREX_REPLY_HEADER_SIZE, uint32_t(get.size()),
                                        VREX_REPLY_HEADER_SIZE + 4);
        // The opening set may be refused as well: an earlier repetition's notifications may
        // still fill the instance's queue.
        uint32_t code = 0;
        bool set_ok = fd >= 0 && (round_trip(fd, set, 0, to_unit, &code) || code == DM_ERR_QUEUE_FULL);
        if (fd >= 0 && (!set_ok || !round_trip(fd, get, 4, to_unit))) {
            close(fd);
            fd = -1;
        }
        return fd;
    };
    int fd = open();
    if (fd < 0) {
        state.SkipWithError(to_unit ? "the unit does not answer" : "no bare server");
        return;
    }
    std::vector<double> ns;
    ns.reserve(2 * size_t(state.max_iterations));
    long failed = 0, refused = 0;
    using clock = std::chrono::steady_clock;
    // A failed round trip is counted and the client connects again; an error would end only
    // this client's loop, and the repetitions' iteration counts would no longer agree. A set
    // the engine refused because the instance's notification queue was full (DM error 21,
    // its back-pressure on so many setters) is an answer: counted, and the client goes on.
    for (auto _ : state) {
        uint32_t code = 0;
        auto t0 = clock::now();
        bool ok = fd >= 0 && round_trip(fd, set, 0, to_unit, &code);
        auto t1 = clock::now();
        if (!ok && fd >= 0 && code == DM_ERR_QUEUE_FULL) {
            refused++;
            ok = true;
        }
        ok = ok && round_trip(fd, get, 4, to_unit);
        auto t2 = clock::now();
        if (!ok) {
            failed++;
            if (fd >= 0)
                close(fd);
            fd = open();
            continue;
        }
        ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        ns.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
    }
    if (fd >= 0)
        close(fd);
    state.counters["failed"] = double(failed);
    state.counters["refused"] = double(refused);
    state.SetItemsProcessed(int64_t(ns.size()));
    double p50 = percentile(ns, 0.5), p99 = percentile(ns, 0.99);
    state.counters["p50_us"] = benchmark::Counter(p50 / 1000, benchmark::Counter::kAvgThreads);
    state.counters["p99_us"] = benchmark::Counter(p99 / 1000, benchmark::Counter::kAvgThreads);
    state.counters["p99_p50"] = benchmark::Counter(p50 > 0 ? p99 / p50 : 0, benchmark::Counter::kAvgThreads);
}

void BM_ManyClientsSetGet(benchmark::State &state) { many_clients(state, true); }
void BM_RefManyClientsThreadPerConnection(benchmark::State &state) { many_clients(state, false); }

void BM_PairedIntGet(benchmark::State &state)
{
    state.SetLabel(GET_PATHS[state.range(0)]);
    paired(state, int_get_request(GET_PATHS[state.range(0)]), 4);
}

}  // namespace

BENCHMARK(BM_RequestNop)->UseRealTime()->Threads(1)->Threads(4)->Threads(16);
BENCHMARK(BM_RefUnixPingPong)->UseRealTime()->Threads(1)->Threads(4)->Threads(16);
BENCHMARK(BM_RequestIntGet)->UseRealTime()->Arg(0)->Arg(1);
BENCHMARK(BM_RefUnixPingPongIntGet)->UseRealTime()->Arg(0)->Arg(1);
BENCHMARK(BM_PairedNop)->UseRealTime();
BENCHMARK(BM_PairedIntGet)->UseRealTime()->Arg(0)->Arg(1);
BENCHMARK(BM_ManyClientsSetGet)->UseRealTime()->Iterations(1000)->Threads(12)->Threads(48)->Threads(192);
BENCHMARK(BM_RefManyClientsThreadPerConnection)->UseRealTime()->Iterations(1000)->Threads(12)->Threads(48)->Threads(192);
