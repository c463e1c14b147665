// Parameter descriptors, index checks, generic get and set with the access checks, the
// privilege table and the parameter walks.
#include "engine/tree_fixture.h"
#include "support/test_support.h"

#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace tree_test;

namespace {

// Runs the engine's parameter calls against small trees that each test builds on the Tree fixture.
// Most tests start from make_dev, change the session privilege or a parameter's state, then
// compare return codes, the error number that take_errno hands over and text logged since a mark.
// A DM_PARAM record is looked up and used between sDM_Lock and sDM_Unlock, while the DM_ calls by
// path or name are made outside that lock. Tests that install a remote hook table or a client
// socket remove it again once done.
struct Unit {
    ENTITY_ID id;
};

// A type "dev" with an instance at /dev and parameters of several levels.
ENTITY_ID make_dev()
{
    // The order matters: the type comes first, then its parameters, then the instance, which so
    // finds all seven declared. A test that declares more parameters afterwards makes a second
    // instance to look at them.
    EXPECT_EQ(DM_CreateEntity("dev", "device", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    make_param("dev", "all-rw", 1, ALL_RW_LVL);
    make_param("dev", "oper", 1, OPERATOR_LVL);
    make_param("dev", "admin", 1, ADMIN_LVL);
    make_param("dev", "tech", 1, TECH_LVL);
    make_param("dev", "internal", 1, INTERNAL_LVL);
    make_param("dev", "ro", 1, RO_LVL);
    make_param("dev", "four", 4, ALL_RW_LVL);
    return ENTITY_ID(DM_CreateInstance("dev", 0, 0));
}

// The 4 is the byte size of the int32_t. A path without brackets means index 1, so "dev/four" sets
// four[1].
int set_int(const char *path, int32_t v) { return DM_SetParam(path, 4, &v, 0); }

int get_int(const char *path, int32_t *v) { return DM_GetParam(path, 4, v, 0); }

}  // namespace

TEST_F(Tree, DescriptorNamesAndSubParameters)
{
    ASSERT_EQ(DM_CreateEntity("pt", "p", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // Searching only from the mark keeps lines logged earlier from satisfying the checks below.
    size_t mark = test_unit_log_mark();
    // The longest name accepted has 49 characters; one of 50 is refused.
    EXPECT_NE(make_param("pt", std::string(49, 'a').c_str(), 1), nullptr);
    EXPECT_EQ(make_param("pt", std::string(50, 'b').c_str(), 1), nullptr);
    EXPECT_EQ(make_param("pt", "a b", 1), nullptr);
    EXPECT_NE(test_unit_log_since(mark).find("Name a b contain space"), std::string::npos);
    EXPECT_EQ(make_param("pt", "zero", 0), nullptr);
    EXPECT_EQ(make_param("pt", "x.y", 1), nullptr);  // parent first
    ASSERT_NE(make_param("pt", "x", 4), nullptr);
    // The same call failed above and works now that "x" exists. The 1 asked for is overridden: a
    // sub-parameter takes its parent's count, here 4.
    PARAM_BASE *xy = make_param("pt", "x.y", 1);
    ASSERT_NE(xy, nullptr);
    EXPECT_EQ(xy->instances, 4);
    // A name already in use is refused, even with another instance count.
    EXPECT_EQ(make_param("pt", "x", 1), nullptr);
    EXPECT_EQ(make_param("nope", "x", 1), nullptr);
    EXPECT_NE(test_unit_log_since(mark).find("sDM_CreateParamBase: entity class does not exist (nope)"),
              std::string::npos);
    PARAM_BASE *pb = make_param("pt", "tx-level", 1);
    // Both display names are derived from the parameter name: the dash becomes a space and the
    // first letter a capital.
    EXPECT_STREQ(pb->user_name, "Tx level");
    EXPECT_STREQ(pb->nms_name, "Tx level");

    // The destination type and name come before the source name. The copy keeps the source's set
    // function but has its own info text and privilege.
    ASSERT_EQ(DM_CopyParam("pt", "pt", "x.z", "x.y", "copied", OPERATOR_LVL, 4), 0);
    PARAM_BASE *xz = sDM_GetParamBase("pt", "x.z");
    ASSERT_NE(xz, nullptr);
    EXPECT_EQ(xz->setparam, xy->setparam);
    EXPECT_EQ(xz->privilege, OPERATOR_LVL);
    EXPECT_STREQ(xz->info, "copied");
    // Privilege 6 is one above the highest level, so the copy fails with error 14 and "x.w" is not
    // made.
    EXPECT_EQ(DM_CopyParam("pt", "pt", "x.w", "x.y", "i", 6, 1), -1);
    EXPECT_EQ(take_errno(), 14);
    // Here the privilege is valid; the call fails because "x.z" exists from the first copy.
    EXPECT_EQ(DM_CopyParam("pt", "pt", "x.z", "x.y", "i", 1, 1), -1);
}

TEST_F(Tree, IndexChecks)
{
    ASSERT_EQ(DM_CreateEntity("ix", "p", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    make_param("ix", "one", 1);
    make_param("ix", "four", 4);
    ENTITY_ID id = ENTITY_ID(DM_CreateInstance("ix", 0, 0));
    // With one instance, 0 and negative indexes turn into 1 and only larger ones fail. With four
    // instances nothing is corrected: 0 fails, and so does 5, since 5 - 1 = 4 is not below the
    // count. INT32_MIN is there because subtracting the base of 1 from it does not fit 32 bits.
    // The converted value is compared only when the result is 0.
    struct Case {
        const char *name;
        int index;
        int result;
        int converted;
    } cases[] = {
        {"one", 0, 0, 1}, {"one", 1, 0, 1}, {"one", 2, -1, 0},  {"one", -5, 0, 1},
        {"four", 0, -1, 0}, {"four", 1, 0, 1}, {"four", 4, 0, 4}, {"four", 5, -1, 0},
        {"four", INT32_MIN, -1, 0},
    };
    sDM_Lock();
    for (const Case &c : cases) {
        DM_PARAM *p = sDM_FindParam(id, c.name);
        ASSERT_NE(p, nullptr);
        // The conversion rewrites the index in place, so it gets a copy.
        int index = c.index;
        // Drops any older error, so the 10 expected below can only come from this conversion.
        take_errno();
        EXPECT_EQ(sDM_ConvertInstanceBase(p, &index), c.result) << c.name << c.index;
        if (c.result == 0)
            EXPECT_EQ(index, c.converted) << c.name << c.index;
        else
            EXPECT_EQ(take_errno(), 10) << c.name << c.index;
    }
    sDM_Unlock();
}

TEST_F(Tree, ParameterPathsResolveAndPrint)
{
    ENTITY_ID dev = make_dev();
    ENTITY_ID id = 0;
    char name[MAX_NAME_LEN + 1];
    int index = 0;
    // The leading slash is optional, and the bracketed index comes back apart from the name.
    ASSERT_EQ(DM_GetParamName("/dev/four[3]", &id, name, &index), 0);
    EXPECT_EQ(id, dev);
    EXPECT_STREQ(name, "four");
    EXPECT_EQ(index, 3);
    ASSERT_EQ(DM_GetParamName("dev/four", &id, name, &index), 0);
    EXPECT_EQ(index, 1);  // the first index
    size_t mark = test_unit_log_mark();
    // These three calls fail at different points, each with its own log line: the index text, the
    // missing delimiter and the unknown entity.
    EXPECT_EQ(DM_GetParamName("dev/four[x]", &id, name, &index), -1);
    EXPECT_NE(test_unit_log_since(mark).find("DM_GetParamName: not an instance number x"), std::string::npos);
    EXPECT_EQ(DM_GetParamName("nodelimiter", &id, name, &index), -1);
    EXPECT_NE(test_unit_log_since(mark).find("delimiter not found on nodelimiter"), std::string::npos);
    EXPECT_EQ(DM_GetParamName("nothing/four", &id, name, &index), -1);
    EXPECT_NE(test_unit_log_since(mark).find("DM_GetParamName: no such entity nothing"), std::string::npos);

    char path[MAX_PATH_LEN];
    // The reverse direction leaves out the index when it is 1, matching how a path without
    // brackets is read.
    ASSERT_EQ(DM_GetParamPath(dev, "four", 1, path), 0);
    EXPECT_STREQ(path, "dev/four");
    ASSERT_EQ(DM_GetParamPath(dev, "four", 2, path), 0);
    EXPECT_STREQ(path, "dev/four[2]");

    int v = -1;
    EXPECT_EQ(DM_GetParamType("dev/four", &v), 0);
    EXPECT_EQ(v, PARAM_INTEGER);
    EXPECT_EQ(DM_GetParamSize("dev/four", &v), 0);
    EXPECT_EQ(v, 4);
    char info[MAX_PATH_LEN];
    EXPECT_EQ(DM_GetParamInfo("dev/four", info), 0);
    EXPECT_STREQ(info, "test parameter");
    // The failed lookups above may have left an error number; the 6 must belong to the call that
    // follows.
    take_errno();
    EXPECT_EQ(DM_GetParamInfo("dev/missing", info), -1);
    EXPECT_EQ(take_errno(), 6);
    // A known parameter answers with its first index, 1. An unknown one gives 0, not -1.
    EXPECT_EQ(DM_GetParamInstanceBase(dev, "four"), 1);
    EXPECT_EQ(DM_GetParamInstanceBase(dev, "missing"), 0);
}

TEST_F(Tree, GetAndSetByPathAndByName)
{
    ENTITY_ID dev = make_dev();
    size_t mark = test_unit_log_mark();
    // Written by path and read back by entity, name and index, which shows that both ways reach
    // the same value.
    ASSERT_EQ(set_int("dev/four[2]", 42), 0);
    int32_t v = 0;
    ASSERT_EQ(DM_GetParamByName(dev, "four", 2, 4, &v, 0), 0);
    EXPECT_EQ(v, 42);
    // Index 5 less the base 1 is 4, and 4 instances <= 4 holds, so the condition quoted in the log
    // refuses it.
    EXPECT_EQ(set_int("dev/four[5]", 1), -1);
    EXPECT_EQ(take_errno(), 10);
    // The set's own line says why, once: the path around it says nothing more.
    EXPECT_NE(test_unit_log_since(mark).find("(param->instances <= *instance - base)"), std::string::npos);
    EXPECT_EQ(test_unit_log_since(mark).find("fail to set"), std::string::npos);
    // An unknown name gives error 6, where a bad index on a known name gives 10.
    EXPECT_EQ(DM_SetParamByName(dev, "missing", 3, 4, &v, 0), -1);
    EXPECT_EQ(take_errno(), 6);
    EXPECT_NE(test_unit_log_since(mark).find("parameter missing[3] not found"), std::string::npos);
    EXPECT_EQ(get_int("dev/missing", &v), -1);
    EXPECT_EQ(take_errno(), 6);
}

TEST_F(Tree, PrivilegeTableAtBothLevels)
{
    ENTITY_ID dev = make_dev();
    // Reading can reach further than setting: a viewer reads "oper" and an operator reads "admin",
    // yet neither may set it. This does not go on upwards, as an admin cannot read "tech". The
    // "ro" row for level 5 shows that a read-only level does not stop every session.
    struct Case {
        int privilege;
        const char *name;
        int can_get;
        int can_set;
    } cases[] = {
        {VIEWER_USER_LVL, "all-rw", 1, 1},   {VIEWER_USER_LVL, "oper", 1, 0},
        {VIEWER_USER_LVL, "ro", 1, 0},       {VIEWER_USER_LVL, "admin", 0, 0},
        {OPERATOR_USER_LVL, "oper", 1, 1},   {OPERATOR_USER_LVL, "admin", 1, 0},
        {ADMIN_USER_LVL, "admin", 1, 1},     {ADMIN_USER_LVL, "tech", 0, 0},
        {TECH_USER_LVL, "tech", 1, 1},       {TECH_USER_LVL, "internal", 0, 0},
        {4, "internal", 1, 1},               {5, "internal", 1, 1},
        {5, "ro", 1, 1},
    };
    for (const Case &c : cases) {
        DM_SetSessionPrivilege(c.privilege);
        take_errno();
        EXPECT_EQ(DM_CanGet(dev, c.name), c.can_get) << c.privilege << c.name;
        EXPECT_EQ(DM_CanSet(dev, c.name), c.can_set) << c.privilege << c.name;
        int32_t v = 3;
        std::string path = std::string("dev/") + c.name;
        // Cleared a second time so that the code checked after the set is not one left by the two
        // queries.
        take_errno();
        EXPECT_EQ(set_int(path.c_str(), v), c.can_set ? 0 : -1) << c.privilege << c.name;
        // A refused set reports error 9; a permitted one must leave 0 behind.
        EXPECT_EQ(take_errno(), c.can_set ? 0 : 9) << c.privilege << c.name;
    }

    // The group level: an ALL_RW parameter made read-only by its group privilege.
    DM_SetSessionPrivilege(4);
    // The parameter's own level stays ALL_RW, so the refusal for TECH comes from the group level
    // alone. Reading still works, and a session at level 4 can set it all the same.
    ASSERT_EQ(DM_SetParamGlobalPrivilege(dev, "all-rw", RO_LVL), 0);
    DM_SetSessionPrivilege(TECH_USER_LVL);
    EXPECT_EQ(set_int("dev/all-rw", 1), -1);
    EXPECT_EQ(take_errno(), 9);
    int32_t v = 0;
    EXPECT_EQ(get_int("dev/all-rw", &v), 0);
    DM_SetSessionPrivilege(4);
    EXPECT_EQ(set_int("dev/all-rw", 1), 0);

    // Levels of one record.
    int level = -1;
    ASSERT_EQ(DM_GetParamPrivilegeByName(dev, "oper", &level), 0);
    EXPECT_EQ(level, OPERATOR_LVL);
    size_t mark = test_unit_log_mark();
    // A level out of range must not be stored, which is why it is read again below. 5 is the
    // highest one accepted.
    EXPECT_EQ(DM_SetParamPrivilegeByName(dev, "oper", 6), -1);
    EXPECT_NE(test_unit_log_since(mark).find("((privilege < 0) || (privilege> MAX_PRIVILEGE)) in ../privilege"),
              std::string::npos);
    ASSERT_EQ(DM_GetParamPrivilegeByName(dev, "oper", &level), 0);
    EXPECT_EQ(level, OPERATOR_LVL);
    EXPECT_EQ(DM_SetParamPrivilegeByName(dev, "oper", 5), 0);
    EXPECT_EQ(DM_SetParamPrivilegeByName(dev, "missing", 1), -1);
    EXPECT_STREQ(DM_PrivilegeName(OPERATOR_LVL), "OPERATOR");
}

TEST_F(Tree, InhibitionAndReadOnlySets)
{
    ENTITY_ID dev = make_dev();
    // The 7 identifies the requester, and the last argument adds (1) or removes (0) its request.
    ASSERT_EQ(DM_RoCountParam(7, dev, "all-rw", 1), 0);
    // A higher number does not mean more rights here: level 5 is stopped by the read-only request
    // while level 4 gets past it.
    DM_SetSessionPrivilege(5);
    EXPECT_EQ(set_int("dev/all-rw", 1), -1);
    EXPECT_EQ(take_errno(), 9);
    int32_t v = 0;
    EXPECT_EQ(get_int("dev/all-rw", &v), 0);  // read-only still reads
    DM_SetSessionPrivilege(4);
    EXPECT_EQ(set_int("dev/all-rw", 1), 0);
    ASSERT_EQ(DM_RoCountParam(7, dev, "all-rw", 0), 0);

    // Two requesters inhibit; the parameter stays inhibited until both are gone.
    ASSERT_EQ(DM_InhibitCountParam(7, dev, "oper", 1), 0);
    ASSERT_EQ(DM_InhibitCountParam(8, dev, "oper", 1), 0);
    // Requester 8 is still counted after 7 leaves, so the parameter has to report 1.
    ASSERT_EQ(DM_InhibitCountParam(7, dev, "oper", 0), 0);
    EXPECT_EQ(DM_ParamIsInhbitByName(dev, "oper"), 1);
    DM_SetSessionPrivilege(TECH_USER_LVL);
    // Inhibition blocks reading as well as setting, and has its own error, 22, apart from the 9 of
    // a privilege or read-only refusal.
    EXPECT_EQ(get_int("dev/oper", &v), -1);
    EXPECT_EQ(take_errno(), 22);
    DM_SetSessionPrivilege(5);
    EXPECT_EQ(set_int("dev/oper", 1), -1);
    EXPECT_EQ(take_errno(), 22);
    // As with read-only, level 4 passes where level 5 was refused.
    DM_SetSessionPrivilege(4);
    EXPECT_EQ(get_int("dev/oper", &v), 0);
    ASSERT_EQ(DM_InhibitCountParam(8, dev, "oper", 0), 0);
    EXPECT_EQ(DM_ParamIsInhbitByName(dev, "oper"), 0);

    // This pair takes no requester id; one call switches the inhibition on and the other off.
    ASSERT_EQ(DM_InhibitParam(dev, "four"), 0);
    EXPECT_EQ(DM_ParamIsInhbitByName(dev, "four"), 1);
    ASSERT_EQ(DM_UninhibitParam(dev, "four"), 0);
    EXPECT_EQ(DM_ParamIsInhbitByName(dev, "four"), 0);

    // An inhibited instance inhibits every parameter it has.
    sDM_Lock();
    // The bit is added with |= to keep the other state bits. "four" was just released, so the 1
    // below can only come from its instance.
    sDM_GetObj(dev)->state |= DM_STATE_INHIBIT;
    sDM_Unlock();
    EXPECT_EQ(DM_ParamIsInhbitByName(dev, "four"), 1);
}

TEST_F(Tree, GroupIdsMapToPrivileges)
{
    // Groups 500 to 504 map to levels 0 to 4. Around that range, 0 and the tested number above 504
    // get 4, while 1 and 499 get 0.
    struct Case {
        uint32_t gid;
        int privilege;
    } cases[] = {{0, 4}, {1, 0}, {499, 0}, {500, 0}, {501, 1}, {502, 2}, {503, 3}, {504, 4}, {4711, 4}};
    for (const Case &c : cases) {
        int p = -1;
        EXPECT_EQ(DM_GetPrivilegeLevel(c.gid, &p), 0);
        EXPECT_EQ(p, c.privilege) << c.gid;
    }
}

TEST_F(Tree, ParameterWalksInCreationOrderSkippingUnreadable)
{
    ENTITY_ID dev = make_dev();
    // Declared after the first instance was made, hence the second instance that the walks use.
    // Each asks for 1 index but is listed with the 4 of its parent.
    make_param("dev", "four.a", 1);
    make_param("dev", "four.b", 1, ADMIN_LVL);
    make_param("dev", "four.c", 1);
    ENTITY_ID dev2 = ENTITY_ID(DM_CreateInstance("dev", 0, 2));
    ASSERT_GT(int(dev2), 0);
    (void)dev;
    // Taken before any walk starts; equal counts later show that walks which ran to their end gave
    // their session back.
    int free_before = POOL_FreeCount(sDM_GetSessionPool());

    // The first call opens a session and the next calls continue it. A result of 1 means a name
    // was delivered, and anything else ends the loop. The name is copied because the buffer is
    // written again on each step.
    auto walk = [&](ENTITY_ID id) {
        std::vector<std::string> names;
        char name[MAX_NAME_LEN];
        int count = 0;
        uint32_t session = 0;
        for (int r = DM_GetFirstParam(id, name, &count, &session); r == 1;
             r = DM_GetNextParam(session, name, &count))
            names.push_back(std::string(name) + ":" + std::to_string(count));
        return names;
    };
    EXPECT_EQ(walk(dev2), (std::vector<std::string>{"all-rw:1", "oper:1", "admin:1", "tech:1", "internal:1",
                                                    "ro:1", "four:4", "four.a:4", "four.b:4", "four.c:4"}));
    DM_SetSessionPrivilege(VIEWER_USER_LVL);
    take_errno();
    EXPECT_EQ(walk(dev2),
              (std::vector<std::string>{"all-rw:1", "oper:1", "ro:1", "four:4", "four.a:4", "four.c:4"}));
    // Skipped parameters do not end the walk, but the refusal stays behind as error 9.
    EXPECT_EQ(take_errno(), 9);
    EXPECT_EQ(POOL_FreeCount(sDM_GetSessionPool()), free_before);
    EXPECT_EQ(walk(0).size(), 0u);

    auto dots = [&](const char *name) {
        std::vector<std::string> subs;
        char sub[MAX_NAME_LEN];
        uint32_t session = 0;
        // Unlike walk, this looks at the final result: 0 is a normal end and any other value
        // becomes "error". A parameter without sub-parameters, such as "oper", gives that error
        // and not an empty list.
        int r = DM_GetFirstDotParam(dev2, name, sub, &session);
        for (; r == 1; r = DM_GetNextDotParam(session, sub))
            subs.push_back(sub);
        return r == 0 ? subs : std::vector<std::string>{"error"};
    };
    EXPECT_EQ(dots("four"), (std::vector<std::string>{"four.a", "four.c"}));
    DM_SetSessionPrivilege(4);
    EXPECT_EQ(dots("four"), (std::vector<std::string>{"four.a", "four.b", "four.c"}));
    EXPECT_EQ(dots("oper"), (std::vector<std::string>{"error"}));
    EXPECT_EQ(dots("missing"), (std::vector<std::string>{"error"}));
    EXPECT_EQ(POOL_FreeCount(sDM_GetSessionPool()), free_before);

    uint32_t session = 0;
    char name[MAX_NAME_LEN + 1];
    std::vector<std::string> completion;
    // Here 0 means a name was delivered, the opposite of the walks above, and the caller's
    // variable starting at 0 holds the position.
    while (DM_GetNextParamName(dev2, &session, name) == 0)
        completion.push_back(name);
    EXPECT_EQ(completion.size(), 10u);
    // A name with several indexes is offered with an open bracket, ready for the index to be
    // typed.
    EXPECT_EQ(completion[6], "four[");

    // Shrinking the instances shrinks the sub-parameters too; growing past the declared
    // number fails.
    EXPECT_EQ(DM_SetNumOfInstances(dev2, "four", 5), -1);
    ASSERT_EQ(DM_SetNumOfInstances(dev2, "four", 2), 0);
    int count = 0;
    // Only "four" was resized; "four.b" has to report the new count without a call of its own.
    ASSERT_EQ(DM_GetNumOfInstnaces(dev2, "four.b", &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(POOL_FreeCount(sDM_GetSessionPool()), free_before);
}

TEST_F(Tree, ParameterWalkOnADeletedInstanceEnds)
{
    make_dev();
    ENTITY_ID other = ENTITY_ID(DM_CreateInstance("dev", 0, 9));
    char name[MAX_NAME_LEN];
    int count;
    uint32_t session = 0;
    // Leaves a walk open on purpose, with its session pointing at an instance that is deleted
    // next.
    ASSERT_EQ(DM_GetFirstParam(other, name, &count, &session), 1);
    ASSERT_EQ(DM_DeleteEntity(other), 0);
    // A new instance is made before the walk goes on, so that the old session would be caught
    // continuing on it. The expected 0 is a plain end.
    ENTITY_ID reused = ENTITY_ID(DM_CreateInstance("dev", 0, 10));
    (void)reused;
    EXPECT_EQ(DM_GetNextParam(session, name, &count), 0);
}

TEST_F(Tree, SetSelfRestoreAndNextValue)
{
    ENTITY_ID dev = make_dev();
    // The counter belongs to the fixture, so it starts from 0 here and the 1 below stands for this
    // one call.
    set_self_calls = 0;
    EXPECT_EQ(DM_SetParamSelf(dev, "four", 4, DO_HOOK), 0);
    EXPECT_EQ(set_self_calls, 1);
    EXPECT_EQ(DM_SetParamSelf(dev, "four", 5, DO_HOOK), -1);
    EXPECT_EQ(take_errno(), 10);
    EXPECT_EQ(DM_Restore(dev, "four", 1), -1);  // the type has no restore

    sDM_Lock();
    DM_PARAM *p = sDM_FindParam(dev, "four");
    ASSERT_NE(p, nullptr);
    // The field is unsigned, so -1 is stored as its 32-bit pattern. The texts below show the range
    // read as signed, running from -1 to 1.
    p->min = uint32_t(-1);
    p->max = 1;
    sDM_Unlock();
    std::vector<std::string> texts;
    uint32_t cursor = 0;
    char buf[16];
    // The cursor starts at 0 and carries the position between calls; the loop stops at the first
    // result other than 0, after the text for 1.
    while (DM_GetNextVal("dev/four", sizeof buf, &cursor, buf) == 0)
        texts.push_back(buf);
    EXPECT_EQ(texts, (std::vector<std::string>{"v-1", "v0", "v1"}));
}

namespace {
int remote_calls = 0;
// Takes only paths that begin with "3:", since rfind at position 0 is a prefix test. Return value
// 0 says the path was handled, and *result carries the outcome of the set itself.
int remote_set(const char *path, int, const void *, uint32_t, int *result)
{
    if (std::string(path).rfind("3:", 0) != 0)
        return -1;
    remote_calls++;
    *result = 0;
    return 0;
}
}  // namespace

TEST_F(Tree, PathsOfAnotherUnitGoToTheRemoteHook)
{
    make_dev();
    // The engine is given the address of this table, so it is static and outlives the calls that
    // use it.
    static const DM_REMOTE_HOOKS hooks{remote_set, nullptr, nullptr, nullptr, nullptr, nullptr};
    DM_SetRemoteHooks(&hooks);
    int32_t v = 1;
    EXPECT_EQ(DM_SetParam("3:dev/four", 4, &v, 0), 0);
    EXPECT_EQ(remote_calls, 1);
    // A path without a unit prefix is set locally, so the count stays at 1.
    EXPECT_EQ(DM_SetParam("dev/four", 4, &v, 0), 0);
    EXPECT_EQ(remote_calls, 1);
    DM_SetRemoteHooks(nullptr);
}

namespace {
// What the calling thread's client receives while fn runs (reply headers and all).
template <class F>
std::string client_output(F fn)
{
    // The engine writes to fds[0] while the test reads from fds[1]. Nothing is read until fn
    // returns, so its output has to fit in the socket's buffer.
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    DM_SetClientSocket(fds[0]);
    fn();
    DM_SetClientSocket(0);
    // Closing the writing end lets the loop below finish: read returns 0 after the last byte,
    // where an open end would keep it waiting.
    close(fds[0]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[1], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fds[1]);
    return out;
}
}  // namespace

TEST_F(Tree, DescriptionsPrintedToTheClient)
{
    ENTITY_ID dev = make_dev();
    // Two requesters, so that the list of ids is printed with more than one entry.
    ASSERT_EQ(DM_InhibitCountParam(7, dev, "four", 1), 0);
    ASSERT_EQ(DM_InhibitCountParam(9, dev, "four", 1), 0);
    std::string out = client_output([&] {
        sDM_Lock();
        sDM_ShowParamInfo(sDM_FindParam(dev, "four"));
        sDM_Unlock();
    });
    // Each piece is searched for on its own, so the order of the lines is not checked. "inhibit:
    // no" is expected even though 7 and 9 are listed as inhibiting.
    for (const char *line : {"path:dev/four\n", "web name: Four\n", "instances: 4\n", "base privelege: ALL_RW\n",
                             "first instance: 1\n", "actual instances 4\n", "inhibit: no\n",
                             "inhibit entities:", "7,", "9,", "read only entities:", "group privilege: ALL_RW\n",
                             "registered entities:\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    out = client_output([] { sDM_ShowPools(); });
    EXPECT_NE(out.find("pool_session free items: 300\n"), std::string::npos) << out;
    ASSERT_EQ(DM_CreateLockGroup("grp"), 0);
    ASSERT_EQ(DM_AddToLockGroup(dev, "grp"), 0);
    out = client_output([] { sDM_ShowGroups(0, 0, nullptr); });
    EXPECT_NE(out.find("group name: grp\ngroup lock entities:\ndev  \n"), std::string::npos) << out;
}

TEST_F(Tree, IntegerSubParameterOfTheSameIndex)
{
    ASSERT_EQ(DM_CreateEntity("sub", "s", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // "rate.max" asks for 1 index but follows the 2 of "rate", which is why index 2 can be set
    // below.
    ASSERT_EQ(DM_CreateIntParam("sub", "rate", "r", 2, 0, ALL_RW_LVL, nullptr), 0);
    ASSERT_EQ(DM_CreateIntParam("sub", "rate.max", "m", 1, 0, ALL_RW_LVL, nullptr), 0);
    ENTITY_ID id = ENTITY_ID(DM_CreateInstance("sub", 0, 0));
    ASSERT_EQ(DM_IntSetByName(id, "rate.max", 2, 7, DO_DEF), 0);
    sDM_Lock();
    DM_PARAM *rate = sDM_FindParam(id, "rate");
    ASSERT_NE(rate, nullptr);
    uint32_t v = 0;
    // Takes the parent record and the part after the dot: "rate" with "max" at index 2 leads to
    // rate.max[2], which holds 7.
    EXPECT_EQ(sDM_GetSubIntParam(rate, 2, "max", &v), 0);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(sDM_GetSubIntParam(rate, 2, "min", &v), -1);
    // "rate." plus 60 characters is longer than a parameter name can be, and must give a plain
    // failure.
    EXPECT_EQ(sDM_GetSubIntParam(rate, 2, std::string(60, 'm').c_str(), &v), -1);
    sDM_Unlock();
}
