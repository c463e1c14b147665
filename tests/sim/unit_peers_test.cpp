// The peers that sim/unit starts beside a unit: the outdoor unit on "/dev/rfu" and the modem
// chip, both up with the unit and gone with it; the chip keeps what it holds across a
// restart of the unit until its power goes.
#include "support/test_support.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::string ask(const std::string &ctl, const std::string &line)
{
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", ctl.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return "no answer";
    }
    std::string r = test_sim_command(fd, line, false);
    close(fd);
    return r;
}

pid_t pid_of(const TestUnit &unit, const char *name)
{
    std::string p = test_read_file(unit.path((std::string("/var/run/sim-") + name + ".pid").c_str()));
    return p.empty() ? -1 : pid_t(std::stol(p));
}

TEST(UnitPeers, StartAndStopWithTheUnit)
{
    TestUnit unit("peers");
    ASSERT_EQ(unit.up(), 0);
    std::string rfu = unit.path("/sim/rfu.ctl"), modem = unit.path("/sim/modem.ctl");
    EXPECT_EQ(ask(rfu, "state").rfind("connected=", 0), 0u);
    EXPECT_EQ(ask(rfu, "model oster"), "ok");
    EXPECT_EQ(ask(modem, "reg 5 0x77"), "ok");
    EXPECT_EQ(ask(modem, "state").rfind("mode=firmware ", 0), 0u);  // the unit booted it
    EXPECT_FALSE(test_read_file(unit.path("/usr/local/lib/idu_fw/pvg610.fw")).empty());
    pid_t odu = pid_of(unit, "rfu"), chip = pid_of(unit, "modem");
    ASSERT_GT(odu, 0);
    ASSERT_GT(chip, 0);

    ASSERT_EQ(unit.down(), 0);
    EXPECT_TRUE(test_wait_for([&] { return kill(odu, 0) != 0 && kill(chip, 0) != 0; }));
    ASSERT_EQ(unit.up(), 0);
    EXPECT_EQ(ask(modem, "reg 5"), "119");  // the chip kept its registers
    EXPECT_EQ(ask(modem, "power-off"), "ok");
    EXPECT_EQ(ask(modem, "reg 5"), "0");
    ASSERT_EQ(unit.down(), 0);

    // A board whose firmware package lacks the radio images.
    unit.board(test_board({{"radio-images", "missing"}}));
    ASSERT_EQ(unit.up(), 0);
    EXPECT_NE(access(unit.path("/usr/local/lib/rfu").c_str(), F_OK), -1);
    EXPECT_EQ(access(unit.path("/usr/local/lib/idu_fw/pvg610.fw").c_str(), F_OK), -1);
    EXPECT_EQ(access(unit.path("/usr/local/lib/rfu/corvane.sw").c_str(), F_OK), -1);
    ASSERT_EQ(unit.down(), 0);
}

}  // namespace
