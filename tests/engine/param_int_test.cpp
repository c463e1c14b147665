// Integer parameters through the engine: ranges, value names, option sets, hooks and the
// unchanged-value rule.
#include "engine/param_fixture.h"

#include <cstdio>
#include <cstring>
#include <thread>

using namespace param_test;

// An option set value is a bit mask over the names: a is bit 0, b is bit 1 and c is bit 2, and
// "none" is the text of an empty mask. The test goes from mask to text, from text to mask, then
// through a stored value.
TEST(IntParam, OptionSetTextsBothWays)
{
    start_engine();
    // The 9s differ from every expected answer, so the checks below pass only if the call fills in
    // all three. The maximum of 7 is the three option bits together, 1 + 2 + 4.
    uint32_t min = 9, max = 9, sgn = 9;
    ASSERT_EQ(DM_GetParamMinMaxByName(unit(), "opt", &min, &max, &sgn), 0);
    EXPECT_EQ(min, 0u);
    EXPECT_EQ(max, 7u);
    EXPECT_EQ(sgn, 0u);
    struct {
        uint32_t value;
        const char *text;
    } to_text[] = {{0, "none"}, {5, "a+c"}, {7, "a+b+c"}, {2, "b"}};
    // Names come out in bit order joined by "+": 5 is 1 + 4, which gives "a+c".
    for (auto &c : to_text) {
        char buf[32];
        ASSERT_EQ(DM_ConvertIntValToStrByName(unit(), "opt", 1, c.value, sizeof buf, buf), 0);
        EXPECT_STREQ(buf, c.text);
    }
    // Names are combined by OR, so "b+c" is 2 + 4 = 6 and "none+a" is 0 + 1. An empty text is 0
    // and a trailing "+" is ignored, but one unknown name refuses the whole text, and case counts.
    struct {
        const char *text;
        int rc;
        uint32_t value;
    } to_value[] = {{"b+c", 0, 6}, {"none+a", 0, 1}, {"", 0, 0}, {"a+", 0, 1}, {"a+x", -1, 0}, {"A", -1, 0}};
    for (auto &c : to_value) {
        uint32_t v = 99;
        EXPECT_EQ(DM_ConvertStrValToIntByName(unit(), "opt", 1, c.text, &v), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    ASSERT_EQ(set_text("opt", "a+c"), 0);
    EXPECT_EQ(text_of("opt"), "a+c");
    // The valid "a" in front of the unknown name must not be applied on its own: the stored value
    // stays "a+c".
    EXPECT_EQ(set_text("opt", "a+x"), -1);
    EXPECT_EQ(text_of("opt"), "a+c");
    // Too small a text buffer for the names.
    char small[3];
    // Mask 5 needs four bytes, "a+c" and its terminator, so three are one too few and the call
    // fails rather than answering a shortened text.
    EXPECT_EQ(DM_ConvertIntValToStrByName(unit(), "opt", 1, 5, sizeof small, small), -1);
}

TEST(IntParam, OptionSetCreationChecksAndTheThirtyTwoBitMask)
{
    start_engine();
    // All the names are the same "x", and 32 of them are still accepted below, so it is the count
    // that decides here and not whether the names differ.
    static const char *names33[33];
    for (auto &n : names33)
        n = "x";
    static const DM_INT_DESC low2 = {nullptr, nullptr, nullptr, 2, 2, 0, 0, 4, opt_names, 0, nullptr};
    static const DM_INT_DESC all32 = {nullptr, nullptr, nullptr, 1, 1, 0, 0, 32, names33, 0, nullptr};
    static const DM_INT_DESC all33 = {nullptr, nullptr, nullptr, 1, 1, 0, 0, 33, names33, 0, nullptr};
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(DM_CreateIntParam("unit-x", "o-low2", "x", 1, PARAM_OPTIONS, 1, &low2), -1);
    EXPECT_EQ(DM_CreateIntParam("unit-x", "o-none", "x", 1, PARAM_OPTIONS, 1, nullptr), -1);
    EXPECT_EQ(DM_CreateIntParam("unit-x", "o-32", "x", 1, PARAM_OPTIONS, 1, &all32), 0);
    EXPECT_EQ(DM_CreateIntParam("unit-x", "o-33", "x", 1, PARAM_OPTIONS, 1, &all33), -1);
    std::string log = test_unit_log_since(mark);
    EXPECT_NE(log.find("unit-x/o-low2:low must be 1 or 0 \n"), std::string::npos) << log;
    EXPECT_NE(log.find("unit-x/o-none option: no descriptor"), std::string::npos) << log;
    EXPECT_NE(log.find("unit-x/o-33 must have upto 0 options"), std::string::npos) << log;
    // A parameter that failed its checks stays on the type; an instance of the failed one
    // is refused only for the option set without a descriptor and the 33 names.
    int id = DM_CreateInstance("unit-x", DM_ROOT_ID, 2);
    EXPECT_EQ(id, -1);
    mark = test_unit_log_mark();
    // Without their option flag these two no longer stop an instance from being created. o-low2 is
    // left as it was, which shows that its bad low bound alone does not block creation.
    DM_SetParamFlag("unit-x", "o-none", 0);
    DM_SetParamFlag("unit-x", "o-33", 0);
    id = DM_CreateInstance("unit-x", DM_ROOT_ID, 3);
    ASSERT_GT(id, 0);
    uint32_t min = 0, max = 0;
    ASSERT_EQ(DM_GetParamMinMaxByName(ENTITY_ID(id), "o-32", &min, &max, nullptr), 0);
    EXPECT_EQ(min, 1u);
    // With 32 options each bit of the value is in use, so the maximum is the full 32-bit mask.
    // This is the edge where computing it as 1 shifted by 32, minus 1, would be undefined in C++.
    EXPECT_EQ(max, 0xFFFFFFFFu);
}

TEST(IntParam, RangesAreCheckedForEveryFlagAndGiveTheirErrorCodes)
{
    start_engine();
    // Values travel as uint32_t, but each parameter compares them in its own signedness. For
    // range-s, uint32_t(-6) is 4294967290 and still counts as below -5 (code 2), while 0xFFFFFFFF
    // for range-u is above 10 (code 1). DO_MEM does not bypass the range, and plain takes the full
    // 32 bits.
    struct {
        const char *name;
        uint32_t value;
        uint32_t flags;
        int rc;
        int dm;
    } cases[] = {
        {"range-u", 0, 0, -1, 2},          {"range-u", 11, 0, -1, 1},    {"range-u", 0xFFFFFFFF, 0, -1, 1},
        {"range-u", 10, 0, 0, 0},          {"range-u", 11, DO_MEM, -1, 1}, {"range-s", uint32_t(-5), 0, 0, 0},
        {"range-s", 6, 0, -1, 1},          {"range-s", uint32_t(-6), 0, -1, 2}, {"plain", 0xFFFFFFFF, 0, 0, 0},
    };
    for (auto &c : cases) {
        // Drops a code left by an earlier call, so that the one read after the set belongs to this
        // case.
        DM_ErrnoGet();
        EXPECT_EQ(DM_IntSetByName(unit(), c.name, 1, c.value, c.flags), c.rc) << c.name << " " << c.value;
        EXPECT_EQ(DM_ErrnoGet(), c.dm) << c.name << " " << c.value;
    }
    size_t mark = test_unit_log_mark();
    DM_IntSetByName(unit(), "range-s", 1, 6, 0);
    EXPECT_NE(test_unit_log_since(mark).find("set int: " + std::to_string(unit()) + "/range-s[1]=6>5"),
              std::string::npos);
}

TEST(IntParam, EnumerationAndNumberTexts)
{
    start_engine();
    // An enumeration value without a name, such as 3, falls back to its number. The same 32 bits
    // print as signed or unsigned according to the parameter.
    struct {
        const char *name;
        uint32_t value;
        const char *text;
    } to_text[] = {{"enum", 2, "down"}, {"enum", 3, "3"}, {"range-s", uint32_t(-5), "-5"}, {"plain", 0xFFFFFFFF, "4294967295"}};
    for (auto &c : to_text) {
        char buf[32];
        EXPECT_EQ(DM_ConvertIntValToStrByName(unit(), c.name, 1, c.value, sizeof buf, buf), 0);
        EXPECT_STREQ(buf, c.text);
    }
    // Trailing spaces after a name are accepted, but leading spaces and another case are not.
    // Numbers must be digits to the end, with a minus only for signed parameters and no plus, and
    // an empty text reads as 0.
    struct {
        const char *name;
        const char *text;
        int rc;
        uint32_t value;
    } to_value[] = {{"enum", "down", 0, 2}, {"enum", "down  ", 0, 2}, {"enum", "Down", -1, 0},
                    {"enum", " down", -1, 0}, {"plain", "4294967295", 0, 0xFFFFFFFF}, {"plain", "12a", -1, 0},
                    {"plain", "+1", -1, 0}, {"range-s", "-3", 0, uint32_t(-3)}, {"range-u", "-1", -1, 0},
                    {"plain", "", 0, 0}};
    for (auto &c : to_value) {
        uint32_t v = 99;
        EXPECT_EQ(DM_ConvertStrValToIntByName(unit(), c.name, 1, c.text, &v), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // This line comes from the range-u "-1" case in the loop above, so the check has to follow it.
    EXPECT_NE(test_unit_log().find("try to set negative (-1) to unsigned param range-u"), std::string::npos);
    uint32_t is_enum = 9;
    ASSERT_EQ(DM_IsParamEnumByName(unit(), "enum", &is_enum), 0);
    EXPECT_EQ(is_enum, 1u);
    uint32_t cursor = 0;
    char buf[32];
    std::string all;
    // The cursor starts at 0 and each call moves it on; a non-zero result after the last name ends
    // the loop. Only named values are listed, so 3 does not appear.
    while (DM_GetNextValByName(unit(), "enum", 1, sizeof buf, &cursor, buf) == 0)
        all += std::string(buf) + ",";
    EXPECT_EQ(all, "up,down,");
}

TEST(IntParam, HooksRunUnlockedAtPrivilegeFourAndTheTestHookFilters)
{
    start_engine();
    int old = DM_SetPrivilege(2);
    DM_ErrnoGet();
    // The test hook refuses 13 before anything is applied, so the set hook count stays at 0.
    EXPECT_EQ(DM_IntSetByName(unit(), "hooked", 1, 13, 0), -1);
    EXPECT_EQ(DM_ErrnoGet(), 3);
    EXPECT_EQ(set_hook_calls.load(), 0);
    // The caller holds the lock across the set, yet the hook must see a lock count of 0: the
    // engine gives the lock up entirely around the hook, not just its own hold on it. The caller's
    // privilege of 2 is likewise raised to 4 for the hook and put back afterwards.
    sDM_Lock();
    EXPECT_EQ(DM_IntSetByName(unit(), "hooked", 1, 12, 0), 0);
    sDM_Unlock();
    EXPECT_EQ(set_hook_calls.load(), 1);
    EXPECT_EQ(hook_privilege.load(), 4);
    EXPECT_EQ(hook_lock_count.load(), 0);
    EXPECT_EQ(DM_GetCurrentPrivilege(), 2);
    DM_SetPrivilege(old);
    char buf[16] = "x";
    // Converting to text asks the test hook too. The buffer starts as "x" to show that a refusal
    // empties it.
    EXPECT_EQ(DM_ConvertIntValToStrByName(unit(), "hooked", 1, 13, sizeof buf, buf), -1);
    EXPECT_STREQ(buf, "");
    // A set with only DO_MEM skips the test hook.
    EXPECT_EQ(DM_IntSetByName(unit(), "hooked", 1, 13, DO_MEM), 0);
}

TEST(IntParam, UnchangedValueSkipsHooksUnlessStoredValuesAreReapplied)
{
    start_engine();
    ASSERT_EQ(DM_IntSetByName(unit(), "nochange", 1, 5, 0), 0);
    // Counted after the first set, which may itself run the hook, so that only the repeated sets
    // are measured.
    int calls = set_hook_calls.load();
    EXPECT_EQ(DM_IntSetByName(unit(), "nochange", 1, 5, 0), 0);
    EXPECT_EQ(set_hook_calls.load(), calls);
    // The swap returns the previous flags, which are put back before the check so that a failure
    // cannot leave the bit set for later calls.
    uint32_t saved = DM_SwapCtxFlags(DM_GetCtxFlags() | 1);
    EXPECT_EQ(DM_IntSetByName(unit(), "nochange", 1, 5, 0), 0);
    DM_SwapCtxFlags(saved);
    EXPECT_EQ(set_hook_calls.load(), calls + 1);
}

TEST(IntParam, PerIndexDefaultsAndIndexChecks)
{
    start_engine();
    uint32_t v = 0;
    // Index 4 repeats the default of index 3. With several instances, index 0 is refused like the
    // out-of-range 5, unlike the single-instance case further down.
    struct {
        int index;
        int rc;
        uint32_t value;
    } cases[] = {{1, 0, 7}, {2, 0, 8}, {3, 0, 9}, {4, 0, 9}, {5, -1, 0}, {0, -1, 0}};
    for (auto &c : cases) {
        EXPECT_EQ(DM_IntGetByName(unit(), "pers", c.index, &v, DO_DEFAULT), c.rc) << c.index;
        if (c.rc == 0) {
            EXPECT_EQ(v, c.value) << c.index;
        }
    }
    // One instance: index 0 means index 1.
    ASSERT_EQ(DM_IntSetByName(unit(), "plain", 0, 44, 0), 0);
    ASSERT_EQ(DM_IntGetByName(unit(), "plain", 1, &v, 0), 0);
    EXPECT_EQ(v, 44u);
    ASSERT_EQ(DM_IntSet("/unit-x[1]/plain", 45, 0), 0);
    ASSERT_EQ(DM_IntGet("/unit-x[1]/plain", &v, 0), 0);
    EXPECT_EQ(v, 45u);
    // A read of an instance that is not there answers "instance not found" and writes no line.
    size_t mark = test_unit_log_mark();
    DM_ErrnoGet();
    EXPECT_EQ(DM_IntGet("/unit-x[9]/plain", &v, 0), -1);
    EXPECT_EQ(DM_ErrnoGet(), DM_ERR_INSTANCE_NOT_FOUND);
    EXPECT_EQ(test_unit_log_since(mark), "");
}

namespace {

// Hooks that, at the first call, have another thread set a new value and wait for it: a
// set that overtakes a set-self while the set-self's hooks run.
std::atomic<bool> race_armed{false};
// The exchange disarms the race before the thread starts. The nested set runs this same hook,
// which would otherwise start threads without end. The join also relies on the hook running
// without the global lock; if it were held, the other thread's set could never finish.
int raced_int_hook(ENTITY_ID id, int index, uint32_t)
{
    if (race_armed.exchange(false))
        std::thread([&] { EXPECT_EQ(DM_IntSetByName(id, "raced-int", index, 9, DO_DEF), 0); }).join();
    return 0;
}
int raced_buf_hook(ENTITY_ID id, int index, int, const void *)
{
    if (race_armed.exchange(false))
        std::thread([&] { EXPECT_EQ(DM_BufferSetByName(id, "raced-buf", index, 0, "new", DO_DEF), 0); }).join();
    return 0;
}
// There is a set hook but no get hook, so reads of these two parameters show what the engine has
// stored.
const DM_INT_DESC raced_int_desc = {raced_int_hook, nullptr, nullptr, 0, 0, 100, 0, 0, nullptr, 0, nullptr};
const DM_BUFFER_DESC raced_buf_desc = {8, raced_buf_hook, nullptr, nullptr, "old", 0, nullptr};

// Values a device keeps, read by the get hooks and written by the set hooks. At the first
// call a get hook reads the device, then has another thread set a new value and waits for
// it: a set that stores while a get's hook runs.
std::atomic<uint32_t> device_int{0};
// A plain string is enough: the get hook has finished reading it before it starts the other
// thread, and the join puts that thread's write ahead of later reads.
std::string device_buf = "old";
int device_int_set(ENTITY_ID, int, uint32_t v)
{
    device_int = v;
    return 0;
}
// The device must be read before the thread starts, so that the hook returns the outdated value.
// Read afterwards, it would already be the new one and there would be no conflict to test.
int device_int_get(ENTITY_ID id, int index, uint32_t *v)
{
    *v = device_int;
    if (race_armed.exchange(false))
        std::thread([&] { EXPECT_EQ(DM_IntSetByName(id, "late-int", index, 9, DO_DEF), 0); }).join();
    return 0;
}
int device_buf_set(ENTITY_ID, int, int, const void *data)
{
    // The length is capped at the parameter's 8 bytes, since a value that fills them has no
    // terminator.
    device_buf.assign(static_cast<const char *>(data), strnlen(static_cast<const char *>(data), 8));
    return 0;
}
int device_buf_get(ENTITY_ID id, int index, int len, void *dst)
{
    snprintf(static_cast<char *>(dst), size_t(len), "%s", device_buf.c_str());
    if (race_armed.exchange(false))
        std::thread([&] { EXPECT_EQ(DM_BufferSetByName(id, "late-buf", index, 0, "new", DO_DEF), 0); }).join();
    return 0;
}
const DM_INT_DESC late_int_desc = {device_int_set, device_int_get, nullptr, 0, 0, 100, 0, 0, nullptr, 0, nullptr};
const DM_BUFFER_DESC late_buf_desc = {8, device_buf_set, device_buf_get, nullptr, "old", 0, nullptr};

ENTITY_ID raced_id = 0;
// Passed to DM_Init in place of the fixture's build, which it runs first. The parameters and
// viewers are set up before the instance is created, and raced_id is valid only once this has run.
int build_raced(uint32_t flags)
{
    build(flags);
    DM_CreateEntity("raced", "raced", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("raced", "raced-int", "raced", 1, PARAM_SKIP_INIT, ALL_RW_LVL, &raced_int_desc);
    DM_CreateParam("raced", "raced-buf", "raced", 1, PARAM_SKIP_INIT, ALL_RW_LVL, &raced_buf_desc);
    DM_AddViewerFunc("raced", "raced-buf", DM_BufferStringViewer);
    DM_CreateIntParam("raced", "late-int", "read late", 1, PARAM_SKIP_INIT | PARAM_GETBYHOOK, ALL_RW_LVL,
                      &late_int_desc);
    DM_CreateParam("raced", "late-buf", "read late", 1, PARAM_SKIP_INIT | PARAM_GETBYHOOK, ALL_RW_LVL,
                   &late_buf_desc);
    DM_AddViewerFunc("raced", "late-buf", DM_BufferStringViewer);
    raced_id = ENTITY_ID(DM_CreateInstance("raced", DM_ROOT_ID, 0));
    return 0;
}

// A failed read gives "<error>", which matches no expected value, so it shows up as a failed
// comparison.
std::string raced_text(const char *name)
{
    char buf[16] = {};
    return DM_GetParamByName(raced_id, name, 1, sizeof buf, buf, 0) == 0 ? buf : "<error>";
}

}  // namespace

// A set-self applies again what is stored; a set that stores a new value while the
// set-self's hooks run keeps it.
TEST(IntParam, ASetOvertakingASetSelfKeepsItsValue)
{
    ASSERT_EQ(DM_Init(build_raced, 0), 0);
    ASSERT_GT(raced_id, 0);
    // The race is not armed yet, so this set simply stores 5 for the set-self to apply again.
    ASSERT_EQ(DM_IntSetByName(raced_id, "raced-int", 1, 5, DO_DEF), 0);
    race_armed = true;
    // The set-self starts from 5, its hook waits while the other thread stores 9, and then it
    // finishes. Writing its 5 back at the end would lose the 9.
    ASSERT_EQ(DM_SetParamSelf(raced_id, "raced-int", 1, DO_DEF), 0);
    EXPECT_FALSE(race_armed.load());
    EXPECT_EQ(raced_text("raced-int"), "9");

    ASSERT_EQ(DM_BufferSetByName(raced_id, "raced-buf", 1, 0, "old", DO_DEF), 0);
    race_armed = true;
    ASSERT_EQ(DM_SetParamSelf(raced_id, "raced-buf", 1, DO_DEF), 0);
    EXPECT_FALSE(race_armed.load());
    EXPECT_EQ(raced_text("raced-buf"), "new");
}

// A get hook runs without the global lock: a set that stores while it runs keeps its value,
// which the get answers, and the hook's older read is not stored over it (a later set of
// the value read would otherwise be taken for no change).
TEST(IntParam, ASetWhileAGetHookRunsKeepsItsValue)
{
    ASSERT_EQ(DM_Init(build_raced, 0), 0);
    ASSERT_GT(raced_id, 0);
    ASSERT_EQ(DM_IntSetByName(raced_id, "late-int", 1, 5, DO_DEF), 0);
    race_armed = true;
    uint32_t v = 0;
    // The hook reads 5, the other thread sets both the device and the stored value to 9, and the
    // hook then returns its 5. The get must notice the newer set and answer 9.
    ASSERT_EQ(DM_IntGetByName(raced_id, "late-int", 1, &v, DO_DEF), 0);
    EXPECT_FALSE(race_armed.load());
    EXPECT_EQ(v, 9u);
    // DO_MEM reads the stored value without the hook, so a 5 written over the 9 would show here.
    ASSERT_EQ(DM_IntGetByName(raced_id, "late-int", 1, &v, DO_MEM), 0);
    EXPECT_EQ(v, 9u);
    EXPECT_EQ(device_int.load(), 9u);

    race_armed = true;
    char buf[16] = {};
    ASSERT_EQ(DM_BufferGetByName(raced_id, "late-buf", 1, sizeof buf, buf, DO_DEF), 0);
    EXPECT_FALSE(race_armed.load());
    EXPECT_STREQ(buf, "new");
    // Cleared so that the "new" left by the first read cannot satisfy the second check.
    std::memset(buf, 0, sizeof buf);
    ASSERT_EQ(DM_BufferGetByName(raced_id, "late-buf", 1, sizeof buf, buf, DO_MEM), 0);
    EXPECT_STREQ(buf, "new");
}
