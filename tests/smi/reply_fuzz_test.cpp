// Every input kept in the fuzz corpora of the reply decoders and of the framing before them
// (seeds and inputs that once crashed) goes through without harm.
#include "support/smi_frame_fuzz.h"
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

// The same for the framing of a daemon's stream before the decoders.
TEST(SmiFrameFuzzCases, EveryKeptInputPassesTheFramingAndTheDecoders)
{
    auto inputs = test_fuzz_corpus("smi_frame_fuzz");
    ASSERT_FALSE(inputs.empty());
    for (const auto &[name, bytes] : inputs) {
        SCOPED_TRACE(name);
        smi_frame_fuzz_input(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
}
