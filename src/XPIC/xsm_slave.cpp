// The slave's XPIC state machine (states 8..11): its own modem, its reports to the master,
// and the status it sends the far end while no master is reachable.
#define DM_LOG_FILE "XPIC/xsm_slave"
#include "XPIC/xsm.h"

#include "engine/command.h"
#include "engine/engine.h"
#include "util/log.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <pthread.h>

namespace {

// Written by the slave's thread, read by hooks and "show-xsm-status" (SharedWord).
struct SLAVE_DATA {
    SharedWord<ENTITY_ID> entityId = 0;
    // Both hold the last command or link event; ticks and notifications leave them alone, so a
    // status display is not swamped by one-second updates.
    SharedWord<uint32_t> lastEvent = XSM_EVENT_NONE, lastEventValue = 0;
    SharedWord<uint32_t> prevState = XSM_STATE_INVALID, currState = XSM_STATE_SLAVE_INIT;
    // enableState keeps which command came last (0 disable, 1 warm disable, 2 enable, 3 warm
    // enable), while xpicEnabled keeps only on or off. The master is sent enableState.
    SharedWord<uint32_t> xpicEnabled = 0, enableState = 0;
    SharedWord<uint32_t> swCommUp = 0, hwCommUp = 0;
    // started lets initTicks begin to count. warm records that the modem was left as it was, so
    // the end of the initial wait must not touch the mute signal.
    SharedWord<uint32_t> started = 0, initTicks = 0, warm = 0;
    // rfuCommStatus holds an event code, not a flag: the notify handler stores the event number
    // itself. The initial 5 shows as DISABLED in the status display, which takes only 4 as
    // ENABLED.
    SharedWord<uint32_t> rfuCommStatus = 5, muteTransmitter = 0, rfLoopback = 0, ifLoopback = 0;
};

SLAVE_DATA sd;
// Stays -1 until the queue is open, which is how queue_send recognises a call made before init. It
// is atomic because senders run on other threads.
std::atomic<int> send_fd{-1};
// Set before the slave thread is created and not written afterwards, so a plain int is enough.
int recv_fd = -1;

void go(uint32_t s) { XSM_SLAVE_SetFsmState(s); }

void disable()
{
    // The flag changes before the port call, and callers change state only afterwards, so the
    // trace line still names the state the command arrived in.
    sd.xpicEnabled = 0;
    XSM_Trace(DEBUG_XSM, ">>>>>XPIC_FSM: XSM_SLAVE_ModemXpicDisable Current State: %s\n",
              XSM_StateName(sd.currState));
    XSM_Port().slave_modem_disable();
}

void enable()
{
    sd.xpicEnabled = 1;
    XSM_Trace(DEBUG_XSM, ">>>>>XPIC_FSM: XSM_SLAVE_ModemXpicEnable Current State: %s\n", XSM_StateName(sd.currState));
    XSM_Port().slave_modem_enable();
}

// Sends the whole set of stored values each time, so the master needs no earlier report to make
// sense of this one.
void sync_master() { XSM_Port().slave_sync(sd.enableState, sd.rfuCommStatus, sd.muteTransmitter, sd.rfLoopback, sd.ifLoopback); }

// The caller clears its own link flag and passes the other one, so the master counts as lost only
// when both links are down. With both up, a software link loss passes hwCommUp = 1 and nothing
// happens; a hardware loss after that passes swCommUp = 0 and the state changes.
void lose_master_if(uint32_t flag)
{
    if (flag != 0)
        return;
    XSM_SLAVE_SetFpgaXpiMuteSignal(2);
    go(sd.xpicEnabled != 0 ? XSM_STATE_ENABLED_NO_MASTER : XSM_STATE_DISABLED_NO_MASTER);
}

void invalid(const char *handler, uint32_t event)
{
    log_err("%s: Invalid event type!!  EventType=%s\n", handler, XSM_EventName(event));
}

// Waits for a first command and for the links to settle before choosing a state. Warm commands
// record the setting but make no modem call, so a running modem is not disturbed.
void state_init(uint32_t event, uint32_t value)
{
    switch (event) {
    case XPIC_DISABLE: disable(); sd.enableState = 0; sd.started = 1; break;
    case XPIC_WARM_DISABLE: sd.xpicEnabled = 0; sd.enableState = 1; sd.started = 1; sd.warm = 1; break;
    case XPIC_ENABLE: enable(); sd.enableState = 2; sd.started = 1; break;
    case XPIC_WARM_ENABLE: sd.xpicEnabled = 1; sd.enableState = 3; sd.started = 1; sd.warm = 1; break;
    case EVENT_1_SEC_UPDATE:
        // Ticks before the first command, or before a warm hardware link-up, do not count towards
        // the wait.
        if (sd.started == 0)
            break;
        // The first 120 counted ticks only wait; the 121st makes initTicks 121 and goes on to
        // choose a state.
        if (++sd.initTicks <= 120)
            break;
        // The hardware link alone decides whether a master is present. The software link only
        // decides whether a report can be sent at once.
        if (sd.hwCommUp != 1) {
            if (sd.warm == 0)
                XSM_SLAVE_SetFpgaXpiMuteSignal(2);
            go(sd.xpicEnabled != 0 ? XSM_STATE_ENABLED_NO_MASTER : XSM_STATE_DISABLED_NO_MASTER);
        } else {
            go(XSM_STATE_SLAVE);
            if (sd.swCommUp == 1)
                sync_master();
        }
        break;
    case MASTER_SLAVE_SW_COMM_DN: sd.swCommUp = 0; break;
    case MASTER_SLAVE_SW_COMM_UP: sd.swCommUp = 1; break;
    case MASTER_SLAVE_HW_COMM_DN: sd.hwCommUp = 0; break;
    case MASTER_SLAVE_HW_COMM_UP:
        sd.hwCommUp = 1;
        // A value of 1 means a warm reset: stay here and let the tick count run, keeping the mute
        // signal untouched. Any other value is a cold reset and moves to the slave state
        // immediately.
        if (value == 1) {
            sd.started = 1;
            sd.warm = 1;
        } else {
            go(XSM_STATE_SLAVE);
        }
        break;
    default: invalid("XSM_SLAVE_StateSlaveInitHandler", event); break;
    }
}

// Serves both no-master states. The state is read once on entry, so the checks below stay
// consistent even after go() changes it.
void state_no_master(uint32_t event, uint32_t value)
{
    bool enabled = sd.currState == XSM_STATE_ENABLED_NO_MASTER;
    const char *me = enabled ? "XSM_SLAVE_StateXpicEnabledNoMasterHandler" : "XSM_SLAVE_StateXpicDisabledNoMasterHandler";
    switch (event) {
    case XPIC_DISABLE:
        // Only a command that changes the setting is acted on; repeating the present one is logged
        // and leaves the modem alone.
        if (enabled) {
            disable();
            sd.enableState = 0;
            go(XSM_STATE_DISABLED_NO_MASTER);
        } else {
            log_err("%s: Unexpected Event=%s Value=%d\n", me, XSM_EventName(event), int(value));
        }
        break;
    case XPIC_ENABLE:
        if (!enabled) {
            enable();
            sd.enableState = 2;
            go(XSM_STATE_ENABLED_NO_MASTER);
        } else {
            log_err("%s: Unexpected Event=%s Value=%d\n", me, XSM_EventName(event), int(value));
        }
        break;
    case XPIC_WARM_DISABLE: case XPIC_WARM_ENABLE:
        log_err("%s: Unexpected Event=%s Value=%d\n", me, XSM_EventName(event), int(value));
        break;
    // With no master to report to, the slave itself sends its status to the far end on each tick:
    // 6 when enabled, 0 when disabled.
    case EVENT_1_SEC_UPDATE: XSM_Port().remote_msg_send(XPIC_MSG_STATUS, enabled ? 6 : 0); break;
    case MASTER_SLAVE_SW_COMM_DN: sd.swCommUp = 0; break;
    case MASTER_SLAVE_SW_COMM_UP: sd.swCommUp = 1; sync_master(); break;
    case MASTER_SLAVE_HW_COMM_DN: sd.hwCommUp = 0; break;
    // Only the hardware link leads back to the slave state; a software link-up just records the
    // flag and reports.
    case MASTER_SLAVE_HW_COMM_UP: sd.hwCommUp = 1; go(XSM_STATE_SLAVE); break;
    default: invalid(me, event); break;
    }
}

// Unlike the no-master states, repeated commands are accepted here and warm ones are recorded.
// None of them changes the state, and the tick sends nothing.
void state_slave(uint32_t event, uint32_t)
{
    switch (event) {
    case XPIC_DISABLE: disable(); sd.enableState = 0; break;
    case XPIC_WARM_DISABLE: sd.xpicEnabled = 0; sd.enableState = 1; break;
    case XPIC_ENABLE: enable(); sd.enableState = 2; break;
    case XPIC_WARM_ENABLE: sd.xpicEnabled = 1; sd.enableState = 3; break;
    case EVENT_1_SEC_UPDATE: break;
    case MASTER_SLAVE_SW_COMM_DN: sd.swCommUp = 0; lose_master_if(sd.hwCommUp); break;
    case MASTER_SLAVE_SW_COMM_UP: sd.swCommUp = 1; sync_master(); break;
    case MASTER_SLAVE_HW_COMM_DN: sd.hwCommUp = 0; lose_master_if(sd.swCommUp); break;
    case MASTER_SLAVE_HW_COMM_UP: sd.hwCommUp = 1; break;
    default: invalid("XSM_SLAVE_StateSlaveHandler", event); break;
    }
}

// Runs before the event is handled, so the state it prints is the one the event is about to be
// handled in.
void debug_event(uint32_t event, uint32_t value)
{
    const char *s = XSM_StateName(sd.currState);
    const char *e = XSM_EventName(event);
    if (event <= XPIC_WARM_ENABLE)
        XSM_Trace(DEBUG_XSM, ">>>>>XPIC_SLAVE_FSM: Event: %s, Current State: %s, channel: %s\n", e, s,
                  XPIC_ChannelText(value));
    else if (event == EVENT_1_SEC_UPDATE)
        XSM_Trace(DEBUG_XSM_TICK, ">>>>>XPIC_SLAVE_FSM: Event: %s, Current State: %s\n", e, s);
    else if (event == MASTER_SLAVE_SW_COMM_DN || event == MASTER_SLAVE_SW_COMM_UP)
        XSM_Trace(DEBUG_XSM, ">>>>>XPIC_SLAVE_FSM: Event: %s, Current State: %s\n", e, s);
    else if (event == MASTER_SLAVE_HW_COMM_DN || event == MASTER_SLAVE_HW_COMM_UP)
        XSM_Trace(DEBUG_XSM, ">>>>>XPIC_SLAVE_FSM: Event: %s, Current State: %s resetType: %s\n", e, s,
                  value == 1 ? "WARM" : "COLD");
    else
        XSM_Trace(DEBUG_XSM, ">>>>>XPIC_SLAVE_FSM: Event: %s, Current State: %s, Value: %d  - INVALID EVENT \n", e, s,
                  int(value));
    // These range tests depend on the order of the event constants: the commands must come first
    // and the four link events must stay adjacent.
    if (event <= XPIC_WARM_ENABLE || (event >= MASTER_SLAVE_SW_COMM_DN && event <= MASTER_SLAVE_HW_COMM_UP)) {
        sd.lastEvent = event;
        sd.lastEventValue = value;
    }
}

// Events and notifications share one queue and are sent at the same priority, so they are handled
// in the order they were queued, all on the slave thread.
void on_message(uint32_t type, uint32_t event, uint32_t value)
{
    if (type == XSM_MSG_EVENT)
        XSM_SLAVE_EventHandler(event, value);
    else if (type == XSM_MSG_NOTIFY)
        XSM_SLAVE_NotifyHandler(event, value);
    else
        log_err("XSM_SLAVE_thread: Error unknown message type=%d \n", int(type));
}

// The loop returns only when the descriptor is no longer valid; other receive errors are retried.
void *slave_thread(void *)
{
    XSM_QueueLoop(recv_fd, on_message, "XSM_SLAVE_thread");
    return nullptr;
}

int queue_send(uint32_t type, uint32_t event, uint32_t value, const char *who)
{
    int fd = send_fd.load();
    if (fd < 0) {
        DM_CHECK_LINE("msgQueue == NULL");
        return -1;
    }
    return XSM_QueueSend(fd, type, event, value, who);
}

}  // namespace

