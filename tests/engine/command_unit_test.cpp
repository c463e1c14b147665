// The engine's commands on a real qomd, driven through its request socket and through
// vrexsh scripts; exact outputs are kept as golden transcripts in tests/golden/. One started
// unit serves all the cases.
#include "engine/vrex.h"
#include "support/request_client.h"
#include "support/test_support.h"
#include "util/bytes.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// One unit shared by the cases, with an instance of the engine's template type under its
// root; what a case adds to the tree it takes away again, so the listings stay the same.
struct CommandUnit : ::testing::Test {
    static TestUnit *shared;
    static uint32_t shared_tmpl;
    TestUnit &unit = *shared;
    RequestClient client;
    uint32_t tmpl = shared_tmpl;

    static void SetUpTestSuite()
    {
        setenv("TZ", "UTC", 1);  // the time viewer shows local time
        shared = new TestUnit("cmd");
        ASSERT_EQ(shared->up(), 0);
        ASSERT_TRUE(shared->settle_tree());
        RequestClient c;
        ASSERT_TRUE(test_wait_for([&] { return c.connect(shared->path("/tmp/vrex1")); }));
        RequestReply r;
        ASSERT_TRUE(c.call(FID_DM_CreateInstance, {rq_str("template"), rq_int(0), rq_int(0)}, &r));
        ASSERT_GT(r.retval, 0);
        shared_tmpl = uint32_t(r.retval);
    }
    static void TearDownTestSuite()
    {
        delete shared;
        shared = nullptr;
        shared_tmpl = 0;
    }
    void SetUp() override
    {
        ASSERT_NE(tmpl, 0u) << "the unit did not start";
        ASSERT_TRUE(test_wait_for([&] { return client.connect(unit.path("/tmp/vrex1")); }));
    }

    // Runs a command line on an instance at a privilege; the printed text.
    std::string exec(uint32_t id, const std::string &name, const std::string &line, RequestReply *r,
                     uint32_t privilege = 4)
    {
        RequestHeader h;
        h.privilege = privilege;
        EXPECT_TRUE(client.call(FID_CMD_ExecCommand, {rq_int(id), rq_str(name), rq_str(line)}, r, h));
        std::string text;
        for (auto &[type, data] : r->intermediate)
            if (type == REPLY_PRINT)
                text += data;
        return text;
    }

    // A vrexsh script's transcript.
    std::string script(const std::string &lines) { return unit.shell(lines); }
};
TestUnit *CommandUnit::shared = nullptr;
uint32_t CommandUnit::shared_tmpl = 0;

// Values that change from run to run: the clock and the run counters.
std::string steady(std::string text)
{
    const std::string key = "time[1]=";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        size_t end = text.find('\n', at);
        text.replace(at + key.size(), end - at - key.size(), "<now>");
    }
    return text;
}

}  // namespace

TEST_F(CommandUnit, ShowPrintsEveryIndexWithSubParametersIndented)
{
    std::string out = steady(script("cd template\nshow\n"));
    test_check_golden("show", out);
    EXPECT_NE(out.find("entity-state[1]="), std::string::npos);
    EXPECT_NE(out.find("\n     entity-state.inhibit[1]="), std::string::npos);
}

TEST_F(CommandUnit, ListingsOfTheTree)
{
    test_check_golden("listing", script("show-tree\nlsp\ncd template\nlsp\n"));
    // Debug sub-commands come from every service; the engine's own is there.
    EXPECT_NE(script("debug --help\n").find("\nshow-group           - group lock information\n"), std::string::npos);
    // lsp shows what the caller may use: a viewer gets no engine-internal parameter of the
    // template and only the commands open to every user.
    RequestReply r;
    std::string viewer = exec(tmpl, "lsp", "lsp", &r, 0) + exec(0, "lsp", "lsp", &r, 0);
    EXPECT_EQ(r.retval, 0);
    test_check_golden("lsp-viewer", viewer);
}

TEST_F(CommandUnit, FindAndInfo)
{
    test_check_golden("find-info", script("find state\ncd template\ninfo time\ninfo entity-state\nfind --help\nfind\n"));
}

