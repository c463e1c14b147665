// The ONM daemon's CFM requests: maintenance domains and associations, local and remote
// end points and intermediate points, continuity checks, the caches and debug flags, the
// list reads in batches (each after the cursor the client passes back), and loopback and
// linktrace, whose results leave as alarms after the immediate answer.
#include "switchd.h"

#include <cstring>

// Answers numbered requests from the tables in SwitchState's cfm member. The table here lists the
// fields by tag, tag space (false or true), type and size; the handlers read and write fields by
// the same tag and space. answer_cfm offers a request to answer_lists first, then handles the
// remaining types in one switch, giving true with the reply filled in or false with *status set.
// Records are fixed-size blocks built from the tables at the moment of the request, so they show
// current state. cfm_command changes the same state from text commands, so a scripted record or
// figure must be set before the request it is to shape.
const Kind CFM_KIND{"cfm", true, {
    {0, false, TEXT, 32}, {1, false, TEXT, 32}, {2, false, NUM, 2}, {3, false, NUM, 2}, {4, false, TEXT, 16},
    {5, false, TEXT, 20}, {6, false, NUM, 4}, {7, false, NUM, 4}, {8, false, TEXT, 32}, {9, false, NUM, 2},
    {10, false, NUM, 4}, {11, false, BLOCK, 6}, {12, false, NUM, 2}, {13, false, TEXT, 32}, {14, false, BLOCK, 72},
    {15, false, BLOCK, 56}, {16, false, BLOCK, 80}, {17, false, BLOCK, 96}, {18, false, BLOCK, 140},
    {19, false, BLOCK, 168}, {20, false, NUM, 4}, {21, false, BLOCK, 40}, {22, false, BLOCK, 124},
    {23, false, BLOCK, 48}, {24, false, NUM, 1}, {25, false, NUM, 1}, {26, false, NUM, 4}, {27, false, NUM, 4},
    {28, false, NUM, 4}, {29, false, BLOCK, 32}, {30, false, BLOCK, 448}, {0, true, BLOCK, 0}, {1, true, BLOCK, 20},
    {2, true, NUM, 1}, {3, true, NUM, 1}}};

// The copy stops at width - 1, so the last byte stays zero and the text is terminated: a name of
// 40 characters in a width of 32 keeps its first 31. The width must be at least 1, or the
// subtraction wraps round.
SimBytes sim_text(const std::string &s, size_t width)
{
    SimBytes b(width, 0);
    std::memcpy(b.data(), s.data(), std::min(s.size(), width - 1));
    return b;
}

