// The modem chip's host messages: build, checksum, framing, the receive state machine,
// the exchange of one request and its reply, raw block writes, forward and relay.
#include "modem_chip/pvg_host.h"

#include <cstring>

namespace {

// One record per carrier holds the request, its framed form, the reply, the receive state and the
// sequence number. Calls on one carrier share these buffers, so a second exchange must not start
// before the first has finished with them; the host lock is there for that.
PVG_HOST_CTX contexts[PVG_CARRIERS];

constexpr uint32_t SPI_IDLE_SLEEP_US = 100;
constexpr uint32_t SPI_IDLE_READ = 16;
constexpr int SPI_MIN_POLLS = 5;  // reads made before a time-out is declared: more than this
// A chip answers within a few idle polls. One that has said nothing for SPI_IDLE_GRACE_MS is
// polled at a doubling interval of up to SPI_IDLE_SLEEP_MAX_US, so a silent chip costs a few
// dozen transfers a time-out in place of thousands, and a late answer waits at most that.
constexpr uint32_t SPI_IDLE_GRACE_MS = 2;
constexpr uint32_t SPI_IDLE_SLEEP_MAX_US = 10000;

// Writes the lowest byte first, whatever the host's own order: 0x01020304 is stored as 04 03 02
// 01. pvgReadLE is the way back.
void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

// pvgMsgForward and pvgMsgRelay skip the receive step for these two opcodes. pvgMsgExchange does
// not ask, so it waits for a reply to any opcode; pvgMsgSendNoReply is the call that does not
// wait.
bool one_way(uint8_t opcode) { return opcode == 3 || opcode == 7; }

// Validates the stored message and records its header.
int rx_check_and_parse(PVG_HOST_CTX *ctx)
{
    // The mailbox counts in 16-bit words, so a message of odd length arrives with one pad byte.
    // With a payload of 3 the message is 11 bytes but six words give 12; 12 - 3 is 9, and the pad
    // is dropped.
    if (ctx->interface_kind == PVG_INTERFACE_MAILBOX_E && ctx->rx_len >= 4 && ctx->rx_len - ctx->rx_msg[3] == 9)
        ctx->rx_len--;
    uint32_t len = ctx->rx_len;
    // A message is four header bytes, the payload and four checksum bytes, so a payload of 12 must
    // give 20. The range tests come first because the checksum is read at len - 4.
    if (len < 8 || len > PVG_MAX_MSG || len != uint32_t(ctx->rx_msg[3]) + 8 ||
        pvgReadLE(ctx->rx_msg + len - 4, 4) != pvgChecksum(0, ctx->rx_msg, len - 4, 1))
        return PVG610_INVALID_MSG_RX_E;
    // The header fields are written only for a message that passed, so after a failure they still
    // describe the reply before it.
    ctx->reply_opcode = ctx->rx_msg[0];
    // Byte 1 packs two numbers: 0x25 is sequence 5 for subunit 2.
    ctx->reply_seq = ctx->rx_msg[1] & 0x0F;
    ctx->reply_subunit = ctx->rx_msg[1] >> 4;
    ctx->reply_status = ctx->rx_msg[2];
    return PVG610_SUCCESS_MSG_E;
}

void rx_store(PVG_HOST_CTX *ctx, uint8_t b)
{
    // A byte that does not fit is dropped but still counted, so that pvgRxByte can see the overrun
    // from the length.
    if (ctx->rx_len < sizeof ctx->rx_msg)
        ctx->rx_msg[ctx->rx_len] = b;
    ctx->rx_len++;
}

int spi_receive(PVG_HOST_CTX *ctx, uint8_t request_opcode)
{
    uint8_t filler[PVG_MAX_MSG], in[PVG_MAX_MSG];
    std::memset(filler, PVG_FLAG, sizeof filler);
    uint32_t t0 = pvgGetTimeMs();
    uint32_t idle_us = SPI_IDLE_SLEEP_US;
    int polls = 0;
    for (;;) {
        uint32_t spent = pvgGetTimeMs() - t0;
        if (spent > ctx->timeout_ms && polls > SPI_MIN_POLLS)
            return PVG610_ERROR_IN_COM_RECEIVE_E;
        // No frame data yet: the idle filler is flags, which leave the machine opened, and
        // a poll that saw only those is as idle as one that saw nothing.
        if (ctx->rx_state == PVG_RX_IDLE || ctx->rx_state == PVG_RX_OPENED) {
            pvgSleepUs(idle_us);
            if (spent >= SPI_IDLE_GRACE_MS)
                idle_us = idle_us * 2 > SPI_IDLE_SLEEP_MAX_US ? SPI_IDLE_SLEEP_MAX_US : idle_us * 2;
        }
        uint32_t n = ctx->rx_state == PVG_RX_DATA ? pvgReplyLength(request_opcode) : SPI_IDLE_READ;
        pvgSpiRead(ctx->carrier, filler, in, n);
        polls++;
        for (uint32_t i = 0; i < n; i++) {
            int complete = 0;
            int rc = pvgRxByte(ctx, in[i], &complete);
            if (rc != PVG610_SUCCESS_MSG_E)
                return rc;
            if (complete)
                return PVG610_SUCCESS_MSG_E;
        }
    }
}

int direct_receive(PVG_HOST_CTX *ctx)
{
    uint32_t start = pvgGetTimeMs();
    for (;;) {
        // The time-out covers the whole message, not each byte: every read may wait only for what
        // is left of it.
        uint32_t spent = pvgGetTimeMs() - start;
        if (spent > ctx->timeout_ms)
            return PVG610_ERROR_IN_COM_RECEIVE_E;
        uint8_t b = 0;
        uint32_t status = 0;
        pvgDirectRead(ctx->carrier, &b, 1, ctx->timeout_ms - spent, &status);
        if (status != 1)
            return PVG610_ERROR_IN_COM_RECEIVE_E;
        int complete = 0;
        int rc = pvgRxByte(ctx, b, &complete);
        if (rc != PVG610_SUCCESS_MSG_E || complete)
            return rc;
    }
}

int mailbox_receive(PVG_HOST_CTX *ctx)
{
    if (pvgMailboxWait(ctx->carrier, uint16_t(ctx->timeout_ms & 0xFFFF)) != 0)
        return PVG610_ERROR_IN_COM_RECEIVE_E;
    uint8_t count[2] = {0, 0};
    pvgMailboxRead(ctx->carrier, 0xF01A, count, 2);
    // The chip gives the count in 16-bit words: 6 means 12 bytes.
    uint32_t len = 2u * pvgReadLE(count, 2);
    // The chip may claim more than a message holds: keep only what fits.
    if (len > sizeof ctx->rx_msg)
        len = sizeof ctx->rx_msg;
    // Mailbox messages have no flags or escapes, so the bytes go straight into rx_msg and the
    // state machine is not used.
    ctx->rx_len = len;
    pvgMailboxRead(ctx->carrier, 0xF017, ctx->rx_msg, len);
    return rx_check_and_parse(ctx);
}

// Reads the word count, then takes that many words and throws them away, so that an old message is
// not mistaken for the next reply.
void mailbox_drain(PVG_HOST_CTX *ctx, uint16_t count_reg, uint16_t data_reg)
{
    uint8_t w[2] = {0, 0};
    pvgMailboxRead(ctx->carrier, count_reg, w, 2);
    uint32_t n = pvgReadLE(w, 2);
    for (uint32_t i = 0; i < n; i++)
        pvgMailboxRead(ctx->carrier, data_reg, w, 2);
}

}  // namespace

