// The request worker of the hidden XML commands: the option scanner, the request id,
// sessions, the sets of ".xmlset" and the parameter reads of ".xmlget".
#include "xml/xml.h"

#include "engine/vrex.h"
#include "engine/command.h"
#include "engine/security.h"
#include "engine/transaction.h"
#include "xml/xml_internal.h"
#include "xml/xml_printer.h"
#include "xml/xml_view.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t COMMAND_FLAGS = 0x2000;
constexpr int COMMAND_PRIVILEGE = 1;  // every user may send them; what they do is checked
constexpr int SET_KIND_TEXT = 1;
constexpr int SET_KIND_INT = 2;
constexpr int SET_KIND_TEXT_TOO = 3;

template <int TYPE> int run_command(uint32_t, int argc, char **argv) { return XML_HANDLER_Request(TYPE, argc, argv); }

struct Command {
    const char *name;
    const char *info;
    CMD_HANDLER handler;
    const char *failure;
};

const Command commands[] = {
    {".xmlget", "show tables and parameters in xml format", run_command<XML_MSG_GET>, "Failed to add xml_get command."},
    {".xmlset", "set values to the app", run_command<XML_MSG_SET>, "Failed to add xml_set command."},
    {".xmlgettable", "show table in xml format", run_command<XML_MSG_GET_TABLE>,
     "Failed to add xml_get_table command."},
    {".xmlgetrow", "show table row in xml format", run_command<XML_MSG_GET_ROW>, "Failed to add xml_get_row command."},
    {".xmlgetnextrow", "show next table row in xml format", run_command<XML_MSG_GET_NEXT_ROW>,
     "Failed to add xml_get_next_row command."},
    {".xmlsetrow", "set table row", run_command<XML_MSG_SET_ROW>, "Failed to add xml_set_raw command."},
    {".xmltestrow", "test table row", run_command<XML_MSG_TEST_ROW>, "Failed to add xml_test_raw command."},
    {".xmlcreaterow", "create table row", run_command<XML_MSG_CREATE_ROW>, "Failed to add xml_create_row command."},
    {".xmldeleterow", "delete table row", run_command<XML_MSG_DELETE_ROW>, "Failed to add xml_delete_row command."},
};

// "-reqid", "-session_id", "-close_session" and the set kinds are decimal.
int decimal(const char *word)
{
    long v = std::strtol(word, nullptr, 10);
    return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : int(v);
}

// Finds the next option word from *pos on (words before it are skipped) and the words up to
// the option after it: the option's code, *arg its first argument word, *count how many, and
// *pos the next option word; -1 (logged) when no option comes or it lacks arguments.
int scan_option(int argc, char **argv, int *pos, int *arg, int *count)
{
    int i = *pos;
    const XML_OPTION *option = nullptr;
    while (i < argc && (option = XML_OPTION_Find(argv[i])) == nullptr)
        i++;
    if (option == nullptr) {
        log_err("Unknown arg %s.", argv[argc - 1]);
        return -1;
    }
    int next = i + 1;
    while (next < argc && XML_OPTION_Find(argv[next]) == nullptr)
        next++;
    int n = next - (i + 1);
    if (n < option->minimum) {
        log_err("Missing args for %s.", option->word);
        return -1;
    }
    *pos = next;
    *arg = i + 1;
    *count = n;
    return option->code;
}

int hand_on(XML_REQUEST *req, int code, int argc, char **argv, int a, int n)
{
    XML_OPTION_HANDLER handler = XML_HANDLER_OptionHandler(code);
    if (handler == nullptr) {
        log_err("Unknown type_arg %d.", code);
        // A row command that reached no table's rows read or changed nothing.
        if (req->type >= XML_MSG_GET_TABLE && req->type <= XML_MSG_DELETE_ROW)
            req->result = ERROR;
        return 0;
    }
    return handler(req, code, argc, argv, a, n);
}

