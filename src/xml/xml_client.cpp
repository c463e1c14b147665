// The back end's layer over the hidden XML commands.
#include "xml/xml_client.h"

#include "client/vrex_client.h"
#include "util/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The privilege of a caller without a session. run_as and the builders that test for it answer -1
// before anything is sent, and XML_CLIENT_Reconnect looks for the same value in the header of the
// failed message.
constexpr int NO_SESSION = -1;
// The privilege the credential helpers switch to for the paths they list.
constexpr int RAISED = 4;
constexpr int DO_DEFAULT_VALUE = 32;  // the engine's access flag: the parameter's default
const char *const USER_PASSWORD = "platform/idc-board/user-password";

// Set by a login, cleared by every reconnection: a login that failed meanwhile was the
// connection's fault, not the user's.
std::atomic<int> reconnect_marker{0};

// Drops one leading slash at most, so "/a/b" and "a/b" name the same path while "//a" keeps a
// slash. NULL is passed through.
const char *skip_slash(const char *p) { return p != nullptr && p[0] == '/' ? p + 1 : p; }

// Two NULL paths are not the same path here, since XML_CLIENT_PathCompare never gives 0 when a
// side is NULL.
bool same_path(const char *a, const char *b) { return XML_CLIENT_PathCompare(a, b) == 0; }

