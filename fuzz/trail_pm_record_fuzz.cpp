// A trail PM interval record as another unit's remote PM read returns it: any 24 bytes decode
// to six counters that encode back to the same bytes, and a tick on them never passes the
// interval's caps it started within.
#include "Trails/trails_internal.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < size_t(TPME_RECORD_SIZE))
        return 0;
    TPME_TrailPMIntervalEntry e{};
    TPME_DecodeRecord(data, &e);
    uint8_t again[TPME_RECORD_SIZE];
    TPME_EncodeRecord(&e, again);
    if (std::memcmp(data, again, sizeof again) != 0)
        std::abort();
    if (e.ES <= 900 && e.SES <= 900 && e.UAS <= 900 && size >= size_t(TPME_RECORD_SIZE) + 8) {
        TPME_PMEndpointUserData u{};
        uint32_t crc = 0, sf = 0;
        std::memcpy(&crc, data + TPME_RECORD_SIZE, 4);
        std::memcpy(&sf, data + TPME_RECORD_SIZE + 4, 4);
        TPME_EndpointTick(&e, &u, crc % 30000, sf % 2);
        if (e.ES > 900 || e.SES > 900 || e.UAS > 900)
            std::abort();
    }
    return 0;
}
