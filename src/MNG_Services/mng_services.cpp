// The management containers and the utilities the user's own shell runs.
#include "MNG_Services/MNG_Services.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"

#include <string>

namespace {

constexpr size_t UTILITY_LINE_MAX = 1024;

// The shell takes the line through /bin/sh: every argument goes in single quotes, so a
// user's text stays one argument of the utility and never runs as a command.
std::string shell_quote(const char *arg)
{
    std::string q = "'";
    for (const char *p = arg; *p; ++p) {
        if (*p == '\'')
            q += "'\\''";
        else
            q += *p;
    }
    return q + "'";
}

const MK_COMMAND commands[] = {
    {"ping", "Ping utility.", OPERATOR_LVL, 0x2000, MNG_SERVICES_utility_cmd, nullptr},
    {"telnet", "Telnet utility.", OPERATOR_LVL, 0x2000, MNG_SERVICES_utility_cmd, nullptr},
};

}  // namespace

int MNG_SERVICES_utility_cmd(ENTITY_ID, int argc, char **argv)
{
    if (argc < 1 || argv == nullptr || argv[0] == nullptr)
        return ERROR;
    std::string line = argv[0];
    if (argc < 2) {
        line += " -h";
    } else {
        line += ' ';
        for (int i = 1; i < argc; i++) {
            std::string word = shell_quote(argv[i]) + " ";
            // A line cut inside a quoted argument would leave the quote open.
            if (line.size() + word.size() > UTILITY_LINE_MAX - 1)
                break;
            line += word;
        }
    }
    return CMD_CliExec(line.c_str());
}

int MANAGEMENT_create_entity()
{
    return MK_CreateType({"management", "Management", nullptr, nullptr, nullptr, nullptr}, {});
}
int MANAGEMENT_create_instance(ENTITY_ID parent) { return DM_CreateInstance("management", parent, 0); }
int MNG_SERVICES_create_entity()
{
    return MK_CreateType({"mng-services", "Management services", nullptr, nullptr, nullptr, nullptr},
                         {{{}, {}, commands}});
}
int MNG_SERVICES_create_instance(ENTITY_ID parent) { return DM_CreateInstance("mng-services", parent, 0); }
