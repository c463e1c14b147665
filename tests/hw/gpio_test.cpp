// GPIO control: the driver's request words, its failure lines, and the simulated lines of a
// unit root with the tool that flips them.
#include "hw/gpio.h"
#include "hw/hw_dev.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Checks GPIO control from two sides. The first test puts the recorder backend under the gpio
// calls, so each request word lands here and the test picks the driver's reply. The second leaves
// the simulation in place and compares the gpio calls with the command line tool and the file of
// lines. Both expect their first gpioCntlInit() to succeed, so neither may start with GPIO control
// already open.
std::vector<unsigned long> requests;
// What rec_ioctl() returns; a negative value also sets errno to EIO, as a failing driver would.
int answer = 0;

int rec_open(const char *, int) { return 42; }
int rec_ioctl(int fd, unsigned long request, uintptr_t arg)
{
    EXPECT_EQ(fd, 42);
    EXPECT_EQ(arg, 0u);
    requests.push_back(request);
    if (answer < 0)
        errno = EIO;
    return answer;
}
int rec_close(int) { return 0; }
const HW_DEV_BACKEND recorder = {"recorder", rec_open, rec_ioctl, rec_close, nullptr};

std::string sim_gpio(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {test_build_dir() + "/sim/sim-gpio", unit_root()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int rc = test_run(argv, &out);
    // A failed run becomes text such as "exit 2: ...", so one comparison covers both status and
    // output.
    return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
}

}  // namespace

TEST(Gpio, RequestWordsCarryTheLineAndTheOperation)
{
    hw_dev_set_backend(&recorder);
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(gpioOn(17), -1);  // not open yet
    EXPECT_NE(test_unit_log_since(mark).find("gpioOn() ERROR: GPIO Control is not initialized"), std::string::npos);
    EXPECT_TRUE(requests.empty());
    ASSERT_EQ(gpioCntlInit(), 0);
    mark = test_unit_log_mark();
    EXPECT_EQ(gpioCntlInit(), -1);
    EXPECT_NE(test_unit_log_since(mark).find("gpioCntlInit() ERROR: Already initialized"), std::string::npos);
    EXPECT_EQ(gpioOn(17), 0);
    EXPECT_EQ(gpioOff(8), 0);
    answer = 1;
    EXPECT_EQ(gpioGet(10), 1);
    EXPECT_EQ(requests, (std::vector<unsigned long>{0x2011F101, 0x2008F102, 0x200AF104}));
    answer = -1;
    mark = test_unit_log_mark();
    EXPECT_EQ(gpioGet(11), -1);
    EXPECT_NE(test_unit_log_since(mark).find("gpioGet() ERROR: signal=11, rc=-1, errno=5[Input/output error]"),
              std::string::npos);
}

TEST(Gpio, SimulatedLinesLiveInTheUnitRootAndTheToolFlipsThem)
{
    ASSERT_STREQ(hw_dev_backend()->name, "simulation");  // a unit root is set
    ASSERT_EQ(gpioCntlInit(), 0);
    EXPECT_EQ(gpioGet(10), 1);  // never driven: pulled up
    EXPECT_EQ(sim_gpio({"get", "10"}), "1\n");
    EXPECT_EQ(sim_gpio({"set", "10", "0"}), "");
    EXPECT_EQ(gpioGet(10), 0);
    EXPECT_EQ(gpioGet(9), 1);
    EXPECT_EQ(gpioOff(8), 0);
    EXPECT_EQ(sim_gpio({"get", "8"}), "0\n");
    EXPECT_EQ(gpioOn(8), 0);
    EXPECT_EQ(sim_gpio({"get", "8"}), "1\n");
    EXPECT_EQ(test_read_file(unit_path(HW_SIM_GPIO_FILE)), "11111111110");
    // Bad tool arguments change nothing.
    for (auto args : std::vector<std::vector<std::string>>{{"set", "8"}, {"set", "8", "2"}, {"get", "x"}, {"pulse", "1"}})
        EXPECT_EQ(sim_gpio(args).substr(0, 7), "exit 2:");
    EXPECT_EQ(test_read_file(unit_path(HW_SIM_GPIO_FILE)), "11111111110");
}