void XSM_SLAVE_InitData()
{
    // The entity id is the one value that survives the reset. Everything else returns to its
    // default, so the machine is back in its initial state and the tick count starts again.
    ENTITY_ID id = sd.entityId;
    sd = SLAVE_DATA{};
    sd.entityId = id;
}

int XSM_SLAVE_init(ENTITY_ID id)
{
    XSM_SLAVE_InitData();
    sd.entityId = id;
    int sender = -1;
    recv_fd = XSM_QueueOpen("/xsmMsgQ_SLAVE", &sender);
    if (recv_fd < 0) {
        log_err("XSM_SLAVE_init: Cannot open XSM queue for SLAVE: errno=%s", std::strerror(errno));
        return -1;
    }
    // Published before the thread starts; events sent in between wait in the queue until the loop
    // receives them.
    send_fd = sender;
    pthread_t thread;
    if (DM_CreateThread(&thread, 35, slave_thread, nullptr) != 0) {
        log_err("XSM_SLAVE_init: Cannot Start XSM thread for SLAVE: errno=%s", std::strerror(errno));
        return -1;
    }
    return 0;
}

// Queues the event and returns without waiting for it to be handled. A return of 0 means queued,
// not accepted: an event that does not fit the current state is only logged later by its handler.
int XSM_SLAVE_SetFsmEvent(uint32_t event, uint32_t value)
{
    if (event > XSM_EVENT_IF_LOOPBACK) {
        log_err("XSM_SLAVE_SetFsmEvent: Invalid Event type!!  Event=%s Value=%d\n", XSM_EventName(event), int(value));
        return -1;
    }
    return queue_send(XSM_MSG_EVENT, event, value, "XSM_SLAVE_SendFsmMsg");
}

