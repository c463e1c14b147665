// PM parameters and their history store, driven through a started engine: the tick on the
// engine clock (scaled where intervals would take minutes), restarts in child processes,
// the store's records read back from its file and compared byte for byte, and the request
// functions over the socket.
#include "engine/vrex.h"
#include "support/request_client.h"
#include "support/test_support.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Interval data: two big-endian counters.
constexpr int SIZE = 8;

std::atomic<int> null_resets{0};
std::mutex expiry_m;
std::vector<uint32_t> &expiries = *new std::vector<uint32_t>();  // unit time of each expiry

int reset_fn(ENTITY_ID, PARAM_BASE *, void *data)
{
    if (data == nullptr)
        null_resets++;
    else
        memset(data, 0, SIZE);
    return 0;
}

int expire_and_push(ENTITY_ID id, PARAM_BASE *param)
{
    {
        std::lock_guard<std::mutex> g(expiry_m);
        expiries.push_back(DM_GetUnitTime());
    }
    return DM_PMPushByName(id, param->name);
}

size_t expiry_count()
{
    std::lock_guard<std::mutex> g(expiry_m);
    return expiries.size();
}

// Columns 0 and 1 the counters; 2 their difference, which a record read half before and
// half after a set shows.
int column_fn(ENTITY_ID, PARAM_BASE *, void *data, int column, void *value)
{
    const auto *d = static_cast<uint8_t *>(data);
    if (column == 2) {
        *static_cast<uint32_t *>(value) = be_get32(d) - be_get32(d + 4);
        return 0;
    }
    if (column < 0 || column > 1)
        return -1;
    *static_cast<uint32_t *>(value) = be_get32(d + 4 * column);
    return 0;
}

int compute_fn(ENTITY_ID) { return 0; }

const DM_PM_DESC desc_15m = {SIZE, 96, 900, reset_fn, column_fn, nullptr, 0};
const DM_PM_DESC desc_keep = {SIZE, 96, 900, nullptr, nullptr, nullptr, PARAM_PERSISTANCE};
const DM_PM_DESC desc_ticked = {SIZE, 96, 900, nullptr, nullptr, expire_and_push, 0};

int plain_id = -1, ticked_id = -1;

