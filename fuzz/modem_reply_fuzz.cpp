// What the modem chip clocks out on its SPI port: framing, checks and byte order of its reply
// messages, and the command and service functions that read them.
#include "support/modem_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    modem_fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    modem_reply_fuzz_input(data, size);
    return 0;
}
