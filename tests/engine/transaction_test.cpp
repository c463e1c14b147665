#include "engine/vrex.h"
#include "engine/tree_fixture.h"
#include "support/test_support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A parameter type that honours the access flags the way the real types do: DO_TEST runs
// the range check (at most 100) and the test hook, DO_MEM stores, DO_HOOK calls the set
// hook; DO_DEF means all of them.
std::vector<std::string> hook_calls;
bool fail_set_hook_of_high = false;

int32_t value_of(DM_PARAM *p) { return *static_cast<int32_t *>(p->values); }

int tx_get(DM_PARAM *p, int, int len, void *buf, uint32_t)
{
    if (p->param_base->type == PARAM_BUFFER) {
        std::snprintf(static_cast<char *>(buf), size_t(len), "%s", static_cast<char *>(p->values));
        return 0;
    }
    if (len < 4)
        return -1;
    std::memcpy(buf, p->values, 4);
    return 0;
}

int tx_set(DM_PARAM *p, int, int len, const void *data, uint32_t flags)
{
    if (flags == DO_DEF)
        flags = DO_HOOK | DO_MEM | DO_FILE | DO_NOTIFY | DO_TEST;
    std::string name = p->param_base->name;
    if (p->param_base->type == PARAM_BUFFER) {
        if (len > p->param_base->size)
            return -1;
        if (flags & DO_MEM)
            std::memcpy(p->values, data, size_t(len));
        if (flags & DO_HOOK)
            hook_calls.push_back(name + "=" + static_cast<const char *>(data));
        return 0;
    }
    int32_t v;
    std::memcpy(&v, data, 4);
    if (flags & DO_TEST) {
        if (v > 100) {
            DM_ErrnoSet(1);
            return -1;
        }
        // "high" may not be below "low": the test hook reads the other value from memory.
        if (name == "high" && v < value_of(sDM_FindParam(p->obj->myself, "low"))) {
            DM_ErrnoSet(3);
            return -1;
        }
    }
    if (flags & DO_MEM)
        std::memcpy(p->values, &v, 4);
    if (flags & DO_HOOK) {
        hook_calls.push_back(name + "=" + std::to_string(v));
        if (name == "high" && fail_set_hook_of_high && v != 20)
            return -1;
    }
    return 0;
}

DM_PARAM *tx_create(PARAM_BASE *base, DM_Object *) { return sDM_CreateParam(base, base->size); }

