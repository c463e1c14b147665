// sim-prot-pair A B: the protection channel between the protection FPGAs of two unit roots.
// Each side learns the other's IP and MAC (from the other's local registers), its ready bit
// and role; the cable and the channel (up while both communication bits are set) can be cut
// on command; and the pair decides the activity as the hardware does: once both units are
// ready the decision unit is active (cause 12), a unit without a ready mate is active
// (cause 0) while the cable is in (with the cable off each unit keeps the activity it has),
// the decision unit's manual or force switch request swaps the units (10 or 2; the manual
// request is cleared once taken), a fault of the active unit (one set on command, or its switch request for excessive BER,
// signal degrade or the external alarm: causes 6, 8, 11) hands over to its mate with the
// fault's cause, and a lockout freezes the decision. A pair of the two main slots running 2+2 (both units' 2+2 bit set,
// one of them the 2+2 slave) has no decision to make between them: the master carries the
// traffic as a unit without a ready mate would, and the slave follows its master's
// activity. Every change sets the unit's mode bit and raises protection event 0
// (activity 1 active or 2 standby, the cause in bits 8..11).
//
// Each root's DIR/sim/udp gets a "host MATE-IP LOOPBACK ROOT" line for the other unit's
// local IP, so the unit's mate datagrams reach the other unit's own address.
//
// The FPGAs learn each other's addresses from the channel's first frames: "learn MS" has them
// read the mate's IP and MAC as zero for MS engine milliseconds after the channel comes up
// (0, the default: at once), as a board's FPGA does until its mate's frames arrive.
//
// Control: A/sim/prot-pair.ctl, one command a line:
//   cable on|off | channel ok|fail | learn MS | fault a|b CAUSE (0: none) |
//   switch a|b active|standby CAUSE | roles ROLE-A ROLE-B (decision|report: both units'
//   role bits held so, as boards that disagree with their software would) | roles free |
//   state
#include "control.h"
#include "prot_sim.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using namespace prot_sim;

constexpr uint32_t CAUSE_NO_MATE = 0, CAUSE_FORCE = 2, CAUSE_MANUAL = 10, CAUSE_IRRELEVANT = 12;
constexpr int ACTIVE = 0, STANDBY = 1, UNKNOWN = -1;
constexpr int64_t POLL_US = 20000;

struct Side {
    std::string root;
    uint16_t status = 0, requests = 0, last_requests = 0;
    uint32_t fault = 0;  // cause of a local fault; 0 none
    int mode = UNKNOWN;  // what this sim last gave the unit
    int held_role = -1;  // a role bit held against the unit's own writes (1 decision); -1 none
    uint32_t ip = 0, host_ip = 0;
    bool enabled() const { return (status & ADMIN) != 0; }
    // The cause the unit's own state gives to hand over: the commanded fault first, then its
    // switch requests; 0 none.
    uint32_t fault_cause() const
    {
        static const struct {
            uint16_t bit;
            uint32_t cause;
        } requests_of[] = {{EXC_BER_REQ, 6}, {SD_REQ, 8}, {EXT_ALARM_REQ, 11}};
        if (fault != 0)
            return fault;
        for (const auto &r : requests_of)
            if ((requests & r.bit) != 0)
                return r.cause;
        return 0;
    }
    bool ready() const { return enabled() && (status & READY) != 0; }
    bool decision() const { return (status & ROLE) != 0; }
};

class Pair {
public:
    Pair(std::string a, std::string b)
    {
        side_[0].root = std::move(a);
        side_[1].root = std::move(b);
    }

    void step()
    {
        for (Side &s : side_) {
            if (s.held_role >= 0)
                set_reg(s.root, STATUS, s.held_role != 0 ? ROLE : 0, ROLE);
            s.status = reg(s.root, STATUS);
            s.requests = reg(s.root, REQUESTS);
        }
        bool up = cable_ && channel_ok_ && (side_[0].status & COMM) != 0 && (side_[1].status & COMM) != 0;
        if (up && !was_up_)
            learnt_at_ = sim_now_us() + learn_us_;
        was_up_ = up;
        bool learnt = up && sim_now_us() >= learnt_at_;
        for (int i = 0; i < 2; i++)
            exchange(side_[i], side_[1 - i], up, learnt);
        decide(up);
        for (Side &s : side_)
            s.last_requests = s.requests;
    }