// "pm-plain" has no Compute, so nothing but the test moves its rings; "pm-ticked" is
// ticked and pushes on every expiry.
int build(uint32_t)
{
    DM_CreateEntity("management", "management", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("mng-services", "services", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("pm-plain", "PM without tick", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("pm-ticked", "PM with tick", nullptr, nullptr, compute_fn, nullptr, nullptr);
    DM_CreatePMParam("pm-plain", "pm-15m", "15 minutes", RO_LVL, &desc_15m);
    DM_CreatePMParam("pm-plain", "pm-keep", "saved on set", RO_LVL, &desc_keep);
    DM_CreatePMParam("pm-ticked", "pm-tick", "ticked", RO_LVL, &desc_ticked);
    int m = DM_CreateInstance("management", DM_ROOT_ID, 0);
    int s = DM_CreateInstance("mng-services", ENTITY_ID(m), 0);
    DM_PersistInstall(ENTITY_ID(s));
    DM_PM_Install(ENTITY_ID(s));
    plain_id = DM_CreateInstance("pm-plain", DM_ROOT_ID, 1);
    ticked_id = DM_CreateInstance("pm-ticked", DM_ROOT_ID, 0);
    return 0;
}

void start()
{
    ASSERT_EQ(unit_mkdirs(unit_path("/tmp")), 0);
    ASSERT_EQ(DM_Init(build, 0), 0);
    ASSERT_GT(plain_id, 0);
    ASSERT_GT(ticked_id, 0);
    ASSERT_GT(int(DM_PMGetServiceId()), 0);
}

ENTITY_ID plain() { return ENTITY_ID(plain_id); }
ENTITY_ID ticked() { return ENTITY_ID(ticked_id); }

std::string data_of(uint32_t a, uint32_t b)
{
    std::string d(SIZE, '\0');
    be_put32(reinterpret_cast<uint8_t *>(d.data()), a);
    be_put32(reinterpret_cast<uint8_t *>(d.data()) + 4, b);
    return d;
}

std::string interval(ENTITY_ID id, const char *name, int k)
{
    std::string d(SIZE, '\0');
    if (DM_PMGetByName(id, name, k, d.data()) != 0)
        return "<error>";
    return d;
}

int idf(ENTITY_ID id, const char *name, int k)
{
    uint32_t flag = 99;
    return DM_PMGetIDFByName(id, name, k, &flag) == 0 ? int(flag) : -1;
}

int valid(ENTITY_ID id, const char *name)
{
    int n = -1;
    DM_PMGetIntervals(id, name, &n);
    return n;
}

PM_EXTRA extra_of(ENTITY_ID id, const char *name)
{
    DM_LOCK_SCOPE();
    PM_EXTRA *e = sDM_PMExtra(sDM_FindParam(id, name));
    return e != nullptr ? *e : PM_EXTRA{};
}

// Puts unit time at `phase` seconds into an interval of `len` (offset from the wall clock).
int32_t offset_for_phase(uint32_t len, uint32_t phase)
{
    uint32_t now = uint32_t(time(nullptr));
    return int32_t(phase) - int32_t(now % len);
}

// Unit time `t` from now on (offset from the wall clock).
int32_t offset_for_time(uint32_t t) { return int32_t(t - uint32_t(time(nullptr))); }

// Halfway through interval 0x1A2B3C of 900 s: every byte of the interval number differs, so
// a word written in the wrong order, or half of it, shows.
constexpr uint32_t INTERVAL_NUM = 0x1A2B3C;
constexpr uint32_t HALFWAY = INTERVAL_NUM * 900 + 450;

std::string bytes(std::initializer_list<uint8_t> b) { return std::string(b.begin(), b.end()); }

// The values of keys as the store's file holds them ("<none>" for a key not there).
std::map<std::string, std::string> stored(const char *file, const std::vector<std::string> &keys)
{
    std::map<std::string, std::string> recs;
    PR_STORE *db = PR_Open(file, "r");
    if (db == nullptr)
        return recs;
    for (const auto &k : keys) {
        char buf[256];
        int n = PR_Read(db, k.c_str(), int(sizeof buf), buf);
        recs[k] = n > 0 ? std::string(buf, size_t(n)) : "<none>";
    }
    PR_Close(db);
    return recs;
}

TEST(PmParam, RingOf96KeepsTheOldestUntilThe97thPushAndClearStartsOver)
{
    start();
    const char *p = "pm-15m";
    EXPECT_EQ(valid(plain(), p), 0);
    EXPECT_EQ(idf(plain(), p, 0), 1) << "the interval in progress at start is invalid";
    for (uint32_t i = 1; i <= 96; i++) {
        std::string d = data_of(i, 1000 + i);
        ASSERT_EQ(DM_PMSetByName(plain(), p, d.data()), 0);
        ASSERT_EQ(DM_PMPushByName(plain(), p), 0);
    }
    EXPECT_EQ(valid(plain(), p), 96);
    EXPECT_EQ(interval(plain(), p, 0), data_of(0, 0)) << "a new interval starts reset";
    EXPECT_EQ(idf(plain(), p, 0), 0);
    EXPECT_EQ(interval(plain(), p, 1), data_of(96, 1096));
    EXPECT_EQ(interval(plain(), p, 96), data_of(1, 1001)) << "the first interval ever recorded";
    EXPECT_EQ(idf(plain(), p, 96), 1);
    EXPECT_EQ(idf(plain(), p, 95), 0);
    int oldest_slot = (extra_of(plain(), p).index + 1) % 97;
    std::string d = data_of(97, 1097);
    ASSERT_EQ(DM_PMSetByName(plain(), p, d.data()), 0);
    ASSERT_EQ(DM_PMPushByName(plain(), p), 0);
    EXPECT_EQ(valid(plain(), p), 96);
    EXPECT_EQ(extra_of(plain(), p).index, oldest_slot) << "the 97th push reuses the oldest slot";
    EXPECT_EQ(interval(plain(), p, 96), data_of(2, 1002));
    EXPECT_EQ(interval(plain(), p, 1), data_of(97, 1097));

    // Reads past the valid intervals answer "index out of range", leave the output alone and
    // write no line: an interval without data is what a walk of the history meets.
    size_t mark = test_unit_log_mark();
    std::string out(SIZE, 'x');
    DM_ErrnoGet();
    EXPECT_EQ(DM_PMGetByName(plain(), p, 97, out.data()), -1);
    EXPECT_EQ(DM_ErrnoGet(), DM_ERR_INDEX);
    EXPECT_EQ(out, std::string(SIZE, 'x'));
    EXPECT_EQ(test_unit_log_since(mark).find("to big"), std::string::npos);
    EXPECT_EQ(DM_PMSetByName(plain(), "no-such", d.data()), -1);
    EXPECT_NE(test_unit_log_since(mark).find("(DM_PMSetByName) parameter no-such not exist"), std::string::npos);
    EXPECT_EQ(DM_PMSet("/pm-plain[1]/nothing", d.data()), -1);
    EXPECT_NE(test_unit_log_since(mark).find("(DM_PMSet) parameter path /pm-plain[1]/nothing not exist"),
              std::string::npos);
    EXPECT_EQ(DM_PMPushByName(plain(), "entity-state"), -1) << "not a PM parameter";

    // Columns through the module's function.
    uint32_t col = 0;
    EXPECT_EQ(DM_PMGetData("/pm-plain[1]/pm-15m", 1, 1, &col), 0);
    EXPECT_EQ(col, 1097u);
    EXPECT_EQ(DM_PMGetData("/pm-plain[1]/pm-keep", 0, 0, &col), -1) << "no column function";

    // The IDF of the current interval set and cleared by the module.
    EXPECT_EQ(DM_PMSetIDFByName(plain(), p, 1), 0);
    EXPECT_EQ(idf(plain(), p, 0), 1);
    EXPECT_EQ(DM_PMSetIDF("/pm-plain[1]/pm-15m", 0), 0);
    EXPECT_EQ(idf(plain(), p, 0), 0);

    ASSERT_EQ(DM_PMClearByName(plain(), p), 0);
    EXPECT_EQ(valid(plain(), p), 0);
    EXPECT_EQ(idf(plain(), p, 0), 1);
    EXPECT_EQ(null_resets.load(), 1) << "the module clears its own state once";
    EXPECT_EQ(interval(plain(), p, 1), "<error>");
}

// A report reads its columns while the owner sets the interval: the column function reads
// a record of one set, never half of two.
TEST(PmParam, ColumnsAreReadFromARecordOfOneSet)
{
    start();
    const char *p = "pm-15m";
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint32_t n = 1; n <= 3000; n++) {
            std::string d = data_of(n, n);
            if (DM_PMSetByName(plain(), p, d.data()) != 0)
                break;
        }
        done = true;
    });
    int reads = 0, torn = 0;
    while (!done || reads == 0) {
        uint32_t difference = 0;
        ASSERT_EQ(DM_PMGetData("/pm-plain[1]/pm-15m", 0, 2, &difference), 0);
        torn += difference != 0;
        reads++;
    }
    writer.join();
    EXPECT_EQ(torn, 0) << reads;
    uint32_t last = 0;
    ASSERT_EQ(DM_PMGetData("/pm-plain[1]/pm-15m", 0, 0, &last), 0);
    EXPECT_EQ(last, 3000u);
}