// Returns null for a carrier out of range, and callers must test for it before locking: the lock
// functions reduce the number modulo PVG_CARRIERS and would quietly take another carrier's lock.
PVG_HOST_CTX *pvgHostCtx(uint8_t carrier) { return carrier < PVG_CARRIERS ? &contexts[carrier] : nullptr; }

// Adds the bytes as little-endian 32-bit words, wrapping at 2^32. To go on from an earlier sum
// through initial, the earlier part must be a multiple of four bytes long and summed without the
// XOR.
uint32_t pvgChecksum(uint32_t initial, const uint8_t *bytes, uint32_t length, int xor_flag)
{
    uint32_t sum = initial;
    uint32_t i = 0;
    for (; i + 4 <= length; i += 4)
        sum += pvgReadLE(bytes + i, 4);
    // One to three bytes left over count as a word padded with zeros: 01 00 00 00 02 sums to 1 + 2
    // = 3.
    if (i < length)
        sum += pvgReadLE(bytes + i, int(length - i));
    return xor_flag ? sum ^ PVG_CHECKSUM_XOR : sum;
}

void pvgMsgBuild(PVG_HOST_CTX *ctx, uint8_t opcode, uint8_t subunit, const uint8_t *payload, uint32_t n)
{
    // A longer payload is cut to the limit without an error, so callers have to check the size
    // themselves.
    if (n > PVG_MAX_PAYLOAD)
        n = PVG_MAX_PAYLOAD;
    if (n > 0)
        std::memcpy(ctx->tx_msg + 4, payload, n);
    // The swap works on the copy, leaving the caller's payload as it was, and must come before the
    // checksum, which covers the bytes as they are sent.
    pvgRequestSwap(opcode, ctx->tx_msg + 4, ctx->tx_msg + 4 + n);
    ctx->tx_msg[0] = opcode;
    // Only four bits of the counter are sent, so the number goes from 15 back to 0.
    ctx->tx_msg[1] = uint8_t((ctx->seq & 0x0F) | (subunit << 4));
    ctx->tx_msg[2] = 0;
    ctx->tx_msg[3] = uint8_t(n);
    ctx->tx_len = n + 8;
    put_le32(ctx->tx_msg + n + 4, pvgChecksum(0, ctx->tx_msg, n + 4, 1));
}

