// The remote-unit message on links 2 (reliable) and 3 (connectionless), service access
// point 0: building, the four integer senders, the receive path up to the request handlers,
// and the relay of the outdoor unit's ATPC frames between the two ends.
//
// Nothing waits for replies here: a request is sent and forgotten. The message counters are
// informational (no receiver matches them).
#define DM_LOG_FILE "Remote/Remote"
#include "Remote/remote_internal.h"

#include "RFU/RFU.h"
#include "comm/comm.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/log.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// Builds and sends the messages for the far end and takes in what arrives from it. An outgoing
// integer request passes a state check, takes a number from its link's counter, is encoded into a
// COM frame and goes to COM_Send. Incoming connectionless frames are handled inside the receive
// call, where the first byte tells raw ATPC frames from encoded messages; link-2 frames are first
// re-queued as a notification that carries the frame pointer, then decoded. The link state and the
// counters in REMOTE_data() are shared by the senders and read atomically. Whoever holds a frame
// frees it after handling or on failure, and leaves it alone once COM_Send has accepted it.
constexpr int ATPC_FRAME_SIZE = 256;
const char *const FRAMER_LINK_ID_MISMATCH = "/radio/framer/radio-link-id-mismatch";

// Link 2 carries one frame a round trip, while the mirror's rows may come faster (a far end
// slow to acknowledge, a loaded unit): its frames wait here rather than in the link's own
// queue, which refuses new frames past 80, and a set of a mirror row that is still waiting
// takes the older value's place instead of queueing behind it, so the far end gets the newest
// value of each row and every other frame in the order sent. The link is given frames only while
// it holds fewer than LINK_WINDOW, so that what waits here can still be replaced.
constexpr int LINK_WINDOW = 8;

struct Waiting {
    std::string key;  // "" for a frame that nothing replaces
    COM_FRAME *frame;
    const char *sender;
};

std::mutex waiting_lock;
std::deque<Waiting> waiting;  // under waiting_lock

// The frames link 2 holds; 0 when it cannot say (the frames then go on at once).
int link_held()
{
    int held = 0;
    if (COM_Config(LINK_REMOTE_CO, "lapb", C_QUEUE_LENGTH, reinterpret_cast<uintptr_t>(&held)) != OK)
        return 0;
    return held;
}

// Hands the waiting frames to the link while it has room; while the link is down they are
// dropped, as the link drops its own (the full send of the next connection carries the
// values again). ERROR when the frame mine was handed and refused. Under waiting_lock.
int hand_waiting(const COM_FRAME *mine)
{
    int rc = OK;
    bool connected = COM_LinkStatus(LINK_REMOTE_CO) == OK;
    while (!waiting.empty()) {
        if (connected && link_held() >= LINK_WINDOW)
            break;
        Waiting w = waiting.front();
        waiting.pop_front();
        if (!connected) {
            COM_FrameFree(w.frame);
            continue;
        }
        if (COM_Send(0, LINK_REMOTE_CO, w.frame) != OK) {
            log_err("Error - COM_Send return error, at %s\n", w.sender);
            COM_FrameFree(w.frame);
            if (w.frame == mine)
                rc = ERROR;
        }
    }
    return rc;
}

// The reliable link needs the connected state, while the connectionless one opens as soon as the
// state has left INIT. A closed gate makes send_int_request return OK, so its callers cannot tell
// a skipped request from a sent one.
int sender_gate(int link)
{
    int state = REMOTE_data().state.load();
    return link == LINK_REMOTE_CO ? state == REMOTE_STATE_CONNECTED : state != REMOTE_STATE_INIT;
}

// A set of the far end's mirror of this unit (a row of "platform/remote-idu") tells it a
// state: only the newest value counts, so a newer one may take a waiting one's place. A set
// of the far end's own parameter (an operator's change of that unit) is an order and is
// never replaced.
bool mirror_row(const char *path)
{
    const char *p = path[0] == '/' ? path + 1 : path;
    const size_t n = std::strlen(ENTITY_REMOTE_IDU_PATH);
    return std::strncmp(p, ENTITY_REMOTE_IDU_PATH, n) == 0 && (p[n] == '/' || p[n] == '[');
}

