// A request as the client library puts it on the wire, byte for byte from the format's
// layout: the same bytes on every processor (its words are big-endian, whatever the
// processor's own order).
#include "client/vrex_client.h"
#include "util/vrex_proto.h"

#include <gtest/gtest.h>

#include <vector>

TEST(RequestBytes, AGetParamRequestIsItsWordsThenItsParametersInOrder)
{
    set_privelege(3);
    set_uid(1000);
    set_client_id(CLIENT_WEB);
    CLIENT_MSG *msg = CreateMsg(FID_DM_GetParam);
    ASSERT_NE(msg, nullptr);
    char out[4] = {};
    ASSERT_EQ(AddStrToMsg(msg, "/a/b"), 0);
    ASSERT_EQ(AddIntToMsg(msg, 0x01020304), 0);
    ASSERT_EQ(AddPtrToMsg(msg, 4, out), 0);
    ASSERT_EQ(AddIntToMsg(msg, 0xFFFFFFFE), 0);
    std::vector<uint8_t> buf(SERVER_BUFFER_SIZE, 0xEE);
    uint32_t len = PrepareSendMsg(msg, buf.data(), 0x0A0B0C0D);
    FreeMsg(msg);
    const std::vector<uint8_t> want = {
        // Fourteen words: header size, message id, total length, parameter count, function
        // id, privilege, uid, priority, magic word, client kind, four reserved.
        0, 0, 0, 56, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 84, 0, 0, 0, 4,  //
        0, 0, 0, 14, 0, 0, 0, 3, 0, 0, 0x03, 0xE8, 0, 0, 0, 0,         //
        0x6F, 0x79, 0x69, 0x6E, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0,    //
        0, 0, 0, 0, 0, 0, 0, 0,                                        //
        // An in text with its zero, an integer, an out buffer (no data), an integer.
        2, 0, 5, '/', 'a', '/', 'b', 0,  //
        0, 0, 4, 1, 2, 3, 4,             //
        3, 0, 4,                         //
        0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFE,  //
        // Zero padding to a multiple of four.
        0, 0, 0};
    ASSERT_EQ(len, want.size());
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + len), want);

    // And back as the server reads it.
    VREX_REQ_HEADER h{};
    ASSERT_EQ(vrex_get_req_header(want.data(), 56, &h), 0);
    EXPECT_EQ(h.msg_id, 0x0A0B0C0Du);
    EXPECT_EQ(h.total_len, 84u);
    EXPECT_EQ(h.func_id, uint32_t(FID_DM_GetParam));
    EXPECT_EQ(h.uid, 1000u);
    EXPECT_EQ(h.magic, uint32_t(VREX_MAGIC));
    EXPECT_EQ(h.client_kind, uint32_t(CLIENT_WEB));
}

TEST(RequestBytes, AFinalReplyIsTwelveWordsThenItsData)
{
    const VREX_REPLY_HEADER h = {REPLY_FINAL, VREX_MAGIC, 0x0A0B0C0D, 8, 0, 0xFFFFFFFF, 0x1234};
    uint8_t wire[VREX_REPLY_HEADER_SIZE];
    vrex_put_reply_header(wire, h);
    const std::vector<uint8_t> want = {
        0, 0, 0, 0, 0x6F, 0x79, 0x69, 0x6E, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 8,  //
        0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x12, 0x34, 0, 0, 0, 0,         //
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(wire, wire + sizeof wire), want);
    VREX_REPLY_HEADER back{};
    vrex_get_reply_header(want.data(), &back);
    EXPECT_EQ(back.msg_id, h.msg_id);
    EXPECT_EQ(back.data_len, 8u);
    EXPECT_EQ(int32_t(back.retval), -1);
    EXPECT_EQ(back.dm_errno, 0x1234u);
}
