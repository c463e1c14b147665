// The management line carries whatever is plugged into it: any frame through the receiving
// side of the raw-Ethernet register protocol, against any read waiting for its answer.
#include "support/eth_fpga_rx_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    eth_fpga_rx_fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    eth_fpga_rx_fuzz_input(data, size);
    return 0;
}
