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
// one, only the unit's own processes (unit_owns_process) are looked at, a name by path
// also names the root's copy of the program, and when none answers to the name the line
// holds those whose program or first argument has the name's last component (a program of
// the root run from elsewhere). *ok is false when /proc could not be read.
std::vector<std::string> pidof_each(const std::vector<const char *> &names, bool *ok);

// Whether the process is the unit's own: always outside a unit root; inside one, this
// process, a live process started for the root (its environment names it as QOMD_ROOT) or
// one living in the network the unit's management daemons share (the unit's own namespace
// under "sim/unit up --netns", else the one held for them, see sim/agents-lib). Never a
// process of the machine or of another unit. When false, *unknown (when given) tells
// whether that is only because the process's files could not be read (out of descriptors).
bool unit_owns_process(long pid, bool *unknown = nullptr);
