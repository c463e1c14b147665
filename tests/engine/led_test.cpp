// LED parameters: counting, forcing, blinking, and alarms raised and cleared from many
// threads while LEDs are read (run under ThreadSanitizer too: QOMD_TSAN).
#include "engine/alarm_fixture.h"

#include <atomic>
#include <set>
#include <thread>

using namespace alarm_test;

namespace {

std::vector<int32_t> counts_of(ENTITY_ID unit)
{
    int32_t c[4] = {-1, -1, -1, -1};
    sDM_Lock();
    EXPECT_EQ(sDM_LedCounts(sDM_FindParam(unit, "status-led"), 1, c), 0);
    sDM_Unlock();
    return {c[0], c[1], c[2], c[3]};
}

}  // namespace

TEST_F(Alarms, LedStartsGreenAndForcingOverridesCounts)
{
    EXPECT_EQ(led_color(), COLOR_GREEN);
    EXPECT_EQ(counts_of(unit), (std::vector<int32_t>{1, 0, 0, 0}));
    EXPECT_NE(info("status-led", 1).find("current=green\nforce=normal\nblink=0\n"), std::string::npos);

    ASSERT_EQ(DM_LedSetByName(unit, "status-led", 1, COLOR_GRAY), 0);
    ASSERT_EQ(DM_AlarmSetByName(unit, "crit", 1, 1), 0);
    EXPECT_EQ(led_color(), COLOR_GRAY);  // counted silently
    EXPECT_NE(info("status-led", 1).find("crit[1]\n"), std::string::npos);
    ASSERT_EQ(DM_LedSet("/unit[1]/status-led", COLOR_NORMAL), 0);
    EXPECT_EQ(led_color(), COLOR_RED);
    EXPECT_EQ(DM_LedSetByName(unit, "status-led", 1, 5), -1);

    // Counting a colour off below zero is refused and changes nothing.
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(sDM_LedSetByName(unit, "status-led", 1, COLOR_YELLOW, 0, nullptr), -1);
    EXPECT_NE(test_unit_log_since(mark).find("wrong led color count led=status-led, color=yellow"),
              std::string::npos);
    EXPECT_EQ(counts_of(unit), (std::vector<int32_t>{1, 0, 1, 0}));
    EXPECT_EQ(DM_LedSetColor("/unit[1]/nosuch", COLOR_RED, 1, nullptr), -1);

    char text[16];
    ASSERT_EQ(DM_GetParamByName(unit, "status-led", 1, sizeof(text), text, DO_DEF), 0);
    EXPECT_STREQ(text, "red");
    ASSERT_EQ(DM_SetParamByName(unit, "status-led", 1, 6, "green", DO_DEF), 0);
    EXPECT_EQ(led_color(), COLOR_GREEN);
}

TEST_F(Alarms, BlinkAlternatesColourAndGray)
{
    ASSERT_EQ(DM_AlarmSetByName(unit, "minor", 1, 1), 0);
    ASSERT_EQ(DM_IntSetByName(unit, "status-led.blink", 1, 1, DO_DEF), 0);
    clear_seen();
    sDM_BlinkLeds(nullptr);
    sDM_BlinkLeds(nullptr);
    sDM_BlinkLeds(nullptr);
    ASSERT_EQ(DM_IntSetByName(unit, "status-led.blink", 1, 0, DO_DEF), 0);
    sDM_BlinkLeds(nullptr);  // no longer in the list
    std::vector<int> colors;
    for (const LedCall &c : leds()) {
        EXPECT_EQ(c.instance, 1);
        colors.push_back(c.color);
    }
    EXPECT_EQ(colors, (std::vector<int>{COLOR_YELLOW, COLOR_GRAY, COLOR_YELLOW, COLOR_YELLOW}));
}

// Raises, clears, severity changes and events on many threads while others read the LED,
// switch blinking and run the blink and soak ticks: every count balances at the end and
// every stamped change has its own sequence number.
TEST_F(Alarms, ManyThreadsRaiseAndClearWhileLedsAreRead)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers, others;
    const char *names[] = {"crit", "minor", "a", "b"};
    for (int t = 0; t < 6; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const char *n = names[(t + i) % 4];
                int inst = (n == names[0]) ? 1 + (i % 2) : 1;
                DM_AlarmSetByName(unit, n, inst, 1, "arg");
                if (i % 7 == 0)
                    DM_EventSetByName(unit, "ev", 1, "e");
                DM_AlarmSetByName(unit, n, inst, 0);
            }
        });
    others.emplace_back([&] {
        while (!stop) {
            int c;
            DM_LedGetByName(unit, "status-led", 1, &c);
            int s;
            DM_AlarmGetByName(unit, "crit", 1, &s);
        }
    });
    others.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            DM_IntSetByName(unit, "status-led.blink", 1, uint32_t(i % 2), DO_DEF);
            sDM_BlinkLeds(nullptr);
            DM_IntSetByName(unit, "crit.severity", 1, (i % 2) ? ALARM_SEVERITY_MINOR : ALARM_SEVERITY_CRITICAL,
                            DO_DEF);
        }
    });
    others.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            DM_AlarmSetGlobalSoak(i % 3);
            sDM_AlarmSoakTick(nullptr);
        }
    });
    others.emplace_back([&] {
        while (!stop)
            sDM_CheckNotify(server);
    });
    for (auto &w : writers)
        w.join();
    stop = true;
    for (auto &o : others)
        o.join();
    DM_AlarmSetGlobalSoak(0);
    DM_IntSetByName(unit, "status-led.blink", 1, 0, DO_DEF);

    EXPECT_EQ(counts_of(unit), (std::vector<int32_t>{1, 0, 0, 0}));
    EXPECT_EQ(led_color(), COLOR_GREEN);
    std::set<uint32_t> seqs;
    size_t stamped = 0;
    for (const Report &r : delivered()) {
        const uint32_t *w = reinterpret_cast<const uint32_t *>(&r.head);
        stamped++;
        seqs.insert(w[6]);
    }
    // A severity change sends a clear and a raise: each carries its own number.
    EXPECT_EQ(seqs.size(), stamped);
}

// An instance going away with its alarm counted on another instance's LED: the count goes
// and the LED's list never keeps the freed record.
TEST_F(Alarms, DeletedInstanceLeavesTheLedBalanced)
{
    ENTITY_ID other = ready("unit", 2);
    ASSERT_EQ(DM_AlarmSetByName(other, "crit", 1, 1), 0);
    ASSERT_EQ(DM_AlarmSetByName(unit, "crit", 1, 1), 0);
    ASSERT_EQ(DM_AlarmSetByName(other, "minor", 1, 1), 0);
    EXPECT_EQ(counts_of(unit), (std::vector<int32_t>{1, 1, 2, 0}));
    ASSERT_EQ(DM_DeleteEntity(other), 0);
    EXPECT_EQ(counts_of(unit), (std::vector<int32_t>{1, 0, 1, 0}));
    ASSERT_EQ(DM_AlarmSetByName(unit, "crit", 1, 0), 0);
    EXPECT_EQ(counts_of(unit), (std::vector<int32_t>{1, 0, 0, 0}));
    EXPECT_EQ(led_color(), COLOR_GREEN);
    EXPECT_EQ(info("status-led", 1).find("crit["), std::string::npos);
}
