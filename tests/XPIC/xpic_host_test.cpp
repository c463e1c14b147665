// The pure parts of XPIC: the 16-byte message, the bookkeeping of sent and received
// messages, the insufficient-configuration decision, the communication-status debounce,
// the host record and its timers, and the host's mute policy and recovery reports.
#include "XPIC/xpic_internal.h"
#include "XPIC/xsm_port_fake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The four fields go out in the order type, channel, status, number, each as a 32-bit word with
// its high byte first. The number 0x102 needs two bytes, so a swapped byte order would show in the
// last word as something other than 0, 0, 1, 2.
TEST(XpicMessage, EncodesBigEndianAndRefusesShortFrames)
{
    uint8_t out[XPIC_MSG_LEN];
    XPIC_MsgEncode({1, 0, 5, 0x102}, out);
    const uint8_t want[XPIC_MSG_LEN] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 1, 2};
    EXPECT_EQ(0, std::memcmp(out, want, sizeof want));
    // The nines match no field of the encoded message, so a decode that fails after writing part
    // of its result would be noticed.
    XPIC_REMOTE_MSG msg{9, 9, 9, 9};
    EXPECT_EQ(-1, XPIC_MsgDecode(out, 15, &msg));
    EXPECT_EQ(9u, msg.type);  // untouched
    // The length is a minimum and not an exact size: a 20-byte frame decodes from its first 16
    // bytes and the rest is ignored.
    uint8_t longer[20] = {};
    std::memcpy(longer, out, sizeof out);
    ASSERT_EQ(0, XPIC_MsgDecode(longer, sizeof longer, &msg));
    EXPECT_EQ(1u, msg.type);
    EXPECT_EQ(0u, msg.channel);
    EXPECT_EQ(5u, msg.status);
    EXPECT_EQ(0x102u, msg.num);
    // The text is the status as three binary digits, so 5 reads "101"; 8 would need a fourth digit
    // and gets the error text instead.
    EXPECT_STREQ("101", XPIC_StatusText(5));
    EXPECT_STREQ("INVALID STATUS", XPIC_StatusText(8));
}

// One record runs through all the steps, so the number and the loopback flags left by one send
// affect the next.
TEST(XpicMessage, SendNumbersMasksAndBlocks)
{
    XPIC_USER_DATA ud;
    XPIC_REMOTE_MSG msg{};
    ASSERT_EQ(1, XPIC_PrepareSend(ud, XPIC_MSG_STATUS, 7, &msg));
    EXPECT_EQ(1u, msg.num);  // the first message carries 1
    EXPECT_EQ(7u, msg.status);
    ud.masterRfLoopback = 1;
    ASSERT_EQ(1, XPIC_PrepareSend(ud, XPIC_MSG_STATUS, 7, &msg));
    EXPECT_EQ(6u, msg.status);  // own loopback clears bit 0
    // Only one loopback is set at a time, so that each mask shows alone: here 7 (111) loses bit 1
    // and becomes 5 (101).
    ud.masterRfLoopback = 0;
    ud.slaveIfLoopback = 1;
    ASSERT_EQ(1, XPIC_PrepareSend(ud, XPIC_MSG_RECOVERY, 7, &msg));
    EXPECT_EQ(5u, msg.status);
    EXPECT_EQ(1, ud.lastSentType);
    ud.msgNum = 255;
    ASSERT_EQ(1, XPIC_PrepareSend(ud, XPIC_MSG_STATUS, 0, &msg));
    EXPECT_EQ(0u, msg.num);  // 255 is followed by 0
    // An unknown type is an error, -1, whereas a blocked send below returns 0: nothing to send,
    // but no failure.
    EXPECT_EQ(-1, XPIC_PrepareSend(ud, 2, 0, &msg));
    ud.blockRemoteMsg = 1;  // "2+2-hsb"
    // A blocked send must not use up a number, so the counter is compared with its value from
    // before the call.
    uint32_t before = ud.msgNum;
    EXPECT_EQ(0, XPIC_PrepareSend(ud, XPIC_MSG_STATUS, 7, &msg));
    EXPECT_EQ(before, ud.msgNum);
}

