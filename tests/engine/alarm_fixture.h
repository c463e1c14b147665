// A unit type with an LED and alarms on it, and an alarm server instance whose messages the
// test delivers itself (engines created, not started), so soak ticks and reports happen
// only when the test drives them.
#pragma once

#include "engine/engine_fixture.h"
#include "engine/reply_capture.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace alarm_test {

// The texts are copied out because the offsets in head lead from the original notification, not
// from this copy. has_text keeps a missing text (offset 0) apart from an empty one.
struct Report {
    int type;
    ENTITY_ID sender;
    std::string param;
    int index;
    DM_AlarmNotify head;
    std::string text, origin, cause, corrective, bind;
    bool has_text;
};

struct LedCall {
    ENTITY_ID id;
    int instance, color;
};

// The callbacks below fill the vectors under m. They are allocated without a matching delete, so
// no destructor runs on them at exit.
inline std::mutex &m = *new std::mutex();
inline std::vector<Report> &reports = *new std::vector<Report>();
inline std::vector<LedCall> &led_calls = *new std::vector<LedCall>();
inline std::vector<std::vector<int>> &callbacks = *new std::vector<std::vector<int>>();
// Result of event_cb: 0 lets an event through, -1 makes DM_EventSetByName fail. It outlives a
// test, so a test that changes it has to put it back.
inline int event_veto = 0;

inline int server_notify(ENTITY_ID, ENTITY_ID sender, const char *param, int index, uint32_t, int type, void *data)
{
    if (type != NOTIFY_ALARM && type != NOTIFY_EVENT)
        return 0;
    auto *h = static_cast<DM_AlarmNotify *>(data);
    Report r{type, sender, param ? param : "", index, *h, "", "", "", "", "", h->text_off != 0};
    if (const char *t = DM_AlarmNotifyField(h, h->text_off))
        r.text = t;
    if (const char *o = DM_AlarmNotifyField(h, h->origin_off))
        r.origin = o;
    if (const char *c = DM_AlarmNotifyField(h, h->cause_off))
        r.cause = c;
    if (const char *c = DM_AlarmNotifyField(h, h->corrective_off))
        r.corrective = c;
    // Bound data may hold zero bytes, so it is taken by length and not as a C string.
    if (const char *b = DM_AlarmNotifyField(h, h->bind_off))
        r.bind.assign(b, h->bind_size);
    std::lock_guard<std::mutex> g(m);
    reports.push_back(r);
    return 0;
}

inline int led_cb(ENTITY_ID id, int instance, int color)
{
    std::lock_guard<std::mutex> g(m);
    led_calls.push_back({id, instance, color});
    return 0;
}

inline int alarm_cb(ENTITY_ID id, int instance, int state)
{
    std::lock_guard<std::mutex> g(m);
    callbacks.push_back({int(id), instance, state});
    return 0;
}

inline int event_cb(ENTITY_ID, int, int) { return event_veto; }

inline const DM_LED_DESC led_desc = {led_cb};
// The numbers differ so that a report shows where each came from: 101 is word 1 of a raise and 102
// of a clear, 3 is word 2, 55 word 9 and 7 word 11.
inline DM_ALARM_DESC crit_desc = {"critical on $entity #$instance %1", "from %2", ALARM_SEVERITY_CRITICAL,
                                  "/unit[1]/status-led", 101, 102, 7, 3, alarm_cb, "the cause", "the fix",
                                  0, 55, 0, nullptr};
inline DM_ALARM_DESC minor_desc = {"minor", nullptr, ALARM_SEVERITY_MINOR, "/unit[1]/status-led", 1, 1, 8, 3,
                                   nullptr, nullptr, nullptr, 0, 0, 0, nullptr};
// With a null text the report uses the parameter's name, "a" for alarm a.
inline DM_ALARM_DESC plain_desc = {nullptr, "", ALARM_SEVERITY_WARNING, nullptr, 1, 1, 0, 0, nullptr, nullptr,
                                   nullptr, 0, 0, 0, nullptr};
