// The command registry and dispatcher: lookup with paths and global fall-back, access
// checks, the handler's conditions, configuration logging, listing, completion,
// confirmation texts and debug sub-commands.
#include "engine/tree_fixture.h"
#include "support/test_support.h"

#include <string>
#include <vector>

using namespace tree_test;

namespace {

// Registers a few commands on two entity types and in the global table, runs them through the
// dispatcher and checks which instance ran them, with which arguments and under which thread
// conditions. The handler appends its runs to calls and the log hook appends its requests to
// logged, and the tests judge the dispatcher by these two lists. Both are shared by the whole
// file: the fixture's SetUp empties them, and a test that looks at one later step clears calls
// itself. Refusals leave an error number, which the tests read with take_errno.
struct Call {
    ENTITY_ID id;
    std::vector<std::string> argv;
    // Copied from the thread context while the handler runs, because the dispatcher puts the
    // caller's values back when it returns.
    int privilege, lock_count;
    uint32_t config_log_flags;
};

std::vector<Call> calls;

// Handler of every command the fixture registers. It returns 7 when the first argument is "fail"
// and 0 otherwise; 7 is neither success nor the dispatcher's own -1, so a test can tell whose
// result came back.
int record(ENTITY_ID id, int argc, char **argv)
{
    DM_CTX_T *c = sDM_GetThreadCtx();
    calls.push_back({id, std::vector<std::string>(argv, argv + argc), c->privilege, c->lock_count,
                     c->config_log_flags});
    return argc > 1 && std::string(argv[1]) == "fail" ? 7 : 0;
}

std::vector<std::pair<std::string, std::string>> logged;
// What the log hook hands back to the dispatcher. SetUp resets it to 0, since one test leaves it
// at -1 and logged commands would go on failing after it.
int log_result = 0;

int log_command(const char *name, const char *value)
{
    logged.emplace_back(name, value);
    return log_result;
}

const char *words[] = {"alpha", "beta", "gamma"};

// Completer of "reset". At argc 2 the first argument is being completed and three words are
// offered, at argc 3 just alpha and beta. Other counts give -1, which is what stops an expansion
// after two words.
int complete_words(ENTITY_ID, int argc, char **, int *state, char *option)
{
    if (argc != 2 && argc != 3)
        return -1;
    return CMD_CompleteFromList(state, option, words, argc == 2 ? 3 : 2);
}

class Commands : public Tree {
protected:
    ENTITY_ID radio = 0, modem = 0;
    void SetUp() override
    {
        Tree::SetUp();
        ASSERT_EQ(sCMD_Init(), 0);
        calls.clear();
        logged.clear();
        log_result = 0;
        CMD_SetConfigLogFunc(log_command);
        // /radio (type "radio") with a child /radio/modem (type "modem").
        ASSERT_EQ(DM_CreateEntity("radio", "radio", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(DM_CreateEntity("modem", "modem", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        // Commands are registered by type name, before an instance of the type exists. The name
        // "show" is given to the global table and to radio but not to modem, which sets up the
        // fall-back cases.
        ASSERT_EQ(CMD_AddEntityCommand(nullptr, "show", "global show", INTERNAL_LVL, 0, record, nullptr), 0);
        ASSERT_EQ(CMD_AddEntityCommand("radio", "show", "radio show", ALL_RW_LVL, 0, record, nullptr), 0);
        // Flag 0x200 makes the dispatcher log the command. The bulk command below has 0xA00, which
        // is 0x200 and 0x800 together.
        ASSERT_EQ(CMD_AddEntityCommand("radio", "reset", "reset radio", OPERATOR_LVL, 0x200, record,
                                       complete_words),
                  0);
        // A name with a dot: the listings and walks below expect it to be left out.
        ASSERT_EQ(CMD_AddEntityCommand("radio", "reset.hidden", "sub", ALL_RW_LVL, 0, record, nullptr), 0);
        ASSERT_EQ(CMD_AddEntityCommand("radio", "bulk", "bulk edit", ALL_RW_LVL, 0xA00, record, nullptr), 0);
        ASSERT_EQ(CMD_AddEntityCommand("modem", "scan", "scan", ALL_RW_LVL, 0, record, nullptr), 0);
        // The radio has to exist first, because its id is the parent given to the modem.
        radio = ENTITY_ID(DM_CreateInstance("radio", 0, 0));
        modem = ENTITY_ID(DM_CreateInstance("modem", radio, 0));
        ASSERT_GT(int(modem), 0);
    }
    void TearDown() override
    {
        CMD_SetConfigLogFunc(nullptr);
        Tree::TearDown();
    }
    // Changes the thread's privilege and the session's together, so that a check sees the same
    // user whichever of the two it reads.
    void as_user(int privilege)
    {
        DM_SetPrivilege(privilege);
        DM_SetSessionPrivilege(privilege);
    }
};

}  // namespace

TEST_F(Commands, FoundOnTheInstanceElseGloballyButNeverBehindAPath)
{
    struct {
        // at and ran_on are markers, 0 for the root, 1 for radio and 2 for modem. The loop turns
        // them into ids, which are known only once the instances exist.
        ENTITY_ID at;
        const char *name;
        int result;
        ENTITY_ID ran_on;
        const char *info;  // of the command that ran
    } cases[] = {
        {0, "show", 0, 0, "global show"},
        {1, "show", 0, 1, "radio show"},
        {2, "show", 0, 2, "global show"},   // modem has no show of its own
        {2, "../show", 0, 1, "radio show"},
        {2, "/radio/show", 0, 1, "radio show"},
        {1, "modem/scan", 0, 2, ""},
        {1, "./modem/scan", 0, 2, ""},
        {2, "../modem/scan", 0, 2, ""},
        {1, "/show", 0, 0, "global show"},
    };
    for (auto &c : cases) {
        calls.clear();
        ENTITY_ID at = c.at == 1 ? radio : c.at == 2 ? modem : 0;
        ENTITY_ID ran = c.ran_on == 1 ? radio : c.ran_on == 2 ? modem : 0;
        EXPECT_EQ(CMD_ExecCommand(at, c.name, "x a b"), c.result) << c.name;
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].id, ran) << c.name;
        // The arguments come from the line alone: its first word becomes argv[0] and need not
        // match the name that was looked up.
        EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"x", "a", "b"}));
    }
    // The parent of modem (radio) has no "scan", and a path never falls back.
    struct {
        ENTITY_ID at;
        const char *name;
    } missing[] = {{modem, "../scan"}, {radio, "nope"}, {radio, "no/such/show"}, {modem, "../../../show"}};
    // The last case climbs one step further than the root: modem to radio, radio to root, and then
    // nothing.
    for (auto &m : missing) {
        calls.clear();
        size_t mark = test_unit_log_mark();
        EXPECT_EQ(CMD_ExecCommand(m.at, m.name, m.name), -1);
        EXPECT_EQ(take_errno(), 15) << m.name;
        EXPECT_NE(test_unit_log_since(mark).find("command " + std::to_string(m.at) + "/" + m.name + " not found"),
                  std::string::npos)
            << m.name;
        EXPECT_TRUE(calls.empty());
    }
}

