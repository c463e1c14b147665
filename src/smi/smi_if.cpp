// Interface, bridge and port-setting requests of the NSM daemon carried in the interface
// message: each fills a zeroed record with its fields, and a get copies the one field it
// reads from the decoded reply.
#include "smi/smi_internal.h"

namespace {


// Builder for the requests below: it starts zeroed, and its setters return the builder so that a
// whole request can be one expression. Text is cut to fit its field without a word and a null is
// not caught here, so the callers run their SmiCheck tests first.
struct IfMsg : SmiMsg<smi_if_msg, IfMsg> {
    IfMsg &name(const char *n) { return text(ifname, n, 0); }
    IfMsg &bridge(const char *b) { return text(bridge_name, b, 12); }
};

// Sends the record with the type; with a reply record, *decoded tells whether it was filled.
int send(smi_api_client *h, uint16_t type, const smi_if_msg &m, smi_if_msg *reply = nullptr, bool *decoded = nullptr)
{
    // With the default null reply the caller learns only the result code; get is the one caller
    // here that passes a record to fill.
    return smi_request(h, SMI_AC_NSM_MODULE, &smi_if_kind, type, &m, reply, decoded);
}

// A get: sends, and on a decoded reply hands it to copy.
template <typename Copy> int get(smi_api_client *h, uint16_t type, const smi_if_msg &m, Copy copy)
{
    // This is the plain record, not the self-zeroing builder, so it is cleared by hand; a field
    // the decoder leaves alone then reads as 0 in copy.
    smi_if_msg reply;
    std::memset(&reply, 0, sizeof reply);
    bool decoded = false;
    // A result of 0 does not by itself mean that the reply was filled. Without decoded set, copy
    // is skipped and the caller's output keeps its earlier content although 0 is returned, which
    // is why some of the gets below clear their output first.
    int rc = send(h, type, m, &reply, &decoded);
    if (rc == 0 && decoded)
        copy(reply);
    return rc;
}

// The frequent shape: an interface name and one 32-bit output.
int get_word(smi_api_client *h, uint16_t type, const char *name, uint32_t *out, uint32_t smi_if_msg::*field,
             bool null_name_is_error = false)
{
    // The output pointer is tested before the name, so a call with both null gets SMI_ERROR. With
    // null_name_is_error the name passes through out() first, which turns its null result from
    // SMI_ERR_NAME_NULL into SMI_ERROR; ifname then has only the length left to refuse.
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    c.out(out);
    if (null_name_is_error)
        c.out(name);
    if (c.ifname(name).rc != 0)
        return c.rc;
    // The temporary builder lives until the whole return expression is done, so the reference that
    // get and send hold stays valid through the exchange.
    return get(h, type, IfMsg().name(name), [&](const smi_if_msg &r) { *out = r.*field; });
}

// For requests whose type number says everything: the record carries the name with bit 0 and no
// other field.
int name_only(smi_api_client *h, uint16_t type, const char *name)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.ifname(name).rc != 0)
        return c.rc;
    return send(h, type, IfMsg().name(name));
}

// A name and one 32-bit value in a first-mask field (tag) or, with second set, after the marker.
int set_word(smi_api_client *h, uint16_t type, const char *name, uint32_t value, uint32_t smi_if_msg::*field,
             unsigned tag, bool second = false, long low = 0, long high = -1)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    c.ifname(name);
    // The defaults 0 and -1 form an empty range, which means no range test: the value then goes to
    // the daemon as given. A caller that wants a test passes high >= low.
    if (high >= low)
        c.range(long(value), low, high);
    if (c.rc != 0)
        return c.rc;
    IfMsg m;
    m.name(name);
    // The member pointer picks the field and the tag picks its presence bit; nothing ties the two
    // together, so each caller must pass a matching pair, such as mtu with 1.
    m.*field = value;
    if (second)
        m.with2(tag);
    else
        m.with(tag);
    return send(h, type, m);
}

