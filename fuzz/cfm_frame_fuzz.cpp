// Frames of a simulated cable read as CFM PDUs (continuity checks, loopback and linktrace
// messages and replies): short, mistagged, with TLVs running past their end or no End TLV.
#include "support/cfm_frame_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    cfm_frame_fuzz_input(data, size);
    return 0;
}
