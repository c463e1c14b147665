// The traffic manager's engineering commands: its debug bits, the page device's register
// trace, raw page registers, the path and queue debug counters, a decoded entry of any of
// its tables, the usage bitmaps, and the clear of the PTP optimized transport and
// cut-through counters.
#include "Enhanced_TM/enhanced_tm_internal.h"

#include "ESS/ESS.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "hw/fpga.h"
#include "hw/hw_api.h"
#include "hw/hw_api_enhanced_tm.h"
#include "util/decimal.h"
#include "util/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

using namespace etm;

namespace {

// The count it prints is argc after drop_empty_last, so the command word itself is included: a
// bare command reports 1.
const char *const WRONG_ARGUMENTS = "Illegal input - wrong number of arguments %d \n";
const char *const RULE = "=:=:=:=:=:=:=:=:=:=:=:=:=:=:=\n";

// Looks at the last word alone, so help can be asked for after any number of operands. The argc >
// 1 test keeps the command word itself from being taken for the help word.
bool last_is_help(int argc, char **argv) { return argc > 1 && std::strcmp(argv[argc - 1], "--help") == 0; }

// The shell's trailing blank gives an empty last word, which no command here takes.
void drop_empty_last(int &argc, char **argv)
{
    // Shortens the caller's count through the reference and leaves argv as it is. At most one word
    // goes, and the command word stays. The null test has to come before the look at the first
    // character.
    if (argc > 1 && (argv[argc - 1] == nullptr || argv[argc - 1][0] == '\0'))
        argc--;
}

// A whole number in automatic base (decimal, 0x hexadecimal, leading-0 octal).
bool parse_auto(const char *text, unsigned long *value)
{
    // The value is written even when the text is refused, so a caller must test the result before
    // using it. "0x1F" gives 31 and "010" gives 8, while "12x" is refused because the conversion
    // stops at the x.
    char *end = nullptr;
    // strtoul sets errno on overflow but does not reset it on success, so an old error would
    // otherwise make a good number look out of range.
    errno = 0;
    *value = std::strtoul(text, &end, 0);
    // strtoul accepts a leading minus and wraps the number to a huge unsigned value, hence the
    // separate test for '-'. Empty text needs its own test too, since there the end pointer also
    // stands at the terminator.
    return *text != '\0' && *text != '-' && *end == '\0' && errno == 0;
}

// ---------------------------------------------------------------------------------------
// Debug flags and traces

int ENHANCED_TM_debug_print_flags(uint32_t, int argc, char **argv)
{
    drop_empty_last(argc, argv);
    if (last_is_help(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    CMD_printf("\n\nENHANCED_TM debug flags \n");
    CMD_printf("=:=:=:=:=:=:=:=:=:=:=:=:=:=:=:=:=:=:=:=:=\n");
    // This text repeats by hand the DEBUG_ masks of the internal header. A mask added or
    // renumbered there does not change what is printed here until its line is edited as well.
    static const char *const lines[] = {
        "ETM_DEBUG_INIT\t\t\t0x00010000\n",      "ETM_DEBUG_NOTIFY\t\t0x00020000\n",
        "ETM_DEBUG_POLICER\t\t0x00040000\n",     "ETM_DEBUG_WRED\t\t\t0x00080000\n",
        "ETM_DEBUG_QUEUES\t\t0x00100000\n",      "ETM_DEBUG_SHAPER\t\t0x00200000\n",
        "ETM_DEBUG_CLASSIFIER\t0x00400000\n",    "ETM_DEBUG_SCHEDULER\t0x00800000\n",
        "ETM_DEBUG_PARSER\t\t0x01000000\n",      "ETM_DEBUG_COMMANDS\t\t0x02000000\n",
        "ETM_DEBUG_ADMIN\t\t0x04000000\n",       "ETM_DEBUG_PM\t\t\t0x08000000\n",
        "ETM_DEBUG_DEBUG\t\t0x10000000\n",       "ETM_DEBUG_VIEWER\t\t0x20000000\n",
        "ETM_DEBUG_WAYSIDE_DEPEND\t0x40000000\n", "ETM_DEBUG_SHAPER_DEPEND\t0x80000000\n",
    };
    for (const char *l : lines)
        CMD_printf("%s", l);
    return OK;
}

int ENHANCED_TM_debug_traces(uint32_t, int argc, char **argv)
{
    drop_empty_last(argc, argv);
    // Exactly one operand is taken. "--help" has no branch of its own here: it falls through to
    // the wrong-argument line, which prints the usage.
    if (argc != 2) {
        CMD_printf(WRONG_ARGUMENTS, argc);
        CMD_printf("Usage: %s {start | stop} \n", argv[0]);
        return ERROR;
    }
    // The tracer calls report success as 0, and any other result becomes ERROR for the shell.
    if (std::strcmp(argv[1], "start") == 0)
        return fpgaTracerOn(FPGA_DEV_ID_TM_P) == 0 ? OK : ERROR;
    if (std::strcmp(argv[1], "stop") == 0)
        return fpgaTracerOff(FPGA_DEV_ID_TM_P) == 0 ? OK : ERROR;
    CMD_printf("Illegal input - wrong argument %s \n", argv[1]);
    CMD_printf("Usage: %s {start | stop} \n", argv[0]);
    return ERROR;
}

// ---------------------------------------------------------------------------------------
// Page registers

const char *const page_operations[] = {"read-reg", "write-reg"};

// The checks run from cheap to costly: help, word count, operation, then numbers. The hardware and
// its trace are not touched until the whole line has been accepted.
int ENHANCED_TM_debug_page_reg(uint32_t, int argc, char **argv)
{
    drop_empty_last(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        CMD_PrintFormat(2, "read-reg|Read a register from a desired page", '|', 1, 12, 60);
        CMD_PrintFormat(2, "write-reg|Write a register to a desired page", '|', 1, 12, 60);
        return OK;
    }
    // With one word before "--help" the operand forms of both operations are shown, whichever
    // operation was typed. Deeper in the line there is nothing left to explain and the next branch
    // prints <cr>.
    if (argc == 3 && std::strcmp(argv[2], "--help") == 0) {
        CMD_PrintFormat(2, "<page#> <reg. address>|requested FPGA page # followed by the address within the page", '|',
                        1, 40, 60);
        CMD_PrintFormat(2,
                        "<page#> <reg. address> <value to be set>|requested FPGA page # followed by the address "
                        "within the page and the value to set",
                        '|', 1, 40, 60);
        return OK;
    }
    if (last_is_help(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    // The command word counts, so a read has 4 words and a write 5. This first test also
    // guarantees that argv[1] to argv[3] exist for the code below.
    if (argc < 4 || argc > 5) {
        CMD_printf(WRONG_ARGUMENTS, argc);
        return ERROR;
    }
    // The index in page_operations, 0 for read and 1 for write. It stays -1 when no word matches.
    int operation = -1;
    for (int i = 0; i < 2; i++)
        if (std::strcmp(argv[1], page_operations[i]) == 0)
            operation = i;
    if (operation < 0) {
        log_err("ENHANCED_TM_debug_page_reg: Illegal option %s", argv[1]);
        return ERROR;
    }
    bool write = operation == 1;
    // True in both mismatched cases: a write without its value and a read with one too many. After
    // this test argv[4] exists whenever write is true.
    if (write != (argc == 5)) {
        CMD_printf(WRONG_ARGUMENTS, argc);
        return ERROR;
    }
    unsigned long page = 0, addr = 0, data = 0;
    // The value is parsed for a write alone, since a read has no argv[4]; the && makes sure of
    // that. The page is unsigned, so the one comparison bounds it to 0..3.
    if (!parse_auto(argv[2], &page) || !parse_auto(argv[3], &addr) || (write && !parse_auto(argv[4], &data)) ||
        page > 3) {
        CMD_printf("Illegal input - wrong argument \n");
        return ERROR;
    }
    // The address is cut to the 16 bits that the hardware calls take, so 0x12345 is used, and
    // printed, as 0x2345. The data of a write is likewise cut to its low 8 bits: 0x1FF goes out as
    // 0xFF.
    addr &= 0xFFFF;
    ETM_DEBUG(DEBUG_DEBUG,
              "ENHANCED_TM_debug_page_reg: got %d arguments: operation = %d (%s),\t\t\t\tpage = %d, addr = 0x%x, data = "
              "%d\n\n",
              argc, operation, argv[1], int(page), unsigned(addr), int(data));
    // The trace is switched on around the single access so that the access itself shows up in it.
    // If the trace cannot start, the register is left untouched.
    if (fpgaTracerOn(FPGA_DEV_ID_TM_P) != 0) {
        log_err("fpgaTraceStart failed!");
        return ERROR;
    }
    if (write) {
        if (HW_API_ENHANCED_TM_debug_page_reg_write(int(page), uint16_t(addr), uint8_t(data)) == OK)
            CMD_printf("Write to page#%d addr: 0x%X, data: 0x%X \n", int(page), unsigned(addr), unsigned(data & 0xFF));
        else
            CMD_printf("Write to page#%d addr: 0x%X - failed \n", int(page), unsigned(addr));
    } else {
        uint8_t value = 0;
        if (HW_API_ENHANCED_TM_debug_page_reg_read(int(page), uint16_t(addr), &value) == OK)
            CMD_printf("Read page#%d addr: 0x%X, data: 0x%X \n", int(page), unsigned(addr), unsigned(value));
        else
            CMD_printf("Read page#%d addr: 0x%X - failed \n", int(page), unsigned(addr));
    }
    // Reached after a failed access as well, so an error does not leave the trace running. The
    // trace is also off afterwards when "debug-etm-traces start" had switched it on before.
    if (fpgaTracerOff(FPGA_DEV_ID_TM_P) != 0) {
        log_err("fpgaTraceStop failed!");
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Debug counters

// The path counters come first (32 or 16 bits), then queue 0 tx, queue 0 num, queue 1 tx...
struct DebugCounter {
    // Used twice: matched against the option typed by the user, and printed as the label of the
    // value.
    const char *name;
    const char *help;
};
// A row's position is the number that read_debug_counter decodes, so rows cannot be moved or
// inserted freely. Queue q has its tx count at 4 + 2q and its num count at 5 + 2q;
// queue3-num-packets is row 11.
const DebugCounter debug_counters[] = {
    {"gmii2atl-packets", "Read gmii2atl-packets counter"},
    {"gmii2atl-crc32-errors", "Read gmii2atl-crc32-errors counter"},
    {"atl2radio-packets", "Read atl2radio-packets counter"},
    {"atl2radio-crc32-errors", "Read atl2radio-crc32-errors"},
    {"queue0-tx-packets", "Read queue0-tx-packets counter"},   {"queue0-num-packets", "Read queue0-num-packets counter"},
    {"queue1-tx-packets", "Read queue1-tx-packets counter"},   {"queue1-num-packets", "Read queue1-num-packets counter"},
    {"queue2-tx-packets", "Read queue2-tx-packets counter"},   {"queue2-num-packets", "Read queue2-num-packets counter"},
    {"queue3-tx-packets", "Read queue3-tx-packets counter"},   {"queue3-num-packets", "Read queue3-num-packets counter"},
    {"queue4-tx-packets", "Read queue4-tx-packets counter"},   {"queue4-num-packets", "Read queue4-num-packets counter"},
    {"queue5-tx-packets", "Read queue5-tx-packets counter"},   {"queue5-num-packets", "Read queue5-num-packets counter"},
    {"queue6-tx-packets", "Read queue6-tx-packets counter"},   {"queue6-num-packets", "Read queue6-num-packets counter"},
    {"queue7-tx-packets", "Read queue7-tx-packets counter"},   {"queue7-num-packets", "Read queue7-num-packets counter"},
};
// PATH_COUNTERS is where the queue rows begin in debug_counters. It is fixed by hand, whereas the
// total follows the table's size, here 4 + 16 = 20.
constexpr int PATH_COUNTERS = 4, DEBUG_COUNTERS = int(std::size(debug_counters));
// Serves word completion alone: the two whole-set options, then the names of debug_counters again.
// The command looks names up in debug_counters, so a new counter needs an entry in both lists.
const char *const counter_options[] = {
    "dump-all-counters",     "clear-all-counters", "gmii2atl-packets",   "gmii2atl-crc32-errors", "atl2radio-packets",
    "atl2radio-crc32-errors", "queue0-tx-packets", "queue0-num-packets", "queue1-tx-packets",     "queue1-num-packets",
    "queue2-tx-packets",     "queue2-num-packets", "queue3-tx-packets",  "queue3-num-packets",    "queue4-tx-packets",
    "queue4-num-packets",    "queue5-tx-packets",  "queue5-num-packets", "queue6-tx-packets",     "queue6-num-packets",
    "queue7-tx-packets",     "queue7-num-packets",
};

// Brings counters of two widths to one 32-bit result. The caller must pass a row number of
// debug_counters, because any number outside 0..3 is worked out as a queue counter.
int read_debug_counter(int i, uint32_t *value)
{
    uint16_t v16 = 0;
    int rc = 0;
    // The two 32-bit counters are read straight into the caller's value and return at once. The
    // 16-bit ones go through v16 and are widened after the switch.
    switch (i) {
    case 0: return HW_API_ENHANCED_TM_get_debug_counter_2(value);
    case 1: rc = HW_API_ENHANCED_TM_get_debug_counter_6(&v16); break;
    case 2: return HW_API_ENHANCED_TM_get_debug_counter_11(value);
    case 3: rc = HW_API_ENHANCED_TM_get_debug_counter_16(&v16); break;
    default: {
        // Rows alternate between tx and num, so half the offset is the queue and the remainder
        // picks the call. For i = 9 the offset is 5: queue 2, remainder 1, hence its num counter.
        int q = (i - PATH_COUNTERS) / 2;
        rc = (i - PATH_COUNTERS) % 2 == 0 ? HW_API_ENHANCED_TM_read_counter_reg(q, &v16)
                                          : HW_API_ENHANCED_TM_get_debug_port_counter(q, &v16);
    }
    }
    *value = v16;
    // For a 16-bit counter the value has been stored even if the read failed; it is then 0 unless
    // the call wrote something before failing. The caller has to go by this code.
    return rc;
}

int clear_debug_counters()
{
    // The calls are joined with | and not ||, so a failure does not stop the remaining clears. The
    // joined result tells whether anything failed, but it is not a meaningful error code in
    // itself.
    int rc = HW_API_ENHANCED_TM_clear_debug_counter_2() | HW_API_ENHANCED_TM_clear_debug_counter_6() |
             HW_API_ENHANCED_TM_clear_debug_counter_11() | HW_API_ENHANCED_TM_clear_debug_counter_16();
    for (int q = 0; q < 8; q++)
        rc |= HW_API_ENHANCED_TM_clear_counter_reg(q) | HW_API_ENHANCED_TM_clear_debug_port_counter(q);
    return rc;
}

// One handler covers three uses: dump all, clear all, or read one counter. Each shares the same
// heading and the same failure check at the end.
int ENHANCED_TM_debug_read_counters(uint32_t, int argc, char **argv)
{
    drop_empty_last(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        CMD_PrintFormat(2, "dump-all-counters|Dump all counters", '|', 1, 25, 40);
        CMD_PrintFormat(2, "clear-all-counters|Clear all counters", '|', 1, 25, 40);
        for (const DebugCounter &c : debug_counters)
            CMD_PrintFormat(2, (std::string(c.name) + "|" + c.help).c_str(), '|', 1, 25, 40);
        return OK;
    }
    if (last_is_help(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    if (argc < 2) {
        CMD_printf(WRONG_ARGUMENTS, argc);
        return ERROR;
    }
    const char *option = argv[1];
    // -3 survives the comparisons below only when the option matched nothing. The negative values
    // cannot collide with a row number, which starts at 0.
    int chosen = -3;  // -1 dump, -2 clear, 0.. a counter
    if (std::strcmp(option, "dump-all-counters") == 0)
        chosen = -1;
    else if (std::strcmp(option, "clear-all-counters") == 0)
        chosen = -2;
    for (int i = 0; i < DEBUG_COUNTERS; i++)
        if (std::strcmp(option, debug_counters[i].name) == 0)
            chosen = i;
    if (chosen == -3) {
        log_err("ENHANCED_TM_debug_read_counters illegal option %s", option);
        return ERROR;
    }
    CMD_printf("DEBUG COUNTERS\n=:=:=:=:=:=:=:=:=\n");
    CMD_printf("OPTION: %s\n%s", option, RULE);
    int rc = 0;
    if (chosen == -2) {
        rc = clear_debug_counters();
        CMD_printf("=> All counters CLEAR <= \n");
    } else {
        // The same loop serves both cases: a dump runs rows 0 to 19, and a single counter, say row
        // 7, runs from 7 to 7.
        for (int i = chosen == -1 ? 0 : chosen; i <= (chosen == -1 ? DEBUG_COUNTERS - 1 : chosen); i++) {
            uint32_t value = 0;
            // Failures are gathered so that a dump goes on to the remaining counters after a bad
            // one. The error is raised once, after the loop.
            rc |= read_debug_counter(i, &value);
            // The two formats differ just in the blank after the closing arrow, which path
            // counters have and queue counters lack. Anything that compares this output exactly
            // depends on it.
            CMD_printf(i < PATH_COUNTERS ? "=> %s\t%d <= \n" : "=> %s\t%d <=\n", debug_counters[i].name, int(value));
        }
    }
    if (rc != 0) {
        log_err("ENHANCED_TM_debug_read_counters: HW_API_ENHANCED_TM_read_counter_reg failure for %s", option);
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Tables

struct Lut {
    // The word is what the user types, the help goes with it in the help list, and the label opens
    // the out-of-range message.
    const char *word, *help, *label;
    // The accepted instances, both ends included, in the numbering the user types and before any
    // shift by minus_one.
    long first, last;
    bool minus_one;  // the entry is the index minus 1
};
// A row's position is the table type: it is passed to the hardware read and selects the case in
// print_lut. Reordering rows would read one table and decode it as another. lut_words must keep in
// step too.
const Lut luts[] = {
    {"mac-table-lut", "MAC table LUT", "MAC LUT", 1, 16, true},
    {"dscp-table-lut", "DSCP table LUT", "DSCP LUT", 1, 64, true},
    {"vlan-to-serviceid-lut", "VLAN to ServiceID table LUT", "VLAN2SERVICE LUT", 1, 4090, false},
    {"serviceid-qos-lut", "ServiceID QoS table LUT", "SERVICE LUT", 0, 255, false},
    {"serviceid-to-policer-lut", "ServiceID to Policer table LUT", "SERVICE2POLICER LUT", 0, 255, false},
    {"policer-cfg-lut", "Policer cfg table LUT", "POLICER CFG LUT", 0, 255, false},
    {"policer-buckets-lut", "Policer buckets table LUT", "POLICER BUCK LUT", 0, 255, false},
    {"shaper-cfg-lut", "Shaper cfg table LUT", "SHAPER CFG LUT", 1, 8, true},
    {"shaper-buckets-lut", "Shaper bucket table LUT", "SHAPER BUCK LUT", 1, 8, true},
};
constexpr int LUTS = int(std::size(luts));

// Bits hi..lo of big-endian word w of the entry.
uint32_t bits(const uint8_t *e, int w, int hi, int lo)
{
    // The word is assembled byte by byte, so the result does not depend on the processor's byte
    // order and the entry needs no alignment.
    uint32_t word = uint32_t(e[4 * w]) << 24 | uint32_t(e[4 * w + 1]) << 16 | uint32_t(e[4 * w + 2]) << 8 | e[4 * w + 3];
    // A full 32-bit field needs its own case, because shifting a 32-bit value by 32 is undefined.
    // For bits 10..8 the width is 3, the mask is 7 and the word is shifted right by 8.
    uint32_t mask = hi - lo == 31 ? 0xFFFFFFFFu : (1u << (hi - lo + 1)) - 1;
    return word >> lo & mask;
}

// Decodes by the position of the table in luts. The entry must hold at least 12 bytes, since the
// policer configuration reaches into word 2.
void print_lut(int type, const uint8_t *e)
{
    switch (type) {
    case 0: {
        // The 48-bit address is stored in three pieces of 16, 12 and 20 bits across two words. For
        // 00:11:22:33:44:55 they are 0x0011, 0x223 and 0x34455. The print drops leading zeros,
        // giving 0x1122334455.
        unsigned long long mac = (static_cast<unsigned long long>(bits(e, 0, 27, 12)) << 32) |
                                 (static_cast<unsigned long long>(bits(e, 0, 11, 0)) << 20) | bits(e, 1, 31, 12);
        CMD_printf("MAC address: 0x%llx\n", mac);
        CMD_printf("Cos: %d\n", int(bits(e, 1, 10, 8)));
        CMD_printf("Color: %d\n", int(bits(e, 1, 11, 11)));
        CMD_printf("Validity: %d\n", int(bits(e, 0, 28, 28)));
        break;
    }
    // DSCP and service QoS entries share one layout in the first byte: CoS in bits 2..0 and colour
    // in bit 3. A byte of 0x0D shows CoS 5, colour 1.
    case 1:
    case 3:
        CMD_printf("Cos: %d\n", int(e[0] & 7));
        CMD_printf("Color: %d\n", int(e[0] >> 3 & 1));
        break;
    // The service id straddles the first two bytes, so they are joined before the split. Bytes
    // 0x00 0x2B give 43: the service id is 43 >> 3 = 5 and the drop field is 43 & 7 = 3.
    case 2: {
        uint32_t v = uint32_t(e[0]) << 8 | e[1];
        CMD_printf("service id: %d\n", int(v >> 3 & 0xFF));
        CMD_printf("ACM drop: %d\n", int(v & 7));
        break;
    }
    case 4: CMD_printf("Policer ID: %d\n", int(e[1])); break;
    // Two fields cross a word boundary and are joined from both sides. EBS takes 10 bits of word 0
    // and 7 of word 1, making 17 like CBS; the EIR credits take 6 and 6, making 12 like the CIR
    // credits.
    case 5:
        CMD_printf("Policer admin: %d\n", int(bits(e, 0, 27, 27)));
        CMD_printf("Policer CBS: %d\n", int(bits(e, 0, 26, 10)));
        CMD_printf("Policer EBS: %d\n", int(bits(e, 0, 9, 0) << 7 | bits(e, 1, 31, 25)));
        CMD_printf("Policer CIR Credits: %d\n", int(bits(e, 1, 17, 6)));
        CMD_printf("Policer EIR Credits: %d\n", int(bits(e, 1, 5, 0) << 6 | bits(e, 2, 31, 26)));
        CMD_printf("Policer CIR time tick: %d\n", int(bits(e, 2, 25, 25)));
        CMD_printf("Policer EIR time tick: %d\n", int(bits(e, 2, 24, 24)));
        CMD_printf("Policer color mode: %d\n", int(bits(e, 1, 24, 24)));
        CMD_printf("Policer coupling admin: %d\n", int(bits(e, 1, 23, 23)));
        CMD_printf("Policer line compensation: %d\n", int(bits(e, 1, 22, 18)));
        break;
    case 6:
        // Both buckets are 17 bits wide. The second has its upper 9 bits at the end of word 0 and
        // its lower 8 at the top of word 1, hence the shift by 8.
        CMD_printf("Policer CIR bucket: %d\n", int(bits(e, 0, 25, 9)));
        CMD_printf("Policer EIR bucket: %d\n", int(bits(e, 0, 8, 0) << 8 | bits(e, 1, 31, 24)));
        break;
    case 7:
        CMD_printf("Shaper admin: %d\n", int(bits(e, 0, 25, 25)));
        CMD_printf("Shaper CIR cred: %d\n", int(bits(e, 0, 19, 9)));
        CMD_printf("Shaper line comp.: %d\n", int(bits(e, 0, 24, 20)));
        CMD_printf("Shaper time tick: %d\n", int(bits(e, 0, 8, 8)));
        break;
    // Takes type 8, the shaper buckets, and would also take any type without a case of its own. A
    // table added to luts therefore needs a case above this one.
    default:
        CMD_printf("Shaper CBS: %d\n", int(bits(e, 0, 25, 9)));
        CMD_printf("Shaper CIR Bucket: %d\n", int(bits(e, 0, 8, 0) << 8 | bits(e, 1, 31, 24)));
        break;
    }
}

int ENHANCED_TM_debug_luts(uint32_t, int argc, char **argv)
{
    drop_empty_last(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        for (const Lut &l : luts)
            CMD_PrintFormat(2, (std::string(l.word) + "|" + l.help).c_str(), '|', 1, 25, 40);
        return OK;
    }
    if (argc == 3 && std::strcmp(argv[2], "--help") == 0) {
        CMD_printf("Please insert required instance (row)\n");
        return OK;
    }
    if (last_is_help(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    if (argc < 3) {
        CMD_printf(WRONG_ARGUMENTS, argc);
        return ERROR;
    }
    // The position found here is used three ways below: as the row of luts, as the type for the
    // hardware read and as the decoder's case.
    int type = -1;
    for (int i = 0; i < LUTS; i++)
        if (std::strcmp(argv[1], luts[i].word) == 0)
            type = i;
    if (type < 0) {
        log_err("ENHANCED_TM_debug_luts: Illegal type %s", argv[1]);
        return ERROR;
    }
    int32_t index = 0;
    // Parsing accepts the whole 32-bit range on purpose of form alone; whether the instance exists
    // is checked afterwards against the chosen table, so that the message can carry its label.
    if (!parse_decimal(argv[2], INT32_MIN, INT32_MAX, &index)) {
        log_err("Illegal instance %s", argv[2]);
        return ERROR;
    }
    const Lut &l = luts[type];
    CMD_printf("DEBUG LUTS\n=:=:=:=:=:=:=:=:=\n");
    CMD_printf("OPTION: %s[%d]\n%s", l.word, int(index), RULE);
    // Must come before the read, because the index is then shifted and handed to the hardware as
    // an entry number.
    if (index < l.first || index > l.last) {
        log_err("%s: Illegal instance %s", l.label, argv[2]);
        return ERROR;
    }
    // Zeroed so that bytes the read leaves alone print as 0. The 16 bytes cover the 12 that
    // print_lut looks at.
    uint8_t entry[16] = {};
    // Tables numbered from 1 for the user start at entry 0 in the hardware: DSCP instance 64 reads
    // entry 63. The VLAN table starts at 1 too but is indexed by the VLAN itself, so 100 reads
    // entry 100.
    if (HW_API_ENHANCED_TM_read_lut_entry(type, int(l.minus_one ? index - 1 : index), entry) != OK)
        return ERROR;
    print_lut(type, entry);
    CMD_printf("%s", RULE);
    return OK;
}

int ENHANCED_TM_show_internal_data(uint32_t id, int argc, char **argv)
{
    // When the prologue returns true it has dealt with the command line itself, and result holds
    // what the handler must return.
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    const auto *data = static_cast<const UserData *>(DM_GetUserData(id));
    if (data == nullptr) {
        log_err("Enhanced_TM: ENHANCED_TM_show_internal_data Get user data failure ");
        return ERROR;
    }
    // Word i stands for ids 32i to 32i + 31, lowest id in the lowest bit. A value of 0x1 in word 2
    // therefore means that id 64 is in use.
    for (int i = 0; i < 8; i++)
        CMD_printf("\nETM_policer_usage[%d]: 0x%-8x", i, data->policer_usage[i]);
    for (int i = 0; i < 8; i++)
        CMD_printf("\nETM_service_usage[%d]: 0x%-8x", i, data->service_usage[i]);
    CMD_printf("\n");
    return OK;
}

int ESS_CLI_clear_ptp_optimized_transport_counters(uint32_t id, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    ETM_DEBUG(DEBUG_ADMIN, "%s\n", "ESS_CLI_clear_ptp_optimized_transport_counters");
    // Raises the privilege until the function returns. The set in the return statement runs first
    // and the destructor restores the old level after it, so the object has to be named and stay
    // in scope.
    Privileged privileged;
    // No counter is touched directly here: the command sets a parameter to 1 in the data model,
    // and the set's result is the command's result.
    return DM_IntSetByName(id, "ptp-opt-param-sync", 1, 1, DO_DEF);
}

int complete_from(const char *const *words, int n, int *state, char *option)
{
    return CMD_CompleteFromList(state, option, words, n);
}

// Completion is offered for the first operand alone. The page, address and value are free numbers,
// so from the next word on ERROR is returned.
int ETM_complete_page_reg(uint32_t, int argc, char **, int *state, char *option)
{
    return argc == 2 ? complete_from(page_operations, 2, state, option) : ERROR;
}

int ETM_complete_counters(uint32_t, int argc, char **, int *state, char *option)
{
    return argc == 2 ? complete_from(counter_options, int(std::size(counter_options)), state, option) : ERROR;
}

// The words of luts again, as the plain pointer array that completion needs. ETM_complete_luts
// passes LUTS as the length, so this list must not be shorter than luts.
const char *const lut_words[] = {"mac-table-lut",     "dscp-table-lut",  "vlan-to-serviceid-lut",
                                 "serviceid-qos-lut", "serviceid-to-policer-lut", "policer-cfg-lut",
                                 "policer-buckets-lut", "shaper-cfg-lut", "shaper-buckets-lut"};

int ETM_complete_luts(uint32_t, int argc, char **, int *state, char *option)
{
    return argc == 2 ? complete_from(lut_words, LUTS, state, option) : ERROR;
}

// CMD_LOGGED is CMD_FLAGS with 0x200 added. The rows for clear-all-counters, debug-page-reg and
// clear-ptp-and-ct-counters carry it.
constexpr uint32_t CMD_FLAGS = 0x2000, CMD_LOGGED = 0x2200;

// The registration order of the entity's command table; the R3+ rows are left out elsewhere.
const MK_COMMAND pm_commands[] = {
    {"clear-all-counters", "Clear all Enhanced TM counters", OPERATOR_LVL, CMD_LOGGED, ENHANCED_TM_clear_all_counters,
     nullptr},
    {"debug-read-lut", "Read LUT by id", INTERNAL_LVL, CMD_FLAGS, ENHANCED_TM_debug_luts, ETM_complete_luts},
    {"debug-read-counters", "Read debug counters", INTERNAL_LVL, CMD_FLAGS, ENHANCED_TM_debug_read_counters,
     ETM_complete_counters},
    {"stats-print-port-counters", "Print all port counters", OPERATOR_LVL, CMD_FLAGS,
     ENHANCED_TM_stats_print_port_counters, nullptr},
    {"stats-print-queue-counters", "Print all queues counters", OPERATOR_LVL, CMD_FLAGS,
     ENHANCED_TM_stats_print_queue_counters, nullptr},
};
// An array of its own for a single row, because the R3+ restriction applies to a whole
// CommandGroup and not to a row.
const MK_COMMAND service_commands[] = {
    {"stats-print-service-counters", "Print all service IDs counters", OPERATOR_LVL, CMD_FLAGS,
     ENHANCED_TM_stats_print_service_counters, nullptr},
};
const MK_COMMAND debug_commands[] = {
    {"debug-print-debug-flags", "Print defined debug flags for Enhanced TM entity", INTERNAL_LVL, CMD_FLAGS,
     ENHANCED_TM_debug_print_flags, nullptr},
    // It writes any register of the traffic manager: written to the configuration change log.
    {"debug-page-reg",
     "Read / Write requested register value: Usage: debug-page-reg <operation> <page#> <regAddr> [<data>]", INTERNAL_LVL,
     CMD_LOGGED, ENHANCED_TM_debug_page_reg, ETM_complete_page_reg},
    {"debug-etm-traces", "Start / stop traces for enhanced traffic manager FPGA ...", INTERNAL_LVL, CMD_FLAGS,
     ENHANCED_TM_debug_traces, nullptr},
};
// The ESS's PTP transport and cut-through counter shows beside the traffic manager's clear of
// both; their help lines come from the description records.
const MK_COMMAND r3_debug_commands[] = {
    {"show-ptp-opt-transport-counters", nullptr, ALL_RW_LVL, CMD_FLAGS, ESS_CLI_show_ptp_optimized_transport_counters,
     nullptr},
    {"clear-ptp-and-ct-counters", nullptr, ALL_RW_LVL, CMD_LOGGED, ESS_CLI_clear_ptp_optimized_transport_counters,
     nullptr},
    {"show-cut-through-counters", nullptr, ALL_RW_LVL, CMD_FLAGS, ESS_CLI_show_cut_through_counters, nullptr},
    {"show-internal-data", "Show internal data", INTERNAL_LVL, CMD_FLAGS, ENHANCED_TM_show_internal_data, nullptr},
};

}  // namespace

namespace etm {

// Rows of the command table and whether only R3+ boards have them, in registration order.
std::vector<CommandGroup> pm_and_debug_commands()
{
    // The flag marks the service row alone as R3+, between two groups that every board gets. The
    // groups hold spans over arrays of static lifetime, so they stay valid after the call.
    return {{pm_commands, false}, {service_commands, true}, {debug_commands, false}};
}
std::vector<CommandGroup> ptp_ct_commands() { return {{r3_debug_commands, true, true}}; }

// Clears by reading: with the clear bit set, each counter read resets that counter, and the values
// read are thrown away. The cut-through counters are cleared separately at the end.
int ETM_CLI_Clear_ptp_counters()
{
    static const char *const FN = "ETM_CLI_Clear_ptp_counters";
    // Each reader is paired with its name so that the log line can tell which one failed.
    static const struct {
        int (*read)(uint8_t *);
        const char *name;
    } readers[] = {
        {HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Bytes, "HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Bytes"},
        {HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Frames, "HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Frames"},
        {HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Dropped_Frames, "HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Dropped_Frames"},
        {HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Dropped_Bytes, "HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Dropped_Bytes"},
        {HW_API_ESS_PTP_OPT_TRANSPORT_Get_Rx_Frames, "HW_API_ESS_PTP_OPT_TRANSPORT_Get_Rx_Frames"},
        {HW_API_ESS_PTP_OPT_TRANSPORT_Get_Rx_Bytes, "HW_API_ESS_PTP_OPT_TRANSPORT_Get_Rx_Bytes"},
    };
    // Failures are recorded here instead of being returned at once, so that the bit and the locks
    // are released on the way out.
    int result = OK;
    {
        // While bit 3 is set every read of a queue counter clears it: the latch is held from
        // before the bit is set to after it is reset, so that no other reader (the cut-through
        // total above all) reads in that window. The bit's own lock comes first, as in every
        // holder of both; the alarms of failed accesses wait for the locks' release.
        ESS_AlarmHold hold;
        // A failure to take this mutex does not stop the clear. The outcome is kept so that the
        // mutex is released below only if it was really taken.
        bool queues_locked = ESS_QueuesAccessMutex(0) == OK;
        if (HW_API_ESS_Lock_Debug_Stat() != OK) {
            log_err("%s - ERROR: HW_API_ESS_Lock_QUEUE_Counters Failed\n", FN);
            result = ERROR;
        } else {
            if (HW_API_ESS_set_clear_bit(1) != OK) {
                log_err("%s - ERROR: HW_API_ESS_set_clear_bit Failed\n", FN);
                result = ERROR;
            } else {
                // Stops at the first failure, with the counters before it already cleared, and the
                // break still leads to the reset of the bit. The scratch buffer just gives the
                // readers somewhere to write.
                for (const auto &r : readers) {
                    uint8_t scratch[8];
                    if (r.read(scratch) != OK) {
                        log_err("%s - ERROR: %s Failed\n", FN, r.name);
                        result = ERROR;
                        break;
                    }
                }
                // Left set, the bit would make every later read of the free-running counters
                // clear them.
                if (HW_API_ESS_set_clear_bit(0) != OK) {
                    log_err("%s - ERROR: HW_API_ESS_set_clear_bit Failed\n", FN);
                    result = ERROR;
                }
            }
            // The locks are given back in the reverse order of their taking, this one before the
            // queues mutex.
            if (HW_API_ESS_Unlock_Debug_Stat() != OK) {
                log_err("%s - ERROR: HW_API_ESS_Lock_QUEUE_Counters Failed\n", FN);
                result = ERROR;
            }
        }
        if (queues_locked)
            ESS_QueuesAccessMutex(1);
    }
    // After a failure the cut-through counters keep their values and the caller sees ERROR, so a
    // repeated command starts the whole clear again.
    if (result != OK)
        return ERROR;
    // Called once the block above has ended, so neither lock is still held by this function.
    ESS_clear_cut_thru_counters();
    return OK;
}

int ENHANCED_TM_bitmap_test_bit(const uint32_t *words, unsigned n) { return usage_taken(words, n) ? 1 : 0; }

void ENHANCED_TM_bitmap_set_bit(uint32_t *words, unsigned n, int value)
{
    // A bitmap has 8 words of 32 bits, so ids run from 0 to 255. A larger id is ignored without a
    // message, since it would index past the last word.
    if (n >= 256)
        return;
    // Any non-zero value sets the bit. To clear id 70, word 70 / 32 = 2 loses bit 70 % 32 = 6,
    // mask 0x40, and its other bits are kept.
    if (value != 0)
        usage_mark(words, n);
    else
        words[n / 32] &= ~(1u << (n % 32));
}

}  // namespace etm
