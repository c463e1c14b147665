// The engine's own commands on every instance (show, show-tree, debug, info, find, lsp,
// show-cur-timings) and the "template" entity with its "time" parameter; the debug
// sub-commands are in user_commands_debug.cpp.
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "engine/tree_internal.h"
#include "util/text_util.h"
#include "util/util_linux.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>

namespace {

// ---------------------------------------------------------------------------------------
// "show"

// Prints the sub-parameters of name at index, level deep (5 blanks a level).
void show_sub_params(ENTITY_ID id, const char *name, int index, int level)
{
    char sub[MAX_NAME_LEN];
    uint32_t session = 0;
    for (int more = DM_GetFirstDotParam(id, name, sub, &session); more == 1;
         more = DM_GetNextDotParam(session, sub)) {
        char value[MAX_PATH_LEN] = "";
        // A sub-parameter that cannot be read is left out together with everything below it.
        if (DM_GetParamByName(id, sub, index, sizeof value, value, DO_DEF) != OK)
            continue;
        CMD_printf("%*s", 5 * level, " ");
        CMD_printf("%s[%d]=%s\n", sub, index, value);
        // Dotted names can nest, so each one printed is searched for sub-parameters of its own at
        // the same index.
        show_sub_params(id, sub, index, level + 1);
    }
}

int show_entity(ENTITY_ID id, int /*argc*/, char ** /*argv*/)
{
    // Values are read with the user's own privilege; what that does not allow fails to read and is
    // skipped.
    DM_RestorePrivilege();
    char name[MAX_NAME_LEN];
    int count = 0;
    uint32_t session = 0;
    for (int more = DM_GetFirstParam(id, name, &count, &session); more == 1;
         more = DM_GetNextParam(session, name, &count)) {
        // Dotted names are printed by show_sub_params under their parent, and would otherwise
        // appear twice.
        if (strchr(name, '.') != nullptr)
            continue;
        int base = DM_GetParamInstanceBase(id, name);
        // Instance numbers start at the parameter's base: with base 1 and count 3 the indexes are
        // 1, 2 and 3.
        for (int index = base; index < base + count; index++) {
            char value[MAX_PATH_LEN] = "";
            if (DM_GetParamByName(id, name, index, sizeof value, value, DO_DEF) != OK)
                continue;
            CMD_printf("%s[%d]=%s\n", name, index, value);
            show_sub_params(id, name, index, 1);
        }
    }
    // Skipped values may have left an error code pending, but they do not make the command fail.
    DM_ErrnoSet(0);
    return OK;
}

// ---------------------------------------------------------------------------------------
// "show-tree"

void show_children(ENTITY_ID id, int depth)
{
    ENTITY_ID child = 0;
    uint32_t session = 0;
    for (int more = DM_GetEntityFirstChild(id, &child, &session); more == 1;
         more = DM_GetEntityNextChild(session, &child)) {
        // A hidden instance takes its whole subtree out of the listing.
        if (DM_EntityHidden(child) != 0)
            continue;
        char full[DM_FULL_NAME_LEN] = "";
        DM_GetEntityFullName(child, full);
        // The width pads a single blank, so depth 2 gives 20 blanks, while depth 0 still gives
        // one.
        CMD_printf("%*s%s\n", 10 * depth, " ", full);
        show_children(child, depth + 1);
    }
}

int show_tree(ENTITY_ID /*id*/, int /*argc*/, char ** /*argv*/)
{
    // Kept so that the caller's privilege can be set again after the walk, which runs with the
    // user's own.
    int previous = DM_GetCurrentPrivilege();
    DM_RestorePrivilege();
    // The walk starts at the root whichever instance the command was given on; the root itself
    // gets no line.
    show_children(DM_ROOT_ID, 0);
    DM_SetPrivilege(previous);
    return OK;
}

// ---------------------------------------------------------------------------------------
// "debug"

int debug_entity(ENTITY_ID id, int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "--help") == 0) {
        char name[MAX_NAME_LEN];
        const char *info = nullptr;
        uint64_t it = 0;
        while (sCMD_DebugGetNext(name, &info, &it) == OK)
            CMD_printf("%-20s - %s\n", name, info);
        return OK;
    }
    if (argc < 2)
        return ERROR;
    // A sub-command that said why it failed (a name that is not there among them) is not
    // said again.
    DM_AnswerScope run;
    // The scope is opened before the call so that it can tell whether the sub-command already gave
    // an answer; the general message is only for a silent failure.
    if (sCMD_DebugExec(argv[1], id, argc, argv) == ERROR) {
        if (!run.said())
            sDM_AnswerCheck("err == ERROR", DM_LOG_FILE, __func__, __LINE__);
        return ERROR;
    }
    return OK;
}

