// Every input kept in the raw-Ethernet receiving side's fuzz corpus (seeds and inputs that
// once crashed) is judged without harm.
#include "support/eth_fpga_rx_fuzz.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

TEST(EthFpgaRxFuzzCases, EveryKeptInputIsJudgedWithoutHarm)
{
    auto inputs = test_fuzz_corpus("eth_fpga_rx_fuzz");
    ASSERT_FALSE(inputs.empty());
    eth_fpga_rx_fuzz_init();
    for (const auto &[name, bytes] : inputs) {
        SCOPED_TRACE(name);
        eth_fpga_rx_fuzz_input(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
}