    std::string command(const std::string &line)
    {
        std::istringstream w(line);
        std::string cmd, a, b;
        uint32_t cause = 0;
        w >> cmd >> a;
        if (cmd == "cable" && (a == "on" || a == "off")) {
            cable_ = a == "on";
            return "ok";
        }
        if (cmd == "channel" && (a == "ok" || a == "fail")) {
            channel_ok_ = a == "ok";
            return "ok";
        }
        if (cmd == "learn" && !a.empty() && a.find_first_not_of("0123456789") == std::string::npos &&
            a.size() <= 7) {
            learn_us_ = sim_engine_us(uint32_t(std::stoul(a)));
            return "ok";
        }
        int i = a == "a" ? 0 : a == "b" ? 1 : -1;
        if (cmd == "fault" && i >= 0 && (w >> cause) && cause < 16) {
            side_[i].fault = cause;
            return "ok";
        }
        if (cmd == "switch" && i >= 0 && (w >> b >> cause) && (b == "active" || b == "standby") && cause < 16) {
            // The mate takes the other activity, as the hardware keeps one unit active.
            int mode = b == "active" ? ACTIVE : STANDBY;
            give(side_[i], mode, cause);
            if (side_[1 - i].ready())
                give(side_[1 - i], mode == ACTIVE ? STANDBY : ACTIVE, cause);
            return "ok";
        }
        if (cmd == "roles" && a == "free") {
            side_[0].held_role = side_[1].held_role = -1;
            return "ok";
        }
        if (cmd == "roles" && (a == "decision" || a == "report") && (w >> b) && (b == "decision" || b == "report")) {
            side_[0].held_role = a == "decision" ? 1 : 0;
            side_[1].held_role = b == "decision" ? 1 : 0;
            return "ok";
        }
        if (cmd == "state")
            return state();
        return "error: usage: cable on|off | channel ok|fail | learn MS | fault a|b CAUSE | switch a|b active|standby "
               "CAUSE | "
               "roles decision|report decision|report | roles free | state";
    }

private:
    Side side_[2];
    bool cable_ = true, channel_ok_ = true;
    bool paired_ = false;  // both units ready and talking, the activity decided
    bool was_up_ = false;
    int64_t learn_us_ = 0, learnt_at_ = 0;  // the mates' addresses are read from learnt_at_ on

    void exchange(Side &s, Side &mate, bool up, bool learnt)
    {
        set_reg(s.root, STATUS, uint16_t((cable_ ? 0 : CABLE) | (up ? 0 : CHANNEL)), CABLE | CHANNEL);
        uint8_t ip[4] = {}, mac[6] = {};
        if (learnt) {
            read_bytes(mate.root, LOCAL_IP, 4, ip);
            read_bytes(mate.root, LOCAL_MAC, 6, mac);
        }
        if (cable_) {
            write_bytes(s.root, MATE_IP, 4, ip);
            write_bytes(s.root, MATE_MAC, 6, mac);
        }
        uint16_t state = uint16_t(up && mate.ready() ? MATE_READY : 0) | uint16_t(up && mate.decision() ? MATE_ROLE : 0);
        set_reg(s.root, STATE, state, MATE_READY | MATE_ROLE);
        uint32_t mate_ip = uint32_t(ip[0]) << 24 | uint32_t(ip[1]) << 16 | uint32_t(ip[2]) << 8 | ip[3];
        std::string mate_address = own_address(mate.root);
        if (learnt && mate_ip != 0 && mate_ip != s.host_ip && !mate_address.empty() &&
            keep_host_line(s.root, mate_ip, mate_address, mate.root))
            s.host_ip = mate_ip;
    }

    void give(Side &s, int mode, uint32_t cause)
    {
        give_mode(s.root, mode == STANDBY, cause);
        s.status = uint16_t((s.status & ~MODE) | (mode == STANDBY ? MODE : 0));
        s.mode = mode;
    }

    // Gives the pair these modes; only changed units hear of it.
    void settle(int mode_a, int mode_b, uint32_t cause)
    {
        int modes[2] = {mode_a, mode_b};
        for (int i = 0; i < 2; i++)
            if (side_[i].ready() && side_[i].mode != modes[i])
                give(side_[i], modes[i], cause);
    }

    // The side of the 2+2 slave while both units run 2+2 (register 52: bit 6 2+2, bit 7
    // slave), -1 otherwise.
    int two_plus_two_slave() const
    {
        uint16_t r[2] = {reg(side_[0].root, PAIR_2P2), reg(side_[1].root, PAIR_2P2)};
        if ((r[0] & ON_2P2) == 0 || (r[1] & ON_2P2) == 0 || ((r[0] ^ r[1]) & SLAVE_2P2) == 0)
            return -1;
        return (r[0] & SLAVE_2P2) != 0 ? 0 : 1;
    }

