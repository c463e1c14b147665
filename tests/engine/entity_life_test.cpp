// Entity life cycle, standard parameters and walkers through a started engine.
#include "engine/param_fixture.h"

#include <vector>

using namespace param_test;

namespace {

int failing_init(ENTITY_ID) { return -1; }
std::vector<ENTITY_ID> visited;
ENTITY_ID skip_id = 0;

int build_life(uint32_t arg)
{
    build(arg);
    DM_CreateEntity("broken", "init fails", failing_init, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("box", "container", nullptr, nullptr, nullptr, nullptr, nullptr);
    int b = DM_CreateInstance("box", DM_ROOT_ID, 0);
    for (int i = 1; i <= 3; i++) {
        int c = DM_CreateInstance("box", ENTITY_ID(b), i);
        DM_CreateInstance("box", ENTITY_ID(c), 0);
    }
    DM_CreateInstance("broken", DM_ROOT_ID, 0);
    return 0;
}

ENTITY_ID find(const char *path)
{
    ENTITY_ID id = 0;
    EXPECT_EQ(DM_EntityFind(path, &id), 0) << path;
    return id;
}

}  // namespace

TEST(EntityLife, StandardParametersTextsAndFailedInit)
{
    ASSERT_EQ(DM_Init(build_life, 0), 0);
    EXPECT_EQ(text_of("entity-state", 0), "ready");
    ASSERT_EQ(set_text("entity-ver", "2.10"), 0);
    uint32_t v = 0;
    DM_IntGetByName(unit(), "entity-ver", 0, &v, 0);
    EXPECT_EQ(v, 210u);
    EXPECT_EQ(text_of("entity-ver"), "2.10");
    uint32_t prev = 0;
    ASSERT_EQ(DM_UpdateVersion(unit(), 103, &prev), 0);
    EXPECT_EQ(prev, 210u);
    EXPECT_EQ(text_of("entity-ver"), "1.3");
    ASSERT_EQ(set_text("entity-debug", "0x11"), 0);
    DM_IntGetByName(unit(), "entity-debug", 0, &v, 0);
    EXPECT_EQ(v, 17u);
    EXPECT_EQ(sDM_GetObj(unit())->debug, 17u);
    EXPECT_EQ(set_text("entity-debug", "17x"), -1);
    sDM_GetObj(unit())->stats[0] = 5;
    EXPECT_EQ(text_of("entity-statistics"),
              "count=5,max_notify_queue_length=0,max_compute_time=0 max_notify_time=0");
    ASSERT_EQ(set_text("entity-statistics", "anything"), 0);
    EXPECT_EQ(sDM_GetObj(unit())->stats[0], 0u);

    ENTITY_ID broken = find("/broken");
    char buf[32];
    ASSERT_EQ(DM_GetParamByName(broken, "entity-state", 0, sizeof buf, buf, 0), 0);
    EXPECT_STREQ(buf, "fault");
    EXPECT_EQ(sDM_IsEntityInhibit(broken), 1);
    EXPECT_NE(test_unit_log().find("init broken[0] failed"), std::string::npos);
    int old = DM_SetPrivilege(3);
    DM_ErrnoGet();
    EXPECT_EQ(DM_GetParamByName(broken, "entity-ver", 0, sizeof buf, buf, 0), -1);
    EXPECT_EQ(DM_ErrnoGet(), 22);
    DM_SetPrivilege(old);
    EXPECT_EQ(DM_EntityInit(broken), 0) << "Init runs once";
    EXPECT_EQ(DM_EntityHidden(broken), 1);
    EXPECT_EQ(DM_EntityUninhibit(broken), 0);
    EXPECT_EQ(sDM_IsEntityInhibit(broken), 0);
    EXPECT_EQ(DM_EntityInhibit(unit()), 0);
    EXPECT_EQ(sDM_IsEntityInhibit(unit()), 1);
}

TEST(EntityLife, WalkersVisitInOrderAndStopWhereTold)
{
    ASSERT_EQ(DM_Init(build_life, 0), 0);
    ENTITY_ID box = find("/box");
    visited.clear();
    DM_WalkTree(box, [](ENTITY_ID id) {
        visited.push_back(id);
        return 0;
    });
    std::vector<ENTITY_ID> order = {box,         find("/box/box[1]"), find("/box/box[1]/box"), find("/box/box[2]"),
                                    find("/box/box[2]/box"), find("/box/box[3]"), find("/box/box[3]/box")};
    EXPECT_EQ(visited, order);

    visited.clear();
    skip_id = find("/box/box[2]");
    DM_EntityDoAll(box, [](ENTITY_ID id, void *) {
        visited.push_back(id);
        return id == skip_id ? -1 : 0;
    }, nullptr);
    std::vector<ENTITY_ID> expect = {box, find("/box/box[1]"), find("/box/box[1]/box"), skip_id};
    EXPECT_EQ(visited, expect);

    std::vector<std::string> names;
    DM_DoAll(unit(), 0, PARAM_SKIP_INIT, &names, [](ENTITY_ID, const char *name, int, void *arg) {
        static_cast<std::vector<std::string> *>(arg)->push_back(name);
        return 0;
    });
    for (const auto &n : names)
        EXPECT_TRUE(n != "hooked" && n != "nochange") << n;
    EXPECT_EQ(names.front(), "entity-ver");
    EXPECT_NE(std::find(names.begin(), names.end(), "pers"), names.end());

    names.clear();
    EXPECT_EQ(DM_DoAll(unit(), 0, 0, &names, [](ENTITY_ID, const char *name, int, void *arg) {
                  static_cast<std::vector<std::string> *>(arg)->push_back(name);
                  DM_ClearCurIndex();
                  return 0;
              }),
              -1);
    EXPECT_EQ(names.size(), 1u);
}

TEST(EntityLife, HiddenWhenNothingToShow)
{
    ASSERT_EQ(DM_Init(build_life, 0), 0);
    ENTITY_ID leaf = find("/box/box[1]/box");
    EXPECT_EQ(DM_EntityHidden(leaf), 0) << "its standard parameters are readable at privilege 4";
    int old = DM_SetPrivilege(0);
    EXPECT_EQ(DM_EntityHidden(leaf), 1) << "internal parameters only";
    DM_SetPrivilege(old);
    EXPECT_EQ(DM_EntityHidden(unit()), 0);
}

TEST(EntityLife, ViewersOfAddressesAndTime)
{
    uint8_t a4[4];
    char text[64];
    ASSERT_EQ(DM_ConvertIpAddr(TO_INT, const_cast<char *>("10.1.2.3"), a4, 16, 0, nullptr), 0);
    EXPECT_EQ(a4[0], 10);
    EXPECT_EQ(a4[3], 3);
    ASSERT_EQ(DM_ConvertIpAddr(TO_STR, text, a4, 16, 0, nullptr), 0);
    EXPECT_STREQ(text, "10.1.2.3");
    EXPECT_EQ(DM_ConvertIpAddr(TO_INT, const_cast<char *>("10.1.2"), a4, 16, 0, nullptr), -1);
    uint8_t a6[16];
    ASSERT_EQ(DM_ConvertIp6Addr(TO_INT, const_cast<char *>("fe80::1"), a6, 46, 0, nullptr), 0);
    ASSERT_EQ(DM_ConvertIp6Addr(TO_STR, text, a6, 46, 0, nullptr), 0);
    EXPECT_STREQ(text, "fe80::1");
    uint32_t t = 0;
    ASSERT_EQ(DM_TimeViewer(TO_INT, const_cast<char *>("14-12-2026,10:20:30"), &t, 0, 0, nullptr), 0);
    ASSERT_EQ(DM_TimeViewer(TO_STR, text, &t, sizeof text, 0, nullptr), 0);
    EXPECT_STREQ(text, "14-12-2026,10:20:30");
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(DM_TimeViewer(TO_INT, const_cast<char *>("yesterday"), &t, 0, 0, nullptr), -1);
    EXPECT_NE(test_unit_log_since(mark).find("(p == NULL) in ../vrex at DM_TimeViewer"), std::string::npos);
}
