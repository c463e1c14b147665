// The master's XPIC state machine (states 1..6) and the recovery procedure. Only the XSM
// thread runs the handlers; events reach it through the queue "/xsmMsgQ_0".
#define DM_LOG_FILE "XPIC/xsm_master"
#include "XPIC/xsm.h"

#include "engine/engine.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <pthread.h>

namespace {

// Runs the master's state machine on a thread of its own. XSM_MASTER_SetFsmEvent puts an event on
// the queue; the thread takes it off, notes and traces it, and passes it to the handler of the
// current state, which changes the host record, drives the hardware through the XSM_HOST calls and
// moves on with go(). The three operating states first share operating_event and see only what
// that leaves over. Timers advance solely on the one-second event, so without it neither the LOS
// check nor a recovery makes progress. XSM_MASTER_init has to succeed before events can be queued.
constexpr int INST = 0;
// Atomic because any thread may queue an event while init stores the descriptor; -1 means the
// queue is not open yet. The receiving end needs no such care, as it is set before the thread that
// reads it is created.
std::atomic<int> send_fd{-1};
int recv_fd = -1;

int32_t get(int attr, int ch = 0) { return XSM_HOST_Get(INST, attr, ch); }
void set(int attr, int32_t v, int ch = 0) { XSM_HOST_Set(INST, attr, ch, v); }
uint32_t state() { return uint32_t(get(XSM_ATTR_CURR_STATE)); }
void go(uint32_t s) { XSM_SetFsmState(INST, s); }

// The condition for running both channels together: each one enabled with its outdoor unit up, and
// the hardware link to the slave up. The software link is not part of it.
bool ready()
{
    return get(XSM_ATTR_XPIC_ENABLED, 0) != 0 && get(XSM_ATTR_ODU_UP, 0) != 0 && get(XSM_ATTR_XPIC_ENABLED, 1) != 0 &&
           get(XSM_ATTR_ODU_UP, 1) != 0 && get(XSM_ATTR_HW_COMM_UP) != 0;
}

void disable_ch(uint32_t ch)
{
    set(XSM_ATTR_XPIC_ENABLED, 0, int(ch));
    XSM_HOST_ModemXpicDisable(INST, ch);
}

// Unlike a warm enable, which only sets the flag, this also programs the modem and asks for the
// local transmitter to be un-muted.
void enable_ch(uint32_t ch)
{
    set(XSM_ATTR_XPIC_ENABLED, 1, int(ch));
    XSM_HOST_ModemXpicEnable(INST, ch);
}

void send_status(uint32_t s) { XSM_HOST_SendRemoteMsg(INST, XPIC_MSG_STATUS, s); }

void send_recovery(uint32_t s) { XSM_HOST_SendRemoteMsg(INST, XPIC_MSG_RECOVERY, s); }

void fail_status(uint32_t type, uint32_t ch) { XSM_HOST_SendChannelStatus(INST, ch, type); }

// Enters idle from "XPIC SINGLE CHANNEL". Both block timers are started first: for their default 5
// seconds idle does not look at LOS and recovery messages from the far end are ignored, which
// gives the link time to settle. Status 7 tells the far end that both channels work.
void go_ready()
{
    XSM_TimerStart(INST, XSM_TIMER_BLOCK_LOS);
    XSM_TimerStart(INST, XSM_TIMER_BLOCK_XRSM_MSG);
    send_status(7);
    XSM_HOST_SetXpiMute(INST, 0);
    go(XSM_STATE_XPIC_IDLE);
}

// Value 1 ends the blocking of recovery messages at once and 0 starts it afresh; other values
// change nothing.
void user_mute(uint32_t value)
{
    if (value == 1)
        XSM_TimerStop(INST, XSM_TIMER_BLOCK_XRSM_MSG);
    else if (value == 0)
        XSM_TimerStart(INST, XSM_TIMER_BLOCK_XRSM_MSG);
}

// Events 6, 7, 12, 13 and 15 where a state has nothing of its own for them.
void common(uint32_t event)
{
    switch (event) {
    case XRSM_DISABLE: set(XSM_ATTR_XRSM_ENABLED, 0); break;
    // With protection22 set, recovery cannot be switched on; the request is dropped without a
    // message.
    case XRSM_ENABLE:
        if (XSM_HOST_IsProtection22(INST) == 0)
            set(XSM_ATTR_XRSM_ENABLED, 1);
        break;
    case MASTER_SLAVE_SW_COMM_DN: set(XSM_ATTR_SW_COMM_UP, 0); break;
    case MASTER_SLAVE_SW_COMM_UP: set(XSM_ATTR_SW_COMM_UP, 1); break;
    case MASTER_SLAVE_HW_COMM_UP: set(XSM_ATTR_HW_COMM_UP, 1); break;
    default: break;
    }
}

// The running test keeps a stopped timer from being started by the tick. The answer of
// XSM_TimerIsExpired is not needed here, but the call is: it puts the count back to 0 and so ends
// the blocking.
void tick_block_msg_timer()
{
    if (XSM_TimerIsRunning(INST, XSM_TIMER_BLOCK_XRSM_MSG) != 0) {
        XSM_TimerTick(INST, XSM_TIMER_BLOCK_XRSM_MSG);
        XSM_TimerIsExpired(INST, XSM_TIMER_BLOCK_XRSM_MSG);
    }
}

// Recovery requests from the far end pass only while the block timer is stopped. Plain status
// messages do not come through here and are not held back.
void apply_recovery_status(uint32_t value)
{
    if (XSM_TimerIsRunning(INST, XSM_TIMER_BLOCK_XRSM_MSG) == 0)
        XSM_HOST_RemoteXpicStatusHandler(INST, value);
}

// The slave's enable and outdoor-unit flags fall with the hardware link, but the state is left
// only if the software link is down too. MASTER_SLAVE_SW_COMM_DN makes the mirrored test, so
// whichever link fails last triggers the move.
void hw_comm_down_active(void (*to_single)(uint32_t))
{
    set(XSM_ATTR_HW_COMM_UP, 0);
    set(XSM_ATTR_XPIC_ENABLED, 0, 0);
    set(XSM_ATTR_ODU_UP, 0, 0);
    if (get(XSM_ATTR_SW_COMM_UP) == 0)
        to_single(XPIC_SLAVE_CHANNEL);
}

void invalid(const char *handler, uint32_t event)
{
    log_err("%s: Invalid event type!!  EventType=%s\n", handler, XSM_EventName(event));
}

void unexpected(const char *handler, const char *what, uint32_t event, uint32_t ch)
{
    log_err("%s: Unexpected Event=%s %s=%s\n", handler, XSM_EventName(event), what, XPIC_ChannelText(ch));
}

// ---------------------------------------------------------------------------------------
// State 1

void state_init(uint32_t event, uint32_t value)
{
    const char *me = "XSM_MASTER_StateXpicInitHandler";
    switch (event) {
    case XPIC_DISABLE:
        disable_ch(value);
        XSM_HOST_SetXpiMute(INST, 1);
        go(XSM_STATE_XPIC_DISABLED);
        break;
    // Setting the tick count to 1 lets IDU_ODU_COMM_UP count from now on. A second warm event sets
    // it to 1 again and so restarts the wait.
    case XPIC_WARM_DISABLE:
    case XPIC_WARM_ENABLE:
        set(XSM_ATTR_WARM_START, 1);
        set(XSM_ATTR_WARM_TICKS, 1);
        set(XSM_ATTR_XPIC_ENABLED, event == XPIC_WARM_ENABLE ? 1 : 0, int(value));
        break;
    case XPIC_ENABLE:
        enable_ch(value);
        XSM_HOST_SetXpiMute(INST, 1);
        go(XSM_STATE_XPIC_SINGLE_CHANNEL);
        break;
    case IDU_ODU_COMM_UP:
        if (get(XSM_ATTR_WARM_TICKS) > 0) {
            set(XSM_ATTR_ODU_UP, 1, int(value));
            // Goes to idle directly, not through go_ready: no block timers are started and the XPI
            // mute is left alone, so the first second in idle already checks for LOS.
            if (ready())
                go(XSM_STATE_XPIC_IDLE);
        } else {
            log_err("%s: Unexpected Event=%s channel=%s\n", me, XSM_EventName(event), XPIC_ChannelText(value));
        }
        break;
    case IDU_ODU_COMM_DOWN:
        log_err("%s: Unexpected Event=%s channel=%s\n", me, XSM_EventName(event), XPIC_ChannelText(value));
        break;
    case XRSM_DISABLE: case XRSM_ENABLE: case MASTER_SLAVE_SW_COMM_DN: case MASTER_SLAVE_SW_COMM_UP:
    case MASTER_SLAVE_HW_COMM_UP:
        common(event);
        break;
    case EVENT_1_SEC_UPDATE:
        // The count advances only after a warm start. When it reaches the limit the machine
        // settles for what it has: one enabled channel is enough for "XPIC SINGLE CHANNEL", none
        // means "XPIC DISABLED".
        if (get(XSM_ATTR_WARM_START) != 0 && XSM_HOST_Increment(INST, XSM_ATTR_WARM_TICKS, 0) >= 241)
            go(get(XSM_ATTR_XPIC_ENABLED, 0) != 0 || get(XSM_ATTR_XPIC_ENABLED, 1) != 0
                   ? XSM_STATE_XPIC_SINGLE_CHANNEL
                   : XSM_STATE_XPIC_DISABLED);
        break;
    case REMOTE_STATUS: case RECOVERY_STATUS: case USER_UNMUTE: break;
    // Losing the hardware link takes away the slave, channel 0; its enable and outdoor-unit flags
    // must be reported again before ready() can hold.
    case MASTER_SLAVE_HW_COMM_DN:
        set(XSM_ATTR_HW_COMM_UP, 0);
        set(XSM_ATTR_XPIC_ENABLED, 0, 0);
        set(XSM_ATTR_ODU_UP, 0, 0);
        break;
    default: invalid(me, event); break;
    }
}

// ---------------------------------------------------------------------------------------
// State 2

void state_disabled(uint32_t event, uint32_t value)
{
    switch (event) {
    case XPIC_DISABLE:
        if (get(XSM_ATTR_XPIC_ENABLED, int(value)) == 1)
            disable_ch(value);
        break;
    case XPIC_WARM_DISABLE: case REMOTE_STATUS: case RECOVERY_STATUS: case USER_UNMUTE: break;
    case XPIC_ENABLE:
        // Acting only on a real change keeps a repeated enable from programming the modem again.
        if (get(XSM_ATTR_XPIC_ENABLED, int(value)) == 0) {
            enable_ch(value);
            go(XSM_STATE_XPIC_SINGLE_CHANNEL);
        }
        break;
    case XPIC_WARM_ENABLE:
        set(XSM_ATTR_WARM_START, 1);
        set(XSM_ATTR_XPIC_ENABLED, 1, int(value));
        go(XSM_STATE_XPIC_SINGLE_CHANNEL);
        break;
    case IDU_ODU_COMM_UP: set(XSM_ATTR_ODU_UP, 1, int(value)); break;
    case IDU_ODU_COMM_DOWN: set(XSM_ATTR_ODU_UP, 0, int(value)); break;
    case XRSM_DISABLE: case XRSM_ENABLE: case MASTER_SLAVE_SW_COMM_DN: case MASTER_SLAVE_SW_COMM_UP:
    case MASTER_SLAVE_HW_COMM_UP:
        common(event);
        break;
    // Status 0 lacks bit 2, so a far end that runs the same status handler un-mutes both of its
    // transmitters.
    case EVENT_1_SEC_UPDATE: send_status(0); break;
    case MASTER_SLAVE_HW_COMM_DN:
        set(XSM_ATTR_HW_COMM_UP, 0);
        set(XSM_ATTR_ODU_UP, 0, 0);
        break;
    default: invalid("XSM_MASTER_StateXpicDisabledHandler", event); break;
    }
}

// ---------------------------------------------------------------------------------------
// State 3

void state_single(uint32_t event, uint32_t value)
{
    switch (event) {
    case XPIC_DISABLE:
        if (get(XSM_ATTR_XPIC_ENABLED, int(value)) == 1) {
            disable_ch(value);
            // Only when the second channel goes as well is the state left; with one still enabled
            // the machine stays here.
            if (get(XSM_ATTR_XPIC_ENABLED, 0) == 0 && get(XSM_ATTR_XPIC_ENABLED, 1) == 0) {
                send_status(0);
                go(XSM_STATE_XPIC_DISABLED);
            }
        }
        break;
    case XPIC_WARM_DISABLE: set(XSM_ATTR_XPIC_ENABLED, 0, int(value)); break;
    case XPIC_ENABLE:
        // The channel enabled last may come after both outdoor units and the backplane are
        // up (the slave's enable crosses the backplane later than its outdoor unit's link):
        // then nothing else would ever bring the machine to idle.
        if (get(XSM_ATTR_XPIC_ENABLED, int(value)) == 0) {
            enable_ch(value);
            if (ready())
                go_ready();
        }
        break;
    case XPIC_WARM_ENABLE: set(XSM_ATTR_XPIC_ENABLED, 1, int(value)); break;
    case IDU_ODU_COMM_UP:
        set(XSM_ATTR_ODU_UP, 1, int(value));
        // The outdoor unit has just come up, so its transmitter is asked to send even if the other
        // channel is still missing.
        XSM_HOST_MuteLocalRfu(INST, value, 0);
        if (ready())
            go_ready();
        break;
    case IDU_ODU_COMM_DOWN: set(XSM_ATTR_ODU_UP, 0, int(value)); break;
    case XRSM_DISABLE: case XRSM_ENABLE: case MASTER_SLAVE_SW_COMM_DN: case MASTER_SLAVE_SW_COMM_UP:
        common(event);
        break;
    // Starts from 4, which makes the channel bits count, and adds 2 for a working slave and 1 for
    // a working master. A slave alone gives 6, on which a far end with the same handler mutes its
    // master transmitter.
    case EVENT_1_SEC_UPDATE: {
        uint32_t s = 4;
        if (get(XSM_ATTR_XPIC_ENABLED, 0) != 0 && get(XSM_ATTR_ODU_UP, 0) != 0)
            s += 2;
        if (get(XSM_ATTR_XPIC_ENABLED, 1) != 0 && get(XSM_ATTR_ODU_UP, 1) != 0)
            s += 1;
        send_status(s);
        break;
    }
    case REMOTE_STATUS: XSM_HOST_RemoteXpicStatusHandler(INST, value); break;
    case RECOVERY_STATUS: case USER_UNMUTE: break;
    case MASTER_SLAVE_HW_COMM_DN:
        set(XSM_ATTR_HW_COMM_UP, 0);
        set(XSM_ATTR_XPIC_ENABLED, 0, 0);
        set(XSM_ATTR_ODU_UP, 0, 0);
        // The slave is gone with the link, so the master's flag alone decides whether a channel
        // remains.
        if (get(XSM_ATTR_XPIC_ENABLED, 1) == 0)
            go(XSM_STATE_XPIC_DISABLED);
        break;
    // Not left to common(), because this link may be the last thing ready() was waiting for.
    case MASTER_SLAVE_HW_COMM_UP:
        set(XSM_ATTR_HW_COMM_UP, 1);
        if (ready())
            go_ready();
        break;
    default: invalid("XSM_MASTER_StateXpicSingleChannelHandler", event); break;
    }
}

// ---------------------------------------------------------------------------------------
// State 4

void idle_to_single(uint32_t ch)
{
    XSM_TimerStop(INST, XSM_TIMER_BLOCK_LOS);
    XSM_TimerStop(INST, XSM_TIMER_BLOCK_XRSM_MSG);
    XSM_HOST_SetXpiMute(INST, 1);
    fail_status(XPIC_MSG_STATUS, ch);
    go(XSM_STATE_XPIC_SINGLE_CHANNEL);
}

// The idle state's work for one second: follow a recovery that was switched off, advance the block
// timers, then look for LOS and start a recovery if there is one.
void idle_tick()
{
    // The flag can be cleared in the record without an XRSM_DISABLE event reaching this state. The
    // block timer for recovery messages is left running, as the next state goes on ticking it.
    if (get(XSM_ATTR_XRSM_ENABLED) == 0) {
        XSM_TimerStop(INST, XSM_TIMER_BLOCK_LOS);
        go(XSM_STATE_XRSM_DISABLED);
        return;
    }
    tick_block_msg_timer();
    // LOS is not read until this timer is done. With 5 seconds, four ticks return early and the
    // fifth expires the timer and reads the modem in the same call.
    if (XSM_TimerIsRunning(INST, XSM_TIMER_BLOCK_LOS) != 0) {
        XSM_TimerTick(INST, XSM_TIMER_BLOCK_LOS);
        if (XSM_TimerIsExpired(INST, XSM_TIMER_BLOCK_LOS) == 0)
            return;
    }
    // The slave is tested first, so with both channels lost the recovery deals with the slave, and
    // the master's LOS is not even read in that second.
    if (XSM_HOST_GetModemLos(INST, XPIC_SLAVE_CHANNEL) != 0) {
        set(XSM_ATTR_RETRY_COUNT, 0);
        set(XSM_ATTR_RECOVERY_CHANNEL, int32_t(XPIC_SLAVE_CHANNEL));
        XSM_HOST_SetEvent(INST, "XPIC Recovery started on %s Radio ", "slave-channel");
        // The retry count is back at 0 by now, which this message depends on: the event it raises
        // prints try 1 and would be suppressed with the old retries still used up.
        fail_status(XPIC_MSG_RECOVERY, XPIC_SLAVE_CHANNEL);
    } else if (XSM_HOST_GetModemLos(INST, XPIC_MASTER_CHANNEL) != 0) {
        set(XSM_ATTR_RETRY_COUNT, 0);
        set(XSM_ATTR_RECOVERY_CHANNEL, int32_t(XPIC_MASTER_CHANNEL));
        XSM_HOST_SetEvent(INST, "XPIC Recovery started on %s Radio", "master-channel");
        fail_status(XPIC_MSG_RECOVERY, XPIC_MASTER_CHANNEL);
    } else {
        return;
    }
    XSM_HOST_SetXpiMute(INST, 1);
    XSM_HOST_SetSlavePvgMute(INST, 1);
    // An earlier recovery may have ended with a lengthened timeout, for example 90 instead of 10;
    // each new one begins from the base time.
    XSM_TimerResetExpire(INST, XSM_TIMER_MUTE);
    XSM_TimerStart(INST, XSM_TIMER_MUTE);
    go(XSM_STATE_XRSM_RECOVERY);
}

void state_idle(uint32_t event, uint32_t)
{
    switch (event) {
    case XRSM_DISABLE:
        set(XSM_ATTR_XRSM_ENABLED, 0);
        XSM_TimerStop(INST, XSM_TIMER_BLOCK_LOS);
        send_status(7);
        go(XSM_STATE_XRSM_DISABLED);
        break;
    case XRSM_ENABLE: common(event); break;
    case EVENT_1_SEC_UPDATE:
        // The status goes out before the check, so in the second that finds LOS the recovery
        // message follows it and is the last word.
        send_status(7);
        idle_tick();
        break;
    default: invalid("XSM_MASTER_StateXpicIdleHandler", event); break;
    }
}

// ---------------------------------------------------------------------------------------
// State 5

uint32_t rc() { return uint32_t(get(XSM_ATTR_RECOVERY_CHANNEL)); }

// Gives up a recovery because a channel or the slave is gone. LOS is cleared by hand, since the
// next state no longer reads the modem. The XPI path stays muted as only one channel remains,
// while the slave's PVG mute, which belongs to the recovery, is lifted.
void abort_to_single(uint32_t ch)
{
    XSM_HOST_ClearLos(INST, rc());
    set(XSM_ATTR_REMOTE_TX_ON, 1, 0);
    set(XSM_ATTR_REMOTE_TX_ON, 1, 1);
    fail_status(XPIC_MSG_STATUS, ch);
    XSM_TimerStop(INST, XSM_TIMER_BLOCK_XRSM_MSG);
    XSM_HOST_SetXpiMute(INST, 1);
    XSM_HOST_SetSlavePvgMute(INST, 0);
    go(XSM_STATE_XPIC_SINGLE_CHANNEL);
}

void external_stop()
{
    XSM_HOST_SetEvent(INST, "XPIC Recovery on %s Radio Stopped Due to an External event", XPIC_ChannelText(rc()));
}

// Both recovery timers stopped, both far-end transmitters taken as sending, and the XPI
// and PVG paths open again.
void recovery_release()
{
    // Stopping does more than clear the counts: it also puts the mute timeout, multiplied on every
    // retry, back to its base.
    XSM_TimerStop(INST, XSM_TIMER_MUTE);
    XSM_TimerStop(INST, XSM_TIMER_UNMUTE);
    set(XSM_ATTR_REMOTE_TX_ON, 1, 0);
    set(XSM_ATTR_REMOTE_TX_ON, 1, 1);
    XSM_HOST_SetXpiMute(INST, 0);
    XSM_HOST_SetSlavePvgMute(INST, 0);
}

void recovery_end(bool success)
{
    // The release comes first on purpose. It already marks both far-end transmitters as sending,
    // so the recovery status 7 that follows finds no change and raises no further "Remote Tx"
    // event before the closing one.
    recovery_release();
    send_recovery(7);
    XSM_HOST_SetEvent(INST,
                      success ? "XPIC Recovery Finished Successfully on %s Radio"
                              : "XPIC Recovery on %s Radio Stopped Due to an External Event",
                      XPIC_ChannelText(rc()));
    XSM_Trace(DEBUG_XRSM, ">>>>>XPIC_RECOVERY: Recovery has succedded on %s returning to IDLE!!\n",
              XPIC_ChannelText(rc()));
    go(XSM_STATE_XPIC_IDLE);
}

// One second of a recovery, in one of three phases told apart by the timers. While the mute timer
// runs, the far end is kept muted on the lost channel. While the un-mute timer runs, everything is
// open again to see whether the signal holds. With neither running the retries are used up and the
// mute is merely repeated. The disappearance of LOS ends the recovery in each phase.
void recovery_tick()
{
    tick_block_msg_timer();
    bool lop = XSM_HOST_GetModemLos(INST, rc()) == 1;
    bool mute_running = XSM_TimerIsRunning(INST, XSM_TIMER_MUTE) != 0;
    bool unmute_running = XSM_TimerIsRunning(INST, XSM_TIMER_UNMUTE) != 0;
    if (mute_running) {
        if (!lop) {
            recovery_end(true);
            return;
        }
        XSM_TimerTick(INST, XSM_TIMER_MUTE);
        // With the base time of 10 this happens on the tenth tick. The muted paths are opened, the
        // far end is told to send on both channels, and the un-mute timer measures the trial.
        if (XSM_TimerIsExpired(INST, XSM_TIMER_MUTE) != 0) {
            XSM_HOST_SetXpiMute(INST, 0);
            XSM_HOST_SetSlavePvgMute(INST, 0);
            send_recovery(7);
            XSM_TimerStart(INST, XSM_TIMER_UNMUTE);
        } else {
            // Repeated every second of the mute phase, so a single lost message does not leave the
            // far end sending.
            fail_status(XPIC_MSG_RECOVERY, rc());
        }
        return;
    }
    // Reached after the last retry failed. Nothing is timed any more, so a signal that returns now
    // is reported as an external cause and not as a success.
    if (!unmute_running) {
        if (lop)
            fail_status(XPIC_MSG_RECOVERY, rc());
        else
            recovery_end(false);
        return;
    }
    if (!lop) {
        recovery_end(true);
        return;
    }
    XSM_TimerTick(INST, XSM_TIMER_UNMUTE);
    // With a timeout of 1 the first tick takes the count from 1 to 2 and expires, so the trial
    // lasts one second. Only a longer un-mute time reaches the branch that confirms status 7.
    if (XSM_TimerIsExpired(INST, XSM_TIMER_UNMUTE) == 0) {
        send_status(7);
        return;
    }
    // Counted before the mute message is sent, so the event raised with it carries the new try
    // number: after the first failure, try 2.
    XSM_HOST_Increment(INST, XSM_ATTR_RETRY_COUNT, 0);
    XSM_HOST_SetXpiMute(INST, 1);
    XSM_HOST_SetSlavePvgMute(INST, 1);
    XSM_Trace(DEBUG_XRSM, ">>>>>XPIC_RECOVERY: Recovery has NOT succedded on %s retry Recovery!!\n",
              XPIC_ChannelText(rc()));
    fail_status(XPIC_MSG_RECOVERY, rc());
    // Each further attempt multiplies the timeout in force, so the times build on each other. With
    // base 10 and factor 3 they are 10, 30, 90 and so on; with 8 retries the last one is 21870
    // seconds. When the count reaches 8 no timer is started, and that is what selects the third
    // phase from then on.
    if (get(XSM_ATTR_RETRY_COUNT) < get(XSM_ATTR_MAX_RETRIES)) {
        XSM_TimerModifyExpire(INST, XSM_TIMER_MUTE,
                              XSM_HOST_GetTimer(INST, XSM_TIMER_MUTE, XSM_TIMER_TIMEOUT) *
                                  get(XSM_ATTR_MUTE_TIMER_FACTOR));
        XSM_TimerStart(INST, XSM_TIMER_MUTE);
    } else {
        XSM_Trace(DEBUG_XRSM, ">>>>>XPIC_RECOVERY: Recovery has FAILED on %s requires User intervention!!\n",
                  XPIC_ChannelText(rc()));
        XSM_HOST_SetEvent(INST, "XPIC Recovery Finished Unsuccessfully on %s Radio. Remote Mute was Set.",
                          XPIC_ChannelText(rc()));
    }
}

void state_recovery(uint32_t event, uint32_t)
{
    switch (event) {
    case XRSM_DISABLE:
        set(XSM_ATTR_XRSM_ENABLED, 0);
        // LOS is cleared because state 6 does not read the modem, and the release opens the muted
        // paths before status 7 announces both channels. The event is raised while the recovery
        // channel can still be named.
        XSM_HOST_ClearLos(INST, rc());
        recovery_release();
        send_status(7);
        external_stop();
        go(XSM_STATE_XRSM_DISABLED);
        break;
    case XRSM_ENABLE: common(event); break;
    case EVENT_1_SEC_UPDATE: recovery_tick(); break;
    default: invalid("XSM_MASTER_StateXrsmRecoveryHandler", event); break;
    }
}

// ---------------------------------------------------------------------------------------
// State 6

void xrsm_disabled_to_single(uint32_t ch)
{
    XSM_TimerStop(INST, XSM_TIMER_BLOCK_XRSM_MSG);
    XSM_HOST_SetXpiMute(INST, 1);
    fail_status(XPIC_MSG_STATUS, ch);
    go(XSM_STATE_XPIC_SINGLE_CHANNEL);
}

// Both channels run but LOS is not watched. The status goes out every second as in idle, and the
// block timer for recovery messages keeps counting, because the far end may still ask for a mute.
void state_xrsm_disabled(uint32_t event, uint32_t)
{
    switch (event) {
    case XRSM_DISABLE: set(XSM_ATTR_XRSM_ENABLED, 0); break;
    case XRSM_ENABLE:
        if (XSM_HOST_IsProtection22(INST) == 0) {
            set(XSM_ATTR_XRSM_ENABLED, 1);
            // Returns without go_ready, so no waiting time applies and the next second in idle
            // already checks for LOS.
            go(XSM_STATE_XPIC_IDLE);
        }
        break;
    case EVENT_1_SEC_UPDATE:
        tick_block_msg_timer();
        send_status(7);
        break;
    default: invalid("XSM_MASTER_StateXrsmDisabledHandler", event); break;
    }
}

// Recovery stopped from outside: the channel's own events say so before leaving.
void recovery_leave(uint32_t ch)
{
    external_stop();
    abort_to_single(ch);
}

// The events the three operating states (4, 5, 6) handle alike: leave_ch takes the state to
// "XPIC SINGLE CHANNEL" for a channel's own event, leave_comm for the loss of the slave.
// False for an event the state handles itself.
bool operating_event(uint32_t event, uint32_t value, const char *me, const char *what, void (*leave_ch)(uint32_t),
                     void (*leave_comm)(uint32_t))
{
    switch (event) {
    // The flag is cleared and the modem programmed before leave_ch runs, so the next state starts
    // from the true set of channels.
    case XPIC_DISABLE:
        set(XSM_ATTR_XPIC_ENABLED, 0, int(value));
        XSM_HOST_ModemXpicDisable(INST, value);
        leave_ch(value);
        return true;
    case XPIC_WARM_DISABLE: case XPIC_ENABLE: unexpected(me, what, event, value); return true;
    // Counted as handled although nothing is done; returning false would send them on to the
    // state's own handler, which logs them as invalid.
    case XPIC_WARM_ENABLE: case IDU_ODU_COMM_UP: return true;
    case IDU_ODU_COMM_DOWN:
        set(XSM_ATTR_ODU_UP, 0, int(value));
        leave_ch(value);
        return true;
    case REMOTE_STATUS: XSM_HOST_RemoteXpicStatusHandler(INST, value); return true;
    case RECOVERY_STATUS: apply_recovery_status(value); return true;
    case USER_UNMUTE: user_mute(value); return true;
    case MASTER_SLAVE_SW_COMM_DN:
        set(XSM_ATTR_SW_COMM_UP, 0);
        // One of the two links is enough to keep the slave; the state is left only when the
        // hardware link was already down.
        if (get(XSM_ATTR_HW_COMM_UP) == 0)
            leave_comm(XPIC_SLAVE_CHANNEL);
        return true;
    case MASTER_SLAVE_SW_COMM_UP: case MASTER_SLAVE_HW_COMM_UP: common(event); return true;
    case MASTER_SLAVE_HW_COMM_DN: hw_comm_down_active(leave_comm); return true;
    default: return false;
    }
}

// Runs before the handler, so the trace shows the state in which the event arrived. It also keeps
// the last event for the status display and reports a user's switching of the recovery.
void debug_event(uint32_t event, uint32_t value)
{
    uint32_t s = state();
    // Events that arrive every second have a mask of their own, so they can be silenced without
    // losing the rest.
    uint32_t mask = event >= EVENT_1_SEC_UPDATE && event <= RECOVERY_STATUS ? DEBUG_XSM_TICK : DEBUG_XSM;
    if (event <= IDU_ODU_COMM_DOWN)
        XSM_Trace(mask, ">>>>>XPIC_FSM (Inst=%d): Event: %s, Current State: %s, channel: %s\n", INST,
                  XSM_EventName(event), XSM_StateName(s), XPIC_ChannelText(value));
    else if (event == XRSM_DISABLE || event == XRSM_ENABLE)
        XSM_Trace(mask, ">>>>>XPIC_FSM (Inst=%d): Event: %s, Current State: %s, By: USER\n", INST,
                  XSM_EventName(event), XSM_StateName(s));
    else if (event == REMOTE_STATUS || event == RECOVERY_STATUS)
        XSM_Trace(mask, ">>>>>XPIC_FSM (Inst=%d): Event: %s, Current State: %s, Status: %s\n", INST,
                  XSM_EventName(event), XSM_StateName(s), XPIC_StatusText(value));
    else if (event == EVENT_1_SEC_UPDATE || (event >= MASTER_SLAVE_SW_COMM_DN && event <= MASTER_SLAVE_HW_COMM_UP))
        XSM_Trace(mask, ">>>>>XPIC_FSM (Inst=%d): Event: %s, Current State: %s\n", INST, XSM_EventName(event),
                  XSM_StateName(s));
    else
        XSM_Trace(mask, ">>>>>XPIC_FSM (Inst=%d): Event: %s, Current State: %s, Value: %d\n", INST,
                  XSM_EventName(event), XSM_StateName(s), int(value));
    // Ticks, far-end statuses and user mutes are left out; otherwise the one-second event would
    // overwrite the last real change almost at once.
    if (event <= XRSM_ENABLE || (event >= MASTER_SLAVE_SW_COMM_DN && event <= MASTER_SLAVE_HW_COMM_UP)) {
        set(XSM_ATTR_LAST_EVENT, int32_t(event));
        set(XSM_ATTR_LAST_EVENT_VALUE, int32_t(value));
    }
    // Raised only for value 0, only in the four states from "XPIC SINGLE CHANNEL" to "XRSM
    // DISABLED", and not under protection22, where an enable has no effect.
    if ((event == XRSM_DISABLE || event == XRSM_ENABLE) && value == 0 && s >= XSM_STATE_XPIC_SINGLE_CHANNEL &&
        s <= XSM_STATE_XRSM_DISABLED && XSM_HOST_IsProtection22(INST) == 0)
        XSM_HOST_SetEvent(INST, "XPIC Recovery was %s", event == XRSM_DISABLE ? "Disabled" : "Enabled");
}

void on_message(uint32_t type, uint32_t event, uint32_t value)
{
    if (type != XSM_MSG_EVENT) {
        log_err("XSM_MASTER_thread: InstanceId=%d Error unknown message type=%d \n", INST, int(type));
        return;
    }
    XSM_MASTER_EventHandler(INST, event, value);
}

void *master_thread(void *)
{
    XSM_QueueLoop(recv_fd, on_message, "XSM_MASTER_thread");
    return nullptr;
}

}  // namespace

