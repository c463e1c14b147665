// VLAN requests of the NSM daemon carried in the VLAN message: the VLAN database, the
// VLANs of each port and its VLAN mode, control-protocol handling, a few bridge-wide
// switches and the dumps the daemon writes to files; and the readers of the VLAN bitmaps
// and records the daemon fills.
#include "smi/smi_internal.h"

#include "util/bytes.h"

namespace {

// Builds the VLAN requests for the daemon and decodes the bitmaps and packed records that come
// back. A request first runs its arguments through a SmiCheck and returns the check's rc if that
// is not 0, before any message is built. It then fills a VlanMsg and hands it, with a numeric
// request type, to send() or get(), which both end in smi_exchange. send() ignores the contents of
// the reply, while get() gives the reply to a callback that copies the wanted fields to the
// caller. Requests of the same shape share port_bitmap, range_request, set_value or tunneling.
constexpr size_t VLAN_NAME_MAX = SMI_BRIDGE_NAME_SIZE - 1;
// A name in double quotes keeps room for the quotes and the NUL.
constexpr size_t QUOTED_NAME_MAX = VLAN_NAME_MAX - 3;

// The setters return the message itself, so a request can be built in one expression. The number
// given to text() or with() belongs to the field being filled: 0 for the bridge name, 7 for the
// port name, 2 for the vid, 11 for the VLAN bitmap. Callers that write a field directly add its
// number themselves, so a new field needs both steps.
struct VlanMsg : SmiMsg<smi_vlan_msg, VlanMsg> {
    VlanMsg &bridge(const char *b) { return text(bridge_name, b, 0); }
    VlanMsg &port(const char *n) { return text(ifname, n, 7); }
    // The cast keeps only the low 16 bits, so callers check the range first. The one value passed
    // outside 1 to 4094 is the 0 of smi_vlan_get_default_vid.
    VlanMsg &id(int v)
    {
        vid = uint16_t(v);
        return with(2);
    }
    // Reads SMI_VLAN_BMP_SIZE bytes from b, whatever the number of VLANs set in it.
    VlanMsg &bmp(const uint8_t *b)
    {
        std::memcpy(vlan_bmp, b, SMI_VLAN_BMP_SIZE);
        return with(11);
    }
};

int send(smi_api_client *h, uint16_t type, const smi_vlan_msg &m)
{
    return smi_exchange(h, SMI_AC_NSM_MODULE, &smi_vlan_kind, type, m, [](const smi_vlan_msg &) {});
}

// A template, so that each caller can pass its own capturing lambda. Callers assign reply values
// only inside copy; their output stays as it was if copy does not run.
template <typename Copy> int get(smi_api_client *h, uint16_t type, const smi_vlan_msg &m, Copy copy)
{
    return smi_exchange(h, SMI_AC_NSM_MODULE, &smi_vlan_kind, type, m, copy);
}

// The optional VLAN name: too long for its field (-3 with the text), or with a blank too
// long to be quoted (-3, nothing printed). On success the text to send is in out.
void vlan_name_check(SmiCheck &c, const char *name, char *out)
{
    // Stops before strlen touches a name after an earlier check has failed. A null name also
    // returns here with out unwritten, so callers must test the name again before they copy from
    // out.
    if (c.rc != 0 || name == nullptr)
        return;
    size_t n = std::strlen(name);
    c.length(name, SMI_BRIDGE_NAME_SIZE);
    bool blank = std::strchr(name, ' ') != nullptr;
    // With n at most SMI_BRIDGE_NAME_SIZE - 4, the closing quote lands at index
    // SMI_BRIDGE_NAME_SIZE - 3 at the latest, and a zero byte still follows it.
    c.refuse_if(blank && n > QUOTED_NAME_MAX, SMI_ERR_NAME_LENGTH);
    if (c.rc != 0)
        return;
    // Zeroing the whole buffer ends the text and keeps stray stack bytes out of the message, since
    // callers copy the full field and not just the text.
    std::memset(out, 0, SMI_BRIDGE_NAME_SIZE);
    if (!blank) {
        std::memcpy(out, name, n);
        return;
    }
    out[0] = '"';
    std::memcpy(out + 1, name, n);
    out[n + 1] = '"';
}

// A bitmap request of a port whose reply carries the result bitmap.
int port_bitmap(smi_api_client *h, uint16_t type, const char *name, const uint8_t *vlan_bmp, const uint8_t *egress_bmp,
                uint8_t *result, bool with_egress)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    // out() serves as the pointer check for the input bitmaps too. egress_bmp is looked at only
    // with with_egress set, which lets the other callers pass nullptr for it.
    c.out(vlan_bmp);
    if (with_egress)
        c.out(egress_bmp);
    if (c.out(result).ifname(name).rc != 0)
        return c.rc;
    VlanMsg m;
    m.port(name).bmp(vlan_bmp);
    if (with_egress) {
        std::memcpy(m.egress_bmp, egress_bmp, SMI_VLAN_BMP_SIZE);
        m.with(18);
    }
    // The inputs were copied into m beforehand, so result may be the same buffer as vlan_bmp.
    return get(h, type, m, [&](const smi_vlan_msg &r) { std::memcpy(result, r.vlan_bmp, SMI_VLAN_BMP_SIZE); });
}

