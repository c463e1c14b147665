// The alarm service: the current-alarm table and "most-severe", the trap queue and its
// fetch, the alarm report and the event filter in front of the event log.
#include "engine/sm_fixture.h"

#include <algorithm>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

using sm_test::fetch_all;
using sm_test::lines;
using sm_test::Trap;

class AlarmServiceTest : public sm_test::Services {
protected:
    void SetUp() override
    {
        sm_test::Services::SetUp();
        DM_SetTimeScale(20);  // an empty fetch waits one engine second: 20 ms here
        sm_test::filtered.clear();
        sm_test::refuse_dest = 0;
    }
    void TearDown() override { SM_AS_SetTrapFilter(nullptr, 0, nullptr); }
};

TEST_F(AlarmServiceTest, MostSevereFollowsTheWeightsOfTheRaisedAlarms)
{
    install();
    EXPECT_EQ(get_int(current, "most-severe"), 5u);
    struct Step {
        const char *alarm;
        int state;
        uint32_t most_severe;
        int current;
    } steps[] = {
        {"major", 1, 2, 1}, {"crit", 1, 1, 2}, {"crit", 0, 2, 1}, {"major", 0, 5, 0},
        // Indeterminate weighs least: a warning outranks it.
        {"ind", 1, 0, 1},   {"warn", 1, 4, 2}, {"warn", 0, 0, 1}, {"ind", 0, 5, 0},
    };
    for (const Step &s : steps) {
        set(s.alarm, s.state);
        EXPECT_EQ(get_int(current, "most-severe"), s.most_severe) << s.alarm << " " << s.state;
        EXPECT_EQ(table_count(), s.current) << s.alarm << " " << s.state;
    }
    // Events never enter the table; notifications without payload are counted.
    ASSERT_EQ(DM_EventSetByName(modem, "restart", 1), 0);
    deliver();
    EXPECT_EQ(table_count(), 0);
    EXPECT_EQ(SM_AS_AlarmCurrent_Handle(modem, "crit", 1, NOTIFY_ALARM, nullptr), -1);
    EXPECT_EQ(get_int(current, "error-count"), 1u);
}

TEST_F(AlarmServiceTest, ShowListsTheMostSevereFirstThenTheOldest)
{
    install();
    EXPECT_EQ(run(current, "show", "show"), "Date&Time        Severity  Module      Text\n");
    set("port", 1, 7);
    set("major", 1, 2);
    set("crit", 1, 1, "east");
    set("major", 1, 1);
    auto l = lines(run(current, "show", "show"));
    ASSERT_EQ(l.size(), 5u);
    auto tail = [](const std::string &s) { return s.substr(17); };  // past the date
    EXPECT_EQ(tail(l[1]), "CRITICAL radio        crit east");
    EXPECT_EQ(tail(l[2]), "MAJOR    radio        major");
    EXPECT_EQ(tail(l[3]), "MAJOR    radio        major");
    EXPECT_EQ(tail(l[4]), "MINOR    eth          port 7 down");
    EXPECT_EQ(l[1].size() > 16 && l[1][2] == '/' && l[1][6] == '-', true) << l[1];
    // The two majors in the order they were raised: instance 2 first.
    uint8_t first[SM_AS_ALARM_REC_SIZE];
    std::vector<std::pair<uint32_t, std::string>> majors;
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(DM_ListGetByName(current, "current-alarm-table", i, first), 0);
        std::string path(reinterpret_cast<char *>(first + SM_AS_REC_PATH));
        if (path.find("major") != std::string::npos)
            majors.push_back({be_get32(first + SM_AS_REC_SEQ), path});
    }
    std::sort(majors.begin(), majors.end());
    ASSERT_EQ(majors.size(), 2u);
    EXPECT_EQ(majors[0].second, "modem/major[2]");
    EXPECT_EQ(majors[1].second, "modem/major");
}

