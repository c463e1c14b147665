// The modem chip's command interface: context set-up, the commands of every opcode, busy
// retries, chunked transfers, the configuration file and the firmware boot.
#include "modem_chip/pvg_host.h"

#include "util/bytes.h"
#include "util/log.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// Opcode 19 is sent with an empty payload after a slow command and repeated until the chip stops
// answering PVG610_PERIPHERAL_NOT_READY_E. The last answer then stands as the result of the whole
// command.
constexpr uint8_t OP_READY_POLL = 19;
// The 40 s budget runs from the moment the command was issued, so time spent sending data counts
// against it. With 50 ms between retries that is at most about 800 polls.
constexpr uint32_t BUSY_LIMIT_MS = 40000;
constexpr uint32_t BUSY_RETRY_US = 50000;
// Used twice by wait_alive: as the pause before the first version request and as the temporary
// exchange time-out while it tries.
constexpr uint32_t BOOT_ALIVE_WAIT_MS = 100;
constexpr int BOOT_ALIVE_TRIES = 10;
// Boot image layout as the code reads it: 4 leading bytes outside the checksum, a 20-byte header
// from offset 4 holding the region size at offset 12, the boot stage from 24, the records from
// 8216, the end word right after the region, and the checksum in the last 4 bytes. All numbers are
// little-endian, unlike the message payloads.
constexpr uint32_t STAGE_OFFSET = 24;
constexpr uint32_t RECORDS_OFFSET = STAGE_OFFSET + PVG610_BOOT_STAGE_LEN;  // 8216
// One marker byte plus 247 file bytes make a payload of 248.
constexpr uint32_t CFG_CHUNK = 247;
// A 4-byte address or id, a length byte and 243 data bytes make a payload of 248. The value also
// has to stay below 256, because the length travels in one byte.
constexpr uint32_t MEM_CHUNK = 243;

std::atomic<bool> host_created{false}, api_created{false};

