// The time zone on a real unit: the zone source and the compiled "/etc/localtime" follow
// the GMT offset and the DST window (zdump reads what zic made), the hardware clock is set
// through the machine-command seam, a DST window of one day is refused, and the unit time
// offset follows the unit's clock across the window's edges. The zone's case has a unit of its
// own (it reads the file the start wrote); the others share one.
#include "support/test_support.h"
#include "support/unit_params.h"

#include <ctime>
#include <functional>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string TS = "/management/mng-services/time-service/";

// What the suites share: the unit started with the time service's debug on, and what the
// test reads of it.
struct TimeServiceBase : ::testing::Test {
    const TestUnit *u = nullptr;  // the case's unit

    static void start(TestUnit &unit, UnitParams &p)
    {
        ASSERT_EQ(unit.up(), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.set(TS + "entity-debug", "0x10000", 5));
    }
    std::string zone_line() const
    {
        std::string text = test_read_file(u->path("/etc/ntp/Zone_qomd"));
        size_t at = text.find("\nZone\t");
        return at == std::string::npos ? "" : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    }
    std::string zdump(const char *years) const
    {
        std::string out;
        test_run({"zdump", "-i", "-c", years, u->path("/etc/localtime")}, &out);
        return out;
    }
    // The unit time offset the last computation handed to the engine.
    int last_offset() const
    {
        std::string out = test_read_file(u->path("/var/log/qomd.out"));
        const std::string key = "offset (";
        size_t at = out.rfind(key);
        return at == std::string::npos ? -1 : std::stoi(out.substr(at + key.size()));
    }
    // Sets the unit's clock to the UTC date given, as a test moves it (the machine's stays).
    void clock_at(int year, int month, int day, int hour, int minute) const
    {
        struct tm t = {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        time_t target = timegm(&t);
        test_write_file(u->path("/sim/clock"), std::to_string(long(target - time(nullptr))) + "\n");
    }
};

// A unit of its own: the zone file as the start wrote it.
struct TimeServiceFreshUnit : TimeServiceBase {
    TestUnit unit{"timesvc"};
    UnitParams p;

    void SetUp() override
    {
        u = &unit;
        start(unit, p);
    }
};

// One unit shared by the cases: each puts back the DST window's settings and the unit's clock
// it found.
struct TimeServiceUnit : TimeServiceBase {
    static TestUnit *unit;
    static UnitParams *p;
    std::vector<std::pair<std::string, std::string>> found;
    std::string clock;

