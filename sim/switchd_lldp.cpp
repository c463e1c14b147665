// The ONM daemon's LLDP requests: the agent's system name and description, chassis id and
// management address, each port's admin mode, TLVs and timers, its counters and the
// neighbours learned on it (set from the control socket).
#include "switchd.h"

#include <cstdio>
#include <cstring>

const Kind LLDP_KIND{"lldp", false, {
    {0, false, TEXT, 20}, {1, false, NUM, 1}, {2, false, TEXT, 50}, {3, false, NUM, 2}, {4, false, NUM, 4},
    {5, false, NUM, 4}, {6, false, NUM, 4}, {7, false, NUM, 4}, {8, false, NUM, 1}, {9, false, BLOCK, 6},
    {10, false, NUM, 4}, {11, false, NUM, 4}, {12, false, TEXT, 50}, {13, false, TEXT, 50}, {14, false, BLOCK, 6},
    {15, false, BLOCK, 1012}, {16, false, BLOCK, 28}, {17, false, BLOCK, 60}, {18, false, NUM, 1},
    {19, false, TEXT, 16}, {20, false, NUM, 4}, {21, false, TEXT, 50}, {22, false, NUM, 1}}};

namespace {

constexpr size_t REMOTE_SIZE = 1012, MACS = 10;

bool fail(int32_t *status, int32_t code)
{
    *status = code;
    return false;
}

SimBytes remote_record(const LldpNeighbour &n)
{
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
const std::pair<uint16_t, int> GETS[] = {{294, 3}, {296, 4}, {298, 5}, {300, 6}, {304, 11}, {315, 18}};

}  // namespace

bool answer_lldp(SwitchState &s, uint16_t type, const Body &b, Reply *r, int32_t *status)
{
    LldpState &l = s.lldp;
    std::string ifname = b.text(0);
    LldpPort *p = nullptr;
    if (b.has(0)) {
        if (!s.ports.count(ifname))
            return fail(status, ST_NO_INTERFACE);
        p = &l.ports[ifname];
    }
    for (auto &[t, tag] : SETS)
        if (type == t && p != nullptr) {
            *setting(*p, tag) = type == 293 ? *setting(*p, tag) | b.num(tag) : b.num(tag);
            return true;
        }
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
        p->admin = type == 290 ? b.num(1) : 0;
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
        return true;
    case 301:
    case 302:
        if (p == nullptr)
            return fail(status, ST_MISSING_FIELD);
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

const char *const STAT_NAMES[] = {"frames-out", "ageouts", "frames-discarded", "frames-in-errors",
                                  "frames-in", "tlvs-discarded", "tlvs-unrecognized"};

}  // namespace

namespace {

// "lldp show IF": the port's agent as the unit left it, on one line.
std::string lldp_show(const LldpState &l, const LldpPort &p)
{
    char line[512];
    std::snprintf(line, sizeof line,
                  "admin=%u tlvs=0x%02X interval=%u tx_delay=%u chassis_type=%u mgmt_sub=%u description=%s "
                  "chassis_ip=%s system_name=%s system_description=%s\n",
                  p.admin, p.tlvs, p.interval, p.tx_delay, p.chassis_type, p.mgmt_sub, p.description.c_str(),
                  l.chassis_ip.c_str(), l.system_name.c_str(), l.system_description.c_str());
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
        if (args.size() < 3 || !sim_unhex(args[2], &n.mac) || n.mac.size() != 6)
            return "error MAC\n";
        first = 3;
    }
    for (size_t i = first; i < args.size(); ++i) {
        size_t eq = args[i].find('=');
        std::string k = args[i].substr(0, eq), v = eq == std::string::npos ? "" : args[i].substr(eq + 1);
        long num = 0;
        bool is_num = number(v, &num);
        if (args[0] == "port") {
            size_t at = 0;
            while (at < p.stats.size() && k != STAT_NAMES[at])
                ++at;
            if (at == p.stats.size() || !is_num)
                return "error counter " + k + "\n";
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
