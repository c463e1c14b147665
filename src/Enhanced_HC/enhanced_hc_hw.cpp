// The header-compression block as software sees it: its control and aging-timer registers
// under the HC mutex, its counters, its learning, aging and decompression tables, the
// once-a-second aging pulse, and the debug commands on the timer and the tables.
#include "Enhanced_HC/enhanced_hc_internal.h"

#include "ESS/ESS.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/decimal.h"
#include "util/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace hc {

// Initialised statically, so hooks and commands can take it without a set-up call. It is an
// ordinary, non-recursive mutex: code that runs inside locked_update or aging_timer_change must
// not call lock() again on the same thread.
pthread_mutex_t hc_mutex = PTHREAD_MUTEX_INITIALIZER;

// These forms reach log_err as format strings with the function name, the error number and the
// error text as arguments, so a changed form must keep %s, %d, %s in that order.
const char *const LOCK_FORM = "%s() ERROR: errno = %d [%s]\n";
const char *const PULSE_LOCK = "%s() ERROR, pthread_mutex_lock Failed: errno = %d [%s]\n";
const char *const PULSE_UNLOCK = "%s() ERROR, pthread_mutex_unlock Failed: errno = %d [%s]\n";

// Indexed by Counter, so the rows must stay in the enum's order. The first field is text for the
// log, not a function to call. A counter of two words takes its address and the next one:
// INPUT_BYTES is read at 0x01300100 and 0x01300104.
const CounterReg counter_regs[COUNTERS] = {
    {"ENHANCED_HC_HW_get_input_bytes", 0x01300100, 2},
    {"ENHANCED_HC_HW_get_output_bytes", 0x01300108, 2},
    {"ENHANCED_HC_HW_get_count_of_uncompressed_frames_due_to_intern_reasons", 0x01300110, 2},
    {"ENHANCED_HC_HW_get_count_of_uncompressed_frames_due_excluding_rules", 0x01300118, 2},
    {"ENHANCED_HC_HW_get_count_of_compressed_frames", 0x01300128, 2},
    {"ENHANCED_HC_HW_get_count_of_learning_frames", 0x01300130, 2},
    {"ENHANCED_HC_HW_get_rx_n_bytes", 0x01300138, 2},
    {"ENHANCED_HC_HW_get_rx_out_bytes", 0x01300140, 2},
    {"ENHANCED_HC_HW_get_count_of_tx_uncomp_hdr_len_err", 0x01300150, 1},
    {"ENHANCED_HC_HW_get_count_of_tx_uncomp_fragment", 0x01300154, 1},
    {"ENHANCED_HC_HW_get_count_of_tx_uncomp_hdr_chk_sm", 0x01300158, 1},
    {"ENHANCED_HC_HW_get_count_of_active_flows", 0x0130004C, 1},
    {"ENHANCED_HC_HW_get_number_of_active_flows_for_defiend_flow_type", 0x01300050, 1},
};

// A one-word counter fills words[0] alone, and words[1] keeps what the caller put there. When the
// second read of a two-word counter fails, words[0] has already been overwritten.
int read_counter(Counter c, uint32_t words[2])
{
    const CounterReg &r = counter_regs[c];
    for (int i = 0; i < r.words; i++)
        if (ESS_access_read(r.reader, __LINE__, r.address + 4 * uint32_t(i), &words[i]) != OK)
            return ERROR;
    return OK;
}

int lock(const char *fn, const char *form)
{
    // The pthread calls return the error number instead of setting errno, so rc itself is logged
    // and given to strerror.
    int rc = pthread_mutex_lock(&hc_mutex);
    if (rc == 0)
        return OK;
    log_err(form, fn, rc, strerror(rc));
    return ERROR;
}

// The callers turn a failed unlock into ERROR for the whole operation, even when the register
// access before it succeeded.
int unlock(const char *fn, const char *form)
{
    int rc = pthread_mutex_unlock(&hc_mutex);
    if (rc == 0)
        return OK;
    log_err(form, fn, rc, strerror(rc));
    return ERROR;
}

