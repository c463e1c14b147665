// The switching daemons a unit's switch-management client talks to: NSM (with the LACP
// socket beside it), MSTP, RMON and ONM, each listening on its stream socket of the unit
// root, decoding every request with a decoder of its own, answering with the reply of the
// request's type or a status, and keeping a small switch state.
//
//   sim-switchd DIR
//
// Sockets DIR/tmp/.nsmapiserv, .lacpapiserv, .mstpapiserv, .rmonapiserv, .onmapiserv. Each
// decoded request is one JSON line in DIR/sim/switchd.log:
//   {"module":"nsm","type":27,"id":1,"fields":[{"tag":0,"value":"eth3"},{"tag":3,"value":2},
//    {"tag":31,"marker":true},{"second":0,"value":1}],"body":"..."}
// (integers as numbers, texts as strings, blocks and unknown tags in hex; a request that
// does not decode has "error" in place of "fields" and is answered with status -1).
//
// A request whose answer would carry no field gets a status 0 instead (an empty reply body
// is not one the client can read). Status codes of the simulated daemons: -10 no such
// interface, -11 no such bridge, -12 the bridge exists already, -13 no mirroring on the
// port, -14 a field the request needs is missing, -15 no such VLAN, -16 no such MST
// instance, -17 no such policy or class map, -18 the map is in use, -19 a policy map full.
//
// The ONM daemon keeps the CFM domains, associations, end and intermediate points (lists
// in batches after the cursor passed back) and the LLDP agent, ports and neighbours; a
// loopback or linktrace request is answered at once and its result follows as an alarm
// (id 6 with sub-record 12, id 7 with sub-record 19) to every ONM client. The RMON daemon
// keeps statistics, history, alarm and event entries (event indexes in batches of five).
// Further status codes: -20 no such entry, -21 the entry exists already, -22 a policy-map or
// class-map name the configuration text cannot hold (empty, or with blanks or control
// characters).
//
// The NSM daemon keeps the VLAN database, the ports' VLANs, modes and QoS settings, policy
// and class maps; list requests are answered in batches of ten. The DF dump (type 113) and
// the address table of a VLAN (type 107) are written to DIR/etc/DF.conf and DIR/etc/ATU.conf
// before the answer leaves. The MSTP daemon keeps the bridge, port and instance values.
//
// Commands, one a line on the stream socket DIR/sim/switchd.ctl; each answers "ok",
// "error ...", or lines ending with ".". MODULE is nsm, lacp, mstp, rmon or onm (any case);
// the one-shot commands act on the next request of TYPE:
//   status TYPE CODE [TEXT]   answer it with a status message of CODE and TEXT
//   first TYPE HEX            send the message HEX (header included) before its answer
//   reply TYPE HEX            answer it with the bytes HEX instead of its reply
//   delay TYPE MS             answers to requests of TYPE leave MS engine ms late (0 ends it)
//   alarm MODULE ID [FIELD=VALUE...]
//                             send an alarm message now to every client of MODULE: FIELD is
//                             module, detail or text, or the bit number of a sub-record
//                             (VALUE in hex, padded to the sub-record's size) or of a 32-bit
//                             field (13, 18); the module code defaults to MODULE's number
//   raw MODULE HEX            send bytes to every client of MODULE now
//   close MODULE              close every client connection of MODULE (it still listens)
//   refuse MODULE             stop listening on MODULE's socket; "listen MODULE" again
//   stats IF FIELD=VALUE...   set counters of an interface (good_octets_rcv, in_pause, ...)
//   stats IF rate FIELD=N...  the counters advance by N every engine second (0 stops it)
//   stats IF step FIELD=N...  the counters advance by N at every read of the block
//   mstp bridge KEY=VALUE...  the bridge's details: priority, mac (12 hex digits),
//                             root-priority, root-mac, root-cost
//   mstp port IF KEY=VALUE... a port's details: role, state, cost (designated path cost)
//   qos slots PMAP NAME|-...  a policy map's class slots in order, "-" an empty one
//   vlan add|delete VID...    VLANs of the bridge's database
//   atu VID MAC TRUNK MAP STATIC [dump=VID]
//                             add an entry to the address table (MAP in hex); dump= lists
//                             it in another VLAN's dump, as a faulty daemon would
//   static-prio VID MAC IF PRIO
//                             add a static MAC priority (shown by the shell's configuration)
//   cfm ping-record HEX       the sub-record the next loopback result alarm carries
//   cfm linktrace-record HEX  the same for the next linktrace result
//   cfm linktrace-reply TTL ACTION MAC
//                             add an entry to the linktrace replies the lists read
//   lldp neighbour IF MAC [port=T] [name=T] [description=T] [capabilities=N] [address=A]
//                             add a neighbour learned on IF
//   lldp show IF              IF's LLDP agent: admin mode, TLVs, timers, description and the
//                             agent's chassis address, system name and description, the
//                             neighbours known and the counters of frames (one line)
//   lldp port IF COUNTER=N... a port's LLDP counters: frames-out, ageouts, frames-discarded,
//                             frames-in-errors, frames-in, tlvs-discarded, tlvs-unrecognized
//   rmon counter IF N VALUE   counter N (0..62) of IF's RMON statistics block
//   link IF down|up|flap      IF's carrier: down clears the running flag (0x40); each reports
//                             one link change to the next link-change read
//   link IF oper CODE|none    the operational code IF reports (4 up; none: from its state)
//   link IF refuse TYPE [STATUS]
//                             IF's next request of TYPE is answered with STATUS (default -1)
//   lag preset AGG IF...|none AGG's static members; "lag refuse [STATUS]" the next
//                             aggregator add or delete is answered with STATUS (-1)
//   tunnel refuse PROTOCOL [STATUS]
//                             the bridge's next tunnelling request of PROTOCOL (0 spanning
//                             tree, 4 GVRP, 7 LACP, 12 ESMC) is answered with STATUS (-1);
//                             "state" shows the bridge's settings as "bridge-tunnelling P=C"
//   state                     the bridges, ports and settings, RMON statistics and history
//                             entries, one line each
//   cable IF ADDRESS:PORT|off|down|up|drop N
//                             IF's cable to a port of another unit (switchd.h); the ports
//                             send and read LLDPDUs on it by their LLDP settings
// Engine milliseconds follow QOMD_TIME_SCALE like the unit's own clock.
#include "switchd.h"

