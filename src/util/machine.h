// The seam for actions that change the machine itself (system clock, hardware clock,
// reboot, services): done for real on the board, recorded instead in a unit root, where
// "/var/log/machine.log" of the root gets one line per action for tests to read.
#pragma once

#include <sys/time.h>

// True in a unit root, where machine actions are recorded instead of done.
bool machine_recorded();
// Sets the system clock; 0 or -1 (errno set).
int machine_settimeofday(const struct timeval *tv);
// Runs a fixed command line that changes the machine through runner (the caller's way of
// running it) and returns its result; in a unit root records the line and returns 0.
int machine_run(const char *line, int (*runner)(const char *line));
