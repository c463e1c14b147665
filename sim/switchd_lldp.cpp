// The ONM daemon's LLDP requests: the agent's system name and description, chassis id and
// management address, each port's admin mode, TLVs and timers, its counters and the
// neighbours learned on it (set from the control socket).
#include "switchd.h"

#include <cstdio>
#include <cstring>

// Answers the numbered LLDP requests and runs the protocol on each port, with agent settings,
// ports and neighbours all held in s.lldp. A request that alters what a port sends marks it
// changed; lldp_due turns that mark and the last send time into a deadline, lldp_next_wake reports
// the earliest one, and lldp_run sends through lldp_send, which clears the mark. Received frames
// enter at lldp_frame_received and fill the neighbour list that requests 309 and 310 read, until
// lldp_run ages the entries out. The control socket's lldp_command can add neighbours, set
// counters and show a port.
const Kind LLDP_KIND{"lldp", false, {
    {0, false, TEXT, 20}, {1, false, NUM, 1}, {2, false, TEXT, 50}, {3, false, NUM, 2}, {4, false, NUM, 4},
    {5, false, NUM, 4}, {6, false, NUM, 4}, {7, false, NUM, 4}, {8, false, NUM, 1}, {9, false, BLOCK, 6},
    {10, false, NUM, 4}, {11, false, NUM, 4}, {12, false, TEXT, 50}, {13, false, TEXT, 50}, {14, false, BLOCK, 6},
    {15, false, BLOCK, 1012}, {16, false, BLOCK, 28}, {17, false, BLOCK, 60}, {18, false, NUM, 1},
    {19, false, TEXT, 16}, {20, false, NUM, 4}, {21, false, TEXT, 50}, {22, false, NUM, 1}}};

