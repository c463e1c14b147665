// Software timers: a delta list ordered by deadline and one timer thread.
#include "engine/vrex.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Runs one-shot timers from a single list in which each timer stores only the milliseconds after
// the one before it, so passing time is charged from the front. timer_start and timer_stop edit
// the list under list_mutex and post the head's deadline through sDM_TimerArm. The timer thread
// sleeps on wake_cond until that deadline, then calls sDM_TimerExpire, which takes due timers off
// and runs their callbacks unlocked. Where both mutexes are held, list_mutex is taken before
// wake_mutex. timers_init must come first, and timer_init before a timer's first start.
typedef void (*TimerHandler)();

DM_Timer *timer_list = nullptr;
uint32_t last_update = 0;
pthread_mutex_t list_mutex;  // recursive: timer_start stops a running timer with it held
pthread_mutex_t wake_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t wake_cond;
// Guarded by wake_mutex.
struct timespec armed_deadline = {0, 0};
TimerHandler armed_handler = nullptr;
bool new_deadline = false;
const char *timer_state = "";
uint32_t loop_count = 0;
bool service_up = false;

// Charges the time since last_update to the list, with list_mutex held. With delays 10, 5, 20 and
// 12 ms gone, the first becomes 0, the second 3 and the third stays 20.
void sDM_TimerUpdate()
{
    uint32_t now = uint32_t(DM_GetTimeMs());
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0 to 0x10
    // is 32 ms.
    uint32_t elapsed = now - last_update;
    DM_Timer *t = timer_list;
    while (t != nullptr && t->delay < elapsed) {
        elapsed -= t->delay;
        t->delay = 0;
        t = t->next;
    }
    if (t != nullptr)
        t->delay -= elapsed;
    last_update = now;
}

// Callers hold list_mutex, so the posted deadline belongs to the head they read. A newer post
// replaces one the thread has not fetched yet.
void sDM_TimerArm(uint32_t ms, TimerHandler handler)
{
    struct timespec deadline;
    DM_DeadlineAfter(ms, &deadline);
    mutex_lock(&wake_mutex);
    armed_deadline = deadline;
    armed_handler = handler;
    new_deadline = true;
    pthread_cond_signal(&wake_cond);
    mutex_unlock(&wake_mutex);
}

void sDM_TimerExpire()
{
    mutex_lock(&list_mutex);
    sDM_TimerUpdate();
    // The head is read afresh on each turn, because callbacks may have changed the list while it
    // was unlocked. After an early wake-up the head still has a delay, and the function just arms
    // again.
    while (timer_list != nullptr && timer_list->delay == 0) {
        DM_Timer *t = timer_list;
        timer_list = t->next;
        // The timer is detached and marked stopped before its callback, which may restart it or
        // free it, as selftest_done does. It must not be touched after the call.
        t->next = nullptr;
        t->delay = DM_TIMER_STOPPED;
        DM_TIMER_FUNC cb = t->callback;
        void *arg = t->arg;
        mutex_unlock(&list_mutex);
        if (cb != nullptr)
            cb(t, arg);
        mutex_lock(&list_mutex);
    }
    if (timer_list != nullptr)
        sDM_TimerArm(timer_list->delay, sDM_TimerExpire);
    mutex_unlock(&list_mutex);
}

void *sDM_TimerThread(void *)
{
    DM_SetSource(SRC_TIMER);
    bool armed = false;
    struct timespec deadline = {0, 0};
    TimerHandler handler = nullptr;
    mutex_lock(&wake_mutex);
    for (;;) {
        int rc = 0;
        // A spurious wake-up changes neither condition, so the thread goes back to waiting for the
        // same deadline.
        while (!new_deadline && rc != ETIMEDOUT) {
            ++loop_count;
            if (armed) {
                timer_state = "wait_for_timeout";
                rc = pthread_cond_timedwait(&wake_cond, &wake_mutex, &deadline);
            } else {
                timer_state = "wait_for_first_timeout";
                rc = pthread_cond_wait(&wake_cond, &wake_mutex);
            }
        }
        if (new_deadline && rc != ETIMEDOUT) {
            timer_state = "set new timeout";
            deadline = armed_deadline;
            handler = armed_handler;
            armed = true;
            new_deadline = false;
            continue;
        }
        // The handler re-arms for the first timer itself, superseding a deadline that
        // arrived together with the time-out.
        new_deadline = false;
        // Unless the handler posts a new deadline, the next wait has no time limit.
        armed = false;
        TimerHandler run = handler;
        timer_state = "before handler";
        mutex_unlock(&wake_mutex);
        if (run != nullptr)
            run();
        mutex_lock(&wake_mutex);
        timer_state = "after handler";
    }
    return nullptr;
}

int show_timers_cmd(uint32_t, int, char **) { return sDM_ShowTimers(); }

int timer_create_thread()
{
    pthread_t tid;
    int err = DM_CreateThread(&tid, 0, sDM_TimerThread, nullptr);
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

}  // namespace

