// The RMON daemon: Ethernet statistics entries, history control entries, alarm entries and
// event entries with their SNMP settings, and the interfaces' counters (set from the
// control socket). Event indexes are listed in batches of five.
#include "switchd.h"

#include <cstdlib>
#include <cstring>

// Answers numbered RMON requests from the tables in s.rmon and keeps the ports' counter blocks.
// answer_rmon handles the interface statistics and passes the other types to answer_entries. There
// are two separate stores of counters: blocks of 252 bytes by interface name, set by rmon_command,
// and each port's own block, laid out by COUNTERS and set by stats_command. Counters in the port's
// block can grow with time or with each read; reading, clearing and setting them first call
// advance_in_time, so that time already passed is counted once and at the old rate.
const Kind RMON_KIND{"rmon", true, {
    {0, false, NUM, 4}, {1, false, NUM, 4}, {2, false, TEXT, 15}, {3, false, TEXT, 20}, {4, false, NUM, 4},
    {5, false, BLOCK, 10}, {6, false, NUM, 4}, {7, false, NUM, 4}, {8, false, BLOCK, 8}, {9, false, BLOCK, 8},
    {10, false, NUM, 4}, {11, false, NUM, 4}, {12, false, TEXT, 15}, {13, false, TEXT, 32}, {14, false, NUM, 4},
    {15, false, NUM, 4}, {16, false, NUM, 4}, {17, false, TEXT, 127}, {18, false, TEXT, 255}, {19, false, TEXT, 15},
    {20, false, NUM, 4}, {21, false, NUM, 4}, {22, false, TEXT, 15}, {23, false, NUM, 4}, {24, false, NUM, 4},
    {25, false, NUM, 4}, {26, false, NUM, 4}, {27, false, TEXT, 127}, {28, false, TEXT, 15}, {29, false, NUM, 4},
    {30, false, TEXT, 255}, {0, true, BLOCK, 252}, {1, true, NUM, 1}, {2, true, NUM, 4}, {3, true, BLOCK, 76},
    {4, true, NUM, 4}, {5, true, BLOCK, 28}}};