// Puts a flag at both ends and escapes any flag or escape byte between them. If every byte needs
// escaping the frame is 2 * len + 2 bytes long, and tx_frame must have room for that.
void pvgMsgFrame(PVG_HOST_CTX *ctx)
{
    uint32_t len = ctx->tx_len > PVG_MAX_MSG ? PVG_MAX_MSG : ctx->tx_len;
    uint16_t at = 0;
    ctx->tx_frame[at++] = PVG_FLAG;
    for (uint32_t i = 0; i < len; i++) {
        uint8_t b = ctx->tx_msg[i];
        if (b == PVG_FLAG || b == PVG_ESC) {
            ctx->tx_frame[at++] = PVG_ESC;
            ctx->tx_frame[at++] = b == PVG_FLAG ? 0x5E : 0x5D;
        } else {
            ctx->tx_frame[at++] = b;
        }
    }
    ctx->tx_frame[at++] = PVG_FLAG;
    ctx->tx_frame_len = at;
}

int pvgMsgTransmit(PVG_HOST_CTX *ctx)
{
    switch (ctx->interface_kind) {
    case PVG_INTERFACE_SPI_E:
        pvgMsgFrame(ctx);
        pvgSpiWrite(ctx->carrier, ctx->tx_frame, ctx->tx_frame_len);
        return PVG610_SUCCESS_MSG_E;
    case PVG_INTERFACE_DIRECT_E:
        pvgMsgFrame(ctx);
        pvgDirectStart(ctx->carrier);
        pvgDirectWrite(ctx->carrier, ctx->tx_frame, ctx->tx_frame_len);
        return PVG610_SUCCESS_MSG_E;
    case PVG_INTERFACE_MAILBOX_E: {
        // Both mailbox directions are emptied first, so that the words read afterwards belong to
        // this exchange.
        mailbox_drain(ctx, 0xF00A, 0xF007);
        mailbox_drain(ctx, 0xF01A, 0xF017);
        uint8_t w[2] = {0, 0};
        pvgMailboxRead(ctx->carrier, 0xF024, w, 2);
        pvgMailboxWrite(ctx->carrier, 0xF006, ctx->tx_msg, ctx->tx_len);
        const uint8_t one[2] = {1, 0};
        pvgMailboxWrite(ctx->carrier, 0xF020, one, 2);
        return PVG610_SUCCESS_MSG_E;
    }
    default: return PVG610_MEDIA_NOT_INITIALIZED_E;
    }
}

// The caller must set rx_state to idle and rx_len to 0 first. Over SPI, tx_msg must still hold the
// request, because its opcode selects the read length.
int pvgMsgReceive(PVG_HOST_CTX *ctx)
{
    switch (ctx->interface_kind) {
    case PVG_INTERFACE_SPI_E: return spi_receive(ctx, ctx->tx_msg[0]);
    case PVG_INTERFACE_DIRECT_E: return direct_receive(ctx);
    case PVG_INTERFACE_MAILBOX_E: return mailbox_receive(ctx);
    default: return PVG610_MEDIA_NOT_INITIALIZED_E;
    }
}

