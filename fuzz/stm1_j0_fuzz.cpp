// The J0 frame the STM-1 line brings (the mapper's receive registers): any 64 bytes, with
// each trace length and ones the unit does not know.
#include "STM1/stm1_j0.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t frame[64] = {};
    std::memcpy(frame, data + 1, size - 1 < sizeof frame ? size - 1 : sizeof frame);
    char text[64];
    int rc = STM1_j0_text(frame, data[0] % 4, text);
    if (std::strlen(text) > 62 || (rc != 0 && text[0] != '\0'))
        __builtin_trap();
    for (const char *c = text; *c != '\0'; c++)
        if (*c < 32 || *c > 126)
            __builtin_trap();
    return 0;
}
