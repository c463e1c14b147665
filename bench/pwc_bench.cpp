// A GET round trip to the simulated pseudowire card: PWC_COMMON_send_packet_and_wait of a
// GET_CARD_STATUS on the GET pool once the pwc entity brought the card to ready through its
// own keep-alives and configuration upload, as a card entity sends it (a request slot
// and id, the header, COM_Send on link 5 and its UDP device, sim-pwc's answer, the receiver
// thread, the high-priority notification to the pwc entity at priority 201, the frame checks
// and the reply matching that wakes the waiter). Beside it, a bare UDP request of the same 29
// bytes and its 61-byte answer between two loopback sockets, echoed by a thread of this
// program. Both in a unit root of their own.
#include "bench_roots.h"
#include "PWC/pwc_test_entity.h"

#include "engine/vrex.h"
#include "util/unit_root.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const char *const UNIT = "127.77.51.2", *const CARD = "127.77.51.3", *const ECHO_A = "127.77.52.2",
                  *const ECHO_B = "127.77.52.3";
constexpr int PORT_BASE = 34449, ECHO_PORT = 34460;

void write_file(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// The engine with the pwc entity and link 5 to sim-pwc, the card ready, once a program.
void start_card()
{
    static bool started = [] {
        const char *tmpl = bench_program_root("pwc-bench").c_str();
        if (*tmpl == '\0')
            std::abort();
        unit_mkdirs(unit_path("/tmp"));
        unit_mkdirs(unit_path("/var/log"));
        unit_mkdirs(unit_path("/sim"));
        write_file(unit_path("/sim/udp"), std::string("address ") + UNIT + "\nport-base " + std::to_string(PORT_BASE) +
                                              "\nhost 192.0.2.11 " + CARD + "\n");
        write_file(unit_path("/sim/pwc.conf"), std::string("address ") + CARD + "\n");
        std::string card = std::string(QOMD_BUILD_DIR) + "/sim/sim-pwc";
        // The card asks for its configuration at its second keep-alive: a twentieth of real
        // time brings it to ready in about a second.
        setenv("QOMD_TIME_SCALE", "0.05", 0);
        pid_t pid = fork();
        if (pid == 0) {
            execl(card.c_str(), card.c_str(), tmpl, static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && access(unit_path("/sim/pwc.ctl").c_str(), F_OK) != 0; i++)
            usleep(10000);
        if (DM_Init(pwc_test_build, PWC_TEST_REAL_ENTITY) != 0 || pwc_test_id() == 0)
            std::abort();
        for (int i = 0; PWC_COMMON_get_operational_state() != PWC_OPER_STATE_READY; i++) {
            if (i == 3000)
                std::abort();  // the card never came up
            usleep(10000);
        }
        static pid_t child = pid;
        std::atexit([] {
            kill(child, SIGTERM);
            waitpid(child, nullptr, 0);
        });
        return true;
    }();
    (void)started;
}

void BM_PwcGetRoundTrip(benchmark::State &state)
{
    start_card();
    DM_SetPrivilege(4);
    uint8_t reply[32];
    for (auto _ : state) {
        uint32_t status = 1;
        if (PWC_COMMON_send_packet_and_wait(pwc_test_id(), nullptr, 0, PWC_MSG_TYPE_GET_CARD_STATUS, reply, sizeof reply,
                                            &status, PWC_REQUEST_POOL_GET) != 0 ||
            status != 0)
            std::abort();
    }
}
BENCHMARK(BM_PwcGetRoundTrip)->UseRealTime();

int socket_at(const char *address, int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0)
        std::abort();
    return fd;
}

void BM_RefBareUdpRequestAndEcho(benchmark::State &state)
{
    static int fd = [] {
        int a = socket_at(ECHO_A, ECHO_PORT), b = socket_at(ECHO_B, ECHO_PORT);
        std::thread([b] {
            uint8_t buf[2048], reply[61] = {};
            for (;;) {
                struct sockaddr_in from = {};
                socklen_t len = sizeof from;
                if (recvfrom(b, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr *>(&from), &len) <= 0 ||
                    sendto(b, reply, sizeof reply, 0, reinterpret_cast<struct sockaddr *>(&from), len) != sizeof reply)
                    std::abort();
            }
        }).detach();
        return a;
    }();
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(ECHO_PORT);
    inet_pton(AF_INET, ECHO_B, &to.sin_addr);
    uint8_t request[29] = {}, buf[2048];
    for (auto _ : state) {
        if (sendto(fd, request, sizeof request, 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to) != sizeof request ||
            recv(fd, buf, sizeof buf, 0) != 61)
            std::abort();
    }
}
BENCHMARK(BM_RefBareUdpRequestAndEcho)->UseRealTime();

}  // namespace