// With time factor 10 the 900-second intervals close every 90 s of clock time, at the
// first tick after each multiple of 90; the engine clock runs ten times faster here.
TEST(PmParam, TimeFactorTenClosesIntervalsEvery90SecondsOnTheBoundary)
{
    DM_SetTimeScale(100);
    DM_SetTimeOffset(offset_for_phase(90, 80));  // the first boundary comes soon
    start();
    int old = DM_SetPrivilege(4);
    EXPECT_EQ(DM_IntSetByName(DM_PMGetServiceId(), "debug-time-factor", 1, 0, DO_DEF), -1);
    EXPECT_EQ(DM_IntSetByName(DM_PMGetServiceId(), "debug-time-factor", 1, 1001, DO_DEF), -1);
    ASSERT_EQ(DM_IntSetByName(DM_PMGetServiceId(), "debug-time-factor", 1, 10, DO_HOOK), 0);
    DM_SetPrivilege(old);
    EXPECT_EQ(DM_PMGetTimeFactor(), 10);
    EXPECT_EQ(DM_IsAlmostExpire(ticked(), "pm-tick", 60), 0) << "not ticked yet";
    ASSERT_TRUE(test_wait_for([] { return expiry_count() >= 3; }, 60000));
    std::vector<uint32_t> seen;
    {
        std::lock_guard<std::mutex> g(expiry_m);
        seen = expiries;
    }
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_LT(seen[i] % 90, 30u) << "closed within 30 s of the boundary";
        if (i > 0) {
            EXPECT_EQ(seen[i] / 90, seen[i - 1] / 90 + 1) << "one interval each 90 s";
        }
    }
    // The interval in progress at start is invalid; the whole ones after it are valid.
    EXPECT_GE(valid(ticked(), "pm-tick"), 3);
    EXPECT_EQ(idf(ticked(), "pm-tick", 1), 0);
    EXPECT_EQ(idf(ticked(), "pm-tick", 2), 0);
    EXPECT_EQ(idf(ticked(), "pm-tick", valid(ticked(), "pm-tick")), 1);
    PM_EXTRA e = extra_of(ticked(), "pm-tick");
    EXPECT_GT(e.time_left, 0);
    EXPECT_LE(e.time_left, 90);
}

