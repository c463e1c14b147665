// The entity "/radio/xpic": its parameters, alarm, events and commands; Init (role by slot,
// communication, subscriptions), Compute (the state machines' one-second tick, the
// communication with the mate, the insufficient-configuration check) and Notify.
#define DM_LOG_FILE "XPIC/xpic"
#include "XPIC/XPIC.h"
#include "XPIC/xpic_internal.h"

#include "MRMC/MRMC.h"
#include "Mate_IDU/Mate_IDU.h"
#include "Networking/ip_address.h"
#include "comm/comm.h"
#include "engine/command.h"
#include "engine/dm_error.h"
#include "engine/vrex.h"
#include "engine/module_kit.h"
#include "engine/notify.h"
#include "engine/param_alarm.h"
#include "engine/param_int.h"
#include "engine/privilege.h"
#include "engine/rm_api.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_prot.h"
#include "hw/hw_api_xc.h"
#include "modem_chip/modem_chip.h"
#include "start/global.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Both XPIC_create_entity and XPIC_create_instance use this string, so the type registered by the
// first is the one the second instantiates.
const char *const TYPE = "xpic";
// These are parameter values, not flags: "enable" is 2 and "disable" is 3. Hooks that feed the
// state machine turn them into 1 and 0 with a test against ENABLE, because passing the raw 3 on
// would read as true.
constexpr uint32_t ENABLE = 2, DISABLE = 3;
constexpr uint32_t PROTECTION_1P1_HSB = 2, PROTECTION_2P2_HSB = 4;
constexpr uint32_t RFU_CONNECTED = 2;
constexpr INSTANCE_INF XPIC_INF = {1, 0};

// A cookie travels with its subscription and comes back in XPIC_notify, where it selects the
// handler. The three cable and signal cookies must stay consecutive (7, 8, 9), because XPIC_notify
// accepts alarms by that range.
enum : uint32_t {
    COOKIE_SCRIPT_TYPE = 1,
    COOKIE_COMMUNICATION_STATUS = 2,
    COOKIE_MUTE_TRANSMITTER = 3,
    COOKIE_RF_LOOPBACK = 4,
    COOKIE_IF_LOOPBACK = 5,
    COOKIE_PROTECTION_ADMIN = 6,
    COOKIE_CABLE_OPEN = 7,
    COOKIE_CABLE_SHORT = 8,
    COOKIE_NO_SIGNAL = 9,
};

XPIC_MODULE &mod() { return XPIC_module(); }
int unexpected(const char *call, int line) { return MK_LogUnexpected("xpic", call, line); }
bool ready(ENTITY_ID id) { return GLOBAL_IsEntityReady(id) == 1; }
bool master() { return XPIC_IsMaster(); }
// A borrowed pointer that is null before XPIC_init has set it and after drop_user_data, which is
// why most hooks and handlers test it. The object itself is owned by user_data below.
XPIC_USER_DATA *ud() { return mod().ud; }
// Sole owner of the block that DM_SetUserData and mod().ud also point to. Release it through
// drop_user_data once those two have been set, or they are left pointing at freed memory.
std::unique_ptr<XPIC_USER_DATA> user_data;

// The result of the read is not checked. If it fails without writing s, the caller sees state 0,
// which the state names list as an invalid state.
uint32_t master_state()
{
    uint32_t s = 0;
    XSM_MASTER_GetFsmState(0, &s);
    return s;
}

// ---------------------------------------------------------------------------------------
// The debug-last-event codes: code -> {event, value}

struct EventCode {
    uint32_t event, value;
};
// The index in this table is the code shown and accepted by debug-last-event, so its order must
// stay in step with event_names. For example, code 10 is {IDU_ODU_COMM_UP, 1} here and
// "xsm-odu-up-master" there.
const EventCode event_codes[24] = {
    {XSM_EVENT_NONE, 0},          {XPIC_DISABLE, 0},       {XPIC_DISABLE, 1},       {XPIC_ENABLE, 0},
    {XPIC_ENABLE, 1},             {XPIC_WARM_DISABLE, 0},  {XPIC_WARM_DISABLE, 1},  {XPIC_WARM_ENABLE, 0},
    {XPIC_WARM_ENABLE, 1},        {IDU_ODU_COMM_UP, 0},    {IDU_ODU_COMM_UP, 1},    {IDU_ODU_COMM_DOWN, 0},
    {IDU_ODU_COMM_DOWN, 1},       {XRSM_ENABLE, 0},        {XRSM_DISABLE, 0},       {EVENT_1_SEC_UPDATE, 0},
    {REMOTE_STATUS, 0},           {RECOVERY_STATUS, 0},    {USER_UNMUTE, 0},        {USER_UNMUTE, 1},
    {MASTER_SLAVE_SW_COMM_DN, 0}, {MASTER_SLAVE_SW_COMM_UP, 0}, {MASTER_SLAVE_HW_COMM_DN, 0},
    {MASTER_SLAVE_HW_COMM_UP, 0},
};

// Turns a state machine event into its debug-last-event code by searching event_codes from 1 up.
// Code 0 stands for no event and is also the answer when nothing matches.
uint32_t code_of(uint32_t event, uint32_t value)
{
    if (event > MASTER_SLAVE_HW_COMM_UP)
        return 0;
    // Only for these events does the value, a channel or a mute flag, pick between two codes.
    // Elsewhere it is ignored: MASTER_SLAVE_HW_COMM_UP sent with 1 on a warm start still gives
    // code 23. Where it counts, any non-zero value is taken as 1, so USER_UNMUTE with 5 gives code
    // 19.
    bool by_value = event <= IDU_ODU_COMM_DOWN || event == USER_UNMUTE;
    for (uint32_t code = 1; code < 24; code++)
        if (event_codes[code].event == event && (!by_value || event_codes[code].value == (value != 0 ? 1u : 0u)))
            return code;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Hooks

int events_enable_set(ENTITY_ID, int, uint32_t value)
{
    if (master())
        XSM_HOST_Set(0, XSM_ATTR_EVENTS_ENABLE, 0, value == ENABLE ? 1 : 0);
    return OK;
}

// A non-zero address here also stops this module from writing ARP entries for the mate: both
// rebind_mate and communications_monitoring call update_arp only while it is 0.
int mate_ip_set(ENTITY_ID, int, uint32_t value)
{
    mod().manualMateAddress = value;
    return OK;
}

// Until start_xsm has finished there is no state machine to ask, so the answer is 0 with success.
// On a stand-alone board started stays 0 and the value remains 0.
int current_state_get(ENTITY_ID, int, uint32_t *value)
{
    *value = 0;
    if (ud() == nullptr || ud()->started == 0)
        return OK;
    return master() ? XSM_MASTER_GetFsmState(0, value) : XSM_SLAVE_GetFsmState(value);
}

int current_state_set(ENTITY_ID id, int, uint32_t value)
{
    // Without this the start-up pass over the parameters would force the default state, 0, into
    // the state machine.
    if (GLOBAL_IsEntityInInit(id) == 1)
        return OK;
    if (master()) {
        if (XSM_SetFsmState(0, value) != 0) {
            log_err("DEBUG_CURRENT_STATE_set: Failed to set master XSM to %s - entityInstance=%d\n",
                    XSM_StateName(value), 0);
            return ERROR;
        }
    } else if (XSM_SLAVE_SetFsmState(value) != 0) {
        log_err("DEBUG_CURRENT_STATE_set: Failed to set slave XSM to %s\n", XSM_StateName(value));
        return ERROR;
    }
    return OK;
}

// Reads the last event from the state machine of this unit's role and reduces it to one code
// through code_of. Reading back after a set can therefore differ from what was written once
// another event, such as the one-second tick, has been handled.
int last_event_get(ENTITY_ID, int, uint32_t *value)
{
    *value = 0;
    if (ud() == nullptr || ud()->started == 0)
        return OK;
    uint32_t event = 0, v = 0;
    if ((master() ? XSM_MASTER_GetFsmEvent(0, &event, &v) : XSM_SLAVE_GetFsmEvent(&event, &v)) != 0)
        return ERROR;
    *value = code_of(event, v);
    return OK;
}

int last_event_set(ENTITY_ID id, int, uint32_t value)
{
    // Code 0 means no event, and 23 is the last index of event_codes, so this test also keeps the
    // lookup below inside the table.
    if (!ready(id) || value == 0 || value > 23)
        return OK;
    return XPIC_SendFsmMsg(id, event_codes[value].event, event_codes[value].value) == 0 ? OK : ERROR;
}

// Does not feed the state machine: the value is only written to the debug log as text. To inject
// an event, debug-last-event is the parameter to use.
int msg_from_remote_set(ENTITY_ID id, int, uint32_t value)
{
    if (ready(id))
        DM_LogMsg(id, DEBUG_XPIC_PARAM, "debug-msg-from-remote %s\n", XPIC_StatusText(value));
    return OK;
}

// Sends a real status message to the remote end. The ready test keeps the start-up pass from
// sending the default value 0.
int msg_to_remote_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    return XPIC_RemoteMsgSend(id, XPIC_MSG_STATUS, value) == 0 ? OK : ERROR;
}

