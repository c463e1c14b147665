// The module kit: an application module declares its entity type as data (rows of
// parameters, alarms and events, and commands) and creates it with one call. Rows are
// plain aggregates made by the constexpr functions below; every descriptor, text and hook
// a row points to must live for the process's life, as the engine keeps them by pointer.
// See docs/modules.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "engine/command.h"
#include "engine/param_array.h"

typedef uint32_t ENTITY_ID;
struct DM_PARAM;
struct DM_INT_DESC;
struct DM_LIST_DESC;
struct DM_PM_DESC;
struct DM_LED_DESC;
struct DM_ALARM_DESC;

// ---------------------------------------------------------------------------------------
// Parameter rows

enum MK_PARAM_KIND { MK_INT, MK_BUFFER, MK_LIST, MK_PM, MK_LED };

typedef int (*MK_VIEWER)(int dir, char *text, void *value, int len, int index, DM_PARAM *param);

// One parameter of the type. Only the descriptor of the row's kind is read; set, get and
// test hooks sit in the integer and buffer descriptors.
struct MK_PARAM {
    MK_PARAM_KIND kind;
    const char *name;
    const char *info;  // none: the description file's
    uint32_t flags;    // PARAM_* bits and the module's own
    int privilege;
    int instances;  // indexes of an integer, buffer or LED; a list's maximum of records
    const DM_INT_DESC *int_desc;
    const DM_BUFFER_DESC *buf_desc;
    const DM_LIST_DESC *list_desc;
    const DM_PM_DESC *pm_desc;
    const DM_LED_DESC *led_desc;
    int rec_size;      // bytes of a list's record
    MK_VIEWER viewer;  // none: the kind's own
    bool secret;       // masked in views, logs and dumps
};

constexpr MK_PARAM MK_Int(const char *name, const char *info, uint32_t flags, int privilege,
                          const DM_INT_DESC *desc, int instances = 1)
{
    return {MK_INT, name, info, flags, privilege, instances, desc, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
            false};
}

// A buffer holding a record of the module's; MK_Text for one holding a text.
constexpr MK_PARAM MK_Buffer(const char *name, const char *info, uint32_t flags, int privilege,
                             const DM_BUFFER_DESC *desc, int instances = 1)
{
    return {MK_BUFFER, name, info, flags, privilege, instances, nullptr, desc, nullptr, nullptr, nullptr, 0, nullptr,
            false};
}

// A buffer shown and set as a text (the string viewer).
constexpr MK_PARAM MK_Text(const char *name, const char *info, uint32_t flags, int privilege,
                           const DM_BUFFER_DESC *desc, int instances = 1)
{
    return {MK_BUFFER, name, info, flags, privilege, instances, nullptr, desc, nullptr, nullptr, nullptr, 0,
            DM_BufferStringViewer, false};
}

constexpr MK_PARAM MK_List(const char *name, const char *info, int rec_size, int max_records, int privilege,
                           uint32_t flags, const DM_LIST_DESC *desc)
{
    return {MK_LIST, name, info, flags, privilege, max_records, nullptr, nullptr, desc, nullptr, nullptr, rec_size,
            nullptr, false};
}

constexpr MK_PARAM MK_Pm(const char *name, const char *info, int privilege, const DM_PM_DESC *desc)
{
    return {MK_PM, name, info, 0, privilege, 1, nullptr, nullptr, nullptr, desc, nullptr, 0, nullptr, false};
}

// desc none: an LED that only shows its alarms' colours.
constexpr MK_PARAM MK_Led(const char *name, const char *info, int privilege, const DM_LED_DESC *desc,
                          int instances = 1)
{
    return {MK_LED, name, info, 0, privilege, instances, nullptr, nullptr, nullptr, nullptr, desc, 0, nullptr, false};
}

// The row with its own viewer (an address, a masked text...).
constexpr MK_PARAM MK_Viewer(MK_PARAM row, MK_VIEWER viewer)
{
    row.viewer = viewer;
    return row;
}

// The row marked secret: its value never reaches a view, a log or a dump in the clear.
constexpr MK_PARAM MK_Secret(MK_PARAM row)
{
    row.secret = true;
    return row;
}

// ---------------------------------------------------------------------------------------
// Alarm and event rows

