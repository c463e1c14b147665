// "/platform" on real units: the two power-supply inputs watched on their GPIO lines (and
// not on a board with one input), the unit's settings kept across restarts with the debug
// switches (golden transcript), and the irreversible reset marker through a cold restart.
#include "hw/hw_sim.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/unit_root.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {

const std::string PLATFORM = "/platform/";
const std::string SERVICE = "/management/mng-services/alarm-service";

struct PlatformUnit : ::testing::Test {
    TestUnit unit{"platform"};
    UnitParams p;

    void SetUp() override { setenv("QOMD_TIME_SCALE", "0.1", 1); }  // ticks pass quickly
    void TearDown() override { unsetenv("QOMD_TIME_SCALE"); }
    void start(const std::string &board)
    {
        unit.board(board);
        ASSERT_EQ(unit.up(), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.set(SERVICE + "/global-soak", "0"));
    }
    void restart(const std::string &board)
    {
        // Up means the init-complete code is there: the next start is warm.
        ASSERT_TRUE(test_wait_for([&] {
            HW_SIM_REG r{};
            return hw_sim_reg_get(unit.root, "/dev/fpga", 0, 10, &r) == 0 && (r.value & 0x3F) == 21;
        }));
        ASSERT_EQ(unit.down(), 0);
        start(board);
    }
    // A GPIO line as the board drives it.
    void gpio(int line, int level)
    {
        std::string out;
        ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-gpio", unit.root, "set", std::to_string(line),
                            std::to_string(level)},
                           &out),
                  0)
            << out;
    }
    std::string current_alarms() { return unit.shell("cd " + SERVICE + "/alarm-current\nshow\n"); }
};

// The input's LED, its alarm, and whether the alarm reached the current alarms.
struct Supply {
    const char *led, *alarm, *admin, *text;
    int line;
};
const Supply supplies[] = {
    {"ps1-led", "under-voltage-condition-ps-1", "power-supply-1-alarm-admin", "Under voltage condition in power supply 1",
     20},
    {"ps2-led", "under-voltage-condition-ps-2", "power-supply-2-alarm-admin", "Under voltage condition in power supply 2",
     21},
};

}  // namespace

TEST_F(PlatformUnit, BothPowerSuppliesAreWatchedOnTheirLines)
{
    unit_mkdirs(unit.path("/sim"));
    gpio(20, 0);  // both inputs healthy
    gpio(21, 0);
    start(test_board({{"hw-feature", "0x400"}}));
    for (const Supply &s : supplies) {
        SCOPED_TRACE(s.alarm);
        EXPECT_EQ(p.get(PLATFORM + s.led), "green");
        EXPECT_EQ(p.get(PLATFORM + s.alarm), "cleared");
        // Under-voltage: gray and alarmed while the admin says so, on every tick.
        gpio(s.line, 1);
        EXPECT_TRUE(p.becomes(PLATFORM + s.led, "gray"));
        EXPECT_TRUE(p.becomes(PLATFORM + s.alarm, "raised"));
        EXPECT_TRUE(test_wait_for([&] { return current_alarms().find(s.text) != std::string::npos; }));
        ASSERT_TRUE(p.set(PLATFORM + s.admin, "disable", 1));
        EXPECT_TRUE(p.becomes(PLATFORM + s.alarm, "cleared"));
        EXPECT_EQ(p.get(PLATFORM + s.led), "gray");
        ASSERT_TRUE(p.set(PLATFORM + s.admin, "enable", 1));
        EXPECT_TRUE(p.becomes(PLATFORM + s.alarm, "raised"));
        gpio(s.line, 0);
        EXPECT_TRUE(p.becomes(PLATFORM + s.led, "green"));
        EXPECT_TRUE(p.becomes(PLATFORM + s.alarm, "cleared"));
    }
    // A disabled input stays disabled across a restart.
    ASSERT_TRUE(p.set(PLATFORM + "power-supply-2-alarm-admin", "disable", 1));
    gpio(21, 1);
    restart(test_board({{"hw-feature", "0x400"}}));
    EXPECT_EQ(p.get(PLATFORM + "power-supply-2-alarm-admin"), "disable");
    EXPECT_TRUE(p.becomes(PLATFORM + "ps2-led", "gray"));
    EXPECT_EQ(p.get(PLATFORM + "under-voltage-condition-ps-2"), "cleared");
}