// Offers one candidate per call. While the sub-command's name is being completed, *state counts
// the names already given, and the list is walked from its start each time: with *state 2 the
// third name is returned. ERROR means there are no more. Later arguments are left to the
// sub-command's own completion.
int debug_complete(ENTITY_ID id, int argc, char **argv, int *state, char *option)
{
    if (argc == 2) {
        char name[MAX_NAME_LEN];
        uint64_t it = 0;
        for (int i = 0; sCMD_DebugGetNext(name, nullptr, &it) == OK; i++) {
            if (i == *state) {
                snprintf(option, CMD_OPTION_LEN, "%s", name);
                (*state)++;
                return OK;
            }
        }
        return ERROR;
    }
    if (argc < 2)
        return ERROR;
    return sCMD_DebugAutoComplete(argv[1], id, argc, argv, state, option);
}

// ---------------------------------------------------------------------------------------
// "info"

// The path of a parameter named relative to the instance, or absolute.
int sCMD_ConcatPath(ENTITY_ID id, const char *name, char *path)
{
    if (name[0] == '/') {
        // The longest path accepted is MAX_PATH_LEN - 1 characters, which leaves room for the NUL
        // that strcpy writes.
        DM_CHECK(strlen(name) >= MAX_PATH_LEN, ERROR);
        strcpy(path, name);
        return OK;
    }
    char entity[MAX_PATH_LEN];
    DM_CHECK(DM_GetEntityPath(id, entity) == ERROR, ERROR);
    // An empty entity path gives "/name" and not "//name"; an entity "a/b" gives "/a/b/name".
    int n = snprintf(path, MAX_PATH_LEN, "/%s%s%s", entity, entity[0] ? "/" : "", name);
    // snprintf returns the length it needed, so a path that was cut is refused and cannot name
    // some other parameter.
    DM_CHECK(n >= MAX_PATH_LEN, ERROR);
    return OK;
}

