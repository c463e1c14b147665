// The commands that edit and show the traffic manager's egress settings as tables: queue
// sizes, policers (R3+ boards), WRED thresholds, the priority remarking, the scheduler and
// the shaper. A row's words are all checked before anything is written; the row is then
// validated by the engine's test pass and written column by column.
#include "Enhanced_TM/enhanced_tm_table_words.h"

#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/log.h"

#include <cstring>
#include <string>
#include <vector>

using namespace etm;

namespace {

// The index is the sub-command's number in cfg_command: 0 for set, 1 for modify. A table with one
// column passes a count of 1 instead of 2, which cuts modify off the end of the list, so set has
// to stay first.
const char *const sub_words[] = {"set", "modify"};
const char *const sub_help[] = {"Set entire entry (row)", "Modify single value (row, column)"};
// The stored value is the index plus 2, so "enable" is written as 2 and "disable" as 3. Swapping
// the names would break cell_of as well as the comparisons with 2 in admin_word and in the shows.
const char *const admin_names[] = {"enable", "disable"};
const char *const mode_names[] = {"color-blind", "color-aware"};
// The index of a name is the value written, and the list is not sorted by size: "0.25Mbit" is 5
// and "3Mbit" is 6. Sorting it, or inserting a name in the middle, would change what the words
// after that point write. The count 8 is repeated in cell_of and complete_table.
const char *const size_names[] = {"0Mbit", "0.5Mbit", "1Mbit", "2Mbit", "4Mbit", "0.25Mbit", "3Mbit", "3.5Mbit"};
const char *const ROW_PROMPT = "Please insert required instance (row)\n";
const char *const SHOW_HELP = "show <i>: presents i-th row\nshow presents the entire table\n";
constexpr int NAME_SIZE = 256;

// A null word counts as no help request, since strcmp must not be given a null pointer. The word
// has to match in full.
bool is_help(const char *word) { return word != nullptr && std::strcmp(word, "--help") == 0; }

// What a column's word is: a decimal, one of two names (stored as 2 and 3 for the admins,
// 0 and 1 for the colour modes), a queue size's name, a text, or a text the parameter's
// viewer converts.
enum class Kind { NUMBER, ADMIN, MODE, SIZE, NAME, VIEWED };

// One editable column. Set finds it by its place in the row and modify by its option word. The two
// error texts are used as format strings with the refused word as their argument, so a text that
// is present needs exactly one %s. They are null where cell_of has no use for them, as with the
// policer's name, which brings its own messages.
struct Column {
    const char *option;  // the modify's word
    const char *help;
    const char *param;
    // Decides how cell_of reads the word and whether complete_table has words to offer for it.
    Kind kind;
    const char *prompt;        // in set
    const char *set_error;     // a bad word in set (none: the text is left to the viewer)
    const char *modify_error;  // a bad word in modify
};

// A row's lines from its cells in the order of set's words: the set's debug line and the
// row writer's own failure line (none for the queue sizes).
using RowLine = std::string (*)(int instance, const std::vector<Cell> &cells);

// What differs from table to table, so that cfg_command and complete_table can serve all six from
// the same code. Two orders live side by side here: the order in which the words are typed, and
// the order in which the cells are handed to write_cells.
struct CfgTable {
    const char *edit;
    // The highest row a user can type; rows are counted from 1.
    int rows;
    // The policers use 1, so row 1 is instance 2 and row 255 is instance 256; the other tables use
    // 0. The debug and failure lines of the edits print the instance, not the row that was typed.
    int offset;  // instance = row + offset
    std::vector<Column> columns;  // in the order of set's words
    // Indexes into columns. A column left out here would have its word checked but not written.
    // For the shapers, {0, 2, 1, 3} hands over admin, cbs, cir and then line compensation.
    std::vector<int> writer;      // the columns in the row writer's order
    // illegal_option is a format string with one %s for the option typed; the others are printed
    // as plain text. A null test_failure does more than leave out a message: it makes cfg_command
    // skip the test pass for that table.
    const char *unknown, *illegal_option, *modify_failure, *test_failure, *set_failure;
    const char *modify_debug_name;  // "POLICER", "WRED"...
    // Both receive the cells in the order of set's words, whatever writer says, so the indexes in
    // their bodies are those of columns. A null writer_line leaves the general failure line on its
    // own.
    RowLine set_line, writer_line;
};

// The cast matches the %d with which the row lines print the value.
int num(const std::vector<Cell> &cells, size_t k) { return int(cells[k].value); }
// A value other than 2 reads as "disable"; cell_of gives an admin cell either 2 or 3.
const char *admin_word(const std::vector<Cell> &cells, size_t k) { return cells[k].value == 2 ? "enable" : "disable"; }
const char *mode_word(const std::vector<Cell> &cells, size_t k) { return mode_names[cells[k].value == 1 ? 1 : 0]; }
// The pointer belongs to the cell's own string, so it is good only while the cells live unchanged.
// The row lines use it within a single format call.
const char *text_of(const std::vector<Cell> &cells, size_t k) { return cells[k].text.c_str(); }

// A policer's name is one field of the shown rows and goes to the shell's terminal.
bool name_fits(const char *name)
{
    size_t len = std::strlen(name);
    // NAME_SIZE counts the terminating null, so a name of 255 characters passes and one of 256 is
    // refused.
    if (len > NAME_SIZE - 1) {
        CMD_printf("Wrong length of Policer NAME(%d), Maximum is (%d):\n", int(len), NAME_SIZE);
        return false;
    }
    // show_policers joins its fields with '|' and prints them against 12 widths. A name such as
    // "a|b" would give the row 13 fields and push each later value one column to the right.
    if (!table_name_ok(name, len)) {
        CMD_printf("Illegal character in Policer NAME: '|' and control characters are not allowed\n");
        return false;
    }
    return true;
}

// One word as the column's cell; false (logged with error) when the word is no value of it.
bool cell_of(const Column &c, int instance, const char *word, const char *error, Cell *out)
{
    uint32_t v = 0;
    // Each case fills *out only after its word has passed, so on false the caller's cell is as it
    // was. The instance passed in must already include the table's offset.
    switch (c.kind) {
    case Kind::NUMBER:
        if (!decimal_word(word, &v)) {
            log_err(error, word);
            return false;
        }
        *out = int_cell(c.param, instance, v);
        return true;
    case Kind::ADMIN:
    case Kind::MODE: {
        // Admin and mode share the lookup and differ in the stored value: "disable" has index 1
        // and is stored as 3, while "color-aware" has index 1 and stays 1. A negative index means
        // the word is not in the list.
        int i = name_index(word, c.kind == Kind::ADMIN ? admin_names : mode_names, 2);
        if (i < 0) {
            log_err(error, word);
            return false;
        }
        *out = int_cell(c.param, instance, c.kind == Kind::ADMIN ? uint32_t(i + 2) : uint32_t(i));
        return true;
    }
    case Kind::SIZE: {
        int i = name_index(word, size_names, 8);
        if (i < 0) {
            log_err(error, word);
            return false;
        }
        *out = int_cell(c.param, instance, uint32_t(i));
        return true;
    }
    case Kind::NAME:
        // name_fits prints the reason itself, so error is not used here and may be null.
        if (!name_fits(word))
            return false;
        *out = text_cell(c.param, instance, word);
        return true;
    // A null error switches the decimal check off, which is how set passes the text on as typed.
    // When the check does run, v is only scratch: the cell keeps the text and not the number.
    case Kind::VIEWED:
        // The modify asks for a decimal before the viewer takes the text.
        if (error != nullptr && !decimal_word(word, &v)) {
            log_err(error, word);
            return false;
        }
        *out = text_cell(c.param, instance, word);
        return true;
    }
    // Each Kind returns inside the switch, so this is reached only by a value outside the enum.
    return false;
}

// Runs set and modify for whichever table it is given. After the command's name come the
// sub-command, the row, and then either an option with its value or one word per column. An
// unknown sub-command or too few words prints a message and returns OK; a refused row, option,
// value or write returns ERROR.
int cfg_command(const CfgTable &t, uint32_t id, int argc, char **argv)
{
    // The count has to be right before anything else is looked at: the last word is tested for
    // --help, and the number of words is compared with what the sub-command needs.
    argc = without_trailing_blank(argc, argv);
    // With a single column, setting the row and modifying a value would be the same thing, so such
    // a table knows only set, in its help as well as in the lookup below.
    int subs = t.columns.size() > 1 ? 2 : 1;
    if (argc < 2)
        return CMD_printf("illegal number of parameters\n"), OK;
    if (is_help(argv[1]))
        return GLOBAL_command_help(sub_words, sub_help, subs), OK;
    int sub = name_index(argv[1], sub_words, subs);
    if (sub < 0)
        return CMD_printf("%s", t.unknown), OK;
    int row = 0;
    if (sub == 1) {
        // The help tests come before the word count and the row check, so help works on an
        // unfinished line. "modify --help" asks for the row, and "modify 3 --help" lists the
        // options.
        if (argc > 2 && is_help(argv[2]))
            return CMD_printf("%s", ROW_PROMPT), OK;
        if (argc > 3 && is_help(argv[3])) {
            // Two parallel lists, where the option at one index is explained by the help at the
            // same index. They have to be filled together.
            std::vector<const char *> words, help;
            for (const Column &c : t.columns)
                words.push_back(c.option), help.push_back(c.help);
            return GLOBAL_command_help(words.data(), help.data(), int(words.size())), OK;
        }
        // An offset of 1 serves as the mark of the policer table: only there does --help in place
        // of the value print the column's prompt. For the other tables, and for an option that
        // matches no column, control falls through to the "<cr>" answer.
        if (argc > 4 && is_help(argv[4]) && t.offset == 1)
            for (const Column &c : t.columns)
                if (std::strcmp(argv[3], c.option) == 0)
                    return CMD_printf("%s", c.prompt), OK;
        if (argc > 1 && is_help(argv[argc - 1]))
            return CMD_printf("<cr>\n"), OK;
        // Five words are needed: command, modify, row, option and value. An empty value is refused
        // here, before cell_of could see it. Words after the fifth are ignored.
        if (argc < 5 || argv[4][0] == '\0')
            return CMD_printf("Modify: illegal number of parameters\n"), OK;
        if (!row_word(argv[2], 1, t.rows, &row))
            return ERROR;
        const Column *column = nullptr;
        // The option must be typed in full; an abbreviation leaves column null and is logged as
        // illegal.
        for (const Column &c : t.columns)
            if (std::strcmp(argv[3], c.option) == 0)
                column = &c;
        if (column == nullptr) {
            log_err(t.illegal_option, argv[3]);
            return ERROR;
        }
        ETM_DEBUG(DEBUG_COMMANDS, "%s MODIFY: instance=%d, option=%s, val=%s\n\n", t.modify_debug_name, row + t.offset,
                  argv[3], argv[4]);
        Cell cell;
        if (!cell_of(*column, row + t.offset, argv[4], column->modify_error, &cell))
            return ERROR;
        // A single value is written directly, with no DO_TEST pass first. write_cells signals
        // success by a negative result, so zero also means failure, and comparing with OK instead
        // would not be the same test.
        if (write_cells(id, {cell}, DO_DEF) >= 0) {
            log_err("%s", t.modify_failure);
            return ERROR;
        }
        return OK;
    }
    // prompts[k] belongs to argv[k + 2], with the row's prompt in front of those of the columns.
    // On the shapers, "set 3 --help" has its help word at argv[3], so k is 1 and the admin prompt
    // is printed.
    std::vector<const char *> prompts = {ROW_PROMPT};
    for (const Column &c : t.columns)
        prompts.push_back(c.prompt);
    for (size_t k = 0; k < prompts.size(); k++)
        if (int(k) + 2 < argc && is_help(argv[k + 2]))
            return CMD_printf("%s", prompts[k]), OK;
    // Reached when --help stands beyond the last column, where nothing more is expected.
    if (is_help(argv[argc - 1]))
        return CMD_printf("<cr>\n"), OK;
    // Command, set and row make 3, plus one word per column: 4 words for the queue sizes and 12
    // for the policers. Further words are ignored.
    if (argc < int(3 + t.columns.size()))
        return CMD_printf("Set: illegal number of parameters\n"), OK;
    if (!row_word(argv[2], 1, t.rows, &row))
        return ERROR;
    // Sized in advance so that parsed[k] is the cell of columns[k]. The whole row is converted
    // before the first write, so a bad last word leaves the table untouched.
    std::vector<Cell> parsed(t.columns.size());
    for (size_t k = 0; k < t.columns.size(); k++) {
        const Column &c = t.columns[k];
        // Passing null here keeps the decimal check of cell_of off for viewed texts in set,
        // whatever the table holds as set_error.
        const char *error = c.kind == Kind::VIEWED ? nullptr : c.set_error;
        if (!cell_of(c, row + t.offset, argv[3 + k], error, &parsed[k]))
            return ERROR;
    }
    // A reordered copy for write_cells; parsed keeps the typed order because the line builders
    // index it that way. For the policers the copy begins with the name (8), admin (0) and cbs
    // (2).
    std::vector<Cell> cells;
    for (int k : t.writer)
        cells.push_back(parsed[size_t(k)]);
    int instance = row + t.offset;
    ETM_DEBUG(DEBUG_COMMANDS, "%s", t.set_line(instance, parsed).c_str());
    // The queue sizes' own test, the memory's total, is the full set's: no test pass. A row
    // writer that fails writes its own line, then the pass its failure.
    for (uint32_t flags : {uint32_t(DO_TEST), uint32_t(DO_DEF)}) {
        if (flags == DO_TEST && t.test_failure == nullptr)
            continue;
        // Both passes are given the same cells, and the DO_DEF pass is reached only if the test
        // pass, where the table has one, ended with a negative result.
        if (write_cells(id, cells, flags) >= 0) {
            // The built line goes through "%s" because a WRED line contains the drop texts as
            // typed, and a '%' in them must not be read as a conversion.
            if (t.writer_line != nullptr)
                log_err("%s", t.writer_line(instance, parsed).c_str());
            log_err("%s", flags == DO_TEST ? t.test_failure : t.set_failure);
            return ERROR;
        }
    }
    return OK;
}

// The only table with one column, so modify is refused before its two empty texts could be used.
// The line builder captures nothing, as in the other tables, which lets the lambda convert to the
// plain function pointer RowLine.
const CfgTable queue_sizes = {
    "queues-queue-size-tbl", 8, 0,
    {{"size", "Queue size", "queues-queue-size-size", Kind::SIZE, "Please insert queue size:\n",
      "ENHANCED_TM_queues_queue_size_table: SET Illegal size %s", nullptr}},
    {0}, "ENHANCED_TM_queues_queue_size_table: Unknown or missing option", "", "", nullptr,
    "ENHANCED_TM_queues_queue_size_table: SET failure", "QUEUE SIZE",
    [](int i, const std::vector<Cell> &c) { return format("QUEUE SIZE SET: instance=%d, size=%d\n\n", i, num(c, 0)); },
    nullptr};

// The only table with an offset, and the only one with a name column. The name is typed last but
// handed to write_cells first, and neither of the two line builders prints it.
const CfgTable policers = {
    "policer-configuration-tbl", 255, 1,
    {{"admin", "Policer Admin - enables/disables specific policer", "policer-cfg-table-admin", Kind::ADMIN,
      "Please insert Policer Admin\n", "ENHANCED_TM_policer_cfg_table: SET ADMIN illegal option %s",
      "ENHANCED_TM_policer_cfg_table_modify: illegal value %s"},
     {"cir", "Policer Committed Information Rate (CIR)", "policer-cfg-table-cir", Kind::NUMBER, "Please insert CIR\n",
      "Illegal CIR %s", "Illegal CIR val %s"},
     {"cbs", "Policer Committed Burst Size (CBS)", "policer-cfg-table-cbs", Kind::NUMBER, "Please insert CBS\n",
      "Illegal CBS %s", "Illegal CBS val %s"},
     {"eir", "Policer Excess Information Rate (EIR)", "policer-cfg-table-eir", Kind::NUMBER, "Please insert EIR\n",
      "Illegal EIR %s", "Illegal EIR %s"},
     {"ebs", "Policer Excess Burst Size (EBS)", "policer-cfg-table-ebs", Kind::NUMBER, "Please insert EBS\n",
      "Illegal EBS %s", "Illegal EBS val %s"},
     {"color-mode", "Policer Color Mode (color-aware / color-blind)", "policer-cfg-table-color-mode", Kind::MODE,
      "Please insert Color Mode value\n", "ENHANCED_TM_policer_cfg_table: SET COLOR_MODE Illegal option %s",
      "ENHANCED_TM_policer_cfg_table_modify: illegal value %s"},
     {"coupling-admin", "Policer Coupling Admin", "policer-cfg-table-coupling-admin", Kind::ADMIN,
      "Please insert Coupling Admin value\n", "ENHANCED_TM_policer_cfg_table: SET COUPLING ADMIN illegal option %s",
      "ENHANCED_TM_policer_cfg_table_modify: illegal value %s"},
     {"line-compensation", "Policer Line Compensation - Transmitted IFG + Preamble",
      "policer-cfg-table-line-compensation", Kind::NUMBER, "Please insert Line Compensation value\n",
      "Illegal line compensation value %s", "Illegal Line Compensation val %s"},
     {"name", "Policer Name", "policer-name", Kind::NAME, "Please insert Policer name\n", nullptr, nullptr}},
    {8, 0, 2, 1, 4, 3, 6, 5, 7}, "ENHANCED_TM_policer_cfg_table: Unknown or missing option",
    "ENHANCED_TM_policer_cfg_table: MODIFY Illegal option %s", "ENHANCED_TM_policer_cfg_table: MODIFY failure",
    "ENHANCED_TM_policer_cfg_table: SET (test) failure", "ENHANCED_TM_policer_cfg_table: SET failure", "POLICER",
    [](int i, const std::vector<Cell> &c) {
        // The numbers given to num, admin_word and mode_word are positions in columns. Inserting a
        // column anywhere but at the end means renumbering them here, in the writer's line below
        // and in the writer list.
        return format("POLICER SET: instance=%d, admin=%s, cir=%d, cbs=%d, \n \t\t\t\t\teir=%d, ebs=%d, color mode=%s, "
                      "coupling admin=%s, line_comp=%d\n\n",
                      i, admin_word(c, 0), num(c, 1), num(c, 2), num(c, 3), num(c, 4), mode_word(c, 5), admin_word(c, 6),
                      num(c, 7));
    },
    [](int i, const std::vector<Cell> &c) {
        // This line names cbs before cir and ebs before eir, unlike the debug line, so its
        // arguments run 2, 1, 4, 3. Label and index have to be moved together.
        return format("ENHANCED_TM_policer_cfg_table_set: invalid parameters: [%d]: admin=%s, cbs=%d, cir=%d, ebs=%d, "
                      "eir=%d, color_mode=%s, coupling_admin=%s, line_comp=%d",
                      i, admin_word(c, 0), num(c, 2), num(c, 1), num(c, 4), num(c, 3), mode_word(c, 5), admin_word(c, 6),
                      num(c, 7));
    }};

// The words alternate between green and yellow: low, low, high, high, drop, drop. The writer list
// keeps that order. The two drop columns are viewed texts, so the lines print them with text_of
// and %s where the thresholds use num and %d.
const CfgTable wred = {
    "wred-thresholds-tbl", 8, 0,
    {{"green-low-threshold",
      "WRED green low threshold - queue level (num. of bytes) at which the mechanism starts checking if to drop the frame",
      "wred-drop-curve-table-green-low-threshold", Kind::NUMBER, "Please insert Green Low Threshold value\n",
      "Illegal Green Low thr. val %s", "Illegal value %s"},
     {"yellow-low-threshold",
      "WRED yellow low threshold - queue level (num. of bytes) at which the mechanism starts checking if to drop the "
      "frame",
      "wred-drop-curve-table-yellow-low-threshold", Kind::NUMBER, "Please insert Yellow Low Threshold value\n",
      "Illegal yellow_low thr. val %s", "Illegal value %s"},
     {"green-high-threshold",
      "WRED green high threshold - queue level (num. of bytes) at which the mechanism drops all arriving colored frames",
      "wred-drop-curve-table-green-high-threshold", Kind::NUMBER, "Please insert Green High Threshold value\n",
      "Illegal Green High thr. val %s", "Illegal value %s"},
     {"yellow-high-threshold",
      "WRED yellow high threshold - queue level (num. of bytes) at which the mechanism drops all arriving colored frames",
      "wred-drop-curve-table-yellow-high-threshold", Kind::NUMBER, "Please insert Yellow High Threshold value\n",
      "Illegal yellow high thr. val %s", "Illegal value %s"},
     {"green-max-drop-threshold", "WRED green max. drop threshold - the maximum drop probability in %-based units",
      "wred-drop-curve-table-green-max-drop", Kind::VIEWED, "Please insert Green Max Drop value\n", nullptr,
      "Illegal value %s"},
     {"yellow-max-drop-threshold", "WRED yellow max. drop threshold - the maximum drop probability in %-based units",
      "wred-drop-curve-table-yellow-max-drop", Kind::VIEWED, "Please insert Yellow Max Drop value\n", nullptr,
      "Illegal value %s"}},
    {0, 1, 2, 3, 4, 5}, "ENHANCED_TM_wred_thresholds_cfg_table: Unknown or missing option",
    "ENHANCED_TM_wred_table: illegal option %s", "ENHANCED_TM_wred_table: MODIFY failure",
    "ENHANCED_TM_wred_table: SET (test) failure", "ENHANCED_TM_wred_table: SET failure", "WRED",
    [](int i, const std::vector<Cell> &c) {
        return format("WRED SET: instance=%d, green low=%d, yellow low=%d, green high=%d, yellow high=%d, green max "
                      "drop=%s, yellow max drop=%s\n",
                      i, num(c, 0), num(c, 1), num(c, 2), num(c, 3), text_of(c, 4), text_of(c, 5));
    },
    [](int i, const std::vector<Cell> &c) {
        return format("ENHANCED_TM_wred_table_set: [%d]: green low=%d, yellow low=%d, green high=%d, yellow high=%d, "
                      "green max drop=%s, yellow max drop=%s",
                      i, num(c, 0), num(c, 1), num(c, 2), num(c, 3), text_of(c, 4), text_of(c, 5));
    }};

// The CoS and colour that show_modifier prints have no column here, so this command cannot change
// them. The writer list hands over the DEI bit before the priority.
const CfgTable modifier = {
    "modifier-vlan-pbits-remarking-tbl", 16, 0,
    {{"priority-bit", "Priority bit for the remapping", "modifier-cos-color-to-pbit-table-priority", Kind::NUMBER,
      "Please insert priority\n", "Illegal priority %s", "Illegal value %s"},
     {"dei-cfi-bit", "DEI / CFI bit for the remapping", "modifier-cos-color-to-pbit-table-dei-cfi-bit", Kind::NUMBER,
      "Please insert DEI bit\n", "Illegal dei_cfi bit %s", "Illegal value %s"}},
    {1, 0}, "ENHANCED_TM_modifier_vlan_pbits_remarking_table: Unknown or missing option",
    "ENHANCED_TM_modifier_vlan_pbits_remarking_table: MODIFY illegal option %s",
    "ENHANCED_TM_modifier_vlan_pbits_remarking_table: MODIFY failure",
    "ENHANCED_TM_modifier_vlan_pbits_remarking_table: SET (test) failure",
    "ENHANCED_TM_modifier_vlan_pbits_remarking_table: SET failure", "MODIFIER",
    [](int i, const std::vector<Cell> &c) {
        return format("MODIFIER VLAN SET: instance=%d, priority=%d, dei_cfi=%d\n\n", i, num(c, 0), num(c, 1));
    },
    [](int i, const std::vector<Cell> &c) {
        return format("ENHANCED_TM_modifier_table_set: [%d]: priority bit=%d, dei_cfi bit=%d\n\n", i, num(c, 0),
                      num(c, 1));
    }};

// The weight goes to write_cells before the priority. Typing "set 2 5 40" gives parsed cells 5 and
// 40, and cells in the order 40 and 5, while both lines still print priority=5, weight=40.
const CfgTable scheduler = {
    "scheduler-configuration-tbl", 8, 0,
    {{"priority", "Priority level mapping for a specific queue", "scheduler-cfg-table-priority", Kind::NUMBER,
      "Please insert priority\n", "Illegal priority %s", "Illegal value %s"},
     {"weight", "Weight mapping for a specific queue", "scheduler-cfg-table-weight", Kind::NUMBER,
      "Please insert weight\n", "Illegal weight %s", "Illegal value %s"}},
    {1, 0}, "ENHANCED_TM_scheduler_cfg_table: Unknown or missing option",
    "ENHANCED_TM_scheduler_cfg_table: MODIFY illegal option %s", "ENHANCED_TM_scheduler_cfg_table: MODIFY failure",
    "ENHANCED_TM_scheduler_cfg_table: SET (test) failure", "ENHANCED_TM_scheduler_cfg_table: SET failure", "SCHEDULER",
    [](int i, const std::vector<Cell> &c) {
        return format("SCHEDULER SET: instance=%d, priority=%d, weight=%d\n\n", i, num(c, 0), num(c, 1));
    },
    [](int i, const std::vector<Cell> &c) {
        return format("ENHANCED_TM_scheduler_table_set: [%d]: priority=%d, weight=%d", i, num(c, 0), num(c, 1));
    }};

// Rows are the instances themselves. The writer list swaps cir and cbs, and the failure line
// follows the same order, which is why its arguments run 0, 2, 1, 3.
const CfgTable shapers = {
    "shaper-configuration-tbl", 8, 0,
    {{"admin", "Shaper Admin - enables/disables specific shaper", "shaper-cfg-table-admin", Kind::ADMIN,
      "Please insert Shaper Admin\n", "ENHANCED_TM_shaper_cfg_table: SET ADMIN illegal option %s",
      "ENHANCED_TM_shaper_cfg_table_modify: illegal value %s"},
     {"cir", "Shaper Committed Information Rate (CIR)", "shaper-cfg-table-cir", Kind::NUMBER,
      "Please insert CIR in Kbps\n", "Illegal CIR %s", "Illegal CIR %s"},
     {"cbs", "Shaper Committed Burst Size (CBS)", "shaper-cfg-table-cbs", Kind::NUMBER, "Please insert CBS\n",
      "Illegal CBS %s", "Illegal CBS %s"},
     {"line-compensation", "Shaper Line Compensation - Transmitted IFG + Preamble", "shaper-cfg-table-line-compensation",
      Kind::NUMBER, "Please insert Line Compensation value\n", "Illegal line compensation value %s",
      "Illegal Line compensation %s"}},
    {0, 2, 1, 3}, "ENHANCED_TM_shaper_cfg_table: Unknown or missing option",
    "ENHANCED_TM_shaper_cfg_table: MODIFY Illegal option %s", "ENHANCED_TM_shaper_cfg_table: MODIFY failure",
    "ENHANCED_TM_shaper_cfg_table: SET (test) failure", "ENHANCED_TM_shaper_cfg_table: SET failure", "SHAPER",
    [](int i, const std::vector<Cell> &c) {
        return format("SHAPER SET: instance=%d, admin=%s, cir=%d, cbs=%d, line_comp=%d\n\n", i, admin_word(c, 0),
                      num(c, 1), num(c, 2), num(c, 3));
    },
    [](int i, const std::vector<Cell> &c) {
        return format("ENHANCED_TM_shaper_cfg_table_set: invalid parameters: [%d]: admin=%s, cbs=%d, cir=%d, "
                      "line_comp=%d",
                      i, admin_word(c, 0), num(c, 2), num(c, 1), num(c, 3));
    }};

// A command entry holds a plain function without a table argument, so each table needs a small
// function that binds it to cfg_command.
int queue_size_command(uint32_t id, int argc, char **argv) { return cfg_command(queue_sizes, id, argc, argv); }
int policer_command(uint32_t id, int argc, char **argv) { return cfg_command(policers, id, argc, argv); }
int wred_command(uint32_t id, int argc, char **argv) { return cfg_command(wred, id, argc, argv); }
int modifier_command(uint32_t id, int argc, char **argv) { return cfg_command(modifier, id, argc, argv); }
int scheduler_command(uint32_t id, int argc, char **argv) { return cfg_command(scheduler, id, argc, argv); }
int shaper_command(uint32_t id, int argc, char **argv) { return cfg_command(shapers, id, argc, argv); }

// ---------------------------------------------------------------------------------------
// Shows

// The rows to show; false when done (*result set).
bool rows_to_show(int argc, char **argv, int rows, int *first, int *last, int *result)
{
    // A false return covers two outcomes, told apart by *result: OK when help was printed, ERROR
    // when the row was refused. The caller returns *result unchanged.
    argc = without_trailing_blank(argc, argv);
    *result = OK;
    if (argc > 1 && is_help(argv[1]))
        return CMD_printf("%s", SHOW_HELP), false;
    if (argc > 1 && is_help(argv[argc - 1]))
        return CMD_printf("<cr>\n"), false;
    *first = 1, *last = rows;
    // An empty word counts as no row, and the range stays 1 to rows. With a row such as 3, first
    // and last both become 3, so the caller's loop runs once. Words after the row are ignored.
    if (argc > 1 && argv[1][0] != '\0') {
        int row = 0;
        if (!row_word(argv[1], 1, rows, &row)) {
            *result = ERROR;
            return false;
        }
        *first = *last = row;
    }
    return true;
}

// One show: its header, its underline and a row built by the table's reader.
template <typename ROW>
int show(uint32_t id, int argc, char **argv, const char *edit, int rows, const char *header, const char *underline,
         std::initializer_list<int> widths, ROW row_text)
{
    int first = 0, last = 0, result = OK;
    if (!rows_to_show(argc, argv, rows, &first, &last, &result))
        return result;
    // The title carries the name of the editing command, not of the show that was typed.
    print_title(edit);
    // Header, underline and data rows are '|'-separated texts printed with the same widths. A new
    // field therefore needs an entry in the header, the underline, the widths and the row's
    // format.
    if (print_row(header, widths) != OK || print_row(underline, widths) != OK)
        return ERROR;
    // Rows are printed as they are read, so if one fails, those before it are already on the
    // terminal. A reader logs its own failure, since only ERROR comes back from here.
    for (int row = first; row <= last; row++) {
        std::string text;
        if (row_text(id, row, &text) != OK)
            return ERROR;
        if (print_row(text, widths) != OK)
            return ERROR;
    }
    return OK;
}

// The values arrive in the order of params, and the callers pick them out by that position, so
// reordering a list means renumbering its uses. It stops at the first failed read, leaving *out
// shorter than the list; on ERROR the callers do not index it.
int read_ints(ENTITY_ID id, int instance, std::initializer_list<const char *> params, std::vector<uint32_t> *out)
{
    out->clear();
    for (const char *p : params) {
        uint32_t v = 0;
        if (get_int(id, p, instance, &v) != OK)
            return ERROR;
        out->push_back(v);
    }
    return OK;
}

// The size is fetched as text, not as a number, so size_names plays no part in what is shown.
int show_queue_sizes(uint32_t id, int argc, char **argv)
{
    return show(id, argc, argv, "queues-queue-size-tbl", 8, "Queue#|Queue Size", "______|__________", {7, 12},
                [](ENTITY_ID e, int row, std::string *text) {
                    std::string size;
                    if (get_text(e, "queues-queue-size-size", row, &size) != OK) {
                        log_err("ENHANCED_TM_queues_queue_size_table: SHOW failure for instance %d", row);
                        return ERROR;
                    }
                    *text = format("%d|%s", row, size.c_str());
                    return OK;
                });
}

int show_policers(uint32_t id, int argc, char **argv)
{
    return show(id, argc, argv, "policer-configuration-tbl", 255,
                "Policer Name|Policer#|Admin|CIR|CBS|CIR bucket|EIR|EBS|EIR bucket|ColorMode|Coupling Admin|Line "
                "Compensation",
                "__________|__________|__________|_____|_____|__________|_____|_____|__________|__________|__________|"
                "__________",
                {10, 10, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20}, [](ENTITY_ID e, int row, std::string *text) {
                    // The same shift as the offset in the policers table, written out again here,
                    // so the two must agree. The table shows the row, which is the number to type
                    // when editing, while a failure line names the instance: for row 7 it says 8.
                    int instance = row + 1;
                    // The order fixes which v[k] each value lands in, and the format call below
                    // relies on it: v[0] is the admin, v[7] the colour mode, v[8] the coupling
                    // admin. The label only completes the failure line. Adding an entry also means
                    // raising the 10 in v and in the loop.
                    static const struct {
                        const char *param, *label;
                    } columns[] = {{"policer-cfg-table-admin", "ADMIN"},
                                   {"policer-cfg-table-cir", "CIR"},
                                   {"policer-cfg-table-cbs", "CBS"},
                                   {"policer-cfg-table-cir-bucket", "CIR_BUCKET"},
                                   {"policer-cfg-table-eir", "EIR"},
                                   {"policer-cfg-table-ebs", "EBS"},
                                   {"policer-cfg-table-eir-bucket", "EIR_BUCKET"},
                                   {"policer-cfg-table-color-mode", "COLOR_MODE"},
                                   {"policer-cfg-table-coupling-admin", "COUPLING_ADMIN"},
                                   {"policer-cfg-table-line-compensation", "LINE_COMPENSATION"}};
                    uint32_t v[10] = {};
                    for (int k = 0; k < 10; k++)
                        if (get_int(e, columns[k].param, instance, &v[k]) != OK) {
                            log_err("ENHANCED_TM_policer_cfg_table_show GET failure for ETM_POLICER_CFG_TABLE_%s "
                                    "instance %d",
                                    columns[k].label, instance);
                            return ERROR;
                        }
                    std::string name;
                    // The result of the logging call becomes the result of the row, and show stops
                    // on anything but OK.
                    if (get_text(e, "policer-name", instance, &name) != OK)
                        return MK_LogUnexpected("Enhanced_TM", "DM_GetParamByName(ETM_POLICER_NAME)", __LINE__);
                    *text = format("%s|%d|%s|%d|%d|%d|%d|%d|%d|%s|%s|%d", name.c_str(), row,
                                   v[0] == 2 ? "enable" : "disable", int(v[1]), int(v[2]), int(v[3]), int(v[4]),
                                   int(v[5]), int(v[6]), v[7] == 1 ? "color-aware" : "color-blind",
                                   v[8] == 2 ? "enable" : "disable", int(v[9]));
                    return OK;
                });
}

// The fields are grouped by colour, unlike the words of set: green low, high and drop come first,
// then the same for yellow. Someone copying a shown row into a set has to reorder it.
int show_wred(uint32_t id, int argc, char **argv)
{
    return show(id, argc, argv, "wred-thresholds-tbl", 8,
                "Queue#|Green Low|Green High|Green Max Drop|Yellow Low|Yellow High|Yellow Max Drop",
                "______|_________|__________|__________|__________|___________|___________", {7, 11, 11, 11, 11, 11, 11},
                [](ENTITY_ID e, int row, std::string *text) {
                    std::vector<uint32_t> v;
                    std::string green_drop, yellow_drop;
                    // The reads are chained, so the first failure skips the rest and one line is
                    // logged for the row, whichever parameter was at fault. The four numbers land
                    // in v as green low, green high, yellow low and yellow high, and the drop
                    // texts are slotted in after each pair.
                    if (read_ints(e, row,
                                  {"wred-drop-curve-table-green-low-threshold", "wred-drop-curve-table-green-high-threshold",
                                   "wred-drop-curve-table-yellow-low-threshold",
                                   "wred-drop-curve-table-yellow-high-threshold"},
                                  &v) != OK ||
                        get_text(e, "wred-drop-curve-table-green-max-drop", row, &green_drop) != OK ||
                        get_text(e, "wred-drop-curve-table-yellow-max-drop", row, &yellow_drop) != OK) {
                        log_err("ENHANCED_TM_wred_cfg_table: SHOW failure for instance %d", row);
                        return ERROR;
                    }
                    *text = format("%d|%d|%d|%s|%d|%d|%s", row, int(v[0]), int(v[1]), green_drop.c_str(), int(v[2]),
                                   int(v[3]), yellow_drop.c_str());
                    return OK;
                });
}

// Row and engine instance are the same number here, so the first field is also the instance named
// in a failure line.
int show_modifier(uint32_t id, int argc, char **argv)
{
    return show(id, argc, argv, "modifier-vlan-pbits-remarking-tbl", 16, "Index|CoS|Color|802.1p|DEI/CFI",
                "______|________|________|________|________", {7, 20, 20, 20, 20},
                [](ENTITY_ID e, int row, std::string *text) {
                    // The first two entries are shown but cannot be edited. Their order is that of
                    // the fields after the index, and the 4 in v and in the loop has to follow the
                    // number of entries.
                    static const struct {
                        const char *param, *label;
                    } columns[] = {{"modifier-cos-color-to-pbit-table-cos", "COS"},
                                   {"modifier-cos-color-to-pbit-table-color", "COLOR"},
                                   {"modifier-cos-color-to-pbit-table-priority", "PRIORITY"},
                                   {"modifier-cos-color-to-pbit-table-dei-cfi-bit", "DEI_CFI"}};
                    uint32_t v[4] = {};
                    for (int k = 0; k < 4; k++)
                        if (get_int(e, columns[k].param, row, &v[k]) != OK) {
                            log_err("ENHANCED_TM_modifier_table: failure to get ETM_MODIFIER_COS_COLOR_TO_PBIT_TABLE_%s[%d]",
                                    columns[k].label, row);
                            return ERROR;
                        }
                    *text = format("%d|%d|%d|%d|%d", row, int(v[0]), int(v[1]), int(v[2]), int(v[3]));
                    return OK;
                });
}

// Shows priority before weight, in the order of set's words and not in that of the writer list.
int show_scheduler(uint32_t id, int argc, char **argv)
{
    return show(id, argc, argv, "scheduler-configuration-tbl", 8, "Queue#|Priority|Weight", "______|________|______",
                {7, 11, 11}, [](ENTITY_ID e, int row, std::string *text) {
                    std::vector<uint32_t> v;
                    if (read_ints(e, row, {"scheduler-cfg-table-priority", "scheduler-cfg-table-weight"}, &v) != OK) {
                        log_err("ENHANCED_TM_scheduler_cfg_table: SHOW failure for instance %d", row);
                        return ERROR;
                    }
                    *text = format("%d|%d|%d", row, int(v[0]), int(v[1]));
                    return OK;
                });
}

// The CIR bucket, read into v[3], is shown only; the edit table has no column for it. That puts
// the line compensation at v[4], although it is column 3 of the edit table. An admin value other
// than 2 is shown as "disable".
int show_shapers(uint32_t id, int argc, char **argv)
{
    return show(id, argc, argv, "shaper-configuration-tbl", 8, "Shaper# (Queue#)|Admin|CIR|CBS|CIR Bucket|Line Compensation",
                "________|_______|____|____|______|____________", {12, 12, 12, 12, 12, 14},
                [](ENTITY_ID e, int row, std::string *text) {
                    std::vector<uint32_t> v;
                    if (read_ints(e, row,
                                  {"shaper-cfg-table-admin", "shaper-cfg-table-cir", "shaper-cfg-table-cbs",
                                   "shaper-cfg-table-cir-bucket", "shaper-cfg-table-line-compensation"},
                                  &v) != OK) {
                        log_err("ENHANCED_TM_shaper_cfg_table: SHOW failure for instance %d", row);
                        return ERROR;
                    }
                    *text = format("%d|%s|%d|%d|%d|%d", row, v[0] == 2 ? "enable" : "disable", int(v[1]), int(v[2]),
                                   int(v[3]), int(v[4]));
                    return OK;
                });
}

// ---------------------------------------------------------------------------------------
// Completion: the sub-commands, the options after "modify", the admin and colour-mode words
// where they are typed, and the queue sizes.

int complete_table(const CfgTable &t, int argc, char **argv, int *state, char *option)
{
    // The last word is the one being completed, and its position equals its index in argv.
    // One-column tables are offered set alone, as in cfg_command.
    int position = argc - 1, subs = t.columns.size() > 1 ? 2 : 1;
    if (position == 1)
        return CMD_CompleteFromList(state, option, sub_words, subs);
    const Column *column = nullptr;
    if (stands_for(argv[1], "modify")) {
        if (position == 3) {
            // Rebuilt on each call, but kept per thread so that the array handed to
            // CMD_CompleteFromList outlives this call. The strings in it belong to the table.
            static thread_local std::vector<const char *> options;
            options.clear();
            for (const Column &c : t.columns)
                options.push_back(c.option);
            return CMD_CompleteFromList(state, option, options.data(), int(options.size()));
        }
        // The value of a modify takes its kind from the option before it. Requiring equal lengths
        // means a shortened option gets no value words, which fits cfg_command, where the option
        // has to match in full.
        if (position == 4)
            for (const Column &c : t.columns)
                if (stands_for(argv[3], c.option) && std::strlen(argv[3]) == std::strlen(c.option))
                    column = &c;
    } else if (stands_for(argv[1], "set") && position >= 3 && position < int(3 + t.columns.size())) {
        // Column words start at argv[3], after the command, set and row. On the policers, position
        // 8 gives column 5, the colour mode, so its two names are offered. The range test above
        // keeps the index inside the vector.
        column = &t.columns[size_t(position - 3)];
    }
    // No column was found, for example at the row's position, so there is nothing to offer.
    if (column == nullptr)
        return ERROR;
    if (column->kind == Kind::ADMIN)
        return CMD_CompleteFromList(state, option, admin_names, 2);
    if (column->kind == Kind::MODE)
        return CMD_CompleteFromList(state, option, mode_names, 2);
    if (column->kind == Kind::SIZE)
        return CMD_CompleteFromList(state, option, size_names, 8);
    // Numbers, names and viewed texts have no fixed list of words.
    return ERROR;
}

// As with the commands, one small function per table, because a command entry has no place for the
// table itself. The entity id is left unnamed because completion reads nothing from the engine.
int complete_queue_sizes(uint32_t, int argc, char **argv, int *state, char *option)
{
    return complete_table(queue_sizes, argc, argv, state, option);
}
int complete_policers(uint32_t, int argc, char **argv, int *state, char *option)
{
    return complete_table(policers, argc, argv, state, option);
}
int complete_wred(uint32_t, int argc, char **argv, int *state, char *option)
{
    return complete_table(wred, argc, argv, state, option);
}
int complete_modifier(uint32_t, int argc, char **argv, int *state, char *option)
{
    return complete_table(modifier, argc, argv, state, option);
}
int complete_scheduler(uint32_t, int argc, char **argv, int *state, char *option)
{
    return complete_table(scheduler, argc, argv, state, option);
}
int complete_shapers(uint32_t, int argc, char **argv, int *state, char *option)
{
    return complete_table(shapers, argc, argv, state, option);
}

// EDIT goes with the commands that change a table and SHOW with those that print one. The show
// entries carry no completion function.
constexpr uint32_t EDIT = 0x8200, SHOW = 0x2000;
const MK_COMMAND queue_commands[] = {
    {"queues-queue-size-tbl", "Queues size configuration table", OPERATOR_LVL, EDIT, queue_size_command,
     complete_queue_sizes},
    {"show-queues-queue-size-tbl", "Pressentation of queues size configuration table", OPERATOR_LVL, SHOW,
     show_queue_sizes, nullptr},
};
// Held apart from the other commands because the flag in cfg_table_commands applies to a whole
// group, and the policers need a different one.
const MK_COMMAND policer_commands[] = {
    {"policer-configuration-tbl", "Policer configuration table", OPERATOR_LVL, EDIT, policer_command, complete_policers},
    {"show-policer-configuration-tbl", "Presentation of Policer configuration table", OPERATOR_LVL, SHOW, show_policers,
     nullptr},
};
// A table appears as a pair of entries, the edit and its show. The edit's name is also written in
// its CfgTable and in the call to show, so renaming a command means changing it in all those
// places.
const MK_COMMAND other_commands[] = {
    {"wred-thresholds-tbl", "WRED thresholds configuration table", OPERATOR_LVL, EDIT, wred_command, complete_wred},
    {"show-wred-thresholds-tbl", "Presentation of WRED thresholds configuration table", OPERATOR_LVL, SHOW, show_wred,
     nullptr},
    {"modifier-vlan-pbits-remarking-tbl", "Modifier VLAN Pbits remarking table for VLAN Pbits", OPERATOR_LVL, EDIT,
     modifier_command, complete_modifier},
    {"show-modifier-vlan-pbits-remarking-tbl", "Presentation of Modifier VLAN Pbits remarking table for VLAN Pbits",
     OPERATOR_LVL, SHOW, show_modifier, nullptr},
    {"scheduler-configuration-tbl", "Scheduler configuration table", OPERATOR_LVL, EDIT, scheduler_command,
     complete_scheduler},
    {"show-scheduler-configuration-tbl", "Presentation of scheduler configuration table", OPERATOR_LVL, SHOW,
     show_scheduler, nullptr},
    {"shaper-configuration-tbl", "Shaper configuration table", OPERATOR_LVL, EDIT, shaper_command, complete_shapers},
    {"show-shaper-configuration-tbl", "Presentation of Shaper configuration table", OPERATOR_LVL, SHOW, show_shapers,
     nullptr},
};

}  // namespace

namespace etm {

// The way out of this file for its commands: the functions and arrays above have internal linkage,
// so a new command must be added to one of these arrays to be reachable. Only the policer group is
// marked true.
std::vector<CommandGroup> cfg_table_commands()
{
    return {{queue_commands, false}, {policer_commands, true}, {other_commands, false}};
}

}  // namespace etm
