// The STM-1 daughter board on the far end of a unit's management port: its FPGA answers the
// raw-Ethernet register protocol (hw/eth_fpga.h) at the far end of the unit root's
// simulated line "eth0" (hw/raw_eth.h), with the PLL chip behind the FPGA's window and the
// SDH mapper's registers beside it.
//
//   sim-eth-fpga DIR
//
// The board's state lives in DIR/sim/eth-fpga and outlives the program, one
// "SPACE ADDRESS VALUE" line each (hex), for the spaces:
//   fpga          the FPGA's 32-bit registers (device 0)
//   mapper        the mapper's registers (device 1)
//   pll           the PLL chip's 8-bit registers
//   lut6, lut7    the lines of the STM-to-backplane and backplane-to-STM LUTs, each line
//                 stored also logged in the unit's LUT log as type 6 or 7 (hw/hw_sim.h);
//   lut6s, lut7s  the status views of their lines, as the board reports them (a lut7 line
//                 never given one reads 0x200, its path active, while it is an enabled SNCP
//                 line, 0x180)
//   pm            the PM word of each backplane-to-STM line
//   trail-tx      the trail id characters sent, at (VC - 1) x 16 + i
//   trail-rx      those received, at time slot x 16 + i
// The FPGA's windows: register 1 reads back the 16-bit complement of what was written
// (what was written itself while "echo on": a board whose FPGA did not load);
// a write of 0x200 or 0x600 into register 10 runs a PLL write or read of register 9's
// (register << 8 | data) at once and leaves its status in 10 (bit 8 error, bits 7-0 the
// data read); 129 and 134 write the LUT line selected in 128 and 133, and 130 and 135 read
// it (its status view while bit 15 of the select is set); the interrupt latch 98 clears when
// read; 160 reads the PM word of the line
// written into it; each read of 161 gives the next received trail id character from the
// place written into it; 163 writes the trail id character at the place written into 162.
//
// The mapper's registers are plain storage: a read gives what was last written (0 at first),
// which is all the STM-1 module's mapper driver relies on (src/STM1/um/um.h lists the
// registers it uses); a test plays the chip's side (its status, the received J0 and path
// RDI, the error counters) with "set mapper ADDR VALUE". The chip's B2 block errors may
// also be counted as the chip counts them: "b2 N" adds N, and each write of MPU register 16
// with its one-second latch bit (0x100) adds what was counted to TMUX 100/101 (low, high
// word) and starts counting from zero, so no error counted falls between the driver's
// read of those registers and its clearing of them.
//
// Commands, one a line on the stream socket DIR/sim/eth-fpga.ctl; each answers "ok",
// "error ...", a value, or lines ending with ".":
//   get SPACE ADDR          a value of the board's state
//   set SPACE ADDR VALUE    the board changes it
//   clear SPACE ADDR        the board forgets it (a status view reads as one never set)
//   trail-id TS [TEXT]      the trail id received on time slot TS: up to 16 characters, the
//                           rest 0 (none without TEXT)
//   rx                      the frames that reached the port since the last "rx", in hex
//   ops                     the requests the board carried out since the last "ops":
//                           "W ADDR=VALUE", "R ADDR" on the FPGA (decimal address),
//                           "MW 0xADDR=0xVALUE", "MR 0xADDR" on the mapper
//   send HEX                a frame onto the wire as it is
//   b2 N                    the mapper counts N more B2 block errors (see above)
//   drop N                  the next N frames from the unit are lost on the line
//   corrupt N FIELD         the next N answers go out with one field wrong: dest, src,
//                           tpid, tag (priority 1), type, dev, opcode (3), count, seq,
//                           addr, short (cut to 29 bytes)
//   delay MS                every answer leaves MS engine ms late (0 ends it)
//   hold on|off             answers wait until "hold off" sends them
//   refuse on|off|mapper    the board ignores every request (mapper: the mapper's only)
//   echo on|off             the scratch register gives back what was written
//   irq LATCH STATUS        the FPGA latches LATCH (register 98) with STATUS (97) and
//                           raises interrupt event 0 of the unit's "/dev/fpga_db"
//   pll-error on|off        the PLL flags every command as failed
//   reset                   state, faults and records back to a new board
// The lines of DIR/sim/eth-fpga.commands, when the file is there, run as commands at the
// start (a test's "echo on" for a board that is faulty from the unit's first access).
// Engine milliseconds follow QOMD_TIME_SCALE like the unit's own clock.
#include "control.h"

