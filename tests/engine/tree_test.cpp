// Entity types, the instance tree, names, paths and child walks.
#include "engine/tree_fixture.h"
#include "support/test_support.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace tree_test;

namespace {

// Runs the engine's tree through its DM_ calls and checks what comes back: types are created
// first, then instances of them under root id 0 or another instance, and the helpers read names,
// paths and child lists out again. Failures are checked in two ways, by the errno that take_errno
// gives and by text the engine logged after a mark. Tests that reach into engine records through
// sDM_ calls mostly do so between sDM_Lock and sDM_Unlock. The later tests cover deletion, links,
// id reuse and lock groups, where the order of the steps is itself what is tested.
int dummy_compute(ENTITY_ID) { return 0; }
int dummy_init(ENTITY_ID) { return 0; }

// A failed lookup becomes "<error>" because the empty string is already a valid answer: it is the
// path of the root.
std::string path_of(ENTITY_ID id)
{
    char buf[MAX_PATH_LEN];
    return DM_GetEntityPath(id, buf) == 0 ? buf : "<error>";
}

std::string full_name_of(ENTITY_ID id)
{
    char buf[DM_FULL_NAME_LEN];
    return DM_GetEntityFullName(id, buf) == 0 ? buf : "<error>";
}

// Drains a whole walk, so the engine releases the session at the end and no DM_ClearSession is
// needed here. Any result other than 1 ends the loop, so an error of -1 gives a shorter or empty
// list, not a failure of its own.
std::vector<ENTITY_ID> children_of(ENTITY_ID id)
{
    std::vector<ENTITY_ID> out;
    ENTITY_ID child = 0;
    uint32_t session = 0;
    for (int r = DM_GetEntityFirstChild(id, &child, &session); r == 1;
         r = DM_GetEntityNextChild(session, &child))
        out.push_back(child);
    return out;
}

}  // namespace

