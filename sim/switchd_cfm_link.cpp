// The ONM daemon's CFM on the cables: continuity check messages out of every local MEP's
// cabled port and the remote MEPs they make known (up, failed after 3.5 silent intervals,
// RDI), loopback and linktrace messages answered by the far unit's simulator, and the
// reports of the local unit's loopbacks and linktraces built from the replies that came.
#include "switchd.h"

#include "cfm_frames.h"

#include <cstring>

namespace {

// Sends, receives and times the CFM traffic of the simulated ports, with its state in s.cfm.
// Incoming frames enter at cfm_frame_received, which parses them and finds the local MEP: CCMs
// refresh remote MEPs, replies are matched to entries of on_cable, and messages are answered on
// the spot. cfm_link_start sends a loopback or linktrace and queues its on_cable entry, which
// cfm_link_run later turns into an alarm, besides sending due CCMs and failing silent remote MEPs.
// cfm_link_next_wake tells when cfm_link_run next has work, so the conditions in those two must
// stay alike.
constexpr uint8_t LTM_TTL = 64;
constexpr uint8_t PORT_STATUS_UP = 2, IF_STATUS_UP = 1, INGRESS_OK = 1;
// The fastest CCM codes (3.3 ms, 10 ms) would flood a loaded machine at a small time scale:
// no port sends more often than this (real time).
constexpr int64_t MIN_CCM_US = 20000;
constexpr size_t MAC = 6;

// Real microseconds of a CCM interval code (engine time); 0 for the invalid code 0.
int64_t interval_us(uint8_t code)
{
    // Indexed by interval code, in engine milliseconds; the 3.3 ms of code 1 is rounded up to 4
    // because the table holds whole numbers.
    static const uint32_t ms[] = {0, 4, 10, 100, 1000, 10000, 60000, 600000};
    code &= CFM_INTERVAL_MASK;
    // Code 4 is 1000 engine ms, scaled to real time and raised to 20000 us if the scale makes it
    // shorter. Code 0 has to bypass that floor, because the callers take 0 to mean no sending and
    // no timeout.
    return code == 0 ? 0 : std::max<int64_t>(sim_engine_us(ms[code]), MIN_CCM_US);
}

CfmMac mac_of(const SimBytes &b)
{
    // Input that is not exactly six bytes long gives the all-zero address.
    CfmMac m{};
    if (b.size() == MAC)
        std::copy(b.begin(), b.end(), m.begin());
    return m;
}

const CfmMa *ma_of(const SwitchState &s, const std::string &md, const std::string &ma)
{
    // Null when either the domain or the association is gone; the callers then treat the MEP as
    // having its CCMs switched off.
    auto d = s.cfm.mds.find(md);
    if (d == s.cfm.mds.end())
        return nullptr;
    auto a = d->second.mas.find(ma);
    return a == d->second.mas.end() ? nullptr : &a->second;
}

// The association interval of a remote MEP (the one its CCMs gave when its MA is gone).
uint8_t rmep_interval(const SwitchState &s, const CfmRmep &r)
{
    // Associations are matched by VLAN because a remote MEP records its domain and VLAN but no
    // local association name; the first match in the domain wins.
    auto d = s.cfm.mds.find(r.md);
    if (d != s.cfm.mds.end())
        for (auto &[name, ma] : d->second.mas)
            if (ma.vid == r.vid)
                return ma.cc_interval;
    return r.rx_interval;
}

// A frame out of a port (its own MAC goes in as the source): the cable's result.
int send(SwitchState &s, const std::string &ifname, CfmFrame f)
{
    f.src = mac_of(cable_port_mac(s, ifname));
    SimBytes wire = cfm_frame_build(f);
    if (wire.empty())
        return -1;
    // The cable takes frames without a source address, so bytes 6 to 11 are cut out of the built
    // frame and the destination is followed directly by what came after the source.
    wire.erase(wire.begin() + MAC, wire.begin() + 2 * MAC);
    return cable_send(s, ifname, wire);
}

// The local MEP on ifname a frame of this level and VLAN is for (untagged: any VLAN); 0 none.
uint32_t local_mep(const SwitchState &s, const std::string &ifname, const CfmFrame &f)
{
    // The level must match exactly. If several MEPs fit, as an untagged frame allows, the first
    // one in the map's order gets the frame.
    for (auto &[id, m] : s.cfm.meps)
        if (m.ifname == ifname && m.level == f.level && (f.vid == 0 || m.vid == f.vid))
            return id;
    return 0;
}

bool has_failed_rmep(const SwitchState &s, const CfmMep &m)
{
    // A remote MEP that has not been heard yet (rx_us 0) does not count, so a merely configured
    // peer raises no RDI.
    for (auto &[id, r] : s.cfm.rmeps)
        if (r.md == m.md && r.vid == m.vid && r.state == 2 && r.rx_us != 0)
            return true;
    return false;
}

void send_ccm(SwitchState &s, uint32_t id, const CfmMep &m, uint8_t interval, uint32_t sequence)
{
    CfmFrame f;
    f.dst = cfm_ccm_group(uint8_t(m.level));
    f.vid = m.vid;
    f.pcp = uint8_t(m.priority & 7);
    f.level = uint8_t(m.level);
    f.opcode = CFM_CCM;
    // The interval code and the RDI bit share the flags byte; RDI tells the far end that this MEP
    // has lost one of its peers.
    f.flags = uint8_t(interval | (has_failed_rmep(s, m) ? CFM_RDI : 0));
    f.sequence = sequence;
    f.mep_id = uint16_t(id);
    f.md_name = m.md;
    f.ma_name = m.ma;
    f.port_status = PORT_STATUS_UP;
    f.if_status = IF_STATUS_UP;
    send(s, m.ifname, f);
}

void ccm_received(SwitchState &s, const std::string &ifname, const CfmFrame &f, uint32_t mep)
{
    // mep must be the ID of an existing local MEP, since the lookup below would otherwise create
    // an empty one. A peer carrying the same ID cannot be told from this MEP, so its CCM creates
    // no remote entry.
    if (f.mep_id == mep) {
        cable_log(ifname + ": CCM of the unit's own MEP " + std::to_string(mep) + " dropped");
        return;
    }
    const CfmMep &m = s.cfm.meps[mep];
    auto it = s.cfm.rmeps.find(f.mep_id);
    // An unknown sender becomes a learned entry that takes its domain and VLAN from the receiving
    // MEP; has_failed_rmep and rmep_interval later match on those two.
    if (it == s.cfm.rmeps.end()) {
        CfmRmep learned;
        learned.configured = false;
        learned.md = m.md;
        learned.vid = m.vid;
        it = s.cfm.rmeps.emplace(f.mep_id, learned).first;
    }
    CfmRmep &r = it->second;
    // State 3 is up and 2 is failed, so one CCM is enough to bring a failed remote MEP back.
    r.state = 3;
    r.rdi = (f.flags & CFM_RDI) != 0;
    r.rx_interval = f.flags & CFM_INTERVAL_MASK;
    r.actual_mac.assign(f.src.begin(), f.src.end());
    r.rx_md = f.md_name;
    r.rx_ma = f.ma_name;
    r.rx_level = f.level;
    // A status of 0 means the frame gave none, and the last known value stays.
    if (f.port_status != 0)
        r.port_status = f.port_status;
    if (f.if_status != 0)
        r.if_status = f.if_status;
    // Restarts the silence timer that cfm_link_run checks.
    r.rx_us = sim_now_us();
}

// Loopback and linktrace replies to the messages of this unit.
void reply_received(SwitchState &s, const std::string &ifname, const CfmFrame &f)
{
    bool ping = f.opcode == CFM_LBR;
    for (auto &p : s.cfm.on_cable) {
        // With first 11 and count 3, sequences 11 to 13 match. The test against first has to come
        // before the subtraction, which is unsigned and would wrap for a smaller sequence.
        if (p.ping != ping || p.ifname != ifname || f.sequence < p.first || f.sequence - p.first >= p.count)
            continue;
        if (ping) {
            // The cap keeps repeated replies from pushing the result above the number sent. Once
            // the count is full, a due time of 0 makes the report ready for the next cfm_link_run
            // instead of waiting out the delay.
            p.received = std::min(p.received + 1, p.count);
            if (p.received == p.count)
                p.due_us = 0;
            return;
        }
        auto &replies = s.cfm.linktrace_replies;
        // One 20-byte record per reply: its number from 1 at byte 4, TTL at 8, relay action at 9,
        // MAC at 10. The rest stays zero.
        SimBytes e(20, 0);
        be_put32(&e[4], uint32_t(replies.size() + 1));
        e[8] = f.ttl;
        e[9] = f.relay_action;
        // The responder's ingress address is preferred; the frame's source stands in when the
        // reply carries no ingress information.
        const CfmMac &mac = f.ingress_action != 0 ? f.ingress_mac : f.src;
        std::copy(mac.begin(), mac.end(), e.begin() + 10);
        replies.push_back(e);
        ++p.received;
        // The target's own reply ends the trace.
        if (f.relay_action == CFM_RLY_HIT)
            p.due_us = 0;
        return;
    }
    cable_log(ifname + ": " + (ping ? "loopback" : "linktrace") + " reply " + std::to_string(f.sequence) +
              " to no message under way dropped");
}

bool has_mip(const SwitchState &s, const std::string &ifname, uint8_t level)
{
    return s.cfm.mips.count({level, ifname}) != 0;
}

void message_received(SwitchState &s, const std::string &ifname, const CfmFrame &f, uint32_t mep)
{
    const CfmMac own = mac_of(cable_port_mac(s, ifname));
    CfmFrame r;
    // A loopback reply goes back to the sender, a linktrace reply to the originator named inside
    // the message, which need not be the frame's source.
    r.dst = f.opcode == CFM_LBM ? f.src : f.original;
    r.vid = f.vid;
    r.pcp = f.pcp;
    r.level = f.level;
    r.sequence = f.sequence;
    if (f.opcode == CFM_LBM) {
        // Loopbacks are answered when sent to this port's own MAC or to the CCM group address of
        // their level, the one cfm_link_start uses without a unicast target.
        if (f.dst != own && f.dst != cfm_ccm_group(f.level))
            return;
        r.opcode = CFM_LBR;
    } else {
        if (f.ttl == 0) {
            cable_log(ifname + ": linktrace message with TTL 0 dropped");
            return;
        }
        // The MEP answers for itself; an intermediate point passes the message on (there is
        // nothing behind a simulated port) and says so.
        const bool hit = mep != 0 && f.target == own;
        // A MEP that is not the target stays silent unless an intermediate point of the same level
        // sits on the port too.
        if (!hit && !has_mip(s, ifname, f.level))
            return;
        r.opcode = CFM_LTR;
        // A message arriving with TTL 64 is answered with 63; the zero check above keeps this from
        // wrapping to 255.
        r.ttl = uint8_t(f.ttl - 1);
        r.relay_action = hit ? CFM_RLY_HIT : CFM_RLY_FDB;
        r.flags = uint8_t((f.flags & CFM_USE_FDB_ONLY) | (hit ? CFM_TERMINAL_MEP : CFM_FWD_YES));
        r.ingress_action = INGRESS_OK;
        r.ingress_mac = own;
    }
    send(s, ifname, r);
}

}  // namespace

