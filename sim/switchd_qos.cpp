// The NSM daemon's QoS requests: QoS on or off, the CoS and DSCP queue maps and the queue
// weights, the ports' QoS settings, VLAN priorities, and policers of policy maps and class
// maps. Policy-map names are listed in batches of ten. All of it is part of the
// configuration text (switchd.h), so a restart from the saved file finds it again.
#include "switchd.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

// Answers numbered QoS requests from the switch-wide state and the ports' settings, and turns the
// same state into configuration text and back. answer_qos handles the switch-wide types, hands the
// map types to answer_maps and sends the rest, which must carry field 14, to answer_port.
// Policies, classes, policers and ports refer to one another by name alone, so code that drops a
// class or a policy must also drop its policers or refuse while it is in use. The text writers and
// qos_config_line share their key words and key tables; reading needs policy lines before the port
// lines that name them.
const Kind QOS_KIND{"qos", true, {
    {29, false, NUM, 4}, {1, false, TEXT, 20}, {3, false, TEXT, 20}, {26, false, BLOCK, 200}, {5, false, NUM, 4},
    {8, false, NUM, 4}, {0, false, NUM, 1}, {11, false, NUM, 4}, {12, false, NUM, 4}, {14, false, TEXT, 20},
    {30, false, TEXT, 16}, {15, false, NUM, 4}, {17, false, NUM, 4}, {19, false, NUM, 1}, {18, false, NUM, 1},
    {16, false, NUM, 1}, {27, false, NUM, 1}, {20, false, NUM, 1}, {22, false, NUM, 2}, {24, false, NUM, 1},
    {1, true, BLOCK, 8}, {13, false, NUM, 1}, {0, true, BLOCK, 32}, {2, false, BLOCK, 204}, {4, false, BLOCK, 184},
    {6, false, NUM, 1}, {7, false, NUM, 1}, {9, false, NUM, 1}, {10, false, NUM, 1}, {28, false, NUM, 1},
    {21, false, NUM, 1}, {23, false, NUM, 1}, {4, true, NUM, 1}, {25, false, NUM, 1}, {2, true, BLOCK, 64},
    {3, true, NUM, 4}}};

namespace {

// Width of a map name in the fixed records. Copies stop at 19 bytes, so the last byte of a slot
// stays zero and ends the name.
constexpr size_t NAME = 20;
// Ten names of 20 bytes fill the 200 bytes QOS_KIND gives field 26.
constexpr size_t BATCH = 10;
// Most classes one policy may list. The limit is applied where classes are added by request, by
// configuration line and by qos_command, and the record of type 445 sends no more than this.
constexpr size_t CLASSES = 5;

// Sets the code and returns false in one step, so that a handler can leave with "return
// fail(...)". A handler that returns true leaves the status untouched.
bool fail(int32_t *status, int32_t code)
{
    *status = code;
    return false;
}

// Counted afresh from the ports' policy names at each call, so no stored count has to follow when
// a port changes its policy.
uint32_t attached(const SwitchState &s, const std::string &policy)
{
    uint32_t n = 0;
    for (auto &[name, p] : s.ports)
        n += p.qos.policy == policy;
    return n;
}

// The next batch of policy-map names: from the first with first 1, else after the cursor.
SimBytes batch(const SwitchState &s, bool first, const std::string &cursor)
{
    // Zero-filled, so slots past the last policy read as empty names and mark the end of the list.
    SimBytes b(BATCH * NAME, 0);
    // The search is for the first name greater than the cursor, so the cursor itself is not sent
    // again and need not exist any more: a policy removed between two batches does not break the
    // listing.
    auto it = first ? s.qos.policies.begin() : s.qos.policies.upper_bound(cursor);
    // With 12 policies the first batch holds ten names; the next, asked for with the tenth as
    // cursor, holds two names and eight empty slots.
    for (size_t slot = 0; slot < BATCH && it != s.qos.policies.end(); ++slot, ++it)
        std::memcpy(&b[slot * NAME], it->first.data(), std::min(it->first.size(), NAME - 1));
    return b;
}

// A map name the configuration text can hold as one word.
bool savable_name(const std::string &name)
{
    // Configuration lines are split at white space, so "gold 1" would come back as the name "gold"
    // and a stray word. The cast to unsigned char lets bytes above 127 pass where char is signed.
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) > ' ' && c != 127; });
}