TEST_F(AlarmServiceTest, TheTableHolds200AndRefusesThe201stWithoutATrap)
{
    install();
    SM_AS_SetTrapFilter(sm_test::test_filter, 1, nullptr);
    for (int i = 1; i <= 200; i++)
        set("port", 1, i);
    EXPECT_EQ(table_count(), 200);
    EXPECT_EQ(fetch_all().size(), 200u);
    uint32_t seq = get_int(current, "sequence-count");
    set("port", 1, 201);
    EXPECT_EQ(table_count(), 200);
    EXPECT_TRUE(fetch_all().empty());
    EXPECT_EQ(get_int(current, "most-severe"), uint32_t(ALARM_SEVERITY_MINOR));
    // The refused raise took a sequence number; its clear finds no record either.
    EXPECT_EQ(get_int(current, "sequence-count"), seq + 1);
    set("port", 0, 201);
    set("port", 0, 1);
    EXPECT_EQ(table_count(), 199);
    EXPECT_EQ(fetch_all().size(), 1u);
}

TEST_F(AlarmServiceTest, ARecordCarriesEveryFieldBigEndian)
{
    install();
    SM_AS_SetTrapFilter(sm_test::test_filter, 1, nullptr);
    DM_AlarmSetSlotId(3);
    ASSERT_EQ(DM_AlarmSetIfIdxByName(modem, "crit", 1, 0x01020304), 0);
    ASSERT_EQ(DM_AlarmBindDataByName(modem, "crit", 1, sizeof sm_test::bound, sm_test::bound), 0);
    set("crit", 1, 1, "west");
    uint32_t seq = get_int(current, "sequence-count");
    auto traps = fetch_all(236, 8);
    ASSERT_EQ(traps.size(), 1u);
    const Trap &t = traps[0];
    struct {
        uint32_t at, value;
    } words[] = {{SM_AS_REC_STATE, 1},          {SM_AS_REC_REFS, 1},
                 {SM_AS_REC_SEQ, seq},          {SM_AS_REC_SEVERITY, ALARM_SEVERITY_CRITICAL},
                 {SM_AS_REC_OWN_SEVERITY, 1},   {SM_AS_REC_TRAP, 11},
                 {SM_AS_REC_GROUP, 1},          {SM_AS_REC_IF_IDX, 0x01020304},
                 {SM_AS_REC_CAUSE_NUM, 71},     {SM_AS_REC_INSTANCE, 1},
                 {SM_AS_REC_ENTITY, modem},     {SM_AS_REC_ALARM_ID, 31},
                 {SM_AS_REC_SLOT, 3},           {SM_AS_REC_MOST_SEVERE, ALARM_SEVERITY_CRITICAL}};
    for (auto w : words)
        EXPECT_EQ(t.word(w.at), w.value) << "offset " << w.at;
    uint32_t now = uint32_t(time(nullptr));
    EXPECT_LE(now - t.word(SM_AS_REC_TIME), 5u);
    EXPECT_EQ(t.text(SM_AS_REC_NAME, 50), "crit");
    EXPECT_EQ(t.text(SM_AS_REC_PATH, 255), "modem/crit");
    EXPECT_EQ(t.text(SM_AS_REC_ORIGIN, 50), "radio");
    EXPECT_EQ(t.text(SM_AS_REC_TEXT, 160), "crit west");
    EXPECT_EQ(t.text(SM_AS_REC_CAUSE, 160), "cable cut");
    EXPECT_EQ(t.text(SM_AS_REC_CORRECTIVE, 160), "splice it");
    EXPECT_EQ(t.rec[891], 0);
    // The bound data: 8 of its 20 bytes fit the buffer; the rest of it is left alone.
    EXPECT_EQ(std::vector<uint8_t>(t.bind.begin(), t.bind.begin() + 8),
              std::vector<uint8_t>(sm_test::bound, sm_test::bound + 8));
    // The clear: reported severity 5, the clear trap, nothing raised any more.
    set("crit", 0, 1, "west");
    traps = fetch_all();
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(traps[0].word(SM_AS_REC_STATE), 0u);
    EXPECT_EQ(traps[0].word(SM_AS_REC_SEVERITY), 5u);
    EXPECT_EQ(traps[0].word(SM_AS_REC_OWN_SEVERITY), 1u);
    EXPECT_EQ(traps[0].word(SM_AS_REC_TRAP), 12u);
    EXPECT_EQ(traps[0].word(SM_AS_REC_MOST_SEVERE), 5u);
    EXPECT_EQ(traps[0].word(SM_AS_REC_SEQ), seq + 1);
}

