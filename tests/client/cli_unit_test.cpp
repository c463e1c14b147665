// vrexsh on a real unit, as an operator meets it: Ctrl-C at the prompt, in the pager and at
// a confirmation; the questions of the commands that cannot be undone; refusals that say
// what a parameter takes; values that must be typed and quoted texts; "?" on a command and
// on a parameter.
#include "support/shared_unit.h"
#include "support/tmux_session.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string PORT1 = "/interfaces/ethernet/bridge/eth-port[1]/";

// One started unit for the suite (SharedUnit's SetUpTestSuite starts it): each test puts
// back what it changed that the others read.
struct OperatorShell : SharedUnit<OperatorShell, UnitFixture> {
    static constexpr const char *TAG = "operator-shell";
    void start()
    {
        ASSERT_EQ(unit.up(), 0);
        ASSERT_TRUE(p.connect(unit));
        // The bridge has configured the switch and lists its VLANs.
        ASSERT_TRUE(p.becomes("/interfaces/ethernet/bridge/entity-state", "ready", 60000));
    }
    void TearDown() override
    {
        if (started) {
            EXPECT_TRUE(p.set(PORT1 + "auto-negotiation", "off"));
        }
    }
    // vrexsh in a terminal of the given height, at its first prompt.
    std::unique_ptr<TmuxSession> terminal(int height = 24)
    {
        auto t = std::make_unique<TmuxSession>(std::vector<std::string>{test_build_dir() + "/src/vrexsh"},
                                               std::vector<std::string>{"QOMD_ROOT=" + unit.root, "COLUMNS=100"}, 100,
                                               height);
        EXPECT_TRUE(t->wait_for("\n>")) << t->screen();
        return t;
    }
    // The init-complete code the board keeps across a reset (23: the operator's cold reset).
    int reset_code() { return int(std::stoul(sim_reg({"get", "common", "10"}), nullptr, 16) & 0x3F); }
};

TEST_F(OperatorShell, CtrlCClearsTheLineOrEndsThePagerAndNeverTheSession)
{
    auto t = terminal(10);
    // Ctrl-C once the shell shows what was typed: the terminal drops the input the shell has
    // not read yet when the key comes (a loaded machine's shell may not have).
    t->type("show-tre");
    ASSERT_TRUE(t->wait_for(">show-tre")) << t->screen();
    t->key("C-c");
    ASSERT_TRUE(t->wait_for(">show-tre^C\n>\n")) << t->screen();
    // The line is gone: what is typed next is a line of its own.
    t->type("cli-ver");
    t->key("Enter");
    ASSERT_TRUE(t->wait_for(">cli-ver\n2.13.7\n>")) << t->screen();

    // A listing longer than the screen waits in the pager; Ctrl-C ends it and the rest of the
    // output is not shown.
    t->type("cd /interfaces/ethernet/bridge");
    t->key("Enter");
    t->type("show-vlan-brief");
    t->key("Enter");
    ASSERT_TRUE(t->wait_for("\n:")) << t->screen();
    t->key("C-c");
    // The prompt on the last line: the one above the listing may still be on the screen
    // while the pager ends, and a key typed then would go to the ending pager.
    ASSERT_TRUE(test_wait_for([&] {
        std::string screen = t->screen();
        screen.erase(screen.find_last_not_of('\n') + 1);
        return screen.substr(screen.rfind('\n') + 1) == "interfaces/ethernet/bridge>";
    })) << t->screen();
    EXPECT_EQ(t->screen().find("4000 "), std::string::npos) << t->screen();
    // The pager that quit left no signal behind: Ctrl-C at the prompt, then a command.
    t->type("xyz");
    ASSERT_TRUE(t->wait_for("bridge>xyz")) << t->screen();
    t->key("C-c");
    // The line is dropped once the shell has taken the key; keys typed before that would
    // still join it.
    ASSERT_TRUE(t->wait_for("bridge>xyz^C\ninterfaces/ethernet/bridge>")) << t->screen();
    t->type("cli-ver");
    t->key("Enter");
    ASSERT_TRUE(t->wait_for("bridge>cli-ver\n2.13.7\ninterfaces/ethernet/bridge>")) << t->screen();
}