// Works in stages: types 443 to 449 finish in the first switch, 450 to 452 need the class map, and
// 453 to 455 and 486 need both maps. A new type belongs after the checks it relies on.
bool answer_maps(SwitchState &s, uint16_t type, const Body &b, Reply *r, int32_t *status)
{
    QosState &q = s.qos;
    std::string pname = b.text(1), cname = b.text(3);
    // Both lookups are made for every type, so either iterator may be end() and has to be tested
    // before it is used.
    auto pm = q.policies.find(pname);
    auto cm = q.classes.find(cname);
    switch (type) {
    case 443:
        if (!savable_name(pname))
            return fail(status, ST_BAD_NAME);
        // Creates an empty policy, or leaves an existing one with its classes as it is, so
        // creating it twice succeeds.
        q.policies[pname];
        return true;
    case 444: r->bytes(26, batch(s, b.num(3, true) == 1, pname)); return true;
    case 445: {
        if (pm == q.policies.end())
            return fail(status, ST_NO_MAP);
        // Layout: the name at 0, the number of attached ports at 40, then class names from 44 in
        // slots of 20 bytes, the fifth ending at 144. The remaining bytes stay zero.
        SimBytes rec(204, 0);
        std::memcpy(&rec[0], pname.data(), std::min(pname.size(), NAME - 1));
        be_put32(&rec[40], attached(s, pname));
        // The slot number is the position in the list, so a class left empty by qos_command shows
        // as an empty slot and the later ones keep their places.
        for (size_t i = 0; i < pm->second.classes.size() && i < CLASSES; ++i)
            std::memcpy(&rec[44 + NAME * i], pm->second.classes[i].data(),
                        std::min(pm->second.classes[i].size(), NAME - 1));
        r->text(1, pname).bytes(2, rec);
        return true;
    }
    case 446:
        // Removing a map that is not there leaves nothing to do.
        if (pm == q.policies.end())
            return true;
        // Ports hold the policy's name, not a pointer; removing an attached policy would leave
        // them naming nothing.
        if (attached(s, pname) != 0)
            return fail(status, ST_MAP_IN_USE);
        // The policers go first, while the class list that gives their keys still exists. One left
        // behind would come back to life if a policy and class of the same names were joined
        // again.
        for (auto &c : pm->second.classes)
            q.police.erase({pname, c});
        q.policies.erase(pm);
        return true;
    case 447:
        if (!savable_name(cname))
            return fail(status, ST_BAD_NAME);
        // As with policies, an existing class map keeps its traffic and match values.
        q.classes[cname];
        return true;
    case 448: {
        if (cm == q.classes.end())
            return fail(status, ST_NO_MAP);
        // The name is at 0 and the traffic value at 20, in big-endian order; the match value is
        // not part of this record and is read with type 451.
        SimBytes rec(184, 0);
        std::memcpy(&rec[0], cname.data(), std::min(cname.size(), NAME - 1));
        be_put32(&rec[20], cm->second.traffic);
        r->text(3, cname).bytes(4, rec);
        return true;
    }
    case 449:
        if (cm == q.classes.end())
            return true;
        // Each policy's list is searched, because a class map keeps no record of the policies that
        // use it.
        for (auto &[n, p] : q.policies)
            if (std::find(p.classes.begin(), p.classes.end(), cname) != p.classes.end())
                return fail(status, ST_MAP_IN_USE);
        q.classes.erase(cm);
        return true;
    default: break;
    }
    // Everything below works on an existing class map, so this one check serves all the remaining
    // types.
    if (cm == q.classes.end())
        return fail(status, ST_NO_MAP);
    switch (type) {
    case 450: cm->second.traffic = b.num(5); cm->second.match = b.num(6); return true;
    case 451: r->text(3, cname).num(6, cm->second.match).num(5, cm->second.traffic); return true;
    // Clears just the bits given: traffic 15 with a request of 5 leaves 10.
    case 452: cm->second.traffic &= ~b.num(5); return true;
    default: break;
    }
    // From here on both iterators are valid, which the joined keys and the class list below depend
    // on.
    if (pm == q.policies.end())
        return fail(status, ST_NO_MAP);
    auto &classes = pm->second.classes;
    bool in_policy = std::find(classes.begin(), classes.end(), cname) != classes.end();
    switch (type) {
    case 453: case 455:
        // Both types put the class into the policy once; 453 also sets its policer, while 455
        // leaves any policer already there alone.
        if (!in_policy) {
            // Empty slots inside the list count towards the limit too, and a new class goes after
            // the last slot rather than into a gap.
            if (classes.size() >= CLASSES)
                return fail(status, ST_TOO_MANY);
            classes.push_back(cname);
        }
        // Replaces the whole policer. The values are matched to the members of Police by position,
        // so reordering that struct would swap them silently; type 454 sends them back under the
        // same field numbers.
        if (type == 453)
            q.police[{pname, cname}] = Police{b.num(8), b.num(7), b.num(11), b.num(12), b.num(9), b.num(10)};
        return true;
    case 454: {
        auto it = q.police.find({pname, cname});
        // A class added by type 455 has no policer, so being in the policy is not enough to get an
        // answer here.
        if (it == q.police.end())
            return fail(status, ST_NO_MAP);
        const Police &p = it->second;
        r->text(1, pname).text(3, cname).num(8, p.rate).num(7, p.unit).num(11, p.cbs).num(12, p.ebs);
        r->num(9, p.exceed).num(10, p.fc_mode);
        return true;
    }
    case 486:
        if (!in_policy)
            return fail(status, ST_NO_MAP);
        // Later classes move up one slot. The policer goes with the class, so adding the class
        // again starts without one.
        classes.erase(std::find(classes.begin(), classes.end(), cname));
        q.police.erase({pname, cname});
        return true;
    default: return fail(status, -1);
    }
}

