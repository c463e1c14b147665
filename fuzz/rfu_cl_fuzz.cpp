// What the outdoor unit sends on the connectionless link (1): fast general messages with their opcode groups, ATPC and bootloader frames, handed to the rfu decoders of a started engine.
#include "support/rfu_rx_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    rfu_rx_fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    rfu_rx_fuzz_input(1, data, size);
    return 0;
}