// Like set_word for an int that has a range and a second-mask bit. The range is tested while the
// value is still signed, so with a low of 0 a -1 is refused instead of turning into 4294967295 in
// the cast below.
int set_signed(smi_api_client *h, uint16_t type, const char *name, int value, uint32_t smi_if_msg::*field,
               unsigned tag, long low, long high)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.ifname(name).range(value, low, high).rc != 0)
        return c.rc;
    IfMsg m;
    // With tag 6, for example, cindex gets bit 0 for the name and the marker bit, and cindex2
    // becomes 0x40.
    m.name(name).with2(tag);
    m.*field = uint32_t(value);
    return send(h, type, m);
}

// A get whose request names a first-mask field with value 0 beside the name.
int get_echo(smi_api_client *h, uint16_t type, const char *name, uint32_t *out, uint32_t smi_if_msg::*field,
             unsigned tag)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(out).ifname(name).rc != 0)
        return c.rc;
    // Only the presence bit is set; the field itself is still 0 from the builder's zeroing, and
    // the answer comes from the same field of the reply.
    return get(h, type, IfMsg().name(name).with(tag), [&](const smi_if_msg &r) { *out = r.*field; });
}

// Shared by the add and the delete of an override, which differ in type, mode and priority.
int mac_prio_ovr(smi_api_client *h, uint16_t type, const char *bridge, const char *name, const uint8_t *address,
                 uint16_t vlan, uint32_t mode, int priority)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    // The pointers go through out(), so a null name or bridge gives SMI_ERROR here and not
    // SMI_ERR_NAME_NULL. These tests must stay ahead of the length tests, which call strlen: a
    // failed check makes the later ones skip, and that keeps strlen off a null pointer.
    c.out(bridge).out(name).out(address).length(name, SMI_IFNAME_SIZE).length(bridge, SMI_BRIDGE_NAME_SIZE);
    if (c.rc != 0)
        return c.rc;
    // Tested by hand so that the short range text is printed. The test also makes the cast to
    // uint8_t below lossless.
    if (priority < 0 || priority > 7) {
        smi_print_short_range(priority, 7);
        return SMI_ERR_RANGE;
    }
    IfMsg m;
    // Together with bit 0 of the name and bit 12 of the bridge the first mask becomes 0x60003021.
    m.name(name).bridge(bridge).with(5).with(13).with(29).with(30);
    std::memcpy(m.hw_addr, address, SMI_ETHER_ADDR_LEN);
    m.vid = vlan;
    m.mac_mode = mode;
    m.priority = uint8_t(priority);
    return send(h, type, m);
}

// The upper limits are parameters because adding a bridge accepts more types and topologies than
// changing one. The type starts at 1 and the topology at 0, and the type is tested first, so it
// decides which range text is printed when both are wrong.
int bridge_type_request(smi_api_client *h, uint16_t type, const char *bridge, int btype, int topology, int high_type,
                        int high_topology)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.bridge(bridge).range(btype, 1, high_type).range(topology, 0, high_topology).rc != 0)
        return c.rc;
    IfMsg m;
    m.bridge(bridge).with(17).with(18);
    m.topology = uint32_t(topology);
    m.bridge_type = uint32_t(btype);
    return send(h, type, m);
}

// The bridge counterpart of name_only: bit 12 is the one presence bit set, and the interface name
// stays empty.
int bridge_only(smi_api_client *h, uint16_t type, const char *bridge)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.bridge(bridge).rc != 0)
        return c.rc;
    return send(h, type, IfMsg().bridge(bridge));
}

// Interface indexes of the switch ports: ports 0 to 4 from 5001, the others from 5000.
uint32_t port_to_ifindex(uint32_t port) { return port < 5 ? 5001 + port : 5000 + port; }
// The subtraction is unsigned, so one comparison tests both ends: an index below 5001 wraps to a
// huge number and fails it. Index 5003 gives 2 through the first branch, and 5010 gives 10 through
// the second.
uint32_t ifindex_to_port(uint32_t index) { return index - 5001 <= 4 ? index - 5001 : index - 5000; }

}  // namespace

