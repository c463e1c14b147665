// sim-pwc DIR: the pseudowire daughter card at the far end of the unit's link 5, for the unit
// at root DIR. It binds the card's address (DIR/sim/pwc.conf, "address A.B.C.D") at the
// unit's UDP port base + 2 and speaks only with the unit's address and port (DIR/sim/udp):
// one datagram a message, its service access point (SAP) byte first, then the 28-byte
// big-endian header and the payload. It sends keep-alives every 10 engine seconds to SAP 0
// (asking for configuration from its start or a "reset" until it has taken a
// SET_CARD_CONFIG; the disruption word set while it has missed the host's keep-alives for 30
// s; the protection word following the host's), answers every request with its type and id,
// status 0 and the reply its owner's payload table gives, keeps the records it was given per
// family and id (deletes remove them, a VALIDATE_* that differs from what it holds gets
// 0x1007), answers the periodic requests with their reports and PM_15MIN_EXPIRED with the
// 15-minute TDM and pseudowire reports, and reports a tunnel group's switch. What it was
// configured with is kept in DIR/sim/pwc.state, so a restarted unit finds the card as it
// left it, until "reset". Engine times follow QOMD_TIME_SCALE, as the unit's.
//
// Control: DIR/sim/pwc.ctl, one command a line, answered "ok", "error ...", a value, or
// lines ended by ".". DIR/sim/pwc.start, when there, holds control lines taken at the
// card's start, before it sends anything. TYPE is a message type's name (GET_CARD_STATUS) or number; HEX bytes
// as pairs of hex digits.
//   state                       the card's state, one "name value" a line
//   rx                          the messages received since the last "rx", one a line:
//                               "SAP TYPE-NAME ID SIZE HEX" (HEX the whole message, in
//                               groups of four bytes)
//   tables                      the records held, "FAMILY ID HEX" a line
//   reset                       the card restarts: no records, asks for configuration
//   configured on|off           whether the card holds its configuration
//   keepalive on|off|MS         send keep-alives, fall silent, or send every MS engine ms
//   disrupt on|off              the disruption word forced on, or following the host
//   protection active|standby|follow
//                               the protection word of the keep-alives and the status
//   status TYPE CODE [N]        replies to TYPE carry status CODE (the next N only; CODE 0
//                               ends it)
//   reply TYPE HEX|default      replies to TYPE carry this payload, or the card's own
//   delay TYPE MS               replies to TYPE go MS engine ms late (0: at once)
//   silent TYPE on|off          requests of TYPE are taken but never answered
//   short TYPE                  the next reply to TYPE is one byte short
//   wrong-type TYPE OTHER       the next reply to TYPE carries type OTHER
//   hold on|off                 replies are kept back, and sent in order at "hold off"
//   send SAP TYPE [HEX]         sends an unsolicited message
//   tdm-alarm PORT BITS         a TDM port's alarm bits (a change is reported at once)
//   pw-alarm ID BITS            a pseudowire's alarm bits (likewise)
//   eth-alarm BITS|auto         the traffic port's alarm bits (auto: link down while the
//                               port is disabled)
//   eth-rate CODE|auto          the traffic port's actual rate code (1, 2, 3 for 10, 100,
//                               1000 Mbit/s; any other is sent as it is; auto: the
//                               configured one)
//   fp-los on|off               loss of the front-panel clock in the card alarm report
//   switch GROUP 1|2            the tunnel group's active tunnel, reported at once
//   tdm-pm PORT ES SES UAS [VALID]
//   pw-pm ID FER ES SES UAS FC MISSING MISORDERED MALFORMED [VALID]
//                               the PM counts of the current and 15-minute reports
//   pm-final on|off|parts N     the last flag of the 15-minute reports, and in how many
//                               messages they go
//   quiet on|off                sends nothing at all (it still receives)
//   garbage short|oversize      sends 27 bytes, or a header with more size than bytes
//   from-other on|off           sends from another port of the card's address
//   flood N                     sends N messages of an unassigned type at once
#include "control.h"

#include "PWC/pwc_wire.h"
#include "util/bytes.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Used when sim/udp has no "port-base" line or one that open() finds out of range.
constexpr int DEFAULT_PORT_BASE = 2449;
constexpr int LINK_PORT_OFFSET = 2;  // link 5
// Both periods are engine milliseconds; sim_engine_us turns them into the clock's microseconds
// where they are used.
constexpr uint32_t KEEP_ALIVE_MS = 10000;
constexpr uint32_t DISRUPTION_MS = 30000;
// Counts the whole datagram, with the SAP byte and the header; split_report takes these off before
// it works out how many elements fit.
constexpr size_t MAX_DATAGRAM = 1400;  // what the unit's link takes
constexpr size_t RX_KEPT = 1024;
// Marks an operation a family does not have, and in an Override that no wrong type is pending. It
// lies outside the 0 to 255 that parse_type takes as a number.
constexpr uint32_t NO_TYPE = 0xFFFFFFFFu;
// TDM_PORTS and PWS also size the alarm and PM arrays, so an id from a request must be checked
// against them before it is used as an index. GROUPS bounds the "switch" command alone: the groups
// themselves are in a map.
constexpr int TDM_PORTS = 16, PWS = 64, GROUPS = 64;
constexpr uint8_t SAP_PWC = 0, SAP_TDM_PORTS = 1, SAP_TUNNEL_GROUPS = 6, SAP_PWS = 7;
constexpr uint32_t UNASSIGNED_TYPE = 41;

// The card's own versions in its status reply.
constexpr uint16_t SW_MAJOR = 2, SW_MINOR = 5, FPGA_VERSION = 0x0107;
constexpr uint32_t INTERNAL_SW_VERSION = 0x02050011;

// A family of records the card keeps: created (or set) and validated by these types,
// removed and modified by these, keyed by the first key_width bytes (0: one record), the
// request exactly `size` bytes (0: any).
struct Family {
    const char *name;
    uint32_t create, validate, remove, modify;
    int key_width;
    uint32_t size;
};
// The name is the key into records_ and the word written to pwc.state, so renaming a family makes
// load_state skip its saved records. The size holds for every request of the family, deletes too:
// a type 81 message must have all 46 bytes although the first 4 are enough to find the tunnel.
const Family families[] = {
    {"card-config", 16, 17, NO_TYPE, NO_TYPE, 0, 64},
    {"tdm-port", 32, 33, NO_TYPE, NO_TYPE, 4, 33},
    {"tdm-loopback", 34, NO_TYPE, NO_TYPE, NO_TYPE, 4, 8},
    {"ds0-bundle", 48, 50, 49, NO_TYPE, 4, 12},
    {"eth-port", 64, 65, NO_TYPE, NO_TYPE, 4, 30},
    {"tunnel", 80, 82, 81, NO_TYPE, 4, 46},
    {"tunnel-group", 96, 98, 97, NO_TYPE, 4, 12},
    {"pw", 112, 114, 113, NO_TYPE, 4, 106},
    {"soam-md", 128, 130, 129, NO_TYPE, 2, 47},
    {"soam-ma", 131, 134, 132, 133, 2, 74},
    {"clock-1588", 144, 145, NO_TYPE, NO_TYPE, 0, 0},
};

// The requests the card answers: the reply's payload size and the least request size.
struct Answered {
    uint32_t type, reply_size, request_size;
};
// take() reads and writes fixed offsets without measuring, so request_size must cover what it
// reads for the type and reply_size what it writes. For the record families take() also demands
// the exact size, and this least size is just the first gate.
const Answered answered[] = {
    {1, 0, 0},   {3, 0, 0},    {16, 0, 64},  {17, 0, 64},  {20, 32, 0},  {32, 0, 33},  {33, 0, 33},  {34, 0, 8},
    {35, 0, 0},  {39, 16, 4},  {40, 68, 4},  {48, 0, 12},  {49, 0, 12},  {50, 0, 12},  {64, 0, 30},  {65, 0, 30},
    {67, 16, 4}, {68, 404, 8}, {80, 0, 46},  {81, 0, 46},  {82, 0, 46},  {83, 10, 4},  {96, 0, 12},  {97, 0, 12},
    {98, 0, 12}, {99, 4, 8},   {100, 4, 4},  {101, 0, 4},  {112, 0, 106}, {113, 0, 106}, {114, 0, 106}, {115, 56, 8},
    {116, 8, 4}, {128, 0, 47}, {129, 0, 47}, {130, 0, 47}, {131, 0, 74}, {132, 0, 74}, {133, 0, 74}, {134, 0, 74},
    {135, 20, 2}, {137, 0, 20}, {138, 94, 12}, {139, 0, 32}, {140, 21, 12}, {144, 0, 0}, {145, 0, 0}, {146, 197, 0},
};

