// An operator's excluding rule: a type word (the first byte chooses it, a word that is no
// type among them) and any value text. A value that parses lies in its type's range, has a
// display text, and comes back from the table's byte order unchanged.
#include "Enhanced_HC/excluding_rule_value.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const char *const words[] = {"flow-type", "vlan", "mac-da", "mac-sa", "eth-type", "ether"};
    hc_rule::Type type = hc_rule::type_of(words[data[0] % 6]);
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.substr(0, text.find('\0'));
    uint32_t value[2] = {};
    std::string message;
    if (!hc_rule::parse(type, text.c_str(), value, &message))
        return 0;
    if (type > hc_rule::ETH_TYPE || value[0] > hc_rule::VALUE_HIGH_MASK || !message.empty())
        std::abort();
    const uint32_t max[] = {0xFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF};
    if ((type != hc_rule::MAC_DA && type != hc_rule::MAC_SA && value[0] != 0) || value[1] > max[type])
        std::abort();
    char shown[hc_rule::TEXT_SIZE];
    if (!hc_rule::display(type, value[0], value[1], shown) || std::strlen(shown) >= sizeof shown)
        std::abort();
    uint32_t rule[2] = {uint32_t(type) << hc_rule::TYPE_SHIFT | value[0], value[1]};
    uint32_t table[2] = {rule[0], rule[1]};
    if (hc_rule::reverse(table) < 0 || hc_rule::reverse(table) < 0 || table[0] != rule[0] || table[1] != rule[1])
        std::abort();
    return 0;
}
