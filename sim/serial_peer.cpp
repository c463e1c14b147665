#include "serial_peer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr uint8_t END = 0xC0, ESC = 0xDB, ESC_END = 0xDC, ESC_ESC = 0xDD;

// Adds modulo 255 by folding the carry back in: 200 + 100 = 300 gives 45. A sum of exactly 255
// stays 255, so zero has two forms, 0 and 255, and check has to accept both.
uint8_t add255(unsigned a, unsigned b)
{
    unsigned s = a + b;
    return uint8_t(s > 255 ? s - 255 : s);
}

// Runs both sums over data and check bytes together; an intact frame brings each to zero modulo
// 255. Only a good frame loses its last two bytes, so a bad one is reported with its check bytes
// still in place. At least one data byte is required.
std::pair<bool, SimBytes> check(SimBytes f)
{
    uint8_t s1 = 0, s2 = 0;
    for (uint8_t b : f) {
        s1 = add255(s1, b);
        s2 = add255(s2, s1);
    }
    bool ok = f.size() > 2 && (s1 == 0 || s1 == 255) && (s2 == 0 || s2 == 255);
    if (ok)
        f.erase(f.end() - 2, f.end());
    return {ok, f};
}

constexpr int64_t REMOTE_PIECE_WAIT_US = 1000000;
constexpr size_t REMOTE_MAX_FRAME = 1000;

// The length of the frame at the front of b, 0 when more bytes are needed to know or to
// complete it, or b.size() for a frame whose length the line does not tell.
size_t remote_frame_len(const SimBytes &b)
{
    if (b.empty())
        return 0;
    // SAP 4 of the connectionless link carries the XPIC message: 16 bytes, no length.
    if (b[0] == 4)
        return b.size() >= 17 ? 17 : 0;
    // Index of the message: 1 after a lone SAP byte, 3 after address, control and SAP. An odd
    // control byte means no data follows, so that frame ends at 2 bytes.
    size_t msg = 1;  // the message after the SAP byte
    if (b[0] >= 1 && b[0] <= 3) {
        if (b.size() < 2)
            return 0;
        if ((b[1] & 1) != 0)
            return 2;
        msg = 3;
    }
    if (b.size() <= msg)
        return 0;
    if (b[msg] != 1)
        return b.size();
    if (b.size() < msg + 12)
        return 0;
    // The total is big-endian and counts from the message's own first byte, so the prefix is
    // added: msg 3 and total 20 make a 23-byte frame.
    size_t total = (size_t(b[msg + 8]) << 24) | (size_t(b[msg + 9]) << 16) | (size_t(b[msg + 10]) << 8) | b[msg + 11];
    // A total shorter than the 12 bytes just read, or one that takes the frame past the limit, is
    // not believed; the whole buffer then goes as one frame instead of waiting for bytes that may
    // not come.
    if (total < 12 || msg + total > REMOTE_MAX_FRAME)
        return b.size();
    return b.size() >= msg + total ? msg + total : 0;
}

}  // namespace

std::vector<SimBytes> RemoteDeframer::feed(const uint8_t *p, size_t n)
{
    // The wait is timed from the first piece of a frame, so later pieces do not extend it.
    if (pending.empty())
        since = sim_now_us();
    pending.insert(pending.end(), p, p + n);
    std::vector<SimBytes> out;
    // A nonzero length never exceeds what is pending, so each pass removes bytes and the loop
    // ends, either with nothing left or with an incomplete frame that waits for the next read or
    // for expire.
    for (size_t len; !pending.empty() && (len = remote_frame_len(pending)) != 0;) {
        out.emplace_back(pending.begin(), pending.begin() + long(len));
        pending.erase(pending.begin(), pending.begin() + long(len));
        since = sim_now_us();
    }
    return out;
}

std::vector<SimBytes> RemoteDeframer::expire()
{
    std::vector<SimBytes> out;
    if (!pending.empty() && sim_now_us() - since >= REMOTE_PIECE_WAIT_US) {
        out.push_back(pending);
        pending.clear();
    }
    return out;
}

int64_t RemoteDeframer::next_wake() const { return pending.empty() ? INT64_MAX : since + REMOTE_PIECE_WAIT_US; }

