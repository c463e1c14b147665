// What the pseudowire card's row families share: the session's right to run a table's
// command, running a command line on a card table, and the request's cells by column name.
#pragma once

#include "engine/vrex.h"
#include "xml/xml_table.h"

#include <string>

// 1 when the session may run the command of the instance (rows change the card at the
// session's privilege), else 0.
int XML_PWC_MayRun(ENTITY_ID id, const char *command);
// Runs the line on the command of the card table at path, at the session privilege. Its
// result.
int XML_PWC_Run(const char *path, const char *command, const std::string &line);
// The value of the request cell named exactly name (NULL when absent or empty).
const char *XML_PWC_CellValue(const XML_ROW *request, const char *name);
// The leading decimal number of a text, -1 when it has none (or for NULL).
long XML_PWC_Leading(const char *text);
// Writes the two cells of a row's index. 0 or -1.
int XML_PWC_SetIndex2(XML_ROW *row, int32_t first, int32_t second);
