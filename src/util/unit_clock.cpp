// The unit clock: the machine's clock plus the root's offset file.
#include "util/unit_clock.h"

#include "util/unit_root.h"

#include <cstdio>

long unit_clock_offset()
{
    if (unit_root().empty())
        return 0;
    FILE *f = std::fopen(unit_path("/sim/clock").c_str(), "re");
    if (f == nullptr)
        return 0;
    long seconds = 0;
    if (std::fscanf(f, "%ld", &seconds) != 1)
        seconds = 0;
    std::fclose(f);
    return seconds;
}

time_t unit_clock_now() { return time(nullptr) + time_t(unit_clock_offset()); }
