// An operator's Ethernet address for the traffic manager's tables: any text. One that
// parses is shown again as the same six bytes, and its display parses back to them.
#include "Enhanced_TM/mac_text.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));
    uint8_t mac[6] = {}, again[6] = {};
    if (!etm::mac_parse(text.c_str(), mac))
        return 0;
    if (text.size() != etm::MAC_TEXT_SIZE - 1)
        std::abort();
    char shown[etm::MAC_TEXT_SIZE];
    etm::mac_format(mac, shown);
    if (std::strlen(shown) != etm::MAC_TEXT_SIZE - 1 || !etm::mac_parse(shown, again) || std::memcmp(mac, again, 6) != 0)
        std::abort();
    return 0;
}
