// Transactions on a started engine with the real parameter types: integers set as integers,
// value names and texts as texts, every old value put back whole when a check, a test hook
// or a set hook refuses, and the refusal's own DM error left for the caller. Each case runs
// in a process of its own, so DM_Init runs once per case.
#include "engine/vrex.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int CARD_NOT_READY = 9800;  // a module's own code, as a set hook gives it

std::mutex calls_mutex;
std::vector<std::string> hook_calls;  // "name=value" of every set hook, in order
bool refuse_high = false;             // the set hook of "high" refuses every value

void called(const std::string &what)
{
    std::lock_guard<std::mutex> g(calls_mutex);
    hook_calls.push_back(what);
}
std::vector<std::string> calls()
{
    std::lock_guard<std::mutex> g(calls_mutex);
    return hook_calls;
}

int low_set(ENTITY_ID, int, uint32_t v)
{
    called("low=" + std::to_string(v));
    return 0;
}
int high_set(ENTITY_ID, int, uint32_t v)
{
    called("high=" + std::to_string(v));
    if (!refuse_high)
        return 0;
    DM_ErrnoSet(CARD_NOT_READY);
    return -1;
}
// "high" may not be below "low": the hook reads the other value from memory.
int high_test(ENTITY_ID id, int, uint32_t v)
{
    uint32_t low = 0;
    return DM_IntGetByName(id, "low", 1, &low, DO_MEM) == 0 && v >= low ? 0 : -1;
}
int mode_set(ENTITY_ID, int, uint32_t v)
{
    called("mode=" + std::to_string(v));
    return 0;
}
int label_set(ENTITY_ID, int, int, const void *data)
{
    called("label=" + std::string(static_cast<const char *>(data)));
    return 0;
}

const char *const mode_names[] = {"10mbps", "100mbps", "1000mbps"};
const DM_INT_DESC low_desc = {low_set, nullptr, nullptr, 10, 0, 100, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC high_desc = {high_set, nullptr, high_test, 20, 0, 100, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC mode_desc = {mode_set, nullptr, nullptr, 2, 0, 0, 0, 3, mode_names, 0, nullptr};
const DM_BUFFER_DESC label_desc = {1100, label_set, nullptr, nullptr, "a label long past four bytes", 0, nullptr};
const DM_BUFFER_DESC short_desc = {8, nullptr, nullptr, nullptr, "ab", 0, nullptr};

int build(uint32_t)
{
    const char *t = "tx";
    DM_CreateEntity(t, "transactions", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam(t, "low", "low", 1, PARAM_SKIP_INIT, ALL_RW_LVL, &low_desc);
    DM_CreateIntParam(t, "high", "high", 1, PARAM_SKIP_INIT, ALL_RW_LVL, &high_desc);
    DM_CreateIntParam(t, "mode", "mode", 1, PARAM_SKIP_INIT, ALL_RW_LVL, &mode_desc);
    DM_CreateParam(t, "label", "label", 1, PARAM_SKIP_INIT, ALL_RW_LVL, &label_desc);
    DM_AddViewerFunc(t, "label", DM_BufferStringViewer);
    DM_CreateParam(t, "short", "short text", 1, PARAM_SKIP_INIT, ALL_RW_LVL, &short_desc);
    DM_AddViewerFunc(t, "short", DM_BufferStringViewer);
    return DM_CreateInstance(t, DM_ROOT_ID, 0) > 0 ? 0 : -1;
}

class Transactions : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(unit_mkdirs(unit_path("/tmp")), 0);
        ASSERT_EQ(DM_Init(build, 0), 0);
        DM_SetSessionPrivilege(4);
        DM_ErrnoGet();
        hook_calls.clear();
        refuse_high = false;
    }
    static std::string text(const char *path)
    {
        char buf[1100] = "";
        return DM_GetParam(path, sizeof buf, buf, DO_MEM) == 0 ? buf : "<error>";
    }
    static uint32_t open_tx()
    {
        uint32_t id = 0;
        EXPECT_EQ(DM_CreateTransaction(&id), 0);
        EXPECT_NE(id, 0u);
        return id;
    }
    // Every parameter as it started.
    static void expect_all_old()
    {
        EXPECT_EQ(text("/tx/low"), "10");
        EXPECT_EQ(text("/tx/high"), "20");
        EXPECT_EQ(text("/tx/mode"), "1000mbps");
        EXPECT_EQ(text("/tx/label"), "a label long past four bytes");
        EXPECT_EQ(text("/tx/short"), "ab");
    }
};

}  // namespace

