// The LLDPDU as the simulated ONM daemon sends and reads it on a cable: TLVs of a 7-bit type
// and a 9-bit length, built and read field by field.
#include "switchd.h"

#include <cstdio>

namespace {

// These types meet in two places: lldpdu_encode puts them in the upper 7 bits of a header through
// put_tlv, and lldpdu_decode gets them back by shifting the header right by 9. Types 1 to 3 double
// as places, since the decoder expects type 1 first, 2 second and 3 third.
enum {
    TLV_END = 0,
    TLV_CHASSIS = 1,
    TLV_PORT = 2,
    TLV_TTL = 3,
    TLV_PORT_DESCRIPTION = 4,
    TLV_NAME = 5,
    TLV_DESCRIPTION = 6,
    TLV_CAPABILITIES = 7,
    TLV_ADDRESS = 8,
};
constexpr size_t MAX_TEXT = 255, MAX_ID = 255;
constexpr uint8_t IPV4 = 1, IFINDEX = 2;

// The value must not be *out itself, because the resize changes it before it is copied. A TTL of 2
// bytes gets the header 3 << 9 | 2 = 0x0602. Lengths above 511 do not fit the 9 bits; the callers
// stay below by cutting texts and IDs to 255 bytes.
void put_tlv(SimBytes *out, int type, const SimBytes &value)
{
    // An index rather than a pointer, as the resize may move the buffer.
    size_t at = out->size();
    out->resize(at + 2);
    be_put16(&(*out)[at], uint16_t((type << 9) | (value.size() & 0x1FF)));
    out->insert(out->end(), value.begin(), value.end());
}

SimBytes with_subtype(uint8_t subtype, const SimBytes &id)
{
    // With the subtype in front, the value is at most 256 bytes long.
    const size_t n = std::min(id.size(), MAX_ID);
    SimBytes v(1 + n);
    v[0] = subtype;
    std::copy(id.begin(), id.begin() + long(n), v.begin() + 1);
    return v;
}

SimBytes text_bytes(const std::string &s) { return SimBytes(s.begin(), s.begin() + long(std::min(s.size(), MAX_TEXT))); }

}  // namespace

// Chassis ID, port ID and TTL come first and in this order because lldpdu_decode refuses any
// other. A text whose flag is set is sent even when empty, as a TLV of length 0, so the reader can
// tell an empty text from an absent one.
SimBytes lldpdu_encode(const Lldpdu &du)
{
    SimBytes out;
    put_tlv(&out, TLV_CHASSIS, with_subtype(du.chassis_subtype, du.chassis));
    put_tlv(&out, TLV_PORT, with_subtype(du.port_subtype, text_bytes(du.port_id)));
    SimBytes ttl(2);
    be_put16(ttl.data(), du.ttl);
    put_tlv(&out, TLV_TTL, ttl);
    if (du.has_port_description)
        put_tlv(&out, TLV_PORT_DESCRIPTION, text_bytes(du.port_description));
    if (du.has_name)
        put_tlv(&out, TLV_NAME, text_bytes(du.name));
    if (du.has_description)
        put_tlv(&out, TLV_DESCRIPTION, text_bytes(du.description));
    if (du.has_capabilities) {
        SimBytes caps(4);
        be_put16(&caps[0], du.capabilities);
        be_put16(&caps[2], du.enabled);
        put_tlv(&out, TLV_CAPABILITIES, caps);
    }
    if (du.address.size() == 4) {
        // Address string length (subtype + address), subtype, address, interface numbering,
        // interface number, object identifier length 0.
        SimBytes a{5, IPV4};
        a.insert(a.end(), du.address.begin(), du.address.end());
        // The six added bytes are zero: with the 6 already there the value is 12 bytes long,
        // numbering subtype at 6, interface number at 7 to 10, and the object identifier length at
        // 11 left as 0.
        a.resize(a.size() + 6);
        a[6] = IFINDEX;
        be_put32(&a[7], du.ifindex);
        put_tlv(&out, TLV_ADDRESS, a);
    }
    put_tlv(&out, TLV_END, {});
    return out;
}

