// Entity life cycle, standard parameters and walkers through a started engine.
#include "engine/param_fixture.h"

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

using namespace param_test;

namespace {

int failing_init(ENTITY_ID) { return -1; }
std::vector<ENTITY_ID> visited;
ENTITY_ID skip_id = 0;

// The start-up callback given to DM_Init. Beside what build makes, it creates /box with three
// children, indexes 1 to 3, and one grandchild under each: 1 + 3 * 2 = 7 boxes for the walkers.
int build_life(uint32_t arg)
{
    build(arg);
    DM_CreateEntity("broken", "init fails", failing_init, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("box", "container", nullptr, nullptr, nullptr, nullptr, nullptr);
    int b = DM_CreateInstance("box", DM_ROOT_ID, 0);
    for (int i = 1; i <= 3; i++) {
        int c = DM_CreateInstance("box", ENTITY_ID(b), i);
        DM_CreateInstance("box", ENTITY_ID(c), 0);
    }
    DM_CreateInstance("broken", DM_ROOT_ID, 0);
    return 0;
}

// EXPECT is used because ASSERT cannot leave a function that returns a value. When the path is not
// found the test is marked failed, but the caller goes on with the returned id.
ENTITY_ID find(const char *path)
{
    ENTITY_ID id = 0;
    EXPECT_EQ(DM_EntityFind(path, &id), 0) << path;
    return id;
}

}  // namespace

// Modules log while they hold mutexes of their own, which sit below the engine's lock: the
// log's mask read must not wait for that lock, for an instance or a link standing for it.
TEST(EntityLife, TheLogsMaskIsReadWhileAnotherThreadHoldsTheEngine)
{
    ASSERT_EQ(DM_Init(build_life, 0), 0);
    ASSERT_EQ(set_text("entity-debug", "0x4"), 0);
    // The link stands for unit() and sits under /box, so a read through it must give the unit's
    // mask, 4.
    const int link = DM_CreateLinkInstance(unit(), find("/box"));
    ASSERT_GT(link, 0);
    std::promise<void> held, release;
    std::thread holder([&] {
        sDM_Lock();
        held.set_value();
        release.get_future().wait();
        sDM_Unlock();
    });
    // Without this wait the read could run before the lock is taken and pass without ever meeting
    // it.
    held.get_future().wait();
    // A thread of its own turns a blocked read into a timeout instead of a hung test.
    auto read = std::async(std::launch::async, [&] {
        uint32_t own = 0, linked = 0;
        int a = sDM_GetDebugMask(unit(), &own), b = sDM_GetDebugMask(ENTITY_ID(link), &linked);
        return std::tuple{a, own, b, linked};
    });
    const bool answered = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Release and join come before the assertion, because a failed ASSERT returns at once:
    // destroying a joinable std::thread ends the process, and the async future's destructor would
    // wait for a read still stuck on the lock.
    release.set_value();
    holder.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(read.get(), std::make_tuple(0, 4u, 0, 4u));
    uint32_t mask = 0;
    EXPECT_EQ(sDM_GetDebugMask(ENTITY_ID(DM_OBJ_POOL_SIZE), &mask), -1);
}

TEST(EntityLife, StandardParametersTextsAndFailedInit)
{
    ASSERT_EQ(DM_Init(build_life, 0), 0);
    EXPECT_EQ(text_of("entity-state", 0), "ready");
    // A version is held as major * 100 + minor: "2.10" becomes 2 * 100 + 10 = 210. Going back, 103
    // splits into 1 and 3 and prints without padding as "1.3".
    ASSERT_EQ(set_text("entity-ver", "2.10"), 0);
    uint32_t v = 0;
    DM_IntGetByName(unit(), "entity-ver", 0, &v, 0);
    EXPECT_EQ(v, 210u);
    EXPECT_EQ(text_of("entity-ver"), "2.10");
    uint32_t prev = 0;
    ASSERT_EQ(DM_UpdateVersion(unit(), 103, &prev), 0);
    EXPECT_EQ(prev, 210u);
    EXPECT_EQ(text_of("entity-ver"), "1.3");
    // Hexadecimal text is taken, 0x11 being 17, and the value also lands in the object's debug
    // field. A trailing letter makes the whole text invalid.
    ASSERT_EQ(set_text("entity-debug", "0x11"), 0);
    DM_IntGetByName(unit(), "entity-debug", 0, &v, 0);
    EXPECT_EQ(v, 17u);
    EXPECT_EQ(sDM_GetObj(unit())->debug, 17u);
    EXPECT_EQ(set_text("entity-debug", "17x"), -1);
    // The counter is written directly to give the text a known count. Setting the parameter
    // ignores the text it is given and zeroes the counter.
    sDM_GetObj(unit())->stats[0] = 5;
    EXPECT_EQ(text_of("entity-statistics"),
              "count=5,max_notify_queue_length=0,max_compute_time=0 max_notify_time=0");
    ASSERT_EQ(set_text("entity-statistics", "anything"), 0);
    EXPECT_EQ(sDM_GetObj(unit())->stats[0], 0u);

    ENTITY_ID broken = find("/broken");
    char buf[32];
    ASSERT_EQ(DM_GetParamByName(broken, "entity-state", 0, sizeof buf, buf, 0), 0);
    EXPECT_STREQ(buf, "fault");
    EXPECT_EQ(sDM_IsEntityInhibit(broken), 1);
    EXPECT_NE(test_unit_log().find("init broken[0] failed"), std::string::npos);
    // Level 3 is too low to read entity-ver here. The error code is read once and dropped first,
    // so that the 22 belongs to the refused read; the old level returns for the later checks.
    int old = DM_SetPrivilege(3);
    DM_ErrnoGet();
    EXPECT_EQ(DM_GetParamByName(broken, "entity-ver", 0, sizeof buf, buf, 0), -1);
    EXPECT_EQ(DM_ErrnoGet(), 22);
    DM_SetPrivilege(old);
    // failing_init can only return -1, so a 0 means it was not called a second time.
    EXPECT_EQ(DM_EntityInit(broken), 0) << "Init runs once";
    EXPECT_EQ(DM_EntityHidden(broken), 1);
    EXPECT_EQ(DM_EntityUninhibit(broken), 0);
    EXPECT_EQ(sDM_IsEntityInhibit(broken), 0);
    EXPECT_EQ(DM_EntityInhibit(unit()), 0);
    EXPECT_EQ(sDM_IsEntityInhibit(unit()), 1);
}

TEST(EntityLife, WalkersVisitInOrderAndStopWhereTold)
{
    ASSERT_EQ(DM_Init(build_life, 0), 0);
    ENTITY_ID box = find("/box");
    visited.clear();
    DM_WalkTree(box, [](ENTITY_ID id) {
        visited.push_back(id);
        return 0;
    });
    // Depth first, parent before children: the subtree of box[1] is finished before box[2] is
    // entered.
    std::vector<ENTITY_ID> order = {box,         find("/box/box[1]"), find("/box/box[1]/box"), find("/box/box[2]"),
                                    find("/box/box[2]/box"), find("/box/box[3]"), find("/box/box[3]/box")};
    EXPECT_EQ(visited, order);

    visited.clear();
    skip_id = find("/box/box[2]");
    // A non-zero return ends the whole walk, not just the branch. The id is recorded before the
    // return, so skip_id is the last of four, and its child and box[3] are not reached.
    DM_EntityDoAll(box, [](ENTITY_ID id, void *) {
        visited.push_back(id);
        return id == skip_id ? -1 : 0;
    }, nullptr);
    std::vector<ENTITY_ID> expect = {box, find("/box/box[1]"), find("/box/box[1]/box"), skip_id};
    EXPECT_EQ(visited, expect);

    std::vector<std::string> names;
    // PARAM_SKIP_INIT leaves out "hooked" and "nochange". The standard parameters come ahead of
    // the unit's own, hence "entity-ver" in front.
    DM_DoAll(unit(), 0, PARAM_SKIP_INIT, &names, [](ENTITY_ID, const char *name, int, void *arg) {
        static_cast<std::vector<std::string> *>(arg)->push_back(name);
        return 0;
    });
    for (const auto &n : names)
        EXPECT_TRUE(n != "hooked" && n != "nochange") << n;
    EXPECT_EQ(names.front(), "entity-ver");
    EXPECT_NE(std::find(names.begin(), names.end(), "pers"), names.end());

    names.clear();
    // Clearing the current index inside the callback breaks off the walk: it returns -1 after one
    // name, although the callback itself returned 0.
    EXPECT_EQ(DM_DoAll(unit(), 0, 0, &names, [](ENTITY_ID, const char *name, int, void *arg) {
                  static_cast<std::vector<std::string> *>(arg)->push_back(name);
                  DM_ClearCurIndex();
                  return 0;
              }),
              -1);
    EXPECT_EQ(names.size(), 1u);
}

TEST(EntityLife, HiddenWhenNothingToShow)
{
    ASSERT_EQ(DM_Init(build_life, 0), 0);
    // build_life gives the box type no parameters of its own, so only the standard ones decide
    // whether this leaf has something to show.
    ENTITY_ID leaf = find("/box/box[1]/box");
    EXPECT_EQ(DM_EntityHidden(leaf), 0) << "its standard parameters are readable at privilege 4";
    int old = DM_SetPrivilege(0);
    EXPECT_EQ(DM_EntityHidden(leaf), 1) << "internal parameters only";
    DM_SetPrivilege(old);
    EXPECT_EQ(DM_EntityHidden(unit()), 0);
}

TEST(EntityLife, ViewersOfAddressesAndTime)
{
    uint8_t a4[4];
    char text[64];
    // The second argument is the text in both directions, read for TO_INT and written for TO_STR,
    // so a literal may be passed only with TO_INT.
    ASSERT_EQ(DM_ConvertIpAddr(TO_INT, const_cast<char *>("10.1.2.3"), a4, 16, 0, nullptr), 0);
    EXPECT_EQ(a4[0], 10);
    EXPECT_EQ(a4[3], 3);
    ASSERT_EQ(DM_ConvertIpAddr(TO_STR, text, a4, 16, 0, nullptr), 0);
    EXPECT_STREQ(text, "10.1.2.3");
    EXPECT_EQ(DM_ConvertIpAddr(TO_INT, const_cast<char *>("10.1.2"), a4, 16, 0, nullptr), -1);
    uint8_t a6[16];
    ASSERT_EQ(DM_ConvertIp6Addr(TO_INT, const_cast<char *>("fe80::1"), a6, 46, 0, nullptr), 0);
    ASSERT_EQ(DM_ConvertIp6Addr(TO_STR, text, a6, 46, 0, nullptr), 0);
    EXPECT_STREQ(text, "fe80::1");
    uint32_t t = 0;
    ASSERT_EQ(DM_TimeViewer(TO_INT, const_cast<char *>("14-12-2026,10:20:30"), &t, 0, 0, nullptr), 0);
    ASSERT_EQ(DM_TimeViewer(TO_STR, text, &t, sizeof text, 0, nullptr), 0);
    EXPECT_STREQ(text, "14-12-2026,10:20:30");
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(DM_TimeViewer(TO_INT, const_cast<char *>("yesterday"), &t, 0, 0, nullptr), -1);
    EXPECT_NE(test_unit_log_since(mark).find("(p == NULL) in ../vrex at DM_TimeViewer"), std::string::npos);
}

namespace {

// A board that carries the failure events and alarms and serves as the alarm server, so the
// events it receives are seen here.
std::mutex board_m;
std::vector<std::string> board_events;
int board_notify(ENTITY_ID, ENTITY_ID, const char *param, int, uint32_t, int type, void *)
{
    if (type == NOTIFY_EVENT && param != nullptr) {
        std::lock_guard<std::mutex> g(board_m);
        board_events.push_back(param);
    }
    return 0;
}
int board_init(ENTITY_ID id) { return DM_AlarmSetServer(id); }
int refuse_thirteen(ENTITY_ID, int, uint32_t v) { return v == 13 ? -1 : 0; }
// The default 13 lies within 0 to 100, so it is the hook that refuses it and not the range.
const DM_INT_DESC picky_desc = {refuse_thirteen, nullptr, nullptr, 13, 0, 100, 0, 0, nullptr, 0, nullptr};
const DM_ALARM_DESC fail_desc = {nullptr, nullptr, 2, nullptr, 0, 0, 0, 0, nullptr,
                                 nullptr, nullptr, 0, 0, 0, nullptr};

int build_failures(uint32_t arg)
{
    build(arg);
    DM_CreateEntity("board", "board", board_init, nullptr, nullptr, board_notify, nullptr);
    for (const char *e : {"init-fail-event", "set-fail-event"})
        DM_CreateEventParam("board", e, 1, &fail_desc);
    for (const char *a : {"init-fail-alarm", "set-fail-alarm"})
        DM_CreateAlarmParam("board", a, 1, &fail_desc);
    DM_CreateInstance("board", DM_ROOT_ID, 0);
    // The board is initialised before the failing instances are created, so that the alarm server
    // is already registered when their failures are reported.
    DM_EntityInit(find("/board"));
    DM_CreateEntity("broken", "init fails", failing_init, nullptr, nullptr, nullptr, nullptr);
    DM_CreateInstance("broken", DM_ROOT_ID, 0);
    DM_CreateEntity("picky", "its default is refused by its set hook", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("picky", "level", "refuses 13", 1, 0, ALL_RW_LVL, &picky_desc);
    DM_CreateInstance("picky", DM_ROOT_ID, 0);
    return 0;
}

}  // namespace

TEST(EntityLife, FailedInitAndStartUpSetRaiseTheRegisteredEventAndAlarm)
{
    // The paths must be in place before DM_Init, since the failures happen during it, although the
    // parameters they name are created only in build_failures.
    DM_SetFailPaths("/board/init-fail-event", "/board/set-fail-event", "/board/init-fail-alarm",
                    "/board/set-fail-alarm");
    ASSERT_EQ(DM_Init(build_failures, 0), 0);
    DM_SetFailPaths(nullptr, nullptr, nullptr, nullptr);
    for (const char *a : {"/board/init-fail-alarm", "/board/set-fail-alarm"}) {
        int state = 0;
        ASSERT_EQ(DM_AlarmGet(a, &state), 0) << a;
        EXPECT_EQ(state, 1) << a;
    }
    // The events come through the notify hook and may lag behind DM_Init, so they are polled for.
    // Just one instance fails its init, hence exactly one such event.
    ASSERT_TRUE(test_wait_for([] {
        std::lock_guard<std::mutex> g(board_m);
        return std::count(board_events.begin(), board_events.end(), "init-fail-event") == 1 &&
               std::count(board_events.begin(), board_events.end(), "set-fail-event") >= 1;
    }));
    std::string log = test_unit_log();
    EXPECT_NE(log.find("start-up set of picky/level failed, default restored"), std::string::npos) << log;
    EXPECT_EQ(log.find("not raised for"), std::string::npos) << log;
}
