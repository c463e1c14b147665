// What the switching daemons send the client: replies of every message kind, statuses,
// service replies and alarms, through the decoders that read them.
#include "support/smi_reply_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    smi_reply_fuzz_input(data, size);
    return 0;
}