int block_rfu_mute_set(ENTITY_ID, int, uint32_t value)
{
    if (master())
        XSM_HOST_Set(0, XSM_ATTR_BLOCK_RFU_MUTE, 0, value == ENABLE ? 1 : 0);
    return OK;
}

int ignore_user_mute_set(ENTITY_ID, int, uint32_t value)
{
    if (master())
        XSM_HOST_Set(0, XSM_ATTR_IGNORE_USER_MUTE, 0, value == ENABLE ? 1 : 0);
    return OK;
}

// One parameter value carries both the event and its argument: 0 is enable with 0, 1 is disable
// with 0, 2 is enable with 1 and 3 is disable with 1. Value 2, for instance, fails the <= 1 test
// and sends XRSM_ENABLE with 1.
int xrsm_enable_set(ENTITY_ID id, int, uint32_t value)
{
    if (!master())
        return OK;
    uint32_t event = value == 0 || value == 2 ? XRSM_ENABLE : XRSM_DISABLE;
    return XPIC_SendFsmMsg(id, event, value <= 1 ? 0 : 1) == 0 ? OK : ERROR;
}

int mul_factor_set(ENTITY_ID, int, uint32_t value)
{
    if (master())
        XSM_SetMuteTimerMulFactor(0, int(value));
    return OK;
}

int retries_set(ENTITY_ID, int, uint32_t value)
{
    if (master())
        XSM_MASTER_SetMaxRetries(0, int(value));
    return OK;
}

// The delay between retries is the base time of the mute timer, while duration_set below sets that
// of the unmute timer. Swapping the two would exchange the pause and the length of a retry.
int delay_set(ENTITY_ID, int, uint32_t value)
{
    if (master())
        XSM_TimerModifyBaseTimeExpire(0, XSM_TIMER_MUTE, int(value));
    return OK;
}

int duration_set(ENTITY_ID, int, uint32_t value)
{
    if (master())
        XSM_TimerModifyBaseTimeExpire(0, XSM_TIMER_UNMUTE, int(value));
    return OK;
}

// Runs on the master when the slave reports its XPIC state through this parameter. The value is
// itself the event number, sent on the slave channel.
int slave_xpic_enable_set(ENTITY_ID id, int, uint32_t value)
{
    // Not ready first: the start-up pass sets every parameter, on a slave too.
    if (!ready(id))
        return OK;
    if (!master()) {
        log_err("SLAVE_XPIC_ENABLE_set: Attempted to access SLAVE_XPIC_ENABLE in slave\n");
        return ERROR;
    }
    // While a warm-started master is still in its init state, a plain event is replaced by the one
    // numbered just above it: 0 becomes 1 and 2 becomes 3. The result stays within the parameter's
    // range of 0 to 3, and the warm values 1 and 3 pass unchanged.
    if (DM_IsWarmStart() == 1 && master_state() == XSM_STATE_XPIC_INIT && (value == 0 || value == 2))
        value += 1;
    if (XPIC_SendFsmMsg(id, value, XPIC_SLAVE_CHANNEL) != 0) {
        log_err("SLAVE_XPIC_ENABLE_set: Failed to send XPIC_ENABLE=%s to master XSM\n", XSM_EventName(value));
        return ERROR;
    }
    return OK;
}

// The slave's rfu_comm_changed writes 4 for up and 5 for down here, and the master turns that into
// an event on the slave channel. A repeat of the remembered value is dropped, since the slave
// reports on each notification and not only on a change.
int slave_rfu_comm_set(ENTITY_ID id, int, uint32_t value)
{
    if (!master() || !ready(id) || ud() == nullptr || value == ud()->slaveRfuCommStatus)
        return OK;
    uint32_t event = value == 4 ? IDU_ODU_COMM_UP : IDU_ODU_COMM_DOWN;
    if (XPIC_SendFsmMsg(id, event, XPIC_SLAVE_CHANNEL) != 0) {
        log_err("SLAVE_RFU_COMM_STATUS_set: Failed to send RFU_COMM_STATUS=%s to master XSM\n", XSM_EventName(event));
        return ERROR;
    }
    // In the init state the event is sent but not remembered. The same value reported again later
    // is then not taken for a repeat, and reaches the state machine once it has left init.
    if (master_state() != XSM_STATE_XPIC_INIT)
        ud()->slaveRfuCommStatus = value;
    return OK;
}

// USER_UNMUTE serves both directions: its value is 0 for unmuted and 1 for muted. The slave's
// rfu_mute_changed supplies that flag already converted.
int slave_mute_set(ENTITY_ID id, int, uint32_t value)
{
    if (!master() || !ready(id))
        return OK;
    if (XPIC_SendFsmMsg(id, USER_UNMUTE, value) != 0) {
        log_err("SLAVE_MUTE_TRANSMITTER_set: Failed to send SLAVE_MUTE_TRANSMITTER=%d to master XSM\n", int(value));
        return ERROR;
    }
    return OK;
}

// Loopbacks are not sent as events. The master keeps the slave's flag in the user data, beside its
// own, which loopback_changed sets.
int slave_rf_lb_set(ENTITY_ID id, int, uint32_t value)
{
    if (master() && ready(id) && ud() != nullptr)
        ud()->slaveRfLoopback = value;
    return OK;
}

int slave_if_lb_set(ENTITY_ID id, int, uint32_t value)
{
    if (master() && ready(id) && ud() != nullptr)
        ud()->slaveIfLoopback = value;
    return OK;
}

// When the entity is not ready this returns success without touching *value, so the caller must
// have initialised it. The other two hardware getters below do the same.
int slave_lop_get(ENTITY_ID id, int, uint32_t *value)
{
    if (!ready(id))
        return OK;
    uint8_t lop = 0;
    if (HW_API_COMMON_get_slave_xpic_lop(&lop) != 0)
        return unexpected("HW_API_COMMON_get_slave_xpic_lop(&lop)", __LINE__);
    DM_LogMsg(id, DEBUG_XPIC_COMPUTE, "slave-xpic-lop %u\n", lop);
    *value = lop;
    return OK;
}

// Acts on the slave alone. The master's call succeeds without effect, so the master must write
// this parameter on the mate to mute it.
int slave_xpi_mute_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id) || master())
        return OK;
    if (XSM_SLAVE_SetFpgaXpiMuteSignal(int(value)) != 0) {
        log_err("SLAVE_XPI_MUTE_set: Failed to set SLAVE_XPI_MUTE=%d in slave XSM\n", int(value));
        return ERROR;
    }
    return OK;
}

int slave_xpi_mute_get(ENTITY_ID id, int, uint32_t *value)
{
    if (!ready(id))
        return OK;
    uint16_t bit = 0;
    if (HW_API_XC_get_xpi_mute_signal(&bit) != 0)
        return unexpected("HW_API_XC_get_xpi_mute_signal(&value)", __LINE__);
    *value = bit == 0 ? ENABLE : DISABLE;  // the signal is active low
    return OK;
}

// Reads the present mute first and writes only on a difference. A matching value succeeds in
// either role, and a master never gets as far as the write.
int slave_pvg_mute_set(ENTITY_ID id, int, uint32_t value)
{
    if (!ready(id))
        return OK;
    uint8_t current = 0;
    // A failed read is an error on the master but not on the slave, which goes on to write because
    // it cannot tell whether the hardware already has the value.
    if (PVG_GetXpicSlaveMute(0, &current) != 0) {
        log_err("SLAVE_PVG_MUTE_set: Failed to read SLAVE_PVG_MUTE\n");
        if (master()) {
            log_err("SLAVE_PVG_MUTE_set: Attempted to access SLAVE_PVG_MUTE in master\n");
            return ERROR;
        }
    } else if (current == value) {
        return OK;
    }
    if (master())
        return OK;
    if (PVG_SetXpicSlaveMute(0, uint8_t(value)) != 0) {
        log_err("SLAVE_PVG_MUTE_set: Failed to set SLAVE_PVG_MUTE=%d in slave XSM\n", int(value));
        return ERROR;
    }
    return OK;
}

int slave_pvg_mute_get(ENTITY_ID id, int, uint32_t *value)
{
    if (!ready(id))
        return OK;
    uint8_t mute = 0;
    if (PVG_GetXpicSlaveMute(0, &mute) != 0)
        return unexpected("PVG_GetXpicSlaveMute(MODEM_DEVICE_0_E, &mute)", __LINE__);
    *value = mute;
    return OK;
}

// ---------------------------------------------------------------------------------------
// Commands

