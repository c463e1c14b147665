// List parameters: key order and positions, full-list policies, notifications, cursors
// under deletion, replace, runs, set operations and the type checks.
#include "engine/list_fixture.h"
#include "engine/reply_capture.h"
#include "util/text_util.h"
#include "util/bytes.h"

#include <atomic>
#include <functional>
#include <thread>

using namespace list_test;
using tree_test::take_errno;

TEST_F(Lists, KeyOrderPositionsAndLookups)
{
    add("keyed", {30, 10, 20});  // C, A, B
    int pos = -1;
    for (auto [key, want] : {std::pair{10, 0}, {20, 1}, {30, 2}}) {
        Rec k = rec(key);
        ASSERT_EQ(DM_ListFindByName(owner, "keyed", &k, &pos), 0);
        EXPECT_EQ(pos, want) << key;
    }
    Rec r{}, k = rec(10);
    ASSERT_EQ(DM_ListFindNext("/lst[1]/keyed", &k, &r), 0);
    EXPECT_EQ(r.key, 20);
    k = rec(30);
    EXPECT_EQ(DM_ListFindNext("/lst[1]/keyed", &k, &r), -1);
    k = rec(15);
    EXPECT_EQ(DM_ListFindNext("/lst[1]/keyed", &k, &r), -1);
    ASSERT_EQ(DM_ListFindNext("/lst[1]/keyed", nullptr, &r), 0);
    EXPECT_EQ(r.key, 10);
    ASSERT_EQ(DM_ListGet("/lst[1]/keyed", 2, &r), 0);
    EXPECT_STREQ(r.text, "r30");
    EXPECT_EQ(DM_ListGet("/lst[1]/keyed", 3, &r), -1);
    EXPECT_EQ(DM_ListGet("/lst[1]/keyed", -1, &r), -1);
    k = rec(20);
    ASSERT_EQ(DM_ListFindAndGet("/lst[1]/keyed", &k, &r), 0);
    EXPECT_STREQ(r.text, "r20");
    EXPECT_EQ(DM_ListFindAndGet("/lst[1]/keyed", &k, nullptr), 0);

    // The generic access sees positions as indexes and reads through the viewer.
    char text[64];
    ASSERT_EQ(DM_GetParam("/lst[1]/keyed[1]", sizeof text, text, DO_DEF), 0);
    EXPECT_STREQ(text, "20:r20");
    int count = 0;
    ASSERT_EQ(DM_ListGetNumberOfItems("/lst[1]/keyed", &count), 0);
    EXPECT_EQ(count, 3);

    // A key that exists refuses the add even when the other bytes differ.
    size_t mark = test_unit_log_mark();
    Rec dup = rec(20, "other");
    EXPECT_EQ(DM_ListAddByName(owner, "keyed", &dup), -1);
    EXPECT_NE(test_unit_log_since(mark).find("cannot add to list " + std::to_string(owner) + "/keyed: item exist"),
              std::string::npos);
    // The add of an unlisted key takes a listed one as done, even on a full list: the
    // record stays as it was and nothing is logged. A new key is refused by the full list
    // and added to one with room, as by the plain add.
    mark = test_unit_log_mark();
    EXPECT_EQ(DM_ListAddUnlistedByName(owner, "keyed", &dup), 0);
    ASSERT_EQ(DM_ListFindAndGet("/lst[1]/keyed", &dup, &r), 0);
    EXPECT_STREQ(r.text, "r20");
    EXPECT_EQ(test_unit_log_since(mark).find("item exist"), std::string::npos);
    Rec fresh = rec(25, "new");
    EXPECT_EQ(DM_ListAddUnlisted("/lst[1]/keyed", &fresh), -1);
    ASSERT_EQ(DM_ListAddUnlistedByName(owner, "other", &fresh), 0);
    ASSERT_EQ(DM_ListAddUnlistedByName(owner, "other", &(r = rec(25, "again"))), 0);
    ASSERT_EQ(DM_ListGetByName(owner, "other", 0, &r), 0);
    EXPECT_STREQ(r.text, "new");
    ASSERT_EQ(DM_ListGetNumberOfItemsByName(owner, "other", &count), 0);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(DM_ListGetNumberOfItems("/lst[1]/keyed", &count), 0);
    EXPECT_EQ(count, 3);

    // Keys added in key order go after the last record at once; a key equal to the last or
    // between two still meets the duplicate check and its place.
    for (int key : {10, 20, 30, 40})
        ASSERT_EQ(DM_ListAdd("/lst[1]/big", &(r = rec(key))), 0) << key;
    EXPECT_EQ(DM_ListAdd("/lst[1]/big", &(r = rec(40, "again"))), -1);
    EXPECT_EQ(DM_ListAdd("/lst[1]/big", &(r = rec(20, "again"))), -1);
    ASSERT_EQ(DM_ListAdd("/lst[1]/big", &(r = rec(25))), 0);
    ASSERT_EQ(DM_ListAdd("/lst[1]/big", &(r = rec(5))), 0);
    EXPECT_EQ(keys("big"), (std::vector<int>{5, 10, 20, 25, 30, 40}));

    // Without a descriptor the whole record is the key, compared as unsigned bytes.
    Rec a = rec(1, "b"), b = rec(1, "a"), c = rec(-1, "a");
    ASSERT_EQ(DM_ListAddByName(owner, "raw", &a), 0);
    ASSERT_EQ(DM_ListAddByName(owner, "raw", &b), 0);
    ASSERT_EQ(DM_ListAddByName(owner, "raw", &c), 0);
    ASSERT_EQ(DM_ListGetByName(owner, "raw", 0, &r), 0);
    EXPECT_STREQ(r.text, "a");
    EXPECT_EQ(r.key, 1);
    ASSERT_EQ(DM_ListGetByName(owner, "raw", 2, &r), 0);
    EXPECT_EQ(r.key, -1);  // 0xff bytes sort last
}

