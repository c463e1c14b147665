// The options the request worker hands on: the table views of ".xmlget", "-param_by_type",
// "-cmd" and the seven row commands with their TABLE document.
#include "xml/xml.h"

#include "engine/vrex.h"
#include "util/decimal.h"
#include "util/log.h"
#include "xml/xml_internal.h"
#include "xml/xml_printer.h"
#include "xml/xml_view.h"
#include "xml_app/xml_rights.h"
#include "xml_entity/xml_dispatch.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int TRAIL_ENDPOINTS = 4;

int number(const char *word)
{
    int v = 0;
    return XML_HANDLER_Number(word, &v) == 0 ? v : 0;
}

void view(int first, int last, int index, const char *table, int compact)
{
    XML_TABLE_REQUEST request = {first, last, index, table, compact};
    XML_VIEW_CreateTable(&request);
}

// The members of a blank-separated list of decimal numbers ("08" is 8), of its first count
// words; a word that is no such number names no module and is passed over.
std::vector<int> members(const char *list, int count)
{
    std::vector<int> out;
    std::istringstream words(list != nullptr ? list : "");
    std::string word;
    for (int taken = 0; taken < count && words >> word; taken++) {
        int32_t member = 0;
        if (parse_decimal(word.c_str(), INT32_MIN, INT32_MAX, &member))
            out.push_back(member);
    }
    return out;
}

const char *const trail_views[][TRAIL_ENDPOINTS + 1] = {
    {"PM_TRAILS_EP_CURRENT", "PM_TRAILS_EP1_CURRENT", "PM_TRAILS_EP2_CURRENT", "PM_TRAILS_EP3_CURRENT",
     "PM_TRAILS_EP4_CURRENT"},
    {"PM_TRAILS_EP_15MIN", "PM_TRAILS_EP1_15MIN", "PM_TRAILS_EP2_15MIN", "PM_TRAILS_EP3_15MIN", "PM_TRAILS_EP4_15MIN"},
    {"PM_TRAILS_EP_CURR24HOUR", "PM_TRAILS_EP1_CURR24HOUR", "PM_TRAILS_EP2_CURR24HOUR", "PM_TRAILS_EP3_CURR24HOUR",
     "PM_TRAILS_EP4_CURR24HOUR"},
    {"PM_TRAILS_EP_24HOUR", "PM_TRAILS_EP1_24HOUR", "PM_TRAILS_EP2_24HOUR", "PM_TRAILS_EP3_24HOUR",
     "PM_TRAILS_EP4_24HOUR"},
};

// The view options: a = the first word after the option, n how many there are.
}  // namespace

int XML_HANDLER_TableOption(XML_REQUEST *req, int code, int, char **argv, int a, int n)
{
    static const int needed[] = {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 2, 3, 0, 4, 5, 11};
    if (code < 0 || code >= int(sizeof needed / sizeof needed[0]) || n < needed[code])
        return -1;
    XML_HANDLER_StartMessage(req, req->type);
    char **w = argv + a;
    switch (code) {
    case XML_OPT_LIMITTABLE:
        view(number(w[1]), number(w[2]), 0, w[0], 0);
        break;
    case XML_OPT_INDEXTABLE:
        view(0, 0, number(w[1]), w[0], 0);
        break;
    case XML_OPT_INDEXESTABLE:
        for (int index : members(w[2], number(w[1])))
            view(0, 0, index, w[0], 0);
        break;
    case XML_OPT_INDEXLIMITTABLE:
        view(number(w[2]), number(w[3]), number(w[1]), w[0], 0);
        break;
    case XML_OPT_INDEXESLIMITTABLE:
        for (int index : members(w[2], number(w[1])))
            view(number(w[3]), number(w[4]), index, w[0], 0);
        break;
    case XML_OPT_TRAILSLIMITTABLE:
        for (int k = 1; k <= TRAIL_ENDPOINTS; k++)
            XML_HANDLER_TrailsEndpoint(k, w[0], number(w[2 * k - 1]), w[2 * k], number(w[9]), number(w[10]));
        break;
    default:
        break;
    }
    return 0;
}

// "-table", "-param_by_type" and "-cmd" of ".xmlget" (the message started), and the row
// commands' table.
int XML_HANDLER_WordsOption(XML_REQUEST *req, int code, int argc, char **argv, int a, int n)
{
    if (req->type >= XML_MSG_GET_TABLE && req->type <= XML_MSG_DELETE_ROW) {
        XML_HANDLER_StartMessage(req, req->type);
        char *text = nullptr;
        const char *table = a < argc ? argv[a] : "";
        DM_AnswerScope answer;
        if (handle_process_table(req->type, argc, argv, a, &text) != 0) {
            XMLPrint("%s", "<TABLE></TABLE>");
            // The client's request is refused (a table or row it names is not there, a value
            // refused): its answer, said once, not a fault of the unit.
            if (!answer.said())
                sDM_LogAnswer("handle_process_table fail for table <%s>.", table);
            req->result = ERROR;
        } else if (text != nullptr) {
            DM_XMLWrite(text, int(std::strlen(text)));
        } else {
            XMLPrint("%s", "<TABLE></TABLE>");
        }
        std::free(text);
        return 0;
    }
    for (int i = 0; i < n; i++) {
        if (code == XML_OPT_TABLE)
            view(0, 0, 0, argv[a + i], 0);
        else if (code == XML_OPT_PARAM_BY_TYPE)
            XML_get_param_by_type(argv[a + i]);
        else if (code == XML_OPT_CMD)
            XML_HANDLER_GetCmd(argv[a + i]);
    }
    return 0;
}