// Runs a transaction at the client's own rights; the failing parameter is logged.
int apply(uint32_t transaction)
{
    char failed[MAX_TRANSACTION_PATH + 1] = "";
    int old = DM_RestorePrivilege();
    int rc = DM_ExecuteTransaction(transaction, failed);
    DM_SetPrivilege(old);
    if (rc != OK)
        log_err("XML set failed at %s.", failed[0] != '\0' ? failed : "(none)");
    return rc;
}

// A secret's mask, as the views showed it, sent back with the rest of a form: no change.
bool masked_secret(const char *path, const char *value)
{
    ENTITY_ID id = 0;
    char name[MAX_PATH_LEN + 1];
    int index = 0;
    return DM_GetParamName(path, &id, name, &index) == OK && XML_is_masked_secret(id, name, value);
}

int set_value(uint32_t transaction, const char *path, const char *kind_word, const char *value)
{
    if (path == nullptr || path[0] == '\0') {
        log_err("Unknown set path.");
        return ERROR;
    }
    int kind = decimal(kind_word);
    if (kind == SET_KIND_TEXT || kind == SET_KIND_TEXT_TOO)
        return masked_secret(path, value) ? OK : DM_AddToTransaction(transaction, path, 0, value);
    if (kind != SET_KIND_INT) {
        log_err("Unknown set type %d.", kind);
        return ERROR;
    }
    // A value that is no integer must not become 0.
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(value, &end, 10);
    if (end == value || *end != '\0' || errno != 0 || v < INT32_MIN || v > int64_t(UINT32_MAX)) {
        log_err("Bad integer value %s for %s.", value, path);
        return ERROR;
    }
    return DM_AddIntToTransaction(transaction, path, int32_t(uint32_t(v)));
}

// A session keeps only sets its client may make: one refused at the client's own rights is
// refused when it is added (and logged as a refusal), not kept until the close.
bool may_set(const char *path)
{
    ENTITY_ID id = 0;
    char name[MAX_PATH_LEN + 1];
    int index = 0;
    if (path == nullptr || DM_GetParamName(path, &id, name, &index) != OK)
        return true;  // the add itself refuses what is not there
    int old = DM_RestorePrivilege();
    bool may = DM_CanSet(id, name) == 1;
    DM_SetPrivilege(old);
    if (!may)
        sDM_SecurityLogRefusal("XML session set of %.60s refused: not the client's to make", path);
    return may;
}

// The set triples (path, kind, value) of ".xmlset": into the session, or applied at once.
void set_values(XML_REQUEST *req, char **words, int triples)
{
    uint32_t transaction = 0;
    bool session = req->session_id >= 0;
    if (session) {
        if (XML_SESSION_Hold(req->session_id) != 0) {
            req->result = ERROR;
            return;
        }
        transaction = uint32_t(req->session_id);
    } else if (DM_CreateTransaction(&transaction) != OK) {
        req->result = ERROR;
        return;
    }
    for (int t = 0; t < triples; t++)
        if ((session && !may_set(words[3 * t])) ||
            set_value(transaction, words[3 * t], words[3 * t + 1], words[3 * t + 2]) != OK)
            req->result = ERROR;
    if (session)
        XML_SESSION_Unhold(req->session_id);
    else if (apply(transaction) != OK)
        req->result = ERROR;
}

void close_session(XML_REQUEST *req, int id)
{
    if (XML_SESSION_Take(id) != 0 || apply(uint32_t(id)) != OK)
        req->result = ERROR;
}

// "-table", "-param", "-param_by_type" and "-cmd": what they do depends on the command.
int words_option(XML_REQUEST *req, int code, int argc, char **argv, int a, int n)
{
    if (req->type == XML_MSG_SET) {
        if (req->session_id < 0)
            XML_HANDLER_StartMessage(req, req->type);
        if (code == XML_OPT_CMD) {
            if (n < 2)
                return -1;
            int rc = XML_HANDLER_ExecCmd(argv[a], argv[a + 1], 1);
            if (rc != OK)
                req->result = rc;
            return 0;
        }
        if (n % 3 != 0) {
            log_err("Set args size error %d.", n);
            req->result = ERROR;
            return 0;
        }
        set_values(req, argv + a, n / 3);
        return 0;
    }
    if (req->type == XML_MSG_GET) {
        XML_HANDLER_StartMessage(req, req->type);
        if (code != XML_OPT_PARAM)
            return hand_on(req, code, argc, argv, a, n);
        for (int i = 0; i < n; i++)
            XML_get_param(argv[a + i]);
        return 0;
    }
    if (req->type >= XML_MSG_GET_TABLE && req->type <= XML_MSG_DELETE_ROW)
        return hand_on(req, code, argc, argv, a, n);
    log_err("Unknown msg type %d.", req->type);
    return 0;
}