// Needs a port that exists. When port_of finds none the function returns false without setting a
// code itself, as port_of was given the status pointer.
bool answer_port(SwitchState &s, uint16_t type, const Body &b, Reply *r, int32_t *status)
{
    std::string name = b.text(14);
    Port *port = port_of(s, name, status);
    if (port == nullptr)
        return false;
    QosPort &p = port->qos;
    switch (type) {
    case 456: {
        // Read back as the mask of strict queues: 15 all, 0 (none) clears it, and queue Q
        // (1 stands for queue 0) adds its bit.
        const uint32_t q = b.num(13);
        // 0 and 15 replace the mask, other values add to it: starting from 0, a request of 1 gives
        // 1 and then a request of 3 gives 9. The "& 3" keeps the shift between 0 and 3.
        p.scheduling = q == 0 || q == 15 ? q : p.scheduling | (1u << (q == 1 ? 0 : q & 3));
        break;
    }
    case 457: r->text(14, name).num(13, p.scheduling); break;
    case 458: p.user_priority = b.num(15); break;
    case 459: r->text(14, name).num(15, p.user_priority); break;
    // The index is cut to 0 to 7, so a priority of 9 writes entry 1. Type 461 reads by the same
    // rule but echoes the priority as it was sent.
    case 460: p.regen[b.num(15) & 7] = b.num(17); break;
    case 461: r->text(14, name).num(15, b.num(15)).num(17, p.regen[b.num(15) & 7]); break;
    case 466: p.trust = b.num(28); break;
    case 467: r->text(14, name).num(28, p.trust); break;
    case 468: p.force_trust_cos = b.num(20); break;
    case 469: r->text(14, name).num(20, p.force_trust_cos); break;
    case 474: p.vlan_override = b.num(23); break;
    case 475: r->text(14, name).num(23, p.vlan_override); break;
    // The policy has to exist first. A port holds one policy, so attaching another replaces the
    // earlier name.
    case 478:
        if (!s.qos.policies.count(b.text(1)))
            return fail(status, ST_NO_MAP);
        p.policy = b.text(1);
        break;
    // The request must name the policy the port has now; any other name is refused and the port
    // keeps its policy.
    case 479:
        if (p.policy != b.text(1))
            return fail(status, ST_NO_MAP);
        p.policy.clear();
        break;
    case 480: r->text(14, name).text(1, p.policy); break;
    case 481: p.shape_rate = b.num(8); p.shape_unit = b.num(7); break;
    // Clears rate and unit together, so type 483 then reports 0 for both.
    case 482: p.shape_rate = 0; p.shape_unit = 0; break;
    case 483: r->text(14, name).num(8, p.shape_rate).num(7, p.shape_unit); break;
    // Field 4 of the second numbering, chosen by the true argument. Plain field 4 is the 184-byte
    // class map record.
    case 484: p.da_override = b.num(4, true); break;
    case 485: r->text(14, name).num(4, p.da_override, true); break;
    default: return fail(status, -1);
    }
    return true;
}

}  // namespace

