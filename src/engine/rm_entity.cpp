// The "remote-vrex" entity: the table of remote units in the CLI ("show", "admin",
// "bind"), the keep-alive of every unit on each tick, and the commands that open the CLI
// shell of another unit.
#define VREX_CLIENT_TRANSPORT_ONLY
#include "client/vrex_client.h"
#include "engine/rm_internal.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/unit_root.h"

#include <cstring>
#include <string>

namespace {

// Only the pointer is stored, so the string must still be valid when RM_Init runs. It stays null
// until RM_Create has succeeded.
const char *rm_type_name = nullptr;  // the caller's text, kept for RM_Init

const char *const VREXSH = "/usr/local/sbin/vrexsh";
const char *const SHOW_HEADER = "IP Addr#name #  info #admin #state #err #ok #s #max time";
// Each '#' ends a column, so these ten values fill the nine columns of SHOW_HEADER: the last
// column holds max_time with max_nop_time in brackets. A new column needs a change here, in the
// header and in the widths of print_row.
const char *const SHOW_ROW = "%s#%s#%s#%s#%s#%d#%d#%d#%d(%d)";

const char *up_down(int v) { return v ? "up" : "down"; }

void print_row(const char *text) { CMD_PrintFormat(9, text, '#', 1, 16, 10, 15, 7, 7, 7, 7, 3, 9); }

int cmd_show(ENTITY_ID, int argc, char **argv)
{
    // The counters are cleared before the table is read, so "show clear" prints the table after
    // the reset. Any other argument is ignored.
    if (argc == 2 && std::strcmp(argv[1], "clear") == 0)
        sRM_ClearStats();
    print_row(SHOW_HEADER);
    CMD_printf("%s\n", std::string(89, '=').c_str());
    for (int id = 0; id < MAX_REMOTE_UNITS; id++) {
        RM_UNIT_VIEW v;
        sRM_View(id, &v);
        // An id without an address has no row.
        if (v.net_addr[0] == '\0')
            continue;
        // The longest row fits: 45 + 49 + 254 characters of text, 8 for the two states, 55 for
        // five ints and 10 separators and brackets make 421, plus the final zero.
        char row[512];
        snprintf(row, sizeof row, SHOW_ROW, v.net_addr, v.name, v.info, up_down(v.admin), up_down(v.state),
                 v.err_count, v.ok_count, v.sockets, v.max_time, v.max_nop_time);
        print_row(row);
    }
    return OK;
}

// The unit named by the first of two arguments, else -1.
int unit_of_args(int argc, char **argv)
{
    // argv[0] is the command itself. A result other than -1 also tells the callers that argv[2]
    // exists, so they must test it before they read that argument.
    if (argc < 3)
        return -1;
    int remote_id = RM_GetIdByName(argv[1]);
    if (remote_id == -1)
        DM_CHECK_LINE("remote_id == -1");
    return remote_id;
}

int cmd_admin(ENTITY_ID, int argc, char **argv)
{
    int remote_id = unit_of_args(argc, argv);
    if (remote_id == -1)
        return ERROR;
    // The match is exact: "UP" or any other word changes nothing and returns ERROR.
    if (std::strcmp(argv[2], "up") == 0)
        return RM_SetAdmin(remote_id, REMOTE_ADMIN_UP);
    if (std::strcmp(argv[2], "down") == 0)
        return RM_SetAdmin(remote_id, REMOTE_ADMIN_DOWN);
    return ERROR;
}

int cmd_bind(ENTITY_ID, int argc, char **argv)
{
    int remote_id = unit_of_args(argc, argv);
    return remote_id == -1 ? ERROR : RM_BindName(remote_id, argv[2], nullptr, nullptr);
}

// One option per call: the names of the units for which keep(view) holds, in id order.
template <class Keep>
int complete_names(int *state, char *option, Keep keep)
{
    // *state is the next id to look at and is kept by the caller between calls. If only ids 0 and
    // 2 match, the first call returns 0 and leaves 1, the second skips 1, returns 2 and leaves 3,
    // and the third runs to the end. ERROR here means no more names, not a failure.
    for (; *state >= 0 && *state < MAX_REMOTE_UNITS; ++*state) {
        RM_UNIT_VIEW v;
        sRM_View(*state, &v);
        if (keep(v)) {
            snprintf(option, CMD_OPTION_LEN, "%s", v.name);
            // The return skips the loop's own increment; without this step the next call would
            // offer the same name again.
            ++*state;
            return OK;
        }
    }
    return ERROR;
}

int complete_any_name(int *state, char *option)
{
    return complete_names(state, option, [](const RM_UNIT_VIEW &) { return true; });
}

int complete_admin(ENTITY_ID, int argc, char **, int *state, char *option)
{
    static const char *const words[] = {"up", "down"};
    // The second word is the unit, the third its new state; other positions offer nothing.
    if (argc == 2)
        return complete_any_name(state, option);
    if (argc == 3)
        return CMD_CompleteFromList(state, option, words, 2);
    return ERROR;
}

int complete_bind(ENTITY_ID, int argc, char **, int *state, char *option)
{
    return argc == 2 ? complete_any_name(state, option) : ERROR;
}

int complete_connected(ENTITY_ID, int argc, char **, int *state, char *option)
{
    if (argc != 2)
        return ERROR;
    // remote_shell refuses a unit whose connection is down, so such names are not offered.
    return complete_names(state, option, [](const RM_UNIT_VIEW &v) { return v.state == REMOTE_CONNECTION_UP; });
}

int remote_shell(ENTITY_ID, int argc, char **argv)
{
    // This test must come before the next one, which would also match a lone "--help" and print
    // the wrong hint.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        CMD_printf("write remote name\n");
        return OK;
    }
    if (argc > 1 && std::strcmp(argv[argc - 1], "--help") == 0) {
        CMD_printf("<cr>\n");
        return OK;
    }
    int i = RM_GetIdByName(argc > 1 ? argv[1] : "");
    if (i == -1) {
        DM_CHECK_LINE("i == -1");
        return ERROR;
    }
    RM_UNIT_VIEW rm;
    sRM_View(i, &rm);
    if (rm.admin == REMOTE_ADMIN_DOWN) {
        DM_CHECK_LINE("rm->admin == REMOTE_ADMIN_DOWN");
        return ERROR;
    }
    if (rm.state == REMOTE_CONNECTION_DOWN) {
        DM_CHECK_LINE("rm->state == REMOTE_CONNECTION_DOWN");
        return ERROR;
    }
    // The unit's own shell (in a unit root, the root's), as one word of the client's line.
    std::string line = unit_shell_path(VREXSH) + " -r " + rm.net_addr;
    // The OK below says only that the checks passed; the outcome of the shell is not passed on.
    CMD_CliExec(line.c_str());
    return OK;
}

