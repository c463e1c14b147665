// What the simulated switching daemons share between the files of sim-switchd: the
// message format as the daemons read and write it, the switch state behind the answers,
// and the answers and commands of each request family.
#pragma once

#include "control.h"

#include "util/bytes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <tuple>
#include <set>
#include <string>
#include <vector>

// ----- the message format

constexpr size_t HEADER = 8;
constexpr size_t MAX_MESSAGE = 4096;
constexpr uint16_t STATUS_TYPE = 2;
constexpr uint16_t ALARM_TYPE = 501;
constexpr int MARKER = 31;

enum Form { NUM, TEXT, BLOCK };
struct Field {
    int tag;
    bool second;
    Form form;
    uint16_t wire;        // value bytes on the wire
    uint16_t length = 0;  // the TLV's length field when it is not wire + 4 (the spanning-tree message)
    // wire 0: a block of the length its TLV gives (the records of a CFM list reply)
    uint16_t length_field() const { return length != 0 ? length : uint16_t(wire + 4); }
};
struct Kind {
    const char *name;
    bool two_masks;
    std::vector<Field> fields;
    const Field *find(int tag, bool second) const
    {
        for (auto &f : fields)
            if (f.tag == tag && f.second == second)
                return &f;
        return nullptr;
    }
};

extern const Kind VLAN_KIND, MSTP_KIND, QOS_KIND, CFM_KIND, LLDP_KIND, RMON_KIND;

// A decoded body: the value bytes of each field, by (second mask, tag).
struct Body {
    std::map<std::pair<bool, int>, SimBytes> values;
    bool has(int tag, bool second = false) const { return values.count({second, tag}) != 0; }
    uint32_t num(int tag, bool second = false) const
    {
        auto it = values.find({second, tag});
        uint32_t v = 0;
        if (it != values.end())
            for (uint8_t b : it->second)
                v = (v << 8) | b;
        return v;
    }
    std::string text(int tag, bool second = false) const
    {
        auto it = values.find({second, tag});
        if (it == values.end())
            return "";
        const SimBytes &b = it->second;
        return std::string(b.begin(), std::find(b.begin(), b.end(), 0));
    }
    SimBytes block(int tag, bool second = false) const
    {
        auto it = values.find({second, tag});
        return it == values.end() ? SimBytes() : it->second;
    }
};

// A body under construction, encoded in the order the daemons send it: first-mask tags
// ascending, the marker, then second-mask tags ascending.
struct Reply {
    const Kind *kind;
    std::map<std::pair<bool, int>, SimBytes> values;
    explicit Reply(const Kind *k) : kind(k) {}
    Reply &num(int tag, uint32_t v, bool second = false)
    {
        const Field *f = kind->find(tag, second);
        SimBytes b(f != nullptr ? f->wire : 4);
        for (size_t i = b.size(); i-- > 0; v >>= 8)
            b[i] = uint8_t(v);
        values[{second, tag}] = b;
        return *this;
    }
    Reply &bytes(int tag, const SimBytes &v, bool second = false)
    {
        const Field *f = kind->find(tag, second);
        SimBytes b = v;
        if (f != nullptr && f->wire != 0)
            b.resize(f->wire);
        values[{second, tag}] = b;
        return *this;
    }
    Reply &text(int tag, const std::string &s, bool second = false)
    {
        SimBytes b(s.begin(), s.end());
        const Field *f = kind->find(tag, second);
        if (f != nullptr && b.size() >= f->wire)
            b.resize(f->wire - 1);
        return bytes(tag, b, second);
    }
    SimBytes encode() const
    {
        SimBytes out;
        bool marked = false;
        for (auto &[key, v] : values) {
            if (key.first && !marked) {
                out.insert(out.end(), {0, MARKER, 0, 5});
                marked = true;
            }
            size_t at = out.size();
            out.resize(at + 4);
            be_put16(&out[at], uint16_t(key.second));
            const Field *f = kind->find(key.second, key.first);
            be_put16(&out[at + 2], f != nullptr && f->wire != 0 ? f->length_field() : uint16_t(v.size() + 4));
            out.insert(out.end(), v.begin(), v.end());
        }
        return out;
    }
};

