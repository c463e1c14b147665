// The hidden XML commands of the web and NMS back ends (".xmlget", ".xmlset" and the seven
// row commands): one request worker walks a command line's options and streams one reply
// document ("message") to the requesting client while it reads or changes the data model.
#pragma once

#include <cstdint>

// Message types of the reply document.
enum XML_MSG_TYPE {
    XML_MSG_GET = 2,
    XML_MSG_SET = 3,
    XML_MSG_GET_TABLE = 4,
    XML_MSG_GET_ROW = 5,
    XML_MSG_GET_NEXT_ROW = 6,
    XML_MSG_TEST_ROW = 7,
    XML_MSG_SET_ROW = 8,
    XML_MSG_CREATE_ROW = 9,
    XML_MSG_DELETE_ROW = 10,
    XML_MSG_MENU = 11,
    XML_MSG_SESSION = 12,
};

// Option codes of the command line's option words.
enum XML_OPTION_CODE {
    XML_OPT_REQID = 1,              // "-reqid"
    XML_OPT_TABLE = 2,              // "-table"
    XML_OPT_LIMITTABLE = 3,         // "-limittable"
    XML_OPT_OPEN_SESSION = 4,       // "-open_session"
    XML_OPT_CLOSE_SESSION = 5,      // "-close_session"
    XML_OPT_SESSION_ID = 6,         // "-session_id"
    XML_OPT_PARAM = 7,              // "-param"
    XML_OPT_PARAM_BY_TYPE = 8,      // "-param_by_type"
    XML_OPT_MENU = 9,               // "-menu"
    XML_OPT_INDEXTABLE = 10,        // "-indextable"
    XML_OPT_INDEXESTABLE = 11,      // "-indexestable"
    XML_OPT_CMD = 12,               // "-cmd"
    XML_OPT_INDEXLIMITTABLE = 13,   // "-indexlimittable"
    XML_OPT_INDEXESLIMITTABLE = 14, // "-indexeslimittable"
    XML_OPT_TRAILSLIMITTABLE = 15,  // "-trailslimittable"
};

// What the worker keeps for one command line.
struct XML_REQUEST {
    int type;        // the command's message type
    int reqid;       // -1 until "-reqid"
    int session_id;  // -1 until "-session_id"
    int result;      // OK, or ERROR once an option failed
    bool started;    // the reply message has been started
};

// The handler of an option that the worker hands on: argv[a] .. argv[a + n - 1] are the words
// after the option word (argv[a] may be past the end of the line when n is 0). 0 goes on with
// the next option; -1 ends the command at once with ERROR (the reply is closed when it has
// been started). The worker fills the table of these per option code (xml_options.cpp):
//   codes 3, 9, 10, 11, 13, 14, 15: the whole option;
//   codes 2, 8, 12 of ".xmlget": its words, the message started;
//   codes 2, 7, 8, 12 of the row commands (types 4 to 10).
// An option whose handler is not there is logged "Unknown type_arg %d." and the command goes on.
typedef int (*XML_OPTION_HANDLER)(XML_REQUEST *req, int code, int argc, char **argv, int a, int n);
XML_OPTION_HANDLER XML_HANDLER_OptionHandler(int code);

// Registers the nine commands on the root instance (privilege 1, flags 0x2000); a command
// that cannot be registered is logged and the others still are. 0.
int XML_HANDLER_AddCommands();
// The XML side's start before DM_Init: every parameter and command made from then on
// carries the default XML viewer; the NMS value map is loaded. 0.
int XML_HANDLER_Init();
// The XML side's start once the engine runs: the nine commands, the module index, the
// chosen parameters' viewers. 0.
int XML_InitData();

// The request worker of the nine commands: argv[0] is the command word. OK or ERROR; the
// reply document goes to the calling thread's client. Runs at privilege 4 with the engine
// lock released (as command handlers do); lowers the thread to its session privilege
// before every change.
int XML_HANDLER_Request(int type, int argc, char **argv);
// Starts the reply message unless it has been started: the first start alone writes.
void XML_HANDLER_StartMessage(XML_REQUEST *req, int type);
// A number of an option's argument: decimal, "0x" hexadecimal or leading-0 octal. 0 and
// the value, or -1 when the word holds no number.
int XML_HANDLER_Number(const char *word, int *value);

// The row commands' road: the TABLE document after "-xmlstring" (argv[a + 1], argv[a + 2])
// parsed, the named table's operation run at the session privilege (the thread's privilege
// set back afterwards). 0 or -1; *text the reply rows as a TABLE document (a new heap string
// the caller frees), or NULL: a family's "no row" is 0 without text.
int handle_process_table(int type, int argc, char **argv, int a, char **text);
// "-param_by_type": "1:PATH" the text form of the parameter, any other word as "-param".
void XML_get_param_by_type(const char *word);
// "-cmd": the command the path names, described at the session privilege (the thread's
// privilege set back afterwards).
void XML_HANDLER_GetCmd(const char *path);
// The trail PM views of one endpoint (1 to 4) for the first count trails of the list.
void XML_HANDLER_TrailsEndpoint(int endpoint, const char *name, int count, const char *list, int first, int last);
// The handlers the option table hands on to: the view options, and the words of "-table",
// "-param_by_type", "-cmd" (and the row commands' table).
int XML_HANDLER_TableOption(XML_REQUEST *req, int code, int argc, char **argv, int a, int n);
int XML_HANDLER_WordsOption(XML_REQUEST *req, int code, int argc, char **argv, int a, int n);

// Prints one parameter through its XML viewer; a path that does not resolve prints nothing.
void XML_get_param(const char *path);
// Runs the command the path names (instance path, "/", command name) with the command line;
// with lower 1 at the thread's session privilege. The command's result, or -1 when the path
// does not resolve.
int XML_HANDLER_ExecCmd(const char *path, const char *line, int lower);
