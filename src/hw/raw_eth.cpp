// Raw Ethernet ports: packet sockets on a board, datagram lines of the unit root otherwise.
#include "hw/raw_eth.h"

#include "util/bytes.h"
#include "util/unit_root.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#ifndef PACKET_IGNORE_OUTGOING
// Opens, binds and uses Ethernet ports in two forms: packet sockets on a board, Unix datagram
// sockets when a unit root is set. A caller makes the socket, looks up the index, binds, and may
// then set promiscuous mode, read the address, send and receive; each step picks its form through
// simulated(). In the simulation the socket's bound path is what ties it to an interface, so
// raw_eth_send works only after the bind. The receive path serves both forms and rebuilds VLAN
// tags for packet sockets. The number below is for headers that lack the option's name.
#define PACKET_IGNORE_OUTGOING 23
#endif

const uint8_t RAW_ETH_SIM_ADDRESS[RAW_ETH_ADDR_LEN] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

namespace {

constexpr size_t MAC_PAIR = 2 * RAW_ETH_ADDR_LEN;  // where a VLAN tag sits
constexpr size_t TAG_LEN = 4;
constexpr uint16_t TPID_8021Q = 0x8100;
constexpr int SIM_IFINDEX = 1;

// A non-empty unit root selects the simulation. It is asked again on each call and not remembered
// per socket, so the root must not change between opening a port and using it.
bool simulated() { return !unit_root().empty(); }

// Clears the request and fills in the name, or fails with ENODEV. The length test keeps a byte for
// the terminator in ifr_name. A slash is refused because sim_address uses the name as the last
// component of a path.
bool ifreq_of(const char *ifname, struct ifreq *ifr)
{
    std::memset(ifr, 0, sizeof *ifr);
    if (ifname == nullptr || *ifname == '\0' || std::strlen(ifname) >= sizeof ifr->ifr_name ||
        std::strchr(ifname, '/') != nullptr) {
        errno = ENODEV;
        return false;
    }
    std::strcpy(ifr->ifr_name, ifname);
    return true;
}

// The address of one end of a simulated line.
bool sim_address(const std::string &root, const char *ifname, bool far, struct sockaddr_un *a)
{
    struct ifreq check;
    // Only the name checks are wanted here; the filled request is dropped.
    if (!ifreq_of(ifname, &check))
        return false;
    std::string path = root + "/sim/net/" + ifname + (far ? ".far" : "");
    std::memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, as the strcpy below also writes the terminator.
    if (path.size() >= sizeof a->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::strcpy(a->sun_path, path.c_str());
    return true;
}

int sim_bind(int fd, const std::string &root, const char *ifname, bool far)
{
    struct sockaddr_un a;
    // The directory has to exist before bind, which creates the socket's file in it.
    if (!sim_address(root, ifname, far, &a) || unit_mkdirs(root + "/sim/net") != 0)
        return -1;
    unlink(a.sun_path);  // left by a run that ended without closing it
    return bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
}

ssize_t sim_send(int fd, const std::string &root, const char *ifname, bool far, const uint8_t *frame, size_t len)
{
    struct sockaddr_un a;
    if (!sim_address(root, ifname, far, &a))
        return -1;
    ssize_t n = sendto(fd, frame, len, 0, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
    if (n < 0 && (errno == ENOENT || errno == ECONNREFUSED))
        return ssize_t(len);  // nobody at the other end: lost on the line
    return n;
}

// The interface a simulated port's socket was bound to, from its own address.
bool sim_bound_name(int fd, std::string *ifname)
{
    struct sockaddr_un a;
    socklen_t len = sizeof a;
    std::memset(&a, 0, sizeof a);
    if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&a), &len) != 0 || a.sun_family != AF_UNIX)
        return false;
    // Undoes sim_address: a path ending in "/sim/net/eth0" gives "eth0". A socket that was not
    // bound has an empty path, holds no slash and ends in ENOTCONN.
    const char *slash = std::strrchr(a.sun_path, '/');
    if (slash == nullptr || slash[1] == '\0') {
        errno = ENOTCONN;
        return false;
    }
    *ifname = slash + 1;
    return true;
}

}  // namespace

int raw_eth_socket()
{
    if (simulated())
        return socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0)
        return -1;
    int one = 1;
    // raw_eth_recv can put a stripped VLAN tag back only from this auxiliary data, so without it
    // the open fails. errno is kept across close for the caller.
    if (setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    // Older kernels lack the option: their own frames are skipped one by one on receipt.
    setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
    return fd;
}

int raw_eth_ifindex(int fd, const char *ifname)
{
    struct ifreq ifr;
    // The name is checked before the branch, so a bad one fails in the simulation as it does on a
    // board.
    if (!ifreq_of(ifname, &ifr))
        return -1;
    if (simulated())
        return SIM_IFINDEX;
    if (ioctl(fd, SIOCGIFINDEX, &ifr) != 0)
        return -1;
    return ifr.ifr_ifindex;
}

int raw_eth_bind(int fd, int ifindex, const char *ifname)
{
    // The simulation binds by name and ignores ifindex; the packet socket below does the reverse.
    if (simulated())
        return sim_bind(fd, unit_root(), ifname, false);
    struct sockaddr_ll a;
    std::memset(&a, 0, sizeof a);
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(ETH_P_ALL);
    a.sll_ifindex = ifindex;
    return bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
}

