// The far side of a unit's serial management line ("/dev/rfu" to the outdoor unit,
// "/dev/remote" to the far-end unit): the line sim-line keeps for the unit (a restarted
// sim-link then asks for the link with a SABM), else a pty of its own whose slave becomes
// DIR/dev/<device>; this program drives its master with the real wire format (on "rfu" END/ESC framing with two
// Fletcher check bytes; on "remote" one frame per read and write) and the peer's side of
// the reliable link protocol. Frames without a reliable-link address (first byte other than
// 1..3) belong to the connectionless link and are only recorded.
//
//   sim-link DIR rfu|remote
//   sim-link join A B   (the radio link between two units: see join below)
//
// Commands, one line each on the stream socket DIR/sim/<device>.ctl; each answers "ok",
// "error ..." or lines ending with ".":
//   send HEX        one frame as the device frames it
//   raw HEX         bytes on the line as they are, no framing
//   send-i HEX      an information frame of the reliable link (numbered, repeated until
//                   acknowledged every 3000 engine ms)
//   rx              what arrived since the last "rx": "SABM a", "UA a", "RR a nr",
//                   "I a ns nr HEX", "DUP a ns nr HEX", "CTL a c", "CL HEX", "BAD HEX", then "."
//   state           "connected=C vs=S vr=R outstanding=O queued=Q repeats=N"
//   drop N          the next N frames from the unit are lost on the line
//   corrupt N       the next N frames to the unit go out with a wrong check byte
//   delay MS        every frame to the unit leaves MS engine ms late (0 ends it)
//   refuse on|off   no answer to anything of the reliable link
//   hold on|off     received information frames are not acknowledged
//   reset           back to disconnected, faults off, records cleared
// Engine milliseconds follow QOMD_TIME_SCALE like the unit's own clock.
//
// Join mode makes A/dev/remote and B/dev/remote and carries every frame of one to the other
// unchanged, so the two units' reliable link runs end to end. Its commands on A/sim/remote.ctl:
//   rx              the frames carried since the last "rx", each "A" (from A) or "B" and the
//                   line's form as above ("A I 1 ns nr HEX", "B CL HEX"; "A CUT CL HEX" or
//                   "A DROP ..." for one lost to the cut or a drop), then "."
//   send-a HEX      one frame to A as if B had sent it (send-b: to B)
//   drop N          the next N frames (either way) are lost
//   corrupt N       the next N frames go out with their last byte changed
//   delay MS        every frame leaves MS engine ms late (0 ends it)
//   cut on|off      the radio link is lost: nothing passes either way
#include "serial_peer.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How "rx" shows one frame of the line.
std::string describe(const SimBytes &f)
{
    char head[64];
    if (f.size() >= 2 && f[0] >= 1 && f[0] <= 3) {
        uint8_t c = f[1];
        if ((c & 1) == 0) {
            std::snprintf(head, sizeof head, "I %d %d %d ", f[0], (c >> 1) & 7, c >> 5);
            return head + sim_hex(SimBytes(f.begin() + 2, f.end()));
        }
        if (c == 0x2F || c == 0x23) {
            std::snprintf(head, sizeof head, "%s %d", c == 0x2F ? "SABM" : "UA", f[0]);
            return head;
        }
        if ((c & 0x0F) == 0x01) {
            std::snprintf(head, sizeof head, "RR %d %d", f[0], c >> 5);
            return head;
        }
        std::snprintf(head, sizeof head, "CTL %d %d", f[0], c);
        return head;
    }
    return "CL " + sim_hex(f);
}

struct Join {
    SerialPeer side[2];  // the line to A and to B; only their framing and pacing are used
    RemoteDeframer in[2];  // what each unit wrote, cut into its frames
    std::vector<std::string> log;
    int drop = 0, corrupt = 0;
    uint32_t delay_ms = 0;
    bool cut = false;

