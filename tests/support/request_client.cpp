/*
 * Encodes requests, sends them over a Unix or TCP stream socket and picks out the replies that
 * belong to them. build() makes the bytes without touching the socket, so a test can alter them
 * before send_raw(); call() chains build(), send_raw() and read_reply(). The message id ties a
 * request to its replies, and both sides of an exchange share the one descriptor, which each
 * connect replaces. Failures come back as false, and a failed read or send leaves the descriptor
 * open until close() or the next connect.
 */
#include "support/request_client.h"

#include "util/bytes.h"
#include "util/unit_root.h"

#include <cerrno>
#include <chrono>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

RequestParam with_data(uint8_t kind, const std::string &bytes)
{
    return {kind, uint16_t(bytes.size()), bytes};
}

}  // namespace

RequestParam rq_int(uint32_t value, int bytes)
{
    std::string d;
    // Most significant byte first: 0x1234 in 2 bytes gives 0x12 (shift 8), then 0x34 (shift 0).
    for (int i = bytes - 1; i >= 0; i--)
        d.push_back(char(value >> (8 * i)));
    return with_data(PRM_INT, d);
}

RequestParam rq_str(const std::string &text) { return with_data(PRM_IN, text + '\0'); }
RequestParam rq_in(const std::string &bytes) { return with_data(PRM_IN, bytes); }
RequestParam rq_io(const std::string &bytes) { return with_data(PRM_IO, bytes); }
// Only the size travels for an output parameter; its data stays empty, so build() writes the head
// alone.
RequestParam rq_out(uint16_t size) { return {PRM_OUT, size, {}}; }
RequestParam rq_ostr(uint16_t size) { return {PRM_OSTR, size, {}}; }

RequestClient::~RequestClient() { close(); }

bool RequestClient::connect(const std::string &path)
{
    // Dropping the old connection first lets one client be reconnected, and leaves fd_ at -1 if a
    // check below fails.
    close();
    std::string p = path.empty() ? unit_path("/tmp/vrex1") : path;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, so that the zeroed structure still ends it with a
    // NUL.
    if (p.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, p.c_str(), p.size());
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close();
        return false;
    }
    return true;
}

bool RequestClient::connect_tcp(const std::string &address, uint16_t port)
{
    close();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1)
        return false;
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close();
        return false;
    }
    return true;
}

void RequestClient::close()
{
    // The guard and the reset to -1 make repeated calls harmless, as the connect functions and the
    // destructor need.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::string RequestClient::build(uint32_t func, const std::vector<RequestParam> &params, const RequestHeader &h,
                                 uint32_t msg_id)
{
    std::string body;
    for (const RequestParam &p : params) {
        uint8_t head[VREX_PARAM_HEAD_SIZE];
        vrex_put_param_head(head, p.kind, p.size);
        body.append(reinterpret_cast<char *>(head), sizeof head);
        body += p.data;
    }
    // Zeros fill the body up to a multiple of 4, so 10 bytes become 12. This comes before the
    // header is made because the total length there counts the padding.
    while (body.size() % 4 != 0)
        body.push_back('\0');
    // Only an id taken here advances the counter. After a call with an explicit id, last_msg_id()
    // still gives the last automatic one, so the caller must pass its own id to read_reply().
    if (msg_id == 0)
        msg_id = next_id_++;
    VREX_REQ_HEADER rh = {h.header_size, msg_id,      uint32_t(h.header_size + body.size()), uint32_t(params.size()),
                          func,          h.privilege, h.uid, h.priority, h.magic, h.client_kind};
    uint8_t head[VREX_REQ_HEADER_SIZE];
    uint32_t n = vrex_put_req_header(head, rh);
    return std::string(reinterpret_cast<char *>(head), n) + body;
}

bool RequestClient::send_raw(const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // A stream socket may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
        // closed peer into an error return; otherwise SIGPIPE could end the test program.
        ssize_t r = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        done += size_t(r);
    }
    return true;
}

bool RequestClient::read_exact(void *p, size_t n, int timeout_ms)
{
    // One deadline covers all n bytes, so a peer that trickles them cannot extend the wait.
    // read_reply() calls this per header and per data block, each with the full timeout.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t got = 0;
    while (got < n) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        pollfd pfd = {fd_, POLLIN, 0};
        if (left <= 0 || poll(&pfd, 1, left) <= 0)
            return false;
        ssize_t r = recv(fd_, static_cast<char *>(p) + got, n - got, 0);
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

bool RequestClient::read_reply(uint32_t msg_id, RequestReply *out, int timeout_ms)
{
    *out = RequestReply{};
    for (;;) {
        uint8_t head[VREX_REPLY_HEADER_SIZE];
        if (!read_exact(head, sizeof head, timeout_ms))
            return false;
        VREX_REPLY_HEADER h;
        vrex_get_reply_header(head, &h);
        std::string data(h.data_len, '\0');
        // The data is read even for a reply that is skipped below, since the next header starts
        // right behind it.
        if (h.data_len > 0 && !read_exact(data.data(), data.size(), timeout_ms))
            return false;
        if (h.magic != VREX_MAGIC || h.msg_id != msg_id)
            continue;
        if (h.type == REPLY_FINAL) {
            out->result = h.result;
            out->retval = int32_t(h.retval);
            out->dm_errno = h.dm_errno;
            out->data = data;
            return true;
        }
        out->intermediate.emplace_back(h.type, data);
        // The server gets a length that counts the NUL, then the line: "yes" goes out as length 4
        // and four bytes. With no lines left an empty one is sent, length 1, so a prompt is still
        // answered.
        if (h.type == REPLY_INPUT) {
            std::string line = lines.empty() ? std::string() : lines.front();
            if (!lines.empty())
                lines.pop_front();
            uint8_t word[4];
            be_put32(word, uint32_t(line.size() + 1));
            if (!send_raw(std::string(reinterpret_cast<char *>(word), 4) + line + '\0'))
                return false;
        }
    }
}

bool RequestClient::call(uint32_t func, const std::vector<RequestParam> &params, RequestReply *out,
                         const RequestHeader &h)
{
    std::string req = build(func, params, h);
    // build() has just taken a fresh id, so last_msg_id() names this very request.
    return send_raw(req) && read_reply(last_msg_id(), out);
}

bool RequestClient::closed_by_peer(int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[256];
    for (;;) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        pollfd pfd = {fd_, POLLIN, 0};
        if (left <= 0 || poll(&pfd, 1, left) <= 0)
            return false;
        ssize_t r = recv(fd_, buf, sizeof buf, 0);
        // A reset counts as closed too. Data that arrives before the end is thrown away, and the
        // deadline keeps running meanwhile.
        if (r == 0 || (r < 0 && errno == ECONNRESET))
            return true;
        if (r < 0)
            return false;
    }
}
