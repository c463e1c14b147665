// Batch messages come from other units: arbitrary bytes run as one message by a started
// engine's receiving side, with a reply buffer of the size the input's first two bytes ask.
#include "support/ms_batch_fuzz.h"

// The engine starts before the first input, so what it keeps for its life is not taken for
// a leak of that input.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ms_batch_fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ms_batch_fuzz_input(data, size);
    return 0;
}