bool answer_qos(SwitchState &s, uint16_t type, const Body &b, Reply *r, int32_t *status)
{
    QosState &q = s.qos;
    switch (type) {
    // The field has the opposite sense of the state: 0 turns QoS on and any other value turns it
    // off, while type 442 reports 1 for on.
    case 440: case 441: q.enabled = b.num(29) == 0; return true;
    case 442: r->num(0, q.enabled); return true;
    // The masks here and below keep each index inside its table whatever number arrives: 7 for CoS
    // and weights, 63 for DSCP, 3 for frame types.
    case 462: q.cos_queue[b.num(18) & 7] = uint8_t(b.num(19)); return true;
    case 463: r->bytes(1, SimBytes(q.cos_queue.begin(), q.cos_queue.end()), true); return true;
    case 464: q.dscp_queue[b.num(27) & 63] = uint8_t(b.num(19)); return true;
    case 465: r->bytes(2, SimBytes(q.dscp_queue.begin(), q.dscp_queue.end()), true); return true;
    case 470: q.frame_type_queue[b.num(21) & 3] = uint8_t(b.num(19)); return true;
    case 476: q.weights[b.num(19) & 7] = b.num(24); return true;
    case 477: {
        // Eight weights of four bytes, big-endian, fill the 32 bytes of the field.
        SimBytes w(32, 0);
        for (size_t i = 0; i < q.weights.size(); ++i)
            be_put32(&w[4 * i], q.weights[i]);
        r->bytes(0, w, true);
        return true;
    }
    // The bridge has to exist, but priorities are stored by VLAN number alone, so all bridges
    // share one table.
    case 471: case 472: case 473: {
        if (!s.bridges.count(b.text(30)))
            return fail(status, ST_NO_BRIDGE);
        uint16_t vid = uint16_t(b.num(22));
        if (type == 471) {
            q.vlan_priority[vid] = uint8_t(b.num(16));
            return true;
        }
        auto it = q.vlan_priority.find(vid);
        // ST_NO_VLAN means here that no priority was set for this number; the VLAN itself is not
        // looked up.
        if (it == q.vlan_priority.end())
            return fail(status, ST_NO_VLAN);
        if (type == 472)
            r->num(22, vid).num(16, it->second);
        else
            q.vlan_priority.erase(it);
        return true;
    }
    default: break;
    }
    // Has to come before the check for field 14, because requests about maps need not name a port.
    // Type 486 lies apart from the run but also edits a policy.
    if (type == 443 || (type >= 444 && type <= 455) || type == 486)
        return answer_maps(s, type, b, r, status);
    // Whatever is left is taken as a port request; an unknown type on a known port ends with -1 in
    // answer_port.
    if (!b.has(14))
        return fail(status, ST_MISSING_FIELD);
    return answer_port(s, type, b, r, status);
}

