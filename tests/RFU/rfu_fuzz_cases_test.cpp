// Every input kept in the corpora of the outdoor unit's two decoders and of its engineering
// port (seeds and inputs that once crashed) goes through the rfu receive side or the port's
// request handler of a started engine without harm.
#include "support/rfu_gui_fuzz.h"
#include "support/rfu_rx_fuzz.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

TEST(RfuFuzzCases, EveryKeptInputPassesTheDecoders)
{
    rfu_rx_fuzz_init();
    const struct {
        const char *target;
        int link;
    } targets[] = {{"rfu_co_fuzz", 0}, {"rfu_cl_fuzz", 1}};
    for (const auto &t : targets) {
        auto inputs = test_fuzz_corpus(t.target);
        ASSERT_FALSE(inputs.empty()) << t.target;
        for (const auto &[name, bytes] : inputs) {
            SCOPED_TRACE(name);
            rfu_rx_fuzz_input(t.link, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        }
    }
}

// The engineering port's frames, through its request handler.
TEST(RfuFuzzCases, EveryKeptFrameOfTheEngineeringPortPassesItsHandler)
{
    rfu_gui_fuzz_init();
    auto inputs = test_fuzz_corpus("rfu_gui_fuzz");
    ASSERT_FALSE(inputs.empty());
    for (const auto &[name, bytes] : inputs) {
        SCOPED_TRACE(name);
        rfu_gui_fuzz_input(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
}
