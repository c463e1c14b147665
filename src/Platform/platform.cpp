// "/platform": the unit-level node; here only its reset-required alarm and the list of the
// requesters that keep it raised.
#include "Platform/Platform.h"

#include "engine/vrex.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <cstdio>
#include <cstring>

namespace {

const char *const PLATFORM = "platform";
const char *const PLATFORM_PATH = "/platform";
const char *const RESET_ALARM = "system-reset-required";
const char *const RESET_LIST = "reset-required-list";
const char *const MARKER_FILE = "/var/db/reset_alarm.text";
constexpr size_t MARKER_LEN = 21;  // "system-reset-required", no terminator
constexpr int ERR_RESET_REQUIRED = 3009;

int compare_requester(const void *a, const void *b) { return memcmp(a, b, 4); }

const DM_LIST_DESC reset_list_desc = {compare_requester, 2, 0};
const DM_ALARM_DESC reset_alarm_desc = {
    "System reset required", nullptr, 4 /* warning */, nullptr, 1, 1, 0, 3 /* equipment */, nullptr,
    nullptr, nullptr, 0, 0, 0, nullptr};

ENTITY_ID platform_id()
{
    ENTITY_ID id = 0;
    if (DM_EntityFind(PLATFORM_PATH, &id) != OK) {
        log_err("function - %s - returned unexpected value - file:%s, line:%d\n", "DM_EntityFind", "platform",
                __LINE__);
        return ENTITY_ID(ERROR);
    }
    return id;
}

}  // namespace

int PLATFORM_create_entity()
{
    DM_CHECK(DM_CreateEntity(PLATFORM, "Platform", nullptr, nullptr, nullptr, nullptr, nullptr) != OK, ERROR);
    DM_CHECK(DM_CreateListParam(PLATFORM, RESET_LIST, "Reset required list", 4, 50, INTERNAL_LVL, 0,
                                &reset_list_desc) != OK,
             ERROR);
    if (DM_CreateAlarmParam(PLATFORM, RESET_ALARM, 1, &reset_alarm_desc) != OK)
        log_err("ERROR in PLATFORM_create_alarms failed to create alarm System-reset-required\n");
    return OK;
}

int PLATFORM_create_instance(ENTITY_ID parent) { return DM_CreateInstance(PLATFORM, parent, 0); }

int Raise_Reset_alarm(int requester)
{
    ENTITY_ID id = platform_id();
    uint8_t rec[4];
    memcpy(rec, &requester, sizeof rec);  // a list record of this process's own memory
    // A requester already listed counts as listed.
    if (DM_ListAddByName(id, RESET_LIST, rec) != OK &&
        DM_ListFindAndGetByName(id, RESET_LIST, rec, nullptr) != OK) {
        log_err("failed to add to reset required list.\n");
        return ERROR;
    }
    if (DM_AlarmSetByName(id, RESET_ALARM, 0, 1) != OK)
        log_err("ERROR in Raise_Reset_alarm - failed to Raise the SYSTEM_RESET_REQUIRED_ALARM\n");
    DM_ErrnoSet(ERR_RESET_REQUIRED);
    const char *text = DM_StrErr(ERR_RESET_REQUIRED);
    if (text != nullptr && *text != '\0' && strlen(text) <= 255)
        CMD_printf("%s\n", text);
    return OK;
}

int Clear_Reset_alarm(int requester)
{
    ENTITY_ID id = platform_id();
    uint8_t rec[4];
    memcpy(rec, &requester, sizeof rec);
    DM_ListFindAndDeleteByName(id, RESET_LIST, rec);
    int count = 0;
    if (DM_ListGetNumberOfItemsByName(id, RESET_LIST, &count) == OK && count == 0 &&
        DM_AlarmSetByName(id, RESET_ALARM, 0, 0) != OK)
        log_err("ERROR in Clear_Reset_alarm - failed to Clear the SYSTEM_RESET_REQUIRED_ALARM\n");
    return OK;
}

int PLATFORM_irreversible_alarm_exists()
{
    FILE *f = fopen(unit_path(MARKER_FILE).c_str(), "re");
    if (f == nullptr) {
        log_err("Error opening file");
        return 0;
    }
    char text[MARKER_LEN + 1] = {};
    size_t n = fread(text, 1, MARKER_LEN, f);
    fclose(f);
    return n == MARKER_LEN && memcmp(text, RESET_ALARM, MARKER_LEN) == 0 ? 1 : 0;
}

void PLATFORM_raise_irreversible_alarms()
{
    FILE *f = fopen(unit_path(MARKER_FILE).c_str(), "we");
    if (f == nullptr) {
        log_err("Error opening file");
    } else {
        fwrite(RESET_ALARM, 1, MARKER_LEN, f);
        fclose(f);
    }
    if (Raise_Reset_alarm(0) != OK)
        log_err("ERROR in PLATFORM_raise_irreversible_alarms - failed to Raise the SYSTEM_RESET_REQUIRED_ALARM\n");
}