struct DebugFlag {
    const char *name;
    uint32_t mask;
};
// Used for display by show-debug-flags. A new debug bit needs a row here to be listed, but logging
// does not depend on this table.
const DebugFlag debug_flags[] = {
    {"DEBUG_XPIC_INIT", DEBUG_XPIC_INIT},         {"DEBUG_XPIC_COMPUTE", DEBUG_XPIC_COMPUTE},
    {"DEBUG_XPIC_NOTIFY", DEBUG_XPIC_NOTIFY},     {"DEBUG_XPIC_PARAM", DEBUG_XPIC_PARAM},
    {"DEBUG_XPIC_EVENT", DEBUG_XPIC_EVENT},       {"DEBUG_XPIC_COMM_RMT", DEBUG_XPIC_COMM_RMT},
    {"DEBUG_XPIC_COMM_MATE", DEBUG_XPIC_COMM_MATE}, {"DEBUG_XPIC_HOST", DEBUG_XPIC_HOST},
    {"DEBUG_XPIC_ALARM", DEBUG_XPIC_ALARM},       {"DEBUG_XSM", DEBUG_XSM},
    {"DEBUG_XSM_TICK", DEBUG_XSM_TICK},           {"DEBUG_XRSM", DEBUG_XRSM},
    {"DEBUG_XPIC_RFU_MUTE", DEBUG_XPIC_RFU_MUTE},
};

int show_debug_flags_cmd(uint32_t, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    const char *rule = "=====================================================";
    CMD_printf("\n%s\n", rule);
    for (const DebugFlag &f : debug_flags)
        CMD_printf("%s\t\t0x%08X\n", f.name, f.mask);
    CMD_printf("%s\n\n", rule);
    return OK;
}

// Sends one status or recovery message to the remote end by hand. argv[0] counts in argc, so a
// full command has argc 3: the type in argv[1] and the status in argv[2].
int send_remote_msg_cmd(uint32_t id, int argc, char **argv)
{
    const char *usage = "%s {msgType} [MsgStatus]\n MsgType: remote/recovery\n MsgStatus: 0-7";
    if ((argc >= 2 && std::strcmp(argv[1], "--help") == 0) || argc > 3) {
        CMD_printf(usage, "send-remote-msg");
        return ERROR;
    }
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (argc < 2) {
        CMD_printf("MsgType is missing");
        return ERROR;
    }
    if (argc < 3) {
        CMD_printf("MsgStatus is missing");
        return ERROR;
    }
    uint32_t type;
    if (std::strcmp(argv[1], "remote-msg") == 0)
        type = XPIC_MSG_STATUS;
    else if (std::strcmp(argv[1], "recovery") == 0)
        type = XPIC_MSG_RECOVERY;
    else {
        CMD_printf("unknown MsgType %s", argv[1]);
        return ERROR;
    }
    char *end = nullptr;
    unsigned long status = std::strtoul(argv[2], &end, 10);
    // Three rejections in one: no digits at all, trailing characters as in "7x", and a number
    // above 7. A small negative number such as -1 also fails, because strtoul wraps it to a very
    // large value.
    if (end == argv[2] || *end != '\0' || status > 7) {
        CMD_printf("MsgStatus out of range %s (%d to %d)", argv[2], 0, 7);
        return ERROR;
    }
    return XPIC_RemoteMsgSend(id, type, uint32_t(status)) == 0 ? OK : ERROR;
}

// Gives one candidate per call and moves *state on, until ERROR ends the list after the second.
// argc 2 means that the message type is being completed; the status has no completion.
int send_remote_msg_complete(uint32_t, int argc, char **, int *state, char *option)
{
    static const char *const types[] = {"remote-msg", "recovery"};
    if (argc != 2 || *state < 0 || *state >= 2)
        return ERROR;
    // The caller's buffer must hold at least 11 bytes, the length of "remote-msg" with its
    // terminator.
    std::strcpy(option, types[(*state)++]);
    return OK;
}

int show_xsm_status_cmd(uint32_t, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (master())
        XSM_HOST_ShowFsmStatus(0, ud());
    else
        XSM_SLAVE_ShowFsmStatus();
    return OK;
}

// Valid on the slave only. The master starts it over the remote connection from
// communications_monitoring as soon as software communication with the mate comes up, so renaming
// the command means changing that call too.
int request_slave_sync_cmd(uint32_t, int argc, char **argv)
{
    if (MK_WantsHelp(argc, argv))
        return CMD_printf("<cr>\n");
    if (master())
        return ERROR;
    return XSM_SLAVE_ServiceSyncRequest();
}

// ---------------------------------------------------------------------------------------
// Tables

const char *const mode_names[] = {"xsm-slave-0", "xsm-master-1"};
const char *const no_yes[] = {"no", "yes"};
const char *const enable_names[] = {"enable", "disable"};
// The hooks of debug-current-state pass the state machine's number through unchanged, so a state's
// number is its index here. The two invalid entries hold the places of numbers 0 and 7 and must
// not be removed.
const char *const state_names[] = {"Invalid State 1",
                                   "xsm-state-xpic-init",
                                   "xsm-state-xpic-disabled",
                                   "xsm-state-xpic-single-channel",
                                   "xsm-state-xpic-idle",
                                   "xsm-state-xrsm-recovery",
                                   "xsm-state-xrsm-disabled",
                                   "Invalid State 2",
                                   "xsm-state-slave-init",
                                   "xsm-state-xpic-disabled-no-master",
                                   "xsm-state-xpic-enabled-no-master",
                                   "xsm-state-slave"};
const char *const event_names[] = {"xsm-no-action",
                                   "xsm-xpic-disable-slave",
                                   "xsm-xpic-disable-master",
                                   "xsm-xpic-enable-slave",
                                   "xsm-xpic-enable-master",
                                   "xsm-xpic-warm-disable-slave",
                                   "xsm-xpic-warm-disable-master",
                                   "xsm-xpic-warm-enable-slave",
                                   "xsm-xpic-warm-enable-master",
                                   "xsm-odu-up-slave",
                                   "xsm-odu-up-master",
                                   "xsm-odu-down-slave",
                                   "xsm-odu-down-master",
                                   "xsm-xrsm-enable",
                                   "xsm-xrsm-disable",
                                   "xsm-update",
                                   "xsm-remote-status",
                                   "xsm-recovery-status",
                                   "xsm-user-unmute",
                                   "xsm-user-mute",
                                   "xsm-master-slave-sw-comm-dn",
                                   "xsm-master-slave-sw-comm-up",
                                   "xsm-master-slave-hw-comm-dn",
                                   "xsm-master-slave-hw-comm-up"};
const char *const xrsm_names[] = {"enable", "disable", "", ""};

// A number without value names. The range is inclusive at both ends, and a hook left out becomes
// null, which leaves the parameter without that hook.
constexpr DM_INT_DESC plain(uint32_t def, uint32_t low, uint32_t high, DM_INT_SET_HOOK set = nullptr,
                            DM_INT_GET_HOOK get = nullptr)
{
    return {set, get, nullptr, def, low, high, 0, 0, nullptr, 0, nullptr};
}
// A parameter whose n consecutive values, starting at low, have names. The upper limit is derived:
// low 2 with 2 names gives 2 + 2 - 1 = 3, the pair ENABLE and DISABLE. n must not exceed the
// length of names.
constexpr DM_INT_DESC named(uint32_t def, uint32_t low, int n, const char *const *names,
                            DM_INT_SET_HOOK set = nullptr, DM_INT_GET_HOOK get = nullptr)
{
    return {set, get, nullptr, def, low, low + uint32_t(n) - 1, 0, n, names, 0, nullptr};
}

