/*
 * Checks the decimal parsers for a whole word, for a number at the start of a text and for a list
 * between blanks. Tables of texts run through each parser with inclusive limits, and every row
 * checks both the result and the output. The common rule is that a refused text leaves the output
 * as it was, so the outputs start with a value that no row expects. Over-long numbers are chosen
 * so that cutting them to 32 or 64 bits would bring many of them back into range.
 */
#include "util/decimal.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

// One row: the text, the inclusive limits, whether it is taken and the expected number. value is
// ignored for a refused text.
struct Word {
    const char *text;
    int64_t low, high;
    bool taken;
    int64_t value;  // when taken
};

}  // namespace

TEST(Decimal, AWordIsDigitsWithAnOptionalMinusAndItsWholeValueInRange)
{
    const int64_t max64 = std::numeric_limits<int64_t>::max(), min64 = std::numeric_limits<int64_t>::min();
    // 4294967299 is 2^32 + 3, so a parser that kept only the low 32 bits would see 3 and take it.
    // The 64-bit rows go one past each end, since the negative end reaches one further than the
    // positive.
    const Word words[] = {
        {"3", 1, 64, true, 3},
        {"64", 1, 64, true, 64},
        {"65", 1, 64, false, 0},
        {"0", 1, 64, false, 0},
        {"-1", 1, 64, false, 0},
        {"-1", -5, 5, true, -1},
        {"-0", 0, 0, true, 0},
        {"08", 1, 64, true, 8},  // leading zeros are decimal, never octal
        {"0009", 1, 64, true, 9},
        // Over-long numbers are refused whatever their low bits are.
        {"4294967299", 1, 64, false, 0},
        {"4294967297", 1, 64, false, 0},
        {"18446744073709551619", 1, 64, false, 0},
        {"99999999999999999999999999", 1, 64, false, 0},
        {"4294967295", 0, 0xFFFFFFFFLL, true, 0xFFFFFFFFLL},
        {"9223372036854775807", min64, max64, true, max64},
        {"9223372036854775808", min64, max64, false, 0},
        {"-9223372036854775808", min64, max64, true, min64},
        {"-9223372036854775809", min64, max64, false, 0},
        // Nothing but the digits.
        {"", 1, 64, false, 0},
        {"-", 1, 64, false, 0},
        {"+3", 1, 64, false, 0},
        {" 3", 1, 64, false, 0},
        {"3 ", 1, 64, false, 0},
        {"3x", 1, 64, false, 0},
        {"0x10", 0, 64, false, 0},
        {"1e2", 0, 1000, false, 0},
        {"--1", -5, 5, false, 0},
        {"3.0", 1, 64, false, 0},
    };
    for (const Word &w : words) {
        // 4711 must survive a refusal, so a caller may put a default in the variable before the
        // call.
        int64_t v = 4711;
        EXPECT_EQ(parse_decimal(w.text, w.low, w.high, &v), w.taken) << '"' << w.text << '"';
        EXPECT_EQ(v, w.taken ? w.value : 4711) << '"' << w.text << '"';
    }
    int64_t v = 4711;
    EXPECT_FALSE(parse_decimal(static_cast<const char *>(nullptr), 0, 10, &v));
    // A word inside a longer text is read by its own length.
    EXPECT_TRUE(parse_decimal(std::string_view("12345").substr(1, 2), 0, 99, &v));
    // The view covers "23" of "12345"; reading on to the end of the string would give 2345, which
    // is over the limit.
    EXPECT_EQ(v, 23);
}