#include "util/unit_root.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// ----- the message format, as the daemons read it

const Kind IF_KIND{"interface", true, {
    {0, false, TEXT, 20}, {12, false, TEXT, 16}, {1, false, NUM, 4}, {2, false, NUM, 4}, {4, false, NUM, 4},
    {5, false, BLOCK, 6}, {8, false, NUM, 4}, {3, false, NUM, 4}, {7, false, NUM, 4}, {6, false, NUM, 4},
    {9, false, NUM, 1}, {10, false, BLOCK, 144}, {11, false, NUM, 1}, {13, false, NUM, 2}, {14, false, NUM, 1},
    {29, false, NUM, 1}, {30, false, NUM, 1}, {16, false, NUM, 1}, {15, false, BLOCK, 56}, {17, false, NUM, 1},
    {18, false, NUM, 1}, {19, false, NUM, 1}, {21, false, NUM, 1}, {20, false, NUM, 1}, {22, false, NUM, 1},
    {23, false, NUM, 1}, {24, false, NUM, 4}, {25, false, NUM, 1}, {26, false, NUM, 1}, {27, false, NUM, 1},
    {28, false, NUM, 1}, {0, true, NUM, 4}, {1, true, NUM, 4}, {3, true, NUM, 4}, {2, true, BLOCK, 120},
    {4, true, NUM, 1}, {5, true, NUM, 4}, {6, true, NUM, 4}, {7, true, NUM, 4}}};

const Kind FC_KIND{"flow-control", false, {{4, false, NUM, 4}, {3, false, NUM, 4}, {0, false, TEXT, 20},
                                           {1, false, NUM, 4}}};

const Kind MIRROR_KIND{"port-mirroring", false, {{0, false, TEXT, 20}, {1, false, TEXT, 20}, {2, false, NUM, 4}}};

const Kind ALARM_KIND{"alarm", false, {
    {0, false, NUM, 4}, {1, false, NUM, 4}, {2, false, NUM, 4}, {3, false, TEXT, 512}, {4, false, BLOCK, 108},
    {5, false, BLOCK, 28}, {6, false, BLOCK, 68}, {7, false, BLOCK, 72}, {8, false, BLOCK, 28},
    {9, false, BLOCK, 1048}, {10, false, BLOCK, 32}, {11, false, BLOCK, 28}, {20, false, BLOCK, 28},
    {21, false, BLOCK, 44}, {12, false, BLOCK, 92}, {14, false, BLOCK, 80}, {16, false, BLOCK, 68},
    {17, false, BLOCK, 88}, {13, false, NUM, 4}, {18, false, NUM, 4}, {19, false, BLOCK, 96}}};

std::string json_text(const std::string &s)
{
    std::string r = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            r += '\\';
            r += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04x", c);
            r += e;
        } else {
            r += char(c);
        }
    }
    return r + "\"";
}

// Decodes a TLV body strictly: every known field must carry exactly its wire size.
bool decode(const Kind *kind, const uint8_t *p, size_t n, Body *body, std::string *fields, std::string *error)
{
    bool second = false;
    *fields = "[";
    auto add = [&](const std::string &item) {
        if (fields->size() > 1)
            *fields += ",";
        *fields += item;
    };
    while (n > 0) {
        if (n < 4) {
            *error = "a TLV header cut short";
            return false;
        }
        int tag = be_get16(p);
        size_t length = be_get16(p + 2);
        if (length < 4) {
            *error = "TLV length " + std::to_string(length);
            return false;
        }
        if (kind != nullptr && kind->two_masks && !second && tag == MARKER) {
            if (length != 5) {
                *error = "marker length " + std::to_string(length);
                return false;
            }
            add("{\"tag\":31,\"marker\":true}");
            second = true;
            p += 4;
            n -= 4;
            continue;
        }
        if (length > n) {
            *error = "TLV of tag " + std::to_string(tag) + " runs past the body";
            return false;
        }
        const Field *f = kind != nullptr ? kind->find(tag, second) : nullptr;
        // An integer moves the reader by its wire width, whatever length field its kind fixes.
        size_t step = f != nullptr && f->form == NUM ? 4 + size_t(f->wire) : length;
        if (step > n) {
            *error = "tag " + std::to_string(tag) + " runs past the body";
            return false;
        }
        SimBytes value(p + 4, p + step);
        std::string where = second ? "{\"second\":" + std::to_string(tag) : "{\"tag\":" + std::to_string(tag);
        if (f == nullptr) {
            add(where + ",\"unknown\":\"" + sim_hex(value) + "\"}");
        } else if (f->wire != 0 && length != f->length_field()) {
            *error = "tag " + std::to_string(tag) + " has length field " + std::to_string(length) + ", not " +
                     std::to_string(f->length_field());
            return false;
        } else {
            body->values[{second, tag}] = value;
            if (f->form == NUM)
                add(where + ",\"value\":" + std::to_string(body->num(tag, second)) + "}");
            else if (f->form == TEXT)
                add(where + ",\"value\":" + json_text(body->text(tag, second)) + "}");
            else
                add(where + ",\"value\":\"" + sim_hex(value) + "\"}");
        }
        p += step;
        n -= step;
    }
    *fields += "]";
    return true;
}

