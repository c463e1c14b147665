// CLI commands of entity types and the output of command handlers to their client.
#pragma once

#include <cstdint>

// Handlers and completers run with the global lock released and at privilege 4.
// A handler returns 0 on success. A completer writes one option (at most 254 characters)
// into the option buffer, advances *state and returns 0, or returns -1 when none is left.
typedef int (*CMD_HANDLER)(uint32_t id, int argc, char **argv);
typedef int (*CMD_COMPLETER)(uint32_t id, int argc, char **argv, int *state, char *option);

#define CMD_OPTION_LEN 255
#define CMD_FLAG_CONFIG_LOG 0x200  // the command is written to the configuration change log
#define CMD_FLAG_LOG_SETS 0x800    // ...and its parameter sets stay logged one by one

struct DM_Object;
struct DM_NotifyMsg;
struct DM_PARAM;

// The create-notify operation of commands: a type-6 message carrying the command line.
DM_NotifyMsg *sCMD_CreateNotify(DM_PARAM *param, int index, const void *data, int len);

// ---------------------------------------------------------------------------------------
// Registration and lookup. Every operation takes the global lock itself unless its name
// starts with sCMD_ (the caller holds it).

// A command of an entity type (none: a global command of the root). Registered before any
// instance of the type exists; a second registration of a name replaces the first. 0 or -1
// (DM error 14 for a name of 50 or an info of 255 characters or more).
int CMD_AddEntityCommand(const char *type_name, const char *name, const char *info, int privilege,
                         uint32_t flags, CMD_HANDLER handler, CMD_COMPLETER completer);
int sCMD_Init();  // start step: instances get their command objects from now on
int sCMD_CreateCMDInstance(DM_Object *obj);
struct DM_PARAM *sCMD_GetCmdObj(uint32_t id, const char *name);
struct PARAM_BASE *sCMD_GetCmdBase(const char *type_name, const char *name);
int CMD_IsCommand(uint32_t id, const char *name);         // 0 when runnable, else -1
uint32_t CMD_GetFlag(const char *type_name, const char *name);  // 0 when unknown
int CMD_CommandInhibit(uint32_t id, const char *name, int value);
// Lets a command of the type run, and be listed, on an instance that is inhibited (a table
// whose hardware is missing still shows its stored rows): only the instance's inhibition is
// passed over, the command's privilege and its own inhibition still hold. Registered after
// the command. 0, or -1 when the type has no such command.
int CMD_PermitWhileInhibited(const char *type_name, const char *name);
int CMD_SetGlobalPrivilege(uint32_t id, const char *name, int value);
// 2 when the caller may set the parameter at its session privilege, else 3. Leaves the
// thread at its session privilege.
int CMD_ParamAccessMode(uint32_t id, const char *param_name);

// ---------------------------------------------------------------------------------------
// Running, completing and listing

// Runs the command line on the instance (a name may carry a relative or absolute path);
// the handler's result, or -1 with DM error 15 (unknown) or 9/22 (refused).
int CMD_ExecCommand(uint32_t id, const char *name, const char *line);
// One completion option per call into option (255 bytes); the completer's result or -1.
int CMD_GetCmdOption(uint32_t id, const char *name, int *state, const char *line, char *option);
// Walks of the commands the caller may run: fn runs with the lock released at privilege 4
// for each command whose ((value ^ flags) & mask) is 0.
typedef int (*CMD_DOALL_FUNC)(uint32_t id, const char *name, void *arg);
int CMD_DoAll(uint32_t id, uint32_t value, uint32_t mask, void *arg, CMD_DOALL_FUNC fn);
int CMD_DoAllBranch(uint32_t id, uint32_t value, uint32_t mask, void *arg, CMD_DOALL_FUNC fn);
// Every line the completer offers up to depth_limit words: fn(id, depth, argv).
typedef int (*CMD_OPTIONS_FUNC)(uint32_t id, int argc, char **argv);
int CMD_All_Options(uint32_t id, const char *name, CMD_OPTIONS_FUNC fn, int depth_limit);
// Listing (name 50 bytes, info 255 bytes or none): 1 with a command, 0 at the end (the
// session is released), -1 on error.
int CMD_GetFirstCommand(uint32_t id, char *name, char *info, uint32_t *session);
int CMD_GetNextCommand(uint32_t session, char *name, char *info);

// ---------------------------------------------------------------------------------------
// Confirmation texts

// The text to confirm before running the command with that argument value; -1 when none.
int CMD_GetCommandConfirmationText(uint32_t id, const char *name, const char *value, char *text,
                                   int length);
int CMD_GetCommandConfirmationData(uint32_t id, const char *name, char *value, char *text,
                                   int length);