int timers_init()
{
    if (service_up)
        return OK;
    timer_list = nullptr;
    last_update = uint32_t(DM_GetTimeMs());
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_settype(&ma, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&list_mutex, &ma);
    pthread_mutexattr_destroy(&ma);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    // The deadlines from DM_DeadlineAfter must be on the clock this condition waits by. The
    // monotonic clock does not jump when the system time is set.
    int err = pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    DM_CHECK(err != 0, ERROR);
    pthread_cond_init(&wake_cond, &ca);
    pthread_condattr_destroy(&ca);
    // The thread starts last because it uses the mutexes and the condition at once.
    err = timer_create_thread();
    DM_CHECK(err == ERROR, ERROR);
    CMD_AddDebugCommand("show-timers", "show timers info", show_timers_cmd, nullptr);
    service_up = true;
    return OK;
}

void timer_init(DM_Timer *timer)
{
    if (timer != nullptr) {
        timer->delay = DM_TIMER_STOPPED;
        timer->next = nullptr;
    }
}

void timer_start(DM_Timer *timer, uint32_t ms)
{
    if (timer == nullptr || timer->callback == nullptr)
        return;
    // The cap also keeps a running delay from ever equalling DM_TIMER_STOPPED.
    if (ms > DM_TIMER_MAX_MS)
        ms = DM_TIMER_MAX_MS;
    mutex_lock(&list_mutex);
    if (timer->delay != DM_TIMER_STOPPED)
        timer_stop(timer);
    sDM_TimerUpdate();
    timer->delay = ms;
    DM_Timer **link = &timer_list;
    // Turns the delay into one relative to the predecessor. With 10, 20 on the list, starting 25
    // gives 10, 15, 5. Equal deadlines keep the order in which they were started.
    while (*link != nullptr && (*link)->delay <= timer->delay) {
        timer->delay -= (*link)->delay;
        link = &(*link)->next;
    }
    timer->next = *link;
    *link = timer;
    if (timer->next != nullptr)
        timer->next->delay -= timer->delay;
    if (timer_list == timer)
        sDM_TimerArm(timer->delay, sDM_TimerExpire);
    mutex_unlock(&list_mutex);
}

void timer_stop(DM_Timer *timer)
{
    if (timer == nullptr)
        return;
    mutex_lock(&list_mutex);
    if (timer->delay == DM_TIMER_STOPPED) {
        mutex_unlock(&list_mutex);
        return;
    }
    sDM_TimerUpdate();
    DM_Timer **link = &timer_list;
    while (*link != nullptr && *link != timer)
        link = &(*link)->next;
    if (*link == timer) {
        // The successor takes over the removed delay so that its own deadline stays put: stopping
        // the middle of 10, 15, 5 leaves 10, 20.
        if (timer->next != nullptr)
            timer->next->delay += timer->delay;
        *link = timer->next;
    }
    timer->next = nullptr;
    timer->delay = DM_TIMER_STOPPED;
    // When the list becomes empty the old deadline stays armed; the thread then wakes once and
    // finds nothing to run.
    if (timer_list != nullptr)
        sDM_TimerArm(timer_list->delay, sDM_TimerExpire);
    mutex_unlock(&list_mutex);
}

namespace {

int32_t selftest_start = 0;

void selftest_done(DM_Timer *t, void *)
{
    mutex_lock(&wake_mutex);
    uint32_t loops = loop_count;
    mutex_unlock(&wake_mutex);
    std::printf("loop count = %d\n", int(loops));
    std::printf(":timers ok - pass %d ms (1000)\n", int(DM_ElapsedMs(uint32_t(selftest_start))));
    std::fflush(stdout);
    std::free(t);
}

}  // namespace

int sDM_ShowTimers()
{
    std::printf("Timer List:");
    mutex_lock(&list_mutex);
    for (DM_Timer *t = timer_list; t != nullptr; t = t->next)
        std::printf(" %lx(%lu) ", (unsigned long)(uintptr_t)t->callback, (unsigned long)t->delay);
    mutex_unlock(&list_mutex);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    mutex_lock(&wake_mutex);
    std::printf("\ntimer_state = %s\n", timer_state);
    std::printf("clock %ld sec, %ld msec\n", long(now.tv_sec), long(now.tv_nsec / 1000000));
    std::printf("last_timeout %ld sec %ld msec\n", long(armed_deadline.tv_sec),
                long(armed_deadline.tv_nsec / 1000000));
    mutex_unlock(&wake_mutex);
    std::printf("\n");
    DM_Timer *t = static_cast<DM_Timer *>(std::calloc(1, sizeof(DM_Timer)));
    if (t == nullptr) {
        std::printf("cannot allocate timer");
        return ERROR;
    }
    timer_init(t);
    t->callback = selftest_done;
    mutex_lock(&wake_mutex);
    loop_count = 0;
    mutex_unlock(&wake_mutex);
    std::printf(":start timer");
    std::fflush(stdout);
    // Taken before the start, since the callback reads it on the timer thread.
    selftest_start = DM_GetTimeMs();
    timer_start(t, 1000);
    return OK;
}
