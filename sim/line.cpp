// The unit's serial line to a peer, as the board's UART is: it lasts while the peer behind it
// (sim-odu on "rfu", sim-link on "remote") stops and starts again. This program holds the
// line's pty, links its slave at DIR/dev/DEVICE and hands the line to the peer simulator that
// asks for it on DIR/sim/DEVICE.line; while none holds it, what the unit writes is lost, as on
// a cable with nothing at its far end.
//
//   sim-line DIR DEVICE
//
// A simulator asks with sim_take_line() (serial_peer.h): it gets the pty's master and slave,
// and whether an earlier simulator had the line, and keeps its connection open for its life;
// the line is free again when that connection closes. A second simulator asking while the line is held is refused. SIGTERM ends the line:
// the device node goes with it.
#include "serial_peer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The line's two ends to a simulator, with one byte: 'F' for its first one, 'A' after that.
bool hand_over(int to, int master, int slave, bool again)
{
    char byte = again ? 'A' : 'F';
    struct iovec iov = {&byte, 1};
    char space[CMSG_SPACE(2 * sizeof(int))] = {};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = space;
    msg.msg_controllen = sizeof space;
    struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(2 * sizeof(int));
    int fds[2] = {master, slave};
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
    return sendmsg(to, &msg, MSG_NOSIGNAL) == 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || (std::strcmp(argv[2], "rfu") != 0 && std::strcmp(argv[2], "remote") != 0)) {
        std::fprintf(stderr, "usage: sim-line DIR rfu|remote\n");
        return 2;
    }
    std::string root = argv[1], device = argv[2];
    std::string node = root + "/dev/" + device, path = root + "/sim/" + device + ".line";
    mkdir((root + "/dev").c_str(), 0755);
    mkdir((root + "/sim").c_str(), 0755);
    int slave = -1, master = sim_make_pty(node, &slave);
    if (master < 0) {
        std::perror("sim-line: pty");
        return 1;
    }
    int listener = sim_listen_unix(path, SOCK_STREAM);
    if (listener < 0) {
        std::perror("sim-line: socket");
        return 1;
    }
    sim_catch_stop_signals();
    signal(SIGPIPE, SIG_IGN);
    int holder = -1;  // the simulator holding the line, -1 none
    bool handed = false;
    while (!sim_stop_requested()) {
        std::vector<struct pollfd> fds = {{listener, POLLIN, 0}, {holder >= 0 ? holder : master, POLLIN, 0}};
        if (!sim_ppoll(&fds, INT64_MAX))
            break;
        if (fds[1].revents != 0) {
            char buf[4096];
            ssize_t n = read(holder >= 0 ? holder : master, buf, sizeof buf);
            if (holder >= 0 && n <= 0 && !(n < 0 && errno == EINTR)) {
                close(holder);  // the simulator went: the line is free
                holder = -1;
            }
        }
        if (fds[0].revents & POLLIN) {
            int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            if (holder >= 0 || !hand_over(c, master, slave, handed)) {
                std::fprintf(stderr, "sim-line: %s refused to a second simulator\n", node.c_str());
                close(c);
            } else {
                holder = c;
                handed = true;
            }
        }
    }
    unlink(path.c_str());
    sim_drop_line_node(node, slave);
    return 0;
}