void cfm_frame_received(SwitchState &s, const std::string &ifname, const SimBytes &frame)
{
    CfmFrame f;
    std::string why;
    if (!cfm_frame_parse(frame.data(), frame.size(), &f, &why)) {
        cable_log(ifname + ": CFM frame dropped: " + why);
        return;
    }
    // Looked up once for all opcodes; 0 still lets an intermediate point answer in the default
    // case.
    const uint32_t mep = local_mep(s, ifname, f);
    switch (f.opcode) {
    case CFM_CCM:
        if (mep != 0)
            ccm_received(s, ifname, f, mep);
        else
            cable_log(ifname + ": CCM of level " + std::to_string(f.level) + " VLAN " + std::to_string(f.vid) +
                      " for no local MEP dropped");
        break;
    case CFM_LBR:
    case CFM_LTR: reply_received(s, ifname, f); break;
    default:
        if (mep != 0 || has_mip(s, ifname, f.level))
            message_received(s, ifname, f, mep);
        break;
    }
}

int64_t cfm_link_next_wake(const SwitchState &s)
{
    // Stays at INT64_MAX when nothing is pending.
    int64_t wake = INT64_MAX;
    for (auto &[id, m] : s.cfm.meps) {
        const CfmMa *ma = ma_of(s, m.md, m.ma);
        auto c = s.cfm.ccm.find(id);
        if (ma != nullptr && ma->cc != 0 && interval_us(ma->cc_interval) != 0 && cable_is_up(m.ifname))
            wake = std::min(wake, c == s.cfm.ccm.end() ? 0 : c->second.second);
    }
    for (auto &[id, r] : s.cfm.rmeps)
        if (r.rx_us != 0 && r.state == 3 && interval_us(rmep_interval(s, r)) != 0)
            wake = std::min(wake, r.rx_us + interval_us(rmep_interval(s, r)) * 7 / 2);
    for (auto &p : s.cfm.on_cable)
        wake = std::min(wake, p.due_us);
    return wake;
}