namespace {

// These sizes are also the stride between records in a list reply, so they must agree with the
// BLOCK sizes in CFM_KIND and with the offsets the record builders write to.
constexpr size_t MA_SIZE = 72, MD_SIZE = 56, MEP_SIZE = 140, RMEP_SIZE = 168, TRACE_SIZE = 20;
// Room for the records of a batch beside the count, cursor and flags of the reply.
constexpr size_t LIST_ROOM = 3600;

// The MEP id word of a record the request carries (0 when it carries none).
uint32_t record_id(const Body &b, int tag)
{
    // Offset 72 is where mep_record puts the id, and the remote list uses the same offset as its
    // key. Four bytes are read from there, hence the minimum of 76.
    SimBytes rec = b.block(tag);
    return rec.size() >= 76 ? be_get32(&rec[72]) : 0;
}

// Returning false lets a handler set the status and leave in one expression, also after ||, as in
// "erase(...) != 0 || fail(...)", where the status is touched only when nothing was erased.
bool fail(int32_t *status, int32_t code)
{
    *status = code;
    return false;
}

// Writes the full width, padding included, so whatever stood in those bytes is replaced. The
// caller must leave at least at + width bytes in b; nothing here checks it.
void put_text(SimBytes &b, size_t at, const std::string &s, size_t width)
{
    SimBytes t = sim_text(s, width);
    std::copy(t.begin(), t.end(), b.begin() + long(at));
}

// The name at offset 32 doubles as the key by which batch continues a list of associations, so
// moving it means changing the key offset passed for request 410.
SimBytes ma_record(const std::string &md, const std::string &name, const CfmMa &ma)
{
    SimBytes r(MA_SIZE, 0);
    put_text(r, 0, md, 32);
    put_text(r, 32, name, 32);
    r[68] = ma.cc_interval;
    r[69] = ma.cc;
    be_put16(&r[70], ma.vid);
    return r;
}

SimBytes mep_record(SwitchState &s, uint32_t id, const CfmMep &m)
{
    SimBytes r(MEP_SIZE, 0);
    put_text(r, 0, m.md, 32);
    be_put32(&r[32], m.level);
    put_text(r, 36, m.ma, 32);
    be_put16(&r[68], m.vid);
    be_put32(&r[72], id);
    r[76] = m.down;
    // An end point holds only the names of its domain and association, so the continuity check
    // flag is looked up here and follows later changes. The count test comes before the [] because
    // [] would add an empty association for an unknown name. Byte 77 stays 0 when either is gone.
    auto md = s.cfm.mds.find(m.md);
    if (md != s.cfm.mds.end() && md->second.mas.count(m.ma))
        r[77] = md->second.mas[m.ma].cc;
    put_text(r, 78, m.ifname, 20);
    // The address is taken from the port as it is now; for a port that no longer exists the bytes
    // from 99 stay zero.
    auto p = s.ports.find(m.ifname);
    if (p != s.ports.end())
        std::copy(p->second.hwaddr.begin(), p->second.hwaddr.end(), r.begin() + 99);
    be_put32(&r[120], m.priority);
    return r;
}

SimBytes rmep_record(SwitchState &s, uint32_t id, const CfmRmep &m) { return onm_rmep_record(s, id, m); }

SimBytes md_record(const std::string &name, uint32_t level)
{
    SimBytes r(MD_SIZE, 0);
    put_text(r, 0, name, 32);
    be_put32(&r[32], level);
    return r;
}

// A batch of at most count records after the cursor's key: the records and the cursor
// (the last record sent, or the one given back when none follows).
template <typename Map, typename Make>
void batch(Reply *r, const Body &b, const Map &items, Make make, size_t size, int cursor_tag, bool cursor_second,
           size_t key_offset, bool string_key)
{
    // The reply is bounded by the room as well as by the client's count: 50 associations of 72
    // bytes, 25 end points of 140, 21 remote ones of 168 or 180 trace entries of 20.
    size_t count = std::min<size_t>(b.num(9), LIST_ROOM / size);
    SimBytes cursor = b.block(cursor_tag, cursor_second);
    // A missing or short cursor is filled with zeros, so the key can be read below without running
    // past its end.
    cursor.resize(size);
    // A nonzero field 20 starts from the beginning and ignores the cursor; otherwise only keys
    // greater than the cursor's are sent.
    bool first = b.num(20) != 0;
    SimBytes records;
    size_t n = 0;
    for (auto &item : items) {
        if (n == count)
            break;
        SimBytes rec = make(item);
        if (!first) {
            // The place is found by key and not by position, so a read continues properly even
            // when the cursor's own record was removed between two batches. With ids 1, 4 and 9
            // and a cursor of 4, the next record is 9. This relies on the map's order being the
            // order of the keys.
            bool after = string_key
                             ? std::strncmp(reinterpret_cast<const char *>(&rec[key_offset]),
                                            reinterpret_cast<const char *>(&cursor[key_offset]), 32) > 0
                             : be_get32(&rec[key_offset]) > be_get32(&cursor[key_offset]);
            if (!after)
                continue;
        }
        records.insert(records.end(), rec.begin(), rec.end());
        cursor = rec;
        ++n;
    }
    // When nothing follows, the count is 0, the cursor goes back as it came (brought to the record
    // size) and the records field is left out altogether.
    r->num(9, uint32_t(n)).bytes(cursor_tag, cursor, cursor_second);
    if (n != 0)
        r->bytes(0, records, true);
}

// The local MEP that sends for a level and VLAN (the MD by name when the request names one):
// its id, and its port's address in *mac; 0 when none.
uint32_t sending_mep(SwitchState &s, const Body &b, SimBytes *mac)
{
    // The level field counts only when the request names no known domain; a known one replaces it
    // with its own level.
    uint32_t level = b.num(3);
    auto md = s.cfm.mds.find(b.text(0));
    if (md != s.cfm.mds.end())
        level = md->second.level;
    // The map runs in id order, so the lowest matching id sends. *mac keeps the caller's value
    // when the port is not found.
    for (auto &[id, m] : s.cfm.meps)
        if (m.level == level && m.vid == b.num(2)) {
            auto p = s.ports.find(m.ifname);
            if (p != s.ports.end())
                *mac = p->second.hwaddr;
            return id;
        }
    return 0;
}

// The address a loopback or linktrace goes to: the MAC the request names, else the one its
// remote MEP's CCMs came from or was configured with (empty: none).
SimBytes target_of(const CfmState &c, const Body &b)
{
    SimBytes dst = b.block(11);
    // The remote end point's id is read from field 6 here, while the requests that add or remove
    // one carry it in field 7.
    auto rm = c.rmeps.find(b.num(6));
    if (dst.size() < 6 && rm != c.rmeps.end())
        dst = rm->second.actual_mac.empty() ? rm->second.mac : rm->second.actual_mac;
    return dst;
}

// A loopback or linktrace: the immediate record, and the report that follows it after the
// report delay (none while silent). The loopback report: replies received, messages sent,
// the transaction and the VLAN at 76 and 80; the linktrace report: the local MEP, the
// number of replies kept, the priority, the source and destination addresses, the MD and MA
// names and the VLAN. Without a scripted record, a sending MEP on a cable sends the messages
// and the replies give the report's figures.
void result(SwitchState &s, Reply *r, const Body &b, bool ping)
{
    CfmState &c = s.cfm;
    // The number advances for each loopback or linktrace, also while silent, and links the
    // immediate record to a loopback report built here.
    uint32_t transaction = ++c.transaction;
    SimBytes now(ping ? 80 : 96, 0);
    be_put32(&now[0], transaction);
    r->bytes(ping ? 16 : 17, now);
    // The scripted record is copied and then cleared, so it shapes one report only; the next
    // request goes back to the generated one.
    SimBytes rec = ping ? c.ping_record : c.linktrace_record;
    (ping ? c.ping_record : c.linktrace_record).clear();
    const bool scripted = !rec.empty();
    SimBytes src(6, 0), dst = target_of(c, b);
    uint32_t local = sending_mep(s, b, &src);
    if (!scripted && ping) {
        rec = SimBytes(92, 0);
        // Each figure has one byte in the report, so only its low eight bits are kept: 300 replies
        // would show as 44.
        rec[0] = uint8_t(c.ping_received);
        rec[1] = uint8_t(c.ping_sent);
        be_put32(&rec[76], transaction);
        be_put16(&rec[80], uint16_t(b.num(2)));
    } else if (!scripted) {
        rec = SimBytes(96, 0);
        be_put32(&rec[0], local);
        be_put32(&rec[12], b.num(26));
        std::copy(src.begin(), src.begin() + 6, rec.begin() + 16);
        // The padding is done on a copy: the report shows zeros for an unknown target, while dst
        // keeps its real length for cfm_link_start.
        SimBytes to = dst;
        to.resize(6);
        std::copy(to.begin(), to.end(), rec.begin() + 22);
        if (auto m = c.meps.find(local); m != c.meps.end()) {
            put_text(rec, 29, m->second.md, 21);
            put_text(rec, 61, m->second.ma, 21);
        }
        be_put16(&rec[94], uint16_t(b.num(2)));
    }
    // A scripted record may have any length, so it is cut or zero-padded to the fixed size of its
    // report.
    rec.resize(ping ? 92 : 96);
    // When cfm_link_start returns true, no alarm is queued here. Scripted reports skip the call
    // and go straight to the queue.
    if (!scripted && cfm_link_start(s, ping, local, dst, c.ping_sent, rec))
        return;
    // Silence holds back only the alarm, since the immediate record is already in the reply. The
    // delay is copied into the entry, so changing it later does not alter a report queued here.
    if (!c.silent)
        s.alarms_out.push_back({ping ? CFM_PING_ALARM : CFM_LINKTRACE_ALARM, ping ? 12 : 19, rec, c.report_delay_ms});
}

// Returns false only for a type that is not a list, which sends answer_cfm on to its own switch. A
// list with no matches is still a success with a count of 0.
bool answer_lists(SwitchState &s, uint16_t type, const Body &b, Reply *r)
{
    CfmState &c = s.cfm;
    switch (type) {
    case 410: {
        auto md = c.mds.find(b.text(0));
        // An unknown domain is read as one without associations, so the client gets an empty batch
        // and no error.
        std::map<std::string, CfmMa> none;
        const auto &mas = md != c.mds.end() ? md->second.mas : none;
        std::string name = b.text(0);
        batch(r, b, mas, [&](const auto &ma) { return ma_record(name, ma.first, ma.second); }, MA_SIZE, 14, false, 32,
              true);
        return true;
    }
    case 412:
    case 413: {
        // The matches are copied into a map of their own, so batch counts and continues over them
        // alone, still in id order. Request 412 selects by port, 413 by domain and VLAN.
        std::map<uint32_t, CfmMep> meps;
        for (auto &[id, m] : c.meps)
            if (type == 412 ? m.ifname == b.text(5) : (m.md == b.text(0) && m.vid == b.num(2)))
                meps[id] = m;
        batch(r, b, meps, [&](const auto &m) { return mep_record(s, m.first, m.second); }, MEP_SIZE, 18, false, 72,
              false);
        return true;
    }
    case 395: {
        std::map<uint32_t, CfmRmep> rmeps;
        for (auto &[id, m] : c.rmeps)
            if (m.md == b.text(0) && m.vid == b.num(2))
                rmeps[id] = m;
        batch(r, b, rmeps, [&](const auto &m) { return rmep_record(s, m.first, m.second); }, RMEP_SIZE, 19, false,
              72, false);
        return true;
    }
    case 415:
    case 416: {
        std::map<uint32_t, SimBytes> entries;
        for (auto &e : c.linktrace_replies)
            entries[be_get32(&e[4])] = e;
        // The position is the sequence number the client passes back.
        SimBytes cursor(TRACE_SIZE, 0);
        // batch expects a whole record as its cursor, so one is made with the client's number at
        // the key offset 4 and put into a copy of the request. A 2 in field 10 continues with
        // entry 3.
        be_put32(&cursor[4], b.num(10));
        Body at = b;
        at.values[{true, 1}] = cursor;
        batch(r, at, entries, [](const auto &e) { return e.second; }, TRACE_SIZE, 1, true, 4, false);
        return true;
    }
    default: return false;
    }
}

}  // namespace

