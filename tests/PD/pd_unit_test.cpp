// Predistortion on a running unit with its outdoor unit (sim-odu) and modem chip
// (sim-modem): the calibration inputs as the outdoor unit and an engineer give them, the
// coefficients as the chip receives them, what switches predistortion off, the outdoor
// unit's transmit-level rule during an IF loopback, and a chip that stops answering.
#include "PD/PD.h"
#include "support/shared_unit.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string PDP = "/radio/pd/";
const std::string LOOPBACK_TIMEOUT = "/diagnostics/loopback/radio-loopback/timeout";

// The cases share one started unit (SharedUnit's SetUpTestSuite starts it, so every suite of
// this file runs as one test entry of the build): each test puts back what it changed
// (TearDown) and looks only at the chip's and the outdoor unit's records since its own last
// look and at the log written since it began.
struct PdUnit : SharedUnit<PdUnit, UnitFixture> {
    static constexpr const char *TAG = "pd";
    // What the tests change, as the started unit had it.
    static inline std::string start_nonlinear, start_admin, start_timeout, start_max_tx, start_rfu_debug;

    void start()
    {
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.becomes("/radio/rfu/communication-status", "connected", 60000));
        ASSERT_TRUE(p.becomes("/radio/modem/entity-state", "ready", 60000));
        ASSERT_TRUE(p.becomes("/radio/mrmc/entity-state", "ready", 60000));
        start_admin = p.get(PDP + "admin");
        start_timeout = p.get(LOOPBACK_TIMEOUT);
        start_max_tx = p.get("/radio/rfu/max-tx-level");
        start_rfu_debug = p.get("/radio/rfu/entity-debug");
        // The third-order inputs once the start's notifications (the radio script's system
        // factor among them) are in: behind the calibration answers the first look waits for.
        ASSERT_TRUE(p.set(PDP + "admin", "enable", 5));
        inputs_ready();
        if (HasFatalFailure())
            return;
        std::string shown = cli("show-data nonlinear\n");
        int rc = 0, rs = 0, sf = 0;
        size_t at = shown.find("RhoCos = ");
        ASSERT_NE(at, std::string::npos) << shown;
        ASSERT_EQ(std::sscanf(shown.c_str() + at, "RhoCos = %d.\nRhoSin = %d.\nSystemFactor = %d.", &rc, &rs, &sf), 3)
            << shown;
        start_nonlinear = std::to_string(rc) + " " + std::to_string(rs) + " " + std::to_string(sf);
        ASSERT_TRUE(p.set(PDP + "admin", start_admin, 5));
    }
    // Back to the started unit's values: the loopback off, the chip answering, predistortion as
    // it started with the third-order inputs it had (written while it is off: kept, not sent).
    void TearDown() override
    {
        if (!started)
            return;
        EXPECT_TRUE(p.set("/radio/rfic/if-loopback", "off", 5));
        EXPECT_EQ(chip("silent off"), "ok");
        EXPECT_TRUE(p.set(PDP + "admin", "disable", 5));
        cli("set-param nonlinear " + start_nonlinear + "\n");
        EXPECT_NE(cli("show-data nonlinear\n").find(nonlinear_shown(start_nonlinear)), std::string::npos);
        EXPECT_TRUE(p.set(PDP + "admin", start_admin, 5));
        EXPECT_TRUE(p.set(LOOPBACK_TIMEOUT, start_timeout));
        EXPECT_TRUE(p.set("/radio/rfu/entity-debug", start_rfu_debug, 5));
        EXPECT_TRUE(p.set("/radio/rfu/max-tx-level", start_max_tx, 2));
        chip("log");
        odu("sets", true);
    }
    // "RhoCos = 1.\nRhoSin = 2.\nSystemFactor = 3." of "1 2 3".
    static std::string nonlinear_shown(const std::string &values)
    {
        std::istringstream in(values);
        std::string rc, rs, sf;
        in >> rc >> rs >> sf;
        return "RhoCos = " + rc + ".\nRhoSin = " + rs + ".\nSystemFactor = " + sf + ".";
    }

    std::string odu(const std::string &line, bool multi = false)
    {
        return test_sim_ask(unit.path("/sim/rfu.ctl"), line, multi);
    }
    std::string chip(const std::string &line) { return test_sim_ask(unit.path("/sim/modem.ctl"), line, line == "log"); }
    // The outdoor unit's value, and a GET_INT answer carrying it (the unit's own later answers
    // agree with it).
    void reply(int id, uint32_t value)
    {
        ASSERT_EQ(odu("set " + std::to_string(id) + " " + std::to_string(value)), "ok");
        char frame[64];
        std::snprintf(frame, sizeof frame, "send-i 80010001%04x%08x", unsigned(id), unsigned(value));
        ASSERT_EQ(odu(frame), "ok");
    }
    std::string cli(const std::string &lines) { return unit.shell("cd /radio/pd\n" + lines); }
    bool shows(const std::string &view, const std::string &text)
    {
        return test_wait_for([&] { return cli("show-data " + view + "\n").find(text) != std::string::npos; });
    }
    // Supported, Larchwood tables: the linear inputs are computed once given. The answers reach
    // predistortion as notifications behind those of the unit's start (among them the radio
    // script's system factor, which replaces an engineer's), so once they show the start's
    // are in too. The outdoor unit's group delay, ripple and cable tilt are asked for when the
    // link connects and may come later still: with all three in, every linear input computes.
    void inputs_ready()
    {
        reply(349, 1);
        reply(388, 0);
        ASSERT_TRUE(shows("flags", "IsSupported = Supported.\nIsModemReady"));
        ASSERT_TRUE(shows("flags", "CalibrationType = Larchwood."));
        ASSERT_TRUE(shows("flags", "IsCableTiltReady = Ready.\nIsIduRfuGdReady = Ready."));
        ASSERT_TRUE(shows("flags", "IsRippleReady = Ready."));
    }
    // The 16-bit fields of the modem chip's requests of an opcode in its log (each look
    // empties it), one vector a request.
    std::vector<std::vector<int16_t>> requests(int op) { return requests_in(chip("log"), op); }
    static std::vector<std::vector<int16_t>> requests_in(const std::string &log, int op)
    {
        std::vector<std::vector<int16_t>> out;
        std::istringstream in(log);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream w(line);
            std::string req, hex;
            int opcode = -1, seq = 0;
            if (!(w >> req >> opcode >> seq >> hex) || req != "req" || opcode != op)
                continue;
            std::vector<int16_t> fields;
            for (size_t i = 0; i + 4 <= hex.size(); i += 4) {
                unsigned lo = std::stoul(hex.substr(i, 2), nullptr, 16), hi = std::stoul(hex.substr(i + 2, 2), nullptr, 16);
                fields.push_back(int16_t(hi << 8 | lo));
            }
            out.push_back(fields);
        }
        return out;
    }
    std::string gd(int re0) { return "set-param linear gd " + std::to_string(re0) + " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"; }
    std::string ripple(int centre) { return "set-param linear rippletilt 0 0 0 0 0 0 0 0 0 0 " + std::to_string(centre) + " 0\n"; }
};