void XSM_MASTER_EventHandler(int instance, uint32_t event, uint32_t value)
{
    if (instance != INST)
        return;
    uint32_t s = state();
    debug_event(event, value);
    // A channel outside 0..1 names no channel: the per-channel events change nothing then.
    if (event <= IDU_ODU_COMM_DOWN && value > 1) {
        log_err("XSM_MASTER_EventHandler: Invalid channel=%u for Event=%s\n", value, XSM_EventName(event));
        return;
    }
    switch (s) {
    case XSM_STATE_XPIC_INIT: state_init(event, value); break;
    case XSM_STATE_XPIC_DISABLED: state_disabled(event, value); break;
    case XSM_STATE_XPIC_SINGLE_CHANNEL: state_single(event, value); break;
    // The shared handler goes first. Its two function arguments are the ways out of this state,
    // and its false answer passes the event on to the state's own switch.
    case XSM_STATE_XPIC_IDLE:
        if (!operating_event(event, value, "XSM_MASTER_StateXpicIdleHandler", "CarrierId", idle_to_single,
                             idle_to_single))
            state_idle(event, value);
        break;
    case XSM_STATE_XRSM_RECOVERY:
        // The two ways out differ only here: a channel's own event reports the stopped recovery,
        // the loss of the slave does not.
        if (!operating_event(event, value, "XSM_MASTER_StateXrsmRecoveryHandler", "CarrierId", recovery_leave,
                             abort_to_single))
            state_recovery(event, value);
        break;
    case XSM_STATE_XRSM_DISABLED:
        if (!operating_event(event, value, "XSM_MASTER_StateXrsmDisabledHandler", "channel", xrsm_disabled_to_single,
                             xrsm_disabled_to_single))
            state_xrsm_disabled(event, value);
        break;
    default: log_err("XSM_MASTER_EventHandler: Invalid FSM State!!  State=%s \n", XSM_StateName(s)); break;
    }
}

