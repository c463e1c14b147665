// The board's supervision on units of their own: the temperature read once a minute and
// alarmed outside its band (on a unit of a faster clock), the low input voltage of a board
// whose threshold differs, hardware-failure bits and fans of a board with fans, the shelf's
// LVDS counters raising and clearing their alarms; the front-panel LEDs at start-up and in
// the LED test; the operator's cold reset, which restarts the unit; and fan lines that fail.
// The cases that share one default board are in idc_board_sensors_test.cpp.
#include "idc_board_health.h"

#include "hw/hw_sim.h"
#include "support/default_trails.h"
#include "support/test_support.h"
#include "support/unit_params.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace {

using namespace idc_health;

struct HealthOwnUnit : ::testing::Test {
    TestUnit unit{"health"};
    UnitParams p;

    void SetUp() override { setenv("QOMD_TIME_SCALE", "0.1", 1); }
    void TearDown() override { unsetenv("QOMD_TIME_SCALE"); }

    void start(const std::string &board) { idc_health::start(board, unit, p); }
    void fpga(uint32_t addr, uint16_t value) { idc_health::fpga(unit, addr, value); }
    void aux(uint32_t reg, uint16_t value) { idc_health::aux(unit, reg, value); }
    int led(int n) { return idc_health::led(unit, n); }
    bool logged(const std::string &line, size_t from, int timeout_ms = 10000)
    {
        return idc_health::logged(unit, line, from, timeout_ms);
    }
};

// A faster clock than the others': the test waits for five readings a minute apart.
TEST_F(HealthOwnUnit, TemperatureIsReadOnceAMinuteAndAlarmedOutsideItsBand)
{
    setenv("QOMD_TIME_SCALE", "0.02", 1);
    constexpr int ENGINE_MINUTE_MS = 60 * 20 + 9000;  // 60 engine seconds at this scale, and slack
    start(test_board({}));
    EXPECT_EQ(p.get(IDC + "temperature"), "25C");

    aux(9, 24);
    ASSERT_TRUE(p.becomes(IDC + "temperature", "125C", ENGINE_MINUTE_MS));
    EXPECT_EQ(p.get(IDC + "extreme-temperature"), "raised");
    EXPECT_TRUE(test_wait_for([&] { return led(2) == LED_RED; }));
    ASSERT_TRUE(p.set(IDC + "measurement-system", "inch-ft"));
    EXPECT_EQ(p.get(IDC + "temperature"), "257F");
    EXPECT_EQ(p.get(IDC + "temperature-formatted"), "257");
    ASSERT_TRUE(p.set(IDC + "measurement-system", "metric"));
    EXPECT_EQ(p.get(IDC + "temperature-formatted"), "125");

    // Between the raise and the clear bands the alarm stays as it is.
    struct {
        uint16_t code;
        const char *temperature, *alarm;
        int led;
    } steps[] = {{75, "73C", "raised", LED_RED}, {78, "71C", "cleared", LED_GREEN}, {249, "-40C", "raised", LED_RED}};
    for (const auto &s : steps) {
        SCOPED_TRACE(s.temperature);
        aux(9, s.code);
        ASSERT_TRUE(p.becomes(IDC + "temperature", s.temperature, ENGINE_MINUTE_MS));
        EXPECT_EQ(p.get(IDC + "extreme-temperature"), s.alarm);
        EXPECT_TRUE(test_wait_for([&] { return led(2) == s.led; }));
    }

    // A code outside the table is refused and changes nothing.
    size_t from = unit.log().size();
    aux(9, 250);
    EXPECT_TRUE(logged("Temperature handler: illegal value read from the FPGA: 0xfa", from, ENGINE_MINUTE_MS));
    EXPECT_EQ(p.get(IDC + "temperature"), "-40C");
}

// The board of sub-type 6 has a lower threshold (the default board's: HealthUnit).
TEST_F(HealthOwnUnit, LowInputVoltageThresholdOfABoardOfSubTypeSix)
{
    start(test_board({{"board-sub-type", "6"}}));
    check_voltage_steps(unit, p,
                        {{120, "41", "cleared", ""},
                         {56, "19", "raised", "LOW_INPUT_VOLTAGE_ALARM Raise: curr voltage=19"},
                         {60, "20", "raised", ""},
                         {62, "21", "cleared", "LOW_INPUT_VOLTAGE_ALARM Cleared: curr voltage=21"}});
}

