// The traffic manager's page registers, table fields and counter requests: the exact
// accesses each operation issues, in order, and what the simulated registers and tables
// hold afterwards.
#include "hw/hw_api_enhanced_tm.h"
#include "hw/hw_api.h"
#include "hw/hw_sim.h"
#include "hw/sim_tap.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The simulator's register store is addressed by these device paths, while the recorded lines call
// the same devices tm_pages and tm_lut. Number 0 of a page or table is left out of a line, so
// "tm_pages 0" is register 0 of page 0 and "tm_pages:1 21" is register 21 of page 1.
const char *const TM = "/dev/tm_p";
const char *const LUT = "/dev/tm_lut";

// Gives a test two views of the same call: the tap records what the traffic manager functions
// issue, and the helpers look at the simulated registers directly. The helpers go around the
// devices, so preparing or checking a value adds no line to the record.
class TrafficManager : public testing::Test {
protected:
    const std::string &root = unit_root();
    // The tap is installed while the fixture is constructed, so it is in place before SetUp opens
    // the devices. TearDown puts the plain simulator back.
    SimTap &tap = SimTap::install();

    void SetUp() override
    {
        for (FPGA_DEVICE *d : {FPGA_DEV_ID_TM_P, FPGA_DEV_ID_TM_LUT})
            ASSERT_EQ(fpgaOpen(d), 0);
        // Removes whatever opening the devices recorded, so that the first comparison of a test
        // starts from an empty record.
        tap.clear();
    }
    void TearDown() override { hw_dev_set_backend(&hw_sim_backend); }
    // A failed lookup is reported but does not end the test; the caller simply gets whatever the
    // initially zeroed record holds.
    uint16_t reg(unsigned page, uint32_t addr)
    {
        HW_SIM_REG r = {};
        EXPECT_EQ(hw_sim_reg_get(root, TM, page, addr, &r), 0);
        return r.value;
    }
    // The assertion leaves this helper, not the test that called it. A failed preparation is
    // therefore reported while the test body still runs on.
    void poke(unsigned page, uint32_t addr, uint16_t v) { ASSERT_EQ(hw_sim_reg_set(root, TM, page, addr, v, 0xFFFF), 0); }
    // A 16-bit register of the pages: the pair of 8-bit registers from addr, high byte first.
    uint16_t reg16(unsigned page, uint32_t addr) { return uint16_t(reg(page, addr) << 8 | reg(page, addr + 1)); }
    // 0x1234 at address 6 puts 0x12 in register 6 and 0x34 in register 7, the order in which reg16
    // joins them.
    void poke16(unsigned page, uint32_t addr, uint16_t v)
    {
        poke(page, addr, uint16_t(v >> 8));
        poke(page, addr + 1, uint16_t(v & 0xFF));
    }
    // The bytes of a table entry as the simulated table holds them.
    std::vector<uint8_t> entry(unsigned table, uint32_t index, unsigned size)
    {
        // Table bytes are stored one after the other, so an entry starts at index * size: entry 4
        // of a 9-byte table begins at byte 36. The size has to be the real width of the table, or
        // the bytes of a neighbouring entry are returned.
        std::vector<uint8_t> b;
        for (unsigned i = 0; i < size; i++) {
            HW_SIM_REG r = {};
            EXPECT_EQ(hw_sim_reg_get(root, LUT, table, index * size + i, &r), 0);
            b.push_back(uint8_t(r.value));
        }
        return b;
    }
    void fill(unsigned table, uint32_t index, const std::vector<uint8_t> &bytes)
    {
        // The length of the vector doubles as the entry width for finding the start, so a caller
        // has to pass the whole entry. Five bytes for index 3 go to bytes 15-19.
        for (size_t i = 0; i < bytes.size(); i++)
            ASSERT_EQ(hw_sim_reg_set(root, LUT, table, uint32_t(index * bytes.size() + i), bytes[i], 0xFF), 0);
    }
};

