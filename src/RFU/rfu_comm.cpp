// The outdoor unit's message protocol: the senders of parameter requests, keep-alive
// answers, fast general messages, ATPC and protection mute frames, and the decoders of
// what the unit sends on the reliable link (0) and the connectionless link (1).
//
// Requests are sent and forgotten: replies are applied by the parameter ids they carry.
// Decoders never read beyond the received length, whatever a count or a length says.
#define DM_LOG_FILE "RFU/RFU_comm"
#include "RFU/rfu_internal.h"

#include "Platform/Platform.h"
#include "Radio/Radio.h"
#include "Remote/Remote.h"
#include "comm/comm.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/bytes.h"
#include "util/log.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace {

const char *const FILE_NAME = "RFU/RFU_comm";
// Capacity in bytes of the frames built here, apart from the word messages, which use
// WORD_FRAME_SIZE.
constexpr int FRAME_SIZE = 256;
constexpr int WORD_FRAME_SIZE = 128;
// Keeps a string request inside one frame: type, count, id, zero and length take 10 bytes, and 10
// + 245 = 255 fits in 256.
constexpr int MAX_STR_REQUEST = 245;
// The fast message header is 6 bytes: type, count, opcode and word count. With 249 bytes of data
// the frame holds 255 of its 256.
constexpr int MAX_GFM_DATA = 249;
// Counted in 16-bit words: 6 header bytes and 60 * 2 data bytes make 126, within the 128 of
// WORD_FRAME_SIZE.
constexpr int MAX_GFM_WORDS = 60;
constexpr uint32_t URGENT_PRIORITY = 10;
constexpr int REQUEST_PACING_MS = 100;

// Running totals that RFU_COMM_counters hands out. They are atomic so that they can be read while
// a decoder is counting, without a lock.
std::atomic<uint32_t> unknown_count{0};
std::atomic<uint32_t> int_rsp_errors{0};
std::atomic<uint32_t> str_rsp_errors{0};

// These four bytes are the entire message; no type or count is put in front of them.
const uint8_t MUTE_BYTES[4] = {0x5A, 0x4B, 0x5A, 0xC0};
const uint8_t UNMUTE_BYTES[4] = {0xA5, 0xB4, 0xA5, 0xC0};

// The kept protection frames: built in advance, handed to the stack once, replaced after
// each send. One mutex covers preparing, sending and replacing them, so two callers never
// hand the same frame to the stack.
std::mutex mute_m;
// Null means that no frame is ready, either because none was built yet or because the last one
// went to the stack.
COM_FRAME *kept_mute = nullptr;
COM_FRAME *kept_unmute = nullptr;

int log_unexpected(const char *call, int line) { return RFU_log_unexpected(FILE_NAME, call, line); }

int add(COM_FRAME *f, const void *bytes, int n) { return COM_FrameAdd(f, bytes, n); }

// Appends the low 16 bits with the high byte first, the order the decoders read with be_get16:
// 0x1234 goes out as 12 34. Higher bits are dropped, so callers must keep ids and counts within 16
// bits.
int add16(COM_FRAME *f, uint32_t v)
{
    uint8_t b[2];
    be_put16(b, uint16_t(v));
    return add(f, b, 2);
}

// Appends four bytes, high byte first. Signed values come in as their two's complement pattern, so
// -1 is sent as FF FF FF FF.
int add32(COM_FRAME *f, uint32_t v)
{
    uint8_t b[4];
    be_put32(b, v);
    return add(f, b, 4);
}

// Creates a frame that already holds the type and, unless with_count is false, the item count. The
// caller owns the result and must send or free it; when a header field cannot be added, the frame
// is freed here and null is returned.
COM_FRAME *alloc_frame(ENTITY_ID, uint16_t type, uint16_t count, bool with_count = true)
{
    COM_FRAME *f = COM_FrameCreate(FRAME_SIZE);
    if (f == nullptr) {
        log_err("Error - COM_CreateFrame return NULL in RFU_COMM_alloc_frame\n");
        return nullptr;
    }
    if (add16(f, type) != OK || (with_count && add16(f, count) != OK)) {
        log_err("Error - COM_FrameUpdate return error in RFU_COMM_alloc_frame\n");
        COM_FrameFree(f);
        return nullptr;
    }
    return f;
}

// Hands the frame to the stack; on a refusal the frame is freed and the sender's line logged.
int send_or_free(int link, COM_FRAME *f, const char *error_line)
{
    // On OK the stack owns the frame and the caller must not touch it again. On ERROR it has been
    // freed already, so the caller must not free it a second time.
    if (COM_Send(0, link, f) != OK) {
        log_err("%s", error_line);
        COM_FrameFree(f);
        return ERROR;
    }
    return OK;
}

