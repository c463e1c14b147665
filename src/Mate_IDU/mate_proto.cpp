// The mate datagram, field by field.
#include "Mate_IDU/mate_proto.h"

#include "util/bytes.h"

#include <cstring>

namespace {

// Translates the mate message to and from its wire image one word at a time at fixed offsets, so
// neither struct padding nor host byte order reaches the wire.
constexpr size_t OFF_CLASS = 12, OFF_ID = 16, OFF_SUBTYPE = 20, OFF_VALUE = 24, OFF_NAME = 28, OFF_TYPE = 284,
                 OFF_LENGTH = 288, OFF_DATA = 292;

}  // namespace

void MATE_proto_encode(const MATE_PROTOCOL_MSG &msg, uint8_t *out)
{
    std::memset(out, 0, MATE_MSG_SIZE);
    out[0] = msg.version;
    be_put32(out + 4, msg.header_len);
    be_put32(out + 8, msg.total_len);
    be_put32(out + OFF_CLASS, msg.msg_class);
    be_put32(out + OFF_ID, msg.msg_id);
    be_put32(out + OFF_SUBTYPE, msg.subtype);
    be_put32(out + OFF_VALUE, msg.value);
    // Stopping at 255 leaves the last name byte 0 from the memset, so the field stays terminated.
    size_t n = strnlen(msg.name, MATE_NAME_LEN - 1);
    std::memcpy(out + OFF_NAME, msg.name, n);
    be_put32(out + OFF_TYPE, msg.type);
    // A longer length is cut to 1024 here, since memcpy would otherwise read past data; the
    // decoder refuses such a length instead.
    uint32_t length = msg.length > MATE_DATA_LEN ? MATE_DATA_LEN : msg.length;
    be_put32(out + OFF_LENGTH, length);
    std::memcpy(out + OFF_DATA, msg.data, length);
}

int MATE_proto_decode(const uint8_t *bytes, size_t len, MATE_PROTOCOL_MSG *msg)
{
    if (len != MATE_MSG_SIZE)
        return MATE_DECODE_SIZE;
    *msg = MATE_PROTOCOL_MSG{};
    msg->version = bytes[0];
    msg->header_len = be_get32(bytes + 4);
    msg->total_len = be_get32(bytes + 8);
    msg->msg_class = be_get32(bytes + OFF_CLASS);
    msg->msg_id = be_get32(bytes + OFF_ID);
    msg->subtype = be_get32(bytes + OFF_SUBTYPE);
    msg->value = be_get32(bytes + OFF_VALUE);
    std::memcpy(msg->name, bytes + OFF_NAME, MATE_NAME_LEN - 1);
    msg->type = be_get32(bytes + OFF_TYPE);
    msg->length = be_get32(bytes + OFF_LENGTH);
    if (msg->length > MATE_DATA_LEN)
        return MATE_DECODE_LENGTH;
    std::memcpy(msg->data, bytes + OFF_DATA, msg->length);
    return MATE_DECODE_OK;
}

bool MATE_proto_pushable(uint32_t flags)
{
    // Flags 0x10001 survive the mask whole and match neither value, so they are refused; 0x20001
    // masks to 0x1 and passes.
    uint32_t f = flags & 0x10011u;
    return f == 0x1u || f == 0x10000u;
}