// The unnamed int is ignored here and in the other calls that have one. No range is passed, so the
// daemon gets any mtu as it is.
int smi_if_set_mtu(smi_api_client *h, int, const char *name, uint32_t mtu)
{
    return set_word(h, 4, name, mtu, &smi_if_msg::mtu, 1);
}
// The request names the mtu field with bit 1, the same tag the set uses.
int smi_if_get_mtu(smi_api_client *h, int, const char *name, uint32_t *out)
{
    return get_echo(h, 5, name, out, &smi_if_msg::mtu, 1);
}
// Bandwidth travels under tag 2 in both directions and has no range test on this side.
int smi_if_set_bandwidth(smi_api_client *h, const char *name, uint32_t bandwidth)
{
    return set_word(h, 6, name, bandwidth, &smi_if_msg::bandwidth, 2);
}
int smi_if_get_bandwidth(smi_api_client *h, const char *name, uint32_t *out)
{
    return get_echo(h, 7, name, out, &smi_if_msg::bandwidth, 2);
}
// Setting and clearing send the same record, a flags field of 0 under tag 3; only the types 8 and
// 9 tell the daemon which is meant.
int smi_if_set_flagup(smi_api_client *h, int, const char *name) { return set_word(h, 8, name, 0, &smi_if_msg::flags, 3); }
int smi_if_unset_flagup(smi_api_client *h, int, const char *name)
{
    return set_word(h, 9, name, 0, &smi_if_msg::flags, 3);
}
// The value is fixed at 1, so this call can only switch the setting on.
int smi_if_set_autoneg(smi_api_client *h, const char *name) { return set_word(h, 10, name, 1, &smi_if_msg::autoneg, 4); }
int smi_if_get_autoneg(smi_api_client *h, const char *name, uint32_t *out)
{
    return get_echo(h, 11, name, out, &smi_if_msg::autoneg, 4);
}

// A null address gives SMI_ERROR, ahead of any complaint about the name. The caller must supply
// SMI_ETHER_ADDR_LEN readable bytes, since the copy takes exactly that many.
int smi_if_set_hwaddr(smi_api_client *h, const char *name, const uint8_t *address)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(address).ifname(name).rc != 0)
        return c.rc;
    IfMsg m;
    m.name(name).with(5);
    std::memcpy(m.hw_addr, address, SMI_ETHER_ADDR_LEN);
    return send(h, 12, m);
}

// The request sets bit 5 over an address of zeros. The output needs room for SMI_ETHER_ADDR_LEN
// bytes and is written only from a decoded reply.
int smi_if_get_hwaddr(smi_api_client *h, const char *name, uint8_t *out)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(out).ifname(name).rc != 0)
        return c.rc;
    return get(h, 13, IfMsg().name(name).with(5),
               [&](const smi_if_msg &r) { std::memcpy(out, r.hw_addr, SMI_ETHER_ADDR_LEN); });
}

// The duplex value is passed on untested under tag 6, which the two duplex gets also name.
int smi_if_set_duplex(smi_api_client *h, int, const char *name, uint32_t duplex)
{
    return set_word(h, 14, name, duplex, &smi_if_msg::duplex, 6);
}
int smi_if_get_duplex(smi_api_client *h, int, const char *name, uint32_t *out)
{
    return get_echo(h, 15, name, out, &smi_if_msg::duplex, 6);
}

// Hands out the whole decoded record, presence masks included, so a caller can look at several
// fields after one exchange.
int smi_if_get_brief(smi_api_client *h, const char *name, smi_if_msg *out)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(out).ifname(name).rc != 0)
        return c.rc;
    return get(h, 17, IfMsg().name(name), [&](const smi_if_msg &r) { *out = r; });
}