// The far link's device queue holds COM_DEV_QUEUE_LEN requests of both channels and refuses
// the next at once. A full send of the connectionless channel is a burst of them, which a
// loaded unit's device thread may not have taken yet: each waits for room (two kept for link
// 2), a real half second at most; a device that takes nothing meanwhile refuses it as before.
void wait_for_device_room()
{
    constexpr int ROOM = COM_DEV_QUEUE_LEN - 2, STEP_US = 2000, MOST_US = 500000;
    for (int waited = 0; waited < MOST_US; waited += STEP_US) {
        int queued = 0;
        if (COM_Config(LINK_REMOTE_CL, "remote", C_QUEUE_LENGTH, reinterpret_cast<uintptr_t>(&queued)) != OK ||
            queued < ROOM)
            return;
        usleep(STEP_US);
    }
}

// One integer request: set (with the value) or get (no value), on link 2 or 3.
int send_int_request(ENTITY_ID id, int link, uint32_t operation, const char *path, const uint32_t *value,
                     const char *sender)
{
    if (path == nullptr)
        return ERROR;
    if (!sender_gate(link))
        return OK;
    REMOTE_DATA &d = REMOTE_data();
    uint32_t msg_id = (link == LINK_REMOTE_CO ? d.counter_co : d.counter_cl).fetch_add(1);
    uint8_t data[4] = {};
    if (value != nullptr)
        be_put32(data, *value);
    COM_FRAME *frame = REMOTE_create_comm_message(id, REMOTE_COMM_REQUEST, msg_id, operation, path, 4,
                                                  value != nullptr ? data : nullptr);
    if (frame == nullptr) {
        log_err("Error - REMOTE_create_comm_message return NULL in %s\n", sender);
        return ERROR;
    }
    if (link == LINK_REMOTE_CO) {
        std::string key = operation == REMOTE_COMM_SET && mirror_row(path) ? path : "";
        if (REMOTE_send_co_frame(frame, key.empty() ? nullptr : key.c_str(), sender) != OK)
            return ERROR;
    } else {
        wait_for_device_room();
        if (COM_Send(0, link, frame) != OK) {
            log_err("Error - COM_Send return error, at %s\n", sender);
            COM_FrameFree(frame);
            return ERROR;
        }
    }
    const char *channel = link == LINK_REMOTE_CO ? "co" : "cl";
    if (operation == REMOTE_COMM_SET)
        DM_LogMsg(id, REMOTE_DBG_MSG, "REMOTE_COMM_SET_INT_REQ is sent over the %s channel, param = %s, val = %d\n",
                  channel, path, int(*value));
    else
        DM_LogMsg(id, REMOTE_DBG_MSG, "REMOTE_COMM_GET_INT_REQ is sent over the %s channel, param = %s\n", channel,
                  path);
    return OK;
}

// The framer's alarm state, by path; -1 when it cannot be read.
int alarm_state(const char *path, int *state)
{
    *state = 0;
    return DM_AlarmGet(path, state);
}

// Hands a received frame to the outdoor unit unless the link-id mismatch is raised, since the
// frame may then come from a foreign unit. Loss of frame plays no part here, unlike on the sending
// side. An alarm that cannot be read stops the frame here, whereas the sending side lets it
// through. The frame itself stays with the caller.
int handle_received_atpc(ENTITY_ID id, const uint8_t *data, int len)
{
    int mismatch = 0;
    if (alarm_state(FRAMER_LINK_ID_MISMATCH, &mismatch) != OK)
        return REMOTE_log_unexpected("DM_AlarmGet(PARAM_FULL_PATH(ENTITY_FRAMER_PATH,RADIO_LINK_ID_MISMATCH), &status)",
                                     __LINE__);
    if (mismatch == ALARM_RAISE) {
        DM_LogMsg(id, REMOTE_DBG_ATPC, "REMOTE ATPC message received, but wasn't handled due to link ID mismatch\n");
        return OK;
    }
    DM_LogMsg(id, REMOTE_DBG_ATPC, "REMOTE ATPC message received\n");
    if (RFU_COMM_send_ATPC_frame_to_RFU(id, data, len) != OK) {
        DM_CHECK_LINE("RFU_COMM_send_ATPC_frame_to_RFU(id, data, length) != OK");
        return ERROR;
    }
    return OK;
}

