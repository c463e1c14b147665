// One message of a switching daemon's stream: the 8-byte header, then the rest of the
// length it gives. A daemon writes each message whole, so once its first byte is in the rest
// follows at once; a length the receive buffer cannot hold, or bytes that stop short, make a
// malformed message, which is dropped together with whatever else the socket holds at that
// moment so that the next message is read from its first byte. Only the end of the stream
// or an error of the socket counts as a lost connection.
#include "smi/smi_internal.h"

#include "util/time_scale.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <string>
#include <sys/socket.h>

namespace {

// Engine milliseconds the rest of a message may take once its first byte has come.
constexpr uint32_t MESSAGE_REST_MS = 1000;

int64_t now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// n bytes by the deadline (real microseconds; 0: none), each one counted in *got;
// SMI_FRAME_MALFORMED when they do not come in time.
int read_part(int fd, uint8_t *p, size_t n, int64_t deadline, size_t *got)
{
    while (n > 0) {
        if (deadline != 0) {
            int64_t left = deadline - now_us();
            struct pollfd w = {fd, POLLIN, 0};
            int ready = left > 0 ? poll(&w, 1, int((left + 999) / 1000)) : 0;
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0)
                return SMI_FRAME_MALFORMED;
            if (ready < 0)
                return SMI_FRAME_CLOSED;
        }
        ssize_t r = recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return SMI_FRAME_CLOSED;
        p += r;
        n -= size_t(r);
        *got += size_t(r);
    }
    return SMI_FRAME_OK;
}

// What the socket holds now, dropped; SMI_FRAME_CLOSED when the stream ended meanwhile.
int drop_pending(int fd, size_t *dropped)
{
    uint8_t sink[SMI_MSG_MAX_SIZE];
    for (;;) {
        ssize_t r = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (r > 0) {
            *dropped += size_t(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        return r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ? SMI_FRAME_CLOSED : SMI_FRAME_MALFORMED;
    }
}

}  // namespace

int smi_frame_read(int fd, uint8_t *buf, smi_msg_header *header, std::string *why)
{
    if (fd < 0)
        return SMI_FRAME_CLOSED;
    size_t got = 0;
    int rc = read_part(fd, buf, 1, 0, &got);
    if (rc != SMI_FRAME_OK)
        return rc;
    int64_t deadline = now_us() + int64_t(MESSAGE_REST_MS) * util_env_time_scale();
    rc = read_part(fd, buf + 1, SMI_MSG_HEADER_SIZE - 1, deadline, &got);
    std::string what = "a header cut short";
    if (rc == SMI_FRAME_OK) {
        uint8_t *p = buf;
        uint16_t size = SMI_MSG_HEADER_SIZE;
        smi_msg_decode_header(&p, &size, header);
        if (header->length < SMI_MSG_HEADER_SIZE || header->length > SMI_MSG_MAX_SIZE) {
            what = "a length field of " + std::to_string(header->length);
            rc = SMI_FRAME_MALFORMED;
        } else {
            rc = read_part(fd, buf + SMI_MSG_HEADER_SIZE, header->length - SMI_MSG_HEADER_SIZE, deadline, &got);
            what = std::to_string(got) + " of the " + std::to_string(header->length) + " bytes its header gives";
        }
    }
    if (rc != SMI_FRAME_MALFORMED)
        return rc;
    size_t dropped = got;
    if (drop_pending(fd, &dropped) == SMI_FRAME_CLOSED)
        return SMI_FRAME_CLOSED;
    if (why != nullptr)
        *why = what + ", " + std::to_string(dropped) + " bytes dropped";
    return SMI_FRAME_MALFORMED;
}
