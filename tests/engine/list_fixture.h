// List parameters for the list tests: a record keyed by its first word, an owner type with
// lists of each full-list policy, and a subscriber that keeps every list notification.
#pragma once

#include "engine/engine_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace list_test {

struct Rec {
    int32_t key;
    char text[12];
};

// Zeroes the whole record first and copies at most 11 bytes, so text stays NUL-terminated and
// longer input is cut silently.
inline Rec rec(int32_t key, const char *text = "")
{
    Rec r{};
    r.key = key;
    std::memcpy(r.text, text, std::min(std::strlen(text), sizeof r.text - 1));
    return r;
}

// Compares instead of subtracting, since the difference of two distant int32_t keys can overflow.
inline int by_key(const void *a, const void *b)
{
    int32_t x = static_cast<const Rec *>(a)->key, y = static_cast<const Rec *>(b)->key;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Relies on the terminator that rec() leaves; records with equal text compare equal even when
// their keys differ.
inline int by_text(const void *a, const void *b)
{
    return std::strcmp(static_cast<const Rec *>(a)->text, static_cast<const Rec *>(b)->text);
}

// Converts to text only. snprintf returns the length it wanted, so a result equal to len is
// already a truncation: "7:r7" fits in 5 bytes, but with 4 the viewer returns -1.
inline int rec_viewer(int dir, char *text, void *value, int len, int, DM_PARAM *)
{
    if (dir != TO_STR)
        return -1;
    auto *r = static_cast<Rec *>(value);
    return std::snprintf(text, size_t(len), "%d:%s", r->key, r->text) < len ? 0 : -1;
}

// The three descriptors share by_key and differ only in what a full list does, so a difference in
// behaviour comes from the policy.
inline const DM_LIST_DESC refuse_desc{by_key, LIST_FULL_REFUSE, 0};
inline const DM_LIST_DESC drop_desc{by_key, LIST_FULL_DROP_OLDEST, 0};
inline const DM_LIST_DESC grow_desc{by_key, LIST_FULL_GROW, 0};

// One list notification as the subscriber saw it.
struct ListOp {
    uint32_t op;
    int index;
    std::vector<Rec> recs;
};

// Allocated and never freed, so a notification arriving on another thread during exit still finds
// a live mutex and vector.
inline std::mutex &ops_m = *new std::mutex();
inline std::vector<ListOp> &ops = *new std::vector<ListOp>();

inline int record_list_op(ENTITY_ID, ENTITY_ID, const char *, int index, uint32_t, int type, void *data)
{
    if (type != NOTIFY_SET || data == nullptr)
        return 0;
    auto *set = static_cast<DM_NotifySet *>(data);
    ListOp op{set->reserved, index, {}};
    // Only whole records are taken: a len of 40 gives two 16-byte records and ignores the last 8
    // bytes. Null set->data leaves recs empty, but the operation is still recorded.
    for (uint32_t off = 0; set->data != nullptr && off + sizeof(Rec) <= set->len; off += sizeof(Rec)) {
        Rec r;
        std::memcpy(&r, static_cast<char *>(set->data) + off, sizeof r);
        op.recs.push_back(r);
    }
    std::lock_guard<std::mutex> g(ops_m);
    ops.push_back(op);
    return 0;
}

inline std::vector<ListOp> ops_copy()
{
    // Returns a copy so that a test can walk it while further notifications are appended.
    std::lock_guard<std::mutex> g(ops_m);
    return ops;
}

class Lists : public engine_test::Engines {
protected:
    ENTITY_ID owner = 0;
    ENTITY_ID sub = 0;

    void SetUp() override
    {
        engine_test::Engines::SetUp();
        std::filesystem::create_directories(std::string(std::getenv("QOMD_ROOT")) + "/var/log");  // list files
        ASSERT_EQ(DM_CreateEntity("lst", "lists", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(DM_CreateEntity("lst-sub", "sub", nullptr, nullptr, nullptr, record_list_op, nullptr), 0);
        ASSERT_EQ(DM_CreateListParam("lst", "keyed", "by key", sizeof(Rec), 3, ALL_RW_LVL, 0, &refuse_desc), 0);
        ASSERT_EQ(DM_CreateListParam("lst", "drop", "drop", sizeof(Rec), 3, ALL_RW_LVL, 0, &drop_desc), 0);
        ASSERT_EQ(DM_CreateListParam("lst", "grow", "grow", sizeof(Rec), 3, ALL_RW_LVL, 0, &grow_desc), 0);
        ASSERT_EQ(DM_CreateListParam("lst", "raw", "bytes", sizeof(Rec), 3, ALL_RW_LVL, 0, nullptr), 0);
        ASSERT_EQ(DM_CreateListParam("lst", "big", "big", sizeof(Rec), 1000, ALL_RW_LVL, 0, &refuse_desc), 0);
        ASSERT_EQ(DM_CreateListParam("lst", "other", "other", sizeof(Rec), 1000, ALL_RW_LVL, 0, &refuse_desc), 0);
        ASSERT_NE(tree_test::make_param("lst", "number", 1), nullptr);
        ASSERT_EQ(DM_AddViewerFunc("lst", "keyed", rec_viewer), 0);
        owner = ready("lst", 1);
        sub = ready("lst-sub", 0);
        {
            // Drops whatever was recorded during setup, so each test starts with no operations.
            std::lock_guard<std::mutex> g(ops_m);
            ops.clear();
        }
    }

    // The keys of a list in key order, read through a cursor.
    std::vector<int> keys(const char *name)
    {
        std::vector<int> out;
        Rec r{};
        DM_LIST_CURSOR *c = nullptr;
        // Any result other than 1 ends the walk, so a failed read looks like a shorter or empty
        // list.
        for (int more = DM_ListFirstByName(owner, name, &r, &c); more == 1; more = DM_ListNext(c, &r))
            out.push_back(r.key);
        return out;
    }

    void add(const char *name, std::initializer_list<int> ks)
    {
        for (int k : ks) {
            Rec r = rec(k, ("r" + std::to_string(k)).c_str());
            // A failure leaves only this helper: the remaining keys are not added, and the calling
            // test goes on. Key 7 is stored with the text "r7".
            ASSERT_EQ(DM_ListAddByName(owner, name, &r), 0) << k;
        }
    }
};

}  // namespace list_test
