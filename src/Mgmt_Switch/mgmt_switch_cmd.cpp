// The management switch's engineering commands: the port table, raw register reads and
// writes, the MAC-table flush, the mezzanine's debug port, the register stress thread, the
// chip's per-port statistics, and the mate and management ports by hand.
#include "Mgmt_Switch/mgmt_switch_internal.h"

#include "engine/command.h"
#include "engine/engine.h"
#include "engine/module_kit.h"
#include "engine/privilege.h"
#include "engine/vrex.h"
#include "hw/hw_api_mdio.h"
#include "util/decimal.h"
#include "util/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Registers the switch's console commands and implements them as handlers with one common
// signature. The handlers reach the chip through the MGMT_SWITCH and HW_API_mdio calls, naming a
// device number and a register. The statistics commands go through one shared unit in the chip:
// wait until its busy bit clears, write an operation word, then, for a read, fetch two 16-bit
// halves. The stress thread runs apart from the command that starts it, and the two communicate
// through a single shared argument block and run flag.
constexpr uint32_t FLAGS = 0x2000, FLAGS_LOGGED = 0x2200;

// Only the last argument is examined, so help is recognised after other arguments too. The argc
// test keeps a bare command name from being taken for an argument.
bool asks_help(int argc, char **argv) { return argc > 1 && std::strcmp(argv[argc - 1], "--help") == 0; }

// Values are taken as base 16 with or without a 0x prefix, so "10" means 16. Returns false when no
// hex digits can be read.
bool parse_hex(const char *text, uint16_t *out) { return std::sscanf(text, "%hx", out) == 1; }

// A whole decimal number 0..max.
bool parse_port(const char *text, int max, int *out)
{
    // strtol alone would accept leading blanks and a sign. Requiring a digit first rejects "-1", "
    // 3" and the empty string, whose terminator sorts below '0'.
    char *end = nullptr;
    if (*text < '0' || *text > '9')
        return false;
    long v = std::strtol(text, &end, 10);
    // The end pointer must have reached the terminator, so "3x" fails. A number too large for long
    // comes back as LONG_MAX and is caught by the comparison with max.
    if (*end != '\0' || v > max)
        return false;
    *out = int(v);
    return true;
}

// ---------------------------------------------------------------------------------------
// Port table and raw registers

int show_switch_status(uint32_t, int argc, char **argv)
{
    // The handlers that take --help test for it before touching the chip, so asking for help has
    // no effect on the hardware.
    if (asks_help(argc, argv))
        return CMD_printf("<cr>\n");
    // Indexed by the masked port state, so the order of the names must follow the register's
    // encoding, and the mask must not yield more than 3.
    static const char *const states[] = {"disabled", "blocking/listening", "learning", "forwarding"};
    static const char *const speeds[] = {"10Mbps", "100Mbps"};
    // The device numbers here are what the register calls expect, while the labels are what the
    // operator sees; Port(1) is device 0x11, for example.
    static const struct {
        int dev;
        const char *label;
    } rows[] = {
        {0x11, "Port(1)\t"},         {0x12, "Port(2)\t"},           {0x13, "Port(3)\t"},
        {0x14, "Port(4)\t"},         {MS_CPU_PORT, "CpuPort\t"},    {MS_MATE_PORT, "Mate \t"},
        {MS_MEZZANINE_PORT, "Mezz\t"}, {MS_DEBUG_PORT, "Debug\t"},
    };
    CMD_printf("\nPort#\tAdmin\t\tPortSpeed\tLinkState\n");
    for (const auto &r : rows) {
        CMD_printf("%s", r.label);
        uint16_t control = 0, status = 0;
        // A failed read ends the table at once. The rows already printed stay on the console, and
        // the current row may stop after its label or its state.
        if (MGMT_SWITCH_read(r.dev, MS_PORT_CONTROL, &control) != 0)
            return -1;
        CMD_printf("%s\t", states[control & MS_PORT_STATE]);
        if (MGMT_SWITCH_read(r.dev, MS_PORT_STATUS, &status) != 0)
            return -1;
        // The speed is the two bits at positions 8 and 9 of the status word: 0x0100 gives 1, which
        // prints 100Mbps. Two bits can also hold 2 or 3, for which there is no name, so those must
        // be stopped before the array is indexed.
        unsigned speed = (status >> 8) & 3;
        if (speed > 1) {
            DM_CHECK_LINE("(result > 1)");
            return -1;
        }
        CMD_printf("%s\t", speeds[speed]);
        CMD_printf("\t%s\t", (status & MS_LINK_UP) != 0 ? "Up" : "Down");
        CMD_printf("\n");
    }
    return 0;
}