// Shared by adding and deleting a range. The state and the name are sent only when add is true; a
// delete passes 0 and nullptr for them, and its state is not checked, because 0 would fail the
// range of 1 to 2. In both cases the bitmap of the reply goes to result.
int range_request(smi_api_client *h, uint16_t type, const char *bridge, const char *vlan_name, int first, int last,
                  int state, int vlan_type, uint8_t *result, bool add)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    char quoted[SMI_BRIDGE_NAME_SIZE];
    c.out(result).bridge(bridge);
    vlan_name_check(c, vlan_name, quoted);
    c.range(first, 1, 4094).range(last, 1, 4094);
    if (add)
        c.range(state, 1, 2);
    // The range must span at least two VLANs: 10 to 11 passes, while 10 to 10 is refused with
    // SMI_ERROR. A single VLAN goes through smi_vlan_add or smi_vlan_delete.
    if (c.range(vlan_type, 0, 1).refuse_if(first >= last, SMI_ERROR).rc != 0)
        return c.rc;
    VlanMsg m;
    m.bridge(bridge).with(23).with(24).with(4);
    m.first_vid = uint16_t(first);
    m.last_vid = uint16_t(last);
    m.vlan_type = uint32_t(vlan_type);
    if (add) {
        m.state = uint32_t(state);
        m.with(3);
        if (vlan_name != nullptr) {
            std::memcpy(m.vlan_name, quoted, sizeof m.vlan_name);
            m.with(1);
        }
    }
    return get(h, type, m, [&](const smi_vlan_msg &r) { std::memcpy(result, r.vlan_bmp, SMI_VLAN_BMP_SIZE); });
}

// One 32-bit value of a port, of the bridge, or of neither, in its range.
enum Target { PORT, BRIDGE, NONE };
// The pointer to member selects the field to fill, and tag must be the number of that same field.
// smi_vlan_set_ingress_filter with on = 1, for example, stores 1 in ingress_filter, adds number 9
// and sends type 82. For NONE the name is neither checked nor sent. The range check comes before
// the cast, which would turn -1 into 4294967295.
int set_value(smi_api_client *h, uint16_t type, Target target, const char *name, int value,
              uint32_t smi_vlan_msg::*field, unsigned tag, int low, int high)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (target == PORT)
        c.ifname(name);
    else if (target == BRIDGE)
        c.bridge(name);
    if (c.range(value, low, high).rc != 0)
        return c.rc;
    VlanMsg m;
    if (target == PORT)
        m.port(name);
    else if (target == BRIDGE)
        m.bridge(name);
    m.*field = uint32_t(value);
    return send(h, type, m.with(tag));
}