// Debug sub-commands: argv is "debug", the sub-command's name and its value.
int debug_connection(ENTITY_ID, int argc, char **argv)
{
    // Any value but "yes" turns the output off. With another number of words the setting stays as
    // it is, and the result is still OK.
    if (argc == 3)
        set_debug_connection(std::strcmp(argv[2], "yes") == 0 ? 1 : 0);
    return OK;
}

int debug_train(ENTITY_ID, int argc, char **argv)
{
    // A fourth word is accepted but not read.
    if (argc == 3 || argc == 4)
        sRM_SetTrace(std::strcmp(argv[2], "yes") == 0);
    return OK;
}

int complete_yes_no(ENTITY_ID, int argc, char **, int *state, char *option)
{
    static const char *const words[] = {"yes", "no"};
    return argc == 3 ? CMD_CompleteFromList(state, option, words, 2) : ERROR;
}

int sRM_Compute(ENTITY_ID)
{
    sRM_ScheduleKeepAlives();
    return OK;
}

}  // namespace

int RM_Create(const char *type_name)
{
    static const MK_COMMAND commands[] = {
        {"show", "show remote systems", INTERNAL_LVL, 0, cmd_show, nullptr},
        {"admin", "change admin_state", INTERNAL_LVL, 0, cmd_admin, complete_admin},
        {"bind", "change remote ip", INTERNAL_LVL, 0, cmd_bind, complete_bind},
    };
    if (MK_CreateType({type_name, "external unit information", nullptr, nullptr, sRM_Compute, nullptr},
                      {{{}, {}, commands}}) != OK)
        return ERROR;
    // Set only once the type exists, so RM_Init cannot ask for an instance of a type that failed
    // to register.
    rm_type_name = type_name;
    return OK;
}

int RM_Init(ENTITY_ID parent)
{
    CMD_AddDebugCommand("connection", "debug connections", debug_connection, complete_yes_no);
    CMD_AddDebugCommand("train", "debug multi session", debug_train, complete_yes_no);
    set_print_out(sRM_PrintRelay);
    // A call without a successful RM_Create takes the same error path as a failed creation. The
    // debug commands and the print relay set above stay installed in both cases.
    int id = rm_type_name != nullptr ? DM_CreateInstance(rm_type_name, parent, 0) : ERROR;
    if (id == ERROR) {
        DM_CHECK_LINE("id == ERROR");
        return ERROR;
    }
    // The instance is stored before the debug printers are installed, so that their lines find it
    // instead of 0.
    sRM_SetLogInstance(ENTITY_ID(id));
    set_debug_print(sRM_DebugPrint);
    DM_SetServerTrace(sRM_DebugPrint);
    return OK;
}

int RM_AddCmdRsh(const char *type_name, const char *name, const char *info)
{
    // The command is added to the type the caller names, which need not be the one made by
    // RM_Create.
    int err = CMD_AddEntityCommand(type_name, name, info, ALL_RW_LVL, 0, remote_shell, complete_connected);
    if (err == ERROR)
        DM_CHECK_LINE("err == ERROR");
    return err;
}