TEST_F(PlatformUnit, ABoardWithOneInputWatchesNeither)
{
    unit_mkdirs(unit.path("/sim"));
    gpio(20, 1);
    gpio(21, 1);
    start(test_board({{"hw-feature", "0"}}));
    // Several ticks go by: an input the board lacks never alarms.
    ASSERT_TRUE(p.set(PLATFORM + "lan-id", "7", 1));
    EXPECT_FALSE(test_wait_for([&] { return p.get(PLATFORM + "ps1-led") != "green"; }, 3000));
    for (const Supply &s : supplies) {
        EXPECT_EQ(p.get(PLATFORM + s.led), "green");
        EXPECT_EQ(p.get(PLATFORM + s.alarm), "cleared");
    }
    EXPECT_EQ(current_alarms().find("Under voltage"), std::string::npos);
}

TEST_F(PlatformUnit, SettingsAndDebugSwitchesAcrossARestart)
{
    start(test_board({}));
    int rc = -1;
    std::string out = unit.shell("cd /platform\n"
                                 "set system-name link-a\n"
                                 "set system-contact-person noc\n"
                                 "set system-location hilltop\n"
                                 "set system-location-bay bay-3\n"
                                 "set system-location-shelf shelf-2\n"
                                 "set longitude n32.1\n"
                                 "set latitude e34.8\n"
                                 "set lan-id 12\n"
                                 "set slot-label left\n"
                                 "set power-supply-1-alarm-admin disable\n"
                                 "set debug-syslog-admin stop\n"
                                 "set debug-syslog-admin off\n"
                                 "set debug-syslog-admin on\n"
                                 "set debug-syslog-admin stop\n"
                                 "set debug-syslog-admin off\n"
                                 "set debug-coredump-admin on\n",
                                 &rc);
    EXPECT_EQ(rc, 0);
    // From "off" straight to "stop" nothing runs; "stop" ends the console printout.
    // The management addresses' interface programs and the management network's kernel
    // settings are recorded beside the platform's own.
    std::string commands, all = test_read_file(unit.path("/var/log/machine_commands"));
    for (size_t at = 0, end; at < all.size(); at = end + 1) {
        end = all.find('\n', at);
        if (end == std::string::npos)
            end = all.size();
        std::string line = all.substr(at, end - at);
        if (line.rfind("ifconfig\t", 0) != 0 && line.rfind("route\t", 0) != 0 && line.rfind("hostname\t", 0) != 0 &&
            line.rfind("sysctl\t", 0) != 0)
            commands += line + "\n";
    }
    EXPECT_EQ(commands, "killall\ttail\n");
    struct stat st;
    EXPECT_NE(stat(unit.path("/etc/SYSLOG_ON").c_str(), &st), 0);
    restart(test_board({}));
    out += unit.shell("cd /platform\nshow\n");
    test_check_golden("platform", out);
}

TEST_F(PlatformUnit, ADebugSwitchLeavesItsFileForTheNextStart)
{
    start(test_board({}));
    ASSERT_TRUE(p.set(PLATFORM + "debug-syslog-admin", "on"));
    struct stat st;
    EXPECT_EQ(stat(unit.path("/etc/SYSLOG_ON").c_str(), &st), 0);
    // Restored at start the value reaches memory only: the file stays as it is.
    restart(test_board({}));
    EXPECT_EQ(p.get(PLATFORM + "debug-syslog-admin"), "on");
    EXPECT_EQ(stat(unit.path("/etc/SYSLOG_ON").c_str(), &st), 0);
    ASSERT_TRUE(p.set(PLATFORM + "debug-syslog-admin", "off"));
    EXPECT_NE(stat(unit.path("/etc/SYSLOG_ON").c_str(), &st), 0);
}

TEST_F(PlatformUnit, AColdRestartEndsTheIrreversibleResetRequirement)
{
    start(test_board({}));
    std::string marker = unit.path("/var/db/reset_alarm.text");
    test_write_file(marker, "system-reset-required");
    restart(test_board({}));  // warm: raised again
    EXPECT_EQ(p.get(PLATFORM + "system-reset-required"), "raised");
    EXPECT_EQ(test_read_file(marker), "system-reset-required");
    ASSERT_EQ(unit.down(), 0);
    ASSERT_EQ(hw_sim_reg_set(unit.root, "/dev/fpga", 0, 10, 24, 0xFFFF), 0);  // the board was reset cold
    start(test_board({}));
    EXPECT_EQ(p.get(PLATFORM + "system-reset-required"), "cleared");
    EXPECT_EQ(test_read_file(marker), "");
}
