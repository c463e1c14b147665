// Big-endian field helpers: every wire format and stored record is built and read
// field by field with these, never as raw structure memory (the board is big-endian).
// Where a record is the processor's own (a stored value "in the processor's byte order",
// a list's stored chain, the crash record, the bytes a signature sums, a modem payload
// before its byte-order map), this system writes the board's layout, big-endian, on every
// processor: the files and frames of a unit are the same bytes on any machine, and a field
// written on one reads back on another. Only what never leaves the machine follows the
// processor: the in-memory records that hold pointers, whose sizes are the processor's (an
// alarm parameter's element size: 124 bytes with the board's 32-bit pointers, 200 with
// 64-bit ones), the C types' own sizes, and the blocks handed to the board's drivers (the
// kernel's own layout: src/hw/fpga.h), and three records that only the programs of one board
// exchange or keep, laid out in the processor's order as those programs expect: the packet
// service's message header (src/Sync/esmc.h), the modules' own engine notifications
// (MATE_NOTIFY_MSG, src/Mate_IDU/mate_proto.h) and the sync-source values the engine stores as they are
// (SYNC_SOURCE, src/Sync/Sync.h: a store written on this machine holds them little-endian).
#pragma once

#include <cstdint>

inline void be_put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

inline void be_put32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint16_t be_get16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }

inline uint32_t be_get32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint64_t be_get64(const uint8_t *p) { return (uint64_t(be_get32(p)) << 32) | be_get32(p + 4); }