SimBytes message(uint16_t type, uint32_t id, const SimBytes &body)
{
    SimBytes m(HEADER + body.size());
    be_put16(&m[0], type);
    be_put16(&m[2], uint16_t(HEADER + body.size()));
    be_put32(&m[4], id);
    if (!body.empty())
        std::memcpy(&m[HEADER], body.data(), body.size());
    return m;
}

SimBytes status_body(int32_t code, const std::string &text)
{
    SimBytes b(4 + 1024, 0);
    be_put32(&b[0], uint32_t(code));
    std::memcpy(&b[4], text.data(), std::min<size_t>(text.size(), 1023));
    return b;
}

// ----- the daemons' sockets

const char *const MODULE_NAMES[] = {"nsm", "lacp", "mstp", "rmon", "onm"};
const char *const SOCKETS[] = {"/tmp/.nsmapiserv", "/tmp/.lacpapiserv", "/tmp/.mstpapiserv", "/tmp/.rmonapiserv",
                               "/tmp/.onmapiserv"};
constexpr int MODULES = 5;
constexpr int ONM = 4;

int module_number(std::string s)
{
    for (auto &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (int i = 0; i < MODULES; ++i)
        if (s == MODULE_NAMES[i])
            return i;
    return -1;
}

}  // namespace

bool number(const std::string &s, long *out)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    long v = std::strtol(s.c_str(), &end, 0);
    if (end == nullptr || *end != '\0')
        return false;
    *out = v;
    return true;
}

namespace {

// The counters of an interface by name: offset and width in the 144-byte block.
// Switch port numbers of the interfaces, and their interface indexes.
const std::pair<const char *, uint32_t> PORTS[] = {{"eth7", 0}, {"eth6", 1}, {"eth5", 2}, {"eth4", 3},
                                                   {"prot", 4}, {"eth3", 5}, {"cpu", 6},  {"wsc", 7},
                                                   {"eth1", 8}, {"eth2", 9}, {"eth8", 10}};
uint32_t ifindex_of(uint32_t port) { return port < 5 ? 5001 + port : 5000 + port; }

struct Client {
    int fd;
    int module;
    SimBytes in;
};

struct Out {
    int64_t due;
    int fd;
    SimBytes bytes;
    bool loose = false;  // a report sent later: it holds back nothing behind it
};

// Whether an answered request of the type may change what the running configuration
// holds (switchd_config_text: bridges, VLANs, the ports' settings and memberships, QoS,
// static MAC priorities, CFM, mirrors, the multi-unit LAG). The spanning-tree, RMON and LLDP
// families keep none of it; the reads listed only answer (or dump a table to a file of their
// own). Any other type counts as a change, so a type added to a family is saved after until
// it is listed here.
bool may_change_running(uint16_t type)
{
    static const std::set<uint16_t> reads = {
        // interfaces and bridges
        5, 7, 11, 13, 15, 17, 19, 21, 22, 25, 26, 31, 36, 40, 41, 44, 46, 49, 50, 52, 53, 55, 57, 58, 59, 61, 62,
        65, 66, 67, 68, 69, 70, 71, 72, 73,
        // VLANs
        79, 81, 83, 85, 89, 91, 92, 93, 94, 96, 100, 101, 107, 108, 109, 111, 113,
        // QoS
        442, 444, 445, 448, 451, 454, 457, 459, 461, 463, 465, 467, 469, 472, 475, 477, 480, 483, 485,
        // flow control, mirrors
        491, 492, 497, 498, 499};
    if ((type >= 118 && type <= 194) || (type >= 197 && type <= 265) || (type >= 289 && type <= 319))
        return false;
    return reads.count(type) == 0;
}

struct Switchd;
// A request family: its type band, message kind and the handler that answers it (a reply
// body, or a status code through *status).
struct Family {
    uint16_t low, high;
    const Kind *kind;
    Answer *answer;
};

struct Switchd : SwitchState {
    std::string root;
    int listeners[MODULES] = {-1, -1, -1, -1, -1};
    std::vector<Client> clients;
    std::deque<Out> out;
    FILE *log = nullptr;
    uint32_t alarm_id = 0;

    std::map<uint16_t, std::pair<int32_t, std::string>> statuses;
    std::map<uint16_t, SimBytes> firsts, replies;
    std::map<uint16_t, uint32_t> delays;
    std::vector<Family> families;
    // Something that may change the running configuration happened since it was last saved:
    // a request that may change it (may_change_running), a control line, cable input, a
    // remote MEP failing. Timers (CCMs and LLDPDUs sent, answers and alarms due) and reads
    // leave it as it is, so a pass after them saves nothing.
    bool unsaved = true;

    Switchd()
    {
        for (auto &[name, number] : PORTS) {
            Port p;
            p.port = number;
            p.hwaddr = {0x00, 0x20, 0x8f, 0x00, 0x00, uint8_t(number)};
            if (std::string(name) == "eth1" || std::string(name) == "eth2" || std::string(name) == "eth8")
                p.bandwidth = 1000000000;
            ports[name] = p;
        }
    }

    std::string socket_path(int m) const { return root + SOCKETS[m]; }