TEST(Decimal, TheNarrowTypesRefuseWhatTheyCannotHold)
{
    int32_t i = 7;
    // The limits passed here are as wide as 64 bits allow, so it is the output's type that must do
    // the refusing.
    EXPECT_TRUE(parse_decimal("-2147483648", INT64_MIN, INT64_MAX, &i));
    EXPECT_EQ(i, INT32_MIN);
    EXPECT_FALSE(parse_decimal("2147483648", INT64_MIN, INT64_MAX, &i));
    // 2^32 + 1 would become 1 if it were simply cut to 32 bits.
    EXPECT_FALSE(parse_decimal("4294967297", INT64_MIN, INT64_MAX, &i));
    EXPECT_EQ(i, INT32_MIN);

    uint32_t u = 7;
    EXPECT_TRUE(parse_decimal("4294967295", 0, INT64_MAX, &u));
    EXPECT_EQ(u, 0xFFFFFFFFu);
    EXPECT_FALSE(parse_decimal("4294967296", 0, INT64_MAX, &u));
    // The limits allow -1, but an unsigned output cannot hold it.
    EXPECT_FALSE(parse_decimal("-1", INT64_MIN, INT64_MAX, &u));
    EXPECT_EQ(u, 0xFFFFFFFFu);
}

TEST(Decimal, ALeadingNumberIgnoresWhatFollowsButNotItsOwnDigits)
{
    // "129x" is refused, not shortened to 12, because the whole run of digits counts. 4294967308
    // is 2^32 + 12 and would look like 12 in 32 bits. At least one digit must come first, so "abc"
    // and "-x" fail.
    const Word words[] = {
        {"12abc", 1, 128, true, 12},
        {"12", 1, 128, true, 12},
        {"012 x", 1, 128, true, 12},
        {"-3z", -5, 5, true, -3},
        {"129x", 1, 128, false, 0},
        {"4294967308abc", 1, 128, false, 0},
        {"abc", 1, 128, false, 0},
        {"-x", -5, 5, false, 0},
        {"", 1, 128, false, 0},
        {" 12", 1, 128, false, 0},
        {"+12", 1, 128, false, 0},
    };
    for (const Word &w : words) {
        // The same row goes through all three output types, each with its own untouched start
        // value.
        uint32_t u = 4711;
        int32_t i = 4711;
        int64_t l = 4711;
        EXPECT_EQ(parse_leading_decimal(w.text, w.low, w.high, &l), w.taken) << '"' << w.text << '"';
        EXPECT_EQ(l, w.taken ? w.value : 4711) << '"' << w.text << '"';
        EXPECT_EQ(parse_leading_decimal(w.text, w.low, w.high, &i), w.taken) << '"' << w.text << '"';
        // "-3z" is taken by the signed types and refused by the unsigned one.
        EXPECT_EQ(parse_leading_decimal(w.text, w.low, w.high, &u), w.taken && w.value >= 0) << '"' << w.text << '"';
    }
    uint32_t u = 0;
    EXPECT_FALSE(parse_leading_decimal(nullptr, 0, 10, &u));
}

TEST(Decimal, AListIsWordsBetweenBlanks)
{
    // One bad word refuses the whole list: in "1 32" the 1 is fine, but 32 is above the limit of
    // 31. A text without words is a valid empty list.
    struct List {
        const char *text;
        bool taken;
        std::vector<int64_t> values;
    } lists[] = {
        {"08 010", true, {8, 10}},
        {"  1\t2   31 ", true, {1, 2, 31}},
        {"", true, {}},
        {"   ", true, {}},
        {"5", true, {5}},
        {"1 32", false, {}},
        {"1 -1", false, {}},
        {"1,2", false, {}},
        {"1 +2", false, {}},
        {"1 4294967297", false, {}},
        {"1 2x", false, {}},
    };
    for (const List &l : lists) {
        // The 99 must be gone after a success, as the list is replaced and not appended to, and
        // must still be there after a refusal.
        std::vector<int64_t> got = {99};
        EXPECT_EQ(parse_decimal_list(l.text, 0, 31, &got), l.taken) << '"' << l.text << '"';
        EXPECT_EQ(got, l.taken ? l.values : std::vector<int64_t>{99}) << '"' << l.text << '"';
    }
    std::vector<int64_t> got;
    EXPECT_FALSE(parse_decimal_list(nullptr, 0, 31, &got));
}
