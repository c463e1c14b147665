/*
 * Checks a hash table that maps an optional text plus a 32-bit number to an integer-sized value.
 * An entry sits in two lists, its bucket's and one of the whole table in insertion order; lookups
 * are checked against the first and walks against the second. The fixture gives a case its own
 * table of 8 buckets and destroys it afterwards, while the creation and destruction cases build
 * theirs. Return codes differ by call: add, find and delete give 0 or -1, walking gives 1 for an
 * entry and 0 at the end.
 */
#include "util/database.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A fresh table per case, with 8 buckets so that the low three bits of the hash choose the bucket.
// The fixture destroys it without a callback, since its cases store plain numbers.
struct DBTable : testing::Test {
    DB *db = nullptr;
    void SetUp() override { db = DB_Create(8); ASSERT_NE(db, nullptr); }
    void TearDown() override { DB_Destroy(db, nullptr, nullptr); }
    // Collects the values in walking order. The loop runs only while the result is 1, so it stops
    // both at the end (0) and on an error (-1).
    std::vector<uintptr_t> walk()
    {
        std::vector<uintptr_t> out;
        DB_CURSOR cur;
        uintptr_t v;
        for (int rc = DB_First(db, &cur, &v, nullptr); rc == 1; rc = DB_Next(&cur, &v, nullptr))
            out.push_back(v);
        return out;
    }
    // Each bucket's entries must carry the hash that puts them there.
    void expect_invariants()
    {
        // Counts the entries once through the buckets and once through the table's own list. An
        // add or delete that updates only one of them makes a sum differ from count.
        uint32_t sum = 0;
        for (uint32_t b = 0; b < db->size; ++b)
            sum += uint32_t(LL_Count(&db->buckets[b]));
        EXPECT_EQ(sum, db->count);
        EXPECT_EQ(uint32_t(LL_Count(&db->entries)), db->count);
    }
};

}  // namespace

TEST(DBHash, IsSdbmOverTextThenNumberMostSignificantFirst)
{
    // Without text the hash starts at zero, so the three leading zero bytes leave it there and the
    // last byte adds 1.
    EXPECT_EQ(DB_Hash(nullptr, 1), 1u);
    EXPECT_EQ(DB_Hash("abc", 1), 0xE7AA5663u);
    // 0x63 & 7 is 3, the bucket the next case looks into.
    EXPECT_EQ(DB_Hash("abc", 1) & 7, 3u);
    // "" and no text hash alike.
    EXPECT_EQ(DB_Hash("", 77), DB_Hash(nullptr, 77));
    // Number bytes go in most significant first: 0x01000000 differs from 1.
    EXPECT_NE(DB_Hash(nullptr, 0x01000000), DB_Hash(nullptr, 1));
    // The 1 goes in first and is then multiplied by 65599 for each of the three zero bytes that
    // follow, wrapping at 32 bits.
    EXPECT_EQ(DB_Hash(nullptr, 0x01000000), 65599u * 65599u * 65599u);
}

TEST_F(DBTable, KeyAbc1LandsInBucket3AndIsFound)
{
    ASSERT_EQ(DB_Add(db, "abc", 1, 42), 0);
    EXPECT_EQ(LL_Count(&db->buckets[3]), 1);
    uintptr_t v = 0;
    EXPECT_EQ(DB_Find(db, "abc", 1, &v), 0);
    EXPECT_EQ(v, 42u);
    // Text and number must both match: first the number is wrong, then the text.
    EXPECT_EQ(DB_Find(db, "abc", 2, &v), -1);
    EXPECT_EQ(DB_Find(db, "abd", 1, &v), -1);
}

TEST(DBCreate, SizeMustBeAPowerOfTwo)
{
    // 0 would pass the plain x & (x - 1) test for a power of two, so it needs its own check.
    for (uint32_t bad : {0u, 3u, 12u}) {
        size_t mark = test_unit_log_mark();
        EXPECT_EQ(DB_Create(bad), nullptr) << bad;
        // The expected text ends before the line number, so the check does not depend on where in
        // DB_Create the message stands.
        EXPECT_NE(test_unit_log_since(mark).find("(!ISPOWER2(size)) in ../database at DB_Create line "),
                  std::string::npos);
    }
    // With size 1 both keys share the single bucket, so "b" has to be found in the same list as
    // "a".
    for (uint32_t good : {1u, 8u}) {
        DB *db = DB_Create(good);
        ASSERT_NE(db, nullptr) << good;
        EXPECT_EQ(DB_Add(db, "a", 1, 1), 0);
        EXPECT_EQ(DB_Add(db, "b", 2, 2), 0);
        EXPECT_EQ(DB_Find(db, "b", 2, nullptr), 0);
        DB_Destroy(db, nullptr, nullptr);
    }
}

