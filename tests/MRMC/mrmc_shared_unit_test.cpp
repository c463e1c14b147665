// The radio script entity on one running unit per suite, for the cases that leave the unit
// as they found it: the filter of the library, damaged look-up tables, the modem's load
// refusals and the dump of the look-up tables on one library; the adaptive operation's
// profile mask and the manual ACM control on an adaptive link.
#include "mrmc_unit_fixture.h"

#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace mrmc_test;

// One started unit for all the tests of a suite, started by `Start`.
template <void (*Start)(MrmcDriver &)> struct MrmcSharedUnit : ::testing::Test {
    static inline std::unique_ptr<MrmcDriver> m;
    static inline bool started = false;

    static void SetUpTestSuite()
    {
        m = std::make_unique<MrmcDriver>();
        Start(*m);
        started = !HasFatalFailure();
    }
    static void TearDownTestSuite()
    {
        m.reset();
        started = false;
    }
    void SetUp() override { ASSERT_TRUE(started); }
};

// The board's library with the scripts of each case added, numbered apart: 20..25 for the
// filter (values 58..73), 9 and 26 for the damaged look-up tables (values 25 and 76).
void start_library(MrmcDriver &m)
{
    m.start({"capacity=100000:20", "capacity=100001:21", "bandwidth=56000:22", "bandwidth=56100:23", "asym-rx=60000:24",
             "asym-rx=7000:25", "lut-extra-word", "lut-five:26"});
}
using MrmcLibraryUnit = MrmcSharedUnit<start_library>;

// The filter: the connected grade, the Q-Family capacity, the outdoor unit's
// bandwidth range (0 to 5600 x 10 kHz here) and both bandwidths of an
// asymmetric script.
TEST_F(MrmcLibraryUnit, FiltersByGradeCapacityAndBandwidth)
{
    const std::string connected = m->get("connected-rfu-grade");
    struct Case {
        const char *connected;
        int value;
        bool accepted;
    } cases[] = {
        {"rfu-grade-unknown", 6, true},   {"rfu-grade-2", 6, false},  // grade 3
        {"rfu-grade-2", 5, true},         {"rfu-grade-2", 4, true},
        {"rfu-grade-1", 5, false},        {"rfu-grade-unknown", 58, true},  // 100000 kbit/s on a Q-Family board
        {"rfu-grade-unknown", 61, false},                                   // 100001 kbit/s
        {"rfu-grade-unknown", 64, true},                                    // 56000 kHz, the outdoor unit's maximum
        {"rfu-grade-unknown", 67, false},                                   // 56100 kHz
        {"rfu-grade-unknown", 70, false},                                   // RX 60000 kHz
        {"rfu-grade-unknown", 73, true},                                    // RX 7000 kHz
    };
    // The outdoor unit's entity sets its phase noise at start-up, and on a busy machine that
    // reaches this entity only after the first requests: with no outdoor unit connected it sets
    // the connected grade back to unknown. A case counts once the grade it set still holds
    // after its check.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        bool accepted = false;
        ASSERT_TRUE(test_wait_for(
            [&] {
                if (!m->set("connected-rfu-grade", c.connected))
                    return false;
                accepted = m->check("mrmc-script", std::to_string(c.value));
                return m->get("connected-rfu-grade") == c.connected;
            },
            60000));
        EXPECT_EQ(accepted, c.accepted);
    }
    EXPECT_TRUE(m->set("connected-rfu-grade", connected)) << connected;
}

