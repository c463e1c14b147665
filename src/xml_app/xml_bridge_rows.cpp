// The bridge row families' shared pieces.
#include "xml_app/xml_bridge_rows.h"

#include "engine/command.h"
#include "engine/vrex.h"
#include "util/text_util.h"
#include "util/unit_clock.h"
#include "xml_app/xml_family.h"

#include <cstring>

XML_ROW *XML_BRIDGE_Row(const XML_TABLE_COLUMN *columns, const std::vector<std::optional<std::string>> &values)
{
    XML_ROW *row = XML_FAMILY_NewRow();
    // The loop runs over values, so columns must hold at least as many entries. A nullopt reaches
    // the new cell as a null pointer.
    for (size_t i = 0; row != nullptr && i < values.size(); i++)
        if (XML_FAMILY_AddCell(row, columns[i].name, values[i] ? values[i]->c_str() : nullptr) != 0) {
            XML_ROW_FreeList(row);
            row = nullptr;
        }
    return row;
}

const XML_PARAM *XML_BRIDGE_Cell(const XML_ROW *request, const char *name)
{
    for (const XML_CELL *cell = request != nullptr ? request->cells : nullptr; cell != nullptr; cell = cell->next) {
        const XML_PARAM *param = cell->params;
        // The first cell with this name decides: if its value is null the search ends in NULL,
        // even when a later cell repeats the name with a value.
        if (param != nullptr && param->name != nullptr && std::strcmp(param->name, name) == 0)
            return param->value != nullptr ? param : nullptr;
    }
    return nullptr;
}

int XML_BRIDGE_Number(const char *text, int base, int64_t *value)
{
    return text != nullptr && safe_parse_number(text, value, base) == 0 ? 0 : -1;
}

XML_BRIDGE_Raised::XML_BRIDGE_Raised() { DM_SetPrivilege(4); }
XML_BRIDGE_Raised::~XML_BRIDGE_Raised() { DM_RestorePrivilege(); }

int XML_BRIDGE_Refresh::run()
{
    time_t now = unit_clock_now();
    // Requests that keep touching the list put off its refresh, since last_touch must also be
    // older than quiet.
    if (now - last_refresh > refresh_after && now - last_touch > quiet) {
        int rc = CMD_ExecCommand(0, path, command);
        if (rc != OK)
            return rc;
        // The clock is read again so that the command's own run time does not age the list. A
        // failed command leaves both times as they were, so the next call can try again.
        last_refresh = last_touch = unit_clock_now();
    } else if (now - last_touch < keep) {
        last_touch = now;
    }
    return 0;
}
