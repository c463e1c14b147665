// The datagram the two units of a protected pair exchange on UDP 2445: a fixed 1316-byte
// message, every word big-endian. Only the protection module and its test tools use it.
#pragma once

#include <cstddef>
#include <cstdint>

#define MATE_UDP_PORT 2445
#define MATE_UDP_PORT_2P2 2446
#define MATE_MSG_SIZE 1316
#define MATE_HEADER_LEN 28
#define MATE_NAME_LEN 256
#define MATE_DATA_LEN 1024
#define MATE_NO_VALUE 0xFFFFFFFFu

enum { MATE_CLASS_KEEP_ALIVE = 1, MATE_CLASS_REQUEST = 2, MATE_CLASS_REPLY = 3 };
// Request and reply subtypes.
enum {
    MATE_SET = 1, MATE_SET_ACK = 3, MATE_SET_NACK = 4,
    MATE_SINGLE_SET = 2, MATE_SINGLE_SET_ACK = 5, MATE_SINGLE_SET_NACK = 6,
    MATE_GET = 7, MATE_GET_ACK = 8, MATE_GET_NACK = 9,
    MATE_COPY = 10, MATE_WRITE_DISK = 13, MATE_WRITE_DISK_ACK = 14, MATE_WRITE_DISK_NACK = 15,
    MATE_SYNC_FILES = 16, MATE_SYNC_BRIDGE = 19, MATE_VREX_CRC = 22, MATE_BANNER_CRC = 25, MATE_BRIDGE_CRC = 28,
    MATE_COMMAND = 31, MATE_COMMAND_ACK = 32, MATE_COMMAND_NACK = 33,
    MATE_SYNC_FILE_OP = 34, MATE_HW_RESET = 37, MATE_SECURITY_LOG = 38, MATE_CONFIG_LOG_TEXT = 39,
};
// Parameter type codes of the name.
enum { MATE_TYPE_INT = 0, MATE_TYPE_BUFFER = 1, MATE_TYPE_LIST = 4, MATE_TYPE_COMMAND = 7 };

struct MATE_PROTOCOL_MSG {
    uint8_t version = 1;
    uint32_t header_len = MATE_HEADER_LEN;
    uint32_t total_len = MATE_MSG_SIZE;
    uint32_t msg_class = 0;
    uint32_t msg_id = 0;
    uint32_t subtype = 0;
    uint32_t value = 0;
    char name[MATE_NAME_LEN] = {};
    uint32_t type = 0;
    uint32_t length = 0;
    uint8_t data[MATE_DATA_LEN] = {};
};

// The payload of the module's own engine notifications (host byte order).
struct MATE_NOTIFY_MSG {
    uint32_t msg_id = 0;
    char name[MATE_NAME_LEN] = {};
    uint32_t length = 0;
    uint8_t data[MATE_DATA_LEN] = {};
    uint32_t value = 0;
};

// Writes the message field by field into out (MATE_MSG_SIZE bytes); data bytes beyond the
// length are written as 0, the name is cut to 255 characters and its NUL.
void MATE_proto_encode(const MATE_PROTOCOL_MSG &msg, uint8_t *out);

// Reading a received datagram.
enum {
    MATE_DECODE_OK = 0,
    MATE_DECODE_SIZE = -1,    // not exactly MATE_MSG_SIZE bytes
    MATE_DECODE_LENGTH = -2,  // a data length above MATE_DATA_LEN
};
// Fills msg from the bytes; the name is always NUL-terminated inside its field and the data
// beyond the length are zero. The header's version and length words are not checked.
int MATE_proto_decode(const uint8_t *bytes, size_t len, MATE_PROTOCOL_MSG *msg);

// Whether a set that came from the mate may change a parameter with these creation flags:
// persistent ones that are neither mirrored nor the engine's own (value 1 under mask
// 0x10011), or mirrored ones that are not persistent (0x10000): exactly the parameters
// whose changes the mate pushes.
bool MATE_proto_pushable(uint32_t flags);
