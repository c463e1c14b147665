// Counter collection through the engine: a range of indexes added to in one call, 32-bit
// integers wrapping and 64-bit counters held as two words, each index set as a plain set
// sets it (hooks, refusals), a count of 0 leaving its index alone.
#include "engine/param_fixture.h"

#include <cstdint>
#include <vector>

using namespace param_test;

namespace {

std::vector<uint32_t> ints(const char *name, int n)
{
    std::vector<uint32_t> out;
    for (int i = 1; i <= n; i++) {
        uint32_t v = 0;
        EXPECT_EQ(DM_IntGetByName(unit(), name, i, &v, DO_MEM), 0) << name << "[" << i << "]";
        out.push_back(v);
    }
    return out;
}

std::vector<uint64_t> counters(const char *name, int n)
{
    std::vector<uint64_t> out;
    for (int i = 1; i <= n; i++) {
        uint32_t w[2] = {};
        EXPECT_EQ(DM_BufferGetByName(unit(), name, i, int(sizeof w), w, DO_MEM), 0) << name << "[" << i << "]";
        out.push_back(uint64_t(w[0]) << 32 | w[1]);
    }
    return out;
}

}  // namespace

// Each index's sum goes through the set flow: its hooks run for a count other than 0, and the
// test hook's refusal stops the range there, the indexes before it added.
TEST(CounterParam, IntegersAddUpIndexByIndexThroughTheSetFlow)
{
    start_engine();
    ASSERT_EQ(DM_CreateIntParam("unit-x", "hooked4", "hooks", 4, PARAM_SKIP_INIT, ALL_RW_LVL, &hooked_desc), 0);
    ASSERT_EQ(DM_CreateIntParam("unit-x", "wrap", "no range", 2, 0, ALL_RW_LVL, nullptr), 0);
    int id = DM_CreateInstance("unit-x", DM_ROOT_ID, 2);
    ASSERT_GT(id, 0);
    unit_id = id;
    for (int i = 1; i <= 4; i++)
        ASSERT_EQ(DM_IntSetByName(unit(), "hooked4", i, uint32_t(i), DO_DEF), 0);
    set_hook_calls = 0;

    const uint32_t counts[] = {5, 0, 9, 1};
    uint32_t totals[4] = {};
    int done = -1;
    ASSERT_EQ(DM_IntAddByName(unit(), "hooked4", 1, 4, counts, DO_DEF, totals, &done), 0);
    EXPECT_EQ(done, 4);
    EXPECT_EQ(ints("hooked4", 4), (std::vector<uint32_t>{6, 2, 12, 5}));
    EXPECT_EQ(std::vector<uint32_t>(totals, totals + 4), (std::vector<uint32_t>{6, 2, 12, 5}));
    EXPECT_EQ(set_hook_calls, 3);
    EXPECT_EQ(hook_lock_count, 0);  // the hooks ran with the global lock given up

    // 2 + 11 = 13 is refused by the test hook: index 1 was added, 3 and 4 are not.
    const uint32_t refused[] = {1, 11, 1, 1};
    DM_ErrnoGet();
    EXPECT_EQ(DM_IntAddByName(unit(), "hooked4", 1, 4, refused, DO_DEF, nullptr, &done), -1);
    EXPECT_EQ(DM_ErrnoGet(), 3);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(ints("hooked4", 4), (std::vector<uint32_t>{7, 2, 12, 5}));
    // The rest of the range from the next index on.
    const uint32_t rest[] = {2, 1};
    EXPECT_EQ(DM_IntAddByName(unit(), "hooked4", 3, 2, rest, DO_DEF, nullptr, nullptr), 0);
    EXPECT_EQ(ints("hooked4", 4), (std::vector<uint32_t>{7, 2, 14, 6}));

    // Sums wrap at 32 bits; an index outside the parameter fails with the DM error 10.
    ASSERT_EQ(DM_IntSetByName(unit(), "wrap", 2, 0xFFFFFFF0u, DO_DEF), 0);
    const uint32_t past[] = {0x20};
    EXPECT_EQ(DM_IntAddByName(unit(), "wrap", 2, 1, past, DO_DEF, totals, nullptr), 0);
    EXPECT_EQ(ints("wrap", 2), (std::vector<uint32_t>{0, 0x10}));
    EXPECT_EQ(totals[0], 0x10u);
    DM_ErrnoGet();
    EXPECT_EQ(DM_IntAddByName(unit(), "wrap", 2, 2, counts, DO_DEF, nullptr, &done), -1);
    EXPECT_EQ(DM_ErrnoGet(), 10);
    EXPECT_EQ(done, 1);
}

// 64-bit counters carry across the low word; only 8-byte counter buffers take the call.
TEST(CounterParam, SixtyFourBitCountersCarryAndOtherKindsAreRefused)
{
    start_engine();
    static const DM_BUFFER_DESC counter_desc = {8, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
    ASSERT_EQ(DM_CreateParam("unit-x", "c64", "counter", 3, 0, ALL_RW_LVL, &counter_desc), 0);
    int id = DM_CreateInstance("unit-x", DM_ROOT_ID, 2);
    ASSERT_GT(id, 0);
    unit_id = id;

    const uint64_t first[] = {0x100000005ull, 0, 0xFFFFFFFFull};
    uint64_t totals[3] = {};
    int done = -1;
    ASSERT_EQ(DM_Counter64AddByName(unit(), "c64", 1, 3, first, DO_DEF, totals, &done), 0);
    EXPECT_EQ(done, 3);
    const uint64_t second[] = {0xFFFFFFFFull, 0, 1};
    ASSERT_EQ(DM_Counter64AddByName(unit(), "c64", 1, 3, second, DO_DEF, totals, nullptr), 0);
    const std::vector<uint64_t> expected = {0x200000004ull, 0, 0x100000000ull};
    EXPECT_EQ(counters("c64", 3), expected);
    EXPECT_EQ(std::vector<uint64_t>(totals, totals + 3), expected);

    const struct {
        const char *name;
        int dm;
    } refused[] = {{"str8", 0}, {"raw", 0}, {"plain", 0}, {"nothing", 6}};
    for (const auto &c : refused) {
        DM_ErrnoGet();
        EXPECT_EQ(DM_Counter64AddByName(unit(), c.name, 1, 1, first, DO_DEF, nullptr, nullptr), -1) << c.name;
        if (c.dm != 0) {
            EXPECT_EQ(DM_ErrnoGet(), c.dm) << c.name;
        }
    }
    const uint32_t one[] = {1};
    EXPECT_EQ(DM_IntAddByName(unit(), "c64", 1, 1, one, DO_DEF, nullptr, nullptr), -1);
}
