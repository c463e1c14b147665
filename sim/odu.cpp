// sim-odu: the outdoor unit at the far end of the unit's IF cable, on the "/dev/rfu" pty (the
// line sim-line keeps for the unit when it runs: a sim-odu started again on it powers up and
// asks for the link with a SABM).
// It speaks the outdoor unit's message protocol over the line's framing: parameter GET and
// SET messages, keep-alives and alarms on the reliable link (link 0), fast general messages,
// ATPC frames and the protection mute frames on the connectionless link (link 1), the FPGA
// upload dialogue and the bootloader that takes new software as S-record lines.
//
//   sim-odu DIR
//
// DIR/sim/odu.conf, when there, gives the unit values of its own over the model's, one
// "set ID V" or "str ID TEXT" a line, read at start and kept across power-ups and resets
// (a rig's outdoor units that carry XPIC: "set 350 1").
// The unit holds a value for each of its parameter ids (integers and texts); a model sets
// those the indoor unit detects it by (342 type, 2222 part number, 237 band, 381 IF cable
// support, 348 and 387 loopback support, 238/239 and 389/390 frequency limits, 383/382
// bandwidth limits). After its
// power-up or a reset, id 585 reads 3 (no configuration from the indoor unit) until the
// indoor unit writes 2; with "keep-cfg on" a reset keeps every value the indoor unit wrote.
// GET_INT is answered 0x8001 with the asked ids in order (0 for an id never set), GET_STR
// 0x8002 with the text cut to the asked length, SET_INT is stored and answered 0x8003 with
// the items. SET 468 = 1 resets the unit into its bootloader: the reliable link goes silent
// and link 1 carries F5 5F and the family's code (A1 Wend and raw types, A4 Corvane and
// Pellite, A5 TobrinSP, A6 Dunmoor, A7 Ralvek, A8 Oster, A9 RfuQ), unframed. The bootloader
// reads S-record lines from the line as they come (no framing), checks each record's
// checksum and answers the termination record with F5 5F A3 and the count a complete
// image gives (the distinct good records less 3, four hex digits); then the application
// starts again as after a reset. Messages the bootloader sends are framed without check
// bytes. A direct command (type 240) 0x50 is answered by a type-17 message with the
// command, the id and the value (the unit's value of that id, else the command's own),
// its two halves exchanged. A fast general message with a QAM group is acknowledged with
// an opcode-7 group.
//
// Commands, one line each on DIR/sim/rfu.ctl; each answers "ok", "error ...", a value, or
// lines ending with "."; besides these, every sim-link command (send, raw, send-i, rx,
// state, drop, corrupt, delay, refuse, hold):
//   model NAME          wend, corvane, pellite, tobrin-sp, dunmoor, ralvek, oster, rfuq or
//                       "raw N" (type N, a part number no prefix matches); the unit starts
//                       again with that model's values
//   set ID V            the unit's value of parameter id ID
//   str ID TEXT         the unit's text of parameter id ID (the rest of the line)
//   reset               the unit resets: 585 reads 3 again (unless keep-cfg), the link
//                       restarts with the unit's SABM, faults off, records cleared
//   keep-cfg on|off     whether a reset keeps what the indoor unit configured
//   keepalive MS        a keep-alive (type 5) every MS engine ms; 0 ends them
//   alarm ID [ID...]    an alarm message (type 6) with those alarm ids, in order
//   status N WORD       alarm status word N (1..3: ids 347, 371, 4228)
//   pd 3|5 COUNTER RE IM  a predistortion value (GFM opcode 2 or 5) on link 1
//   atpc HEX            an ATPC frame (first byte 06) on link 1
//   debug HEX           a debug reply (0x81xx) on link 0
//   fw                  "state=S packets=P bytes=B crc=C total=T": the FPGA upload so far
//                       (S idle, started, data, ended; C the CRC-32 of the payload, T the
//                       END message's total)
//   fw nack N           the next N upload messages are refused (21)
//   fw silent N         the next N upload messages get no answer
//   boot                "state=on|off records=N bad=M"
//   boot retransmit SEG ADDR  a retransmit request (A2) for that segment and address
//   boot count N        the bootloader reports N lines received
//   boot lines          the records the bootloader took since the last "boot lines": "Sn MS",
//                       then "stray N" (line bytes that began no record), then "."
//   boot refuse on|off  a SET 468 = 1 is stored and answered, and the unit stays in its
//                       application (a unit whose bootloader never answers)
//   quiet on|off        no answers to GET and SET messages
//   sets                SET items received since the last "sets": "ID VALUE MS", then "."
//   gets                GET items received since the last "gets": "ID MS", then "."
//   gfm                 GFM groups received: "OPCODE WORD...", then "."
//   cl                  other link-1 frames: "atpc HEX MS", "mute MS", "unmute MS",
//                       "boot-ready HEX", "other HEX MS", then "."
//   params              the unit's values: "ID VALUE" and "ID \"TEXT\"", then "."
// MS: engine milliseconds of the monotonic clock; they follow QOMD_TIME_SCALE like the
// unit's own clock.
#include "serial_peer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