// Sends 0 in the multicast field; as with the up flag, the type number, 18 here and 20 for the
// unset, carries the meaning.
int smi_if_set_multicast(smi_api_client *h, int, const char *name)
{
    return set_word(h, 18, name, 0, &smi_if_msg::multicast, 7);
}
int smi_if_get_multicast(smi_api_client *h, int, const char *name, uint32_t *out)
{
    return get_echo(h, 19, name, out, &smi_if_msg::multicast, 7);
}
int smi_if_unset_multicast(smi_api_client *h, int, const char *name)
{
    return set_word(h, 20, name, 0, &smi_if_msg::multicast, 7);
}
// Asks with the name alone and takes the answer from the change field.
int smi_if_change_get(smi_api_client *h, const char *name, uint32_t *out)
{
    return get_word(h, 21, name, out, &smi_if_msg::change);
}

int smi_if_get_statistics(smi_api_client *h, const char *name, smi_if_stats *out)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(out).rc != 0)
        return c.rc;
    // Cleared before the name is tested, so a refused name, a failed request or an undecoded reply
    // leaves zero counters. Only a failed module check or a null output returns earlier, without
    // writing.
    std::memset(out, 0, sizeof *out);
    if (c.ifname(name).rc != 0)
        return c.rc;
    return get(h, 22, IfMsg().name(name), [&](const smi_if_msg &r) { *out = r.stats; });
}

// Sends just the name; it does not touch any statistics record the caller got earlier.
int smi_if_clear_statistics(smi_api_client *h, const char *name) { return name_only(h, 23, name); }
int smi_if_set_mdix(smi_api_client *h, int, const char *name, uint32_t mdix)
{
    return set_word(h, 24, name, mdix, &smi_if_msg::mdix, 11);
}
// Unlike the mtu and duplex gets, this request does not name the field it wants; the name and type
// 25 are enough.
int smi_if_get_mdix(smi_api_client *h, int, const char *name, uint32_t *out)
{
    return get_word(h, 25, name, out, &smi_if_msg::mdix);
}
int smi_if_get_oper_state(smi_api_client *h, const char *name, uint32_t *out)
{
    return get_word(h, 26, name, out, &smi_if_msg::oper_status);
}

// Two values in one request, split over both masks: the connector goes in flags with first-mask
// bit 3, the warm-init choice in phy_state with second-mask bit 0. Both fields serve other
// requests too, so their meaning depends on type 27.
int smi_if_set_gig_connector_type(smi_api_client *h, const char *name, int connector, int warm_init)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.ifname(name).range(connector, 0, 2).range(warm_init, 0, 1).rc != 0)
        return c.rc;
    IfMsg m;
    m.name(name).with(3).with2(0);
    m.flags = uint32_t(connector);
    m.phy_state = uint32_t(warm_init);
    return send(h, 27, m);
}

// The value must be 0 or 1 and goes in phy_state, the field that the power-down request also uses;
// type 28 against 60 keeps the two apart.
int smi_if_set_clock_recovery(smi_api_client *h, const char *name, int on)
{
    return set_signed(h, 28, name, on, &smi_if_msg::phy_state, 0, 0, 1);
}
// Accepts 0 to 2; a 3 prints the range text and returns SMI_ERR_RANGE with nothing sent.
int smi_if_set_auto_negotiation_mode(smi_api_client *h, const char *name, int mode)
{
    return set_signed(h, 29, name, mode, &smi_if_msg::autoneg_mode, 6, 0, 2);
}
int smi_if_set_jumbo_mode(smi_api_client *h, const char *name, int mode)
{
    return set_signed(h, 30, name, mode, &smi_if_msg::jumbo_mode, 7, 0, 2);
}

// The copy is as long as the info field of the record, so the caller's buffer must be at least
// that large; no size is passed in to check against.
int smi_if_get_info_block(smi_api_client *h, const char *name, uint8_t *out)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(out).ifname(name).rc != 0)
        return c.rc;
    return get(h, 31, IfMsg().name(name), [&](const smi_if_msg &r) { std::memcpy(out, r.info, sizeof r.info); });
}

