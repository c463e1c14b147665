/*
 * Reads decimal numbers strictly, refusing malformed or out-of-range text instead of adjusting it.
 * The string_view overload does the digit work in 64 bits; the C-string overloads go through one
 * template that checks for null, optionally cuts the text to its leading number and tightens the
 * bounds to the result type. List parsing applies the same reader to each blank-separated word and
 * delivers all the numbers or none.
 */
#include "util/decimal.h"

#include <algorithm>
#include <limits>

namespace {

// The length of the number at the head of word (0: none there).
size_t leading_length(std::string_view word)
{
    // A sign counts only when a digit follows: "-12x" gives 3, "-x" gives 0.
    size_t n = !word.empty() && word.front() == '-' ? 1 : 0;
    size_t digits = n;
    while (digits < word.size() && word[digits] >= '0' && word[digits] <= '9')
        digits++;
    return digits == n ? 0 : digits;
}

template <typename T> bool narrowed(const char *word, bool leading, int64_t low, int64_t high, T *value)
{
    if (word == nullptr || value == nullptr)
        return false;
    std::string_view text(word);
    // When no number leads the text this leaves an empty view, which the reader below refuses.
    if (leading)
        text = text.substr(0, leading_length(text));
    int64_t v = 0;
    // Tightening the bounds first makes the later cast lossless. For uint32_t a low of -5 becomes
    // 0, so "-1" is refused rather than turned into 4294967295.
    low = std::max<int64_t>(low, std::numeric_limits<T>::min());
    high = std::min<int64_t>(high, std::numeric_limits<T>::max());
    // The string_view argument selects the overload that reads digits; passing word itself would
    // call the wrappers again.
    if (!parse_decimal(text, low, high, &v))
        return false;
    *value = T(v);
    return true;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool parse_decimal(std::string_view word, int64_t low, int64_t high, int64_t *value)
{
    bool negative = !word.empty() && word.front() == '-';
    if (negative)
        word.remove_prefix(1);
    // Tested after the sign is removed, so a lone "-" is refused as well.
    if (word.empty() || value == nullptr)
        return false;
    // Magnitudes up to 2^63 (the most negative value's) are counted; beyond that no bound
    // can hold the number.
    constexpr uint64_t limit = uint64_t(1) << 63;
    uint64_t magnitude = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return false;
        unsigned digit = unsigned(c - '0');
        // Tests before multiplying, so the product cannot wrap. With 922337203685477580 collected,
        // a next digit 8 reaches exactly 2^63 and is let through, while 9 is refused.
        if (magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    // 2^63 itself exists only as a negative value; without a sign it is one above the largest
    // int64_t.
    if (!negative && magnitude == limit)
        return false;
    // The negation is done in unsigned arithmetic because 2^63 has no positive int64_t form to
    // negate.
    int64_t v = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    if (v < low || v > high)
        return false;
    *value = v;
    return true;
}

bool parse_decimal(const char *word, int64_t low, int64_t high, int64_t *value)
{
    return narrowed(word, false, low, high, value);
}

bool parse_decimal(const char *word, int64_t low, int64_t high, int32_t *value)
{
    return narrowed(word, false, low, high, value);
}

bool parse_decimal(const char *word, int64_t low, int64_t high, uint32_t *value)
{
    return narrowed(word, false, low, high, value);
}

bool parse_leading_decimal(const char *word, int64_t low, int64_t high, int64_t *value)
{
    return narrowed(word, true, low, high, value);
}

bool parse_leading_decimal(const char *word, int64_t low, int64_t high, int32_t *value)
{
    return narrowed(word, true, low, high, value);
}

bool parse_leading_decimal(const char *word, int64_t low, int64_t high, uint32_t *value)
{
    return narrowed(word, true, low, high, value);
}

bool parse_decimal_list(const char *text, int64_t low, int64_t high, std::vector<int64_t> *values)
{
    if (text == nullptr || values == nullptr)
        return false;
    // Numbers are collected aside and moved to the caller only at the end, which keeps *values
    // unchanged when a late word fails.
    std::vector<int64_t> out;
    std::string_view rest(text);
    while (true) {
        while (!rest.empty() && blank(rest.front()))
            rest.remove_prefix(1);
        if (rest.empty())
            break;
        // At least one non-blank character is left here, so every turn consumes a word and the
        // loop ends.
        size_t length = 0;
        while (length < rest.size() && !blank(rest[length]))
            length++;
        int64_t v = 0;
        if (!parse_decimal(rest.substr(0, length), low, high, &v))
            return false;
        out.push_back(v);
        rest.remove_prefix(length);
    }
    *values = std::move(out);
    return true;
}
