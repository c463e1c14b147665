/*
 * Checks how messages reach the notify callbacks of entity instances: the ordinary per-instance
 * queue with its limit, flush, sync and drain, the subscriptions that turn a parameter set into
 * messages, and the separate high-priority queue. A typical test creates a type whose callback
 * records what it gets, makes an instance with ready(), starts the engines, sends, and waits with
 * DM_NotifySync before it reads seen_copy(). A sync is itself a recorded message, so expected
 * counts include it. Tests about queue contents hold back start(), since queued messages stay put
 * until the engines run.
 */
#include "engine/vrex.h"
#include "engine/engine_fixture.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <thread>

using namespace engine_test;

namespace {

class Notify : public Engines {};

int slow_notify(ENTITY_ID dst, ENTITY_ID sender, const char *param, int index, uint32_t cookie, int type,
                void *data)
{
    // Three messages take about 90 ms this way, so a sync that returned too early would find fewer
    // than the four records the test expects.
    DM_Delay(30);
    return record_notify(dst, sender, param, index, cookie, type, data);
}

}  // namespace

TEST_F(Notify, QueueTakesOneHundredThousandMessagesThenRefusesWithError21)
{
    ASSERT_EQ(DM_CreateEntity("tq", "", nullptr, nullptr, nullptr, record_notify, nullptr), 0);
    ENTITY_ID id = ready("tq", 1);
    // Engines are not started: everything stays queued.
    for (int i = 0; i < MAX_NOTIFY_QUEUE_SIZE - 1; ++i)
        ASSERT_EQ(DM_SendNotification(0, id, 50, 0, nullptr), 0) << i;
    // 99,999 messages are queued here, one short of the limit. The check turns to 1 with the
    // 100,000th, which is still accepted; the send after it is the first to be refused.
    EXPECT_EQ(sDM_CheckQueueLimit(id), 0);
    EXPECT_EQ(DM_SendNotification(0, id, 50, 0, nullptr), 0);  // the 100000th
    EXPECT_EQ(sDM_CheckQueueLimit(id), 1);
    tree_test::take_errno();
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(DM_SendNotification(0, id, 50, 0, nullptr), -1);
    EXPECT_EQ(tree_test::take_errno(), 21);
    EXPECT_NE(test_unit_log_since(mark).find("notify limit (100000) crossed in tq"), std::string::npos);
    // Once a crossing: the next refusals of the full queue set their code and write nothing.
    mark = test_unit_log_mark();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(DM_SendNotification(0, id, 50, 0, nullptr), -1);
        EXPECT_EQ(tree_test::take_errno(), 21);
    }
    EXPECT_EQ(test_unit_log_since(mark), "");
    EXPECT_EQ(DM_NotifyCount(id), MAX_NOTIFY_QUEUE_SIZE);
    // A flush drops them all undelivered.
    EXPECT_EQ(DM_NotifyFlush(id), 0);
    EXPECT_EQ(DM_NotifyCount(id), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    // The flushed instance takes messages again. The sync is the one record, which shows that none
    // of the 100,000 dropped messages was kept back for delivery.
    EXPECT_EQ(DM_NotifySync(id), 0);
    ASSERT_EQ(seen_count(), 1u);
    EXPECT_EQ(seen_copy()[0].type, NOTIFY_SYNC);
}

TEST_F(Notify, SyncReturnsAfterEveryEarlierMessageWasHandled)
{
    ASSERT_EQ(DM_CreateEntity("ts", "", nullptr, nullptr, nullptr, slow_notify, nullptr), 0);
    ENTITY_ID id = ready("ts", 1);
    ASSERT_NO_FATAL_FAILURE(start());
    for (uint32_t i = 1; i <= 3; ++i) {
        uint8_t word[4];
        // The loop value travels as the payload so that order can be checked: 2 is stored as 00 00
        // 00 02 and must come back from the second record.
        be_put32(word, i);
        ASSERT_EQ(DM_SendNotification(id, id, 60, 4, word), 0);
    }
    ASSERT_EQ(DM_NotifySync(id), 0);
    auto s = seen_copy();
    ASSERT_EQ(s.size(), 4u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s[i].type, 60);
        EXPECT_EQ(be_get32(s[i].data.data()), i + 1);
        EXPECT_EQ(s[i].source, NOTIFY_THREAD);
    }
    EXPECT_EQ(s[3].type, NOTIFY_SYNC);
}