TEST_F(Commands, HandlerRunsUnlockedAtPrivilege4)
{
    as_user(OPERATOR_USER_LVL);
    // The caller holds the lock once. The handler must see a count of 0, or other threads would
    // wait for as long as it runs, and the caller must find its count of 1 again afterwards.
    sDM_Lock();
    EXPECT_EQ(CMD_ExecCommand(radio, "reset", "reset  \"a b\" "), 0);
    EXPECT_EQ(sDM_GetThreadCtx()->lock_count, 1);
    sDM_Unlock();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].privilege, 4);
    EXPECT_EQ(calls[0].lock_count, 0);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"reset", "a b", ""}));
    EXPECT_EQ(DM_GetCurrentPrivilege(), OPERATOR_USER_LVL);
    // A handler's own failure comes back unchanged.
    EXPECT_EQ(CMD_ExecCommand(radio, "reset", "reset fail"), 7);
}

TEST_F(Commands, AccessChecksRefuseWithTheirErrorCodes)
{
    as_user(VIEWER_USER_LVL);
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(CMD_ExecCommand(radio, "reset", "reset"), -1);
    EXPECT_EQ(take_errno(), 9);
    EXPECT_NE(test_unit_log_since(mark).find("no privilege to run " + std::to_string(radio) + "/reset"),
              std::string::npos);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(CMD_ExecCommand(radio, "show", "show"), 0);

    // Inhibited: refused with 22 at every privilege but 4, and then neither listed nor completed.
    as_user(4);
    ASSERT_EQ(CMD_CommandInhibit(radio, "show", 1), 0);
    // Asked at privilege 4, which may still run the command: being inhibited is enough for it to
    // count as no command here.
    EXPECT_EQ(CMD_IsCommand(radio, "show"), -1);
    for (int p : {TECH_USER_LVL, 5}) {
        as_user(p);
        EXPECT_EQ(CMD_ExecCommand(radio, "show", "show"), -1) << p;
        EXPECT_EQ(take_errno(), 22) << p;
        int state = 0;
        char option[CMD_OPTION_LEN];
        EXPECT_EQ(CMD_GetCmdOption(radio, "show", &state, "show ", option), -1);
        // Drops the error number the refused completion left, so that the check after the listing
        // sees just what the listing did.
        take_errno();
    }
    as_user(TECH_USER_LVL);
    char name[MAX_NAME_LEN], info[MAX_PATH_LEN];
    uint32_t session = 0;
    std::vector<std::string> listed;
    // The session word carries the position from one call to the next. A result of 1 means an
    // entry was delivered; the walk runs until another value comes back.
    for (int more = CMD_GetFirstCommand(radio, name, info, &session); more == 1;
         more = CMD_GetNextCommand(session, name, info))
        listed.push_back(name);
    EXPECT_EQ(listed, (std::vector<std::string>{"reset", "bulk"}));
    EXPECT_EQ(take_errno(), 0);  // listing leaves no refusal behind
    as_user(4);
    calls.clear();
    EXPECT_EQ(CMD_ExecCommand(radio, "show", "show"), 0);
    EXPECT_EQ(calls.size(), 1u);
    listed.clear();
    for (int more = CMD_GetFirstCommand(radio, name, nullptr, &session); more == 1;
         more = CMD_GetNextCommand(session, name, nullptr))
        listed.push_back(name);
    EXPECT_EQ(listed, (std::vector<std::string>{"show", "reset", "bulk"}));
    // Both walks ran to their end, so every session must be back in the pool; one that was kept
    // would show as a missing entry.
    EXPECT_EQ(POOL_FreeCount(sDM_GetSessionPool()), DM_SESSION_POOL_SIZE);
    ASSERT_EQ(CMD_CommandInhibit(radio, "show", 0), 0);
    EXPECT_EQ(CMD_IsCommand(radio, "show"), 0);
    EXPECT_EQ(CMD_IsCommand(radio, "nope"), -1);
}

