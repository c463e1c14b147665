// The link table against the simulated peers: SAP ownership and its misuse, frames that a
// link refuses and the next link on the device takes, frames nobody owns, admin state, link
// status, and the link builders.
#include "comm/comm_fixture.h"

using namespace comm_test;

namespace {

// Drives the link table from both ends: the cases register owners, send and set links up or down
// through the COM calls, while the simulated units put raw frames on the line and record what they
// receive. A received frame goes from the device to its links, then to the owner of its SAP, and
// the cases read the result with frames_on and got_copy. Links start down, so a case brings up the
// ones it needs before it expects traffic.
TEST_F(Stack, ServiceAccessPointsAreOwnedOnceAndMisuseIsRefused)
{
    struct Case {
        const char *name;
        int sap, link;
        ENTITY_ID id;
        uint32_t priority;
        int result;
    } cases[] = {
        {"SAP 1 on a legacy link", 1, LINK_RFU_CO, probe(1), 0, -1},
        {"SAP 0 on a legacy link", 0, LINK_RFU_CO, probe(1), 200, 0},
        {"the same SAP again", 0, LINK_RFU_CO, probe(2), 200, -1},
        {"SAP 16", 16, LINK_REMOTE_CL, probe(1), 0, -1},
        {"no owner", 3, LINK_REMOTE_CL, 0, 0, -1},
        {"priority above the queue's", 3, LINK_REMOTE_CL, probe(1), 32769, -1},
        {"the highest priority", 3, LINK_REMOTE_CL, probe(1), 32768, 0},
        {"a link not built", 0, 50, probe(1), 0, -1},
        {"a link out of range", 0, LINK_LAST, probe(1), 0, -1},
    };
    // The rows run in order and build on each other: SAP 0 must be taken before the second claim
    // fails, and SAP 3 is still free after two refused claims.
    for (const Case &c : cases)
        EXPECT_EQ(COM_Register(c.sap, c.link, c.id, c.priority), c.result) << c.name;
    EXPECT_EQ(COM_UnRegister(0, LINK_RFU_CO), 0);
    EXPECT_EQ(COM_Register(0, LINK_RFU_CO, probe(2), 200), 0) << "free again after COM_UnRegister";
    EXPECT_EQ(COM_UnRegister(16, LINK_RFU_CO), -1);

    COM_FRAME *f = frame_of("data");
    EXPECT_EQ(COM_Send(16, LINK_REMOTE_CL, f), -1);
    // Head back at the headroom means that no SAP byte was left in front of the data.
    EXPECT_EQ(f->head, COM_FRAME_HEADROOM);
    EXPECT_EQ(COM_FrameLen(f), 4) << "left untouched";
    EXPECT_EQ(COM_SendUrgent(0, LINK_REMOTE_CL, f, 32769), -1);
    // The refused priority was not stored in the frame either.
    EXPECT_EQ(COM_FrameGetPriority(f), 0u);
    EXPECT_EQ(COM_Send(0, 50, f), -1);
    // One frame serves all three refused sends: a refusal leaves it with the caller, who frees it
    // once.
    COM_FrameFree(f);
}

// Frames with a reliable-link address (first byte 1..3) belong to the reliable link of the
// device, whatever the connectionless link's owners expect; frames for nobody are dropped.
TEST_F(Stack, FramesAreOfferedToTheLinksOfTheirDeviceInOrder)
{
    ASSERT_EQ(COM_Register(0, LINK_RFU_CL, probe(1), 201), 0);
    // This owner gets nothing in the whole case: its SAP number is also a reliable-link address.
    ASSERT_EQ(COM_Register(1, LINK_REMOTE_CL, probe(2), 201), 0);
    ASSERT_EQ(COM_Register(4, LINK_REMOTE_CL, probe(3), 201), 0);
    // Only the connectionless links come up; the reliable ones stay down.
    ASSERT_EQ(COM_LinkAdmin(LINK_RFU_CL, nullptr, ADMIN_UP), 0);
    ASSERT_EQ(COM_LinkAdmin(LINK_REMOTE_CL, nullptr, ADMIN_UP), 0);
    rfu().ok("send 02aa");     // the reliable link's (down: dropped there)
    rfu().ok("send 04bb");     // the connectionless link's
    remote().ok("send 01cc");  // SAP 1 of link 3 looks like a reliable-link address
    remote().ok("send 07dd");  // SAP 7: nobody's
    // Sent last, so its arrival shows that the line has moved past the two frames before it.
    remote().ok("send 04ee");
    ASSERT_TRUE(test_wait_for([] { return frames_on(LINK_REMOTE_CL).size() == 1 && frames_on(LINK_RFU_CL).size() == 1; }));
    // Time for a frame that should have been dropped to show up after all.
    DM_Delay(2000);
    // The legacy link hands over both bytes, while the far-end link below takes its SAP byte 04
    // off.
    EXPECT_EQ(frames_on(LINK_RFU_CL), std::vector<std::string>{bytes({0x04, 0xBB})});
    EXPECT_EQ(frames_on(LINK_REMOTE_CL), std::vector<std::string>{"\xee"});
    for (const Got &g : got_copy())
        EXPECT_EQ(g.dst, g.link == LINK_REMOTE_CL ? probe(3) : probe(1)) << "the owner of the frame's SAP";
    EXPECT_EQ(COM_LinkStatus(LINK_RFU_CL), -1) << "connectionless links never connect";
    EXPECT_EQ(COM_LinkStatus(40), -1) << "nor do links not built";
}

TEST_F(Stack, AConnectionlessLinkThatIsDownPassesNothingEitherWay)
{
    ASSERT_EQ(COM_Register(0, LINK_RFU_CL, probe(1), 201), 0);
    ASSERT_EQ(COM_CreateEntity(LINK_RFU_CL, probe(1)), 0);
    ENTITY_ID ctl = 0;
    ASSERT_EQ(DM_EntityFind("/comm-probe[1]/rfu-cl", &ctl), 0);
    rfu().ok("send 10");
    EXPECT_EQ(send(0, LINK_RFU_CL, "out"), -1);
    // The first frame must be dealt with while the link is down; if it were still on its way at
    // link-admin up, it could be delivered and counted.
    DM_Delay(2000);
    EXPECT_TRUE(frames_on(LINK_RFU_CL).empty());
    // Neither the dropped frame nor the refused send is counted.
    EXPECT_EQ(printed(LINK_RFU_CL, "audp", C_SHOW_STATS), "audp:rx=0,tx=0,rtx=0,err=0,disconnet=0\n");

    EXPECT_EQ(CMD_ExecCommand(ctl, "link-admin", "link-admin up"), 0);
    rfu().ok("send 11");
    ASSERT_TRUE(test_wait_for([] { return frames_on(LINK_RFU_CL).size() == 1; }));
    EXPECT_EQ(send(0, LINK_RFU_CL, "out"), 0);
    ASSERT_TRUE(rfu().wait_count("CL ", 1));
    // Bytes are counted: one received, 0x11, and the three of "out", as the legacy link adds no
    // SAP byte.
    EXPECT_EQ(printed(LINK_RFU_CL, "audp", C_SHOW_STATS), "audp:rx=1,tx=3,rtx=0,err=0,disconnet=0\n");
    EXPECT_EQ(CMD_ExecCommand(ctl, "link-admin", "link-admin audp down"), 0);
    EXPECT_EQ(send(0, LINK_RFU_CL, "out"), -1);
}

TEST_F(Stack, LinksAreBuiltOnceAndInTheirRanges)
{
    // An empty layer is enough here, since both calls that get it are refused.
    COM_LAYER spare{};
    EXPECT_EQ(COM_LinkCreate(LINK_LAST, "x", 0, &spare), -1);
    EXPECT_EQ(COM_LinkCreate(LINK_RFU_CO, "again", 1, &spare), -1);
    EXPECT_EQ(COM_LinkAttach(LINK_RFU_CO, sCOM_GetLink(LINK_RFU_CL)->top->dev_layer), -1);
    EXPECT_EQ(COM_CreateEthernetLink(8), -1);
    EXPECT_EQ(COM_CreateEthernetLink(3), -1);
    EXPECT_EQ(COM_CreateRfuEthLink(0, 0, 40, 0), -1);
    EXPECT_EQ(COM_CreateRemoteEthLink(0, 0, 39, 0), -1);
    // A connection-oriented link never makes the device; its connectionless partner does.
    EXPECT_EQ(COM_CreateRfuEthLink(1, 0, 8, 1), -1);
    // Built without a device at first; building link 24 below makes the device and puts it under
    // this link too.
    EXPECT_EQ(COM_CreateRfuEthLink(1, 0, 8, 0), 0);
    EXPECT_EQ(COM_CreateRfuEthLink(1, 0, 24, 1), 0);
    COM_LINK *co = sCOM_GetLink(8), *cl = sCOM_GetLink(24);
    ASSERT_NE(co, nullptr);
    ASSERT_NE(cl, nullptr);
    EXPECT_STREQ(co->name, "rfu-co-1");
    EXPECT_STREQ(cl->name, "rfu-cl-1");
    EXPECT_NE(co->top->dev_layer, nullptr);
    EXPECT_EQ(co->top->dev_layer, cl->top->dev_layer) << "one device under both";
    // The head of the device's list is offered a received frame first, so the reliable link can
    // claim its addresses before the connectionless one sees them, even though the device came
    // with link 24.
    EXPECT_EQ(co->top->dev_layer->layers, co->top) << "the reliable link first";
    EXPECT_EQ(COM_CreateRemoteEthLink(1, 0, 55, 0), 0);
    // The number in the name follows from the link number and not from the first argument, which
    // is 1 here.
    EXPECT_STREQ(sCOM_GetLink(55)->name, "remote-co-16");
}

}  // namespace
