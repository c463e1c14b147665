// The modem chip's port layer on this board: the byte-order maps between host order and
// the chip's little-endian fields, the SPI device, the engine's clock, the two mutexes of
// each carrier and the reset line.
#include "modem_chip/pvg_host.h"

#include "Modem/Modem.h"
#include "engine/engine.h"
#include "hw/spi.h"
#include "util/log.h"
#include "util/time_scale.h"

#include <array>
#include <atomic>
#include <ctime>
#include <cerrno>
#include <mutex>
#include <vector>

namespace {

// One field rule of a map: width 16 or 32 bits, offset, count of fields (0: up to the end).
struct SwapRule {
    uint8_t bits;
    uint8_t offset;
    uint8_t count;
};
constexpr uint8_t TO_END = 0;

struct MapRow {
    std::vector<uint8_t> opcodes;
    std::vector<SwapRule> rules;
};

const std::vector<MapRow> request_rows = {
    {{10, 22, 46, 47, 76, 84, 106}, {{16, 0, 1}}},
    {{15, 30, 53, 56, 61, 62, 63, 64, 73, 74}, {{32, 0, 1}}},
    {{23, 29}, {{16, 0, 1}, {16, 3, 1}}},
    {{24, 26}, {{16, 0, 1}, {16, 4, 1}}},
    {{25}, {{16, 0, 1}, {16, 3, TO_END}}},
    {{27}, {{16, 0, 2}, {16, 5, 1}}},
    {{28}, {{16, 0, 2}, {16, 5, 1}, {32, 7, TO_END}}},
    {{65}, {{32, 1, 1}}},
    {{66}, {{32, 1, 1}, {16, 5, 1}}},
    {{68}, {{16, 0, TO_END}}},
    {{71}, {{16, 0, 4}, {32, 8, 2}}},
    {{72}, {{16, 0, 62}}},
    {{79, 80, 114}, {{16, 2, 1}}},
    {{82}, {{32, 0, 4}}},
    {{83, 105}, {{16, 0, 2}}},
    {{111}, {{16, 0, 15}}},
};

const std::vector<MapRow> reply_rows = {
    {{18}, {{32, 4, 2}, {16, 12, 1}}},
    {{22, 59, 85, 106, 115}, {{16, 0, 1}}},
    {{24, 25, 39, 40, 41, 49, 53, 54, 56, 57}, {{16, 0, TO_END}}},
    {{27, 37}, {{32, 0, TO_END}}},
    {{31, 32, 62}, {{32, 0, 1}}},
    {{33}, {{32, 0, 4}, {32, 17, 1}}},
    {{36}, {{16, 2, 5}, {32, 12, 4}}},
    {{38}, {{32, 0, 4}, {16, 16, 1}, {32, 20, 2}}},
    {{42}, {{32, 0, 2}, {16, 8, 2}}},
    {{43}, {{16, 0, 4}, {32, 8, 2}}},
    {{44}, {{16, 0, 62}}},
    {{45}, {{16, 0, 2}}},
    {{55}, {{32, 0, 40}, {16, 160, TO_END}}},
    {{58}, {{32, 0, 32}}},
    {{80}, {{16, 2, 1}}},
    {{97}, {{16, 0, 2}, {32, 4, 2}}},
    {{98}, {{32, 0, 2}}},
};

// The rules of each opcode, looked up once.
typedef std::array<const std::vector<SwapRule> *, 256> MapIndex;

MapIndex build_index(const std::vector<MapRow> &rows)
{
    MapIndex index{};
    for (const MapRow &row : rows)
        for (uint8_t op : row.opcodes)
            index[op] = &row.rules;
    return index;
}

std::atomic<uint8_t> swap_enabled{0};

void apply(const MapIndex &index, uint8_t opcode, uint8_t *p, const uint8_t *end)
{
    if (swap_enabled.load() == 0 || p == nullptr || index[opcode] == nullptr)
        return;
    for (const SwapRule &r : *index[opcode]) {
        uint8_t *at = p + r.offset;
        if (r.count == TO_END)
            r.bits == 16 ? pvgSwap16Range(at, end) : pvgSwap32Range(at, end);
        else
            r.bits == 16 ? pvgSwap16N(at, r.count) : pvgSwap32N(at, r.count);
    }
}

struct CarrierLocks {
    std::recursive_mutex api, host;
};
CarrierLocks locks[PVG_CARRIERS];

}  // namespace

void pvgSwapEnable(uint8_t flag) { swap_enabled.store(flag); }

