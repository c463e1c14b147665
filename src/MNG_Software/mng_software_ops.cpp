// Software download and installation: the command records, option parsing, the status
// interlock, foreground and background runs with their logs, the installation journal and
// the completion; the package listings and the cleanup.
//
// Every tool runs as an argument vector with no shell: user words stay single arguments,
// a package name or file carries no "/" and no shell character, and the directory lists
// that a shell would have globbed are read here.
#include "MNG_Software/MNG_Software.h"
#include "MNG_Software/mng_software_internal.h"

#include "IDC_Board/IDC_Board.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/tamberlin_tree.h"
#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mng_sw {

// Words are joined with single blanks and no quoting, so the text is for reading and measuring,
// not for running. Tool {"/bin/rpm", "-e", "--repackage"} with argument "foo" gives "/bin/rpm -e
// --repackage foo". An argument that itself holds blanks, such as the rollback date, can't be told
// apart from several words here.
std::string CmdInfo::line() const
{
    std::string l;
    for (const std::string &w : tool)
        l += (l.empty() ? "" : " ") + w;
    for (const std::string &a : args)
        l += " " + a;
    return l;
}

// The path is given as the unit sees it and is mapped by unit_path here, so callers must not map
// it first. Nanoseconds let two changes within the same second differ: 5 s and 20 ns give
// 5000000020. Both completions compare this value with the one stored before the run.
int64_t mtime_of(const char *path)
{
    struct stat st = {};
    if (stat(unit_path(path).c_str(), &st) != 0)
        return -1;
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

int open_log(const char *path)
{
    // The folder part is created first, because opening the file does not create missing
    // directories.
    std::string p = unit_path(path);
    unit_mkdirs(p.substr(0, p.rfind('/')));
    // The logs lie in the unit's tmp, which every account may write.
    return util_open_shared_dir_file(p.c_str(), O_WRONLY | O_TRUNC, 0644);
}

// Forks and executes words[0], then waits for it to end. Only the program path and cwd are mapped
// by unit_path; the other words reach the tool unchanged, so a caller that passes file names for
// the tool to open by absolute path maps them itself. A descriptor passed in stays open and
// belongs to the caller.
int run_tool(const std::vector<std::string> &words, const std::string &cwd, int fd)
{
    if (words.empty())
        return ERROR;
    std::string program = unit_path(words[0]);
    std::string dir = cwd.empty() ? "" : unit_path(cwd);
    // The array holds bare pointers into `program` and `words`, so both must stay alive and
    // unmodified until execv. It is built before the fork, which leaves the child with little more
    // than system calls to do.
    std::vector<const char *> argv;
    argv.push_back(program.c_str());
    for (size_t i = 1; i < words.size(); i++)
        argv.push_back(words[i].c_str());
    argv.push_back(nullptr);
    // The pipe is needed only when the output goes to the client. O_CLOEXEC keeps its two ends out
    // of the executed tool; the copies that dup2 makes on stdout and stderr do not carry that flag
    // and stay open.
    int pipefd[2] = {-1, -1};
    if (fd < 0 && pipe2(pipefd, O_CLOEXEC) != 0)
        return ERROR;
    int out = fd < 0 ? pipefd[1] : fd;
    pid_t pid = fork();
    if (pid < 0) {
        if (fd < 0) {
            close(pipefd[0]);
            close(pipefd[1]);
        }
        return ERROR;
    }
    if (pid == 0) {
        // Blocked signals and an ignored SIGPIPE both survive execv. Without this reset the tool
        // would inherit the calling thread's mask and might not react to a termination signal or a
        // closed pipe.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        // A tool that asks a question reads end of file at once instead of waiting on the input of
        // this process.
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        // Exit code 127 stands for a tool that could not be started, whether the directory or the
        // program was the cause; this is the shell's convention. _exit is used so that the child
        // does not run the parent's exit handlers or flush its copied buffers.
        if (!dir.empty() && chdir(dir.c_str()) != 0)
            _exit(127);
        execv(argv[0], const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    if (fd < 0) {
        // The parent's copy of the write end has to go before reading starts; while it is open,
        // read would never report end of file and the loop would hang after the tool ended.
        close(pipefd[1]);
        char piece[299];
        for (;;) {
            // Output is passed on in pieces as it arrives, so a long run shows progress. The loop
            // ends when the last holder of the write end closes it, which includes children that
            // the tool left running.
            ssize_t n = read(pipefd[0], piece, sizeof piece);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            CMD_PrintBuffer(piece, int(n));
        }
        close(pipefd[0]);
    }
    int status = 0;
    // A signal may interrupt the wait, so EINTR retries. The child is collected here even after
    // its output has ended, otherwise it would remain as a zombie.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return ERROR;
    // Whatever the tool did to the package database, the versions are read from it again.
    rpmdb_forget();
    // An exit with 3 returns 3; a tool killed by signal 9 returns 128 + 9 = 137. Callers treat any
    // value other than 0 as a failure.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : ERROR;
}

// Any kind other than KIND_DOWNLOAD falls to "install-status", so a record's kind must be set
// before its status is reported.
int set_status(uint32_t kind, uint32_t status)
{
    return set_int(kind == KIND_DOWNLOAD ? "download-status" : "install-status", 0, status);
}

}  // namespace mng_sw

using namespace mng_sw;

namespace {

// ---------------------------------------------------------------------------------------
// The commands

enum Flow { DOWNLOAD_FLOW, INSTALL_FLOW };
// The numbered values select a text in usage_text. U_NONE marks a command with no text of its own,
// for which argument_check runs the tool with "--help" instead.
enum Usage { U_NONE, U1, U2, U3, U4, U5 };

// One row per user command; run_command finds it by name and hands it to the flow. The flows copy
// the row's words into a CmdInfo and change only that copy, so the table stays constant between
// runs.
struct Command {
    const char *name;
    Flow flow;
    std::vector<const char *> tool;  // "%s": the updates directory or the mount point
    const char *cwd;                 // working directory of the tool ("%s" as above), or none
    // install_flow compares this with "+" as a whole: exactly "+" leaves all words to the tool,
    // while longer strings such as "+h" still have their options parsed.
    const char *options;
    int required;  // user arguments the command needs
    Usage usage;
    int (*post_action)();
    bool names;  // the arguments are package names or files of a directory: no "/"
};

int cold_reset() { return IDC_BOARD_make_cold_reset(); }

// Rows with a "%s" directory start the tool inside the updates directory or the NFS mount, so a
// plain file name from the user is found there. The downgrade and kernel-reinstall rows name no
// files; install_flow appends the lists it has read just before the run.
const Command commands[] = {
    {"download", DOWNLOAD_FLOW, {"/usr/sbin/autodld"}, nullptr, "+dkh", 0, U1, nullptr, false},
    {"package-download", DOWNLOAD_FLOW, {"/usr/sbin/autoget", "--dldunknown"}, nullptr, "+dkh", 1, U2, nullptr, true},
    {"upgrade", INSTALL_FLOW, {"/usr/sbin/autoupd", "--hash"}, nullptr, ":n:u:h", 0, U3, cold_reset, true},
    {"kernel-reinstall", INSTALL_FLOW, {RPM, "-ivh", "--replacepkgs"}, nullptr, ":n:u:h", 0, U3, nullptr, true},
    {"package-reinstall", INSTALL_FLOW, {RPM, "-Uvh", "--replacepkgs"}, "%s", ":n:u:h", 1, U4, nullptr, true},
    {"rollback", INSTALL_FLOW, {RPM, "-Uvh", "--excludedocs", "--rollback"}, nullptr, "+th", 0, U3, cold_reset, true},
    {"downgrade", INSTALL_FLOW, {RPM, "-Uvh", "--oldpackage", "--replacepkgs"}, nullptr, ":n:u:h", 0, U3,
     TAMBERLIN_downgrade_cfg, true},
    {"package-install", INSTALL_FLOW, {"/usr/sbin/autoins", "--hash", "--noget"}, "%s", ":n:u:h", 0, U5, nullptr,
     true},
    {"package-uninstall", INSTALL_FLOW, {RPM, "-e", "--repackage"}, nullptr, "+h", 1, U4, nullptr, true},
    {"rpm", INSTALL_FLOW, {RPM}, nullptr, "+", 1, U_NONE, nullptr, false},
};

// Names are matched exactly. The pointer refers to the static table and may be kept.
const Command *find_command(const char *name)
{
    for (const Command &c : commands)
        if (std::strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

// The text depends on where the command runs: form 0 on the main unit of a shelf, which may
// address other units, form 1 on a unit with a slot number above 0, and form 2 elsewhere, where
// neither --unit nor --nfshost is offered.
const char *usage_text(Usage u)
{
    int form = IDC_BOARD_IsXcMain() == 1 && IDC_BOARD_IsXc() == 1 ? 0 : IDC_BOARD_SlotId() > 0 ? 1 : 2;
    static const char *const u3[] = {"[--unit <slot#> | --nfshost <hostname>] [--test]",
                                     "[--nfshost <hostname>] [--test]", "[--test]"};
    static const char *const u4[] = {"[--unit <slot#> | --nfshost <hostname>] [--test] <rpm_file1 [rpm_file2 ...]>",
                                     "[--nfshost <hostname>] [--test] <rpm_file1 [rpm_file2 ...]>",
                                     "[--test] <rpm_file1 [rpm_file2 ...]>"};
    static const char *const u5[] = {
        "[--unit <slot#> | --nfshost <hostname>] [--test] [rpm_file1 [rpm_file2 ...]]",
        "[--nfshost <hostname>] [--test] [rpm_file1 [rpm_file2 ...]]", "[--test] [rpm_file1 [rpm_file2 ...]]"};
    switch (u) {
    case U1:
        return "[--downgrade [--keep]] [--test]";
    case U2:
        return "[--test] <rpm_file1 [rpm_file2 ...]>";
    case U3:
        return u3[form];
    case U4:
        return u4[form];
    case U5:
        return u5[form];
    default:
        // U_NONE has no text, so print_usage must not be called for such a row. The rpm row keeps
        // to this: argument_check treats it separately, and its "+" keeps install_flow from
        // parsing "--help".
        return nullptr;
    }
}

void print_usage(const Command &c) { CMD_printf("\nUsage: %s %s\n", c.name, usage_text(c.usage)); }

// The mark counts only as a separate last word after the command name; "&" glued to another word
// is an ordinary argument.
bool background(int argc, char **argv) { return argc > 1 && std::strcmp(argv[argc - 1], "&") == 0; }

// argc without a trailing "&".
int user_argc(int argc, char **argv) { return background(argc, argv) ? argc - 1 : argc; }

int argument_check(const Command &c, int argc, char **argv)
{
    // The "&" is left out of the count: "package-uninstall &" has argc 2 but n = 1, so 0 arguments
    // are fewer than the 1 required and the usage is shown. The count is tested first, which keeps
    // argv[c.required] within the words given.
    int n = user_argc(argc, argv);
    if (n - 1 < c.required || (c.required > 0 && argv[c.required][0] == '\0')) {
        if (c.usage == U_NONE) {
            std::vector<std::string> words(c.tool.begin(), c.tool.end());
            words.push_back("--help");
            run_tool(words, "", -1);
        } else {
            print_usage(c);
        }
        return ERROR;
    }
    return OK;
}

// A host name of the shelf: letters, digits, dots and dashes, no "..".
bool host_ok(const char *h)
{
    // An empty name fails here too, since its terminator is not alphanumeric. A leading dash is
    // refused so that the name can't be read as an option, and since "/" and ".." are excluded,
    // the name stays a single component of the mount path.
    if (!std::isalnum(static_cast<unsigned char>(h[0])) || std::strstr(h, "..") != nullptr)
        return false;
    for (const char *p = h; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '.' && *p != '-')
            return false;
    return true;
}

}  // namespace

namespace mng_sw {

bool package_name_ok(const char *name)
{
    // A leading dash would turn the name into an option of rpm or of the auto tools. The "/" is
    // missing from the permitted characters, which keeps the file inside the tool's working
    // directory.
    if (name[0] == '\0' || name[0] == '-')
        return false;
    for (const char *p = name; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && std::strchr("._+-~:", *p) == nullptr)
            return false;
    return true;
}

}  // namespace mng_sw

namespace {

// The rpm command takes the user's words, but none that moves rpm off the unit's root and
// database, changes its configuration, runs a shell line or skips the signature check.
bool rpm_option_ok(const char *word)
{
    static const char *const refused[] = {"--root", "--dbpath", "--load", "--macros", "--rcfile", "--define",
                                          "--eval", "--pipe", "--nosignature", "--nodigest", "--noverify",
                                          "--nofiledigest", "--predefine", "--undefine"};
    for (const char *r : refused) {
        size_t n = std::strlen(r);
        // An option matches as the whole word or up to "=": "--root" and "--root=/x" are refused,
        // "--rootless" is not matched. Comparing only the prefix would also refuse longer options
        // that merely start the same way.
        if (std::strncmp(word, r, n) == 0 && (word[n] == '\0' || word[n] == '='))
            return false;
    }
    // Short forms: -r ROOT, -D MACRO, -E EXPR, alone or ending a group of letters.
    return !(word[0] == '-' && word[1] != '-' && std::strpbrk(word + 1, "rDE") != nullptr);
}

// The arguments from the first one on, without a trailing "&", as separate items; false
// (with the refusal printed) when they do not fit the record's line or a name is not plain.
bool take_args(const Command &c, CmdInfo &info, int argc, char **argv, int first)
{
    // Commands with `names` set get the package name check, the others the option check. Args may
    // already hold some words when this returns false, so the caller has to drop the record.
    int n = user_argc(argc, argv);
    size_t length = 0;
    for (int i = first; i < n; i++) {
        if (argv[i][0] == '\0')
            continue;
        if (c.names && !package_name_ok(argv[i])) {
            CMD_printf("%s: invalid package name %s\n", c.name, argv[i]);
            log_err("mng-software: %s command refused package name argument", c.name);
            return false;
        }
        if (!c.names && !rpm_option_ok(argv[i])) {
            CMD_printf("%s: option %s is not allowed.\n", c.name, argv[i]);
            log_err("mng-software: %s command refused option %s", c.name, argv[i]);
            return false;
        }
        // One more than the word's length is counted for the blank that line() puts before it:
        // "a.rpm" and "b.rpm" count 12. Words that the flows add afterwards are not part of this
        // sum.
        length += std::strlen(argv[i]) + 1;
        info.args.push_back(argv[i]);
    }
    if (length > ARGS_LINE_MAX) {
        CMD_printf("%s: arguments exceed %zu characters.\n", c.name, ARGS_LINE_MAX);
        log_err("mng-software: %s command line does not fit %zu characters", c.name, ARGS_LINE_MAX);
        return false;
    }
    return true;
}

// With append false and an empty text this empties the journal, which is how a finished or newly
// started installation clears it. A failure is logged and not returned, so the installation goes
// on without a journal.
void journal_write(const std::string &text, bool append)
{
    std::string p = unit_path(JOURNAL);
    unit_mkdirs(p.substr(0, p.rfind('/')));
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0) {
        log_err("mng-software: cannot write %s, errno %d", JOURNAL, errno);
        return;
    }
    if (!text.empty() && write(fd, text.data(), text.size()) != ssize_t(text.size()))
        log_err("mng-software: cannot write %s, errno %d", JOURNAL, errno);
    // The journal is meant to outlast a restart, so it is pushed to disk before the command that
    // it describes starts.
    fsync(fd);
    close(fd);
}

// Does nothing for a record without a mount, and clears the mount point after use, so exits can
// call it freely. The result of umount is not checked.
void unmount(CmdInfo &c, bool force)
{
    if (c.mount_point.empty())
        return;
    std::string mp = unit_path(c.mount_point);
    // Forced gives "umount -f <path>", otherwise "umount <path>"; in the second case the early
    // nullptr ends the list before the last slot.
    const char *argv[] = {"umount", force ? "-f" : mp.c_str(), force ? mp.c_str() : nullptr, nullptr};
    util_run_machine_cmd(argv);
    c.mount_point.clear();
}

// A command whose caller waits for it tells the session each change of its status, as the
// status parameter reads it, and how it ended; a background command's session has gone on.
bool told(const CmdInfo &c) { return !(c.flags & CMD_FLAG_BACKGROUND); }

int status_change(const CmdInfo &c, uint32_t status)
{
    static const char *const TEXTS[] = {"ready", "in-progress", "succeeded", "failed"};
    int err = set_status(c.kind, status);
    // The limit protects the index into TEXTS, which has one entry for each Status value from
    // READY to FAILED in that order; a new status needs a text here.
    if (told(c) && status <= FAILED)
        CMD_printf("%s: %s\n", c.kind == KIND_DOWNLOAD ? "download-status" : "install-status", TEXTS[status]);
    return err;
}

// The closing line of a command that ran its tool (exit status) or was refused before (-1).
void closing_line(const CmdInfo &c, int status, uint32_t outcome)
{
    if (!told(c))
        return;
    const bool download = c.kind == KIND_DOWNLOAD;
    if (outcome == FAILED && status < 0)
        CMD_printf("%s failed: refused before it ran (the reason is in %s).\n", c.name,
                   download ? DOWNLOAD_LOG : INSTALL_LOG);
    else if (outcome == FAILED)
        CMD_printf("%s failed: exit code %d.\n", c.name, status);
    else if (outcome == SUCCEEDED)
        CMD_printf("%s ended: %s.\n", c.name,
                   download             ? "new package files downloaded"
                   : c.post_action != nullptr ? "packages changed, the unit restarts"
                                              : "packages changed");
    else
        CMD_printf("%s ended: %s.\n", c.name, download ? "no new package file" : "no package changed");
}

int download_completion(CmdInfo &c, int status)
{
    // A run that ended with 0 does not prove that something arrived. The watched directory's time
    // decides: adding, removing or renaming an entry changes it, and then the result is
    // "succeeded"; otherwise the status goes back to "ready" and no event is raised.
    if (status != 0) {
        status_change(c, FAILED);
        raise_event("download-failed");
        closing_line(c, status, FAILED);
        return ERROR;
    }
    if (!c.watched.empty() && mtime_of(c.watched.c_str()) != c.watched_time) {
        // Flushed before success is announced, so that the new files are on disk when somebody
        // acts on the event.
        util_sync();
        status_change(c, SUCCEEDED);
        raise_event("download-succeeded");
        closing_line(c, status, SUCCEEDED);
        return OK;
    }
    int err = status_change(c, READY);
    closing_line(c, status, READY);
    return err;
}

int install_completion(CmdInfo &c, int status)
{
    // The tool has ended by now, whatever its result, so no interrupted installation is left to
    // record.
    journal_write("", false);
    int result = OK;
    // Three outcomes as for a download, but the watched path is the package database file:
    // unchanged after exit code 0 means that nothing was installed or removed, so neither the
    // cleanup nor the post action runs.
    if (status != 0) {
        status_change(c, FAILED);
        raise_event("install-failed");
        closing_line(c, status, FAILED);
        result = ERROR;
    } else if (!c.watched.empty() && mtime_of(c.watched.c_str()) != c.watched_time) {
        // Its result is ignored, because leftover old packages do not make the installation a
        // failure. The database time was compared before this call, so changes made by the cleanup
        // itself can't count as success.
        cleanup_full();
        // Said before the post action: its reset ends the session.
        closing_line(c, status, SUCCEEDED);
        // On the main unit of a shelf the post action is not called directly; shelf_install_wait
        // gets the record and 600 as its limit in seconds. Elsewhere the action, such as the cold
        // reset, is called here.
        if (IDC_BOARD_IsXc() == 1 && IDC_BOARD_IsXcMain() == 1 && c.post_action != nullptr)
            shelf_install_wait(c, 600);
        else if (c.post_action != nullptr)
            c.post_action();
        util_sync();
        status_change(c, SUCCEEDED);
        raise_event("install-succeeded");
    } else {
        status_change(c, READY);
        closing_line(c, status, READY);
    }
    // The mount is released last and for all three outcomes, since the packages may have been read
    // from it up to this point.
    unmount(c, true);
    return result;
}

// Records without a kind have no status parameter, so their exit status is simply turned into OK
// or ERROR.
int complete(CmdInfo &c, int status)
{
    if (c.kind == KIND_DOWNLOAD)
        return download_completion(c, status);
    if (c.kind == KIND_INSTALL)
        return install_completion(c, status);
    return status == 0 ? OK : ERROR;
}

// Job entry point for a command ended with "&". It takes ownership of the record that execute
// released and frees it on return. The job itself returns OK even after a failed tool, because the
// outcome is published through the status and the events.
int run_background(void *arg)
{
    std::unique_ptr<CmdInfo> c(static_cast<CmdInfo *>(arg));
    int fd = open_log(c->kind == KIND_INSTALL ? INSTALL_LOG : DOWNLOAD_LOG);
    std::vector<std::string> words = c->tool;
    words.insert(words.end(), c->args.begin(), c->args.end());
    // A log that can't be opened counts as a failed run and still goes through complete();
    // otherwise the status would stay "in-progress" and busy() would refuse further commands of
    // that kind.
    int status = fd < 0 ? ERROR : run_tool(words, c->cwd, fd);
    if (fd >= 0)
        close(fd);
    if (status != 0)
        log_err("%s execution error: exit code %d.", c->line().c_str(), status);
    complete(*c, status);
    return OK;
}

// Runs the record's tool in the foreground, or queues it when the command ended in "&".
// The exit status, or the queueing result of a background run.
int execute(std::unique_ptr<CmdInfo> &c, bool bg)
{
    std::string line = c->line();
    // Appended, not rewritten: for an NFS installation the journal already holds the mount
    // command, and the order of the lines must be kept. A line "0" follows the command.
    if (c->kind == KIND_INSTALL)
        journal_write(line + "\n0\n", true);
    if (bg) {
        // Set before the job is queued, since the worker's completion reads it to decide whether
        // the session is told anything.
        c->flags |= CMD_FLAG_BACKGROUND;
        CMD_printf("Executing %s in background -- please check relevant status...\n", c->name);
        // The job may start and free the record before DM_AddJob returns, so ownership is given up
        // first and taken back only when queueing fails. After a successful queueing `c` is empty,
        // and callers must return without touching it.
        CmdInfo *job = c.release();
        if (DM_AddJob(run_background, job) != OK) {
            c.reset(job);
            return ERROR;
        }
        return OK;
    }
    CMD_printf("\nLocating SW package(s) for %s...\n", c->name);
    CMD_ClosePager();
    std::vector<std::string> words = c->tool;
    words.insert(words.end(), c->args.begin(), c->args.end());
    int status = run_tool(words, c->cwd, -1);
    if (status != 0)
        log_err("%s execution error: exit code %d.", line.c_str(), status);
    return status;
}

// "%s" in a word becomes the directory; the downgrade directory's package files are listed
// here in version order, as the shell's pattern gave them.
void expand(CmdInfo &c, const std::string &dir)
{
    // The first "%s" of a word is replaced. For package-install the cwd "%s" becomes the updates
    // directory, or "/mnt/nfs/<host>/updates" when a host was given.
    for (std::string &w : c.tool) {
        size_t at = w.find("%s");
        if (at != std::string::npos)
            w.replace(at, 2, dir);
    }
    if (!c.cwd.empty() && c.cwd.find("%s") != std::string::npos)
        c.cwd.replace(c.cwd.find("%s"), 2, dir);
}

// Returns paths as the unit sees them; a caller that opens, deletes or passes them to a tool must
// apply unit_path itself. A missing directory gives an empty list.
std::vector<std::string> rpm_files(const std::string &dir)
{
    std::vector<std::string> files;
    DIR *d = opendir(unit_path(dir).c_str());
    for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
        std::string n = e->d_name;
        // The size test skips a file called just ".rpm", which has no package name before the
        // suffix.
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".rpm") == 0)
            files.push_back(dir + "/" + n);
    }
    if (d != nullptr)
        closedir(d);
    // strverscmp compares runs of digits as numbers, so "a-9.rpm" comes before "a-10.rpm"; a plain
    // string sort would turn them round.
    std::sort(files.begin(), files.end(),
              [](const std::string &a, const std::string &b) { return strverscmp(a.c_str(), b.c_str()) < 0; });
    return files;
}

// The first line a query of the root's rpm prints; false when it fails or prints nothing.
bool query_line(const std::vector<std::string> &words, std::string *line)
{
    std::string path = unit_path("/tmp/.mng_sw_query.XXXXXX");
    int fd = mkstemp(path.data());
    if (fd < 0)
        return false;
    // Unlinked as soon as it is open: the file lives on through the descriptor and vanishes at
    // close, so no exit path has to remove it.
    unlink(path.c_str());
    int status = run_tool(words, "", fd);
    char text[256] = "";
    // pread at offset 0 is needed because the tool wrote through a shared file offset, which now
    // stands at the end of its output. At most 255 bytes are taken, leaving room for the
    // terminator.
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    close(fd);
    if (status != 0 || n <= 0)
        return false;
    text[n] = '\0';
    *line = std::string(text, std::strcspn(text, "\n"));
    return !line->empty();
}

// The install transaction id of the version holder package.
int holder_tid(std::string *tid)
{
    std::string line;
    // The digit test refuses output that is a message instead of an id. query_line returns true
    // only for a non-empty line, so line[0] exists.
    if (!query_line({RPM, "-q", "--qf", "%{INSTALLTID}", version_holder()}, &line) ||
        !std::isdigit(static_cast<unsigned char>(line[0]))) {
        log_err("Can't allocate buffer for query: %s command aborted.", "rollback");
        return ERROR;
    }
    *tid = line.substr(0, line.find_first_not_of("0123456789"));
    return OK;
}

// The package files of the most recently installed kernel package in the directory.
std::vector<std::string> kernel_files(const std::string &dir)
{
    std::string line;
    std::vector<std::string> files;
    // With --last rpm prints the most recent package first, as its name, a run of blanks and the
    // install date; the part up to the first blank is therefore the newest kernel's name, version
    // and release.
    if (!query_line({RPM, "-q", "--last", "kernel"}, &line))
        return files;
    std::string nvr = line.substr(0, line.find(' '));
    for (const std::string &f : rpm_files(dir))
        if (f.compare(dir.size() + 1, nvr.size(), nvr) == 0)
            files.push_back(unit_path(f));
    return files;
}

// True while the outdoor unit takes a software image: its internal download is clearing,
// sending, timed out or waiting for a retransmission (or the radio cannot be read).
bool rfu_upload_running()
{
    // The two reads fail in opposite directions: an unreadable radio interface blocks the
    // installation, while an unreadable download status lets it continue. Interface value 3 skips
    // the status altogether, and of the status values 0, 1 and 5 do not block.
    uint32_t value = 0;
    if (DM_IntGet("/radio/radio-if-interface", &value, DO_DEF) != OK)
        return true;
    if (value == 3)
        return false;
    if (DM_IntGet("/radio/rfu/rfu-sw-upload/internal-download-status", &value, DO_DEF) != OK)
        return false;
    return value != 0 && value != 1 && value != 5;
}

// True (with the refusal printed) while an operation of the kind runs, or when its status
// cannot be read.
bool busy(uint32_t kind, const char *name)
{
    bool download = kind == KIND_DOWNLOAD;
    // Preset to IN_PROGRESS so that a failed read is treated like a running operation. "failed"
    // and "succeeded" do not block a new attempt. This function only looks; the flow itself marks
    // the operation as running with status_change later on.
    uint32_t status = IN_PROGRESS;
    if (get_int(download ? "download-status" : "install-status", 0, &status) == OK && status != IN_PROGRESS)
        return false;
    if (download)
        log_pri(LOG_USER | LOG_NOTICE, "mng-software: parallel %s process attempt aborted.", name);
    else
        log_pri(LOG_USER | LOG_WARNING, "mng-software: parallel install process %s attempt aborted.", name);
    CMD_printf("mng-software: another %s process runs already. Please check %s-status and try later.\n",
               download ? "download" : "install", download ? "download" : "install");
    CMD_ClosePager();
    return true;
}

// ---------------------------------------------------------------------------------------
// The download flow

int download_flow(const Command &cmd, int argc, char **argv)
{
    if (argument_check(cmd, argc, argv) != OK)
        return ERROR;
    if (busy(KIND_DOWNLOAD, cmd.name))
        return ERROR;
    auto c = std::make_unique<CmdInfo>();
    c->name = cmd.name;
    c->tool.assign(cmd.tool.begin(), cmd.tool.end());
    c->kind = KIND_DOWNLOAD;
    int first = 1;
    int n = user_argc(argc, argv);
    // Options of the command itself must come first: the loop stops at the first word it does not
    // know, and everything from there on goes to take_args.
    for (; first < n && argv[first][0] == '-'; first++) {
        const char *o = argv[first];
        if (std::strcmp(o, "--help") == 0 || std::strcmp(o, "-h") == 0) {
            print_usage(cmd);
            return OK;
        }
        if (std::strcmp(o, "--keep") == 0 || std::strcmp(o, "-k") == 0)
            c->flags |= CMD_FLAG_KEEP;
        else if (std::strcmp(o, "--downgrade") == 0 || std::strcmp(o, "-d") == 0)
            c->flags |= CMD_FLAG_DOWNGRADE;
        else
            break;  // "--test" and others go to the tool
    }
    if (!take_args(cmd, *c, argc, argv, first))
        return ERROR;
    bool downgrade = (c->flags & CMD_FLAG_DOWNGRADE) != 0;
    // Old files would otherwise stay beside the newly downloaded ones and be installed with them,
    // since downgrade takes the directory's whole list. "--keep" skips this removal.
    if (downgrade && !(c->flags & CMD_FLAG_KEEP)) {
        CMD_printf("mng-software: removing all package files from downgrade directory...\n");
        for (const std::string &f : rpm_files(DOWNGRADE_DIR))
            unlink(unit_path(f).c_str());
        log_pri(LOG_USER | LOG_NOTICE, "mng-software: all package files removed from downgrade directory");
    }
    if (downgrade) {
        for (const char *w : {"--database", AUTOPROVIDES_DB, "--updatedir", DOWNGRADE_DIR})
            c->args.push_back(w);
        unit_mkdirs(unit_path(DOWNGRADE_DIR));
    }
    c->watched = downgrade ? DOWNGRADE_DIR : UPDATES_DIR;
    unit_mkdirs(unit_path(UPDATES_DIR));
    // Read after the old files are removed and the directories created, because both change
    // directory times. Taken earlier, the stored time would differ at the end even when nothing
    // was downloaded.
    c->watched_time = mtime_of(c->watched.c_str());
    int armed = OK;
    if (c->watched_time < 0) {
        DM_CHECK_LINE("stat(cmd_info->path) != 0");
        DM_ErrnoSet(12);
        CMD_printf("%s\n", std::strerror(errno));
        armed = ERROR;
    }
    // Reported as running before the gates, so a refusal by verify_download follows the same path
    // as a failed run: status "failed", the event and a closing line, with -1 to tell that the
    // tool never started.
    status_change(*c, IN_PROGRESS);
    if (armed != OK || verify_download(c->flags) != OK) {
        status_change(*c, FAILED);
        raise_event("download-failed");
        closing_line(*c, -1, FAILED);
        return ERROR;
    }
    bool bg = background(argc, argv);
    int result = execute(c, bg);
    // After a background start the record belongs to the job, which calls the completion itself;
    // touching `*c` here would use an empty pointer.
    if (bg)
        return result;
    return download_completion(*c, result);
}

// ---------------------------------------------------------------------------------------
// The install flow

// The argument of "--unit": a slot of the shelf, given on its main unit only.
bool unit_option(const char *name, const char *arg, uint32_t *unit)
{
    if (!(IDC_BOARD_IsXc() == 1 && IDC_BOARD_IsXcMain() == 1)) {
        CMD_printf("unit option is allowed on Main unit only.\n");
        log_err("mng-software: %s command encountered illegal option unit", name);
        return false;
    }
    // A leading digit is demanded because strtol would also take blanks and a sign.
    if (!std::isdigit(static_cast<unsigned char>(arg[0]))) {
        CMD_printf("unit option has invalid %s argument.\n", arg);
        log_err("mng-software: %s command option unit has invalid argument %s.", name, arg);
        return false;
    }
    char *end = nullptr;
    // Base 0 accepts decimal, octal and hexadecimal: "3" and "0x3" both give slot 3, while "010"
    // is 8 and exceeds the maximum of 6. Trailing characters as in "3a" are refused through `end`,
    // and an overflowing number is caught by the range test.
    long slot = std::strtol(arg, &end, 0);
    if (*end != '\0' || slot < 1 || slot > XC_SLOT_MAX) {
        log_err("mng-software: %s command has invalid unit number argument %s", name, arg);
        return false;
    }
    *unit = uint32_t(slot);
    return true;
}

// Runs in fixed stages: options, mount, redirection to other units, expansion, arming and gates,
// then the tool. Once the mount exists, each early return has to unmount it, and once the status
// is "in-progress", a refusal has to set it to "failed".
int install_flow(const Command &cmd, int argc, char **argv)
{
    if (argument_check(cmd, argc, argv) != OK)
        return ERROR;
    auto c = std::make_unique<CmdInfo>();
    c->name = cmd.name;
    c->tool.assign(cmd.tool.begin(), cmd.tool.end());
    c->cwd = cmd.cwd != nullptr ? cmd.cwd : "";
    c->post_action = cmd.post_action;
    int n = user_argc(argc, argv);
    int first = 1;
    bool any_options = std::strcmp(cmd.options, "+") != 0;
    for (; any_options && first < n && argv[first][0] == '-';) {
        std::string o = argv[first];
        bool takes = o == "--nfshost" || o == "-n" || o == "--unit" || o == "-u";
        // Tested against n and not argc, so a trailing "&" is not taken as the option's value.
        if (takes && first + 1 >= n) {
            CMD_printf("%s option has no required argument.\n", argv[n - 1]);
            log_err("mng-software: %s command option %s has no required argument.", cmd.name, o.c_str());
            return ERROR;
        }
        if (o == "--help" || o == "-h") {
            print_usage(cmd);
            return OK;
        }
        if (o == "--test" || o == "-t") {
            c->flags |= CMD_FLAG_TEST;
            first++;
        } else if (o == "--nfshost" || o == "-n") {
            const char *host = argv[first + 1];
            if (!host_ok(host)) {
                CMD_printf("nfshost option has invalid %s argument.\n", host);
                log_err("mng-software: %s command option nfshost has invalid argument %s.", cmd.name, host);
                return ERROR;
            }
            c->host = host;
            c->flags |= CMD_FLAG_NFS;
            first += 2;
        } else if (o == "--unit" || o == "-u") {
            if (!unit_option(cmd.name, argv[first + 1], &c->unit))
                return ERROR;
            c->flags |= CMD_FLAG_REDIRECT;
            first += 2;
        } else {
            // Unknown options are dropped after this log entry and do not reach the tool.
            log_pri(LOG_USER | LOG_DEBUG, "mng-software: unprocessed %s command option: %s", cmd.name, o.c_str());
            first++;
        }
    }
    if (!take_args(cmd, *c, argc, argv, first))
        return ERROR;

    // Preparation
    if (std::strcmp(cmd.name, "rollback") == 0 && (c->flags & CMD_FLAG_TEST)) {
        // The test form of rollback only lists the packages of the holder's install transaction.
        // It returns before the journal is emptied and before any status is touched, so it may run
        // beside an installation.
        CMD_printf("Last IDU 'application change transaction' packages (rollback target):\n");
        std::string tid;
        if (holder_tid(&tid) != OK)
            return ERROR;
        return run_tool({RPM, "-q", "--tid", "--last", tid}, "", -1);
    }
    // Emptied here because the mount and command lines are appended below; what an earlier run
    // left would otherwise stand before them.
    journal_write("", false);
    if (!(c->flags & CMD_FLAG_NFS)) {
        // On the main unit a command without --nfshost and --unit is meant for the whole shelf, so
        // it is redirected to ALL_UNITS.
        if (!(c->flags & CMD_FLAG_REDIRECT) && IDC_BOARD_IsXc() == 1 && IDC_BOARD_IsXcMain() == 1) {
            c->flags |= CMD_FLAG_REDIRECT;
            c->unit = ALL_UNITS;
        }
    } else if (c->flags & CMD_FLAG_REDIRECT) {
        DM_CHECK_LINE("cmd_info->cmd_flags & CMD_FLAG_REDIRECT");
        DM_ErrnoSet(14);
        CMD_printf("%s: illegal %s,%s options combination", cmd.name, "nfshost", "unit");
        return ERROR;
    } else {
        c->mount_point = "/mnt/nfs/" + c->host + "/updates";
        // The fixed parts take 9 + 8 = 17 characters, so the host name may have at most 47.
        if (c->mount_point.size() > 64) {
            log_err("%s error: mount point path %s is cut to %d characters.", cmd.name, c->mount_point.c_str(), 64);
            return ERROR;
        }
        std::string source = c->host + ":" + UPDATES_DIR;
        if (nfs_clean_mount(source.c_str(), unit_path(c->mount_point).c_str(), NFS_MOUNT_RDONLY) != OK) {
            // Nothing is mounted after a failure, so the path is cleared to keep unmount from
            // acting on it.
            c->mount_point.clear();
            return ERROR;
        }
        journal_write("mount -t nfs -r " + source + " " + c->mount_point + "\n", true);
    }

    // Zero means that this unit carries on with the installation itself. 1 means that the
    // redirection has dealt with the command successfully, and other values are failures. The
    // local mount is released in both of these cases.
    int redirected = install_cmd_redirect(*c, background(argc, argv));
    if (redirected != 0) {
        unmount(*c, true);
        return redirected == 1 ? OK : ERROR;
    }

    // Expansion
    std::string dir = (c->flags & CMD_FLAG_NFS) ? c->mount_point : UPDATES_DIR;
    // These two tools look for packages in a directory of their own choice, so the mounted one
    // must be named explicitly. The rpm rows reach it through their cwd or through file lists.
    if ((c->flags & CMD_FLAG_NFS) && (c->tool[0] == "/usr/sbin/autoupd" || c->tool[0] == "/usr/sbin/autoins")) {
        c->tool.push_back("--updatedir");
        c->tool.push_back(dir);
    }
    expand(*c, dir);
    if (std::strcmp(cmd.name, "rollback") == 0) {
        // The holder package's install transaction, as a date for rpm's rollback.
        std::string tid;
        if (holder_tid(&tid) != OK) {
            unmount(*c, true);
            return ERROR;
        }
        // The transaction id is used as seconds since 1970: in UTC, "86400" becomes "Fri, 02 Jan
        // 1970 00:00:00 +0000". The date is pushed as one item, so its blanks do not split it into
        // several arguments.
        time_t t = time_t(std::strtoll(tid.c_str(), nullptr, 10));
        struct tm tm = {};
        char date[64] = "";
        localtime_r(&t, &tm);
        strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S %z", &tm);
        c->args.push_back(date);
    }
    // Measured before the package files of downgrade and kernel-reinstall are appended, so those
    // lists do not count towards the 255 characters.
    if (c->line().size() > CMD_LINE_MAX) {
        log_err("mng-software command expansion error: command line is cut to %zu characters.", CMD_LINE_MAX);
        unmount(*c, true);
        return ERROR;
    }

    // Arming
    if (rfu_upload_running()) {
        log_pri(LOG_USER | LOG_WARNING, "mng-software: RFU_SW_Upload is Running. %s Attempt is Aborted.", cmd.name);
        CMD_printf("mng-software: Failed to initiate MNG_SW %s Attempt since RFU_SW_Upload is in progress. Please Try "
                   "Again When Finished.\n",
                   cmd.name);
        DM_ErrnoSet(3011);
        CMD_ClosePager();
        unmount(*c, true);
        return ERROR;
    }
    if (busy(KIND_INSTALL, cmd.name)) {
        unmount(*c, true);
        return ERROR;
    }
    unit_mkdirs(unit_path("/var/lib/rpm"));
    c->watched = RPM_DB_FILE;
    c->watched_time = mtime_of(RPM_DB_FILE);  // -1 before the first installation: any database then differs
    // The kind must be set before status_change, which picks the parameter by it, and before
    // execute, which writes the journal for this kind only.
    c->kind = KIND_INSTALL;
    status_change(*c, IN_PROGRESS);

    // Gates
    bool refused = false;
    // A result of 0 refuses the installation. The gates run after the status has become
    // "in-progress", so a refusal is visible as a change to "failed" with its event.
    if (check_disk_space() == 0) {
        gate_log(false, 9505);
        refused = true;
    } else if (c->line().find("downgrade") != std::string::npos || std::strcmp(cmd.name, "downgrade") == 0) {
        c->flags &= CMD_FLAG_NFS;
        int allowed = 0;
        // Two separate answers: the return value tells whether the check could be made, `allowed`
        // what it decided. Both must be positive to go on.
        if (verify_downgrade(dir, &allowed) != OK) {
            log_err("ERROR: install_cmd_handler - MNG_SOFTWARE_verify_downgrade returned with error");
            refused = true;
        } else if (!allowed) {
            refused = true;
        }
    }
    if (refused) {
        unmount(*c, true);
        status_change(*c, FAILED);
        raise_event("install-failed");
        closing_line(*c, -1, FAILED);
        return ERROR;
    }
    // The shell patterns of the table's lines, read here.
    if (std::strcmp(cmd.name, "downgrade") == 0)
        for (const std::string &f : rpm_files(dir + "/downgrade"))
            c->args.push_back(unit_path(f));
    // The list is built from the same directory as the rest, local or mounted; the paths are
    // complete, as this row sets no working directory.
    if (std::strcmp(cmd.name, "kernel-reinstall") == 0)
        for (const std::string &f : kernel_files(dir))
            c->args.push_back(f);
    bool bg = background(argc, argv);
    int result = execute(c, bg);
    if (bg)
        return result;
    return install_completion(*c, result);
}

// Common entry of the command handlers. The flows index argv without further tests, so a missing
// vector is stopped here.
int run_command(const char *name, int argc, char **argv)
{
    const Command *c = find_command(name);
    if (c == nullptr || argc < 1 || argv == nullptr)
        return ERROR;
    return c->flow == DOWNLOAD_FLOW ? download_flow(*c, argc, argv) : install_flow(*c, argc, argv);
}

// ---------------------------------------------------------------------------------------
// Package listings

struct Listing {
    // The user types this word; show_one compares it exactly and show_usage prints it beside the
    // help text. "all" has no heading because packages_show expands it into the other types and
    // show_one passes over it.
    const char *type;
    const char *heading;
    const char *help;
};

const Listing listings[] = {
    {"installed", "installed packages:", "Show installed packages"},
    {"updates", "packages intended for update (possibly installed already):",
     "Show package files intended for update (possibly installed already)"},
    {"downloads", "packages ready for download from remote server:",
     "Show package files for download from remote server"},
    {"downgrades", "packages intended for downgrade (possibly installed already):",
     "Show package files intended for downgrade (possibly installed already)"},
    {"rollback", "repacked packages intended for rollback (not guaranteed):",
     "Show local repacked package files intended for [not guaranteed!] rollback"},
    {"all", "", "Show all packages"},
};

// Ends with two line feeds so that a blank line separates packages. The long "installed" listing
// removes one of them to add its install date to the same block.
const char *const QF_FILE = "Name: %-20{Name} Version: %-10{VERSION} Release: %{RELEASE}\nBuild Date: "
                            "%-17{BUILDTIME:day} Size: %-10{SIZE} License: %{LICENSE}\nSummary: %{SUMMARY}\n\n";

void show_usage()
{
    int form = IDC_BOARD_IsXcMain() == 1 && IDC_BOARD_IsXc() == 1 ? 0 : IDC_BOARD_SlotId() > 0 ? 1 : 2;
    static const char *const forms[] = {"[--unit <slot#> | --nfshost <hostname>] ", "[--nfshost <hostname>] ", ""};
    CMD_printf("\nUsage: %s %s[--long] <package type>,\n       where package type is one of the following:\n",
               "show-packages", forms[form]);
    for (const Listing &l : listings)
        CMD_printf("%-10s - %s\n", l.type, l.help);
}

// "ls -gt" of the directory's package files, newest first, as the listing gives them.
void list_dir(const std::string &dir)
{
    CMD_printf("%s\n", dir.c_str());
    std::vector<std::pair<int64_t, std::string>> files;
    for (const std::string &f : rpm_files(dir))
        files.emplace_back(mtime_of(f.c_str()), f);
    // Turns the version order of rpm_files into newest first; a file whose time can't be read has
    // -1 and sorts last.
    std::sort(files.begin(), files.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &f : files) {
        struct stat st = {};
        // A file may disappear between reading the directory and this call; it is then left out of
        // the listing.
        if (stat(unit_path(f.second).c_str(), &st) != 0)
            continue;
        char when[32] = "";
        time_t t = st.st_mtime;
        struct tm tm = {};
        localtime_r(&t, &tm);
        strftime(when, sizeof when, "%b %e %H:%M", &tm);
        // Size, time and name are read from the file; the mode, link count and owner are fixed
        // text that completes the familiar layout.
        CMD_printf("-rw-r--r-- 1 root %8lld %s %s\n", static_cast<long long>(st.st_size), when,
                   f.second.substr(f.second.rfind('/') + 1).c_str());
    }
}

void list_files_long(const std::string &dir, bool nosig)
{
    std::vector<std::string> words = {RPM, "-qp"};
    if (nosig)
        for (const char *w : {"--nosignature", "--nomd5", "--nodigest"})
            words.push_back(w);
    words.push_back("--qf");
    words.push_back(QF_FILE);
    std::vector<std::string> files = rpm_files(dir);
    // Without a file name rpm -qp would report an error, so an empty directory prints nothing.
    if (files.empty())
        return;
    for (const std::string &f : files)
        words.push_back(unit_path(f));
    run_tool(words, "", -1);
}

// `dir` is the updates directory or the NFS mount and matters for "updates" and "downgrades". The
// installed, rollback and downloads listings concern this unit itself and ignore it.
void show_one(const char *type, bool lng, const std::string &dir)
{
    for (const Listing &l : listings) {
        if (std::strcmp(l.type, type) != 0 || std::strcmp(type, "all") == 0)
            continue;
        CMD_printf("\n%s\n%s\n", l.heading, std::string(std::strlen(l.heading), '=').c_str());
        CMD_ClosePager();
        std::string t = type;
        if (t == "installed") {
            if (lng)
                run_tool({RPM, "-qa", "--qf",
                          std::string(QF_FILE).substr(0, std::strlen(QF_FILE) - 1) +
                              "Install Date: %{INSTALLTIME:date}\n\n"},
                         "", -1);
            else
                run_tool({RPM, "-qa", "--last"}, "", -1);
        } else if (t == "updates") {
            lng ? list_files_long(dir, false) : list_dir(dir);
        } else if (t == "downgrades") {
            lng ? list_files_long(dir + "/downgrade", false) : list_dir(dir + "/downgrade");
        } else if (t == "rollback") {
            lng ? list_files_long(REPACKAGE_DIR, true) : list_dir(REPACKAGE_DIR);
        } else if (t == "downloads") {
            run_tool({"/usr/sbin/autodld", "--test"}, "", -1);
        }
    }
}

}  // namespace

