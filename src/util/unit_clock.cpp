// The unit clock: the machine's clock plus the root's offset file.
#include "util/unit_clock.h"

#include "util/unit_root.h"

#include <cstdio>
#include <cstring>
#include <limits>

long unit_clock_offset()
{
    if (unit_root().empty())
        return 0;
    FILE *f = std::fopen(unit_path("/sim/clock").c_str(), "re");
    if (f == nullptr)
        return 0;
    long seconds = 0;
    // Text that does not start with a number counts as no offset, like a missing file.
    if (std::fscanf(f, "%ld", &seconds) != 1)
        seconds = 0;
    std::fclose(f);
    return seconds;
}

time_t unit_clock_now() { return time(nullptr) + time_t(unit_clock_offset()); }

int64_t unit_civil_days(int year, int month, int day)
{
    // Years from March, so that the leap day ends its year; eras of 400 years.
    const int64_t y = int64_t(year) - (month <= 2);
    // Division truncates toward zero, so negative years are shifted first: y = -1 gives era -1 and
    // yoe 399, never a negative yoe.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the March-based year, from 0: 1 March gives 0, and 29 February (month index 11) gives
    // 337 + 28 = 365.
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

namespace {

// The date of a day number (the inverse of unit_civil_days).
void civil_date(int64_t days, struct tm *out)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters only on an era's final
    // day: doe 146096 gives 145999 / 365 = 399, where 146000 would give 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t month = mp + (mp < 10 ? 3 : -9);
    const int64_t year = yoe + era * 400 + (month <= 2);
    out->tm_mday = int(doy - (153 * mp + 2) / 5 + 1);
    out->tm_mon = int(month - 1);
    out->tm_year = int(year - 1900);
    const int64_t jan1 = unit_civil_days(int(year), 1, 1);
    out->tm_yday = int(days - 719468 - jan1);
    // Adding 11 keeps the remainder positive and puts day 0 on 4, Thursday; day -1 gives 10 % 7 =
    // 3.
    out->tm_wday = int(((days - 719468) % 7 + 11) % 7);  // 1970-01-01 was a Thursday
}

}  // namespace

bool unit_local_time(int64_t seconds, struct tm *out)
{
    constexpr int64_t first = int64_t(std::numeric_limits<time_t>::min());
    constexpr int64_t last = int64_t(std::numeric_limits<time_t>::max());
    if (seconds >= first && seconds <= last) {
        time_t t = time_t(seconds);
        return localtime_r(&t, out) != nullptr;
    }
    // Reached only where time_t is narrower than 64 bits; the nearest end it can hold supplies the
    // zone.
    time_t edge = seconds > last ? std::numeric_limits<time_t>::max() : std::numeric_limits<time_t>::min();
    struct tm zone;
    if (localtime_r(&edge, &zone) == nullptr)
        return false;
    const int64_t local = seconds + zone.tm_gmtoff;
    int64_t days = local / 86400, rest = local % 86400;
    // Second -1 divides to day 0, rest -1; this makes it 23:59:59 of day -1.
    if (rest < 0) {
        rest += 86400;
        days--;
    }
    std::memset(out, 0, sizeof *out);
    civil_date(days, out);
    out->tm_hour = int(rest / 3600);
    out->tm_min = int(rest / 60 % 60);
    out->tm_sec = int(rest % 60);
    out->tm_isdst = zone.tm_isdst;
    out->tm_gmtoff = zone.tm_gmtoff;
    out->tm_zone = zone.tm_zone;
    return true;
}