// Tilt row 0, a ripple of only its real centre tap r and a group delay of only tap 0 = g:
// (1024 r g + 2^18) >> 19 lands in output tap 1.
TEST_F(PdUnit, LinearCoefficientsReachTheChip)
{
    ASSERT_TRUE(p.set(PDP + "admin", "enable", 5));
    inputs_ready();
    requests(72);
    ASSERT_TRUE(p.set(PDP + "admin", "enable", 5));
    cli(gd(64) + ripple(512));
    std::string log = chip("log");
    EXPECT_TRUE(requests_in(log, 71).empty());
    std::vector<std::vector<int16_t>> sent = requests_in(log, 72);
    // Each input computes again; on a slow machine a computation started by the calibration
    // answers above can still be on its way, so the last request is the one that counts.
    ASSERT_GE(sent.size(), 2u);
    ASSERT_EQ(sent.back().size(), 62u);
    std::vector<int16_t> expected(62, 0);
    expected[1] = expected[21] = 64;  // real parts of tap 1 (twice), then imaginary parts and zeros
    EXPECT_EQ(sent.back(), expected);

    // A larger result is scaled to 511: 1024 r g >> 19 = 1022 halves to 511.
    cli(ripple(8176));
    sent = requests(72);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()[1], 511);
    EXPECT_NE(cli("show-data linear\n").find("RippleVector (Re,Im) : (0,0) (0,0) (0,0) (0,0) (0,0) (8176,0)."),
              std::string::npos);

    // Tables of the other format compute nothing; an unknown one raises the alarm.
    reply(388, 1);
    ASSERT_TRUE(shows("flags", "CalibrationType = Provigent."));
    cli(gd(64));
    EXPECT_TRUE(requests(72).empty());
    reply(388, 2);
    EXPECT_TRUE(p.becomes(PDP + "incompatible-rfu-tx-calibration", "raised"));
    reply(388, 0);
    EXPECT_TRUE(p.becomes(PDP + "incompatible-rfu-tx-calibration", "cleared"));
}

