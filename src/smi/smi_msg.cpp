// The switching daemons' message format: the 8-byte header, the mask-selected TLV bodies
// of every message kind (one table-driven codec), the status, service and alarm bodies and
// the header dump.
#include "smi/smi.h"

#include "util/bytes.h"

#include <cstdio>
#include <cstring>

// Offset and record size come from the struct itself, so reordering or resizing a member needs no
// table edit. Both are cast to 16 bits, so a member must start below byte 65536 of its record.
#define FIELDL(rec, member, tag, second, form, wire, length)                                             \
    { tag, second, form, uint16_t(offsetof(rec, member)), uint16_t(sizeof(rec::member)), wire, length }
// Length 0 tells encode_field to compute the length field as wire size plus TLV header.
#define FIELD(rec, member, tag, second, form, wire) FIELDL(rec, member, tag, second, form, wire, 0)
// The width in memory comes from sizeof and the width on the wire from the last argument. The two
// may differ, and load_int and put_wire bridge them.
#define INT(rec, member, tag, wire) FIELD(rec, member, tag, 0, SMI_FIELD_INT, wire)
#define INT2(rec, member, tag, wire) FIELD(rec, member, tag, 1, SMI_FIELD_INT, wire)
// The wire size is the whole array, so a text field takes the same room whatever the string's
// length.
#define TEXT(rec, member, tag) FIELD(rec, member, tag, 0, SMI_FIELD_TEXT, uint16_t(sizeof(rec::member)))
#define BLOCK(rec, member, tag) FIELD(rec, member, tag, 0, SMI_FIELD_BLOCK, uint16_t(sizeof(rec::member)))
#define BLOCK2(rec, member, tag) FIELD(rec, member, tag, 1, SMI_FIELD_BLOCK, uint16_t(sizeof(rec::member)))
#define TEXT2(rec, member, tag) FIELD(rec, member, tag, 1, SMI_FIELD_TEXT, uint16_t(sizeof(rec::member)))
// The spanning-tree message: integers carried as four bytes (the VLAN id as two) under the
// length field of their record width.
#define MINT(member, tag, length) FIELDL(smi_mstp_msg, member, tag, 0, SMI_FIELD_INT, 4, length)
// A length field of 6 claims two value bytes, yet four follow. The decoder therefore steps over
// integers by their wire size and not by this length.
#define MSINT(member, tag) FIELDL(smi_mstp_msg, member, tag, 0, SMI_FIELD_SINT, 4, 6)
// Same as MINT but looked up under the second mask, where tag numbers start again from 0.
#define MINT2(member, tag, length) FIELDL(smi_mstp_msg, member, tag, 1, SMI_FIELD_INT, 4, length)
// The row count is taken with sizeof, so table must be a real array and not a pointer. A new row
// is picked up without further edits.
#define KIND(name, rec, table, two, min) \
    { name, table, sizeof(table) / sizeof(table[0]), sizeof(rec), two, min }

