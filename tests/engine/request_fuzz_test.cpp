// Every input kept in the request fuzz corpus (seeds and inputs that once crashed) is
// served without harm.
#include "support/request_fuzz.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

TEST(RequestFuzzCases, EveryKeptInputIsServed)
{
    auto inputs = test_fuzz_corpus("request_fuzz");
    ASSERT_FALSE(inputs.empty());
    request_fuzz_init();
    for (const auto &[name, bytes] : inputs) {
        SCOPED_TRACE(name);
        request_fuzz_input(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
}