// The confirmation texts by id come from their own table; until it is installed no command
// asks for confirmation.
typedef const char *(*CMD_CONFIRM_TEXT_FUNC)(uint32_t confirm_id);
void CMD_SetConfirmationTextFunc(CMD_CONFIRM_TEXT_FUNC fn);

// The configuration change log's writer of a logged command: name "<path>/<command>" and
// the arguments after the command word; 0 or -1. Until one is installed nothing is logged.
typedef int (*CMD_CONFIG_LOG_FUNC)(const char *name, const char *value);
void CMD_SetConfigLogFunc(CMD_CONFIG_LOG_FUNC fn);

// ---------------------------------------------------------------------------------------
// The engine's own commands

// Registers the global commands every instance has ("show", "lsp", "debug", ...). 0 or -1.
int sDM_AddGlobalCommands();
// The engine's debug sub-commands in their listing order; the first step of
// sDM_AddGlobalCommands. 0 or -1.
int sDM_AddDebugCommands();
// The "template" entity type and its "time" parameter (system time in seconds), which other
// types copy. 0 or -1.
int sDM_TemplateEntity();
// Set hook of "time": sets the system and hardware clocks when the instance is ready.
int set_time(uint32_t id, int index, uint32_t seconds);

// ---------------------------------------------------------------------------------------
// Debug sub-commands (reached through the global command "debug")

// True when the last argument is "--help": the command prints its help and does nothing else.
bool CMD_IsHelp(int argc, char **argv);
// Copies words[*state] into option and advances *state; -1 past the end.
int CMD_CompleteFromList(int *state, char *option, const char *const *words, int count);
int CMD_AddDebugCommand(const char *name, const char *info, CMD_HANDLER handler,
                        CMD_COMPLETER completer);  // -1 for a name already present
int sCMD_DebugExec(const char *name, uint32_t id, int argc, char **argv);
int sCMD_DebugAutoComplete(const char *name, uint32_t id, int argc, char **argv, int *state,
                           char *option);
// Table order; *iterator 0 starts. 0 with the next sub-command, -1 at the end.
int sCMD_DebugGetNext(char *name, const char **info, uint64_t *iterator);

// ---------------------------------------------------------------------------------------
// Splitting a command line

// Blank-separated arguments with quotes and backslash escapes; at least one argument, and a
// final empty one when the line ends in blanks. argv[0] points to the one buffer holding
// every argument: the caller frees argv[0] and then argv (free()). -1 leaves argv nullptr.
int CMD_parse(const char *line, int *argc, char ***argv);
// Frees what CMD_parse gave.
void CMD_FreeArgs(char **argv);

// ---------------------------------------------------------------------------------------
// Output to the calling thread's client (print replies on its client socket). A thread
// without client socket prints nothing; the writes of one reply are not atomic against
// other threads writing to the same client.

int CMD_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));  // 0 or -1
int CMD_PrintBuffer(const void *bytes, int length);                           // 0
int CMD_ClosePager();                                                          // 0
// Asks the client to run a shell line on its own side: 0, or -1 without client socket.
int CMD_CliExec(const char *line);
// Runs the line on the client's side and reads its exit status back through a result file
// of the unit; gives up with -1 after CMD_CLI_STATUS_WAIT_MS or when the client is gone.
int CMD_CliExecStatus(const char *line, int *status);
#define CMD_CLI_STATUS_WAIT_MS 60000
// Runs a fixed shell line of the engine's own inside qomd (never text a user typed) and
// relays its standard output to the client in print replies of at most 299 bytes. Returns
// the line's exit status 0..255 (128+signal when it was killed), or -1 when it could not run.
int CMD_Exec(const char *line);
// The same for a program and its arguments (a path search for the program, no shell).
int CMD_ExecArgv(const char *const argv[]);
// A line ending in the argument "&": queues handler(id, argc-1, copied arguments) as a job
// and returns the queueing result; otherwise -1.
int CMD_ExecCommandBG(uint32_t id, int argc, char **argv, CMD_HANDLER handler);

// One logical row of n columns, laid out as (n, width 1 .. width n, gap, field 1 .. field n):
// widths at least 2, gap blanks after each column, each field wrapped inside its column at
// a blank, comma or slash. Missing (null) fields count as empty. 0 or -1.
int CMD_PrintColumn(int n, ...);
int CMD_PrintColumnArray(int n, const int *widths, int gap, const char *const *fields);
// (n, text, sep, gap, width 1 .. width n): splits text at sep into n fields (later ones are
// ignored) and prints them as one row; -1 and nothing printed when it has fewer than n.
int CMD_PrintFormat(int n, const char *text, char sep, int gap, ...);
int CMD_PrintFormatArray(int n, const char *text, char sep, int gap, const int *widths);
