// Port requests of the NSM daemon carried in the VLAN message (default and port-based
// VLANs, S-VLAN ether type, the daemon's version), and the flow-control and port-mirroring
// requests with their own small message kinds.
#include "smi/smi_internal.h"

namespace {

// Gives the bit of a field tag in a message's cindex. Requests set the bit of each field they
// fill, and smi_get_zebos_version also sets one to name the field it wants back. Tags count per
// message kind: bit 2 marks vid in the VLAN message but direction in the mirroring one. A tag must
// stay below 32, or the shift is undefined.
constexpr uint32_t bit(unsigned tag) { return 1u << tag; }

template <typename Msg> using Zeroed = SmiZeroed<Msg>;

// Msg is deduced from m, so a caller holding a Zeroed wrapper casts it to the plain message first;
// otherwise the wrapper type itself would be deduced. copy receives the reply and moves the wanted
// fields to the caller's variables.
template <typename Msg, typename Copy>
int exchange(smi_api_client *h, const smi_kind *kind, uint16_t type, const Msg &m, Copy copy)
{
    return smi_exchange(h, SMI_AC_NSM_MODULE, kind, type, m, copy);
}

template <typename Msg> int send(smi_api_client *h, const smi_kind *kind, uint16_t type, const Msg &m)
{
    return exchange(h, kind, type, m, [](const Msg &) {});
}

// A null name leaves both ifname and bit 7 unset, which is how the requests about no particular
// port (100, 101 and 109) are built.
Zeroed<smi_vlan_msg> vlan_for(const char *name)
{
    Zeroed<smi_vlan_msg> m;
    if (name != nullptr) {
        smi_set_text(m.ifname, sizeof m.ifname, name);
        m.cindex |= bit(7);
    }
    return m;
}

int vlan_send(smi_api_client *h, uint16_t type, const smi_vlan_msg &m) { return send(h, &smi_vlan_kind, type, m); }

// Has no null branch like vlan_for, so callers run the ifname check before they build the message.
Zeroed<smi_fc_msg> fc_for(const char *name)
{
    Zeroed<smi_fc_msg> m;
    smi_set_text(m.ifname, sizeof m.ifname, name);
    m.cindex |= bit(0);
    return m;
}

int fc_change(smi_api_client *h, uint16_t type, const char *name, int direction)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    // The range test has to come before the cast below: a direction of -1 would turn into
    // 4294967295 as uint32_t.
    if (c.ifname(name).range(direction, 0, 3).rc != 0)
        return c.rc;
    auto m = fc_for(name);
    m.direction = uint32_t(direction);
    m.cindex |= bit(1);
    return send(h, &smi_fc_kind, type, static_cast<const smi_fc_msg &>(m));
}

// A mirroring request naming one port (tag 0 source, tag 1 destination); a null name is -1.
template <typename Copy> int mirror_get(smi_api_client *h, uint16_t type, const char *name, unsigned tag, const void *out,
                                        Copy copy)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(out).out(name).length(name, SMI_IFNAME_SIZE).rc != 0)
        return c.rc;
    Zeroed<smi_mirror_msg> m;
    // The tag picks the field and the bit together: 0 fills source and sets 1, 1 fills destination
    // and sets 2. Callers must pass one of these two.
    smi_set_text(tag == 0 ? m.source : m.destination, SMI_IFNAME_SIZE, name);
    m.cindex |= bit(tag);
    return exchange(h, &smi_mirror_kind, type, static_cast<const smi_mirror_msg &>(m), copy);
}

}  // namespace

// ----- the VLAN message

int smi_port_force_default_vlan(smi_api_client *h, const char *name, int vid)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.ifname(name).range(vid, 1, 4094).rc != 0)
        return c.rc;
    auto m = vlan_for(name);
    // The check above keeps vid within 1 to 4094, so narrowing it to 16 bits loses nothing.
    m.vid = uint16_t(vid);
    m.cindex |= bit(2);
    return vlan_send(h, 97, m);
}

int smi_vlan_request_98(smi_api_client *h, const char *name)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.ifname(name).rc != 0)
        return c.rc;
    // Carries the port name alone, exactly like request 112 below; the type number is what tells
    // them apart.
    return vlan_send(h, 98, vlan_for(name));
}

int smi_set_port_based_vlan(smi_api_client *h, const char *name, const uint8_t *port_map)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    // out() guards an input pointer here: it refuses a null map before memcpy reads
    // SMI_VLAN_BMP_SIZE bytes from it, so the caller's map must be that long.
    if (c.out(port_map).ifname(name).rc != 0)
        return c.rc;
    auto m = vlan_for(name);
    std::memcpy(m.port_bmp, port_map, SMI_VLAN_BMP_SIZE);
    m.cindex |= bit(19);
    return vlan_send(h, 99, m);
}

int smi_vlan_request_100(smi_api_client *h, int vid)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.range(vid, 1, 4094).rc != 0)
        return c.rc;
    auto m = vlan_for(nullptr);
    m.vid = uint16_t(vid);
    m.cindex |= bit(2);
    return vlan_send(h, 100, m);
}

int smi_vlan_request_101(smi_api_client *h, const uint8_t *port_map)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(port_map).rc != 0)
        return c.rc;
    auto m = vlan_for(nullptr);
    std::memcpy(m.port_bmp, port_map, SMI_VLAN_BMP_SIZE);
    m.cindex |= bit(19);
    return vlan_send(h, 101, m);
}

