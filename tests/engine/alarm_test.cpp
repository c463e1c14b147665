// Alarm and event parameters: reports, texts, severities, masking and soak.
#include "engine/alarm_fixture.h"

#include <cstddef>
#include <ctime>

using namespace alarm_test;

namespace {

// Index i is word i + 1 of the head. The pointer leads into the Report, so it has to be taken
// again after the vector holding that report is reassigned.
const uint32_t *words(const Report &r) { return reinterpret_cast<const uint32_t *>(&r.head); }

}  // namespace

TEST_F(Alarms, ReportHeadHasTheWordsInOrder)
{
    static const uint8_t bound[4] = {1, 2, 3, 4};
    ASSERT_EQ(DM_AlarmBindDataByName(unit, "crit", 1, 4, bound), 0);
    ASSERT_EQ(DM_AlarmSetIfIdxByName(unit, "crit", 1, 42), 0);
    // The raise is expected to take the next number, before + 1, and the clear before + 2: the
    // repeated raise in between uses none.
    uint32_t before = DM_EventGetSequence();
    uint32_t now = uint32_t(time(nullptr));
    ASSERT_EQ(DM_AlarmSetByName(unit, "crit", 1, ALARM_RAISE, "disk", "here"), 0);
    ASSERT_EQ(DM_AlarmSetByName(unit, "crit", 1, 7), 0);  // already raised: nothing new
    auto seen = delivered();
    ASSERT_EQ(seen.size(), 1u);
    const Report &r = seen[0];
    EXPECT_EQ(r.type, NOTIFY_ALARM);
    EXPECT_EQ(r.sender, unit);
    EXPECT_EQ(r.param, "crit");
    const uint32_t *w = words(r);
    // Word 8 is the time and is compared with itself here; the range check below covers it. The
    // rest is crit_desc's numbers, both severities, state 1, the index 42 and the 4 bytes of bound
    // data.
    const uint32_t expect[12] = {101, 3, ALARM_SEVERITY_CRITICAL, ALARM_SEVERITY_CRITICAL, 1, 42, before + 1,
                                 w[7], 55, 0, 7, 4};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(w[i], expect[i]) << "word " << i + 1;
    EXPECT_GE(w[7], now);
    EXPECT_LE(w[7], now + 5);
    EXPECT_EQ(r.text, "critical on unit #1 disk");
    EXPECT_EQ(r.origin, "from here");
    EXPECT_EQ(r.cause, "the cause");
    EXPECT_EQ(r.corrective, "the fix");
    EXPECT_EQ(r.bind, std::string("\x01\x02\x03\x04"));
    // One call, though the alarm was set twice: a set that changes nothing does not reach the
    // callback.
    EXPECT_EQ(callbacks, (std::vector<std::vector<int>>{{int(unit), 1, 1}}));

    // The clear keeps the raise's texts and reports "cleared".
    ASSERT_EQ(DM_AlarmSetByName(unit, "crit", 1, -1), 0);
    seen = delivered();
    ASSERT_EQ(seen.size(), 2u);
    w = words(seen[1]);
    EXPECT_EQ(w[0], 102u);
    EXPECT_EQ(w[2], uint32_t(ALARM_SEVERITY_CLEARED));
    EXPECT_EQ(w[3], uint32_t(ALARM_SEVERITY_CRITICAL));
    EXPECT_EQ(w[4], 0u);
    EXPECT_EQ(w[6], before + 2);
    EXPECT_EQ(seen[1].text, "critical on unit #1 disk");
}

TEST_F(Alarms, AlarmWithoutDescriptorReportsZerosAndTakesAnyStateSign)
{
    ASSERT_EQ(DM_AlarmSetByName(unit, "bare", 0, 7), 0);  // single instance: any number
    // Set through instance 0 and read through 1: both mean the one instance. The 7 reads back as
    // 1.
    int state = -1;
    ASSERT_EQ(DM_AlarmGetByName(unit, "bare", 1, &state), 0);
    EXPECT_EQ(state, 1);
    ASSERT_EQ(DM_AlarmSetByName(unit, "bare", 1, -1), 0);
    auto seen = delivered();
    ASSERT_EQ(seen.size(), 2u);
    const uint32_t *w = words(seen[0]);
    for (int i : {0, 1, 8, 10, 12, 13, 14, 15, 16})
        EXPECT_EQ(w[i], 0u) << "word " << i + 1;
    EXPECT_FALSE(seen[0].has_text);
    int type = -1;
    EXPECT_EQ(DM_GetParamTypeByName(unit, "bare.severity", &type), -1);  // no sub-parameters
}

