// The master and slave XPIC state machines driven in-process, event by event, against a
// recording port: their transitions, what they send the far end each second, the recovery
// procedure's timeline and the slave's loss of its master.
#include "XPIC/xsm.h"
#include "XPIC/xsm_port_fake.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Lines = std::vector<std::string>;

uint32_t mstate() { return uint32_t(XSM_HOST_Get(0, XSM_ATTR_CURR_STATE, 0)); }
void ev(uint32_t event, uint32_t value = 0) { XSM_MASTER_EventHandler(0, event, value); }
void tick() { ev(EVENT_1_SEC_UPDATE); }

// Only the messages to the far end, in order.
Lines sends(const Lines &log)
{
    Lines out;
    // Searching from position 0 alone makes rfind a prefix test, so a line that merely contains
    // "send " further on is left out.
    std::copy_if(log.begin(), log.end(), std::back_inserter(out), [](const std::string &l) { return l.rfind("send ", 0) == 0; });
    return out;
}

class XsmMaster : public ::testing::Test {
protected:
    // The recording port, its world and the machines' records outlive a single test, so each test
    // starts by renewing them and ends by taking the port away.
    void SetUp() override { fake_install(); }
    void TearDown() override { fake_remove(); }

    // Cold start with XPIC on both channels, both outdoor units and the backplane up.
    void bring_to_idle()
    {
        // Idle needs both channels enabled, both outdoor units up and the backplane up; leaving
        // one out keeps the machine in the single-channel state. The final take drops the lines
        // logged on the way, so a test compares only what its own events cause. A failed assertion
        // returns from this helper but not from the test that called it.
        ev(XPIC_ENABLE, 1);
        ev(XPIC_ENABLE, 0);
        ev(IDU_ODU_COMM_UP, 1);
        ev(IDU_ODU_COMM_UP, 0);
        ev(MASTER_SLAVE_SW_COMM_UP);
        ev(MASTER_SLAVE_HW_COMM_UP);
        ASSERT_EQ(uint32_t(XSM_STATE_XPIC_IDLE), mstate());
        fake_take();
    }
};

TEST_F(XsmMaster, ColdStartReachesIdleAndSendsSeven)
{
    ev(XPIC_ENABLE, 1);
    EXPECT_EQ(uint32_t(XSM_STATE_XPIC_SINGLE_CHANNEL), mstate());
    EXPECT_EQ((Lines{"modem-enable 1", "xpi 1"}), fake_take());
    ev(XPIC_ENABLE, 0);
    ev(IDU_ODU_COMM_UP, 1);
    ev(IDU_ODU_COMM_UP, 0);
    EXPECT_EQ(uint32_t(XSM_STATE_XPIC_SINGLE_CHANNEL), mstate());  // no backplane yet
    fake_take();
    // The backplane's hardware event completes the conditions by itself here: no software-up event
    // is sent, and the port's software read answers 1.
    ev(MASTER_SLAVE_HW_COMM_UP);
    EXPECT_EQ(uint32_t(XSM_STATE_XPIC_IDLE), mstate());
    EXPECT_EQ((Lines{"send S 7", "xpi 0"}), fake_take());
    // Entering idle starts both block timers. They hold back what follows, which is why the
    // recovery tests below either tick them out or stop them first.
    EXPECT_EQ(1, XSM_TimerIsRunning(0, XSM_TIMER_BLOCK_LOS));
    EXPECT_EQ(1, XSM_TimerIsRunning(0, XSM_TIMER_BLOCK_XRSM_MSG));
    tick();
    EXPECT_EQ(Lines{"send S 7"}, sends(fake_take()));
}