// Dispatches on the pair of class and operation. A set reply is logged and needs no action, as
// nothing waits for it. An unknown class is logged and a known class with an unknown operation
// passes silently; both return OK, so the receive path reports an error just for messages that
// could not be decoded or whose handler failed.
int handle_message(ENTITY_ID id, const uint8_t *data, int len, bool connection_oriented)
{
    REMOTE_COMM_MSG msg;
    int rc = REMOTE_decode_comm_message(data, len, &msg);
    if (rc != REMOTE_DECODE_OK) {
        log_err("REMOTE: %s message of %d bytes dropped\n", rc == REMOTE_DECODE_SHORT ? "short" : "overrunning",
                len);
        return ERROR;
    }
    int err = OK;
    if (msg.msg_class == REMOTE_COMM_REQUEST && msg.operation == REMOTE_COMM_SET) {
        DM_LogMsg(id, REMOTE_DBG_MSG, "REMOTE_COMM_SET REQUEST message received\n");
        err = REMOTE_process_set_request_msg(id, msg, connection_oriented);
    } else if (msg.msg_class == REMOTE_COMM_REQUEST && msg.operation == REMOTE_COMM_GET) {
        DM_LogMsg(id, REMOTE_DBG_MSG, "REMOTE_COMM_GET REQUEST message received\n");
        err = REMOTE_process_get_request_msg(id, msg, connection_oriented);
    } else if (msg.msg_class == REMOTE_COMM_REPLY && msg.operation == REMOTE_COMM_SET) {
        DM_LogMsg(id, REMOTE_DBG_MSG, "REMOTE_COMM_SET REPLY message received\n");
    } else if (msg.msg_class == REMOTE_COMM_REPLY && msg.operation == REMOTE_COMM_GET) {
        DM_LogMsg(id, REMOTE_DBG_MSG, "REMOTE_COMM_GET REPLY message received\n");
        err = REMOTE_process_get_reply_msg(id, msg);
    } else if (msg.msg_class != REMOTE_COMM_REQUEST && msg.msg_class != REMOTE_COMM_REPLY) {
        DM_LogMsg(id, REMOTE_DBG_MSG, "REMOTE unknown message received\n");
    }
    if (err != OK)
        DM_CHECK_LINE("err != OK");
    return err;
}

// Frame data and length, or a logged failure.
bool frame_bytes(COM_FRAME *frame, const char *where, const uint8_t **data, int *len)
{
    *data = COM_FrameData(frame);
    *len = COM_FrameLen(frame);
    // Only the pointer is checked. The connectionless path tests the length itself before it reads
    // byte 0; on link 2 a short length is left to the decoder.
    if (*data == nullptr) {
        log_err("Error - COM_FrameData return NULL, in %s\n", where);
        return false;
    }
    return true;
}

// Takes over the frame and frees it on both outcomes, so callers must not use or free it
// afterwards.
int rx_set_get_comm_packet(ENTITY_ID id, COM_FRAME *frame, bool connection_oriented)
{
    const uint8_t *data = nullptr;
    int len = 0;
    int rc = ERROR;
    if (frame_bytes(frame, "REMOTE_Rx_connection_oriented_comm_packet", &data, &len))
        rc = handle_message(id, data, len, connection_oriented);
    // Freed after handle_message has returned, because data points into the frame while the
    // request is decoded and run.
    COM_FrameFree(frame);
    return rc;
}