// Common end of the port and bridge requests. The caller has already checked the name and put it
// into m, so the target is settled before the two values are added.
int tunneling(smi_api_client *h, uint16_t type, VlanMsg &m, int protocol, int processing)
{
    m.protocol = uint32_t(protocol);
    m.processing = uint32_t(processing);
    return send(h, type, m.with(16).with(17));
}

}  // namespace

// ----- bitmaps and records

bool smi_bmp_is_member(const uint8_t *bmp, unsigned v)
{
    // The bitmap is a row of 32-bit big-endian words, with the lowest VLAN of a word in its lowest
    // bit. VLAN 100 is bit 4 of word 3, which is mask 0x10 in byte 15. The bound keeps the read
    // within 512 bytes; a larger v is simply not a member.
    return v < 4096 && (be_get32(bmp + 4 * (v / 32)) >> (v % 32)) & 1u;
}

void smi_bmp_set(uint8_t *bmp, unsigned v)
{
    // Reads the word, adds the bit and writes it back, so the other 31 VLANs of the word keep
    // their state. A v of 4096 or more changes nothing.
    if (v < 4096)
        be_put32(bmp + 4 * (v / 32), be_get32(bmp + 4 * (v / 32)) | (1u << (v % 32)));
}

bool smi_port_map_is_member(const uint8_t *map, unsigned port)
{
    // Same layout as the VLAN bitmap, but with four words: port 127 is bit 31 of word 3, mask 0x80
    // in byte 12.
    return port < 128 && (be_get32(map + 4 * (port / 32)) >> (port % 32)) & 1u;
}

void smi_vlan_info_name(const smi_vlan_info *info, char *out, size_t out_size)
{
    // With no room even for the NUL nothing is written, and out_size - 1 below cannot wrap around.
    if (out_size == 0)
        return;
    // The name may fill all 34 bytes without a NUL, and the vid follows directly, so the scan must
    // stop there. A 12-character name read into an 8-byte buffer is cut to 7 characters and a NUL.
    size_t n = strnlen(reinterpret_cast<const char *>(info->raw), 34);
    n = n < out_size - 1 ? n : out_size - 1;
    std::memcpy(out, info->raw, n);
    out[n] = '\0';
}

// The numbers in raw are big-endian and read at fixed byte offsets, so these readers must change
// together with the record layout.
uint16_t smi_vlan_info_vid(const smi_vlan_info *info) { return be_get16(info->raw + 34); }
uint32_t smi_vlan_info_state(const smi_vlan_info *info) { return be_get32(info->raw + 40); }
// Points into the record instead of copying, so the result must not be used after the record is
// gone.
const uint8_t *smi_vlan_info_ports(const smi_vlan_info *info) { return info->raw + 48; }
uint32_t smi_vlan_if_info_kind(const smi_vlan_if_info *info) { return be_get32(info->raw + 40); }
const uint8_t *smi_vlan_if_info_static_members(const smi_vlan_if_info *info) { return info->raw + 44; }

// ----- requests

int smi_vlan_add(smi_api_client *h, const char *bridge, const char *vlan_name, int vid, int state, int vlan_type)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    char quoted[SMI_BRIDGE_NAME_SIZE];
    c.bridge(bridge);
    vlan_name_check(c, vlan_name, quoted);
    // State 0 is accepted here, unlike in range_request, where an add needs 1 or 2.
    c.range(vid, 1, 4094).range(state, 0, 2).range(vlan_type, 0, 1);
    // Without a state the request only names the VLAN, so it needs the name.
    if (c.refuse_if(vlan_name == nullptr && state == SMI_VLAN_INVALID, SMI_ERROR).rc != 0)
        return c.rc;
    VlanMsg m;
    m.bridge(bridge).id(vid).with(3).with(4);
    m.state = uint32_t(state);
    m.vlan_type = uint32_t(vlan_type);
    // quoted was filled only if a name was given; copying it without this test would send
    // uninitialised bytes.
    if (vlan_name != nullptr) {
        std::memcpy(m.vlan_name, quoted, sizeof m.vlan_name);
        m.with(1);
    }
    return send(h, 76, m);
}