// The integer request of both kinds: names from the first position without gaps.
int send_int_request(ENTITY_ID id, bool set, const char *const names[RFU_MAX_ITEMS],
                     const int32_t values[RFU_MAX_ITEMS])
{
    const char *fn = set ? "RFU_COMM_send_multi_set_int_to_RFU" : "RFU_COMM_send_multi_get_int_to_RFU";
    // The first null ends the list. With names at positions 0 and 2 only the first is sent, and
    // with none at position 0 the call fails before a frame is created.
    int n = 0;
    while (n < RFU_MAX_ITEMS && names[n] != nullptr)
        n++;
    if (n == 0)
        return ERROR;
    COM_FRAME *f = alloc_frame(id, set ? RFU_COMM_SET_INT_REQ : RFU_COMM_GET_INT_REQ, uint16_t(n));
    if (f == nullptr) {
        log_err("Error - RFU_COMM_alloc_frame return NULL in %s\n", fn);
        return ERROR;
    }
    // Kept beside the frame because the log after the send needs the ids, and by then the frame
    // belongs to the stack.
    uint16_t ids[RFU_MAX_ITEMS] = {};
    for (int i = 0; i < n; i++) {
        // The unit knows parameters by 16-bit numbers, not by name. One name without a number
        // drops the whole request, so a partly filled frame is never sent.
        if (RFU_COMM_convert_new_id_to_old(id, names[i], &ids[i]) != OK) {
            log_err("Error - RFU_COMM_convert_new_id_to_old return error, at %s\n", fn);
            COM_FrameFree(f);
            return ERROR;
        }
        // Each item takes 6 bytes, id and value. A get request uses the same layout with zero as
        // the value, so two items make a frame of 4 + 2 * 6 = 16 bytes in both kinds.
        if (add16(f, ids[i]) != OK || add32(f, set ? uint32_t(values[i]) : 0) != OK) {
            log_err("Error - COM_FrameUpdate return error in RFU_COMM_alloc_frame\n");
            COM_FrameFree(f);
            return ERROR;
        }
    }
    // Paces the configuration push and the connection's requests.
    if (RFU_COMM_is_connection_ready() == 0)
        DM_Delay(REQUEST_PACING_MS);
    std::string error_line = std::string("Error - COM_Send return error, at ") + fn + "\n";
    if (send_or_free(LINK_RFU_CO, f, error_line.c_str()) != OK)
        return ERROR;
    // Logged only once the stack has accepted the frame; this says nothing about whether the unit
    // has applied the values.
    if (set) {
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG | RFU_SET_INT_DEBUG_FLAG, "SET_INT_REQ sent: ");
        for (int i = 0; i < n; i++)
            DM_LogMsg(id, RFU_SET_INT_DEBUG_FLAG, i == 0 ? "(%d)%s=%d [id=%d]" : "(%d)%s=%d  [id=%d]", i + 1,
                      names[i], int(values[i]), int(ids[i]));
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG | RFU_SET_INT_DEBUG_FLAG, "\n");
    } else {
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU_COMM_GET_INT_REQ is sent\n");
    }
    return OK;
}

// The type name of the rfu instance and whether a parameter of it is persistent.
int persistent(ENTITY_ID id, const char *name, bool *is_persistent)
{
    // Parameter flags belong to the type, not to the instance, so the type name has to be looked
    // up first. On failure the output is left as it was, which is why callers start it at true.
    char type_name[MAX_NAME_LEN] = "";
    if (DM_GetEntityName(id, type_name) != OK)
        return ERROR;
    *is_persistent = (DM_GetParamFlag(type_name, name) & PARAM_PERSISTANCE) != 0;
    return OK;
}

// Applies the integer items in order and stops at the first that fails. Items before it keep their
// new values, so an ERROR does not mean that nothing was changed.
int process_get_int_rsp(ENTITY_ID id, const uint8_t *msg, int len, int count)
{
    // A count above the protocol's limit makes the whole message invalid, and none of its items is
    // read.
    if (count > RFU_MAX_ITEMS) {
        uint32_t e = ++int_rsp_errors;
        log_err("Error - RFU_COMM_process_get_int_rsp got invalid num_of_items = %d, count = %d, %d\n", count, int(e),
                int(unknown_count.load()));
        return ERROR;
    }
    // Items start after the 4-byte header and are 6 bytes apart. The length check wins over the
    // count: a message of 16 bytes that announces 4 items yields those at 4 and 10, then stops
    // because 16 + 6 exceeds 16, and still returns OK.
    for (int i = 0, at = 4; i < count && at + 6 <= len; i++, at += 6) {
        const char *name = nullptr;
        if (RFU_COMM_convert_old_id_to_new(id, &name, be_get16(msg + at)) != OK) {
            uint32_t e = ++int_rsp_errors;
            log_err("Error - RFU_COMM_convert_old_id_to_new return error, at RFU_COMM_process_get_int_rsp, count = %d, "
                    "%d\n",
                    int(e), int(unknown_count.load()));
            return ERROR;
        }
        bool persist = true;
        // A reply may not overwrite a persistent parameter, since that would replace stored
        // configuration with whatever the unit reports. A failed flag lookup is treated the same
        // way.
        if (persistent(id, name, &persist) != OK || persist) {
            uint32_t e = ++int_rsp_errors;
            log_err("Error - DM_IntSetByName in RFU_COMM_GET_INT_RSP ignore persist param. id = %s, count = %d, %d\n",
                    name, int(e), int(unknown_count.load()));
            return ERROR;
        }
        // Set with DO_DEF, the flag for a normal set, not as a bare memory write with DO_MEM.
        if (DM_IntSetByName(id, name, 0, be_get32(msg + at + 2), DO_DEF) != OK) {
            uint32_t e = ++int_rsp_errors;
            log_err("Error - DM_IntSetByName return error, in RFU_COMM_GET_INT_RSP message. id = %s, count = %d, %d\n",
                    name, int(e), int(unknown_count.load()));
            return ERROR;
        }
    }
    return OK;
}

