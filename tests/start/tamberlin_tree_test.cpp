// Failures inside the tree builder that a unit does not show: a creator that fails in the
// middle of the list, an inventory whose board type cannot be read, and a trails instance
// the engine refuses (the E1/T1 PM row still runs). Each case runs an engine of its own in
// a child process.
#include "engine/vrex.h"
#include "start/tamberlin_tree.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

int build_result = -1;  // what a test's builder found, read after DM_Init in the child

bool exists(const char *path)
{
    ENTITY_ID id = 0;
    return DM_EntityFind(path, &id) == 0;
}

}  // namespace

TEST(TreeBuilder, AFailingCreatorLeavesTheRestOfTheListToRun)
{
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(test_in_child([] {
                  // "interfaces" is taken already: its creator fails, the ones after it run.
                  auto build = [](uint32_t) {
                      build_result = 10;
                      if (DM_CreateEntity("interfaces", "", nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
                          return 0;
                      build_result = 11;
                      if (TAMBERLIN_create_entities() != -1)
                          return 0;
                      build_result = 12;
                      for (const char *type : {"traffic", "services", "diagnostics", "system-status"})
                          if (DM_CreateInstance(type, DM_ROOT_ID, 3) <= 0)
                              return 0;
                      build_result = 0;
                      return 0;
                  };
                  return DM_Init(build, 0) == 0 ? build_result : 1;
              }),
              0);
    std::string log = test_unit_log_since(mark);
    EXPECT_NE(log.find("(INTERFACES_create_entity() != OK) in ../tamberlin_tree at TAMBERLIN_create_entities"),
              std::string::npos)
        << log;
}

TEST(TreeBuilder, UnreadableBoardTypeLeavesOnlyTheInitialTree)
{
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(test_in_child([] {
                  // The inventory's own type cannot be made: its instance has no board type.
                  auto build = [](uint32_t) {
                      DM_CreateEntity("inventory", "", nullptr, nullptr, nullptr, nullptr, nullptr);
                      return TAMBERLIN_build_tree() == 0 ? 0 : -1;
                  };
                  if (DM_Init(build, 0) != 0)
                      return 1;
                  for (const char *p : {"/management/mng-services/cfg-service", "/management/mng-services/pm-service",
                                        "/management/mng-services/time-service/ntp", "/platform",
                                        "/platform/inventory", "/platform/daughter-board"})
                      if (!exists(p))
                          return 2;
                  for (const char *p : {"/traffic", "/interfaces", "/diagnostics"})
                      if (exists(p))
                          return 3;
                  return 0;
              }),
              0);
    std::string log = test_unit_log_since(mark);
    EXPECT_NE(log.find("(INVENTORY_create_entity() != OK) in ../tamberlin_tree"), std::string::npos) << log;
    EXPECT_NE(log.find("function - DM_IntGet - returned unexpected value - file:tamberlin_tree"), std::string::npos)
        << log;
}

namespace {

// The trails instance cannot be made: the engine refuses every instance of its type.
int refuse_trails(DM_Object *obj)
{
    return std::string(obj->base->name) == "trails" ? -1 : 0;
}

}  // namespace

TEST(TreeBuilder, TheTrailPmRowFollowsThePdhInstanceEvenWhenTheTrailsFailed)
{
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(test_in_child([] {
                  auto build = [](uint32_t) {
                      ENTITY_ID platform = 0, management = 0, services = 0;
                      TAMBERLIN_create_initial_tree(&platform, &management, &services);
                      // A board of the default type, whatever the root's files say.
                      build_result = 10;
                      if (DM_IntSet("platform/inventory/board-type", 2, DO_MEM) != 0)
                          return 0;
                      TAMBERLIN_create_entities();
                      build_result = 11;
                      if (sDM_AddInstanceHook(DM_HOOK_COMMANDS, refuse_trails) != 0)
                          return 0;
                      build_result = 12;
                      if (TAMBERLIN_create_instances(platform, management, services) != -1)
                          return 0;
                      build_result = exists("/interfaces/pdh") && !exists("/interfaces/pdh/trails") ? 0 : 13;
                      // The tree is all this case looks at: no module's Init runs on this host.
                      return -1;
                  };
                  DM_Init(build, 0);
                  return build_result;
              }),
              0);
    std::string log = test_unit_log_since(mark);
    // The trails row failed as a parent, and the PM row ran after it, failing in turn.
    EXPECT_NE(log.find("(parent_id == ERROR) in ../tamberlin_tree"), std::string::npos) << log;
    EXPECT_NE(log.find("Condition Occured in file:Trails/trails_pm"), std::string::npos) << log;
}
