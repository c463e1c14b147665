// The framer, radio, auxiliary and Ethernet blocks of the main FPGA: the access each
// operation issues and the simulated registers before and after, the getters' in-place and
// shifted forms, the switch's GPIO controls and the cross-connect register of the ports.
#include "hw/gpio.h"
#include "hw/hw_api.h"
#include "hw/hw_api_aux.h"
#include "hw/hw_api_common.h"
#include "hw/hw_api_ethernet.h"
#include "hw/hw_api_framer.h"
#include "hw/hw_sim.h"
#include "hw/sim_tap.h"
#include "util/unit_root.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Runs block operations against the simulated main FPGA and checks the return value, the access
// recorded by the tap, and the register or value that results. The fixture's helpers set and read
// simulated registers directly, and setting one adds no line to the tap. Two tables drive the
// plain setters and getters; the later tests take the two-step operations, the failures and the
// board-dependent call. Tap lines name a block and a register within it, while the helpers take an
// address on the node.
const char *const MAIN = "/dev/fpga";
// Block bases on the main node. Framer register 9 is address 0x20 + 9 = 0x29 there, though the tap
// shows it as "framer 9"; the common block has base 0, so its register 4 is plain address 4.
constexpr uint32_t FRAMER = 0x20, ETHERNET = 0x40, AUX = 0x120, RADIO = 0x1A0;

class RadioPathBlocks : public testing::Test {
protected:
    const std::string &root = unit_root();
    // Installed while the fixture is built, so it is in place before SetUp() opens the devices.
    SimTap &tap = SimTap::install();

    void SetUp() override
    {
        for (FPGA_DEVICE *d : {FPGA_DEV_ID_COMMON, FPGA_DEV_ID_FRAMER, FPGA_DEV_ID_ETHERNET, FPGA_DEV_ID_AUX,
                               FPGA_DEV_ID_RADIO, FPGA_DEV_ID_XC})
            ASSERT_EQ(fpgaOpen(d), 0);
        tap.clear();
    }
    void TearDown() override { hw_dev_set_backend(&hw_sim_backend); }
    uint16_t reg(const char *node, uint32_t addr)
    {
        // Uses EXPECT below because a fatal assertion needs a function that returns void; a failed
        // read is reported and the test goes on with what r holds.
        HW_SIM_REG r = {};
        EXPECT_EQ(hw_sim_reg_get(root, node, 0, addr, &r), 0);
        return r.value;
    }
    // The mask 0xFFFF replaces the whole register, so a case does not depend on what an earlier
    // one left. A failing ASSERT here leaves only this helper, not the calling test.
    void poke(const char *node, uint32_t addr, uint16_t v) { ASSERT_EQ(hw_sim_reg_set(root, node, 0, addr, v, 0xFFFF), 0); }
};