typedef SimBytes Bytes;

enum : uint16_t {
    ID_TYPE = 342, ID_PART = 2222, ID_BAND = 237, ID_IFC = 381, ID_RF_LOOP = 348, ID_IF_LOOP = 387,
    ID_MIN_TX = 238, ID_MAX_TX = 239, ID_MIN_RX = 389, ID_MAX_RX = 390, ID_LAST_CFG = 585,
    ID_BOOT = 468, ID_PMAX = 243, ID_PMIN = 352, ID_STANDARD = 201, ID_TX_IF = 340, ID_RX_IF = 341, ID_SERIAL = 2201, ID_SW_VERSION = 2204, ID_FPGA_VERSION = 2225,
    ID_MAX_BW = 382, ID_MIN_BW = 383,
};
const uint16_t STATUS_IDS[3] = {347, 371, 4228};

struct Model {
    const char *name;
    int32_t type;
    const char *part;
    uint8_t boot_code;
    int32_t band;  // the band code of id 237 (2 18g, 3 23g, 6 38g, 12 7g, 13 6g)
    bool tobrin;
};

const Model MODELS[] = {
    {"wend", 3, "0600173-01", 0xA1, 12, false},      {"corvane", 5, "0131320-02", 0xA4, 12, false},
    {"pellite", 6, "0151600-01", 0xA4, 13, false},   {"tobrin-sp", 7, "1012345-01", 0xA5, 2, true},
    {"dunmoor", 8, "2080001-01", 0xA6, 2, true},     {"ralvek", 12, "2120001-01", 0xA7, 3, true},
    {"oster", 13, "2130001-01", 0xA8, 3, true},      {"rfuq", 14, "2140001-01", 0xA9, 6, true},
};

uint16_t be16(const Bytes &b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }
uint32_t be32(const Bytes &b, size_t at) { return uint32_t(be16(b, at)) << 16 | be16(b, at + 2); }
void put16(Bytes &b, uint32_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32(Bytes &b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v);
}

uint32_t crc32(const Bytes &b)
{
    uint32_t c = 0xFFFFFFFF;
    for (uint8_t x : b) {
        c ^= x;
        for (int k = 0; k < 8; k++)
            c = c & 1 ? (c >> 1) ^ 0xEDB88320 : c >> 1;
    }
    return ~c;
}