// One string item per request is what the unit sends; further items, should they come, are
// read the same way, one after the other, as far as the message goes.
int process_get_str_rsp(ENTITY_ID id, const uint8_t *msg, int len, int count)
{
    if (count > RFU_MAX_ITEMS) {
        uint32_t e = ++str_rsp_errors;
        log_err("Error - RFU_COMM_process_get_int_rsp got invalid num_of_items = %d, count = %d, %d\n", count, int(e),
                int(unknown_count.load()));
        return ERROR;
    }
    int result = OK;
    int at = 4;
    for (int i = 0; i < count && at + 6 <= len; i++) {
        // An item is the id, the text length, two bytes that are not used here, and then the text.
        // A text of 5 bytes makes an item of 11, so the item after the first one starts at 4 + 11
        // = 15.
        int text_len = be_get16(msg + at + 2);
        if (at + 6 + text_len > len)
            break;  // a length beyond the message: nothing of it is read
        const char *name = nullptr;
        if (RFU_COMM_convert_old_id_to_new(id, &name, be_get16(msg + at)) != OK) {
            ++str_rsp_errors;
            return ERROR;
        }
        bool persist = true;
        // The same rule as for integers: persistent parameters, and those whose flags cannot be
        // read, are refused and end the message.
        if (persistent(id, name, &persist) != OK || persist) {
            uint32_t e = ++str_rsp_errors;
            log_err("Error - DM_BufferSetByName ignore persist param. id = %s, count = %d, %d\n", name, int(e),
                    int(unknown_count.load()));
            return ERROR;
        }
        // The text in the message need not end in a zero byte, so it is copied into a string that
        // supplies one. The length passed below is one greater to include it.
        std::string text(reinterpret_cast<const char *>(msg + at + 6), size_t(text_len));
        if (DM_BufferSetByName(id, name, 0, text_len + 1, text.c_str(), DO_DEF) != OK) {
            log_err("Error - DM_BufferSetByName return error, in RFU_COMM_GET_STR_RSP message. id = %s.\n", name);
            // A failed store is remembered but does not end the walk, because the position of the
            // next item is still known. An unknown id or a persistent parameter, in contrast,
            // returns at once.
            result = ERROR;
        }
        at += 6 + text_len;
    }
    return result;
}

int get_set_handler(ENTITY_ID id, const uint8_t *msg, int len)
{
    uint16_t type = be_get16(msg);
    // A message with only a type has no count field; it is taken as holding no items instead of
    // reading past its end.
    int count = len >= 4 ? be_get16(msg + 2) : 0;
    // Only the two GET replies change anything. SET replies are logged and not matched to a
    // request, and requests that arrive from the unit are logged without an answer.
    switch (type) {
    case RFU_COMM_GET_INT_RSP:
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU_COMM_GET_INT_RSP received, num_of_items = %d\n", count);
        if (process_get_int_rsp(id, msg, len, count) != OK)
            return log_unexpected("RFU_COMM_process_get_int_rsp(id, msg, num_of_items)", __LINE__);
        return OK;
    case RFU_COMM_GET_STR_RSP:
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU_COMM_GET_STR_RSP received\n");
        if (process_get_str_rsp(id, msg, len, count) != OK)
            return log_unexpected("RFU_COMM_process_get_str_rsp(id, msg, num_of_items)", __LINE__);
        return OK;
    case RFU_COMM_SET_INT_RSP:
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG | RFU_SET_INT_DEBUG_FLAG, "SET_INT_RSP received\n");
        return OK;
    case RFU_COMM_SET_STR_RSP:
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU_COMM_SET_STR_RSP received\n");
        return OK;
    case RFU_COMM_GET_INT_REQ:
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU_COMM_GET_INT_REQ received\n");
        return OK;
    case RFU_COMM_GET_STR_REQ:
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU_COMM_GET_STR_REQ received\n");
        return OK;
    case RFU_COMM_SET_INT_REQ:
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU_COMM_SET_INT_REQ received\n");
        return OK;
    case RFU_COMM_SET_STR_REQ:
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU_COMM_SET_STR_REQ received\n");
        return OK;
    // Reached only by a number that lies inside the caller's two type ranges but has no case
    // above. It is counted and accepted, so an unfamiliar message is not reported as a link error.
    default:
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU message type unknown: %d\n", int(type));
        ++unknown_count;
        return OK;
    }
}