// A move of the clock under 30 s changes nothing; 40 s marks the interval invalid, and
// when it crosses a boundary the interval is closed at once.
TEST(PmParam, ClockJumpOf40SecondsInvalidatesAnd20SecondsDoesNot)
{
    int32_t offset = offset_for_phase(900, 810);
    DM_SetTimeOffset(offset);
    start();
    const char *p = "pm-tick";
    ASSERT_TRUE(test_wait_for([&] { return extra_of(ticked(), p).time_left != PM_LEFT_NOT_SET; }));
    EXPECT_EQ(DM_IsAlmostExpire(ticked(), p, 60), 0);
    EXPECT_EQ(DM_IsAlmostExpire(ticked(), p, 150), 1);
    ASSERT_EQ(DM_PMPushByName(ticked(), p), 0);
    ASSERT_EQ(idf(ticked(), p, 0), 0);
    auto jump = [&](int32_t seconds) {
        offset += seconds;
        DM_SetTimeOffset(offset);
        ASSERT_EQ(DM_PMTimeFixBranch(DM_ROOT_ID), 0);
        ASSERT_TRUE(test_wait_for([&] { return extra_of(ticked(), p).time_fix == 0; }));
    };
    jump(20);
    EXPECT_EQ(idf(ticked(), p, 0), 0);
    jump(40);  // still before the boundary
    EXPECT_EQ(idf(ticked(), p, 0), 1);
    EXPECT_EQ(expiry_count(), 0u);
    ASSERT_EQ(DM_PMPushByName(ticked(), p), 0);
    jump(40);  // across the boundary
    EXPECT_EQ(expiry_count(), 1u) << "expired at once";
    EXPECT_EQ(idf(ticked(), p, 1), 1) << "the interval the clock jumped in";
    EXPECT_EQ(idf(ticked(), p, 0), 0);
}

