// What another unit's engine sends back on a remote-access connection, as the engine's own
// client copy reads it: replies of every type (the input is the byte stream), the message
// ids of other requests, a final reply's outputs copied into the caller's buffers.
#include "client/vrex_client.h"
#include "engine/rm_internal.h"
#include "util/bytes.h"
#include "util/vrex_proto.h"
#include "support/fuzz_root.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // XML replies go to a file under the unit root: a folder of the target's own.
    fuzz_unit_root();
    set_print_out(sRM_PrintRelay);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The requests' ids count up from 0 in this process: a reply header whose id word is 0
    // is given the id of this input's request, so the fuzzer reaches the matched replies
    // without guessing it. Other ids stay, as replies to other requests.
    static uint32_t calls = 0;
    const uint32_t id = calls++;
    std::vector<uint8_t> in(data, data + std::min<size_t>(size, 1 << 16));
    for (size_t at = 0; at + VREX_REPLY_HEADER_SIZE <= in.size();) {
        if (be_get32(&in[at + REP_OFF_MSG_ID]) == 0)
            be_put32(&in[at + REP_OFF_MSG_ID], id);
        uint64_t next = at + VREX_REPLY_HEADER_SIZE + uint64_t(be_get32(&in[at + REP_OFF_DATA_LEN]));
        at = next > in.size() ? in.size() : size_t(next);
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        std::abort();
    int big = 1 << 18;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    if (!in.empty() && write(sv[1], in.data(), in.size()) != ssize_t(in.size()))
        std::abort();
    shutdown(sv[1], SHUT_WR);

    // A call shaped as the remote reads are: a path in, a word and a buffer out.
    CLIENT_MSG *msg = CreateMsg(FID_DM_GetParam);
    uint32_t word = 0;
    uint8_t io[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[16];
    char text[64];
    AddStrToMsg(msg, "platform/idc-board/serial-number");
    AddPtrToMsg(msg, sizeof word, &word);
    AddArrayToMsg(msg, sizeof io, io);
    AddStrPtrToMsg(msg, sizeof text, text);
    AddPtrToMsg(msg, sizeof out, out);
    int ret = 0;
    SendAndRcvSocketWithTimeout(sv[0], msg, 1000, &ret);
    FreeMsg(msg);
    close(sv[0]);
    close(sv[1]);
    return 0;
}
