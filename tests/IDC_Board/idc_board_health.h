// What the board's supervision tests do to a unit: start it with a board description,
// change its sensors through the simulated board, and read its alarms back.
#pragma once

#include "hw/hw_sim.h"
#include "support/test_support.h"
#include "support/unit_params.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace idc_health {

inline const std::string IDC = "/platform/idc-board/";
constexpr uint32_t AUX_BASE = 0x120;
// The auxiliary registers' codes of a healthy board (sim/unit): 25 degrees and 48 V.
constexpr uint16_t TEMPERATURE_25C = 169, VOLTAGE_48V = 141;

// LED states as sim-reg tells them: 1 green, 2 red (hw/hw_sim.h).
constexpr int LED_OFF = 0, LED_GREEN = 1, LED_RED = 2;

inline void start(const std::string &board, TestUnit &u, UnitParams &params, const std::vector<std::string> &env = {})
{
    u.board(board);
    ASSERT_EQ(u.up(env), 0);
    ASSERT_TRUE(params.connect(u));
    // Alarms report at once, without the start-up soak.
    ASSERT_TRUE(params.set("/management/mng-services/alarm-service/global-soak", "0"));
}

inline void fpga(const TestUnit &u, uint32_t addr, uint16_t value)
{
    ASSERT_EQ(hw_sim_reg_set(u.root, "/dev/fpga", 0, addr, value, 0xFFFF), 0);
}
inline void aux(const TestUnit &u, uint32_t reg, uint16_t value) { fpga(u, AUX_BASE + reg, value); }
inline int led(const TestUnit &u, int n) { return hw_sim_led_get(u.root, n); }

// Runs a simulator tool of the build on the unit's root; its output.
inline std::string tool(const std::string &name, const std::vector<std::string> &args, const TestUnit &u)
{
    std::vector<std::string> argv = {test_build_dir() + "/sim/" + name, u.root};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    EXPECT_EQ(test_run(argv, &out), 0) << out;
    return out;
}

inline std::string current_alarms(const TestUnit &u)
{
    return u.shell("cd /management/mng-services/alarm-service/alarm-current\nshow\n");
}

// Whether the board's alarm is inhibited: it does not apply to this board.
inline bool inhibited(const TestUnit &u, const char *alarm)
{
    std::string info = u.shell(std::string("cd /platform/idc-board\ninfo ") + alarm + "\n");
    EXPECT_NE(info.find("\ninhibit: "), std::string::npos) << info;
    return info.find("\ninhibit: yes\n") != std::string::npos;
}

// Whether the unit's log has the line after its first `from` bytes (now or within timeout_ms).
inline bool logged(const TestUnit &u, const std::string &line, size_t from, int timeout_ms = 10000)
{
    return test_wait_for([&] { return u.log().find(line, from) != std::string::npos; }, timeout_ms);
}

// One code of the input voltage register after the other: the voltage read, the alarm and
// the line the step logs ("": none).
struct VoltageStep {
    uint16_t code;
    const char *volts, *alarm, *line;
};

inline void check_voltage_steps(const TestUnit &u, UnitParams &p, const std::vector<VoltageStep> &steps)
{
    for (const VoltageStep &s : steps) {
        SCOPED_TRACE(s.volts);
        size_t from = u.log().size();
        aux(u, 10, s.code);
        ASSERT_TRUE(p.becomes(IDC + "voltage-input", s.volts));
        if (*s.line != '\0') {
            EXPECT_TRUE(logged(u, s.line, from));
        }
        EXPECT_EQ(p.get(IDC + "low-input-voltage"), s.alarm);
    }
}

}  // namespace idc_health