namespace {

int pulse_counter = 0;  // the pulses sent, for the debug line

// A read-modify-write of one register's bits under the HC mutex, its access alarm raised
// once the mutex is free.
int locked_update(const char *fn, uint32_t address, uint32_t mask, uint32_t bits)
{
    // Declared before the mutex is taken, so that its lifetime spans the whole locked stretch and
    // ends after the unlock on each return path.
    ESS_AlarmHold hold;
    if (lock(fn, LOCK_FORM) != OK)
        return ERROR;
    // The result is kept rather than returned at once, because the mutex has to be released after
    // a failed access too.
    int rc = ESS_access_update(fn, __LINE__, address, mask, bits);
    if (unlock(fn, LOCK_FORM) != OK)
        return ERROR;
    return rc;
}

// The frame of every aging-timer change: the GMAC stops sending frames to HC and the
// tables are flushed, the change is made, and the GMAC sends frames to HC again. The
// header-compression state is read before the HC mutex is taken.
template <typename Change>
int aging_timer_change(const char *fn, Change change)
{
    // One snapshot serves both the stop and the restart of the GMAC, so the two halves act on the
    // same state even if the parameters change in between.
    ESS_HC_STATE state;
    if (ESS_read_hc_state(&state) != OK)
        return ERROR;
    ESS_AlarmHold hold;
    if (lock(fn, LOCK_FORM) != OK)
        return ERROR;
    int rc = ESS_perform_consecutive_actions_for(state);
    if (rc != OK)
        log_err("%s - ERROR: ESS_perform_consecutive_actions_if_hc_is_enabled Failed\n", fn);
    // The change runs with the HC mutex held and the tables flushed, and not at all when the flush
    // failed. It must therefore not lock the mutex again, nor call the engine.
    if (rc == OK)
        rc = change();  // a failed access is logged where it failed
    if (rc == OK && (rc = ESS_GMAC_Set_HC_Mode_for(state, 2)) != OK)
        log_err("%s - ERROR: ESS_GMAC_Set_HC_Mode Failed\n", fn);
    if (unlock(fn, LOCK_FORM) != OK)
        return ERROR;
    return rc;
}

// A number in any base C knows (decimal, 0x hexadecimal, leading-0 octal), the whole word.
bool whole_number(const char *text, unsigned long long *value)
{
    // strtoull accepts a sign and would turn "-1" into the largest 64-bit number, so a leading
    // sign is refused before the conversion.
    if (text == nullptr || *text == '\0' || *text == '-' || *text == '+')
        return false;
    char *end = nullptr;
    // An overflow shows only in errno, which strtoull leaves alone on success; a value left from
    // an earlier call would otherwise look like one.
    errno = 0;
    *value = std::strtoull(text, &end, 0);
    // The stop at the terminator refuses trailing text: "0x10" gives 16 and "010" gives 8, while
    // "12k" stops at the k and is refused.
    return errno == 0 && *end == '\0';
}

// A table index 0..255 from the command's one argument; prints the usage (or the range)
// and gives false when there is none.
bool table_index(int argc, char **argv, const char *usage, int *index)
{
    int64_t n = 0;
    // argc counts the command name, so 2 means one argument. The parse accepts numbers far above
    // the table's size, so that 300 reaches the range message below while "abc" gets the usage
    // text.
    if (argc != 2 || !parse_decimal(argv[1], 0, INT64_MAX, &n)) {
        CMD_printf("%s", usage);
        return false;
    }
    if (n >= TABLE_ENTRIES) {
        CMD_printf("Invalid Input. Index must be lesser than %d\n", TABLE_ENTRIES);
        return false;
    }
    *index = int(n);
    return true;
}

bool no_arguments(int argc)
{
    if (argc == 1)
        return true;
    CMD_printf("Invalid Input. Do not add arguments\n");
    return false;
}

// The index is not checked here; callers pass 0..255, from table_index or from a loop over the
// table. One word per entry puts entry 255 at 0x013903FC.
int ENHANCED_HC_HW_get_aging_table_entry(int index, uint32_t *word)
{
    return ESS_READ(HC_AGING_TABLE + 4 * uint32_t(index), word);
}

// Word k of the entry is word k of the record.
int ENHANCED_HC_HW_get_learning_table_entry(int index, uint32_t record[4])
{
    // An entry takes four words, 16 bytes, so entry 3 starts at 0x013A0030. After a failed read
    // the words before it are already in the record.
    uint32_t address = HC_LEARNING_TABLE + 16 * uint32_t(index);
    HC_DEBUG(DEBUG_ENTRY, "entry-index = %03d = 0x%03X. entry-address = 0x%08X\n", index, unsigned(index), address);
    for (uint32_t k = 0; k < 4; k++)
        if (ESS_READ(address + 4 * k, &record[k]) != OK)
            return ERROR;
    return OK;
}

// The header's 80 bytes in register order, each word's most significant byte first.
int ENHANCED_HC_HW_get_decompression_table_entry(int index, uint8_t header[4 * DECOMP_WORDS], uint32_t *info)
{
    // An entry takes 80 bytes, so entry 2 starts at 0x013C00A0. A word read as 0x45000054 becomes
    // the bytes 45 00 00 54, whatever the byte order of the processor. The info word lies in a
    // table of its own and is read last, so it stays untouched when a header word fails.
    for (uint32_t k = 0; k < DECOMP_WORDS; k++) {
        uint32_t word = 0;
        if (ESS_READ(HC_DECOMP_TABLE + 80 * uint32_t(index) + 4 * k, &word) != OK)
            return ERROR;
        for (uint32_t b = 0; b < 4; b++)
            header[4 * k + b] = uint8_t(word >> (24 - 8 * b));
    }
    return ESS_READ(HC_DECOMP_INFO_TABLE + 4 * uint32_t(index), info);
}

int read_timer_registers(uint32_t *control1, uint32_t *timers)
{
    if (ESS_READ(HC_CONTROL1_REG, control1) != OK)
        return ERROR;
    return ESS_READ(HC_TX_AGING_TIMERS_REG, timers);
}

// The order is part of the code: the set command takes position 1 as internal, and the completion
// offers the same list.
const char *const pulse_sources[] = {"external", "internal"};

}  // namespace