// Status codes of the simulated daemons.
enum {
    ST_NO_INTERFACE = -10,
    ST_NO_BRIDGE = -11,
    ST_BRIDGE_EXISTS = -12,
    ST_NO_MIRROR = -13,
    ST_MISSING_FIELD = -14,
    ST_NO_VLAN = -15,
    ST_NO_INSTANCE = -16,
    ST_NO_MAP = -17,
    ST_MAP_IN_USE = -18,
    ST_TOO_MANY = -19,
    ST_NO_ENTRY = -20,
    ST_EXISTS = -21,
    ST_BAD_NAME = -22,
};

// ----- the switch state

// A map whose every change takes a new stamp, unique in the process: text built from it
// (the running configuration's VLAN lines, a port's VLAN list) is kept while the stamp is
// the one it was built at. Only reads go through iterators; a value is changed through
// operator[] or changeable(). A copy keeps the stamp (it holds the same), a map moved from
// takes a new one.
inline uint64_t kept_map_stamp()
{
    static uint64_t last = 0;
    return ++last;
}

template <class K, class V>
class KeptMap {
public:
    using Map = std::map<K, V>;
    using const_iterator = typename Map::const_iterator;

    KeptMap() = default;
    KeptMap(const KeptMap &) = default;
    KeptMap &operator=(const KeptMap &) = default;
    KeptMap(KeptMap &&o) noexcept : map_(std::move(o.map_)), stamp_(o.stamp_) { o.forget(); }
    KeptMap &operator=(KeptMap &&o) noexcept
    {
        map_ = std::move(o.map_);
        stamp_ = o.stamp_;
        o.forget();
        return *this;
    }

    const_iterator begin() const { return map_.begin(); }
    const_iterator end() const { return map_.end(); }
    const_iterator find(const K &k) const { return map_.find(k); }
    size_t count(const K &k) const { return map_.count(k); }
    size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    uint64_t stamp() const { return stamp_; }

    V &operator[](const K &k)
    {
        stamp_ = kept_map_stamp();
        return map_[k];
    }
    // The value of k to change in place (nullptr: none).
    V *changeable(const K &k)
    {
        auto it = map_.find(k);
        if (it == map_.end())
            return nullptr;
        stamp_ = kept_map_stamp();
        return &it->second;
    }
    size_t erase(const K &k)
    {
        size_t n = map_.erase(k);
        if (n != 0)
            stamp_ = kept_map_stamp();
        return n;
    }
    void clear()
    {
        if (!map_.empty())
            stamp_ = kept_map_stamp();
        map_.clear();
    }

private:
    void forget()
    {
        map_.clear();
        stamp_ = kept_map_stamp();
    }
    Map map_;
    uint64_t stamp_ = kept_map_stamp();
};

// The spanning-tree values of a port in one MST instance.
struct MstiPort {
    uint32_t cost = 200000, restricted_role = 0, restricted_tcn = 0;
    int32_t priority = 128;
};

// What the MSTP daemon keeps of a port; role, state and designated cost come from the
// control socket ("mstp port IF ...").
struct StpPort {
    uint32_t edge = 0, version = 2, path_cost = 200000, p2p = 1, hello = 2, root_guard = 0, auto_edge = 0;
    uint32_t priority = 128, bpdu_filter = 0, bpdu_guard = 0;
    int32_t restricted_role = 0, restricted_tcn = 0;
    uint32_t role = 0, state = 0, designated_cost = 0;
    std::map<int, MstiPort> msti;
};

struct QosPort {
    uint32_t trust = 0, user_priority = 0, scheduling = 0, shape_rate = 0, shape_unit = 0, vlan_override = 0;
    uint32_t da_override = 0, force_trust_cos = 0;
    std::array<uint32_t, 8> regen{0, 1, 2, 3, 4, 5, 6, 7};
    std::string policy;
};

