// Buffer parameters through the engine: string and raw kinds, length rules, defaults.
#include "engine/param_fixture.h"

#include <thread>

using namespace param_test;

// Checks how buffer parameters of the fixture's "unit-x" type are stored, measured, restored and
// turned into text. Each test calls start_engine first, because unit() has no valid id before
// that. Values go in and out through the DM_Buffer calls or, as text, through set_text and
// text_of, which need a viewer on the parameter.
TEST(BufferParam, StringOfSizeEightTakesSevenCharactersAndRefusesEight)
{
    start_engine();
    // The length passed does not cut a string: 0, 3 and 8 all store seven characters and the
    // terminator, 8 bytes.
    for (int len : {0, 3, 8}) {
        ASSERT_EQ(DM_BufferSetByName(unit(), "str8", 1, len, "abcdefg", 0), 0) << len;
        int size = 0;
        ASSERT_EQ(DM_BufferSizeByName(unit(), "str8", 1, &size), 0);
        EXPECT_EQ(size, 8);
    }
    size_t mark = test_unit_log_mark();
    DM_ErrnoGet();
    EXPECT_EQ(DM_BufferSetByName(unit(), "str8", 1, 0, "abcdefgh", 0), -1);
    EXPECT_EQ(DM_ErrnoGet(), 18);
    EXPECT_NE(test_unit_log_since(mark).find("(length > param->param_base->size) in ../param_array"),
              std::string::npos);
    // Through text too.
    EXPECT_EQ(set_text("str8", "abcdefgh"), -1);
    EXPECT_EQ(DM_ErrnoGet(), 18);
    // Both refused sets left the earlier value in place.
    EXPECT_EQ(text_of("str8"), "abcdefg");
    int max = 0;
    ASSERT_EQ(DM_MaxBufferSize("/unit-x[1]/str8", &max), 0);
    EXPECT_EQ(max, 8);
}

TEST(BufferParam, ReadsIntoShortDestinationsFailAndCopyNothing)
{
    start_engine();
    ASSERT_EQ(DM_BufferSet("/unit-x[1]/str8", 0, "abcdef", 0), 0);
    // "abcdef" needs 7 bytes, so 4 are too few; the filler would show a partial copy.
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(DM_BufferGet("/unit-x[1]/str8", sizeof buf, buf, DO_MEM), -1);
    EXPECT_EQ(buf[0], 'x');
    char full[8];
    ASSERT_EQ(DM_BufferGet("/unit-x[1]/str8", sizeof full, full, 0), 0);
    EXPECT_STREQ(full, "abcdef");
}

TEST(BufferParam, DefaultsRestoreAndStoredDefaultCopy)
{
    start_engine();
    EXPECT_EQ(text_of("strdef"), "xyz");
    char buf[16] = {};
    // DO_DEFAULT writes the stored default, which DM_Restore then prefers to the declared "xyz".
    ASSERT_EQ(set_text("strdef", "abc", DO_MEM | DO_DEFAULT), 0);
    ASSERT_EQ(set_text("strdef", "other", DO_MEM), 0);
    ASSERT_EQ(DM_Restore(unit(), "strdef", 1), 0);
    EXPECT_EQ(text_of("strdef"), "abc");
    int len = 0;
    DM_BufferSizeByName(unit(), "strdef", 1, &len);
    EXPECT_EQ(len, 4);
    ASSERT_EQ(DM_BufferGetByName(unit(), "strdef", 1, sizeof buf, buf, DO_DEFAULT), 0);
    EXPECT_STREQ(buf, "abc");
}

TEST(BufferParam, WithoutDescriptorOrViewerIsBytesOnly)
{
    start_engine();
    int max = 0, len = 0;
    ASSERT_EQ(DM_MaxBufferSizeByName(unit(), "raw", &max), 0);
    EXPECT_EQ(max, 256);
    ASSERT_EQ(DM_BufferSizeByName(unit(), "raw", 1, &len), 0);
    EXPECT_EQ(len, 256) << "a record buffer without default takes its whole size";
    // The zero bytes inside show that raw data is kept by length and not ended at a zero.
    const uint8_t rec[5] = {1, 0, 2, 0, 3};
    ASSERT_EQ(DM_BufferSetByName(unit(), "raw", 1, 5, rec, 0), 0);
    uint8_t out[8] = {};
    ASSERT_EQ(DM_BufferGetByName(unit(), "raw", 1, sizeof out, out, 0), 0);
    EXPECT_EQ(memcmp(out, rec, 5), 0);
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(text_of("raw"), "<error>");
    EXPECT_EQ(set_text("raw", "text"), -1);
    std::string log = test_unit_log_since(mark);
    EXPECT_NE(log.find("raw[1]->EnumCnv is NULL"), std::string::npos) << log;
    EXPECT_NE(log.find("(param->param_base->EnumCnv == NULL) in ../param_array"), std::string::npos) << log;
}

// Clients on two threads get a value its hook makes at each get: every get returns a value
// of one hook call, never bytes of another's.
TEST(BufferParam, GetHooksOfTwoThreadsFillTheirOwnValues)
{
    start_engine();
    std::atomic<int> torn{0};
    auto getter = [&] {
        for (int i = 0; i < 2000; i++) {
            uint32_t words[2] = {};
            // The hook writes the same count into both words, so unequal words mix two calls. A
            // failed get counts too.
            if (DM_BufferGetByName(unit(), "counted", 1, sizeof words, words, DO_DEF) != 0 || words[0] != words[1])
                torn++;
        }
    };
    std::thread a(getter), b(getter);
    a.join();
    b.join();
    EXPECT_EQ(torn.load(), 0);
    // Two threads with 2000 gets each: exactly one hook call per get.
    EXPECT_EQ(counted_gets.load(), 4000u);
}
