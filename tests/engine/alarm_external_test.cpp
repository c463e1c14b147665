// External alarms with the engines running: outputs that follow the current alarms of their
// group and their admin, inputs sampled every tick that raise "ext-in-alarm", the input
// severity standing for the alarm's own, and "debug-external".
#include "engine/sm_fixture.h"

#include <atomic>
#include <mutex>

namespace {

// Kept for the process's life: engine threads still run while exit() destroys statics.
std::atomic<int> input_level[6];
std::mutex &driven_m = *new std::mutex();
std::vector<std::pair<int, int>> &driven = *new std::vector<std::pair<int, int>>();  // (output, value)

int read_input(int input) { return input >= 1 && input <= 5 ? input_level[input].load() : 0; }

int drive_output(int output, int value)
{
    std::lock_guard<std::mutex> g(driven_m);
    driven.push_back({output, value});
    return 0;
}

class ExternalAlarms : public sm_test::Services {
protected:
    ENTITY_ID ext = 0;

    void SetUp() override
    {
        sm_test::Services::SetUp();
        for (auto &l : input_level)
            l = 0;
        driven.clear();
        DM_SetTimeScale(10);  // a tick every 10 ms
        install(5, 1);
        SM_AS_SetExternalHooks(read_input, drive_output);
        ASSERT_EQ(SM_AS_AlarmExternalCreate(), 0);
        ext = SM_AS_GetAlarmExternal();
        ASSERT_EQ(SM_external_alarm_entity_init(), 0);
        start();
    }