#include "hw/eth_fpga.h"
#include "hw/hw_sim.h"
#include "hw/raw_eth.h"
#include "util/bytes.h"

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
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t REG_SCRATCH = 1;
constexpr uint32_t REG_IRQ_STATUS = 97;
constexpr uint32_t REG_IRQ_LATCH = 98;
constexpr uint32_t REG_PLL_DATA = 9;
constexpr uint32_t REG_PLL_COMMAND = 10;
constexpr uint32_t PLL_WRITE = 0x200;
constexpr uint32_t PLL_READ = 0x600;
constexpr uint32_t PLL_ERROR = 0x100;
constexpr uint32_t REG_LUT6 = 128;
constexpr uint32_t REG_LUT7 = 133;
constexpr uint32_t REG_PM = 160;
constexpr uint32_t REG_TRAIL_READ = 161;
constexpr uint32_t REG_TRAIL_ADDRESS = 162;
constexpr uint32_t REG_TRAIL_CHAR = 163;
constexpr uint32_t LINE_STATUS_VIEW = 0x8000;
constexpr uint32_t SNCP_ENABLED = 0x0180, STATUS_ACTIVE = 0x0200;  // a line's enable and SNCP bits; its status
constexpr uint32_t TRAIL_CHARS = 16;
constexpr uint32_t MAPPER_PM_LATCH = 16, PM_LATCH_BIT = 0x100;  // MPU 16
constexpr uint32_t MAPPER_B2_LOW = 0xD0000 + 100, MAPPER_B2_HIGH = 0xD0000 + 101;
constexpr size_t WIRE_MIN = 60;  // answers are padded as a real line pads them

const char *const SPACES[] = {"fpga", "mapper", "pll", "lut6", "lut7", "lut6s", "lut7s", "pm", "trail-tx", "trail-rx"};

bool known_space(const std::string &s)
{
    for (const char *n : SPACES)
        if (s == n)
            return true;
    return false;
}

bool number(const std::string &s, uint32_t *out)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (end == nullptr || *end != '\0')
        return false;
    *out = uint32_t(v);
    return true;
}

struct Board {
    std::string state_path;
    // Found by a space's name without a string made for each look-up: a unit reads the board
    // hundreds of times a second.
    std::map<std::string, std::map<uint32_t, uint32_t>, std::less<>> state;

    int fd = -1;
    std::string root;

    // Faults.
    int drop = 0, corrupt = 0;
    std::string corrupt_field;
    uint32_t delay_ms = 0;
    bool hold = false, refuse = false, refuse_mapper = false, pll_error = false, echo = false;
    bool dirty = false;  // state changed since it was last saved
    uint32_t b2_counted = 0;  // the chip's B2 errors not latched yet

    // The records since they were last asked for, kept as they came and put in words only
    // when a test asks: the frames one after the other, each after its length (two bytes),
    // and the requests.
    SimBytes rx;
    struct Op {
        char kind;  // 'W', 'R' the FPGA's; 'w', 'r' the mapper's
        uint32_t addr, value;
    };
    std::vector<Op> ops;
    std::deque<std::pair<int64_t, SimBytes>> out;  // answers with the time they may leave

    uint32_t &at(const char *space, uint32_t addr)
    {
        auto s = state.find(std::string_view(space));
        return (s != state.end() ? s->second : state[space])[addr];
    }
    uint32_t get(const char *space, uint32_t addr)
    {
        auto s = state.find(std::string_view(space));
        if (s == state.end())
            return 0;
        auto v = s->second.find(addr);
        return v == s->second.end() ? 0 : v->second;
    }

    void load()
    {
        std::ifstream f(state_path);
        std::string line;
        while (std::getline(f, line)) {
            std::istringstream words(line);
            std::string space, a, v;
            uint32_t addr = 0, value = 0;
            if ((words >> space >> a >> v) && known_space(space) && number("0x" + a, &addr) && number("0x" + v, &value))
                state[space][addr] = value;
        }
    }

