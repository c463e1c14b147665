/*
 * Writes request and reply headers into byte buffers, checks chosen bytes for the wire order, then
 * reads the buffers back into zeroed structs and compares fields. The request half runs once per
 * header size, because the size word decides which trailing fields the reader takes from the wire;
 * the reply header has one fixed size.
 */
#include "util/vrex_proto.h"

#include <gtest/gtest.h>

#include <vector>

// A header is read as the server reads it: words the sender left out take their defaults.
TEST(VrexProto, RequestHeaderFieldsPresentByHeaderSize)
{
    // Fields are four-byte words, with uid ending at byte 28. Size 28 therefore leaves priority at
    // its default 5, 32 brings in priority 17, and 36 the magic as well; 24 cuts off uid and is
    // refused.
    struct Case {
        uint32_t size;
        int rc;
        uint32_t priority, magic, kind;
    } cases[] = {
        {24, -1, 0, 0, 0},
        {28, 0, 5, 0, 0},
        {32, 0, 17, 0, 0},
        {36, 0, 17, VREX_MAGIC, 0},
        {56, 0, 17, VREX_MAGIC, CLIENT_WEB},
    };
    for (const Case &c : cases) {
        VREX_REQ_HEADER h = {c.size, 7, 100, 2, FID_DM_Nop, 3, 1000, 17, VREX_MAGIC, CLIENT_WEB};
        std::vector<uint8_t> wire(56, 0xEE);
        ASSERT_EQ(vrex_put_req_header(wire.data(), h), c.size);
        EXPECT_EQ(wire[0], 0);
        EXPECT_EQ(wire[3], c.size);  // big-endian
        VREX_REQ_HEADER got{};
        ASSERT_EQ(vrex_get_req_header(wire.data(), c.size, &got), c.rc) << c.size;
        if (c.rc != 0)
            continue;
        EXPECT_EQ(got.msg_id, 7u);
        EXPECT_EQ(got.total_len, 100u);
        EXPECT_EQ(got.func_id, uint32_t(FID_DM_Nop));
        EXPECT_EQ(got.uid, 1000u);
        EXPECT_EQ(got.priority, c.priority) << c.size;
        EXPECT_EQ(got.magic, c.magic) << c.size;
        EXPECT_EQ(got.client_kind, c.kind) << c.size;
    }
    std::vector<uint8_t> wire(56);
    VREX_REQ_HEADER bad = {30, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(vrex_put_req_header(wire.data(), bad), 0u);
}

TEST(VrexProto, ReplyHeaderIsBigEndianWithZeroReserved)
{
    uint8_t wire[VREX_REPLY_HEADER_SIZE];
    VREX_REPLY_HEADER h = {REPLY_FINAL, VREX_MAGIC, 0x01020304, 12, RES_REPLY_OVERFLOW, 0xFFFFFFFF, 9};
    vrex_put_reply_header(wire, h);
    EXPECT_EQ(wire[4], 0x6F);
    EXPECT_EQ(wire[8], 0x01);
    EXPECT_EQ(wire[11], 0x04);
    // The buffer starts uninitialised, so these zeros must come from the writer.
    for (uint32_t i = 28; i < VREX_REPLY_HEADER_SIZE; i++)
        EXPECT_EQ(wire[i], 0) << i;
    VREX_REPLY_HEADER got{};
    vrex_get_reply_header(wire, &got);
    EXPECT_EQ(got.msg_id, 0x01020304u);
    EXPECT_EQ(got.result, uint32_t(RES_REPLY_OVERFLOW));
    EXPECT_EQ(int32_t(got.retval), -1);
    EXPECT_EQ(got.dm_errno, 9u);
}
