#include "util/util_linux.h"

#include "util/log.h"
#include "util/unit_pidof.h"
#include "util/unit_root.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include <rpm/header.h>
#include <rpm/rpmdb.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmlog.h>
#include <rpm/rpmmacro.h>
#include <rpm/rpmtd.h>
#include <rpm/rpmts.h>

extern char **environ;

#ifndef OK
#define OK 0
#endif

namespace {

// A fixed path under the unit root; a path already inside the root stays as it is.
std::string upath(const char *path)
{
    // The character after the prefix must end a path component. With root "/tmp/u1", the path
    // "/tmp/u1/etc" is returned as it is, while "/tmp/u10/etc" has '0' at that place and is mapped
    // under the root like any other path.
    const std::string &root = unit_root();
    if (!root.empty() && std::strncmp(path, root.c_str(), root.size()) == 0 &&
        (path[root.size()] == '/' || path[root.size()] == '\0'))
        return path;
    return unit_path(path);
}

// ---------------------------------------------------------------------------------------
// Children: fork and exec of an argument vector. Failures between fork and exec come
// back to the parent through a close-on-exec pipe, so the child takes no lock.

enum ChildStage { STAGE_UNMASK = 1, STAGE_SCHED = 2, STAGE_EXEC = 3 };

// One record of the failure pipe. It has a fixed size far below PIPE_BUF, so each write lands
// whole and spawn can read the records back one at a time.
struct ChildReport {
    // A ChildStage value.
    int stage;
    // The errno the child saw at that stage.
    int err;
};

// What spawn needs for one child. All pointers are borrowed and only have to live until spawn
// returns, because the calling thread is suspended until the child has replaced its image or
// exited; arrays local to the caller are enough.
struct Spawn {
    const char *const *argv = nullptr;
    const char *const *envp = nullptr;  // none: the caller's environment
    // When false, argv[0] is taken as the path of the program and PATH is not consulted.
    bool path_search = true;
    // Takes precedence over rr_priority: when both are set, the child runs with SCHED_OTHER at
    // priority 0.
    bool normal_sched = false;
    int rr_priority = 0;  // above 0: the child runs round-robin real-time at that priority
    bool unmask = true;  // else the child keeps the caller's signal mask
    int out_fd = -1;     // becomes the child's standard output
};

// Runs s.argv in a child; the child's pid (or -1) and its failure reports. The child
// borrows this process's memory until its exec (vfork): copying the page tables of a
// large, many-threaded daemon for every short command would cost far more than the
// command. Before exec it only makes system calls and writes its report; every signal
// stays blocked until it has put the caught ones back to their defaults, so none of this
// process's handlers ever runs in the child.
pid_t spawn(const Spawn &s, std::vector<ChildReport> *reports)
{
    // Success is told by silence. A successful exec closes the child's close-on-exec write end, so
    // the parent reads end of file with no record before it; a failed step leaves a record first.
    int ep[2];
    if (pipe2(ep, O_CLOEXEC) != 0)
        return -1;
    // The mask is filled before the vfork so that the child starts with it. The caller's own mask
    // is kept aside for the parent to restore and for a child that asked to keep it.
    sigset_t all, caller;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &caller);
    // The calling thread stands still here until the child calls exec or _exit. The child works on
    // this very stack frame meanwhile, so it must not return from the function or change anything
    // the parent still needs.
    pid_t pid = vfork();
    if (pid == 0) {
        // Descriptor tables are separate even though memory is shared, so this closes only the
        // child's copy of the read end.
        close(ep[0]);
        auto report = [&](int stage, int err) {
            ChildReport r = {stage, err};
            ssize_t w = write(ep[1], &r, sizeof r);
            (void)w;
        };
        // Exec would reset caught signals by itself, but the mask is opened before exec, and a
        // signal arriving in that gap would run a handler on the parent's memory. Ignored signals
        // are left alone and stay ignored in the new program.
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction sa;
            if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN) {
                sa.sa_handler = SIG_DFL;
                sa.sa_flags = 0;
                sigemptyset(&sa.sa_mask);
                sigaction(sig, &sa, nullptr);
            }
        }
        // A failure here is reported but does not stop the child; it goes on to exec. A scheduling
        // failure below, in contrast, ends it with 126 before the program runs.
        if (s.unmask) {
            if (unmask_signals() != 0)
                report(STAGE_UNMASK, errno);
        } else {
            pthread_sigmask(SIG_SETMASK, &caller, nullptr);
        }
        // Left out altogether when neither is asked for, in which case the child inherits the
        // policy and priority of the calling thread.
        if (s.normal_sched || s.rr_priority > 0) {
            struct sched_param sp = {};
            sp.sched_priority = s.normal_sched ? 0 : s.rr_priority;
            if (sched_setscheduler(0, s.normal_sched ? SCHED_OTHER : SCHED_RR, &sp) != 0) {
                report(STAGE_SCHED, errno);
                _exit(126);
            }
        }
        if (s.out_fd >= 0 && s.out_fd != 1) {
            dup2(s.out_fd, 1);
            close(s.out_fd);
        }
        char *const *av = const_cast<char *const *>(s.argv);
        char *const *ev = s.envp ? const_cast<char *const *>(s.envp) : environ;
        if (s.path_search)
            execvpe(av[0], av, ev);
        else
            execve(av[0], av, ev);
        // Reached only when exec failed, for whatever reason. Code 127 is the shell's own for a
        // command it cannot find, and util_status_not_installed looks for it. _exit is needed
        // because exit would run the parent's atexit handlers and flush its stdio buffers from the
        // shared memory.
        report(STAGE_EXEC, errno);
        _exit(127);
    }
    pthread_sigmask(SIG_SETMASK, &caller, nullptr);
    // Has to come before the read loop: while the parent itself holds a write end, the loop would
    // never see end of file.
    close(ep[1]);
    // A caller that passes no vector learns of a failed step only through the exit status, 126 or
    // 127.
    if (pid > 0 && reports != nullptr) {
        ChildReport r;
        while (true) {
            // One child can leave two records, for example a failed unmask followed by a failed
            // exec, so reading goes on to end of file.
            ssize_t n = read(ep[0], &r, sizeof r);
            if (n == ssize_t(sizeof r))
                reports->push_back(r);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
    }
    close(ep[0]);
    return pid;
}

// Waits for a child, repeating after EINTR; the raw status or -1.
int wait_child(pid_t pid, const char *who)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR)
            continue;
        log_err("%s: waitpid failed: %s\n", who, strerror(errno));
        return -1;
    }
    return status;
}

// Gives the raw wait status, not the exit code: a program that exits with 1 yields 256, and one
// that could not be executed yields 127 * 256 = 32512.
int run_argv(const char *const argv[], const char *who, bool unmask = true)
{
    Spawn s;
    s.argv = argv;
    s.unmask = unmask;
    pid_t pid = spawn(s, nullptr);
    if (pid < 0) {
        log_err("%s: fork failed", who);
        return -1;
    }
    return wait_child(pid, who);
}

