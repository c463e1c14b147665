// A client of the request server speaking the wire format byte for byte, so tests drive
// qomd the way the shell and the other clients do (and can also send what they never would).
#pragma once

#include "util/vrex_proto.h"

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

struct RequestParam {
    uint8_t kind;
    uint16_t size;
    std::string data;  // sent for kinds 0..2
};

RequestParam rq_int(uint32_t value, int bytes = 4);
RequestParam rq_str(const std::string &text);  // with its NUL
RequestParam rq_in(const std::string &bytes);
RequestParam rq_io(const std::string &bytes);
RequestParam rq_out(uint16_t size);
RequestParam rq_ostr(uint16_t size);

struct RequestReply {
    uint32_t result = 0;
    int32_t retval = 0;
    uint32_t dm_errno = 0;
    std::string data;
    std::vector<std::pair<uint32_t, std::string>> intermediate;  // (type, data) in order
};

struct RequestHeader {
    uint32_t header_size = VREX_REQ_HEADER_SIZE;
    uint32_t privilege = 4;
    uint32_t uid = 0;
    uint32_t priority = VREX_DEFAULT_PRIORITY;
    uint32_t client_kind = CLIENT_CLI;
    uint32_t magic = VREX_MAGIC;
};

class RequestClient {
public:
    RequestClient() = default;
    ~RequestClient();
    RequestClient(const RequestClient &) = delete;
    RequestClient &operator=(const RequestClient &) = delete;

    // Connects to a socket path ("" or none: the test program's unit root's "/tmp/vrex1").
    bool connect(const std::string &path = "");
    // Connects over TCP (another unit's remote engine daemon).
    bool connect_tcp(const std::string &address, uint16_t port);
    void close();
    int fd() const { return fd_; }

    // The bytes of one request; msg_id 0 takes the next message id.
    std::string build(uint32_t func, const std::vector<RequestParam> &params, const RequestHeader &h = {},
                      uint32_t msg_id = 0);
    bool send_raw(const std::string &bytes);
    // Reads replies until the final reply of msg_id; answers input prompts from `lines`.
    // false when the connection fails or nothing comes within timeout_ms.
    bool read_reply(uint32_t msg_id, RequestReply *out, int timeout_ms = 30000);
    // One request and its final reply.
    bool call(uint32_t func, const std::vector<RequestParam> &params, RequestReply *out,
              const RequestHeader &h = {});
    // True when the server closes the connection (reads EOF) within timeout_ms.
    bool closed_by_peer(int timeout_ms = 30000);

    uint32_t last_msg_id() const { return next_id_ - 1; }
    std::deque<std::string> lines;  // answers to input-line prompts, one per prompt

private:
    bool read_exact(void *p, size_t n, int timeout_ms);
    int fd_ = -1;
    uint32_t next_id_ = 1;
};
