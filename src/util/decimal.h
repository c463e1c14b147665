// The one reading of a number that a user or a peer gives as a command argument or in an
// index list. A word is an optional '-' and then decimal digits, with nothing else: no '+',
// no blank before or after, no base prefix, no suffix ("0x10", "+3", " 3" and "3x" are
// refused; leading zeros are decimal, "08" is 8). The whole value is checked against
// low..high however many digits it has, so an over-long number is refused, never wrapped
// to its low bits. Shared by the daemon and the clients.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// True with *value set when word is a number within low..high; false (a missing, empty,
// malformed or out-of-range word) leaves *value as it was. A bound outside the type of
// *value is narrowed to that type's range.
bool parse_decimal(std::string_view word, int64_t low, int64_t high, int64_t *value);
bool parse_decimal(const char *word, int64_t low, int64_t high, int64_t *value);
bool parse_decimal(const char *word, int64_t low, int64_t high, int32_t *value);
bool parse_decimal(const char *word, int64_t low, int64_t high, uint32_t *value);

// The same number at the head of word, whatever follows it ("12abc" is 12, "abc" none): for
// the commands whose arguments are read as a leading number. Its whole value is checked as
// above ("4294967308abc" is refused).
bool parse_leading_decimal(const char *word, int64_t low, int64_t high, int64_t *value);
bool parse_leading_decimal(const char *word, int64_t low, int64_t high, int32_t *value);
bool parse_leading_decimal(const char *word, int64_t low, int64_t high, uint32_t *value);

// A list of such numbers separated by blanks (spaces or tabs, any number of them, also
// before the first and after the last): "08 010" is 8 and 10; a text of blanks only is the
// empty list. True with the numbers in their order in *values; false at the first word that
// is not a number within low..high, *values then unchanged.
bool parse_decimal_list(const char *text, int64_t low, int64_t high, std::vector<int64_t> *values);
