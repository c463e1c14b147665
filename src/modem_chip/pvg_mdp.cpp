// The modem debug relay (TCP 2160): a modem debugging tool's blocks go to the chip as whole
// host messages, and the chip's replies come back on the same connection; a block longer
// than one message is raw data written to the chip in paced chunks. One client at a time.
//
// The client word is guarded by mdp_m; only the serving thread closes the client's socket.
// PVG_MdpCloseServer shuts it down, which ends the service's wait or read.
#include "modem_chip/modem_chip.h"

#include "engine/engine.h"
#include "engine/vrex.h"
#include "modem_chip/pvg_host.h"
#include "util/eng_port.h"
#include "util/log.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint16_t MDP_PORT = 2160;
constexpr uint32_t IDLE_MS = 20000;
constexpr uint32_t SEND_LIMIT_MS = 10000;
constexpr size_t RECEIVE_SIZE = 8192;

std::atomic<bool> started{false};
std::mutex mdp_m;
int client_fd = -1;  // the client being served, -1 none

void forget_client(int fd)
{
    std::lock_guard<std::mutex> g(mdp_m);
    if (client_fd == fd)
        client_fd = -1;
}

bool still_client(int fd)
{
    std::lock_guard<std::mutex> g(mdp_m);
    return client_fd == fd;
}

}  // namespace

int PVG_ComMessageForward(uint8_t carrier, const uint8_t *bytes, uint32_t length, uint8_t *reply, uint32_t *reply_len)
{
    int rc = PVG610_API_MsgForward(carrier, bytes, length, reply, reply_len);
    if (rc != PVG610_SUCCESS_MSG_E) {
        log_err("ERROR in PVG_ComMessageForward - failed to forward msg from IP to spi on carrier=%d, err=%s %c%c%c%c\r\n",
                carrier, PVG_Err2Str(rc), 0, 0, 0, 0);
        return -1;
    }
    return 0;
}

void PVG_MdpTcpServer(uint8_t carrier, int fd)
{
    {
        std::lock_guard<std::mutex> g(mdp_m);
        client_fd = fd;
    }
    ENG_PORT_send_timeout(fd, SEND_LIMIT_MS);
    PVG_DbgPrint(">>>>> Serving the MDP client \n");
    static uint8_t receive[RECEIVE_SIZE];  // one client at a time
    uint8_t reply[PVG_MAX_MSG + 4];
    for (;;) {
        int ready = ENG_PORT_wait_readable(fd, IDLE_MS);
        if (ready < 0) {
            if (!still_client(fd))
                break;  // shut down under the relay's feet
            continue;
        }
        if (ready == 0) {
            PVG_DbgPrint(">>>>> MDP server has received TIMEOUT\n");
            break;
        }
        std::memset(receive, 0, sizeof receive);
        ssize_t n = ::read(fd, receive, sizeof receive);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            PVG_DbgPrint(">>>>> MDP server has received zero or negative ret_val\n");
            break;
        }
        uint32_t reply_len = 0;
        if (PVG_ComMessageForward(carrier, receive, uint32_t(n), reply, &reply_len) != 0) {
            PVG_DbgPrint("ERROR in PVG_MdpTcpServer  - failed to forward message on carrier=%d \n", carrier);
            log_err("ERROR in PVG_MdpTcpServer - failed to forward message on carrier=%d %c%c%c%c%c\r\n", carrier, 0, 0,
                    0, 0, 0);
            continue;
        }
        if (reply_len > 0 && ::send(fd, reply, reply_len, MSG_NOSIGNAL) != ssize_t(reply_len)) {
            PVG_DbgPrint("ERROR in PVG_MdpTcpServer failed to send replay msg to MDP, carrier=%d respBufLen=%d\n", carrier,
                         int(reply_len));
            log_err("ERROR in PVG_MdpTcpServer - failed to send replay msg to MDP, carrier=%d respBufLen=%d %c%c%c%c\r\n",
                    carrier, int(reply_len), 0, 0, 0, 0);
        }
    }
    forget_client(fd);
    PVG_DbgPrint(">>>>> MDP server has closed the socket fd\n");
    ::close(fd);
}

void *PVG_MdpOpenIpServerConn(void *)
{
    DM_SetClientSocket(0);
    ENG_PORT_STEP step = ENG_PORT_SOCKET;
    int listen_fd = ENG_PORT_listen(MDP_PORT, 1, &step);
    if (listen_fd < 0) {
        started = false;
        if (step == ENG_PORT_SOCKET || step == ENG_PORT_FCNTL)
            log_err("ERROR in PVG_MdpOpenIpServerConn - failed to create server socket sFd=%d carrier=%d errno=0x%x "
                    "%c%c%c\r\n",
                    -1, 0, errno, 0, 0, 0);
        else if (step == ENG_PORT_BIND)
            log_err("ERROR in PVG_MdpOpenIpServerConn - failed to bind server on carrier=%d sFd=%d errno=0x%x %c%c%c\r\n",
                    0, -1, errno, 0, 0, 0);
        else
            log_err("ERROR in PVG_MdpOpenIpServerConn - failed listen on carrier=%d sFd=%d errno=0x%x %c%c%c\r\n", 0, -1,
                    errno, 0, 0, 0);
        return nullptr;
    }
    for (;;) {
        struct sockaddr_in peer {};
        // The relay hands the chip whatever its client sends: only a peer the settings name.
        int fd = ENG_PORT_accept(listen_fd, MDP_PORT, &peer, true);
        if (fd == -2 || (fd < 0 && errno == EINTR))
            continue;
        if (fd < 0) {
            ::close(listen_fd);
            started = false;
            log_err("ERROR in PVG_MdpOpenIpServerConn - failed to accept tcp on carrier=%d sFd=%d %c%c%c%c\r\n", 0,
                    listen_fd, 0, 0, 0, 0);
            return nullptr;
        }
        if (PVG_IsComDeviceInit(0) != 1) {
            ::close(fd);
            continue;
        }
        PVG_DbgPrint(">>>>> MDP connection establish on carrier=%d (client address=0x%x) \r\n", 0,
                     unsigned(ntohl(peer.sin_addr.s_addr)));
        PVG_MdpTcpServer(0, fd);
    }
}

int PVG_MdpServerInit(uint8_t carrier)
{
    bool expected = false;
    if (!started.compare_exchange_strong(expected, true))
        return 0;
    PVG_DbgPrint(">>>>>PVG_MdpServerInit on carrier=%d \r\n", carrier);
    pthread_t thread;
    if (DM_CreateThread(&thread, LOW_THREAD_PRIORITY, PVG_MdpOpenIpServerConn, nullptr) != 0) {
        log_err("ERROR in PVG_MdpInit - failed to create task for MDP eth on carrier=%d, errno=0x%x %c%c%c%c\r\n",
                carrier, errno, 0, 0, 0, 0);
        started = false;
        return -1;
    }
    return 0;
}

int PVG_MdpCloseServer(uint8_t carrier)
{
    if (!started)
        return 0;
    PVG_DbgPrint(">>>>>PVG_MdpCloseServer on carrier=%d \r\n", carrier);
    std::lock_guard<std::mutex> g(mdp_m);
    if (client_fd >= 0) {
        ::shutdown(client_fd, SHUT_RDWR);  // the serving thread closes it
        client_fd = -1;
    }
    return 0;
}
