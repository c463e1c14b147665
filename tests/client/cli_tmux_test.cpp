// vrexsh in a terminal: the prompt, Tab completion, the "?" key, the match columns,
// confirmations, the pager and the idle time-out, typed as a person types them.
#include "cli_fixture.h"
#include "support/tmux_session.h"

#include <memory>

namespace {

struct ShellTerminal : ShellUnit {
    void SetUp() override
    {
        ShellUnit::SetUp();
        model.env["DPROMPT"] = "\\H:\\w>";
        for (FakeModel::Command &c : model.instances[0].commands) {
            if (c.name == "show")
                c.run = [](FakeConn &conn, const std::string &line) {
                    if (line.size() >= 6 && line.compare(line.size() - 6, 6, "--help") == 0)
                        conn.print("brief - short view\nfull  - everything\n");
                    else
                        conn.print("shown: " + line + "\n");
                    return 0;
                };
        }
    }
    // The environment of a session; the session starts after what the test set in the model.
    std::vector<std::string> env(const char *columns = "80")
    {
        model.hold();
        return {"QOMD_ROOT=" + unit_root(), std::string("COLUMNS=") + columns};
    }
    std::vector<std::string> executed()
    {
        auto g = model.hold();
        return model.executed;
    }
};

TEST_F(ShellTerminal, PromptCompletionAndTheHelpKey)
{
    TmuxSession t({vrexsh()}, env());
    ASSERT_TRUE(t.wait_for("Welcome\nunit:>")) << t.screen();

    // Child instances with "/", no blank after the chosen one.
    t.type("cd ");
    t.key("Tab");
    t.key("Tab");
    ASSERT_TRUE(t.wait_for("interfaces/ radio/\nunit:>cd")) << t.screen();
    t.type("r");
    t.key("Tab");
    ASSERT_TRUE(t.wait_for("unit:>cd radio/")) << t.screen();
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("unit:radio>")) << t.screen();
    t.type("cd /");
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("unit:radio>cd /\nunit:>")) << t.screen();

    // A typed index is closed; a multi-instance name ends in "[".
    t.type("get x[2");
    t.key("Tab");
    t.type("#");
    ASSERT_TRUE(t.wait_for("unit:>get x[2] #")) << t.screen();
    t.key("C-u");
    t.type("get x");
    t.key("Tab");
    ASSERT_TRUE(t.wait_for("unit:>get x[")) << t.screen();
    t.type("3]");
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("unit:>get x[3]\n5\nunit:>")) << t.screen();

    // Values of the parameter, and its info on "?".
    t.type("set admin ");
    t.key("Tab");
    t.key("Tab");
    ASSERT_TRUE(t.wait_for("down up\n")) << t.screen();
    t.type("?");
    ASSERT_TRUE(t.wait_for("admin state\nValues: up, down\nunit:>set admin")) << t.screen();
    t.type("d?");
    ASSERT_TRUE(t.wait_for("unit:>set admin d?")) << t.screen();
    t.key("C-u");

    // "?" after a command: its options with their help, from the engine.
    t.type("show ");
    t.type("?");
    ASSERT_TRUE(t.wait_for("brief - short view\nfull  - everything\nunit:>show")) << t.screen();
    EXPECT_EQ(executed().back(), "show  --help");
    t.key("Tab");
    t.key("Tab");
    ASSERT_TRUE(t.wait_for("brief full\n")) << t.screen();
    t.key("C-u");

    // "?" on an empty line: the help listing.
    t.type("?");
    ASSERT_TRUE(t.wait_for("cls       clear screen")) << t.screen();
    EXPECT_NE(t.screen().find("show      show the unit\n"), std::string::npos) << t.screen();
    t.type("exit");
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("[exit 0]")) << t.screen();
}

