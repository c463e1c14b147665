// Excluding-rule values: the operator's text read for its type, its display, and the byte
// order of the HC block's table.
#include "Enhanced_HC/excluding_rule_value.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace hc_rule {

namespace {

// Bound on the low 12 bits alone, which could hold up to 4095. 4091 to 4095 are refused, so
// 0x81000FFA passes and 0x81000FFB does not.
constexpr uint32_t VLAN_ID_MAX = 4090;
// Indexed by Type: type_of turns the position straight into the enumerator, so the words must stay
// in the order FLOW_TYPE to ETH_TYPE.
const char *const type_words[] = {"flow-type", "vlan", "mac-da", "mac-sa", "eth-type"};
const char VLAN_HELP[] =
    "VLAN's excluding rule consists of all VLAN fields:\n"
    "EtherType + P-Bit + CFI + VLAN-ID\n"
    "For Example: 0x8100E00A is:\n"
    "EtherType = 0x8100; Pbit = 7; CFI = 0; VLAN-ID = 10\n";

// Decimal digits, hexadecimal digits, or "0x" with at least one hexadecimal digit.
bool hex_shaped(const char *text)
{
    const char *digits = text;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        digits = text + 2;
    // Catches both an empty text and a bare "0x", which the loop below would otherwise accept
    // because it has no digit to refuse.
    if (*digits == '\0')
        return false;
    for (const char *c = digits; *c != '\0'; c++)
        if (!std::isxdigit(static_cast<unsigned char>(*c)))
            return false;
    return true;
}

// Always read as hexadecimal, so "10" is 16; false beyond 32 bits.
bool read_hex(const char *text, uint32_t *value)
{
    // strtoull reports overflow only through errno and never clears it, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 16);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull)
        return false;
    *value = uint32_t(v);
    return true;
}

// Exactly "XX:XX:XX:XX:XX:XX" in hexadecimal digits.
bool mac_shaped(const char *text)
{
    if (std::strlen(text) != 17)
        return false;
    for (int i = 0; i < 17; i++) {
        bool colon = i % 3 == 2;
        // Positions 2, 5, 8, 11 and 14 must be colons. The cast matters because isxdigit is
        // undefined for negative char values.
        if (colon ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// A text of the wrong shape is refused with the message left empty; one of the right shape but
// beyond max gets too_big. "100" is 256, so a flow type refuses it.
bool parse_number(const char *text, uint32_t max, const char *too_big, uint32_t value[2], std::string *message)
{
    uint32_t v = 0;
    if (!hex_shaped(text))
        return false;
    if (!read_hex(text, &v) || v > max) {
        *message = too_big;
        return false;
    }
    value[1] = v;
    return true;
}

bool parse_vlan(const char *text, uint32_t value[2], std::string *message)
{
    uint32_t v = 0;
    if (!hex_shaped(text))
        return false;
    if (!read_hex(text, &v)) {
        *message = "Failed to Get the VLAN's value input\n";
        return false;
    }
    if (v == 0) {
        *message = std::string("Invalid Input for VLAN rule:\n") + VLAN_HELP + "\n";
        return false;
    }
    // For 0x8100E00A the mask leaves 0x00A, VLAN ID 10; the P-bits and CFI in 0xE000 drop out. The
    // whole word is stored, not just the ID.
    uint32_t vlan_id = v & 0xFFF;
    if (vlan_id == 0 || vlan_id > VLAN_ID_MAX) {
        char line[512];
        std::snprintf(line, sizeof line,
                      "Invalid Input for VLAN Rule. VLAN ID = %u is invalid.\nVLAN_ID must be > 0 and <= %u\n%s\n",
                      vlan_id, VLAN_ID_MAX, VLAN_HELP);
        *message = line;
        return false;
    }
    value[1] = v;
    return true;
}

bool parse_mac(const char *text, uint32_t value[2], std::string *message)
{
    unsigned o[6] = {};
    // The shape is checked first because %2X alone would accept shorter groups and leading blanks.
    if (!mac_shaped(text) ||
        std::sscanf(text, "%2X:%2X:%2X:%2X:%2X:%2X", &o[0], &o[1], &o[2], &o[3], &o[4], &o[5]) != 6) {
        *message = "Invalid Input. Illegal MAC-Address\n";
        return false;
    }
    // 00:11:22:33:44:55 becomes value[0] = 0x0011 and value[1] = 0x22334455.
    value[0] = o[0] << 8 | o[1];
    value[1] = o[2] << 24 | o[3] << 16 | o[4] << 8 | o[5];
    return true;
}

}  // namespace

Type type_of(const char *word)
{
    for (uint32_t t = 0; word != nullptr && t <= ETH_TYPE; t++)
        if (std::strcmp(word, type_words[t]) == 0)
            return Type(t);
    return UNKNOWN;
}

bool parse(Type type, const char *text, uint32_t value[2], std::string *message)
{
    // Cleared before any check, so a refused text leaves a zero value, and the helpers for
    // one-word types need to set only value[1].
    value[0] = value[1] = 0;
    message->clear();
    if (text == nullptr)
        return false;
    switch (type) {
    case FLOW_TYPE:
        return parse_number(text, 0xFF, "Wrong FLOW_TYPE number: it should be >= 0 and <= 0xFF\n", value, message);
    case VLAN: return parse_vlan(text, value, message);
    case MAC_DA:
    case MAC_SA: return parse_mac(text, value, message);
    case ETH_TYPE:
        return parse_number(text, 0xFFFF,
                            "Wrong ETH_TYPE Value: Value must be an integer or a hexa which is >= 0 and <= 0xFFFF\n",
                            value, message);
    default: return false;
    }
}

bool display(uint32_t type, uint32_t high, uint32_t low, char text[TEXT_SIZE])
{
    switch (type) {
    case FLOW_TYPE:
    case VLAN:
    // Left-aligned and padded to eight places: 0x8100 shows as "0x8100" and four blanks, always
    // ten characters.
    case ETH_TYPE: std::snprintf(text, TEXT_SIZE, "0x%-8X", low); return true;
    case MAC_DA:
    case MAC_SA:
        // The masks drop whatever lies above bit 15 of high, so the type bits of a rule's word 0
        // do no harm. The 17 characters and the end fill TEXT_SIZE exactly.
        std::snprintf(text, TEXT_SIZE, "%02X:%02X:%02X:%02X:%02X:%02X", (high >> 8) & 0xFF, high & 0xFF, low >> 24,
                      (low >> 16) & 0xFF, (low >> 8) & 0xFF, low & 0xFF);
        return true;
    default: return false;
    }
}

int reverse(uint32_t rule[2])
{
    int n = 0;
    switch ((rule[0] & TYPE_MASK) >> TYPE_SHIFT) {
    case FLOW_TYPE: return 0;
    case VLAN: n = 4; break;
    case MAC_DA:
    case MAC_SA: n = 6; break;
    case ETH_TYPE: n = 2; break;
    default: return -1;
    }
    // The value is laid out most significant byte first, so a shorter value sits at the end of the
    // array.
    uint8_t bytes[6] = {uint8_t(rule[0] >> 8), uint8_t(rule[0]),      uint8_t(rule[1] >> 24),
                        uint8_t(rule[1] >> 16), uint8_t(rule[1] >> 8), uint8_t(rule[1])};
    for (int i = 0; i < n / 2; i++)
        std::swap(bytes[6 - n + i], bytes[5 - i]);
    // Only bits 15..0 of word 0 are replaced; the type must survive, since the call that turns the
    // value back reads it again.
    rule[0] = (rule[0] & ~VALUE_HIGH_MASK) | uint32_t(bytes[0]) << 8 | bytes[1];
    rule[1] = uint32_t(bytes[2]) << 24 | uint32_t(bytes[3]) << 16 | uint32_t(bytes[4]) << 8 | bytes[5];
    return n;
}

}  // namespace hc_rule
