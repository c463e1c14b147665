// Threads, the engine's clock, engines (compute, notify and job worker threads with their
// queues), jobs and the one-second tick.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <pthread.h>
#include <type_traits>

typedef uint32_t ENTITY_ID;
struct DM_SessionCtx;

#define LOW_THREAD_PRIORITY 0
#define NORMAL_THREAD_PRIORITY 30
#define URGENT_THREAD_PRIORITY 60
#define MAX_JOB_QUEUE_SIZE 100000
#ifndef NUM_OF_NOTIFY_THREADS
#define NUM_OF_NOTIFY_THREADS 3
#endif

// ---------------------------------------------------------------------------------------
// Threads

typedef void *(*DM_THREAD_FUNC)(void *arg);

// Starts a detached thread running func(arg). The new thread takes the creator's current
// privilege (as current and session privilege) and client socket; a nonzero priority asks
// for round-robin real-time scheduling, which an unprivileged process does not get (logged
// once, the thread runs at normal priority). -1 when the thread cannot be made.
int DM_CreateThread(pthread_t *thread, int priority, DM_THREAD_FUNC func, void *arg);
int sDM_SetCurThreadPriority(int priority);
int DM_GetCurThreadPriority();
void sDM_BlockSignals();  // SIGALRM, SIGPIPE, SIGTRAP in the calling thread

// ---------------------------------------------------------------------------------------
// The clock. Engine milliseconds run at the real rate unless a time scale is set (tests
// speed long protocol times up): QOMD_TIME_SCALE in the environment ("0.1": ten engine
// seconds pass in one real second) or DM_SetTimeScale. Elapsed times are unsigned
// differences, so they stay right when the 32-bit clock wraps.

int32_t DM_GetTimeMs();   // 0 at the first call
uint32_t DM_GetTimeUs();  // 0 at its own first call
inline uint32_t DM_ElapsedMs(uint32_t since) { return uint32_t(DM_GetTimeMs()) - since; }
int DM_Delay(int ms);  // engine ms; resumes after signals; -1 on another failure
// Whole hours of the clock from its first Take, for counters of running time: a compute that
// a busy unit runs late, or skips, loses none of the time it stood for, as a count of its
// ticks would.
struct DM_HourClock {
    bool started = false;
    uint32_t last_ms = 0;
    uint64_t left_ms = 0;  // of the hour under way
    // The hours that ended since the last call (the first call starts the clock).
    uint32_t Take()
    {
        if (!started) {
            started = true;
            last_ms = uint32_t(DM_GetTimeMs());
            return 0;
        }
        uint32_t step = DM_ElapsedMs(last_ms);
        last_ms += step;
        left_ms += step;
        uint32_t hours = uint32_t(left_ms / 3600000u);
        left_ms %= 3600000u;
        return hours;
    }
    // Hours taken that the counter could not record: counted again at the next Take.
    void Return(uint32_t hours) { left_ms += uint64_t(hours) * 3600000u; }
};
// Real microseconds per engine millisecond (1000 unscaled); 0 leaves it as it is.
uint32_t DM_SetTimeScale(uint32_t us_per_ms);
uint32_t DM_GetTimeScale();
// Moves the engine clock forward (tests use it to cross the 32-bit wrap).
void sDM_ClockAdvance(uint32_t ms);
// An absolute CLOCK_MONOTONIC time ms engine milliseconds from now, for timed waits.
void DM_DeadlineAfter(uint32_t ms, struct timespec *out);
// The real milliseconds of a wait of ms engine milliseconds for another process's answer
// (a far unit, a card): the scaled time, but at least a real second, or the whole unscaled
// time when that is shorter. The other process runs at the host's pace, and on a loaded host
// a scaled 50 ms reads a live peer as gone. 1 at the least.
uint32_t DM_PeerWaitMs(uint32_t ms);
// DM_DeadlineAfter for a wait on another process: DM_PeerWaitMs(ms) real milliseconds on.
void DM_PeerDeadlineAfter(uint32_t ms, struct timespec *out);

// ---------------------------------------------------------------------------------------
// Engines

