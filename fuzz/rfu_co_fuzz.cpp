// What the outdoor unit sends on the reliable link (0): parameter replies, keep-alives, alarms, upload and engineering replies, handed to the rfu decoders of a started engine.
#include "support/rfu_rx_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    rfu_rx_fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    rfu_rx_fuzz_input(0, data, size);
    return 0;
}
