// The row families' shared shape.
#include "xml_app/xml_family.h"

#include "engine/command.h"
#include "util/text_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Gives the row families their common plumbing: index cells, walks, reply rows and command text.
// The request row doubles as the walk's cursor: a family's next_index writes the next index into
// it, and get_row then reads the row that index names. XML_FAMILY_GetTable repeats that pair and
// chains the replies through their next pointers into one list, which passes to the caller on
// success.
int XML_FAMILY_Index(const XML_ROW *row, const XML_TABLE_COLUMN *columns, int32_t *index)
{
    int rc = XML_TABLE_CheckRowCells(row, columns, 1);
    if (rc != 0)
        return rc;
    // The number is read in 64 bits and cut to its low 32, so 4294967295 would be stored as -1.
    int64_t v = 0;
    if (safe_parse_number(row->cells->params->value, &v, 10) != 0)
        return -1;
    *index = int32_t(uint32_t(uint64_t(v)));
    return 0;
}

int XML_FAMILY_SetIndex(XML_ROW *row, int32_t index) { return XML_FAMILY_SetIndexCell(row, 0, int64_t(index)); }

int XML_FAMILY_SetIndexCell(XML_ROW *row, int i, const char *text)
{
    XML_PARAM *param = XML_TABLE_IndexParam(row, i);
    if (param == nullptr || text == nullptr)
        return -1;
    // The copy is made before the old value is freed: a failed copy leaves the cell as it was, and
    // text may even be the cell's own value.
    char *copy = strdup(text);
    if (copy == nullptr)
        return -1;
    std::free(param->value);
    param->value = copy;
    return 0;
}

int XML_FAMILY_SetIndexCell(XML_ROW *row, int i, int64_t value)
{
    return XML_FAMILY_SetIndexCell(row, i, std::to_string(value).c_str());
}

int XML_FAMILY_GetNextRow(const XML_FAMILY &family, XML_ROW *request, XML_ROW **reply)
{
    *reply = nullptr;
    int rc = family.next_index(request);
    if (rc != 0)
        return rc;
    return family.get_row(request, reply);
}

int XML_FAMILY_GetTable(const XML_FAMILY &family, XML_ROW *request, XML_ROW **reply)
{
    *reply = nullptr;
    XML_ROW *last = nullptr;
    bool first_pass = true, any = false;
    std::vector<std::string> first, before;
    // The whole index, as the walk wrote it.
    auto index_now = [&] {
        std::vector<std::string> now;
        const XML_CELL *cell = request->cells;
        // A row with too few cells gives a shorter index, and a null value counts as an empty
        // string.
        for (int i = 0; i < family.index_cells && cell != nullptr && cell->params != nullptr; i++, cell = cell->next)
            now.push_back(cell->params->value != nullptr ? cell->params->value : "");
        return now;
    };
    for (;;) {
        int rc = family.next_index(request);
        if (rc != 0) {
            // Rows without cells do not set any, so a walk that met nothing else still returns the
            // code of next_index.
            if (any)
                return 0;
            XML_ROW_FreeList(*reply);
            *reply = nullptr;
            return rc;
        }
        int32_t index = 0;
        if (XML_FAMILY_Index(request, family.columns, &index) != 0)
            break;
        std::vector<std::string> now = index_now();
        if (first_pass) {
            first = now;
            // For rows 1, 2, 3, a next_index that wraps gives 1 again, which equals first; one
            // that stays on 3 equals before. Without both tests the loop would not end.
            first_pass = false;
        } else if (now == first || now == before) {
            break;
        }
        XML_ROW *row = nullptr;
        // One failed read drops all the rows gathered so far, so the caller gets no partial table.
        if (family.get_row(request, &row) != 0) {
            XML_ROW_FreeList(*reply);
            *reply = nullptr;
            return -1;
        }
        // get-row may move the index on to the row it read.
        before = index_now();
        // A row without cells (a slot outside the table) holds nothing to gather.
        if (row != nullptr && row->cells == nullptr) {
            XML_ROW_FreeList(row);
            row = nullptr;
        }
        if (row == nullptr)
            continue;
        any = true;
        if (last != nullptr)
            last->next = row;
        else
            *reply = row;
        // get_row may hand back a chain of rows; last has to reach its tail, or the next append
        // would cut the chain off.
        for (last = row; last->next != nullptr; last = last->next) {
        }
    }
    return 0;
}

int XML_FAMILY_Refuse(XML_ROW *) { return -1; }

XML_ROW *XML_FAMILY_NewRow()
{
    auto *row = static_cast<XML_ROW *>(std::calloc(1, sizeof(XML_ROW)));
    if (row != nullptr)
        XML_ROW_Init(row);
    return row;
}

int XML_FAMILY_AddCell(XML_ROW *row, const char *name, const char *value)
{
    if (row == nullptr || name == nullptr)
        return -1;
    auto *cell = static_cast<XML_CELL *>(std::calloc(1, sizeof(XML_CELL)));
    auto *param = static_cast<XML_PARAM *>(std::calloc(1, sizeof(XML_PARAM)));
    if (cell == nullptr || param == nullptr) {
        std::free(cell);
        std::free(param);
        return -1;
    }
    XML_PARAM_Init(param);
    param->name = strdup(name);
    param->value = value != nullptr ? strdup(value) : nullptr;
    cell->params = param;
    // Following the links themselves makes an empty row and a filled one the same case, and keeps
    // the cells in the order they were added.
    XML_CELL **end = &row->cells;
    while (*end != nullptr)
        end = &(*end)->next;
    *end = cell;
    // The cell is already linked when a failed string copy is reported, so it belongs to the row
    // and must not be freed here.
    return param->name == nullptr || (value != nullptr && param->value == nullptr) ? -1 : 0;
}

int XML_FAMILY_Word(const char *text, size_t max, std::string *word)
{
    if (text == nullptr || word == nullptr || std::strlen(text) > max)
        return -1;
    // Built apart from *word, which stays untouched when the text is refused. The limit counts the
    // bytes before escaping, so the result can reach twice max plus the two outer quotes.
    std::string out = "\"";
    for (const char *c = text; *c != '\0'; c++) {
        // As unsigned, the bytes of UTF-8 text from 0x80 up pass; as a signed char they would be
        // negative and fall below 0x20.
        unsigned char u = static_cast<unsigned char>(*c);
        if (u < 0x20 || u == 0x7F || *c == '\\')
            return -1;
        // The text a"b becomes "a\"b" with its outer quotes.
        if (*c == '"' || *c == '\'')
            out += '\\';
        out += *c;
    }
    *word = out + "\"";
    return 0;
}

bool XML_FAMILY_Quotable(const char *text, size_t max)
{
    if (text == nullptr || std::strlen(text) > max)
        return false;
    // Quotes are refused here, not escaped as in XML_FAMILY_Word, because the caller places the
    // text in the line unchanged.
    for (const char *c = text; *c != '\0'; c++) {
        unsigned char u = static_cast<unsigned char>(*c);
        if (*c == '\'' || *c == '"' || *c == '\\' || u < 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

int XML_FAMILY_Run(const char *path, const std::string &line) { return CMD_ExecCommand(0, path, line.c_str()); }