// The slave channel's enable arriving after everything else is up still ends in idle.
TEST_F(XsmMaster, ALateEnableOfTheLastChannelReachesIdle)
{
    ev(XPIC_ENABLE, 0);
    ev(IDU_ODU_COMM_UP, 0);
    ev(IDU_ODU_COMM_UP, 1);
    ev(MASTER_SLAVE_SW_COMM_UP);
    ev(MASTER_SLAVE_HW_COMM_UP);
    EXPECT_EQ(uint32_t(XSM_STATE_XPIC_SINGLE_CHANNEL), mstate());
    fake_take();
    // The order of the log matters: the modem is enabled first, then the far end is told 7, and
    // the XPI mute is lifted last.
    ev(XPIC_ENABLE, 1);
    EXPECT_EQ(uint32_t(XSM_STATE_XPIC_IDLE), mstate());
    EXPECT_EQ((Lines{"modem-enable 1", "send S 7", "xpi 0"}), fake_take());
}

TEST_F(XsmMaster, SingleChannelStatusFollowsTheReadyChannels)
{
    // Index 0 is the slave channel and index 1 the master channel. A channel counts only when it
    // is enabled and its outdoor unit is up, so {1, 1} with {0, 0} has none ready and gives 4,
    // while {0, 1} with {0, 1} gives 5.
    struct Case {
        const char *what;
        int enabled[2], odu[2];
        const char *status;
    };
    const Case cases[] = {
        {"master channel only", {0, 1}, {0, 1}, "send S 5"},
        {"slave channel only", {1, 0}, {1, 0}, "send S 6"},
        {"enabled, no outdoor unit", {1, 1}, {0, 0}, "send S 4"},
    };
    for (const Case &c : cases) {
        // Each case needs its own fresh world and host record, or the attributes and log lines of
        // the case before would carry over. The state is set directly, so no transition adds lines
        // to the expected one.
        fake_install();
        XSM_SetFsmState(0, XSM_STATE_XPIC_SINGLE_CHANNEL);
        for (int ch = 0; ch < 2; ch++) {
            XSM_HOST_Set(0, XSM_ATTR_XPIC_ENABLED, ch, c.enabled[ch]);
            XSM_HOST_Set(0, XSM_ATTR_ODU_UP, ch, c.odu[ch]);
        }
        tick();
        EXPECT_EQ(Lines{c.status}, fake_take()) << c.what;
    }
}

TEST_F(XsmMaster, SlaveOutdoorUnitDownLeavesIdleOnce)
{
    bring_to_idle();
    // Losing channel 0 leaves only the master channel ready, hence status 5. The mute is logged
    // before the status on the way out, the reverse of entering idle, and the next tick repeats
    // the status without muting again.
    ev(IDU_ODU_COMM_DOWN, 0);
    EXPECT_EQ(uint32_t(XSM_STATE_XPIC_SINGLE_CHANNEL), mstate());
    EXPECT_EQ((Lines{"xpi 1", "send S 5"}), fake_take());
    tick();
    EXPECT_EQ(Lines{"send S 5"}, fake_take());
}

TEST_F(XsmMaster, RecoveryWaitsForTheBlockTimerAndTakesTheSlaveChannelFirst)
{
    bring_to_idle();
    fake().lop[0] = fake().lop[1] = 0;  // LOP on both channels
    // The block timer started on entering idle covers four ticks with LOP present; the fifth lets
    // recovery begin.
    for (int i = 1; i <= 4; i++) {
        tick();
        EXPECT_EQ(uint32_t(XSM_STATE_XPIC_IDLE), mstate()) << "tick " << i;
    }
    fake_take();
    tick();
    EXPECT_EQ(uint32_t(XSM_STATE_XRSM_RECOVERY), mstate());
    EXPECT_EQ(0, XSM_HOST_Get(0, XSM_ATTR_RECOVERY_CHANNEL, 0));
    // The fifth tick first sends the idle status and only then changes state, so S 7 and R 5
    // appear in the same second. Channel 0 is chosen although both channels have LOP.
    EXPECT_EQ((Lines{"send S 7", "send R 5", "xpi 1", "pvg 1"}), fake_take());
}

