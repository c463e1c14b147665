// sim-reg: reads and changes the board's device registers of a simulated unit, as the
// hardware would (a temperature, a stuck busy bit, a failing register, a fired interrupt).
// Blocks are the names of the FPGA device table with block-relative registers; numbers
// are decimal or 0x-hex.
#include "hw/hw_api.h"
#include "hw/hw_api_enhanced_tm.h"
#include "hw/hw_sim.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Shown by usage() for commands that are refused. The ranges quoted here are only text: the checks
// are made by the limits that the handlers below pass to number(), so changing a limit there means
// editing this text as well.
const char usage_text[] =
    "usage: sim-reg DIR COMMAND ...\n"
    "  get BLOCK[:UNIT] REG                 the register's value\n"
    "  set BLOCK[:UNIT] REG VALUE [MASK]    the board sets the bits under MASK (default all)\n"
    "  stick BLOCK[:UNIT] REG MASK [VALUE]  the bits under MASK hold VALUE's bits (MASK 0 frees them)\n"
    "  fail BLOCK[:UNIT] REG read|write|both|none   the driver fails accesses to the register\n"
    "  hold BLOCK[:UNIT] REG READS|never   a cycle started at a window's action register reads\n"
    "                                       busy that many times (never: it does not end)\n"
    "  event BLOCK EVENT STATUS             the FPGA raises the interrupt event\n"
    "  missing NODE | present NODE          the device node is gone from the board, or back\n"
    "  failing NODE | working NODE          the node's driver fails every request, or works\n"
    "  led LED                              the LED's last state\n"
    "  lvds N [VALUE]                       the cross-connect FPGA's LVDS B1 error counter N\n"
    "                                       (1..13): its value, or the board counts VALUE\n"
    "  e1t1-cv PORT [COUNT [every|READS]]  the code-violation counter of E1/T1 port PORT\n"
    "                                       (1..32): what is left of it, or the board counts\n"
    "                                       COUNT for the port's next read (READS: for that\n"
    "                                       many reads, every: for each read)\n"
    "  smi get DEV REG | smi set DEV REG VALUE      a register of the switch chip\n"
    "  mdio get BUS DEV REG | mdio set BUS DEV REG VALUE   a register behind the MDIO window\n"
    "                                       (bus 0 the management switch, 1 the PHYs)\n"
    "  mdio stick BUS DEV REG MASK [VALUE] | mdio fail BUS DEV REG read|write|both|none\n"
    "                                       as stick and fail, for a register behind the window\n"
    "  mdio stat PORT INDEX [VALUE]         a statistics counter of the switch (port 0..10,\n"
    "                                       index 0..31): its value, or the switch counts VALUE\n"
    "  i2c get ADDR REG [COUNT] | i2c set ADDR REG BYTE...   registers of an I2C device\n"
    "  ess get ADDR | ess set ADDR VALUE    a 32-bit register behind the ESS window\n"
    "  ess fail ADDR read|write|both|none   the window's cycles on the register fail\n"
    "  ess drain ADDR N                     the depth register reads its value N more times,\n"
    "                                       then 0\n"
    "  ess log clear                        empties the log of the window's cycles\n"
    "                                       (DIR/sim/fpga/ess.log)\n"
    "  tm-record queue|service N FIELD=VALUE ...   the counter record every request returns\n"
    "                                       for queue N (1..8) or service id N (0..255); fields\n"
    "                                       green-bytes, green-frames, green-dropped, yellow-\n"
    "                                       bytes, yellow-frames, yellow-dropped, red-bytes,\n"
    "                                       red-dropped (the others 0)\n"
    "  tm-count queue|service N FIELD=VALUE ...    counts the board adds to that record, which\n"
    "                                       the next request returns once (clear on read)\n"
    "  tm log clear                         empties the log of the traffic manager's writes\n"
    "                                       (DIR/sim/fpga/tm.log)\n"
    "  rfic REG                             a register of the RF transceiver as the chip holds it\n"
    "  rfic-window rf VCO LOW [HIGH] | rfic-window rxtx LOW [HIGH]   bands on which the\n"
    "                                       synthesizer locks with that VCO (0..8), or none\n"
    "  lut TYPE LINE                        a cross-connect LUT line (types 0..5): its value,\n"
    "                                       or \"unwritten\"\n"
    "  lut TYPE LINE status VALUE           the status view the board reports for the line\n"
    "                                       (unset: an SNCP line of types 1, 3, 5 reads active)\n"
    "  lut tm_lut:TABLE ENTRY [HEXBYTES]    an entry of the traffic manager's table 0..9: its\n"
    "                                       bytes in hex (\"0a0b\"), or the board holds these\n"
    "  lut-log                              every LUT line written since the last call,\n"
    "                                       \"TYPE LINE 0xVALUE\" a line\n"
    "  path-pm TYPE TS WORD                 the PM word of the path ending at time slot TS of\n"
    "                                       table TYPE (1, 3, 5): bit 15 SF, 14 RDI, 11-0 CRC\n"
    "                                       (unset: 0, a clean path)\n"
    "  trail-id rx TYPE TS TEXT | trail-id tx TYPE LINE   the trail id received on a time\n"
    "                                       slot (types 1, 5; unset: the id of the line the slot\n"
    "                                       is mapped to), or sent on line 1..16 (0, 4)\n"
    "  -                                    the commands above one a line from the input (a\n"
    "                                       script's many registers with one process); the\n"
    "                                       first failing line's status\n";

