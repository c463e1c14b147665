// Spanning-tree requests of the MSTP daemon carried in the spanning-tree message: bridge
// timers and priorities, port settings, MST instances with their VLANs and ports, and the
// bridge, port and instance details; and the readers of those detail records.
#include "smi/smi_internal.h"

#include "util/bytes.h"

namespace {


// The setters return the message itself so that requests can be built in one chain. Their tags 1,
// 0 and 4 must match the rows of MSTP_FIELDS. Call order does not affect the wire order, which
// follows the bit numbers.
struct MstpMsg : SmiMsg<smi_mstp_msg, MstpMsg> {
    MstpMsg &bridge(const char *b) { return text(bridge_name, b, 1); }
    MstpMsg &port(const char *n) { return text(ifname, n, 0); }
    MstpMsg &inst(int i)
    {
        // Stored without a range check, and a negative number would turn into a large unsigned
        // one, so callers that want 1 to 15 enforced check beforehand.
        instance = uint32_t(i);
        return with(4);
    }
};

// What a value of a set request must lie in: nothing, a range, or a range from 0 with the
// short text.
struct Range {
    // A high below low means that there is nothing to check.
    long low, high;
    bool short_text;
};
// The empty range 0 to -1 is what check_range recognises as unchecked.
constexpr Range ANY{0, -1, false};
constexpr Range in(long low, long high) { return {low, high, false}; }
constexpr Range upto(long high) { return {0, high, true}; }
// The functions below that call range directly repeat 1 and 15 as literals, so a change of the
// limits has to be made there as well.
constexpr Range INSTANCE = in(1, 15);

// The outcome is recorded in c and not returned; the caller reads c.rc once its checks are
// through.
void check_range(SmiCheck &c, long v, Range r)
{
    if (r.high < r.low)
        return;
    if (r.short_text)
        c.short_range(v, r.high);
    else
        c.range(v, r.low, r.high);
}

// For requests whose reply carries nothing to hand back: the callback ignores the decoded record,
// and the result of the exchange is the return value.
int send(smi_api_client *h, uint16_t type, const smi_mstp_msg &m)
{
    return smi_exchange(h, SMI_AC_MSTP_MODULE, &smi_mstp_kind, type, m, [](const smi_mstp_msg &) {});
}

// The caller's output is written inside copy, which smi_exchange receives to pick fields out of
// the reply record.
template <typename Copy> int get(smi_api_client *h, uint16_t type, const smi_mstp_msg &m, Copy copy)
{
    return smi_exchange(h, SMI_AC_MSTP_MODULE, &smi_mstp_kind, type, m, copy);
}

// The field of a request: its tag in mask 1 or, with second, after the marker in mask 2.
template <typename T> struct Field {
    // Keeps the member and its tag together, so storing a value and setting its mask bit cannot
    // drift apart between a setter and its getter. The tag and mask must be those of the member's
    // row in MSTP_FIELDS.
    T smi_mstp_msg::*member;
    unsigned tag;
    bool second = false;
    // Without the bit the encoder would leave the field out, even with a value stored.
    void mark(MstpMsg &m) const { second ? m.with2(tag) : m.with(tag); }
};
// T is deduced from the member pointer, which spares callers from naming the field's type.
template <typename T> Field<T> f1(T smi_mstp_msg::*member, unsigned tag) { return {member, tag, false}; }
template <typename T> Field<T> f2(T smi_mstp_msg::*member, unsigned tag) { return {member, tag, true}; }

// The shapes of most requests: the bridge, optionally a port and an MST instance, and one
// value set or read. The checks run in that order: output, bridge, port, instance, value.
struct Shape {
    // The presence flags are separate from the values so that a null port name still reaches the
    // name check instead of being taken for a request without a port.
    const char *bridge;
    bool has_port = false;
    const char *port = nullptr;
    bool has_instance = false;
    int instance = 0;
};

// Shared by set_value and get_value so that both refuse the same bad arguments. The instance is
// checked for shapes that have one, so its default 0 does no harm elsewhere.
void check_shape(SmiCheck &c, const Shape &s)
{
    c.bridge(s.bridge);
    if (s.has_port)
        c.ifname(s.port);
    if (s.has_instance)
        c.range(s.instance, INSTANCE.low, INSTANCE.high);
}

// Built once the checks passed.
MstpMsg msg_for(const Shape &s)
{
    // The names are copied into the message here, so a null or overlong name must have been
    // refused already.
    MstpMsg m;
    if (s.has_port)
        m.port(s.port);
    m.bridge(s.bridge);
    if (s.has_instance)
        m.inst(s.instance);
    return m;
}

// Runs every check first, then builds the message, stores the value, sets its bit and sends.
// Nothing goes to the daemon when a check fails.
template <typename T> int set_value(smi_api_client *h, uint16_t type, Shape s, long value, Field<T> f, Range r)
{
    SmiCheck c(h, SMI_AC_MSTP_MODULE);
    check_shape(c, s);
    // The value is checked as a long, before the cast to the field's type below could shorten it
    // to something that looks valid.
    check_range(c, value, r);
    if (c.rc != 0)
        return c.rc;
    MstpMsg m = msg_for(s);
    // The member access binds tighter than the pointer-to-member operator, so this reads as
    // m.*(f.member).
    m.*f.member = T(value);
    f.mark(m);
    return send(h, type, m);
}

// The counterpart of set_value. It sets the same mask bit, which also puts the field itself into
// the request.
template <typename T, typename Out> int get_value(smi_api_client *h, uint16_t type, Shape s, Out *out, Field<T> f)
{
    SmiCheck c(h, SMI_AC_MSTP_MODULE);
    // The output pointer is checked first, ahead of the names, because the callback below writes
    // through it.
    c.out(out);
    check_shape(c, s);
    if (c.rc != 0)
        return c.rc;
    MstpMsg m = msg_for(s);
    f.mark(m);
    // Converts from the field's type to the caller's, which may be narrower:
    // smi_mstp_get_txholdcount reads into a uint8_t.
    return get(h, type, m, [&](const smi_mstp_msg &r) { *out = Out(r.*f.member); });
}

// These helpers fill Shape by position, so reordering its members would mix up ports and instances
// without a compile error in some cases.
Shape on_port(const char *bridge, const char *port) { return {bridge, true, port, false, 0}; }
Shape in_instance(const char *bridge, const char *port, int instance) { return {bridge, true, port, true, instance}; }
// Has no port, so neither a port check nor an interface name field takes part.
Shape of_instance(const char *bridge, int instance) { return {bridge, false, nullptr, true, instance}; }

// Adding and deleting differ in the message type alone. One field serves both ways: the request's
// vlan_bmp holds the VLANs to change, and the reply's is copied to result.
int instance_vlans(smi_api_client *h, uint16_t type, const char *bridge, int instance, const uint8_t *vlan_bmp,
                   uint8_t *result)
{
    SmiCheck c(h, SMI_AC_MSTP_MODULE);
    // out is also used for the input bitmap, since it is dereferenced below just like the output.
    if (c.out(vlan_bmp).out(result).bridge(bridge).range(instance, 1, 15).rc != 0)
        return c.rc;
    MstpMsg m;
    m.bridge(bridge).inst(instance).with2(11);
    // Both caller buffers must hold SMI_VLAN_BMP_SIZE bytes; the pointers carry no size that could
    // be checked.
    std::memcpy(m.vlan_bmp, vlan_bmp, SMI_VLAN_BMP_SIZE);
    return get(h, type, m, [&](const smi_mstp_msg &r) { std::memcpy(result, r.vlan_bmp, SMI_VLAN_BMP_SIZE); });
}

// A get of a whole block; the names are checked by the caller.
template <typename Block>
int get_block(smi_api_client *h, uint16_t type, SmiCheck &c, MstpMsg &m, Block smi_mstp_msg::*member, void *out)
{
    // Failed checks of the caller end here, which is why callers may pass an empty message in that
    // case.
    if (c.rc != 0)
        return c.rc;
    // The size comes from the member's type, while out is an untyped pointer. The caller's buffer
    // must hold sizeof(Block) bytes.
    return get(h, type, m, [&](const smi_mstp_msg &r) { std::memcpy(out, &(r.*member), sizeof(Block)); });
}

}  // namespace