// Type 34 stores a priority and any other type removes one, so the caller must pass nothing but
// the set and remove requests. Address, VLAN and interface name together form the key, and
// removing an absent key does nothing.
void qos_mac_priority(SwitchState &s, uint16_t type, const Body &b, const std::string &name)
{
    auto key = std::make_tuple(b.block(5), uint16_t(b.num(13)), name);
    if (type == 34)
        s.qos.mac_priority[key] = uint8_t(b.num(30));
    else
        s.qos.mac_priority.erase(key);
}

namespace {

// A port's QoS values the configuration text keeps, by key (regenerated priorities apart).
struct QosPortKey {
    const char *key;
    // A pointer to member lets one loop compare, write or read all the settings. Each field listed
    // must be a uint32_t.
    uint32_t QosPort::*field;
};
// A row added here is saved, read back and compared by default_port without further code. Keys
// must be single words, and renaming one makes values saved under the old key be ignored.
const QosPortKey QOS_PORT_KEYS[] = {
    {"trust", &QosPort::trust},
    {"force-trust", &QosPort::force_trust_cos},
    {"user-priority", &QosPort::user_priority},
    {"vlan-override", &QosPort::vlan_override},
    {"da-override", &QosPort::da_override},
    {"scheduling", &QosPort::scheduling},
    {"shape", &QosPort::shape_rate},
    {"shape-unit", &QosPort::shape_unit},
};

// A policer's values in the configuration text, by key.
struct PoliceKey {
    const char *key;
    uint32_t Police::*field;
};
// Used by qos_config_text to write and by policy_line to read, so both sides stay in step.
const PoliceKey POLICE_KEYS[] = {
    {"rate", &Police::rate}, {"unit", &Police::unit},       {"cbs", &Police::cbs},
    {"ebs", &Police::ebs},   {"exceed", &Police::exceed}, {"fc-mode", &Police::fc_mode},
};

// Joins the values with the given separator; byte values print as numbers because std::to_string
// takes them as int. Port lines need a comma, since they are read as pairs of words and a list
// with blanks would fall apart.
template <class T>
std::string numbers(const T &values, const char *between)
{
    std::string t;
    for (auto v : values)
        t += (t.empty() ? "" : between) + std::to_string(v);
    return t;
}

// Numbers read into a table, each as far as the text holds them (the rest stay).
template <class T>
void read_numbers(std::istream &in, T *table)
{
    for (auto &v : *table) {
        unsigned long x = 0;
        if (!(in >> x))
            return;
        // Narrowed to the table's own type, so 300 read into a table of bytes becomes 44.
        v = typename T::value_type(x);
    }
}

// Text that does not start with a number gives 0, and anything after the digits is ignored; no
// error is reported.
uint32_t to_number(const std::string &s) { return uint32_t(std::strtoul(s.c_str(), nullptr, 10)); }

// Compares with a freshly made QosPort. The policy is left out on purpose of the result's use: it
// has a line of its own, so a port with nothing but a policy still counts as default here.
bool default_port(const QosPort &p)
{
    const QosPort d;
    for (auto &k : QOS_PORT_KEYS)
        if (p.*k.field != d.*k.field)
            return false;
    return p.regen == d.regen;
}

// "interface IF qos KEY VALUE..." and "interface IF service-policy NAME".
bool port_line(SwitchState &s, std::istringstream &in)
{
    std::string name, what;
    in >> name >> what;
    // Tested before the port is looked up, because s.ports[name] creates a missing port and other
    // kinds of interface line must not do that here.
    if (what != "qos" && what != "service-policy")
        return false;
    QosPort &p = s.ports[name].qos;
    if (what == "service-policy") {
        std::string policy;
        in >> policy;
        // A name that is not a known policy is dropped, but the line still counts as handled.
        if (s.qos.policies.count(policy))
            p.policy = policy;
        return true;
    }
    // Unknown keys are skipped together with their value, and a last key without a value ends the
    // loop.
    for (std::string key, value; in >> key >> value;) {
        if (key == "regen") {
            // The list was written as one word, such as "0,1,2"; blanks in place of the commas let
            // read_numbers take it apart.
            std::replace(value.begin(), value.end(), ',', ' ');
            std::istringstream regen(value);
            read_numbers(regen, &p.regen);
        }
        for (auto &k : QOS_PORT_KEYS)
            if (key == k.key)
                p.*k.field = to_number(value);
    }
    return true;
}

// "class-map NAME traffic T match M".
void class_line(SwitchState &s, std::istringstream &in)
{
    std::string name, key, value;
    in >> name;
    if (name.empty())
        return;
    // Creates the class or updates an existing one; a key missing from the line leaves its value
    // unchanged.
    ClassMap &c = s.qos.classes[name];
    while (in >> key >> value) {
        if (key == "traffic")
            c.traffic = to_number(value);
        else if (key == "match")
            c.match = to_number(value);
    }
}

// "policy-map NAME", "policy-map NAME class CLASS [police KEY VALUE...]".
void policy_line(SwitchState &s, std::istringstream &in)
{
    std::string name, word, cname;
    in >> name >> word >> cname;
    if (name.empty())
        return;
    // The policy is made before the rest is looked at, so the short form "policy-map NAME"
    // restores a policy without classes.
    auto &classes = s.qos.policies[name].classes;
    if (word != "class" || cname.empty())
        return;
    if (std::find(classes.begin(), classes.end(), cname) == classes.end()) {
        // A class beyond the limit is dropped along with any policer on its line.
        if (classes.size() >= CLASSES)
            return;
        classes.push_back(cname);
    }
    if (!(in >> word) || word != "police")
        return;
    // Made as soon as the word "police" is seen, even if no pairs follow. Keys not on the line
    // keep the values they had.
    Police &police = s.qos.police[{name, cname}];
    for (std::string key, value; in >> key >> value;)
        for (auto &k : POLICE_KEYS)
            if (key == k.key)
                police.*k.field = to_number(value);
}

}  // namespace

