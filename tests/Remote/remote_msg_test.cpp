// The remote-unit message as bytes: the layout a set request leaves with, what fits the
// 512-byte frame, and what a receiver refuses to read past (the fuzz corpus included).
#include "Remote/remote_msg.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

// These tests encode a message into a byte buffer and compare it with expected bytes, then decode
// whole, shortened and altered copies and check the result code and fields. The helper supplies a
// complete message whose data bytes are all 0xAB, in a buffer exactly size plus the overhead long.
// The decode cases vary the bytes or the stated length of that message. The corpus test applies
// the same bound to stored inputs.
std::vector<uint8_t> encoded(uint32_t size, const char *path = "platform/remote-idu[0]/remote-rx-level[0]")
{
    REMOTE_COMM_MSG m;
    m.msg_class = REMOTE_COMM_REQUEST;
    m.msg_id = 5;
    m.operation = REMOTE_COMM_SET;
    m.param_size = size;
    std::vector<uint8_t> data(size, 0xAB), out(size + REMOTE_MSG_OVERHEAD, 0xEE);
    EXPECT_EQ(REMOTE_encode_comm_message(m, path, data.data(), out.data(), int(out.size())), int(out.size()));
    return out;
}

}  // namespace

TEST(RemoteMsg, ASetRequestLeavesInItsFieldsAndItsFrame)
{
    REMOTE_COMM_MSG m;
    m.msg_class = REMOTE_COMM_REQUEST;
    m.msg_id = 0x01020304;
    m.operation = REMOTE_COMM_SET;
    m.param_size = 4;
    const uint8_t value[] = {0xFF, 0xFF, 0xFF, 0xBA};
    uint8_t out[296];
    // The 0x55 fill makes the zero checks meaningful: a path end or pad byte the encoder skipped
    // would still read 0x55.
    std::memset(out, 0x55, sizeof out);
    ASSERT_EQ(REMOTE_encode_comm_message(m, "platform/remote-idu[0]/remote-rx-level[0]", value, out, 296), 296);
    // Numbers are big-endian: 0, 0, 1, 0x28 is 296, the whole message, which is 24 header bytes,
    // 256 of path, 8 up to the value, 4 of data and 4 of pad.
    const uint8_t head[] = {1, 0, 0, 0, 0, 0, 0, 24, 0, 0, 1, 0x28, 0, 0, 0, 1, 1, 2, 3, 4, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(out, head, sizeof head), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 24)), "platform/remote-idu[0]/remote-rx-level[0]");
    EXPECT_EQ(out[279], 0);
    const uint8_t tail[] = {0, 0, 0, 0, 0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xBA, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(out + 280, tail, sizeof tail), 0);
    // A path of 300 characters is cut to 255 and stays terminated.
    std::string longer(300, 'p');
    ASSERT_EQ(REMOTE_encode_comm_message(m, longer.c_str(), value, out, 296), 296);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 24)), std::string(255, 'p'));
    // 219 data bytes fill a 512-byte frame's 511 usable bytes; 220 do not fit.
    uint8_t frame[511];
    m.param_size = 219;
    // The fixed part is 292 bytes, so 219 + 292 = 511 fits exactly and 220 needs 512. The data
    // pointer may be null here even with a nonzero size.
    EXPECT_EQ(REMOTE_encode_comm_message(m, "p", nullptr, frame, 511), 511);
    m.param_size = 220;
    EXPECT_EQ(REMOTE_encode_comm_message(m, "p", nullptr, frame, 511), -1);
}

TEST(RemoteMsg, AReceiverReadsOnlyWithinTheFrame)
{
    std::vector<uint8_t> whole = encoded(4);
    std::vector<uint8_t> unterminated = whole;
    std::memset(unterminated.data() + 24, 'x', 256);
    std::vector<uint8_t> past = whole;
    // Byte 287 is the low byte of the big-endian size, just before the value at 288. Five bytes
    // would end at 293, one past the 292 given.
    past[287] = 5;  // five data bytes, four present (the pad left off)
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
        size_t len;
        int result;
    } cases[] = {
        {"the whole message", whole, whole.size(), REMOTE_DECODE_OK},
        {"without its pad", whole, 292, REMOTE_DECODE_OK},
        {"its data cut", whole, 290, REMOTE_DECODE_OVERRUN},
        {"no data field", whole, 287, REMOTE_DECODE_SHORT},
        {"200 bytes", whole, 200, REMOTE_DECODE_SHORT},
        {"a size past the end", past, 292, REMOTE_DECODE_OVERRUN},
        {"a path without its end", unterminated, unterminated.size(), REMOTE_DECODE_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        REMOTE_COMM_MSG m;
        ASSERT_EQ(REMOTE_decode_comm_message(c.bytes.data(), int(c.len), &m), c.result);
        if (c.result != REMOTE_DECODE_OK)
            continue;
        // This matters for the path without its end: all 256 bytes are 'x', yet the decoded name
        // must still be terminated inside its own array.
        EXPECT_LT(std::strlen(m.name), size_t(REMOTE_MSG_NAME_LEN));
        EXPECT_EQ(m.param_size, 4u);
        // The value points into the received bytes and is no copy, so the frame must outlive the
        // decoded message.
        EXPECT_EQ(m.value, c.bytes.data() + REMOTE_MSG_VALUE_OFFSET);
    }
}

// The kept fuzz inputs decode within their bounds.
TEST(RemoteMsg, FuzzCorpus)
{
    auto inputs = test_fuzz_corpus("remote_msg_fuzz");
    ASSERT_FALSE(inputs.empty());
    for (const auto &in : inputs) {
        REMOTE_COMM_MSG m;
        const auto *bytes = reinterpret_cast<const uint8_t *>(in.second.data());
        if (REMOTE_decode_comm_message(bytes, int(in.second.size()), &m) != REMOTE_DECODE_OK)
            continue;
        // The pad is left out of this bound, since a message that ends right after its data also
        // decodes.
        EXPECT_LE(size_t(REMOTE_MSG_VALUE_OFFSET) + m.param_size, in.second.size()) << in.first;
    }
}