namespace {

// Indexed by module number, in the same order as MODULE_PROTOCOLS below. A new module needs an
// entry at the same position in both arrays.
const char *const MODULE_SOCKETS[] = {"/tmp/.nsmapiserv", "/tmp/.lacpapiserv", "/tmp/.mstpapiserv",
                                      "/tmp/.rmonapiserv", "/tmp/.onmapiserv"};
const int MODULE_PROTOCOLS[] = {SMI_PROTOCOL_NSM, SMI_PROTOCOL_LACP, SMI_PROTOCOL_MSTP, SMI_PROTOCOL_RMON,
                                SMI_PROTOCOL_ONM};

// Row order has no effect on the wire: encode_mask walks the mask bits upwards and finds each row
// by tag. What must hold is that a tag appears once per mask, because find_field returns the first
// match.
const smi_field IF_FIELDS[] = {
    TEXT(smi_if_msg, ifname, 0),
    TEXT(smi_if_msg, bridge_name, 12),
    INT(smi_if_msg, mtu, 1, 4),
    INT(smi_if_msg, bandwidth, 2, 4),
    INT(smi_if_msg, autoneg, 4, 4),
    BLOCK(smi_if_msg, hw_addr, 5),
    INT(smi_if_msg, proto_state, 8, 4),
    INT(smi_if_msg, flags, 3, 4),
    INT(smi_if_msg, multicast, 7, 4),
    INT(smi_if_msg, duplex, 6, 4),
    INT(smi_if_msg, change, 9, 1),
    BLOCK(smi_if_msg, stats, 10),
    INT(smi_if_msg, mdix, 11, 1),
    INT(smi_if_msg, vid, 13, 2),
    INT(smi_if_msg, forward, 14, 1),
    INT(smi_if_msg, mac_mode, 29, 1),
    INT(smi_if_msg, priority, 30, 1),
    INT(smi_if_msg, spare16, 16, 1),
    BLOCK(smi_if_msg, info, 15),
    INT(smi_if_msg, topology, 17, 1),
    INT(smi_if_msg, bridge_type, 18, 1),
    INT(smi_if_msg, non_configure, 19, 1),
    INT(smi_if_msg, non_switching, 21, 1),
    INT(smi_if_msg, egress_mode, 20, 1),
    INT(smi_if_msg, stp_disable, 22, 1),
    INT(smi_if_msg, agg_mode, 23, 1),
    INT(smi_if_msg, agg_key, 24, 4),
    INT(smi_if_msg, dot1q, 25, 1),
    INT(smi_if_msg, dtag_mode, 26, 1),
    INT(smi_if_msg, exist, 27, 1),
    INT(smi_if_msg, learning, 28, 1),
    INT2(smi_if_msg, phy_state, 0, 4),
    INT2(smi_if_msg, agg_count, 1, 4),
    INT2(smi_if_msg, ifindex, 3, 4),
    BLOCK2(smi_if_msg, agg_members, 2),
    INT2(smi_if_msg, port_id, 4, 1),
    INT2(smi_if_msg, oper_status, 5, 4),
    INT2(smi_if_msg, autoneg_mode, 6, 4),
    INT2(smi_if_msg, jumbo_mode, 7, 4),
};

// One mask is enough here, so no second-mask rows appear. Tag 12 has no row: the encoder skips
// that bit and the decoder steps over such a field.
const smi_field VLAN_FIELDS[] = {
    TEXT(smi_vlan_msg, bridge_name, 0),
    TEXT(smi_vlan_msg, vlan_name, 1),
    TEXT(smi_vlan_msg, ifname, 7),
    INT(smi_vlan_msg, state, 3, 1),
    INT(smi_vlan_msg, vlan_type, 4, 1),
    INT(smi_vlan_msg, mode, 5, 1),
    INT(smi_vlan_msg, sub_mode, 6, 1),
    INT(smi_vlan_msg, frame_type, 8, 4),
    INT(smi_vlan_msg, ingress_filter, 9, 1),
    INT(smi_vlan_msg, egress_type, 10, 1),
    BLOCK(smi_vlan_msg, vlan_bmp, 11),
    BLOCK(smi_vlan_msg, vlan_info, 13),
    BLOCK(smi_vlan_msg, if_info, 14),
    BLOCK(smi_vlan_msg, bridge_record, 15),
    INT(smi_vlan_msg, protocol, 16, 1),
    INT(smi_vlan_msg, processing, 17, 1),
    BLOCK(smi_vlan_msg, egress_bmp, 18),
    INT(smi_vlan_msg, vid, 2, 4),
    BLOCK(smi_vlan_msg, port_bmp, 19),
    INT(smi_vlan_msg, ether_type, 20, 2),
    INT(smi_vlan_msg, word21, 21, 4),
    INT(smi_vlan_msg, add_option, 22, 4),
    INT(smi_vlan_msg, first_vid, 23, 4),
    INT(smi_vlan_msg, last_vid, 24, 4),
    TEXT(smi_vlan_msg, version, 25),
    INT(smi_vlan_msg, load_balancing, 26, 4),
    INT(smi_vlan_msg, trunk_mask, 27, 4),
    INT(smi_vlan_msg, mulag, 28, 4),
};

// The same tag can mean different members in the two masks. Tag 9 is bridge_priority in the first
// and bridge_bpdu_filter in the second, so a wrong mask sends a valid field with the wrong
// meaning.
const smi_field MSTP_FIELDS[] = {
    TEXT(smi_mstp_msg, ifname, 0),
    TEXT(smi_mstp_msg, bridge_name, 1),
    MINT(tx_hold_count, 25, 5),
    MINT(instance, 4, 8),
    MINT(timeout_enable, 27, 8),
    MINT(bridge_guard, 26, 8),
    MINT2(bridge_bpdu_filter, 9, 8),
    FIELDL(smi_mstp_msg, vid, 2, 0, SMI_FIELD_INT, 2, 6),
    MINT(revision, 30, 6),
    MINT(port_priority, 18, 6),
    MINT(timeout_interval, 28, 8),
    MSINT(msti_port_priority, 29),
    MINT(ageing_time, 3, 8),
    MINT(hello_time, 5, 8),
    MINT(max_age, 6, 8),
    MINT(edge, 7, 8),
    MINT(port_version, 8, 8),
    MINT(port_hello_time, 17, 8),
    MINT(bridge_priority, 9, 8),
    MINT(msti_bridge_priority, 10, 8),
    MINT(forward_delay, 11, 8),
    MINT(msti_path_cost, 12, 8),
    MINT(msti_restricted_role, 13, 8),
    MSINT(restricted_role, 19),
    MINT(msti_restricted_tcn, 14, 8),
    MSINT(restricted_tcn, 20),
    MINT(p2p, 15, 8),
    MINT(path_cost, 16, 8),
    MINT2(max_hops, 0, 8),
    MINT(root_guard, 21, 8),
    MINT(port_bpdu_filter, 22, 5),
    MINT(bpdu_guard, 24, 5),
    MINT(bridge_forward, 23, 8),
    MINT2(auto_edge, 1, 8),
    TEXT2(smi_mstp_msg, region_name, 2),
    BLOCK2(smi_mstp_msg, bridge_details, 3),
    BLOCK2(smi_mstp_msg, port_details, 4),
    BLOCK2(smi_mstp_msg, instance_details, 5),
    BLOCK2(smi_mstp_msg, msti_port_details, 6),
    BLOCK2(smi_mstp_msg, bridge_record, 7),
    // Second-mask bit 8, the MAC address text, is never carried.
    MINT2(bridge_status, 10, 8),
    BLOCK2(smi_mstp_msg, vlan_bmp, 11),
    MINT2(word12, 12, 8),
};

// Blocks such as pmap and cmap travel as raw copies of the struct members. Changing their layout
// changes the wire format, and their inner integers are not byte-swapped here.
const smi_field QOS_FIELDS[] = {
    INT(smi_qos_msg, global_flag, 29, 4),
    TEXT(smi_qos_msg, pmap_name, 1),
    TEXT(smi_qos_msg, cmap_name, 3),
    BLOCK(smi_qos_msg, pmap_names, 26),
    INT(smi_qos_msg, traffic_type, 5, 4),
    INT(smi_qos_msg, rate, 8, 4),
    INT(smi_qos_msg, global_status, 0, 1),
    INT(smi_qos_msg, cbs, 11, 4),
    INT(smi_qos_msg, ebs, 12, 4),
    TEXT(smi_qos_msg, ifname, 14),
    TEXT(smi_qos_msg, bridge_name, 30),
    INT(smi_qos_msg, user_priority, 15, 4),
    INT(smi_qos_msg, regen_priority, 17, 4),
    INT(smi_qos_msg, queue, 19, 1),
    INT(smi_qos_msg, cos, 18, 1),
    INT(smi_qos_msg, vlan_priority, 16, 1),
    INT(smi_qos_msg, dscp, 27, 1),
    INT(smi_qos_msg, force_trust_cos, 20, 1),
    INT(smi_qos_msg, vid, 22, 2),
    INT(smi_qos_msg, queue_weight, 24, 1),
    BLOCK2(smi_qos_msg, cos_queue, 1),
    INT(smi_qos_msg, scheduling, 13, 1),
    BLOCK2(smi_qos_msg, weights, 0),
    BLOCK(smi_qos_msg, pmap, 2),
    BLOCK(smi_qos_msg, cmap, 4),
    INT(smi_qos_msg, match_mode, 6, 1),
    INT(smi_qos_msg, rate_unit, 7, 1),
    INT(smi_qos_msg, exceed_action, 9, 1),
    INT(smi_qos_msg, fc_mode, 10, 1),
    INT(smi_qos_msg, trust_state, 28, 1),
    INT(smi_qos_msg, frame_type, 21, 1),
    INT(smi_qos_msg, vlan_pri_override, 23, 1),
    INT2(smi_qos_msg, da_pri_override, 4, 1),
    INT(smi_qos_msg, direction, 25, 1),
    BLOCK2(smi_qos_msg, dscp_queue, 2),
    INT2(smi_qos_msg, first, 3, 4),
};

// Tag 2 is unassigned and is skipped in both directions.
const smi_field FC_FIELDS[] = {
    INT(smi_fc_msg, tx_pause, 4, 4),
    INT(smi_fc_msg, rx_pause, 3, 4),
    TEXT(smi_fc_msg, ifname, 0),
    INT(smi_fc_msg, direction, 1, 4),
};

const smi_field MIRROR_FIELDS[] = {
    TEXT(smi_mirror_msg, source, 0),
    TEXT(smi_mirror_msg, destination, 1),
    INT(smi_mirror_msg, direction, 2, 4),
};

// Tag 15 has no row. The sub-records are copied whole, so the size of each struct member is also
// its size on the wire.
const smi_field ALARM_FIELDS[] = {
    INT(api_msg_alarm, module, 0, 4),
    INT(api_msg_alarm, alarm_id, 1, 4),
    INT(api_msg_alarm, detail, 2, 4),
    TEXT(api_msg_alarm, text, 3),
    BLOCK(api_msg_alarm, sub4, 4),
    BLOCK(api_msg_alarm, sub5, 5),
    BLOCK(api_msg_alarm, stp_role, 6),
    BLOCK(api_msg_alarm, sub7, 7),
    BLOCK(api_msg_alarm, loc, 8),
    BLOCK(api_msg_alarm, vlan_port, 9),
    BLOCK(api_msg_alarm, sub10, 10),
    BLOCK(api_msg_alarm, sub11, 11),
    BLOCK(api_msg_alarm, shutdown, 20),
    BLOCK(api_msg_alarm, sub21, 21),
    BLOCK(api_msg_alarm, cfm_ping, 12),
    BLOCK(api_msg_alarm, cfm_xconnect, 14),
    BLOCK(api_msg_alarm, cfm_mep, 16),
    BLOCK(api_msg_alarm, cfm_xconnect2, 17),
    INT(api_msg_alarm, value13, 13, 4),
    INT(api_msg_alarm, cfm_value, 18, 4),
    BLOCK(api_msg_alarm, cfm_linktrace, 19),
};

// A linear search by tag and mask. The null result is not an error for the callers: the encoder
// leaves the bit out and the decoder skips the value.
const smi_field *find_field(const smi_kind *kind, unsigned tag, bool second)
{
    for (size_t i = 0; i < kind->count; ++i)
        if (kind->fields[i].tag == tag && (kind->fields[i].second != 0) == second)
            return &kind->fields[i];
    return nullptr;
}

// Reads a member in host byte order and zero-extends it. memcpy is used because p is a plain byte
// pointer with no alignment promise. Any size other than 1 or 2 is read as four bytes.
uint32_t load_int(const uint8_t *p, uint16_t size)
{
    switch (size) {
    case 1: return *p;
    case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    default: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    }
}

// The counterpart of load_int. High bits that do not fit are dropped: storing 0x12345 in a
// two-byte member leaves 0x2345.
void store_int(uint8_t *p, uint16_t size, uint32_t v)
{
    switch (size) {
    case 1: *p = uint8_t(v); break;
    case 2: { uint16_t s = uint16_t(v); std::memcpy(p, &s, 2); break; }
    default: std::memcpy(p, &v, 4); break;
    }
}

// Writes big-endian, filling from the last byte back. With wire 2 and v 0x0102, p[1] becomes 0x02
// and p[0] becomes 0x01. A wire size below the value's width drops the high bytes, and a larger
// one pads with zeros.
void put_wire(uint8_t *p, uint16_t wire, uint32_t v)
{
    // The index is signed so that the loop can end below zero.
    for (int i = wire - 1; i >= 0; --i) {
        p[i] = uint8_t(v);
        v >>= 8;
    }
}

// Inverse of put_wire: the bytes 0x01 0x02 give 0x0102. The result holds 32 bits, so wire must not
// exceed 4 or leading bytes are shifted out.
uint32_t get_wire(const uint8_t *p, uint16_t wire)
{
    uint32_t v = 0;
    for (uint16_t i = 0; i < wire; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Moves the cursor and shrinks the remaining size together, so the two stay in step. The caller
// must have checked n against *size first, because the 16-bit subtraction would wrap.
void advance(uint8_t **pnt, uint16_t *size, uint16_t n)
{
    *pnt += n;
    *size = uint16_t(*size - n);
}

// Writes one TLV and returns its full size including the header, or -1 with nothing written and
// the cursor unmoved.
int encode_field(const smi_field *f, uint8_t **pnt, uint16_t *size, const uint8_t *rec)
{
    // Header and value are checked together, before the first byte goes out, so a field is never
    // half written.
    if (*size < SMI_TLV_HEADER_SIZE + f->wire)
        return -1;
    uint8_t *p = *pnt;
    be_put16(p, f->tag);
    // A fixed length from the table wins over the computed one. For tx_hold_count it is 5 although
    // four value bytes follow. The cursor still moves by the true size.
    be_put16(p + 2, f->length_field != 0 ? f->length_field : uint16_t(f->wire + SMI_TLV_HEADER_SIZE));
    p += SMI_TLV_HEADER_SIZE;
    const uint8_t *v = rec + f->offset;
    if (f->form == SMI_FIELD_INT) {
        put_wire(p, f->wire, load_int(v, f->size));
    } else if (f->form == SMI_FIELD_SINT) {
        // Sign-extends a narrow member by shifting its sign bit to bit 31 and back. For a two-byte
        // -1, raw is 0xFFFF and shift is 16: 0xFFFF0000 shifted back arithmetically gives
        // 0xFFFFFFFF. A four-byte member has shift 0 and passes unchanged.
        uint32_t raw = load_int(v, f->size);
        unsigned shift = 32 - 8 * unsigned(f->size < 4 ? f->size : 4);
        put_wire(p, f->wire, uint32_t(int32_t(raw << shift) >> shift));
    } else {
        // Text and block rows have wire equal to the member's size, so this copy stays inside the
        // member.
        std::memcpy(p, v, f->wire);
        // The terminator is forced in the output, not in the record. A text that fills its whole
        // array loses its last character on the wire.
        if (f->form == SMI_FIELD_TEXT)
            p[f->wire - 1] = '\0';
    }
    advance(pnt, size, uint16_t(SMI_TLV_HEADER_SIZE + f->wire));
    return SMI_TLV_HEADER_SIZE + f->wire;
}

// Writes the fields whose bits are set, in ascending bit order, and returns the bytes written. On
// -1 the fields before the failing one are already in the buffer and the cursor has moved past
// them.
int encode_mask(const smi_kind *kind, bool second, uint32_t mask, uint8_t **pnt, uint16_t *size, const uint8_t *rec)
{
    int total = 0;
    for (unsigned bit = 0; bit < 32; ++bit) {
        if (!(mask & (1u << bit)))
            continue;
        // In a kind with one mask this bit gets no special treatment and goes through the table
        // lookup like the rest.
        if (!second && bit == SMI_MARKER_BIT && kind->two_masks) {
            // The marker: the fields after it are those of the second mask.
            if (*size < SMI_TLV_HEADER_SIZE)
                return -1;
            // A first-mask tag above the marker bit would be written after the marker and decoded
            // as a second-mask tag, so such rows must not be added to a two-mask kind.
            be_put16(*pnt, SMI_MARKER_BIT);
            // The length claims one value byte, but none is written and the cursor moves by the
            // header alone. smi_kind_decode relies on this.
            be_put16(*pnt + 2, SMI_TLV_HEADER_SIZE + 1);
            advance(pnt, size, SMI_TLV_HEADER_SIZE);
            total += SMI_TLV_HEADER_SIZE;
            continue;
        }
        const smi_field *f = find_field(kind, bit, second);
        // A set bit without a row produces no bytes and no error.
        if (f == nullptr)
            continue;
        int n = encode_field(f, pnt, size, rec);
        if (n < 0)
            return -1;
        total += n;
    }
    return total;
}

}  // namespace

// An unknown module gives a null path, which the caller must test before using it.
const char *smi_module_socket_path(int module)
{
    return module >= 0 && module < SMI_AC_MAX ? MODULE_SOCKETS[module] : nullptr;
}

// Returns 0 for a module out of range.
int smi_module_protocol(int module) { return module >= 0 && module < SMI_AC_MAX ? MODULE_PROTOCOLS[module] : 0; }

// The flag before the minimum body size says whether the record starts with two mask words or one.
// It must agree with the struct, since the codec reads the masks by position.
const smi_kind smi_if_kind = KIND("interface", smi_if_msg, IF_FIELDS, true, 4);
const smi_kind smi_vlan_kind = KIND("vlan", smi_vlan_msg, VLAN_FIELDS, false, 4);
const smi_kind smi_mstp_kind = KIND("spanning-tree", smi_mstp_msg, MSTP_FIELDS, true, 4);
const smi_kind smi_qos_kind = KIND("qos", smi_qos_msg, QOS_FIELDS, true, 4);
const smi_kind smi_fc_kind = KIND("flow-control", smi_fc_msg, FC_FIELDS, false, 4);
const smi_kind smi_mirror_kind = KIND("port-mirroring", smi_mirror_msg, MIRROR_FIELDS, false, 4);
// The alarm body is refused below 12 bytes, where the other kinds accept 4.
const smi_kind smi_alarm_kind = KIND("alarm", api_msg_alarm, ALARM_FIELDS, false, 12);

// The length is written as the caller set it and is not computed here, so it must be known before
// this call, or the header rewritten once the body is done.
int smi_msg_encode_header(uint8_t **pnt, uint16_t *size, const smi_msg_header *header)
{
    if (*size < SMI_MSG_HEADER_SIZE)
        return -1;
    be_put16(*pnt, header->type);
    be_put16(*pnt + 2, header->length);
    be_put32(*pnt + 4, header->message_id);
    advance(pnt, size, SMI_MSG_HEADER_SIZE);
    return SMI_MSG_HEADER_SIZE;
}

// Mirrors the encoder: type at byte 0, length at 2, message id at 4. On -1 neither the header nor
// the cursor is touched.
int smi_msg_decode_header(uint8_t **pnt, uint16_t *size, smi_msg_header *header)
{
    if (*size < SMI_MSG_HEADER_SIZE)
        return -1;
    header->type = be_get16(*pnt);
    header->length = be_get16(*pnt + 2);
    header->message_id = be_get32(*pnt + 4);
    advance(pnt, size, SMI_MSG_HEADER_SIZE);
    return SMI_MSG_HEADER_SIZE;
}

// Skips 0 when the counter wraps: 41 is followed by 42, and 0xFFFFFFFF by 1.
uint32_t smi_next_message_id(uint32_t current) { return current + 1 == 0 ? 1 : current + 1; }

// value_length excludes the header, so 4 is written as 8. Room is checked for the header alone;
// the caller still has to check room for the value it appends.
int smi_tlv_encode_header(uint8_t **pnt, uint16_t *size, uint16_t bit, uint16_t value_length)
{
    if (*size < SMI_TLV_HEADER_SIZE)
        return -1;
    be_put16(*pnt, bit);
    be_put16(*pnt + 2, uint16_t(value_length + SMI_TLV_HEADER_SIZE));
    advance(pnt, size, SMI_TLV_HEADER_SIZE);
    return SMI_TLV_HEADER_SIZE;
}

// The record must begin with its mask word, followed by the second one in a two-mask kind. Those
// bits alone decide what is sent; a member filled without its bit stays behind.
int smi_kind_encode(const smi_kind *kind, uint8_t **pnt, uint16_t *size, const void *record)
{
    // Room for one TLV header is demanded even when the mask is 0, in which case the result would
    // be 0 bytes.
    if (*size < SMI_TLV_HEADER_SIZE)
        return -1;
    const uint8_t *rec = static_cast<const uint8_t *>(record);
    uint32_t first = load_int(rec, 4);
    int a = encode_mask(kind, false, first, pnt, size, rec);
    if (a < 0)
        return -1;
    if (!kind->two_masks)
        return a;
    // The second mask is encoded whether or not the first has the marker bit. A caller that sets
    // second-mask bits must set the marker too, or the reader takes those tags for first-mask
    // ones.
    int b = encode_mask(kind, true, load_int(rec + 4, 4), pnt, size, rec);
    return b < 0 ? -1 : a + b;
}

// Reads TLVs until the body is used up, storing known fields and setting their mask bits. Bits are
// added to what the record already holds, so start from a cleared record if the masks are to
// describe this message alone. On -1 the record may be partly filled.
int smi_kind_decode(const smi_kind *kind, uint8_t **pnt, uint16_t *size, void *record)
{
    if (*size < kind->min_body)
        return -1;
    uint8_t *rec = static_cast<uint8_t *>(record);
    bool second = false;
    int consumed = 0;
    while (*size > 0) {
        // One to three bytes left over cannot hold a header, so the body is rejected.
        if (*size < SMI_TLV_HEADER_SIZE)
            return -1;
        uint16_t tag = be_get16(*pnt);
        uint16_t length = be_get16(*pnt + 2);
        // The length counts the header itself. A smaller value would make value_length wrap
        // around.
        if (length < SMI_TLV_HEADER_SIZE)
            return -1;
        // This must come before the check of length against *size. The encoder gives the marker
        // length 5 with four bytes behind it, so a marker that ends the body would otherwise be
        // refused.
        if (kind->two_masks && !second && tag == SMI_MARKER_BIT) {
            // No value follows the marker, whatever its length field says.
            store_int(rec, 4, load_int(rec, 4) | (1u << SMI_MARKER_BIT));
            second = true;
            advance(pnt, size, SMI_TLV_HEADER_SIZE);
            consumed += SMI_TLV_HEADER_SIZE;
            continue;
        }
        if (length > *size)
            return -1;
        uint16_t value_length = uint16_t(length - SMI_TLV_HEADER_SIZE);
        const uint8_t *v = *pnt + SMI_TLV_HEADER_SIZE;
        // Tags from 32 up have no mask bit and are not looked up, which also keeps the shift by
        // tag below in range. Unknown tags are stepped over by their length.
        const smi_field *f = tag < 32 ? find_field(kind, tag, second) : nullptr;
        uint16_t step = length;
        if (f != nullptr) {
            uint8_t *dst = rec + f->offset;
            if (f->form == SMI_FIELD_INT || f->form == SMI_FIELD_SINT) {
                // The wire size is compared with the bytes left and not with value_length, because
                // spanning-tree integers declare less than they carry. A tx_hold_count TLV says 5
                // but takes 8 bytes, so the step is 8.
                if (*size - SMI_TLV_HEADER_SIZE < f->wire)
                    return -1;
                store_int(dst, f->size, get_wire(v, f->wire));
                step = uint16_t(SMI_TLV_HEADER_SIZE + f->wire);
            } else if (f->form == SMI_FIELD_TEXT) {
                // The value need not be terminated, so the scan is bounded by its length. The copy
                // is then cut to leave room for the terminator: 30 characters for a 20-byte member
                // store 19 and a zero.
                size_t n = strnlen(reinterpret_cast<const char *>(v), value_length);
                n = n < size_t(f->size - 1) ? n : size_t(f->size - 1);
                std::memcpy(dst, v, n);
                dst[n] = '\0';
            } else {
                // A short block leaves the rest of the member as it was. The surplus of a long one
                // is ignored, though step still covers it.
                std::memcpy(dst, v, value_length < f->size ? value_length : f->size);
            }
            // The bit is set after the value has been stored, so the masks tell the caller which
            // fields arrived.
            uint8_t *mask = second ? rec + 4 : rec;
            store_int(mask, 4, load_int(mask, 4) | (1u << tag));
        }
        advance(pnt, size, step);
        consumed += step;
    }
    // On success this equals the size passed in, since the loop ends with nothing left.
    return consumed;
}

// Typed wrappers bind each record type to its kind, so the void pointer of the generic codec
// cannot be paired with the wrong table by a caller.
#define KIND_CODEC(prefix, type, kind)                                                                     \
    int prefix##_encode(uint8_t **pnt, uint16_t *size, const type *msg)                                  \
    {                                                                                                      \
        return smi_kind_encode(&kind, pnt, size, msg);                                                     \
    }                                                                                                      \
    int prefix##_decode(uint8_t **pnt, uint16_t *size, type *msg) { return smi_kind_decode(&kind, pnt, size, msg); }

KIND_CODEC(smi_if, smi_if_msg, smi_if_kind)
KIND_CODEC(smi_vlan, smi_vlan_msg, smi_vlan_kind)
KIND_CODEC(smi_mstp, smi_mstp_msg, smi_mstp_kind)
KIND_CODEC(smi_qos, smi_qos_msg, smi_qos_kind)
KIND_CODEC(smi_fc, smi_fc_msg, smi_fc_kind)
KIND_CODEC(smi_mirror, smi_mirror_msg, smi_mirror_kind)
KIND_CODEC(smi_alarm, api_msg_alarm, smi_alarm_kind)

int smi_status_encode(uint8_t **pnt, uint16_t *size, const smi_status_msg *msg)
{
    // The status body has a fixed size: the code and the full text array, however short the text
    // is.
    if (*size < 4 + SMI_STATUS_TEXT_SIZE)
        return -1;
    be_put32(*pnt, uint32_t(msg->status_code));
    std::memcpy(*pnt + 4, msg->text, SMI_STATUS_TEXT_SIZE);
    (*pnt)[4 + SMI_STATUS_TEXT_SIZE - 1] = '\0';
    advance(pnt, size, 4 + SMI_STATUS_TEXT_SIZE);
    return 4 + SMI_STATUS_TEXT_SIZE;
}

// More lenient than the encoder: a body with a shortened text is accepted, as long as it has 8
// bytes in all.
int smi_status_decode(uint8_t **pnt, uint16_t *size, smi_status_msg *msg)
{
    if (*size < 8)
        return -1;
    msg->status_code = int32_t(be_get32(*pnt));
    uint16_t left = uint16_t(*size - 4);
    const char *text = reinterpret_cast<const char *>(*pnt + 4);
    // The scan stops at the end of the body or of the text array, whichever comes first. The next
    // line then reserves the last byte for the terminator.
    size_t n = strnlen(text, left < SMI_STATUS_TEXT_SIZE ? left : SMI_STATUS_TEXT_SIZE);
    n = n < SMI_STATUS_TEXT_SIZE - 1 ? n : SMI_STATUS_TEXT_SIZE - 1;
    std::memcpy(msg->text, text, n);
    msg->text[n] = '\0';
    // Saved before advance sets *size to 0. The whole body counts as consumed, including bytes
    // behind the text.
    int consumed = *size;
    advance(pnt, size, *size);
    return consumed;
}

// Takes the 16 fixed bytes (two 16-bit values and three 32-bit words), then walks the TLVs behind
// them for their framing without storing them. A bad TLV returns -1 after msg has been filled and
// the cursor moved.
int smi_service_decode(uint8_t **pnt, uint16_t *size, smi_service_msg *msg)
{
    if (*size < 16)
        return -1;
    msg->version = be_get16(*pnt);
    msg->reserved = be_get16(*pnt + 2);
    for (int i = 0; i < 3; ++i)
        msg->words[i] = be_get32(*pnt + 4 + 4 * i);
    int consumed = 16;
    advance(pnt, size, 16);
    while (*size > 0) {
        if (*size < SMI_TLV_HEADER_SIZE)
            return -1;
        uint16_t length = be_get16(*pnt + 2);
        // A length below the header size would let the walk stall or misread, and one above *size
        // would run past the body.
        if (length < SMI_TLV_HEADER_SIZE || length > *size)
            return -1;
        advance(pnt, size, length);
        consumed += length;
    }
    return consumed;
}

// ----- header dump

namespace {

// The position is the message type, 0 to 22. Inserting a name in the middle would shift those
// after it; NAMED carries on from 23.
const char *const LOW_NAMES[] = {
    "Service Request",       "Service Reply",           "Status message",         "Interface Start",
    "Interface set mtu",     "Interface get mtu",       "Interface set bw",       "Interface get bw",
    "Interface set flagup",  "Interface unset flagup",  "Interface set autoneg",  "Interface get autoneg",
    "Interface set hw addr", "Interface get hw addr",   "Interface set duplex",   "Interface get duplex",
    "Interface unset duplex", "Interface get brief",    "Interface set mcast",    "Interface get mcast",
    "Interface unset mcast", "Interface get change",    "Interface get statistics",
};

struct TypeName {
    uint16_t type;
    const char *name;
};

// Gaps are allowed, and a type missing here falls back to its band: 32 is reported as "Interface
// request".
const TypeName NAMED[] = {
    {23, "Interface clear statistics"}, {24, "Interface set mdix"}, {25, "Interface get mdix"},
    {26, "Interface get oper state"}, {27, "Interface set connector type"}, {28, "Interface set clock recovery"},
    {29, "Interface set autoneg mode"}, {30, "Interface set jumbo mode"}, {31, "Interface get info block"},
    {34, "Bridge add MAC priority override"}, {35, "Bridge delete MAC priority override"},
    {36, "Bridge flush dynamic entries"}, {37, "Bridge add"}, {38, "Bridge port add"},
    {39, "Bridge change type"}, {40, "Bridge get type"}, {41, "Bridge send name"}, {42, "Bridge port delete"},
    {43, "Port set non-configure"}, {44, "Port get non-configure"}, {45, "Port set learning"},
    {46, "Port get learning"}, {47, "Port set egress mode"}, {48, "Port set non-switching"},
    {49, "Port get non-switching"}, {50, "Interface get flags"}, {51, "Interface attach aggregator"},
    {52, "Interface send name"}, {53, "Interface send fe1"}, {54, "Port set dot1q"}, {55, "Port get dot1q"},
    {56, "Port set dtag mode"}, {57, "Port get dtag mode"}, {58, "Bridge port exists"}, {59, "Bridge exists"},
    {60, "Interface PHY power down"}, {61, "Interface get PHY power down"}, {62, "Warm restart done"},
    {63, "LACP add static aggregator"}, {64, "Interface delete static aggregator"},
    {65, "Interface get aggregate members"}, {66, "Interface get aggregate count"},
    {67, "Interface get parent name"}, {68, "Interface get aggregation mode"}, {69, "Interface get ifindex"},
    {70, "Interface get name by port"}, {71, "Interface get key port"}, {72, "Interface get actual duplex"},
    {73, "Interface get actual bandwidth"}, {97, "Port force default VLAN"}, {99, "Port set port-based VLAN"},
    {102, "Port set S-VLAN ether type"}, {108, "Port get port-based VLAN"}, {109, "Get version"},
    {112, "Port unset force default VLAN"}, {489, "Port add flow control"}, {490, "Port delete flow control"},
    {491, "Port get flow control statistics"}, {492, "Port get flow control status"},
    {495, "Set interface mirror"}, {496, "Clear interface mirror"}, {497, "Get interface mirror direction"},
    {498, "Get interface mirror source"}, {499, "Get interface mirror destination"}, {501, "Alarm message"},
};

// Both bounds are inclusive.
struct BandName {
    uint16_t low, high;
    const char *name;
};

const BandName BANDS[] = {
    {4, 73, "Interface request"}, {76, 115, "VLAN request"}, {118, 194, "Spanning-tree request"},
    {197, 265, "RMON request"}, {289, 319, "LLDP request"}, {369, 419, "CFM request"},
    {440, 486, "QoS request"}, {489, 492, "Flow-control request"}, {495, 499, "Port-mirroring request"},
};

}  // namespace

// Looks from the most specific to the most general: the dense table, the exact names, the bands.
// The result is a string literal that the caller must not free.
const char *smi_msg_type_name(unsigned type)
{
    if (type < sizeof LOW_NAMES / sizeof LOW_NAMES[0])
        return LOW_NAMES[type];
    // Numbers above 502 are "Unknown", while unassigned ones up to it, such as 74 or 500, end as
    // "Unused message".
    if (type > 502)
        return "Unknown";
    // Exact names must be tried before the bands because they overlap: type 37 is "Bridge add"
    // here but lies in the 4 to 73 interface band.
    for (const TypeName &n : NAMED)
        if (n.type == type)
            return n.name;
    for (const BandName &b : BANDS)
        if (type >= b.low && type <= b.high)
            return b.name;
    return "Unused message";
}

// Output that does not fit is cut by snprintf and still terminated if out_size is above 0. The
// caller is not told about the cut.
void smi_header_dump_text(const smi_msg_header *header, char *out, size_t out_size)
{
    std::snprintf(out, out_size,
                  "API Message Header\n Message type: %s (%d)\n Message length: %d\n Message ID: 0x%08x\n",
                  smi_msg_type_name(header->type), header->type, header->length, header->message_id);
}