TEST_F(RadioPathBlocks, SettersWriteTheirFieldOnly)
{
    struct Case {
        const char *what;
        // Bound to its arguments, to cover how they are narrowed: the engine enable keeps only bit
        // 0, so 2 means off, and the radio nibble cuts 0x3C to 0xC. Profile 9 asymmetric puts 9 +
        // 8 = 17 above the low nibble, which makes 0x119, and only the low 8 bits, 0x19, are
        // written.
        std::function<int()> call;
        // The one access expected. F is a field write shown as value/mask, W replaces the whole
        // register, and WB writes a run of bytes with its length last. Port n has mask 1 << (n -
        // 1), so port 8 gives 0x80.
        std::string line;
        uint32_t addr;  // on the main node
        // The value before is chosen so that stray changes show: clearing bit 7 starts from 0xFF
        // and must end at 0x7F, and setting the three-bit field of Ethernet register 11 to 5
        // starts from 0xF8 and must end at 0xFD. For a W line the old bits must vanish, as with
        // 0x7E becoming 0x81.
        uint16_t before, after;
    } cases[] = {
        {"modem engine takes bit 0", [] { return HW_API_FRAMER_set_modem_engine_enable(2); }, "F framer 9 0x0/0x80",
         FRAMER + 9, 0xFF, 0x7F},
        {"modem engine on", [] { return HW_API_FRAMER_set_modem_engine_enable(1); }, "F framer 9 0x80/0x80", FRAMER + 9,
         0x00, 0x80},
        {"asymmetric profile", [] { return HW_API_FRAMER_write_reg10_block(3, 1); }, "W framer 10=0xb3", FRAMER + 10,
         0x00, 0xB3},
        {"symmetric profile", [] { return HW_API_FRAMER_write_reg10_block(3, 0); }, "W framer 10=0x33", FRAMER + 10, 0xFF,
         0x33},
        {"profile 9 asymmetric cut to 8 bits", [] { return HW_API_FRAMER_write_reg10_block(9, 1); }, "W framer 10=0x19",
         FRAMER + 10, 0x00, 0x19},
        {"shutdown threshold", [] { return HW_API_FRAMER_set_eth_shutdown_threshold(5); }, "F framer 13 0x5/0xff",
         FRAMER + 13, 0xAA, 0x05},
        {"pre-notification", [] { return HW_API_FRAMER_set_pre_notification(0x42); }, "WB framer 18 1", FRAMER + 18, 0,
         0x42},
        {"radio nibble", [] { return HW_API_COMMON_set_radio_reg20_nibble(0x3C); }, "F radio 20 0xc/0xf", RADIO + 20,
         0xF0, 0xFC},
        {"outdoor-unit control bit 2 only for 1", [] { return HW_API_COMMON_set_rfu_ctrl_bit2(2); }, "F aux 7 0x0/0x4",
         AUX + 7, 0xFF, 0xFB},
        {"outdoor-unit control bit 2", [] { return HW_API_COMMON_set_rfu_ctrl_bit2(1); }, "F aux 7 0x4/0x4", AUX + 7, 0x00,
         0x04},
        {"outdoor-unit communication", [] { return HW_API_COMMON_set_rfu_comm_enable(9); }, "F aux 8 0x20/0x20", AUX + 8,
         0x00, 0x20},
        {"power on the IF cable", [] { return HW_API_COMMON_set_rfu_power(1); }, "F aux 8 0x40/0x40", AUX + 8, 0x0E, 0x4E},
        {"power off", [] { return HW_API_COMMON_set_rfu_power(0); }, "F aux 8 0x0/0x40", AUX + 8, 0xFF, 0xBF},
        {"outdoor-unit control bit 7", [] { return HW_API_COMMON_set_rfu_ctrl_bit7(3); }, "F aux 8 0x80/0x80", AUX + 8,
         0x00, 0x80},
        {"register 11 bit 7", [] { return HW_API_ETHERNET_set_reg11_bit7(1); }, "F ethernet 11 0x80/0x80", ETHERNET + 11,
         0x00, 0x80},
        {"register 11 field", [] { return HW_API_ETHERNET_set_reg11_field(5); }, "F ethernet 11 0x5/0x7", ETHERNET + 11,
         0xF8, 0xFD},
        {"port 1 muted: bit 0 alone", [] { return HW_API_ETHERNET_set_port_mute(1, 1); }, "F ethernet 16 0x1/0x1",
         ETHERNET + 16, 0x00, 0x01},
        {"port 8 unmuted", [] { return HW_API_ETHERNET_set_port_mute(8, 0); }, "F ethernet 16 0x0/0x80", ETHERNET + 16,
         0xFF, 0x7F},
        {"mute mask", [] { return HW_API_ETHERNET_set_mute(0x81); }, "W ethernet 16=0x81", ETHERNET + 16, 0x7E, 0x81},
        {"flow control", [] { return HW_API_ETHERNET_set_flow_control(1); }, "F ethernet 17 0x2/0x2", ETHERNET + 17, 0x01,
         0x03},
        {"radio port setting", [] { return HW_API_ETHERNET_set_reg17_bit0(0); }, "F ethernet 17 0x0/0x1", ETHERNET + 17,
         0x03, 0x02},
        {"compression bit 7 only for 1", [] { return HW_API_ETHERNET_set_compression_ctrl_bit7(2); },
         "F ethernet 21 0x0/0x80", ETHERNET + 21, 0xFF, 0x7F},
        {"compression bit 6", [] { return HW_API_ETHERNET_set_compression_ctrl_bit6(1); }, "F ethernet 21 0x40/0x40",
         ETHERNET + 21, 0x00, 0x40},
        {"compression index", [] { return HW_API_ETHERNET_set_compression_index(0x2A); }, "F ethernet 21 0x2a/0x3f",
         ETHERNET + 21, 0xC0, 0xEA},
        {"priority mode", [] { return HW_API_ETHERNET_set_priority_mode(2); }, "F ethernet 25 0x2/0x3", ETHERNET + 25,
         0xFF, 0xFE},
        {"high-priority bandwidth", [] { return HW_API_ETHERNET_set_high_priority_eth_bw(0x64); }, "W ethernet 26=0x64",
         ETHERNET + 26, 0, 0x64},
    };
    for (const Case &c : cases) {
        poke(MAIN, c.addr, c.before);
        tap.clear();
        EXPECT_EQ(c.call(), 0) << c.what;
        // Comparing the whole list also rules out extra accesses: a separate read before the field
        // write would add a line. take() empties the tap as well as returning its lines.
        EXPECT_EQ(tap.take(), Lines{c.line}) << c.what;
        EXPECT_EQ(reg(MAIN, c.addr), c.after) << c.what;
    }
}