// Every item is applied; one that fails makes the whole message fail.
int alarm_handler(ENTITY_ID id, const uint8_t *msg, int len)
{
    // Alarm items have the same 6-byte spacing as integer items, but only the leading 16-bit id is
    // used. The count is bounded by the message length alone, with no item limit.
    int result = OK;
    int count = len >= 4 ? be_get16(msg + 2) : 0;
    for (int i = 0, at = 4; i < count && at + 6 <= len; i++, at += 6) {
        int alarm_id = be_get16(msg + at);
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU alarm received, alarm_id = %d\n", alarm_id);
        if (RFU_ALARM_process_rx_alarm(id, alarm_id) != OK) {
            log_err("Error - RFU_ALARM_process_rx_alarm return error, in RFU_COMM_alarm_handler, Id = %d\n", alarm_id);
            result = ERROR;
        }
    }
    return result;
}

// Exact match against the list, not a range or mask test: a neighbouring number such as 0x8103 is
// no debug reply, and the receiver counts it as unknown.
bool is_debug_reply(uint16_t type)
{
    static const uint16_t replies[] = {0x8101, 0x8102, 0x8104, 0x8108, 0x8110, 0x8120,
                                       0x8201, 0x8202, 0x8204, 0x8208, 0x8401, 0x8402};
    for (uint16_t r : replies)
        if (r == type)
            return true;
    return false;
}

// Frames of the FPGA upload go to the upload while an internal one runs, to the
// engineering port otherwise.
int fpga_upload_frame(ENTITY_ID id, const uint8_t *msg, int len)
{
    uint32_t status = 0;
    if (DM_IntGet(ENTITY_RFU_PATH "/rfu-fw-upload/internal-fw-download-status", &status, DO_DEF) != OK)
        return log_unexpected("DM_IntGet(INTERNAL_FW_DOWNLOAD_STATUS)", __LINE__);
    // The internal upload needs only the frame type to go on, so just that is passed. The
    // engineering port gets the whole message.
    if (status == 2 || status == 3)
        return RFU_FW_UPLOAD_Receive_Frame(be_get16(msg));
    return RFU_send_to_gui_direct_reply_from_RFU(id, msg, len);
}

// Builds a frame of four bytes and stores it in the slot only when it is complete. After a failure
// the slot keeps its old value, so no half-built frame can be sent later.
int mute_frame(COM_FRAME **slot, const uint8_t *bytes, const char *what)
{
    COM_FRAME *f = COM_FrameCreate(FRAME_SIZE);
    if (f == nullptr) {
        log_err("Error - COM_CreateFrame return NULL in RFU_COMM_prepare_protection_mute_unmute_frame\n");
        return ERROR;
    }
    if (add(f, bytes, 4) != OK) {
        log_err("Error - COM_FrameUpdate return error in RFU_COMM_prepare_protection_mute_unmute_frame\n");
        COM_FrameFree(f);
        return ERROR;
    }
    (void)what;
    *slot = f;
    return OK;
}