bool answer_cfm(SwitchState &s, uint16_t type, const Body &b, Reply *r, int32_t *status)
{
    CfmState &c = s.cfm;
    if (answer_lists(s, type, b, r))
        return true;
    // These are read for each request, whether it carries them or not; a handler must use only
    // those that belong to its type.
    std::string md_name = b.text(0), ma_name = b.text(1), ifname = b.text(5);
    auto md = c.mds.find(md_name);
    uint32_t mep = b.num(6), rmep = b.num(7);
    switch (type) {
    case 369:
        if (md == c.mds.end())
            return fail(status, ST_NO_ENTRY);
        // Adding an association that exists already just gives it the new VLAN; its interval and
        // continuity check flag are kept.
        md->second.mas[ma_name].vid = uint16_t(b.num(2));
        return true;
    case 370:
        if (md != c.mds.end())
            return fail(status, ST_EXISTS);
        c.mds[md_name].level = b.num(3);
        return true;
    case 371: {
        if (!s.ports.count(ifname))
            return fail(status, ST_NO_INTERFACE);
        CfmMep m;
        m.ifname = ifname;
        m.level = b.num(3);
        m.vid = uint16_t(b.num(2));
        m.priority = b.num(26);
        m.down = b.text(13) == "down";
        // The request does not name the association; it is found by level and VLAN. The loops run
        // on after a match, so the last in name order wins. Without a match both names stay empty
        // and the end point is still added.
        for (auto &[name, d] : c.mds)
            if (d.level == m.level)
                for (auto &[ma, a] : d.mas)
                    if (a.vid == m.vid) {
                        m.md = name;
                        m.ma = ma;
                    }
        // An end point with the same id is replaced as a whole.
        c.meps[mep] = m;
        return true;
    }
    case 372: c.mips.insert({b.num(3), ifname}); return true;
    case 373: {
        if (md == c.mds.end())
            return fail(status, ST_NO_ENTRY);
        CfmRmep m;
        m.md = md_name;
        m.vid = uint16_t(b.num(2));
        // Without field 11 no address is configured, and target_of then depends on one learnt from
        // received messages.
        if (b.has(11))
            m.mac = b.block(11);
        c.rmeps[rmep] = m;
        return true;
    }
    case 374:
    case 400:
    case 375:
    case 401:
        // Four requests share this search: 374 turns the check on, 400 turns it off, 375 sets the
        // interval and 401 reads it. Only the first association matching level and VLAN is
        // handled, in order of domain name and then association name.
        for (auto &[name, d] : c.mds)
            if (d.level == b.num(3))
                for (auto &[n, a] : d.mas)
                    if (a.vid == b.num(2)) {
                        if (type == 401) {
                            r->num(25, a.cc_interval);
                            return true;
                        }
                        if (type == 375)
                            a.cc_interval = uint8_t(b.num(25));
                        else
                            a.cc = type == 374;
                        return true;
                    }
        return fail(status, ST_NO_ENTRY);
    case 376:
        if (md == c.mds.end() || !md->second.mas.count(ma_name))
            return fail(status, ST_NO_ENTRY);
        r->bytes(14, ma_record(md_name, ma_name, md->second.mas[ma_name]));
        return true;
    case 377:
        if (md == c.mds.end())
            return fail(status, ST_NO_ENTRY);
        r->bytes(15, md_record(md_name, md->second.level));
        return true;
    case 378:
    case 397:
        if (type == 397)
            mep = record_id(b, 18);
        if (!c.meps.count(mep))
            return fail(status, ST_NO_ENTRY);
        // Using [] is harmless here only because the count test above proved the id present;
        // otherwise it would add an empty end point.
        r->bytes(18, mep_record(s, mep, c.meps[mep]));
        return true;
    case 379:
    case 380:
        // The end points of a removed association or domain go with it.
        if (md == c.mds.end() || (type == 379 && md->second.mas.erase(ma_name) == 0))
            return fail(status, ST_NO_ENTRY);
        // erase returns the next iterator, so the loop must not advance again after a removal. For
        // 379 the association itself was already erased in the condition above, and only end
        // points of that name go.
        for (auto it = c.meps.begin(); it != c.meps.end();)
            it = it->second.md == md_name && (type == 380 || it->second.ma == ma_name) ? c.meps.erase(it)
                                                                                        : std::next(it);
        if (type == 380)
            c.mds.erase(md);
        return true;
    case 381: return c.meps.erase(mep) != 0 || fail(status, ST_NO_ENTRY);
    case 382:
    case 383:
    case 387:
    case 411: result(s, r, b, type == 382 || type == 383); return true;
    case 384:
    case 385: {
        size_t entry = b.num(9), n = 0;
        if (type == 384) {
            // Entries count from 0 among the end points of this port, because n advances only when
            // the port matches: with ids 5 and 9 on it, entry 1 is id 9.
            for (auto &[id, m] : c.meps)
                if (m.ifname == ifname && n++ == entry) {
                    r->bytes(18, mep_record(s, id, m));
                    return true;
                }
        } else {
            for (auto &[id, m] : c.rmeps)
                if (n++ == entry) {
                    r->bytes(19, rmep_record(s, id, m));
                    return true;
                }
        }
        return fail(status, ST_NO_ENTRY);
    }
    case 386: {
        size_t entry = b.num(9);
        if (entry >= c.linktrace_replies.size())
            return fail(status, ST_NO_ENTRY);
        // Here the entry is a position from 0, so entry 0 is the reply with sequence number 1. The
        // 20-byte entry fills the start of a 96-byte record and the rest stays zero.
        SimBytes rec(96, 0);
        std::copy(c.linktrace_replies[entry].begin(), c.linktrace_replies[entry].end(), rec.begin());
        r->bytes(17, rec);
        return true;
    }
    case 388: return true;
    case 389:
        // Only end points without the configured flag are removed; an empty domain name clears
        // them in every domain.
        for (auto it = c.rmeps.begin(); it != c.rmeps.end();)
            it = !it->second.configured && (md_name.empty() || it->second.md == md_name) ? c.rmeps.erase(it)
                                                                                          : std::next(it);
        return true;
    case 390: c.hwaddr = b.block(11); return true;
    case 391: r->bytes(11, c.hwaddr); return true;
    case 392: c.ethtype = b.num(12); return true;
    case 393: r->num(12, c.ethtype); return true;
    case 394:
    case 396:
        if (type == 396)
            rmep = record_id(b, 19);
        // A silent remote end point is reported as if it did not exist, though it stays in the
        // table.
        if (!c.rmeps.count(rmep) || c.rmeps[rmep].silent)
            return fail(status, ST_NO_ENTRY);
        if (type == 394) {
            // The level and VLAN are compared in the finished record, at offsets 64 and 68. The
            // level lies at 32 in a local end point's record, so the two layouts must not be
            // mixed.
            SimBytes rec = rmep_record(s, rmep, c.rmeps[rmep]);
            if (be_get32(&rec[64]) != b.num(3) || be_get16(&rec[68]) != b.num(2))
                return fail(status, ST_NO_ENTRY);
        }
        r->bytes(19, rmep_record(s, rmep, c.rmeps[rmep]));
        return true;
    case 398: r->num(9, 0); return true;
    case 399: return fail(status, ST_NO_ENTRY);
    case 402: c.cache_route = b.num(27); return true;
    case 403: c.cache_size = b.num(28); return true;
    case 404: r->num(27, c.cache_route); return true;
    case 405: r->num(28, c.cache_size); return true;
    case 414: r->num(28, uint32_t(c.linktrace_replies.size())); return true;
    case 417: c.error_cache_size = b.num(28); return true;
    case 418: r->num(28, c.error_cache_size); return true;
    case 406: {
        // One 32-bit word for each level 0 to 7: level 3 sets the word at bytes 12 to 15 to 1. The
        // level test keeps the write inside the 32 bytes. An unknown port still succeeds, but
        // without the address field.
        SimBytes levels(32, 0);
        for (auto &[level, name] : c.mips)
            if (name == ifname && level < 8)
                be_put32(&levels[4 * level], 1);
        r->bytes(29, levels);
        auto p = s.ports.find(ifname);
        if (p != s.ports.end())
            r->bytes(11, p->second.hwaddr);
        return true;
    }
    case 407: return c.mips.erase({b.num(3), ifname}) != 0 || fail(status, ST_NO_ENTRY);
    case 408: return c.rmeps.erase(rmep) != 0 || fail(status, ST_NO_ENTRY);
    case 409: {
        // Eight slots of 56 bytes, indexed by level, make up the 448: a domain at level 3 starts
        // at byte 168. Slots are first marked unused with a level of 0xFFFFFFFF, since 0 is a real
        // level. Of two domains at one level, the later in name order is shown.
        SimBytes list(448, 0);
        for (int i = 0; i < 8; ++i)
            be_put32(&list[size_t(i) * MD_SIZE + 32], 0xFFFFFFFFu);
        for (auto &[name, d] : c.mds)
            if (d.level < 8) {
                SimBytes rec = md_record(name, d.level);
                std::copy(rec.begin(), rec.end(), list.begin() + long(d.level * MD_SIZE));
            }
        r->bytes(30, list);
        return true;
    }
    // Both values come from the second tag space, where 2 and 3 are not the VLAN and level of the
    // other requests.
    case 419: c.debug[b.num(2, true)] = b.num(3, true); return true;
    default: return fail(status, ST_MISSING_FIELD);
    }
}