// Register operations: the accesses in order, and one register's value before and after.
TEST_F(TrafficManager, RegisterOperationsIssueTheirAccessesInOrder)
{
    // A row states the call, its accesses and one register around it. Many switches take 2 for on
    // and 3 for off, but the rows also pin down the exceptions. Enabling the policer or the
    // discard to the radio clears its bit, and WRED is on when its register is 0x00 and off when
    // it is 0xff. Argument 5 sets bit 5 of register 1 through the PTP transport call, where
    // anything but the off value counts as on, and clears the same bit through the enhanced mode
    // call, where only the on value does.
    struct Case {
        const char *what;
        // Functions without arguments are stored directly, the others are wrapped in a lambda with
        // their arguments fixed; the loop expects 0 from each.
        std::function<int()> call;
        // The order counts, most of all for the resets. The full reset drops the reset bit, stops
        // the state machines, raises the reset bit and only then lets the state machines run,
        // which takes 0x80 to 0x83. A line starting with F is a masked write given as value/mask;
        // no separate read comes before it.
        Lines lines;
        // Page and reg name the one register that is compared. For an operation that touches
        // several, such as a queue's priority, the others are covered by the access lines alone:
        // priority 3 for queue 2 clears bit 2 in registers 227-229 and sets it in 230.
        unsigned page;
        // Fields that are cleared start from set bits and fields that are set mostly start from
        // zero, so a mask that is too wide would show. UDP validity 2 in bits 5-4 turns 0xff into
        // 0xef. Small table entries share registers: p-bits 4 and 5 are the two halves of 151, and
        // COS 7 for p-bit 5 becomes 7 << 5 = 0xe0. Larger ones have their own: UDP source ports
        // lie five registers apart, entry 0 at 15 and entry 2 at 25. Arguments too wide for their
        // field are cut, so VLAN 0xF123 is written as 0x123.
        uint16_t reg, before, after;
    } cases[] = {
        {"state machines run", [] { return HW_API_ENHANCED_TM_hw_sm_set_state(1); }, {"F tm_pages 0 0x1/0x1"}, 0, 0,
         0xF0, 0xF1},
        {"reset bit", [] { return HW_API_ENHANCED_TM_set_hw_reset_bit(0); }, {"F tm_pages 0 0x0/0x2"}, 0, 0, 0xFF,
         0xFD},
        {"hardware reset", HW_API_ENHANCED_TM_hw_reset, {"F tm_pages 0 0x0/0x2", "F tm_pages 0 0x2/0x2"}, 0, 0, 0x00,
         0x02},
        {"full reset", HW_API_ENHANCED_TM_full_reset,
         {"F tm_pages 0 0x0/0x2", "F tm_pages 0 0x0/0x1", "F tm_pages 0 0x2/0x2", "F tm_pages 0 0x1/0x1"}, 0, 0,
         0x80, 0x83},
        {"switch port enabled", [] { return HW_API_ENHANCED_TM_set_switch_port_admin(2); }, {"F tm_pages 1 0x1/0x1"}, 0,
         1, 0x00, 0x01},
        {"switch port disabled", [] { return HW_API_ENHANCED_TM_set_switch_port_admin(3); }, {"F tm_pages 1 0x0/0x1"},
         0, 1, 0xFF, 0xFE},
        {"path to the radio open", [] { return HW_API_ENHANCED_TM_set_atl2radio(2); }, {"F tm_pages 1 0xc/0xc"}, 0, 1,
         0x00, 0x0C},
        {"path to the radio locked", [] { return HW_API_ENHANCED_TM_set_atl2radio(3); }, {"F tm_pages 1 0x0/0xc"}, 0,
         1, 0xFF, 0xF3},
        {"state machines released", HW_API_ENHANCED_TM_release_sm_reset,
         {"F tm_pages 0 0x1/0x1", "F tm_pages 1 0x10/0x10"}, 0, 1, 0x00, 0x10},
        {"traffic enabled", HW_API_ENHANCED_TM_enable_traffic, {"F tm_pages 1 0xc/0xc", "F tm_pages 1 0x1/0x1"}, 0, 1,
         0x00, 0x0D},
        {"PTP transport unless disabled", [] { return HW_API_ENHANCED_TM_set_ptp_opt_transport_admin(5); },
         {"F tm_pages 1 0x20/0x20"}, 0, 1, 0x00, 0x20},
        {"enhanced mode only when enabled", [] { return HW_API_ENHANCED_TM_set_enhanced_mode(5); },
         {"F tm_pages 1 0x0/0x20"}, 0, 1, 0xFF, 0xDF},
        {"COS bit takes bit 0", [] { return HW_API_ENHANCED_TM_set_cos_bit_admin(3); }, {"F tm_pages 1 0x40/0x40"}, 0,
         1, 0x00, 0x40},
        {"wayside bit takes bit 0", [] { return HW_API_ENHANCED_TM_set_wayside_bit_admin(2); },
         {"F tm_pages 1 0x0/0x80"}, 0, 1, 0xFF, 0x7F},
        {"S-tag", [] { return HW_API_ENHANCED_TM_parser_stag_set(0x88A8); }, {"W16 tm_pages 4=0x88a8"}, 0, 4, 0,
         0x88A8},
        {"PBB-TE", [] { return HW_API_ENHANCED_TM_parser_pbb_te_set(0x88E7); }, {"W16 tm_pages 9=0x88e7"}, 0, 9, 0,
         0x88E7},
        {"PLL", HW_API_ENHANCED_TM_pll_set, {"W tm_pages 11=0x88"}, 0, 11, 0, 0x88},
        {"UDP source port", [] { return HW_API_ENHANCED_TM_set_udp_port_table_entry(0, 319, 1); },
         {"W16 tm_pages 15=0x13f"}, 0, 15, 0, 319},
        {"UDP destination port", [] { return HW_API_ENHANCED_TM_set_udp_port_table_entry(0, 320, 2); },
         {"W16 tm_pages 13=0x140"}, 0, 13, 0, 320},
        {"UDP source port, entry 2", [] { return HW_API_ENHANCED_TM_set_udp_port_table_entry(2, 7, 0); },
         {"W16 tm_pages 25=0x7"}, 0, 25, 0, 7},
        {"UDP COS", [] { return HW_API_ENHANCED_TM_classifier_hier1_qos_by_udp_ports_table_cos_set(1, 5); },
         {"F tm_pages 22 0x5/0x7"}, 0, 22, 0xF8, 0xFD},
        {"UDP colour", [] { return HW_API_ENHANCED_TM_classifier_hier1_qos_by_udp_ports_table_color_set(1, 3); },
         {"F tm_pages 22 0x8/0x8"}, 0, 22, 0x00, 0x08},
        {"UDP validity", [] { return HW_API_ENHANCED_TM_classifier_hier1_qos_by_udp_ports_table_validity_set(1, 2); },
         {"F tm_pages 22 0x20/0x30"}, 0, 22, 0xFF, 0xEF},
        {"PDU COS", [] { return HW_API_ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table_cos_set(65, 3); },
         {"F tm_pages 142 0x3/0x7"}, 0, 142, 0x00, 0x03},
        {"PDU colour", [] { return HW_API_ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table_color_set(0, 1); },
         {"F tm_pages 77 0x8/0x8"}, 0, 77, 0x00, 0x08},
        {"PDU validity", [] { return HW_API_ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table_validity_set(0, 2); },
         {"F tm_pages 77 0x0/0x10"}, 0, 77, 0xFF, 0xEF},
        {"register 145", [] { return HW_API_ENHANCED_TM_reg145_set(0x3C); }, {"W tm_pages 145=0x3c"}, 0, 145, 0, 0x3C},
        {"146 admin type 1", [] { return HW_API_ENHANCED_TM_reg146_set_admin_type1(2); }, {"F tm_pages 146 0x2/0x2"},
         0, 146, 0x00, 0x02},
        {"146 admin type 2 disabled", [] { return HW_API_ENHANCED_TM_reg146_set_admin(3, 2); },
         {"F tm_pages 146 0x0/0x4"}, 0, 146, 0xFF, 0xFB},
        {"p-bit prioritisation", [] { return HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_vlan_pbits_admin_set(2); },
         {"F tm_pages 148 0x1/0x1"}, 0, 148, 0x00, 0x01},
        {"DSCP prioritisation", [] { return HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_dscp_admin_set(3); },
         {"F tm_pages 148 0x0/0x2"}, 0, 148, 0xFF, 0xFD},
        {"MPLS prioritisation", [] { return HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_mpls_admin_set(2); },
         {"F tm_pages 148 0x4/0x4"}, 0, 148, 0x00, 0x04},
        {"default port colour",
         [] { return HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_def_port_color_set(1); },
         {"F tm_pages 148 0x8/0x8"}, 0, 148, 0x00, 0x08},
        {"default port COS", [] { return HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_def_port_cos_set(6); },
         {"F tm_pages 148 0x60/0x70"}, 0, 148, 0x8F, 0xEF},
        {"p-bit 4 colour", [] { return HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_vlan_table_color_set(4, 1); },
         {"F tm_pages 151 0x1/0x1"}, 0, 151, 0x00, 0x01},
        {"p-bit 5 COS", [] { return HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_vlan_table_cos_set(5, 7); },
         {"F tm_pages 151 0xe0/0xe0"}, 0, 151, 0x01, 0xE1},
        {"EXP 7 colour", [] { return HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_mpls_table_color_set(7, 1); },
         {"F tm_pages 168 0x10/0x10"}, 0, 168, 0x00, 0x10},
        {"EXP 2 COS", [] { return HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_mpls_table_cos_set(2, 3); },
         {"F tm_pages 166 0x6/0xe"}, 0, 166, 0xF1, 0xF7},
        {"COS 3 to queue 6", [] { return HW_API_ENHANCED_TM_classifier_cos_to_queue_table_queue_set(3, 6); },
         {"F tm_pages 170 0x60/0x70"}, 0, 170, 0x07, 0x67},
        {"queue 5 enabled", [] { return HW_API_ENHANCED_TM_queues_queue_enable_set(5, 3); }, {"F tm_pages 178 0x20/0x20"},
         0, 178, 0x00, 0x20},
        {"queue 5 disabled by 2", [] { return HW_API_ENHANCED_TM_queues_queue_enable_set(5, 2); },
         {"F tm_pages 178 0x0/0x20"}, 0, 178, 0xFF, 0xDF},
        {"all queues off", HW_API_ENHANCED_TM_queues_disable_all, {"W tm_pages 178=0x0"}, 0, 178, 0xFF, 0x00},
        {"policer enabled clears bit 0", [] { return HW_API_ENHANCED_TM_policer_admin_set(2); },
         {"F tm_pages 179 0x0/0x1"}, 0, 179, 0xFF, 0xFE},
        {"policer bit 1", HW_API_ENHANCED_TM_policer_set_bit1, {"F tm_pages 179 0x2/0x2"}, 0, 179, 0x00, 0x02},
        {"modifier", [] { return HW_API_ENHANCED_TM_modifier_admin_set(2); }, {"F tm_pages 179 0x40/0x40"}, 0, 179,
         0x00, 0x40},
        {"in-band VLAN admin", [] { return HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_admin_set(2); },
         {"F tm_pages 180 0x10/0x10"}, 0, 180, 0x00, 0x10},
        {"in-band VLAN colour", [] { return HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_color_set(1); },
         {"F tm_pages 180 0x1/0x1"}, 0, 180, 0x00, 0x01},
        {"in-band VLAN COS", [] { return HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_cos_set(7); },
         {"F tm_pages 180 0xe/0xe"}, 0, 180, 0x00, 0x0E},
        {"in-band VLAN admin, newer boards",
         [] { return HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_admin2_set(3); },
         {"F tm_pages 180 0x0/0x1"}, 0, 180, 0xFF, 0xFE},
        {"in-band VLAN colour, newer boards",
         [] { return HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_color2_set(1); },
         {"F tm_pages 181 0x10/0x10"}, 0, 181, 0x00, 0x10},
        {"in-band VLAN COS, newer boards",
         [] { return HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_cos2_set(5); },
         {"F tm_pages 181 0xa0/0xe0"}, 0, 181, 0x00, 0xA0},
        {"in-band VLAN id", [] { return HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_vlan_set(0xF123); },
         {"F16 tm_pages 181 0x123/0xfff"}, 0, 181, 0xF000, 0xF123},
        {"shaper", [] { return HW_API_ENHANCED_TM_shaper_admin_set(3); }, {"F tm_pages 209 0x1/0x1"}, 0, 209, 0x00,
         0x01},
        {"register 210", [] { return HW_API_ENHANCED_TM_reg210_set(9, 2); }, {"F tm_pages 210 0x0/0x1"}, 0, 210, 0xFF,
         0xFE},
        {"credits of queue 7", [] { return HW_API_ENHANCED_TM_scheduler_cfg_table_credits_set(7, 0x1234); },
         {"W16 tm_pages 225=0x1234"}, 0, 225, 0, 0x1234},
        {"queue 2 at priority 0",
         [] { return HW_API_ENHANCED_TM_scheduler_cfg_table_priority_set(2, 0); },
         {"F tm_pages 227 0x4/0x4", "F tm_pages 228 0x0/0x4", "F tm_pages 229 0x0/0x4", "F tm_pages 230 0x0/0x4"}, 0,
         227, 0x00, 0x04},
        {"queue 2 at priority 3",
         [] { return HW_API_ENHANCED_TM_scheduler_cfg_table_priority_set(2, 3); },
         {"F tm_pages 227 0x0/0x4", "F tm_pages 228 0x0/0x4", "F tm_pages 229 0x0/0x4", "F tm_pages 230 0x4/0x4"}, 0,
         230, 0x00, 0x04},
        {"queue 3 size", [] { return HW_API_ENHANCED_TM_queues_queue_size_set(3, 40); }, {"W tm_pages 237=0x28"}, 0, 237,
         0, 40},
        {"queue 3 base", [] { return HW_API_ENHANCED_TM_queues_queue_base_set(3, 80); }, {"W tm_pages 238=0x50"}, 0, 238,
         0, 80},
        {"software ready", [] { return HW_API_ENHANCED_TM_set_reg_reset(1); }, {"F tm_pages 247 0x1/0x1"}, 0, 247,
         0x00, 0x01},
        {"pause generation of queue 3", [] { return HW_API_ENHANCED_TM_flow_ctrl_pause_generate_queue_admin_set(3, 2); },
         {"F tm_pages:1 21 0x8/0x8"}, 1, 21, 0x00, 0x08},
        {"discard to radio enabled clears bit 0",
         [] { return HW_API_ENHANCED_TM_flow_ctrl_discard_packets_to_radio_admin_set(2); },
         {"F tm_pages:1 21 0x0/0x1"}, 1, 21, 0xFF, 0xFE},
        {"XOFF of queue 7", [] { return HW_API_ENHANCED_TM_flow_ctrl_xoff_queue_threshold_set(7, 0x33); },
         {"W tm_pages:1 30=0x33"}, 1, 30, 0, 0x33},
        {"XON of queue 0", [] { return HW_API_ENHANCED_TM_flow_ctrl_xon_queue_threshold_set(0, 0x11); },
         {"W tm_pages:1 31=0x11"}, 1, 31, 0, 0x11},
        {"WRED on", [] { return HW_API_ENHANCED_TM_wred_admin_set(2); }, {"W tm_pages:1 39=0x0"}, 1, 39, 0xFF, 0x00},
        {"WRED off", [] { return HW_API_ENHANCED_TM_wred_admin_set(3); }, {"W tm_pages:1 39=0xff"}, 1, 39, 0x00, 0xFF},
        {"WRED curve 1 yellow", [] { return HW_API_ENHANCED_TM_wred_curve_set(1, 0xABCDE, 1); }, {"WB tm_pages:1 54 3"},
         1, 54, 0, 0x0A},
        {"WRED curve 1 green", [] { return HW_API_ENHANCED_TM_wred_curve_set(1, 0xFABCDE, 0); }, {"WB tm_pages:1 61 3"},
         1, 63, 0, 0xDE},
        {"WRED low threshold", [] { return HW_API_ENHANCED_TM_wred_low_thr_set(0, 0xF456, 1); },
         {"F16 tm_pages:1 43 0x456/0xfff"}, 1, 43, 0xF000, 0xF456},
        {"WRED high threshold", [] { return HW_API_ENHANCED_TM_wred_high_thr_set(0, 0x0789, 0); },
         {"F16 tm_pages:1 52 0x789/0xfff"}, 1, 52, 0, 0x0789},
        {"PTP auto mode", [] { return HW_API_ENHANCED_TM_set_auto_ptp_mode(4); }, {"F tm_pages:3 89 0x1/0x1"}, 3, 89,
         0x00, 0x01},
        {"jumbo mode", [] { return HW_API_ENHANCED_TM_set_jumbo_mode(0); }, {"F tm_pages:3 89 0x0/0x2"}, 3, 89, 0xFF,
         0xFD},
        {"debug counter 11 cleared", HW_API_ENHANCED_TM_clear_debug_counter_11, {"W tm_pages:3 11=0x1"}, 3, 11, 0, 1},
        {"counter register 2 cleared", [] { return HW_API_ENHANCED_TM_clear_counter_reg(2); }, {"W tm_pages:3 22=0x1"},
         3, 22, 0, 1},
        {"port counter 7 cleared", [] { return HW_API_ENHANCED_TM_clear_debug_port_counter(7); },
         {"W tm_pages:3 48=0x1"}, 3, 48, 0, 1},
        {"any page register", [] { return HW_API_ENHANCED_TM_debug_page_reg_write(2, 200, 0x9C); },
         {"W tm_pages:2 200=0x9c"}, 2, 200, 0, 0x9C},
    };
    // Rows run one after another on the same simulated registers. Each seeds its own register
    // again, so the outcome does not depend on the rows before it.
    for (const Case &c : cases) {
        // One 16-bit access means that before and after describe a register pair and not a single
        // 8-bit register. rfind with position 0 tests for a prefix. A row with several accesses,
        // or with a block write, is compared through its single register.
        bool wide = c.lines.size() == 1 && (c.lines[0].rfind("W16", 0) == 0 || c.lines[0].rfind("F16", 0) == 0);
        wide ? poke16(c.page, c.reg, c.before) : poke(c.page, c.reg, c.before);
        // The seed itself is not recorded, but lines left over from an earlier row would be
        // compared with this one.
        tap.clear();
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(tap.take(), c.lines) << c.what;
        // The record shows what was requested; this shows what the masked write made of the bits
        // that were there before.
        EXPECT_EQ(wide ? reg16(c.page, c.reg) : reg(c.page, c.reg), c.after) << c.what;
    }
    // The in-band VLAN's 12 bits share register 181 with the newer boards' CoS and colour.
    poke16(0, 181, 0);
    // The VLAN is written first so that the two later writes have something to damage. 0x9AB
    // leaves 0x09 in register 181 and 0xAB in 182. CoS 6 adds 6 << 5 = 0xC0 and the colour adds
    // 0x10, which gives 0xD9 with the VLAN's upper four bits still in place.
    ASSERT_EQ(HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_vlan_set(0x9AB), 0);
    ASSERT_EQ(HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_cos2_set(6), 0);
    ASSERT_EQ(HW_API_ENHANCED_TM_classifier_hier2_inband_mgmt_vlan_table_color2_set(1), 0);
    EXPECT_EQ(reg(0, 181), 0xD9);
    EXPECT_EQ(reg(0, 182), 0xAB);
    // The WRED curve's 20 bits land most significant byte first.
    EXPECT_EQ(reg(1, 54), 0x0A);
    // These bytes were left by the yellow curve row of the table: 0xABCDE is stored as 0x0A, 0xBC
    // and 0xDE. The green curve went to registers 61-63 and did not disturb them.
    EXPECT_EQ(reg(1, 55), 0xBC);
    EXPECT_EQ(reg(1, 56), 0xDE);
}

