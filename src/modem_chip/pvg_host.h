// The modem chip's host message layer and the port layer beneath it: the per-carrier host
// context, the message format and its framing, the receive state machine, the byte-order
// maps and the board's SPI, time, lock and reset primitives. Only the command interface
// (pvg610_api.h) and the tests reach in here.
#pragma once

#include <cstdint>

#include "modem_chip/pvg610_api.h"

#define PVG_MAX_MSG 256       // header, up to 248 payload bytes and the checksum
#define PVG_MAX_PAYLOAD 248
#define PVG_MAX_FRAME (2 + 2 * PVG_MAX_MSG)
#define PVG_FLAG 0x7E
#define PVG_ESC 0x7D
#define PVG_CHECKSUM_XOR 0xDEADBEEFu
#define PVG_CARRIERS 1

enum PVG_INTERFACE_E {
    PVG_INTERFACE_NONE_E = 0,
    PVG_INTERFACE_DIRECT_E = 1,
    PVG_INTERFACE_SPI_E = 2,
    PVG_INTERFACE_MAILBOX_E = 3,
};

// Receive states: idle, flag seen, data, escape seen, discarding up to the next flag.
enum { PVG_RX_IDLE = 0, PVG_RX_OPENED = 1, PVG_RX_DATA = 2, PVG_RX_ESCAPE = 3, PVG_RX_DISCARD = 4 };

struct PVG_HOST_CTX {
    uint8_t tx_msg[260];
    uint8_t rx_msg[260];
    uint8_t tx_frame[PVG_MAX_FRAME];
    uint16_t tx_frame_len;
    uint8_t seq;
    uint32_t timeout_ms;
    uint32_t interface_kind;
    uint32_t sys_clock;
    uint8_t carrier;
    uint32_t tx_len;
    uint32_t rx_len;
    uint8_t reply_opcode;
    uint8_t reply_seq;
    uint8_t reply_subunit;
    uint32_t reply_status;
    uint32_t rx_state;
};

// The carrier's context (carrier 0 only; none for another index).
PVG_HOST_CTX *pvgHostCtx(uint8_t carrier);

// ---------------------------------------------------------------------------------------
// Message layer. Results are PVG610_ERROR_E values.

// The little-endian word sum of the bytes (a short tail as a zero-padded word) plus
// initial, XOR 0xDEADBEEF when xor_flag is set.
uint32_t pvgChecksum(uint32_t initial, const uint8_t *bytes, uint32_t length, int xor_flag);
void pvgMsgBuild(PVG_HOST_CTX *ctx, uint8_t opcode, uint8_t subunit, const uint8_t *payload, uint32_t n);
void pvgMsgFrame(PVG_HOST_CTX *ctx);
// One request and its reply under the carrier's host mutex; the reply's result code, or 9,
// 11 or 15 from this layer.
int pvgMsgExchange(PVG_HOST_CTX *ctx, const uint8_t *payload, uint32_t n, uint8_t opcode, uint8_t subunit);
// Builds and sends without awaiting a reply (the chip restarts after opcodes 3 and 7); the
// caller holds the API mutex.
int pvgMsgSendNoReply(PVG_HOST_CTX *ctx, const uint8_t *payload, uint32_t n, uint8_t opcode, uint8_t subunit);
int pvgMsgTransmit(PVG_HOST_CTX *ctx);
int pvgMsgReceive(PVG_HOST_CTX *ctx);
// Feeds one received byte; 0 with *complete set when it ended a valid frame.
int pvgRxByte(PVG_HOST_CTX *ctx, uint8_t byte, int *complete);
uint32_t pvgReplyLength(uint8_t opcode);
// Writes a raw, unframed block in paced chunks.
int pvgBlockWrite(PVG_HOST_CTX *ctx, const uint8_t *bytes, uint32_t length);
int pvgMsgForward(uint8_t carrier, const uint8_t *msg, uint32_t length, uint8_t *reply, uint32_t *reply_len);
int pvgMsgRelay(uint8_t src, uint8_t dst);

// ---------------------------------------------------------------------------------------
// Port layer

void pvgSwapEnable(uint8_t flag);
// The opcode's request (reply) map over the payload from p to end, when the maps are on.
void pvgRequestSwap(uint8_t opcode, uint8_t *p, const uint8_t *end);
void pvgReplySwap(uint8_t opcode, uint8_t *p, const uint8_t *end);
void pvgSwapBytes(uint8_t *buf, int i, int j);
void pvgSwap16(uint8_t *p);
void pvgSwap32(uint8_t *p);
void pvgSwap16N(uint8_t *p, int count);
void pvgSwap32N(uint8_t *p, int count);
void pvgSwap16Range(uint8_t *p, const uint8_t *end);
void pvgSwap32Range(uint8_t *p, const uint8_t *end);

void pvgSpiWrite(uint8_t carrier, const uint8_t *bytes, uint32_t length);
void pvgSpiRead(uint8_t carrier, const uint8_t *tx, uint8_t *rx, uint32_t length);
uint32_t pvgGetTimeMs();               // engine milliseconds
void pvgSleepUs(uint32_t microseconds);  // engine microseconds (scaled in tests)
void pvgApiLock(uint8_t carrier);
void pvgApiUnlock(uint8_t carrier);
void pvgHostLock(uint8_t carrier);
void pvgHostUnlock(uint8_t carrier);
// Pulses the chip's reset line: GPIO 5 for mode 1, else GPIO 4; the pulse's result.
int pvgDeviceReset(uint8_t carrier, int mode);
int pvgHostIsBigEndian();
uint32_t pvgReadLE(const uint8_t *bytes, int n);
int pvgBitCount(uint32_t word);

// Hooks of the interface kinds this board does not wire (direct and mailbox).
int pvgPortInit();
int pvgPortExit();
void pvgDirectStart(uint8_t carrier);
void pvgDirectWrite(uint8_t carrier, const uint8_t *bytes, uint32_t length);
void pvgDirectRead(uint8_t carrier, uint8_t *buf, uint32_t count, uint32_t time_ms, uint32_t *status);
void pvgMailboxRead(uint8_t carrier, uint16_t address, uint8_t *buf, uint32_t count);
void pvgMailboxWrite(uint8_t carrier, uint16_t address, const uint8_t *buf, uint32_t count);
int pvgMailboxWait(uint8_t carrier, uint16_t timeout_ms);  // 1: nothing arrived
