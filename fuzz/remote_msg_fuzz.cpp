// Messages from the far-end unit: decode arbitrary bytes; a message that decodes names a
// NUL-terminated path, keeps its data within the input, and encodes back to the same fields.
#include "Remote/remote_msg.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    REMOTE_COMM_MSG msg;
    int len = size > 4096 ? 4096 : int(size);
    if (REMOTE_decode_comm_message(data, len, &msg) != REMOTE_DECODE_OK)
        return 0;
    if (std::memchr(msg.name, 0, sizeof msg.name) == nullptr || msg.value != data + REMOTE_MSG_VALUE_OFFSET ||
        msg.param_size > uint32_t(len - REMOTE_MSG_VALUE_OFFSET))
        std::abort();
    std::vector<uint8_t> out(msg.param_size + REMOTE_MSG_OVERHEAD);
    if (REMOTE_encode_comm_message(msg, msg.name, msg.value, out.data(), int(out.size())) != int(out.size()))
        std::abort();
    REMOTE_COMM_MSG again;
    if (REMOTE_decode_comm_message(out.data(), int(out.size()), &again) != REMOTE_DECODE_OK ||
        again.msg_class != msg.msg_class || again.msg_id != msg.msg_id || again.operation != msg.operation ||
        again.param_type != msg.param_type || again.param_size != msg.param_size ||
        std::strcmp(again.name, msg.name) != 0 || std::memcmp(again.value, msg.value, msg.param_size) != 0)
        std::abort();
    return 0;
}
