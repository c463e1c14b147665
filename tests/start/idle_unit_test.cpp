// A healthy unit left alone: five engine minutes after its start with the management
// services of a board running, then a walk of its whole tree as an operator takes it and its
// stop: its log holds no "returned unexpected value" line (each one is a fault of the unit or
// of what plays the board), and no line at error level but the few that name what is truly
// missing.
#include "support/test_support.h"
#include "support/unit_params.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Error lines the start rightly writes here: callers whose owner is not built yet take their
// documented failure path (the TDM trails' capacity and the trails' own steps that are not on
// the unit yet, the line loopback's port modules). (A simulated root's boot starts no telnet or
// web daemon: the protocol monitors' first pass starts them, which is no fault; the
// synchronisation client's packet service is sim-hsl's, started with the unit.)
const char *const EXPECTED_FAULTS[] = {
    "RADIO_getTrailsVCsUsage(&trailsVcs) - returned unexpected value",
    "RADIO_compute: the radio script or the trails are missing",
    "LOOPBACK_create_entity: line-loopback not created",
    "is not on this unit",
    "is not handled on this unit",
};

// The lines at error level or above that name none of the expected faults.
std::string unexpected_faults(const std::string &log)
{
    std::string out;
    std::istringstream in(test_log_faults(log));
    for (std::string line; std::getline(in, line);) {
        bool expected = false;
        for (const char *text : EXPECTED_FAULTS)
            expected = expected || line.find(text) != std::string::npos;
        if (!expected)
            out += line + "\n";
    }
    return out;
}

// The shell's "cd" and "show" for every entity that "show-tree" lists (one line each,
// indented ten blanks a level below the root's children, which have one), as an operator
// walks the tree.
std::string walk_script(const std::string &tree)
{
    std::vector<std::string> path;
    std::string script;
    std::istringstream in(tree);
    for (std::string line; std::getline(in, line);) {
        size_t name = line.find_first_not_of(' ');
        if (name == std::string::npos || name == 0)
            continue;
        path.resize(std::min(path.size(), name / 10));
        path.push_back(line.substr(name));
        std::string at;
        for (const std::string &p : path)
            at += "/" + p;
        script += "cd " + at + "\nshow\n";
    }
    return script;
}

TEST(IdleUnit, FiveMinutesAndAWalkOfTheTreeLogNoUnexpectedValue)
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
    // "show" on every entity of the tree, the Ethernet ports among them.
    std::string script = walk_script(unit.shell("show-tree\n"));
    ASSERT_NE(script.find("cd /interfaces/ethernet/bridge/eth-port[8]\nshow\n"), std::string::npos) << script;
    int rc = -1;
    std::string walked = unit.shell(script, &rc);
    EXPECT_EQ(rc, 0) << walked.substr(walked.size() > 2000 ? walked.size() - 2000 : 0);
    std::string log = unit.log(), lines;
    for (size_t at = log.find("returned unexpected value"); at != std::string::npos;
         at = log.find("returned unexpected value", at + 1)) {
        size_t start = log.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        lines += log.substr(start, log.find('\n', at) - start) + "\n";
    }
    EXPECT_EQ(lines, "") << log;
    // The start's events (the reset, the board's identity, the software versions, the
    // radio's lock, the agents and the protocol daemons started) are notices: normal use
    // writes no error line.
    EXPECT_EQ(unexpected_faults(log), "") << log;
    // Nor does the daemon's stop: the agent that waits for its traps sees the engine close
    // its connection, unless it was stopped first.
    pid_t pushd = pid_t(std::atol(test_read_file(unit.path("/var/run/alertpushd.pid")).c_str()));
    ASSERT_GT(pushd, 0);
    ASSERT_EQ(unit.down(), 0);
    const std::regex closed(R"(notice alertpushd\[\d+\]: the engine closed the connection)");
    EXPECT_TRUE(test_wait_for([&] {
        return test_process_ended(pushd) || std::regex_search(unit.log().substr(log.size()), closed);
    }));
    EXPECT_EQ(unexpected_faults(unit.log()), "") << unit.log().substr(log.size());
}

}  // namespace
