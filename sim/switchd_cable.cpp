// Cables between units: a port's frames carried to a port of another unit's sim-switchd, one
// UDP datagram a frame between the two units' own loopback addresses, and what arrives handed
// to the receiver of its ethertype. A cable taken down or up at one end tells the other end
// with a datagram of its own ("carrier 0" or "carrier 1", shorter than any frame): both
// ports lose or regain their carrier, as with a cable cut and mended.
#include "switchd.h"

#include "util/unit_root.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t MAC = 6, MIN_FRAME = 2 * MAC + 2, MAX_FRAME = 9216;
const std::string CARRIER = "carrier ";

struct Cable {
    int fd = -1;
    struct sockaddr_in local {}, peer {};
    bool up = true;
    uint32_t drop = 0;
    uint64_t sent = 0, received = 0, lost = 0, refused = 0, bad = 0;
};

std::map<std::string, Cable> &cables()
{
    static std::map<std::string, Cable> c;
    return c;
}

// The number N of "ethN" (1..8), else -1.
int eth_number(const std::string &ifname)
{
    if (ifname.size() != 4 || ifname.compare(0, 3, "eth") != 0 || ifname[3] < '1' || ifname[3] > '8')
        return -1;
    return ifname[3] - '0';
}

std::string endpoint(const struct sockaddr_in &a)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

// "A.B.C.D:PORT", false for anything else.
bool parse_endpoint(const std::string &s, struct sockaddr_in *a)
{
    size_t colon = s.rfind(':');
    long port = 0;
    std::memset(a, 0, sizeof *a);
    a->sin_family = AF_INET;
    if (colon == std::string::npos || !number(s.substr(colon + 1), &port) || port < 1 || port > 65535)
        return false;
    a->sin_port = htons(uint16_t(port));
    return inet_pton(AF_INET, s.substr(0, colon).c_str(), &a->sin_addr) == 1;
}

void unplug(Cable &c)
{
    if (c.fd >= 0)
        close(c.fd);
    c.fd = -1;
}

std::string show(const std::string &ifname, const Cable &c)
{
    char line[512];
    std::snprintf(line, sizeof line,
                  "%s local=%s peer=%s %s drop=%u sent=%llu received=%llu lost=%llu refused=%llu bad=%llu\n",
                  ifname.c_str(), endpoint(c.local).c_str(), endpoint(c.peer).c_str(), c.up ? "up" : "down", c.drop,
                  (unsigned long long)c.sent, (unsigned long long)c.received, (unsigned long long)c.lost,
                  (unsigned long long)c.refused, (unsigned long long)c.bad);
    return line;
}

// Joins ifname to the far end: a datagram socket on this unit's address and the port's UDP
// port, kept when the port was cabled already.
std::string plug(const std::string &ifname, const struct sockaddr_in &peer)
{
    uint32_t own = unit_own_address();
    if (own == 0)
        return "error the unit has no address (sim/udp)\n";
    Cable &c = cables()[ifname];
    if (c.fd < 0) {
        struct sockaddr_in local {};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(own);
        local.sin_port = htons(uint16_t(CABLE_PORT_BASE + eth_number(ifname)));
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&local), sizeof local) != 0) {
            std::string why = std::strerror(errno);
            if (fd >= 0)
                close(fd);
            cables().erase(ifname);
            return "error bind " + endpoint(local) + ": " + why + "\n";
        }
        c.fd = fd;
        c.local = local;
    }
    c.peer = peer;
    c.up = true;
    c.drop = 0;
    return "ok\n";
}

void dispatch(SwitchState &s, const std::string &ifname, const SimBytes &frame)
{
    uint16_t type = be_get16(&frame[2 * MAC]);
    if (type == 0x8100 && frame.size() >= MIN_FRAME + 4)
        type = be_get16(&frame[2 * MAC + 4]);
    if (type == 0x88CC)
        lldp_frame_received(s, ifname, frame);
    else if (type == 0x8902)
        cfm_frame_received(s, ifname, frame);
    else
        cable_log(ifname + ": frame of ethertype " + std::to_string(type) + " ignored");
}

// The cable carries again or no longer, and the port's PHY sees its carrier come or go (the
// change is reported by the next link-change read).
void carrier(SwitchState &s, const std::string &ifname, Cable &c, bool up)
{
    c.up = up;
    auto p = s.ports.find(ifname);
    if (p != s.ports.end() && p->second.carrier != up) {
        p->second.carrier = up;
        p->second.change = 1;
    }
}

// Tells the far end of the cable its carrier.
void tell_far_end(const Cable &c, bool up)
{
    const std::string text = CARRIER + (up ? "1" : "0");
    if (c.fd >= 0)
        sendto(c.fd, text.data(), text.size(), 0, reinterpret_cast<const struct sockaddr *>(&c.peer), sizeof c.peer);
}