// The rows share one record and depend on their order, since a message is judged against the
// number accepted before it. Only an equal number marks a repeat: 0 after 4 is taken, which lets
// the sender's counter wrap from 255 to 0, and the same 0 again is dropped.
TEST(XpicMessage, ReceiveDropsRepeatsAndLoopedChannels)
{
    struct Case {
        const char *what;
        XPIC_REMOTE_MSG msg;
        uint32_t channel;
        int accepted;
        uint32_t event, value;
    };
    const Case cases[] = {
        {"first status on link 3", {0, 1, 7, 1}, 1, 1, REMOTE_STATUS, 7},
        {"same number through the slaves", {0, 0, 7, 1}, 0, 0, 0, 0},
        {"new number, same status", {0, 1, 7, 2}, 1, 1, REMOTE_STATUS, 7},
        {"recovery", {1, 1, 5, 3}, 1, 1, RECOVERY_STATUS, 5},
        {"unknown type", {4, 1, 5, 4}, 1, 0, 0, 0},
        {"number 0 after 4", {0, 1, 3, 0}, 1, 1, REMOTE_STATUS, 3},
        {"number 0 again", {0, 1, 3, 0}, 1, 0, 0, 0},
    };
    XPIC_USER_DATA ud;
    for (const Case &c : cases) {
        // The 99s differ from every expected event and value, so an accepted message that leaves
        // an output unwritten fails the row.
        uint32_t event = 99, value = 99;
        EXPECT_EQ(c.accepted, XPIC_AcceptReceived(ud, c.msg, c.channel, &event, &value)) << c.what;
        if (c.accepted == 1) {
            EXPECT_EQ(c.event, event) << c.what;
            EXPECT_EQ(c.value, value) << c.what;
        }
    }
    // An RF loopback on the master channel: link 3 is ignored, and every accepted status
    // counts as having bit 0 set.
    ud.masterRfLoopback = 1;
    uint32_t event = 0, value = 0;
    // The numbers 10 and 11 are both new, so this refusal comes from the loopback and not from the
    // repeat check. The next message has status 4 (100), which becomes 5 (101) with bit 0 set.
    EXPECT_EQ(0, XPIC_AcceptReceived(ud, {0, 1, 4, 10}, 1, &event, &value));
    EXPECT_EQ(1, XPIC_AcceptReceived(ud, {0, 0, 4, 11}, 0, &event, &value));
    EXPECT_EQ(5u, value);
}

// The alarm follows only the step between zero and non-zero, while the event follows every change
// to another non-zero word. Thus 0x004 to 0x044 reports an event without raising again, and the
// return to 0 clears without an event.
TEST(XpicInsufficient, RaisesOnceClearsAndReportsEachNewWord)
{
    struct Case {
        uint32_t last, status;
        bool raise, clear, event;
    };
    const Case cases[] = {
        {0, 0, false, false, false},   {0, 0x004, true, false, true},   {0x004, 0x004, false, false, false},
        {0x004, 0x044, false, false, true}, {0x044, 0, false, true, false},
    };
    for (const Case &c : cases) {
        bool raise = false, clear = false, event = false;
        XPIC_InsuffDecide(c.last, c.status, &raise, &clear, &event);
        EXPECT_EQ(c.raise, raise) << c.last << " -> " << c.status;
        EXPECT_EQ(c.clear, clear) << c.last << " -> " << c.status;
        EXPECT_EQ(c.event, event) << c.last << " -> " << c.status;
    }
}

// The communication-status debounce reads a scripted sequence.
std::vector<uint8_t> reads;
size_t next_read = 0;
int waits = 0;
// Past its end the script repeats its last value, so a debounce that reads too often ends with a
// wrong count instead of reading out of bounds. The script must hold at least one value.
int scripted(uint8_t *v)
{
    *v = next_read < reads.size() ? reads[next_read] : reads.back();
    next_read++;
    return 0;
}
void count_wait() { waits++; }

// Here 0 is up and 1 is down. Only a change from up to down is checked again: five equal reads
// have four waits between them, and a single up read ends the series, as in {1, 0} with two reads
// and one wait.
TEST(XpicCommStatus, DownHoldsOnlyAfterFiveReads)
{
    struct Case {
        const char *what;
        uint8_t last;
        std::vector<uint8_t> seq;
        uint8_t result;
        int reads, waits;
    };
    const std::vector<Case> cases = {
        {"up stays up", 0, {0}, 0, 1, 0},
        {"one down read then up", 0, {1, 0}, 0, 2, 1},
        {"five down reads", 0, {1, 1, 1, 1, 1, 1}, 1, 5, 4},
        {"up accepted at once", 1, {0}, 0, 1, 0},
        {"repeated down at once", 1, {1}, 1, 1, 0},
    };
    for (const Case &c : cases) {
        reads = c.seq;
        next_read = 0;
        waits = 0;
        EXPECT_EQ(c.result, XPIC_DebounceCommStatus(c.last, scripted, count_wait)) << c.what;
        EXPECT_EQ(size_t(c.reads), next_read) << c.what;
        EXPECT_EQ(c.waits, waits) << c.what;
    }
}