TEST_F(XsmMaster, RecoveryTimelineUntilTheRetriesAreUsedUp)
{
    // The factor multiplies the mute time at each retry: 2 s, then 2 * 2 = 4 s. The first mute
    // starts with the tick that enters recovery, so its R 7 falls on recovery tick 2. The second
    // starts on tick 3 and its R 7 falls on tick 7. With two retries allowed, tick 8 mutes again
    // and no further test follows.
    XSM_TimerModifyBaseTimeExpire(0, XSM_TIMER_MUTE, 2);
    XSM_MASTER_SetMaxRetries(0, 2);
    XSM_SetMuteTimerMulFactor(0, 2);
    XSM_HOST_Set(0, XSM_ATTR_EVENTS_ENABLE, 0, 1);
    bring_to_idle();
    // Without this stop the LOP would have to last through the block time, and the single tick
    // below would still find the machine idle.
    XSM_TimerStop(0, XSM_TIMER_BLOCK_LOS);
    fake().lop[0] = 0;
    tick();
    ASSERT_EQ(uint32_t(XSM_STATE_XRSM_RECOVERY), mstate());
    fake_take();
    // Per tick: what goes to the far end. Muted 2 s, tested 1 s, muted 4 s, tested 1 s, then
    // muted for good until the LOP clears.
    const Lines want[] = {{"send R 5"}, {"send R 7"}, {"send R 5"}, {"send R 5"}, {"send R 5"},
                          {"send R 5"}, {"send R 7"}, {"send R 5"}, {"send R 5"}};
    for (size_t i = 0; i < std::size(want); i++) {
        tick();
        EXPECT_EQ(want[i], sends(fake_take())) << "recovery tick " << i + 1;
    }
    EXPECT_EQ(2, XSM_HOST_Get(0, XSM_ATTR_RETRY_COUNT, 0));
    // Once the retries are used up the mute stays, so a clearing LOP must still send one R 7 to
    // lift it. The machine returns to idle, but the event text calls this an external event and
    // not a success.
    fake().lop[0] = 1;
    tick();
    EXPECT_EQ(Lines{"send R 7"}, sends(fake_take()));
    EXPECT_EQ(uint32_t(XSM_STATE_XPIC_IDLE), mstate());
    const Lines texts = {"XPIC Recovery started on slave-channel Radio ",
                         "Remote Tx Mute (Try #1) was set by XPIC Recovery on slave-channel Radio",
                         "Remote Tx Un-mute (Try #1) was set by XPIC Recovery on slave-channel Radio",
                         "Remote Tx Mute (Try #2) was set by XPIC Recovery on slave-channel Radio",
                         "Remote Tx Un-mute (Try #2) was set by XPIC Recovery on slave-channel Radio",
                         "XPIC Recovery Finished Unsuccessfully on slave-channel Radio. Remote Mute was Set.",
                         "XPIC Recovery on slave-channel Radio Stopped Due to an External Event"};
    // The texts are compared exactly, including the space that ends the first one.
    EXPECT_EQ(texts, fake().events);
}

TEST_F(XsmMaster, LopClearingWhileMutedEndsRecoverySuccessfully)
{
    XSM_HOST_Set(0, XSM_ATTR_EVENTS_ENABLE, 0, 1);
    bring_to_idle();
    XSM_TimerStop(0, XSM_TIMER_BLOCK_LOS);
    fake().lop[1] = 0;  // master channel only
    tick();
    ASSERT_EQ(uint32_t(XSM_STATE_XRSM_RECOVERY), mstate());
    EXPECT_EQ(1, XSM_HOST_Get(0, XSM_ATTR_RECOVERY_CHANNEL, 0));
    fake().lop[1] = 1;
    fake_take();
    tick();
    EXPECT_EQ(uint32_t(XSM_STATE_XPIC_IDLE), mstate());
    // Leaving recovery undoes its entry: both local settings go back to 0 before the far end is
    // told to unmute. Success is reported here because the LOP cleared during the first mute, with
    // retries still left.
    EXPECT_EQ((Lines{"xpi 0", "pvg 0", "send R 7"}), fake_take());
    EXPECT_EQ("XPIC Recovery started on master-channel Radio", fake().events.front());
    EXPECT_EQ("XPIC Recovery Finished Successfully on master-channel Radio", fake().events.back());
}