int cmd_get_info(ENTITY_ID id, int argc, char **argv)
{
    if (CMD_IsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    if (argc < 2)
        return OK;
    char path[MAX_PATH_LEN];
    int err = sCMD_ConcatPath(id, argv[1], path);
    DM_CHECK(err == ERROR, ERROR);
    ENTITY_ID inst = 0;
    char name[MAX_NAME_LEN + 1] = "";
    int index = 0;
    // The instance comes from the path, so an absolute path can show a parameter of another
    // instance. A failure is answered below, as a parameter that was not found.
    err = DM_GetParamName(path, &inst, name, &index);
    // Held until the return because the record and its info text are used directly while printing.
    DM_LOCK_SCOPE();
    DM_PARAM *param = err == OK ? sDM_FindParam(inst, name) : nullptr;
    DM_CHECK_ANSWER(param == NULL, ERROR);
    CMD_printf("%s\n", param->param_base->info);
    if (param->param_base->info_op != nullptr)
        param->param_base->info_op(param, index);
    return OK;
}

int info_complete(ENTITY_ID id, int argc, char ** /*argv*/, int *state, char *option)
{
    if (argc != 2)
        return ERROR;
    // The completion state carries the iteration position from one call to the next: it is read
    // here and written back after each name.
    uint32_t session = uint32_t(*state);
    char name[MAX_NAME_LEN + 1];
    if (DM_GetNextParamName(id, &session, name) != OK)
        return ERROR;
    *state = int(session);
    snprintf(option, CMD_OPTION_LEN, "%s", name);
    return OK;
}

// ---------------------------------------------------------------------------------------
// "find"

struct FindState {
    const char *text;
    int match;
    int miss;
};

bool contains(const char *where, const char *what) { return where != nullptr && strstr(where, what) != nullptr; }

// Called for each parameter of the walk, and prints one row however many instances the parameter
// has. The text may match the name, the info text or the type name of the entity, so searching for
// a type lists all its readable parameters.
int find_param(ENTITY_ID id, const char *name, int /*count*/, void *arg)
{
    FindState *f = static_cast<FindState *>(arg);
    DM_RestorePrivilege();
    // Copies of the texts, made under the lock, so that the path lookup and the printing can run
    // without it.
    std::string info, type_name;
    bool readable;
    {
        DM_LOCK_SCOPE();
        DM_PARAM *param = sDM_FindParam(id, name);
        readable = param != nullptr && sDM_CanGet(param) != 0;
        if (readable) {
            info = param->param_base->info;
            DM_Object *obj = sDM_GetObj(id);
            type_name = obj && obj->base ? obj->base->name : "";
        }
    }
    DM_ErrnoSet(0);
    // An unreadable parameter counts as a miss even if its name matches: the summary includes it
    // in the checked ones, but no row shows that it exists.
    if (!readable || !(contains(name, f->text) || contains(info.c_str(), f->text) ||
                       contains(type_name.c_str(), f->text))) {
        f->miss++;
        return OK;
    }
    char path[MAX_PATH_LEN] = "";
    DM_GetParamPath(id, name, DM_GetParamInstanceBase(id, name), path);
    // The "#" separates the three columns for CMD_PrintFormat: number, path and info text. The
    // path comes without its leading slash, which is added here.
    std::string row = std::to_string(++f->match) + ")#/" + path + "#" + info;
    CMD_PrintFormat(3, row.c_str(), '#', 1, 4, 50, 40);
    return OK;
}

// Works like find_param for commands, but compares only the name and the info text.
int find_command(ENTITY_ID id, const char *name, void *arg)
{
    FindState *f = static_cast<FindState *>(arg);
    DM_RestorePrivilege();
    std::string info;
    {
        DM_LOCK_SCOPE();
        PARAM_BASE *base = nullptr;
        if (DM_PARAM *cmd = sCMD_GetCmdObj(id, name))
            base = cmd->param_base;
        info = base ? base->info : "";
    }
    if (!contains(name, f->text) && !contains(info.c_str(), f->text)) {
        f->miss++;
        return OK;
    }
    char path[MAX_PATH_LEN] = "";
    DM_GetEntityPath(id, path);
    // The extra slash is left out when the entity path is empty, so such a command shows as
    // "/name".
    std::string row = std::to_string(++f->match) + ")#/" + path + (path[0] ? "/" : "") + name + "#" + info;
    CMD_PrintFormat(3, row.c_str(), '#', 1, 4, 50, 40);
    return OK;
}

int find_entity(ENTITY_ID id, int argc, char **argv)
{
    // A literal "--help" is answered here first; the other form of help request, found by
    // CMD_IsHelp, gets only "<cr>".
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        CMD_printf("enter string to search\n");
        return OK;
    }
    if (CMD_IsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    if (argc <= 1) {
        CMD_printf("find <str to search>\n");
        return OK;
    }
    FindState f{argv[1], 0, 0};
    CMD_printf("*** Find Start for %s***\n", f.text);
    DM_DoAllBranch(id, 0, 0, &f, find_param);
    // Only the commands the user may run take part.
    DM_RestorePrivilege();
    CMD_DoAllBranch(DM_ROOT_ID, 0, 0, &f, find_command);
    CMD_printf("\n Find Summary: checked params=%d, match=%d\n", f.match + f.miss, f.match);
    return OK;
}

// ---------------------------------------------------------------------------------------
// "lsp"

struct LspGroup {
    const char *heading;
    int type;
    // A parameter is selected when its flags equal value in the bits of mask; a mask of 0 accepts
    // any flags.
    uint32_t value, mask;  // creation flags
};

void lsp_row(const char *name, const char *mode, const char *info)
{
    CMD_PrintColumn(3, 30, 5, 40, 2, name, mode, info);
}

// Prints the rows of one (type, flags) selection; true once the heading is out.
void lsp_params(ENTITY_ID id, const LspGroup &g, bool &headed)
{
    char name[MAX_NAME_LEN];
    int count = 0;
    uint32_t session = 0;
    for (int more = DM_GetFirstParam(id, name, &count, &session); more == 1;
         more = DM_GetNextParam(session, name, &count)) {
        std::string info;
        {
            DM_LOCK_SCOPE();
            DM_PARAM *param = sDM_FindParam(id, name);
            // The XOR leaves the bits that differ and the mask drops those that do not matter.
            // With value C and mask P | C, a parameter with both flags is rejected, since the
            // selection for P has already listed it.
            if (param == nullptr || param->param_base->type != g.type ||
                ((param->param_base->flags ^ g.value) & g.mask) != 0)
                continue;
            info = param->param_base->info;
        }
        DM_RestorePrivilege();
        // The right to set is asked first, so "ro" means readable but not settable. A parameter
        // with neither right gets no row.
        const char *mode = DM_CanSet(id, name) == 1 ? "rw" : DM_CanGet(id, name) == 1 ? "ro" : nullptr;
        if (mode == nullptr)
            continue;
        // Printed only with the first visible row, so a section without such rows shows no
        // heading.
        if (!headed)
            CMD_printf("%s", g.heading);
        headed = true;
        // Only parameters with several instances show their count: "port" with 4 becomes
        // "port[4]", with 1 it stays "port".
        std::string shown = count >= 2 ? std::string(name) + "[" + std::to_string(count) + "]" : name;
        lsp_row(shown.c_str(), mode, info.c_str());
    }
}

int lsp_entity(ENTITY_ID id, int argc, char **argv)
{
    if (CMD_IsHelp(argc, argv)) {
        CMD_printf("<cr>\n");
        return OK;
    }
    const uint32_t P = PARAM_PERSISTANCE, C = PARAM_SYS_CONFIG;
    const char *conf = "*********** configuration ********\n";
    const char *stat = "*********** statuses *************\n";
    // Each inner list is one section of the output. Configuration needs four selections,
    // persistent and then only system configuration for each of the two types; statuses are the
    // parameters with neither flag.
    const std::vector<std::vector<LspGroup>> groups = {
        {{conf, PARAM_INTEGER, P, P}, {conf, PARAM_INTEGER, C, P | C}, {conf, PARAM_BUFFER, P, P},
         {conf, PARAM_BUFFER, C, P | C}},
        {{stat, PARAM_INTEGER, 0, P | C}, {stat, PARAM_BUFFER, 0, P | C}},
        {{"*********** alarms ***************\n", PARAM_ALARM, 0, 0}},
        {{"*********** events ***************\n", PARAM_EVENT, 0, 0}},
        {{"******* performance monitor ******\n", PARAM_PM, 0, 0}},
        {{"*************** leds *************\n", PARAM_LED, 0, 0}},
    };
    for (auto &group : groups) {
        // Shared by the selections of one section, so that its heading appears once.
        bool headed = false;
        for (auto &sel : group)
            lsp_params(id, sel, headed);
    }
    DM_RestorePrivilege();
    char name[MAX_NAME_LEN], info[MAX_PATH_LEN];
    uint32_t session = 0;
    bool headed = false;
    for (int more = CMD_GetFirstCommand(id, name, info, &session); more == 1;
         more = CMD_GetNextCommand(session, name, info)) {
        if (!headed)
            CMD_printf("*********** commands *************\n");
        headed = true;
        // Commands have no access mode; the blank keeps the info text in its column.
        lsp_row(name, " ", info);
    }
    DM_ErrnoSet(0);
    return OK;
}

// ---------------------------------------------------------------------------------------
// "show-cur-timings"

int show_cur_timings(ENTITY_ID /*id*/, int argc, char **argv)
{
    const char *what = argc > 1 ? argv[1] : "";
    if (what[0] == '\0')
        sDM_ShowComputeTimes(0);
    else if (strcmp(what, "advanced") == 0)
        sDM_ShowComputeTimes(1);
    else if (strcmp(what, "engine") == 0)
        sDM_ShowLastCompute(argc > 2 && strcmp(argv[2], "advanced") == 0 ? 1 : 0);
    else
        CMD_printf("Failed\n");
    return OK;
}

}  // namespace

