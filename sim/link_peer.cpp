// The far side of a unit's serial management line ("/dev/rfu" to the outdoor unit,
// "/dev/remote" to the far-end unit): a pty whose slave becomes DIR/dev/<device> and whose
// master this program drives with the real wire format (on "rfu" END/ESC framing with two
// Fletcher check bytes; on "remote" one frame per read and write) and the peer's side of
// the reliable link protocol. Frames without a reliable-link address (first byte other than
// 1..3) belong to the connectionless link and are only recorded.
//
//   sim-link DIR rfu|remote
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
#include "control.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

typedef SimBytes Bytes;

constexpr uint8_t END = 0xC0, ESC = 0xDB, ESC_END = 0xDC, ESC_ESC = 0xDD;
constexpr int MODULO = 7;
constexpr uint32_t REPEAT_MS = 3000;  // engine ms before an unacknowledged frame goes again

// ---------------------------------------------------------------------------------------
// The outdoor unit's framing, written from the wire format

uint8_t add255(unsigned a, unsigned b)
{
    unsigned s = a + b;
    return uint8_t(s > 255 ? s - 255 : s);
}

Bytes encode(const Bytes &data)
{
    Bytes out{END};
    uint8_t s1 = 0, s2 = 0;
    auto put = [&](uint8_t b) {
        if (b == END) {
            out.push_back(ESC);
            out.push_back(ESC_END);
        } else if (b == ESC) {
            out.push_back(ESC);
            out.push_back(ESC_ESC);
        } else {
            out.push_back(b);
        }
    };
    auto sum = [&](uint8_t b) {
        s1 = add255(s1, b);
        s2 = add255(s2, s1);
    };
    for (uint8_t b : data) {
        sum(b);
        put(b);
    }
    uint8_t c0 = uint8_t(255 - add255(s1, s2));
    sum(c0);
    uint8_t c1 = uint8_t(255 - add255(s1, s2));
    put(c0);
    put(c1);
    out.push_back(END);
    return out;
}

struct Deframer {
    Bytes frame;
    bool escape = false;
    // Complete frames (check bytes verified and stripped) and the bad ones.
    void feed(const uint8_t *p, size_t n, std::vector<std::pair<bool, Bytes>> *out)
    {
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = p[i];
            if (escape) {
                escape = false;
                frame.push_back(b == ESC_END ? END : b == ESC_ESC ? ESC : b);
            } else if (b == ESC) {
                escape = true;
            } else if (b == END) {
                if (!frame.empty())
                    out->push_back(check(frame));
                frame.clear();
            } else {
                frame.push_back(b);
            }
        }
    }
    static std::pair<bool, Bytes> check(Bytes f)
    {
        uint8_t s1 = 0, s2 = 0;
        for (uint8_t b : f) {
            s1 = add255(s1, b);
            s2 = add255(s2, s1);
        }
        bool ok = f.size() > 2 && (s1 == 0 || s1 == 255) && (s2 == 0 || s2 == 255);
        if (ok)
            f.resize(f.size() - 2);
        return {ok, f};
    }
};

// ---------------------------------------------------------------------------------------
// The peer

struct Peer {
    bool framed = true;  // "rfu"
    int master = -1, slave = -1;

    // Reliable link, the peer's side.
    bool connected = false;
    uint8_t vs = 0, vr = 0;
    std::optional<Bytes> outstanding;
    int64_t repeat_at = 0;
    int repeats = 0;
    std::deque<Bytes> queue;

    // Faults.
    int drop = 0, corrupt = 0;
    uint32_t delay_ms = 0;
    bool refuse = false, hold = false;

    std::vector<std::string> log;
    Deframer deframer;

    // Frames on their way to the unit, each with the time it may leave; one at a time on the
    // unframed line, each only once the unit has read the last one.
    std::deque<std::pair<int64_t, Bytes>> out;
    bool pacing = false, paced_seen = false;
    int64_t paced_since = 0;