namespace {

// Both sizes follow the field table above: tag 15 is a block of 1012 bytes, and tag 17 holds 60,
// ten addresses of six bytes.
constexpr size_t REMOTE_SIZE = 1012, MACS = 10;
const SimBytes NEAREST_BRIDGE{0x01, 0x80, 0xc2, 0x00, 0x00, 0x0e};
constexpr uint16_t LLDP_ETHERTYPE = 0x88CC, CAPABILITY_BRIDGE = 0x0004;
// Destination, source and ethertype: 6 + 6 + 2 bytes.
constexpr size_t HEADER_BYTES = 14;

// Admin mode 4 sends only, 2 receives only and 8 does both; other values, such as the 0 that
// request 289 stores, do neither.
bool lldp_transmits(const LldpPort &p) { return p.admin == 4 || p.admin == 8; }
bool lldp_receives(const LldpPort &p) { return p.admin == 2 || p.admin == 8; }

// "A.B.C.D" as four bytes; empty for anything else.
SimBytes ipv4_bytes(const std::string &s)
{
    unsigned a[4];
    char tail = 0;
    if (std::sscanf(s.c_str(), "%u.%u.%u.%u%c", &a[0], &a[1], &a[2], &a[3], &tail) != 4 || a[0] > 255 || a[1] > 255 ||
        a[2] > 255 || a[3] > 255)
        return {};
    return SimBytes{uint8_t(a[0]), uint8_t(a[1]), uint8_t(a[2]), uint8_t(a[3])};
}

// The LLDPDU a port sends from its TX settings: the chassis by the management address when the
// chassis ID type is the address (0) and one is set, else by MAC; the port by its description
// (the unit sets slot * 10 + port), else its locally assigned string, else its name; the
// optional TLVs its TLV flags enable.
Lldpdu lldp_build(const SwitchState &s, const std::string &ifname, const LldpPort &p, uint16_t ttl)
{
    const LldpState &l = s.lldp;
    Lldpdu du;
    SimBytes ip = ipv4_bytes(l.chassis_ip);
    if (p.chassis_type == 0 && !ip.empty()) {
        du.chassis_subtype = 5;
        du.chassis = SimBytes{1};
        du.chassis.insert(du.chassis.end(), ip.begin(), ip.end());
    } else {
        du.chassis_subtype = 4;
        // Subtype 4 is a MAC address. An agent address that is empty or all zero counts as unset,
        // and the port's own MAC is used.
        du.chassis = std::any_of(l.hwaddr.begin(), l.hwaddr.end(), [](uint8_t b) { return b != 0; })
                         ? l.hwaddr
                         : cable_port_mac(s, ifname);
    }
    // Subtype 7 is a locally assigned string and 5 an interface name, so this choice must agree
    // with the one made for port_id on the next line.
    du.port_subtype = p.description.empty() && p.local.empty() ? 5 : 7;
    du.port_id = !p.description.empty() ? p.description : !p.local.empty() ? p.local : ifname;
    du.ttl = ttl;
    // The TLV flags are 0x08 port description, 0x10 system name, 0x20 system description, 0x40
    // capabilities and 0x80 management address. A value of 0x18 sends the first two.
    du.has_port_description = (p.tlvs & 0x08) != 0;
    du.port_description = p.description.empty() ? ifname : p.description;
    du.has_name = (p.tlvs & 0x10) != 0;
    du.name = l.system_name;
    du.has_description = (p.tlvs & 0x20) != 0;
    du.description = l.system_description;
    du.has_capabilities = (p.tlvs & 0x40) != 0;
    du.capabilities = du.enabled = CAPABILITY_BRIDGE;
    // Without a valid management address ip is empty, and so is the address even with the flag
    // set.
    if ((p.tlvs & 0x80) != 0)
        du.address = ip;
    // A name that yields a negative port number is sent as interface index 0.
    du.ifindex = uint32_t(std::max(switch_port_of(ifname), 0));
    return du;
}

// Sends the port's LLDPDU with that TTL (0: the shutdown one) and counts it.
void lldp_send(SwitchState &s, const std::string &ifname, LldpPort &p, uint16_t ttl)
{
    // The frame is destination and ethertype without a source address, the form cable_send takes,
    // which is why the ethertype sits at byte 6 here and at 12 in received frames.
    SimBytes frame = NEAREST_BRIDGE;
    frame.resize(frame.size() + 2);
    be_put16(&frame[6], LLDP_ETHERTYPE);
    SimBytes du = lldpdu_encode(lldp_build(s, ifname, p, ttl));
    frame.insert(frame.end(), du.begin(), du.end());
    if (cable_send(s, ifname, frame) == 0)
        ++p.stats[0];
    // Set even when the cable refused the frame, so a failed send waits for the next interval
    // instead of being due again at once; just the counter depends on success.
    p.last_tx = sim_now_us();
    p.changed = false;
}

// When the port's next LLDPDU is due: at once the first time, a TX delay after the last one
// after a change, else an interval after it.
int64_t lldp_due(const LldpPort &p)
{
    // A last_tx of 0 means nothing has been sent yet.
    if (p.last_tx == 0)
        return 0;
    // An interval of 0 counts as 1 second, which keeps the port from being due all the time. After
    // a change the TX delay applies instead, so several settings made within it go out in one
    // frame.
    uint32_t seconds = p.changed ? p.tx_delay : std::max<uint32_t>(p.interval, 1);
    // The cap at 65535 seconds keeps the product in milliseconds within 32 bits.
    return p.last_tx + sim_engine_us(std::min<uint32_t>(seconds, 65535) * 1000);
}

// Returns false so that a request handler can set the status and leave in one statement.
bool fail(int32_t *status, int32_t code)
{
    *status = code;
    return false;
}

SimBytes remote_record(const LldpNeighbour &n)
{
    // The fixed record of request 310, with the MAC at byte 2, the port ID at 92, the name at 686,
    // the description at 737, the capabilities at 788 and the address at 792. Bytes not written
    // here stay zero.
    SimBytes r(REMOTE_SIZE, 0);
    std::copy(n.mac.begin(), n.mac.end(), r.begin() + 2);
    auto put = [&](size_t at, const std::string &s) {
        SimBytes t = sim_text(s, 50);
        std::copy(t.begin(), t.end(), r.begin() + long(at));
    };
    put(92, n.port_id);
    put(686, n.name);
    put(737, n.description);
    be_put16(&r[788], uint16_t(n.capabilities));
    std::copy(n.address.begin(), n.address.end(), r.begin() + 792);
    return r;
}

// The value of a port's setting by its tag, for the reads (the settings the sets write).
uint32_t *setting(LldpPort &p, int tag)
{
    // Every tag in SETS and GETS needs a case here, because answer_lldp uses the returned pointer
    // without a check.
    switch (tag) {
    case 3: return &p.tlvs;
    case 4: return &p.hold;
    case 5: return &p.interval;
    case 6: return &p.reinit;
    case 11: return &p.tx_delay;
    case 18: return &p.chassis_type;
    case 22: return &p.mgmt_sub;
    default: return nullptr;
    }
}

// Request types that set (and read) one setting of a port, with its tag. The basic TLVs
// request enables the TLVs it names beside those already on.
const std::pair<uint16_t, int> SETS[] = {{293, 3}, {295, 4}, {297, 5}, {299, 6}, {303, 11}, {314, 18}, {319, 22}};
// Types that read one setting, each one above the type that sets it.
const std::pair<uint16_t, int> GETS[] = {{294, 3}, {296, 4}, {298, 5}, {300, 6}, {304, 11}, {315, 18}};

}  // namespace

