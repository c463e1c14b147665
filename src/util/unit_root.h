// The unit root: every fixed path of the system lives under the directory named by
// QOMD_ROOT, so several units (and tests) run side by side on one machine.
#pragma once

#include <cstdint>
#include <string>

// Maps a fixed absolute path ("/tmp/vrex1", "/var/db/vrexcfg.db") under the unit root.
// With QOMD_ROOT unset or empty the path is returned unchanged.
std::string unit_path(const char *fixed);
inline std::string unit_path(const std::string &fixed) { return unit_path(fixed.c_str()); }

// Board addresses in a unit root. DIR/sim/udp holds the unit's own loopback address
// ("address A.B.C.D") and "host BOARD LOOPBACK [ROOT]" lines that say where the unit reaches
// another board's address; the file is read again when it changes. Addresses are in host
// byte order.
// The unit's own address (sockets that talk to peers bind it, so peers see who called);
// 0 (any) outside a unit root or without the line.
uint32_t unit_own_address();
// Where the unit reaches a board address: the LOOPBACK of its "host" line, or the address
// itself when no line names it (and outside a unit root).
uint32_t unit_map_address(uint32_t board);

// The unit root itself ("" for the real root).
const std::string &unit_root();

// Whether the unit's threads and switching daemons take the real-time priorities they ask
// for: not when QOMD_REALTIME is "0". A simulated unit shares its host's cores with other
// units and programs (sim/unit sets it unless told otherwise): real-time threads that spin
// (the sanitizers' own locks do) would keep a normal-priority holder of the lock, and the
// host, from running on a machine with few cores.
bool unit_realtime();

// POSIX message-queue names are global to the kernel: a unit's queue name carries a
// suffix derived from its root ("/hp-notify" -> "/hp-notify.1a2b3c4d").
std::string unit_mq_name(const char *name);
// The same for the unit whose root is `root` ("" for the real root).
std::string unit_mq_name_in(const std::string &root, const char *name);

// Named queues outlive the processes that made them: removes every queue name the system
// uses for the unit at `root` (tests and sim/unit call it when a unit is gone for good).
void unit_mq_unlink_all(const std::string &root);

// unit_path(fixed) as one word of a shell line (single-quoted, a quote in it escaped), for
// the shell lines the system runs with a program of the unit.
std::string unit_shell_path(const char *fixed);

// Creates every missing directory of path (mode 0755); 0 or -1.
int unit_mkdirs(const std::string &path);