int pvgRxByte(PVG_HOST_CTX *ctx, uint8_t b, int *complete)
{
    *complete = 0;
    int rc = PVG610_SUCCESS_MSG_E;
    switch (ctx->rx_state) {
    case PVG_RX_IDLE:
        if (b == PVG_FLAG)
            ctx->rx_state = PVG_RX_OPENED;
        return PVG610_SUCCESS_MSG_E;
    case PVG_RX_OPENED:
        // Another flag here is an empty frame; the state stays opened and waits for the first
        // byte.
        if (b == PVG_FLAG)
            break;
        if (b == PVG_ESC) {
            ctx->rx_state = PVG_RX_ESCAPE;
            break;
        }
        rx_store(ctx, b);
        ctx->rx_state = PVG_RX_DATA;
        break;
    case PVG_RX_DATA:
        if (b == PVG_FLAG) {
            // The machine is idle again before the check, so a bad message does not block the next
            // one. rx_len keeps the message's length for the caller.
            ctx->rx_state = PVG_RX_IDLE;
            rc = rx_check_and_parse(ctx);
            *complete = rc == PVG610_SUCCESS_MSG_E;
            return rc;
        }
        if (b == PVG_ESC)
            ctx->rx_state = PVG_RX_ESCAPE;
        else
            rx_store(ctx, b);
        break;
    case PVG_RX_ESCAPE:
        if (b == 0x5E || b == 0x5D) {
            rx_store(ctx, b == 0x5E ? PVG_FLAG : PVG_ESC);
            ctx->rx_state = PVG_RX_DATA;
            break;
        }
        // Only 0x5E and 0x5D may follow an escape. After anything else the frame is lost, and
        // bytes are skipped up to the next flag, which is taken as its end.
        ctx->rx_len = 0;
        ctx->rx_state = PVG_RX_DISCARD;
        return PVG610_ERROR_IN_COM_RECEIVE_E;
    default:  // discard
        if (b == PVG_FLAG)
            ctx->rx_state = PVG_RX_IDLE;
        return PVG610_SUCCESS_MSG_E;
    }
    if (ctx->rx_len > PVG_MAX_MSG) {
        ctx->rx_len = 0;
        ctx->rx_state = PVG_RX_DISCARD;
        return PVG610_ERROR_IN_COM_RECEIVE_E;
    }
    return rc;
}

// This is a read size for spi_receive, not a check: the closing flag ends the message, and a value
// that is too small only costs further reads.
uint32_t pvgReplyLength(uint8_t opcode)
{
    switch (opcode) {
    case 4: case 18: case 22: case 31: case 32: case 33: case 38: case 40: case 42: case 43: case 45: case 51:
    case 54: case 57: case 68: case 85: case 97: case 98: case 106:
        return 20;
    case 35: case 36: case 37: case 39: case 56: return 42;
    case 41: case 44: case 49: case 55: return 125;
    case 10: case 24: case 25: case 27: case 47: case 53: case 62: case 63: case 112: return 256;
    default: return 16;
    }
}

int pvgMsgExchange(PVG_HOST_CTX *ctx, const uint8_t *payload, uint32_t n, uint8_t opcode, uint8_t subunit)
{
    pvgHostLock(ctx->carrier);
    ctx->rx_state = PVG_RX_IDLE;
    ctx->rx_len = 0;
    pvgMsgBuild(ctx, opcode, subunit, payload, n);
    int rc = pvgMsgTransmit(ctx);
    if (rc == PVG610_SUCCESS_MSG_E)
        rc = pvgMsgReceive(ctx);
    if (rc == PVG610_SUCCESS_MSG_E) {
        uint8_t *p = ctx->rx_msg + 4;
        pvgReplySwap(ctx->rx_msg[0], p, p + int(ctx->rx_msg[3]) - 4);
        // The number moves on once a valid reply is in, even if its status is an error. After a
        // failed transfer the next request uses the same number again.
        ctx->seq++;
        rc = int(ctx->reply_status);
    }
    pvgHostUnlock(ctx->carrier);
    return rc;
}

int pvgMsgSendNoReply(PVG_HOST_CTX *ctx, const uint8_t *payload, uint32_t n, uint8_t opcode, uint8_t subunit)
{
    ctx->rx_state = PVG_RX_IDLE;
    ctx->rx_len = 0;
    pvgMsgBuild(ctx, opcode, subunit, payload, n);
    int rc = pvgMsgTransmit(ctx);
    ctx->seq++;
    return rc;
}