// Returns true with the values in r, or false with the reason in status. Requests for a single
// setting are handled by the two tables and the rest by the switch, so a request from the tables
// that names no interface ends in the default case as a missing field.
bool answer_lldp(SwitchState &s, uint16_t type, const Body &b, Reply *r, int32_t *status)
{
    LldpState &l = s.lldp;
    std::string ifname = b.text(0);
    LldpPort *p = nullptr;
    if (b.has(0)) {
        // Checked before the agent is looked up, because the lookup creates an agent for a name it
        // does not know.
        if (!s.ports.count(ifname))
            return fail(status, ST_NO_INTERFACE);
        p = &l.ports[ifname];
    }
    for (auto &[t, tag] : SETS)
        if (type == t && p != nullptr) {
            *setting(*p, tag) = type == 293 ? *setting(*p, tag) | b.num(tag) : b.num(tag);
            p->changed = true;
            return true;
        }
    // The agent's own settings change what every port sends.
    if (type == 305 || type == 307 || type == 312 || type == 316)
        for (auto &[name, q] : l.ports)
            q.changed = true;
    for (auto &[t, tag] : GETS)
        if (type == t && p != nullptr) {
            r->num(tag, *setting(*p, tag));
            return true;
        }
    switch (type) {
    case 289:
    case 290:
        if (p == nullptr)
            return fail(status, ST_MISSING_FIELD);
        // A port that stops transmitting tells its neighbour to forget it (TTL 0).
        if (lldp_transmits(*p) && (type == 289 || b.num(1) == 2))
            lldp_send(s, ifname, *p, 0);
        // Follows the shutdown frame, since the test above needs the old mode to know whether the
        // port was transmitting.
        p->admin = type == 290 ? b.num(1) : 0;
        // Set after lldp_send, which clears the mark.
        p->changed = true;
        return true;
    case 291:
    case 292:
    case 318:
        if (p == nullptr)
            return fail(status, ST_MISSING_FIELD);
        if (type == 291)
            p->local = b.text(2);
        else if (type == 318)
            p->description = b.text(21);
        else
            r->text(2, p->local);
        // Reading with 292 keeps a pending change and adds none.
        p->changed = p->changed || type != 292;
        return true;
    case 301:
    case 302:
        if (p == nullptr)
            return fail(status, ST_MISSING_FIELD);
        // These limits are not part of what lldp_build sends, so the port is not marked changed.
        if (type == 301) {
            p->limit = b.num(7);
            p->limit_type = b.num(8);
            p->limit_interval = b.num(10);
        } else {
            r->num(7, p->limit).num(10, p->limit_interval);
        }
        return true;
    case 305: l.system_description = b.text(12); return true;
    case 306: r->text(12, l.system_description); return true;
    case 307: l.system_name = b.text(13); return true;
    case 308: r->text(13, l.system_name); return true;
    case 309: {
        if (p == nullptr)
            return fail(status, ST_MISSING_FIELD);
        // Ten slots in list order, zero where there is no neighbour. A list made longer from the
        // control socket is cut to its first ten.
        SimBytes macs(MACS * 6, 0);
        for (size_t i = 0; i < p->neighbours.size() && i < MACS; ++i)
            std::copy(p->neighbours[i].mac.begin(), p->neighbours[i].mac.end(), macs.begin() + long(6 * i));
        r->bytes(17, macs);
        return true;
    }
    case 310: {
        if (p == nullptr)
            return fail(status, ST_MISSING_FIELD);
        SimBytes key = b.block(15);
        // The key has the layout of the record's start, with the MAC in bytes 2 to 7. Resizing
        // pads a short block with zeros, so the comparison stays inside it.
        key.resize(8);
        for (auto &n : p->neighbours)
            if (std::equal(n.mac.begin(), n.mac.end(), key.begin() + 2)) {
                r->bytes(15, remote_record(n));
                return true;
            }
        return fail(status, ST_NO_ENTRY);
    }
    case 311: {
        if (p == nullptr)
            return fail(status, ST_MISSING_FIELD);
        // Seven counters of four bytes each, in the order of STAT_NAMES.
        SimBytes stats(28, 0);
        for (size_t i = 0; i < p->stats.size(); ++i)
            be_put32(&stats[4 * i], p->stats[i]);
        r->bytes(16, stats);
        return true;
    }
    case 312: l.hwaddr = b.block(14); return true;
    case 313: r->bytes(14, l.hwaddr); return true;
    case 316: l.chassis_ip = b.text(19); return true;
    case 317: r->text(19, l.chassis_ip); return true;
    default: return fail(status, ST_MISSING_FIELD);
    }
}