TEST_F(Transactions, IntegersAndTextsApplyAndTestHooksSeeEveryNewValue)
{
    uint32_t id = open_tx();
    ASSERT_EQ(DM_AddIntToTransaction(id, "/tx/low", 50), 0);
    ASSERT_EQ(DM_AddIntToTransaction(id, "/tx/high", 60), 0);  // valid only beside low=50
    ASSERT_EQ(DM_AddIntToTransaction(id, "/tx/mode", 0), 0);   // an enumeration by its value
    ASSERT_EQ(DM_AddToTransaction(id, "/tx/label", 0, "north"), 0);
    char failed[256] = "untouched";
    EXPECT_EQ(DM_ExecuteTransaction(id, failed), 0);
    EXPECT_STREQ(failed, "");
    EXPECT_EQ(DM_ErrnoGet(), 0);
    EXPECT_EQ(text("/tx/low"), "50");
    EXPECT_EQ(text("/tx/high"), "60");
    EXPECT_EQ(text("/tx/mode"), "10mbps");
    EXPECT_EQ(text("/tx/label"), "north");
    EXPECT_EQ(calls(), (std::vector<std::string>{"low=50", "high=60", "mode=0", "label=north"}));

    // A value name and a number given as texts, as the CLI's "set" takes them.
    id = open_tx();
    ASSERT_EQ(DM_AddToTransaction(id, "/tx/mode", 0, "100mbps"), 0);
    ASSERT_EQ(DM_AddToTransaction(id, "/tx/low", 0, "7"), 0);
    EXPECT_EQ(DM_ExecuteTransaction(id, failed), 0);
    EXPECT_EQ(text("/tx/mode"), "100mbps");
    EXPECT_EQ(text("/tx/low"), "7");
}

// Refused in memory or by a check: every old value back, no set hook run, the reason the
// refusal's own.
TEST_F(Transactions, ARefusedCheckPutsEveryOldValueBack)
{
    struct Case {
        const char *what;
        const char *path;
        bool integer;
        int32_t number;
        const char *text;
        int dm_error;
    } const cases[] = {
        {"above the range", "/tx/high", true, 101, nullptr, 1},
        {"refused by the test hook, which sees low=70", "/tx/high", true, 60, nullptr, 3},
        {"no such value name", "/tx/mode", false, 0, "fast", 23},
        {"a number as an enumeration's text", "/tx/mode", false, 0, "9", 23},
        {"longer than the text takes", "/tx/short", false, 0, "123456789", 18},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t id = open_tx();
        ASSERT_EQ(DM_AddIntToTransaction(id, "/tx/low", 70), 0);
        ASSERT_EQ(DM_AddToTransaction(id, "/tx/label", 0, "x"), 0);
        ASSERT_EQ(DM_AddToTransaction(id, "/tx/short", 0, "abcdefg"), 0);
        if (std::strcmp(c.path, "/tx/mode") != 0) {
            ASSERT_EQ(DM_AddToTransaction(id, "/tx/mode", 0, "10mbps"), 0);
        }
        if (c.integer) {
            ASSERT_EQ(DM_AddIntToTransaction(id, c.path, c.number), 0);
        } else {
            ASSERT_EQ(DM_AddToTransaction(id, c.path, 0, c.text), 0);
        }
        char failed[256] = "";
        EXPECT_EQ(DM_ExecuteTransaction(id, failed), -1);
        EXPECT_STREQ(failed, c.path);
        EXPECT_EQ(DM_ErrnoGet(), c.dm_error);
        expect_all_old();
        EXPECT_TRUE(calls().empty());
    }
}

