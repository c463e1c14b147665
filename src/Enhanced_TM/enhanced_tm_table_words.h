// What the traffic manager's table commands share: reading their words (whole decimal
// numbers, exact names), their position help, writing a row's columns with one set of
// access flags, and printing table rows.
#pragma once

#include "Enhanced_TM/enhanced_tm_internal.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace etm {

// The digits of the whole word as a decimal number; false for any other text.
bool decimal_word(const char *word, uint32_t *value);
// A decimal row in low..high; otherwise false, with "Illegal instance %s" in syslog.
bool row_word(const char *word, int low, int high, int *row);
// The index of word in the names, or -1.
int name_index(const char *word, const char *const *names, int count);
// A command's words without a trailing empty one (the shell's blank after the last word).
int without_trailing_blank(int argc, char **argv);
// The first "--help" among words 2.. that has a prompt prints it; else a last "--help" prints
// "<cr>\n". True when something was printed.
bool prompt_help(int argc, char **argv, std::initializer_list<const char *> prompts);

// One column of a row: an integer, or a text that the parameter's viewer converts.
struct Cell {
    const char *param;
    int index;
    uint32_t value;
    std::string text;  // set as text when not empty
};
Cell int_cell(const char *param, int index, uint32_t value);
Cell text_cell(const char *param, int index, const std::string &text);
// Every cell written with the flags (DO_TEST for the test pass, DO_DEF for the full one),
// each tried even after one failed; with stop_at_first the first failure ends the row. The
// index of the first cell that failed, or -1.
int write_cells(ENTITY_ID id, const std::vector<Cell> &cells, uint32_t flags, bool stop_at_first = false);
// One column written with every step of the set; 0 or -1.
int set_int(ENTITY_ID id, const char *param, int index, uint32_t value, uint32_t flags = DO_DEF);
int get_int(ENTITY_ID id, const char *param, int index, uint32_t *value, uint32_t flags = DO_DEF);
int get_text(ENTITY_ID id, const char *param, int index, std::string *text, uint32_t flags = DO_DEF);

// "\n\n***** NAME *****\n" and the table's header and underline rows.
int print_title(const char *edit_command);
// One row of fields separated by '|', in columns of the widths.
int print_row(const std::string &row, std::initializer_list<int> widths);
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Whether the typed word stands for name (a prefix of it, or the name itself).
bool stands_for(const char *typed, const char *name);

}  // namespace etm
