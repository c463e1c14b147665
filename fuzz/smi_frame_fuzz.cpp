// What a switching daemon writes on its stream socket, as the client frames it into
// messages before their decoders.
#include "support/smi_frame_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    smi_frame_fuzz_input(data, size);
    return 0;
}