// A request payload in host order (big-endian fields); the request map makes it the chip's.
struct Req {
    // Zero-initialised on purpose: MemoryWrite raises n past the bytes it wrote and counts on the
    // remainder being zero.
    uint8_t b[PVG_MAX_PAYLOAD] = {};
    uint32_t n = 0;
    Req &u8(unsigned v)
    {
        // Bytes beyond the capacity are dropped without an error, so n cannot pass the buffer
        // through the append methods. Callers must therefore bound their data themselves, as the
        // chunk sizes and length checks below do.
        if (n < sizeof b)
            b[n++] = uint8_t(v);
        return *this;
    }
    // High byte first: u16(0x1234) appends 0x12 then 0x34. Bits above 16 are cut off by the cast
    // in u8, which lets callers pass a wider sum such as addr + at.
    Req &u16(unsigned v) { return u8(v >> 8).u8(v); }
    Req &u32(uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    Req &bytes(const uint8_t *p, uint32_t len)
    {
        // A null pointer still appends len zero bytes, so the fields that follow keep their
        // offsets. Several setters rely on this instead of rejecting a null argument.
        for (uint32_t i = 0; i < len; i++)
            u8(p != nullptr ? p[i] : 0);
        return *this;
    }
};

// Holds a carrier's API mutex for a scope, so that every return path in a command body releases
// it. Copying is deleted because a copy would release the mutex a second time.
class ApiLock {
public:
    explicit ApiLock(uint8_t carrier) : carrier_(carrier) { PVG_ApiMutexGet(carrier); }
    ~ApiLock() { PVG_ApiMutexRelease(carrier_); }
    ApiLock(const ApiLock &) = delete;
    ApiLock &operator=(const ApiLock &) = delete;

private:
    uint8_t carrier_;
};

// Runs body(context) under the carrier's API mutex; 17 for a carrier that does not exist.
template <class F> int command(uint8_t carrier, F body)
{
    // The context is looked up before locking, so a bad carrier index does not reach the mutex
    // functions. The body must finish with the receive buffer before it returns, since the next
    // command on the carrier may overwrite it.
    PVG_HOST_CTX *ctx = pvgHostCtx(carrier);
    if (ctx == nullptr)
        return PVG610_INVALID_DEVICE_INDEX_E;
    ApiLock lock(carrier);
    return body(ctx);
}

// One request and its reply on a context whose API lock the caller already holds. The reply stays
// in ctx->rx_msg until the next exchange. The sub index is reduced to its low four bits, so 0x12
// addresses 2.
int xchg(PVG_HOST_CTX *ctx, uint8_t sub, uint8_t op, const Req &r = Req())
{
    return pvgMsgExchange(ctx, r.b, r.n, op, uint8_t(sub & 0x0F));
}

// The reply payload starts after a 4-byte message header whose last byte is the payload length, so
// a reply carries at most 255 bytes.
const uint8_t *reply(const PVG_HOST_CTX *ctx) { return ctx->rx_msg + 4; }
uint32_t reply_len(const PVG_HOST_CTX *ctx) { return ctx->rx_msg[3]; }

// Copies n reply bytes from offset off; what the reply did not carry reads as zero.
void reply_bytes(const PVG_HOST_CTX *ctx, uint32_t off, uint8_t *out, uint32_t n)
{
    uint32_t have = reply_len(ctx);
    // The length is tested per byte, so a short reply is padded and bytes left in the buffer by an
    // earlier message are not picked up. With 3 reply bytes, reply32 at offset 0 yields those
    // three bytes followed by a zero low byte.
    for (uint32_t i = 0; i < n; i++)
        out[i] = off + i < have ? reply(ctx)[off + i] : 0;
}
uint16_t reply16(const PVG_HOST_CTX *ctx, uint32_t off)
{
    uint8_t b[2];
    reply_bytes(ctx, off, b, 2);
    return be_get16(b);
}
uint32_t reply32(const PVG_HOST_CTX *ctx, uint32_t off)
{
    uint8_t b[4];
    reply_bytes(ctx, off, b, 4);
    return be_get32(b);
}

// Sends the opcode and, when the chip took it, hands the reply to keep.
template <class Keep> int reading(uint8_t carrier, uint8_t sub, uint8_t op, const Req &r, Keep keep)
{
    // keep runs inside the lock because it reads the shared receive buffer. On a failed exchange
    // it is skipped, which leaves the caller's outputs as they were.
    return command(carrier, [&](PVG_HOST_CTX *ctx) {
        int rc = xchg(ctx, sub, op, r);
        if (rc == PVG610_SUCCESS_MSG_E)
            keep(ctx);
        return rc;
    });
}

int set(uint8_t carrier, uint8_t sub, uint8_t op, const Req &r)
{
    return command(carrier, [&](PVG_HOST_CTX *ctx) { return xchg(ctx, sub, op, r); });
}

// Polls until the chip is no longer busy. t0 is the caller's start time, not the start of this
// loop, so a command and its polling share one 40 s budget. Success and every error other than
// "not ready" end the loop at once. At least one poll is sent even if the budget is already spent.
int wait_ready(PVG_HOST_CTX *ctx, uint8_t sub, uint32_t t0)
{
    for (;;) {
        int rc = xchg(ctx, sub, OP_READY_POLL);
        if (rc != PVG610_PERIPHERAL_NOT_READY_E)
            return rc;
        if (pvgGetTimeMs() - t0 > BUSY_LIMIT_MS)
            return PVG610_FLASH_TIMEOUT_E;
        pvgSleepUs(BUSY_RETRY_US);
    }
}

// For commands that the chip accepts first and completes later. A refusal of the command itself is
// returned without polling, and the lock is held until the work is done, so no other API command
// can come between the command and its polls.
int cmd_and_wait(uint8_t carrier, uint8_t sub, uint8_t op, const Req &r = Req())
{
    return command(carrier, [&](PVG_HOST_CTX *ctx) {
        uint32_t t0 = pvgGetTimeMs();
        int rc = xchg(ctx, sub, op, r);
        return rc != PVG610_SUCCESS_MSG_E ? rc : wait_ready(ctx, sub, t0);
    });
}

int cmd_byte_and_wait(uint8_t carrier, uint8_t op, uint8_t byte) { return cmd_and_wait(carrier, 0, op, Req().u8(byte)); }

// Sends the opcode and copies n reply bytes to out.
int get_bytes(uint8_t carrier, uint8_t sub, uint8_t op, const Req &r, uint8_t *out, uint32_t n)
{
    return command(carrier, [&](PVG_HOST_CTX *ctx) {
        int rc = xchg(ctx, sub, op, r);
        // A null out still performs the exchange and returns its result; the reply is just not
        // copied.
        if (rc == PVG610_SUCCESS_MSG_E && out != nullptr)
            reply_bytes(ctx, 0, out, n);
        return rc;
    });
}

int get16(uint8_t carrier, uint8_t sub, uint8_t op, const Req &r, uint16_t *value)
{
    uint8_t b[2];
    int rc = get_bytes(carrier, sub, op, r, b, 2);
    // b is filled only by a successful exchange, so it must not be read on any other result. The
    // caller's value then keeps its old content.
    if (rc == PVG610_SUCCESS_MSG_E && value != nullptr)
        *value = be_get16(b);
    return rc;
}

int get32(uint8_t carrier, uint8_t sub, uint8_t op, uint32_t *value)
{
    uint8_t b[4];
    int rc = get_bytes(carrier, sub, op, Req(), b, 4);
    if (rc == PVG610_SUCCESS_MSG_E && value != nullptr)
        *value = be_get32(b);
    return rc;
}

// The chip is alive when it answers the version request, from its boot loader (10) or its
// firmware (0), within the short time-out of the boot.
bool wait_alive(PVG_HOST_CTX *ctx, uint32_t wait_ms, int tries)
{
    // The context's own time-out is replaced for the duration of the tries and put back
    // afterwards. There is no early return between the two, and one added here would leave the
    // short time-out in force for later commands.
    uint32_t saved = ctx->timeout_ms;
    ctx->timeout_ms = wait_ms;
    pvgSleepUs(wait_ms * 1000);
    bool alive = false;
    for (int i = 0; i < tries && !alive; i++) {
        int rc = xchg(ctx, 0, 4);
        // PVG610_INVALID_MSG_OPCODE_E counts as alive: a boot loader that does not know opcode 4
        // still proves by its refusal that it is receiving and answering.
        alive = rc == PVG610_SUCCESS_MSG_E || rc == PVG610_INVALID_MSG_OPCODE_E;
    }
    ctx->timeout_ms = saved;
    return alive;
}

// The boot header, the records and the end word, then the start of the firmware. The
// image was checked to hold every record it names.
int boot_image_send(PVG_HOST_CTX *ctx, const uint8_t *image, uint32_t length)
{
    // Opcode 0 carries the 20 header bytes from offset 4 up to the boot stage; the first 4 bytes
    // of the image are not sent.
    int rc = pvgMsgExchange(ctx, image + 4, 20, 0, 0);
    if (rc != PVG610_SUCCESS_MSG_E)
        return rc;
    // The size field covers the boot stage as well as the records, so the stage is taken off here.
    // A size of 8492 leaves 300 bytes of records at offsets 8216 to 8515, and the end word at
    // 8516.
    int64_t remaining = int64_t(pvgReadLE(image + 12, 4)) - PVG610_BOOT_STAGE_LEN;
    uint32_t pos = RECORDS_OFFSET;
    while (remaining > 0) {
        if (pvgReadLE(image + pos, 4) == 0) {
            // A zero first word ends the records early. The rest of the region is padding, and
            // skipping it puts pos on the end word, which sits at the end of the region and not
            // after the last record.
            pos += uint32_t(remaining);
            break;
        }
        // A record is an 8-byte header plus the data length stored in its bytes 6 and 7; a length
        // of 100 gives a 108-byte message. It is sent whole, header included, under opcode 1.
        uint32_t rec = 8 + pvgReadLE(image + pos + 6, 2);
        rc = pvgMsgExchange(ctx, image + pos, rec, 1, 0);
        if (rc != PVG610_SUCCESS_MSG_E)
            return rc;
        pos += rec;
        remaining -= rec;
    }
    if (pos + 4 > length)
        return PVG610_BOOT_DATA_TOO_BIG_E;
    rc = pvgMsgExchange(ctx, image + pos, 4, 2, 0);
    if (rc != PVG610_SUCCESS_MSG_E)
        return rc;
    // Opcode 3 starts the firmware and is sent without waiting for a reply. Whether it worked is
    // found out by the second wait_alive in boot_tail.
    return pvgMsgSendNoReply(ctx, nullptr, 0, 3, 0);
}

// 0 when the image's size field and records stay inside it (every record fitting one
// message), else the result that refuses it.
int image_layout_check(const uint8_t *image, uint32_t length)
{
    // Room for the header, the boot stage, an end word and the checksum, which is 8224 bytes. It
    // also keeps the length - 4 terms below from wrapping.
    if (length < RECORDS_OFFSET + 8)
        return PVG610_BOOT_DATA_TOO_SMALL_E;
    // Held in 64 bits so that a size field near the 32-bit limit cannot wrap the sum below and
    // slip through the comparison.
    uint64_t region = pvgReadLE(image + 12, 4);
    // The region and its end word have to finish before the checksum in the last 4 bytes. A region
    // of 8492 needs 24 + 8492 + 4 = 8520 bytes, hence an image of at least 8524.
    if (STAGE_OFFSET + region + 4 > uint64_t(length) - 4)
        return PVG610_BOOT_DATA_TOO_BIG_E;
    int64_t remaining = int64_t(region) - PVG610_BOOT_STAGE_LEN;
    uint64_t pos = RECORDS_OFFSET;
    while (remaining > 0) {
        // The 8 header bytes must lie inside the image before the marker and the length field are
        // read from them.
        if (pos + 8 > length - 4)
            return PVG610_BOOT_DATA_TOO_BIG_E;
        if (pvgReadLE(image + pos, 4) == 0)
            break;
        uint32_t rec = 8 + pvgReadLE(image + pos + 6, 2);
        // The first test keeps a record within one message, the second within the region. As no
        // record may exceed what remains, the walk ends exactly on the region's end, and a
        // non-zero tail shorter than a header is refused because rec is at least 8.
        if (rec > PVG_MAX_PAYLOAD || int64_t(rec) > remaining)
            return PVG610_BOOT_DATA_TOO_BIG_E;
        pos += rec;
        remaining -= rec;
    }
    return PVG610_SUCCESS_MSG_E;
}

// The part common to both ways of booting, entered once the boot stage is in the chip and has been
// started. The result tells which wait failed: PVG610_BOOT_FW_NOT_ALIVE_E before the records were
// sent, PVG610_FW_NOT_ALIVE_E after the firmware was started.
int boot_tail(PVG_HOST_CTX *ctx, const uint8_t *image, uint32_t length)
{
    if (!wait_alive(ctx, BOOT_ALIVE_WAIT_MS, BOOT_ALIVE_TRIES))
        return PVG610_BOOT_FW_NOT_ALIVE_E;
    int rc = boot_image_send(ctx, image, length);
    if (rc != PVG610_SUCCESS_MSG_E)
        return rc;
    return wait_alive(ctx, BOOT_ALIVE_WAIT_MS, BOOT_ALIVE_TRIES) ? PVG610_SUCCESS_MSG_E : PVG610_FW_NOT_ALIVE_E;
}

// The fractional-delay filter: a windowed sinc of 14 taps at unity gain 2047, with the
// rows the chip's calibration names exactly.
struct FdfTable {
    // Row k holds the taps for a delay of k/128 of a sample, tap 7 being the centre at row 0. As k
    // grows the peak moves towards tap 6: row 64 has two equal middle taps and row 127 peaks at
    // tap 6.
    int16_t rows[PVG610_FDF_ROWS][PVG610_FDF_TAPS];
    FdfTable()
    {
        // Kaiser window parameters: the half width in samples and the shape factor.
        const double half = 6.8, beta = 11.9;
        // The modified Bessel function of order zero, summed as a power series. Each term follows
        // from the previous one by multiplying with (x/2/k) squared, which avoids computing
        // factorials. For arguments up to 11.9 the terms have vanished well before the 39th.
        auto i0 = [](double x) {
            double s = 1, t = 1;
            for (int k = 1; k < 40; k++) {
                t *= (x / 2 / k) * (x / 2 / k);
                s += t;
            }
            return s;
        };
        for (int k = 0; k < PVG610_FDF_ROWS; k++)
            for (int n = 0; n < PVG610_FDF_TAPS; n++) {
                double x = n - 7 + k / 128.0;
                // At the centre tap of row 0 x is zero and the quotient would be 0/0, so the limit
                // value 1 is used.
                double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
                // Outside the half width the window is zero. Testing this first also keeps the
                // square root's argument from going negative, as it would at x = -7 for tap 0 of
                // row 0.
                double w = std::fabs(x) >= half ? 0.0 : i0(beta * std::sqrt(1 - (x / half) * (x / half))) / i0(beta);
                rows[k][n] = int16_t(std::lround(2047 * sinc * w));
            }
        static const int16_t fixed[4][PVG610_FDF_TAPS] = {
            {0, 0, 0, 0, 0, 0, 0, 2047, 0, 0, 0, 0, 0, 0},
            {0, 0, 0, -1, 2, -6, 16, 2045, -12, 4, -1, 0, 0, 0},
            {0, -2, 10, -38, 118, -327, 1263, 1263, -327, 118, -38, 10, -2, 0},
            {0, 0, 0, -1, 4, -12, 2045, 16, -6, 2, -1, 0, 0, 0},
        };
        // The exact rows go in after the loop because they replace computed ones. The indices are
        // paired with the rows of fixed by position, so the two arrays have to be changed
        // together.
        const int at[4] = {0, 1, 64, 127};
        for (int i = 0; i < 4; i++)
            std::memcpy(rows[at[i]], fixed[i], sizeof fixed[i]);
    }
};

}  // namespace

