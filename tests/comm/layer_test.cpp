// The layer chain and a device's queue and threads, on a link of the test's own whose device
// holds its sender thread at a gate: queue order by priority, the ten-message queue, init
// requests that never reach a device, function calls on the sender thread, configuration
// by name and the layer trace.
#include "comm/comm_fixture.h"

#include <algorithm>
#include <condition_variable>
#include <fcntl.h>

using namespace comm_test;

namespace {

// Runs a real layer chain over a fake device whose request hook blocks on each data request until
// the gate opens, so a case can fill the queue behind a frame that is being sent. The fixture
// builds link 60 from one AUDP layer and the gated device, and starts the device's threads. The
// hook logs commands and frame contents in the shared Gate, under its mutex, and the cases read
// them back from the test thread. A case that needs a busy sender calls hold_first before it
// queues anything else, then open_gate to let the queue drain.
constexpr int LINK = 60;

// State shared by the test thread and the device's sender thread; m guards all of it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;
    std::vector<std::string> frames;
    std::vector<int> commands;
};
// Allocated and never destroyed, so a device thread still running at process exit does not meet a
// dead mutex.
Gate &gate = *new Gate();

// Called for the requests that reach the device. The command is logged before any waiting, so a
// held frame's DATA_REQ is already in the list.
int gated_request(COM_DEV_LAYER *, int cmd, void *arg)
{
    std::unique_lock<std::mutex> lock(gate.m);
    gate.commands.push_back(cmd);
    if (cmd == DATA_REQ) {
        auto *f = static_cast<COM_FRAME *>(arg);
        gate.waiting++;
        gate.cv.notify_all();
        // The wait gives up the mutex, so the test can read the gate's state while the frame is
        // held.
        gate.cv.wait(lock, [] { return gate.open; });
        gate.waiting--;
        // The bytes are copied out first because the frame is freed here: a data request hands it
        // over to the device.
        gate.frames.emplace_back(reinterpret_cast<char *>(COM_FrameData(f)), size_t(COM_FrameLen(f)));
        COM_FrameFree(f);
    }
    return cmd == CONFIG_REQ ? DATA_TAKEN : DATA_PASS;
}

// The receiving side: it sleeps and reports nothing, so no frame ever comes up from this device.
int idle_wait(COM_DEV_LAYER *, COM_FRAME *)
{
    DM_Delay(60000);
    return DATA_PENDING;
}

const COM_DEV_DESC gated_desc = {gated_request, idle_wait, 0, "gated", 100, 2};

// One way only: nothing here sets open back to false, so hold_first works only while the gate has
// not yet been opened in the process.
void open_gate()
{
    std::lock_guard<std::mutex> lock(gate.m);
    gate.open = true;
    gate.cv.notify_all();
}

size_t seen_frames()
{
    std::lock_guard<std::mutex> lock(gate.m);
    return gate.frames.size();
}

struct Chain : ::testing::Test {
    COM_DEV_LAYER *dev = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(DM_Init(nullptr, 0), 0);
        dev = COM_CreateDevLayer(&gated_desc);
        COM_LAYER *audp = AUDP_CreateLayer();
        ASSERT_EQ(COM_LinkCreate(LINK, "gated-cl", 0, audp), 0);
        ASSERT_EQ(COM_LinkAttach(LINK, dev), 0);
        ASSERT_EQ(COM_Request(LINK, INIT_REQ, nullptr), 0);
        ASSERT_EQ(sCOM_StartDevice(dev), 0);
        // The link comes up last, once the device is attached and started; a link that is down
        // refuses to send.
        ASSERT_EQ(COM_LinkAdmin(LINK, nullptr, ADMIN_UP), 0);
    }
    // Lets the sender thread go even when a case stopped early with a frame still at the gate.
    void TearDown() override { open_gate(); }
    // The sender thread holds the first frame at the gate.
    void hold_first()
    {
        ASSERT_EQ(send(0, LINK, "first"), 0);
        std::unique_lock<std::mutex> lock(gate.m);
        // Once waiting is 1 the first frame has left the queue, so what is sent next counts
        // against an empty one.
        ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(10), [] { return gate.waiting == 1; }));
    }
};

TEST_F(Chain, AFrameOfPriorityTenOvertakesTheQueuedOnes)
{
    hold_first();
    ASSERT_EQ(send(0, LINK, "plain-a"), 0);
    ASSERT_EQ(send(0, LINK, "plain-b"), 0);
    COM_FRAME *urgent = frame_of("urgent");
    ASSERT_EQ(COM_SendUrgent(0, LINK, urgent, 10), 0);
    open_gate();
    ASSERT_TRUE(test_wait_for([] { return seen_frames() == 4; }));
    std::lock_guard<std::mutex> lock(gate.m);
    // Lengths are given because each frame starts with its SAP byte, here 0, which would end a C
    // string at once.
    EXPECT_EQ(gate.frames, (std::vector<std::string>{std::string("\0first", 6), std::string("\0urgent", 7),
                                                     std::string("\0plain-a", 8), std::string("\0plain-b", 8)}));
}