TEST_F(AlarmServiceTest, AFetchGivesNoMoreDestinationDataThanTheFilterStored)
{
    install();
    SM_AS_SetTrapFilter(sm_test::test_filter, 1, nullptr);
    set("crit", 1);
    auto traps = fetch_all(300, 0);
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(std::count(traps[0].data.begin(), traps[0].data.begin() + 236, 0xA1), 236);
    EXPECT_EQ(std::count(traps[0].data.begin() + 236, traps[0].data.end(), 0), 300 - 236);
    // A smaller buffer gets what fits.
    set("crit", 0);
    traps = fetch_all(10, 0);
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(std::count(traps[0].data.begin(), traps[0].data.end(), 0xA1), 10);
}

TEST_F(AlarmServiceTest, TrapModesAndTheFilterChooseTheDestinations)
{
    install();
    SM_AS_SetTrapFilter(sm_test::test_filter, 4, nullptr);
    EXPECT_EQ(SM_AS_SetTrapMode(1, 1), 0);  // destination 2
    EXPECT_EQ(SM_AS_SetTrapMode(1, 6), -1);
    auto dests = [](const std::vector<Trap> &traps) {
        std::multiset<int> out;
        for (const Trap &t : traps)
            out.insert(t.data[0] - 0xA0);
        return out;
    };
    set("major", 1, 1);  // changes the most severe: everyone
    EXPECT_EQ(dests(fetch_all()), (std::multiset<int>{1, 2, 3, 4}));
    set("major", 1, 2);  // does not: not destination 2
    EXPECT_EQ(dests(fetch_all()), (std::multiset<int>{1, 3, 4}));
    ASSERT_EQ(DM_EventSetByName(modem, "restart", 1), 0);  // events go to all
    deliver();
    auto events = fetch_all();
    EXPECT_EQ(dests(events), (std::multiset<int>{1, 2, 3, 4}));
    for (const Trap &t : events)
        EXPECT_EQ(t.word(SM_AS_REC_TRAP), 41u);
    // A refusing destination gets nothing; the record is offered to every destination once.
    sm_test::refuse_dest = 3;
    sm_test::filtered.clear();
    set("crit", 1);
    EXPECT_EQ(dests(fetch_all()), (std::multiset<int>{1, 2, 4}));
    EXPECT_EQ(sm_test::filtered.size(), 4u);
    // An alarm with trap number 0 is refused by the unit's own filter (see the SNMP tests);
    // without any filter nothing is queued.
    SM_AS_SetTrapFilter(nullptr, 0, nullptr);
    set("crit", 0);
    EXPECT_TRUE(fetch_all().empty());
}

TEST_F(AlarmServiceTest, TheQueueKeepsAtMost201EntriesAndEachFetchTakesOne)
{
    install();
    SM_AS_SetTrapFilter(sm_test::test_filter, 4, nullptr);
    for (int i = 1; i <= 60; i++)
        set("port", 1, i);  // 240 accepted, 201 kept
    auto traps = fetch_all();
    EXPECT_EQ(traps.size(), 201u);
    // A record shared by several entries counts them; the last fetch of it shows 1.
    EXPECT_EQ(traps[0].word(SM_AS_REC_REFS), 4u);
    EXPECT_EQ(traps[3].word(SM_AS_REC_REFS), 1u);
    EXPECT_EQ(traps[0].word(SM_AS_REC_SEQ), traps[3].word(SM_AS_REC_SEQ));
}

TEST_F(AlarmServiceTest, AFetchWaitsForATrapQueuedMeanwhile)
{
    install();
    SM_AS_SetTrapFilter(sm_test::test_filter, 1, nullptr);
    DM_SetTimeScale(5000);  // a 5-second wait
    std::thread later([&] {
        DM_SetSessionPrivilege(4);
        usleep(100000);
        set("crit", 1);
    });
    Trap t;
    uint8_t data[236];
    EXPECT_EQ(SM_GetTrap(t.rec.data(), data, sizeof data), 0);
    later.join();
    EXPECT_EQ(t.text(SM_AS_REC_NAME, 50), "crit");
    // The debug command consumes one and prints it.
    DM_SetTimeScale(20);
    set("crit", 0);
    std::string out = engine_test::client_output([] { engine_test::debug_line("debug get_trap"); });
    EXPECT_NE(out.find("Trap -> text=crit , group=1 severity=5"), std::string::npos) << out;
    EXPECT_TRUE(fetch_all().empty());
}

