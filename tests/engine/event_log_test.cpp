// The event log: records of alarms and events, newest first, the show and clear commands,
// the log file and the shared sequence restored from it.
#include "engine/engine_fixture.h"
#include "engine/reply_capture.h"
#include "engine/sm_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char *const HEADER = "seq#: Date&Time        Severity AlarmState      Origin       Text\n";

// SetUp prepares the commands, the entity life cycle and a source entity, but does not install the
// event service: each test calls install() or SM_Init itself, after setting up any sequence or
// alarm that must exist first.
class EventLog : public engine_test::Engines {
protected:
    ENTITY_ID unit = 0, service = 0, log = 0;

    void SetUp() override
    {
        engine_test::Engines::SetUp();
        std::filesystem::create_directories(std::string(std::getenv("QOMD_ROOT")) + "/var/log");
        ASSERT_EQ(sCMD_Init(), 0);
        ASSERT_EQ(sDM_InitEntityLife(), 0);
        ASSERT_EQ(DM_CreateEntity("unit", "unit", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        unit = ready("unit", 1);
    }
    void install()
    {
        ASSERT_EQ(SM_ES_EventService_Install(0, 5), 0);
        service = SM_ES_GetEventService(0);
        ASSERT_EQ(DM_EntityFind("/event-service/event-log", &log), 0);
    }

    // A notification payload: the head, then the text and the origin.
    static std::vector<uint8_t> payload(uint32_t seq, uint32_t severity, uint32_t state, const char *text,
                                        const char *origin, uint32_t flags = 0)
    {
        DM_AlarmNotify head{};
        head.severity = severity;
        head.state = state;
        head.sequence = seq;
        head.time = 1700000000;
        head.flags = flags;
        std::vector<uint8_t> out(sizeof head);
        // Offsets count from the start of the payload. The head comes first, so no string can land
        // at 0, and 0 is free to mean no string. After "link lost" the origin starts at sizeof
        // head + 10, terminator included.
        auto add = [&out](const char *s) -> uint32_t {
            if (s == nullptr)
                return 0;
            uint32_t off = uint32_t(out.size());
            out.insert(out.end(), s, s + std::strlen(s) + 1);
            return off;
        };
        head.text_off = add(text);
        head.origin_off = add(origin);
        // The head is copied last, once both offsets are known.
        std::memcpy(out.data(), &head, sizeof head);
        return out;
    }
    // The handler is called directly on this thread, without the notify engine. The payload is
    // gone when report returns, so the log cannot lean on it for the texts shown later.
    int report(int type, uint32_t seq, uint32_t severity, uint32_t state, const char *text,
               const char *origin = "radio", uint32_t flags = 0)
    {
        auto p = payload(seq, severity, state, text, origin, flags);
        return SM_ES_EventHandle(service, unit, "link-down", 1, 0, type, p.data());
    }
    std::string show()
    {
        capture::Client client;
        EXPECT_EQ(CMD_ExecCommand(log, "show", "show"), 0);
        return client.text();
    }
    static std::vector<std::string> lines(const std::string &text) { return sm_test::lines(text); }
    // Static, so that the lambda without captures in the last test can call it.
    static std::string file() { return std::string(std::getenv("QOMD_ROOT")) + "/var/log/event.log"; }
};

TEST_F(EventLog, ShowsEventsAndAlarmsNewestFirstWithTheirTexts)
{
    install();
    EXPECT_EQ(show(), "");  // nothing logged: not even the header
    ASSERT_EQ(report(NOTIFY_ALARM, 7, 1, 1, "link lost", "radio"), 0);
    ASSERT_EQ(report(NOTIFY_ALARM, 8, 5, 0, "link lost", nullptr), 0);
    // Listing follows the sequence number, not the arrival: 12345 comes in before 9 and still
    // stands above it.
    ASSERT_EQ(report(NOTIFY_EVENT, 12345, 2, 0, "restart", "a-very-long-origin-text-here"), 0);
    ASSERT_EQ(report(NOTIFY_ALARM, 9, 9, 1, nullptr, "x"), 0);
    auto out = show();
    ASSERT_EQ(out.substr(0, std::strlen(HEADER)), HEADER);
    auto l = lines(out);
    ASSERT_EQ(l.size(), 5u);
    // The 23 characters skipped are the four-character number, ": ", 16 of date and a space. The
    // date stays out of the comparison because it can depend on the time zone.
    auto tail = [](const std::string &s) { return s.substr(4 + 2 + 16 + 1); };  // past the date
    // The number column keeps the last four digits, 12345 % 10000 = 2345, and the origin below is
    // cut to 20 characters.
    EXPECT_EQ(l[1].substr(0, 6), "2345: ");
    EXPECT_EQ(tail(l[1]), "MAJOR    Event           a-very-long-origin-t restart ");
    EXPECT_EQ(l[2].substr(0, 6), "9   : ");
    // Severity 9 falls back to INDETERMINATE, and a name wider than its column pushes the rest to
    // the right instead of being cut.
    EXPECT_EQ(tail(l[2]), "INDETERMINATE Alarm Raised    x             ");
    EXPECT_EQ(tail(l[3]), "CLEARED  Alarm Cleared                link lost ");
    EXPECT_EQ(tail(l[4]), "CRITICAL Alarm Raised    radio        link lost ");
    // A duplicate sequence number and a notification without payload are refused and counted;
    // other notification types are ignored.
    report(NOTIFY_ALARM, 7, 1, 1, "again");
    EXPECT_EQ(SM_ES_EventHandle(service, unit, "link-down", 1, 0, NOTIFY_ALARM, nullptr), -1);
    EXPECT_EQ(SM_ES_EventHandle(service, unit, "x", 0, 0, NOTIFY_SET, nullptr), 0);
    uint32_t errors = 0;
    EXPECT_EQ(DM_IntGetByName(log, "error-count", 0, &errors, 0), 0);
    EXPECT_EQ(errors, 2u);
    EXPECT_EQ(lines(show()).size(), 5u);
    // Only the service's own instance takes notifications.
    EXPECT_EQ(SM_ES_EventHandle(unit, unit, "x", 0, 0, NOTIFY_EVENT, nullptr), -1);
}

TEST_F(EventLog, KeepsTheNewest200AndSkipsFlaggedAlarmsButStillSaves)
{
    install();
    // One more than the table holds: sequence 1 drops out, which leaves the header and 200
    // records, numbered 201 down to 2.
    for (uint32_t seq = 1; seq <= 201; seq++)
        ASSERT_EQ(report(NOTIFY_EVENT, seq, 3, 0, "e"), 0);
    auto l = lines(show());
    ASSERT_EQ(l.size(), 201u);
    EXPECT_EQ(l[1].substr(0, 5), "201 :");
    EXPECT_EQ(l[200].substr(0, 5), "2   :");
    // With the file removed first, its presence afterwards proves that the flagged alarm caused a
    // save, although show() does not list it.
    std::filesystem::remove(file());
    ASSERT_EQ(report(NOTIFY_ALARM, 300, 1, 1, "hidden", "o", 1), 0);
    EXPECT_TRUE(std::filesystem::exists(file()));
    EXPECT_EQ(lines(show())[1].substr(0, 5), "201 :");
}

TEST_F(EventLog, TheLogFileRestoresTheTableAndTheSequence)
{
    install();
    ASSERT_EQ(report(NOTIFY_ALARM, 41, 2, 1, "a"), 0);
    ASSERT_EQ(report(NOTIFY_ALARM, 42, 5, 0, "a"), 0);
    std::string before = show();
    // What a restart finds: an empty table and a fresh counter, then the load from the file.
    char path[MAX_PATH_LEN];
    ASSERT_EQ(DM_GetEntityPath(log, path), 0);
    std::string table = std::string("/") + path + "/log-table";
    ASSERT_EQ(DM_ListEraseNoNotify(table.c_str()), 0);
    // With the counter at 0, the 42 found after loading can only come from the file, where it is
    // the highest number.
    DM_EventSetSequence(0);
    ASSERT_EQ(es_eventLog_Load(), 0);
    EXPECT_EQ(DM_EventGetSequence(), 42u);
    EXPECT_EQ(show(), before);
    // Clear empties the table and the file; the sequence goes on.
    ASSERT_EQ(CMD_ExecCommand(log, "clear", "clear"), 0);
    EXPECT_EQ(show(), "");
    // The emptied file holds no number to restore, so the counter stays at the 0 set here.
    DM_EventSetSequence(0);
    ASSERT_EQ(es_eventLog_Load(), 0);
    EXPECT_EQ(DM_EventGetSequence(), 0u);
    EXPECT_EQ(show(), "");
}

TEST_F(EventLog, AMissingLogFileLeavesTheSequenceAlone)
{
    // Set before install(), so that an install which changed the counter would be noticed.
    DM_EventSetSequence(17);
    install();
    EXPECT_EQ(DM_EventGetSequence(), 17u);
    EXPECT_EQ(show(), "");
}

}  // namespace

namespace {

// The "%1" takes the argument given when the alarm is set: "east" makes "link east lost".
DM_ALARM_DESC link_desc = {"link %1 lost", "radio", ALARM_SEVERITY_MAJOR, nullptr, 1, 2, 0, 0, nullptr, nullptr,
                           nullptr, 0, 0, 0, nullptr};

// The alarm service is the alarm server: a raised and cleared alarm of the data model reach
// the event log on the notify engine, and the log file follows.
TEST_F(EventLog, AlarmsOfTheDataModelReachTheLogThroughTheAlarmService)
{
    ASSERT_EQ(sDM_AlarmInit(), 0);
    ASSERT_EQ(DM_CreateEntity("modem", "modem", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(DM_CreateAlarmParam("modem", "link-down", 1, &link_desc), 0);
    ENTITY_ID modem = ready("modem", 1);
    ASSERT_EQ(SM_Init(0, 5, 1), 0);
    service = SM_ES_GetEventService(0);
    ASSERT_EQ(DM_EntityFind("/event-service/event-log", &log), 0);
    start();
    ASSERT_EQ(DM_AlarmSetByName(modem, "link-down", 0, 1, "east"), 0);
    ASSERT_EQ(DM_AlarmSetByName(modem, "link-down", 0, 0, "east"), 0);
    // The alarms travel through the notify engine, so the log is polled until the header and both
    // records are there.
    ASSERT_TRUE(test_wait_for([&] { return lines(show()).size() == 3; }));
    auto l = lines(show());
    auto tail = [](const std::string &s) { return s.substr(4 + 2 + 16 + 1); };
    EXPECT_EQ(tail(l[1]), "CLEARED  Alarm Cleared   radio        link east lost ");
    EXPECT_EQ(tail(l[2]), "MAJOR    Alarm Raised    radio        link east lost ");
    // std::stoi stops at the padding after a short number. The clearing alarm drew the latest
    // number of the shared sequence, so its column equals the counter modulo 10000.
    EXPECT_EQ(std::stoi(l[1].substr(0, 4)), int(DM_EventGetSequence() % 10000));
    EXPECT_TRUE(test_wait_for([] { return std::filesystem::exists(file()); }));
}

}  // namespace