// Returns 2, which lets a script tell a malformed command from the 1 that failed() gives when a
// simulator call does not succeed. The text goes to stderr, so stdout carries nothing but
// requested values.
int usage()
{
    std::fputs(usage_text, stderr);
    return 2;
}

// Accepts text only if the whole of it is one number not above max. *out is written on success
// alone, so a caller's default survives a refusal. Base 0 takes decimal, 0x-hex and, by the rules
// of strtoul, a leading 0 as octal: "010" is 8. There is no lower bound, so callers that must
// refuse 0 test for it themselves.
bool number(const char *text, unsigned long max, unsigned long *out)
{
    char *end = nullptr;
    // strtoul reports overflow through errno but does not clear it on success, so a stale error
    // from an earlier call would make a good number look bad.
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 0);
    // Each test catches something strtoul lets pass: empty text gives 0, a leading minus wraps to
    // a huge value, and "12x" stops at the x with 12 as its result.
    if (*text == '\0' || *text == '-' || *end != '\0' || errno != 0 || v > max)
        return false;
    *out = v;
    return true;
}

// A register resolved by parse_reg, in the form the hw_sim_reg_ calls need. The addr already
// includes the block's base: base 0x1000 and register 0x20 give 0x1020. The dev pointer is the
// lookup's result and is not freed here.
struct Reg {
    const FPGA_DEVICE *dev;
    unsigned unit;
    uint32_t addr;
};

// "BLOCK[:UNIT]" and a block-relative register.
bool parse_reg(const char *block, const char *reg, Reg *out)
{
    std::string name = block;
    unsigned long unit = 0, r = 0;
    size_t colon = name.find(':');
    if (colon != std::string::npos) {
        // Without a colon the unit stays 0. A colon with nothing after it is refused, because
        // number() does not take empty text.
        if (!number(name.c_str() + colon + 1, 15, &unit))
            return false;
        // The device lookup below takes the bare block name, so the unit suffix has to be cut off
        // first.
        name.erase(colon);
    }
    const FPGA_DEVICE *dev = HW_API_find_fpga_dev(name.c_str());
    if (dev == nullptr || !number(reg, 0xFFFF, &r))
        return false;
    *out = {dev, unsigned(unit), uint16_t(dev->base + r)};
    return true;
}

// "read", "write", "both" or "none": the fault bits of a register.
bool fault_bits(const char *word, uint16_t *fault)
{
    // The match is exact and case-sensitive. "none" yields 0, no fault bit at all, and "both" is
    // the two bits combined. An unknown word leaves *fault untouched and returns false.
    static const struct {
        const char *name;
        uint16_t fault;
    } faults[] = {{"none", 0}, {"read", HW_SIM_FAIL_READ}, {"write", HW_SIM_FAIL_WRITE},
                  {"both", HW_SIM_FAIL_READ | HW_SIM_FAIL_WRITE}};
    for (const auto &f : faults)
        if (std::strcmp(word, f.name) == 0) {
            *fault = f.fault;
            return true;
        }
    return false;
}

// Reads errno, so it has to be called straight after the failing simulator call, before anything
// else can overwrite the cause.
int failed(const char *what)
{
    std::fprintf(stderr, "sim-reg: %s: %s\n", what, std::strerror(errno));
    return 1;
}