int raw_eth_promisc(int fd, const char *ifname)
{
    struct ifreq ifr;
    if (!ifreq_of(ifname, &ifr))
        return -1;
    if (simulated())
        return 0;
    // SIOCSIFFLAGS replaces the whole flag word, so the current flags are read first. Writing
    // IFF_PROMISC alone would clear IFF_UP and take the interface down.
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0)
        return -1;
    ifr.ifr_flags = short(ifr.ifr_flags | IFF_PROMISC);
    return ioctl(fd, SIOCSIFFLAGS, &ifr);
}

int raw_eth_hwaddr(int fd, const char *ifname, uint8_t mac[RAW_ETH_ADDR_LEN])
{
    struct ifreq ifr;
    if (!ifreq_of(ifname, &ifr))
        return -1;
    if (simulated()) {
        std::memcpy(mac, RAW_ETH_SIM_ADDRESS, RAW_ETH_ADDR_LEN);
        return 0;
    }
    if (ioctl(fd, SIOCGIFHWADDR, &ifr) != 0)
        return -1;
    std::memcpy(mac, ifr.ifr_hwaddr.sa_data, RAW_ETH_ADDR_LEN);
    return 0;
}

ssize_t raw_eth_send(int fd, const uint8_t *frame, size_t len)
{
    if (!simulated())
        return send(fd, frame, len, 0);
    std::string ifname;
    // The interface name comes from the socket's own address, and the frame then goes to the
    // ".far" end of that line.
    if (!sim_bound_name(fd, &ifname))
        return -1;
    return sim_send(fd, unit_root(), ifname.c_str(), true, frame, len);
}

int raw_eth_sim_far(const std::string &root, const char *ifname)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (sim_bind(fd, root, ifname, true) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

ssize_t raw_eth_sim_send_near(int fd, const std::string &root, const char *ifname, const uint8_t *frame, size_t len)
{
    // far is false here, so the frame is addressed to the unit's end of the line.
    return sim_send(fd, root, ifname, false, frame, len);
}

// Repeats recvmsg until it has a frame that is not marked as outgoing, then copies it to buf, with
// the VLAN tag rebuilt if the kernel reported one. Frames of a simulated line do not come from an
// AF_PACKET sender, so they are copied just as they arrived.
ssize_t raw_eth_recv(int fd, uint8_t *buf, size_t cap)
{
    for (;;) {
        uint8_t frame[RAW_ETH_MAX_FRAME + 512];
        struct sockaddr_storage from;
        // The cmsghdr member gives the bytes the alignment that the CMSG macros need.
        union {
            struct cmsghdr align;
            char bytes[CMSG_SPACE(sizeof(struct tpacket_auxdata))];
        } control;
        struct iovec iov = {frame, sizeof frame};
        struct msghdr msg;
        std::memset(&msg, 0, sizeof msg);
        std::memset(&from, 0, sizeof from);
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.bytes;
        msg.msg_controllen = sizeof control.bytes;
        ssize_t n = recvmsg(fd, &msg, 0);
        if (n < 0)
            return -1;
        size_t len = std::min(size_t(n), sizeof frame);
        bool packet = from.ss_family == AF_PACKET;
        if (packet && reinterpret_cast<const struct sockaddr_ll *>(&from)->sll_pkttype == PACKET_OUTGOING)
            continue;
        const struct tpacket_auxdata *aux = nullptr;
        if (packet)
            for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA &&
                    c->cmsg_len >= CMSG_LEN(sizeof(struct tpacket_auxdata)))
                    aux = reinterpret_cast<const struct tpacket_auxdata *>(CMSG_DATA(c));
        // The status bit is tested, not the tag value, because a tag whose control field is 0 is
        // still a tag. The length test makes sure both addresses are there before the frame is
        // split behind them.
        bool tagged = aux != nullptr && (aux->tp_status & TP_STATUS_VLAN_VALID) != 0 && len >= MAC_PAIR;
        if (!tagged) {
            len = std::min(len, cap);
            std::memcpy(buf, frame, len);
            return ssize_t(len);
        }
        uint8_t tag[TAG_LEN];
        // A kernel that does not report the tag's type leaves TP_STATUS_VLAN_TPID_VALID clear; the
        // tag is then written as 802.1Q.
        be_put16(tag, (aux->tp_status & TP_STATUS_VLAN_TPID_VALID) != 0 ? aux->tp_vlan_tpid : TPID_8021Q);
        be_put16(tag + 2, aux->tp_vlan_tci);
        size_t out = 0;
        // Appends as much as still fits. out never exceeds cap, so cap - out cannot wrap, and once
        // buf is full later pieces copy nothing.
        auto put = [&](const uint8_t *p, size_t count) {
            count = std::min(count, cap - out);
            std::memcpy(buf + out, p, count);
            out += count;
        };
        // A tagged frame delivered as 60 bytes comes out as 12 + 4 + 48 = 64. With a cap of 14 the
        // result is the two addresses and the first two tag bytes.
        put(frame, MAC_PAIR);
        put(tag, TAG_LEN);
        put(frame + MAC_PAIR, len - MAC_PAIR);
        return ssize_t(out);
    }
}
