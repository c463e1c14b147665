// A protected pair of real units (sim/pair) whose settings act: the excessive-BER and
// external-alarm switch requests reach the protection FPGA while their admins are enabled
// and the pair switches; the hardware/software check finds a role the software does not
// know; the active unit's commands reach the standby unit's change log; the copy to the
// mate carries every byte of a binary record; a pulled cable raises the pair's alarms and
// leaves one unit active; and the active unit hands the traffic over before it resets.
#include "mate_pair_suite.h"
#include "support/default_trails.h"

#include <cstdlib>
#include <functional>
#include <signal.h>

namespace {

constexpr auto npos = std::string::npos;

// Both units 1+1: b has the higher MAC, so it takes the decision role and the traffic; the
// pair is settled once each unit hears the other's datagrams.
void enable_pair()
{
    for (char u : {'a', 'b'})
        MatePairSuite::shell(u, "set protection-admin 1+1-hsb\n");
    ASSERT_TRUE(test_wait_for([] {
        return MatePairSuite::has('b', "protection-mode", "active") && MatePairSuite::has('a', "protection-mode", "standby");
    }, 120000));
    for (char u : {'a', 'b'})
        ASSERT_TRUE(test_wait_for([u] {
            return MatePairSuite::shell(u, "debug-state-context-cmd\n").find("udp operative 1") != std::string::npos;
        }, 60000)) << u;
    // Each unit's own address reaches its FPGA after its start's notifications, and the mate
    // learns it from there.
    ASSERT_TRUE(test_wait_for([] {
        return MatePairSuite::has('a', "mate-ip-address", "10.11.0.2") &&
               MatePairSuite::has('b', "mate-ip-address", "10.11.0.1");
    }, 60000));
}

struct MateSwitchPair : MatePairSuite {
    static void SetUpTestSuite()
    {
        pair_up("mateswitch");
        // The clock sources of the cases take E1/T1 ports the start's default trails hold.
        for (char u : {'a', 'b'})
            ASSERT_TRUE(test_drop_default_trails(root(u))) << u;
        enable_pair();
    }
    static unsigned requests(char unit)
    {
        std::string out;
        return reg(unit, {"get", "protection", "1"}, &out) == 0 ? unsigned(std::strtoul(out.c_str(), nullptr, 0)) : ~0u;
    }
    static long ticks(char unit)
    {
        std::string out = shell(unit, "get entity-statistics\n");
        size_t at = out.find("count=");
        return at == npos ? -1 : std::atol(out.c_str() + at + 6);
    }
    // a carries the traffic: b's radio fails and comes back.
    static void a_active()
    {
        ASSERT_EQ(channel("fault b 3"), "ok");
        ASSERT_TRUE(test_wait_for([] { return has('a', "protection-mode", "active") && has('b', "protection-mode", "standby"); }));
        ASSERT_EQ(channel("fault b 0"), "ok");
    }
};

// What raises or clears the alarm behind a switch request on unit a.
void framer_errors(bool on)
{
    std::string out;
    MatePairSuite::reg('a', {"set", "framer", "14", "0x400"}, &out);
    MatePairSuite::reg('a', {"set", "framer", "7", on ? "10000" : "0"}, &out);
}

void external_input_1(bool on)
{
    std::string out;
    test_run({test_build_dir() + "/sim/sim-gpio", MatePairSuite::root('a'), "set", "10", on ? "0" : "1"}, &out);
}

TEST_F(MateSwitchPair, TheSwitchRequestsFollowTheirAlarmsWhileTheirAdminsAreEnabled)
{
    const struct {
        const char *admin, *default_value;
        const char *alarm;  // path of the alarm on a
        std::function<void(bool)> drive;
        unsigned bit;  // of the FPGA's request register
        const char *reason;
    } cases[] = {
        {"excessive-ber-switch-admin", "enable", "/radio/framer/radio-excessive-ber", framer_errors, 0x10,
         "RADIO_EXC_BER_CAUSE"},
        {"ext-alarm-1-switch-admin", "disable", "/management/mng-services/alarm-service/alarm-external/ext-in-alarm[1]",
         external_input_1, 0x04, "EXTERNAL_ALARM_CAUSE"},
    };
    shell('a', "cd /management/mng-services/alarm-service/alarm-external\nset external-input.admin[1] enable\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.admin);
        const std::string alarm_dir = std::string(c.alarm).substr(0, std::string(c.alarm).rfind('/'));
        const std::string alarm_name = std::string(c.alarm).substr(alarm_dir.size() + 1);
        auto alarm_is = [&](const char *state) {
            return shell('a', "cd " + alarm_dir + "\nget " + alarm_name + "\n").find("\n" + std::string(state) + "\n") != npos;
        };
        ASSERT_NO_FATAL_FAILURE(a_active());
        shell('a', std::string("set ") + c.admin + " enable\n");
        ASSERT_TRUE(has('a', c.admin, "enable"));

        // Enabled: the alarm asks the FPGA for a switch, and the pair switches to b.
        c.drive(true);
        ASSERT_TRUE(test_wait_for([&] { return alarm_is("raised"); }, 60000));
        EXPECT_TRUE(test_wait_for([&] { return (requests('a') & c.bit) != 0; })) << requests('a');
        EXPECT_TRUE(test_wait_for([] { return has('b', "protection-mode", "active") && has('a', "protection-mode", "standby"); }));
        EXPECT_TRUE(has('a', "latest-switch-reason", c.reason));
        c.drive(false);
        ASSERT_TRUE(test_wait_for([&] { return alarm_is("cleared"); }, 60000));
        EXPECT_TRUE(test_wait_for([&] { return (requests('a') & c.bit) == 0; })) << requests('a');

        // Disabled: the same alarm leaves the request clear (for several ticks of the unit).
        shell('a', std::string("set ") + c.admin + " disable\n");
        c.drive(true);
        ASSERT_TRUE(test_wait_for([&] { return alarm_is("raised"); }, 60000));
        const long mark = ticks('a');
        ASSERT_TRUE(test_wait_for([&] { return ticks('a') > mark + 5; }));
        EXPECT_EQ(requests('a') & c.bit, 0u);
        c.drive(false);
        ASSERT_TRUE(test_wait_for([&] { return alarm_is("cleared"); }, 60000));
        shell('a', std::string("set ") + c.admin + " " + c.default_value + "\n");
    }
}

TEST_F(MateSwitchPair, TheHardwareCheckFindsARoleTheSoftwareDoesNotHave)
{
    for (char u : {'a', 'b'}) {
        std::string out = shell(u, "check-hw-sw-mismatches\n");
        EXPECT_EQ(out.find("operation failed"), npos) << u << "\n" << out;
        EXPECT_EQ(out.find("HW_SW_MISMATCH"), npos) << u << "\n" << out;
    }
    // The boards hold their role bits swapped behind the software's back.
    ASSERT_EQ(channel("roles decision report"), "ok");
    std::string out;
    for (const auto &[unit, line] : {std::pair{'a', "HW_SW_MISMATCH: S/W protection-role=0, H/W PROT_DEC=1\n"},
                                     std::pair{'b', "HW_SW_MISMATCH: S/W protection-role=1, H/W PROT_DEC=0\n"}})
        EXPECT_TRUE(test_wait_for([&, unit = unit, line = line] {
            out = shell(unit, "check-hw-sw-mismatches\n");
            return out.find(std::string(line) + "operation failed") != npos;
        })) << out;
    // Held as the software has them, they agree again.
    ASSERT_EQ(channel("roles report decision"), "ok");
    EXPECT_TRUE(test_wait_for([&] {
        out = shell('a', "check-hw-sw-mismatches\n");
        return out.find("operation failed") == npos;
    })) << out;
    ASSERT_EQ(channel("roles free"), "ok");

    // The FPGA reports that it told the far end to change its transmitter: an event each time.
    auto events = [] { return shell('a', "cd /management/mng-services/event-service/event-log\nshow\n"); };
    for (const auto &[bit, event] : {std::pair{"0x04", "Radio LOF: the remote unit was told to change its transmitter"},
                                     std::pair{"0x02", "Excessive BER: the remote unit was told to change its transmitter"}}) {
        ASSERT_EQ(reg('a', {"set", "protection", "31", bit}, &out), 0) << out;
        EXPECT_TRUE(test_wait_for([&, event = event] { return events().find(event) != npos; })) << event;
        ASSERT_EQ(reg('a', {"set", "protection", "31", "0"}, &out), 0) << out;
    }

    // The status dump: the software's state, the FPGA's bits, its switch table and the pair.
    out = shell('a', "debug-protection-status-cmd\n");
    for (const char *part : {"-------   SOFTWARE STATE CONTEXT   -------", "Role:                        REPORT ROLE",
                             "-------   FPGA REGISTERS STATUS    -------", "-------   FPGA SWITCH TABLE STATUS    -------",
                             "switch table status: ", "-------   PROTECTION STATUS   -------"})
        EXPECT_NE(out.find(part), npos) << part << "\n" << out;
}

TEST_F(MateSwitchPair, EachKnowsTheOthersAddressAndTheActiveUnitsCommandsReachTheStandbysLog)
{
    EXPECT_TRUE(has('a', "mate-ip-address", "10.11.0.2"));
    EXPECT_TRUE(has('b', "mate-ip-address", "10.11.0.1"));
    char active = has('a', "protection-mode", "active") ? 'a' : 'b', standby = active == 'a' ? 'b' : 'a';
    ASSERT_TRUE(has(standby, "protection-mode", "standby"));
    auto log_of = [](char u) { return shell(u, "cd /management/mng-services/log-srv/config-log\nview-config-log\n"); };
    // A command recorded in the active unit's log shows in the standby's as a text.
    std::string out = shell(active, "cd /radio/modem\nclear-counters\n");
    ASSERT_EQ(out.find("operation failed"), npos) << out;
    std::string log;
    ASSERT_TRUE(test_wait_for([&] {
        log = log_of(standby);
        return log.find("radio/modem/clear-counters") != npos;
    })) << log;
    size_t at = log.find("radio/modem/clear-counters");
    std::string entry = log.substr(log.rfind('\n', at) + 1, log.find('\n', at) - log.rfind('\n', at));
    EXPECT_NE(entry.find("TEXT"), npos) << entry;
    // The standby's own commands stay its own.
    shell(standby, "cd /radio/modem\nclear-counters\n");
    const long mark = ticks(active);
    ASSERT_TRUE(test_wait_for([&] { return ticks(active) > mark + 5; }));
    std::string active_log = log_of(active);
    for (size_t line = 0; line < active_log.size(); line = active_log.find('\n', line) + 1) {
        std::string text = active_log.substr(line, active_log.find('\n', line) - line);
        EXPECT_FALSE(text.find("TEXT") != npos && text.find("clear-counters") != npos) << text;
        if (active_log.find('\n', line) == npos)
            break;
    }
}

TEST_F(MateSwitchPair, TheCopyToTheMateCarriesARecordThatBeginsWithAControlByte)
{
    const char active = has('a', "protection-mode", "active") ? 'a' : 'b', standby = active == 'a' ? 'b' : 'a';
    // A clock source set on the active unit alone (the channel down, so that the change is not
    // pushed): its stored record begins with its valid flag, byte 1.
    ASSERT_EQ(channel("channel fail"), "ok");
    ASSERT_TRUE(test_wait_for([&] {
        std::string out;
        return reg(active, {"get", "protection", "28"}, &out) == 0 && (std::strtoul(out.c_str(), nullptr, 0) & 0x02u) == 0;
    }));
    shell(active, "cd /interfaces/sync\nset-sync-source pdh 0 line 5 2\n");
    // The line source enables E1/T1 port 5 as well: the pushes of both changes are given up
    // on the mate module's engine before the channel is back.
    const long mark = ticks(active);
    ASSERT_TRUE(test_wait_for([&] { return ticks(active) > mark + 2; }));
    ASSERT_EQ(channel("channel ok"), "ok");
    // The record as each unit shows it, without the flag each unit's own selection sets.
    auto source = [](char u) {
        std::string out = shell(u, "cd /interfaces/sync\nget sync-source[2]\n");
        size_t at = out.find("id= 2 ");
        return at == npos ? out : out.substr(at, out.find(" active=", at) - at);
    };
    const std::string copied = source(active);
    ASSERT_NE(copied.find("valid= 1 source= 0 0 5"), npos) << copied;
    ASSERT_NE(source(standby), copied);
    ASSERT_TRUE(test_wait_for([&] { return shell(active, "debug-state-context-cmd\n").find("udp operative 1") != npos; }));

    // The copy succeeds, the mate installs it and resets; started again, it holds the record.
    std::string out = shell(active, "copy-to-mate-cmd\n");
    EXPECT_NE(out.find("copy-to-mate-cmd: configuration sync on the mate unit succeeded.\n"), npos) << out;
    ASSERT_TRUE(test_wait_for([&] {
        return test_read_file(root(standby) + "/var/log/machine_commands").find("reboot") != npos;
    }, 30000));
    EXPECT_EQ(test_read_file(root(standby) + "/var/log/qomd.log").find("not well-formed"), npos);
    test_run({test_source_dir() + "/sim/unit", "down", root(standby)}, &out, env());
    ASSERT_EQ(test_run({test_source_dir() + "/sim/unit", "up", root(standby)}, &out, env()), 0) << out;
    EXPECT_EQ(source(standby), copied);
    // The pair settles again for the suite's other steps.
    ASSERT_TRUE(test_wait_for([&] {
        return shell(standby, "debug-state-context-cmd\n").find("udp operative 1") != npos &&
               has(standby, "protection-mode", "standby");
    }, 60000));
}

TEST_F(MateSwitchPair, APulledCableRaisesBothAlarmsOnBothUnitsAndLeavesOneActive)
{
    const char active = has('a', "protection-mode", "active") ? 'a' : 'b', standby = active == 'a' ? 'b' : 'a';
    ASSERT_TRUE(has(standby, "protection-mode", "standby"));
    auto alarms_are = [](char u, const char *state) {
        return has(u, "cable-disconnected-alarm", state) && has(u, "mate-comm-failure-alarm", state);
    };
    ASSERT_EQ(channel("cable off"), "ok");
    for (char u : {'a', 'b'})
        EXPECT_TRUE(test_wait_for([&] { return alarms_are(u, "raised"); })) << u;
    // Several ticks later the standby unit still leaves the traffic to the active one.
    const long mark = ticks(standby);
    ASSERT_TRUE(test_wait_for([&] { return ticks(standby) > mark + 5; }));
    EXPECT_TRUE(has(active, "protection-mode", "active"));
    EXPECT_TRUE(has(standby, "protection-mode", "standby"));

    // The cable back: the alarms clear and the pair talks again, as the other steps expect.
    ASSERT_EQ(channel("cable on"), "ok");
    for (char u : {'a', 'b'}) {
        EXPECT_TRUE(test_wait_for([&] { return alarms_are(u, "cleared"); }, 60000)) << u;
        EXPECT_TRUE(test_wait_for([&] { return shell(u, "debug-state-context-cmd\n").find("udp operative 1") != npos; },
                                  60000)) << u;
    }
    EXPECT_TRUE(has(active, "protection-mode", "active"));
    EXPECT_TRUE(test_wait_for([] {
        return has('a', "mate-ip-address", "10.11.0.2") && has('b', "mate-ip-address", "10.11.0.1");
    }, 60000));
}

// A pair of its own: the reset takes a unit down.
struct MateResetPair : MatePairSuite {
    static void SetUpTestSuite()
    {
        pair_up("matereset");
        enable_pair();
    }
};

TEST_F(MateResetPair, TheActiveUnitHandsTheTrafficToItsMateBeforeItResets)
{
    std::string out = shell('b', "cd /platform/idc-board\nreset-idc-hw\n", "yes\n");
    ASSERT_NE(out.find("\n HW Reset ...\n"), npos) << out;
    const int pid = std::atoi(test_read_file(root('b') + "/var/run/qomd.pid").c_str());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(test_wait_for([&] { return test_process_ended(pid); }, 30000));
    // b is down and restarts no more here: a already carries the traffic, switched by b's
    // manual switch before the reset.
    EXPECT_TRUE(has('a', "protection-mode", "active"));
    EXPECT_TRUE(has('a', "latest-switch-reason", "MANUAL_SWITCH_CAUSE"));
    const std::string log = test_read_file(root('b') + "/var/log/qomd.log");
    const size_t handed = log.find("MATE_IDU: INVOKE MANUAL SWITCH (reboot)"), reset = log.find(" Reset2 (");
    ASSERT_NE(handed, npos) << log;
    ASSERT_NE(reset, npos) << log;
    EXPECT_LT(handed, reset);
    EXPECT_NE(test_read_file(root('b') + "/var/log/machine_commands").find("reboot\n"), npos);
    // A reset is planned: its steps, and the mate's requests that the going unit leaves
    // unserved, are no faults.
    const std::string faults = test_log_faults(log);
    for (const char *planned : {" Reset ...", "resetting the unit", "INVOKE MANUAL SWITCH", " Reset2 (", "not queued"})
        EXPECT_EQ(faults.find(planned), npos) << planned << "\n" << faults;
}

// A pair of its own whose activity the protection channel swaps: each reset takes a unit down,
// and the test starts it again.
struct MateHandOverPair : MatePairSuite {
    static void SetUpTestSuite()
    {
        pair_up("matehandover");
        enable_pair();
    }
    static bool operative(char u)
    {
        return shell(u, "debug-state-context-cmd\n").find("udp operative 1") != npos;
    }
    // Hearing its mate and its mode determined: a unit just started takes a switch only then.
    static bool settled(char u)
    {
        const std::string out = shell(u, "debug-state-context-cmd\n");
        return out.find("udp operative 1") != npos && out.find("mode determined 1") != npos;
    }
    static bool modes(char active, char standby)
    {
        return has(active, "protection-mode", "active") && has(standby, "protection-mode", "standby");
    }
    // The unit's copy to its mate, which ends with the mate's reset; the mate's daemon ends.
    static void copy_resets_the_mate(char from, char mate)
    {
        const int pid = std::atoi(test_read_file(root(mate) + "/var/run/qomd.pid").c_str());
        ASSERT_GT(pid, 0);
        std::string out = shell(from, "copy-to-mate-cmd\n");
        ASSERT_NE(out.find("copy-to-mate-cmd: reset request sent to the mate unit."), npos)
            << out << test_read_file(root(from) + "/var/log/qomd.log");
        ASSERT_TRUE(test_wait_for([&] { return test_process_ended(pid); }, 60000));
        const std::string log = test_read_file(root(mate) + "/var/log/qomd.log");
        EXPECT_NE(log.find("MATE_IDU: INVOKE MANUAL SWITCH (reboot)"), npos) << log;
        // It went down only once its FPGA had made it standby.
        EXPECT_EQ(log.find("did not take the traffic over"), npos) << log;
    }
    static void start_again(char u)
    {
        std::string out;
        ASSERT_EQ(test_run({test_source_dir() + "/sim/unit", "up", root(u)}, &out, env()), 0) << out;
        for (char v : {'a', 'b'})
            ASSERT_TRUE(test_wait_for([&] { return settled(v); }, 90000)) << v;
    }
};

// A failed channel takes both units out of their steady state (the alarm on each); back, its
// FPGAs learning each other's addresses a little later, the pair pairs again with the
// decision unit active. The copy to the mate from the standby unit then resets the active
// one, which hands the traffic over first: from a to b's decision unit, then, b started
// again, from b to a, whose report role leaves the switch to the mate it asks.
TEST_F(MateHandOverPair, TheActiveUnitHandsOverBeforeTheResetTheCopyAsks)
{
    // a carries the traffic (b's radio failed and came back)...
    ASSERT_EQ(channel("fault b 3"), "ok");
    ASSERT_TRUE(test_wait_for([] { return modes('a', 'b'); }));
    ASSERT_EQ(channel("fault b 0"), "ok");
    // ...until the channel fails and comes back: paired again, the decision unit b takes it.
    ASSERT_EQ(channel("learn 3000"), "ok");
    ASSERT_EQ(channel("channel fail"), "ok");
    for (char u : {'a', 'b'})
        ASSERT_TRUE(test_wait_for([u] { return has(u, "mate-comm-failure-alarm", "raised"); })) << u;
    ASSERT_EQ(channel("channel ok"), "ok");
    // The modes and the channel's flags may still read as before the failure: the pair is
    // back once each unit's alarm cleared and each learnt its mate's address again.
    for (char u : {'a', 'b'})
        ASSERT_TRUE(test_wait_for([u] { return has(u, "mate-comm-failure-alarm", "cleared"); }, 90000)) << u;
    ASSERT_TRUE(test_wait_for([] { return has('a', "mate-ip-address", "10.11.0.2") && has('b', "mate-ip-address", "10.11.0.1"); },
                              90000));
    ASSERT_TRUE(test_wait_for([] { return modes('b', 'a'); }, 60000));
    for (char u : {'a', 'b'})
        ASSERT_TRUE(test_wait_for([u] { return operative(u); }, 90000)) << u;
    ASSERT_TRUE(has('a', "protection-role", "report"));
    ASSERT_TRUE(has('b', "protection-role", "decision"));

    // The copy from a resets b, which switches the pair over first.
    copy_resets_the_mate('a', 'b');
    EXPECT_TRUE(has('a', "protection-mode", "active"));
    EXPECT_TRUE(has('a', "latest-switch-reason", "MANUAL_SWITCH_CAUSE"));
    ASSERT_NO_FATAL_FAILURE(start_again('b'));
    ASSERT_TRUE(modes('a', 'b'));

    // The copy from b resets a, the active unit of the report role: its switch request goes to
    // its mate, which switches the pair over before a goes down.
    copy_resets_the_mate('b', 'a');
    EXPECT_TRUE(has('b', "protection-mode", "active"));
    EXPECT_TRUE(has('b', "latest-switch-reason", "MANUAL_SWITCH_CAUSE"));
    ASSERT_NO_FATAL_FAILURE(start_again('a'));
    EXPECT_TRUE(modes('b', 'a'));
}

}  // namespace