    static void SetUpTestSuite()
    {
        unit = new TestUnit("timesvc");
        p = new UnitParams;
        start(*unit, *p);
    }
    static void TearDownTestSuite()
    {
        delete p;
        p = nullptr;
        delete unit;
        unit = nullptr;
    }
    void SetUp() override
    {
        u = unit;
        clock = test_read_file(unit->path("/sim/clock"));
        // The months first: a window whose start and end fall on one day is refused.
        for (const char *name : {"dst-start-month", "dst-end-month", "dst-start-day", "dst-end-day", "dst-offset"})
            found.emplace_back(TS + name, p->get(TS + name));
    }
    void TearDown() override
    {
        test_write_file(unit->path("/sim/clock"), clock.empty() ? "0\n" : clock);
        for (const auto &[path, value] : found)
            EXPECT_TRUE(p->set(path, value)) << path << " " << value;
    }
};
TestUnit *TimeServiceUnit::unit = nullptr;
UnitParams *TimeServiceUnit::p = nullptr;

TEST_F(TimeServiceFreshUnit, TheZoneFollowsTheOffsetAndTheWindow)
{
    EXPECT_EQ(zone_line(), "Zone\tZone_qomd\t00:00\tRule_qomd\tEST");
    ASSERT_TRUE(p.set(TS + "gmt-offset-hours", "-5"));
    EXPECT_EQ(zone_line(), "Zone\tZone_qomd\t-5:00\tRule_qomd\tEST");
    EXPECT_NE(zdump("2030,2031").find("\n-\t-\t-05\tEST\n"), std::string::npos) << zdump("2030,2031");
    EXPECT_EQ(last_offset(), -18000);
    // West of GMT the minutes are west too.
    ASSERT_TRUE(p.set(TS + "gmt-offset-hours", "-3"));
    ASSERT_TRUE(p.set(TS + "gmt-offset-minutes", "30"));
    EXPECT_EQ(zone_line(), "Zone\tZone_qomd\t-3:30\tRule_qomd\tEST");
    EXPECT_NE(zdump("2030,2031").find("\n-\t-\t-0330\tEST\n"), std::string::npos) << zdump("2030,2031");
    EXPECT_EQ(last_offset(), -12600);
    // A one-hour DST from March 25 to October 28, in the rules and in what zic made of them.
    ASSERT_TRUE(p.set(TS + "dst-start-month", "Mar"));
    ASSERT_TRUE(p.set(TS + "dst-start-day", "25"));
    ASSERT_TRUE(p.set(TS + "dst-end-day", "28"));
    ASSERT_TRUE(p.set(TS + "dst-offset", "1"));
    std::string source = test_read_file(unit.path("/etc/ntp/Zone_qomd"));
    EXPECT_NE(source.find("Rule\tRule_qomd\tmin\tmax\t-\tMar\t25\t02:00\t1\tD\n"), std::string::npos) << source;
    EXPECT_NE(source.find("Rule\tRule_qomd\tmin\tmax\t-\tOct\t28\t02:00\t0\tD\n"), std::string::npos) << source;
    std::string dump = zdump("2030,2031");
    EXPECT_NE(dump.find("\n2030-03-25\t03\t-0230\tEST\t1\n2030-10-28\t01\t-0330\tEST\n"), std::string::npos)
        << dump;
    EXPECT_EQ(p.get(TS + "dst-start-month"), "Mar");
    // Each change set the hardware clock through the seam; the machine's was never touched.
    std::string commands = test_read_file(unit.path("/var/log/machine_commands"));
    EXPECT_NE(commands.find("hwclock\t--systohc\n"), std::string::npos) << commands;
}

// A start with the settings the installed zone was compiled from replaces nothing (the same
// file, no compile left behind); a changed setting, or an installed zone changed by hand or
// by its mode, is compiled and installed anew.
TEST_F(TimeServiceFreshUnit, AStartInstallsTheZoneOnlyWhenSomethingChanged)
{
    const std::string installed = unit.path("/etc/localtime");
    auto stat_of = [&] {
        struct stat st = {};
        EXPECT_EQ(lstat(installed.c_str(), &st), 0);
        return st;
    };
    auto restart = [&] { return unit.down() == 0 && unit.up() == 0 && p.connect(unit); };
    const ino_t started = stat_of().st_ino;
    ASSERT_TRUE(p.set(TS + "gmt-offset-hours", "-5"));
    const struct stat set = stat_of();
    EXPECT_NE(set.st_ino, started);
    const std::string zone = test_read_file(installed);
    ASSERT_TRUE(restart());
    EXPECT_EQ(stat_of().st_ino, set.st_ino);
    EXPECT_EQ(test_read_file(installed), zone);
    EXPECT_NE(zdump("2030,2031").find("\n-\t-\t-05\tEST\n"), std::string::npos) << zdump("2030,2031");
    struct Case {
        const char *what;
        std::function<void()> change;
    } cases[] = {
        {"edited", [&] { test_write_file(installed, zone.substr(0, zone.size() / 2)); }},
        {"its mode", [&] { ASSERT_EQ(chmod(installed.c_str(), 0600), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        const ino_t before = stat_of().st_ino;
        ASSERT_TRUE(restart());
        EXPECT_NE(stat_of().st_ino, before);
        EXPECT_EQ(stat_of().st_mode & 07777, set.st_mode & 07777);
        EXPECT_EQ(test_read_file(installed), zone);
    }
}

TEST_F(TimeServiceUnit, AWindowThatStartsAndEndsOnOneDayIsRefused)
{
    ASSERT_TRUE(p->set(TS + "dst-start-day", "1"));
    ASSERT_TRUE(p->set(TS + "dst-end-day", "1"));
    EXPECT_EQ(p->set_code(TS + "dst-start-month", "Oct"), 4000);
    EXPECT_EQ(p->get(TS + "dst-start-month"), "Apr");
    EXPECT_EQ(p->set_code(TS + "dst-start-month", "Foo"), 23);  // no month of that name
    ASSERT_TRUE(p->set(TS + "dst-end-day", "2"));
    EXPECT_EQ(p->set_code(TS + "dst-start-month", "Oct"), 0);
    EXPECT_EQ(p->set_code(TS + "dst-end-day", "1"), 4000);
}

TEST_F(TimeServiceUnit, TheUnitOffsetFollowsTheUnitClockAcrossTheWindowsEdges)
{
    ASSERT_TRUE(p->set(TS + "dst-start-month", "Mar"));
    ASSERT_TRUE(p->set(TS + "dst-start-day", "25"));
    ASSERT_TRUE(p->set(TS + "dst-end-day", "28"));
    struct Row {
        int month, day, hour, minute, offset;
    } rows[] = {
        {3, 25, 1, 59, 0}, {3, 25, 2, 0, 3600}, {10, 28, 1, 59, 3600}, {10, 28, 2, 0, 0}, {12, 1, 12, 0, 0},
    };
    for (const Row &r : rows) {
        clock_at(2030, r.month, r.day, r.hour, r.minute);
        // Computed afresh by a set of the DST offset.
        ASSERT_TRUE(p->set(TS + "dst-offset", "0"));
        ASSERT_TRUE(p->set(TS + "dst-offset", "1"));
        EXPECT_EQ(last_offset(), r.offset) << r.month << "/" << r.day << " " << r.hour << ":" << r.minute;
    }
    // A window from October to March never adds DST to the unit offset.
    ASSERT_TRUE(p->set(TS + "dst-start-month", "Oct"));
    ASSERT_TRUE(p->set(TS + "dst-end-month", "Mar"));
    clock_at(2030, 12, 1, 12, 0);
    ASSERT_TRUE(p->set(TS + "dst-offset", "2"));
    EXPECT_EQ(last_offset(), 0);
}

}  // namespace
