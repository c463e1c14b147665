// The engineering commands that show and clear the ESS counters: the GMAC's own counters
// (read and cleared one register at a time, without a lock), the queue block's debug,
// GFP, PTP transport and cut-through counters (read under the counter latch), the header
// compression counters, and the LMHC FIFOs' counters and fill levels of the traffic
// manager's page 3.
//
// A table is read whole under its latch and printed after the release, so that a client
// that reads its output slowly holds no other thread's counter readings back.
#include "ESS/ESS.h"
#include "ESS/ess_internal.h"
#include "ESS/ess_regs.h"
#include "Enhanced_HC/Enhanced_HC.h"
#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/param_array.h"
#include "engine/vrex.h"
#include "hw/hw_api_ess.h"
#include "util/log.h"

#include <array>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <utility>

using namespace ess;

namespace ess {

// Joins the two words a counter reader stores: the first four bytes are the high half, the next
// four the low half, both in the process's own byte order. Words 1 and 2 give 1 * 2^32 + 2 =
// 4294967298.
uint64_t counter64(const uint8_t *counter)
{
    uint32_t words[2];
    // Copied instead of cast, because a byte buffer need not be aligned for 32-bit access.
    std::memcpy(words, counter, sizeof words);
    // The cast comes before the shift: shifting a 32-bit value by 32 places is undefined.
    return uint64_t(words[0]) << 32 | words[1];
}

}  // namespace ess

