// The MSTP daemon: the spanning-tree values of the bridge, its ports and its MST instances,
// and the bridge, port and instance details, whose identifiers, roles and states are set
// from the control socket.
#include "switchd.h"

#include <cstring>

// Integers travel as four bytes (the VLAN id as two) under the length field of their
// record width: 5 for 8-bit fields, 6 for 16-bit ones, 8 for the others.
const Kind MSTP_KIND{"spanning-tree", true, {
    {0, false, TEXT, 20}, {1, false, TEXT, 16}, {25, false, NUM, 4, 5}, {4, false, NUM, 4, 8},
    {27, false, NUM, 4, 8}, {26, false, NUM, 4, 8}, {9, true, NUM, 4, 8}, {2, false, NUM, 2, 6},
    {30, false, NUM, 4, 6}, {18, false, NUM, 4, 6}, {28, false, NUM, 4, 8}, {29, false, NUM, 4, 6},
    {3, false, NUM, 4, 8}, {5, false, NUM, 4, 8}, {6, false, NUM, 4, 8}, {7, false, NUM, 4, 8},
    {8, false, NUM, 4, 8}, {17, false, NUM, 4, 8}, {9, false, NUM, 4, 8}, {10, false, NUM, 4, 8},
    {11, false, NUM, 4, 8}, {12, false, NUM, 4, 8}, {13, false, NUM, 4, 8}, {19, false, NUM, 4, 6},
    {14, false, NUM, 4, 8}, {20, false, NUM, 4, 6}, {15, false, NUM, 4, 8}, {16, false, NUM, 4, 8},
    {0, true, NUM, 4, 8}, {21, false, NUM, 4, 8}, {22, false, NUM, 4, 5}, {24, false, NUM, 4, 5},
    {23, false, NUM, 4, 8}, {1, true, NUM, 4, 8}, {2, true, TEXT, 32}, {3, true, BLOCK, 720},
    {4, true, BLOCK, 140}, {5, true, BLOCK, 1076}, {6, true, BLOCK, 120}, {7, true, BLOCK, 52},
    {10, true, NUM, 4, 8}, {11, true, BLOCK, 512}, {12, true, NUM, 4, 8}}};

