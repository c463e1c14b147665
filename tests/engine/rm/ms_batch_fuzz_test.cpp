// Every input kept in the batch-message fuzz corpus (seeds and inputs that once crashed)
// is run by the receiving side without harm.
#include "support/ms_batch_fuzz.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

TEST(MsBatchFuzzCases, EveryKeptInputRunsWithoutHarm)
{
    auto inputs = test_fuzz_corpus("ms_batch_fuzz");
    ASSERT_FALSE(inputs.empty());
    ms_batch_fuzz_init();
    for (const auto &[name, bytes] : inputs) {
        SCOPED_TRACE(name);
        ms_batch_fuzz_input(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
}