TEST_F(Lists, FullListPolicies)
{
    struct Case {
        const char *name;
        int fourth_result;
        std::vector<int> keys;
    };
    for (const Case &c : {Case{"keyed", -1, {10, 20, 30}}, Case{"grow", 0, {5, 10, 20, 30}},
                          Case{"drop", 0, {5, 10, 20}}}) {
        SCOPED_TRACE(c.name);
        add(c.name, {30, 10, 20});
        size_t mark = test_unit_log_mark();
        Rec r = rec(5, "new");
        EXPECT_EQ(DM_ListAddByName(owner, c.name, &r), c.fourth_result);
        EXPECT_EQ(keys(c.name), c.keys);
        if (c.fourth_result == -1) {
            EXPECT_EQ(test_unit_log_since(mark), "");
        }
    }
    Rec r{};
    ASSERT_EQ(DM_ListGetByName(owner, "grow", 3, &r), 0);
    EXPECT_EQ(r.key, 30);
    add("raw", {1, 2, 3});
    Rec four = rec(4);
    EXPECT_EQ(DM_ListAddByName(owner, "raw", &four), -1);  // no descriptor: refused
}

TEST_F(Lists, DropOldestSendsNoDeleteAndReusesTheId)
{
    ASSERT_EQ(DM_SubscribeParamSet(sub, "lst", "drop", 5), 0);
    start();
    add("drop", {30, 10, 20});
    Rec r = rec(5, "new");
    ASSERT_EQ(DM_ListAddByName(owner, "drop", &r), 0);
    ASSERT_TRUE(test_wait_for([] { return ops_copy().size() == 4; }));
    DM_NotifySync(sub);
    for (const ListOp &op : ops_copy()) {
        EXPECT_EQ(op.op, uint32_t(LIST_OP_ADD));
        EXPECT_EQ(op.index, 0);
    }
    EXPECT_EQ(ops_copy().back().recs.at(0).key, 5);

    // The chain shows the ids: the dropped record's id 1 went to the new record.
    std::string file = "/var/log/drop.db";
    ASSERT_EQ(DM_ListSave("/lst[1]/drop", file.c_str()), 0);
    PR_STORE *db = PR_Open(file.c_str(), "r");
    ASSERT_NE(db, nullptr);
    uint8_t v[4 + sizeof(Rec)];
    ASSERT_EQ(PR_Read(db, "lst[1]/drop[first]", 4, v), 4);
    EXPECT_EQ(be_get32(v), 2u);
    ASSERT_EQ(PR_Read(db, "lst[1]/drop[3]", sizeof v, v), int(sizeof v));
    EXPECT_EQ(be_get32(v), 1u);
    ASSERT_EQ(PR_Read(db, "lst[1]/drop[1]", sizeof v, v), int(sizeof v));
    EXPECT_EQ(be_get32(v), 0u);
    Rec stored;
    std::memcpy(&stored, v + 4, sizeof stored);
    EXPECT_EQ(stored.key, 5);
    PR_Close(db);
}

