// Outdoor units and far-end units reached through an Ethernet-side interface (links 8..71):
// the test plays that interface: its send hook records what the devices hand on, its
// flow-control function says when they may, and received bytes enter through the entry
// points.
#include "comm/comm_fixture.h"

using namespace comm_test;

namespace {

// Drives the Ethernet-side device layer from both ends without a real interface. Outgoing frames
// pass from a SAP through the link and device to hook(), which records them by device name;
// incoming bytes enter through the receive functions and come out as probe notifications. The busy
// flag, read by flow(), holds frames back in the device queues until a test clears it. The fixture
// starts the engine, creates the links, installs the hooks and only then brings the connectionless
// links up; the reliable one is raised by its own test.
struct Sent {
    std::string device;
    std::string bytes;
};
// Allocated and never freed, so engine threads that still send while the process exits do not
// touch destroyed objects.
std::mutex &sent_m = *new std::mutex();
std::vector<Sent> &sent = *new std::vector<Sent>();
std::atomic<int> busy{0};
std::atomic<uintptr_t> fc_arg_seen{0};

int hook(COM_DEV_LAYER *dev, const uint8_t *buf, int len)
{
    std::lock_guard<std::mutex> g(sent_m);
    // Copies the bytes, so the record does not depend on how long the device keeps its buffer.
    sent.push_back({dev->desc->name, std::string(reinterpret_cast<const char *>(buf), size_t(len))});
    return 1;
}

int flow(int slot, int dev_no, uintptr_t arg)
{
    fc_arg_seen = arg;
    // Only slot 2, device 1 can be held back. Nonzero means wait, so with busy set to 1 its frames
    // stay queued.
    return slot == 2 && dev_no == 1 ? busy.load() : 0;
}

std::vector<std::string> sent_by(const char *device)
{
    std::lock_guard<std::mutex> g(sent_m);
    std::vector<std::string> out;
    for (const Sent &s : sent)
        if (s.device == device)
            out.push_back(s.bytes);
    return out;
}

// The outdoor unit's framing of data, as its own side would send it.
std::string framed(const std::string &data)
{
    // A throwaway device is enough for the encoder, which hands its output to the callback in
    // pieces that are joined here. Expected values built this way follow the stack's own framing;
    // the first test pins that framing down with literal bytes.
    COM_DEV_LAYER dev{};
    RFU_DEV_DATA rfu{};
    sRFU_InitData(&rfu, &dev);
    COM_FRAME *f = frame_of(data);
    std::string out;
    sRFU_Encode(&rfu, f, 0, [](void *arg, const uint8_t *b, int n) {
        static_cast<std::string *>(arg)->append(reinterpret_cast<const char *>(b), size_t(n));
    }, &out);
    COM_FrameFree(f);
    return out;
}

constexpr int RFU_CO = 9, RFU_CL = 25, REMOTE_CO = 41, REMOTE_CL = 57;

struct EthAttached : ::testing::Test {
    void SetUp() override
    {
        unit_mkdirs(unit_path("/tmp"));
        unit_mkdirs(unit_path("/var/log"));
        ASSERT_EQ(DM_Init(build, 0), 0);
        // Two devices a slot: slot 2, device 1 is entry 5 of each kind's table.
        ASSERT_EQ(COM_CreateRfuEthLink(2, 1, RFU_CO, 0), 0);
        ASSERT_EQ(COM_CreateRfuEthLink(2, 1, RFU_CL, 1), 0);
        ASSERT_EQ(COM_CreateRemoteEthLink(2, 1, REMOTE_CO, 0), 0);
        ASSERT_EQ(COM_CreateRemoteEthLink(2, 1, REMOTE_CL, 1), 0);
        ASSERT_EQ(COM_DevSendRegister("rfu", hook), 0);
        ASSERT_EQ(COM_DevSendRegister("remote", hook), 0);
        EXPECT_EQ(COM_DevSendRegister("nothing", hook), -1);
        for (int link : {RFU_CL, REMOTE_CL}) {
            const char *dev = link == RFU_CL ? "rfu" : "remote";
            ASSERT_EQ(COM_Config(link, dev, C_SLOT_SIZE, 2), 0);
            // 77 is only a marker: flow() stores the argument it is given, and the first test
            // checks that this value came through.
            ASSERT_EQ(COM_Config(link, dev, C_FC_ARG, 77), 0);
            // Configuration values are integers, so the function travels as its address and has to
            // keep exactly the signature the device calls.
            ASSERT_EQ(COM_Config(link, dev, C_FC_FUNC, reinterpret_cast<uintptr_t>(flow)), 0);
            ASSERT_EQ(COM_Register(0, link, probe(1), 201), 0);
            ASSERT_EQ(COM_LinkAdmin(link, nullptr, ADMIN_UP), 0);
        }
        // A second SAP with another owner on the same link lets the receive test tell whether a
        // frame went to the owner of its SAP or merely to the link's first one.
        ASSERT_EQ(COM_Register(4, REMOTE_CL, probe(2), 201), 0);
    }
};

TEST_F(EthAttached, FramesGoOutThroughTheHookFramedForTheOutdoorUnitAndAsTheyAreForTheFarEnd)
{
    ASSERT_EQ(send(0, RFU_CL, "abc"), 0);
    ASSERT_EQ(send(4, REMOTE_CL, "xyz"), 0);
    ASSERT_TRUE(test_wait_for([] { return sent_by("rfu").size() == 1 && sent_by("remote").size() == 1; }));
    EXPECT_EQ(sent_by("rfu")[0], bytes({0xC0, 'a', 'b', 'c', 0x8C, 0x4C, 0xC0}));
    // The far end's frame begins with the SAP number, here 4, and has no delimiters around it.
    EXPECT_EQ(sent_by("remote")[0], "\x04xyz");
    EXPECT_EQ(fc_arg_seen.load(), 77u);
}

TEST_F(EthAttached, ReceivedBytesReachTheLinksOfTheirDevice)
{
    std::string in = framed("hello");
    // A piece of the stream at a time: the frame ends with the piece that holds its END.
    ASSERT_EQ(RFU_ETH_Receive(2, 1, reinterpret_cast<const uint8_t *>(in.data()), 3), 0);
    ASSERT_EQ(RFU_ETH_Receive(2, 1, reinterpret_cast<const uint8_t *>(in.data()) + 3, int(in.size()) - 3), 0);
    // The literal is split because f and a are hexadecimal digits and would otherwise be read as
    // part of the \x04 escape.
    std::string far = "\x04" "far";
    ASSERT_EQ(REMOTE_ETH_Receive(2, 1, reinterpret_cast<const uint8_t *>(far.data()), int(far.size())), 0);
    EXPECT_EQ(RFU_ETH_Receive(2, 0, reinterpret_cast<const uint8_t *>(in.data()), int(in.size())), -1)
        << "no such device";
    ASSERT_TRUE(test_wait_for([] { return frames_on(RFU_CL).size() == 1 && frames_on(REMOTE_CL).size() == 1; }));
    EXPECT_EQ(frames_on(RFU_CL)[0], "hello");
    EXPECT_EQ(frames_on(REMOTE_CL)[0], "far");
    for (const Got &g : got_copy())
        EXPECT_EQ(g.dst, g.link == REMOTE_CL ? probe(2) : probe(1)) << "the owner of the frame's SAP";
}

TEST_F(EthAttached, WhileFlowControlSaysWaitTenFramesWaitAndDrainOldestFirst)
{
    busy = 1;
    size_t mark = test_unit_log_mark();
    // f0 to f9 fill the ten places and f10 is dropped. Every send still returns 0, as the device
    // decides only after the caller has been answered.
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(send(0, RFU_CL, "f" + std::to_string(i)), 0) << "the device's refusal is not the caller's";
    COM_FRAME *urgent = frame_of("urgent");
    ASSERT_TRUE(test_wait_for([&] {
        return test_unit_log_since(mark).find("RFU msg queue is full, slot = 2, dev = 1") != std::string::npos;
    }));
    EXPECT_TRUE(sent_by("rfu").empty());
    // The queue is full: even a frame of priority 10 is refused now.
    ASSERT_EQ(COM_SendUrgent(0, RFU_CL, urgent, 10), 0);
    // Gives the urgent frame time to be refused while the queue is still full; with busy cleared
    // at once it could find a free place.
    DM_Delay(200);
    busy = 0;
    ASSERT_TRUE(test_wait_for([] { return sent_by("rfu").size() == 10; }));
    // Waits past the tenth frame so that an eleventh, kept by mistake, would show up in the count.
    DM_Delay(200);
    auto out = sent_by("rfu");
    ASSERT_EQ(out.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(out[size_t(i)], framed("f" + std::to_string(i))) << i;
}

TEST_F(EthAttached, AFrameOfPriorityTenWaitsAtTheFrontOnlyForTheOutdoorUnit)
{
    busy = 1;
    ASSERT_EQ(send(0, RFU_CL, "first"), 0);
    ASSERT_EQ(send(4, REMOTE_CL, "first"), 0);
    ASSERT_EQ(COM_SendUrgent(0, RFU_CL, frame_of("urgent"), 10), 0);
    ASSERT_EQ(COM_SendUrgent(4, REMOTE_CL, frame_of("urgent"), 10), 0);
    // Both frames have to be queued before the hold is lifted, otherwise "first" could leave
    // before "urgent" arrives and the order would prove nothing.
    DM_Delay(200);
    busy = 0;
    ASSERT_TRUE(test_wait_for([] { return sent_by("rfu").size() == 2 && sent_by("remote").size() == 2; }));
    EXPECT_EQ(sent_by("rfu"), (std::vector<std::string>{framed("urgent"), framed("first")}));
    EXPECT_EQ(sent_by("remote"), (std::vector<std::string>{"\x04" "first", "\x04" "urgent"}));
}

TEST_F(EthAttached, TheReliableLinkConnectsAcrossTheInterface)
{
    ASSERT_EQ(COM_Register(0, RFU_CO, probe(3), 200), 0);
    ASSERT_EQ(COM_LinkAdmin(RFU_CO, nullptr, ADMIN_UP), 0);
    ASSERT_TRUE(test_wait_for([] { return !sent_by("rfu").empty(); }));
    // The link opens by sending this frame on its own. The test then plays the peer and feeds in
    // the answer, and only that answer brings the connected event.
    EXPECT_EQ(sent_by("rfu")[0], framed(bytes({0x01, 0x2F})));
    std::string ua = framed(bytes({0x01, 0x23}));
    ASSERT_EQ(RFU_ETH_Receive(2, 1, reinterpret_cast<const uint8_t *>(ua.data()), int(ua.size())), 0);
    ASSERT_TRUE(test_wait_for([] { return events_on(RFU_CO, COM_LINK_CONNECTED) == 1; }));
    EXPECT_EQ(COM_LinkStatus(RFU_CO), 0);
    EXPECT_EQ(events_on(RFU_CL, COM_LINK_CONNECTED), 0) << "the connectionless partner has no events";
}

}  // namespace