// Handles get, set, stick, hold and fail. The last is not tested by name: whatever is not caught
// by an earlier branch is treated as fail, so a new command word routed here needs its own branch
// before that point.
int reg_command(const std::string &root, const std::string &cmd, int argc, char **argv)
{
    Reg r;
    if (argc < 2 || !parse_reg(argv[0], argv[1], &r))
        return usage();
    // These keep command-line order, so their roles swap between commands. "set B R 5 0xF" gives
    // value 5 under mask 0xF, while "stick B R 0x80" gives mask 0x80 and leaves b at 0xFFFF, which
    // holds bit 7 at 1. For set, the same default of b means all 16 bits.
    unsigned long a = 0, b = 0xFFFF;
    if (cmd == "get") {
        HW_SIM_REG v;
        if (argc != 2)
            return usage();
        if (hw_sim_reg_get(root, r.dev->node, r.unit, r.addr, &v) != 0)
            return failed(argv[0]);
        std::printf("0x%04x\n", v.value);
        return 0;
    }
    if (cmd == "set" || cmd == "stick") {
        if (argc < 3 || argc > 4 || !number(argv[2], 0xFFFF, &a) || (argc == 4 && !number(argv[3], 0xFFFF, &b)))
            return usage();
        // set: VALUE [MASK]; stick: MASK [VALUE], a VALUE left out holding the bits at 1.
        int rc = cmd == "set" ? hw_sim_reg_set(root, r.dev->node, r.unit, r.addr, uint16_t(a), uint16_t(b))
                              : hw_sim_reg_stick(root, r.dev->node, r.unit, r.addr, uint16_t(a), uint16_t(b));
        return rc != 0 ? failed(argv[0]) : 0;
    }
    if (argc != 3)
        return usage();
    if (cmd == "hold") {
        bool never = std::strcmp(argv[2], "never") == 0;
        // HW_SIM_HOLD_FOREVER is the marker for "never", so a plain count has to stay one below
        // it; otherwise a large finite count would turn into a cycle that does not end.
        if (!never && !number(argv[2], HW_SIM_HOLD_FOREVER - 1, &a))
            return usage();
        uint8_t reads = never ? HW_SIM_HOLD_FOREVER : uint8_t(a);
        return hw_sim_reg_hold(root, r.dev->node, r.unit, r.addr, reads) != 0 ? failed(argv[0]) : 0;
    }
    uint16_t fault = 0;
    if (!fault_bits(argv[2], &fault))
        return usage();
    return hw_sim_reg_fault(root, r.dev->node, r.unit, r.addr, fault) != 0 ? failed(argv[0]) : 0;
}

// "get DEV REG" or "set DEV REG VALUE" on a chip of 32 devices of 32 16-bit registers.
template <typename Get, typename Set>
int chip_command(const char *name, int argc, char **argv, Get get, Set set)
{
    // The two callables take device and register and return 0 on success, so smi and mdio share
    // this parsing and differ only in what their lambdas bind. The name serves as the label in
    // error messages.
    unsigned long dev = 0, reg = 0, value = 0;
    if (argc < 3 || !number(argv[1], 31, &dev) || !number(argv[2], 31, &reg))
        return usage();
    if (std::strcmp(argv[0], "get") == 0 && argc == 3) {
        uint16_t v = 0;
        if (get(int(dev), int(reg), &v) != 0)
            return failed(name);
        std::printf("0x%04x\n", v);
        return 0;
    }
    // A value out of range makes this condition false and falls through to usage(), the same way
    // as an unknown word or a wrong argument count.
    if (std::strcmp(argv[0], "set") == 0 && argc == 4 && number(argv[3], 0xFFFF, &value))
        return set(int(dev), int(reg), uint16_t(value)) != 0 ? failed(name) : 0;
    return usage();
}

int smi_command(const std::string &root, int argc, char **argv)
{
    // The lambdas capture root by reference, which holds because chip_command calls them before it
    // returns and does not keep them.
    return chip_command(
        "smi", argc, argv, [&](int dev, int reg, uint16_t *v) { return hw_sim_smi_get(root, dev, reg, v); },
        [&](int dev, int reg, uint16_t v) { return hw_sim_smi_set(root, dev, reg, v); });
}

// "stat PORT INDEX [VALUE]": a statistics counter of the switch.
int mdio_stat_command(const std::string &root, int argc, char **argv)
{
    unsigned long port = 0, index = 0, value = 0;
    // argv[0] is still the word "stat", so the operands start at index 1. The optional VALUE may
    // use the full 32 bits, unlike the 16-bit registers.
    if (argc < 3 || argc > 4 || !number(argv[1], 10, &port) || !number(argv[2], 31, &index) ||
        (argc == 4 && !number(argv[3], 0xFFFFFFFF, &value)))
        return usage();
    if (argc == 4)
        return hw_sim_mdio_stat_set(root, int(port), int(index), uint32_t(value)) != 0 ? failed("mdio") : 0;
    uint32_t v = 0;
    if (hw_sim_mdio_stat_get(root, int(port), int(index), &v) != 0)
        return failed("mdio");
    std::printf("%u\n", v);
    return 0;
}