// ----- detail records

const uint8_t *smi_mstp_bridge_id(const smi_mstp_bridge_details *d) { return d->raw + 87; }
// Starts 8 bytes after the bridge id at 87. Both functions return pointers into the record, which
// stay usable as long as the record does.
const uint8_t *smi_mstp_root_id(const smi_mstp_bridge_details *d) { return d->raw + 95; }
// The detail records are raw bytes, so numbers are assembled from their big-endian form instead of
// being read through a struct.
uint32_t smi_mstp_root_path_cost(const smi_mstp_bridge_details *d) { return be_get32(d->raw + 120); }
// Role, state and designated cost are consecutive 32-bit numbers at 48, 52 and 56.
uint32_t smi_mstp_port_role(const smi_mstp_port_details *d) { return be_get32(d->raw + 48); }
uint32_t smi_mstp_port_state(const smi_mstp_port_details *d) { return be_get32(d->raw + 52); }
uint32_t smi_mstp_port_designated_cost(const smi_mstp_port_details *d) { return be_get32(d->raw + 56); }
// Returns a pointer into the record, not a copy, and so does the ports reader below.
const uint8_t *smi_mstp_instance_vlans(const smi_mstp_instance_details *d) { return d->raw + 48; }
const uint8_t *smi_mstp_instance_ports(const smi_mstp_instance_details *d) { return d->raw + 564; }