int XSM_SLAVE_SetNotifyEvent(uint32_t event, uint32_t value)
{
    if (event > XSM_EVENT_IF_LOOPBACK) {
        log_err("XSM_SLAVE_SetNotifyEvent: Invalid Event type!!  Event=%s Value=%d\n", XSM_EventName(event),
                int(value));
        return -1;
    }
    return queue_send(XSM_MSG_NOTIFY, event, value, "XSM_SLAVE_SendNotifyMsg");
}

int XSM_SLAVE_SetFsmState(uint32_t s)
{
    // The range test relies on the four slave states being numbered consecutively, from the
    // initial state to the slave state. A rejected value leaves both stored states unchanged.
    if (s < XSM_STATE_SLAVE_INIT || s > XSM_STATE_SLAVE) {
        log_err("XSM_SLAVE_SetFsmState: Invalid slave state!!  State=%s\n", XSM_StateName(s));
        return -1;
    }
    XSM_Trace(DEBUG_XSM, ">>>>>XPIC_SLAVE_FSM: Change State: %s => %s\n", XSM_StateName(sd.currState),
              XSM_StateName(s));
    sd.prevState = sd.currState;
    sd.currState = s;
    return 0;
}

int XSM_SLAVE_GetFsmState(uint32_t *state)
{
    *state = sd.currState;
    return 0;
}

