// The outdoor unit as an operator and the simulated unit (sim-odu) meet it on a unit started
// with sim/unit: the connection and its configuration push, the entity's commands, the cable
// alarms, a line that corrupts frames and a unit that stops answering.
#include "support/test_support.h"
#include "support/unit_params.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char *const RFU = "/radio/rfu/";

class RfuUnit : public ::testing::Test {
protected:
    TestUnit unit{"rfu"};
    UnitParams params;

    void up()
    {
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1", "QOMD_TEST_MATE_UNDECIDED=0"}), 0);
        ASSERT_TRUE(params.connect(unit));
    }
    // One command to sim-odu; lines ending with "." when multi.
    std::string odu(const std::string &line, bool multi = false)
    {
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", unit.path("/sim/rfu.ctl").c_str());
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return "no answer";
        }
        std::string r = test_sim_command(fd, line, multi);
        close(fd);
        return r;
    }
    std::string get(const char *name) { return params.get(std::string(RFU) + name); }
    bool becomes(const char *name, const std::string &value, int ms = 60000)
    {
        return params.becomes(std::string(RFU) + name, value, ms);
    }
    std::string tool(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-reg", unit.root};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(test_run(argv, &out), 0) << out;
        return out;
    }
};

TEST_F(RfuUnit, ConnectsConfiguresAndServes)
{
    up();
    ASSERT_TRUE(becomes("communication-status", "connected"));
    EXPECT_TRUE(becomes("rfu-type", "7300KX RFU"));
    // The cold push ends with the configuration flag; the unit then holds it.
    std::string sets;
    ASSERT_TRUE(test_wait_for([&] {
        sets += odu("sets", true);
        return sets.find("585 2 ") != std::string::npos;
    }, 60000));
    EXPECT_TRUE(test_wait_for([&] { return odu("params", true).find("585 2\n") != std::string::npos; }));

    // The IF cable: a short (bit 2 of aux register 8) wins over an open one (bit 1).
    tool({"set", "aux", "8", "6"});
    EXPECT_TRUE(becomes("cable-short", "raised", 20000)) << get("cable-short");
    EXPECT_EQ(get("cable-open"), "cleared");

    // A line that corrupts frames: the reliable link repeats them and the unit keeps serving.
    EXPECT_EQ(odu("corrupt 3"), "ok");
    EXPECT_EQ(odu("set 219 -100"), "ok");
    EXPECT_TRUE(becomes("rx-level", "-100"));
    EXPECT_EQ(get("communication-status"), "connected");

    std::string out = unit.shell("cd /radio/rfu\nshow-debug-flags\nshow-param-flags 0x1\nshow-debug-flags --help\n"
                                 "hardware-reset --help\nshow-param-flags 0x1 --help\n");
    test_check_golden("rfu", out);
}

TEST_F(RfuUnit, AUnitThatStopsAnsweringIsDisconnectedAndConfiguredAgain)
{
    up();
    ASSERT_TRUE(becomes("communication-status", "connected"));
    ASSERT_EQ(odu("set 219 -100"), "ok");
    ASSERT_TRUE(becomes("rx-level", "-100"));
    ASSERT_EQ(odu("refuse on"), "ok");
    ASSERT_TRUE(becomes("communication-status", "disconnected", 120000));
    EXPECT_EQ(get("rfu-type"), "Unknown");
    EXPECT_EQ(get("rx-level"), "-198");
    ASSERT_EQ(odu("refuse off"), "ok");
    ASSERT_EQ(odu("reset"), "ok");
    EXPECT_TRUE(becomes("communication-status", "connected", 120000));
    EXPECT_TRUE(becomes("rfu-type", "7300KX RFU"));
}

}  // namespace
