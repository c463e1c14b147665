// The module kit: the example module of docs/modules.md started in an engine and used as a
// client would; rows of every kind made in table order with their viewer and secret mark;
// the first failing row stops the creation with the check line naming it; the module form
// of the "returned unexpected value" line; subscriptions left out while their module or
// instance is missing.
#include "engine/example_module.h"
#include "engine/module_kit.h"
#include "engine/reply_capture.h"
#include "engine/vrex.h"
#include "support/test_support.h"

#include <cstdio>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A failed lookup is reported with its path but does not stop the test: the caller goes on with
// whatever id holds, 0 unless the call wrote to it.
ENTITY_ID find(const char *path)
{
    ENTITY_ID id = 0;
    EXPECT_EQ(DM_EntityFind(path, &id), 0) << path;
    return id;
}

// t starts empty and has room for 99 characters and the terminating null, so a failed read gives
// an empty string unless the call wrote to t.
std::string text(const char *path)
{
    char t[100] = "";
    EXPECT_EQ(DM_GetParam(path, sizeof t, t, DO_DEF), 0) << path;
    return t;
}

int alarm_state(const char *path)
{
    // -1 is neither of the two states the tests compare with, 0 and 1, so a read that leaves state
    // alone cannot pass for a lowered alarm.
    int state = -1;
    EXPECT_EQ(DM_AlarmGet(path, &state), 0) << path;
    return state;
}

// The names of the instance's parameters in creation order, standard ones left out.
std::vector<std::string> param_names(ENTITY_ID id, const std::vector<std::string> &wanted)
{
    std::vector<std::string> names;
    char name[MAX_NAME_LEN] = "";
    int count = 0;
    uint32_t session = 0;
    // The instance sets the order here, not wanted: wanted filters what the walk yields, so
    // comparing the result with wanted checks creation order as well as presence. session ties the
    // calls of one walk together, count is filled but not used, and a return other than 1 ends the
    // walk.
    for (int more = DM_GetFirstParam(id, name, &count, &session); more == 1;
         more = DM_GetNextParam(session, name, &count))
        for (const std::string &w : wanted)
            if (w == name)
                names.push_back(name);
    return names;
}

TEST(ModuleKit, TheExampleModuleStartsAndAnswers)
{
    ASSERT_EQ(DM_Init(
                  [](uint32_t) {
                      if (EXAMPLE_create_entity() != 0)
                          return -1;
                      return EXAMPLE_create_instance(DM_ROOT_ID) > 0 ? 0 : -1;
                  },
                  0),
              0);
    ENTITY_ID example = find("/example");
    EXPECT_EQ(param_names(example, {"admin", "label", "example-disabled"}),
              (std::vector<std::string>{"admin", "label", "example-disabled"}));
    EXPECT_EQ(text("/example/admin"), "enable");
    EXPECT_EQ(alarm_state("/example/example-disabled[1]"), 0);

    // The length counts the terminating null: "disable" is 7 characters, so 8. The alarm read as 0
    // just above, so the 1 below comes from this set.
    ASSERT_EQ(DM_SetParam("/example/admin", 8, "disable", DO_DEF), 0);
    EXPECT_EQ(alarm_state("/example/example-disabled[1]"), 1) << "the set hook raised it";
    ASSERT_EQ(DM_SetParam("/example/label", 6, "north", DO_DEF), 0);
    capture::Client client;
    EXPECT_EQ(CMD_ExecCommand(example, "show-example", "show-example"), 0);
    EXPECT_EQ(client.text(), "Example \"north\"\n");
    EXPECT_EQ(DM_SetParam("/example/admin", 6, "maybe", DO_DEF), -1) << "the descriptor's names hold";
}

// Rows of every kind on one type.
int print_nothing(int, char *text, void *, int len, int, DM_PARAM *)
{
    // The value is ignored and a fixed sentence written, so reading that sentence back proves that
    // the viewer ran. snprintf cuts the text to len, the null included.
    std::snprintf(text, size_t(len), "%s", "seen through the row's viewer");
    return 0;
}
int record_compare(const void *a, const void *b) { return std::memcmp(a, b, 4); }
int pm_reset(ENTITY_ID, PARAM_BASE *, void *) { return 0; }

// The 7 is what a count reads as before it has been set: the test gets "7" from /kinds/count[2].
// Rows of several tables share this descriptor, so a change here reaches them too.
const DM_INT_DESC count_desc = {nullptr, nullptr, nullptr, 7, 0, 100, 0, 0, nullptr, 0, nullptr};
const DM_BUFFER_DESC name_desc = {20, nullptr, nullptr, nullptr, "unnamed", 0, nullptr};
const DM_BUFFER_DESC key_desc = {20, nullptr, nullptr, nullptr, "k", 0, nullptr};
const DM_LIST_DESC list_desc = {record_compare, LIST_FULL_REFUSE, 0};
const DM_PM_DESC pm_desc = {4, 4, 900, pm_reset, nullptr, nullptr, 0};
const DM_ALARM_DESC plain_alarm = {};