TEST_F(XsmMaster, XrsmDisableAndEnableAndTheTwoPlusTwoPair)
{
    bring_to_idle();
    XSM_TimerStop(0, XSM_TIMER_BLOCK_LOS);
    fake().lop[0] = 0;
    tick();
    ASSERT_EQ(uint32_t(XSM_STATE_XRSM_RECOVERY), mstate());
    fake_take();
    // Disabling in the middle of a recovery also undoes the local settings, but the far end gets
    // the ordinary status S 7 here and not R 7.
    ev(XRSM_DISABLE, 0);
    EXPECT_EQ(uint32_t(XSM_STATE_XRSM_DISABLED), mstate());
    EXPECT_EQ((Lines{"xpi 0", "pvg 0", "send S 7"}), fake_take());
    tick();
    EXPECT_EQ(Lines{"send S 7"}, sends(fake_take()));
    // While the 2+2 attribute is set an enable is ignored and not remembered: after the attribute
    // is cleared, it takes a second enable to reach idle.
    XSM_HOST_Set(0, XSM_ATTR_PROTECTION22, 0, 1);
    ev(XRSM_ENABLE, 1);
    EXPECT_EQ(uint32_t(XSM_STATE_XRSM_DISABLED), mstate());
    XSM_HOST_Set(0, XSM_ATTR_PROTECTION22, 0, 0);
    ev(XRSM_ENABLE, 0);
    EXPECT_EQ(uint32_t(XSM_STATE_XPIC_IDLE), mstate());
}

TEST_F(XsmMaster, RecoveryMessagesIgnoredForFiveSecondsAfterTheUserUnmutes)
{
    bring_to_idle();
    fake().rfu_mute[0] = fake().rfu_mute[1] = 3;
    // Entering idle started this timer too. Stopping it leaves the user's unmute as the thing that
    // holds the message back.
    XSM_TimerStop(0, XSM_TIMER_BLOCK_XRSM_MSG);
    ev(USER_UNMUTE, 0);
    ev(RECOVERY_STATUS, 5);
    EXPECT_EQ(Lines{}, fake_take());
    for (int i = 0; i < 5; i++)
        tick();
    fake_take();
    // The same message that left the log empty before the five ticks now sets the radio of channel
    // 0 to 2.
    ev(RECOVERY_STATUS, 5);
    EXPECT_EQ(Lines{"rfu 0 2"}, fake_take());
}

TEST_F(XsmMaster, WarmStartLeavesInitOnThe241stTick)
{
    ev(XPIC_WARM_ENABLE, 1);
    // The 240 ticks must leave the state alone, and one more ends the wait. With one channel
    // enabled and no links up, the machine then goes to single-channel and not to idle.
    for (int i = 0; i < 240; i++)
        tick();
    EXPECT_EQ(uint32_t(XSM_STATE_XPIC_INIT), mstate());
    tick();
    EXPECT_EQ(uint32_t(XSM_STATE_XPIC_SINGLE_CHANNEL), mstate());
    EXPECT_EQ(-1, XSM_SetFsmState(0, 7));
    EXPECT_EQ(-1, XSM_MASTER_SetFsmEvent(0, 18, 0));
}

class XsmSlave : public ::testing::Test {
protected:
    void SetUp() override { fake_install(); }
    void TearDown() override { fake_remove(); }
    uint32_t state()
    {
        uint32_t s = 0;
        XSM_SLAVE_GetFsmState(&s);
        return s;
    }
};