const DM_INT_DESC mode_desc = named(2, 1, 2, mode_names);
const DM_INT_DESC status_desc = named(0, 0, 2, no_yes);
const DM_INT_DESC events_desc = named(DISABLE, ENABLE, 2, enable_names, events_enable_set);
const DM_INT_DESC mate_ip_desc = plain(0, 0, 0xFFFFFFFFu, mate_ip_set);
const DM_INT_DESC state_desc = named(0, 0, 12, state_names, current_state_set, current_state_get);
const DM_INT_DESC event_desc = named(0, 0, 24, event_names, last_event_set, last_event_get);
const DM_INT_DESC from_remote_desc = plain(0, 0, 7, msg_from_remote_set);
const DM_INT_DESC to_remote_desc = plain(0, 0, 7, msg_to_remote_set);
const DM_INT_DESC config_status_desc = plain(0, 0, 127);
const DM_INT_DESC block_mute_desc = named(DISABLE, ENABLE, 2, enable_names, block_rfu_mute_set);
const DM_INT_DESC ignore_mute_desc = named(DISABLE, ENABLE, 2, enable_names, ignore_user_mute_set);
const DM_INT_DESC block_insuff_desc = named(DISABLE, ENABLE, 2, enable_names);
const DM_INT_DESC xrsm_desc = named(0, 0, 4, xrsm_names, xrsm_enable_set);
const DM_INT_DESC factor_desc = plain(3, 1, 8, mul_factor_set);
const DM_INT_DESC retries_desc = plain(8, 1, 22, retries_set);
const DM_INT_DESC delay_desc = plain(10, 1, 65535, delay_set);
const DM_INT_DESC duration_desc = plain(1, 1, 65535, duration_set);
const DM_INT_DESC slave_enable_desc = plain(0, 0, 3, slave_xpic_enable_set);
const DM_INT_DESC slave_rfu_desc = plain(5, 4, 5, slave_rfu_comm_set);
const DM_INT_DESC slave_mute_desc = plain(0, 0, 1, slave_mute_set);
const DM_INT_DESC slave_rf_desc = plain(0, 0, 1, slave_rf_lb_set);
const DM_INT_DESC slave_if_desc = plain(0, 0, 1, slave_if_lb_set);
const DM_INT_DESC slave_lop_desc = plain(0, 0, 1, nullptr, slave_lop_get);
const DM_INT_DESC xpi_mute_desc = named(ENABLE, ENABLE, 2, enable_names, slave_xpi_mute_set, slave_xpi_mute_get);
const DM_INT_DESC pvg_mute_desc = plain(0, 0, 1, slave_pvg_mute_set, slave_pvg_mute_get);
const DM_INT_DESC user_mute_desc = named(ENABLE, ENABLE, 2, enable_names);

// PM adds synchronisation with the mate to persistence. A hook behind such a parameter has to cope
// with being run on a slave, as block_rfu_mute_set and ignore_user_mute_set do by returning
// success.
constexpr uint32_t P = PARAM_PERSISTANCE, PM = PARAM_PERSISTANCE | MATE_SYNC_PARAM;

// The slave-* entries are the channel between the units. The slave writes its XPIC, RFU, mute and
// loopback reports into the master's copy, while slave-xpic-lop, slave-xpi-mute and slave-pvg-mute
// act on the slave's own hardware. Their names appear again as text in the inhibit lists and in
// the full paths used by the handlers, so a rename must cover those as well.
const MK_PARAM params[] = {
    MK_Int("xsm-mode", "Type of XSM running on local system", 0, INTERNAL_LVL, &mode_desc),
    MK_Int("xpic-status", "XPIC Script has been loaded", 0, RO_LVL, &status_desc),
    MK_Int("events-enable", "Enable logging of XPIC events", P, OPERATOR_LVL, &events_desc),
    MK_Viewer(MK_Int("xpic-mate-ip-address", "Manual Configuration of XPIC Mate IP address", PM, INTERNAL_LVL,
                     &mate_ip_desc),
              DM_ip_viewer),
    MK_Int("debug-current-state", "Reading and setting of XSM State Debug", PARAM_GETBYHOOK, INTERNAL_LVL,
           &state_desc),
    MK_Int("debug-last-event", "Reading and setting of XSM Events Debug", PARAM_GETBYHOOK, INTERNAL_LVL, &event_desc),
    MK_Int("debug-msg-from-remote", "STATUS MSG FROM REMOTE Can force to value 0x0 - 0x7 Debug", 0, INTERNAL_LVL,
           &from_remote_desc),
    MK_Int("debug-msg-to-remote", "STATUS MSG to REMOTE Can force to value 0x0 - 0x7 Debug", 0, INTERNAL_LVL,
           &to_remote_desc),
    MK_Int("debug-current-config-status", "Current XPIC Configuration Status Flag", 0, RO_LVL, &config_status_desc),
    MK_Int("debug-block-rfu-mute", "Blocks XPIC muting local RFU", PM, INTERNAL_LVL, &block_mute_desc),
    MK_Int("debug-ignore-user-mute", "Ignores the user mute and allows the XPIC to override", PM, INTERNAL_LVL,
           &ignore_mute_desc),
    MK_Int("debug-block-xpic-insuff-alarm", "Blocks the XPIC Insufficient Alarm", PM, INTERNAL_LVL,
           &block_insuff_desc),
    MK_Int("xrsm-cfg-enable", "Enables the operation of XRSM when LOP is detected", P, OPERATOR_LVL, &xrsm_desc),
    MK_Int("xrsm-cfg-retry-length-mul-factor", "Multiplication factor of time between XRSM retries", P, OPERATOR_LVL,
           &factor_desc),
    MK_Int("xrsm-cfg-num-of-retries", "Number or XRSM attempts to re-establish XPIC communcations", P, OPERATOR_LVL,
           &retries_desc),
    MK_Int("xrsm-cfg-delay-between-retries",
           "Delay duration between XRSM retries to re-establish XPIC communcations", P, OPERATOR_LVL, &delay_desc),
    MK_Int("xrsm-cfg-duration-of-retry", "Delay duration of XRSM retry to re-establish XPIC communcations", P,
           OPERATOR_LVL, &duration_desc),
    MK_Int("slave-xpic-enable", "Allows slave to update master of XPIC enable event", 0, RO_LVL, &slave_enable_desc),
    MK_Int("slave-rfu-comm-status", "Allows slave to update master of RFU comm status event", 0, RO_LVL,
           &slave_rfu_desc),
    MK_Int("slave-mute-transmitter", "Allows slave to update master of RFU mute event", 0, RO_LVL, &slave_mute_desc),
    MK_Int("slave-rf-loopback", "Allows slave to update master of RFU loopback event", 0, INTERNAL_LVL,
           &slave_rf_desc),
    MK_Int("slave-if-loopback", "Allows slave to update master of IF loopback event", 0, RO_LVL, &slave_if_desc),
    MK_Int("slave-xpic-lop", "Allows master to request slave XPIC LOP status", PARAM_GETBYHOOK, RO_LVL,
           &slave_lop_desc),
    MK_Int("slave-xpi-mute", "Allows master to set slave XPIC MUTE", PARAM_SKIP_INIT, RO_LVL, &xpi_mute_desc),
    MK_Int("slave-pvg-mute", "Allows master to set mute slave PVG", 0, INTERNAL_LVL, &pvg_mute_desc),
    MK_Int("user-rfu-mute", "Allows master to read current status if RFU mute on disk", 0, RO_LVL, &user_mute_desc),
};

const DM_ALARM_DESC insuff_desc = {nullptr, nullptr, ALARM_SEVERITY_WARNING, nullptr, 0, 0, 0, 0, nullptr,
                                   nullptr, nullptr, 0, 0, 0, nullptr};
const MK_ALARM alarms[] = {
    MK_Alarm("insufficient-config-for-xpic", &insuff_desc),
    MK_Event("insufficient-config-for-xpic-event", nullptr),
    MK_Event("xsm-event", nullptr),
};

const MK_COMMAND commands[] = {
    {"show-debug-flags", "Show Debug Flags for the XPIC Entity", INTERNAL_LVL, 0x2000, show_debug_flags_cmd, nullptr},
    {"send-remote-msg", "Test Send Remote Message", INTERNAL_LVL, 0x2000, send_remote_msg_cmd,
     send_remote_msg_complete},
    {"show-xsm-status", "Show XSM Status", INTERNAL_LVL, 0x2000, show_xsm_status_cmd, nullptr},
    {"request-slave-sync", "Reqeust Slave Sync", INTERNAL_LVL, 0x2000, request_slave_sync_cmd, nullptr},
};

// The RFU link state is spread over four sources, one parameter and three alarms, which
// rfu_comm_changed combines. The alarms arrive as NOTIFY_ALARM and the parameters as NOTIFY_SET.
const MK_SUBSCRIPTION subscriptions[] = {
    {"mrmc", "script-type", COOKIE_SCRIPT_TYPE},
    {"rfu", "communication-status", COOKIE_COMMUNICATION_STATUS},
    {"rfu", "cable-open", COOKIE_CABLE_OPEN},
    {"rfu", "cable-short", COOKIE_CABLE_SHORT},
    {"rfu", "no-signal-from-rfu", COOKIE_NO_SIGNAL},
    {"rfu", "mute-tx", COOKIE_MUTE_TRANSMITTER},
    {"radio-loopback", "rfu-rf-loopback", COOKIE_RF_LOOPBACK},
    {"rfic", "if-loopback", COOKIE_IF_LOOPBACK},
    {"mate-idu", "protection-admin", COOKIE_PROTECTION_ADMIN},
};