// A word of the line as the engine's splitter gives it back: in double quotes, with each
// double quote and apostrophe after a backslash and each backslash outside the quotes.
std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\'') {
            out += '\\';
            out += c;
        } else if (c == '\\') {
            // Closes the quotes, writes the escaped backslash outside them and opens them again:
            // a\b becomes "a"\\"b", which the splitter joins into one word.
            out += "\"\\\\\"";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A caller's word: unchanged when the splitter leaves it one word as it is.
std::string word(const char *text)
{
    // NULL and empty text become a pair of quotes instead of nothing, so the words that follow
    // keep their position on the line.
    std::string s = text != nullptr ? text : "";
    if (!s.empty() && s.find_first_of(" \"'\\\n") == std::string::npos)
        return s;
    return quoted(s);
}

std::string number_list(int count, const int *values)
{
    // Each number has a space before it: 3 and 7 give " 3 7". A NULL array gives an empty text
    // whatever the count.
    std::string out;
    for (int i = 0; values != nullptr && i < count; i++)
        out += " " + std::to_string(values[i]);
    return out;
}

// A name that holds no file makes unlink fail, which does not matter here, so it can be called on
// every way out.
void remove_reply() { unlink(GetXMLFileName()); }

// The reading operations parse their reply once and then remove the file: their reply is kept
// in memory instead, and no file is made for it only to be removed (making a file costs more
// than the rest of a row on some file systems). Afterwards the name holds no reply, as before.
struct ReplyInMemory {
    std::string text;
    // The object must be made before the request is sent and live until the reply has been parsed,
    // because the library writes into its text.
    ReplyInMemory() { set_xml_reply_sink(&text); }
    // Detaches the sink before the string goes away; otherwise a later reply would be written into
    // freed memory.
    ~ReplyInMemory() { set_xml_reply_sink(nullptr); }
    // A copy would hold another text while the sink still points at the first one, and either
    // destructor would detach it.
    ReplyInMemory(const ReplyInMemory &) = delete;
    ReplyInMemory &operator=(const ReplyInMemory &) = delete;
    // The last request's reply; none when it answered no XML.
    const char *reply() const { return get_xml_reply_len() > 0 ? text.c_str() : ""; }
};

int run_line(const char *command, const std::string &line, size_t limit)
{
    // The limit counts the finished line, quotes and escapes included; a line of exactly that
    // length still goes out. The log shows the first 60 bytes of a longer one.
    if (line.size() > limit) {
        log_err("XML request line too long (%zu > %zu): %.60s", line.size(), limit, line.c_str());
        return -1;
    }
    // The reply file holds this request's reply afterwards, or is not there: the library
    // writes each reply over the last one, and a request that wrote none removes the old one.
    int rc = CMD_ExecCommand(0, command, line.c_str());
    if (get_xml_reply_len() == 0)
        remove_reply();
    return rc;
}

// A request of the caller's uid and privilege.
int run_as(const char *command, const std::string &line, size_t limit, int uid, int privilege)
{
    // Tested before the credentials are set, so a refused request leaves the previous ones in
    // place.
    if (privilege == NO_SESSION)
        return -1;
    XML_CLIENT_SetCredentials(uid, privilege);
    return run_line(command, line, limit);
}

// The command word is repeated at the start of the line because the worker takes it as argv[0]:
// ".xmlget" and 7 give ".xmlget -reqid 7".
std::string head(const char *command, int reqid) { return std::string(command) + " -reqid " + std::to_string(reqid); }

// Builds the name words and counts in *names their length before quoting, with one separator
// between neighbours: "ab" and "c" count 4. With types, each name gets its number in front, so
// type 1 and "a/b" become "1:a/b", which counts 5.
std::string paths_text(const char *const *paths, const int *types, int count, size_t *names)
{
    std::string out;
    *names = 0;
    for (int i = 0; paths != nullptr && i < count; i++) {
        std::string name = types != nullptr ? std::to_string(types[i]) + ":" + (paths[i] != nullptr ? paths[i] : "")
                                            : std::string(paths[i] != nullptr ? paths[i] : "");
        *names += name.size() + (i > 0 ? 1 : 0);
        out += " " + word(name.c_str());
    }
    return out;
}

// Shared by the seven row commands. A NULL doc leaves "-xmlstring" out altogether, while an empty
// one is sent as an empty quoted word; the document is always quoted, since it holds spaces and
// quotes of its own.
int row_line(const char *command, int reqid, const char *table, const char *doc, int uid, int privilege)
{
    std::string line = head(command, reqid) + " -table " + word(table);
    if (doc != nullptr)
        line += " -xmlstring " + quoted(doc);
    XML_CLIENT_SetCredentials(uid, privilege);
    return run_line(command, line, XML_CLIENT_TABLE_LINE_MAX);
}

// The paths whose value XML_CLIENT_SetParams replaces by stars when it logs a failed set. A new
// parameter of this kind has to be added here too.
bool is_secret(const char *path)
{
    return same_path(path, USER_PASSWORD) || same_path(path, "management/mng-services/mng-software/server-password") ||
           same_path(path, "management/mng-services/mng-software/proxy-password");
}

// The set's argument: path, kind and value each in double quotes.
std::string set_argument(const char *path, int kind, const std::string &value, bool background)
{
    // The background mark goes inside the value's quotes so that the argument stays three words:
    // path p, kind 2 and value on give p "2" "on &".
    return word(path) + " " + quoted(std::to_string(kind)) + " " + quoted(background ? value + " &" : value);
}

// The default value of the unit's transfer password, as the tech-info module keeps it.
bool user_password_default(std::string *value)
{
    // Room for 50 characters and the terminator; the read is told 50.
    char buf[51] = "";
    // This replaces the thread's credentials and does not put them back, so the caller has to set
    // its own before the next request.
    XML_CLIENT_SetCredentials(0, RAISED);
    if (DM_BufferGet("/platform/idc-board/user-password", int(sizeof buf - 1), buf, DO_DEFAULT_VALUE) != 0) {
        log_err("XML_CLIENT_SetParams: the default user password cannot be read");
        return false;
    }
    *value = buf;
    return true;
}

// The values index row_ops, so both must keep the same order.
enum RowOp { READ_ROW, READ_NEXT_ROW, CREATE_ROW, DELETE_ROW, SET_ROW, TEST_ROW };

// The command word of a row operation and the text logged when its request fails.
struct RowOpInfo {
    const char *command;
    const char *failure;
};

// One entry per RowOp, in the order of the enum. A new operation needs its entry at the same
// position, or another command would be run.
const RowOpInfo row_ops[] = {
    {".xmlgetrow", "Failed to get XML table row"},      {".xmlgetnextrow", "Failed to get next XML table row"},
    {".xmlcreaterow", "Failed to create XML table row"}, {".xmldeleterow", "Failed to delete XML table row"},
    {".xmlsetrow", "Failed to set XML table row"},       {".xmltestrow", "XML table row can not be set"},
};

// The common road of the six row operations: the request row is written as a document, sent with
// the operation's command under request id 1, and the answer parsed when the caller wants one.
// Operations that change or test a row pass a NULL reply and go by the result alone.
int row_operation(RowOp op, const char *table, const XML_ROW *request, XML_ROW **reply, int uid, int privilege)
{
    // Cleared first, so every failure leaves the caller with NULL and not with an old list.
    if (reply != nullptr)
        *reply = nullptr;
    char *doc = nullptr;
    if (XML_TABLE_Write(1, request, &doc) != 0) {
        log_err("Failed to build XML row index");
        return -1;
    }
    // Placed before the request, since the sink must be set when the reply arrives.
    ReplyInMemory answer;
    int rc = row_line(row_ops[op].command, 1, table, doc, uid, privilege);
    // row_line has copied the document into its line, so it can go now, whether or not the request
    // worked.
    std::free(doc);
    if (rc != 0) {
        log_err("%s", row_ops[op].failure);
        remove_reply();
        return -1;
    }
    // A parse failure becomes the operation's result even though the command itself succeeded. The
    // parsed rows belong to the caller.
    if (reply != nullptr)
        rc = XML_TABLE_Parse(0, answer.reply(), reply);
    remove_reply();
    return rc;
}

// Fits XML_CLIENT_Reconnect to the library's callback, which has no use for a result.
void reconnect_hook(const CLIENT_MSG *failed) { XML_CLIENT_Reconnect(failed); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Credentials

void XML_CLIENT_SetCredentials(int uid, int privilege)
{
    // Both values stay in force after the request, until the next call sets others. Operations
    // without uid and privilege arguments therefore run with whatever was set last.
    set_uid(uid);
    set_privelege(privilege);
}

void XML_CLIENT_SetParamCredentials(const char *path, int uid, int privilege)
{
    // These names are looked for anywhere in the path, but only in paths that also contain
    // "enhanced-tm"; "shaper" elsewhere raises nothing.
    static const char *const tm_tables[] = {"class-hier", "shaper", "class-cos", "class-vlan-to-serviceid-table-serviceid",
                                            "queues-queue-size-size", "wred", "policer-name",
                                            "class-serviceid-to-policer-table-policer", "policer-cfg-table", "tunnels",
                                            "modifier-cos-color-to-pbit-table", "scheduler"};
    bool raised = same_path(path, "management/mng-services/mng-software/server-password") ||
                  same_path(path, "management/mng-services/mng-software/proxy-password");
    if (!raised && path != nullptr && std::strstr(path, "enhanced-tm") != nullptr)
        for (const char *t : tm_tables)
            raised = raised || std::strstr(path, t) != nullptr;
    // A raised path needs more than privilege 1: a caller with 2 is sent as uid 0 with privilege
    // 4, a caller with 1 as itself. The user password below already accepts privilege 1.
    if (raised && privilege > 1)
        XML_CLIENT_SetCredentials(0, RAISED);
    else if (same_path(path, USER_PASSWORD) && privilege > 0)
        XML_CLIENT_SetCredentials(0, RAISED);
    else
        XML_CLIENT_SetCredentials(uid, privilege);
}

void XML_CLIENT_SetCommandCredentials(const char *path, int uid, int privilege)
{
    static const char *const operator_raised[] = {"management/mng-protocols/snmp/change-user-settings-web-ver",
                                                  "platform/idc-board/create-csr-file-non-interactive",
                                                  "management/mng-protocols/change-web-protocol"};
    // Any path containing "lag-member" counts, while the listed commands must match as whole
    // paths.
    bool raised = path != nullptr && std::strstr(path, "lag-member") != nullptr;
    for (const char *p : operator_raised)
        raised = raised || same_path(path, p);
    // Adding an internal user is an administrator's: an operator keeps its own rights.
    if ((raised && privilege > 1) || (same_path(path, "management/mng-services/users/add-user-internal") && privilege >= 3))
        privilege = RAISED;
    XML_CLIENT_SetCredentials(uid, privilege);
}

// ---------------------------------------------------------------------------------------
// Builders

int XML_CLIENT_GetMenu(int reqid, int uid, int privilege)
{
    // The menu takes no name, so the ordinary line limit is enough; the table views use the table
    // limit.
    return run_as(".xmlget", head(".xmlget", reqid) + " -menu", XML_CLIENT_LINE_MAX, uid, privilege);
}

int XML_CLIENT_GetTable(int reqid, const char *table, int uid, int privilege)
{
    return run_as(".xmlget", head(".xmlget", reqid) + " -table " + word(table), XML_CLIENT_TABLE_LINE_MAX, uid,
                  privilege);
}

int XML_CLIENT_GetLimitTable(int reqid, const char *table, int first, int last, int uid, int privilege)
{
    // The range follows the table name: request 5 for rows 1 to 20 of t is ".xmlget -reqid 5
    // -limittable t 1 20".
    return run_as(".xmlget",
                  head(".xmlget", reqid) + " -limittable " + word(table) + " " + std::to_string(first) + " " +
                      std::to_string(last),
                  XML_CLIENT_TABLE_LINE_MAX, uid, privilege);
}

int XML_CLIENT_GetIndexTable(int reqid, const char *table, int index, int uid, int privilege)
{
    return run_as(".xmlget", head(".xmlget", reqid) + " -indextable " + word(table) + " " + std::to_string(index),
                  XML_CLIENT_TABLE_LINE_MAX, uid, privilege);
}

int XML_CLIENT_GetIndexLimitTable(int reqid, const char *table, int index, int first, int last, int uid,
                                  int privilege)
{
    // The position of the words is their only meaning: index first, then the first and last row.
    return run_as(".xmlget",
                  head(".xmlget", reqid) + " -indexlimittable " + word(table) + " " + std::to_string(index) + " " +
                      std::to_string(first) + " " + std::to_string(last),
                  XML_CLIENT_TABLE_LINE_MAX, uid, privilege);
}

namespace {

// "COUNT \"LIST\"" of an index list, or none when the list is over its limit (logged).
bool index_words(int count, const int *indexes, std::string *out)
{
    // The list is measured with its leading space and before quoting. On failure *out is
    // unchanged.
    std::string list = number_list(count, indexes);
    if (list.size() > XML_CLIENT_INDEX_LIST_MAX) {
        log_err("XML index list too long (%zu > %zu)", list.size(), XML_CLIENT_INDEX_LIST_MAX);
        return false;
    }
    *out += " " + std::to_string(count) + " " + quoted(list.empty() ? list : list.substr(1));
    return true;
}

}  // namespace

int XML_CLIENT_GetIndexesTable(int reqid, const char *table, int count, const int *indexes, int uid, int privilege)
{
    std::string line = head(".xmlget", reqid) + " -indexestable " + word(table);
    // Without a session the list is not even built, and a list over its limit ends the request
    // before the credentials are touched.
    if (privilege == NO_SESSION || !index_words(count, indexes, &line))
        return -1;
    return run_as(".xmlget", line, XML_CLIENT_TABLE_LINE_MAX, uid, privilege);
}

int XML_CLIENT_GetIndexesLimitTable(int reqid, const char *table, int count, const int *indexes, int first, int last,
                                    int uid, int privilege)
{
    std::string line = head(".xmlget", reqid) + " -indexeslimittable " + word(table);
    if (privilege == NO_SESSION || !index_words(count, indexes, &line))
        return -1;
    // The range goes after the quoted list; as the list is one word, the two numbers cannot be
    // taken for indexes.
    line += " " + std::to_string(first) + " " + std::to_string(last);
    return run_as(".xmlget", line, XML_CLIENT_TABLE_LINE_MAX, uid, privilege);
}

int XML_CLIENT_GetTrailsLimitTable(int reqid, const char *table, const int counts[4], const int *const lists[4],
                                   int first, int last, int uid, int privilege)
{
    if (privilege == NO_SESSION || counts == nullptr || lists == nullptr)
        return -1;
    std::string line = head(".xmlget", reqid) + " -trailslimittable " + word(table);
    // All four lists are sent in order, empty ones as 0 "", because the range is found by position
    // after them. One list over its limit drops the whole request.
    for (int k = 0; k < 4; k++)
        if (!index_words(counts[k], lists[k], &line))
            return -1;
    line += " " + std::to_string(first) + " " + std::to_string(last);
    return run_as(".xmlget", line, XML_CLIENT_TABLE_LINE_MAX, uid, privilege);
}

namespace {

int names_request(const char *option, int reqid, const char *const *paths, const int *types, int count, size_t limit,
                  int uid, int privilege)
{
    // Two limits apply: the names are held to limit before quoting, then run_as holds the complete
    // line to XML_CLIENT_LINE_MAX. Names with many quotes or backslashes can pass the first and
    // fail the second.
    size_t names = 0;
    std::string list = paths_text(paths, types, count, &names);
    if (names > limit) {
        log_err("XML request names too long (%zu > %zu)", names, limit);
        return -1;
    }
    return run_as(".xmlget", head(".xmlget", reqid) + " " + option + list, XML_CLIENT_LINE_MAX, uid, privilege);
}

}  // namespace

int XML_CLIENT_GetParams(int reqid, const char *const *paths, int count, int uid, int privilege)
{
    return names_request("-param", reqid, paths, nullptr, count, XML_CLIENT_NAMES_MAX, uid, privilege);
}

int XML_CLIENT_GetParamsByType(int reqid, const char *const *paths, const int *types, int count, int uid,
                               int privilege)
{
    // Without types, paths_text would write plain names under an option that expects a number and
    // a colon before each.
    if (types == nullptr)
        return -1;
    return names_request("-param_by_type", reqid, paths, types, count, XML_CLIENT_NAMES_MAX, uid, privilege);
}

int XML_CLIENT_GetCommands(int reqid, const char *const *paths, int count, int uid, int privilege)
{
    // Commands have no names limit of their own: the names may nearly fill the line, and the check
    // of the whole line decides.
    return names_request("-cmd", reqid, paths, nullptr, count, XML_CLIENT_LINE_MAX - 1, uid, privilege);
}

int XML_CLIENT_RowGetTable(int reqid, const char *table, const char *doc, int uid, int privilege)
{
    // NULL is handed on here, which leaves "-xmlstring" out and asks for the table without a
    // request document. XML_CLIENT_ReadTable relies on this.
    return row_line(".xmlgettable", reqid, table, doc, uid, privilege);
}

int XML_CLIENT_RowGet(int reqid, const char *table, const char *doc, int uid, int privilege)
{
    // A row command always carries "-xmlstring", so NULL becomes an empty document here and in the
    // row builders below.
    return row_line(".xmlgetrow", reqid, table, doc != nullptr ? doc : "", uid, privilege);
}

int XML_CLIENT_RowGetNext(int reqid, const char *table, const char *doc, int uid, int privilege)
{
    return row_line(".xmlgetnextrow", reqid, table, doc != nullptr ? doc : "", uid, privilege);
}

int XML_CLIENT_RowTest(int reqid, const char *table, const char *doc, int uid, int privilege)
{
    return row_line(".xmltestrow", reqid, table, doc != nullptr ? doc : "", uid, privilege);
}

int XML_CLIENT_RowSet(int reqid, const char *table, const char *doc, int uid, int privilege)
{
    return row_line(".xmlsetrow", reqid, table, doc != nullptr ? doc : "", uid, privilege);
}

int XML_CLIENT_RowCreate(int reqid, const char *table, const char *doc, int uid, int privilege)
{
    return row_line(".xmlcreaterow", reqid, table, doc != nullptr ? doc : "", uid, privilege);
}

int XML_CLIENT_RowDelete(int reqid, const char *table, const char *doc, int uid, int privilege)
{
    return row_line(".xmldeleterow", reqid, table, doc != nullptr ? doc : "", uid, privilege);
}

int XML_CLIENT_OpenSession(int reqid)
{
    // No credentials are set here or when closing: the request goes out under those the thread
    // already has.
    return run_line(".xmlget", head(".xmlset", reqid) + " -open_session", XML_CLIENT_LINE_MAX);
}

int XML_CLIENT_CloseSession(int reqid, int session)
{
    return run_line(".xmlget", head(".xmlset", reqid) + " -close_session " + std::to_string(session),
                    XML_CLIENT_LINE_MAX);
}

int XML_CLIENT_SetParams(int reqid, const char *const *paths, const int *kinds, const char *const *values, int count,
                         int background, int uid, int privilege, int session)
{
    // An empty set is refused with -1, not taken as done.
    if (count <= 0 || privilege == NO_SESSION || paths == nullptr || kinds == nullptr || values == nullptr)
        return -1;
    // One request per parameter, in the order given. The first failure ends the loop, and the
    // parameters sent before it are not set back.
    for (int i = 0; i < count; i++) {
        std::string value = values[i] != nullptr ? values[i] : "";
        // A password that is empty or only spaces stands for the default one. This comes before
        // the credentials are chosen, because reading the default changes them.
        if (same_path(paths[i], USER_PASSWORD) && !XML_CLIENT_HasText(value.c_str()) && !user_password_default(&value))
            return -1;
        std::string line = head(".xmlset", reqid) + " -session_id " + std::to_string(session) + " -param " +
                           set_argument(paths[i], kinds[i], value, background == 1);
        // Chosen anew for each path: a path that raised the rights must not leave them raised for
        // the next parameter.
        XML_CLIENT_SetParamCredentials(paths[i], uid, privilege);
        if (run_line(".xmlset", line, XML_CLIENT_LINE_MAX) != 0) {
            // A secret's value stays out of the log.
            std::string shown = is_secret(paths[i]) ? head(".xmlset", reqid) + " -session_id " +
                                                          std::to_string(session) + " -param " +
                                                          set_argument(paths[i], kinds[i], "*****", false)
                                                    : line;
            log_err("Failed setting: %s to CMD_ExecCommand(0, CMD_SET,buf)", shown.c_str());
            return -1;
        }
    }
    return 0;
}

int XML_CLIENT_SetParamsOneRequest(int reqid, const char *const *paths, const int *kinds, const char *const *values,
                                   int count, int session)
{
    // Here the caller must have set the credentials, since one request cannot change them from
    // path to path.
    if (paths == nullptr || kinds == nullptr || values == nullptr)
        return -1;
    std::string line = head(".xmlset", reqid) + " -session_id " + std::to_string(session) + " -param";
    // The path, kind and value triples follow a single "-param", so together they share one line
    // limit; a set too long for it is refused as a whole.
    for (int i = 0; i < count; i++)
        line += " " + set_argument(paths[i], kinds[i], values[i] != nullptr ? values[i] : "", false);
    return run_line(".xmlset", line, XML_CLIENT_LINE_MAX);
}

int XML_CLIENT_RunCommand(int reqid, const char *path, const char *args, int background, int uid, int privilege,
                          int *error, char *error_text)
{
    // Both outputs are cleared before any check, so they hold "no error" even when the request is
    // refused.
    if (error != nullptr)
        *error = 0;
    if (error_text != nullptr)
        error_text[0] = '\0';
    if (privilege == NO_SESSION || path == nullptr)
        return -1;
    char name[256];
    // The command text starts with the command's own name, the last part of its path:
    // "platform/x/reset" gives "reset". Names are cut at 255 characters.
    XML_CLIENT_LastPathPart(path, name, sizeof name);
    bool has_args = args != nullptr && args[0] != '\0';
    std::string command = std::string(name) + " " + (has_args ? args : "");
    // Without arguments the command already ends in a space, so only the sign is added: "reset &"
    // results, and "reset 5 &" with the argument 5.
    if (background == 1)
        command += has_args ? " &" : "&";
    // The whole command is quoted into one word, which keeps its arguments apart from the options
    // of the request line.
    std::string line = head(".xmlset", reqid) + " -cmd " + word(path) + " " + quoted(command);
    XML_CLIENT_SetCommandCredentials(path, uid, privilege);
    int rc = run_line(".xmlset", line, XML_CLIENT_LINE_MAX);
    // Read straight after the request, before another call can change it. It is reported whatever
    // rc is, so a caller should look at both.
    int err = get_err();
    if (error != nullptr)
        *error = err;
    // The caller's buffer must hold at least the 255 bytes announced here. If the text cannot be
    // fetched, it is left empty while *error keeps the number.
    if (err != 0 && error_text != nullptr && DM_GetStrErr(err, 255, error_text) != 0)
        error_text[0] = '\0';
    return rc;
}

// ---------------------------------------------------------------------------------------
// Row operations

int XML_CLIENT_ReadTable(const char *table, XML_TABLE **table_out, int uid, int privilege)
{
    if (table_out == nullptr)
        return -1;
    *table_out = nullptr;
    // Catches the reply of the request below and must stay in scope until the parse is done.
    ReplyInMemory answer;
    if (XML_CLIENT_RowGetTable(1, table, nullptr, uid, privilege) != 0) {
        log_err("Failed to get XML table");
        remove_reply();
        return -1;
    }
    XML_ROW *rows = nullptr;
    int rc = XML_TABLE_Parse(0, answer.reply(), &rows);
    remove_reply();
    if (rc != 0)
        return rc;
    // Zeroed memory, so every field except rows starts at 0. The caller receives both the table
    // and its rows.
    auto *t = static_cast<XML_TABLE *>(std::calloc(1, sizeof(XML_TABLE)));
    if (t == nullptr) {
        // Nobody else holds the parsed rows yet, so they have to be released here.
        XML_ROW_FreeList(rows);
        return -1;
    }
    t->rows = rows;
    *table_out = t;
    return 0;
}

int XML_CLIENT_ReadRow(const char *table, const XML_ROW *request, XML_ROW **reply, int uid, int privilege)
{
    // Reading without a place for the answer is refused, because row_operation would take the NULL
    // for an operation that returns no rows.
    return reply != nullptr ? row_operation(READ_ROW, table, request, reply, uid, privilege) : -1;
}

int XML_CLIENT_ReadNextRow(const char *table, const XML_ROW *request, XML_ROW **reply, int uid, int privilege)
{
    return reply != nullptr ? row_operation(READ_NEXT_ROW, table, request, reply, uid, privilege) : -1;
}

int XML_CLIENT_CreateRow(const char *table, const XML_ROW *request, int uid, int privilege)
{
    return row_operation(CREATE_ROW, table, request, nullptr, uid, privilege);
}

int XML_CLIENT_DeleteRow(const char *table, const XML_ROW *request, int uid, int privilege)
{
    return row_operation(DELETE_ROW, table, request, nullptr, uid, privilege);
}

int XML_CLIENT_SetRow(const char *table, const XML_ROW *request, int uid, int privilege)
{
    return row_operation(SET_ROW, table, request, nullptr, uid, privilege);
}

int XML_CLIENT_TestRow(const char *table, const XML_ROW *request, int uid, int privilege)
{
    return row_operation(TEST_ROW, table, request, nullptr, uid, privilege);
}

// ---------------------------------------------------------------------------------------
// Session

int XML_CLIENT_Init(int client_kind)
{
    // A negative socket ends the start before anything is set. Afterwards 0 means connected: the
    // result of the privilege lookup is not passed on, and the level can be read again later.
    int sock = client_Init();
    if (sock < 0)
        return -1;
    set_socket(sock);
    set_reconnect_func(reconnect_hook);
    set_client_id(client_kind);
    XML_CLIENT_PrivilegeFromGroup();
    return 0;
}

int XML_CLIENT_PrivilegeFromGroup()
{
    int level = 0;
    // The level follows from the process's effective group. When the lookup fails, the privilege
    // set before stays in force.
    if (DM_GetPrivilegeLevel(int(getegid()), &level) != 0)
        return -1;
    set_privelege(level);
    return level;
}

int XML_CLIENT_Reconnect(const CLIENT_MSG *failed)
{
    // The old connection is closed before the new one is made; descriptor 0 and negative values
    // are left alone.
    int old = get_socket();
    if (old > 0)
        close(old);
    int sock = client_Init();
    // A closed descriptor's number may be reused by anything: the thread keeps none.
    set_socket(sock);
    // Cleared even when the new connection failed, so a waiting login still learns that the
    // connection broke.
    reconnect_marker = 0;
    if (sock < 0)
        return -1;
    // The failed message carried privilege -1, so the level is taken from the group again. The
    // result is then that level, otherwise the new socket; in both cases a negative value means
    // failure.
    if (failed != nullptr && failed->header.privilege == uint32_t(NO_SESSION))
        return XML_CLIENT_PrivilegeFromGroup();
    return sock;
}

int XML_CLIENT_Login(const char *user, const char *password, int *uid, int *level)
{
    // Must be set before the request: a reconnection during DM_AuthUser clears it, and that is how
    // the two kinds of failure are told apart.
    reconnect_marker = 1;
    int rc = DM_AuthUser(user, password, uid, level);
    // The connection was replaced meanwhile, so the login is tried once more on the new one. With
    // the marker still at 1, the same -1 counts as a refused user.
    if (rc == -1 && reconnect_marker == 0) {
        rc = DM_AuthUser(user, password, uid, level);
        if (rc != 0) {
            log_err("User Auth Error, NMS disconnected...");
            // 2 tells the caller that the connection was lost, 1 that the login was refused.
            return 2;
        }
    } else if (rc != 0) {
        log_err("User Auth Error...");
        return 1;
    }
    // Reached only after a successful login; its outcome does not change the result.
    DM_LoginUser(user);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Paths

int XML_CLIENT_PathCompare(const char *a, const char *b)
{
    // NULL never equals anything, not even NULL: a missing first path gives -1, and a missing
    // second one alone gives 1.
    if (a == nullptr || b == nullptr)
        return a == b ? -1 : a == nullptr ? -1 : 1;
    return std::strcmp(skip_slash(a), skip_slash(b));
}

bool XML_CLIENT_PathHasPrefix(const char *prefix, const char *path)
{
    if (prefix == nullptr || path == nullptr)
        return false;
    prefix = skip_slash(prefix);
    // A comparison of characters, not of path parts: the prefix "a/b" also matches "a/bc". An
    // empty prefix matches every path.
    return std::strncmp(skip_slash(path), prefix, std::strlen(prefix)) == 0;
}

bool XML_CLIENT_IsDirectChild(const char *parent, const char *path)
{
    if (parent == nullptr || path == nullptr)
        return false;
    parent = skip_slash(parent);
    path = skip_slash(path);
    size_t n = std::strlen(parent);
    // Exactly one more non-empty part must follow: under "a/b", "a/b/c" is a child, while "a/b/",
    // "a/bc" and "a/b/c/d" are not. The tests run in this order so that path[n] is read only when
    // the path is at least n long.
    return std::strncmp(path, parent, n) == 0 && path[n] == '/' && path[n + 1] != '\0' &&
           std::strchr(path + n + 1, '/') == nullptr;
}

void XML_CLIENT_LastPathPart(const char *path, char *out, size_t size)
{
    if (out == nullptr || size == 0)
        return;
    const char *slash = path != nullptr ? std::strrchr(path, '/') : nullptr;
    // A path without a slash is returned whole, one ending in a slash gives "", and NULL gives "".
    // A longer name is cut to fit, always with its terminator.
    std::snprintf(out, size, "%s", slash != nullptr ? slash + 1 : path != nullptr ? path : "");
}

bool XML_CLIENT_HasText(const char *text)
{
    // Only the space counts as blank; a tab or line feed is text. NULL has no text.
    for (const char *p = text; p != nullptr && *p != '\0'; p++)
        if (*p != ' ')
            return true;
    return false;
}

int XML_CLIENT_IsBridgePath(const char *path)
{
    // Tested first because these three lie below the bridge prefix that answers 1 further down.
    for (const char *p : {"interfaces/ethernet/bridge/ethernet-application", "interfaces/ethernet/bridge/service-oam/ping",
                          "interfaces/ethernet/bridge/service-oam/linktrace"})
        if (same_path(path, p))
            return 0;
    if (XML_CLIENT_PathHasPrefix("interfaces/ethernet/bridge", path) || XML_CLIENT_PathHasPrefix("interfaces/wayside", path) ||
        same_path(path, "platform/mate-idu/multi-unit-lag-admin"))
        return 1;
    // Only direct children count here, unlike the prefixes above, which take in the whole subtree.
    // NULL fails every test and gives 0.
    return XML_CLIENT_IsDirectChild("management/networking", path) ? 1 : 0;
}