struct Port {
    uint32_t port = 0;
    uint32_t flags = 1, mtu = 1500, bandwidth = 100000000, duplex = 1, autoneg = 1, multicast = 0, mdix = 2;
    uint32_t connector = 0, warm_init = 0, clock_recovery = 0, autoneg_mode = 0, jumbo = 0, phy_down = 0;
    uint32_t learning = 0, egress = 0, non_configure = 0, non_switching = 0, dot1q = 0, dtag = 0;
    uint32_t default_vid = 1, ether_type = 0x8100, fc_direction = 0, agg_key = 0, agg_mode = 0, change = 0;
    uint32_t stp_disable = 0;
    uint32_t static_agg = 0;  // the static aggregator the port is in (1..3), 0 none
    // The link as the PHY sees it: carrier, an operational code forced from the control
    // socket (-1 none), renegotiations (a repeated auto-negotiation request), and request
    // types refused once.
    bool carrier = true;
    int64_t oper = -1;
    uint32_t renegotiations = 0;
    std::map<uint16_t, int32_t> refuse_once;
    std::string bridge, aggregator;
    SimBytes hwaddr = SimBytes(6, 0), port_map = SimBytes(512, 0), stats = SimBytes(144, 0);
    // Counters of the block that advance: per engine second (with the remainder in engine
    // microseconds carried) or per read, by offset; the engine time they last advanced to.
    struct Advance {
        uint64_t per_second = 0, per_read = 0, carried = 0;
    };
    std::map<uint16_t, Advance> advancing;
    int64_t advanced_us = 0;
    // VLANs: mode, sub-mode, frame types, ingress filter, member VLANs (tagged or not),
    // control-protocol handling and the trunk mask flag.
    uint32_t mode = 1, sub_mode = 0, frame_type = 0, ingress_filter = 0, trunk_mask = 0;
    bool trunk_mask_set = false;  // set by a request (saved and shown only then)
    KeptMap<uint16_t, bool> vlans;
    // The membership's configuration code: 0 all, 1 none, 2 specific; -1 from the members.
    int32_t configured = -1;
    std::map<uint32_t, uint32_t> tunneling;
    StpPort stp;
    QosPort qos;
};

struct Bridge {
    uint32_t type = 0, topology = 0;
};

struct Vlan {
    std::string name;
    uint32_t state = 2, type = 0;
};

// One entry of the address table: VLAN, MAC address text, trunk flag, port map, static flag.
struct AtuEntry {
    uint32_t vid;
    std::string mac;
    uint32_t trunk, port_map, is_static;
    uint32_t dump_vid = 0;  // the VLAN whose dump lists it (0: its own), for a faulty dump
};

struct MstInstance {
    std::set<uint16_t> vlans;
    std::set<std::string> ports;
    uint32_t priority = 32768;
};

struct StpBridge {
    uint32_t enabled = 0, forward = 0, ageing = 300, hello = 2, max_age = 20, forward_delay = 15;
    uint32_t priority = 32768, max_hops = 20, tx_hold = 6, guard = 0, timeout_enable = 0, timeout_interval = 100;
    uint32_t revision = 0, bpdu_filter = 0;
    std::string region;
    // The identifiers and root path cost the details report, settable from the control socket.
    SimBytes mac = SimBytes{0x00, 0x20, 0x8f, 0x00, 0x00, 0x06};
    uint32_t root_priority = 32768, root_cost = 0;
    SimBytes root_mac = SimBytes{0x00, 0x20, 0x8f, 0x00, 0x00, 0x06};
    std::map<int, MstInstance> instances;
};

struct Police {
    uint32_t rate = 0, unit = 0, cbs = 0, ebs = 0, exceed = 0, fc_mode = 0;
};

struct PolicyMap {
    std::vector<std::string> classes;  // at most five
};

struct ClassMap {
    uint32_t traffic = 0, match = 0;
};