TEST_F(TrafficManager, RefusedArgumentsTouchNothing)
{
    // Several of these are the first value past a limit whose last value passes elsewhere: PDU 65,
    // priority 3, queue 7 and EXP 7 are accepted in the register test, and 66, 4, 8 and 8 are
    // refused here. The others cover a negative index, further table limits, unknown types and
    // missing pointers.
    const std::function<int()> refused[] = {
        [] { return HW_API_ENHANCED_TM_reg_prioritization_set_admin(2, 3); },
        [] { return HW_API_ENHANCED_TM_reg146_set_admin(2, 3); },
        [] { return HW_API_ENHANCED_TM_scheduler_cfg_table_priority_set(2, 4); },
        [] { return HW_API_ENHANCED_TM_scheduler_cfg_table_priority_set(8, 0); },
        [] { return HW_API_ENHANCED_TM_queues_queue_enable_set(8, 2); },
        [] { return HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_vlan_table_cos_set(16, 1); },
        [] { return HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_mpls_table_cos_set(8, 1); },
        [] { return HW_API_ENHANCED_TM_classifier_cos_to_queue_table_queue_set(-1, 1); },
        [] { return HW_API_ENHANCED_TM_set_udp_port_table_entry(12, 1, 1); },
        [] { return HW_API_ENHANCED_TM_classifier_hier1_qos_by_known_pdu_table_cos_set(66, 1); },
        [] { return HW_API_ENHANCED_TM_classifier_hier1_mac_table_cos_set(16, 1); },
        [] { return HW_API_ENHANCED_TM_classifier_hier1_mac_table_mac_set(0, nullptr); },
        [] { return HW_API_ENHANCED_TM_debug_page_reg_write(4, 1, 1); },
        [] { return HW_API_ENHANCED_TM_wred_curve_set(15, 1, 1); },
        [] { return HW_API_ENHANCED_TM_read_service_counters(0, 0, nullptr); },
        [] { return HW_API_ENHANCED_TM_enhanced_mode_get(nullptr); },
    };
    // The output is captured around the whole loop, so the comparison below shows both that the
    // first call prints its message once and that the other refusals print nothing.
    testing::internal::CaptureStdout();
    for (size_t i = 0; i < std::size(refused); i++)
        EXPECT_EQ(refused[i](), -1) << "case " << i;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "HW_API_ENHANCED_TM_reg_prioritization_set_admin: DEFAULT: type=3\n");
    // One look at the record after the loop is enough: a refused call that had reached the device
    // would have left a line.
    EXPECT_EQ(tap.take(), Lines{});
    // A selector past the tables reads nothing and is no failure.
    uint8_t buf[9] = {};
    // The result is 0 although the buffer was not filled, so a caller cannot tell from it that the
    // selector was unknown. Selectors 0-8 are the ones with a table behind them.
    EXPECT_EQ(HW_API_ENHANCED_TM_read_lut_entry(9, 0, buf), 0);
    EXPECT_EQ(tap.take(), Lines{});
}

