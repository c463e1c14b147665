/*
 * Writes the input into one end of a socket pair, closes that end and lets the packet reader take
 * messages from the other until it reports an error. The handler checks each length and each
 * accepted PDU.
 */
#include "support/esmc_pkt_fuzz.h"

#include "Sync/esmc.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t INPUT_LIMIT = 8192;

int handler(int port, const uint8_t *payload, int len)
{
    // len can be negative, so the test for 14 bytes has to come before the payload is touched.
    if (port < 1 || port > ESMC_PORTS || len < -HSL_HEADER_SIZE || len > HSL_READ_BUFFER - HSL_HEADER_SIZE)
        std::abort();
    if (len < 14)
        return -1;
    // Every byte the handler may look at is read (the sanitizers see an overrun).
    unsigned sum = 0;
    for (int i = 0; i < len; i++)
        sum += payload[i];
    if (ESMC_validate_pdu(payload, len) == 0 && (payload[0] != 0x0A || payload[10] != 0x01 || payload[12] != 0x04))
        std::abort();
    // The sum reaches the result, so the reads cannot be optimised away.
    return int(sum & 1);
}

}  // namespace

void esmc_pkt_fuzz_input(const uint8_t *data, size_t size)
{
    if (size > INPUT_LIMIT)
        size = INPUT_LIMIT;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return;
    // Nothing reads until the whole input is written, so the buffers must hold all of it or
    // write() would block.
    int buf = int(INPUT_LIMIT * 4);
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(sv[0], data + done, size - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    close(sv[0]);
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    int sock = sv[1];
    // The bound ends the loop even if the reader never reports an error.
    for (int round = 0; round <= int(INPUT_LIMIT); round++) {
        int error = 0;
        HSL_ASYNC_HEADER header;
        HSL_read_async_pkt(&sock, &header, handler, &error);
        if (error != 0)
            break;
    }
    close(sv[1]);
}
