// A stand-alone unit that starts with an empty trail table makes its default trails (one per
// E1/T1 port the radio carries, which enables those ports). Suites about other modules that
// expect the ports free wait for them and delete them, as an operator would.
#pragma once

#include "support/test_support.h"

#include <string>

// Waits (up to timeout_ms) until the start of the unit in root has made its default trails
// (or stopped at one refused), looking at its log from the size `from`.
inline bool test_wait_default_trails(const std::string &root, size_t from = 0, int timeout_ms = 60000)
{
    return test_wait_for(
        [&] {
            std::string log = test_read_file(root + "/var/log/qomd.log");
            return log.size() > from && log.find("TRAILS: default trails ", from) != std::string::npos;
        },
        timeout_ms);
}

// The same wait, then every trail deleted; false when they never came or the delete failed.
inline bool test_drop_default_trails(const std::string &root, size_t from = 0, int timeout_ms = 60000)
{
    if (!test_wait_default_trails(root, from, timeout_ms))
        return false;
    std::string file = root + "/drop-trails.cli", out;
    test_write_file(file, "cd /interfaces/pdh/trails\ndel-all-trails\nshow-all-trails\n");
    test_run({test_build_dir() + "/src/vrexsh", "-l", "-s", file}, &out, {"QOMD_ROOT=" + root, "TZ=UTC"});
    return out.find("Source  Dest1") != std::string::npos && out.find("IndexInDb") == std::string::npos;
}

inline bool test_drop_default_trails(const TestUnit &unit, size_t from = 0, int timeout_ms = 60000)
{
    return test_drop_default_trails(unit.root, from, timeout_ms);
}
