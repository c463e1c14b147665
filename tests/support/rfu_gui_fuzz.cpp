/*
 * Cuts the input into frames and hands each to the port's handler, emptying the reply socket after
 * every one so that replies do not pile up. The init function must run first, as it sets the
 * entity and socket pair used here.
 */
#include "support/rfu_gui_fuzz.h"

#include "RFU/rfu_internal.h"
#include "engine/vrex.h"
#include "support/rfu_rx_fuzz.h"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

ENTITY_ID rfu = 0;
int client[2] = {-1, -1};  // the port's end, the tool's end

void drain()
{
    char sink[4096];
    while (recv(client[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

void rfu_gui_fuzz_init()
{
    if (rfu != 0)
        return;
    rfu_rx_fuzz_init();
    if (DM_EntityFind("/radio/rfu", &rfu) != 0 || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, client) != 0)
        std::abort();
}

void rfu_gui_fuzz_input(const uint8_t *data, size_t size)
{
    const std::string word = "WQZB";
    for (size_t at = 0; at < size;) {
        size_t n = data[at++];
        // Zero or too large a length takes the rest, capped at 256: with 300 bytes left, 44 remain
        // to be parsed as further frames.
        if (n == 0 || n > size - at)
            n = size - at;
        if (n > 256)
            n = 256;
        uint8_t frame[257];
        std::memcpy(frame, data + at, n);
        frame[n] = 0;
        at += n;
        RFU_gui_tcp_handle_request(rfu, frame, client[0], int(n), word);
        drain();
    }
}
