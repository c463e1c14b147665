// Id pools and iteration sessions.
#include "engine/tree_fixture.h"
#include "support/test_support.h"

#include <vector>

using namespace tree_test;

// Checks a fixed-size id pool directly, then the engine's session pool as child walks drain it.
// Ids start at 1, so 0 can report that none was handed out. A released id joins the end of the
// free list, and an id taken by number leaves the others in order. Each child walk holds one
// session id from its first-child call until it ends or is cleared.
TEST(Pool, HandsOutIdsFirstInFirstOut)
{
    POOL *pool = POOL_Create(3);
    ASSERT_NE(pool, nullptr);
    int a, b, c;
    EXPECT_EQ(POOL_GetId(pool, &a), 1u);
    EXPECT_EQ(POOL_GetId(pool, &b), 2u);
    EXPECT_EQ(POOL_GetId(pool, &c), 3u);
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(POOL_GetId(pool, &a), 0u);
    EXPECT_NE(test_unit_log_since(mark).find("(element==NULL) in ../pool at POOL_GetId"), std::string::npos);
    EXPECT_EQ(POOL_GetObj(pool, 2), &b);
    EXPECT_EQ(POOL_Release(pool, 2), 0);
    EXPECT_EQ(POOL_Release(pool, 1), 0);
    EXPECT_EQ(POOL_GetObj(pool, 2), nullptr);
    EXPECT_EQ(POOL_FreeCount(pool), 2);
    // Id 2 was released before id 1, so it comes out first; handing out the lowest free id, or the
    // latest released, would give 1 here.
    EXPECT_EQ(POOL_GetId(pool, &a), 2u);
    EXPECT_EQ(POOL_GetId(pool, &b), 1u);

    mark = test_unit_log_mark();
    EXPECT_EQ(POOL_Release(pool, 3), 0);
    EXPECT_EQ(POOL_Release(pool, 3), -1);
    EXPECT_NE(test_unit_log_since(mark).find("(LL_InList(&data->ll)) in ../pool at POOL_Release"),
              std::string::npos);
    EXPECT_EQ(POOL_GetObj(pool, 0), nullptr);
    EXPECT_EQ(POOL_GetObj(pool, 4), nullptr);
    EXPECT_NE(test_unit_log_since(mark).find("(data == NULL) in ../pool at POOL_GetObj"), std::string::npos);
    POOL_Destroy(pool);
}

TEST(Pool, FixedIdsComeOutOfTheMiddleOfTheFreeList)
{
    POOL *pool = POOL_Create(4);
    int x, y;
    EXPECT_EQ(POOL_GetFixedId(pool, 3, &x), 3u);
    EXPECT_EQ(POOL_GetFixedId(pool, 3, &y), 0u);  // in use: the holder keeps it
    EXPECT_EQ(POOL_GetObj(pool, 3), &x);
    EXPECT_EQ(POOL_GetFixedId(pool, 9, &y), 0u);
    // Taking 3 out of 1, 2, 3, 4 leaves 1, 2, 4, and the two failed requests above used up
    // nothing.
    EXPECT_EQ(POOL_GetId(pool, &y), 1u);
    EXPECT_EQ(POOL_GetId(pool, &y), 2u);
    EXPECT_EQ(POOL_GetId(pool, &y), 4u);
    EXPECT_EQ(POOL_FreeCount(pool), 0);
    POOL_Destroy(pool);
}

TEST_F(Tree, SessionPoolExhaustionRefusesNewWalksOnly)
{
    ASSERT_EQ(DM_CreateEntity("sp", "s", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ENTITY_ID top = ENTITY_ID(DM_CreateInstance("sp", 0, 0));
    ASSERT_GT(DM_CreateInstance("sp", top, 1), 0);
    ASSERT_GT(DM_CreateInstance("sp", top, 2), 0);
    std::vector<uint32_t> sessions;
    ENTITY_ID child;
    uint32_t s;
    // Each pass opens a walk and leaves it unfinished, so its session stays taken and the free
    // count falls to 0.
    while (POOL_FreeCount(sDM_GetSessionPool()) > 0) {
        ASSERT_EQ(DM_GetEntityFirstChild(top, &child, &s), 1);
        sessions.push_back(s);
    }
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(DM_GetEntityFirstChild(top, &child, &s), -1);
    EXPECT_NE(test_unit_log_since(mark).find("(s_id == 0) in ../vrex at DM_GetEntityFirstChild"),
              std::string::npos);
    ASSERT_EQ(DM_GetEntityNextChild(sessions[0], &child), 1);  // open walks go on
    // The parent has two children, so this third step finds none and ends the walk, which frees
    // its session for the new walk below.
    ASSERT_EQ(DM_GetEntityNextChild(sessions[0], &child), 0);
    EXPECT_EQ(DM_GetEntityFirstChild(top, &child, &s), 1);
    for (uint32_t id : sessions)
        DM_ClearSession(id);
    DM_ClearSession(s);
}