int smi_vlan_delete(smi_api_client *h, const char *bridge, int vid, int vlan_type)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.bridge(bridge).range(vid, 1, 4094).range(vlan_type, 0, 1).rc != 0)
        return c.rc;
    VlanMsg m;
    // The VLAN is identified by bridge, vid and type alone; neither name nor state goes along.
    m.bridge(bridge).id(vid).with(4);
    m.vlan_type = uint32_t(vlan_type);
    return send(h, 77, m);
}

int smi_vlan_api_set_port_mode(smi_api_client *h, const char *name, int mode, int sub_mode)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.ifname(name).range(mode, 0, 7).range(sub_mode, 0, 7).rc != 0)
        return c.rc;
    VlanMsg m;
    // Numbers 5 and 6 belong to mode and sub_mode, in this request and in those that read them
    // back.
    m.port(name).with(5).with(6);
    m.mode = uint32_t(mode);
    m.sub_mode = uint32_t(sub_mode);
    return send(h, 78, m);
}

int smi_vlan_api_get_port_mode(smi_api_client *h, const char *name, uint32_t *mode, uint32_t *sub_mode)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(mode).out(sub_mode).ifname(name).rc != 0)
        return c.rc;
    // The field numbers go out without values being assigned; the values come from the reply. The
    // temporary message lives until the end of the whole expression, so the reference handed to
    // get() stays valid during the exchange.
    return get(h, 79, VlanMsg().port(name).with(5).with(6), [&](const smi_vlan_msg &r) {
        *mode = r.mode;
        *sub_mode = r.sub_mode;
    });
}

int smi_vlan_set_acceptable_frame_type(smi_api_client *h, const char *name, int mode, int frame_type)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.ifname(name).range(mode, 0, 7).range(frame_type, 0, 2).rc != 0)
        return c.rc;
    VlanMsg m;
    // The port's mode travels with the frame type, though the matching read request asks for the
    // frame type only.
    m.port(name).with(5).with(8);
    m.mode = uint32_t(mode);
    m.frame_type = uint32_t(frame_type);
    return send(h, 80, m);
}

int smi_vlan_get_acceptable_frame_type(smi_api_client *h, const char *name, uint32_t *frame_type)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(frame_type).ifname(name).rc != 0)
        return c.rc;
    return get(h, 81, VlanMsg().port(name).with(8), [&](const smi_vlan_msg &r) { *frame_type = r.frame_type; });
}

int smi_vlan_set_ingress_filter(smi_api_client *h, const char *name, int on)
{
    return set_value(h, 82, PORT, name, on, &smi_vlan_msg::ingress_filter, 9, 0, 1);
}

int smi_vlan_get_port_info(smi_api_client *h, const char *name, uint32_t *mode, uint32_t *sub_mode,
                           uint32_t *ingress_filter)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(mode).out(sub_mode).out(ingress_filter).ifname(name).rc != 0)
        return c.rc;
    return get(h, 83, VlanMsg().port(name).with(5).with(6).with(9), [&](const smi_vlan_msg &r) {
        *mode = r.mode;
        *sub_mode = r.sub_mode;
        *ingress_filter = r.ingress_filter;
    });
}

int smi_vlan_set_default_vid(smi_api_client *h, const char *name, int vid)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.ifname(name).range(vid, 1, 4094).rc != 0)
        return c.rc;
    return send(h, 84, VlanMsg().port(name).id(vid));
}

