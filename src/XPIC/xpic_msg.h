// The 16-byte XPIC message exchanged between the masters of the two ends of a link (and
// relayed by their slaves): four 32-bit big-endian words. Pure code: no engine, no frames.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int XPIC_MSG_LEN = 16;
constexpr uint32_t XPIC_MSG_STATUS = 0;    // MsgType: status message
constexpr uint32_t XPIC_MSG_RECOVERY = 1;  // MsgType: recovery message
constexpr uint32_t XPIC_MASTER_CHANNEL = 1;
constexpr uint32_t XPIC_SLAVE_CHANNEL = 0;

struct XPIC_REMOTE_MSG {
    uint32_t type;
    uint32_t channel;
    uint32_t status;
    uint32_t num;
};

// Writes the message's 16 bytes to out.
void XPIC_MsgEncode(const XPIC_REMOTE_MSG &msg, uint8_t out[XPIC_MSG_LEN]);
// Reads a message from len bytes; -1 (msg untouched) when fewer than 16 bytes are given.
// Bytes past the 16th are ignored.
int XPIC_MsgDecode(const uint8_t *bytes, size_t len, XPIC_REMOTE_MSG *msg);

// "000".."111" for a status of three bits, else "INVALID STATUS".
const char *XPIC_StatusText(uint32_t status);
// "STATUS", "RECOVERY" or "INVALID TYPE".
const char *XPIC_MsgTypeText(uint32_t type);
// "slave-channel" (0), "master-channel" (1), else "INVALID CHANNEL".
const char *XPIC_ChannelText(uint32_t channel);