struct QosState {
    uint32_t enabled = 0;
    std::array<uint8_t, 8> cos_queue{0, 0, 1, 1, 2, 2, 3, 3};
    std::array<uint8_t, 64> dscp_queue{};
    std::array<uint32_t, 8> weights{1, 2, 4, 8, 1, 1, 1, 1};
    std::array<uint8_t, 4> frame_type_queue{};
    std::map<std::string, PolicyMap> policies;
    std::map<std::string, ClassMap> classes;
    std::map<std::pair<std::string, std::string>, Police> police;  // (policy map, class map)
    std::map<uint16_t, uint8_t> vlan_priority;
    // Static MAC priority overrides: (MAC, VLAN, interface) to priority, in the order of the
    // MAC's bytes, then the VLAN, then the interface.
    using MacKey = std::tuple<SimBytes, uint16_t, std::string>;
    struct MacKeyLess {
        // Byte by byte: GCC 12 at -O3 takes the library's memcmp path of a vector compare
        // for an overread.
        bool operator()(const MacKey &a, const MacKey &b) const
        {
            const SimBytes &x = std::get<0>(a), &y = std::get<0>(b);
            for (size_t i = 0; i < x.size() && i < y.size(); ++i)
                if (x[i] != y[i])
                    return x[i] < y[i];
            if (x.size() != y.size())
                return x.size() < y.size();
            return std::tie(std::get<1>(a), std::get<2>(a)) < std::tie(std::get<1>(b), std::get<2>(b));
        }
    };
    std::map<MacKey, uint8_t, MacKeyLess> mac_priority;
};

// ----- the ONM daemon (CFM and LLDP) and the RMON daemon

struct CfmMa {
    uint16_t vid = 0;
    uint8_t cc = 0, cc_interval = 4;
};

struct CfmMd {
    uint32_t level = 0;
    std::map<std::string, CfmMa> mas;
};

struct CfmMep {
    std::string md, ma, ifname;
    uint32_t level = 0, priority = 0;
    uint16_t vid = 0;
    uint8_t down = 0;
};

struct CfmRmep {
    std::string md;
    uint16_t vid = 0;
    SimBytes mac;  // empty: none configured
    // What the daemon knows of the remote end: configured (else only learned), its state (2
    // failed, 3 ok), RDI, port and interface status TLVs, the CCM interval received (0
    // none), the MAC and names its CCMs carry (empty: the configured ones); silent: the
    // daemon no longer answers for it.
    bool configured = true, silent = false;
    uint8_t state = 2, rdi = 0, port_status = 2, if_status = 1, rx_interval = 0;
    SimBytes actual_mac;
    std::string rx_md, rx_ma;
    int64_t rx_level = -1;
    // When its last CCM arrived on a cable (sim_now_us(); 0 none): only a remote MEP heard
    // on a cable fails when its CCMs stop.
    int64_t rx_us = 0;
};

// A result of a loopback or linktrace as its alarm carries it (sub-record 12 or 19).
struct PendingAlarm {
    uint32_t id;
    int tag;
    SimBytes record;
    uint32_t delay_ms = 0;  // engine milliseconds after the answer
};

// A loopback or linktrace whose messages left on a cable: its report (the record the
// request built) leaves when every reply is in, or at its deadline.
struct CfmOnCable {
    bool ping = false;
    std::string ifname;
    uint32_t mep = 0, first = 0, count = 0, received = 0;
    int64_t due_us = 0;
    SimBytes report;
};

struct CfmState {
    std::map<std::string, CfmMd> mds;
    std::map<uint32_t, CfmMep> meps;
    std::set<std::pair<uint32_t, std::string>> mips;  // (level, interface)
    std::map<uint32_t, CfmRmep> rmeps;
    SimBytes hwaddr = SimBytes{0x00, 0x20, 0x8f, 0x00, 0x01, 0x00};
    uint32_t ethtype = 0x8902, cache_route = 0, cache_size = 0, error_cache_size = 1, transaction = 0;
    std::map<uint32_t, uint32_t> debug;  // flag: status
    // The records the next loopback and linktrace results carry, set from the control
    // socket (else built from the request), and the linktrace replies kept.
    SimBytes ping_record, linktrace_record;
    std::vector<SimBytes> linktrace_replies;
    // Loopback and linktrace: the report's delay (engine ms), the replies a loopback gets of
    // the messages it sends, and silence (requests answered, no report).
    uint32_t report_delay_ms = 500, ping_sent = 5, ping_received = 5;
    bool silent = false;
    // On cables: each local MEP's CCM sequence number and when its next CCM is due
    // (sim_now_us()), the loopbacks and linktraces under way, the next transaction.
    std::map<uint32_t, std::pair<uint32_t, int64_t>> ccm;
    std::vector<CfmOnCable> on_cable;
    uint32_t cable_transaction = 0;
};

