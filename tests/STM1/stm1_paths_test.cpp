// The STM-1 interface's running paths on a started E1 unit with the STM-1 board, as a
// technician and the board meet them: the transmit mute chosen from the admin, "force-mute",
// the unit's protection and "line-tx-protection-mode"; AIS detected per VC and AIS inserted
// into the mapper, and both cleared when their admin or the interface's goes off; the
// compute switched off; the SFP and frame defects as alarms; VC-level RDI left to the mapper
// or taken by software; the daughter board's port mirroring. The board is sim-eth-fpga.
#include "STM1/stm1_unit.h"
#include "support/default_trails.h"

#include <gtest/gtest.h>
#include <string>

using namespace stm1_unit;

namespace {

constexpr uint32_t INTERNAL = 5;
const std::string MATE = "/platform/mate-idu/";
const std::string CLOCK_PORT = "/interfaces/pdh/port-group/e1t1-port[16]/";
// The board FPGA's registers: the control word (bit 0 the transmit mute, bit 1 the mute under
// software control), the configuration word (bit 8 the unit is active), the AIS words.
constexpr uint32_t CONTROL = 6, CONFIG = 2, AIS_VC_STATUS = 304, AIS_VC_LATCH = 310, AIS_DETECTION_STATUS = 322,
                   AIS_DETECTION_LATCH = 328;
// VC 5 of the E1 board: mapper block 1, link 2; its bit in the first word of each AIS set.
constexpr int VC = 5;
constexpr uint32_t VC_BIT = 1u << (VC - 1);
constexpr uint32_t VC_MAPPING = 0x50000 + 2 + 219, VC_RDI_VALUE = 0x50000 + 2 + 275;

struct Stm1Paths : SharedUnit<Stm1Paths, Stm1Base> {
    static constexpr const char *TAG = "stm1paths";