// Takes exactly three hex arguments; argc is 4 because it counts the command name. The parse
// checks run left to right after the count check, so argv is not read beyond its end. Nothing is
// written unless all three parse.
int mdio_write_switch(uint32_t, int argc, char **argv)
{
    if (asks_help(argc, argv))
        return CMD_printf("<cr>\n");
    uint16_t dev = 0, reg = 0, value = 0;
    if (argc != 4 || !parse_hex(argv[1], &dev) || !parse_hex(argv[2], &reg) || !parse_hex(argv[3], &value)) {
        CMD_printf("Wrong number of arguments(%d), needed is 4 mdio-write-switch device-num<0..hex> "
                   "register-num<0..hex> register-value<hex>:\n",
                   argc);
        CMD_printf("Example: mdio-write-switch 0x03 0x02 0x1000\n");
        return -1;
    }
    return MGMT_SWITCH_write(dev, reg, value) != 0 ? -1 : 0;
}

// The counterpart of the write command, with two hex arguments and the name making argc 3. The
// value is printed only after a successful read, so a failure cannot show up as a reading of 0.
int mdio_read_switch(uint32_t, int argc, char **argv)
{
    if (asks_help(argc, argv))
        return CMD_printf("<cr>\n");
    uint16_t dev = 0, reg = 0, value = 0;
    if (argc != 3 || !parse_hex(argv[1], &dev) || !parse_hex(argv[2], &reg)) {
        CMD_printf("Wrong number of arguments(%d), needed is 3 mdio-read device-num<0..hex> register-num<0..hex>:\n",
                   argc);
        return -1;
    }
    if (MGMT_SWITCH_read(dev, reg, &value) != 0)
        return -1;
    return CMD_printf("MDIO value read is: 0x%hx\n", value);
}

// A failed flush is reported through MGMT_SWITCH_unexpected, but the command itself still returns
// 0.
int flush_ports_mac_learning(uint32_t, int argc, char **argv)
{
    if (asks_help(argc, argv))
        return CMD_printf("<cr>\n");
    if (HW_API_mdio_FlushSwitchMacLearning() != 0)
        MGMT_SWITCH_unexpected("HW_API_mdio_FlushSwitchMacLearning", __LINE__);
    return 0;
}

// Opening and closing are changes to the state bits of the debug port's control register. The last
// two arguments pair the bits to keep with the bits to set: opening keeps everything and sets all
// state bits, closing keeps everything except them. The port's other control bits are therefore
// preserved. A closed port has state 0, which the status table shows as "disabled".
int debug_port(bool open)
{
    int rc = open ? MGMT_SWITCH_update(MS_DEBUG_PORT, MS_PORT_CONTROL, 0xFFFF, MS_PORT_STATE)
                  : MGMT_SWITCH_update(MS_DEBUG_PORT, MS_PORT_CONTROL, uint16_t(~MS_PORT_STATE), 0);
    if (rc != 0)
        return rc;
    return CMD_printf(open ? "Debug Port in the STM Mezzanine is Open\n" : "Debug Port in the STM Mezzanine is Closed\n");
}

int debug_port_enable(uint32_t, int, char **) { return debug_port(true); }
int debug_port_disable(uint32_t, int, char **) { return debug_port(false); }

// ---------------------------------------------------------------------------------------
// The register stress thread

// Shared by every stress thread started: a second start replaces the arguments of both.
struct Stress {
    // Atomic because the threads poll it without taking the mutex.
    std::atomic<bool> run{false};
    // Guards the three arguments below as a group, so that a thread cannot pick up a new register
    // together with an old device.
    std::mutex m;
    int reg = 0, pause_us = 0, dev = 0;
};

// A local static is initialised once even if two threads arrive together, so the commands and the
// stress threads get the same block.
Stress &stress()
{
    static Stress *s = new Stress;  // never destroyed: a detached thread may still read it
    return *s;
}