// First run: two pushes and a saved current interval, then an orderly stop. The store holds
// P, P[k] and P.extra, each as its bytes are laid down (the extra record's words big-endian);
// the second run starts three intervals later.
TEST(PmHistory, RestartAfterThreeMissedIntervalsAddsThreeInvalidEmptyOnes)
{
    int32_t offset = offset_for_time(HALFWAY);
    pid_t pid = fork();
    if (pid == 0) {
        DM_SetTimeOffset(offset);
        if (DM_Init(build, 0) != 0)
            _exit(1);
        if (PR_FileExist(PM_DB_FILE) != 0)
            _exit(2);
        for (uint32_t i = 1; i <= 2; i++) {
            std::string d = data_of(i, i);
            DM_PMSetByName(plain(), "pm-keep", d.data());
            DM_PMPushByName(plain(), "pm-keep");
        }
        std::string d = data_of(7, 77);
        DM_PMSetByName(plain(), "pm-keep", d.data());  // saved: the parameter is persistent
        DM_Terminate();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the store was not created at start";

    const std::string P = "pm-plain[1]/pm-keep";
    auto recs = stored(PM_DB_FILE, {P, P + "[1]", P + "[2]", P + "[3]", P + ".extra"});
    ASSERT_EQ(recs.size(), 5u) << test_unit_log();
    EXPECT_EQ(recs[P], bytes({0x80, 0, 0, 0, 1, 0, 0, 0, 1})) << "the interval in progress at start";
    EXPECT_EQ(recs[P + "[1]"], bytes({0, 0, 0, 0, 2, 0, 0, 0, 2}));
    EXPECT_EQ(recs[P + "[2]"], bytes({0, 0, 0, 0, 7, 0, 0, 0, 77}));
    EXPECT_EQ(recs[P + "[3]"], "<none>");
    // Reserved, interval number, ring slot 2, 2 valid, the time left (none counted: nothing
    // ticks this parameter), reserved.
    EXPECT_EQ(recs[P + ".extra"], bytes({0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x1A, 0x2B, 0x3C, 0, 0, 0, 2, 0, 0, 0, 2,
                                         0xFF, 0xFE, 0x1D, 0xC0, 0, 0, 0, 0}));

    DM_SetTimeOffset(offset + 4 * 900);
    start();
    const char *p = "pm-keep";
    EXPECT_EQ(valid(plain(), p), 6);
    for (int k = 0; k <= 3; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(interval(plain(), p, k), data_of(0, 0));
        EXPECT_EQ(idf(plain(), p, k), 1);
    }
    EXPECT_EQ(interval(plain(), p, 4), data_of(7, 77)) << "in progress at shutdown, with its data";
    EXPECT_EQ(idf(plain(), p, 4), 1);
    EXPECT_EQ(interval(plain(), p, 5), data_of(2, 2));
    EXPECT_EQ(idf(plain(), p, 5), 0);
    EXPECT_EQ(interval(plain(), p, 6), data_of(1, 1));
    EXPECT_EQ(idf(plain(), p, 6), 1);
    EXPECT_EQ(extra_of(plain(), p).interval_num, int32_t(INTERVAL_NUM + 4));
}

// A stored position out of range is limited to the ring; a slot stored with another size
// starts empty and is reported.
TEST(PmHistory, StoredRecordsOutOfRangeAreLimitedAndBadSlotsStartEmpty)
{
    DM_SetTimeOffset(offset_for_time(HALFWAY));
    ASSERT_EQ(unit_mkdirs(unit_path("/var/db")), 0);
    PR_STORE *db = PR_Open(PM_DB_FILE, "w");
    ASSERT_NE(db, nullptr);
    const std::string P = "pm-plain[1]/pm-15m";
    // The current interval, ring slot 96, 120 valid; the reserved words and the time left
    // are not read.
    std::string x = bytes({1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x1A, 0x2B, 0x3C, 0, 0, 0, 96, 0, 0, 0, 120,
                           0x7F, 0x7F, 0x7F, 0x7F, 9, 9, 9, 9});
    ASSERT_EQ(PR_Write(db, (P + ".extra").c_str(), x.data(), int(x.size())), 0);
    std::string slot = std::string(1, '\0') + data_of(5, 6);
    ASSERT_EQ(PR_Write(db, (P + "[96]").c_str(), slot.data(), int(slot.size())), 0);
    ASSERT_EQ(PR_Write(db, (P + "[95]").c_str(), slot.data(), 4), 0);
    for (int k = 0; k < 95; k++) {
        std::string key = k == 0 ? P : P + "[" + std::to_string(k) + "]";
        ASSERT_EQ(PR_Write(db, key.c_str(), slot.data(), int(slot.size())), 0);
    }
    PR_Sync(db);
    PR_Close(db);
    size_t mark = test_unit_log_mark();
    start();
    EXPECT_EQ(valid(plain(), "pm-15m"), 96);
    EXPECT_EQ(extra_of(plain(), "pm-15m").index, 96) << "ring slot 96 kept as the current one";
    EXPECT_EQ(interval(plain(), "pm-15m", 0), data_of(5, 6));
    EXPECT_EQ(idf(plain(), "pm-15m", 0), 1);
    EXPECT_EQ(interval(plain(), "pm-15m", 1), data_of(0, 0)) << "the slot of another size";
    EXPECT_NE(test_unit_log_since(mark).find(P + "[95] interval failed"), std::string::npos);
    EXPECT_EQ(interval(plain(), "pm-15m", 2), data_of(5, 6));
}

// Function 51 hands the interval record over byte for byte; 52 the invalid-data flag.
TEST(PmHistory, RequestFunctionsReadIntervalsOverTheSocket)
{
    start();
    std::string d = data_of(0xA1B2C3D4, 0x00FF7F80);
    ASSERT_EQ(DM_PMSetByName(plain(), "pm-15m", d.data()), 0);
    ASSERT_EQ(DM_PMPushByName(plain(), "pm-15m"), 0);
    RequestClient client;
    ASSERT_TRUE(test_wait_for([&] { return client.connect(); }));
    RequestReply r;
    ASSERT_TRUE(client.call(FID_sDM_PMGet, {rq_str("/pm-plain[1]/pm-15m[1]"), rq_int(SIZE), rq_out(SIZE)}, &r));
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.retval, 0);
    EXPECT_EQ(r.data, d);
    ASSERT_TRUE(client.call(FID_sDM_PMGet, {rq_str("/pm-plain[1]/pm-15m[1]"), rq_int(4), rq_out(4)}, &r));
    EXPECT_EQ(r.retval, 0);
    EXPECT_EQ(r.data, d.substr(0, 4)) << "at most the buffer length";
    ASSERT_TRUE(client.call(FID_sDM_PMGet, {rq_str("/pm-plain[1]/pm-15m[2]"), rq_int(SIZE), rq_out(SIZE)}, &r));
    EXPECT_EQ(r.retval, -1) << "only one history interval";
    ASSERT_TRUE(client.call(FID_DM_PMGetIDF, {rq_str("/pm-plain[1]/pm-15m[1]"), rq_out(4)}, &r));
    EXPECT_EQ(r.retval, 0);
    EXPECT_EQ(r.data, std::string("\0\0\0\1", 4)) << "the interval in progress at start";
    ASSERT_TRUE(client.call(FID_DM_PMGetIDF, {rq_str("/pm-plain[1]/pm-15m"), rq_out(4)}, &r));
    EXPECT_EQ(r.data, std::string(4, '\0'));
    ASSERT_TRUE(client.call(FID_DM_PMGetIDF, {rq_str("/nothing/pm-15m"), rq_out(4)}, &r));
    EXPECT_EQ(r.retval, -1);
}

}  // namespace