class XsmHost : public ::testing::Test {
protected:
    void SetUp() override { fake_install(); }
    void TearDown() override { fake_remove(); }
};

TEST_F(XsmHost, RecordTemplateAndBounds)
{
    EXPECT_EQ(1, XSM_HOST_Get(0, XSM_ATTR_CURR_STATE, 0));
    EXPECT_EQ(7, XSM_HOST_Get(0, XSM_ATTR_PREV_STATE, 0));
    EXPECT_EQ(-1, XSM_HOST_Get(0, XSM_ATTR_XPIC_MUTE, 1));
    EXPECT_EQ(1, XSM_HOST_Get(0, XSM_ATTR_REMOTE_TX_ON, 0));
    EXPECT_EQ(8, XSM_HOST_Get(0, XSM_ATTR_MAX_RETRIES, 0));
    EXPECT_EQ(3, XSM_HOST_Get(0, XSM_ATTR_MUTE_TIMER_FACTOR, 0));
    EXPECT_EQ(10, XSM_HOST_GetTimer(0, XSM_TIMER_MUTE, XSM_TIMER_BASE));
    EXPECT_EQ(-1, XSM_HOST_Get(0, XSM_ATTR_NONE, 0));  // attribute 21 names no field
    EXPECT_EQ(-1, XSM_HOST_Set(0, XSM_ATTR_NONE, 0, 1));
    // Each of these calls has one argument out of range: the attribute, the index within it, then
    // the host, of which only 0 exists.
    EXPECT_EQ(-1, XSM_HOST_Get(0, 26, 0));
    EXPECT_EQ(-1, XSM_HOST_Get(0, XSM_ATTR_ODU_UP, 2));
    EXPECT_EQ(-1, XSM_HOST_Get(1, XSM_ATTR_CURR_STATE, 0));
    EXPECT_EQ(-1, XSM_HOST_Init(1));
    EXPECT_EQ(0, XSM_HOST_Increment(0, XSM_ATTR_WARM_TICKS, 0));
    EXPECT_EQ(1, XSM_HOST_Increment(0, XSM_ATTR_WARM_TICKS, 0));
    // Not every attribute is a counter, and incrementing one that is not is refused.
    EXPECT_EQ(-1, XSM_HOST_Increment(0, XSM_ATTR_LOS, 0));
    EXPECT_EQ(-1, XSM_TimerStop(0, 4));
}

TEST_F(XsmHost, TimerExpiresTimeoutTicksAfterStartAndKeepsAModifiedTimeout)
{
    XSM_TimerStart(0, XSM_TIMER_MUTE);
    int expired_at = 0;
    // The loop runs two ticks past the expected ten, so a late expiry is reported as 11 or 12 and
    // a missing one as 0.
    for (int tick = 1; tick <= 12 && expired_at == 0; tick++) {
        XSM_TimerTick(0, XSM_TIMER_MUTE);
        if (XSM_TimerIsExpired(0, XSM_TIMER_MUTE) != 0)
            expired_at = tick;
    }
    EXPECT_EQ(10, expired_at);
    EXPECT_EQ(0, XSM_TimerIsRunning(0, XSM_TIMER_MUTE));
    XSM_TimerModifyExpire(0, XSM_TIMER_MUTE, 30);
    XSM_TimerStart(0, XSM_TIMER_MUTE);
    EXPECT_EQ(30, XSM_HOST_GetTimer(0, XSM_TIMER_MUTE, XSM_TIMER_TIMEOUT));  // survives restart
    XSM_TimerStop(0, XSM_TIMER_MUTE);
    EXPECT_EQ(10, XSM_HOST_GetTimer(0, XSM_TIMER_MUTE, XSM_TIMER_TIMEOUT));  // stop restores the base
    // A new base while the timer runs restarts it and, in recovery, resets the retries.
    XSM_TimerStart(0, XSM_TIMER_MUTE);
    XSM_TimerTick(0, XSM_TIMER_MUTE);
    XSM_HOST_Set(0, XSM_ATTR_CURR_STATE, 0, XSM_STATE_XRSM_RECOVERY);
    // A count other than 0 is needed for the reset to be seen.
    XSM_HOST_Set(0, XSM_ATTR_RETRY_COUNT, 0, 3);
    XSM_TimerModifyBaseTimeExpire(0, XSM_TIMER_MUTE, 20);
    EXPECT_EQ(1, XSM_HOST_GetTimer(0, XSM_TIMER_MUTE, XSM_TIMER_COUNT));
    EXPECT_EQ(20, XSM_HOST_GetTimer(0, XSM_TIMER_MUTE, XSM_TIMER_TIMEOUT));
    EXPECT_EQ(0, XSM_HOST_Get(0, XSM_ATTR_RETRY_COUNT, 0));
}