namespace {

// ---------------------------------------------------------------------------------------
// Table layouts

void print_narrow_title(const char *title)
{
    // The rule is 55 characters between its bars, as are the header and the callers' rows (30 for
    // the name, 20 for the value, the rest spaces and a bar). A title must have the same width,
    // and a change to one needs the same change in the others.
    const char *rule = "  |=======================================================|\n";
    CMD_printf("\n");
    CMD_printf("%s", title);
    CMD_printf("%s", rule);
    CMD_printf("  |          Counter Name          |    Counter Value     |\n");
    CMD_printf("%s", rule);
}

// Closes each row of the narrow tables; the callers print their rows themselves because their
// value formats differ.
const char *const NARROW_ROW_END = "  |-------------------------------------------------------|\n";

// The value is unsigned long long so that it matches "%llu" whichever type uint64_t is on the
// platform. The name is only pointed to, so it must outlive the table; the rows here use string
// literals.
struct WideRow {
    const char *name;
    unsigned long long value;
};

// Takes values that are already read and touches no register, so callers can release their latch
// first. The inner width is 74: 42 for the name, 27 for the value, the rest spaces and a bar.
void print_wide_table(const char *title, const WideRow *rows, size_t count)
{
    const char *rule = "  |==========================================================================|\n";
    CMD_printf("\n");
    CMD_printf("%s", title);
    CMD_printf("%s", rule);
    CMD_printf("  |                Counter Name                |        Counter Value        |\n");
    CMD_printf("%s", rule);
    for (size_t i = 0; i < count; i++) {
        CMD_printf("  | %-42s | %-27llu |\n", rows[i].name, rows[i].value);
        CMD_printf("  |--------------------------------------------------------------------------|\n");
    }
}

// ---------------------------------------------------------------------------------------
// Queue debug counters

struct QueueRow {
    const char *name;
    uint32_t address;  // the high word's register of a 64-bit row, the one of a 32-bit row
    // True when the counter is a register pair, with the low word at address + 4. A false row is
    // read from one register and its upper half stays 0.
    bool wide;
};
// The order here is the order of reading and of printing. The per-queue rows step by one 32-bit
// register from queue 0's address, so queue 3 is at +12; they must stay narrow, since a wide read
// of queue 0 would take queue 1's counter as its low word.
const QueueRow QUEUE_ROWS[] = {
    {"QUEUE_TX_ETH_FRAME_IN", QUEUE_TX_ETH_FRAME_IN, true},
    {"QUEUE_TX_ETH_BYTE_IN", QUEUE_TX_ETH_BYTE_IN, true},
    {"QUEUE_TX_ETH_BYTE_OUT", QUEUE_TX_ETH_BYTE_OUT, true},
    {"QUEUE_TX_ETH_IDLE_BYTE", QUEUE_TX_ETH_IDLE_BYTE, true},
    {"QUEUE_TX_ETH_FRAME_DROP", QUEUE_TX_ETH_FRAME_DROP, true},
    {"QUEUE_TX_ETH_BYTE_DROP_CNT", QUEUE_TX_ETH_BYTE_DROP_CNT, true},
    {"QUEUE_TX_SYNC_FRAME_IN_CNT", QUEUE_TX_SYNC_FRAME_IN_CNT, true},
    {"QUEUE_TX_SYNC_BYTE_IN", QUEUE_TX_SYNC_BYTE_IN, true},
    {"QUEUE_TX_SYNC_BYTE_OUT", QUEUE_TX_SYNC_BYTE_OUT, true},
    {"QUEUE_TX_SYNC_IDLE_BYTE", QUEUE_TX_SYNC_IDLE_BYTE, true},
    {"QUEUE_TX_SYNC_FRAME_DROP", QUEUE_TX_SYNC_FRAME_DROP, true},
    {"QUEUE_TX_SYNC_BYTE_DROP", QUEUE_TX_SYNC_BYTE_DROP, true},
    {"QUEUE_RX_ETH_FRAME", QUEUE_RX_ETH_FRAME, true},
    {"QUEUE_RX_ETH_BYTE", QUEUE_RX_ETH_BYTE, true},
    {"QUEUE_RX_SYNC_FRAME", QUEUE_RX_SYNC_FRAME, true},
    {"QUEUE_RX_SYNC_BYTE", QUEUE_RX_SYNC_BYTE, true},
    {"QUEUE0_TX_ETH_FRAME", QUEUE0_TX_ETH_FRAME_IN_CNT, false},
    {"QUEUE1_TX_ETH_FRAME", QUEUE0_TX_ETH_FRAME_IN_CNT + 4, false},
    {"QUEUE2_TX_ETH_FRAME", QUEUE0_TX_ETH_FRAME_IN_CNT + 8, false},
    {"QUEUE3_TX_ETH_FRAME", QUEUE0_TX_ETH_FRAME_IN_CNT + 12, false},
    {"QUEUE0_TX_ETH_FRAME_OUT", QUEUE0_TX_ETH_FRAME_OUT, false},
    {"QUEUE1_TX_ETH_FRAME_OUT", QUEUE0_TX_ETH_FRAME_OUT + 4, false},
    {"QUEUE2_TX_ETH_FRAME_OUT", QUEUE0_TX_ETH_FRAME_OUT + 8, false},
    {"QUEUE3_TX_ETH_FRAME_OUT", QUEUE0_TX_ETH_FRAME_OUT + 12, false},
    {"QUEUE0_TX_ETH_BYTE_IN", QUEUE0_TX_ETH_BYTE_IN, false},
    {"QUEUE1_TX_ETH_BYTE_IN", QUEUE0_TX_ETH_BYTE_IN + 4, false},
    {"QUEUE2_TX_ETH_BYTE_IN", QUEUE0_TX_ETH_BYTE_IN + 8, false},
    {"QUEUE3_TX_ETH_BYTE_IN", QUEUE0_TX_ETH_BYTE_IN + 12, false},
    {"QUEUE0_TX_ETH_BYTE_OUT", QUEUE0_TX_ETH_BYTE_OUT, false},
    {"QUEUE1_TX_ETH_BYTE_OUT", QUEUE0_TX_ETH_BYTE_OUT + 4, false},
    {"QUEUE2_TX_ETH_BYTE_OUT", QUEUE0_TX_ETH_BYTE_OUT + 8, false},
    {"QUEUE3_TX_ETH_BYTE_OUT", QUEUE0_TX_ETH_BYTE_OUT + 12, false},
    {"QUEUE_TX_SYNC_FRAME_OUT", QUEUE_TX_SYNC_FRAME_OUT, false},
};
// Sizes the value array and ends the read loop in ESS_CLI_show_QUEUE_counters, so a new row needs
// no other change.
constexpr size_t QUEUE_ROW_COUNT = std::size(QUEUE_ROWS);

// ---------------------------------------------------------------------------------------
// Latched tables: each reader fills its row's 64-bit value.

struct LatchedRow {
    const char *name;
    // Text for the error log only. Nothing ties it to the function pointer, so the two must be
    // changed together.
    const char *reader;
    // Called with the generic latch held, since a reader takes no lock itself. It fills 8 bytes in
    // the layout counter64 expects.
    int (*read)(uint8_t *counter);
};

// One hold of the latch covers all eight rows, the two cut-through ones included, and a single
// failed reader suppresses the whole table.
const LatchedRow GFP_ROWS[] = {
    {"Tx Useful Bytes", "HW_API_ESS_GFP_Get_Tx_Bytes_In_Count", HW_API_ESS_GFP_Get_Tx_Bytes_In_Count},
    {"Tx Total Bytes", "HW_API_ESS_GFP_Get_Tx_Bytes_Out_Count", HW_API_ESS_GFP_Get_Tx_Bytes_Out_Count},
    {"Tx Idle Bytes", "HW_API_ESS_GFP_Get_Tx_Idle_Bytes_Out_Count", HW_API_ESS_GFP_Get_Tx_Idle_Bytes_Out_Count},
    {"Tx Frames", "HW_API_ESS_GFP_Get_Tx_Frames_Count", HW_API_ESS_GFP_Get_Tx_Frames_Count},
    {"Rx Bytes", "HW_API_ESS_GFP_Get_Rx_Bytes_Out_Count", HW_API_ESS_GFP_Get_Rx_Bytes_Out_Count},
    {"Rx Frames", "HW_API_ESS_GFP_Get_Rx_Frames", HW_API_ESS_GFP_Get_Rx_Frames},
    {"Tx Cut-Through Frames", "HW_API_ESS_Get_CUT_THRU_Tx_Frames", HW_API_ESS_Get_CUT_THRU_Tx_Frames},
    {"Rx Cut-Through Frames", "HW_API_ESS_Get_CUT_THRU_Rx_Frames", HW_API_ESS_Get_CUT_THRU_Rx_Frames},
};

// Same layout and rules as GFP_ROWS, also read in one hold of the latch.
const LatchedRow SYNC_ROWS[] = {
    {"Tx Frames", "HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Frames", HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Frames},
    {"Tx Bytes", "HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Bytes", HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Bytes},
    {"Tx Dropped Frames", "HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Dropped_Frames",
     HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Dropped_Frames},
    {"Tx Dropped Bytes", "HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Dropped_Bytes",
     HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Dropped_Bytes},
    {"Rx Frames", "HW_API_ESS_PTP_OPT_TRANSPORT_Get_Rx_Frames", HW_API_ESS_PTP_OPT_TRANSPORT_Get_Rx_Frames},
    {"Rx Bytes", "HW_API_ESS_PTP_OPT_TRANSPORT_Get_Rx_Bytes", HW_API_ESS_PTP_OPT_TRANSPORT_Get_Rx_Bytes},
};

// Reads the rows under the generic latch and prints them once it is released; a failed
// lock, read or release prints nothing.
template <size_t N>
int show_latched(const char *fn, const char *title, const LatchedRow (&rows)[N])
{
    // A lock that fails has already released the mutex, so this exit must not unlock.
    if (HW_API_ESS_Lock_Generic_Counters() != OK) {
        log_err("%s - ERROR: HW_API_ESS_Lock_QUEUE_Counters Failed\n", fn);
        return ERROR;
    }
    // N is deduced from the row array, so the table always has one slot per row.
    WideRow table[N];
    for (size_t i = 0; i < N; i++) {
        uint8_t counter[8] = {};
        if (rows[i].read(counter) != OK) {
            log_err("%s - ERROR: %s Failed\n", fn, rows[i].reader);
            // The mutex is not recursive: leaving here without the unlock would block the next
            // latched reading for good. The unlock also raises the alarm of the failed read. Its
            // result is not needed, as the command fails either way.
            HW_API_ESS_Unlock_Generic_Counters();
            return ERROR;
        }
        table[i] = {rows[i].name, counter64(counter)};
    }
    // Values already read are dropped when the release fails, so the output is either a full table
    // or nothing.
    if (HW_API_ESS_Unlock_Generic_Counters() != OK) {
        log_err("%s - ERROR: HW_API_ESS_UnLock_QUEUE_Counters Failed\n", fn);
        return ERROR;
    }
    print_wide_table(title, table, N);
    return OK;
}

// ---------------------------------------------------------------------------------------
// LMHC FIFOs: direct page-register operations, no lock, no active-register alarm.

enum class LmhcKind { BYTE, COUNTER, CLEAR };
// One row describes one command. The kind selects which of the three function pointers run_lmhc
// calls; the other two are null, so kind and pointer must agree. The macros below keep them
// together.
struct Lmhc {
    // The command is the word the user types; handler and operation appear only in the error log.
    const char *command, *handler, *operation;
    LmhcKind kind;
    int (*read_byte)(uint8_t *);
    int (*read_counter)(uint8_t counter[8]);
    int (*clear)();
    // Must hold exactly one "%d", since run_lmhc passes it a single int. Null for the other kinds,
    // which never use it.
    const char *format;  // of a one-byte read
    const char *help;
};

// The #op turns the function's name into the logged operation, so the log always names the
// function that is really called. The values follow the field order of Lmhc; a field added or
// moved there must be followed in all three macros.
#define LMHC_BYTE(cmd, handler, op, format, help) {cmd, handler, #op, LmhcKind::BYTE, op, nullptr, nullptr, format, help}
#define LMHC_COUNTER(cmd, handler, op, help) {cmd, handler, #op, LmhcKind::COUNTER, nullptr, op, nullptr, nullptr, help}
#define LMHC_CLEAR(cmd, handler, op, help) {cmd, handler, #op, LmhcKind::CLEAR, nullptr, nullptr, op, nullptr, help}

constexpr const char *FIFO_STAT = "fifo_stat = %d\n";
constexpr const char *MAX_FILL = "max_fill_level = %d\n";

// Nine ingress commands, then the same nine for egress. A row added here gets its handler and its
// command record by itself, because both are generated from the row's index.
constexpr Lmhc LMHC[] = {
    LMHC_BYTE("get-lmhc-ingress-fifo-stat", "ESS_Get_LMHC_Ingress_FIFO_Stat", HW_API_ESS_read_ingress_fifo_stat,
              FIFO_STAT, "Show the LMHC ingress FIFO status"),
    LMHC_COUNTER("get-lmhc-ingress-slave-counter", "ESS_Get_LMHC_Ingress_Slave_Counter",
                 HW_API_ESS_read_ingress_slave_counter, "Show the LMHC ingress slave counter"),
    LMHC_BYTE("get-lmhc-ingress-slave-max-fill-level", "ESS_Get_LMHC_Ingress_Slave_Max_Fill_Level",
              HW_API_ESS_read_ingress_slave_max_fill_level, MAX_FILL, "Show the LMHC ingress slave FIFO's highest fill level"),
    LMHC_CLEAR("clear-lmhc-ingress-slave-counter", "ESS_Clear_LMHC_Ingress_Slave_Counter",
               HW_API_ESS_clear_ingress_slave_counter, "Clear the LMHC ingress slave counter"),
    LMHC_CLEAR("clear-lmhc-ingress-slave-fifo-fill-level", "ESS_Clear_LMHC_Ingress_Slave_FIFO_Fill_Level",
               HW_API_ESS_clear_ingress_slave_fifo_fill_level, "Clear the LMHC ingress slave FIFO's fill level"),
    LMHC_COUNTER("get-lmhc-ingress-master-counter", "ESS_Get_LMHC_Ingress_Master_Counter",
                 HW_API_ESS_read_ingress_master_counter, "Show the LMHC ingress master counter"),
    LMHC_BYTE("get-lmhc-ingress-master-max-fill-level", "ESS_Get_LMHC_Ingress_Master_Max_Fill_Level",
              HW_API_ESS_read_ingress_master_max_fill_level, MAX_FILL,
              "Show the LMHC ingress master FIFO's highest fill level"),
    LMHC_CLEAR("clear-lmhc-ingress-master-counter", "ESS_Clear_LMHC_Ingress_Master_Counter",
               HW_API_ESS_clear_ingress_master_counter, "Clear the LMHC ingress master counter"),
    LMHC_CLEAR("clear-lmhc-ingress-master-fifo-fill-level", "ESS_Clear_LMHC_Ingress_Master_FIFO_Fill_Level",
               HW_API_ESS_clear_ingress_master_fifo_fill_level, "Clear the LMHC ingress master FIFO's fill level"),
    LMHC_BYTE("get-lmhc-egress-fifo-stat", "ESS_Get_LMHC_Egress_FIFO_Stat", HW_API_ESS_read_egress_fifo_stat,
              FIFO_STAT, "Show the LMHC egress FIFO status"),
    LMHC_COUNTER("get-lmhc-egress-slave-counter", "ESS_Get_LMHC_Egress_Slave_Counter",
                 HW_API_ESS_read_egress_slave_counter, "Show the LMHC egress slave counter"),
    LMHC_BYTE("get-lmhc-egress-slave-max-fill-level", "ESS_Get_LMHC_Egress_Slave_Max_Fill_Level",
              HW_API_ESS_read_egress_slave_max_fill_level, MAX_FILL, "Show the LMHC egress slave FIFO's highest fill level"),
    LMHC_CLEAR("clear-lmhc-egress-slave-counter", "ESS_Clear_LMHC_Egress_Slave_Counter",
               HW_API_ESS_clear_egress_slave_counter, "Clear the LMHC egress slave counter"),
    LMHC_CLEAR("clear-lmhc-egress-slave-fifo-fill-level", "ESS_Clear_LMHC_Egress_Slave_FIFO_Fill_Level",
               HW_API_ESS_clear_egress_slave_fifo_fill_level, "Clear the LMHC egress slave FIFO's fill level"),
    LMHC_COUNTER("get-lmhc-egress-master-counter", "ESS_Get_LMHC_Egress_Master_Counter",
                 HW_API_ESS_read_egress_master_counter, "Show the LMHC egress master counter"),
    LMHC_BYTE("get-lmhc-egress-master-max-fill-level", "ESS_Get_LMHC_Egress_Master_Max_Fill_Level",
              HW_API_ESS_read_egress_master_max_fill_level, MAX_FILL,
              "Show the LMHC egress master FIFO's highest fill level"),
    LMHC_CLEAR("clear-lmhc-egress-master-counter", "ESS_Clear_LMHC_Egress_Master_Counter",
               HW_API_ESS_clear_egress_master_counter, "Clear the LMHC egress master counter"),
    LMHC_CLEAR("clear-lmhc-egress-master-fifo-fill-level", "ESS_Clear_LMHC_Egress_Master_FIFO_Fill_Level",
               HW_API_ESS_clear_egress_master_fifo_fill_level, "Clear the LMHC egress master FIFO's fill level"),
};
constexpr size_t LMHC_COUNT = std::size(LMHC);

// The shared body of every LMHC command: it runs the prologue, performs the row's one operation,
// logs a failure in the row's handler name, and prints the value if the kind has one. A clear
// prints nothing on success.
int run_lmhc(const Lmhc &c, int argc, char **argv)
{
    int result = 0;
    // A non-zero return means the prologue has settled the command: the hardware is not touched
    // and result is the command's exit code. The other handlers in the file begin the same way.
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    // Starts as a failure, so a kind added without a case below is reported as an error and does
    // not pass as a success with a zero value.
    int rc = ERROR;
    uint8_t byte = 0;
    uint8_t counter[8] = {};
    switch (c.kind) {
    case LmhcKind::BYTE: rc = c.read_byte(&byte); break;
    case LmhcKind::COUNTER: rc = c.read_counter(counter); break;
    case LmhcKind::CLEAR: rc = c.clear(); break;
    }
    if (rc != OK) {
        log_err("%s() - ERROR: %s Failed\n", c.handler, c.operation);
        return ERROR;
    }
    if (c.kind == LmhcKind::BYTE)
        CMD_printf(c.format, int(byte));
    if (c.kind == LmhcKind::COUNTER) {
        unsigned long long value = 0;
        // These readers give single bytes, most significant first, unlike the two host-order words
        // that counter64 takes; the two decoders are not interchangeable. Bytes 0 0 0 0 0 0 1 2
        // give 1 * 256 + 2 = 258.
        for (uint8_t b : counter)
            value = value << 8 | b;
        CMD_printf("Counter = %llu\n", value);
    }
    return OK;
}

// A handler receives only the id and the arguments, nothing that tells which row it serves. The
// row index is therefore a template argument, and every row gets a function of its own.
template <size_t I>
int lmhc_handler(uint32_t, int argc, char **argv)
{
    return run_lmhc(LMHC[I], argc, argv);
}

// Expands to one record per index in table order: index 0 gives "get-lmhc-ingress-fifo-stat" with
// lmhc_handler<0>. Handler and name come from the same index, so they cannot drift apart.
template <size_t... I>
constexpr std::array<MK_COMMAND, LMHC_COUNT> lmhc_rows(std::index_sequence<I...>)
{
    // Only rows of kind CLEAR take the second value, which adds bit 0x200 to the first; both
    // reading kinds share 0x2000.
    constexpr uint32_t SHOWS = 0x2000, CLEARS = 0x2200;
    return {MK_COMMAND{LMHC[I].command, LMHC[I].help, INTERNAL_LVL, LMHC[I].kind == LmhcKind::CLEAR ? CLEARS : SHOWS,
                       lmhc_handler<I>, nullptr}...};
}
// Has static storage, since lmhc_commands hands out a view of it.
const std::array<MK_COMMAND, LMHC_COUNT> LMHC_COMMANDS = lmhc_rows(std::make_index_sequence<LMHC_COUNT>());

}  // namespace

