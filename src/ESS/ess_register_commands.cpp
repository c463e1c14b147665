// The engineering commands that read and write any ESS register and flush the header
// compression tables.
#include "ESS/ESS.h"
#include "ESS/ess_internal.h"
#include "ESS/ess_regs.h"
#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"

#include <cstdio>
#include <cstring>
#include <iterator>

using namespace ess;

namespace {

// A hexadecimal word with or without its leading "0x".
bool parse_hex(const char *text, uint32_t *value)
{
    if (text[0] != '\0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    unsigned parsed = 0;
    if (std::sscanf(text, "%X", &parsed) != 1)
        return false;
    *value = parsed;
    return true;
}

int print_register(uint32_t address)
{
    uint32_t value = 0;
    if (ESS_READ(address, &value) != OK)
        return ERROR;
    CMD_printf("Address: 0x%08X.  Value: 0x%08X.\n", address, value);
    return OK;
}

const char *const FLUSH_TABLES[] = {"all-tables", "learning-table", "aging-table"};

}  // namespace

int ESS_CLI_read_from_ESS_register(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    if (argc != 2) {
        CMD_printf("Illegal Input\n Input: command essRegAddr!\n");
        return ERROR;
    }
    uint32_t address = 0;
    if (!parse_hex(argv[1], &address)) {
        CMD_printf("Illegal Address\n");
        return ERROR;
    }
    return print_register(address);
}

int ESS_CLI_write_to_ESS_register(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    if (argc != 3) {
        CMD_printf("Illegal Input\n Input: command essRegAddr essRegData!\n");
        return ERROR;
    }
    uint32_t address = 0, data = 0;
    if (!parse_hex(argv[1], &address)) {
        CMD_printf("Illegal Address\n");
        return ERROR;
    }
    if (!parse_hex(argv[2], &data)) {
        CMD_printf("Illegal Data\n");
        return ERROR;
    }
    if (ESS_WRITE(address, data) != OK)
        return ERROR;
    return print_register(address);
}

int ESS_CLI_flush_HC(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    int (*const flush[])() = {ESS_Flush_HC_All, ESS_Flush_HC_Learning_Table, ESS_Flush_HC_Aging_Table};
    for (size_t i = 0; argc >= 2 && i < std::size(FLUSH_TABLES); i++)
        if (std::strcmp(argv[1], FLUSH_TABLES[i]) == 0)
            return flush[i]();
    CMD_printf("Flush HC: Illegal Input\n");
    return ERROR;
}

int ESS_CLI_complete_flush_hc_table(uint32_t, int argc, char **, int *state, char *option)
{
    return argc == 2 ? CMD_CompleteFromList(state, option, FLUSH_TABLES, int(std::size(FLUSH_TABLES))) : ERROR;
}
