// Every input kept in the card frames' fuzz corpus (seeds and inputs that once crashed) goes
// through the card entities' receiving side without harm.
#include "PWC/pwc_frame_fuzz_input.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

TEST(PwcFrameFuzzCases, EveryKeptInputPassesTheReceivingSide)
{
    auto inputs = test_fuzz_corpus("pwc_frame_fuzz");
    ASSERT_FALSE(inputs.empty());
    pwc_frame_fuzz_init();
    for (const auto &[name, bytes] : inputs) {
        SCOPED_TRACE(name);
        pwc_frame_fuzz_input(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
}
