/*
 * Checks the helpers for running programs, finding processes, opening files, editing config files
 * and reading statistics and packages against real processes and files, by return code, file bytes
 * and log lines. Most helpers take paths as the unit sees them, such as "/etc/a.conf", while the
 * tests prepare and read the same files through unit_path. Service and mount commands are read
 * back from a record file in the unit root. The Services and Mounts tests both expect that record
 * to start empty, so they need separate unit roots. One text full of shell and sed characters goes
 * through services, mounts and edits and has to come out literally.
 */
#include "util/util_linux.h"

#include "support/test_support.h"
#include "util/unit_pidof.h"
#include "util/unit_root.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <fcntl.h>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <ctime>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A caller text that a shell would take apart: quotes, separators, substitutions,
// a newline and the characters special to sed.
const std::string hostile =
    "a'b\"c; touch /tmp/qomd-pwned1 $(touch /tmp/qomd-pwned2) `touch /tmp/qomd-pwned3` & \\1 / .*[x]^$\nsecond";

// The three names are those the touch commands inside hostile would make: one after a semicolon,
// one in $( ), one in backquotes. If one exists, a shell has taken the text apart. They lie in the
// machine's own /tmp, so a file left there by an earlier run fails the check too.
bool no_pwned_files()
{
    for (const char *f : {"/tmp/qomd-pwned1", "/tmp/qomd-pwned2", "/tmp/qomd-pwned3"})
        if (access(f, F_OK) == 0)
            return false;
    return true;
}

// A directory of stand-in programs placed first on PATH.
std::string fake_bin()
{
    std::string dir = unit_path("/fakebin");
    unit_mkdirs(dir);
    setenv("PATH", (dir + ":" + getenv("PATH")).c_str(), 1);
    return dir;
}

// fake_bin has to run first, since it makes the folder and puts it on PATH. A second call with the
// same name replaces the script, which lets a test loop over several outputs of one program.
void fake_program(const std::string &name, const std::string &script)
{
    std::string path = unit_path("/fakebin/") + name;
    test_write_file(path, "#!/bin/sh\n" + script);
    // Without the execute bit a PATH search would pass this file over and run the machine's own
    // program.
    chmod(path.c_str(), 0755);
}

// An empty text means that no command was recorded, which is how the tests prove that a refused
// call ran nothing.
std::string machine_commands() { return test_read_file(unit_path("/var/log/machine_commands")); }

}  // namespace

TEST(RunPrograms, SystemUnmaskedGivesRawStatusAndUnblocksSignals)
{
    // The result is the raw wait status, with the exit code in its second byte: exit 2 gives 2 <<
    // 8 = 512.
    EXPECT_EQ(system_unmasked("exit 2"), 512);
    EXPECT_EQ(system_unmasked("true"), 0);

    // The caller blocks SIGTERM; the command must still die of it.
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &old);
    // A blocked signal stays blocked across fork and exec. If the helper left the mask alone, the
    // kill would stay pending, the shell would go on to "exit 0" and the status would be 0 instead
    // of a death by SIGTERM.
    int status = system_unmasked("kill -TERM $$; exit 0");
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(RunPrograms, SystemUnblockedReportsExitCodesAndExecFailures)
{
    size_t mark = test_unit_log_mark();
    // Writable arrays rather than literals, because the argument vectors are made of plain char
    // pointers.
    char sh[] = "/bin/sh", c[] = "-c", ok_cmd[] = "exit 0", bad_cmd[] = "exit 3";
    char *ok_argv[] = {sh, c, ok_cmd, nullptr};
    char *bad_argv[] = {sh, c, bad_cmd, nullptr};
    char missing[] = "/nonexistent/prog", arg[] = "x";
    char *missing_argv[] = {missing, arg, nullptr};
    char *env[] = {nullptr};
    // The caller learns only 0 or -1 here; which exit code or exec error lay behind a -1 is found
    // in the log lines checked below.
    EXPECT_EQ(system_unblocked(ok_argv, env), 0);
    EXPECT_EQ(system_unblocked(bad_argv, env), -1);
    EXPECT_EQ(system_unblocked(missing_argv, env), -1);
    std::string log = test_unit_log_since(mark);
    EXPECT_NE(log.find("system_unblocked: WEXITSTATUS(status) = 3\n"), std::string::npos) << log;
    EXPECT_NE(log.find("system_unblocked: execve failed:/nonexistent/prog,x\n"), std::string::npos) << log;
    // A program that cannot be executed leaves two lines: the failed execve with its argument
    // vector joined by commas, then the 127 with which the child ended.
    EXPECT_NE(log.find("system_unblocked: WEXITSTATUS(status) = 127\n"), std::string::npos) << log;
}