namespace {

// The position of a name is its index in a port's stats, so the order must match the indexes used
// by lldp_send, lldp_run and lldp_frame_received.
const char *const STAT_NAMES[] = {"frames-out", "ageouts", "frames-discarded", "frames-in-errors",
                                  "frames-in", "tlvs-discarded", "tlvs-unrecognized"};

}  // namespace

namespace {

// "lldp show IF": the port's agent as the unit left it, its neighbours and counters, on one line.
std::string lldp_show(const LldpState &l, const LldpPort &p)
{
    // Long texts are cut to fit: snprintf writes at most 511 characters and the terminator.
    char line[512];
    std::snprintf(line, sizeof line,
                  "admin=%u tlvs=0x%02X interval=%u tx_delay=%u chassis_type=%u mgmt_sub=%u description=%s "
                  "chassis_ip=%s system_name=%s system_description=%s neighbours=%zu frames_out=%u frames_in=%u "
                  "ageouts=%u discarded=%u\n",
                  p.admin, p.tlvs, p.interval, p.tx_delay, p.chassis_type, p.mgmt_sub, p.description.c_str(),
                  l.chassis_ip.c_str(), l.system_name.c_str(), l.system_description.c_str(), p.neighbours.size(),
                  p.stats[0], p.stats[4], p.stats[1], p.stats[2]);
    return line;
}

}  // namespace

std::string lldp_command(SwitchState &s, const std::vector<std::string> &args)
{
    if (args.size() == 2 && args[0] == "show")
        return s.ports.count(args[1]) ? lldp_show(s.lldp, s.lldp.ports[args[1]]) : "error interface\n";
    if (args.size() < 2 || (args[0] != "neighbour" && args[0] != "port"))
        return "error usage: lldp neighbour IF MAC KEY=VALUE..., lldp port IF KEY=VALUE...\n";
    if (!s.ports.count(args[1]))
        return "error interface\n";
    LldpPort &p = s.lldp.ports[args[1]];
    LldpNeighbour n;
    size_t first = 2;
    if (args[0] == "neighbour") {
        // The MAC is given in hex and must come to exactly six bytes.
        if (args.size() < 3 || !sim_unhex(args[2], &n.mac) || n.mac.size() != 6)
            return "error MAC\n";
        first = 3;
    }
    for (size_t i = first; i < args.size(); ++i) {
        size_t eq = args[i].find('=');
        // An argument without "=" gets an empty value.
        std::string k = args[i].substr(0, eq), v = eq == std::string::npos ? "" : args[i].substr(eq + 1);
        long num = 0;
        bool is_num = number(v, &num);
        if (args[0] == "port") {
            size_t at = 0;
            // Leaves at equal to the size when no counter has that name.
            while (at < p.stats.size() && k != STAT_NAMES[at])
                ++at;
            if (at == p.stats.size() || !is_num)
                return "error counter " + k + "\n";
            // Counters are written as they are read, so those ahead of a bad argument keep their
            // new values. A neighbour is added after the loop and not at all if an argument is
            // wrong.
            p.stats[at] = uint32_t(num);
        } else if (k == "port") {
            n.port_id = v;
        } else if (k == "name") {
            n.name = v;
        } else if (k == "description") {
            n.description = v;
        } else if (k == "capabilities" && is_num) {
            n.capabilities = uint32_t(num);
        } else if (k == "address") {
            unsigned a[4];
            if (std::sscanf(v.c_str(), "%u.%u.%u.%u", &a[0], &a[1], &a[2], &a[3]) != 4)
                return "error address\n";
            n.address = SimBytes{uint8_t(a[0]), uint8_t(a[1]), uint8_t(a[2]), uint8_t(a[3])};
        } else {
            return "error field " + k + "\n";
        }
    }
    if (args[0] == "neighbour")
        p.neighbours.push_back(n);
    return "ok\n";
}