TEST_F(Notify, UndeliverableDestinationsRefuseAndDeletionReleasesSyncWaiters)
{
    ASSERT_EQ(DM_CreateEntity("tu", "", nullptr, nullptr, nullptr, record_notify, nullptr), 0);
    int fresh = DM_CreateInstance("tu", 0, 1);  // Init not run
    ASSERT_GT(fresh, 0);
    EXPECT_EQ(DM_SendNotification(0, ENTITY_ID(fresh), 50, 0, nullptr), -1);
    ENTITY_ID inhibited = ready("tu", 2);
    sDM_Lock();
    sDM_GetObj(inhibited)->state |= DM_STATE_INHIBIT;
    sDM_Unlock();
    EXPECT_EQ(DM_SendNotification(0, inhibited, 50, 0, nullptr), -1);
    EXPECT_EQ(DM_SendNotification(0, 4999, 50, 0, nullptr), -1);

    // Engines stopped: a sync waits behind a queued message until the instance goes.
    ENTITY_ID id = ready("tu", 3);
    ASSERT_EQ(DM_SendNotification(0, id, 50, 0, nullptr), 0);
    std::atomic<int> sync_result{1};
    // The sync blocks, so it needs its own thread. sync_result starts at 1, which is neither
    // success (0) nor refusal (-1).
    std::thread waiter([&] { sync_result = DM_NotifySync(id); });
    // The two queued messages are the plain one and the sync. Deleting before the count reaches 2
    // could remove the instance before the sync was waiting, and the release would go untested.
    ASSERT_TRUE(test_wait_for([&] { return DM_NotifyCount(id) == 2; }));
    EXPECT_EQ(DM_DeleteEntity(id), 0);
    // No engine runs to handle the sync, so it is the deletion that has to wake the waiter, or
    // this join would hang. The waiter gets 0 although neither message reached the callback.
    waiter.join();
    EXPECT_EQ(sync_result.load(), 0);
    EXPECT_EQ(seen_count(), 0u);
}

// The stop's wait for the log services: only instances with messages queued or in hand get
// a sync, and the wait ends at its deadline; the sync message then delivered late wakes no
// one.
TEST_F(Notify, DrainWaitsOnlyForBusyInstancesAndEndsAtItsDeadline)
{
    ASSERT_EQ(DM_CreateEntity("td", "", nullptr, nullptr, nullptr, record_notify, nullptr), 0);
    ENTITY_ID idle = ready("td", 1), busy = ready("td", 2);
    // A wait of 0 succeeds because nothing is queued, and the count of 0 shows that no sync was
    // sent to the idle instance.
    EXPECT_EQ(sDM_NotifyDrain({idle}, 0), 0);
    EXPECT_EQ(DM_NotifyCount(idle), 0);

    // Engines not started: the queued message is never handled within the wait.
    ASSERT_EQ(DM_SendNotification(0, busy, 50, 0, nullptr), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(sDM_NotifyDrain({idle, busy}, 200), -1);
    // 190 rather than 200 leaves 10 ms of slack. The count of 2 below is the message and the
    // drain's own sync, which stays queued after the wait has given up.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));
    EXPECT_EQ(DM_NotifyCount(busy), 2);
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(DM_NotifySync(busy), 0);
    auto s = seen_copy();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].type, 50);
    EXPECT_EQ(s[1].type, NOTIFY_SYNC);
    EXPECT_EQ(s[2].type, NOTIFY_SYNC);

    // Whether the running engine still holds the message when the drain looks (a sync then
    // follows it) or has handled it already, it has been handled when the drain returns.
    ASSERT_EQ(DM_SendNotification(0, busy, 51, 0, nullptr), 0);
    EXPECT_EQ(sDM_NotifyDrain({idle, busy}, 5000), 0);
    s = seen_copy();
    auto handled = std::find_if(s.begin(), s.end(), [](const auto &m) { return m.type == 51; });
    ASSERT_NE(handled, s.end());
    // Whether the drain's sync follows 51 depends on timing, so the loop checks the type of what
    // comes after and not the number.
    for (++handled; handled != s.end(); ++handled)
        EXPECT_EQ(handled->type, NOTIFY_SYNC);
}