namespace {

// One bit for each of 4096 numbers: 4096 / 8 bytes.
constexpr size_t BMP = 512;
constexpr long MSTI_MAX = 63;  // the highest MST instance number the daemon takes

// The map is a row of big-endian 32-bit words with bit 0 the lowest of each. VLAN 100 is bit 4 of
// word 3, which is 0x10 in byte 15. A block of another size counts as having no members.
bool member(const SimBytes &bmp, unsigned v)
{
    return bmp.size() == BMP && v < 4096 && (be_get32(&bmp[4 * (v / 32)]) >> (v % 32)) & 1u;
}

// Uses the same layout as member() but has no bounds check: the caller must keep v inside the map.
// The word is read first so that the bits already set stay.
void set_bit(uint8_t *bmp, unsigned v)
{
    be_put32(bmp + 4 * (v / 32), be_get32(bmp + 4 * (v / 32)) | (1u << (v % 32)));
}

// The 8-byte identifier of the details: priority, then the MAC address.
void put_id(uint8_t *at, uint32_t priority, const SimBytes &mac)
{
    // Priority 32768 becomes the bytes 80 00; only the low 16 bits are kept.
    be_put16(at, uint16_t(priority));
    std::memcpy(at + 2, mac.data(), std::min<size_t>(mac.size(), 6));
}

// The instance record: its first byte is not 0 for an instance the daemon has (an instance
// it does not have is answered with an all-zero record), the VLAN bitmap at 48, the member
// ports at 564.
SimBytes instance_details(const MstInstance *in)
{
    // The VLAN map fills bytes 48 to 559 and the port map 564 to 1075, the last byte of the
    // record.
    SimBytes d(1076, 0);
    if (in == nullptr)
        return d;
    d[0] = 1;
    for (uint16_t v : in->vlans)
        set_bit(&d[48], v);
    for (auto &name : in->ports) {
        int port = switch_port_of(name);
        // Names without a switch port number give a negative result and are left out; as unsigned
        // they would write far outside the record.
        if (port >= 0)
            set_bit(&d[564], unsigned(port));
    }
    return d;
}

// Looks up the instance of field 4 without making one, unlike the [] used in instance_vlans.
// *status is touched only when it is missing.
MstInstance *instance_of(SwitchState &s, const Body &b, int32_t *status)
{
    auto it = s.stp.instances.find(int(b.num(4)));
    if (it != s.stp.instances.end())
        return &it->second;
    *status = ST_NO_INSTANCE;
    return nullptr;
}

// The instances' VLANs: the VLANs of the database are applied, others are not.
bool instance_vlans(SwitchState &s, uint16_t type, const Body &b, Reply *r)
{
    // done collects the VLANs that were really changed or accepted, and goes back as the answer.
    SimBytes want = b.block(11, true), done(BMP, 0);
    // This makes the instance when it is missing, which is how request 118 creates one, even if
    // none of its VLANs can be applied. For 119 such a new, empty instance is erased again below.
    MstInstance &in = s.stp.instances[int(b.num(4))];
    for (unsigned v = 1; v < 4095; ++v) {
        if (!member(want, v))
            continue;
        // A VLAN the instance already has is reported as done again on adding, but on removal only
        // a VLAN that was there is. Asking to add 10 and 20 with only 10 in the database is
        // answered with bit 10 alone.
        if (type == 118 && s.vlans.count(uint16_t(v))) {
            in.vlans.insert(uint16_t(v));
            set_bit(&done[0], v);
        } else if (type == 119 && in.vlans.erase(uint16_t(v))) {
            set_bit(&done[0], v);
        }
    }
    // Losing its last VLAN removes the instance along with its priority and ports. The reference
    // in is dead after this erase and must not be used below it.
    if (type == 119 && in.vlans.empty())
        s.stp.instances.erase(int(b.num(4)));
    r->bytes(11, done, true);
    return true;
}

// Most types come in pairs, a setter and a getter on the same field number. False means only that
// the type is not a bridge value, and answer_mstp then tries the ports; no status is set here.
bool answer_bridge(SwitchState &s, uint16_t type, const Body &b, Reply *r)
{
    StpBridge &t = s.stp;
    switch (type) {
    case 120: t.ageing = b.num(3); break;
    case 121: r->num(3, t.ageing); break;
    case 125: t.hello = b.num(5); break;
    case 126: r->num(5, t.hello); break;
    case 127: t.max_age = b.num(6); break;
    case 128: r->num(6, t.max_age); break;
    case 133: t.priority = b.num(9); break;
    case 134: r->num(9, t.priority); break;
    case 135: t.forward_delay = b.num(11); break;
    case 136: r->num(11, t.forward_delay); break;
    // The true argument selects the field marked true in MSTP_KIND: 0 with it is a number, while 0
    // without it is the interface name.
    case 153: t.max_hops = b.num(0, true); break;
    case 154: r->num(0, t.max_hops, true); break;
    case 165: t.enabled = 1; break;
    // Switching off also stores the forward value of field 23. Switching on with 165 leaves that
    // value alone, and 193 returns both.
    case 166: t.enabled = 0; t.forward = b.num(23); break;
    case 169: t.tx_hold = b.num(25); break;
    case 170: r->num(25, t.tx_hold); break;
    case 171: t.guard = b.num(26); break;
    case 172: r->num(26, t.guard); break;
    case 173: t.timeout_enable = b.num(27); break;
    case 174: r->num(27, t.timeout_enable); break;
    case 175: t.timeout_interval = b.num(28); break;
    case 176: r->num(28, t.timeout_interval); break;
    case 179: t.revision = b.num(30); break;
    case 180: r->num(30, t.revision); break;
    // Two 8-byte identifiers lie back to back, the bridge's at 87 to 94 and the root's at 95 to
    // 102. The root values are the ones mstp_command stores; nothing here works them out from the
    // ports.
    case 181: {
        SimBytes d(720, 0);
        put_id(&d[87], t.priority, t.mac);
        put_id(&d[95], t.root_priority, t.root_mac);
        be_put32(&d[120], t.root_cost);
        r->bytes(3, d, true);
        break;
    }
    case 184: {
        // The four values take the first 16 bytes and the other 36 stay zero.
        SimBytes rec(52, 0);
        be_put32(&rec[0], t.priority);
        be_put32(&rec[4], t.max_age);
        be_put32(&rec[8], t.hello);
        be_put32(&rec[12], t.forward_delay);
        r->bytes(7, rec, true);
        break;
    }
    case 187: t.region = b.text(2, true); break;
    case 188: r->text(2, t.region, true); break;
    case 191: t.bpdu_filter = b.num(9, true); break;
    case 192: r->num(9, t.bpdu_filter, true); break;
    case 193: r->num(10, t.enabled, true).num(23, t.forward); break;
    default: return false;
    }
    return true;
}

// Reached once answer_mstp has found the port and ruled out the bridge and instance types. False
// leaves the status to the caller.
bool answer_port(StpPort &p, uint16_t type, const Body &b, Reply *r)
{
    switch (type) {
    // Accepted with nothing to store, so it succeeds for any existing port.
    case 122: break;
    case 129: p.edge = b.num(7); break;
    case 130: r->num(7, p.edge); break;
    case 131: p.version = b.num(8); break;
    case 132: r->num(8, p.version); break;
    case 145: p.path_cost = b.num(16); break;
    case 146: r->num(16, p.path_cost); break;
    case 147: p.p2p = b.num(15); break;
    case 148: r->num(15, p.p2p); break;
    case 149: p.hello = b.num(17); break;
    case 150: r->num(17, p.hello); break;
    case 155: p.priority = b.num(18); break;
    case 156: r->num(18, p.priority); break;
    // The field travels as four bytes but the value is cut to signed 16 bits: 65535 turns into -1.
    case 157: p.restricted_role = int16_t(b.num(19)); break;
    case 158: r->num(19, uint32_t(p.restricted_role)); break;
    case 159: p.restricted_tcn = int16_t(b.num(20)); break;
    case 160: r->num(20, uint32_t(p.restricted_tcn)); break;
    case 161: p.root_guard = b.num(21); break;
    case 162: r->num(21, p.root_guard); break;
    case 163: p.bpdu_filter = b.num(22); break;
    case 164: r->num(22, p.bpdu_filter); break;
    case 167: p.bpdu_guard = b.num(24); break;
    case 168: r->num(24, p.bpdu_guard); break;
    case 182: {
        // Role, state and designated cost come from the control socket through the port keys of
        // mstp_command. The designated cost is separate from the path cost that 145 sets.
        SimBytes d(140, 0);
        be_put32(&d[48], p.role);
        be_put32(&d[52], p.state);
        be_put32(&d[56], p.designated_cost);
        r->bytes(4, d, true);
        break;
    }
    case 185: p.auto_edge = b.num(1, true); break;
    case 186: r->num(1, p.auto_edge, true); break;
    default: return false;
    }
    return true;
}

bool answer_msti_port(StpPort &p, uint16_t type, const Body &b, Reply *r)
{
    // Even a read makes the entry, with its defaults, when the port has none for this instance.
    // The caller therefore checks the instance number first, or entries would pile up for
    // arbitrary numbers.
    MstiPort &m = p.msti[int(b.num(4))];
    switch (type) {
    case 139: m.cost = b.num(12); break;
    case 140: r->num(12, m.cost); break;
    case 141: m.restricted_role = b.num(13); break;
    case 142: r->num(13, m.restricted_role); break;
    case 143: m.restricted_tcn = b.num(14); break;
    case 144: r->num(14, m.restricted_tcn); break;
    case 177: m.priority = int16_t(b.num(29)); break;
    case 178: r->num(29, uint32_t(m.priority)); break;
    case 190: {
        // Carries the same cost and priority that 140 and 178 return one by one.
        SimBytes d(120, 0);
        be_put32(&d[0], m.cost);
        be_put32(&d[4], uint32_t(m.priority));
        r->bytes(6, d, true);
        break;
    }
    default: return false;
    }
    return true;
}

// Must list exactly the types that answer_msti_port handles. One missing here would go to
// answer_port and end as an unknown request.
bool is_msti_port(uint16_t type)
{
    return (type >= 139 && type <= 144) || type == 177 || type == 178 || type == 190;
}

}  // namespace

