// Big-endian field helpers: every wire format and stored record is built and read
// field by field with these, never as raw structure memory (the board is big-endian).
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
