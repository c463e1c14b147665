// The option words of the XML commands, in the order the scanner tries them.
#include "xml/xml_internal.h"
#include "xml_app/xml_menu.h"

#include <cstring>

namespace {

// The handler column holds what the worker hands on (xml.h tells which parts of an option
// that is); the worker handles the options without one itself.
const XML_OPTION options[] = {
    {"-reqid", XML_OPT_REQID, 1, nullptr},
    {"-table", XML_OPT_TABLE, 1, XML_HANDLER_WordsOption},
    {"-limittable", XML_OPT_LIMITTABLE, 3, XML_HANDLER_TableOption},
    {"-param", XML_OPT_PARAM, 1, XML_HANDLER_WordsOption},
    {"-param_by_type", XML_OPT_PARAM_BY_TYPE, 1, XML_HANDLER_WordsOption},
    {"-menu", XML_OPT_MENU, 0, XML_HANDLER_MenuOption},
    {"-indextable", XML_OPT_INDEXTABLE, 1, XML_HANDLER_TableOption},
    {"-indexestable", XML_OPT_INDEXESTABLE, 2, XML_HANDLER_TableOption},
    {"-cmd", XML_OPT_CMD, 1, XML_HANDLER_WordsOption},
    {"-open_session", XML_OPT_OPEN_SESSION, 0, nullptr},
    {"-close_session", XML_OPT_CLOSE_SESSION, 1, nullptr},
    {"-session_id", XML_OPT_SESSION_ID, 1, nullptr},
    {"-indexlimittable", XML_OPT_INDEXLIMITTABLE, 4, XML_HANDLER_TableOption},
    {"-indexeslimittable", XML_OPT_INDEXESLIMITTABLE, 5, XML_HANDLER_TableOption},
    {"-trailslimittable", XML_OPT_TRAILSLIMITTABLE, 11, XML_HANDLER_TableOption},
};

}  // namespace

const XML_OPTION *XML_OPTION_Find(const char *word)
{
    if (word == nullptr)
        return nullptr;
    for (const XML_OPTION &o : options)
        if (std::strcmp(o.word, word) == 0)
            return &o;
    return nullptr;
}

XML_OPTION_HANDLER XML_HANDLER_OptionHandler(int code)
{
    for (const XML_OPTION &o : options)
        if (o.code == code)
            return o.handler;
    return nullptr;
}