// ----- instances and ports

int smi_mstp_add_instance(smi_api_client *h, const char *bridge, int instance, const uint8_t *vlan_bmp,
                          uint8_t *success_bmp)
{
    // success_bmp is filled from the bitmap in the reply, not from the one passed in.
    return instance_vlans(h, 118, bridge, instance, vlan_bmp, success_bmp);
}

int smi_mstp_delete_instance(smi_api_client *h, const char *bridge, int instance, const uint8_t *vlan_bmp,
                             uint8_t *success_bmp)
{
    // Takes the bitmap of VLANs and returns one exactly as the add request does.
    return instance_vlans(h, 119, bridge, instance, vlan_bmp, success_bmp);
}

// Sends the two names and no value. Both go through the name check here, whereas adding and
// deleting a port use the bridge and ifname checks.
int smi_mstp_port_command(smi_api_client *h, const char *bridge, const char *name)
{
    SmiCheck c(h, SMI_AC_MSTP_MODULE);
    if (c.name(bridge).name(name).rc != 0)
        return c.rc;
    return send(h, 122, MstpMsg().bridge(bridge).port(name));
}

// The port, bridge and instance are the whole request; the success or failure comes back as the
// return value.
int smi_mstp_add_port(smi_api_client *h, const char *bridge, const char *name, int instance)
{
    SmiCheck c(h, SMI_AC_MSTP_MODULE);
    if (c.bridge(bridge).ifname(name).range(instance, 1, 15).rc != 0)
        return c.rc;
    return send(h, 123, MstpMsg().port(name).bridge(bridge).inst(instance));
}

// Mirrors smi_mstp_add_port with the next message type.
int smi_mstp_delete_port(smi_api_client *h, const char *bridge, const char *name, int instance)
{
    SmiCheck c(h, SMI_AC_MSTP_MODULE);
    if (c.bridge(bridge).ifname(name).range(instance, 1, 15).rc != 0)
        return c.rc;
    return send(h, 124, MstpMsg().port(name).bridge(bridge).inst(instance));
}

// ----- bridge values

int smi_mstp_set_ageingtime(smi_api_client *h, const char *bridge, uint32_t time)
{
    // Naming the bridge alone leaves the port and instance flags of Shape false. Values outside 10
    // to 1000000 are refused before anything is sent.
    return set_value(h, 120, {bridge}, time, f1(&smi_mstp_msg::ageing_time, 3), in(10, 1000000));
}

// Written out instead of using get_value because the bridge goes through the name check here, not
// the bridge check.
int smi_mstp_get_ageingtime(smi_api_client *h, const char *bridge, uint32_t *time)
{
    SmiCheck c(h, SMI_AC_MSTP_MODULE);
    if (c.out(time).name(bridge).rc != 0)
        return c.rc;
    return get(h, 121, MstpMsg().bridge(bridge).with(3), [&](const smi_mstp_msg &r) { *time = r.ageing_time; });
}

int smi_mstp_set_hellotime(smi_api_client *h, const char *bridge, uint32_t time)
{
    // Accepts 1 to 10. The bridge timers are checked one by one: no setter compares hello time,
    // max age and forward delay with each other.
    return set_value(h, 125, {bridge}, time, f1(&smi_mstp_msg::hello_time, 5), in(1, 10));
}

int smi_mstp_get_hellotime(smi_api_client *h, const char *bridge, uint32_t *time)
{
    return get_value(h, 126, {bridge}, time, f1(&smi_mstp_msg::hello_time, 5));
}

