// The shape every row family of the managed tables shares: its index cell, the walks
// (next row, whole table) built on the family's own next-index and get-row, reply rows, and
// command lines whose text cells reach the command as one quoted word.
#pragma once

#include "xml_entity/xml_dispatch.h"

#include <cstdint>
#include <mutex>
#include <string>

// The family's index (the first cell, checked against the first column): 0, -3 for a null
// index, -1 for a missing or misnamed cell or a value that is no number.
int XML_FAMILY_Index(const XML_ROW *row, const XML_TABLE_COLUMN *columns, int32_t *index);
// Writes the index into the request's first cell. 0 or -1.
int XML_FAMILY_SetIndex(XML_ROW *row, int32_t index);
// Writes text (a number: in decimal) into index cell i (0 the first) of the request. 0, or
// -1 when the row has no such cell or the copy fails.
int XML_FAMILY_SetIndexCell(XML_ROW *row, int i, const char *text);
int XML_FAMILY_SetIndexCell(XML_ROW *row, int i, int64_t value);

struct XML_FAMILY {
    XML_ROW_FUNC next_index;
    XML_ROW_GET_FUNC get_row;
    const XML_TABLE_COLUMN *columns;
    int index_cells = 1;  // the cells of a row's index, the first ones
};
// The row after the request's index (next-index, then get-row); *reply NULL on failure.
int XML_FAMILY_GetNextRow(const XML_FAMILY &family, XML_ROW *request, XML_ROW **reply);
// Every row once in next-index order, from the row after the request's index. Ends when the
// walk comes back to its first index, when next-index gives back the index it was given (or
// the one get-row moved it on to: the row it read), or when next-index fails after at least
// one row (the rows gathered are the table). A row without cells is not gathered.
int XML_FAMILY_GetTable(const XML_FAMILY &family, XML_ROW *request, XML_ROW **reply);

// The slot of an operation a family does not offer: -1.
int XML_FAMILY_Refuse(XML_ROW *request);

// A new empty reply row, and one more cell named name holding value (NULL: a null value).
XML_ROW *XML_FAMILY_NewRow();
int XML_FAMILY_AddCell(XML_ROW *row, const char *name, const char *value);

// A text cell as one word of a command line: in double quotes, quotes escaped; -1 for a
// text with a control character or a backslash, or longer than max characters.
int XML_FAMILY_Word(const char *text, size_t max, std::string *word);
// Whether a text may go into a command line in single quotes: at most max characters, no
// quote, backslash or control character that could close them or add words.
bool XML_FAMILY_Quotable(const char *text, size_t max);
// Runs the line on the command the path names, at the session privilege. Its result.
int XML_FAMILY_Run(const char *path, const std::string &line);