int MNG_Software_download(ENTITY_ID, int argc, char **argv) { return run_command("download", argc, argv); }
int MNG_Software_package_download(ENTITY_ID, int argc, char **argv)
{
    return run_command("package-download", argc, argv);
}
int MNG_Software_upgrade(ENTITY_ID, int argc, char **argv) { return run_command("upgrade", argc, argv); }
int MNG_Software_rollback(ENTITY_ID, int argc, char **argv) { return run_command("rollback", argc, argv); }
int MNG_Software_downgrade(ENTITY_ID, int argc, char **argv)
{
    // The configuration is saved before the downgrade replaces the software. A failed save is
    // logged and does not stop the command, and a request for help does not trigger it.
    if (!MK_WantsHelp(argc, argv) && TAMBERLIN_save_cfg() != 0)
        log_err("mng-software: configuration save before downgrade failed");
    return run_command("downgrade", argc, argv);
}
int MNG_Software_package_uninstall(ENTITY_ID, int argc, char **argv)
{
    return run_command("package-uninstall", argc, argv);
}
int MNG_Software_package_install(ENTITY_ID, int argc, char **argv)
{
    return run_command("package-install", argc, argv);
}
int MNG_Software_package_reinstall(ENTITY_ID, int argc, char **argv)
{
    return run_command("package-reinstall", argc, argv);
}
int MNG_Software_rpm(ENTITY_ID, int argc, char **argv) { return run_command("rpm", argc, argv); }

