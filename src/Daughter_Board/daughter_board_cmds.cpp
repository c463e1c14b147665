// The daughter board's debug commands: raw registers of the card's FPGA and of its LIU
// chips, dumps and checks of the EEPROM records, and the card's FPGA reload and reset.
#include "Daughter_Board/Daughter_Board.h"
#include "Daughter_Board/daughter_board_internal.h"

#include "engine/vrex.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_db.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/time_scale.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Both flag words share bit 0x2000; CMD_LOGGED adds bit 0x200. DAUGHTER_BOARD_command_rows gives
// each command one of the two, according to its logged field.
constexpr uint32_t CMD_FLAGS = 0x2000;
constexpr uint32_t CMD_LOGGED = 0x2200;
// fpga_sw_reset waits this long twice: once between its two reset calls and once after the second,
// before it puts the init state back.
constexpr uint32_t RESET_HOLD_MS = 1000;
constexpr int DUMP_BYTES_PER_LINE = 16;
// Sixteen bytes at three characters each ("XX ") take 48 columns; padding to 50 keeps the text
// column aligned on a short last line too.
constexpr int DUMP_HEX_COLUMNS = 50;

// ---------------------------------------------------------------------------------------
// Shared helpers

// A number of the command line: binary with a "b" suffix, else hexadecimal ("0x"), octal
// (leading "0") or decimal; nothing may follow. A text with the hexadecimal prefix is
// hexadecimal even when it ends in the digit b.
bool DAUGHTER_BOARD_parse_number(const char *text, uint32_t *out)
{
    // The prefix is looked for before the suffix, so "0x1b" is 27 while "101b" is binary 5.
    size_t n = std::strlen(text);
    bool hex = n > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    unsigned long long v = 0;
    if (!hex && n > 0 && text[n - 1] == 'b') {
        // A lone "b" has no digits and is refused; "0b" passes as binary zero.
        if (n == 1)
            return false;
        for (size_t i = 0; i + 1 < n; i++) {
            if (text[i] != '0' && text[i] != '1')
                return false;
            // The range check after each digit keeps v within 32 bits before the next shift, so
            // the 64-bit value cannot overflow. Leading zeros may be as many as one likes, but a
            // 33rd significant digit fails.
            v = v << 1 | unsigned(text[i] - '0');
            if (v > 0xFFFFFFFFull)
                return false;
        }
        *out = uint32_t(v);
        return true;
    }
    // strtoull would skip leading blanks and accept a sign; requiring a digit first rules out "
    // 5", "+5" and "-1". The cast is needed because isdigit is undefined for negative char values.
    if (n == 0 || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    char *end = nullptr;
    // strtoull reports overflow only through errno, which must be cleared first or an older error
    // would be taken for this one.
    errno = 0;
    // Base 0 lets the prefix choose the base: "10" gives 10, "010" gives 8, "0x10" gives 16. For
    // "08" the octal scan stops at the 8, and the check on *end refuses the text.
    v = std::strtoull(text, &end, 0);
    // The n == 2 test refuses a bare "0x", whatever the library makes of a prefix without digits.
    // *out is written only on success, so a caller's value survives a refused text.
    if (errno != 0 || end == text || *end != '\0' || v > 0xFFFFFFFFull || (hex && n == 2))
        return false;
    *out = uint32_t(v);
    return true;
}

// The low 16 bits as "0"/"1", groups of four apart; at most size-2 characters.
void DAUGHTER_BOARD_bits_text(uint32_t value, char *buffer, size_t size)
{
    std::string s;
    for (int bit = 15; bit >= 0; bit--) {
        // The space goes in before bits 11, 7 and 3, so 0x1234 becomes "0001 0010 0011 0100", 19
        // characters.
        if (bit != 15 && bit % 4 == 3)
            s += ' ';
        s += (value >> bit & 1) ? '1' : '0';
    }
    // Without this exit size - 2 would wrap round to a huge number. A size of 1 gets an empty
    // string, and a size of 0 must not be written at all.
    if (size < 2) {
        if (size == 1)
            buffer[0] = '\0';
        return;
    }
    // Too long a text loses its end, that is the lowest bits. The copy takes one byte more than
    // the length to bring the terminating null along.
    s.resize(std::min(s.size(), size - 2));
    std::memcpy(buffer, s.c_str(), s.size() + 1);
}

// Each call has its own text: sessions dump at the same time.
std::string DAUGHTER_BOARD_dump_buffer(const uint8_t *bytes, size_t count)
{
    std::string out;
    // One line per 16 bytes: hex column, tab, then the same bytes as text with '.' for unprintable
    // ones. With a count of 20 the second line holds 4 bytes, 12 hex characters padded to 50. A
    // count of 0 yields just the closing blank line.
    for (size_t at = 0; at < count; at += DUMP_BYTES_PER_LINE) {
        size_t n = std::min<size_t>(DUMP_BYTES_PER_LINE, count - at);
        std::string line;
        // Two hex digits, a space and the terminating null fill this exactly.
        char hex[4];
        for (size_t i = 0; i < n; i++) {
            std::snprintf(hex, sizeof hex, "%02X ", bytes[at + i]);
            line += hex;
        }
        line.resize(DUMP_HEX_COLUMNS, ' ');
        line += '\t';
        for (size_t i = 0; i < n; i++)
            line += std::isprint(bytes[at + i]) ? char(bytes[at + i]) : '.';
        out += line + '\n';
    }
    out += '\n';
    return out;
}

// The record's text fields have a fixed width and need not end in a null: the text stops at the
// first null or at the width, whichever comes first, so a completely filled field does not run
// into the next one.
std::string field_text(const uint8_t *at, size_t width)
{
    return std::string(reinterpret_cast<const char *>(at), strnlen(reinterpret_cast<const char *>(at), width));
}

// Record numbers are big-endian and are shown signed, so a field of erased bytes (FF FF FF FF)
// prints as -1.
int32_t word(const uint8_t *image, int offset) { return int32_t(be_get32(image + offset)); }

// Tells the two reasons for refusing a record apart. The null case is tested first, since the size
// says nothing about a missing buffer; with a valid image of sufficient size nothing is printed.
void print_size_errors(const uint8_t *image, size_t size, size_t need)
{
    if (image == nullptr)
        CMD_printf("DB Parameters Print: Buffer is NULL !!!\n");
    else if (size < need)
        CMD_printf("DB Parameters Print: Buffer Smaller Than Parameters Structure !!!\n");
}

// Decodes the fields straight from the byte image by their offsets, so it serves the copy in
// db_state as well as a raw EEPROM image. The size may exceed the record; only a smaller one is
// refused, and then no field is touched.
void DAUGHTER_BOARD_print_cfg_record(const uint8_t *image, size_t size)
{
    CMD_printf("DB CFG Parameters Print:\n");
    if (image == nullptr || size < DB_CFG_SIZE) {
        print_size_errors(image, size, DB_CFG_SIZE);
        return;
    }
    CMD_printf("DB Parameters Print: checksum %d\n", word(image, DB_CFG_CHECKSUM));
    CMD_printf("DB Parameters Print: board_type %d\n", word(image, DB_CFG_BOARD_TYPE));
    CMD_printf("DB Parameters Print: board_sub_type %d\n", word(image, DB_CFG_BOARD_SUB_TYPE));
    CMD_printf("DB Parameters Print: num_of_interfaces %d\n", word(image, DB_CFG_NUM_OF_INTERFACES));
    CMD_printf("DB Parameters Print: firmware %d\n", word(image, DB_CFG_FIRMWARE));
    CMD_printf("DB Parameters Print: hardware %d\n", word(image, DB_CFG_HARDWARE));
    CMD_printf("DB Parameters Print: num_of_working_hours %d\n", word(image, DB_CFG_WORKING_HOURS));
    CMD_printf("DB Parameters Print: date_code %d\n", word(image, DB_CFG_DATE_CODE));
    CMD_printf("DB Parameters Print: hass_num %d\n", word(image, DB_CFG_HASS_NUM));
    const uint8_t *m = image + DB_CFG_HW_SPARE1;
    CMD_printf("DB Parameters Print: hw_spare1 0x%x%x%x%x%x%x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
    CMD_printf("DB Parameters Print: hw_spare2 0x%x\n", be_get16(image + DB_CFG_HW_SPARE2));
    CMD_printf("DB Parameters Print: hw_spare3 0x%x\n", be_get32(image + DB_CFG_HW_SPARE3));
    CMD_printf("DB Parameters Print: serial_number %s\n",
               field_text(image + DB_CFG_SERIAL_NUMBER, DB_CFG_SERIAL_NUMBER_LEN).c_str());
    CMD_printf("DB Parameters Print: part_number %s\n",
               field_text(image + DB_CFG_PART_NUMBER, DB_CFG_PART_NUMBER_LEN).c_str());
    CMD_printf("DB Parameters Print: comments %s\n", field_text(image + DB_CFG_COMMENTS, DB_CFG_COMMENTS_LEN).c_str());
}

// Works like the CFG printer, on the WRK record; image must point to the start of that record, not
// to the start of the EEPROM.
void DAUGHTER_BOARD_print_wrk_record(const uint8_t *image, size_t size)
{
    CMD_printf("DB WRK Parameters Print:\n");
    if (image == nullptr || size < DB_WRK_SIZE) {
        print_size_errors(image, size, DB_WRK_SIZE);
        return;
    }
    CMD_printf("DB Parameters Print: checksum %d\n", word(image, DB_WRK_CHECKSUM));
    CMD_printf("DB Parameters Print: num_of_working_hours %d\n", word(image, DB_WRK_WORKING_HOURS));
}

// Dumps the copies held in db_state, not the EEPROM, so what it shows can differ from the chip.
void print_copies()
{
    CMD_printf("DB CFG Parameters DUMP:\n%s\n", DAUGHTER_BOARD_dump_buffer(db_state.cfg, DB_CFG_SIZE).c_str());
    CMD_printf("DB WRK Parameters DUMP:\n%s\n", DAUGHTER_BOARD_dump_buffer(db_state.wrk, DB_WRK_SIZE).c_str());
}

// Reads a range of the EEPROM; a failure is logged and the buffer keeps what it holds.
void read_logged(uint8_t *buffer, int count, int offset, int line)
{
    // The line comes from the caller's __LINE__, so the log entry points to the command that
    // failed and not to this helper. There is no return value: callers prefill the buffer so that
    // a failed read leaves known contents.
    if (HW_API_DAUGHTER_BOARD_read_eeprom_data(count, buffer, offset) != HW_DB_EEPROM_OK)
        DAUGHTER_BOARD_log_unexpected("HW_API_DAUGHTER_BOARD_read_eeprom_data", line);
}

// Counterpart of read_logged: a failed write is logged under the caller's line and the command
// carries on.
void write_logged(const uint8_t *buffer, int count, int offset, int line)
{
    if (HW_API_DAUGHTER_BOARD_set_eeprom_value(count, buffer, offset) != HW_DB_EEPROM_OK)
        DAUGHTER_BOARD_log_unexpected("HW_API_DAUGHTER_BOARD_set_eeprom_value", line);
}

// Reads the whole EEPROM and prints both halves' records as the records would show them.
void print_image(const uint8_t *image)
{
    // The image has already been filled by the caller and must be HW_DB_EEPROM_SIZE bytes long.
    // The CFG record is taken from its start; the WRK printer gets only the bytes left after
    // DB_WRK_OFFSET, so its size check stays meaningful.
    DAUGHTER_BOARD_print_cfg_record(image, HW_DB_EEPROM_SIZE);
    DAUGHTER_BOARD_print_wrk_record(image + DB_WRK_OFFSET, HW_DB_EEPROM_SIZE - DB_WRK_OFFSET);
}

// ---------------------------------------------------------------------------------------
// Register commands

const char *const NUMBER_FORMAT_LINES[] = {
    "\tparameters can be in hexadecimal, decimal, octal or binary format.\r\n",
    "\thexadecimal - starts with prefix '0x' or '0X'\r\n",
    "\tdecimal - begins with a non-zero digit\r\n",
    "\toctal - consists of the prefix '0' followed by '0' to '7' only\r\n",
    "\tbinary - consists of the '0' and '1' digits only and ends with 'b' suffix\r\n",
};

// Help lines shared by the rows of reg_commands. They do more than inform: arg_count counts them
// to learn how many arguments a command takes, so each argument needs exactly one line.
const char *const L_ADDR = "\t\taddress - register address\r\n";
const char *const L_ADDR16 = "\t\taddress - register address 16 bit\r\n";
const char *const L_VALUE = "\t\tvalue   - write value\r\n";
const char *const L_WMASK = "\t\tmask    - write mask  (function will write only masked bits)\r\n";
const char *const L_MVALUE = "\t\tvalue   - write value (function will write only masked bits)\r\n";
const char *const L_RMASK = "\t\tmask    - mask (function will read only masked bits)\r\n";
const char *const L_WBIT = "\t\tbit     - bit offset (function will write only one bit)\r\n";
const char *const L_BVALUE = "\t\tvalue   - bit value 1 or 0 (function will write only one bit)\r\n";
const char *const L_RBIT = "\t\tbit     - bit read offset (function will read only one bit)\r\n";
const char *const L_UNIT = "\t\tunit \t - 0/1 - LIU1/LIU2\r\n";

// Parse failure messages, picked by argument position. The _CR variants differ from their
// namesakes only in the line ending, "\r\n" in place of "\n".
const char *const E_ADDR = "illegal daughter board fpga register address\n";
const char *const E_ADDR_CR = "illegal daughter board fpga register address\r\n";
const char *const E_VALUE = "daughter board fpga value for register is not a number\n";
const char *const E_VALUE_CR = "daughter board fpga value for register is not a number\r\n";
const char *const E_MASK = "daughter board fpga mask for register is not a number\n";
const char *const E_MASK_CR = "daughter board fpga mask for register is not a number\r\n";
const char *const E_BIT_CR = "daughter board fpga bit for register is not a numberr\r\n";
const char *const E_UNIT = "illegal daughter board LIU unit\n";
const char *const E_LADDR = "illegal daughter board LIU register address\n";
const char *const E_LADDR_CR = "illegal daughter board LIU register address\r\n";
const char *const E_LVALUE = "daughter board LIU value for register is not a number\n";
const char *const E_LVALUE_CR = "daughter board LIU value for register is not a number\r\n";
const char *const E_LMASK = "daughter board LIU mask for register is not a number\n";
const char *const E_LMASK_CR = "daughter board LIU mask for register is not a number\r\n";
const char *const E_LBIT_CR = "daughter board LIU bit for register is not a numberr\r\n";

// Printed when the hardware call returns nonzero, as opposed to the E_ messages, which mean that
// the command line was refused before any register was touched.
const char *const F_WRITE = "Failed to write the value to FPGA\r\n";
const char *const F_READ = "Failed to read the value from FPGA \r\n";
const char *const F_LWRITE = "Failed to write the value to LIUC\r\n";
const char *const F_LREAD = "Failed to read the value from LIU \r\n";
const char *const F_LREAD_FIELD = "Failed to read the value from LIUC \r\n";

// Selects twice in run_reg_command: first the hardware call, then the form of the output. A new
// operation needs a case in both switches, unless it prints nothing.
enum class RegOp { WRITE, READ, WRITE_FIELD, READ_FIELD, WRITE_BIT, READ_BIT };

// One register command as data; run_reg_command does the work for all of them. Slots of lines and
// errors that a row leaves out are null, and the two arrays must be filled in step, since
// errors[i] is printed when argument i cannot be parsed.
struct RegCommand {
    const char *name, *info;
    bool logged, liu, crlf;  // crlf: the wrong-count line ends in "\r\n"
    RegOp op;
    const char *usage;
    const char *lines[4];   // argument lines, one per argument
    const char *errors[4];  // parse failure messages, one per argument
    const char *failure;
};

// A row's index is the N of its reg_command<N> handler, and DAUGHTER_BOARD_command_rows takes
// names from here in the same order. A new row therefore also needs a nameless row in commands. In
// the LIU rows the unit must be the first argument.
const RegCommand reg_commands[] = {
    {"fpga-write", "FPGA write", true, false, false, RegOp::WRITE, "usage: fpga-write address value\r\n",
     {L_ADDR, L_VALUE}, {E_ADDR, E_VALUE}, F_WRITE},
    {"fpga-read", "FPGA read", false, false, false, RegOp::READ, "usage: fpga-read address\r\n", {L_ADDR16}, {E_ADDR},
     F_READ},
    {"fpga-write-field", "FPGA write field", true, false, true, RegOp::WRITE_FIELD,
     "usage: fpga-write-field address mask value\r\n", {L_ADDR, L_WMASK, L_MVALUE}, {E_ADDR_CR, E_MASK_CR, E_VALUE_CR},
     F_WRITE},
    {"fpga-read-field", "FPGA read field", false, false, false, RegOp::READ_FIELD,
     "usage: fpga-read-field address mask\r\n", {L_ADDR, L_RMASK}, {E_ADDR, E_MASK}, F_READ},
    {"fpga-write-bit", "FPGA write bit", true, false, true, RegOp::WRITE_BIT,
     "usage: fpga-write-bit address offset value\r\n", {L_ADDR, L_WBIT, L_BVALUE}, {E_ADDR_CR, E_BIT_CR, E_VALUE_CR},
     F_WRITE},
    {"fpga-read-bit", "FPGA read bit", false, false, false, RegOp::READ_BIT, "usage: fpga-read-bit address offset\r\n",
     {L_ADDR, L_RBIT}, {E_ADDR, E_MASK}, F_READ},
    {"fpga-write-liuc", "FPGA LIUC write", true, true, false, RegOp::WRITE,
     "usage: fpga-write-liuc unit address value\r\n", {L_UNIT, L_ADDR, L_VALUE}, {E_UNIT, E_LADDR, E_LVALUE},
     F_LWRITE},
    {"fpga-read-liuc", "FPGA LIUC read", false, true, false, RegOp::READ, "usage: fpga-read-liuc unit address\r\n",
     {L_UNIT, L_ADDR16}, {E_UNIT, E_LADDR}, F_LREAD},
    {"fpga-write-liuc-field", "FPGA LIUC write field", true, true, true, RegOp::WRITE_FIELD,
     "usage: fpga-write-liuc-field unit address mask value\r\n", {L_UNIT, L_ADDR, L_WMASK, L_MVALUE},
     {E_UNIT, E_LADDR_CR, E_LMASK_CR, E_LVALUE_CR}, F_LWRITE},
    {"fpga-read-liuc-field", "FPGA LIUC read field", false, true, false, RegOp::READ_FIELD,
     "usage: fpga-read-liuc-field unit address mask\r\n", {L_UNIT, L_ADDR, L_RMASK}, {E_UNIT, E_LADDR, E_LMASK},
     F_LREAD_FIELD},
    {"fpga-write-liuc-bit", "FPGA LIUC write bit", true, true, true, RegOp::WRITE_BIT,
     "usage: fpga-write-liuc-bit unit address offset value\r\n", {L_UNIT, L_ADDR, L_WBIT, L_BVALUE},
     {E_UNIT, E_LADDR_CR, E_LBIT_CR, E_VALUE_CR}, F_LWRITE},
    {"fpga-read-liuc-bit", "FPGA LIUC read bit", false, true, false, RegOp::READ_BIT,
     "usage: fpga-read-liuc-bit unit address offset\r\n", {L_UNIT, L_ADDR, L_RBIT}, {E_UNIT, E_LADDR, E_LMASK},
     F_LREAD_FIELD},
};

// Counts the help lines up to the first null: 2 for fpga-write, 4 for fpga-write-liuc-field. The
// bound of 4 matters for the latter, which fills every slot and leaves no null to stop at.
int arg_count(const RegCommand &c)
{
    int n = 0;
    while (n < 4 && c.lines[n] != nullptr)
        n++;
    return n;
}

// Runs any row of reg_commands in four steps: count check, parsing, hardware call, output. Each
// step returns ERROR on failure, so the hardware is reached only when all the arguments have been
// parsed.
int run_reg_command(const RegCommand &c, int argc, char **argv)
{
    int n = arg_count(c);
    // argv[0] is not an argument, hence the one extra: fpga-write needs an argc of 3. A wrong
    // count prints the number formats, the usage and the row's argument lines.
    if (argc != n + 1) {
        CMD_printf("%s", c.crlf ? "wrong number of arrguments\r\n" : "wrong number of arrguments\n");
        for (const char *line : NUMBER_FORMAT_LINES)
            CMD_printf("%s", line);
        CMD_printf("%s", c.usage);
        for (int i = 0; i < n; i++)
            CMD_printf("%s", c.lines[i]);
        return ERROR;
    }
    uint32_t a[4] = {};
    for (int i = 0; i < n; i++)
        if (!DAUGHTER_BOARD_parse_number(argv[i + 1], &a[i])) {
            // Parsing stops at the first bad argument, so at most one of these messages appears.
            CMD_printf("%s", c.errors[i]);
            return ERROR;
        }
    // LIU commands carry the unit first; the rest line up with the direct ones.
    uint8_t unit = c.liu ? uint8_t(a[0]) : 0;
    // After this shift r[0] is the address for both kinds. "fpga-write-liuc 1 0x10 5" parses to a
    // = {1, 0x10, 5}, giving unit 1, r[0] = 0x10 and r[1] = 5, the same places as in "fpga-write
    // 0x10 5".
    const uint32_t *r = c.liu ? a + 1 : a;
    uint16_t value = 0;
    uint8_t bit = 0;
    int rc = ERROR;
    switch (c.op) {
    case RegOp::WRITE:
        // The hardware calls take their arguments in the reverse order of the command line: value
        // first, address last, with the unit after the value. The casts narrow values and direct
        // addresses to 16 bits, the unit and LIU addresses to 8.
        rc = c.liu ? HW_API_DAUGHTER_BOARD_indirect_write(uint16_t(r[1]), unit, uint8_t(r[0]))
                   : HW_API_DAUGHTER_BOARD_write_reg(uint16_t(r[1]), uint16_t(r[0]));
        break;
    case RegOp::READ:
        rc = c.liu ? HW_API_DAUGHTER_BOARD_indirect_read(&value, unit, uint8_t(r[0]))
                   : HW_API_DAUGHTER_BOARD_read_reg(&value, uint16_t(r[0]));
        break;
    case RegOp::WRITE_FIELD:
        // Here r[1] is the mask and r[2] the value; the call wants value, mask, address.
        rc = c.liu ? HW_API_DAUGHTER_BOARD_indirect_write_field(uint16_t(r[2]), unit, uint16_t(r[1]), uint8_t(r[0]))
                   : HW_API_DAUGHTER_BOARD_rmw_reg(uint16_t(r[2]), uint16_t(r[1]), uint16_t(r[0]));
        break;
    case RegOp::READ_FIELD:
        rc = c.liu ? HW_API_DAUGHTER_BOARD_indirect_read_field(&value, unit, uint16_t(r[1]), uint8_t(r[0]))
                   : HW_API_DAUGHTER_BOARD_read_field(&value, uint16_t(r[1]), uint16_t(r[0]));
        break;
    case RegOp::WRITE_BIT:
        // r[1] is the bit's offset and r[2] its new value, again handed over in reverse.
        rc = c.liu ? HW_API_DAUGHTER_BOARD_indirect_write_bit(int(uint16_t(r[2])), unit, int(uint16_t(r[1])),
                                                               uint8_t(r[0]))
                   : HW_API_DAUGHTER_BOARD_set_bit(int(uint16_t(r[2])), int(uint16_t(r[1])), uint16_t(r[0]));
        break;
    case RegOp::READ_BIT:
        // A single bit comes back in its own uint8_t, not in value, so the output below must use
        // the variable that belongs to the operation.
        rc = c.liu ? HW_API_DAUGHTER_BOARD_indirect_read_bit(&bit, unit, int(uint16_t(r[1])), uint8_t(r[0]))
                   : HW_API_DAUGHTER_BOARD_get_bit(&bit, int(uint16_t(r[1])), uint16_t(r[0]));
        break;
    }
    if (rc != 0) {
        CMD_printf("%s", c.failure);
        return ERROR;
    }
    // The 16-bit text needs 19 characters and a null; DAUGHTER_BOARD_bits_text uses at most size -
    // 2 = 22 characters here, so nothing is cut off.
    char bits[24];
    switch (c.op) {
    case RegOp::READ:
        // Only a direct read prints plain hex. An LIU read goes on to the field form, where 0x12
        // shows as 0x12, 18 and 0000 0000 0001 0010, separated by tabs.
        if (!c.liu) {
            CMD_printf("0x%x\r\n", value);
            break;
        }
        [[fallthrough]];
    case RegOp::READ_FIELD:
        DAUGHTER_BOARD_bits_text(value, bits, sizeof bits);
        CMD_printf("0x%x\t%u\t%s\r\n", value, value, bits);
        break;
    case RegOp::READ_BIT: CMD_printf("%d\t%s\r\n", bit, bit != 0 ? "TRUE" : "FALSE"); break;
    // Successful writes print nothing.
    default: break;
    }
    return OK;
}

// A handler receives no hint of which command it was called for, so each table row gets its own
// instantiation with the row number compiled in.
template <int N>
int reg_command(uint32_t, int argc, char **argv)
{
    return run_reg_command(reg_commands[N], argc, argv);
}

// ---------------------------------------------------------------------------------------
// EEPROM and record commands

int clear_eeprom(uint32_t id, int, char **)
{
    // On failure the command returns before db_state is touched, so the copies in memory and the
    // published parameters stay as they were.
    int rc = HW_API_DAUGHTER_BOARD_erase_eeprom(HW_DB_EEPROM_SIZE);
    if (rc != HW_DB_EEPROM_OK) {
        switch (rc) {
        case HW_DB_EEPROM_RANGE: log_err("ERROR size DB EEPROM during clear all on DB EEPROM\n"); break;
        case HW_DB_EEPROM_NO_MEMORY: log_err("ERROR in memory allocation during clear all of DB EEPROM\n"); break;
        case HW_DB_EEPROM_SHORT_READ:
        case HW_DB_EEPROM_SHORT_WRITE: log_err("ERROR in clear all on DB EEPROM\n"); break;
        case -2: log_err("ERROR in stat during clear all on DB EEPROM\n"); break;
        case HW_DB_EEPROM_OPEN_FAILED: log_err("ERROR in file open during clear all on DB EEPROM\n"); break;
        default: log_err("ERROR during clear all on DB EEPROM - illegal error returned: %d\n", rc); break;
        }
        return ERROR;
    }
    // Both copies are zeroed before publishing, so that the published parameters are not taken
    // from a mix of old and cleared records.
    std::memset(db_state.cfg, 0, sizeof db_state.cfg);
    std::memset(db_state.wrk, 0, sizeof db_state.wrk);
    DAUGHTER_BOARD_publish_params(id);
    return OK;
}

// Shows the db_state copies, decoded and as bytes, without reading the EEPROM; dump_eeprom is the
// counterpart for the chip itself.
int dump_parameters(uint32_t, int, char **)
{
    DAUGHTER_BOARD_print_cfg_record(db_state.cfg, DB_CFG_SIZE);
    DAUGHTER_BOARD_print_wrk_record(db_state.wrk, DB_WRK_SIZE);
    print_copies();
    return OK;
}

int dump_eeprom(uint32_t, int, char **)
{
    // Starts as zeros because a failed read is only logged: the output below is then printed from
    // defined bytes.
    uint8_t image[HW_DB_EEPROM_SIZE] = {};
    read_logged(image, HW_DB_EEPROM_SIZE, 0, __LINE__);
    print_image(image);
    CMD_printf("DB EEPROM DUMP:\n%s\n", DAUGHTER_BOARD_dump_buffer(image, HW_DB_EEPROM_SIZE).c_str());
    return OK;
}

// Prints, for the EEPROM's and the memory's copy of each record, both computed checksums beside
// the stored one. It gives no verdict: the reader compares the numbers, and the command returns OK
// even when they differ.
int test_checksum(uint32_t, int, char **)
{
    uint8_t cfg[DB_CFG_SIZE] = {}, wrk[DB_WRK_SIZE] = {};
    read_logged(cfg, DB_CFG_SIZE, DB_CFG_OFFSET, __LINE__);
    read_logged(wrk, DB_WRK_SIZE, DB_WRK_OFFSET, __LINE__);
    struct Image {
        const char *tag, *where;
        const uint8_t *bytes;
        size_t size;
    } images[] = {
        {"cfg", "phys", cfg, DB_CFG_SIZE},
        {"cfg", "mem ", db_state.cfg, DB_CFG_SIZE},
        {"wrk", "phys", wrk, DB_WRK_SIZE},
        {"wrk", "mem ", db_state.wrk, DB_WRK_SIZE},
    };
    CMD_printf("DB EEPROM Checksum:\n");
    for (const Image &i : images) {
        uint32_t old_sum = 0;
        // One call yields both forms, the current one as its result and the old one through
        // old_sum.
        uint32_t crc = DAUGHTER_BOARD_calc_checksum(i.bytes, i.size, &old_sum);
        // Shown inverted because rewrite_checksum stores the complement; only so can the number be
        // compared with the "read crc" line.
        CMD_printf("%s %s calc crc: 0x%08X\n", i.tag, i.where, ~crc);
        CMD_printf("%s old  calc crc: 0x%08X\n", i.tag, ~old_sum);
        // The stored checksum is the first four bytes of a record, big-endian.
        CMD_printf("%s %s read crc: 0x%08X\n", i.tag, i.where, be_get32(i.bytes));
    }
    return OK;
}

int test_init(uint32_t, int, char **)
{
    // Only state 1 counts as success; any other value prints FAILED.
    CMD_printf("DAUGHTER BOARD Init %s\n", HW_API_DAUGHTER_BOARD_get_init_state() == 1 ? "SUCCESS" : "FAILED");
    return OK;
}

// Fills the chip with 0xFF, reads it back and shows the result. Unlike clear_eeprom it goes on
// after a failed write or read, which is merely logged, and sets the memory copies to 0xFF in
// either case.
int erase_eeprom(uint32_t id, int, char **)
{
    uint8_t image[HW_DB_EEPROM_SIZE];
    std::memset(image, 0xFF, sizeof image);
    write_logged(image, HW_DB_EEPROM_SIZE, 0, __LINE__);
    // The buffer still holds the 0xFF pattern just written. Clearing it makes sure that any 0xFF
    // in the dump came from the read and not from the pattern.
    std::memset(image, 0, sizeof image);
    read_logged(image, HW_DB_EEPROM_SIZE, 0, __LINE__);
    print_image(image);
    std::memset(db_state.cfg, 0xFF, sizeof db_state.cfg);
    std::memset(db_state.wrk, 0xFF, sizeof db_state.wrk);
    DAUGHTER_BOARD_publish_params(id);
    CMD_printf("DB EEPROM DUMP:\n%s\n", DAUGHTER_BOARD_dump_buffer(image, HW_DB_EEPROM_SIZE).c_str());
    return OK;
}

// Rewrites a record's stored checksum from what the EEPROM holds now.
void rewrite_checksum(int offset, size_t size, bool old_form)
{
    uint8_t record[DB_WRK_SIZE] = {};
    read_logged(record, int(size), offset, __LINE__);
    uint32_t old_sum = 0;
    uint32_t crc = DAUGHTER_BOARD_calc_checksum(record, size, &old_sum);
    uint8_t bytes[4];
    // The complement is stored, big-endian, in the form chosen by old_form; test_checksum inverts
    // its computed values to match.
    be_put32(bytes, ~(old_form ? old_sum : crc));
    // Only the four checksum bytes at the start of the record are written; the rest of the record
    // in the EEPROM stays untouched.
    write_logged(bytes, 4, offset, __LINE__);
}

// Updates both records in the EEPROM only. The copies in db_state keep their former checksum, so
// test-checksum can show different "phys" and "mem" values afterwards.
int write_crc(uint32_t, int, char **)
{
    rewrite_checksum(DB_CFG_OFFSET, DB_CFG_SIZE, false);
    rewrite_checksum(DB_WRK_OFFSET, DB_WRK_SIZE, false);
    return OK;
}

// The old form is written to the CFG record alone; the WRK record keeps the checksum it has.
int write_old_crc(uint32_t, int, char **)
{
    rewrite_checksum(DB_CFG_OFFSET, DB_CFG_SIZE, true);
    return OK;
}

int force_read_eeprom(uint32_t id, int, char **)
{
    // A failed read is logged but does not end the command: the copies are printed as they then
    // stand and the result is still OK.
    if (DAUGHTER_BOARD_read_eeprom(id) != OK)
        DAUGHTER_BOARD_log_unexpected("DAUGHTER_BOARD_read_eeprom", __LINE__);
    print_copies();
    return OK;
}

// Zeroes the copies in memory and publishes them. Unlike clear_eeprom it makes no erase call
// first, so it does not depend on the chip answering.
int clear_parameters(uint32_t id, int, char **)
{
    std::memset(db_state.cfg, 0, sizeof db_state.cfg);
    std::memset(db_state.wrk, 0, sizeof db_state.wrk);
    DAUGHTER_BOARD_publish_params(id);
    print_copies();
    return OK;
}

// ---------------------------------------------------------------------------------------
// FPGA commands

int fpga_sw_reset(uint32_t, int, char **)
{
    CMD_printf("DB FPGA sw reset...");
    // The card's FPGA follows the main one's reset only while its state says it runs.
    int kept = HW_API_DAUGHTER_BOARD_get_init_state();
    // The state is forced to 1 for the whole sequence and must be put back afterwards; otherwise a
    // card that never came up would be reported as initialised by test-init.
    HW_API_DAUGHTER_BOARD_set_init_state(1);
    // The reset is a pair of calls, 0 and then 1, with a wait after each. A failure is logged
    // without returning, so the second call and the restoring of the state still take place.
    if (HW_API_COMMON_set_fpga_sw_reset(0) != 0)
        DAUGHTER_BOARD_log_unexpected("HW_API_COMMON_set_fpga_sw_reset(false)", __LINE__);
    util_scaled_sleep_ms(RESET_HOLD_MS);
    if (HW_API_COMMON_set_fpga_sw_reset(1) != 0)
        DAUGHTER_BOARD_log_unexpected("HW_API_COMMON_set_fpga_sw_reset(true)", __LINE__);
    util_scaled_sleep_ms(RESET_HOLD_MS);
    // Restored only after the second wait, so state 1 holds during both calls and both pauses.
    HW_API_DAUGHTER_BOARD_set_init_state(kept);
    CMD_printf("DONE\n");
    return OK;
}

int load_fpga(uint32_t id, int, char **)
{
    // If the setting cannot be read the failure is logged and the load goes on with whatever type
    // then holds, 0 unless the call changed it.
    uint32_t type = 0;
    if (DM_IntGet("platform/daughter-board/board-type", &type, DO_DEF) != OK)
        DAUGHTER_BOARD_log_unexpected("DM_IntGet(board-type)", __LINE__);
    char file[128];
    // The type decides the file name and is also passed to the load itself, so both must come from
    // the same reading.
    DAUGHTER_BOARD_image_name(type, file, sizeof file);
    int rc = DAUGHTER_BOARD_load_fpga(id, file, type);
    // Unlike the EEPROM commands that only log, this one hands the load's result back to the
    // caller.
    if (rc != OK)
        log_err("Failed To Load Daughter Board FPGA (%s)", file);
    return rc;
}

int init_fpga(uint32_t, int, char **)
{
    int rc = HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_DB);
    DM_CHECK(rc != 0, rc);
    return OK;
}

// A row with a null name stands for a register command: its name, info and logged flag come from
// reg_commands, and the values given here are ignored.
struct Command {
    const char *name, *info;
    bool logged;
    CMD_HANDLER handler;
};

// The order in which the commands are registered.
const Command commands[] = {
    {"clear-eeprom", "Clear EEPROM", true, clear_eeprom},
    {nullptr, nullptr, false, reg_command<0>},
    {nullptr, nullptr, false, reg_command<1>},
    {nullptr, nullptr, false, reg_command<2>},
    {nullptr, nullptr, false, reg_command<3>},
    {nullptr, nullptr, false, reg_command<4>},
    {nullptr, nullptr, false, reg_command<5>},
    {nullptr, nullptr, false, reg_command<6>},
    {nullptr, nullptr, false, reg_command<7>},
    {nullptr, nullptr, false, reg_command<8>},
    {nullptr, nullptr, false, reg_command<9>},
    {nullptr, nullptr, false, reg_command<10>},
    {nullptr, nullptr, false, reg_command<11>},
    {"dump-parameters", "Print DB Parameters DUMP", false, dump_parameters},
    {"dump-EEPROM", "Print DB EEPROM DUMP", false, dump_eeprom},
    {"test-checksum", "Test Cheksum", false, test_checksum},
    {"test-init", "Test Init", false, test_init},
    {"erase-EEPROM", "Erase EEPROM", true, erase_eeprom},
    {"write-crc", "Write CRC", true, write_crc},
    {"write-old-crc", "Write Old CRC", true, write_old_crc},
    {"force-read-eeprom", "Force Read EEPROM", false, force_read_eeprom},
    {"clear-parameters", "Clear Parameters", true, clear_parameters},
    {"fpga-sw-reset", "FPGA SW Reset", true, fpga_sw_reset},
    {"load-fpga", "FPGA Load", false, load_fpga},
    {"init-fpga", "FPGA Init", false, init_fpga},
};

}  // namespace

// Builds the registration rows in the order of the commands table. The k-th nameless row takes
// entry k of reg_commands and must carry reg_command<k> as its handler, or a name would run
// another command's operation. There must be no more nameless rows than entries, since reg is not
// checked against the end.
std::vector<MK_COMMAND> DAUGHTER_BOARD_command_rows()
{
    std::vector<MK_COMMAND> rows;
    size_t reg = 0;
    for (const Command &c : commands) {
        const char *name = c.name, *info = c.info;
        bool logged = c.logged;
        if (name == nullptr) {  // the register commands, in their table's order
            const RegCommand &r = reg_commands[reg++];
            name = r.name;
            info = r.info;
            logged = r.logged;
        }
        // The names and infos point to string literals, so they remain valid after this function's
        // locals are gone.
        rows.push_back({name, info, INTERNAL_LVL, logged ? CMD_LOGGED : CMD_FLAGS, c.handler, nullptr});
    }
    return rows;
}
