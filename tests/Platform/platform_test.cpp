// The platform entity in a started engine: the feature pairs that must not run together as a
// table of inputs, the radio-features flag and the cross-connect bit it drives, the reset
// requesters and their marker, and what the board's cross-connect role shows.
#include "Platform/platform_fixture.h"

#include "engine/engine_fixture.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "hw/hw_sim.h"

using namespace platform_test;

namespace {

// The inputs of the evaluation and the alarm instances they raise.
struct FeatureCase {
    // Each number is the raw parameter value that run_feature_table writes. Going by the case
    // names, protection 2 stands for 1+1, 4 for 2+2 and 5 for 2+0, while diversity 2 is space and
    // 3 is frequency.
    const char *what;
    uint32_t protection, multi_radio, xpic, rfu_mode, diversity, acm;
    // Both lists must be in ascending order: raised_pairs collects instances from 1 to 7 and the
    // vectors are compared element by element.
    std::vector<int> raised;         // on boards up to sub-type 4
    std::vector<int> raised_newer;   // on boards above sub-type 4
};

// The two result columns differ only for adaptive ACM with frequency diversity, where instance 3
// belongs to the older boards. The last row shows it beside another pair: {3, 4} up to sub-type 4,
// {4} above.
const FeatureCase feature_cases[] = {
    {"nothing configured", 3, 3, 0, 2, 1, 0, {}, {}},
    {"1+1 with multi-radio", 2, 1, 0, 2, 1, 0, {1}, {1}},
    {"1+1 with XPIC", 2, 3, 1, 2, 1, 0, {2}, {2}},
    {"1+1 with multi-radio and XPIC", 2, 1, 1, 2, 1, 0, {1, 2}, {1, 2}},
    {"2+2 with space diversity", 4, 3, 0, 2, 2, 0, {4}, {4}},
    {"2+0 with frequency diversity", 5, 3, 0, 2, 3, 0, {7}, {7}},
    {"2+0 without diversity", 5, 3, 0, 2, 1, 0, {}, {}},
    {"XPIC on a combined outdoor unit", 3, 3, 1, 4, 1, 0, {5}, {5}},
    {"XPIC on a diversity outdoor unit", 3, 3, 1, 3, 1, 0, {6}, {6}},
    {"XPIC off on a combined outdoor unit", 3, 3, 0, 4, 1, 0, {}, {}},
    {"adaptive ACM with space diversity", 3, 3, 0, 2, 2, 2, {3}, {3}},
    {"adaptive ACM with frequency diversity", 3, 3, 0, 2, 3, 2, {3}, {}},
    {"fixed ACM with space diversity", 3, 3, 0, 2, 2, 0, {}, {}},
    {"2+2, frequency diversity and adaptive ACM", 4, 3, 0, 2, 3, 2, {3, 4}, {4}},
};

// The sub-type is set in the constructor because gtest runs it before SetUp, which writes the
// value into the inventory files and then starts the engine. Set any later, it would not reach
// this start.
class NewerBoard : public Platform {
protected:
    NewerBoard() { board_sub_type = 5; }
};

// The value becomes the default of "radio-if-interface" when build() creates the parameter during
// DM_Init, so the radio is disabled from the start.
class RadioDisabled : public Platform {
protected:
    RadioDisabled() { radio_admin = 3; }
};

// With the flag off, build() makes no instance of radio, xpic, rfu or mrmc, so their paths do not
// resolve. The neighbours under "/platform" still exist.
class WithoutRadioBranch : public Platform {
protected:
    WithoutRadioBranch()
    {
        radio_admin = 3;
        with_radio_branch = false;
    }
};

// The bit reaches the engine through the "hw-feature" inventory file. With it the power-supply
// names are shown, whatever the cross-connect role.
class DualPower : public Platform {
protected:
    DualPower() { hw_feature = 0x400; }
};

// Runs all rows on one engine, so a row also checks that the alarms of the row before are cleared:
// {1, 2} is followed by a row expecting {4}.
void run_feature_table(Platform &t, bool newer)
{
    for (const FeatureCase &c : feature_cases) {
        SCOPED_TRACE(c.what);
        // Five inputs are stored without notice and XPIC is told last, so one evaluation sees the
        // complete row. Telling an input earlier would evaluate a mix of two rows. Consecutive
        // rows often keep XPIC at 0, so the table relies on an unchanged value still being
        // notified.
        Platform::quietly("platform/mate-idu/protection-admin", c.protection);
        Platform::quietly("platform/multi-radio/admin", c.multi_radio);
        Platform::quietly("/radio/rfu/rfu-mode", c.rfu_mode);
        Platform::quietly("platform/radio-diversity/radio-diversity-type", c.diversity);
        Platform::quietly("/radio/mrmc/operation-mode", c.acm);
        t.tell("/radio/xpic/xpic-status", c.xpic);
        EXPECT_EQ(t.raised_pairs(), newer ? c.raised_newer : c.raised);
    }
}

}  // namespace

