// The event service: the entity that receives alarm and event notifications and hands them
// to its children (the event filter, then the event log).
#include "engine/EventService.h"

#include "engine/sm_internal.h"
#include "engine/vrex.h"
#include "util/log.h"

#include <atomic>
#include <ctime>

namespace {

// Creates the event-service instance with the children its mask asks for, and relays notifications
// to them. The install step leaves the three instance ids in atomics, and the handler reads them
// for each notification: the filter judges it first, and what it lets through goes to the log. The
// time formatter also serves the current-alarm listing.
const char *const SERVICE_TYPE = "event-service";

std::atomic<uint32_t> service_id{uint32_t(ERROR)};
// 0 stands for a child that was not asked for or could not be made; the handler then skips that
// stage.
std::atomic<uint32_t> filter_instance{0}, log_instance{0};

int es_init(ENTITY_ID) { return 0; }

// A child that fails to be made is simply absent (0).
uint32_t child(uint32_t mask, uint32_t bit, int (*install)(ENTITY_ID), ENTITY_ID parent)
{
    if ((mask & bit) == 0)
        return 0;
    int id = install(parent);
    return id > 0 ? uint32_t(id) : 0;
}

}  // namespace

std::string sm_format_time(uint32_t seconds)
{
    time_t when = time_t(seconds);
    struct tm tm {};
    localtime_r(&when, &tm);
    // The result has no year and is in local time, for example "05/Mar-14:07:09".
    char date[32];
    std::strftime(date, sizeof date, "%d/%b-%H:%M:%S", &tm);
    return date;
}

int SM_ES_EventService_Install(ENTITY_ID parent, uint32_t mask)
{
    int id = -1;
    if (DM_CreateEntity(SERVICE_TYPE, "Event Processing Service", es_init, nullptr, nullptr, SM_ES_EventHandle,
                        nullptr) == 0)
        id = DM_CreateInstance(SERVICE_TYPE, parent, 0);
    if (id <= 0) {
        DM_CHECK_LINE("esCB.header.entityId == ERROR");
        return -1;
    }
    service_id = uint32_t(id);
    filter_instance = child(mask, SM_ES_FILTER_MASK, es_eventFilter_Install, ENTITY_ID(id));
    log_instance = child(mask, SM_ES_LOG_MASK, es_eventLog_Install, ENTITY_ID(id));
    if (filter_instance == 0 && log_instance == 0)
        return 0;
    // The service comes up before its children, and absent ones are passed over.
    for (uint32_t each : {uint32_t(id), filter_instance.load(), log_instance.load()})
        if (each != 0 && DM_EntityInit(each) == ERROR) {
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
    // A nonzero verdict drops the notification, which still counts as handled, hence 0.
    if (filter_instance != 0 && es_eventFilter_Filter(sender, param_name, index, type, payload) != 0)
        return 0;
    ENTITY_ID log = log_instance;
    if (log == 0)
        return 0;
    return SM_ES_EventLog_Handle_Event(log, sender, param_name, index, extra, type, payload);
}