// In these rows, status 4, 5 and 7 have bit 2 set, and then bit 1 decides for radio 0, the slave
// channel, and bit 0 for radio 1. So 5 (101) mutes radio 0 and un-mutes radio 1, and 4 (100) mutes
// both. Status 0 un-mutes both. In the mute values 2 is muted and 3 is sending, and a radio
// already in the wanted state is not written.
TEST_F(XsmHost, StatusAppliesMutesWithRespectForTheUsersMute)
{
    struct Case {
        const char *what;
        uint32_t status;
        int user[2], rfu[2];
        int ignore_user, sw_comm;
        Lines writes;
    };
    const std::vector<Case> cases = {
        {"5 mutes the slave channel, un-mutes the master", 5, {3, 3}, {3, 2}, 0, 1, {"rfu 0 2", "rfu 1 3"}},
        {"0 un-mutes both", 0, {3, 3}, {2, 2}, 0, 1, {"rfu 1 3", "rfu 0 3"}},
        {"7 with both already sending", 7, {3, 3}, {3, 3}, 0, 1, {}},
        {"the user's mute stays", 0, {2, 2}, {2, 2}, 0, 1, {}},
        {"a mute request still mutes", 4, {2, 3}, {3, 3}, 0, 1, {"rfu 0 2", "rfu 1 2"}},
        {"ignoring the user's mute", 7, {2, 2}, {2, 2}, 1, 1, {"rfu 0 3", "rfu 1 3"}},
        {"slave channel untouched without the slave", 0, {3, 3}, {2, 2}, 0, 0, {"rfu 1 3"}},
    };
    for (const Case &c : cases) {
        // A new fake for each row keeps the mutes and recorded writes of one row out of the next.
        fake_install();
        FakeWorld &w = fake();
        w.user_mute[0] = c.user[0];
        w.user_mute[1] = c.user[1];
        w.rfu_mute[0] = c.rfu[0];
        w.rfu_mute[1] = c.rfu[1];
        w.sw_comm = c.sw_comm;
        XSM_HOST_Set(0, XSM_ATTR_IGNORE_USER_MUTE, 0, c.ignore_user);
        XSM_HOST_RemoteXpicStatusHandler(0, c.status);
        // The lists are compared in order, so the sequence of the writes counts too: status 0
        // un-mutes radio 1 before radio 0.
        EXPECT_EQ(c.writes, fake_take()) << c.what;
    }
    fake_install();
    XSM_HOST_Set(0, XSM_ATTR_BLOCK_RFU_MUTE, 0, 1);
    // Radio 1 starts muted so that status 0 has something to un-mute; otherwise an empty list
    // would prove nothing about the block.
    fake().rfu_mute[1] = 2;
    XSM_HOST_RemoteXpicStatusHandler(0, 0);
    EXPECT_EQ(Lines{}, fake_take()) << "debug-block-rfu-mute";
    fake_install();
    fake().user_read_fails = 1;
    // When the user's mute cannot be read, the call returns an error to its caller.
    EXPECT_EQ(-1, XSM_HOST_MuteLocalRfu(0, 1, 1));
}

// Status 5 has bit 1 clear and is reported as a mute, 7 has it set and is reported as an un-mute.
TEST_F(XsmHost, RecoveryReportsNeedEventsEnabled)
{
    XSM_HOST_SetEventRemoteRecoveryStatus(0, 5);
    EXPECT_TRUE(fake().events.empty());
    EXPECT_EQ(1, XSM_HOST_Get(0, XSM_ATTR_REMOTE_TX_ON, 0));  // unchanged while disabled
    XSM_HOST_Set(0, XSM_ATTR_EVENTS_ENABLE, 0, 1);
    XSM_HOST_SetEventRemoteRecoveryStatus(0, 5);
    // The repeated status adds no second event, since only a change is reported.
    XSM_HOST_SetEventRemoteRecoveryStatus(0, 5);
    // The text gives the retry count plus one, so a count of 2 reads "Try #3".
    XSM_HOST_Set(0, XSM_ATTR_RETRY_COUNT, 0, 2);
    XSM_HOST_SetEventRemoteRecoveryStatus(0, 7);
    const Lines want = {"Remote Tx Mute (Try #1) was set by XPIC Recovery on slave-channel Radio",
                        "Remote Tx Un-mute (Try #3) was set by XPIC Recovery on slave-channel Radio"};
    EXPECT_EQ(want, fake().events);
}

}  // namespace
