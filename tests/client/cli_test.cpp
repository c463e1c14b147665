// vrexsh as a user or a script drives it: scripts with -s and -i, built-ins, engine
// commands, confirmations, output, reconnection and run-command replies.
#include "client/vrex_client.h"
#include "cli_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST_F(ShellUnit, ScriptOfBuiltinsPrintsTheExactTranscript)
{
    std::string out;
    int rc = shell({"-l", "-s", script("cli-ver\n"
                                       "get x[2]\n"
                                       "set x[2] 7\n"
                                       "\n"
                                       "get x[2]\n"
                                       "get\n"
                                       "cd radio\n"
                                       "get rfu/tx-level\n"
                                       "ls\n"
                                       "cd ../interfaces\n"
                                       "ls\n"
                                       "cd /\n"
                                       "ls\n")},
                   &out);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "1: cli-ver\n"
                   "2.13.7\n"
                   "2: get x[2]\n"
                   "5\n"
                   "3: set x[2] 7\n"
                   "4: \n"
                   "5: get x[2]\n"
                   "7\n"
                   "6: get\n"
                   "parameter name missing\n"
                   "7: cd radio\n"
                   "8: get rfu/tx-level\n"
                   "10\n"
                   "9: ls\n"
                   "rfu - outdoor unit\n"
                   "\n"
                   "10: cd ../interfaces\n"
                   "11: ls\n"
                   "eth-port[1] - port 1\n"
                   "eth-port[2] - port 2\n"
                   "\n"
                   "12: cd /\n"
                   "13: ls\n"
                   "radio - radio interface\n"
                   "interfaces - interfaces\n"
                   "\n");
    EXPECT_EQ(model.sets, std::vector<std::string>{"/x[2]=7"});
    // The shell identified itself as the CLI of this user.
    auto reqs = engine.requests();
    ASSERT_FALSE(reqs.empty());
    // The privilege level is asked for before anything else; the last request then carries level 3
    // along with the client kind and the user's id.
    EXPECT_EQ(reqs[0].func_id, uint32_t(FID_DM_GetPrivilegeLevel));
    EXPECT_EQ(reqs.back().privilege, 3u);
    EXPECT_EQ(reqs.back().client_kind, 1u);
    EXPECT_EQ(reqs.back().uid, uint32_t(getuid()));
}

