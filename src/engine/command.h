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
