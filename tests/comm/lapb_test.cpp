// The reliable link against the simulated outdoor unit and far-end unit: connection set-up,
// numbering, acknowledgement, one frame outstanding, repetition and disconnection when the
// line drops, corrupts or delays frames, or the peer refuses. Engine seconds pass twenty
// times faster, so the 1000 ms tick is 50 ms here.
#include "comm/comm_fixture.h"

#include <sstream>

using namespace comm_test;

namespace {

// Fields of the peer's record lines ("I a ns nr HEX").
std::vector<std::string> words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    std::string x;
    while (in >> x)
        w.push_back(x);
    return w;
}

std::string lapb_stats(int link) { return printed(link, "lapb", C_SHOW_STATS); }

bool stats_show(int link, const std::string &text)
{
    return test_wait_for([&] { return lapb_stats(link).find(text) != std::string::npos; });
}

TEST_F(Stack, InformationFramesAreNumberedModuloSevenAndAcknowledgedOneByOne)
{
    connect(LINK_RFU_CO, probe(1));
    EXPECT_EQ(rfu().rx_starting("SABM 1").size(), 1u);
    std::vector<std::string> sent;
    for (int i = 0; i < 9; ++i) {
        sent.push_back("frame-" + std::to_string(i));
        ASSERT_EQ(send(0, LINK_RFU_CO, sent.back()), 0) << i;
    }
    ASSERT_TRUE(rfu().wait_count("I ", 9));
    auto frames = rfu().rx_starting("I ");
    ASSERT_EQ(frames.size(), 9u);
    const int ns[] = {0, 1, 2, 3, 4, 5, 6, 0, 1};
    for (size_t i = 0; i < frames.size(); ++i) {
        auto w = words(frames[i]);
        SCOPED_TRACE(frames[i]);
        ASSERT_EQ(w.size(), 5u);
        EXPECT_EQ(w[1], "1");                       // address
        EXPECT_EQ(w[2], std::to_string(ns[i]));     // N(S)
        EXPECT_EQ(w[3], "0");                       // N(R): nothing received
        EXPECT_EQ(w[4], hex(sent[i]));              // legacy link: no SAP byte
    }
    EXPECT_TRUE(rfu().rx_starting("DUP").empty()) << "no frame went out twice";
    EXPECT_TRUE(stats_show(LINK_RFU_CO, "state:information transfer"));
    EXPECT_NE(lapb_stats(LINK_RFU_CO).find("queue length: 0"), std::string::npos);
}

TEST_F(Stack, PeerInformationFramesReachTheOwnerInOrderAndAreAcknowledged)
{
    connect(LINK_RFU_CO, probe(1));
    for (const char *h : {"a1", "a2", "a3"})
        rfu().ok(std::string("send-i ") + h);
    ASSERT_TRUE(test_wait_for([] { return frames_on(LINK_RFU_CO).size() == 3; }));
    EXPECT_EQ(frames_on(LINK_RFU_CO), (std::vector<std::string>{"\xa1", "\xa2", "\xa3"}));
    // Every one answered: the RRs carry the next N(S) expected.
    ASSERT_TRUE(rfu().wait_count("RR ", 3));
    EXPECT_EQ(rfu().rx_starting("RR "), (std::vector<std::string>{"RR 1 1", "RR 1 2", "RR 1 3"}));
    EXPECT_TRUE(test_wait_for([&] { return rfu().cmd("state").find("outstanding=0 queued=0") != std::string::npos; }));

    // A frame of the unit's own then rides on the numbers both sides have reached.
    ASSERT_EQ(send(0, LINK_RFU_CO, "z"), 0);
    ASSERT_TRUE(rfu().wait_count("I ", 1));
    EXPECT_EQ(rfu().rx_starting("I "), std::vector<std::string>{"I 1 0 3 7a"});
}

