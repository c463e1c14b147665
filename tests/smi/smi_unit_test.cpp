// A running unit whose switching daemon sends bytes that frame no message: the unit drops
// and logs them, keeps its connection and goes on with its requests; it does not take them
// for a lost daemon.
#include "support/test_support.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

size_t lines_of(const std::string &path)
{
    std::istringstream in(test_read_file(path));
    size_t n = 0;
    for (std::string l; std::getline(in, l);)
        n++;
    return n;
}

bool running(const TestUnit &unit)
{
    long pid = std::atol(test_read_file(unit.path("/var/run/qomd.pid")).c_str());
    return pid > 0 && kill(pid_t(pid), 0) == 0;
}

TEST(SmiUnit, AStrayByteOfTheSwitchDaemonIsLoggedAndTheUnitGoesOn)
{
    TestUnit unit("smi-stray");
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    std::string requests = unit.path("/sim/switchd.log");
    // The unit polls its ports through the daemon.
    ASSERT_TRUE(test_wait_for([&] { return lines_of(requests) > 0; }));
    size_t mark = unit.log().size();
    ASSERT_EQ(test_sim_ask(unit.path("/sim/switchd.ctl"), "raw nsm 00"), "ok");
    const std::string line =
        "switch daemon /tmp/.nsmapiserv: malformed message dropped (a header cut short, 1 bytes dropped)";
    ASSERT_TRUE(test_wait_for([&] { return unit.log().find(line, mark) != std::string::npos; })) << unit.log();
    size_t after = lines_of(requests);
    EXPECT_TRUE(test_wait_for([&] { return lines_of(requests) > after + 3; }));
    EXPECT_TRUE(running(unit));
    EXPECT_EQ(unit.log().find("Reconnection to", mark), std::string::npos);
}

}  // namespace
