// The event filter: sees every record before the event log and counts it; it lets every
// record through. Its instance is inhibited, so the engine delivers it nothing itself.
#include "engine/EventService.h"

#include "engine/sm_internal.h"
#include "engine/module_kit.h"
#include "engine/vrex.h"
#include "util/log.h"

#include <atomic>

namespace {

const char *const FILTER_TYPE = "event-filter";

std::atomic<ENTITY_ID> filter_id{0};
std::atomic<uint32_t> processed{0};

int es_eventFilter_Init(ENTITY_ID id)
{
    filter_id = id;
    if (DM_EntityInhibit(id) != OK) {
        DM_CHECK_LINE("err != OK");
        return -1;
    }
    return 0;
}

int es_eventFilter_Create()
{
    static const DM_INT_DESC counter{nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
    static const MK_PARAM params[] = {
        MK_Int("filtered-out", "counter of filtered events", 0, INTERNAL_LVL, &counter),
        MK_Int("filtered-in", "counter of processed events", 0, INTERNAL_LVL, &counter),
    };
    return MK_CreateType({FILTER_TYPE, "Event Filtering Service", es_eventFilter_Init, nullptr, nullptr, nullptr},
                         {{params}});
}

}  // namespace

int es_eventFilter_Install(ENTITY_ID parent)
{
    if (es_eventFilter_Create() != 0)
        return -1;
    int id = DM_CreateInstance(FILTER_TYPE, parent, 0);
    return id > 0 ? id : -1;
}

int es_eventFilter_Filter(ENTITY_ID, const char *, int, int, void *)
{
    DM_IntSetByName(filter_id, "filtered-in", 0, ++processed, DO_DEF);
    return 0;
}
