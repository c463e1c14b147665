// The VLAN list's tokens: "," separates them, "-" a range's ends; numbers are the leading
// decimal digits of their part.
#include "Bridge/Eth_Port/vlan_list.h"

#include "util/bytes.h"

#include <cstring>

namespace {

// The leading decimal digits of a part (text after them ignored); 0 without digits.
unsigned long leading_number(const char *text)
{
    unsigned long v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        v = v * 10 + unsigned(*text - '0');
        if (v > 100000)
            return v;
    }
    return v;
}

// One token: a VLAN or a range "first-last"; -1 when it is not one.
int token_range(char *token, unsigned *first, unsigned *last)
{
    char *dash = std::strchr(token, '-');
    if (dash == nullptr) {
        unsigned long v = leading_number(token);
        if (v == 0 || v > VLAN_LIST_MAX)
            return -1;
        *first = *last = unsigned(v);
        return 0;
    }
    // Runs of dashes are one separator, and a third part fails: "1--2" is 1 to 2, "1-2-3"
    // is refused.
    *dash = '\0';
    char *second = dash + 1;
    while (*second == '-')
        ++second;
    if (*token == '\0' || *second == '\0' || std::strchr(second, '-') != nullptr)
        return -1;
    unsigned long a = leading_number(token), b = leading_number(second);
    if (a < 1 || a > VLAN_LIST_MAX || b > VLAN_LIST_MAX || a > b)
        return -1;
    *first = unsigned(a);
    *last = unsigned(b);
    return 0;
}

}  // namespace

void vlan_bmp_put(uint8_t *bitmap, unsigned v, bool on)
{
    if (v >= 4096)
        return;
    uint32_t word = be_get32(bitmap + 4 * (v / 32));
    word = on ? word | (1u << (v % 32)) : word & ~(1u << (v % 32));
    be_put32(bitmap + 4 * (v / 32), word);
}

int vlan_list_walk(char *text, int (*each)(unsigned v, void *arg), void *arg)
{
    if (text == nullptr)
        return -1;
    const bool split = std::strchr(text, ',') != nullptr;
    char *cursor = text;
    // The first token is taken as the text begins (a leading "," fails on it); later empty
    // tokens are skipped.
    for (bool first = true;; first = false) {
        char *token = cursor;
        if (split) {
            if (!first)
                while (*token == ',')
                    ++token;
            if (*token == '\0')
                break;
            char *comma = std::strchr(token, ',');
            cursor = comma != nullptr ? comma + 1 : token + std::strlen(token);
            if (comma != nullptr)
                *comma = '\0';
        }
        unsigned low = 0, high = 0;
        if (token_range(token, &low, &high) != 0)
            return -1;
        for (unsigned v = low; v <= high; ++v)
            if (each(v, arg) != 0)
                return -1;
        if (!split || *cursor == '\0')
            break;
    }
    return 0;
}
