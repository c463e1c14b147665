// The engineering commands that read and write any ESS register, dump and decode the
// queue, GMAC and header compression registers, summarise the ESS's modes, flush the header
// compression tables, and read and write the traffic manager's page registers.
#include "ESS/ESS.h"
#include "ESS/ess_internal.h"
#include "ESS/ess_regs.h"
#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/param_int.h"
#include "engine/vrex.h"
#include "hw/fpga.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_enhanced_tm.h"
#include "hw/hw_api_ess.h"
#include "util/log.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <utility>

using namespace ess;

namespace {

// A hexadecimal word with or without its leading "0x".
bool parse_hex(const char *text, uint32_t *value)
{
    // Testing the first character before the second keeps an empty word from being read past its
    // terminator. A bare "0x" leaves nothing to scan, so the sscanf below fails and the word is
    // refused.
    if (text[0] != '\0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    // Scanned into an unsigned, the type "%X" stores to, and copied out on success, so a refused
    // word leaves the caller's variable as it was.
    unsigned parsed = 0;
    if (std::sscanf(text, "%X", &parsed) != 1)
        return false;
    *value = parsed;
    return true;
}

// Shared by the read and write commands. A failed read returns ERROR before anything is printed,
// so a printed value always came from a read that succeeded.
int print_register(uint32_t address)
{
    uint32_t value = 0;
    if (ESS_READ(address, &value) != OK)
        return ERROR;
    CMD_printf("Address: 0x%08X.  Value: 0x%08X.\n", address, value);
    return OK;
}

// The words the flush command accepts, also offered by its completion. Their order is tied to the
// function array in ESS_CLI_flush_HC: entry i here selects entry i there, so a new table must be
// added at the same place in both.
const char *const FLUSH_TABLES[] = {"all-tables", "learning-table", "aging-table"};

}  // namespace

int ESS_CLI_read_from_ESS_register(uint32_t, int argc, char **argv)
{
    int result = 0;
    // A nonzero return means the prologue has settled the command, which ends with the result it
    // filled in. The other command handlers open the same way, before looking at their own
    // arguments.
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    // The count includes the command's own name, so 2 means exactly one argument.
    if (argc != 2) {
        CMD_printf("Illegal Input\n Input: command essRegAddr!\n");
        return ERROR;
    }
    uint32_t address = 0;
    if (!parse_hex(argv[1], &address)) {
        CMD_printf("Illegal Address\n");
        return ERROR;
    }
    return print_register(address);
}

// Writes the word, then reads the same address back. The printed value is what the register
// returns after the write, which can differ from the data typed if the register does not hold
// every bit.
int ESS_CLI_write_to_ESS_register(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    if (argc != 3) {
        CMD_printf("Illegal Input\n Input: command essRegAddr essRegData!\n");
        return ERROR;
    }
    // Both words are parsed before the write, so a bad data word leaves the register untouched.
    uint32_t address = 0, data = 0;
    if (!parse_hex(argv[1], &address)) {
        CMD_printf("Illegal Address\n");
        return ERROR;
    }
    if (!parse_hex(argv[2], &data)) {
        CMD_printf("Illegal Data\n");
        return ERROR;
    }
    // After a failed write there is no read back, so no value is shown that could be taken for the
    // new one.
    if (ESS_WRITE(address, data) != OK)
        return ERROR;
    return print_register(address);
}

int ESS_CLI_flush_HC(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    // Same order as FLUSH_TABLES: the index of the matching word picks the function.
    int (*const flush[])() = {ESS_Flush_HC_All, ESS_Flush_HC_Learning_Table, ESS_Flush_HC_Aging_Table};
    // The argument count is part of the loop condition, so argv[1] is not touched when the word is
    // absent. That case and an unknown word both fall through to the illegal-input line. The
    // comparison is exact, without abbreviations or case folding.
    for (size_t i = 0; argc >= 2 && i < std::size(FLUSH_TABLES); i++)
        if (std::strcmp(argv[1], FLUSH_TABLES[i]) == 0)
            return flush[i]();
    CMD_printf("Flush HC: Illegal Input\n");
    return ERROR;
}

// Completion applies to the first argument, the table name. At any other position it returns ERROR
// and offers nothing.
int ESS_CLI_complete_flush_hc_table(uint32_t, int argc, char **, int *state, char *option)
{
    return argc == 2 ? CMD_CompleteFromList(state, option, FLUSH_TABLES, int(std::size(FLUSH_TABLES))) : ERROR;
}

// ---------------------------------------------------------------------------------------
// Register dumps and configuration prints

namespace {

// One row of a raw dump. The label is printed text and need not equal the constant's name, as the
// first queue row shows.
struct Register {
    const char *label;
    uint32_t address;
};
// Rows are read and printed in the order listed. The label column is 42 characters wide, and a
// longer label would push its row out of the frame.
const Register QUEUE_DUMP[] = {
    {"CONTROL_REGISTER", ESS_QUEUE_CONTROL_REGISTER},
    {"RADIO_LOOP_REGISTER", RADIO_LOOP_REGISTER},
    {"COS_TABLE_REGISTER", COS_TABLE_REGISTER},
    {"QUEUE_0_PAUSE_THRESHOLD_REGISTER", QUEUE_0_PAUSE_THRESHOLD_REGISTER},
    {"QUEUE_1_PAUSE_THRESHOLD_REGISTER", QUEUE_1_PAUSE_THRESHOLD_REGISTER},
    {"QUEUE_2_PAUSE_THRESHOLD_REGISTER", QUEUE_2_PAUSE_THRESHOLD_REGISTER},
    {"QUEUE_3_PAUSE_THRESHOLD_REGISTER", QUEUE_3_PAUSE_THRESHOLD_REGISTER},
    {"QUEUE_SYNC_PAUSE_THRESHOLD_REGISTER", QUEUE_SYNC_PAUSE_THRESHOLD_REGISTER},
    {"QUEUE_01_TRANSMIT_THRESHOLD_REGISTER", QUEUE_01_TRANSMIT_THRESHOLD_REGISTER},
    {"QUEUE_23_TRANSMIT_THRESHOLD_REGISTER", QUEUE_23_TRANSMIT_THRESHOLD_REGISTER},
    {"QUEUE_SYNC_TRANS_THRES_REGISTER", QUEUE_SYNC_TRANS_THRES_REGISTER},
    {"QUEUE_FORCE_FC_REGISTER", QUEUE_FORCE_FC_REGISTER},
    {"QUEUE_FC_STATUS_REGISTER", QUEUE_FC_STATUS_REGISTER},
    {"RX_ETH_MTU_REGISTER", RX_ETH_MTU_REGISTER},
    {"RX_SYNC_MTU_REGISTER", RX_SYNC_MTU_REGISTER},
    {"QUEUE_ETH_DEST_ADDR_REGISTER", QUEUE_ETH_DEST_ADDR_REGISTER},
    {"QUEUE_SYNC_DEST_ADDR_REGISTER", QUEUE_SYNC_DEST_ADDR_REGISTER},
    {"QUEUE_CT_DEST_ADDR_REGISTER", QUEUE_CT_DEST_ADDR_REGISTER},
};
const Register GMAC_DUMP[] = {
    {"GMAC_VER_ID", GMAC_VER_ID},
    {"GMAC_RX_MAXLEN", GMAC_RX_MAXLEN},
    {"MAC_CONTROL_REGISTER", MAC_CONTROL_REGISTER},
    {"MAC_SRC_ADDR_LO", MAC_SRC_ADDR_LO},
    {"MAC_SRC_ADDR_HI", MAC_SRC_ADDR_HI},
    {"GMAC_CONTROL_REGISTER", GMAC_CONTROL_REGISTER},
    {"GMAC_PAUSE_REGISTER", GMAC_PAUSE_REGISTER},
    {"GMAC_EXTFLOW_REGISTER", GMAC_EXTFLOW_REGISTER},
    {"GMAC_RX_REGISTER", GMAC_RX_REGISTER},
    {"GMAC_RX_FT_MEM_REGISTER", GMAC_RX_FT_MEM_REGISTER},
    {"GMAC_RX_DFLT_SYS_HDR_REGISTER", GMAC_RX_DFLT_SYS_HDR_REGISTER},
    {"GMAC_RX_NORMAL_ADDR_REGISTER", GMAC_RX_NORMAL_ADDR_REGISTER},
    {"GMAC_RX_SYNC_ADDR_REGISTER", GMAC_RX_SYNC_ADDR_REGISTER},
    {"GMAC_TX_FIFOTHRESH_REGISTER", GMAC_TX_FIFOTHRESH_REGISTER},
    {"GMAC_DST_ADDR_LO_REGISTER", GMAC_DST_ADDR_LO_REGISTER},
    {"GMAC_DST_ADDR_HI_REGISTER", GMAC_DST_ADDR_HI_REGISTER},
};
// Control 0, control 1 and the slave addresses are also decoded by HC_PRINTS; the other registers
// here are shown as raw words alone.
const Register HC_DUMP[] = {
    {"HC_VERSION_REG", HC_VERSION_REG},
    {"HC_CONTROL0_REG", HC_CONTROL0_REG},
    {"HC_CONTROL1_REG", HC_CONTROL1_REG},
    {"HC_CBUS_SLAVES_ADDR_REG", HC_CBUS_SLAVES_ADDR_REG},
    {"HC_TX_AGING_TIMERS_REG", HC_TX_AGING_TIMERS_REG},
    {"HC_FIFOS_STATE_REG", HC_FIFOS_STATE_REG},
    {"HC_CONTROL2_REG", HC_CONTROL2_REG},
};

// The header, then a row a register; the first failed read ends the dump after the rows
// before it.
int dump(const char *fn, std::span<const Register> registers)
{
    const char *rule = "\t|======================================================================|\n";
    CMD_printf("%s", rule);
    CMD_printf("\t|                  Register                  |  Address   |  Content   |\n");
    CMD_printf("%s", rule);
    for (const Register &r : registers) {
        uint32_t value = 0;
        // The read goes through ESS_access_read with the name passed in, so the access is
        // attributed to the command that asked for the dump and not to this helper.
        if (ESS_access_read(fn, __LINE__, r.address, &value) != OK)
            return ERROR;
        CMD_printf("\t| %-42s | 0x%08X | 0x%08X |\n", r.label, r.address, value);
        CMD_printf("\t|----------------------------------------------------------------------|\n");
    }
    return OK;
}

// A register's decoded print: the whole word, then its fields in the order given.
struct Field {
    const char *label;
    // Bit positions, both inclusive, with bit 0 the least significant. A single-bit field has high
    // equal to low, and high must not be below low.
    int high, low;
};
// Describes one decoded register as data, so that print_decoded can serve every register and a new
// field needs just a table entry.
struct Print {
    const char *name;  // the print's own name, in its failure lines
    uint32_t address;
    const char *title;
    const char *whole;
    // An initializer_list is a view and does not own its entries. For the namespace-scope
    // constants below the entries live as long as the constant; a Print copied from a
    // shorter-lived one would be left pointing at entries that are gone.
    std::initializer_list<Field> fields;
};

// Reads the register once and cuts every field from that one word, so the whole value and the
// fields printed under it always agree even if the hardware changes meanwhile.
int print_decoded(const Print &p)
{
    uint32_t value = 0;
    if (ESS_access_read(p.name, __LINE__, p.address, &value) != OK)
        return ERROR;
    CMD_printf("%s", p.title);
    CMD_printf("\t%-30s 0x%08X\n", p.whole, value);
    for (const Field &f : p.fields) {
        // For bits 15 to 4 the width is 12 and the mask 0xFFF, so a register holding 0x12345678 is
        // shifted right by 4 to 0x01234567 and the field prints as 0x00000567.
        int width = f.high - f.low + 1;
        // Shifting a 32-bit one by 32 is undefined, so a field covering the whole word takes its
        // mask as a constant. The widest field in the tables below is 16 bits.
        uint32_t mask = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
        CMD_printf("\t%-30s 0x%08X\n", f.label, (value >> f.low) & mask);
    }
    return OK;
}

// Printed in this order by run_prints. Bits that no field covers, such as 7 and 6 of the control
// register, are visible just in the whole word printed above the fields.
const Print GMAC_PRINTS[] = {
    {"ESS_Print_GMAC_Control_Register", GMAC_CONTROL_REGISTER, "GMAC Control Register\n", "GMAC Control:",
     {{"CBUS to Mem DBG Mode:", 8, 8},
      {"Rx Force Default DC:", 5, 5},
      {"Rx Force Default HC:", 4, 4},
      {"Rx Store&Forward Mode:", 3, 3},
      {"NPA Header Mode:", 2, 2},
      {"Rx Port State:", 1, 1},
      {"Tx Port State:", 0, 0}}},
    {"ESS_Print_GMAC_Pause_Register", GMAC_PAUSE_REGISTER, "GMAC Pause Register\n", "GMAC Pause:",
     {{"Pause Packets Source:", 1, 0}}},
    {"ESS_Print_GMAC_Global_Rx_Register", GMAC_RX_REGISTER, "GMAC Global Rx\n", "GMAC Global Rx:",
     {{"Cut-through Mode:", 29, 29},
      {"Hi-Classified CoS Val:", 28, 26},
      {"Hi-Classified CoS Mode:", 25, 25},
      {"PTP-Opt-Sync mode", 24, 24},
      {"NPA header Length", 23, 19},
      {"CBUS Burst Length:", 18, 16},
      {"Max Payload Length:", 11, 0}}},
    {"ESS_Print_GMAC_Dflt_Sys_Hdr_Register", GMAC_RX_DFLT_SYS_HDR_REGISTER, "GMAC Default Sys-Header Register\n",
     "GMAC Dflt Sys Hdr:",
     {{"Output Address:", 9, 9}, {"DC Mode:", 8, 8}, {"HC Mode:", 7, 7}, {"Header Length:", 6, 0}}},
};
// The slave address register packs two 16-bit destinations, Rx in the high half and Tx in the low
// half. The mode summary's HC destination rows cut the same halves with their own shifts, so a
// change of layout must be made in both places.
const Print HC_PRINTS[] = {
    {"ESS_Print_HC_Control_Register_0_Reg", HC_CONTROL0_REG, "HC Control Register 0\n", "HC Control 0:",
     {{"FT to monitor 1:", 31, 24},
      {"FT to monitor 0:", 23, 16},
      {"Excluding Table Depth:", 13, 8},
      {"CBUS slave burst size:", 7, 0}}},
    {"ESS_Print_HC_Control_Register_1_Reg", HC_CONTROL1_REG, "HC Control Register 1\n", "HC Control 1:",
     {{"Dbg Counter mode:", 31, 31},
      {"Rx De-Compression Table Depth:", 30, 29},
      {"Tx Hash-Table Refresh Val:", 28, 27},
      {"Tx Aging Timer Threshold:", 23, 16},
      {"Tx Hash Table utility:", 15, 4},
      {"Tx Hash Table Depth:", 3, 2},
      {"Tx Mode:", 1, 0}}},
    {"ESS_Print_HC_Slaves_Addr_Reg", HC_CBUS_SLAVES_ADDR_REG, "HC Slave Addresses Register\n",
     "HC Slave Addresses Reg:", {{"Rx Out:", 31, 16}, {"Tx Out:", 15, 0}}},
};
// A single Print and not an array, because its command calls print_decoded directly and logs a
// failure in its own words.
const Print QUEUE_PRINT = {
    "ESS_Print_Queue_Control_Register", ESS_QUEUE_CONTROL_REGISTER, "QUEUE CONTROL REGISTER:\n", "Queue Control Reg:",
    {{"cbus sync chunk len:", 31, 24},
     {"cbus eth chunk len:", 23, 16},
     {"mask idle:", 13, 13},
     {"mask fix:", 12, 12},
     {"gfp loop:", 11, 11},
     {"rx mii cbus:", 10, 10},
     {"rx sync port mode:", 9, 9},
     {"rx eth port mode:", 8, 8},
     {"tx sync port mode:", 7, 7},
     {"tx eth port mode:", 6, 6},
     {"cut-through-mode:", 5, 5},
     {"flow-control:", 14, 14},
     {"clear on rd state:", 3, 3},
     {"jumbo mode:", 2, 2},
     {"eth gfp loop:", 1, 1},
     {"tx mii cbus:", 0, 0}}};

// The prints in order; the first that fails ends the command with the unexpected-value line.
int run_prints(std::span<const Print> prints)
{
    // Registers printed before a failure stay on the screen. The string that adds "()" to the name
    // is a temporary, but it lives until the end of the full expression, so its c_str() is valid
    // throughout the logging call.
    for (const Print &p : prints)
        if (print_decoded(p) != OK)
            return log_unexpected((std::string(p.name) + "()").c_str(), __LINE__);
    return OK;
}

}  // namespace

int ESS_CLI_dump_QUEUE_registers(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    // __func__ has to be taken here, in the command, for the reads to carry the command's name;
    // inside dump it would be "dump".
    return dump(__func__, QUEUE_DUMP);
}

int ESS_CLI_dump_GMAC_registers(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    return dump(__func__, GMAC_DUMP);
}

int ESS_CLI_dump_HC_registers(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    return dump(__func__, HC_DUMP);
}

int ESS_CLI_show_GMAC_configurations(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    return run_prints(GMAC_PRINTS);
}

int ESS_CLI_show_HC_configurations(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    return run_prints(HC_PRINTS);
}

int ESS_CLI_show_QUEUE_configurations(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    // The register read already carries the print's name; this adds a line naming the command, in
    // place of the unexpected-value line that run_prints would give.
    if (print_decoded(QUEUE_PRINT) != OK) {
        log_err("%s - ERROR: ESS_Print_Queue_Control_Register Failed\n", __func__);
        return ERROR;
    }
    return OK;
}

// Shows which queue each class of service goes to, decoded from a single read of the CoS table
// register.
int ESS_CLI_show_cos_To_ess_queues_table(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    uint32_t table = 0;
    if (ESS_READ(COS_TABLE_REGISTER, &table) != OK)
        return ERROR;
    const char *rule = "\t|=========================|\n";
    CMD_printf("\n");
    CMD_printf("%s", rule);
    CMD_printf("\t|    CoS    |    Queue    |\n");
    CMD_printf("%s", rule);
    for (int cos = 0; cos < COS_VALUES; cos++) {
        // Each CoS owns two bits, CoS 0 the lowest pair, so a 32-bit word has room for sixteen.
        // With a table of 0xE4, CoS 1 gives (0xE4 >> 2) & 3 = 1 and CoS 3 gives (0xE4 >> 6) & 3 =
        // 3.
        CMD_printf("\t| %-9d | %-11d |\n", cos, int((table >> (2 * cos)) & 0x3));
        CMD_printf("\t|-------------------------|\n");
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// The ESS's modes

namespace {

constexpr size_t MODE_TEXT = 35;
// One space, not an empty text: formatters return snprintf(...) > 0 as their success, and printing
// nothing would return 0 and count as a failure.
const char *const BLANK = " ";

// A parameter from memory as one of its listed values' texts; false for a failed read or a
// value outside them.
bool mode_text(const char *path, std::initializer_list<std::pair<uint32_t, const char *>> texts, char *out)
{
    // DO_MEM asks for the value held in memory, as the other parameter reads here do.
    uint32_t value = 0;
    if (DM_IntGet(path, &value, DO_MEM) != OK)
        return false;
    // There is no default text. A value missing from the list makes the formatter fail, and with
    // it the whole mode table, so a new parameter value needs an entry here first.
    for (const auto &[v, text] : texts)
        if (v == value) {
            std::snprintf(out, MODE_TEXT, "%s", text);
            return true;
        }
    return false;
}

// Read both for its own row and by legacy_mode, which decides whether the header compression rows
// have content.
const char *const COMPRESSION_MODE = "/radio/compression-mode";
const char *const HC_ADMIN = "/radio/enhanced-hc/enhanced-hc-admin";
// Ends in a slash because the formatters append the parameter's name directly.
const char *const TM_PATH = "/interfaces/ethernet/bridge/eth-port[8]/enhanced-tm/";

// Whether the compression mode is legacy (header compression's rows are blank then).
bool legacy_mode(bool *legacy)
{
    // The value is compared only after a successful read. Anything above 1 is refused, which
    // matches the two texts listed for the compression mode row.
    uint32_t mode = 0;
    if (DM_IntGet(COMPRESSION_MODE, &mode, DO_MEM) != OK || mode > 1)
        return false;
    *legacy = mode == 0;
    return true;
}

// Whether header compression is in use: the enhanced mode with its admin enabled.
bool hc_in_use(bool *in_use)
{
    // The caller's result is written just on success; both early returns leave it alone.
    bool legacy = true;
    if (!legacy_mode(&legacy))
        return false;
    uint32_t admin = 0;
    // In legacy mode the admin parameter is not read at all, so a failure to read it cannot spoil
    // the table there, and the answer is false.
    if (!legacy && DM_IntGet(HC_ADMIN, &admin, DO_MEM) != OK)
        return false;
    *in_use = !legacy && admin != 0;
    return true;
}

// Formats a slice of a register. With 0xABCD1234, a shift of 16 and a mask of 0xFFFF give
// "0xABCD", and a shift of 0 gives "0x1234". The four digits are a minimum, so a wider mask can
// print up to eight, which still fits the buffer.
bool register_text(const char *fn, uint32_t address, int shift, uint32_t mask, char *out)
{
    uint32_t value = 0;
    if (ESS_access_read(fn, __LINE__, address, &value) != OK)
        return false;
    std::snprintf(out, MODE_TEXT, "0x%04X", (value >> shift) & mask);
    return true;
}

// Five states map to three texts: 1 and 3 read the same, as do 2 and 4. The table therefore does
// not tell those pairs apart.
bool ESS_get_compression_operational_state_in_string(char *out)
{
    return mode_text("/radio/compression-operational-state",
                     {{0, "Legacy Compression"},
                      {1, "Enhanced HC Bypass (Disabled)"},
                      {2, "Enhanced HC Active (Enabled)"},
                      {3, "Enhanced HC Bypass (Disabled)"},
                      {4, "Enhanced HC Active (Enabled)"}},
                     out);
}

bool ESS_get_compression_mode_in_string(char *out)
{
    return mode_text(COMPRESSION_MODE, {{0, "Legacy"}, {1, "Enhanced"}}, out);
}

bool ESS_get_local_compression_capability_in_string(char *out)
{
    return mode_text("/radio/compression-capability",
                     {{0, "Legacy Compression"},
                      {1, "Enhanced: HC Bypass"},
                      {2, "Enhanced: HC Active"},
                      {3, "Enhanced: HC Bypass & DC Active"},
                      {4, "Enhanced: HC & DC Active"}},
                     out);
}

// Asks for the compression mode first, so that in legacy mode the row is blank and counts as a
// success without reading the admin value.
bool ESS_get_enhanced_hc_admin_in_string(char *out)
{
    bool legacy = true;
    if (!legacy_mode(&legacy))
        return false;
    if (legacy)
        return std::snprintf(out, MODE_TEXT, "%s", BLANK) > 0;
    return mode_text(HC_ADMIN, {{0, "Disabled"}, {1, "Enabled"}}, out);
}

// MODE_ROW turns this function's name into the text of the failure line, so renaming it changes
// what is logged.
bool ESS_get_henhanced_hc_layer_string(char *out)
{
    bool legacy = true;
    if (!legacy_mode(&legacy))
        return false;
    if (legacy)
        return std::snprintf(out, MODE_TEXT, "%s", BLANK) > 0;
    return mode_text("/radio/enhanced-hc/enhanced-hc-mode", {{0, "Layer 2"}, {1, "Layer 3"}, {2, "Layer 4"}}, out);
}

bool ESS_get_ptp_optimized_mode_in_string(char *out)
{
    // The joined path is a temporary that outlives the call, which is all mode_text needs.
    return mode_text((std::string(TM_PATH) + "ptp-optimized-transport-mode").c_str(),
                     {{0, "PTP_MODE_HI_COS_QUEUE"}, {1, "PTP_MODE_IEEE_1588"}}, out);
}

// This admin is coded 2 for enabled and 3 for disabled, as is the PTP transport admin, while the
// header compression admin uses 1 and 0. The lists are not interchangeable: with the wrong one
// every valid value would fail.
bool ESS_get_legacy_wayside_admin_in_string(char *out)
{
    return mode_text("/interfaces/wayside/admin", {{2, "Enabled"}, {3, "Disabled"}}, out);
}

bool ESS_get_etm_ptp_opt_transport_admin_in_string(char *out)
{
    return mode_text((std::string(TM_PATH) + "ptp-optimized-transport-admin").c_str(),
                     {{2, "Enabled"}, {3, "Disabled"}}, out);
}

// Keeps the whole 32-bit word, unlike the other destinations, which are 16 bits.
bool ESS_get_GMAC_destination_in_string(char *out)
{
    return register_text(__func__, GMAC_RX_NORMAL_ADDR_REGISTER, 0, 0xFFFFFFFFu, out);
}

// Header compression's destinations are shown while it is in use.
bool hc_destination(const char *fn, int shift, char *out)
{
    // Out of use, the row is blank and the slave address register is not read.
    bool in_use = false;
    if (!hc_in_use(&in_use))
        return false;
    if (!in_use)
        return std::snprintf(out, MODE_TEXT, "%s", BLANK) > 0;
    return register_text(fn, HC_CBUS_SLAVES_ADDR_REG, shift, 0xFFFF, out);
}

// Tx is the low half of the shared slave address register. __func__ is passed on so that the read
// is attributed to this formatter, not to the helper.
bool ESS_get_enhanced_hc_tx_destination_string(char *out) { return hc_destination(__func__, 0, out); }

// Rx is the high half of the same register, hence the shift of 16.
bool ESS_get_enhanced_hc_rx_destination_string(char *out) { return hc_destination(__func__, 16, out); }

bool ESS_get_queue_destination_in_string(char *out)
{
    return register_text(__func__, QUEUE_ETH_DEST_ADDR_REGISTER, 0, 0xFFFF, out);
}

// The rows in print order, each with its formatter; the formatters run in their own order.
struct ModeRow {
    const char *label;
    const char *name;
    bool (*format)(char *out);
    // The values must be a permutation of 0 to the row count minus one. A place beyond that range
    // would never be run, leaving its text empty with no error; two equal places would run in row
    // order.
    int evaluated;  // the formatter's place in the evaluation order
};
// Stringizes the function's name beside its pointer, so the name in the failure line cannot drift
// from the function called.
#define MODE_ROW(label, fn, order) {label, #fn, fn, order}
const ModeRow MODE_ROWS[] = {
    MODE_ROW("Compression Mode", ESS_get_compression_mode_in_string, 1),
    MODE_ROW("Enhanced HC Admin", ESS_get_enhanced_hc_admin_in_string, 3),
    MODE_ROW("Compression Capability", ESS_get_local_compression_capability_in_string, 2),
    MODE_ROW("Compression Operational State", ESS_get_compression_operational_state_in_string, 0),
    MODE_ROW("HC Mode", ESS_get_henhanced_hc_layer_string, 4),
    MODE_ROW("Wayside Admin", ESS_get_legacy_wayside_admin_in_string, 6),
    MODE_ROW("ETM PTP Admin", ESS_get_etm_ptp_opt_transport_admin_in_string, 7),
    MODE_ROW("ESS PTP Auto-Sync", ESS_get_ptp_optimized_mode_in_string, 5),
    MODE_ROW("GMAC  Destination", ESS_get_GMAC_destination_in_string, 8),
    MODE_ROW("HC Tx Destination", ESS_get_enhanced_hc_tx_destination_string, 9),
    MODE_ROW("HC Rx Destination", ESS_get_enhanced_hc_rx_destination_string, 10),
    MODE_ROW("Queue Destination", ESS_get_queue_destination_in_string, 11),
};
constexpr size_t MODE_ROW_COUNT = std::size(MODE_ROWS);

}  // namespace

// Works in two passes: all texts are collected first, then the table is printed. A failure in any
// formatter logs its name and ends the command before any of the table appears.
int ESS_CLI_show_ESS_modes(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    char texts[MODE_ROW_COUNT][MODE_TEXT] = {};
    // For each place in the evaluation order the inner loop finds the row that holds it. Place 0
    // is the operational state, printed fourth, and place 1 the compression mode, printed first.
    // When several formatters would fail, this order decides which one is logged.
    for (size_t order = 0; order < MODE_ROW_COUNT; order++)
        for (size_t i = 0; i < MODE_ROW_COUNT; i++)
            if (size_t(MODE_ROWS[i].evaluated) == order && !MODE_ROWS[i].format(texts[i])) {
                log_err("%s - ERROR: %s Failed\n", __func__, MODE_ROWS[i].name);
                return ERROR;
            }
    const char *rule = "\t|=========================================================================|\n";
    CMD_printf("\n");
    CMD_printf("%s", rule);
    CMD_printf("\t|         ESS Functionality          |         Operational Mode           |\n");
    CMD_printf("%s", rule);
    for (size_t i = 0; i < MODE_ROW_COUNT; i++) {
        CMD_printf("\t| %-34s | %-34s |\n", MODE_ROWS[i].label, texts[i]);
        CMD_printf("\t|-------------------------------------------------------------------------|\n");
    }
    CMD_printf("\n");
    return OK;
}

// ---------------------------------------------------------------------------------------
// Page registers: the radio faults byte, the traffic manager's registers and any 8-bit
// register of the traffic manager's page device. They never raise the active-register alarm.

int ESS_CLI_show_radio_faults_reg(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    uint8_t faults = 0;
    if (HW_API_COMMON_get_radio_faults(&faults) != OK) {
        log_err("%s() - ERROR: HW_API_COMMON_get_radio_faults Failed\n", __func__);
        return ERROR;
    }
    // Bit 1 is the status and bit 0 the latch, so a byte of 0x02 prints status 1 and latch 0.
    // Higher bits show just in the hexadecimal value.
    CMD_printf("radio_faults_reg_data = 0x%08X. status = %d. latch = %d\n", unsigned(faults), (faults >> 1) & 1,
               faults & 1);
    return OK;
}

// Makes all three reads before printing, so the lines appear together or not at all. A failure is
// logged under the name of the call that failed.
int ESS_CLI_show_etm_relevant_registers(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    uint8_t auto_ptp = 0, enhanced = 0, scheduler[4] = {};
    if (HW_API_ENHANCED_TM_get_auto_ptp_control_reg_val(&auto_ptp) != OK) {
        log_err("%s() - ERROR: HW_API_ENHANCED_TM_get_auto_ptp_control_reg_val Failed\n", __func__);
        return ERROR;
    }
    if (HW_API_ENHANCED_TM_enhanced_mode_get(&enhanced) != OK) {
        log_err("%s() - ERROR: HW_API_ENHANCED_TM_enhanced_mode_get Failed\n", __func__);
        return ERROR;
    }
    if (HW_API_ESS_Read_SCHEDULER_QUEUE_TO_PRIORITY_Register(scheduler) != OK) {
        log_err("%s() - ERROR: HW_API_ESS_Read_SCHEDULER_QUEUE_TO_PRIORITY_Register Failed\n", __func__);
        return ERROR;
    }
    // The first byte becomes the most significant: {1, 2, 3, 4} prints as 0x01020304. The casts
    // matter because a uint8_t is promoted to a signed int, which a first byte of 0x80 or more
    // shifted by 24 would overflow.
    uint32_t sched = uint32_t(scheduler[0]) << 24 | uint32_t(scheduler[1]) << 16 | uint32_t(scheduler[2]) << 8 |
                     scheduler[3];
    CMD_printf("etm_auto_ptp_control (0x359) = 0x%08X\n", unsigned(auto_ptp));
    CMD_printf("etm_enhanced_mode    (0x301) = 0x%08X\n", unsigned(enhanced));
    CMD_printf("etm_sched_reg_data   (0x3E3) = 0x%08X\n", sched);
    return OK;
}

namespace {

// The page ("%u") and a word that must be written with its leading "0x".
bool parse_page(const char *text, unsigned *page)
{
    // The page is decimal, unlike the address and value words. The logged text names argv[2], so
    // this helper fits commands that take the page in that position.
    if (std::sscanf(text, "%u", page) == 1)
        return true;
    log_unexpected("sscanf(argv[2], \"%u\", &page)", __LINE__);
    return false;
}

// The call text is used just for the log, so each caller passes the wording that matches its own
// argument and variable.
bool parse_prefixed_hex(const char *text, const char *call, unsigned *value)
{
    // The "0x" in the format is matched literally and in lower case: "0x359" is taken, while "359"
    // and "0X359" fail. The ESS register commands, through parse_hex, accept all three.
    if (std::sscanf(text, "0x%X", value) == 1)
        return true;
    log_unexpected(call, __LINE__);
    return false;
}

// The line begins with a newline and does not end with one.
void print_page_register(uint8_t page, uint16_t address, uint8_t value)
{
    CMD_printf("\npage=%2d, regAddress=0x%04X, value=0x%02X", int(page), unsigned(address), unsigned(value));
}

}  // namespace

int ESS_CLI_read_TM_page_register(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    // Command name, device, page and address; any other count prints the usage and returns ERROR
    // without touching the device.
    if (argc != 4) {
        CMD_printf("\nUsage:\n\n\t%s <device> <page> <address>\n\n", argv[0]);
        CMD_printf("where:\n");
        CMD_printf("\tdevice\t: hardcoded with FPGA_DEV_ID_TM_P\n");
        CMD_printf("\tpage\t\t: 0 - 3\n");
        CMD_printf("\taddress\t: address (hex) \n");
        return ERROR;
    }
    // The device word is not looked at: the page device is the traffic manager's.
    unsigned page = 0, address = 0;
    // Evaluation stops at the first bad word, so one is logged even if both are wrong, and the
    // device is not accessed.
    if (!parse_page(argv[2], &page) || !parse_prefixed_hex(argv[3], "sscanf(argv[3], \"0x%X\", &address)", &address))
        return ERROR;
    open_window();
    uint8_t value = 0;
    // Zero means success here. The address is narrowed to 16 bits for the access and again for the
    // printed line, so the line shows the address that was used.
    if (fpgaRead8(FPGA_DEV_ID_TM_P, FPGA_UNIT_ID(page), uint16_t(address), &value) != 0)
        return log_unexpected("fpgaRead8(FPGA_DEV_ID_TM_P, page, address, &value)", __LINE__);
    print_page_register(uint8_t(page), uint16_t(address), value);
    return OK;
}

int ESS_CLI_write_TM_page_register(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    if (argc != 5) {
        CMD_printf("\nUsage:\n\n\t%s <device> <page> <address> <value>\n\n", argv[0]);
        CMD_printf("where:\n");
        CMD_printf("\tdevice\t: hardcoded with FPGA_DEV_ID_TM_P\n");
        CMD_printf("\tpage\t\t: 0 .. 3\n");
        CMD_printf("\taddress\t: address (hex) \n");
        CMD_printf("\tvalue\t\t: value (hex) \n");
        return ERROR;
    }
    // As in the read command, the device word in argv[1] is required but not looked at. The three
    // words that follow are all parsed before the window is opened.
    unsigned page = 0, address = 0, value = 0;
    if (!parse_page(argv[2], &page) ||
        !parse_prefixed_hex(argv[3], "sscanf(argv[3], \"0x%X\", &address)", &address) ||
        !parse_prefixed_hex(argv[4], "sscanf(argv[4], \"0x%X\", &value)", &value))
        return ERROR;
    open_window();
    // The value is narrowed to the register's 8 bits: 0x1FF is written, and printed, as 0xFF.
    if (fpgaWrite8(FPGA_DEV_ID_TM_P, FPGA_UNIT_ID(page), uint16_t(address), uint8_t(value)) != 0)
        return log_unexpected("fpgaWrite8(FPGA_DEV_ID_TM_P, page, address, value)", __LINE__);
    // Prints the value that was sent. Unlike the ESS register write there is no read back, so this
    // line does not show what the register now holds.
    print_page_register(uint8_t(page), uint16_t(address), uint8_t(value));
    return OK;
}