// The sums run over the plain bytes and escaping comes after, so the receiver must unescape before
// it checks. For the single byte 01 the check bytes are FD and 01, and the line carries C0 01 FD
// 01 C0.
SimBytes sim_rfu_encode(const SimBytes &data, bool checked)
{
    SimBytes out{END};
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
    if (checked) {
        // The first check byte makes s1 the negative of the old s2, which brings s2 to zero; the
        // second then cancels s1. The second must therefore be computed after the first has been
        // summed.
        uint8_t c0 = uint8_t(255 - add255(s1, s2));
        sum(c0);
        uint8_t c1 = uint8_t(255 - add255(s1, s2));
        put(c0);
        put(c1);
    }
    out.push_back(END);
    return out;
}

int sim_make_pty(const std::string &link, int *slave_out)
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
    // The link is made under a temporary name and renamed over the old one, so a reader of the
    // path finds either the old node or the new one, never a gap. The unlink clears a leftover of
    // an earlier run, on which symlink would fail.
    std::string tmp = link + ".new";
    unlink(tmp.c_str());
    if (symlink(name, tmp.c_str()) != 0 || rename(tmp.c_str(), link.c_str()) != 0)
        return -1;
    *slave_out = s;
    return m;
}

int sim_take_line(const std::string &root, const std::string &device, int *slave_out, bool *kept, bool *again)
{
    *kept = *again = false;
    std::string path = root + "/sim/" + device + ".line";
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path)
        return -1;
    std::memcpy(a.sun_path, path.c_str(), path.size());
    int c = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c < 0)
        return -1;
    // Only a missing socket or one nobody listens on leads to a pty of our own; any other connect
    // error fails the call.
    if (connect(c, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        int e = errno;
        close(c);
        // No keeper of the line: the simulator makes its own.
        return e == ENOENT || e == ECONNREFUSED ? sim_make_pty(root + "/dev/" + device, slave_out) : -1;
    }
    char byte = 0;
    struct iovec iov = {&byte, 1};
    char space[CMSG_SPACE(2 * sizeof(int))] = {};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = space;
    msg.msg_controllen = sizeof space;
    struct cmsghdr *cm;
    // The keeper must send one data byte with exactly two descriptors, master first and slave
    // second. A connection closed without data makes recvmsg return 0 and counts as a refusal.
    if (recvmsg(c, &msg, MSG_CMSG_CLOEXEC) != 1 || (cm = CMSG_FIRSTHDR(&msg)) == nullptr ||
        cm->cmsg_type != SCM_RIGHTS || cm->cmsg_len != CMSG_LEN(2 * sizeof(int))) {
        close(c);
        return -1;
    }
    int fds[2];
    std::memcpy(fds, CMSG_DATA(cm), sizeof fds);
    // The connection stays open for this process's life: its end frees the line.
    *slave_out = fds[1];
    *kept = true;
    *again = byte == 'A';
    return fds[0];
}

void sim_drop_line_node(const std::string &path, int slave)
{
    char target[256] = {};
    // readlink writes no terminator; the zeroed buffer and the size less one supply it. Comparing
    // the target with the slave's name leaves alone a link that by now points to another pty.
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    const char *name = slave >= 0 ? ttyname(slave) : nullptr;
    if (n > 0 && name != nullptr && std::strcmp(target, name) == 0)
        unlink(path.c_str());
}

// Complete frames (check bytes verified and stripped) and the bad ones.
void SerialPeer::Deframer::feed(const uint8_t *p, size_t n, std::vector<std::pair<bool, SimBytes>> *out)
{
    // The partial frame and the escape flag live in the object, so a frame or an escape pair may
    // be split between reads.
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = p[i];
        if (escape) {
            escape = false;
            frame.push_back(b == ESC_END ? END : b == ESC_ESC ? ESC : b);
        } else if (b == ESC) {
            escape = true;
        } else if (b == END) {
            // Two ENDs in a row, one closing a frame and one opening the next, enclose nothing and
            // yield no frame.
            if (!frame.empty())
                out->push_back(check(frame));
            frame.clear();
        } else {
            frame.push_back(b);
        }
    }
}

// Continues after short writes and interrupted calls; on any other error the rest of the bytes is
// given up and the caller is not told.
void SerialPeer::write_all(const SimBytes &b)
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

void SerialPeer::emit(const SimBytes &frame, bool checked)
{
    SimBytes wire = framed ? sim_rfu_encode(frame, checked) : frame;
    // Only the wire copy is damaged, never the outstanding data, so a repeat goes out intact once
    // the count is used up.
    if (corrupt > 0) {
        corrupt--;
        if (wire.size() >= 2)
            wire[wire.size() - 2] ^= 0x01;  // the last check byte (the last data byte unframed)
    }
    out_.emplace_back(sim_now_us() + sim_engine_us(delay_ms), wire);
}