constexpr uint32_t CFM_PING_ALARM = 6, CFM_LINKTRACE_ALARM = 7;

struct LldpNeighbour {
    SimBytes mac;
    std::string port_id, name, description;
    uint32_t capabilities = 0;
    SimBytes address = SimBytes(4, 0);
    int64_t expires = 0;  // sim_now_us() time its LLDPDU's TTL runs out; 0 never (set by command)
};

struct LldpPort {
    uint32_t admin = 0, tlvs = 0, hold = 4, interval = 30, reinit = 2, tx_delay = 2, chassis_type = 0, mgmt_sub = 0;
    uint32_t limit = 0, limit_type = 0, limit_interval = 0;
    std::string local, description;
    std::vector<LldpNeighbour> neighbours;
    std::array<uint32_t, 7> stats{};
    // Transmission on a cable: when the last LLDPDU left (sim_now_us(), 0 never), and a TX
    // setting changed since (the next one leaves once the TX delay has passed).
    int64_t last_tx = 0;
    bool changed = true;
};

struct LldpState {
    std::string system_name, system_description, chassis_ip;
    SimBytes hwaddr = SimBytes(6, 0);
    std::map<std::string, LldpPort> ports;
};

struct RmonStat {
    std::string ifname, owner;
    uint32_t status = 1;
};

struct RmonHistory {
    std::string ifname, owner;
    uint32_t status = 2, interval = 1800, buckets = 50;
};

struct RmonAlarm {
    uint32_t interval = 0, sample = 1, startup = 1, rising_event = 0, falling_event = 0, status = 2;
    SimBytes oid = SimBytes(10, 0), rising = SimBytes(8, 0), falling = SimBytes(8, 0);
    std::string variable, owner;
};

struct RmonEvent {
    uint32_t status = 2, type = 0, snmp_type = 0;
    std::string community, description, owner, snmp_community, snmp_owner, snmp_description;
};

struct RmonState {
    std::map<uint32_t, RmonStat> stats;
    std::map<uint32_t, RmonHistory> history;
    std::map<uint32_t, RmonAlarm> alarms;
    std::map<uint32_t, RmonEvent> events;
    std::map<std::string, SimBytes> if_stats;  // 252 bytes of 63 counters, by interface
};

// The state every family answers from.
struct SwitchState {
    std::map<std::string, Port> ports;
    std::map<std::string, Bridge> bridges;
    std::map<std::string, std::pair<std::string, uint32_t>> mirrors;  // destination: source, direction
    KeptMap<uint16_t, Vlan> vlans;
    uint32_t load_balancing = 0, mulag = 0;
    std::map<uint32_t, uint32_t> bridge_tunneling;      // protocol: processing
    std::map<uint32_t, int32_t> bridge_tunnel_refused;  // protocol: status of its next request
    std::vector<AtuEntry> atu;
    StpBridge stp;
    QosState qos;
    CfmState cfm;
    LldpState lldp;
    RmonState rmon;
    // Alarms an answer raised, sent to every client of the ONM daemon after the answer.
    std::vector<PendingAlarm> alarms_out;
};

// ----- the families

// An answer: true with the reply's fields in *r (none: a status 0), or false with *status.
typedef bool Answer(SwitchState &s, uint16_t type, const Body &b, Reply *r, int32_t *status);
Answer answer_vlan, answer_mstp, answer_qos, answer_cfm, answer_lldp, answer_rmon;

Port *port_of(SwitchState &s, const std::string &name, int32_t *status);
bool number(const std::string &s, long *out);
// Switch port numbers of the interface names ("eth7" 0 .. "eth8" 10).
int switch_port_of(const std::string &name);

