// qomd_bench_bare_server PATH: the start benchmarks' reference: binds a Unix stream socket at
// PATH as the daemon does (under a private name, renamed into place once it listens) and
// answers each 56-byte request header of each connection with a 48-byte success reply,
// until it is stopped.
#include "util/vrex_proto.h"

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const std::string path = argv[1], building = path + ".new";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (building.size() >= sizeof addr.sun_path)
        return 2;
    std::memcpy(addr.sun_path, building.c_str(), building.size());
    unlink(building.c_str());
    int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(lfd, SOMAXCONN) != 0 ||
        rename(building.c_str(), path.c_str()) != 0)
        return 1;
    for (;;) {
        int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::thread([fd] {
            uint8_t req[VREX_REQ_HEADER_SIZE], rep[VREX_REPLY_HEADER_SIZE];
            while (recv(fd, req, sizeof req, MSG_WAITALL) == ssize_t(sizeof req)) {
                VREX_REPLY_HEADER h = {REPLY_FINAL, VREX_MAGIC, 1, 0, 0, 0, 0};
                vrex_put_reply_header(rep, h);
                if (send(fd, rep, sizeof rep, MSG_NOSIGNAL) != ssize_t(sizeof rep))
                    break;
            }
            close(fd);
        }).detach();
    }
}