TEST_F(OperatorShell, AColdResetAsksAndOnlyYesRunsIt)
{
    int code = reset_code();
    EXPECT_EQ(code, 21);
    auto t = terminal();
    t->type("cd /platform/idc-board");
    t->key("Enter");
    t->type("reset-idc-hw");
    t->key("Enter");
    ASSERT_TRUE(t->wait_for("reset-idc-hw\nThis unit will make a cold (hardware) reset:\nits traffic and its management "
                            "stop until it is up again.\nAre you sure? (yes/no):"))
        << t->screen();
    t->type("y");
    t->key("Enter");
    ASSERT_TRUE(t->wait_for("Are you sure? (yes/no):y\nOperation rejected by user. Type 'yes' to confirm operation\n"
                            "platform/idc-board>"))
        << t->screen();
    // Ctrl-C at the question refuses as well.
    t->type("reset-idc-hw");
    t->key("Enter");
    ASSERT_TRUE(t->wait_for("(yes/no):\n")) << t->screen();
    t->key("C-c");
    ASSERT_TRUE(t->wait_for("(yes/no):^C\nOperation rejected by user. Type 'yes' to confirm operation\n"
                            "platform/idc-board>"))
        << t->screen();
    EXPECT_EQ(t->screen().find("HW Reset"), std::string::npos) << t->screen();
    EXPECT_EQ(reset_code(), code);

    // A script reads its answers where the shell reads its input: none refuses.
    std::string out = unit.shell("cd /platform/idc-board\nreset-idc-hw\ncli-ver\n");
    EXPECT_NE(out.find("Are you sure? (yes/no):\nOperation rejected by user. Type 'yes' to confirm operation\n"
                       "3: cli-ver\n2.13.7\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(reset_code(), code);
    EXPECT_EQ(unit.shell("cd /management/mng-services/event-service/event-log\nclear\n", nullptr, "yes\n"),
              "1: cd /management/mng-services/event-service/event-log\n2: clear\n"
              "The event log will be emptied: its records are lost.\nAre you sure? (yes/no):yes\n");
}

// A script's command that asks for a password reads it where the script's confirmations
// are read (standard input): the account gets that password, never an empty one.
TEST_F(OperatorShell, AScriptsPasswordPromptReadsStandardInput)
{
    int rc = 0;
    std::string out =
        unit.shell("cd /management/mng-services/users\nadd-user noc5 operator 0\n", &rc, "Tower-pw-58\n");
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("add-user noc5 operator 0\npassword:\n"), std::string::npos) << out;
    std::string shadow = test_read_file(unit.root + "/etc/shadow");
    size_t at = shadow.find("\nnoc5:");
    ASSERT_NE(at, std::string::npos) << shadow;
    std::string hash = shadow.substr(at + 6, shadow.find(':', at + 6) - at - 6);
    ASSERT_FALSE(hash.empty());
    const char *typed = crypt("Tower-pw-58", hash.c_str());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(hash, typed);
}

TEST_F(OperatorShell, RefusalsSayWhatTheParameterTakes)
{
    ASSERT_TRUE(p.set(PORT1 + "auto-negotiation", "on"));
    struct {
        std::string lines;
        const char *says;
    } cases[] = {
        {"cd /interfaces/ethernet/bridge/eth-port[1]\nset ethernet-rate 10mbps\n",
         "set ethernet-rate 10mbps\nThe port negotiates its rate and duplex: set auto-negotiation off first\n"},
        {"cd /interfaces/ethernet/bridge/eth-port[1]\nset duplex half-duplex\n",
         "set duplex half-duplex\nThe port negotiates its rate and duplex: set auto-negotiation off first\n"},
        {"cd /interfaces/ethernet/bridge/eth-port[1]\nset lldp-admin rx-tx\n",
         "lldp-admin takes one of: enable-transmit-only, enable-receive-only, enable-receive-and-transmit, "
         "disable\nNot a value the parameter takes\n"},
        {"cd /management/networking/ip-address\nset subnet-mask 255.255.255.300\n",
         "subnet-mask takes a value from 0.0.0.0 to 255.255.255.255\nNot a value the parameter takes\n"},
        {"cd /interfaces/ethernet/bridge\nset ageing-time 4000\n",
         "ageing-time takes a value from 15 to 3825\nValue above the maximum\n"},
        {"cd /platform\nset system-name " + std::string(300, 'n') + "\n",
         "system-name takes a text of at most 255 characters\nValue too long\n"},
        {"cd /management/mng-services/users\nadd-user x1 superuser 90\n",
         "superuser is not a valid group\nNot a valid privilege: use viewer, operator, admin or tech\n"},
        {"cd /platform\nset system-name\n", "2: set system-name\nvalue missing\n"},
    };
    for (const auto &c : cases) {
        int rc = 0;
        std::string out = unit.shell(c.lines, &rc);
        EXPECT_EQ(rc, 1) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
    EXPECT_EQ(p.get(PORT1 + "lldp-admin"), "disable");
}

TEST_F(OperatorShell, TextsMustBeTypedAndQuotesGroupTheirWords)
{
    EXPECT_TRUE(p.set("/platform/system-name", "mast-3"));
    int rc = 0;
    std::string out = unit.shell("cd /platform\nset system-name   \nget system-name\n", &rc);
    EXPECT_NE(out.find("value missing\n"), std::string::npos) << out;
    EXPECT_EQ(p.get("/platform/system-name"), "mast-3");
    out = unit.shell("cd /platform\nset system-location \"Hill top mast 3\"\nget system-location\n"
                     "set system-contact-person \"J. \\\"Ops\\\" Desk\" on call\nget system-contact-person\n",
                     &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(p.get("/platform/system-location"), "Hill top mast 3");
    EXPECT_EQ(p.get("/platform/system-contact-person"), "J. \"Ops\" Desk on call");
    // An empty text is given as such.
    out = unit.shell("cd /platform\nset system-location \"\"\n", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(p.get("/platform/system-location"), "");
}

TEST_F(OperatorShell, TheHelpKeyListsACommandsArgumentsAndAParametersValues)
{
    auto t = terminal(30);
    t->type("cd /radio/mrmc");
    t->key("Enter");
    t->type("change-script-cmd ");
    t->type("?");
    ASSERT_TRUE(t->wait_for("Script's name\nSyntax: change-script-cmd <script's name> <operational mode> <maximum "
                            "profile>\n        [<adaptive power> [<reference class>]] [<minimum profile>]\n"
                            "radio/mrmc>change-script-cmd"))
        << t->screen();
    t->key("C-u");
    t->type("cd " + PORT1);
    t->key("Enter");
    t->type("set lldp-admin ");
    t->type("?");
    ASSERT_TRUE(t->wait_for("LLDP admin status: whether the port sends and receives LLDP frames\nValues: "
                            "enable-transmit-only, enable-receive-only, enable-receive-and-transmit, disable\n"))
        << t->screen();
}

}  // namespace
