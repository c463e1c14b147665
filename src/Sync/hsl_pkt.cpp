// The packet socket's wire: interface indexes of the Ethernet ports, the ESMC PDU template
// and its check, and the reading of one message from the switching daemon.
#include "Sync/esmc.h"

#include "util/log.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

namespace {

const uint32_t IFINDEX[ESMC_PORTS] = {5009, 5010, 5006, 5004, 5003, 5002, 5001, 5011};
const uint8_t TEMPLATE_HEAD[14] = {0x0A, 0x00, 0x19, 0xA7, 0x00, 0x01, 0x10, 0, 0, 0, 0x01, 0x00, 0x04, 0x0F};
constexpr int DRAIN_CHUNK = 64, DRAIN_WAIT_MS = 100;

// Reads away the rest of a message longer than the buffer (left bytes), in 64-byte reads.
// Only that message's bytes are taken: the next message stays whole. A rest that does not
// come within 100 ms is given up.
void HSL_drain_socket(int fd, int64_t left)
{
    uint8_t scrap[DRAIN_CHUNK];
    while (left > 0) {
        ssize_t n = recv(fd, scrap, size_t(left < DRAIN_CHUNK ? left : DRAIN_CHUNK), MSG_DONTWAIT);
        if (n > 0) {
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        struct pollfd p = {fd, POLLIN, 0};
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || poll(&p, 1, DRAIN_WAIT_MS) <= 0)
            return;
    }
}

// Exactly len bytes (waiting for the rest of a message already begun), or what came.
ssize_t read_message(int fd, uint8_t *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = recv(fd, buf + got, len - got, MSG_DONTWAIT);
        if (n > 0) {
            got += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        struct pollfd p = {fd, POLLIN, 0};
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || poll(&p, 1, DRAIN_WAIT_MS) <= 0)
            return got > 0 ? ssize_t(got) : -1;
    }
    return ssize_t(got);
}

}  // namespace

uint32_t HSL_port_to_ifindex(int port) { return port >= 1 && port <= ESMC_PORTS ? IFINDEX[port - 1] : 0; }

int HSL_ifindex_to_port(uint32_t ifindex)
{
    for (int p = 1; p <= ESMC_PORTS; p++)
        if (IFINDEX[p - 1] == ifindex)
            return p;
    return 0;
}

void ESMC_build_pdu_template(uint8_t *pdu)
{
    std::memset(pdu, 0, ESMC_PDU_SIZE);
    std::memcpy(pdu, TEMPLATE_HEAD, sizeof TEMPLATE_HEAD);
}

int ESMC_validate_pdu(const uint8_t *pdu, int len)
{
    if (pdu == nullptr || len < 14)
        return -1;
    if (std::memcmp(pdu, TEMPLATE_HEAD, 6) != 0 || std::memcmp(pdu + 7, TEMPLATE_HEAD + 7, 6) != 0)
        return -1;
    return 0;
}

int HSL_read_async_pkt(int *sock, HSL_ASYNC_HEADER *header, HSL_RX_HANDLER handler, int *error)
{
    int fd = *sock;
    uint8_t buf[HSL_READ_BUFFER];
    ssize_t n = recv(fd, buf, HSL_HEADER_SIZE, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    if (n <= 0) {
        log_err("%s() - Error: Failed to Read from Socket at line %d. errno = %d[%s]/%d bytes\n", __func__, __LINE__,
                errno, n < 0 ? strerror(errno) : "closed", int(n));
        *error = 1;
        sched_yield();
        return -1;
    }
    if (n < HSL_HEADER_SIZE) {
        // A header still arriving: read it once it is whole; a part that stays alone is
        // read away (a closed stream is seen by the next read).
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, DRAIN_WAIT_MS);
        n = recv(fd, buf, HSL_HEADER_SIZE, MSG_PEEK | MSG_DONTWAIT);
        if (n < HSL_HEADER_SIZE) {
            if (n > 0)
                read_message(fd, buf, size_t(n));
            return -1;
        }
    }
    HSL_ASYNC_HEADER peeked;
    std::memcpy(&peeked, buf, sizeof peeked);
    // The length is an unsigned word: past 2^31 it is still a long message (read away), on
    // a processor whose long has 32 bits too.
    const int64_t total = peeked.length;
    if (total < HSL_HEADER_SIZE) {
        // A length that does not even cover its header: the header is read away, the
        // message dropped.
        read_message(fd, buf, HSL_HEADER_SIZE);
        log_err("%s() - Error: Received message length %lld below its header\n", __func__, (long long)total);
        return -1;
    }
    size_t want = total > HSL_READ_BUFFER - 1 ? HSL_READ_BUFFER : size_t(total);
    ssize_t got = read_message(fd, buf, want);
    if (got < 0) {
        log_err("%s() - Error: Failed to Read from Socket at line %d. errno = %d[%s]\n", __func__, __LINE__, errno,
                strerror(errno));
        *error = 1;
        sched_yield();
        return -1;
    }
    if (total > int64_t(want))
        HSL_drain_socket(fd, total - int64_t(want));
    std::memcpy(header, buf, sizeof *header);
    int port = HSL_ifindex_to_port(header->ifindex);
    if (port == 0) {
        log_err("%s() - Error: Received port interface not available %d\n", __func__, int(header->ifindex));
        return -1;
    }
    if (handler != nullptr)
        handler(port, buf + HSL_HEADER_SIZE, int(got) - HSL_HEADER_SIZE);
    return int(got);
}