namespace {

// 252 bytes hold 63 counters of four bytes, numbered 0 to 62. Five event indexes after an 8-byte
// head make the 28 bytes of the event list.
constexpr size_t IF_STATS = 252, EVENT_BATCH = 5;

// Returning false lets a case be written as "condition || fail(...)", which sets the code only
// when the condition does not hold.
bool fail(int32_t *status, int32_t code)
{
    *status = code;
    return false;
}

// Builds the fixed 76-byte record for type 234. Numbers are big-endian, and the offsets are part
// of the reply's format.
SimBytes alarm_entry(uint32_t index, const RmonAlarm &a)
{
    SimBytes e(76, 0);
    be_put32(&e[0], index);
    be_put32(&e[4], a.interval);
    // The text has the bytes from 8 to 39; anything longer would run into the sample value at 40.
    SimBytes v = sim_text(a.variable, 32);
    std::copy(v.begin(), v.end(), e.begin() + 8);
    be_put32(&e[40], a.sample);
    be_put32(&e[44], a.startup);
    // The thresholds are copied at their stored length, so neither may exceed the 8 bytes
    // RMON_KIND gives it: a longer rising value would run into the falling one at 56.
    std::copy(a.rising.begin(), a.rising.end(), e.begin() + 48);
    std::copy(a.falling.begin(), a.falling.end(), e.begin() + 56);
    be_put32(&e[64], a.rising_event);
    be_put32(&e[68], a.falling_event);
    be_put32(&e[72], a.status);
    return e;
}

// The next batch of event indexes after the last one the client got.
SimBytes event_batch(const RmonState &s, uint32_t after)
{
    SimBytes list(28, 0);
    auto it = s.events.upper_bound(after);
    uint32_t n = 0, last = 0;
    for (; it != s.events.end() && n < EVENT_BATCH; ++it, ++n) {
        be_put32(&list[8 + 4 * n], it->first);
        last = it->first;
    }
    be_put32(&list[0], n);
    // The cursor for the next request, or 0 when the list is finished. With events 1 to 7, asking
    // after 0 gives 1 to 5 and cursor 5; asking after 5 gives 6 and 7 and cursor 0.
    be_put32(&list[4], it != s.events.end() ? last : 0);
    return list;
}

// Creates the block at first use. The resize fills a new block with zeros and leaves a full one as
// it is, so erasing a block is enough to reset its counters.
SimBytes &if_stats(RmonState &s, const std::string &name)
{
    SimBytes &b = s.if_stats[name];
    b.resize(IF_STATS);
    return b;
}

bool answer_entries(SwitchState &s, uint16_t type, const Body &b, Reply *r, int32_t *status)
{
    RmonState &m = s.rmon;
    std::string ifname = b.text(3);
    // Each table has its own index field: 0 for history, 14 for alarms, 15 for events and 20 for
    // statistics. All four are looked up for every type, so an iterator may be end().
    uint32_t hi = b.num(0), ai = b.num(14), ei = b.num(15), si = b.num(20);
    auto history = m.history.find(hi);
    auto alarm = m.alarms.find(ai);
    auto event = m.events.find(ei);
    auto stat = m.stats.find(si);
    bool known_if = s.ports.count(ifname) != 0;
    switch (type) {
    case 197:
    // These two types change nothing; they just tell whether the interface exists.
    case 200: return known_if || fail(status, ST_NO_INTERFACE);
    case 198:
        if (!known_if)
            return fail(status, ST_NO_INTERFACE);
        // Replaces an entry already at this index as a whole, its status included.
        m.stats[si] = {ifname, b.text(22), 1};
        return true;
    // erase returns how many entries it removed, so 0 means there was none at this index.
    case 199: return m.stats.erase(si) != 0 || fail(status, ST_NO_ENTRY);
    case 255:
    case 256:
        if (stat == m.stats.end())
            return fail(status, ST_NO_ENTRY);
        if (type == 255)
            stat->second.status = b.num(29);
        else
            r->num(29, stat->second.status);
        return true;
    case 206:
    case 207:
    case 208:
        if (!known_if)
            return fail(status, ST_NO_INTERFACE);
        // Creates the history entry if needed and changes nothing but its interface. These types
        // have to be handled before the range 201 to 213 below, which refuses an index that does
        // not exist yet.
        m.history[hi].ifname = ifname;
        return true;
    case 214: return m.history.erase(hi) != 0 || fail(status, ST_NO_ENTRY);
    case 233: {
        // Creates the alarm or updates it in place; its variable's oid, sample, startup and status
        // values are not touched here.
        RmonAlarm &a = m.alarms[ai];
        a.interval = b.num(4);
        a.rising = b.block(8);
        a.falling = b.block(9);
        a.rising_event = b.num(10);
        a.falling_event = b.num(11);
        a.owner = b.text(12);
        a.variable = b.text(13);
        return true;
    }
    case 235: return m.alarms.erase(ai) != 0 || fail(status, ST_NO_ENTRY);
    case 236: return m.events.erase(ei) != 0 || fail(status, ST_NO_ENTRY);
    // Creates the event; one that exists keeps its values.
    case 237: m.events[ei]; return true;
    case 238: r->bytes(5, event_batch(m, ei), true); return true;
    default: break;
    }
    if (type >= 201 && type <= 213) {
        if (history == m.history.end())
            return fail(status, ST_NO_ENTRY);
        RmonHistory &h = history->second;
        switch (type) {
        case 201: h.status = 1; break;
        case 202: r->num(23, h.status); break;
        case 203: h.buckets = b.num(24); break;
        case 204: r->num(24, h.buckets); break;
        case 205: h.status = 2; break;
        // Sends the index back, which tells the client that the entry exists.
        case 209: r->num(21, hi); break;
        case 210: h.interval = b.num(1); break;
        case 211: r->num(1, h.interval); break;
        case 212: h.owner = b.text(2); break;
        default: r->text(2, h.owner); break;
        }
        return true;
    }
    if ((type >= 215 && type <= 234) || type == 264) {
        // In this range even types read and odd types set. Setting may create the alarm, but
        // reading must not, and the [] below would do so. Type 264 is even yet sets the status,
        // hence the exception.
        if (alarm == m.alarms.end() && type % 2 == 0 && type != 264)
            return fail(status, ST_NO_ENTRY);
        RmonAlarm &a = m.alarms[ai];
        switch (type) {
        case 215: a.interval = b.num(4); break;
        case 216: r->num(4, a.interval); break;
        case 217: a.oid = b.block(5); break;
        case 218: r->bytes(5, a.oid); break;
        case 219: a.sample = b.num(6); break;
        case 220: r->num(6, a.sample); break;
        case 221: a.startup = b.num(7); break;
        case 222: r->num(7, a.startup); break;
        case 223: a.rising = b.block(8); break;
        case 224: r->bytes(8, a.rising); break;
        case 225: a.falling = b.block(9); break;
        case 226: r->bytes(9, a.falling); break;
        case 227: a.rising_event = b.num(10); break;
        case 228: r->num(10, a.rising_event); break;
        case 229: a.falling_event = b.num(11); break;
        case 230: r->num(11, a.falling_event); break;
        case 231: a.owner = b.text(12); break;
        case 232: r->text(12, a.owner); break;
        case 234: r->bytes(3, alarm_entry(ai, a), true); break;
        // Type 264 arrives here. It uses field 4 of the second numbering, as plain field 4 is the
        // interval.
        default: a.status = b.num(4, true); break;
        }
        return true;
    }
    if ((type >= 239 && type <= 258) || type == 265) {
        // Setting a value does not create an event, as it does for an alarm; type 237 has to come
        // first. Types 255 and 256 fall in this range but were answered above as statistics
        // entries.
        if (event == m.events.end())
            return fail(status, ST_NO_ENTRY);
        RmonEvent &e = event->second;
        switch (type) {
        case 239: e.status = 1; break;
        case 240: r->num(16, e.status); break;
        case 241: e.community = b.text(17); break;
        case 242: r->text(17, e.community); break;
        case 243: e.description = b.text(18); break;
        case 244: r->text(18, e.description); break;
        case 245: e.owner = b.text(19); break;
        case 246: r->text(19, e.owner); break;
        case 247: e.type = b.num(25); break;
        case 248: r->num(25, e.type); break;
        case 249: e.snmp_type = b.num(26); break;
        case 250: r->num(26, e.snmp_type); break;
        case 251: e.snmp_community = b.text(27); break;
        case 252: r->text(27, e.snmp_community); break;
        case 253: e.snmp_owner = b.text(28); break;
        case 254: r->text(28, e.snmp_owner); break;
        case 257: e.snmp_description = b.text(30); break;
        case 258: r->text(30, e.snmp_description); break;
        // Type 265 arrives here, the one that sets the status to any value; 239 sets it to 1.
        default: e.status = b.num(16); break;
        }
        return true;
    }
    return fail(status, ST_MISSING_FIELD);
}

}  // namespace