// ---------------------------------------------------------------------------------------
// Register operations

int ENHANCED_HC_HW_set_refresh_rate(uint32_t code)
{
    // The code is cut to two bits before the shift, so a larger number cannot spill into bits
    // above the field: 5 becomes 1 and gives 0x08000000.
    return locked_update(__func__, HC_CONTROL1_REG, HC1_REFRESH_MASK, (code & 3) << HC1_REFRESH_SHIFT);
}

// The mode field starts at bit 0, so the layer needs no shift; it is passed on as given and has to
// be within 0..3.
int ENHANCED_HC_HW_set_HC_layer(uint32_t layer) { return locked_update(__func__, HC_CONTROL1_REG, HC1_MODE_MASK, layer); }

int Enhanced_HC_Set_HC_Aging_Time(uint32_t seconds)
{
    uint32_t field = 0, divider = 0;
    // The split into field and divider needs no register, so it is done before the mutex is taken.
    // For 600 seconds it gives field 75 and divider 8.
    ENHANCED_HC_aging_time_fields(seconds, &field, &divider);
    return aging_timer_change(__func__, [&] {
        // The ESS changes the learning-table depth in HC_CONTROL1_REG.
        ESS_RegisterLock rmw;
        // Both registers are read before either is written, so a failed read leaves the old aging
        // time whole.
        uint32_t timers = 0, control1 = 0;
        if (ESS_READ(HC_TX_AGING_TIMERS_REG, &timers) != OK || ESS_READ(HC_CONTROL1_REG, &control1) != OK)
            return ERROR;
        // Only bits 16 to 23 are replaced; the mode, the refresh rate and the other bits go back
        // as they were read.
        if (ESS_WRITE(HC_CONTROL1_REG, (control1 & ~HC1_AGING_MASK) | field << HC1_AGING_SHIFT) != OK)
            return ERROR;
        // The pulse bit is carried over but the source bit is not, so setting an aging time also
        // puts the pulse source back to external, the case in which ENHANCED_HC_CLI_get_aging_time
        // multiplies the field by the divider.
        return ESS_WRITE(HC_TX_AGING_TIMERS_REG, (timers & AGING_PULSE) | (divider & AGING_DIVIDER_MASK));
    });
}

