// Revertive protection and the protection settings on two real units (sim/pair), one pair
// shared by the steps: the decision unit (b) switches back to the primary (a, the lower
// address) after each monitoring period, the next period longer, and starts over when the
// primary takes the traffic by itself; a lockout the FPGA did not take is written again; the
// protection type changes only through "disable", and a unit in a slot that cannot run the
// stored type runs none.
#include "mate_pair_suite.h"

namespace {

struct MateRevertivePair : MatePairSuite {
    static void SetUpTestSuite()
    {
        // The monitoring periods double at each switch-back: twice the pace of the others.
        scale = "0.05";
        pair_up("materevert");
        for (char u : {'a', 'b'})
            shell(u, "set entity-debug 0x2000000\nset protection-admin 1+1-hsb\n");
    }
    static std::string debug(char unit) { return test_read_file(root(unit) + "/var/log/qomd.out"); }
    // The line appears in the unit's debug output after offset from.
    static bool seen(char unit, const std::string &line, size_t from = 0, int ms = 60000)
    {
        return test_wait_for([&] { return debug(unit).find(line, from) != std::string::npos; }, ms);
    }
    static bool b_active()
    {
        return test_wait_for([] { return has('b', "protection-mode", "active") && has('a', "protection-mode", "standby"); },
                             60000);
    }
    static bool a_active()
    {
        return test_wait_for([] { return has('a', "protection-mode", "active") && has('b', "protection-mode", "standby"); },
                             60000);
    }
    // b starts its next attempt right after a switch-back of its own, before it hears that
    // the primary took the traffic; the first tick that sees the primary active ends that
    // attempt in READY, without a restart. A fault of the primary before that tick would fall
    // into that attempt, so each switch-back waits for it. from: where the switch-back was logged.
    static void switch_back_settles(size_t from)
    {
        ASSERT_NE(from, std::string::npos);
        ASSERT_TRUE(seen('b', "Cancel switchback (PRIMARY already ACTIVE)", from)) << debug('b').substr(from);
        size_t cancel = debug('b').find("Cancel switchback (PRIMARY already ACTIVE)", from);
        ASSERT_TRUE(seen('b', "Revertive HSB is READY to handle protection SWITCHES", cancel)) << debug('b').substr(from);
        EXPECT_EQ(debug('b').find("Revertive HSB (re)started", from), std::string::npos) << debug('b').substr(from);
    }
};

// The primary is the unit with the lower address ("LOWER"): a (10.11.0.1). With software
// causes in b's failure status register every switch is a non-failure one, so each
// switch-back doubles the next period. (One test: each test program run starts its own pair.)
TEST_F(MateRevertivePair, SwitchBacksLockoutAndProtectionTypes)
{
    ASSERT_TRUE(b_active());
    std::string out;
    ASSERT_EQ(reg('b', {"set", "protection", "0x22", "0xCC"}, &out), 0) << out;
    shell('b', "set revertive-protection-primary-idu LOWER\nset min-revertive-timer 1\n"
               "set revertive-timer-multiplier 2\nset revertive-protection-admin enable\n");
    ASSERT_TRUE(seen('b', "Revertive PRIMARY unit is LOWER (the MATE unit)")) << debug('b');
    ASSERT_TRUE(seen('b', "Start monitoring: split 1 minutes into 6 intervals of 10 seconds")) << debug('b');
    ASSERT_TRUE(seen('b', "Revertive switch count = 1")) << debug('b');
    // The manual switch of the decision unit hands the traffic to a.
    ASSERT_TRUE(a_active());
    EXPECT_TRUE(has('a', "latest-switch-reason", "MANUAL_SWITCH_CAUSE"));
    EXPECT_TRUE(has('b', "revertive-protection-counter", "1"));
    EXPECT_NE(debug('b').find("Revertive time increased from 1 by a factor of 2"), std::string::npos);
    // The primary is active: the attempt ends in READY, not in a restart.
    ASSERT_NO_FATAL_FAILURE(switch_back_settles(debug('b').find("Revertive switch count = 1")));

    // a's radio fails: b takes the traffic, and the next attempt monitors twice as long.
    size_t mark = debug('b').size();
    EXPECT_EQ(channel("fault a 3"), "ok");
    ASSERT_TRUE(b_active());
    EXPECT_EQ(channel("fault a 0"), "ok");
    ASSERT_TRUE(seen('b', "Start monitoring: split 2 minutes into 12 intervals of 10 seconds", mark))
        << debug('b').substr(mark);
    // The mode change is read with its own switch reason.
    EXPECT_NE(debug('b').find("Latest switch reason is RADIO_LOF_FAILURE_CAUSE", mark), std::string::npos)
        << debug('b').substr(mark);
    ASSERT_TRUE(seen('b', "Revertive switch count = 2", mark)) << debug('b').substr(mark);
    std::string text = debug('b');
    size_t last_tick = text.find("iteration no. 12 out of 12", mark);
    ASSERT_NE(last_tick, std::string::npos) << text.substr(mark);
    EXPECT_LT(last_tick, text.find("Initiating manual switch", mark));
    ASSERT_TRUE(a_active());
    EXPECT_TRUE(has('b', "revertive-protection-counter", "2"));
    ASSERT_NO_FATAL_FAILURE(switch_back_settles(text.find("Revertive switch count = 2", mark)));

    // Once more, but the primary takes the traffic back by itself while b monitors: the next
    // tick cancels the attempt and revertive protection starts over.
    mark = debug('b').size();
    EXPECT_EQ(channel("fault a 3"), "ok");
    ASSERT_TRUE(b_active());
    ASSERT_TRUE(seen('b', "iteration no. 1 out of 24", mark)) << debug('b').substr(mark);
    EXPECT_EQ(channel("fault a 0"), "ok");
    EXPECT_EQ(channel("fault b 3"), "ok");
    ASSERT_TRUE(a_active());
    ASSERT_TRUE(seen('b', "Cancel switchback (PRIMARY already ACTIVE)", mark)) << debug('b').substr(mark);
    ASSERT_TRUE(seen('b', "Revertive HSB (re)started", mark)) << debug('b').substr(mark);
    EXPECT_TRUE(has('b', "revertive-protection-counter", "2"));
    EXPECT_EQ(channel("fault b 0"), "ok");

    // The report unit runs none of it.
    EXPECT_EQ(debug('a').find("Revertive HSB (re)started"), std::string::npos);
    EXPECT_EQ(debug('a').find("Initiating manual switch"), std::string::npos);

    // A lockout whose FPGA write failed is refused and still reaches the FPGA when set again.
    ASSERT_EQ(reg('b', {"fail", "protection", "1", "write"}, &out), 0) << out;
    out = shell('b', "set protection-lockout on\n");
    EXPECT_NE(out.find("The value could not be applied"), std::string::npos) << out;
    ASSERT_EQ(reg('b', {"fail", "protection", "1", "none"}, &out), 0) << out;
    out = shell('b', "set protection-lockout on\n");
    EXPECT_EQ(out.find("The value could not be applied"), std::string::npos) << out;
    ASSERT_EQ(reg('b', {"get", "protection", "1"}, &out), 0) << out;
    EXPECT_NE(std::stoul(out, nullptr, 0) & 0x80, 0u) << out;
    EXPECT_TRUE(has('b', "lockout-alarm", "raised"));
    shell('b', "set protection-lockout off\n");

    // a moves to slot 1 of a shelf (radio on): there a protection type changes to another
    // only through "disable", and 2+2 is taken; stored, it reads "disable" once the unit
    // starts in slot 3, where it is refused.
    auto restart_in_slot = [&](const char *code) {
        test_run({test_source_dir() + "/sim/unit", "down", root('a')}, &out, env());
        std::string board = test_read_file(root('a') + "/sim/board");
        size_t at = board.find("\nslotid ");
        ASSERT_NE(at, std::string::npos);
        board.replace(at, board.find('\n', at + 1) - at, std::string("\nslotid ") + code);
        test_write_file(root('a') + "/sim/board", board);
        ASSERT_EQ(test_run({test_source_dir() + "/sim/unit", "up", root('a')}, &out, env()), 0) << out;
        // The engine answers before the protection module's start has shown its parameters:
        // until then the instance reads as one that does not exist.
        ASSERT_TRUE(test_wait_for([] { return shell('a', "").find("Entity not exist") == std::string::npos; }, 60000))
            << shell('a', "");
    };
    restart_in_slot("24");
    ASSERT_TRUE(has('a', "protection-admin", "1+1-hsb"));
    out = shell('a', "set protection-admin 2+0-hsb\n");
    EXPECT_NE(out.find("The protection type cannot change from one enabled type to another"), std::string::npos)
        << out;
    EXPECT_TRUE(has('a', "protection-admin", "1+1-hsb"));
    out = shell('a', "set protection-admin disable\nset protection-admin 2+0-hsb\n");
    EXPECT_TRUE(has('a', "protection-admin", "2+0-hsb"));
    out = shell('a', "set protection-admin disable\nset protection-admin 2+2-hsb\n");
    EXPECT_TRUE(has('a', "protection-admin", "2+2-hsb"));
    restart_in_slot("20");
    EXPECT_TRUE(has('a', "protection-admin", "disable"));
    out = shell('a', "set protection-admin 2+2-hsb\n");
    EXPECT_NE(out.find("Value refused by the parameter's check"), std::string::npos) << out;
    EXPECT_TRUE(has('a', "protection-admin", "disable"));
}

}  // namespace
