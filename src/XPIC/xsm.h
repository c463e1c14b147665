// Inside the XPIC module: the event and state codes, the per-instance user data, the
// master's host record and timers, the two state machines and the port through which the
// machines reach the world (modem, FPGA, outdoor units, the mate, the far end).
//
// The machines and the host actions only call the port, so they run the same in the daemon
// (the port of xpic_comm.cpp) and in a test that installs its own.
#pragma once

#include <cstdint>

#include "util/shared_word.h"

#include "XPIC/xpic_msg.h"

typedef uint32_t ENTITY_ID;

// ---------------------------------------------------------------------------------------
// Codes

enum XSM_EVENT : uint32_t {
    XPIC_DISABLE = 0,
    XPIC_WARM_DISABLE = 1,
    XPIC_ENABLE = 2,
    XPIC_WARM_ENABLE = 3,
    IDU_ODU_COMM_UP = 4,
    IDU_ODU_COMM_DOWN = 5,
    XRSM_DISABLE = 6,
    XRSM_ENABLE = 7,
    EVENT_1_SEC_UPDATE = 8,
    REMOTE_STATUS = 9,
    RECOVERY_STATUS = 10,
    USER_UNMUTE = 11,
    MASTER_SLAVE_SW_COMM_DN = 12,
    MASTER_SLAVE_SW_COMM_UP = 13,
    MASTER_SLAVE_HW_COMM_DN = 14,
    MASTER_SLAVE_HW_COMM_UP = 15,
    XSM_EVENT_RF_LOOPBACK = 16,
    XSM_EVENT_IF_LOOPBACK = 17,
    XSM_EVENT_NONE = 18,
};

enum XSM_STATE : uint32_t {
    XSM_STATE_XPIC_INIT = 1,
    XSM_STATE_XPIC_DISABLED = 2,
    XSM_STATE_XPIC_SINGLE_CHANNEL = 3,
    XSM_STATE_XPIC_IDLE = 4,
    XSM_STATE_XRSM_RECOVERY = 5,
    XSM_STATE_XRSM_DISABLED = 6,
    XSM_STATE_INVALID_2 = 7,
    XSM_STATE_SLAVE_INIT = 8,
    XSM_STATE_DISABLED_NO_MASTER = 9,
    XSM_STATE_ENABLED_NO_MASTER = 10,
    XSM_STATE_SLAVE = 11,
    XSM_STATE_INVALID = 12,
};

const char *XSM_EventName(uint32_t event);  // "INVALID EVENT" from 18
const char *XSM_StateName(uint32_t state);  // "INVALID STATE" from 12

// Debug masks of the xpic instance.
constexpr uint32_t DEBUG_XPIC_INIT = 0x00010000;
constexpr uint32_t DEBUG_XPIC_COMPUTE = 0x00020000;
constexpr uint32_t DEBUG_XPIC_NOTIFY = 0x00040000;
constexpr uint32_t DEBUG_XPIC_PARAM = 0x00080000;
constexpr uint32_t DEBUG_XPIC_EVENT = 0x00100000;
constexpr uint32_t DEBUG_XPIC_COMM_RMT = 0x00200000;
constexpr uint32_t DEBUG_XPIC_COMM_MATE = 0x00400000;
constexpr uint32_t DEBUG_XPIC_HOST = 0x00800000;
constexpr uint32_t DEBUG_XPIC_ALARM = 0x01000000;
constexpr uint32_t DEBUG_XSM = 0x02000000;
constexpr uint32_t DEBUG_XSM_TICK = 0x04000000;
constexpr uint32_t DEBUG_XRSM = 0x08000000;
constexpr uint32_t DEBUG_XPIC_RFU_MUTE = 0x10000000;