TEST_F(PdUnit, ThirdOrderCoefficientAndWhatSwitchesPredistortionOff)
{
    ASSERT_TRUE(p.set(PDP + "admin", "enable", 5));
    inputs_ready();
    requests(71);
    struct Case {
        const char *args;
        int16_t g3_re, g3_im;
    } const cases[] = {
        {"100 nochange 1", 16383, 0},
        {"-100 nochange", -16384, 0},
        {"1 -1 16384", 1, -1},
        {"nochange nochange 0", 8192, -8192},  // a system factor of 0 divides by 1
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        cli(std::string("set-param nonlinear ") + c.args + "\n");
        std::vector<std::vector<int16_t>> sent = requests(71);
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_GE(sent[0].size(), 4u);
        EXPECT_EQ(sent[0][2], c.g3_re);
        EXPECT_EQ(sent[0][3], c.g3_im);
    }

    // Disabled: the chip's predistortion is switched off, and new values are kept, not sent.
    ASSERT_TRUE(p.set(PDP + "admin", "disable", 5));
    std::string log = chip("log");
    EXPECT_NE(log.find("req 71 "), std::string::npos) << log;
    EXPECT_NE(log.find("req 72 "), std::string::npos) << log;
    cli("set-param nonlinear 5 5 16384\n");
    EXPECT_TRUE(requests(71).empty());
    EXPECT_NE(cli("show-data nonlinear\n").find("RhoCos = 5.\nRhoSin = 5.\nSystemFactor = 16384."), std::string::npos);
    ASSERT_TRUE(p.set(PDP + "admin", "enable", 5));
    EXPECT_TRUE(requests(71).empty());

    // The IF loopback switches it off too and holds the third-order value back (it stays on
    // until switched off: no countdown of the radio loopbacks).
    ASSERT_TRUE(p.set(LOOPBACK_TIMEOUT, "0"));
    ASSERT_TRUE(p.set("/radio/rfic/if-loopback", "on", 5));
    EXPECT_TRUE(test_wait_for([&] { return !requests(71).empty(); }));
    ASSERT_TRUE(shows("flags", "RficIfLoopbackState = Enabled."));
    cli("set-param nonlinear nochange nochange\n");
    EXPECT_TRUE(requests(71).empty());
    ASSERT_TRUE(p.set("/radio/rfic/if-loopback", "off", 5));
    ASSERT_TRUE(shows("flags", "RficIfLoopbackState = Disabled."));
    cli("set-param nonlinear nochange nochange\n");
    EXPECT_EQ(requests(71).size(), 1u);
}

