// An operator's VLAN list: arbitrary text, cut in place by the parser; every VLAN it yields
// lies in 1..4090 and lands in the bitmap.
#include "Bridge/Eth_Port/vlan_list.h"

#include <cstddef>
#include <cstdlib>
#include <vector>

namespace {

int mark(unsigned v, void *arg)
{
    if (v < 1 || v > VLAN_LIST_MAX)
        std::abort();
    vlan_bmp_put(static_cast<uint8_t *>(arg), v, true);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    uint8_t bitmap[512] = {};
    vlan_list_walk(text.data(), mark, bitmap);
    return 0;
}
