// "pidof" read from /proc in the calling process, and its answer inside a unit root (both
// used by get_pidof).
#pragma once

#include <string>
#include <vector>

// The line "pidof NAME" prints (ids highest first, separated by a space; empty when none),
// found the way that program finds them but without running it: a NAME starting with '/'
// is the running program's path (links resolved; a program deleted since it started still
// counts), any other NAME is the first argument, its last component or, for a process
// that changed its arguments' text, the kernel's name of it. Ended processes not yet
// reaped are left out. *ok is false when /proc could not be read.
std::string proc_pidof(const char *name, bool *ok);

// get_pidof's lines for several names from one walk of /proc (a start of the switching
// daemons asks for six at a time). Outside a unit root each is proc_pidof's line; inside
// one, that line less the processes started for another root (their environment names it
// as QOMD_ROOT) or, when none is left, the ids of this root's processes whose program or
// first argument has the name's last component (a program of the root runs from
// elsewhere). *ok is false when /proc could not be read.
std::vector<std::string> pidof_each(const std::vector<const char *> &names, bool *ok);