// Owns the frame on every path: it is freed here, or by rx_set_get_comm_packet when the frame
// turns out to be an encoded message.
int rx_connection_less_comm_packet(ENTITY_ID id, COM_FRAME *frame)
{
    const uint8_t *data = nullptr;
    int len = 0;
    if (!frame_bytes(frame, "REMOTE_Rx_connection_less_comm_packet", &data, &len)) {
        COM_FrameFree(frame);
        return ERROR;
    }
    if (len <= 0) {
        log_err("Error - COM_FrameLen return 0, in REMOTE_Rx_connection_less_comm_packet\n");
        COM_FrameFree(frame);
        return ERROR;
    }
    // A relayed ATPC frame has no message header around it, so this byte alone separates the two
    // formats. The encoding of messages must therefore not begin with REMOTE_ATPC_FIRST_BYTE, or
    // they would be passed to the outdoor unit.
    if (data[0] == REMOTE_ATPC_FIRST_BYTE) {
        int rc = handle_received_atpc(id, data, len);
        COM_FrameFree(frame);
        return rc;
    }
    return rx_set_get_comm_packet(id, frame, false);
}

// Link-2 requests may wait on other boards for seconds: they leave the high-priority path
// for the instance's ordinary notify engine.
int rx_set_get_send_low_priority_notify(ENTITY_ID id, COM_FRAME *frame)
{
    // The payload is the pointer value itself, sizeof frame bytes taken from the local variable,
    // not the frame's contents. On success the notify handler becomes the owner; on failure nobody
    // else will see the frame, so it is freed here.
    if (DM_SendNotification(id, id, REMOTE_LOW_PRIORITY_GET_SET_CO, sizeof frame, &frame) != OK) {
        COM_FrameFree(frame);
        return REMOTE_log_unexpected("DM_SendNotification(id, id, REMOTE_LOW_PRIORITY_GET_SET_CO, 4, &frame)",
                                     __LINE__);
    }
    return OK;
}

}  // namespace

int REMOTE_send_co_frame(COM_FRAME *frame, const char *key, const char *sender)
{
    std::lock_guard<std::mutex> hold(waiting_lock);
    if (key != nullptr) {
        for (Waiting &w : waiting)
            if (w.key == key) {
                COM_FrameFree(w.frame);
                w.frame = frame;
                w.sender = sender;
                return hand_waiting(frame);
            }
    }
    waiting.push_back(Waiting{key != nullptr ? key : "", frame, sender});
    return hand_waiting(frame);
}

void REMOTE_send_waiting_co_frames()
{
    std::lock_guard<std::mutex> hold(waiting_lock);
    hand_waiting(nullptr);
}

// Returns a frame the caller owns, or null with nothing left allocated. The len argument is the
// size of the value alone, and the entity id is not used.
COM_FRAME *REMOTE_create_comm_message(ENTITY_ID, uint32_t msg_class, uint32_t msg_id, uint32_t operation,
                                      const char *path, int len, const void *data)
{
    if (path == nullptr || len < 0)
        return nullptr;
    ENTITY_ID entity = 0;
    char name[MAX_NAME_LEN + 1] = "";
    int index = 0;
    // The path must parse on this unit. The split parts serve just to find the type, as the
    // message carries the full path.
    if (DM_GetParamName(path, &entity, name, &index) != OK) {
        log_err("Error - DM_GetParamName return ERROR in REMOTE_create_comm_message\n");
        return nullptr;
    }
    REMOTE_COMM_MSG msg;
    msg.msg_class = msg_class;
    msg.msg_id = msg_id;
    msg.operation = operation;
    msg.param_size = uint32_t(len);
    // Commands are looked for first because they travel under a type code of their own, which
    // makes the receiver execute the name instead of storing a value.
    if (CMD_IsCommand(entity, name) == OK) {
        msg.param_type = REMOTE_MSG_TYPE_COMMAND;
    } else {
        int type = PARAM_INTEGER;
        // A path that names no local parameter goes as an integer: the far end decides.
        if (DM_GetParamType(path, &type) == OK)
            msg.param_type = uint32_t(type);
    }
    COM_FRAME *frame = COM_FrameCreate(REMOTE_MSG_FRAME_SIZE);
    if (frame == nullptr) {
        log_err("Error - COM_CreateFrame return NULL in REMOTE_create_comm_message\n");
        return nullptr;
    }
    uint8_t *out = COM_FrameAddDirect(frame);
    if (out == nullptr) {
        log_err("Error - COM_FrameAddDirect return NULL in REMOTE_create_comm_message\n");
        COM_FrameFree(frame);
        return nullptr;
    }
    // The total does not depend on the path's length, so the fixed overhead has to cover the name
    // field as well as the header.
    int total = len + REMOTE_MSG_OVERHEAD;
    // The length is claimed before anything is written, so a size the frame refuses ends here with
    // the buffer untouched.
    if (COM_FrameUpdate(frame, total) != OK) {
        log_err("Error - COM_FrameUpdate return error, at REMOTE_create_comm_message, size = %d\n", total);
        COM_FrameFree(frame);
        return nullptr;
    }
    REMOTE_encode_comm_message(msg, path, data, out, total);
    return frame;
}

