// The modem entity on one running unit against the simulated modem chip: the status the
// chip reports becomes the modem's values, and the debug commands reach the chip. The cases
// share the started unit; each puts back what it changed.
#include "Modem/modem_unit.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// SharedUnit's SetUpTestSuite starts the unit, so the suite runs as one test entry of the build.
struct ModemChipUnit : SharedUnit<ModemChipUnit, ModemUnitBase> {
    static constexpr const char *TAG = "modem";
    std::string reg_1170;

    // Engine time runs ten times as fast through the suite.
    void start()
    {
        setenv("QOMD_TIME_SCALE", "0.1", 1);
        ModemUnitBase::start();
    }
    static void TearDownTestSuite()
    {
        SharedUnit::TearDownTestSuite();
        unsetenv("QOMD_TIME_SCALE");
    }
    void SetUp() override
    {
        SharedUnit::SetUp();
        if (HasFatalFailure())
            return;
        connect_chip();
        reg_1170 = chip("reg 0x1170");
    }
    // The chip answering again, the firmware alarm that a long silence raises cleared, and
    // its register as it was; no sample file left.
    void TearDown() override
    {
        if (!started)
            return;
        EXPECT_EQ(chip("silent off"), "ok");
        EXPECT_TRUE(p.becomes(MODEM + "/firmware-load-error-alarm", "cleared"));
        EXPECT_EQ(chip("reg 0x1170 " + reg_1170), "ok");
        unlink(unit.path("/var/lib/qomd/iq_sample.dat").c_str());
    }
};

TEST_F(ModemChipUnit, TheChipsStatusBecomesTheModemsValues)
{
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

// A chip that stops answering raises the firmware alarm once the version requests of the
// alive check go unanswered too, and the alarm clears when the chip answers again.
TEST_F(ModemChipUnit, AChipThatStopsAnsweringRaisesTheFirmwareAlarmUntilItAnswers)
{
    const std::string alarm = MODEM + "/firmware-load-error-alarm";
    // A case before that left the chip silent a while may have the alarm raised just after
    // its end; the chip answering again clears it.
    ASSERT_TRUE(p.becomes(alarm, "cleared"));
    ASSERT_EQ(chip("silent on"), "ok");
    // The alarm is set before its line is written: the line is waited for.
    auto logged = [this](const char *line) {
        return test_wait_for([&] { return log().find(line) != std::string::npos; });
    };
    EXPECT_TRUE(p.becomes(alarm, "raised"));
    EXPECT_TRUE(logged("modem chip: no answer to the status read nor to 10 version requests, "
                       "firmware-load-error-alarm raised"))
        << log();
    ASSERT_EQ(chip("silent off"), "ok");
    EXPECT_TRUE(p.becomes(alarm, "cleared"));
    EXPECT_TRUE(logged("modem chip: answers again, firmware-load-error-alarm cleared")) << log();
}

TEST_F(ModemChipUnit, DebugCommandsReachTheChip)
{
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

}  // namespace