// MK_Viewer and MK_Secret take a finished row and give back a row, so they wrap another maker
// inside the table. The closing 3 of count and 2 of lamp give those parameters several instances;
// the test reaches index 2 of both.
const MK_PARAM every_kind[] = {
    MK_Int("count", "A count", PARAM_NON_PERSISTANCE, ALL_RW_LVL, &count_desc, 3),
    MK_Text("name", "A text", PARAM_NON_PERSISTANCE, ALL_RW_LVL, &name_desc),
    MK_Viewer(MK_Int("shown", "Shown by its viewer", 0, ALL_RW_LVL, &count_desc), print_nothing),
    MK_Secret(MK_Text("key", "A secret", PARAM_NON_PERSISTANCE, ALL_RW_LVL, &key_desc)),
    MK_List("records", "A list", 4, 10, ALL_RW_LVL, PARAM_NON_PERSISTANCE, &list_desc),
    MK_Pm("counters", "A PM", RO_LVL, &pm_desc),
    MK_Led("lamp", "An LED", RO_LVL, nullptr, 2),
};
const MK_ALARM every_alarm[] = {MK_Alarm("failure", &plain_alarm, 2), MK_Event("happened", &plain_alarm)};
const MK_PARAM late_rows[] = {MK_Int("late", "Made in a second group", 0, ALL_RW_LVL, &count_desc)};

TEST(ModuleKit, RowsOfEveryKindAreMadeInTableOrder)
{
    // static because the lambda captures nothing and still has to write it. The start value -2
    // differs from the results 0 and -1, so a callback that did not run shows up too.
    static int created = -2;
    ASSERT_EQ(DM_Init(
                  [](uint32_t) {
                      // Two groups for one type. The expected order is the first group's
                      // parameters, then its alarms and events, then the second group: lamp,
                      // failure, happened, late.
                      created = MK_CreateType({"kinds", "Every kind", nullptr, nullptr, nullptr, nullptr},
                                              {{every_kind, every_alarm, {}}, {late_rows, {}, {}}});
                      // The callback's result depends on the instance alone, and an instance can
                      // be created even after a row has failed; created is therefore asserted
                      // separately.
                      return DM_CreateInstance("kinds", DM_ROOT_ID, 0) > 0 ? 0 : -1;
                  },
                  0),
              0);
    ASSERT_EQ(created, 0);
    ENTITY_ID id = find("/kinds");
    struct Row {
        const char *name;
        int type;
    };
    const Row rows[] = {{"count", PARAM_INTEGER}, {"name", PARAM_BUFFER}, {"shown", PARAM_INTEGER},
                        {"key", PARAM_BUFFER},    {"records", PARAM_LIST}, {"counters", PARAM_PM},
                        {"lamp", PARAM_LED},      {"failure", PARAM_ALARM}, {"happened", PARAM_EVENT},
                        {"late", PARAM_INTEGER}};
    std::vector<std::string> names;
    for (const Row &r : rows) {
        int type = -1;
        EXPECT_EQ(DM_GetParamTypeByName(id, r.name, &type), 0) << r.name;
        EXPECT_EQ(type, r.type) << r.name;
        names.push_back(r.name);
    }
    EXPECT_EQ(param_names(id, names), names);
    EXPECT_EQ(text("/kinds/count[2]"), "7");
    EXPECT_EQ(text("/kinds/name"), "unnamed");
    EXPECT_EQ(text("/kinds/shown"), "seen through the row's viewer");
    // ASSERT, since the next line dereferences the result. name is the counterpart of key: also a
    // text row, but without MK_Secret, so its mark must be clear.
    ASSERT_NE(sDM_GetParamBase("kinds", "key"), nullptr);
    EXPECT_TRUE(sDM_GetParamBase("kinds", "key")->secret);
    EXPECT_FALSE(sDM_GetParamBase("kinds", "name")->secret);
    int lamp = -1;
    EXPECT_EQ(DM_LedGet("/kinds/lamp[2]", &lamp), 0) << "two instances";
}

// A name made twice: the creation stops at the second row and names it.
const MK_PARAM twice[] = {
    MK_Int("first", nullptr, 0, ALL_RW_LVL, &count_desc),
    MK_Int("first", nullptr, 0, ALL_RW_LVL, &count_desc),
    MK_Int("never", nullptr, 0, ALL_RW_LVL, &count_desc),
};
// Stands in the same group as the duplicate parameter, to show that a failed row also keeps back
// what follows it in the other tables.
const MK_COMMAND never_command[] = {{"never-run", "Not made", RO_LVL, 0, nullptr, nullptr}};

