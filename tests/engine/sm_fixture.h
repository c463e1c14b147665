// The alarm and event services over a small tree: a "modem" type with alarms of every
// severity and an event, described by an alarm description file, and the services
// installed by SM_Init under the root. Notifications of the alarm service are delivered by
// the test itself (deliver()) unless it starts the engines.
#pragma once

#include "engine/engine_fixture.h"
#include "engine/reply_capture.h"
#include "engine/sm_internal.h"
#include "support/test_support.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace sm_test {

// The lines of a text, each without its newline.
inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(text.substr(at, nl - at));
    return out;
}

inline const uint8_t bound[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

// One alarm of each severity (group = its position), an event, and a table's worth of ports.
inline DM_ALARM_DESC crit_desc = {"crit %1", "radio", ALARM_SEVERITY_CRITICAL, nullptr, 11, 12, 31, 1, nullptr,
                                  "cable cut", "splice it", 0, 71, 0, nullptr};
inline DM_ALARM_DESC major_desc = {"major", "radio", ALARM_SEVERITY_MAJOR, nullptr, 21, 22, 32, 2, nullptr,
                                   nullptr, nullptr, 0, 0, 0, nullptr};
inline DM_ALARM_DESC ind_desc = {"ind", "board", ALARM_SEVERITY_INDETERMINATE, nullptr, 1, 1, 0, 4, nullptr,
                                 nullptr, nullptr, 0, 0, 0, nullptr};
inline DM_ALARM_DESC warn_desc = {"warn", "board", ALARM_SEVERITY_WARNING, nullptr, 1, 1, 0, 4, nullptr, nullptr,
                                  nullptr, 0, 0, 0, nullptr};
inline DM_ALARM_DESC quiet_desc = {"quiet", nullptr, ALARM_SEVERITY_MINOR, nullptr, 0, 0, 0, 3, nullptr,
                                   nullptr, nullptr, 0, 0, 0, nullptr};
inline DM_ALARM_DESC event_desc = {"restarted", "cpu", ALARM_SEVERITY_MAJOR, nullptr, 41, 0, 0, 3, nullptr,
                                   nullptr, nullptr, 0, 0, 0, nullptr};
inline DM_ALARM_DESC port_desc = {"port $instance down", "eth", ALARM_SEVERITY_MINOR, nullptr, 51, 52, 0, 1,
                                  nullptr, nullptr, nullptr, 0, 0, 0, nullptr};

class Services : public engine_test::Engines {
protected:
    ENTITY_ID modem = 0, service = 0, current = 0;

    void SetUp() override
    {
        engine_test::Engines::SetUp();
        setenv("TZ", "UTC", 1);
        std::filesystem::create_directories(unit_path("/var/log"));
        ASSERT_EQ(sCMD_Init(), 0);
        ASSERT_EQ(sDM_InitEntityLife(), 0);
        ASSERT_EQ(sDM_AlarmInit(), 0);
        ASSERT_EQ(DM_CreateEntity("modem", "modem", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(DM_CreateAlarmParam("modem", "crit", 1, &crit_desc), 0);
        ASSERT_EQ(DM_CreateAlarmParam("modem", "major", 2, &major_desc), 0);
        ASSERT_EQ(DM_CreateAlarmParam("modem", "ind", 1, &ind_desc), 0);
        ASSERT_EQ(DM_CreateAlarmParam("modem", "warn", 1, &warn_desc), 0);
        ASSERT_EQ(DM_CreateAlarmParam("modem", "quiet", 1, &quiet_desc), 0);
        ASSERT_EQ(DM_CreateAlarmParam("modem", "port", 201, &port_desc), 0);
        ASSERT_EQ(DM_CreateEventParam("modem", "restart", 1, &event_desc), 0);
        modem = ready("modem", 0);
    }

    // The services under the root, as the tree builder installs them.
    void install(int inputs = 5, int outputs = 1)
    {
        ASSERT_EQ(SM_Init(DM_ROOT_ID, inputs, outputs), 0);
        service = SM_AS_GetAlarmService();
        current = SM_AS_GetAlarmCurrent();
        ASSERT_GT(service, 0u);
        ASSERT_GT(current, 0u);
    }

    // Hands the alarm service what the alarms sent it.
    void deliver()
    {
        while (sDM_CheckNotify(service) == 0) {
        }
    }

    void set(const char *name, int state, int index = 1, const char *arg = nullptr)
    {
        ASSERT_EQ(DM_AlarmSetByName(modem, name, index, state, arg), 0) << name;
        deliver();
    }

    uint32_t get_int(ENTITY_ID id, const char *name, int index = 0)
    {
        uint32_t v = 0xDEAD;
        EXPECT_EQ(DM_IntGetByName(id, name, index, &v, DO_DEF), 0) << name;
        return v;
    }

    int table_count()
    {
        int n = -1;
        EXPECT_EQ(DM_ListGetNumberOfItemsByName(current, "current-alarm-table", &n), 0);
        return n;
    }

    // A command's printed text on an instance.
    static std::string run(ENTITY_ID id, const char *name, const char *line, int *rc = nullptr)
    {
        capture::Client client;
        int r = CMD_ExecCommand(id, name, line);
        if (rc != nullptr)
            *rc = r;
        return client.text();
    }

};

// A trap filter for the tests: every destination, each with a 236-byte block of its own
// number; refuses what `refuse` names.
struct Filtered {
    int dest;
    std::string path;
};
inline std::vector<Filtered> &filtered = *new std::vector<Filtered>();
inline int refuse_dest = 0;

inline int test_filter(int dest, const uint8_t *rec, SM_TRAP_DEST *out, void *)
{
    filtered.push_back({dest, reinterpret_cast<const char *>(rec + SM_AS_REC_PATH)});
    if (dest == refuse_dest)
        return 1;
    out->data = malloc(236);
    std::memset(out->data, 0xA0 + dest, 236);
    out->size = 236;
    return 0;
}

struct Trap {
    std::array<uint8_t, SM_AS_ALARM_REC_SIZE> rec{};
    std::vector<uint8_t> data, bind;
    uint32_t word(uint32_t at) const { return be_get32(rec.data() + at); }
    std::string text(uint32_t at, size_t len) const
    {
        const char *p = reinterpret_cast<const char *>(rec.data() + at);
        return std::string(p, strnlen(p, len));
    }
};

// Fetches every queued trap (the queue is empty when the fetch waits in vain).
inline std::vector<Trap> fetch_all(int data_size = 236, int bind_size = 64)
{
    std::vector<Trap> out;
    for (;;) {
        Trap t;
        t.data.assign(size_t(data_size), 0xEE);
        t.bind.assign(size_t(bind_size), 0xEE);
        if (SM_GetTrapAndData(t.rec.data(), t.data.data(), data_size, t.bind.data(), bind_size) != 0)
            return out;
        out.push_back(std::move(t));
    }
}

}  // namespace sm_test
