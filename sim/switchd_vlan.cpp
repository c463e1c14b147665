// The NSM daemon's VLAN requests: the VLAN database, each port's VLANs and VLAN settings,
// control-protocol handling, the bridge's switches and the DF and address-table dumps.
#include "switchd.h"

#include "util/unit_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Answers VLAN requests by reading numbered fields from the request body, changing or reading the
// shared switch state, and putting numbered fields into the reply. The entry point settles a few
// types itself, sends bridge-wide ones to a handler that first checks the bridge, and passes the
// rest to a handler that works on one named port. A handler returns true when the request is
// answered and false when it is refused. The VLAN database and each port's own VLAN list are
// separate maps, so a delete has to clear both. Two text commands add table entries, and a last
// function prints the state as lines.
const Kind VLAN_KIND{"vlan", false, {
    {0, false, TEXT, 16}, {1, false, TEXT, 16}, {7, false, TEXT, 20}, {3, false, NUM, 1}, {4, false, NUM, 1},
    {5, false, NUM, 1}, {6, false, NUM, 1}, {8, false, NUM, 4}, {9, false, NUM, 1}, {10, false, NUM, 1},
    {11, false, BLOCK, 512}, {13, false, BLOCK, 564}, {14, false, BLOCK, 1068}, {15, false, BLOCK, 1060},
    {16, false, NUM, 1}, {17, false, NUM, 1}, {18, false, BLOCK, 512}, {2, false, NUM, 4}, {19, false, BLOCK, 512},
    {20, false, NUM, 2}, {21, false, NUM, 4}, {22, false, NUM, 4}, {23, false, NUM, 4}, {24, false, NUM, 4},
    {25, false, TEXT, 62}, {26, false, NUM, 4}, {27, false, NUM, 4}, {28, false, NUM, 4}}};

