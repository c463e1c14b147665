// CLI command framework: splitting command lines and the output of command handlers.
#include "engine/vrex.h"
#include "engine/client_output.h"
#include "util/bytes.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kReplyHeader = VREX_REPLY_HEADER_SIZE;
constexpr int kExecChunk = 299;

// Fills the header every reply starts with, stamped with the current message id. The length is
// that of the data alone, without the header.
void reply_header(uint8_t *h, uint32_t type, uint32_t length)
{
    VREX_REPLY_HEADER rh = {type, VREX_MAGIC, DM_GetMsgId(), length, 0, 0, 0};
    vrex_put_reply_header(h, rh);
}

ssize_t write_all(int fd, const void *buf, size_t len) { return DM_ClientWrite(fd, buf, len); }

// One reply: the header and its data in one write, so replies of threads that share the
// client are not cut into each other.
ssize_t send_reply(int fd, uint32_t type, const void *data, size_t len)
{
    std::vector<uint8_t> buf(kReplyHeader + len);
    reply_header(buf.data(), type, uint32_t(len));
    // A reply without data, such as the one that closes the pager, passes a null pointer, so the
    // copy is skipped.
    if (len > 0)
        std::memcpy(buf.data() + kReplyHeader, data, len);
    return write_all(fd, buf.data(), buf.size());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Splitting a command line

int CMD_parse(const char *line, int *argc, char ***argv)
{
    // Cleared before the checks, so that a caller which ignores the return code, as
    // CMD_ExecCommand does, can test argv for null instead.
    if (argv != nullptr)
        *argv = nullptr;
    DM_CHECK(line == nullptr || argc == nullptr || argv == nullptr, ERROR);
    size_t len = std::strlen(line);
    // One byte more than the line is enough: no step writes more characters than it reads, and
    // every terminator after the first stands for at least one blank that was skipped.
    char *buf = static_cast<char *>(std::malloc(len + 1));
    DM_CHECK(buf == nullptr, ERROR);

    std::vector<size_t> starts;
    size_t out = 0, i = 0;
    auto blank = [&](size_t k) { return line[k] == ' '; };
    while (i < len && blank(i))
        i++;
    for (;;) {
        starts.push_back(out);
        char quote = 0;
        while (i < len && (quote != 0 || !blank(i))) {
            char c = line[i];
            if (quote != 0) {
                // The closing quote ends only the quoting, not the word: ab"c d"e is the single
                // word abc de.
                if (c == quote) {
                    quote = 0;
                    i++;
                } else if (c == '\\' && i + 1 < len && (line[i + 1] == '"' || line[i + 1] == '\'')) {
                    buf[out++] = line[i + 1];
                    i += 2;
                } else if (c == '\\' && i + 1 < len) {
                    // The pair is copied as it stands and passed over together, so the second of
                    // two backslashes cannot escape a quote that follows them.
                    buf[out++] = c;
                    buf[out++] = line[i + 1];
                    i += 2;
                } else {
                    buf[out++] = c;
                    i++;
                }
            } else if (c == '"' || c == '\'') {
                quote = c;
                i++;
            } else if (c == '\\' && i + 1 < len) {
                char n = line[i + 1];
                // Outside quotes the backslash goes only before a double quote or another
                // backslash. Before any other character both are kept, so a backslash and a blank
                // stay in the word and do not split it.
                if (n != '"' && n != '\\')
                    buf[out++] = c;
                buf[out++] = n;
                i += 2;
            } else {
                // A newline outside quotes is dropped without ending the word; inside quotes it is
                // kept.
                if (c != '\n')
                    buf[out++] = c;
                i++;
            }
        }
        buf[out++] = '\0';
        if (i >= len)
            break;
        while (i < len && blank(i))
            i++;
        if (i >= len) {
            // Blanks at the end: the word being completed is empty.
            starts.push_back(out);
            buf[out++] = '\0';
            break;
        }
    }

    // The extra zeroed slot gives the null pointer that ends argv.
    char **v = static_cast<char **>(std::calloc(starts.size() + 1, sizeof(char *)));
    if (v == nullptr) {
        std::free(buf);
        DM_CHECK_LINE("argv == NULL");
        return ERROR;
    }
    for (size_t k = 0; k < starts.size(); k++)
        v[k] = buf + starts[k];
    *argc = int(starts.size());
    *argv = v;
    return OK;
}

// The first word starts at offset 0 of the shared buffer, so freeing argv[0] frees the text of
// every word. The other words must not be freed one by one, and argv[0] must still hold the
// pointer CMD_parse put there.
void CMD_FreeArgs(char **argv)
{
    if (argv == nullptr)
        return;
    std::free(argv[0]);
    std::free(argv);
}

// ---------------------------------------------------------------------------------------
// Output to the client

int CMD_printf(const char *fmt, ...)
{
    char *text = nullptr;
    va_list ap;
    va_start(ap, fmt);
    int count = vasprintf(&text, fmt, ap);
    va_end(ap);
    if (count < 0)
        return ERROR;
    int fd = DM_GetClientSocket();
    int rc = OK;
    if (fd > 0) {
        uint8_t h[kReplyHeader];
        reply_header(h, REPLY_PRINT, uint32_t(count));
        std::vector<uint8_t> buf(h, h + kReplyHeader);
        buf.insert(buf.end(), text, text + count);
        ssize_t len = write_all(fd, buf.data(), buf.size());
        if (len < 0) {
            rc = ERROR;  // the request's output was cut, which the server logged
        } else if (len < ssize_t(kReplyHeader)) {
            // A count below the header size means that not even the header went out whole; the
            // next branch covers data that was cut short.
            DM_CHECK_LINE("len != sizeof(FUNC_RETURN_T)");
            rc = ERROR;
        } else if (len != ssize_t(buf.size())) {
            DM_CHECK_LINE("len != count");
            rc = ERROR;
        }
    }
    std::free(text);
    return rc;
}

// Sends bytes as they are, so they may hold zero bytes or percent signs that CMD_printf could not
// take. A missing client, a negative length and a failed send are all passed over, and the result
// is OK in each case.
int CMD_PrintBuffer(const void *bytes, int length)
{
    int fd = DM_GetClientSocket();
    if (fd > 0 && length >= 0)
        send_reply(fd, REPLY_PRINT, bytes, size_t(length));
    return OK;
}

int CMD_ClosePager()
{
    int fd = DM_GetClientSocket();
    if (fd > 0)
        send_reply(fd, REPLY_CLOSE_PAGER, nullptr, 0);
    return OK;
}

// Asks the client to run the line itself. The terminator is sent along, hence the length plus one.
// OK says nothing about how the command ended, since nothing is waited for; CMD_CliExecStatus is
// the call that waits.
int CMD_CliExec(const char *line)
{
    if (line == nullptr)
        return ERROR;
    int fd = DM_GetClientSocket();
    DM_CHECK(fd == 0, ERROR);
    send_reply(fd, REPLY_RUN_COMMAND, line, std::strlen(line) + 1);
    return OK;
}

namespace {

// True when the client has closed its end of the connection.
bool client_gone(int fd)
{
    struct pollfd p = {fd, POLLRDHUP, 0};
    // The time-out of 0 makes this a look, not a wait. An interrupted poll tells nothing about the
    // client, so it counts as still connected.
    if (poll(&p, 1, 0) < 0)
        return errno != EINTR;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// The user who runs the client's shell and writes its result file: the client's user when
// the daemon may give files away, else the daemon's own.
uid_t result_owner() { return geteuid() == 0 ? uid_t(DM_GetClientUid()) : geteuid(); }

// The client's private result directory: "/var/run/vrex-result/<uid>", mode 0700 and owned
// by the client's user, inside a directory only the daemon can change.
std::string result_dir()
{
    std::string top = unit_path("/var/run/vrex-result");
    if (unit_mkdirs(top) != 0)
        return "";
    // The mode is set outright because the umask may have narrowed it at creation; the client's
    // user needs the search right here to reach the directory below.
    chmod(top.c_str(), 0755);
    uid_t uid = result_owner();
    std::string dir = top + "/" + std::to_string(uid);
    // A directory left by an earlier command is used again, so its existing already is no failure.
    // The checks that follow bring its owner and mode back to what is needed.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return "";
    // lstat does not follow a link, so a symbolic link under this name fails the directory test
    // instead of leading the chown and chmod elsewhere.
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "";
    // A directory just made by a root daemon belongs to root, so its first use always passes
    // through here for another user. A group of -1 leaves the group unchanged.
    if (st.st_uid != uid && chown(dir.c_str(), uid, gid_t(-1)) != 0)
        return "";
    if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0)
        return "";
    return dir;
}

// The client reads the result file's name back out of the line as one plain word.
bool plain_word(const std::string &s)
{
    // The name also goes into a shell line without quotes, so a blank or a shell character in it
    // would change what that line does.
    for (char c : s)
        if (!isalnum(static_cast<unsigned char>(c)) && std::strchr("/._-", c) == nullptr)
            return false;
    return !s.empty();
}

}  // namespace

// Gets a command's exit status back through a file: makes an empty file the client's user can
// write, has the client run the line followed by an echo of its status into that file, then reads
// the file until a whole line is there. For the line ls and a file F the client gets: ls ; echo $?
// > F ; sync. Returns OK whenever a status arrived, whatever its value; the file is removed on
// every way out once it exists.
int CMD_CliExecStatus(const char *line, int *status)
{
    int fd = DM_GetClientSocket();
    DM_CHECK(fd == 0, ERROR);
    DM_CHECK(line == nullptr || status == nullptr, ERROR);
    std::string dir = result_dir();
    // mkstemp replaces the six X characters in this string itself, so from then on name is the
    // real file name. The descriptor in the name only helps to tell clients apart; mkstemp makes
    // it unique.
    std::string name = dir + "/result_" + std::to_string(fd) + "_XXXXXX";
    int tmp = dir.empty() || !plain_word(name) ? -1 : mkstemp(name.data());
    if (tmp < 0) {
        DM_CHECK_LINE("result_file == NULL");
        return ERROR;
    }
    // mkstemp makes the file readable and writable by its owner alone, which is the daemon here.
    // Without the change of owner a client's shell under another user could not write the status.
    if (fchown(tmp, result_owner(), gid_t(-1)) != 0) {
        close(tmp);
        unlink(name.c_str());
        DM_CHECK_LINE("result_file == NULL");
        return ERROR;
    }
    close(tmp);
    std::string cmd = std::string(line) + " ; echo $? > " + name + " ; sync ";
    if (CMD_CliExec(cmd.c_str()) == ERROR) {
        unlink(name.c_str());
        DM_CHECK_LINE("err == ERROR");
        return ERROR;
    }
    // The file exists from the start: the answer is complete once it ends in a newline. The
    // line may wait for a person at the client's terminal (a password typed twice), so the
    // time-out is counted in real time, whatever the engine's time scale.
    std::string text;
    auto started = std::chrono::steady_clock::now();
    for (;;) {
        // The file is opened afresh by name in each round and read from its start. O_NOFOLLOW
        // makes the open fail if the name has become a symbolic link, which ends the wait with an
        // error.
        int rfd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (rfd < 0) {
            DM_CHECK_LINE("fh == NULL");
            unlink(name.c_str());
            return ERROR;
        }
        char buf[64];
        // One byte is held back, though the text is built from the count and needs no terminator.
        // An empty file or a failed read gives an empty text and one more round.
        ssize_t n = read(rfd, buf, sizeof buf - 1);
        close(rfd);
        text.assign(buf, n > 0 ? size_t(n) : 0);
        // Reading 12 without a newline could be the first part of 127, so only a text such as 127
        // with its newline is taken, giving the status 127.
        if (!text.empty() && text.back() == '\n')
            break;
        // Tested after the file was read, so a status that is already there is used even when the
        // time is up or the client has closed.
        auto waited = std::chrono::steady_clock::now() - started;
        if (waited >= std::chrono::milliseconds(CMD_CLI_STATUS_WAIT_MS) || client_gone(fd)) {
            log_err("no exit status from the client for: %s", line);
            unlink(name.c_str());
            return ERROR;
        }
        DM_Delay(100);
    }
    unlink(name.c_str());
    *status = std::atoi(text.c_str());
    return OK;
}

namespace {

// Runs argv (a path search when search) with its standard output relayed to the client.
int exec_relayed(const char *const argv[], bool search)
{
    int fd = DM_GetClientSocket();
    int pipefd[2];
    // O_CLOEXEC keeps both ends out of programs that other threads start meanwhile; one holding
    // the write end would keep the read loop below from seeing the end of the output.
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return ERROR;
    pid_t pid = util_spawn_piped(argv, search ? 1 : 0, -1, pipefd[1]);
    if (pid < 0) {
        // Saved first, because the two close calls may change errno.
        int err = errno;
        close(pipefd[0]);
        close(pipefd[1]);
        // A program that cannot be run ends as its shell would report it.
        return err == EAGAIN || err == ENOMEM ? ERROR : 127;
    }
    // The daemon's own copy of the write end has to go before reading, or read would never report
    // the end of the output.
    close(pipefd[1]);
    // Pieces of 299 bytes: a short piece is the end of the output.
    char piece[kExecChunk];
    for (;;) {
        size_t got = 0;
        // A pipe may hand over fewer bytes than asked for, so reads are gathered until the piece
        // is full; only the end of the output or an error leaves it short.
        while (got < sizeof piece) {
            ssize_t n = read(pipefd[0], piece + got, sizeof piece - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += size_t(n);
        }
        // Without a client the output is still read and thrown away, since a program writing into
        // a full pipe would stop and never exit.
        if (got > 0 && fd > 0)
            send_reply(fd, REPLY_PRINT, piece, got);
        // Output of exactly 598 bytes makes two full pieces; the third round then gets 0 bytes,
        // sends nothing and ends the loop.
        if (got < sizeof piece)
            break;
    }
    close(pipefd[0]);
    int wstatus = 0;
    for (;;) {
        // The end of the output does not mean the program has exited, so this may still wait. It
        // also reaps the child, which would otherwise remain as a zombie.
        if (waitpid(pid, &wstatus, 0) == pid)
            break;
        if (errno != EINTR)
            return ERROR;
        DM_Delay(10);
    }
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    // A program ended by a signal is reported in the shell's way: signal 9 gives 128 + 9 = 137.
    return WIFSIGNALED(wstatus) ? (128 + WTERMSIG(wstatus)) & 0xff : ERROR;
}

}  // namespace

// The line goes through the shell, so quotes, pipes and variables in it take effect. Text that
// must reach a program unchanged belongs in CMD_ExecArgv.
int CMD_Exec(const char *line)
{
    DM_CHECK(line == nullptr, ERROR);
    const char *argv[] = {"/bin/sh", "-c", line, nullptr};
    return exec_relayed(argv, false);
}

// Runs the program directly, found by a path search, with each word passed as one argument and no
// shell to interpret it. The array has to end in a null pointer.
int CMD_ExecArgv(const char *const argv[])
{
    DM_CHECK(argv == nullptr || argv[0] == nullptr, ERROR);
    return exec_relayed(argv, true);
}

namespace {

// A background command's own copy of its words, since the caller's argv may be freed before the
// job runs. argc counts the words copied so far, which lets free_bg clear up a half-filled record
// as well as a full one.
struct BgCommand {
    ENTITY_ID id;
    int argc;
    char **argv;
    CMD_HANDLER handler;
};

void free_bg(BgCommand *cmd_params)
{
    for (int i = 0; i < cmd_params->argc; i++)
        std::free(cmd_params->argv[i]);
    std::free(cmd_params->argv);
    delete cmd_params;
}

// The job that runs the handler and then frees the record. The handler's result is dropped, as the
// caller has long had its answer.
int run_bg(void *arg)
{
    BgCommand *cmd_params = static_cast<BgCommand *>(arg);
    cmd_params->handler(cmd_params->id, cmd_params->argc, cmd_params->argv);
    free_bg(cmd_params);
    return OK;
}

}  // namespace

// Queues a command whose last word is &, and returns ERROR for any other so that nothing is
// queued. The words backup, now and & come in as argc 3, and the handler later sees argc 2 without
// the &. OK means only that the job was accepted.
int CMD_ExecCommandBG(uint32_t id, int argc, char **argv, CMD_HANDLER handler)
{
    if (argc < 1 || argv == nullptr || handler == nullptr || strcmp(argv[argc - 1], "&") != 0)
        return ERROR;
    BgCommand *cmd_params = new (std::nothrow) BgCommand{id, 0, nullptr, handler};
    DM_CHECK(cmd_params == NULL, ERROR);
    // Room for argc pointers holds the argc - 1 words kept and, in the place of the &, the null
    // that ends them.
    cmd_params->argv = static_cast<char **>(std::calloc(size_t(argc), sizeof(char *)));
    if (cmd_params->argv == nullptr) {
        delete cmd_params;
        DM_CHECK_LINE("cmd_params->argv == NULL");
        return ERROR;
    }
    for (int i = 0; i < argc - 1; i++) {
        cmd_params->argv[i] = strdup(argv[i]);
        if (cmd_params->argv[i] == nullptr) {
            free_bg(cmd_params);
            return ERROR;
        }
        cmd_params->argc = i + 1;
    }
    int err = DM_AddJob(run_bg, cmd_params);
    // The record belongs to the job once it is accepted; only after a refusal is it still this
    // function's to free.
    if (err != OK)
        free_bg(cmd_params);
    return err;
}

// ---------------------------------------------------------------------------------------
// Column output

int CMD_PrintColumnArray(int n, const int *widths, int gap, const char *const *fields)
{
    DM_CHECK(n < 1 || widths == nullptr, ERROR);
    std::vector<const char *> text(static_cast<size_t>(n), "");
    std::vector<size_t> left(static_cast<size_t>(n), 0);
    int filled = 0;
    for (int i = 0; i < n; i++) {
        if (fields != nullptr && fields[i] != nullptr)
            text[size_t(i)] = fields[i];
        left[size_t(i)] = std::strlen(text[size_t(i)]);
        filled += left[size_t(i)] > 0;
    }
    if (filled == 0)
        return OK;
    // Never fewer than one blank, so neighbouring columns stay apart even when the gap and the
    // spare width add up to nothing.
    auto blanks = [](std::string &out, long count) { out.append(size_t(count > 0 ? count : 1), ' '); };
    auto any_left = [&] {
        for (size_t l : left)
            if (l > 0)
                return true;
        return false;
    };
    while (any_left()) {
        std::string line;
        for (int i = 0; i < n; i++) {
            // A width below 2 is raised to 2, so that a cut piece, at least w - 1 characters, is
            // never empty and the outer loop always comes to an end.
            size_t w = size_t(widths[i] > 1 ? widths[i] : 2);
            const char *t = text[size_t(i)];
            size_t rem = left[size_t(i)];
            if (rem > w) {
                // Cuts after the last blank, comma or slash within the width, or at w - 1
                // characters if there is none. With width 10, alpha beta gamma has its last blank
                // at index 5, so the first line gets alpha with its blank, 6 characters, and 4
                // blanks more than the gap; beta gamma, 10 characters, then fits the next line.
                size_t piece = w - 1;
                for (size_t k = w - 1; k >= 1; k--) {
                    if (t[k] == ' ' || t[k] == ',' || t[k] == '/') {
                        piece = k + 1;
                        break;
                    }
                }
                line.append(t, piece);
                blanks(line, long(gap) + long(w) - long(piece));
                text[size_t(i)] = t + piece;
                left[size_t(i)] = rem - piece;
            } else {
                // A column already used up comes here with rem 0 and adds only blanks, which keeps
                // the columns to its right in place on wrapped lines.
                line.append(t, rem);
                left[size_t(i)] = 0;
                text[size_t(i)] = t + rem;
                if (i < n - 1)
                    blanks(line, long(gap) + long(w) - long(rem));
            }
        }
        line += "\n";
        if (CMD_printf("%s", line.c_str()) == ERROR)
            return ERROR;
    }
    return OK;
}

// The arguments after n are n widths, the gap and then n texts, as in CMD_PrintColumn(2, 10, 20,
// 2, "a", "b"). Their number and types are not checked, so a missing one is undefined behaviour.
int CMD_PrintColumn(int n, ...)
{
    DM_CHECK(n < 1, ERROR);
    std::vector<int> widths(static_cast<size_t>(n));
    std::vector<const char *> fields(static_cast<size_t>(n));
    va_list ap;
    va_start(ap, n);
    for (int i = 0; i < n; i++)
        widths[size_t(i)] = va_arg(ap, int);
    int gap = va_arg(ap, int);
    for (int i = 0; i < n; i++)
        fields[size_t(i)] = va_arg(ap, const char *);
    va_end(ap);
    return CMD_PrintColumnArray(n, widths.data(), gap, fields.data());
}

// Prints one text, split at sep, as a row of n columns. Fewer than n fields is an error and
// nothing is printed; fields beyond the n-th are dropped. With n 2 and the separator |, a|b|c
// prints a and b, while a alone fails.
int CMD_PrintFormatArray(int n, const char *text, char sep, int gap, const int *widths)
{
    DM_CHECK(n < 1 || text == nullptr, ERROR);
    // The separators are overwritten with terminators in this copy, and fields points into it, so
    // it has to live until the row is printed.
    std::string copy(text);
    std::vector<const char *> fields;
    char *p = copy.data();
    for (int i = 0; i < n; i++) {
        fields.push_back(p);
        char *next = std::strchr(p, sep);
        if (next == nullptr) {
            if (i < n - 1) {
                DM_CHECK_LINE("p == NULL");
                return ERROR;
            }
            break;
        }
        *next = '\0';
        p = next + 1;
    }
    int err = CMD_PrintColumnArray(n, widths, gap, fields.data());
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

// As CMD_PrintFormatArray, with the n widths given as int arguments after the gap.
int CMD_PrintFormat(int n, const char *text, char sep, int gap, ...)
{
    DM_CHECK(n < 1, ERROR);
    std::vector<int> widths(static_cast<size_t>(n));
    va_list ap;
    va_start(ap, gap);
    for (int i = 0; i < n; i++)
        widths[size_t(i)] = va_arg(ap, int);
    va_end(ap);
    return CMD_PrintFormatArray(n, text, sep, gap, widths.data());
}

// ---------------------------------------------------------------------------------------
// Command records and objects

namespace {

struct DebugCommand {
    std::string info;
    CMD_HANDLER handler;
    CMD_COMPLETER completer;
};

// Made by the first CMD_AddDebugCommand. A record stays once it is in the table, which is what
// lets the debug calls use its pointer after they have let go of the lock.
DM_Table<std::string, DebugCommand *> *dbg_cmd_db = nullptr;
// While this is null, CMD_GetCommandConfirmationText returns ERROR and
// CMD_GetCommandConfirmationData gives an empty text.
CMD_CONFIRM_TEXT_FUNC confirm_text_func = nullptr;
CMD_CONFIG_LOG_FUNC config_log_func = nullptr;

// A command object for the record, owned by obj.
DM_PARAM *make_cmd_obj(PARAM_BASE *base, DM_Object *obj)
{
    DM_PARAM *cmd = sDM_CreateParam(base, 0);
    if (cmd == nullptr)
        return nullptr;
    // Through this pointer CMD_ExecCommand learns which instance a command belongs to, the root in
    // the case of a global one.
    cmd->obj = obj;
    if (obj->cmd == nullptr)
        obj->cmd = new DM_ParamTable();
    obj->cmd->erase(std::string_view(base->name));
    if (!obj->cmd->insert(base->name, cmd)) {
        sDM_FreeParam(cmd);
        return nullptr;
    }
    return cmd;
}

// The command object of that name on the instance itself (links followed), no logging.
DM_PARAM *find_cmd(ENTITY_ID id, const char *name)
{
    // The root has its own access call, all other ids come from the pool. One link is followed,
    // not a chain of them.
    DM_Object *obj = id == DM_ROOT_ID ? sDM_GetObj(DM_ROOT_ID) : static_cast<DM_Object *>(POOL_GetObj(sDM_GetObjPool(), id));
    if (obj != nullptr && obj->link != 0)
        obj = static_cast<DM_Object *>(POOL_GetObj(sDM_GetObjPool(), obj->link));
    if (obj == nullptr || (obj->state & DM_STATE_DELETED) || obj->cmd == nullptr || name == nullptr)
        return nullptr;
    DM_PARAM **p = obj->cmd->find(std::string_view(name));
    return p ? *p : nullptr;
}

// The instance's own command, else the global one.
DM_PARAM *find_cmd_or_global(ENTITY_ID id, const char *name)
{
    DM_PARAM *cmd = find_cmd(id, name);
    return cmd != nullptr ? cmd : find_cmd(DM_ROOT_ID, name);
}

// The access check of a run; the refusal code becomes the thread's pending DM error.
bool can_run(DM_PARAM *cmd) { return sDM_CanRun(cmd) != 0; }

// The same check for listing and walks, which leave no error code behind.
bool can_list(DM_PARAM *cmd)
{
    DM_CTX_T *c = sDM_GetThreadCtx();
    int saved = c->dm_errno;
    bool ok = sDM_CanRun(cmd) != 0;
    c->dm_errno = saved;
    return ok;
}

// Resolves the path part of a command name (up to and including the last slash) relative
// to the instance; false when it names no instance.
bool resolve_cmd_path(ENTITY_ID id, const std::string &text, ENTITY_ID *working)
{
    ENTITY_ID cur = id;
    const char *p = text.c_str();
    // A leading slash starts at the root, and each .. then goes one parent up, failing where there
    // is none. From an instance a/b the text ../c/ first moves to a, and the rest, c/, is looked
    // up as a/c/.
    if (*p == '/') {
        cur = DM_ROOT_ID;
        p++;
    }
    while (p[0] == '.' && p[1] == '.') {
        if (DM_GetEntityParent(cur, &cur) != OK)
            return false;
        p += 2;
        if (*p == '/')
            p++;
    }
    if (p[0] == '.' && p[1] == '/')
        p += 2;
    // When nothing is left, as for / or ../, the instance reached so far is the answer and no
    // lookup is needed.
    if (*p != '\0' && *p != ' ') {
        char path[MAX_PATH_LEN];
        if (DM_GetEntityPath(cur, path) != OK)
            return false;
        std::string full = path;
        // An empty path gets no slash in front of the rest, which would otherwise begin with one.
        if (!full.empty())
            full += '/';
        full += p;
        if (DM_EntityFind(full.c_str(), &cur) != OK)
            return false;
    }
    *working = cur;
    return true;
}

// The text of a command line after its first word.
std::string args_text(const char *line)
{
    const char *p = line ? line : "";
    while (*p == ' ')
        p++;
    while (*p != '\0' && *p != ' ')
        p++;
    while (*p == ' ')
        p++;
    return p;
}

// Keeps the longest run time of a command in hook_time: after 25, a run of 40 replaces it and one
// of 10 does not. The command is looked up again by name because the caller's pointer may no
// longer hold.
void keep_longest(ENTITY_ID id, const char *name, uint32_t elapsed)
{
    // The object may have gone with its instance while the lock was released.
    DM_PARAM *cmd = find_cmd(id, name);
    if (cmd != nullptr && elapsed > cmd->hook_time)
        cmd->hook_time = elapsed;
}

}  // namespace

// Builds the notification that tells of a command that ran; every command record gets this as its
// create_notify. The bytes are copied into the message, so the caller's line need not outlive the
// call. With null data or a length of 0 nothing is copied.
DM_NotifyMsg *sCMD_CreateNotify(DM_PARAM *param, int index, const void *data, int len)
{
    DM_NotifyMsg *msg = sDM_CreateNotifyMsg(param, index, NOTIFY_CMD, len);
    DM_CHECK(msg == NULL, nullptr);
    if (len > 0 && data != nullptr)
        memcpy(msg->data, data, size_t(len));
    return msg;
}

// Hooks sCMD_CreateCMDInstance into the making of instances. The flag is set only after that
// worked, so a failed call can be repeated, while a call after a success does not add the hook
// twice.
int sCMD_Init()
{
    static bool done = false;
    if (!done) {
        DM_CHECK(sDM_AddInstanceHook(DM_HOOK_COMMANDS, sCMD_CreateCMDInstance) == ERROR, ERROR);
        done = true;
    }
    return OK;
}

// Registers a command on an instance type, or as a global command on the root when type_name is
// null. A command of the same name is replaced. A type's command is only recorded here:
// sCMD_CreateCMDInstance gives it to instances made later, and this call adds nothing to those
// that exist.
int CMD_AddEntityCommand(const char *type_name, const char *Name, const char *Info, int privilege,
                         uint32_t flags, CMD_HANDLER handler, CMD_COMPLETER completer)
{
    DM_LOCK_SCOPE();
    DM_CHECK(Name == NULL, ERROR);
    // A longer name is refused, not cut, because the cut name would become the table key and the
    // command could not be found under its full name.
    if (strlen(Name) + 1 > MAX_NAME_LEN) {
        DM_ErrnoSet(14);
        DM_CHECK_LINE("strlen(Name)+1 > MAX_NAME_LEN");
        return ERROR;
    }
    if (Info != nullptr && strlen(Info) + 1 > MAX_PATH_LEN) {
        DM_ErrnoSet(14);
        DM_CHECK_LINE("strlen(Info)+1 > MAX_PATH_LEN");
        return ERROR;
    }
    DM_EntityBase *obj_base = type_name == nullptr ? sDM_GetRootBase() : sDM_FindEntityBase(type_name);
    DM_CHECK(obj_base == NULL, ERROR);
    if (obj_base->cli_rtn == nullptr)
        obj_base->cli_rtn = new DM_ParamBaseTable();
    DM_CHECK(obj_base->cli_rtn == NULL, ERROR);
    bool global = obj_base == sDM_GetRootBase();
    if (PARAM_BASE **old = obj_base->cli_rtn->find(std::string_view(Name))) {
        PARAM_BASE *gone = *old;
        // The root's command object points to the old record, so it is taken out and freed before
        // the record itself is deleted.
        if (global) {
            DM_Object *root = sDM_GetObj(DM_ROOT_ID);
            DM_PARAM **o = root && root->cmd ? root->cmd->find(std::string_view(Name)) : nullptr;
            if (o != nullptr) {
                DM_PARAM *cmd = *o;
                root->cmd->erase(std::string_view(Name));
                sDM_FreeParam(cmd);
            }
        }
        obj_base->cli_rtn->erase(std::string_view(Name));
        delete gone;
    }

    PARAM_BASE *cmd_base = new PARAM_BASE{};
    snprintf(cmd_base->name, sizeof cmd_base->name, "%s", Name);
    snprintf(cmd_base->info, sizeof cmd_base->info, "%s", Info ? Info : "");
    cmd_base->instances = 0;
    cmd_base->flags = flags;
    cmd_base->privilege = privilege;
    cmd_base->type = PARAM_COMMAND;
    cmd_base->owner = obj_base;
    cmd_base->xml_hook = DM_GetCmdXmlHook();
    cmd_base->create_notify = sCMD_CreateNotify;
    cmd_base->handler = handler;
    cmd_base->completer = completer;
    int err = obj_base->cli_rtn->insert(cmd_base->name, cmd_base) ? OK : ERROR;
    if (err == ERROR)
        delete cmd_base;
    DM_CHECK(err == ERROR, ERROR);
    // The root instance is not made anew for each command, so a global command gets its object
    // here and can run at once.
    if (global) {
        DM_Object *root = sDM_GetObj(DM_ROOT_ID);
        err = (root != nullptr && make_cmd_obj(cmd_base, root) != nullptr) ? OK : ERROR;
        DM_CHECK(err == ERROR, ERROR);
    }
    return OK;
}

// Gives an instance an object for each command of its type. These objects hold what is set per
// instance, such as inhibited and hook_time, and share the record of the type. A type without
// commands is no error; a failure part way leaves the objects already made in place.
int sCMD_CreateCMDInstance(DM_Object *obj)
{
    DM_CHECK(obj == NULL, ERROR);
    DM_ParamBaseTable *table = obj->base->cli_rtn;
    if (table == nullptr)
        return OK;
    uint64_t pos = 0;
    while (DM_ParamBaseTable::Entry *e = table->next(pos)) {
        int err = make_cmd_obj(e->value, obj) != nullptr ? OK : ERROR;
        DM_CHECK(err == ERROR, ERROR);
    }
    return OK;
}

// Finds only the instance's own command, without falling back to a global one. No lock is taken
// here, so the pointer holds only as long as the caller keeps the lock.
DM_PARAM *sCMD_GetCmdObj(ENTITY_ID id, const char *name)
{
    DM_Object *obj = sDM_GetLinkedObj(id);
    DM_CHECK(obj == NULL, nullptr);
    return find_cmd(obj->myself, name);
}

PARAM_BASE *sCMD_GetCmdBase(const char *type_name, const char *name)
{
    DM_EntityBase *obj_base = type_name == nullptr ? sDM_GetRootBase() : sDM_FindEntityBase(type_name);
    DM_CHECK(obj_base == NULL, nullptr);
    if (obj_base->cli_rtn == nullptr || name == nullptr)
        return nullptr;
    PARAM_BASE **p = obj_base->cli_rtn->find(std::string_view(name));
    return p ? *p : nullptr;
}

// A global command counts only when id is the root, and an inhibited command is reported as if it
// were not there.
int CMD_IsCommand(ENTITY_ID id, const char *name)
{
    DM_LOCK_SCOPE();
    DM_PARAM *cmd = find_cmd(id, name);
    return cmd != nullptr && cmd->inhibited == 0 ? OK : ERROR;
}

// The result 0 stands both for a command without flags and for one that is not registered.
uint32_t CMD_GetFlag(const char *type_name, const char *name)
{
    DM_LOCK_SCOPE();
    PARAM_BASE *cmd_base = sCMD_GetCmdBase(type_name, name);
    DM_CHECK(cmd_base == NULL, 0);
    return cmd_base->flags;
}

// Works on the one instance, where any value but 0 makes CMD_IsCommand deny the command; other
// instances of the type keep theirs.
int CMD_CommandInhibit(ENTITY_ID id, const char *name, int value)
{
    DM_LOCK_SCOPE();
    DM_PARAM *cmd_obj = find_cmd(id, name);
    DM_CHECK(cmd_obj == NULL, ERROR);
    cmd_obj->inhibited = value;
    return OK;
}

int CMD_PermitWhileInhibited(const char *type_name, const char *name)
{
    DM_LOCK_SCOPE();
    PARAM_BASE *cmd_base = sCMD_GetCmdBase(type_name, name);
    DM_CHECK(cmd_base == NULL, ERROR);
    // Set on the shared record, so it holds for all instances of the type, unlike the inhibition
    // itself.
    cmd_base->runs_inhibited = true;
    return OK;
}

int CMD_SetGlobalPrivilege(ENTITY_ID id, const char *name, int value)
{
    DM_LOCK_SCOPE();
    DM_PARAM *cmd_obj = find_cmd(id, name);
    DM_CHECK(cmd_obj == NULL, ERROR);
    cmd_obj->group_privilege = value;
    return OK;
}

int CMD_ParamAccessMode(ENTITY_ID id, const char *param_name)
{
    DM_RestorePrivilege();
    return DM_CanSet(id, param_name) == 1 ? 2 : 3;
}

void CMD_SetConfirmationTextFunc(CMD_CONFIRM_TEXT_FUNC fn) { confirm_text_func = fn; }
void CMD_SetConfigLogFunc(CMD_CONFIG_LOG_FUNC fn) { config_log_func = fn; }

// ---------------------------------------------------------------------------------------
// Running a command

int CMD_ExecCommand(ENTITY_ID id, const char *name, const char *line)
{
    DM_LOCK_SCOPE();
    if (name == nullptr)
        name = "";
    ENTITY_ID working = id;
    const char *cmd_name = name;
    bool has_path = false;
    bool resolved = true;
    if (const char *slash = strrchr(name, '/')) {
        has_path = true;
        cmd_name = slash + 1;
        // A path that names no instance fails as an unknown command does, with its code.
        int pending = sDM_GetThreadCtx()->dm_errno;
        resolved = resolve_cmd_path(id, std::string(name, size_t(slash - name + 1)), &working);
        sDM_GetThreadCtx()->dm_errno = pending;
    }
    DM_PARAM *cmd = resolved ? find_cmd(working, cmd_name) : nullptr;
    // Only a plain name falls back to the global commands. With a path the command must be on the
    // instance named: /reboot finds a global reboot because the path / is the root, but x/reboot
    // does not.
    if (cmd == nullptr && resolved && !has_path)
        cmd = find_cmd(DM_ROOT_ID, cmd_name);
    if (cmd == nullptr) {
        sDM_LogAnswer("command %d/%s not found", int(id), name);
        DM_ErrnoSet(15);
        return ERROR;
    }
    PARAM_BASE *cmd_base = cmd->param_base;
    DM_CHECK(cmd_base->handler == NULL, ERROR);
    if (!can_run(cmd)) {
        sDM_LogAnswer("no privilege to run %d/%s", int(cmd->obj ? cmd->obj->myself : working), cmd_name);
        return ERROR;
    }
    int argc = 0;
    char **argv = nullptr;
    CMD_parse(line ? line : "", &argc, &argv);
    DM_CHECK(argv == NULL, ERROR);

    // Name, flags, handler and owner are taken now because the lock is let go during the handler,
    // which may remove the very instance the command object belongs to.
    std::string cmd_name_copy = cmd_base->name;
    uint32_t flags = cmd_base->flags;
    bool whole = (flags & CMD_FLAG_CONFIG_LOG) && !(flags & CMD_FLAG_LOG_SETS);
    if (whole)
        DM_SetConfigLogFlag(1, 1);
    CMD_HANDLER handler = cmd_base->handler;
    ENTITY_ID owner = cmd->obj ? cmd->obj->myself : DM_ROOT_ID;
    int result;
    uint32_t elapsed;
    {
        DM_CallbackScope scope;
        uint32_t start = uint32_t(DM_GetTimeMs());
        // The handler gets the instance the command was asked for, not the owner: a global command
        // run on instance 12 is called with 12, though its object belongs to the root.
        result = handler(working, argc, argv);
        elapsed = DM_ElapsedMs(start);
    }
    keep_longest(owner, cmd_name_copy.c_str(), elapsed);

    if (result == 0) {
        // The object may have gone with its instance while the handler ran.
        if (DM_PARAM *done = find_cmd(owner, cmd_name_copy.c_str()))
            sDM_StartNotify(done, 0, line ? line : "", int(strlen(line ? line : "")) + 1);
        // A call that only asked for help changed nothing, so it is left out of the configuration
        // log.
        bool help = argc > 0 && strcmp(argv[argc - 1], "--help") == 0;
        if ((flags & CMD_FLAG_CONFIG_LOG) && !help && DM_GetCliMode() != 1) {
            char path[MAX_PATH_LEN];
            if (DM_GetEntityPath(working, path) != OK) {
                log_err("%s: Failed to find full path for entity id[%d], cmd name[%s]", "CMD_ExecCommand",
                        int(working), cmd_name_copy.c_str());
                // The command has already run at this point; the caller is still told of a failure
                // when the log entry could not be made.
                result = ERROR;
            } else if (config_log_func != nullptr) {
                char name_text[MAX_PATH_LEN + 1];
                // The command set with the line set x 1 on the instance a/b is logged under
                // a/b/set with the value x 1.
                snprintf(name_text, sizeof name_text, "%s/%s", path, cmd_name_copy.c_str());
                // A secret command's arguments (a password, a key) never reach the log.
                std::string value = cmd_base->secret ? "*****" : args_text(line);
                // The logged arguments are cut to 120 characters; the handler and the notification
                // had the full line.
                if (value.size() > 120)
                    value.resize(120);
                int err = config_log_func(name_text, value.c_str());
                if (err != OK) {
                    log_err("Failed to log command: %s (%s %d)", cmd_name_copy.c_str(), "CMD_ExecCommand", 901);
                    result = err;
                }
            }
        }
    }
    // Cleared whether or not it was set above, and after a failed handler too, so that it does not
    // carry over to the next command.
    DM_SetConfigLogFlag(0, 1);
    CMD_FreeArgs(argv);
    // The caller hears why: a handler that failed without a reason of its own gives the
    // generic one.
    if (result != 0)
        DM_ErrnoSet(DM_ERR_FAILED);
    return result;
}

// ---------------------------------------------------------------------------------------
// Completion

int CMD_GetCmdOption(ENTITY_ID id, const char *name, int *state, const char *line, char *option)
{
    DM_LOCK_SCOPE();
    DM_PARAM *cmd_obj = find_cmd_or_global(id, name);
    DM_CHECK(cmd_obj == NULL, ERROR);
    DM_CHECK(can_run(cmd_obj) == false, ERROR);
    PARAM_BASE *cmd_base = cmd_obj->param_base;
    CMD_COMPLETER completer = cmd_base->completer;
    if (completer == nullptr || state == nullptr || option == nullptr)
        return ERROR;
    int argc = 0;
    char **argv = nullptr;
    CMD_parse(line ? line : "", &argc, &argv);
    DM_CHECK(argv == NULL, ERROR);
    std::string cmd_name = cmd_base->name;
    ENTITY_ID owner = cmd_obj->obj ? cmd_obj->obj->myself : DM_ROOT_ID;
    // Changes the completer makes are marked with origin 2. Afterwards the origin goes to 0 on
    // success and failure alike, not back to whatever it was before.
    DM_SetChangeOrigin(2);
    int result;
    uint32_t elapsed;
    {
        DM_CallbackScope scope;
        uint32_t start = uint32_t(DM_GetTimeMs());
        result = completer(id, argc, argv, state, option);
        elapsed = DM_ElapsedMs(start);
    }
    keep_longest(owner, cmd_name.c_str(), elapsed);
    DM_SetChangeOrigin(0);
    CMD_FreeArgs(argv);
    return result;
}

// Calls fn for every chain of options a completer offers, depth first. At each level the completer
// is asked with an empty last word, and each answer becomes that word before the next level is
// entered. Words are counted with the command name, so a limit of 3 gives chains of one option and
// a limit of 2 gives none. A command without a completer has nothing to walk and returns OK.
int CMD_All_Options(ENTITY_ID id, const char *name, CMD_OPTIONS_FUNC fn, int depth_limit)
{
    CMD_COMPLETER completer;
    {
        // The lock covers only the lookup, so it is not held by this function during a walk that
        // may call the completer many times.
        DM_LOCK_SCOPE();
        DM_PARAM *cmd_obj = find_cmd_or_global(id, name);
        DM_CHECK(cmd_obj == NULL, ERROR);
        completer = cmd_obj->param_base->completer;
    }
    if (completer == nullptr || fn == nullptr)
        return OK;
    std::vector<std::string> words = {name, ""};
    std::vector<char *> argv;  // the words' pointers, made again after each change of words
    // Resizing words or assigning to one can move its characters, so pointers taken before such a
    // change must not be passed on.
    auto point = [&] {
        argv.clear();
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
    };
    // The lambda receives itself as self because it cannot refer to its own name while it is being
    // defined.
    auto walk = [&](auto &self, int depth) -> void {
        if (depth >= depth_limit)
            return;
        int state = 0;
        for (;;) {
            // Removes the deeper words the last recursion left behind and empties the word at this
            // level, so the completer sees the same question each time and only state moves on.
            words.resize(size_t(depth));
            words[size_t(depth) - 1].clear();
            point();
            char option[CMD_OPTION_LEN] = "";
            if (completer(id, depth, argv.data(), &state, option) != 0)
                break;
            words[size_t(depth) - 1] = option;
            // The empty word added here is the one the next level fills. fn sees it behind its
            // argc words: for the option on, argc is 2 and argv holds the name, on, an empty word
            // and null.
            words.emplace_back();
            point();
            fn(id, depth, argv.data());
            self(self, depth + 1);
        }
    };
    walk(walk, 2);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Listing and walks

namespace {

// The instance record a listing of id walks (links followed), or none.
DM_Object *cmd_owner(ENTITY_ID id)
{
    DM_Object *obj = id == DM_ROOT_ID ? sDM_GetObj(DM_ROOT_ID) : static_cast<DM_Object *>(POOL_GetObj(sDM_GetObjPool(), id));
    if (obj != nullptr && obj->link != 0)
        obj = static_cast<DM_Object *>(POOL_GetObj(sDM_GetObjPool(), obj->link));
    return obj != nullptr && !(obj->state & DM_STATE_DELETED) ? obj : nullptr;
}

// The next command after pos that the caller may run and a listing shows.
DM_PARAM *next_listed(DM_Object *obj, uint64_t &pos)
{
    if (obj == nullptr || obj->cmd == nullptr)
        return nullptr;
    // Commands with a dot in their name are left out of listings and walks, though CMD_ExecCommand
    // still runs them. pos moves past skipped entries too, so the next call goes on behind them.
    while (DM_ParamTable::Entry *e = obj->cmd->next(pos)) {
        if (strchr(e->value->param_base->name, '.') == nullptr && can_list(e->value))
            return e->value;
    }
    return nullptr;
}

// The buffers have to hold MAX_NAME_LEN and MAX_PATH_LEN bytes; a null one is skipped.
void copy_listed(DM_PARAM *cmd, char *name, char *info)
{
    if (name != nullptr)
        snprintf(name, MAX_NAME_LEN, "%s", cmd->param_base->name);
    if (info != nullptr)
        snprintf(info, MAX_PATH_LEN, "%s", cmd->param_base->info);
}

}  // namespace

// Starts a listing: 1 with the first command, 0 when there is none to show, ERROR when no session
// could be had. CMD_GetNextCommand continues it with the session number.
int CMD_GetFirstCommand(ENTITY_ID id, char *name, char *info, uint32_t *session)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = cmd_owner(id);
    DM_Cursor cur{DM_CUR_COMMAND, id, obj ? obj->serial : 0, 0, nullptr, 0};
    DM_PARAM *cmd = next_listed(obj, cur.pos);
    if (cmd == nullptr)
        return 0;
    // The session is opened after the first step, so that it stores a position already past the
    // first command, and an empty listing leaves no session behind.
    uint32_t session_id = DM_GetSessionId(cur);
    DM_CHECK(session_id == 0, ERROR);
    copy_listed(cmd, name, info);
    if (session != nullptr)
        *session = session_id;
    return 1;
}

int CMD_GetNextCommand(uint32_t session, char *name, char *info)
{
    DM_LOCK_SCOPE();
    DM_Cursor *ll = sDM_GetSession(session);
    DM_CHECK(ll == NULL || ll->kind != DM_CUR_COMMAND, ERROR);
    // The walk's instance may have gone (and its id been reused) since the last step.
    DM_Object *obj = cmd_owner(ll->owner);
    DM_PARAM *cmd = obj != nullptr && obj->serial == ll->serial ? next_listed(obj, ll->pos) : nullptr;
    if (cmd == nullptr) {
        // The end of the walk frees the session, as does the loss of its instance, so the number
        // must not be used again after a 0.
        sDM_FreeSession(session);
        return 0;
    }
    copy_listed(cmd, name, info);
    return 1;
}

// Calls fn for each listed command whose flags agree with value in the bits of mask. With mask 2
// and value 2, flags 6 pass, as (2 ^ 6) & 2 is 0, and flags 4 do not; a mask of 0 lets all
// commands through.
int CMD_DoAll(ENTITY_ID id, uint32_t value, uint32_t mask, void *arg, CMD_DOALL_FUNC fn)
{
    DM_LOCK_SCOPE();
    DM_Object *obj = cmd_owner(id);
    DM_CHECK(obj == NULL, ERROR);
    uint64_t serial = obj->serial, pos = 0;
    while (DM_PARAM *cmd_obj = next_listed(obj, pos)) {
        PARAM_BASE *cmd_base = cmd_obj->param_base;
        DM_CHECK(cmd_base == NULL, ERROR);
        if (((value ^ cmd_base->flags) & mask) != 0)
            continue;
        // Copied because the record may be gone while fn runs with the lock released.
        std::string name = cmd_base->name;
        {
            DM_CallbackScope scope;
            fn(id, name.c_str(), arg);
        }
        // Looked up again after every callback. A different serial means another instance now has
        // the id, and a position from the old one's table would mean nothing there.
        obj = cmd_owner(id);
        if (obj == nullptr || obj->serial != serial)
            break;
    }
    return OK;
}

// Does CMD_DoAll for the instance and then for each branch below it, parents before their
// children. An error at one instance ends the whole walk.
int CMD_DoAllBranch(ENTITY_ID id, uint32_t value, uint32_t mask, void *arg, CMD_DOALL_FUNC fn)
{
    int err = CMD_DoAll(id, value, mask, arg, fn);
    DM_CHECK(err == ERROR, ERROR);
    std::vector<ENTITY_ID> children;
    {
        DM_LOCK_SCOPE();
        DM_Object *obj = sDM_GetObj(id);
        // Links are not entered, neither at the top nor among the children, so a linked instance's
        // branch is not walked a second time and a link upwards cannot cause an endless walk.
        if (obj != nullptr && obj->link == 0 && obj->childs != nullptr) {
            uint64_t pos = 0;
            // The ids are collected first because the callbacks run without the lock, and the
            // table of children may change under them.
            while (DM_ChildTable::Entry *e = obj->childs->next(pos)) {
                DM_Object *child = static_cast<DM_Object *>(POOL_GetObj(sDM_GetObjPool(), e->value));
                if (child != nullptr && child->link == 0 && !(child->state & DM_STATE_DELETED))
                    children.push_back(e->value);
            }
        }
    }
    for (ENTITY_ID child : children) {
        {
            DM_LOCK_SCOPE();
            if (cmd_owner(child) == nullptr)
                continue;  // gone while the walk ran
        }
        err = CMD_DoAllBranch(child, value, mask, arg, fn);
        DM_CHECK(err == ERROR, ERROR);
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Confirmation texts

int CMD_GetCommandConfirmationText(ENTITY_ID id, const char *name, const char *value, char *text,
                                   int length)
{
    DM_LOCK_SCOPE();
    DM_PARAM *cmd_obj = find_cmd_or_global(id, name);
    // A shell asks before it runs the command: a name that is not there is the run's to say.
    if (cmd_obj == nullptr)
        return ERROR;
    PARAM_BASE *cmd_base = cmd_obj->param_base;
    // ERROR here mostly means that no question is to be asked: the command has no confirmation, or
    // not for this value.
    if (cmd_base->confirm_id == 0)
        return ERROR;
    // An empty confirm_value asks whatever the value is. If it is off, the value off gets the
    // text, while on or a null value returns ERROR.
    const char *want = cmd_base->confirm_value;
    if (want != nullptr && *want != '\0' && (value == nullptr || strcmp(want, value) != 0))
        return ERROR;
    const char *str = confirm_text_func ? confirm_text_func(cmd_base->confirm_id) : nullptr;
    if (str == nullptr || text == nullptr)
        return ERROR;
    DM_CHECK(int(strlen(str)) + 1 > length, ERROR);
    memcpy(text, str, strlen(str) + 1);
    return OK;
}

// Unlike CMD_GetCommandConfirmationText, this compares nothing: it hands out the text together
// with the value that calls for it, and the caller decides. A command without a confirmation gives
// an empty text and OK. Both buffers share one length; a text that does not fit is an error, while
// the value is cut.
int CMD_GetCommandConfirmationData(ENTITY_ID id, const char *name, char *value, char *text, int length)
{
    DM_LOCK_SCOPE();
    DM_PARAM *cmd_obj = find_cmd_or_global(id, name);
    if (cmd_obj == nullptr) {
        sDM_LogAnswer("cmd %d/%s not found", int(id), name ? name : "");
        return ERROR;
    }
    PARAM_BASE *cmd_base = cmd_obj->param_base;
    const char *str = nullptr;
    if (cmd_base->confirm_id != 0 && confirm_text_func != nullptr)
        str = confirm_text_func(cmd_base->confirm_id);
    if (str == nullptr)
        str = "";
    if (text != nullptr) {
        DM_CHECK(int(strlen(str)) + 1 > length, ERROR);
        memcpy(text, str, strlen(str) + 1);
    }
    if (value != nullptr && length > 0)
        snprintf(value, size_t(length), "%s", cmd_base->confirm_value ? cmd_base->confirm_value : "");
    return OK;
}

// ---------------------------------------------------------------------------------------
// Debug sub-commands

bool CMD_IsHelp(int argc, char **argv) { return argc > 0 && argv != nullptr && strcmp(argv[argc - 1], "--help") == 0; }

// A ready-made body for completers with a fixed list, where state is the index of the next word
// and starts at 0. With two words, the calls with state 0 and 1 each give one and the call with 2
// returns ERROR, which ends the completion. The words are not compared with what was typed.
int CMD_CompleteFromList(int *state, char *option, const char *const *words, int count)
{
    if (state == nullptr || option == nullptr || words == nullptr || *state < 0 || *state >= count)
        return ERROR;
    snprintf(option, CMD_OPTION_LEN, "%s", words[*state]);
    (*state)++;
    return OK;
}

// Adds a debug sub-command. A name already taken is refused and the first one stays, whereas
// CMD_AddEntityCommand replaces the old command.
int CMD_AddDebugCommand(const char *name, const char *info, CMD_HANDLER handler, CMD_COMPLETER completer)
{
    DM_LOCK_SCOPE();
    if (dbg_cmd_db == nullptr)
        dbg_cmd_db = new DM_Table<std::string, DebugCommand *>();
    DM_CHECK(dbg_cmd_db == NULL, ERROR);
    DM_CHECK(name == NULL, ERROR);
    if (dbg_cmd_db->find(std::string_view(name)) != nullptr) {
        log_err("debug %s already exist", name);
        return ERROR;
    }
    DebugCommand *dbg_cmd = new DebugCommand{info ? info : "", handler, completer};
    int err = dbg_cmd_db->insert(name, dbg_cmd) ? OK : ERROR;
    if (err == ERROR)
        delete dbg_cmd;
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}

namespace {

DebugCommand *find_debug(const char *name)
{
    if (dbg_cmd_db == nullptr || name == nullptr)
        return nullptr;
    DebugCommand **p = dbg_cmd_db->find(std::string_view(name));
    return p ? *p : nullptr;
}

}  // namespace

// Only the lookup is done under the lock taken here, so this function does not hold it while the
// handler runs. The handler's result is returned as it is.
int sCMD_DebugExec(const char *name, ENTITY_ID id, int argc, char **argv)
{
    DebugCommand *dbg_cmd;
    {
        DM_LOCK_SCOPE();
        dbg_cmd = find_debug(name);
    }
    if (dbg_cmd == nullptr) {
        sDM_LogAnswer("debug command %s not found", name ? name : "");
        return ERROR;
    }
    DM_CHECK(dbg_cmd->handler == NULL, ERROR);
    return dbg_cmd->handler(id, argc, argv);
}

int sCMD_DebugAutoComplete(const char *name, ENTITY_ID id, int argc, char **argv, int *state, char *option)
{
    DebugCommand *dbg_cmd;
    {
        DM_LOCK_SCOPE();
        dbg_cmd = find_debug(name);
    }
    // An unknown name and a command without a completer look the same to the caller: there are no
    // options.
    if (dbg_cmd == nullptr || dbg_cmd->completer == nullptr)
        return ERROR;
    return dbg_cmd->completer(id, argc, argv, state, option);
}

// Gives one debug command per call and moves the iterator on; ERROR marks the end. The name is
// copied into a buffer of MAX_NAME_LEN bytes, while info points into the record itself and must
// not be freed.
int sCMD_DebugGetNext(char *name, const char **info, uint64_t *iterator)
{
    DM_LOCK_SCOPE();
    if (dbg_cmd_db == nullptr || iterator == nullptr)
        return ERROR;
    auto *e = dbg_cmd_db->next(*iterator);
    if (e == nullptr)
        return ERROR;
    if (name != nullptr)
        snprintf(name, MAX_NAME_LEN, "%s", e->key.c_str());
    if (info != nullptr)
        *info = e->value->info.c_str();
    return OK;
}