const int16_t *PVG610_FdfRow(unsigned k)
{
    // Built on the first call; C++ guarantees that a function-local static is initialised once
    // even with several threads. The returned row points into this table, must not be freed, and
    // has PVG610_FDF_TAPS entries. An index past the last row gives null.
    static const FdfTable table;
    return k < PVG610_FDF_ROWS ? table.rows[k] : nullptr;
}

// ---------------------------------------------------------------------------------------
// Set-up and locks

// The mutexes are process-wide objects that always exist; the created flags say whether
// the link was ever opened.
void PVG_HostMutexCreate(uint8_t carrier)
{
    if (carrier >= PVG_CARRIERS)
        log_err("ERROR in PVG_HostMutexCreate -- semBCreate PvgHostMutex failed carrier=%d %c%c%c%c%c\r\n", carrier, 0,
                0, 0, 0, 0);
    else
        host_created = true;
}
void PVG_HostMutexGet(uint8_t carrier) { pvgHostLock(carrier); }
void PVG_HostMutexRelease(uint8_t carrier) { pvgHostUnlock(carrier); }
void PVG_ApiMutexCreate(uint8_t carrier)
{
    if (carrier >= PVG_CARRIERS)
        log_err("ERROR in PVG_ApiMutexCreate -- semBCreate PvgApiMutex failed carrier=%d %c%c%c%c%c\r\n", carrier, 0, 0,
                0, 0, 0);
    else
        api_created = true;
}
void PVG_ApiMutexGet(uint8_t carrier) { pvgApiLock(carrier); }
void PVG_ApiMutexRelease(uint8_t carrier) { pvgApiUnlock(carrier); }

int PVG610_API_ModuleInit()
{
    pvgPortInit();
    return PVG610_SUCCESS_MSG_E;
}

int PVG610_API_ModuleExit()
{
    pvgPortExit();
    return PVG610_SUCCESS_MSG_E;
}

// Brings a context to its starting state and has to run before commands are exchanged on the
// carrier. It also puts the time-out back to 1000 ms, so a value from PVG610_API_ComTimeoutSet
// must be set after this call. The arguments are checked before anything is changed.
int PVG610_API_ComSet(uint8_t carrier, uint32_t kind, uint32_t sys_clock)
{
    PVG_HOST_CTX *ctx = pvgHostCtx(carrier);
    if (ctx == nullptr)
        return PVG610_INVALID_DEVICE_INDEX_E;
    if (kind > PVG_INTERFACE_MAILBOX_E)
        return PVG610_INVALID_MEDIA_E;
    ApiLock lock(carrier);
    pvgSwapEnable(1);
    ctx->interface_kind = kind;
    ctx->rx_state = PVG_RX_IDLE;
    ctx->rx_len = 0;
    ctx->seq = 1;
    ctx->timeout_ms = 1000;
    ctx->carrier = carrier;
    ctx->sys_clock = sys_clock;
    return PVG610_SUCCESS_MSG_E;
}

int PVG610_API_ComTimeoutSet(uint8_t carrier, uint32_t timeout_ms)
{
    PVG_HOST_CTX *ctx = pvgHostCtx(carrier);
    if (ctx == nullptr)
        return PVG610_INVALID_DEVICE_INDEX_E;
    ctx->timeout_ms = timeout_ms;
    return PVG610_SUCCESS_MSG_E;
}

int PVG610_API_MsgRelay(uint8_t src, uint8_t dst) { return pvgMsgRelay(src, dst); }

// Passes a ready-made message through under the API lock, so it cannot fall between the steps of a
// multi-exchange command on the same carrier.
int PVG610_API_MsgForward(uint8_t carrier, const uint8_t *msg, uint32_t length, uint8_t *reply_buf, uint32_t *rlen)
{
    return command(carrier, [&](PVG_HOST_CTX *) { return pvgMsgForward(carrier, msg, length, reply_buf, rlen); });
}

int PVG610_API_DeviceReset(uint8_t carrier, int mode)
{
    command(carrier, [&](PVG_HOST_CTX *) { return pvgDeviceReset(carrier, mode); });
    return PVG610_SUCCESS_MSG_E;
}

int PVG610_ImageChecksumOk(const uint8_t *image, uint32_t length)
{
    if (image == nullptr || length < 12 || image_layout_check(image, length) != PVG610_SUCCESS_MSG_E)
        return 0;
    // The sum runs over the image without its first 4 and last 4 bytes, hence length - 8 from
    // offset 4, and is compared with the little-endian word at the end. The layout check comes
    // first in the condition and ensures the length is large enough for both.
    return pvgChecksum(0, image + 4, length - 8, 1) == pvgReadLE(image + length - 4, 4) ? 1 : 0;
}

// Boots over the chip's block interface: reset, write the boot stage, start it on a direct
// interface, then send header and records as messages. The image is checked completely before the
// reset, so a bad image leaves a running chip alone.
int PVG610_API_FirmwareBoot(uint8_t carrier, const uint8_t *image, uint32_t length, int reset_mode)
{
    if (image == nullptr || length < PVG610_BOOT_STAGE_LEN)
        return PVG610_BOOT_DATA_TOO_SMALL_E;
    int layout = image_layout_check(image, length);
    if (layout != PVG610_SUCCESS_MSG_E)
        return layout;
    return command(carrier, [&](PVG_HOST_CTX *ctx) {
        if (!PVG610_ImageChecksumOk(image, length))
            return int(PVG610_ERROR_CFG_FILE_CRC_E);
        // The host mutex is kept from the reset to the last alive check, so other holders of it
        // stay off the link meanwhile. It is released by hand, so a return added in between would
        // leave it locked.
        PVG_HostMutexGet(carrier);
        pvgDeviceReset(carrier, reset_mode);
        pvgBlockWrite(ctx, image + STAGE_OFFSET, PVG610_BOOT_STAGE_LEN);
        if (ctx->interface_kind == PVG_INTERFACE_DIRECT_E)
            pvgDirectStart(carrier);
        int rc = boot_tail(ctx, image, length);
        PVG_HostMutexRelease(carrier);
        return rc;
    });
}

// The same boot for a chip reached by messages alone: opcode 5 opens the load, opcode 6 carries
// the boot stage in full payloads with a shorter last one, and opcode 7 starts it without a reply.
// The first failing exchange ends the loop and skips both the start and boot_tail, but still
// passes the release of the host mutex.
int PVG610_API_FirmwareBootByMessages(uint8_t carrier, const uint8_t *image, uint32_t length)
{
    if (image == nullptr || length < PVG610_BOOT_STAGE_LEN)
        return PVG610_BOOT_DATA_TOO_SMALL_E;
    int layout = image_layout_check(image, length);
    if (layout != PVG610_SUCCESS_MSG_E)
        return layout;
    return command(carrier, [&](PVG_HOST_CTX *ctx) {
        if (!PVG610_ImageChecksumOk(image, length))
            return int(PVG610_ERROR_CFG_FILE_CRC_E);
        PVG_HostMutexGet(carrier);
        int rc = xchg(ctx, 0, 5);
        for (uint32_t at = 0; rc == PVG610_SUCCESS_MSG_E && at < PVG610_BOOT_STAGE_LEN; at += PVG_MAX_PAYLOAD) {
            uint32_t chunk = PVG610_BOOT_STAGE_LEN - at < PVG_MAX_PAYLOAD ? PVG610_BOOT_STAGE_LEN - at : PVG_MAX_PAYLOAD;
            rc = pvgMsgExchange(ctx, image + STAGE_OFFSET + at, chunk, 6, 0);
        }
        if (rc == PVG610_SUCCESS_MSG_E) {
            pvgMsgSendNoReply(ctx, nullptr, 0, 7, 0);
            rc = boot_tail(ctx, image, length);
        }
        PVG_HostMutexRelease(carrier);
        return rc;
    });
}

