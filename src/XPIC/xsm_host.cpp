// The master XSM's host record, its four one-second timers and its host actions; the
// bookkeeping of sent and received XPIC messages; the names of events and states.
//
// The record is written by the XSM thread and by set hooks and read by "show-xsm-status",
// one whole word at a time and without a lock (SharedWord).
#define DM_LOG_FILE "XPIC/xsm_host"
#include "XPIC/xsm.h"

#include "engine/command.h"
#include "engine/dm_error.h"
#include "util/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// Holds the one record the XPIC state machine works from, together with the calls that read or
// change it and the actions that reach the hardware through XSM_Port. Values are found by
// attribute number, and four counters in the same record serve as timers: the caller starts one,
// ticks it once a second and then asks whether it has expired, and that question clears it.
// XSM_HOST_Init has to come before any other setting, because it puts the whole record back to its
// defaults. Numbering and checking of messages work on the caller's XPIC_USER_DATA instead, under
// the bookkeeping lock.
struct XSM_TIMER_DATA {
    // A count of 0 means stopped and a start sets 1, so count doubles as the running flag. The
    // timeout is the limit in force and may be changed for a single run; base is the value it
    // returns to on a stop or a reset.
    SharedWord<int32_t> count, timeout, base;
};

// The initial values here are what XSM_HOST_Init restores. In the two-element arrays index 0 is
// the slave channel and index 1 the master channel, as the status display prints them.
struct XSM_HOST_DATA {
    SharedWord<int32_t> entityId = 0;
    SharedWord<int32_t> msgQueue = 0;
    SharedWord<int32_t> lastEvent = XSM_EVENT_NONE;
    SharedWord<int32_t> lastEventValue = 0;
    SharedWord<int32_t> prevState = XSM_STATE_INVALID_2;
    SharedWord<int32_t> currState = XSM_STATE_XPIC_INIT;
    SharedWord<int32_t> xpicEnabled[2] = {0, 0};
    SharedWord<int32_t> oduUp[2] = {0, 0};
    SharedWord<int32_t> los[2] = {0, 0};
    // Starting at -1 matches neither mute (1) nor un-mute (0), so the first request of either kind
    // is traced as a change.
    SharedWord<int32_t> xpicMute[2] = {-1, -1};
    SharedWord<int32_t> hwCommUp = 0;
    SharedWord<int32_t> swCommUp = 0;
    SharedWord<int32_t> xrsmEnabled = 1;
    SharedWord<int32_t> maxRetries = 8;
    SharedWord<int32_t> retryCount = 0;
    SharedWord<int32_t> recoveryChannel = 0;
    SharedWord<int32_t> lastRemoteStatus = 0;
    // Zero means that no warm start has been reported. The master sets 1 on a warm event and from
    // then on accepts outdoor-unit links in its first state, counting seconds here until it gives
    // up waiting.
    SharedWord<int32_t> warmTicks = 0;
    SharedWord<int32_t> warmStart = 0;
    // Both far-end transmitters are taken as sending until a recovery message clears a channel's
    // bit; a difference from this value is what produces a "Remote Tx" event.
    SharedWord<int32_t> remoteTxOn[2] = {1, 1};
    SharedWord<int32_t> protection22 = 0;
    SharedWord<int32_t> muteTimerFactor = 3;
    SharedWord<int32_t> blockRfuMute = 0;
    SharedWord<int32_t> ignoreUserMute = 0;
    SharedWord<int32_t> eventsEnable = 0;
    // Each entry is count, timeout, base in seconds, and the index order is that of timer_names.
    // The mute timer, for instance, begins stopped with 10 for both limits. Reordering one table
    // without the other would misname the timers in the traces.
    XSM_TIMER_DATA timers[4] = {{0, 10, 10}, {0, 1, 1}, {0, 5, 5}, {0, 5, 5}};
};

XSM_HOST_DATA host;
// While this is 0, XSM_Trace prints nothing.
std::atomic<ENTITY_ID> trace_entity{0};
// Held while a send numbers its message or a receive checks one: the master's and the
// slave's threads and the hooks send. Nothing is called under it.
std::mutex bookkeeping;

// Trace caches: they only decide whether a line is printed.
int last_lop[2] = {-1, -1};
// Starts at 7, the status in which both channel bits are set, so a first recovery status of 7 is
// not traced as news.
uint32_t last_recovery_traced = 7;

const char *const timer_names[] = {"XSM_TIMER_MUTE", "XSM_TIMER_UNMUTE", "XSM_TIMER_BLOCK_LOS",
                                   "XSM_TIMER_BLOCK_XRSM_MSG"};
