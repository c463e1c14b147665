#include "support/request_fuzz.h"

#include "engine/vrex.h"
#include "support/fuzz_root.h"
#include "util/unit_root.h"

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

void request_fuzz_init()
{
    static const bool ready = [] {
        fuzz_unit_root();
        return DM_Init(nullptr, 0) == 0;
    }();
    (void)ready;
}

void request_fuzz_input(const uint8_t *data, size_t size)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return;
    // The client: everything at once, then only reading, so neither side waits on the other.
    std::thread client([&] {
        size_t done = 0;
        while (done < size) {
            ssize_t n = send(sv[1], data + done, size - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        shutdown(sv[1], SHUT_WR);
        char sink[4096];
        while (recv(sv[1], sink, sizeof sink, 0) > 0) {
        }
    });
    DM_ServeConnection(sv[0]);
    client.join();
    close(sv[1]);
}