TEST_F(ShellTerminal, MatchesAreLaidOutInColumnsOfTheScreenWidth)
{
    TmuxSession t({vrexsh()}, env("30"));
    ASSERT_TRUE(t.wait_for("unit:>")) << t.screen();
    t.type("get ");
    t.key("Tab");
    t.key("Tab");
    // Longest match "interfaces/" (11): (30 + 1) / 12 = 2 per row.
    ASSERT_TRUE(t.wait_for("admin       et\ninterfaces/ radio/\nserial      x[\nunit:>get")) << t.screen();
    // Only settable parameters after "set".
    t.key("C-u");
    t.type("set s");
    t.key("Tab");
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("unit:>set s\nvalue missing\nunit:>")) << t.screen();
}

TEST_F(ShellTerminal, ConfirmationRefused)
{
    model.instances[0].commands.push_back({"reset-unit", "reset", "The unit will reset.\n", {}, nullptr});
    TmuxSession t({vrexsh()}, env());
    ASSERT_TRUE(t.wait_for("unit:>")) << t.screen();
    t.type("reset-unit");
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("The unit will reset.\nAre you sure? (yes/no):")) << t.screen();
    t.type("y");
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("Operation rejected by user. Type 'yes' to confirm operation\nunit:>")) << t.screen();
    EXPECT_EQ(executed(), std::vector<std::string>{".startup"});
}

TEST_F(ShellTerminal, CtrlCAnswersAQuestionOfTheEngineWithNothing)
{
    auto answers = std::make_shared<std::vector<std::string>>();
    model.instances[0].commands.push_back({"ask", "", "", {}, [answers](FakeConn &c, const std::string &) {
                                               answers->push_back(c.input("password:", true));
                                               c.print("got it\n");
                                               return 0;
                                           }});
    TmuxSession t({vrexsh()}, env());
    ASSERT_TRUE(t.wait_for("unit:>")) << t.screen();
    t.type("ask");
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("unit:>ask\npassword:")) << t.screen();
    t.type("sec");
    t.key("C-c");
    // The command takes an empty answer; what it shows after is not shown.
    ASSERT_TRUE(t.wait_for("password:\nunit:>")) << t.screen();
    // Answered, the line is read without echo. (The first question's lines are still on the
    // screen: the wait is for the second one after them.)
    t.type("ask");
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("password:\nunit:>ask\npassword:\n")) << t.screen();
    t.type("secret");
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("password:\ngot it\nunit:>")) << t.screen();
    model.hold();
    EXPECT_EQ(*answers, (std::vector<std::string>{"", "secret"}));
}

TEST_F(ShellTerminal, IdleTimeoutEndsTheSession)
{
    model.env["TMOUT"] = "2";
    TmuxSession t({vrexsh()}, env());
    ASSERT_TRUE(t.wait_for("unit:>")) << t.screen();
    // Two seconds without a key end the session.
    ASSERT_TRUE(t.wait_for("unit:>\ndisconnecting due to inactivity - good bye", 20000)) << t.screen();
    ASSERT_TRUE(t.wait_for("[exit 143]")) << t.screen();
}

TEST_F(ShellTerminal, LongOutputIsPaged)
{
    std::string text;
    for (int i = 0; text.size() < 10000; ++i)
        text += "line " + std::to_string(i) + "\n";
    text.resize(10000);
    model.instances[0].commands.push_back({"big", "", "", {}, [text](FakeConn &c, const std::string &) {
                                               c.print(text);
                                               return 0;
                                           }});
    TmuxSession t({vrexsh()}, env());
    ASSERT_TRUE(t.wait_for("unit:>")) << t.screen();
    t.type("big");
    t.key("Enter");
    ASSERT_TRUE(t.wait_for("line 22\n:")) << t.screen();
    // The last bytes of the 10,000 reached the pager.
    t.type("G");
    size_t last_nl = text.rfind('\n', text.size() - 2);
    size_t prev_nl = text.rfind('\n', last_nl - 1);
    ASSERT_TRUE(t.wait_for(text.substr(prev_nl + 1))) << t.screen();
    t.type("q");
    ASSERT_TRUE(t.wait_for("unit:>")) << t.screen();
}

}  // namespace