// A null result is what sends a message to unsolicited() instead of request(), so a type missing
// from the table gets no reply.
const Answered *answered_type(uint32_t type)
{
    for (const Answered &a : answered)
        if (a.type == type)
            return &a;
    return nullptr;
}

// Two digits a byte with a space before each fourth one after the first: the bytes 1 to 5 give
// "01020304 05".
std::string words_hex(const SimBytes &b)
{
    std::string s;
    char c[4];
    for (size_t i = 0; i < b.size(); i++) {
        if (i > 0 && i % 4 == 0)
            s += ' ';
        std::snprintf(c, sizeof c, "%02x", b[i]);
        s += c;
    }
    return s;
}

// Leaves *out alone on failure. Base 0 lets a command write 16 as 16, 0x10 or 020. A sign is
// refused up front because strtoull would take "-1" and wrap it to a huge value.
bool parse_u32(const std::string &text, uint32_t *out, uint32_t low = 0, uint32_t high = 0xFFFFFFFFu)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || v < low || v > high)
        return false;
    *out = uint32_t(v);
    return true;
}

// The name is tried first; a negative answer means the text names no type, and it is then read as
// a number from 0 to 255.
bool parse_type(const std::string &text, uint32_t *type)
{
    int64_t named = PWC_msg_type_by_name(text.c_str());
    if (named >= 0) {
        *type = uint32_t(named);
        return true;
    }
    return parse_u32(text, type, 0, 255);
}

bool parse_on_off(const std::string &text, bool *on)
{
    if (text == "on" || text == "off") {
        *on = text == "on";
        return true;
    }
    return false;
}

// Two 32-bit halves, the high one first, keep the 64-bit counters big-endian like the other
// fields.
void put64(uint8_t *p, uint64_t v)
{
    be_put32(p, uint32_t(v >> 32));
    be_put32(p + 4, uint32_t(v));
}

// Reads the file to its end, so the last valid line for the key wins. The port base is read when
// the caller passes a place for it; text that is no number becomes 0, which open() replaces with
// the default.
bool read_address(const std::string &file, const char *key, struct in_addr *out, int *port_base)
{
    std::ifstream in(file);
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string name, value;
        if (!(w >> name >> value))
            continue;
        if (name == key && inet_pton(AF_INET, value.c_str(), out) == 1)
            found = true;
        else if (port_base != nullptr && name == "port-base")
            *port_base = std::atoi(value.c_str());
    }
    return found;
}

// What the control commands change in the replies to one message type. one_short and wrong_type
// are used up by a single reply, and a status can be limited to a count; payload, delay and
// silence stay until another command changes them. Restarting the card with "reset" does not clear
// any of them.
struct Override {
    std::optional<uint32_t> status;
    uint32_t status_left = 0;  // 0: every reply
    std::optional<SimBytes> payload;
    uint32_t delay_ms = 0;
    bool silent = false, one_short = false;
    uint32_t wrong_type = NO_TYPE;
};

struct TdmPm {
    uint32_t es = 0, ses = 0, uas = 0, valid = 1;
};
// The members stand in the order of the arguments of "pw-pm", because control() fills the struct
// by position: moving one would put counts in the wrong field of the report. TdmPm and "tdm-pm"
// are tied in the same way.
struct PwPm {
    uint32_t fer = 0, es = 0, ses = 0, uas = 0, fc = 0;
    uint64_t missing = 0, misordered = 0, malformed = 0;
    uint32_t valid = 1;
};
// Groups are made on first mention through operator[], so a group nobody has touched reads as
// being on tunnel 1 with no switches.
struct Group {
    uint32_t active = 1, switches = 0;
};

// A reply waiting to go. The due time, on the sim_now_us clock, matters for delayed_ alone;
// entries in held_ wait for "hold off" whatever it says.
struct Outgoing {
    int64_t due;
    uint8_t sap;
    SimBytes bytes;
};

// The card itself, driven by main's single loop. A datagram goes from receive() to handle(), which
// passes it to request() for an answer or to unsolicited() for a report; take() is where a request
// reads or changes the records. Everything sent leaves through send(). step() does the timed work,
// wake() tells the loop when that is next due, and control() changes the same state from the
// command side. open() must succeed before the others are used.
class Card {
public:
    explicit Card(std::string dir) : dir_(std::move(dir)) {}

    // Returns -1 after a message on stderr when an address is missing or a socket cannot be bound.
    // Both addresses are needed: the card's to bind to, the unit's to send to and to check senders
    // against.
    int open()
    {
        int base = DEFAULT_PORT_BASE;
        struct in_addr unit {}, card {};
        if (!read_address(dir_ + "/sim/udp", "address", &unit, &base)) {
            std::fprintf(stderr, "sim-pwc: no address in %s/sim/udp\n", dir_.c_str());
            return -1;
        }
        if (!read_address(dir_ + "/sim/pwc.conf", "address", &card, nullptr)) {
            std::fprintf(stderr, "sim-pwc: no address in %s/sim/pwc.conf\n", dir_.c_str());
            return -1;
        }
        // Keeps base + LINK_PORT_OFFSET within 16 bits, and also catches the 0 that a "port-base"
        // with no number in it gives.
        if (base <= 0 || base > 65535 - 8)
            base = DEFAULT_PORT_BASE;
        uint16_t port = uint16_t(base + LINK_PORT_OFFSET);
        unit_ = {};
        unit_.sin_family = AF_INET;
        unit_.sin_addr = unit;
        unit_.sin_port = htons(port);
        // Both ends use the same port number, 2449 + 2 = 2451 by default, and differ in address
        // alone; so the card's own address is a copy of the unit's with sin_addr replaced.
        struct sockaddr_in self = unit_;
        self.sin_addr = card;
        fd_ = bound_socket(self);
        struct sockaddr_in other = self;
        // Port 0 lets the system pick a free port. This second socket is the sender while
        // "from-other" is on, and nothing is read from it.
        other.sin_port = 0;
        other_fd_ = bound_socket(other);
        if (fd_ < 0 || other_fd_ < 0) {
            std::perror("sim-pwc: UDP socket");
            return -1;
        }
        // Must come before the first keep-alive, whose first byte tells the unit whether the card
        // still needs its configuration.
        load_state();
        start_us_ = sim_now_us();
        // Counting from the start gives the host a full 30 engine seconds before its silence sets
        // the disruption word. The next line makes the card's own first keep-alive due at once.
        last_host_ka_us_ = start_us_;
        next_ka_us_ = start_us_;
        char a[INET_ADDRSTRLEN], b[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &card, a, sizeof a);
        inet_ntop(AF_INET, &unit, b, sizeof b);
        std::printf("sim-pwc: card %s:%d, unit %s:%d\n", a, port, b, port);
        std::fflush(stdout);
        return 0;
    }
    int fd() const { return fd_; }

    // The time at which step() next has work. It is INT64_MAX with keep-alives off and nothing
    // delayed, so the loop then sleeps until a socket has input. Held replies are left out, since
    // a command and not the clock releases them.
    int64_t wake() const
    {
        int64_t w = ka_on_ ? next_ka_us_ : INT64_MAX;
        for (const Outgoing &o : delayed_)
            w = std::min(w, o.due);
        return w;
    }

