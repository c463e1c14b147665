// The unit's wall clock. In a unit root the machine's clock is never set: the seconds in
// "sim/clock" (a signed decimal number, missing means 0) are added to it instead, so a test
// moves the unit's clock without touching the machine's.
#pragma once

#include <cstdint>
#include <ctime>

// The unit's wall-clock seconds.
time_t unit_clock_now();
// The seconds the unit's clock runs ahead of the machine's (0 outside a unit root).
long unit_clock_offset();

// Dates and local times that hold past 2038 whatever the width of time_t (32 bits on the
// board): a date's days from 1970-01-01 in the Gregorian calendar (negative before), and
// seconds since 1970 as local time. Seconds that time_t holds are localtime_r's; past its
// end they take the zone's offset at its last second. false when no zone offset was had.
int64_t unit_civil_days(int year, int month, int day);
bool unit_local_time(int64_t seconds, struct tm *out);
