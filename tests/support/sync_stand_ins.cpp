/*
 * Gives a test the E1/T1 ports and trail table it needs, and collects what the engine reports.
 * Reports reach the recorder's callback, which turns each into one string in a shared list under a
 * mutex; readers get a copy. Only reports made after the recorder is set up are collected.
 */
#include "support/sync_stand_ins.h"

#include "engine/module_kit.h"
#include "engine/param_alarm.h"
#include "engine/vrex.h"
#include "support/radio_stand_ins.h"

#include <mutex>

namespace {

std::mutex events_mutex;
// Allocated once and never freed, so a report arriving while the process exits still finds a live
// list. Callers hold events_mutex.
std::vector<std::string> &events()
{
    static auto *v = new std::vector<std::string>;
    return *v;
}

int record(ENTITY_ID, ENTITY_ID, const char *name, int, uint32_t, int type, void *data)
{
    // Other notifications, and those without data, are accepted and ignored.
    if ((type != 2 && type != 3) || data == nullptr)
        return 0;
    auto *head = static_cast<const DM_AlarmNotify *>(data);
    const char *text = DM_AlarmNotifyField(head, head->text_off);
    std::string what = name != nullptr ? name : "";
    // Type 2 gains a state: "loss-of-signal" with severity 5 becomes "loss-of-signal cleared",
    // with any other severity "loss-of-signal raised". Type 3 keeps its bare name.
    if (type == 2)
        what += head->severity == 5 ? " cleared" : " raised";
    std::lock_guard<std::mutex> g(events_mutex);
    events().push_back(what + "|" + (text != nullptr ? text : ""));
    return 0;
}

const DM_INT_DESC one_desc = {nullptr, nullptr, nullptr, 1, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
const DM_INT_DESC zero_desc = {nullptr, nullptr, nullptr, 0, 0, 0xFFFFFFFFu, 0, 0, nullptr, 0, nullptr};
const DM_ALARM_DESC los_desc = {};
const MK_PARAM port_params[] = {
    MK_Int("ais-detection-status", nullptr, 0, ALL_RW_LVL, &one_desc),
    MK_Int("clock-source", nullptr, 0, ALL_RW_LVL, &zero_desc),
    MK_Int("admin", nullptr, 0, ALL_RW_LVL, &zero_desc),
};
const MK_ALARM port_alarms[] = {MK_Alarm("loss-of-signal", &los_desc)};

}  // namespace

int test_sync_pdh_stand_in(int ports)
{
    if (test_stand_in("pdh", "/interfaces", 0, {}) <= 0 ||
        test_stand_in("port-group", "/interfaces/pdh", 0, {{"e1t1-sync-clock-port", 0}}) <= 0 ||
        test_stand_in("trails", "/interfaces/pdh", 0,
                      {{"local-trail", 0, 180},
                       {"local-trail.record-state", 0, 180},
                       {"local-trail.src-if-num", 0, 180},
                       {"local-trail.src-if-type", 0, 180},
                       {"local-trail.dest-1-if-num", 0, 180},
                       {"local-trail.dest-1-if-type", 0, 180},
                       {"local-trail.dest-2-if-num", 0, 180},
                       {"local-trail.dest-2-if-type", 0, 180}}) <= 0)
        return -1;
    if (MK_CreateType({"e1t1-port", "E1/T1 port", nullptr, nullptr, nullptr, nullptr}, {{port_params, port_alarms, {}}}) !=
        0)
        return -1;
    // Instances are created under a parent id, not a path, so the group made above is looked up
    // first.
    ENTITY_ID group = 0;
    if (DM_EntityFind("/interfaces/pdh/port-group", &group) != 0)
        return -1;
    // Ports count from 1; with ports at 0 none is made and the result is still 0. A failure leaves
    // the earlier ports in place.
    for (int port = 1; port <= ports; port++)
        if (DM_CreateInstance("e1t1-port", group, port) <= 0)
            return -1;
    return 0;
}

int test_event_recorder()
{
    if (MK_CreateType({"event-recorder", "Event recorder", nullptr, nullptr, nullptr, record}, {}) != 0)
        return -1;
    // The engine is pointed at the recorder only once its instance exists.
    int id = DM_CreateInstance("event-recorder", DM_ROOT_ID, 0);
    return id > 0 && DM_AlarmSetServer(ENTITY_ID(id)) == 0 ? 0 : -1;
}

std::vector<std::string> test_recorded_events()
{
    // The copy is made under the lock, so the caller can read it while more reports arrive.
    std::lock_guard<std::mutex> g(events_mutex);
    return events();
}