struct DM_Job;
struct DM_Queue;
struct DM_CV {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

struct DM_ENGINE {
    DM_Queue *job_list_p;
    DM_Queue *compute_list_p;
    DM_Queue *notify_list_p;
    char name[64];
    std::atomic<uint32_t> started;
    std::atomic<int32_t> tid;
    int32_t priority;
    DM_CV *cv;
    DM_ENGINE *next;  // engine list, creation order; built at start-up only
    // Statistics, guarded by cv->mutex.
    uint32_t load, load_max;
    uint32_t pending_notify, pending_notify_max;
    uint32_t pending_jobs, pending_jobs_max;
    int32_t kind;  // DM_CLIENT_SOURCE of its thread
    std::atomic<ENTITY_ID> computing;
    std::atomic<uint32_t> compute_start;
    std::atomic<uint32_t> last_compute;
    std::atomic<uint32_t> last_pass;
};
typedef DM_ENGINE DM_Engine;

// The engine's part of an instance: queue memberships and pending messages. One entry per
// instance id for the life of the process, so an engine thread holding an id never reads
// freed memory when the instance goes away under it. Lock order: an engine's condition
// mutex, then an entry's mutex; senders take the entry's mutex alone.
struct DM_NotifyMsg;
struct DM_ObjEngine {
    std::atomic<bool> in_compute_queue;
    pthread_mutex_t mutex;
    bool in_notify_queue;  // on one engine's notification queue, or being served by it
    DM_NotifyMsg *head, *tail;
    uint32_t count;
    bool limit_logged;  // the queue's refusals since it was last below its limit are logged
};
DM_ObjEngine *sDM_GetObjEngine(ENTITY_ID id);  // none for an id out of range

DM_Engine *DM_CreateEngine(const char *name, int priority, int kind);
DM_Queue *DM_CreateQueue();
int DM_AssignComputeToEngine(DM_Engine *engine, DM_Queue *queue);
int DM_AssignNotifyToEngine(DM_Engine *engine, DM_Queue *queue);
int DM_AssignJobToEngine(DM_Engine *engine, DM_Queue *queue);
int DM_EntityEngineBind(DM_Engine *engine, ENTITY_ID id);  // takes the global lock
int DM_StartEngine(DM_Engine *engine);
int sDM_CreateEngines();
int sDM_StartEngines();
bool sDM_EnginesStarted();  // whether sDM_StartEngines ran: the notify threads serve
DM_Engine *sDM_GetComputeEngine();
DM_Engine *sDM_GetEngineList();
// 1 stops the periodic computes, 0 starts them again. A stop returns once the tick under
// way has ended (a compute's own call, or one that outlasts a few seconds, is not waited for).
int DM_StopCompute(int stop);

// ---------------------------------------------------------------------------------------
// Computes and jobs

// Instance life (global lock held): a new instance takes the first compute engine and the
// notify engine of its type's index and, with a Compute, joins the compute list; a
// released one leaves the list and drops its pending messages and subscriptions.
struct DM_Object;
int sDM_EngineObjCreated(DM_Object *obj);
int sDM_EngineObjReleased(DM_Object *obj);
// Registers the two above with the instance tree; instances made before are not bound.
int sDM_InitEngineHooks();
int sDM_AddToComputeList(DM_Object *obj);
int add_to_compute(ENTITY_ID id);
int perform_compute(ENTITY_ID id);
void sDM_Compute();

typedef int (*DM_JOB_FUNC)(void *arg);
// Jobs run later on an engine's thread with the session context of the thread that queued
// them; -1 when the queue already holds MAX_JOB_QUEUE_SIZE jobs.
int sDM_EngineAddJob(DM_Engine *engine, DM_JOB_FUNC func, void *arg, uint32_t *done);
int DM_EngineAddJob(DM_Engine *engine, DM_JOB_FUNC func, void *arg);
int DM_AddJob(DM_JOB_FUNC func, void *arg);
// Runs func(arg) on the engine's thread and returns its result, for a series of engine
// reads and writes that nothing else of the engine's instances may interleave: the engine
// must have a job queue of its own and one thread. The call takes the caller's request
// context there (privileges, session, client, connection) and brings it back, and waits
// with the global lock released. Runs inline on the engine's own thread and before the
// engine started; -1 when the job cannot be queued.
int DM_RunOnEngine(DM_Engine *engine, DM_JOB_FUNC func, void *arg);
// The same for a callable returning int.
template <class F>
int DM_RunOnEngineCall(DM_Engine *engine, F &&f)
{
    using Fn = std::remove_reference_t<F>;
    return DM_RunOnEngine(engine, [](void *p) { return int((*static_cast<Fn *>(p))()); },
                          const_cast<void *>(static_cast<const void *>(&f)));
}
// Queues the job only when *pending is 0, setting it atomically; the job clears it once it
// has run, so the next call queues again.
int DM_AddJobOnce(DM_JOB_FUNC func, void *arg, uint32_t *pending);

// Jobs the tick queues after the computes of each tick (the LED blink and alarm soak ticks),
// registered at start-up by their modules.
void sDM_AddTickJob(DM_JOB_FUNC fn);
// The per-instance tick that runs after each Compute (the PM tick), installed by its module.
void sDM_SetComputeTickHook(void (*fn)(DM_Object *obj));

void sDM_ClearComputeMax();
uint32_t sDM_GetComputeMax();
// Reports to the calling thread's client.
void sDM_ShowComputeTimes(int with_tid);
void sDM_ShowLastCompute(int with_tid);
// Handlers of the debug commands "engines" and "compute": the whole line, arguments from
// the third word.
int sDM_EnginesCmd(uint32_t id, int argc, char **argv);
int sDM_ComputeCmd(uint32_t id, int argc, char **argv);

void *handle_engine(void *engine);  // the engine thread's loop

// With the engine's condition mutex held: puts an instance with pending messages on the
// engine's notification queue (once), and wakes the engine's threads.
void sDM_EngineQueueNotify(DM_Engine *engine, ENTITY_ID id);
// Copies up to max ids of instances waiting on the engine's notification queue; the count.
int sDM_EngineNotifyIds(DM_Engine *engine, ENTITY_ID *out, int max);