// Due at once, but the queue is strictly first in, first out: behind a delayed frame these bytes
// wait for it.
void SerialPeer::send_raw(const SimBytes &bytes) { out_.emplace_back(sim_now_us(), bytes); }

namespace {

// The kernel's word that bytes written on a line's master reached the unit's side: the
// slave is watched with O_ASYNC, so its line discipline sends a queued signal naming the
// descriptor each time it takes bytes in. It is the one sure sign that a frame got through
// the pty: the unit may read it before any look at the slave's queue sees it there, and on
// loaded cores the kernel may hand it over long after the write.
constexpr int WATCHED_FDS = 1024;
std::atomic<uint32_t> taken_in[WATCHED_FDS];

void on_line_signal(int sig, siginfo_t *si, void *)
{
    if (sig == SIGIO) {
        // The queue of signals overflowed: it names no descriptor.
        for (auto &n : taken_in)
            n.fetch_add(1, std::memory_order_relaxed);
    } else if (si->si_code == POLL_IN && si->si_fd >= 0 && si->si_fd < WATCHED_FDS) {
        taken_in[si->si_fd].fetch_add(1, std::memory_order_relaxed);
    }
}

int line_signal() { return SIGRTMIN + 2; }

bool watch_slave(int slave)
{
    if (slave < 0 || slave >= WATCHED_FDS)
        return false;
    static bool handler_set = false;
    if (!handler_set) {
        struct sigaction sa {};
        sa.sa_sigaction = on_line_signal;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        if (sigaction(line_signal(), &sa, nullptr) != 0 || sigaction(SIGIO, &sa, nullptr) != 0)
            return false;
        handler_set = true;
    }
    int flags = fcntl(slave, F_GETFL);
    return flags >= 0 && fcntl(slave, F_SETOWN, getpid()) == 0 && fcntl(slave, F_SETSIG, line_signal()) == 0 &&
           fcntl(slave, F_SETFL, flags | O_ASYNC) == 0;
}

}  // namespace

// Writes what is due; the unit reads an unframed line one frame per read, so the next
// frame waits until the last one has been taken off the line: until the line took it in
// (its signal, or the slave's queue showing it) and its queue is empty again. A frame never
// seen taken in goes on after PACED_UNSEEN_US, or PACED_UNWATCHED_US where the slave could
// not be watched (its queue is then the only sign, and the unit may empty it between two
// looks). The looks at the queue start half a millisecond after the write and grow apart to
// PACED_CHECK_MAX_US: the unit takes most frames within a few milliseconds.
constexpr int64_t PACED_UNSEEN_US = 1000000, PACED_UNWATCHED_US = 20000, PACED_CHECK_FIRST_US = 500,
                  PACED_CHECK_MAX_US = 4000;

int64_t SerialPeer::paced_unseen_us() const { return watched_ ? PACED_UNSEEN_US : PACED_UNWATCHED_US; }

bool SerialPeer::paced_frame_taken(int64_t now)
{
    // The count first: a signal counted before the look at the queue means the queue
    // already holds what the line took in.
    uint32_t count = watched_ ? taken_in[slave].load(std::memory_order_relaxed) : paced_mark_;
    int inq = 0;
    ioctl(slave, FIONREAD, &inq);
    if (inq > 0 || count != paced_mark_)
        paced_seen_ = true;
    if (paced_seen_ ? inq == 0 : now - paced_since_ >= paced_unseen_us())
        return true;
    paced_check_us_ = std::min(2 * paced_check_us_, PACED_CHECK_MAX_US);
    return false;
}

void SerialPeer::flush_out()
{
    if (!framed && !watch_tried_) {
        watch_tried_ = true;
        watched_ = watch_slave(slave);
    }
    int64_t now = sim_now_us();
    while (!out_.empty() && out_.front().first <= now) {
        if (!framed && pacing_ && !paced_frame_taken(now))
            return;
        pacing_ = false;
        if (!framed) {
            paced_mark_ = watched_ ? taken_in[slave].load(std::memory_order_relaxed) : 0;
            pacing_ = true;
            paced_seen_ = false;
            paced_check_us_ = PACED_CHECK_FIRST_US;
        }
        write_all(out_.front().second);
        out_.pop_front();
        paced_since_ = sim_now_us();
    }
}