namespace ess {

// The span points into the static array and copies nothing, so it stays valid while the program
// runs and the caller frees nothing.
std::span<const MK_COMMAND> lmhc_commands() { return LMHC_COMMANDS; }

}  // namespace ess

// ---------------------------------------------------------------------------------------
// The handlers

int ESS_CLI_show_GMAC_counters(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    print_narrow_title("  |=GMAC DEBUG COUNTERS===================================|\n");
    // Counter i is at the base plus 4 * i, so index 35 is at +140. The names are indexed alike and
    // must stay in register order. Rows are printed as they are read: after a failed read the
    // title and the earlier rows have already gone out.
    for (int i = 0; i < GMAC_COUNTERS; i++) {
        uint32_t value = 0;
        // No mutex is held here, so no ESS_AlarmHold is needed and the alarm of a failed read can
        // be raised at once.
        if (ESS_READ(GMAC_COUNTERS_BASE + 4 * uint32_t(i), &value) != OK)
            return ERROR;
        CMD_printf("  | %-30s | %-20u |\n", GMAC_COUNTER_NAMES[i], value);
        CMD_printf("%s", NARROW_ROW_END);
    }
    return OK;
}

int ESS_CLI_clear_GMAC_counters(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    // A failed write leaves the counters before it cleared and those after it as they were.
    // Running the command again starts from the first one.
    for (int i = 0; i < GMAC_COUNTERS; i++)
        if (ESS_WRITE(GMAC_COUNTERS_BASE + 4 * uint32_t(i), GMAC_COUNTER_CLEAR) != OK)
            return ERROR;
    return OK;
}