int XSM_MASTER_init(ENTITY_ID id, int instance)
{
    // Comes first because it resets the whole record; the entity and the queue stored below would
    // otherwise be wiped.
    if (XSM_HOST_Init(instance) != 0) {
        log_err("XSM_MASTER_init:Failed to init XSM HOST data for instance=%d\n", instance);
        return -1;
    }
    XSM_HOST_Set(instance, XSM_ATTR_ENTITY_ID, 0, int32_t(id));
    int sender = -1;
    recv_fd = XSM_QueueOpen("/xsmMsgQ_0", &sender);
    if (recv_fd < 0) {
        log_err("XSM_MASTER_init:Cannot open XSM queue for queue_name=%s instance=%d: errno=%s\n", "/xsmMsgQ_0",
                instance, std::strerror(errno));
        return -1;
    }
    // The sending end is published before the thread exists. Events queued in between wait until
    // the thread starts to read.
    send_fd = sender;
    XSM_HOST_Set(instance, XSM_ATTR_MSG_QUEUE, 0, sender);
    pthread_t thread;
    if (DM_CreateThread(&thread, 35, master_thread, nullptr) != 0) {
        log_err("XSM_MASTER_init:Cannot Start XSM thread for queue_name=%s instance=%d: errno=%s\n", "/xsmMsgQ_0",
                instance, std::strerror(errno));
        return -1;
    }
    return 0;
}