TEST_F(Chain, AFullDeviceQueueRefusesAtOnceAndTheCallerKeepsItsFrame)
{
    hold_first();
    // Ten messages fill the queue exactly; the first frame is at the gate and takes no place in
    // it.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(send(0, LINK, "q" + std::to_string(i)), 0) << i;
    size_t mark = test_unit_log_mark();
    COM_FRAME *extra = frame_of("extra");
    EXPECT_EQ(COM_Send(0, LINK, extra), -1);
    EXPECT_EQ(COM_FrameLen(extra), 5) << "the frame comes back as it was given, without its SAP byte";
    COM_FrameFree(extra);
    EXPECT_NE(test_unit_log_since(mark).find("send message to gated failed because"), std::string::npos)
        << test_unit_log_since(mark);
    open_gate();
    // The held frame and the ten queued ones; the refused one never arrives.
    EXPECT_TRUE(test_wait_for([] { return seen_frames() == 11; }));
}

// Stores the source number of the thread it runs on; the caller starts the value at -1 to tell
// when it has run.
void mark_done(void *arg) { static_cast<std::atomic<int> *>(arg)->store(DM_GetSource()); }

TEST_F(Chain, InitRequestsStopAboveTheDeviceAndFunctionsRunOnItsSenderThread)
{
    open_gate();
    EXPECT_EQ(COM_Request(LINK, INIT_REQ, nullptr), 0);
    EXPECT_EQ(COM_Request(LINK, STAT_REQ, nullptr), 0);
    // Messages are served in order: once the function ran, everything before it was seen.
    auto *ran = new std::atomic<int>(-1);
    ASSERT_EQ(COM_RequestFunc(sCOM_GetLink(LINK)->top, mark_done, ran), 0);
    ASSERT_TRUE(test_wait_for([&] { return ran->load() != -1; }));
    // The thread that serves the device's queue reports this source number.
    EXPECT_EQ(ran->load(), SRC_COMM_RECEIVER);
    std::lock_guard<std::mutex> lock(gate.m);
    // Init rx and tx of the device's own threads, then the statistic request; no init request.
    EXPECT_EQ(std::count(gate.commands.begin(), gate.commands.end(), INIT_REQ), 0);
    EXPECT_EQ(std::count(gate.commands.begin(), gate.commands.end(), STAT_REQ), 1);
    delete ran;
}

TEST_F(Chain, ConfigurationReachesTheNamedLayersAndTheDevice)
{
    COM_LINK *link = sCOM_GetLink(LINK);
    // A name that matches no layer is no error: the call returns 0 and changes nothing.
    EXPECT_EQ(COM_Config(LINK, "nothing", 0, 1), 0);
    EXPECT_EQ(link->top->trace.load(), 0);
    EXPECT_EQ(dev->trace.load(), 0);

    // A second layer pushed on top: the chain walks both, top first.
    COM_LAYER *top = AUDP_CreateLayer();
    ASSERT_EQ(COM_LayerAdd(LINK, top), 0);
    EXPECT_EQ(link->top, top);
    // The new layer was pushed after SetUp brought the link up, so it needs its own; the name
    // matches both AUDP layers.
    EXPECT_EQ(COM_LinkAdmin(LINK, "audp", ADMIN_UP), 0);
    EXPECT_EQ(printed(LINK, nullptr, C_SHOW_STATS), "audp:rx=0,tx=0,rtx=0,err=0,disconnet=0\n"
                                                   "audp:rx=0,tx=0,rtx=0,err=0,disconnet=0\n");

    // Trace on everywhere, the lines on standard output.
    EXPECT_EQ(COM_Config(LINK, nullptr, 0, 1), 0);
    EXPECT_EQ(top->trace.load(), 1);
    EXPECT_EQ(top->lower->trace.load(), 1);
    EXPECT_EQ(dev->trace.load(), 1);
    std::string out_path = unit_path("/trace.out");
    // Flushed before and after the switch of descriptor 1, so that text still buffered does not
    // end up on the wrong side.
    std::fflush(stdout);
    int saved = dup(1);
    int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    open_gate();
    EXPECT_EQ(send(2, LINK, "abcdefg"), 0);
    EXPECT_TRUE(test_wait_for([] { return seen_frames() == 1; }));
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string trace = test_read_file(out_path);
    // Both layers show the same bytes, so the SAP byte is there before the top one. Only the first
    // five of the eight are dumped: 5 x 3 = 15 columns, then 43 spaces up to column 58.
    EXPECT_EQ(trace, "layer audp - command data request\n0000: 02 61 62 63 64 " + std::string(43, ' ') +
                         ".abcd\nlayer audp - command data request\n0000: 02 61 62 63 64 " + std::string(43, ' ') +
                         ".abcd\n");
    // tx counts bytes: seven of data and the SAP byte.
    EXPECT_EQ(printed(LINK, nullptr, C_SHOW_STATS), "audp:rx=0,tx=8,rtx=0,err=0,disconnet=0\n"
                                                   "audp:rx=0,tx=8,rtx=0,err=0,disconnet=0\n");

    // Structural misuse.
    COM_LAYER spare{};
    EXPECT_EQ(COM_LayerAdd(LINK_LAST, &spare), -1);
    EXPECT_EQ(COM_LayerAdd(59, &spare), -1);
    EXPECT_EQ(COM_Request(59, DATA_REQ, nullptr), -1);
    EXPECT_EQ(COM_Config(LINK_LAST, nullptr, 0, 1), -1);
    EXPECT_EQ(COM_LinkAttach(LINK, dev), -1) << "the bottom layer stands on a device already";
}

}  // namespace