int smi_vlan_get_default_vid(smi_api_client *h, const char *name, uint16_t *vid)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(vid).ifname(name).rc != 0)
        return c.rc;
    // The 0 only fills the vid field of the request; the port's VLAN is taken from the reply.
    return get(h, 85, VlanMsg().port(name).id(0), [&](const smi_vlan_msg &r) { *vid = r.vid; });
}

int smi_vlan_add_vlan_to_port(smi_api_client *h, const char *name, const uint8_t *vlan_bmp, const uint8_t *egress_bmp,
                              uint8_t *success_bmp)
{
    // The one port request that sends two bitmaps. Both must be given, and the reply's bitmap goes
    // to success_bmp.
    return port_bitmap(h, 86, name, vlan_bmp, egress_bmp, success_bmp, true);
}

int smi_vlan_add_unmodified_vlan_to_trunk_port(smi_api_client *h, const char *name, const uint8_t *vlan_bmp,
                                               uint8_t *success_bmp)
{
    return port_bitmap(h, 87, name, vlan_bmp, nullptr, success_bmp, false);
}

int smi_vlan_delete_vlan_from_port(smi_api_client *h, const char *name, const uint8_t *vlan_bmp, uint8_t *success_bmp)
{
    return port_bitmap(h, 88, name, vlan_bmp, nullptr, success_bmp, false);
}

int smi_vlan_port_request(smi_api_client *h, const char *name)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.ifname(name).rc != 0)
        return c.rc;
    return send(h, 89, VlanMsg().port(name));
}

int smi_vlan_add_all_except_vid(smi_api_client *h, const char *name, int mode, int sub_mode,
                                const uint8_t *excluded_bmp, int egress_type, int add_option)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    // excluded_bmp is an input, passed to out() for its pointer check. It travels in the field
    // that other port requests use for the VLANs they add or delete, so the request type gives it
    // its meaning.
    c.out(excluded_bmp).ifname(name).range(mode, 0, 7).range(sub_mode, 0, 7);
    if (c.range(egress_type, 0, 1).range(add_option, 0, 2).rc != 0)
        return c.rc;
    VlanMsg m;
    m.port(name).bmp(excluded_bmp).with(5).with(6).with(10).with(22);
    m.mode = uint32_t(mode);
    m.sub_mode = uint32_t(sub_mode);
    m.egress_type = uint32_t(egress_type);
    m.add_option = uint32_t(add_option);
    return send(h, 90, m);
}

int smi_get_all_vlan_config(smi_api_client *h, const char *bridge, uint8_t *vlan_bmp)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    // Cleared before the bridge name is checked: a caller that ignores an error from the name then
    // reads an empty set and not old contents.
    if (c.out(vlan_bmp).rc == 0)
        std::memset(vlan_bmp, 0, SMI_VLAN_BMP_SIZE);
    if (c.bridge(bridge).rc != 0)
        return c.rc;
    return get(h, 91, VlanMsg().bridge(bridge).with(11),
               [&](const smi_vlan_msg &r) { std::memcpy(vlan_bmp, r.vlan_bmp, SMI_VLAN_BMP_SIZE); });
}

int smi_get_vlan_by_id(smi_api_client *h, const char *bridge, int vid, smi_vlan_info *out)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    // As above, the record is zeroed first, so a refused vid or bridge name leaves an all-zero
    // record.
    if (c.out(out).rc == 0)
        std::memset(out, 0, sizeof *out);
    if (c.range(vid, 1, 4094).bridge(bridge).rc != 0)
        return c.rc;
    return get(h, 92, VlanMsg().bridge(bridge).id(vid).with(13), [&](const smi_vlan_msg &r) { *out = r.vlan_info; });
}

int smi_vlan_if_get(smi_api_client *h, const char *name, smi_vlan_if_info *out)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(out).rc == 0)
        std::memset(out, 0, sizeof *out);
    if (c.ifname(name).rc != 0)
        return c.rc;
    return get(h, 93, VlanMsg().port(name).with(14), [&](const smi_vlan_msg &r) { *out = r.if_info; });
}