int XSM_SLAVE_GetFsmEvent(uint32_t *event, uint32_t *value)
{
    *event = sd.lastEvent;
    *value = sd.lastEventValue;
    return 0;
}

int XSM_SLAVE_SetFpgaXpiMuteSignal(int setting)
{
    XSM_Trace(DEBUG_XSM, ">>>>>XPIC_FSM: XSM_SLAVE_SetFpgaXpiMuteSignal setting=%d\n", setting);
    // Only 2 and 3 reach the port; anything else returns -1 with the signal unchanged.
    if (setting != 2 && setting != 3)
        return -1;
    return XSM_Port().slave_set_xpi_mute(setting);
}

int XSM_SLAVE_ServiceSyncRequest()
{
    XSM_Trace(DEBUG_XSM, ">>>>>XPIC_FSM: XSM_SLAVE_ServiceSyncRequest\n");
    // Reports whatever is stored now, without looking at the link flags or the current state.
    sync_master();
    return 0;
}

// Only stores the new value, whatever the current state. The master learns of it with the next
// sync, for example on a software link-up or a sync request.
void XSM_SLAVE_NotifyHandler(uint32_t event, uint32_t value)
{
    switch (event) {
    case IDU_ODU_COMM_UP: case IDU_ODU_COMM_DOWN: sd.rfuCommStatus = event; break;
    case USER_UNMUTE: sd.muteTransmitter = value; break;
    case XSM_EVENT_RF_LOOPBACK: sd.rfLoopback = value; break;
    case XSM_EVENT_IF_LOOPBACK: sd.ifLoopback = value; break;
    default:
        log_err("XSM_SLAVE_NotifyHandler: Invalid Notification Event!!  State=%s NotifyEvent=%s Value=%d\n",
                XSM_StateName(sd.currState), XSM_EventName(event), int(value));
        break;
    }
}

