// The UDP device of links 4..7: a socket bound to port base + device number, sending each
// frame as one datagram to the same port of the peer set by configuration.
#include "comm/comm_private.h"

#include "engine/vrex.h"
#include "util/unit_root.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <new>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Carries frames between a link and one UDP peer. ethernet_request opens the socket, sends and
// takes settings, while ethernet_wait receives a datagram and lets sETHERNET_Received check its
// sender. Both work on one ETHERNET_DATA, whose socket and counters are atomic and whose peer
// address is guarded by a mutex. INIT_RX opens the socket, and ethernet_wait tries again when that
// failed. Until C_IP_ADDRESS sets a peer, no datagram is sent or accepted.
#define ETHERNET_MAX_FRAME 1400

struct ETHERNET_DATA {
    uint8_t dev_no;
    std::atomic<int> sock_fd;  // 0 until opened
    // Guards dest_addr, which is too large to change in one step: a reader without the lock could
    // see a new address with an old port.
    std::mutex dest_m;
    struct sockaddr_in dest_addr;  // all zero until configured
    std::atomic<uint32_t> rx_packets, tx_packets, rx_bytes, tx_bytes, rx_errors, tx_errors, reopen;
};

ETHERNET_DATA *data_of(const COM_DEV_LAYER *dev) { return static_cast<ETHERNET_DATA *>(dev->priv); }

// The counters are cleared one after another, not as a unit, so a thread that counts meanwhile may
// leave some of them above zero.
void clear_counters(ETHERNET_DATA *e)
{
    e->rx_packets = e->tx_packets = e->rx_bytes = e->tx_bytes = 0;
    e->rx_errors = e->tx_errors = e->reopen = 0;
}

// Returns a copy, so the lock is not held during a sendto or a comparison.
struct sockaddr_in peer_of(ETHERNET_DATA *e)
{
    std::lock_guard<std::mutex> g(e->dest_m);
    return e->dest_addr;
}

// Takes an IPv4 address in network order. The port is not configurable by itself: it is the port
// base plus the device number, so device 1 on the default base 2449 talks to port 2450.
int set_peer(ETHERNET_DATA *ethernet, uintptr_t value)
{
    uint32_t val = uint32_t(value);
    char ip_addr_str[INET_ADDRSTRLEN];
    DM_CHECK(inet_ntop(AF_INET, &val, ip_addr_str, INET_ADDRSTRLEN) == NULL, DATA_REJ);
    struct sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    DM_CHECK(inet_aton(ip_addr_str,&addr.sin_addr) == 0, DATA_REJ);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(sCOM_UdpPortBase() + ethernet->dev_no));
    // The address is complete before the lock is taken, so readers get the whole old peer or the
    // whole new one, and a failed check above leaves the old one in place.
    std::lock_guard<std::mutex> g(ethernet->dest_m);
    ethernet->dest_addr = addr;
    return DATA_TAKEN;
}

int ethernet_config(ETHERNET_DATA *e, const COM_CONFIG *cfg)
{
    switch (cfg->code) {
    // Here value is the address of a uint32_t that receives the sum, whereas C_SET_ERRORS takes
    // value as the number itself.
    case C_GET_ERRORS:
        *reinterpret_cast<uint32_t *>(cfg->value) = e->rx_errors + e->tx_errors + e->reopen;
        return DATA_TAKEN;
    case C_SET_ERRORS:
        e->rx_errors = e->tx_errors = e->reopen = uint32_t(cfg->value);
        return DATA_TAKEN;
    case C_SHOW_STATS:
        CMD_printf("Ethernet (UDP) dev #%d, sock_fd=%d, port=%d\n", e->dev_no, e->sock_fd.load(),
                   sCOM_UdpPortBase() + e->dev_no);
        CMD_printf("Rx: %d packets (%d bytes) ; Tx: %d packets (%d bytes)\n", int(e->rx_packets.load()),
                   int(e->rx_bytes.load()), int(e->tx_packets.load()), int(e->tx_bytes.load()));
        CMD_printf("Erros: Rx: %d , Tx: %d, Disconnect: %d\n", int(e->rx_errors.load()), int(e->tx_errors.load()),
                   int(e->reopen.load()));
        return DATA_TAKEN;
    case C_IP_ADDRESS:
        return set_peer(e, cfg->value);
    case C_CLEAR_STATS:
        clear_counters(e);
        return DATA_TAKEN;
    default:
        return DATA_REJ;
    }
}

