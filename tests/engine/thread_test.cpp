/*
 * Checks what a thread made by DM_CreateThread starts with, and how the engine clock and DM_Delay
 * behave. The thread cases run observe() on a new thread, which fills a Seen on the test's stack;
 * the test waits for its `done` flag before it reads the rest. The clock cases compare engine time
 * with real time, then break a sleep with a signal.
 */
#include "engine/vrex.h"
#include "support/test_support.h"

#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <sched.h>
#include <thread>

namespace {

struct Seen {
    // Stored last by observe(), so a test that has seen it true also sees the plain fields written
    // before it.
    std::atomic<bool> done{false};
    // Each start value differs from what the tests expect, so a field that observe() left
    // unwritten fails its check.
    int privilege = -1, session_privilege = -1, socket = -1, source = -1, priority = -1;
    uint32_t msg_id = 1;
    int policy = -1, sched_priority = -1;
};

void *observe(void *p)
{
    auto *s = static_cast<Seen *>(p);
    s->privilege = DM_GetCurrentPrivilege();
    s->session_privilege = DM_GetSessionPrivilege();
    s->socket = DM_GetClientSocket();
    s->source = DM_GetSource();
    s->msg_id = DM_GetMsgId();
    s->priority = DM_GetCurThreadPriority();
    struct sched_param sp;
    pthread_getschedparam(pthread_self(), &s->policy, &sp);
    s->sched_priority = sp.sched_priority;
    s->done = true;
    return nullptr;
}

}  // namespace

TEST(Threads, NewThreadCarriesCreatorsPrivilegeAndClientSocketOnly)
{
    // The two privileges differ on purpose: the new thread must show 3 for both, so its session
    // privilege comes from the creator's current one, not from the creator's session value of 1.
    DM_SetSessionPrivilege(1);
    DM_SetPrivilege(3);
    DM_SetClientSocket(7);
    DM_SetSource(SRC_CLI);
    DM_SetMsgId(99);
    Seen s;
    pthread_t tid;
    ASSERT_EQ(DM_CreateThread(&tid, 0, observe, &s), 0);
    ASSERT_TRUE(test_wait_for([&] { return s.done.load(); }));
    EXPECT_EQ(s.privilege, 3);
    EXPECT_EQ(s.session_privilege, 3);
    EXPECT_EQ(s.socket, 7);
    EXPECT_EQ(s.source, 0);
    EXPECT_EQ(s.msg_id, 0u);
    EXPECT_EQ(s.priority, 0);
}

TEST(Threads, PriorityZeroInheritsRealTimeAndNonzeroAsksForRoundRobin)
{
    struct sched_param sp = {};
    sp.sched_priority = 60;
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &sp) != 0)
        GTEST_SKIP() << "real-time scheduling not permitted here";
    Seen inherit, rr30;
    pthread_t tid;
    ASSERT_EQ(DM_CreateThread(&tid, 0, observe, &inherit), 0);
    ASSERT_EQ(DM_CreateThread(&tid, 30, observe, &rr30), 0);
    ASSERT_TRUE(test_wait_for([&] { return inherit.done.load() && rr30.done.load(); }));
    // SCHED_OTHER takes priority 0 only, so the field is cleared before the switch back.
    sp.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &sp);
    EXPECT_EQ(inherit.policy, SCHED_RR);
    EXPECT_EQ(inherit.sched_priority, 60);
    EXPECT_EQ(rr30.policy, SCHED_RR);
    EXPECT_EQ(rr30.sched_priority, 30);
    EXPECT_EQ(rr30.priority, 30);
}

TEST(Threads, NegativePriorityIsRefused)
{
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(sDM_SetCurThreadPriority(-1), -1);
    EXPECT_NE(test_unit_log_since(mark).find("(priority<0) in ../engine at sDM_SetCurThreadPriority"),
              std::string::npos);
}

TEST(Clock, StartsAtZeroAndFollowsTheTimeScale)
{
    EXPECT_EQ(DM_GetTimeMs(), 0);
    EXPECT_EQ(DM_GetTimeUs(), 0u);
    // Ten engine milliseconds per real one: 2.5 engine seconds take 250 real ms.
    uint32_t unscaled = DM_SetTimeScale(100);
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    int32_t t0 = DM_GetTimeMs();
    EXPECT_EQ(DM_Delay(2500), 0);
    int32_t took = DM_GetTimeMs() - t0;
    clock_gettime(CLOCK_MONOTONIC, &b);
    long real_ms = (b.tv_sec - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000;
    EXPECT_GE(took, 2500);
    EXPECT_GE(real_ms, 250);
    // An unscaled delay would take at least 2500 real ms, so this bound shows that the scale took
    // effect.
    EXPECT_LT(real_ms, 2500);
    // The suite's other tests run in the same process, at the real rate.
    DM_SetTimeScale(unscaled);
}

namespace {
void on_usr1(int) {}
}  // namespace

TEST(Clock, DelayIgnoresNegativeAndResumesAfterSignals)
{
    int32_t t0 = DM_GetTimeMs();
    EXPECT_EQ(DM_Delay(-5), 0);
    EXPECT_LT(DM_GetTimeMs() - t0, 100);

    struct sigaction sa = {};
    // Without a handler, SIGUSR1 would end the process.
    sa.sa_handler = on_usr1;  // no SA_RESTART: the sleep is interrupted
    sigaction(SIGUSR1, &sa, nullptr);
    pthread_t self = pthread_self();
    std::thread poke([self] {
        DM_Delay(100);
        pthread_kill(self, SIGUSR1);
    });
    t0 = DM_GetTimeMs();
    EXPECT_EQ(DM_Delay(600), 0);
    // The signal lands about 100 ms into the sleep; a delay that gave up there would show far less
    // than 600.
    EXPECT_GE(DM_GetTimeMs() - t0, 600);
    poke.join();
}