TEST_F(Stack, OnlyOneFrameIsOutstandingUntilThePeerAcknowledges)
{
    connect(LINK_RFU_CO, probe(1));
    rfu().ok("hold on");
    for (const char *d : {"one", "two", "three"})
        ASSERT_EQ(send(0, LINK_RFU_CO, d), 0);
    ASSERT_TRUE(rfu().wait_count("I ", 1));
    // Two ticks later still only the first: the others wait for its acknowledgement.
    DM_Delay(2000);
    EXPECT_EQ(rfu().rx_starting("I ").size(), 1u);
    EXPECT_NE(lapb_stats(LINK_RFU_CO).find("queue length: 3"), std::string::npos);
    EXPECT_NE(lapb_stats(LINK_RFU_CO).find("state:waiting ack"), std::string::npos);

    // The repetition is acknowledged; the rest follow in order, each once.
    rfu().ok("hold off");
    ASSERT_TRUE(rfu().wait_count("I ", 3));
    auto frames = rfu().rx_starting("I ");
    EXPECT_EQ(words(frames[0])[4], hex("one"));
    EXPECT_EQ(words(frames[1])[4], hex("two"));
    EXPECT_EQ(words(frames[2])[4], hex("three"));
    EXPECT_GE(rfu().rx_starting("DUP 1 0").size(), 1u) << "the first went out again";
    EXPECT_EQ(COM_LinkStatus(LINK_RFU_CO), 0);
}

TEST_F(Stack, AFrameLostOnTheLineIsRepeated)
{
    connect(LINK_RFU_CO, probe(1));
    rfu().ok("drop 1");
    ASSERT_EQ(send(0, LINK_RFU_CO, "lost-once"), 0);
    ASSERT_TRUE(rfu().wait_count("I ", 1));
    EXPECT_EQ(rfu().rx_starting("I "), std::vector<std::string>{"I 1 0 0 " + hex("lost-once")});
    EXPECT_TRUE(stats_show(LINK_RFU_CO, "rtx=1,"));
    EXPECT_TRUE(stats_show(LINK_RFU_CO, "state:information transfer"));
    EXPECT_EQ(events_on(LINK_RFU_CO, COM_LINK_DISCONNECTED), 0);
}

TEST_F(Stack, ThreeUnansweredRepetitionsDisconnectAndTheLinkComesBack)
{
    connect(LINK_RFU_CO, probe(1));
    rfu().ok("drop 4");
    ASSERT_EQ(send(0, LINK_RFU_CO, "never"), 0);
    ASSERT_TRUE(test_wait_for([] { return events_on(LINK_RFU_CO, COM_LINK_DISCONNECTED) == 1; }));
    EXPECT_TRUE(rfu().rx_starting("I ").empty());
    // The queued frame went with the connection; a new series of SABMs connects again.
    ASSERT_TRUE(test_wait_for([] { return events_on(LINK_RFU_CO, COM_LINK_CONNECTED) == 2; }));
    EXPECT_EQ(rfu().rx_starting("SABM").size(), 2u);
    EXPECT_TRUE(rfu().rx_starting("I ").empty()) << "nothing of the old queue is sent after reconnection";
    std::string stats = lapb_stats(LINK_RFU_CO);
    EXPECT_NE(stats.find("rtx=3,"), std::string::npos) << stats;
    EXPECT_NE(stats.find("disconnet=1"), std::string::npos) << stats;
}

TEST_F(Stack, ACorruptedFrameCountsADeviceErrorAndArrivesWhenRepeated)
{
    connect(LINK_RFU_CO, probe(1));
    ASSERT_EQ(COM_CreateEntity(LINK_RFU_CO, probe(1)), 0);
    ENTITY_ID ctl = 0;
    ASSERT_EQ(DM_EntityFind("/comm-probe[1]/rfu-co", &ctl), 0);
    rfu().ok("corrupt 1");
    rfu().ok("send-i 77");
    ASSERT_TRUE(test_wait_for([] { return frames_on(LINK_RFU_CO).size() == 1; }));
    EXPECT_EQ(frames_on(LINK_RFU_CO)[0], "\x77");
    uint32_t errors = 99;
    ASSERT_EQ(DM_IntGetByName(ctl, "device-error", 1, &errors, DO_DEF), 0);
    EXPECT_EQ(errors, 1u);
    EXPECT_EQ(rfu().cmd("state").substr(0, 11), "connected=1");
    EXPECT_NE(rfu().cmd("state").find("repeats=1"), std::string::npos);

    // "clear-device-error" sets it back through the same hook.
    EXPECT_EQ(CMD_ExecCommand(ctl, "clear-device-error", "clear-device-error"), 0);
    ASSERT_EQ(DM_IntGetByName(ctl, "device-error", 1, &errors, DO_DEF), 0);
    EXPECT_EQ(errors, 0u);
}

// Repetitions three to four seconds after a frame and acknowledgements six seconds late:
// the margins need a slower clock than the other cases.
struct SlowStack : Stack {
    SlowStack() { scale = "0.2"; }
};