// ---------------------------------------------------------------------------------------
// Commands

int PVG610_API_VersionGet(uint8_t carrier, uint8_t version[PVG610_VERSION_LEN])
{
    return get_bytes(carrier, 0, 4, Req(), version, PVG610_VERSION_LEN);
}

// Sends the file in pieces under a single lock and stops at the first refusal, leaving earlier
// pieces with the chip. A length of zero succeeds without an exchange. PVG610_API_ConfigFileRun is
// a separate step.
int PVG610_API_ConfigFileLoad(uint8_t carrier, uint8_t sub, const uint8_t *buf, uint16_t len)
{
    if (len > 0 && buf == nullptr)
        return PVG610_INVALID_PARAMS_E;
    return command(carrier, [&](PVG_HOST_CTX *ctx) {
        for (uint32_t at = 0; at < len;) {
            uint32_t left = len - at;
            uint32_t chunk = left < CFG_CHUNK ? left : CFG_CHUNK;
            // The marker tells the chip where a piece belongs: 0 first, 1 middle, 2 last. A file
            // of 500 bytes goes as 247 (0), 247 (1) and 6 (2). The first position takes
            // precedence, so a file that fits one piece goes out with marker 0.
            uint8_t marker = at == 0 ? 0 : left <= CFG_CHUNK ? 2 : 1;
            int rc = xchg(ctx, sub, 8, Req().u8(marker).bytes(buf + at, chunk));
            if (rc != PVG610_SUCCESS_MSG_E)
                return rc;
            at += chunk;
        }
        return int(PVG610_SUCCESS_MSG_E);
    });
}

int PVG610_API_ConfigFileRun(uint8_t carrier, uint8_t sub) { return set(carrier, sub, 9, Req()); }

// Each piece is checked against the caller's buffer before it is copied.
int PVG610_API_ConfigFileRead(uint8_t carrier, uint8_t sub, uint8_t *buf, uint32_t capacity, uint32_t *len)
{
    if (buf == nullptr || len == nullptr)
        return PVG610_INVALID_PARAMS_E;
    return command(carrier, [&](PVG_HOST_CTX *ctx) {
        uint32_t offset = 0, total = 0;
        do {
            int rc = xchg(ctx, sub, 10, Req().u16(offset & 0xFFFF));
            if (rc != PVG610_SUCCESS_MSG_E)
                return rc;
            uint32_t piece = reply_len(ctx);
            if (offset + piece > capacity)
                return int(PVG610_ERROR_CFG_FILE_LEN_TOO_BIG_E);
            reply_bytes(ctx, 0, buf + offset, piece);
            if (offset == 0) {
                // More than 18 bytes are demanded of the first piece, which guarantees that the
                // size field at bytes 4 and 5 was really received and is not zero padding.
                if (piece <= 18)
                    return int(PVG610_ERROR_CFG_FILE_LEN_TOO_SMALL_E);
                total = be_get16(buf + 4);
                // Checked as soon as the size is known, so a file that cannot fit is refused now
                // instead of after several more exchanges.
                if (total > capacity)
                    return int(PVG610_ERROR_CFG_FILE_LEN_TOO_BIG_E);
            }
            if (piece == 0)  // the chip has no more although the file claims more
                return int(PVG610_ERROR_CFG_FILE_LEN_TOO_SMALL_E);
            offset += piece;
            *len = offset;
        } while (offset < total);
        return int(PVG610_SUCCESS_MSG_E);
    });
}

// Opcodes 11 to 13 take no payload; the value returned is that of the final ready poll, or
// PVG610_FLASH_TIMEOUT_E after 40 s.
int PVG610_API_Op11WaitReady(uint8_t carrier, uint8_t sub) { return cmd_and_wait(carrier, sub, 11); }
int PVG610_API_Op12WaitReady(uint8_t carrier, uint8_t sub) { return cmd_and_wait(carrier, sub, 12); }
int PVG610_API_Op13WaitReady(uint8_t carrier, uint8_t sub) { return cmd_and_wait(carrier, sub, 13); }

int PVG610_API_Op14WaitReady(uint8_t carrier, const uint8_t *bytes, uint32_t n)
{
    if (n > PVG_MAX_PAYLOAD)
        return PVG610_ERROR_CFG_FILE_LEN_TOO_BIG_E;
    return cmd_and_wait(carrier, 0, 14, Req().bytes(bytes, n));
}

// Announces the length and selector with opcode 15, then streams the data with opcode 20. The time
// budget starts before the announcement and covers the stream and the closing wait_ready together,
// though it is looked at only when the chip reports busy.
int PVG610_API_Op15BulkSend(uint8_t carrier, uint8_t selector, const uint8_t *data, uint32_t n)
{
    if (n > 0 && data == nullptr)
        return PVG610_INVALID_PARAMS_E;
    return command(carrier, [&](PVG_HOST_CTX *ctx) {
        uint32_t t0 = pvgGetTimeMs();
        int rc = xchg(ctx, 0, 15, Req().u32(n).u8(selector));
        if (rc != PVG610_SUCCESS_MSG_E)
            return rc;
        for (uint32_t at = 0; at < n;) {
            uint32_t chunk = n - at < PVG_MAX_PAYLOAD ? n - at : PVG_MAX_PAYLOAD;
            rc = xchg(ctx, 0, 20, Req().bytes(data + at, chunk));
            if (rc == PVG610_PERIPHERAL_NOT_READY_E) {
                if (pvgGetTimeMs() - t0 > BUSY_LIMIT_MS)
                    return int(PVG610_FLASH_TIMEOUT_E);
                pvgSleepUs(BUSY_RETRY_US);
                // at has not moved, so the same chunk is sent again. A busy answer is taken to
                // mean that the chunk was not accepted.
                continue;
            }
            if (rc != PVG610_SUCCESS_MSG_E)
                return rc;
            at += chunk;
        }
        return wait_ready(ctx, 0, t0);
    });
}

int PVG610_API_Op16Restart(uint8_t carrier, uint8_t byte)
{
    return command(carrier, [&](PVG_HOST_CTX *ctx) {
        // This locks the API mutex a second time inside command, so the mutex has to let its
        // current holder in again. The outer lock keeps other commands away until the restarted
        // chip has been checked.
        int rc = cmd_byte_and_wait(carrier, 16, byte);
        if (rc != PVG610_SUCCESS_MSG_E)
            return rc;
        pvgMsgSendNoReply(ctx, nullptr, 0, 7, 0);
        // Three seconds for the chip to come up again. The version request is then made once, with
        // the normal time-out and without retries.
        pvgSleepUs(3000000);
        return xchg(ctx, 0, 4) == PVG610_SUCCESS_MSG_E ? int(PVG610_SUCCESS_MSG_E) : int(PVG610_FW_NOT_ALIVE_E);
    });
}

int PVG610_API_Op17WaitReady(uint8_t carrier, uint8_t byte) { return cmd_byte_and_wait(carrier, 17, byte); }

int PVG610_API_Op18InfoGet(uint8_t carrier, uint32_t *a, uint32_t *b, uint32_t *c, uint16_t *d)
{
    return command(carrier, [&](PVG_HOST_CTX *ctx) {
        uint32_t t0 = pvgGetTimeMs();
        int rc = xchg(ctx, 0, 18);
        if (rc == PVG610_SUCCESS_MSG_E)
            rc = wait_ready(ctx, 0, t0);
        if (rc == PVG610_SUCCESS_MSG_E) {
            // These fields come from the reply to the last ready poll, because wait_ready's
            // exchanges have overwritten the reply to opcode 18 by now.
            if (a) *a = reply32(ctx, 0);
            if (b) *b = reply32(ctx, 4);
            if (c) *c = reply32(ctx, 8);
            if (d) *d = reply16(ctx, 12);
        }
        return rc;
    });
}

int PVG610_API_RegisterRead(uint8_t carrier, uint8_t sub, uint16_t addr, uint8_t select, uint16_t *value)
{
    return get16(carrier, sub, 22, Req().u16(addr).u8(select), value);
}

int PVG610_API_RegisterWrite(uint8_t carrier, uint8_t sub, uint16_t addr, uint8_t select, uint16_t value)
{
    return set(carrier, sub, 23, Req().u16(addr).u8(select).u16(value));
}