// Parameters without a use in the given role; inhibit applies one of the two lists. The master
// loses those that drive slave hardware, the slave those that configure the master's state machine
// or carry reports to it.
const char *const master_inhibited[] = {"slave-xpic-lop", "slave-xpi-mute", "slave-pvg-mute"};
const char *const slave_inhibited[] = {"events-enable",
                                       "xrsm-cfg-enable",
                                       "xrsm-cfg-retry-length-mul-factor",
                                       "xrsm-cfg-num-of-retries",
                                       "xrsm-cfg-delay-between-retries",
                                       "xrsm-cfg-duration-of-retry",
                                       "slave-xpic-enable",
                                       "slave-rfu-comm-status",
                                       "slave-mute-transmitter",
                                       "slave-rf-loopback",
                                       "slave-if-loopback"};
// Settings whose hooks push a value into the master's state machine. XSM_MASTER_init creates that
// state afresh, so on a warm start XPIC_init runs these hooks again to bring the stored values
// back into it.
const char *const warm_reapplied[] = {"events-enable",
                                      "debug-ignore-user-mute",
                                      "debug-block-rfu-mute",
                                      "xrsm-cfg-enable",
                                      "xrsm-cfg-retry-length-mul-factor",
                                      "xrsm-cfg-num-of-retries",
                                      "xrsm-cfg-delay-between-retries",
                                      "xrsm-cfg-duration-of-retry"};

// ---------------------------------------------------------------------------------------
// Notification handlers

int script_type_changed(ENTITY_ID id, uint32_t type)
{
    // XPIC is bit 1 of the script type, so the type is tested as a mask: 2 and 3 both count as
    // XPIC, 1 and 4 do not.
    uint32_t xpic = (type & 2) != 0 ? 1 : 0;
    bool warm = DM_IsWarmStart() == 1;
    uint32_t event = xpic != 0 ? (warm ? XPIC_WARM_ENABLE : XPIC_ENABLE) : (warm ? XPIC_WARM_DISABLE : XPIC_DISABLE);
    int err = XPIC_SendFsmMsg(id, event, master() ? XPIC_MASTER_CHANNEL : XPIC_SLAVE_CHANNEL);
    if (DM_IntSetByName(id, "xpic-status", 0, xpic, DO_DEF) != OK)
        err = ERROR;
    if (err != 0)
        log_err("XPIC_notifications_MrmcScriptType_handler: Failed! - event=%d", int(event));
    return err == 0 ? OK : ERROR;
}

// Stores the one input that changed, then works out the link state again from all four. They are
// kept in the module and not in the user data because a notification carries just one of them.
int rfu_comm_changed(ENTITY_ID id, uint32_t cookie, uint32_t value)
{
    XPIC_MODULE &m = mod();
    switch (cookie) {
    case COOKIE_COMMUNICATION_STATUS: m.rfuCommStatus = value; break;
    case COOKIE_CABLE_OPEN: m.cableOpen = value; break;
    case COOKIE_CABLE_SHORT: m.cableShort = value; break;
    case COOKIE_NO_SIGNAL: m.noSignal = value; break;
    default: log_err("XPIC_notifications_RfuCommStatus_handler got unknown cookie\n"); return ERROR;
    }
    // The link is up only with no cable or signal alarm and the RFU connected. With status 2 but
    // cableOpen 1 the result is 0, and it returns to 1 when that alarm clears, without a new
    // status notification.
    uint32_t up = m.cableOpen == 0 && m.cableShort == 0 && m.noSignal == 0 && m.rfuCommStatus == RFU_CONNECTED ? 1 : 0;
    if (!master()) {
        XSM_SLAVE_SetNotifyEvent(up != 0 ? IDU_ODU_COMM_UP : IDU_ODU_COMM_DOWN, 0);
        // The values 4 and 5 are the ones slave_rfu_comm_set understands on the master. The
        // outcome is not checked here; the state was also recorded in the slave's state machine on
        // the line before.
        XPIC_SendFsmMsg2Master(id, "/radio/xpic/slave-rfu-comm-status", up != 0 ? 4 : 5);
        return OK;
    }
    // Several inputs can change without altering the result, so the master sends an event only
    // when up differs from what it last sent.
    if (ud() == nullptr || up == ud()->masterRfuCommUp)
        return OK;
    if (XPIC_SendFsmMsg(id, up != 0 ? IDU_ODU_COMM_UP : IDU_ODU_COMM_DOWN, XPIC_MASTER_CHANNEL) != 0) {
        log_err("XPIC_notifications_RfuCommStatus_handler: Failed!");
        return ERROR;
    }
    // Stored after the send has succeeded. After a failure the old value stays, so the next RFU
    // notification tries the event again.
    ud()->masterRfuCommUp = up;
    return OK;
}

// Converts the mute-tx setting to the flag that USER_UNMUTE carries: 2 (enable) becomes 1 for
// muted and 3 (disable) becomes 0. Another value is refused and not guessed at, since a wrong
// guess would change the transmitter.
int rfu_mute_changed(ENTITY_ID id, uint32_t value)
{
    uint32_t muted;
    if (value == ENABLE)
        muted = 1;
    else if (value == DISABLE)
        muted = 0;
    else {
        log_err("XPIC_notifications_RfuMuteStatus_handler: unknown rfuMuteStatus=%d\n", int(value));
        return ERROR;
    }
    if (!master()) {
        XSM_SLAVE_SetNotifyEvent(USER_UNMUTE, muted);
        XPIC_SendFsmMsg2Master(id, "/radio/xpic/slave-mute-transmitter", muted);
        return OK;
    }
    return XPIC_SendFsmMsg(id, USER_UNMUTE, muted) == 0 ? OK : ERROR;
}

// Handles both kinds of loopback, with rf choosing the event, the path or the field. The slave
// passes the value on as received, and the master reduces its own to 0 or 1.
int loopback_changed(ENTITY_ID id, bool rf, uint32_t value)
{
    if (!master()) {
        XSM_SLAVE_SetNotifyEvent(rf ? XSM_EVENT_RF_LOOPBACK : XSM_EVENT_IF_LOOPBACK, value);
        XPIC_SendFsmMsg2Master(id, rf ? "/radio/xpic/slave-rf-loopback" : "/radio/xpic/slave-if-loopback", value);
        return OK;
    }
    if (ud() != nullptr)
        (rf ? ud()->masterRfLoopback : ud()->masterIfLoopback) = value != 0 ? 1 : 0;
    return OK;
}

// Under 2+2 HSB the messages to the remote end are blocked, the hardware link is forced and
// recovery is disabled. Called on a change of protection-admin and once from start_xsm on the
// master, after XSM_MASTER_init has made the state machine it writes to.
int protection_changed(ENTITY_ID id, uint32_t value)
{
    uint32_t hsb22 = value == PROTECTION_2P2_HSB ? 1 : 0;
    if (ud() != nullptr)
        ud()->blockRemoteMsg = ud()->hwCommForced = hsb22;
    if (!master())
        return OK;
    XSM_HOST_Set(0, XSM_ATTR_PROTECTION22, 0, int32_t(hsb22));
    if (hsb22 != 0)
        return XPIC_SendFsmMsg(id, XRSM_DISABLE, 1) == 0 ? OK : ERROR;
    uint32_t xrsm = 0;
    // Leaving 2+2 HSB turns recovery back on only where the user's setting is 0, the plain enable
    // value. A recovery the user has disabled therefore stays off.
    if (DM_IntGetByName(id, "xrsm-cfg-enable", 0, &xrsm, DO_DEF) == OK && xrsm == 0)
        return XPIC_SendFsmMsg(id, XRSM_ENABLE, 1) == 0 ? OK : ERROR;
    return OK;
}

// Unpacks a parameter change and passes it on by cookie. The data must hold at least four bytes;
// it is copied out, so the buffer needs no particular alignment.
int set_notification(ENTITY_ID id, uint32_t cookie, void *data)
{
    const auto *set = static_cast<const DM_NotifySet *>(data);
    if (set == nullptr || set->data == nullptr || set->len < sizeof(uint32_t))
        return ERROR;
    uint32_t value = 0;
    std::memcpy(&value, set->data, sizeof value);
    DM_LogMsg(id, DEBUG_XPIC_NOTIFY, "XPIC notify cookie=%u value=%u\n", cookie, value);
    switch (cookie) {
    case COOKIE_SCRIPT_TYPE: return script_type_changed(id, value);
    case COOKIE_COMMUNICATION_STATUS: return rfu_comm_changed(id, cookie, value);
    case COOKIE_MUTE_TRANSMITTER: return rfu_mute_changed(id, value);
    case COOKIE_RF_LOOPBACK: return loopback_changed(id, true, value);
    case COOKIE_IF_LOOPBACK: return loopback_changed(id, false, value);
    case COOKIE_PROTECTION_ADMIN: return protection_changed(id, value);
    default: return ERROR;
    }
}

