/*
 * Checks the engine's timers: firing order, restart, stop, a callback that restarts its own timer,
 * and deadlines beyond the 32-bit clock's wrap. Most cases build TaggedTimers with make(), start
 * them and wait until record() has put enough tags into the fixture's Fired. Callbacks run on the
 * timer thread while the test polls, so what both sides touch is behind a mutex or atomic. The
 * timers live on the test's stack and must have fired or been stopped before the case ends.
 */
#include "engine/vrex.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// Records the order in which callbacks ran and on which thread source.
struct Fired {
    // Guards both vectors: add() grows them on the timer thread while the test reads them.
    std::mutex m;
    std::vector<int> order;
    std::vector<int> sources;
    void add(int tag)
    {
        std::lock_guard<std::mutex> g(m);
        order.push_back(tag);
        sources.push_back(DM_GetSource());
    }
    size_t size()
    {
        std::lock_guard<std::mutex> g(m);
        return order.size();
    }
    std::vector<int> get()
    {
        std::lock_guard<std::mutex> g(m);
        return order;
    }
};

struct TaggedTimer {
    // Must stay the first member, since record() casts the DM_Timer pointer it is given back to
    // the whole TaggedTimer.
    DM_Timer t;
    int tag;
    Fired *fired;
};

void record(DM_Timer *t, void *)
{
    auto *tt = reinterpret_cast<TaggedTimer *>(t);
    tt->fired->add(tt->tag);
}

class Timers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(timers_init(), 0); }
    // Prepares a timer without starting it; the tag is what ends up in fired.order when it
    // expires.
    void make(TaggedTimer &tt, int tag)
    {
        tt.t.callback = record;
        tt.t.arg = nullptr;
        tt.tag = tag;
        tt.fired = &fired;
        timer_init(&tt.t);
    }
    Fired fired;
};

}  // namespace

TEST_F(Timers, FireInDeadlineOrderWithDeltaDelays)
{
    TaggedTimer a, b, c;
    make(a, 300);
    make(b, 100);
    make(c, 200);
    uint32_t before = uint32_t(DM_GetTimeMs());
    timer_start(&a.t, 300);
    timer_start(&b.t, 100);
    timer_start(&c.t, 200);
    // Time spent between the starts makes the deltas uneven, so it is added to the tolerance
    // below.
    uint32_t passed = DM_ElapsedMs(before);
    // The list holds deltas: each timer waits 100 ms after the one before it (less what
    // passed between the starts for the first). "show-timers" prints the list.
    testing::internal::CaptureStdout();
    sDM_ShowTimers();
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<unsigned long> delays;
    // Takes the number after each '(' on the first line only; the rest of the output is left out.
    // Deadlines of 100, 200 and 300 should give three numbers near 100.
    for (size_t at = out.find('('); at != std::string::npos && at < out.find('\n'); at = out.find('(', at + 1))
        delays.push_back(std::strtoul(out.c_str() + at + 1, nullptr, 10));
    ASSERT_EQ(delays.size(), 3u) << out;
    for (unsigned long d : delays)
        EXPECT_NEAR(double(d), 100.0, 10.0 + passed) << out;
    ASSERT_TRUE(test_wait_for([&] { return fired.size() == 3; }));
    EXPECT_EQ(fired.get(), (std::vector<int>{100, 200, 300}));
    // get() copies only the order, so the sources are read under the lock here.
    std::lock_guard<std::mutex> g(fired.m);
    EXPECT_EQ(fired.sources, (std::vector<int>{SRC_TIMER, SRC_TIMER, SRC_TIMER}));
}

TEST_F(Timers, EqualDeadlinesFireInStartOrderAndZeroFiresAtOnce)
{
    TaggedTimer a, b, z;
    make(a, 1);
    make(b, 2);
    make(z, 0);
    timer_start(&a.t, 50);
    timer_start(&b.t, 50);
    // Started last, yet its tag 0 must come first, ahead of two timers already waiting.
    timer_start(&z.t, 0);
    ASSERT_TRUE(test_wait_for([&] { return fired.size() == 3; }));
    EXPECT_EQ(fired.get(), (std::vector<int>{0, 1, 2}));
}

TEST_F(Timers, RestartMovesTheDeadlineAndStopCancels)
{
    TaggedTimer a, s;
    make(a, 1);
    make(s, 2);
    int32_t start = DM_GetTimeMs();
    timer_start(&a.t, 50);
    timer_start(&s.t, 60);
    timer_start(&a.t, 400);  // the 50 ms deadline is gone
    timer_stop(&s.t);
    timer_stop(&s.t);  // stopping a stopped timer does nothing
    ASSERT_TRUE(test_wait_for([&] { return fired.size() == 1; }));
    // Had the 50 ms deadline survived, or `s` fired at 60, the wait would have ended well before
    // 400.
    EXPECT_GE(DM_ElapsedMs(uint32_t(start)), 400u);
    DM_Delay(100);
    EXPECT_EQ(fired.get(), (std::vector<int>{1}));
}