// "stick BUS DEV REG MASK [VALUE]" or "fail BUS DEV REG read|write|both|none".
int mdio_fault_command(const std::string &root, int argc, char **argv)
{
    // The default value of all ones means that a stick without VALUE holds the masked bits at 1,
    // as the board-register stick does.
    unsigned long bus = 0, dev = 0, reg = 0, mask = 0, value = 0xFFFF;
    if (argc < 5 || !number(argv[1], 1, &bus) || !number(argv[2], 31, &dev) || !number(argv[3], 31, &reg))
        return usage();
    // Both commands share the BUS DEV REG prefix checked above. Only "fail" is tested by name,
    // since mdio_command sends nothing but "stick" and "fail" here.
    if (std::strcmp(argv[0], "fail") == 0) {
        uint16_t fault = 0;
        if (argc != 5 || !fault_bits(argv[4], &fault))
            return usage();
        return hw_sim_mdio_fault(root, int(bus), int(dev), int(reg), fault) != 0 ? failed("mdio") : 0;
    }
    if (argc > 6 || !number(argv[4], 0xFFFF, &mask) || (argc == 6 && !number(argv[5], 0xFFFF, &value)))
        return usage();
    return hw_sim_mdio_stick(root, int(bus), int(dev), int(reg), uint16_t(mask), uint16_t(value)) != 0 ? failed("mdio")
                                                                                                     : 0;
}

// "get BUS DEV REG" or "set BUS DEV REG VALUE": bus 0 the management switch, 1 the PHYs.
int mdio_command(const std::string &root, int argc, char **argv)
{
    unsigned long bus = 0;
    // This has to come before the bus check below: the operand after "stat" is a port of up to 10,
    // which the bus limit of 1 would refuse.
    if (argc >= 1 && std::strcmp(argv[0], "stat") == 0)
        return mdio_stat_command(root, argc, argv);
    if (argc >= 1 && (std::strcmp(argv[0], "stick") == 0 || std::strcmp(argv[0], "fail") == 0))
        return mdio_fault_command(root, argc, argv);
    if (argc < 2 || !number(argv[1], 1, &bus))
        return usage();
    // Drops the bus so that the rest has the shape chip_command expects: "set 1 4 0 0x1200"
    // becomes "set 4 0 0x1200", and the lambdas carry bus 1. The vector holds the caller's
    // pointers, not copies of the strings.
    std::vector<char *> rest = {argv[0]};
    rest.insert(rest.end(), argv + 2, argv + argc);
    return chip_command(
        "mdio", int(rest.size()), rest.data(),
        [&](int dev, int reg, uint16_t *v) { return hw_sim_mdio_get(root, int(bus), dev, reg, v); },
        [&](int dev, int reg, uint16_t v) { return hw_sim_mdio_set(root, int(bus), dev, reg, v); });
}

int i2c_command(const std::string &root, int argc, char **argv)
{
    // A get without COUNT reads one byte, hence n starts at 1.
    unsigned long addr = 0, reg = 0, n = 1;
    if (argc < 3 || !number(argv[1], 0x7F, &addr) || !number(argv[2], 0xFFFFFF, &reg))
        return usage();
    if (std::strcmp(argv[0], "get") == 0 && argc <= 4) {
        // number() checks only the upper limit, so a count of 0 is refused separately.
        if (argc == 4 && (!number(argv[3], 256, &n) || n == 0))
            return usage();
        std::vector<uint8_t> buf(n);
        if (hw_sim_i2c_get(root, uint8_t(addr), uint32_t(reg), buf.data(), n) != 0)
            return failed("i2c");
        for (size_t i = 0; i < n; i++)
            std::printf("%s0x%02x", i ? " " : "", buf[i]);
        std::printf("\n");
        return 0;
    }
    if (std::strcmp(argv[0], "set") != 0 || argc < 4)
        return usage();
    // The bytes are all parsed before the simulator is called, so one bad byte in the list means
    // that nothing is written.
    std::vector<uint8_t> bytes;
    for (int i = 3; i < argc; i++) {
        unsigned long v = 0;
        if (!number(argv[i], 0xFF, &v))
            return usage();
        bytes.push_back(uint8_t(v));
    }
    return hw_sim_i2c_set(root, uint8_t(addr), uint32_t(reg), bytes.data(), bytes.size()) != 0 ? failed("i2c") : 0;
}

// The caller must pass at least two arguments, because argv[1] is read without a count check;
// one_command tests this before it calls.
int ess_command(const std::string &root, int argc, char **argv)
{
    unsigned long addr = 0, value = 0;
    // Has to be tested before the next check, which reads argv[1] as an address and would refuse
    // the word "clear".
    if (argc == 2 && std::strcmp(argv[0], "log") == 0 && std::strcmp(argv[1], "clear") == 0)
        return hw_sim_ess_log_clear(root) != 0 ? failed("ess") : 0;
    if (!number(argv[1], 0xFFFFFFFF, &addr))
        return usage();
    if (std::strcmp(argv[0], "get") == 0 && argc == 2) {
        uint32_t v = 0;
        if (hw_sim_ess_get(root, uint32_t(addr), &v) != 0)
            return failed("ess");
        std::printf("0x%08x\n", v);
        return 0;
    }
    if (std::strcmp(argv[0], "set") == 0 && argc == 3 && number(argv[2], 0xFFFFFFFF, &value))
        return hw_sim_ess_set(root, uint32_t(addr), uint32_t(value)) != 0 ? failed("ess") : 0;
    uint16_t fault = 0;
    if (std::strcmp(argv[0], "fail") == 0 && argc == 3 && fault_bits(argv[2], &fault))
        return hw_sim_ess_fault(root, uint32_t(addr), fault) != 0 ? failed("ess") : 0;
    if (std::strcmp(argv[0], "drain") == 0 && argc == 3 && number(argv[2], 0xFFFFFFFF, &value))
        return hw_sim_ess_drain(root, uint32_t(addr), uint32_t(value)) != 0 ? failed("ess") : 0;
    return usage();
}