// Under mute_m.
int prepare_locked(int mute)
{
    // Any nonzero value means mute. A frame that is already kept is left alone, so calling this
    // repeatedly neither leaks a frame nor replaces one.
    COM_FRAME **slot = mute != 0 ? &kept_mute : &kept_unmute;
    if (*slot != nullptr)
        return OK;
    return mute_frame(slot, mute != 0 ? MUTE_BYTES : UNMUTE_BYTES, mute != 0 ? "mute" : "unmute");
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Link state

int RFU_COMM_check_LAPB_connection(ENTITY_ID, int *connected)
{
    // COM_LinkStatus reports an established link as 0, so the result is turned round here: 1 means
    // connected.
    if (connected == nullptr)
        return ERROR;
    *connected = COM_LinkStatus(LINK_RFU_CO) == 0 ? 1 : 0;
    return OK;
}

int RFU_COMM_is_link_connected(ENTITY_ID) { return COM_LinkStatus(LINK_RFU_CO) == 0 ? 1 : 0; }

// ---------------------------------------------------------------------------------------
// Senders on link 0

int RFU_COMM_send_multi_set_int_to_RFU(ENTITY_ID id, const char *name1, const char *name2, const char *name3,
                                       const char *name4, int32_t value1, int32_t value2, int32_t value3,
                                       int32_t value4)
{
    // Returns OK without sending when the entity is not ready or the link is down. The values are
    // not queued here, so a caller cannot conclude from OK that a request went out.
    if (GLOBAL_IsEntityReady(id) != 1 || RFU_COMM_is_link_connected(id) == 0)
        return OK;
    const char *names[RFU_MAX_ITEMS] = {name1, name2, name3, name4};
    const int32_t values[RFU_MAX_ITEMS] = {value1, value2, value3, value4};
    return send_int_request(id, true, names, values);
}

int RFU_COMM_send_multi_get_int_to_RFU(ENTITY_ID id, const char *name1, const char *name2, const char *name3,
                                       const char *name4)
{
    // Unlike the set request, this does not wait for the entity to be ready; a connected link is
    // enough.
    if (RFU_COMM_is_link_connected(id) == 0)
        return OK;
    const char *names[RFU_MAX_ITEMS] = {name1, name2, name3, name4};
    const int32_t values[RFU_MAX_ITEMS] = {};
    return send_int_request(id, false, names, values);
}

// The get request with a log entry on failure. A link that is down is no failure here either,
// since the sender returns OK for it.
int RFU_ask(ENTITY_ID id, const char *a, const char *b, const char *c, const char *d)
{
    if (RFU_COMM_send_multi_get_int_to_RFU(id, a, b, c, d) != OK)
        return log_unexpected("RFU_COMM_send_multi_get_int_to_RFU(id, ...)", __LINE__);
    return OK;
}

int RFU_COMM_send_get_str_to_RFU(ENTITY_ID id, const char *name, int max_len)
{
    // Checked before the arguments, so with the link down even a null name returns OK.
    if (RFU_COMM_is_link_connected(id) == 0)
        return OK;
    if (name == nullptr || max_len < 0 || max_len > MAX_STR_REQUEST)
        return ERROR;
    COM_FRAME *f = alloc_frame(id, RFU_COMM_GET_STR_REQ, 1);
    if (f == nullptr) {
        log_err("Error - RFU_COMM_alloc_frame return NULL at RFU_COMM_send_get_str_to_RFU\n");
        return ERROR;
    }
    uint16_t rfu_id = 0;
    if (RFU_COMM_convert_new_id_to_old(id, name, &rfu_id) != OK) {
        log_err("Error - RFU_COMM_convert_new_id_to_old return error, at RFU_COMM_send_get_str_to_RFU\n");
        COM_FrameFree(f);
        return ERROR;
    }
    // The request carries an empty area as long as the longest answer wanted. With max_len 32 the
    // frame is 10 + 32 = 42 bytes.
    std::string area(size_t(max_len), '\0');
    // The order is id, a zero length and the room offered. In the reply, process_get_str_rsp finds
    // the actual text length in the second of these fields.
    if (add16(f, rfu_id) != OK || add16(f, 0) != OK || add16(f, uint32_t(max_len)) != OK ||
        add(f, area.data(), max_len) != OK) {
        log_err("Error - COM_FrameUpdate return error in RFU_COMM_alloc_frame\n");
        COM_FrameFree(f);
        return ERROR;
    }
    if (send_or_free(LINK_RFU_CO, f, "Error - COM_Send return error, at RFU_COMM_send_get_str_to_RFU\n") != OK)
        return ERROR;
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU_COMM_GET_STR_REQ is sent\n");
    return OK;
}

int RFU_COMM_send_GUI_message_to_RFU(ENTITY_ID id, const void *header, int header_len, const void *data, int len)
{
    // In contrast to the parameter requests, a link that is down is an ERROR here, so the caller
    // learns that its message was not passed on. Header and data together must fit in one frame.
    if (RFU_COMM_is_link_connected(id) == 0 || data == nullptr || len < 0 || header_len < 0 ||
        header_len + len > FRAME_SIZE)
        return ERROR;
    COM_FRAME *f = COM_FrameCreate(FRAME_SIZE);
    if (f == nullptr)
        return ERROR;
    // The header may be null and is then left out. Nothing is added in front, so the caller's
    // bytes must already form a complete message.
    if ((header != nullptr && add(f, header, header_len) != OK) || add(f, data, len) != OK) {
        COM_FrameFree(f);
        return ERROR;
    }
    if (send_or_free(LINK_RFU_CO, f, "Error - COM_Send return error, at RFU_COMM_send_GUI_message_to_RFU\n") != OK)
        return ERROR;
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU GUI message is sent\n");
    return OK;
}

// The type decides what follows it: a data frame carries the value in 16 bits, an end frame in 32
// bits, and for other types the value is ignored. The data bytes, if there are any, come last.
int RFU_COMM_send_upload_FPGA_frame_to_RFU(ENTITY_ID id, uint16_t type, uint32_t value, const void *data, int len)
{
    COM_FRAME *f = COM_FrameCreate(FRAME_SIZE);
    if (f == nullptr)
        return ERROR;
    const char *failed = nullptr;
    // Each condition of the chain is tried only when the ones before it did not fail, so the
    // fields are added in order and the first failure names the step that goes into the log.
    if (add16(f, type) != OK || (type == RFU_COMM_FPGA_UPLOAD_DATA && add16(f, value) != OK))
        failed = "COM_FrameUpdate(frame, sizeof(unsigned short)) != OK";
    else if (type == RFU_COMM_FPGA_UPLOAD_END && add32(f, value) != OK)
        failed = "COM_FrameUpdate(frame, sizeof(unsigned int)) != OK";
    else if (data != nullptr && len > 0 && add(f, data, len) != OK)
        failed = "COM_FrameUpdate(frame, length) != OK";
    if (failed != nullptr) {
        DM_CHECK_LINE(failed);
        COM_FrameFree(f);
        return ERROR;
    }
    if (send_or_free(LINK_RFU_CO, f, "Error - COM_Send return error, at RFU_COMM_send_upload_FPGA_frame_to_RFU\n") != OK)
        return ERROR;
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU FPGA upload frame sent to RFU over the co channel\n");
    return OK;
}

// Answers the unit's keep-alive request, called straight from the receive path. The frame is the
// 2-byte type alone, the one use of alloc_frame without a count.
int RFU_COMM_send_keep_alive_rsp_to_RFU(ENTITY_ID id)
{
    COM_FRAME *f = alloc_frame(id, RFU_COMM_KEEP_ALIVE_RSP, 0, false);
    if (f == nullptr)
        return ERROR;
    if (send_or_free(LINK_RFU_CO, f, "Error - COM_Send return error, at RFU_COMM_send_keep_alive_rsp_to_RFU\n") != OK)
        return ERROR;
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU keep alive response message is sent\n");
    return OK;
}

// ---------------------------------------------------------------------------------------
// Senders on link 1

int RFU_COMM_send_GFM_message_to_RFU(ENTITY_ID id, int opcode, const void *data, int length)
{
    // The length is in bytes here, while RFU_COMM_SendWordDataGfmMessageToRfu counts words.
    if (data == nullptr || length < 0 || length > MAX_GFM_DATA)
        return ERROR;
    COM_FRAME *f = alloc_frame(id, RFU_COMM_FAST_GENERAL_MESSAGE, 0);
    if (f == nullptr)
        return ERROR;
    // The size field counts 16-bit words, so 2 bytes of data give 1. The longest data allowed
    // gives 249 / 2 = 124, which the 7-bit mask leaves unchanged.
    uint8_t head[2] = {uint8_t(opcode), uint8_t((length / 2) & 127)};
    if (add(f, head, 2) != OK || add(f, data, length) != OK) {
        COM_FrameFree(f);
        return ERROR;
    }
    if (send_or_free(LINK_RFU_CL, f, "Error - COM_Send return error, at RFU_COMM_send_GFM_message_to_RFU\n") != OK)
        return ERROR;
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU FAST_GENERAL_MESSAGE is sent\n");
    return OK;
}

// Sends the same kind of message from an array of words. Each word goes through add16, so the
// bytes leave high byte first whatever the processor's own order is.
int RFU_COMM_SendWordDataGfmMessageToRfu(ENTITY_ID id, const uint16_t *words, int opcode, int count)
{
    if (words == nullptr) {
        DM_CHECK_LINE("FcpData == NULL");
        return ERROR;
    }
    if (count < 0 || count > MAX_GFM_WORDS)
        return ERROR;
    COM_FRAME *f = COM_FrameCreate(WORD_FRAME_SIZE);
    if (f == nullptr)
        return ERROR;
    // The header written out by hand: type, a zero count, opcode and number of words, the same 6
    // bytes that the byte version builds through alloc_frame.
    const uint8_t head[6] = {0, RFU_COMM_FAST_GENERAL_MESSAGE, 0, 0, uint8_t(opcode), uint8_t(count)};
    bool ok = add(f, head, 6) == OK;
    // The loop stops at the first word that cannot be added, and a single place below frees the
    // frame for header and data failures alike.
    for (int i = 0; ok && i < count; i++)
        ok = add16(f, words[i]) == OK;
    if (!ok) {
        COM_FrameFree(f);
        return ERROR;
    }
    if (send_or_free(LINK_RFU_CL, f, "Error - COM_Send return error, at RFU_COMM_SendWordDataGfmMessageToRfu\n") != OK)
        return ERROR;
    // Shows the first three words and prints 0 for those not supplied, so a short array is not
    // read beyond count.
    DM_LogMsg(id, RFU_FCP_DEBUG_FLAG, "RFU FCP Debug: Send to RFU: Opcode = %d, Data: [0] = %d [1] = %d [2] = %d.\n",
              opcode, count > 0 ? words[0] : 0, count > 1 ? words[1] : 0, count > 2 ? words[2] : 0);
    return OK;
}

// The codes do not rise with the modulation: 64 has code 6, after 256 with 5, and 4 and 8 share 7.
// This is why they are listed and not calculated. An unsupported value is logged and gets 4, the
// code of 128.
uint32_t RFU_PARAM_qam_to_rfu_code(uint32_t qam)
{
    switch (qam) {
    case 16: return 2;
    case 32: return 3;
    case 128: return 4;
    case 256: return 5;
    case 64: return 6;
    case 4: case 8: return 7;
    case 512: return 8;
    case 1024: return 9;
    default:
        log_err("Error - RFU incorrect modem QAM = %d\n", int(qam));
        return 4;
    }
}

// Only units for which RFU_IsTobrin sets the flag get this message; for others the call returns OK
// and sends nothing.
int RFU_COMM_send_fast_QAM_message_to_RFU(uint32_t qam)
{
    uint32_t tobrin = 0;
    if (RFU_IsTobrin(&tobrin) != OK)
        return log_unexpected("RFU_IsTobrin(&flag)", __LINE__);
    if (tobrin == 0)
        return OK;
    ENTITY_ID id = 0;
    if (DM_EntityFind(ENTITY_RFU_PATH, &id) != OK)
        return log_unexpected("DM_EntityFind(ENTITY_RFU_PATH, &id)", __LINE__);
    // The code travels as one 16-bit word. A modulation of 256 gives code 5, the bytes 00 05 and a
    // size field of 1.
    uint8_t word[2];
    be_put16(word, uint16_t(RFU_PARAM_qam_to_rfu_code(qam)));
    return RFU_COMM_send_GFM_message_to_RFU(id, RFU_COMM_GFM_QAM, word, 2);
}

// Sends the data as it is, with no type or count in front. The link state is not checked first; a
// refusal by the stack comes back as ERROR.
int RFU_COMM_send_ATPC_frame_to_RFU(ENTITY_ID id, const void *data, int length)
{
    if (data == nullptr || length < 0)
        return ERROR;
    COM_FRAME *f = COM_FrameCreate(FRAME_SIZE);
    if (f == nullptr)
        return ERROR;
    if (add(f, data, length) != OK) {
        COM_FrameFree(f);
        return ERROR;
    }
    if (send_or_free(LINK_RFU_CL, f, "Error - COM_Send return error, at RFU_COMM_send_ATPC_frame_to_RFU\n") != OK)
        return ERROR;
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU ATPC frame sent to RFU over the cl channel\n");
    return OK;
}

int RFU_COMM_prepare_protection_mute_unmute_frame(ENTITY_ID, int mute)
{
    // The mutex is not recursive, so code that already holds it must call prepare_locked and not
    // this function.
    std::lock_guard<std::mutex> lock(mute_m);
    return prepare_locked(mute);
}

int RFU_COMM_send_protection_mute_unmute_message_to_RFU(ENTITY_ID id, int mute)
{
    // Nothing is sent, and OK is returned, while the link is down, the radio is disabled or the
    // platform's radio features are enabled. The test comes before the lock, so these calls do not
    // wait for a send in progress.
    if (RFU_COMM_is_link_connected(id) == 0 || RADIO_is_enabled() == 0 || PLATFORM_is_radio_features_enabled() == 1)
        return OK;
    std::lock_guard<std::mutex> lock(mute_m);
    // Usually finds the frame kept from the last send. It builds one when none was prepared or the
    // replacement failed.
    if (prepare_locked(mute) != OK)
        return log_unexpected("RFU_COMM_prepare_protection_mute_unmute_frame(id, mute)", __LINE__);
    DM_LogMsg(id, RFU_MUTE_DEBUG_FLAG, "RFU_mute_unmute_send_msg: %s \n", mute != 0 ? "mute" : "unmute");
    COM_FRAME **slot = mute != 0 ? &kept_mute : &kept_unmute;
    // Does not go through send_or_free, because a refused frame must not be freed: the slot still
    // points to it.
    if (COM_SendUrgent(0, LINK_RFU_CL, *slot, URGENT_PRIORITY) != OK) {
        log_err("Error - COM_Send return error, at RFU_COMM_send_protection_mute_unmute_message_to_RFU\n");
        return ERROR;  // the frame stays kept for the next call
    }
    *slot = nullptr;  // the stack owns it now
    // Builds the replacement now, so that the next urgent call does not have to. An ERROR from
    // here means only that this failed; the message itself has gone to the stack, and the next
    // call tries to build the frame again.
    if (prepare_locked(mute) != OK)
        return log_unexpected("RFU_COMM_prepare_protection_mute_unmute_frame(id, mute)", __LINE__);
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, mute != 0 ? "RFU PROTECTION MUTE is sent\n" : "RFU PROTECTION UNMUTE is sent\n");
    return OK;
}

