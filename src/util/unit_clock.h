// The unit's wall clock. In a unit root the machine's clock is never set: the seconds in
// "sim/clock" (a signed decimal number, missing means 0) are added to it instead, so a test
// moves the unit's clock without touching the machine's.
#pragma once

#include <ctime>

// The unit's wall-clock seconds.
time_t unit_clock_now();
// The seconds the unit's clock runs ahead of the machine's (0 outside a unit root).
long unit_clock_offset();
