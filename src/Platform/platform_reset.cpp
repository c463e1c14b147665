// The unit's reset requirement: the requesters that keep "system-reset-required" raised,
// and the marker that carries an irreversible change across a warm start.
#include "Platform/Platform.h"
#include "Platform/platform_internal.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <cstdio>
#include <cstring>

namespace {

// Keeps a list of requesters on the platform entity and one alarm that stands for the list not
// being empty. Raising adds the requester and sets the alarm; clearing removes it and drops the
// alarm once nobody is left. A change that has to outlive the running software also writes a fixed
// text to a marker file, which the check function compares byte for byte.
const char *const PLATFORM_PATH = "/platform";
constexpr size_t MARKER_LEN = 21;  // "system-reset-required", no terminator, no line end
constexpr int ERR_RESET_REQUIRED = 3009;
constexpr size_t MAX_ERROR_TEXT = 255;

// The instance, or -1 (logged): the steps go on and fail on their own.
ENTITY_ID platform_id()
{
    ENTITY_ID id = 0;
    if (DM_EntityFind(PLATFORM_PATH, &id) != OK) {
        MK_LogUnexpected("platform", "DM_EntityFind", __LINE__);
        return ENTITY_ID(ERROR);
    }
    return id;
}

}  // namespace

int Raise_Reset_alarm(int requester)
{
    ENTITY_ID id = platform_id();
    uint8_t rec[4];
    // Clear_Reset_alarm must encode the requester in the same way, or it would not find this
    // record.
    be_put32(rec, uint32_t(requester));
    // A requester already listed counts as listed.
    if (DM_ListAddByName(id, RESET_REQUIRED_LIST, rec) != OK &&
        DM_ListFindAndGetByName(id, RESET_REQUIRED_LIST, rec, nullptr) != OK) {
        log_err("failed to add to reset required list.\n");
        return ERROR;
    }
    // From here on the requester is listed, so a failed alarm is logged and the call still returns
    // OK.
    if (DM_AlarmSetByName(id, SYSTEM_RESET_REQUIRED, 1, ALARM_RAISE) != OK)
        log_err("ERROR in Raise_Reset_alarm - failed to Raise the SYSTEM_RESET_REQUIRED_ALARM\n");
    DM_ErrnoSet(ERR_RESET_REQUIRED);
    const char *text = DM_StrErr(ERR_RESET_REQUIRED);
    if (text != nullptr && strlen(text) <= MAX_ERROR_TEXT)
        CMD_printf("%s\n", text);
    return OK;
}

int Clear_Reset_alarm(int requester)
{
    ENTITY_ID id = platform_id();
    uint8_t rec[4];
    be_put32(rec, uint32_t(requester));
    // The result is ignored, so clearing a requester that is not listed still goes on to the count
    // below.
    DM_ListFindAndDeleteByName(id, RESET_REQUIRED_LIST, rec);
    int count = 0;
    // With two requesters listed, clearing one leaves a count of 1 and the alarm stays raised.
    if (DM_ListGetNumberOfItemsByName(id, RESET_REQUIRED_LIST, &count) == OK && count == 0 &&
        DM_AlarmSetByName(id, SYSTEM_RESET_REQUIRED, 1, ALARM_CLEAR) != OK)
        log_err("ERROR in Clear_Reset_alarm - failed to Clear the SYSTEM_RESET_REQUIRED_ALARM\n");
    return OK;
}

// A missing, short or different file gives 0; bytes after the first 21 are not looked at.
int PLATFORM_irreversible_alarm_exists()
{
    FILE *f = fopen(unit_path(RESET_MARKER_FILE).c_str(), "re");
    if (f == nullptr) {
        log_err("Error opening file");
        return 0;
    }
    char text[MARKER_LEN + 1] = {};
    size_t n = fread(text, 1, MARKER_LEN, f);
    fclose(f);
    return n == MARKER_LEN && memcmp(text, SYSTEM_RESET_REQUIRED, MARKER_LEN) == 0 ? 1 : 0;
}

void PLATFORM_raise_irreversible_alarms()
{
    // Opening for writing truncates, so repeated calls leave a single copy. A marker that cannot
    // be written is logged and the alarm is raised all the same.
    FILE *f = fopen(unit_path(RESET_MARKER_FILE).c_str(), "we");
    if (f == nullptr) {
        log_err("Error opening file");
    } else {
        if (fwrite(SYSTEM_RESET_REQUIRED, 1, MARKER_LEN, f) != MARKER_LEN)
            log_err("Error writing file");
        fclose(f);
    }
    if (Raise_Reset_alarm(RESET_REQUESTER_IRREVERSIBLE) != OK)
        log_err("ERROR in PLATFORM_raise_irreversible_alarms - failed to Raise the SYSTEM_RESET_REQUIRED_ALARM\n");
}