// ---------------------------------------------------------------------------------------
// Receive side

int RFU_COMM_Rx_connection_oriented(ENTITY_ID id, const uint8_t *msg, int len)
{
    // The type field needs two bytes. Everything after it is checked by the individual decoders
    // against len.
    if (msg == nullptr || len < 2) {
        log_err("Error - empty message, in RFU_COMM_Rx_connection_oriented_comm_packet\n");
        return ERROR;
    }
    uint16_t type = be_get16(msg);
    // The parameter messages form two blocks of consecutive numbers, requests and replies. They
    // are sorted out first and share one handler.
    if ((type >= RFU_COMM_GET_INT_REQ && type <= RFU_COMM_SET_STR_REQ) ||
        (type >= RFU_COMM_GET_INT_RSP && type <= RFU_COMM_SET_STR_RSP)) {
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU GET/SET message received\n");
        if (get_set_handler(id, msg, len) != OK)
            return log_unexpected("RFU_COMM_get_set_handler(id, frame)", __LINE__);
        return OK;
    }
    switch (type) {
    case RFU_COMM_KEEP_ALIVE_REQ:
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU keep alive req received\n");
        if (RFU_COMM_send_keep_alive_rsp_to_RFU(id) != OK)
            return log_unexpected("RFU_COMM_send_keep_alive_rsp_to_RFU(id)", __LINE__);
        return OK;
    case RFU_COMM_ALARM:
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU alarm message received\n");
        if (alarm_handler(id, msg, len) != OK)
            return log_unexpected("RFU_COMM_alarm_handler(id, frame)", __LINE__);
        return OK;
    case RFU_COMM_RFI_TERMINAL:
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFI interter terminal message received\n");
        return OK;
    // These go to the engineering port unchanged, and the result of that call becomes the result
    // of the receive.
    case 17: case 18: case 19:
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU download calibration message received\n");
        return RFU_send_to_gui_get_rsp_from_RFU(id, msg, len);
    case RFU_COMM_FPGA_UPLOAD_ACK: case RFU_COMM_FPGA_UPLOAD_NACK: case RFU_COMM_FPGA_UPLOAD_START:
    case RFU_COMM_FPGA_UPLOAD_END: case RFU_COMM_FPGA_UPLOAD_DATA:
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU download FPGA message received\n");
        return fpga_upload_frame(id, msg, len);
    case RFU_COMM_DEBUG_DSP_COMMAND:
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU RFU_COMM_DEBUG_DSP_COMMAND message received\n");
        return RFU_send_to_gui_get_rsp_from_RFU(id, msg, len);
    default:
        break;
    }
    // Tested after the switch, so a type that has its own case is never taken for a debug reply.
    if (is_debug_reply(type)) {
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU RFU_COMM_DEBUG_CORVANE message received\n");
        return RFU_send_to_gui_direct_reply_from_RFU(id, msg, len);
    }
    // An unknown type is counted and accepted. ERROR is kept for messages that were recognised but
    // could not be handled.
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG, "RFU unknown connection oriented message received: %d\n", int(type));
    ++unknown_count;
    return OK;
}

