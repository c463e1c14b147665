// The modem entity on a running unit against the simulated modem chip: the cold boot with
// its reset pulses, a missing or unbootable firmware, the warm restart, the status the
// chip reports, the watchdog that resets the board, and the debug commands.
#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/unit_root.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string MODEM = "/radio/modem";

struct ModemUnit : ::testing::Test {
    TestUnit unit{"modem"};
    UnitParams p;
    int ctl = -1;

    void SetUp() override { setenv("QOMD_TIME_SCALE", "0.1", 1); }
    void TearDown() override
    {
        if (ctl >= 0)
            close(ctl);
        unsetenv("QOMD_TIME_SCALE");
    }

    // Starts the unit (a board file edited by lines when given) and connects to it and to its
    // modem chip.
    void start(const std::string &board_extra = "")
    {
        if (!board_extra.empty())
            unit.board(test_read_file(test_source_dir() + "/sim/board") + board_extra);
        ASSERT_EQ(unit.up(), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.set("/management/mng-services/alarm-service/global-soak", "0"));
        connect_chip();
    }
    void connect_chip()
    {
        if (ctl >= 0)
            close(ctl);
        std::string path = unit.path("/sim/modem.ctl");
        ASSERT_TRUE(test_wait_for([&] { return access(path.c_str(), F_OK) == 0; }));
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ctl = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(connect(ctl, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0);
    }
    std::string chip(const std::string &line) { return test_sim_command(ctl, line, line == "log"); }
    std::string pulses() { return test_read_file(unit.path("/sim/gpio.pulses")); }
    // The GPIO lines pulsed, in order.
    std::vector<int> lines_pulsed(const std::string &text)
    {
        std::vector<int> out;
        std::istringstream in(text);
        int line = 0;
        long ms = 0;
        while (in >> line >> ms)
            if (line == 4 || line == 5)
                out.push_back(line);
        return out;
    }
    std::string modem(const char *param) { return p.get(MODEM + "/" + param); }
    // What one command printed (the shell's echo of the script's lines left out).
    std::string shell(const std::string &line)
    {
        std::string out = unit.shell("cd " + MODEM + "\n" + line);
        std::string echo = "2: " + line;
        size_t at = out.find(echo);
        return at == std::string::npos ? out : out.substr(at + echo.size());
    }
    std::string sim_reg(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-reg", unit.root};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(test_run(argv, &out), 0) << out;
        return out.empty() ? out : out.substr(0, out.size() - 1);
    }
};

// The requests of the chip log, as "OP" or "OP->RESULT", and the stage lines.
std::vector<std::string> boot_steps(const std::string &log)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) {
        std::istringstream w(l);
        std::string kind, op, seq, rest;
        w >> kind;
        if (kind == "req") {
            w >> op;
            out.push_back(op + "->" + l.substr(l.rfind(' ') + 1));
        } else if (kind == "unanswered" || kind == "first-stage") {
            w >> op;
            out.push_back(kind + " " + op);
        }
    }
    return out;
}

TEST_F(ModemUnit, ColdStartPulsesTheResetsAndBootsTheFirmware)
{
    start();
    EXPECT_EQ(lines_pulsed(pulses()), (std::vector<int>{5, 4, 4}));
    std::vector<std::string> steps = boot_steps(chip("log"));
    ASSERT_GE(steps.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 9),
              (std::vector<std::string>{"first-stage 8192", "4->10", "0->0", "1->0", "1->0", "1->0", "2->0",
                                        "unanswered 3", "4->0"}));
    EXPECT_TRUE(p.becomes(MODEM + "/modem-version", "4.2.17"));
    EXPECT_EQ(modem("firmware-file-missing-alarm"), "cleared");
    EXPECT_EQ(modem("firmware-load-error-alarm"), "cleared");

    // A warm restart finds the firmware running: no pulse, the version read from the chip.
    std::string before = pulses();
    ASSERT_EQ(unit.down(), 0);
    // Init-complete 21: warm (bits 0-5; the bridge keeps its own two above them).
    ASSERT_EQ(std::stoul(sim_reg({"get", "common", "10"}), nullptr, 16) & 0x3f, 0x15u);
    ASSERT_EQ(unit.up(), 0);
    ASSERT_TRUE(p.connect(unit));
    EXPECT_EQ(modem("modem-version"), "4.2.17");
    // The modem's lines stay still (the bridge may reset the switch on a line of its own).
    EXPECT_EQ(lines_pulsed(pulses()), lines_pulsed(before));
}

TEST_F(ModemUnit, AMissingFirmwareRaisesItsAlarmAndTheUnitServesOn)
{
    start("radio-images missing\n");
    EXPECT_EQ(lines_pulsed(pulses()), std::vector<int>{});
    EXPECT_TRUE(p.becomes(MODEM + "/firmware-file-missing-alarm", "raised"));
    EXPECT_EQ(modem("modem-version"), "N/A");
    EXPECT_NE(unit.log().find("ERROR in MODEM_upload_file file /usr/local/lib/idu_fw/pvg610.fw not exist!!"),
              std::string::npos);
    EXPECT_EQ(p.get("/platform/inventory/board-type"), "7");
}