int smi_vlan_get_bridge_record(smi_api_client *h, const char *bridge, uint8_t *record)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(record).rc == 0)
        std::memset(record, 0, SMI_VLAN_BRIDGE_RECORD_SIZE);
    if (c.bridge(bridge).rc != 0)
        return c.rc;
    return get(h, 94, VlanMsg().bridge(bridge).with(15), [&](const smi_vlan_msg &r) {
        // record must have room for SMI_VLAN_BRIDGE_RECORD_SIZE bytes, the size already used for
        // clearing it.
        std::memcpy(record, r.bridge_record, SMI_VLAN_BRIDGE_RECORD_SIZE);
    });
}

int smi_port_tunneling(smi_api_client *h, const char *name, int protocol, int processing)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.ifname(name).rc != 0)
        return c.rc;
    VlanMsg m;
    m.port(name);
    return tunneling(h, 95, m, protocol, processing);
}

int smi_port_get_tunneling(smi_api_client *h, const char *name, int protocol, uint32_t *processing)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(processing).ifname(name).rc != 0)
        return c.rc;
    VlanMsg m;
    m.port(name).with(16);
    // The protocol selects which setting is asked for; only the processing value is taken from the
    // reply.
    m.protocol = uint32_t(protocol);
    return get(h, 96, m, [&](const smi_vlan_msg &r) { *processing = r.processing; });
}

int smi_vlan_range_add(smi_api_client *h, const char *bridge, const char *vlan_name, int first, int last, int state,
                       int vlan_type, uint8_t *vlanaddfail)
{
    return range_request(h, 104, bridge, vlan_name, first, last, state, vlan_type, vlanaddfail, true);
}

int smi_vlan_range_del(smi_api_client *h, const char *bridge, int first, int last, int vlan_type, uint8_t *vlanaddfail)
{
    // The reply's bitmap is handed back in vlanaddfail for a delete as well.
    return range_request(h, 105, bridge, nullptr, first, last, 0, vlan_type, vlanaddfail, false);
}

int smi_bridge_tunneling(smi_api_client *h, const char *bridge, int protocol, int processing)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.bridge(bridge).rc != 0)
        return c.rc;
    VlanMsg m;
    m.bridge(bridge);
    return tunneling(h, 106, m, protocol, processing);
}

int smi_bridge_atu_dump(smi_api_client *h, int vid)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.range(vid, 1, 4094).rc != 0)
        return c.rc;
    // The request names no bridge or port, just the vid, and the caller gets a result code but no
    // dump data.
    return send(h, 107, VlanMsg().id(vid));
}

int smi_bridge_set_load_balancing(smi_api_client *h, const char *bridge, int mode)
{
    return set_value(h, 110, BRIDGE, bridge, mode, &smi_vlan_msg::load_balancing, 26, 0, 1);
}

int smi_bridge_get_load_balancing(smi_api_client *h, const char *bridge, uint32_t *mode)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(mode).bridge(bridge).rc != 0)
        return c.rc;
    return get(h, 111, VlanMsg().bridge(bridge), [&](const smi_vlan_msg &r) { *mode = r.load_balancing; });
}

int smi_bridge_df_dump(smi_api_client *h, const char *bridge)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.name(bridge).rc != 0)
        return c.rc;
    return send(h, 113, VlanMsg().bridge(bridge));
}

int smi_bridge_set_port_trunk_mask(smi_api_client *h, const char *name, int flag)
{
    return set_value(h, 114, PORT, name, flag, &smi_vlan_msg::trunk_mask, 27, 0, 1);
}

int smi_bridge_set_mulag_flag(smi_api_client *h, int flag)
{
    // This value has no port or bridge, so the name is null and NONE keeps set_value from checking
    // it.
    return set_value(h, 115, NONE, nullptr, flag, &smi_vlan_msg::mulag, 28, 0, 1);
}
