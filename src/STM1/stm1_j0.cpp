// The STM-1 trace frames.
#include "STM1/stm1_j0.h"

#include "util/cipher.h"

#include <cstring>

void STM1_trace_block(const char *text, uint8_t block[16])
{
    std::memset(block, 0, 16);
    block[0] = 0x80;
    for (int i = 0; i < 15 && text[i] != '\0'; i++)
        block[i + 1] = uint8_t(text[i]);
    block[0] |= UTIL_TableChecksum(0, block, 16);
}

int STM1_j0_text(const uint8_t frame[64], uint32_t length, char text[64])
{
    static const struct {
        int from, count;
    } fields[] = {{0, 1}, {1, 15}, {0, 62}};
    text[0] = '\0';
    if (length > 2)
        return -1;
    int n = 0;
    // The far end, or a fault on the line, puts any byte there: only printable ones are shown.
    for (int i = 0; i < fields[length].count && frame[fields[length].from + i] != 0; i++) {
        uint8_t c = frame[fields[length].from + i];
        text[n++] = c >= 32 && c < 127 ? char(c) : '.';
    }
    text[n] = '\0';
    return 0;
}
