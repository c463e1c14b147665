// Software timers: one-shot timers of modules, all on one list ordered by deadline and one
// timer thread that runs their callbacks.
#pragma once

#include <cstdint>

struct DM_Timer;
typedef void (*DM_TIMER_FUNC)(DM_Timer *timer, void *arg);

// Owned by the module that arms it (usually inside its own data); callers set callback and
// argument, then use timer_init once before the first timer_start.
struct DM_Timer {
    uint32_t delay;  // ms after the timer before it; 0 expired; DM_TIMER_STOPPED
    DM_TIMER_FUNC callback;
    void *arg;
    DM_Timer *next;
};
#define DM_TIMER_STOPPED 0xFFFFFFFFu
#define DM_TIMER_MAX_MS 0x7FFFFFFFu

// The timer service and its thread; -1 when they cannot be made.
int timers_init();
void timer_init(DM_Timer *timer);
// (Re)starts the timer for ms engine milliseconds (at most DM_TIMER_MAX_MS). A timer
// without callback is never started. Callbacks run on the timer thread with no timer
// mutex held, so a callback may start or stop any timer, its own included.
void timer_start(DM_Timer *timer, uint32_t ms);
// A timer stopped before the timer thread took it off the list is never called back; one
// already taken (its callback about to run or running) is not affected.
void timer_stop(DM_Timer *timer);
// The "show-timers" report on standard output, then a 1000 ms self-test timer; 0 or -1.
int sDM_ShowTimers();