    void save()
    {
        std::string tmp = state_path + ".new";
        FILE *f = std::fopen(tmp.c_str(), "we");
        if (f == nullptr)
            return;
        // A status view set to 0 is kept: it differs from one never set.
        for (auto &space : state)
            for (auto &r : space.second)
                if (r.second != 0 || space.first == "lut6s" || space.first == "lut7s")
                    std::fprintf(f, "%s %x %x\n", space.first.c_str(), r.first, r.second);
        if (std::fclose(f) == 0)
            rename(tmp.c_str(), state_path.c_str());
    }

    // ----- the FPGA's registers and windows

    void fpga_write(uint32_t addr, uint32_t value)
    {
        at("fpga", addr) = value;
        switch (addr) {
        case REG_PLL_COMMAND: {
            uint32_t data = get("fpga", REG_PLL_DATA);
            uint32_t reg = (data >> 8) & 0xFF;
            uint32_t status = 0;
            if (value == PLL_WRITE && !pll_error)
                at("pll", reg) = data & 0xFF;
            else if (value == PLL_READ && !pll_error)
                status = get("pll", reg) & 0xFF;
            if (value == PLL_WRITE || value == PLL_READ)
                at("fpga", addr) = pll_error ? PLL_ERROR : status;
            break;
        }
        case REG_LUT6 + 1: lut_write(6, get("fpga", REG_LUT6) & 0x7FFF, value & 0xFFFF); break;
        case REG_LUT7 + 1: lut_write(7, get("fpga", REG_LUT7) & 0x7FFF, value & 0xFFFF); break;
        case REG_TRAIL_CHAR: at("trail-tx", get("fpga", REG_TRAIL_ADDRESS)) = value & 0xFF; break;
        default: break;
        }
    }

    void mapper_write(uint32_t addr, uint32_t value)
    {
        at("mapper", addr) = value;
        if (addr != MAPPER_PM_LATCH || (value & PM_LATCH_BIT) == 0 || b2_counted == 0)
            return;
        uint32_t &low = at("mapper", MAPPER_B2_LOW), &high = at("mapper", MAPPER_B2_HIGH);
        uint32_t total = ((low & 0xFFFF) | (high & 0xFFFF) << 16) + b2_counted;
        low = total & 0xFFFF;
        high = total >> 16;
        b2_counted = 0;
    }

    // A stored line goes into the unit's LUT log too, beside the cross-connect's lines.
    void lut_write(int type, uint32_t line, uint32_t value)
    {
        at(type == 6 ? "lut6" : "lut7", line) = value;
        if (hw_sim_lut_log_add(root, type, int(line), uint16_t(value)) != 0)
            std::perror("sim-eth-fpga: lut log");
    }

    // A backplane-to-STM line whose status no test has set reads its path active when it is
    // an enabled SNCP line, as a selector whose paths are both clean holds the one it is on.
    uint32_t lut_read(uint32_t select_reg, const char *lines, const char *status)
    {
        uint32_t select = get("fpga", select_reg), line = select & 0x7FFF;
        if (!(select & LINE_STATUS_VIEW))
            return get(lines, line);
        auto set = state[status].find(line);
        if (set != state[status].end())
            return set->second;
        return std::strcmp(lines, "lut7") == 0 && (get(lines, line) & SNCP_ENABLED) == SNCP_ENABLED ? STATUS_ACTIVE
                                                                                                      : 0;
    }

    uint32_t fpga_read(uint32_t addr)
    {
        switch (addr) {
        case REG_SCRATCH: return (echo ? get("fpga", addr) : ~get("fpga", addr)) & 0xFFFF;
        case REG_IRQ_LATCH: {
            uint32_t latch = get("fpga", addr);
            at("fpga", addr) = 0;
            return latch;
        }
        case REG_LUT6 + 2: return lut_read(REG_LUT6, "lut6", "lut6s");
        case REG_LUT7 + 2: return lut_read(REG_LUT7, "lut7", "lut7s");
        case REG_PM: return get("pm", get("fpga", REG_PM));
        case REG_TRAIL_READ: {
            uint32_t &place = at("fpga", REG_TRAIL_READ);
            return get("trail-rx", place++);
        }
        default: return get("fpga", addr);
        }
    }

    // ----- the wire