namespace {

// 512 bytes are 4096 bits, one for each VLAN ID from 0 to 4095.
constexpr size_t BMP = 512;
constexpr uint32_t OPTION_NONE = 1;

// The bitmap is 128 big-endian words, with the lowest VLAN of a word in its least significant bit.
// VLAN 100 is word 3 (bytes 12 to 15), bit 4. A block of any other size than BMP counts as holding
// no VLAN.
bool member(const SimBytes &bmp, unsigned v)
{
    return bmp.size() == BMP && v < 4096 && (be_get32(&bmp[4 * (v / 32)]) >> (v % 32)) & 1u;
}

// Nothing is checked here: the caller keeps v below eight times the size of bmp. It serves both
// the 512-byte VLAN bitmaps and the 16-byte port map.
void set_bit(SimBytes &bmp, unsigned v)
{
    be_put32(&bmp[4 * (v / 32)], be_get32(&bmp[4 * (v / 32)]) | (1u << (v % 32)));
}

// The member ports of a VLAN, by switch port, as the VLAN record carries them.
SimBytes member_ports(const SwitchState &s, uint16_t vid)
{
    // Four words, so room for port numbers 0 to 127; port 5 sets 0x20 in byte 3.
    SimBytes map(16, 0);
    for (auto &[name, p] : s.ports)
        if (p.vlans.count(vid))
            set_bit(map, p.port);
    return map;
}

bool need_bridge(SwitchState &s, const Body &b, int32_t *status)
{
    if (s.bridges.count(b.text(0)))
        return true;
    *status = ST_NO_BRIDGE;
    return false;
}

// A VLAN name as the client sends it: one with a blank comes in double quotes.
std::string plain_name(std::string n)
{
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (n.size() >= 2 && n.front() == '"' && n.back() == '"')
        return n.substr(1, n.size() - 2);
    return n;
}

bool write_file(const char *fixed, const std::string &text)
{
    FILE *f = std::fopen(unit_path(fixed).c_str(), "we");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first so that the file is closed even after a short write, and its result
    // counts because buffered text may only fail to reach the file then.
    return std::fclose(f) == 0 && ok;
}

// The DF table: eight words, each the ports a trunk hash forwards to: every switch port
// but the members of an aggregator other than the first member.
std::string df_dump(const SwitchState &s)
{
    // Bits 0 to 10, one for each of eleven ports.
    uint32_t all = 0x7FF;
    std::map<std::string, std::vector<uint32_t>> members;
    for (auto &[name, p] : s.ports)
        if (!p.aggregator.empty())
            members[p.aggregator].push_back(p.port);
    std::string out;
    for (int entry = 0; entry < 8; ++entry) {
        // Each entry keeps one member of every aggregator, the one at index entry modulo the
        // member count, so the entries take the members in turn. With ports 2 and 3 in one
        // aggregator, entry 0 keeps port 2 (7f7) and entry 1 keeps port 3 (7fb).
        uint32_t word = all;
        for (auto &[agg, ports] : members)
            for (size_t i = 0; i < ports.size(); ++i)
                if (i != size_t(entry) % ports.size())
                    word &= ~(1u << ports[i]);
        char line[16];
        std::snprintf(line, sizeof line, "%x\n", word);
        out += line;
    }
    return out;
}

// The bridge only has to exist: the VLANs are one database for the whole switch and are not looked
// up by bridge.
bool answer_bridge(SwitchState &s, uint16_t type, const Body &b, Reply *r, int32_t *status)
{
    if (!need_bridge(s, b, status))
        return false;
    uint16_t vid = uint16_t(b.num(2));
    switch (type) {
    case 76: {
        if (b.num(3) == 0) {
            // No state: the request only names an existing VLAN.
            Vlan *v = s.vlans.changeable(vid);
            // The running text reuses its VLAN lines until the map's stamp changes, so a record to
            // be edited is taken through changeable and not through find.
            if (v == nullptr) {
                *status = ST_NO_VLAN;
                return false;
            }
            v->name = plain_name(b.text(1));
            return true;
        }
        // Creates the VLAN or updates the one that is there; without field 1 an existing name
        // stays.
        Vlan &n = s.vlans[vid];
        n.state = b.num(3);
        n.type = b.num(4);
        if (b.has(1))
            n.name = plain_name(b.text(1));
        return true;
    }
    case 77:
        if (!s.vlans.erase(vid)) {
            *status = ST_NO_VLAN;
            return false;
        }
        // Ports hold the VID in lists of their own. Left there, it would make them members again
        // as soon as a VLAN with the same ID was created.
        for (auto &[name, p] : s.ports)
            p.vlans.erase(vid);
        return true;
    case 91: {
        SimBytes bmp(BMP, 0);
        for (auto &[v, n] : s.vlans)
            set_bit(bmp, v);
        r->text(0, b.text(0)).bytes(11, bmp);
        return true;
    }
    case 92: {
        auto v = s.vlans.find(vid);
        if (v == s.vlans.end()) {
            *status = ST_NO_VLAN;
            return false;
        }
        SimBytes info(564, 0);
        // At most 31 bytes are copied, so the name is always followed by a zero byte in the zeroed
        // record.
        std::memcpy(&info[0], v->second.name.data(), std::min<size_t>(v->second.name.size(), 31));
        be_put16(&info[34], vid);
        be_put32(&info[40], v->second.state);
        SimBytes ports = member_ports(s, vid);
        // The 16 bytes of the port map fill offsets 48 to 63.
        std::copy(ports.begin(), ports.end(), info.begin() + 48);
        r->text(0, b.text(0)).num(2, vid).bytes(13, info);
        return true;
    }
    case 94: {
        SimBytes record(1060, 0);
        // Only the first word is filled, with the number of VLANs; the rest of the record stays
        // zero.
        be_put32(&record[0], uint32_t(s.vlans.size()));
        r->text(0, b.text(0)).bytes(15, record);
        return true;
    }
    case 104: case 105: {
        SimBytes fail(BMP, 0);
        // Both ends are included, but VLAN 4095 is never reached. A first VID above the last runs
        // no step and is still answered as a success.
        for (uint32_t v = b.num(23); v <= b.num(24) && v < 4095; ++v) {
            if (type == 104) {
                Vlan &n = s.vlans[uint16_t(v)];
                n.state = b.num(3);
                n.type = b.num(4);
                if (b.has(1))
                    n.name = plain_name(b.text(1));
            } else if (s.vlans.erase(uint16_t(v))) {
                for (auto &[name, p] : s.ports)
                    p.vlans.erase(uint16_t(v));
            } else {
                // A VLAN that was not there does not fail the request, it is only marked. Deleting
                // 10 to 12 when only 11 exists sets bits 10 and 12 and returns true.
                set_bit(fail, v);
            }
        }
        r->bytes(11, fail);
        return true;
    }
    case 106:
        // A refusal stored for this protocol is used up by the request it refuses: the next one
        // for the same protocol is carried out.
        if (auto refused = s.bridge_tunnel_refused.find(b.num(16)); refused != s.bridge_tunnel_refused.end()) {
            *status = refused->second;
            s.bridge_tunnel_refused.erase(refused);
            return false;
        }
        s.bridge_tunneling[b.num(16)] = b.num(17);
        return true;
    case 110: s.load_balancing = b.num(26); return true;
    case 111: r->text(0, b.text(0)).num(26, s.load_balancing); return true;
    case 113:
        if (!write_file("/etc/DF.conf", df_dump(s))) {
            *status = -1;
            return false;
        }
        return true;
    default: *status = -1; return false;
    }
}

bool answer_port(SwitchState &s, uint16_t type, const Body &b, Reply *r, int32_t *status)
{
    std::string name = b.text(7);
    Port *p = port_of(s, name, status);
    if (p == nullptr)
        return false;
    switch (type) {
    case 78: p->mode = b.num(5); p->sub_mode = b.num(6); break;
    case 79: r->text(7, name).num(5, p->mode).num(6, p->sub_mode); break;
    case 80: p->frame_type = b.num(8); break;
    case 81: r->text(7, name).num(8, p->frame_type); break;
    case 82: p->ingress_filter = b.num(9); break;
    case 83: r->text(7, name).num(5, p->mode).num(6, p->sub_mode).num(9, p->ingress_filter); break;
    case 84: case 97: p->default_vid = b.num(2); break;
    case 85: r->text(7, name).num(2, p->default_vid); break;
    // 88 removes the wanted VLANs; 86 and 87 add them, 87 all tagged and 86 tagged only where the
    // egress bitmap has them. VLANs missing from the database are passed over. The reply's bitmap
    // holds just those acted on, so the client can tell which were skipped.
    case 86: case 87: case 88: {
        SimBytes want = b.block(11), egress = b.block(18), done(BMP, 0);
        for (unsigned v = 0; v < 4096; ++v) {
            if (!member(want, v))
                continue;
            if (type == 88) {
                if (p->vlans.erase(uint16_t(v)))
                    set_bit(done, v);
            } else if (s.vlans.count(uint16_t(v))) {
                p->vlans[uint16_t(v)] = type == 87 || member(egress, v);
                set_bit(done, v);
            }
        }
        p->configured = 2;
        r->text(7, name).bytes(11, done);
        break;
    }
    case 89: break;
    case 90: {
        p->mode = b.num(5);
        p->sub_mode = b.num(6);
        p->configured = int32_t(b.num(22));
        if (b.num(22) == OPTION_NONE) {
            p->vlans.clear();
            break;
        }
        // Here field 11 lists the VLANs to leave out, the reverse of its meaning in 86 to 88.
        // Every other VLAN in the database is added, all with the one tag setting of field 10.
        SimBytes excluded = b.block(11);
        for (auto &[v, n] : s.vlans)
            if (!member(excluded, v))
                p->vlans[v] = b.num(10) != 0;
        break;
    }
    case 93: {
        SimBytes info(1068, 0), members(BMP, 0);
        for (auto &[v, tagged] : p->vlans)
            set_bit(members, v);
        // The membership's configuration code: 0 all, 1 none, 2 specific.
        be_put32(&info[40], uint32_t(p->configured >= 0 ? p->configured : p->vlans.empty() ? 1 : 2));
        std::copy(members.begin(), members.end(), info.begin() + 44);
        r->text(7, name).bytes(14, info);
        break;
    }
    case 95: p->tunneling[b.num(16)] = b.num(17); break;
    case 96: {
        // Looked up with find so that a query adds no entry; a protocol never set reads as 0.
        auto t = p->tunneling.find(b.num(16));
        r->text(7, name).num(16, b.num(16)).num(17, t == p->tunneling.end() ? 0 : t->second);
        break;
    }
    case 99: p->port_map = b.block(19); break;
    case 102: p->ether_type = b.num(20); break;
    case 108: r->text(7, name).bytes(19, p->port_map); break;
    case 112: p->default_vid = 1; break;
    case 114:
        p->trunk_mask = b.num(27);
        // Tells a mask set to 0 from one that was never set.
        p->trunk_mask_set = true;
        break;
    default: break;
    }
    return true;
}

}  // namespace