// Transfers count values in chunks of at most per_chunk, one exchange each; make(at, n)
// builds a chunk's request and take(at, n) keeps its reply.
template <class Make, class Take>
int chunked(uint8_t carrier, uint8_t sub, uint8_t op, uint32_t count, uint32_t per_chunk, Make make, Take take)
{
    // One lock spans all chunks. A failure stops at that chunk, and what earlier chunks wrote or
    // stored stays. A count of zero succeeds without an exchange. per_chunk has to be chosen so
    // that both request and reply fit a payload, since Req drops any excess.
    return command(carrier, [&](PVG_HOST_CTX *ctx) {
        for (uint32_t at = 0; at < count;) {
            uint32_t n = count - at < per_chunk ? count - at : per_chunk;
            int rc = xchg(ctx, sub, op, make(at, n));
            if (rc != PVG610_SUCCESS_MSG_E)
                return rc;
            take(ctx, at, n);
            at += n;
        }
        return int(PVG610_SUCCESS_MSG_E);
    });
}

namespace {
auto keep16(uint16_t *out)
{
    // Stores at position at, so successive chunks line up in out, while the reply is read from its
    // start. A null out runs the exchanges and discards the values.
    return [out](const PVG_HOST_CTX *ctx, uint32_t at, uint32_t n) {
        for (uint32_t i = 0; i < n && out != nullptr; i++)
            out[at + i] = reply16(ctx, 2 * i);
    };
}
auto keep32(uint32_t *out)
{
    return [out](const PVG_HOST_CTX *ctx, uint32_t at, uint32_t n) {
        for (uint32_t i = 0; i < n && out != nullptr; i++)
            out[at + i] = reply32(ctx, 4 * i);
    };
}
const auto keep_none = [](const PVG_HOST_CTX *, uint32_t, uint32_t) {};
}  // namespace

int PVG610_API_RegisterBlockRead(uint8_t carrier, uint8_t sub, uint16_t addr, uint8_t sel, uint8_t inc,
                                 uint32_t count, uint16_t *out)
{
    // With inc equal to 1 the address moves on with the chunks; otherwise each chunk names the
    // same address. Reading 300 values from 0x100 with inc 1 asks for 121 at 0x100, 121 at 0x179
    // and 58 at 0x1F2.
    return chunked(carrier, sub, 24, count, 121,
                   [&](uint32_t at, uint32_t n) { return Req().u16(inc == 1 ? addr + at : addr).u8(sel).u8(inc).u16(n); },
                   keep16(out));
}

int PVG610_API_RegisterListRead(uint8_t carrier, uint8_t sub, uint32_t count, uint8_t sel, const uint16_t *addrs,
                                uint16_t *out)
{
    if (count > 0 && addrs == nullptr)
        return PVG610_INVALID_PARAMS_E;
    // 3 bytes of count and selector plus 122 two-byte addresses make 247 bytes, so one more
    // address would not fit in 248.
    return chunked(carrier, sub, 25, count, 122,
                   [&](uint32_t at, uint32_t n) {
                       Req r;
                       r.u16(n).u8(sel);
                       for (uint32_t i = 0; i < n; i++)
                           r.u16(addrs[at + i]);
                       return r;
                   },
                   keep16(out));
}

int PVG610_API_RegisterBlockWrite(uint8_t carrier, uint8_t sub, uint16_t addr, uint8_t sel, uint8_t inc,
                                  uint32_t count, const uint16_t *values)
{
    if (count > 0 && values == nullptr)
        return PVG610_INVALID_PARAMS_E;
    // Here the request is the limit: 6 bytes of fields and 121 values of 2 bytes fill exactly 248.
    return chunked(carrier, sub, 26, count, 121,
                   [&](uint32_t at, uint32_t n) {
                       Req r;
                       r.u16(inc == 1 ? addr + at : addr).u8(sel).u8(inc).u16(n);
                       for (uint32_t i = 0; i < n; i++)
                           r.u16(values[at + i]);
                       return r;
                   },
                   keep_none);
}

int PVG610_API_Block32Read(uint8_t carrier, uint8_t sub, uint16_t a, uint16_t b, uint8_t c, uint32_t count,
                           uint32_t *out)
{
    // The limit comes from the reply, where 62 values of 4 bytes take 248 bytes.
    return chunked(carrier, sub, 27, count, 62,
                   [&](uint32_t, uint32_t n) { return Req().u16(a).u16(b).u8(c).u16(n); }, keep32(out));
}

int PVG610_API_Block32Write(uint8_t carrier, uint8_t sub, uint16_t a, uint16_t b, uint8_t c, uint32_t count,
                            const uint32_t *values)
{
    if (count > 0 && values == nullptr)
        return PVG610_INVALID_PARAMS_E;
    // 7 bytes of fields and 60 values of 4 bytes make 247 bytes. That is why a write takes fewer
    // values per chunk than the 62 of the read.
    return chunked(carrier, sub, 28, count, 60,
                   [&](uint32_t at, uint32_t n) {
                       Req r;
                       r.u16(a).u16(b).u8(c).u16(n);
                       for (uint32_t i = 0; i < n; i++)
                           r.u32(values[at + i]);
                       return r;
                   },
                   keep_none);
}

int PVG610_API_Op29Set(uint8_t carrier, uint8_t sub, uint16_t a, uint8_t b, uint16_t c, uint8_t d, uint8_t e)
{
    return set(carrier, sub, 29, Req().u16(a).u8(b).u16(c).u8(d).u8(e));
}

int PVG610_API_AlarmEnableSet(uint8_t carrier, uint32_t mask) { return set(carrier, 0, 30, Req().u32(mask)); }
int PVG610_API_Op31Get(uint8_t carrier, uint32_t *value) { return get32(carrier, 0, 31, value); }
int PVG610_API_AlarmStatusGet(uint8_t carrier, uint32_t *status) { return get32(carrier, 0, 32, status); }

int PVG610_API_Op33Get(uint8_t carrier, uint8_t sub, uint32_t words[5], uint8_t *byte)
{
    return reading(carrier, sub, 33, Req(), [&](const PVG_HOST_CTX *ctx) {
        for (int i = 0; i < 4 && words; i++)
            words[i] = reply32(ctx, 4 * i);
        if (words) words[4] = reply32(ctx, 17);  // the map turns the word at 17
        if (byte) reply_bytes(ctx, 20, byte, 1);
    });
}

int PVG610_API_Op34Set(uint8_t carrier, const uint8_t bytes[32]) { return set(carrier, 0, 34, Req().bytes(bytes, 32)); }
int PVG610_API_HostInfoGet(uint8_t carrier, uint8_t info[32]) { return get_bytes(carrier, 0, 35, Req(), info, 32); }

int PVG610_API_ModemStatusGet(uint8_t carrier, uint8_t sub, uint8_t rec[PVG610_MODEM_STATUS_LEN])
{
    return get_bytes(carrier, sub, 36, Req(), rec, PVG610_MODEM_STATUS_LEN);
}

int PVG610_API_Op37Get(uint8_t carrier, uint8_t sub, uint32_t words[8])
{
    return reading(carrier, sub, 37, Req(), [&](const PVG_HOST_CTX *ctx) {
        keep32(words)(ctx, 0, 8);
    });
}

int PVG610_API_ModemFecCountersGet(uint8_t carrier, uint8_t sub, uint8_t rec[PVG610_FEC_COUNTERS_LEN])
{
    return get_bytes(carrier, sub, 38, Req(), rec, PVG610_FEC_COUNTERS_LEN);
}

int PVG610_API_Op39Get(uint8_t carrier, uint8_t sub, uint8_t out[24]) { return get_bytes(carrier, sub, 39, Req(), out, 24); }
int PVG610_API_Op40Get(uint8_t carrier, uint8_t sub, uint8_t out[8]) { return get_bytes(carrier, sub, 40, Req(), out, 8); }
int PVG610_API_Op41Get(uint8_t carrier, uint8_t sub, uint8_t arg, uint8_t out[108])
{
    return get_bytes(carrier, sub, 41, Req().u8(arg), out, 108);
}

int PVG610_API_ModemXpicStatusGet(uint8_t carrier, uint8_t sub, uint8_t rec[PVG610_XPIC_STATUS_LEN])
{
    return get_bytes(carrier, sub, 42, Req(), rec, PVG610_XPIC_STATUS_LEN);
}

// Reads the 16-byte layout that PVG610_API_ModemPredistortionCoefsSet sends: four signed 16-bit
// values, then two signed 32-bit ones. The casts restore the sign from the unsigned reply words.
// Changing the order in one means changing it in the other.
int PVG610_API_ModemPredistortionCoefsGet(uint8_t carrier, uint8_t sub, PVG610_PD_COEFS *coefs)
{
    return command(carrier, [&](PVG_HOST_CTX *ctx) {
        int rc = xchg(ctx, sub, 43);
        if (rc == PVG610_SUCCESS_MSG_E && coefs != nullptr) {
            coefs->g1_re = int16_t(reply16(ctx, 0));
            coefs->g1_im = int16_t(reply16(ctx, 2));
            coefs->g3_re = int16_t(reply16(ctx, 4));
            coefs->g3_im = int16_t(reply16(ctx, 6));
            coefs->g5_re = int32_t(reply32(ctx, 8));
            coefs->g5_im = int32_t(reply32(ctx, 12));
        }
        return rc;
    });
}

