// Debug sub-commands on parameters that no unit module has: limited and full ranges with
// refusing test and failing set hooks, a value its own test refuses, unreadable values, and
// the port types a graph of notifications draws once. Each test case runs in a process of
// its own, so DM_Init runs once per case.
#include "engine/reply_capture.h"
#include "engine/vrex.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

int refuse_5(ENTITY_ID, int, uint32_t v) { return v == 5 ? -1 : 0; }
int fail_7(ENTITY_ID, int, uint32_t v) { return v == 7 ? -1 : 0; }
int unreadable(ENTITY_ID, int, uint32_t *) { return -1; }

// 0..20 by default 2: 5 refused by the test, 7 by the set hook.
const DM_INT_DESC level_desc = {fail_7, nullptr, refuse_5, 2, 0, 20, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC wide_desc = {nullptr, nullptr, nullptr, 9, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC broken_desc = {nullptr, unreadable, nullptr, 0, 0, 3, 0, 0, nullptr, 0, nullptr};

ENTITY_ID dev = 0, hub = 0, watcher = 0;

int build(uint32_t)
{
    DM_CreateEntity("dbg-dev", "debug test device", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("dbg-dev", "level", "limited level", 1, PARAM_PERSISTANCE, ALL_RW_LVL, &level_desc);
    DM_CreateIntParam("dbg-dev", "wide", "full range", 1, PARAM_SYS_CONFIG, ALL_RW_LVL, &wide_desc);
    DM_CreateIntParam("dbg-dev", "broken", "unreadable", 1, PARAM_PERSISTANCE | PARAM_GETBYHOOK, ALL_RW_LVL,
                      &broken_desc);
    DM_CreateEntity("eth-port", "port", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("eth-port", "speed", "speed", 1, 0, ALL_RW_LVL, &wide_desc);
    DM_CreateEntity("watcher", "subscriber", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("hub", "ports and their watcher", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateIntParam("hub", "level", "hub level", 1, 0, ALL_RW_LVL, &wide_desc);
    dev = ENTITY_ID(DM_CreateInstance("dbg-dev", DM_ROOT_ID, 0));
    hub = ENTITY_ID(DM_CreateInstance("hub", DM_ROOT_ID, 0));
    for (int n = 1; n <= 3; n++)
        DM_CreateInstance("eth-port", hub, n);
    watcher = ENTITY_ID(DM_CreateInstance("watcher", hub, 0));
    return 0;
}

struct DebugEngine : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(DM_Init(build, 0), 0);
        ASSERT_GT(int(dev), 0);
    }
    std::string run(const std::string &line, int *result = nullptr, ENTITY_ID on = dev)
    {
        capture::Client c;
        int r = CMD_ExecCommand(on, "debug", line.c_str());
        if (result != nullptr)
            *result = r;
        return c.text();
    }
    std::string value(const char *name)
    {
        char buf[64] = "";
        return DM_GetParamByName(dev, name, 1, sizeof buf, buf, DO_DEF) == OK ? buf : "<error>";
    }
};

}  // namespace

TEST_F(DebugEngine, RangeTestTriesTwelveValuesAndSkipsBoundsOfAFullRange)
{
    std::string out = run("debug test-range-all");
    EXPECT_EQ(out,
              "*** test-range-all Start ***\n"
              // 0..11 tried, 5 refused by the test and so not set, 7 refused by the set hook;
              // 21 (above the maximum) refused, leaving 11, the last value set.
              "err #0) param dbg-dev/level - set&get val (7) failed\n"
              "debug param dbg-dev/level - test range success\n"
              // The unreadable one is an integer of the range 0..3: its reads fail.
              "err #1) param dbg-dev/broken - set default (0) failed\n"
              "err #2) param dbg-dev/broken - set min-1 (-1); unexpected value\n"
              "err #3) param dbg-dev/broken - set&get val (0) failed\n"
              "err #4) param dbg-dev/broken - set&get val (1) failed\n"
              "err #5) param dbg-dev/broken - set&get val (2) failed\n"
              "err #6) param dbg-dev/broken - set&get val (3) failed\n"
              "err #7) param dbg-dev/broken - set max+1 (4); unexpected value. curr value=0, last set=3\n"
              "debug param dbg-dev/broken - test range success\n"
              // The full range: no minimum - 1 or maximum + 1, twelve values.
              "debug param dbg-dev/wide - test range success\n"
              "\n test-range-all Summary: total=11, err=8\n");
    EXPECT_EQ(value("level"), "11");
    EXPECT_EQ(value("wide"), "11");
}

TEST_F(DebugEngine, DefaultsCheckAndTestAllReportWhatDiffersOrFails)
{
    ASSERT_EQ(DM_IntSetByName(dev, "wide", 1, 4, DO_DEF), 0);
    // A value the parameter's own test refuses, stored without the test.
    ASSERT_EQ(DM_IntSetByName(dev, "level", 1, 5, DO_MEM), 0);
    EXPECT_EQ(run("debug check-default-all"),
              "*** check-default Start ***\n"
              "0) param dbg-dev/entity-ver is in it's default (=0.0)\n"
              "1) param dbg-dev/entity-debug is in it's default (=0x0)\n"
              "2) Non default error #0 in dbg-dev/level: default=2 while curr=5\n"
              "3) error #1 in " +
                  std::to_string(dev) +
                  "-broken:\n default is:0 while curr is:"
                  "4) Non default error #2 in dbg-dev/wide: default=9 while curr=4\n"
                  "\n check-default Summary: total=5, err or not default=3\n");
    std::string failed = run("debug test-all");
    EXPECT_EQ(failed, "test level failed - value = 5\n");
    // Unreadable values count as errors of the dump.
    EXPECT_EQ(run("debug showall 1"), "*** showall Start ***\n"
                                      "dbg-dev/level=5\n"
                                      "error getting dbg-dev/broken\n"
                                      "showall Summary [1;1]: total=2,error=1\n");
}

TEST_F(DebugEngine, GraphOfNotificationsDrawsPortsOnce)
{
    ASSERT_EQ(DM_SubscribeParamSet(watcher, "hub", "level", 0), 0);
    ASSERT_EQ(DM_SubscribeParamSet(watcher, "eth-port", "speed", 0), 0);
    // A plain name: the file lands in the working directory.
    std::string file = "tree-" + std::to_string(getpid()) + ".dot";
    EXPECT_EQ(run("debug show-tree notify " + file, nullptr, hub), "");
    std::string seq = std::to_string(sDM_GetObj(hub)->init_seq);
    std::string id = std::to_string(hub), w = std::to_string(watcher);
    ENTITY_ID first_port = 0;
    ASSERT_EQ(DM_EntityFind("/hub/eth-port[1]", &first_port), 0);
    std::string port1 = std::to_string(first_port);
    char text[4096] = "";
    FILE *f = fopen(file.c_str(), "r");
    ASSERT_NE(f, nullptr);
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    unlink(file.c_str());
    text[n] = '\0';
    EXPECT_EQ(std::string(text),
              "digraph \"tree\" { \n"
              "rankdir=LR\n ordering=out\n"
              "edge [fontsize = \"10\" fontname = \"Times-Roman\" fontcolor = \"blue\"\tcolor = \"black\"];\n"
              "node [shape = \"box\"]\n"
              "label=\"IDC ver:\"\n"
              "n" + id + " [label=\"hub\\nver 0.0\\nseq=" + seq + "\"];\n"
              "n" + port1 + " [shape=\"tripleoctagon\" label=\"eth-port*8\\nver 0.0\\nseq=" +
              std::to_string(sDM_GetObj(first_port)->init_seq) + "\"];\n"
              "n" + id + "->n" + w + "\n"
              "n" + w + " [label=\"watcher\\nver 0.0\\nseq=" + std::to_string(sDM_GetObj(watcher)->init_seq) + "\"];\n"
              "n" + id + "->n" + w + " [style=\"dotted\" label=\"level\"] \n"
              "n" + port1 + "->n" + w + " [style=\"dotted\" label=\"speed\"] \n"
              "} \n");
    // On the client every port has its line and its subscription.
    EXPECT_EQ(run("debug show-tree notify cli", nullptr, hub),
              "*** show-tree Start*** \n"
              "hub, ver:0.0\n"
              "  eth-port [1] -ver:0.0\n"
              "  eth-port [2] -ver:0.0\n"
              "  eth-port [3] -ver:0.0\n"
              "   watcher, ver:0.0\n"
              "Notifications:\n"
              "hub[0]->watcher[0], param: level\n"
              "eth-port[1]->watcher[0], param: speed\n"
              "show_tree finished\n");
}