TEST_F(Alarms, CriticalAndMinorShowRedThenYellow)
{
    // Both alarms point at status-led. Red wins while crit is raised, minor's yellow shows once
    // crit is gone, and green returns when neither is left.
    ASSERT_EQ(DM_AlarmSetByName(unit, "crit", 1, 1), 0);
    ASSERT_EQ(DM_AlarmSetByName(unit, "minor", 1, 1), 0);
    EXPECT_EQ(led_color(), COLOR_RED);
    ASSERT_EQ(DM_AlarmSetByName(unit, "crit", 1, 0), 0);
    EXPECT_EQ(led_color(), COLOR_YELLOW);
    ASSERT_EQ(DM_AlarmSetByName(unit, "minor", 1, 0), 0);
    EXPECT_EQ(led_color(), COLOR_GREEN);
    std::vector<int> colors;
    for (const LedCall &c : leds()) {
        EXPECT_EQ(c.id, unit);
        EXPECT_EQ(c.instance, 1);
        colors.push_back(c.color);
    }
    // The callback runs on every count change, also when the colour stays.
    EXPECT_EQ(colors, (std::vector<int>{COLOR_RED, COLOR_RED, COLOR_YELLOW, COLOR_GREEN}));
}

TEST_F(Alarms, SeverityChangeGivesClearAndRaiseWithOneTime)
{
    ASSERT_EQ(DM_AlarmSetByName(unit, "crit", 1, 1), 0);
    // Drops the first raise, so that index 0 below is the clear and index 1 the new raise.
    clear_seen();
    ASSERT_EQ(DM_IntSetByName(unit, "crit.severity", 1, ALARM_SEVERITY_MINOR, DO_DEF), 0);
    auto seen = delivered();
    ASSERT_EQ(seen.size(), 2u);
    const uint32_t *c = words(seen[0]), *r = words(seen[1]);
    // The clear still carries the old severity; the raise has the new one, the next sequence
    // number and the same time.
    EXPECT_EQ(c[4], 0u);
    EXPECT_EQ(c[3], uint32_t(ALARM_SEVERITY_CRITICAL));
    EXPECT_EQ(r[4], 1u);
    EXPECT_EQ(r[2], uint32_t(ALARM_SEVERITY_MINOR));
    EXPECT_EQ(r[6], c[6] + 1);
    EXPECT_EQ(r[7], c[7]);
    EXPECT_EQ(led_color(), COLOR_YELLOW);
    sDM_Lock();
    int32_t counts[4];
    ASSERT_EQ(sDM_LedCounts(sDM_FindParam(unit, "status-led"), 1, counts), 0);
    sDM_Unlock();
    EXPECT_EQ(counts[COLOR_RED], 0);
    EXPECT_EQ(counts[COLOR_YELLOW], 1);
}

