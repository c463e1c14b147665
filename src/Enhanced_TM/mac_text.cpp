// The colon notation of an Ethernet address.
#include "Enhanced_TM/mac_text.h"

#include <cstdio>

namespace etm {

namespace {

// Gives -1 for a non-digit, the terminating NUL included, which is what lets mac_parse stop at the
// end of a short text.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

bool mac_parse(const char *text, uint8_t mac[6])
{
    if (text == nullptr || mac == nullptr)
        return false;
    uint8_t bytes[6];
    for (int i = 0; i < 6; i++) {
        // Each group takes three characters, so the groups start at 0, 3, 6, 9, 12 and 15.
        const char *at = text + 3 * i;
        // The second digit is read only after a valid first one, so a text that ends early is not
        // read past its end.
        int high = hex_digit(at[0]), low = high < 0 ? -1 : hex_digit(at[1]);
        if (low < 0)
            return false;
        bytes[i] = uint8_t(high << 4 | low);
        if (at[2] != (i == 5 ? '\0' : ':'))
            return false;
    }
    for (int i = 0; i < 6; i++)
        mac[i] = bytes[i];
    return true;
}

void mac_format(const uint8_t mac[6], char text[MAC_TEXT_SIZE])
{
    std::snprintf(text, MAC_TEXT_SIZE, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

}  // namespace etm