int smi_mstp_set_maxage(smi_api_client *h, const char *bridge, uint32_t age)
{
    return set_value(h, 127, {bridge}, age, f1(&smi_mstp_msg::max_age, 6), in(6, 40));
}

int smi_mstp_get_maxage(smi_api_client *h, const char *bridge, uint32_t *age)
{
    return get_value(h, 128, {bridge}, age, f1(&smi_mstp_msg::max_age, 6));
}

int smi_mstp_set_bridgepriority(smi_api_client *h, const char *bridge, uint32_t priority)
{
    // 61440 is 15 times 4096, the highest step of the standard bridge priority. The check covers
    // the range, not the step.
    return set_value(h, 133, {bridge}, priority, f1(&smi_mstp_msg::bridge_priority, 9), in(0, 61440));
}

int smi_mstp_get_bridgepriority(smi_api_client *h, const char *bridge, uint32_t *priority)
{
    return get_value(h, 134, {bridge}, priority, f1(&smi_mstp_msg::bridge_priority, 9));
}

int smi_mstp_set_forwarddelay(smi_api_client *h, const char *bridge, uint32_t delay)
{
    return set_value(h, 135, {bridge}, delay, f1(&smi_mstp_msg::forward_delay, 11), in(4, 30));
}

int smi_mstp_get_forwarddelay(smi_api_client *h, const char *bridge, uint32_t *delay)
{
    return get_value(h, 136, {bridge}, delay, f1(&smi_mstp_msg::forward_delay, 11));
}

// Instance priorities have a member and tag of their own, so this does not touch the value that
// smi_mstp_set_bridgepriority sends.
int smi_mstp_set_msti_bridgepriority(smi_api_client *h, const char *bridge, int instance, uint32_t priority)
{
    return set_value(h, 137, of_instance(bridge, instance), priority, f1(&smi_mstp_msg::msti_bridge_priority, 10),
                     in(0, 61440));
}

int smi_mstp_get_msti_bridgepriority(smi_api_client *h, const char *bridge, int instance, uint32_t *priority)
{
    return get_value(h, 138, of_instance(bridge, instance), priority, f1(&smi_mstp_msg::msti_bridge_priority, 10));
}

int smi_mstp_set_maxhops(smi_api_client *h, const char *bridge, uint32_t hops)
{
    // A second-mask field. With f1, tag 0 would mark the interface name instead.
    return set_value(h, 153, {bridge}, hops, f2(&smi_mstp_msg::max_hops, 0), in(1, 40));
}

int smi_mstp_get_maxhops(smi_api_client *h, const char *bridge, uint32_t *hops)
{
    return get_value(h, 154, {bridge}, hops, f2(&smi_mstp_msg::max_hops, 0));
}

// Carries the bridge name alone; the message type says the rest.
int smi_mstp_enable_bridge(smi_api_client *h, const char *bridge)
{
    SmiCheck c(h, SMI_AC_MSTP_MODULE);
    if (c.bridge(bridge).rc != 0)
        return c.rc;
    return send(h, 165, MstpMsg().bridge(bridge));
}

// Unlike enabling, this takes a value, and it is passed on without a range check.
int smi_mstp_disable_bridge(smi_api_client *h, const char *bridge, uint32_t bridge_forward)
{
    return set_value(h, 166, {bridge}, bridge_forward, f1(&smi_mstp_msg::bridge_forward, 23), ANY);
}

int smi_mstp_set_txholdcount(smi_api_client *h, const char *bridge, uint32_t count)
{
    return set_value(h, 169, {bridge}, count, f1(&smi_mstp_msg::tx_hold_count, 25), in(1, 10));
}

// The narrow output suffices for the 1 to 10 that the setter allows.
int smi_mstp_get_txholdcount(smi_api_client *h, const char *bridge, uint8_t *count)
{
    return get_value(h, 170, {bridge}, count, f1(&smi_mstp_msg::tx_hold_count, 25));
}

int smi_mstp_set_bridgeguard(smi_api_client *h, const char *bridge, uint32_t value)
{
    // ANY leaves judging the value to the receiver; the bridge name is still checked.
    return set_value(h, 171, {bridge}, value, f1(&smi_mstp_msg::bridge_guard, 26), ANY);
}

int smi_mstp_get_bridgeguard(smi_api_client *h, const char *bridge, uint32_t *value)
{
    return get_value(h, 172, {bridge}, value, f1(&smi_mstp_msg::bridge_guard, 26));
}