// Replaces a policy's whole class list, one argument for each slot, with "-" for an empty slot.
std::string qos_command(SwitchState &s, const std::vector<std::string> &args)
{
    if (args.size() < 3 || args.size() > 2 + CLASSES || args[0] != "slots")
        return "error usage: qos slots PMAP NAME|-...\n";
    auto pm = s.qos.policies.find(args[1]);
    if (pm == s.qos.policies.end())
        return "error policy map\n";
    // The new list is built aside, so an unknown class name returns an error with the policy and
    // its policers unchanged.
    std::vector<std::string> classes;
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] != "-" && s.qos.classes.count(args[i]) == 0)
            return "error class map " + args[i] + "\n";
        classes.push_back(args[i] == "-" ? "" : args[i]);
    }
    // Empty slots at the end are cut: "a - b -" keeps three slots, the middle one empty, and "- -"
    // leaves no classes.
    while (!classes.empty() && classes.back().empty())
        classes.pop_back();
    // Classes no longer in the map lose their policers in it.
    for (const std::string &c : pm->second.classes)
        if (std::find(classes.begin(), classes.end(), c) == classes.end())
            s.qos.police.erase({args[1], c});
    // Assigned after the loop above, which needs the old list to find the classes that were
    // dropped.
    pm->second.classes = classes;
    return "ok\n";
}