    // A frame that left unit `from` toward the other.
    void carry(int from, const SimBytes &frame)
    {
        const char *who = from == 0 ? "A " : "B ";
        if (cut) {
            log.push_back(std::string(who) + "CUT " + describe(frame));
            return;
        }
        if (drop > 0) {
            drop--;
            log.push_back(std::string(who) + "DROP " + describe(frame));
            return;
        }
        log.push_back(who + describe(frame));
        deliver(1 - from, frame);
    }
    void deliver(int to, const SimBytes &frame)
    {
        SerialPeer &p = side[to];
        p.delay_ms = delay_ms;
        p.corrupt = corrupt > 0 ? 1 : 0;
        if (corrupt > 0)
            corrupt--;
        p.emit(frame);
    }
    std::string command(const std::string &line)
    {
        char word[32] = "", arg[4096] = "";
        std::sscanf(line.c_str(), "%31s %4095s", word, arg);
        std::string w = word, a = arg;
        SimBytes b;
        if (w == "rx") {
            std::string r;
            for (auto &l : log)
                r += l + "\n";
            log.clear();
            return r + ".\n";
        }
        if (w == "send-a" || w == "send-b") {
            if (!sim_unhex(a, &b) || b.empty())
                return "error hex\n";
            side[w == "send-a" ? 0 : 1].emit(b);
        } else if (w == "drop") {
            drop = std::atoi(arg);
        } else if (w == "corrupt") {
            corrupt = std::atoi(arg);
        } else if (w == "delay") {
            delay_ms = uint32_t(std::atol(arg));
        } else if (w == "cut") {
            if (a != "on" && a != "off")
                return "error on|off\n";
            cut = a == "on";
        } else {
            return "error unknown command\n";
        }
        return "ok\n";
    }
};

int run_join(const std::string &a, const std::string &b)
{
    Join join;
    const std::string roots[2] = {a, b};
    for (int i = 0; i < 2; i++) {
        mkdir((roots[i] + "/dev").c_str(), 0755);
        mkdir((roots[i] + "/sim").c_str(), 0755);
        SerialPeer &p = join.side[i];
        p.framed = false;
        bool kept = false, again = false;
        p.master = sim_take_line(roots[i], "remote", &p.slave, &kept, &again);
        if (p.master < 0) {
            std::perror("sim-link: pty");
            return 1;
        }
    }
    SimControl control;
    if (control.open(a + "/sim/remote.ctl") != 0) {
        std::perror("sim-link: control socket");
        return 1;
    }
    sim_catch_stop_signals();
    signal(SIGPIPE, SIG_IGN);
    auto handler = [&](const std::string &line) { return join.command(line); };
    while (!sim_stop_requested()) {
        std::vector<struct pollfd> fds = {{join.side[0].master, POLLIN, 0}, {join.side[1].master, POLLIN, 0}};
        control.add_to(&fds);
        int64_t wake = std::min({join.side[0].next_wake(), join.side[1].next_wake(), join.in[0].next_wake(),
                                 join.in[1].next_wake()});
        if (!sim_ppoll(&fds, wake))
            break;
        for (int i = 0; i < 2; i++) {
            if (!(fds[size_t(i)].revents & POLLIN))
                continue;
            sim_read_line(join.side[i].master, [&](const uint8_t *p, size_t n) {
                for (const SimBytes &f : join.in[i].feed(p, n))
                    join.carry(i, f);
            });
        }
        for (int i = 0; i < 2; i++)
            for (const SimBytes &f : join.in[i].expire())
                join.carry(i, f);
        control.serve(fds, 2, handler);
        join.side[0].flush_out();
        join.side[1].flush_out();
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "join") == 0)
        return run_join(argv[2], argv[3]);
    if (argc != 3 || (std::strcmp(argv[2], "rfu") != 0 && std::strcmp(argv[2], "remote") != 0)) {
        std::fprintf(stderr, "usage: sim-link DIR rfu|remote, or sim-link join A B\n");
        return 2;
    }
    std::string root = argv[1], device = argv[2];
    mkdir((root + "/dev").c_str(), 0755);
    mkdir((root + "/sim").c_str(), 0755);
    SerialPeer peer;
    peer.framed = device == "rfu";
    bool kept = false, again = false;
    peer.master = sim_take_line(root, device, &peer.slave, &kept, &again);
    if (peer.master < 0) {
        std::perror("sim-link: line");
        return 1;
    }
    SimControl control;
    if (control.open(root + "/sim/" + device + ".ctl") != 0) {
        std::perror("sim-link: control socket");
        return 1;
    }
    // Back on the line the unit kept: the peer asks for the link, as a restarted unit does.
    if (again)
        peer.start_link();
    int rc = sim_serial_peer_run(peer, control, [&](const std::string &line) {
        std::string r = peer.command(line);
        return r.empty() ? std::string("error unknown command\n") : r;
    });
    if (!kept)
        sim_drop_line_node(root + "/dev/" + device, peer.slave);
    return rc;
}