int smi_mstp_set_timeout_enable(smi_api_client *h, const char *bridge, uint32_t value)
{
    return set_value(h, 173, {bridge}, value, f1(&smi_mstp_msg::timeout_enable, 27), ANY);
}

int smi_mstp_get_timeout_enable(smi_api_client *h, const char *bridge, uint32_t *value)
{
    return get_value(h, 174, {bridge}, value, f1(&smi_mstp_msg::timeout_enable, 27));
}

int smi_mstp_set_timeout_interval(smi_api_client *h, const char *bridge, uint32_t interval)
{
    // Has the same limits as the ageing time but is independent of the enable flag, which has its
    // own request.
    return set_value(h, 175, {bridge}, interval, f1(&smi_mstp_msg::timeout_interval, 28), in(10, 1000000));
}

int smi_mstp_get_timeout_interval(smi_api_client *h, const char *bridge, uint32_t *interval)
{
    return get_value(h, 176, {bridge}, interval, f1(&smi_mstp_msg::timeout_interval, 28));
}

int smi_mstp_set_revision_number(smi_api_client *h, const char *bridge, uint32_t revision)
{
    // Uses the short-text form of the range check, so a refusal of 256 is worded differently from
    // that of the other bridge values.
    return set_value(h, 179, {bridge}, revision, f1(&smi_mstp_msg::revision, 30), upto(255));
}

int smi_mstp_get_revision_number(smi_api_client *h, const char *bridge, uint16_t *revision)
{
    return get_value(h, 180, {bridge}, revision, f1(&smi_mstp_msg::revision, 30));
}

int smi_mstp_set_bpdufilter(smi_api_client *h, const char *bridge, uint32_t value)
{
    // Tag 9 belongs to the second mask here. In the first mask it is bridge_priority, so f1 would
    // mark the wrong field.
    return set_value(h, 191, {bridge}, value, f2(&smi_mstp_msg::bridge_bpdu_filter, 9), ANY);
}

int smi_mstp_get_bpdufilter(smi_api_client *h, const char *bridge, uint32_t *value)
{
    return get_value(h, 192, {bridge}, value, f2(&smi_mstp_msg::bridge_bpdu_filter, 9));
}

// Written by hand because set_value handles numbers. The text goes into the member directly and
// with2 sets its second-mask bit.
int smi_mstp_set_regionname(smi_api_client *h, const char *bridge, const char *region)
{
    SmiCheck c(h, SMI_AC_MSTP_MODULE);
    if (c.bridge(bridge).name(region).rc != 0)
        return c.rc;
    MstpMsg m;
    m.bridge(bridge).with2(2);
    // The destination's size is passed along so that the copy is bounded by the array and not by
    // the caller's string.
    smi_set_text(m.region_name, sizeof m.region_name, region);
    return send(h, 187, m);
}

// region must have room for the whole region_name array, because get_block copies all of it and
// not just the characters in use.
int smi_mstp_get_regionname(smi_api_client *h, const char *bridge, char *region)
{
    SmiCheck c(h, SMI_AC_MSTP_MODULE);
    c.out(region).bridge(bridge);
    MstpMsg m;
    // The name is used after the checks have passed; otherwise m stays empty and get_block returns
    // the error.
    if (c.rc == 0)
        m.bridge(bridge).with2(2);
    return get_block(h, 188, c, m, &smi_mstp_msg::region_name, region);
}

int smi_mstp_get_bridge_status(smi_api_client *h, const char *bridge, uint8_t *status, uint32_t *forward)
{
    SmiCheck c(h, SMI_AC_MSTP_MODULE);
    if (c.out(status).out(forward).bridge(bridge).rc != 0)
        return c.rc;
    // Neither result has its bit set in the request: the message type implies both, and one reply
    // supplies the two values.
    return get(h, 193, MstpMsg().bridge(bridge), [&](const smi_mstp_msg &r) {
        *status = r.bridge_status;
        *forward = r.bridge_forward;
    });
}

// ----- port values

int smi_mstp_set_portedge(smi_api_client *h, const char *bridge, const char *name, uint32_t edge)
{
    return set_value(h, 129, on_port(bridge, name), edge, f1(&smi_mstp_msg::edge, 7), in(0, 1));
}

