// The common block and the layer's device operations through the real request words,
// against the simulated FPGAs of this test's unit root.
#include "hw/gpio.h"
#include "hw/hw_api_common.h"
#include "hw/hw_dev.h"
#include "hw/hw_sim.h"
#include "hw/recorder.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// Drives the common block through the device layer and judges it by the simulated registers it
// leaves on the main, cross-connect and daughter board nodes. The board type is state shared by
// the calls and decides which node is used, or whether there is an access, so tests set it before
// the calls that depend on it. Register faults and simulated GPIO lines stand for broken hardware
// and for a missing daughter board. The last test swaps the simulation for a recorder to see opens
// and request words instead.
const char *const MAIN = "/dev/fpga";
const char *const XC = "/dev/fpga_xc";
const char *const DB = "/dev/fpga_db";
constexpr uint32_t RADIO = 0x1A0;  // base of the radio block on the main node

class CommonBlock : public testing::Test {
protected:
    const std::string &root = unit_root();

    void SetUp() override
    {
        for (FPGA_DEVICE *d : {FPGA_DEV_ID_COMMON, FPGA_DEV_ID_RADIO, FPGA_DEV_ID_XC, FPGA_DEV_ID_DB, FPGA_DEV_ID_LUT})
            ASSERT_EQ(HW_API_COMMON_init_fpga_dev_id(d), 0) << d->name;
        // A second gpioCntlInit() in one process gives -1, so this check needs a process of its
        // own for each test.
        ASSERT_EQ(gpioCntlInit(), 0);
    }
    uint16_t reg(const char *node, uint32_t addr)
    {
        HW_SIM_REG r = {};
        EXPECT_EQ(hw_sim_reg_get(root, node, 0, addr, &r), 0);
        return r.value;
    }
    void poke(const char *node, uint32_t addr, uint16_t value)
    {
        ASSERT_EQ(hw_sim_reg_set(root, node, 0, addr, value, 0xFFFF), 0);
    }
    void gpio(int line, int level)
    {
        // No O_CREAT here: the file of lines must exist before a test calls this helper.
        int fd = open(unit_path(HW_SIM_GPIO_FILE).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(hw_sim_gpio_write(fd, line, level), 0);
        close(fd);
    }
};

// Each setter from a known register value: only its field changes.
TEST_F(CommonBlock, SettersChangeOnlyTheirField)
{
    struct Case {
        const char *what;
        // Board type in force for the case. It picks the target: switching on BIST for channel 3
        // uses main register 7 on board 2 but cross-connect register 165 on board 7.
        int board;
        const char *node;
        uint32_t addr;
        uint16_t before;
        // Covers argument handling too. The reset counters share register 15, software in the low
        // nibble and watchdog in the high one, and stop at 15: 0x1F stays 0x1F instead of carrying
        // into the watchdog count. For the cross-connect config, (0, 5) gives 0xC0 | 0x20 | 5 << 1
        // | 1 = 0xEB, and a first argument of 1 clears bit 5.
        std::function<int()> set;
        // Neighbouring bits must survive a field write, and some fields are encoded. BIST channels
        // sit above the enable bit: 5 becomes 5 << 1 = 0x0A, so 0xE1 turns into 0xEB. From channel
        // 16 up the daughter board counts from 0 again, so 20 is 4 << 1 = 8 beside the enable bit,
        // 0x0009. Digital loopback is a three-bit field, 4 for on and 7 for off.
        uint16_t after;
    } cases[] = {
        {"t1", 2, MAIN, 0, 0xF0, [] { return HW_API_COMMON_set_e1_or_t1(1, 2); }, 0xF1},
        {"e1", 7, MAIN, 0, 0xFF, [] { return HW_API_COMMON_set_e1_or_t1(1, 1); }, 0xFE},
        {"e1 reaches the daughter board", 7, DB, 1, 0xFFFF, [] { return HW_API_COMMON_set_e1_or_t1(1, 1); }, 0xFFFE},
        {"daughter board left alone", 7, DB, 1, 0xFFFF, [] { return HW_API_COMMON_set_e1_or_t1(0, 1); }, 0xFFFF},
        {"bit 6", 7, MAIN, 0, 0x00, [] { return HW_API_COMMON_set_reg0_bit6(5); }, 0x40},
        {"software reset", 7, MAIN, 0, 0xFF, [] { return HW_API_COMMON_set_fpga_sw_reset(0); }, 0x7F},
        {"release", 7, MAIN, 0, 0x00, [] { return HW_API_COMMON_set_fpga_sw_reset(1); }, 0x80},
        {"pulse", 7, MAIN, 0, 0x01, [] { return HW_API_COMMON_pulse_fpga_sw_reset(); }, 0x81},
        {"IF loopback", 7, MAIN, 3, 0x07, [] { return HW_API_COMMON_set_if_loopback(1); }, 0x87},
        {"digital loopback on", 7, MAIN, 3, 0xF8, [] { return HW_API_COMMON_set_radio_digital_loopback(1); }, 0xFC},
        {"digital loopback off", 7, MAIN, 3, 0x80, [] { return HW_API_COMMON_set_radio_digital_loopback(2); }, 0x87},
        {"Ethernet BIST", 7, MAIN, 7, 0x00, [] { return HW_API_COMMON_set_eth_bist_off_on(1); }, 0x20},
        {"E1/T1 BIST, earlier board", 2, MAIN, 7, 0x20, [] { return HW_API_COMMON_set_e1t1_bist_off_on(1, 3); }, 0x21},
        {"E1/T1 BIST, cross-connect", 7, XC, 165, 0xFF00, [] { return HW_API_COMMON_set_e1t1_bist_off_on(1, 3); },
         0xFF01},
        {"E1/T1 BIST, daughter board", 7, DB, 60, 0x0000, [] { return HW_API_COMMON_set_e1t1_bist_off_on(2, 16); },
         0x0001},
        {"common BIST off with the daughter board's", 7, MAIN, 7, 0x21,
         [] { return HW_API_COMMON_set_e1t1_bist_off_on(1, 16); }, 0x20},
        {"BIST channel, earlier board", 2, MAIN, 7, 0xE1, [] { return HW_API_COMMON_set_e1t1_bist_address(5); }, 0xEB},
        {"BIST channel, cross-connect", 7, XC, 165, 0x0001, [] { return HW_API_COMMON_set_e1t1_bist_address(15); },
         0x001F},
        {"BIST channel, daughter board", 7, DB, 60, 0x0001, [] { return HW_API_COMMON_set_e1t1_bist_address(20); },
         0x0009},
        {"test register", 7, MAIN, 8, 0x00, [] { return HW_API_COMMON_set_test_reg(0x5A); }, 0x5A},
        {"init code", 7, MAIN, 10, 0xC0, [] { return HW_API_COMMON_set_sw_init_reg(21); }, 0xD5},
        {"init code cut to 6 bits", 7, MAIN, 10, 0x00, [] { return HW_API_COMMON_set_sw_init_reg(0xFF); }, 0x3F},
        {"bridge ready", 7, MAIN, 10, 0x15, [] { return HW_API_COMMON_set_bridge_ready_reg(1); }, 0x55},
        {"bridge write", 7, MAIN, 10, 0xD5, [] { return HW_API_COMMON_set_bridge_write_reg(0); }, 0x55},
        {"interrupt mask", 7, MAIN, 12, 0xC0, [] { return HW_API_COMMON_set_irq_mask_reg(0x0F); }, 0xCF},
        {"local-to-remote causes", 7, MAIN, 14, 0x80, [] { return HW_API_COMMON_set_lcl_2_rmt_cause(0xFF); }, 0xFF},
        {"switch interrupt", 7, MAIN, 14, 0x01, [] { return HW_API_ETHERNET_set_sw_irq(); }, 0x81},
        {"switch interrupt off", 7, MAIN, 14, 0xFF, [] { return HW_API_ETHERNET_unset_sw_irq(); }, 0x7F},
        {"software reset counted", 7, MAIN, 15, 0x23, [] { return HW_API_COMMON_set_reset_counter(SW_RESET); }, 0x24},
        {"watchdog reset counted", 7, MAIN, 15, 0x23, [] { return HW_API_COMMON_set_reset_counter(WD_RESET); }, 0x33},
        {"count saturates", 7, MAIN, 15, 0x1F, [] { return HW_API_COMMON_set_reset_counter(SW_RESET); }, 0x1F},
        {"board version", 2, MAIN, 22, 0x80, [] { return HW_API_COMMON_set_hw_version(1); }, 0x81},
        {"board version, current board", 7, MAIN, 22, 0x80, [] { return HW_API_COMMON_set_hw_version(1); }, 0x80},
        {"regenerator on", 7, MAIN, 712, 0xFF, [] { return HW_API_COMMON_set_sync_ethernet_regenerator_admin(3); },
         0x01},
        {"regenerator off", 7, MAIN, 712, 0xFF, [] { return HW_API_COMMON_set_sync_ethernet_regenerator_admin(0); },
         0x80},
        {"multiplication", 7, MAIN, 714, 0, [] { return HW_API_COMMON_set_multiplication_factor(0x33); }, 0x33},
        {"SSM out", 7, MAIN, 725, 0, [] { return HW_API_COMMON_set_ssm_tx_reg(0x0F); }, 0x0F},
        {"SSM interrupt mask", 7, MAIN, 732, 0xF0, [] { return HW_API_COMMON_set_ssm_irq_mask_reg(3); }, 0xF1},
        {"cross-connect config", 7, MAIN, RADIO + 84, 0xC0, [] { return HW_API_COMMON_MainFpgaXcCfg(0, 5); }, 0xEB},
        {"cross-connect config, xc mode 1", 8, MAIN, RADIO + 84, 0xE0, [] { return HW_API_COMMON_MainFpgaXcCfg(1, 0); },
         0xC1},
        {"no cross-connect on the earlier board", 2, MAIN, RADIO + 84, 0x00,
         [] { return HW_API_COMMON_MainFpgaXcCfg(0, 5); }, 0x00},
        {"LVDS reset", 7, MAIN, RADIO + 84, 0xFF, [] { return HW_API_COMMON_MainFpgaLvdsReset(); }, 0x7F},
        {"LVDS reset only on board 7", 8, MAIN, RADIO + 84, 0xFF, [] { return HW_API_COMMON_MainFpgaLvdsReset(); },
         0xFF},
        {"LVDS out of reset", 8, MAIN, RADIO + 84, 0x00, [] { return HW_API_COMMON_MainFpgaLvdsUnReset(); }, 0x80},
        {"radio 88 cleared", 7, MAIN, RADIO + 88, 0x5A, [] { return HW_API_COMMON_clear_radio_reg88(0); }, 0x00},
        {"radio 88 kept", 7, MAIN, RADIO + 88, 0x5A, [] { return HW_API_COMMON_clear_radio_reg88(1); }, 0x5A},
    };
    for (const Case &c : cases) {
        HW_API_COMMON_set_board_type(c.board);
        poke(c.node, c.addr, c.before);
        // Success is also expected where the board lacks the register; the unchanged value
        // afterwards shows that the call left it alone.
        EXPECT_EQ(c.set(), 0) << c.what;
        EXPECT_EQ(reg(c.node, c.addr), c.after) << c.what;
    }
}

TEST_F(CommonBlock, GettersStoreTheFieldShiftedDown)
{
    HW_API_COMMON_set_board_type(7);
    poke(MAIN, 0, 0x40);
    // 0x84 serves both loopbacks: bit 7 for the IF one and the low three bits, 4, for the digital
    // one, which is reported as 1.
    poke(MAIN, 3, 0x84);
    poke(MAIN, 4, 0xFD);
    poke(MAIN, 7, 0x01);
    // One register serves three getters: 0xD5 has 21 in bits 5-0, the ready flag in bit 6 and the
    // write flag in bit 7.
    poke(MAIN, 10, 0xD5);
    poke(MAIN, 12, 0xEA);
    poke(MAIN, 13, 0xFF);
    poke(MAIN, 15, 0x3C);
    poke(MAIN, 503, 0x42);
    poke(MAIN, 726, 0x0B);
    poke(MAIN, 1022, 0x0C08);
    poke(MAIN, RADIO + 24, 0x80);
    poke(DB, 60, 0x0001);
    struct Case {
        const char *what;
        std::function<int(uint8_t *)> get;
        uint8_t value;
    } cases[] = {
        {"bit 6", HW_API_COMMON_get_reg0_bit6, 1},
        {"IF loopback", HW_API_COMMON_get_sw_ifloop_reg, 1},
        {"digital loopback", HW_API_COMMON_get_radio_digital_loopback, 1},
        {"hardware failure", HW_API_COMMON_get_hw_failure, 5},
        {"E1/T1 BIST, common", [](uint8_t *v) { return HW_API_COMMON_get_e1t1_bist_off_on(v, 3); }, 1},
        {"E1/T1 BIST, daughter board", [](uint8_t *v) { return HW_API_COMMON_get_e1t1_bist_off_on(v, 17); }, 1},
        {"init code", HW_API_COMMON_get_sw_init_reg, 21},
        {"bridge ready", HW_API_COMMON_get_bridge_ready_reg, 1},
        {"bridge write", HW_API_COMMON_get_bridge_write_reg, 1},
        {"interrupt mask", HW_API_COMMON_get_irq_mask_reg, 0x2A},
        {"remote causes", HW_API_COMMON_get_rmt_cause, 0x7F},
        {"software resets", [](uint8_t *v) { return HW_API_COMMON_get_reset_counter(v, SW_RESET); }, 0xC},
        {"watchdog resets", [](uint8_t *v) { return HW_API_COMMON_get_reset_counter(v, WD_RESET); }, 0x3},
        {"radio faults", HW_API_COMMON_get_radio_faults, 0x42},
        {"SSM in", HW_API_COMMON_get_ssm_rx_reg, 0x0B},
        {"slave XPIC loss of pointer", HW_API_COMMON_get_slave_xpic_lop, 1},
    };
    for (const Case &c : cases) {
        uint8_t v = 0xEE;
        EXPECT_EQ(c.get(&v), 0) << c.what;
        EXPECT_EQ(v, c.value) << c.what;
    }
    uint16_t version = 0;
    EXPECT_EQ(HW_API_COMMON_get_fpga_version(&version), 0);
    EXPECT_EQ(version, 0x0C08);
    EXPECT_EQ(HW_API_COMMON_get_sw_init_reg(nullptr), -1);
}

TEST_F(CommonBlock, BistChannelReadsBackFromWhereItWasWritten)
{
    HW_API_COMMON_set_board_type(7);
    uint8_t channel = 0;
    // The channels move between the daughter board (20, 31) and the cross-connect (3, 0). The side
    // not written last may still hold an old channel, so the getter has to pick the side that was:
    // after 20 then 3, an answer of 20 would mean it looked at the daughter board.
    for (int c : {20, 3, 31, 0}) {
        ASSERT_EQ(HW_API_COMMON_set_e1t1_bist_address(c), 0);
        EXPECT_EQ(HW_API_COMMON_get_e1t1_bist_address(&channel), 0);
        EXPECT_EQ(channel, c);
    }
    HW_API_COMMON_set_board_type(2);
    ASSERT_EQ(HW_API_COMMON_set_e1t1_bist_address(9), 0);
    EXPECT_EQ(HW_API_COMMON_get_e1t1_bist_address(&channel), 0);
    EXPECT_EQ(channel, 9);
}

TEST_F(CommonBlock, RefusedArgumentsAndFailedAccesses)
{
    const std::string &r = root;
    HW_API_COMMON_set_board_type(7);
    poke(MAIN, 0, 0xA5);
    // The second argument must be 1 for E1 or 2 for T1; 0 and 3 are refused and register 0 keeps
    // its value.
    EXPECT_EQ(HW_API_COMMON_set_e1_or_t1(0, 0), -1);
    EXPECT_EQ(HW_API_COMMON_set_e1_or_t1(0, 3), -1);
    EXPECT_EQ(reg(MAIN, 0), 0xA5);

    // The daughter board's write fails: the common register is still written, the result is -1.
    ASSERT_EQ(hw_sim_reg_fault(r, DB, 0, 1, HW_SIM_FAIL_WRITE), 0);
    EXPECT_EQ(HW_API_COMMON_set_e1_or_t1(1, 2), -1);
    EXPECT_EQ(reg(MAIN, 0), 0xA5);  // bit 0 already set

    // A counter that cannot be read is not written.
    poke(MAIN, 15, 0x11);
    // Counting is a read, an increment and a write, so after a failed read there is no count to
    // write back. The fault does not affect reg(), which reads the simulated register directly.
    ASSERT_EQ(hw_sim_reg_fault(r, MAIN, 0, 15, HW_SIM_FAIL_READ), 0);
    EXPECT_EQ(HW_API_COMMON_set_reset_counter(SW_RESET), -1);
    EXPECT_EQ(reg(MAIN, 15), 0x11);
    uint8_t code = 0x77;
    ASSERT_EQ(hw_sim_reg_fault(r, MAIN, 0, 10, HW_SIM_FAIL_READ), 0);
    EXPECT_LT(HW_API_COMMON_get_sw_init_reg(&code), 0);
    EXPECT_EQ(code, 0x77);

    // No access at all where the board has no such register: a failing one gives 0.
    ASSERT_EQ(hw_sim_reg_fault(r, MAIN, 0, 22, HW_SIM_FAIL_WRITE), 0);
    // Armed now for two later checks: board 2 must not reach this register, and board 7 must run
    // into the fault.
    ASSERT_EQ(hw_sim_reg_fault(r, MAIN, 0, RADIO + 84, HW_SIM_FAIL_WRITE), 0);
    EXPECT_EQ(HW_API_COMMON_set_hw_version(1), 0);
    EXPECT_EQ(HW_API_COMMON_set_hw_version(0), 0);
    HW_API_COMMON_set_board_type(2);
    EXPECT_EQ(HW_API_COMMON_MainFpgaLvdsUnReset(), 0);
    // Same call as above with the same fault, but board 2 does have register 22, so the failure
    // now comes back.
    EXPECT_NE(HW_API_COMMON_set_hw_version(1), 0);
    HW_API_COMMON_set_board_type(7);
    EXPECT_NE(HW_API_COMMON_MainFpgaXcCfg(0, 5), 0);  // the second write is skipped
}

TEST_F(CommonBlock, DaughterBoardFollowsTheSoftwareResetOnlyWhenFittedAndReady)
{
    HW_API_COMMON_set_board_type(7);
    poke(DB, 1, 0xFFFF);
    gpio(19, 1);  // no daughter board
    // Ready but not fitted comes first, then fitted but not ready: each condition is tested alone
    // before both hold.
    HW_API_DAUGHTER_BOARD_set_init_state(1);
    EXPECT_EQ(HW_API_COMMON_is_daughter_board_present(), 0);
    EXPECT_EQ(HW_API_COMMON_set_fpga_sw_reset(0), 0);
    EXPECT_EQ(reg(DB, 1), 0xFFFF);
    gpio(19, 0);
    EXPECT_EQ(HW_API_COMMON_is_daughter_board_present(), 1);
    HW_API_DAUGHTER_BOARD_set_init_state(0);
    EXPECT_EQ(HW_API_COMMON_set_fpga_sw_reset(0), 0);
    EXPECT_EQ(reg(DB, 1), 0xFFFF);
    HW_API_DAUGHTER_BOARD_set_init_state(1);
    EXPECT_EQ(HW_API_COMMON_set_fpga_sw_reset(0), 0);
    // The daughter board's reset is bit 1 and active low: 0xFFFF becomes 0xFFFD on reset and
    // returns on release.
    EXPECT_EQ(reg(DB, 1), 0xFFFD);
    EXPECT_EQ(HW_API_COMMON_set_fpga_sw_reset(1), 0);
    EXPECT_EQ(reg(DB, 1), 0xFFFF);
    HW_API_COMMON_set_board_type(2);  // the earlier board has none, whatever GPIO 19 says
    EXPECT_EQ(HW_API_COMMON_is_daughter_board_present(), 0);
}

TEST_F(CommonBlock, LutImagesAndFpgaLoads)
{
    const uint8_t image[5] = {1, 2, 3, 4, 5};
    uint8_t back[5] = {};
    EXPECT_EQ(HW_API_COMMON_load_lut(2, image, 5), 0);
    EXPECT_EQ(HW_API_COMMON_read_lut(2, back, 5), 0);
    EXPECT_EQ(std::string(back, back + 5), std::string(image, image + 5));
    EXPECT_EQ(HW_API_COMMON_read_lut(1, back, 5), 0);  // another unit of the device
    // back[0] still held 1 from unit 2, so 0 shows that unit 1 has contents of its own.
    EXPECT_EQ(back[0], 0);

    std::string file = unit_path("/main.bit");
    test_write_file(file, "an FPGA image");
    EXPECT_EQ(HW_API_COMMON_fpga_load(file.c_str()), 0);
    EXPECT_EQ(HW_API_COMMON_db_fpga_load(nullptr), 0);
    EXPECT_EQ(fpgaStart(FPGA_IMAGE_ID_DB, "E1T1"), 0);
    EXPECT_EQ(test_read_file(unit_path("/sim/fpga/fpga.image")), "an FPGA image");
    // The two daughter board calls leave their commands in order, one per line, and the string
    // given to fpgaStart() ends the last one.
    EXPECT_EQ(test_read_file(unit_path("/sim/fpga/fpga_db.cmd")), "FPGA:IN:\nFPGA:ST:E1T1\n");
}

TEST(CommonDevices, OpenTraceAndGpioOperations)
{
    // A plain TEST, since the fixture would open devices and GPIO control on the simulation first.
    // The recorder has to be in place before the first open to see it.
    HwRecorder &rec = HwRecorder::install();
    EXPECT_EQ(HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_TM_P), 0);
    EXPECT_EQ(HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_TM_P), 0);
    // Two calls, one open: a device that is already open is reported as success without opening it
    // again.
    EXPECT_EQ(rec.opened, (std::vector<std::string>{"/dev/tm_p"}));
    // Makes the next open fail. It has to go back to 0 before gpioCntlInit(), which opens a device
    // as well.
    rec.open_errno = ENOENT;
    EXPECT_EQ(HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_XC), -1);
    EXPECT_EQ(HW_API_COMMON_init_fpga_dev_id(nullptr), -1);
    rec.open_errno = 0;

    // Trace messages go to stderr. The two refused device numbers, 9 and -1, must add no text.
    testing::internal::CaptureStderr();
    EXPECT_EQ(HW_API_COMMON_set_trace(DEV_FRAMER, 1), 0);
    EXPECT_EQ(HW_API_COMMON_set_trace(DEV_LIUC, 1), 0);
    EXPECT_EQ(HW_API_COMMON_set_trace(DEV_FRAMER, 2), 0);  // anything but 1 is off
    EXPECT_EQ(HW_API_COMMON_set_trace(9, 1), -1);
    EXPECT_EQ(HW_API_COMMON_set_trace(-1, 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Turn on FPGA tracer for dev framer\nTurn on FPGA tracer for dev liuc\n"
              "Turn off FPGA tracer for dev framer\n");
    // Tracing is a flag per device, so switching the framer off left this one on.
    EXPECT_EQ(FPGA_DEV_ID_LIUC->trace, 1);

    ASSERT_EQ(gpioCntlInit(), 0);
    rec.requests.clear();
    EXPECT_EQ(HW_API_COMMON_fpga_unload(), 0);
    EXPECT_EQ(HW_API_COMMON_db_fpga_unload(), 0);
    EXPECT_EQ(HW_API_COMMON_db_fpga_reset(), 0);
    EXPECT_EQ(rec.words(), (std::vector<unsigned long>{0x2000F101, 0x2011F101, 0x2011F102, 0x2012F103}));
    // A failing line is logged by the GPIO layer; the operation still gives 0.
    rec.answer = [](unsigned long, uintptr_t) { return -1; };
    EXPECT_EQ(HW_API_COMMON_fpga_unload(), 0);
}

}  // namespace