    void receive()
    {
        uint8_t buf[65536];
        // Empties the socket in one go: MSG_DONTWAIT makes recvfrom fail once no datagram is left,
        // and that ends the loop. The buffer is larger than a UDP datagram can be, so none arrives
        // cut.
        for (;;) {
            struct sockaddr_in from {};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<struct sockaddr *>(&from), &len);
            if (n < 0)
                return;
            // The sender must match in address and port. An empty datagram is dropped as well,
            // because it has no SAP byte to read below. Dropped datagrams do not show up in "rx".
            if (from.sin_addr.s_addr != unit_.sin_addr.s_addr || from.sin_port != unit_.sin_port || n < 1) {
                dropped_++;
                continue;
            }
            received_++;
            handle(buf[0], SimBytes(buf + 1, buf + n));
        }
    }

    void step()
    {
        int64_t now = sim_now_us();
        if (ka_on_ && now >= next_ka_us_) {
            send_keep_alive();
            // Counted from now and not from the missed due time, so a loop that was held up sends
            // one keep-alive and not a burst to catch up.
            next_ka_us_ = now + sim_engine_us(ka_period_ms_);
        }
        // The index stays put after an erase because the next entry has moved into its place.
        // Replies that are due in the same pass go out in the order they were queued, not by due
        // time.
        for (size_t i = 0; i < delayed_.size();) {
            if (delayed_[i].due <= now) {
                Outgoing o = std::move(delayed_[i]);
                delayed_.erase(delayed_.begin() + long(i));
                send(o.sap, o.bytes);
            } else {
                i++;
            }
        }
    }

    std::string control(const std::string &raw);