int XSM_MASTER_SetFsmEvent(int instance, uint32_t event, uint32_t value)
{
    // Checks only the event number. The value travels on as it is, and a channel out of range is
    // refused later on the master's thread.
    if (event > XSM_EVENT_IF_LOOPBACK) {
        log_err("XSM_MASTER_SetFsmEvent: Invalid Event type!!  Event=%d Value=%d\n", int(event), int(value));
        return -1;
    }
    int fd = send_fd.load();
    if (fd < 0) {
        log_err("XSM_MASTER_SendFsmMsg: InstanceId=%d has NULL msgQ - FsmEvent=%d value=%d\n", instance, int(event),
                int(value));
        return -1;
    }
    // The event is only queued here; the handler runs later on the master's thread, so a state
    // read right after this call may still be the old one.
    return XSM_QueueSend(fd, XSM_MSG_EVENT, event, value, "XSM_MASTER_SendFsmMsg");
}

int XSM_MASTER_GetFsmState(int instance, uint32_t *state)
{
    if (instance != INST) {
        DM_CHECK_LINE("instance != 0");
        return -1;
    }
    *state = uint32_t(get(XSM_ATTR_CURR_STATE));
    return 0;
}

// Gives the last event that debug_event kept, not simply the last one to arrive. The two words are
// read one after the other, so an event in between can pair an old number with a new value.
int XSM_MASTER_GetFsmEvent(int instance, uint32_t *event, uint32_t *value)
{
    if (instance != INST) {
        DM_CHECK_LINE("instance != 0");
        return -1;
    }
    *event = uint32_t(get(XSM_ATTR_LAST_EVENT));
    *value = uint32_t(get(XSM_ATTR_LAST_EVENT_VALUE));
    return 0;
}

