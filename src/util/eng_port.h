// The engineering ports (the outdoor unit's engineering port, the modem debug relay, the
// diagnostic monitor's port): TCP services for tools on the management network. Their
// settings live in one owner-only file of the unit, "/etc/qomd/engineering-ports":
//
//   address A.B.C.D            the address the ports listen on (default: every address)
//   allow A.B.C.D[/BITS] ...   peers served; several lines add up (default: every peer, but
//                              the modem debug relay serves only peers named here)
//   access-word WORD           the engineering port's access word (its frames carry four
//                              characters; the port does not open without one)
//   reopen-privilege NAME      viewer, operator, admin or tech: the privilege of an
//                              engineering port reopened at a warm start (default operator)
//
// A file that others may read or write is not used (logged): the defaults hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sockaddr_in;

#define ENG_PORT_SETTINGS_FILE "/etc/qomd/engineering-ports"

struct ENG_PORT_SETTINGS {
    uint32_t address = 0;  // host order; 0 every address
    std::vector<std::pair<uint32_t, uint32_t>> allow;  // (network, mask) in host order
    std::string access_word;  // as the file gives it; empty when it gives none
    int reopen_privilege = 1;  // operator
};

// The settings as the file gives them now (defaults for what it lacks, or all of them when
// it is missing or not owner-only).
ENG_PORT_SETTINGS ENG_PORT_read_settings();

// The step of ENG_PORT_listen that failed.
enum ENG_PORT_STEP { ENG_PORT_SOCKET, ENG_PORT_FCNTL, ENG_PORT_BIND, ENG_PORT_LISTEN };

// A close-on-exec TCP socket with address reuse, bound to the settings' address and port,
// listening with the backlog; -1 with *failed (and errno) naming the step that failed.
int ENG_PORT_listen(uint16_t port, int backlog, ENG_PORT_STEP *failed);

// Waits up to engine_ms engine milliseconds (the engine's time scale applies) for fd to
// become readable: 1 readable, 0 time-out, -1 error (errno; a signal is waited through).
int ENG_PORT_wait_readable(int fd, uint32_t engine_ms);

// Accepts one connection (close-on-exec). A peer outside the allowed list (with named_only,
// any peer while the list is empty) is logged and closed: -2. Every connection taken is
// logged with its peer. -1 when accept fails (errno). *peer gets the peer's address when
// given.
int ENG_PORT_accept(int listen_fd, uint16_t port, struct sockaddr_in *peer, bool named_only = false);

// Bounds a blocking send on the connection to engine_ms engine milliseconds, so a client
// that stops reading stalls only its own service.
void ENG_PORT_send_timeout(int fd, uint32_t engine_ms);

// "A.B.C.D:PORT" of an address.
std::string ENG_PORT_peer_text(const struct sockaddr_in &peer);

// Records a failed attempt of a peer on a port (a wrong access word) and returns the pause,
// in engine milliseconds, before the peer is served again: 250 ms for its first failure,
// doubling with each further one up to 60 s; a peer without failures for 10 minutes starts
// afresh. Peers are told apart by address (host order) only.
uint32_t ENG_PORT_peer_failed(uint16_t port, uint32_t address);

// Logs "engineering port PORT: " and the line, its "%s" replaced by the peer's
// "A.B.C.D:PORT", at most once a minute (engine time) for one port, peer address and line;
// the next one logged counts those held back. The line is a constant of the caller.
void ENG_PORT_log_peer(uint16_t port, const struct sockaddr_in &peer, const char *line);
