// What the CFM commands of the ports and of "service-oam" share: the refusal forms, the
// number checks with their "Wrong ..." texts and the table rows.
#include "Bridge/Service_OAM/Service_OAM.h"
#include "Bridge/Service_OAM/service_oam_internal.h"

#include "engine/command.h"
#include "engine/dm_error.h"
#include "engine/vrex.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Leaves the reason in the DM errno and returns ERROR, so a caller can refuse with a single return
// statement.
int soam_fail(int code)
{
    DM_ErrnoSet(code);
    return ERROR;
}

int soam_missing()
{
    CMD_printf("Unknown or missing option\n");
    return ERROR;
}

bool soam_is_help(const char *a) { return std::strcmp(a, "--help") == 0; }

// Accepts whole decimal text only: empty text leaves end at text and "7x" leaves it at the x, and
// both fail. *out is also written for a number outside the range, so use it only after true.
bool soam_number_in(const char *text, long low, long high, long *out)
{
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0')
        return false;
    *out = v;
    return v >= low && v <= high;
}

bool soam_ranged(const char *text, long low, long high, const char *what, long *out)
{
    if (soam_number_in(text, low, high, out))
        return true;
    CMD_printf("Wrong %s[%ld-%ld]\n", what, low, high);
    return false;
}

int soam_print_row(const std::vector<int> &widths, const std::string &line)
{
    return CMD_PrintFormatArray(int(widths.size()), line.c_str(), '|', 1, widths.data());
}

std::string soam_mac_text(const uint8_t *m)
{
    char t[20];
    // Six hex pairs and five colons make 17 characters, 18 with the terminator, which fits the
    // buffer of 20.
    std::snprintf(t, sizeof t, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}
