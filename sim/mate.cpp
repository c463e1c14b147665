// sim-mate DIR [decision|report] [MATE_ROOT]: a scripted mate unit for the unit at root DIR. It shows
// itself to DIR's protection block as a present, ready mate (board address 10.11.0.9, MAC
// 00:0b:0c:0d:0e:01, the given role, decision by default), settles the unit's activity as the
// hardware would (the decision unit is active, cause 12), and speaks the mate protocol on
// UDP 2445 from its own loopback address (the unit's address plus one, routed by a "host"
// line in DIR/sim/udp): keep-alives every 2 s (engine time), the replies a test scripts,
// and any datagram a test hands it. With MATE_ROOT, the unit's copies to its mate (rsync
// through sim/mate-rsh) reach that directory as the mate's root.
//
// Control: DIR/sim/mate.ctl, one command a line:
//   send HEX                      send these bytes to the unit as they stand
//   rx                            the datagrams received since the last "rx", one a line
//                                 ("size N class C id I subtype S value V type T length L
//                                 name NAME data HEX"), ended by "."
//   keepalive on|off              send keep-alives or fall silent
//   reply SUBTYPE ack|nack|none   how requests of that subtype are answered (default ack),
//                                 those taken and not answered yet included
//   drop N                        ignore the next N datagrams
//   delay MS                      answer requests MS milliseconds late
#include "control.h"
#include "prot_sim.h"

#include "Mate_IDU/mate_proto.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace prot_sim;

constexpr uint32_t MATE_BOARD_IP = 0x0A0B0009;  // 10.11.0.9
const uint8_t MATE_MAC_BYTES[6] = {0x00, 0x0b, 0x0c, 0x0d, 0x0e, 0x01};
constexpr uint32_t CAUSE_IRRELEVANT = 12;
constexpr int64_t POLL_US = 20000;
constexpr uint32_t KEEP_ALIVE_MS = 2000;

// A request's ACK and NACK subtypes; 0 for a subtype that gets no reply (a set of the tree
// copy gets none).
std::pair<uint32_t, uint32_t> reply_codes(uint32_t request)
{
    switch (request) {
    case MATE_SINGLE_SET: return {MATE_SINGLE_SET_ACK, MATE_SINGLE_SET_NACK};
    case MATE_GET: case MATE_COPY: case MATE_WRITE_DISK: case MATE_SYNC_FILES: case MATE_SYNC_BRIDGE:
    case MATE_VREX_CRC: case MATE_BANNER_CRC: case MATE_BRIDGE_CRC: case MATE_COMMAND: case MATE_SYNC_FILE_OP:
        return {request + 1, request + 2};
    default: return {0, 0};
    }
}

std::string describe(const uint8_t *bytes, size_t n)
{
    std::ostringstream o;
    o << "size " << n;
    MATE_PROTOCOL_MSG m;
    if (MATE_proto_decode(bytes, n, &m) != MATE_DECODE_OK)
        return o.str();
    o << " class " << m.msg_class << " id " << m.msg_id << " subtype " << m.subtype << " value " << m.value
      << " type " << m.type << " length " << m.length << " name " << m.name << " data "
      << sim_hex(SimBytes(m.data, m.data + m.length));
    return o.str();
}

class Mate {
public:
    Mate(std::string dir, bool decision, std::string files)
        : dir_(std::move(dir)), files_(std::move(files)), decision_(decision)
    {
    }