int ESS_CLI_show_QUEUE_counters(uint32_t, int argc, char **argv)
{
    static const char *const FN = "ESS_CLI_show_QUEUE_counters";
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    // The alarm of a failed read waits until the latch's mutex is free.
    ESS_AlarmHold hold;
    // The hold above lasts until the function returns, so the alarm of a failed read follows both
    // the unlock and the printing.
    if (HW_API_ESS_Lock_QUEUE_Debug_Counters() != OK) {
        log_err("%s - ERROR: HW_API_ESS_Lock_QUEUE_Debug_Counters Failed\n", FN);
        return ERROR;
    }
    uint64_t values[QUEUE_ROW_COUNT] = {};
    // Counts the rows read completely. It is declared outside the loop because the printing and
    // the final result depend on it.
    size_t read = 0;
    for (; read < QUEUE_ROW_COUNT; read++) {
        const QueueRow &r = QUEUE_ROWS[read];
        uint32_t high = 0, low = 0;
        // Leaves the loop instead of the function, so that the unlock below always runs and the
        // rows read so far are still shown, unlike in show_latched.
        if (r.wide && ESS_access_read(FN, __LINE__, r.address, &high) != OK)
            break;
        // For a narrow row this is the only read and high stays 0.
        if (ESS_access_read(FN, __LINE__, r.wide ? r.address + 4 : r.address, &low) != OK)
            break;
        // For example, high 2 and low 5 give 2 * 4294967296 + 5 = 8589934597.
        values[read] = uint64_t(high) << 32 | low;
    }
    // The result is kept for the end: the values are already in memory, so the table is printed
    // even when the release fails.
    int unlocked = HW_API_ESS_UnLock_QUEUE_Debug_Counters();
    print_narrow_title("  |=Queue DEBUG COUNTERS==================================|\n");
    for (size_t i = 0; i < read; i++) {
        // Converted to text so that the format does not depend on the type behind uint64_t. The
        // largest 64-bit value has 20 digits and just fills the column.
        CMD_printf("  | %-30s | %-20s |\n", QUEUE_ROWS[i].name, std::to_string(values[i]).c_str());
        CMD_printf("%s", NARROW_ROW_END);
    }
    // Nothing is logged here, because ESS_access_read has already reported the failing access.
    if (read < QUEUE_ROW_COUNT)
        return ERROR;
    if (unlocked != OK) {
        log_err("%s - ERROR: HW_API_ESS_UnLock_QUEUE_Debug_Counters Failed\n", FN);
        return ERROR;
    }
    return OK;
}