bool answer_rmon(SwitchState &s, uint16_t type, const Body &b, Reply *r, int32_t *status)
{
    std::string ifname = b.text(3);
    switch (type) {
    case 259:
    case 261:
    case 262:
        if (!s.ports.count(ifname))
            return fail(status, ST_NO_INTERFACE);
        // For 261 the counter number is held at 62 at most, so a request for 100 reads the last
        // four bytes of the block. Type 262 erases the block, and the next read makes a new one of
        // zeros.
        if (type == 259)
            r->bytes(0, if_stats(s.rmon, ifname), true);
        else if (type == 261)
            r->num(2, be_get32(&if_stats(s.rmon, ifname)[4 * std::min<uint32_t>(b.num(1, true), 62)]), true);
        else
            s.rmon.if_stats.erase(ifname);
        return true;
    case 263: s.rmon.if_stats.clear(); return true;
    default: return answer_entries(s, type, b, r, status);
    }
}

std::string rmon_command(SwitchState &s, const std::vector<std::string> &args)
{
    long counter, value;
    // The order matters: the argument count is checked before the arguments are used, and the
    // counter is parsed before its range is tested.
    if (args.size() != 4 || args[0] != "counter" || !number(args[2], &counter) || counter < 0 || counter > 62 ||
        !number(args[3], &value))
        return "error usage: rmon counter IF N VALUE\n";
    if (!s.ports.count(args[1]))
        return "error interface\n";
    // The value is cut to 32 bits and overwrites the counter; nothing is added.
    be_put32(&if_stats(s.rmon, args[1])[4 * size_t(counter)], uint32_t(value));
    return "ok\n";
}