int ENHANCED_HC_send_pulse_to_aging_timer_register()
{
    ESS_AlarmHold hold;
    if (lock(__func__, PULSE_LOCK) != OK)
        return ERROR;
    // Sets bit 31 alone, which leaves the source and the divider in the same register as they are.
    int rc = ESS_UPDATE(HC_TX_AGING_TIMERS_REG, AGING_PULSE, AGING_PULSE);
    // The unlock stands first in the condition, so it is done even when the update failed.
    if (unlock(__func__, PULSE_UNLOCK) != OK || rc != OK)
        return ERROR;
    pulse_counter++;
    HC_DEBUG(DEBUG_PULSE, "%s: Aging Pulse Sent. Pulse-Counter = %d\n", __func__, pulse_counter);
    // The wrap comes after the debug line, so the printed numbers run from 1 to 1920 and then
    // start again at 1.
    if (pulse_counter > 1919)
        pulse_counter = 0;
    return OK;
}

// ---------------------------------------------------------------------------------------
// Aging timer commands

int ENHANCED_HC_CLI_show_aging_timer_details(uint32_t id, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    // Shows the stored parameter beside the raw register fields, which need not be equal: after
    // setting 600 seconds the parameter holds 600, the register field 75 and the divider 8.
    uint32_t aging = 0, control1 = 0, timers = 0;
    if (DM_IntGetByName(id, "enhanced-hc-aging-time", 0, &aging, DO_MEM) != OK)
        return MK_LogUnexpected("Enhanced_HC", "DM_IntGet(ENHANCED_HC_AGING_TIME)", __LINE__);
    if (read_timer_registers(&control1, &timers) != OK)
        return ERROR;
    CMD_printf("Aging Time:\n");
    CMD_printf("  Aging Time in SW  =  %d\n", int(aging));
    CMD_printf("  Aging Time in Reg =  %d\n", int((control1 & HC1_AGING_MASK) >> HC1_AGING_SHIFT));
    CMD_printf("  Pulse Divider     =  %d\n", int(timers & AGING_DIVIDER_MASK));
    CMD_printf("  Pulse Source      =  %s\n", (timers & AGING_SOURCE_INTERNAL) != 0 ? "Internal" : "External");
    return OK;
}

int ENHANCED_HC_CLI_get_aging_time(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    uint32_t control1 = 0, timers = 0;
    if (read_timer_registers(&control1, &timers) != OK)
        return ERROR;
    uint32_t field = (control1 & HC1_AGING_MASK) >> HC1_AGING_SHIFT, divider = timers & AGING_DIVIDER_MASK;
    bool internal = (timers & AGING_SOURCE_INTERNAL) != 0;
    // Undoes ENHANCED_HC_aging_time_fields for the external source, where 75 with divider 8 gives
    // 600. Seconds lost in the division do not come back: 603 also reads as 600. With the internal
    // source the field is taken as it stands.
    uint32_t aging = internal ? field : field * divider;
    HC_DEBUG(DEBUG_ENTRY, "aging_time_fw = %d. pulse_divider = %d. pulse_source = %d. aging_time = %d\n", int(field),
             int(divider), internal ? 1 : 0, int(aging));
    return CMD_printf("%d\n", int(aging));
}