// Types without a case here go on to the port handler, which is why field 7, the port's name, is
// checked after the switch.
bool answer_vlan(SwitchState &s, uint16_t type, const Body &b, Reply *r, int32_t *status)
{
    switch (type) {
    case 109: r->text(25, "sim-switchd 1.0"); return true;
    case 100: case 101: return true;
    case 76: case 77: case 91: case 92: case 94: case 104: case 105: case 106: case 110: case 111: case 113:
        return answer_bridge(s, type, b, r, status);
    case 107: {
        std::string out;
        // An entry with a nonzero dump_vid is listed under that VID instead of its own, while its
        // line still prints its own. One added with VID 10 and dump=20 shows up in the dump of
        // VLAN 20 as 10.
        for (auto &e : s.atu)
            if ((e.dump_vid != 0 ? e.dump_vid : e.vid) == b.num(2)) {
                char line[96];
                std::snprintf(line, sizeof line, "%u %s %u %x %u\n", e.vid, e.mac.c_str(), e.trunk, e.port_map,
                              e.is_static);
                out += line;
            }
        // With no matching entry an empty file is written, so an earlier dump does not linger.
        if (!write_file("/etc/ATU.conf", out)) {
            *status = -1;
            return false;
        }
        return true;
    }
    case 115: s.mulag = b.num(28); return true;
    default: break;
    }
    if (!b.has(7)) {
        *status = ST_MISSING_FIELD;
        return false;
    }
    return answer_port(s, type, b, r, status);
}

