// The blocks a modem debugging tool sends to the debug relay (TCP 2160), each read taken as
// one unit and forwarded to the chip, and what the chip answers.
#include "support/modem_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    modem_fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mdp_relay_fuzz_input(data, size);
    return 0;
}