// "tm-record queue|service N FIELD=VALUE ..." (the steady record) and "tm-count ..." (counts
// the next request takes once): the record's fields at their offsets and widths (bytes 30
// bits, frames 24), big-endian.
int tm_record_command(const std::string &root, bool once, int argc, char **argv)
{
    // The fields lie back to back: each offset is the one before plus its width, from 0 up to
    // red-dropped at 24 to 26, so a record needs at least 27 bytes. The max keeps a value inside
    // its bits; a 4-byte field therefore has its top two bits at 0.
    static const struct {
        const char *name;
        int offset, width;
        unsigned long max;
    } fields[] = {{"green-bytes", 0, 4, 0x3FFFFFFF},  {"green-frames", 4, 3, 0xFFFFFF},
                  {"green-dropped", 7, 3, 0xFFFFFF},  {"yellow-bytes", 10, 4, 0x3FFFFFFF},
                  {"yellow-frames", 14, 3, 0xFFFFFF}, {"yellow-dropped", 17, 3, 0xFFFFFF},
                  {"red-bytes", 20, 4, 0x3FFFFFFF},   {"red-dropped", 24, 3, 0xFFFFFF}};
    unsigned long n = 0;
    bool queues = std::strcmp(argv[0], "queue") == 0;
    if (argc < 2 || (!queues && std::strcmp(argv[0], "service") != 0) || !number(argv[1], 255, &n))
        return usage();
    // Starts zeroed, so fields not named on the command line go out as 0, and a command with no
    // FIELD=VALUE at all sends an all-zero record.
    uint8_t record[HW_SIM_TM_RECORD] = {};
    for (int i = 2; i < argc; i++) {
        const char *eq = std::strchr(argv[i], '=');
        bool known = false;
        for (const auto &f : fields) {
            unsigned long v = 0;
            // An argument without '=' matches no field, leaves known false and ends in usage().
            // The name before '=' has to match in full, so a shortened one is refused too.
            if (eq == nullptr || std::string(argv[i], size_t(eq - argv[i])) != f.name)
                continue;
            if (!number(eq + 1, f.max, &v))
                return usage();
            // Stores the highest byte first. green-frames=0x010203 has width 3 and offset 4, so
            // the shifts are 16, 8 and 0 and bytes 4, 5 and 6 become 01, 02 and 03. If a field is
            // given twice, the later value overwrites the earlier.
            for (int b = 0; b < f.width; b++)
                record[f.offset + b] = uint8_t(v >> (8 * (f.width - 1 - b)));
            known = true;
        }
        if (!known)
            return usage();
    }
    // Parsing is the same for both commands; the flag alone decides whether the record becomes the
    // steady one or is counted for a single request.
    if (once)
        return hw_sim_tm_count(root, queues ? 1 : 0, unsigned(n), record) != 0 ? failed("tm-count") : 0;
    return hw_sim_tm_record(root, queues ? 1 : 0, unsigned(n), record) != 0 ? failed("tm-record") : 0;
}

