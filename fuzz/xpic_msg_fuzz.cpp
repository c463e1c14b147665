// XPIC messages from the far end or the mate: decode arbitrary bytes; a message decodes only
// from 16 bytes or more, and encodes back to the same first 16 bytes.
#include "XPIC/xpic_msg.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    XPIC_REMOTE_MSG msg{};
    int err = XPIC_MsgDecode(data, size, &msg);
    if ((err == 0) != (size >= size_t(XPIC_MSG_LEN)))
        std::abort();
    if (err != 0)
        return 0;
    uint8_t out[XPIC_MSG_LEN];
    XPIC_MsgEncode(msg, out);
    if (std::memcmp(out, data, sizeof out) != 0)
        std::abort();
    if (XPIC_StatusText(msg.status) == nullptr || XPIC_MsgTypeText(msg.type) == nullptr ||
        XPIC_ChannelText(msg.channel) == nullptr)
        std::abort();
    return 0;
}