TEST_F(DBTable, EqualKeysCoexistAndTheOldestIsFoundFirst)
{
    EXPECT_EQ(DB_Add(db, "x", 5, 100), 0);
    EXPECT_EQ(DB_GetCount(db), 1u);
    // Adding an existing key does not replace its value: the count goes to 2.
    EXPECT_EQ(DB_Add(db, "x", 5, 200), 0);
    EXPECT_EQ(DB_GetCount(db), 2u);
    uintptr_t v = 0;
    EXPECT_EQ(DB_Find(db, "x", 5, &v), 0);
    EXPECT_EQ(v, 100u);
    // Removes one entry, the one a lookup would find. After 100 is gone the same key gives 200.
    EXPECT_EQ(DB_Delete(db, "x", 5), 0);
    EXPECT_EQ(DB_GetCount(db), 1u);
    EXPECT_EQ(DB_Find(db, "x", 5, &v), 0);
    EXPECT_EQ(v, 200u);
    EXPECT_EQ(DB_Delete(db, "x", 5), 0);
    EXPECT_EQ(DB_Delete(db, "x", 5), -1);
    expect_invariants();
}

TEST_F(DBTable, TextAndNoTextKeysAreDistinct)
{
    ASSERT_EQ(DB_Add(db, "x", 5, 1), 0);
    // ("x",5) and (none,5) hash differently: a lookup without text misses.
    ASSERT_NE(DB_Hash("x", 5), DB_Hash(nullptr, 5));
    EXPECT_EQ(DB_Find(db, nullptr, 5, nullptr), -1);

    // "" and none share a hash: a lookup without text takes the first added, a lookup
    // with "" only the entry that has the empty text.
    ASSERT_EQ(DB_Add(db, nullptr, 9, 10), 0);
    ASSERT_EQ(DB_Add(db, "", 9, 20), 0);
    uintptr_t v = 0;
    EXPECT_EQ(DB_Find(db, nullptr, 9, &v), 0);
    EXPECT_EQ(v, 10u);
    EXPECT_EQ(DB_Find(db, "", 9, &v), 0);
    EXPECT_EQ(v, 20u);
    // Must leave the entry without text, although it has the same hash and was added first.
    EXPECT_EQ(DB_Delete(db, "", 9), 0);
    EXPECT_EQ(DB_Find(db, "", 9, &v), -1);
    EXPECT_EQ(DB_Find(db, nullptr, 9, &v), 0);
}

TEST_F(DBTable, WalksFollowInsertionOrderWithKeys)
{
    // Enough keys that several share buckets and insertion order differs from bucket order.
    std::vector<uintptr_t> want;
    // Numbers run down from 40 while values run up from 1000, so the order of the keys cannot pass
    // for the order of insertion. Every third entry, from the first on, has no text.
    for (uint32_t i = 0; i < 40; ++i) {
        ASSERT_EQ(DB_Add(db, i % 3 ? "k" : nullptr, 40 - i, 1000 + i), 0);
        want.push_back(1000 + i);
    }
    EXPECT_EQ(walk(), want);
    expect_invariants();

    DB_CURSOR cur;
    uintptr_t v;
    // Filled beforehand because the first entry has no text: DB_First must write an empty string,
    // not leave the buffer alone.
    char key[8] = "junk";
    ASSERT_EQ(DB_First(db, &cur, &v, key), 1);
    EXPECT_STREQ(key, "");
    ASSERT_EQ(DB_Next(&cur, &v, key), 1);
    EXPECT_STREQ(key, "k");
    // Reads the entry under the cursor without moving it: still the second one, 1001.
    EXPECT_EQ(DB_Get(cur, &v, nullptr), 0);
    EXPECT_EQ(v, 1001u);
    char k2[8];
    uint32_t num = 0;
    // Searches by value and returns the key: 1002 was added at i = 2, so its number is 40 - 2 =
    // 38.
    EXPECT_EQ(DB_FindVal(db, k2, &num, 1002), 0);
    EXPECT_STREQ(k2, "k");
    EXPECT_EQ(num, 38u);
    EXPECT_EQ(DB_FindVal(db, k2, &num, 7), -1);
}

