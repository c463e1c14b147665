/*
 * Checks an intrusive doubly linked list whose links sit inside the caller's own structs. The
 * fixture initialises one list and four elements before each test, and the two walking helpers
 * turn the links back into ids, so that forward and backward pointers are checked separately. One
 * test leaves the list header out and joins bare elements into chains.
 */
#include "util/llist.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

struct Item {
    int id;
    LLE link;
};

struct LList : testing::Test {
    LL list;
    // The id is the index plus one, so items[2] shows up as 3 in the expected sequences.
    Item items[4] = {{1, {}}, {2, {}}, {3, {}}, {4, {}}};
    void SetUp() override
    {
        ASSERT_EQ(LL_Init(&list), 0);
        // Elements must be initialised before use: items[3] is never added in the first test and
        // still has to report that it is in no list.
        for (Item &i : items)
            LL_InitElement(&i.link);
    }
    std::vector<int> ids()
    {
        std::vector<int> out;
        for (LLE *e = LL_First(&list); e != nullptr; e = LL_Next(e))
            out.push_back(LL_ENTRY(e, Item, link)->id);
        return out;
    }
    std::vector<int> ids_backward()
    {
        std::vector<int> out;
        for (LLE *e = LL_Last(&list); e != nullptr; e = LL_Prev(e))
            out.push_back(LL_ENTRY(e, Item, link)->id);
        return out;
    }
};

}  // namespace

TEST_F(LList, AddsAtBothEndsAndWalksBothWays)
{
    LListAdd(&list, &items[1].link);
    LListAdd(&list, &items[2].link);
    LListAddToStart(&list, &items[0].link);
    EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ids_backward(), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(LL_Count(&list), 3);
    EXPECT_EQ(LL_Prev(&items[0].link), nullptr);
    EXPECT_EQ(LL_InList(&items[0].link), 1);
    EXPECT_EQ(LL_InList(&items[3].link), 0);
}

TEST_F(LList, AddingAnElementAlreadyInAListChangesNothing)
{
    LListAdd(&list, &items[0].link);
    LListAdd(&list, &items[1].link);
    // Both repeats would show if they moved the element: either one alone would turn 1, 2 into 2,
    // 1.
    LListAdd(&list, &items[0].link);
    LListAddToStart(&list, &items[1].link);
    EXPECT_EQ(ids(), (std::vector<int>{1, 2}));
    EXPECT_EQ(LL_Count(&list), 2);
}

TEST_F(LList, DeleteUnlinksHeadTailAndMiddleAndFreesTheElement)
{
    for (Item &i : items)
        LListAdd(&list, &i.link);
    LListDelete(&list, &items[0].link);  // head
    EXPECT_EQ(LL_Prev(LL_First(&list)), nullptr);
    LListDelete(&list, &items[3].link);  // tail
    EXPECT_EQ(LL_Next(LL_Last(&list)), nullptr);
    // A second delete must leave the count alone; if it were lowered again, it would read 1
    // instead of 2.
    LListDelete(&list, &items[3].link);  // already free: nothing
    EXPECT_EQ(ids(), (std::vector<int>{2, 3}));
    EXPECT_EQ(LL_Count(&list), 2);
    EXPECT_EQ(LL_InList(&items[0].link), 0);
    LListDelete(&list, &items[1].link);
    LListDelete(&list, &items[2].link);
    EXPECT_EQ(LL_First(&list), nullptr);
    EXPECT_EQ(LL_Last(&list), nullptr);
    EXPECT_EQ(LL_Count(&list), 0);
    // A freed element can join again.
    LListAddToStart(&list, &items[2].link);
    EXPECT_EQ(ids(), (std::vector<int>{3}));
}

TEST_F(LList, ForEachMayDeleteWhatItIsGivenAndStopsOnNonzero)
{
    for (Item &i : items)
        LListAddToStart(&list, &i.link);
    // The list was filled from the start, so it runs 4, 3, 2, 1 and the walk ends at its second
    // element, returning that element.
    auto find3 = [](LLE *e, void *) { return LL_ENTRY(e, Item, link)->id == 3 ? 1 : 0; };
    EXPECT_EQ(LL_ForEach(&list, find3, nullptr), &items[2].link);
    // The callback unlinks the element it is given, so the walk has to fetch the successor before
    // calling it. The null result means that no callback returned nonzero.
    auto del = [](LLE *e, void *arg) {
        LListDelete(static_cast<LL *>(arg), e);
        return 0;
    };
    EXPECT_EQ(LL_ForEach(&list, del, &list), nullptr);
    EXPECT_EQ(LL_Count(&list), 0);
    EXPECT_EQ(LL_First(&list), nullptr);
    EXPECT_EQ(LL_Count(nullptr), 0);
}

TEST_F(LList, HeaderlessChainsLinkAroundAnyElement)
{
    LLE *a = &items[0].link, *b = &items[1].link, *c = &items[2].link, *d = &items[3].link;
    a->next = nullptr;
    a->prev = nullptr;  // a one-element chain
    LLE_AddAtEnd(a, c);
    LLE_AddBefore(c, b);
    // The chain grows as 1, then 1 3, then 1 2 3. Here c is the tail, so the function has to go
    // back to the head before it links d in front.
    LLE_AddAtStart(c, d);
    std::vector<int> order;
    for (LLE *e = d; e != nullptr; e = e->next)
        order.push_back(LL_ENTRY(e, Item, link)->id);
    EXPECT_EQ(order, (std::vector<int>{4, 1, 2, 3}));
    EXPECT_EQ(d->prev, nullptr);
    EXPECT_EQ(c->prev, b);
    // A free element is a chain of its own: adding at its start does not loop.
    Item lone{9, {}}, extra{10, {}};
    LL_InitElement(&lone.link);
    LLE_AddAtStart(&lone.link, &extra.link);
    EXPECT_EQ(extra.link.next, &lone.link);
    EXPECT_EQ(lone.link.prev, &extra.link);
    EXPECT_EQ(extra.link.prev, nullptr);
}

TEST_F(LList, LockAndUnlockUseTheListsMutex)
{
    EXPECT_EQ(LL_Lock(&list), 0);
    // Trylock fails even for the thread that holds the lock, provided the mutex is not recursive.
    EXPECT_NE(pthread_mutex_trylock(&list.mutex), 0);
    EXPECT_EQ(LL_UnLock(&list), 0);
}