TEST_F(Alarms, TextExpansion)
{
    sDM_Lock();
    DM_PARAM *p = sDM_FindParam(unit, "crit");
    sDM_Unlock();
    ASSERT_NE(p, nullptr);
    // %1 reads args[0] and %3 args[2]. A null argument expands to nothing, as "[%2]" shows.
    const char *args[9] = {"one", nullptr, "three"};
    // %0, %. and a final % stay as written, but %% vanishes. An unknown macro gives nothing, and a
    // backslash ends a macro name and is dropped. The cases run with instance 2, so $instance[-1]
    // is 2 - 1 = 1; a bracket left open swallows the macro.
    struct Case {
        const char *format;
        const char *expect;
    } cases[] = {
        {"a%%b", "ab"},           {"%0", "%0"},           {"[%2]", "[]"},        {"%1-%3", "one-three"},
        {"$nosuch!", "!"},        {"x$entity", "xunit"},  {"$entity\\s", "units"}, {"$instance[-1]", "1"},
        {"<$instance[5", "<"},    {"50%", "50%"},         {"%.", "%."},          {"#$instance", "#2"},
    };
    for (const Case &c : cases) {
        char *t = sDM_AlarmExpandStr(p, 2, c.format, args);
        ASSERT_NE(t, nullptr) << c.format;
        EXPECT_STREQ(t, c.expect) << c.format;
        free(t);
    }
    // 255 characters is the limit: 250 x and 5 y just fit, and one z more gives no text at all but
    // a log entry.
    std::string fits(250, 'x'), arg(5, 'y');
    const char *long_args[9] = {arg.c_str()};
    char *t = sDM_AlarmExpandStr(p, 1, (fits + "%1").c_str(), long_args);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(strlen(t), 255u);
    free(t);
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(sDM_AlarmExpandStr(p, 1, (fits + "%1z").c_str(), long_args), nullptr);
    EXPECT_NE(test_unit_log_since(mark).find("MAX_EXPANDED_TEXT"), std::string::npos);
}

TEST_F(Alarms, OverlongTextIsStillReportedCut)
{
    // The report must survive a text that sDM_AlarmExpandStr refuses. The prefix takes 20
    // characters, so 235 of the 300 q remain in the 255. The clear repeats the cut text, since it
    // keeps the raise's.
    std::string arg(300, 'q');
    size_t mark = test_unit_log_mark();
    ASSERT_EQ(DM_AlarmSetByName(unit, "crit", 1, 1, arg.c_str()), 0);
    ASSERT_EQ(DM_AlarmSetByName(unit, "crit", 1, 0), 0);
    auto seen = delivered();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text.size(), 255u);
    EXPECT_EQ(seen[0].text.rfind("critical on unit #1 qqq", 0), 0u);
    EXPECT_EQ(seen[1].text, seen[0].text);
    EXPECT_NE(test_unit_log_since(mark).find("MAX_EXPANDED_TEXT"), std::string::npos);
}

TEST_F(Alarms, UserSeverityAndTextWhileSwitchedOn)
{
    ASSERT_EQ(DM_AlarmSetUserDefinedFields(1), 0);
    ASSERT_EQ(DM_IntSetByName(unit, "crit.u-svr", 1, ALARM_SEVERITY_MAJOR, DO_DEF), 0);
    ASSERT_EQ(DM_BufferSetByName(unit, "crit.u-text", 1, 7, "site B", DO_DEF), 0);
    ASSERT_EQ(DM_AlarmSetByName(unit, "crit", 1, 1, "x"), 0);
    ASSERT_EQ(DM_AlarmSetByName(unit, "a", 1, 1), 0);  // empty user text: one blank more
    ASSERT_EQ(DM_EventSetByName(unit, "ev", 1, "y"), 0);
    ASSERT_EQ(DM_IntSetByName(unit, "ev.u-svr", 1, ALARM_SEVERITY_MINOR, DO_DEF), 0);
    ASSERT_EQ(DM_EventSetByName(unit, "ev", 1, "z"), 0);
    auto seen = delivered();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(words(seen[0])[2], uint32_t(ALARM_SEVERITY_MAJOR));
    EXPECT_EQ(seen[0].text, "critical on unit #1 x site B");
    EXPECT_EQ(seen[1].text, "a ");
    EXPECT_EQ(words(seen[2])[2], uint32_t(ALARM_SEVERITY_MAJOR));  // "default": the descriptor's
    EXPECT_EQ(words(seen[3])[2], uint32_t(ALARM_SEVERITY_MINOR));
    // The user's severity replaces the reported one in word 3, not the descriptor's in word 4.
    EXPECT_EQ(words(seen[3])[3], uint32_t(ALARM_SEVERITY_MAJOR));

    // Off again: the sub-parameter counts.
    ASSERT_EQ(DM_AlarmSetUserDefinedFields(0), 0);
    // Instance 1 is still raised and would report nothing new, so instance 2 is used.
    ASSERT_EQ(DM_AlarmSetByName(unit, "crit", 2, 1), 0);
    seen = delivered();
    EXPECT_EQ(words(seen.back())[2], uint32_t(ALARM_SEVERITY_CRITICAL));
}

