// Threads, the clock, engines, computes, jobs and the tick.
#include "engine/vrex.h"

#include "util/text_util.h"
#include "util/time_scale.h"
#include "util/util_linux.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <sched.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs the program's background work on a set of engine threads and keeps the scaled clock they
// are timed by. Queues hold ids or jobs, and engines that share a queue share one condition
// variable, whose mutex guards the queue and is released while an item runs. Once a period the
// tick thread queues a start job, the id of each computable instance, the registered tick jobs and
// an end job, and the compute engines take them from there. Engines must be created, given their
// queues and then started, in that order, because an engine thread reads its queue pointers once.
struct DM_Queue {
    std::deque<ENTITY_ID> ids;  // compute requests or instances with messages
    std::deque<DM_Job *> jobs;
    DM_Engine *last_engine;  // the engine most recently given this queue
};

// One queued call. sDM_EngineAddJob allocates it with malloc and sDM_RunJob frees it, so it must
// stay a plain struct without a constructor or destructor that matters.
struct DM_Job {
    DM_JOB_FUNC func;
    void *arg;
    DM_SessionCtx session;
    // May be null; otherwise a caller's flag, set back to 0 once func has returned, so it must
    // outlive the job.
    uint32_t *done;
};

namespace {

// ---------------------------------------------------------------------------------------
// Threads

struct ThreadStart {
    // Allocated by DM_CreateThread and handed over to the new thread, which frees it; the creator
    // frees it only when the thread could not be made.
    DM_THREAD_FUNC func;
    void *arg;
    int privilege;
    int client_socket;
    int priority;
};

std::once_flag rt_refused_once;

void *thread_trampoline(void *p)
{
    // Copied and freed before func runs, because an engine's func loops for the life of the
    // process and would hold the block.
    ThreadStart start = *static_cast<ThreadStart *>(p);
    std::free(p);
    sDM_ResetThreadCtx();
    // The creator's privilege and client socket are applied here, on the new thread, after its
    // context is reset and before func can look at them.
    DM_SetSessionPrivilege(start.privilege);
    DM_SetPrivilege(start.privilege);
    DM_SetClientSocket(start.client_socket);
    sDM_SetCurThreadPriority(start.priority);
    return start.func(start.arg);
}

// ---------------------------------------------------------------------------------------
// The clock

struct Clock {
    // -1 means no call has fixed the base yet. The millisecond and microsecond clocks have
    // separate bases, so each starts counting at its own first call.
    std::atomic<int64_t> base_ns{-1};
    // Engine ms added to the time since base_ns; it carries the clock across a change of scale and
    // takes the steps of sDM_ClockAdvance.
    std::atomic<int64_t> offset_ms{0};
    std::atomic<int64_t> us_base_ns{-1};
    std::atomic<uint32_t> scale{0};  // real us per engine ms; 0: not read yet
    std::mutex set_mutex;
};
Clock clk;

int64_t mono_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint32_t time_scale()
{
    uint32_t s = clk.scale.load(std::memory_order_relaxed);
    if (s != 0)
        return s;
    s = util_env_time_scale();
    uint32_t expected = 0;
    // Threads may race to read the environment. The first value stored stays, and the load after
    // it gives the losers that value too, so all callers agree on one scale.
    clk.scale.compare_exchange_strong(expected, s);
    return clk.scale.load();
}

// Returns the base, fixing it to `now` on the first call. When two threads race, the failed
// exchange puts the winner's value in `expected`, so both count from the same instant.
int64_t first_call_base(std::atomic<int64_t> &base, int64_t now)
{
    int64_t b = base.load(std::memory_order_acquire);
    if (b < 0) {
        int64_t expected = -1;
        if (base.compare_exchange_strong(expected, now))
            b = now;
        else
            b = expected;
    }
    return b;
}

// ---------------------------------------------------------------------------------------
// Engines

DM_Engine *engine_head = nullptr;
// Engines are appended and not unlinked here, and walkers take no lock, so engines should be
// created before other threads walk the list.
DM_Engine *engine_tail = nullptr;
DM_Engine *first_compute_engine = nullptr;
DM_Engine *job_engine = nullptr;
std::atomic<int> compute_stop{0};
// Held by the tick thread from its look at compute_stop until that tick is queued whole.
std::mutex tick_queueing;
// Computes, and jobs of an engine that computes, taken from their queue and not yet ended
// (changed under the taking engine's condition mutex; engines of other queues count too).
std::atomic<int> computes_under_way{0};
// Written by the start job of a tick and read by its end job, possibly on different engine
// threads.
std::atomic<uint32_t> tick_start{0};
std::atomic<uint32_t> tick_max{0};
bool engines_created = false;
std::atomic<bool> engines_started{false};

// Process-lifetime state is never destroyed: engine threads run until the process ends and
// must not meet destructors run by exit().
// The compute list: every instance whose type has a Compute, in creation order (global lock).
std::vector<ENTITY_ID> &compute_list = *new std::vector<ENTITY_ID>();

// One slot more than the pool size, so that an id equal to DM_OBJ_POOL_SIZE is still a valid
// index.
DM_ObjEngine obj_engine[DM_OBJ_POOL_SIZE + 1];
std::once_flag obj_engine_once;

DM_CV *create_cv()
{
    auto *cv = static_cast<DM_CV *>(std::calloc(1, sizeof(DM_CV)));
    if (cv == nullptr)
        return nullptr;
    pthread_mutex_init(&cv->mutex, nullptr);
    pthread_cond_init(&cv->cond, nullptr);
    return cv;
}

// Gives an engine the condition variable of the engine that last took this queue, or a new one for
// a first user. For example, the second compute engine takes compute_queue and so gets the first
// one's cv. An engine that already has a cv keeps it, so engines sharing several queues must take
// them in an order that leads to the same cv.
int CopyCv(DM_Engine *engine, DM_Queue *queue)
{
    if (engine->cv == nullptr) {
        DM_CV *cv = queue->last_engine != nullptr ? queue->last_engine->cv : create_cv();
        DM_CHECK(cv == NULL, ERROR);
        engine->cv = cv;
    }
    queue->last_engine = engine;
    return OK;
}

// The caller holds the engine's condition mutex. A role without a queue counts as empty.
bool engine_idle(const DM_Engine *e)
{
    return (e->compute_list_p == nullptr || e->compute_list_p->ids.empty()) &&
           (e->notify_list_p == nullptr || e->notify_list_p->ids.empty()) &&
           (e->job_list_p == nullptr || e->job_list_p->jobs.empty());
}

// Runs the job under the session saved when it was queued, then gives the engine thread its own
// session back, so nothing of one job's session leaks into the next.
void sDM_RunJob(DM_Job *job)
{
    DM_SessionCtx own;
    sDM_SaveSessionCtx(&own);
    sDM_RestoreSessionCtx(&job->session);
    if (job->func != nullptr)
        job->func(job->arg);
    // Cleared after func has returned, not before: until then DM_AddJobOnce takes the job as still
    // pending and queues no second one.
    if (job->done != nullptr)
        __atomic_store_n(job->done, 0u, __ATOMIC_SEQ_CST);
    std::free(job);
    sDM_RestoreSessionCtx(&own);
}

// True for an instance that has been initialised and is neither inhibited nor deleted. It is asked
// again at each tick, so an inhibited instance keeps its place in compute_list.
bool computable(const DM_Object *obj)
{
    uint32_t state = obj->state.load();
    return obj->init_seq != 0 && (state & (DM_STATE_INHIBIT | DM_STATE_DELETED)) == 0;
}

int sDM_TickStart(void *)
{
    tick_start = uint32_t(DM_GetTimeMs());
    return 0;
}

int sDM_TickEnd(void *)
{
    uint32_t elapsed = DM_ElapsedMs(tick_start);
    if (elapsed > tick_max)
        tick_max = elapsed;
    // The maximum starts again after a warning, so one long tick is reported once: 1200 ms is
    // logged and cleared, while 800 ms stays as the maximum to beat.
    if (tick_max > 1000) {
        log_warning("total computes exceed 1000ms < %dms", int(tick_max.load()));
        tick_max = 0;
    }
    return 0;
}

std::vector<DM_JOB_FUNC> &tick_jobs = *new std::vector<DM_JOB_FUNC>();  // LED blink, alarm soak
void (*compute_tick_hook)(DM_Object *obj) = nullptr;

// One tick per period on the monotonic clock, at fixed deadlines so ticks do not drift. A
// process-wide interval timer and SIGALRM would kill the whole process as soon as any thread
// (a library's, or one made before DM_Init blocked the signal) left SIGALRM unblocked.
void *sDM_TickThread(void *arg)
{
    // The period, in engine ms, travels in the pointer value itself; nothing is allocated or freed
    // for it.
    uint32_t period = uint32_t(reinterpret_cast<uintptr_t>(arg));
    struct timespec next;
    DM_DeadlineAfter(period, &next);
    for (;;) {
        int err;
        do
            err = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        while (err == EINTR);
        // Like an interval timer's signals, ticks missed while late are not made up.
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        struct timespec after;
        DM_DeadlineAfter(period, &after);
        // The period in real ns, measured again on each pass so that a new time scale counts from
        // the next tick. The seconds make up for a smaller tv_nsec: from 4.9 s to 5.2 s gives
        // 1000000000 + 200000000 - 900000000 = 300000000.
        uint64_t period_ns = uint64_t(after.tv_sec - now.tv_sec) * 1000000000 + uint64_t(after.tv_nsec) -
                             uint64_t(now.tv_nsec);
        uint64_t next_ns = uint64_t(next.tv_sec) * 1000000000 + uint64_t(next.tv_nsec) + period_ns;
        uint64_t now_ns = uint64_t(now.tv_sec) * 1000000000 + uint64_t(now.tv_nsec);
        // With a period of 1 s and a deadline of 10.0 s, waking at 10.3 s makes the next deadline
        // 11.0 s. Waking at 12.5 s finds 11.0 s already past, so the next is one period from now,
        // about 13.5 s.
        if (next_ns <= now_ns)
            next = after;
        else {
            next.tv_sec = time_t(next_ns / 1000000000);
            next.tv_nsec = long(next_ns % 1000000000);
        }
        std::lock_guard<std::mutex> queueing(tick_queueing);
        // While stopped, the thread goes on keeping its deadlines and queues nothing; leaving the
        // pass also releases the mutex.
        if (compute_stop.load())
            continue;
        sDM_EngineAddJob(first_compute_engine, sDM_TickStart, nullptr, nullptr);
        // Takes the global lock while tick_queueing is held. Code that waits for tick_queueing
        // must therefore not hold the global lock, which is why DM_StopCompute gives it up first.
        sDM_Compute();
        for (DM_JOB_FUNC fn : tick_jobs)
            sDM_EngineAddJob(first_compute_engine, fn, nullptr, nullptr);
        sDM_EngineAddJob(first_compute_engine, sDM_TickEnd, nullptr, nullptr);
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Threads

int DM_CreateThread(pthread_t *thread, int priority, DM_THREAD_FUNC func, void *arg)
{
    auto *start = static_cast<ThreadStart *>(std::malloc(sizeof(ThreadStart)));
    DM_CHECK(start == NULL, ERROR);
    start->func = func;
    start->arg = arg;
    // Read on the creator's thread, since the new thread could not find these values in its own
    // context.
    start->privilege = DM_GetCurrentPrivilege();
    start->client_socket = DM_GetClientSocket();
    start->priority = priority;
    pthread_t tid;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins these threads, so they are detached to release their resources at exit. The id
    // handed back must not be joined.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int err = pthread_create(&tid, &attr, thread_trampoline, start);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        // pthread_create returns its error number and does not set errno, hence strerror(err).
        log_err("cannot create new thread : %s (%d)", std::strerror(err), err);
        // The trampoline never ran, so the block still belongs to this call.
        std::free(start);
        return ERROR;
    }
    if (thread != nullptr)
        *thread = tid;
    return OK;
}

// Sets the calling thread's priority only. A negative value is refused, and asking for the
// priority already recorded does no system work.
int sDM_SetCurThreadPriority(int priority)
{
    if (priority < 0) {
        DM_CHECK_LINE("priority<0");
        return ERROR;
    }
    DM_CTX_T *ctx = sDM_GetThreadCtx();
    if (priority == ctx->thread_priority)
        return OK;
    int err = util_SetCurThreadPriority(priority);
    if (err == EPERM) {
        // An unprivileged run, or real-time priorities off for the unit: the thread keeps
        // normal scheduling; said once per process.
        std::call_once(rt_refused_once, [] {
            log_warning("real-time thread priorities not permitted: threads run at normal priority");
        });
        err = 0;
    }
    DM_CHECK(err != 0, ERROR);
    // Recorded even when the system refused with EPERM, so the same request returns early next
    // time and DM_GetCurThreadPriority tells what was asked for.
    ctx->thread_priority = priority;
    return OK;
}

int DM_GetCurThreadPriority() { return sDM_GetThreadCtx()->thread_priority; }

// A new thread inherits its creator's signal mask, so this must run before the threads it is meant
// to cover are created. With SIGPIPE blocked, writing to a closed socket gives EPIPE and does not
// end the process.
void sDM_BlockSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    sigaddset(&set, SIGPIPE);
    sigaddset(&set, SIGTRAP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// ---------------------------------------------------------------------------------------
// The clock

int32_t DM_GetTimeMs()
{
    int64_t now = mono_ns();
    int64_t base = first_call_base(clk.base_ns, now);
    // Nanoseconds divided by scale * 1000 give engine ms. At scale 1000 the clock runs in real
    // time; at scale 100, one real ms is 1000000 / 100000 = 10 engine ms.
    int64_t ms = clk.offset_ms.load() + (now - base) / (int64_t(time_scale()) * 1000);
    // Cut to 32 bits: the value turns negative after about 24.8 days of engine time and wraps
    // after about 49.7. Spans must be taken as unsigned differences, not by comparing two times.
    return int32_t(uint32_t(uint64_t(ms)));
}

uint32_t DM_GetTimeUs()
{
    int64_t now = mono_ns();
    int64_t base = first_call_base(clk.us_base_ns, now);
    // Wraps after about 71 minutes of engine time, so it suits short spans only.
    return uint32_t(uint64_t((now - base) / int64_t(time_scale())));
}

// Returns the scale that was in force before the call; passing 0 only reads it.
uint32_t DM_SetTimeScale(uint32_t us_per_ms)
{
    std::lock_guard<std::mutex> g(clk.set_mutex);
    uint32_t old = time_scale();
    if (us_per_ms == 0 || us_per_ms == old)
        return old;
    // Re-based so the clock goes on from where it stands.
    int64_t now = mono_ns();
    // Must be read before the base and scale change. Going from 1000 to 100 at 5000 ms stores
    // offset 5000 and base now; one real second later the clock reads 5000 + 1000000000 / 100000 =
    // 15000.
    int64_t ms = int64_t(uint32_t(DM_GetTimeMs()));
    clk.offset_ms = ms;
    clk.base_ns = now;
    // There is no offset for the microsecond clock, so its base is moved back instead: at 5000000
    // us and new scale 100 it becomes now - 500000000 ns, which divided by 100 gives 5000000
    // again. DM_GetTimeUs must still see the old scale here, so the scale is stored last. An unset
    // base is left for the first call.
    if (clk.us_base_ns.load() >= 0)
        clk.us_base_ns = now - int64_t(DM_GetTimeUs()) * us_per_ms;
    clk.scale = us_per_ms;
    return old;
}

uint32_t DM_GetTimeScale() { return time_scale(); }

// Moves DM_GetTimeMs alone. DM_GetTimeUs and the deadlines of DM_DeadlineAfter do not use the
// offset, so a sleeping thread does not wake earlier.
void sDM_ClockAdvance(uint32_t ms) { clk.offset_ms += ms; }

namespace {

void monotonic_after_ns(uint64_t ns, struct timespec *out)
{
    clock_gettime(CLOCK_MONOTONIC, out);
    out->tv_sec += time_t(ns / 1000000000);
    out->tv_nsec += long(ns % 1000000000);
    // Both parts are below one second, so a single carry is enough: 10.7 s plus 500 ms gives 10 s
    // and 1200000000 ns, which becomes 11.2 s.
    if (out->tv_nsec >= 1000000000) {
        out->tv_sec += 1;
        out->tv_nsec -= 1000000000;
    }
}

}  // namespace

// Engine ms times the scale is real us, times 1000 is ns: 1000 ms at scale 100 is 0.1 s of real
// time.
void DM_DeadlineAfter(uint32_t ms, struct timespec *out) { monotonic_after_ns(uint64_t(ms) * time_scale() * 1000, out); }

// Turns a wait in engine ms into real ms for a peer that does not run on the scaled clock. It is
// not cut below the smaller of the request and one second. At scale 100, 200 stays 200, 5000
// becomes 1000 (scaled would be 500) and 20000 becomes 2000. The result is at least 1 and fits a
// signed 32-bit timeout.
uint32_t DM_PeerWaitMs(uint32_t ms)
{
    if (ms == 0)
        return 1;
    constexpr uint64_t PEER_FLOOR_MS = 1000;
    uint64_t scaled = uint64_t(ms) * time_scale() / 1000;
    uint64_t floor = std::min<uint64_t>(ms, PEER_FLOOR_MS);
    return uint32_t(std::max<uint64_t>(1, std::min<uint64_t>(std::max(scaled, floor), 0x7fffffff)));
}

void DM_PeerDeadlineAfter(uint32_t ms, struct timespec *out)
{
    // DM_PeerWaitMs has already applied the scale, so its real ms go straight to ns;
    // DM_DeadlineAfter would scale them a second time.
    monotonic_after_ns(uint64_t(DM_PeerWaitMs(ms)) * 1000000, out);
}

// Sleeps for engine ms, with a negative value taken as 0. The deadline is absolute, so a sleep
// resumed after a signal does not grow longer.
int DM_Delay(int ms)
{
    if (ms < 0)
        ms = 0;
    struct timespec deadline;
    DM_DeadlineAfter(uint32_t(ms), &deadline);
    int err;
    do
        err = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    while (err == EINTR);
    if (err != 0) {
        DM_CHECK_LINE("err == ERROR");
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Engines and queues

DM_Engine *DM_CreateEngine(const char *name, int priority, int kind)
{
    auto *engine = new (std::nothrow) DM_Engine();
    DM_CHECK(engine == NULL, nullptr);
    std::snprintf(engine->name, sizeof engine->name, "%s", name != nullptr ? name : "");
    engine->priority = priority;
    engine->kind = kind;
    if (engine_tail != nullptr)
        engine_tail->next = engine;
    else
        engine_head = engine;
    engine_tail = engine;
    return engine;
}

DM_Queue *DM_CreateQueue()
{
    // The parentheses matter: they zero last_engine, which CopyCv tests for null. Plain `new
    // DM_Queue` would leave it indeterminate.
    auto *queue = new (std::nothrow) DM_Queue();
    DM_CHECK(queue == NULL, nullptr);
    return queue;
}

namespace {

// The shared body of the three assign calls; `role` picks the engine's queue pointer and `taken`
// is the text reported when that role is already filled. A role can be filled once. `queue` must
// not be null, as CopyCv reads it.
int assign_queue(DM_Engine *engine, DM_Queue *DM_Engine::*role, DM_Queue *queue, const char *taken)
{
    if (engine == nullptr) {
        DM_CHECK_LINE("engine ==NULL");
        return ERROR;
    }
    if (engine->*role != nullptr) {
        DM_CHECK_LINE(taken);
        return ERROR;
    }
    engine->*role = queue;
    int err = CopyCv(engine, queue);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

}  // namespace

int DM_AssignComputeToEngine(DM_Engine *engine, DM_Queue *queue)
{
    return assign_queue(engine, &DM_Engine::compute_list_p, queue, "engine->compute_list_p != NULL");
}

int DM_AssignNotifyToEngine(DM_Engine *engine, DM_Queue *queue)
{
    return assign_queue(engine, &DM_Engine::notify_list_p, queue, "engine->notify_list_p != NULL");
}

int DM_AssignJobToEngine(DM_Engine *engine, DM_Queue *queue)
{
    return assign_queue(engine, &DM_Engine::job_list_p, queue, "engine->job_list_p != NULL");
}

// Binds the instance only in the roles for which the engine has a queue, so binding to a notify
// engine leaves compute_engine as it was. Queues must be assigned before this call.
int DM_EntityEngineBind(DM_Engine *engine, ENTITY_ID id)
{
    DM_LOCK();
    int result = ERROR;
    DM_Object *obj = nullptr;
    if (engine == nullptr) {
        DM_CHECK_LINE("engine ==NULL");
    } else if ((obj = sDM_GetLinkedObj(id)) == nullptr) {
        DM_CHECK_LINE("obj == NULL");
    } else {
        if (engine->compute_list_p != nullptr)
            obj->compute_engine = engine;
        if (engine->notify_list_p != nullptr)
            obj->notify_engine = engine;
        result = OK;
    }
    DM_UNLOCK();
    return result;
}

// Refuses a second start. The queues must be assigned by now: handle_engine returns at once
// without a cv and does not notice queues added later.
int DM_StartEngine(DM_Engine *engine)
{
    DM_CHECK(engine == NULL, ERROR);
    DM_CHECK(engine->started == 1, ERROR);
    pthread_t tid;
    int err = DM_CreateThread(&tid, engine->priority, handle_engine, engine);
    DM_CHECK(err == ERROR, ERROR);
    engine->started = 1;
    return OK;
}

DM_Engine *sDM_GetComputeEngine() { return first_compute_engine; }
DM_Engine *sDM_GetEngineList() { return engine_head; }

int DM_StopCompute(int stop)
{
    // Stored before tick_queueing is taken below. A tick that had passed its check is then queued
    // whole by the time the mutex is free, and a later one sees the flag and queues nothing.
    compute_stop = stop;
    // A compute that stops the computes cannot wait for itself.
    if (stop == 0 || DM_GetSource() == SRC_COMPUTE || !engines_started.load() || first_compute_engine == nullptr ||
        first_compute_engine->cv == nullptr)
        return OK;
    // The tick under way ends first: what it computes and records comes before the caller's
    // next step (a statistics clear, the stores' last sync). Its computes need the global
    // lock; a compute that never ends is waited for a few seconds only.
    const int count = sDM_Flush();
    { std::lock_guard<std::mutex> queued(tick_queueing); }
    // Real time, whatever the engine time scale is.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        bool quiet = true;
        for (DM_Engine *e = engine_head; e != nullptr && quiet; e = e->next) {
            if (e->compute_list_p == nullptr || e->cv == nullptr)
                continue;
            mutex_lock(&e->cv->mutex);
            // Jobs are looked at too, because the tick's own start, end and registered jobs share
            // the compute engines' job queue.
            quiet = e->compute_list_p->ids.empty() && (e->job_list_p == nullptr || e->job_list_p->jobs.empty());
            mutex_unlock(&e->cv->mutex);
        }
        // The queues are looked at before the counter. An engine raises the counter under the same
        // mutex with which it takes an item, so an item gone from its queue is already counted;
        // reading the counter first could miss one taken in between.
        if ((quiet && computes_under_way.load() == 0) || std::chrono::steady_clock::now() > end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Reached after the time limit as well, so OK does not prove that every compute has ended.
    sDM_Relock(count);
    return OK;
}

namespace {

// Debug handlers get the whole line ("debug", the sub-command, its arguments).
int debug_args(int argc, char **&argv)
{
    // Steps argv past the first two words: {"debug", "engines", "clear"} becomes argc 1 with
    // argv[0] "clear". With fewer words it returns 0 and leaves argv alone, so callers test argc
    // before reading argv.
    if (argc < 2 || argv == nullptr)
        return 0;
    argv += 2;
    return argc - 2;
}

// The completers pass the length of these lists as a literal 2; a word added here needs that
// number changed.
const char *const engines_words[] = {"clear", "advanced"};
const char *const compute_words[] = {"start", "stop"};

int engines_complete(uint32_t, int, char **, int *state, char *option)
{
    return CMD_CompleteFromList(state, option, engines_words, 2);
}

int compute_complete(uint32_t, int, char **, int *state, char *option)
{
    return CMD_CompleteFromList(state, option, compute_words, 2);
}

}  // namespace

// Does nothing once it has succeeded. It only builds engines and queues; no thread runs until
// sDM_StartEngines.
int sDM_CreateEngines()
{
    if (engines_created)
        return OK;
    // 1. The debug commands of the engines.
    CMD_AddDebugCommand("engines", "display engined", sDM_EnginesCmd, engines_complete);
    CMD_AddDebugCommand("compute", "stop/start compute", sDM_ComputeCmd, compute_complete);
    // 2-4. Three compute engines on one compute queue and one job queue.
    DM_Queue *compute_queue = DM_CreateQueue();
    DM_CHECK(compute_queue == NULL, ERROR);
    DM_Engine *engine = DM_CreateEngine("compute", 30, SRC_COMPUTE);
    DM_CHECK(engine == NULL, ERROR);
    int err = DM_AssignComputeToEngine(engine, compute_queue);
    DM_CHECK(err == ERROR, ERROR);
    DM_Queue *job_queue = DM_CreateQueue();
    DM_CHECK(job_queue == NULL, ERROR);
    err = DM_AssignJobToEngine(engine, job_queue);
    DM_CHECK(err == ERROR, ERROR);
    first_compute_engine = engine;
    // Each engine takes the compute queue first and so gets the first engine's cv; taking the job
    // queue then leaves that cv in place. All three thus guard both queues with one mutex.
    for (int i = 0; i < 2; ++i) {
        engine = DM_CreateEngine("compute", 30, SRC_COMPUTE);
        DM_CHECK(engine == NULL, ERROR);
        err = DM_AssignComputeToEngine(engine, compute_queue);
        DM_CHECK(err == ERROR, ERROR);
        err = DM_AssignJobToEngine(engine, job_queue);
        DM_CHECK(err == ERROR, ERROR);
    }
    // 5-6. The notify engines, each with a queue of its own.
    CMD_AddDebugCommand("notify", "debug notify", sDM_NotifyCmd, nullptr);
    err = sDM_CreateNotifyEngine(NUM_OF_NOTIFY_THREADS);
    DM_CHECK(err == ERROR, ERROR);
    // 7. Three job engines on one job queue; the last is the one DM_AddJob uses.
    job_queue = DM_CreateQueue();
    DM_CHECK(job_queue == NULL, ERROR);
    for (int i = 0; i < 3; ++i) {
        engine = DM_CreateEngine("job", 0, SRC_JOB);
        DM_CHECK(engine == NULL, ERROR);
        err = DM_AssignJobToEngine(engine, job_queue);
        DM_CHECK(err == ERROR, ERROR);
        job_engine = engine;
    }
    engines_created = true;
    return OK;
}

int sDM_StartEngines()
{
    // The result of each start is not looked at, so one engine that fails does not keep the others
    // from starting.
    for (DM_Engine *e = engine_head; e != nullptr; e = e->next)
        if (e->started == 0)
            DM_StartEngine(e);
    engines_started = true;
    pthread_t tid;
    // Priority 31 is one above the compute engines' 30, so a busy compute does not hold up the
    // tick where real-time priorities are granted. The period is 1000 engine ms.
    int err = DM_CreateThread(&tid, 31, sDM_TickThread, reinterpret_cast<void *>(uintptr_t(1000)));
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

bool sDM_EnginesStarted() { return engines_started; }

// ---------------------------------------------------------------------------------------
// Instances, computes and jobs

DM_ObjEngine *sDM_GetObjEngine(ENTITY_ID id)
{
    // The mutexes are set up by whichever thread asks first; call_once makes the others wait until
    // all are ready.
    std::call_once(obj_engine_once, [] {
        for (auto &e : obj_engine)
            pthread_mutex_init(&e.mutex, nullptr);
    });
    return id <= DM_OBJ_POOL_SIZE ? &obj_engine[id] : nullptr;
}

int sDM_InitEngineHooks()
{
    static bool done = false;
    if (done)
        return OK;
    int err = sDM_AddInstanceHook(DM_HOOK_CREATED, sDM_EngineObjCreated);
    DM_CHECK(err == ERROR, ERROR);
    err = sDM_AddInstanceHook(DM_HOOK_RELEASED, sDM_EngineObjReleased);
    DM_CHECK(err == ERROR, ERROR);
    done = true;
    return OK;
}

int sDM_EngineObjCreated(DM_Object *obj)
{
    obj->engine_links = sDM_GetObjEngine(obj->myself);
    // Null for an instance made before the engines exist; add_to_compute fills it in at the first
    // tick.
    obj->compute_engine = first_compute_engine;
    obj->notify_engine = nullptr;
    if (obj->base != nullptr) {
        obj->notify_engine = sDM_GetNotifyEngine(obj->base->notify_engine);
        if (obj->base->Compute != nullptr)
            sDM_AddToComputeList(obj);
    }
    return OK;
}

// An id still waiting in a compute queue is not taken out here; perform_compute looks the instance
// up again and finds it gone.
int sDM_EngineObjReleased(DM_Object *obj)
{
    for (auto it = compute_list.begin(); it != compute_list.end(); ++it)
        if (*it == obj->myself) {
            compute_list.erase(it);
            break;
        }
    sDM_FlushObjMessages(obj->myself);
    sDM_UnsubscribeAll(obj);
    DM_UnSubscribeGlobalSet(obj->myself);
    obj->engine_links = nullptr;
    return OK;
}

int sDM_AddToComputeList(DM_Object *obj)
{
    compute_list.push_back(obj->myself);
    return OK;
}

// Queues one id on the instance's compute engine. The sDM_Compute caller holds the global lock,
// and the condition mutex is taken inside it; code holding a condition mutex must not go for the
// global lock.
int add_to_compute(ENTITY_ID id)
{
    DM_Object *obj = sDM_GetObj(id);
    DM_CHECK(obj == NULL, ERROR);
    if (obj->compute_engine == nullptr)
        obj->compute_engine = first_compute_engine;  // made before the engines existed
    DM_Engine *engine = obj->compute_engine;
    if (engine == nullptr || engine->compute_list_p == nullptr) {
        log_err(" no context of entitiy %s", obj->base != nullptr ? obj->base->name : "");
        return ERROR;
    }
    DM_CV *cv = engine->cv;
    DM_CHECK(cv == NULL, ERROR);
    DM_ObjEngine *oe = sDM_GetObjEngine(id);
    // The exchange lets an id wait in the queue once only. A request for an id already waiting is
    // met by that entry and returns OK.
    if (oe->in_compute_queue.exchange(true))
        return OK;
    mutex_lock(&cv->mutex);
    engine->compute_list_p->ids.push_back(id);
    // Several engines can wait on this cv, so all are woken; those that find nothing left see
    // engine_idle and wait again.
    pthread_cond_broadcast(&cv->cond);
    mutex_unlock(&cv->mutex);
    return OK;
}

void sDM_Compute()
{
    DM_LOCK();
    std::vector<ENTITY_ID> ids = compute_list;
    for (ENTITY_ID id : ids) {
        DM_Object *obj = sDM_GetObj(id);
        if (obj == nullptr || !computable(obj))
            continue;
        int err = add_to_compute(id);
        if (err == ERROR)
            DM_CHECK_LINE("err == ERROR");
    }
    DM_UNLOCK();
}

// Runs one instance's Compute and keeps its statistics. The id may have waited in the queue, so
// the instance is looked up afresh under the locks, which are released in reverse order.
int perform_compute(ENTITY_ID id)
{
    DM_LOCK();
    pthread_mutex_t *group = sDM_LockGroup(id);
    DM_Object *obj = sDM_GetObj(id);
    int result = ERROR;
    if (obj == nullptr) {
        DM_CHECK_LINE("obj == NULL");
    } else if (obj->base == nullptr || obj->base->Compute == nullptr) {
        DM_CHECK_LINE("obj->base->Compute == NULL");
    } else if (obj->compute_running.exchange(1) != 0) {
        // A Compute that outlasts a tick is a developer's to look at, on a machine at rest.
        log_warning("compute delayed for %s[%d]", obj->base->name, obj->instance);
        result = OK;
    } else {
        result = OK;
        DM_COMPUTE_FUNC compute = obj->base->Compute;
        const char *name = obj->base->name;
        int instance = obj->instance;
        if ((obj->debug & DM_DEBUG_COMPUTE) != 0)
            DM_LogMsg(id, DM_DEBUG_COMPUTE, "compute %s[%d]\n", name, instance);
        sDM_EntityLock(id);  // the record outlives a delete while Compute runs
        uint32_t start = uint32_t(DM_GetTimeMs());
        {
            DM_CallbackScope scope;
            compute(id);
        }
        // The callback scope has ended by this point, so whatever time leaving it takes is part of
        // compute_ms.
        uint32_t compute_ms = DM_ElapsedMs(start);
        uint32_t pm_start = uint32_t(DM_GetTimeMs());
        if (compute_tick_hook != nullptr)
            compute_tick_hook(obj);  // an engine step: global lock held
        uint32_t total = compute_ms + DM_ElapsedMs(pm_start);
        if (total > 1000)
            log_warning("compute time for %s[%d] was %d ms", name, instance, int(total));
        // Cleared after the tick hook, so another engine cannot start this instance's Compute
        // while the hook still works on it.
        obj->compute_running = 0;
        // stats[2] keeps the longest run, hook included, and stats[0] the number of runs; a run
        // turned away as delayed changes neither.
        if (total > obj->stats[2])
            obj->stats[2] = total;
        obj->stats[0]++;
        sDM_EntityUnlock(id);
    }
    sDM_UnlockGroup(group);
    DM_UNLOCK();
    return result;
}

// Queues a job with the caller's session. On ERROR nothing was queued and `done` is untouched, so
// a caller that set its flag beforehand must clear it.
int sDM_EngineAddJob(DM_Engine *engine, DM_JOB_FUNC func, void *arg, uint32_t *done)
{
    DM_CHECK(engine == NULL, ERROR);
    DM_CHECK(engine->job_list_p == NULL, ERROR);
    DM_CV *cv = engine->cv;
    DM_CHECK(cv == NULL, ERROR);
    auto *job = static_cast<DM_Job *>(std::malloc(sizeof(DM_Job)));
    DM_CHECK(job == NULL, ERROR);
    job->func = func;
    job->arg = arg;
    job->done = done;
    sDM_SaveSessionCtx(&job->session);
    mutex_lock(&cv->mutex);
    // Tested before the push, under the mutex, so at most MAX_JOB_QUEUE_SIZE jobs wait; one
    // already taken by an engine no longer counts.
    if (engine->job_list_p->jobs.size() >= MAX_JOB_QUEUE_SIZE) {
        mutex_unlock(&cv->mutex);
        std::free(job);
        DM_CHECK_LINE("LL_Count(engine->job_list_p) > MAX_JOB_QUEUE_SIZE");
        return ERROR;
    }
    engine->job_list_p->jobs.push_back(job);
    pthread_cond_broadcast(&cv->cond);
    mutex_unlock(&cv->mutex);
    return OK;
}

int DM_EngineAddJob(DM_Engine *engine, DM_JOB_FUNC func, void *arg)
{
    return sDM_EngineAddJob(engine, func, arg, nullptr);
}

namespace {

// A call run on an engine's thread for a caller that waits for it.
struct EngineCall {
    DM_JOB_FUNC func;
    void *arg;
    // Stays ERROR unless func has returned a result.
    int result = ERROR;
    DM_RequestCtx ctx;  // the caller's, adopted by the call; afterwards what the call left
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

int run_engine_call(void *p)
{
    auto *call = static_cast<EngineCall *>(p);
    // The swap puts the caller's request context on this thread and parks the engine's own in
    // call->ctx. The second swap restores the engine's and leaves there what func made of the
    // caller's.
    sDM_SwapRequestCtx(&call->ctx);
    call->result = call->func(call->arg);
    sDM_SwapRequestCtx(&call->ctx);
    // The EngineCall lives on the waiting caller's stack. Notifying with the mutex held keeps the
    // caller from returning, and destroying the condition variable, before notify_one is done.
    std::lock_guard<std::mutex> g(call->mutex);
    call->done = true;
    call->cv.notify_one();
    return 0;
}

}  // namespace

int DM_RunOnEngine(DM_Engine *engine, DM_JOB_FUNC func, void *arg)
{
    DM_CHECK(func == NULL, ERROR);
    // Called directly when there is no running engine, or when the caller is that engine's thread,
    // which would otherwise wait for a job only it might take.
    if (engine == nullptr || engine->started.load() == 0 || engine->tid.load() == int32_t(syscall(SYS_gettid)))
        return func(arg);
    EngineCall call;
    call.func = func;
    call.arg = arg;
    sDM_SaveRequestCtx(&call.ctx);
    // The global lock is given up for the wait, since func may need it on the other thread; what
    // it guards can have changed when this call returns.
    int count = sDM_Flush();
    int result = ERROR;
    // If the job queue is full, func is not run and the result is ERROR.
    if (sDM_EngineAddJob(engine, run_engine_call, &call, nullptr) == OK) {
        std::unique_lock<std::mutex> g(call.mutex);
        call.cv.wait(g, [&] { return call.done; });
        g.unlock();
        sDM_SwapRequestCtx(&call.ctx);
        result = call.result;
    }
    sDM_Relock(count);
    return result;
}

// Before sDM_CreateEngines job_engine is null, and this returns ERROR.
int DM_AddJob(DM_JOB_FUNC func, void *arg) { return sDM_EngineAddJob(job_engine, func, arg, nullptr); }

int DM_AddJobOnce(DM_JOB_FUNC func, void *arg, uint32_t *pending)
{
    DM_CHECK(pending == NULL, ERROR);
    // Moves the flag from 0 to 1 in one step, so of several callers one queues the job. The others
    // get OK although their arg is not used. The flag drops back to 0 when the job has run.
    if (!check_and_set(pending, 0, 1))
        return OK;
    int err = sDM_EngineAddJob(job_engine, func, arg, pending);
    if (err == ERROR)
        __atomic_store_n(pending, 0u, __ATOMIC_SEQ_CST);  // not queued: the next call tries again
    return err;
}

void sDM_ClearComputeMax() { tick_max = 0; }
uint32_t sDM_GetComputeMax() { return tick_max; }

// To be called before sDM_StartEngines: the tick thread walks this vector, and a push_back may
// move its elements.
void sDM_AddTickJob(DM_JOB_FUNC fn) { tick_jobs.push_back(fn); }
void sDM_SetComputeTickHook(void (*fn)(DM_Object *obj)) { compute_tick_hook = fn; }

// ---------------------------------------------------------------------------------------
// The engine thread

int sDM_EngineNotifyIds(DM_Engine *engine, ENTITY_ID *out, int max)
{
    // Copies the ids waiting for notification, at most `max`, and returns how many were copied,
    // not how many wait.
    if (engine == nullptr || engine->cv == nullptr || engine->notify_list_p == nullptr)
        return 0;
    mutex_lock(&engine->cv->mutex);
    int n = 0;
    for (ENTITY_ID id : engine->notify_list_p->ids)
        if (n < max)
            out[n++] = id;
    mutex_unlock(&engine->cv->mutex);
    return n;
}

// Takes no lock itself: the caller must hold the engine's condition mutex, and the engine must
// have a notify queue.
void sDM_EngineQueueNotify(DM_Engine *engine, ENTITY_ID id)
{
    engine->notify_list_p->ids.push_back(id);
    pthread_cond_broadcast(&engine->cv->cond);
}

// The loop of each engine thread. The condition mutex is held except while waiting or running an
// item. A pass empties the compute queue, then takes at most one notification and one job, so
// computes go first and neither of the others can starve the rest.
void *handle_engine(void *p)
{
    auto *engine = static_cast<DM_Engine *>(p);
    DM_CV *cv = engine->cv;
    DM_CHECK(cv == NULL, nullptr);
    if (engine->tid == 0)
        engine->tid = int32_t(syscall(SYS_gettid));
    // Marks work on this thread with the engine's kind; DM_StopCompute reads it to tell that a
    // compute is calling.
    DM_SetSource(engine->kind);
    mutex_lock(&cv->mutex);
    uint32_t busy = 0, idle = 0;
    uint32_t window = uint32_t(DM_GetTimeMs());
    DM_Queue *cq = engine->compute_list_p, *nq = engine->notify_list_p, *jq = engine->job_list_p;
    for (;;) {
        while (engine_idle(engine)) {
            uint32_t w = uint32_t(DM_GetTimeMs());
            pthread_cond_wait(&cv->cond, &cv->mutex);
            idle += DM_ElapsedMs(w);
        }
        uint32_t pass = uint32_t(DM_GetTimeMs());
        if (cq != nullptr) {
            while (!cq->ids.empty()) {
                ENTITY_ID id = cq->ids.front();
                cq->ids.pop_front();
                computes_under_way++;
                // perform_compute takes the global lock, and sDM_Compute takes this mutex while
                // holding that lock, so keeping it here could deadlock the two.
                mutex_unlock(&cv->mutex);
                // Cleared before the compute runs, so a request that arrives during the run is
                // queued again and not swallowed.
                sDM_GetObjEngine(id)->in_compute_queue = false;
                // Set before `computing`, so a report that sees the id also finds the start time
                // of this run; id 0 means no compute is running.
                engine->compute_start = uint32_t(DM_GetTimeMs());
                engine->computing = id;
                perform_compute(id);
                engine->computing = 0;
                mutex_lock(&cv->mutex);
                computes_under_way--;
            }
            engine->last_compute = DM_ElapsedMs(pass);
        }
        if (nq != nullptr) {
            engine->pending_notify = uint32_t(nq->ids.size());
            if (engine->pending_notify > engine->pending_notify_max)
                engine->pending_notify_max = engine->pending_notify;
            if (!nq->ids.empty()) {
                ENTITY_ID id = nq->ids.front();
                nq->ids.pop_front();
                mutex_unlock(&cv->mutex);
                sDM_CheckNotify(id);
                mutex_lock(&cv->mutex);
                DM_ObjEngine *oe = sDM_GetObjEngine(id);
                // The count is tested and the flag cleared under the instance's mutex, in one step
                // for others who take it. An instance with messages left goes to the back, so a
                // busy one does not block the rest. The order is condition mutex, then instance
                // mutex.
                mutex_lock(&oe->mutex);
                if (oe->count > 0)
                    nq->ids.push_back(id);
                else
                    oe->in_notify_queue = false;
                mutex_unlock(&oe->mutex);
            }
        }
        if (jq != nullptr) {
            engine->pending_jobs = uint32_t(jq->jobs.size());
            if (engine->pending_jobs > engine->pending_jobs_max)
                engine->pending_jobs_max = engine->pending_jobs;
            if (!jq->jobs.empty()) {
                DM_Job *job = jq->jobs.front();
                jq->jobs.pop_front();
                if (cq != nullptr)
                    computes_under_way++;
                mutex_unlock(&cv->mutex);
                sDM_RunJob(job);
                mutex_lock(&cv->mutex);
                if (cq != nullptr)
                    computes_under_way--;
            }
        }
        uint32_t took = DM_ElapsedMs(pass);
        busy += took;
        // Load is the busy share of a window of just over 1000 ms: busy 300 and idle 900 give
        // 30000 / 1200 = 25. It is worked out at the end of a pass, so an engine that sleeps keeps
        // showing its last figure.
        if (DM_ElapsedMs(window) > 1000) {
            uint32_t all = busy + idle;
            engine->load = all != 0 ? uint32_t(uint64_t(busy) * 100 / all) : 0;
            if (engine->load > engine->load_max)
                engine->load_max = engine->load;
            busy = idle = 0;
            window = uint32_t(DM_GetTimeMs());
        }
        engine->last_pass = took;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Reports and debug commands

void sDM_ShowComputeTimes(int with_tid)
{
    int n = 0;
    for (DM_Engine *e = engine_head; e != nullptr; e = e->next)
        ++n;
    CMD_printf("Nr engine=%d\n", n);
    for (DM_Engine *e = engine_head; e != nullptr; e = e->next) {
        // Read once, as the engine may clear it at any moment; the test and the name lookup then
        // use the same id.
        ENTITY_ID id = e->computing;
        if (id == 0)
            continue;
        char name[MAX_NAME_LEN + 1] = "";
        DM_GetEntityName(id, name);
        CMD_printf("%s \t\t\t%d ms", name, int(DM_ElapsedMs(e->compute_start)));
        if (with_tid == 1)
            CMD_printf("\ttid=%d", int(e->tid));
        CMD_printf("\n");
    }
}

void sDM_ShowLastCompute(int with_tid)
{
    CMD_printf("\tEngine\t\tLast compute\tLast Time\n");
    for (DM_Engine *e = engine_head; e != nullptr; e = e->next) {
        uint32_t phase = e->last_compute, pass = e->last_pass;
        // Engines whose last compute phase or last pass took less than one engine ms are left out.
        if (phase == 0 || pass == 0)
            continue;
        CMD_printf("\t%s\t\t%d\t\t%d", e->name, int(phase), int(pass));
        if (with_tid == 1)
            CMD_printf("\ttid=%d", int(e->tid));
        CMD_printf("\n");
    }
}


int sDM_EnginesCmd(uint32_t, int argc, char **argv)
{
    argc = debug_args(argc, argv);
    if (argc > 0 && std::strcmp(argv[argc - 1], "--help") == 0) {
        CMD_printf("clear   - clear max values\nadvaned - show advanced data\n");
        return OK;
    }
    std::string rule(70, '=');
    if (argc > 0 && std::strcmp(argv[0], "clear") == 0) {
        for (DM_Engine *e = engine_head; e != nullptr; e = e->next) {
            if (e->cv == nullptr)
                continue;
            mutex_lock(&e->cv->mutex);
            // handle_engine raises these maxima with the same mutex held, so a clear does not fall
            // into the middle of its compare and store.
            e->load_max = e->pending_notify_max = e->pending_jobs_max = 0;
            mutex_unlock(&e->cv->mutex);
        }
        return OK;
    }
    char line[512];
    if (argc > 0 && std::strcmp(argv[0], "advanced") == 0) {
        // The column count, the '#'-separated fields and the numbers at the end belong together; a
        // new column must be added to all three, here and in the row below.
        CMD_PrintFormat(7, " name#pr.#tid#compute#notify#jobs#cv", '#', 1, 10, 4, 6, 10, 10, 10, 10);
        CMD_printf("%s\n", rule.c_str());
        for (DM_Engine *e = engine_head; e != nullptr; e = e->next) {
            std::snprintf(line, sizeof line, "%s#%d#%d#%p#%p#%p#%p", e->name, e->priority, int(e->tid),
                          static_cast<void *>(e->compute_list_p), static_cast<void *>(e->notify_list_p),
                          static_cast<void *>(e->job_list_p), static_cast<void *>(e->cv));
            CMD_PrintFormat(7, line, '#', 1, 10, 4, 6, 10, 10, 10, 10);
        }
        return OK;
    }
    CMD_PrintFormat(6, " name#pr.#tid#notify#jobs#load%", '#', 1, 10, 4, 8, 8, 8, 8);
    CMD_printf("%s\n", rule.c_str());
    for (DM_Engine *e = engine_head; e != nullptr; e = e->next) {
        // Holding the mutex keeps the figures of one row from the same moment. An engine without a
        // cv has no queue yet and is listed without locking.
        if (e->cv != nullptr)
            mutex_lock(&e->cv->mutex);
        std::snprintf(line, sizeof line, "%s#%d#%d#%d(%d)#%d(%d)#%d(%d)", e->name, e->priority, int(e->tid),
                      int(e->pending_notify), int(e->pending_notify_max), int(e->pending_jobs),
                      int(e->pending_jobs_max), int(e->load), int(e->load_max));
        if (e->cv != nullptr)
            mutex_unlock(&e->cv->mutex);
        CMD_PrintFormat(6, line, '#', 1, 10, 4, 8, 8, 8, 8);
    }
    return OK;
}

int sDM_ComputeCmd(uint32_t, int argc, char **argv)
{
    argc = debug_args(argc, argv);
    if (argc > 0 && std::strcmp(argv[argc - 1], "--help") == 0) {
        CMD_printf("start - enable compute thread\nstop -  disable compute thread\n");
        return OK;
    }
    if (argc > 0 && std::strcmp(argv[0], "start") == 0)
        return DM_StopCompute(0);
    // Goes through the wait in DM_StopCompute, so the command may take up to about five seconds to
    // return when a compute is slow.
    if (argc > 0 && std::strcmp(argv[0], "stop") == 0)
        return DM_StopCompute(1);
    return ERROR;
}