// Declared ahead because time_desc refers to it before its definition.
int set_time(ENTITY_ID id, int index, uint32_t seconds);

namespace {

int get_time(ENTITY_ID /*id*/, int /*index*/, uint32_t *value)
{
    *value = uint32_t(time(nullptr));
    return OK;
}

const DM_INT_DESC time_desc = {set_time, get_time, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};

}  // namespace

// Sets the system clock from seconds since 1970, then the hardware clock, and logs the change. The
// steps after "date" run only when it succeeded.
int set_time(ENTITY_ID id, int /*index*/, uint32_t seconds)
{
    uint32_t state = 0;
    // Unless "entity-state" reads as 2, the value is accepted but the clock is left alone.
    if (DM_IntGetByName(id, "entity-state", 1, &state, DO_DEF) != OK || state != 2)
        return OK;
    // The "@" form tells date that the number is seconds since 1970: "@86400" is 2 January 1970,
    // 00:00 UTC.
    std::string at = "@" + std::to_string(seconds);
    const char *set_clock[] = {"date", "-u", "-s", at.c_str(), nullptr};
    int err = util_run_machine_cmd(set_clock) == 0 ? 0 : -1;
    DM_CHECK(err == -1, ERROR);
    // PM intervals follow the moved clock at their next tick.
    DM_PMTimeFixBranch(DM_ROOT_ID);
    const char *hwclock[] = {"hwclock", "-w", "--utc", nullptr};
    // Copies the new time to the hardware clock. Its result is not used: the set counts as done
    // once the system clock has moved.
    util_run_machine_cmd(hwclock);
    DM_SecurityLogLine("Time changed");
    return OK;
}

