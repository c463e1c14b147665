// One switch request's round trip (smi_if_get_flags, type 50: 32 bytes out, 40 back) from
// the client to sim-switchd, beside a bare round trip of the same sizes over another Unix
// socket to a child process that answers each 32 bytes with 40. Both peers are separate
// processes, as the daemons are; sim-switchd also decodes, logs and answers from its state.
// The threaded run sends from 4 threads through one handle (the client lock serialises
// them) and counts any reply that did not reach its caller.
#include "bench_roots.h"
#include "smi/smi.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t REQUEST = 32, REPLY = 40;

pid_t sim = -1;
std::string root;

// sim-switchd in a root of its own and one started NSM handle, once a program.
smi_api_client *handle()
{
    static smi_api_client *h = [] {
        root = bench_program_root("smi-bench");
        if (root.empty())
            std::abort();
        const char *tmpl = root.c_str();
        sim = fork();
        if (sim == 0) {
            std::string prog = std::string(QOMD_BUILD_DIR) + "/sim/sim-switchd";
            execl(prog.c_str(), prog.c_str(), tmpl, static_cast<char *>(nullptr));
            _exit(127);
        }
        std::atexit([] {
            kill(sim, SIGTERM);
            waitpid(sim, nullptr, 0);
        });
        smi_api_client *c = ZebOS_api_client_init(1);
        ZebOS_api_client_create(c, SMI_AC_NSM_MODULE, 0);
        for (int i = 0; i < 500 && ZebOS_api_client_start(c) != 0; ++i)
            usleep(10000);
        return c;
    }();
    return h;
}

// A child process answering each 32 bytes with 40 on a connected socket pair.
int bare_peer()
{
    static int fd = [] {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            std::abort();
        pid_t pid = fork();
        if (pid == 0) {
            close(sv[0]);
            char in[REQUEST], out[REPLY] = {};
            for (;;) {
                size_t got = 0;
                while (got < REQUEST) {
                    ssize_t r = read(sv[1], in + got, REQUEST - got);
                    if (r <= 0)
                        _exit(0);
                    got += size_t(r);
                }
                if (write(sv[1], out, REPLY) != ssize_t(REPLY))
                    _exit(1);
            }
        }
        close(sv[1]);
        return sv[0];
    }();
    return fd;
}

void BM_SmiGetFlagsRoundTrip(benchmark::State &state)
{
    smi_api_client *h = handle();
    static std::atomic<long> wrong{0};
    if (state.thread_index() == 0)
        wrong = 0;
    const char *name = state.thread_index() % 2 ? "eth2" : "eth1";
    for (auto _ : state) {
        uint32_t flags = 9;
        if (smi_if_get_flags(h, name, &flags) != 0 || flags != 0x41)
            ++wrong;
    }
    if (state.thread_index() == 0)
        state.counters["lost"] = double(wrong.load());
}
BENCHMARK(BM_SmiGetFlagsRoundTrip)->UseRealTime();
BENCHMARK(BM_SmiGetFlagsRoundTrip)->Threads(4)->UseRealTime();

void BM_RefBareUnixPingPong(benchmark::State &state)
{
    int fd = bare_peer();
    char out[REQUEST] = {}, in[REPLY];
    for (auto _ : state) {
        if (write(fd, out, REQUEST) != ssize_t(REQUEST))
            std::abort();
        size_t got = 0;
        while (got < REPLY) {
            ssize_t r = read(fd, in + got, REPLY - got);
            if (r <= 0)
                std::abort();
            got += size_t(r);
        }
    }
}
BENCHMARK(BM_RefBareUnixPingPong)->UseRealTime();

}  // namespace