int handle_process_table(int type, int argc, char **argv, int a, char **text)
{
    *text = nullptr;
    if (a + 2 >= argc || std::strncmp(argv[a + 1], "-xmlstring", 10) != 0)
        return -1;
    XML_ROW *rows = nullptr;
    // The document comes from the back end: it is parsed from memory, never named as a file.
    if (XML_TABLE_Parse(0, argv[a + 2], &rows) != 0)
        return -1;
    // The row functions run with the client's rights; the items after them with the handler's.
    const int handler_privilege = DM_RestorePrivilege();
    XML_TABLE_REQUEST request = {0, 0, 0, argv[a], 0};
    XML_ROW *reply = nullptr;
    int result = 0;
    switch (type) {
    case XML_MSG_GET_TABLE:
        result = XML_TABLE_GetTable(&request, rows, &reply);
        break;
    case XML_MSG_GET_ROW:
        result = XML_TABLE_GetRow(&request, rows, &reply);
        break;
    case XML_MSG_GET_NEXT_ROW:
        // The end of the table is no failure.
        if (XML_TABLE_GetNextRow(&request, rows, &reply) != 0) {
            XML_ROW_FreeList(reply);
            reply = nullptr;
        }
        break;
    case XML_MSG_TEST_ROW:
        result = XML_TABLE_TestRow(&request, rows);
        break;
    case XML_MSG_SET_ROW:
        result = XML_TABLE_SetRow(&request, rows);
        break;
    case XML_MSG_CREATE_ROW:
        result = XML_TABLE_CreateRow(&request, rows);
        break;
    case XML_MSG_DELETE_ROW:
        result = XML_TABLE_DeleteRow(&request, rows);
        break;
    default:
        result = -1;
        break;
    }
    // A family's "no row" (past the end of a walk, an empty table) is an answer, not a failure:
    // the reply is then an empty table with the family's 0.
    if (type >= XML_MSG_GET_TABLE && type <= XML_MSG_GET_NEXT_ROW && result == 0 && reply != nullptr &&
        XML_TABLE_Write(0, reply, text) != 0) {
        *text = nullptr;
        result = type == XML_MSG_GET_NEXT_ROW ? 0 : -1;
    }
    DM_SetPrivilege(handler_privilege);
    XML_ROW_FreeList(rows);
    XML_ROW_FreeList(reply);
    return result;
}

void XML_get_param_by_type(const char *word)
{
    if (word == nullptr)
        return;
    if (std::strlen(word) <= 2 || word[1] != ':') {
        XML_get_param(word);
        return;
    }
    const char *path = word + 2;
    if (word[0] != '1') {
        XML_get_param(path);
        return;
    }
    char inst[MAX_PATH_LEN + 1], part[MAX_PATH_LEN + 1], name[MAX_PATH_LEN + 1];
    ENTITY_ID id = 0, instance = 0;
    int index = 0;
    if (DM_SeparatePathAndParam(path, inst, part) != 0 || DM_EntityFind(inst, &instance) != 0 ||
        DM_GetParamName(path, &id, name, &index) != OK)
        return;
    int access = XML_CanSet(id, name) == 1 ? XML_ACCESS_READ_WRITE : XML_CanGet(id, name) ? XML_ACCESS_READ
                                                                                       : XML_ACCESS_NONE;
    int old = DM_RestorePrivilege();
    XML_view_buffer(id, name, index, XML_TYPE_TEXT_FORM, access);
    DM_SetPrivilege(old);
}

void XML_HANDLER_GetCmd(const char *path)
{
    char inst[MAX_PATH_LEN + 1], command[MAX_PATH_LEN + 1];
    ENTITY_ID id = 0;
    if (path == nullptr || DM_SeparatePathAndParam(path, inst, command) != 0 ||
        DM_EntityFind(inst[0] != '\0' ? inst : "/", &id) != 0)
        return;
    int old = DM_RestorePrivilege();
    XML_print_command(id, command);
    DM_SetPrivilege(old);
}

void XML_HANDLER_TrailsEndpoint(int endpoint, const char *name, int count, const char *list, int first, int last)
{
    if (name == nullptr || endpoint < 1 || endpoint > TRAIL_ENDPOINTS)
        return;
    for (const auto &row : trail_views)
        if (std::strcmp(row[0], name) == 0) {
            for (int trail : members(list, count))
                view(first, last, trail, row[endpoint], 1);
            return;
        }
}
