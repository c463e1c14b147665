// The board's supervision on real units, driven through the simulated board as its sensors
// would change: temperature, input voltage, hardware-failure bits, fans and the shelf's
// LVDS counters raising and clearing their alarms; the front-panel LEDs at start-up and in
// the LED test; the operator's cold reset, which restarts the unit; and the faults a
// sensor can have without the unit stopping to serve.
#include "hw/hw_sim.h"
#include "support/test_support.h"
#include "support/unit_params.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string IDC = "/platform/idc-board/";
constexpr uint32_t AUX_BASE = 0x120;
constexpr int ENGINE_MINUTE_MS = 60 * 100 + 9000;  // 60 engine seconds at the 0.1 scale, and slack

struct HealthUnit : ::testing::Test {
    TestUnit unit{"health"};
    UnitParams p;

    void SetUp() override { setenv("QOMD_TIME_SCALE", "0.1", 1); }
    void TearDown() override { unsetenv("QOMD_TIME_SCALE"); }

    void start(const std::string &board, TestUnit &u, UnitParams &params)
    {
        u.board(board);
        ASSERT_EQ(u.up(), 0);
        ASSERT_TRUE(params.connect(u));
        // Alarms report at once, without the start-up soak.
        ASSERT_TRUE(params.set("/management/mng-services/alarm-service/global-soak", "0"));
    }
    void start(const std::string &board) { start(board, unit, p); }

    void fpga(uint32_t addr, uint16_t value)
    {
        ASSERT_EQ(hw_sim_reg_set(unit.root, "/dev/fpga", 0, addr, value, 0xFFFF), 0);
    }
    void aux(uint32_t reg, uint16_t value) { fpga(AUX_BASE + reg, value); }
    int led(int n) { return hw_sim_led_get(unit.root, n); }
    std::string tool(const std::string &name, const std::vector<std::string> &args, const TestUnit &u)
    {
        std::vector<std::string> argv = {test_build_dir() + "/sim/" + name, u.root};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(test_run(argv, &out), 0) << out;
        return out;
    }
    std::string current_alarms(const TestUnit &u)
    {
        return u.shell("cd /management/mng-services/alarm-service/alarm-current\nshow\n");
    }
    // Whether the board's alarm is inhibited: it does not apply to this board.
    bool inhibited(const TestUnit &u, const char *alarm)
    {
        std::string info = u.shell(std::string("cd /platform/idc-board\ninfo ") + alarm + "\n");
        EXPECT_NE(info.find("\ninhibit: "), std::string::npos) << info;
        return info.find("\ninhibit: yes\n") != std::string::npos;
    }
    bool logged(const std::string &line, size_t from = 0, int timeout_ms = 10000)
    {
        return test_wait_for([&] { return unit.log().find(line, from) != std::string::npos; }, timeout_ms);
    }
};

// LED states as sim-reg tells them: 1 green, 2 red (hw/hw_sim.h).
constexpr int LED_OFF = 0, LED_GREEN = 1, LED_RED = 2;