std::string cfm_command(SwitchState &s, const std::vector<std::string> &args)
{
    SimBytes hex;
    long ttl, action;
    // The values are parsed inside the conditions, so a command with a bad number or bad hex
    // matches nothing here and falls through to onm_command and then the usage text.
    if (args.size() == 2 && (args[0] == "ping-record" || args[0] == "linktrace-record") && sim_unhex(args[1], &hex)) {
        (args[0] == "ping-record" ? s.cfm.ping_record : s.cfm.linktrace_record) = hex;
        return "ok\n";
    }
    if (args.size() == 4 && args[0] == "linktrace-reply" && number(args[1], &ttl) && number(args[2], &action) &&
        sim_unhex(args[3], &hex) && hex.size() == 6) {
        SimBytes e(TRACE_SIZE, 0);
        // The sequence number is one more than the entries already held, so it must be worked out
        // before the push. Numbering starts at 1, which lets a cursor of 0 mean the beginning, and
        // restarts after linktrace-clear.
        be_put32(&e[4], uint32_t(s.cfm.linktrace_replies.size() + 1));
        e[8] = uint8_t(ttl);
        e[9] = uint8_t(action);
        std::copy(hex.begin(), hex.end(), e.begin() + 10);
        s.cfm.linktrace_replies.push_back(e);
        return "ok\n";
    }
    long a = 0, b = 0;
    if (args.size() == 3 && args[0] == "ping-reply" && number(args[1], &a) && number(args[2], &b)) {
        s.cfm.ping_received = uint32_t(a);
        s.cfm.ping_sent = uint32_t(b);
        return "ok\n";
    }
    if (args.size() == 2 && args[0] == "silent" && number(args[1], &a)) {
        s.cfm.silent = a != 0;
        return "ok\n";
    }
    if (args.size() == 2 && args[0] == "report-delay" && number(args[1], &a)) {
        s.cfm.report_delay_ms = uint32_t(a);
        return "ok\n";
    }
    if (args.size() == 1 && args[0] == "linktrace-clear") {
        s.cfm.linktrace_replies.clear();
        return "ok\n";
    }
    // An empty answer means that onm_command did not take the command either, which leads to the
    // usage text.
    std::string onm = onm_command(s, args);
    if (!onm.empty())
        return onm;
    return "error usage: cfm ping-record|linktrace-record HEX, cfm linktrace-reply TTL ACTION MAC, cfm "
           "linktrace-clear, cfm ping-reply RECEIVED SENT, cfm silent 0|1, cfm report-delay MS, cfm domain|ma|mep|"
           "rmep|rmep-remove|mip ...\n";
}