int REMOTE_send_set_int_to_remote_over_connection_oriented_channel(ENTITY_ID id, const char *path, uint32_t value)
{
    return send_int_request(id, LINK_REMOTE_CO, REMOTE_COMM_SET, path, &value, __func__);
}

int REMOTE_send_set_int_to_remote_over_connection_less_channel(ENTITY_ID id, const char *path, uint32_t value)
{
    return send_int_request(id, LINK_REMOTE_CL, REMOTE_COMM_SET, path, &value, __func__);
}

int REMOTE_send_get_int_to_remote_over_connection_oriented_channel(ENTITY_ID id, const char *path)
{
    return send_int_request(id, LINK_REMOTE_CO, REMOTE_COMM_GET, path, nullptr, __func__);
}

int REMOTE_send_get_int_to_remote_over_connection_less_channel(ENTITY_ID id, const char *path)
{
    return send_int_request(id, LINK_REMOTE_CL, REMOTE_COMM_GET, path, nullptr, __func__);
}

// Any link other than LINK_REMOTE_CO is served by the connectionless sender.
int REMOTE_send_set_int(ENTITY_ID id, int link, const char *path, uint32_t value)
{
    return link == LINK_REMOTE_CO ? REMOTE_send_set_int_to_remote_over_connection_oriented_channel(id, path, value)
                                  : REMOTE_send_set_int_to_remote_over_connection_less_channel(id, path, value);
}

int REMOTE_send_get_int(ENTITY_ID id, int link, const char *path)
{
    return link == LINK_REMOTE_CO ? REMOTE_send_get_int_to_remote_over_connection_oriented_channel(id, path)
                                  : REMOTE_send_get_int_to_remote_over_connection_less_channel(id, path);
}

// Consumes a non-null frame whatever the result, so the caller must not free it after an error. On
// link 2 OK means queued, not processed: a request that fails later is not reported here.
int REMOTE_Rx_comm_packet(ENTITY_ID id, int link, COM_FRAME *frame)
{
    if (frame == nullptr) {
        DM_CHECK_LINE("frame == NULL");
        return ERROR;
    }
    if (link == LINK_REMOTE_CO) {
        if (rx_set_get_send_low_priority_notify(id, frame) != OK)
            return REMOTE_log_unexpected("REMOTE_Rx_set_get_send_low_priority_notify(id, frame)", __LINE__);
        return OK;
    }
    if (rx_connection_less_comm_packet(id, frame) != OK)
        return REMOTE_log_unexpected("REMOTE_Rx_connection_less_comm_packet(id, frame)", __LINE__);
    return OK;
}

int REMOTE_Rx_set_get_low_priority_notify_handle(ENTITY_ID id, const void *payload)
{
    if (payload == nullptr)
        return ERROR;
    COM_FRAME *frame = nullptr;
    // Reads back the pointer that rx_set_get_send_low_priority_notify queued; memcpy makes no
    // demand on the payload's alignment. The call below frees the frame, so one notification may
    // be handled just once.
    std::memcpy(&frame, payload, sizeof frame);
    if (frame == nullptr)
        return ERROR;
    return rx_set_get_comm_packet(id, frame, true);
}

