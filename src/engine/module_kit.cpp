// The module kit's creation of entity types from their tables.
#define DM_LOG_FILE "module_kit"
#include "engine/module_kit.h"

#include "engine/vrex.h"
#include "engine/entity.h"

#include <cstring>
#include <string>

namespace {

// Turns a module's tables of rows into the engine calls that create an entity type with its
// parameters, alarms, events and commands. MK_CreateType makes the type first and hands the groups
// to MK_CreateRows, which walks them in order; a refused engine call ends in failed(), whose ERROR
// goes straight back to the caller. Beside that stand helpers for the same modules: subscriptions
// that skip what the unit lacks, and the handling of --help and debug flags in commands.
const char *const kind_calls[] = {"DM_CreateIntParam", "DM_CreateParam", "DM_CreateListParam", "DM_CreatePMParam",
                                  "DM_CreateLedParam"};

// The check line of a failed step, naming the call, the type and the row.
int failed(const char *call, const char *type_name, const char *name)
{
    // A null type gives an empty name and a null row drops the slash: DM_CreateEntity for type fan
    // reads "DM_CreateEntity(fan) != OK", and with a row speed the brackets hold fan/speed.
    std::string what = std::string(call) + "(" + (type_name != nullptr ? type_name : "") +
                       (name != nullptr ? std::string("/") + name : "") + ") != OK";
    log_check(what.c_str(), DM_LOG_FILE, "MK_CreateType", __LINE__);
    return ERROR;
}

int create_param(const char *type_name, const MK_PARAM &r)
{
    int rc = ERROR;
    switch (r.kind) {
    case MK_INT:
        rc = DM_CreateIntParam(type_name, r.name, r.info, r.instances, r.flags, r.privilege, r.int_desc);
        break;
    case MK_BUFFER:
        rc = DM_CreateParam(type_name, r.name, r.info, r.instances, r.flags, r.privilege, r.buf_desc);
        break;
    case MK_LIST:
        // The list call takes the record size before the record maximum and the privilege before
        // the flags, unlike the integer and buffer calls; swapped numbers could pass the compiler
        // unnoticed.
        rc = DM_CreateListParam(type_name, r.name, r.info, r.rec_size, r.instances, r.privilege, r.flags, r.list_desc);
        break;
    case MK_PM: rc = DM_CreatePMParam(type_name, r.name, r.info, r.privilege, r.pm_desc); break;
    case MK_LED: rc = DM_CreateLedParam(type_name, r.name, r.info, r.instances, r.privilege, r.led_desc); break;
    }
    // kind_calls is indexed by the kind, so its entries must stay in the order of MK_PARAM_KIND:
    // MK_LIST is 2 and picks DM_CreateListParam.
    if (rc != OK)
        return failed(kind_calls[r.kind], type_name, r.name);
    // The viewer and the secret mark are attached by type and name, so the parameter has to exist
    // first. A failure here leaves the parameter created.
    if (r.viewer != nullptr && DM_AddViewerFunc(type_name, r.name, r.viewer) != OK)
        return failed("DM_AddViewerFunc", type_name, r.name);
    if (r.secret && DM_SetParamSecret(type_name, r.name) != OK)
        return failed("DM_SetParamSecret", type_name, r.name);
    return OK;
}

int create_group(const char *type_name, const MK_TABLES &g)
{
    for (const MK_PARAM &r : g.params)
        if (create_param(type_name, r) != OK)
            return ERROR;
    for (const MK_ALARM &a : g.alarms) {
        int rc = a.event ? DM_CreateEventParam(type_name, a.name, a.instances, a.desc)
                         : DM_CreateAlarmParam(type_name, a.name, a.instances, a.desc);
        if (rc != OK)
            return failed(a.event ? "DM_CreateEventParam" : "DM_CreateAlarmParam", type_name, a.name);
    }
    for (const MK_COMMAND &c : g.commands)
        if (CMD_AddEntityCommand(type_name, c.name, c.info, c.privilege, c.flags, c.handler, c.completer) != OK)
            return failed("CMD_AddEntityCommand", type_name, c.name);
    return OK;
}

}  // namespace

int MK_CreateRows(const char *type_name, std::initializer_list<MK_TABLES> groups)
{
    for (const MK_TABLES &g : groups)
        if (create_group(type_name, g) != OK)
            return ERROR;
    return OK;
}

int MK_LeaveOutRows(const char *type_name, std::initializer_list<MK_TABLES> groups)
{
    // DM_LeaveOutRow gets just the type and the name, so the three tables differ here only in
    // where the name comes from.
    for (const MK_TABLES &g : groups) {
        for (const MK_PARAM &r : g.params)
            if (DM_LeaveOutRow(type_name, r.name) != OK)
                return failed("DM_LeaveOutRow", type_name, r.name);
        for (const MK_ALARM &a : g.alarms)
            if (DM_LeaveOutRow(type_name, a.name) != OK)
                return failed("DM_LeaveOutRow", type_name, a.name);
        for (const MK_COMMAND &c : g.commands)
            if (DM_LeaveOutRow(type_name, c.name) != OK)
                return failed("DM_LeaveOutRow", type_name, c.name);
    }
    return OK;
}

int MK_CreateType(const MK_TYPE &type, std::initializer_list<MK_TABLES> groups)
{
    if (DM_CreateEntity(type.name, type.info, type.init, type.terminate, type.compute, type.notify, nullptr) != OK)
        return failed("DM_CreateEntity", type.name, nullptr);
    return MK_CreateRows(type.name, groups);
}

bool MK_WantsHelp(int argc, char **argv)
{
    return argc > 0 && argv != nullptr && argv[argc - 1] != nullptr && std::strcmp(argv[argc - 1], "--help") == 0;
}

int MK_PrintDebugFlags(std::span<const MK_DEBUG_FLAG> flags, int width, const char *gap)
{
    for (const MK_DEBUG_FLAG &f : flags)
        CMD_printf("%-*s%s= 0x%08X.\n", width, f.name, gap, unsigned(f.mask));
    return OK;
}

bool MK_CommandPrologue(int &argc, char **argv, int *result)
{
    // At most one word is dropped, and argc is a reference, so the handler goes on with the
    // shorter count. For show, --help and an empty word argc goes from 3 to 2, which makes --help
    // the last word.
    if (argc > 0 && (argv == nullptr || argv[argc - 1] == nullptr || argv[argc - 1][0] == '\0'))
        argc--;
    if (MK_WantsHelp(argc, argv)) {
        *result = CMD_printf("<cr>\n");
        return true;
    }
    return false;
}

int MK_UnitHas(const char *type, const char *param)
{
    // The descriptor is looked up under the lock and reduced to 1 or 0, so no pointer to it leaves
    // the locked scope.
    DM_LOCK_SCOPE();
    return sDM_GetParamBase(type, param) != nullptr ? 1 : 0;
}

int MK_Subscribe(ENTITY_ID id, std::span<const MK_SUBSCRIPTION> rows)
{
    for (const MK_SUBSCRIPTION &row : rows) {
        ENTITY_ID found = 0;
        if (row.instance != nullptr && DM_EntityFind(row.instance, &found) != OK)
            continue;
        if (MK_UnitHas(row.type, row.param) == 0)
            continue;
        if (DM_SubscribeParamSet(id, row.type, row.param, row.cookie) != OK)
            return ERROR;
    }
    return OK;
}

int MK_LogUnexpected(const char *module, const char *call, int line)
{
    log_err("function - %s - returned unexpected value - file:%s, line:%d\n", call, module, line);
    return ERROR;
}