TEST_F(Platform, IncompatibleFeaturePairsAsATable) { run_feature_table(*this, false); }

TEST_F(NewerBoard, IncompatibleFeaturePairsAsATable) { run_feature_table(*this, true); }

TEST_F(Platform, EveryInputOfTheEvaluationTriggersIt)
{
    // XPIC active on a combined outdoor unit, the change arriving from each neighbour.
    quietly("/radio/xpic/xpic-status", 1);
    // XPIC was stored silently, so pair 5 can only appear through the outdoor unit's own
    // notification. Each later step likewise tells one neighbour and expects the pairs to change.
    tell("/radio/rfu/rfu-mode", 4);
    EXPECT_EQ(raised_pairs(), std::vector<int>{5});
    tell("platform/mate-idu/protection-admin", 2);
    EXPECT_EQ(raised_pairs(), (std::vector<int>{2, 5}));
    tell("platform/multi-radio/admin", 1);
    EXPECT_EQ(raised_pairs(), (std::vector<int>{1, 2, 5}));
    // ACM is stored silently so that the diversity change has to bring up pair 3; telling ACM 0
    // afterwards tests the ACM subscription by taking the pair away.
    quietly("/radio/mrmc/operation-mode", 2);
    tell("platform/radio-diversity/radio-diversity-type", 2);
    EXPECT_EQ(raised_pairs(), (std::vector<int>{1, 2, 3, 5}));
    tell("/radio/mrmc/operation-mode", 0);
    EXPECT_EQ(raised_pairs(), (std::vector<int>{1, 2, 5}));
}

TEST_F(RadioDisabled, EveryEvaluationClearsAllPairs)
{
    // Raised by hand first, so the empty result proves a clearing and not just that nothing was
    // raised. With the radio enabled, the inputs below would give {1, 2}.
    ASSERT_EQ(DM_AlarmSetByName(platform, "incompatible-features-enabled", 2, ALARM_RAISE, "XPIC", "Protection 1+1"),
              0);
    quietly("/radio/xpic/xpic-status", 1);
    quietly("platform/multi-radio/admin", 1);
    tell("platform/mate-idu/protection-admin", 2);
    EXPECT_EQ(raised_pairs(), std::vector<int>{});
    EXPECT_EQ(PLATFORM_is_radio_features_enabled(), 0);
}

TEST_F(WithoutRadioBranch, AnUnreadableInputLeavesThePairsAsTheyWere)
{
    // Protection is read in any case: without it the evaluation ends before any pair.
    ASSERT_EQ(DM_AlarmSetByName(platform, "incompatible-features-enabled", 4, ALARM_RAISE, "Protection 2+2",
                                "Radio-Diversity"),
              0);
    size_t mark = test_unit_log_mark();
    // The missing radio inputs do not make the call fail: it returns 0 and clears the pair 4
    // raised by hand. The same alarm is then raised again, to contrast with the call that cannot
    // read protection.
    EXPECT_EQ(PLATFORM_handle_incompatible_feature_alarm(platform, 4, 2), 0);
    EXPECT_EQ(raised_pairs(), std::vector<int>{});
    ASSERT_EQ(DM_AlarmSetByName(platform, "incompatible-features-enabled", 4, ALARM_RAISE, "Protection 2+2",
                                "Radio-Diversity"),
              0);
    ENTITY_ID mate = 0;
    ASSERT_EQ(DM_EntityFind("platform/mate-idu", &mate), 0);
    // Inhibiting the instance and changing the privilege makes the protection read fail. The old
    // privilege is put back before the alarms are read, so that only the evaluation runs under the
    // restriction.
    ASSERT_EQ(DM_EntityInhibit(mate), 0);
    int old = DM_SetPrivilege(3);
    EXPECT_EQ(PLATFORM_handle_incompatible_feature_alarm(platform, 4, 2), -1);
    DM_SetPrivilege(old);
    EXPECT_EQ(raised_pairs(), std::vector<int>{4});
    EXPECT_NE(test_unit_log_since(mark).find("function - DM_IntGet(PROTECTION_ADMIN) - returned unexpected value"),
              std::string::npos);
}