int smi_bridge_add_mac_prio_ovr(smi_api_client *h, const char *bridge, const char *name, const uint8_t *address,
                                uint16_t vlan, uint32_t mode, int priority)
{
    return mac_prio_ovr(h, 34, bridge, name, address, vlan, mode, priority);
}
int smi_bridge_del_mac_prio_ovr(smi_api_client *h, const char *bridge, const char *name, const uint8_t *address,
                                uint16_t vlan)
{
    // The delete is told by its mode as well as by its type; the priority of 0 is there to pass
    // the 0 to 7 test.
    return mac_prio_ovr(h, 35, bridge, name, address, vlan, SMI_BRIDGE_MAC_PRI_OVR_DELETE, 0);
}
int smi_bridge_flush_dynamic_entries(smi_api_client *h, const char *bridge) { return bridge_only(h, 36, bridge); }
int smi_bridge_add(smi_api_client *h, const char *bridge, int type, int topology)
{
    // Types 1 to 9 and topologies 0 to 2 are accepted here, whereas smi_bridge_change_type stops
    // at 7 and 1: type 8 can be given to a new bridge but is refused for a change.
    return bridge_type_request(h, 37, bridge, type, topology, 9, 2);
}

// The bridge is checked before the interface, so its error wins when both names are bad. The
// spanning-tree byte is sent as given, with bit 22.
int smi_bridge_port_add(smi_api_client *h, const char *bridge, const char *name, uint8_t spanning_tree_disable)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.bridge(bridge).ifname(name).rc != 0)
        return c.rc;
    IfMsg m;
    m.name(name).bridge(bridge).with(22);
    m.stp_disable = spanning_tree_disable;
    return send(h, 38, m);
}

int smi_bridge_change_type(smi_api_client *h, const char *bridge, int type, int topology)
{
    return bridge_type_request(h, 39, bridge, type, topology, 7, 1);
}

// Both outputs are required and are written together from one reply, so they describe the same
// moment; when no reply is decoded neither changes.
int smi_get_bridge_type(smi_api_client *h, const char *bridge, uint32_t *type, uint32_t *topology)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(type).out(topology).bridge(bridge).rc != 0)
        return c.rc;
    return get(h, 40, IfMsg().bridge(bridge), [&](const smi_if_msg &r) {
        *type = r.bridge_type;
        *topology = r.topology;
    });
}

int smi_bridge_send_name(smi_api_client *h, const char *bridge) { return bridge_only(h, 41, bridge); }

// Names both the port and the bridge, and sends bits 0 and 12 alone.
int smi_bridge_port_del(smi_api_client *h, const char *bridge, const char *name)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.bridge(bridge).ifname(name).rc != 0)
        return c.rc;
    return send(h, 42, IfMsg().name(name).bridge(bridge));
}

int smi_if_get_flags(smi_api_client *h, const char *name, uint32_t *out)
{
    return get_word(h, 50, name, out, &smi_if_msg::flags);
}

// The mode is tested before the key, and a key of 0 is refused: the accepted keys are 1 to 65535.
// Nothing is sent unless both pass.
int smi_if_attach_aggregator(smi_api_client *h, const char *name, int mode, int key)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.ifname(name).range(mode, 0, 2).range(key, 1, 65535).rc != 0)
        return c.rc;
    IfMsg m;
    m.name(name).with(23).with(24);
    m.agg_mode = uint32_t(mode);
    m.agg_key = uint32_t(key);
    return send(h, 51, m);
}

int smi_if_send_name(smi_api_client *h, const char *name) { return name_only(h, 52, name); }

// The interface name is a constant, so the module check is the only one needed.
int smi_if_send_fe1(smi_api_client *h)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.rc != 0)
        return c.rc;
    return send(h, 53, IfMsg().name("fe1"));
}

int smi_if_phy_port_power_down(smi_api_client *h, int, const char *name, int down)
{
    return set_signed(h, 60, name, down, &smi_if_msg::phy_state, 0, 0, 1);
}
// The trailing true makes a null name return SMI_ERROR, as smi_if_get_ifindex does; the other
// get_word callers return SMI_ERR_NAME_NULL for it.
int smi_if_get_phy_power_down_status(smi_api_client *h, int, const char *name, uint32_t *out)
{
    return get_word(h, 61, name, out, &smi_if_msg::phy_state, true);
}