int64_t lldp_next_wake(const SwitchState &s)
{
    // INT64_MAX when no port has anything to send or to age out.
    int64_t wake = INT64_MAX;
    for (auto &[name, p] : s.lldp.ports) {
        // The same conditions as in lldp_run, so that a time reported here is one at which that
        // run acts.
        if (lldp_transmits(p) && cable_is_up(name))
            wake = std::min(wake, lldp_due(p));
        // An expires of 0 marks a neighbour that does not age.
        for (auto &n : p.neighbours)
            if (n.expires != 0)
                wake = std::min(wake, n.expires);
    }
    return wake;
}

void lldp_run(SwitchState &s)
{
    const int64_t now = sim_now_us();
    for (auto &[name, p] : s.lldp.ports) {
        // The TTL is the interval times the hold count, 30 * 4 = 120 seconds, capped at what its
        // 16 bits can hold.
        if (lldp_transmits(p) && cable_is_up(name) && lldp_due(p) <= now)
            lldp_send(s, name, p, uint16_t(std::min<uint32_t>(p.interval * p.hold, 65535)));
        size_t before = p.neighbours.size();
        p.neighbours.erase(std::remove_if(p.neighbours.begin(), p.neighbours.end(),
                                          [now](const LldpNeighbour &n) { return n.expires != 0 && n.expires <= now; }),
                           p.neighbours.end());
        // Counts just the neighbours that timed out; one that signs off with TTL 0 is removed on
        // reception and not counted here.
        p.stats[1] += uint32_t(before - p.neighbours.size());
    }
}

void lldp_frame_received(SwitchState &s, const std::string &ifname, const SimBytes &frame)
{
    // Comes before the lookup below, which would otherwise create an agent for an unknown port.
    if (!s.ports.count(ifname))
        return;
    LldpPort &p = s.lldp.ports[ifname];
    // A port that does not receive ignores the frame without touching its counters.
    if (!lldp_receives(p))
        return;
    // An LLDPDU is never tagged: anything else under this ethertype is not one.
    Lldpdu du;
    // The text logged when the ethertype test fails, since the decoder, which reports its own
    // error, is then not called. The frame must hold at least its 14 header bytes.
    std::string error = "tagged";
    if (be_get16(&frame[12]) != LLDP_ETHERTYPE ||
        !lldpdu_decode(frame.data() + HEADER_BYTES, frame.size() - HEADER_BYTES, &du, &error)) {
        // A bad frame counts both as discarded and as an input error, but not as a frame received.
        ++p.stats[2];
        ++p.stats[3];
        cable_log(ifname + ": LLDPDU discarded: " + error);
        return;
    }
    ++p.stats[4];
    p.stats[6] += du.unrecognized;
    SimBytes mac(frame.begin() + 6, frame.begin() + 12);
    // The source MAC alone identifies a neighbour, so a new frame from the same address updates
    // its entry.
    auto known = std::find_if(p.neighbours.begin(), p.neighbours.end(), [&](const LldpNeighbour &n) { return n.mac == mac; });
    // TTL 0 is the sender's shutdown: it is forgotten at once, and an unknown sender is not added.
    if (du.ttl == 0) {
        if (known != p.neighbours.end())
            p.neighbours.erase(known);
        return;
    }
    if (known == p.neighbours.end()) {
        // The limit applies to new neighbours; known ones are still refreshed when the list is
        // full.
        if (p.neighbours.size() >= MACS) {
            ++p.stats[2];
            cable_log(ifname + ": LLDPDU of a neighbour beyond " + std::to_string(MACS) + " discarded");
            return;
        }
        known = p.neighbours.insert(p.neighbours.end(), LldpNeighbour{});
        known->mac = mac;
    }
    LldpNeighbour &n = *known;
    n.port_id = du.port_id;
    n.name = du.name;
    n.description = du.description;
    n.capabilities = du.has_capabilities ? du.capabilities : 0;
    // The management address is preferred, then an IPv4 address carried as the chassis ID (family
    // byte 1 and four bytes), else 0.0.0.0.
    if (du.address.size() == 4)
        n.address = du.address;
    else if (du.chassis_subtype == 5 && du.chassis.size() == 5 && du.chassis[0] == 1)
        n.address = SimBytes(du.chassis.begin() + 1, du.chassis.end());
    else
        n.address = SimBytes(4, 0);
    // Each frame restarts the ageing: a TTL of 120 gives 120000 engine ms from now, converted to
    // real time.
    n.expires = sim_now_us() + sim_engine_us(uint32_t(du.ttl) * 1000);
}