void pvgRequestSwap(uint8_t opcode, uint8_t *p, const uint8_t *end)
{
    static const MapIndex index = build_index(request_rows);
    apply(index, opcode, p, end);
}

void pvgReplySwap(uint8_t opcode, uint8_t *p, const uint8_t *end)
{
    static const MapIndex index = build_index(reply_rows);
    apply(index, opcode, p, end);
}

void pvgSwapBytes(uint8_t *buf, int i, int j)
{
    uint8_t t = buf[i];
    buf[i] = buf[j];
    buf[j] = t;
}

void pvgSwap16(uint8_t *p) { pvgSwapBytes(p, 0, 1); }

void pvgSwap32(uint8_t *p)
{
    pvgSwapBytes(p, 0, 3);
    pvgSwapBytes(p, 1, 2);
}

void pvgSwap16N(uint8_t *p, int count)
{
    for (int i = 0; i < count; i++)
        pvgSwap16(p + 2 * i);
}

void pvgSwap32N(uint8_t *p, int count)
{
    for (int i = 0; i < count; i++)
        pvgSwap32(p + 4 * i);
}

// A field that starts below the end is reversed whole: the rx and tx messages keep four
// checksum bytes past any payload, so the last field never leaves the buffer.
void pvgSwap16Range(uint8_t *p, const uint8_t *end)
{
    for (; p < end; p += 2)
        pvgSwap16(p);
}

void pvgSwap32Range(uint8_t *p, const uint8_t *end)
{
    for (; p < end; p += 4)
        pvgSwap32(p);
}

void pvgSpiWrite(uint8_t, const uint8_t *bytes, uint32_t length)
{
    if (pvgBufWrite(bytes, int(length & 0xFFFF)) != 0)
        log_err("ERROR in pvgBufWrite - failed to send buffer (len=%d) %c%c%c%c%c\n", int(length), 0, 0, 0, 0, 0);
}

void pvgSpiRead(uint8_t, const uint8_t *tx, uint8_t *rx, uint32_t length)
{
    if (pvgBufRead(tx, 0, rx, int(length & 0xFFFF)) != 0)
        log_err("ERROR in pvgBufRead - failed to read buffer (len=%d, %c%c%c%c%c\n", int(length), 0, 0, 0, 0, 0);
}

uint32_t pvgGetTimeMs() { return uint32_t(DM_GetTimeMs()); }

void pvgSleepUs(uint32_t microseconds)
{
    uint64_t ns = uint64_t(microseconds) * util_env_time_scale();  // real ns: us x (real us per engine ms)
    timespec left{time_t(ns / 1000000000), long(ns % 1000000000)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void pvgApiLock(uint8_t carrier) { locks[carrier % PVG_CARRIERS].api.lock(); }
void pvgApiUnlock(uint8_t carrier) { locks[carrier % PVG_CARRIERS].api.unlock(); }
void pvgHostLock(uint8_t carrier) { locks[carrier % PVG_CARRIERS].host.lock(); }
void pvgHostUnlock(uint8_t carrier) { locks[carrier % PVG_CARRIERS].host.unlock(); }

int pvgDeviceReset(uint8_t, int mode) { return mode == 1 ? MODEM_hw_warm_reset() : MODEM_hw_cold_reset(); }

// The board's processor is big-endian; the checksum and the maps are written for it, and
// every field here is built byte by byte, so the host's own order never shows.
int pvgHostIsBigEndian() { return 1; }

uint32_t pvgReadLE(const uint8_t *bytes, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n && i < 4; i++)
        v |= uint32_t(bytes[i]) << (8 * i);
    return v;
}

int pvgBitCount(uint32_t word)
{
    int n = 0;
    for (; word != 0; word &= word - 1)
        n++;
    return n;
}

int pvgPortInit() { return 0; }
int pvgPortExit() { return 0; }
void pvgDirectStart(uint8_t) {}
void pvgDirectWrite(uint8_t, const uint8_t *, uint32_t) {}
void pvgDirectRead(uint8_t, uint8_t *, uint32_t, uint32_t, uint32_t *status)
{
    if (status != nullptr)
        *status = 0;  // nothing read: this board has no direct host bus
}
void pvgMailboxRead(uint8_t, uint16_t, uint8_t *buf, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        buf[i] = 0;
}
void pvgMailboxWrite(uint8_t, uint16_t, const uint8_t *, uint32_t) {}
int pvgMailboxWait(uint8_t, uint16_t) { return 1; }