TEST(ModuleKit, TheFirstFailureStopsTheCreationAndIsNamed)
{
    static int twice_rc = -2, type_again_rc = -2;
    static size_t mark = 0;
    mark = test_unit_log_mark();
    ASSERT_EQ(DM_Init(
                  [](uint32_t) {
                      const MK_TYPE type = {"broken", "Broken", nullptr, nullptr, nullptr, nullptr};
                      // The type and the first row are made, the duplicate fails, and the call
                      // returns -1 without undoing them. The second call therefore fails at the
                      // type itself, and the instance below can still be created.
                      twice_rc = MK_CreateType(type, {{twice, {}, never_command}});
                      type_again_rc = MK_CreateType(type, {});
                      return DM_CreateInstance("broken", DM_ROOT_ID, 0) > 0 ? 0 : -1;
                  },
                  0),
              0);
    EXPECT_EQ(twice_rc, -1);
    EXPECT_EQ(type_again_rc, -1);
    ENTITY_ID id = find("/broken");
    int type = -1;
    EXPECT_EQ(DM_GetParamTypeByName(id, "first", &type), 0);
    EXPECT_EQ(DM_GetParamTypeByName(id, "never", &type), -1);
    EXPECT_EQ(CMD_IsCommand(id, "never-run"), -1);
    std::string log = test_unit_log_since(mark);
    EXPECT_NE(log.find("DM_CreateIntParam(broken/first) != OK"), std::string::npos) << log;
    EXPECT_NE(log.find("DM_CreateEntity(broken) != OK"), std::string::npos) << log;
}

TEST(ModuleKit, TheUnexpectedValueLineNamesTheModule)
{
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(MK_LogUnexpected("example", "DM_IntGet(admin)", 42), -1);
    EXPECT_NE(test_unit_log_since(mark).find(
                  "function - DM_IntGet(admin) - returned unexpected value - file:example, line:42"),
              std::string::npos);
}

// A listener subscribed to its own parameter, to the example's, to a type the unit lacks and
// behind an instance that is not there: only the first two are heard.
std::atomic<uint32_t> heard{0};
// The cookies are distinct powers of two, so the OR keeps which rows were heard but not how often
// or in what order. heard is atomic because the test polls it while messages are being delivered.
int listener_notify(ENTITY_ID, ENTITY_ID, const char *, int, uint32_t cookie, int, void *)
{
    heard |= cookie;
    return 0;
}
const MK_PARAM listener_rows[] = {MK_Int("level", nullptr, PARAM_NON_PERSISTANCE, ALL_RW_LVL, &count_desc)};
const MK_SUBSCRIPTION listened[] = {
    {"listener", "level", 1},
    {"example", "admin", 2},
    {"not-built", "admin", 4},
    {"example", "no-such-parameter", 8},
    {"example", "label", 16, "/example/nowhere"},
};

TEST(ModuleKit, SubscriptionsSkipWhatTheUnitLacks)
{
    static int subscribed = -2;
    ASSERT_EQ(DM_Init(
                  [](uint32_t) {
                      if (EXAMPLE_create_entity() != 0 || EXAMPLE_create_instance(DM_ROOT_ID) <= 0)
                          return -1;
                      // Both types and the example's instance exist before MK_Subscribe runs,
                      // because a row whose module or instance is missing at that moment is left
                      // out. The call is still expected to return 0 with three of the five rows
                      // left out.
                      if (MK_CreateType({"listener", "Listener", nullptr, nullptr, nullptr, listener_notify},
                                        {{listener_rows, {}, {}}}) != 0)
                          return -1;
                      ENTITY_ID id = DM_CreateInstance("listener", DM_ROOT_ID, 0);
                      subscribed = MK_Subscribe(id, listened);
                      return id > 0 ? 0 : -1;
                  },
                  0),
              0);
    ASSERT_EQ(subscribed, 0);
    EXPECT_EQ(MK_UnitHas("example", "admin"), 1);
    EXPECT_EQ(MK_UnitHas("not-built", "admin"), 0);
    ASSERT_EQ(DM_SetParam("/listener/level", 2, "5", DO_DEF), 0);
    ASSERT_EQ(DM_SetParam("/example/admin", 8, "disable", DO_DEF), 0);
    ASSERT_EQ(DM_SetParam("/example/label", 6, "south", DO_DEF), 0);
    // Delivery is asynchronous, hence the poll. level brings cookie 1 and admin cookie 2, and 1 |
    // 2 = 3.
    EXPECT_TRUE(test_wait_for([] { return heard.load() == 3; })) << heard.load();
    EXPECT_EQ(heard.load() & 16, 0u) << "the row behind a missing instance was left out";
}

}  // namespace