TEST_F(Lists, NotificationsCarryTheOperation)
{
    ASSERT_EQ(DM_SubscribeParamSet(sub, "lst", "big", 1), 0);
    start();
    add("big", {1, 2, 3});
    Rec k = rec(2);
    ASSERT_EQ(DM_ListFindAndDeleteByName(owner, "big", &k), 0);
    ASSERT_EQ(DM_ListDeleteByName(owner, "big", 0), 0);  // the stored record 1
    Rec old_r = rec(3), new_r = rec(7, "seven");
    ASSERT_EQ(DM_ListReplaceByName(owner, "big", &old_r, &new_r), 0);
    Rec quiet = rec(9);
    ASSERT_EQ(DM_ListAddNoNotify("/lst[1]/big", &quiet), 0);
    ASSERT_EQ(DM_ListEraseByName(owner, "big"), 0);
    ASSERT_EQ(DM_ListEraseNoNotify("/lst[1]/big"), 0);
    ASSERT_TRUE(test_wait_for([] { return ops_copy().size() == 7; }));
    DM_NotifySync(sub);
    auto seen = ops_copy();
    ASSERT_EQ(seen.size(), 7u);
    struct Want {
        uint32_t op;
        std::vector<int> keys;
    };
    std::vector<Want> want{{LIST_OP_ADD, {1}},     {LIST_OP_ADD, {2}},       {LIST_OP_ADD, {3}},
                           {LIST_OP_DELETE, {2}},  {LIST_OP_DELETE, {1}},    {LIST_OP_REPLACE, {3, 7}},
                           {LIST_OP_ERASE, {}}};
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(seen[i].op, want[i].op) << i;
        std::vector<int> got;
        for (const Rec &r : seen[i].recs)
            got.push_back(r.key);
        EXPECT_EQ(got, want[i].keys) << i;
    }
    EXPECT_STREQ(seen[4].recs[0].text, "r1");  // by position: the stored record
}

TEST_F(Lists, CursorSurvivesDeletionsUnderIt)
{
    add("big", {10, 20, 30, 40});
    Rec r{};
    DM_LIST_CURSOR *c = nullptr;
    ASSERT_EQ(DM_ListFirstByName(owner, "big", &r, &c), 1);
    EXPECT_EQ(r.key, 10);
    // Another thread deletes the record the cursor reads next.
    std::thread([&] {
        Rec k = rec(20);
        EXPECT_EQ(DM_ListFindAndDeleteByName(owner, "big", &k), 0);
    }).join();
    ASSERT_EQ(DM_ListNext(c, &r), 1);
    EXPECT_EQ(r.key, 30);
    // Its current record deleted by someone else: nothing left for DeleteCurrent.
    Rec k = rec(30);
    ASSERT_EQ(DM_ListFindAndDeleteByName(owner, "big", &k), 0);
    EXPECT_EQ(DM_ListDeleteCurrent(c), 0);
    // A record added after the next one is still reached.
    add("big", {50});
    ASSERT_EQ(DM_ListNext(c, &r), 1);
    EXPECT_EQ(r.key, 40);
    EXPECT_EQ(DM_ListDeleteCurrent(c), 0);
    ASSERT_EQ(DM_ListNext(c, &r), 1);
    EXPECT_EQ(r.key, 50);
    EXPECT_EQ(DM_ListNext(c, &r), 0);  // closed at the end
    EXPECT_EQ(keys("big"), (std::vector<int>{10, 50}));

    // Erase makes an open cursor end.
    ASSERT_EQ(DM_ListFirstByName(owner, "big", &r, &c), 1);
    ASSERT_EQ(DM_ListEraseByName(owner, "big"), 0);
    EXPECT_EQ(DM_ListNext(c, &r), 0);
    EXPECT_EQ(DM_ListFirstByName(owner, "big", &r, &c), 0);  // empty: no cursor

    // An early stop closes the cursor.
    add("big", {1, 2});
    ASSERT_EQ(DM_ListFirstByName(owner, "big", &r, &c), 1);
    EXPECT_EQ(DM_ListCursorClose(c), 0);
}

