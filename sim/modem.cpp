// sim-modem: the unit's modem chip behind "/dev/spidev0.2". The unit's device simulation
// hands it every write to the port, every full-duplex transfer and every reset pulse of
// GPIO lines 4 (cold) and 5 (warm) over DIR/sim/modem.sock; it answers host messages in
// their wire format (0x7E frames with 0x7D escapes, little-endian fields, the checksum
// XOR 0xDEADBEEF) and clocks out 0x7E while it has nothing to say.
//
//   sim-modem DIR
//
// The chip: after a cold reset its boot loader answers every message with result 10 and
// takes the first stage as 8192 raw bytes (or by messages 5, 6, 7); the first stage then
// takes the boot header (0), the records (1) and the end word (2), and opcode 3, which is
// never answered, starts the firmware with the version of the boot header's bytes 0..2.
// The firmware answers opcode 4 with result 0 and the version (a, b, c, then four zero
// bytes), keeps registers (22-26: 16-bit values by modem select and address), a
// configuration store (8 loads, 9 runs, 10 reads it back from an offset), status records
// (32, 36, 38, 42, 43, 45; 71 and 72 write the coefficient records 43 and 44), IQ samples
// (46 starts a capture, 47 reads it; pair k is the 32-bit word k x 2654435761, I the low
// half, Q the high half), and answers every other opcode with result 0 and a zeroed reply
// of that opcode's size; 3 and 7 get no answer. A warm reset clears registers and the
// configuration store and leaves the firmware running. What the chip holds is kept in
// DIR/sim/modem.state, so a unit restarted without a power cycle finds its firmware running.
//
// Commands, one line each on the stream socket DIR/sim/modem.ctl; each answers "ok",
// "error ...", a value, or lines ending with ".":
//   state               "mode=M version=V first-stage=N records=R configured=C"
//                       (M: loader, first-stage or firmware; V: a.b.c or none)
//   log                 what happened since the last "log": "reset cold|warm",
//                       "first-stage N", "req OP SEQ HEX -> RESULT", "unanswered OP SEQ",
//                       "bad HEX" (a message the chip could not take), "firmware a.b.c",
//                       "raw N" (a write of N bytes that is no message, to the running
//                       firmware), "."
//   version             the running firmware's version, or "none"
//   transfers           the full-duplex transfers the host clocked since the last
//                       "transfers" (the polls of its replies)
//   status OP HEX       the reply payload of status record OP (32, 36, 38, 42, 43, 45),
//                       in wire order
//   reg A [V]           register A of the master modem takes V (decimal or 0x hex), or
//                       shows its value
//   busy MS             every message is answered 27 for MS engine ms
//   ready-busy MS       the ready poll (opcode 19) is answered 27 for MS engine ms, so a
//                       command is taken and its completion keeps the host waiting
//   bad-checksum N      the next N replies carry a wrong checksum
//   bad-escape N        the next N replies carry 0x7D 0x41 inside the frame
//   bad-length N        the next N replies carry a length byte one too high (checksum
//                       taken over what is sent)
//   refuse OP N         the next N requests of opcode OP are answered 23 (bad parameters)
//   silent on|off       no replies at all
//   power-off           the chip loses everything: boot loader, no firmware, no values
// Engine milliseconds follow QOMD_TIME_SCALE like the unit's own clock.
//
// The board's main FPGA measures the chip's MSE: while the firmware runs, radio registers 1
// and 0 (the second's lowest and highest MSE, in steps of -0.2 dB) follow the MSE of status
// record 36, as the chip reports it, or read the bottom of the scale without lock.
#include "control.h"
#include "hw/hw_api.h"
#include "hw/hw_sim.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

typedef SimBytes Bytes;

constexpr uint8_t FLAG = 0x7E, ESC = 0x7D;
constexpr size_t FIRST_STAGE = 8192, MAX_MSG = 256;
constexpr uint8_t OK = 0, BAD_INDEX = 3, UNEXPECTED = 6, BAD_OPCODE = 10, NOT_CONFIGURED = 13,
                  BAD_PARAMS = 23, BUSY = 27;

const int STATUS_OPS[] = {32, 36, 38, 42, 43, 45};

uint32_t le(const Bytes &b, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v |= uint32_t(at + size_t(i) < b.size() ? b[at + size_t(i)] : 0) << (8 * i);
    return v;
}