int MNG_Software_kernel_reinstall(ENTITY_ID, int argc, char **argv)
{
    // Checked ahead of the common flow, since without an installed kernel package there is no
    // version by which kernel_files could choose files. The status is set to "failed" here because
    // the flow that normally reports it is not entered.
    if (!MK_WantsHelp(argc, argv) && rpmdb_count_packages("kernel") <= 0) {
        set_status(KIND_INSTALL, FAILED);
        DM_ErrnoSet(1002);
        CMD_printf("Can't determine kernel version: no kernel package installed.\n");
        return ERROR;
    }
    return run_command("kernel-reinstall", argc, argv);
}

// Without an argument it verifies the packages named in the application-version records and then
// "rfu"; "--long" verifies everything installed, and any other word prints the explanation of
// rpm's output.
int MNG_Software_packages_verify(ENTITY_ID id, int argc, char **argv)
{
    const char *arg = argc > 1 ? argv[1] : "";
    if (std::strcmp(arg, "--long") == 0) {
        CMD_printf("\n>>>>> verifying all installed packages -- this may take few minutes...\n");
        CMD_ClosePager();
        return run_tool({RPM, "-Va"}, "", -1);
    }
    if (arg[0] != '\0') {
        CMD_printf("\nUsage: %s\n", "verify-packages");
        CMD_printf("Output description:\n");
        CMD_printf("8 characters denotes the result of a file attribute comparison to the database:\n . test passed\n ? "
                   "test could not be performed\n");
        CMD_printf("Test failure mnemonics:\n S file Size differs\n M Mode differs (includes permissions)\n 5 MD5 sum "
                   "differs\n D Device major/minor number mismatch\n L readLink path mismatch\n U User ownership "
                   "differs\n G Group ownership differs\n T mTime differs\n C selinux Context differs\n");
        CMD_printf("NOTE1: Empty output means everything is OK.\nNOTE2: It is normal if 'd,r' doc file is missing or 'c' "
                   "config file has changed.\n");
        return OK;
    }
    unsigned count = MNG_SOFTWARE_get_version_count();
    if (count == 0) {
        CMD_printf("No application versions information available. Please check/install version holder package.\n");
        return OK;
    }
    CMD_printf(">>>>> verifying IDU packages...\n");
    int result = 0;
    for (unsigned i = 1; i <= count; i++) {
        char record[316] = {};
        if (DM_BufferGetByName(id, "application-version", int(i), sizeof record, record, DO_MEM) != OK)
            continue;
        // The name lies at offset 4 of the record in a field of 20 bytes that may be completely
        // filled, so its length is bounded instead of relying on a terminator.
        std::string name(record + 4, strnlen(record + 4, 20));
        CMD_printf(">>> verifying %s package...\n", name.c_str());
        // Results are or-ed so that the loop goes on after a package that differs; one nonzero
        // result is enough for ERROR at the end.
        result |= run_tool({RPM, "-V", name}, "", -1);
    }
    CMD_printf("\n>>>>> verifying %s package of Radio Frequency Unit...\n", "rfu");
    result |= run_tool({RPM, "-V", "rfu"}, "", -1);
    return result == 0 ? OK : ERROR;
}