// Pins the limit from both sides: 50 characters pass and 51 fail. The 50-character name is then
// used again to show that a duplicate is refused too.
TEST_F(Tree, TypeNamesAreUniqueAndAtMost50Characters)
{
    static const std::string n50(50, 'x'), n51(51, 'y');
    // Both log searches below start from this mark, so messages of earlier tests cannot satisfy
    // them.
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(DM_CreateEntity(n50.c_str(), "info", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(DM_CreateEntity(n51.c_str(), "info", nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_NE(test_unit_log_since(mark).find("((strlen(name) > MAX_NAME_LEN)) in ../vrex at DM_CreateEntity"),
              std::string::npos);
    // The too-long name is reported in the log only and leaves errno at 0, while the duplicate
    // name below sets 14.
    EXPECT_EQ(take_errno(), 0);
    EXPECT_EQ(DM_CreateEntity(n50.c_str(), "again", nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(take_errno(), 14);
    EXPECT_NE(test_unit_log_since(mark).find("(obj_base != NULL)"), std::string::npos);
    // The last argument names the template type; naming one that does not exist fails the
    // creation.
    EXPECT_EQ(DM_CreateEntity("from-nothing", "i", nullptr, nullptr, nullptr, nullptr, "no-such"), -1);
}

TEST_F(Tree, TemplateGivesCallbacksButNotNotifyAndSharesDescriptors)
{
    // The third and fifth arguments are the init and compute callbacks. "derived" passes null for
    // both and must end up with these two.
    ASSERT_EQ(DM_CreateEntity("tmpl", "t", dummy_init, nullptr, dummy_compute, nullptr, nullptr), 0);
    PARAM_BASE *p = make_param("tmpl", "level", 2);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(DM_CreateEntity("derived", "d", nullptr, nullptr, nullptr, nullptr, "tmpl"), 0);
    sDM_Lock();
    DM_EntityBase *d = sDM_FindEntityBase("derived");
    sDM_Unlock();
    EXPECT_EQ(d->Compute, dummy_compute);
    EXPECT_EQ(d->Init, dummy_init);
    EXPECT_EQ(d->Notify, nullptr);
    EXPECT_EQ(d->notify_engine, 1);
    // The same descriptor pointer is expected under both type names, not an equal copy. That is
    // why the flag 0x40 set through "derived" can be read back through "tmpl" below.
    EXPECT_EQ(sDM_GetParamBase("derived", "level"), p);
    ASSERT_EQ(DM_SetParamFlag("derived", "level", 0x40), 0);
    EXPECT_EQ(DM_GetParamFlag("tmpl", "level"), 0x40u);
}

TEST_F(Tree, InstanceKeysAreUniquePerParent)
{
    ASSERT_EQ(DM_CreateEntity("x", "x", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(DM_CreateEntity("holder", "h", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    int a = DM_CreateInstance("holder", 0, 1);
    int b = DM_CreateInstance("holder", 0, 2);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // The key 3 is taken only among the children of a: a second "x" with key 3 under a fails,
    // while the same type and key under b succeeds.
    EXPECT_GT(DM_CreateInstance("x", ENTITY_ID(a), 3), 0);
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(DM_CreateInstance("x", ENTITY_ID(a), 3), -1);
    EXPECT_NE(test_unit_log_since(mark).find("(err == OK) in ../vrex at DM_CreateInstance"),
              std::string::npos);
    // A duplicate key shows in the result and the log, but errno stays 0.
    EXPECT_EQ(take_errno(), 0);
    EXPECT_GT(DM_CreateInstance("x", ENTITY_ID(b), 3), 0);
    // An unknown type and a parent id without an instance both give -1.
    EXPECT_EQ(DM_CreateInstance("no-type", 0, 0), -1);
    EXPECT_EQ(DM_CreateInstance("x", 4999, 0), -1);
}

TEST_F(Tree, NamesAndPathsUseAliases)
{
    ASSERT_EQ(DM_CreateEntity("platform", "p", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(DM_CreateEntity("slot", "s", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // DM_CreateInstance returns an int so that it can report -1. The cast to ENTITY_ID would hide
    // a failure here, which then shows up in the name and path checks.
    ENTITY_ID plat = ENTITY_ID(DM_CreateInstance("platform", 0, 0));
    ENTITY_ID s1 = ENTITY_ID(DM_CreateInstance("slot", plat, 1));
    ENTITY_ID s2 = ENTITY_ID(DM_CreateInstance("slot", plat, 2));
    // Instance number 0 is left out of the name, so this reads "platform", while number 1 reads
    // "slot[1]".
    EXPECT_EQ(full_name_of(plat), "platform");
    EXPECT_EQ(full_name_of(s1), "slot[1]");
    EXPECT_EQ(path_of(s1), "platform/slot[1]");
    EXPECT_EQ(path_of(0), "");
    // The alias belongs to a type and a number, not to one instance. It renames s1, which has
    // number 1, and leaves s2 as "slot[2]".
    ASSERT_EQ(DM_AddInstanceAlias("slot", "main", 1), 0);
    EXPECT_EQ(full_name_of(s1), "slot[main]");
    EXPECT_EQ(path_of(s1), "platform/slot[main]");
    EXPECT_EQ(path_of(s2), "platform/slot[2]");

    ENTITY_ID found = 0;
    // The lookup takes a leading slash, although the paths the engine hands out have none.
    EXPECT_EQ(DM_EntityFind("/platform/slot[main]", &found), 0);
    EXPECT_EQ(found, s1);
    // Replacing keeps the number and changes the text: "main" stops resolving at once, and when
    // "first" is removed as well the plain number 1 shows again.
    ASSERT_EQ(DM_ReplaceInstanceAlias("slot", "main", "first"), 0);
    EXPECT_EQ(full_name_of(s1), "slot[first]");
    EXPECT_EQ(DM_EntityFind("platform/slot[main]", &found), -1);
    EXPECT_EQ(take_errno(), 7);
    ASSERT_EQ(DM_RemoveInstanceAlias("slot", "first"), 0);
    EXPECT_EQ(full_name_of(s1), "slot[1]");
    EXPECT_EQ(DM_RemoveInstanceAlias("slot", "first"), -1);
    // An alias of 51 characters is refused, as a type name of that length is.
    EXPECT_EQ(DM_AddInstanceAlias("slot", std::string(51, 'a').c_str(), 1), -1);

    char buf[MAX_NAME_LEN];
    ASSERT_EQ(DM_GetEntityName(s2, buf), 0);
    EXPECT_STREQ(buf, "slot");
    EXPECT_EQ(DM_GetEntityInstance(s2), 2);
    // Preset to a value other than plat, so the check below proves that the call wrote the parent.
    ENTITY_ID parent = 99;
    ASSERT_EQ(DM_GetEntityParent(s2, &parent), 0);
    EXPECT_EQ(parent, plat);
    // The root has no parent, which is an error with errno 7 and not a parent of 0.
    EXPECT_EQ(DM_GetEntityParent(0, &parent), -1);
    EXPECT_EQ(take_errno(), 7);
}

TEST_F(Tree, PathResolution)
{
    ASSERT_EQ(DM_CreateEntity("platform", "p", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(DM_CreateEntity("idc-board", "i", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(DM_CreateEntity("eth-port", "e", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ENTITY_ID plat = ENTITY_ID(DM_CreateInstance("platform", 0, 0));
    ENTITY_ID idc = ENTITY_ID(DM_CreateInstance("idc-board", plat, 0));
    ENTITY_ID e3 = ENTITY_ID(DM_CreateInstance("eth-port", idc, 3));
    // Negative instance numbers are allowed and can be written in a path as "[-1]".
    ENTITY_ID em1 = ENTITY_ID(DM_CreateInstance("eth-port", idc, -1));
    // The rows fix the path grammar. "/" and "" both mean the root, one slash at either end is
    // ignored, and blanks inside the brackets are skipped. An empty element in the middle, an
    // unclosed bracket and a second index are errors. "[4]" is well formed but has no instance,
    // and "[x]" matches no alias; both fail with the same errno as the malformed paths.
    struct Case {
        const char *path;
        int result;
        ENTITY_ID id;
    } cases[] = {
        {"/", 0, 0},
        {"", 0, 0},
        {"platform/idc-board", 0, idc},
        {"/platform/idc-board/", 0, idc},
        {"platform/idc-board/eth-port[ 3 ]", 0, e3},
        {"platform/idc-board/eth-port[3]/", 0, e3},
        {"platform/idc-board/eth-port[-1]", 0, em1},
        {"platform/idc-board/eth-port[4]", -1, 0},
        {"platform/idc-board/eth-port[", -1, 0},
        {"platform/idc-board/eth-port[1", -1, 0},
        {"platform/idc-board/eth-port[1][2]", -1, 0},
        {"platform/idc-board/eth-port[x]", -1, 0},
        {"platform//idc-board", -1, 0},
        {"nothing", -1, 0},
    };
    for (const Case &c : cases) {
        // Preset to an id that no row expects, so a successful lookup has to store its result,
        // even for the root, whose id is 0.
        ENTITY_ID id = 12345;
        EXPECT_EQ(DM_EntityFind(c.path, &id), c.result) << c.path;
        // The id column counts only in rows that succeed; in the others the 0 is a filler and
        // errno is checked instead.
        if (c.result == 0)
            EXPECT_EQ(id, c.id) << c.path;
        else
            EXPECT_EQ(take_errno(), 7) << c.path;
    }
}

TEST_F(Tree, ElementParsing)
{
    // The result tells where the element ended: 1 when it is the last one, 0 when a slash and more
    // path follow, -1 when it is malformed. In "a[2].b" the index is lifted out of the middle,
    // which leaves the name "a.b" and the index "2". An index without a name, as in "[1]", is
    // malformed.
    struct Case {
        const char *path;
        int result;
        const char *name;
        const char *index;
    } cases[] = {
        {"eth-port[ 3 ]", 1, "eth-port", "3"},
        {"a[2].b", 1, "a.b", "2"},
        {"a/b", 0, "a", ""},
        {"a[1][2]", -1, "", ""},
        {"a[", -1, "", ""},
        {"[1]", -1, "", ""},
    };
    for (const Case &c : cases) {
        // One byte more than the longest name, for the terminating zero.
        char name[MAX_NAME_LEN + 1], index[MAX_NAME_LEN + 1];
        int off = 0;
        int r = DM_ParseName(c.path, name, index, &off);
        EXPECT_EQ(r, c.result) << c.path;
        // The buffers are compared only after a successful parse; the strings in the failing rows
        // are fillers.
        if (r >= 0) {
            EXPECT_STREQ(name, c.name) << c.path;
            EXPECT_STREQ(index, c.index) << c.path;
        }
    }
    char name[MAX_NAME_LEN + 1], index[MAX_NAME_LEN + 1];
    std::string long_name(51, 'n');
    int off = 0;
    EXPECT_EQ(DM_ParseName(long_name.c_str(), name, index, &off), -1);
    std::string ok_name(50, 'n');
    // The offset is passed by address and may have been moved by the call before, so it is set
    // back to the start of the string.
    off = 0;
    EXPECT_EQ(DM_ParseName(ok_name.c_str(), name, index, &off), 1);
    // The offset is checked too: 256 is refused with a string of one character.
    off = 256;
    EXPECT_EQ(DM_ParseName("x", name, index, &off), -1);
}

TEST_F(Tree, ChildWalkReturnsEveryChildOnceInCreationOrderAndFreesItsSession)
{
    ASSERT_EQ(DM_CreateEntity("node", "n", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ENTITY_ID top = ENTITY_ID(DM_CreateInstance("node", 0, 100));
    std::vector<ENTITY_ID> made;
    // The numbers are deliberately out of order, so creation order and numeric order differ and
    // the comparison below can tell them apart.
    for (int i : {5, 1, 9, 3})
        made.push_back(ENTITY_ID(DM_CreateInstance("node", top, i)));
    // Each later count is compared with this one; a walk that kept its session would leave the
    // pool one short.
    int free_before = POOL_FreeCount(sDM_GetSessionPool());
    EXPECT_EQ(children_of(top), made);
    EXPECT_EQ(POOL_FreeCount(sDM_GetSessionPool()), free_before);

    ENTITY_ID child = 0;
    uint32_t session = 0;
    EXPECT_EQ(DM_GetEntityFirstChild(made[0], &child, &session), 0);  // no children: no session
    EXPECT_EQ(POOL_FreeCount(sDM_GetSessionPool()), free_before);
    // 299 is a session number that no walk holds at this point.
    EXPECT_EQ(DM_GetEntityNextChild(299, &child), -1);

    // Inhibited instances disappear from listings once start-up is over, not before.
    sDM_Lock();
    sDM_GetObj(made[1])->state |= DM_STATE_INHIBIT;
    sDM_Unlock();
    EXPECT_EQ(children_of(top).size(), 4u);
    sDM_Lock();
    // Being started is recorded on the instance itself. With the inhibit bit alone made[1] was
    // still listed, giving four children; with both bits it drops out and three remain.
    sDM_GetObj(made[1])->state |= DM_STATE_STARTED;
    sDM_Unlock();
    EXPECT_EQ(children_of(top), (std::vector<ENTITY_ID>{made[0], made[2], made[3]}));

    // A walk stopped early gives its session back with DM_ClearSession.
    ASSERT_EQ(DM_GetEntityFirstChild(top, &child, &session), 1);
    EXPECT_EQ(POOL_FreeCount(sDM_GetSessionPool()), free_before - 1);
    EXPECT_EQ(DM_ClearSession(session), 0);
    // A second release of the same session is refused, and the count below shows that it did not
    // go back to the pool twice.
    EXPECT_EQ(DM_ClearSession(session), -1);
    EXPECT_EQ(POOL_FreeCount(sDM_GetSessionPool()), free_before);
}

TEST_F(Tree, ChildWalkSurvivesDeletionOfTheChildItStandsOn)
{
    ASSERT_EQ(DM_CreateEntity("node", "n", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ENTITY_ID top = ENTITY_ID(DM_CreateInstance("node", 0, 100));
    std::vector<ENTITY_ID> made;
    for (int i = 1; i <= 4; i++)
        made.push_back(ENTITY_ID(DM_CreateInstance("node", top, i)));
    ENTITY_ID child = 0;
    uint32_t session = 0;
    ASSERT_EQ(DM_GetEntityFirstChild(top, &child, &session), 1);
    // Moves the cursor on to the second child, so that the deletions below hit both the current
    // position and the one after it.
    ASSERT_EQ(DM_GetEntityNextChild(session, &child), 1);
    ASSERT_EQ(child, made[1]);
    ASSERT_EQ(DM_DeleteEntity(made[1]), 0);  // the child the cursor stands on
    ASSERT_EQ(DM_DeleteEntity(made[2]), 0);  // and the next one
    // Created while the walk is open. The remaining steps must give made[3], then this one, then
    // 0, although two records between them are gone.
    ENTITY_ID added = ENTITY_ID(DM_CreateInstance("node", top, 7));
    ASSERT_EQ(DM_GetEntityNextChild(session, &child), 1);
    EXPECT_EQ(child, made[3]);
    ASSERT_EQ(DM_GetEntityNextChild(session, &child), 1);
    EXPECT_EQ(child, added);  // met later, in creation order
    EXPECT_EQ(DM_GetEntityNextChild(session, &child), 0);

    // A walk whose parent goes away ends instead of reading the freed record, even when
    // the parent's id has been given to a new instance meanwhile.
    ENTITY_ID mid = ENTITY_ID(DM_CreateInstance("node", top, 50));
    // Two children are needed: after the first is returned the walk still has one to give, so the
    // 0 below comes from the parent's deletion and not from a list already used up.
    ASSERT_GT(DM_CreateInstance("node", mid, 1), 0);
    ASSERT_GT(DM_CreateInstance("node", mid, 2), 0);
    ASSERT_EQ(DM_GetEntityFirstChild(mid, &child, &session), 1);
    ASSERT_EQ(DM_DeleteEntity(mid), 0);
    EXPECT_EQ(DM_GetEntityNextChild(session, &child), 0);
    EXPECT_EQ(DM_GetEntityNextChild(session, &child), -1);  // released at the end
}

namespace {
// Both lists are at namespace scope because the callbacks are plain functions that get no context
// pointer to write through.
std::vector<ENTITY_ID> terminated;
std::vector<ENTITY_ID> released;
int on_terminate(ENTITY_ID id)
{
    terminated.push_back(id);
    return 0;
}
// The hook can still read the id from the record, so it runs before the record is given back.
int on_released(DM_Object *obj)
{
    released.push_back(obj->myself);
    return 0;
}
}  // namespace

// Builds the chain a, b, c with c deepest and locks c. Deleting a then finishes b and a, children
// before parents, while c is held back until its lock is dropped.
TEST_F(Tree, DeleteTakesTheSubtreeAndAnEntityLockDefersTheRelease)
{
    ASSERT_EQ(DM_CreateEntity("leaf", "l", nullptr, on_terminate, dummy_compute, nullptr, nullptr), 0);
    ASSERT_EQ(sDM_AddInstanceHook(DM_HOOK_RELEASED, on_released), 0);
    make_param("leaf", "value", 1);
    ENTITY_ID a = ENTITY_ID(DM_CreateInstance("leaf", 0, 1));
    ENTITY_ID b = ENTITY_ID(DM_CreateInstance("leaf", a, 1));
    ENTITY_ID c = ENTITY_ID(DM_CreateInstance("leaf", b, 1));
    // Cleared after the instances are made, so the lists hold only what the deletion below adds.
    terminated.clear();
    released.clear();

    sDM_Lock();
    ASSERT_EQ(sDM_EntityLock(c), 0);
    sDM_Unlock();
    ASSERT_EQ(DM_DeleteEntity(a), 0);
    // c is absent from both lists here: its terminate callback waits for the unlock as well, not
    // only its release.
    EXPECT_EQ(terminated, (std::vector<ENTITY_ID>{b, a}));
    EXPECT_EQ(released, (std::vector<ENTITY_ID>{b, a}));
    ENTITY_ID found;
    EXPECT_EQ(DM_EntityFind("leaf[1]", &found), -1);
    // The held record is still valid for its holder, but no lookup finds its parameters.
    sDM_Lock();
    EXPECT_NE(sDM_GetObj(c), nullptr);
    EXPECT_EQ(sDM_FindParam(c, "value"), nullptr);
    // Dropping the lock completes the deletion inside this call, so the pool no longer knows the
    // id on the next line and c is now the last entry in both lists.
    ASSERT_EQ(sDM_EntityUnlock(c), 0);
    EXPECT_EQ(POOL_GetObj(sDM_GetObjPool(), c), nullptr);
    sDM_Unlock();
    EXPECT_EQ(terminated.back(), c);
    EXPECT_EQ(released.back(), c);
    // The id of a is no longer valid, so deleting it again fails; the root can never be deleted.
    EXPECT_EQ(DM_DeleteEntity(a), -1);
    EXPECT_EQ(DM_DeleteEntity(0), -1);
}

TEST_F(Tree, LinkInstancesStandForTheirTarget)
{
    ASSERT_EQ(DM_CreateEntity("dev", "d", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(DM_CreateEntity("dir", "d", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    make_param("dev", "value", 1);
    ENTITY_ID d1 = ENTITY_ID(DM_CreateInstance("dir", 0, 1));
    ENTITY_ID d2 = ENTITY_ID(DM_CreateInstance("dir", 0, 2));
    ENTITY_ID dev = ENTITY_ID(DM_CreateInstance("dev", d1, 4));
    int link = DM_CreateLinkInstance(dev, d2);
    ASSERT_GT(link, 0);
    // The same target cannot be linked twice under one parent, and the root cannot be a target.
    EXPECT_EQ(DM_CreateLinkInstance(dev, d2), -1);
    EXPECT_EQ(DM_CreateLinkInstance(0, d2), -1);
    ENTITY_ID found = 0;
    ASSERT_EQ(DM_EntityFind("dir[2]/dev[4]", &found), 0);
    // The lookup stops at the link itself and returns its id, so the path is the one through
    // dir[2]. Parameters and new children, by contrast, go to the target.
    EXPECT_EQ(found, ENTITY_ID(link));
    EXPECT_EQ(path_of(found), "dir[2]/dev[4]");
    int32_t v = 77;
    // Written by the path through the link and read back by the target's own path, which shows
    // that there is one value and not two.
    ASSERT_EQ(DM_SetParam("dir[2]/dev[4]/value", 4, &v, 0), 0);
    int32_t got = 0;
    ASSERT_EQ(DM_GetParam("dir[1]/dev[4]/value", 4, &got, 0), 0);
    EXPECT_EQ(got, 77);
    // A child made under the link goes under its target.
    int under = DM_CreateInstance("dir", ENTITY_ID(link), 9);
    ASSERT_GT(under, 0);
    EXPECT_EQ(path_of(ENTITY_ID(under)), "dir[1]/dev[4]/dir[9]");

    // A link is listed as its target is: hidden with it once start-up is over.
    EXPECT_EQ(children_of(d2), (std::vector<ENTITY_ID>{ENTITY_ID(link)}));
    sDM_Lock();
    // Both bits are set on the target only, yet it is the link that vanishes from the listing of
    // d2.
    sDM_GetObj(dev)->state |= DM_STATE_INHIBIT | DM_STATE_STARTED;
    sDM_Unlock();
    EXPECT_TRUE(children_of(d2).empty());

    // Once the target is gone the link leads nowhere, even when its id is given out again.
    ASSERT_EQ(DM_DeleteEntity(dev), 0);
    ENTITY_ID reused = ENTITY_ID(DM_CreateInstance("dev", d1, 5));
    (void)reused;
    // Takes out any errno left by earlier steps, so the 7 checked below comes from the calls on
    // the dead link.
    take_errno();
    EXPECT_EQ(DM_SetParam("dir[2]/dev[4]/value", 4, &v, 0), -1);
    EXPECT_EQ(DM_GetEntityInstance(ENTITY_ID(link)), -1);
    EXPECT_EQ(take_errno(), 7);
}

TEST_F(Tree, UserDataAndInterval)
{
    ASSERT_EQ(DM_CreateEntity("u", "u", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ENTITY_ID u = ENTITY_ID(DM_CreateInstance("u", 0, 0));
    int word = 5;
    EXPECT_EQ(DM_GetUserData(u), nullptr);
    ASSERT_EQ(DM_SetUserData(u, &word), 0);
    EXPECT_EQ(DM_GetUserData(u), &word);
    // An unknown id also gives null, so null alone does not tell a missing instance from one
    // without user data.
    EXPECT_EQ(DM_GetUserData(4321), nullptr);
    // The first call has no earlier one to measure from and gives 1000.
    EXPECT_EQ(DM_GetInterval(u), 1000u);
    // On the engine clock, across its 32-bit wrap.
    sDM_ClockAdvance(0xFFFFFFFFu - uint32_t(DM_GetTimeMs()) - 100);
    // Starts a new measurement with the clock about 100 before its wrap. The advance of 250 then
    // ends about 150 beyond it, and the difference must still come out as 250.
    DM_GetInterval(u);
    sDM_ClockAdvance(250);
    uint32_t interval = DM_GetInterval(u);
    EXPECT_GE(interval, 250u);
    // The margin allows for real time passing on a slow machine, yet is far below the huge value
    // that a mishandled wrap would give.
    EXPECT_LT(interval, 250u + 60000u);
    EXPECT_EQ(DM_GetInterval(4321), 0u);
}

TEST_F(Tree, FiveThousandInstancesThenIdsComeBackFirstInFirstOut)
{
    ASSERT_EQ(DM_CreateEntity("many", "m", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // Fills whatever is free and not a fixed number, since the pool may not be full when the test
    // starts.
    int free_ids = POOL_FreeCount(sDM_GetObjPool());
    std::vector<ENTITY_ID> ids;
    for (int i = 0; i < free_ids; i++) {
        // The numbers start at 10000 so that 1, 2 and 3 used below cannot clash with an existing
        // instance.
        int id = DM_CreateInstance("many", 0, 10000 + i);
        ASSERT_GT(id, 0);
        ids.push_back(ENTITY_ID(id));
    }
    // The exact ids are known only if the pool started full; they then run upwards from 1.
    if (free_ids == DM_OBJ_POOL_SIZE) {
        for (int i = 0; i < free_ids; i++)
            ASSERT_EQ(ids[size_t(i)], ENTITY_ID(i + 1));
    }
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(DM_CreateInstance("many", 0, 1), -1);
    EXPECT_NE(test_unit_log_since(mark).find("(id == 0) in ../vrex at DM_CreateInstance"),
              std::string::npos);
    // Deleted in the order 10, 3, 7 so that the reuse below tells a queue from a stack or a
    // lowest-first search. With a pool that started full these are the ids 11, 4 and 8, and they
    // come back in just that order.
    ASSERT_EQ(DM_DeleteEntity(ids[10]), 0);
    ASSERT_EQ(DM_DeleteEntity(ids[3]), 0);
    ASSERT_EQ(DM_DeleteEntity(ids[7]), 0);
    EXPECT_EQ(DM_CreateInstance("many", 0, 1), int(ids[10]));
    EXPECT_EQ(DM_CreateInstance("many", 0, 2), int(ids[3]));
    EXPECT_EQ(DM_CreateInstance("many", 0, 3), int(ids[7]));
    // children_of finishes its walk and returns a list of its own before the first deletion, so
    // the loop does not depend on the tree it is emptying.
    for (ENTITY_ID id : children_of(0))
        DM_DeleteEntity(id);
}

TEST_F(Tree, AThreadWaitingForItsGroupLeavesTheGlobalLockFree)
{
    ASSERT_EQ(DM_CreateEntity("gw", "g", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ENTITY_ID a = ENTITY_ID(DM_CreateInstance("gw", 0, 1));
    ENTITY_ID b = ENTITY_ID(DM_CreateInstance("gw", 0, 2));
    ASSERT_EQ(DM_CreateLockGroup("pair"), 0);
    ASSERT_EQ(DM_AddToLockGroup(a, "pair"), 0);
    ASSERT_EQ(DM_AddToLockGroup(b, "pair"), 0);

    sDM_Lock();
    // The group stays locked by this thread after the global lock is released, which is what makes
    // the second thread wait.
    pthread_mutex_t *held = sDM_LockGroup(a);
    sDM_Unlock();
    // Atomic because this thread reads it while the other may be writing it.
    std::atomic<bool> b_ran{false};
    std::thread t([&] {
        sDM_Lock();
        // Blocks until the group is free. It is entered with the global lock held, and must let go
        // of that lock while it waits.
        pthread_mutex_t *h = sDM_LockGroup(b);
        b_ran = true;
        sDM_UnlockGroup(h);
        sDM_Unlock();
    });
    // The waiter shows in "show-group", and the global lock stays free meanwhile.
    EXPECT_TRUE(test_wait_for([] { return sDM_GroupsText().find("gw[2] *") != std::string::npos; }));
    // Checked only after the waiter has been seen in the list, so false means that the thread is
    // blocked and not that it has yet to start.
    EXPECT_FALSE(b_ran);
    // Has to come before the join: the thread cannot finish while the group is held.
    sDM_UnlockGroup(held);
    t.join();
    EXPECT_TRUE(b_ran);
    EXPECT_NE(sDM_GroupsText().find("gw[2]  "), std::string::npos);
}

TEST_F(Tree, LockGroups)
{
    ASSERT_EQ(DM_CreateEntity("g", "g", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ENTITY_ID a = ENTITY_ID(DM_CreateInstance("g", 0, 1));
    ENTITY_ID b = ENTITY_ID(DM_CreateInstance("g", 0, 2));
    ENTITY_ID lone = ENTITY_ID(DM_CreateInstance("g", 0, 3));
    // The limit for group names is 49 characters, one fewer than for type names.
    EXPECT_EQ(DM_CreateLockGroup(std::string(49, 'k').c_str()), 0);
    EXPECT_EQ(DM_CreateLockGroup(std::string(50, 'k').c_str()), -1);
    ASSERT_EQ(DM_CreateLockGroup("radio"), 0);
    EXPECT_EQ(DM_CreateLockGroup("radio"), -1);
    ASSERT_EQ(DM_AddToLockGroup(a, "radio"), 0);
    ASSERT_EQ(DM_AddToLockGroup(b, "radio"), 0);
    EXPECT_EQ(DM_AddToLockGroup(b, "radio"), -1);
    EXPECT_EQ(DM_AddToLockGroup(lone, "none"), -1);

    sDM_Lock();
    // An entity without a group gives null, and the unlock accepts null, so a caller can pass the
    // result back without testing it.
    EXPECT_EQ(sDM_LockGroup(lone), nullptr);
    sDM_UnlockGroup(nullptr);
    pthread_mutex_t *h = sDM_LockGroup(a);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sDM_GetThreadCtx()->lock_count, 1);
    EXPECT_EQ(sDM_LockGroup(b), h);  // same group, taken again by its holder
    // One unlock for each lock: the group was taken twice by this thread, through a and through b.
    sDM_UnlockGroup(h);
    sDM_UnlockGroup(h);
    sDM_Unlock();
    std::string text = sDM_GroupsText();
    // The two blanks after each name are part of the format; a waiting thread would show as an
    // asterisk in place of the second.
    EXPECT_NE(text.find("group name: radio\ngroup lock entities:\ng[1]  \ng[2]  \n"), std::string::npos)
        << text;
    // Deleting an instance also takes it out of its group, so no separate removal call is made.
    ASSERT_EQ(DM_DeleteEntity(a), 0);
    EXPECT_NE(sDM_GroupsText().find("group lock entities:\ng[2]  \n"), std::string::npos);
}