TEST_F(TrafficManager, GettersReadTheirRegistersMostSignificantFirst)
{
    // Every byte gets a different value, so swapped or missing bytes would change the assembled
    // number: 0x11 at register 58 must end up as the top byte of the 64-bit counter.
    for (int i = 0; i < 8; i++)
        poke(2, 58 + i, uint16_t(0x11 * (i + 1)));
    for (int i = 0; i < 4; i++)
        poke(2, 98 + i, uint16_t(0xA0 + i));
    poke(3, 2, 0x01), poke(3, 3, 0x02), poke(3, 4, 0x03), poke(3, 5, 0x04);
    poke16(3, 6, 0xBEEF);
    // Numbered counters are two registers wide. Counter register 3 is read at 24, while the
    // register test clears number 2 at 22; port counter 3 is at 40 and number 7 at 48.
    poke16(3, 24, 0x0102);
    poke16(3, 40, 0x0304);
    // This register is fetched twice below, by its own getter and by the general page read, and
    // both must return 0x5A.
    poke(3, 89, 0x5A);
    poke(0, 1, 0x3C);
    poke(0, 247, 0x01);
    uint64_t bytes = 0;
    uint32_t frames = 0, dbg = 0;
    uint16_t w6 = 0, reg3 = 0, port3 = 0;
    uint8_t ptp = 0, mode = 0, ready = 0, any = 0;
    EXPECT_EQ(HW_API_ENHANCED_TM_statistics_port_cnt_bytes_tx_get(&bytes), 0);
    EXPECT_EQ(HW_API_ENHANCED_TM_statistics_port_cnt_1024_mtu_oct_frames_tx_get(&frames), 0);
    EXPECT_EQ(HW_API_ENHANCED_TM_get_debug_counter_2(&dbg), 0);
    EXPECT_EQ(HW_API_ENHANCED_TM_get_debug_counter_6(&w6), 0);
    EXPECT_EQ(HW_API_ENHANCED_TM_read_counter_reg(3, &reg3), 0);
    EXPECT_EQ(HW_API_ENHANCED_TM_get_debug_port_counter(3, &port3), 0);
    EXPECT_EQ(HW_API_ENHANCED_TM_get_auto_ptp_control_reg_val(&ptp), 0);
    EXPECT_EQ(HW_API_ENHANCED_TM_enhanced_mode_get(&mode), 0);
    EXPECT_EQ(HW_API_ENHANCED_TM_sw_reg_get_state(&ready), 0);
    EXPECT_EQ(HW_API_ENHANCED_TM_debug_page_reg_read(3, 89, &any), 0);
    // The lines follow the order of the calls. A counter of several bytes is fetched in one block
    // read, not byte by byte, and the getters for single registers add one 8-bit or 16-bit read
    // each.
    EXPECT_EQ(tap.take(), (Lines{"RB tm_pages:2 58 8", "RB tm_pages:2 98 4", "RB tm_pages:3 2 4", "R16 tm_pages:3 6",
                                 "R16 tm_pages:3 24", "R16 tm_pages:3 40", "R tm_pages:3 89", "R tm_pages 1",
                                 "R tm_pages 247", "R tm_pages:3 89"}));
    EXPECT_EQ(bytes, 0x1122334455667788u);
    EXPECT_EQ(frames, 0xA0A1A2A3u);
    EXPECT_EQ(dbg, 0x01020304u);
    EXPECT_EQ(w6, 0xBEEF);
    EXPECT_EQ(reg3, 0x0102);
    EXPECT_EQ(port3, 0x0304);
    EXPECT_EQ(ptp, 0x5A);
    EXPECT_EQ(mode, 0x3C);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(any, 0x5A);

    // A counter whose bytes cannot be read leaves the caller's value.
    ASSERT_EQ(hw_sim_reg_fault(root, TM, 2, 100, HW_SIM_FAIL_READ), 0);
    // The unreadable register 100 is the third of the counter's four bytes at 98-101. Seeding 7
    // shows that the two readable bytes before it are not passed on as a partial result.
    frames = 7;
    EXPECT_EQ(HW_API_ENHANCED_TM_statistics_port_cnt_1024_mtu_oct_frames_tx_get(&frames), -1);
    EXPECT_EQ(frames, 7u);
}

