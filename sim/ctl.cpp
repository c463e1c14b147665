// sim-ctl: sends one command line to a simulator's control socket and prints its answer.
//
//   sim-ctl SOCKET WORD...   the words, joined by spaces, are the line
//   sim-ctl SOCKET           each line of the standard input in turn
//
// The simulators answer every line they read (one line, or lines ending with "."); the
// client sends its line, ends its side of the connection and prints what comes back until the
// simulator closes it. Exit status: 0 answered, 1 the answer was "error ...", 2 no socket,
// no answer within 10 s, or a line that holds a line break.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const int ANSWER_TIMEOUT_MS = 10000;

// 0, 1 or 2 as the program's exit status; the answer is copied to the standard output.
int ask(const std::string &path, const std::string &line)
{
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) {
        std::fprintf(stderr, "sim-ctl: socket path too long: %s\n", path.c_str());
        return 2;
    }
    std::memcpy(a.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        std::fprintf(stderr, "sim-ctl: %s: %s\n", path.c_str(), std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return 2;
    }
    std::string out = line + "\n";
    for (size_t sent = 0; sent < out.size();) {
        ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::fprintf(stderr, "sim-ctl: %s: %s\n", path.c_str(), std::strerror(errno));
            close(fd);
            return 2;
        }
        sent += size_t(n);
    }
    shutdown(fd, SHUT_WR);
    std::string answer;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, ANSWER_TIMEOUT_MS);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            std::fputs(answer.c_str(), stdout);
            std::fprintf(stderr, "sim-ctl: %s: no answer within %d s\n", path.c_str(), ANSWER_TIMEOUT_MS / 1000);
            close(fd);
            return 2;
        }
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(buf, size_t(n));
    }
    close(fd);
    std::fputs(answer.c_str(), stdout);
    std::fflush(stdout);
    if (answer.empty()) {
        std::fprintf(stderr, "sim-ctl: %s: closed without an answer\n", path.c_str());
        return 2;
    }
    return answer.rfind("error", 0) == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: sim-ctl SOCKET [WORD...]\n");
        return 2;
    }
    if (argc > 2) {
        std::string line;
        for (int i = 2; i < argc; i++)
            line += (i > 2 ? " " : "") + std::string(argv[i]);
        if (line.find_first_of("\r\n") != std::string::npos) {
            std::fprintf(stderr, "sim-ctl: one line a command\n");
            return 2;
        }
        return ask(argv[1], line);
    }
    int status = 0;
    for (std::string line; std::getline(std::cin, line);) {
        int rc = ask(argv[1], line);
        if (rc > status)
            status = rc;
        if (rc == 2)
            break;
    }
    return status;
}