int64_t SerialPeer::next_wake() const
{
    int64_t t = INT64_MAX;
    if (!out_.empty() && !framed && pacing_) {
        t = std::max(sim_now_us() + paced_check_us_, out_.front().first);
        if (!paced_seen_)
            t = std::min(t, std::max(paced_since_ + paced_unseen_us(), out_.front().first));
    } else if (!out_.empty())
        t = out_.front().first;
    if (outstanding && connected)
        t = std::min(t, repeat_at);
    return std::min(t, unframed_.next_wake());
}

void SerialPeer::send_info(const SimBytes &data)
{
    queue.push_back(data);
    next_info();
}

// Does nothing while the link is down or a frame is unacknowledged, so callers may call it after
// any change of state.
void SerialPeer::next_info()
{
    if (!connected || outstanding || queue.empty())
        return;
    outstanding = queue.front();
    queue.pop_front();
    transmit_outstanding();
}

// Serves first sends and repeats alike: vs stays the same until acknowledged, while vr is taken
// afresh, so a repeat carries the newest acknowledgement. With vr 2 and vs 3 the control byte is
// 0x46.
void SerialPeer::transmit_outstanding()
{
    // Built in place: g++ 12 at -O3 took an insert after the two header bytes for a write
    // past them.
    SimBytes f(outstanding->size() + 2);
    f[0] = 1;
    f[1] = uint8_t((vr << 5) | (vs << 1));
    std::copy(outstanding->begin(), outstanding->end(), f.begin() + 2);
    emit(f);
    repeat_at = sim_now_us() + sim_engine_us(REPEAT_MS);
}

// Only the number right after the one in flight counts, modulo 7: with vs 6 it is 0. Anything else
// leaves the frame outstanding for the timer to repeat.
void SerialPeer::acknowledge(uint8_t nr)
{
    if (outstanding && nr == (vs + 1) % MODULO) {
        vs = nr;
        outstanding.reset();
    }
}

// Drops the frame in flight but keeps the queue, which starts moving when the UA arrives.
void SerialPeer::start_link()
{
    connected = false;
    vs = vr = 0;
    outstanding.reset();
    sabm_sent = true;
    emit({1, 0x2F});
}

// Needs at least two bytes, which on_frame ensures. Each frame is logged before refuse and
// link_off are looked at, so the log shows unanswered ones too.
void SerialPeer::on_lapb(const SimBytes &f)
{
    uint8_t a = f[0], c = f[1];
    char line[64];
    SimBytes info(f.begin() + 2, f.end());
    if ((c & 1) == 0) {
        uint8_t ns = (c >> 1) & 7, nr = c >> 5;
        bool in_seq = ns == vr;
        std::snprintf(line, sizeof line, "%s %d %d %d ", in_seq ? "I" : "DUP", a, ns, nr);
        log.push_back(line + sim_hex(info));
        if (refuse || link_off)
            return;
        // vr advances and the acknowledgement is taken before on_info runs, so a reply sent from
        // inside it can go at once and already acknowledges this frame. A duplicate changes
        // neither vr nor reaches on_info, but is still acknowledged in case the earlier answer was
        // lost.
        if (in_seq)
            vr = uint8_t((vr + 1) % MODULO);
        acknowledge(nr);
        if (in_seq && connected && on_info) {  // information belongs to a link set up
            on_info(info);
            if (link_off)
                return;  // the peer behind the line dropped the link meanwhile
        }
        if (hold)
            return;
        // An information frame carries vr itself, so a separate RR is sent only when no queued
        // data can take its place.
        if (!outstanding && !queue.empty())
            next_info();
        else
            emit({1, uint8_t((vr << 5) | 0x01)});
        return;
    }
    if (c == 0x2F) {
        std::snprintf(line, sizeof line, "SABM %d", a);
        log.push_back(line);
        if (refuse || link_off)
            return;
        connected = true;
        sabm_sent = false;
        vs = vr = 0;
        // The unacknowledged frame returns to the head of the queue, keeping the order of the
        // data, and is sent again numbered from zero after the UA.
        if (outstanding)
            queue.push_front(*outstanding);
        outstanding.reset();
        emit({1, 0x23});
        next_info();
    } else if (c == 0x23) {
        std::snprintf(line, sizeof line, "UA %d", a);
        log.push_back(line);
        // A UA counts only as the answer to our own SABM; start_link has already zeroed the
        // sequence numbers.
        if (sabm_sent && !refuse && !link_off) {
            sabm_sent = false;
            connected = true;
            next_info();
        }
    } else if ((c & 0x0F) == 0x01) {
        std::snprintf(line, sizeof line, "RR %d %d", a, c >> 5);
        log.push_back(line);
        if (refuse || link_off)
            return;
        acknowledge(uint8_t(c >> 5));
        next_info();
    } else {
        std::snprintf(line, sizeof line, "CTL %d %d", a, c);
        log.push_back(line);
    }
}