// A set hook that refuses (a card that is not ready): the elements already set go back
// through their hooks, last first, memory is restored whole and the caller hears the
// hook's code, though the refusing hook refuses the old value as well.
TEST_F(Transactions, ARefusedSetHookRollsEveryElementBack)
{
    refuse_high = true;
    uint32_t id = open_tx();
    ASSERT_EQ(DM_AddToTransaction(id, "/tx/mode", 0, "10mbps"), 0);
    ASSERT_EQ(DM_AddIntToTransaction(id, "/tx/low", 15), 0);
    ASSERT_EQ(DM_AddToTransaction(id, "/tx/label", 0, "south"), 0);
    ASSERT_EQ(DM_AddIntToTransaction(id, "/tx/high", 40), 0);
    char failed[256] = "";
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(DM_ExecuteTransaction(id, failed), -1);
    EXPECT_STREQ(failed, "/tx/high");
    EXPECT_EQ(DM_ErrnoGet(), CARD_NOT_READY);
    expect_all_old();
    EXPECT_EQ(calls(), (std::vector<std::string>{"mode=0", "low=15", "label=south", "high=40", "high=20", "label=a label long past four bytes",
                                                 "low=10", "mode=2"}));
    // The commit's own steps of putting old values back never failed.
    EXPECT_EQ(test_unit_log_since(mark).find("(err == ERROR) in ../transaction"), std::string::npos)
        << test_unit_log_since(mark);
}

TEST_F(Transactions, UnknownOrWrongParameterFailsBeforeAnythingChanges)
{
    struct Case {
        const char *path;
        int dm_error;
    } const cases[] = {
        {"/tx/nosuch", 6},  // not checked when added
        {"/tx/label", 11},  // an integer set of a text
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        uint32_t id = open_tx();
        ASSERT_EQ(DM_AddIntToTransaction(id, "/tx/low", 30), 0);
        ASSERT_EQ(DM_AddIntToTransaction(id, c.path, 1), 0);
        DM_ErrnoGet();
        char failed[256] = "untouched";
        EXPECT_EQ(DM_ExecuteTransaction(id, failed), -1);
        EXPECT_STREQ(failed, "untouched");
        EXPECT_EQ(DM_ErrnoGet(), c.dm_error);
        expect_all_old();
        EXPECT_TRUE(calls().empty());
    }
    EXPECT_EQ(DM_AddToTransaction(open_tx(), "/tx/nosuch", 0, "x"), -1);
}

TEST_F(Transactions, ValuesAndPathsAreBounded)
{
    uint32_t id = open_tx();
    std::string value(1023, 'v');  // 1024 bytes with its NUL
    EXPECT_EQ(DM_AddToTransaction(id, "/tx/label", 0, value.c_str()), 0);
    size_t mark = test_unit_log_mark();
    value += 'v';
    EXPECT_EQ(DM_AddToTransaction(id, "/tx/label", 0, value.c_str()), -1);
    EXPECT_NE(test_unit_log_since(mark).find("DM_AddToTransaction:value too large for /tx/label"),
              std::string::npos);
    std::string long_path = "/tx/" + std::string(300, 'p');
    EXPECT_EQ(DM_AddToTransaction(id, long_path.c_str(), 0, "x"), -1);
    EXPECT_EQ(DM_AddIntToTransaction(id, long_path.c_str(), 1), -1);
    char failed[256] = "";
    EXPECT_EQ(DM_ExecuteTransaction(id, failed), 0);
    EXPECT_EQ(text("/tx/label").size(), 1023u);

    // An old text of 1023 characters comes back whole after a refusal.
    id = open_tx();
    ASSERT_EQ(DM_AddToTransaction(id, "/tx/label", 0, "short"), 0);
    ASSERT_EQ(DM_AddIntToTransaction(id, "/tx/low", 101), 0);
    EXPECT_EQ(DM_ExecuteTransaction(id, failed), -1);
    EXPECT_EQ(text("/tx/label"), std::string(1023, 'v'));
}

TEST_F(Transactions, PoolOfTenRefusesTheEleventhAndFreesIdsOnExecution)
{
    std::vector<uint32_t> ids;
    for (int i = 0; i < MAX_TRANSACTIONS; ++i)
        ids.push_back(open_tx());
    uint32_t extra = 77;
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(DM_CreateTransaction(&extra), -1);
    EXPECT_EQ(extra, 0u);
    EXPECT_EQ(DM_AddIntToTransaction(extra, "/tx/low", 1), -1);
    EXPECT_NE(test_unit_log_since(mark).find("(bh == NULL) in ../transaction"), std::string::npos);
    // Executing consumes a transaction whatever its result.
    ASSERT_EQ(DM_AddIntToTransaction(ids[0], "/tx/low", 500), 0);
    char failed[256];
    EXPECT_EQ(DM_ExecuteTransaction(ids[0], failed), -1);
    EXPECT_EQ(DM_ExecuteTransaction(ids[0], failed), -1);
    uint32_t again = 0;
    EXPECT_EQ(DM_CreateTransaction(&again), 0);
    EXPECT_NE(again, 0u);
}