// For communication notifications the cookie argument of XPIC_notify holds the event code. The
// frame needs one clear owner: a data indication hands it to the receive handler, and the other
// cases free it here.
int comm_notification(ENTITY_ID id, uint32_t event, void *data)
{
    COM_NOTIFY_DATA d{nullptr, 0};
    if (data != nullptr)
        std::memcpy(&d, data, sizeof d);
    switch (event) {
    case COM_DATA_IND: return XPIC_notifications_RemoteMsgReceive_handler(id, d.link, d.frame);
    case COM_LINK_CONNECTED:
    case COM_LINK_DISCONNECTED:
        COM_FrameFree(d.frame);
        DM_LogMsg(id, DEBUG_XPIC_NOTIFY, event == COM_LINK_CONNECTED
                                             ? "XPIC status COMM connect notification recieved \n"
                                             : "XPIC status COMM disconnect notification recieved \n");
        return OK;
    default: COM_FrameFree(d.frame); return ERROR;
    }
}

int XPIC_notify(ENTITY_ID dst, ENTITY_ID, const char *, int, uint32_t cookie, int type, void *data)
{
    switch (type) {
    case NOTIFY_SET: return set_notification(dst, cookie, data);
    case NOTIFY_ALARM: {
        const auto *alarm = static_cast<const DM_AlarmNotify *>(data);
        // Cookies outside 7 to 9 are no alarms of ours and are ignored with success. The range
        // check also keeps a stray cookie from reaching the error branch of rfu_comm_changed.
        if (alarm == nullptr || cookie < COOKIE_CABLE_OPEN || cookie > COOKIE_NO_SIGNAL)
            return OK;
        return rfu_comm_changed(dst, cookie, alarm->state == ALARM_RAISE ? 1 : 0);
    }
    case NOTIFY_COMM: return comm_notification(dst, cookie, data);
    default: return OK;
    }
}

// ---------------------------------------------------------------------------------------
// Compute