std::string atu_command(SwitchState &s, const std::vector<std::string> &args)
{
    long vid, trunk, is_static;
    unsigned long map;
    char *end = nullptr;
    long dump = 0;
    // The argument count is tested first because the later tests index args. MAP is read as
    // hexadecimal, and without dump= the value stays 0, which request 107 takes as "use the
    // entry's own VID".
    if ((args.size() != 5 && args.size() != 6) || !number(args[0], &vid) || !number(args[2], &trunk) ||
        !number(args[4], &is_static) || (map = std::strtoul(args[3].c_str(), &end, 16), *end != '\0') ||
        (args.size() == 6 && (args[5].rfind("dump=", 0) != 0 || !number(args[5].substr(5), &dump))))
        return "error usage: atu VID MAC TRUNK MAP STATIC [dump=VID]\n";
    s.atu.push_back({uint32_t(vid), args[1], uint32_t(trunk), uint32_t(map), uint32_t(is_static), uint32_t(dump)});
    return "ok\n";
}

std::string static_prio_command(SwitchState &s, const std::vector<std::string> &args)
{
    long vid = 0, prio = 0;
    std::string hex;
    if (args.size() == 4)
        for (char c : args[1])
            if (c != ':')
                hex += c;
    SimBytes mac;
    // 17 characters that leave six bytes once the colons are dropped means twelve hex digits and
    // five colons.
    if (args.size() != 4 || !number(args[0], &vid) || args[1].size() != 17 || !sim_unhex(hex, &mac) ||
        mac.size() != 6 || !number(args[3], &prio))
        return "error usage: static-prio VID MAC IF PRIO\n";
    // A second command for the same MAC, VLAN and interface replaces the priority.
    s.qos.mac_priority[std::make_tuple(mac, uint16_t(vid), args[2])] = uint8_t(prio);
    return "ok\n";
}

std::string vlan_state_lines(const SwitchState &s)
{
    std::string out = switchd_mulag_lines(s);
    if (!s.bridge_tunneling.empty()) {
        out += "bridge-tunnelling";
        for (auto &[protocol, processing] : s.bridge_tunneling)
            out += " " + std::to_string(protocol) + "=" + std::to_string(processing);
        out += "\n";
    }
    for (auto &[v, n] : s.vlans)
        out += "vlan " + std::to_string(v) + " name=" + n.name + " state=" + std::to_string(n.state) +
               " type=" + std::to_string(n.type) + "\n";
    // Ports without VLANs get no line. A VLAN is followed by t when tagged and u when not, as in
    // "10u 20t".
    for (auto &[name, p] : s.ports) {
        if (p.vlans.empty())
            continue;
        out += "vlans " + name + " mode=" + std::to_string(p.mode) + "/" + std::to_string(p.sub_mode) + ":";
        for (auto &[v, tagged] : p.vlans)
            out += " " + std::to_string(v) + (tagged ? "t" : "u");
        out += "\n";
    }
    return out;
}