// Walks p and n forward one TLV at a time. *error is written only when the result is false, and
// *du then holds whatever was read before the bad TLV.
bool lldpdu_decode(const uint8_t *p, size_t n, Lldpdu *du, std::string *error)
{
    *du = Lldpdu();
    int index = 0;
    while (n > 0) {
        if (n < 2) {
            *error = "a TLV header cut short";
            return false;
        }
        const int type = be_get16(p) >> 9;
        const size_t length = be_get16(p) & 0x1FF;
        // n is at least 2 here, so the subtraction cannot wrap, and v can be read up to length in
        // all the cases below.
        if (length > n - 2) {
            *error = "TLV of type " + std::to_string(type) + " runs past the frame";
            return false;
        }
        const uint8_t *v = p + 2;
        p += 2 + length;
        n -= 2 + length;
        // The first three are chassis ID, port ID and TTL, in that order, and only there.
        const int mandatory = index < 3 ? index + 1 : 0;
        ++index;
        if ((mandatory != 0 && type != mandatory) || (mandatory == 0 && type >= TLV_CHASSIS && type <= TLV_TTL)) {
            *error = "TLV of type " + std::to_string(type) + " in place " + std::to_string(index);
            return false;
        }
        auto text = [&] { return std::string(v, v + length); };
        switch (type) {
        case TLV_END:
            if (length != 0) {
                *error = "end TLV of length " + std::to_string(length);
                return false;
            }
            n = 0;  // what follows the end is padding
            break;
        case TLV_CHASSIS:
        case TLV_PORT:
            // The subtype and at least one byte of ID.
            if (length < 2) {
                *error = (type == TLV_CHASSIS ? "chassis" : "port") + std::string(" ID of length ") +
                         std::to_string(length);
                return false;
            }
            if (type == TLV_CHASSIS) {
                du->chassis_subtype = v[0];
                du->chassis.assign(v + 1, v + length);
            } else {
                du->port_subtype = v[0];
                // The port ID is kept as readable text, while the chassis ID stays as raw bytes.
                du->port_id = lldpdu_id_text(v[0], SimBytes(v + 1, v + length));
            }
            break;
        case TLV_TTL:
            if (length != 2) {
                *error = "TTL of length " + std::to_string(length);
                return false;
            }
            du->ttl = be_get16(v);
            break;
        case TLV_PORT_DESCRIPTION:
            du->has_port_description = true;
            du->port_description = text();
            break;
        case TLV_NAME:
            du->has_name = true;
            du->name = text();
            break;
        case TLV_DESCRIPTION:
            du->has_description = true;
            du->description = text();
            break;
        case TLV_CAPABILITIES:
            if (length != 4) {
                *error = "capabilities of length " + std::to_string(length);
                return false;
            }
            du->has_capabilities = true;
            du->capabilities = be_get16(v);
            du->enabled = be_get16(v + 2);
            break;
        case TLV_ADDRESS: {
            // Address string length (1..32), the string, numbering subtype, number, OID
            // length and OID: each length must fit what is left.
            size_t alen = length >= 1 ? v[0] : 0;
            // The tests run left to right, so the OID length is read only once it is known to lie
            // inside the value. An IPv4 address has alen 5: 1 + 5 + 5 + 1 = 12 bytes are needed,
            // v[11] is the OID length, and with 0 there the TLV must be exactly 12 long.
            if (length < 1 || alen < 2 || alen > 32 || 1 + alen + 5 + 1 > length ||
                1 + alen + 6 + v[1 + alen + 5] != length) {
                *error = "management address TLV of length " + std::to_string(length);
                return false;
            }
            // The first IPv4 address wins. Further ones and other address families are checked for
            // form, then passed over without counting as unrecognized.
            if (v[1] == IPV4 && alen == 5 && du->address.empty()) {
                du->address.assign(v + 2, v + 6);
                du->ifindex = be_get32(v + 1 + alen + 1);
            }
            break;
        }
        default: ++du->unrecognized; break;
        }
    }
    // Reached with fewer than three TLVs only when the bytes ran out, an empty frame included.
    if (index < 3) {
        *error = "chassis ID, port ID or TTL missing";
        return false;
    }
    // The end TLV may be left out when the frame ends there.
    return true;
}

std::string lldpdu_id_text(uint8_t subtype, const SimBytes &id)
{
    // Port ID subtypes: 3 MAC address, 4 network address, 1, 2, 5, 6 and 7 texts.
    if (subtype == 4 && id.size() == 5 && id[0] == IPV4)
        return std::to_string(id[1]) + "." + std::to_string(id[2]) + "." + std::to_string(id[3]) + "." +
               std::to_string(id[4]);
    if (subtype == 1 || subtype == 2 || subtype == 5 || subtype == 6 || subtype == 7)
        return std::string(id.begin(), id.end());
    // Only a 6-byte MAC gets colons; whatever else comes this far is written as plain hex digits,
    // such as a network address that is not IPv4.
    const bool mac = subtype == 3 && id.size() == 6;
    std::string s;
    // Room for a colon, two digits and the closing zero.
    char part[4];
    for (size_t i = 0; i < id.size(); ++i) {
        std::snprintf(part, sizeof part, mac && i > 0 ? ":%02x" : "%02x", id[i]);
        s += part;
    }
    return s;
}