TEST_F(AlarmServiceTest, AlarmsWithTheirFlagsSkipTheTableOrTheTrap)
{
    install();
    SM_AS_SetTrapFilter(sm_test::test_filter, 2, nullptr);
    EXPECT_EQ(SM_AS_SetTrapMode(1, 0), 0);
    EXPECT_EQ(SM_AS_SetTrapMode(1, 1), 0);
    struct {
        uint32_t flags;
        int in_table;
        size_t traps;
    } cases[] = {
        {4, 0, 0},       // not kept as current; the most severe does not change
        {4 | 32, 0, 2},  // ...but trap modes do not apply
        {8, 1, 0},       // kept, no trap
        {32, 1, 2},      // trap modes do not apply
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.flags);
        set("major", 1);  // the most severe stays at major below
        fetch_all();
        ASSERT_EQ(DM_SetParamFlag("modem", "quiet", c.flags), 0);
        set("quiet", 1);
        EXPECT_EQ(table_count(), 1 + c.in_table);
        EXPECT_EQ(fetch_all().size(), c.traps);
        set("quiet", 0);
        set("major", 0);
        fetch_all();
    }
}

TEST_F(AlarmServiceTest, TheReportPassesEveryAlarmAndEventThroughTheFilterToTheLog)
{
    install();
    ENTITY_ID filter = 0, log = 0, report = 0;
    ASSERT_EQ(DM_EntityFind("/event-service/event-filter", &filter), 0);
    ASSERT_EQ(DM_EntityFind("/event-service/event-log", &log), 0);
    ASSERT_EQ(DM_EntityFind("/alarm-service/alarm-report", &report), 0);
    EXPECT_EQ(DM_EntityFind("/alarm-service/alarm-current", nullptr), 0);
    EXPECT_EQ(sDM_IsEntityInhibit(filter), 1);
    set("crit", 1);
    set("crit", 0);
    ASSERT_EQ(DM_EventSetByName(modem, "restart", 1), 0);
    deliver();
    EXPECT_EQ(get_int(filter, "filtered-in"), 3u);
    EXPECT_EQ(get_int(filter, "filtered-out"), 0u);
    EXPECT_EQ(get_int(report, "local-count"), 3u);
    EXPECT_EQ(get_int(report, "local-error-count"), 0u);
    EXPECT_EQ(lines(run(log, "show", "show")).size(), 4u);
    // A notification the log refuses (no payload) counts as a failed report; the result is
    // that of writing the counter.
    EXPECT_EQ(as_alarmReport_Handle(report, modem, "crit", 1, 0, NOTIFY_ALARM, nullptr), 0);
    EXPECT_EQ(get_int(report, "local-error-count"), 1u);
    EXPECT_EQ(SM_ES_GetEventService(1), ENTITY_ID(ERROR));
}

TEST_F(AlarmServiceTest, GroupNamesAndTheServiceSettings)
{
    install();
    int count = 0;
    const char *const *names = SM_AS_GetAlarmGroupTable(&count);
    ASSERT_EQ(count, 6);
    EXPECT_STREQ(names[0], "communication");
    EXPECT_STREQ(names[5], "all-groups");
    // The settings reach the alarm engine through their hooks.
    ASSERT_EQ(DM_IntSetByName(service, "global-soak", 0, 7, DO_DEF), 0);
    EXPECT_EQ(DM_AlarmGetGlobalSoak(), 7);
    EXPECT_NE(DM_IntSetByName(service, "global-soak", 0, 1001, DO_DEF), 0);
    ASSERT_EQ(DM_IntSetByName(service, "alarms-user-defined-fields", 0, 1, DO_DEF), 0);
    EXPECT_EQ(DM_AlarmGetUserDefinedFields(), 1);
}

}  // namespace