// The range check matters because the error paths below call this with the very timer number that
// was just refused.
const char *timer_name(int timer) { return timer >= 0 && timer < 4 ? timer_names[timer] : "INVALID TIMER"; }

bool valid_instance(int instance, const char *who)
{
    if (instance == 0)
        return true;
    log_err("%s: Invalid InstanceId=%d\n", who, instance);
    return false;
}

// Turns an attribute number into the address of its word, so that get and set share one table. It
// returns null for an unknown attribute or a bad channel. Attributes that are not per channel
// ignore the channel argument. A new per-channel attribute needs an entry in the test as well as
// in the switch.
SharedWord<int32_t> *field(int attr, int channel)
{
    bool per_channel = attr == XSM_ATTR_XPIC_ENABLED || attr == XSM_ATTR_ODU_UP || attr == XSM_ATTR_LOS ||
                       attr == XSM_ATTR_XPIC_MUTE || attr == XSM_ATTR_REMOTE_TX_ON;
    // Must come before the switch, which indexes two-element arrays with the channel unchecked.
    if (per_channel && (channel < 0 || channel > 1))
        return nullptr;
    switch (attr) {
    case XSM_ATTR_ENTITY_ID: return &host.entityId;
    case XSM_ATTR_MSG_QUEUE: return &host.msgQueue;
    case XSM_ATTR_LAST_EVENT: return &host.lastEvent;
    case XSM_ATTR_LAST_EVENT_VALUE: return &host.lastEventValue;
    case XSM_ATTR_PREV_STATE: return &host.prevState;
    case XSM_ATTR_CURR_STATE: return &host.currState;
    case XSM_ATTR_XPIC_ENABLED: return &host.xpicEnabled[channel];
    case XSM_ATTR_ODU_UP: return &host.oduUp[channel];
    case XSM_ATTR_LOS: return &host.los[channel];
    case XSM_ATTR_XPIC_MUTE: return &host.xpicMute[channel];
    case XSM_ATTR_HW_COMM_UP: return &host.hwCommUp;
    case XSM_ATTR_SW_COMM_UP: return &host.swCommUp;
    case XSM_ATTR_XRSM_ENABLED: return &host.xrsmEnabled;
    case XSM_ATTR_MAX_RETRIES: return &host.maxRetries;
    case XSM_ATTR_RETRY_COUNT: return &host.retryCount;
    case XSM_ATTR_RECOVERY_CHANNEL: return &host.recoveryChannel;
    case XSM_ATTR_LAST_REMOTE_STATUS: return &host.lastRemoteStatus;
    case XSM_ATTR_WARM_TICKS: return &host.warmTicks;
    case XSM_ATTR_WARM_START: return &host.warmStart;
    case XSM_ATTR_REMOTE_TX_ON: return &host.remoteTxOn[channel];
    case XSM_ATTR_PROTECTION22: return &host.protection22;
    case XSM_ATTR_MUTE_TIMER_FACTOR: return &host.muteTimerFactor;
    case XSM_ATTR_BLOCK_RFU_MUTE: return &host.blockRfuMute;
    case XSM_ATTR_IGNORE_USER_MUTE: return &host.ignoreUserMute;
    case XSM_ATTR_EVENTS_ENABLE: return &host.eventsEnable;
    default: return nullptr;
    }
}

// The one place where timer numbers are checked; the timer calls test for null before they touch a
// counter, and a wrong instance fails the same way as a wrong timer.
XSM_TIMER_DATA *timer_of(int instance, int timer)
{
    if (instance != 0 || timer < 0 || timer > 3)
        return nullptr;
    return &host.timers[timer];
}