TEST_F(HealthUnit, TemperatureIsReadOnceAMinuteAndAlarmedOutsideItsBand)
{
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

TEST_F(HealthUnit, LowInputVoltageHasAThresholdByBoardAndAHysteresis)
{
    struct Step {
        uint16_t code;
        const char *volts, *alarm, *line;  // line: what the step logs, or ""
    };
    struct Board {
        const char *sub_type;
        std::vector<Step> steps;
    } boards[] = {
        {"1",
         {{116, "39", "raised", "LOW_INPUT_VOLTAGE_ALARM Raise: curr voltage=39"},
          {120, "41", "raised", "LOW_INPUT_VOLTAGE_ALARM Raise: curr voltage=41"},
          {123, "42", "raised", ""},
          {126, "43", "cleared", "LOW_INPUT_VOLTAGE_ALARM Cleared: curr voltage=43"}}},
        {"6",
         {{120, "41", "cleared", ""},
          {56, "19", "raised", "LOW_INPUT_VOLTAGE_ALARM Raise: curr voltage=19"},
          {60, "20", "raised", ""},
          {62, "21", "cleared", "LOW_INPUT_VOLTAGE_ALARM Cleared: curr voltage=21"}}},
    };
    bool first = true;
    for (const Board &b : boards) {
        SCOPED_TRACE(std::string("sub-type ") + b.sub_type);
        if (!first) {
            ASSERT_EQ(unit.down(), 0);
        }
        start(test_board({{"board-sub-type", b.sub_type}}));
        if (first) {
            EXPECT_EQ(p.get(IDC + "voltage-input"), "48");  // a new board's supply
        }
        first = false;
        for (const Step &s : b.steps) {
            SCOPED_TRACE(s.volts);
            size_t from = unit.log().size();
            aux(10, s.code);
            ASSERT_TRUE(p.becomes(IDC + "voltage-input", s.volts));
            if (*s.line != '\0') {
                EXPECT_TRUE(logged(s.line, from));
            }
            EXPECT_EQ(p.get(IDC + "low-input-voltage"), s.alarm);
        }
    }
    // A raised alarm is logged again every second while it lasts.
    ASSERT_EQ(unit.down(), 0);
    start(test_board({}));
    size_t from = unit.log().size();
    aux(10, 116);
    EXPECT_TRUE(test_wait_for([&] {
        std::string log = unit.log().substr(from);
        size_t n = 0;
        for (size_t at = log.find("Raise: curr voltage=39"); at != std::string::npos; at = log.find("Raise", at + 1))
            n++;
        return n >= 3;
    }));
}

TEST_F(HealthUnit, HardwareFailureBitsAndFansRaiseTheirAlarms)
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

TEST_F(HealthUnit, UpTimeCountsSecondsInHundredths)
{
    start(test_board({}));
    uint32_t up = 0;
    ASSERT_TRUE(test_wait_for([&] {
        up = uint32_t(std::strtoul(p.get(IDC + "system-up-time").c_str(), nullptr, 10));
        return up >= 1000;
    }));
    EXPECT_EQ(up % 100, 0u);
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

TEST_F(HealthUnit, StartUpDrivesTheFrontPanelAndTheLedTestRunsEveryColour)
{
    start(test_board({}));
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
    // The far-end module refreshes the remote LED (5) every second: a request of LED 5 that
    // does not follow the same request of LED 4 is that refresh, not the test's. A request the
    // start-up made can reach the log after `from` was read: the command's begin with LED 0's.
    std::vector<LedRequest> got;
    for (const LedRequest &r : led_log(unit, from)) {
        if (got.empty() && (r.led != 0 || r.request != "single-on"))
            continue;
        if (r.led != 5 || (got.back().led == 4 && got.back().request == r.request))
            got.push_back(r);
    }
    std::vector<std::pair<int, std::string>> want;
    auto all = [&](int last, const char *request) {
        for (int n = 0; n <= last; n++)
            want.push_back({n, request});
    };
    all(6, "single-on");
    for (const char *color : {"green", "red", "yellow", "off"})
        all(5, color);
    all(6, "single-off");
    ASSERT_EQ(got.size(), want.size()) << test_read_file(unit.path("/sim/led.log")).substr(from);
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(got[i].led, want[i].first) << i;
        EXPECT_EQ(got[i].request, want[i].second) << i;
    }
    // The colours follow each other a second apart (engine time).
    for (size_t block = 1; block < 4; block++) {
        long long gap = got[7 + block * 6].ms - got[7 + (block - 1) * 6].ms;
        EXPECT_GE(gap, 950) << block;
        EXPECT_LT(gap, 3000) << block;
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

TEST_F(HealthUnit, TheOperatorsColdResetRestartsTheUnit)
{
    start(test_board({}));
    std::string out = unit.shell("cd /platform/idc-board\nreset-idc-hw\n");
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

    ASSERT_EQ(unit.up(), 0);
    EXPECT_NE(unit.log().find("cold reset event (0x17)"), std::string::npos);
    EXPECT_TRUE(test_wait_for([&] {
        return unit.shell("cd /management/mng-services/event-service/event-log\nshow\n").find("Cold reset") !=
               std::string::npos;
    }));
}

// ---------------------------------------------------------------------------------------
// The shelf's LVDS counters

TEST_F(HealthUnit, LvdsAlarmsFollowTheBoardsRoleInTheShelf)
{
    // A main board (slot 1) and an extension (slot 3) side by side.
    TestUnit main_unit{"lvds-main"};
    UnitParams main_p;
    start(test_board({{"slotid", "24"}}), main_unit, main_p);
    start(test_board({{"slotid", "20"}}));
    ASSERT_EQ(p.get(IDC + "xc-role"), "extension");

    // Which alarm each board offers: the other is inhibited.
    EXPECT_TRUE(inhibited(unit, "lvds-backplane-error-main"));
    EXPECT_FALSE(inhibited(unit, "lvds-backplane-error-extn"));
    EXPECT_TRUE(inhibited(main_unit, "lvds-backplane-error-extn"));
    EXPECT_FALSE(inhibited(main_unit, "lvds-backplane-error-main"));

    // The extension watches the active main unit's counters (1 and 2 for slot 1).
    tool("sim-reg", {"lvds", "1", "5"}, unit);
    ASSERT_TRUE(p.becomes(IDC + "lvds-backplane-error-extn", "raised"));
    EXPECT_TRUE(test_wait_for([&] { return current_alarms(unit).find("(slot 1)") != std::string::npos; }));
    EXPECT_EQ(tool("sim-reg", {"lvds", "1"}, unit), "5\n");
    tool("sim-reg", {"lvds", "1", "0"}, unit);
    tool("sim-reg", {"lvds", "2", "1"}, unit);
    EXPECT_TRUE(test_wait_for([&] { return current_alarms(unit).find("(slot 1)") != std::string::npos; }));
    tool("sim-reg", {"lvds", "2", "0"}, unit);
    EXPECT_TRUE(p.becomes(IDC + "lvds-backplane-error-extn", "cleared"));
    main_unit.down();
}

TEST_F(HealthUnit, AStandAloneBoardHasNoBackplaneAlarms)
{
    start(test_board({}));
    EXPECT_TRUE(inhibited(unit, "lvds-backplane-error-main"));
    EXPECT_TRUE(inhibited(unit, "lvds-backplane-error-extn"));
    EXPECT_FALSE(inhibited(unit, "lvds-db-error"));
}

// ---------------------------------------------------------------------------------------
// Faults

TEST_F(HealthUnit, AFailingSensorLeavesItsValueAndTheRestGoesOn)
{
    start(test_board({}));
    ASSERT_EQ(hw_sim_reg_fault(unit.root, "/dev/fpga", 0, AUX_BASE + 9, HW_SIM_FAIL_READ), 0);
    size_t from = unit.log().size();
    aux(9, 24);
    EXPECT_TRUE(logged("HW_API_COMMON_get_temperature", from, ENGINE_MINUTE_MS));
    EXPECT_EQ(p.get(IDC + "temperature"), "25C");
    aux(10, 126);
    EXPECT_TRUE(p.becomes(IDC + "voltage-input", "43"));
}

TEST_F(HealthUnit, UnreadableFanLinesEndEachTickBeforeTheLvdsCheck)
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
