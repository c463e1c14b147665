// Dates and local times past 2038 on every processor: a 32-bit time_t (the board's) ends in
// January 2038, and the system's 32-bit seconds counts and account dates go on to 2106.
#include "util/unit_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

struct UtcZone {
    UtcZone()
    {
        const char *tz = std::getenv("TZ");
        had = tz != nullptr;
        if (had)
            before = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UtcZone()
    {
        if (had)
            setenv("TZ", before.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool had = false;
    std::string before;
};

std::string text(int64_t seconds)
{
    struct tm tm {};
    if (!unit_local_time(seconds, &tm))
        return "no time";
    char out[64];
    strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S %a day %j", &tm);
    return out;
}

}  // namespace

TEST(UnitClock, CivilDaysCountFrom1970InEveryCentury)
{
    struct {
        int y, m, d;
        int64_t days;
    } cases[] = {
        {1970, 1, 1, 0},        {1969, 12, 31, -1},     {1900, 3, 1, -25508},  {2000, 2, 29, 11016},
        {2000, 3, 1, 11017},    {2038, 1, 19, 24855},   {2038, 1, 20, 24856},  {2099, 1, 2, 47118},
        {2100, 3, 1, 47541},    {2106, 2, 7, 49710},    {2400, 2, 29, 157113},
    };
    for (const auto &c : cases)
        EXPECT_EQ(unit_civil_days(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
}

TEST(UnitClock, LocalTimeHoldsPast2038)
{
    UtcZone utc;
    // Where time_t holds the value it is localtime_r's; past a 32-bit time_t's end too.
    EXPECT_EQ(text(0), "1970-01-01 00:00:00 Thu day 001");
    EXPECT_EQ(text(2147483647), "2038-01-19 03:14:07 Tue day 019");
    EXPECT_EQ(text(2147483648LL), "2038-01-19 03:14:08 Tue day 019");
    EXPECT_EQ(text(4102444800LL), "2100-01-01 00:00:00 Fri day 001");
    EXPECT_EQ(text(4107542400LL), "2100-03-01 00:00:00 Mon day 060");  // 2100 has no 29 February
    EXPECT_EQ(text(4294967295LL), "2106-02-07 06:28:15 Sun day 038");
    EXPECT_EQ(text(int64_t(47118) * 86400), "2099-01-02 00:00:00 Fri day 002");
}