// ----- the interface counter block

namespace {

struct Counter {
    const char *name;
    // Where the counter starts in the port's block and how many bytes it takes, both in bytes.
    uint16_t offset, size;
};
// The offsets are unique and also serve as the keys of a port's advancing table, so moving a
// counter here moves its rate as well. Bytes 76 to 79 and those from 140 on belong to no counter.
const Counter COUNTERS[] = {
    {"good_octets_rcv", 0, 8}, {"bad_octets_rcv", 8, 4}, {"in_unicasts", 12, 4}, {"brdc_pkts_rcv", 16, 4},
    {"mc_pkts_rcv", 20, 4}, {"in_pause", 24, 4}, {"undersize_pkts", 28, 4}, {"fragments_pkts", 32, 4},
    {"oversize_pkts", 36, 4}, {"jabber_pkts", 40, 4}, {"in_rx_err", 44, 4}, {"bad_crc", 48, 4},
    {"pkts_64_octets", 52, 4}, {"pkts_65_127_octets", 56, 4}, {"pkts_128_255_octets", 60, 4},
    {"pkts_256_511_octets", 64, 4}, {"pkts_512_1023_octets", 68, 4}, {"pkts_1024_max_octets", 72, 4},
    {"good_octets_sent", 80, 8}, {"out_unicasts", 88, 4}, {"brdc_pkts_sent", 92, 4}, {"mc_pkts_sent", 96, 4},
    {"out_pause", 100, 4}, {"deferred", 104, 4}, {"collisions", 108, 4}, {"single_collision_frame", 112, 4},
    {"multiple_collision_frame", 116, 4}, {"excess_collision_drop", 120, 4}, {"late_collision_detect", 124, 4},
    {"out_fcs_err", 128, 4}, {"policy_in_discards", 132, 4}, {"policy_in_filtered", 136, 2},
    {"policy_out_filtered", 138, 2},
};

// Returns null unless a counter starts exactly at this offset.
const Counter *counter_at(uint16_t offset)
{
    for (auto &k : COUNTERS)
        if (k.offset == offset)
            return &k;
    return nullptr;
}

// The counter's value, and a new one written at its width (wrapping as the switch's do).
uint64_t get_counter(const SimBytes &b, const Counter &c)
{
    // The first byte is the highest: the bytes 1 and 2 give 258.
    uint64_t v = 0;
    for (int i = 0; i < c.size; ++i)
        v = (v << 8) | b[c.offset + size_t(i)];
    return v;
}
void put_counter(SimBytes &b, const Counter &c, uint64_t v)
{
    // Written from the last byte backwards; what does not fit is lost, so 65537 put into a
    // two-byte counter reads 1.
    for (int i = c.size - 1; i >= 0; --i, v >>= 8)
        b[c.offset + size_t(i)] = uint8_t(v);
}

// The rate counters brought to now: whole counts of the engine time passed, the rest
// carried in engine microseconds times the rate.
void advance_in_time(Port &p)
{
    const int64_t now = sim_now_us();
    const int64_t real = now - p.advanced_us;
    // Moved on before the test below, so if the clock went back, counting starts again from the
    // new time.
    p.advanced_us = now;
    if (real <= 0)
        return;
    // Engine microseconds passed: real microseconds over the real length of one engine one.
    const uint64_t engine_us = uint64_t(real) * 1000000u / uint64_t(std::max<int64_t>(sim_engine_us(1000), 1));
    for (auto &[offset, a] : p.advancing) {
        const Counter *c = counter_at(offset);
        // Counters that grow only per read have a rate of 0 and are left to stats_read.
        if (c == nullptr || a.per_second == 0)
            continue;
        // rate x time + carried, taken apart at whole engine seconds so that no product
        // needs more than 64 bits (there is no wider integer on every processor).
        const uint64_t part = a.per_second * (engine_us % 1000000u) + a.carried;
        // At 3 per second and 2500000 engine microseconds, with nothing carried, whole seconds
        // give 6 and part is 1500000, which adds 1 more. The 500000 left over is carried, so
        // frequent calls lose no fractions.
        put_counter(p.stats, *c, get_counter(p.stats, *c) + a.per_second * (engine_us / 1000000u) + part / 1000000u);
        a.carried = part % 1000000u;
    }
}

}  // namespace