TEST_F(Commands, LoggedCommandsAndTheirHelp)
{
    char path[MAX_PATH_LEN];
    ASSERT_EQ(DM_GetEntityPath(radio, path), 0);
    // The value text is the rest of the line after the command word: the blanks before it are
    // skipped, but the quotes stay, although the handler gets the text between them as one
    // argument.
    EXPECT_EQ(CMD_ExecCommand(radio, "reset", "reset  cold \"now please\""), 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].config_log_flags & 1, 1u);  // the sets inside are not logged one by one
    EXPECT_EQ(sDM_GetThreadCtx()->config_log_flags & 1, 0u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].first, std::string(path) + "/reset");
    EXPECT_EQ(logged[0].second, "cold \"now please\"");

    // "--help" as last argument: run, but not logged.
    EXPECT_EQ(CMD_ExecCommand(radio, "reset", "reset --help"), 0);
    EXPECT_EQ(logged.size(), 1u);
    // Without arguments the value text is empty; a long one is cut at 120 characters.
    EXPECT_EQ(CMD_ExecCommand(radio, "reset", "reset"), 0);
    EXPECT_EQ(CMD_ExecCommand(radio, "reset", ("reset " + std::string(200, 'x')).c_str()), 0);
    // One record from the first run and two from the runs just above; the help run added none.
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[1].second, "");
    EXPECT_EQ(logged[2].second, std::string(120, 'x'));

    // 0x800: logged as a whole, but the thread is not marked.
    calls.clear();
    EXPECT_EQ(CMD_ExecCommand(radio, "bulk", "bulk 1"), 0);
    EXPECT_EQ(calls[0].config_log_flags & 1, 0u);
    EXPECT_EQ(logged.size(), 4u);

    // Not logged in CLI mode 1, nor when the handler fails.
    uint32_t old = DM_SetCliMode(1);
    EXPECT_EQ(CMD_ExecCommand(radio, "reset", "reset"), 0);
    // Put back before the next run, so that the failing handler is the one reason left for that
    // run not to be logged.
    DM_SetCliMode(old);
    EXPECT_EQ(CMD_ExecCommand(radio, "reset", "reset fail"), 7);
    EXPECT_EQ(logged.size(), 4u);

    // A log entry that cannot be written turns success into failure.
    log_result = -1;
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(CMD_ExecCommand(radio, "reset", "reset"), -1);
    EXPECT_NE(test_unit_log_since(mark).find("Failed to log command: reset (CMD_ExecCommand 901)"),
              std::string::npos);
}