bool cfm_link_run(SwitchState &s)
{
    const int64_t now = sim_now_us();
    bool failed = false;
    CfmState &c = s.cfm;
    for (auto &[id, m] : c.meps) {
        const CfmMa *ma = ma_of(s, m.md, m.ma);
        const int64_t every = ma != nullptr && ma->cc != 0 ? interval_us(ma->cc_interval) : 0;
        // Creates a zeroed entry for a new MEP, which makes its first CCM due immediately. The
        // entry outlives a cable that goes down, so the sequence carries on afterwards.
        auto &[sequence, due] = c.ccm[id];
        if (every == 0 || !cable_is_up(m.ifname) || due > now)
            continue;
        send_ccm(s, id, m, ma->cc_interval, sequence++);
        // Counted from now and not from the old due time, so a late run sends one CCM instead of a
        // burst to catch up.
        due = now + every;
    }
    for (auto &[id, r] : c.rmeps) {
        const int64_t every = interval_us(rmep_interval(s, r));
        // This follows the sending loop, so a failure found here shows as RDI from the next CCM
        // on. Only a change from up to failed sets the return value.
        if (r.rx_us != 0 && r.state == 3 && every != 0 && now - r.rx_us >= every * 7 / 2) {
            r.state = 2;
            failed = true;
        }
    }
    for (auto it = c.on_cable.begin(); it != c.on_cable.end();) {
        if (it->due_us > now) {
            ++it;
            continue;
        }
        // Completes the copy handed to cfm_link_start: a loopback gets received and sent counts in
        // its first two bytes, a linktrace the number of replies at byte 8 and the port's MAC at
        // 16. The report must be long enough for these writes.
        SimBytes rec = it->report;
        if (it->ping) {
            rec[0] = uint8_t(it->received);
            rec[1] = uint8_t(it->count);
        } else {
            be_put32(&rec[8], uint32_t(c.linktrace_replies.size()));
            SimBytes own = cable_port_mac(s, it->ifname);
            std::copy(own.begin(), own.end(), rec.begin() + 16);
        }
        // In silent mode the entry is dropped without an alarm.
        if (!c.silent)
            s.alarms_out.push_back({it->ping ? CFM_PING_ALARM : CFM_LINKTRACE_ALARM, it->ping ? 12 : 19, rec, 0});
        it = c.on_cable.erase(it);
    }
    return failed;
}

