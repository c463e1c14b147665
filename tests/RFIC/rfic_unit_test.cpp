// The IF transceiver on a running unit with its outdoor unit (sim-odu) and modem chip: the
// cold set-up and tuning as the simulated chip and FPGA hold them, retuning on the unit's IF
// frequencies, the lock search against the chip's VCO windows, the VTUNE limits by board
// temperature, the loopbacks, the receive filter and the engineers' commands.
#include "support/shared_unit.h"
#include "support/unit_regs.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string RFIC = "/radio/rfic/";
const std::string LOOPBACK_TIMEOUT = "/diagnostics/loopback/radio-loopback/timeout";

// The helpers, on the unit a suite gives them.
struct RficBase : UnitFixture {
    using UnitFixture::UnitFixture;

    void up(const char *scale = "0.1")
    {
        ASSERT_EQ(unit.up({std::string("QOMD_TIME_SCALE=") + scale}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    std::string chip(int reg) { return sim_reg({"rfic", std::to_string(reg)}); }
    int common(uint32_t reg) { return int(test_fpga_reg(unit, "common", reg)); }
    bool chip_becomes(int reg, const std::string &value)
    {
        return test_wait_for([&] { return chip(reg) == value; });
    }
    std::string odu(const std::string &line) { return test_sim_ask(unit.path("/sim/rfu.ctl"), line); }
    // A GET_INT answer of the outdoor unit carrying one item.
    void reply(int id, uint32_t value)
    {
        char frame[64];
        std::snprintf(frame, sizeof frame, "send-i 80010001%04x%08x", unsigned(id), unsigned(value));
        ASSERT_EQ(odu(frame), "ok");
    }
    // What the commands printed (the shell's echo of each line kept).
    std::string cli(const std::string &lines) { return unit.shell("cd /radio/rfic\n" + lines); }
    bool connected() { return p.becomes("/radio/rfu/communication-status", "connected", 60000); }
    // Whether the outdoor unit answered the connection's ask for the IF frequencies: a report
    // the test sends after that follows the answer on the link and is applied after it.
    bool asked_for_if_frequencies()
    {
        std::string seen;
        return test_wait_for([&] {
            seen += "\n" + test_sim_ask(unit.path("/sim/rfu.ctl"), "gets", true);
            return seen.find("\n340 ") != std::string::npos;
        }, 60000);
    }
    // The outdoor unit reports IF frequencies of its own (330000 and 135000 kHz) when it
    // connects, and that report retunes both synthesizers. A test that tunes them itself
    // starts after the report was applied, so a late connection cannot retune over it.
    void up_and_retuned()
    {
        std::filesystem::create_directories(unit.path("/sim"));
        test_write_file(unit.path("/sim/odu.conf"), "set 340 330000\nset 341 135000\n");
        up();
        ASSERT_TRUE(chip_becomes(0, "0x01"));
        ASSERT_TRUE(connected());
        ASSERT_TRUE(test_wait_for([&] { return common(16) == 15000 && common(18) == 10000; }, 60000))
            << common(16) << " " << common(18);
    }
};

// What the start does, on a unit of the test's own.
struct RficStartUnit : OwnUnit, RficBase {
    RficStartUnit() : OwnUnit("rfic"), RficBase(own_unit, own_p) {}
};

// The cases of one start set-up share one started unit (SharedUnit's SetUpTestSuite starts
// it, so every suite of this file runs as one test entry of the build).
// Started as the unit keeps its frequencies, with its outdoor unit connecting when it will.
struct RficUnit : SharedUnit<RficUnit, RficBase> {
    static constexpr const char *TAG = "rfic";
    // The board's temperature reading and the transmit frequency as the start left them.
    static inline std::string start_aux9, start_temperature, start_reg17;
    static inline int start_tx = 0;

    // Twice the others' pace: the board's temperature is read once an engine minute, and the
    // cases wait for five readings.
    void start()
    {
        up("0.05");
        ASSERT_TRUE(chip_becomes(0, "0x01"));
        start_aux9 = sim_reg({"get", "aux", "9"});
        start_temperature = p.get("/platform/idc-board/temperature");
        start_reg17 = chip(17);
        start_tx = 315000 + common(16);  // the board's register counts from 315000 kHz
    }
    void TearDown() override
    {
        if (!started)
            return;
        sim_reg({"set", "aux", "9", start_aux9});
        EXPECT_TRUE(p.becomes("/platform/idc-board/temperature", start_temperature, 60000));
        cli("set-frequency tx " + std::to_string(start_tx) + "\n");
        EXPECT_EQ(common(16), start_tx - 315000);
        EXPECT_EQ(chip(17), start_reg17);
    }
};

// Started with the outdoor unit's own IF frequencies applied.
struct RficRetunedUnit : SharedUnit<RficRetunedUnit, RficBase> {
    static constexpr const char *TAG = "rfic";
    static inline std::string start_filter, start_timeout;

    void start()
    {
        up_and_retuned();
        if (HasFatalFailure())
            return;
        start_filter = p.get(RFIC + "rfic-rx-lpf-bw");
        start_timeout = p.get(LOOPBACK_TIMEOUT);
    }
    // The chip's VCO windows as the simulator has them by default, the loopbacks off, the
    // filter and the loopbacks' timeout as the start left them, and both synthesizers on the
    // outdoor unit's frequencies again (its report of 135000 kHz, should the test have sent
    // another, and the tuning of both).
    void TearDown() override
    {
        if (!started)
            return;
        for (const char *vco : {"5", "6"})
            sim_reg({"rfic-window", "rf", vco, "8", "23"});
        sim_reg({"rfic-window", "rxtx", "16", "47"});
        EXPECT_TRUE(p.set(RFIC + "if-loopback", "off", 5));
        EXPECT_TRUE(p.set(RFIC + "bb-loopback", "off", 5));
        EXPECT_TRUE(p.set(RFIC + "rfic-rx-lpf-bw", start_filter, 5));
        EXPECT_TRUE(p.set(LOOPBACK_TIMEOUT, start_timeout));
        reply(341, 135000);
        cli("set-frequency tx 330000\nset-frequency rx 135000\n");
        EXPECT_TRUE(test_wait_for([&] { return common(16) == 15000 && common(18) == 10000; }, 60000))
            << common(16) << " " << common(18);
        EXPECT_EQ(p.get("/radio/rfu/rx-if-freq"), "135000");
    }
};

TEST_F(RficStartUnit, ColdStartTunesBothSynthesizersAndFollowsTheOutdoorUnit)
{
    up();
    // Soft reset, dividers for 350000 kHz from the 80000 kHz reference, the kept frequency.
    EXPECT_TRUE(chip_becomes(0, "0x01"));
    EXPECT_EQ(chip(21), "0x20");
    EXPECT_EQ(chip(18), "0x69");
    EXPECT_EQ(chip(20), "0x00");
    EXPECT_EQ(common(16), 35000);
    EXPECT_EQ(common(18), 15000);
    // Both synthesizers locked, lock detect on both, VTUNE gate off.
    EXPECT_EQ(chip(38), "0x78");
    EXPECT_EQ(common(352) & 0x40, 0x40);
    std::string data = cli("vco-lock-data\n");
    EXPECT_NE(data.find("RF Synth:\r\ndeviceIndex=0\r\nfrequency=350000\r\nnumVco=5\r\ntempC=25\r\nlowerBand=23\r\n"
                        "upperBand=8\r\nnumBands=16\r\nseletedBand=16\r\n"),
              std::string::npos)
        << data;
    EXPECT_NE(data.find("RXTX Synth:\r\ndeviceIndex=0\r\nfrequency=140000\r\nnumVco=1\r\n"), std::string::npos) << data;

    ASSERT_TRUE(connected());
    ASSERT_TRUE(asked_for_if_frequencies());
    // The simulated unit answers any later ask with the same frequencies: the unit reads them
    // back 2 s after a frequency set of its own, and the old answer would tune them back.
    ASSERT_EQ(odu("set 340 360000"), "ok");
    ASSERT_EQ(odu("set 341 130000"), "ok");
    reply(340, 360000);
    EXPECT_TRUE(test_wait_for([&] { return common(16) == 45000; })) << common(16);
    // The band search writes the chip's dividers after the board's frequency register.
    EXPECT_TRUE(chip_becomes(18, "0x6c")) << chip(18);
    reply(341, 130000);
    EXPECT_TRUE(test_wait_for([&] { return common(18) == 5000; })) << common(18);
    EXPECT_EQ(p.get(RFIC + "lock-detect-alarm", 5), "cleared");
}

// The band search against the chip: a VCO that locks on one band only is passed over, and
// one that locks on none fails the tuning, which is logged while the unit keeps serving.
TEST_F(RficRetunedUnit, LockSearchRejectsSingleBandVcosAndFailsWithoutAWindow)
{
    sim_reg({"rfic-window", "rf", "5", "12"});
    sim_reg({"rfic-window", "rf", "6", "3", "9"});
    std::string out = cli("set-frequency tx 320000\nvco-lock-data\n");
    EXPECT_NE(out.find("frequency=320000\r\nnumVco=6\r\ntempC=25\r\nlowerBand=9\r\nupperBand=3\r\nnumBands=7\r\n"
                       "seletedBand=6\r\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(chip(12), "0x06");
    EXPECT_EQ(chip(16), "0x06");
    EXPECT_EQ(common(16), 5000);

    sim_reg({"rfic-window", "rxtx", "none"});
    cli("set-frequency rx 130000\n");
    out = cli("vco-lock-data\n");
    EXPECT_NE(out.find("RXTX Synth:\r\nNo VCO selected!!!!"), std::string::npos) << out;
    EXPECT_NE(log().find("ERROR in RFIC_APP_SearchVcoAndBands: failed to find working VCO!!"), std::string::npos);
    EXPECT_EQ(common(18), 10000);  // the frequency kept is still the last one tuned, 135000 kHz
    // A failed retuning after the outdoor unit's report leaves the lock alarm inhibited.
    reply(341, 131000);
    EXPECT_TRUE(test_wait_for([&] {
        return log().find("RFIC_APP_SetSynthFrequency(RFIC_DEV_ID, RXTX, (*(int *)(notify_set->data)))") !=
               std::string::npos;
    }));
    EXPECT_EQ(p.get("/radio/rfu/communication-status"), "connected");
    out = cli("show-shadow-regs shadow-regs\n");
    EXPECT_NE(out.find("\r\n0x0  :  00  19  04  "), std::string::npos) << out;
}

TEST_F(RficUnit, VtuneLimitsFollowTheBoardTemperature)
{
    ASSERT_TRUE(chip_becomes(0, "0x01"));
    struct Case {
        const char *code;  // the temperature sensor's reading
        const char *celsius;
        const char *frequency;
        const char *reg17;  // URD in bits 0-2, LRD in 4-6, gate off
    } const cases[] = {
        {"0xe5", "-10", "320000", "0x00"},
        {"0xe4", "-9", "321000", "0x11"},
        {"0x1e", "115", "322000", "0x66"},
        {"0x1d", "117", "323000", "0x77"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.celsius);
        sim_reg({"set", "aux", "9", c.code});
        ASSERT_TRUE(p.becomes("/platform/idc-board/temperature", std::string(c.celsius) + "C", 60000));
        cli(std::string("set-frequency tx ") + c.frequency + "\n");
        EXPECT_EQ(chip(17), c.reg17);
    }
}

TEST_F(RficRetunedUnit, LoopbacksAndReceiveFilter)
{
    // The loopbacks stay on until switched off: the radio loopbacks' countdown would end
    // them after a minute of engine time, six seconds here.
    ASSERT_TRUE(p.set(LOOPBACK_TIMEOUT, "0"));
    ASSERT_TRUE(p.set(RFIC + "if-loopback", "on", 5));
    EXPECT_EQ(common(18), 9000);  // the board's IF loop frequency, 134000 kHz
    EXPECT_EQ(chip(37), "0x02");
    EXPECT_EQ(p.get(RFIC + "if-loopback-alarm", 5), "raised");
    EXPECT_FALSE(p.set(RFIC + "bb-loopback", "on", 5));
    ASSERT_TRUE(p.set(RFIC + "if-loopback", "off", 5));
    EXPECT_EQ(common(18), 10000);  // back on "rx-if-freq", 135000 kHz
    EXPECT_EQ(chip(37), "0x00");
    EXPECT_EQ(p.get(RFIC + "if-loopback-alarm", 5), "cleared");

    ASSERT_TRUE(p.set(RFIC + "bb-loopback", "on", 5));
    EXPECT_EQ(chip(37), "0x01");
    EXPECT_FALSE(p.set(RFIC + "if-loopback", "on", 5));
    ASSERT_TRUE(p.set(RFIC + "bb-loopback", "off", 5));

    struct Case {
        const char *value;
        const char *reg36;  // bandwidth << 1 | mode
    } const filters[] = {{"2", "0x06"}, {"7", "0x01"}, {"1", "0x02"}, {"4", "0x00"}};
    for (const Case &c : filters) {
        ASSERT_TRUE(p.set(RFIC + "rfic-rx-lpf-bw", c.value, 5));
        EXPECT_EQ(chip(36), c.reg36) << c.value;
    }
}

TEST_F(RficUnit, CommandsCheckTheirWords)
{
    ASSERT_TRUE(chip_becomes(0, "0x01"));
    // A refused command ends the script: one command a run.
    struct Case {
        const char *line;
        const char *answer;
    } const cases[] = {
        {"set-frequency tx 314999", "Tx Frequency out of range 314999 (315000 to 375000)"},
        {"set-frequency TX 320000", "unknown synthesizer TX"},
        {"set-frequency rx 150001", "Rx Frequency out of range 150001 (125000 to 150000)"},
        {"set-frequency tx", "frequency is missing"},
        {"set-frequency", "synthesizer is missing"},
        {"set-frequency --help", "set-frequency {synth} [frequency]\nsynth: tx/rx\n"},
        {"show-shadow-regs other", "unknown shadow type other"},
        {"reset --help", "<cr>"},
    };
    for (const Case &c : cases) {
        std::string out = cli(std::string(c.line) + "\n");
        EXPECT_NE(out.find(c.answer), std::string::npos) << c.line << "\n" << out;
    }
    std::string out = cli("scan-mode\n");
    EXPECT_NE(out.find("Reloading RFIC register with values from Shadow: deviceIndex=0"), std::string::npos) << out;
    EXPECT_NE(out.find("The RFIC Synthesizer(deviceIndex=0) = LOCKED"), std::string::npos) << out;
    EXPECT_NE(out.find("\r\n0x14 :  00  20  "), std::string::npos) << out;
    EXPECT_EQ(common(394), 0);
}

}  // namespace
