// The sync file arrives from the mate unit over the copy: arbitrary bytes validated, parsed
// and installed into the persistent store of a started engine.
#include "support/mate_sync_file_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    mate_sync_file_fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mate_sync_file_fuzz_input(data, size);
    return 0;
}
