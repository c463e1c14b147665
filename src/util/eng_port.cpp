/*
 * Opens and polices the TCP ports used for engineering access. A listener is bound to the address
 * from a settings file, and each accepted connection is checked against that file's networks, read
 * afresh, before its descriptor reaches the caller. Two bounded tables under one mutex remember
 * failures and recent log lines per port and peer, giving growing pauses and limited logging.
 * Durations are in engine time, which a scale factor converts to real time for the system calls.
 */
#include "util/eng_port.h"

#include "util/log.h"
#include "util/time_scale.h"
#include "util/unit_root.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <tuple>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The position in this table is the privilege level that gets stored: "admin" gives 2.
const char *const PRIVILEGE_NAMES[] = {"viewer", "operator", "admin", "tech"};

// The result is in host byte order, so that network masks can be applied with plain arithmetic.
bool parse_ipv4(const std::string &text, uint32_t *out)
{
    struct in_addr a {};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    *out = ntohl(a.s_addr);
    return true;
}

// "A.B.C.D" or "A.B.C.D/BITS".
bool parse_network(const std::string &text, std::pair<uint32_t, uint32_t> *out)
{
    size_t slash = text.find('/');
    uint32_t address = 0;
    if (!parse_ipv4(text.substr(0, slash), &address))
        return false;
    int bits = 32;
    if (slash != std::string::npos) {
        char *end = nullptr;
        long b = std::strtol(text.c_str() + slash + 1, &end, 10);
        // Refuses a slash with no number after it, trailing characters and lengths outside 0..32.
        if (end == text.c_str() + slash + 1 || *end != '\0' || b < 0 || b > 32)
            return false;
        bits = int(b);
    }
    uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
    *out = {address & mask, mask};
    return true;
}

// The engine's clock as the time scale runs it, for the pauses and the log's minute.
uint64_t engine_now_ms()
{
    // The steady clock does not jump when the date is set, so pauses and log intervals keep their
    // length. The scale is the number of real microseconds in one engine millisecond: 1000 is real
    // time.
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return uint64_t(us) / util_env_time_scale();
}

// Tables of peers, each bounded: a flood of source addresses pushes out the entry longest
// unused, never grows the table.
constexpr size_t PEER_TABLE_MAX = 256;
// To be called just before an insertion, with peers_m held. The search for the smallest last_ms is
// linear, which the small bound keeps cheap; the evicted peer loses its failure count or its count
// of held lines.
template <typename Map> void make_room(Map &m)
{
    if (m.size() < PEER_TABLE_MAX)
        return;
    auto oldest = m.begin();
    for (auto it = m.begin(); it != m.end(); ++it)
        if (it->second.last_ms < oldest->second.last_ms)
            oldest = it;
    m.erase(oldest);
}

struct Failures {
    uint32_t count = 0;
    uint64_t last_ms = 0;
};
struct Logged {
    uint64_t last_ms = 0;
    // Lines suppressed since the last one printed.
    unsigned held = 0;
};
// Guards both tables below.
std::mutex peers_m;
std::map<std::pair<uint16_t, uint32_t>, Failures> failures;
// The message text is part of the key, so different messages about one peer are limited
// separately.
std::map<std::tuple<uint16_t, uint32_t, std::string>, Logged> logged;

constexpr uint32_t FIRST_PAUSE_MS = 250, MAX_PAUSE_MS = 60000;
constexpr uint64_t FORGIVE_MS = 600000, LOG_EVERY_MS = 60000;

bool allowed(const ENG_PORT_SETTINGS &s, uint32_t address, bool named_only)
{
    // With no networks listed, any peer is accepted unless the caller insists on named ones.
    if (s.allow.empty())
        return !named_only;
    for (const auto &[network, mask] : s.allow)
        if ((address & mask) == network)
            return true;
    return false;
}

}  // namespace