TEST_F(RadioPathBlocks, GettersGiveTheirFieldInPlaceOrShiftedDown)
{
    struct Case {
        const char *what;
        std::function<int(uint8_t *)> call;
        uint32_t addr;
        // Neighbouring bits are set against the field to prove the mask: 0xDF has every low-byte
        // bit but bit 5, so loss of frame must read 0, and 0xFE in the priority register must give
        // 2.
        uint16_t reg_value;
        // What the caller gets, which is not uniform. Loss of frame stays in place and gives 0x20,
        // while the SFP and modem engine flags come down to 1. The receive profile is the high
        // nibble, 0x74 giving 7, and the transmit profile the low one, giving 4. Register 19 gives
        // 1 only when its low two bits are 01; 10 and 11 give 0.
        uint8_t value;
        std::string line;
    } cases[] = {
        {"modem engine", HW_API_FRAMER_get_modem_engine_enable, FRAMER + 9, 0x80, 1, "R framer 9"},
        {"asymmetric profile, shifted", HW_API_FRAMER_get_reg10_profile, FRAMER + 10, 0xB3, 0x0B, "R framer 10"},
        {"low nibble", HW_API_FRAMER_get_reg10_low, FRAMER + 10, 0xB3, 0x03, "R framer 10"},
        {"loss of frame in place", HW_API_FRAMER_get_LOF_status, FRAMER + 11, 0xFF, 0x20, "R framer 11"},
        {"no loss of frame", HW_API_FRAMER_get_LOF_status, FRAMER + 11, 0xDF, 0x00, "R framer 11"},
        {"ACM in place", HW_API_FRAMER_get_ACM_status, FRAMER + 11, 0x02, 0x02, "R framer 11"},
        {"receive profile", HW_API_FRAMER_get_acm_rx_profile, FRAMER + 12, 0x74, 7, "R framer 12"},
        {"transmit profile", HW_API_FRAMER_get_acm_tx_profile, FRAMER + 12, 0x74, 4, "R framer 12"},
        {"shutdown threshold", HW_API_FRAMER_get_eth_shutdown_threshold, FRAMER + 13, 0x06, 6, "R framer 13"},
        {"register 19 pattern 01", HW_API_FRAMER_get_reg19, FRAMER + 19, 0xFD, 1, "R framer 19"},
        {"register 19 pattern 10", HW_API_FRAMER_get_reg19, FRAMER + 19, 0x02, 0, "R framer 19"},
        {"register 19 pattern 11", HW_API_FRAMER_get_reg19, FRAMER + 19, 0x03, 0, "R framer 19"},
        {"ACM PM profiles", HW_API_FRAMER_get_acm_pm_profiles, FRAMER + 21, 0x93, 0x93, "RB framer 21 1"},
        {"ACM PM low", HW_API_FRAMER_get_acm_pm_low_nibble, FRAMER + 21, 0x93, 0x03, "R framer 21"},
        {"ACM PM high", HW_API_FRAMER_get_acm_pm_high_nibble, FRAMER + 21, 0x93, 0x09, "R framer 21"},
        {"most TDM interfaces", HW_API_ACM_get_pm_max_actual_tdm_ifs, FRAMER + 29, 16, 16, "RB framer 29 1"},
        {"fewest TDM interfaces", HW_API_ACM_get_pm_min_actual_tdm_ifs, FRAMER + 30, 4, 4, "RB framer 30 1"},
        {"radio 0", HW_API_COMMON_get_radio_reg0, RADIO + 0, 0x10, 0x10, "RB radio 0 1"},
        {"radio 1", HW_API_COMMON_get_radio_reg1, RADIO + 1, 0x11, 0x11, "RB radio 1 1"},
        {"radio 6", HW_API_COMMON_get_radio_reg6, RADIO + 6, 0x16, 0x16, "RB radio 6 1"},
        {"radio 7", HW_API_COMMON_get_radio_reg7, RADIO + 7, 0x17, 0x17, "RB radio 7 1"},
        {"modem watchdog event", HW_API_COMMON_get_modem_wd_event, RADIO + 10, 0xFF, 0x01, "R radio 10"},
        {"MSE capability", HW_API_COMMON_get_mse_capability, 4, 0x80, 1, "R common 4"},
        {"no MSE", HW_API_COMMON_get_mse_capability, 4, 0x7F, 0, "R common 4"},
        {"cable short", HW_API_COMMON_get_rfu_cable_short, AUX + 8, 0x02, 1, "R aux 8"},
        {"cable status", HW_API_COMMON_get_rfu_cable_status, AUX + 8, 0xFB, 0, "R aux 8"},
        {"aux 8 bit 3", HW_API_COMMON_get_aux_reg8_bit3, AUX + 8, 0x08, 1, "R aux 8"},
        {"temperature", HW_API_COMMON_get_temperature, AUX + 9, 0x2D, 45, "R aux 9"},
        {"board status", HW_API_COMMON_get_aux_reg10, AUX + 10, 0xA5, 0xA5, "R aux 10"},
        {"built-in test result", HW_API_ETHERNET_get_bist_res, ETHERNET + 9, 0x01, 1, "R ethernet 9"},
        {"SFP present", HW_API_ETHERNET_get_sfp_exist, ETHERNET + 10, 0x80, 1, "R ethernet 10"},
        {"SFP receive loss", HW_API_ETHERNET_get_sfp_rx_loc, ETHERNET + 10, 0x40, 1, "R ethernet 10"},
        {"SFP transmit fault", HW_API_ETHERNET_get_sfp_tx_fault, ETHERNET + 10, 0xDF, 0, "R ethernet 10"},
        {"second SFP present", HW_API_ETHERNET_get_sfp_2_exist, ETHERNET + 27, 0x80, 1, "R ethernet 27"},
        {"second SFP receive loss", HW_API_ETHERNET_get_sfp_2_rx_loc, ETHERNET + 27, 0xBF, 0, "R ethernet 27"},
        {"second SFP transmit fault", HW_API_ETHERNET_get_sfp_2_tx_fault, ETHERNET + 27, 0x20, 1, "R ethernet 27"},
        {"register 11 bit 7", HW_API_ETHERNET_get_reg11_bit7, ETHERNET + 11, 0x80, 1, "R ethernet 11"},
        {"register 11 field", HW_API_ETHERNET_get_reg11_field, ETHERNET + 11, 0xFE, 6, "R ethernet 11"},
        {"port 3 muted", [](uint8_t *v) { return HW_API_ETHERNET_get_port_mute(3, v); }, ETHERNET + 16, 0x04, 1,
         "R ethernet 16"},
        {"mute mask", HW_API_ETHERNET_get_mute, ETHERNET + 16, 0x5A, 0x5A, "R ethernet 16"},
        {"flow control", HW_API_ETHERNET_get_flow_control, ETHERNET + 17, 0x02, 1, "R ethernet 17"},
        {"radio port setting", HW_API_ETHERNET_get_reg17_bit0, ETHERNET + 17, 0x02, 0, "R ethernet 17"},
        {"compression data 22", HW_API_ETHERNET_get_compression_data_22, ETHERNET + 22, 0x22, 0x22, "R ethernet 22"},
        {"compression data 23", HW_API_ETHERNET_get_compression_data_23, ETHERNET + 23, 0x23, 0x23, "R ethernet 23"},
        {"compression data 24", HW_API_ETHERNET_get_compression_data_24, ETHERNET + 24, 0x24, 0x24, "R ethernet 24"},
        {"priority mode", HW_API_ETHERNET_get_priority_mode, ETHERNET + 25, 0xFE, 2, "R ethernet 25"},
        {"reserved capacity", HW_API_ETHERNET_get_reserved_capacity, ETHERNET + 26, 0x30, 0x30, "R ethernet 26"},
    };
    for (const Case &c : cases) {
        poke(MAIN, c.addr, c.reg_value);
        tap.clear();
        // No case expects 0xEE, so a getter that reported success without storing would be caught.
        uint8_t v = 0xEE;
        EXPECT_EQ(c.call(&v), 0) << c.what;
        EXPECT_EQ(v, c.value) << c.what;
        EXPECT_EQ(tap.take(), Lines{c.line}) << c.what;
    }

    // These getters fill 16 bits, so they stand outside the table. Each register holds a full
    // 16-bit value at one address; the last has its top three bits set, to see them dropped:
    // 0xF123 & 0x1FFF is 0x1123.
    poke(MAIN, FRAMER + 7, 0xBEEF);
    poke(MAIN, FRAMER + 14, 0x1234);
    poke(MAIN, ETHERNET + 7, 0xF123);
    uint16_t b1_errors = 0, b1_bytes = 0, bist = 0;
    EXPECT_EQ(HW_API_FRAMER_get_b1_error_count(&b1_errors), 0);
    EXPECT_EQ(HW_API_FRAMER_get_b1_bytes_count(&b1_bytes), 0);
    EXPECT_EQ(HW_API_ETHERNET_get_bist_err_cnt(&bist), 0);
    EXPECT_EQ(tap.take(), (Lines{"R16 framer 7", "R16 framer 14", "R16 ethernet 7"}));
    EXPECT_EQ(b1_errors, 0xBEEF);
    EXPECT_EQ(b1_bytes, 0x1234);
    EXPECT_EQ(bist, 0x1123);  // bits 12-0
}