// Table fields: one masked write of the field alone, at its place in the entry.
TEST_F(TrafficManager, TableFieldsAreMaskedWritesOfTheirBitsAlone)
{
    // Chosen so that the shift by four bits can be seen in the entry: A0 20 8F ... appears there
    // as 0a 02 08 f1 ...
    const uint8_t mac[6] = {0xA0, 0x20, 0x8F, 0x12, 0x34, 0x56};
    // The expected line reads table, entry, then value/mask as hex bytes with the entry's first
    // byte first. In the 7-byte MAC entry the address fills bits 51-4, with validity in bit 52
    // above it and colour and COS in bits 3-0 below. The sixteen MAC entries are spread over two
    // tables of eight, so MAC 9 is entry 9 - 8 = 1 of table 1.
    struct Case {
        const char *what;
        // Arguments are chosen to reach both ends of a field or to cross a byte border. EBS
        // 0x10081 is split into 0x10081 >> 7 = 0x201, which ends byte 3, and the low seven bits,
        // 1, which move up one place to give 0x02 in byte 4. EIR 0x821 is split into 0x20 for byte
        // 7 and 0x21 << 2 = 0x84 for byte 8.
        std::function<int()> call;
        // One line per call is the point of the test: the driver gets value and mask in a single
        // request, so no read of the entry precedes it. Service 0xAB, for instance, is sent as
        // 0xAB << 3 = 0x0558 under mask 0x07f8.
        std::string line;
    } cases[] = {
        {"MAC 9 is entry 1 of table 1", [&] { return HW_API_ENHANCED_TM_classifier_hier1_mac_table_mac_set(9, mac); },
         "TW tm_lut:1 1 0a0208f1234560/0ffffffffffff0"},
        {"MAC validity", [] { return HW_API_ENHANCED_TM_classifier_hier1_mac_table_validity_set(3, 1); },
         "TW tm_lut 3 10000000000000/10000000000000"},
        {"MAC colour", [] { return HW_API_ENHANCED_TM_classifier_hier1_mac_table_color_set(3, 1); },
         "TW tm_lut 3 00000000000008/00000000000008"},
        {"MAC COS", [] { return HW_API_ENHANCED_TM_classifier_hier1_mac_table_cos_set(3, 5); },
         "TW tm_lut 3 00000000000005/00000000000007"},
        {"DSCP colour", [] { return HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_dscp_table_color_set(63, 1); },
         "TW tm_lut:2 63 08/08"},
        {"DSCP COS", [] { return HW_API_ENHANCED_TM_classifier_hier3_reg_prioritization_by_dscp_table_cos_set(5, 6); },
         "TW tm_lut:2 5 06/07"},
        {"VLAN to service", [] { return HW_API_ENHANCED_TM_classifier_hier2_vlan_to_serviceid_table_serviceid_set(4095, 0xAB); },
         "TW tm_lut:3 4095 0558/07f8"},
        {"service colour", [] { return HW_API_ENHANCED_TM_classifier_hier2_qos_by_serviceid_table_color_set(7, 1); },
         "TW tm_lut:4 7 08/08"},
        {"service COS", [] { return HW_API_ENHANCED_TM_classifier_hier2_qos_by_serviceid_table_cos_set(7, 2); },
         "TW tm_lut:4 7 02/07"},
        {"service validity", [] { return HW_API_ENHANCED_TM_classifier_hier2_qos_by_serviceid_table_validity_set(7, 1); },
         "TW tm_lut:4 7 10/10"},
        {"service policer", [] { return HW_API_ENHANCED_TM_classifier_serviceid_to_policer_table_policer_set(9, 0xC3); },
         "TW tm_lut:5 9 00c3/00ff"},
        {"policer per COS", [] { return HW_API_ENHANCED_TM_classifier_serviceid_to_policer_table_policer_per_cos_set(9, 1); },
         "TW tm_lut:5 9 0100/0100"},
        {"policer admin", [] { return HW_API_ENHANCED_TM_policer_cfg_table_admin_set(4, 2); },
         "TW tm_lut:6 4 080000000000000000/080000000000000000"},
        {"policer admin off", [] { return HW_API_ENHANCED_TM_policer_cfg_table_admin_set(4, 3); },
         "TW tm_lut:6 4 000000000000000000/080000000000000000"},
        {"CBS", [] { return HW_API_ENHANCED_TM_policer_cfg_table_cbs_set(4, 0x1FFFF); },
         "TW tm_lut:6 4 07fffc000000000000/07fffc000000000000"},
        {"EBS, high 10 bits first", [] { return HW_API_ENHANCED_TM_policer_cfg_table_ebs_set(4, 0x10081); },
         "TW tm_lut:6 4 000002010200000000/000003fffe00000000"},
        {"colour mode", [] { return HW_API_ENHANCED_TM_policer_cfg_table_color_mode_set(4, 1); },
         "TW tm_lut:6 4 000000000100000000/000000000100000000"},
        {"coupling", [] { return HW_API_ENHANCED_TM_policer_cfg_table_coupling_admin_set(4, 2); },
         "TW tm_lut:6 4 000000000080000000/000000000080000000"},
        {"line compensation", [] { return HW_API_ENHANCED_TM_policer_cfg_table_line_compensation_set(4, 0x15); },
         "TW tm_lut:6 4 000000000054000000/00000000007c000000"},
        {"CIR", [] { return HW_API_ENHANCED_TM_policer_cfg_table_cir_set(4, 0xFFF); },
         "TW tm_lut:6 4 000000000003ffc000/000000000003ffc000"},
        {"EIR, high 6 bits first", [] { return HW_API_ENHANCED_TM_policer_cfg_table_eir_set(4, 0x821); },
         "TW tm_lut:6 4 000000000000002084/000000000000003ffc"},
        {"CIR time tick is byte 8 bit 0", [] { return HW_API_ENHANCED_TM_policer_time_tick_set(1, 4, 1); },
         "TW tm_lut:6 4 000000000000000001/000000000000000001"},
        {"EIR time tick is byte 8 bit 1", [] { return HW_API_ENHANCED_TM_policer_time_tick_set(0, 4, 1); },
         "TW tm_lut:6 4 000000000000000002/000000000000000002"},
        {"shaper admin", [] { return HW_API_ENHANCED_TM_shaper_cfg_table_admin_set(1, 2); }, "TW tm_lut:8 1 020000/020000"},
        {"shaper line compensation", [] { return HW_API_ENHANCED_TM_shaper_cfg_table_line_compensation_set(1, 0x1F); },
         "TW tm_lut:8 1 01f000/01f000"},
        {"shaper CIR", [] { return HW_API_ENHANCED_TM_shaper_cfg_table_cir_set(1, 0x401); },
         "TW tm_lut:8 1 000802/000ffe"},
        {"shaper time tick", [] { return HW_API_ENHANCED_TM_shaper_cfg_table_time_tick_set(1, 1); },
         "TW tm_lut:8 1 000001/000001"},
        {"shaper CBS", [] { return HW_API_ENHANCED_TM_shaper_cfg_table_cbs_set(2, 0x10001); },
         "TW tm_lut:9 2 0200020000/03fffe0000"},
    };
    // Only the request is compared here. What a masked write does to the stored entry is checked
    // in the next test.
    for (const Case &c : cases) {
        tap.clear();
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(tap.take(), Lines{c.line}) << c.what;
    }
}

