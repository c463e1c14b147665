// A module as docs/modules.md shows it: one entity type with two parameters, one alarm and
// one command, declared as tables and created with the module kit.
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "engine/example_module.h"

namespace {

const char *const EXAMPLE = "example";
const char *const admin_names[] = {"enable", "disable"};

// A disabled example raises its alarm; an enabled one clears it.
int ADMIN_set(ENTITY_ID id, int, uint32_t value)
{
    return DM_AlarmSetByName(id, "example-disabled", 1, value == 1 ? ALARM_RAISE : ALARM_CLEAR);
}

int show_example_cmd(uint32_t id, int, char **)
{
    char label[33] = "";
    if (DM_BufferGetByName(id, "label", 0, sizeof label, label, DO_DEF) != OK)
        return MK_LogUnexpected("example", "DM_BufferGetByName(label)", __LINE__);
    return CMD_printf("Example \"%s\"\n", label);
}

const DM_INT_DESC admin_desc = {ADMIN_set, nullptr, nullptr, 0, 0, 0, 0, 2, admin_names, 0, nullptr};
const DM_BUFFER_DESC label_desc = {33, nullptr, nullptr, nullptr, "", 0, nullptr};
const DM_ALARM_DESC alarm_desc = {};

const MK_PARAM params[] = {
    MK_Int("admin", "Enable or disable the example", PARAM_PERSISTANCE, OPERATOR_LVL, &admin_desc),
    MK_Text("label", "The example's label", PARAM_PERSISTANCE, OPERATOR_LVL, &label_desc),
};
const MK_ALARM alarms[] = {MK_Alarm("example-disabled", &alarm_desc)};
const MK_COMMAND commands[] = {{"show-example", "Show the example", RO_LVL, 0, show_example_cmd, nullptr}};

}  // namespace

int EXAMPLE_create_entity()
{
    return MK_CreateType({EXAMPLE, "Example module", nullptr, nullptr, nullptr, nullptr},
                         {{params, alarms, commands}});
}

int EXAMPLE_create_instance(ENTITY_ID parent) { return DM_CreateInstance(EXAMPLE, parent, 0); }
