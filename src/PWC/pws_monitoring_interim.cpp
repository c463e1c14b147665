// The pseudowire table of a unit whose pseudowires are not monitored yet: no monitoring
// column, alarm or PM parameter exists, so nothing is masked or zeroed, the card's reports to
// the table are refused as unknown and the 15-minute PM end fails with its line. The
// monitoring side replaces this file.
#include "PWC/pws.h"

#include "engine/module_kit.h"
#include "engine/vrex.h"

int PWS_create_monitoring_params() { return OK; }
int PWS_create_alarms() { return OK; }
int PWS_create_pm_params() { return OK; }

namespace {
const MK_COMMAND command_rows[] = {
    {"dump-user-data", "Dump entity's internal data", INTERNAL_LVL, PWC_CMD_SHOW_FLAGS, PWC_TABLE_dump_user_data_cmd,
     nullptr},
};
}  // namespace

std::span<const MK_COMMAND> PWS_monitoring_command_rows() { return command_rows; }

int PWS_monitoring_init(ENTITY_ID id)
{
    auto *user_data = static_cast<PWS_USER_DATA *>(DM_GetUserData(id));
    DM_CHECK(user_data == NULL, ERROR);
    user_data->last_instance_status_reported = -1;
    user_data->last_instance_statistics_reported = -1;
    return OK;
}

void PWS_monitoring_terminate(ENTITY_ID) {}

int PWS_compute(ENTITY_ID id)
{
    auto *user_data = static_cast<PWS_USER_DATA *>(DM_GetUserData(id));
    if (user_data != nullptr)
        user_data->common.compute_ticks++;
    return OK;
}

std::span<const PWC_TABLE_REPORT> PWS_monitoring_reports() { return {}; }

int PWS_monitoring_param_set(ENTITY_ID id, uint32_t cookie)
{
    PWC_COMMON_entity_log(id, "\"Nofitication: unexpected SET-cookie %d received.\\n\"", int(cookie));
    return OK;
}

int sPWS_PW_PM_15_expired(ENTITY_ID id, const char *)
{
    PWC_COMMON_entity_log(id, "\"No PW-PM: 15min end not handled\\n\"");
    return ERROR;
}

int sPWS_update_alarm_masking(ENTITY_ID, int) { return OK; }
int sPWS_clear_statistics(ENTITY_ID, int) { return OK; }
