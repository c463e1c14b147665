// The unit root: every fixed path of the system lives under the directory named by
// QOMD_ROOT, so several units (and tests) run side by side on one machine.
#pragma once

#include <string>

// Maps a fixed absolute path ("/tmp/vrex1", "/var/db/vrexcfg.db") under the unit root.
// With QOMD_ROOT unset or empty the path is returned unchanged.
std::string unit_path(const char *fixed);
inline std::string unit_path(const std::string &fixed) { return unit_path(fixed.c_str()); }

// The unit root itself ("" for the real root).
const std::string &unit_root();

// POSIX message-queue names are global to the kernel: a unit's queue name carries a
// suffix derived from its root ("/hp-notify" -> "/hp-notify.1a2b3c4d").
std::string unit_mq_name(const char *name);
// The same for the unit whose root is `root` ("" for the real root).
std::string unit_mq_name_in(const std::string &root, const char *name);

// Named queues outlive the processes that made them: removes every queue name the system
// uses for the unit at `root` (tests and sim/unit call it when a unit is gone for good).
void unit_mq_unlink_all(const std::string &root);

// Creates every missing directory of path (mode 0755); 0 or -1.
int unit_mkdirs(const std::string &path);
