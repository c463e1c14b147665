// A healthy unit left alone: five engine minutes after its start with the management
// services of a board running, and a look at each Ethernet port as an operator takes it, its
// log holds no "returned unexpected value" line (each one is a fault of the unit or of what
// plays the board), and no line at error level but the few that name what is truly missing.
#include "support/test_support.h"
#include "support/unit_params.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>

namespace {

// Error lines the start rightly writes here: callers whose owner is not built yet take their
// documented failure path (the TDM trails' capacity and the trails' own steps that are not on
// the unit yet, the line loopback's port modules), the simulated
// board has no packet service for the synchronisation client, and a simulated root's boot
// starts no telnet or web daemon, so the protocol monitors' first pass finds them down (and
// starts them).
const char *const EXPECTED_FAULTS[] = {
    "RADIO_getTrailsVCsUsage(&trailsVcs) - returned unexpected value",
    "RADIO_compute: the radio script or the trails are missing",
    "LOOPBACK_create_entity: line-loopback not created",
    "is not on this unit",
    "is not handled on this unit",
    "HSL_client_socket_init() - Error: Failed to connect to socket",
    "Telnet admin enabled but status down.",
    "Web admin enabled but status down.",
};

// The lines at error level or above that name none of the expected faults.
std::string unexpected_faults(const std::string &log)
{
    const std::regex fault_level(R"(^\w{3} [ \d]\d \d\d:\d\d:\d\d \w+\.(err|crit|alert|emerg) )");
    std::string out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (!std::regex_search(line, fault_level))
            continue;
        bool expected = false;
        for (const char *text : EXPECTED_FAULTS)
            expected = expected || line.find(text) != std::string::npos;
        if (!expected)
            out += line + "\n";
    }
    return out;
}

TEST(IdleUnit, FiveMinutesAndALookAtThePortsLogNoUnexpectedValue)
{
    TestUnit unit("idle");
    // Every management daemon of a board, as a unit a person starts runs them (the suite's
    // list of none left out); five engine minutes in twelve seconds.
    const char *listed = getenv("QOMD_AGENTS");
    const std::string agents = listed != nullptr ? listed : "";
    unsetenv("QOMD_AGENTS");
    int up = unit.up({"QOMD_TIME_SCALE=0.04"});
    if (listed != nullptr)
        setenv("QOMD_AGENTS", agents.c_str(), 1);
    ASSERT_EQ(up, 0);
    UnitParams p;
    ASSERT_TRUE(p.connect(unit));
    EXPECT_TRUE(test_wait_for(
        [&] {
            std::string up = p.get("/platform/idc-board/system-up-time");
            return up != "-" && std::stoul(up) >= 30000;
        },
        120000));
    std::string look;
    for (int port = 1; port <= 8; port++)
        look += "cd /interfaces/ethernet/bridge/eth-port[" + std::to_string(port) + "]\nshow\n";
    unit.shell(look);
    std::string log = unit.log(), lines;
    for (size_t at = log.find("returned unexpected value"); at != std::string::npos;
         at = log.find("returned unexpected value", at + 1)) {
        size_t start = log.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        lines += log.substr(start, log.find('\n', at) - start) + "\n";
    }
    EXPECT_EQ(lines, "") << log;
    // The start's events (the reset, the board's identity, the software versions, the
    // radio's lock, the agents started) are notices: normal use writes no error line.
    EXPECT_EQ(unexpected_faults(log), "") << log;
}

}  // namespace
