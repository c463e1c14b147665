// The serial lines to the outdoor unit and the far-end unit carry what the peers send:
// arbitrary bytes through the outdoor unit's deframer, the reliable link's receiving side,
// the connectionless links and the SAP table of a started engine, with ticks, sends and
// admin changes between them.
#include "support/comm_rx_fuzz.h"

// The engine starts before the first input, so what it keeps for its life is not taken for
// a leak of that input.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    comm_rx_fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    comm_rx_fuzz_input(data, size);
    return 0;
}