int ethernet_request(COM_DEV_LAYER *dev, int cmd, void *arg)
{
    ETHERNET_DATA *ethernet_data = data_of(dev);
    auto *frame = static_cast<COM_FRAME *>(arg);
    switch (cmd) {
    case INIT_RX: {
        sCOM_DevTrace(dev, cmd, nullptr);
        int fd = sETHERNET_create_sock(ethernet_data->dev_no);
        if (fd < 0) {
            DM_CHECK_LINE("ethernet_data->sock_fd < 0");
            return DATA_REJ;
        }
        // Stored only on success; otherwise sock_fd stays at 0 and ethernet_wait opens the socket
        // later.
        ethernet_data->sock_fd = fd;
        clear_counters(ethernet_data);
        return DATA_PASS;
    }
    case DATA_REQ: {
        sCOM_DevTrace(dev, cmd, frame);
        int rc = DATA_PASS;
        int fd = ethernet_data->sock_fd.load();
        int len = COM_FrameLen(frame);
        if (fd > 0) {
            struct sockaddr_in to = peer_of(ethernet_data);
            ssize_t n;
            if (to.sin_family != AF_INET) {
                // Set by hand because no system call ran: the shared failure branch below prints
                // errno.
                errno = EDESTADDRREQ;  // no peer configured yet
                n = -1;
            } else {
                n = sendto(fd, COM_FrameData(frame), size_t(len), 0, reinterpret_cast<struct sockaddr *>(&to),
                           sizeof to);
            }
            if (n < 0) {
                LOG_REPEATED_FOR(LOG_USER | LOG_ERR, ethernet_data->dev_no, "ether sendto failure. dev=%d, fd=%d, (%s)",
                                 ethernet_data->dev_no, fd, std::strerror(errno));
                ethernet_data->tx_errors++;
                rc = DATA_REJ;
            }
        }
        ethernet_data->tx_packets++;
        ethernet_data->tx_bytes += uint32_t(len);
        // The device owns the frame and frees it on success and failure alike, so a sender must
        // not use it after DATA_REJ either. The length was read earlier for this reason.
        COM_FrameFree(frame);
        return rc;
    }
    case CONFIG_REQ:
        return ethernet_config(ethernet_data, static_cast<const COM_CONFIG *>(arg));
    default:
        sCOM_DevTrace(dev, cmd, nullptr);
        return DATA_PASS;
    }
}

}  // namespace

int sETHERNET_Received(COM_DEV_LAYER *dev, COM_FRAME *frame, ssize_t n, const struct sockaddr_in &from)
{
    ETHERNET_DATA *e = data_of(dev);
    // Only the configured peer speaks on the link, from the link's own port: anyone else's
    // datagram, and one from another port of the peer's address, is dropped.
    struct sockaddr_in peer = peer_of(e);
    // An unconfigured peer is all zero, so its family is not AF_INET and everything is dropped.
    // Addresses and ports are compared in network order on both sides and need no conversion.
    if (peer.sin_family != AF_INET || from.sin_family != AF_INET || from.sin_addr.s_addr != peer.sin_addr.s_addr ||
        from.sin_port != peer.sin_port)
        return DATA_PENDING;
    // A datagram that fills the whole area does not fit the frame: it stays empty.
    COM_FrameUpdate(frame, int(n));
    e->rx_packets++;
    e->rx_bytes += uint32_t(n);
    return DATA_PASS;
}