    void write_all(const Bytes &b)
    {
        size_t at = 0;
        while (at < b.size()) {
            ssize_t n = write(master, b.data() + at, b.size() - at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            at += size_t(n);
        }
    }

    void emit(const Bytes &frame)
    {
        Bytes wire = framed ? encode(frame) : frame;
        if (corrupt > 0) {
            corrupt--;
            if (wire.size() >= 2)
                wire[wire.size() - 2] ^= 0x01;  // the last check byte (the last data byte unframed)
        }
        out.emplace_back(sim_now_us() + sim_engine_us(delay_ms), wire);
    }

    void send_raw(const Bytes &bytes) { out.emplace_back(sim_now_us(), bytes); }

    // Writes what is due; the unit reads an unframed line one frame per read, so the next
    // frame waits until the last one has been taken off the line.
    void flush_out()
    {
        int64_t now = sim_now_us();
        while (!out.empty() && out.front().first <= now) {
            if (!framed && pacing) {
                int inq = 0;
                ioctl(slave, FIONREAD, &inq);
                if (inq > 0)
                    paced_seen = true;
                if (paced_seen ? inq > 0 : now - paced_since < 20000)
                    return;
                pacing = false;
            }
            write_all(out.front().second);
            out.pop_front();
            if (!framed) {
                pacing = true;
                paced_seen = false;
                paced_since = sim_now_us();
            }
        }
    }

    int64_t next_wake() const
    {
        int64_t t = INT64_MAX;
        if (!out.empty())
            t = !framed && pacing ? sim_now_us() + 500 : out.front().first;
        if (outstanding && connected)
            t = std::min(t, repeat_at);
        return t;
    }

    void send_info()
    {
        if (!connected || outstanding || queue.empty())
            return;
        outstanding = queue.front();
        queue.pop_front();
        transmit_outstanding();
    }

    void transmit_outstanding()
    {
        Bytes f{1, uint8_t((vr << 5) | (vs << 1))};
        f.insert(f.end(), outstanding->begin(), outstanding->end());
        emit(f);
        repeat_at = sim_now_us() + sim_engine_us(REPEAT_MS);
    }

    void acknowledge(uint8_t nr)
    {
        if (outstanding && nr == (vs + 1) % MODULO) {
            vs = nr;
            outstanding.reset();
        }
    }

    void on_lapb(const Bytes &f)
    {
        uint8_t a = f[0], c = f[1];
        char line[64];
        Bytes info(f.begin() + 2, f.end());
        if ((c & 1) == 0) {
            uint8_t ns = (c >> 1) & 7, nr = c >> 5;
            bool in_seq = ns == vr;
            std::snprintf(line, sizeof line, "%s %d %d %d ", in_seq ? "I" : "DUP", a, ns, nr);
            log.push_back(line + sim_hex(info));
            if (refuse)
                return;
            if (in_seq)
                vr = uint8_t((vr + 1) % MODULO);
            acknowledge(nr);
            if (hold)
                return;
            if (!outstanding && !queue.empty())
                send_info();
            else
                emit({1, uint8_t((vr << 5) | 0x01)});
            return;
        }
        if (c == 0x2F) {
            std::snprintf(line, sizeof line, "SABM %d", a);
            log.push_back(line);
            if (refuse)
                return;
            connected = true;
            vs = vr = 0;
            if (outstanding)
                queue.push_front(*outstanding);
            outstanding.reset();
            emit({1, 0x23});
            send_info();
        } else if (c == 0x23) {
            std::snprintf(line, sizeof line, "UA %d", a);
            log.push_back(line);
        } else if ((c & 0x0F) == 0x01) {
            std::snprintf(line, sizeof line, "RR %d %d", a, c >> 5);
            log.push_back(line);
            if (refuse)
                return;
            acknowledge(uint8_t(c >> 5));
            send_info();
        } else {
            std::snprintf(line, sizeof line, "CTL %d %d", a, c);
            log.push_back(line);
        }
    }

    void on_frame(bool ok, const Bytes &f)
    {
        if (drop > 0) {
            drop--;
            return;
        }
        if (!ok)
            log.push_back("BAD " + sim_hex(f));
        else if (f.size() >= 2 && f[0] >= 1 && f[0] <= 3)
            on_lapb(f);
        else
            log.push_back("CL " + sim_hex(f));
    }

    void on_line_bytes(const uint8_t *p, size_t n)
    {
        if (!framed) {
            on_frame(true, Bytes(p, p + n));
            return;
        }
        std::vector<std::pair<bool, Bytes>> frames;
        deframer.feed(p, n, &frames);
        for (auto &fr : frames)
            on_frame(fr.first, fr.second);
    }

    void on_timer()
    {
        if (connected && outstanding && sim_now_us() >= repeat_at) {
            repeats++;
            transmit_outstanding();
        }
    }

    void reset()
    {
        connected = false;
        vs = vr = 0;
        outstanding.reset();
        queue.clear();
        repeats = 0;
        drop = corrupt = 0;
        delay_ms = 0;
        refuse = hold = false;
        log.clear();
        out.clear();
    }

    std::string command(const std::string &line)
    {
        char word[32] = "", arg[4096] = "";
        std::sscanf(line.c_str(), "%31s %4095s", word, arg);
        std::string w = word, a = arg;
        Bytes b;
        if ((w == "send" || w == "raw" || w == "send-i") && !sim_unhex(a, &b))
            return "error hex\n";
        if (w == "send") {
            emit(b);
        } else if (w == "raw") {
            send_raw(b);
        } else if (w == "send-i") {
            queue.push_back(b);
            send_info();
        } else if (w == "rx") {
            std::string r;
            for (auto &l : log)
                r += l + "\n";
            log.clear();
            return r + ".\n";
        } else if (w == "state") {
            char s[128];
            std::snprintf(s, sizeof s, "connected=%d vs=%d vr=%d outstanding=%d queued=%zu repeats=%d\n",
                          connected ? 1 : 0, vs, vr, outstanding ? 1 : 0, queue.size(), repeats);
            return s;
        } else if (w == "drop") {
            drop = std::atoi(arg);
        } else if (w == "corrupt") {
            corrupt = std::atoi(arg);
        } else if (w == "delay") {
            delay_ms = uint32_t(std::atol(arg));
        } else if (w == "refuse" || w == "hold") {
            if (a != "on" && a != "off")
                return "error on|off\n";
            (w == "refuse" ? refuse : hold) = a == "on";
        } else if (w == "reset") {
            reset();
        } else {
            return "error unknown command\n";
        }
        return "ok\n";
    }
};


int make_pty(const std::string &link, int *slave_out)
{
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0)
        return -1;
    const char *name = ptsname(m);
    if (name == nullptr)
        return -1;
    // Kept open for the life of the line: the unit may close and reopen its side freely,
    // and the line's settings stay as set here (raw bytes, no echo).
    int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0)
        return -1;
    struct termios t;
    tcgetattr(s, &t);
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
    std::string tmp = link + ".new";
    unlink(tmp.c_str());
    if (symlink(name, tmp.c_str()) != 0 || rename(tmp.c_str(), link.c_str()) != 0)
        return -1;
    *slave_out = s;
    return m;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || (std::strcmp(argv[2], "rfu") != 0 && std::strcmp(argv[2], "remote") != 0)) {
        std::fprintf(stderr, "usage: sim-link DIR rfu|remote\n");
        return 2;
    }
    std::string root = argv[1], device = argv[2];
    mkdir((root + "/dev").c_str(), 0755);
    mkdir((root + "/sim").c_str(), 0755);
    Peer peer;
    peer.framed = device == "rfu";
    peer.master = make_pty(root + "/dev/" + device, &peer.slave);
    if (peer.master < 0) {
        std::perror("sim-link: pty");
        return 1;
    }
    SimControl control;
    if (control.open(root + "/sim/" + device + ".ctl") != 0) {
        std::perror("sim-link: control socket");
        return 1;
    }
    sim_catch_stop_signals();
    signal(SIGPIPE, SIG_IGN);

    while (!sim_stop_requested()) {
        std::vector<struct pollfd> fds;
        if (!control.wait(peer.master, peer.next_wake(), &fds))
            break;
        if (fds[0].revents & POLLIN) {
            uint8_t buf[4096];
            ssize_t r = read(peer.master, buf, sizeof buf);
            if (r > 0)
                peer.on_line_bytes(buf, size_t(r));
        }
        control.serve(fds, 1, [&](const std::string &line) { return peer.command(line); });
        peer.on_timer();
        peer.flush_out();
    }
    return 0;
}