// A trace line of the xpic instance under mask (none while no instance is known, as in tests).
void XSM_Trace(uint32_t mask, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void XSM_SetTraceEntity(ENTITY_ID id);

// ---------------------------------------------------------------------------------------
// The instance's user data: words that hooks, notifications and the state machines' threads
// read and write whole, without a lock

struct XPIC_USER_DATA {
    SharedWord<uint32_t> started = 0;
    SharedWord<uint32_t> slaveRfuCommStatus = 5;
    SharedWord<uint32_t> masterRfuCommUp = 0;
    SharedWord<uint32_t> slaveRfLoopback = 0;
    SharedWord<uint32_t> masterRfLoopback = 0;
    SharedWord<uint32_t> slaveIfLoopback = 0;
    SharedWord<uint32_t> masterIfLoopback = 0;
    SharedWord<uint32_t> msgNum = 0;
    SharedWord<int32_t> lastSentStatus = -1;
    SharedWord<int32_t> lastSentType = -1;
    SharedWord<uint32_t> blockRemoteMsg = 0;
    SharedWord<uint32_t> lastRxNum = 0;
    SharedWord<int32_t> lastRxStatus = -1;
    SharedWord<int32_t> lastRxType = -1;
    SharedWord<uint32_t> insuffStatus = 0;
    SharedWord<uint32_t> hwCommForced = 0;
};

// The bookkeeping of one send: masks the status by the loopbacks, numbers the message and
// records it. 1 when a message is to go out (*msg filled, channel left 0), 0 while sending
// is blocked ("2+2-hsb"), -1 for an unknown type (numbered and recorded all the same).
int XPIC_PrepareSend(XPIC_USER_DATA &ud, uint32_t type, uint32_t status, XPIC_REMOTE_MSG *msg);
// The bookkeeping of a received message on channel (1 link 3, 0 link 4): 1 when an event is
// to be posted (*event, *value), 0 when the message is ignored (loopback on that channel, a
// repeated number, an unknown type).
int XPIC_AcceptReceived(XPIC_USER_DATA &ud, const XPIC_REMOTE_MSG &msg, uint32_t channel, uint32_t *event,
                        uint32_t *value);
// The insufficient-configuration decision: sets *raise_alarm / *clear_alarm / *raise_event
// for a new status word given the last one.
void XPIC_InsuffDecide(uint32_t last, uint32_t status, bool *raise_alarm, bool *clear_alarm, bool *raise_event);

// ---------------------------------------------------------------------------------------
// The port

struct XSM_PORT {
    // Master
    int (*modem_xpic_enable)(uint32_t channel);
    int (*modem_xpic_disable)(uint32_t channel);
    void (*set_xpi_mute)(int on);
    void (*set_slave_pvg_mute)(int on);
    int (*get_user_mute)(uint32_t channel, int *value);  // 2 muted by the user, 3 not
    int (*get_rfu_mute)(uint32_t channel, int *value);   // 2 muted, 3 not
    int (*set_rfu_mute)(uint32_t channel, int value);    // 2 mute, 3 un-mute
    int (*get_modem_lop)(uint32_t channel, uint32_t *value);  // nonzero: preamble locked
    int (*remote_msg_send)(uint32_t type, uint32_t status);
    int (*sw_comm_up)();
    int (*raise_event)(const char *text);
    // Slave
    int (*slave_modem_enable)();
    int (*slave_modem_disable)();
    int (*slave_set_xpi_mute)(int setting);  // 2 on, 3 off
    int (*slave_sync)(uint32_t enable_state, uint32_t rfu_comm, uint32_t mute, uint32_t rf_lb, uint32_t if_lb);
};

void XSM_SetPort(const XSM_PORT *port);  // kept by pointer; none restores the daemon's
const XSM_PORT &XSM_Port();
const XSM_PORT &XPIC_DaemonPort();  // the daemon's own (xpic_comm.cpp)

// ---------------------------------------------------------------------------------------
// The master's host record (instance 0 only)

enum XSM_ATTR {
    XSM_ATTR_ENTITY_ID = 0,
    XSM_ATTR_MSG_QUEUE,
    XSM_ATTR_LAST_EVENT,
    XSM_ATTR_LAST_EVENT_VALUE,
    XSM_ATTR_PREV_STATE,
    XSM_ATTR_CURR_STATE,
    XSM_ATTR_XPIC_ENABLED,
    XSM_ATTR_ODU_UP,
    XSM_ATTR_LOS,
    XSM_ATTR_XPIC_MUTE,
    XSM_ATTR_HW_COMM_UP,
    XSM_ATTR_SW_COMM_UP,
    XSM_ATTR_XRSM_ENABLED,
    XSM_ATTR_MAX_RETRIES,
    XSM_ATTR_RETRY_COUNT,
    XSM_ATTR_RECOVERY_CHANNEL,
    XSM_ATTR_LAST_REMOTE_STATUS,
    XSM_ATTR_WARM_TICKS,
    XSM_ATTR_WARM_START,
    XSM_ATTR_REMOTE_TX_ON,
    XSM_ATTR_PROTECTION22,
    XSM_ATTR_NONE = 21,
    XSM_ATTR_MUTE_TIMER_FACTOR = 22,
    XSM_ATTR_BLOCK_RFU_MUTE,
    XSM_ATTR_IGNORE_USER_MUTE,
    XSM_ATTR_EVENTS_ENABLE,
};
constexpr int XSM_INCREMENT_TIMER = 21;  // XSM_HOST_Increment: the timer's count

enum XSM_TIMER { XSM_TIMER_MUTE = 0, XSM_TIMER_UNMUTE, XSM_TIMER_BLOCK_LOS, XSM_TIMER_BLOCK_XRSM_MSG };
enum { XSM_TIMER_COUNT = 0, XSM_TIMER_TIMEOUT = 1, XSM_TIMER_BASE = 2 };

int XSM_HOST_Init(int instance);
int32_t XSM_HOST_Get(int instance, int attr, int channel);
int XSM_HOST_Set(int instance, int attr, int channel, int32_t value);
ENTITY_ID XSM_HOST_GetEntityId(int instance);
int32_t XSM_HOST_GetTimer(int instance, int timer, int field);
int XSM_HOST_SetTimer(int instance, int timer, int field, int32_t value);
int32_t XSM_HOST_Increment(int instance, int what, int timer);
int XSM_HOST_IsProtection22(int instance);

int XSM_TimerStart(int instance, int timer);
int XSM_TimerStop(int instance, int timer);
int XSM_TimerTick(int instance, int timer);
int XSM_TimerIsRunning(int instance, int timer);
int XSM_TimerIsExpired(int instance, int timer);
int XSM_TimerModifyExpire(int instance, int timer, int seconds);
int XSM_TimerModifyBaseTimeExpire(int instance, int timer, int seconds);
int XSM_TimerResetExpire(int instance, int timer);
int XSM_SetMuteTimerMulFactor(int instance, int factor);
int XSM_MASTER_SetMaxRetries(int instance, int retries);

int XSM_HOST_ModemXpicDisable(int instance, uint32_t channel);
int XSM_HOST_ModemXpicEnable(int instance, uint32_t channel);
void XSM_HOST_SetXpiMute(int instance, int on);
void XSM_HOST_SetSlavePvgMute(int instance, int on);
int XSM_HOST_MuteLocalRfu(int instance, uint32_t channel, int mute);
int XSM_HOST_RemoteXpicStatusHandler(int instance, uint32_t status);
int XSM_HOST_GetModemLos(int instance, uint32_t channel);
void XSM_HOST_ClearLos(int instance, uint32_t channel);
int XSM_HOST_SendRemoteMsg(int instance, uint32_t type, uint32_t status);
int XSM_HOST_SendChannelStatus(int instance, uint32_t channel, uint32_t type);
int XSM_HOST_SetEvent(int instance, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void XSM_HOST_SetEventRemoteRecoveryStatus(int instance, uint32_t status);
// The master's status block; user data none leaves out the last-status lines.
void XSM_HOST_ShowFsmStatus(int instance, const XPIC_USER_DATA *ud);

// ---------------------------------------------------------------------------------------
// The machines

// The event queue of either machine: {type, event, value}, 12 bytes.
constexpr int XSM_QUEUE_DEPTH = 64;
constexpr uint32_t XSM_MSG_EVENT = 0, XSM_MSG_NOTIFY = 1;
// Opens the unit's queue of that name (created afresh, mode 0600, depth 64 or the host's
// limit); the receiving descriptor, or -1. *send gets a non-blocking descriptor for senders.
int XSM_QueueOpen(const char *name, int *send);
// Queues a message without waiting: a full queue drops it (logged). 0 or -1.
int XSM_QueueSend(int fd, uint32_t type, uint32_t event, uint32_t value, const char *who);
// Receives messages until the descriptor is closed, handing each to handle; an interrupted
// receive is retried, another failure is logged and receiving goes on after a pause.
typedef void (*XSM_QUEUE_HANDLER)(uint32_t type, uint32_t event, uint32_t value);
void XSM_QueueLoop(int fd, XSM_QUEUE_HANDLER handle, const char *who);

int XSM_MASTER_init(ENTITY_ID id, int instance);
int XSM_MASTER_SetFsmEvent(int instance, uint32_t event, uint32_t value);
int XSM_MASTER_GetFsmState(int instance, uint32_t *state);
int XSM_MASTER_GetFsmEvent(int instance, uint32_t *event, uint32_t *value);
int XSM_SetFsmState(int instance, uint32_t state);
int XSM_MASTER_IsXpicActiveState(int instance);
// Runs one event through the machine (the thread's work; tests call it directly).
void XSM_MASTER_EventHandler(int instance, uint32_t event, uint32_t value);

int XSM_SLAVE_init(ENTITY_ID id);
void XSM_SLAVE_InitData();
int XSM_SLAVE_SetFsmEvent(uint32_t event, uint32_t value);
int XSM_SLAVE_SetNotifyEvent(uint32_t event, uint32_t value);
int XSM_SLAVE_SetFsmState(uint32_t state);
int XSM_SLAVE_GetFsmState(uint32_t *state);
int XSM_SLAVE_GetFsmEvent(uint32_t *event, uint32_t *value);
int XSM_SLAVE_SetFpgaXpiMuteSignal(int setting);
int XSM_SLAVE_ServiceSyncRequest();
void XSM_SLAVE_ShowFsmStatus();
void XSM_SLAVE_EventHandler(uint32_t event, uint32_t value);
void XSM_SLAVE_NotifyHandler(uint32_t event, uint32_t value);
