// The engine's own commands on an instance, as the user sees their output.
#include "engine/reply_capture.h"
#include "engine/tree_fixture.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <cstdio>
#include <string>

using namespace tree_test;
using capture::Client;

namespace {

// A parameter type whose values read as text "<name>@<index>".
int text_get(DM_PARAM *p, int index, int len, void *buf, uint32_t)
{
    // The index goes in by address and is printed afterwards, so the text shows the converted
    // number. The first value of "rate" is expected as "rate@1".
    if (sDM_ConvertInstanceBase(p, &index) != 0)
        return -1;
    snprintf(static_cast<char *>(buf), size_t(len), "%s@%d", p->param_base->name, index);
    return 0;
}

// Prints the index exactly as it was received, which lets the info test see what the command
// passes on: 2 for "rate[2]" and 1 for "status" without an index.
int text_info(DM_PARAM *p, int index)
{
    CMD_printf("type info of %s[%d]\n", p->param_base->name, index);
    return 0;
}

// Lets make_param build the descriptor, then replaces its type, read function and info function. A
// text longer than the descriptor's info field is cut to fit.
PARAM_BASE *text_param(const char *type, const char *name, int instances, int type_code, uint32_t flags,
                       int privilege = ALL_RW_LVL, const char *info = "")
{
    PARAM_BASE *b = make_param(type, name, instances, privilege, flags);
    EXPECT_NE(b, nullptr) << name;
    b->type = type_code;
    b->getparam = text_get;
    b->info_op = text_info;
    snprintf(b->info, sizeof b->info, "%s", info);
    return b;
}

// Stands in as the handler where a test only needs the command to be listed or found.
int noop(ENTITY_ID, int, char **) { return 0; }

// Gives each test one "dev" instance with nine parameters and two commands, mixed so that kind,
// number of values and privilege all matter in the expected outputs. The command tables are set up
// before any command is added, and the instance is made last, when its type is complete.
class MaintenanceCommands : public Tree {
protected:
    ENTITY_ID dev = 0;
    void SetUp() override
    {
        Tree::SetUp();
        ASSERT_EQ(sCMD_Init(), 0);
        ASSERT_EQ(sDM_AddGlobalCommands(), 0);
        ASSERT_EQ(DM_CreateEntity("dev", "device", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        // The flags and the type code decide the section in lsp. The persistent and system
        // configuration parameters here go under configuration, alarms and leds have their own
        // sections, and the plain read-only ones land under statuses.
        text_param("dev", "rate", 2, PARAM_INTEGER, PARAM_PERSISTANCE, ALL_RW_LVL, "transmit rate");
        // Created with one value but listed as "rate.unit[2]": a sub-parameter has its values
        // under each index of "rate", which has two.
        text_param("dev", "rate.unit", 1, PARAM_INTEGER, PARAM_PERSISTANCE);
        text_param("dev", "rate.unit.scale", 1, PARAM_INTEGER, 0, RO_LVL);
        text_param("dev", "status", 1, PARAM_INTEGER, 0, RO_LVL, "link status");
        text_param("dev", "name", 1, PARAM_BUFFER, PARAM_PERSISTANCE, OPERATOR_LVL, "device name");
        text_param("dev", "mode", 1, PARAM_INTEGER, PARAM_SYS_CONFIG, ADMIN_LVL, "mode");
        // "secret" and the "calibrate" command need the technician level; the tests use them to
        // see what is kept from an operator.
        text_param("dev", "secret", 1, PARAM_INTEGER, 0, TECH_LVL, "tech only");
        text_param("dev", "loss", 1, PARAM_ALARM, 0, RO_LVL, "loss of signal");
        text_param("dev", "leds", 3, PARAM_LED, 0, ALL_RW_LVL, "front leds");
        ASSERT_EQ(CMD_AddEntityCommand("dev", "reset", "reset the device", OPERATOR_LVL, 0, noop, nullptr), 0);
        ASSERT_EQ(CMD_AddEntityCommand("dev", "calibrate", "tech calibration", TECH_LVL, 0, noop, nullptr), 0);
        dev = ENTITY_ID(DM_CreateInstance("dev", 0, 0));
        ASSERT_GT(int(dev), 0);
    }
    // Runs the line at the session privilege of a user, the way the request server does.
    std::string run(const char *name, const char *line, int privilege = 4, int *result = nullptr)
    {
        // Has to exist before the command runs, since it collects the text the command prints.
        Client c;
        // Both levels are set because they can differ: an internal caller may act at 4 for a user
        // of 1, as the next test does.
        DM_SetPrivilege(privilege);
        DM_SetSessionPrivilege(privilege);
        int r = CMD_ExecCommand(dev, name, line);
        if (result != nullptr)
            *result = r;
        // Back to 4, so that the test's own engine calls after this are not limited by the user's
        // rights.
        DM_SetPrivilege(4);
        DM_SetSessionPrivilege(4);
        return c.text();
    }
};

}  // namespace

TEST_F(MaintenanceCommands, ShowIndentsSubParametersUnderEachIndex)
{
    // An internal caller at privilege 4 serving a user of privilege 1: "show" shows only
    // what the user may read.
    Client c;
    DM_SetSessionPrivilege(OPERATOR_USER_LVL);
    DM_SetPrivilege(4);
    EXPECT_EQ(CMD_ExecCommand(dev, "show", "show"), 0);
    // "secret" is missing although the caller is at 4, so the session's level decides. Each index
    // of "rate" is followed by its own sub-parameters, five more blanks per level, before the next
    // index starts.
    EXPECT_EQ(c.text(),
              "rate[1]=rate@1\n"
              "     rate.unit[1]=rate.unit@1\n"
              "          rate.unit.scale[1]=rate.unit.scale@1\n"
              "rate[2]=rate@2\n"
              "     rate.unit[2]=rate.unit@2\n"
              "          rate.unit.scale[2]=rate.unit.scale@2\n"
              "status[1]=status@1\n"
              "name[1]=name@1\n"
              "mode[1]=mode@1\n"
              "loss[1]=loss@1\n"
              "leds[1]=leds@1\n"
              "leds[2]=leds@2\n"
              "leds[3]=leds@3\n");
    // The caller's own level has to be unchanged after the command.
    EXPECT_EQ(DM_GetCurrentPrivilege(), 4);
}

TEST_F(MaintenanceCommands, LspGroupsByKindAndMarksTheUsersRights)
{
    // The operator may read "mode" but not write it, so it shows "ro", while "name" at operator
    // level shows "rw". "secret" and "calibrate" are left out altogether; they appear for the
    // technician below, who also gets "rw" on "mode".
    EXPECT_EQ(run("lsp", "lsp", OPERATOR_USER_LVL),
              "*********** configuration ********\n"
              "rate[2]                         rw     transmit rate\n"
              "rate.unit[2]                    rw     \n"
              "mode                            ro     mode\n"
              "name                            rw     device name\n"
              "*********** statuses *************\n"
              "rate.unit.scale[2]              ro     \n"
              "status                          ro     link status\n"
              "*********** alarms ***************\n"
              "loss                            ro     loss of signal\n"
              "*************** leds *************\n"
              "leds[3]                         rw     front leds\n"
              "*********** commands *************\n"
              "reset                                  reset the device\n");
    // A technician sees and may run more.
    std::string tech = run("lsp", "lsp", TECH_USER_LVL);
    EXPECT_NE(tech.find("mode                            rw     mode\n"), std::string::npos);
    EXPECT_NE(tech.find("secret                          rw     tech only\n"), std::string::npos);
    EXPECT_NE(tech.find("calibrate                              tech calibration\n"), std::string::npos);
    EXPECT_EQ(run("lsp", "lsp --help"), "<cr>\n");
}

TEST_F(MaintenanceCommands, InfoPrintsTheHelpTextAndTheTypeDetails)
{
    EXPECT_EQ(run("info", "info rate[2]"), "transmit rate\ntype info of rate[2]\n");
    char path[MAX_PATH_LEN];
    ASSERT_EQ(DM_GetEntityPath(dev, path), 0);
    // The slash in front makes the argument an absolute path, because DM_GetEntityPath returns the
    // path without one.
    EXPECT_EQ(run("info", ("info /" + std::string(path) + "/status").c_str()), "link status\ntype info of status[1]\n");
    EXPECT_EQ(run("info", "info rate --help"), "<cr>\n");
    EXPECT_EQ(run("info", "info"), "");
    size_t mark = test_unit_log_mark();
    int result = 0;
    // The user sees nothing for an unknown name; the failure shows only in the result and in the
    // unit log.
    EXPECT_EQ(run("info", "info nothing", 4, &result), "");
    EXPECT_EQ(result, -1);
    // The text searched for ends before the line number, so the test does not depend on where the
    // check stands in its source file.
    EXPECT_NE(test_unit_log_since(mark).find("(param == NULL) in ../user_commands at cmd_get_info line "),
              std::string::npos);

    // Completion offers the parameter names, an indexed one with "[".
    std::vector<std::string> options;
    int state = 0;
    char option[CMD_OPTION_LEN];
    // The state carries the position from call to call, so it starts at 0 and is not touched in
    // between. A result other than 0 means there are no more options.
    while (CMD_GetCmdOption(dev, "info", &state, "info ", option) == 0)
        options.push_back(option);
    // Nine is the number of parameters given to "dev" in SetUp. They come in the order they were
    // added: "rate" is first and has two values, hence the bracket, and "status" is fourth with a
    // single value, hence none.
    EXPECT_EQ(options.size(), 9u);
    EXPECT_EQ(options[0], "rate[");
    EXPECT_EQ(options[3], "status");
}

TEST_F(MaintenanceCommands, DebugListsAndRunsSubCommands)
{
    // Static, so that the handler below can write to it without a capture; a lambda with a capture
    // could not be passed as a plain function pointer.
    static std::vector<std::string> seen;
    ASSERT_EQ(CMD_AddDebugCommand("show-pools", "id pool usage",
                                  [](ENTITY_ID, int argc, char **argv) {
                                      seen.assign(argv, argv + argc);
                                      CMD_printf("pools\n");
                                      return 0;
                                  },
                                  nullptr),
              0);
    ASSERT_EQ(CMD_AddDebugCommand("fail", "always fails", [](ENTITY_ID, int, char **) { return -1; }, nullptr), 0);
    // The engine's own sub-commands come first; those added later follow in their order.
    std::string listing = run("debug", "debug --help");
    const std::string added = "show-pools           - id pool usage\n"
                              "fail                 - always fails\n";
    // Needed before the subtraction below: with a shorter listing the unsigned difference would
    // wrap and substr would throw.
    ASSERT_GE(listing.size(), added.size());
    // Only the tail is compared, because the number of the engine's own sub-commands ahead of it
    // is not fixed here.
    EXPECT_EQ(listing.substr(listing.size() - added.size()), added);
    EXPECT_NE(listing.find("signature            - show data signature\n"), std::string::npos);
    EXPECT_EQ(run("debug", "debug show-pools 1 2"), "pools\n");
    // The handler gets the whole line, with "debug" as argument 0 and its own name as argument 1.
    EXPECT_EQ(seen, (std::vector<std::string>{"debug", "show-pools", "1", "2"}));
    int result = 0;
    size_t mark = test_unit_log_mark();
    run("debug", "debug fail", 4, &result);
    EXPECT_EQ(result, -1);
    EXPECT_NE(test_unit_log_since(mark).find("(err == ERROR) in ../user_commands at debug_entity line "),
              std::string::npos);
    // Without a sub-command "debug" fails, unlike "debug --help", which prints the list.
    run("debug", "debug", 4, &result);
    EXPECT_EQ(result, -1);

    std::vector<std::string> options;
    int state = 0;
    char option[CMD_OPTION_LEN];
    while (CMD_GetCmdOption(dev, "debug", &state, "debug ", option) == 0)
        options.push_back(option);
    // Guards the end() - 2 below, which would be invalid with fewer than two options.
    ASSERT_GE(options.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(options.end() - 2, options.end()),
              (std::vector<std::string>{"show-pools", "fail"}));
}

TEST_F(MaintenanceCommands, FindSearchesParametersOfTheBranchAndCommandsOfTheWholeTree)
{
    // A second branch beside "dev". Its parameter "rate-x" would match the search but must not
    // appear, while its command must.
    ASSERT_EQ(DM_CreateEntity("other", "another branch", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    text_param("other", "rate-x", 1, PARAM_INTEGER, 0, ALL_RW_LVL, "elsewhere");
    ASSERT_EQ(CMD_AddEntityCommand("other", "frobnicate", "rate limiter", ALL_RW_LVL, 0, noop, nullptr), 0);
    ENTITY_ID other = ENTITY_ID(DM_CreateInstance("other", 0, 0));
    ASSERT_GT(int(other), 0);
    char dev_path[MAX_PATH_LEN], other_path[MAX_PATH_LEN];
    ASSERT_EQ(DM_GetEntityPath(dev, dev_path), 0);
    ASSERT_EQ(DM_GetEntityPath(other, other_path), 0);
    // Builds one expected result line: the number with its bracket in 4 columns, the path in 50,
    // then the help text.
    auto row = [](int n, const std::string &path, const std::string &info) {
        char line[200];
        snprintf(line, sizeof line, "%-4s %-50s %s\n", (std::to_string(n) + ")").c_str(), path.c_str(), info.c_str());
        return std::string(line);
    };
    std::string d = std::string("/") + dev_path + "/", o = std::string("/") + other_path + "/";
    // A user of privilege 3 (tech): "secret" and "calibrate" are his too. Checked are the 9
    // parameters and the commands he may run: 4 global ones, reset, calibrate, frobnicate.
    std::string out = run("find", "find rate", TECH_USER_LVL);
    // The search looks in names and in help texts: "calibrate" matches by its ending, "frobnicate"
    // only by its text "rate limiter". The count is 9 parameters, 4 global commands, 2 of "dev"
    // and 1 of "other", 16 in total.
    EXPECT_EQ(out, "*** Find Start for rate***\n" + row(1, d + "rate", "transmit rate") + row(2, d + "rate.unit", "") +
                       row(3, d + "rate.unit.scale", "") + row(4, d + "calibrate", "tech calibration") +
                       row(5, o + "frobnicate", "rate limiter") +
                       "\n Find Summary: checked params=" + std::to_string(9 + 4 + 2 + 1) + ", match=5\n");
    // An operator neither reads "secret" nor runs "calibrate": they count as misses.
    out = run("find", "find rate", OPERATOR_USER_LVL);
    EXPECT_EQ(out.find("calibrate"), std::string::npos);
    // "secret" still counts among the 9 parameters checked, but "calibrate" is not counted at all.
    // That gives 9 + 4 + 1 + 1 = 15 checked, and one match fewer.
    EXPECT_NE(out.find("checked params=" + std::to_string(9 + 4 + 1 + 1) + ", match=4\n"), std::string::npos) << out;
    EXPECT_EQ(run("find", "find --help"), "enter string to search\n");
    EXPECT_EQ(run("find", "find x --help"), "<cr>\n");
    EXPECT_EQ(run("find", "find"), "find <str to search>\n");
}

TEST_F(MaintenanceCommands, ShowTreeIndentsByDepthAndLeavesOutHiddenInstances)
{
    ASSERT_EQ(DM_CreateEntity("port", "a port", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    text_param("port", "speed", 1, PARAM_INTEGER, 0);
    // This type has no parameters and no commands of its own, and its instance does not appear in
    // the output below.
    ASSERT_EQ(DM_CreateEntity("empty", "nothing to show", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_GT(DM_CreateInstance("port", dev, 1), 0);
    ASSERT_GT(DM_CreateInstance("port", dev, 2), 0);
    ASSERT_GT(DM_CreateInstance("empty", 0, 0), 0);
    // The indent is one blank for the first level and ten for the level under it.
    EXPECT_EQ(run("show-tree", "show-tree"), " dev\n"
                                             "          port[1]\n"
                                             "          port[2]\n");
}

TEST_F(MaintenanceCommands, TimeChangesTheClocksOnlyWhenReady)
{
    sDM_InitEntityLife();
    // The "template" type has to exist before the instance below can be made from it.
    ASSERT_EQ(sDM_TemplateEntity(), 0);
    ENTITY_ID t = ENTITY_ID(DM_CreateInstance("template", 0, 0));
    ASSERT_GT(int(t), 0);
    std::string record = unit_path("/var/log/machine_commands");
    // The call returns 0 even though the clock is left alone, so only the record file shows
    // whether anything was done.
    EXPECT_EQ(DM_IntSetByName(t, "time", 1, 1700000000u, DO_HOOK | DO_MEM), 0);
    EXPECT_EQ(test_read_file(record), "");  // not ready: nothing changes
    // Puts the instance in state 2, after which the same call as before does take effect.
    ASSERT_EQ(DM_IntSetByName(t, "entity-state", 1, 2, DO_MEM), 0);
    EXPECT_EQ(DM_IntSetByName(t, "time", 1, 1700000000u, DO_HOOK | DO_MEM), 0);
    // The system clock is set first and then copied to the hardware clock; the other order would
    // store the old time.
    EXPECT_EQ(test_read_file(record), "date\t-u\t-s\t@1700000000\nhwclock\t-w\t--utc\n");
    // Reading gives the system time in seconds, shown as a date.
    uint32_t now = 0;
    EXPECT_EQ(DM_IntGetByName(t, "time", 1, &now, DO_HOOK), 0);
    // The subtraction is unsigned, so a reading ahead of the current time would wrap to a huge
    // number and fail as well. Up to two seconds may pass between the two readings.
    EXPECT_LE(uint32_t(time(nullptr)) - now, 2u);
    char text[64];
    setenv("TZ", "UTC", 1);
    // Makes the new TZ take effect; without a fixed zone the expected text would depend on the
    // machine.
    tzset();
    uint32_t fixed = 1700000000u;
    EXPECT_EQ(DM_TimeViewer(TO_STR, text, &fixed, sizeof text, 1, nullptr), 0);
    EXPECT_STREQ(text, "14-11-2023,22:13:20");
}