// Runs argv with its output read into out (at most limit bytes kept) under the C locale,
// so numbers are printed the one way the parsers read them; the raw status or -1.
int capture_argv(const char *const argv[], std::string *out, size_t limit)
{
    // Both ends are close-on-exec, so a program started by another thread at the same moment does
    // not keep the write end open and hold back the end of file.
    int op[2];
    if (pipe2(op, O_CLOEXEC) != 0)
        return -1;
    // Built before spawn, since the child must not allocate memory. The entries point into environ
    // and are not copied.
    std::vector<const char *> env;
    for (char **e = environ; e && *e; ++e)
        if (std::strncmp(*e, "LC_ALL=", 7) != 0)
            env.push_back(*e);
    // LC_ALL overrides LANG and the other LC_ variables. The caller's own setting was left out
    // above, so the child sees exactly one.
    env.push_back("LC_ALL=C");
    env.push_back(nullptr);
    Spawn s;
    s.argv = argv;
    s.envp = env.data();
    s.out_fd = op[1];
    // The child's copy of op[1] survives exec through dup2 only.
    std::vector<ChildReport> reports;
    pid_t pid = spawn(s, &reports);
    // Without this the read loop would wait forever for an end of file that the parent's own write
    // end prevents.
    close(op[1]);
    if (pid < 0) {
        close(op[0]);
        return -1;
    }
    char buf[4096];
    ssize_t n;
    // Reading goes on after the limit is reached, with the surplus dropped, so the child never
    // blocks on a full pipe and its exit status stays its own. With limit 10 and 8 bytes kept, a
    // read of 5 adds 2.
    while ((n = read(op[0], buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (out->size() < limit)
            out->append(buf, std::min(size_t(n), limit - out->size()));
    }
    close(op[0]);
    // The child is reaped before the reports are looked at, so one whose exec failed does not stay
    // behind as a zombie.
    int status = wait_child(pid, argv[0]);
    for (const ChildReport &r : reports)
        if (r.stage == STAGE_EXEC) {
            // Separates "could not be started" from a program that itself exits with 127, and
            // gives callers that log with %m the reason of the failed exec.
            errno = r.err;
            return -1;
        }
    return status;
}

// ---------------------------------------------------------------------------------------
// sed texts: every caller text is escaped so that it stays a literal.

// A literal inside a basic regular expression delimited by '/'.
std::string sed_regex(const char *text)
{
    // A newline becomes the two characters \n, which sed reads as a newline inside a pattern; the
    // special characters and the delimiter get a backslash. "a.b/c" becomes "a\.b\/c".
    std::string r;
    for (const char *p = text; *p; ++p) {
        if (*p == '\n') {
            r += "\\n";
            continue;
        }
        if (std::strchr("\\.*[]^$/", *p))
            r += '\\';
        r += *p;
    }
    return r;
}

// The text of an "a", "i" or "c" command (after "c\" and a newline).
std::string sed_text(const char *text)
{
    // An unescaped newline would end the command and let the rest of the text be read as sed
    // script; with a backslash before it the text continues on the next line. A backslash is
    // doubled to stay one.
    std::string r;
    for (const char *p = text; *p; ++p) {
        if (*p == '\\' || *p == '\n')
            r += '\\';
        r += *p;
    }
    return r;
}

// The replacement of an "s" command delimited by '/'.
std::string sed_replacement(const char *text)
{
    // A bare & would insert the matched text and a bare / would end the command, so "a&b/c"
    // becomes "a\&b\/c".
    std::string r;
    for (const char *p = text; *p; ++p) {
        if (std::strchr("\\&/\n", *p))
            r += '\\';
        r += *p;
    }
    return r;
}

// Runs "/bin/sed -i -e SCRIPT -- PATH"; the raw status.
int run_sed(const std::string &script, const char *path)
{
    // The "--" keeps a path that begins with a dash from being read as an option. With -i sed puts
    // a new file under the name, so the inode changes, unlike in replace_tag_lines, which keeps
    // it.
    std::string p = upath(path);
    const char *argv[] = {"/bin/sed", "-i", "-e", script.c_str(), "--", p.c_str(), nullptr};
    return run_argv(argv, "sed");
}

// Status 0 means that sed ran without error, not that a line matched: a pattern found nowhere
// leaves the text as it was and still gives 0.
int sed_edit(const std::string &script, const char *path)
{
    int status = run_sed(script, path);
    if (status != 0)
        printf("sed did not changed %s file\n", path);
    return status;
}

// Fields of a line separated by blanks and tabs (and the line end).
std::vector<std::string> split_blanks(const std::string &line)
{
    // Runs of separators produce no empty fields, so "Mem:   2000  500" gives three, and a blank
    // line gives an empty vector.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::strchr(" \t\r\n", line[i]))
            ++i;
        size_t j = i;
        while (j < line.size() && !std::strchr(" \t\r\n", line[j]))
            ++j;
        if (j > i)
            out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

std::vector<std::string> split_lines(const std::string &text)
{
    // An empty line in the middle is kept and a final newline adds none: "a\n\nb\n" gives "a", ""
    // and "b". A last line without a newline is taken up to the end of the text.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// Cuts the text to size - 1 characters and terminates it. A null buffer or a size below 1 makes it
// do nothing, which lets callers pass on optional outputs unchecked.
void copy_text(char *buf, int size, const std::string &text)
{
    if (buf != nullptr && size > 0)
        std::snprintf(buf, size_t(size), "%s", text.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Running programs

int unmask_signals()
{
    // Also called by spawn's child while it borrows the parent's memory, so it must stay free of
    // locks, allocation and logging.
    sigset_t none;
    sigemptyset(&none);
    return pthread_sigmask(SIG_SETMASK, &none, nullptr);
}

namespace {

// Runs s and waits for it; what went wrong in the child before its exec is logged as
// "who: STEP failed" (the unmask_signals step only when only_unmask); the raw wait status or -1.
int run_logged(const Spawn &s, const char *who, bool only_unmask)
{
    // spawn has read the pipe to its end when it returns, so the reports are complete before the
    // wait. With only_unmask a failed exec is not logged and shows only as exit code 127.
    std::vector<ChildReport> reports;
    pid_t pid = spawn(s, &reports);
    for (const ChildReport &r : reports)
        if (r.stage == STAGE_UNMASK || !only_unmask)
            log_err("%s: %s failed", who,
                    r.stage == STAGE_UNMASK ? "unmask_signals" : r.stage == STAGE_SCHED ? "sched_setscheduler" : "exec");
    if (pid < 0) {
        log_err("%s: fork failed", who);
        return -1;
    }
    return wait_child(pid, who);
}

}  // namespace

// Returns the raw wait status like system(), but does not ignore SIGINT and SIGQUIT or block
// SIGCHLD in the caller while waiting. A null command gives -1.
int system_unmasked(const char *command)
{
    if (command == nullptr)
        return -1;
    const char *argv[] = {"/bin/sh", "-c", command, nullptr};
    Spawn s;
    s.argv = argv;
    s.path_search = false;
    return run_logged(s, "system_unmasked", true);
}

// Gives the raw wait status, or -1 when there is nothing to run or the fork or wait failed. A
// failed exec is not logged here and comes back as exit code 127.
int util_run_argv(const char *const argv[], int unmask)
{
    if (argv == nullptr || argv[0] == nullptr)
        return -1;
    return run_argv(argv, "util_run_argv", unmask != 0);
}

// Where real-time is switched off the priority becomes 0, which makes spawn skip the scheduling
// step, so the program still runs under the caller's policy. Where it is on and the kernel
// refuses, the program is not run and the status carries 126.
int util_run_argv_rr(const char *const argv[], int priority)
{
    if (argv == nullptr || argv[0] == nullptr)
        return -1;
    Spawn s;
    s.argv = argv;
    s.rr_priority = unit_realtime() ? priority : 0;
    return run_logged(s, "util_run_argv_rr", false);
}

// Returns 0 only for a program that exited by itself with code 0; everything else is -1. argv[0]
// must be a path, as PATH is not searched, and a null envp means this process's environment.
int system_unblocked(char *const argv[], char *const envp[], int *raw_status)
{
    // Set first, so the early returns leave a defined value behind.
    if (raw_status != nullptr)
        *raw_status = -1;
    if (argv == nullptr || argv[0] == nullptr)
        return -1;
    Spawn s;
    s.argv = argv;
    s.envp = envp;
    s.path_search = false;
    // Keeps a child of a real-time thread from inheriting that priority. If the change fails the
    // program is not run at all.
    s.normal_sched = true;
    std::vector<ChildReport> reports;
    pid_t pid = spawn(s, &reports);
    for (const ChildReport &r : reports) {
        if (r.stage == STAGE_UNMASK)
            log_err("system_unblocked: unmask_signals failed");
        else if (r.stage == STAGE_SCHED)
            log_err("system_unblocked: Changing sched. priority failed: %s\n", strerror(r.err));
        else
            log_err("system_unblocked: execve failed:%s,%s", argv[0], argv[1] ? argv[1] : "(null)");
    }
    if (pid < 0) {
        log_err("system_unblocked: fork failed");
        return -1;
    }
    // The raw status is stored before it is judged, so a caller that gets -1 can still tell a
    // signal from a nonzero exit code.
    int status = wait_child(pid, "system_unblocked");
    if (raw_status != nullptr)
        *raw_status = status;
    if (status < 0)
        return -1;
    if (!WIFEXITED(status)) {
        log_err("system_unblocked: WIFEXITED(status) = faied\n");
        return -1;
    }
    if (WEXITSTATUS(status) != 0) {
        log_err("system_unblocked: WEXITSTATUS(status) = %d\n", WEXITSTATUS(status));
        return -1;
    }
    return 0;
}

// Starts one program of a pipeline and returns at once; the caller has to wait for the pid and
// close its own copies of the descriptors. A negative descriptor leaves that stream as inherited.
pid_t util_spawn_piped(const char *const argv[], int search, int in_fd, int out_fd)
{
    if (argv == nullptr || argv[0] == nullptr) {
        errno = EINVAL;
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // A descriptor given on its own number loses close-on-exec (dup2 onto itself does that here).
    if (in_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    // An ignored SIGPIPE would survive exec, and a writer in the pipeline would then get write
    // errors instead of ending when its reader has gone. Caught signals need no entry, since exec
    // resets them.
    sigset_t none, pipe_default;
    sigemptyset(&none);
    sigemptyset(&pipe_default);
    sigaddset(&pipe_default, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe_default);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    char *const *av = const_cast<char *const *>(argv);
    // Both calls return the error number instead of setting errno. It is put into errno only after
    // the destroy calls, so these cannot overwrite it.
    int err = search ? posix_spawnp(&pid, argv[0], &actions, &attr, av, environ)
                     : posix_spawn(&pid, argv[0], &actions, &attr, av, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return pid;
}

// Takes a raw wait status: 32512 (127 * 256) and 1280 (5 * 256) give 1. Code 127 is also what
// spawn's child exits with when exec fails. A negative status, a failed fork or wait, says nothing
// about the program and gives 0.
int util_status_not_installed(int status)
{
    return status >= 0 && WIFEXITED(status) && (WEXITSTATUS(status) == 127 || WEXITSTATUS(status) == 5) ? 1 : 0;
}

// A missing file keeps the zeros, so its later appearance changes the stamp. stat follows links,
// which makes a change of the link's target count too.
UtilMissingProgram::Stamp UtilMissingProgram::stamp(const std::string &path)
{
    Stamp s = {path, 0, 0, 0, 0};
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        s.dev = st.st_dev;
        s.ino = st.st_ino;
        s.size = st.st_size;
        s.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return s;
}

// Remembers how the scripts look when the status says the program is missing. Any other status
// stores an empty list and so cancels an earlier note. The stat calls are made before the mutex is
// taken, which then covers just the swap.
void UtilMissingProgram::note(int status, std::initializer_list<const char *> scripts)
{
    std::vector<Stamp> now;
    if (util_status_not_installed(status) == 1)
        for (const char *script : scripts)
            now.push_back(stamp(upath(script)));
    std::lock_guard<std::mutex> lock(mutex_);
    stamps_ = std::move(now);
}

void UtilMissingProgram::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stamps_.clear();
}

// True as long as every noted script looks exactly as it did at note(); installing, editing or
// removing one of them turns the answer to false and is the cue to try the program again.
bool UtilMissingProgram::holds() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Needed because the loop below would call an empty list unchanged and so report a missing
    // program that nobody noted.
    if (stamps_.empty())
        return false;
    for (const Stamp &s : stamps_)
        if (!(stamp(s.path) == s))
            return false;
    return true;
}

// Returns the command's output in a malloc'd, terminated buffer that the caller frees. Null means
// popen or malloc failed; a command that fails still returns its text, and *status gets the raw
// wait status.
char *run_shell_cmnd(const char *command, int *status, int *size)
{
    // The caller's own command line, by its contract a shell line.
    FILE *p = popen(command, "r");
    if (p == nullptr) {
        log_err("run_shell_cmnd: popen error: %s", strerror(errno));
        return nullptr;
    }
    const int cap = 8192;
    char *buf = static_cast<char *>(std::malloc(cap));
    if (buf == nullptr) {
        log_err("run_shell_cmnd: failed malloc");
        pclose(p);
        return nullptr;
    }
    // The capacity of the buffer, 8192, not the length of the text.
    if (size)
        *size = cap;
    size_t len = 0;
    // At most 8191 bytes are read, leaving room for the terminator. fread may return less than
    // asked for, so it is repeated until it gives 0. Output beyond that is not read, and pclose
    // then closes the pipe.
    while (len < size_t(cap - 1)) {
        size_t n = fread(buf + len, 1, size_t(cap - 1) - len, p);
        if (n == 0)
            break;
        len += n;
    }
    buf[len] = '\0';
    int st = pclose(p);
    if (st < 0)
        log_err("run_shell_cmnd: pclose error: %s", strerror(errno));
    if (status)
        *status = st;
    return buf;
}

// buf is terminated on every path past the argument check, even when the result is -1. The limit
// of size - 1 bytes matches what snprintf can store next to the terminator.
int util_run_argv_output(const char *const argv[], char *buf, int size)
{
    if (argv == nullptr || argv[0] == nullptr || buf == nullptr || size <= 0)
        return -1;
    std::string out;
    int status = capture_argv(argv, &out, size_t(size - 1));
    std::snprintf(buf, size_t(size), "%s", out.c_str());
    return status;
}

// Asks for a single name and takes the first line of the answer, which is read only after success.
// A longer list of pids is cut to size - 1 characters.
int get_pidof(const char *name, char *buf, int size)
{
    if (name == nullptr || buf == nullptr || size <= 0)
        return -1;
    std::memset(buf, 0, size_t(size));
    std::vector<std::string> lines;
    if (get_pidof_each({name}, &lines) != 0)
        return -1;
    std::snprintf(buf, size_t(size), "%s", lines[0].c_str());
    return 0;
}

int get_pidof_each(const std::vector<const char *> &names, std::vector<std::string> *lines)
{
    bool ok = false;
    *lines = pidof_each(names, &ok);
    return ok ? 0 : -1;
}

// Gives 0 for running, -1 for gone or not of this unit, and -3 for a negative pid.
int process_status(pid_t pid)
{
    if (pid < 0)
        return -3;
    // Signal 0 delivers nothing and only probes. Just ESRCH counts as gone, because EPERM also
    // proves that the process exists.
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return -1;
    // A process that runs but could not be looked at (the daemon out of descriptors) is not
    // reported gone: callers take a gone daemon as crashed and reset the unit.
    bool unknown = false;
    if (!unit_owns_process(pid, &unknown) && !unknown)
        return -1;
    return 0;
}

// kill reads 0 and negative pids as process groups or as every process it may reach, so these are
// turned away first. A process outside the unit is reported as ESRCH, as though it did not exist.
int util_signal_process(pid_t pid, int sig)
{
    if (pid <= 0 || !unit_owns_process(pid)) {
        errno = ESRCH;
        return -1;
    }
    return kill(pid, sig);
}

// Opens a file for writing in a folder that other accounts can write to as well: an existing file
// is taken over if it is this user's own plain file, a missing one is created, anything else is
// removed and replaced. Of flags only O_APPEND and O_TRUNC count, and mode applies to a newly
// created file.
int util_open_shared_dir_file(const char *path, int flags, mode_t mode)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const int keep = flags & (O_APPEND | O_TRUNC);
    // O_NOFOLLOW makes a symbolic link fail, and O_NONBLOCK keeps a FIFO without a reader from
    // holding up the open. O_TRUNC is deliberately absent, since nothing may be emptied before its
    // owner is known.
    int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        // The check is made on the open descriptor, so it concerns the very file that will be
        // written even if the name changes meanwhile. A link count of 1 rules out a hard link to
        // some other file of this user.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1) {
            int fl = fcntl(fd, F_GETFL);
            // With ownership settled, O_NONBLOCK is taken off again, O_APPEND is added if wanted,
            // and only then is the file emptied.
            if (fl >= 0 && fcntl(fd, F_SETFL, (fl & ~O_NONBLOCK) | (keep & O_APPEND)) == 0 &&
                ((keep & O_TRUNC) == 0 || ftruncate(fd, 0) == 0))
                return fd;
            // close may change errno, and the caller should get the reason of the failed step.
            int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
        close(fd);
    } else if (errno == ENOENT) {
        // O_EXCL makes this fail with EEXIST if anything, even a dangling link, has appeared under
        // the name since the first open.
        return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | (keep & O_APPEND), mode);
    }
    // Whatever another account left under the name is not followed or written: it goes, and a
    // file of this process's own takes its place (the folder's sticky bit keeps it ours).
    log_err("%s: a link or a file not of this unit was planted there; replaced by a new file", path);
    if (unlink(path) != 0 && errno != ENOENT)
        return -1;
    return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | (keep & O_APPEND), mode);
}

int util_own_folders_in_shared_dir(const char *shared, const char *rel)
{
    if (shared == nullptr || rel == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int dir = open(shared, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    static std::atomic<unsigned> aside{0};
    std::string rest(rel);
    while (dir >= 0 && !rest.empty()) {
        size_t slash = rest.find('/');
        std::string part = rest.substr(0, slash);
        rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
        if (part.empty())
            continue;
        int next = -1;
        // The folder is made under a name of its own first and put in place in one step: in
        // exchange for what another account planted (which keeps the made folder's name, and
        // so is moved aside), or where nothing is. Another account that plants its entry
        // again and again has no moment between a move and a new folder to do it in; a few
        // rounds for what it may still do (remove the made folder's name before the move, a
        // file system that cannot exchange), then the caller hears of it.
        for (int round = 0; round <= 4; round++) {
            next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat st;
            if (next >= 0 && fstat(next, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 022) == 0)
                break;
            if (next >= 0)
                close(next);
            next = -1;
            if (round == 4)
                break;
            std::string made = "." + part + ".taken." + std::to_string(getpid()) + "." + std::to_string(aside++);
            if (mkdirat(dir, made.c_str(), 0755) != 0)
                continue;
            int fd = openat(dir, made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            bool ready = fd >= 0 && fchmod(fd, 0755) == 0;
            if (fd >= 0)
                close(fd);
            if (!ready)
                continue;
            if (renameat2(dir, made.c_str(), dir, part.c_str(), RENAME_NOREPLACE) == 0)
                continue;
            if (errno == EEXIST && renameat2(dir, made.c_str(), dir, part.c_str(), RENAME_EXCHANGE) == 0) {
                LOG_REPEATED(LOG_USER | LOG_ERR, "%s/%s: a link or a folder not of this unit was there; moved aside as %s",
                             shared, part.c_str(), made.c_str());
                continue;
            }
            if (errno != EINVAL) {
                unlinkat(dir, made.c_str(), AT_REMOVEDIR);
                continue;
            }
            // No exchange on this file system: what is there is moved aside, and the made
            // folder put in its place if nothing came back meanwhile.
            if (fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                std::string moved = "." + part + ".taken." + std::to_string(getpid()) + "." + std::to_string(aside++);
                LOG_REPEATED(LOG_USER | LOG_ERR, "%s/%s: a link or a folder not of this unit was there; moved aside as %s",
                             shared, part.c_str(), moved.c_str());
                renameat(dir, part.c_str(), dir, moved.c_str());
            }
            if (renameat(dir, made.c_str(), dir, part.c_str()) != 0)
                unlinkat(dir, made.c_str(), AT_REMOVEDIR);
        }
        close(dir);
        dir = next;
    }
    if (dir < 0) {
        if (errno == 0)
            errno = EEXIST;
        return -1;
    }
    close(dir);
    return 0;
}

// Connects fd only if both the owner of the socket file and the process behind it are root or this
// process's effective user. On a refusal for the owner, errno is EPERM and *other names the uid.
// fd is not closed on any path; that stays with the caller, also when the connection was made and
// then refused.
int util_connect_trusted(int fd, const char *path, uid_t *other)
{
    struct sockaddr_un a;
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    // The length must leave room for the terminator, which is what allows the plain strcpy below.
    if (path == nullptr || std::strlen(path) >= sizeof a.sun_path) {
        errno = EINVAL;
        return -1;
    }
    std::strcpy(a.sun_path, path);
    auto trusted = [](uid_t uid) { return uid == 0 || uid == geteuid(); };
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link is no socket here and is refused even if
    // it leads to one.
    if (lstat(path, &st) != 0)
        return -1;
    if (!S_ISSOCK(st.st_mode) || !trusted(st.st_uid)) {
        if (other != nullptr)
            *other = st.st_uid;
        errno = EPERM;
        return -1;
    }
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0)
        return -1;
    // The name could have been given to another socket between lstat and connect, so the kernel is
    // asked who is really at the other end.
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return -1;
    if (!trusted(cred.uid)) {
        if (other != nullptr)
            *other = cred.uid;
        errno = EPERM;
        return -1;
    }
    return 0;
}

// Returns the pid, or -1 when the file cannot be read or holds no number from 1 to INT_MAX. The
// pid is not checked for a running process.
int read_pidfile(const char *path)
{
    if (path == nullptr)
        return -1;
    int fd = open(upath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // At most 12 bytes are read into 13, so the last stays zero and terminates the text for
    // sscanf.
    char buf[13] = {};
    ssize_t n = read(fd, buf, 12);
    close(fd);
    unsigned long pid = 0;
    // A negative number in the file is converted by %lu to a huge unsigned value and fails the
    // INT_MAX test.
    if (n <= 0 || sscanf(buf, "%lu", &pid) != 1 || pid == 0 || pid > INT_MAX)
        return -1;
    return int(pid);
}

namespace {

// Flushes one file or folder to its disk; one that cannot be opened is passed over.
void flush_path(const char *path, int flags)
{
    int fd = open(path, flags | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

int64_t coarse_now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// What the unit changed before this was flushed by an earlier sync of this process, or was
// written before the process started (by the run before it, which synced as it went down).
std::atomic<int64_t> flushed_before{coarse_now_ns()};
thread_local int64_t changed_since = 0;

int sync_entry(const char *path, const struct stat *st, int type, struct FTW *)
{
    bool folder = type == FTW_DP || type == FTW_D;
    if (!folder && (type != FTW_F || !S_ISREG(st->st_mode)))
        return 0;
    if (int64_t(st->st_ctim.tv_sec) * 1000000000 + st->st_ctim.tv_nsec < changed_since)
        return 0;
    flush_path(path, (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    return 0;
}

}  // namespace

void util_sync()
{
    if (unit_root().empty()) {
        sync();
        return;
    }
    // A second of slack for the file system's coarse change times.
    int64_t started = coarse_now_ns();
    changed_since = flushed_before.load() - 1000000000;
    // Folders after their entries, links not followed, no other mount entered.
    nftw(unit_root().c_str(), sync_entry, 16, FTW_PHYS | FTW_MOUNT | FTW_DEPTH);
    int64_t seen = flushed_before.load();
    while (seen < started && !flushed_before.compare_exchange_weak(seen, started)) {
    }
}

void util_sync_files(std::initializer_list<const char *> fixed_paths)
{
    if (unit_root().empty()) {
        sync();
        return;
    }
    for (const char *fixed : fixed_paths) {
        std::string path = unit_path(fixed);
        flush_path(path.c_str(), O_RDONLY);
        size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0)
            flush_path(path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY);
    }
}

namespace {

// The file's bytes and stat, or false when it is no readable regular file of at most limit.
bool read_regular(const std::string &path, size_t limit, std::string *bytes, struct stat *st)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The size is tested before memory is set aside for the contents, so limit also bounds the
    // allocation.
    bool ok = fstat(fd, st) == 0 && S_ISREG(st->st_mode) && size_t(st->st_size) <= limit;
    if (ok) {
        bytes->assign(size_t(st->st_size), '\0');
        ok = read(fd, bytes->data(), bytes->size()) == ssize_t(bytes->size());
        // A byte after the expected end means that the file grew since fstat, and a short read
        // that it shrank; both count as failure, so bytes and st agree.
        char extra;
        ok = ok && read(fd, &extra, 1) == 0;
    }
    close(fd);
    return ok;
}

}  // namespace

// Puts the permission bits in octal and the size before the contents, so a change of mode alone
// changes the result: "hi\n" with mode 0644 gives "644 3\nhi\n". An empty file still gives "644
// 0\n", which leaves the empty string for a file that is unreadable, not regular or above 1 MiB.
std::string util_file_print(const std::string &path)
{
    std::string bytes;
    struct stat st = {};
    if (!read_regular(path, 1 << 20, &bytes, &st))
        return "";
    char head[48];
    std::snprintf(head, sizeof head, "%o %zu\n", unsigned(st.st_mode & 07777), bytes.size());
    return head + bytes;
}

// The length of text serves as the limit, so a longer file is turned down before it is read. A
// negative mode leaves the permissions out of the comparison.
bool util_file_holds(const std::string &path, const std::string &text, int mode)
{
    std::string bytes;
    struct stat st = {};
    return read_regular(path, text.size(), &bytes, &st) && (mode < 0 || int(st.st_mode & 07777) == mode) &&
           bytes == text;
}

// The mode 0600 counts only when the file is created; an existing one keeps its permissions. The
// old contents go at the open, so after a -1 they cannot be expected back.
int util_file_put(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        log_err("util_file_put: cannot open %s: %s", path.c_str(), std::strerror(errno));
        return -1;
    }
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    // close comes first in the expression so that it runs after a failed write too. Its result
    // counts because some file systems report a write error only there.
    ok = close(fd) == 0 && ok;
    if (!ok)
        log_err("util_file_put: cannot write %s", path.c_str());
    return ok ? 0 : -1;
}

// On the real root this returns the raw wait status of the command. In a unit root nothing is run,
// and the result is 0 when the command was recorded and -1 when it was not.
int util_run_machine_cmd(const char *const argv[])
{
    if (argv == nullptr || argv[0] == nullptr)
        return -1;
    if (unit_root().empty())
        return run_argv(argv, argv[0]);

    // One command per line with tabs between the arguments. Backslash, tab and newline inside an
    // argument are written as two characters, so a reader can split the line back into exactly the
    // same arguments.
    std::string line;
    for (const char *const *a = argv; *a; ++a) {
        if (a != argv)
            line += '\t';
        for (const char *p = *a; *p; ++p) {
            if (*p == '\\')
                line += "\\\\";
            else if (*p == '\t')
                line += "\\t";
            else if (*p == '\n')
                line += "\\n";
            else
                line += *p;
        }
    }
    line += '\n';
    unit_mkdirs(unit_path("/var/log"));
    // O_APPEND and a single write of the whole line keep the records of several processes from
    // being mixed into each other.
    int fd = open(unit_path("/var/log/machine_commands").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    ssize_t n = write(fd, line.data(), line.size());
    close(fd);
    return n == ssize_t(line.size()) ? 0 : -1;
}

namespace {

// The unit's own daemons, which the board's restart ends with every other process: each
// service of the root's "/etc/init.d" is stopped, all of them at once, and waited for.
void stop_unit_services()
{
    const std::string dir = unit_path("/etc/init.d");
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    std::vector<std::string> scripts;
    // Only regular files with an execute bit count as services. stat follows links, so a link to a
    // script is taken as well; names that begin with a dot are passed over.
    for (dirent *e; (e = readdir(d)) != nullptr;) {
        if (e->d_name[0] == '.')
            continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0)
            scripts.push_back(path);
    }
    closedir(d);
    // readdir has no fixed order; sorting starts the stops in the same order each time, though
    // they then run side by side.
    std::sort(scripts.begin(), scripts.end());
    std::vector<pid_t> children;
    // All stops are started before the first wait, so the whole takes about as long as the slowest
    // script, not the sum of them. argv may be local to the loop because spawn returns only after
    // the exec.
    for (const std::string &script : scripts) {
        const char *argv[] = {script.c_str(), "stop", nullptr};
        Spawn s;
        s.argv = argv;
        s.path_search = false;
        pid_t pid = spawn(s, nullptr);
        if (pid > 0)
            children.push_back(pid);
        else
            log_err("util_machine_restart: %s stop could not be run", script.c_str());
    }
    for (pid_t pid : children)
        wait_child(pid, "util_machine_restart");
}

}  // namespace

// In a unit root this does not return: the process ends itself as a restart would end it. On the
// real root it comes back when reboot fails or when cmd is one that leaves the system running.
int util_machine_restart(int cmd)
{
    if (unit_root().empty())
        return reboot(cmd) == 0 ? 0 : -1;
    // The stops are waited for before the record is written, so a restart found in the log means
    // that this round is over.
    stop_unit_services();
    char code[16];
    // The command is recorded as eight hexadecimal digits: 18 becomes "0x00000012".
    std::snprintf(code, sizeof code, "0x%08x", unsigned(cmd));
    const char *argv[] = {"sys_reboot", code, nullptr};
    util_run_machine_cmd(argv);
    _exit(0);
}

// Returns 0 for success, -1 when the action is unknown or the command could not be run, and
// otherwise the negated raw wait status: a service that exits with 3 gives -768. In a unit root
// the request is only recorded.
int SV_service_control(const char *service, int action)
{
    // Indexed by action, so the order has to follow the SV_ constants.
    static const char *const actions[] = {"start", "stop", "status", "restart", "reload", "condrestart"};
    if (service == nullptr || action < SV_START || action > SV_CONDRESTART)
        return -1;
    const char *argv[] = {"service", service, actions[action], nullptr};
    int status = util_run_machine_cmd(argv);
    if (status == 0)
        return 0;
    return status < 0 ? -1 : -status;
}

// Gives the second field of statm, the resident set, counted in pages and not bytes. 0 stands for
// a process that is gone or cannot be read.
int get_proc_mem(int pid)
{
    // The kernel's process table: the real /proc even in a unit root.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", pid);
    FILE *f = std::fopen(path, "re");
    if (f == nullptr)
        return 0;
    int size = 0, resident = 0;
    if (fscanf(f, "%d %d", &size, &resident) != 2)
        resident = 0;
    std::fclose(f);
    return resident;
}

// Priority 0 puts the thread back to normal scheduling and is accepted even where real-time is
// switched off. Errors come back as the return value, in the manner of the pthread calls, and not
// in errno.
int util_SetCurThreadPriority(int priority)
{
    struct sched_param sp = {};
    sp.sched_priority = priority;
    if (priority != 0 && !unit_realtime())
        return EPERM;
    return pthread_setschedparam(pthread_self(), priority ? SCHED_RR : SCHED_OTHER, &sp);
}

// 0 means normal scheduling and also a failed query; real-time priorities on Linux start at 1.
int util_GetCurThreadPriority()
{
    int policy = 0;
    struct sched_param sp = {};
    if (pthread_getschedparam(pthread_self(), &policy, &sp) != 0)
        return 0;
    return (policy == SCHED_RR || policy == SCHED_FIFO) ? sp.sched_priority : 0;
}

// ---------------------------------------------------------------------------------------
// Editing configuration files

int find_line(const char *prefix, char *line, const char *path, int size)
{
    // Bad arguments and an unreadable file give -2, no match -1 and a match 0. line is also the
    // read buffer, so after -1 it can hold the last line read, and after a match it still ends
    // with its newline. size should exceed the longest line, because fgets delivers a longer one
    // in pieces.
    if (prefix == nullptr || line == nullptr || path == nullptr || size <= 0)
        return -2;
    FILE *f = std::fopen(upath(path).c_str(), "re");
    if (f == nullptr)
        return -2;
    size_t plen = std::strlen(prefix);
    int rc = -1;
    while (fgets(line, size, f) != nullptr)
        if (std::strncmp(line, prefix, plen) == 0) {
            rc = 0;
            break;
        }
    std::fclose(f);
    return rc;
}

// Returns the line number of the n-th match counted from 1, the form replace_line takes. For the
// prefix "a" and the lines "a1", "b", "a2", n = 2 gives 3.
int find_line_occurrence(const char *prefix, char *line, int size, int n, const char *path)
{
    if (prefix == nullptr || line == nullptr || path == nullptr || size <= 0 || n < 1)
        return -1;
    FILE *f = std::fopen(upath(path).c_str(), "re");
    if (f == nullptr)
        return -1;
    size_t plen = std::strlen(prefix);
    int line_no = 0, seen = 0, rc = -1;
    while (fgets(line, size, f) != nullptr) {
        ++line_no;
        // seen is raised only when the prefix matched, since && stops before it otherwise.
        if (std::strncmp(line, prefix, plen) == 0 && ++seen == n) {
            rc = line_no;
            break;
        }
    }
    std::fclose(f);
    return rc;
}

// Searches from the current position of f and adds to *line_no without resetting it, so a caller
// can go on after a match with the count intact. With valid arguments *line receives an allocated
// string, empty when nothing was found, which the caller frees.
int find_config_line(char **line, int *line_no, const char *key, char sep, FILE *f)
{
    if (line == nullptr || key == nullptr || f == nullptr)
        return -1;
    size_t cap = 0;
    char *buf = nullptr;
    size_t klen = std::strlen(key);
    const char first_delims[] = {sep, ' ', '\t', '\0'};
    int rc = -1;
    while (getline(&buf, &cap, f) >= 0) {
        if (line_no)
            ++*line_no;
        if (buf[0] == '#')
            continue;
        // With sep '=' the line "speed = 100\n" is cut like this: the word "speed" has length 5,
        // the delimiters "= " are skipped, and the value runs up to the newline, giving "100".
        char *p = buf + std::strspn(buf, first_delims);
        size_t tlen = std::strcspn(p, first_delims);
        if (tlen == 0 || std::strncmp(p, key, klen) != 0)
            continue;
        char *v = p + tlen;
        v += std::strspn(v, first_delims);
        // Skipping the newline too makes a key without a value a match with an empty string, not a
        // failure.
        v += std::strspn(v, " \t\n");
        size_t vlen = std::strcspn(v, " \t\n");
        // The value lies in the same buffer and may overlap its new place, which memmove allows
        // and memcpy does not.
        std::memmove(buf, v, vlen);
        buf[vlen] = '\0';
        rc = 0;
        break;
    }
    if (buf == nullptr)
        buf = static_cast<char *>(std::calloc(1, 1));
    else if (rc != 0)
        buf[0] = '\0';
    *line = buf;
    return rc;
}

// The newline goes before the text, so the text starts a line of its own even when the file does
// not end with one. It also means that no newline follows the text unless it brings one.
int append_line(const char *text, FILE *f)
{
    if (text == nullptr || f == nullptr)
        return -1;
    if (fseek(f, 0, SEEK_END) != 0 || fputs("\n", f) < 0 || fputs(text, f) < 0)
        return -1;
    return 0;
}

int replace_line(int line_no, const char *text, const char *path)
{
    if (line_no < 1 || text == nullptr || path == nullptr)
        return -1;
    int status = run_sed(std::to_string(line_no) + "c\\\n" + sed_text(text), path);
    if (status != 0) {
        printf("sed did not change file\n");
        return status < 0 ? -1 : -status;
    }
    return 0;
}

// Replaces every line where key stands at the very start and is followed by optional spaces and
// '=': the key "speed" matches "speed=1" and "speed  = 1" but not "speedy=1". Returns 1 for null
// arguments, else the raw status of sed.
int find_and_replace_line(const char *key, const char *text, const char *path)
{
    if (key == nullptr || text == nullptr || path == nullptr)
        return 1;
    return sed_edit("/^" + sed_regex(key) + " *= */c\\\n" + sed_text(text), path);
}

// Replaces the whole of every line that begins with prefix, with no '=' required after it.
int find_text_and_replace_line(const char *prefix, const char *text, const char *path)
{
    if (prefix == nullptr || text == nullptr || path == nullptr)
        return 1;
    return sed_edit("/^" + sed_regex(prefix) + "/c\\\n" + sed_text(text), path);
}

// Replaces only the prefix and keeps the rest of the line: "a=" to "b=" turns "a=1" into "b=1".
int find_text_and_replace_text(const char *prefix, const char *text, const char *path)
{
    if (prefix == nullptr || text == nullptr || path == nullptr)
        return 1;
    return sed_edit("s/^" + sed_regex(prefix) + "/" + sed_replacement(text) + "/", path);
}

// With lines given, the first tagged line makes way for all n of them and later tagged lines are
// dropped; with lines null, each tagged line is kept and its '#' set or removed. Returns how many
// tagged lines were met, or -2 when the file could not be rewritten. lines must hold at least n
// entries.
int replace_tag_lines(const char *tag, const char *const lines[], int n, const char *path, int comment)
{
    if (tag == nullptr || path == nullptr || (lines != nullptr && n < 0)) {
        printf("replace_tag_lines: file not changed. 1\n");
        return -2;
    }
    std::string target = upath(path);

    // The backup beside the file keeps a whole copy while the file is rewritten in place
    // (in place, so that a util_flock holder keeps locking the same file).
    int in = open(target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (in < 0) {
        printf("replace_tag_lines: file not changed. 2\n");
        return -2;
    }
    // The backup lies in the target's own directory, and mkostemp writes the unique ending into
    // this string, which the later unlink calls use.
    std::string backup = target + ".cp.XXXXXX";
    int bfd = mkostemp(backup.data(), O_CLOEXEC);
    if (bfd < 0) {
        close(in);
        printf("replace_tag_lines: file not changed. 3\n");
        return -2;
    }
    char buf[8192];
    ssize_t got;
    bool copied = true;
    while ((got = read(in, buf, sizeof buf)) != 0) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            copied = false;
            break;
        }
        if (write(bfd, buf, size_t(got)) != got) {
            copied = false;
            break;
        }
    }
    close(in);
    // The copy must be on disk before the target is emptied, otherwise a crash in between could
    // lose both.
    if (!copied || fsync(bfd) != 0) {
        close(bfd);
        unlink(backup.c_str());
        printf("replace_tag_lines: file not changed. 4\n");
        return -2;
    }
    // The same descriptor was used for writing and stands at the end of the copy.
    lseek(bfd, 0, SEEK_SET);
    FILE *src = fdopen(bfd, "r");
    if (src == nullptr) {
        close(bfd);
        unlink(backup.c_str());
        printf("replace_tag_lines: file not changed. 6\n");
        return -2;
    }
    // Opening with "w" empties the target. From here until dst is closed the backup is the only
    // complete copy.
    FILE *dst = std::fopen(target.c_str(), "we");
    if (dst == nullptr) {
        std::fclose(src);
        unlink(backup.c_str());
        printf("replace_tag_lines: file not changed. 7\n");
        return -2;
    }

    const char *prefix = comment ? "#" : "";
    size_t tlen = std::strlen(tag);
    auto write_lines = [&] {
        for (int i = 0; i < n; ++i)
            std::fprintf(dst, "%s%s\n", prefix, lines[i] ? lines[i] : "");
    };
    int count = 0;
    while (fgets(buf, sizeof buf, src) != nullptr) {
        // Lines are compared and written from their first character that is no blank or tab.
        const char *p = buf + std::strspn(buf, " \t");
        // A tag directly after one '#' counts too, so lines commented out earlier are found again:
        // the tag "server" matches "server a" and "#server a", but not "# server a".
        bool tagged = std::strncmp(p, tag, tlen) == 0 || (p[0] == '#' && std::strncmp(p + 1, tag, tlen) == 0);
        if (!tagged) {
            std::fputs(p, dst);
            continue;
        }
        ++count;
        if (lines != nullptr) {
            if (count == 1)
                write_lines();
        } else {
            // An existing '#' is removed before the prefix is put in front, so commenting a line
            // twice leaves a single '#' and uncommenting a plain line leaves it as it is.
            std::fprintf(dst, "%s%s", prefix, p[0] == '#' ? p + 1 : p);
        }
    }
    // Without a tagged line the new lines go to the end after two newlines, and the count becomes
    // 1 to tell the caller that they were written.
    if (count == 0 && lines != nullptr) {
        std::fputs("\n\n", dst);
        write_lines();
        count = 1;
    }
    std::fflush(dst);
    std::fclose(dst);
    std::fclose(src);
    if (unlink(backup.c_str()) != 0)
        printf("replace_tag_lines: file not changed. 9\n");
    return count;
}

// Counts every tagged line, including those already in the wanted state; 0 means that the tag is
// not in the file. The -1 is never used as a length, because lines is null.
int set_tag_comment(const char *tag, const char *path, int comment)
{
    return replace_tag_lines(tag, nullptr, -1, path, comment);
}

// ---------------------------------------------------------------------------------------
// Locks and mounts

int util_flock(const char *path)
{
    // Waits until it holds the exclusive lock. The returned descriptor is the lock: it must stay
    // open meanwhile and go to util_funlock at the end. The file has to exist already. The lock
    // belongs to this one open, so a second call for the same file waits even within one process.
    if (path == nullptr)
        return -1;
    int fd = open(upath(path).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        log_err("util_flock failed: filename: %s, %s", path, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

int util_funlock(const char *path, int fd)
{
    // The path serves only the log messages; the lock is identified by fd alone.
    const char *name = path ? path : "";
    if (flock(fd, LOCK_UN) != 0) {
        log_err("util_funlock failed (flock): filename: %s (%d), %s", name, fd, strerror(errno));
        return -1;
    }
    if (close(fd) != 0) {
        log_err("util_funlock failed (close): filename: %s (%d), %s", name, fd, strerror(errno));
        return -1;
    }
    return 0;
}

// An existing directory is unmounted and counts as ready whatever umount says; only a forced
// attempt that fails is logged. A missing directory is created together with at most one missing
// level above it.
int clean_mountPoint(const char *dir, int force)
{
    if (dir == nullptr)
        return -1;
    std::string d = upath(dir);
    struct stat st;
    if (stat(d.c_str(), &st) == 0) {
        const char *plain[] = {"umount", d.c_str(), nullptr};
        const char *forced[] = {"umount", "-f", d.c_str(), nullptr};
        int status = util_run_machine_cmd(force ? forced : plain);
        if (force && status != 0)
            log_pri(LOG_USER | LOG_NOTICE, "%s forced directory unmount failed: exit code %d", dir,
                   status > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : status);
        return 0;
    }
    // For "/mnt/nfs" the parent is "/mnt"; for "/nfs" it is empty and there is nothing to create.
    // A parent that exists already is fine, hence the look at EEXIST.
    std::string parent = d.substr(0, d.find_last_of('/'));
    if (!parent.empty()) {
        if (mkdir(parent.c_str(), 0775) == 0)
            log_pri(LOG_USER | LOG_NOTICE, "NFS mount point parent directory '%s' created.", parent.c_str());
        else if (errno != EEXIST) {
            log_err("can't create mount point '%s' parent directory: %m", dir);
            return -1;
        }
    }
    if (mkdir(d.c_str(), 0775) != 0) {
        log_err("can't create mount point '%s' directory: %m", dir);
        return -1;
    }
    log_pri(LOG_USER | LOG_NOTICE, "NFS mount point directory '%s' created.", dir);
    return 0;
}

// In a unit root the mount is only recorded and counts as done. The log shows the exit code taken
// out of the raw status, so 8192 is printed as 32.
int nfs_mount(const char *source, const char *mount_point, int flags)
{
    if (source == nullptr || mount_point == nullptr)
        return -1;
    std::string mp = upath(mount_point);
    const char *rdonly[] = {"mount", "-t", "nfs", "-r", source, mp.c_str(), nullptr};
    const char *rw[] = {"mount", "-t", "nfs", source, mp.c_str(), nullptr};
    int status = util_run_machine_cmd((flags & NFS_MOUNT_RDONLY) ? rdonly : rw);
    if (status != 0) {
        log_err("NFS mount error code %d (source %s, mount point %s)",
                status > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : status, source, mount_point);
        return -1;
    }
    return 0;
}

// Anything mounted there before is taken off first, so repeated calls do not stack mounts on one
// directory.
int nfs_clean_mount(const char *source, const char *mount_point, int flags)
{
    if (clean_mountPoint(mount_point, 0) != 0)
        return -1;
    return nfs_mount(source, mount_point, flags);
}

// ---------------------------------------------------------------------------------------
// Installed-package database

namespace {

std::mutex rpm_mutex;  // the library's configuration and macros are process-wide

// Reads the library's configuration once; in a unit root the database is the root's.
bool rpm_ready()
{
    // A failure is remembered as well and not tried again in this process. The caller must hold
    // rpm_mutex, which guards this variable.
    static int state = 0;  // 0 not read, 1 ready, -1 failed
    if (state == 0) {
        state = rpmReadConfigFiles(nullptr, nullptr) == 0 ? 1 : -1;
        // Pushed after the configuration was read, so that it covers the path set there.
        if (state == 1 && !unit_root().empty())
            rpmPushMacro(nullptr, "_dbpath", nullptr, unit_path("/var/lib/rpm").c_str(), RMIL_CMDLINE);
    }
    return state == 1;
}

// The database a RpmdbReadScope of this thread shares among its lookups: opened at the
// first lookup that needs it; checked: the database files were compared with the kept
// versions' once in the scope.
struct HeldDb {
    // active is set for the lifetime of the outermost scope on this thread.
    bool active = false, checked = false;
    rpmts ts = nullptr;
};
// One per thread, so a scope opened on one thread does not affect lookups on another.
thread_local HeldDb held;

// The transaction set of one lookup: the thread's held one, else one of its own.
struct LookupTs {
    // Inside a scope the first lookup creates the set and leaves it in held.ts for the following
    // ones; outside, each lookup creates its own. Copying is ruled out because two destructors
    // would free the same set.
    rpmts ts = held.active ? (held.ts != nullptr ? held.ts : (held.ts = rpmtsCreate())) : rpmtsCreate();
    LookupTs() = default;
    LookupTs(const LookupTs &) = delete;
    LookupTs &operator=(const LookupTs &) = delete;
    ~LookupTs()
    {
        // Outside a scope held.ts is null, so the lookup's own set is freed here; the shared one
        // is left to the RpmdbReadScope destructor.
        if (ts != held.ts)
            rpmtsFree(ts);
    }
};

// Joins version and release: "1.2" and "3" give "1.2-3". If either is missing the result is empty.
// The copy is needed because the strings belong to the header, which the iterator gives up when it
// moves on.
std::string header_version(Header h)
{
    const char *v = readHeaderString(h, RPMTAG_VERSION);
    const char *r = readHeaderString(h, RPMTAG_RELEASE);
    if (v == nullptr || r == nullptr)
        return {};
    return std::string(v) + "-" + r;
}

// What a walk of an index key found: the latest installed package's version (empty when
// no header had one) and install time (0: the first package had none, which ends a walk
// with times).
struct PackageFound {
    bool found = false;
    bool read = false;  // the database could be opened: an answer to keep
    std::string version;
    uint64_t time = 0;
};

// Keeps the package with the latest install time. Times of 100, 300 and 200 take the first,
// replace it by the second and skip the third; with equal times the first one met stays.
PackageFound walk_packages(rpmDbiTagVal index, const char *key, bool with_time)
{
    LookupTs lookup;
    rpmdbMatchIterator mi = rpmtsInitIterator(lookup.ts, index, key, 0);
    PackageFound p;
    Header h;
    while (mi != nullptr && (h = rpmdbNextIterator(mi)) != nullptr) {
        uint64_t t = headerGetNumber(h, RPMTAG_INSTALLTIME);
        // The first header is taken even with time 0, because found is still false.
        if (p.found && t <= p.time)
            continue;
        std::string ver = header_version(h);
        if (!ver.empty())
            p.version = ver;
        bool first = !p.found;
        p.found = true;
        p.time = t;
        if (first && with_time && t == 0)
            break;
    }
    rpmdbFreeIterator(mi);
    // Tells "not installed" from "database could not be opened"; the second must not be kept as an
    // answer.
    p.read = rpmtsGetRdb(lookup.ts) != nullptr;
    return p;
}

// The versions of packages by name, kept between lookups while the database files stay
// as they were when the versions were read: a listing of every application package then
// reads no database at all. A change shows in the files: a commit grows or rewrites the
// write-ahead log or the database file (size, time of last change), a rebuild replaces
// them (inode), a new or removed file changes the list. Left out: the shared-memory index,
// which every reader writes, and the times of status change, which a reader's close
// touches. File times have the kernel's tick as their step (a second on some file
// systems): a change in the same step as the files' newest time would leave them as they
// were, so the versions are kept only once the newest file time is older than
// SETTLE_NS; before that every check reads them again. Under rpm_mutex.
constexpr int64_t SETTLE_NS = 2000000000;
// When this many names are held, the next check drops them all, which bounds the memory without
// keeping track of use.
constexpr size_t KEPT_NAMES = 256;

// Shared by all threads under rpm_mutex. by_name also holds packages that were not found, so
// asking again for a missing one costs no database read.
struct KeptVersions {
    std::string files;  // the database files as last checked
    // Whether the files were old enough at the last check; false makes the next check drop the
    // names even if the files look the same.
    bool settled = false;
    std::map<std::string, PackageFound> by_name;
} kept;

std::string database_dir()
{
    // Expanded once and then fixed, so the first call has to come after rpm_ready has set the
    // unit's path.
    static const std::string dir = [] {
        char *path = rpmGetPath("%{_dbpath}", nullptr);
        std::string d = path != nullptr ? path : "";
        free(path);
        return d;
    }();
    return dir;
}

// The database files' identity (above) and whether their newest time is old enough.
std::string database_files(bool *settled)
{
    *settled = false;
    DIR *d = opendir(database_dir().c_str());
    if (d == nullptr)
        return {};
    struct stat st = {};
    // The map sorts by name, so the joined text does not depend on the order in which readdir
    // lists the files.
    std::map<std::string, std::string> files;
    int64_t newest = 0;
    // The directory's own inode shows when the whole directory was replaced.
    if (fstat(dirfd(d), &st) == 0)
        files["."] = std::to_string(st.st_ino);
    for (dirent *e; (e = readdir(d)) != nullptr;) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || (name.size() > 4 && name.compare(name.size() - 4, 4, "-shm") == 0))
            continue;
        // A file that vanished since readdir is left out, which changes the identity just as its
        // removal should.
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        newest = std::max(newest, mtime);
        files[name] = std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " + std::to_string(mtime);
    }
    closedir(d);
    struct timespec now = {};
    // With the newest file time at 10.0 s, a check at 11.5 s is not settled and one at 12.5 s is.
    // A file time in the future gives a negative difference and is not settled either.
    clock_gettime(CLOCK_REALTIME, &now);
    *settled = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec - newest > SETTLE_NS;
    std::string id;
    for (const auto &f : files)
        id += f.first + "=" + f.second + "\n";
    return id;
}

// Drops the kept versions when the database files changed or were not yet settled; in a
// RpmdbReadScope once, at its first lookup.
void check_kept_versions()
{
    // One look at the files per scope is enough, so a long listing does not scan the directory for
    // each name.
    if (held.active && held.checked)
        return;
    // Outside a scope this stays false, and every lookup checks again.
    held.checked = held.active;
    bool settled = false;
    std::string files = database_files(&settled);
    // Identical files are not enough if the last check was unsettled: a change within the same
    // time step could have slipped in after the names were read.
    if (files != kept.files || !kept.settled || kept.by_name.size() >= KEPT_NAMES) {
        kept.by_name.clear();
        kept.files = files;
    }
    kept.settled = settled;
}

}  // namespace

// A nested scope finds the outer one active and leaves it in charge. Construction and destruction
// must happen on the same thread, because the state is thread-local.
RpmdbReadScope::RpmdbReadScope()
{
    std::lock_guard<std::mutex> g(rpm_mutex);
    if (held.active)
        return;
    // No database is opened yet; a scope without lookups costs almost nothing.
    held = HeldDb{true, false, nullptr};
    holder_ = true;
}

RpmdbReadScope::~RpmdbReadScope()
{
    if (!holder_)
        return;
    // Takes the lock that the lookups use, so a scope must not end while its thread holds
    // rpm_mutex.
    std::lock_guard<std::mutex> g(rpm_mutex);
    if (held.ts != nullptr)
        rpmtsFree(held.ts);
    held = HeldDb{};
}

// For callers that know the database has changed. The file identity can stay, because settled =
// false alone makes the next check start over.
void rpmdb_forget()
{
    std::lock_guard<std::mutex> g(rpm_mutex);
    kept.by_name.clear();
    kept.settled = false;
}

// The text is not copied: with HEADERGET_MINMEM it points into the header and is good only as long
// as the header is. A tag that is missing or not a single string gives null.
const char *readHeaderString(struct headerToken_s *h, int32_t tag)
{
    if (h == nullptr)
        return nullptr;
    rpmtd td = rpmtdNew();
    const char *text = nullptr;
    if (headerGet(h, tag, td, HEADERGET_MINMEM) && rpmtdType(td) == RPM_STRING_TYPE)
        text = rpmtdGetString(td);
    rpmtdFree(td);
    return text;
}

// Fills in the version and install time of the latest installed package of that name, or returns
// -1 when there is none. version is left untouched if the package has no version, while itime
// becomes empty if there is no time.
int find_rpmdb_package_info(const char *name, char *version, int vsize, char *itime, int tsize)
{
    if (name == nullptr)
        return -1;
    // The answer is copied out under the lock, so formatting and logging happen after it is
    // released.
    PackageFound p;
    {
        std::lock_guard<std::mutex> g(rpm_mutex);
        if (!rpm_ready())
            return -1;
        check_kept_versions();
        auto it = kept.by_name.find(name);
        if (it != kept.by_name.end()) {
            p = it->second;
        } else {
            p = walk_packages(RPMDBI_NAME, name, true);
            if (p.read)
                kept.by_name.emplace(name, p);
        }
    }
    if (!p.found)
        return -1;
    if (!p.version.empty())
        copy_text(version, vsize, p.version);
    if (itime != nullptr && tsize > 0) {
        time_t tt = time_t(p.time);
        struct tm tm;
        localtime_r(&tt, &tm);
        // strftime gives 0 when the text does not fit and leaves the buffer undefined, so it is
        // emptied.
        if (p.time == 0 || strftime(itime, size_t(tsize), "%d/%b/%y-%H:%M:%S", &tm) == 0)
            itime[0] = '\0';
    }
    if (p.time == 0)
        log_pri(LOG_USER | LOG_WARNING, "find_rpmdb_package_info: no valid install time for package %s", name);
    return 0;
}

// Looks up the package that owns a file; of several owners the latest installed counts. These
// answers are not kept, so each call reads the database.
int find_rpmdb_file_version(const char *file, char *version, int size)
{
    if (file == nullptr)
        return -1;
    PackageFound p;
    {
        std::lock_guard<std::mutex> g(rpm_mutex);
        if (!rpm_ready())
            return -1;
        p = walk_packages(RPMDBI_BASENAMES, file, false);
    }
    if (!p.found)
        return -1;
    if (!p.version.empty())
        copy_text(version, size, p.version);
    return 0;
}

// With a name, the iterator already knows the number of matches and no header is read. A null name
// walks the whole database. 0 is also the answer when the library could not be set up.
int rpmdb_count_packages(const char *name)
{
    std::lock_guard<std::mutex> g(rpm_mutex);
    if (!rpm_ready())
        return 0;
    LookupTs lookup;
    rpmdbMatchIterator mi = rpmtsInitIterator(lookup.ts, name ? RPMDBI_NAME : RPMDBI_PACKAGES, name, 0);
    int count = 0;
    if (mi != nullptr && name != nullptr) {
        count = rpmdbGetIteratorCount(mi);
    } else {
        // Every header but the imported keys, which the database keeps as packages too.
        for (Header h; mi != nullptr && (h = rpmdbNextIterator(mi)) != nullptr;) {
            const char *n = headerGetString(h, RPMTAG_NAME);
            if (n == nullptr || std::strcmp(n, "gpg-pubkey") != 0)
                count++;
        }
    }
    rpmdbFreeIterator(mi);
    return count;
}

int get_kernel_release(char *buf, int size)
{
    if (buf == nullptr || size <= 0)
        return -1;
    // The kernel's own account of its release, the one uname gives, as the unit's "/proc"
    // holds it (a simulated board's root gives its board's); uname where it cannot be read.
    char line[128] = "";
    FILE *f = std::fopen(upath("/proc/sys/kernel/osrelease").c_str(), "re");
    bool read = f != nullptr && fgets(line, sizeof line, f) != nullptr;
    if (f != nullptr)
        std::fclose(f);
    // strcspn gives the full length when there is no newline, and the assignment then only
    // rewrites the terminator.
    line[std::strcspn(line, "\n")] = '\0';
    if (read && line[0] != '\0') {
        copy_text(buf, size, line);
        return 0;
    }
    struct utsname u;
    if (uname(&u) != 0)
        return -1;
    copy_text(buf, size, u.release);
    return 0;
}

// ---------------------------------------------------------------------------------------
// System statistics

uint64_t UTILS_get_free_disk_space()
{
    // f_bfree counts the blocks reserved for the superuser as free too. A failed query gives 0,
    // the same as a full disk.
    struct statvfs sv;
    if (statvfs(upath("/").c_str(), &sv) != 0)
        return 0;
    return uint64_t(sv.f_frsize) * uint64_t(sv.f_bfree);
}

int UTILS_get_disk_stats(uint32_t *used, uint32_t *free_bytes)
{
    struct statvfs sv;
    int err = statvfs(upath("/").c_str(), &sv);
    DM_CHECK(err != OK, -1);
    uint64_t fr = uint64_t(sv.f_frsize) * uint64_t(sv.f_bfree);
    uint64_t all = uint64_t(sv.f_frsize) * uint64_t(sv.f_blocks);
    // Values of 4 GiB and more are reported as 4294967295 instead of wrapping round. The
    // subtraction is done in 64 bits first, so used is right for large disks until it reaches that
    // limit.
    auto clamp = [](uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : uint32_t(v); };
    if (free_bytes)
        *free_bytes = clamp(fr);
    if (used)
        *used = clamp(all - fr);
    return 0;
}

// For the line "Mem: 2000 500 1500" the fields 1 and 2 are total and used, and the result is 25
// percent. -1 means that the values could not be had.
int UTIL_GetMemUtilization()
{
    const char *argv[] = {"free", nullptr};
    std::string out;
    // A failure with some output still goes on to the parser; only one without any text ends here.
    if (capture_argv(argv, &out, 65536) < 0 && out.empty()) {
        log_err("cannot open pipe to free: %m");
        return -1;
    }
    // Found by its name: newer tools print other lines around it.
    std::vector<std::string> mem;
    for (const std::string &line : split_lines(out))
        if (line.rfind("Mem:", 0) == 0) {
            mem = split_blanks(line);
            break;
        }
    if (mem.size() < 2) {
        log_err("cannot get total memory : %m");
        return -1;
    }
    long long total = std::atoll(mem[1].c_str());
    // atoll gives 0 for text that is no number, so this test also catches that and keeps the
    // division below from dividing by zero.
    if (total <= 0) {
        log_err("cannot convert total memory value: %m");
        return -1;
    }
    if (mem.size() < 3) {
        log_err("cannot get used memory : %m");
        return -1;
    }
    long long used = std::atoll(mem[2].c_str());
    if (used <= 0) {
        log_err("cannot convert used memory value: %m");
        return -1;
    }
    // Multiplied before dividing, as whole-number division would otherwise give 0 for any use
    // below the total. The fraction is cut off: 999 of 1000 gives 99.
    return int(used * 100 / total);
}

int UTIL_GetCPUUtilization()
{
    const char *argv[] = {"mpstat", nullptr};
    std::string out;
    if (capture_argv(argv, &out, 8192) < 0 && out.empty()) {
        log_err("cannot open pipe to mpstat: %m");
        return -1;
    }
    // The idle column is found by its heading, counted from the "CPU" column, and read
    // in the row whose CPU column is "all".
    std::vector<std::string> lines = split_lines(out);
    size_t row = 0;
    long k = -1;
    // The loop's last step moves row past the heading, so the second loop starts at the line after
    // it.
    for (; row < lines.size() && k < 0; ++row) {
        std::vector<std::string> f = split_blanks(lines[row]);
        long cpu = -1;
        for (size_t i = 0; i < f.size(); ++i) {
            if (cpu < 0 && f[i] == "CPU")
                cpu = long(i);
            else if (cpu >= 0 && f[i].rfind("%idle", 0) == 0) {
                // Kept as a distance from "CPU", because the time stamp before it can take a
                // different number of words in each line. In "09:00 CPU %usr %idle" the columns
                // are 1 and 3, so k is 2.
                k = long(i) - cpu;
                break;
            }
        }
    }
    if (k < 0) {
        log_err("did not find %%idle flag in mpstat: %m");
        return -1;
    }
    for (; row < lines.size(); ++row) {
        std::vector<std::string> f = split_blanks(lines[row]);
        for (size_t i = 0; i < f.size(); ++i) {
            if (f[i] != "all")
                continue;
            float idle = 0;
            // With k = 2, the row "Average: all 5.0 95.0" has "all" at 1 and the idle value at 3.
            // 100.5 - 95.0 is 5.5 and is cut to 5; the extra half rounds the busy share to the
            // nearest percent.
            if (i + size_t(k) < f.size() && sscanf(f[i + size_t(k)].c_str(), "%f", &idle) == 1)
                return int(100.5f - idle);
            break;
        }
    }
    log_err("cannot get cpu idle : %m");
    return -1;
}
