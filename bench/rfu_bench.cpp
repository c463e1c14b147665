// One-item GET_INT round trip to the simulated outdoor unit (sim-odu) over "/dev/rfu":
// COM_Send of the request on the reliable link 0, the device's framing and its writes,
// sim-odu's deframing, acknowledgement and answer, the receiver thread, the reliable link's
// sequence check and the notification of the reply to the SAP's owner through the
// high-priority queue at the outdoor-unit module's priority 200. Beside it, the same framed
// bytes as a bare ping-pong over a pty: the request frame one way, the acknowledgement and
// the reply frame back, answered by a thread of this program.
#include "bench_roots.h"
#include "comm/comm.h"
#include "engine/vrex.h"
#include "serial_peer.h"
#include "util/unit_root.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <semaphore.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// GET_INT of "rfu-type" (id 342), and sim-odu's reply with a Corvane's type 5.
const SimBytes REQUEST{0x00, 0x01, 0x00, 0x01, 0x01, 0x56, 0, 0, 0, 0};
const SimBytes REPLY{0x80, 0x01, 0x00, 0x01, 0x01, 0x56, 0, 0, 0, 5};

sem_t &arrived = *new sem_t;
ENTITY_ID owner = 0;

int owner_notify(ENTITY_ID, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    if (type == NOTIFY_COMM) {
        COM_NOTIFY_DATA d;
        std::memcpy(&d, data, sizeof d);
        COM_FrameFree(d.frame);
        sem_post(&arrived);  // the connection event, then each reply
    }
    (void)cookie;
    return 0;
}

int build(uint32_t)
{
    DM_CreateEntity("bench-owner", "owner of the link", nullptr, nullptr, nullptr, owner_notify, nullptr);
    owner = ENTITY_ID(DM_CreateInstance("bench-owner", DM_ROOT_ID, 1));
    return 0;
}

void wait_arrived()
{
    while (sem_wait(&arrived) != 0) {
    }
}

// The engine with link 0 connected to sim-odu in a root of its own, once a program.
void start_stack()
{
    static bool started = [] {
        const char *tmpl = bench_program_root("rfu-bench").c_str();
        if (*tmpl == '\0')
            std::abort();
        unit_mkdirs(unit_path("/tmp"));
        unit_mkdirs(unit_path("/var/log"));
        std::string odu = std::string(QOMD_BUILD_DIR) + "/sim/sim-odu";
        pid_t pid = fork();
        if (pid == 0) {
            execl(odu.c_str(), odu.c_str(), tmpl, static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && access(unit_path("/sim/rfu.ctl").c_str(), F_OK) != 0; i++)
            usleep(10000);
        sem_init(&arrived, 0, 0);
        if (DM_Init(build, 0) != 0 || owner == 0 || COM_Register(0, LINK_RFU_CO, owner, 200) != 0 ||
            COM_LinkAdmin(LINK_RFU_CO, nullptr, ADMIN_UP) != 0)
            std::abort();
        while (COM_LinkStatus(LINK_RFU_CO) != 0)
            wait_arrived();
        static pid_t child = pid;
        std::atexit([] {
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
        });
        return true;
    }();
    (void)started;
}

void BM_RfuGetIntRoundTrip(benchmark::State &state)
{
    start_stack();
    while (sem_trywait(&arrived) == 0) {
    }
    for (auto _ : state) {
        COM_FRAME *f = COM_FrameCreate(64);
        COM_FrameAdd(f, REQUEST.data(), int(REQUEST.size()));
        if (COM_Send(0, LINK_RFU_CO, f) != 0)
            std::abort();
        wait_arrived();
    }
}
BENCHMARK(BM_RfuGetIntRoundTrip)->UseRealTime();

// The framed bytes of one exchange: the request's information frame, then sim-odu's
// acknowledging reply frame and the stack's acknowledgement of it.
SimBytes i_frame(const SimBytes &data)
{
    SimBytes f(data.size() + 2, 0);
    f[0] = 1;
    std::copy(data.begin(), data.end(), f.begin() + 2);
    return sim_rfu_encode(f);
}

void BM_RefBarePtyPingPong(benchmark::State &state)
{
    static int fd = [] {
        int m = posix_openpt(O_RDWR | O_NOCTTY);
        if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0)
            std::abort();
        int s = open(ptsname(m), O_RDWR | O_NOCTTY);
        struct termios t;
        tcgetattr(s, &t);
        cfmakeraw(&t);
        tcsetattr(s, TCSANOW, &t);
        static const SimBytes request = i_frame(REQUEST), reply = i_frame(REPLY);
        std::thread([m] {
            std::vector<uint8_t> in(request.size());
            for (;;) {
                for (size_t got = 0; got < in.size();) {
                    ssize_t n = read(m, in.data() + got, in.size() - got);
                    if (n <= 0)
                        std::abort();
                    got += size_t(n);
                }
                if (write(m, reply.data(), reply.size()) != ssize_t(reply.size()))
                    std::abort();
            }
        }).detach();
        return s;
    }();
    const SimBytes request = i_frame(REQUEST), reply = i_frame(REPLY);
    std::vector<uint8_t> in(reply.size());
    for (auto _ : state) {
        if (write(fd, request.data(), request.size()) != ssize_t(request.size()))
            std::abort();
        for (size_t got = 0; got < in.size();) {
            ssize_t n = read(fd, in.data() + got, in.size() - got);
            if (n <= 0)
                std::abort();
            got += size_t(n);
        }
    }
}
BENCHMARK(BM_RefBarePtyPingPong)->UseRealTime();

}  // namespace