TEST_F(Platform, RadioFeaturesFollowProtectionAndDiversityIntoTheCrossConnect)
{
    // Protection 5 turns the features on with either diversity tried, and protection 2 only with
    // diversity 3. Diversity 3 with protection 3 or 4 leaves them off.
    struct {
        uint32_t protection, diversity, features;
    } cases[] = {{5, 1, 1}, {2, 3, 1}, {2, 2, 0}, {3, 3, 0}, {4, 3, 0}, {5, 3, 1}, {3, 1, 0}};
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.protection) + "/" + std::to_string(c.diversity));
        quietly("platform/radio-diversity/radio-diversity-type", c.diversity);
        tell("platform/mate-idu/protection-admin", c.protection);
        EXPECT_EQ(uint32_t(PLATFORM_is_radio_features_enabled()), c.features);
        HW_SIM_REG reg{};
        // Bit 13 of register 157 is the inverse of the flag: features 1 expects 0 there, features
        // 0 expects 1.
        ASSERT_EQ(hw_sim_reg_get(unit_root(), "/dev/fpga_xc", 0, 157, &reg), 0);
        // The capsule is ruined on loss of signal while the features are off.
        EXPECT_EQ((reg.value >> 13) & 1u, c.features ? 0u : 1u);
        // Called directly with null arguments, the handler must come to the same flag, so it has
        // to work from the stored parameters.
        EXPECT_EQ(PLATFORM_protection_handle_radio_features(nullptr, nullptr), 0);
        EXPECT_EQ(uint32_t(PLATFORM_is_radio_features_enabled()), c.features);
    }
}

TEST_F(Platform, ResetRequestersKeepTheAlarmUntilTheLastOneClears)
{
    auto state = [&] {
        int s = -1;
        EXPECT_EQ(DM_AlarmGetByName(platform, "system-reset-required", 1, &s), 0);
        return s;
    };
    auto listed = [&] {
        int n = -1;
        EXPECT_EQ(DM_ListGetNumberOfItemsByName(platform, "reset-required-list", &n), 0);
        return n;
    };
    DM_ErrnoGet();
    std::string out = engine_test::client_output([] { EXPECT_EQ(Raise_Reset_alarm(4), 0); });
    EXPECT_EQ(DM_ErrnoGet(), 3009);
    EXPECT_EQ(out.find("A system reset is required for the change to take effect\n") != std::string::npos, true)
        << out;
    // Requester 4 is already listed from the raise above. The count then runs 1, 1, 2, 1, 1, 0,
    // and the alarm drops only when the list becomes empty.
    struct {
        const char *what;
        int (*op)(int);
        int requester, state, listed;
    } steps[] = {
        {"the same requester again", Raise_Reset_alarm, 4, 1, 1},
        {"another requester's clear", Clear_Reset_alarm, 1, 1, 1},
        {"a second requester", Raise_Reset_alarm, 1, 1, 2},
        {"the first one's clear", Clear_Reset_alarm, 4, 1, 1},
        {"a clear of no requester", Clear_Reset_alarm, 4, 1, 1},
        {"the last one's clear", Clear_Reset_alarm, 1, 0, 0},
    };
    for (auto s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.op(s.requester), 0);
        EXPECT_EQ(state(), s.state);
        EXPECT_EQ(listed(), s.listed);
    }

    // An irreversible change: its marker, read back, and one record however often raised.
    std::string marker = unit_path("/var/db/reset_alarm.text");
    EXPECT_EQ(test_read_file(marker), "");  // a cold start emptied it
    EXPECT_EQ(PLATFORM_irreversible_alarm_exists(), 0);
    PLATFORM_raise_irreversible_alarms();
    EXPECT_EQ(test_read_file(marker), "system-reset-required");
    EXPECT_EQ(PLATFORM_irreversible_alarm_exists(), 1);
    EXPECT_EQ(Raise_Reset_alarm(0), 0);
    EXPECT_EQ(Raise_Reset_alarm(0), 0);
    EXPECT_EQ(state(), 1);
    EXPECT_EQ(listed(), 1);
    // A marker cut short does not count, nor does a removed file: the text must be there in full.
    test_write_file(marker, "system-reset-requ");
    EXPECT_EQ(PLATFORM_irreversible_alarm_exists(), 0);
    std::remove(marker.c_str());
    EXPECT_EQ(PLATFORM_irreversible_alarm_exists(), 0);
}