TEST_F(SlowStack, LateAcknowledgementsMeetARepetitionButNothingIsDeliveredTwice)
{
    connect(LINK_RFU_CO, probe(1));
    rfu().ok("delay 6000");
    ASSERT_EQ(send(0, LINK_RFU_CO, "slow"), 0);
    rfu().ok("send-i 5a");
    ASSERT_TRUE(rfu().wait_count("DUP ", 1));
    ASSERT_TRUE(stats_show(LINK_RFU_CO, "state:information transfer"));
    EXPECT_EQ(rfu().rx_starting("I ").size(), 1u);
    ASSERT_TRUE(test_wait_for([] { return frames_on(LINK_RFU_CO).size() == 1; }));
    DM_Delay(8000);
    EXPECT_EQ(frames_on(LINK_RFU_CO), std::vector<std::string>{"\x5a"});
    EXPECT_EQ(events_on(LINK_RFU_CO, COM_LINK_DISCONNECTED), 0);
    // The acknowledgement delay is measured from the last transmission.
    std::string stats = lapb_stats(LINK_RFU_CO);
    size_t at = stats.find("max rtt: ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(std::atoi(stats.c_str() + at + 9), 400) << stats;
}

TEST_F(Stack, APeerThatRefusesIsAskedAgainInSeriesAndNeverConnected)
{
    rfu().ok("refuse on");
    ASSERT_EQ(COM_Register(0, LINK_RFU_CO, probe(1), 200), 0);
    ASSERT_EQ(COM_LinkAdmin(LINK_RFU_CO, "lapb", ADMIN_UP), 0);
    // A series is one SABM and three repetitions; the fifth starts the next series.
    ASSERT_TRUE(rfu().wait_count("SABM ", 5));
    EXPECT_EQ(COM_LinkStatus(LINK_RFU_CO), -1);
    EXPECT_EQ(send(0, LINK_RFU_CO, "refused"), -1);
    EXPECT_EQ(events_on(LINK_RFU_CO, COM_LINK_CONNECTED), 0);
}

TEST_F(Stack, APeerSabmDropsTheConnectionWhichThisSideSetsUpAgain)
{
    connect(LINK_RFU_CO, probe(1));
    rfu().ok("hold on");
    ASSERT_EQ(send(0, LINK_RFU_CO, "pending"), 0);
    ASSERT_TRUE(rfu().wait_count("I ", 1));
    rfu().ok("hold off");
    rfu().ok("send 012f");
    ASSERT_TRUE(test_wait_for([] { return events_on(LINK_RFU_CO, COM_LINK_DISCONNECTED) == 1; }));
    ASSERT_TRUE(rfu().wait_count("UA 1", 1));
    ASSERT_TRUE(test_wait_for([] { return events_on(LINK_RFU_CO, COM_LINK_CONNECTED) == 2; }));
    EXPECT_EQ(rfu().rx_starting("SABM").size(), 2u);
    DM_Delay(5000);
    // The old frame never goes out again: after the peer's reset it would be a new "I".
    EXPECT_EQ(rfu().rx_starting("I ").size(), 1u) << "the queue was emptied by the peer's SABM";
    EXPECT_NE(test_unit_log().find("lapb disconnection by peer sabm lapb"), std::string::npos);
}

TEST_F(Stack, AdminDownDisconnectsAtTheNextTickWithoutCountingIt)
{
    connect(LINK_RFU_CO, probe(1));
    ASSERT_EQ(COM_LinkAdmin(LINK_RFU_CO, nullptr, ADMIN_DOWN), 0);
    ASSERT_TRUE(test_wait_for([] { return events_on(LINK_RFU_CO, COM_LINK_DISCONNECTED) == 1; }));
    EXPECT_EQ(COM_LinkStatus(LINK_RFU_CO), -1);
    EXPECT_EQ(send(0, LINK_RFU_CO, "down"), -1);
    std::string stats = lapb_stats(LINK_RFU_CO);
    EXPECT_NE(stats.find("disconnet=0"), std::string::npos) << stats;
    EXPECT_NE(stats.find("admin state:down"), std::string::npos) << stats;
    // Frames for a link that is down are taken off the line and dropped.
    rfu().ok("send-i 99");
    DM_Delay(4000);
    EXPECT_TRUE(frames_on(LINK_RFU_CO).empty());
}

TEST_F(Stack, AnAddressSetByConfigurationLastsUntilTheNextDisconnection)
{
    connect(LINK_RFU_CO, probe(1));
    ASSERT_EQ(COM_Config(LINK_RFU_CO, "lapb", C_ADDRESS, 2), 0);
    ASSERT_EQ(send(0, LINK_RFU_CO, "two"), 0);
    ASSERT_TRUE(rfu().wait_count("I ", 1));
    EXPECT_EQ(words(rfu().rx_starting("I ")[0])[1], "2");
    rfu().ok("send 012f");
    ASSERT_TRUE(test_wait_for([] { return events_on(LINK_RFU_CO, COM_LINK_CONNECTED) == 2; }));
    ASSERT_EQ(send(0, LINK_RFU_CO, "one"), 0);
    ASSERT_TRUE(rfu().wait_count("I ", 2));
    EXPECT_EQ(words(rfu().rx_starting("I ")[1])[1], "1");
    EXPECT_EQ(rfu().rx_starting("SABM"), (std::vector<std::string>{"SABM 1", "SABM 1"}));
}

// The far-end unit's reliable link carries the SAP byte inside its information field, and
// its events reach every SAP owner at that owner's priority.
// A peer that comes back on a line of its own (its simulator restarted: a new pty behind the
// device node): the unit finds the device failed and opens it again; the peer's SABM ends the
// old connection, a new one is made, and frames pass both ways.
TEST_F(Stack, ALineWhoseDeviceFailsIsOpenedAgainAndTheLinkComesBack)
{
    const struct {
        const char *device;
        int link;
        const char *sap;  // the SAP byte the line carries ("" on the outdoor unit's legacy link)
    } lines[] = {{"rfu", LINK_RFU_CO, ""}, {"remote", LINK_REMOTE_CO, "00"}};
    for (const auto &l : lines) {
        SCOPED_TRACE(l.device);
        std::unique_ptr<SimLink> &peer = l.link == LINK_RFU_CO ? rfu_ : remote_;
        connect(l.link, probe(1));
        size_t mark = test_unit_log_mark();
        peer.reset();
        peer = std::make_unique<SimLink>(l.device);
        std::string dev = std::string(l.device) + ": /dev/" + l.device;
        ASSERT_TRUE(test_wait_for([&] { return test_unit_log_since(mark).find(dev + " opened again") != std::string::npos; }))
            << test_unit_log_since(mark);
        EXPECT_NE(test_unit_log_since(mark).find(dev + " failed ("), std::string::npos);
        // The peer, started afresh, asks for the link: the old connection ends, a new one is made.
        peer->ok("send 012f");
        ASSERT_TRUE(test_wait_for([&] { return events_on(l.link, COM_LINK_CONNECTED) == 2; }))
            << test_unit_log_since(mark);
        peer->forget();
        ASSERT_EQ(send(0, l.link, "after"), 0);
        EXPECT_TRUE(peer->wait_count("I ", 1));
        peer->ok("send-i " + std::string(l.sap) + hex("back"));
        EXPECT_TRUE(test_wait_for([&] {
            std::vector<std::string> f = frames_on(l.link);
            return f.size() == 1 && f[0] == "back";
        }));
    }
}

TEST_F(Stack, FarEndLinkEventsReachEverySapAndFramesCarryTheSap)
{
    ASSERT_EQ(COM_Register(0, LINK_REMOTE_CO, probe(1), 200), 0);
    ASSERT_EQ(COM_Register(5, LINK_REMOTE_CO, probe(2), 0), 0);
    EXPECT_EQ(COM_LinkStatus(LINK_REMOTE_CO), -1);
    ASSERT_EQ(COM_LinkAdmin(LINK_REMOTE_CO, nullptr, ADMIN_UP), 0);
    ASSERT_TRUE(test_wait_for([] {
        return events_on(LINK_REMOTE_CO, COM_LINK_CONNECTED, probe(1)) == 1 &&
               events_on(LINK_REMOTE_CO, COM_LINK_CONNECTED, probe(2)) == 1;
    }));
    for (const Got &g : got_copy())
        EXPECT_EQ(g.source, NOTIFY_THREAD);

    ASSERT_EQ(send(5, LINK_REMOTE_CO, "zz"), 0);
    ASSERT_TRUE(remote().wait_count("I ", 1));
    EXPECT_EQ(remote().rx_starting("I "), std::vector<std::string>{"I 1 0 0 057a7a"});
    remote().ok("send-i 05" + hex("hi"));
    ASSERT_TRUE(test_wait_for([] { return frames_on(LINK_REMOTE_CO).size() == 1; }));
    for (const Got &g : got_copy()) {
        if (g.cmd == COM_DATA_IND) {
            EXPECT_EQ(g.dst, probe(2));
        }
    }
    EXPECT_EQ(frames_on(LINK_REMOTE_CO)[0], "hi");
}

}  // namespace