    int listen_on(int m)
    {
        if (listeners[m] >= 0)
            return 0;
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        struct sockaddr_un a;
        std::memset(&a, 0, sizeof a);
        a.sun_family = AF_UNIX;
        std::string path = socket_path(m);
        if (fd < 0 || path.size() >= sizeof a.sun_path)
            return -1;
        std::strcpy(a.sun_path, path.c_str());
        unlink(path.c_str());
        if (bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
            close(fd);
            return -1;
        }
        listeners[m] = fd;
        return 0;
    }

    void refuse(int m)
    {
        if (listeners[m] >= 0) {
            close(listeners[m]);
            unlink(socket_path(m).c_str());
        }
        listeners[m] = -1;
    }

    void close_clients(int m)
    {
        for (auto it = clients.begin(); it != clients.end();) {
            if (it->module == m) {
                drop_output(it->fd);
                close(it->fd);
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
    }

    void drop_output(int fd)
    {
        out.erase(std::remove_if(out.begin(), out.end(), [fd](const Out &o) { return o.fd == fd; }), out.end());
    }

    void send_now(int fd, const SimBytes &b) { out.push_back({sim_now_us(), fd, b}); }

    void write_log(const std::string &line)
    {
        if (log != nullptr) {
            std::fputs((line + "\n").c_str(), log);
            std::fflush(log);
        }
    }

    const Family *family_of(uint16_t type) const
    {
        for (auto &f : families)
            if (type >= f.low && type <= f.high)
                return &f;
        return nullptr;
    }

    void on_message(Client &c, const uint8_t *m, size_t len)
    {
        uint16_t type = be_get16(m);
        uint32_t id = be_get32(m + 4);
        const Family *fam = family_of(type);
        Body body;
        std::string fields, error;
        bool ok = decode(fam != nullptr ? fam->kind : nullptr, m + HEADER, len - HEADER, &body, &fields, &error);
        std::string line = "{\"module\":\"" + std::string(MODULE_NAMES[c.module]) + "\",\"type\":" +
                           std::to_string(type) + ",\"id\":" + std::to_string(id) + ",";
        line += ok ? "\"fields\":" + fields : "\"error\":" + json_text(error);
        write_log(line + ",\"body\":\"" + sim_hex(SimBytes(m + HEADER, m + len)) + "\"}");

        int64_t due = sim_now_us() + (delays.count(type) ? sim_engine_us(delays[type]) : 0);
        if (auto f = firsts.find(type); f != firsts.end()) {
            out.push_back({sim_now_us(), c.fd, f->second});
            firsts.erase(f);
        }
        SimBytes answer;
        if (auto r = replies.find(type); r != replies.end()) {
            answer = r->second;
            replies.erase(r);
        } else if (auto s = statuses.find(type); s != statuses.end()) {
            answer = message(STATUS_TYPE, id, status_body(s->second.first, s->second.second));
            statuses.erase(s);
        } else if (!ok) {
            answer = message(STATUS_TYPE, id, status_body(-1, error));
        } else if (fam == nullptr) {
            answer = message(STATUS_TYPE, id, status_body(0, ""));
        } else {
            Reply reply(fam->kind);
            int32_t status = 0;
            // A request that reads nothing is answered with a status of success.
            if (fam->answer(*this, type, body, &reply, &status) && !reply.values.empty())
                answer = message(type, id, reply.encode());
            else
                answer = message(STATUS_TYPE, id, status_body(status, ""));
            unsaved = unsaved || may_change_running(type);
        }
        out.push_back({due, c.fd, answer});
        // Results the answer raised follow it.
        send_alarms(due);
    }

    // The alarms raised (alarms_out) to every client of the ONM daemon, each at due plus its
    // delay.
    void send_alarms(int64_t due)
    {
        for (auto &a : alarms_out) {
            Reply r(&ALARM_KIND);
            r.num(0, uint32_t(ONM)).num(1, a.id).bytes(a.tag, a.record);
            SimBytes msg = message(ALARM_TYPE, ++alarm_id, r.encode());
            int64_t at = due + (a.delay_ms != 0 ? sim_engine_us(a.delay_ms) : 0);
            for (auto &other : clients)
                if (other.module == ONM)
                    out.push_back({at, other.fd, msg, a.delay_ms != 0});
        }
        alarms_out.clear();
    }

    // Reads what a client sent; false when the client is gone or broke the format.
    bool on_readable(Client &c)
    {
        uint8_t buf[8192];
        ssize_t r = recv(c.fd, buf, sizeof buf, 0);
        if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN))
            return false;
        if (r > 0)
            c.in.insert(c.in.end(), buf, buf + r);
        while (c.in.size() >= HEADER) {
            size_t len = be_get16(&c.in[2]);
            if (len < HEADER || len > MAX_MESSAGE) {
                write_log("{\"module\":\"" + std::string(MODULE_NAMES[c.module]) + "\",\"error\":\"length " +
                          std::to_string(len) + "\"}");
                return false;
            }
            if (c.in.size() < len)
                break;
            on_message(c, c.in.data(), len);
            c.in.erase(c.in.begin(), c.in.begin() + long(len));
        }
        return true;
    }