// Control commands of the families: "mstp bridge|port ...", "atu VID MAC TRUNK MAP STATIC";
// "ok\n" or "error ...\n".
std::string mstp_command(SwitchState &s, const std::vector<std::string> &args);
std::string atu_command(SwitchState &s, const std::vector<std::string> &args);
// "static-prio VID MAC IF PRIO" (MAC as xx:xx:xx:xx:xx:xx): one more static MAC priority, as
// the interface request that adds one leaves it.
std::string static_prio_command(SwitchState &s, const std::vector<std::string> &args);
// "cfm ping-record HEX", "cfm linktrace-record HEX", "cfm linktrace-reply TTL ACTION MAC";
// "lldp neighbour IF MAC KEY=VALUE...", "lldp port IF KEY=VALUE...";
// "rmon counter IF N VALUE".
std::string cfm_command(SwitchState &s, const std::vector<std::string> &args);
// The CFM state from the control socket (switchd_onm.cpp): domains, associations, local and
// remote end points and their remote state; "" for a command it does not know.
std::string onm_command(SwitchState &s, const std::vector<std::string> &args);
// The CFM configuration lines of the state, and reading one back (false: not a CFM line).
std::string onm_config_text(const SwitchState &s);
bool onm_config_line(SwitchState &s, const std::string &line);
// A remote MEP's 168-byte record as the daemon reports it.
SimBytes onm_rmep_record(SwitchState &s, uint32_t id, const CfmRmep &m);
// CFM on the cables (switchd_cfm_link.cpp): each local MEP whose association checks
// continuity sends CCMs at its interval (engine time) out of its cabled port; a CCM received
// makes its remote MEP known and up, one heard and then silent for 3.5 intervals fails, and
// a local MEP with a failed one sends RDI. Loopback and linktrace messages are answered.
// The time the next CCM, failure or report is due (sim_now_us(); INT64_MAX none), and doing
// what is due (reports join alarms_out).
int64_t cfm_link_next_wake(const SwitchState &s);
// True when a remote MEP failed (what the running configuration holds changed).
bool cfm_link_run(SwitchState &s);
// A loopback (count messages) or linktrace of local MEP mep towards target (empty: the
// level's group address; a linktrace then reaches no one): false when the MEP's port has no
// cable up, so the scripted report serves. The report leaves with the figures the replies
// give, report being the record to send (its counts filled in).
bool cfm_link_start(SwitchState &s, bool ping, uint32_t mep, const SimBytes &target, uint32_t count,
                    const SimBytes &report);
std::string lldp_command(SwitchState &s, const std::vector<std::string> &args);
// LLDP on the cables: every port whose mode transmits sends an LLDPDU at its interval
// (engine seconds) and after a TX setting change (not sooner than its TX delay after the
// last); neighbours whose TTL ran out age away. The time the next of these is due
// (sim_now_us(); INT64_MAX none), and doing what is due.
int64_t lldp_next_wake(const SwitchState &s);
void lldp_run(SwitchState &s);
std::string rmon_command(SwitchState &s, const std::vector<std::string> &args);
// "qos slots PMAP NAME|-..." from the control socket: a policy map's class slots in order,
// "-" an empty slot (as a daemon may leave one whose class was taken out of the map).
std::string qos_command(SwitchState &s, const std::vector<std::string> &args);
// The interface counter block (144 bytes): "stats IF [rate|step] FIELD=VALUE..." from the
// control socket; a read advances the advancing counters first; a clear zeroes the block
// (the rates go on from zero).
std::string stats_command(SwitchState &s, const std::vector<std::string> &args);
const SimBytes &stats_read(Port &p);
void stats_clear(Port &p);
// A fixed text of a body, cut to width - 1 bytes, NUL-padded.
SimBytes sim_text(const std::string &s, size_t width);
// State lines of the families for "state".
std::string vlan_state_lines(const SwitchState &s);
std::string qos_state_lines(const SwitchState &s);
// Static MAC priority overrides (interface requests 34 add, 35 delete).
void qos_mac_priority(SwitchState &s, uint16_t type, const Body &b, const std::string &name);
// The QoS lines of the configuration text. The global ones, before the interfaces:
//   qos enable|disable, qos cos-queue Q0..Q7, qos dscp-queue Q0..Q63, qos weights W0..W7
// and the rest, after them (frame types, VLAN priorities and ports only when a request
// changed them from the defaults):
//   bridge 1 static-priority-override mac-address HHHH.HHHH.HHHH interface IF vlan V priority P
//   qos frame-type-queue Q0..Q3
//   qos vlan-priority VID PRIORITY
//   class-map NAME traffic T match M
//   policy-map NAME
//   policy-map NAME class CLASS [police rate R unit U cbs C ebs E exceed A fc-mode F]
//   interface IF qos trust T force-trust F user-priority P vlan-override V da-override D
//                    scheduling S shape R shape-unit U regen P0,..,P7
//   interface IF service-policy NAME
// Class maps come before the policy maps that hold them, policy maps before the ports they
// serve, and a policy map's classes in their order. qos_config_line reads one line back,
// false for a line of another kind.
std::string qos_global_config_text(const SwitchState &s);
std::string qos_config_text(const SwitchState &s);
bool qos_config_line(SwitchState &s, const std::string &line);