private:
    static int bound_socket(const struct sockaddr_in &at)
    {
        // Not bound for address reuse: no socket of another account may bind the card's
        // address and port beside it.
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && bind(fd, reinterpret_cast<const struct sockaddr *>(&at), sizeof at) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // ---- sending

    void send(uint8_t sap, const SimBytes &message)
    {
        // Stops replies, reports and keep-alives alike. What is sent while quiet is lost, not
        // stored, and does not count in sent_.
        if (quiet_)
            return;
        SimBytes d;
        d.reserve(message.size() + 1);
        d.push_back(sap);
        d.insert(d.end(), message.begin(), message.end());
        // The choice of socket changes the source port alone; the destination is the unit in both
        // cases. sent_ counts datagrams the system took whole.
        if (sendto(from_other_ ? other_fd_ : fd_, d.data(), d.size(), 0, reinterpret_cast<const struct sockaddr *>(&unit_),
                   sizeof unit_) == ssize_t(d.size()))
            sent_++;
    }

    // The size in the header counts the payload without the 28 header bytes. It sits at offset 24,
    // where request() and "garbage" later overwrite it to build messages that do not fit.
    static SimBytes message(uint32_t type, uint32_t id, uint32_t is_reply, uint32_t status, const SimBytes &payload)
    {
        SimBytes m(PWC_HEADER_SIZE);
        PWC_MESSAGE_HEADER h{0, PWC_HEADER_VERSION, id, type, is_reply, status, uint32_t(payload.size())};
        PWC_header_encode(h, m.data());
        m.insert(m.end(), payload.begin(), payload.end());
        return m;
    }

    // Id 0, not a reply and status 0: the form of everything the card sends without being asked by
    // an id.
    void report(uint8_t sap, uint32_t type, const SimBytes &payload) { send(sap, message(type, 0, 0, 0, payload)); }

    // 1 is active and 2 standby. The mode is the first letter of the word given to "protection";
    // 'f' follows what the host last sent.
    uint32_t protection() const
    {
        switch (protection_mode_) {
        case 'a': return 1;
        case 's': return 2;
        default: return host_protection_;
        }
    }

    // Worked out afresh on each call from the age of the host's last keep-alive, so it needs no
    // timer and goes back to 0 with the next one that arrives, unless it is forced on.
    uint32_t disruption() const
    {
        return disrupt_forced_ || sim_now_us() - last_host_ka_us_ >= sim_engine_us(DISRUPTION_MS) ? 1 : 0;
    }

    void send_keep_alive()
    {
        // Nine bytes: byte 0 is 1 while the card asks for configuration, bytes 1 to 4 hold the
        // disruption word and bytes 5 to 8 the protection word.
        SimBytes p(9, 0);
        p[0] = configured_ ? 0 : 1;
        be_put32(p.data() + 1, disruption());
        be_put32(p.data() + 5, protection());
        report(SAP_PWC, PWC_MSG_TYPE_KEEP_ALIVE, p);
    }

    // ---- receiving

    void note_rx(uint8_t sap, const SimBytes &m)
    {
        std::ostringstream o;
        o << int(sap) << ' ';
        // Sixteen bytes are enough to read the id at offset 8 and the type at 12, even where the
        // rest of the header is missing. Anything shorter is listed as "SHORT 0".
        if (m.size() >= 16)
            o << sPWC_COMMON_convert_msg_type_text(be_get32(m.data() + 12)) << ' ' << be_get32(m.data() + 8);
        else
            o << "SHORT 0";
        o << ' ' << m.size() << ' ' << words_hex(m);
        rx_.push_back(o.str());
        // The oldest line makes room for the new one; "rx-lost" in the state tells a test that its
        // list has a gap.
        if (rx_.size() > RX_KEPT) {
            rx_.pop_front();
            rx_lost_++;
        }
    }

    // Logs the message before checking it, so "rx" shows malformed ones too. Two things are
    // malformed: fewer bytes than a header, and a header that claims more payload than came.
    void handle(uint8_t sap, const SimBytes &m)
    {
        note_rx(sap, m);
        if (m.size() < PWC_HEADER_SIZE) {
            malformed_++;
            return;
        }
        PWC_MESSAGE_HEADER h;
        PWC_header_decode(m.data(), &h);
        // The length check above keeps this subtraction from wrapping. Bytes beyond the claimed
        // size are tolerated and cut off in the next step.
        if (h.size > m.size() - PWC_HEADER_SIZE) {
            malformed_++;
            return;
        }
        SimBytes payload(m.begin() + PWC_HEADER_SIZE, m.begin() + PWC_HEADER_SIZE + h.size);
        // Replies stop here, before the dispatch, so one can neither refresh the host's keep-alive
        // time nor set off an answer.
        if (h.isReply != 0)
            return;
        if (h.messageType == PWC_MSG_TYPE_KEEP_ALIVE) {
            // A keep-alive of any payload length proves the host alive; the protection word is
            // taken from one of exactly 9 bytes.
            last_host_ka_us_ = sim_now_us();
            if (payload.size() == 9) {
                uint32_t p = be_get32(payload.data() + 5);
                // Anything but 2 is read as active, so a host that sends 0 leaves the card at 1.
                host_protection_ = p == 2 ? 2 : 1;
            }
            host_keep_alives_++;
            return;
        }
        if (const Answered *a = answered_type(h.messageType)) {
            request(sap, h, *a, payload);
            return;
        }
        unsolicited(sap, h.messageType, payload);
    }

    // The periodic requests and the PM expiry: their reports.
    void unsolicited(uint8_t sap, uint32_t type, const SimBytes &payload)
    {
        (void)payload;
        // These answers are reports with id 0, not replies. Most go back to the SAP the request
        // came in on; the 15-minute reports have SAPs of their own.
        switch (type) {
        case PWC_MSG_TYPE_PM_15MIN_EXPIRED:
            pm_15min_reports();
            break;
        case PWC_MSG_TYPE_PM_CURRENT_TDM_REQUEST:
            // One part at least and no last flag: the current counts are not the close of an
            // interval, so "pm-final" has no effect on them.
            split_report(sap, PWC_MSG_TYPE_PM_CURRENT_TDM_REPORT, tdm_pm_elements(), 20, 1, false);
            break;
        case PWC_MSG_TYPE_PM_CURRENT_PW_REQUEST:
            split_report(sap, PWC_MSG_TYPE_PM_CURRENT_PW_REPORT, pw_pm_elements(), 52, 1, false);
            break;
        case PWC_MSG_TYPE_CARD_ALARM_REQUEST: {
            SimBytes p(2, 0);
            be_put16(p.data(), fp_los_ ? 1 : 0);
            report(sap, PWC_MSG_TYPE_CARD_ALARM_REPORT, p);
            break;
        }
        case PWC_MSG_TYPE_TDM_PORT_ALARM_MONITOR_REQUEST: {
            // The first four bytes are kept free for the count, which is known after the loop.
            // With all 16 ports enabled the payload is 4 + 16 x 6 = 100 bytes, so it needs no
            // splitting.
            SimBytes p(4, 0);
            uint32_t n = 0;
            for (uint32_t port = 1; port <= TDM_PORTS; port++) {
                if (!tdm_port_enabled(port))
                    continue;
                uint8_t e[6];
                be_put32(e, port);
                be_put16(e + 4, tdm_alarm_[port]);
                p.insert(p.end(), e, e + 6);
                n++;
            }
            be_put32(p.data(), n);
            report(sap, PWC_MSG_TYPE_TDM_PORT_ALARM_MONITOR_REPORT, p);
            break;
        }
        case PWC_MSG_TYPE_ALARMS_REQUEST_ETH_PORT: {
            SimBytes p(6, 0);
            be_put32(p.data(), 1);
            be_put16(p.data() + 4, eth_alarm_bits());
            report(sap, PWC_MSG_TYPE_ETH_PORT_ALARM_REPORT, p);
            break;
        }
        case PWC_MSG_TYPE_ETH_PORT_ACTUAL_RATE_REQUEST:
            report(sap, PWC_MSG_TYPE_ETH_PORT_ACTUAL_RATE_REPORT, eth_status(1));
            break;
        case PWC_MSG_TYPE_PW_ALARM_MONITOR_REQUEST: {
            SimBytes p(4, 0);
            uint32_t n = 0;
            // A pseudowire record may have any 32-bit id as its key, but the alarm array covers 1
            // to 64, so other ids are passed over.
            for (const auto &[id, record] : records_["pw"]) {
                if (id < 1 || id > PWS)
                    continue;
                uint8_t e[6];
                be_put32(e, id);
                be_put16(e + 4, pw_alarm_[id]);
                p.insert(p.end(), e, e + 6);
                n++;
            }
            be_put32(p.data(), n);
            report(sap, PWC_MSG_TYPE_PW_ALARM_MONITOR_REPORT, p);
            break;
        }
        default:
            break;  // CFG_VALIDATION_STOP and what no card answers
        }
    }

    // Builds and sends the reply to one request. The order of the steps decides what the overrides
    // mean: a forced status comes before take(), so the request then changes no records, while
    // silence and a fixed payload come after it, so the request still takes effect.
    void request(uint8_t sap, const PWC_MESSAGE_HEADER &h, const Answered &a, const SimBytes &req)
    {
        Override &ov = overrides_[h.messageType];
        uint32_t status = 0;
        if (ov.status.has_value()) {
            status = *ov.status;
            // With "status TYPE CODE 2" the count goes from 2 to 1 on the first request and to 0
            // on the second, which ends the override. A count that starts at 0 is not touched and
            // the status stays.
            if (ov.status_left > 0 && --ov.status_left == 0)
                ov.status.reset();
        }
        // The payload keeps its table size when the status is an error; its bytes are then zeros
        // unless a "reply" command set others.
        SimBytes reply(a.reply_size, 0);
        if (status == 0) {
            if (req.size() < a.request_size)
                status = PWC_STATUS_AGENT_BAD_ARGUMENT;
            else
                status = take(h.messageType, req, &reply);
        }
        if (ov.payload.has_value())
            reply = *ov.payload;
        // Leaves before the two one-time overrides below, so a pending "short" or "wrong-type"
        // waits for the next reply that is really sent.
        if (ov.silent)
            return;
        uint32_t type = h.messageType;
        if (ov.wrong_type != NO_TYPE) {
            type = ov.wrong_type;
            ov.wrong_type = NO_TYPE;
        }
        SimBytes m = message(type, h.requestId, 1, status, reply);
        if (ov.one_short) {
            ov.one_short = false;
            // With no payload to shorten, the header itself loses its last byte. Otherwise the
            // size field is lowered along with the data, so header and length still agree: a
            // 32-byte reply goes out as 31 bytes under a header that says 31.
            if (reply.empty()) {
                m.resize(PWC_HEADER_SIZE - 1);
            } else {
                be_put32(m.data() + 24, uint32_t(reply.size() - 1));
                m.pop_back();
            }
        }
        Outgoing o{sim_now_us() + sim_engine_us(ov.delay_ms), sap, std::move(m)};
        // Holding comes before the delay: a reply caught by "hold on" goes out at "hold off"
        // without waiting for its delay.
        if (hold_)
            held_.push_back(std::move(o));
        else if (ov.delay_ms > 0)
            delayed_.push_back(std::move(o));
        else
            send(o.sap, o.bytes);
        // The switch happens after the reply has been handed on, so the unit normally sees the
        // reply before the report. A held or delayed reply arrives after it. With a forced error
        // status or "silent" the group does not switch.
        if (h.messageType == PWC_MSG_TYPE_PSN_TUNNEL_GROUP_SWITCH_TO_STANDBY && status == 0 && req.size() >= 4) {
            uint32_t id = be_get32(req.data());
            Group &g = groups_[id];
            g.active = g.active == 1 ? 2 : 1;
            g.switches++;
            switched(id);
        }
    }

    // ---- the card's records and answers

    static const Family *family_of(uint32_t type)
    {
        // Finds the family by any of its four operations. A null result means the type has no
        // records of its own and take() goes on to its switch.
        for (const Family &f : families)
            if (f.create == type || f.validate == type || f.remove == type || f.modify == type)
                return &f;
        return nullptr;
    }

    // The caller has checked that the request is at least key_width bytes long. A width of 0 gives
    // key 0, so such a family holds a single record.
    static uint32_t key_of(const Family &f, const SimBytes &req)
    {
        if (f.key_width == 4)
            return be_get32(req.data());
        if (f.key_width == 2)
            return be_get16(req.data());
        return 0;
    }

    // Applies a request to the card's state and fills its reply; the reply's status.
    uint32_t take(uint32_t type, const SimBytes &req, SimBytes *reply)
    {
        if (const Family *f = family_of(type)) {
            if ((f->size != 0 && req.size() != f->size) || req.size() < size_t(f->key_width))
                return PWC_STATUS_AGENT_BAD_ARGUMENT;
            auto &held = records_[f->name];
            uint32_t key = key_of(*f, req);
            // Compares the whole request with the stored one, byte for byte, and changes nothing.
            // A record that is missing fails in the same way as one that differs.
            if (type == f->validate) {
                auto it = held.find(key);
                return it != held.end() && it->second == req ? 0 : PWC_STATUS_AGENT_VALIDATION_FAILED;
            }
            // Deleting a key that is not held succeeds too. Creating and modifying are the same
            // step: the new bytes replace the old record whole, and a modify for an unknown key
            // adds it.
            if (type == f->remove)
                held.erase(key);
            else
                held[key] = req;
            // Set before save_state() so that the file gets the flag together with the record.
            if (type == PWC_MSG_TYPE_SET_CARD_CONFIG)
                configured_ = true;
            save_state();
            return 0;
        }
        switch (type) {
        case PWC_MSG_TYPE_TDM_PORT_CLEAR_ALL_LOOPBACKS:
            records_["tdm-loopback"].clear();
            save_state();
            break;
        case PWC_MSG_TYPE_GET_CARD_STATUS:
            be_put16(reply->data() + 10, SW_MAJOR);
            be_put16(reply->data() + 12, SW_MINOR);
            be_put32(reply->data() + 14, INTERNAL_SW_VERSION);
            be_put16(reply->data() + 18, FPGA_VERSION);
            be_put32(reply->data() + 24, protection());
            // sim_engine_us(1000) is the length of one engine second on the clock, so this is the
            // uptime in engine seconds. The bytes not written here stay 0.
            be_put32(reply->data() + 28, uint32_t((sim_now_us() - start_us_) / sim_engine_us(1000)));
            break;
        case PWC_MSG_TYPE_GET_TDM_PORT_STATUS: {
            uint32_t port = be_get32(req.data());
            be_put32(reply->data(), port);
            be_put32(reply->data() + 4, tdm_port_enabled(port) ? 1 : 0);
            // The port comes from the request unchecked, so the range test protects the array; a
            // port outside 1 to 16 is answered with no alarms.
            be_put32(reply->data() + 8, port >= 1 && port <= TDM_PORTS ? tdm_alarm_[port] : 0);
            be_put32(reply->data() + 12, field(records_["tdm-loopback"], port, 4));
            break;
        }
        case PWC_MSG_TYPE_GET_TDM_PORT_CAS_CODES:
            be_put32(reply->data(), be_get32(req.data()));
            // A fixed pattern that lets a test tell channels and directions apart: channel 17 gets
            // 1 and 14. The 32 pairs after the port word make 68 bytes.
            for (size_t ch = 0; ch < 32; ch++) {
                (*reply)[4 + 2 * ch] = uint8_t(ch % 16);
                (*reply)[5 + 2 * ch] = uint8_t(15 - ch % 16);
            }
            break;
        case PWC_MSG_TYPE_GET_ETH_PORT_STATUS:
            *reply = eth_status(be_get32(req.data()));
            break;
        case PWC_MSG_TYPE_GET_ETH_PORT_STATISTICS: {
            uint32_t clear = be_get32(req.data() + 4);
            be_put32(reply->data(), be_get32(req.data()));
            eth_reads_++;
            // The counters grow with each read so that a test can see a fresh answer. Before the
            // first clear the second read gives 1 x 1000 + 2 = 1002 for counter 0; after a clear
            // the next read gives 1. The port word and 50 counters make 404 bytes.
            for (uint64_t i = 0; i < 50; i++)
                put64(reply->data() + 4 + 8 * i, eth_cleared_ ? eth_reads_ * (i + 1) : (i + 1) * 1000 + eth_reads_ * (i + 1));
            // Clearing comes after the reply is filled, so the reply that asks for the clear still
            // carries the old values.
            if (clear == 1) {
                eth_cleared_ = true;
                eth_reads_ = 0;
            }
            break;
        }
        case PWC_MSG_TYPE_GET_PSN_TUNNEL_STATUS: {
            auto &t = records_["tunnel"];
            auto it = t.find(be_get32(req.data()));
            if (it != t.end())
                std::copy(it->second.begin() + 31, it->second.begin() + 37, reply->begin());
            // The word is 0 for a tunnel the card holds and 1 for one it does not; the six bytes
            // before it are then zeros.
            be_put32(reply->data() + 6, it != t.end() ? 0 : 1);
            break;
        }
        case PWC_MSG_TYPE_GET_PSN_TUNNEL_GROUP_STATISTICS: {
            Group &g = groups_[be_get32(req.data())];
            be_put32(reply->data(), g.switches);
            if (be_get32(req.data() + 4) == 1)
                g.switches = 0;
            break;
        }
        case PWC_MSG_TYPE_GET_PSN_TUNNEL_GROUP_STATUS:
            be_put32(reply->data(), groups_[be_get32(req.data())].active == 1 ? 1 : 0);
            break;
        case PWC_MSG_TYPE_GET_PW_STATISTICS: {
            uint32_t id = be_get32(req.data());
            uint64_t &reads = pw_reads_[id];
            reads++;
            // Pseudowire 5 on its second read gives 5002 for the first counter and 5014 for the
            // seventh. Unlike the port's counters, a clear sets the reads back to 0 but leaves the
            // id x 1000 in place.
            for (uint64_t i = 0; i < 7; i++)
                put64(reply->data() + 8 * i, uint64_t(id) * 1000 + reads * (i + 1));
            if (be_get32(req.data() + 4) == 1)
                reads = 0;
            break;
        }
        case PWC_MSG_TYPE_GET_PW_STATUS: {
            uint32_t id = be_get32(req.data());
            // Up means the record is held and no alarm bit is set. An id above 64 has no alarm
            // entry, so the record alone decides; the test before the index keeps the access
            // inside the array.
            bool up = records_["pw"].count(id) != 0 && (id > PWS || pw_alarm_[id] == 0);
            be_put32(reply->data(), id);
            be_put32(reply->data() + 4, up ? 1 : 0);
            break;
        }
        case PWC_MSG_TYPE_GET_LOCAL_REMOTE_MEP: {
            uint16_t ma = be_get16(req.data());
            be_put16(reply->data(), ma);
            auto &mas = records_["soam-ma"];
            auto it = mas.find(ma);
            if (it != mas.end()) {
                std::copy(it->second.begin() + 54, it->second.begin() + 58, reply->begin() + 2);
                // The last two bytes are the id from the request, so each answer has its own
                // address: id 0x0102 gives 02:50:57:00:01:02. A leading 02 marks an address as
                // locally administered. An id that is not held gets the id back and zeros.
                const uint8_t mac[6] = {0x02, 0x50, 0x57, 0x00, uint8_t(ma >> 8), uint8_t(ma)};
                std::copy(mac, mac + 6, reply->begin() + 14);
            }
            break;
        }
        case PWC_MSG_TYPE_SEND_LINK_TRACE:
            // The request is kept whole, since the later status query builds its answer from the
            // TTL and the address in it. A new trace for the same id replaces the old one.
            link_traces_[be_get16(req.data())] = req;
            break;
        case PWC_MSG_TYPE_GET_LINK_TRACE_STATUS: {
            auto it = link_traces_.find(be_get16(req.data()));
            if (it == link_traces_.end())
                break;
            // Two entries of eight bytes follow at offsets 14 and 22: a made-up hop, then the
            // address at bytes 6 to 11 of the request. Each has a TTL lowered by one more, not
            // below 0: a trace sent with 64 shows 63 and 62.
            uint32_t ttl = be_get32(it->second.data() + 16);
            be_put16(reply->data() + 12, 2);
            const uint8_t hop[6] = {0x02, 0x50, 0x57, 0x00, 0x00, 0x01};
            (*reply)[14] = 0x40;
            (*reply)[15] = uint8_t(ttl > 1 ? ttl - 1 : 0);
            std::copy(hop, hop + 6, reply->begin() + 16);
            (*reply)[22] = 0x20;
            (*reply)[23] = uint8_t(ttl > 2 ? ttl - 2 : 0);
            std::copy(it->second.begin() + 6, it->second.begin() + 12, reply->begin() + 24);
            break;
        }
        case PWC_MSG_TYPE_SEND_LOOPBACK:
            loopbacks_[be_get16(req.data())] = be_get32(req.data() + 12);
            break;
        case PWC_MSG_TYPE_GET_LOOPBACK_STATUS: {
            // The same number is put in both words, so every loopback message asked for counts as
            // answered. An id with no loopback sent gives 0.
            uint32_t n = loopbacks_[be_get16(req.data())];
            be_put32(reply->data() + 12, n);
            be_put32(reply->data() + 16, n);
            break;
        }
        default:
            break;  // CFG_VALIDATION_START, CFG_VALIDATION_FINISH, GET_CLOCK_1588_STATUS: zeros
        }
        return 0;
    }

    // The word at an offset of a stored record. A missing or too short record gives 0, the same as
    // a stored 0, so a caller that must tell them apart has to look for the key itself, as
    // eth_status() does.
    static uint32_t field(const std::map<uint32_t, SimBytes> &held, uint32_t key, size_t at)
    {
        auto it = held.find(key);
        return it != held.end() && it->second.size() >= at + 4 ? be_get32(it->second.data() + at) : 0;
    }

    // Enabled means the word at offset 12 of the port's record is exactly 1; a port that was not
    // configured counts as disabled.
    bool tdm_port_enabled(uint32_t port) { return field(records_["tdm-port"], port, 12) == 1; }

    bool eth_enabled() { return field(records_["eth-port"], 1, 4) == 1; }

    // A value set by command wins. Otherwise the link-down bit, 2, follows the configuration of
    // the port.
    uint16_t eth_alarm_bits()
    {
        if (eth_alarm_.has_value())
            return *eth_alarm_;
        return eth_enabled() ? 0 : 2;
    }

    // The port number asked for is echoed, but the values are those of port 1. Before any
    // configuration the duplex is 2 and the rate code 3. The link word is 1 when the port is
    // enabled and bit 2 of the alarms is clear, so an alarm set by command takes the link down
    // here too.
    SimBytes eth_status(uint32_t port)
    {
        SimBytes s(16, 0);
        auto &held = records_["eth-port"];
        uint32_t duplex = held.count(1) != 0 ? field(held, 1, 12) : 2;
        uint32_t rate = eth_rate_ != 0 ? eth_rate_ : held.count(1) != 0 ? field(held, 1, 16) : 3;
        be_put32(s.data(), port);
        be_put32(s.data() + 4, eth_enabled() && (eth_alarm_bits() & 2) == 0 ? 1 : 0);
        be_put32(s.data() + 8, duplex);
        be_put32(s.data() + 12, rate);
        return s;
    }

    // Elements of a PM report in messages that fit a datagram, in at least `parts` of them:
    // each "last flag, count, elements", the last flag set on the final one when `last`.
    void split_report(uint8_t sap, uint32_t type, const std::vector<SimBytes> &elements, size_t element_size,
                      size_t parts, bool last)
    {
        // For 52-byte elements (1400 - 1 - 28 - 8) / 52 gives 26 a message. All 64 pseudowires
        // then need 3 messages, with 22, 22 and 20 elements.
        const size_t fit = (MAX_DATAGRAM - 1 - PWC_HEADER_SIZE - 8) / element_size;
        // The final 1 makes an empty list go out as one message with count 0, so the unit gets an
        // answer. Asking for more parts than there are elements gives trailing messages with count
        // 0.
        parts = std::max<size_t>({parts, (elements.size() + fit - 1) / fit, 1});
        size_t per = (elements.size() + parts - 1) / parts, at = 0;
        for (size_t part = 0; part < parts; part++) {
            size_t count = std::min(per, elements.size() - at);
            SimBytes p(8, 0);
            be_put32(p.data(), last && part + 1 == parts ? 1 : 0);
            be_put32(p.data() + 4, uint32_t(count));
            for (size_t i = 0; i < count; i++)
                p.insert(p.end(), elements[at + i].begin(), elements[at + i].end());
            at += count;
            report(sap, type, p);
        }
    }

    // One 20-byte element, five words, for each enabled port; the size must match the one the
    // callers pass to split_report(). The counts set for a disabled port are kept and appear once
    // it is enabled.
    std::vector<SimBytes> tdm_pm_elements()
    {
        std::vector<SimBytes> elements;
        for (uint32_t port = 1; port <= TDM_PORTS; port++) {
            if (!tdm_port_enabled(port))
                continue;
            const TdmPm &v = tdm_pm_[port];
            SimBytes e(20, 0);
            be_put32(e.data(), port);
            be_put32(e.data() + 4, v.es);
            be_put32(e.data() + 8, v.ses);
            be_put32(e.data() + 12, v.uas);
            be_put32(e.data() + 16, v.valid);
            elements.push_back(std::move(e));
        }
        return elements;
    }

    // An element is 52 bytes: six words, three 64-bit counts and the valid word. The id check
    // keeps the index into pw_pm_ in range, as any 32-bit key may be in the records.
    std::vector<SimBytes> pw_pm_elements()
    {
        std::vector<SimBytes> elements;
        for (const auto &[id, record] : records_["pw"]) {
            if (id < 1 || id > PWS)
                continue;
            const PwPm &v = pw_pm_[id];
            SimBytes e(52, 0);
            be_put32(e.data(), id);
            be_put32(e.data() + 4, v.fer);
            be_put32(e.data() + 8, v.es);
            be_put32(e.data() + 12, v.ses);
            be_put32(e.data() + 16, v.uas);
            be_put32(e.data() + 20, v.fc);
            put64(e.data() + 24, v.missing);
            put64(e.data() + 32, v.misordered);
            put64(e.data() + 40, v.malformed);
            be_put32(e.data() + 48, v.valid);
            elements.push_back(std::move(e));
        }
        return elements;
    }

    // The 15-minute reports that answer PM_15MIN_EXPIRED: to the TDM ports and to the
    // pseudowires.
    void pm_15min_reports()
    {
        // Both reports go out even when there is nothing to list. With "pm-final off" no part has
        // the last flag, so the unit sees a series that does not end.
        split_report(SAP_TDM_PORTS, PWC_MSG_TYPE_PM_15MIN_TDM_REPORT, tdm_pm_elements(), 20, pm_parts_, pm_final_);
        split_report(SAP_PWS, PWC_MSG_TYPE_PM_15MIN_PW_REPORT, pw_pm_elements(), 52, pm_parts_, pm_final_);
    }

    // Sends the group and the tunnel it is now on. The caller must have updated the group first.
    void switched(uint32_t group)
    {
        SimBytes p(8, 0);
        be_put32(p.data(), group);
        be_put32(p.data() + 4, groups_[group].active);
        report(SAP_TUNNEL_GROUPS, PWC_MSG_TYPE_PSN_TUNNEL_GROUP_PROTECTION_SWITCHED, p);
    }

    // ---- what outlives the program

    void save_state()
    {
        // Called after each change to the records or to the configured flag, which are all the
        // file holds. Alarms, PM counts, overrides and group states start afresh with the program.
        std::string path = dir_ + "/sim/pwc.state", tmp = path + ".new";
        {
            std::ofstream out(tmp, std::ios::trunc);
            out << "configured " << (configured_ ? 1 : 0) << "\n";
            for (const Family &f : families)
                for (const auto &[key, bytes] : records_[f.name])
                    out << "record " << f.name << ' ' << key << ' ' << sim_hex(bytes) << "\n";
            if (!out)
                return;
        }
        // The block above has ended, so the stream is closed and its text written out before the
        // new file takes the old one's name.
        std::rename(tmp.c_str(), path.c_str());
    }

    void load_state()
    {
        // Without a file the card starts with no records and unconfigured. A line with a bad key,
        // bad hex or a family not in the table is skipped, and the rest still load.
        std::ifstream in(dir_ + "/sim/pwc.state");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream w(line);
            std::string what, name, key, hex;
            w >> what;
            uint32_t k = 0;
            SimBytes bytes;
            if (what == "configured" && (w >> key))
                configured_ = key == "1";
            else if (what == "record" && (w >> name >> key >> hex) && parse_u32(key, &k) && sim_unhex(hex, &bytes))
                for (const Family &f : families)
                    if (name == f.name)
                        records_[f.name][k] = bytes;
        }
    }

    // Drops what the unit configured and the read counters, and restarts the clocks, so a
    // keep-alive asking for configuration is due at once. What a test set by command stays:
    // overrides, alarm bits, PM counts, the protection mode and held replies. Saving at the end
    // keeps the old records from coming back at the next start.
    void reset()
    {
        records_.clear();
        configured_ = false;
        groups_.clear();
        link_traces_.clear();
        loopbacks_.clear();
        pw_reads_.clear();
        eth_reads_ = 0;
        eth_cleared_ = false;
        start_us_ = sim_now_us();
        last_host_ka_us_ = start_us_;
        next_ka_us_ = start_us_;
        save_state();
    }

    std::string state_text()
    {
        std::ostringstream o;
        o << "configured " << (configured_ ? 1 : 0) << "\n";
        if (ka_on_)
            o << "keepalive " << ka_period_ms_ << "\n";
        else
            o << "keepalive off\n";
        o << "disrupt " << (disrupt_forced_ ? "on" : "off") << "\n";
        o << "disruption " << disruption() << "\n";
        // Shows the setting and then the word it leads to, such as "follow 2" while the host
        // reports standby.
        o << "protection " << (protection_mode_ == 'a' ? "active" : protection_mode_ == 's' ? "standby" : "follow") << ' '
          << protection() << "\n";
        o << "host-protection " << host_protection_ << "\n";
        o << "host-keepalives " << host_keep_alives_ << "\n";
        o << "uptime " << (sim_now_us() - start_us_) / sim_engine_us(1000) << "\n";
        o << "received " << received_ << "\n";
        o << "malformed " << malformed_ << "\n";
        o << "dropped " << dropped_ << "\n";
        o << "sent " << sent_ << "\n";
        o << "held " << held_.size() << "\n";
        o << "rx-lost " << rx_lost_ << "\n";
        o << "quiet " << (quiet_ ? "on" : "off") << "\n";
        o << "from-other " << (from_other_ ? "on" : "off") << "\n";
        o << ".\n";
        return o.str();
    }

    std::string dir_;
    int fd_ = -1, other_fd_ = -1;
    struct sockaddr_in unit_ {};
    bool configured_ = false;
    // Family name, then the key from key_of(), then the whole request as it came. Keeping the raw
    // bytes is what lets a validate be a plain comparison, and the offsets used with field() are
    // offsets into the request.
    std::map<std::string, std::map<uint32_t, SimBytes>> records_;
    bool ka_on_ = true;
    uint32_t ka_period_ms_ = KEEP_ALIVE_MS;
    // Times on the sim_now_us clock.
    int64_t next_ka_us_ = 0, last_host_ka_us_ = 0, start_us_ = 0;
    uint32_t host_protection_ = 1;
    char protection_mode_ = 'f';  // follow, active, standby
    bool disrupt_forced_ = false, quiet_ = false, from_other_ = false, hold_ = false;
    std::map<uint32_t, Override> overrides_;
    std::vector<Outgoing> delayed_, held_;
    std::deque<std::string> rx_;
    uint64_t received_ = 0, malformed_ = 0, dropped_ = 0, sent_ = 0, rx_lost_ = 0, host_keep_alives_ = 0;
    // Indexed by port number from 1, hence the extra entry; pw_alarm_ and the two PM arrays are
    // laid out in the same way.
    uint16_t tdm_alarm_[TDM_PORTS + 1] = {};
    uint16_t pw_alarm_[PWS + 1] = {};
    // Empty means the bits follow the configuration. It is optional because 0, no alarms, is a
    // value a command may set.
    std::optional<uint16_t> eth_alarm_;
    // 0 means the configured rate, which is why "eth-rate" does not accept 0.
    uint32_t eth_rate_ = 0;
    bool fp_los_ = false;
    TdmPm tdm_pm_[TDM_PORTS + 1];
    PwPm pw_pm_[PWS + 1];
    bool pm_final_ = true;
    uint32_t pm_parts_ = 1;
    std::map<uint32_t, Group> groups_;
    std::map<uint32_t, SimBytes> link_traces_;
    std::map<uint32_t, uint32_t> loopbacks_;
    std::map<uint32_t, uint64_t> pw_reads_;
    uint64_t eth_reads_ = 0;
    bool eth_cleared_ = false;
};

