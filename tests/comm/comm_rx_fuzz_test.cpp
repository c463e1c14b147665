// Every input kept in the receiving side's fuzz corpus (seeds and inputs that once crashed)
// goes through the stack without harm.
#include "support/comm_rx_fuzz.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

TEST(CommRxFuzzCases, EveryKeptInputPassesTheReceivingSide)
{
    auto inputs = test_fuzz_corpus("comm_rx_fuzz");
    ASSERT_FALSE(inputs.empty());
    comm_rx_fuzz_init();
    for (const auto &[name, bytes] : inputs) {
        SCOPED_TRACE(name);
        comm_rx_fuzz_input(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
}
