// The STM-1 trace frames: the G.707 block the unit sends and the text it reads from what the
// line brings, whatever bytes that is (the fuzz target's corpus among them).
#include "STM1/stm1_j0.h"
#include "support/test_support.h"
#include "util/cipher.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

TEST(Stm1J0, TheTraceBlockCarriesItsCrc7AndAtMost15Characters)
{
    uint8_t block[16];
    STM1_trace_block("ABCDEFGHIJKLMNOPQRS", block);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(block + 1), 15), "ABCDEFGHIJKLMNO");
    uint8_t check[16];
    std::memcpy(check, block, 16);
    check[0] = 0x80;
    EXPECT_EQ(block[0], 0x80 | UTIL_TableChecksum(0, check, 16));
    // A G.707 receiver recomputes the CRC over the block with the CRC bits zero.
    EXPECT_EQ(block[0] & 0x7F, UTIL_TableChecksum(0, check, 16));
}

TEST(Stm1J0, AReceivedFrameGivesItsTextForEachLength)
{
    uint8_t frame[64] = {};
    const char *text = "\xd4" "AB\x01" "C";
    std::memcpy(frame, text, std::strlen(text));
    struct Case {
        uint32_t length;
        int rc;
        const char *text;
    } cases[] = {{0, 0, "."}, {1, 0, "AB.C"}, {2, 0, ".AB.C"}, {3, -1, ""}};
    for (const Case &c : cases) {
        char out[64] = "x";
        EXPECT_EQ(STM1_j0_text(frame, c.length, out), c.rc) << c.length;
        EXPECT_STREQ(out, c.text) << c.length;
    }
    std::memset(frame, 'Z', sizeof frame);
    char out[64];
    ASSERT_EQ(STM1_j0_text(frame, 2, out), 0);
    EXPECT_EQ(std::strlen(out), 62u);
}

TEST(Stm1J0, TheFuzzCorpusReadsSafely)
{
    for (const auto &[name, input] : test_fuzz_corpus("stm1_j0_fuzz")) {
        uint8_t frame[64] = {};
        std::memcpy(frame, input.data() + (input.empty() ? 0 : 1), std::min<size_t>(64, input.size() ? input.size() - 1 : 0));
        char out[64];
        STM1_j0_text(frame, input.empty() ? 0 : uint8_t(input[0]) % 4, out);
        EXPECT_LE(std::strlen(out), 62u) << name;
    }
}