TEST_F(RadioPathBlocks, StatisticsAskWithTheRequestCodeThenReadTheAnswer)
{
    // Most significant byte first: registers 12 to 15 hold 1, 2, 3, 4 and must combine to
    // 0x01020304.
    const uint8_t answer[4] = {0x01, 0x02, 0x03, 0x04};
    for (int i = 0; i < 4; i++) {
        poke(MAIN, ETHERNET + 12 + i, answer[i]);
        // Fills registers 16 to 19, just after the answer, with 0xA0 to 0xA3. The run from
        // register 15 then reads 0x04, 0xA0, 0xA1, 0xA2.
        poke(MAIN, ETHERNET + 15 + i + 1, uint16_t(0xA0 + i));
    }
    uint32_t value = 0;
    EXPECT_EQ(HW_API_ETHERNET_get_stats(0x05, &value), 0);
    EXPECT_EQ(value, 0x01020304u);
    // The request code must be written before the answer is read, since it says which counter is
    // wanted. It replaces the whole of register 11, including the bits that the bit 7 and field
    // setters of that register handle.
    EXPECT_EQ(tap.take(), (Lines{"W ethernet 11=0x5", "RB ethernet 12 4"}));
    EXPECT_EQ(reg(MAIN, ETHERNET + 11), 0x05);
    uint8_t bytes[4] = {};
    EXPECT_EQ(HW_API_ETHERNET_get_reg15_bytes(bytes), 0);
    EXPECT_EQ(bytes[0], 0x04);  // register 15 is the answer's last byte
    EXPECT_EQ(bytes[3], 0xA2);
    tap.take();

    // The answer is not read when the request cannot be written.
    ASSERT_EQ(hw_sim_reg_fault(root, MAIN, 0, ETHERNET + 11, HW_SIM_FAIL_WRITE), 0);
    // A marker that must survive both failures below: the caller's counter is changed only by a
    // complete answer.
    value = 7;
    EXPECT_EQ(HW_API_ETHERNET_get_stats(0x06, &value), -1);
    EXPECT_EQ(tap.take(), Lines{"W ethernet 11=0x6"});
    EXPECT_EQ(value, 7u);
    // Fault 0 lifts the write failure. The next fault sits on register 14, the third byte of the
    // run, so one unreadable byte fails the whole read.
    ASSERT_EQ(hw_sim_reg_fault(root, MAIN, 0, ETHERNET + 11, 0), 0);
    ASSERT_EQ(hw_sim_reg_fault(root, MAIN, 0, ETHERNET + 14, HW_SIM_FAIL_READ), 0);
    EXPECT_EQ(HW_API_ETHERNET_get_stats(0x06, &value), -1);
    EXPECT_EQ(value, 7u);
}

