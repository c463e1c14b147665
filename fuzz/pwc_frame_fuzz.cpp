// What the pseudowire card sends on link 5: arbitrary frames through the card entities'
// receive checks, trace and reply matching, with requests waiting in both pools of a started
// engine.
#include "PWC/pwc_frame_fuzz_input.h"

// The engine starts before the first input, so what it keeps for its life is not taken for
// a leak of that input.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    pwc_frame_fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    pwc_frame_fuzz_input(data, size);
    return 0;
}