    void on_frame(const uint8_t *p, size_t len)
    {
        if (drop > 0) {
            drop--;
            return;
        }
        size_t n = std::min(len, size_t(0xFFFF));
        rx.push_back(uint8_t(n >> 8));
        rx.push_back(uint8_t(n));
        rx.insert(rx.end(), p, p + n);
        if (refuse || len < ETH_FPGA_READ_LEN || std::memcmp(p, ETH_FPGA_STATION_ADDRESS, RAW_ETH_ADDR_LEN) != 0 ||
            be_get16(p + ETH_FPGA_OFF_TPID) != ETH_FPGA_VLAN_TPID ||
            (be_get16(p + ETH_FPGA_OFF_TCI) & 0x0FFF) != ETH_FPGA_VLAN_TCI ||
            be_get16(p + ETH_FPGA_OFF_TYPE) != ETH_FPGA_ETHER_TYPE || p[ETH_FPGA_OFF_COUNT] != 1)
            return;
        uint8_t dev = p[ETH_FPGA_OFF_DEV], opcode = p[ETH_FPGA_OFF_OPCODE];
        uint32_t addr = be_get32(p + ETH_FPGA_OFF_ADDR);
        if (dev > 1 || (refuse_mapper && dev == ETH_FPGA_DEV_BYTE_MAPPER))
            return;
        if (opcode == ETH_FPGA_OP_WRITE || opcode == ETH_FPGA_OP_WRITE_DATA) {
            if (len < ETH_FPGA_WRITE_LEN)
                return;
            uint32_t value = be_get32(p + ETH_FPGA_OFF_DATA);
            if (dev == ETH_FPGA_DEV_BYTE_FPGA) {
                ops.push_back({'W', addr, value});
                fpga_write(addr, value);
            } else {
                ops.push_back({'w', addr, value});
                mapper_write(addr, value);
            }
            dirty = true;
            return;
        }
        if (opcode != ETH_FPGA_OP_READ && opcode != ETH_FPGA_OP_READ_NO_DATA)
            return;
        uint32_t value = 0;
        if (dev == ETH_FPGA_DEV_BYTE_FPGA) {
            ops.push_back({'R', addr, 0});
            value = fpga_read(addr);
            dirty = true;
        } else {
            ops.push_back({'r', addr, 0});
            value = get("mapper", addr);
        }
        answer(p, dev, addr, value, p[ETH_FPGA_OFF_DATA]);
    }

    void answer(const uint8_t *request, uint8_t dev, uint32_t addr, uint32_t value, uint8_t seq)
    {
        SimBytes a(WIRE_MIN, 0);
        std::memcpy(a.data(), request + RAW_ETH_ADDR_LEN, RAW_ETH_ADDR_LEN);
        std::memcpy(a.data() + RAW_ETH_ADDR_LEN, ETH_FPGA_STATION_ADDRESS, RAW_ETH_ADDR_LEN);
        be_put16(&a[ETH_FPGA_OFF_TPID], ETH_FPGA_VLAN_TPID);
        be_put16(&a[ETH_FPGA_OFF_TCI], ETH_FPGA_VLAN_TCI);
        be_put16(&a[ETH_FPGA_OFF_TYPE], ETH_FPGA_ETHER_TYPE);
        a[ETH_FPGA_OFF_DEV] = dev;
        a[ETH_FPGA_OFF_OPCODE] = ETH_FPGA_OP_READ_ANSWER;
        a[ETH_FPGA_OFF_COUNT] = 1;
        be_put32(&a[ETH_FPGA_OFF_ADDR], addr);
        be_put32(&a[ETH_FPGA_OFF_DATA], value);
        a[ETH_FPGA_OFF_DATA + 4] = seq;
        if (corrupt > 0) {
            corrupt--;
            damage(&a);
        }
        out.emplace_back(sim_now_us() + sim_engine_us(delay_ms), a);
    }