TEST(RunPrograms, SpawnPipedRunsWithoutTheCallersMaskAndReportsWhatCannotRun)
{
    // The caller blocks SIGTERM and ignores SIGPIPE: the child has neither.
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &old);
    struct sigaction ign = {}, old_pipe = {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old_pipe);
    int in[2], out[2];
    // O_CLOEXEC keeps this side's pipe ends out of the executed program, so that it holds only the
    // two ends it is given as input and output.
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    // /proc/self is grep's own entry here, not the shell's. That serves as well, because grep
    // inherits the blocked and ignored signals from the shell that started it.
    const char *const argv[] = {"sh", "-c", "read line; echo \"got $line\"; grep -E '^(SigBlk|SigIgn)' /proc/self/status",
                                nullptr};
    pid_t pid = util_spawn_piped(argv, 1, in[0], out[1]);
    // The handler and the mask are put back before the first assertion that could leave the test,
    // so a failed start does not leave SIGPIPE ignored or SIGTERM blocked for the process.
    sigaction(SIGPIPE, &old_pipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_GT(pid, 0);
    close(in[0]);
    // This copy of the writing end has to go before the read loop: while it is open, read never
    // reports the end of the output and the loop would wait for ever.
    close(out[1]);
    ASSERT_EQ(write(in[1], "word\n", 5), 5);
    close(in[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    close(out[0]);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text.substr(0, 9), "got word\n") << text;
    EXPECT_NE(text.find("SigBlk:\t0000000000000000\n"), std::string::npos) << text;
    // SIGPIPE is signal 13: bit 12 of the ignored set.
    size_t ig = text.find("SigIgn:\t");
    ASSERT_NE(ig, std::string::npos) << text;
    // The value starts 8 characters on, after "SigIgn:" and the tab, and is 16 hex digits long.
    // Other ignored signals are allowed; only SIGPIPE's bit, 0x1000, has to be clear.
    EXPECT_EQ(std::stoull(text.substr(ig + 8, 16), nullptr, 16) & (1ull << 12), 0u) << text;

    const char *const missing[] = {"/nonexistent/prog", nullptr};
    errno = 0;
    // A failed exec reaches the caller as -1 with errno set, not as a child that ends with 127, so
    // there is no process to wait for.
    EXPECT_EQ(util_spawn_piped(missing, 0, -1, -1), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(RunPrograms, AMissingProgramIsHeldUntilItsScriptChanges)
{
    // 127: no such program; 5: an init script's "not installed". Others are plain failures.
    EXPECT_EQ(util_status_not_installed(127 << 8), 1);
    EXPECT_EQ(util_status_not_installed(5 << 8), 1);
    // These are raw statuses: 126 is a program that was found but could not be run, -1 a failed
    // call, and a bare SIGKILL (9 in the low byte) a death by signal. None of them says that the
    // program is missing.
    for (int status : {0, 1 << 8, 126 << 8, -1, SIGKILL})
        EXPECT_EQ(util_status_not_installed(status), 0) << status;

    std::string script = unit_path("/etc/init.d/held-service");
    unit_mkdirs(unit_path("/etc/init.d"));
    test_write_file(script, "#!/bin/sh\nexit 5\n");
    UtilMissingProgram note;
    EXPECT_FALSE(note.holds());
    // The second script does not exist yet. It is watched all the same, so that its appearance can
    // end the hold further down.
    note.note(5 << 8, {"/etc/init.d/held-service", "/etc/init.d/absent-service"});
    EXPECT_TRUE(note.holds());
    // Asked twice on purpose: asking must not use the note up.
    EXPECT_TRUE(note.holds());
    // The script is rewritten (the program installed): the note goes.
    test_write_file(script, "#!/bin/sh\nexit 0\n# installed\n");
    EXPECT_FALSE(note.holds());
    note.note(5 << 8, {"/etc/init.d/held-service", "/etc/init.d/absent-service"});
    EXPECT_TRUE(note.holds());
    // A script that appears counts as a change too.
    test_write_file(unit_path("/etc/init.d/absent-service"), "#!/bin/sh\n");
    EXPECT_FALSE(note.holds());
    note.note(5 << 8, {"/etc/init.d/held-service"});
    note.clear();
    EXPECT_FALSE(note.holds());
    note.note(5 << 8, {"/etc/init.d/held-service"});
    // A later ordinary failure (exit 1) ends the hold of the note before it, since the program
    // evidently ran.
    note.note(1 << 8, {"/etc/init.d/held-service"});
    EXPECT_FALSE(note.holds());
}

TEST(RunPrograms, RunShellCmndKeepsTheFirst8191Bytes)
{
    int status = -1, size = 0;
    // The reader stops at 8191 bytes, so the writer may die of SIGPIPE: the shell's own
    // status is what this case looks at.
    char *out = run_shell_cmnd("head -c 10000 /dev/zero | tr '\\0' x; exit 0", &status, &size);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out), std::string(8191, 'x'));
    // The size counts the ending NUL: 8191 bytes of text + 1 = 8192. The 10000 bytes written are
    // cut there without an error.
    EXPECT_EQ(size, 8192);
    EXPECT_EQ(status, 0);
    // The buffer belongs to the caller and is released with free, after each call.
    free(out);

    out = run_shell_cmnd("echo hi; exit 4", &status, &size);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "hi\n");
    EXPECT_EQ(status, 4 << 8);
    free(out);
}

TEST(Processes, StatusPidFileAndMemory)
{
    // Three answers are told apart: -3 for an id that cannot be a process, 0 for a living one, -1
    // for one that is gone.
    EXPECT_EQ(process_status(-5), -3);
    EXPECT_EQ(process_status(getpid()), 0);
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    // The child has to be reaped before the next check; until then it is still in the process
    // table as a zombie. Its id is used again below as one that has no memory figure.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(process_status(child), -1);

    unit_mkdirs(unit_path("/var/run"));
    struct Case {
        const char *content;
        int expected;
    } cases[] = {{"1234\n", 1234}, {"0\n", -1}, {"junk", -1}, {nullptr, -1}};
    for (const Case &c : cases) {
        // The file of the case before is removed first, so that the nullptr case really meets a
        // missing file. A pid of 0 counts as no pid, like text that is not a number.
        unlink(unit_path("/var/run/x.pid").c_str());
        if (c.content)
            test_write_file(unit_path("/var/run/x.pid"), c.content);
        EXPECT_EQ(read_pidfile("/var/run/x.pid"), c.expected) << (c.content ? c.content : "(missing)");
    }

    EXPECT_GT(get_proc_mem(getpid()), 0);
    EXPECT_EQ(get_proc_mem(child), 0);
    EXPECT_EQ(util_SetCurThreadPriority(0), 0);
    EXPECT_EQ(util_GetCurThreadPriority(), 0);

    char release[128];
    EXPECT_EQ(get_kernel_release(release, sizeof release), 0);
    EXPECT_GT(strlen(release), 0u);
}

// A stand-in program started with its own argument vector and environment; it waits on
// its input (a pipe this side holds) until killed.
pid_t start_as(const std::string &path, const std::vector<std::string> &args, const std::string &root, int in)
{
    pid_t pid = fork();
    if (pid == 0) {
        // With in = -1 dup2 fails and changes nothing, so the child keeps the test's own standard
        // input. Callers pass -1 for programs that do not wait on the pipe.
        dup2(in, STDIN_FILENO);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // This is the child's whole environment. The root named here marks whose process it is,
        // which the look-ups inside a unit root go by.
        std::string env = "QOMD_ROOT=" + root;
        char *envp[] = {env.data(), nullptr};
        // The file to run and argv[0] are given separately, so one program can run under any name,
        // as the pidof cases need.
        execve(path.c_str(), argv.data(), envp);
        // Reached only when the exec failed. _exit ends the copy at once, without running the test
        // process's exit handlers or flushing its buffers a second time.
        _exit(127);
    }
    return pid;
}

