// Datagrams from the mate unit: decode arbitrary bytes, and any message that decodes must
// encode back to the same bytes within its fields.
#include "Mate_IDU/mate_proto.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MATE_PROTOCOL_MSG msg;
    if (MATE_proto_decode(data, size, &msg) != MATE_DECODE_OK)
        return 0;
    if (std::strlen(msg.name) >= MATE_NAME_LEN || msg.length > MATE_DATA_LEN)
        std::abort();
    uint8_t out[MATE_MSG_SIZE];
    MATE_proto_encode(msg, out);
    MATE_PROTOCOL_MSG again;
    if (MATE_proto_decode(out, sizeof out, &again) != MATE_DECODE_OK || again.msg_id != msg.msg_id ||
        again.length != msg.length || std::memcmp(again.data, msg.data, msg.length) != 0 ||
        std::strcmp(again.name, msg.name) != 0)
        std::abort();
    return 0;
}