bool number(const std::string &t, int64_t lo, int64_t hi, int64_t *out)
{
    char *end = nullptr;
    long long v = std::strtoll(t.c_str(), &end, 0);
    if (t.empty() || *end != '\0' || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

int hexdigit(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; }

int64_t engine_ms() { return sim_now_us() / sim_engine_us(1); }

std::string lines(std::vector<std::string> *v)
{
    std::string r;
    for (auto &l : *v)
        r += l + "\n";
    v->clear();
    return r + ".\n";
}

struct Odu {
    SerialPeer &peer;
    Model model = MODELS[1];
    std::map<uint16_t, int32_t> ints;
    std::map<uint16_t, std::string> strs;
    std::map<uint16_t, int32_t> own_ints;  // DIR/sim/odu.conf's
    std::map<uint16_t, std::string> own_strs;
    bool keep_cfg = false, quiet = false;
    uint32_t keepalive_ms = 0;
    int64_t keepalive_at = INT64_MAX;
    std::vector<std::string> sets, gets, gfm, cl;

    struct {
        bool on = false;
        std::string text;            // line bytes not yet taken as records
        std::set<std::string> good;  // distinct records with a sound checksum
        int bad = 0;
        int64_t count_lie = -1;
        bool refuse = false;
        std::vector<std::string> lines;
        int64_t stray = 0;
    } boot;

    struct {
        const char *state = "idle";
        Bytes data;
        int packets = 0, expect = 0;
        uint32_t total = 0;
        int nack = 0, silent = 0;
    } fw;

    explicit Odu(SerialPeer &p) : peer(p) {}

    // ------------------------------------------------------------------ values
    void power_up()
    {
        ints.clear();
        strs.clear();
        ints[ID_TYPE] = model.type;
        ints[ID_BAND] = model.band;
        ints[ID_IFC] = 1;
        ints[ID_RF_LOOP] = model.tobrin ? 1 : 0;
        ints[ID_IF_LOOP] = model.tobrin ? 1 : 0;
        // Limits in tens of the indoor unit's frequency unit, around its default frequencies,
        // so a fresh unit's frequencies stay inside the windows they give.
        ints[ID_MIN_TX] = ints[ID_MIN_RX] = 3700000;
        ints[ID_MAX_TX] = ints[ID_MAX_RX] = 3900000;
        ints[ID_LAST_CFG] = 3;
        ints[ID_PMAX] = 34;
        ints[ID_STANDARD] = 2;
        ints[ID_TX_IF] = 350000;
        ints[ID_RX_IF] = 140000;
        ints[ID_PMIN] = -50;
        // The channel bandwidths it carries, in 10 kHz: 0 to 56 MHz, the indoor unit's own
        // defaults (a unit reporting 0 for both would have every radio script refused).
        ints[ID_MIN_BW] = 0;
        ints[ID_MAX_BW] = 5600;
        strs[ID_PART] = model.part;
        strs[ID_SERIAL] = "SIMODU0001";
        strs[ID_SW_VERSION] = "3.1.4";
        strs[ID_FPGA_VERSION] = "1.0.7";
        for (const auto &[id, v] : own_ints)
            ints[id] = v;
        for (const auto &[id, t] : own_strs)
            strs[id] = t;
    }

    // DIR/sim/odu.conf; a line of another form is reported and skipped.
    void read_own(const std::string &path)
    {
        FILE *f = std::fopen(path.c_str(), "r");
        if (f == nullptr)
            return;
        char buf[512];
        while (std::fgets(buf, sizeof buf, f) != nullptr) {
            std::string line(buf);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            char kind[8] = {};
            unsigned id = 0;
            int used = 0;
            if (std::sscanf(line.c_str(), "%7s %u %n", kind, &id, &used) >= 2 && id <= 0xFFFF && used > 0) {
                std::string rest = line.substr(size_t(used));
                if (std::strcmp(kind, "set") == 0 && !rest.empty()) {
                    own_ints[uint16_t(id)] = int32_t(std::strtoll(rest.c_str(), nullptr, 0));
                    continue;
                }
                if (std::strcmp(kind, "str") == 0) {
                    own_strs[uint16_t(id)] = rest;
                    continue;
                }
            }
            if (!line.empty() && line[0] != '#')
                std::fprintf(stderr, "sim-odu: %s: line skipped: %s\n", path.c_str(), line.c_str());
        }
        std::fclose(f);
    }

    // The unit restarts its application: what the indoor unit configured stays only with
    // keep-cfg; the unit asks for the link again.
    void restart()
    {
        if (keep_cfg) {
            ints[ID_BOOT] = 0;
        } else {
            power_up();
        }
        boot.on = false;
        boot.text.clear();
        peer.raw_in = false;
        peer.link_off = false;
        peer.queue.clear();
        peer.start_link();
        keepalive_at = keepalive_ms > 0 ? sim_now_us() + sim_engine_us(keepalive_ms) : INT64_MAX;
    }

    // ------------------------------------------------------------------ link 0
    void on_info(const Bytes &m)
    {
        if (m.size() < 2)
            return;
        uint16_t type = be16(m, 0);
        switch (type) {
        case 1: get_int(m); break;
        case 2: get_str(m); break;
        case 3: set_int(m); break;
        case 65: case 66: case 67: fpga_upload(type, m); break;
        case 240: direct(m); break;
        default: break;
        }
    }

    void get_int(const Bytes &m)
    {
        if (m.size() < 4 || quiet)
            return;
        Bytes r;
        put16(r, 0x8001);
        size_t n = std::min<size_t>(be16(m, 2), (m.size() - 4) / 6);
        put16(r, uint32_t(n));
        std::string ms = " " + std::to_string(engine_ms());
        for (size_t i = 0; i < n; i++) {
            uint16_t id = be16(m, 4 + 6 * i);
            if (gets.size() >= 20000)  // the polls never stop; nobody may ask
                gets.erase(gets.begin(), gets.begin() + 10000);
            gets.push_back(std::to_string(id) + ms);
            put16(r, id);
            put32(r, uint32_t(ints.count(id) ? ints[id] : 0));
        }
        peer.send_info(r);
    }

    void get_str(const Bytes &m)
    {
        if (m.size() < 10 || be16(m, 2) < 1 || quiet)
            return;
        uint16_t id = be16(m, 4), max = be16(m, 8);
        std::string text = strs.count(id) ? strs[id] : "";
        text = text.substr(0, max);
        Bytes r;
        put16(r, 0x8002);
        put16(r, 1);
        put16(r, id);
        put16(r, uint32_t(text.size()));
        put16(r, max);
        r.insert(r.end(), text.begin(), text.end());
        peer.send_info(r);
    }

    void set_int(const Bytes &m)
    {
        if (m.size() < 4)
            return;
        size_t n = std::min<size_t>(be16(m, 2), (m.size() - 4) / 6);
        bool to_boot = false;
        for (size_t i = 0; i < n; i++) {
            uint16_t id = be16(m, 4 + 6 * i);
            int32_t v = int32_t(be32(m, 6 + 6 * i));
            ints[id] = v;
            sets.push_back(std::to_string(id) + " " + std::to_string(v) + " " + std::to_string(engine_ms()));
            to_boot = to_boot || (id == ID_BOOT && v == 1 && !boot.refuse);
        }
        if (to_boot) {
            enter_boot();
            return;
        }
        if (quiet)
            return;
        Bytes r(m.begin(), m.begin() + long(4 + 6 * n));
        r[0] = 0x80;
        r[1] = 0x03;
        r[2] = uint8_t(n >> 8);
        r[3] = uint8_t(n);
        peer.send_info(r);
    }

    void fpga_upload(uint16_t type, const Bytes &m)
    {
        if (type == 65) {
            fw.state = "started";
            fw.data.clear();
            fw.packets = fw.expect = 0;
            fw.total = 0;
        } else if (type == 67 && m.size() >= 4) {
            int packet = be16(m, 2);
            if (packet == fw.expect) {
                fw.data.insert(fw.data.end(), m.begin() + 4, m.end());
                fw.packets++;
                fw.expect = (fw.expect + 1) & 0xFFFF;
                fw.state = "data";
            } else if (packet != ((fw.expect - 1) & 0xFFFF)) {
                reply_upload(0x15);  // a block out of order; a repeated one is acknowledged again
                return;
            }
        } else if (type == 66 && m.size() >= 6) {
            fw.total = be16(m, 2) | uint32_t(be16(m, 4)) << 16;  // low half first
            fw.state = "ended";
        }
        reply_upload(0x14);
    }

    void reply_upload(uint8_t code)
    {
        if (fw.silent > 0) {
            fw.silent--;
            return;
        }
        if (fw.nack > 0) {
            fw.nack--;
            code = 0x15;
        }
        peer.send_info({0x00, code});
    }

    void direct(const Bytes &m)
    {
        if (m.size() < 14 || be16(m, 2) != 0x50)
            return;
        uint32_t id = be16(m, 4) | uint32_t(be16(m, 6)) << 16;
        uint32_t asked = uint32_t(be16(m, 12)) << 16 | be16(m, 10);  // halves exchanged back
        uint32_t value = id < 0x10000 && ints.count(uint16_t(id)) ? uint32_t(ints[uint16_t(id)]) : asked;
        Bytes r;
        put16(r, 17);
        put16(r, 0x50);
        put16(r, id & 0xFFFF);
        put16(r, id >> 16);
        put16(r, 0);
        put16(r, value & 0xFFFF);  // halves exchanged
        put16(r, value >> 16);
        r.resize(34, 0);
        peer.send_info(r);
    }

    // ------------------------------------------------------------------ link 1
    void on_connectionless(const Bytes &f)
    {
        std::string ms = std::to_string(engine_ms());
        if (f.size() >= 4 && be16(f, 0) == 80) {
            size_t at = 4;
            while (at + 2 <= f.size()) {
                uint8_t op = f[at], w = f[at + 1];
                std::string line = std::to_string(op);
                at += 2;
                for (int i = 0; i < w && at + 2 <= f.size(); i++, at += 2)
                    line += " " + std::to_string(be16(f, at));
                gfm.push_back(line);
                if (op == 4 && w >= 1 && at <= f.size())
                    peer.emit({0x00, 0x50, 0x00, 0x00, 0x07, 0x01, f[at - 2], f[at - 1]});  // QAM acknowledged
            }
        } else if (!f.empty() && f[0] == 6) {
            cl.push_back("atpc " + sim_hex(f) + " " + ms);
        } else if (f == Bytes{0x5A, 0x4B, 0x5A, 0xC0}) {
            cl.push_back("mute " + ms);
        } else if (f == Bytes{0xA5, 0xB4, 0xA5, 0xC0}) {
            cl.push_back("unmute " + ms);
        } else {
            cl.push_back("other " + sim_hex(f) + " " + ms);
        }
    }

    // ------------------------------------------------------------------ bootloader
    void boot_send(const Bytes &tail)
    {
        Bytes m(tail.size() + 2);  // built in place, as in the serial peer (g++ 12 at -O3)
        m[0] = 0xF5;
        m[1] = 0x5F;
        std::copy(tail.begin(), tail.end(), m.begin() + 2);
        peer.emit(m, false);
    }

    void enter_boot()
    {
        peer.link_off = true;
        peer.connected = false;
        peer.outstanding.reset();
        peer.queue.clear();
        peer.raw_in = true;
        boot.on = true;
        boot.text.clear();
        boot.good.clear();
        boot.bad = 0;
        keepalive_at = INT64_MAX;
        boot_send({model.boot_code});
        cl.push_back("boot-ready " + sim_hex({model.boot_code}));
    }

    // Records as they arrive on the unframed line; bytes that start no record are skipped.
    void on_raw(const Bytes &b)
    {
        boot.text.append(b.begin(), b.end());
        std::string &t = boot.text;
        size_t at = 0;
        while (at < t.size()) {
            if (t[at] != 'S') {
                at++;
                boot.stray++;
                continue;
            }
            if (t.size() - at < 4)
                break;
            int h = hexdigit(t[at + 2]), l = hexdigit(t[at + 3]);
            if (h < 0 || l < 0) {
                at++;
                continue;
            }
            size_t len = 4 + 2 * size_t(h * 16 + l);
            if (t.size() - at < len)
                break;
            std::string rec = t.substr(at, len);
            if (record(rec))
                at += len;
            else
                at++;
            if (!boot.on)
                return;  // the application runs again
        }
        t.erase(0, at);
    }

    // One record: false when it is not one (the scan goes on at its next byte).
    bool record(const std::string &rec)
    {
        unsigned sum = 0;
        for (size_t i = 2; i < rec.size(); i += 2) {
            int h = hexdigit(rec[i]), l = hexdigit(rec[i + 1]);
            if (h < 0 || l < 0)
                return false;
            sum += unsigned(h * 16 + l);
        }
        if ((sum & 0xFF) != 0xFF || std::string("0123789").find(rec[1]) == std::string::npos) {
            boot.bad++;
            cl.push_back("boot-bad " + rec);
            return true;
        }
        boot.good.insert(rec);
        boot.lines.push_back(rec.substr(0, 2) + " " + std::to_string(engine_ms()));
        if (rec[1] == '7' || rec[1] == '8' || rec[1] == '9') {
            int64_t n = boot.count_lie >= 0 ? boot.count_lie : int64_t(boot.good.size()) - 3;
            char count[8];
            std::snprintf(count, sizeof count, "%04X", unsigned(n < 0 ? 0 : n) & 0xFFFF);
            boot_send({0xA3, uint8_t(count[0]), uint8_t(count[1]), uint8_t(count[2]), uint8_t(count[3])});
            restart();
        }
        return true;
    }

    // ------------------------------------------------------------------ timers
    int64_t next_wake()
    {
        if (keepalive_ms > 0 && sim_now_us() >= keepalive_at) {
            if (peer.connected && !peer.link_off)
                peer.send_info({0x00, 0x05});
            keepalive_at = sim_now_us() + sim_engine_us(keepalive_ms);
        }
        return keepalive_at;
    }

    // ------------------------------------------------------------------ control
    std::string command(const std::string &line)
    {
        std::vector<std::string> w;
        {
            size_t at = 0;
            while (at < line.size()) {
                size_t sp = line.find(' ', at);
                if (sp == std::string::npos)
                    sp = line.size();
                if (sp > at)
                    w.push_back(line.substr(at, sp - at));
                at = sp + 1;
            }
        }
        if (w.empty())
            return "error empty line\n";
        int64_t a = 0, b = 0, c = 0, d = 0;
        Bytes hex;
        const std::string &cmd = w[0];
        auto on_off = [&](bool *flag) -> std::string {
            if (w.size() != 2 || (w[1] != "on" && w[1] != "off"))
                return "error on|off\n";
            *flag = w[1] == "on";
            return "ok\n";
        };
        if (cmd == "model") {
            if (w.size() == 3 && w[1] == "raw" && number(w[2], 1, 100, &a)) {
                model = {"raw", int32_t(a), "9990000-01", 0xA1, 15, false};
            } else {
                const Model *found = nullptr;
                for (const Model &m : MODELS)
                    if (w.size() == 2 && w[1] == m.name)
                        found = &m;
                if (found == nullptr)
                    return "error model wend|corvane|pellite|tobrin-sp|dunmoor|ralvek|oster|rfuq|raw N\n";
                model = *found;
            }
            power_up();
            return "ok\n";
        }
        if (cmd == "set") {
            if (w.size() != 3 || !number(w[1], 0, 0xFFFF, &a) || !number(w[2], INT32_MIN, UINT32_MAX, &b))
                return "error set ID VALUE\n";
            ints[uint16_t(a)] = int32_t(uint32_t(b));
            return "ok\n";
        }
        if (cmd == "str") {
            if (w.size() < 2 || !number(w[1], 0, 0xFFFF, &a))
                return "error str ID TEXT\n";
            size_t start = line.find(w[1], 3) + w[1].size() + 1;
            std::string text = start < line.size() ? line.substr(start) : "";
            if (text.size() > 240)
                return "error text of at most 240 characters\n";
            strs[uint16_t(a)] = text;
            return "ok\n";
        }
        if (cmd == "reset" && w.size() == 1) {
            peer.reset();
            sets.clear(), gets.clear(), gfm.clear(), cl.clear();
            quiet = false;
            fw.nack = fw.silent = 0;
            boot.count_lie = -1;
            boot.refuse = false;
            restart();
            return "ok\n";
        }
        if (cmd == "keep-cfg")
            return on_off(&keep_cfg);
        if (cmd == "quiet")
            return on_off(&quiet);
        if (cmd == "keepalive") {
            if (w.size() != 2 || !number(w[1], 0, 3600000, &a))
                return "error keepalive MS\n";
            keepalive_ms = uint32_t(a);
            keepalive_at = a > 0 ? sim_now_us() + sim_engine_us(keepalive_ms) : INT64_MAX;
            return "ok\n";
        }
        if (cmd == "alarm") {
            Bytes m{0x00, 0x06};
            put16(m, uint32_t(w.size() - 1));
            for (size_t i = 1; i < w.size(); i++) {
                if (w.size() > 41 || !number(w[i], 0, 0xFFFF, &a))
                    return "error alarm ID [ID...] (at most 40)\n";
                put16(m, uint32_t(a));
                put32(m, 0);
            }
            if (w.size() < 2)
                return "error alarm ID [ID...] (at most 40)\n";
            peer.send_info(m);
            return "ok\n";
        }
        if (cmd == "status") {
            if (w.size() != 3 || !number(w[1], 1, 3, &a) || !number(w[2], 0, UINT32_MAX, &b))
                return "error status 1|2|3 WORD\n";
            ints[STATUS_IDS[a - 1]] = int32_t(uint32_t(b));
            return "ok\n";
        }
        if (cmd == "pd") {
            if (w.size() != 5 || (w[1] != "3" && w[1] != "5") || !number(w[2], 0, 0xFFFF, &b) ||
                !number(w[3], INT16_MIN, 0xFFFF, &c) || !number(w[4], INT16_MIN, 0xFFFF, &d))
                return "error pd 3|5 COUNTER RE IM\n";
            Bytes m{0x00, 0x50, 0x00, 0x00, uint8_t(w[1] == "3" ? 2 : 5), 0x03};
            put16(m, uint32_t(b));
            put16(m, uint32_t(c));
            put16(m, uint32_t(d));
            peer.emit(m);
            return "ok\n";
        }
        if (cmd == "atpc" || cmd == "debug") {
            bool atpc = cmd == "atpc";
            if (w.size() != 2 || !sim_unhex(w[1], &hex) || hex.size() < 2 || hex[0] != (atpc ? 0x06 : 0x81))
                return atpc ? "error atpc HEX (06...)\n" : "error debug HEX (81xx...)\n";
            if (atpc)
                peer.emit(hex);
            else
                peer.send_info(hex);
            return "ok\n";
        }
        if (cmd == "fw") {
            if (w.size() == 1) {
                char s[160];
                std::snprintf(s, sizeof s, "state=%s packets=%d bytes=%zu crc=%08x total=%u\n", fw.state, fw.packets,
                              fw.data.size(), crc32(fw.data), fw.total);
                return s;
            }
            if (w.size() != 3 || (w[1] != "nack" && w[1] != "silent") || !number(w[2], 0, 1000000, &a))
                return "error fw [nack N|silent N]\n";
            (w[1] == "nack" ? fw.nack : fw.silent) = int(a);
            return "ok\n";
        }
        if (cmd == "boot") {
            if (w.size() == 1) {
                char s[96];
                std::snprintf(s, sizeof s, "state=%s records=%zu bad=%d\n", boot.on ? "on" : "off", boot.good.size(),
                              boot.bad);
                return s;
            }
            if (w.size() == 4 && w[1] == "retransmit" && number(w[2], 0, 99, &a) && number(w[3], 0, 0xFFFF, &b)) {
                if (!boot.on)
                    return "error the unit runs its application\n";
                char t[16];
                std::snprintf(t, sizeof t, "%02d00%04X", int(a), unsigned(b));
                Bytes m{0xA2};
                m.insert(m.end(), t, t + 8);
                boot_send(m);
                return "ok\n";
            }
            if (w.size() == 2 && w[1] == "lines") {
                boot.lines.push_back("stray " + std::to_string(boot.stray));
                boot.stray = 0;
                return lines(&boot.lines);
            }
            if (w.size() == 3 && w[1] == "refuse" && (w[2] == "on" || w[2] == "off")) {
                boot.refuse = w[2] == "on";
                return "ok\n";
            }
            if (w.size() == 3 && w[1] == "count" && number(w[2], -1, 0xFFFF, &a)) {
                boot.count_lie = a;
                return "ok\n";
            }
            return "error boot [retransmit SEG ADDR|count N|refuse on|off]\n";
        }
        if (w.size() == 1 && (cmd == "sets" || cmd == "gets" || cmd == "gfm" || cmd == "cl"))
            return lines(cmd == "sets" ? &sets : cmd == "gets" ? &gets : cmd == "gfm" ? &gfm : &cl);
        if (w.size() == 1 && cmd == "params") {
            std::string r;
            for (auto &v : ints)
                r += std::to_string(v.first) + " " + std::to_string(v.second) + "\n";
            for (auto &s : strs)
                r += std::to_string(s.first) + " \"" + s.second + "\"\n";
            return r + ".\n";
        }
        std::string r = peer.command(line);
        return r.empty() ? "error unknown command\n" : r;
    }
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sim-odu DIR\n");
        return 2;
    }
    std::string root = argv[1];
    mkdir((root + "/dev").c_str(), 0755);
    mkdir((root + "/sim").c_str(), 0755);
    SerialPeer peer;
    bool kept = false, again = false;
    peer.master = sim_take_line(root, "rfu", &peer.slave, &kept, &again);
    if (peer.master < 0) {
        std::perror("sim-odu: line");
        return 1;
    }
    SimControl control;
    if (control.open(root + "/sim/rfu.ctl") != 0) {
        std::perror("sim-odu: control socket");
        return 1;
    }
    Odu odu(peer);
    odu.read_own(root + "/sim/odu.conf");
    odu.power_up();
    peer.on_info = [&](const Bytes &m) { odu.on_info(m); };
    peer.on_connectionless = [&](const Bytes &f) { odu.on_connectionless(f); };
    peer.on_raw = [&](const Bytes &b) { odu.on_raw(b); };
    // Powered up again on the line the indoor unit kept: it asks for the link, as after a reset.
    if (again)
        peer.start_link();
    int rc = sim_serial_peer_run(peer, control, [&](const std::string &line) { return odu.command(line); },
                                 [&] { return odu.next_wake(); });
    if (!kept)
        sim_drop_line_node(root + "/dev/rfu", peer.slave);
    return rc;
}