int smi_mstp_get_portedge(smi_api_client *h, const char *bridge, const char *name, uint32_t *edge)
{
    return get_value(h, 130, on_port(bridge, name), edge, f1(&smi_mstp_msg::edge, 7));
}

int smi_mstp_set_port_version(smi_api_client *h, const char *bridge, const char *name, uint32_t version)
{
    // Versions 0 to 3 are accepted.
    return set_value(h, 131, on_port(bridge, name), version, f1(&smi_mstp_msg::port_version, 8), in(0, 3));
}

int smi_mstp_get_port_version(smi_api_client *h, const char *bridge, const char *name, uint32_t *version)
{
    return get_value(h, 132, on_port(bridge, name), version, f1(&smi_mstp_msg::port_version, 8));
}

int smi_mstp_set_portpathcost(smi_api_client *h, const char *bridge, const char *name, uint32_t cost)
{
    // The lower limit is 1, so a cost of 0 is refused.
    return set_value(h, 145, on_port(bridge, name), cost, f1(&smi_mstp_msg::path_cost, 16), in(1, 200000000));
}

int smi_mstp_get_portpathcost(smi_api_client *h, const char *bridge, const char *name, uint32_t *cost)
{
    return get_value(h, 146, on_port(bridge, name), cost, f1(&smi_mstp_msg::path_cost, 16));
}

int smi_mstp_set_port_p2p(smi_api_client *h, const char *bridge, const char *name, uint32_t on)
{
    return set_value(h, 147, on_port(bridge, name), on, f1(&smi_mstp_msg::p2p, 15), in(0, 1));
}

int smi_mstp_get_port_p2p(smi_api_client *h, const char *bridge, const char *name, uint32_t *on)
{
    return get_value(h, 148, on_port(bridge, name), on, f1(&smi_mstp_msg::p2p, 15));
}

int smi_mstp_set_port_hellotime(smi_api_client *h, const char *bridge, const char *name, uint32_t time)
{
    // Limits as for the bridge's hello time, but stored in a separate member, so the two can
    // differ.
    return set_value(h, 149, on_port(bridge, name), time, f1(&smi_mstp_msg::port_hello_time, 17), in(1, 10));
}

int smi_mstp_get_port_hellotime(smi_api_client *h, const char *bridge, const char *name, uint32_t *time)
{
    return get_value(h, 150, on_port(bridge, name), time, f1(&smi_mstp_msg::port_hello_time, 17));
}

int smi_mstp_set_portpriority(smi_api_client *h, const char *bridge, const char *name, uint32_t priority)
{
    // 240 is 15 times 16, the highest step of the standard port priority.
    return set_value(h, 155, on_port(bridge, name), priority, f1(&smi_mstp_msg::port_priority, 18), in(0, 240));
}

int smi_mstp_get_portpriority(smi_api_client *h, const char *bridge, const char *name, uint16_t *priority)
{
    return get_value(h, 156, on_port(bridge, name), priority, f1(&smi_mstp_msg::port_priority, 18));
}

int smi_mstp_set_port_restricted_role(smi_api_client *h, const char *bridge, const char *name, int on)
{
    // The field is carried sign-extended, but the check for 0 to 1 refuses negative values before
    // they get that far.
    return set_value(h, 157, on_port(bridge, name), on, f1(&smi_mstp_msg::restricted_role, 19), in(0, 1));
}

int smi_mstp_get_port_restricted_role(smi_api_client *h, const char *bridge, const char *name, int16_t *on)
{
    return get_value(h, 158, on_port(bridge, name), on, f1(&smi_mstp_msg::restricted_role, 19));
}

int smi_mstp_set_port_restricted_tcn(smi_api_client *h, const char *bridge, const char *name, int value)
{
    // No range applies here, so a negative value is sent: -1 goes out as 0xFFFFFFFF through the
    // signed row of the table.
    return set_value(h, 159, on_port(bridge, name), value, f1(&smi_mstp_msg::restricted_tcn, 20), ANY);
}

int smi_mstp_get_port_restricted_tcn(smi_api_client *h, const char *bridge, const char *name, int16_t *value)
{
    return get_value(h, 160, on_port(bridge, name), value, f1(&smi_mstp_msg::restricted_tcn, 20));
}

int smi_mstp_set_port_rootguard(smi_api_client *h, const char *bridge, const char *name, uint32_t on)
{
    return set_value(h, 161, on_port(bridge, name), on, f1(&smi_mstp_msg::root_guard, 21), in(0, 1));
}

