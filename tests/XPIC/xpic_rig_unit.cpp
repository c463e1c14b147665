// XPIC across a radio link on four units (sim/xpic-rig): two shelves whose slot pairs run
// XPIC, joined by the radio links near1-far1 and near2-far2. The steps share the one rig and
// follow each other: the status messages on both paths, the command's messages, a short
// frame, the slave's loss of preamble and its recovery, the backplane channel, the
// insufficient-configuration check, a flood while the slave is frozen, and the slave's warm
// start without its master.
#include "support/test_support.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace {

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

// The 16-byte message after SAP 4 as the joined link's "rx" shows it, without its number.
std::string frame(uint32_t type, uint32_t channel, uint32_t status)
{
    char hex[40];
    std::snprintf(hex, sizeof hex, "CL 04%08x%08x%08x", type, channel, status);
    return hex;
}

class XpicRig : public ::testing::Test {
protected:
    static std::string dir;

    // The time scale keeps the engine's protocol times above what a loaded machine takes to
    // carry a message: a slave's reports to its master and the master's reads of its slave
    // give up after one engine second, and a lost report is not sent again (the master then
    // keeps the slave's outdoor unit as down); the outdoor-unit link gives up after 15 to 16
    // engine seconds without an acknowledgement. At 0.1 those were 0.1 s and 1.5 s of wall
    // time; acknowledgements on the outdoor-unit link took up to 1.1 s on a busy machine.
    static constexpr double SCALE = 0.25;
    static std::vector<std::string> env(double scale = SCALE)
    {
        return {"QOMD_BUILD_DIR=" + test_build_dir(), "QOMD_TIME_SCALE=" + std::to_string(scale)};
    }

    static void SetUpTestSuite()
    {
        dir = test_make_dir("xpic-rig");
        std::string out;
        int rc = test_run({test_source_dir() + "/sim/xpic-rig", "up", dir}, &out, env());
        if (rc != 0)  // what each unit answered last, and the start-up lines of its engine
            for (const char *u : {"near1", "near2", "far1", "far2"})
                out += std::string("\n-- ") + u + ":\n" + test_read_file(dir + "/" + u + "/sim/xpic-rig.out") +
                       test_read_file(dir + "/" + u + "/var/log/qomd.log").substr(0, 3000);
        ASSERT_EQ(0, rc) << out;
    }

    static void TearDownTestSuite()
    {
        std::string out;
        test_run({test_source_dir() + "/sim/xpic-rig", "down", dir}, &out, env());
        test_remove_tree(dir);
    }