int ENHANCED_HC_CLI_set_aging_timer_pulse_source(uint32_t, int argc, char **argv)
{
    // A missing argument and an unknown word both end in ERROR before the GMAC is stopped or a
    // table flushed.
    int source = argc >= 2 ? GLOBAL_get_option(argv[1], pulse_sources, 2) : -1;
    if (source < 0)
        return ERROR;
    return aging_timer_change(__func__, [&] {
        // Only bit 30 changes, so the divider set earlier stays in force.
        return ESS_UPDATE(HC_TX_AGING_TIMERS_REG, AGING_SOURCE_INTERNAL, source == 1 ? AGING_SOURCE_INTERNAL : 0);
    });
}

int ENHANCED_HC_CLI_complete_pulse_source(uint32_t, int argc, char **, int *state, char *option)
{
    // Completion is offered for the first argument alone, as argc counts the command name.
    return argc == 2 ? CMD_CompleteFromList(state, option, pulse_sources, 2) : ERROR;
}

int ENHANCED_HC_CLI_set_aging_timer_pulse_divider(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    unsigned long long divider = 0;
    // 0x40000000 is the first number that no longer fits the 30-bit divider field; the largest
    // accepted is 0x3FFFFFFF, so the cast to 32 bits below loses nothing. A refused value is
    // answered with the message and OK.
    if (argc != 2 || !whole_number(argv[1], &divider) || divider >= 0x40000000) {
        CMD_printf("Invalid Input. Please insert a Pulse-Divider correct Value\n");
        return OK;
    }
    return aging_timer_change(__func__, [&] {
        return ESS_UPDATE(HC_TX_AGING_TIMERS_REG, AGING_DIVIDER_MASK, uint32_t(divider));
    });
}

int ENHANCED_HC_CLI_activate_aging_pulse(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    // Changes a flag in the ESS and no register. ENHANCED_HC_send_pulse_to_aging_timer_register
    // does not look at that flag, so the decision to send belongs to its caller.
    ESS_set_hc_aging_pulse_flag(1);
    return OK;
}

int ENHANCED_HC_CLI_deactivate_aging_pulse(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    ESS_set_hc_aging_pulse_flag(0);
    return OK;
}

// ---------------------------------------------------------------------------------------
// Table commands

int ENHANCED_HC_CLI_get_aging_table_entry(uint32_t, int argc, char **argv)
{
    int result = 0, index = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    // table_index has already told the operator what was wrong, so the command itself ends with
    // OK.
    if (!table_index(argc, argv, "Invalid Input. Please insert a aging entry index to get its values\n", &index))
        return OK;
    uint32_t word = 0;
    if (ENHANCED_HC_HW_get_aging_table_entry(index, &word) != OK) {
        log_err("%s - ERROR: ENHANCED_HC_HW_get_aging_table_entry Failed\n", __func__);
        return ERROR;
    }
    return CMD_printf("index = %d. data = 0x%08X\n", index, word);
}

int ENHANCED_HC_CLI_show_aging_table(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    if (!no_arguments(argc))
        return OK;
    CMD_printf("\n");
    CMD_printf("  |====================|\n");
    CMD_printf("  | Index | Aging Data |\n");
    CMD_printf("  |====================|\n");
    // Rows are printed as they are read, so a failed read ends the command after the rows before
    // it.
    for (int i = 0; i < TABLE_ENTRIES; i++) {
        uint32_t word = 0;
        if (ENHANCED_HC_HW_get_aging_table_entry(i, &word) != OK) {
            log_err("%s - ERROR: ENHANCED_HC_HW_get_aging_table_entry Failed\n", __func__);
            return ERROR;
        }
        CMD_printf("  | %-4d  | 0x%08X |\n", i, word);
        CMD_printf("  |--------------------|\n");
    }
    return OK;
}

int ENHANCED_HC_CLI_get_learning_table_entry(uint32_t, int argc, char **argv)
{
    int result = 0, index = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    if (!table_index(argc, argv, "Invalid Input. Please insert a learning-entry index to get its values\n", &index))
        return OK;
    // Words 1 and 2 hold the key; in word 3 the top six bits are the refresh counter and bit 25
    // the validity. A word 3 of 0x0E000000 therefore means counter 3, valid.
    uint32_t record[4] = {};
    if (ENHANCED_HC_HW_get_learning_table_entry(index, record) != OK) {
        log_err("%s - ERROR: ENHANCED_HC_HW_get_learning_table_entry Failed\n", __func__);
        return ERROR;
    }
    CMD_printf("Entry: 0x%08X%08X%08X\n", record[0], record[1], record[2]);
    CMD_printf("Key = 0x%08X%08X\n", record[1], record[2]);
    CMD_printf("Refresh Counter = %d\n", int(record[3] >> 26));
    return CMD_printf("Validity = %d\n", int((record[3] >> 25) & 1));
}

