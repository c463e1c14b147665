// The switching daemon's packet socket as the ESMC receive thread reads it: arbitrary bytes,
// message by message, with short, overlong and badly framed messages among them.
#include "support/esmc_pkt_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    esmc_pkt_fuzz_input(data, size);
    return 0;
}