    static std::string cli(const char *unit, const std::string &lines)
    {
        std::string root = dir + "/" + unit, file = root + "/xpic-test.cli", out;
        test_write_file(file, lines);
        test_run({test_build_dir() + "/src/vrexsh", "-l", "-s", file}, &out, {"QOMD_ROOT=" + root, "TZ=UTC"});
        return out;
    }
    static std::string get(const char *unit, const std::string &param)
    {
        return cli(unit, "cd /radio/xpic\nget " + param + "\n");
    }
    static std::string events(const char *unit)
    {
        return cli(unit, "cd /management/mng-services/event-service/event-log\nshow\n");
    }
    // On a time-out the unit's XPIC status and its outdoor-unit link go to the test's output.
    static bool state_is(const char *unit, const std::string &state, int ms = 60000)
    {
        if (test_wait_for([&] { return has(get(unit, "debug-current-state"), state); }, ms))
            return true;
        std::fprintf(stderr, "%s not in %s:\n%s", unit, state.c_str(),
                     cli(unit, "cd /radio/xpic\nshow-xsm-status\ncd /radio/rfu\nget communication-status\n"
                               "cd /radio/rfu/rfu-co\nshow-statisics\n").c_str());
        return false;
    }
    // A master settles in XPIC IDLE once its slave reports to it. A slave reports nothing while
    // in SLAVE INIT, so on a busy machine the master's sync request and the slave's outdoor-unit
    // report can both fall into that state: the slave is asked to report again, as an operator
    // would, each 15 s the master still runs its own channel alone.
    static bool master_idle(const char *master, const char *slave, int ms = 60000)
    {
        for (int waited = 0; waited < ms; waited += 15000) {
            if (test_wait_for([&] { return has(get(master, "debug-current-state"), "xsm-state-xpic-idle"); },
                              std::min(15000, ms - waited)))
                return true;
            if (has(get(master, "debug-current-state"), "xsm-state-xpic-single-channel"))
                cli(slave, "cd /radio/xpic\nrequest-slave-sync\n");
        }
        return state_is(master, "xsm-state-xpic-idle", 1000);
    }
    // The XPIC frames the radio link of near1 or near2 carried since the last look, a line
    // each ("A": from the near unit, "B": from the far one).
    static std::string rx(const char *near)
    {
        std::istringstream in(test_sim_ask(dir + "/" + near + "/sim/remote.ctl", "rx", true));
        std::string out;
        for (std::string l; std::getline(in, l);)
            if (has(l, " CL 04"))
                out += l + "\n";
        return out;
    }
    // Waits until the link carried every one of the texts (collected across looks).
    static bool carried(const char *near, const std::vector<std::string> &texts, std::string *seen, int ms = 30000)
    {
        return test_wait_for(
            [&] {
                *seen += rx(near);
                for (const std::string &t : texts)
                    if (!has(*seen, t))
                        return false;
                return true;
            },
            ms);
    }
    static std::string log(const char *unit) { return test_read_file(dir + "/" + unit + "/var/log/qomd.log"); }
    static int unit_cmd(const char *what, const char *unit, double scale = SCALE)
    {
        std::string out;
        return test_run({test_source_dir() + "/sim/unit", what, dir + "/" + unit}, &out, env(scale));
    }
    static pid_t pid_of(const char *unit)
    {
        return pid_t(std::stol("0" + test_read_file(dir + "/" + unit + "/var/run/qomd.pid")));
    }
    // How long ago the process began (its fork, so before anything its program did), to the
    // kernel's clock tick; negative when it cannot be read.
    static double age_of(pid_t pid)
    {
        std::string start = test_proc_stat_field(pid, 22);  // in clock ticks since boot
        timespec now{};
        if (start.empty() || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
            return -1;
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9 - std::stod(start) / double(sysconf(_SC_CLK_TCK));
    }
};
std::string XpicRig::dir;

TEST_F(XpicRig, MastersSlavesAndTheirMessagesAcrossTheRadioLinks)
{
    // Roles by slot; the master's mate is the shelf's slot 2, reached as remote unit 7.
    EXPECT_TRUE(has(get("near1", "xsm-mode"), "xsm-master-1"));
    EXPECT_TRUE(has(get("near1", "xpic-mate-ip-address"), "192.0.2.2"));
    EXPECT_TRUE(has(get("near2", "xsm-mode"), "xsm-slave-0"));
    EXPECT_TRUE(test_wait_for(
        [&] { return has(cli("near1", "cd /platform/shelf-manager/remote-vrex\nshow\n"), "MATE       XPIC            up      up"); },
        60000));
    // Both masters settle in XPIC IDLE and send status 7 each second: the master's own on
    // channel 1 over its link, its slave's copy on channel 0 over the slave's link.
    EXPECT_TRUE(master_idle("near1", "near2"));
    EXPECT_TRUE(master_idle("far1", "far2"));
    EXPECT_TRUE(state_is("near2", "xsm-state-slave"));
    std::string seen1, seen2;
    EXPECT_TRUE(carried("near1", {"A " + frame(0, 1, 7), "B " + frame(0, 1, 7)}, &seen1)) << seen1;
    EXPECT_TRUE(carried("near2", {"A " + frame(0, 0, 7), "B " + frame(0, 0, 7)}, &seen2)) << seen2;
    // A master that has just settled holds the far end's messages off for a while (its block
    // timer): the status it took last may still be one from before.
    std::string status;
    EXPECT_TRUE(test_wait_for([&] {
        status = cli("far1", "cd /radio/xpic\nshow-xsm-status\n");
        return has(status, "Last Remote Status Recieved: 111");
    })) << status;

    // The command's range, and its message on both paths with one number.
    rx("near1"), rx("near2");
    std::string out = cli("near1", "cd /radio/xpic\nsend-remote-msg remote-msg 8\n");
    EXPECT_TRUE(has(out, "MsgStatus out of range 8 (0 to 7)")) << out;
    cli("near1", "cd /radio/xpic\nsend-remote-msg remote-msg 5\n");
    seen1.clear(), seen2.clear();
    ASSERT_TRUE(carried("near1", {"A " + frame(0, 1, 5)}, &seen1)) << seen1;
    ASSERT_TRUE(carried("near2", {"A " + frame(0, 0, 5)}, &seen2)) << seen2;
    std::string head = "A " + frame(0, 1, 5);
    std::string num = seen1.substr(seen1.find(head) + head.size(), 8);
    EXPECT_TRUE(has(seen2, "A " + frame(0, 0, 5) + num + "\n")) << num << "\n" << seen2;
    for (const std::string &eight : {frame(0, 1, 8), frame(0, 0, 8)})
        EXPECT_FALSE(has(seen1 + seen2, eight)) << "status 8 was sent";

    // A frame of 10 bytes on SAP 4 reaches the master and goes no further than a log line.
    EXPECT_TRUE(has(test_sim_ask(dir + "/near1/sim/remote.ctl", "send-a 0400000000000000010000"), "ok"));
    EXPECT_TRUE(test_wait_for([&] { return has(log("near1"), "short message of 10 bytes dropped"); }, 30000));

    // The slave's modem loses its preamble: the master's recovery starts on the slave channel,
    // tells the far end status 5 in recovery messages and mutes and un-mutes the slave's
    // transmitter in turn; disabling the recovery there leaves XRSM DISABLED and status 7.
    cli("near1", "cd /radio/xpic\nset events-enable enable\n");
    ASSERT_TRUE(state_is("near1", "xsm-state-xpic-idle"));
    std::string reg;
    ASSERT_EQ(0, test_run({test_build_dir() + "/sim/sim-reg", dir + "/near2", "set", "radio", "24", "0", "0x80"}, &reg));
    EXPECT_TRUE(state_is("near1", "xsm-state-xrsm-recovery", 30000));
    seen1.clear();
    EXPECT_TRUE(carried("near1", {"A " + frame(1, 1, 5)}, &seen1)) << seen1;
    EXPECT_TRUE(test_wait_for([&] { return has(events("near1"), "Remote Tx Mute (Try #2)"); }, 60000)) << events("near1");
    std::string ev = events("near1");
    EXPECT_TRUE(has(ev, "XPIC Recovery started on slave-channel Radio  \n")) << ev;
    EXPECT_TRUE(has(ev, "Remote Tx Un-mute (Try #1) was set by XPIC Recovery on slave-channel Radio")) << ev;
    cli("near1", "cd /radio/xpic\nset xrsm-cfg-enable disable\n");
    EXPECT_TRUE(state_is("near1", "xsm-state-xrsm-disabled", 30000));
    rx("near1");
    seen1.clear();
    EXPECT_TRUE(carried("near1", {"A " + frame(0, 1, 7)}, &seen1)) << seen1;
    ASSERT_EQ(0, test_run({test_build_dir() + "/sim/sim-reg", dir + "/near2", "set", "radio", "24", "0x80", "0x80"}, &reg));
    cli("near1", "cd /radio/xpic\nset xrsm-cfg-enable enable\nset events-enable disable\n");

    // The backplane channel fails: the master loses its slave and runs its own channel
    // alone until the channel comes back.
    const std::string channel = dir + "/near1/sim/prot-pair.ctl";
    EXPECT_TRUE(state_is("near1", "xsm-state-xpic-idle"));
    EXPECT_TRUE(has(test_sim_ask(channel, "channel fail"), "ok"));
    EXPECT_TRUE(state_is("near1", "xsm-state-xpic-single-channel", 30000));
    EXPECT_TRUE(has(test_sim_ask(channel, "channel ok"), "ok"));
    EXPECT_TRUE(master_idle("near1", "near2"));

    // The slave runs another XPIC script: the master raises the alarm and says "20". The
    // master's first check of the configuration comes 25 ticks after its start, the next
    // each 5: here, late in the run, the alarm follows within a check or two.
    ASSERT_TRUE(has(cli("near2", "cd /radio/mrmc\nset mrmc-script 16\nget mrmc-script\n"), "XPIC_ACM_60Mbps"));
    EXPECT_TRUE(test_wait_for([&] { return has(get("near1", "insufficient-config-for-xpic"), "raised"); }, 30000));
    EXPECT_TRUE(test_wait_for([&] { return has(events("near1"), " 20 \n"); }, 30000))
        << events("near1");
    ASSERT_TRUE(has(cli("near2", "cd /radio/mrmc\nset mrmc-script 10\nget mrmc-script\n"), "XPIC_ACM_40Mbps"));
    EXPECT_TRUE(test_wait_for([&] { return has(get("near1", "insufficient-config-for-xpic"), "cleared"); }, 30000));

    // The slave's daemon frozen: the master's remote reads wait out their time. Quick events
    // meanwhile block no engine thread and the master keeps serving: the sets either all
    // go through, or one finds the queue full, fails and the event is dropped with a log
    // line (which of the two depends on the machine's speed).
    pid_t slave = pid_of("near2");
    ASSERT_GT(slave, 0);
    ASSERT_EQ(0, kill(slave, SIGSTOP));
    std::string flood = "cd /radio/xpic\n";
    for (int i = 0; i < 70; i++)
        flood += "set debug-last-event xsm-update\n";
    out = cli("near1", flood);
    EXPECT_TRUE(has(out, "71: set debug-last-event") || has(log("near1"), "queue full, event")) << out;
    EXPECT_TRUE(has(get("near1", "xsm-mode"), "xsm-master-1"));
    ASSERT_EQ(0, kill(slave, SIGCONT));
    EXPECT_TRUE(has(get("near2", "xsm-mode"), "xsm-slave-0"));

    // The slave starts warm while its master is gone (its unit down, the backplane channel
    // with it): XPIC enabled without a master on the 121st tick after the warm enable, then
    // status 6 each second to its far end. Alone, the slave waits on no peer's answer (its
    // status goes out on the radio link unacknowledged, and its outdoor unit's state is only
    // kept for a report to a master): its clock runs five times as fast as the rig's, so that
    // the 121 ticks take 6 s of wall time and not 30.
    constexpr double ALONE = 0.05;
    ASSERT_EQ(0, unit_cmd("down", "near1"));
    EXPECT_TRUE(has(test_sim_ask(channel, "channel fail"), "ok"));
    ASSERT_EQ(0, unit_cmd("down", "near2"));
    rx("near2");
    ASSERT_EQ(0, unit_cmd("up", "near2", ALONE));
    EXPECT_TRUE(state_is("near2", "xsm-state-xpic-enabled-no-master", 120000));
    // 121 one-second ticks at the slave's time scale: at least that long since its daemon's
    // process began, which comes before the warm enable that starts the count (timed from the
    // process, not from the start command, the bound leaves out the start of the unit's peers).
    EXPECT_GE(age_of(pid_of("near2")), 121 * ALONE);
    seen2.clear();
    EXPECT_TRUE(carried("near2", {"A " + frame(0, 0, 6)}, &seen2)) << seen2;
}

}  // namespace
