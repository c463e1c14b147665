// The commands that edit and show the traffic manager's classification tables. Each edit
// command sets a whole row ("set"), one column ("modify") or, for the MAC and UDP tables,
// empties a row ("remove"); a set is checked by the engine's test pass before the full one
// writes it. The web and NMS table handlers run these same lines, so the words are an
// interface.
#include "Enhanced_TM/enhanced_tm_table_words.h"

#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"

#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using namespace etm;

namespace {

// Left in the engine's errno by row_in_use when an edit names a row whose usage is zero. It goes
// with an ERROR result, so a caller can tell an empty row from a read that failed.
constexpr int ERR_ROW_NOT_IN_USE = 4104;
// Size of the name column with its terminator: service_name_fits takes 255 characters and refuses
// 256.
constexpr int NAME_SIZE = 256;

// op_words, op_help and Op share one order: operation() returns an index into the first and the
// commands compare it with the enum. A table that lacks an operation passes a smaller count, so 2
// hides remove and 1 leaves set alone. A new operation therefore has to go at the end, in all
// three places.
const char *const op_words[] = {"set", "modify", "remove"};
const char *const op_help[] = {"Set entire entry (row)", "Modify single value (row, column)", "Remove entire entry (row)"};
enum Op { SET, MODIFY, REMOVE };

// A word's index is the value stored in the colour column: green is 0 and yellow is 1. The parsers
// turn the word into that index and colour_name turns it back, so reordering the list would change
// what stored rows mean.
const char *const colour_names[] = {"green", "yellow"};
// Index and stored value are the same here too, 0 for not-valid and 1 for valid; the MAC set
// writes the 1 as a plain number.
const char *const validity_names[] = {"not-valid", "valid"};
// The same two words in the order the known PDUs' completion offers them. It serves for listing
// only: parsing with it would store valid as 0.
const char *const validity_completion[] = {"valid", "not-valid"};
// The index works as two bits, 1 for the source port and 2 for the destination port, so
// source-destination-valid is 1 + 2 = 3. A UDP set stores this number as the row's usage as well,
// where zero means that the row is empty.
const char *const udp_validity_names[] = {"not-valid", "source-valid", "destination-valid", "source-destination-valid"};
// off is 0 and on is 1 in the per-CoS column. The policer set maps a word outside this list to 2,
// one past the last index.
const char *const per_cos_names[] = {"off", "on"};
const char *const usage_names[] = {"not-in-use", "udp-src-port-in-use", "udp-dest-port-in-use", "in-use"};

// The three name functions turn a stored value back into its word for the shows and debug lines.
// The value comes from the engine and not from a parser here, so one beyond the list gives "?"
// instead of reading past the array.
const char *colour_name(uint32_t v) { return v < 2 ? colour_names[v] : "?"; }
const char *validity_name(uint32_t v) { return v < 2 ? validity_names[v] : "?"; }
const char *udp_validity_name(uint32_t v) { return v < 4 ? udp_validity_names[v] : "?"; }

// The services and the VLANs word their set prompt differently, yet their modify prints this one,
// since modify_help knows no other.
const char *const ROW_PROMPT = "Please insert required instance (row)\n";
const char *const SHOW_HELP = "show <i>: presents i-th row\nshow presents the entire table\n";
const char *const SHOW_ONE_HELP = "show: presents the entire table\n";

// Parameter names.
#define P(name, text) const char *const name = text
// Each name is the engine's key for one column; together with a row number it selects one cell.
// The tables further down hold these pointers, so a renamed parameter is changed here alone.
P(MAC_ADDRESS, "class-hier1-qos-by-mac-table-mac-address");
P(MAC_COLOUR, "class-hier1-qos-by-mac-table-color");
P(MAC_COS, "class-hier1-qos-by-mac-table-cos");
P(MAC_VALIDITY, "class-hier1-qos-by-mac-table-validity");
P(MAC_USAGE, "class-hier1-qos-by-mac-table-usage");
P(UDP_SOURCE, "class-hier1-qos-by-udp-ports-table-source-port");
P(UDP_DEST, "class-hier1-qos-by-udp-ports-table-dest-port");
P(UDP_COLOUR, "class-hier1-qos-by-udp-ports-table-color");
P(UDP_COS, "class-hier1-qos-by-udp-ports-table-cos");
P(UDP_VALIDITY, "class-hier1-qos-by-udp-ports-table-validity");
P(UDP_USAGE, "class-hier1-qos-by-udp-ports-table-usage");
P(PDU_MAC, "class-hier1-qos-by-known-pdu-table-mac");
P(PDU_COLOUR, "class-hier1-qos-by-known-pdu-table-color");
P(PDU_COS, "class-hier1-qos-by-known-pdu-table-cos");
P(PDU_VALIDITY, "class-hier1-qos-by-known-pdu-table-validity");
P(INBAND_VLAN, "class-hier2-inband-mgmt-vlan-table-vlan");
P(INBAND_COLOUR, "class-hier2-inband-mgmt-vlan-table-color");
P(INBAND_COS, "class-hier2-inband-mgmt-vlan-table-cos");
P(SERVICE_NAME, "class-hier2-qos-by-serviceid-table-name");
P(SERVICE_COLOUR, "class-hier2-qos-by-serviceid-table-color");
P(SERVICE_COS, "class-hier2-qos-by-serviceid-table-cos");
P(SERVICE_VALIDITY, "class-hier2-qos-by-serviceid-table-validity");
P(VLAN_SERVICE, "class-vlan-to-serviceid-table-serviceid");
P(PBITS_PRIORITY, "class-hier3-reg-prio-by-vlan-table-priority");
P(PBITS_DEI, "class-hier3-reg-prio-by-vlan-table-dei-cfi-bit");
P(PBITS_COLOUR, "class-hier3-reg-prio-by-vlan-table-color");
P(PBITS_COS, "class-hier3-reg-prio-by-vlan-table-cos");
P(DSCP_COLOUR, "class-hier3-reg-prio-by-dscp-table-color");
P(DSCP_COS, "class-hier3-reg-prio-by-dscp-table-cos");
P(MPLS_COLOUR, "class-hier3-reg-prio-by-mpls-table-color");
P(MPLS_COS, "class-hier3-reg-prio-by-mpls-table-cos");
P(PORT_COLOUR, "class-hier3-reg-prio-by-def-port-color");
P(PORT_COS, "class-hier3-reg-prio-by-def-port-cos");
P(COS_QUEUE, "class-cos-to-queue-table-queue");
P(POLICER, "class-serviceid-to-policer-table-policer");
P(PER_COS, "class-serviceid-to-policer-table-policer-per-cos");
#undef P

// Takes a null word as no help, and matches the whole word: an abbreviation such as --h is treated
// as data.
bool is_help(const char *word) { return word != nullptr && std::strcmp(word, "--help") == 0; }
// Word 0 is the command's own name, hence argc > 1. The commands try this after the prompts for
// particular words, so what remains is --help typed where no prompt is left, answered with "<cr>".
bool last_is_help(int argc, char **argv) { return argc > 1 && is_help(argv[argc - 1]); }

// The shared start of an edit command: the operation's index among the first `ops` words,
// or -1 when the command is done (a usage text, the help or an unknown word printed).
int operation(int &argc, char **argv, int ops, const char *unknown)
{
    // argc is a reference, so the trimmed count is the one the calling command goes on to use. Its
    // later tests for missing words then don't take a trailing blank for a value.
    argc = without_trailing_blank(argc, argv);
    if (argc < 2) {
        // The callers answer -1 with OK, so an empty command line, a help request and an unknown
        // operation print their text and count as done; ERROR is left for refused values and
        // failed engine calls.
        CMD_printf("illegal number of parameters\n");
        return -1;
    }
    if (is_help(argv[1])) {
        GLOBAL_command_help(op_words, op_help, ops);
        return -1;
    }
    // The count limits the search as well as the help: "remove" given to a table with two
    // operations yields -1 and that command's own unknown-option text.
    int op = name_index(argv[1], op_words, ops);
    if (op < 0)
        CMD_printf("%s", unknown);
    return op;
}

// The help of a modify: the row's prompt (none for one-row tables), the column table, or
// "<cr>"; true when printed.
bool modify_help(int argc, char **argv, bool has_row, const char *const *columns, const char *const *help, int count)
{
    // A modify reads "modify row column value" or, for a one-row table, "modify column value", so
    // the column is word 3 or word 2.
    int column_word = has_row ? 3 : 2;
    if (has_row && argc > 2 && is_help(argv[2])) {
        CMD_printf("%s", ROW_PROMPT);
        return true;
    }
    if (argc > column_word && is_help(argv[column_word])) {
        GLOBAL_command_help(columns, help, count);
        return true;
    }
    // Reached when --help stands in the value's place or later: "modify 3 color --help" has it at
    // word 4, past the column, and no list of values is printed. Callers run this function before
    // they count words, since a help line may be too short to pass that count.
    if (last_is_help(argc, argv)) {
        CMD_printf("<cr>\n");
        return true;
    }
    return false;
}

// Reads any unsigned decimal column, not just a CoS: ports, VLAN ids, queues, policer ids and
// service ids come through here too. No range is applied beyond what decimal_word can read; the
// engine judges the value when it is tested or written. error is a format with one %s for the
// refused word.
bool cos_word(const char *word, const char *error, uint32_t *cos)
{
    if (decimal_word(word, cos))
        return true;
    log_err(error, word);
    return false;
}

// Turns a word into its index in names, which is the value the column stores. On an unknown word
// it logs and leaves *value alone, so callers must return before they use it. error is again a
// format with one %s.
bool name_word(const char *word, const char *const *names, int count, const char *error, uint32_t *value)
{
    int i = name_index(word, names, count);
    if (i < 0) {
        log_err(error, word);
        return false;
    }
    *value = uint32_t(i);
    return true;
}

// A service name fits its 256-byte column with its end; '|' would split the shown rows and
// control characters the terminal's lines.
bool service_name_fits(const char *name)
{
    // 255 bytes pass and 256 are refused, which leaves room for the terminator. The length goes
    // first, so table_name_ok looks only at names that fit. Both refusals print to the terminal
    // instead of the log.
    size_t len = std::strlen(name);
    if (len > NAME_SIZE - 1) {
        CMD_printf("Wrong length of service NAME(%d), Maximum is (%d):\n", int(len), NAME_SIZE);
        return false;
    }
    if (!table_name_ok(name, len)) {
        CMD_printf("Illegal character in service NAME: '|' and control characters are not allowed\n");
        return false;
    }
    return true;
}

// The row writer's result: the test pass and the full pass share it.
int write_row(ENTITY_ID id, const std::vector<Cell> &cells, uint32_t flags, bool stop_at_first = false)
{
    // write_cells returns the index of the cell it failed on, or a negative number when the row
    // was taken. The callers of this function need only the yes or no; the in-band VLAN command
    // calls write_cells itself to learn which column was refused.
    return write_cells(id, cells, flags, stop_at_first) < 0 ? OK : ERROR;
}

// A set's two passes: the row with DO_TEST, then written; failures logged with the lines.
int two_passes(ENTITY_ID id, const std::vector<Cell> &test, const std::vector<Cell> &full, const char *test_failure,
               const char *set_failure, const std::string &writer_failure, bool stop_at_first = false)
{
    // The test pass runs over its whole list before the full pass starts, so a bad last column is
    // refused while the earlier ones still hold their old values. Without it the row could end up
    // half old and half new. test may hold fewer cells than full: the known PDUs leave the
    // validity out of it.
    if (write_row(id, test, DO_TEST, stop_at_first) != OK) {
        log_err("%s", test_failure);
        return ERROR;
    }
    if (write_row(id, full, DO_DEF, stop_at_first) != OK) {
        // The writer's line is already formatted and goes through %s, so a percent sign in it
        // isn't read as a conversion. An empty string means that the table has no such line, as
        // with CoS to queue.
        if (!writer_failure.empty())
            log_err("%s", writer_failure.c_str());
        log_err("%s", set_failure);
        return ERROR;
    }
    return OK;
}

// A row's usage, which modify (and the UDP remove) ask to be in use; -1 refused.
int row_in_use(ENTITY_ID id, const char *usage_param, int row, const char *read_failure)
{
    // The check keeps a modify from filling one column of a row that the show would skip.
    // read_failure is a format with one %d for the row.
    uint32_t usage = 0;
    if (get_int(id, usage_param, row, &usage) != OK) {
        log_err(read_failure, row);
        return ERROR;
    }
    if (usage == 0) {
        DM_CHECK_LINE("(usage == ETM_ENTRY_NOT_IN_USE)");
        DM_ErrnoSet(ERR_ROW_NOT_IN_USE);
        return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// QoS by MAC address

const char *const mac_columns[] = {"mac-address", "color", "cos"};
// Runs parallel to mac_columns. The modify branches on the index, with 0 as text, 1 as colour and
// the rest as CoS, so a new column needs its own branch as well as its words.
const char *const mac_columns_help[] = {"MAC address for the new table entry", "Color value for the entry",
                                        "CoS value for the entry"};

// Writes one MAC row for both the set and the remove: the set passes validity 1 and usage 3, the
// remove passes the columns' defaults.
int ENHANCED_TM_mac_table_set(ENTITY_ID id, int row, const std::string &mac, uint32_t colour, uint32_t cos,
                              uint32_t validity, uint32_t usage, uint32_t flags)
{
    std::vector<Cell> cells = {text_cell(MAC_ADDRESS, row, mac), int_cell(MAC_COLOUR, row, colour),
                               int_cell(MAC_COS, row, cos)};
    // In a set, the test pass looks at the columns that come from typed words; validity and usage
    // are chosen by the command and join in the full pass.
    if (flags != DO_TEST) {
        cells.push_back(int_cell(MAC_VALIDITY, row, validity));
        cells.push_back(int_cell(MAC_USAGE, row, usage));
    }
    if (write_row(id, cells, flags) == OK)
        return OK;
    // Only a failed full pass logs the parameters. A value refused by the test pass is reported by
    // the command's own SET failure line.
    if (flags != DO_TEST)
        log_err("ENHANCED_TM_mac_table_set: invalid parameters: [%d]: mac=%s, color=%d, cos=%d", row, mac.c_str(),
                int(colour), int(cos));
    return ERROR;
}

// Takes "set row mac cos colour", "modify row column value" and "remove row" for rows 1 to 16. A
// set asks for no free row and overwrites what is there; a modify wants a row in use; a remove
// writes the defaults without looking at the usage, so an empty row is not refused.
int ENHANCED_TM_classifier_hier1_qos_by_mac_table(uint32_t id, int argc, char **argv)
{
    static const char *const FN = "ENHANCED_TM_classifier_hier1_qos_by_mac_table";
    int op = operation(argc, argv, 3, "ENHANCED_TM_classifier_hier1_qos_by_mac_table: Unknown or missing option");
    int row = 0;
    switch (op) {
    case SET: {
        // The prompts follow the words from word 2 on, so "set 3 --help" prints the MAC prompt.
        // This has to come before the count, since a line that asks for help is still incomplete.
        if (prompt_help(argc, argv,
                        {ROW_PROMPT, "Please insert MAC-address\n", "Please insert CoS\n", "Please insert Color\n"}))
            return OK;
        // The comma drops CMD_printf's result and returns OK. The six words are the command,
        // "set", row, address, CoS and colour; further words are not read as values.
        if (argc < 6)
            return CMD_printf("Set: illegal number of parameters\n"), OK;
        uint32_t cos = 0;
        if (!row_word(argv[2], 1, 16, &row))
            return ERROR;
        // A written address is six two-digit bytes and five separators, 12 + 5 = 17 characters, so
        // anything after that is cut off before the engine tests the address.
        std::string mac = std::string(argv[3]).substr(0, 17);
        if (!cos_word(argv[4], "Illegal cos %s", &cos))
            return ERROR;
        // name_index is called directly because this refusal logs a fixed line without the typed
        // word, while name_word puts the word into its format.
        int colour = name_index(argv[5], colour_names, 2);
        if (colour < 0) {
            log_err("%s: SET Illegal option", FN);
            return ERROR;
        }
        ETM_DEBUG(DEBUG_COMMANDS, "MAC SET: instance=%d, mac=%s, cos=%d, color=%s, validity=%s\n\n", row, mac.c_str(),
                  int(cos), colour_names[colour], "valid");
        // The || runs the full pass only if the test pass returned OK. Validity 1 is "valid" and
        // usage 3 is "in-use" in the lists above; a usage of 0 would make the show skip the new
        // row and the modify refuse it.
        if (ENHANCED_TM_mac_table_set(id, row, mac, uint32_t(colour), cos, 1, 3, DO_TEST) != OK ||
            ENHANCED_TM_mac_table_set(id, row, mac, uint32_t(colour), cos, 1, 3, DO_DEF) != OK) {
            log_err("%s: SET failure", FN);
            return ERROR;
        }
        return OK;
    }
    case MODIFY: {
        if (modify_help(argc, argv, true, mac_columns, mac_columns_help, 3))
            return OK;
        // An empty value counts as missing. The count is tested first, so argv[4] is read only
        // when it exists.
        if (argc < 5 || argv[4][0] == '\0')
            return CMD_printf("Modify: illegal number of parameters\n"), OK;
        if (!row_word(argv[2], 1, 16, &row))
            return ERROR;
        if (row_in_use(id, MAC_USAGE, row, "ENHANCED_TM_classifier_hier1_qos_by_mac_table: Modify USAGE failure for instance %d") != OK)
            return ERROR;
        int column = name_index(argv[3], mac_columns, 3);
        if (column < 0) {
            log_err("%s: MODIFY - failure for value %s", FN, argv[3]);
            return ERROR;
        }
        ETM_DEBUG(DEBUG_COMMANDS, "MAC MODIFY: instance=%d, option=%s, val=%s\n\n", row, argv[3], argv[4]);
        // The address is text and the other columns are numbers, so the value goes into a one-cell
        // vector and through write_row like a whole row. There is no separate test pass: a single
        // column cannot leave the row half written.
        std::vector<Cell> cell;
        uint32_t v = 0;
        if (column == 0) {
            cell.push_back(text_cell(MAC_ADDRESS, row, argv[4]));
        } else if (column == 1) {
            if (!name_word(argv[4], colour_names, 2, "ENHANCED_TM_mac_table_modify: invalid color %s", &v))
                return ERROR;
            cell.push_back(int_cell(MAC_COLOUR, row, v));
        } else {
            if (!cos_word(argv[4], "Illegal cos value %s", &v))
                return ERROR;
            cell.push_back(int_cell(MAC_COS, row, v));
        }
        if (write_row(id, cell, DO_DEF) != OK) {
            log_err("%s: MODIFY failure", FN);
            return ERROR;
        }
        return OK;
    }
    case REMOVE: {
        // Help in the row's place gives the row prompt and help after it gives "<cr>". Both tests
        // come before the parsing, or row_word would be handed --help as a row.
        if (argc > 2 && is_help(argv[2]))
            return CMD_printf("%s", ROW_PROMPT), OK;
        if (last_is_help(argc, argv))
            return CMD_printf("<cr>\n"), OK;
        if (argc < 3)
            return CMD_printf("Remove: illegal number of parameters\n"), OK;
        if (!row_word(argv[2], 1, 16, &row))
            return ERROR;
        // The values of the empty row are asked from the engine with DO_DEFAULT, so this command
        // doesn't repeat them as constants. One failed read stops the remove before anything is
        // written.
        std::string mac;
        uint32_t colour = 0, cos = 0, validity = 0, usage = 0;
        if (get_text(id, MAC_ADDRESS, row, &mac, DO_DEFAULT) != OK ||
            get_int(id, MAC_COLOUR, row, &colour, DO_DEFAULT) != OK || get_int(id, MAC_COS, row, &cos, DO_DEFAULT) != OK ||
            get_int(id, MAC_VALIDITY, row, &validity, DO_DEFAULT) != OK ||
            get_int(id, MAC_USAGE, row, &usage, DO_DEFAULT) != OK) {
            log_err("%s: REMOVE failure for instance %d", FN, row);
            return ERROR;
        }
        ETM_DEBUG(DEBUG_COMMANDS, "MAC REMOVE: instance=%d, mac=%s, cos=%d, color=%s, validity=%s\n\n", row,
                  mac.c_str(), int(cos), colour_name(colour), validity_name(validity));
        // The empty row's all-zero address passes the address's test by this mark alone.
        ZeroMacWrite mark;
        // mark lives to the end of the case block, so it is in force during this write and gone
        // afterwards. Giving it a narrower scope that ends before the call would get the zero
        // address refused. The remove has no test pass.
        if (ENHANCED_TM_mac_table_set(id, row, mac, colour, cos, validity, usage, DO_DEF) != OK) {
            log_err("%s: REMOVE failure for instance %d", FN, row);
            return ERROR;
        }
        return OK;
    }
    default:
        return OK;
    }
}

// A show command's rows: all, or the one its word names. false when done (help printed or a
// refused row, *result set).
bool show_rows(int argc, char **argv, int low, int high, int *first, int *last, int *result)
{
    // argc is a copy here, unlike in operation(): the trimmed count serves this function alone,
    // and the caller gets its rows through first and last.
    argc = without_trailing_blank(argc, argv);
    *result = OK;
    // A false return comes with *result set, OK after a help text and ERROR after a bad row, so
    // callers return result as it is.
    if (argc > 1 && is_help(argv[1])) {
        CMD_printf("%s", SHOW_HELP);
        return false;
    }
    if (last_is_help(argc, argv)) {
        CMD_printf("<cr>\n");
        return false;
    }
    *first = low, *last = high;
    // With no row word, or an empty one, the range stays at low to high. A row word narrows it to
    // one: "5" gives first = last = 5, and the caller's loop runs once.
    if (argc > 1 && argv[1][0] != '\0') {
        int row = 0;
        if (!row_word(argv[1], low, high, &row)) {
            *result = ERROR;
            return false;
        }
        *first = *last = row;
    }
    return true;
}

// A one-row table's show takes no row word.
bool show_one(int argc, char **argv)
{
    // Words other than --help are not looked at, so a row number typed here has no effect. A false
    // return means that a help text was printed, and callers answer it with OK.
    argc = without_trailing_blank(argc, argv);
    if (argc > 1 && is_help(argv[1])) {
        CMD_printf("%s", SHOW_ONE_HELP);
        return false;
    }
    if (last_is_help(argc, argv)) {
        CMD_printf("<cr>\n");
        return false;
    }
    return true;
}

// Prints the rows in use. Asking for a single empty row gives the title and heading with nothing
// below and still returns OK, because an unused row is skipped, not refused.
int show_mac(uint32_t id, int argc, char **argv)
{
    static const char *const FN = "ENHANCED_TM_classifier_hier1_qos_by_mac_table";
    int first = 0, last = 0, result = OK;
    if (!show_rows(argc, argv, 1, 16, &first, &last, &result))
        return result;
    print_title("classifier-hier1-qos-by-mac-tbl");
    // A row is one string with its cells split by '|', and the widths apply in the same order, so
    // the heading, its rule and the rows below need as many cells as there are widths. A '|'
    // inside a value would shift everything after it.
    if (print_row("Index|MAC Address|Class of Service|Color", {10, 20, 20, 20}) != OK ||
        print_row("_____|__________________|________________|_______", {10, 20, 20, 20}) != OK)
        return ERROR;
    for (int row = first; row <= last; row++) {
        uint32_t usage = 0, colour = 0, cos = 0;
        // The usage is read first and by itself, so an empty row costs one read and its other
        // columns are not touched.
        if (get_int(id, MAC_USAGE, row, &usage) != OK) {
            log_err("%s: SHOW (usage) failure for instance %d", FN, row);
            return ERROR;
        }
        if (usage == 0)
            continue;
        std::string mac;
        if (get_text(id, MAC_ADDRESS, row, &mac) != OK || get_int(id, MAC_COLOUR, row, &colour) != OK ||
            get_int(id, MAC_COS, row, &cos) != OK) {
            // A failed read ends the show with ERROR; the rows printed before it stay on the
            // terminal.
            log_err("%s: SHOW failure (instance %d)", FN, row);
            return ERROR;
        }
        if (print_row(format("%d|%s|%d|%s", row, mac.c_str(), int(cos), colour_name(colour)), {10, 20, 20, 20}) != OK)
            return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// QoS by UDP ports

const char *const udp_columns[] = {"source-port", "destination-port", "port-validity", "color", "cos"};
// Parallel to udp_columns and to the modify's switch, where 0 to 3 have their own cases and CoS is
// the default.
const char *const udp_columns_help[] = {"UDP source port value for the new table entry",
                                        "UDP destination port value for the new table entry",
                                        "Port validity - source valid / destination valid / both valid",
                                        "Color value for the entry", "CoS value for the entry"};

// Shared by the set, which passes the validity a second time as the usage, and the remove, which
// passes zeros. Unlike the MAC writer it logs the parameters when the test pass fails as well, so
// a refused set logs this line and then the command's own.
int ENHANCED_TM_udp_table_set(ENTITY_ID id, int row, uint32_t src, uint32_t dst, uint32_t colour, uint32_t cos,
                              uint32_t validity, uint32_t usage, uint32_t flags)
{
    std::vector<Cell> cells = {int_cell(UDP_SOURCE, row, src), int_cell(UDP_DEST, row, dst),
                               int_cell(UDP_COLOUR, row, colour), int_cell(UDP_COS, row, cos)};
    if (flags != DO_TEST) {
        cells.push_back(int_cell(UDP_VALIDITY, row, validity));
        cells.push_back(int_cell(UDP_USAGE, row, usage));
    }
    if (write_row(id, cells, flags) == OK)
        return OK;
    // Ports are logged in hexadecimal: port 53 appears as src=35. The show prints them in decimal.
    log_err("ENHANCED_TM_udp_table_set: invalid parameters: [%d]: usage=%d, src=%x, dst=%x, color=%d, cos=%d, "
            "validity=%d",
            row, int(usage), src, dst, int(colour), int(cos), int(validity));
    return ERROR;
}

// Takes "set row source destination validity cos colour", "modify row column value" and "remove
// row" for rows 1 to 8. A set with not-valid stores 0 as validity and as usage, so that row then
// counts as empty: the show skips it, and modify and remove refuse it.
int ENHANCED_TM_classifier_hier1_qos_by_udp_table(uint32_t id, int argc, char **argv)
{
    static const char *const FN = "ENHANCED_TM_classifier_hier1_qos_by_udp_table";
    int op = operation(argc, argv, 3, "ENHANCED_TM_classifier_hier1_qos_by_udp_table: Unknown or missing option");
    int row = 0;
    switch (op) {
    case SET: {
        if (prompt_help(argc, argv,
                        {ROW_PROMPT, "Please insert UDP source port\n", "Please insert UDP destination port\n",
                         "Please insert Validity\n", "Please insert CoS\n", "Please insert Color\n"}))
            return OK;
        if (argc < 8)
            return CMD_printf("Set: illegal number of parameters\n"), OK;
        uint32_t src = 0, dst = 0, validity = 0, cos = 0, colour = 0;
        // The words are parsed from left to right and || stops at the first bad one, so a line
        // with several mistakes is reported for the first alone, and no value reaches the engine
        // until all of them have been read.
        if (!row_word(argv[2], 1, 8, &row) || !cos_word(argv[3], "Illegal src %s", &src) ||
            !cos_word(argv[4], "Illegal dst %s", &dst) ||
            !name_word(argv[5], udp_validity_names, 4, "ENHANCED_TM_classifier_hier1_qos_by_udp_table: SET validity Illegal option %s", &validity) ||
            !cos_word(argv[6], "Illegal cos %s", &cos) ||
            !name_word(argv[7], colour_names, 2, "ENHANCED_TM_classifier_hier1_qos_by_udp_table: SET color Illegal option %s", &colour))
            return ERROR;
        ETM_DEBUG(DEBUG_COMMANDS, "UDP SET: instance=%d, src=%x, dst=%x, color=%s, cos=%d, validity=%s (%d)\n\n", row,
                  src, dst, colour_names[colour], int(cos), udp_validity_names[validity], int(validity));
        // The usage says which ports are in use, as the validity does.
        if (ENHANCED_TM_udp_table_set(id, row, src, dst, colour, cos, validity, validity, DO_TEST) != OK ||
            ENHANCED_TM_udp_table_set(id, row, src, dst, colour, cos, validity, validity, DO_DEF) != OK) {
            log_err("%s: SET failure", FN);
            return ERROR;
        }
        return OK;
    }
    case MODIFY: {
        if (modify_help(argc, argv, true, udp_columns, udp_columns_help, 5))
            return OK;
        if (argc < 5 || argv[4][0] == '\0')
            return CMD_printf("Modify: illegal number of parameters\n"), OK;
        if (!row_word(argv[2], 1, 8, &row))
            return ERROR;
        if (row_in_use(id, UDP_USAGE, row, "ENHANCED_TM_classifier_hier1_qos_by_udp_table: Modify USAGE failure for instance %d") != OK)
            return ERROR;
        int column = name_index(argv[3], udp_columns, 5);
        if (column < 0) {
            log_err("%s: MODIFY illegal option %s", FN, argv[3]);
            return ERROR;
        }
        ETM_DEBUG(DEBUG_COMMANDS, "UDP MODIFY: instance=%d, option=%s, val=%s\n\n", row, argv[3], argv[4]);
        uint32_t v = 0;
        bool parsed = false;
        const char *param = nullptr;
        // Each case pairs the parser for the column with the parameter it fills. param is set even
        // when the parse fails, so parsed has to be tested before set_int is called.
        switch (column) {
        case 0: parsed = cos_word(argv[4], "Illegal UDP source value %s", &v), param = UDP_SOURCE; break;
        case 1: parsed = cos_word(argv[4], "Illegal UDP Dest value %s", &v), param = UDP_DEST; break;
        case 2:
            parsed = name_word(argv[4], udp_validity_names, 4, "ENHANCED_TM_udp_table_modify: illegal validity %s", &v);
            param = UDP_VALIDITY;
            break;
        case 3:
            parsed = name_word(argv[4], colour_names, 2, "ENHANCED_TM_udp_table_modify: illegal color %s", &v);
            param = UDP_COLOUR;
            break;
        default: parsed = cos_word(argv[4], "Illegal cos %s", &v), param = UDP_COS; break;
        }
        if (!parsed)
            return ERROR;
        if (set_int(id, param, row, v) != OK) {
            log_err("%s: MODIFY failure", FN);
            return ERROR;
        }
        return OK;
    }
    case REMOVE: {
        if (argc > 2 && is_help(argv[2]))
            return CMD_printf("%s", ROW_PROMPT), OK;
        if (last_is_help(argc, argv))
            return CMD_printf("<cr>\n"), OK;
        if (argc < 3)
            return CMD_printf("Remove: illegal number of parameters\n"), OK;
        if (!row_word(argv[2], 1, 8, &row))
            return ERROR;
        // A second remove of the same row is refused here, since the first one left its usage at
        // 0. The MAC remove makes no such check.
        if (row_in_use(id, UDP_USAGE, row, "ENHANCED_TM_classifier_hier1_qos_by_udp_table: Remove USAGE failure for instance %d") != OK)
            return ERROR;
        ETM_DEBUG(DEBUG_COMMANDS,
                  "UDP REMOVE: instance=%d, src=%x, dst=%x ,cos=%d, color=%s, validity=%s,\t\t\t\t\t\tusage=%s\n\n", row,
                  0u, 0u, 0, "green", "not-valid", "not-in-use");
        // For UDP the empty row is plain zeros, so no defaults are read: ports 0, green, CoS 0,
        // not-valid, not in use. It goes straight to the full pass.
        if (ENHANCED_TM_udp_table_set(id, row, 0, 0, 0, 0, 0, 0, DO_DEF) != OK) {
            log_err("%s: REMOVE failure for instance %d", FN, row);
            return ERROR;
        }
        return OK;
    }
    default:
        return OK;
    }
}

// Takes the same course as show_mac with eight rows and six cells: the usage first, then the other
// columns of a row in use.
int show_udp(uint32_t id, int argc, char **argv)
{
    static const char *const FN = "ENHANCED_TM_classifier_hier1_qos_by_udp_table";
    int first = 0, last = 0, result = OK;
    if (!show_rows(argc, argv, 1, 8, &first, &last, &result))
        return result;
    // A named list keeps its array until the function ends, so the heading, the rule and the rows
    // can share the same widths.
    const std::initializer_list<int> widths = {10, 11, 13, 25, 10, 10};
    print_title("classifier-hier1-qos-by-udp-ports-tbl");
    if (print_row("Index|UDP Source Port|UDP Destination Port|Validity|Class of Service|Color", widths) != OK ||
        print_row("_____|___________|_____________|__________|__________|__________", widths) != OK)
        return ERROR;
    for (int row = first; row <= last; row++) {
        uint32_t usage = 0, src = 0, dst = 0, validity = 0, cos = 0, colour = 0;
        if (get_int(id, UDP_USAGE, row, &usage) != OK) {
            log_err("%s: SHOW USAGE failure for instance %d", FN, row);
            return ERROR;
        }
        if (usage == 0)
            continue;
        if (get_int(id, UDP_SOURCE, row, &src) != OK || get_int(id, UDP_DEST, row, &dst) != OK ||
            get_int(id, UDP_VALIDITY, row, &validity) != OK || get_int(id, UDP_COS, row, &cos) != OK ||
            get_int(id, UDP_COLOUR, row, &colour) != OK) {
            log_err("%s: SHOW failure for instance %d", FN, row);
            return ERROR;
        }
        if (print_row(format("%d|%d|%d|%s|%d|%s", row, int(src), int(dst), udp_validity_name(validity), int(cos),
                             colour_name(colour)),
                      widths) != OK)
            return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// The tables whose rows are a colour and a CoS (and the known PDUs' validity): their set,
// modify and show differ only in words, names and lines.

struct ColourCosTable {
    const char *handler;  // the name in the log lines
    const char *edit_command;
    // Besides deciding whether there is a row word, this is the highest row a set accepts, and a
    // modify too when modify_low is above 0.
    int rows;      // 1: no row word
    int modify_low;  // the modify's lowest row (the known PDUs leave the range to the engine)
    // A null validity marks a table with two columns. It decides the prompts, the number of words
    // a set needs, the modify's column list and the arguments of the debug line, and the validity
    // messages below may be null only when this is.
    const char *colour, *cos, *validity;  // parameters (validity: none)
    // Formats for a refused word in a set, with one %s each; they are handed to cos_word and
    // name_word.
    const char *cos_error, *colour_error, *validity_error;
    // set_debug takes the row, the colour word and the CoS, plus a validity word when the table
    // has one. modify_debug takes the row and then the column and value as typed. A reworded text
    // has to keep these conversions in this order.
    const char *set_debug, *modify_debug;
    // Plain texts without conversions, logged after the test pass or the full pass has failed.
    const char *test_failure, *set_failure;
    const char *writer_failure;  // %d row, %d colour, %d cos
    // The modify's counterparts of the set's word errors, again with one %s for the refused word.
    const char *modify_colour_error, *modify_validity_error, *modify_cos_error;
    // bad_column is a format with one %s for the unknown column word; modify_failure is plain
    // text.
    const char *bad_column, *modify_failure;
    const char *unknown;
};

// Colour and CoS stand at the same indexes as in pdu_columns, which lets one modify use 0 and 1
// for them with either list.
const char *const level3_columns[] = {"color", "cos"};
const char *const level3_columns_help[] = {"Color value for the entry", "CoS value for the entry"};
// validity comes last, at index 2, so it can be missing from the shorter list without moving the
// other two.
const char *const pdu_columns[] = {"color", "cos", "validity"};
const char *const pdu_columns_help[] = {"Color value for the entry", "CoS value for the entry",
                                        "Validity value for the entry"};

// The one table here with a validity column, and the one whose modify_low is 0. Its test and full
// passes have different failure lines, so the log tells which of them refused a set. The members
// are filled by position: a field added in the middle of the struct shifts the texts of all five
// tables.
const ColourCosTable pdu_table = {
    "ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table", "classifier-hier1-qos-by-known-pdus-tbl", 66, 0,
    PDU_COLOUR, PDU_COS, PDU_VALIDITY, "Illegal cos %s",
    "ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table: SET color Illegal option %s",
    "ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table: SET validity Illegal option %s",
    "KNOWN PDU SET: instance=%d, color=%s, cos=%d, validity=%s\n\n", "KNOWN PDU MODIFY: instance=%d, option=%s, val=%s\n\n",
    "ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table: SET TEST failure",
    "ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table: SET failure",
    "ENHANCED_TM_known_pdus_table_set: invalid parameters: [%d]: color=%d, cos=%d",
    "ENHANCED_TM_known_pdu_table_modify: COLOR - Illegal option %s",
    "ENHANCED_TM_known_pdu_table_modify: VALIDITY - Illegal option %s", "Illegal cos %s",
    "ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table: MODIFY - illegal option %s",
    "ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table: MODIFY failure",
    "ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table: Unknown or missing option"};

// Sixteen rows, as many as 8 priorities times 2 DEI values; which pair a row has is read from the
// engine by show_pbits and isn't set by these commands. Both passes share one failure text, but
// the writer's line comes before it only when the full pass failed.
const ColourCosTable pbits_table = {
    "ENHANCED_TM_classifier_hier3_reg_prio_vlan_pbits_table", "classifier-hier3-reg-prio-by-vlan-pbits-tbl", 16, 1,
    PBITS_COLOUR, PBITS_COS, nullptr, "Illegal cos %s",
    "ENHANCED_TM_classifier_hier3_reg_prio_vlan_pbits_table: SET color Illegal option %s", nullptr,
    "VLAN SET: instance=%d, color=%s, cos=%d\n\n", "VLAN MODIFY: instance=%d, option=%s, val=%s\n\n",
    "ENHANCED_TM_classifier_hier3_reg_prio_vlan_pbits_table: SET failure",
    "ENHANCED_TM_classifier_hier3_reg_prio_vlan_pbits_table: SET failure",
    "ENHANCED_TM_reg_prio_vlan_pbits_table_set: invalid parameters: [%d]: color=%d cos=%d",
    "ENHANCED_TM_reg_prio_vlan_pbits_table_modify: COLOR - Illegal option %s", nullptr, "Illegal cos %s",
    "ENHANCED_TM_classifier_hier3_reg_prio_vlan_pbits_table: MODIFY Illegal option %s",
    "ENHANCED_TM_classifier_hier3_reg_prio_vlan_pbits_table: MODIFY failure",
    "ENHANCED_TM_classifier_hier3_reg_prio_vlan_pbits_table: Unknown or missing option"};

// Eight rows and no validity, so "set row cos colour" makes five words with the command's own
// name.
const ColourCosTable mpls_table = {
    "ENHANCED_TM_classifier_hier3_reg_prio_mpls_table", "classifier-hier3-reg-prio-by-mpls-tbl", 8, 1, MPLS_COLOUR,
    MPLS_COS, nullptr, "Illegal CoS %s", "ENHANCED_TM_classifier_hier3_reg_prio_mpls_table: SET color illegal option %s",
    nullptr, "MPLS SET: instance=%d, color=%s, cos=%d\n\n", "MPLS MODIFY: instance=%d, option=%s, val=%s\n\n",
    "ENHANCED_TM_classifier_hier3_reg_prio_mpls_table: SET failure",
    "ENHANCED_TM_classifier_hier3_reg_prio_mpls_table: SET failure",
    "ENHANCED_TM_reg_prio_mpls_table_set: invalid parameters: [%d]: color=%d cos=%d",
    "ENHANCED_TM_reg_prio_mpls_table_modify: COLOR - Illegal option %s", nullptr, "Illegal CoS %s",
    "ENHANCED_TM_classifier_hier3_reg_prio_mpls_table: MODIFY Illegal option %s",
    "ENHANCED_TM_classifier_hier3_reg_prio_mpls_table: MODIFY failure",
    "ENHANCED_TM_classifier_hier3_reg_prio_mpls_table: Unknown or missing option"};

// Sixty-four rows for the 64 values of the six-bit DSCP field. Rows start at 1, so the row is the
// DSCP plus one: DSCP 46 is set with row 47.
const ColourCosTable dscp_table = {
    "ENHANCED_TM_classifier_hier3_reg_prio_dscp_table", "classifier-hier3-reg-prio-by-dscp-tbl", 64, 1, DSCP_COLOUR,
    DSCP_COS, nullptr, "Illegal cos %s", "ENHANCED_TM_classifier_hier3_reg_prio_dscp_table: SET color illegal option %s",
    nullptr, "DSCP SET: instance=%d, color=%s, cos=%d\n\n", "DSCP MODIFY: instance=%d, option=%s, val=%s\n\n",
    "ENHANCED_TM_classifier_hier3_reg_prio_dscp_table: SET failure",
    "ENHANCED_TM_classifier_hier3_reg_prio_dscp_table: SET failure",
    "ENHANCED_TM_reg_prio_dscp_table_set: invalid parameters: [%d]: color=%d cos=%d",
    "ENHANCED_TM_reg_prio_dscp_table_modify: COLOR - Illegal option %s", nullptr, "Illegal CoS %s",
    "ENHANCED_TM_classifier_hier3_reg_prio_dscp_table: MODIFY illegal option %s",
    "ENHANCED_TM_classifier_hier3_reg_prio_dscp_table: MODIFY failure",
    "ENHANCED_TM_classifier_hier3_reg_prio_dscp_table: Unknown or missing option"};

// With rows at 1 the command takes no row word: "set cos colour" makes four words with the
// command's name, and the row is fixed at 1.
const ColourCosTable port_table = {
    "ENHANCED_TM_classifier_hier3_reg_prio_default_port_table", "classifier-hier3-reg-prio-by-def-port-tbl", 1, 1,
    PORT_COLOUR, PORT_COS, nullptr, "Illegal CoS %s",
    "ENHANCED_TM_classifier_hier3_reg_prio_default_port_table: SET color Illegal option %s", nullptr,
    "DEFAULT SET: instance=%d, color=%s, cos=%d\n\n", "DEF PORT MODIFY: instance=%d, option=%s, val=%s\n\n",
    "ENHANCED_TM_classifier_hier3_reg_prio_default_port_table: SET failure",
    "ENHANCED_TM_classifier_hier3_reg_prio_default_port_table: SET failure",
    "ENHANCED_TM_reg_prio_def_port_table_set: invalid parameters: [%d]: color=%d cos=%d",
    "ENHANCED_TM_reg_prio_def_port_table_modify: COLOR - Illegal option %s", nullptr, "Illegal CoS %s",
    "ENHANCED_TM_classifier_hier3_reg_prio_default_port_table: MODIFY Illegal option %s",
    "ENHANCED_TM_classifier_hier3_reg_prio_default_port_table: MODIFY failure",
    "ENHANCED_TM_classifier_hier3_reg_prio_def_port_table: Unknown or missing option"};

// Builds the cells for one pass. A validity is left out of the test pass and added for the full
// one, so the two passes differ only for the known PDUs.
std::vector<Cell> colour_cos_row(const ColourCosTable &t, int row, uint32_t colour, uint32_t cos, uint32_t validity,
                                 uint32_t flags)
{
    std::vector<Cell> cells = {int_cell(t.colour, row, colour), int_cell(t.cos, row, cos)};
    if (t.validity != nullptr && flags != DO_TEST)
        cells.push_back(int_cell(t.validity, row, validity));
    return cells;
}

// Runs set and modify for the five tables above. The table supplies names, limits and texts; the
// branches depend on whether there is a row word and whether there is a validity. The order is
// fixed: help first, then the word count, then the parsing, then the engine, so nothing is written
// before the whole line has been understood.
int colour_cos_command(const ColourCosTable &t, uint32_t id, int argc, char **argv)
{
    bool has_row = t.rows > 1;
    int op = operation(argc, argv, 2, t.unknown);
    // In a set this word is the CoS; the colour follows it and then the validity, if the table has
    // one.
    int first = has_row ? 3 : 2;  // the first word after the row
    if (op == SET) {
        // Both lists are named so that they outlast the choice between them. The null stands in
        // the place of a missing validity prompt and is taken off again once the list is in a
        // vector.
        std::initializer_list<const char *> with_row = {ROW_PROMPT, "Please insert CoS\n", "Please insert Color\n",
                                                        t.validity != nullptr ? "Please insert validity\n" : nullptr};
        std::initializer_list<const char *> without_row = {"Please insert CoS\n", "Please insert Color\n"};
        std::vector<const char *> prompts(has_row ? with_row : without_row);
        if (prompts.back() == nullptr)
            prompts.pop_back();
        // The prompts start at word 2 with or without a row.
        for (size_t k = 0; k < prompts.size(); k++)
            if (int(k) + 2 < argc && is_help(argv[k + 2]))
                return CMD_printf("%s", prompts[k]), OK;
        // Covers --help after the last prompt; help in the place of a word that has a prompt has
        // already returned above.
        if (last_is_help(argc, argv))
            return CMD_printf("<cr>\n"), OK;
        // first + 2 counts the words up to the colour: 3 + 2 + 1 = 6 for the known PDUs, 3 + 2 = 5
        // for the other tables with rows and 2 + 2 = 4 for the default port.
        int needed = first + 2 + (t.validity != nullptr ? 1 : 0);
        if (argc < needed)
            return CMD_printf("Set: illegal number of parameters\n"), OK;
        int row = 1;
        uint32_t cos = 0, colour = 0, validity = 0;
        // row stays at 1 when the table has no row word: has_row then ends the first part before
        // argv[2] is read as a row. In that table argv[2] is the CoS.
        if ((has_row && !row_word(argv[2], 1, t.rows, &row)) || !cos_word(argv[first], t.cos_error, &cos) ||
            !name_word(argv[first + 1], colour_names, 2, t.colour_error, &colour) ||
            (t.validity != nullptr && !name_word(argv[first + 2], validity_names, 2, t.validity_error, &validity)))
            return ERROR;
        // There are two calls because set_debug has a fourth conversion only in a table with a
        // validity, and the arguments must match it.
        if (t.validity != nullptr)
            ETM_DEBUG(DEBUG_COMMANDS, t.set_debug, row, colour_names[colour], int(cos), validity_names[validity]);
        else
            ETM_DEBUG(DEBUG_COMMANDS, t.set_debug, row, colour_names[colour], int(cos));
        // The writer's line is formatted before either pass runs and goes unused when both
        // succeed.
        return two_passes(id, colour_cos_row(t, row, colour, cos, validity, DO_TEST),
                          colour_cos_row(t, row, colour, cos, validity, DO_DEF), t.test_failure, t.set_failure,
                          format(t.writer_failure, row, int(colour), int(cos)));
    }
    if (op != MODIFY)
        return OK;
    const char *const *columns = t.validity != nullptr ? pdu_columns : level3_columns;
    const char *const *help = t.validity != nullptr ? pdu_columns_help : level3_columns_help;
    int count = t.validity != nullptr ? 3 : 2;
    if (modify_help(argc, argv, has_row, columns, help, count))
        return OK;
    // The value follows the column: word 4 with a row, word 3 without. An empty value counts as
    // missing.
    int value_word = has_row ? 4 : 3;
    if (argc <= value_word || argv[value_word][0] == '\0')
        return CMD_printf("Modify: illegal number of parameters\n"), OK;
    int row = 1;
    if (has_row) {
        // The known PDUs leave their row's range to the engine.
        int low = t.modify_low > 0 ? t.modify_low : 0, high = t.modify_low > 0 ? t.rows : 0x7FFFFFFF;
        // Set and modify differ for the known PDUs: a set refuses row 70 because the rows end at
        // 66, while a modify lets any row from 0 to 0x7FFFFFFF through to set_int. The other
        // tables with rows keep to 1 up to their row count.
        if (!row_word(argv[2], low, high, &row))
            return ERROR;
    }
    // The column is the word before the value, which holds with and without a row word.
    const char *column_word = argv[value_word - 1], *value = argv[value_word];
    int column = name_index(column_word, columns, count);
    if (column < 0) {
        log_err(t.bad_column, column_word);
        return ERROR;
    }
    ETM_DEBUG(DEBUG_COMMANDS, t.modify_debug, row, column_word, value);
    uint32_t v = 0;
    const char *param = nullptr;
    bool parsed = false;
    // name_index searched only count words, so the last branch is reached only in a table that has
    // a validity; its parameter and error text are not null there.
    if (column == 0)
        parsed = name_word(value, colour_names, 2, t.modify_colour_error, &v), param = t.colour;
    else if (column == 1)
        parsed = cos_word(value, t.modify_cos_error, &v), param = t.cos;
    else
        parsed = name_word(value, validity_names, 2, t.modify_validity_error, &v), param = t.validity;
    if (!parsed)
        return ERROR;
    // A modify writes its one column in full without a separate test pass. It asks for no usage
    // first, as these tables name no usage parameter.
    if (set_int(id, param, row, v) != OK) {
        log_err("%s", t.modify_failure);
        return ERROR;
    }
    return OK;
}

// The command table stores plain functions of an id and words, so each table needs a small
// function that binds its description to the shared code. The four that follow do the same.
int ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table(uint32_t id, int argc, char **argv)
{
    return colour_cos_command(pdu_table, id, argc, argv);
}
int ENHANCED_TM_classifier_hier3_reg_prio_vlan_pbits_table(uint32_t id, int argc, char **argv)
{
    return colour_cos_command(pbits_table, id, argc, argv);
}
int ENHANCED_TM_classifier_hier3_reg_prio_mpls_table(uint32_t id, int argc, char **argv)
{
    return colour_cos_command(mpls_table, id, argc, argv);
}
int ENHANCED_TM_classifier_hier3_reg_prio_dscp_table(uint32_t id, int argc, char **argv)
{
    return colour_cos_command(dscp_table, id, argc, argv);
}
int ENHANCED_TM_classifier_hier3_reg_prio_default_port_table(uint32_t id, int argc, char **argv)
{
    return colour_cos_command(port_table, id, argc, argv);
}

// Prints every row in the range, because this table has no usage to mark a row as empty; the
// validity is shown as a column instead. The MAC address is only read here: the edit command has
// no column for it.
int show_pdu(uint32_t id, int argc, char **argv)
{
    int first = 0, last = 0, result = OK;
    if (!show_rows(argc, argv, 1, 66, &first, &last, &result))
        return result;
    const std::initializer_list<int> widths = {10, 20, 10, 10, 10};
    print_title("classifier-hier1-qos-by-known-pdus-tbl");
    if (print_row("Index|MAC Address|Class of Service|Color|Validity", widths) != OK ||
        print_row("_____|_________________|________|______|_________", widths) != OK)
        return ERROR;
    for (int row = first; row <= last; row++) {
        std::string mac;
        uint32_t cos = 0, colour = 0, validity = 0;
        if (get_text(id, PDU_MAC, row, &mac) != OK || get_int(id, PDU_COS, row, &cos) != OK ||
            get_int(id, PDU_COLOUR, row, &colour) != OK || get_int(id, PDU_VALIDITY, row, &validity) != OK) {
            log_err("ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table: SHOW failure for instance %d", row);
            return ERROR;
        }
        if (print_row(format("%d|%s|%d|%s|%s", row, mac.c_str(), int(cos), colour_name(colour), validity_name(validity)),
                      widths) != OK)
            return ERROR;
    }
    return OK;
}

// The p-bit, MPLS and DSCP shows: rows of CoS and colour after their own leading columns.
int show_pbits(uint32_t id, int argc, char **argv)
{
    int first = 0, last = 0, result = OK;
    if (!show_rows(argc, argv, 1, 16, &first, &last, &result))
        return result;
    const std::initializer_list<int> widths = {10, 10, 13, 10, 10};
    print_title("classifier-hier3-reg-prio-by-vlan-pbits-tbl");
    if (print_row("Index|802.1p|DEI/CFI bit|Class of Service|Color", widths) != OK ||
        print_row("______|________|____________|_________|_______", widths) != OK)
        return ERROR;
    for (int row = first; row <= last; row++) {
        // Priority and DEI are only read: the edit command for this table knows color and cos
        // alone.
        uint32_t pbit = 0, dei = 0, cos = 0, colour = 0;
        if (get_int(id, PBITS_PRIORITY, row, &pbit) != OK || get_int(id, PBITS_DEI, row, &dei) != OK ||
            get_int(id, PBITS_COS, row, &cos) != OK || get_int(id, PBITS_COLOUR, row, &colour) != OK) {
            log_err("ENHANCED_TM_classifier_hier3_reg_prio_vlan_pbits_table: SHOW failure for instance %d", row);
            return ERROR;
        }
        if (print_row(format("%d|%d|%d|%d|%s", row, int(pbit), int(dei), int(cos), colour_name(colour)), widths) != OK)
            return ERROR;
    }
    return OK;
}

int show_mpls(uint32_t id, int argc, char **argv)
{
    int first = 0, last = 0, result = OK;
    if (!show_rows(argc, argv, 1, 8, &first, &last, &result))
        return result;
    const std::initializer_list<int> widths = {10, 10, 20};
    print_title("classifier-hier3-reg-prio-by-mpls-tbl");
    if (print_row("MPLS|Class of Service|Color", widths) != OK || print_row("_____|________|______", widths) != OK)
        return ERROR;
    for (int row = first; row <= last; row++) {
        uint32_t cos = 0, colour = 0;
        if (get_int(id, MPLS_COS, row, &cos) != OK || get_int(id, MPLS_COLOUR, row, &colour) != OK) {
            log_err("ENHANCED_TM_classifier_hier3_reg_prio_mpls_table: SHOW failure for instance %d", row);
            return ERROR;
        }
        if (print_row(format("%d|%d|%s", row, int(cos), colour_name(colour)), widths) != OK)
            return ERROR;
    }
    return OK;
}

// Prints both the row and the DSCP it stands for, one lower. A row word is the row and not the
// DSCP: "47" shows DSCP 46.
int show_dscp(uint32_t id, int argc, char **argv)
{
    int first = 0, last = 0, result = OK;
    if (!show_rows(argc, argv, 1, 64, &first, &last, &result))
        return result;
    const std::initializer_list<int> widths = {10, 10, 10, 20};
    print_title("classifier-hier3-reg-prio-by-dscp-tbl");
    if (print_row("Index|DSCP|Class of Service|Color", widths) != OK ||
        print_row("_____|_____|________|______", widths) != OK)
        return ERROR;
    for (int row = first; row <= last; row++) {
        uint32_t cos = 0, colour = 0;
        if (get_int(id, DSCP_COS, row, &cos) != OK || get_int(id, DSCP_COLOUR, row, &colour) != OK) {
            log_err("ENHANCED_TM_classifier_hier3_reg_prio_dscp_table: SHOW failure for instance %d", row);
            return ERROR;
        }
        if (print_row(format("%d|%d|%d|%s", row, row - 1, int(cos), colour_name(colour)), widths) != OK)
            return ERROR;
    }
    return OK;
}

// Reads row 1, the only one, so there is no loop and the result of the last print_row becomes the
// command's.
int show_port(uint32_t id, int argc, char **argv)
{
    if (!show_one(argc, argv))
        return OK;
    const std::initializer_list<int> widths = {10, 20};
    print_title("classifier-hier3-reg-prio-by-def-port-tbl");
    if (print_row("Class of Service|Color", widths) != OK || print_row("________|______", widths) != OK)
        return ERROR;
    uint32_t cos = 0, colour = 0;
    if (get_int(id, PORT_COS, 1, &cos) != OK || get_int(id, PORT_COLOUR, 1, &colour) != OK) {
        log_err("ENHANCED_TM_classifier_hier3_reg_prio_def_port_table: SHOW failure");
        return ERROR;
    }
    return print_row(format("%d|%s", int(cos), colour_name(colour)), widths);
}

// ---------------------------------------------------------------------------------------
// In-band management VLAN

const char *const inband_columns[] = {"vlan", "color", "cos"};
// The order of the columns is also that of params in the modify, which is indexed by the column
// found.
const char *const inband_columns_help[] = {"VLAN ID value for the entry", "Color value for the entry",
                                           "CoS value for the entry"};

// Edits the single row of this table with "set vlan colour cos" or "modify column value". The
// colour comes before the CoS here, while the other sets with a colour take the CoS first, and the
// position in complete_inband depends on that. It runs its two passes itself because its log names
// the refused column.
int ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table(uint32_t id, int argc, char **argv)
{
    static const char *const FN = "ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table";
    int op = operation(argc, argv, 2, "ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table: Unknown or missing option");
    if (op == SET) {
        if (prompt_help(argc, argv, {"Please insert VLAN ID\n", "Please insert Color\n", "Please insert CoS\n"}))
            return OK;
        if (argc < 5)
            return CMD_printf("Set: illegal number of parameters\n"), OK;
        uint32_t vlan = 0, colour = 0, cos = 0;
        if (!cos_word(argv[2], "Illegal VLAN ID %s", &vlan) ||
            !name_word(argv[3], colour_names, 2, "ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table: SET color Illegal option %s", &colour) ||
            !cos_word(argv[4], "Illegal CoS %s", &cos))
            return ERROR;
        ETM_DEBUG(DEBUG_COMMANDS, "INBAND_MGMT SET: vlan=%d, color=%s, cos=%d\n\n", int(vlan), colour_names[colour],
                  int(cos));
        // The order must match that of invalid below, since a failed cell's index picks its
        // message.
        std::vector<Cell> cells = {int_cell(INBAND_VLAN, 1, vlan), int_cell(INBAND_COLOUR, 1, colour),
                                   int_cell(INBAND_COS, 1, cos)};
        const char *const invalid[] = {"ENHANCED_TM_inband_mgmt_vlan_table_set: invalid VLAN val %d",
                                       "ENHANCED_TM_inband_mgmt_vlan_table_set: invalid COLOR val %d",
                                       "ENHANCED_TM_inband_mgmt_vlan_table_set: invalid COS val %d"};
        // The test pass goes over the cells first, and a failure returns before the full pass
        // begins. The casts give both list members one type, that of flags.
        for (uint32_t flags : {uint32_t(DO_TEST), uint32_t(DO_DEF)}) {
            // The last argument asks write_cells to stop at the first cell it can't write. A
            // refused CoS gives 2, so the log uses the COS text with cells[2].value; a negative
            // result lets the loop go on.
            int failed = write_cells(id, cells, flags, true);
            if (failed >= 0) {
                log_err(invalid[failed], int(cells[size_t(failed)].value));
                log_err("%s: %s", FN, flags == DO_TEST ? "SET TEST failure" : "SET failure");
                return ERROR;
            }
        }
        return OK;
    }
    if (op != MODIFY)
        return OK;
    // The false says that there is no row word, which puts the column at word 2 and the value at
    // word 3.
    if (modify_help(argc, argv, false, inband_columns, inband_columns_help, 3))
        return OK;
    if (argc < 4 || argv[3][0] == '\0')
        return CMD_printf("Modify: illegal number of parameters\n"), OK;
    int column = name_index(argv[2], inband_columns, 3);
    if (column < 0) {
        log_err("%s: MODIFY Illegal option %s", FN, argv[2]);
        return ERROR;
    }
    ETM_DEBUG(DEBUG_COMMANDS, "INBAND MGMT MODIFY: option=%s, val=%s\n\n", argv[2], argv[3]);
    uint32_t v = 0;
    // Parses by column: the two numbers through cos_word and the colour through its names. A
    // refusal has already logged its line when parsed is tested.
    bool parsed = column == 0   ? cos_word(argv[3], "Illegal VLAN %s", &v)
                  : column == 1 ? name_word(argv[3], colour_names, 2,
                                            "ENHANCED_TM_reg_prio_def_port_table_modify: COLOR - Illegal option %s", &v)
                                : cos_word(argv[3], "Illegal CoS %s", &v);
    if (!parsed)
        return ERROR;
    // Indexed by column, which name_index has kept within 0 to 2.
    const char *params[] = {INBAND_VLAN, INBAND_COLOUR, INBAND_COS};
    if (set_int(id, params[column], 1, v) != OK) {
        log_err("%s: MODIFY failure", FN);
        return ERROR;
    }
    return OK;
}

// Reads the columns one by one instead of in one condition, so that the log tells which of them
// failed. Title and heading are already printed by then.
int ENHANCED_TM_inband_mgmt_vlan_table_show(uint32_t id, int argc, char **argv)
{
    if (!show_one(argc, argv))
        return OK;
    // The colour's column is as wide as the CoS's.
    const std::initializer_list<int> widths = {10, 20, 20};
    print_title("classifier-hier2-inband-management-vlan-tbl");
    if (print_row("VLAN ID|Class of Service|Color", widths) != OK || print_row("_______|________|______", widths) != OK)
        return ERROR;
    uint32_t vlan = 0, cos = 0, colour = 0;
    if (get_int(id, INBAND_VLAN, 1, &vlan) != OK) {
        log_err("ENHANCED_TM_inband_mgmt_vlan_table_show: GET VLAN failure");
        return ERROR;
    }
    if (get_int(id, INBAND_COLOUR, 1, &colour) != OK) {
        log_err("ENHANCED_TM_inband_mgmt_vlan_table_show: GET color failure");
        return ERROR;
    }
    if (get_int(id, INBAND_COS, 1, &cos) != OK) {
        log_err("ENHANCED_TM_inband_mgmt_vlan_table_show: GET cos failure");
        return ERROR;
    }
    // The cells go out as VLAN, CoS and colour, which is not the order in which a set takes its
    // words.
    return print_row(format("%d|%d|%s", int(vlan), int(cos), colour_name(colour)), widths);
}

// ---------------------------------------------------------------------------------------
// QoS by service id (rows by service id, 1..255; parameter row = service id + 1)

const char *const service_columns[] = {"color", "cos", "validity", "name"};
// Parallel to service_columns. The name is at index 3 and is handled by the default case of the
// modify.
const char *const service_columns_help[] = {"Color value for the entry", "CoS value for the entry",
                                            "Validity value for the entry", "Service name"};

// Takes "set service cos colour validity name" and "modify service column value" with service ids
// 1 to 255. Parameter access adds one to the id, so service 1 is row 2 and service 255 is row 256.
// The debug and writer lines show that parameter row, not the id that was typed.
int ENHANCED_TM_classifier_hier2_qos_by_serviceid_table(uint32_t id, int argc, char **argv)
{
    static const char *const FN = "ENHANCED_TM_classifier_hier2_qos_by_serviceid_table";
    int op = operation(argc, argv, 2, "ENHANCED_TM_classifier_hier2_qos_by_serviceid_table: Unknown or missing option");
    int service = 0;
    if (op == SET) {
        if (prompt_help(argc, argv,
                        {"Please insert required service  (row)\n", "Please insert CoS\n", "Please insert Color\n",
                         "Please insert Validity\n", "Please insert service name\n"}))
            return OK;
        if (argc < 7)
            return CMD_printf("Set: illegal number of parameters\n"), OK;
        // The name is checked before the other words, so a bad name is reported first. It is a
        // single word of the line; what follows it is not stored.
        if (!service_name_fits(argv[6]))
            return ERROR;
        uint32_t cos = 0, colour = 0, validity = 0;
        if (!row_word(argv[2], 1, 255, &service) || !cos_word(argv[3], "Illegal cos %s", &cos) ||
            !name_word(argv[4], colour_names, 2, "ENHANCED_TM_classifier_hier2_qos_by_serviceid_table: SET color Illegal option %s", &colour) ||
            !name_word(argv[5], validity_names, 2, "ENHANCED_TM_classifier_hier2_qos_by_serviceid_table: SET validity Illegal option %s", &validity))
            return ERROR;
        int row = service + 1;
        ETM_DEBUG(DEBUG_COMMANDS, "SERVICE ID QOS SET: instance=%d, color=%s, cos=%d, validity=%s\n\n", row,
                  colour_names[colour], int(cos), validity_names[validity]);
        // The validity is part of the test pass here, so one vector serves both passes; the MAC,
        // UDP and known PDU sets hold theirs back until the full pass.
        std::vector<Cell> cells = {text_cell(SERVICE_NAME, row, argv[6]), int_cell(SERVICE_COLOUR, row, colour),
                                   int_cell(SERVICE_COS, row, cos), int_cell(SERVICE_VALIDITY, row, validity)};
        std::string writer = format("ENHANCED_TM_default_service_id_table_set: invalid parameters: [%d]: color=%d, "
                                    "cos=%d, validity=%d",
                                    row, int(colour), int(cos), int(validity));
        return two_passes(id, cells, cells, "ENHANCED_TM_classifier_hier2_qos_by_serviceid_table: SET TEST failure",
                          "ENHANCED_TM_classifier_hier2_qos_by_serviceid_table: SET failure", writer);
    }
    if (op != MODIFY)
        return OK;
    if (modify_help(argc, argv, true, service_columns, service_columns_help, 4))
        return OK;
    if (argc < 5 || argv[4][0] == '\0')
        return CMD_printf("Modify: illegal number of parameters\n"), OK;
    if (!row_word(argv[2], 1, 255, &service))
        return ERROR;
    int column = name_index(argv[3], service_columns, 4), row = service + 1;
    if (column < 0) {
        log_err("%s: SET Illegal option %s", FN, argv[3]);
        return ERROR;
    }
    ETM_DEBUG(DEBUG_COMMANDS, "SERVICE ID QOS MODIFY: instance=%d, option=%s, val=%s\n\n", row, argv[3], argv[4]);
    // A vector, because the name is a text cell and the other columns are numbers; the four
    // branches end in the same one-cell write.
    std::vector<Cell> cell;
    uint32_t v = 0;
    switch (column) {
    case 0:
        if (!name_word(argv[4], colour_names, 2, "ENHANCED_TM_qos_by_serviceid_table_modify: Illegal Color - %s", &v))
            return ERROR;
        cell.push_back(int_cell(SERVICE_COLOUR, row, v));
        break;
    case 1:
        if (!cos_word(argv[4], "ENHANCED_TM_qos_by_serviceid_table_modify: Illegal CoS - %s", &v))
            return ERROR;
        cell.push_back(int_cell(SERVICE_COS, row, v));
        break;
    case 2:
        if (!name_word(argv[4], validity_names, 2, "ENHANCED_TM_qos_by_serviceid_table_modify: Illegal Validity - %s", &v))
            return ERROR;
        cell.push_back(int_cell(SERVICE_VALIDITY, row, v));
        break;
    default:
        // The same check as in a set, so a modify can't store a name that would break the shown
        // table.
        if (!service_name_fits(argv[4]))
            return ERROR;
        cell.push_back(text_cell(SERVICE_NAME, row, argv[4]));
        break;
    }
    if (write_row(id, cell, DO_DEF) != OK) {
        log_err("%s: MODIFY failure", FN);
        return ERROR;
    }
    return OK;
}

// Loops over service ids and turns each into its parameter row, so the id printed is the one the
// edit command takes. Services that are not valid are shown too, with their validity as the last
// cell.
int show_services(uint32_t id, int argc, char **argv)
{
    static const char *const FN = "ENHANCED_TM_classifier_hier2_qos_by_serviceid_table";
    int first = 0, last = 0, result = OK;
    if (!show_rows(argc, argv, 1, 255, &first, &last, &result))
        return result;
    const std::initializer_list<int> widths = {20, 10, 10, 10, 10};
    print_title("classifier-hier2-serviceid-mapping-tbl");
    if (print_row("Service Name|ServiceId|Class of Service|Color|Validity", widths) != OK ||
        print_row("___________________|______|___________|___________|___________", widths) != OK)
        return ERROR;
    for (int service = first; service <= last; service++) {
        int row = service + 1;
        std::string name;
        uint32_t cos = 0, colour = 0, validity = 0;
        // The conditions run in order and stop at the first read that fails, whose column name
        // goes into the log line; null means that all four reads succeeded. The log gives the
        // parameter row, so row 8 there is service 7.
        const char *failed = get_text(id, SERVICE_NAME, row, &name) != OK        ? "NAME"
                             : get_int(id, SERVICE_COS, row, &cos) != OK         ? "COS"
                             : get_int(id, SERVICE_COLOUR, row, &colour) != OK   ? "COLOR"
                             : get_int(id, SERVICE_VALIDITY, row, &validity) != OK ? "VALIDITY"
                                                                                   : nullptr;
        if (failed != nullptr) {
            log_err("%s GET ETM_CLASSIFIER_HIER2_QOS_BY_SERVICEID_TABLE_%s[%d] failure", FN, failed, row);
            return ERROR;
        }
        if (print_row(format("%s|%d|%d|%s|%s", name.c_str(), service, int(cos), colour_name(colour),
                             validity_name(validity)),
                      widths) != OK)
            return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// VLAN to service id

const char *const vlan_columns[] = {"service-id"};
// There is one column, yet a modify still has to name it: "modify 10 service-id 7".
const char *const vlan_columns_help[] = {"Service Id per Vlan"};

// Maps VLANs 1 to 4090 to a service id. The VLAN number is the parameter row itself, without the
// offset that service ids and CoS values need. The service id is checked here only for being a
// number; whether it is acceptable is left to the engine.
int ENHANCED_TM_classifier_hier2_vlan_to_serviceid_table(uint32_t id, int argc, char **argv)
{
    static const char *const FN = "ENHANCED_TM_classifier_hier2_vlan_to_serviceid_table";
    int op = operation(argc, argv, 2, "ENHANCED_TM_classifier_hier2_vlan_to_serviceid_table: Unknown or missing option");
    int vlan = 0;
    uint32_t service = 0;
    if (op == SET) {
        if (prompt_help(argc, argv, {"Please insert required VLAN (row)\n", "Please insert Service ID  \n"}))
            return OK;
        if (argc < 4)
            return CMD_printf("Set: illegal number of parameters\n"), OK;
        if (!row_word(argv[2], 1, 4090, &vlan) || !cos_word(argv[3], "Illegal service id %s", &service))
            return ERROR;
        std::vector<Cell> cell = {int_cell(VLAN_SERVICE, vlan, service)};
        // One cell serves both passes. The test pass still has a use with a single column: a
        // refused service id is logged as a test failure and the full pass is not tried.
        return two_passes(id, cell, cell, "ENHANCED_TM_classifier_hier2_vlan_to_serviceid_table: SET TEST failure",
                          "ENHANCED_TM_classifier_hier2_vlan_to_serviceid_table: SET failure",
                          format("ENHANCED_TM_vlan_to_serviceid_table_set: ETM_CLASSIFIER_HIER2_VLAN_TO_SERVICEID_TABLE_"
                                 "SERVICEID[%d] set to %d failure: ",
                                 vlan, int(service)));
    }
    if (op != MODIFY)
        return OK;
    if (modify_help(argc, argv, true, vlan_columns, vlan_columns_help, 1))
        return OK;
    if (argc < 5 || argv[4][0] == '\0')
        return CMD_printf("Modify: illegal number of parameters\n"), OK;
    if (!row_word(argv[2], 1, 4090, &vlan))
        return ERROR;
    // With one column the index has no use; the search only catches a wrong word.
    if (name_index(argv[3], vlan_columns, 1) < 0) {
        log_err("%s: MODIFY Illegal option %s", FN, argv[3]);
        return ERROR;
    }
    ETM_DEBUG(DEBUG_COMMANDS, "VLAN to SERVICEID MODIFY: instance=%d, option=%s, val=%s\n\n", vlan, argv[3], argv[4]);
    if (!cos_word(argv[4], "Illegal service id %s", &service))
        return ERROR;
    if (set_int(id, VLAN_SERVICE, vlan, service) != OK) {
        log_err("%s: MODIFY failure", FN);
        return ERROR;
    }
    return OK;
}

// Joins two tables: the VLAN's row gives the service id, and the service table gives that
// service's name. It reads its row word itself instead of calling show_rows, so a bad one gets
// this command's own log line. No title is printed above the heading.
int ENHANCED_TM_vlan_to_serviceid_table_show(uint32_t id, int argc, char **argv)
{
    argc = without_trailing_blank(argc, argv);
    if (argc > 1 && is_help(argv[1]))
        return CMD_printf("%s", SHOW_HELP), OK;
    if (last_is_help(argc, argv))
        return CMD_printf("<cr>\n"), OK;
    int first = 1, last = 4090;
    if (argc > 1 && argv[1][0] != '\0') {
        uint32_t v = 0;
        // v is unsigned, so a number too large for an int is refused by the upper bound before the
        // cast. The lower bound refuses 0.
        if (!decimal_word(argv[1], &v) || v < 1 || v > 4090) {
            log_err("ENHANCED_TM_vlan_to_serviceid_table_show: Illegal instance %s", argv[1]);
            return ERROR;
        }
        first = last = int(v);
    }
    const std::initializer_list<int> widths = {10, 20, 10};
    if (print_row("VLAN Id|Service Name|Service Id", widths) != OK ||
        print_row("__________|__________|__________", widths) != OK)
        return ERROR;
    for (int vlan = first; vlan <= last; vlan++) {
        uint32_t service = 0;
        std::string name;
        // The order matters: the first read supplies the service id that the second turns into a
        // row. VLAN 10 mapped to service 7 reads the name at row 8. If either read fails, the show
        // ends with ERROR.
        if (get_int(id, VLAN_SERVICE, vlan, &service) != OK || get_text(id, SERVICE_NAME, int(service) + 1, &name) != OK) {
            log_err("ENHANCED_TM_vlan_to_serviceid_table_show: service id get failure for instance %d", vlan);
            return ERROR;
        }
        if (print_row(format("%d|%s|%d", vlan, name.c_str(), int(service)), widths) != OK)
            return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// CoS to queue (rows by CoS 0..7; parameter row = CoS + 1)

int ENHANCED_TM_classifier_cos_to_queue_table(uint32_t id, int argc, char **argv)
{
    // With a count of 1 only "set" is known, so "modify" and "remove" both get the unknown-option
    // text.
    int op = operation(argc, argv, 1, "ENHANCED_TM_classifier_cos_to_queue_table: Unknown or missing option");
    if (op != SET)
        return OK;
    if (prompt_help(argc, argv, {"Please insert required instance (CoS)\n", "Please insert Queue#\n"}))
        return OK;
    if (argc < 4)
        return CMD_printf("Set: illegal number of parameters\n"), OK;
    int cos = 0;
    uint32_t queue = 0;
    // The row word is the CoS and the cell is one higher: CoS 0 goes to row 1 and CoS 7 to row 8.
    if (!row_word(argv[2], 0, 7, &cos) || !cos_word(argv[3], "Illegal queue %s", &queue))
        return ERROR;
    // The full set notifies the ESS, which maps its own queues by it.
    std::vector<Cell> cell = {int_cell(COS_QUEUE, cos + 1, queue)};
    // The empty last argument means that there is no writer's line, so a failed full pass logs the
    // SET failure text alone.
    return two_passes(id, cell, cell, "ENHANCED_TM_classifier_cos_to_queue_table: SET TEST failure",
                      "ENHANCED_TM_classifier_cos_to_queue_table: SET failure", "");
}

// Here the row word is the parameter row, 1 to 8, while the edit command takes the CoS itself: a
// row word of 3 prints CoS 2.
int show_cos_to_queue(uint32_t id, int argc, char **argv)
{
    int first = 0, last = 0, result = OK;
    if (!show_rows(argc, argv, 1, 8, &first, &last, &result))
        return result;
    const std::initializer_list<int> widths = {10, 10};
    print_title("classifier-cos-to-queue-tbl");
    if (print_row("Class of Service|Queue", widths) != OK || print_row("________|_______", widths) != OK)
        return ERROR;
    for (int row = first; row <= last; row++) {
        uint32_t queue = 0;
        if (get_int(id, COS_QUEUE, row, &queue) != OK) {
            log_err("ENHANCED_TM_classifier_cos_to_queue_table: SHOW failure for instance %d", row);
            return ERROR;
        }
        if (print_row(format("%d|%d", row - 1, int(queue)), widths) != OK)
            return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Service id to policer (rows by service id 0..255; parameter row = service id + 1). The
// sequences keep the usage maps right while a service moves from one policer block to
// another: the new policer is tried and stored in memory alone so that the per-CoS test
// sees it, then the old block is released before the new one is taken.

const char *const policer_columns[] = {"policer-id", "policer-per-cos"};
// Parallel to policer_columns; the modify takes index 1 as the per-CoS switch and index 0 as the
// policer.
const char *const policer_columns_help[] = {"Policer ID for the selected Service",
                                            "Policer per CoS - 8 policers (one for each CoS) for the selected Service"};

// Sets both columns of a service that may already hold a policer block. It first tries the new
// pair with memory writes and puts the old policer back; then it writes in full in three steps:
// release, new policer, new per-CoS. Moving from policer 8 to 16 with per-CoS on, the row goes
// from 8/on through 8/off and 16/off to 16/on.
int policer_set_sequence(ENTITY_ID id, int row, uint32_t policer, uint32_t per_cos)
{
    static const char *const FN = "ENHANCED_TM_classifier_serviceid_to_policer_table";
    // Held until the function returns, so the direct DM calls, including the one that puts the old
    // policer back after a failed test, are made while it exists.
    Privileged privileged;
    uint32_t old = 0;
    // The old policer is kept because it has to go back into memory on both paths, after a failed
    // per-CoS test and before the release.
    if (DM_IntGetByName(id, POLICER, row, &old, DO_DEF) != OK) {
        log_err("%s: GET ETM_CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER [%d] failure", FN, row);
        return ERROR;
    }
    // Tests the new policer while the old one is still stored, so a refusal here returns with
    // nothing to put back.
    if (DM_IntSetByName(id, POLICER, row, policer, DO_TEST) != OK) {
        log_err("%s:ETM_CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER Set DO_TEST failure", FN);
        return ERROR;
    }
    // The per-CoS test looks at the policer stored in the row. Without this step it would judge
    // the new per-CoS value against the old policer.
    if (DM_IntSetByName(id, POLICER, row, policer, DO_MEM) != OK) {
        log_err("%s:ETM_CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER Set DO_MEM failure", FN);
        return ERROR;
    }
    // A per-CoS value that doesn't go with the new policer stops here, and so does the 2 given for
    // an unknown word. The row's memory already holds the new policer by now, so the old one is
    // put back before returning.
    if (DM_IntSetByName(id, PER_COS, row, per_cos, DO_TEST) != OK) {
        log_err("%s:ETM_CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_PER_COS Set DO_TEST failure", FN);
        DM_IntSetByName(id, POLICER, row, old, DO_MEM);
        return ERROR;
    }
    // The old policer goes back after a successful test too. The release below works on the
    // policer stored in the row, and with the new number there it would release the wrong block.
    if (DM_IntSetByName(id, POLICER, row, old, DO_MEM) != OK) {
        log_err("%s:ETM_CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER Set DO_MEM failure", FN);
        return ERROR;
    }
    // Turning per-CoS off with a full set releases the old block. It runs in the same way when
    // per-CoS was off already.
    if (DM_IntSetByName(id, PER_COS, row, 0, DO_DEF) != OK) {
        log_err("%s:ETM_CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_PER_COS Set DO_DEF failure", FN);
        return ERROR;
    }
    // The policer changes while per-CoS is off, at a moment when the service holds no per-CoS
    // block.
    if (DM_IntSetByName(id, POLICER, row, policer, DO_DEF) != OK) {
        log_err("%s:ETM_CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER Set DO_DEF failure", FN);
        return ERROR;
    }
    // Takes the new block when per_cos is 1. It has to follow the policer's full write, or it
    // would work with the old number.
    if (DM_IntSetByName(id, PER_COS, row, per_cos, DO_DEF) != OK) {
        log_err("%s:ETM_CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_PER_COS Set DO_DEF failure", FN);
        return ERROR;
    }
    return OK;
}

// Changes the policer alone and keeps the service's per-CoS setting. The course is that of
// policer_set_sequence, but where that one writes a given per-CoS value this one calls
// DM_SetParamSelf, which takes no value and works with the one the row has.
int policer_modify_sequence(ENTITY_ID id, int row, uint32_t policer)
{
    static const char *const FN = "ENHANCED_TM_serviceid_to_policer_table_modify";
    Privileged privileged;
    uint32_t old = 0;
    if (DM_IntGetByName(id, POLICER, row, &old, DO_DEF) != OK) {
        log_err("%s: GET ETM_CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER [%d] failure", FN, row);
        return ERROR;
    }
    // As in the set, the old policer is still stored during this test, so a refusal needs no undo.
    if (DM_IntSetByName(id, POLICER, row, policer, DO_TEST) != OK) {
        log_err("%s:ETM_CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER Set DO_TEST failure", FN);
        return ERROR;
    }
    // The per-CoS test that follows has to see the new policer together with the row's present
    // per-CoS setting.
    if (DM_IntSetByName(id, POLICER, row, policer, DO_MEM) != OK) {
        log_err("%s:ETM_CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER Set DO_MEM failure", FN);
        return ERROR;
    }
    // While the old block is still marked, a per-CoS service cannot take an overlapping one.
    if (DM_SetParamSelf(id, PER_COS, row, DO_TEST) != OK) {
        log_err("%s:ETM_CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_PER_COS Set DO_TEST failure", FN);
        // The refused policer must not stay in the row's memory, so the old one goes back before
        // the error is returned.
        DM_IntSetByName(id, POLICER, row, old, DO_MEM);
        return ERROR;
    }
    // The old number has to be in the row again before the release, which finds the old block by
    // it.
    if (DM_IntSetByName(id, POLICER, row, old, DO_MEM) != OK) {
        log_err("%s:ETM_CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER Set DO_MEM failure", FN);
        return ERROR;
    }
    // DO_HOOK stands where the set has DO_DEF. The set has a per-CoS value to write at the end;
    // this function has none and finishes by setting the column from its own value, which a stored
    // 0 would have replaced.
    if (DM_IntSetByName(id, PER_COS, row, 0, DO_HOOK) != OK) {
        log_err("ENHANCED_TM_classifier_serviceid_to_policer_table:ETM_CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_"
                "PER_COS Set DO_DEF failure");
        return ERROR;
    }
    // Comes after the release of the old block and before the new one is taken, the same order as
    // in the set.
    if (DM_IntSetByName(id, POLICER, row, policer, DO_DEF) != OK) {
        log_err("%s:ETM_CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER Set DO_DEF failure", FN);
        return ERROR;
    }
    // Takes the block for the new policer if the service has per-CoS on. Moving from policer 8 to
    // 16 with it on, the row ends as 16/on without the caller naming the per-CoS setting.
    if (DM_SetParamSelf(id, PER_COS, row, DO_DEF) != OK) {
        log_err("%s:ETM_CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_PER_COS Set DO_DEF failure", FN);
        return ERROR;
    }
    return OK;
}

// Takes "set service policer per-cos" and "modify service column value" with service ids 0 to 255,
// kept in rows 1 to 256. A change of policer goes through one of the two sequences above; a change
// of per-CoS alone is a plain write, since the policer number stays the same.
int ENHANCED_TM_classifier_serviceid_to_policer_table(uint32_t id, int argc, char **argv)
{
    static const char *const FN = "ENHANCED_TM_classifier_serviceid_to_policer_table";
    int op = operation(argc, argv, 2, "ENHANCED_TM_classifier_serviceid_to_policer_table: Unknown or missing option");
    int service = 0;
    if (op == SET) {
        if (prompt_help(argc, argv,
                        {ROW_PROMPT, "Please insert Policer ID\n", "Please insert Policer Per CoS value\n"}))
            return OK;
        if (argc < 5)
            return CMD_printf("Set: illegal number of parameters\n"), OK;
        uint32_t policer = 0;
        if (!row_word(argv[2], 0, 255, &service) || !cos_word(argv[3], "Illegal policer id %s", &policer))
            return ERROR;
        // An unknown per-CoS word is left to the per-CoS test to refuse.
        int per_cos = name_index(argv[4], per_cos_names, 2);
        ETM_DEBUG(DEBUG_COMMANDS, "SERVICE_TO_POLICER SET: instance=%d, policer#=%d\n\n", service + 1, int(policer));
        // An unknown word becomes 2, so the sequence carries it to the per-CoS test and puts the
        // old policer back when that refuses it. Passing 0 or 1 instead would store off or on for
        // a word that is neither.
        return policer_set_sequence(id, service + 1, policer, per_cos < 0 ? 2u : uint32_t(per_cos));
    }
    if (op != MODIFY)
        return OK;
    if (modify_help(argc, argv, true, policer_columns, policer_columns_help, 2))
        return OK;
    if (argc < 5 || argv[4][0] == '\0')
        return CMD_printf("Modify: illegal number of parameters\n"), OK;
    if (!row_word(argv[2], 0, 255, &service))
        return ERROR;
    int column = name_index(argv[3], policer_columns, 2), row = service + 1;
    if (column < 0) {
        log_err("%s: MODIFY Illegal option %s", FN, argv[3]);
        return ERROR;
    }
    ETM_DEBUG(DEBUG_COMMANDS, "Service to Policer MODIFY: instance=%d, option=%s, val=%s\n\n", row, argv[3], argv[4]);
    uint32_t v = 0;
    // rc gathers the outcome of either column, so the closing line with row, column and value is
    // written in one place. A value that can't be parsed returns earlier with its own line.
    int rc = OK;
    if (column == 1) {
        if (!name_word(argv[4], per_cos_names, 2, "ENHANCED_TM_serviceid_to_policer_table_modify: Policer per CoS - Illegal option %s", &v))
            return ERROR;
        if (set_int(id, PER_COS, row, v) != OK) {
            log_err("ENHANCED_TM_serviceid_to_policer_table_modify:ETM_CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER "
                    "Set DO_DEF failure");
            rc = ERROR;
        }
    } else {
        if (!cos_word(argv[4], "ENHANCED_TM_serviceid_to_policer_table_modify: Illegal PolicerId %s", &v))
            return ERROR;
        rc = policer_modify_sequence(id, row, v);
    }
    if (rc != OK)
        log_err("%s: MODIFY failure, instance=%d, option=%s, val=%s", FN, row, argv[3], argv[4]);
    return rc;
}

// The row word is a service id and the cells are read one row higher: "5" reads row 6. The log
// lines give that parameter row, while the printed line gives the id.
int ENHANCED_TM_serviceid_to_policer_table_show(uint32_t id, int argc, char **argv)
{
    int first = 0, last = 0, result = OK;
    if (!show_rows(argc, argv, 1, 255, &first, &last, &result))
        return result;
    const std::initializer_list<int> widths = {20, 20, 20};
    print_title("classifier-serviceid-to-policer-tbl");
    if (print_row("Service ID|Policer ID|Policer per CoS", widths) != OK ||
        print_row("_____________|_____________|_____________", widths) != OK)
        return ERROR;
    for (int service = first; service <= last; service++) {
        uint32_t policer = 0, per_cos = 0;
        if (get_int(id, POLICER, service + 1, &policer) != OK) {
            log_err("ENHANCED_TM_serviceid_to_policer_table_show: GET ETM_CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER "
                    "[%d] failure",
                    service + 1);
            return ERROR;
        }
        if (get_int(id, PER_COS, service + 1, &per_cos) != OK) {
            log_err("ENHANCED_TM_serviceid_to_policer_table_show: GET ETM_CLASSIFIER_SERVICEID_TO_POLICER_TABLE_POLICER_"
                    "PER_COS [%d] failure",
                    service + 1);
            return ERROR;
        }
        // Only 1 is shown as on; any other stored value reads as off.
        if (print_row(format("%d|%d|%s", service, int(policer), per_cos == 1 ? "on" : "off"), widths) != OK)
            return ERROR;
    }
    return OK;
}

// ---------------------------------------------------------------------------------------
// Completion: the list for the word being typed, by the operation and column before it.

struct ValueList {
    // Compared with the typed column word after "modify". The lists for a set are chosen by
    // position and don't use it.
    const char *column;
    // Points to a static list of words and doesn't own it; count tells its length.
    const char *const *words;
    int count;
};
struct Completion {
    // How many of op_words are offered, which is the same count the command gives to operation().
    int ops;
    // It is 3 with a row word and 2 without, as in modify_help.
    int column_word;  // the column's position after "modify" (0: no modify)
    const char *const *columns;
    int column_count;
    // The lists for a modify's value, found by column name. A column without an entry gets no
    // offer for its value.
    std::initializer_list<ValueList> modify_values;
    // Positions count the command's own name as 0: in a MAC set, the row, address and CoS are
    // words 2 to 4 and the colour is word 5.
    std::initializer_list<std::pair<int, ValueList>> set_values;  // position and list
};

// The word being typed is the last one, so its position is argc - 1. Position 1 is the operation;
// after that the operation already typed decides, by column name for a modify and by position for
// a set. ERROR means that there is nothing to offer, as for a row number or after "remove". state
// and option are only passed on to CMD_CompleteFromList.
int complete(const Completion &c, int argc, char **argv, int *state, char *option)
{
    int position = argc - 1;
    if (position == 1)
        return CMD_CompleteFromList(state, option, op_words, c.ops);
    if (position < 2)
        return ERROR;
    // A column_word of 0 turns this branch off, so the null column list of CoS to queue is not
    // used.
    if (c.column_word > 0 && stands_for(argv[1], "modify")) {
        if (position == c.column_word)
            return CMD_CompleteFromList(state, option, c.columns, c.column_count);
        // The column is already typed, one word back, and selects the list for its value.
        if (position == c.column_word + 1)
            for (const ValueList &v : c.modify_values)
                if (stands_for(argv[c.column_word], v.column))
                    return CMD_CompleteFromList(state, option, v.words, v.count);
        return ERROR;
    }
    if (stands_for(argv[1], "set"))
        for (const auto &[at, v] : c.set_values)
            if (position == at)
                return CMD_CompleteFromList(state, option, v.words, v.count);
    return ERROR;
}

// The words offered in a UDP set; not-valid is left out, though the command accepts it. Their
// indexes are one lower than in udp_validity_names, so this list is for completion and not for
// parsing.
const char *const udp_set_validities[] = {"source-valid", "destination-valid", "source-destination-valid"};
// One entry serves both uses: after "modify" its column name is compared, and in a set only its
// position in the line counts.
const ValueList colours = {"color", colour_names, 2};
const ValueList validities = {"validity", validity_names, 2};

// The 5 is the colour's place in "set row mac cos colour", so a change in a set's word order has
// to be repeated in these numbers. The braces build a temporary that lasts until complete()
// returns, and complete() keeps nothing of it.
int complete_mac(uint32_t, int argc, char **argv, int *state, char *option)
{
    return complete({3, 3, mac_columns, 3, {colours}, {{5, colours}}}, argc, argv, state, option);
}
// Validity at word 5 and colour at word 7 follow the UDP set, where the CoS stands between them.
// After "modify", only the color column has a list.
int complete_udp(uint32_t, int argc, char **argv, int *state, char *option)
{
    return complete({3, 3, udp_columns, 5, {colours}, {{5, {"", udp_set_validities, 3}}, {7, colours}}}, argc, argv,
                    state, option);
}
// A set offers valid before not-valid, while a modify of the validity column uses the order of the
// stored values.
int complete_pdu(uint32_t, int argc, char **argv, int *state, char *option)
{
    return complete({2, 3, pdu_columns, 3, {colours, validities}, {{4, colours}, {5, {"", validity_completion, 2}}}},
                    argc, argv, state, option);
}
// There is no row word here, so the column of a modify is word 2, and the colour of a set is word
// 3, after the VLAN.
int complete_inband(uint32_t, int argc, char **argv, int *state, char *option)
{
    return complete({2, 2, inband_columns, 3, {colours}, {{3, colours}}}, argc, argv, state, option);
}
// The colour is word 4 and the validity word 5 of a set; the name at word 6 is free text and gets
// no list.
int complete_services(uint32_t, int argc, char **argv, int *state, char *option)
{
    return complete({2, 3, service_columns, 4, {colours, validities}, {{4, colours}, {5, validities}}}, argc, argv,
                    state, option);
}
// Only the operation and the column name are completed, since VLANs and service ids are numbers.
int complete_vlans(uint32_t, int argc, char **argv, int *state, char *option)
{
    return complete({2, 3, vlan_columns, 1, {}, {}}, argc, argv, state, option);
}
// Serves the p-bit, MPLS and DSCP commands, which share the word order "set row cos colour".
int complete_level3(uint32_t, int argc, char **argv, int *state, char *option)
{
    return complete({2, 3, level3_columns, 2, {colours}, {{4, colours}}}, argc, argv, state, option);
}
// The same columns without a row word: "set cos colour" has the colour at word 3, and a modify's
// column is word 2.
int complete_port(uint32_t, int argc, char **argv, int *state, char *option)
{
    return complete({2, 2, level3_columns, 2, {colours}, {{3, colours}}}, argc, argv, state, option);
}
// Offers "set" alone; the 0 switches the modify part off, and a set's row and queue are numbers.
int complete_cos_to_queue(uint32_t, int argc, char **argv, int *state, char *option)
{
    return complete({1, 0, nullptr, 0, {}, {}}, argc, argv, state, option);
}
// The words off and on are offered for the policer-per-cos column and at word 4 of a set; the
// policer id is a number and gets no list.
int complete_policers(uint32_t, int argc, char **argv, int *state, char *option)
{
    const ValueList per_cos = {"policer-per-cos", per_cos_names, 2};
    return complete({2, 3, policer_columns, 2, {per_cos}, {{4, per_cos}}}, argc, argv, state, option);
}

// ---------------------------------------------------------------------------------------
// Registration, in the command table's order

constexpr uint32_t EDIT = 0x8200, SHOW = 0x2000;

// An entry gives an edit command its completion function and a show command a null one. EDIT goes
// with the functions that write and SHOW with those that only present, so a new command takes the
// word that fits what its function does.
const MK_COMMAND level1_commands[] = {
    {"classifier-hier1-qos-by-mac-tbl", "Classifier hierarchy level 1 classification by MAC Adress table",
     OPERATOR_LVL, EDIT, ENHANCED_TM_classifier_hier1_qos_by_mac_table, complete_mac},
    {"show-classifier-hier1-qos-by-mac-tbl",
     "Presentation of classifier hierarchy level 1 classification by MAC Adress table", OPERATOR_LVL, SHOW, show_mac,
     nullptr},
    {"classifier-hier1-qos-by-udp-ports-tbl",
     "Classifier hierarchy level 1 classification by UDP source / des. ports table", OPERATOR_LVL, EDIT,
     ENHANCED_TM_classifier_hier1_qos_by_udp_table, complete_udp},
    {"show-classifier-hier1-qos-by-udp-ports-tbl",
     "Presentation of classifier hierarchy level 1 classification by UDP source des. ports table", OPERATOR_LVL, SHOW,
     show_udp, nullptr},
    {"classifier-hier1-qos-by-known-pdus-tbl", "Classifier hierarchy level 1 classification for known PDUs table",
     OPERATOR_LVL, EDIT, ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table, complete_pdu},
    {"show-classifier-hier1-qos-by-known-pdus-tbl",
     "Presentation of classifier hierarchy level 1 classification for known PDUs table", OPERATOR_LVL, SHOW, show_pdu,
     nullptr},
    {"classifier-hier2-inband-management-vlan-tbl",
     "Classifier hierarchy level 2 classification for Inband Management VLAN", OPERATOR_LVL, EDIT,
     ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table, complete_inband},
    {"show-classifier-hier2-inband-management-vlan-tbl",
     "Presentation of classifier hierarchy level 2 classification for Inband Management VLAN", OPERATOR_LVL, SHOW,
     ENHANCED_TM_inband_mgmt_vlan_table_show, nullptr},
};
// Kept apart from the level 1 and level 3 commands, since a group carries one flag for all of its
// entries; this group and the policers have it set.
const MK_COMMAND service_commands[] = {
    {"classifier-hier2-serviceid-mapping-tbl", "Classifier mapping of serviceidId to CoS / color", OPERATOR_LVL, EDIT,
     ENHANCED_TM_classifier_hier2_qos_by_serviceid_table, complete_services},
    {"show-classifier-hier2-serviceid-mapping-tbl", "Presentation of classifier mapping of serviceidId to CoS / color",
     OPERATOR_LVL, SHOW, show_services, nullptr},
    {"classifier-vlan-to-serviceid-tbl", "Classifier hierarchy level 2 mapping of VLAN to serviceidId", OPERATOR_LVL,
     EDIT, ENHANCED_TM_classifier_hier2_vlan_to_serviceid_table, complete_vlans},
    {"show-classifier-vlan-to-serviceid-tbl", "Presentation of classifier hierarchy level 2 mappingof VLAN to serviceidId",
     OPERATOR_LVL, SHOW, ENHANCED_TM_vlan_to_serviceid_table_show, nullptr},
};
// Three of the edit commands share complete_level3; the default port has its own completion
// because it takes no row word. The CoS to queue commands belong to this group as well.
const MK_COMMAND level3_commands[] = {
    {"classifier-hier3-reg-prio-by-vlan-pbits-tbl", "Classifier hierarchy level 3 - regular prioritization by VLAN Pbits",
     OPERATOR_LVL, EDIT, ENHANCED_TM_classifier_hier3_reg_prio_vlan_pbits_table, complete_level3},
    {"show-classifier-hier3-reg-prio-by-vlan-pbits-tbl",
     "Presentation of classifier hierarchy level 3 - regular prioritization by VLAN Pbits", OPERATOR_LVL, SHOW,
     show_pbits, nullptr},
    {"classifier-hier3-reg-prio-by-mpls-tbl", "Classifier hierarchy level 3 - regular prioritization by MPLS tag",
     OPERATOR_LVL, EDIT, ENHANCED_TM_classifier_hier3_reg_prio_mpls_table, complete_level3},
    {"show-classifier-hier3-reg-prio-by-mpls-tbl",
     "Presentation of classifier hierarchy level 3 - regular prioritization by MPLS tag", OPERATOR_LVL, SHOW, show_mpls,
     nullptr},
    {"classifier-hier3-reg-prio-by-dscp-tbl", "Classifier hierarchy level 3 - regular prioritization by DSCP tag",
     OPERATOR_LVL, EDIT, ENHANCED_TM_classifier_hier3_reg_prio_dscp_table, complete_level3},
    {"show-classifier-hier3-reg-prio-by-dscp-tbl",
     "Presentation of classifier hierarchy level 3 - regular prioritization by DSCP tag", OPERATOR_LVL, SHOW, show_dscp,
     nullptr},
    {"classifier-hier3-reg-prio-by-def-port-tbl", "Classifier hierarchy level 3 - regular prioritization by default port",
     OPERATOR_LVL, EDIT, ENHANCED_TM_classifier_hier3_reg_prio_default_port_table, complete_port},
    {"show-classifier-hier3-reg-prio-by-def-port-tbl",
     "Presentation of classifier hierarchy level 3 - regular prioritization by default port", OPERATOR_LVL, SHOW,
     show_port, nullptr},
    {"classifier-cos-to-queue-tbl", "Classifier Class of Service to Queue mapping", OPERATOR_LVL, EDIT,
     ENHANCED_TM_classifier_cos_to_queue_table, complete_cos_to_queue},
    {"show-classifier-cos-to-queue-tbl", "Presentation of classifier Class of Service to Queue mapping table",
     OPERATOR_LVL, SHOW, show_cos_to_queue, nullptr},
};
// Comes after the level 3 commands but has the same flag as the service commands, so it can't be
// joined to either without changing the order or the flag.
const MK_COMMAND policer_commands[] = {
    {"classifier-serviceid-to-policer-tbl", "Classifier service Id to Policer mapping", OPERATOR_LVL, EDIT,
     ENHANCED_TM_classifier_serviceid_to_policer_table, complete_policers},
    {"show-classifier-serviceid-to-policer-tbl", "Presentation of classifier service Id to Policer mapping table",
     OPERATOR_LVL, SHOW, ENHANCED_TM_serviceid_to_policer_table_show, nullptr},
};

}  // namespace

namespace etm {

// Hands out the four arrays in registration order. They are static constants, so they outlive the
// returned vector. A command moved to another array gets that group's flag and another place in
// the command table.
std::vector<CommandGroup> classifier_commands()
{
    return {{level1_commands, false}, {service_commands, true}, {level3_commands, false}, {policer_commands, true}};
}

}  // namespace etm