int PVG610_API_ModemPreemphasisCoefsGet(uint8_t carrier, uint8_t sub, uint16_t values[62])
{
    return reading(carrier, sub, 44, Req(), [&](const PVG_HOST_CTX *ctx) {
        keep16(values)(ctx, 0, 62);
    });
}

int PVG610_API_AcmCountersGet(uint8_t carrier, uint8_t sub, uint16_t *first, uint16_t *second)
{
    return reading(carrier, sub, 45, Req(), [&](const PVG_HOST_CTX *ctx) {
        if (first) *first = reply16(ctx, 0);
        if (second) *second = reply16(ctx, 2);
    });
}

// Opcode 46 starts the capture and opcode 47 fetches it. buf must hold 4 bytes per pair, up to
// 16380. The lock covers both phases, because a fetch names a number of pairs but no position and
// a second reader would disturb the sequence.
int PVG610_API_ModemIqSamplesGet(uint8_t carrier, uint8_t sub, uint32_t pairs, uint8_t *buf, uint8_t byte,
                                 uint8_t options)
{
    if (pairs > 4095)
        return PVG610_IQ_SAMPLES_GET_ERROR_E;
    if (buf == nullptr)
        return PVG610_INVALID_PARAMS_E;
    return command(carrier, [&](PVG_HOST_CTX *ctx) {
        int rc = xchg(ctx, sub, 46, Req().u16(pairs).u8(options).u8(byte));
        if (rc != PVG610_SUCCESS_MSG_E)
            return rc;
        // The pause leaves the chip time to take the samples before the first fetch; there is no
        // ready poll for this command.
        pvgSleepUs(4000);
        for (uint32_t at = 0; at < pairs;) {
            // 60 pairs are 240 reply bytes. For 150 pairs the pieces are 60, 60 and 30, stored at
            // byte offsets 0, 240 and 480.
            uint32_t n = pairs - at < 60 ? pairs - at : 60;
            rc = xchg(ctx, sub, 47, Req().u16(n).u8(byte));
            if (rc != PVG610_SUCCESS_MSG_E)
                return rc;
            reply_bytes(ctx, 0, buf + 4 * at, 4 * n);
            at += n;
        }
        return int(PVG610_SUCCESS_MSG_E);
    });
}

int PVG610_API_Op48Get(uint8_t carrier, uint8_t sub, uint16_t *value) { return get16(carrier, sub, 48, Req(), value); }
int PVG610_API_Op49Get(uint8_t carrier, uint8_t sub, uint8_t out[108]) { return get_bytes(carrier, sub, 49, Req(), out, 108); }

// Opcode 50 submits the record and opcode 51 asks for its completion, up to ten times about a
// millisecond apart. rec is both input and output, but it is overwritten only once the transaction
// is done, so it keeps the request after an error or a time-out.
int PVG610_API_EthernetTransaction(uint8_t carrier, uint8_t sub, uint8_t rec[8])
{
    if (rec == nullptr)
        return PVG610_INVALID_PARAMS_E;
    return command(carrier, [&](PVG_HOST_CTX *ctx) {
        int rc = xchg(ctx, sub, 50, Req().bytes(rec, 8));
        if (rc != PVG610_SUCCESS_MSG_E)
            return rc;
        for (int i = 0; i < 10; i++) {
            rc = xchg(ctx, sub, 51, Req().bytes(rec, 8));
            if (rc != PVG610_SUCCESS_MSG_E)
                return rc;
            uint8_t done = 0;
            // Byte 8, just past the record, is the completion flag. A reply too short to contain
            // it reads as zero, that is, as not done.
            reply_bytes(ctx, 8, &done, 1);
            if (done != 0) {
                reply_bytes(ctx, 0, rec, 8);
                return int(PVG610_SUCCESS_MSG_E);
            }
            pvgSleepUs(1000);
        }
        return int(PVG610_ETHERNET_TIMEOUT_E);
    });
}

int PVG610_API_Op52Set(uint8_t carrier, uint8_t sub, const uint8_t rec[8]) { return set(carrier, sub, 52, Req().bytes(rec, 8)); }

// Returns 12 bytes for each set bit among the low 21, packed without gaps, so out must hold 12
// times the number of set bits. follow receives the 16-bit word after the last of them.
int PVG610_API_Op53MaskGet(uint8_t carrier, uint8_t sub, uint32_t mask, uint8_t *out, uint16_t *follow)
{
    return command(carrier, [&](PVG_HOST_CTX *ctx) {
        mask &= 0x1FFFFF;
        uint32_t copied = 0;
        // Only the full mask of 21 bits gets here. It would need 252 bytes plus the word, more
        // than one 248-byte payload, whereas 20 bits need 242. It is split into bits 0 to 10 (132
        // bytes) and bits 11 to 20 (120 bytes).
        if (pvgBitCount(mask) > 20) {
            uint32_t first = mask & 0x7FF;
            int rc = xchg(ctx, sub, 53, Req().u32(first));
            if (rc != PVG610_SUCCESS_MSG_E)
                return rc;
            copied = 12u * uint32_t(pvgBitCount(first));
            if (out) reply_bytes(ctx, 0, out, copied);
            mask &= 0x1FF800;
        }
        int rc = xchg(ctx, sub, 53, Req().u32(mask));
        if (rc != PVG610_SUCCESS_MSG_E)
            return rc;
        uint32_t n = 12u * uint32_t(pvgBitCount(mask));
        if (out) reply_bytes(ctx, 0, out + copied, n);
        // n counts the bytes of this last reply only, so after a split the word is read at 120 and
        // not at 252. The word behind the first part is not used.
        if (follow) *follow = reply16(ctx, n);
        return rc;
    });
}

int PVG610_API_Op54Get(uint8_t carrier, uint8_t sub, uint8_t mask, uint8_t *out, uint16_t *follow)
{
    return command(carrier, [&](PVG_HOST_CTX *ctx) {
        // Keeps the two low bits. Each stands for 8 reply bytes, so mask 3 gives 16 bytes with the
        // word at offset 16, and mask 4 becomes 0 with the word at offset 0.
        mask %= 4;
        int rc = xchg(ctx, sub, 54, Req().u8(mask));
        if (rc == PVG610_SUCCESS_MSG_E) {
            uint32_t n = 8u * uint32_t(pvgBitCount(mask));
            if (out) reply_bytes(ctx, 0, out, n);
            if (follow) *follow = reply16(ctx, n);
        }
        return rc;
    });
}

int PVG610_API_Op55Get(uint8_t carrier, uint8_t sub, uint8_t out[180], uint16_t *follow)
{
    return reading(carrier, sub, 55, Req(), [&](const PVG_HOST_CTX *ctx) {
        if (out) reply_bytes(ctx, 0, out, 180);
        if (follow) *follow = reply16(ctx, 180);
    });
}

namespace {
// The reply holds one 16-bit value per set bit, without gaps for clear bits: mask 0x0B fills
// out[0] to out[2]. The caller has to size out by the number of set bits.
int mask_get16(uint8_t carrier, uint8_t sub, uint8_t op, const Req &r, uint32_t mask, uint16_t *out)
{
    return reading(carrier, sub, op, r, [&](const PVG_HOST_CTX *ctx) {
        keep16(out)(ctx, 0, uint32_t(pvgBitCount(mask)));
    });
}
}  // namespace

int PVG610_API_Op56MaskGet(uint8_t carrier, uint8_t sub, uint32_t mask, uint16_t *out)
{
    return mask_get16(carrier, sub, 56, Req().u32(mask), mask, out);
}
int PVG610_API_Op57MaskGet(uint8_t carrier, uint8_t sub, uint8_t mask, uint16_t *out)
{
    return mask_get16(carrier, sub, 57, Req().u8(mask), mask, out);
}
int PVG610_API_Op58Get(uint8_t carrier, uint8_t sub, uint8_t out[144]) { return get_bytes(carrier, sub, 58, Req(), out, 144); }
int PVG610_API_Op59Get(uint8_t carrier, uint8_t sub, uint16_t *value) { return get16(carrier, sub, 59, Req(), value); }
int PVG610_API_BlocksHardReset(uint8_t carrier, uint8_t sub) { return set(carrier, sub, 60, Req()); }