// These tables are written in full even at their defaults. The words after "qos" must match those
// qos_config_line tests for.
std::string qos_global_config_text(const SwitchState &s)
{
    const QosState &q = s.qos;
    return std::string("qos ") + (q.enabled ? "enable" : "disable") + "\nqos cos-queue " + numbers(q.cos_queue, " ") +
           "\nqos dscp-queue " + numbers(q.dscp_queue, " ") + "\nqos weights " + numbers(q.weights, " ") + "\n";
}

std::string qos_config_text(const SwitchState &s)
{
    const QosState &q = s.qos;
    std::string t;
    for (auto &[key, priority] : q.mac_priority) {
        const SimBytes &m = std::get<0>(key);
        // The format below reads six bytes of the address, so a key of any other length is passed
        // over.
        if (m.size() != 6)
            continue;
        char line[160];
        std::snprintf(line, sizeof line,
                      "bridge 1 static-priority-override mac-address %02x%02x.%02x%02x.%02x%02x interface %s vlan %u "
                      "priority %u\n",
                      m[0], m[1], m[2], m[3], m[4], m[5], std::get<2>(key).c_str(), unsigned(std::get<1>(key)),
                      unsigned(priority));
        t += line;
    }
    // The rest only where a request changed it from the daemon's defaults.
    if (q.frame_type_queue != QosState().frame_type_queue)
        t += "qos frame-type-queue " + numbers(q.frame_type_queue, " ") + "\n";
    for (auto &[vid, priority] : q.vlan_priority)
        t += "qos vlan-priority " + std::to_string(vid) + " " + std::to_string(priority) + "\n";
    // Class maps first: the policy maps name them, and the ports name the policy maps.
    for (auto &[name, c] : q.classes)
        t += "class-map " + name + " traffic " + std::to_string(c.traffic) + " match " + std::to_string(c.match) + "\n";
    for (auto &[name, m] : q.policies) {
        // A line for the policy alone comes first, so a policy without classes is not lost.
        t += "policy-map " + name + "\n";
        for (auto &c : m.classes) {
            if (c.empty())
                continue;
            t += "policy-map " + name + " class " + c;
            auto police = q.police.find({name, c});
            if (police != q.police.end()) {
                t += " police";
                for (auto &k : POLICE_KEYS)
                    t.append(" ").append(k.key).append(" ").append(std::to_string(police->second.*k.field));
            }
            t += "\n";
        }
    }
    for (auto &[name, port] : s.ports) {
        const QosPort &p = port.qos;
        // Once one value differs from the default, all the port's values are written.
        if (!default_port(p)) {
            t += "interface " + name + " qos";
            for (auto &k : QOS_PORT_KEYS)
                t.append(" ").append(k.key).append(" ").append(std::to_string(p.*k.field));
            t += " regen " + numbers(p.regen, ",") + "\n";
        }
        // Separate from the test above, because default_port does not look at the policy.
        if (!p.policy.empty())
            t += "interface " + name + " service-policy " + p.policy + "\n";
    }
    return t;
}