// ----- the daemons' roles (switchd_roles.cpp)

extern const char *const ZEBOS_CONF;
// A program named as one of the daemons (HSL, imi, nsm, onmd, mstpd, rmond, imish) plays
// that role: SWITCHD_NOT_A_ROLE for any other name, SWITCHD_SERVE when this process goes on
// as the server of the unit root in *root (nsm), otherwise the exit code of a role that ended.
enum { SWITCHD_NOT_A_ROLE = -1, SWITCHD_SERVE = -2 };
int switchd_start_role(int argc, char **argv, std::string *root);
// A file's whole text (*ok false when it cannot be read), and a file written beside its name
// and renamed into place.
std::string switchd_read_file(const std::string &path, bool *ok);
bool switchd_write_file(const std::string &path, const std::string &text);
// The daemons' shell on its standard input and output (switchd_imish.cpp), over the running
// state kept in running_file; its exit code.
int switchd_imish(const std::string &root, const std::string &running_file);
// Tells the parent of a daemonising server that its sockets listen.
void switchd_ready();
// The state a server starts from: the last run's with "HSL -W", else the file "imi -f" named.
void switchd_load_boot(SwitchState &s);
// Keeps the running state for the next warm start and for imish: writes it now.
void switchd_save_running(const SwitchState &s);
// The same kept for whoever looks, written only when it is looked at: the server calls
// switchd_running_setup once (the signal it returns, blocked, is to be let through while the
// server waits), switchd_running_changed after a pass that may have changed the state, before
// its answers leave, switchd_running_serve at the start of every pass of its loop (a wait the
// signal ended included) and switchd_running_flush at its end.
int switchd_running_setup();
void switchd_running_changed(const SwitchState &s);
void switchd_running_serve(const SwitchState &s);
void switchd_running_flush(const SwitchState &s);
// True when the daemonised server's pid file no longer names it (checked now and then).
bool switchd_role_stopped();
// The configuration text of a state (ending in "end") and its reading back.
std::string switchd_config_text(const SwitchState &s);
void switchd_config_load(SwitchState &s, const std::string &text);

// ----- the static aggregators (switchd_lag.cpp)

// The aggregator interfaces after a membership change: made, removed, their bandwidth.
void switchd_lag_sync(SwitchState &s);
// True once for the next add or delete request after "lag refuse", with its status.
bool switchd_lag_refused(uint16_t type, int32_t *status);
std::string switchd_lag_command(SwitchState &s, const std::vector<std::string> &args);
std::string switchd_lag_state(const SwitchState &s);
// The multi-unit LAG's flag and trunk masks (state and configuration lines), the
// configuration's lines with the port mirroring beside them, and the reading of one such line
// (true when the line is one of them).
std::string switchd_mulag_lines(const SwitchState &s);
std::string switchd_mulag_config_text(const SwitchState &s);
bool switchd_mulag_config_line(SwitchState &s, const std::string &line);

