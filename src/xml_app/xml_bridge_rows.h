// What the bridge row families share: reply rows with null cells, cells found
// by name, numbers of cells, the raised privilege around one read or write, and
// the refresh rule of the lists the bridge fills on demand.
#pragma once

#include "xml_app/xml_family.h"
#include "xml_entity/xml_dispatch.h"

#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A reply row: one cell per value, named by the columns in order; nullopt is a
// null cell. NULL (all freed) when a cell cannot be made.
XML_ROW *XML_BRIDGE_Row(const XML_TABLE_COLUMN *columns, const std::vector<std::optional<std::string>> &values);
// The param of the request's first cell whose name is exactly name, with a
// value; or NULL.
const XML_PARAM *XML_BRIDGE_Cell(const XML_ROW *request, const char *name);
// The cell's value as a number of base (0: any); 0 or -1.
int XML_BRIDGE_Number(const char *text, int base, int64_t *value);

// Privilege 4 for the scope, the session privilege again after it.
struct XML_BRIDGE_Raised {
    XML_BRIDGE_Raised();
    ~XML_BRIDGE_Raised();
    XML_BRIDGE_Raised(const XML_BRIDGE_Raised &) = delete;
    XML_BRIDGE_Raised &operator=(const XML_BRIDGE_Raised &) = delete;
};

// A list the bridge builds on request: its update command runs when the last
// refresh is more than refresh_after seconds and the last touch more than quiet
// seconds old; a request within keep seconds of the last touch touches it
// again. A change makes it stale.
struct XML_BRIDGE_Refresh {
    const char *path;  // the update command's full path
    const char *command;  // its name, the command line
    int refresh_after, quiet, keep;
    time_t last_refresh = 0, last_touch = 0;
    // At privilege 4, by the caller. 0, or the update command's failure.
    int run();
    void stale() { last_refresh = last_touch = 0; }
};

// A family's get-next-row and get-table over its next-index and get-row
// (family), holding the family's recursive mutex (mutex) through the walk.
#define XML_BRIDGE_LOCKED_WALKS(P, mutex, family)             \
    int P##_GetNextRow(XML_ROW *request, XML_ROW **reply)     \
    {                                                         \
        std::lock_guard<std::recursive_mutex> hold(mutex);    \
        return XML_FAMILY_GetNextRow(family, request, reply); \
    }                                                         \
    int P##_GetTable(XML_ROW *request, XML_ROW **reply)       \
    {                                                         \
        std::lock_guard<std::recursive_mutex> hold(mutex);    \
        return XML_FAMILY_GetTable(family, request, reply);   \
    }
// The same for a family whose operations take their lock themselves.
#define XML_BRIDGE_WALKS(P, family)                                                                                 \
    int P##_GetNextRow(XML_ROW *request, XML_ROW **reply) { return XML_FAMILY_GetNextRow(family, request, reply); } \
    int P##_GetTable(XML_ROW *request, XML_ROW **reply) { return XML_FAMILY_GetTable(family, request, reply); }