// Takes the same key range and tag 24 as the attach request but sends no mode.
int smi_lacp_add_static_aggregator(smi_api_client *h, const char *name, int key)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.ifname(name).range(key, 1, 65535).rc != 0)
        return c.rc;
    IfMsg m;
    m.name(name).with(24);
    m.agg_key = uint32_t(key);
    return send(h, 63, m);
}

int smi_if_delete_static_aggregator(smi_api_client *h, const char *name) { return name_only(h, 64, name); }

int smi_if_get_aggregate_members(smi_api_client *h, const char *name, uint8_t *out)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(out).rc != 0)
        return c.rc;
    // Cleared ahead of the name check, so after any later failure the caller sees an empty member
    // array and not old content. The buffer must hold SMI_AGG_MEMBERS_SIZE bytes.
    std::memset(out, 0, SMI_AGG_MEMBERS_SIZE);
    if (c.ifname(name).rc != 0)
        return c.rc;
    return get(h, 65, IfMsg().name(name),
               [&](const smi_if_msg &r) { std::memcpy(out, r.agg_members, SMI_AGG_MEMBERS_SIZE); });
}

int smi_if_get_aggregate_count(smi_api_client *h, const char *name, uint32_t *out)
{
    // get_word repeats these two checks; they are made here first because the output is set to 0
    // before the call and must be known to be non-null.
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(out).rc != 0)
        return c.rc;
    *out = 0;
    return get_word(h, 66, name, out, &smi_if_msg::agg_count);
}

// The answer comes back in ifname, the field that carried the question. The output must hold
// SMI_IFNAME_SIZE bytes and is an empty string after a refused name or a failed request.
int smi_if_get_parent_name(smi_api_client *h, const char *name, char *out)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(out).rc != 0)
        return c.rc;
    std::memset(out, 0, SMI_IFNAME_SIZE);
    if (c.ifname(name).rc != 0)
        return c.rc;
    return get(h, 67, IfMsg().name(name), [&](const smi_if_msg &r) { std::memcpy(out, r.ifname, SMI_IFNAME_SIZE); });
}

int smi_if_get_aggregation_mode(smi_api_client *h, const char *name, uint32_t *out)
{
    return get_word(h, 68, name, out, &smi_if_msg::agg_mode);
}
int smi_if_get_ifindex(smi_api_client *h, int, const char *name, uint32_t *out)
{
    return get_word(h, 69, name, out, &smi_if_msg::ifindex, true);
}

// Asks for the interface index and converts it locally. A failed request stores 0, which is also
// the port of index 5001, so callers must look at the return value before they use the port.
int smi_if_get_port_by_name(smi_api_client *h, int vr, const char *name, uint32_t *port)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(port).rc != 0)
        return c.rc;
    uint32_t index = 0;
    int rc = smi_if_get_ifindex(h, vr, name, &index);
    *port = rc == 0 ? ifindex_to_port(index) : 0;
    return rc;
}

// The one get here that sends no name: the port becomes an index, 2 turning into 5003, and goes
// out with second-mask bit 3. The reply's name is copied at full field width, so the output needs
// SMI_IFNAME_SIZE bytes.
int smi_if_get_name_by_port(smi_api_client *h, int, uint32_t port, char *out)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(out).rc != 0)
        return c.rc;
    IfMsg m;
    m.with2(3);
    m.ifindex = port_to_ifindex(port);
    return get(h, 70, m, [&](const smi_if_msg &r) { std::memcpy(out, r.ifname, SMI_IFNAME_SIZE); });
}

// The key narrows the question and is sent under tag 24; the reply gives one byte, port_id.
int smi_if_get_key_port(smi_api_client *h, const char *name, int key, uint8_t *out)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(out).ifname(name).range(key, 1, 65535).rc != 0)
        return c.rc;
    IfMsg m;
    m.name(name).with(24);
    m.agg_key = uint32_t(key);
    return get(h, 71, m, [&](const smi_if_msg &r) { *out = r.port_id; });
}