    void start()
    {
        unit.board(test_board({{"daughter-board", "stm1"}}));
        ASSERT_EQ(unit.up(stm1_env()), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.becomes(STM1 + "entity-state", "ready", 60000));
        ASSERT_TRUE(p.set("/management/mng-services/alarm-service/global-soak", "0"));
        // A trail maps VC 5: the clears of AIS act on the VCs trails map.
        ASSERT_TRUE(test_drop_default_trails(unit));
        std::string out = unit.shell("cd /interfaces/pdh/trails\n"
                                     "add-trail A5 vc5 high operational unprotected 0 stm-1 5 0 radio 1\n");
        ASSERT_TRUE(test_wait_for([&] { return (mapper(VC_MAPPING) & 0xF) == 1; })) << out;
        // E1/T1 port 16, its line connected, counts a code violation every second: the clock of
        // the tests that look at what the compute does not do.
        sim_reg({"set", "fpga_xc", "152", "0", "0xFFFF"});
        ASSERT_TRUE(p.set(CLOCK_PORT + "admin", "enable"));
        sim_reg({"e1t1-cv", "16", "1", "every"});
    }
    void TearDown() override
    {
        board("irq 0 0");
        for (uint32_t r : {AIS_VC_STATUS, AIS_VC_LATCH, AIS_DETECTION_STATUS, AIS_DETECTION_LATCH})
            set_reg("fpga", r, 0);
        set_reg("mapper", TMUX + 61, 0);
        set_reg("mapper", TMUX + 245, 0);
        EXPECT_TRUE(p.set(STM1 + "compute-admin", "enable", INTERNAL));
        EXPECT_TRUE(p.set(STM1 + "admin", "enable"));
        EXPECT_TRUE(p.set(STM1 + "force-mute", "unmute"));
        EXPECT_TRUE(p.set(STM1 + "line-tx-protection-mode", "normal"));
        EXPECT_TRUE(p.set(MATE + "protection-admin", "disable"));
        EXPECT_TRUE(p.set(STM1 + "ais-detection-admin", "disable", INTERNAL));
        EXPECT_TRUE(p.set(STM1 + "ais-vc-signaling-admin", "disable"));
        EXPECT_TRUE(p.set(STM1 + "rdi-v-signaling-admin", "enable"));
    }
    // Seconds counted by E1/T1 port 16 (its BBE in the current quarter, or one that began).
    unsigned clock()
    {
        std::string pm = p.get(CLOCK_PORT + "line-pm-15[0]");
        size_t at = pm.find("BBE:");
        return at == std::string::npos ? 0 : unsigned(std::stoul(pm.substr(at + 4)));
    }
    bool seconds_pass(unsigned n)
    {
        unsigned start = clock();
        return test_wait_for([&] {
            unsigned now = clock();
            return now >= start + n || now < start;
        });
    }
    long eb()
    {
        std::string pm = p.get(STM1 + "pm-15[0]");
        size_t at = pm.find("EB:");
        return at == std::string::npos ? -1 : std::stol(pm.substr(at + 3));
    }
    std::string vc_status(int vc) { return p.get(STM1 + "ais-detection-status-on-vc[" + std::to_string(vc) + "]"); }
};

// The transmit mute the board is given: muted while the interface is disabled or "force-mute"
// says so (with "mute-override" raised); otherwise unmuted while the unit is unprotected or
// sends uni-directionally, and left to the board (which mutes the standby unit) while it is
// protected and sends normally.
TEST_F(Stm1Paths, TheTransmitMuteFollowsTheAdminForceMuteAndTheProtection)
{
    const struct {
        const char *force, *protection, *mode;
        uint32_t control;  // bits 1-0 of the control word
        const char *override_alarm;
    } cases[] = {
        {"mute", "disable", "normal", 0x3, "raised"},
        {"unmute", "disable", "normal", 0x2, "cleared"},
        {"unmute", "1+1-hsb", "normal", 0x0, "cleared"},
        {"unmute", "1+1-hsb", "uni-directional-msp", 0x2, "cleared"},
        {"mute", "1+1-hsb", "uni-directional-msp", 0x3, "raised"},
        {"unmute", "disable", "uni-directional-msp", 0x2, "cleared"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(p.set(MATE + "protection-admin", c.protection));
        ASSERT_TRUE(p.set(STM1 + "line-tx-protection-mode", c.mode));
        ASSERT_TRUE(p.set(STM1 + "force-mute", c.force));
        EXPECT_TRUE(test_wait_for([&] { return (reg("fpga", CONTROL) & 0x3) == c.control; }))
            << c.force << " " << c.protection << " " << c.mode << ": " << reg("fpga", CONTROL);
        EXPECT_TRUE(alarm_becomes("mute-override", c.override_alarm)) << c.force;
    }
    // A disabled interface is muted whatever else says.
    ASSERT_TRUE(p.set(STM1 + "admin", "disable"));
    EXPECT_TRUE(test_wait_for([&] { return (reg("fpga", CONTROL) & 0x3) == 0x3; })) << reg("fpga", CONTROL);
    ASSERT_TRUE(p.set(STM1 + "admin", "enable"));
    EXPECT_TRUE(test_wait_for([&] { return (reg("fpga", CONTROL) & 0x3) == 0x2; })) << reg("fpga", CONTROL);

}

// AIS the board detects on a VC's line side shows in the VC's status, latched or lasting, while
// the interface and the detection are both enabled; either going off returns the status of the
// VCs the trails map to "not-detected" at once.
TEST_F(Stm1Paths, AisDetectedOnAVcAndItsClears)
{
    EXPECT_EQ(vc_status(VC), "not-detected");
    ASSERT_TRUE(p.set(STM1 + "ais-detection-admin", "enable", INTERNAL));
    set_reg("fpga", AIS_DETECTION_STATUS, VC_BIT);
    set_reg("fpga", AIS_DETECTION_LATCH, VC_BIT << 1);
    EXPECT_TRUE(p.becomes(STM1 + "ais-detection-status-on-vc[5]", "detected"));
    EXPECT_TRUE(p.becomes(STM1 + "ais-detection-status-on-vc[6]", "detected"));
    EXPECT_EQ(vc_status(4), "not-detected");
    set_reg("fpga", AIS_DETECTION_LATCH, 0);
    EXPECT_TRUE(p.becomes(STM1 + "ais-detection-status-on-vc[6]", "not-detected"));

    // The board still reports AIS on VC 5: the detection switched off clears it, and so does
    // the interface switched off.
    const struct {
        const char *param;
        uint32_t privilege;
    } offs[] = {{"ais-detection-admin", INTERNAL}, {"admin", 2}};
    for (const auto &o : offs) {
        ASSERT_TRUE(p.becomes(STM1 + "ais-detection-status-on-vc[5]", "detected")) << o.param;
        ASSERT_TRUE(p.set(STM1 + o.param, "disable", o.privilege));
        EXPECT_TRUE(p.becomes(STM1 + "ais-detection-status-on-vc[5]", "not-detected")) << o.param;
        ASSERT_TRUE(seconds_pass(2));
        EXPECT_EQ(vc_status(VC), "not-detected") << o.param;
        ASSERT_TRUE(p.set(STM1 + o.param, "enable", o.privilege));
    }
}

// AIS the board sees on the backplane side of a VC is inserted into the mapper toward the
// line (bit 6 of the VC's mapping register) while "ais-vc-signaling-admin" is enabled; the
// signalling or the interface switched off takes it out again.
TEST_F(Stm1Paths, AisSignalledIntoTheMapperAndTakenOut)
{
    ASSERT_TRUE(p.set(STM1 + "ais-vc-signaling-admin", "enable"));
    EXPECT_NE(reg("fpga", 96) & 0x80, 0u);  // the board interrupts on VC AIS
    for (const char *off : {"ais-vc-signaling-admin", "admin"}) {
        set_reg("fpga", AIS_VC_STATUS, VC_BIT);
        set_reg("fpga", AIS_VC_LATCH, VC_BIT);
        ASSERT_EQ(board("irq 0x80 0"), "ok");
        EXPECT_TRUE(test_wait_for([&] { return (mapper(VC_MAPPING) & 0x40) != 0; })) << off << ": "
                                                                                    << mapper(VC_MAPPING) << log();
        ASSERT_TRUE(p.set(STM1 + off, "disable"));
        EXPECT_TRUE(test_wait_for([&] { return (mapper(VC_MAPPING) & 0x40) == 0; })) << off << ": "
                                                                                    << mapper(VC_MAPPING);
        ASSERT_TRUE(p.set(STM1 + off, "enable"));
    }
}

// "compute-admin disable" stops the per-second work altogether: no alarm follows a defect and
// no errored block is counted until it is enabled again.
TEST_F(Stm1Paths, ComputeAdminDisableStopsTheComputes)
{
    set_reg("mapper", TMUX + 245, 1);  // one errored block every second
    ASSERT_TRUE(test_wait_for([&] { return eb() > 0; })) << p.get(STM1 + "pm-15[0]");
    ASSERT_TRUE(p.set(STM1 + "compute-admin", "disable", INTERNAL));
    ASSERT_TRUE(seconds_pass(1));
    long counted = eb();
    ASSERT_EQ(board("irq 0x4 0x4"), "ok");
    ASSERT_TRUE(seconds_pass(5));
    EXPECT_EQ(alarm("stm1-los"), "cleared");
    EXPECT_EQ(eb(), counted);
    ASSERT_TRUE(p.set(STM1 + "compute-admin", "enable", INTERNAL));
    EXPECT_TRUE(alarm_becomes("stm1-los", "raised"));
    EXPECT_TRUE(test_wait_for([&] { return eb() > counted || eb() == 0; })) << p.get(STM1 + "pm-15[0]");
    ASSERT_EQ(board("irq 0 0"), "ok");
    EXPECT_TRUE(alarm_becomes("stm1-los", "cleared"));
}

// The SFP's absence and transmit fault and the mapper's loss of frame are alarms of their
// own, each taking the interface down while raised; the absent SFP grays the LED.
TEST_F(Stm1Paths, SfpAndFrameDefectsBecomeAlarms)
{
    const struct {
        const char *alarm, *raise, *clear;
        bool mapper;
    } cases[] = {
        {"stm1-sfp-not-detected", "irq 0x8 0x8", "irq 0 0", false},
        {"stm1-sfp-tx-fault", "irq 0x10 0x10", "irq 0 0", false},
        {"stm1-lof", "4", "0", true},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(alarm(c.alarm), "cleared") << c.alarm;
        if (c.mapper) {
            set_reg("mapper", TMUX + 61, uint32_t(std::stoul(c.raise)));
            ASSERT_EQ(board("irq 0x2 0"), "ok");
        } else {
            ASSERT_EQ(board(c.raise), "ok");
        }
        EXPECT_TRUE(alarm_becomes(c.alarm, "raised")) << c.alarm;
        EXPECT_EQ(p.get(STM1 + "oper-status"), "down") << c.alarm;
        if (std::string(c.alarm) == "stm1-sfp-not-detected") {
            EXPECT_EQ(p.get(STM1 + "stm1-led"), "gray");
        }
        if (c.mapper) {
            set_reg("mapper", TMUX + 61, uint32_t(std::stoul(c.clear)));
            ASSERT_EQ(board("irq 0x2 0"), "ok");
        } else {
            ASSERT_EQ(board(c.clear), "ok");
        }
        EXPECT_TRUE(alarm_becomes(c.alarm, "cleared")) << c.alarm;
        EXPECT_TRUE(p.becomes(STM1 + "oper-status", "up")) << c.alarm;
    }
    EXPECT_NE(p.get(STM1 + "stm1-led"), "gray");
}

// "rdi-v-signaling-admin" disabled puts every link's VC-level RDI under software control with
// nothing inserted; enabled leaves it to the mapper again.
TEST_F(Stm1Paths, RdiSignallingIsTheMappersOrTheSoftwares)
{
    set_reg("mapper", VC_RDI_VALUE, 0x2);
    ASSERT_TRUE(p.set(STM1 + "rdi-v-signaling-admin", "disable"));
    for (int block = 0; block < 3; block++)
        for (int link : {1, 21}) {
            uint32_t base = vtmpr(block) + uint32_t(link);
            EXPECT_NE(mapper(base + 219) & 0x400, 0u) << block << "/" << link;
            EXPECT_EQ(mapper(base + 275) & 0x2, 0u) << block << "/" << link;
        }
    ASSERT_TRUE(p.set(STM1 + "rdi-v-signaling-admin", "enable"));
    for (int block = 0; block < 3; block++)
        for (int link : {1, 21})
            EXPECT_EQ(mapper(vtmpr(block) + uint32_t(link) + 219) & 0x400, 0u) << block << "/" << link;
}

// Port mirroring of the daughter board's traffic, switched on and off in the management
// switch's monitor control (its global register 26).
TEST_F(Stm1Paths, PortMirroringIsSwitchedOnAndOff)
{
    const struct {
        const char *word, *monitor;
    } cases[] = {{"enable", "0x5500"}, {"disable", "0xff00"}, {"enable", "0x5500"}, {"disable", "0xff00"}};
    for (const auto &c : cases) {
        int rc = -1;
        std::string out = in_stm1(std::string("debug-port-mirroring ") + c.word + "\n", &rc);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_EQ(sim_reg({"mdio", "get", "0", "27", "26"}), c.monitor) << c.word;
    }
}

}  // namespace