int pvgBlockWrite(PVG_HOST_CTX *ctx, const uint8_t *bytes, uint32_t length)
{
    if (length == 0)
        return PVG610_SUCCESS_MSG_E;
    uint32_t mhz = ctx->sys_clock / 1000000;
    switch (ctx->interface_kind) {
    case PVG_INTERFACE_SPI_E: {
        // The pause after each block gets shorter as the clock gets faster: at 200 MHz it is 84480
        // / 200 = 422 microseconds for 256 bytes. A clock below 1 MHz gives no pause, which also
        // avoids a division by zero.
        uint32_t pause = mhz != 0 ? 84480 / mhz : 0;
        for (uint32_t at = 0; at < length;) {
            uint32_t chunk = length - at < 256 ? length - at : 256;
            pvgSpiWrite(ctx->carrier, bytes + at, chunk);
            at += chunk;
            pvgSleepUs(pause);
        }
        return PVG610_SUCCESS_MSG_E;
    }
    case PVG_INTERFACE_MAILBOX_E: {
        uint32_t pause = mhz != 0 ? 142848 / mhz : 0;
        for (uint32_t at = 0; at < length;) {
            uint32_t chunk = length - at < 512 ? length - at : 512;
            pvgMailboxWrite(ctx->carrier, 0xF006, bytes + at, chunk);
            at += chunk;
            pvgSleepUs(pause);
        }
        return PVG610_SUCCESS_MSG_E;
    }
    case PVG_INTERFACE_DIRECT_E: pvgDirectWrite(ctx->carrier, bytes, length); return PVG610_SUCCESS_MSG_E;
    default: return PVG610_MEDIA_NOT_INITIALIZED_E;
    }
}

// Sends a message that the caller has already built, so no sequence number, byte swap or checksum
// is added. The chip's status is not returned either; it stays in byte 2 of the reply.
int pvgMsgForward(uint8_t carrier, const uint8_t *msg, uint32_t length, uint8_t *reply, uint32_t *reply_len)
{
    PVG_HOST_CTX *ctx = pvgHostCtx(carrier);
    if (ctx == nullptr)
        return PVG610_INVALID_DEVICE_INDEX_E;
    if (msg == nullptr || length == 0 || reply_len == nullptr)
        return PVG610_INVALID_PARAMS_E;
    *reply_len = 0;
    pvgHostLock(carrier);
    int rc;
    // Anything longer than one message is taken as a raw block: it goes out without framing and no
    // reply is awaited.
    if (length <= PVG_MAX_MSG) {
        std::memcpy(ctx->tx_msg, msg, length);
        ctx->tx_len = length;
        ctx->rx_state = PVG_RX_IDLE;
        ctx->rx_len = 0;
        rc = pvgMsgTransmit(ctx);
        if (rc == PVG610_SUCCESS_MSG_E && !one_way(msg[0])) {
            rc = pvgMsgReceive(ctx);
            if (rc == PVG610_SUCCESS_MSG_E && reply != nullptr) {
                std::memcpy(reply, ctx->rx_msg, ctx->rx_len);
                *reply_len = ctx->rx_len;
            }
        }
    } else {
        rc = pvgBlockWrite(ctx, msg, length);
    }
    pvgHostUnlock(carrier);
    return rc;
}

int pvgMsgRelay(uint8_t src, uint8_t dst)
{
    PVG_HOST_CTX *s = pvgHostCtx(src), *d = pvgHostCtx(dst);
    if (s == nullptr || d == nullptr)
        return PVG610_INVALID_DEVICE_INDEX_E;
    s->rx_state = PVG_RX_IDLE;
    s->rx_len = 0;
    int rc = pvgMsgReceive(s);
    if (rc != PVG610_SUCCESS_MSG_E)
        return rc;
    // The target's lock is held from the copy into its tx_msg until its reply has been copied out.
    pvgHostLock(dst);
    uint32_t len = s->rx_len;
    uint8_t opcode = s->rx_msg[0];
    std::memmove(d->tx_msg, s->rx_msg, len);
    d->tx_len = len;
    d->rx_state = PVG_RX_IDLE;
    d->rx_len = 0;
    rc = pvgMsgTransmit(d);
    if (rc == PVG610_SUCCESS_MSG_E && !one_way(opcode)) {
        rc = pvgMsgReceive(d);
        if (rc == PVG610_SUCCESS_MSG_E) {
            // The reply goes back byte for byte, so its checksum still fits and nothing is
            // rebuilt.
            std::memmove(s->tx_msg, d->rx_msg, d->rx_len);
            s->tx_len = d->rx_len;
            rc = pvgMsgTransmit(s);
        }
    }
    pvgHostUnlock(dst);
    return rc;
}
