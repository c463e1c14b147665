/*
 * Converts between REMOTE_COMM_MSG and its byte layout, using one set of fixed offsets for both
 * directions so that they cannot drift apart. Decoding copies the name but leaves the value in the
 * input buffer, which must therefore outlive the decoded message.
 */
#include "Remote/remote_msg.h"

#include "util/bytes.h"

#include <cstring>

namespace {

// The version takes one byte, with three unused before the next word; the 256-byte name runs from
// 24 up to 280.
enum : int {
    AT_VERSION = 0,
    AT_HEADER_LEN = 4,
    AT_TOTAL_LEN = 8,
    AT_CLASS = 12,
    AT_MSG_ID = 16,
    AT_OPERATION = 20,
    AT_NAME = 24,
    AT_TYPE = 280,
    AT_SIZE = 284,
};

}  // namespace

int REMOTE_decode_comm_message(const uint8_t *bytes, int len, REMOTE_COMM_MSG *out)
{
    if (bytes == nullptr || len < REMOTE_MSG_VALUE_OFFSET)
        return REMOTE_DECODE_SHORT;
    // Filled locally so that the caller's message stays unchanged when the size check fails.
    REMOTE_COMM_MSG m;
    m.version = bytes[AT_VERSION];
    m.header_len = be_get32(bytes + AT_HEADER_LEN);
    m.total_len = be_get32(bytes + AT_TOTAL_LEN);
    m.msg_class = be_get32(bytes + AT_CLASS);
    m.msg_id = be_get32(bytes + AT_MSG_ID);
    m.operation = be_get32(bytes + AT_OPERATION);
    std::memcpy(m.name, bytes + AT_NAME, REMOTE_MSG_NAME_LEN - 1);
    m.name[REMOTE_MSG_NAME_LEN - 1] = '\0';
    m.param_type = be_get32(bytes + AT_TYPE);
    m.param_size = be_get32(bytes + AT_SIZE);
    // The length check above keeps this difference from going negative: 292 bytes leave room for a
    // value of 4.
    if (m.param_size > uint32_t(len - REMOTE_MSG_VALUE_OFFSET))
        return REMOTE_DECODE_OVERRUN;
    m.value = bytes + REMOTE_MSG_VALUE_OFFSET;
    *out = m;
    return REMOTE_DECODE_OK;
}

int REMOTE_encode_comm_message(const REMOTE_COMM_MSG &msg, const char *path, const void *data, uint8_t *out,
                               int room)
{
    if (out == nullptr || path == nullptr || msg.param_size > uint32_t(room) ||
        int64_t(msg.param_size) + REMOTE_MSG_OVERHEAD > int64_t(room))
        return -1;
    // Four data bytes make 296: 288 before the value, 4 of value and 4 of zero padding.
    int total = int(msg.param_size) + REMOTE_MSG_OVERHEAD;
    std::memset(out, 0, size_t(total));
    out[AT_VERSION] = REMOTE_MSG_VERSION;
    be_put32(out + AT_HEADER_LEN, REMOTE_MSG_HEADER_LEN);
    be_put32(out + AT_TOTAL_LEN, uint32_t(total));
    be_put32(out + AT_CLASS, msg.msg_class);
    be_put32(out + AT_MSG_ID, msg.msg_id);
    be_put32(out + AT_OPERATION, msg.operation);
    size_t n = strnlen(path, REMOTE_MSG_NAME_LEN - 1);
    std::memcpy(out + AT_NAME, path, n);
    be_put32(out + AT_TYPE, msg.param_type);
    be_put32(out + AT_SIZE, msg.param_size);
    if (data != nullptr && msg.param_size > 0)
        std::memcpy(out + REMOTE_MSG_VALUE_OFFSET, data, msg.param_size);
    return total;
}