TEST_F(Alarms, SoakHoldsRaisesBack)
{
    // A raise is held for three calls of sDM_AlarmSoakTick, made here by hand as the engines are
    // not running.
    ASSERT_EQ(DM_AlarmSetGlobalSoak(3), 0);
    // Cleared within the soak: nothing at all.
    ASSERT_EQ(DM_AlarmSetByName(unit, "a", 1, 1), 0);
    EXPECT_EQ(DM_AlarmIsSoakedByName(unit, "a", 1), 1);
    sDM_AlarmSoakTick(nullptr);
    sDM_AlarmSoakTick(nullptr);
    ASSERT_EQ(DM_AlarmSetByName(unit, "a", 1, 0), 0);
    // Four more ticks go past the soak of three, so a raise that was not cancelled would show up.
    for (int i = 0; i < 4; ++i)
        sDM_AlarmSoakTick(nullptr);
    EXPECT_TRUE(delivered().empty());
    EXPECT_EQ(DM_AlarmIsSoakedByName(unit, "a", 1), 0);

    // Held for three ticks: reported at the third with the raise's stamp.
    uint32_t seq = DM_EventGetSequence();
    ASSERT_EQ(DM_AlarmSetByName(unit, "c", 1, 1), 0);
    sDM_AlarmSoakTick(nullptr);
    sDM_AlarmSoakTick(nullptr);
    EXPECT_TRUE(delivered().empty());
    sDM_AlarmSoakTick(nullptr);
    auto seen = delivered();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(words(seen[0])[6], seq + 1);

    // Soak 0 reports what is pending at once, in raise order.
    clear_seen();
    // b goes first so that raise order differs from the order in which the parameters were
    // created.
    ASSERT_EQ(DM_AlarmSetByName(unit, "b", 1, 1), 0);
    ASSERT_EQ(DM_AlarmSetByName(unit, "a", 1, 1), 0);
    EXPECT_TRUE(delivered().empty());
    ASSERT_EQ(DM_AlarmSetGlobalSoak(0), 0);
    seen = delivered();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].param, "b");
    EXPECT_EQ(seen[1].param, "a");
    EXPECT_LT(words(seen[0])[6], words(seen[1])[6]);
}

TEST_F(Alarms, ForceMaskClearsAndDropsRaises)
{
    // FORCE_MASK changes the state itself: the clear is reported, and a raise under the mask
    // leaves state 0 and is lost. Unmasking therefore has nothing to bring back and a new raise is
    // needed. The report totals go 2, 2, 3.
    ASSERT_EQ(DM_AlarmSetByName(unit, "a", 1, 1), 0);
    ASSERT_EQ(DM_AlarmMaskByName(unit, "a", 1, FORCE_MASK), 0);
    auto seen = delivered();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(words(seen[1])[4], 0u);
    ASSERT_EQ(DM_AlarmSetByName(unit, "a", 1, 1), 0);  // dropped while masked
    int state = -1;
    ASSERT_EQ(DM_AlarmGetByName(unit, "a", 1, &state), 0);
    EXPECT_EQ(state, 0);
    ASSERT_EQ(DM_AlarmMaskByName(unit, "a", 1, FORCE_UNMASK), 0);
    EXPECT_EQ(delivered().size(), 2u);  // unmasking never raises
    ASSERT_EQ(DM_AlarmSetByName(unit, "a", 1, 1), 0);
    EXPECT_EQ(delivered().size(), 3u);
}