int MNG_Software_autoupdate(ENTITY_ID, int argc, char **argv)
{
    if (argc < 2 || argv[1][0] == '\0') {
        CMD_printf("\nUsage: try %s [--help] for valid options\n", "autoupdate");
        return ERROR;
    }
    std::vector<std::string> words = {"/usr/sbin/autoupdate"};
    for (int i = 1; i < argc; i++)
        words.push_back(argv[i]);
    CMD_ClosePager();
    int status = run_tool(words, "", -1);
    util_sync();
    return status == 0 ? OK : ERROR;
}

namespace mng_sw {

// Also called by install_completion, which has no entity id at hand, hence the use of instance_id.
int cleanup_full()
{
    unsigned count = MNG_SOFTWARE_get_version_count();
    if (count == 0) {
        CMD_printf("No application versions information available. Please check/install version holder package.\n");
        return ERROR;
    }
    int result = 0;
    char record[316];
    for (unsigned i = 1; i <= count; i++) {
        if (DM_BufferGetByName(instance_id, "application-version", int(i), sizeof record, record, DO_MEM) != OK)
            continue;
        // One byte more than the field and zeroed, so a name of the full 20 characters still ends
        // with a terminator.
        char name[21] = "";
        std::memcpy(name, record + 4, 20);
        // Up to two installed instances are left alone; the script is called from the third one
        // on.
        if (name[0] == '\0' || rpmdb_count_packages(name) <= 2)
            continue;
        CMD_printf("Uninstalling extra instances of [intentionally] duplicated package %s...\n", name);
        CMD_ClosePager();
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        // If /dev/null could not be opened, the descriptor is -1 and run_tool sends the script's
        // output to the client instead.
        result |= run_tool({"/etc/qomd/multi_rpm.cleanup", name, "2"}, "", null);
        if (null >= 0)
            close(null);
    }
    CMD_printf("Cleaning up old repackaged packages (rollback stuff)...\n");
    result |= run_tool({"/etc/qomd/qomd_rpm.cleanup", "1"}, "", -1);
    util_sync();
    return result;
}

}  // namespace mng_sw

