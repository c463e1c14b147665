// What the simulated peers share: the control socket a test or an operator drives them
// through (one command a line, one answer each), hex texts of frames, and engine time.
#pragma once

#include <cstdint>
#include <functional>
#include <poll.h>
#include <string>
#include <utility>
#include <vector>

typedef std::vector<uint8_t> SimBytes;

std::string sim_hex(const SimBytes &b);
// false for an odd length or a character that is not hex.
bool sim_unhex(const std::string &s, SimBytes *out);

// SIGTERM and SIGINT ask the program to stop. They stay blocked except inside
// SimControl::wait(), so one that arrives between the loop's check and the wait ends the wait
// at once instead of leaving the program asleep with the request noted.
void sim_catch_stop_signals();
bool sim_stop_requested();

// poll() over the set until wake (sim_now_us() time; INT64_MAX for none), with the stop
// signals let in for the wait; false when it fails other than by a signal (revents cleared
// after any failure).
bool sim_ppoll(std::vector<struct pollfd> *fds, int64_t wake);

int64_t sim_now_us();
// Real microseconds of engine milliseconds (QOMD_TIME_SCALE, as the unit's own clock).
int64_t sim_engine_us(uint32_t ms);

// A listening Unix socket of that type (SOCK_STREAM, SOCK_SEQPACKET) at a path of the unit
// root, owner-only, made under another name and renamed into place once it listens; the
// socket, or -1 with errno.
int sim_listen_unix(const std::string &path, int type);

// The modem chip's checksum of a byte run: the little-endian 32-bit word sum (a short last
// word padded with zeros) XOR 0xDEADBEEF.
uint32_t sim_chip_checksum(const uint8_t *p, size_t n);

// A stream socket at a path of the unit root, owner-only, made under another name and
// renamed into place once it listens, so whoever sees the path can connect.
class SimControl {
public:
    typedef std::function<std::string(const std::string &line)> Handler;
    ~SimControl();
    int open(const std::string &path);  // 0, or -1 with errno
    // The listener and clients join a poll set; serve() then takes the same set and the index
    // at which they were added, and answers every complete line with handler's text.
    void add_to(std::vector<struct pollfd> *fds) const;
    // Waits for input on fd or the control socket, or until wake (sim_now_us() time;
    // INT64_MAX for none); *fds is the poll set for serve(), fd at index 0 and the control
    // socket's from index 1. false when poll fails other than by a signal.
    bool wait(int fd, int64_t wake, std::vector<struct pollfd> *fds) const;
    void serve(const std::vector<struct pollfd> &fds, size_t first, const Handler &handler);

private:
    int listener_ = -1;
    std::string path_;
    std::vector<std::pair<int, std::string>> clients_;  // socket, unfinished line
};