// True means the line belonged to QoS, even if its values were unusable and nothing was stored;
// false leaves the line to the caller.
bool qos_config_line(SwitchState &s, const std::string &line)
{
    std::istringstream in(line);
    std::string first;
    in >> first;
    if (first == "class-map") {
        class_line(s, in);
        return true;
    }
    if (first == "policy-map") {
        policy_line(s, in);
        return true;
    }
    if (first == "interface")
        return port_line(s, in);
    QosState &q = s.qos;
    if (first == "qos") {
        std::string what;
        in >> what;
        if (what == "enable" || what == "disable") {
            q.enabled = what == "enable";
        } else if (what == "cos-queue") {
            read_numbers(in, &q.cos_queue);
        } else if (what == "dscp-queue") {
            read_numbers(in, &q.dscp_queue);
        } else if (what == "weights") {
            read_numbers(in, &q.weights);
        } else if (what == "frame-type-queue") {
            read_numbers(in, &q.frame_type_queue);
        } else if (what == "vlan-priority") {
            unsigned vid = 0, priority = 0;
            // The limit is checked before the number is cut to 16 bits; otherwise 65537 would be
            // stored as VLAN 1.
            if (in >> vid >> priority && vid < 4096)
                q.vlan_priority[uint16_t(vid)] = uint8_t(priority);
        }
        return true;
    }
    // k1 to k4 take up the key words between the values and are not checked, so the values are
    // found by their position.
    std::string id, what, k1, mac, k2, name, k3, k4;
    unsigned vid = 0, priority = 0;
    in >> id >> what;
    if (first != "bridge" || what != "static-priority-override")
        return false;
    in >> k1 >> mac >> k2 >> name >> k3 >> vid >> k4 >> priority;
    // HHHH.HHHH.HHHH: twelve hex digits, the dots skipped; anything else is no address.
    SimBytes m;
    std::string digits;
    for (char c : mac)
        if (c != '.')
            digits += c;
    for (size_t i = 0; digits.size() == 12 && i < 12; i += 2) {
        char *end = nullptr;
        const std::string pair = digits.substr(i, 2);
        unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        // strtoul would accept a sign or a blank before a digit, so "+5" would pass as a pair; the
        // test of the first character refuses it, and the end pointer refuses a bad second one.
        if (end != pair.c_str() + 2 || !std::isxdigit(static_cast<unsigned char>(pair[0])))
            break;
        m.push_back(uint8_t(v));
    }
    // A wrong length or a bad pair leaves fewer than six bytes, and the entry is dropped.
    if (m.size() == 6)
        q.mac_priority[std::make_tuple(m, uint16_t(vid), name)] = uint8_t(priority);
    return true;
}

// Lists every port, including those at their defaults, and then appends the text that would be
// saved.
std::string qos_state_lines(const SwitchState &s)
{
    const QosState &q = s.qos;
    std::string t = "qos cos-queue";
    for (uint8_t v : q.cos_queue)
        t += " " + std::to_string(v);
    t += "\nqos dscp-queue";
    for (uint8_t v : q.dscp_queue)
        t += " " + std::to_string(v);
    t += "\nqos weights";
    for (uint32_t w : q.weights)
        t += " " + std::to_string(w);
    t += "\n";
    for (auto &[vid, p] : q.vlan_priority)
        t += "qos vlan-priority " + std::to_string(vid) + " " + std::to_string(p) + "\n";
    for (auto &[name, port] : s.ports) {
        const QosPort &p = port.qos;
        char line[256];
        std::snprintf(line, sizeof line,
                      "qos port %s trust=%u force-trust=%u user-priority=%u vlan-override=%u da-override=%u "
                      "scheduling=%u policy=%s shape=%u unit=%u\n",
                      name.c_str(), p.trust, p.force_trust_cos, p.user_priority, p.vlan_override, p.da_override,
                      p.scheduling, p.policy.empty() ? "-" : p.policy.c_str(), p.shape_rate, p.shape_unit);
        t += line;
    }
    for (auto &[name, m] : q.policies) {
        std::string classes;
        for (auto &c : m.classes)
            classes += (classes.empty() ? "" : ",") + c;
        // "-" stands in for an empty list, so the value after "classes=" is not blank.
        t += "qos policy " + name + " classes=" + (classes.empty() ? "-" : classes) +
             " attached=" + std::to_string(attached(s, name)) + "\n";
    }
    for (auto &[name, c] : q.classes)
        t += "qos class " + name + " traffic=" + std::to_string(c.traffic) + " match=" + std::to_string(c.match) + "\n";
    for (auto &[key, p] : q.police)
        t += "qos police " + key.first + " " + key.second + " rate=" + std::to_string(p.rate) +
             " unit=" + std::to_string(p.unit) + " cbs=" + std::to_string(p.cbs) + " ebs=" + std::to_string(p.ebs) +
             " exceed=" + std::to_string(p.exceed) + " fc=" + std::to_string(p.fc_mode) + "\n";
    return t + qos_config_text(s);
}
