// The folders, units and shelves a benchmark program makes under /tmp, gone when the program
// ends however it ends. A watcher process started with the first of them outlives the
// program: once the program is gone (an exit, an abort, a crash, a kill) it stops the units
// and shelves, ends every process that still runs from or names one of the folders, removes
// their message queues and the folders. A program that exits waits for it.
#pragma once

#include <functional>
#include <string>
#include <vector>

// A new folder "/tmp/qomd-TAG.XXXXXX", removed at the end; "" when none could be made.
std::string bench_root(const char *tag);

// The unit root of the engine the program runs itself: QOMD_ROOT when the caller gave one,
// else a folder of bench_root(tag) made on the first call and set as QOMD_ROOT.
const std::string &bench_program_root(const char *tag);

// A unit started with "sim/unit up" in a new folder, the extra environment entries given, after
// `prepare` (when given) laid out what the start should find there (DIR/sim/board); its root,
// or "" when it did not start. Stopped and removed at the end.
std::string bench_unit_up(const char *tag, const std::vector<std::string> &env = {},
                          const std::function<void(const std::string &)> &prepare = {});

// A shelf folder the caller lays out and starts with "sim/shelf up": stopped with
// "sim/shelf down" and removed at the end.
void bench_keep_shelf(const std::string &dir);

// Runs a program (argument vector; the environment with the entries given and QOMD_BUILD_DIR
// in place of the program's own) with its output discarded; its exit status, or -1.
int bench_run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});
