// The XPIC message on the wire (send, relay, receive), the events posted to the local state
// machine, the slave's reports to the master, the communication status with the mate and
// the hardware actions of both machines: the daemon's port of the state machines.
#define DM_LOG_FILE "XPIC/xpic_comm"
#include "XPIC/xpic_internal.h"

#include "Inventory/Inventory.h"
#include "comm/comm.h"
#include "engine/dm_error.h"
#include "engine/engine.h"
#include "engine/vrex.h"
#include "engine/param_alarm.h"
#include "engine/param_int.h"
#include "engine/rm_api.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_prot.h"
#include "hw/hw_api_xc.h"
#include "modem_chip/modem_chip.h"
#include "util/log.h"

#include <cstring>

namespace {

// Passed to every remote read and write in this code. Calls run one after another, so slave_sync,
// with its five writes, can use up this limit five times in a row.
constexpr int RM_TIMEOUT_MS = 1000;
constexpr uint16_t XPIC_SCRAMBLER_SEED = 0x5A5A;

const char *link_text(int link) { return link == 3 ? "COMM_REMOTE" : link == 4 ? "COMM_MATE" : "INVALID LINK"; }
// Only an exact 1 counts as connected; any other result, an error code included, is treated as no
// mate.
bool connected() { return RM_IsConnected(XPIC_REMOTE_ID) == 1; }

// Sends the frame on the SAP and link; a refused frame is freed here. 0 or -1.
int send_frame(int sap, int link, COM_FRAME *frame)
{
    // Ownership of the frame ends here for the caller: COM_Send keeps it on success and it is
    // freed below on refusal. A caller that touched or freed it after either result would use a
    // dead frame.
    if (COM_Send(sap, link, frame) == 0)
        return 0;
    COM_FrameFree(frame);
    return -1;
}

// The messages of one send; the caller reports recovery messages.
int send_frames(ENTITY_ID, uint32_t type, uint32_t status)
{
    XPIC_USER_DATA *ud = XPIC_module().ud;
    if (ud == nullptr) {
        log_err("XPIC_RemoteMsgSend: User Data return NULL MsgType=%d MsgStatus=%s\n", int(type),
                XPIC_StatusText(status));
        return -1;
    }
    XPIC_REMOTE_MSG msg{};
    // The result has three cases: 0 means there is nothing to send and counts as success, a
    // negative value is an unknown type, and a positive one goes on. From here the status and
    // number in msg are used, not the status argument.
    int prepared = XPIC_PrepareSend(*ud, type, status, &msg);
    if (prepared == 0)
        return 0;
    if (prepared < 0) {
        log_err("XPIC_RemoteMsgSend: Unknown msg type: %d, status %d\r\n", int(type), int(status));
        return -1;
    }
    XSM_Trace(DEBUG_XPIC_COMM_RMT, "XPIC send %s status %s num %u\n", XPIC_MsgTypeText(type),
              XPIC_StatusText(msg.status), msg.num);
    // A master sends the message twice with the same number: once to the mate, marked as slave
    // channel, which the slave's receive handler relays to the remote side, and once over its own
    // remote link, marked as master channel. A slave skips this block and sends one frame with the
    // channel that XPIC_PrepareSend filled in.
    if (XPIC_IsMaster()) {
        if (connected()) {
            COM_FRAME *f = XPIC_RemoteMsgGenerate(type, XPIC_SLAVE_CHANNEL, msg.status, msg.num);
            if (f != nullptr && send_frame(XPIC_SAP_MATE, LINK_ETHERNET_1_CL, f) != 0)
                log_err("XPIC_RemoteMsgSend: Failed to send message to SLAVE MsgType: %d, MsgStatus %s\r\n",
                        int(type), XPIC_StatusText(msg.status));
        }
        msg.channel = XPIC_MASTER_CHANNEL;
    }
    // A null frame was already logged by XPIC_RemoteMsgGenerate. A failed transmission is logged
    // too but does not change the result, so 0 means the message was prepared, not that it was
    // delivered.
    COM_FRAME *f = XPIC_RemoteMsgGenerate(type, msg.channel, msg.status, msg.num);
    if (f != nullptr && send_frame(XPIC_SAP_REMOTE, LINK_REMOTE_CL, f) != 0)
        log_err("XPIC_RemoteMsgSend: Failed to send message to REMOTE MsgType: %d, MsgStatus %s\r\n", int(type),
                XPIC_StatusText(msg.status));
    return 0;
}

int path_get(const char *path, uint32_t *value, uint32_t flags) { return DM_IntGet(path, value, flags); }

int remote_get(const char *path, uint32_t *value) { return RM_IntGet(XPIC_REMOTE_ID, path, value, DO_MEM, RM_TIMEOUT_MS); }

// ---------------------------------------------------------------------------------------
// Channel reads and writes of the master

int get_user_mute(uint32_t channel, int *value)
{
    if (!XPIC_IsMaster()) {
        log_err("XPIC_GetUserMuteStatus: Slave system should not reach here - channel=%s\n", XPIC_ChannelText(channel));
        return -1;
    }
    if (XPIC_module().ud == nullptr) {
        log_err("XPIC_GetUserMuteStatus: User Data return NULL\n");
        return -1;
    }
    uint32_t v = 0;
    if (channel == XPIC_MASTER_CHANNEL) {
        if (path_get("/radio/xpic/user-rfu-mute", &v, DO_DEF) != 0) {
            log_err("XPIC_GetUserMuteStatus: Failed to read MUTE_TRANSMITTER from MASTER_CHANNEL\n");
            return -1;
        }
    } else {
        // With no mate the call succeeds and leaves *value as it was, so the caller must set it
        // beforehand. get_rfu_mute returns -1 in the same situation.
        if (!connected())
            return 0;
        if (remote_get("/radio/xpic/user-rfu-mute", &v) != 0) {
            log_err("XPIC_GetUserMuteStatus: Failed to read MUTE_TRANSMITTER from SLAVE_CHANNEL\n");
            return -1;
        }
    }
    *value = int(v);
    return 0;
}

int get_rfu_mute(uint32_t channel, int *value)
{
    if (!XPIC_IsMaster()) {
        log_err("XPIC_GetRfuMuteStatus: Slave system should not reach here - channel=%s\n", XPIC_ChannelText(channel));
        return -1;
    }
    uint32_t v = 0;
    if (channel == XPIC_MASTER_CHANNEL) {
        if (path_get("/radio/rfu/mute-tx", &v, DO_MEM) != 0) {
            log_err("XPIC_GetRfuMuteStatus: Failed to read MUTE_TRANSMITTER from channel=%s\n",
                    XPIC_ChannelText(channel));
            return -1;
        }
    } else {
        // An unknown mute state is an error here, and *value is written only after a successful
        // read.
        if (!connected())
            return -1;
        if (remote_get("/radio/rfu/mute-tx", &v) != 0) {
            log_err("XPIC_GetRfuMuteStatus: Failed to read MUTE_TRANSMITTER from SLAVE_CHANNEL\n");
            return -1;
        }
    }
    *value = int(v);
    return 0;
}

int set_rfu_mute(uint32_t channel, int value)
{
    if (!XPIC_IsMaster()) {
        log_err("XPIC_SetRfuMute: Slave system should not reach here - channel=%s rfuMute=%d\n",
                XPIC_ChannelText(channel), value);
        return -1;
    }
    // The mute request is written to this path, while get_rfu_mute reads /radio/rfu/mute-tx, so a
    // value set here is not read back from the same parameter.
    const char *path = "/radio/rfu/xpic-mute-transmitter";
    // Stays 0 when the slave channel is asked for without a mate: nothing is written and the call
    // still reports success.
    int err = 0;
    if (channel == XPIC_MASTER_CHANNEL)
        err = DM_IntSet(path, uint32_t(value), DO_HOOK | DO_MEM);
    else if (connected())
        err = RM_IntSet(XPIC_REMOTE_ID, path, uint32_t(value), DO_HOOK | DO_MEM, RM_TIMEOUT_MS);
    if (err != 0) {
        log_err("XPIC_SetRfuMute: Failed to set %s on channel=%s value=%d\n", path, XPIC_ChannelText(channel), value);
        return -1;
    }
    return 0;
}

int get_modem_lop(uint32_t channel, uint32_t *value)
{
    if (!XPIC_IsMaster()) {
        log_err("XPIC_GetModemLop: Tried to get SLAVE_XPIC_LOP from MASTER system - channel=%s\n",
                XPIC_ChannelText(channel));
        return -1;
    }
    XPIC_MODULE &m = XPIC_module();
    if (channel == XPIC_MASTER_CHANNEL) {
        uint8_t lop = 0;
        if (HW_API_COMMON_get_slave_xpic_lop(&lop) != 0) {
            log_err("XPIC_GetModemLop: Failed to get lopStatus from MASTER - channel=%s\n", XPIC_ChannelText(channel));
            return -1;
        }
        *value = lop;
        return 0;
    }
    *value = m.slaveLopCache;
    // *value already holds the last value read from the slave, so a lost mate yields that old
    // value with result 0. A failed remote read returns -1 but leaves the same cached value in
    // place.
    if (!connected())
        return 0;
    uint32_t v = 0;
    if (RM_IntGet(XPIC_REMOTE_ID, "/radio/xpic/slave-xpic-lop", &v, DO_DEF, RM_TIMEOUT_MS) != 0) {
        log_err("XPIC_GetModemLop: Failed to get SLAVE_XPIC_LOP from SLAVE - channel=%s\n", XPIC_ChannelText(channel));
        return -1;
    }
    // The cache changes only after a successful read, which keeps the last known value available
    // across a disconnect.
    m.slaveLopCache = v;
    *value = v;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Modem and FPGA (carrier 0)

int set_modem_preamble(uint32_t channel, int mode)
{
    // Acts on the local modem; channel is used only in the log text. Any mode other than 1
    // switches the preamble off.
    if (PVG_SetPreamble(0, mode == 1 ? 1 : 0) != 0) {
        log_err("XPIC_SetModemPreamble: Failed to set preamble in channel=%s mode=%d\n", XPIC_ChannelText(channel),
                mode);
        return -1;
    }
    return 0;
}

// The modem steps of an XPIC enable shared by both roles, from low-signal detection on; the
// result of the last.
int modem_slave_path_enable(uint32_t channel)
{
    // The steps do not depend on each other's results: a failure in an earlier one is logged and
    // the next still runs, and only the ACM factor step at the end decides the return value.
    const char *ch = XPIC_ChannelText(channel);
    if (PVG_SlaveLowSignalDetectionEnable(0) != 0)
        log_err("XPIC_SlaveLowSignalDetectionEnable: Failed to enable slave low signal detection channel=%s\n", ch);
    if (PVG_SetSlicerInputScalingBy2(0) != 0)
        log_err("XPIC_SetSlicerInputScalingBy2: Failed to set slicer input scaling in channel=%s\n", ch);
    // The call fills three values, but only factor is used. If it fails, no factor is written to
    // the FPGA, so the initial 0 never gets there.
    uint8_t factor = 0, info2 = 0, info3 = 0;
    if (PVG_GetHostInfo(0, &factor, &info2, &info3) != 0) {
        log_err("XPIC_SetMultiplicationFactorConfiguration: Failed to get multiplyFactor in channel=%s\n", ch);
    } else {
        // The factor comes from the modem and is copied into the FPGA; the board subtype decides
        // which of the two hardware calls does the copy.
        int err = INVENTORY_IsBoardSubTypeAbove4() == 1 ? HW_API_COMMON_set_multiplication_factor(factor)
                                                        : HW_API_XC_set_multiplication_factor(factor);
        if (err != 0)
            log_err("XPIC_SetMultiplicationFactorConfiguration: Failed to set multiplyFactor in FPGA channel=%s\n",
                    ch);
    }
    int err = PVG_SlaveSetXpicAcmFactor(0);
    if (err != 0) {
        XSM_Trace(0x80000000u, "ERROR: XPIC_SlaveSetXpicAcmFactor - PVG_SlaveSetXpicAcmFactor returned with error %d",
                  err);
        return -1;
    }
    return 0;
}

int modem_xpic_enable(uint32_t channel)
{
    // A request for the slave channel succeeds without doing anything, because this function can
    // reach only the local modem. The slave runs its own steps through slave_modem_enable.
    if (!XPIC_IsMaster() || channel != XPIC_MASTER_CHANNEL)
        return 0;
    // Preamble and scrambler seed are set before the shared steps. Failures of these two are
    // logged but not returned.
    set_modem_preamble(channel, 1);
    if (PVG_SetScramblerSeed(0, XPIC_SCRAMBLER_SEED) != 0)
        log_err("XPIC_SetScramblerSeed: Failed to set seed in Master channel=%s scramblerSeed=%d\n",
                XPIC_ChannelText(channel), XPIC_SCRAMBLER_SEED);
    return modem_slave_path_enable(channel);
}

int modem_xpic_disable(uint32_t channel)
{
    if (!XPIC_IsMaster() || channel != XPIC_MASTER_CHANNEL)
        return 0;
    // Only the preamble is undone; the seed, the scaling and the factors set by the enable stay as
    // they are.
    return set_modem_preamble(channel, 0);
}

void set_xpi_mute(int on)
{
    if (!XPIC_IsMaster())
        return;
    // The local signal is set first and does not need the mate, so the master's side changes even
    // when the slave cannot be reached.
    HW_API_XC_set_xpi_mute_signal(on == 1 ? 1 : 0);
    if (!connected())
        return;
    // The parameter uses 2 for mute and 3 for unmute, not 1 and 0. For example, on=0 writes 3,
    // which slave_set_xpi_mute turns into signal 0, while on=1 writes 2 and becomes signal 1. Both
    // places must change together.
    if (RM_IntSet(XPIC_REMOTE_ID, "/radio/xpic/slave-xpi-mute", on == 1 ? 2 : 3, DO_DEF, RM_TIMEOUT_MS) != 0)
        log_err(on == 1 ? "XPIC_SetFpgaXpiMuteSignal: Failed to enable SLAVE_XPI_MUTE \n"
                        : "XPIC_SetFpgaXpiMuteSignal: Failed to disabled SLAVE_XPI_MUTE \n");
}

void set_slave_pvg_mute(int on)
{
    if (!XPIC_IsMaster())
        return;
    // The same value goes to the local modem and then to the mate. A failure on one side is logged
    // and does not hold back or undo the other.
    if (PVG_SetXpicSlaveMute(0, uint8_t(on)) != 0)
        log_err("XPIC_SetSlavePvgMute: Failed to set PVG slave mute in channel=master-channel\n");
    if (connected() &&
        RM_IntSet(XPIC_REMOTE_ID, "/radio/xpic/slave-pvg-mute", uint32_t(on), DO_DEF, RM_TIMEOUT_MS) != 0)
        log_err("XPIC_SetSlavePvgMute: Failed to set PVG slave mute in channel=slave-channel\n");
}

// Goes straight to send_frames, so a recovery message sent through the port does not trigger the
// host event that XPIC_RemoteMsgSend raises. The code using the port has to report it.
int remote_msg_send(uint32_t type, uint32_t status) { return send_frames(XPIC_module().id, type, status); }

int sw_comm_up() { return int(XPIC_module().swCommUp.load()); }

int raise_event(const char *text)
{
    return DM_EventSetByName(XPIC_module().id, "xsm-event", 0, text);
}

// Runs just the shared steps; the preamble and scrambler seed belong to the master's path in
// modem_xpic_enable.
int slave_modem_enable() { return modem_slave_path_enable(XPIC_SLAVE_CHANNEL); }

int slave_modem_disable() { return set_modem_preamble(XPIC_SLAVE_CHANNEL, 0); }

int slave_set_xpi_mute(int setting) { return HW_API_XC_set_xpi_mute_signal(setting == 2 ? 1 : 0); }

// Gives the master the slave's full set of values in one go. The RFU communication status is the
// third parameter but is written last, and its result is the one returned; earlier failures are
// only logged.
int slave_sync(uint32_t enable_state, uint32_t rfu_comm, uint32_t mute, uint32_t rf_lb, uint32_t if_lb)
{
    ENTITY_ID id = XPIC_module().id;
    XPIC_SendFsmMsg2Master(id, "/radio/xpic/slave-xpic-enable", enable_state);
    XPIC_SendFsmMsg2Master(id, "/radio/xpic/slave-mute-transmitter", mute);
    XPIC_SendFsmMsg2Master(id, "/radio/xpic/slave-rf-loopback", rf_lb);
    XPIC_SendFsmMsg2Master(id, "/radio/xpic/slave-if-loopback", if_lb);
    return XPIC_SendFsmMsg2Master(id, "/radio/xpic/slave-rfu-comm-status", rfu_comm);
}

// Filled by position, so the order must match the fields of XSM_PORT. Several entries share a
// signature: swapping enable and disable, for instance, would still compile and would reverse the
// action.
const XSM_PORT daemon_port = {modem_xpic_enable, modem_xpic_disable, set_xpi_mute,   set_slave_pvg_mute,
                              get_user_mute,     get_rfu_mute,       set_rfu_mute,   get_modem_lop,
                              remote_msg_send,   sw_comm_up,         raise_event,    slave_modem_enable,
                              slave_modem_disable, slave_set_xpi_mute, slave_sync};

// This and wait_50ms are handed to XPIC_DebounceCommStatus as function pointers, so the debounce
// logic itself has no tie to the hardware or the delay call.
int read_comm_byte(uint8_t *value) { return HW_API_MATE_IDU_get_xpic_comm_status(value); }
void wait_50ms() { DM_Delay(50); }

// The single instance shared by everything here through XPIC_module(). Its ud pointer can be null,
// so functions check it before use.
XPIC_MODULE module_state;

}  // namespace

XPIC_MODULE &XPIC_module() { return module_state; }

const XSM_PORT &XPIC_DaemonPort() { return daemon_port; }

// Returns a new frame owned by the caller, who passes it to send_frame, or null after logging the
// failure.
COM_FRAME *XPIC_RemoteMsgGenerate(uint32_t type, uint32_t channel, uint32_t status, uint32_t num)
{
    COM_FRAME *frame = COM_FrameCreate(XPIC_MSG_LEN + 1);
    if (frame == nullptr) {
        log_err("Error - COM_CreateFrame return NULL in XPIC_RemoteMsgGenerate MsgType=%d MsgChannel=%d "
                "MsgStatus=%d MsgNum=%d\n",
                int(type), int(channel), int(status), int(num));
        return nullptr;
    }
    uint8_t bytes[XPIC_MSG_LEN];
    XPIC_MsgEncode({type, channel, status, num}, bytes);
    if (COM_FrameAdd(frame, bytes, XPIC_MSG_LEN) != 0) {
        log_err("Error - COM_FrameAdd return NULL in XPIC_RemoteMsgGenerate MsgType=%d MsgChannel=%d MsgStatus=%d "
                "MsgNum=%d\n",
                int(type), int(channel), int(status), int(num));
        // Nobody else has the frame yet, so it must be released here or it would leak.
        COM_FrameFree(frame);
        return nullptr;
    }
    return frame;
}

int XPIC_RemoteMsgSend(ENTITY_ID id, uint32_t type, uint32_t status)
{
    if (send_frames(id, type, status) != 0)
        return -1;
    XPIC_USER_DATA *ud = XPIC_module().ud;
    // ud needs no null check because send_frames has already returned -1 in that case. The host
    // gets the status given by the caller, not the one prepared for the wire, and gets it even
    // when there was nothing to send.
    if (type == XPIC_MSG_RECOVERY && XPIC_IsMaster() && ud->blockRemoteMsg == 0)
        XSM_HOST_SetEventRemoteRecoveryStatus(0, status);
    return 0;
}

// Takes over the frame: each path past the null check either frees it or passes it to send_frame,
// so the caller must not use it afterwards. A slave only relays frames between the remote side and
// its master, while a master decodes them.
int XPIC_notifications_RemoteMsgReceive_handler(ENTITY_ID id, int link, COM_FRAME *frame)
{
    if (frame == nullptr) {
        log_err("XPIC_notifications_RemoteMsgReceive_handler: Null pointer Link=%s\n", link_text(link));
        return -1;
    }
    XPIC_MODULE &m = XPIC_module();
    if (m.hwMode == 0) {
        COM_FrameFree(frame);
        return 0;
    }
    bool master = XPIC_IsMaster();
    // A slave passes the frame on unchanged. Without a mate there is nobody to relay to, so the
    // frame is dropped and counted as success.
    if (link == LINK_REMOTE_CL && !master) {
        if (!connected()) {
            COM_FrameFree(frame);
            return 0;
        }
        if (send_frame(XPIC_SAP_MATE, LINK_ETHERNET_1_CL, frame) != 0) {
            log_err("XPIC_notifications_RemoteMsgReceive_handler: Failed to send status to LOCAL Master - link=%s\n",
                    link_text(link));
            return -1;
        }
        return 0;
    }
    // The other direction of the relay: this carries the slave-channel copy that the master sends
    // in send_frames out to the remote side.
    if (link == LINK_ETHERNET_1_CL && !master) {
        if (send_frame(XPIC_SAP_REMOTE, LINK_REMOTE_CL, frame) != 0) {
            log_err("XPIC_notifications_RemoteMsgReceive_handler: Failed to send status to REMOTE Slave - link=%s\n",
                    link_text(link));
            return -1;
        }
        return 0;
    }
    // A slave gets this far only with an unknown link, since both known links returned above.
    // After this check the unit is a master.
    if (link != LINK_REMOTE_CL && link != LINK_ETHERNET_1_CL) {
        log_err("XPIC_notifications_RemoteMsgReceive_handler: Incorrect link type Link=%s\n", link_text(link));
        COM_FrameFree(frame);
        return -1;
    }
    // The link alone tells which channel the message concerns: directly from the remote side means
    // master channel, by way of the mate means slave channel.
    uint32_t channel = link == LINK_REMOTE_CL ? XPIC_MASTER_CHANNEL : XPIC_SLAVE_CHANNEL;
    int err = XPIC_RemoteMsgReceive(id, frame, channel);
    if (err != 0)
        log_err(channel == XPIC_MASTER_CHANNEL
                    ? "XPIC_notifications_RemoteMsgReceive_handler: Failed to pass REMOTE Master status to XSM - link=%s\n"
                    : "XPIC_notifications_RemoteMsgReceive_handler: Failed to pass REMOTE Slave status to XSM - link=%s\n",
                link_text(link));
    // XPIC_RemoteMsgReceive only reads the frame and never frees it, so this one release covers
    // its success and its failure.
    COM_FrameFree(frame);
    return err;
}

int XPIC_RemoteMsgReceive(ENTITY_ID id, COM_FRAME *frame, uint32_t channel)
{
    if (!XPIC_IsMaster()) {
        log_err("XPIC_RemoteMsgReceive: Slave not allowed to process status msgs MsgChannel=%d\n", int(channel));
        return -1;
    }
    XPIC_USER_DATA *ud = XPIC_module().ud;
    if (ud == nullptr) {
        log_err("XPIC_RemoteMsgReceive: User Data return NULL MsgChannel=%d\n", int(channel));
        return -1;
    }
    const uint8_t *data = COM_FrameData(frame);
    if (data == nullptr) {
        log_err("Error - COM_FrameData return NULL, in XPIC_RemoteMsgReceive MsgChannel=%d\n", int(channel));
        return -1;
    }
    XPIC_REMOTE_MSG msg{};
    int len = COM_FrameLen(frame);
    // A negative length is turned into 0 first; cast directly to size_t, -1 would become a huge
    // length and the decoder would read past the data. A message that is too short is dropped with
    // 0, so the handler does not log a second error.
    if (XPIC_MsgDecode(data, len < 0 ? 0 : size_t(len), &msg) != 0) {
        log_err("XPIC_RemoteMsgReceive: short message of %d bytes dropped MsgChannel=%d\n", len, int(channel));
        return 0;
    }
    XSM_Trace(channel == XPIC_MASTER_CHANNEL ? DEBUG_XPIC_COMM_RMT : DEBUG_XPIC_COMM_MATE,
              "XPIC received %s on %s status %s num %u\n", XPIC_MsgTypeText(msg.type), XPIC_ChannelText(channel),
              XPIC_StatusText(msg.status), msg.num);
    uint32_t event = 0, value = 0;
    // Only a result of 1 becomes an event for the state machine. Any other result drops the
    // message quietly and still returns 0.
    if (XPIC_AcceptReceived(*ud, msg, channel, &event, &value) == 1)
        return XPIC_SendFsmMsg(id, event, value);
    return 0;
}

int XPIC_SendFsmMsg(ENTITY_ID id, uint32_t event, uint32_t value)
{
    XPIC_MODULE &m = XPIC_module();
    if (m.hwMode == 0)
        return 0;
    if (event != EVENT_1_SEC_UPDATE && event != REMOTE_STATUS)
        XSM_Trace(DEBUG_XPIC_EVENT, "XPIC_SendFsmMsg: event=%s value=%d\n", XSM_EventName(event), int(value));
    if (m.ud == nullptr) {
        log_err("XPIC_SendFsmMsg: User Data return NULL event=%s value=%d\n", XSM_EventName(event), int(value));
        return -1;
    }
    // Events that arrive before the start are discarded, not queued, and the caller sees success.
    if (m.ud->started == 0)
        return 0;
    if (XPIC_IsMaster()) {
        int err = XSM_MASTER_SetFsmEvent(0, event, value);
        if (err != 0) {
            log_err("XPIC_SendFsmMsg: failed to send %s msg to master XSM, value=%d, err=%d\n", XSM_EventName(event),
                    int(value), err);
            return -1;
        }
        return 0;
    }
    int err = XSM_SLAVE_SetFsmEvent(event, value);
    if (err != 0) {
        log_err("XPIC_SendFsmMsg: failed to send %s msg to slave XSM, value=%d, err=%d\n", XSM_EventName(event),
                int(value), err);
        return -1;
    }
    // The slave reports an enable event to the master only after its own state machine has
    // accepted it. The event number itself is the value written, so the events up to and including
    // XPIC_WARM_ENABLE must keep the lowest numbers. A failed report does not change the result.
    if (event <= XPIC_WARM_ENABLE)
        XPIC_SendFsmMsg2Master(id, "/radio/xpic/slave-xpic-enable", event);
    return 0;
}

int XPIC_SendFsmMsg2Master(ENTITY_ID, const char *path, uint32_t value)
{
    if (XPIC_IsMaster()) {
        log_err("XPIC_SendFsmMsg2Master: Attempted to send message from master system param %s\n", path);
        return -1;
    }
    uint32_t state = 0;
    XSM_SLAVE_GetFsmState(&state);
    // While the slave is still initialising or has no mate, the report is dropped with result 0
    // and is not kept for later; slave_sync can send the full set again.
    if (state == XSM_STATE_SLAVE_INIT || !connected())
        return 0;
    int err = RM_IntSet(XPIC_REMOTE_ID, path, value, DO_DEF, RM_TIMEOUT_MS);
    if (err != 0) {
        log_err("XPIC_SendFsmMsg2Master: failed write to master XSM param %s, value=%d, err=%d\n", path, int(value),
                err);
        return -1;
    }
    return 0;
}

// A new nonzero status is believed only if it lasts, while 0 or the previous status is accepted at
// once. With last=0 and reads 1, 0 the result is 0 after one wait. With last=0 and five reads of 1
// it is 1 after four waits, 200 ms with wait_50ms.
uint8_t XPIC_DebounceCommStatus(uint8_t last, XPIC_BYTE_READ read, void (*wait_50ms_fn)())
{
    uint8_t value = 1;
    // A failed read counts as status 1, whatever the call left in value, so an unreadable status
    // is never taken for 0.
    if (read(&value) != 0)
        value = 1;
    for (int reads = 1; value != 0 && value != last && reads < 5; reads++) {
        wait_50ms_fn();
        if (read(&value) != 0)
            value = 1;
        XSM_Trace(DEBUG_XPIC_COMPUTE, "XPIC communication status read %d: %u\n", reads + 1, value);
    }
    return value;
}

uint8_t XPIC_HwGetCommStatus(ENTITY_ID)
{
    XPIC_MODULE &m = XPIC_module();
    // When forced, the status is 0 without touching the hardware, and hwCommRaw keeps its last
    // debounced value.
    if (m.ud != nullptr && m.ud->hwCommForced != 0)
        return 0;
    // The stored result is the next call's reference, so a lasting fault costs the repeated reads
    // once and is then returned after a single read. The caller can be blocked during the waits.
    m.hwCommRaw = XPIC_DebounceCommStatus(m.hwCommRaw, read_comm_byte, wait_50ms);
    return m.hwCommRaw;
}

int XPIC_HwCommIsConnected(ENTITY_ID id)
{
    if (XPIC_module().ud == nullptr) {
        log_err("XPIC_HwCommIsConnected: User Data return NULL \n");
        return -1;
    }
    // Inverts the meaning: hardware status 0 is connected and gives 1. Callers must compare with
    // 1, because the -1 returned above also counts as true in a plain test.
    return XPIC_HwGetCommStatus(id) == 0 ? 1 : 0;
}

int XPIC_GetMateIpAddress(uint32_t *address)
{
    uint32_t manual = XPIC_module().manualMateAddress;
    // A nonzero manual address takes priority over the one from the hardware; 0 means none is set.
    if (manual != 0) {
        *address = manual;
        return 0;
    }
    return HW_API_MATE_IDU_get_mate_ip_address(address);
}

int XPIC_ClearSlaveRfuCommStatus(ENTITY_ID)
{
    XPIC_MODULE &m = XPIC_module();
    if (m.ud == nullptr) {
        log_err("XPIC_ClearSlaveRfuCommStatus: User Data return NULL \n");
        return -1;
    }
    // On a slave the field is left alone and the call still succeeds.
    if (XPIC_IsMaster())
        m.ud->slaveRfuCommStatus = 5;
    return 0;
}

int XPIC_ClearSlavePvgMute(ENTITY_ID)
{
    // During recovery the mute on the slave is left as it is; a slave unit has nothing to clear.
    // Both cases return 0.
    if (!XPIC_IsMaster() || XSM_HOST_Get(0, XSM_ATTR_CURR_STATE, 0) == int32_t(XSM_STATE_XRSM_RECOVERY))
        return 0;
    // Clears only the mate's mute, not the local modem's. A failed write is logged and the result
    // stays 0, so callers cannot tell from it whether the mute was cleared.
    if (RM_IntSet(XPIC_REMOTE_ID, "/radio/xpic/slave-pvg-mute", 0, DO_DEF, RM_TIMEOUT_MS) != 0)
        log_err("XPIC_SetSlavePvgMute: Failed to clear PVG slave mute in channel=slave-channel\n");
    return 0;
}