// Writes 0 to 63 to one register over and over and checks that each value reads back, logging
// mismatches. It runs until the run flag is cleared. The flag is tested between passes, so a stop
// takes effect after the current 64 values and the pause that follows them.
void *MGMT_SWITCH_DebugThread(void *)
{
    Stress &s = stress();
    // The kernel's thread id, which tells the messages of several stress threads apart.
    int tid = int(syscall(SYS_gettid));
    int reg = 0, pause_us = 0, dev = 0;
    {
        std::lock_guard<std::mutex> g(s.m);
        reg = s.reg;
        pause_us = s.pause_us;
        dev = s.dev;
    }
    std::printf("thread %d : sleep = %d reg = 0x%x port =0x%x\n", tid, pause_us, unsigned(reg), unsigned(dev));
    std::fflush(stdout);
    while (s.run.load()) {
        {
            // The arguments are copied afresh for each pass, so a later start command redirects
            // threads that are already running. The lock is released before the register accesses,
            // so a command updating the arguments does not wait for a whole pass.
            std::lock_guard<std::mutex> g(s.m);
            reg = s.reg;
            pause_us = s.pause_us;
            dev = s.dev;
        }
        for (uint16_t value = 0; value < 64; value++) {
            uint16_t back = 0;
            // If the write or the read fails there is nothing meaningful to compare, so the value
            // is skipped and the pass goes on with the next one.
            if (HW_API_mdio_WriteTo16BitReg(HW_API_MDIO_SWITCH_ID, dev, reg, value) != 0 ||
                HW_API_mdio_ReadFrom16BitReg(HW_API_MDIO_SWITCH_ID, dev, reg, &back) != 0)
                continue;
            if (back != value)
                log_err("\n %d : get wrong value from reg %d expected 0x%x got 0x%x\n", tid, reg, value, back);
        }
        // usleep takes an unsigned count; a negative pause, which the command accepts, would
        // convert to a huge one, so it becomes 0 here.
        usleep(useconds_t(pause_us > 0 ? pause_us : 0));
    }
    std::printf("terminating thread %d", tid);
    std::fflush(stdout);
    return nullptr;
}

// Starts one more stress thread. The first three arguments are decimal and the port is hex:
// "debug-switch-thread 50 1000 4 10" means priority 50, a pause of 1000 microseconds, register 4
// and device 0x10. Wrong or missing arguments print the usage and return 0 without starting
// anything.
int debug_switch_thread(uint32_t, int argc, char **argv)
{
    int priority = 0, pause_us = 0, reg = 0;
    unsigned dev = 0;
    if (argc != 5 || std::strcmp(argv[1], "--help") == 0 || !parse_decimal(argv[1], INT32_MIN, INT32_MAX, &priority) ||
        !parse_decimal(argv[2], INT32_MIN, INT32_MAX, &pause_us) || !parse_decimal(argv[3], INT32_MIN, INT32_MAX, &reg) ||
        std::sscanf(argv[4], "%x", &dev) != 1) {
        CMD_printf("parameters are : task priority , sleep time (micro_seconds), register,port\n");
        return 0;
    }
    Stress &s = stress();
    {
        // The arguments are stored before the thread exists, so its first copy already sees them.
        std::lock_guard<std::mutex> g(s.m);
        s.reg = reg;
        s.pause_us = pause_us;
        s.dev = int(dev);
    }
    CMD_printf("priority = %d sleep = %d reg = 0x%x port = 0x%x\n", priority, pause_us, unsigned(reg), dev);
    // Must come before the thread is created: the thread tests the flag on entering its loop and
    // would end at once if it were still false.
    s.run.store(true);
    // The handle is not kept, so the thread cannot be joined later; clearing the shared run flag
    // is how it is stopped.
    pthread_t thread;
    if (DM_CreateThread(&thread, priority, MGMT_SWITCH_DebugThread, nullptr) != 0)
        return MGMT_SWITCH_unexpected("DM_CreateThread", __LINE__);
    return 0;
}