// Reads the same field under the same tag as smi_if_get_duplex; only type 72 in place of 15 asks
// for the actual value.
int smi_if_get_actual_duplex(smi_api_client *h, const char *name, uint32_t *out)
{
    return get_echo(h, 72, name, out, &smi_if_msg::duplex, 6);
}
int smi_if_get_actual_bandwidth(smi_api_client *h, const char *name, uint32_t *out)
{
    return get_echo(h, 73, name, out, &smi_if_msg::bandwidth, 2);
}

// ----- port settings in the interface message

int smi_set_port_non_configure_state(smi_api_client *h, const char *name, uint32_t state)
{
    return set_word(h, 43, name, state, &smi_if_msg::non_configure, 19);
}
int smi_get_port_non_configure_state(smi_api_client *h, const char *name, uint32_t *out)
{
    return get_word(h, 44, name, out, &smi_if_msg::learning);
}
int smi_set_port_learning_state(smi_api_client *h, const char *name, uint32_t state)
{
    // The state is not range-tested; it goes out in the learning field under tag 28, and the
    // matching get reads that field back without naming the tag.
    return set_word(h, 45, name, state, &smi_if_msg::learning, 28);
}
int smi_get_port_learning_state(smi_api_client *h, const char *name, uint32_t *out)
{
    return get_word(h, 46, name, out, &smi_if_msg::learning);
}
int smi_set_port_egress_mode(smi_api_client *h, const char *name, uint32_t mode)
{
    return set_word(h, 47, name, mode, &smi_if_msg::egress_mode, 20);
}
int smi_set_port_non_switching_state(smi_api_client *h, const char *name, uint32_t state)
{
    return set_word(h, 48, name, state, &smi_if_msg::non_switching, 21);
}
int smi_get_port_non_switching_status(smi_api_client *h, const char *name, uint32_t *out)
{
    return get_word(h, 49, name, out, &smi_if_msg::non_switching);
}

// The field is a single byte, so the 32-bit member pointer of set_word cannot name it and the
// request is built by hand.
int smi_set_port_dot1q_state(smi_api_client *h, const char *name, uint8_t state)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.ifname(name).rc != 0)
        return c.rc;
    IfMsg m;
    m.name(name).with(25);
    m.dot1q = state;
    return send(h, 54, m);
}

// Byte-sized like its set, hence the direct use of get with a copy of its own.
int smi_get_port_dot1q_state(smi_api_client *h, const char *name, uint8_t *out)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(out).ifname(name).rc != 0)
        return c.rc;
    return get(h, 55, IfMsg().name(name), [&](const smi_if_msg &r) { *out = r.dot1q; });
}

int smi_set_port_dtag_mode(smi_api_client *h, const char *name, uint32_t mode)
{
    return set_word(h, 56, name, mode, &smi_if_msg::dtag_mode, 26);
}
int smi_get_port_dtag_mode(smi_api_client *h, const char *name, uint32_t *out)
{
    return get_word(h, 57, name, out, &smi_if_msg::dtag_mode);
}
// The result code tells whether the question was answered; the answer itself is in *out, so a
// return of 0 alone does not mean that the port exists.
int smi_if_bridge_port_exist(smi_api_client *h, const char *name, uint32_t *out)
{
    return get_word(h, 58, name, out, &smi_if_msg::exist);
}

// Same exist field as the port question, but asked with the bridge name, which get_word cannot
// send.
int smi_bridge_exist(smi_api_client *h, const char *bridge, uint32_t *out)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(out).bridge(bridge).rc != 0)
        return c.rc;
    return get(h, 59, IfMsg().bridge(bridge), [&](const smi_if_msg &r) { *out = r.exist; });
}

// The bridge-name field goes out empty: the daemon takes the warm restart as done for all.
int smi_warm_restart_done(smi_api_client *h)
{
    // There are no arguments to test, so only a missing module record stops the request on this
    // side.
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.rc != 0)
        return c.rc;
    return send(h, 62, IfMsg().bridge(""));
}
