// "pidof" inside a unit root (used by get_pidof).
#pragma once

#include <string>

// The ids of pidof's line less those of processes started for another unit root; when none
// is left, the ids (highest first) of this root's processes whose program or first argument
// has the name's last component (a program of the root runs from elsewhere).
std::string unit_root_pidof(const char *name, const std::string &pidof_line);