// Damaged look-up tables: a word more than declared refuses the script; a file
// that ends after five tables loads those five.
TEST_F(MrmcLibraryUnit, LookUpTablesAreCheckedAsTheyLoad)
{
    const std::string running = m->get("mrmc-script");
    struct Case {
        const char *value;
        bool accepted;
        const char *alarm;
    } cases[] = {{"25", false, "raised"}, {"76", true, "cleared"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(m->set("mrmc-script", c.value), c.accepted);
        EXPECT_EQ(m->get("fpga-file-currupt-alarm"), c.alarm);
    }
    // The script of the start runs again (the dump of the tables reads its tables).
    EXPECT_TRUE(m->set("mrmc-script", running)) << running;
}

// The modem refuses the load: a second try of the same load, then of the whole
// load, then of the whole set 100 ms later; only when all fail is the set
// refused with the corrupt-script alarm.
TEST_F(MrmcLibraryUnit, ModemLoadRefusalsAreTriedAgain)
{
    struct Case {
        int refusals;
        bool accepted;
        size_t loads;
        const char *alarm;
    } cases[] = {{1, true, 2, "cleared"}, {4, true, 5, "cleared"}, {8, false, 8, "raised"}, {0, true, 1, "cleared"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refusals);
        size_t mark = m->unit.log().size();
        ASSERT_EQ(m->chip("refuse 8 " + std::to_string(c.refusals)), "ok");
        m->chip_requests();
        EXPECT_EQ(m->set("mrmc-script", "1"), c.accepted);
        EXPECT_EQ(of_opcode(m->chip_requests(), "8").size(), c.loads);
        EXPECT_EQ(m->get("modem-script-file-corrupt-alarm"), c.alarm);
        std::string log = m->unit.log().substr(mark);
        EXPECT_EQ(log.find("MRMC: PVG_LoadConfigFile 1st try failed") != std::string::npos, c.refusals > 0) << log;
        EXPECT_EQ(log.find("MRMC: fail on MRMC_SCRIPT_set (retry_num=2)") != std::string::npos, !c.accepted) << log;
    }
}

// The dump of the FPGA's look-up tables holds the tables of the script's LUT
// file as loaded (the two FIFO tables are kept by the module, not written).
TEST_F(MrmcLibraryUnit, LookUpTableDumpReadsTheTablesBack)
{
    ASSERT_TRUE(m->run("debug-read-fpga-lut-cmd").ok);
    std::istringstream in(test_read_file(m->unit.path("/usr/local/lib/mrmc/scripts/lut_from_fpga.txt")));
    std::vector<unsigned> words;
    for (std::string line; std::getline(in, line);) {
        std::istringstream w(line);
        std::string offset, word;
        w >> offset;
        while (w >> word)
            words.push_back(unsigned(std::stoul(word, nullptr, 16)));
    }
    std::vector<unsigned> expected;
    for (int t = 0; t < 6; t++)
        for (int i = 0; i < (t == 2 ? 16 : 8); i++)
            expected.push_back(t == 2 ? unsigned(8 + 4 * i) : unsigned(0x100 * t + i));
    // od shows the repeated zero lines of the two FIFO tables as "*".
    ASSERT_GE(words.size(), expected.size());
    EXPECT_EQ(std::vector<unsigned>(words.begin(), words.begin() + long(expected.size())), expected);
}

// An adaptive link: the 16-profile ACM script (value 61) stored with adaptive operation
// and put into force by a cold start.
void start_adaptive(MrmcDriver &m)
{
    m.start({"acm16:21"});
    if (!::testing::Test::HasFatalFailure())
        m.restart_with({{"mrmc-script", "61"}, {"operation-mode", "acm-adaptive-mode"}});
}
using MrmcAdaptiveUnit = MrmcSharedUnit<start_adaptive>;

// Adaptive operation: the modem gets the profile mask of min..max and the
// threshold rows that hold the link at the maximum; the FPGA runs adaptive with
// the modem's pre-notification.
TEST_F(MrmcAdaptiveUnit, AdaptiveOperationMasksTheProfilesAndHoldsTheMaximum)
{
    ASSERT_EQ(m->get("mrmc-script"), "ACM_80Mbps-28MHz-256QAM-Grade-1");
    const std::string max0 = m->get("max-adaptive-acm-rx-profile"), min0 = m->get("min-adaptive-acm-rx-profile");
    const std::string reg0 = m->chip("reg 0xD102");
    struct Case {
        const char *max, *min;
        const char *mask;  // 16 bits, little-endian on the wire
    } cases[] = {{"profile-5", "profile-2", "3c00"}, {"profile-15", "profile-0", "ffff"}, {"profile-13", "profile-2", "fc3f"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.max);
        ASSERT_TRUE(m->set("max-adaptive-acm-rx-profile", c.max));
        ASSERT_TRUE(m->set("min-adaptive-acm-rx-profile", c.min));
        ASSERT_EQ(m->chip("reg 0xD102 0x25"), "ok");
        m->chip_requests();
        m->command("/radio/modem", "debug-set-test 10");
        std::vector<std::string> req = m->chip_requests();
        EXPECT_EQ(of_opcode(req, "76"), std::vector<std::string>{std::string(c.mask) + " 0"});
        int max = std::stoi(std::string(c.max).substr(8));
        std::vector<std::string> rows;
        for (int p = max + 1; p <= 15; p++)
            rows.push_back(threshold_row(0, p, max));
        for (int p = max; p <= 15; p++)
            rows.push_back(threshold_row(1, p, 0));
        EXPECT_EQ(of_opcode(req, "79"), rows);
        EXPECT_EQ(test_fpga_reg(m->unit, "framer", 9) & 0x80, 0u);
        EXPECT_EQ(test_fpga_reg(m->unit, "framer", 18), 6u);
        // Acquisition, then the ACM engine on.
        EXPECT_EQ(of_opcode(req, "75").back(), "0101 0");
    }
    EXPECT_EQ(m->get("max-chosen-bitrate"), "70000");
    // The range and the modem's register of the start again (the minimum first: profile-0
    // is below every range set here).
    EXPECT_TRUE(m->set("min-adaptive-acm-rx-profile", "profile-0"));
    EXPECT_TRUE(m->set("max-adaptive-acm-rx-profile", max0)) << max0;
    EXPECT_TRUE(m->set("min-adaptive-acm-rx-profile", min0)) << min0;
    EXPECT_EQ(m->chip("reg 0xD102 " + reg0), "ok") << reg0;
}

// Manual ACM control of an adaptive link: the profile commands are released by
// manual mode, a wrong call turns the ACM engine off, and the automated steps
// need an interval of 10 ms or more.
TEST_F(MrmcAdaptiveUnit, ManualAcmControl)
{
    struct Case {
        const char *line;
        bool ok;
        const char *engine;  // the modem's ACM engine request, or none
    } cases[] = {
        {"debug-auto-acm-cmd rx-profile start 10", false, nullptr},  // inhibited until manual mode
        {"manual-acm-cmd on extra", false, "0000 0"},
        {"manual-acm-cmd on", true, "0000 0"},
        {"debug-auto-acm-cmd rx-profile start 9", false, nullptr},
        {"debug-auto-acm-cmd rx-profile start 10", true, nullptr},
        {"debug-auto-acm-cmd rx-profile stop", true, nullptr},
        {"manual-acm-cmd off", true, "0101 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        m->chip_requests();
        EXPECT_EQ(m->run(c.line).ok, c.ok);
        std::vector<std::string> engine = of_opcode(m->chip_requests(), "75");
        if (c.engine != nullptr) {
            EXPECT_EQ(engine, std::vector<std::string>{c.engine});
        }
    }
    EXPECT_NE(m->run("show-manual-acm-status-cmd").out.find(" Manual Mode Activity      = OFF"), std::string::npos);
}

}  // namespace