int RFU_COMM_Rx_connection_less(ENTITY_ID id, const uint8_t *msg, int len)
{
    if (msg == nullptr || len < 1) {
        log_err("Error - COM_FrameLen return 0, in RFU_COMM_Rx_connection_less_comm_packet\n");
        return ERROR;
    }
    // Tested before the single-byte check below, and only when two bytes are there to read. The
    // handler gets the message without its type field.
    if (len >= 2 && be_get16(msg) == RFU_COMM_FAST_GENERAL_MESSAGE) {
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG | RFU_COMM_FCP_DEBUG_FLAG, "RFU GFM message received\n");
        if (RFU_FCP_Handler(id, msg + 2, len - 2) != OK)
            return log_unexpected("RFU_FCP_Handler(id, data + 2, length - 2)", __LINE__);
        return OK;
    }
    // This type is a single byte, so a message of length 1 can match too. The frame is passed to
    // the remote side whole, including that byte.
    if (msg[0] == 6) {
        DM_LogMsg(id, RFU_COMM_DEBUG_FLAG | RFU_COMM_ATPC_DEBUG_FLAG, "RFU ATPC message received\n");
        ENTITY_ID remote = 0;
        if (DM_EntityFind("platform/remote-idu", &remote) != OK ||
            REMOTE_send_ATPC_frame_to_remote(id, msg, len) != OK)
            return log_unexpected("REMOTE_send_ATPC_frame_to_remote(id, data, length)", __LINE__);
        return OK;
    }
    // What matches neither form goes to the bootloader's receiver. Its outcome does not affect the
    // result, so stray connectionless messages also return OK.
    RFU_SW_UPLOAD_Receive_Bootloader_Frame(id, msg, len);
    DM_LogMsg(id, RFU_COMM_DEBUG_FLAG | RFU_COMM_CL_DEBUG_FLAG,
              "RFU Bootloader or unknown connectionless message received\n");
    return OK;
}

