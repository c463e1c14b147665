// What the traffic manager's table commands share (enhanced_tm_table_words.h).
#include "Enhanced_TM/enhanced_tm_table_words.h"

#include "engine/command.h"
#include "engine/vrex.h"
#include "start/global.h"
#include "util/decimal.h"
#include "util/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace etm {

// Helpers that take a table command from typed words to stored columns and back to printed rows.
// Words are checked first, values are gathered as cells and written in order, and the outcome is
// an index that tells the caller which column failed. The parameter accesses each open a
// Privileged scope of their own, so callers need none. Names are tested for the separator that
// print_row splits on.
bool decimal_word(const char *word, uint32_t *value)
{
    return word != nullptr && *word != '-' && parse_decimal(word, 0, 0xFFFFFFFF, value);
}

bool row_word(const char *word, int low, int high, int *row)
{
    uint32_t v = 0;
    // The comparison is made in 64 bits, so 4294967295 counts as above high instead of turning
    // into -1.
    if (!decimal_word(word, &v) || int64_t(v) < low || int64_t(v) > high) {
        log_err("Illegal instance %s", word != nullptr ? word : "");
        return false;
    }
    *row = int(v);
    return true;
}

int name_index(const char *word, const char *const *names, int count)
{
    return GLOBAL_get_option(word, names, count);
}

int without_trailing_blank(int argc, char **argv)
{
    // The command name in word 0 is never dropped, so argv[0] stays usable.
    if (argc > 1 && (argv[argc - 1] == nullptr || argv[argc - 1][0] == '\0'))
        argc--;
    return argc;
}

bool prompt_help(int argc, char **argv, std::initializer_list<const char *> prompts)
{
    // Words 0 and 1 have no prompt; the first prompt belongs to word 2, the second to word 3.
    int k = 2;
    for (const char *prompt : prompts) {
        if (k < argc && std::strcmp(argv[k], "--help") == 0) {
            CMD_printf("%s", prompt);
            return true;
        }
        k++;
    }
    if (argc > 1 && std::strcmp(argv[argc - 1], "--help") == 0) {
        CMD_printf("<cr>\n");
        return true;
    }
    return false;
}

Cell int_cell(const char *param, int index, uint32_t value) { return {param, index, value, {}}; }
Cell text_cell(const char *param, int index, const std::string &text) { return {param, index, 0, text}; }

int write_cells(ENTITY_ID id, const std::vector<Cell> &cells, uint32_t flags, bool stop_at_first)
{
    Privileged privileged;
    int failed = -1;
    for (size_t i = 0; i < cells.size(); i++) {
        const Cell &c = cells[i];
        int rc = c.text.empty() ? DM_IntSetByName(id, c.param, c.index, c.value, flags)
                                : DM_SetParamByName(id, c.param, c.index, 0, c.text.c_str(), flags);
        if (rc != OK && failed < 0) {
            // Keeps the first failure only, so later ones do not hide where the trouble began.
            failed = int(i);
            if (stop_at_first)
                break;
        }
    }
    return failed;
}

int set_int(ENTITY_ID id, const char *param, int index, uint32_t value, uint32_t flags)
{
    Privileged privileged;
    return DM_IntSetByName(id, param, index, value, flags);
}

int get_int(ENTITY_ID id, const char *param, int index, uint32_t *value, uint32_t flags)
{
    Privileged privileged;
    return DM_IntGetByName(id, param, index, value, flags);
}

int get_text(ENTITY_ID id, const char *param, int index, std::string *text, uint32_t flags)
{
    Privileged privileged;
    char buf[300] = "";
    if (DM_GetParamByName(id, param, index, int(sizeof buf), buf, flags) != OK)
        return ERROR;
    *text = buf;
    return OK;
}

int print_title(const char *edit_command) { return CMD_printf("\n\n***** %s *****\n", edit_command); }

int print_row(const std::string &row, std::initializer_list<int> widths)
{
    // CMD_PrintFormatArray wants a pointer to writable ints, which an initializer_list cannot
    // give, hence the copy.
    std::vector<int> w(widths);
    if (CMD_PrintFormatArray(int(w.size()), row.c_str(), '|', 1, w.data()) != OK)
        return MK_LogUnexpected("Enhanced_TM", "CMD_PrintFormat", __LINE__);
    return OK;
}

std::string format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char buf[600];
    // Longer results are cut to 599 characters plus the terminator.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

bool table_name_ok(const char *name, size_t len)
{
    for (size_t i = 0; i < len && name[i] != '\0'; i++) {
        // As plain char, bytes from 0x80 could be negative and be refused as control characters.
        auto c = static_cast<unsigned char>(name[i]);
        if (c == '|' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

int ENHANCED_TM_table_name_Test(ENTITY_ID, int index, int len, const void *data)
{
    // Null and negative lengths must be ruled out before the cast to size_t, which would make -1 a
    // huge length.
    if (data == nullptr || len < 0 || !table_name_ok(static_cast<const char *>(data), size_t(len))) {
        ETM_DEBUG(DEBUG_COMMANDS, "ENHANCED_TM_table_name_Test: instance #%d refused\n", index);
        return ERROR;
    }
    return OK;
}

bool stands_for(const char *typed, const char *name)
{
    size_t n = typed != nullptr ? std::strlen(typed) : 0;
    // An empty word is excluded because it would be a prefix of each name.
    return n > 0 && std::strncmp(typed, name, n) == 0;
}

}  // namespace etm