// The ids of the line that are among ours, in the line's order.
std::string ours(const std::string &line, const std::vector<pid_t> &pids)
{
    std::string out, word;
    // The loop runs one step past the end, so that a last word with no separator after it is still
    // handled. For "12 7\n" and our ids {7} the result is "7".
    for (size_t at = 0; at <= line.size(); at++) {
        if (at < line.size() && line[at] != ' ' && line[at] != '\n') {
            word += line[at];
            continue;
        }
        // Ids of other processes are dropped, because the machine may run programs of the same
        // name that the test knows nothing of.
        if (!word.empty() && std::find(pids.begin(), pids.end(), pid_t(std::atol(word.c_str()))) != pids.end())
            out += (out.empty() ? "" : " ") + word;
        word.clear();
    }
    return out;
}

TEST(Processes, PidofIsReadFromProcWithTheProgramsAnswers)
{
    // Programs by path (a hard link and a symbolic link to one, one deleted after its
    // start) and by name (argument forms: a path, a rewritten text, a login shell's,
    // another root's), and an ended child not reaped yet.
    std::string dir = unit_path("/pidof");
    unit_mkdirs(dir);
    std::string a = dir + "/pdf", b = dir + "/pdf-link", c = dir + "/pdf-gone", sym = dir + "/pdf-sym";
    std::string cat = test_read_file("/bin/cat");
    test_write_file(a, cat);
    test_write_file(c, cat);
    ASSERT_EQ(chmod(a.c_str(), 0755), 0);
    ASSERT_EQ(chmod(c.c_str(), 0755), 0);
    // A hard link is the same file under a second path and a symbolic link is a file of its own
    // that points to it; the look-ups by path below answer differently for the two.
    ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
    ASSERT_EQ(symlink(a.c_str(), sym.c_str()), 0);
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    const std::vector<std::string> argv0 = {"./pdf", "/x/y/pdf-zz", "pdf-zz with a space", "-pdf-login", b,
                                            "pdf-gone", "pdf-other"};
    // The order matters: the first seven entries go with argv0 by index, entry 5 runs the file
    // that is deleted later, entry 6 belongs to another root. The last one ends by itself, as cat
    // cannot open its file.
    std::vector<pid_t> pids = {
        start_as(a, {argv0[0]}, unit_root(), in[0]),
        start_as(a, {argv0[1], "-"}, unit_root(), in[0]),
        start_as(a, {argv0[2]}, unit_root(), in[0]),
        start_as(a, {argv0[3]}, unit_root(), in[0]),
        start_as(a, {argv0[4]}, unit_root(), in[0]),
        start_as(c, {argv0[5]}, unit_root(), in[0]),
        start_as(a, {argv0[6]}, "/elsewhere", in[0]),
        start_as(a, {"pdf-ended", "/nonexistent/file"}, unit_root(), -1),
    };
    close(in[0]);
    pid_t ended = pids.back();
    ASSERT_TRUE(test_wait_for([&] {
        std::string stat = test_read_file("/proc/" + std::to_string(ended) + "/stat");
        // The state letter follows the program name in parentheses. The search is from the right,
        // since a name may hold a closing parenthesis itself; Z is a process that has ended but
        // has not been reaped.
        size_t close = stat.rfind(')');
        return close != std::string::npos && stat.compare(close, 4, ") Z ") == 0;
    }));
    // Each one's start is done once its program and its arguments are the new ones: the
    // kernel shows the program before the arguments, and a look between the two sees no
    // arguments (and the program's name as its kernel name).
    ASSERT_TRUE(test_wait_for([&] {
        // The bound leaves out the last entry: an ended process has no program link and no
        // arguments to compare.
        for (size_t i = 0; i + 1 < pids.size(); i++) {
            char exe[4096];
            std::string proc = "/proc/" + std::to_string(pids[i]);
            ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
            if (n <= 0 || std::string(exe, size_t(n)) != (i == 5 ? c : a))
                return false;
            // Arguments in cmdline end with a NUL. Comparing one byte more than the text makes the
            // whole first argument match, so "./pdf" would not pass for a longer name that begins
            // the same way.
            if (test_read_file(proc + "/cmdline").compare(0, argv0[i].size() + 1, argv0[i] + '\0') != 0)
                return false;
        }
        return true;
    }));
    // Deleted only now that the process is known to run it; an earlier unlink could make its exec
    // fail. From here on the kernel's link for that program no longer reads as the plain path.
    ASSERT_EQ(unlink(c.c_str()), 0);

    const char *names[] = {"pdf", "pdf-link", "pdf-gone", "pdf-zz", "/x/y/pdf-zz", "y/pdf-zz", "pdf-login",
                           "pdf-other", "pdf-ended", "x", ""};
    std::vector<std::string> all(std::begin(names), std::end(names));
    for (const std::string &path : {a, b, c, sym, dir + "/../pidof/pdf", dir + "/none"})
        all.push_back(path);
    for (const std::string &name : all) {
        std::string theirs;
        // The real pidof gives the expected answer for each name and path. Both sides go through
        // ours, so processes that come and go elsewhere on the machine cannot make them differ.
        test_run({"pidof", name}, &theirs, {});
        bool ok = false;
        EXPECT_EQ(ours(proc_pidof(name.c_str(), &ok), pids), ours(theirs, pids)) << name;
        EXPECT_TRUE(ok);
    }
    // The answers themselves: by path the program run, whatever its arguments say.
    bool ok = false;
    // Entry 5 runs the other file and entry 7 has ended. Entry 6 is in the list although its root
    // is another one: proc_pidof does not sort by root, get_pidof below does. The ids are expected
    // highest first.
    std::vector<pid_t> running_a = {pids[0], pids[1], pids[2], pids[3], pids[4], pids[6]};
    std::sort(running_a.begin(), running_a.end(), std::greater<pid_t>());
    std::string by_a;
    for (pid_t pid : running_a)
        by_a += (by_a.empty() ? "" : " ") + std::to_string(pid);
    EXPECT_EQ(ours(proc_pidof(a.c_str(), &ok), pids), ours(by_a, pids));
    EXPECT_EQ(ours(proc_pidof(sym.c_str(), &ok), pids), ours(proc_pidof(a.c_str(), &ok), pids));
    // A hard link finds nothing, not even the process whose argv[0] is that very path, because the
    // program was started through the other name. The symbolic link above leads to the file and
    // finds the same processes.
    EXPECT_EQ(ours(proc_pidof(b.c_str(), &ok), pids), "");
    // A program whose file was deleted after its start is still found by its old path.
    EXPECT_EQ(ours(proc_pidof(c.c_str(), &ok), pids), std::to_string(pids[5]));
    // Entry 1 counts because the last part of its first argument is the name. Entry 2, whose first
    // argument goes on after the name with a blank and more text, does not.
    EXPECT_EQ(ours(proc_pidof("pdf-zz", &ok), pids), std::to_string(pids[1]));

    // Inside the unit root, another root's program is not this unit's; the first of the
    // ids fills a short buffer as far as it goes.
    char buf[256];
    EXPECT_EQ(get_pidof("pdf-other", buf, sizeof buf), 0);
    EXPECT_EQ(ours(buf, pids), "");
    EXPECT_EQ(get_pidof("pdf-gone", buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), std::to_string(pids[5]));
    char small[3];
    EXPECT_EQ(get_pidof("pdf-gone", small, sizeof small), 0);
    // Three bytes hold two digits and the NUL, and the call still returns 0: an id of 4321 would
    // come back as "43". A caller has to size its buffer for whole ids.
    EXPECT_EQ(std::string(small), std::to_string(pids[5]).substr(0, 2));
    EXPECT_EQ(get_pidof(nullptr, buf, sizeof buf), -1);
    // Several names from one walk of /proc: each line as get_pidof gives it for the name alone.
    std::vector<const char *> several = {"pdf-other", "pdf-gone", "pdf-zz", a.c_str(), b.c_str(), "x"};
    std::vector<std::string> lines;
    ASSERT_EQ(get_pidof_each(several, &lines), 0);
    ASSERT_EQ(lines.size(), several.size());
    for (size_t i = 0; i < several.size(); i++) {
        ASSERT_EQ(get_pidof(several[i], buf, sizeof buf), 0);
        EXPECT_EQ(lines[i], std::string(buf)) << several[i];
    }

    // The children were forked with this end open and keep their copies, so closing it here does
    // not give them an end of input; the SIGKILL below is what ends them.
    close(in[1]);
    for (pid_t pid : pids) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// Inside a unit root only the unit's own processes are found, reported alive or signalled:
// those started for its root, and those living in the network its daemons share (a daemon
// there may have written over its environment), never the machine's copy of the same
// program; a look-up by path also names the root's copy.
TEST(Processes, InAUnitRootOnlyTheUnitsOwnProcessesCount)
{
    std::string machine = test_make_dir("machine");
    // The copy lies in the unit root at the same absolute path as the machine's program, so a
    // single path names both of them.
    std::string program = machine + "/mprog", copy = unit_path(program.c_str());
    unit_mkdirs(copy.substr(0, copy.rfind('/')));
    std::string cat = test_read_file("/bin/cat");
    for (const std::string &f : {program, copy}) {
        test_write_file(f, cat);
        ASSERT_EQ(chmod(f.c_str(), 0755), 0);
    }
    // The network the unit's daemons share: its holder is the root's.
    unit_mkdirs(unit_path("/var/run"));
    // unshare makes the new network and then executes sleep in the same process, so the pid stays
    // valid for both. The network lasts while sleep runs, 60 seconds at most, and the test has to
    // be done by then.
    pid_t holder = start_as("/usr/bin/unshare", {"unshare", "--net", "/bin/sleep", "60"}, unit_root(), -1);
    // Once the arguments are sleep's, the new network is in place. A process that entered the
    // holder's network earlier could end up in the machine's.
    ASSERT_TRUE(test_wait_for([&] {
        return test_read_file("/proc/" + std::to_string(holder) + "/cmdline").rfind("/bin/sleep", 0) == 0;
    }));
    test_write_file(unit_path("/var/run/unit-net.pid"), std::to_string(holder) + "\n");
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    // An empty root in the environment makes this one the machine's, though it runs the same file
    // as one of the unit's processes.
    pid_t of_machine = start_as(program, {program}, "", in[0]);
    pid_t of_root = start_as(copy, {copy}, unit_root(), in[0]);
    pid_t machines_program_for_root = start_as(program, {program}, unit_root(), in[0]);
    // Its environment names no root either, so only the network it lives in makes it the unit's.
    pid_t in_unit_net = start_as("/usr/bin/nsenter", {"nsenter", "--net=/proc/" + std::to_string(holder) + "/ns/net",
                                                      program},
                                 "", in[0]);
    close(in[0]);
    // Each runs its program once it has exec'ed it: until then it is a copy of this one. The
    // kernel names the new program a moment before it lays out the process's environment,
    // which tells whose the process is: both are waited for.
    auto runs = [](pid_t pid, const std::string &path) {
        char exe[4096];
        ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
        return n > 0 && std::string(exe, size_t(n)) == path &&
               !test_read_file("/proc/" + std::to_string(pid) + "/environ").empty();
    };
    ASSERT_TRUE(test_wait_for([&] {
        return runs(of_machine, program) && runs(of_root, copy) && runs(machines_program_for_root, program) &&
               runs(in_unit_net, program);
    }));
    std::vector<pid_t> pids = {of_machine, of_root, machines_program_for_root, in_unit_net};
    std::vector<pid_t> own = {of_root, machines_program_for_root, in_unit_net};
    std::sort(own.begin(), own.end(), std::greater<pid_t>());
    std::string expected;
    for (pid_t pid : own)
        expected += (expected.empty() ? "" : " ") + std::to_string(pid);
    char buf[256];
    // Path and bare name have to give the same three ids. The path is the machine's, yet the
    // process running the root's copy is among them.
    for (const std::string &name : {program, std::string("mprog")}) {
        ASSERT_EQ(get_pidof(name.c_str(), buf, sizeof buf), 0);
        EXPECT_EQ(ours(buf, pids), expected) << name;
    }
    // The process is alive, but it is reported just as one that does not exist, and signalling it
    // fails with ESRCH. Signal 0 delivers nothing and only asks whether the process could be
    // signalled.
    EXPECT_EQ(process_status(of_machine), -1);
    EXPECT_EQ(util_signal_process(of_machine, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    for (pid_t pid : own) {
        EXPECT_EQ(process_status(pid), 0);
        EXPECT_EQ(util_signal_process(pid, 0), 0);
    }
    close(in[1]);
    pids.push_back(holder);
    for (pid_t pid : pids) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // The holder is dead now, and its number may be given to another process; the file must not go
    // on naming it.
    unlink(unit_path("/var/run/unit-net.pid").c_str());
    test_remove_tree(machine);
}

// A file the daemon writes in a folder every account may write (the unit's tmp): whatever
// another account put under its name first (a link to a file of root's, the account's own
// file, a pipe no one reads, a second name of a file kept elsewhere) is neither followed nor
// written nor waited on, but replaced by a new file of the daemon's; a folder there is an
// error. The daemon's own file is appended to or emptied as asked.
TEST(SharedFolders, AFileAnotherAccountPlantedIsReplacedNeverWritten)
{
    std::string dir = test_make_dir("shared"), kept = test_make_dir("kept");
    // Writable by everyone with the sticky bit, the mode of a usual tmp folder.
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    const std::string secret = kept + "/secret", path = dir + "/download.log";
    struct Case {
        const char *what;
        std::function<void()> plant;
        int flags;
        const char *after;  // the file's text after "new\n" is written; nullptr: refused
    } cases[] = {
        {"a link to a file of root's", [&] { ASSERT_EQ(symlink(secret.c_str(), path.c_str()), 0); }, O_TRUNC, "new\n"},
        {"another account's file",
         [&] {
             test_write_file(path, "theirs\n");
             // Giving the file to another account needs root, so this test has to run as root.
             ASSERT_EQ(chown(path.c_str(), 4711, 4711), 0);
         },
         O_APPEND, "new\n"},
        {"a pipe no one reads", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }, O_TRUNC, "new\n"},
        {"a second name of a file kept elsewhere", [&] { ASSERT_EQ(link(secret.c_str(), path.c_str()), 0); }, O_APPEND,
         "new\n"},
        {"a folder", [&] { ASSERT_EQ(mkdir(path.c_str(), 0777), 0); }, O_TRUNC, nullptr},
        {"the daemon's own file, appended to", [&] { test_write_file(path, "old\n"); }, O_APPEND, "old\nnew\n"},
        {"the daemon's own file, emptied", [&] { test_write_file(path, "old\n"); }, O_TRUNC, "new\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Written before the plant, because the hard link case needs an existing file to link to,
        // and written anew each round so that every case starts from the same text.
        test_write_file(secret, "kept\n");
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        c.plant();
        int fd = util_open_shared_dir_file(path.c_str(), O_WRONLY | c.flags, 0644);
        if (c.after == nullptr) {
            EXPECT_LT(fd, 0);
        } else {
            ASSERT_GE(fd, 0) << strerror(errno);
            EXPECT_EQ(write(fd, "new\n", 4), 4);
            close(fd);
            struct stat st {};
            // lstat rather than stat: a symbolic link left in place would be seen as a link here
            // instead of as the file behind it.
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, geteuid());
            // A count of 1 shows that the planted second name was dropped and a new file made,
            // rather than the shared file opened.
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(test_read_file(path), c.after);
        }
        EXPECT_EQ(test_read_file(secret), "kept\n");
        // rmdir removes the folder case and unlink all others; the call that does not fit simply
        // fails. The name has to be free for the next plant.
        rmdir(path.c_str());
        unlink(path.c_str());
    }
    test_remove_tree(dir);
    test_remove_tree(kept);
}

TEST(Services, ServiceControlRecordsOneArgumentVector)
{
    // An action outside the known range, above or below, and a missing name are refused before
    // anything is recorded.
    EXPECT_EQ(SV_service_control("snmpd", 6), -1);
    EXPECT_EQ(SV_service_control("snmpd", -1), -1);
    EXPECT_EQ(SV_service_control(nullptr, SV_START), -1);
    EXPECT_EQ(machine_commands(), "");

    EXPECT_EQ(SV_service_control("snmpd", SV_RESTART), 0);
    EXPECT_EQ(SV_service_control(hostile.c_str(), SV_CONDRESTART), 0);
    // Each command is one line with tabs between its arguments. Inside an argument a backslash is
    // written twice and a line feed as \n, so the hostile name stays one field of one line, which
    // shows that it was passed as a single argument.
    EXPECT_EQ(machine_commands(),
              "service\tsnmpd\trestart\n"
              "service\ta'b\"c; touch /tmp/qomd-pwned1 $(touch /tmp/qomd-pwned2) `touch /tmp/qomd-pwned3` & "
              "\\\\1 / .*[x]^$\\nsecond\tcondrestart\n");
    EXPECT_TRUE(no_pwned_files());
}

TEST(Mounts, MountPointsAreMadeAndMountsGoThroughTheSeam)
{
    EXPECT_EQ(clean_mountPoint(nullptr, 0), -1);
    // Missing: parent and directory are made.
    EXPECT_EQ(clean_mountPoint("/mnt/nfs", 0), 0);
    struct stat st;
    ASSERT_EQ(stat(unit_path("/mnt/nfs").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Making a missing mount point needs no umount, so nothing is recorded yet.
    EXPECT_EQ(machine_commands(), "");

    // Existing: unmounted (plain or forced).
    EXPECT_EQ(clean_mountPoint("/mnt/nfs", 1), 0);
    EXPECT_EQ(nfs_mount(hostile.c_str(), "/mnt/nfs", NFS_MOUNT_RDONLY), 0);
    // This one call gives the last two records, a plain umount and then the mount; unmounting
    // first clears whatever was mounted there.
    EXPECT_EQ(nfs_clean_mount("srv:/export", "/mnt/nfs", 0), 0);
    std::string mp = unit_path("/mnt/nfs");
    // The second argument 1 of clean_mountPoint shows as -f, and NFS_MOUNT_RDONLY as -r. Mount
    // points are recorded with the unit root in front, the export as the caller gave it.
    EXPECT_EQ(machine_commands(),
              "umount\t-f\t" + mp + "\n" +
                  "mount\t-t\tnfs\t-r\ta'b\"c; touch /tmp/qomd-pwned1 $(touch /tmp/qomd-pwned2) "
                  "`touch /tmp/qomd-pwned3` & \\\\1 / .*[x]^$\\nsecond\t" + mp + "\n" +
                  "umount\t" + mp + "\n" + "mount\t-t\tnfs\tsrv:/export\t" + mp + "\n");
    EXPECT_TRUE(no_pwned_files());
}

TEST(Locks, FlockIsExclusiveUntilReleased)
{
    EXPECT_EQ(util_flock("/etc/missing.conf"), -1);
    unit_mkdirs(unit_path("/etc"));
    test_write_file(unit_path("/etc/locked.conf"), "x\n");
    int fd = util_flock("/etc/locked.conf");
    ASSERT_GE(fd, 0);
    // flock belongs to an open file description, not to a process, so a second open in this same
    // process is enough to meet the lock.
    int other = open(unit_path("/etc/locked.conf").c_str(), O_RDWR);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(util_funlock("/etc/locked.conf", fd), 0);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
}

TEST(ConfigFiles, FindLineAndOccurrences)
{
    unit_mkdirs(unit_path("/etc"));
    test_write_file(unit_path("/etc/a.conf"), "# server x\nserver one\nport 1\nserver two\n");
    char line[64];
    EXPECT_EQ(find_line("server", line, "/etc/a.conf", sizeof line), 0);
    EXPECT_STREQ(line, "server one\n");
    EXPECT_EQ(find_line("nothing", line, "/etc/a.conf", sizeof line), -1);
    EXPECT_EQ(find_line("server", line, "/etc/none.conf", sizeof line), -2);
    // A path already inside the unit root is taken as it is.
    EXPECT_EQ(find_line("port", line, unit_path("/etc/a.conf").c_str(), sizeof line), 0);

    EXPECT_EQ(find_line_occurrence("server", line, sizeof line, 2, "/etc/a.conf"), 4);
    EXPECT_STREQ(line, "server two\n");
    EXPECT_EQ(find_line_occurrence("server", line, sizeof line, 3, "/etc/a.conf"), -1);
    EXPECT_EQ(find_line_occurrence("server", line, sizeof line, 1, "/etc/none.conf"), -1);
}

TEST(ConfigFiles, FindConfigLineMatchesKeyPrefixAndSkipsComments)
{
    struct Case {
        const char *text;
        int rc;
        const char *value;
        int line_no;
    } cases[] = {
        {"port = 161\n", 0, "161", 1},
        {"#port = 161\n", -1, "", 1},
        {"portable = 5\n", 0, "5", 1},
        {"# c\nother 1\n  port=162 extra\n", 0, "162", 3},
        {"port\n", 0, "", 1},
        {"", -1, "", 0},
    };
    unit_mkdirs(unit_path("/etc"));
    for (const Case &c : cases) {
        test_write_file(unit_path("/etc/snmp.conf"), c.text);
        FILE *f = fopen(unit_path("/etc/snmp.conf").c_str(), "r");
        ASSERT_NE(f, nullptr);
        char *line = nullptr;
        int line_no = 0;
        EXPECT_EQ(find_config_line(&line, &line_no, "port", '=', f), c.rc) << c.text;
        // A line is handed back even when nothing was found, as an empty text, and the caller
        // frees it in every case.
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line, c.value) << c.text;
        // The number counts the lines read: 3 when the match is on the third line, 1 when a single
        // line was read without a match, 0 for an empty file.
        EXPECT_EQ(line_no, c.line_no) << c.text;
        free(line);
        fclose(f);
    }
}

TEST(ConfigFiles, AppendLineWritesTheNewlineFirst)
{
    unit_mkdirs(unit_path("/etc"));
    test_write_file(unit_path("/etc/b.conf"), "one\n");
    FILE *f = fopen(unit_path("/etc/b.conf").c_str(), "r+");
    ASSERT_NE(f, nullptr);
    // The file is open at its start, yet the text lands at the end. The line feed goes before the
    // text and none after it, so a file that already ended with one gains an empty line.
    EXPECT_GE(append_line("two", f), 0);
    fclose(f);
    EXPECT_EQ(test_read_file(unit_path("/etc/b.conf")), "one\n\ntwo");
}

TEST(ConfigFiles, SedEditsTakeCallerTextsLiterally)
{
    unit_mkdirs(unit_path("/etc"));
    const std::string file = unit_path("/etc/c.conf");
    const std::string second = hostile.substr(hostile.find('\n') + 1);
    const std::string first = hostile.substr(0, hostile.find('\n'));

    test_write_file(file, "l1\nl2\nl3\n");
    EXPECT_EQ(replace_line(2, hostile.c_str(), "/etc/c.conf"), 0);
    EXPECT_EQ(test_read_file(file), "l1\n" + hostile + "\nl3\n");
    EXPECT_EQ(replace_line(2, "  kept lead", "/etc/c.conf"), 0);
    EXPECT_EQ(test_read_file(file), "l1\n  kept lead\nsecond\nl3\n");

    test_write_file(file, "key = 1\nkey=2\nkeyx = 3\nother\n");
    // The key has to be the whole word before the sign: "key = 1" and "key=2" are both replaced,
    // "keyx = 3" is not. find_config_line above would take a longer key that begins the same way.
    EXPECT_EQ(find_and_replace_line("key", hostile.c_str(), "/etc/c.conf"), 0);
    EXPECT_EQ(test_read_file(file), hostile + "\n" + hostile + "\nkeyx = 3\nother\n");

    // The prefix is a literal, not a pattern.
    test_write_file(file, ".*[x]^$ a\nzz b\n");
    EXPECT_EQ(find_text_and_replace_line(".*[x]^$", "new", "/etc/c.conf"), 0);
    EXPECT_EQ(test_read_file(file), "new\nzz b\n");

    test_write_file(file, "a.b rest\naXb rest\n");
    // Only the matched text is exchanged and the rest of the line stays. "aXb rest" is left alone,
    // since the dot is a plain character here and not a pattern.
    EXPECT_EQ(find_text_and_replace_text("a.b", hostile.c_str(), "/etc/c.conf"), 0);
    EXPECT_EQ(test_read_file(file), hostile + " rest\naXb rest\n");

    EXPECT_NE(find_and_replace_line("key", "x", "/etc/none/c.conf"), 0);
    EXPECT_LT(replace_line(1, "x", "/etc/none/c.conf"), 0);
    EXPECT_EQ(replace_line(0, "x", "/etc/c.conf"), -1);
    EXPECT_EQ(find_and_replace_line(nullptr, "x", "/etc/c.conf"), 1);
    EXPECT_TRUE(no_pwned_files());
}

TEST(ConfigFiles, ReplaceTagLinesAppendsOrReplacesTheBlock)
{
    unit_mkdirs(unit_path("/etc"));
    const std::string file = unit_path("/etc/ntp.conf");
    const char *lines[] = {"server 10.0.0.1", "server 10.0.0.2"};

    test_write_file(file, "driftfile x\n");
    // With no tagged line in the file the block goes to the end after two added line feeds, and
    // the result is 1.
    EXPECT_EQ(replace_tag_lines("server", lines, 2, "/etc/ntp.conf", 0), 1);
    EXPECT_EQ(test_read_file(file), "driftfile x\n\n\nserver 10.0.0.1\nserver 10.0.0.2\n");

    test_write_file(file, "a\n  server old1\n#server old2\nb\nserver old3\n\nc\n");
    struct stat before, after;
    stat(file.c_str(), &before);
    // Indented, commented and plain lines all count as tagged, three here. The new block stands
    // where the first one was, the others vanish, and the last argument 1 puts a # before each new
    // line.
    EXPECT_EQ(replace_tag_lines("server", lines, 2, "/etc/ntp.conf", 1), 3);
    EXPECT_EQ(test_read_file(file), "a\n#server 10.0.0.1\n#server 10.0.0.2\nb\n\nc\n");
    stat(file.c_str(), &after);
    // The same inode shows that the file was rewritten in place and not replaced by a new one, so
    // its owner, mode and other links hold.
    EXPECT_EQ(before.st_ino, after.st_ino);

    test_write_file(file, "x\n");
    EXPECT_EQ(replace_tag_lines("server", lines, 2, "/etc/ntp.conf", 1), 1);
    EXPECT_EQ(test_read_file(file), "x\n\n\n#server 10.0.0.1\n#server 10.0.0.2\n");

    // A missing file is made.
    EXPECT_EQ(replace_tag_lines("server", lines, 1, "/etc/new.conf", 0), 1);
    EXPECT_EQ(test_read_file(unit_path("/etc/new.conf")), "\n\nserver 10.0.0.1\n");

    // No backup stays behind.
    DIR *d = opendir(unit_path("/etc").c_str());
    for (struct dirent *e; (e = readdir(d)) != nullptr;)
        EXPECT_EQ(std::string(e->d_name).find(".cp."), std::string::npos) << e->d_name;
    closedir(d);
}

TEST(ConfigFiles, SetTagCommentTogglesExactlyOneHash)
{
    unit_mkdirs(unit_path("/etc"));
    const std::string file = unit_path("/etc/ntp.conf");
    test_write_file(file, "#server a\nserver b\nother\n");
    // The result counts the tagged lines, not the changed ones: 2, though "server b" had no # to
    // remove.
    EXPECT_EQ(set_tag_comment("server", "/etc/ntp.conf", 0), 2);
    EXPECT_EQ(test_read_file(file), "server a\nserver b\nother\n");
    EXPECT_EQ(set_tag_comment("server", "/etc/ntp.conf", 1), 2);
    EXPECT_EQ(test_read_file(file), "#server a\n#server b\nother\n");
    // Commenting lines that are commented already adds no second #, so the call can be repeated.
    EXPECT_EQ(set_tag_comment("server", "/etc/ntp.conf", 1), 2);
    EXPECT_EQ(test_read_file(file), "#server a\n#server b\nother\n");
    EXPECT_EQ(set_tag_comment("nothing", "/etc/ntp.conf", 1), 0);
    EXPECT_EQ(test_read_file(file), "#server a\n#server b\nother\n");
}

TEST(Statistics, CpuUseFromMpstatIdleColumn)
{
    fake_bin();
    const char *head = "Linux 6.1.0 (host) \t12/14/26 \t_x86_64_\t(8 CPU)\n\n";
    struct Case {
        const char *table;
        int expected;
    } cases[] = {
        {"08:19:00     CPU    %usr   %nice    %sys %iowait    %irq   %soft  %steal  %guest  %gnice   %idle\n"
         "08:19:00     all    1.00    0.00    1.70    0.00    0.00    0.00    0.00    0.00    0.00   97.30\n",
         3},
        {"08:19:00 AM  CPU    %usr   %nice    %sys %iowait    %irq   %soft  %steal  %guest  %gnice   %idle\n"
         "08:19:00 AM  all   99.00    0.00    1.00    0.00    0.00    0.00    0.00    0.00    0.00    0.00\n",
         100},
        {"08:19:00     CPU    %usr   %nice    %sys\n08:19:00     all    1.00    0.00    1.70\n", -1},
        {"08:19:00     CPU    %usr   %idle\n", -1},
    };
    for (const Case &c : cases) {
        // The quoted 'EOF' keeps the shell from expanding anything in the table, which reaches the
        // reader as written.
        fake_program("mpstat", std::string("cat <<'EOF'\n") + head + c.table + "EOF\n");
        // In the first case the idle share is 97.30, and the remaining 2.70 comes back as 3, so
        // the fraction is not simply cut off. The second table has an extra AM word in both its
        // lines, which must not shift the column read.
        EXPECT_EQ(UTIL_GetCPUUtilization(), c.expected) << c.table;
    }
    std::string log = test_unit_log();
    // The two tables that give -1 fail for different reasons, each with its own line: the third
    // has no %idle column, the fourth has the column but no row of figures.
    EXPECT_NE(log.find("did not find %idle flag in mpstat: "), std::string::npos) << log;
    EXPECT_NE(log.find("cannot get cpu idle : "), std::string::npos) << log;
}

TEST(Statistics, MemoryUseFromTheMemLine)
{
    fake_bin();
    fake_program("free", "cat <<'EOF'\n"
                         "               total        used        free      shared  buff/cache   available\n"
                         "Mem:         1000000      273000      500000        1000      227000      700000\n"
                         "Swap:        2000000     1500000      500000\n"
                         "EOF\n");
    // 273000 used of 1000000 is 27.3 percent, given as 27. The Swap line would give 75, so a
    // mix-up of the two lines would show.
    EXPECT_EQ(UTIL_GetMemUtilization(), 27);
    fake_program("free", "echo 'Swap: 1 1 1'\n");
    EXPECT_EQ(UTIL_GetMemUtilization(), -1);
    EXPECT_NE(test_unit_log().find("cannot get total memory : "), std::string::npos);
}

TEST(Statistics, RealToolsAndDiskFigures)
{
    int cpu = UTIL_GetCPUUtilization();
    EXPECT_GE(cpu, 0);
    EXPECT_LE(cpu, 100);
    int mem = UTIL_GetMemUtilization();
    EXPECT_GT(mem, 0);
    EXPECT_LE(mem, 100);

    EXPECT_GT(UTILS_get_free_disk_space(), 0u);
    uint32_t used = 0, free_bytes = 0;
    EXPECT_EQ(UTILS_get_disk_stats(&used, &free_bytes), 0);
    EXPECT_GT(used, 0u);
    EXPECT_GT(free_bytes, 0u);
    EXPECT_EQ(UTILS_get_disk_stats(nullptr, nullptr), 0);
}

TEST(Packages, QueriesReadTheUnitsPackageDatabase)
{
    const std::string top = unit_path("/rpmbuild");
    const std::string db = unit_path("/var/lib/rpm");
    unit_mkdirs(top + "/SPECS");
    unit_mkdirs(db);
    // The two packages differ only in their version and hold the same file. Release 3 is why the
    // version texts below end in "-3".
    auto spec = [&](const char *version) {
        return std::string("Name: tiny\nVersion: ") + version +
               "\nRelease: 3\nSummary: t\nLicense: none\nBuildArch: noarch\n%description\nt\n"
               "%install\nmkdir -p %{buildroot}/usr/local/lib\necho hi > %{buildroot}/usr/local/lib/tiny.dat\n"
               "%files\n/usr/local/lib/tiny.dat\n";
    };
    std::string out;
    // Before any database exists nothing is found.
    char version[32] = "unchanged", itime[32] = "unchanged";
    EXPECT_EQ(find_rpmdb_package_info("tiny", version, sizeof version, itime, sizeof itime), -1);
    EXPECT_STREQ(version, "unchanged");

    ASSERT_EQ(test_run({"rpm", "--dbpath", db, "--initdb"}, &out), 0) << out;
    // Optional, because the scope has to begin halfway through the loop and be ended by hand
    // before the last part of the test.
    std::optional<RpmdbReadScope> held;
    for (const char *v : {"1.2", "1.4"}) {
        // Install times have one-second steps: the second package is installed later.
        time_t start = time(nullptr);
        test_wait_for([&] { return time(nullptr) > start; }, 5000);
        test_write_file(top + "/SPECS/tiny.spec", spec(v));
        ASSERT_EQ(test_run({"rpmbuild", "--quiet", "--define", "_topdir " + top, "-bb", top + "/SPECS/tiny.spec"},
                           &out),
                  0)
            << out;
        // -i rather than an upgrade leaves the first version installed beside the second, which
        // the count of 2 below relies on. --replacefiles allows both to own the same file, and
        // --justdb leaves the disk untouched.
        ASSERT_EQ(test_run({"rpm", "--dbpath", db, "-i", "--justdb", "--nodeps", "--replacefiles",
                            top + "/RPMS/noarch/tiny-" + v + "-3.noarch.rpm"},
                           &out),
                  0)
            << out;
        if (std::string(v) == "1.2") {
            EXPECT_EQ(find_rpmdb_package_info("tiny", version, sizeof version, itime, sizeof itime), 0);
            EXPECT_STREQ(version, "1.2-3");
            struct tm tm = {};
            const char *end = strptime(itime, "%d/%b/%y-%H:%M:%S", &tm);
            // The time has to match the format to its last character; a text with something left
            // over fails.
            EXPECT_TRUE(end != nullptr && *end == '\0') << itime;
            // The database held open from here on (this count opens it) still shows what rpm
            // installs next.
            held.emplace();
            EXPECT_EQ(rpmdb_count_packages("tiny"), 1);
        }
    }
    EXPECT_EQ(rpmdb_count_packages("tiny"), 2);
    // The latest installed package gives version and time.
    char first_time[32];
    // Kept aside because the next call writes into the same buffer, and the two install times are
    // compared afterwards.
    snprintf(first_time, sizeof first_time, "%s", itime);
    EXPECT_EQ(find_rpmdb_package_info("tiny", version, sizeof version, itime, sizeof itime), 0);
    EXPECT_STREQ(version, "1.4-3");
    EXPECT_STRNE(itime, first_time);
    EXPECT_EQ(rpmdb_count_packages("absent"), 0);
    // Null buffers are accepted, so a caller can ask only whether the package is installed.
    EXPECT_EQ(find_rpmdb_package_info("tiny", nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(find_rpmdb_package_info("absent", version, sizeof version, nullptr, 0), -1);

    char fver[32] = "";
    // Both installed versions own this file, and the answer is the later one's.
    EXPECT_EQ(find_rpmdb_file_version("/usr/local/lib/tiny.dat", fver, sizeof fver), 0);
    EXPECT_STREQ(fver, "1.4-3");
    EXPECT_EQ(find_rpmdb_file_version("/usr/local/lib/none.dat", fver, sizeof fver), -1);

    // Versions kept from a database whose files last changed a while ago (made older here)
    // give way to what rpm erases or installs next.
    held.reset();
    auto tiny = [] {
        char v[32] = "";
        return find_rpmdb_package_info("tiny", v, sizeof v, nullptr, 0) == 0 ? std::string(v) : "not installed";
    };
    auto kept_then = [&](const char *before, const std::vector<std::string> &rpm_words, const char *after) {
        // The shell is needed to expand the *. Setting the database files' times a minute back
        // makes them look long unchanged, so that their answers may be kept.
        ASSERT_EQ(test_run({"/bin/bash", "-c", "touch -m -d '-1 min' " + db + "/*"}, &out), 0) << out;
        EXPECT_EQ(tiny(), before);
        // The second call may be answered from what the first one read; the check after the rpm
        // command then shows that such an answer is not used once the database has changed.
        EXPECT_EQ(tiny(), before);
        std::vector<std::string> words = {"rpm", "--dbpath", db, "--justdb", "--nodeps"};
        words.insert(words.end(), rpm_words.begin(), rpm_words.end());
        ASSERT_EQ(test_run(words, &out), 0) << out;
        EXPECT_EQ(tiny(), after);
    };
    // The order of these three matters, since each starts from what the one before left: both
    // versions, then 1.2 alone, then none. The last shows that a kept "not installed" gives way as
    // well.
    kept_then("1.4-3", {"-e", "tiny-1.4-3"}, "1.2-3");
    kept_then("1.2-3", {"-e", "tiny"}, "not installed");
    kept_then("not installed", {"-i", top + "/RPMS/noarch/tiny-1.4-3.noarch.rpm"}, "1.4-3");
}