namespace {

std::mutex gate_m;
std::condition_variable gate_cv;
bool gate_open = false, gate_entered = false;

void blocker(DM_Timer *, void *)
{
    std::unique_lock<std::mutex> l(gate_m);
    gate_entered = true;
    gate_cv.notify_all();
    // The wait releases gate_m while it sleeps, which lets the test take it and open the gate;
    // until then the timer thread is held in this callback.
    gate_cv.wait(l, [] { return gate_open; });
}

}  // namespace

TEST_F(Timers, StoppedAfterDeadlineBeforeExpiryIsNeverCalled)
{
    DM_Timer busy;
    busy.callback = blocker;
    timer_init(&busy);
    TaggedTimer late;
    make(late, 7);
    timer_start(&busy, 0);
    timer_start(&late.t, 20);
    {
        std::unique_lock<std::mutex> l(gate_m);
        // Goes on only once the blocker is running, so the timer thread cannot serve `late`.
        ASSERT_TRUE(gate_cv.wait_for(l, std::chrono::seconds(10), [] { return gate_entered; }));
    }
    DM_Delay(100);  // the deadline of `late` passes while the timer thread is busy
    timer_stop(&late.t);
    {
        std::lock_guard<std::mutex> l(gate_m);
        gate_open = true;
    }
    gate_cv.notify_all();
    // Gives the freed timer thread time to reach `late`, had it still been due.
    DM_Delay(200);
    EXPECT_EQ(fired.size(), 0u);
}

namespace {

std::atomic<int> self_calls{0};

void restart_self(DM_Timer *t, void *)
{
    // Calls 1 and 2 restart the timer and call 3 does not, so the calls come at about 10, 30 and
    // 50 ms.
    if (++self_calls < 3)
        timer_start(t, 20);
}

}  // namespace

TEST_F(Timers, CallbackMayRestartItsOwnTimer)
{
    DM_Timer t;
    t.callback = restart_self;
    timer_init(&t);
    timer_start(&t, 10);
    ASSERT_TRUE(test_wait_for([] { return self_calls.load() == 3; }));
    // Five times the restart delay, enough for a fourth call to show up.
    DM_Delay(100);
    EXPECT_EQ(self_calls.load(), 3);
}

TEST_F(Timers, TimersWithoutCallbackAreIgnored)
{
    DM_Timer t{};
    timer_init(&t);
    timer_start(&t, 10);
    // With a null callback the start leaves the timer marked as stopped.
    EXPECT_EQ(t.delay, DM_TIMER_STOPPED);
    timer_start(nullptr, 10);
    timer_stop(nullptr);
}

TEST_F(Timers, DeadlinesHoldAcrossTheClockWrap)
{
    // Put the 32-bit clock 100 ms before it wraps; the timers' deadlines lie beyond it.
    sDM_ClockAdvance(0xFFFFFFFFu - uint32_t(DM_GetTimeMs()) - 100);
    TaggedTimer a, b;
    make(a, 2);
    make(b, 1);
    // Read before the starts: a test thread preempted between them must not shorten the wait
    // the check expects.
    int32_t start = DM_GetTimeMs();
    // The clock stands near 0xFFFFFF9B, so 300 ms on is about 199 after the wrap and 150 ms on
    // about 49. Comparing those raw values with the current time would make both look long past.
    timer_start(&a.t, 300);
    timer_start(&b.t, 150);
    ASSERT_TRUE(test_wait_for([&] { return fired.size() == 2; }));
    EXPECT_EQ(fired.get(), (std::vector<int>{1, 2}));
    EXPECT_GE(DM_ElapsedMs(uint32_t(start)), 290u);
    EXPECT_LT(DM_ElapsedMs(uint32_t(start)), 100000u);
}

TEST_F(Timers, ShowTimersPrintsTheListAndRunsItsSelfTest)
{
    TaggedTimer a;
    make(a, 1);
    timer_start(&a.t, 100000);
    testing::internal::CaptureStdout();
    EXPECT_EQ(sDM_ShowTimers(), 0);
    // Capture stays on through this delay so that self-test lines printed after sDM_ShowTimers()
    // returns are caught too.
    DM_Delay(1300);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Timer List: "), std::string::npos) << out;
    EXPECT_NE(out.find("\ntimer_state = "), std::string::npos) << out;
    EXPECT_NE(out.find(":start timer"), std::string::npos) << out;
    EXPECT_NE(out.find(":timers ok - pass "), std::string::npos) << out;
    // Its 100 second deadline is still ahead, and `a` is about to go out of scope.
    timer_stop(&a.t);
}
