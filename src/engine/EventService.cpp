// The event service: the entity that receives alarm and event notifications and hands them
// to its children (the event filter, then the event log).
#include "engine/EventService.h"

#include "engine/vrex.h"
#include "util/log.h"

#include <atomic>

namespace {

const char *const SERVICE_TYPE = "event-service";

std::atomic<uint32_t> service_id{uint32_t(ERROR)};
std::atomic<uint32_t> log_instance{0};

int es_init(ENTITY_ID) { return 0; }

}  // namespace

int SM_ES_EventService_Install(ENTITY_ID parent, uint32_t mask)
{
    int id = -1;
    if (DM_CreateEntity(SERVICE_TYPE, "Event Processing Service", es_init, nullptr, nullptr, SM_ES_EventHandle,
                        nullptr) == 0)
        id = DM_CreateInstance(SERVICE_TYPE, parent, 1);
    if (id <= 0) {
        DM_CHECK_LINE("esCB.header.entityId == ERROR");
        return -1;
    }
    service_id = uint32_t(id);
    if ((mask & SM_ES_LOG_MASK) != 0) {
        int log = es_eventLog_Install(ENTITY_ID(id));
        log_instance = log > 0 ? uint32_t(log) : 0;  // a child that fails is simply absent
    }
    if (log_instance == 0)
        return 0;
    if (DM_EntityInit(ENTITY_ID(id)) == ERROR || DM_EntityInit(log_instance) == ERROR) {
        DM_CHECK_LINE("rc == ERROR");
        return -1;
    }
    return 0;
}

ENTITY_ID SM_ES_GetEventService(int which) { return which == 0 ? ENTITY_ID(service_id.load()) : ENTITY_ID(ERROR); }

int SM_ES_EventHandle(ENTITY_ID dst, ENTITY_ID sender, const char *param_name, int index, uint32_t extra, int type,
                      void *payload)
{
    if (dst != service_id) {
        DM_CHECK_LINE("eventService != esCB.header.entityId");
        return -1;
    }
    ENTITY_ID log = log_instance;
    if (log == 0)
        return 0;
    return SM_ES_EventLog_Handle_Event(log, sender, param_name, index, extra, type, payload);
}
