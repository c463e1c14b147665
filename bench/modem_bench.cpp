// One modem status poll (PVG_ModemStatusGet: the opcode 36 request written to the SPI
// device, the reply clocked in by full-duplex reads) through the device simulation to
// sim-modem, beside a bare round trip of the same bytes over a Unix socket to a child
// process. Both peers are separate processes, as the chip is behind its driver.
#include "bench_roots.h"
#include "hw/gpio.h"
#include "hw/spi.h"
#include "modem_chip/modem_chip.h"
#include "util/unit_root.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t REQUEST = 10, REPLY = 43;  // the framed request and reply of opcode 36

pid_t sim = -1;
std::string root;

// sim-modem in a root of its own with its firmware booted, once a program.
bool chip_ready()
{
    static bool ready = [] {
        root = bench_program_root("modem-bench");
        if (root.empty())
            std::abort();
        const char *tmpl = root.c_str();
        unit_mkdirs(root + "/sim");
        std::string images = std::string(QOMD_BUILD_DIR) + "/sim/sim-images " + root;
        if (std::system(images.c_str()) != 0)
            std::abort();
        sim = fork();
        if (sim == 0) {
            std::string prog = std::string(QOMD_BUILD_DIR) + "/sim/sim-modem";
            execl(prog.c_str(), prog.c_str(), tmpl, static_cast<char *>(nullptr));
            _exit(127);
        }
        std::atexit([] {
            kill(sim, SIGTERM);
            waitpid(sim, nullptr, 0);
        });
        struct stat st;
        for (int i = 0; i < 500 && stat((root + "/sim/modem.sock").c_str(), &st) != 0; ++i)
            usleep(10000);
        if (pvgAccessInit() != 0 || gpioCntlInit() != 0 || PVG_InitComDevice(MODEM_DEVICE_0_E) != 0 ||
            test_PVG_UploadFile(MODEM_DEVICE_0_E, (root + "/usr/local/lib/idu_fw/pvg610.fw").c_str()) != 0)
            std::abort();
        return true;
    }();
    return ready;
}

// A child process answering each framed request with a reply of the same size.
int bare_peer()
{
    static int fd = [] {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
            std::abort();
        pid_t pid = fork();
        if (pid == 0) {
            close(sv[0]);
            char in[REQUEST], out[REPLY] = {};
            for (;;) {
                if (read(sv[1], in, REQUEST) <= 0 || write(sv[1], out, REPLY) != ssize_t(REPLY))
                    _exit(0);
            }
        }
        close(sv[1]);
        return sv[0];
    }();
    return fd;
}

void BM_ModemStatusPoll(benchmark::State &state)
{
    chip_ready();
    PVG_MODEM_STATUS s{};
    for (auto _ : state)
        if (PVG_ModemStatusGet(MODEM_DEVICE_0_E, &s) != 0)
            state.SkipWithError("status poll failed");
}
BENCHMARK(BM_ModemStatusPoll);

void BM_RefBareSocketRoundTrip(benchmark::State &state)
{
    int fd = bare_peer();
    char out[REQUEST] = {}, in[REPLY];
    for (auto _ : state)
        if (write(fd, out, REQUEST) != ssize_t(REQUEST) || read(fd, in, REPLY) != ssize_t(REPLY))
            state.SkipWithError("bare round trip failed");
}
BENCHMARK(BM_RefBareSocketRoundTrip);

}  // namespace

BENCHMARK_MAIN();