TEST_F(RadioPathBlocks, FailuresComeBackAndRefusedPortsTouchNothing)
{
    // Every getter reports a register it cannot read, the nibble getters too, and leaves
    // the caller's value.
    ASSERT_EQ(hw_sim_reg_fault(root, MAIN, 0, FRAMER + 10, HW_SIM_FAIL_READ), 0);
    ASSERT_EQ(hw_sim_reg_fault(root, MAIN, 0, FRAMER + 12, HW_SIM_FAIL_READ), 0);
    ASSERT_EQ(hw_sim_reg_fault(root, MAIN, 0, FRAMER + 21, HW_SIM_FAIL_READ), 0);
    // The faulty registers are met by single reads and, through HW_API_FRAMER_get_acm_pm_profiles,
    // by a byte run; the two kinds of access must fail alike.
    for (auto get : {HW_API_FRAMER_get_reg10_profile, HW_API_FRAMER_get_acm_rx_profile,
                     HW_API_FRAMER_get_acm_pm_high_nibble, HW_API_FRAMER_get_acm_tx_profile,
                     HW_API_FRAMER_get_acm_pm_profiles}) {
        uint8_t v = 0xEE;
        EXPECT_NE(get(&v), 0);
        EXPECT_EQ(v, 0xEE);
    }
    ASSERT_EQ(hw_sim_reg_fault(root, MAIN, 0, AUX + 8, HW_SIM_FAIL_WRITE), 0);
    EXPECT_NE(HW_API_COMMON_set_rfu_power(1), 0);
    tap.clear();

    // Ports run from 1 to 8. These are the values just outside and a negative one, which must be
    // refused before the mute register is touched.
    for (int port : {0, 9, -1}) {
        uint8_t v = 0;
        EXPECT_EQ(HW_API_ETHERNET_set_port_mute(port, 1), -1) << port;
        EXPECT_EQ(HW_API_ETHERNET_get_port_mute(port, &v), -1) << port;
    }
    EXPECT_EQ(HW_API_FRAMER_get_LOF_status(nullptr), -1);
    EXPECT_EQ(HW_API_ETHERNET_get_stats(1, nullptr), -1);
    EXPECT_EQ(tap.take(), Lines{});
}