int smi_svlan_set_port_ether_type(smi_api_client *h, const char *name, uint16_t ether_type)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.ifname(name).rc != 0)
        return c.rc;
    auto m = vlan_for(name);
    m.ether_type = ether_type;
    m.cindex |= bit(20);
    return vlan_send(h, 102, m);
}

int smi_get_port_based_vlan(smi_api_client *h, const char *name, uint8_t *out)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(out).out(name).length(name, SMI_IFNAME_SIZE).rc != 0)
        return c.rc;
    return exchange(h, &smi_vlan_kind, 108, static_cast<const smi_vlan_msg &>(vlan_for(name)),
                    [&](const smi_vlan_msg &r) { std::memcpy(out, r.port_bmp, SMI_VLAN_BMP_SIZE); });
}

int smi_get_zebos_version(smi_api_client *h, char *out)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(out).rc != 0)
        return c.rc;
    auto m = vlan_for(nullptr);
    // No field is filled for this bit: it names the version as what is asked for. The reply's
    // block is copied whole, so out needs room for SMI_VERSION_SIZE bytes however short the text
    // is.
    m.cindex |= bit(25);
    return exchange(h, &smi_vlan_kind, 109, static_cast<const smi_vlan_msg &>(m),
                    [&](const smi_vlan_msg &r) { std::memcpy(out, r.version, SMI_VERSION_SIZE); });
}

int smi_port_unset_force_default_vlan(smi_api_client *h, const char *name)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.ifname(name).rc != 0)
        return c.rc;
    return vlan_send(h, 112, vlan_for(name));
}

// ----- flow control

int smi_port_add_flow_control(smi_api_client *h, const char *name, int direction)
{
    return fc_change(h, 489, name, direction);
}

int smi_port_delete_flow_control(smi_api_client *h, const char *name, int direction)
{
    return fc_change(h, 490, name, direction);
}

int smi_port_get_flow_control_statistics(smi_api_client *h, const char *name, uint32_t *direction,
                                         uint32_t *rxpause, uint32_t *txpause)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    // All three pointers are required, even if the caller wants a single value, because the copy
    // step writes through each of them.
    if (c.out(direction).out(rxpause).out(txpause).ifname(name).rc != 0)
        return c.rc;
    return exchange(h, &smi_fc_kind, 491, static_cast<const smi_fc_msg &>(fc_for(name)), [&](const smi_fc_msg &r) {
        *direction = r.direction;
        *rxpause = r.rx_pause;
        *txpause = r.tx_pause;
    });
}

int smi_port_get_flow_control_status(smi_api_client *h, const char *name, uint32_t *out)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    if (c.out(out).ifname(name).rc != 0)
        return c.rc;
    return exchange(h, &smi_fc_kind, 492, static_cast<const smi_fc_msg &>(fc_for(name)),
                    [&](const smi_fc_msg &r) { *out = r.direction; });
}

// ----- port mirroring

int smi_set_interface_mirror(smi_api_client *h, const char *destination, const char *source, int direction)
{
    SmiCheck c(h, SMI_AC_NSM_MODULE);
    // The result of this chain is not tested by itself; the code relies on rc keeping an earlier
    // failure until the test after range().
    c.out(destination).out(source).length(source, SMI_IFNAME_SIZE).length(destination, SMI_IFNAME_SIZE);
    if (c.range(direction, 0, 3).rc != 0)
        return c.rc;
    Zeroed<smi_mirror_msg> m;
    smi_set_text(m.source, sizeof m.source, source);
    smi_set_text(m.destination, sizeof m.destination, destination);
    m.direction = uint32_t(direction);
    m.cindex = bit(0) | bit(1) | bit(2);
    return send(h, &smi_mirror_kind, 495, static_cast<const smi_mirror_msg &>(m));
}

int smi_clear_interface_mirror(smi_api_client *h, const char *destination)
{
    // mirror_get insists on a non-null out, but this request returns nothing, so the address of a
    // dummy byte satisfies the check; the empty copy step never writes to it.
    static const char none = 0;
    return mirror_get(h, 496, destination, 1, &none, [](const smi_mirror_msg &) {});
}

int smi_get_interface_mirror_direction(smi_api_client *h, const char *destination, uint32_t *out)
{
    return mirror_get(h, 497, destination, 1, out, [&](const smi_mirror_msg &r) { *out = r.direction; });
}

int smi_get_interface_mirror_source(smi_api_client *h, const char *destination, char *out)
{
    // Looks up by destination (tag 1) and returns the source; out must hold SMI_IFNAME_SIZE bytes,
    // the limit given to smi_set_text.
    return mirror_get(h, 498, destination, 1, out,
                      [&](const smi_mirror_msg &r) { smi_set_text(out, SMI_IFNAME_SIZE, r.source); });
}

int smi_get_interface_mirror_destination(smi_api_client *h, const char *source, char *out)
{
    // The reverse lookup: the source goes out under tag 0 and the destination comes back.
    return mirror_get(h, 499, source, 0, out,
                      [&](const smi_mirror_msg &r) { smi_set_text(out, SMI_IFNAME_SIZE, r.destination); });
}