TEST_F(Notify, ModuleEngineDeliversTheInstancesItIsBoundTo)
{
    ASSERT_EQ(DM_CreateEntity("tm", "", nullptr, nullptr, nullptr, record_notify, nullptr), 0);
    ENTITY_ID id = ready("tm", 1);
    DM_Engine *engine = DM_CreateEngine("modeng", 30, SRC_COMPUTE);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(DM_AssignNotifyToEngine(engine, DM_CreateQueue()), 0);
    ASSERT_EQ(DM_AssignComputeToEngine(engine, DM_CreateQueue()), 0);
    // The binding decides who delivers: the callback runs on modeng, so its record carries
    // SRC_COMPUTE, the kind given when the engine was created.
    ASSERT_EQ(DM_EntityEngineBind(engine, id), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(DM_SendNotification(0, id, 70, 0, nullptr), 0);
    ASSERT_EQ(DM_NotifySync(id), 0);
    auto s = seen_copy();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].source, SRC_COMPUTE);  // the module engine's kind, not a notify engine's
}

TEST_F(Notify, NotifyReportListsWaitingInstancesOfOneEngine)
{
    ASSERT_EQ(DM_CreateEntity("tr", "", nullptr, nullptr, nullptr, record_notify, nullptr), 0);
    ASSERT_EQ(DM_BindNotify("tr", 2), 0);
    ENTITY_ID a = ready("tr", 1), b = ready("tr", 2);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(DM_SendNotification(0, a, 50, 0, nullptr), 0);
    ASSERT_EQ(DM_SendNotification(0, b, 50, 0, nullptr), 0);
    // The engines are not started, so the counts stay at 3 and 1. tr is bound to engine 2, so it
    // is listed for 2 and absent from the report asked for without a number; 7 is refused with -1.
    std::string out2 = client_output([&] { EXPECT_EQ(debug_line("debug notify 2"), 0); });
    EXPECT_NE(out2.find("tr[1] -> 3\n"), std::string::npos) << out2;
    EXPECT_NE(out2.find("tr[2] -> 1\n"), std::string::npos) << out2;
    EXPECT_NE(out2.find("testing Flush..\n"), std::string::npos) << out2;
    EXPECT_NE(out2.find("flush in "), std::string::npos) << out2;
    std::string out1 = client_output([&] { EXPECT_EQ(debug_line("debug notify"), 0); });
    EXPECT_EQ(out1.find("tr["), std::string::npos) << out1;
    client_output([&] { EXPECT_EQ(debug_line("debug notify 7"), -1); });
}

// ---------------------------------------------------------------------------------------
// Subscriptions