// Every call adds the per-read steps, so it should be called once for each read a client makes.
// The steps are added before returning, so the first read already includes one. The result refers
// to the port's own block and changes with it.
const SimBytes &stats_read(Port &p)
{
    advance_in_time(p);
    for (auto &[offset, a] : p.advancing)
        if (const Counter *c = counter_at(offset); c != nullptr && a.per_read != 0)
            put_counter(p.stats, *c, get_counter(p.stats, *c) + a.per_read);
    return p.stats;
}

void stats_clear(Port &p)
{
    // Takes up the time before the clear; without it the next read would add that time to the new
    // zeros.
    advance_in_time(p);
    p.stats.assign(144, 0);
    // The rates and steps stay in force after a clear; just the fractions carried so far are
    // dropped.
    for (auto &[offset, a] : p.advancing)
        a.carried = 0;
}

std::string stats_command(SwitchState &s, const std::vector<std::string> &args)
{
    // A missing interface name gives end() as well, so it gets the same error as an unknown one.
    auto p = args.empty() ? s.ports.end() : s.ports.find(args[0]);
    if (p == s.ports.end())
        return "error interface\n";
    size_t first = 1;
    // Without "rate" or "step" the pairs NAME=VALUE start right after the interface and set the
    // counters themselves.
    enum { SET, RATE, STEP } what = SET;
    if (args.size() > 1 && (args[1] == "rate" || args[1] == "step")) {
        what = args[1] == "rate" ? RATE : STEP;
        first = 2;
    }
    // Settles the time passed at the old rates; otherwise a new rate would also apply to the time
    // before it was set.
    advance_in_time(p->second);
    // Pairs are applied one after another, so an error stops at the bad one and those before it
    // stay in effect.
    for (size_t i = first; i < args.size(); ++i) {
        size_t eq = args[i].find('=');
        const Counter *c = nullptr;
        for (auto &k : COUNTERS)
            if (eq != std::string::npos && args[i].compare(0, eq, k.name) == 0 && std::strlen(k.name) == eq)
                c = &k;
        unsigned long long v;
        char *end = nullptr;
        // The null test comes first, since without "=" there is no value to parse. Base 0 also
        // accepts hexadecimal with 0x and octal with a leading 0, and text left over after the
        // number is an error.
        if (c == nullptr || (v = std::strtoull(args[i].c_str() + eq + 1, &end, 0), *end != '\0'))
            return "error counter " + args[i] + "\n";
        Port::Advance &a = p->second.advancing[c->offset];
        // Setting a value leaves rate and step alone. A new rate keeps the step but drops the
        // carried fraction, which was counted at the old rate.
        if (what == SET)
            put_counter(p->second.stats, *c, v);
        else if (what == RATE)
            a = {v, a.per_read, 0};
        else
            a.per_read = v;
    }
    return "ok\n";
}