const char *mute_text(int mute) { return mute != 0 ? "Mute" : "Un-mute"; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Names and traces

const char *XSM_EventName(uint32_t event)
{
    // Indexed directly by the event number, so the order must follow the event values and the
    // bound 18 must grow with the list.
    static const char *const names[] = {"XPIC_DISABLE",
                                        "XPIC_WARM_DISABLE",
                                        "XPIC_ENABLE",
                                        "XPIC_WARM_ENABLE",
                                        "IDU_ODU_COMM_UP",
                                        "IDU_ODU_COMM_DOWN",
                                        "XRSM_DISABLE",
                                        "XRSM_ENABLE",
                                        "EVENT_1_SEC_UPDATE",
                                        "REMOTE_STATUS",
                                        "RECOVERY_STATUS",
                                        "USER_UNMUTE",
                                        "MASTER_SLAVE_SW_COMM_DN",
                                        "MASTER_SLAVE_SW_COMM_UP",
                                        "MASTER_SLAVE_HW_COMM_DN",
                                        "MASTER_SLAVE_HW_COMM_UP",
                                        "XSM_EVENT_RF_LOOPBACK_DISABLE",
                                        "XSM_EVENT_RF_LOOPBACK_ENABLE"};
    return event < 18 ? names[event] : "INVALID EVENT";
}

const char *XSM_StateName(uint32_t state)
{
    // Covers states 0 to 11, the slave's as well as the master's. Entries 0 and 7 are placeholders
    // that keep the later names at their own numbers.
    static const char *const names[] = {"INVALID STATE 1",     "XPIC INIT",     "XPIC DISABLED",
                                        "XPIC SINGLE CHANNEL", "XPIC IDLE",     "XRSM RECOVERY",
                                        "XRSM DISABLED",       "INVALID STATE 2", "SLAVE INIT",
                                        "XPIC DISABLED NO MASTER", "XPIC ENABLED NO MASTER", "SLAVE_MODE"};
    return state < 12 ? names[state] : "INVALID STATE";
}

void XSM_SetTraceEntity(ENTITY_ID id) { trace_entity = id; }

void XSM_Trace(uint32_t mask, const char *fmt, ...)
{
    // The entity is read once, so the test and the log call use the same value even if another
    // thread changes it in between.
    ENTITY_ID id = trace_entity.load();
    if (id == 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    char line[512];
    // Longer text is cut to 511 characters. The finished line is then passed on as an argument of
    // "%s", so a percent sign inside it is not taken as a format again.
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    DM_LogMsg(id, mask, "%s", line);
}

// ---------------------------------------------------------------------------------------
// Message bookkeeping

int XPIC_PrepareSend(XPIC_USER_DATA &ud, uint32_t type, uint32_t status, XPIC_REMOTE_MSG *msg)
{
    // The lock covers the whole step from the block test to the filled message, so two threads
    // that send at once cannot take the same number. A blocked send returns 0 and uses no number.
    std::lock_guard<std::mutex> g(bookkeeping);
    if (ud.blockRemoteMsg != 0)
        return 0;
    // A looped channel is reported as not working: bit 0 belongs to the master and bit 1 to the
    // slave. With the master looped, status 7 goes out as 6; with both looped it goes out as 4.
    if (ud.masterIfLoopback != 0 || ud.masterRfLoopback != 0)
        status &= ~1u;
    if (ud.slaveIfLoopback != 0 || ud.slaveRfLoopback != 0)
        status &= ~2u;
    // Numbers run from 0 to 255 and wrap, so 255 is followed by 0. The receiver drops a message
    // whose number equals the last one, which is why consecutive messages must differ.
    ud.msgNum = (ud.msgNum + 1) % 256;
    ud.lastSentStatus = int32_t(status);
    ud.lastSentType = int32_t(type);
    // An unknown type returns -1 and leaves msg unfilled, yet its number, type and status have
    // already been recorded.
    if (type > XPIC_MSG_RECOVERY)
        return -1;
    *msg = {type, 0, status, ud.msgNum};
    return 1;
}

// Filters one received message and turns it into an event for the state machine. It returns 1 with
// event and value filled in, or 0 when there is nothing to pass on. Any channel other than the
// slave's is treated as the master's.
int XPIC_AcceptReceived(XPIC_USER_DATA &ud, const XPIC_REMOTE_MSG &msg, uint32_t channel, uint32_t *event,
                        uint32_t *value)
{
    std::lock_guard<std::mutex> g(bookkeeping);
    bool looped = channel == XPIC_SLAVE_CHANNEL ? (ud.slaveIfLoopback != 0 || ud.slaveRfLoopback != 0)
                                                : (ud.masterIfLoopback != 0 || ud.masterRfLoopback != 0);
    // A looped channel would hand back this side's own messages. Otherwise only the number
    // accepted last counts as a repeat: after 7, another 7 is dropped, while an 8 or a 6 passes.
    if (looped || msg.num == ud.lastRxNum)
        return 0;
    uint32_t status = msg.status;
    ud.lastRxType = int32_t(msg.type);
    ud.lastRxNum = msg.num;
    // The channel the message came in on is not looped here, so only the other channel's flag can
    // still be set. Its bit is forced on, so the loopback does not lead to a mute of that channel:
    // status 5 with the slave in RF loopback becomes 7.
    if (ud.slaveRfLoopback != 0)
        status |= 2;
    if (ud.masterRfLoopback != 0)
        status |= 1;
    ud.lastRxStatus = int32_t(status);
    if (msg.type == XPIC_MSG_STATUS)
        *event = REMOTE_STATUS;
    else if (msg.type == XPIC_MSG_RECOVERY)
        *event = RECOVERY_STATUS;
    else
        return 0;
    *value = status;
    return 1;
}

// Compares the previous and the new status. From 0 to 1 raises both the alarm and the event; from
// 1 to 2 raises only the event, as the alarm already stands; from 2 to 0 only clears the alarm; an
// unchanged status does nothing.
void XPIC_InsuffDecide(uint32_t last, uint32_t status, bool *raise_alarm, bool *clear_alarm, bool *raise_event)
{
    *raise_alarm = status != 0 && last == 0;
    *raise_event = status != 0 && status != last;
    *clear_alarm = status == 0 && last != 0;
}

// ---------------------------------------------------------------------------------------
// Record access

int XSM_HOST_Init(int instance)
{
    if (!valid_instance(instance, "XSM_HOST_Init"))
        return -1;
    host = XSM_HOST_DATA{};
    // The trace caches go back with the record, so the first modem reading after a restart is
    // traced whatever it is.
    last_lop[0] = last_lop[1] = -1;
    last_recovery_traced = 7;
    return 0;
}

// Returns -1 for a wrong instance, attribute or channel. That is also a legal stored value, for
// example an xpicMute nobody has set yet, so -1 alone does not prove an error.
int32_t XSM_HOST_Get(int instance, int attr, int channel)
{
    SharedWord<int32_t> *f = instance == 0 ? field(attr, channel) : nullptr;
    return f != nullptr ? f->load() : -1;
}

// Stores the value without checking its range; only the instance, attribute and channel are
// verified.
int XSM_HOST_Set(int instance, int attr, int channel, int32_t value)
{
    SharedWord<int32_t> *f = instance == 0 ? field(attr, channel) : nullptr;
    if (f == nullptr)
        return -1;
    *f = value;
    return 0;
}

ENTITY_ID XSM_HOST_GetEntityId(int instance) { return ENTITY_ID(XSM_HOST_Get(instance, XSM_ATTR_ENTITY_ID, 0)); }

int32_t XSM_HOST_GetTimer(int instance, int timer, int which)
{
    XSM_TIMER_DATA *t = timer_of(instance, timer);
    if (t == nullptr)
        return -1;
    switch (which) {
    case XSM_TIMER_COUNT: return t->count;
    case XSM_TIMER_TIMEOUT: return t->timeout;
    case XSM_TIMER_BASE: return t->base;
    default: return -1;
    }
}

int XSM_HOST_SetTimer(int instance, int timer, int which, int32_t value)
{
    XSM_TIMER_DATA *t = timer_of(instance, timer);
    if (t == nullptr)
        return -1;
    switch (which) {
    case XSM_TIMER_COUNT: t->count = value; return 0;
    case XSM_TIMER_TIMEOUT: t->timeout = value; return 0;
    case XSM_TIMER_BASE: t->base = value; return 0;
    default: return -1;
    }
}

// Steps one of the two counters, or a timer's count when what is XSM_INCREMENT_TIMER. The timer
// argument is ignored in the first two cases.
int32_t XSM_HOST_Increment(int instance, int what, int timer)
{
    if (instance != 0)
        return -1;
    if (what == XSM_ATTR_WARM_TICKS)
        return host.warmTicks++;
    if (what == XSM_ATTR_RETRY_COUNT)
        return host.retryCount++;
    if (what == XSM_INCREMENT_TIMER) {
        XSM_TIMER_DATA *t = timer_of(instance, timer);
        return t != nullptr ? t->count++ : -1;
    }
    return -1;
}

int XSM_HOST_IsProtection22(int instance) { return XSM_HOST_Get(instance, XSM_ATTR_PROTECTION22, 0); }

// ---------------------------------------------------------------------------------------
// Timers

int XSM_TimerStart(int instance, int timer)
{
    XSM_TIMER_DATA *t = timer_of(instance, timer);
    if (t == nullptr)
        return -1;
    // Counting starts at 1 because 0 means stopped. Starting a running timer begins it anew, and
    // the timeout in force is kept, so a limit changed beforehand applies to this run.
    t->count = 1;
    XSM_Trace(DEBUG_XSM, ">>>>>XPIC_XSM: Timer: %s started, will expire in %d seconds\n", timer_name(timer),
              int(t->timeout));
    return 0;
}

int XSM_TimerStop(int instance, int timer)
{
    XSM_TIMER_DATA *t = timer_of(instance, timer);
    if (t == nullptr) {
        log_err("XSM_TimerStop: Invalid Timer type!! tmr=%s\n", timer_name(timer));
        return -1;
    }
    if (t->count > 0) {
        XSM_Trace(DEBUG_XSM, ">>>>>XPIC_XSM: Timer: %s stopped at %d seconds: Timeout at %d seconds\n",
                  timer_name(timer), int(t->count), int(t->timeout));
        t->count = 0;
    }
    // Done even when the timer was not running: an expired timer has count 0 but may still carry a
    // lengthened timeout.
    t->timeout = t->base;
    return 0;
}

// Counts without looking whether the timer runs. Ticking a stopped timer would take it from 0 to 1
// and so start it, hence callers ask XSM_TimerIsRunning first.
int XSM_TimerTick(int instance, int timer)
{
    XSM_TIMER_DATA *t = timer_of(instance, timer);
    if (t == nullptr)
        return -1;
    t->count++;
    return 0;
}

int XSM_TimerIsRunning(int instance, int timer)
{
    XSM_TIMER_DATA *t = timer_of(instance, timer);
    return t != nullptr && t->count != 0 ? 1 : 0;
}

// A timer expires once its count passes the timeout. With a timeout of 5 the count starts at 1,
// reads 5 after four ticks and 6 after the fifth, which is the tick that expires it. Clearing the
// count makes expiry a one-time answer and marks the timer stopped, but the timeout stays as it
// is.
int XSM_TimerIsExpired(int instance, int timer)
{
    XSM_TIMER_DATA *t = timer_of(instance, timer);
    if (t == nullptr || t->count <= t->timeout)
        return 0;
    XSM_Trace(DEBUG_XSM, ">>>>>XPIC_XSM: Timer: %s expired at %d seconds\n", timer_name(timer), int(t->count));
    t->count = 0;
    return 1;
}

// Changes only the limit in force; base and the running count stay, so the next stop or reset
// undoes it.
int XSM_TimerModifyExpire(int instance, int timer, int seconds)
{
    XSM_TIMER_DATA *t = timer_of(instance, timer);
    if (t == nullptr) {
        log_err("XSM_TimerModifyExpire: Invalid Timer type!! tmr=%s newTimeOut=%d\n", timer_name(timer), seconds);
        return -1;
    }
    XSM_Trace(DEBUG_XSM, ">>>>>XPIC_XSM: Timer: %s Timeout changed from %d to %d seconds\n", timer_name(timer),
              int(t->timeout), seconds);
    t->timeout = seconds;
    return 0;
}

int XSM_TimerModifyBaseTimeExpire(int instance, int timer, int seconds)
{
    XSM_TIMER_DATA *t = timer_of(instance, timer);
    if (t == nullptr) {
        log_err("XSM_TimerModifyBaseTimeExpire: Invalid Timer type!! tmr=%s newBaseTimeOut=%d\n", timer_name(timer),
                seconds);
        return -1;
    }
    XSM_Trace(DEBUG_XSM, ">>>>>XPIC_XSM: Timer: %s Base Timeout changed from %d to %d seconds\n", timer_name(timer),
              int(t->base), seconds);
    // Both limits change together, and a running timer starts its count again so that the new time
    // is granted in full.
    t->base = t->timeout = seconds;
    if (t->count != 0)
        t->count = 1;
    // A new mute time during a recovery also gives back the full number of retries.
    if (timer == XSM_TIMER_MUTE && host.currState == XSM_STATE_XRSM_RECOVERY)
        host.retryCount = 0;
    return 0;
}

int XSM_TimerResetExpire(int instance, int timer)
{
    XSM_TIMER_DATA *t = timer_of(instance, timer);
    if (t == nullptr) {
        log_err("XSM_TimerResetExpire: Invalid Timer type!! tmr=%s\n", timer_name(timer));
        return -1;
    }
    t->timeout = t->base;
    XSM_Trace(DEBUG_XSM, ">>>>>XPIC_XSM: Timer: %s Timeout Reset to %d seconds\n", timer_name(timer), int(t->timeout));
    return 0;
}

int XSM_SetMuteTimerMulFactor(int instance, int factor)
{
    if (XSM_HOST_Set(instance, XSM_ATTR_MUTE_TIMER_FACTOR, 0, factor) != 0)
        return -1;
    XSM_Trace(DEBUG_XRSM, ">>>>>XPIC_XSM: Mute Timer Multiply Factor set to %d\n", factor);
    return 0;
}

int XSM_MASTER_SetMaxRetries(int instance, int retries)
{
    // Traced before the store, because the old value is gone afterwards.
    XSM_Trace(DEBUG_XRSM, ">>>>>XPIC_XSM: Maximum recovery retries changed from %d to %d\n",
              XSM_HOST_Get(instance, XSM_ATTR_MAX_RETRIES, 0), retries);
    return XSM_HOST_Set(instance, XSM_ATTR_MAX_RETRIES, 0, retries);
}

// ---------------------------------------------------------------------------------------
// Host actions

int XSM_HOST_ModemXpicDisable(int, uint32_t channel)
{
    XSM_Trace(DEBUG_XPIC_HOST, ">>>>>XPIC_FSM: XSM_HOST_ModemXpicDisable(%s) Current State: %s\n",
              XPIC_ChannelText(channel), XSM_StateName(uint32_t(host.currState)));
    return XSM_Port().modem_xpic_disable(channel);
}

int XSM_HOST_ModemXpicEnable(int instance, uint32_t channel)
{
    XSM_Trace(DEBUG_XPIC_HOST, ">>>>>XPIC_FSM: XSM_HOST_ModemXpicEnable(%s) Current State: %s\n",
              XPIC_ChannelText(channel), XSM_StateName(uint32_t(host.currState)));
    XSM_Port().modem_xpic_enable(channel);
    // Enabling also asks for the local transmitter to be un-muted, and the result returned is that
    // of this request.
    return XSM_HOST_MuteLocalRfu(instance, channel, 0);
}

void XSM_HOST_SetXpiMute(int, int on) { XSM_Port().set_xpi_mute(on); }

void XSM_HOST_SetSlavePvgMute(int, int on) { XSM_Port().set_slave_pvg_mute(on); }

// Applies a mute request (1) or an un-mute request (0) to a local transmitter, after weighing it
// against the user's own setting. In the user and RFU values 2 stands for mute and 3 for un-mute.
// A return of 0 also covers the cases where nothing was written; -1 means a bad argument, an
// unreadable user setting or a failed write.
int XSM_HOST_MuteLocalRfu(int instance, uint32_t channel, int mute)
{
    if (instance != 0 || channel > 1)
        return -1;
    const XSM_PORT &port = XSM_Port();
    // The slave's transmitter is out of reach without the software link. The port is asked here,
    // not the record's swCommUp.
    if (channel == XPIC_SLAVE_CHANNEL && port.sw_comm_up() == 0)
        return 0;
    if (host.blockRfuMute != 0 || host.protection22 != 0)
        return 0;
    if (host.xpicMute[channel] != mute)
        XSM_Trace(DEBUG_XPIC_RFU_MUTE, ">>> XPIC HOST <<< xpicMute of %s: %s\n", XPIC_ChannelText(channel),
                  mute_text(mute));
    // Remembered before the user's setting is consulted, so the status display shows what XPIC
    // asked for even when the user's mute wins.
    host.xpicMute[channel] = mute;
    int desired = mute;
    const char *by = "XPIC";
    if (host.ignoreUserMute == 0) {
        int user = -1;
        if (port.get_user_mute(channel, &user) != 0) {
            log_err("XSM_HOST_MuteLocalRfu: Failed to read userMute setting from file Instance=%d channel=%s "
                    "muteTransmitter=%s\n",
                    instance, XPIC_ChannelText(channel), mute_text(mute));
            return -1;
        }
        if (user == -1)
            return 0;
        // The user can only hold a transmitter muted: user 2 with request 0 ends as mute, while
        // user 3 with request 1 stays the mute XPIC wants.
        if (user == 2 && mute == 0) {
            desired = 1;
            by = "USER";
        }
    }
    int current = -1;
    if (port.get_rfu_mute(channel, &current) != 0) {
        XSM_Trace(DEBUG_XPIC_RFU_MUTE,
                  ">>> XPIC HOST <<< XSM_HOST_MuteLocalRfu: On channel=%s, GetRfuMuteStatus failed, use "
                  "muteTransmitter=%s instead\n",
                  XPIC_ChannelText(channel), mute_text(desired));
        return 0;
    }
    // Nothing is written when the radio is already in the wanted state, which matters because
    // status messages repeat the same request every second.
    if ((current == 2 && desired == 1) || (current == 3 && desired == 0))
        return 0;
    XSM_Trace(DEBUG_XPIC_RFU_MUTE, ">>> XPIC HOST <<< XSM_HOST_MuteLocalRfu:  Setting Rfu=%s to %s by %s\n",
              XPIC_ChannelText(channel), mute_text(desired), by);
    if (port.set_rfu_mute(channel, desired == 1 ? 2 : 3) != 0) {
        log_err("XSM_HOST_MuteLocalRfu: Failed to set RFU mute value=%s on channel=%s - Instance=%d\n",
                mute_text(desired), XPIC_ChannelText(channel), instance);
        return -1;
    }
    return 0;
}

// Sets both local transmitters from the far end's status. Bit 2 says whether the channel bits
// count, bit 1 is the slave and bit 0 the master. Status 5 mutes the slave and un-mutes the
// master; 6 does the opposite; 7 un-mutes both. Without bit 2, as in status 0, both are un-muted.
// Only the result of the second call is returned.
int XSM_HOST_RemoteXpicStatusHandler(int instance, uint32_t status)
{
    if (int32_t(status) != host.lastRemoteStatus) {
        XSM_Trace(DEBUG_XPIC_HOST, ">>> XPIC HOST <<< remote status %s\n", XPIC_StatusText(status));
        host.lastRemoteStatus = int32_t(status);
    }
    if ((status & 4) != 0) {
        XSM_HOST_MuteLocalRfu(instance, XPIC_SLAVE_CHANNEL, (status & 2) == 0 ? 1 : 0);
        return XSM_HOST_MuteLocalRfu(instance, XPIC_MASTER_CHANNEL, (status & 1) == 0 ? 1 : 0);
    }
    XSM_HOST_MuteLocalRfu(instance, XPIC_MASTER_CHANNEL, 0);
    return XSM_HOST_MuteLocalRfu(instance, XPIC_SLAVE_CHANNEL, 0);
}

int XSM_HOST_GetModemLos(int, uint32_t channel)
{
    if (channel > 1)
        return 0;
    uint32_t value = 0;
    XSM_Port().get_modem_lop(channel, &value);
    // The port's value is inverted: non-zero means the signal is there. As value starts at 0, a
    // call that leaves it untouched counts as a loss.
    int lop = value != 0 ? 0 : 1;
    if (lop != last_lop[channel])
        XSM_Trace(DEBUG_XPIC_HOST, lop != 0 ? ">>> XPIC HOST <<< XSM_HOST_GetModemLos:  LOP detected in channel=%s\n"
                                            : ">>> XPIC HOST <<< XSM_HOST_GetModemLos:  LOP cleared in channel=%s\n",
                  XPIC_ChannelText(channel));
    last_lop[channel] = lop;
    host.los[channel] = lop;
    return lop;
}

void XSM_HOST_ClearLos(int, uint32_t channel)
{
    if (channel <= 1)
        host.los[channel] = 0;
}

int XSM_HOST_SendRemoteMsg(int instance, uint32_t type, uint32_t status)
{
    int err = XSM_Port().remote_msg_send(type, status);
    // Recovery messages also update the far-end transmitter record and may raise an event, whether
    // or not the send succeeded.
    if (type == XPIC_MSG_RECOVERY)
        XSM_HOST_SetEventRemoteRecoveryStatus(instance, status);
    return err;
}

int XSM_HOST_SendChannelStatus(int instance, uint32_t channel, uint32_t type)
{
    if (channel > 1)
        return -1;
    // Reports one channel as failed by clearing its bit in 7: 5 for the slave, 6 for the master.
    return XSM_HOST_SendRemoteMsg(instance, type, channel == XPIC_SLAVE_CHANNEL ? 5 : 6);
}

int XSM_HOST_SetEvent(int, const char *fmt, ...)
{
    if (host.eventsEnable == 0)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    // The first vsnprintf, which only measures the text, uses up ap; the second pass needs its own
    // copy of the arguments.
    va_copy(again, ap);
    int len = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (len < 0) {
        va_end(again);
        log_err("XSM_HOST_SetEvent: Failed to create XSM_EVENT string\n");
        return -1;
    }
    std::string text(size_t(len) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, again);
    va_end(again);
    text.resize(size_t(len));
    XSM_Trace(DEBUG_XPIC_HOST, ">>> XPIC HOST <<< XSM_HOST_SetEvent: [%s]\n", text.c_str());
    int err = XSM_Port().raise_event(text.c_str());
    if (err != 0)
        log_err("XSM_HOST_SetEvent: Failed to set XSM_EVENT: %s\n", text.c_str());
    return err;
}

// Notes which far-end transmitters a recovery message mutes or un-mutes and raises an event for
// each change. While events are off it returns at once, so remoteTxOn is not followed either.
void XSM_HOST_SetEventRemoteRecoveryStatus(int instance, uint32_t status)
{
    if (host.eventsEnable == 0)
        return;
    if (status != last_recovery_traced) {
        XSM_Trace(DEBUG_XRSM, ">>> XPIC HOST <<< recovery status %s\n", XPIC_StatusText(status));
        last_recovery_traced = status;
    }
    for (uint32_t ch : {XPIC_SLAVE_CHANNEL, XPIC_MASTER_CHANNEL}) {
        int32_t on = (status & (ch == XPIC_SLAVE_CHANNEL ? 2u : 1u)) != 0 ? 1 : 0;
        // The try number is one more than the retries so far: status 5 with retryCount 0 gives
        // "Remote Tx Mute (Try #1)" for the slave. Once the retries are used up the record still
        // changes, but silently.
        if (host.remoteTxOn[ch] != on && host.retryCount < host.maxRetries)
            XSM_HOST_SetEvent(instance, "Remote Tx %s (Try #%d) was set by XPIC Recovery on %s Radio",
                              on != 0 ? "Un-mute" : "Mute", host.retryCount + 1, XPIC_ChannelText(ch));
        host.remoteTxOn[ch] = on;
    }
}

// Prints the record word by word while the state machine may be changing it, so the lines need not
// all belong to the same moment. A null ud merely leaves out the two message lines.
void XSM_HOST_ShowFsmStatus(int, const XPIC_USER_DATA *ud)
{
    const char *stars = "********************************************************************** \n";
    // Everything but 3 prints as "Mute", including the -1 that stays when the port supplies no
    // value.
    auto user_text = [](int v) { return v == 3 ? "Un-mute" : "Mute"; };
    auto en = [](int32_t v) { return v != 0 ? "ENABLED" : "DISABLED"; };
    CMD_printf("\n%s", stars);
    CMD_printf("************************ XSM: Show FSM Status ************************ \n");
    CMD_printf("%s", stars);
    CMD_printf("Current State: %s\n", XSM_StateName(uint32_t(host.currState)));
    CMD_printf("Previous State: %s\n", XSM_StateName(uint32_t(host.prevState)));
    CMD_printf("Last Event: %s\n", XSM_EventName(uint32_t(host.lastEvent)));
    const XSM_PORT &port = XSM_Port();
    for (uint32_t ch : {XPIC_SLAVE_CHANNEL, XPIC_MASTER_CHANNEL}) {
        int user = -1, rfu = -1;
        port.get_user_mute(ch, &user);
        port.get_rfu_mute(ch, &rfu);
        CMD_printf("%s Xpic RFU mute: Xpic=%s User=%s Rfu=%s\n", ch == XPIC_SLAVE_CHANNEL ? "SLAVE " : "MASTER",
                   host.xpicMute[ch] != 0 ? "Mute" : "Un-mute", user_text(user), user_text(rfu));
    }
    CMD_printf("SLAVE  LOS Status: %s\n", host.los[0] == 1 ? "RAISED" : "CLEARED");
    CMD_printf("MASTER LOS Status: %s\n", host.los[1] == 1 ? "RAISED" : "CLEARED");
    const char *rc = XPIC_ChannelText(uint32_t(host.recoveryChannel));
    // A count of 0 shows as "EXPIRED", also for a timer that was stopped or never started.
    auto status = [](const XSM_TIMER_DATA &t) { return t.count != 0 ? "STARTED" : "EXPIRED"; };
    const XSM_TIMER_DATA *t = host.timers;
    CMD_printf("Mute timer: Status=%s, channel=%s, Count=%d, Expires=%d sec\n", status(t[0]), rc, int(t[0].count),
               int(t[0].timeout));
    CMD_printf("UnMute timer: Status=%s, channel=%s, Count=%d, Expires=%d sec\n", status(t[1]), rc, int(t[1].count),
               int(t[1].timeout));
    CMD_printf("Block LOS timer: Status=%s, Count=%d, Expires=%d sec\n", status(t[2]), int(t[2].count), int(t[2].timeout));
    CMD_printf("Block Remote Msg timer: Status=%s, Count=%d, Expires=%d sec\n", status(t[3]), int(t[3].count),
               int(t[3].timeout));
    if (ud != nullptr) {
        CMD_printf("Last Remote Status Sent:  %s\n", XPIC_StatusText(uint32_t(ud->lastSentStatus)));
        CMD_printf("Last Remote Status Recieved: %s\n", XPIC_StatusText(uint32_t(ud->lastRxStatus)));
    }
    CMD_printf("SLAVE  Xpic State: %s\n", en(host.xpicEnabled[0]));
    CMD_printf("MASTER Xpic State: %s\n", en(host.xpicEnabled[1]));
    CMD_printf("SLAVE  Odu State: %s\n", en(host.oduUp[0]));
    CMD_printf("MASTER Odu State: %s\n", en(host.oduUp[1]));
    CMD_printf("XRSM Enabled: %s\n", en(host.xrsmEnabled));
    CMD_printf("Loop Recovery Status: channel=%s, Count=%d, Max=%d\n", rc, int(host.retryCount), int(host.maxRetries));
    CMD_printf("%s\n", stars);
}