inline DM_ALARM_DESC event_desc = {"event %1", nullptr, ALARM_SEVERITY_MAJOR, nullptr, 301, 0, 9, 4, event_cb,
                                   nullptr, nullptr, 0, 0, 0, nullptr};

class Alarms : public engine_test::Engines {
protected:
    ENTITY_ID server = 0, unit = 0;

    void SetUp() override
    {
        engine_test::Engines::SetUp();
        ASSERT_EQ(sDM_AlarmInit(), 0);
        ASSERT_EQ(DM_CreateEntity("alm-server", "server", nullptr, nullptr, nullptr, server_notify, nullptr), 0);
        ASSERT_EQ(DM_CreateEntity("unit", "unit", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(DM_CreateLedParam("unit", "status-led", "status", 1, ALL_RW_LVL, &led_desc), 0);
        ASSERT_EQ(DM_CreateAlarmParam("unit", "crit", 2, &crit_desc), 0);
        ASSERT_EQ(DM_CreateAlarmParam("unit", "minor", 1, &minor_desc), 0);
        ASSERT_EQ(DM_CreateAlarmParam("unit", "a", 1, &plain_desc), 0);
        ASSERT_EQ(DM_CreateAlarmParam("unit", "b", 1, &plain_desc), 0);
        ASSERT_EQ(DM_CreateAlarmParam("unit", "c", 1, &plain_desc), 0);
        ASSERT_EQ(DM_CreateAlarmParam("unit", "bare", 1, nullptr), 0);
        ASSERT_EQ(DM_CreateEventParam("unit", "ev", 1, &event_desc), 0);
        // Instances come after their types have their parameters, and the server's id must be
        // known before alarms can be pointed at it.
        server = ready("alm-server", 1);
        unit = ready("unit", 1);
        DM_AlarmSetServer(server);
    }

    // Delivers what the server has queued; the reports seen so far.
    std::vector<Report> delivered()
    {
        // Each successful check runs server_notify on this thread, and that takes m. The lock
        // therefore has to follow the loop: std::mutex is not recursive. Reports accumulate, so a
        // later call returns the earlier ones too, until clear_seen().
        while (sDM_CheckNotify(server) == 0) {
        }
        std::lock_guard<std::mutex> g(m);
        return reports;
    }

    void clear_seen()
    {
        // Drains the queue first, or reports of earlier steps would turn up after the clearing. It
        // must stay outside the lock, since delivered() takes m itself.
        delivered();
        std::lock_guard<std::mutex> g(m);
        reports.clear();
        led_calls.clear();
        callbacks.clear();
    }

    std::vector<LedCall> leds()
    {
        std::lock_guard<std::mutex> g(m);
        return led_calls;
    }

    int led_color()
    {
        int c = -1;
        EXPECT_EQ(DM_LedGetByName(unit, "status-led", 1, &c), 0);
        return c;
    }

    // What the parameter's info operation prints to a client.
    std::string info(const char *name, int instance)
    {
        capture::Client client;
        sDM_Lock();
        DM_PARAM *p = sDM_FindParam(unit, name);
        // EXPECT and a null check instead of ASSERT, which cannot be used in a function returning
        // a string and would skip the unlock.
        EXPECT_NE(p, nullptr);
        if (p != nullptr)
            p->param_base->info_op(p, instance);
        sDM_Unlock();
        return client.text();
    }

    int info_number(const char *name, const char *label)
    {
        std::string t = info(name, 1);
        // The newline ties the label to the start of a line, so "mask count:" does not match
        // inside "user mask count:".
        size_t at = t.find(std::string("\n") + label);
        EXPECT_NE(at, std::string::npos) << t;
        // -999 marks a missing label, as -1 is a count that can occur.
        return at == std::string::npos ? -999 : atoi(t.c_str() + at + 1 + strlen(label));
    }
};

}  // namespace alarm_test
