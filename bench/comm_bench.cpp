// A frame's round trip through the communication stack over a pty, beside a bare round trip
// of the same bytes over another pty. In both a thread of this program echoes at the
// master side what arrives. The stack's trip: COM_Send on the outdoor unit's connectionless
// link, the device queue and sender thread, the framing and its 30-byte writes, the echo,
// the receiver thread's read and deframing, the offer to the device's links and the
// notification to the SAP's owner (through the high-priority queue at the owner's priority
// 201, as the outdoor-unit module registers, or through its notify engine at priority 0).
#include "bench_roots.h"
#include "comm/comm.h"
#include "engine/vrex.h"
#include "util/unit_root.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <semaphore.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int PAYLOAD = 32;
constexpr int ENCODED = PAYLOAD + 4;  // END, data, two check bytes, END: nothing to escape

// A raw pty whose master a thread echoes; the slave's name.
std::string echo_pty()
{
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0)
        std::abort();
    std::string name = ptsname(m);
    int s = open(name.c_str(), O_RDWR | O_NOCTTY);  // kept open: the line stays as set here
    struct termios t;
    tcgetattr(s, &t);
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
    std::thread([m] {
        char buf[4096];
        for (;;) {
            ssize_t n = read(m, buf, sizeof buf);
            if (n > 0 && write(m, buf, size_t(n)) != n)
                std::abort();
        }
    }).detach();
    return name;
}

sem_t &arrived = *new sem_t;

int owner_notify(ENTITY_ID, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    if (type == NOTIFY_COMM && cookie == COM_DATA_IND) {
        COM_NOTIFY_DATA d;
        std::memcpy(&d, data, sizeof d);
        COM_FrameFree(d.frame);
        sem_post(&arrived);
    }
    return 0;
}

ENTITY_ID owner = 0;

int build(uint32_t)
{
    DM_CreateEntity("bench-owner", "owner of the link", nullptr, nullptr, nullptr, owner_notify, nullptr);
    owner = ENTITY_ID(DM_CreateInstance("bench-owner", DM_ROOT_ID, 1));
    return 0;
}

// The engine with links 0 to 3, its outdoor unit's line a pty echoed back, once a program.
void start_stack()
{
    static bool started = [] {
        if (bench_program_root("comm-bench").empty())
            std::abort();
        unit_mkdirs(unit_path("/dev"));
        unit_mkdirs(unit_path("/tmp"));
        unit_mkdirs(unit_path("/var/log"));
        if (symlink(echo_pty().c_str(), unit_path("/dev/rfu").c_str()) != 0)
            std::abort();
        sem_init(&arrived, 0, 0);
        if (DM_Init(build, 0) != 0 || owner == 0 || COM_LinkAdmin(LINK_RFU_CL, nullptr, ADMIN_UP) != 0)
            std::abort();
        return true;
    }();
    (void)started;
}

void BM_StackFrameRoundTrip(benchmark::State &state)
{
    start_stack();
    COM_UnRegister(0, LINK_RFU_CL);
    if (COM_Register(0, LINK_RFU_CL, owner, uint32_t(state.range(0))) != 0)
        std::abort();
    uint8_t payload[PAYLOAD];
    std::memset(payload, 0x5A, sizeof payload);
    for (auto _ : state) {
        COM_FRAME *f = COM_FrameCreate(PAYLOAD + 1);  // a frame of n bytes takes n - 1
        COM_FrameAdd(f, payload, PAYLOAD);
        if (COM_Send(0, LINK_RFU_CL, f) != 0)
            std::abort();
        while (sem_wait(&arrived) != 0) {
        }
    }
    state.SetLabel(state.range(0) == 0 ? "notify engine" : "high-priority queue");
}
BENCHMARK(BM_StackFrameRoundTrip)->Arg(201)->Arg(0)->UseRealTime();

void BM_RefBarePtyRoundTrip(benchmark::State &state)
{
    static int fd = open(echo_pty().c_str(), O_RDWR | O_NOCTTY);
    char out[ENCODED], in[ENCODED];
    std::memset(out, 0x5A, sizeof out);
    for (auto _ : state) {
        if (write(fd, out, sizeof out) != ENCODED)
            std::abort();
        for (size_t got = 0; got < sizeof in;) {
            ssize_t n = read(fd, in + got, sizeof in - got);
            if (n <= 0)
                std::abort();
            got += size_t(n);
        }
    }
}
BENCHMARK(BM_RefBarePtyRoundTrip)->UseRealTime();

}  // namespace