    int open()
    {
        std::string own = own_address(dir_);
        struct in_addr a {};
        if (own.empty() || inet_pton(AF_INET, own.c_str(), &a) != 1) {
            std::fprintf(stderr, "sim-mate: no address in %s/sim/udp\n", dir_.c_str());
            return -1;
        }
        unit_.sin_family = AF_INET;
        unit_.sin_port = htons(MATE_UDP_PORT);
        unit_.sin_addr = a;
        struct sockaddr_in self = unit_;
        self.sin_addr.s_addr = htonl(ntohl(a.s_addr) + 1);
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &self.sin_addr, text, sizeof text);
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int rcv = 0x200000;
        if (fd_ >= 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<struct sockaddr *>(&self), sizeof self) != 0) {
            std::perror("sim-mate: UDP socket");
            return -1;
        }
        if (!keep_host_line(dir_, MATE_BOARD_IP, text, files_.empty() ? "sim-mate" : files_)) {
            std::fprintf(stderr, "sim-mate: cannot write %s/sim/udp\n", dir_.c_str());
            return -1;
        }
        return 0;
    }
    int fd() const { return fd_; }

    // The mate as the unit's protection block sees it, and the activity it settles.
    void step()
    {
        uint16_t status = reg(dir_, STATUS);
        bool up = (status & COMM) != 0;
        set_reg(dir_, STATUS, up ? 0 : CHANNEL, CABLE | CHANNEL);
        uint8_t ip[4] = {uint8_t(MATE_BOARD_IP >> 24), uint8_t(MATE_BOARD_IP >> 16), uint8_t(MATE_BOARD_IP >> 8),
                         uint8_t(MATE_BOARD_IP)};
        write_bytes(dir_, MATE_IP, 4, ip);
        write_bytes(dir_, MATE_MAC, 6, MATE_MAC_BYTES);
        set_reg(dir_, STATE, uint16_t(up ? MATE_READY | (decision_ ? MATE_ROLE : 0) : 0), MATE_READY | MATE_ROLE);
        bool ready = (status & ADMIN) != 0 && (status & READY) != 0;
        if (!ready) {
            given_ = false;
        } else if (!given_ && up) {
            give_mode(dir_, decision_, CAUSE_IRRELEVANT);
            given_ = true;
        }
        unit_ready_ = ready && up;
        int64_t now = sim_now_us();
        if (keep_alive_ && unit_ready_ && now >= next_keep_alive_) {
            MATE_PROTOCOL_MSG ka;
            ka.msg_class = MATE_CLASS_KEEP_ALIVE;
            ka.msg_id = counter_++;
            ka.subtype = MATE_NO_VALUE;
            ka.value = MATE_NO_VALUE;
            std::strcpy(ka.name, "keep_alive");
            send(ka);
            next_keep_alive_ = now + sim_engine_us(KEEP_ALIVE_MS);
        }
        while (!pending_.empty() && pending_.front().first <= now) {
            send(pending_.front().second);
            pending_.pop_front();
        }
    }

    // Everything that arrived: a unit's tree copy comes as a burst of datagrams. The burst
    // gives way once the next step is due, so that the keep-alives and the replies it holds
    // go out on time however long the burst (a loaded machine reads it slowly).
    void receive(int64_t step_due)
    {
        for (int i = 0; i < 4096 && receive_one(); i++)
            if (sim_now_us() >= step_due)
                break;
    }

    bool receive_one()
    {
        uint8_t buf[MATE_MSG_SIZE + 64];
        ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0)
            return false;
        take(buf, n);
        return true;
    }

    void take(const uint8_t *buf, ssize_t n)
    {
        if (drop_ > 0) {
            drop_--;
            return;
        }
        received_.push_back(describe(buf, size_t(n)));
        MATE_PROTOCOL_MSG m;
        if (MATE_proto_decode(buf, size_t(n), &m) != MATE_DECODE_OK || m.msg_class != MATE_CLASS_REQUEST)
            return;
        auto [ack, nack] = reply_codes(m.subtype);
        auto how = replies_.find(m.subtype);
        std::string answer = how == replies_.end() ? "ack" : how->second;
        if (ack == 0 || answer == "none")
            return;
        MATE_PROTOCOL_MSG r = m;
        r.msg_class = MATE_CLASS_REPLY;
        r.subtype = answer == "ack" ? ack : nack;
        r.value = MATE_NO_VALUE;
        pending_.emplace_back(sim_now_us() + delay_us_, r);
    }

    std::string command(const std::string &line)
    {
        std::istringstream w(line);
        std::string cmd, a, b;
        w >> cmd >> a >> b;
        if (cmd == "send" && !a.empty()) {
            SimBytes bytes;
            if (!sim_unhex(a, &bytes))
                return "error: not hex";
            return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<struct sockaddr *>(&unit_),
                          sizeof unit_) == ssize_t(bytes.size())
                       ? "ok"
                       : "error: not sent";
        }
        if (cmd == "rx") {
            std::string out;
            for (const std::string &d : received_)
                out += d + "\n";
            received_.clear();
            return out + ".";
        }
        if (cmd == "keepalive" && (a == "on" || a == "off")) {
            keep_alive_ = a == "on";
            return "ok";
        }
        uint32_t number = 0;
        bool numeric = !a.empty() && std::sscanf(a.c_str(), "%u", &number) == 1;
        if (cmd == "reply" && numeric && (b == "ack" || b == "nack" || b == "none")) {
            replies_[number] = b;
            // Requests taken but not answered yet get the new answer too: a reply queued
            // before the command must not reach the unit after the datagrams a test sends next.
            auto [ack, nack] = reply_codes(number);
            std::deque<std::pair<int64_t, MATE_PROTOCOL_MSG>> kept;
            for (auto &p : pending_) {
                bool ours = ack != 0 && p.second.msg_class == MATE_CLASS_REPLY &&
                            (p.second.subtype == ack || p.second.subtype == nack);
                if (ours && b == "none")
                    continue;
                if (ours)
                    p.second.subtype = b == "ack" ? ack : nack;
                kept.push_back(p);
            }
            pending_.swap(kept);
            return "ok";
        }
        if (cmd == "drop" && numeric) {
            drop_ = number;
            return "ok";
        }
        if (cmd == "delay" && numeric) {
            delay_us_ = int64_t(number) * 1000;
            return "ok";
        }
        return "error: usage: send HEX | rx | keepalive on|off | reply SUBTYPE ack|nack|none | drop N | delay MS";
    }