// ----- cables between units (switchd_cable.cpp)

// A port of this unit cabled to a port of another unit's sim-switchd: every frame one UDP
// datagram between the two units' own addresses (ROOT/sim/udp "address"); the end of ethN
// is UDP port CABLE_PORT_BASE + N of this unit's address. Only datagrams from the far end
// named are taken. Control lines ("cable ..." on switchd.ctl):
//   cable IF ADDRESS:PORT   join IF to that far end (up, nothing to drop)
//   cable IF off            unplug it
//   cable IF down|up        the cable carries nothing either way / again
//   cable IF drop N         lose the next N frames IF sends
//   cable IF                one line: "IF local=A:P peer=B:Q up|down drop=N sent=N
//                           received=N lost=N refused=N bad=N"
// Frames that do not parse are dropped and logged in ROOT/sim/cable.log.
constexpr int CABLE_PORT_BASE = 2570;
std::string cable_command(SwitchState &s, const std::vector<std::string> &args);

// Sends a frame out of a cabled port. FRAME is the destination MAC, the ethertype and the
// payload (at least 8 bytes): the port puts its own MAC (cable_port_mac) in as the source.
// 0 when it left the port (a frame "drop N" loses counts as sent), -1 when the port has no
// cable, the cable is down or the frame is too short or too long for one datagram.
int cable_send(const SwitchState &s, const std::string &ifname, const SimBytes &frame);
// True when ifname has a cable and it is up.
bool cable_is_up(const std::string &ifname);
// The MAC a port sends from on a cable: the simulator's port MAC with bytes 3 and 4 taken
// from the unit's address, so that two units' ports differ.
SimBytes cable_port_mac(const SwitchState &s, const std::string &ifname);

// What arrives on a cable goes by ethertype (after one 802.1Q tag, if any) to a receiver;
// each gets the whole frame from the destination MAC on (destination, source, ethertype,
// payload) and drops and logs what it cannot read.
//   0x88CC LLDP (switchd_lldp.cpp)
void lldp_frame_received(SwitchState &s, const std::string &ifname, const SimBytes &frame);
//   0x8902 CFM: CCM, LBM/LBR, LTM/LTR (switchd_cfm_link.cpp)
void cfm_frame_received(SwitchState &s, const std::string &ifname, const SimBytes &frame);
// A line in ROOT/sim/cable.log (frames dropped and why).
void cable_log(const std::string &line);

// The server loop's part: the cables' sockets join the poll set at index first, and what
// arrived on them is read and handed on.
void cable_add_to(std::vector<struct pollfd> *fds);
void cable_serve(SwitchState &s, const std::vector<struct pollfd> &fds, size_t first);

// ----- the LLDPDU (switchd_lldpdu.cpp)

// An LLDPDU's TLVs as the simulator sends and reads them (IEEE 802.1AB: chassis ID, port
// ID and TTL first, then the optional TLVs, then the end). Texts up to 255 bytes.
struct Lldpdu {
    uint8_t chassis_subtype = 4;  // 4 MAC address, 5 network address (IPv4: family 1 + 4 bytes)
    SimBytes chassis;
    uint8_t port_subtype = 7;  // 5 interface name, 7 locally assigned (both texts)
    std::string port_id;
    uint16_t ttl = 120;
    bool has_port_description = false, has_name = false, has_description = false, has_capabilities = false;
    std::string port_description, name, description;
    uint16_t capabilities = 0, enabled = 0;
    SimBytes address;  // the management address TLV's IPv4 address (empty: none)
    uint32_t ifindex = 0;
    uint32_t unrecognized = 0;  // TLVs of other types, skipped
};
SimBytes lldpdu_encode(const Lldpdu &du);
// false with *error for an LLDPDU that breaks the format (the frame is then discarded).
bool lldpdu_decode(const uint8_t *p, size_t n, Lldpdu *du, std::string *error);
// A port ID as text: texts as they are, a MAC as xx:xx:xx:xx:xx:xx, an IPv4 network address
// dotted, anything else in hex.
std::string lldpdu_id_text(uint8_t subtype, const SimBytes &id);