int smi_mstp_get_port_rootguard(smi_api_client *h, const char *bridge, const char *name, uint32_t *on)
{
    return get_value(h, 162, on_port(bridge, name), on, f1(&smi_mstp_msg::root_guard, 21));
}

int smi_mstp_set_portbpdufilter(smi_api_client *h, const char *bridge, const char *name, uint8_t value)
{
    return set_value(h, 163, on_port(bridge, name), value, f1(&smi_mstp_msg::port_bpdu_filter, 22), ANY);
}

// Differs from get_value in leaving the field's bit unset: the request holds the two names, and
// the value is taken from the reply.
int smi_mstp_get_portbpdufilter(smi_api_client *h, const char *bridge, const char *name, uint8_t *value)
{
    SmiCheck c(h, SMI_AC_MSTP_MODULE);
    if (c.out(value).bridge(bridge).ifname(name).rc != 0)
        return c.rc;
    return get(h, 164, MstpMsg().port(name).bridge(bridge),
               [&](const smi_mstp_msg &r) { *value = r.port_bpdu_filter; });
}

int smi_mstp_set_port_bpduguard(smi_api_client *h, const char *bridge, const char *name, uint32_t value)
{
    // Allows the three values 0 to 2 and words a refusal in the short form.
    return set_value(h, 167, on_port(bridge, name), value, f1(&smi_mstp_msg::bpdu_guard, 24), upto(2));
}

int smi_mstp_get_port_bpduguard(smi_api_client *h, const char *bridge, const char *name, uint8_t *value)
{
    return get_value(h, 168, on_port(bridge, name), value, f1(&smi_mstp_msg::bpdu_guard, 24));
}

int smi_mstp_set_port_autoedge(smi_api_client *h, const char *bridge, const char *name, uint32_t value)
{
    // Tag 1 in the second mask; in the first it is the bridge name.
    return set_value(h, 185, on_port(bridge, name), value, f2(&smi_mstp_msg::auto_edge, 1), ANY);
}

// Not built on get_value, which would set the second-mask bit and so put the auto_edge field into
// the request. Here the marker TLV ends the body.
int smi_mstp_get_port_autoedge(smi_api_client *h, const char *bridge, const char *name, uint32_t *value)
{
    SmiCheck c(h, SMI_AC_MSTP_MODULE);
    if (c.out(value).bridge(bridge).ifname(name).rc != 0)
        return c.rc;
    // The marker alone: the request carries no second-mask field.
    return get(h, 186, MstpMsg().port(name).bridge(bridge).with(SMI_MARKER_BIT),
               [&](const smi_mstp_msg &r) { *value = r.auto_edge; });
}

// ----- values of a port in an MST instance

int smi_mstp_set_msti_portpathcost(smi_api_client *h, const char *bridge, const char *name, int instance,
                                   uint32_t cost)
{
    // The bridge, port and instance are checked ahead of the cost, and the instance has to lie in
    // 1 to 15. Limits are those of the plain port path cost.
    return set_value(h, 139, in_instance(bridge, name, instance), cost, f1(&smi_mstp_msg::msti_path_cost, 12),
                     in(1, 200000000));
}

int smi_mstp_get_msti_portpathcost(smi_api_client *h, const char *bridge, const char *name, int instance,
                                   uint32_t *cost)
{
    return get_value(h, 140, in_instance(bridge, name, instance), cost, f1(&smi_mstp_msg::msti_path_cost, 12));
}

int smi_mstp_set_msti_port_restricted_role(smi_api_client *h, const char *bridge, const char *name, int instance,
                                           uint32_t on)
{
    // Uses msti_restricted_role, tag 13, an unsigned row. The port-wide setting has its own signed
    // member under tag 19.
    return set_value(h, 141, in_instance(bridge, name, instance), on, f1(&smi_mstp_msg::msti_restricted_role, 13),
                     in(0, 1));
}

int smi_mstp_get_msti_port_restricted_role(smi_api_client *h, const char *bridge, const char *name, int instance,
                                           uint32_t *on)
{
    return get_value(h, 142, in_instance(bridge, name, instance), on, f1(&smi_mstp_msg::msti_restricted_role, 13));
}

int smi_mstp_set_msti_port_restricted_tcn(smi_api_client *h, const char *bridge, const char *name, int instance,
                                          uint32_t value)
{
    // No range is applied, although the matching role setter accepts just 0 and 1.
    return set_value(h, 143, in_instance(bridge, name, instance), value, f1(&smi_mstp_msg::msti_restricted_tcn, 14),
                     ANY);
}