void receive(SwitchState &s, const std::string &ifname, Cable &c)
{
    uint8_t buf[MAX_FRAME + 1];
    for (;;) {
        struct sockaddr_in from {};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(c.fd, buf, sizeof buf, MSG_TRUNC, reinterpret_cast<struct sockaddr *>(&from), &len);
        if (n < 0)
            return;
        if (from.sin_addr.s_addr != c.peer.sin_addr.s_addr || from.sin_port != c.peer.sin_port) {
            ++c.refused;
            cable_log(ifname + ": datagram from " + endpoint(from) + " refused (cabled to " + endpoint(c.peer) + ")");
            continue;
        }
        std::string text(reinterpret_cast<const char *>(buf), size_t(n) < MIN_FRAME ? size_t(n) : 0);
        if (text == CARRIER + "0" || text == CARRIER + "1") {
            carrier(s, ifname, c, text.back() == '1');
            continue;
        }
        if (!c.up) {
            ++c.lost;
            continue;
        }
        if (size_t(n) < MIN_FRAME || size_t(n) > MAX_FRAME) {
            ++c.bad;
            cable_log(ifname + ": frame of " + std::to_string(n) + " bytes dropped");
            continue;
        }
        ++c.received;
        dispatch(s, ifname, SimBytes(buf, buf + n));
    }
}

}  // namespace

void cable_log(const std::string &line)
{
    static FILE *log = std::fopen(unit_path("/sim/cable.log").c_str(), "ae");
    if (log != nullptr) {
        std::fputs((line + "\n").c_str(), log);
        std::fflush(log);
    }
}

SimBytes cable_port_mac(const SwitchState &s, const std::string &ifname)
{
    auto it = s.ports.find(ifname);
    SimBytes mac = it != s.ports.end() && it->second.hwaddr.size() == MAC ? it->second.hwaddr : SimBytes(MAC, 0);
    uint32_t own = unit_own_address();
    mac[3] = uint8_t(own >> 8);
    mac[4] = uint8_t(own);
    return mac;
}

int cable_send(const SwitchState &s, const std::string &ifname, const SimBytes &frame)
{
    auto it = cables().find(ifname);
    if (it == cables().end() || !it->second.up || frame.size() < MAC + 2 || frame.size() + MAC > MAX_FRAME)
        return -1;
    Cable &c = it->second;
    ++c.sent;
    if (c.drop > 0) {
        --c.drop;
        ++c.lost;
        return 0;
    }
    SimBytes wire(frame.begin(), frame.begin() + MAC);
    SimBytes mac = cable_port_mac(s, ifname);
    wire.insert(wire.end(), mac.begin(), mac.end());
    wire.insert(wire.end(), frame.begin() + MAC, frame.end());
    if (sendto(c.fd, wire.data(), wire.size(), 0, reinterpret_cast<const struct sockaddr *>(&c.peer), sizeof c.peer) !=
        ssize_t(wire.size())) {
        // The far end not listening yet is a frame lost on the cable, as on a wire.
        ++c.lost;
    }
    return 0;
}

bool cable_is_up(const std::string &ifname)
{
    auto it = cables().find(ifname);
    return it != cables().end() && it->second.up;
}

std::string cable_command(SwitchState &s, const std::vector<std::string> &args)
{
    const char *usage = "error usage: cable IF [ADDRESS:PORT|off|down|up|drop N]\n";
    if (args.empty() || args.size() > 3 || eth_number(args[0]) < 0 || !s.ports.count(args[0]))
        return usage;
    const std::string &ifname = args[0];
    auto it = cables().find(ifname);
    if (args.size() == 1)
        return it == cables().end() ? ifname + " off\n" : show(ifname, it->second);
    const std::string &what = args[1];
    struct sockaddr_in peer {};
    if (what == "off") {
        if (it != cables().end()) {
            unplug(it->second);
            cables().erase(it);
        }
        return "ok\n";
    }
    // A port that transmits LLDP announces itself on a cable as soon as it is joined or up.
    auto announce = [&] {
        if (auto lp = s.lldp.ports.find(ifname); lp != s.lldp.ports.end())
            lp->second.changed = true;
    };
    if (args.size() == 2 && parse_endpoint(what, &peer)) {
        std::string r = plug(ifname, peer);
        announce();
        return r;
    }
    if (it == cables().end())
        return "error " + ifname + " has no cable\n";
    long n = 0;
    if (args.size() == 2 && (what == "down" || what == "up")) {
        carrier(s, ifname, it->second, what == "up");
        tell_far_end(it->second, what == "up");
        announce();
    } else if (args.size() == 3 && what == "drop" && number(args[2], &n) && n >= 0) {
        it->second.drop = uint32_t(n);
    } else {
        return usage;
    }
    return "ok\n";
}

void cable_add_to(std::vector<struct pollfd> *fds)
{
    for (auto &[name, c] : cables())
        fds->push_back({c.fd, POLLIN, 0});
}

void cable_serve(SwitchState &s, const std::vector<struct pollfd> &fds, size_t first)
{
    // The set was made from the same map in the same order; a command served since may have
    // unplugged a port, so each entry is matched by its socket.
    for (size_t i = first; i < fds.size(); ++i) {
        if ((fds[i].revents & POLLIN) == 0)
            continue;
        for (auto &[name, c] : cables())
            if (c.fd == fds[i].fd) {
                receive(s, name, c);
                break;
            }
    }
}