void XSM_SLAVE_EventHandler(uint32_t event, uint32_t value)
{
    debug_event(event, value);
    // The state is chosen once per event, so a change made by a handler takes effect from the next
    // event on.
    switch (sd.currState) {
    case XSM_STATE_SLAVE_INIT: state_init(event, value); break;
    case XSM_STATE_DISABLED_NO_MASTER: case XSM_STATE_ENABLED_NO_MASTER: state_no_master(event, value); break;
    case XSM_STATE_SLAVE: state_slave(event, value); break;
    default:
        log_err("XSM_SLAVE_EventHandler: Invalid FSM State!!  State=%s FsmEvent=%s Value=%d\n",
                XSM_StateName(sd.currState), XSM_EventName(event), int(value));
        break;
    }
}

void XSM_SLAVE_ShowFsmStatus()
{
    const char *stars = "********************************************************************** \n";
    CMD_printf("\n%s", stars);
    CMD_printf("******************** XSM: Show SLAVE FSM Status ********************** \n");
    CMD_printf("%s", stars);
    CMD_printf("Current State: %s\n", XSM_StateName(sd.currState));
    CMD_printf("Previous State: %s\n", XSM_StateName(sd.prevState));
    CMD_printf("Last Event: %s\n", XSM_EventName(sd.lastEvent));
    CMD_printf("SLAVE  RFU mute: =%s\n", sd.muteTransmitter != 0 ? "Mute" : "Un-mute");
    CMD_printf("SLAVE  Xpic State: %s\n", sd.xpicEnabled != 0 ? "ENABLED" : "DISABLED");
    CMD_printf("SLAVE  Odu State: %s\n", sd.rfuCommStatus == 4 ? "ENABLED" : "DISABLED");
    CMD_printf("%s\n", stars);
}