TEST_F(Notify, ParameterSubscriptionCoversEveryInstanceOfTheType)
{
    ASSERT_EQ(DM_CreateEntity("x", "", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(DM_CreateEntity("sub", "", nullptr, nullptr, nullptr, record_notify, nullptr), 0);
    PARAM_BASE *admin = tree_test::make_param("x", "admin", 2);
    ASSERT_NE(admin, nullptr);
    // The test starts notifications itself with sDM_StartNotify, so the parameter made here is
    // given the set hook by hand, before its instances are made.
    admin->create_notify = sDM_CreateSetNotify;
    ENTITY_ID x1 = ready("x", 1), x2 = ready("x", 2);
    ENTITY_ID sub = ready("sub", 1);
    EXPECT_EQ(DM_SubscribeParamSet(sub, "x", "admin", 77), 0);
    size_t mark = test_unit_log_mark();
    // Subscriber and parameter identify a subscription, the cookie does not: 78 is refused and the
    // messages below still carry 77.
    EXPECT_EQ(DM_SubscribeParamSet(sub, "x", "admin", 78), -1);
    EXPECT_NE(test_unit_log_since(mark).find("(notify != NULL) in ../notify"), std::string::npos);
    tree_test::take_errno();
    EXPECT_EQ(DM_SubscribeParamSet(sub, "nosuch", "admin", 1), -1);
    EXPECT_EQ(tree_test::take_errno(), 14);
    EXPECT_EQ(DM_SubscribeParamSet(sub, "x", "nosuch", 1), -1);
    std::string log = test_unit_log_since(mark);
    EXPECT_NE(log.find("DM_SubscribeParamSet: entity nosuch not exist"), std::string::npos);
    EXPECT_NE(log.find("DM_SubscribeParamSet: parameter x/nosuch not found"), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(start());
    int32_t v1 = 5, v2 = 6;
    // The lock covers both the lookup and the use of the parameter found. Both sets are queued to
    // sub before the sync, so three records are there when it returns, in the order x1, x2, sync.
    sDM_Lock();
    sDM_StartNotify(sDM_FindParam(x1, "admin"), 1, &v1, 4);
    sDM_StartNotify(sDM_FindParam(x2, "admin"), 2, &v2, 4);
    sDM_Unlock();
    ASSERT_EQ(DM_NotifySync(sub), 0);
    auto s = seen_copy();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].sender, x1);
    EXPECT_EQ(s[0].param, "admin");
    EXPECT_EQ(s[0].index, 1);
    EXPECT_EQ(s[0].cookie, 77u);
    EXPECT_EQ(s[0].type, NOTIFY_SET);
    // The value's own bytes, as the setter held them (in this processor's order).
    const auto *b1 = reinterpret_cast<const uint8_t *>(&v1);
    EXPECT_EQ(s[0].data, (std::vector<uint8_t>(b1, b1 + 4)));
    EXPECT_EQ(s[1].sender, x2);
    EXPECT_EQ(s[1].index, 2);

    // Unsubscribed: no more messages.
    EXPECT_EQ(DM_UnSubscribeParamSet(sub, "x", "admin"), 0);
    EXPECT_EQ(DM_UnSubscribeParamSet(sub, "x", "admin"), -1);
    sDM_Lock();
    sDM_StartNotify(sDM_FindParam(x1, "admin"), 1, &v1, 4);
    sDM_Unlock();
    ASSERT_EQ(DM_NotifySync(sub), 0);
    EXPECT_EQ(seen_count(), 4u);
}

TEST_F(Notify, GlobalSubscriptionsMatchFlagsUnderMaskAndName)
{
    ASSERT_EQ(DM_CreateEntity("g", "", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(DM_CreateEntity("gsub", "", nullptr, nullptr, nullptr, record_notify, nullptr), 0);
    struct {
        const char *name;
        uint32_t flags;
    } params[] = {{"p-persist", PARAM_PERSISTANCE},
                  {"p-sys", PARAM_PERSISTANCE | PARAM_SYS_VREX},
                  {"p-mate", PARAM_PERSISTANCE | MATE_SYNC_PARAM},
                  {"p-plain", 0},
                  {"named", 0}};
    for (auto &p : params) {
        PARAM_BASE *b = tree_test::make_param("g", p.name, 1, ALL_RW_LVL, p.flags);
        ASSERT_NE(b, nullptr);
        b->create_notify = sDM_CreateSetNotify;
    }
    ENTITY_ID g = ready("g", 1);
    ENTITY_ID flags_sub = ready("gsub", 1), name_sub = ready("gsub", 2);
    // 1 is the wanted value under the mask 0x10011. p-sys and p-mate have a further flag inside
    // the mask and fail the comparison, and p-plain lacks the persistence flag, so p-persist is
    // the one match.
    EXPECT_EQ(DM_SubscribeGlobalSet(flags_sub, 1, 0x10011, nullptr, 5), 0);
    // With mask 0 and value 0 the flags exclude nothing and the name decides: p-plain has the same
    // flags as named but is not delivered.
    EXPECT_EQ(DM_SubscribeGlobalSet(name_sub, 0, 0, "named", 6), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    int32_t v = 1;
    sDM_Lock();
    for (auto &p : params)
        sDM_StartNotify(sDM_FindParam(g, p.name), 1, &v, 4);
    sDM_Unlock();
    ASSERT_EQ(DM_NotifySync(flags_sub), 0);
    ASSERT_EQ(DM_NotifySync(name_sub), 0);
    std::vector<std::string> to_flags, to_name;
    for (auto &s : seen_copy())
        if (s.type == NOTIFY_SET)
            (s.dst == flags_sub ? to_flags : to_name).push_back(s.param + "/" + std::to_string(s.cookie));
    EXPECT_EQ(to_flags, (std::vector<std::string>{"p-persist/5"}));
    EXPECT_EQ(to_name, (std::vector<std::string>{"named/6"}));
    EXPECT_EQ(DM_UnSubscribeGlobalSet(flags_sub), 0);
    // A repeated removal gives 0 here, unlike DM_UnSubscribeParamSet, which gives -1 the second
    // time.
    EXPECT_EQ(DM_UnSubscribeGlobalSet(flags_sub), 0);
}

namespace {

PARAM_BASE *echo_param = nullptr;

// Sets its own parameter while handling a message: the global subscription of this very
// instance is skipped only while the message has no parameter.
int echo_notify(ENTITY_ID dst, ENTITY_ID sender, const char *param, int index, uint32_t cookie, int type,
                void *data)
{
    record_notify(dst, sender, param, index, cookie, type, data);
    // sender != dst ends the chain: the instance's own set can come back with cookie 9 too, and
    // answering it would start another set, and so on without end.
    if (type == 80 || (type == NOTIFY_SET && cookie == 9 && sender != dst)) {
        int32_t v = 1;
        sDM_Lock();
        sDM_StartNotify(sDM_FindParam(dst, "echo"), 1, &v, 4);
        sDM_Unlock();
    }
    return 0;
}

}  // namespace

TEST_F(Notify, OwnSetWhileHandlingAMessageWithoutParameterIsNotEchoed)
{
    ASSERT_EQ(DM_CreateEntity("e", "", nullptr, nullptr, nullptr, echo_notify, nullptr), 0);
    echo_param = tree_test::make_param("e", "echo", 1);
    echo_param->create_notify = sDM_CreateSetNotify;
    ENTITY_ID a = ready("e", 1), b = ready("e", 2);
    EXPECT_EQ(DM_SubscribeGlobalSet(a, 0, 0, "echo", 9), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    // A type-80 message to a: a sets its "echo"; a's own subscription is skipped.
    ASSERT_EQ(DM_SendNotification(0, a, 80, 0, nullptr), 0);
    ASSERT_EQ(DM_NotifySync(a), 0);
    auto s = seen_copy();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].type, 80);
    EXPECT_EQ(s[1].type, NOTIFY_SYNC);
    // b sets "echo": a gets that set and, handling a set notification, its own set too.
    int32_t v = 1;
    sDM_Lock();
    sDM_StartNotify(sDM_FindParam(b, "echo"), 1, &v, 4);
    sDM_Unlock();
    // a queues its own set while it handles b's, so a sync sent at once could get ahead of it. The
    // wait for four records (80, sync, b's set, a's set) therefore comes first.
    ASSERT_TRUE(test_wait_for([&] { return seen_count() >= 4; }));
    ASSERT_EQ(DM_NotifySync(a), 0);
    s = seen_copy();
    ASSERT_GE(s.size(), 5u);
    EXPECT_EQ(s[2].sender, b);
    EXPECT_EQ(s[3].sender, a);
}

// ---------------------------------------------------------------------------------------
// The high-priority path

namespace {

// Allocated and not freed, so a callback thread still waiting at process exit does not meet a
// destroyed mutex or condition variable. hp_m guards the two flags below.
std::mutex &hp_m = *new std::mutex();
std::condition_variable &hp_cv = *new std::condition_variable();
bool hp_gate_open = false, hp_in_gate = false;

int hp_notify(ENTITY_ID dst, ENTITY_ID sender, const char *param, int index, uint32_t cookie, int type,
              void *data)
{
    if (type == 200) {
        std::unique_lock<std::mutex> l(hp_m);
        hp_in_gate = true;
        hp_cv.notify_all();
        // The wait releases hp_m, so the test can take it to open the gate. Recording comes after
        // the wait, so message 200 is not counted as seen while the thread is held here.
        hp_cv.wait(l, [] { return hp_gate_open; });
    }
    return record_notify(dst, sender, param, index, cookie, type, data);
}

}  // namespace

TEST_F(Notify, HighPriorityMessagesOvertakeLowerOnes)
{
    ASSERT_EQ(DM_CreateEntity("hp", "", nullptr, nullptr, nullptr, hp_notify, nullptr), 0);
    ENTITY_ID id = ready("hp", 1);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(DM_SendHpNotification(0, id, 200, 0, nullptr, 5), 0);
    {
        std::unique_lock<std::mutex> l(hp_m);
        // Until the thread is inside the gate, 200 may still be in the queue, where 210 with its
        // higher priority would overtake it. The 10 seconds keep a failure from hanging the test.
        ASSERT_TRUE(hp_cv.wait_for(l, std::chrono::seconds(10), [] { return hp_in_gate; }));
    }
    // The low priority is sent first: 201 with 1, then 210 with 10. Receiving 200, 210, 201 shows
    // that priority and not sending order decides.
    ASSERT_EQ(DM_SendHpNotification(0, id, 201, 0, nullptr, 1), 0);
    ASSERT_EQ(DM_SendHpNotification(0, id, 210, 0, nullptr, 10), 0);
    {
        // The flag changes under hp_m, so the waiting thread cannot miss the wake-up between
        // testing the flag and going to sleep.
        std::lock_guard<std::mutex> l(hp_m);
        hp_gate_open = true;
    }
    hp_cv.notify_all();
    ASSERT_TRUE(test_wait_for([] { return seen_count() == 3; }));
    auto s = seen_copy();
    EXPECT_EQ(s[0].type, 200);
    EXPECT_EQ(s[1].type, 210);
    EXPECT_EQ(s[2].type, 201);
    EXPECT_EQ(s[1].source, NOTIFY_THREAD);
}

TEST_F(Notify, HighPriorityQueueIsPrivateToTheProcess)
{
    ASSERT_EQ(DM_CreateEntity("hq", "", nullptr, nullptr, nullptr, record_notify, nullptr), 0);
    ENTITY_ID id = ready("hq", 1);
    ASSERT_NO_FATAL_FAILURE(start());
    // Another process cannot open the queue: it has no name once created.
    std::string name = unit_mq_name("/hp-notify");
    EXPECT_NE(name, "/hp-notify");
    EXPECT_EQ(mq_open(name.c_str(), O_WRONLY), mqd_t(-1));
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(DM_SendHpNotification(0, id, 220, 0, nullptr, 1), 0);
    ASSERT_TRUE(test_wait_for([] { return seen_count() == 1; }));
    EXPECT_EQ(seen_copy()[0].type, 220);
}

TEST_F(Notify, FullHighPriorityQueueNeverBlocksOtherEngineWork)
{
    // The queue's thread is held in a callback; ten more fill the queue. A sender that
    // finds it full waits without the global lock, so other engine work goes on.
    ASSERT_EQ(DM_CreateEntity("hf", "", nullptr, nullptr, nullptr, hp_notify, nullptr), 0);
    ENTITY_ID id = ready("hf", 1);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(DM_SendHpNotification(0, id, 200, 0, nullptr, 5), 0);
    {
        std::unique_lock<std::mutex> l(hp_m);
        ASSERT_TRUE(hp_cv.wait_for(l, std::chrono::seconds(10), [] { return hp_in_gate; }));
    }
    // Message 200 has already left the queue for the callback, so ten sends fit; the next one,
    // 400, has to wait.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(DM_SendHpNotification(0, id, 300 + i, 0, nullptr, 1), 0);
    std::atomic<int> blocked_result{1};
    std::thread sender([&] { blocked_result = DM_SendHpNotification(0, id, 400, 0, nullptr, 1); });
    DM_Delay(100);
    EXPECT_EQ(blocked_result.load(), 1);  // still waiting for room
    EXPECT_EQ(DM_SendNotification(0, id, 60, 0, nullptr), 0);  // the global lock is free
    {
        std::lock_guard<std::mutex> l(hp_m);
        hp_gate_open = true;
    }
    hp_cv.notify_all();
    sender.join();
    EXPECT_EQ(blocked_result.load(), 0);
    // The held 200, the 10 that filled the queue, the blocked 400 and the ordinary 60 make 13.
    ASSERT_TRUE(test_wait_for([] { return seen_count() == 13; }));
}

namespace {
// Built on Tree and not on Engines, so the test runs the engine set-up steps itself and can create
// an instance ahead of them.
class EarlyInstance : public tree_test::Tree {};
int early_compute(ENTITY_ID id) { return record_notify(id, 0, nullptr, 0, 0, 900, nullptr); }
}  // namespace

TEST_F(EarlyInstance, InstanceMadeBeforeTheEnginesIsServedOnceTheyRun)
{
    sDM_BlockSignals();
    ASSERT_EQ(sDM_InitEngineHooks(), 0);
    ASSERT_EQ(DM_CreateEntity("early", "", nullptr, nullptr, early_compute, record_notify, nullptr), 0);
    int id = DM_CreateInstance("early", 0, 1);
    ASSERT_GT(id, 0);
    sDM_Lock();
    // Set by hand because the test does not run the instance's Init itself, and an instance whose
    // Init has not run refuses messages.
    sDM_GetObj(ENTITY_ID(id))->init_seq = 1;
    sDM_Unlock();
    ASSERT_EQ(sDM_CreateEngines(), 0);
    ASSERT_EQ(sDM_InitHpNotify(), 0);
    ASSERT_EQ(sDM_StartEngines(), 0);
    ASSERT_EQ(DM_SendNotification(0, ENTITY_ID(id), 60, 0, nullptr), 0);
    ASSERT_EQ(DM_NotifySync(ENTITY_ID(id)), 0);
    // DM_NotifySync vouches for the message queue, not for compute calls, so the 900 that
    // early_compute records is awaited by polling.
    ASSERT_TRUE(test_wait_for([] {
        for (auto &s : seen_copy())
            if (s.type == 900)
                return true;
        return false;
    }));
}