TEST_F(TrafficManager, TableWritesKeepTheOtherBitsOfTheEntry)
{
    // With every bit set beforehand, writing 0 shows exactly which bits belong to the field. EIR
    // takes the low six bits of byte 7 and the high six of byte 8, which leaves 0xC0 and 0x03.
    fill(6, 4, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_EQ(HW_API_ENHANCED_TM_policer_cfg_table_eir_set(4, 0), 0);
    EXPECT_EQ(entry(6, 4, 9), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC0, 0x03}));
    ASSERT_EQ(HW_API_ENHANCED_TM_policer_cfg_table_admin_set(4, 3), 0);
    // Switching the policer off clears bit 3 of byte 0 alone, so 0xFF becomes 0xF7.
    EXPECT_EQ(entry(6, 4, 9)[0], 0xF7);

    fill(1, 1, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA});
    const uint8_t mac[6] = {0xA0, 0x20, 0x8F, 0x12, 0x34, 0x56};
    ASSERT_EQ(HW_API_ENHANCED_TM_classifier_hier1_mac_table_mac_set(9, mac), 0);
    std::vector<uint8_t> e = entry(1, 1, 7);
    // The entry keeps its first and last four bits. In byte 0 the upper A is the old content and
    // the lower A is the first digit of the MAC; in the last byte, 0x6A, the 6 ends the MAC and
    // the A is old.
    EXPECT_EQ(e, (std::vector<uint8_t>{0xAA, 0x02, 0x08, 0xF1, 0x23, 0x45, 0x6A}));
    // The display read of MAC 9 is the same entry.
    uint8_t shown[9] = {};
    // Drops the lines of the MAC write, so that the display read stands alone in the record.
    tap.clear();
    // Selector 0 applies the same split as the setter: index 9 is looked up as entry 1 of table 1.
    // The buffer has room for nine bytes, but a MAC entry fills only seven.
    ASSERT_EQ(HW_API_ENHANCED_TM_read_lut_entry(0, 9, shown), 0);
    EXPECT_EQ(tap.take(), Lines{"TR tm_lut:1 1 7"});
    EXPECT_EQ(std::vector<uint8_t>(shown, shown + 7), e);
}