int ESS_CLI_clear_QUEUE_counters(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    // This returns an ESS code, not OK or ERROR, and leaves the alarm to its caller. alarm_for
    // ignores every code but the two busy ones, so it can be called without a test, on success
    // too.
    int code = clear_queue_counters(__func__, __LINE__);
    alarm_for(code);
    // Leaves before the software totals are touched, so they are not reset by this command when
    // the hardware clear has failed.
    if (code != ESS_OK)
        return ERROR;
    // The software totals start again with the hardware's; their own failure is logged there.
    ESS_clear_cut_thru_counters();
    return OK;
}

int ESS_CLI_show_GFP_counters(uint32_t, int argc, char **argv)
{
    // The entity id is unused, which lets other entity types register the same handler.
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    return show_latched("ESS_CLI_show_GFP_counters",
                        "  |=GFP Counters=============================================================|\n", GFP_ROWS);
}

int ESS_CLI_show_ptp_optimized_transport_counters(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    return show_latched("ESS_CLI_show_ptp_optimized_transport_counters",
                        "  |==PTP-Transport Counters==================================================|\n", SYNC_ROWS);
}

int ESS_CLI_show_cut_through_counters(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    // The path is what is read; the call text is only what the log shows if that read fails.
    static const struct {
        const char *row, *path, *call;
    } counters[] = {
        {"Tx Frames", "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/cut-through-tx-frames",
         "DM_BufferGet(ETM_CUT_THROUGH_TX_FRAMES_FULL_PATH, 8, tx_frames, DO_DEF)"},
        {"Rx Frames", "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/cut-through-rx-frames",
         "DM_BufferGet(ETM_CUT_THROUGH_RX_FRAMES_FULL_PATH, 8, rx_frames, DO_DEF)"},
    };
    WideRow table[std::size(counters)];
    for (size_t i = 0; i < std::size(counters); i++) {
        uint8_t counter[8] = {};
        // The totals come from the engine's stored parameters, not from registers, so no latch is
        // taken. The 8 bytes have the high-word-first layout of counter64. A failure on either row
        // returns before anything is printed.
        if (DM_BufferGet(counters[i].path, int(sizeof counter), counter, DO_DEF) != OK)
            return log_unexpected(counters[i].call, __LINE__);
        table[i] = {counters[i].row, counter64(counter)};
    }
    print_wide_table("  |==Cut-Through Counters====================================================|\n", table,
                     std::size(table));
    return OK;
}

int ESS_CLI_show_enhanced_HC_counters(uint32_t id, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    // The arguments are passed on unchanged and the table is printed by the called function; this
    // wrapper adds the log line under its own name when that fails.
    if (ENHANCED_HC_CLI_show_HC_counters(id, argc, argv) != OK) {
        log_err("%s - ERROR: ENHANCED_HC_CLI_show_HC_counters Failed\n", __func__);
        return ERROR;
    }
    return OK;
}
