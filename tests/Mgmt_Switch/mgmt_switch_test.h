// What the management switch's unit tests share: the switch chip's registers through
// sim-reg and the instance's commands as an engineer runs them.
#pragma once

#include "support/test_support.h"

#include <cstdio>
#include <string>
#include <vector>

const std::string MGMT_SWITCH = "/platform/mgmt-switch/";

inline std::string mgmt_hex4(unsigned v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%04x\n", v);
    return b;
}

// A counter's line of "show-rmon".
inline std::string mgmt_counter_line(const char *label, unsigned long long value)
{
    char b[96];
    std::snprintf(b, sizeof b, "%-16s%20llu\n", label, value);
    return b;
}

// sim-reg's answer (its output, or "exit N: ..." when it failed).
inline std::string mgmt_sim_reg(const TestUnit &unit, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {test_build_dir() + "/sim/sim-reg", unit.root};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int rc = test_run(argv, &out);
    return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
}

inline std::string mgmt_switch_reg(const TestUnit &unit, unsigned dev, unsigned reg)
{
    return mgmt_sim_reg(unit, {"mdio", "get", "0", std::to_string(dev), std::to_string(reg)});
}

// What one command on the instance printed (its echo line left out); *rc its status.
inline std::string mgmt_run(const TestUnit &unit, const std::string &command, int *rc = nullptr)
{
    std::string out = unit.shell("cd " + MGMT_SWITCH + "\n" + command + "\n", rc);
    std::string echo = "2: " + command + "\n";
    size_t at = out.find(echo);
    return at == std::string::npos ? out : out.substr(at + echo.size());
}