// The mate's ARP entry, through the machine-command seam (no shell).
int update_arp(uint32_t address, bool compare)
{
    XPIC_MODULE &m = mod();
    const uint8_t *mac = MATE_COM_get_mate_mac_addr();
    if (compare && std::memcmp(mac, m.mateMac, 6) == 0)
        return OK;
    // Eighteen bytes hold six pairs of hex digits, five colons and the terminator: 12 + 5 + 1.
    char ip[INET_ADDRSTRLEN], mac_text[18];
    uint32_t be = htonl(address);
    inet_ntop(AF_INET, &be, ip, sizeof ip);
    std::snprintf(mac_text, sizeof mac_text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    int need = std::snprintf(nullptr, 0, "arp -s %s %s", ip, mac_text) + 1;
    if (need > 256) {
        log_err("xpic: ARP command is cut by %d characters. Command aborted.\n", need - 256);
        return ERROR;
    }
    const char *const argv[] = {"arp", "-s", ip, mac_text, nullptr};
    if (util_run_machine_cmd(argv) != 0) {
        log_err("xpic: ARP of %s %s error.\n", ip, mac_text);
        return ERROR;
    }
    // Remembered only after the command has worked, so that a failed attempt does not suppress the
    // next one through the comparison above.
    if (compare)
        std::memcpy(m.mateMac, mac, 6);
    return OK;
}

// Moves the remote unit for the mate to a new address. It is taken down first, so an address of 0
// leaves it down, and the ARP entry is written before the bind so that traffic to the mate can
// find its way.
void rebind_mate(uint32_t address)
{
    if (RM_SetAdmin(XPIC_REMOTE_ID, REMOTE_ADMIN_DOWN) != 0)
        log_err("XPIC_compute_RmVrexIpAddressHandling: failed to force remote VREX down\n");
    if (address == 0)
        return;
    char ip[INET_ADDRSTRLEN];
    uint32_t be = htonl(address);
    inet_ntop(AF_INET, &be, ip, sizeof ip);
    if (mod().manualMateAddress == 0)
        update_arp(address, false);
    if (RM_BindName(XPIC_REMOTE_ID, ip, "MATE", "XPIC remote_VREX Comm. to Mate") != 0)
        log_err("XPIC_compute_RmVrexIpAddressHandling: failed to bind failed to bind currMateIpAddress=%s\n", ip);
}

// Points the Ethernet link at the new mate address, or takes it down when the address is 0. The
// device is configured before the link goes up, so that it does not come up on the old address. A
// failed step is logged and the next one still runs.
void repoint_link(uint32_t address)
{
    if (address == 0) {
        if (COM_LinkAdmin(LINK_ETHERNET_1_CL, "audp", ADMIN_DOWN) != 0)
            log_err("XPIC_compute_EthCommIpAddressHandling: failed set LINK_ETHERNET_1_CL to ADMIN_DOWN\n");
        return;
    }
    // The link's device takes the address as it goes on the wire, where the unit reaches it.
    if (COM_Config(LINK_ETHERNET_1_CL, "ethernet", C_IP_ADDRESS, uintptr_t(htonl(unit_map_address(address)))) != 0)
        log_err("XPIC_compute_EthCommIpAddressHandling: failed to config LINK_ETHERNET_1_CL to mate\n");
    if (COM_LinkAdmin(LINK_ETHERNET_1_CL, "audp", ADMIN_UP) != 0)
        log_err("XPIC_compute_EthCommIpAddressHandling: failed set LINK_ETHERNET_1_CL to ADMIN_UP\n");
}

// Runs once per tick and acts on differences from the values kept in the module: hardware link,
// then mate address, then software link. The order matters, since the software state depends on
// the hardware state and on the remote unit that rebind_mate may just have taken down.
void communications_monitoring(ENTITY_ID id)
{
    XPIC_MODULE &m = mod();
    uint32_t address = m.lastMateAddress;
    if (XPIC_GetMateIpAddress(&address) != 0) {
        log_err("XPIC_compute_CommuncationsMonitoring: failed to retrieve mate ip address\n");
        address = m.lastMateAddress;  // the last address stays in force
    }
    uint32_t hw_up = XPIC_HwCommIsConnected(id) == 1 ? 1 : 0;
    if (hw_up != m.hwCommUp) {
        uint32_t warm = DM_IsWarmStart() == 1 ? 1 : 0;
        // hwCommUp changes only if the event was accepted. After a failed send the difference
        // remains, and the next tick repeats the event with its ARP update or clean-up.
        if (XPIC_SendFsmMsg(id, hw_up != 0 ? MASTER_SLAVE_HW_COMM_UP : MASTER_SLAVE_HW_COMM_DN, warm) == 0) {
            if (hw_up != 0 && m.manualMateAddress == 0 && address != 0)
                update_arp(address, true);
            // With the hardware link gone the slave's last RFU report no longer holds. Once it is
            // cleared, the slave's next report is not mistaken for a repeat in slave_rfu_comm_set.
            if (hw_up == 0)
                XPIC_ClearSlaveRfuCommStatus(id);
            m.hwCommUp = hw_up;
        }
    }
    // XPIC_init sets lastMateAddress to 0, so the first non-zero address is seen as a change and
    // sets up the connection. A later change to 0 takes both the remote unit and the link down.
    if (address != m.lastMateAddress) {
        rebind_mate(address);
        repoint_link(address);
        m.lastMateAddress = address;
    }
    // Software communication needs the hardware link as well, so losing the cable drops it in the
    // same pass even if the remote unit still counts as connected.
    uint32_t sw_up = RM_IsConnected(XPIC_REMOTE_ID) == 1 && hw_up != 0 ? 1 : 0;
    if (sw_up == m.swCommUp)
        return;
    if (XPIC_SendFsmMsg(id, sw_up != 0 ? MASTER_SLAVE_SW_COMM_UP : MASTER_SLAVE_SW_COMM_DN, 0) != 0)
        return;
    m.swCommUp = sw_up;
    // On the way up the master asks the slave to report its state again, as reports made during
    // the outage may not have arrived. It then clears the slave's mute. A failed sync is logged
    // and not repeated until the software link has gone down and come up again.
    if (sw_up != 0 && master()) {
        if (RM_ExecCommand(XPIC_REMOTE_ID, "/radio/xpic", "request-slave-sync", 5000) != 0)
            log_err("XPIC_compute_SwCommMonitoring: request-slave-sync on the slave failed\n");
        XPIC_ClearSlavePvgMute(id);
    }
}

// One check's reads; a failed read leaves its bit clear.
uint32_t insufficient_status(ENTITY_ID id, bool sw_up, int *failed)
{
    const uint32_t desc[2] = {uint32_t(XPIC_INF.param_index), uint32_t(XPIC_INF.entity_instance)};
    uint32_t type = 0;
    if (MRMC_GetScriptType(XPIC_GetLocalInt, desc, &type) != OK) {
        *failed = 1;
        return 0;
    }
    // Without a local XPIC script nothing can be insufficient. The resulting 0 lets an alarm
    // raised earlier be cleared.
    if ((type & 2) == 0)
        return 0;
    uint32_t status = 0, flag = 0, v = 0;
    if (XPIC_IsIduXpicSupport(XPIC_GetLocalInt, XPIC_INF, &flag) == OK && flag == 0)
        status |= 0x004;
    if (XPIC_IsValidUserConfiguration(XPIC_GetLocalInt, XPIC_INF, &flag) == OK && flag != 0)
        status |= 0x001;
    bool local_odu = XPIC_GetLocalInt("/radio/rfu/communication-status", &v, DO_DEF) == OK && v == RFU_CONNECTED;
    // The radio's own XPIC support is judged only while it is connected, so an absent radio is not
    // reported as an unsuitable one. The same holds for the mate's radio below.
    if (local_odu && XPIC_GetLocalInt("/radio/rfu/rfu-xpic-support", &v, DO_DEF) == OK && v != 1)
        status |= 0x040;
    if (sw_up) {
        // The mate's script is tested twice: for being an XPIC script (0x010) and for being the
        // same as ours (0x020). A mate with a different script that is not XPIC sets both, giving
        // 0x030.
        if (MRMC_GetScriptType(XPIC_GetMateInt, desc, &type) == OK && (type & 2) == 0)
            status |= 0x010;
        if (XPIC_IsIduXpicSupport(XPIC_GetMateInt, XPIC_INF, &flag) == OK && flag == 0)
            status |= 0x008;
        if (XPIC_IsValidUserConfiguration(XPIC_GetMateInt, XPIC_INF, &flag) == OK && flag != 0)
            status |= 0x002;
        uint32_t a = 0, b = 0;
        if (XPIC_GetLocalInt("/radio/mrmc/mrmc-script", &a, DO_DEF) == OK &&
            XPIC_GetMateInt("/radio/mrmc/mrmc-script", &b, DO_DEF) == OK && a != b)
            status |= 0x020;
        bool mate_odu = XPIC_GetMateInt("/radio/rfu/communication-status", &v, DO_DEF) == OK && v == RFU_CONNECTED;
        if (mate_odu && XPIC_GetMateInt("/radio/rfu/rfu-xpic-support", &v, DO_DEF) == OK && v != 1)
            status |= 0x080;
        // Both units of the pair must use the same frequencies. They are compared only with both
        // radios connected; differing transmit and receive frequencies together give 0x600.
        if (local_odu && mate_odu) {
            if (XPIC_GetLocalInt("/radio/rfu/tx-freq", &a, DO_DEF) == OK &&
                XPIC_GetMateInt("/radio/rfu/tx-freq", &b, DO_DEF) == OK && a != b)
                status |= 0x200;
            if (XPIC_GetLocalInt("/radio/rfu/rx-freq", &a, DO_DEF) == OK &&
                XPIC_GetMateInt("/radio/rfu/rx-freq", &b, DO_DEF) == OK && a != b)
                status |= 0x400;
        }
    }
    DM_LogMsg(id, DEBUG_XPIC_ALARM, "XPIC insufficient configuration status 0x%x\n", status);
    return status;
}

// Compares the new status with the one last reported and sets the alarm and the event accordingly.
// XPIC_InsuffDecide makes the choice; this method carries it out.
void insufficient_check(ENTITY_ID id, bool sw_up)
{
    if (ud() == nullptr) {
        log_err("XPIC_compute_InsufficientCfgAlarmMonitoring: User Data return NULL SwCommUp=%d\n", sw_up ? 1 : 0);
        return;
    }
    int failed = 0;
    uint32_t status = insufficient_status(id, sw_up, &failed);
    if (failed != 0)
        return;
    bool raise = false, clear = false, event = false;
    XPIC_InsuffDecide(ud()->insuffStatus, status, &raise, &clear, &event);
    // A failure here or in the next two steps returns before insuffStatus is updated. The next
    // check then sees the same difference and decides again, so a report is not lost.
    if (raise && DM_AlarmSetByName(id, "insufficient-config-for-xpic", 0, ALARM_RAISE) != OK)
        return;
    if (clear && DM_AlarmSetByName(id, "insufficient-config-for-xpic", 0, ALARM_CLEAR) != OK)
        return;
    if (event) {
        char text[16];
        // The event text is the bare mask in hex: 0x030 becomes "30". Eight digits and a
        // terminator are the most it can need.
        std::snprintf(text, sizeof text, "%x", status);
        if (DM_EventSetByName(id, "insufficient-config-for-xpic-event", 0, text) != OK)
            return;
    }
    ud()->insuffStatus = status;
}

int XPIC_compute(ENTITY_ID id)
{
    XPIC_MODULE &m = mod();
    m.computeCounter++;
    // Sent in each hardware mode and before the monitoring, so the state machine's timers advance
    // even when the link checks have nothing to report.
    XPIC_SendFsmMsg(id, EVENT_1_SEC_UPDATE, 0);
    if (m.hwMode == 1)
        communications_monitoring(id);
    else
        m.swCommUp = 0;
    // insuffPeriod must not be 0 here. The first check falls due after the period the module
    // starts with; after that the counter restarts at 0 and the period is 5, so a check runs on
    // every fifth call. The counter restarts even if the check is blocked.
    if (m.computeCounter % m.insuffPeriod == 0) {
        uint32_t block = DISABLE;
        if (DM_IntGetByName(id, "debug-block-xpic-insuff-alarm", 0, &block, DO_DEF) == OK && block == DISABLE)
            insufficient_check(id, m.swCommUp != 0);
        m.computeCounter = 0;
        m.insuffPeriod = 5;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Init

void inhibit(ENTITY_ID id, bool slave)
{
    auto one = [&](const char *name) {
        if (DM_InhibitParam(id, name) != OK)
            log_err("XPIC_init: failed to inhibit params in %s\n", slave ? "slave" : "master");
    };
    if (slave)
        for (const char *n : slave_inhibited)
            one(n);
    else
        for (const char *n : master_inhibited)
            one(n);
}

int register_remote_sap(ENTITY_ID id, const char *failure)
{
    if (COM_Register(XPIC_SAP_REMOTE, LINK_REMOTE_CL, id, 201) != OK || COM_CreateEntity(LINK_REMOTE_CL, id) != OK) {
        log_err("%s", failure);
        return ERROR;
    }
    return OK;
}

// Registers for messages from the remote end and from the mate. A failure of the first does not
// prevent the second, and XPIC_init does not act on the result, so the entity still starts.
int init_comm(ENTITY_ID id)
{
    int err = register_remote_sap(id, "XPIC_init_COMM: Failed to register LINK_REMOTE_CL\n");
    if (COM_CreateEthernetLink(LINK_ETHERNET_1_CL) != OK || COM_Register(XPIC_SAP_MATE, LINK_ETHERNET_1_CL, id, 201) != OK ||
        COM_CreateEntity(LINK_ETHERNET_1_CL, id) != OK) {
        log_err("XPIC_init_COMM: Failed to register LINK_ETHERNET_1_CL\n");
        err = ERROR;
    }
    if (err != OK)
        log_err("XPIC_init: failed to init COMM (comm 2 remote/mate)\n");
    return err;
}

// Chooses the role from the slot, finds the mate's address and starts the matching state machine.
// The user data must already be in place, because the last step and protection_changed write to
// it.
int start_xsm(ENTITY_ID id)
{
    XPIC_MODULE &m = mod();
    uint32_t slot = 0;
    if (DM_IntGet("/platform/idc-board/slot-id", &slot, DO_DEF) != OK) {
        log_err("XPIC_init_start_XSM: failed to retrieve SLOT_ID from IDC_BOARD - entityInstance=%d\n", 0);
        return ERROR;
    }
    m.slotId = slot;
    uint32_t mate_ip;
    // The odd slot of a pair is the master. Slots 1 and 2 reach each other by their internal slot
    // addresses, higher pairs by link-local ones. Slot 3 gives 3 % 2 = 1, so it is master and asks
    // for link-local address 0; slot 4 is slave and asks for 1.
    if (slot % 2 == 1) {
        m.xsmMode = XSM_MODE_MASTER;
        mate_ip = slot == 1 ? IP_ADDRESS_GetSlotInternalIp(2) : IP_ADDRESS_GetMateLinkLocalIp(0);
    } else {
        m.xsmMode = XSM_MODE_SLAVE;
        mate_ip = slot == 2 ? IP_ADDRESS_GetSlotInternalIp(1) : IP_ADDRESS_GetMateLinkLocalIp(1);
    }
    if (DM_IntSetByName(id, "xpic-mate-ip-address", 0, mate_ip, DO_DEF) != OK)
        unexpected("DM_IntSetByName(id, XPIC_MATE_IP_ADDRESS, 0, mate_ip, DO_DEF)", __LINE__);
    if (m.xsmMode == XSM_MODE_MASTER) {
        int err = XSM_MASTER_init(id, 0);
        if (err != 0) {
            log_err("XPIC_init_start_XSM: failed to init Master XSM - err=%d\n", err);
            return ERROR;
        }
        uint32_t admin = 0;
        if (DM_IntGet("platform/mate-idu/protection-admin", &admin, DO_DEF) != OK) {
            log_err("XPIC_init_start_XSM: failed to retrieve PROTECTION_ADMIN from MATE_IDU - entityInstance=%d\n", 0);
            return ERROR;
        }
        // The notification handler is reused to apply the protection mode already in force. Its
        // result is not checked, so a failed recovery event does not stop the start-up.
        protection_changed(id, admin);
    } else {
        int err = XSM_SLAVE_init(id);
        if (err != 0) {
            log_err("XPIC_init_start_XSM: failed to init Slave XSM- err=%d\n", err);
            return ERROR;
        }
    }
    if (DM_IntSetByName(id, "xsm-mode", 0, m.xsmMode, DO_DEF) != OK)
        log_err("XPIC_init_start_XSM: failed to set XSM_MODE=%s\n", m.xsmMode == XSM_MODE_MASTER ? "xsm-master-1"
                                                                                                 : "xsm-slave-0");
    // Set last, because the debug getters take it as leave to query the state machine.
    ud()->started = 1;
    return OK;
}

// Both borrowed pointers are cleared before the block is freed, so neither is left pointing at
// released memory.
void drop_user_data(ENTITY_ID id)
{
    DM_SetUserData(id, nullptr);
    mod().ud = nullptr;
    user_data.reset();
}

// Applies what other modules already had in force before this Init: they initialise
// first, so their first changes never reached it.
void apply_current_state(ENTITY_ID id)
{
    uint32_t v = 0;
    if (DM_IntGet("/radio/mrmc/script-type", &v, DO_DEF) == OK)
        script_type_changed(id, v);
    if (DM_IntGet("/radio/rfu/communication-status", &v, DO_DEF) == OK)
        rfu_comm_changed(id, COOKIE_COMMUNICATION_STATUS, v);
}

// Brings up the entity in steps that rely on one another: user data, hardware mode, state machine,
// parameters, communication, subscriptions, current state. Failures up to the subscriptions
// release the user data and return an error, apart from communication and single parameters, which
// are only logged.
int XPIC_init(ENTITY_ID id)
{
    DM_LogMsg(id, DEBUG_XPIC_INIT, "XPIC_init\n");
    XPIC_MODULE &m = mod();
    m.id = id;
    XSM_SetTraceEntity(id);
    user_data = std::make_unique<XPIC_USER_DATA>();
    m.hwMode = 1;
    // Master is the starting value until start_xsm knows the slot. A stand-alone board never gets
    // that far, so it keeps the master role without a running state machine.
    m.xsmMode = XSM_MODE_MASTER;
    m.swCommUp = 0;
    m.hwCommUp = 0;
    m.lastMateAddress = 0;
    std::memset(m.mateMac, 0, sizeof m.mateMac);
    uint32_t manual = 0;
    // Must come before start_xsm, which writes the address derived from the slot into this same
    // parameter. Read afterwards, that address would look like a manual one.
    if (DM_IntGetByName(id, "xpic-mate-ip-address", 0, &manual, DO_DEF) == OK)
        m.manualMateAddress = manual;
    if (DM_SetUserData(id, user_data.get()) != OK) {
        log_err("XPIC_init_user_data: failed to set user data \n");
        user_data.reset();
        log_err("XPIC_init: failed to init user data space\n");
        return ERROR;
    }
    m.ud = user_data.get();
    uint32_t hw_mode = 0;
    if (DM_IntGet("/platform/idc-board/hw-mode", &hw_mode, DO_DEF) != OK) {
        drop_user_data(id);
        return unexpected("DM_IntGet(PARAM_FULL_PATH(ENTITY_IDC_BOARD_PATH, HW_MODE), &hwMode, DO_DEF)", __LINE__);
    }
    m.hwMode = hw_mode;
    // Hardware mode 0 is a stand-alone board: it has no mate, so it registers for the remote end
    // alone and skips the state machine and the subscriptions. The user data stays, because
    // XPIC_compute still runs the insufficiency check.
    if (hw_mode == 0) {
        register_remote_sap(id, "XPIC_init_StandAlone_COMM: Failed to register LINK_REMOTE_CL\n");
        inhibit(id, false);
        return OK;
    }
    if (start_xsm(id) != OK) {
        log_err("XPIC_init: failed to init XSM thread\n");
        drop_user_data(id);
        return ERROR;
    }
    inhibit(id, !master());
    // Done after start_xsm, since the hooks need the role and the master's state machine. A slave
    // is left out because these hooks do nothing there or, for the parameters in slave_inhibited,
    // have just been inhibited.
    if (master() && DM_IsWarmStart() == 1) {
        for (const char *name : warm_reapplied)
            if (DM_SetParamSelf(id, name, 0, DO_HOOK) != OK)
                log_err("XPIC_init: failed to set config params during warm reset\n");
    }
    init_comm(id);
    if (MK_Subscribe(id, subscriptions) != OK) {
        log_err("XPIC_init_subscribe: Failed to subscribe to parameter %s\n", "of the subscription list");
        log_err("XPIC_init: failed to subscribe to external parameters\n");
        drop_user_data(id);
        return ERROR;
    }
    // Comes after the subscription, so that a change made in between is not missed. A value
    // delivered twice does little harm: the master's RFU handler drops a state it has already
    // sent.
    apply_current_state(id);
    return OK;
}

}  // namespace

int XPIC_GetLocalInt(const char *path, uint32_t *value, uint32_t flags)
{
    if (DM_IntGet(path, value, flags) != OK) {
        log_err("XPIC_GetLocalInt: failed to read %s\n", path);
        return ERROR;
    }
    return OK;
}

// Has the same signature as XPIC_GetLocalInt, so either can be passed as the getter to the checks
// below and one piece of code serves both units. It waits for the mate's answer, so call it only
// when the software link is up.
int XPIC_GetMateInt(const char *path, uint32_t *value, uint32_t flags)
{
    if (RM_IntGet(XPIC_REMOTE_ID, path, value, flags, 1000) != OK) {
        log_err("XPIC_GetMateInt: failed to read %s\n", path);
        return ERROR;
    }
    return OK;
}

// Support takes two things: a board that is capable and a hardware mode of 1. A capable board in
// mode 0 gives 0. The result is cleared first, so it is 0 after a failed read too, and the caller
// must look at the return code to tell the cases apart.
int XPIC_IsIduXpicSupport(INVENTORY_INT_GETTER getter, INSTANCE_INF inf, uint32_t *supported)
{
    *supported = 0;
    if (getter == nullptr)
        return OK;
    uint32_t capable = 0, hw_mode = 0;
    if (INVENTORY_is_board_xpic_support(getter, inf, &capable) != OK)
        return unexpected("INVENTORY_is_board_xpic_support(get_func, instance_inf, &xpic_support)", __LINE__);
    char path[256];
    NAMES_create_full_path("/platform/idc-board", inf.entity_instance, "hw-mode", inf.param_index, path);
    if (getter(path, &hw_mode, DO_DEF) != OK)
        return unexpected("get_func(full_path, &hw_mode, DO_DEF)", __LINE__);
    *supported = capable == 1 && hw_mode == 1 ? 1 : 0;
    return OK;
}

// Mind the sense of the result: 1 means the configuration does not allow XPIC. Only protection
// value 2 (1+1 HSB) does so; 4 (2+2 HSB) gives 0 and is dealt with in protection_changed.
int XPIC_IsValidUserConfiguration(INVENTORY_INT_GETTER getter, INSTANCE_INF inf, uint32_t *not_valid)
{
    *not_valid = 0;
    if (getter == nullptr)
        return OK;
    char path[256];
    NAMES_create_full_path("platform/mate-idu", inf.entity_instance, "protection-admin", inf.param_index, path);
    uint32_t admin = 0;
    if (getter(path, &admin, DO_DEF) != OK)
        return unexpected("get_func(full_path, &protection_admin, DO_DEF)", __LINE__);
    *not_valid = admin == PROTECTION_1P1_HSB ? 1 : 0;
    return OK;
}

// Registers the type with its parameters, alarms, commands and callbacks. It has to succeed before
// XPIC_create_instance, which refers to the type by name.
int XPIC_create_entity()
{
    const MK_TYPE type = {TYPE, "XPIC", XPIC_init, nullptr, XPIC_compute, XPIC_notify};
    if (MK_CreateType(type, {{params, alarms, commands}}) != OK) {
        log_err("XPIC_create_entity: failed to create XPIC entity\n");
        return ERROR;
    }
    return OK;
}

int XPIC_create_instance(ENTITY_ID parent) { return DM_CreateInstance(TYPE, parent, 0); }
