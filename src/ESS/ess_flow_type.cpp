// The GMAC's flow types as the engineering commands show them: the key-byte (FT2KB) and
// header-length (FT2HL) tables per L3/L4 class, the flow-type memory, and a flow type's
// description.
#include "ESS/ESS.h"
#include "ESS/ess_internal.h"
#include "ESS/ess_regs.h"
#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/log.h"

#include <cstdio>
#include <cstring>

using namespace ess;

namespace {

// Used as array indices in Get_and_Print_FT_Desc as well as selectors, so they must stay 0 and 1.
constexpr int TX_TABLE = 0, RX_TABLE = 1;
// The low four bits of a flow type choose the entry in the per-class tables. The same value, 15,
// is the last valid index of the header-length table.
constexpr uint32_t FT_CLASS_MASK = 0xF;

// Compared with a flow type's low six bits: tagging does not change what is supported.
constexpr uint32_t SUPPORTED_FLOW_TYPES[] = {0, 4, 5, 6, 8, 9, 10, 16, 32, 37, 38, 40, 41, 42, 54};

// Indexed by a flow type's low nibble, while the next table is indexed by its high nibble; the two
// texts are printed one after the other. Flow type 74 is 0x4A: entry 10 gives "IPV4 with TCP - "
// and entry 4 gives "S-Tagged".
const char *const CLASS_TEXT[16] = {
    "", "", "", "", "IPV6 with protocol other than 6 or 17 (or IHL>5) - ", "IPV6 with UDP - ", "IPV6 with TCP - ", "",
    "IPV4 with protocol other than 6 or 17 (or IHL>5) - ", "", "IPV4 with TCP - ", "", "", "", "", ""};
const char *const HIGH_NIBBLE_TEXT[16] = {"Un-Tagged", "MPLS, Un-Tagged", "BMAC, Un-Tagged", "",
                                          "S-Tagged",  "MPLS, S-Tagged",  "BMAC, S-Tagged",  "",
                                          "C-Tagged",  "MPLS, C-Tagged",  "BMAC, C-Tagged",  "",
                                          "CS-Tagged", "MPLS, CS-Tagged", "BMAC, CS-Tagged", ""};

// The table word after the prologue: "rx" or "tx" exactly; anything else prints the usage
// line and closes the pager.
bool table_argument(int argc, char **argv, int *table)
{
    // A count of 2 is the command's own word plus one argument, so extra words are refused too.
    // The table is set only when the function returns true.
    if (argc == 2 && std::strcmp(argv[1], "rx") == 0)
        *table = RX_TABLE;
    else if (argc == 2 && std::strcmp(argv[1], "tx") == 0)
        *table = TX_TABLE;
    else {
        CMD_printf("Illegal Input: please type the command followed with table type: rx/tx");
        CMD_ClosePager();
        return false;
    }
    return true;
}

const char *table_name(int table) { return table == RX_TABLE ? "Rx" : "Tx"; }

// A whole number 0.. in one argument ("%d" also took a number followed by more).
bool parse_int(const char *text, int *value) { return std::sscanf(text, "%d", value) == 1; }

}  // namespace

// Returns a pointer to constant text that the caller must not free. The range test keeps a value
// above 15 from indexing past the sixteen entries.
const char *ESS_get_nibble_in_binary_string(uint32_t nibble)
{
    static const char *const binary[16] = {"0000", "0001", "0010", "0011", "0100", "0101", "0110", "0111",
                                           "1000", "1001", "1010", "1011", "1100", "1101", "1110", "1111"};
    return nibble < 16 ? binary[nibble] : "";
}

// Pure arithmetic, with no access to the hardware. The entry number is not checked, so callers
// keep it below FT2KB_ENTRIES; the address is written only for a valid table.
int ESS_Read_FT2KB_Get_Entry_Address(uint32_t n, int table, uint32_t *address)
{
    if (table != TX_TABLE && table != RX_TABLE)
        return ERROR;
    *address = (table == TX_TABLE ? FT2KB_TX_BASE : FT2KB_RX_BASE) + FT2KB_ENTRY_SIZE * n;
    return OK;
}

int ESS_Read_FT2KB_Table_Entry(uint32_t n, int table, uint32_t *word0, uint32_t *word1)
{
    uint32_t address = 0;
    if (ESS_Read_FT2KB_Get_Entry_Address(n, table, &address) != OK) {
        log_err("%s - ERROR: ESS_Read_FT2KB_Get_Entry_Address Failed\n", __func__);
        return ERROR;
    }
    // An entry is read as two words, the second one 4 above the first. The second read is skipped
    // if the first fails, so use the words only when the result is OK.
    if (ESS_READ(address, word0) != OK || ESS_READ(address + 4, word1) != OK)
        return ERROR;
    return OK;
}