private:
    std::string dir_, files_;  // files_: the mate's root for the unit's copies, or none
    bool decision_;
    int fd_ = -1;
    struct sockaddr_in unit_ {};
    bool given_ = false, unit_ready_ = false, keep_alive_ = true;
    int64_t next_keep_alive_ = 0, delay_us_ = 0;
    uint32_t counter_ = 1, drop_ = 0;
    std::map<uint32_t, std::string> replies_;
    std::deque<std::string> received_;
    std::deque<std::pair<int64_t, MATE_PROTOCOL_MSG>> pending_;

    void send(const MATE_PROTOCOL_MSG &m)
    {
        uint8_t bytes[MATE_MSG_SIZE];
        MATE_proto_encode(m, bytes);
        sendto(fd_, bytes, sizeof bytes, 0, reinterpret_cast<struct sockaddr *>(&unit_), sizeof unit_);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 4 || (argc >= 3 && std::strcmp(argv[2], "decision") != 0 &&
                                 std::strcmp(argv[2], "report") != 0)) {
        std::fprintf(stderr, "usage: sim-mate DIR [decision|report] [MATE_ROOT]\n");
        return 2;
    }
    sim_catch_stop_signals();
    Mate mate(argv[1], argc < 3 || std::strcmp(argv[2], "decision") == 0, argc == 4 ? argv[3] : "");
    if (mate.open() != 0)
        return 1;
    SimControl control;
    if (control.open(std::string(argv[1]) + "/sim/mate.ctl") != 0) {
        std::perror("sim-mate: control socket");
        return 1;
    }
    std::vector<struct pollfd> fds;
    int64_t next = sim_now_us();
    while (!sim_stop_requested()) {
        if (sim_now_us() >= next) {
            mate.step();
            next = sim_now_us() + POLL_US;
        }
        if (!control.wait(mate.fd(), next, &fds))
            return 1;
        if ((fds[0].revents & POLLIN) != 0)
            mate.receive(next);
        control.serve(fds, 1, [&](const std::string &line) { return mate.command(line) + "\n"; });
    }
    return 0;
}
