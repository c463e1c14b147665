/*
 * Runs the line-based control channel of the simulated peers on top of one ppoll loop. A caller's
 * loop builds a poll set in which the listener is followed by the clients, sleeps on it, then
 * hands the same set to serve(), which matches entries to clients_ by position. Each client's
 * string holds its unfinished line until a newline arrives. The stop signals only set a flag, so
 * the loop has to check it on each turn.
 */
#include "control.h"

#include "util/time_scale.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

std::string sim_hex(const SimBytes &b)
{
    std::string s;
    char c[4];
    for (uint8_t x : b) {
        std::snprintf(c, sizeof c, "%02x", x);
        s += c;
    }
    return s;
}

bool sim_unhex(const std::string &s, SimBytes *out)
{
    if (s.size() % 2 != 0)
        return false;
    out->clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        char *end = nullptr;
        std::string two = s.substr(i, 2);
        long v = std::strtol(two.c_str(), &end, 16);
        // strtol stops at the first character it cannot use, so a leftover rejects the pair; out
        // then keeps the bytes decoded before it.
        if (end == nullptr || *end != '\0')
            return false;
        out->push_back(uint8_t(v));
    }
    return true;
}

int64_t sim_now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Widened before the multiplication, so a large ms does not wrap in 32 bits.
int64_t sim_engine_us(uint32_t ms) { return int64_t(ms) * util_env_time_scale(); }

SimControl::~SimControl()
{
    for (auto &c : clients_)
        close(c.first);
    // The path is removed only when open() succeeded, so a failed open leaves another program's
    // socket alone.
    if (listener_ >= 0) {
        close(listener_);
        unlink(path_.c_str());
    }
}

int sim_listen_unix(const std::string &path, int type)
{
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    struct sockaddr_un a;
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    std::string tmp = path + ".new";
    // The temporary name is the longer one and needs room for its final NUL: with a 108-byte
    // sun_path, path may have 103 characters.
    if (fd < 0 || tmp.size() >= sizeof a.sun_path) {
        if (fd >= 0)
            close(fd);
        errno = ENAMETOOLONG;
        return -1;
    }
    std::strcpy(a.sun_path, tmp.c_str());
    // A file left under the temporary name would make bind fail.
    unlink(tmp.c_str());
    // Only its owner drives the peer.
    mode_t old = umask(077);
    int rc = bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
    // The mask is process-wide, so it goes back as soon as the socket file exists.
    umask(old);
    if (rc != 0 || listen(fd, 8) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

uint32_t sim_chip_checksum(const uint8_t *p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; i += 4) {
        uint32_t w = 0;
        // Bytes 01 02 03 04 05 give the words 0x04030201 and 0x00000005, sum 0x04030206, result
        // 0xDAAEBCE9.
        for (size_t k = 0; k < 4 && i + k < n; k++)
            w |= uint32_t(p[i + k]) << (8 * k);
        sum += w;
    }
    return sum ^ 0xDEADBEEF;
}

int SimControl::open(const std::string &path)
{
    int fd = sim_listen_unix(path, SOCK_STREAM);
    if (fd < 0)
        return -1;
    listener_ = fd;
    path_ = path;
    return 0;
}

void SimControl::add_to(std::vector<struct pollfd> *fds) const
{
    fds->push_back({listener_, POLLIN, 0});
    for (auto &c : clients_)
        fds->push_back({c.first, POLLIN, 0});
}

namespace {

volatile sig_atomic_t stop_requested = 0;
bool stop_signals_caught = false;
sigset_t wait_mask;  // the program's mask without the stop signals

void on_stop_signal(int) { stop_requested = 1; }

}  // namespace

void sim_catch_stop_signals()
{
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, &wait_mask);
    // Removed explicitly, in case the program inherited them blocked.
    sigdelset(&wait_mask, SIGTERM);
    sigdelset(&wait_mask, SIGINT);
    stop_signals_caught = true;
}

bool sim_stop_requested() { return stop_requested != 0; }

bool SimControl::wait(int fd, int64_t wake, std::vector<struct pollfd> *fds) const
{
    *fds = {{fd, POLLIN, 0}};
    add_to(fds);
    return sim_ppoll(fds, wake);
}

bool sim_ppoll(std::vector<struct pollfd> *fds, int64_t wake)
{
    struct timespec timeout {};
    bool timed = wake != INT64_MAX;
    if (timed) {
        // A wake already past becomes a zero timeout; 2500000 us ahead becomes 2 s and 500000000
        // ns.
        int64_t us = std::max<int64_t>(wake - sim_now_us(), 0);
        timeout.tv_sec = us / 1000000;
        timeout.tv_nsec = (us % 1000000) * 1000;
    }
    int n = ppoll(fds->data(), fds->size(), timed ? &timeout : nullptr, stop_signals_caught ? &wait_mask : nullptr);
    if (n < 0) {
        for (auto &p : *fds)
            p.revents = 0;
        return errno == EINTR;
    }
    return true;
}

void SimControl::serve(const std::vector<struct pollfd> &fds, size_t first, const Handler &handler)
{
    // The listener sits at first, so client i is at first + 1 + i.
    size_t served = std::min(clients_.size(), fds.size() - first - 1);
    for (size_t i = 0; i < served; ++i) {
        if (!(fds[first + 1 + i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        auto &client = clients_[i];
        char buf[4096];
        ssize_t r = read(client.first, buf, sizeof buf);
        if (r <= 0) {
            close(client.first);
            // Only marked here and erased at the end, since erasing now would shift later clients
            // off their poll entries.
            client.first = -1;
            continue;
        }
        client.second.append(buf, size_t(r));
        size_t nl;
        while ((nl = client.second.find('\n')) != std::string::npos) {
            std::string reply = handler(client.second.substr(0, nl));
            client.second.erase(0, nl + 1);
            if (write(client.first, reply.data(), reply.size()) < 0)
                break;
        }
    }
    // Accepted after the client loop, because a new client has no entry in this set; its input
    // waits for the next round.
    if (fds[first].revents & POLLIN) {
        int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0)
            clients_.emplace_back(c, "");
    }
    std::erase_if(clients_, [](const auto &c) { return c.first < 0; });
}