    void follow_master(int slave)
    {
        Side &s = side_[slave], &m = side_[1 - slave];
        paired_ = false;
        if (m.ready() && m.mode == UNKNOWN)
            give(m, ACTIVE, CAUSE_NO_MATE);
        if (s.ready() && m.mode != UNKNOWN && s.mode != m.mode)
            give(s, m.mode, CAUSE_IRRELEVANT);
    }

    void decide(bool up)
    {
        for (Side &s : side_)
            if (!s.ready())
                s.mode = UNKNOWN;
        int slave = two_plus_two_slave();
        if (slave >= 0) {
            follow_master(slave);
            return;
        }
        Side &a = side_[0], &b = side_[1];
        bool both = up && a.ready() && b.ready();
        if (!both) {
            paired_ = false;
            // A unit that sees no ready mate carries the traffic itself. Without the cable it
            // cannot tell a lost mate from a lost cable: it keeps the activity it has, so that
            // the pair never carries the traffic twice.
            for (Side &s : side_)
                if (s.ready() && s.mode != ACTIVE && (cable_ || s.mode == UNKNOWN))
                    give(s, ACTIVE, CAUSE_NO_MATE);
            return;
        }
        int dec = a.decision() ? 0 : b.decision() ? 1 : -1;
        if (dec < 0)
            return;  // the roles are not settled yet
        Side &d = side_[dec];
        if ((d.requests & LOCKOUT) != 0)
            return;
        int active = a.mode == ACTIVE && b.mode != ACTIVE ? 0 : b.mode == ACTIVE && a.mode != ACTIVE ? 1 : -1;
        // Pairing up, the decision unit takes the traffic.
        if (!paired_ || active < 0) {
            paired_ = true;
            settle(dec == 0 ? ACTIVE : STANDBY, dec == 1 ? ACTIVE : STANDBY, CAUSE_IRRELEVANT);
            return;
        }
        Side &act = side_[active], &other = side_[1 - active];
        uint32_t cause = 0;
        bool swap = false;
        if (act.fault_cause() != 0 && other.fault_cause() == 0) {
            swap = true;
            cause = act.fault_cause();
        } else if ((d.requests & FORCE) != 0 && (d.last_requests & FORCE) == 0) {
            swap = true;
            cause = CAUSE_FORCE;
        } else if ((d.requests & MANUAL) != 0 && (d.last_requests & MANUAL) == 0) {
            swap = true;
            cause = CAUSE_MANUAL;
        }
        // A manual switch request is taken once: the FPGA clears it, so the next one swaps again.
        if ((d.requests & MANUAL) != 0) {
            set_reg(d.root, REQUESTS, 0, MANUAL);
            d.requests = uint16_t(d.requests & ~MANUAL);
        }
        if (swap)
            settle(active == 0 ? STANDBY : ACTIVE, active == 1 ? STANDBY : ACTIVE, cause);
    }

    std::string state() const
    {
        std::ostringstream o;
        o << "cable " << (cable_ ? "on" : "off") << " channel " << (channel_ok_ ? "ok" : "fail");
        const char *names[2] = {"a", "b"};
        for (int i = 0; i < 2; i++) {
            const Side &s = side_[i];
            o << " | " << names[i] << (s.ready() ? " ready" : " not-ready") << (s.decision() ? " decision" : " report")
              << " " << (s.mode == ACTIVE ? "active" : s.mode == STANDBY ? "standby" : "none") << " fault " << s.fault;
        }
        return o.str();
    }
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: sim-prot-pair A B\n");
        return 2;
    }
    sim_catch_stop_signals();
    Pair pair(argv[1], argv[2]);
    SimControl control;
    if (control.open(std::string(argv[1]) + "/sim/prot-pair.ctl") != 0) {
        std::perror("sim-prot-pair: control socket");
        return 1;
    }
    std::vector<struct pollfd> fds;
    int64_t next = sim_now_us();
    while (!sim_stop_requested()) {
        if (sim_now_us() >= next) {
            pair.step();
            next = sim_now_us() + POLL_US;
        }
        if (!control.wait(-1, next, &fds))
            return 1;
        control.serve(fds, 1, [&](const std::string &line) {
            std::string answer = pair.command(line);
            pair.step();
            return answer + "\n";
        });
    }
    return 0;
}
