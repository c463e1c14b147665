// The alarm report: every alarm and event that reaches the alarm service goes on to the
// event service, which logs it; successes and failures are counted.
#include "engine/AlarmService.h"

#include "engine/sm_internal.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/log.h"

#include <atomic>

namespace {

const char *const REPORT_TYPE = "alarm-report";

// as_alarmReport_Handle ignores the id it is given and stores both counters on this instance, so
// as_alarmReport_Init has to run before the first alarm.
std::atomic<ENTITY_ID> report_id{0};
std::atomic<ENTITY_ID> event_service{ENTITY_ID(ERROR)};
std::atomic<uint32_t> successes{0}, failures{0};

int as_alarmReport_Init(ENTITY_ID id)
{
    report_id = id;
    event_service = SM_ES_GetEventService(0);
    return 0;
}

}  // namespace

// Looks the event service up anew for each alarm. A missing service and an event it refuses both
// count as failures. The return value is that of storing the counter, so a caller cannot tell from
// it whether the event was passed on.
int as_alarmReport_Handle(ENTITY_ID, ENTITY_ID sender, const char *name, int index, uint32_t extra, int type,
                          void *payload)
{
    ENTITY_ID service = SM_ES_GetEventService(0);
    if (service == ENTITY_ID(ERROR) || SM_ES_EventHandle(service, sender, name, index, extra, type, payload) != 0)
        return DM_IntSetByName(report_id, "local-error-count", 0, ++failures, DO_DEF);
    return DM_IntSetByName(report_id, "local-count", 0, ++successes, DO_DEF);
}

int as_alarmReport_Create(int)
{
    static const DM_INT_DESC counter{nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
    static const MK_PARAM params[] = {
        MK_Int("local-error-count", "report to local Alarm error counter", 0, INTERNAL_LVL, &counter),
        MK_Int("local-count", "report to local Alarm counter", 0, INTERNAL_LVL, &counter),
    };
    return MK_CreateType(
        {REPORT_TYPE, "Alarm Reporting Service", as_alarmReport_Init, nullptr, nullptr, as_alarmReport_Handle},
        {{params}});
}

int as_alarmReport_Install(ENTITY_ID parent)
{
    // Callers see one failure value: an id of 0 or below becomes -1.
    int id = DM_CreateInstance(REPORT_TYPE, parent, 0);
    return id > 0 ? id : -1;
}
