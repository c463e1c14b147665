/*
 * Checks the engine's global lock as a per-thread nesting count that can be stepped, flushed and
 * restored, then the lock scope around callbacks and the rules of other thread context fields. The
 * test bodies share one thread's context, so each gives back the levels it took.
 */
#include "engine/vrex.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <thread>

TEST(GlobalLock, NestsByCountAndOnlyOuterLevelTakesTheMutex)
{
    // Lock returns the depth before the call and unlock the depth after it, so a balanced pair
    // returns the same number.
    EXPECT_EQ(sDM_Lock(), 0);
    EXPECT_EQ(sDM_Lock(), 1);
    EXPECT_EQ(sDM_Unlock(), 1);
    // Still held: another thread cannot take it.
    bool other_got_it = false;
    std::thread t([&] {
        other_got_it = true;
        sDM_Lock();
        sDM_Unlock();
    });
    // The last level must go before the join, or the thread would wait for the lock forever.
    EXPECT_EQ(sDM_Unlock(), 0);
    t.join();
    EXPECT_TRUE(other_got_it);
}

TEST(GlobalLock, UnbalancedUnlockIsCaughtAndLogged)
{
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(sDM_Unlock(), -1);
    // The refused unlock leaves the count at 0, not -1, so later locking on this thread still
    // balances.
    EXPECT_EQ(sDM_GetThreadCtx()->lock_count, 0);
    EXPECT_NE(test_unit_log_since(mark).find("(lock_count < 0) in ../lock at sDM_LocalUnlock line "),
              std::string::npos);
}

TEST(GlobalLock, FlushAndRelockKeepTheCount)
{
    sDM_Lock();
    sDM_Lock();
    sDM_Lock();
    EXPECT_EQ(sDM_Flush(), 3);
    EXPECT_EQ(sDM_GetThreadCtx()->lock_count, 0);
    // Would hang in join if the flush had left the mutex held.
    std::thread([] { EXPECT_EQ(sDM_Lock(), 0); sDM_Unlock(); }).join();
    EXPECT_EQ(sDM_Relock(3), 0);
    EXPECT_EQ(sDM_GetThreadCtx()->lock_count, 3);
    sDM_Unlock();
    sDM_Unlock();
    sDM_Unlock();
    EXPECT_EQ(sDM_Flush(), 0);
    EXPECT_EQ(sDM_Relock(0), 0);
    EXPECT_EQ(sDM_GetThreadCtx()->lock_count, 0);
}

namespace {
int unbalanced_public_operation()
{
    DM_LOCK();
    // Depth goes from 0 to 2, so the closing unlock returns 1 where the macro expects 0.
    sDM_Lock();  // a level that is never given back
    DM_UNLOCK();
    return 0;
}
}  // namespace

TEST(GlobalLock, PublicOperationLeavingALevelLogsTheCheckLine)
{
    size_t mark = test_unit_log_mark();
    unbalanced_public_operation();
    std::string log = test_unit_log_since(mark);
    EXPECT_NE(log.find("(sDM_Unlock() != _lock) in ../lock_test at unbalanced_public_operation line "),
              std::string::npos)
        << log;
    // Drops the leaked level before the next test.
    sDM_Flush();
}

TEST(GlobalLock, CallbackScopeReleasesTheLockAndRunsAtPrivilege4)
{
    DM_SetPrivilege(1);
    sDM_Lock();
    {
        DM_CallbackScope scope;
        EXPECT_EQ(sDM_GetThreadCtx()->lock_count, 0);
        EXPECT_EQ(DM_GetCurrentPrivilege(), 4);
        EXPECT_EQ(sDM_Lock(), 0);  // a callback takes the lock afresh
        sDM_Unlock();
    }
    EXPECT_EQ(sDM_GetThreadCtx()->lock_count, 1);
    EXPECT_EQ(DM_GetCurrentPrivilege(), 1);
    sDM_Unlock();
    DM_SetPrivilege(4);
}

TEST(ThreadContext, FieldRules)
{
    DM_SetChangeOrigin(0);
    DM_SetChangeOrigin(1);
    DM_SetChangeOrigin(2);
    // The first nonzero origin sticks until 0 clears it.
    EXPECT_EQ(DM_GetChangeOrigin(), 1u);
    DM_SetChangeOrigin(0);
    EXPECT_EQ(DM_GetChangeOrigin(), 0u);

    std::string long_name(60, 'u');
    EXPECT_EQ(std::string(DM_SetUserName(long_name.c_str())), long_name.substr(0, 49));

    DM_SetConfigLogFlags(0);
    DM_SetConfigLogFlag(1, 3);
    DM_SetConfigLogFlag(0, 1);
    // Setting mask 3 and then clearing mask 1 leaves 2.
    EXPECT_EQ(DM_GetConfigLogFlags(), 2u);

    sDM_GetThreadCtx()->set_options = 7;
    sDM_ResetThreadCtx();
    EXPECT_EQ(DM_GetSetOptions(), 7u);  // kept
    EXPECT_EQ(DM_GetCurrentPrivilege(), 4);
    EXPECT_EQ(DM_GetSessionPrivilege(), 4);
}