// Four lengths are packed in each 32-bit word, the lowest entry in the highest byte. For entry 5
// the word at base + 4 is read and shifted right by 8 * (3 - 1) = 16, which leaves bits 23 to 16
// in the result byte.
int ESS_Get_FT_HL_From_Table(uint32_t n, uint8_t *length, int table)
{
    if (n > FT_CLASS_MASK || (table != TX_TABLE && table != RX_TABLE))
        return ERROR;
    uint32_t base = table == TX_TABLE ? FT_TO_HEADER_LENGTH_TX_TABLE : FT_TO_HEADER_LENGTH_RX_TABLE, word = 0;
    if (ESS_READ(base + 4 * (n / 4), &word) != OK)
        return ERROR;
    *length = uint8_t(word >> (8 * (3 - n % 4)));
    return OK;
}

int ESS_Is_FT_Supported(uint32_t flow_type)
{
    // Bits 6 and 7 are masked off before comparing: 74 (0x4A) becomes 10, which is in the list, so
    // it is supported just like 10 itself.
    for (uint32_t supported : SUPPORTED_FLOW_TYPES)
        if ((flow_type & 0x3F) == supported)
            return OK;
    // For an unknown flow type the answer follows the print: OK if CMD_printf returned 0,
    // otherwise ERROR.
    return CMD_printf("Flow-Type #%03d is Un-Known to the System\n", int(flow_type)) == 0 ? OK : ERROR;
}

int ESS_FlowType_Description_Check_Input_Validity(int argc, char **argv, int *flow_type)
{
    // The tests run left to right: the argument exists only if the count is 2, and the number is
    // set only once parsing has succeeded, so the range is tested last.
    if (argc != 2 || !parse_int(argv[1], flow_type) || *flow_type > 255 || *flow_type < 0) {
        CMD_printf("Illegal Input: please enter a flow-type between 0 and 255");
        return ERROR;
    }
    return OK;
}

// A field whose read failed prints "read failed" in place of a value the read never set;
// the block is still printed whole, and the caller is told with -1.
int Get_and_Print_FT_Desc(uint32_t flow_type)
{
    // Splits the number into class and high nibble. For 74 that is 10 and 4, and the ID line shows
    // [01001010].
    uint32_t n = flow_type & FT_CLASS_MASK, h = (flow_type >> 4) & 0xF;
    uint8_t length[2] = {};
    uint32_t words[2][2] = {};
    bool length_ok[2], words_ok[2];
    // All reads are made before the first line is printed, and each result is noted per direction.
    // One failed read therefore spoils its own line only.
    for (int t : {TX_TABLE, RX_TABLE}) {
        length_ok[t] = ESS_Get_FT_HL_From_Table(n, &length[t], t) == OK;
        words_ok[t] = ESS_Read_FT2KB_Table_Entry(n, t, &words[t][0], &words[t][1]) == OK;
    }
    CMD_printf("\n");
    CMD_printf("\tFlow Type - \n");
    CMD_printf("\tID                :   %-3d  [%s%s]\n", int(flow_type), ESS_get_nibble_in_binary_string(h),
               ESS_get_nibble_in_binary_string(n));
    CMD_printf("\tDescription       :   %s%s\n", CLASS_TEXT[n], HIGH_NIBBLE_TEXT[h]);
    for (int t : {TX_TABLE, RX_TABLE}) {
        if (length_ok[t])
            CMD_printf("\t%s Header Length  :   %d\n", table_name(t), int(length[t]));
        else
            CMD_printf("\t%s Header Length  :   read failed\n", table_name(t));
    }
    for (int t : {TX_TABLE, RX_TABLE}) {
        if (words_ok[t])
            CMD_printf("\t%s Key-Byte Value :   0x%08X%08X\n", table_name(t), words[t][0], words[t][1]);
        else
            CMD_printf("\t%s Key-Byte Value :   read failed\n", table_name(t));
    }
    // One failure among the four reads is enough for ERROR, even though the block has been
    // printed.
    return length_ok[0] && length_ok[1] && words_ok[0] && words_ok[1] ? OK : ERROR;
}