TEST_F(Alarms, MaskingChainCounts)
{
    // The first alarm masks the second: a masks b, and b masks c.
    ASSERT_EQ(DM_AlarmMaskAddByName(unit, "a", "b"), 0);
    ASSERT_EQ(DM_AlarmMaskAddByName(unit, "b", "c"), 0);
    ASSERT_EQ(DM_AlarmSetByName(unit, "c", 1, 1), 0);
    ASSERT_EQ(DM_AlarmSetByName(unit, "b", 1, 1), 0);  // masks c: c is cleared
    auto seen = delivered();
    // c raised, c cleared, b raised: the masked alarm is cleared before the masking one is
    // reported. The strings join name and state, so "c0" is c cleared.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].param + std::to_string(words(seen[1])[4]), "c0");
    EXPECT_EQ(seen[2].param + std::to_string(words(seen[2])[4]), "b1");
    clear_seen();
    ASSERT_EQ(DM_AlarmSetByName(unit, "a", 1, 1), 0);
    // a clears b, yet c stays masked: its count is 1, not 2 and not 0, and it sends no report of
    // its own.
    EXPECT_EQ(info_number("b", "mask count:"), 1);
    EXPECT_EQ(info_number("c", "mask count:"), 1);
    seen = delivered();
    ASSERT_EQ(seen.size(), 2u);  // b cleared, a raised
    EXPECT_EQ(seen[0].param + std::to_string(words(seen[0])[4]), "b0");
    EXPECT_EQ(seen[1].param + std::to_string(words(seen[1])[4]), "a1");
    ASSERT_EQ(DM_AlarmSetByName(unit, "a", 1, 0), 0);
    EXPECT_EQ(info_number("b", "mask count:"), 0);
    EXPECT_EQ(info_number("c", "mask count:"), 0);
    EXPECT_NE(info("a", 1).find("masking:\n1)"), std::string::npos);
    EXPECT_NE(info("c", 1).find("masked_by:\n"), std::string::npos);
    EXPECT_EQ(DM_AlarmMaskAddByName(unit, "a", "nosuch"), -1);
    EXPECT_NE(test_unit_log().find("DM_AlarmMaskAddByName:alarm " + std::to_string(unit) + "/nosuch not found"),
              std::string::npos);
}

TEST_F(Alarms, MaskingCycleStopsAtTheDepthLimit)
{
    // a and b mask each other, so following the chain would not end by itself. The depth limit
    // stops it with a log entry, and the raise still returns 0.
    ASSERT_EQ(DM_AlarmMaskAddByName(unit, "a", "b"), 0);
    ASSERT_EQ(DM_AlarmMaskAddByName(unit, "b", "a"), 0);
    ASSERT_EQ(DM_AlarmSetByName(unit, "a", 1, 1), 0);
    EXPECT_NE(test_unit_log().find("alarm masking deeper than"), std::string::npos);
}

TEST_F(Alarms, UserMaskReportsClearKeepsState)
{
    // The user mask count is not held at zero: taking a mask off an unmasked alarm gives -1, and
    // the next mask then just brings it back to 0. b is not raised, so neither step reports.
    ASSERT_EQ(DM_AlarmUserMaskByName(unit, "b", 1, 0), 0);
    EXPECT_EQ(info_number("b", "user mask count:"), -1);
    ASSERT_EQ(DM_AlarmUserMaskByName(unit, "b", 1, 1), 0);
    EXPECT_EQ(info_number("b", "user mask count:"), 0);
    EXPECT_TRUE(delivered().empty());

    // Unlike FORCE_MASK, the user mask leaves the state at 1. Masking reports a clear and
    // unmasking a raise, which makes three reports with the first raise.
    ASSERT_EQ(DM_AlarmSetByName(unit, "a", 1, 1), 0);
    ASSERT_EQ(DM_AlarmUserMaskByName(unit, "a", 1, 1), 0);
    int state = -1;
    ASSERT_EQ(DM_AlarmGetByName(unit, "a", 1, &state), 0);
    EXPECT_EQ(state, 1);
    ASSERT_EQ(DM_AlarmUserMaskByName(unit, "a", 1, 0), 0);
    auto seen = delivered();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(words(seen[1])[4], 0u);
    EXPECT_EQ(words(seen[2])[4], 1u);
}