TEST_F(HealthOwnUnit, HardwareFailureBitsAndFansRaiseTheirAlarms)
{
    start(test_board({{"hw-feature", "0x20"}}));
    EXPECT_EQ(p.get(IDC + "fan-failure"), "cleared");  // a new board's fans run
    EXPECT_EQ(p.get(IDC + "general-hardware-failure"), "cleared");

    fpga(4, 0x06);
    ASSERT_TRUE(p.becomes(IDC + "general-hardware-failure", "raised"));
    EXPECT_TRUE(test_wait_for([&] { return current_alarms(unit).find("General hardware failure (2)") != std::string::npos; }));
    fpga(4, 0);
    EXPECT_TRUE(p.becomes(IDC + "general-hardware-failure", "cleared"));

    for (const char *line : {"15", "16"}) {
        SCOPED_TRACE(line);
        tool("sim-gpio", {"set", line, "1"}, unit);
        EXPECT_TRUE(p.becomes(IDC + "fan-failure", "raised"));
        tool("sim-gpio", {"set", line, "0"}, unit);
        EXPECT_TRUE(p.becomes(IDC + "fan-failure", "cleared"));
    }
}

// ---------------------------------------------------------------------------------------
// LEDs

struct LedRequest {
    long long ms;
    int led;
    std::string request;
};

std::vector<LedRequest> led_log(const TestUnit &u, size_t from)
{
    std::istringstream in(test_read_file(u.path("/sim/led.log")).substr(from));
    std::vector<LedRequest> out;
    LedRequest r;
    while (in >> r.ms >> r.led >> r.request)
        out.push_back(r);
    return out;
}

TEST_F(HealthOwnUnit, StartUpDrivesTheFrontPanelAndTheLedTestRunsEveryColour)
{
    start(test_board({}));
    // Without them, within the start-up soak: the default trails' E1/T1 ports would raise
    // their loss of signal, and the alarm LED would change in the middle of the LED test.
    ASSERT_TRUE(test_drop_default_trails(unit));
    // Every LED was driven at start and shows its alarms' colour now: none, green. The
    // protection LED (4) shows the protection state instead: gray (off) while it is disabled.
    for (int n = 1; n <= 5; n++) {
        EXPECT_TRUE(test_wait_for([&] { return led(n) == (n == 4 ? LED_OFF : LED_GREEN); })) << n;
        bool driven = false;
        for (const LedRequest &r : led_log(unit, 0))
            driven = driven || r.led == n;
        EXPECT_TRUE(driven) << n;
    }

    size_t from = test_read_file(unit.path("/sim/led.log")).size();
    unit.shell("cd /platform/idc-board\nset-all-leds-color\n");
    std::vector<std::pair<int, std::string>> want;
    auto all = [&](int last, const char *request) {
        for (int n = 0; n <= last; n++)
            want.push_back({n, request});
    };
    all(6, "single-on");
    for (const char *color : {"green", "red", "yellow", "off"})
        all(5, color);
    all(6, "single-off");
    // Other writers drive LEDs meanwhile: the far-end module refreshes the remote LED (5)
    // every second, the PDH port group's LED (0) follows the ports (late on a loaded unit),
    // and a request the start-up made can reach the log after `from` was read. The command's
    // requests are found in order among them.
    std::vector<LedRequest> got;
    for (const LedRequest &r : led_log(unit, from))
        if (got.size() < want.size() && r.led == want[got.size()].first && r.request == want[got.size()].second)
            got.push_back(r);
    ASSERT_EQ(got.size(), want.size()) << test_read_file(unit.path("/sim/led.log")).substr(from);
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(got[i].led, want[i].first) << i;
        EXPECT_EQ(got[i].request, want[i].second) << i;
    }
    // The colours follow each other a second apart (engine time).
    for (size_t block = 1; block < 4; block++) {
        long long gap = got[7 + block * 6].ms - got[7 + (block - 1) * 6].ms;
        EXPECT_GE(gap, 950) << block;
    }
}

// ---------------------------------------------------------------------------------------
// Resets