// Runs one control line and returns the text to send back, ending in a newline. A command checks
// all its words before it changes the card, so a line answered with an error leaves the state as
// it was.
std::string Card::control(const std::string &raw)
{
    std::string line = raw;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    auto usage = [](const char *text) { return std::string("error usage: ") + text + "\n"; };
    const std::string ok = "ok\n";
    if (w.empty())
        return "error empty command\n";
    const std::string &cmd = w[0];
    size_t n = w.size();
    bool on = false;
    uint32_t a = 0, b = 0, type = 0;
    if (cmd == "state" && n == 1)
        return state_text();
    if (cmd == "rx" && n == 1) {
        std::string out;
        for (const std::string &r : rx_)
            out += r + "\n";
        // Reading the list empties it, so a test sees each message once. The lost count is not
        // reset.
        rx_.clear();
        return out + ".\n";
    }
    if (cmd == "tables" && n == 1) {
        std::string out;
        for (const Family &f : families)
            for (const auto &[key, bytes] : records_[f.name])
                out += std::string(f.name) + ' ' + std::to_string(key) + ' ' + sim_hex(bytes) + "\n";
        return out + ".\n";
    }
    if (cmd == "reset" && n == 1) {
        reset();
        return ok;
    }
    if (cmd == "configured") {
        if (n != 2 || !parse_on_off(w[1], &on))
            return usage("configured on|off");
        configured_ = on;
        save_state();
        return ok;
    }
    if (cmd == "keepalive") {
        if (n == 2 && parse_on_off(w[1], &on)) {
            // Coming back from silence makes a keep-alive due at once; "on" while already on
            // leaves the schedule alone.
            if (on && !ka_on_)
                next_ka_us_ = sim_now_us();
            ka_on_ = on;
            return ok;
        }
        if (n != 2 || !parse_u32(w[1], &a, 1, 3600000))
            return usage("keepalive on|off|MS");
        ka_period_ms_ = a;
        ka_on_ = true;
        // A shorter period pulls the next keep-alive forward, a longer one starts after the one
        // already planned. If that is 8 engine seconds away, "keepalive 1000" brings it to 1
        // second and "keepalive 20000" leaves it at 8.
        next_ka_us_ = std::min(next_ka_us_, sim_now_us() + sim_engine_us(a));
        return ok;
    }
    if (cmd == "disrupt") {
        if (n != 2 || !parse_on_off(w[1], &on))
            return usage("disrupt on|off");
        disrupt_forced_ = on;
        return ok;
    }
    if (cmd == "protection") {
        if (n != 2 || (w[1] != "active" && w[1] != "standby" && w[1] != "follow"))
            return usage("protection active|standby|follow");
        protection_mode_ = w[1][0];
        return ok;
    }
    if (cmd == "status") {
        // N must be at least 1, because a stored count of 0 stands for every reply.
        if ((n != 3 && n != 4) || !parse_type(w[1], &type) || !parse_u32(w[2], &a) ||
            (n == 4 && !parse_u32(w[3], &b, 1)))
            return usage("status TYPE CODE [N]");
        Override &ov = overrides_[type];
        if (a == 0)
            ov.status.reset();
        else
            ov.status = a;
        ov.status_left = n == 4 ? b : 0;
        return ok;
    }
    if (cmd == "reply") {
        SimBytes bytes;
        // "default" is tested before the hex is parsed. The limit keeps the datagram within the
        // link's size: 1300 + 28 + 1 = 1329 bytes.
        if (n != 3 || !parse_type(w[1], &type) || (w[2] != "default" && (!sim_unhex(w[2], &bytes) || bytes.size() > 1300)))
            return usage("reply TYPE HEX|default");
        if (w[2] == "default")
            overrides_[type].payload.reset();
        else
            overrides_[type].payload = bytes;
        return ok;
    }
    if (cmd == "delay") {
        if (n != 3 || !parse_type(w[1], &type) || !parse_u32(w[2], &a, 0, 3600000))
            return usage("delay TYPE MS");
        // Applies to replies made from now on; one already waiting keeps the time it was given.
        overrides_[type].delay_ms = a;
        return ok;
    }
    if (cmd == "silent") {
        if (n != 3 || !parse_type(w[1], &type) || !parse_on_off(w[2], &on))
            return usage("silent TYPE on|off");
        overrides_[type].silent = on;
        return ok;
    }
    if (cmd == "short") {
        if (n != 2 || !parse_type(w[1], &type))
            return usage("short TYPE");
        overrides_[type].one_short = true;
        return ok;
    }
    if (cmd == "wrong-type") {
        if (n != 3 || !parse_type(w[1], &type) || !parse_type(w[2], &a))
            return usage("wrong-type TYPE OTHER");
        overrides_[type].wrong_type = a;
        return ok;
    }
    if (cmd == "hold") {
        if (n != 2 || !parse_on_off(w[1], &on))
            return usage("hold on|off");
        hold_ = on;
        if (!on) {
            std::vector<Outgoing> out;
            // Sent in the order the requests came. If the card is quiet at this point send() drops
            // them, and they are gone.
            out.swap(held_);
            for (Outgoing &o : out)
                send(o.sap, o.bytes);
        }
        return ok;
    }
    if (cmd == "send") {
        SimBytes bytes;
        if ((n != 3 && n != 4) || !parse_u32(w[1], &a, 0, 255) || !parse_type(w[2], &type) ||
            (n == 4 && (!sim_unhex(w[3], &bytes) || bytes.size() > 1300)))
            return usage("send SAP TYPE [HEX]");
        report(uint8_t(a), type, bytes);
        return ok;
    }
    if (cmd == "tdm-alarm") {
        if (n != 3 || !parse_u32(w[1], &a, 1, TDM_PORTS) || !parse_u32(w[2], &b, 0, 0xFFFF))
            return usage("tdm-alarm PORT BITS");
        // Setting the bits a port already has sends nothing. The report goes out even for a port
        // that is disabled, which the monitor report would leave out.
        if (tdm_alarm_[a] != b) {
            tdm_alarm_[a] = uint16_t(b);
            SimBytes p(6, 0);
            be_put32(p.data(), a);
            be_put16(p.data() + 4, uint16_t(b));
            report(SAP_TDM_PORTS, PWC_MSG_TYPE_TDM_PORT_ALARM_REPORT, p);
        }
        return ok;
    }
    if (cmd == "pw-alarm") {
        if (n != 3 || !parse_u32(w[1], &a, 1, PWS) || !parse_u32(w[2], &b, 0, 0xFFFF))
            return usage("pw-alarm ID BITS");
        // As for the TDM ports; no pseudowire record is needed. The bits also decide whether the
        // pseudowire's status says up.
        if (pw_alarm_[a] != b) {
            pw_alarm_[a] = uint16_t(b);
            SimBytes p(6, 0);
            be_put32(p.data(), a);
            be_put16(p.data() + 4, uint16_t(b));
            report(SAP_PWS, PWC_MSG_TYPE_PW_ALARM_REPORT, p);
        }
        return ok;
    }
    if (cmd == "eth-alarm") {
        if (n == 2 && w[1] == "auto") {
            eth_alarm_.reset();
            return ok;
        }
        if (n != 2 || !parse_u32(w[1], &a, 0, 0xFFFF))
            return usage("eth-alarm BITS|auto");
        // No report is sent here, unlike for the other two alarms: the unit learns of the bits
        // when it next asks.
        eth_alarm_ = uint16_t(a);
        return ok;
    }
    if (cmd == "eth-rate") {
        if (n == 2 && w[1] == "auto") {
            eth_rate_ = 0;
            return ok;
        }
        if (n != 2 || !parse_u32(w[1], &a, 1))
            return usage("eth-rate CODE|auto");
        eth_rate_ = a;
        return ok;
    }
    if (cmd == "fp-los") {
        if (n != 2 || !parse_on_off(w[1], &on))
            return usage("fp-los on|off");
        fp_los_ = on;
        return ok;
    }
    if (cmd == "switch") {
        if (n != 3 || !parse_u32(w[1], &a, 1, GROUPS) || !parse_u32(w[2], &b, 1, 2))
            return usage("switch GROUP 1|2");
        Group &g = groups_[a];
        // Counts real changes only, but the report below goes out even when the group is already
        // on that tunnel, so a test can repeat it.
        if (g.active != b)
            g.switches++;
        g.active = b;
        switched(a);
        return ok;
    }
    if (cmd == "tdm-pm") {
        // The last value is the default for VALID. The word count is checked first, so with 6
        // words the loop ends at v[3].
        uint32_t v[4] = {0, 0, 0, 1};
        bool good = (n == 5 || n == 6) && parse_u32(w[1], &a, 1, TDM_PORTS);
        for (size_t i = 2; good && i < n; i++)
            good = parse_u32(w[i], &v[i - 2]);
        if (!good)
            return usage("tdm-pm PORT ES SES UAS [VALID]");
        tdm_pm_[a] = {v[0], v[1], v[2], v[3]};
        return ok;
    }
    if (cmd == "pw-pm") {
        // Nine values in the order of PwPm's members, VALID defaulting to 1. Each is parsed as 32
        // bits, though the last three counts travel as 64.
        uint32_t v[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
        bool good = (n == 10 || n == 11) && parse_u32(w[1], &a, 1, PWS);
        for (size_t i = 2; good && i < n; i++)
            good = parse_u32(w[i], &v[i - 2]);
        if (!good)
            return usage("pw-pm ID FER ES SES UAS FC MISSING MISORDERED MALFORMED [VALID]");
        pw_pm_[a] = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
        return ok;
    }
    if (cmd == "pm-final") {
        if (n == 2 && parse_on_off(w[1], &on)) {
            pm_final_ = on;
            return ok;
        }
        if (n != 3 || w[1] != "parts" || !parse_u32(w[2], &a, 1, 16))
            return usage("pm-final on|off|parts N");
        pm_parts_ = a;
        return ok;
    }
    if (cmd == "quiet") {
        // "quiet" without a word means on.
        if (n == 1) {
            quiet_ = true;
            return ok;
        }
        if (n != 2 || !parse_on_off(w[1], &on))
            return usage("quiet on|off");
        quiet_ = on;
        return ok;
    }
    if (cmd == "garbage") {
        if (n != 2 || (w[1] != "short" && w[1] != "oversize"))
            return usage("garbage short|oversize");
        // A proper message with 4 payload bytes, then spoilt: "short" cuts it to 27 bytes, less
        // than a header, and "oversize" claims 1000 bytes where 4 follow.
        SimBytes m = message(PWC_MSG_TYPE_GET_CARD_STATUS, 0, 1, 0, SimBytes(4, 0xA5));
        if (w[1] == "short")
            m.resize(PWC_HEADER_SIZE - 1);
        else
            be_put32(m.data() + 24, 1000);
        send(SAP_PWC, m);
        return ok;
    }
    if (cmd == "from-other") {
        if (n != 2 || !parse_on_off(w[1], &on))
            return usage("from-other on|off");
        from_other_ = on;
        return ok;
    }
    if (cmd == "flood") {
        if (n != 2 || !parse_u32(w[1], &a, 1, 100000))
            return usage("flood N");
        // Sends without a pause; the loop serves nothing else until the last one is out.
        for (uint32_t i = 0; i < a; i++)
            report(SAP_PWC, UNASSIGNED_TYPE, {});
        return ok;
    }
    return "error unknown command: " + line + "\n";
}

}  // namespace

