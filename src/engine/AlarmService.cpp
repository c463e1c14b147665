// The alarm service: made the alarm server at its Init, so every alarm and event
// notification of the data model arrives at its Notify on notify engine 0.
#include "engine/AlarmService.h"

#include "engine/vrex.h"
#include "util/log.h"

namespace {

const char *const SERVICE_TYPE = "alarm-service";

int as_init(ENTITY_ID id) { return DM_AlarmSetServer(id); }

// Alarms and events go on to the event log through the event service.
int as_notify(ENTITY_ID, ENTITY_ID sender, const char *param_name, int index, uint32_t extra, int type,
              void *payload)
{
    if (type != NOTIFY_ALARM && type != NOTIFY_EVENT)
        return 0;
    return SM_ES_EventHandle(SM_ES_GetEventService(0), sender, param_name, index, extra, type, payload);
}

int SM_AS_AlarmService_Install(ENTITY_ID parent)
{
    int id = -1;
    if (DM_CreateEntity(SERVICE_TYPE, "Alarm Processing Service", as_init, nullptr, nullptr, as_notify, nullptr) ==
            0 &&
        DM_BindNotify(SERVICE_TYPE, 0) == 0)
        id = DM_CreateInstance(SERVICE_TYPE, parent, 1);
    if (id <= 0) {
        DM_CHECK_LINE("asCB.header.entityId == ERROR");
        return -1;
    }
    if (DM_EntityInit(ENTITY_ID(id)) == ERROR) {
        DM_CHECK_LINE("rc == ERROR");
        return -1;
    }
    return 0;
}

}  // namespace

int SM_Init(ENTITY_ID parent, int, int)
{
    if (SM_ES_EventService_Install(parent, SM_ES_FILTER_MASK | SM_ES_LOG_MASK) == ERROR ||
        SM_AS_AlarmService_Install(parent) == ERROR) {
        DM_CHECK_LINE("err == ERROR");
        return -1;
    }
    return 0;
}