void put_le(Bytes &b, uint32_t v, int n)
{
    for (int i = 0; i < n; i++)
        b.push_back(uint8_t(v >> (8 * i)));
}

// The reply payload size of the opcodes whose reply is not a status record or computed.
size_t reply_size(int op)
{
    static const std::map<int, size_t> sizes = {
        {18, 14}, {31, 4},  {33, 21}, {35, 32}, {37, 32},  {39, 24},  {40, 8},  {41, 108}, {44, 124},
        {48, 2},  {49, 108}, {51, 9}, {55, 182}, {58, 144}, {59, 2},  {80, 8},  {85, 34},  {97, 12},
        {98, 8},  {101, 2}, {103, 2}, {106, 2}, {115, 2},  {116, 1},
    };
    auto it = sizes.find(op);
    return it == sizes.end() ? 0 : it->second;
}

Bytes default_status(int op)
{
    Bytes b;
    switch (op) {
    case 36:  // locked, MSE -35.2 dB, BER field 0, signal level well below the no-signal mark
        b.assign(33, 0);
        b[0] = 1;
        b[2] = uint8_t(-40 & 0xFF), b[3] = 0xFF;
        b[4] = uint8_t(-352 & 0xFF), b[5] = uint8_t((-352 >> 8) & 0xFF);
        b[6] = 12;
        b[10] = 200;
        return b;
    case 38: return Bytes(28, 0);
    case 42:  // XPI 25.0 dB, valid
        b.assign(14, 0);
        b[0] = 250;
        return b;
    case 43:  // g1 = 2048, the rest 0
        b.assign(16, 0);
        b[1] = 0x08;
        return b;
    default: return Bytes(4, 0);  // 32, 45
    }
}

struct Chip {
    std::string root, state_path;
    enum Mode { LOADER, FIRST_STAGE_RUN, FIRMWARE } mode = LOADER;
    size_t first_stage = 0;
    uint8_t version[3] = {0, 0, 0}, booting[3] = {0, 0, 0};
    bool header_seen = false, end_seen = false;
    int records = 0;
    std::map<uint32_t, uint16_t> regs;  // select << 16 | address
    Bytes config;
    bool configured = false;
    std::map<int, Bytes> status;  // the records a test set
    Bytes preemphasis = Bytes(124, 0);
    uint32_t iq_next = 0, iq_left = 0;

    // Faults.
    int64_t busy_until = 0, ready_busy_until = 0;
    int bad_checksum = 0, bad_escape = 0, bad_length = 0;
    std::map<int, int> refused;  // opcode -> how many more requests are answered 23
    bool silent = false;
    long transfers = 0;  // full-duplex transfers since the last "transfers"

    std::deque<uint8_t> out;  // bytes waiting to be clocked out
    std::deque<std::string> log;  // the oldest lines go once it is long and nobody reads it
    Bytes frame;
    int rx_state = 0;  // 0 between frames, 1 in a frame, 2 after an escape

