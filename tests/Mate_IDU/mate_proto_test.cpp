// The mate datagram as the peer sends it: exact size, big-endian words, bounded name and data.
#include "Mate_IDU/mate_proto.h"
#include "support/test_support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// MATE_proto_encode gets no buffer size, so the vector must already hold a full MATE_MSG_SIZE
// bytes when it is called.
std::vector<uint8_t> encoded(const MATE_PROTOCOL_MSG &m)
{
    std::vector<uint8_t> b(MATE_MSG_SIZE);
    MATE_proto_encode(m, b.data());
    return b;
}

TEST(MateProto, WordsAreBigEndianAtTheirOffsets)
{
    // data[0] to data[2] are not set below yet are compared as 0, so the test relies on a new
    // message starting with zeroed data.
    MATE_PROTOCOL_MSG m;
    m.msg_class = MATE_CLASS_REQUEST;
    m.msg_id = 0x01020304;
    m.subtype = MATE_SINGLE_SET;
    m.value = 0;
    std::strcpy(m.name, "/platform/mate-idu/protection-lockout[0]");
    m.type = MATE_TYPE_INT;
    m.length = 4;
    m.data[3] = 1;
    m.data[4] = 0x55;  // beyond the length: not sent
    auto b = encoded(m);
    EXPECT_EQ(b[0], 1);
    // Compared from offset 4, so msg_id falls at 16 to 19 and must read 1, 2, 3, 4; a plain
    // little-endian copy would give 4, 3, 2, 1.
    const uint8_t header[] = {0, 0, 0, 28, 0, 0, 5, 0x24, 0, 0, 0, 2, 1, 2, 3, 4, 0, 0, 0, 2};
    EXPECT_EQ(std::memcmp(b.data() + 4, header, sizeof header), 0);
    EXPECT_STREQ(reinterpret_cast<const char *>(b.data() + 28), m.name);
    // From offset 284: the type word, the length at 288, then data from 292. The last 0 is offset
    // 296, data[4], where the 0x55 must not show.
    const uint8_t tail[] = {0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1, 0};
    EXPECT_EQ(std::memcmp(b.data() + 284, tail, sizeof tail), 0);
    MATE_PROTOCOL_MSG d;
    ASSERT_EQ(MATE_proto_decode(b.data(), b.size(), &d), MATE_DECODE_OK);
    EXPECT_EQ(d.msg_id, m.msg_id);
    EXPECT_STREQ(d.name, m.name);
    EXPECT_EQ(d.length, 4u);
    EXPECT_EQ(d.data[3], 1);
}

// The wrong-size cases carry length 0, so only the size can refuse them. The length limit is
// inclusive: MATE_DATA_LEN passes and one more fails; 0xFFFFFFFF would slip through a signed
// comparison or a sum that wraps.
TEST(MateProto, MalformedDatagramsAreRefused)
{
    MATE_PROTOCOL_MSG m;
    m.msg_class = MATE_CLASS_KEEP_ALIVE;
    auto good = encoded(m);
    struct Case {
        const char *what;
        size_t size;
        uint32_t length;
        int expected;
    } cases[] = {
        {"one byte short", MATE_MSG_SIZE - 1, 0, MATE_DECODE_SIZE},
        {"one byte long", MATE_MSG_SIZE + 1, 0, MATE_DECODE_SIZE},
        {"empty", 0, 0, MATE_DECODE_SIZE},
        {"data length beyond the field", MATE_MSG_SIZE, MATE_DATA_LEN + 1, MATE_DECODE_LENGTH},
        {"huge data length", MATE_MSG_SIZE, 0xFFFFFFFF, MATE_DECODE_LENGTH},
        {"full data", MATE_MSG_SIZE, MATE_DATA_LEN, MATE_DECODE_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b(good);
        b.resize(c.size + 1);
        b[288] = uint8_t(c.length >> 24), b[289] = uint8_t(c.length >> 16), b[290] = uint8_t(c.length >> 8),
        b[291] = uint8_t(c.length);
        MATE_PROTOCOL_MSG d;
        EXPECT_EQ(MATE_proto_decode(b.data(), c.size, &d), c.expected);
    }
}

// An overlong name is cut, not refused: the last byte of the field gives way to the terminator.
TEST(MateProto, AnUnterminatedNameStaysInsideItsField)
{
    MATE_PROTOCOL_MSG m;
    auto b = encoded(m);
    std::memset(b.data() + 28, 'x', MATE_NAME_LEN);
    MATE_PROTOCOL_MSG d;
    ASSERT_EQ(MATE_proto_decode(b.data(), b.size(), &d), MATE_DECODE_OK);
    EXPECT_EQ(std::strlen(d.name), size_t(MATE_NAME_LEN - 1));
}

// The table fits one rule: exactly one of 0x1 and 0x10000 is set, and 0x10 is clear. 0x1000 and
// 0x400 do not change the answer.
TEST(MateProto, OnlyPushedParametersMayBeSetByTheMate)
{
    struct Case {
        uint32_t flags;
        bool pushable;
    } cases[] = {
        {0x1, true},          // persistent
        {0x10000, true},      // mirrored, not persistent
        {0x10001, false},     // both: the configuration copy carries it
        {0x11, false},        // the engine's own persistent parameter
        {0x0, false},         // plain memory value
        {0x1001, true},       // persistent standby radio setting
        {0x10400, true},      // the protection's mirrored requests
        {0x10010, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MATE_proto_pushable(c.flags), c.pushable) << std::hex << c.flags;
}

TEST(MateProtoFuzzCases, EveryKeptInputDecodesOrIsRefused)
{
    auto inputs = test_fuzz_corpus("mate_proto_fuzz");
    // With no inputs the loop would pass without checking anything.
    ASSERT_FALSE(inputs.empty());
    for (const auto &[name, bytes] : inputs) {
        SCOPED_TRACE(name);
        MATE_PROTOCOL_MSG d;
        int rc = MATE_proto_decode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &d);
        EXPECT_TRUE(rc == MATE_DECODE_OK || rc == MATE_DECODE_SIZE || rc == MATE_DECODE_LENGTH);
        // Checked after a refusal too: the name must be terminated whatever the decoder returned.
        EXPECT_LT(std::strlen(d.name), size_t(MATE_NAME_LEN));
    }
}

}  // namespace