// Accepts the master's states 1 to 6 and only records the change; whatever must happen on leaving
// or entering a state is done by the caller beforehand. The previous state is stored first, while
// the current one still holds it.
int XSM_SetFsmState(int instance, uint32_t s)
{
    if (instance != INST || s < XSM_STATE_XPIC_INIT || s > XSM_STATE_XRSM_DISABLED) {
        log_err("XSM_SetFsmState: Invalid state type!!  State=%d\n", int(s));
        return -1;
    }
    XSM_Trace(DEBUG_XSM, ">>>>>XPIC_FSM: Change State: %s => %s\n", XSM_StateName(state()), XSM_StateName(s));
    set(XSM_ATTR_PREV_STATE, get(XSM_ATTR_CURR_STATE));
    set(XSM_ATTR_CURR_STATE, int32_t(s));
    return 0;
}

int XSM_MASTER_IsXpicActiveState(int instance)
{
    // For a wrong instance the record answers -1, which becomes 4294967295 as an unsigned number,
    // fails the upper bound and yields 0.
    uint32_t s = uint32_t(XSM_HOST_Get(instance, XSM_ATTR_CURR_STATE, 0));
    return s >= XSM_STATE_XPIC_SINGLE_CHANNEL && s <= XSM_STATE_XRSM_DISABLED ? 1 : 0;
}