int PVG610_API_ParamSet(uint8_t carrier, uint8_t sub, uint32_t id, const uint8_t *data, uint32_t len)
{
    // Data beyond 243 bytes is cut off and the length sent is the shortened one, so the count
    // always matches the bytes that follow.
    if (len > MEM_CHUNK)
        len = MEM_CHUNK;
    return set(carrier, sub, 61, Req().u32(id).u8(len).bytes(data, len));
}

int PVG610_API_ParamGet(uint8_t carrier, uint8_t sub, uint32_t id, uint8_t *data, uint32_t *len)
{
    return reading(carrier, sub, 62, Req().u32(id), [&](const PVG_HOST_CTX *ctx) {
        uint8_t n = 0;
        reply_bytes(ctx, 4, &n, 1);
        // The length at reply byte 4 comes from the chip and is capped before copying from byte 5.
        // data should have room for 243 bytes, as the function is not told its size and len is an
        // output only.
        uint32_t count = n < MEM_CHUNK ? n : MEM_CHUNK;
        if (data) reply_bytes(ctx, 5, data, count);
        if (len) *len = count;
    });
}

int PVG610_API_MemoryRead(uint8_t carrier, uint8_t sub, uint32_t addr, uint8_t *data, uint32_t len)
{
    if (len == 0 || data == nullptr)
        return PVG610_INVALID_PARAMS_E;
    return chunked(carrier, sub, 63, len, MEM_CHUNK,
                   [&](uint32_t at, uint32_t n) { return Req().u32(addr + at).u8(n); },
                   [&](const PVG_HOST_CTX *ctx, uint32_t at, uint32_t n) { reply_bytes(ctx, 0, data + at, n); });
}

// The chip takes a full payload whatever the chunk holds: the rest of a short chunk is zero.
int PVG610_API_MemoryWrite(uint8_t carrier, uint8_t sub, uint32_t addr, const uint8_t *data, uint32_t len)
{
    if (len == 0 || data == nullptr)
        return PVG610_INVALID_PARAMS_E;
    return chunked(carrier, sub, 64, len, MEM_CHUNK,
                   [&](uint32_t at, uint32_t n) {
                       Req r;
                       r.u32(addr + at).u8(n).bytes(data + at, n);
                       // Set last, because the append methods write at n and would drop everything
                       // once it stands at the capacity.
                       r.n = PVG_MAX_PAYLOAD;
                       return r;
                   },
                   keep_none);
}

int PVG610_API_LoopbackSet(uint8_t carrier, uint8_t sub, uint8_t loop, uint32_t word, uint8_t b5, uint8_t b6)
{
    return set(carrier, sub, 65, Req().u8(loop).u32(word).u8(b5).u8(b6));
}

int PVG610_API_TransmitterModeSet(uint8_t carrier, uint8_t sub, uint8_t mode, uint32_t freq, uint16_t extra)
{
    return set(carrier, sub, 66, Req().u8(mode).u32(freq).u16(extra));
}

int PVG610_API_Op67Set(uint8_t carrier, uint8_t sub, uint8_t a) { return set(carrier, sub, 67, Req().u8(a)); }
int PVG610_API_Op68Set(uint8_t carrier, uint8_t sub, uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    return set(carrier, sub, 68, Req().u16(a).u16(b).u16(c).u16(d));
}
int PVG610_API_Op69Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b) { return set(carrier, sub, 69, Req().u8(a).u8(b)); }
int PVG610_API_ModemAcquireStart(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b)
{
    return set(carrier, sub, 70, Req().u8(a).u8(b));
}

int PVG610_API_ModemPredistortionCoefsSet(uint8_t carrier, uint8_t sub, const PVG610_PD_COEFS *c)
{
    if (c == nullptr)
        return PVG610_INVALID_PARAMS_E;
    return set(carrier, sub, 71,
               Req().u16(uint16_t(c->g1_re)).u16(uint16_t(c->g1_im)).u16(uint16_t(c->g3_re)).u16(uint16_t(c->g3_im))
                   .u32(uint32_t(c->g5_re)).u32(uint32_t(c->g5_im)));
}

int PVG610_API_ModemPreemphasisCoefsSet(uint8_t carrier, uint8_t sub, const uint16_t values[62])
{
    if (values == nullptr)
        return PVG610_INVALID_PARAMS_E;
    Req r;
    for (int i = 0; i < 62; i++)
        r.u16(values[i]);
    return set(carrier, sub, 72, r);
}

int PVG610_API_Op73Set(uint8_t carrier, uint8_t sub, uint32_t a) { return set(carrier, sub, 73, Req().u32(a)); }
int PVG610_API_Op74Set(uint8_t carrier, uint8_t sub, uint32_t a) { return set(carrier, sub, 74, Req().u32(a)); }
int PVG610_API_AcmEngineEnable(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b) { return set(carrier, sub, 75, Req().u8(a).u8(b)); }
int PVG610_API_AcmProfileEnable(uint8_t carrier, uint8_t sub, uint16_t mask) { return set(carrier, sub, 76, Req().u16(mask)); }
int PVG610_API_AcmSwitch(uint8_t carrier, uint8_t sub, uint8_t profile, uint8_t tx_side)
{
    return set(carrier, sub, 77, Req().u8(profile).u8(tx_side));
}
int PVG610_API_Op78Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b) { return set(carrier, sub, 78, Req().u8(a).u8(b)); }

int PVG610_API_AcmThresholdSet(uint8_t carrier, uint8_t sub, uint8_t table, uint8_t profile, int16_t threshold,
                               uint8_t a, uint8_t b, uint8_t c, uint8_t next_profile)
{
    // The cast keeps the bit pattern, so a negative threshold travels in two's complement: -1 is
    // sent as 0xFFFF.
    return set(carrier, sub, 79, Req().u8(table).u8(profile).u16(uint16_t(threshold)).u8(a).u8(b).u8(c).u8(next_profile));
}

int PVG610_API_AcmThresholdGet(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b, const uint8_t more[6],
                               uint16_t *value, uint8_t bytes[4])
{
    // The outputs start at reply byte 2; the first two bytes are not handed out. A null more sends
    // six zero bytes.
    return reading(carrier, sub, 80, Req().u8(a).u8(b).bytes(more, 6), [&](const PVG_HOST_CTX *ctx) {
        if (value) *value = reply16(ctx, 2);
        if (bytes) reply_bytes(ctx, 4, bytes, 4);
    });
}

int PVG610_API_Op81(uint8_t carrier, uint8_t sub) { return set(carrier, sub, 81, Req()); }
int PVG610_API_Op82Set(uint8_t carrier, uint8_t sub, const uint32_t w[4])
{
    if (w == nullptr)
        return PVG610_INVALID_PARAMS_E;
    return set(carrier, sub, 82, Req().u32(w[0]).u32(w[1]).u32(w[2]).u32(w[3]));
}
int PVG610_API_Op83Set(uint8_t carrier, uint8_t sub, uint16_t a, uint16_t b, uint8_t c)
{
    return set(carrier, sub, 83, Req().u16(a).u16(b).u8(c));
}
int PVG610_API_Op84Set(uint8_t carrier, uint8_t sub, const uint8_t *data, uint16_t n)
{
    // The 2-byte count shares the payload with the data. A longer block is refused here, since Req
    // would shorten it while the count still named the full length.
    if (n > PVG_MAX_PAYLOAD - 2)
        return PVG610_ERROR_CFG_FILE_LEN_TOO_BIG_E;
    return set(carrier, sub, 84, Req().u16(n).bytes(data, n));
}
int PVG610_API_Op85Get(uint8_t carrier, uint8_t sub, uint8_t out[34]) { return get_bytes(carrier, sub, 85, Req(), out, 34); }
int PVG610_API_Op86Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b, uint8_t c) { return set(carrier, sub, 86, Req().u8(a).u8(b).u8(c)); }
int PVG610_API_Op87Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b) { return set(carrier, sub, 87, Req().u8(a).u8(b)); }
int PVG610_API_Op88Set(uint8_t carrier, uint8_t sub, uint8_t a) { return set(carrier, sub, 88, Req().u8(a)); }
int PVG610_API_Op89Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b) { return set(carrier, sub, 89, Req().u8(a).u8(b)); }
int PVG610_API_Op90Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b) { return set(carrier, sub, 90, Req().u8(a).u8(b)); }
int PVG610_API_Op91Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b) { return set(carrier, sub, 91, Req().u8(a).u8(b)); }
int PVG610_API_Op92Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b, uint8_t c) { return set(carrier, sub, 92, Req().u8(a).u8(b).u8(c)); }
int PVG610_API_Op93Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b, uint8_t c) { return set(carrier, sub, 93, Req().u8(a).u8(b).u8(c)); }
int PVG610_API_Op94Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b, uint8_t c) { return set(carrier, sub, 94, Req().u8(a).u8(b).u8(c)); }
int PVG610_API_Op95Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b, uint8_t c) { return set(carrier, sub, 95, Req().u8(a).u8(b).u8(c)); }
int PVG610_API_Op96Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b, uint8_t c) { return set(carrier, sub, 96, Req().u8(a).u8(b).u8(c)); }