TEST_F(CommandUnit, UnknownCommandsAndPathsNeverFallBackToGlobals)
{
    // A child of the template instance: its parent has no "show" of its own.
    RequestReply r;
    ASSERT_TRUE(client.call(FID_DM_CreateInstance, {rq_str("template"), rq_int(tmpl), rq_int(1)}, &r));
    ASSERT_GT(r.retval, 0);
    uint32_t child = uint32_t(r.retval);
    // Gone again at the end: the other cases list the tree.
    struct Remove {
        RequestClient &client;
        uint32_t id;
        ~Remove()
        {
            RequestReply gone;
            EXPECT_TRUE(client.call(FID_DM_DeleteEntity, {rq_int(id)}, &gone));
            EXPECT_EQ(gone.retval, 0);
        }
    } remove{client, child};
    struct {
        uint32_t id;
        const char *name;
    } cases[] = {{tmpl, "nope"}, {child, "../show"}, {tmpl, "/no/such/show"}, {0, "../show"}};
    for (auto &c : cases) {
        std::string log_before = unit.log();
        exec(c.id, c.name, c.name, &r);
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.retval, -1) << c.name;
        EXPECT_EQ(r.dm_errno, 15u) << c.name;
        std::string line = "command " + std::to_string(c.id) + "/" + c.name + " not found";
        EXPECT_TRUE(test_wait_for([&] { return unit.log().find(line, log_before.size()) != std::string::npos; }))
            << line;
    }
    // The same name without a path runs the global command on the instance, and a path to
    // the root reaches the global commands, which are the root's own.
    EXPECT_NE(exec(child, "../../show-tree", "show-tree", &r).find(" template\n"), std::string::npos);
    EXPECT_EQ(r.retval, 0);
    std::string shown = exec(child, "show", "show", &r);
    EXPECT_EQ(r.retval, 0);
    EXPECT_NE(shown.find("entity-state[1]="), std::string::npos);
    // "--help" as the last argument prints the help and does nothing else.
    EXPECT_EQ(exec(tmpl, "info", "info time --help", &r), "<cr>\n");
    EXPECT_EQ(r.retval, 0);
}

TEST_F(CommandUnit, ListCompleteAndTestCommandsThroughTheRequestTable)
{
    RequestReply r;
    std::vector<std::string> names;
    ASSERT_TRUE(client.call(FID_CMD_GetFirstCommand, {rq_int(0), rq_ostr(50), rq_ostr(255), rq_out(4)}, &r));
    ASSERT_EQ(r.retval, 1);
    // name, info, session word
    size_t info_end = r.data.find('\0', strlen(r.data.c_str()) + 1);
    uint32_t session = be_get32(reinterpret_cast<const uint8_t *>(r.data.data()) + info_end + 1);
    while (r.retval == 1) {
        names.push_back(r.data.c_str());
        ASSERT_TRUE(client.call(FID_CMD_GetNextCommand, {rq_int(session), rq_ostr(50), rq_ostr(255)}, &r));
    }
    EXPECT_EQ(r.retval, 0);
    EXPECT_EQ(names, (std::vector<std::string>{"echo", "print-all-pm", "unit-info-xml-table", "write", "write-in-bg",
                                                 "show", "show-tree",
                                               "debug", "info", "find", "lsp", "show-cur-timings"}));

    // Completion: the state word goes back and forth until the completer has no more.
    std::vector<std::string> options;
    uint8_t state[4] = {0, 0, 0, 0};
    for (int i = 0; i < 50; i++) {
        ASSERT_TRUE(client.call(FID_CMD_GetCmdOption,
                                {rq_int(tmpl), rq_str("info"), rq_io(std::string(reinterpret_cast<char *>(state), 4)),
                                 rq_str("info "), rq_ostr(255)},
                                &r));
        if (r.retval != 0)
            break;
        std::memcpy(state, r.data.data(), 4);
        options.push_back(r.data.c_str() + 4);
    }
    EXPECT_EQ(options, (std::vector<std::string>{"entity-ver", "entity-state", "entity-state.inhibit",
                                                 "entity-statistics", "entity-debug", "time", "users-list"}));

    ASSERT_TRUE(client.call(FID_CMD_IsCommand, {rq_int(tmpl), rq_str("lsp")}, &r));
    EXPECT_EQ(r.retval, -1);  // global: not a command of the instance itself
    ASSERT_TRUE(client.call(FID_CMD_IsCommand, {rq_int(0), rq_str("lsp")}, &r));
    EXPECT_EQ(r.retval, 0);
    // No confirmation text is registered for any command.
    ASSERT_TRUE(client.call(FID_CMD_GetCommandConfirmationText,
                            {rq_int(tmpl), rq_str("show"), rq_str(""), rq_ostr(100), rq_int(100)}, &r));
    EXPECT_EQ(r.retval, -1);
}