// Takes over the frame: it is freed after decoding whether that succeeded or not, and the caller
// must not use it afterwards. Any link other than LINK_RFU_CO is decoded as connectionless.
int RFU_COMM_Rx_comm_packet(ENTITY_ID id, int link, COM_FRAME *frame)
{
    if (frame == nullptr) {
        DM_CHECK_LINE("frame == NULL");
        return ERROR;
    }
    // The pointer leads into the frame itself, so it is valid only until the free below; a decoder
    // that needs the bytes later has to copy them.
    const uint8_t *data = COM_FrameData(frame);
    int len = COM_FrameLen(frame);
    int rc = link == LINK_RFU_CO ? RFU_COMM_Rx_connection_oriented(id, data, len)
                                 : RFU_COMM_Rx_connection_less(id, data, len);
    COM_FrameFree(frame);
    return rc;
}

// A null pointer skips that counter. The three are read one after another, so while messages
// arrive they need not belong to the same moment.
void RFU_COMM_counters(uint32_t *unknown, uint32_t *int_errors, uint32_t *str_errors)
{
    if (unknown != nullptr)
        *unknown = unknown_count.load();
    if (int_errors != nullptr)
        *int_errors = int_rsp_errors.load();
    if (str_errors != nullptr)
        *str_errors = str_rsp_errors.load();
}
