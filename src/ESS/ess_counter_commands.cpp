// The engineering commands that show and clear the GMAC's own counters. They take no lock:
// the GMAC counters are read and cleared one register at a time.
#include "ESS/ESS.h"
#include "ESS/ess_internal.h"
#include "ESS/ess_regs.h"
#include "engine/command.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"

using namespace ess;

int ESS_CLI_show_GMAC_counters(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    const char *rule = "  |=======================================================|\n";
    CMD_printf("\n");
    CMD_printf("  |=GMAC DEBUG COUNTERS===================================|\n");
    CMD_printf("%s", rule);
    CMD_printf("  |          Counter Name          |    Counter Value     |\n");
    CMD_printf("%s", rule);
    for (int i = 0; i < GMAC_COUNTERS; i++) {
        uint32_t value = 0;
        if (ESS_READ(GMAC_COUNTERS_BASE + 4 * uint32_t(i), &value) != OK)
            return ERROR;
        CMD_printf("  | %-30s | %-20u |\n", GMAC_COUNTER_NAMES[i], value);
        CMD_printf("  |-------------------------------------------------------|\n");
    }
    return OK;
}

int ESS_CLI_clear_GMAC_counters(uint32_t, int argc, char **argv)
{
    int result = 0;
    if (MK_CommandPrologue(argc, argv, &result))
        return result;
    for (int i = 0; i < GMAC_COUNTERS; i++)
        if (ESS_WRITE(GMAC_COUNTERS_BASE + 4 * uint32_t(i), GMAC_COUNTER_CLEAR) != OK)
            return ERROR;
    return OK;
}