class Transactions : public tree_test::Tree {
protected:
    void SetUp() override
    {
        tree_test::Tree::SetUp();
        ASSERT_EQ(DM_InitTransactionPool(), 0);
        ASSERT_EQ(DM_CreateEntity("tx", "", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        make("low", PARAM_INTEGER, 4);
        make("high", PARAM_INTEGER, 4);
        make("label", PARAM_BUFFER, 1100);
        ASSERT_GT(DM_CreateInstance("tx", 0, 0), 0);
        set_int("/tx/low", 10);
        set_int("/tx/high", 20);
        hook_calls.clear();
    }
    static void make(const char *name, int type, int size)
    {
        sDM_Lock();
        PARAM_BASE *b = sDM_CreateParamBase("tx", name, "", 1, nullptr);
        ASSERT_NE(b, nullptr);
        b->type = type;
        b->size = size;
        b->create = tx_create;
        b->getparam = tx_get;
        b->setparam = tx_set;
        sDM_Unlock();
    }
    static void set_int(const char *path, int32_t v) { ASSERT_EQ(DM_SetParam(path, 4, &v, DO_MEM), 0); }
    static int32_t get_int(const char *path)
    {
        int32_t v = -1;
        DM_GetParam(path, 4, &v, DO_MEM);
        return v;
    }
    static uint32_t open_tx()
    {
        uint32_t id = 0;
        EXPECT_EQ(DM_CreateTransaction(&id), 0);
        EXPECT_NE(id, 0u);
        return id;
    }
};

}  // namespace

TEST_F(Transactions, TestHooksSeeEveryNewValueThenTheSetsRunForReal)
{
    uint32_t id = open_tx();
    ASSERT_EQ(DM_AddIntToTransaction(id, "/tx/low", 50), 0);
    ASSERT_EQ(DM_AddIntToTransaction(id, "/tx/high", 60), 0);  // valid only beside low=50
    ASSERT_EQ(DM_AddToTransaction(id, "/tx/label", 0, "north"), 0);
    char failed[256] = "untouched";
    EXPECT_EQ(DM_ExecuteTransaction(id, failed), 0);
    EXPECT_STREQ(failed, "");
    EXPECT_EQ(get_int("/tx/low"), 50);
    EXPECT_EQ(get_int("/tx/high"), 60);
    char label[32] = "";
    DM_GetParam("/tx/label", sizeof label, label, DO_MEM);
    EXPECT_STREQ(label, "north");
    EXPECT_EQ(hook_calls, (std::vector<std::string>{"low=50", "high=60", "label=north"}));
}

TEST_F(Transactions, FailingCheckRestoresMemoryAndRunsNoHook)
{
    struct {
        int32_t low, high;
        int dm_error;
    } cases[] = {
        {50, 101, 1},  // above the range
        {70, 60, 3},   // refused by the test hook, which sees low=70
    };
    for (auto &c : cases) {
        uint32_t id = open_tx();
        ASSERT_EQ(DM_AddIntToTransaction(id, "/tx/low", c.low), 0);
        ASSERT_EQ(DM_AddIntToTransaction(id, "/tx/high", c.high), 0);
        tree_test::take_errno();
        char failed[256] = "";
        EXPECT_EQ(DM_ExecuteTransaction(id, failed), -1);
        EXPECT_STREQ(failed, "/tx/high");
        EXPECT_EQ(tree_test::take_errno(), c.dm_error);
        EXPECT_EQ(get_int("/tx/low"), 10);
        EXPECT_EQ(get_int("/tx/high"), 20);
        EXPECT_TRUE(hook_calls.empty());
    }
}

TEST_F(Transactions, FailingSetHookPutsTheOldValuesBack)
{
    fail_set_hook_of_high = true;
    uint32_t id = open_tx();
    ASSERT_EQ(DM_AddIntToTransaction(id, "/tx/low", 30), 0);
    ASSERT_EQ(DM_AddIntToTransaction(id, "/tx/high", 40), 0);
    char failed[256] = "";
    EXPECT_EQ(DM_ExecuteTransaction(id, failed), -1);
    EXPECT_STREQ(failed, "/tx/high");
    EXPECT_EQ(get_int("/tx/low"), 10);
    EXPECT_EQ(get_int("/tx/high"), 20);
    // Both new values went through their hooks, then the old ones, last element first: the
    // full set of high=20 is refused by its test hook while low still holds 30, and low=10
    // runs its hook; the memory pass then puts high back all the same.
    EXPECT_EQ(hook_calls, (std::vector<std::string>{"low=30", "high=40", "low=10"}));
    fail_set_hook_of_high = false;
}

TEST_F(Transactions, UnknownParameterFailsBeforeAnythingChanges)
{
    uint32_t id = open_tx();
    ASSERT_EQ(DM_AddIntToTransaction(id, "/tx/nosuch", 1), 0);  // not checked when added
    ASSERT_EQ(DM_AddIntToTransaction(id, "/tx/low", 30), 0);
    char failed[256] = "untouched";
    EXPECT_EQ(DM_ExecuteTransaction(id, failed), -1);
    EXPECT_STREQ(failed, "untouched");
    EXPECT_EQ(get_int("/tx/low"), 10);
    EXPECT_TRUE(hook_calls.empty());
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
    char label[1100] = "";
    DM_GetParam("/tx/label", sizeof label, label, DO_MEM);
    EXPECT_EQ(std::strlen(label), 1023u);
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