    void damage(SimBytes *a) const
    {
        SimBytes &b = *a;
        const std::string &f = corrupt_field;
        if (f == "dest")
            b[0] ^= 0x01;
        else if (f == "src")
            b[RAW_ETH_ADDR_LEN + 5] ^= 0x01;
        else if (f == "tpid")
            be_put16(&b[ETH_FPGA_OFF_TPID], 0x88A8);
        else if (f == "tag")
            be_put16(&b[ETH_FPGA_OFF_TCI], 0x200A);
        else if (f == "type")
            be_put16(&b[ETH_FPGA_OFF_TYPE], 0x9201);
        else if (f == "dev")
            b[ETH_FPGA_OFF_DEV] = 2;
        else if (f == "opcode")
            b[ETH_FPGA_OFF_OPCODE] = 3;
        else if (f == "count")
            b[ETH_FPGA_OFF_COUNT] = 2;
        else if (f == "seq")
            b[ETH_FPGA_OFF_DATA + 4] ^= 0x01;
        else if (f == "addr")
            b[ETH_FPGA_OFF_ADDR + 3] ^= 0x01;
        else if (f == "short")
            b.resize(ETH_FPGA_ANSWER_LEN - 1);
    }

    void flush_out()
    {
        int64_t now = sim_now_us();
        while (!hold && !out.empty() && out.front().first <= now) {
            const SimBytes &f = out.front().second;
            if (raw_eth_sim_send_near(fd, root, ETH_FPGA_INTERFACE, f.data(), f.size()) < 0)
                std::perror("sim-eth-fpga: send");
            out.pop_front();
        }
    }

    // Takes every frame already on the line, so a command sees what the unit sent before it.
    void take_frames()
    {
        uint8_t buf[RAW_ETH_MAX_FRAME];
        ssize_t r;
        while ((r = raw_eth_recv(fd, buf, sizeof buf)) >= 0)
            if (r > 0) {
                on_frame(buf, size_t(r));
                last_frame_us = sim_now_us();
            }

    }

    // The state is saved once the line has been quiet for a while (and at least every few
    // seconds while it is busy), after the answers left: a unit reads and writes the board
    // many times a second, and each of its reads waits for the board, not for the file.
    static constexpr int64_t QUIET_US = 50000, BUSY_SAVE_US = 2000000;
    int64_t last_frame_us = 0, last_save_us = 0;
    void save_if_dirty(bool now = false)
    {
        int64_t t = sim_now_us();
        if (dirty && (now || t - last_frame_us >= QUIET_US || t - last_save_us >= BUSY_SAVE_US)) {
            dirty = false;
            last_save_us = t;
            save();
        }
    }

    int64_t next_wake() const
    {
        int64_t wake = hold || out.empty() ? INT64_MAX : out.front().first;
        if (dirty)
            wake = std::min(wake, std::min(last_frame_us + QUIET_US, last_save_us + BUSY_SAVE_US));
        return wake;
    }

    // ----- commands

    std::string rx_records()
    {
        std::string r;
        for (size_t at = 0; at + 2 <= rx.size();) {
            size_t n = size_t(rx[at]) << 8 | rx[at + 1];
            r += sim_hex(SimBytes(rx.begin() + long(at + 2), rx.begin() + long(at + 2 + n))) + "\n";
            at += 2 + n;
        }
        rx.clear();
        return r + ".\n";
    }

    std::string op_records()
    {
        std::string r;
        char line[64];
        for (const Op &o : ops) {
            switch (o.kind) {
            case 'W': std::snprintf(line, sizeof line, "W %u=0x%x\n", o.addr, o.value); break;
            case 'w': std::snprintf(line, sizeof line, "MW 0x%x=0x%x\n", o.addr, o.value); break;
            case 'R': std::snprintf(line, sizeof line, "R %u\n", o.addr); break;
            default: std::snprintf(line, sizeof line, "MR 0x%x\n", o.addr); break;
            }
            r += line;
        }
        ops.clear();
        return r + ".\n";
    }