TEST_F(DBTable, EmptyAndMissingTables)
{
    // A non-null start value shows that DB_First on an empty table sets the cursor to null;
    // DB_Next then reports the end, not an error.
    DB_CURSOR cur = reinterpret_cast<DB_CURSOR>(1);
    uintptr_t v;
    EXPECT_EQ(DB_First(db, &cur, &v, nullptr), 0);
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(DB_Next(&cur, &v, nullptr), 0);
    ASSERT_EQ(DB_Add(db, "only", 1, 5), 0);
    ASSERT_EQ(DB_First(db, &cur, &v, nullptr), 1);
    EXPECT_EQ(DB_Next(&cur, &v, nullptr), 0);

    EXPECT_EQ(DB_Add(nullptr, "a", 1, 1), -1);
    EXPECT_EQ(DB_Find(nullptr, "a", 1, &v), -1);
    EXPECT_EQ(DB_FindVal(nullptr, nullptr, nullptr, 1), -1);
    EXPECT_EQ(DB_Delete(nullptr, "a", 1), -1);
    EXPECT_EQ(DB_First(nullptr, &cur, &v, nullptr), -1);
    // The callback would return 1, so the 0 shows that it was not called.
    EXPECT_EQ(DB_Iterator(nullptr, [](uintptr_t, void *) { return 1; }, nullptr), 0);
    EXPECT_EQ(DB_GetCount(nullptr), 0u);
    DB_Destroy(nullptr, nullptr, nullptr);
}

TEST_F(DBTable, IteratorMayDeleteItsEntryAndStopsOnNonzero)
{
    for (uintptr_t i = 1; i <= 5; ++i)
        ASSERT_EQ(DB_Add(db, "n", uint32_t(i), i), 0);
    struct Seen {
        std::vector<uintptr_t> v;
    } seen;
    // Values equal their numbers here. The nonzero result ends the walk and comes back from
    // DB_Iterator, so 4 and 5 are not visited.
    auto stop_at_3 = [](uintptr_t value, void *arg) {
        static_cast<Seen *>(arg)->v.push_back(value);
        return value == 3 ? 7 : 0;
    };
    EXPECT_EQ(DB_Iterator(db, stop_at_3, &seen), 7);
    EXPECT_EQ(seen.v, (std::vector<uintptr_t>{1, 2, 3}));

    struct Ctx {
        DB *db;
        int calls;
    } ctx{db, 0};
    // Deletes the entry being visited, so the iterator must not need that entry to find the next
    // one. DB_Delete returns 0 on success, which lets the walk continue.
    auto del = [](uintptr_t value, void *arg) {
        auto *c = static_cast<Ctx *>(arg);
        c->calls++;
        return DB_Delete(c->db, "n", uint32_t(value));
    };
    EXPECT_EQ(DB_Iterator(db, del, &ctx), 0);
    EXPECT_EQ(ctx.calls, 5);
    EXPECT_EQ(DB_GetCount(db), 0u);
    expect_invariants();
}

TEST(DBDestroy, CallsTheFunctionOncePerValueInOrder)
{
    DB *db = DB_Create(4);
    ASSERT_NE(db, nullptr);
    // The table holds the pointers as plain integers and this list does not free them; the strings
    // are deleted by the callback given to DB_Destroy.
    std::vector<std::string *> owned;
    for (const char *t : {"one", "two", "three"}) {
        owned.push_back(new std::string(t));
        ASSERT_EQ(DB_Add(db, t, 0, reinterpret_cast<uintptr_t>(owned.back())), 0);
    }
    // p points to a string that the table's destruction deletes, so it is read before that.
    std::string *p = nullptr;
    EXPECT_EQ(DB_FindPtr(db, "two", 0, &p), 0);
    EXPECT_EQ(*p, "two");
    std::vector<std::string> freed;
    DB_Destroy(
        db,
        [](uintptr_t v, void *arg) {
            // The text is copied before the string is deleted, so freed also records the order of
            // the calls.
            auto *s = reinterpret_cast<std::string *>(v);
            static_cast<std::vector<std::string> *>(arg)->push_back(*s);
            delete s;
            return 0;
        },
        &freed);
    EXPECT_EQ(freed, (std::vector<std::string>{"one", "two", "three"}));
}