TEST_F(Alarms, EventsShareTheCounterAndVetoUsesNone)
{
    // From 1000 the first event takes 1001, the refused one nothing, the alarm 1002 and the last
    // event 1003.
    ASSERT_EQ(DM_EventSetSequence(1000), 0);
    ASSERT_EQ(DM_EventSetByName(unit, "ev", 1, "x"), 0);
    event_veto = -1;
    EXPECT_EQ(DM_EventSetByName(unit, "ev", 1, "x"), -1);
    event_veto = 0;
    ASSERT_EQ(DM_AlarmSetByName(unit, "a", 1, 1), 0);
    ASSERT_EQ(DM_EventSetByName(unit, "ev", 1, "y"), 0);
    auto seen = delivered();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].type, NOTIFY_EVENT);
    const uint32_t *w = words(seen[0]);
    EXPECT_EQ(w[0], 301u);
    EXPECT_EQ(w[1], 4u);
    EXPECT_EQ(w[4], 1u);
    EXPECT_EQ(w[6], 1001u);
    EXPECT_EQ(w[10], 9u);
    EXPECT_EQ(seen[0].text, "event x");
    EXPECT_EQ(words(seen[1])[6], 1002u);
    EXPECT_EQ(words(seen[2])[6], 1003u);
}

TEST_F(Alarms, GenericSetRaisesAndReads)
{
    // 9 is the 8 characters, two trailing blanks included, plus the terminator; the blanks do not
    // keep the word from being recognised.
    ASSERT_EQ(DM_SetParamByName(unit, "a", 1, 9, "raised  ", DO_DEF), 0);
    char text[32] = {0};
    ASSERT_EQ(DM_GetParamByName(unit, "a", 1, sizeof(text), text, DO_DEF), 0);
    EXPECT_STREQ(text, "raised");
    EXPECT_EQ(DM_SetParamByName(unit, "a", 1, 4, "up", DO_DEF), -1);
    EXPECT_EQ(delivered().size(), 1u);
}

TEST_F(Alarms, DescriptorReplacementKeepsCallbackAndIndexesUserName)
{
    // Its callback is null and is filled in from crit_desc by the replacement, so this descriptor
    // has to be writable.
    static DM_ALARM_DESC from_file = {"replaced", nullptr, ALARM_SEVERITY_MAJOR, nullptr, 5, 6, 77, 1, nullptr,
                                      nullptr, nullptr, 1, 0, 0, "crit-user"};
    ASSERT_EQ(DM_CreateEntity("late", "late", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(DM_CreateAlarmParam("late", "crit", 1, &crit_desc), 0);
    sDM_Lock();
    // The descriptor is changed on the type, before an instance exists; the one made below then
    // starts with the new severity.
    PARAM_BASE *b = sDM_GetParamBase("late", "crit");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(sDM_SetAlarmDescriptor(b, &from_file), 0);
    sDM_Unlock();
    EXPECT_EQ(from_file.callback, alarm_cb);
    char type[MAX_NAME_LEN], name[MAX_NAME_LEN];
    ASSERT_EQ(DM_AlarmGetUserNameData("crit-user", type, name), 0);
    EXPECT_STREQ(type, "late");
    EXPECT_STREQ(name, "crit");
    // Cursor 0 starts the walk. The fixture's descriptors have no user name, so one entry is found
    // and the next call ends with -1.
    uintptr_t cursor = 0;
    ASSERT_EQ(DM_AlarmGetNextName(&cursor, name), 0);
    EXPECT_STREQ(name, "crit-user");
    EXPECT_EQ(DM_AlarmGetNextName(&cursor, name), -1);

    ENTITY_ID late = engine_test::Engines::ready("late", 1);
    uint32_t sev = 0;
    ASSERT_EQ(DM_IntGetByName(late, "crit.severity", 1, &sev, DO_DEF), 0);
    EXPECT_EQ(sev, uint32_t(ALARM_SEVERITY_MAJOR));
    ASSERT_EQ(DM_AlarmSetByName(late, "crit", 1, 1), 0);
    auto seen = delivered();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "replaced");
    EXPECT_EQ(words(seen[0])[10], 77u);
}