// Tries the instance requests first, then the bridge values, then those that need a port. A false
// result goes with a reason in *status, so a new failure path has to set it as well.
bool answer_mstp(SwitchState &s, uint16_t type, const Body &b, Reply *r, int32_t *status)
{
    // Requests that name a bridge need it to exist; the port details name only the port.
    if (b.has(1) && !s.bridges.count(b.text(1))) {
        *status = ST_NO_BRIDGE;
        return false;
    }
    if (!b.has(1) && type != 182 && type != 190) {
        *status = ST_MISSING_FIELD;
        return false;
    }
    switch (type) {
    // Does not go through instance_of, because adding VLANs may be what creates the instance.
    case 118: case 119: return instance_vlans(s, type, b, r);
    case 123: case 124: {
        MstInstance *in = instance_of(s, b, status);
        // Both the instance and the port must exist, for taking a port out as well as for putting
        // one in.
        if (in == nullptr || port_of(s, b.text(0), status) == nullptr)
            return false;
        if (type == 123)
            in->ports.insert(b.text(0));
        else
            in->ports.erase(b.text(0));
        return true;
    }
    case 137: case 138: {
        MstInstance *in = instance_of(s, b, status);
        if (in == nullptr)
            return false;
        if (type == 137)
            in->priority = b.num(10);
        else
            r->num(10, in->priority);
        return true;
    }
    case 183: case 189: {
        // The instance is not checked: a missing one reads as an empty record.
        auto it = s.stp.instances.find(int(b.num(4)));
        r->bytes(5, instance_details(it == s.stp.instances.end() ? nullptr : &it->second), true);
        return true;
    }
    default: break;
    }
    // Has to come before the port lookup: bridge requests are not about a port, and would fail
    // there for want of a valid interface name.
    if (answer_bridge(s, type, b, r))
        return true;
    Port *p = port_of(s, b.text(0), status);
    if (p == nullptr)
        return false;
    if (is_msti_port(type)) {
        // A port's values for an MST instance read as the port keeps them (the defaults until
        // one is set) whether or not the instance is configured yet; setting one needs it.
        const bool read = type == 140 || type == 142 || type == 144 || type == 178 || type == 190;
        const long id = long(b.num(4));
        // A read of instance 5 passes before it is configured, and one of 64 fails as above
        // MSTI_MAX. Setting a value for 5 fails until request 118 has made it. In that case
        // instance_of has already set the status, so only the read sets it here.
        if (read ? id < 1 || id > MSTI_MAX : instance_of(s, b, status) == nullptr) {
            if (read)
                *status = ST_NO_INSTANCE;
            return false;
        }
        return answer_msti_port(p->stp, type, b, r);
    }
    if (answer_port(p->stp, type, b, r))
        return true;
    *status = -1;
    return false;
}

