// The header of every message between the host and the pseudowire card, byte for byte from
// its layout: seven big-endian words (priority, 1, request id, message type, is-reply flag,
// status, payload size), the same bytes on every processor.
#include "PWC/pwc_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(PwcWire, TheHeaderIsSevenBigEndianWords)
{
    const PWC_MESSAGE_HEADER h{PWC_MSG_PRIORITY_HIGH, PWC_HEADER_VERSION, 0x01020304, PWC_MSG_TYPE_GET_CARD_STATUS, 1,
                               PWC_STATUS_HAL_ROLLBACK_FAILED, 0x00010020};
    uint8_t wire[PWC_HEADER_SIZE];
    std::memset(wire, 0xEE, sizeof wire);
    PWC_header_encode(h, wire);
    const std::vector<uint8_t> want = {0, 0, 0, 3,    0, 0, 0, 1,    1, 2, 3, 4,    0, 0,    0, 0x14,
                                       0, 0, 0, 1,    0, 0, 1, 0x01, 0, 1, 0, 0x20};
    EXPECT_EQ(std::vector<uint8_t>(wire, wire + sizeof wire), want);
    PWC_MESSAGE_HEADER back{};
    PWC_header_decode(want.data(), &back);
    EXPECT_EQ(back.priority, 3u);
    EXPECT_EQ(back.version, 1u);
    EXPECT_EQ(back.requestId, 0x01020304u);
    EXPECT_EQ(back.messageType, uint32_t(PWC_MSG_TYPE_GET_CARD_STATUS));
    EXPECT_EQ(back.isReply, 1u);
    EXPECT_EQ(back.status, uint32_t(PWC_STATUS_HAL_ROLLBACK_FAILED));
    EXPECT_EQ(back.size, 0x00010020u);
}