bool process_gone(const TestUnit &u)
{
    std::string pid = test_read_file(u.path("/var/run/qomd.pid"));
    std::string stat = test_read_file("/proc/" + std::to_string(std::atoi(pid.c_str())) + "/stat");
    size_t end = stat.rfind(')');
    return stat.empty() || (end != std::string::npos && stat.compare(end + 2, 1, "Z") == 0);
}

TEST_F(HealthOwnUnit, TheOperatorsColdResetRestartsTheUnit)
{
    start(test_board({}));
    std::string out = unit.shell("cd /platform/idc-board\nreset-idc-hw\n", nullptr, "yes\n");
    EXPECT_NE(out.find("\n HW Reset ...\n"), std::string::npos) << out;
    HW_SIM_REG code{};
    ASSERT_EQ(hw_sim_reg_get(unit.root, "/dev/fpga", 0, 10, &code), 0);
    EXPECT_EQ(code.value & 0x3F, 23);  // bits 6 and 7 are the bridge's

    // 7 engine seconds later the board's devices are reset and the machine restarts: here the
    // restart is recorded and the daemon ends.
    EXPECT_TRUE(test_wait_for([&] { return process_gone(unit); }, 20000));
    EXPECT_EQ(test_read_file(unit.path("/var/log/machine_commands")).find("reboot\nsys_reboot\t0x01234567\n") !=
                  std::string::npos,
              true);
    EXPECT_NE(unit.log().find("Reset2 (0)"), std::string::npos);
    // A unit without a protection mate resets with no switch.
    EXPECT_EQ(unit.log().find("INVOKE MANUAL SWITCH"), std::string::npos);

    ASSERT_EQ(unit.up(), 0);
    EXPECT_NE(unit.log().find("cold reset event (0x17)"), std::string::npos);
    EXPECT_TRUE(test_wait_for([&] {
        return unit.shell("cd /management/mng-services/event-service/event-log\nshow\n").find("Cold reset") !=
               std::string::npos;
    }));
}

// ---------------------------------------------------------------------------------------
// The shelf's LVDS counters

TEST_F(HealthOwnUnit, LvdsAlarmsFollowTheBoardsRoleInTheShelf)
{
    // A main board (slot 1) and an extension (slot 3) side by side.
    TestUnit main_unit{"lvds-main"};
    UnitParams main_p;
    idc_health::start(test_board({{"slotid", "24"}}), main_unit, main_p);
    start(test_board({{"slotid", "20"}}));
    ASSERT_EQ(p.get(IDC + "xc-role"), "extension");

    // Which alarm each board offers: the other is inhibited.
    EXPECT_TRUE(inhibited(unit, "lvds-backplane-error-main"));
    EXPECT_FALSE(inhibited(unit, "lvds-backplane-error-extn"));
    EXPECT_TRUE(inhibited(main_unit, "lvds-backplane-error-extn"));
    EXPECT_FALSE(inhibited(main_unit, "lvds-backplane-error-main"));

    // The extension watches the active main unit's counters (1 and 2 for slot 1); the alarm's
    // text is the slot and a line end.
    const std::string towards_slot_1 = "LVDS backplane error towards the main board in slot 1\n";
    tool("sim-reg", {"lvds", "1", "5"}, unit);
    ASSERT_TRUE(p.becomes(IDC + "lvds-backplane-error-extn", "raised"));
    EXPECT_TRUE(test_wait_for([&] { return current_alarms(unit).find(towards_slot_1) != std::string::npos; }))
        << current_alarms(unit);
    EXPECT_EQ(tool("sim-reg", {"lvds", "1"}, unit), "5\n");
    tool("sim-reg", {"lvds", "1", "0"}, unit);
    tool("sim-reg", {"lvds", "2", "1"}, unit);
    EXPECT_TRUE(test_wait_for([&] { return current_alarms(unit).find(towards_slot_1) != std::string::npos; }));
    tool("sim-reg", {"lvds", "2", "0"}, unit);
    EXPECT_TRUE(p.becomes(IDC + "lvds-backplane-error-extn", "cleared"));
    main_unit.down();
}