TEST_F(Lists, ReplaceMovesTheRecordAndRefusesAnotherKey)
{
    add("big", {10, 20, 30});
    Rec old_r = rec(10), new_r = rec(40, "moved");
    ASSERT_EQ(DM_ListReplaceByName(owner, "big", &old_r, &new_r), 0);
    EXPECT_EQ(keys("big"), (std::vector<int>{20, 30, 40}));
    // Same key, other bytes: replaced in place.
    Rec same = rec(20, "changed");
    ASSERT_EQ(DM_ListReplace("/lst[1]/big", &same, &same), 0);
    Rec r{};
    ASSERT_EQ(DM_ListGetByName(owner, "big", 0, &r), 0);
    EXPECT_STREQ(r.text, "changed");
    // Onto another record's key, or from a key that is absent: refused, nothing changes.
    size_t mark = test_unit_log_mark();
    Rec onto = rec(30, "x");
    EXPECT_EQ(DM_ListReplaceByName(owner, "big", &same, &onto), -1);
    EXPECT_NE(test_unit_log_since(mark).find("(((new_p != NULL) && (new_p != old_p))) in ../param_list"),
              std::string::npos);
    Rec absent = rec(99);
    EXPECT_EQ(DM_ListReplaceByName(owner, "big", &absent, &onto), -1);
    EXPECT_EQ(keys("big"), (std::vector<int>{20, 30, 40}));

    // The moved record kept its place in insertion order: first in the stored chain.
    ASSERT_EQ(DM_ListSave("/lst[1]/big", "/var/log/replace.db"), 0);
    PR_STORE *db = PR_Open("/var/log/replace.db", "r");
    ASSERT_NE(db, nullptr);
    uint8_t v[4 + sizeof(Rec)];
    ASSERT_EQ(PR_Read(db, "lst[1]/big[first]", 4, v), 4);
    ASSERT_EQ(PR_Read(db, ("lst[1]/big[" + std::to_string(be_get32(v)) + "]").c_str(), sizeof v, v), int(sizeof v));
    std::memcpy(&r, v + 4, sizeof r);
    EXPECT_EQ(r.key, 40);
    PR_Close(db);
}

TEST_F(Lists, WrongTypeIsRefusedWithError11)
{
    Rec a = rec(1), b = rec(2);
    using Op = std::function<int()>;
    for (const Op &op : {Op([&] { return DM_ListDeleteByName(owner, "number", 0); }),
                         Op([&] { return DM_ListDelete("/lst[1]/number", 0); }),
                         Op([&] { return DM_ListReplaceByName(owner, "number", &a, &b); }),
                         Op([&] { return DM_ListAddByName(owner, "number", &a); }),
                         Op([&] { return DM_ListGetByName(owner, "number", 0, &a); })}) {
        take_errno();
        EXPECT_EQ(op(), -1);
        EXPECT_EQ(take_errno(), 11);
    }
    EXPECT_EQ(DM_ListAddByName(owner, "no-such", &a), -1);
}