namespace {

// Whether each of the names is inhibited on the instance.
std::vector<bool> inhibited(ENTITY_ID id, const std::vector<const char *> &names)
{
    std::vector<bool> out;
    // Only a return of 1 counts as inhibited; any other result reads as shown.
    for (const char *n : names)
        out.push_back(DM_ParamIsInhbitByName(id, n) == 1);
    return out;
}

// The names fall into three groups: these stay shown in either role, the power group follows the
// hw-feature bit, and the others are hidden on an extension board. The tests compare with vectors
// of fixed length (4, 3 and 4), so adding a name means changing those counts too.
const std::vector<const char *> shown = {"slot-label", "system-name", "system-reset-required",
                                         "incompatible-features-enabled"};
const std::vector<const char *> power = {"power-supply-1-alarm-admin", "under-voltage-condition-ps-2", "ps1-led"};
const std::vector<const char *> others = {"lan-id", "longitude", "debug-syslog-admin", "reset-required-list"};

// The role as the board's Init publishes it, in the start-up pass.
void publish_role(uint32_t role)
{
    // The context flag marks the set as part of start-up. Without it the platform refuses the
    // role, as the plain tell() in the next test shows.
    uint32_t old = DM_SwapCtxFlags(1);
    ASSERT_EQ(DM_IntSet("platform/idc-board/xc-role", role, DO_MEM | DO_NOTIFY), 0);
    DM_SwapCtxFlags(old);
    ENTITY_ID id = 0;
    ASSERT_EQ(DM_EntityFind("/platform", &id), 0);
    ASSERT_EQ(DM_NotifySync(id), 0);
}

}  // namespace

TEST_F(Platform, TheCrossConnectRoleDecidesWhatIsShown)
{
    publish_role(0);  // a main or stand-alone board without a second power input
    EXPECT_EQ(inhibited(platform, power), std::vector<bool>(3, true));
    EXPECT_EQ(inhibited(platform, shown), std::vector<bool>(4, false));
    EXPECT_EQ(inhibited(platform, others), std::vector<bool>(4, false));
    publish_role(1);  // an extension board
    EXPECT_EQ(inhibited(platform, power), std::vector<bool>(3, true));
    EXPECT_EQ(inhibited(platform, shown), std::vector<bool>(4, false));
    EXPECT_EQ(inhibited(platform, others), std::vector<bool>(4, true));

    // A role set after start-up is not taken.
    size_t mark = test_unit_log_mark();
    // Role 0 would show the other names again if it were taken; they stay inhibited and the
    // refusal is logged.
    tell("platform/idc-board/xc-role", 0);
    EXPECT_EQ(inhibited(platform, others), std::vector<bool>(4, true));
    EXPECT_NE(test_unit_log_since(mark).find("function recived notify in unexpected stage"), std::string::npos);
}

TEST_F(DualPower, TheCrossConnectRoleDecidesWhatIsShown)
{
    // The roles come in the opposite order to the test above, so this also checks that names
    // hidden by role 1 return with role 0.
    publish_role(1);
    EXPECT_EQ(inhibited(platform, power), std::vector<bool>(3, false));
    EXPECT_EQ(inhibited(platform, others), std::vector<bool>(4, true));
    publish_role(0);
    EXPECT_EQ(inhibited(platform, power), std::vector<bool>(3, false));
    EXPECT_EQ(inhibited(platform, others), std::vector<bool>(4, false));
}