TEST_F(ShellUnit, ScriptStopsAtTheFirstFailingLineAndExitsOne)
{
    struct Case {
        std::string script, expect_in, expect_not;
        int rc;
    };
    // Where a script stops early, a later cli-ver would have printed 2.13.7, so the absence of
    // that text proves the stop. A failing get is different from a failing set: it prints its
    // message, the next line still runs and the exit status is 0. The overlong line has 5 + 989 +
    // 10 = 1004 characters, five above the limit.
    const Case cases[] = {
        {"get x\nset nope 3\ncli-ver\n", "2: set nope 3\nparameter not found\n", "2.13.7", 1},
        {"set\ncli-ver\n", "parameter name missing\n", "2.13.7", 1},
        {"set x[1]\ncli-ver\n", "value missing\n", "2.13.7", 1},
        {"cd nowhere\ncli-ver\n", "Entity not exist\n", "2.13.7", 1},
        {"cd ..\ncli-ver\n", "wrong entity path\n", "2.13.7", 1},
        {"cd factory\ncli-ver\n", "Entity not exist\n", "2.13.7", 1},
        {"fail\ncli-ver\n", "command failed\n", "2.13.7", 1},
        {"nosuch\ncli-ver\n", "operation failed\n", "2.13.7", 1},
        {"fail\n", "", "\n2: ", 1},
        {"get nope\ncli-ver\n", "parameter not found\n2: cli-ver\n2.13.7\n", "", 0},
        {"set admin down\nshow brief\n", "shown: show brief\n", "", 0},
        // A line longer than the shell takes is refused whole, never cut into two commands.
        {"echo " + std::string(989, 'a') + "set x[1] 9\ncli-ver\n", "1: line longer than 999 characters refused\n",
         "2.13.7", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        std::string out;
        EXPECT_EQ(shell({"-l", "-s", script(c.script)}, &out), c.rc);
        EXPECT_NE(out.find(c.expect_in), std::string::npos) << out;
        // An empty search text is found at position 0 of whatever is searched, so the check for
        // absence would fail without this condition.
        if (!c.expect_not.empty()) {
            EXPECT_EQ(out.find(c.expect_not), std::string::npos) << out;
        }
    }
    // The cases share one model and their changes add up: "down" comes from the case that sets
    // admin, and x still holds the value the fixture gave it.
    EXPECT_EQ(model.param("/admin")->value, "down");
    EXPECT_EQ(model.param("/x")->value, "5") << "the refused line set nothing";
}

TEST_F(ShellUnit, BufferValueIsTheRestOfTheLineAfterTheParameterWord)
{
    std::string out;
    // Exactly one space after the parameter word is dropped as the separator; the rest is kept as
    // typed. With three spaces after "et" the stored value therefore starts with two, and get
    // prints them back.
    ASSERT_EQ(shell({"-l", "-s", script("set et two words\nset   et   spaced  out\nget et\n")}, &out), 0) << out;
    // "et" is looked for after the command word, never inside "set".
    EXPECT_EQ(model.sets, (std::vector<std::string>{"/et=two words", "/et=  spaced  out"}));
    EXPECT_NE(out.find("3: get et\n  spaced  out\n"), std::string::npos) << out;
}

TEST_F(ShellUnit, ConfirmationAcceptsOnlyYes)
{
    model.instances[0].commands.push_back({"reset-unit", "reset", "The unit will reset.\n", {}, nullptr});
    // Index 2 is the admin parameter, by the order in which the fixture adds the root's
    // parameters.
    model.instances[0].params[2].confirm = "Admin change drops traffic.\n";
    std::string out;
    // The script comes from a file while the answers come from standard input. A refused command
    // does not count as a failure, so cli-ver still runs and the exit status is 0.
    EXPECT_EQ(shell({"-l", "-s", script("reset-unit\ncli-ver\n")}, &out, "y\n"), 0);
    EXPECT_NE(out.find("The unit will reset.\nAre you sure? (yes/no):"), std::string::npos) << out;
    EXPECT_NE(out.find("Operation rejected by user. Type 'yes' to confirm operation\n2: cli-ver"), std::string::npos)
        << out;
    EXPECT_TRUE(model.executed.empty());

    // A refused set, unlike a refused command, ends the script with status 1.
    EXPECT_EQ(shell({"-l", "-s", script("set admin down\n")}, &out, "no\n"), 1);
    EXPECT_NE(out.find("Operation rejected by user. Type 'yes' to confirm operation\n"), std::string::npos);
    EXPECT_TRUE(model.sets.empty());

    // Each confirmation reads its own line of input, so two prompts need two answers. The command
    // reaches the engine with its argument.
    EXPECT_EQ(shell({"-l", "-s", script("reset-unit now\nset admin down\n")}, &out, "yes\nyes\n"), 0) << out;
    EXPECT_EQ(model.executed, std::vector<std::string>{"reset-unit now"});
    EXPECT_EQ(model.sets, std::vector<std::string>{"/admin=down"});
}

TEST_F(ShellUnit, LongOutputReachesThePagerOrStandardOutputWhole)
{
    std::string text;
    for (int i = 0; text.size() < 10000; ++i)
        text += "line " + std::to_string(i) + "\n";
    text.resize(10000);
    model.instances[0].commands.push_back({"big", "", "", {}, [text](FakeConn &c, const std::string &) {
                                               c.print(text);
                                               return 0;
                                           }});
    std::string out;
    ASSERT_EQ(shell({"-l", "-s", script("big\n")}, &out), 0);
    EXPECT_EQ(out, "1: big\n" + text);
    // Through the pager (it copies straight through when its output is no terminal).
    ASSERT_EQ(shell({"-s", script("big\n")}, &out), 0);
    EXPECT_EQ(out, "1: big\n" + text);
}

TEST_F(ShellUnit, HelpListsBuiltinsAndCommandsWithWrappedInfo)
{
    // The name column is 50 characters wide and the info column 30, which together make the 80
    // dashes. A name of 47 characters is followed by three spaces, and the 100 characters of info
    // break into 30, 30, 30 and 10, with each continuation indented by 50.
    std::string name(47, 'c');
    std::string info = std::string(30, 'a') + std::string(30, 'b') + std::string(30, 'c') + std::string(10, 'd');
    model.instances[0].commands.push_back({name, info, "", {}, nullptr});
    model.instances[radio].commands.push_back({"show", "radio show", "", {}, nullptr});
    model.instances[radio].commands.push_back({"tune", "tune it up", "", {}, nullptr});
    std::string out;
    ASSERT_EQ(shell({"-l", "-s", script("help\n")}, &out), 0);
    std::string pad(50, ' ');
    EXPECT_NE(out.find(std::string("Name") + std::string(46, ' ') + "-Info\n" + std::string(80, '-') + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ls" + std::string(48, ' ') + "list entities\n"), std::string::npos) << out;
    EXPECT_NE(out.find(name + "   " + std::string(30, 'a') + "\n" + pad + std::string(30, 'b') + "\n" + pad +
                       std::string(30, 'c') + "\n" + pad + std::string(10, 'd') + "\n"),
              std::string::npos)
        << out;

    // In an instance: its own commands, then the root's that it does not shadow.
    ASSERT_EQ(shell({"-l", "-s", script("cd radio\nhelp\n")}, &out), 0);
    // The spaces after "tune" tie the match to the name column, since the info text "tune it up"
    // has only one. The root's "show" must be missing because the radio has its own, while "fail"
    // still comes from the root, and ".startup" is never listed.
    size_t tune = out.find("tune   ");
    size_t radio_show = out.find("radio show");
    EXPECT_NE(tune, std::string::npos);
    EXPECT_NE(radio_show, std::string::npos);
    EXPECT_EQ(out.find("show the unit"), std::string::npos) << out;
    EXPECT_NE(out.find("always fails"), std::string::npos);
    EXPECT_EQ(out.find(".startup"), std::string::npos);
}

TEST_F(ShellUnit, RadiusUserGetsTheLevelKeptForThem)
{
    model.user_levels["bob"] = 2;
    std::string out;
    // The variable replaces the usual question about the level: the shell fetches the user's
    // credentials at level 4, logs the user in at level 5 and then continues at the 2 stored for
    // bob. At least three requests are needed for the first, second and last to be different ones.
    ASSERT_EQ(shell({"-l", "-s", script("get x\n")}, &out, "", {"LOGNAME_RADIUS=bob"}), 0);
    auto reqs = engine.requests();
    ASSERT_GE(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].func_id, uint32_t(FID_DM_GetUserCred));
    EXPECT_EQ(reqs[0].privilege, 4u);
    EXPECT_EQ(reqs[1].func_id, uint32_t(FID_DM_LoginUser));
    EXPECT_EQ(reqs[1].privilege, 5u);
    EXPECT_EQ(reqs.back().privilege, 2u);
    EXPECT_EQ(engine.count(FID_DM_GetPrivilegeLevel), 0u);
}

TEST_F(ShellUnit, DebugOptionsOfTheHiddenCommand)
{
    if (getgid() != 0)
        GTEST_SKIP() << "the privilege and client options are for group 0";
    std::string out;
    // Both settings last for the lines that follow. The privilege is set before the two reads, so
    // both carry 5; the client kind changes between them, so the first still carries 1 and the
    // second 6.
    ASSERT_EQ(shell({"-s", script("cli_debug privilege 5\nget x\ncli_debug client 6\nget x\ncli_debug\n")}, &out), 0);
    auto reqs = engine.requests();
    std::vector<uint32_t> privileges, kinds;
    for (const FakeRequest &r : reqs)
        if (r.func_id == FID_DM_GetParam) {
            privileges.push_back(r.privilege);
            kinds.push_back(r.client_kind);
        }
    EXPECT_EQ(privileges, (std::vector<uint32_t>{5, 5}));
    EXPECT_EQ(kinds, (std::vector<uint32_t>{1, 6}));
    EXPECT_EQ(engine.count(FID_CMD_ExecCommand), 0u);  // never sent to the engine
}

TEST_F(ShellUnit, DaemonDownSaysPleaseWaitOnceAndReconnects)
{
    engine.stop();
    // The shell starts with the engine down; the engine comes up once the shell has
    // said so, while it keeps retrying.
    std::string out_path = unit_path("/shell.out");
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        // The child must drop its copy of the write end, or its standard input would never reach
        // the end and the shell would not finish.
        close(in[1]);
        execl(vrexsh().c_str(), "vrexsh", "-l", nullptr);
        // If the program can't be started, the child must leave at once and not return into the
        // test code it shares with the parent.
        _exit(127);
    }
    close(in[0]);
    // Waiting for the message makes sure that the shell has met a missing engine before the new
    // one starts to listen on the same path.
    ASSERT_TRUE(test_wait_for([&] { return test_read_file(out_path).find("Please wait") != std::string::npos; }, 30000));
    FakeEngine later;
    model.install(later);
    model.hold();  // the model as set up, before the handlers read it
    ASSERT_EQ(later.listen_unix(unit_path("/tmp/vrex1")), 0);
    const char lines[] = "cli-ver\nget x[1]\n";
    ASSERT_EQ(write(in[1], lines, sizeof lines - 1), ssize_t(sizeof lines - 1));
    // With the last write end closed, the shell runs the two lines, meets the end of its input and
    // exits with status 0.
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string out = test_read_file(out_path);
    size_t first = out.find("Please wait for application to initialize...\n");
    ASSERT_NE(first, std::string::npos) << out;
    // The search starts just past the first message, so a retry that repeated it would be caught.
    EXPECT_EQ(out.find("Please wait", first + 1), std::string::npos) << out;
    EXPECT_NE(out.find(">cli-ver\n2.13.7\n"), std::string::npos) << out;
    EXPECT_NE(out.find(">get x[1]\n5\n"), std::string::npos) << out;
    // Identified again after the reconnection.
    EXPECT_GE(later.count(FID_DM_GetPrivilegeLevel), 1u);
    later.stop();
}

TEST_F(ShellUnit, RunCommandRepliesRunLocallyAndWriteTheirStatusPrivately)
{
    std::string marker = unit_path("/ran");
    std::string result = unit_path("/tmp/result_7");
    // A plain shell given the second command whole would stop at "exit 3" and write no file. The 3
    // found below shows that vrexsh treats the part that stores the status separately from the
    // command itself.
    model.instances[0].commands.push_back({"runit", "", "", {}, [&](FakeConn &c, const std::string &) {
                                               c.run("echo ran > " + marker);
                                               c.run("exit 3 ; echo $? > " + result + " ; sync ");
                                               return 0;
                                           }});
    std::string out;
    // Scripts ignore run-command replies; the interactive shell runs them.
    ASSERT_EQ(shell({"-l", "-s", script("runit\n")}, &out), 0);
    EXPECT_EQ(access(marker.c_str(), F_OK), -1);
    // With -i the script runs first and the shell then goes on with standard input, where "runit"
    // counts as typed by the user.
    ASSERT_EQ(shell({"-l", "-i", script("cli-ver\n")}, &out, "runit\n"), 0) << out;
    EXPECT_NE(out.find("1: cli-ver\n2.13.7\n"), std::string::npos) << out;
    EXPECT_EQ(test_read_file(marker), "ran\n");
    EXPECT_EQ(test_read_file(result), "3\n");
    struct stat sb;
    ASSERT_EQ(stat(result.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);

    // The status file is never written through a link.
    unlink(result.c_str());
    std::string victim = unit_path("/victim");
    test_write_file(victim, "keep");
    ASSERT_EQ(symlink(victim.c_str(), result.c_str()), 0);
    ASSERT_EQ(shell({"-l"}, &out, "runit\n"), 0);
    EXPECT_EQ(test_read_file(victim), "keep");
}

TEST_F(ShellUnit, RemoteEngineGetsNoShellOnThisTerminal)
{
    // The port is fixed, so the process id picks the third part of the loopback address and lets
    // tests that run side by side listen apart. Process 1234 gives 1234 % 250 + 1 = 235.
    std::string addr = "127.0." + std::to_string(getpid() % 250 + 1) + ".7";
    FakeEngine remote;
    model.install(remote);
    std::string marker = unit_path("/remote-ran");
    // The three replies cover a command that is refused, a ping that is refused because another
    // command follows it, and a program that brings no refusal. The missing marker shows that
    // neither touch ran, and the exit status of 0 shows that a refusal does not end the session.
    model.instances[0].commands.push_back({"runit", "", "", {}, [&](FakeConn &c, const std::string &) {
                                               c.run("touch " + marker);
                                               c.run("ping -c 1 127.0.0.1; touch " + marker);
                                               c.run("/usr/local/sbin/imish");
                                               return 0;
                                           }});
    ASSERT_EQ(remote.listen_tcp(addr, VREX_CLIENT_TCP_PORT), 0);
    std::string out;
    ASSERT_EQ(shell({"-l", "-r", addr}, &out, "cli-ver\nrunit\n"), 0);
    EXPECT_NE(out.find("Welcome\n"), std::string::npos) << out;
    EXPECT_NE(out.find("command refused: touch " + marker + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("command refused: ping -c 1 127.0.0.1; touch"), std::string::npos) << out;
    EXPECT_EQ(out.find("command refused: /usr/local/sbin/imish"), std::string::npos) << out;
    EXPECT_EQ(access(marker.c_str(), F_OK), -1);
    EXPECT_EQ(engine.requests().size(), 0u);  // nothing went to the local engine
    remote.stop();
}

TEST_F(ShellUnit, PromptFromTheEngineAndItsLimit)
{
    // The engine supplies the prompt's pattern. In the expected output \H has become "unit" and \w
    // the current path, which is empty at the root.
    model.env["DPROMPT"] = "\\H:\\w>";
    uint32_t deep = rfu;
    // Four nested names of 50 characters, each with its slash, bring the path to 9 + 4 * 51 = 213
    // characters, too long for a prompt. Going back to the root brings the prompt back, so the
    // failure affects only that one line.
    for (int i = 0; i < 4; ++i)
        deep = model.add(deep, std::string(50, char('a' + i)), "deep");
    std::string out;
    // The mark limits the later search to what this run writes to the log.
    size_t mark = test_unit_log_mark();
    ASSERT_EQ(shell({"-l"}, &out, "cd radio/rfu\ncd /" + model.path(deep) + "\ncd /\n"), 0);
    EXPECT_NE(out.find("unit:>cd radio/rfu\nunit:radio/rfu>cd "), std::string::npos) << out;
    // The deep path does not fit: that line is read without a prompt.
    EXPECT_NE(out.find("\ncd /\nunit:>"), std::string::npos) << out;
    EXPECT_NE(test_unit_log_since(mark).find("(p-rp > MAX_PROMPT_LEN) in ../cli at expand_prompt"), std::string::npos);
}

TEST_F(ShellUnit, OptionsAndBadInput)
{
    std::string out;
    // The unknown option and the -s without a file are both reported, yet the shell still starts
    // and ends normally on its empty input.
    EXPECT_EQ(shell({"-l", "-x", "-s"}, &out, ""), 0);
    EXPECT_NE(out.find("bad argument\n"), std::string::npos) << out;
    EXPECT_NE(out.find("missing argument\n"), std::string::npos) << out;
    // The two bytes lie outside ASCII. In a session they cost a message and the exit status stays
    // 0, while in the script below the same bytes end the run with 1.
    ASSERT_EQ(shell({"-l"}, &out, "get x\xc3\xa9\ncli-ver\n"), 0);
    EXPECT_NE(out.find("Bad character in input line\n"), std::string::npos) << out;
    // Lines from a pipe end the session at their end, with the pager on too.
    ASSERT_EQ(shell({}, &out, "cli-ver\n"), 0);
    EXPECT_NE(out.find("2.13.7\n"), std::string::npos) << out;
    EXPECT_EQ(shell({"-l", "-s", script("cli-ver\nget \xc3\xa9\ncli-ver\n")}, &out), 1);
    EXPECT_EQ(shell({"-l", "-s", unit_path("/no-such-script")}, &out), 1);
    // The client address goes to the engine.
    ASSERT_EQ(shell({"-l", "-s", script("cli-ver\n")}, &out, "", {"SSH_CLIENT=10.1.2.3 5555 22"}), 0);
    bool sent = false;
    for (const FakeRequest &r : engine.requests())
        sent |= r.func_id == FID_DM_SetClientIp && r.str(0) == "10.1.2.3";
    EXPECT_TRUE(sent);
}

}  // namespace

namespace {

// Runs vrexsh as another user (nobody) with the input; its output.
std::string shell_as_nobody(const std::string &vrexsh, const std::string &input)
{
    // The other user has to pass through the unit's root, use its temporary directory and connect
    // to the socket, which needs write permission on the socket file.
    chmod(unit_root().c_str(), 0755);
    chmod(unit_path("/tmp").c_str(), 01777);
    chmod(unit_path("/tmp/vrex1").c_str(), 0666);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(in[1]);
        close(out[0]);
        // The group has to change first: once the user id is no longer root, the process may not
        // change its group.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        execl(vrexsh.c_str(), "vrexsh", "-l", nullptr);
        _exit(127);
    }
    close(in[0]);
    // While the parent held this write end, the read loop below would never see the end of the
    // output.
    close(out[1]);
    ssize_t w = write(in[1], input.data(), input.size());
    (void)w;
    close(in[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    // The output is read to its end before the wait; a child that filled the pipe would otherwise
    // block while the parent waited for it.
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return text;
}

TEST_F(ShellUnit, ExitOpensBashForPrivilegedUsersOnly)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run the shell as another user";
    {
        // The inner scope gives the model up again before the shell runs, so the handlers that
        // answer the shell can use it.
        auto g = model.hold();
        model.level = 3;
    }
    const std::string shell = test_program_for_accounts("src/vrexsh");
    // At level 3 the first "exit" opens bash on the same input: bash runs the echo, the second
    // "exit" returns to vrexsh and cli-ver runs there. This works only while the shell reads no
    // further than its own line. The sum is worked out by bash, so an echo of the input alone
    // could not produce "in-bash-42".
    std::string out = shell_as_nobody(shell, "exit\necho in-bash-$((40+2))\nexit\ncli-ver\n");
    EXPECT_NE(out.find("in-bash-42"), std::string::npos) << out;
    EXPECT_NE(out.find("2.13.7"), std::string::npos) << out;  // back in the shell afterwards
    {
        auto g = model.hold();
        model.level = 2;
    }
    // At level 2 the same word ends the session, so neither the echo nor cli-ver is run by anyone.
    out = shell_as_nobody(shell, "exit\necho in-bash-$((40+2))\ncli-ver\n");
    EXPECT_EQ(out.find("in-bash-42"), std::string::npos) << out;
    EXPECT_EQ(out.find("2.13.7"), std::string::npos) << out;  // the shell ended at "exit"
}

// The shared fixture is not used because it would open the newer socket, and this case needs the
// older one alone.
TEST(ShellOlderEngine, OnlyTheOlderSocketStartsTheOlderShell)
{
    unit_mkdirs(unit_path("/tmp"));
    unit_mkdirs(unit_path("/usr/local/sbin"));
    FakeEngine older;
    ASSERT_EQ(older.listen_unix(unit_path("/tmp/vrex")), 0);
    std::string older_shell = unit_path("/usr/local/sbin/v0_vrexsh");
    test_write_file(older_shell, "#!/bin/sh\necho \"older shell: $*\"\n");
    chmod(older_shell.c_str(), 0755);
    std::string out;
    // The script named here does not exist, which would normally end vrexsh with 1. The status 0
    // and the echoed arguments show that the command line is handed on unchanged before any of it
    // is acted on.
    EXPECT_EQ(test_run({test_build_dir() + "/src/vrexsh", "-l", "-s", unit_path("/nothing")}, &out), 0);
    EXPECT_EQ(out, "older shell: -l -s " + unit_path("/nothing") + "\n");
    older.stop();
}

}  // namespace
