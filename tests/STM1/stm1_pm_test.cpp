// The STM-1 line PM on a started E1 unit with the STM-1 board: errors the mapper reports
// (TMUX 245 errored blocks, TMUX 100/101 B2 errors behind the driver's BBE, ES and SES)
// reach "pm-15" capped, an invalid second (loss of signal in TMUX 61) marks both intervals,
// and the closed quarters add up in "pm-24". PM intervals are shortened with the PM
// service's time factor.
#include "STM1/stm1_unit.h"

#include "util/bytes.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using namespace stm1_unit;

namespace {

const std::string FACTOR = "/management/mng-services/pm-service/debug-time-factor";

// The counter of a viewer line "ES:%u, SES:%u, EB:%u, BBE:%u, integrity:V" (-1: missing).
long field(const std::string &line, const std::string &name)
{
    size_t at = line.find(name + ":");
    return at == std::string::npos ? -1 : std::stol(line.substr(at + name.size() + 1));
}

struct Stm1Pm : SharedUnit<Stm1Pm, Stm1Base> {
    static constexpr const char *TAG = "stm1pm";

    void start()
    {
        unit.board(test_board({{"daughter-board", "stm1"}}));
        ASSERT_EQ(unit.up(stm1_env()), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.becomes(STM1 + "entity-state", "ready", 60000));
    }
    void TearDown() override
    {
        set_reg("mapper", TMUX + 245, 0);
        set_reg("mapper", TMUX + 61, 0);
        EXPECT_TRUE(p.set(STM1 + "admin", "enable"));
        EXPECT_TRUE(p.set(FACTOR, "1"));
    }
    std::string pm(const char *name, int k) { return p.get(STM1 + name + "[" + std::to_string(k) + "]"); }
};

TEST_F(Stm1Pm, ErrorsAreCappedPerQuarterAndTheDaySumsTheCappedQuarters)
{
    ASSERT_TRUE(p.set(FACTOR, "10"));  // a quarter of 90 engine seconds
    // The quarter the factor changed in is not a whole one, nor may the next be: the flood
    // starts in a quarter begun after the change.
    std::string first = pm("pm-15", 1);
    ASSERT_TRUE(test_wait_for([&] { return pm("pm-15", 1) != first; }, 20000));
    // The day before any error; quarters may close at any point from here on, and each adds
    // its capped record to the day.
    std::string day_before = pm("pm-24", 0), closed_day = pm("pm-24", 1);
    // One second of 0xFFFFFF B2 errors (the driver clears them on read) and a steady flood of
    // errored blocks: both overflow a quarter's limit at once.
    set_reg("mapper", TMUX + 245, 8000000);
    auto b2_second = [&] {
        set_reg("mapper", TMUX + 101, 0xFF);
        set_reg("mapper", TMUX + 100, 0xFFFF);
    };
    b2_second();
    // The B2 second's quarter, current or (on a loaded machine) closed already. The driver
    // reads the two counters and then writes them zero: a write of ours that lands between
    // its read and its clear is gone, as on a board a count arriving there would be. Such a
    // second, still uncounted once the driver took the counters, is written again.
    std::string now;
    auto written = std::chrono::steady_clock::now();
    ASSERT_TRUE(test_wait_for([&] {
        for (int k : {0, 1})
            if (field(now = pm("pm-15", k), "BBE") == 2160000)
                return true;
        if (std::chrono::steady_clock::now() - written > std::chrono::seconds(3) && mapper(TMUX + 100) == 0 &&
            mapper(TMUX + 101) == 0 && field(pm("pm-15", 0), "BBE") == 0 && field(pm("pm-15", 1), "BBE") <= 0) {
            b2_second();
            written = std::chrono::steady_clock::now();
        }
        return false;
    }, 30000)) << now;
    EXPECT_EQ(field(now, "EB"), 7200000) << now;
    EXPECT_GE(field(now, "ES"), 1) << now;
    EXPECT_GE(field(now, "SES"), 1) << now;
    ASSERT_EQ(now.rfind("ES:", 0), 0u) << now;  // ES, SES, EB, BBE in that order
    EXPECT_LT(now.find("SES:"), now.find("EB:"));
    EXPECT_LT(now.find("EB:"), now.find("BBE:"));
    // The quarter closes: its capped record is what the day gains, and the new quarter starts
    // from the snapshot, not from the driver's old totals.
    ASSERT_TRUE(test_wait_for([&] { return field(pm("pm-15", 1), "BBE") == 2160000; }, 20000)) << pm("pm-15", 1);
    set_reg("mapper", TMUX + 245, 0);
    std::string day = pm("pm-24", 0), closed = pm("pm-15", 1);
    // A day that ended meanwhile (a day is 864 real seconds here) holds the first part.
    long gained[4];
    const char *names[] = {"BBE", "EB", "ES", "SES"};
    for (int i = 0; i < 4; i++)
        gained[i] = field(day, names[i]) - field(day_before, names[i]);
    if (pm("pm-24", 1) != closed_day) {
        std::string ended = pm("pm-24", 1);
        for (int i = 0; i < 4; i++)
            gained[i] = field(ended, names[i]) - field(day_before, names[i]) + field(day, names[i]);
    }
    EXPECT_EQ(gained[0], 2160000) << day_before << day;
    EXPECT_EQ(gained[1] % 7200000, 0) << day_before << day;
    EXPECT_GE(gained[2], field(closed, "ES")) << day << closed;
    EXPECT_LE(field(closed, "ES"), 900);
    EXPECT_LE(field(closed, "SES"), 900);
    now = pm("pm-15", 0);  // a whole quarter of valid seconds
    EXPECT_LT(field(now, "BBE"), 2160000) << now;
    EXPECT_NE(now.find("integrity:V"), std::string::npos) << now;
}

TEST_F(Stm1Pm, AnInvalidSecondMarksBothIntervalsAndAddsNothing)
{
    set_reg("mapper", TMUX + 61, 0x4);  // loss of signal: the driver flags the second
    set_reg("mapper", TMUX + 245, 5);
    ASSERT_TRUE(test_wait_for([&] { return pm("pm-15", 0).find("integrity:X") != std::string::npos; }, 20000))
        << pm("pm-15", 0);
    EXPECT_NE(pm("pm-24", 0).find("integrity:X"), std::string::npos) << pm("pm-24", 0);
    // Five engine seconds add nothing. The X may be the factor's change at the last test's
    // end, and a second sampled just before the loss of signal still be counted; a quarter
    // that ends meanwhile starts anew: the window is tried again.
    bool still = false;
    std::string seen;
    for (int round = 0; round < 5 && !still; round++) {
        std::string closed = pm("pm-15", 1);
        long eb = field(pm("pm-15", 0), "EB");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        long later = field(pm("pm-15", 0), "EB");
        seen += std::to_string(eb) + " -> " + std::to_string(later) + "\n";
        still = pm("pm-15", 1) == closed && later == eb;
    }
    EXPECT_TRUE(still) << seen;
}

TEST_F(Stm1Pm, ADisabledInterfaceDoesNotCloseItsQuarter)
{
    ASSERT_TRUE(p.set(FACTOR, "100"));  // a quarter of 9 engine seconds
    set_reg("mapper", TMUX + 245, 1);
    ASSERT_TRUE(test_wait_for([&] { return field(pm("pm-15", 1), "EB") > 0; }, 20000)) << pm("pm-15", 1);
    ASSERT_TRUE(p.set(STM1 + "admin", "disable"));
    ASSERT_TRUE(test_wait_for([&] { return pm("pm-15", 0).find("integrity:X") != std::string::npos; }, 20000));
    std::string last = pm("pm-15", 1), current = pm("pm-15", 0);
    // Three real seconds are over three quarters of engine time.
    for (int i = 0; i < 15; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(pm("pm-15", 1), last);
        ASSERT_EQ(pm("pm-15", 0), current);
    }
}

// Each second's errors are counted once in "pm-15" while a technician closes the driver's
// interval from the test menu over and over on a client thread: never lost to the close,
// never counted again after it.
TEST_F(Stm1Pm, EverySecondCountsOnceWhileTheMenuClosesTheDriversInterval)
{
    std::atomic<bool> stop{false};
    std::atomic<int> closes{0};
    std::thread technician([&] {
        RequestClient c;
        if (!c.connect(unit.path("/tmp/vrex1")))
            return;
        RequestReply r;
        if (!c.call(FID_DM_EntityFind, {rq_str("/interfaces/sdh/stm1"), rq_out(4)}, &r) || r.data.size() < 4)
            return;
        uint32_t id = be_get32(reinterpret_cast<const uint8_t *>(r.data.data()));
        RequestHeader h;
        h.privilege = 5;
        while (!stop) {
            RequestReply done;
            if (!c.call(FID_CMD_ExecCommand, {rq_int(id), rq_str("debug-set-test"), rq_str("debug-set-test 22")},
                        &done, h) ||
                done.retval != 0)
                return;
            closes++;
        }
    });
    int counted = 0;
    for (int round = 0; round < 40 && counted < 8; round++) {
        // A quarter that ends during the round starts its record again: the round is not judged.
        std::string closed = pm("pm-15", 1), now = pm("pm-15", 0);
        long bbe = field(now, "BBE"), es = field(now, "ES");
        ASSERT_EQ(board("b2 100"), "ok");
        ASSERT_TRUE(test_wait_for([&] { return field(now = pm("pm-15", 0), "BBE") != bbe || pm("pm-15", 1) != closed; },
                                  20000))
            << now;
        if (pm("pm-15", 1) != closed) {
            // The quarter ended before the second was counted, or after: the errors are in
            // the closed quarter or the new one, and the next round starts without them.
            EXPECT_TRUE(test_wait_for([&] {
                return field(pm("pm-15", 1), "BBE") >= bbe + 100 || field(pm("pm-15", 0), "BBE") >= 100;
            }, 20000));
            continue;
        }
        EXPECT_EQ(field(now, "BBE"), bbe + 100) << now;
        EXPECT_EQ(field(now, "ES"), es + 1) << now;
        counted++;
    }
    stop = true;
    technician.join();
    EXPECT_EQ(counted, 8);
    EXPECT_GT(closes.load(), 8);
}

}  // namespace