struct MK_ALARM {
    const char *name;
    const DM_ALARM_DESC *desc;  // texts and severity are usually the description file's
    int instances;
    bool event;
};

constexpr MK_ALARM MK_Alarm(const char *name, const DM_ALARM_DESC *desc, int instances = 1)
{
    return {name, desc, instances, false};
}

constexpr MK_ALARM MK_Event(const char *name, const DM_ALARM_DESC *desc, int instances = 1)
{
    return {name, desc, instances, true};
}

// ---------------------------------------------------------------------------------------
// Command rows. A command's confirmation text comes from the description file.

struct MK_COMMAND {
    const char *name;
    const char *info;  // the help line
    int privilege;
    uint32_t flags;  // CMD_FLAG_* and the module's own
    CMD_HANDLER handler;
    CMD_COMPLETER completer;  // none: no completion
};

// ---------------------------------------------------------------------------------------
// Creation

typedef int (*MK_INIT_FUNC)(ENTITY_ID id);
typedef int (*MK_COMPUTE_FUNC)(ENTITY_ID id);
typedef int (*MK_NOTIFY_FUNC)(ENTITY_ID dst, ENTITY_ID sender, const char *param_name, int index, uint32_t cookie,
                              int type, void *data);

// The entity type itself and its callbacks (each may be none).
struct MK_TYPE {
    const char *name;
    const char *info;
    MK_INIT_FUNC init;
    MK_INIT_FUNC terminate;
    MK_COMPUTE_FUNC compute;
    MK_NOTIFY_FUNC notify;
};

// One group of rows: its parameters, then its alarms and events, then its commands, each in
// table order. A type made of several groups gets them in the order given.
struct MK_TABLES {
    std::span<const MK_PARAM> params = {};
    std::span<const MK_ALARM> alarms = {};
    std::span<const MK_COMMAND> commands = {};
};

// Registers the type, then every row of the groups in order. The first failure is logged
// with the check line naming the type and the row, and gives -1 (what was made stays).
int MK_CreateType(const MK_TYPE &type, std::initializer_list<MK_TABLES> groups);
// The same rows on a type that exists already (another module's, or one made in parts);
// type_name none: commands of the root, global to every instance.
int MK_CreateRows(const char *type_name, std::initializer_list<MK_TABLES> groups);
// The rows of the groups left out of an existing type on this unit: a module that makes them
// only on some boards declares them on the others, so that the description files may carry
// their records (see DM_LeaveOutRow). 0, or -1 when the type does not exist.
int MK_LeaveOutRows(const char *type_name, std::initializer_list<MK_TABLES> groups);

// ---------------------------------------------------------------------------------------
// Subscriptions to other modules' parameters

// One parameter whose sets the instance hears of, with the cookie its Notify gets; instance
// (may be none): heard only while that instance exists on the unit.
struct MK_SUBSCRIPTION {
    const char *type;
    const char *param;
    uint32_t cookie;
    const char *instance = nullptr;
};

// Subscribes the instance to each row's parameter in table order. A row is left out while
// the unit has no such parameter (its module is not built, or not made on this unit) or its
// instance does not exist. 0, or -1 at the first subscription the engine refuses (the later
// rows are not made); the caller logs it in its own words.
int MK_Subscribe(ENTITY_ID id, std::span<const MK_SUBSCRIPTION> rows);
// 1 when the unit has the parameter on that entity type.
int MK_UnitHas(const char *type, const char *param);
// True when a command's last argument is "--help": the handler prints its usage instead.
bool MK_WantsHelp(int argc, char **argv);
// A module's debug mask bits by name, as its "show-debug-flags" prints them: a line a flag,
// the name left-aligned in width characters, then gap, "= " and the mask in hexadecimal.
struct MK_DEBUG_FLAG {
    const char *name;
    uint32_t mask;
};
int MK_PrintDebugFlags(std::span<const MK_DEBUG_FLAG> flags, int width, const char *gap);
// The start most commands share: a missing or empty last word (the shell's trailing blank)
// is dropped, then a last word "--help" prints "<cr>". True when the command is done then,
// with *result its result.
bool MK_CommandPrologue(int &argc, char **argv, int *result);

// ---------------------------------------------------------------------------------------
// The "returned unexpected value" line: the call that failed, the module's name and the
// line. Returns -1, so a failing path can end with it.
int MK_LogUnexpected(const char *module, const char *call, int line);
