// An operator's time-slot list for a trail row: arbitrary text; a list taken holds a count
// of ten or less, and the text it prints back parses to the same bytes.
#include "Trails/trails_internal.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    uint8_t list[TRAILS_TRAIL_TIME_SLOT_STR_SIZE] = {};
    if (TRAILS_ParseTimeSlots(text.data(), list) != 0)
        return 0;
    if (list[0] > TRAILS_MAX_TS_PER_TRAIL)
        std::abort();
    char printed[64];
    std::snprintf(printed, sizeof printed, "(%d) %d %d %d %d %d %d %d %d %d %d", list[0], list[1], list[2], list[3],
                  list[4], list[5], list[6], list[7], list[8], list[9], list[10]);
    uint8_t again[TRAILS_TRAIL_TIME_SLOT_STR_SIZE] = {};
    if (TRAILS_ParseTimeSlots(printed, again) != 0 || std::memcmp(list, again, sizeof list) != 0)
        std::abort();
    return 0;
}
