// An LLDPDU as a cabled port of the simulated switching daemons reads it from the far unit:
// arbitrary bytes after the Ethernet header. What decodes is sent again as the simulator
// would and must decode to the same values.
#include "switchd.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Lldpdu du, again;
    std::string error;
    if (!lldpdu_decode(data, size, &du, &error))
        return 0;
    SimBytes wire = lldpdu_encode(du);
    if (!lldpdu_decode(wire.data(), wire.size(), &again, &error))
        std::abort();
    if (again.ttl != du.ttl || again.capabilities != du.capabilities || again.address != du.address ||
        again.name != du.name.substr(0, 255) || again.has_name != du.has_name)
        std::abort();
    return 0;
}