    void flush_out()
    {
        int64_t now = sim_now_us();
        // Each client's messages leave in order; a delayed one holds back those behind it.
        std::set<int> held;
        for (auto it = out.begin(); it != out.end();) {
            if (it->loose ? it->due > now : (held.count(it->fd) || it->due > now)) {
                if (!it->loose)
                    held.insert(it->fd);
                ++it;
                continue;
            }
            size_t off = 0;
            while (off < it->bytes.size()) {
                ssize_t w = send(it->fd, it->bytes.data() + off, it->bytes.size() - off, MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                off += size_t(w);
            }
            it = out.erase(it);
        }
    }

    int64_t next_wake() const
    {
        int64_t wake = INT64_MAX;
        for (auto &o : out)
            wake = std::min(wake, o.due);
        return wake;
    }

    // ----- commands

    std::string alarm(int m, const std::vector<std::string> &args)
    {
        long id;
        if (args.empty() || !number(args[0], &id))
            return "error usage: alarm MODULE ID [FIELD=VALUE...]\n";
        Reply r(&ALARM_KIND);
        r.num(0, uint32_t(m)).num(1, uint32_t(id));
        for (size_t i = 1; i < args.size(); ++i) {
            size_t eq = args[i].find('=');
            if (eq == std::string::npos)
                return "error FIELD=VALUE\n";
            std::string f = args[i].substr(0, eq), v = args[i].substr(eq + 1);
            long n, bit;
            SimBytes b;
            if (f == "module" && number(v, &n))
                r.num(0, uint32_t(n));
            else if (f == "detail" && number(v, &n))
                r.num(2, uint32_t(n));
            else if (f == "text")
                r.text(3, v);
            else if (number(f, &bit) && ALARM_KIND.find(int(bit), false) != nullptr &&
                     ALARM_KIND.find(int(bit), false)->form == NUM && number(v, &n))
                r.num(int(bit), uint32_t(n));
            else if (number(f, &bit) && ALARM_KIND.find(int(bit), false) != nullptr &&
                     ALARM_KIND.find(int(bit), false)->form == BLOCK && sim_unhex(v, &b))
                r.bytes(int(bit), b);
            else
                return "error field " + f + "\n";
        }
        SimBytes msg = message(ALARM_TYPE, ++alarm_id, r.encode());
        for (auto &c : clients)
            if (c.module == m)
                send_now(c.fd, msg);
        return "ok\n";
    }

    std::string state() const
    {
        std::string s;
        for (auto &[name, b] : bridges)
            s += "bridge " + name + " type=" + std::to_string(b.type) + " topology=" + std::to_string(b.topology) + "\n";
        for (auto &[name, p] : ports) {
            char line[512];
            std::snprintf(line, sizeof line,
                          "port %s bridge=%s flags=%u mtu=%u duplex=%u connector=%u warm=%u clock-recovery=%u "
                          "autoneg-mode=%u jumbo=%u phy-down=%u learning=%u egress=%u non-configure=%u "
                          "non-switching=%u dot1q=%u dtag=%u default-vid=%u ether-type=0x%04x flow-control=%u "
                          "aggregator=%s ingress-filter=%u regen=%u%u%u%u%u%u%u%u bandwidth=%u carrier=%u "
                          "renegotiations=%u\n",
                          name.c_str(), p.bridge.c_str(), p.flags, p.mtu, p.duplex, p.connector, p.warm_init,
                          p.clock_recovery, p.autoneg_mode, p.jumbo, p.phy_down, p.learning, p.egress,
                          p.non_configure, p.non_switching, p.dot1q, p.dtag, p.default_vid, p.ether_type,
                          p.fc_direction, p.aggregator.c_str(), p.ingress_filter, p.qos.regen[0], p.qos.regen[1],
                          p.qos.regen[2], p.qos.regen[3], p.qos.regen[4], p.qos.regen[5], p.qos.regen[6],
                          p.qos.regen[7], p.bandwidth, p.carrier ? 1 : 0, p.renegotiations);
            s += line;
        }
        for (auto &[index, st] : rmon.stats)
            s += "rmon-stat " + std::to_string(index) + " if=" + st.ifname + "\n";
        for (auto &[index, h] : rmon.history)
            s += "rmon-history " + std::to_string(index) + " if=" + h.ifname + "\n";
        for (auto &[dest, m] : mirrors)
            s += "mirror " + dest + " source=" + m.first + " direction=" + std::to_string(m.second) + "\n";
        return s + vlan_state_lines(*this) + switchd_lag_state(*this) + qos_state_lines(*this) + ".\n";
    }

    // "link IF down|up|flap|oper CODE|oper none|refuse TYPE [STATUS]": the PHY's carrier (a
    // change is reported once by the next link-change read), a forced operational code, and
    // one refused request of TYPE on that interface.
    std::string link_command(const std::vector<std::string> &args)
    {
        auto it = args.size() < 2 ? ports.end() : ports.find(args[0]);
        if (it == ports.end())
            return "error usage: link IF down|up|flap|oper CODE|refuse TYPE [STATUS]\n";
        Port &p = it->second;
        const std::string &what = args[1];
        long n = 0, status = -1;
        if (what == "down" || what == "up" || what == "flap") {
            p.carrier = what != "down";
            p.change = 1;
        } else if (what == "oper" && args.size() == 3) {
            if (args[2] == "none")
                p.oper = -1;
            else if (number(args[2], &n))
                p.oper = n;
            else
                return "error oper code\n";
        } else if (what == "refuse" && args.size() >= 3 && number(args[2], &n) &&
                   (args.size() == 3 || number(args[3], &status))) {
            p.refuse_once[uint16_t(n)] = int32_t(status);
        } else {
            return "error usage: link IF down|up|flap|oper CODE|refuse TYPE [STATUS]\n";
        }
        return "ok\n";
    }

    std::string command(const std::string &line)
    {
        std::istringstream words(line);
        std::string w;
        words >> w;
        std::vector<std::string> args;
        for (std::string a; words >> a;)
            args.push_back(a);
        long type = 0, n = 0;
        SimBytes hex;
        if (w == "status") {
            if (args.size() < 2 || !number(args[0], &type) || !number(args[1], &n))
                return "error usage: status TYPE CODE [TEXT]\n";
            size_t at = line.find(args[1], line.find(args[0]) + args[0].size()) + args[1].size();
            std::string text = at < line.size() ? line.substr(at + 1) : "";
            statuses[uint16_t(type)] = {int32_t(n), text};
        } else if (w == "first" || w == "reply") {
            if (args.size() != 2 || !number(args[0], &type) || !sim_unhex(args[1], &hex))
                return "error usage: " + w + " TYPE HEX\n";
            (w == "first" ? firsts : replies)[uint16_t(type)] = hex;
        } else if (w == "delay") {
            if (args.size() != 2 || !number(args[0], &type) || !number(args[1], &n))
                return "error usage: delay TYPE MS\n";
            if (n == 0)
                delays.erase(uint16_t(type));
            else
                delays[uint16_t(type)] = uint32_t(n);
        } else if (w == "alarm" || w == "raw" || w == "close" || w == "refuse" || w == "listen") {
            int m = args.empty() ? -1 : module_number(args[0]);
            if (m < 0)
                return "error module\n";
            if (w == "alarm")
                return alarm(m, std::vector<std::string>(args.begin() + 1, args.end()));
            if (w == "raw") {
                if (args.size() != 2 || !sim_unhex(args[1], &hex))
                    return "error usage: raw MODULE HEX\n";
                for (auto &c : clients)
                    if (c.module == m)
                        send_now(c.fd, hex);
            } else if (w == "close") {
                close_clients(m);
            } else if (w == "refuse") {
                refuse(m);
            } else if (listen_on(m) != 0) {
                return "error listen\n";
            }
        } else if (w == "stats") {
            return stats_command(*this, args);
        } else if (w == "mstp") {
            return mstp_command(*this, args);
        } else if (w == "qos") {
            return qos_command(*this, args);
        } else if (w == "atu") {
            return atu_command(*this, args);
        } else if (w == "static-prio") {
            return static_prio_command(*this, args);
        } else if (w == "vlan") {
            // "vlan add|delete VID...": the bridge's VLAN database, as the VLAN commands leave it.
            if (args.size() < 2 || (args[0] != "add" && args[0] != "delete"))
                return "error usage: vlan add|delete VID...\n";
            for (size_t i = 1; i < args.size(); ++i) {
                long vid = 0;
                if (!number(args[i], &vid) || vid < 1 || vid > 4094)
                    return "error vid " + args[i] + "\n";
                if (args[0] == "add")
                    vlans[uint16_t(vid)];
                else
                    vlans.erase(uint16_t(vid));
            }
        } else if (w == "cfm") {
            return cfm_command(*this, args);
        } else if (w == "lldp") {
            return lldp_command(*this, args);
        } else if (w == "rmon") {
            return rmon_command(*this, args);
        } else if (w == "tunnel") {
            // "tunnel refuse PROTOCOL [STATUS]": the bridge's next tunnelling request of
            // that protocol is refused.
            long protocol = 0, status = -1;
            if (args.size() < 2 || args.size() > 3 || args[0] != "refuse" || !number(args[1], &protocol) ||
                (args.size() == 3 && !number(args[2], &status)))
                return "error usage: tunnel refuse PROTOCOL [STATUS]\n";
            bridge_tunnel_refused[uint32_t(protocol)] = int32_t(status);
        } else if (w == "link") {
            return link_command(args);
        } else if (w == "lag") {
            return switchd_lag_command(*this, args);
        } else if (w == "cable") {
            return cable_command(*this, args);
        } else if (w == "state") {
            return state();
        } else {
            return "error unknown command\n";
        }
        return "ok\n";
    }
};

// ----- the NSM daemon's answers

}  // namespace

Port *port_of(SwitchState &s, const std::string &name, int32_t *status)
{
    auto it = s.ports.find(name);
    if (it != s.ports.end())
        return &it->second;
    *status = -10;
    return nullptr;
}

int switch_port_of(const std::string &name)
{
    for (auto &[n, number] : PORTS)
        if (name == n)
            return int(number);
    return -1;
}

namespace {

bool answer_if(SwitchState &s, uint16_t type, const Body &b, Reply *r, int32_t *status)
{
    std::string name = b.text(0), bridge = b.text(12);
    // Requests that name no interface.
    switch (type) {
    case 36: case 41: case 62: return true;
    case 37:
        if (s.bridges.count(bridge)) {
            *status = -12;
            return false;
        }
        s.bridges[bridge] = Bridge{b.num(18), b.num(17)};
        return true;
    case 39: case 40: case 59: {
        auto br = s.bridges.find(bridge);
        if (type == 59) {
            r->text(12, bridge).num(27, br != s.bridges.end());
            return true;
        }
        if (br == s.bridges.end()) {
            *status = -11;
            return false;
        }
        if (type == 39)
            br->second = Bridge{b.num(18), b.num(17)};
        else
            r->text(12, bridge).num(18, br->second.type).num(17, br->second.topology);
        return true;
    }
    case 53: return true;
    case 70:
        for (auto &[n, p] : s.ports)
            if (ifindex_of(p.port) == b.num(3, true)) {
                r->text(0, n);
                return true;
            }
        *status = -10;
        return false;
    default: break;
    }
    if (!b.has(0)) {
        *status = -14;
        return false;
    }
    if (type == 65 || type == 66) {
        // An aggregator's members: the ports whose static aggregator it is.
        SimBytes members;
        uint32_t count = 0;
        for (auto &[n, q] : s.ports)
            if (q.aggregator == name && members.size() + 20 <= 120) {
                SimBytes one(n.begin(), n.end());
                one.resize(20);
                members.insert(members.end(), one.begin(), one.end());
                ++count;
            }
        r->text(0, name);
        if (type == 65)
            r->bytes(2, members, true);
        else
            r->num(1, count, true);
        return true;
    }
    Port *p = port_of(s, name, status);
    if (p == nullptr || switchd_lag_refused(type, status))
        return false;
    if (auto once = p->refuse_once.find(type); once != p->refuse_once.end()) {
        *status = once->second;
        p->refuse_once.erase(once);
        return false;
    }
    r->text(0, name);
    const bool running = (p->flags & 1) != 0 && p->carrier && p->phy_down == 0;
    switch (type) {
    case 4: p->mtu = b.num(1); break;
    case 5: r->num(1, p->mtu); break;
    case 6: p->bandwidth = b.num(2); break;
    case 7: r->num(2, p->bandwidth); break;
    case 73: r->num(2, p->bandwidth / 1000); break;
    case 8: case 9: p->flags = type == 8; p->change = 1; break;
    case 10: p->autoneg = 1; break;
    case 11: r->num(4, p->autoneg); break;
    case 12: p->hwaddr = b.block(5); break;
    case 13: r->bytes(5, p->hwaddr); break;
    case 14:
        if (b.num(6) == 2 && p->duplex == 2)
            ++p->renegotiations;
        p->duplex = b.num(6);
        break;
    case 15: r->num(6, p->duplex); break;
    case 72: r->num(6, p->duplex == 2 ? 1 : p->duplex); break;
    case 17:
        r->num(1, p->mtu).num(2, p->bandwidth).num(3, p->flags).num(4, p->autoneg).bytes(5, p->hwaddr);
        r->num(6, p->duplex).num(5, p->flags, true);
        break;
    case 18: case 20: p->multicast = type == 18; break;
    case 19: r->num(7, p->multicast); break;
    case 21: r->num(9, p->change); p->change = 0; break;
    case 22: r->bytes(10, stats_read(*p)); break;
    case 23: stats_clear(*p); break;
    case 24: p->mdix = b.num(11); break;
    case 25: r->num(11, p->mdix); break;
    case 26: r->num(5, p->oper >= 0 ? uint32_t(p->oper) : running ? 4 : 2, true); break;
    case 27: p->connector = b.num(3); p->warm_init = b.num(0, true); break;
    case 28: p->clock_recovery = b.num(0, true); break;
    case 29: p->autoneg_mode = b.num(6, true); break;
    case 30: p->jumbo = b.num(7, true); break;
    case 31: r->bytes(15, SimBytes(56, 0x5a)); break;
    case 34: case 35: qos_mac_priority(s, type, b, name); break;
    case 52: break;
    case 38: case 42:
        if (!s.bridges.count(bridge)) {
            *status = -11;
            return false;
        }
        p->bridge = type == 38 ? bridge : "";
        p->stp_disable = type == 38 ? b.num(22) : 0;
        // A port added with spanning tree disabled does not switch: its status says so.
        p->non_switching = p->stp_disable != 0 ? 1 : 0;
        break;
    case 43: p->non_configure = b.num(19); break;
    case 44: r->num(28, p->non_configure); break;
    case 45: p->learning = b.num(28); break;
    case 46: r->num(28, p->learning); break;
    case 47: p->egress = b.num(20); break;
    case 48: p->non_switching = b.num(21); break;
    case 49: r->num(21, p->non_switching); break;
    case 50: r->num(3, p->flags | (running ? 0x40 : 0)); break;
    case 51: p->agg_mode = b.num(23); p->agg_key = b.num(24); break;
    case 54: p->dot1q = b.num(25); break;
    case 55: r->num(25, p->dot1q); break;
    case 56: p->dtag = b.num(26); break;
    case 57: r->num(26, p->dtag); break;
    case 58: r->num(27, !p->bridge.empty()); break;
    case 60: p->phy_down = b.num(0, true); break;
    case 61: r->num(0, p->phy_down, true); break;
    case 63:
    case 64:
        p->static_agg = type == 63 ? b.num(24) : 0;
        switchd_lag_sync(s);
        break;
    case 67: r->text(0, p->aggregator); break;
    case 68: r->num(23, p->agg_mode); break;
    case 69: r->num(3, ifindex_of(p->port), true); break;
    case 71: r->num(4, p->port, true); break;
    default: *status = -1; return false;
    }
    return true;
}

bool answer_fc(SwitchState &s, uint16_t type, const Body &b, Reply *r, int32_t *status)
{
    Port *p = port_of(s, b.text(0), status);
    if (p == nullptr)
        return false;
    auto counter = [&](size_t off) { return be_get32(&p->stats[off]); };
    switch (type) {
    case 489: p->fc_direction = b.num(1); break;
    case 490: p->fc_direction = 0; break;
    case 491: r->text(0, b.text(0)).num(1, p->fc_direction).num(3, counter(24)).num(4, counter(100)); break;
    case 492: r->num(1, p->fc_direction); break;
    default: break;
    }
    return true;
}

bool answer_mirror(SwitchState &s, uint16_t type, const Body &b, Reply *r, int32_t *status)
{
    std::string source = b.text(0), dest = b.text(1);
    if (type == 495) {
        if (!s.ports.count(source) || !s.ports.count(dest)) {
            *status = -10;
            return false;
        }
        s.mirrors[dest] = {source, b.num(2)};
        return true;
    }
    if (type == 499) {
        for (auto &[d, m] : s.mirrors)
            if (m.first == source) {
                r->text(1, d);
                return true;
            }
        *status = -13;
        return false;
    }
    auto m = s.mirrors.find(dest);
    // The direction is also told for the port being mirrored.
    if (type == 497 && m == s.mirrors.end())
        m = std::find_if(s.mirrors.begin(), s.mirrors.end(), [&](const auto &e) { return e.second.first == dest; });
    if (m == s.mirrors.end()) {
        *status = -13;
        return false;
    }
    if (type == 496)
        s.mirrors.erase(m);
    else if (type == 497)
        r->num(2, m->second.second);
    else if (type == 498)
        r->text(0, m->second.first);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string role_root;
    int role = switchd_start_role(argc, argv, &role_root);
    if (role >= 0)
        return role;
    if (role == SWITCHD_NOT_A_ROLE && argc != 2) {
        std::fprintf(stderr, "usage: sim-switchd DIR\n");
        return 2;
    }
    Switchd d;
    d.root = role == SWITCHD_NOT_A_ROLE ? argv[1] : role_root;
    // The files the daemons write (the DF and address-table dumps) go under the same root.
    setenv("QOMD_ROOT", d.root.c_str(), 1);
    unit_mkdirs(unit_path("/etc"));
    mkdir((d.root + "/sim").c_str(), 0755);
    mkdir((d.root + "/tmp").c_str(), 01777);
    chmod((d.root + "/tmp").c_str(), 01777);  // the daemons share the folder with everyone, as on the board
    d.log = std::fopen((d.root + "/sim/switchd.log").c_str(), "ae");
    d.families = {
        {4, 73, &IF_KIND, answer_if},
        {76, 115, &VLAN_KIND, answer_vlan},
        {118, 194, &MSTP_KIND, answer_mstp},
        {197, 265, &RMON_KIND, answer_rmon},
        {289, 319, &LLDP_KIND, answer_lldp},
        {369, 419, &CFM_KIND, answer_cfm},
        {440, 486, &QOS_KIND, answer_qos},
        {489, 492, &FC_KIND, answer_fc},
        {495, 499, &MIRROR_KIND, answer_mirror},
    };
    for (int m = 0; m < MODULES; ++m)
        if (d.listen_on(m) != 0) {
            std::fprintf(stderr, "sim-switchd: %s: %s\n", d.socket_path(m).c_str(), std::strerror(errno));
            return 1;
        }
    SimControl control;
    if (control.open(d.root + "/sim/switchd.ctl") != 0) {
        std::perror("sim-switchd: control socket");
        return 1;
    }
    if (role == SWITCHD_SERVE)
        switchd_load_boot(d);
    sim_catch_stop_signals();
    signal(SIGPIPE, SIG_IGN);
    const int running_wanted = switchd_running_setup();
    switchd_ready();
    sigset_t wait_mask;
    sigprocmask(SIG_BLOCK, nullptr, &wait_mask);
    sigdelset(&wait_mask, SIGTERM);
    sigdelset(&wait_mask, SIGINT);
    sigdelset(&wait_mask, running_wanted);

    while (!sim_stop_requested() && !switchd_role_stopped()) {
        if (role == SWITCHD_SERVE)
            switchd_running_serve(d);
        std::vector<struct pollfd> fds;
        for (int m = 0; m < MODULES; ++m)
            fds.push_back({d.listeners[m], POLLIN, 0});  // a refused module's -1 is ignored by poll
        for (auto &c : d.clients)
            fds.push_back({c.fd, POLLIN, 0});
        size_t first_control = fds.size();
        control.add_to(&fds);
        size_t first_cable = fds.size();
        cable_add_to(&fds);
        int64_t wake = std::min({d.next_wake(), lldp_next_wake(d), cfm_link_next_wake(d)});
        struct timespec ts {};
        if (wake != INT64_MAX) {
            int64_t us = std::max<int64_t>(wake - sim_now_us(), 0);
            ts.tv_sec = us / 1000000;
            ts.tv_nsec = (us % 1000000) * 1000;
        }
        if (ppoll(fds.data(), fds.size(), wake == INT64_MAX ? nullptr : &ts, &wait_mask) < 0) {
            if (errno != EINTR)
                break;
            continue;
        }
        size_t known = d.clients.size();
        std::vector<int> gone;
        for (size_t i = 0; i < known; ++i)
            if (fds[MODULES + i].revents & (POLLIN | POLLHUP | POLLERR))
                if (!d.on_readable(d.clients[i]))
                    gone.push_back(d.clients[i].fd);
        for (int fd : gone) {
            d.drop_output(fd);
            close(fd);
            d.clients.erase(std::remove_if(d.clients.begin(), d.clients.end(), [fd](const Client &c) { return c.fd == fd; }),
                            d.clients.end());
        }
        for (int m = 0; m < MODULES; ++m)
            if (d.listeners[m] >= 0 && (fds[size_t(m)].revents & POLLIN)) {
                int fd = accept4(d.listeners[m], nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0)
                    d.clients.push_back({fd, m, {}});
            }
        control.serve(fds, first_control, [&](const std::string &line) {
            d.unsaved = true;
            return d.command(line);
        });
        for (size_t i = first_cable; i < fds.size(); ++i)
            d.unsaved |= fds[i].revents != 0;
        cable_serve(d, fds, first_cable);
        lldp_run(d);
        d.unsaved |= cfm_link_run(d);
        d.send_alarms(sim_now_us());
        // Before the answers leave: a client that got the answer of a change finds it in the
        // file.
        if (role == SWITCHD_SERVE && d.unsaved) {
            switchd_running_changed(d);
            d.unsaved = false;
        }
        d.flush_out();
    }
    if (role == SWITCHD_SERVE)
        switchd_running_flush(d);
    for (int m = 0; m < MODULES; ++m)
        d.refuse(m);
    return 0;
}