bool cfm_link_start(SwitchState &s, bool ping, uint32_t mep, const SimBytes &target, uint32_t count,
                    const SimBytes &report)
{
    // Returns false, with nothing sent or queued, when the MEP is unknown or its cable is down.
    auto m = s.cfm.meps.find(mep);
    if (m == s.cfm.meps.end() || !cable_is_up(m->second.ifname))
        return false;
    const CfmMep &local = m->second;
    CfmOnCable p;
    p.ping = ping;
    p.ifname = local.ifname;
    p.mep = mep;
    // Reserves a run of sequence numbers: after transaction 10, three loopbacks use 11 to 13 and
    // the counter ends at 13, so entries do not share numbers.
    p.first = s.cfm.cable_transaction + 1;
    p.count = ping ? count : 1;
    // The latest time for the report, used when not enough replies arrive to finish earlier.
    p.due_us = sim_now_us() + sim_engine_us(s.cfm.report_delay_ms);
    p.report = report;
    s.cfm.cable_transaction += p.count;
    // A missing, wrongly sized or all-zero target sends a loopback to the group address and leaves
    // a linktrace's target zero.
    const bool unicast = target.size() == MAC && target != SimBytes(MAC, 0);
    CfmFrame f;
    f.vid = local.vid;
    f.pcp = uint8_t(local.priority & 7);
    f.level = uint8_t(local.level);
    if (ping) {
        f.opcode = CFM_LBM;
        f.dst = unicast ? mac_of(target) : cfm_ccm_group(f.level);
    } else {
        // Replies are kept in one list for the whole unit, so a new linktrace discards those of
        // the previous one.
        s.cfm.linktrace_replies.clear();
        f.opcode = CFM_LTM;
        f.dst = cfm_ltm_group(f.level);
        f.ttl = LTM_TTL;
        f.original = mac_of(cable_port_mac(s, local.ifname));
        f.target = unicast ? mac_of(target) : CfmMac{};
    }
    for (uint32_t k = 0; k < p.count; ++k) {
        f.sequence = p.first + k;
        send(s, local.ifname, f);
    }
    s.cfm.on_cable.push_back(p);
    return true;
}