    const char *mode_name() const
    {
        return mode == FIRMWARE ? "firmware" : mode == FIRST_STAGE_RUN ? "first-stage" : "loader";
    }
    std::string version_text() const
    {
        if (mode != FIRMWARE)
            return "none";
        return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]);
    }

    // The FPGA's MSE registers from the MSE the firmware reports now.
    void follow_mse() const
    {
        if (mode != FIRMWARE)
            return;
        auto it = status.find(36);
        const Bytes b = it != status.end() ? it->second : default_status(36);
        int tenths = b.size() >= 6 && b[0] == 1 ? int16_t(le(b, 4, 2)) : -510;
        int steps = std::clamp(-tenths / 2, 0, 255);
        const FPGA_DEVICE *radio = HW_API_find_fpga_dev("radio");
        if (radio == nullptr)
            return;
        for (uint32_t reg : {0u, 1u})
            hw_sim_reg_set(root, radio->node, 0, radio->base + reg, uint16_t(steps), 0x00FF);
    }

    // ------------------------------------------------------------------ state file
    void save() const
    {
        std::string t = std::string("mode ") + mode_name() + "\n";
        t += "version " + std::to_string(version[0]) + " " + std::to_string(version[1]) + " " +
             std::to_string(version[2]) + "\n";
        t += "first-stage " + std::to_string(first_stage) + "\n";
        for (auto &r : regs)
            t += "reg " + std::to_string(r.first) + " " + std::to_string(r.second) + "\n";
        for (auto &s : status)
            t += "status " + std::to_string(s.first) + " " + sim_hex(s.second) + "\n";
        t += "preemphasis " + sim_hex(preemphasis) + "\n";
        t += "config " + std::to_string(configured ? 1 : 0) + " " + sim_hex(config) + "\n";
        std::string tmp = state_path + ".new";
        FILE *f = std::fopen(tmp.c_str(), "w");
        if (f == nullptr)
            return;
        std::fputs(t.c_str(), f);
        if (std::fclose(f) == 0)
            std::rename(tmp.c_str(), state_path.c_str());
    }

    void load()
    {
        std::ifstream f(state_path);
        std::string line;
        while (std::getline(f, line)) {
            std::istringstream in(line);
            std::string w, text;
            unsigned a = 0, b = 0, c = 0;
            in >> w;
            if (w == "mode" && in >> text)
                mode = text == "firmware" ? FIRMWARE : text == "first-stage" ? FIRST_STAGE_RUN : LOADER;
            else if (w == "version" && in >> a >> b >> c)
                version[0] = uint8_t(a), version[1] = uint8_t(b), version[2] = uint8_t(c);
            else if (w == "first-stage" && in >> a)
                first_stage = std::min<size_t>(a, FIRST_STAGE);
            else if (w == "reg" && in >> a >> b)
                regs[a] = uint16_t(b);
            else if (w == "status" && in >> a >> text)
                sim_unhex(text, &status[int(a)]);
            else if (w == "preemphasis" && in >> text)
                sim_unhex(text, &preemphasis);
            else if (w == "config" && in >> a) {
                configured = a != 0;
                if (in >> text)
                    sim_unhex(text, &config);
            }
        }
    }

    // ------------------------------------------------------------------ resets
    void reset(bool cold)
    {
        note(cold ? "reset cold" : "reset warm");
        regs.clear();
        config.clear();
        configured = false;
        iq_left = 0;
        out.clear();
        frame.clear();
        rx_state = 0;
        if (cold || mode != FIRMWARE) {
            mode = LOADER;
            first_stage = 0;
            header_seen = end_seen = false;
            records = 0;
        }
        save();
    }

    void power_off()
    {
        reset(true);
        status.clear();
        preemphasis.assign(124, 0);
        busy_until = ready_busy_until = 0;
        bad_checksum = bad_escape = bad_length = 0;
        silent = false;
        note("power-off");
        save();
    }

    // ------------------------------------------------------------------ replies
    void reply(const Bytes &req, uint8_t result, const Bytes &payload)
    {
        Bytes m{req[0], req[1], result, uint8_t(payload.size())};
        m.insert(m.end(), payload.begin(), payload.end());
        if (bad_length > 0) {
            bad_length--;
            m[3]++;
        }
        uint32_t sum = sim_chip_checksum(m.data(), m.size());
        if (bad_checksum > 0) {
            bad_checksum--;
            sum ^= 0x01000000;
        }
        put_le(m, sum, 4);
        out.clear();
        out.push_back(FLAG);
        for (size_t i = 0; i < m.size(); i++) {
            if (bad_escape > 0 && i == 2) {
                bad_escape--;
                out.push_back(ESC);
                out.push_back(0x41);
            }
            if (m[i] == FLAG || m[i] == ESC) {
                out.push_back(ESC);
                out.push_back(m[i] ^ 0x20);
            } else {
                out.push_back(m[i]);
            }
        }
        out.push_back(FLAG);
    }

    void take_first_stage(size_t n)
    {
        if (first_stage >= FIRST_STAGE)
            return;
        first_stage = std::min(FIRST_STAGE, first_stage + n);
        if (first_stage == FIRST_STAGE) {
            mode = FIRST_STAGE_RUN;
            header_seen = end_seen = false;
            records = 0;
            note("first-stage " + std::to_string(FIRST_STAGE));
            save();
        }
    }

    // The boot loader and the first stage.
    uint8_t boot(int op, const Bytes &p)
    {
        if (mode == LOADER) {
            if (op == 5) {
                first_stage = 0;
                return OK;
            }
            if (op == 6) {
                take_first_stage(p.size());
                return OK;
            }
            return BAD_OPCODE;
        }
        switch (op) {
        case 0:
            if (p.size() != 20)
                return BAD_INDEX;
            std::memcpy(booting, p.data(), 3);
            header_seen = true;
            records = 0;
            return OK;
        case 1:
            if (!header_seen)
                return UNEXPECTED;
            if (p.size() < 8 || p.size() != 8 + le(p, 6, 2))
                return BAD_INDEX;
            records++;
            return OK;
        case 2:
            if (!header_seen || p.size() != 4)
                return UNEXPECTED;
            end_seen = true;
            return OK;
        default: return BAD_OPCODE;
        }
    }

    uint16_t reg(uint32_t sel, uint32_t addr) const
    {
        auto it = regs.find(sel << 16 | addr);
        return it == regs.end() ? 0 : it->second;
    }

    uint8_t firmware(int op, const Bytes &p, Bytes *r)
    {
        switch (op) {
        case 4:
            r->assign(version, version + 3);
            r->resize(7, 0);
            return OK;
        case 8: {
            if (p.empty())
                return BAD_PARAMS;
            if (p[0] == 0) {
                config.clear();
                configured = false;
            }
            config.insert(config.end(), p.begin() + 1, p.end());
            configured = true;
            save();
            return OK;
        }
        case 9: return configured ? OK : NOT_CONFIGURED;
        case 10: {
            size_t at = le(p, 0, 2);
            if (at < config.size())
                r->assign(config.begin() + long(at), config.begin() + long(std::min(config.size(), at + 240)));
            return OK;
        }
        case 22: put_le(*r, reg(p.size() > 2 ? p[2] : 0, le(p, 0, 2)), 2); return OK;
        case 23:
            regs[uint32_t(p.size() > 2 ? p[2] : 0) << 16 | le(p, 0, 2)] = uint16_t(le(p, 3, 2));
            save();
            return OK;
        case 24:
        case 26: {
            uint32_t addr = le(p, 0, 2), sel = le(p, 2, 1), inc = le(p, 3, 1), count = le(p, 4, 2);
            if (count > 121 || (op == 26 && p.size() < 6 + 2 * count))
                return BAD_PARAMS;
            for (uint32_t i = 0; i < count; i++) {
                uint32_t a = (addr + (inc == 1 ? i : 0)) & 0xFFFF;
                if (op == 24)
                    put_le(*r, reg(sel, a), 2);
                else
                    regs[sel << 16 | a] = uint16_t(le(p, 6 + 2 * i, 2));
            }
            if (op == 26)
                save();
            return OK;
        }
        case 25: {
            uint32_t count = le(p, 0, 2), sel = le(p, 2, 1);
            if (count > 122 || p.size() < 3 + 2 * count)
                return BAD_PARAMS;
            for (uint32_t i = 0; i < count; i++)
                put_le(*r, reg(sel, le(p, 3 + 2 * i, 2)), 2);
            return OK;
        }
        case 32: case 36: case 38: case 42: case 43: case 45: {
            auto it = status.find(op);
            *r = it != status.end() ? it->second : default_status(op);
            return OK;
        }
        case 71:
            status[43] = p;
            save();
            return OK;
        case 72:
            preemphasis = p;
            save();
            return OK;
        case 44: *r = preemphasis; return OK;
        case 46:
            iq_next = 0;
            iq_left = le(p, 0, 2);
            return OK;
        case 47: {
            uint32_t count = le(p, 0, 2);
            if (count > 60 || count > iq_left)
                return BAD_PARAMS;
            for (uint32_t i = 0; i < count; i++, iq_next++)
                put_le(*r, iq_next * 2654435761u, 4);
            iq_left -= count;
            return OK;
        }
        case 0: case 1: case 2: case 5: case 6: return UNEXPECTED;
        default: r->assign(reply_size(op), 0); return OK;
        }
    }

    void note(const std::string &line)
    {
        if (log.size() >= 10000)
            log.pop_front();
        log.push_back(line);
    }

    void on_message(const Bytes &m)
    {
        if (m.size() < 8 || m.size() != size_t(m[3]) + 8 || sim_chip_checksum(m.data(), m.size() - 4) != le(m, m.size() - 4, 4)) {
            note("bad " + sim_hex(m));
            return;
        }
        int op = m[0];
        Bytes p(m.begin() + 4, m.end() - 4), r;
        out.clear();
        char head[48];
        std::snprintf(head, sizeof head, "%d %d", op, m[1] & 0x0F);
        if (op == 3 || op == 7) {
            note(std::string("unanswered ") + head);
            if (op == 3 && mode == FIRST_STAGE_RUN && header_seen && end_seen) {
                mode = FIRMWARE;
                std::memcpy(version, booting, 3);
                note("firmware " + version_text());
                save();
                follow_mse();
            } else if (op == 7 && mode == LOADER && first_stage == FIRST_STAGE) {
                mode = FIRST_STAGE_RUN;  // the first stage sent by messages runs
                header_seen = end_seen = false;
                save();
            }
            return;
        }
        uint8_t result;
        if (mode == FIRMWARE && (sim_now_us() < busy_until || (op == 19 && sim_now_us() < ready_busy_until)))
            result = BUSY;
        else if (mode == FIRMWARE && refused[op] > 0) {
            refused[op]--;
            result = BAD_PARAMS;
        }
        else
            result = mode == FIRMWARE ? firmware(op, p, &r) : boot(op, p);
        if (result != OK)
            r.clear();
        note(std::string("req ") + head + " " + sim_hex(p) + " -> " + std::to_string(result));
        if (!silent)
            reply(m, result, r);
    }

    // A frame byte by byte; frames may span writes.
    void feed(const uint8_t *b, size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            uint8_t c = b[i];
            if (c == FLAG) {
                if (rx_state != 0 && !frame.empty())
                    on_message(frame);
                frame.clear();
                rx_state = 1;
            } else if (rx_state == 0) {
                continue;
            } else if (rx_state == 2) {
                frame.push_back(c ^ 0x20);
                rx_state = 1;
            } else if (c == ESC) {
                rx_state = 2;
            } else {
                frame.push_back(c);
            }
            if (frame.size() > MAX_MSG) {
                note("bad " + sim_hex(frame));
                frame.clear();
                rx_state = 0;
            }
        }
    }

    // A write to the port: before the first stage, anything but a message is first-stage
    // bytes.
    void on_write(const Bytes &b)
    {
        bool one_frame = b.size() >= 2 && b.front() == FLAG && b.back() == FLAG;
        if (mode == LOADER && !one_frame) {
            take_first_stage(b.size());
            return;
        }
        if (!one_frame && mode == FIRMWARE)
            note("raw " + std::to_string(b.size()));
        feed(b.data(), b.size());
    }

    Bytes on_transfer(const Bytes &tx)
    {
        transfers++;
        Bytes rx;
        for (size_t i = 0; i < tx.size(); i++) {
            rx.push_back(out.empty() ? FLAG : out.front());
            if (!out.empty())
                out.pop_front();
        }
        // What the host clocks out is only idle filler unless it holds a frame.
        for (uint8_t c : tx)
            if (c != FLAG) {
                feed(tx.data(), tx.size());
                break;
            }
        return rx;
    }

    // ------------------------------------------------------------------ control
    std::string command(const std::string &line)
    {
        char word[32] = "", a1[1024] = "", a2[1024] = "";
        char extra = 0;
        int n = std::sscanf(line.c_str(), "%31s %1023s %1023s %c", word, a1, a2, &extra);
        std::string w = word, a = a1;
        auto number = [](const char *t, long max, long *out) {
            char *end = nullptr;
            long v = std::strtol(t, &end, 0);
            if (*t == '\0' || *end != '\0' || v < 0 || v > max)
                return false;
            *out = v;
            return true;
        };
        long v = 0, v2 = 0;
        if (w == "state" && n == 1) {
            char s[160];
            std::snprintf(s, sizeof s, "mode=%s version=%s first-stage=%zu records=%d configured=%d\n", mode_name(),
                          version_text().c_str(), first_stage, records, configured ? 1 : 0);
            return s;
        }
        if (w == "log" && n == 1) {
            std::string r;
            for (auto &l : log)
                r += l + "\n";
            log.clear();
            return r + ".\n";
        }
        if (w == "version" && n == 1)
            return version_text() + "\n";
        if (w == "transfers" && n == 1) {
            std::string r = std::to_string(transfers) + "\n";
            transfers = 0;
            return r;
        }
        if (w == "status" && n == 3) {
            Bytes b;
            bool known = false;
            for (int op : STATUS_OPS)
                known = known || (number(a1, 255, &v) && v == op);
            if (!known)
                return "error status record 32, 36, 38, 42, 43 or 45\n";
            if (!sim_unhex(a2, &b) || b.size() > 248)
                return "error hex of at most 248 bytes\n";
            status[int(v)] = b;
            save();
            if (v == 36)
                follow_mse();
            return "ok\n";
        }
        if (w == "reg" && n == 2) {
            if (!number(a1, 0xFFFF, &v))
                return "error reg ADDRESS (0..0xffff)\n";
            return std::to_string(reg(0, uint32_t(v))) + "\n";
        }
        if (w == "reg" && n == 3) {
            if (!number(a1, 0xFFFF, &v) || !number(a2, 0xFFFF, &v2))
                return "error reg ADDRESS VALUE (0..0xffff)\n";
            regs[uint32_t(v)] = uint16_t(v2);
            save();
            return "ok\n";
        }
        if ((w == "busy" || w == "ready-busy" || w == "bad-checksum" || w == "bad-escape" || w == "bad-length") && n == 2) {
            if (!number(a1, 100000000, &v))
                return "error " + w + " needs a number\n";
            if (w == "busy" || w == "ready-busy")
                (w == "busy" ? busy_until : ready_busy_until) = sim_now_us() + sim_engine_us(uint32_t(v));
            else
                (w == "bad-checksum" ? bad_checksum : w == "bad-escape" ? bad_escape : bad_length) = int(v);
            return "ok\n";
        }
        if (w == "refuse" && n == 3) {
            if (!number(a1, 255, &v) || !number(a2, 1000000, &v2))
                return "error refuse OP N\n";
            refused[int(v)] = int(v2);
            return "ok\n";
        }
        if (w == "silent" && n == 2) {
            if (a != "on" && a != "off")
                return "error on|off\n";
            silent = a == "on";
            return "ok\n";
        }
        if (w == "power-off" && n == 1) {
            power_off();
            return "ok\n";
        }
        return "error unknown command or arguments\n";
    }
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sim-modem DIR\n");
        return 2;
    }
    std::string root = argv[1];
    mkdir((root + "/sim").c_str(), 0755);
    Chip chip;
    chip.root = root;
    chip.state_path = root + "/sim/modem.state";
    chip.load();
    std::string sock_path = root + HW_SIM_MODEM_SOCK;
    int listener = sim_listen_unix(sock_path, SOCK_SEQPACKET);
    if (listener < 0) {
        std::perror("sim-modem: modem socket");
        return 1;
    }
    SimControl control;
    if (control.open(root + "/sim/modem.ctl") != 0) {
        std::perror("sim-modem: control socket");
        return 1;
    }
    sim_catch_stop_signals();
    signal(SIGPIPE, SIG_IGN);

    std::vector<int> clients;
    std::vector<uint8_t> buf(65536);
    while (!sim_stop_requested()) {
        std::vector<struct pollfd> fds{{listener, POLLIN, 0}};
        for (int c : clients)
            fds.push_back({c, POLLIN, 0});
        size_t ctl_at = fds.size();
        control.add_to(&fds);
        if (!sim_ppoll(&fds, INT64_MAX))
            break;
        for (size_t i = 0; i < clients.size(); i++) {
            if (!(fds[1 + i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t r = recv(clients[i], buf.data(), buf.size(), 0);
            if (r <= 0) {
                close(clients[i]);
                clients[i] = -1;
                continue;
            }
            Bytes body(buf.begin() + 1, buf.begin() + r);
            switch (buf[0]) {
            case HW_SIM_MODEM_WRITE: chip.on_write(body); break;
            case HW_SIM_MODEM_TRANSFER: {
                Bytes rx = chip.on_transfer(body);
                if (send(clients[i], rx.data(), rx.size(), MSG_NOSIGNAL) < 0) {
                    close(clients[i]);
                    clients[i] = -1;
                }
                break;
            }
            case HW_SIM_MODEM_RESET:
                if (body.size() == 1 && (body[0] == 4 || body[0] == 5))
                    chip.reset(body[0] == 4);
                break;
            default: break;
            }
        }
        std::erase(clients, -1);
        if (fds[0].revents & POLLIN) {
            int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                clients.push_back(c);
        }
        control.serve(fds, ctl_at, [&](const std::string &line) { return chip.command(line); });
    }
    close(listener);
    unlink(sock_path.c_str());
    return 0;
}