int PVG610_API_Op97Get(uint8_t carrier, uint8_t sub, uint16_t *a, uint16_t *b, uint32_t *c, uint32_t *d)
{
    return reading(carrier, sub, 97, Req(), [&](const PVG_HOST_CTX *ctx) {
        if (a) *a = reply16(ctx, 0);
        if (b) *b = reply16(ctx, 2);
        if (c) *c = reply32(ctx, 4);
        if (d) *d = reply32(ctx, 8);
    });
}

int PVG610_API_Op98Get(uint8_t carrier, uint8_t sub, uint32_t *a, uint32_t *b)
{
    return reading(carrier, sub, 98, Req(), [&](const PVG_HOST_CTX *ctx) {
        if (a) *a = reply32(ctx, 0);
        if (b) *b = reply32(ctx, 4);
    });
}

int PVG610_API_Op99Set(uint8_t carrier, uint8_t sub, uint8_t a) { return set(carrier, sub, 99, Req().u8(a)); }

// The common path of the bus transactions: req_op submits the write bytes and the number of bytes
// to read, then poll_op is repeated until the chip reports completion. The arguments are checked
// before the lock is taken, and rd is written only on completion.
int PVG610_API_PeripheralTransaction(uint8_t carrier, uint8_t slave, const uint8_t *wr, uint32_t wr_count,
                                     uint8_t *rd, uint32_t rd_count, const uint8_t header[3], uint8_t req_op,
                                     uint8_t poll_op, uint32_t poll_ms, uint32_t total_ms, uint8_t max_slave)
{
    // The request puts 6 bytes in front of the write data and the poll reply 2 in front of the
    // read data, so 240 leaves room for both within 248.
    if (wr_count + rd_count > 240)
        return PVG610_PERIPHERAL_TOO_MANY_BYTES_E;
    if (wr_count + rd_count == 0)
        return PVG610_PERIPHERAL_TRANSACTION_LEN_CANNOT_BE_ZERO_E;
    if (slave > max_slave)
        return PVG610_PERIPHERAL_INVALID_SLAVE_ADDRESS_E;
    if ((wr_count > 0 && wr == nullptr) || (rd_count > 0 && rd == nullptr) || header == nullptr)
        return PVG610_INVALID_PARAMS_E;
    return command(carrier, [&](PVG_HOST_CTX *ctx) {
        ApiLock again(carrier);
        int rc = xchg(ctx, 0, req_op,
                      Req().u8(header[0]).u8(header[1]).u8(header[2]).u8(slave).u8(wr_count).u8(rd_count).bytes(wr, wr_count));
        if (rc != PVG610_SUCCESS_MSG_E)
            return rc;
        // With the values used below, 100 / 5 gives 20 polls. The limit counts polls and pauses,
        // not elapsed time, so slow exchanges lengthen it. A poll_ms of 0 avoids the division and
        // ends in the time-out without a poll.
        uint32_t polls = poll_ms != 0 ? total_ms / poll_ms : 0;
        for (uint32_t i = 0; i < polls; i++) {
            rc = xchg(ctx, 0, poll_op);
            if (rc != PVG610_SUCCESS_MSG_E)
                return rc;
            uint8_t done = 0;
            reply_bytes(ctx, 0, &done, 1);
            if (done != 0) {
                // Byte 0 of the poll reply is the completion flag and the data that was read
                // begins at byte 2.
                reply_bytes(ctx, 2, rd, rd_count);
                return int(PVG610_SUCCESS_MSG_E);
            }
            pvgSleepUs(poll_ms * 1000);
        }
        return int(PVG610_PERIPHERAL_TIMEOUT_E);
    });
}

int PVG610_API_I2cTransaction(uint8_t carrier, uint8_t byte, uint8_t slave, const uint8_t *wr, uint32_t wr_count,
                              uint8_t *rd, uint32_t rd_count)
{
    const uint8_t header[3] = {0, 0, byte};
    // Request opcode 100, poll opcode 101, a poll every 5 ms for 100 ms, and 127 as the highest
    // 7-bit I2C address.
    return PVG610_API_PeripheralTransaction(carrier, slave, wr, wr_count, rd, rd_count, header, 100, 101, 5, 100, 127);
}

int PVG610_API_Op102Transaction(uint8_t carrier, const uint8_t header[3], uint8_t slave, const uint8_t *wr,
                                uint32_t wr_count, uint8_t *rd, uint32_t rd_count)
{
    // Same timing on its own pair of opcodes, with slave numbers limited to 0 to 7 and the three
    // header bytes supplied by the caller.
    return PVG610_API_PeripheralTransaction(carrier, slave, wr, wr_count, rd, rd_count, header, 102, 103, 5, 100, 7);
}

int PVG610_API_Op104Set(uint8_t carrier, uint8_t a, uint8_t b) { return set(carrier, 0, 104, Req().u8(a).u8(b)); }
int PVG610_API_Op105Set(uint8_t carrier, uint16_t a, uint16_t b) { return set(carrier, 0, 105, Req().u16(a).u16(b)); }
int PVG610_API_Op106Get(uint8_t carrier, uint16_t a, uint16_t *value) { return get16(carrier, 0, 106, Req().u16(a), value); }
int PVG610_API_TxByteClkSync(uint8_t carrier, uint8_t sub) { return set(carrier, sub, 107, Req()); }
int PVG610_API_Op108Set(uint8_t carrier, uint8_t sub, uint8_t a) { return set(carrier, sub, 108, Req().u8(a)); }
int PVG610_API_XpicSlaveMuteSet(uint8_t carrier, uint8_t sub, uint8_t mute) { return set(carrier, sub, 109, Req().u8(mute)); }

int PVG610_API_PreambleSet(uint8_t carrier, uint8_t sub, uint8_t preamble)
{
    if (preamble > 1)
        return PVG610_INVALID_PARAMS_E;
    return set(carrier, sub, 110, Req().u8(preamble));
}

int PVG610_API_IqDelaySet(uint8_t carrier, uint8_t sub, uint8_t mode, uint8_t row, uint16_t delay)
{
    // row selects the fractional part in steps of 1/128 sample. The message carries the filter
    // taps themselves, not the row number: 2 bytes of delay, 14 taps of 2 bytes and the mode, 31
    // bytes in all. Row 0 sends a single tap of 2047.
    const int16_t *taps = PVG610_FdfRow(row);
    if (taps == nullptr)
        return PVG610_INVALID_PARAMS_E;
    Req r;
    r.u16(delay);
    for (int i = 0; i < PVG610_FDF_TAPS; i++)
        r.u16(uint16_t(taps[i]));
    return set(carrier, sub, 111, r.u8(mode));
}

int PVG610_API_Op112Get(uint8_t carrier, uint8_t sub, uint8_t out[248], uint32_t *len)
{
    return reading(carrier, sub, 112, Req(), [&](const PVG_HOST_CTX *ctx) {
        // The reply has no fixed length, so its own length is reported through len, capped so that
        // it cannot exceed the caller's 248-byte buffer.
        uint32_t n = reply_len(ctx) < PVG_MAX_PAYLOAD ? reply_len(ctx) : PVG_MAX_PAYLOAD;
        if (out) reply_bytes(ctx, 0, out, n);
        if (len) *len = n;
    });
}

int PVG610_API_TxRxOperationStart(uint8_t carrier, uint8_t sub) { return set(carrier, sub, 113, Req()); }
int PVG610_API_Op114Set(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b, uint16_t c)
{
    return set(carrier, sub, 114, Req().u8(a).u8(b).u16(c));
}
int PVG610_API_Op115Get(uint8_t carrier, uint8_t sub, uint8_t a, uint8_t b, uint16_t *value)
{
    return get16(carrier, sub, 115, Req().u8(a).u8(b), value);
}
int PVG610_API_Op116Get(uint8_t carrier, uint8_t sub, uint8_t *value)
{
    int rc = get_bytes(carrier, sub, 116, Req(), value, 1);
    // Unlike the other readers, which leave the output alone on failure, this one clears it, so a
    // caller that ignores the result sees 0.
    if (rc != PVG610_SUCCESS_MSG_E && value != nullptr)
        *value = 0;
    return rc;
}