TEST_F(ModemUnit, AChipThatNeverAnswersGetsThreeBootsThenTheLoadErrorAlarm)
{
    start();
    ASSERT_EQ(chip("silent on"), "ok");
    std::string before = pulses();
    shell("debug-set-test 2\n");
    // The test's own cold pulse, then three rounds of warm, cold and the boot's cold pulse.
    EXPECT_EQ(lines_pulsed(pulses().substr(before.size())), (std::vector<int>{4, 5, 4, 4, 5, 4, 4, 5, 4, 4}));
    EXPECT_TRUE(p.becomes(MODEM + "/firmware-load-error-alarm", "raised"));
    EXPECT_EQ(modem("modem-version"), "N/A");
}

TEST_F(ModemUnit, TheChipsStatusBecomesTheModemsValues)
{
    start();
    // Locked, MSE -35.2 dB, BER ratio 5; XPI 12.0 dB, valid; 3 and 7 blocks a second.
    const std::string tail = "78563412" "0000000000000000" "05000000" "00000000" "00";
    ASSERT_EQ(chip("status 36 0100D8FF20FE0C00F6FFC800" + tail), "ok");
    ASSERT_EQ(chip("status 42 7800000000000000000000000000"), "ok");
    ASSERT_EQ(chip("status 38 0700000003000000" + std::string(40, '0')), "ok");
    EXPECT_TRUE(p.becomes(MODEM + "/mse", "-48.0"));
    EXPECT_TRUE(p.becomes(MODEM + "/ldpc-decoder-stress", "1E-9"));
    EXPECT_TRUE(p.becomes(MODEM + "/xpi", "12.0"));
    EXPECT_TRUE(test_wait_for([&] { return std::atoi(modem("defected-blocks").c_str()) >= 6; }));

    // Not locked; XPI not valid.
    ASSERT_EQ(chip("status 36 0000D8FF20FE0C00F6FFC800" + tail), "ok");
    ASSERT_EQ(chip("status 42 7800000000000000000000000001"), "ok");
    EXPECT_TRUE(p.becomes(MODEM + "/mse", "-99.99"));
    EXPECT_TRUE(p.becomes(MODEM + "/ldpc-decoder-stress", "1E-0"));
    EXPECT_TRUE(p.becomes(MODEM + "/xpi", "99.0"));

    // A silent chip leaves the values alone; the counters clear on command.
    ASSERT_EQ(chip("status 36 0100D8FF20FE0C00F6FFC800" + tail), "ok");
    EXPECT_TRUE(p.becomes(MODEM + "/ldpc-decoder-stress", "1E-9"));
    ASSERT_EQ(chip("silent on"), "ok");
    shell("clear-counters\n");
    EXPECT_EQ(modem("ldpc-decoder-stress"), "1E-0");
    EXPECT_EQ(modem("defected-blocks"), "0");
    EXPECT_EQ(modem("fec-block-counters"), "0");
}

TEST_F(ModemUnit, DebugCommandsReachTheChip)
{
    start();
    EXPECT_EQ(shell("debug-write-reg 70000 5\n"), "Write addr: 0x1170, data: 0x5 \n");
    EXPECT_EQ(chip("reg 0x1170"), "5");
    EXPECT_EQ(shell("debug-read-reg 4464\n"), "Read addr: 0x1170, data: 0x5 \n");
    struct Case {
        const char *line, *out;
    } cases[] = {
        {"debug-set-iq-sample-option 07\n", "illegal register addr \noperation failed\n"},
        {"debug-set-iq-sample-option 8\n", "operation failed\n"},
        {"debug-write-reg 12 0x5\n", "illegal data val \noperation failed\n"},
        {"debug-write-reg 12\n", "wrong number of arrguments \noperation failed\n"},
        {"debug-get-modem-ver\n", "Modem version = 4.2.17 \r\n"},
        {"debug-get-modem-ver --help\n", "<cr>\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(shell(c.line), c.out) << c.line;

    shell("debug-set-test 7\n");
    EXPECT_EQ(test_read_file(unit.path("/var/lib/qomd/iq_sample.dat")).size(), 16380u);
}

TEST_F(ModemUnit, AChipWatchdogResetsTheBoardAndEndsTheModem)
{
    start();
    EXPECT_TRUE(p.becomes(MODEM + "/modem-version", "4.2.17"));
    sim_reg({"set", "radio", "10", "1", "1"});
    sim_reg({"set", "framer", "19", "1", "3"});
    EXPECT_TRUE(test_wait_for([&] { return (std::stoul(sim_reg({"get", "common", "10"}), nullptr, 16) & 0x3f) == 0x18; /* a cold reset (24) asked for */ }, 30000));
    EXPECT_TRUE(test_wait_for([&] {
        return test_read_file(unit.path("/var/log/event.log")).find("modem-wd-reset-event") != std::string::npos;
    }));
    EXPECT_NE(unit.log().find("modem WD (wd_event)"), std::string::npos);
}

}  // namespace
