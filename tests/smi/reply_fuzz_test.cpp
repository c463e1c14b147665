// Every input kept in the reply decoders' fuzz corpus (seeds and inputs that once crashed)
// decodes without harm.
#include "support/smi_reply_fuzz.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

TEST(SmiReplyFuzzCases, EveryKeptInputPassesTheDecoders)
{
    auto inputs = test_fuzz_corpus("smi_reply_fuzz");
    ASSERT_FALSE(inputs.empty());
    for (const auto &[name, bytes] : inputs) {
        SCOPED_TRACE(name);
        smi_reply_fuzz_input(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
}