TEST_F(XsmSlave, ColdHardwareUpGoesToSlaveModeAtOnce)
{
    XSM_SLAVE_EventHandler(MASTER_SLAVE_HW_COMM_UP, 0);
    EXPECT_EQ(uint32_t(XSM_STATE_SLAVE), state());
    // The log was not taken after the hardware event, so this single line also proves that
    // entering slave mode logged nothing; the sync goes out when the software link comes up.
    XSM_SLAVE_EventHandler(MASTER_SLAVE_SW_COMM_UP, 0);
    EXPECT_EQ(Lines{"sync 0 5 0 0 0"}, fake_take());
    // Software down with the backplane up changes nothing; both down loses the master.
    XSM_SLAVE_EventHandler(XPIC_ENABLE, 0);
    XSM_SLAVE_EventHandler(MASTER_SLAVE_SW_COMM_DN, 0);
    EXPECT_EQ(uint32_t(XSM_STATE_SLAVE), state());
    fake_take();
    XSM_SLAVE_EventHandler(MASTER_SLAVE_HW_COMM_DN, 0);
    EXPECT_EQ(uint32_t(XSM_STATE_ENABLED_NO_MASTER), state());
    EXPECT_EQ(Lines{"slave-xpi 2"}, fake_take());
    XSM_SLAVE_EventHandler(EVENT_1_SEC_UPDATE, 0);
    EXPECT_EQ(Lines{"send S 6"}, fake_take());
}

TEST_F(XsmSlave, WarmRestartWithoutMasterSendsSixAfter121Ticks)
{
    XSM_SLAVE_EventHandler(XPIC_WARM_ENABLE, 0);
    for (int i = 0; i < 120; i++)
        XSM_SLAVE_EventHandler(EVENT_1_SEC_UPDATE, 0);
    EXPECT_EQ(uint32_t(XSM_STATE_SLAVE_INIT), state());
    XSM_SLAVE_EventHandler(EVENT_1_SEC_UPDATE, 0);
    EXPECT_EQ(uint32_t(XSM_STATE_ENABLED_NO_MASTER), state());
    EXPECT_EQ(Lines{}, fake_take());  // no XPI mute after a warm restart
    // The tick that gives up on the master sends nothing itself; the status to the far end starts
    // one tick later.
    XSM_SLAVE_EventHandler(EVENT_1_SEC_UPDATE, 0);
    EXPECT_EQ(Lines{"send S 6"}, fake_take());
}

TEST_F(XsmSlave, DisabledWithoutMasterTakesOnlyAColdEnable)
{
    XSM_SLAVE_SetFsmState(XSM_STATE_DISABLED_NO_MASTER);
    XSM_SLAVE_EventHandler(EVENT_1_SEC_UPDATE, 0);
    EXPECT_EQ(Lines{"send S 0"}, fake_take());
    XSM_SLAVE_EventHandler(XPIC_WARM_ENABLE, 0);
    EXPECT_EQ(uint32_t(XSM_STATE_DISABLED_NO_MASTER), state());
    XSM_SLAVE_EventHandler(XPIC_ENABLE, 0);
    EXPECT_EQ(uint32_t(XSM_STATE_ENABLED_NO_MASTER), state());
    EXPECT_EQ(Lines{"slave-modem-enable"}, fake_take());
    // These three notifications log nothing when they arrive. What they report is kept and reaches
    // the master in the sync sent when the software link comes up, which is why its fields differ
    // from the cold-start sync above.
    XSM_SLAVE_NotifyHandler(XSM_EVENT_RF_LOOPBACK, 1);
    XSM_SLAVE_NotifyHandler(USER_UNMUTE, 1);
    XSM_SLAVE_NotifyHandler(IDU_ODU_COMM_UP, 0);
    XSM_SLAVE_EventHandler(MASTER_SLAVE_SW_COMM_UP, 0);
    EXPECT_EQ(Lines{"sync 2 4 1 1 0"}, fake_take());
    EXPECT_EQ(-1, XSM_SLAVE_SetFsmState(7));
}

}  // namespace