TEST_F(RadioPathBlocks, SwitchGpioAndTheCrossConnectRegisterOfThePorts)
{
    gpioCntlInit();  // once per process; a second call keeps the open line
    int fd = open(unit_path(HW_SIM_GPIO_FILE).c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(hw_sim_gpio_write(fd, 3, 1), 0);
    EXPECT_EQ(HW_API_ETHERNET_change_switch_mode_to_forward(), 0);
    EXPECT_EQ(hw_sim_gpio_read(fd, 3), 0);
    EXPECT_EQ(HW_API_ETHERNET_reset_switch(), 0);
    EXPECT_EQ(hw_sim_gpio_read(fd, 2), 1);  // a pulse leaves the line where it was
    close(fd);
    // Makes the GPIO requests fail although the control is open; both operations must pass that on
    // as -1.
    ASSERT_EQ(hw_sim_node_failing(root, GPIO_DEVICE, true), 0);
    EXPECT_EQ(HW_API_ETHERNET_change_switch_mode_to_forward(), -1);
    EXPECT_EQ(HW_API_ETHERNET_reset_switch(), -1);
    ASSERT_EQ(hw_sim_node_failing(root, GPIO_DEVICE, false), 0);

    ASSERT_EQ(hw_sim_reg_set(root, "/dev/fpga_xc", 0, 170, 0xFFFF, 0xFFFF), 0);
    HW_API_COMMON_set_board_type(2);
    tap.clear();
    // Board type 2 is refused before the device is touched, hence the empty tap below.
    EXPECT_EQ(HW_API_XC_set_reg170_field(0x0000, 0x0F00), -1);
    EXPECT_EQ(tap.take(), Lines{});
    HW_API_COMMON_set_board_type(7);
    EXPECT_EQ(HW_API_XC_set_reg170_field(0x0500, 0x0F00), 0);
    EXPECT_EQ(tap.take(), Lines{"F16 fpga_xc 170 0x500/0xf00"});
    // Only bits 11-8 take the new value: 0xFFFF & ~0x0F00 is 0xF0FF, and 0x0500 makes it 0xF5FF.
    EXPECT_EQ(reg("/dev/fpga_xc", 170), 0xF5FF);
}

}  // namespace