int ESS_CLI_show_FT2KB_table(uint32_t, int argc, char **argv)
{
    // When the prologue returns true the command is already dealt with and its result is passed on
    // unchanged. A wrong table word returns OK, because the usage line has already been printed.
    int result = 0, table = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    if (!table_argument(argc, argv, &table))
        return OK;
    const char *rule = "\t|===================================================|\n";
    CMD_printf("\n");
    CMD_printf("\t|=FlowTypeToKeyByte %s Table========================|\n", table_name(table));
    CMD_printf("%s", rule);
    CMD_printf("\t|  Entry ID  | Entry's Address |  KeyByte Value     |\n");
    CMD_printf("%s", rule);
    for (uint32_t n = 0; n < uint32_t(FT2KB_ENTRIES); n++) {
        uint32_t address = 0, word0 = 0, word1 = 0;
        // A failed entry ends the listing at that row; rows already printed remain and the error
        // is logged.
        if (ESS_Read_FT2KB_Table_Entry(n, table, &word0, &word1) != OK ||
            ESS_Read_FT2KB_Get_Entry_Address(n, table, &address) != OK)
            return log_unexpected("ESS_Read_FT2KB_Table_Entry", __LINE__);
        CMD_printf("\t| %-10d | 0x%08X      | 0x%08X%08X |\n", int(n), address, word0, word1);
        CMD_printf("\t|---------------------------------------------------|\n");
    }
    return OK;
}

int ESS_CLI_show_FT2HL_table(uint32_t, int argc, char **argv)
{
    int result = 0, table = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    if (!table_argument(argc, argv, &table))
        return OK;
    const char *rule = "\t|==========================================|\n";
    CMD_printf("\n");
    CMD_printf("\t|=FlowTypeToHeaderLength %s Table==========|\n", table_name(table));
    CMD_printf("%s", rule);
    CMD_printf("\t| #  | FlowType Index | Header's Length    |\n");
    CMD_printf("%s", rule);
    // The bound is inclusive because the mask is also the last index, which gives 16 rows.
    for (uint32_t n = 0; n <= FT_CLASS_MASK; n++) {
        uint8_t length = 0;
        if (ESS_Get_FT_HL_From_Table(n, &length, table) != OK)
            return log_unexpected("ESS_Get_FT_HL_From_Table", __LINE__);
        // The stars stand for the high nibble, which plays no part in choosing the length: entry
        // 10 is shown as ****1010 and covers each flow type ending in those bits.
        CMD_printf("\t| %02d | ****%4s       | %04d               |\n", int(n), ESS_get_nibble_in_binary_string(n),
                   int(length));
        CMD_printf("\t|------------------------------------------|\n");
    }
    return OK;
}

int ESS_CLI_show_flow_type_table_entry(uint32_t, int argc, char **argv)
{
    int result = 0, id = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    if (argc != 2 || !parse_int(argv[1], &id))
        return CMD_printf("Invalid Input: Please supply a FT ID between 0 and 255\n");
    uint32_t entry = 0;
    // The write puts the wanted id into the register and the read of that same register fetches
    // the entry, so the two must stay in this order. If the write fails, the read is not
    // attempted.
    if (ESS_WRITE(GMAC_RX_FT_MEM_REGISTER, uint32_t(id) & 0xFF) != OK ||
        ESS_READ(GMAC_RX_FT_MEM_REGISTER, &entry) != OK)
        return ERROR;
    // The whole word is shown first and then its parts: the id from the low byte, and each flag
    // reduced to 1 or 0 whatever its bit position.
    CMD_printf("Reg Value  = 0x%08X\n", entry);
    CMD_printf("FlowT-ID   = %d\n", int(entry & 0xFF));
    CMD_printf("Active Bit = %d\n", (entry & FT_MEM_ACTIVE) != 0 ? 1 : 0);
    CMD_printf("HC Bit     = %d\n", (entry & FT_MEM_HC) != 0 ? 1 : 0);
    return OK;
}

// Passes through three gates before reading the tables: the prologue, the range 0 to 255 and the
// support check. The range check has to precede the casts to unsigned, which would turn a negative
// number into a large one.
int ESS_CLI_show_flow_type_description(uint32_t, int argc, char **argv)
{
    int result = 0, flow_type = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    if (ESS_FlowType_Description_Check_Input_Validity(argc, argv, &flow_type) != OK) {
        log_err("%s - ERROR: ESS_FlowType_Description_Check_Input_Validity Failed\n", __func__);
        return ERROR;
    }
    if (ESS_Is_FT_Supported(uint32_t(flow_type)) != OK) {
        log_err("%s - ERROR: ESS_Is_FT_Supported Failed\n", __func__);
        return ERROR;
    }
    return Get_and_Print_FT_Desc(uint32_t(flow_type));
}
