// The control entity of a link as an operator meets it: its commands through vrexsh against
// the started engine (golden transcript), their completion, and the "device-error" counter.
#include "comm/comm_fixture.h"
#include "support/request_client.h"

using namespace comm_test;

namespace {

std::string shell(const std::string &lines)
{
    // The engine's server takes connections once its thread has put the socket in place,
    // after the start: a shell started before would find no engine.
    EXPECT_TRUE(test_wait_for([] { return RequestClient().connect(); }));
    std::string file = unit_path("/script.cli"), out;
    test_write_file(file, lines);
    test_run({test_build_dir() + "/src/vrexsh", "-l", "-s", file}, &out, {"QOMD_ROOT=" + unit_root(), "TZ=UTC"});
    return out;
}

// Every option the completer offers for the line typed so far.
std::vector<std::string> options(ENTITY_ID id, const char *name, const char *line)
{
    std::vector<std::string> out;
    int state = 0;
    char option[CMD_OPTION_LEN];
    while (CMD_GetCmdOption(id, name, &state, line, option) == 0)
        out.push_back(option);
    return out;
}

TEST_F(Stack, LinkCommandsThroughTheShell)
{
    ASSERT_EQ(COM_CreateEntity(LINK_RFU_CO, probe(1)), 0);
    ASSERT_EQ(COM_CreateEntity(LINK_REMOTE_CL, probe(1)), 0);
    EXPECT_EQ(COM_CreateEntity(LINK_LAST, probe(1)), -1);
    EXPECT_EQ(COM_CreateEntity(40, probe(1)), -1);
    std::string out = shell(
        "cd /comm-probe[1]/rfu-co\n"
        "show-statisics\n"
        "link-cfg lapb 4 2\n"
        "link-cfg rfu 7 2\n"
        "link-cfg nothing 4 3\n"
        "link-cfg rfu 16 1234\n"
        "link-cfg rfu 1 0\n"
        "link-cfg lapb\n"
        "trace lapb on\n"
        "clear-device-statistics --help\n"
        "clear-device-error --help\n"
        "show-statisics\n"
        "show device-error\n"
        "cd /comm-probe[1]/remote-cl\n"
        "show-statisics\n"
        "trace sideways\n");
    test_check_golden("comm-link", out);

    // What the lines did.
    COM_LINK *link = sCOM_GetLink(LINK_RFU_CO);
    EXPECT_EQ(link->top->trace.load(), 1);
    EXPECT_EQ(link->top->dev_layer->trace.load(), 0);
}

TEST_F(Stack, LinkCommandsCompleteStatesLayersAndTheDevice)
{
    ASSERT_EQ(COM_CreateEntity(LINK_RFU_CL, probe(2)), 0);
    ENTITY_ID ctl = 0;
    ASSERT_EQ(DM_EntityFind("/comm-probe[2]/rfu-cl", &ctl), 0);
    EXPECT_EQ(options(ctl, "trace", "trace "), (std::vector<std::string>{"on", "off", "audp", "rfu"}));
    EXPECT_EQ(options(ctl, "trace", "trace audp "), (std::vector<std::string>{"on", "off"}));
    EXPECT_EQ(options(ctl, "link-admin", "link-admin "), (std::vector<std::string>{"up", "down", "audp", "rfu"}));
    EXPECT_EQ(options(ctl, "link-admin", "link-admin rfu up "), std::vector<std::string>{});

    // The command results the shell does not show.
    struct Case {
        const char *line;
        int result;
    } cases[] = {
        {"trace", -1}, {"trace up", -1}, {"trace on", 0}, {"trace rfu off", 0},
        {"link-admin", 0}, {"link-admin on", -1}, {"link-admin audp up", 0},
        {"link-cfg audp 6", 0}, {"reset-read", 0},
    };
    for (const Case &c : cases) {
        std::string name(c.line, std::strcspn(c.line, " "));
        EXPECT_EQ(CMD_ExecCommand(ctl, name.c_str(), c.line), c.result) << c.line;
    }
    COM_LINK *link = sCOM_GetLink(LINK_RFU_CL);
    EXPECT_EQ(link->top->trace.load(), 1);
    EXPECT_EQ(link->top->dev_layer->trace.load(), 0);
    EXPECT_EQ(link->top->admin.load(), ADMIN_UP);
}

}  // namespace
