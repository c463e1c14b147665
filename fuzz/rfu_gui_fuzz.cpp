// The frames an engineering tool sends to the outdoor unit's engineering port (TCP 2029),
// through the port's request handler of a started engine.
#include "support/rfu_gui_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    rfu_gui_fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    rfu_gui_fuzz_input(data, size);
    return 0;
}
