// CLI command framework: splitting command lines and the output of command handlers.
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kReplyHeader = 48;
constexpr uint32_t kMagic = 0x6F79696E;
constexpr int kExecChunk = 299;

enum { REPLY_PRINT = 1, REPLY_CLOSE_PAGER = 4, REPLY_RUN = 5 };

void reply_header(uint8_t *h, uint32_t type, uint32_t length)
{
    std::memset(h, 0, kReplyHeader);
    be_put32(h, type);
    be_put32(h + 4, kMagic);
    be_put32(h + 8, DM_GetMsgId());
    be_put32(h + 12, length);
}

// Writes all of buf, retrying after a signal; the count written.
ssize_t write_all(int fd, const void *buf, size_t len)
{
    const char *p = static_cast<const char *>(buf);
    size_t done = 0;
    while (done < len) {
        ssize_t n = send(fd, p + done, len - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ENOTSOCK)
            n = write(fd, p + done, len - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return ssize_t(done);
}

// One reply: the header and its data in one write, so replies of threads that share the
// client are not cut into each other.
ssize_t send_reply(int fd, uint32_t type, const void *data, size_t len)
{
    std::vector<uint8_t> buf(kReplyHeader + len);
    reply_header(buf.data(), type, uint32_t(len));
    if (len > 0)
        std::memcpy(buf.data() + kReplyHeader, data, len);
    return write_all(fd, buf.data(), buf.size());
}

void cmd_delay(int ms)
{
    struct timespec ts = {ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Splitting a command line

int CMD_parse(const char *line, int *argc, char ***argv)
{
    if (argv != nullptr)
        *argv = nullptr;
    DM_CHECK(line == nullptr || argc == nullptr || argv == nullptr, ERROR);
    size_t len = std::strlen(line);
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
                if (c == quote) {
                    quote = 0;
                    i++;
                } else if (c == '\\' && i + 1 < len && (line[i + 1] == '"' || line[i + 1] == '\'')) {
                    buf[out++] = line[i + 1];
                    i += 2;
                } else if (c == '\\' && i + 1 < len) {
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
                if (n != '"' && n != '\\')
                    buf[out++] = c;
                buf[out++] = n;
                i += 2;
            } else {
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
        if (len < ssize_t(kReplyHeader)) {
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

int CMD_CliExec(const char *line)
{
    if (line == nullptr)
        return ERROR;
    int fd = DM_GetClientSocket();
    DM_CHECK(fd == 0, ERROR);
    send_reply(fd, REPLY_RUN, line, std::strlen(line) + 1);
    return OK;
}

namespace {

// True when the client has closed its end of the connection.
bool client_gone(int fd)
{
    struct pollfd p = {fd, POLLRDHUP, 0};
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
    chmod(top.c_str(), 0755);
    uid_t uid = result_owner();
    std::string dir = top + "/" + std::to_string(uid);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return "";
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "";
    if (st.st_uid != uid && chown(dir.c_str(), uid, gid_t(-1)) != 0)
        return "";
    if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0)
        return "";
    return dir;
}

// The line's text as one single-quoted shell word.
std::string shell_quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

int CMD_CliExecStatus(const char *line, int *status)
{
    int fd = DM_GetClientSocket();
    DM_CHECK(fd == 0, ERROR);
    DM_CHECK(line == nullptr || status == nullptr, ERROR);
    std::string dir = result_dir();
    std::string name = dir + "/result_" + std::to_string(fd) + "_XXXXXX";
    int tmp = dir.empty() ? -1 : mkstemp(name.data());
    if (tmp < 0) {
        DM_CHECK_LINE("result_file == NULL");
        return ERROR;
    }
    if (fchown(tmp, result_owner(), gid_t(-1)) != 0) {
        close(tmp);
        unlink(name.c_str());
        DM_CHECK_LINE("result_file == NULL");
        return ERROR;
    }
    close(tmp);
    std::string cmd = std::string(line) + " ; echo $? > " + shell_quote(name) + " ; sync ";
    if (CMD_CliExec(cmd.c_str()) == ERROR) {
        unlink(name.c_str());
        DM_CHECK_LINE("err == ERROR");
        return ERROR;
    }
    // The file exists from the start: the answer is complete once it ends in a newline.
    std::string text;
    for (int waited = 0;; waited += 100) {
        int rfd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (rfd < 0) {
            DM_CHECK_LINE("fh == NULL");
            unlink(name.c_str());
            return ERROR;
        }
        char buf[64];
        ssize_t n = read(rfd, buf, sizeof buf - 1);
        close(rfd);
        text.assign(buf, n > 0 ? size_t(n) : 0);
        if (!text.empty() && text.back() == '\n')
            break;
        if (waited >= CMD_CLI_STATUS_WAIT_MS || client_gone(fd)) {
            log_err("no exit status from the client for: %s", line);
            unlink(name.c_str());
            return ERROR;
        }
        cmd_delay(100);
    }
    unlink(name.c_str());
    *status = std::atoi(text.c_str());
    return OK;
}

int CMD_Exec(const char *line)
{
    DM_CHECK(line == nullptr, ERROR);
    int fd = DM_GetClientSocket();
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return ERROR;
    pid_t pid = fork();
    if (pid < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return ERROR;
    }
    if (pid == 0) {
        sigset_t all;
        sigemptyset(&all);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        signal(SIGPIPE, SIG_DFL);
        if (pipefd[1] == STDOUT_FILENO)
            fcntl(STDOUT_FILENO, F_SETFD, 0);
        else
            dup2(pipefd[1], STDOUT_FILENO);
        execl("/bin/sh", "sh", "-c", line, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pipefd[1]);
    // Pieces of 299 bytes: a short piece is the end of the output.
    char piece[kExecChunk];
    for (;;) {
        size_t got = 0;
        while (got < sizeof piece) {
            ssize_t n = read(pipefd[0], piece + got, sizeof piece - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += size_t(n);
        }
        if (got > 0 && fd > 0)
            send_reply(fd, REPLY_PRINT, piece, got);
        if (got < sizeof piece)
            break;
    }
    close(pipefd[0]);
    int wstatus = 0;
    for (;;) {
        if (waitpid(pid, &wstatus, 0) == pid)
            break;
        if (errno != EINTR)
            return ERROR;
        cmd_delay(10);
    }
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    return WIFSIGNALED(wstatus) ? (128 + WTERMSIG(wstatus)) & 0xff : ERROR;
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
            size_t w = size_t(widths[i] > 1 ? widths[i] : 2);
            const char *t = text[size_t(i)];
            size_t rem = left[size_t(i)];
            if (rem > w) {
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

int CMD_PrintFormatArray(int n, const char *text, char sep, int gap, const int *widths)
{
    DM_CHECK(n < 1 || text == nullptr, ERROR);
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
