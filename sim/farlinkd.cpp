// Stand-in for a unit's remote engine daemon: serves the request format on TCP (port
// 10002 unless -p says otherwise) for the unit of QOMD_ROOT, each TCP connection relayed
// byte for byte to a connection of its own on that unit's request socket, so requests are
// answered in order on the connection that sent them and the connection stays open
// between requests.
//
//   farlinkd [-p PORT] [-a PEER]... ADDRESS
//
// The peer list is all that guards the port: on the machine's own network every local
// account can reach it, and the daemon logs that at its start.
// Only the listed peer addresses (the other units of the shelf) are served; any other
// peer is refused before a byte is read. Each relayed connection opens with one request of
// the daemon's own, of the remote-engine client kind, that gives the engine the peer's
// address: the engine then holds the connection to what another unit may claim and call.
#include "client/vrex_client.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int ANNOUNCE_MS = 5000;

// Tells the engine that the connection serves the unit at the address; 0 or -1.
int announce(int local, const char *peer)
{
    set_privelege(4);
    set_uid(0);
    set_client_id(CLIENT_REMOTE);
    CLIENT_MSG *msg = CreateMsg(FID_DM_SetClientIp);
    if (msg == nullptr)
        return -1;
    AddStrToMsg(msg, peer);
    int ret = -1;
    int result = SendAndRcvSocketWithTimeout(local, msg, ANNOUNCE_MS, &ret);
    FreeMsg(msg);
    return result == OK && ret == OK ? 0 : -1;
}

// Copies what one side sends to the other until either side closes.
void relay(int tcp, std::string peer)
{
    int local = client_open_sock(unit_path("/tmp/vrex1").c_str());
    if (local < 0 || announce(local, peer.c_str()) != 0) {
        log_err("farlinkd: the unit's engine does not answer");
        if (local >= 0)
            close(local);
        close(tcp);
        return;
    }
    pollfd fds[2] = {{tcp, POLLIN, 0}, {local, POLLIN, 0}};
    char buf[8192];
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        bool done = false;
        for (int i = 0; i < 2 && !done; i++) {
            if (fds[i].revents == 0)
                continue;
            ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
            if (n <= 0) {
                done = !(n < 0 && errno == EINTR);
                continue;
            }
            int to = fds[1 - i].fd;
            for (ssize_t off = 0; off < n && !done;) {
                ssize_t w = send(to, buf + off, size_t(n - off), MSG_NOSIGNAL);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    done = true;
                else
                    off += w;
            }
        }
        if (done)
            break;
    }
    close(local);
    close(tcp);
}

}  // namespace

// Whether this daemon may share the machine's network rather than run on one of the
// unit's or the shelf's own: QOMD_NETWORK=own from its starter (sim/unit, sim/shelf) says
// it does not; else it does unless its namespace differs from that of process 1.
static bool on_machine_network()
{
    const char *network = getenv("QOMD_NETWORK");
    if (network != nullptr && strcmp(network, "own") == 0)
        return false;
    struct stat own {}, machine {};
    if (stat("/proc/self/ns/net", &own) != 0 || stat("/proc/1/ns/net", &machine) != 0)
        return true;
    return own.st_ino == machine.st_ino && own.st_dev == machine.st_dev;
}

int main(int argc, char **argv)
{
    log_open("farlinkd");
    signal(SIGPIPE, SIG_IGN);
    int port = VREX_CLIENT_TCP_PORT;
    std::set<std::string> peers;
    int c;
    while ((c = getopt(argc, argv, "p:a:")) != -1) {
        if (c == 'p')
            port = atoi(optarg);
        else if (c == 'a')
            peers.insert(optarg);
        else
            return 2;
    }
    if (optind + 1 != argc) {
        fprintf(stderr, "usage: farlinkd [-p PORT] [-a PEER]... ADDRESS\n");
        return 2;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, argv[optind], &addr.sin_addr) != 1) {
        fprintf(stderr, "farlinkd: bad address %s\n", argv[optind]);
        return 2;
    }
    if (on_machine_network()) {
        // On a board only the shelf's units reach this port; on the machine's network every
        // local account would, and would speak for a unit of the shelf.
        log_err("farlinkd: refused to serve on the machine's own network: every local account of the machine "
                "could reach port %d and use the shelf addresses", port);
        printf("farlinkd: refused: not in a network of the unit's own (sim/unit up --netns, a shelf or a pair): "
               "every local account of the machine could reach port %d\n",
               port);
        return 1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
        fprintf(stderr, "farlinkd: cannot listen on %s:%d: %s\n", argv[optind], port, strerror(errno));
        return 1;
    }
    printf("farlinkd: listening on %s:%d\n", argv[optind], port);
    fflush(stdout);
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int conn = accept4(fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        if (conn < 0) {
            if (errno != EINTR)
                usleep(1000);
            continue;
        }
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        if (peers.count(text) == 0) {
            log_err("farlinkd: peer %s refused", text);
            close(conn);
            continue;
        }
        setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread(relay, conn, std::string(text)).detach();
    }
}
