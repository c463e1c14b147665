/*
 * Keeps one blocking TCP connection in fd, which is -1 while none is held. connect() repeats
 * single attempts until one is taken, and the reading methods wait in poll() first, so a silent
 * unit costs a timeout and not a hang. receive_exact() is built from short receive() calls, and
 * closed_by_peer() reads on until the stream ends.
 */
#include "support/eng_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool fill(const std::string &address, uint16_t port, struct sockaddr_in *a)
{
    *a = {};
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    return inet_pton(AF_INET, address.c_str(), &a->sin_addr) == 1;
}

int connect_once(const std::string &address, uint16_t port, const std::string &source)
{
    struct sockaddr_in a;
    if (!fill(address, port, &a))
        return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!source.empty()) {
        // Port 0 leaves the source port to the kernel, so only the source address is fixed.
        struct sockaddr_in s;
        if (!fill(source, 0, &s) || ::bind(fd, reinterpret_cast<struct sockaddr *>(&s), sizeof s) != 0) {
            ::close(fd);
            return -1;
        }
    }
    if (::connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

EngClient::~EngClient() { close(); }

std::string EngClient::unit_address(const TestUnit &unit)
{
    // The first "address" line that has a value wins; with none, the loopback address is returned.
    std::istringstream in(test_read_file(unit.path("/etc/qomd/engineering-ports")));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key, value;
        if (words >> key >> value && key == "address")
            return value;
    }
    return "127.0.0.1";
}

bool EngClient::connect(const std::string &address, uint16_t port, const std::string &source)
{
    // The attempts below overwrite fd, so a connection still held would leak.
    close();
    return test_wait_for([&] {
        fd = connect_once(address, port, source);
        if (fd < 0)
            usleep(50000);
        return fd >= 0;
    });
}

bool EngClient::accepts(const std::string &address, uint16_t port)
{
    int fd = connect_once(address, port, "");
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

bool EngClient::send(const std::string &bytes)
{
    // MSG_NOSIGNAL turns a write to a closed connection into a false result where SIGPIPE would
    // end the test; a partial write is false too.
    return fd >= 0 && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

std::string EngClient::receive(size_t max, int timeout_ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    // poll() also wakes at the end of the stream; recv() then gives 0 and the result is "", the
    // same as after a timeout.
    if (fd < 0 || ::poll(&p, 1, timeout_ms) <= 0)
        return "";
    std::string out(max, '\0');
    ssize_t n = ::recv(fd, out.data(), max, 0);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

std::string EngClient::receive_exact(size_t n, int timeout_ms)
{
    std::string out;
    test_wait_for([&] {
        // Asks only for the bytes still missing, so what follows them stays in the socket for the
        // next call.
        out += receive(n - out.size(), 200);
        return out.size() >= n;
    }, timeout_ms);
    return out;
}

bool EngClient::closed_by_peer(int timeout_ms)
{
    return test_wait_for([&] {
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            return false;
        char c;
        ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
        // A byte that was still waiting is thrown away and the next round looks again, so unread
        // data does not hide the close. A reset counts as closed.
        return n == 0 || (n < 0 && errno != EAGAIN);
    }, timeout_ms);
}

void EngClient::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}
