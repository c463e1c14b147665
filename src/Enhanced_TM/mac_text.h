// The text form of an Ethernet address in the traffic manager's classification tables,
// kept apart from the engine so that its fuzz target runs it alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace etm {

constexpr size_t MAC_TEXT_SIZE = 18;  // "00:11:22:33:44:55" and its end

// Six bytes from the colon notation: two hex digits a byte, five colons, nothing else;
// false (and mac untouched) for any other text.
bool mac_parse(const char *text, uint8_t mac[6]);
// The six bytes as "00:11:22:33:44:55" (lower case).
void mac_format(const uint8_t mac[6], char text[MAC_TEXT_SIZE]);

}  // namespace etm