int ENHANCED_HC_CLI_show_learning_table(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    if (!no_arguments(argc))
        return OK;
    auto header = [] {
        CMD_printf("\n");
        CMD_printf("  |=====================================================|\n");
        CMD_printf("  | Index |      Key (CRC)     | Refresh Cnt | Validity |\n");
        CMD_printf("  |=====================================================|\n");
    };
    header();
    // Counts the rows printed, not the entries looked at, as entries that are not valid are
    // skipped. With 40 valid entries the header stands before rows 1, 16 and 31.
    int printed = 0;
    for (int i = 0; i < TABLE_ENTRIES; i++) {
        uint32_t record[4] = {};
        if (ENHANCED_HC_HW_get_learning_table_entry(i, record) != OK) {
            log_err("%s - ERROR: ENHANCED_HC_HW_get_learning_table_entry Failed\n", __func__);
            return ERROR;
        }
        if (((record[3] >> 25) & 1) == 0)
            continue;
        // The header again before every fifteenth row after the first ones.
        if (printed > 0 && printed % 15 == 0)
            header();
        CMD_printf("  | %-4d  | 0x%08X%08X |  %-2d         | %-2d       |\n", i, record[1], record[2],
                   int(record[3] >> 26), int((record[3] >> 25) & 1));
        CMD_printf("  |-----------------------------------------------------|\n");
        printed++;
    }
    return OK;
}

int ENHANCED_HC_CLI_get_decompression_table_entry(uint32_t, int argc, char **argv)
{
    int result = 0, index = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    if (!table_index(argc, argv, "Invalid Input. Please insert a decompression entry index to get its values\n",
                     &index))
        return OK;
    HC_DEBUG(DEBUG_ENTRY, "argc = %d. argv[1] = %s. entry_index = %d\n", argc, argv[1], index);
    // The table holds 80 header bytes, and the info word adds two more in its low half, with the
    // flow type in bits 16 to 23. An info word of 0x00120A0B prints flow type 0x12 and ends the
    // header with 0A 0B.
    uint8_t header[4 * DECOMP_WORDS] = {};
    uint32_t info = 0;
    if (ENHANCED_HC_HW_get_decompression_table_entry(index, header, &info) != OK) {
        log_err("%s - ERROR: ENHANCED_HC_HW_get_decompression_table_entry Failed\n", __func__);
        return ERROR;
    }
    CMD_printf("Flow Type = 0x%02X\n", (info >> 16) & 0xFF);
    CMD_printf("Header Bytes:\n");
    for (size_t i = 0; i < sizeof header; i++) {
        CMD_printf("%02X ", header[i]);
        // Ten bytes to a line make eight full lines of the 80, so the two bytes from the info word
        // start a line of their own.
        if (i % 10 == 9)
            CMD_printf("\n");
    }
    CMD_printf("%02X %02X\n", (info >> 8) & 0xFF, info & 0xFF);
    return CMD_ClosePager();
}

}  // namespace hc

// The hardware field has eight bits, so up to 255 seconds are stored directly with divider 1, and
// longer times in steps of eight with divider 8. 256 gives 32, 263 also gives 32 because the
// remainder is dropped, and 2040 gives 255, the ceiling for longer times too.
void ENHANCED_HC_aging_time_fields(uint32_t seconds, uint32_t *field, uint32_t *divider)
{
    *divider = seconds <= 255 ? 1 : 8;
    *field = seconds <= 255 ? seconds : std::min<uint32_t>(seconds / 8, 255);
}
