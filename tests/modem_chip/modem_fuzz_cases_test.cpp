// Every input kept in the corpora of the modem chip's reply readers and of its debug relay
// (seeds and inputs that once crashed) goes through them without harm, the harness's chip
// answering with the input's bytes.
#include "support/modem_fuzz.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

TEST(ModemFuzzCases, EveryKeptInputPassesTheReplyReadersAndTheRelay)
{
    modem_fuzz_init();
    const struct {
        const char *target;
        void (*input)(const uint8_t *, size_t);
    } targets[] = {{"modem_reply_fuzz", modem_reply_fuzz_input}, {"mdp_relay_fuzz", mdp_relay_fuzz_input}};
    for (const auto &t : targets) {
        auto inputs = test_fuzz_corpus(t.target);
        ASSERT_FALSE(inputs.empty()) << t.target;
        for (const auto &[name, bytes] : inputs) {
            SCOPED_TRACE(name);
            t.input(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        }
    }
}