// Keys are applied from left to right as they are parsed, and those before a bad one stay in
// force: "bridge priority=4096 foo=1" sets the priority and then answers with the key error. With
// no keys at all the answer is ok.
std::string mstp_command(SwitchState &s, const std::vector<std::string> &args)
{
    const char *usage = "error usage: mstp bridge KEY=VALUE... | mstp port IF KEY=VALUE...\n";
    if (args.empty() || (args[0] != "bridge" && args[0] != "port"))
        return usage;
    bool bridge = args[0] == "bridge";
    Port *p = nullptr;
    int32_t status = 0;
    // The size is tested before args[1] is read, and p is set as part of the condition, so below
    // this line it is non-null exactly when bridge is false. The status from port_of is dropped,
    // since the answer here is text.
    if (!bridge && (args.size() < 2 || (p = port_of(s, args[1], &status)) == nullptr))
        return "error interface\n";
    for (size_t i = bridge ? 1 : 2; i < args.size(); ++i) {
        size_t eq = args[i].find('=');
        // Without an equals sign, substr up to npos takes the whole word as the key and the value
        // is empty.
        std::string key = args[i].substr(0, eq), value = eq == std::string::npos ? "" : args[i].substr(eq + 1);
        long n = 0;
        SimBytes mac;
        bool is_mac = key == "mac" || key == "root-mac";
        // The value is checked before the key is known to exist, so an unknown key with a value
        // that is no number is reported as a value error. MAC addresses must be hex digits for
        // exactly 6 bytes.
        if (is_mac ? !(sim_unhex(value, &mac) && mac.size() == 6) : !number(value, &n))
            return "error value " + args[i] + "\n";
        // Each key belongs to one target: "bridge role=3" falls through to the key error, although
        // the port form takes role.
        if (bridge && key == "priority")
            s.stp.priority = uint32_t(n);
        else if (bridge && key == "mac")
            s.stp.mac = mac;
        else if (bridge && key == "root-priority")
            s.stp.root_priority = uint32_t(n);
        else if (bridge && key == "root-mac")
            s.stp.root_mac = mac;
        else if (bridge && key == "root-cost")
            s.stp.root_cost = uint32_t(n);
        else if (!bridge && key == "role")
            p->stp.role = uint32_t(n);
        else if (!bridge && key == "state")
            p->stp.state = uint32_t(n);
        else if (!bridge && key == "cost")
            p->stp.designated_cost = uint32_t(n);
        else
            return "error key " + key + "\n";
    }
    return "ok\n";
}
