// An excluding rule's value as the operator writes it and as the HC block's table holds it,
// kept apart from the engine so that its fuzz target runs it alone. A rule is two words,
// the high one first: bits 18..16 of word 0 the type, bits 15..0 the value's bits 47..32,
// word 1 its bits 31..0.
#pragma once

#include <cstdint>
#include <string>

namespace hc_rule {

enum Type : uint32_t { FLOW_TYPE = 0, VLAN = 1, MAC_DA = 2, MAC_SA = 3, ETH_TYPE = 4, NONE = 5, UNKNOWN = 7 };
constexpr uint32_t TYPE_SHIFT = 16, TYPE_MASK = 0x7u << TYPE_SHIFT, VALUE_HIGH_MASK = 0xFFFF;
constexpr size_t TEXT_SIZE = 18;  // a value's display text with its end

// The type of a type word ("flow-type", "vlan", "mac-da", "mac-sa", "eth-type"), UNKNOWN
// for another word.
Type type_of(const char *word);
// The 48-bit value of the text for the type into value (word 0 the high 16 bits): true, or
// false with *message the operator's message (empty where a text is refused silently).
bool parse(Type type, const char *text, uint32_t value[2], std::string *message);
// The value's display text; false for a type above ETH_TYPE.
bool display(uint32_t type, uint32_t high, uint32_t low, char text[TEXT_SIZE]);
// The table's byte order of the rule's value (the same call turns it back): the last 4 of
// its six bytes reversed for a VLAN, all 6 for a MAC address, the last 2 for an EtherType,
// none for a flow type. The bytes reversed, or -1 for a type above ETH_TYPE.
int reverse(uint32_t rule[2]);

}  // namespace hc_rule