// Makes the "template" type with its single "time" parameter, whose reads go through get_time and
// so follow the running clock.
int sDM_TemplateEntity()
{
    static const MK_PARAM params[] = {
        MK_Viewer(MK_Int("time", "", PARAM_GETBYHOOK, INTERNAL_LVL, &time_desc), DM_TimeViewer),
    };
    return MK_CreateType({"template", "template entity", nullptr, nullptr, nullptr, nullptr}, {{params}});
}

int sDM_AddGlobalCommands()
{
    // The debug sub-commands are added first, and a failure there stops before any command is
    // created.
    DM_CHECK(sDM_AddDebugCommands() == ERROR, ERROR);
    static const MK_COMMAND commands[] = {
        {"show", "Show entity parameter values", INTERNAL_LVL, 0, show_entity, nullptr},
        {"show-tree", "Show entity tree", ALL_RW_LVL, 0, show_tree, nullptr},
        {"debug", "Debug entity", INTERNAL_LVL, 0, debug_entity, debug_complete},
        {"info", "Show parameter information", INTERNAL_LVL, 0, cmd_get_info, info_complete},
        {"find", "Search for a string in the parameter's entity name and information fields", ALL_RW_LVL, 0,
         find_entity, nullptr},
        {"lsp", "list entity parameters and commands", ALL_RW_LVL, 0, lsp_entity, nullptr},
        {"show-cur-timings", "list entity compute time of the ", ALL_RW_LVL, 0, show_cur_timings, nullptr},
    };
    return MK_CreateRows(nullptr, {{{}, {}, commands}});
}