int smi_mstp_get_msti_port_restricted_tcn(smi_api_client *h, const char *bridge, const char *name, int instance,
                                          uint32_t *value)
{
    return get_value(h, 144, in_instance(bridge, name, instance), value, f1(&smi_mstp_msg::msti_restricted_tcn, 14));
}

int smi_mstp_set_msti_portpriority(smi_api_client *h, const char *bridge, const char *name, int instance,
                                   uint32_t priority)
{
    // The member is carried signed, but the check limits it to 0 to 240.
    return set_value(h, 177, in_instance(bridge, name, instance), priority, f1(&smi_mstp_msg::msti_port_priority, 29),
                     in(0, 240));
}

int smi_mstp_get_msti_portpriority(smi_api_client *h, const char *bridge, const char *name, int instance,
                                   int16_t *priority)
{
    // The signed output matches the sign-extended form in which this field travels.
    return get_value(h, 178, in_instance(bridge, name, instance), priority, f1(&smi_mstp_msg::msti_port_priority, 29));
}

// ----- details

int smi_mstp_get_spanningtree_details(smi_api_client *h, const char *bridge, smi_mstp_bridge_details *out)
{
    SmiCheck c(h, SMI_AC_MSTP_MODULE);
    // The bridge goes through the name check here, as in smi_mstp_get_ageingtime.
    c.out(out).name(bridge);
    MstpMsg m;
    if (c.rc == 0)
        m.bridge(bridge).with2(3);
    return get_block(h, 181, c, m, &smi_mstp_msg::bridge_details, out);
}

// The port name alone identifies the record; no bridge is asked for or sent.
int smi_mstp_get_spanningtree_interface(smi_api_client *h, const char *name, smi_mstp_port_details *out)
{
    SmiCheck c(h, SMI_AC_MSTP_MODULE);
    c.out(out).ifname(name);
    MstpMsg m;
    if (c.rc == 0)
        m.port(name).with2(4);
    return get_block(h, 182, c, m, &smi_mstp_msg::port_details, out);
}

// Asks for the same block as smi_mstp_get_spanningtree_mstdetail with another message type. The
// instance is sent as given, and the block's own bit is not set.
int smi_mstp_get_spanningtree_mst(smi_api_client *h, const char *bridge, int instance,
                                  smi_mstp_instance_details *out)
{
    SmiCheck c(h, SMI_AC_MSTP_MODULE);
    c.out(out).bridge(bridge);
    MstpMsg m;
    if (c.rc == 0)
        m.bridge(bridge).inst(instance);
    return get_block(h, 183, c, m, &smi_mstp_msg::instance_details, out);
}

// record receives the raw bridge_record member, so the buffer must be at least as large as that
// member.
int smi_mstp_get_bridge_record(smi_api_client *h, const char *bridge, uint8_t *record)
{
    SmiCheck c(h, SMI_AC_MSTP_MODULE);
    c.out(record).bridge(bridge);
    MstpMsg m;
    if (c.rc == 0)
        m.bridge(bridge).with2(7);
    return get_block(h, 184, c, m, &smi_mstp_msg::bridge_record, record);
}

// Range-checks the instance and sets bit 5, so the request also carries the instance_details block
// itself.
int smi_mstp_get_spanningtree_mstdetail(smi_api_client *h, const char *bridge, int instance,
                                        smi_mstp_instance_details *out)
{
    SmiCheck c(h, SMI_AC_MSTP_MODULE);
    c.out(out).bridge(bridge).range(instance, 1, 15);
    MstpMsg m;
    if (c.rc == 0)
        m.bridge(bridge).inst(instance).with2(5);
    return get_block(h, 189, c, m, &smi_mstp_msg::instance_details, out);
}

// The port and instance identify the record without a bridge. record must hold the full
// msti_port_details member, which is copied without interpreting it.
int smi_mstp_get_msti_port_details(smi_api_client *h, const char *name, int instance, uint8_t *record)
{
    SmiCheck c(h, SMI_AC_MSTP_MODULE);
    c.out(record).ifname(name).range(instance, 1, 15);
    MstpMsg m;
    if (c.rc == 0)
        m.port(name).inst(instance).with2(6);
    return get_block(h, 190, c, m, &smi_mstp_msg::msti_port_details, record);
}
