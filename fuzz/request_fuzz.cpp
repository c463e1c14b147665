// Requests come from any local client: arbitrary bytes as one connection's input to the
// request server's receive steps, checks, parameter decoding and replies.
#include "support/request_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    request_fuzz_init();
    request_fuzz_input(data, size);
    return 0;
}