// With predistortion on, the IF loopback holds the outdoor unit's transmit level to what
// it allows without predistortion, and gives the level back once.
TEST_F(PdUnit, IfLoopbackLimitsTheTransmitLevel)
{
    ASSERT_TRUE(p.set(PDP + "admin", "enable", 5));
    ASSERT_TRUE(p.becomes("/radio/rfu/predistortion-admin", "on"));
    ASSERT_TRUE(p.set("/radio/rfu/max-tx-level", "20", 2));
    reply(384, 15);
    ASSERT_TRUE(p.becomes("/radio/rfu/pmax-without-pd", "15"));
    odu("sets", true);
    auto unit_got = [&](int64_t value) {
        return test_wait_for([&] {
            std::istringstream in(odu("sets", true));
            int64_t id, v, ms;
            while (in >> id >> v >> ms)
                if (id == 38 && v == value)
                    return true;
            return false;
        }, 60000);
    };
    // What the outdoor unit's entity held when the level did not follow, and what its
    // notifications did (their debug lines are on for this test).
    ASSERT_TRUE(p.set("/radio/rfu/entity-debug", "0x08000000", 5));
    auto state = [&] {
        std::string out;
        for (const char *name : {"predistortion-admin", "pmax-without-pd", "max-tx-level", "communication-status"})
            out += std::string(name) + "=" + p.get(std::string("/radio/rfu/") + name) + " ";
        std::istringstream log(this->log() + test_read_file(unit.path("/var/log/qomd.out")));
        for (std::string line; std::getline(log, line);)
            if (line.find("RFU Debug") != std::string::npos || line.find("ERROR") != std::string::npos)
                out += "\n" + line;
        return out;
    };
    // The loopback reaches the outdoor unit's entity as a notification, which a busy machine
    // delivers late; it stays on until switched off (no countdown of the radio loopbacks,
    // which would end it after six seconds here).
    ASSERT_TRUE(p.set(LOOPBACK_TIMEOUT, "0"));
    ASSERT_TRUE(p.set("/radio/rfic/if-loopback", "on", 5));
    EXPECT_TRUE(p.becomes("/radio/rfu/max-tx-level", "15", 60000)) << state();
    EXPECT_TRUE(unit_got(15));
    ASSERT_TRUE(p.set("/radio/rfic/if-loopback", "off", 5));
    EXPECT_TRUE(p.becomes("/radio/rfu/max-tx-level", "20", 60000)) << state();
    EXPECT_TRUE(unit_got(20));
}

// A chip that does not answer fails the write, which is logged; the values stay and the
// next input writes them once the chip answers again.
TEST_F(PdUnit, AWriteToASilentChipFailsAndTheNextInputWritesAgain)
{
    ASSERT_TRUE(p.set(PDP + "admin", "enable", 5));
    inputs_ready();
    ASSERT_EQ(chip("silent on"), "ok");
    cli("set-param nonlinear 50 7 8192\n");
    EXPECT_NE(log().find("ERROR in PVG610_API_ModemPredistortionCoefsSet"), std::string::npos);
    EXPECT_NE(cli("show-data nonlinear\n").find("RhoCos = 50.\nRhoSin = 7.\nSystemFactor = 8192."), std::string::npos);
    ASSERT_EQ(chip("silent off"), "ok");
    requests(71);
    cli("set-param nonlinear nochange nochange\n");
    std::vector<std::vector<int16_t>> sent = requests(71);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][2], 50);
    EXPECT_EQ(sent[0][3], 7);
}

// The arithmetic's edges: rounding of the shift, the scale limit, and products that wrap.
TEST(PdMath, RoundingScalingAndWrapAround)
{
    EXPECT_EQ(PD_RoundShift(3, 1), 2);
    EXPECT_EQ(PD_RoundShift(-3, 1), -1);
    EXPECT_EQ(PD_RoundShift(5, -2), 20);
    EXPECT_EQ(PD_RoundShift(INT32_MAX, 1), int32_t(0xC0000000));  // the sum wraps before the shift

    PD_Complex32 v[2] = {{0, 511}, {-300, 10}};
    PD_ScaleComplexInt32Vector(v, 2, 511);
    EXPECT_EQ(v[0].re, 511);
    EXPECT_EQ(v[1].im, -300);
    PD_Complex32 w[2] = {{0, 1022}, {-3, 7}};
    PD_ScaleComplexInt32Vector(w, 2, 511);
    EXPECT_EQ(w[0].re, 511);
    EXPECT_EQ(w[1].im, -1);  // truncated toward zero
    EXPECT_EQ(w[1].re, 3);

    PD_Complex32 a[1] = {{0, 65536}}, b[1] = {{0, 65536}}, r[1];
    ASSERT_EQ(PD_ComplexInt32VectorConvolution(a, 1, b, 1, r, 1, 0), 0);
    EXPECT_EQ(r[0].re, 0);  // 2^32 wraps to 0
    EXPECT_EQ(PD_ComplexInt32VectorConvolution(a, 1, b, 1, r, 2, 0), -1);

    EXPECT_EQ(PD_DivRoundAndClamp(8192, 16384, 16383, -16384), 1);
    EXPECT_EQ(PD_DivRoundAndClamp(-8192, 16384, 16383, -16384), -1);
    EXPECT_EQ(PD_DivRoundAndClamp(819200, 1, 16383, -16384), 16383);
    EXPECT_EQ(PD_DivRoundAndClamp(-819200, 1, 16383, -16384), -16384);
}

}  // namespace