// "tm_lut:TABLE ENTRY [HEXBYTES]": one entry of the traffic manager's tables, one register
// a byte from ENTRY x the table's entry size, as its driver lays them out.
int tm_lut_command(const std::string &root, int argc, char **argv)
{
    unsigned long table = 0, entry = 0;
    const char *colon = std::strchr(argv[0], ':');
    const FPGA_DEVICE *dev = HW_API_find_fpga_dev("tm_lut");
    // The table number is later used as the unit in the register calls. The limit of 15 is only a
    // first bound; whether the table can be used is decided below by its entry size, which is
    // negative for a table that is refused.
    if (argc < 2 || argc > 3 || colon == nullptr || dev == nullptr || !number(colon + 1, 15, &table) ||
        !number(argv[1], 0xFFFF, &entry))
        return usage();
    int size = HW_API_ENHANCED_TM_lut_entry_size(int(table));
    if (size < 0)
        return usage();
    // Entries follow each other without gaps. With an entry size of 4, entry 3 starts at base + 12
    // and takes registers base + 12 to base + 15.
    uint32_t first = dev->base + uint32_t(entry) * uint32_t(size);
    if (argc == 3) {
        std::string hex = argv[2];
        // The text must have exactly two digits for each byte, so an entry cannot be given in
        // part.
        if (hex.size() != 2 * size_t(size))
            return usage();
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < hex.size(); i += 2) {
            unsigned long b = 0;
            // The prefix makes number() read the pair as hex whatever its digits: "10" becomes
            // "0x10", which is 16, and "0a" becomes 10.
            std::string pair = "0x" + hex.substr(i, 2);
            // The cast matters because isxdigit is undefined for negative values, which a plain
            // char above 0x7F can be.
            if (!std::isxdigit(static_cast<unsigned char>(hex[i])) || !number(pair.c_str(), 0xFF, &b))
                return usage();
            bytes.push_back(uint8_t(b));
        }
        // Runs only after the whole text has been decoded, so malformed hex changes nothing. The
        // registers are set one at a time, and a failing call ends the loop with the earlier bytes
        // already set. Mask 0xFF limits each write to the low byte.
        for (int i = 0; i < size; i++)
            if (hw_sim_reg_set(root, dev->node, unsigned(table), first + uint32_t(i), bytes[size_t(i)], 0xFF) != 0)
                return failed(argv[0]);
        return 0;
    }
    // The digits are collected first and printed after the last read, so a failing read leaves no
    // partial entry on stdout.
    std::string out;
    for (int i = 0; i < size; i++) {
        HW_SIM_REG r;
        if (hw_sim_reg_get(root, dev->node, unsigned(table), first + uint32_t(i), &r) != 0)
            return failed(argv[0]);
        // Holds two digits and the terminator, which is enough because the value is masked to one
        // byte before it is formatted.
        char b[3];
        std::snprintf(b, sizeof b, "%02x", unsigned(r.value & 0xFF));
        out += b;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}

// The cross-connect's tables.
int xc_command(const std::string &root, const std::string &cmd, int argc, char **argv)
{
    unsigned long type = 0, line = 0, value = 0;
    // Comes first because it takes no operands, while the commands below expect a type and a line.
    if (cmd == "lut-log") {
        std::string log;
        if (argc != 0)
            return usage();
        if (hw_sim_lut_log_take(root, &log) != 0)
            return failed("lut-log");
        std::fputs(log.c_str(), stdout);
        return 0;
    }
    if (cmd == "trail-id") {
        // If rx is false, the check below lets only a three-word "tx" through, so from there on
        // the flag alone tells the two directions apart.
        bool rx = argc == 4 && std::strcmp(argv[0], "rx") == 0;
        if (!rx && (argc != 3 || std::strcmp(argv[0], "tx") != 0))
            return usage();
        if (!number(argv[1], HW_SIM_LUT_TYPES - 1, &type) || !number(argv[2], HW_SIM_LUT_LINES - 1, &line))
            return usage();
        if (rx)
            return hw_sim_trail_id_rx_set(root, int(type), int(line), argv[3]) != 0 ? failed("trail-id") : 0;
        // Printed as a C string, so the call has to leave a terminated text within these 17 bytes.
        char text[17];
        // The type and line were checked only against the general table limits. EINVAL from the
        // call is therefore answered as a bad argument, with status 2, and other errors as a
        // failure, with status 1.
        if (hw_sim_trail_id_tx_get(root, int(type), int(line), text) != 0)
            return errno == EINVAL ? usage() : failed("trail-id");
        std::printf("%s\n", text);
        return 0;
    }
    if (argc < 2 || !number(argv[0], HW_SIM_LUT_TYPES - 1, &type) || !number(argv[1], HW_SIM_LUT_LINES - 1, &line))
        return usage();
    if (cmd == "path-pm") {
        // Only the odd table types have a PM word here: type 3 passes, type 2 leaves remainder 0
        // and is refused.
        if (argc != 3 || !number(argv[2], 0xFFFF, &value) || type % 2 != 1)
            return usage();
        return hw_sim_path_pm_set(root, int(type), int(line), uint16_t(value)) != 0 ? failed("path-pm") : 0;
    }
    // A bad status value or another word in this place makes the condition false, and the argument
    // count of 4 then ends in usage() just below.
    if (argc == 4 && std::strcmp(argv[2], "status") == 0 && number(argv[3], 0xFFFF, &value))
        return hw_sim_lut_status_set(root, int(type), int(line), uint16_t(value)) != 0 ? failed("lut") : 0;
    if (argc != 2)
        return usage();
    uint16_t v = 0;
    // Tells a line that was written with 0, printed as "0x0", from one that was not written,
    // printed as "unwritten".
    bool written = false;
    if (hw_sim_lut_get(root, int(type), int(line), &v, &written) != 0)
        return failed("lut");
    if (written)
        std::printf("0x%x\n", unsigned(v));
    else
        std::printf("unwritten\n");
    return 0;
}

}  // namespace