TEST_F(Commands, RegistrationChecksAndReplacement)
{
    size_t mark = test_unit_log_mark();
    // The limit counts the terminating NUL: 49 characters and the NUL fit, 50 and the NUL do not.
    // The info text is measured the same way against its own limit.
    EXPECT_EQ(CMD_AddEntityCommand("radio", std::string(50, 'n').c_str(), "i", 1, 0, record, nullptr), -1);
    EXPECT_EQ(take_errno(), 14);
    EXPECT_EQ(CMD_AddEntityCommand("radio", std::string(49, 'n').c_str(), "i", 1, 0, record, nullptr), 0);
    EXPECT_EQ(CMD_AddEntityCommand("radio", "x", std::string(255, 'i').c_str(), 1, 0, record, nullptr), -1);
    EXPECT_EQ(take_errno(), 14);
    EXPECT_EQ(CMD_AddEntityCommand("nosuch", "x", "i", 1, 0, record, nullptr), -1);
    EXPECT_EQ(CMD_AddEntityCommand("radio", nullptr, "i", 1, 0, record, nullptr), -1);
    std::string log = test_unit_log_since(mark);
    for (const char *line : {"(strlen(Name)+1 > MAX_NAME_LEN) in ../command at CMD_AddEntityCommand line ",
                             "(strlen(Info)+1 > MAX_PATH_LEN) in ../command",
                             "(obj_base == NULL) in ../command", "(Name == NULL) in ../command"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    EXPECT_EQ(CMD_GetFlag("radio", "reset"), 0x200u);
    // A command that does not exist reads as 0, the same as one registered without flags.
    EXPECT_EQ(CMD_GetFlag("radio", "nope"), 0u);
    // A global command registered again replaces the first, also on the root.
    ASSERT_EQ(CMD_AddEntityCommand(nullptr, "show", "second show", INTERNAL_LVL, 0x4, record, nullptr), 0);
    EXPECT_EQ(CMD_GetFlag(nullptr, "show"), 0x4u);
    calls.clear();
    EXPECT_EQ(CMD_ExecCommand(modem, "show", "show"), 0);
    // One run, so the replaced entry was not left beside the new one.
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Commands, CompletionListsOptionsOfTheCommand)
{
    std::vector<std::string> got;
    int state = 0;
    char option[CMD_OPTION_LEN];
    // The completer keeps its position in state, which must be 0 at the start of each new
    // completion and untouched between the calls.
    while (CMD_GetCmdOption(radio, "reset", &state, "reset ", option) == 0)
        got.push_back(option);
    EXPECT_EQ(got, (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(DM_GetChangeOrigin(), 0u);
    state = 0;
    EXPECT_EQ(CMD_GetCmdOption(radio, "show", &state, "show ", option), -1);  // no completer
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(CMD_GetCmdOption(radio, "nope", &state, "nope ", option), -1);
    EXPECT_NE(test_unit_log_since(mark).find("(cmd_obj == NULL)"), std::string::npos);

    // Every line the completer offers, two words deep.
    static std::vector<std::string> lines;
    lines.clear();
    EXPECT_EQ(CMD_All_Options(radio, "reset",
                              [](ENTITY_ID, int argc, char **argv) {
                                  std::string l;
                                  for (int i = 0; i < argc; i++)
                                      l += std::string(i ? " " : "") + argv[i];
                                  lines.push_back(l);
                                  return 0;
                              },
                              4),
              0);
    // Depth first: each first word is followed at once by its two second words, which makes 3 + 3
    // * 2 = 9 lines.
    EXPECT_EQ(lines, (std::vector<std::string>{"reset alpha", "reset alpha alpha", "reset alpha beta",
                                               "reset beta", "reset beta alpha", "reset beta beta",
                                               "reset gamma", "reset gamma alpha", "reset gamma beta"}));
}

TEST_F(Commands, WalksVisitRunnableCommandsOfABranch)
{
    static std::vector<std::string> seen;
    seen.clear();
    auto fn = [](ENTITY_ID id, const char *name, void *) {
        seen.push_back(std::to_string(id) + ":" + name);
        EXPECT_EQ(sDM_GetThreadCtx()->lock_count, 0);
        return 0;
    };
    // With zero flags nothing is filtered out. The order is parent before child and, within an
    // instance, the order of registration.
    EXPECT_EQ(CMD_DoAllBranch(0, 0, 0, nullptr, fn), 0);
    std::string r = std::to_string(radio) + ":", m = std::to_string(modem) + ":";
    EXPECT_EQ(seen, (std::vector<std::string>{"0:show", r + "show", r + "reset", r + "bulk", m + "scan"}));
    seen.clear();
    // The bulk command passes as well, because 0xA00 contains 0x200; show has no flags and drops
    // out.
    EXPECT_EQ(CMD_DoAll(radio, 0x200, 0x200, nullptr, fn), 0);  // flags with 0x200
    EXPECT_EQ(seen, (std::vector<std::string>{r + "reset", r + "bulk"}));
}

TEST_F(Commands, ConfirmationTextsNeedTheirValue)
{
    static const char *text = "This will reset the unit";
    CMD_SetConfirmationTextFunc([](uint32_t id) { return id == 3 ? text : nullptr; });
    // The registered description itself, not a copy: the fields set on it below change what the
    // next queries answer.
    PARAM_BASE *base = sCMD_GetCmdBase("radio", "reset");
    ASSERT_NE(base, nullptr);
    char buf[64];
    EXPECT_EQ(CMD_GetCommandConfirmationText(radio, "reset", "", buf, sizeof buf), -1);  // no id yet
    base->confirm_id = 3;
    EXPECT_EQ(CMD_GetCommandConfirmationText(radio, "reset", nullptr, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, text);
    base->confirm_value = "cold";
    // Once a value is set, the text is given out only for that value; another value or an empty
    // one is refused.
    EXPECT_EQ(CMD_GetCommandConfirmationText(radio, "reset", "warm", buf, sizeof buf), -1);
    EXPECT_EQ(CMD_GetCommandConfirmationText(radio, "reset", "", buf, sizeof buf), -1);
    EXPECT_EQ(CMD_GetCommandConfirmationText(radio, "reset", "cold", buf, sizeof buf), 0);
    // The text needs 24 characters and a NUL. A buffer of 10 makes the call fail instead of
    // getting a shortened text.
    EXPECT_EQ(CMD_GetCommandConfirmationText(radio, "reset", "cold", buf, 10), -1);
    char value[64];
    // This query needs no matching value; it hands out the value together with the text, so the
    // caller can compare for itself.
    EXPECT_EQ(CMD_GetCommandConfirmationData(radio, "reset", value, buf, sizeof buf), 0);
    EXPECT_STREQ(value, "cold");
    EXPECT_STREQ(buf, text);
    // A shell asks for the text before it runs the command, whose run says that a mistyped
    // name is not there: the question alone writes no line.
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(CMD_GetCommandConfirmationText(radio, "nope", "", buf, sizeof buf), -1);
    EXPECT_EQ(test_unit_log_since(mark).find("nope"), std::string::npos);
    EXPECT_EQ(CMD_GetCommandConfirmationData(radio, "nope", value, buf, sizeof buf), -1);
    EXPECT_NE(test_unit_log_since(mark).find("cmd " + std::to_string(radio) + "/nope not found"),
              std::string::npos);
    CMD_SetConfirmationTextFunc(nullptr);
}

TEST_F(Commands, DebugSubCommandsKeepTheFirstOfAName)
{
    // Different results tell which of the two handlers is behind the name after the second
    // registration.
    auto first = [](ENTITY_ID, int, char **) { return 11; };
    auto second = [](ENTITY_ID, int, char **) { return 22; };
    ASSERT_EQ(CMD_AddDebugCommand("pools", "show pools", first, nullptr), 0);
    size_t mark = test_unit_log_mark();
    // Unlike a global command, which a second registration replaces, a debug name stays with its
    // first owner and the newcomer gets -1.
    EXPECT_EQ(CMD_AddDebugCommand("pools", "again", second, nullptr), -1);
    EXPECT_NE(test_unit_log_since(mark).find("debug pools already exist"), std::string::npos);
    EXPECT_EQ(sCMD_DebugExec("pools", 0, 0, nullptr), 11);
    EXPECT_EQ(sCMD_DebugExec("nope", 0, 0, nullptr), -1);
    char name[MAX_NAME_LEN];
    const char *info = nullptr;
    // The walk starts at 0, and the iterator is handed back unchanged for the next entry. With one
    // name registered, the second step already reports the end.
    uint64_t it = 0;
    ASSERT_EQ(sCMD_DebugGetNext(name, &info, &it), 0);
    EXPECT_STREQ(name, "pools");
    EXPECT_STREQ(info, "show pools");
    EXPECT_EQ(sCMD_DebugGetNext(name, &info, &it), -1);
}