TEST_F(TrafficManager, BucketsAndDisplayReads)
{
    // Policer buckets: CIR in word 0 bits 25-9, EIR in word 0 bits 8-0 above byte 4.
    fill(7, 3, {0x03, 0xFF, 0xFE, 0x01, 0x23});
    uint32_t cir = 0, eir = 0, shaper = 0;
    EXPECT_EQ(HW_API_ENHANCED_TM_policer_cfg_table_cir_bucket_get(3, &cir), 0);
    EXPECT_EQ(HW_API_ENHANCED_TM_policer_cfg_table_eir_bucket_get(3, &eir), 0);
    // The first four bytes form 0x03FFFE01. Shifted right by 9 this is 0x1FFFF, the full 17 bits
    // of the CIR bucket.
    EXPECT_EQ(cir, 0x1FFFFu);
    // The word's low nine bits are 0x001 and go above byte 4, which holds 0x23; together they make
    // 0x123.
    EXPECT_EQ(eir, 0x123u);
    // The shaper's bucket sits beside its CBS in the shaper bucket table, entry by queue.
    fill(9, 1, {0x00, 0x00, 0x01, 0xFF, 0x80});
    EXPECT_EQ(HW_API_ENHANCED_TM_shaper_cfg_table_cir_bucket_get(1, &shaper), 0);
    // The bucket is the low 17 bits of the 5-byte entry, just below the CBS field that the setter
    // writes under mask 03fffe0000. Here that is 0x1FF80.
    EXPECT_EQ(shaper, 0x1FF80u);
    // The two policer getters read the complete entry separately, so the same line appears twice.
    // CIR and EIR buckets fetched this way come from two different moments.
    EXPECT_EQ(tap.take(), (Lines{"TR tm_lut:7 3 5", "TR tm_lut:7 3 5", "TR tm_lut:9 1 5"}));

    struct Case {
        int selector;
        // Selector 0 covers the two MAC tables, so from 1 on a selector means the table one number
        // higher: selector 5 reads table 6. The last number is the width of an entry in bytes; 9,
        // for the policer table, is the largest and sets the buffer size.
        std::string line;
    } cases[] = {{0, "TR tm_lut 2 7"},   {1, "TR tm_lut:2 2 1"}, {2, "TR tm_lut:3 2 2"},
                 {3, "TR tm_lut:4 2 1"}, {4, "TR tm_lut:5 2 2"}, {5, "TR tm_lut:6 2 9"},
                 {6, "TR tm_lut:7 2 5"}, {7, "TR tm_lut:8 2 3"}, {8, "TR tm_lut:9 2 5"}};
    for (const Case &c : cases) {
        uint8_t buf[9] = {};
        EXPECT_EQ(HW_API_ENHANCED_TM_read_lut_entry(c.selector, 2, buf), 0) << c.selector;
        EXPECT_EQ(tap.take(), Lines{c.line}) << c.selector;
    }
    // Byte 15 is the first of entry 3, as 3 * 5 = 15. One unreadable byte fails the read of the
    // whole entry.
    ASSERT_EQ(hw_sim_reg_fault(root, LUT, 7, 15, HW_SIM_FAIL_READ), 0);
    EXPECT_EQ(HW_API_ENHANCED_TM_policer_cfg_table_cir_bucket_get(3, &cir), -1);
}

