// The CFM PDUs of a simulated cable, field by field: the common header (level and version,
// opcode, flags, first-TLV offset), each opcode's fixed fields, then TLVs up to the End TLV.
#include "cfm_frames.h"

#include "util/bytes.h"

#include <algorithm>

namespace {

constexpr uint16_t VLAN_TPID = 0x8100;
// The 14 bytes are two 6-byte addresses and the 2-byte ethertype; a VLAN tag puts 4 more before
// that ethertype.
constexpr size_t ETH_HEADER = 14, TAG = 4, CFM_HEADER = 4;
constexpr uint8_t TLV_END = 0, TLV_PORT_STATUS = 2, TLV_IF_STATUS = 4, TLV_REPLY_INGRESS = 5, TLV_LTM_EGRESS = 7,
                  TLV_LTR_EGRESS = 8;
constexpr uint8_t MD_FORMAT_NONE = 1, MD_FORMAT_TEXT = 4, MA_FORMAT_TEXT = 2;
// 8191 is the largest 13-bit number, so an id with one of its top three bits set is refused both
// when building and when parsing.
constexpr uint16_t MAX_MEP_ID = 8191;
constexpr size_t Y1731_RESERVED = 16;

// The first-TLV offset each opcode sends, which is also the least it may carry.
uint8_t first_tlv_offset(uint8_t opcode)
{
    // Counted from the byte after the 4-byte CFM header, so the sequence number is included: a CCM
    // has 4 + 2 (MEP id) + 48 (MAID) + 16 (reserved) = 70, an LTM 4 + 1 + 6 + 6 = 17. The builder
    // must write exactly this many bytes. 0 marks an opcode that both directions refuse.
    switch (opcode) {
    case CFM_CCM: return 70;
    case CFM_LBM:
    case CFM_LBR: return 4;
    case CFM_LTM: return 17;
    case CFM_LTR: return 6;
    default: return 0;
    }
}

void put_mac(std::vector<uint8_t> &out, const CfmMac &m) { out.insert(out.end(), m.begin(), m.end()); }

void put_u16(std::vector<uint8_t> &out, uint16_t v)
{
    // The vector grows first, since be_put16 writes in place; the pointer is taken after the
    // resize, which may move the storage.
    out.resize(out.size() + 2);
    be_put16(&out[out.size() - 2], v);
}

void put_u32(std::vector<uint8_t> &out, uint32_t v)
{
    out.resize(out.size() + 4);
    be_put32(&out[out.size() - 4], v);
}

void put_tlv(std::vector<uint8_t> &out, uint8_t type, const std::vector<uint8_t> &value)
{
    out.push_back(type);
    // The length counts the value alone, without the type and length bytes, and has to fit 16
    // bits; the longest value built here is 16 bytes.
    put_u16(out, uint16_t(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

// The 48-byte MAID, zero-padded; false when the names do not fit.
bool put_maid(std::vector<uint8_t> &out, const CfmFrame &f)
{
    std::vector<uint8_t> maid;
    if (f.md_name.empty()) {
        maid.push_back(MD_FORMAT_NONE);
    } else {
        maid.push_back(MD_FORMAT_TEXT);
        maid.push_back(uint8_t(f.md_name.size()));
        maid.insert(maid.end(), f.md_name.begin(), f.md_name.end());
    }
    maid.push_back(MA_FORMAT_TEXT);
    maid.push_back(uint8_t(f.ma_name.size()));
    maid.insert(maid.end(), f.ma_name.begin(), f.ma_name.end());
    // Checked after the length bytes were cut to 8 bits, which does no harm: the bytes reach the
    // frame only once this passes. With both names the overhead is 4 bytes, so together they may
    // have 44 characters; without an MD name the MA name may have 45.
    if (f.md_name.size() > 255 || f.ma_name.empty() || f.ma_name.size() > 255 || maid.size() > CFM_MAID_SIZE)
        return false;
    maid.resize(CFM_MAID_SIZE, 0);
    out.insert(out.end(), maid.begin(), maid.end());
    return true;
}

bool fail(std::string *why, const char *text)
{
    *why = text;
    return false;
}

// Reads the MAID at p (48 bytes present).
bool read_maid(const uint8_t *p, CfmFrame *f, std::string *why)
{
    size_t at = 0;
    f->md_name.clear();
    if (p[at] == MD_FORMAT_TEXT) {
        size_t len = p[at + 1];
        // Two bytes are kept back for the MA format and length, so both can be read inside the 48.
        // A length of 44 passes here and puts them at 46 and 47, but then no room is left for a
        // name and the MA check refuses it.
        if (len == 0 || at + 2 + len > CFM_MAID_SIZE - 2)
            return fail(why, "MD name length");
        f->md_name.assign(reinterpret_cast<const char *>(p + at + 2), len);
        at += 2 + len;
    } else if (p[at] == MD_FORMAT_NONE) {
        at += 1;
    } else {
        return fail(why, "MD name format");
    }
    if (p[at] != MA_FORMAT_TEXT)
        return fail(why, "MA name format");
    size_t len = p[at + 1];
    if (len == 0 || at + 2 + len > CFM_MAID_SIZE)
        return fail(why, "MA name length");
    f->ma_name.assign(reinterpret_cast<const char *>(p + at + 2), len);
    return true;
}

// The TLVs from p to end, up to the End TLV; false when one runs past the end or none ends
// them.
bool read_tlvs(const uint8_t *p, const uint8_t *end, CfmFrame *f, std::string *why)
{
    while (p < end) {
        uint8_t type = *p++;
        // The End TLV is a lone type byte without a length, so it is tested before the length is
        // read. Whatever follows it, such as Ethernet padding, is ignored.
        if (type == TLV_END)
            return true;
        if (end - p < 2)
            return fail(why, "TLV length missing");
        size_t len = be_get16(p);
        p += 2;
        // Compared with the bytes left rather than by advancing p first, so p never passes the
        // end.
        if (size_t(end - p) < len)
            return fail(why, "TLV past the end");
        // The status TLVs belong to CCMs, the reply ingress TLV to linktrace replies.
        if (type == TLV_PORT_STATUS && len >= 1 && f->opcode == CFM_CCM)
            f->port_status = p[0];
        else if (type == TLV_IF_STATUS && len >= 1 && f->opcode == CFM_CCM)
            f->if_status = p[0];
        else if (type == TLV_REPLY_INGRESS && len >= 7 && f->opcode == CFM_LTR) {
            f->ingress_action = p[0];
            std::copy(p + 1, p + 7, f->ingress_mac.begin());
        }
        // Unknown types, and known ones too short or in another opcode's frame, are stepped over
        // without an error. When a type is repeated, the last one wins.
        p += len;
    }
    return fail(why, "no End TLV");
}

}  // namespace

CfmMac cfm_ccm_group(uint8_t level) { return {0x01, 0x80, 0xc2, 0x00, 0x00, uint8_t(0x30 + (level & 7))}; }
// Level 3 gives a last byte of 0x3b here and 0x33 for CCMs; the mask keeps the two ranges of eight
// apart.
CfmMac cfm_ltm_group(uint8_t level) { return {0x01, 0x80, 0xc2, 0x00, 0x00, uint8_t(0x38 + (level & 7))}; }

std::vector<uint8_t> cfm_frame_build(const CfmFrame &f)
{
    const uint8_t offset = first_tlv_offset(f.opcode);
    // An empty vector is the only sign of a refused frame.
    if (offset == 0 || f.level > 7 || f.vid > 4094)
        return {};
    std::vector<uint8_t> out;
    put_mac(out, f.dst);
    put_mac(out, f.src);
    if (f.vid != 0) {
        put_u16(out, VLAN_TPID);
        // Priority 5 on VLAN 100 gives 5 << 13 | 100 = 0xa064; bit 12 stays clear. VLAN 0 stands
        // for an untagged frame, whose priority is not sent.
        put_u16(out, uint16_t((f.pcp & 7) << 13 | f.vid));
    }
    put_u16(out, CFM_ETHERTYPE);
    out.push_back(uint8_t(f.level << 5));  // version 0
    out.push_back(f.opcode);
    out.push_back(f.flags);
    out.push_back(offset);
    put_u32(out, f.sequence);
    switch (f.opcode) {
    case CFM_CCM:
        if (f.mep_id == 0 || f.mep_id > MAX_MEP_ID)
            return {};
        put_u16(out, f.mep_id);
        if (!put_maid(out, f))
            return {};
        out.resize(out.size() + Y1731_RESERVED, 0);
        // A status of 0 means none is known, and its TLV is left out.
        if (f.port_status != 0)
            put_tlv(out, TLV_PORT_STATUS, {f.port_status});
        if (f.if_status != 0)
            put_tlv(out, TLV_IF_STATUS, {f.if_status});
        break;
    case CFM_LTM: {
        out.push_back(f.ttl);
        put_mac(out, f.original);
        put_mac(out, f.target);
        std::vector<uint8_t> egress = {0, 0};
        egress.insert(egress.end(), f.src.begin(), f.src.end());
        put_tlv(out, TLV_LTM_EGRESS, egress);
        break;
    }
    case CFM_LTR: {
        out.push_back(f.ttl);
        out.push_back(f.relay_action);
        // Two 8-byte identifiers: the first all zero, the second two zero bytes and the source
        // address.
        std::vector<uint8_t> egress(8, 0);
        egress.insert(egress.end(), {0, 0});
        egress.insert(egress.end(), f.src.begin(), f.src.end());
        put_tlv(out, TLV_LTR_EGRESS, egress);
        if (f.ingress_action != 0) {
            std::vector<uint8_t> ingress = {f.ingress_action};
            ingress.insert(ingress.end(), f.ingress_mac.begin(), f.ingress_mac.end());
            put_tlv(out, TLV_REPLY_INGRESS, ingress);
        }
        break;
    }
    default: break;  // loopback: no fixed field beyond the transaction
    }
    out.push_back(TLV_END);
    return out;
}

// The frame is reset first and filled as the checks pass, so after a false return it may be partly
// set. The reason is written only on failure, and why must not be null.
bool cfm_frame_parse(const uint8_t *data, size_t size, CfmFrame *f, std::string *why)
{
    *f = CfmFrame();
    if (size < ETH_HEADER)
        return fail(why, "short Ethernet header");
    std::copy(data, data + 6, f->dst.begin());
    std::copy(data + 6, data + 12, f->src.begin());
    size_t at = 12;
    if (be_get16(data + at) == VLAN_TPID) {
        if (size < ETH_HEADER + TAG)
            return fail(why, "short VLAN tag");
        uint16_t tci = be_get16(data + at + 2);
        f->pcp = uint8_t(tci >> 13);
        f->vid = tci & 0x0fff;
        // Only one tag is taken off; a second one fails the ethertype check.
        at += TAG;
    }
    if (be_get16(data + at) != CFM_ETHERTYPE)
        return fail(why, "not a CFM ethertype");
    at += 2;
    const uint8_t *pdu = data + at, *end = data + size;
    if (size_t(end - pdu) < CFM_HEADER)
        return fail(why, "short CFM header");
    f->level = pdu[0] >> 5;  // the version bits are not looked at: a later one keeps these fields
    f->opcode = pdu[1];
    f->flags = pdu[2];
    const uint8_t least = first_tlv_offset(f->opcode), offset = pdu[3];
    if (least == 0)
        return fail(why, "unknown opcode");
    if (offset < least)
        return fail(why, "first TLV offset too small");
    // Together with the least offset, this keeps every fixed-field read below inside the frame.
    if (size_t(end - pdu) < CFM_HEADER + size_t(offset))
        return fail(why, "first TLV offset past the end");
    const uint8_t *p = pdu + CFM_HEADER;
    f->sequence = be_get32(p);
    switch (f->opcode) {
    case CFM_CCM:
        f->mep_id = be_get16(p + 4);
        if (f->mep_id == 0 || f->mep_id > MAX_MEP_ID)
            return fail(why, "MEP id");
        if (!read_maid(p + 6, f, why))
            return false;
        break;
    case CFM_LTM:
        f->ttl = p[4];
        std::copy(p + 5, p + 11, f->original.begin());
        std::copy(p + 11, p + 17, f->target.begin());
        break;
    case CFM_LTR:
        f->ttl = p[4];
        f->relay_action = p[5];
        break;
    default: break;
    }
    // The TLVs start where the sender's offset says, so extra fixed bytes beyond the known ones
    // are skipped.
    return read_tlvs(pdu + CFM_HEADER + offset, end, f, why);
}