// Runs one command laid out as program name, DIR, COMMAND and operands, whether it comes from the
// shell or from a script line. Handlers receive just the operands after the command word. The
// result is the exit status: 0 for success, 1 for a failed simulator call, 2 for bad usage.
static int one_command(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    std::string root = argv[1], cmd = argv[2];
    int n = argc - 3;
    char **args = argv + 3;
    if (cmd == "get" || cmd == "set" || cmd == "stick" || cmd == "fail" || cmd == "hold")
        return reg_command(root, cmd, n, args);
    if (cmd == "tm") {
        if (n != 2 || std::strcmp(args[0], "log") != 0 || std::strcmp(args[1], "clear") != 0)
            return usage();
        return hw_sim_tm_log_clear(root) != 0 ? failed("tm") : 0;
    }
    if (cmd == "event") {
        unsigned long event = 0, status = 0;
        // The lookup is made only with three operands present, so a null dev covers both a wrong
        // count and an unknown block.
        const FPGA_DEVICE *dev = n == 3 ? HW_API_find_fpga_dev(args[0]) : nullptr;
        // A status of 0 is refused, and the upper limit leaves bit 31 clear.
        if (dev == nullptr || !number(args[1], 4095, &event) || !number(args[2], 0x7FFFFFFF, &status) || status == 0)
            return usage();
        return hw_sim_event_raise(root, dev->node, uint32_t(event), uint32_t(status)) != 0 ? failed(args[0]) : 0;
    }
    if (cmd == "missing" || cmd == "present" || cmd == "failing" || cmd == "working") {
        if (n != 1)
            return usage();
        // Each pair of words shares one call; the flag is true for "missing" and "failing" and
        // false for the words that undo them.
        int rc = cmd == "missing" || cmd == "present" ? hw_sim_node_missing(root, args[0], cmd == "missing")
                                                      : hw_sim_node_failing(root, args[0], cmd == "failing");
        if (rc != 0)
            return errno == EINVAL ? usage() : failed(args[0]);
        return 0;
    }
    if (cmd == "led") {
        // Indexed directly by the LED state, so the table has to cover each state the call can
        // return; its entries stand for 0 to 5, of which both 0 and 4 print "off". A negative
        // result prints "never-set" instead.
        static const char *const states[] = {"off", "green", "red", "yellow", "off", "on"};
        unsigned long led = 0;
        if (n != 1 || !number(args[0], 255, &led))
            return usage();
        int state = hw_sim_led_get(root, int(led));
        std::printf("%s\n", state < 0 ? "never-set" : states[state]);
        return 0;
    }
    if (cmd == "lvds") {
        unsigned long counter = 0, value = 0;
        // Counters are numbered from 1, so 0 has to be refused apart from the upper limit.
        if (n < 1 || n > 2 || !number(args[0], HW_SIM_LVDS_COUNTERS, &counter) || counter == 0 ||
            (n == 2 && !number(args[1], 0xFFFF, &value)))
            return usage();
        if (n == 2)
            return hw_sim_lvds_set(root, int(counter), uint16_t(value)) != 0 ? failed("lvds") : 0;
        uint16_t v = 0;
        if (hw_sim_lvds_get(root, int(counter), &v) != 0)
            return failed("lvds");
        std::printf("%u\n", unsigned(v));
        return 0;
    }
    if (cmd == "e1t1-cv") {
        // With reads at 1, "e1t1-cv 3 20" counts 20 for the next read of port 3 only.
        unsigned long port = 0, count = 0, reads = 1;
        bool every = n == 3 && std::strcmp(args[2], "every") == 0;
        // HW_SIM_E1T1_CV_EVERY is the marker for "every", so a numeric READS has to stay below it,
        // and 0 reads are refused.
        if (n < 1 || n > 3 || !number(args[0], HW_SIM_E1T1_PORTS, &port) || port == 0 ||
            (n >= 2 && !number(args[1], 0xFFFF, &count)) ||
            (n == 3 && !every && (!number(args[2], HW_SIM_E1T1_CV_EVERY - 1, &reads) || reads == 0)))
            return usage();
        if (n >= 2)
            return hw_sim_e1t1_cv_set(root, int(port), uint16_t(count),
                                      every ? HW_SIM_E1T1_CV_EVERY : uint16_t(reads)) != 0
                       ? failed("e1t1-cv")
                       : 0;
        uint16_t v = 0, left = 0;
        if (hw_sim_e1t1_cv_get(root, int(port), &v, &left) != 0)
            return failed("e1t1-cv");
        // The same marker comes back from the simulator and is turned back into the word, so the
        // output looks like "20 every" or "20 1".
        if (left == HW_SIM_E1T1_CV_EVERY)
            std::printf("%u every\n", unsigned(v));
        else
            std::printf("%u %u\n", unsigned(v), unsigned(left));
        return 0;
    }
    // Has to stand before the general lut branch, which would try to read "tm_lut:3" as a table
    // type number and refuse it. The 7 is the length of the prefix.
    if (cmd == "lut" && n >= 1 && std::strncmp(args[0], "tm_lut:", 7) == 0)
        return tm_lut_command(root, n, args);
    if (cmd == "lut" || cmd == "lut-log" || cmd == "path-pm" || cmd == "trail-id")
        return xc_command(root, cmd, n, args);
    // The operand counts in this and the following conditions protect handlers that read their
    // first arguments without a check of their own; a command that is too short falls through to
    // the final usage().
    if (cmd == "smi" && n >= 1)
        return smi_command(root, n, args);
    if (cmd == "mdio" && n >= 1)
        return mdio_command(root, n, args);
    if (cmd == "i2c" && n >= 1)
        return i2c_command(root, n, args);
    if (cmd == "ess" && n >= 2)
        return ess_command(root, n, args);
    if ((cmd == "tm-record" || cmd == "tm-count") && n >= 2)
        return tm_record_command(root, cmd == "tm-count", n, args);
    if (cmd == "rfic-window" && n >= 2) {
        bool rf = std::strcmp(args[0], "rf") == 0;
        if (!rf && std::strcmp(args[0], "rxtx") != 0)
            return usage();
        // The window constant is one above the highest VCO that rf accepts, so it can select the
        // rxtx window without clashing with a VCO number.
        unsigned long vco = HW_SIM_RFIC_RXTX_WINDOW, low = 0, high = 0;
        // Index of the first band operand, after the optional VCO. "rf 3 10 20" moves it to 2, so
        // low is 10 and high is 20; "rxtx 10" leaves it at 1.
        int at = 1;
        if (rf && !number(args[at++], HW_SIM_RFIC_RXTX_WINDOW - 1, &vco))
            return usage();
        // The dispatch condition promises only two operands. "rf 3" uses both and leaves at equal
        // to n, with no band to read.
        if (at >= n)
            return usage();
        if (std::strcmp(args[at], "none") == 0) {
            if (at + 1 != n)
                return usage();
            // "none" is passed as the range 0 to -1, which contains no band.
            return hw_sim_rfic_window(root, int(vco), 0, -1) != 0 ? failed("rfic-window") : 0;
        }
        if (!number(args[at], 63, &low) || n > at + 2)
            return usage();
        // A single number means a range of one band. The check below refuses a high under low, so
        // a typed range cannot take the empty form used for "none".
        high = low;
        if (n == at + 2 && (!number(args[at + 1], 63, &high) || high < low))
            return usage();
        return hw_sim_rfic_window(root, int(vco), int(low), int(high)) != 0 ? failed("rfic-window") : 0;
    }
    if (cmd == "rfic") {
        unsigned long reg = 0;
        uint8_t v = 0;
        if (n != 1 || !number(args[0], 40, &reg))
            return usage();
        if (hw_sim_rfic_get(root, unsigned(reg), &v) != 0)
            return failed("rfic");
        std::printf("0x%02x\n", v);
        return 0;
    }
    return usage();
}