// ---------------------------------------------------------------------------------------
// ATPC frames of the local outdoor unit

int REMOTE_is_ATPC_send_allowed(ENTITY_ID id, const uint8_t *data, int length)
{
    int mismatch = 0;
    if (alarm_state(FRAMER_LINK_ID_MISMATCH, &mismatch) != OK)
        return REMOTE_log_unexpected("DM_AlarmGet(PARAM_FULL_PATH(ENTITY_FRAMER_PATH,RADIO_LINK_ID_MISMATCH), &status)",
                                     __LINE__);
    // Comes before the urgent bit is looked at, so a mismatch holds back urgent frames too.
    if (mismatch == ALARM_RAISE)
        return 0;
    // An entity without a usable instance falls back to framer 0.
    int instance = DM_GetEntityInstance(id);
    if (instance < 0)
        instance = 0;
    char path[256];
    if (NAMES_create_full_path("/radio/framer", instance, "radio-lof", 0, path) != OK)
        return REMOTE_log_unexpected("NAMES_create_full_path(ENTITY_FRAMER_PATH, instance, RADIO_LOF, 0, path)",
                                     __LINE__);
    int lof = 0;
    // An unreadable loss of frame does not hold the frame back.
    if (alarm_state(path, &lof) != OK)
        return REMOTE_log_unexpected("DM_AlarmGet(path, &lof)", __LINE__);
    // A second byte of 0x85 gives 0x80 under the mask and passes during loss of frame; 0x05 gives
    // 0 and is held back. A missing or one-byte frame counts as not urgent.
    bool urgent = data != nullptr && length >= 2 && (data[1] & 0x80) != 0;
    return lof != 0 && !urgent ? 0 : 1;
}

int REMOTE_send_ATPC_frame_to_remote(ENTITY_ID id, const void *data, int length)
{
    if (data == nullptr || length < 0)
        return ERROR;
    if (REMOTE_data().state.load() == REMOTE_STATE_INIT)
        return OK;
    // Compares with 0 on purpose: the -1 of an unreadable alarm must fall through and send, so a
    // test for anything but 1 would change the behaviour.
    if (REMOTE_is_ATPC_send_allowed(id, static_cast<const uint8_t *>(data), length) == 0)
        return OK;
    COM_FRAME *frame = COM_FrameCreate(ATPC_FRAME_SIZE);
    if (frame == nullptr) {
        log_err("Error - COM_CreateFrame return NULL in REMOTE_send_ATPC_frame_to_remote\n");
        return ERROR;
    }
    uint8_t *out = COM_FrameAddDirect(frame);
    if (out == nullptr) {
        log_err("Error - COM_FrameAddDirect return NULL in REMOTE_send_ATPC_frame_to_remote\n");
        COM_FrameFree(frame);
        return ERROR;
    }
    // The length is tested first, so COM_FrameUpdate is not called for an oversized frame. A frame
    // of 255 bytes passes and one of 256 is refused, although the buffer was created with 256.
    // This must stay ahead of the memcpy, which relies on it.
    if (length >= ATPC_FRAME_SIZE || COM_FrameUpdate(frame, length) != OK) {
        log_err("Error - COM_FrameUpdate return error, at REMOTE_send_ATPC_frame_to_remote\n");
        COM_FrameFree(frame);
        return ERROR;
    }
    std::memcpy(out, data, size_t(length));
    if (COM_Send(0, LINK_REMOTE_CL, frame) != OK) {
        log_err("Error - COM_Send return error, at REMOTE_send_ATPC_frame_to_remote\n");
        COM_FrameFree(frame);
        return ERROR;
    }
    DM_LogMsg(id, REMOTE_DBG_ATPC, "REMOTE ATPC frame sent to remote over the cl channel\n");
    return OK;
}