// Starts from the structure's initial values and overrides them line by line, so an absent file or
// a line that is not understood leaves those values in force. It runs for each listen and each
// accept, so an edited allow list applies from the next connection without a restart.
ENG_PORT_SETTINGS ENG_PORT_read_settings()
{
    ENG_PORT_SETTINGS s;
    std::string path = unit_path(ENG_PORT_SETTINGS_FILE);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return s;
    struct stat st {};
    // Checked on the open descriptor, before any byte is read; a file open to group or others is
    // ignored as a whole.
    bool owner_only = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0;
    std::string text;
    char buf[1024];
    ssize_t n;
    // Stops once 64 KiB have been collected, which bounds the memory used whatever the file's
    // size.
    while (owner_only && text.size() < 65536 && (n = ::read(fd, buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    ::close(fd);
    if (!owner_only) {
        log_err("engineering ports: %s may be read or written by others and is not used", ENG_PORT_SETTINGS_FILE);
        return s;
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, value;
        if (!(words >> key) || key[0] == '#')
            continue;
        bool good = true;
        if (key == "address") {
            good = words >> value && parse_ipv4(value, &s.address);
        } else if (key == "allow") {
            // One line may name several networks, and repeated lines add to the list. Those ahead
            // of the first unreadable one are kept.
            while (good && words >> value) {
                std::pair<uint32_t, uint32_t> net;
                good = parse_network(value, &net);
                if (good)
                    s.allow.push_back(net);
            }
        } else if (key == "access-word") {
            // Taken whatever its length: a port whose frames cannot carry it refuses to open
            // and says why, rather than falling back to a word of its own.
            good = bool(words >> value);
            if (good)
                s.access_word = value;
        } else if (key == "reopen-privilege") {
            // Stays false unless one of the four names matches, so a missing or unknown name is
            // reported and the level is left alone.
            good = false;
            words >> value;
            for (int p = 0; p < 4; p++)
                if (value == PRIVILEGE_NAMES[p]) {
                    s.reopen_privilege = p;
                    good = true;
                }
        } else {
            good = false;
        }
        // Logs just the line's first word, which keeps its value, possibly an access word, out of
        // the log.
        if (!good)
            log_err("engineering ports: the line \"%s\" of %s is not understood", key.c_str(), ENG_PORT_SETTINGS_FILE);
    }
    return s;
}

// Returns the listening descriptor, or -1 with *failed naming the step and errno describing it.
// *failed is not written on success.
int ENG_PORT_listen(uint16_t port, int backlog, ENG_PORT_STEP *failed)
{
    ENG_PORT_SETTINGS s = ENG_PORT_read_settings();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        *failed = ENG_PORT_SOCKET;
        return -1;
    }
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        *failed = ENG_PORT_FCNTL;
    } else {
        int on = 1;
        // Lets a restarted program bind again while connections of the previous run are still
        // winding down.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(s.address);
        if (::bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0)
            *failed = ENG_PORT_BIND;
        else if (::listen(fd, backlog) != 0)
            *failed = ENG_PORT_LISTEN;
        else
            return fd;
    }
    // close may change errno, and the caller needs the value from the step that failed.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
}

// Returns 1 when a read would not block, which includes a closed or broken connection, 0 when the
// time ran out and -1 on error.
int ENG_PORT_wait_readable(int fd, uint32_t engine_ms)
{
    // With a scale of 100, 5000 engine milliseconds become 500 real ones.
    uint64_t real_ms = uint64_t(engine_ms) * util_env_time_scale() / 1000;
    struct pollfd p = {fd, POLLIN, 0};
    for (;;) {
        // Capped at the largest int, since a negative timeout would make poll wait forever. A
        // signal starts the wait again with its full length.
        int rc = ::poll(&p, 1, real_ms > 0x7FFFFFFF ? 0x7FFFFFFF : int(real_ms));
        if (rc >= 0)
            return rc > 0 ? 1 : 0;
        if (errno != EINTR)
            return -1;
    }
}

// Returns the connection, -1 when accept itself failed, or -2 when a peer was refused and its
// connection closed; *peer is filled in on refusal too. A caller's accept loop can therefore carry
// on after -2.
int ENG_PORT_accept(int listen_fd, uint16_t port, struct sockaddr_in *peer, bool named_only)
{
    struct sockaddr_in a {};
    socklen_t len = sizeof a;
    int fd = ::accept4(listen_fd, reinterpret_cast<struct sockaddr *>(&a), &len, SOCK_CLOEXEC);
    if (fd < 0)
        return -1;
    if (peer != nullptr)
        *peer = a;
    std::string who = ENG_PORT_peer_text(a);
    if (!allowed(ENG_PORT_read_settings(), ntohl(a.sin_addr.s_addr), named_only)) {
        // Refusals go through the limited log, so a peer that keeps trying cannot fill it.
        ENG_PORT_log_peer(port, a, "connection from %s refused, not an allowed peer");
        ::close(fd);
        return -2;
    }
    log_err("engineering port %d: connection from %s", int(port), who.c_str());
    return fd;
}

void ENG_PORT_send_timeout(int fd, uint32_t engine_ms)
{
    // Real microseconds, split into seconds and remainder. A result of zero would mean no timeout
    // at all to the socket.
    uint64_t us = uint64_t(engine_ms) * util_env_time_scale();
    struct timeval tv = {time_t(us / 1000000), suseconds_t(us % 1000000)};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string ENG_PORT_peer_text(const struct sockaddr_in &peer)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

// Records one failure and returns the pause in engine milliseconds; the waiting is left to the
// caller, so the mutex is not held during it.
uint32_t ENG_PORT_peer_failed(uint16_t port, uint32_t address)
{
    std::lock_guard<std::mutex> g(peers_m);
    uint64_t now = engine_now_ms();
    auto key = std::make_pair(port, address);
    auto it = failures.find(key);
    if (it == failures.end()) {
        make_room(failures);
        it = failures.emplace(key, Failures{}).first;
    } else if (now - it->second.last_ms > FORGIVE_MS) {
        it->second.count = 0;
    }
    Failures &f = it->second;
    f.last_ms = now;
    // The cap keeps the shift below at 31 or less, so the 64-bit product cannot overflow. Pauses
    // run 250, 500, 1000 and so on; the ninth would be 64000 and is cut to 60000.
    if (f.count < 32)
        f.count++;
    uint64_t pause = uint64_t(FIRST_PAUSE_MS) << (f.count - 1);
    return pause > MAX_PAUSE_MS ? MAX_PAUSE_MS : uint32_t(pause);
}

// The line is a template whose first "%s" becomes the peer's text. It should be the same on each
// call, because it is compared unexpanded to recognise repeats.
void ENG_PORT_log_peer(uint16_t port, const struct sockaddr_in &peer, const char *line)
{
    unsigned held;
    {
        std::lock_guard<std::mutex> g(peers_m);
        uint64_t now = engine_now_ms();
        // The peer's source port is left out, so reconnecting from a new port still counts as the
        // same peer.
        auto key = std::make_tuple(port, uint32_t(ntohl(peer.sin_addr.s_addr)), std::string(line));
        auto it = logged.find(key);
        // Held lines do not renew last_ms, so a steady stream still produces one line each engine
        // minute, carrying the number held back.
        if (it != logged.end() && now - it->second.last_ms < LOG_EVERY_MS) {
            it->second.held++;
            return;
        }
        if (it == logged.end()) {
            make_room(logged);
            it = logged.emplace(key, Logged{}).first;
        }
        held = it->second.held;
        // Restarts the interval and clears the count already copied for this line. The lock ends
        // here, before the text is built and logged.
        it->second = Logged{now, 0};
    }
    std::string who = peer.sin_family == AF_INET ? ENG_PORT_peer_text(peer) : std::string("a local peer");
    std::string text = "engineering port " + std::to_string(port) + ": " + line;
    size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, who);
    if (held > 0)
        text += " (" + std::to_string(held) + " more since the last such line)";
    // Passed as an argument, so a percent sign in the finished text is not taken as a format.
    log_err("%s", text.c_str());
}