// Exits with 2 for wrong usage and 1 when the card or its control socket cannot be set up. The
// card is opened first, so a control socket exists only for a card that has its addresses and
// state.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sim-pwc DIR\n");
        return 2;
    }
    sim_catch_stop_signals();
    Card card(argv[1]);
    if (card.open() != 0)
        return 1;
    // DIR/sim/pwc.start: control lines taken before the first message goes out (a card that
    // is silent from its start).
    std::ifstream start(std::string(argv[1]) + "/sim/pwc.start");
    // The answers are thrown away, so a mistyped line in this file is passed over without a
    // message.
    for (std::string line; std::getline(start, line);)
        if (!line.empty())
            card.control(line);
    SimControl ctl;
    if (ctl.open(std::string(argv[1]) + "/sim/pwc.ctl") != 0) {
        std::perror("sim-pwc: control socket");
        return 1;
    }
    std::vector<struct pollfd> fds;
    while (!sim_stop_requested()) {
        // Timed work comes before the wait, so wake() then gives a time still to come and the
        // first keep-alive goes out on the first pass.
        card.step();
        if (!ctl.wait(card.fd(), card.wake(), &fds))
            break;
        // Entry 0 is the card's socket and the control entries start at 1. Datagrams are taken
        // before commands, so an "rx" served in this pass includes what had already arrived.
        if (fds[0].revents & POLLIN)
            card.receive();
        ctl.serve(fds, 1, [&](const std::string &line) { return card.control(line); });
    }
    return 0;
}
