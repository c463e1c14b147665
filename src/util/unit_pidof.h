// "pidof" read from /proc in the calling process, and its answer inside a unit root (both
// used by get_pidof).
#pragma once

#include <string>

// The ids of pidof's line less those of processes started for another unit root; when none
// is left, the ids (highest first) of this root's processes whose program or first argument
// has the name's last component (a program of the root runs from elsewhere).
std::string unit_root_pidof(const char *name, const std::string &pidof_line);

// The line "pidof NAME" prints (ids highest first, separated by a space; empty when none),
// found the way that program finds them but without running it: a NAME starting with '/'
// is the running program's path (links resolved; a program deleted since it started still
// counts), any other NAME is the first argument, its last component or, for a process
// that changed its arguments' text, the kernel's name of it. Ended processes not yet
// reaped are left out. *ok is false when /proc could not be read.
std::string proc_pidof(const char *name, bool *ok);
