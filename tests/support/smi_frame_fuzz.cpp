#include "support/smi_frame_fuzz.h"

#include "smi/smi_internal.h"
#include "support/smi_reply_fuzz.h"

#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The decoder the client takes for a message of this type (the selector of the reply
// decoders' harness): by band, with the service, status and alarm messages of their own.
uint8_t decoder_of(uint16_t type)
{
    const struct {
        uint16_t low, high;
        uint8_t decoder;
    } bands[] = {{1, 1, 7},       {2, 2, 6},       {501, 501, 5},   {4, 73, 1},     {76, 115, 2},
                 {118, 194, 8},   {197, 265, 12},  {289, 319, 11},  {369, 419, 10}, {440, 486, 9},
                 {489, 492, 3},   {495, 499, 4}};
    for (const auto &b : bands)
        if (type >= b.low && type <= b.high)
            return b.decoder;
    return 0;
}

}  // namespace

void smi_frame_fuzz_input(const uint8_t *data, size_t size)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        std::abort();
    // As much as the socket holds without a reader: the daemon's side writes it all first.
    if (size > 65536)
        size = 65536;
    for (size_t at = 0; at < size;) {
        ssize_t w = write(sv[0], data + at, size - at);
        if (w <= 0)
            std::abort();
        at += size_t(w);
    }
    shutdown(sv[0], SHUT_WR);
    uint8_t buf[SMI_MSG_MAX_SIZE];
    smi_msg_header header;
    std::string why;
    for (int rc; (rc = smi_frame_read(sv[1], buf, &header, &why)) != SMI_FRAME_CLOSED;) {
        if (rc != SMI_FRAME_OK)
            continue;
        std::vector<uint8_t> message(header.length - SMI_MSG_HEADER_SIZE + 1);
        message[0] = decoder_of(header.type);
        std::copy(buf + SMI_MSG_HEADER_SIZE, buf + header.length, message.begin() + 1);
        smi_reply_fuzz_input(message.data(), message.size());
    }
    close(sv[0]);
    close(sv[1]);
}
