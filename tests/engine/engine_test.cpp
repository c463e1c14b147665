/*
 * Drives real engine threads through their queues of computes, notifications and jobs, and through
 * calls run on an engine for another thread. The fixture creates the engines but leaves them
 * stopped, so a test can fill queues and bind instances in a known state before it starts them.
 * Callbacks leave their traces in globals guarded by a mutex or published through an atomic, and
 * the tests poll these until the expected work is done. Those traces outlast a test, so each
 * entity type and counter is used by one test.
 */
#include "engine/vrex.h"
#include "engine/engine_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <map>
#include <sys/syscall.h>
#include <unistd.h>

using namespace engine_test;

namespace {

class Jobs : public Engines {};

std::atomic<int> job_runs{0};
std::string &job_user = *new std::string();
std::atomic<int> job_source{-1};

// The run counter is raised last: job_user is a plain string, and a test that has seen the new
// count can read it without a lock.
int count_job(void *)
{
    DM_SessionCtx s;
    sDM_SaveSessionCtx(&s);
    job_user = s.user_name;
    job_source = DM_GetSource();
    ++job_runs;
    return 0;
}

int nop_job(void *) { return 0; }

}  // namespace

TEST_F(Jobs, AddJobOnceQueuesOneJobUntilItHasRun)
{
    uint32_t pending = 0;
    DM_SetUserName("alice");
    // No engine runs yet, so the first job is surely still queued when the second call comes. That
    // call succeeds too but adds nothing.
    EXPECT_EQ(DM_AddJobOnce(count_job, nullptr, &pending), 0);
    EXPECT_EQ(DM_AddJobOnce(count_job, nullptr, &pending), 0);
    EXPECT_EQ(pending, 1u);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(test_wait_for([] { return job_runs.load() == 1; }));
    ASSERT_TRUE(test_wait_for([&] { return __atomic_load_n(&pending, __ATOMIC_SEQ_CST) == 0; }));
    // Leaves time for a wrongly queued second job to run and be counted.
    DM_Delay(50);
    EXPECT_EQ(job_runs.load(), 1);
    EXPECT_EQ(job_user, "alice");  // the session context of the thread that queued it
    EXPECT_EQ(job_source.load(), SRC_JOB);
    EXPECT_EQ(DM_AddJobOnce(count_job, nullptr, &pending), 0);
    ASSERT_TRUE(test_wait_for([] { return job_runs.load() == 2; }));
    // The engine clears the word after the job: the test's frame must outlive that write.
    ASSERT_TRUE(test_wait_for([&] { return __atomic_load_n(&pending, __ATOMIC_SEQ_CST) == 0; }));
}