int main(int argc, char **argv)
{
    // Script mode needs "-" as the only word after DIR. Any other command line runs once, and its
    // status becomes the exit status.
    if (argc != 3 || std::strcmp(argv[2], "-") != 0)
        return one_command(argc, argv);
    int rc = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        // Rebuilds the argument layout one_command expects for each line: with the program name
        // and DIR in front, "get B 0" becomes five words.
        std::vector<std::string> words = {argv[0], argv[1]};
        // Splits at blanks, tabs and newlines with no quoting, so in a script an operand cannot
        // contain a space. strtok changes line in place, and each word is copied out of it.
        for (char *w = std::strtok(line, " \t\n"); w != nullptr; w = std::strtok(nullptr, " \t\n"))
            words.push_back(w);
        // Only the two preset words are there, so the line was blank; it is skipped and does not
        // count as bad usage.
        if (words.size() == 2)
            continue;
        std::vector<char *> av;
        // The loop has to go by reference: pointers into a copy of the string would dangle after
        // each step. They stay valid because words is not changed again before the call.
        for (std::string &w : words)
            av.push_back(w.data());
        // Ends the list with a null pointer as in main's own argv; it is not part of the count
        // passed on.
        av.push_back(nullptr);
        int r = one_command(int(words.size()), av.data());
        // A failing line does not stop the script. Later lines still run, and the first nonzero
        // status is the one kept for the exit.
        if (r != 0 && rc == 0)
            rc = r;
    }
    return rc;
}