    std::string command(const std::string &line)
    {
        std::istringstream words(line);
        std::string w, a, b, c;
        words >> w >> a >> b >> c;
        uint32_t addr = 0, value = 0;
        if (w == "get" || w == "set" || w == "clear") {
            if (!known_space(a) || !number(b, &addr) || (w == "set" && !number(c, &value)))
                return "error usage: get SPACE ADDR | set SPACE ADDR VALUE | clear SPACE ADDR\n";
            if (w == "get")
                return std::to_string(get(a.c_str(), addr)) + "\n";
            if (w == "set")
                state[a][addr] = value;
            else
                state[a].erase(addr);
            save();
        } else if (w == "trail-id") {
            if (!number(a, &addr) || addr >= 256 || b.size() > TRAIL_CHARS || !c.empty())
                return "error usage: trail-id TS [TEXT]\n";
            for (uint32_t i = 0; i < TRAIL_CHARS; i++)
                at("trail-rx", addr * TRAIL_CHARS + i) = i < b.size() ? uint8_t(b[i]) : 0;
            save();
        } else if (w == "rx") {
            return rx_records();
        } else if (w == "ops") {
            return op_records();
        } else if (w == "send") {
            SimBytes f;
            if (!sim_unhex(a, &f) || f.empty())
                return "error hex\n";
            out.emplace_back(sim_now_us(), f);
        } else if (w == "b2") {
            if (!number(a, &value))
                return "error number\n";
            b2_counted += value;
        } else if (w == "drop" || w == "delay") {
            if (!number(a, &value))
                return "error number\n";
            if (w == "drop")
                drop = int(value);
            else
                delay_ms = value;
        } else if (w == "corrupt") {
            static const char *const fields[] = {"dest",   "src",   "tpid", "tag",  "type", "dev",
                                                 "opcode", "count", "seq",  "addr", "short"};
            bool known = false;
            for (const char *f : fields)
                known = known || b == f;
            if (!number(a, &value) || !known)
                return "error usage: corrupt N dest|src|tpid|tag|type|dev|opcode|count|seq|addr|short\n";
            corrupt = int(value);
            corrupt_field = b;
        } else if (w == "refuse" && a == "mapper") {
            refuse_mapper = true;
        } else if (w == "hold" || w == "refuse" || w == "pll-error" || w == "echo") {
            if (a != "on" && a != "off")
                return "error on|off\n";
            (w == "hold" ? hold : w == "refuse" ? refuse : w == "echo" ? echo : pll_error) = a == "on";
            if (w == "refuse")
                refuse_mapper = false;
        } else if (w == "irq") {
            uint32_t latch = 0, status = 0;
            if (!number(a, &latch) || !number(b, &status))
                return "error usage: irq LATCH STATUS\n";
            at("fpga", REG_IRQ_LATCH) |= latch;
            at("fpga", REG_IRQ_STATUS) = status;
            save();
            if (hw_sim_event_raise(root, "/dev/fpga_db", 0, 1) != 0)
                return "error event\n";
        } else if (w == "reset") {
            state.clear();
            save();
            drop = corrupt = 0;
            delay_ms = 0;
            b2_counted = 0;
            hold = refuse = refuse_mapper = pll_error = echo = false;
            rx.clear();
            ops.clear();
            out.clear();
        } else {
            return "error unknown command\n";
        }
        return "ok\n";
    }
};


}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sim-eth-fpga DIR\n");
        return 2;
    }
    std::string root = argv[1];
    mkdir((root + "/sim").c_str(), 0755);
    Board board;
    board.root = root;
    board.state_path = root + "/sim/eth-fpga";
    board.load();
    board.fd = raw_eth_sim_far(root, ETH_FPGA_INTERFACE);
    if (board.fd < 0 || fcntl(board.fd, F_SETFL, O_NONBLOCK) != 0) {
        std::fprintf(stderr, "sim-eth-fpga: line %s: %s\n", ETH_FPGA_INTERFACE, std::strerror(errno));
        return 1;
    }
    {
        std::ifstream start(root + "/sim/eth-fpga.commands");
        std::string line;
        while (std::getline(start, line))
            if (!line.empty())
                std::fprintf(stderr, "sim-eth-fpga: %s: %s", line.c_str(), board.command(line).c_str());
    }
    SimControl control;
    if (control.open(root + "/sim/eth-fpga.ctl") != 0) {
        std::perror("sim-eth-fpga: control socket");
        return 1;
    }
    sim_catch_stop_signals();
    signal(SIGPIPE, SIG_IGN);

    while (!sim_stop_requested()) {
        std::vector<struct pollfd> fds;
        if (!control.wait(board.fd, board.next_wake(), &fds))
            break;
        if (fds[0].revents & POLLIN)
            board.take_frames();
        control.serve(fds, 1, [&](const std::string &line) {
            board.take_frames();
            return board.command(line);
        });
        board.flush_out();
        board.save_if_dirty();
    }
    board.save_if_dirty(true);
    return 0;
}
