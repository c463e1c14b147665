// Frames through the real stack, end to end: the device threads on the ptys, the layers,
// the SAP table and the engine's notifications on one side, the peer simulators with the
// real framing on the other.
#include "comm/comm_fixture.h"

using namespace comm_test;

namespace {

// Connectionless frames both ways on each serial line: the outdoor unit's links carry no
// SAP byte (SAP 0 only), the far-end unit's carry it in front of the data.
TEST_F(Stack, ConnectionlessFramesReachTheSapOwnerAndThePeer)
{
    ASSERT_EQ(COM_Register(0, LINK_RFU_CL, probe(1), 201), 0);
    ASSERT_EQ(COM_Register(4, LINK_REMOTE_CL, probe(2), 201), 0);
    ASSERT_EQ(COM_LinkAdmin(LINK_RFU_CL, "audp", ADMIN_UP), 0);
    ASSERT_EQ(COM_LinkAdmin(LINK_REMOTE_CL, nullptr, ADMIN_UP), 0);

    // Escapes and check bytes on the outdoor unit's line.
    rfu().ok("send 55c0dbaa");
    remote().ok("send 04beef");
    ASSERT_TRUE(test_wait_for([] { return frames_on(LINK_RFU_CL).size() == 1 && frames_on(LINK_REMOTE_CL).size() == 1; }));
    EXPECT_EQ(frames_on(LINK_RFU_CL)[0], bytes({0x55, 0xC0, 0xDB, 0xAA}));
    EXPECT_EQ(frames_on(LINK_REMOTE_CL)[0], bytes({0xBE, 0xEF}));
    for (const Got &g : got_copy()) {
        EXPECT_EQ(g.dst, g.link == LINK_RFU_CL ? probe(1) : probe(2));
        EXPECT_EQ(g.source, NOTIFY_THREAD) << "delivered on a notify thread";
    }

    EXPECT_EQ(send(0, LINK_RFU_CL, bytes({0x10, 0xC0, 0x20})), 0);
    EXPECT_EQ(send(4, LINK_REMOTE_CL, "hello"), 0);
    ASSERT_TRUE(rfu().wait_count("CL ", 1));
    ASSERT_TRUE(remote().wait_count("CL ", 1));
    EXPECT_EQ(rfu().rx_starting("CL "), std::vector<std::string>{"CL 10c020"});
    EXPECT_EQ(remote().rx_starting("CL "), std::vector<std::string>{"CL 04" + hex("hello")});
}

}  // namespace