int handle_option(XML_REQUEST *req, int code, int argc, char **argv, int a, int n)
{
    switch (code) {
    case XML_OPT_REQID:
        if (n < 1) {
            log_err("argv out of range %d for type %d.", a, code);
            return -1;
        }
        req->reqid = decimal(argv[a]);
        return 0;
    case XML_OPT_SESSION_ID:
        if (n < 1)
            return -1;
        req->session_id = decimal(argv[a]);
        return 0;
    case XML_OPT_OPEN_SESSION:
        XML_HANDLER_StartMessage(req, XML_MSG_SESSION);
        XML_print_session(XML_SESSION_Open());
        return 0;
    case XML_OPT_CLOSE_SESSION:
        if (n < 1)
            return -1;
        XML_HANDLER_StartMessage(req, req->type);
        req->session_id = decimal(argv[a]);
        close_session(req, req->session_id);
        return 0;
    case XML_OPT_TABLE:
    case XML_OPT_PARAM:
    case XML_OPT_PARAM_BY_TYPE:
    case XML_OPT_CMD:
        return words_option(req, code, argc, argv, a, n);
    default:
        return hand_on(req, code, argc, argv, a, n);
    }
}

}  // namespace

int XML_HANDLER_AddCommands()
{
    for (const Command &c : commands)
        if (CMD_AddEntityCommand(nullptr, c.name, c.info, COMMAND_PRIVILEGE, COMMAND_FLAGS, c.handler, nullptr) != OK)
            log_err("%s", c.failure);
    return OK;
}

void XML_HANDLER_StartMessage(XML_REQUEST *req, int type)
{
    if (req->started)
        return;
    XML_start_print_message(type, req->reqid);
    req->started = true;
}

int XML_HANDLER_Number(const char *word, int *value)
{
    if (word == nullptr || value == nullptr)
        return -1;
    char *end = nullptr;
    long v = std::strtol(word, &end, 0);
    if (end == word)
        return -1;
    *value = v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : int(v);
    return 0;
}

int XML_HANDLER_Request(int type, int argc, char **argv)
{
    XML_REQUEST req = {type, -1, -1, OK, false};
    int pos = 1;
    while (pos < argc) {
        int a = 0, n = 0;
        int code = scan_option(argc, argv, &pos, &a, &n);
        if (code < 0 || handle_option(&req, code, argc, argv, a, n) != 0) {
            // A reply already begun is closed, so nothing of it waits for the next request.
            if (req.started)
                XML_end_print_message();
            return ERROR;
        }
    }
    XML_HANDLER_StartMessage(&req, type);
    XML_end_print_message();
    return req.result;
}

void XML_get_param(const char *path)
{
    char inst[MAX_PATH_LEN + 1], part[MAX_PATH_LEN + 1];
    ENTITY_ID id = 0;
    if (path == nullptr || DM_SeparatePathAndParam(path, inst, part) != 0 || DM_EntityFind(inst, &id) != 0)
        return;
    DM_GetXMLParam(path);
}

int XML_HANDLER_ExecCmd(const char *path, const char *line, int lower)
{
    ENTITY_ID id = 0;
    char name[MAX_PATH_LEN + 1];
    int index = 0;
    if (path == nullptr || DM_GetParamName(path, &id, name, &index) != OK)
        return ERROR;
    int old = lower == 1 ? DM_RestorePrivilege() : 0;
    int rc = CMD_ExecCommand(id, name, line != nullptr ? line : "");
    if (lower == 1)
        DM_SetPrivilege(old);
    return rc;
}