TEST_F(Lists, WritesNeedTheRightPrivilege)
{
    DM_SetSessionPrivilege(0);
    DM_RestorePrivilege();
    take_errno();
    Rec a = rec(1);
    ASSERT_EQ(DM_ListAddByName(owner, "keyed", &a), 0);  // ALL_RW_LVL
    ASSERT_EQ(DM_CreateListParam("lst", "guarded", "g", sizeof(Rec), 3, ADMIN_LVL, 0, &refuse_desc), 0);
    ENTITY_ID other = ready("lst", 2);
    EXPECT_EQ(DM_ListAddByName(other, "guarded", &a), -1);
    EXPECT_EQ(take_errno(), 9);
    EXPECT_EQ(DM_ListEraseByName(other, "guarded"), -1);
}

namespace {

struct Visit {
    std::vector<std::string> texts;
    std::vector<int> positions;
    int stop_after = -1;
};

int visit(void *rec, int position, void *arg)
{
    auto *v = static_cast<Visit *>(arg);
    v->texts.push_back(static_cast<Rec *>(rec)->text);
    v->positions.push_back(position);
    EXPECT_EQ(DM_GetCurrentPrivilege(), 4);
    return int(v->texts.size()) == v->stop_after ? -1 : 0;
}

int visit_part(void *rec, void *arg) { return visit(rec, 0, arg); }

}  // namespace