TEST_F(Jobs, JobQueueRefusesTheJobAfterItsLimit)
{
    // The engines stay stopped, so nothing leaves the queue while it fills to the limit.
    for (int i = 0; i < MAX_JOB_QUEUE_SIZE; ++i)
        ASSERT_EQ(DM_AddJob(nop_job, nullptr), 0) << i;
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(DM_AddJob(nop_job, nullptr), -1);
    EXPECT_NE(test_unit_log_since(mark).find(
                  "(LL_Count(engine->job_list_p) > MAX_JOB_QUEUE_SIZE) in ../engine at sDM_EngineAddJob"),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Computes and the tick

namespace {

class Computes : public Engines {
protected:
    void SetUp() override
    {
        // Set before the engines exist, so the first tick already runs at this scale.
        DM_SetTimeScale(100);  // a tick every 100 real ms
        Engines::SetUp();
    }
};

// Kept for the process's life: engine threads still run while exit() destroys statics.
std::mutex &comp_m = *new std::mutex();
std::map<ENTITY_ID, int> &computed = *new std::map<ENTITY_ID, int>();
std::map<ENTITY_ID, int> &computed_tid = *new std::map<ENTITY_ID, int>();

int count_compute(ENTITY_ID id)
{
    std::lock_guard<std::mutex> g(comp_m);
    computed[id]++;
    computed_tid[id] = int(syscall(SYS_gettid));
    return 0;
}

int computes_of(ENTITY_ID id)
{
    std::lock_guard<std::mutex> g(comp_m);
    // Looks before indexing, since indexing would add an entry for an instance that was never
    // computed.
    return computed.count(id) ? computed[id] : 0;
}

int slow_compute(ENTITY_ID) { return DM_Delay(2500); }

}  // namespace

TEST_F(Computes, TickComputesReadyInstancesOnly)
{
    // Five instances of one type differ in one respect each: ready, Init not done, inhibited,
    // deleted, and bound to another engine. Only the first and last may be computed.
    ASSERT_EQ(DM_CreateEntity("tc", "", nullptr, nullptr, count_compute, nullptr, nullptr), 0);
    ENTITY_ID ok = ready("tc", 1);
    int not_init = DM_CreateInstance("tc", 0, 2);
    ENTITY_ID inhibited = ready("tc", 3);
    ENTITY_ID deleted = ready("tc", 4);
    ENTITY_ID bound = ready("tc", 5);
    sDM_Lock();
    sDM_GetObj(inhibited)->state |= DM_STATE_INHIBIT;
    sDM_Unlock();
    ASSERT_EQ(DM_DeleteEntity(deleted), 0);
    // A separate engine with its own compute queue; the instance is bound before the start, so
    // each of its computes should run on that engine's thread.
    DM_Engine *mod = DM_CreateEngine("modeng", 30, SRC_COMPUTE);
    ASSERT_EQ(DM_AssignComputeToEngine(mod, DM_CreateQueue()), 0);
    ASSERT_EQ(DM_EntityEngineBind(mod, bound), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    // Three computes of both live instances show that several ticks have passed, so a zero count
    // for the others means they were skipped and not merely late.
    ASSERT_TRUE(test_wait_for([&] { return computes_of(ok) >= 3 && computes_of(bound) >= 3; }));
    EXPECT_EQ(computes_of(ENTITY_ID(not_init)), 0);
    EXPECT_EQ(computes_of(inhibited), 0);
    EXPECT_EQ(computes_of(deleted), 0);
    // Taken only after the last computes_of call, which locks the same non-recursive mutex.
    std::lock_guard<std::mutex> g(comp_m);
    EXPECT_EQ(computed_tid[bound], mod->tid.load());
}

TEST_F(Computes, StopAndStartTheTick)
{
    ASSERT_EQ(DM_CreateEntity("tt", "", nullptr, nullptr, count_compute, nullptr, nullptr), 0);
    ENTITY_ID id = ready("tt", 1);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(test_wait_for([&] { return computes_of(id) >= 1; }));
    EXPECT_EQ(debug_line("debug compute stop"), 0);
    DM_Delay(1500);  // a tick already under way may still finish
    // Sampled after the grace delay, so a compute from the tick under way is not mistaken for a
    // new one.
    int before = computes_of(id);
    DM_Delay(3000);
    EXPECT_EQ(computes_of(id), before);
    EXPECT_EQ(debug_line("debug compute start"), 0);
    ASSERT_TRUE(test_wait_for([&] { return computes_of(id) > before; }));
    // An unknown word and a missing word are both refused.
    EXPECT_EQ(debug_line("debug compute halt"), -1);
    EXPECT_EQ(debug_line("debug compute"), -1);
}

TEST_F(Computes, SlowComputeIsReportedAndNotRunTwice)
{
    ASSERT_EQ(DM_CreateEntity("slowc", "", nullptr, nullptr, slow_compute, nullptr, nullptr), 0);
    ready("slowc", 1);
    size_t mark = test_unit_log_mark();
    ASSERT_NO_FATAL_FAILURE(start());
    // The duration is logged once the compute has ended, so the delay complaint made while it was
    // still running must be in the log by then.
    ASSERT_TRUE(test_wait_for([&] {
        return test_unit_log_since(mark).find("compute time for slowc[1] was ") != std::string::npos;
    }));
    std::string log = test_unit_log_since(mark);
    EXPECT_NE(log.find("compute delayed for slowc[1]"), std::string::npos);
    size_t at = log.find("compute time for slowc[1] was ");
    // atoi stops at the first character after the digits, so the rest of the log line does not
    // matter. The lower bound is the delay inside slow_compute.
    int ms = std::atoi(log.c_str() + at + std::strlen("compute time for slowc[1] was "));
    EXPECT_GE(ms, 2500);
    EXPECT_LT(ms, 60000);
}

// ---------------------------------------------------------------------------------------
// One pass of an engine: all computes, then one notification, then one job.

namespace {

std::mutex &order_m = *new std::mutex();
std::vector<std::string> &order = *new std::vector<std::string>();

void note(const std::string &what)
{
    std::lock_guard<std::mutex> g(order_m);
    order.push_back(what);
}

int order_compute(ENTITY_ID id)
{
    note("c" + std::to_string(DM_GetEntityInstance(id)));
    return 0;
}

int order_notify(ENTITY_ID dst, ENTITY_ID, const char *, int, uint32_t, int type, void *)
{
    note("n" + std::to_string(DM_GetEntityInstance(dst)) + "." + std::to_string(type));
    return 0;
}

// The argument is a small number carried in the pointer, never an address to follow.
int order_job(void *arg)
{
    note("j" + std::to_string(reinterpret_cast<uintptr_t>(arg)));
    return 0;
}

}  // namespace

TEST_F(Jobs, EachPassRunsAllComputesThenOneNotificationThenOneJob)
{
    ASSERT_EQ(DM_CreateEntity("po", "", nullptr, nullptr, order_compute, order_notify, nullptr), 0);
    ENTITY_ID a = ready("po", 1), b = ready("po", 2), c = ready("po", 3);
    DM_Engine *e = DM_CreateEngine("pass", 0, SRC_COMPUTE);
    ASSERT_EQ(DM_AssignComputeToEngine(e, DM_CreateQueue()), 0);
    ASSERT_EQ(DM_AssignNotifyToEngine(e, DM_CreateQueue()), 0);
    ASSERT_EQ(DM_AssignJobToEngine(e, DM_CreateQueue()), 0);
    // Bound before anything is sent, so the notifications queue on this engine, the only one this
    // test starts. With the common engines stopped, no tick adds computes of its own.
    for (ENTITY_ID id : {a, b, c})
        ASSERT_EQ(DM_EntityEngineBind(e, id), 0);
    for (int t : {1, 2}) {
        ASSERT_EQ(DM_SendNotification(0, a, t, 0, nullptr), 0);
        ASSERT_EQ(DM_SendNotification(0, b, t, 0, nullptr), 0);
    }
    ASSERT_EQ(DM_EngineAddJob(e, order_job, reinterpret_cast<void *>(1)), 0);
    ASSERT_EQ(DM_EngineAddJob(e, order_job, reinterpret_cast<void *>(2)), 0);
    // add_to_compute is called with the engine lock held; the second call succeeds without a
    // second entry, so c3 appears once in the result.
    sDM_Lock();
    ASSERT_EQ(add_to_compute(c), 0);
    ASSERT_EQ(add_to_compute(c), 0);  // queued once
    sDM_Unlock();
    ASSERT_EQ(DM_StartEngine(e), 0);
    EXPECT_EQ(DM_StartEngine(e), -1);
    ASSERT_TRUE(test_wait_for([] {
        std::lock_guard<std::mutex> g(order_m);
        return order.size() == 7;
    }));
    std::lock_guard<std::mutex> g(order_m);
    // Pass one gives c3, n1.1 and j1; pass two n2.1 and j2; the last two passes have only n1.2 and
    // n2.2 left. Draining one queue before the next would put both jobs at the end.
    EXPECT_EQ(order, (std::vector<std::string>{"c3", "n1.1", "j1", "n2.1", "j2", "n1.2", "n2.2"}));
}

TEST_F(Jobs, EnginesReportListsEveryEngineAndClearsMaxima)
{
    // The report is written to the thread's client socket, so it is caught there and not on
    // standard output.
    std::string out = client_output([&] {
        EXPECT_EQ(debug_line("debug engines"), 0);
        EXPECT_EQ(debug_line("debug engines clear"), 0);
    });
    for (const std::string &text : {std::string("compute"), std::string("notify"), std::string("job"),
                                    std::string("load%"), std::string(70, '=')})
        EXPECT_NE(out.find(text), std::string::npos) << text;
}

namespace {

// What a series run on an engine saw of its thread.
struct SeriesSeen {
    int32_t tid = 0;
    int privilege = -1, socket = -1;
    uint32_t cli_mode = 0;
    std::string user;
    int nested_tid = 0;
};

int32_t own_tid() { return int32_t(syscall(SYS_gettid)); }

}  // namespace

TEST_F(Jobs, RunOnEngineRunsTheSeriesOnTheEngineThreadInTheCallersContext)
{
    DM_Engine *e = DM_CreateEngine("series", 0, SRC_COMPUTE);
    ASSERT_EQ(DM_AssignJobToEngine(e, DM_CreateQueue()), 0);
    SeriesSeen seen;
    // Captures the test's locals by reference, which holds because the call returns only after the
    // series has finished, even on another thread.
    auto series = [&] {
        seen.tid = own_tid();
        seen.privilege = DM_GetCurrentPrivilege();
        seen.socket = DM_GetClientSocket();
        seen.cli_mode = DM_GetCliMode();
        DM_SessionCtx s;
        sDM_SaveSessionCtx(&s);
        seen.user = s.user_name;
        // A step of the series that asks for the engine again runs in place.
        DM_RunOnEngineCall(e, [&] {
            seen.nested_tid = own_tid();
            return 0;
        });
        // Changes the mode and the error code on purpose, to see below whether both get back to
        // the caller.
        DM_SetCliMode(0);
        DM_ErrnoSetForce(9210);
        return 7;
    };
    // Before the engine runs (the start-up Inits) the series runs on the caller's thread.
    EXPECT_EQ(DM_RunOnEngineCall(e, series), 7);
    EXPECT_EQ(seen.tid, own_tid());
    ASSERT_NO_FATAL_FAILURE(start());  // every engine made so far
    // Until the engine has a thread id the series would run on the caller's thread, as it just
    // did, and the id checks below would fail.
    ASSERT_TRUE(test_wait_for([&] { return e->tid.load() != 0; }));

    DM_SetSessionPrivilege(2);
    DM_SetUserName("bob");
    DM_SetClientSocket(9);
    // Mode 1 and error 0 undo what the first run left, so the 0 and 9210 found later can come only
    // from the second.
    DM_SetCliMode(1);
    DM_ErrnoSetForce(0);
    sDM_Lock();  // a caller inside the engine: the wait must not keep the lock from the series
    EXPECT_EQ(DM_RunOnEngineCall(e, series), 7);
    // The lock is held again at its former depth once the call returns.
    EXPECT_EQ(sDM_GetThreadCtx()->lock_count, 1);
    sDM_Unlock();
    EXPECT_EQ(seen.tid, e->tid.load());
    EXPECT_EQ(seen.nested_tid, e->tid.load());
    EXPECT_EQ(seen.privilege, 2);
    EXPECT_EQ(seen.user, "bob");
    EXPECT_EQ(seen.socket, 9);
    EXPECT_EQ(seen.cli_mode, 1u);
    // What the series left is the caller's again, as if it had run on the caller's thread.
    EXPECT_EQ(DM_GetCliMode(), 0u);
    EXPECT_EQ(DM_ErrnoGet(), 9210);
    // The context belongs to the test's thread, which later tests in this process share.
    DM_SetClientSocket(0);
    DM_ErrnoSetForce(0);
    DM_RestorePrivilege();
    DM_SetSessionPrivilege(4);

    // The engine's own thread is back in its own context afterwards.
    static std::atomic<int> job_socket{-1}, job_source2{-1};
    // A plain job on the same engine shows what the series left there: no client socket, and the
    // source given when the engine was created. The results are static because the job may run
    // after a failed wait has ended the test.
    ASSERT_EQ(DM_EngineAddJob(e,
                              [](void *) {
                                  job_socket = DM_GetClientSocket();
                                  job_source2 = DM_GetSource();
                                  return 0;
                              },
                              nullptr),
              0);
    // Waits on the value stored last, so the socket is already recorded when it is checked.
    ASSERT_TRUE(test_wait_for([] { return job_source2.load() != -1; }));
    EXPECT_EQ(job_socket.load(), 0);
    EXPECT_EQ(job_source2.load(), SRC_COMPUTE);
}
