#include "support/request_fuzz.h"

#include "engine/vrex.h"
#include "support/fuzz_root.h"
#include "util/unit_root.h"

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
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

namespace {

// A socket pair whose peer credentials are those of a local account: Linux keeps
// credentials per thread, and the raw system calls change only the calling thread's, so a
// short-lived thread takes the account's ids and makes the pair. false when this process
// may not take them (not root).
bool socketpair_as(uid_t uid, gid_t gid, int sv[2])
{
    bool made = false;
    std::thread maker([&] {
        if (syscall(SYS_setresgid, -1, gid, -1) != 0 || syscall(SYS_setresuid, -1, uid, -1) != 0)
            return;
        made = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0;
    });
    maker.join();
    return made;
}

void serve(const uint8_t *data, size_t size, int sv[2])
{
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

}  // namespace

// Each input is served to the process's own account (a trusted peer), to a viewer and to
// an account in no user group, so the request policies meet it too.
void request_fuzz_input(const uint8_t *data, size_t size)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0)
        serve(data, size, sv);
    const struct {
        uid_t uid;
        gid_t gid;
    } accounts[] = {{40010, 500}, {4711, 4711}};
    for (const auto &a : accounts)
        if (socketpair_as(a.uid, a.gid, sv))
            serve(data, size, sv);
}