TEST_F(Lists, RunsInAnyOrder)
{
    Rec recs[] = {rec(1, "b"), rec(2, "a"), rec(3, "c"), rec(4, "a")};
    for (Rec &r : recs)
        ASSERT_EQ(DM_ListAddByName(owner, "big", &r), 0);
    Visit v;
    ASSERT_EQ(DM_ListRun("/lst[1]/big", by_text, visit, &v), 0);
    // Two records equal under the order: only the first added is visited.
    EXPECT_EQ(v.texts, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(v.positions, (std::vector<int>{0, 1, 2}));
    Visit stop;
    stop.stop_after = 2;
    EXPECT_EQ(DM_ListRun("/lst[1]/big", by_text, visit, &stop), -1);
    EXPECT_EQ(stop.texts.size(), 2u);

    // Partly: from key 2 up to, not including, key 3; from after the last: nothing.
    Visit part;
    Rec from = rec(2), to = rec(3), after = rec(9), end = rec(10);
    ASSERT_EQ(DM_ListRunPartly("/lst[1]/big", &from, &to, visit_part, &part), 0);
    EXPECT_EQ(part.texts, (std::vector<std::string>{"a"}));
    Visit none;
    ASSERT_EQ(DM_ListRunPartlyByName(owner, "big", &after, &end, visit_part, &none), 0);
    EXPECT_TRUE(none.texts.empty());
}

namespace {

std::vector<std::string> printed;
int print_line(const char *text)
{
    printed.push_back(text);
    return 0;
}

ENTITY_ID run_owner;
int delete_all(void *r, void *)
{
    // Deleting what the walk would visit next must not derail it.
    Rec next = rec(static_cast<Rec *>(r)->key + 1);
    DM_ListFindAndDeleteByName(run_owner, "big", &next);
    return DM_ListFindAndDeleteByName(run_owner, "big", r);
}

}  // namespace

TEST_F(Lists, ShowAndCallbacksThatChangeTheList)
{
    add("keyed", {2, 1});
    printed.clear();
    ASSERT_EQ(DM_ListShowByName(owner, "keyed", by_key, print_line, 64), 0);
    EXPECT_EQ(printed, (std::vector<std::string>{"1:r1", "2:r2"}));
    EXPECT_EQ(DM_ListShowByName(owner, "big", by_key, print_line, 64), 0);  // empty
    add("big", {1});
    EXPECT_EQ(DM_ListShowByName(owner, "big", by_key, print_line, 64), -1);  // no viewer

    add("big", {2, 3, 4, 5, 6});
    run_owner = owner;
    Rec from = rec(0), to = rec(100);
    ASSERT_EQ(DM_ListRunPartlyByName(owner, "big", &from, &to, delete_all, nullptr), 0);
    EXPECT_TRUE(keys("big").empty());
}

TEST_F(Lists, SetOperations)
{
    add("big", {1, 2, 3});
    add("other", {3, 4});
    Rec changed = rec(3, "new");
    ASSERT_EQ(DM_ListReplaceByName(owner, "big", &changed, &changed), 0);
    ASSERT_EQ(DM_ListSyncOr("/lst[1]/big", "/lst[1]/other"), 0);
    EXPECT_EQ(keys("other"), (std::vector<int>{1, 2, 3, 4}));
    Rec r = rec(3);
    ASSERT_EQ(DM_ListFindAndGetByName(owner, "other", &r, &r), 0);
    EXPECT_STREQ(r.text, "r3");  // Or keeps what the destination has
    ASSERT_EQ(DM_ListSyncAndByName(owner, "keyed", owner, "other"), 0);
    EXPECT_TRUE(keys("other").empty());
    add("other", {3, 5});
    ASSERT_EQ(DM_ListSync("/lst[1]/big", "/lst[1]/other"), 0);
    EXPECT_EQ(keys("other"), (std::vector<int>{1, 2, 3}));
    r = rec(3);
    ASSERT_EQ(DM_ListFindAndGetByName(owner, "other", &r, &r), 0);
    EXPECT_STREQ(r.text, "new");
    EXPECT_EQ(DM_ListSync("/lst[1]/big", "/lst[1]/nothing"), -1);
}

// List calls from threads that hold the global lock meet list calls that notify under the
// list mutex: neither waits for the other for ever, and every change is counted once.
TEST_F(Lists, ConcurrentUseKeepsTheListWhole)
{
    ASSERT_EQ(DM_SubscribeParamSet(sub, "lst", "big", 1), 0);
    start();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; i++) {
                Rec r = rec(t * 1000 + i);
                EXPECT_EQ(DM_ListAddByName(owner, "big", &r), 0);
                if (i % 3 == 0) {
                    EXPECT_EQ(DM_ListFindAndDeleteByName(owner, "big", &r), 0);
                }
            }
        });
    std::thread reader([&] {
        char text[64];
        while (!stop) {
            sDM_Lock();
            DM_GetParam("/lst[1]/big[0]", sizeof text, text, DO_DEF);
            sDM_Unlock();
            Rec r{};
            DM_LIST_CURSOR *c = nullptr;
            int last = -1;
            for (int more = DM_ListFirstByName(owner, "big", &r, &c); more == 1; more = DM_ListNext(c, &r)) {
                EXPECT_GT(r.key, last);
                last = r.key;
            }
        }
    });
    for (auto &t : threads)
        t.join();
    stop = true;
    reader.join();
    int count = 0;
    ASSERT_EQ(DM_ListGetNumberOfItemsByName(owner, "big", &count), 0);
    EXPECT_EQ(count, 600);
    EXPECT_EQ(keys("big").size(), 600u);
    ASSERT_TRUE(test_wait_for([] { return ops_copy().size() == 900 + 300; }, 30000));
}

TEST_F(Lists, InfoAndSignatureOperations)
{
    add("big", {1, 2, 3});
    Rec k = rec(2);
    ASSERT_EQ(DM_ListFindAndDeleteByName(owner, "big", &k), 0);
    sDM_Lock();
    DM_PARAM *param = sDM_FindParam(owner, "big");
    sDM_Unlock();
    ASSERT_NE(param, nullptr);
    {
        capture::Client client;
        ASSERT_EQ(param->param_base->info_op(param, 0), 0);
        EXPECT_EQ(client.text(), "list information:\ncurrent items:2\nnumber of deleted:1\n");
    }
    crc32_init();
    uint32_t crc = 0, want = 0;
    Rec r = rec(3, "r3");
    crc32_stream(&want, reinterpret_cast<uint8_t *>(&r), sizeof r);
    ASSERT_EQ(param->param_base->signature(param, 1, &crc), 0);
    EXPECT_EQ(crc, want);
    ASSERT_EQ(param->param_base->signature(param, 2, &crc), 0);  // no record there: nothing added
    EXPECT_EQ(crc, want);
}
