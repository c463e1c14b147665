// The message the remote-idu modules of the two ends of the radio link exchange on links 2
// and 3 (after the stack's service-access-point byte): one parameter path and one value, a
// set or get request or the reply to one. Every word is big-endian. Pure: no engine calls.
#pragma once

#include <cstdint>

#define REMOTE_MSG_VERSION 1
#define REMOTE_MSG_HEADER_LEN 24
#define REMOTE_MSG_NAME_LEN 256
#define REMOTE_MSG_VALUE_OFFSET 288        // the first data byte
#define REMOTE_MSG_OVERHEAD 292            // total length = data bytes + this (the pad included)
#define REMOTE_MSG_FRAME_SIZE 512          // a message is built in a frame of this size
#define REMOTE_MSG_MAX_PARAM_SIZE 219      // the most data a 512-byte frame takes
#define REMOTE_MSG_TYPE_COMMAND 0xFFFFFFFFu
#define REMOTE_ATPC_FIRST_BYTE 6           // a link-3 payload that is an outdoor-unit ATPC frame

enum { REMOTE_COMM_REQUEST = 1, REMOTE_COMM_REPLY = 2 };
enum { REMOTE_COMM_SET = 0, REMOTE_COMM_GET = 1 };

// A message as read: name is always NUL-terminated; value points into the bytes decoded
// (param_size bytes of it lie within them).
struct REMOTE_COMM_MSG {
    uint8_t version = REMOTE_MSG_VERSION;
    uint32_t header_len = REMOTE_MSG_HEADER_LEN;
    uint32_t total_len = 0;
    uint32_t msg_class = 0;
    uint32_t msg_id = 0;
    uint32_t operation = 0;
    char name[REMOTE_MSG_NAME_LEN] = {};
    uint32_t param_type = 0;
    uint32_t param_size = 0;
    const uint8_t *value = nullptr;
};

enum { REMOTE_DECODE_OK = 0, REMOTE_DECODE_SHORT = -1, REMOTE_DECODE_OVERRUN = -2 };
// REMOTE_DECODE_SHORT for fewer than 288 bytes, REMOTE_DECODE_OVERRUN when param_size runs
// past the end; nothing is read beyond len.
int REMOTE_decode_comm_message(const uint8_t *bytes, int len, REMOTE_COMM_MSG *out);

// Writes the message with param_size bytes of data (none: the data bytes stay zero) into
// out, which holds room bytes; the total length written, or -1 when it does not fit (out
// is then untouched). The path is cut at 255 characters; every unused byte is zero.
int REMOTE_encode_comm_message(const REMOTE_COMM_MSG &msg, const char *path, const void *data, uint8_t *out,
                               int room);