namespace {

// Does one step for each call: open the socket, or receive one datagram. It relies on being called
// again, since a call that opens the socket returns DATA_REJ without reading.
int ethernet_wait(COM_DEV_LAYER *dev, COM_FRAME *frame)
{
    ETHERNET_DATA *e = data_of(dev);
    int fd = e->sock_fd.load();
    if (fd <= 0) {
        fd = sETHERNET_create_sock(e->dev_no);
        if (fd <= 0) {
            DM_CHECK_LINE_REPEATED(e->dev_no, "fd <= 0");
            // Without the pause a bind that keeps failing would make the calling thread loop at
            // full speed.
            DM_Delay(1000);  // the address stays unusable for a while: do not spin on it
            return DATA_REJ;
        }
        e->sock_fd = fd;
        e->reopen++;
        return DATA_REJ;
    }
    // The read is limited to the smaller of the free area and 1400 bytes: with max_len 1020 and
    // tail 20 it takes at most 1000. The rest of a longer datagram is discarded by recvfrom.
    int room = frame->max_len - frame->tail;
    struct sockaddr_in from;
    socklen_t from_len = sizeof from;
    ssize_t n = recvfrom(fd, COM_FrameAddDirect(frame), size_t(room < ETHERNET_MAX_FRAME ? room : ETHERNET_MAX_FRAME),
                         0, reinterpret_cast<struct sockaddr *>(&from), &from_len);
    if (n >= 1)
        return sETHERNET_Received(dev, frame, n, from);
    // An empty datagram is legal in UDP and does not mean that the peer closed, so it is neither
    // an error nor a frame.
    if (n == 0)
        return DATA_PENDING;
    LOG_REPEATED_FOR(LOG_USER | LOG_ERR, e->dev_no, "%s read fail", dev->desc->name);
    DM_Delay(1000);
    e->rx_errors++;
    return DATA_REJ;
}

const COM_DEV_DESC ethernet_desc = {ethernet_request, ethernet_wait, sizeof(ETHERNET_DATA), "ethernet",
                                    ETHERNET_MAX_FRAME, 2};

struct UdpSettings {
    uint32_t address = INADDR_ANY;  // network order
    int port_base = COM_UDP_PORT_BASE;
};

// The static local is filled by the first caller, with other threads waiting for it, and never
// again: a changed settings file takes effect only when the process restarts.
const UdpSettings &udp_settings()
{
    static const UdpSettings settings = [] {
        UdpSettings s;
        // If the file cannot be opened, the first getline fails and the defaults stay.
        std::ifstream f(unit_path(COM_UDP_SETTINGS_FILE));
        std::string line;
        while (std::getline(f, line)) {
            std::istringstream words(line);
            std::string name, value;
            // A line needs two words. The extraction is tested first, so name is not empty when
            // name[0] is read.
            if (!(words >> name >> value) || name[0] == '#')
                continue;
            struct in_addr a;
            if (name == "address" && inet_aton(value.c_str(), &a) != 0)
                s.address = a.s_addr;
            else if (name == "port-base") {
                long base = std::strtol(value.c_str(), nullptr, 10);
                // strtol gives 0 for text without a leading number, which is refused. The largest
                // accepted base is 65526, so adding device number 4 gives 65530 and still fits a
                // 16-bit port.
                if (base > 0 && base < 65535 - 8)
                    s.port_base = int(base);
            }
        }
        return s;
    }();
    return settings;
}

}  // namespace

uint32_t sCOM_UdpAddress() { return udp_settings().address; }
int sCOM_UdpPortBase() { return udp_settings().port_base; }

// The caller owns the returned descriptor; ERROR means that nothing was left open.
int sETHERNET_create_sock(int dev_no)
{
    int sock_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    DM_CHECK(sock_fd < 0, ERROR);
    // Not bound for address reuse (a datagram socket has no closing state to wait out): no
    // other socket, of another account either, may bind the link's address and port beside it
    // and take the peer's datagrams.
    struct sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = sCOM_UdpAddress();
    addr.sin_port = htons(uint16_t(sCOM_UdpPortBase() + dev_no));
    if (bind(sock_fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        // Logged before close, which could overwrite the errno of the failed bind.
        LOG_REPEATED_FOR(LOG_USER | LOG_ERR, uint64_t(dev_no), "COM: fail to bind udp socekt (%s)\n",
                         std::strerror(errno));
        // Callers retry after a failure, so a descriptor left open here would be lost on each
        // attempt.
        close(sock_fd);
        return ERROR;
    }
    return sock_fd;
}

COM_DEV_LAYER *sCOM_CreateEthernetDev(int dev_no)
{
    COM_DEV_LAYER *dev = COM_CreateDevLayer(&ethernet_desc);
    if (dev == nullptr)
        return nullptr;
    // Constructs the mutex and atomics in the raw private block; they may not be used before this.
    auto *e = new (dev->priv) ETHERNET_DATA();
    e->dev_no = uint8_t(dev_no);
    e->sock_fd = 0;
    std::memset(&e->dest_addr, 0, sizeof e->dest_addr);
    clear_counters(e);
    return dev;
}