// The counter requests: one request each to the page device's driver on unit 2, whose
// code is the length of its record.
TEST_F(TrafficManager, CounterRequestsCopyTheRecordsTheDriverReads)
{
    // The board's queue and service memories, chosen by the select register, not unit 2's
    // registers.
    uint8_t record[HW_SIM_TM_RECORD];
    // Queue records are numbered from 1 in the simulator. The two records hold 0-26 and 27-53, so
    // a correct copy is one unbroken count across both.
    for (int q = 1; q <= 2; q++) {
        for (int i = 0; i < 27; i++)
            record[i] = uint8_t(27 * (q - 1) + i);
        ASSERT_EQ(hw_sim_tm_record(root, 1, unsigned(q), record), 0);
    }
    // The same addresses on unit 2 get a value that does not occur in the records. Were the driver
    // to take its bytes from there, the buffer would be full of 0xEE.
    for (int i = 0; i < 2 * 27; i++)
        poke(2, uint32_t(31 + i), 0xEE);
    uint8_t queues[2 * 27] = {};
    ASSERT_EQ(HW_API_ENHANCED_TM_read_queue_counters(0, 2, queues), 0);
    // Both queues arrive with a single request; the number of records does not lead to one request
    // each.
    EXPECT_EQ(tap.take(), Lines{"IO tm_pages:2 36"});
    for (int i = 0; i < 2 * 27; i++)
        ASSERT_EQ(queues[i], i) << i;
    EXPECT_EQ(reg(2, 2), 0);  // the select register took the selector

    // The clearing read (selector 1) reads the same records, from service id 0 on; what the
    // board counted besides the steady record comes once.
    for (int i = 0; i < 27; i++)
        record[i] = uint8_t(0x80 | i);
    // Service 1 gets a steady record whose bytes all have the top bit set, while service 0 is
    // given counts only, so the two cannot be confused in the buffer.
    ASSERT_EQ(hw_sim_tm_record(root, 0, 1, record), 0);
    uint8_t counted[HW_SIM_TM_RECORD] = {};
    counted[6] = 5;  // 5 green frames passed
    // Counting the same record twice shows that counts add up: two times 5 gives the 10 that the
    // clearing read returns.
    ASSERT_EQ(hw_sim_tm_count(root, 0, 0, counted), 0);
    ASSERT_EQ(hw_sim_tm_count(root, 0, 0, counted), 0);
    uint8_t services[2 * 27] = {};
    ASSERT_EQ(HW_API_ENHANCED_TM_read_service_counters(1, 2, services), 0);
    // Service reads put their selector in register 0 of the unit, queue reads in register 2.
    EXPECT_EQ(reg(2, 0), 1);
    EXPECT_EQ(services[6], 10);
    EXPECT_EQ(services[27 + 26], 0x80 | 26);
    // The plain read after the clearing one shows the difference between the two parts: service
    // 0's counts are gone, while service 1's steady record is unchanged.
    ASSERT_EQ(HW_API_ENHANCED_TM_read_service_counters(0, 2, services), 0);
    EXPECT_EQ(reg(2, 0), 0);
    EXPECT_EQ(services[6], 0) << "the read cleared them";
    EXPECT_EQ(services[27 + 26], 0x80 | 26);
    // Selectors 0 and 1 are the ones in use above; 2 is refused.
    EXPECT_EQ(HW_API_ENHANCED_TM_read_service_counters(2, 1, services), -1);
    tap.take();

    // The driver's poll of the busy bit times out: the request fails, the buffer is left.
    ASSERT_EQ(hw_sim_reg_stick(root, TM, 2, 1, 0x80, 0x80), 0);
    // Marks the buffer so that a partial or zeroed copy after the time-out would be seen.
    services[0] = 0xEE;
    EXPECT_EQ(HW_API_ENHANCED_TM_read_service_counters(0, 1, services), -1);
    EXPECT_EQ(services[0], 0xEE);
    // Releasing the bit is not enough on its own: register 1 is also set to 0 below, so that no
    // busy bit remains for the requests that follow.
    ASSERT_EQ(hw_sim_reg_stick(root, TM, 2, 1, 0, 0), 0);
    poke(2, 1, 0);
    tap.take();

    // Consecutive values across 58-95 let the first and last byte of the block prove both its
    // start and its length of 38.
    for (int i = 0; i < 38; i++)
        poke(2, uint32_t(58 + i), uint16_t(0x40 + i));
    uint8_t block[38] = {};
    ASSERT_EQ(HW_API_ENHANCED_TM_read_port_counters_block(5, 1, block), 0);
    EXPECT_EQ(tap.take(), Lines{"IO tm_pages:2 12"});
    EXPECT_EQ(block[0], 0x40);
    EXPECT_EQ(block[37], 0x40 + 37);

    ASSERT_EQ(HW_API_ENHANCED_TM_clear_port_counters(), 0);
    // Ten counters are cleared with ten separate requests. The loop below looks at nine of their
    // first registers and the part after it at the tenth, register 98.
    EXPECT_EQ(tap.take(), Lines(10, "IO tm_pages:2 8"));
    // The gaps follow the width of the counters: the one at 58 is eight bytes wide, so the next
    // starts at 66, and from there they are four registers apart.
    for (uint32_t r : {58u, 66u, 70u, 74u, 78u, 82u, 86u, 90u, 94u})
        EXPECT_EQ(reg(2, r), 0) << r;
    EXPECT_EQ(reg(2, 59), 0x41);  // one clear request per counter, at its first register
    // One counter that cannot be cleared does not keep the others from it.
    poke(2, 98, 0x55);
    // The counter at 66 is the second in the list of first registers, well before the one at 98
    // that has just been given a value.
    ASSERT_EQ(hw_sim_reg_fault(root, TM, 2, 66, HW_SIM_FAIL_WRITE), 0);
    // One failure is enough to make the result -1, but it is reported only after the remaining
    // counters have had their turn, as the ten requests and the cleared register 98 show.
    EXPECT_EQ(HW_API_ENHANCED_TM_clear_port_counters(), -1);
    EXPECT_EQ(tap.take().size(), 10u);
    EXPECT_EQ(reg(2, 98), 0);
}

}  // namespace