void SerialPeer::on_frame(bool ok, const SimBytes &f)
{
    // Dropped frames, bad ones included, use up the count and leave no trace in the log.
    if (drop > 0) {
        drop--;
        return;
    }
    if (!ok) {
        log.push_back("BAD " + sim_hex(f));
    } else if (f.size() >= 2 && f[0] >= 1 && f[0] <= 3) {
        on_lapb(f);
    } else {
        log.push_back("CL " + sim_hex(f));
        if (on_connectionless)
            on_connectionless(f);
    }
}

void SerialPeer::on_line_bytes(const uint8_t *p, size_t n)
{
    if (raw_in && on_raw) {
        on_raw(SimBytes(p, p + n));
        return;
    }
    if (!framed) {
        for (const SimBytes &f : unframed_.feed(p, n))
            on_frame(true, f);
        return;
    }
    std::vector<std::pair<bool, SimBytes>> frames;
    deframer_.feed(p, n, &frames);
    for (auto &fr : frames)
        on_frame(fr.first, fr.second);
}

// In framed mode nothing is ever pending in unframed_, so only the repeat matters there.
// transmit_outstanding sets the next deadline.
void SerialPeer::on_timer()
{
    for (const SimBytes &f : unframed_.expire())
        on_frame(true, f);
    if (connected && outstanding && sim_now_us() >= repeat_at) {
        repeats++;
        transmit_outstanding();
    }
}

// Leaves link_off, raw_in and the callbacks alone, as well as the pacing state, since bytes
// already written may still lie unread on the line.
void SerialPeer::reset()
{
    connected = sabm_sent = false;
    vs = vr = 0;
    outstanding.reset();
    queue.clear();
    repeats = 0;
    drop = corrupt = 0;
    delay_ms = 0;
    refuse = hold = false;
    log.clear();
    out_.clear();
    deframer_ = Deframer();
    unframed_ = RemoteDeframer();
}

std::string SerialPeer::command(const std::string &line)
{
    char word[32] = "", arg[4096] = "";
    // The widths leave room for the terminators, and the argument ends at the first blank, so hex
    // must be written as one word. A missing number reads as 0, which switches that fault off.
    std::sscanf(line.c_str(), "%31s %4095s", word, arg);
    std::string w = word, a = arg;
    SimBytes b;
    if ((w == "send" || w == "raw" || w == "send-i") && !sim_unhex(a, &b))
        return "error hex\n";
    if (w == "send") {
        emit(b);
    } else if (w == "raw") {
        send_raw(b);
    } else if (w == "send-i") {
        send_info(b);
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
        return "";
    }
    return "ok\n";
}

void sim_read_line(int master, const std::function<void(const uint8_t *, size_t)> &take)
{
    // What the line holds, up to a bound that keeps the control socket answered: a peer
    // read in 4 KB steps, one a wake, stalls a unit that writes faster than the loaded
    // simulator wakes (its writes block once the pty's 20 KB are full).
    for (size_t total = 0; total < 64 * 1024;) {
        uint8_t buf[4096];
        ssize_t r = read(master, buf, sizeof buf);
        if (r <= 0)
            return;
        take(buf, size_t(r));
        total += size_t(r);
        int more = 0;
        if (ioctl(master, FIONREAD, &more) != 0 || more <= 0)
            return;
    }
}

int sim_serial_peer_run(SerialPeer &peer, SimControl &control, const SimControl::Handler &handler,
                        const std::function<int64_t()> &extra)
{
    sim_catch_stop_signals();
    signal(SIGPIPE, SIG_IGN);
    int64_t extra_wake = extra ? extra() : INT64_MAX;
    while (!sim_stop_requested()) {
        std::vector<struct pollfd> fds;
        if (!control.wait(peer.master, std::min(peer.next_wake(), extra_wake), &fds))
            break;
        if (fds[0].revents & POLLIN)
            sim_read_line(peer.master, [&](const uint8_t *p, size_t n) { peer.on_line_bytes(p, n); });
        control.serve(fds, 1, handler);
        peer.on_timer();
        if (extra)
            extra_wake = extra();
        peer.flush_out();
    }
    return 0;
}