    void set_ext(const char *name, int index, uint32_t value)
    {
        ASSERT_EQ(DM_IntSetByName(ext, name, index, value, DO_DEF), 0) << name;
    }
    bool output_is(uint32_t value)
    {
        return test_wait_for([&] {
            uint32_t v = 99;
            DM_IntGetByName(ext, "external-output", 1, &v, DO_DEF);
            std::lock_guard<std::mutex> g(driven_m);
            return v == value && !driven.empty() && driven.back() == std::make_pair(1, int(value));
        });
    }
    int alarm(int input)
    {
        int state = -1;
        DM_AlarmGetByName(ext, "ext-in-alarm", input, &state);
        return state;
    }
    bool alarm_becomes(int input, int state)
    {
        return test_wait_for([&] { return alarm(input) == state; });
    }
};

TEST_F(ExternalAlarms, OutputFollowsTheCurrentAlarmsOfItsGroupAndItsAdmin)
{
    uint32_t group = 0;
    ASSERT_EQ(DM_IntGetByName(ext, "external-output.group", 1, &group, DO_DEF), 0);
    EXPECT_EQ(group, uint32_t(SM_AS_GROUP_ALL));
    set_ext("external-output.admin", 1, 1);  // enable
    EXPECT_TRUE(output_is(0));
    ASSERT_EQ(DM_AlarmSetByName(modem, "crit", 1, 1), 0);  // group 1
    EXPECT_TRUE(output_is(1));
    ASSERT_EQ(DM_AlarmSetByName(modem, "crit", 1, 0), 0);
    EXPECT_TRUE(output_is(0));
    // "equipment" (4): an alarm of group 1 leaves it off, one of group 4 turns it on.
    set_ext("external-output.group", 1, 4);
    ASSERT_EQ(DM_AlarmSetByName(modem, "crit", 1, 1), 0);
    EXPECT_TRUE(test_wait_for([&] { return table_count() == 1; }));
    EXPECT_TRUE(output_is(0));
    ASSERT_EQ(DM_AlarmSetByName(modem, "warn", 1, 1), 0);  // group 4
    EXPECT_TRUE(output_is(1));
    // "test" drives 2 whatever the alarms; "disable" drives 0.
    set_ext("external-output.admin", 1, 2);
    EXPECT_TRUE(output_is(2));
    ASSERT_EQ(DM_AlarmSetByName(modem, "warn", 1, 0), 0);
    ASSERT_EQ(DM_AlarmSetByName(modem, "crit", 1, 0), 0);
    EXPECT_TRUE(test_wait_for([&] { return table_count() == 0; }));
    EXPECT_TRUE(output_is(2));
    set_ext("external-output.admin", 1, 0);
    EXPECT_TRUE(output_is(0));
}

TEST_F(ExternalAlarms, AnActiveEnabledInputRaisesItsAlarmWithItsText)
{
    input_level[3] = 1;
    EXPECT_TRUE(test_wait_for([&] {
        uint32_t v = 0;
        return DM_IntGetByName(ext, "external-input", 3, &v, DO_DEF) == 0 && v == 1;
    }));
    EXPECT_EQ(alarm(3), 0);  // admin "disable"
    set_ext("external-input.admin", 3, 1);
    EXPECT_TRUE(alarm_becomes(3, 1));
    EXPECT_TRUE(test_wait_for([&] { return table_count() == 1; }));
    uint8_t rec[SM_AS_ALARM_REC_SIZE];
    ASSERT_EQ(DM_ListGetByName(current, "current-alarm-table", 0, rec), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(rec + SM_AS_REC_TEXT), "external alarm #3");
    EXPECT_STREQ(reinterpret_cast<char *>(rec + SM_AS_REC_PATH), "alarm-service/alarm-external/ext-in-alarm[3]");
    input_level[3] = 0;
    EXPECT_TRUE(alarm_becomes(3, 0));
    // A text of its own, with the macros of alarm texts.
    const char text[] = "door $instance open";
    ASSERT_EQ(DM_BufferSetByName(ext, "external-input.text", 3, sizeof text, text, DO_DEF), 0);
    input_level[3] = 1;
    EXPECT_TRUE(alarm_becomes(3, 1));
    EXPECT_TRUE(test_wait_for([&] {
        return DM_ListGetByName(current, "current-alarm-table", 0, rec) == 0 &&
               std::string(reinterpret_cast<char *>(rec + SM_AS_REC_TEXT)) == "door 3 open";
    }));
    // Disabling the input clears its alarm although the contact stays closed.
    set_ext("external-input.admin", 3, 0);
    EXPECT_TRUE(alarm_becomes(3, 0));
}

TEST_F(ExternalAlarms, TheInputSeverityIsTheAlarmsOwn)
{
    set_ext("external-input.severity", 2, ALARM_SEVERITY_MAJOR);
    uint32_t v = 0;
    ASSERT_EQ(DM_IntGetByName(ext, "ext-in-alarm.severity", 2, &v, DO_DEF), 0);
    EXPECT_EQ(v, uint32_t(ALARM_SEVERITY_MAJOR));
    ASSERT_EQ(DM_IntSetByName(ext, "ext-in-alarm.severity", 2, ALARM_SEVERITY_MINOR, DO_DEF), 0);
    ASSERT_EQ(DM_IntGetByName(ext, "external-input.severity", 2, &v, DO_DEF), 0);
    EXPECT_EQ(v, uint32_t(ALARM_SEVERITY_MINOR));
    // "cleared" is no severity of a raised alarm.
    EXPECT_NE(DM_IntSetByName(ext, "external-input.severity", 2, ALARM_SEVERITY_CLEARED, DO_DEF), 0);
    ASSERT_EQ(DM_IntGetByName(ext, "ext-in-alarm.severity", 2, &v, DO_DEF), 0);
    EXPECT_EQ(v, uint32_t(ALARM_SEVERITY_MINOR));
    // A raise reports it.
    set_ext("external-input.admin", 2, 1);
    input_level[2] = 1;
    EXPECT_TRUE(test_wait_for([&] { return get_int(current, "most-severe") == ALARM_SEVERITY_MINOR; }));
}

TEST_F(ExternalAlarms, DebugExternalTakesEveryInputForActive)
{
    for (int i = 1; i <= 5; i += 2)
        set_ext("external-input.admin", i, 1);
    EXPECT_EQ(run(ext, "debug-external", "debug-external --help"), "on-debug on\noff-debug off\n");
    EXPECT_EQ(run(ext, "debug-external", "debug-external on"), "");
    for (int i : {1, 3, 5})
        EXPECT_TRUE(alarm_becomes(i, 1)) << i;
    EXPECT_EQ(alarm(2), 0);
    run(ext, "debug-external", "debug-external on");  // a second "on" keeps the board's reader
    run(ext, "debug-external", "debug-external off");
    for (int i : {1, 3, 5})
        EXPECT_TRUE(alarm_becomes(i, 0)) << i;
}

}  // namespace