int MNG_Software_cleanup(ENTITY_ID, int argc, char **argv)
{
    const char *arg = argc > 1 ? argv[1] : "";
    if (std::strcmp(arg, "--downgrade") == 0) {
        CMD_printf("Removing package files from downgrade directory...\n");
        std::vector<std::string> files = rpm_files(DOWNGRADE_DIR);
        int result = files.empty() ? 1 : 0;  // as "rm" with nothing to remove
        for (const std::string &f : files)
            if (unlink(unit_path(f).c_str()) != 0)
                result = 1;
        return result;
    }
    if (std::strcmp(arg, "--status") == 0) {
        CMD_printf("Warning: reset both 'download-status' and 'install-status' even if process(es) not finished "
                   "yet.\nYou can now try download or install command again...\n");
        // This releases the interlock: busy() refuses new commands while a status reads
        // "in-progress", which it would go on doing if a run was cut off before its completion. No
        // running process is stopped, so a second one could then start beside it.
        set_status(KIND_INSTALL, READY);
        return set_status(KIND_DOWNLOAD, READY);
    }
    if (arg[0] != '\0') {
        CMD_printf("\nUsage: %s [--downgrade | --status]\n", "cleanup");
        return ERROR;
    }
    return cleanup_full();
}

int MNG_Software_packages_show(ENTITY_ID, int argc, char **argv)
{
    bool lng = false;
    // Serves as a carrier for the flags, the unit and the mount point, so that unit_option,
    // unmount and the remote rebuild can be shared with the install flow.
    CmdInfo c;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        std::string o = argv[i];
        if (o == "--long" || o == "-l") {
            lng = true;
        } else if (o == "--help" || o == "-h") {
            show_usage();
            return OK;
        } else if (o == "--nfshost" || o == "-n" || o == "--unit" || o == "-u") {
            if (i + 1 >= argc) {
                CMD_printf("%s option has no required argument.\n", argv[argc - 1]);
                return ERROR;
            }
            const char *arg = argv[++i];
            if (o == "--unit" || o == "-u") {
                if (!unit_option("show-packages", arg, &c.unit))
                    return ERROR;
                // The package type must follow the slot: in "show-packages --unit 2" the slot is
                // argv[2] and argc is 3, so no word is left and the usage is shown.
                if (i + 1 >= argc) {
                    CMD_printf("unit option misplaced.\n");
                    show_usage();
                    return ERROR;
                }
                c.flags |= CMD_FLAG_REDIRECT;
                continue;
            }
            if (!host_ok(arg)) {
                CMD_printf("nfshost option has invalid %s argument.\n", arg);
                return ERROR;
            }
            c.mount_point = std::string("/mnt/nfs/") + arg + "/updates";
            std::string source = std::string(arg) + ":" + UPDATES_DIR;
            // Both the mount point and the "<host>:<directory>" source are limited to 64
            // characters here.
            if (c.mount_point.size() > 64 || source.size() > 64) {
                log_err("%s error: mount point path %s is cut to %d characters.", "show-packages",
                        c.mount_point.c_str(), 64);
                return ERROR;
            }
            if (nfs_clean_mount(source.c_str(), unit_path(c.mount_point).c_str(), NFS_MOUNT_RDONLY) != OK) {
                log_err("%s error: mount remote directory '%s' error.", "show-packages", source.c_str());
                c.mount_point.clear();
                return ERROR;
            }
        } else {
            log_pri(LOG_USER | LOG_DEBUG, "mng-software: unprocessed show-packages option %s", o.c_str());
        }
    }
    // Naming this unit's own slot does not redirect; the listing is then made locally as if --unit
    // had not been given.
    if ((c.flags & CMD_FLAG_REDIRECT) && int(c.unit) != IDC_BOARD_SlotId()) {
        // The other unit lists its own packages, and this unit's update folders over NFS.
        if (!unit_connected("show-packages", int(c.unit)))
            return ERROR;
        c.name = "show-packages";
        if (lng)
            c.args.push_back("--long");
        c.args.insert(c.args.end(), argv + i, argv + argc);
        std::string line = c.name;
        const std::string type = i < argc ? argv[i] : "";
        // These types read the updates directory, so their line is rebuilt to make the other unit
        // use this unit's folders. The other types show what the remote unit has itself, and the
        // words are passed on as they are.
        if (type == "updates" || type == "downgrades" || type == "all") {
            if (rebuild_remote_cmd(c, &line) != OK)
                return ERROR;
        } else {
            for (const std::string &a : c.args)
                line += " " + a;
        }
        return run_on_unit(c.name, int(c.unit), line, 60000);
    }
    std::string dir = c.mount_point.empty() ? UPDATES_DIR : c.mount_point;
    int result = OK;
    if (i < argc) {
        const char *type = argv[i];
        // The word "all" is handled before the table search, which would also find it there but
        // show nothing for it.
        if (std::strcmp(type, "all") == 0) {
            for (const char *t : {"updates", "downgrades", "rollback", "installed", "downloads"})
                show_one(t, lng, dir);
        } else if (std::any_of(std::begin(listings), std::end(listings),
                               [type](const Listing &l) { return std::strcmp(l.type, type) == 0; })) {
            show_one(type, lng, dir);
        } else {
            show_usage();
            result = ERROR;
        }
    }
    // Reached for an unknown type as well, so the mount does not outlive the listing. The plain
    // form of umount is used here, unlike the forced one after an installation.
    unmount(c, false);
    return result;
}