// A shelf board's supervision keeps the remote engine daemon running without holding up its
// ticks: a daemon that ends is started again, and while its program is not installed the
// ticks go on and the absence is logged once.
TEST_F(HealthOwnUnit, TheRemoteEngineDaemonIsStartedAgainAndItsAbsenceHoldsUpNoTick)
{
    // A stand-in daemon: it notes its pid and waits under the daemon's name.
    const std::string program = unit.path("/usr/local/sbin/farlinkd"), pids = unit.path("/var/run/standin.pids");
    const std::string standin = "#!/bin/bash\necho $$ >> \"$QOMD_ROOT/var/run/standin.pids\"\n"
                                "exec -a /usr/local/sbin/farlinkd sleep 3600\n";
    ASSERT_EQ(test_run({"mkdir", "-p", unit.path("/usr/local/sbin"), unit.path("/var/run")}, nullptr), 0);
    test_write_file(program, standin);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    auto started = [&] {
        std::vector<pid_t> out;
        std::istringstream in(test_read_file(pids));
        for (long pid; in >> pid;)
            out.push_back(pid_t(pid));
        return out;
    };
    auto ticks = [&] { return std::strtoul(p.get(IDC + "system-up-time").c_str(), nullptr, 10) / 100; };
    // A supervision (every tenth tick) after it started, the unit has seen it running.
    auto seen = [&](size_t n) {
        if (!test_wait_for([&] { return started().size() == n; }))
            return false;
        unsigned long now = ticks();
        return test_wait_for([&] { return ticks() >= now + 11; });
    };
    start(test_board({{"slotid", "20"}}));
    ASSERT_TRUE(seen(1)) << unit.log();

    // Ended, it is started again.
    kill(started()[0], SIGKILL);
    ASSERT_TRUE(seen(2)) << unit.log();

    // Not installed: two supervisions go by at the ticks' pace.
    ASSERT_EQ(unlink(program.c_str()), 0);
    kill(started()[1], SIGKILL);
    size_t from = unit.log().size();
    const std::string missing = "/usr/local/sbin/farlinkd is not installed";
    ASSERT_TRUE(logged(missing, from, 30000)) << unit.log().substr(from);
    unsigned long first = ticks();
    ASSERT_TRUE(test_wait_for([&] { return ticks() >= first + 20; }));
    std::string log = unit.log().substr(from);
    EXPECT_EQ(log.find(missing), log.rfind(missing)) << log;
    EXPECT_EQ(log.find("compute time for idc-board"), std::string::npos) << log;
    EXPECT_EQ(started().size(), 2u);

    // Installed again, it is started.
    test_write_file(program, standin);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    EXPECT_TRUE(test_wait_for([&] { return started().size() == 3; })) << unit.log().substr(from);
    unit.down();
    for (pid_t pid : started())
        kill(pid, SIGKILL);
}

// ---------------------------------------------------------------------------------------
// Faults

TEST_F(HealthOwnUnit, UnreadableFanLinesEndEachTickBeforeTheLvdsCheck)
{
    start(test_board({{"hw-feature", "0x20"}, {"slotid", "20"}}));
    // Ticks that ended on the unread lines since a point of the log: each logs the fan
    // check's failure once.
    auto ended_ticks = [&](size_t from) {
        std::string log = unit.log();
        size_t n = 0;
        for (size_t at = log.find("- IDC_BOARD_fan_alarm_check -", std::min(from, log.size())); at != std::string::npos;
             at = log.find("- IDC_BOARD_fan_alarm_check -", at + 1))
            n++;
        return n;
    };
    size_t from = unit.log().size();
    tool("sim-reg", {"failing", "/dev/gpio"}, unit);
    // A tick that read the lines before they failed may still reach the counters: the
    // counters change only once a tick has ended on the unread lines, and ticks follow
    // one another.
    ASSERT_TRUE(test_wait_for([&] { return ended_ticks(from) >= 1; })) << unit.log().substr(from);
    from = unit.log().size();
    tool("sim-reg", {"lvds", "1", "5"}, unit);
    // A few ticks go by (the check runs every second one) and the counters are not looked at.
    EXPECT_TRUE(test_wait_for([&] { return ended_ticks(from) >= 4; })) << unit.log().substr(from);
    EXPECT_EQ(p.get(IDC + "lvds-backplane-error-extn"), "cleared");
    tool("sim-reg", {"working", "/dev/gpio"}, unit);
    EXPECT_TRUE(p.becomes(IDC + "lvds-backplane-error-extn", "raised"));
}

}  // namespace
