// The back end's side of the hidden XML commands: builders of the ".xmlget", ".xmlset" and
// row command lines, run through the engine client library on the calling thread's
// connection; the row operations over the TABLE document; the back end's connection, login
// and request privilege. Linked by clients only (the engine names of the calls are the
// client library's).
// Every builder takes the request number written after "-reqid" and, unless told, the uid
// and privilege the request runs with (privilege -1: no session, the builder runs nothing
// and gives -1). The reply document of a run is in the thread's reply file (GetXMLFileName);
// a reply of an earlier request is removed before each run, so it is never read as this
// one's. Results are the run's (CMD_ExecCommand's), -1 for a line over its limit (logged).
// Caller words are written as one word each: a word with a blank, quote or backslash goes
// in double quotes with the splitter's escapes.
#pragma once

#include "xml/xml_table.h"

#include <cstddef>

struct CLIENT_MSG;

// Limits of one request line: menu, parameter, command and session requests; table and row
// requests; an index list; the names of one parameter request together.
constexpr size_t XML_CLIENT_LINE_MAX = 4000;
constexpr size_t XML_CLIENT_TABLE_LINE_MAX = 10000;
constexpr size_t XML_CLIENT_INDEX_LIST_MAX = 10000;
constexpr size_t XML_CLIENT_NAMES_MAX = 3500;

// The calling thread's request uid and privilege.
void XML_CLIENT_SetCredentials(int uid, int privilege);
// The credentials of a set of that parameter: a few parameters run at privilege 4 (uid 0)
// for an operator; the others with the caller's.
void XML_CLIENT_SetParamCredentials(const char *path, int uid, int privilege);
// The same for a command of RunCommand.
void XML_CLIENT_SetCommandCredentials(const char *path, int uid, int privilege);

int XML_CLIENT_GetMenu(int reqid, int uid, int privilege);
int XML_CLIENT_GetTable(int reqid, const char *table, int uid, int privilege);
int XML_CLIENT_GetLimitTable(int reqid, const char *table, int first, int last, int uid, int privilege);
int XML_CLIENT_GetIndexTable(int reqid, const char *table, int index, int uid, int privilege);
int XML_CLIENT_GetIndexLimitTable(int reqid, const char *table, int index, int first, int last, int uid,
                                  int privilege);
int XML_CLIENT_GetIndexesTable(int reqid, const char *table, int count, const int *indexes, int uid, int privilege);
int XML_CLIENT_GetIndexesLimitTable(int reqid, const char *table, int count, const int *indexes, int first, int last,
                                    int uid, int privilege);
// counts[k] trail ids of lists[k] for endpoints 1 to 4.
int XML_CLIENT_GetTrailsLimitTable(int reqid, const char *table, const int counts[4], const int *const lists[4],
                                   int first, int last, int uid, int privilege);
int XML_CLIENT_GetParams(int reqid, const char *const *paths, int count, int uid, int privilege);
// Each path preceded by its type and a colon ("1:" asks for the text form).
int XML_CLIENT_GetParamsByType(int reqid, const char *const *paths, const int *types, int count, int uid,
                               int privilege);
int XML_CLIENT_GetCommands(int reqid, const char *const *paths, int count, int uid, int privilege);
// The TABLE document doc (none: without "-xmlstring") to the table's row command.
int XML_CLIENT_RowGetTable(int reqid, const char *table, const char *doc, int uid, int privilege);
int XML_CLIENT_RowGet(int reqid, const char *table, const char *doc, int uid, int privilege);
int XML_CLIENT_RowGetNext(int reqid, const char *table, const char *doc, int uid, int privilege);
int XML_CLIENT_RowTest(int reqid, const char *table, const char *doc, int uid, int privilege);
int XML_CLIENT_RowSet(int reqid, const char *table, const char *doc, int uid, int privilege);
int XML_CLIENT_RowCreate(int reqid, const char *table, const char *doc, int uid, int privilege);
int XML_CLIENT_RowDelete(int reqid, const char *table, const char *doc, int uid, int privilege);
// With the thread's current credentials; the session id comes back in the reply document.
int XML_CLIENT_OpenSession(int reqid);
int XML_CLIENT_CloseSession(int reqid, int session);
// One ".xmlset" line a parameter, each with the credentials of its parameter: path, value
// kind (1 text, 2 integer) and value; with background 1 the value ends in " &". An empty or
// blank "user-password" of the idc-board takes the unit's default for it. 0, or -1 at the
// first set that fails (later ones are not sent).
int XML_CLIENT_SetParams(int reqid, const char *const *paths, const int *kinds, const char *const *values, int count,
                         int background, int uid, int privilege, int session);
// All parameters in one line, with the thread's current credentials.
int XML_CLIENT_SetParamsOneRequest(int reqid, const char *const *paths, const int *kinds, const char *const *values,
                                   int count, int session);
// Runs the command the path names with the arguments (background 1: it runs in the
// background); *error gets the engine error code, error_text (256 bytes, may be NULL) its text.
int XML_CLIENT_RunCommand(int reqid, const char *path, const char *args, int background, int uid, int privilege,
                          int *error, char *error_text);

// Row operations (request number 1). The reading ones give 0 and new reply rows (the caller
// frees them), the others 0; -1 (logged) when the request cannot be written, the command
// fails or the reply does not parse. The reply file is removed.
int XML_CLIENT_ReadTable(const char *table, XML_TABLE **table_out, int uid, int privilege);
int XML_CLIENT_ReadRow(const char *table, const XML_ROW *request, XML_ROW **reply, int uid, int privilege);
int XML_CLIENT_ReadNextRow(const char *table, const XML_ROW *request, XML_ROW **reply, int uid, int privilege);
int XML_CLIENT_CreateRow(const char *table, const XML_ROW *request, int uid, int privilege);
int XML_CLIENT_DeleteRow(const char *table, const XML_ROW *request, int uid, int privilege);
int XML_CLIENT_SetRow(const char *table, const XML_ROW *request, int uid, int privilege);
int XML_CLIENT_TestRow(const char *table, const XML_ROW *request, int uid, int privilege);

// Connects the calling thread to the unit's engine as a client of that kind, with the
// privilege of the process's group and this layer's reconnection. 0, or -1 when the
// engine does not answer.
int XML_CLIENT_Init(int client_kind);
// 0 (the user recorded as the session's), 1 refused, 2 refused again after the connection
// was renewed meanwhile.
int XML_CLIENT_Login(const char *user, const char *password, int *uid, int *level);
// The privilege of the process's effective group, made the thread's request privilege; -1.
int XML_CLIENT_PrivilegeFromGroup();
// The client library's reconnection after a failed request: a new connection for the next
// request. The new socket, the renewed privilege, or -1 when the engine does not answer.
int XML_CLIENT_Reconnect(const CLIENT_MSG *failed);

// Paths, with one leading "/" skipped on both sides.
int XML_CLIENT_PathCompare(const char *a, const char *b);  // strcmp's result; missing: unequal
bool XML_CLIENT_PathHasPrefix(const char *prefix, const char *path);
bool XML_CLIENT_IsDirectChild(const char *parent, const char *path);
// The part after the last "/" (the whole text without one) into out (size bytes).
void XML_CLIENT_LastPathPart(const char *path, char *out, size_t size);
bool XML_CLIENT_HasText(const char *text);
// Whether the parameter or command belongs to the bridge's side of the front ends' pages.
int XML_CLIENT_IsBridgePath(const char *path);