// Clears the one flag shared by the stress threads, so it stops all of them, not a chosen one. It
// returns without waiting for them to finish.
int kill_debug_switch_thread(uint32_t, int, char **)
{
    stress().run.store(false);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Statistics

constexpr int STATS_OPERATION = 29, STATS_HIGH = 30, STATS_LOW = 31;
// Each operation word has the top bit set, the same bit that stats_wait polls as STATS_BUSY.
constexpr uint16_t STATS_BUSY = 0x8000, STATS_CAPTURE = 0xC400, STATS_FLUSH_ALL = 0x9400, STATS_FLUSH_PORT = 0xA400;
// The limits give 300 polls with a delay of 3 between them, about 900 ms in total going by the
// constant's name. Ports run from 0 to LAST_PORT inclusive, which makes eleven.
constexpr int STATS_POLLS = 300, STATS_POLL_MS = 3, LAST_PORT = 10;
// Register numbers on the port's own device, not indexes into the statistics unit; the sources
// table marks the fields that use them.
constexpr int POLICY_DISCARDS_LOW = 16, POLICY_DISCARDS_HIGH = 17, POLICY_IN_FILTERED = 18, POLICY_OUT_FILTERED = 19;

// Waits until the statistics unit takes an operation; 0, or -1.
int stats_wait(ENTITY_ID id)
{
    // The loop is bounded so that a unit stuck busy cannot hang the console. A failed register
    // read gives up at once, and only running out of polls produces the log message below.
    for (int i = 0; i < STATS_POLLS; i++) {
        uint16_t op = 0;
        if (MGMT_SWITCH_read(MS_GLOBAL_1, STATS_OPERATION, &op) != 0)
            return -1;
        if ((op & STATS_BUSY) == 0)
            return 0;
        DM_Delay(STATS_POLL_MS);
    }
    DM_LogMsg(id, MS_COMMANDS_DEBUG, "MGMT_SWITCH_ReadRmonCounter - Cannot read stats register - constantly busy \n");
    return -1;
}

// One counter of a port through the statistics unit.
int MGMT_SWITCH_ReadRmonCounter(ENTITY_ID id, int port, int index, uint32_t *value)
{
    // The unit is shared by all ports and handles one operation at a time, so an earlier one must
    // be finished before a new word is written.
    if (stats_wait(id) != 0)
        return -1;
    // The index fills the low five bits, so it must stay within 0..31, and the port goes above it,
    // counted from 1. Port 3 with index 7 gives 4 << 5 = 0x80, then 0x87, and with the capture
    // bits 0xC487. The highest port, 10, gives 0x160, which still stays clear of the capture bits.
    if (MGMT_SWITCH_write(MS_GLOBAL_1, STATS_OPERATION, uint16_t(STATS_CAPTURE | (port + 1) << 5 | index)) != 0) {
        DM_LogMsg(id, MS_COMMANDS_DEBUG, "MGMT_SWITCH_ReadRmonCounter - ERROR writing to stats oper register \n");
        return -1;
    }
    uint16_t low = 0, high = 0;
    // The captured counter is 32 bits wide but is read through two 16-bit registers: high 0x0001
    // and low 0x0002 give 0x00010002. The caller's value is left untouched if either read fails.
    if (MGMT_SWITCH_read(MS_GLOBAL_1, STATS_LOW, &low) != 0 || MGMT_SWITCH_read(MS_GLOBAL_1, STATS_HIGH, &high) != 0) {
        DM_LogMsg(id, MS_COMMANDS_DEBUG, "MGMT_SWITCH_ReadRmonCounter - ERROR reading stats counter register \n");
        return -1;
    }
    *value = uint32_t(high) << 16 | low;
    return 0;
}

// The enumerators index the array of values, and FIELDS, being last, is its size. show_rmon also
// uses FIELDS to mark heading rows. A new field needs its place before FIELDS, an entry in sources
// to be read, and a row in show_rmon to be printed.
enum Field {
    IN_GOOD_OCTETS, IN_BAD_OCTETS, IN_UNICAST, IN_BROADCASTS, IN_MULTICASTS, IN_PAUSE, IN_UNDERSIZE, IN_FRAGMENTS,
    IN_OVERSIZE, IN_JABBER, IN_RX_ERR, IN_FCS_ERR, OUT_GOOD_OCTETS, OUT_UNICAST, OUT_BROADCASTS, OUT_MULTICASTS,
    OUT_PAUSE, COLLISIONS, DEFERRED, SINGLE, MULTIPLE, OUT_FCS_ERR, LATE, HIST_64, HIST_127, HIST_255, HIST_511,
    HIST_1023, HIST_MAX, IN_DISCARDS, IN_FILTERED, OUT_FILTERED, FIELDS
};

// Where a field comes from: the statistics unit by index (a 64-bit counter also from a
// high index), or registers of the port's own device (InDiscards: high and low halves).
struct Source {
    // The slot the result is stored in; because of it, the order of the table does not decide
    // where a value lands.
    Field field;
    bool port_register;
    int high, low;  // -1: no high half
    // Used only in the error log. high_name may be null when there is no high half, since the high
    // read is then skipped.
    const char *high_name, *low_name;
};

// In the order of the record.
const Source sources[] = {
    {IN_GOOD_OCTETS, false, 1, 0, "IN_GOOD_OCTETS_HI", "IN_GOOD_OCTETS_LO"},
    {IN_BAD_OCTETS, false, -1, 2, nullptr, "IN_BAD_OCTETS"},
    {IN_UNICAST, false, -1, 4, nullptr, "IN_UNICAST"},
    {IN_BROADCASTS, false, -1, 6, nullptr, "IN_BROADCASTS"},
    {IN_MULTICASTS, false, -1, 7, nullptr, "IN_MULTICASTS"},
    {IN_PAUSE, false, -1, 22, nullptr, "IN_PAUSE"},
    {IN_UNDERSIZE, false, -1, 24, nullptr, "IN_UNDERSIZE"},
    {IN_FRAGMENTS, false, -1, 25, nullptr, "IN_FRAGMENTS"},
    {IN_OVERSIZE, false, -1, 26, nullptr, "IN_OVERSIZE"},
    {IN_JABBER, false, -1, 27, nullptr, "IN_JABBER"},
    {IN_RX_ERR, false, -1, 28, nullptr, "IN_RX_ERROR"},
    {IN_FCS_ERR, false, -1, 29, nullptr, "IN_FCS_ERROR"},
    {OUT_GOOD_OCTETS, false, 15, 14, "OUT_GOOD_OCTETS_HI", "OUT_GOOD_OCTETS_LO"},
    {OUT_UNICAST, false, -1, 16, nullptr, "OUT_UNICAST"},
    {OUT_BROADCASTS, false, -1, 19, nullptr, "OUT_BROADCASTS"},
    {OUT_MULTICASTS, false, -1, 18, nullptr, "OUT_MULTICASTS"},
    {OUT_PAUSE, false, -1, 21, nullptr, "OUT_PAUSE"},
    {COLLISIONS, false, -1, 30, nullptr, "COLLISIONS"},
    {DEFERRED, false, -1, 5, nullptr, "DEFERRED"},
    {SINGLE, false, -1, 20, nullptr, "SINGLE"},
    {MULTIPLE, false, -1, 23, nullptr, "MULTIPLE"},
    {OUT_FCS_ERR, false, -1, 3, nullptr, "OUT_FCS_ERROR"},
    {LATE, false, -1, 31, nullptr, "LATE"},
    {HIST_64, false, -1, 8, nullptr, "HIST_64_OCTETS"},
    {HIST_127, false, -1, 9, nullptr, "HIST_65_TO_127_OCTETS"},
    {HIST_255, false, -1, 10, nullptr, "HIST_128_TO_255_OCTETS"},
    {HIST_511, false, -1, 11, nullptr, "HIST_255_TO_511_OCTETS"},
    {HIST_1023, false, -1, 12, nullptr, "HIST_512_TO_1023_OCTETS"},
    {HIST_MAX, false, -1, 13, nullptr, "HIST_1023_TO_MAX_OCTETS"},
    {IN_DISCARDS, true, POLICY_DISCARDS_HIGH, POLICY_DISCARDS_LOW, "POLICY_IN_DISCARDS_HI", "POLICY_IN_DISCARDS_LO"},
    {IN_FILTERED, true, -1, POLICY_IN_FILTERED, nullptr, "MDIO_SMI_PORT_IN_FILTER_FRAME_COUNT"},
    {OUT_FILTERED, true, -1, POLICY_OUT_FILTERED, nullptr, "MDIO_SMI_PORT_OUT_FILTER_FRAME_COUNT"},
};

// Fetches one half of a field from whichever place holds it, and logs a failure by the counter's
// name. A port register yields 16 bits and the statistics unit 32; both are returned in a 32-bit
// value, so the caller must know which width it is joining.
int read_half(ENTITY_ID id, int port, bool port_register, int where, const char *name, uint32_t *value)
{
    int rc;
    if (port_register) {
        // The port's device number is counted up from MS_MATE_PORT, so the mate port is port 0 in
        // the numbering used by the statistics commands.
        uint16_t v = 0;
        rc = MGMT_SWITCH_read(MS_MATE_PORT + port, where, &v);
        *value = v;
    } else {
        rc = MGMT_SWITCH_ReadRmonCounter(id, port, where, value);
    }
    if (rc != 0)
        log_err("MGMT_SWITCH_ShowRmon - ERROR reading counter %s", name);
    return rc;
}

// Every counter of the port; a failed one is logged and the rest still read.
int MGMT_SWITCH_ReadPortRmon(ENTITY_ID id, int port, uint64_t (&values)[FIELDS])
{
    // Once set to -1 this stays so, which lets the caller learn of a single failure among many
    // good counters.
    int rc = 0;
    for (const Source &s : sources) {
        // Reset for every field, so a half taken from the statistics unit that could not be read
        // counts as 0 and does not carry over the previous field's number.
        uint32_t high = 0, low = 0;
        bool wide = s.high >= 0;
        if (wide && read_half(id, port, s.port_register, s.high, s.high_name, &high) != 0)
            rc = -1;
        if (read_half(id, port, s.port_register, s.low, s.low_name, &low) != 0)
            rc = -1;
        // The shift equals the width of the low half. InDiscards with high 1 and low 5 gives 1 <<
        // 16 | 5 = 65541, while InGoodOctets with high 1 and low 0 gives 4294967296. The high half
        // is widened to 64 bits first, since shifting a 32-bit value by 32 is undefined.
        int shift = s.port_register ? 16 : 32;
        values[s.field] = wide ? uint64_t(high) << shift | low : low;
    }
    return rc;
}

// Reads the whole set of counters before printing any of it. If even one counter fails, the table
// is withheld and an error returned, so partial figures are not shown as real ones.
int show_rmon(uint32_t id, int argc, char **argv)
{
    // One empty trailing argument is dropped before counting, so a port number followed by an
    // empty string is still accepted.
    if (argc > 1 && argv[argc - 1][0] == '\0')
        argc--;
    if (argc != 2) {
        CMD_printf("For command usage type: show-rmon --help");
        return -1;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        CMD_printf("Show a port: show-rmon <port num> \n");
        return CMD_printf("Show help  : show-rmon --help \n");
    }
    int port = 0;
    if (!parse_port(argv[1], LAST_PORT, &port)) {
        CMD_printf("Illegal port number\n");
        return -1;
    }
    uint64_t v[FIELDS] = {};
    if (MGMT_SWITCH_ReadPortRmon(id, port, v) != 0) {
        log_err("MGMT_SWITCH_ShowRmon - ERROR reading mngmt switch counters.");
        return -1;
    }
    // Sets the printed order and grouping, which differ from the reading order: the size
    // histogram, for instance, is listed with the ingress counters. Values are looked up by field,
    // so rows can be moved freely.
    static const struct {
        const char *label;  // a heading when field is FIELDS
        Field field;
    } rows[] = {
        {"\nIngress statistics counter\n", FIELDS}, {"--------------------------\n", FIELDS},
        {"InGoodOctets    ", IN_GOOD_OCTETS},     {"InBadOctets     ", IN_BAD_OCTETS},
        {"InUnicast       ", IN_UNICAST},         {"InBroadcasts    ", IN_BROADCASTS},
        {"InMulticasts    ", IN_MULTICASTS},      {"InPause         ", IN_PAUSE},
        {"InUndersize     ", IN_UNDERSIZE},       {"InFragments     ", IN_FRAGMENTS},
        {"InOversize      ", IN_OVERSIZE},        {"InJabber        ", IN_JABBER},
        {"InRxErr         ", IN_RX_ERR},          {"InFCSErr        ", IN_FCS_ERR},
        {"64 Octets          ", HIST_64},         {"65 to 127 Octets   ", HIST_127},
        {"128 to 255 Octets  ", HIST_255},        {"255 to 511 Octets  ", HIST_511},
        {"512 to 1023 Octets ", HIST_1023},       {"1024 to Max Octets ", HIST_MAX},
        {"\nEgress statistics counter\n", FIELDS}, {"--------------------------\n", FIELDS},
        {"OutGoodOctets   ", OUT_GOOD_OCTETS},    {"OutUnicast      ", OUT_UNICAST},
        {"OutBroadcasts   ", OUT_BROADCASTS},     {"OutMulticasts   ", OUT_MULTICASTS},
        {"OutPause        ", OUT_PAUSE},          {"Deferred        ", DEFERRED},
        {"Collisions      ", COLLISIONS},         {"Single          ", SINGLE},
        {"Multiple        ", MULTIPLE},           {"Late            ", LATE},
        {"OutFCSErr       ", OUT_FCS_ERR},        {"\nPolicy counters\n", FIELDS},
        {"--------------------------\n", FIELDS}, {"InDiscards      ", IN_DISCARDS},
        {"InFiltered      ", IN_FILTERED},        {"OutFiltered     ", OUT_FILTERED},
    };
    for (const auto &r : rows) {
        // Headings carry no value. FIELDS is one past the end of the array, so it must not reach
        // the lookup in the other branch.
        if (r.field == FIELDS)
            CMD_printf("%s", r.label);
        else
            CMD_printf("%s%20llu\n", r.label, (unsigned long long)v[r.field]);
    }
    return 0;
}

// Clears the counters of one port (0..10), or of all (port -1); the operation is not
// waited for.
int MGMT_SWITCH_ClearRmonCounter(ENTITY_ID id, int port)
{
    // A clear uses the same operation register as a capture, so it has to wait its turn in the
    // same way; on a timeout nothing is written. A clear still in progress afterwards is waited
    // out by the stats_wait call of the next capture or clear.
    if (stats_wait(id) != 0)
        return -1;
    uint16_t op = port < 0 ? STATS_FLUSH_ALL : uint16_t(STATS_FLUSH_PORT | port);
    return MGMT_SWITCH_write(MS_GLOBAL_1, STATS_OPERATION, op);
}

// Without an argument the port stays -1, which asks for all ports; "clear-rmon 3" asks for port 3.
// More than one argument is refused without a message.
int clear_rmon(uint32_t id, int argc, char **argv)
{
    int port = -1;
    if (argc > 2)
        return -1;
    if (argc == 2) {
        if (std::strcmp(argv[1], "--help") == 0) {
            CMD_printf("Clear all ports       : clear-rmon \n");
            CMD_printf("Clear a specific port : clear-rmon <port num> \n");
            return CMD_printf("Show help             : clear-rmon --help \n");
        }
        // parse_port accepts no sign, so the -1 that means all ports cannot be typed in; that
        // request is made by leaving the argument out.
        if (!parse_port(argv[1], LAST_PORT, &port)) {
            CMD_printf("Illegal port number\n");
            return -1;
        }
    }
    if (MGMT_SWITCH_ClearRmonCounter(id, port) != 0) {
        log_err("MGMT_SWITCH_ClearRmon - ERROR while trying to flush (clear) counters");
        CMD_printf("Flush unsuccessful. \n");
        return -1;
    }
    // Success means that the operation word was accepted by the register write, not that the
    // counters have already reached zero.
    return CMD_printf("Flush successful. \n");
}

// ---------------------------------------------------------------------------------------
// Mate and management ports by hand: a failure is logged, the command still succeeds.

int logged(int rc, const char *call)
{
    if (rc != 0)
        MGMT_SWITCH_unexpected(call, __LINE__);
    return 0;
}

int init_phy_mate_port(uint32_t, int, char **) { return logged(MGMT_SWITCH_MatePhySetup(), "MGMT_SWITCH_MatePhySetup"); }

// The second argument of MGMT_SWITCH_EnDisMatePort works as a disable flag: 0 here to enable, 1 in
// disable_mate_port. The management port commands follow the same convention.
int enable_mate_port(uint32_t id, int, char **)
{
    return logged(MGMT_SWITCH_EnDisMatePort(id, 0), "MGMT_SWITCH_EnDisMatePort");
}

// Sets up the PHY first and then enables the port. A failed setup is only logged, so the enable is
// attempted regardless.
int init_phy_enable_mate_port(uint32_t id, int argc, char **argv)
{
    init_phy_mate_port(id, argc, argv);
    return enable_mate_port(id, argc, argv);
}

int disable_mate_port(uint32_t id, int, char **)
{
    return logged(MGMT_SWITCH_EnDisMatePort(id, 1), "MGMT_SWITCH_EnDisMatePort");
}

// The 0 means enable, as for the mate port; passing 1 would turn the management ports off.
int enable_management_ports(uint32_t id, int, char **)
{
    return logged(MGMT_SWITCH_EnDisManagementPorts(id, 0), "MGMT_SWITCH_EnDisManagementPorts");
}

int disable_management_ports(uint32_t id, int, char **)
{
    return logged(MGMT_SWITCH_EnDisManagementPorts(id, 1), "MGMT_SWITCH_EnDisManagementPorts");
}

// Connects each command name and help text to its handler, all at the INTERNAL_LVL privilege. The
// two show commands, the register read and debug-switch-thread use FLAGS; the rest use
// FLAGS_LOGGED. A new handler becomes reachable by getting a row here.
const MK_COMMAND commands[] = {
    {"show-switch-status-cmd", "Management Switch Status", INTERNAL_LVL, FLAGS, show_switch_status, nullptr},
    {"mdio-write-switch", "Write to switch <device-num(hex)> <reg-num(hex)> <reg-val(hex)>", INTERNAL_LVL,
     FLAGS_LOGGED, mdio_write_switch, nullptr},
    {"mdio-read-switch", "Read from switch <device-num(hex)> <reg-num(hex)>", INTERNAL_LVL, FLAGS, mdio_read_switch,
     nullptr},
    {"flush-ports-mac-learning", "Flush Mac Learing on all ports", INTERNAL_LVL, FLAGS_LOGGED,
     flush_ports_mac_learning, nullptr},
    {"debug-port-enable", "Enable Mezzanine Debug Port", INTERNAL_LVL, FLAGS_LOGGED, debug_port_enable, nullptr},
    {"debug-port-disable", "Disable Mezzanine Debug Port", INTERNAL_LVL, FLAGS_LOGGED, debug_port_disable, nullptr},
    {"debug-switch-thread", "debug-switch-thread <thread_priority> <sleep_time> ", INTERNAL_LVL, FLAGS,
     debug_switch_thread, nullptr},
    {"kill-debug-switch-thread", "kill-debug-switch-thread", INTERNAL_LVL, FLAGS_LOGGED, kill_debug_switch_thread,
     nullptr},
    {"show-rmon", "Show Rmon statistics for 6085 switch", INTERNAL_LVL, FLAGS, show_rmon, nullptr},
    {"clear-rmon", "Clear Rmon statistics for 6085 switch", INTERNAL_LVL, FLAGS_LOGGED, clear_rmon, nullptr},
    {"init-phy-mate-port", "INIT PHY OF MATE PORT", INTERNAL_LVL, FLAGS_LOGGED, init_phy_mate_port, nullptr},
    {"enable-mate-port", "ENABLE MATE PORT", INTERNAL_LVL, FLAGS_LOGGED, enable_mate_port, nullptr},
    {"init-phy-enable-mate-port", "INIT PHY AND ENABLE MATE_PORT", INTERNAL_LVL, FLAGS_LOGGED,
     init_phy_enable_mate_port, nullptr},
    {"disable-mate-port", "DISABLE MATE PORT", INTERNAL_LVL, FLAGS_LOGGED, disable_mate_port, nullptr},
    {"enable-management-ports", "ENABLE MANAGEMENT PORTS", INTERNAL_LVL, FLAGS_LOGGED, enable_management_ports,
     nullptr},
    {"disable-management-ports", "DISABLE MANAGEMENT PORTS", INTERNAL_LVL, FLAGS_LOGGED, disable_management_ports,
     nullptr},
};

}  // namespace

// The one function visible outside this file, through which the command table is registered. A
// failure is reported here and also returned, so the caller can decide whether to go on.
int MGMT_SWITCH_create_CLI_commands()
{
    int err = MK_CreateRows("mgmt-switch", {{{}, {}, commands}});
    if (err != OK)
        DM_CHECK_LINE("err != OK");
    return err;
}
