// The bridge's list records, decoded.
#include "xml_app/xml_bridge_records.h"

#include "util/bytes.h"

#include <cstring>

namespace {

// Decodes raw list records into structs by fixed byte offsets, copying each text so that the
// result does not depend on the record buffer; texts stop at the first NUL or at the field size.
std::string text_at(const uint8_t *rec, int at, int size)
{
    const char *p = reinterpret_cast<const char *>(rec + at);
    return std::string(p, strnlen(p, size_t(size)));
}

}  // namespace

XML_VLAN_RECORD XML_VLAN_Decode(const uint8_t *rec)
{
    // Values follow the member order of the struct, not the record, so the state at byte 24 comes
    // last.
    return {int32_t(be_get32(rec)), text_at(rec, 4, 20), text_at(rec, 28, 100), text_at(rec, 128, 17),
            text_at(rec, 145, 65), be_get32(rec + 24)};
}

XML_FORWARDING_RECORD XML_FORWARDING_Decode(const uint8_t *rec)
{
    return {text_at(rec, 0, 20), text_at(rec, 28, 100), be_get32(rec + 20), be_get32(rec + 128)};
}

XML_STATIC_MAC_RECORD XML_STATIC_MAC_Decode(const uint8_t *rec)
{
    return {text_at(rec, 0, 20), be_get32(rec + 20), rec[24], rec[25], rec[26]};
}

XML_POLICER_RECORD XML_POLICER_Decode(const uint8_t *rec)
{
    XML_POLICER_RECORD r;
    r.name = text_at(rec, 0, 21);
    r.ports = text_at(rec, 21, 100);
    // Capping the count keeps loops over classes inside the array: a stored 9 becomes 5.
    r.count = rec[121] <= XML_POLICER_CLASSES ? rec[121] : XML_POLICER_CLASSES;
    for (int k = 0; k < XML_POLICER_CLASSES; k++) {
        // All five slots are decoded whatever the count; slot 2 starts at 122 + 82 = 204.
        const uint8_t *c = rec + 122 + 41 * k;
        r.classes[k] = {text_at(c, 0, 21), be_get32(c + 21), be_get32(c + 25), be_get32(c + 29),
                        int32_t(be_get32(c + 37))};
    }
    return r;
}
