// A healthy unit left alone: five engine minutes after its start with the management
// services of a board running, and a look at each Ethernet port as an operator takes it, its
// log holds no "returned unexpected value" line (each one is a fault of the unit or of what
// plays the board).
#include "support/test_support.h"
#include "support/unit_params.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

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
}

}  // namespace
