// The protection block, the multi-radio and radio-diversity registers and the wayside bits:
// accesses, values, the framed sequences under the protection mutex and their failures.
#include "hw/hw_api_prot.h"
#include "hw/reg_block_test.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

FPGA_DEVICE *const PROT = FPGA_DEV_ID_PROTECTION;
FPGA_DEVICE *const COMMON = FPGA_DEV_ID_COMMON;

// Base for the tests of the protection registers. The mutex is set up before each test because the
// framed sequences take it; if that fails, the test body is not run.
class Protection : public RegBlockTest {
protected:
    void SetUp() override
    {
        RegBlockTest::SetUp();
        ASSERT_EQ(HW_API_MATE_IDU_init_protection_mutex(), 0);
    }
};

TEST_F(Protection, GettersTakeTheirBit)
{
    // One getter and the bit it reports. Some getters share a bit, such as the XPIC and
    // mate-channel ones on register 0 bit 0x02, so a change to one row may concern another.
    struct Case {
        const char *what;
        int (*get)(uint8_t *);
        uint16_t reg;
        uint8_t bit;     // the value is 1 with only this bit set
        // Needed where two bits each give 1. The 2+2 mate status is 1 for bit 4 or bit 3, so the
        // zero case must clear both: 0xe7. The default complement of 0x10, 0xef, would leave bit 3
        // set and the value at 1.
        uint8_t clear = 0;  // and 0 with these (0: all others)
    } cases[] = {
        {"admin", HW_API_MATE_IDU_get_protection_admin, 0, 0x80},
        {"comm bit", HW_API_MATE_IDU_get_protection_comm_bit, 0, 0x40},
        {"local ready", HW_API_MATE_IDU_get_local_protection_ready_bit, 0, 0x20},
        {"local role", HW_API_MATE_IDU_get_local_protection_role, 0, 0x10},
        {"mode", HW_API_MATE_IDU_get_protection_mode, 0, 0x08},
        {"cable", HW_API_MATE_IDU_get_cable_status, 0, 0x04},
        {"XPIC comm", HW_API_MATE_IDU_get_xpic_comm_status, 0, 0x02},
        {"mate channel", HW_API_MATE_IDU_get_fpga_channel_status, 0, 0x02},
        {"comm latch", HW_API_MATE_IDU_get_fpga_comm_latch, 0, 0x01},
        {"lockout", HW_API_MATE_IDU_get_local_lockout_status, 1, 0x80},
        {"force switch", HW_API_MATE_IDU_get_local_force_switch_status, 1, 0x40},
        {"excessive BER", HW_API_MATE_IDU_get_exc_ber_switch_req_status, 1, 0x10},
        {"signal degrade", HW_API_MATE_IDU_get_sd_switch_req_status, 1, 0x08},
        {"clear BER", HW_API_MATE_IDU_get_clear_change_rmt_ber_req, 1, 0x02},
        {"clear SD", HW_API_MATE_IDU_get_clear_change_rmt_sd_req, 1, 0x02},
        {"clear LOF", HW_API_MATE_IDU_get_clear_change_rmt_lof_req, 1, 0x01},
        {"freeze", HW_API_MATE_IDU_get_freeze_bit, 13, 0x80},
        {"Ethernet LOC", HW_API_MATE_IDU_get_eth_loc_switch_req, 13, 0x10},
        {"manual state", HW_API_MATE_IDU_get_manual_state_bit, 28, 0x80},
        {"line state", HW_API_MATE_IDU_get_line_state_bit, 28, 0x40},
        {"mate ready", HW_API_MATE_IDU_get_mate_protection_ready_bit, 28, 0x02},
        {"mate role", HW_API_MATE_IDU_get_mate_protection_role, 28, 0x01},
        {"LOF sent", HW_API_MATE_IDU_get_lof_change_remote_tx_sent_status, 31, 0x04},
        {"BER sent", HW_API_MATE_IDU_get_exc_ber_change_remote_tx_sent_status, 31, 0x02},
        {"register 31 bit 0", HW_API_MATE_IDU_get_reg31_bit0, 31, 0x01},
        {"radio disable", HW_API_MATE_IDU_get_protection_radio_disable, 39, 0x02},
        {"card error", HW_API_MATE_IDU_get_protection_pwc_err_ind, 39, 0x01},
        {"2+2 role", HW_API_MATE_IDU_2p2_get_master_slave, 52, 0x80},
        {"2+2 enabled", HW_API_MATE_IDU_2p2_get_protection_2p2, 52, 0x40},
        {"2+2 mate, bit 4", HW_API_MATE_IDU_2p2_get_mate_status, 52, 0x10, 0xe7},
        {"2+2 mate, bit 3", HW_API_MATE_IDU_2p2_get_mate_status, 52, 0x08, 0xe7},
    };
    for (const Case &c : cases) {
        // Neither 0 nor 1, so a getter that returns 0 without storing a value is caught.
        uint8_t v = 9;
        poke(PROT, c.reg, c.bit);
        ASSERT_EQ(c.get(&v), 0) << c.what;
        EXPECT_EQ(v, 1) << c.what;
        // Sets the other bits and clears the one under test: for admin, 0x80 becomes 0x7f. A
        // getter that tested the whole byte or a wrong bit would still give 1 here.
        poke(PROT, c.reg, c.clear != 0 ? c.clear : uint8_t(~c.bit));
        ASSERT_EQ(c.get(&v), 0) << c.what;
        EXPECT_EQ(v, 0) << c.what;
    }
    uint8_t v = 0;
    // The counters are whole bytes, so they are checked outside the table with values that differ,
    // which shows up swapped registers.
    poke(PROT, 41, 0x12);
    poke(PROT, 42, 0x34);
    EXPECT_EQ(HW_API_MATE_IDU_get_switch_counter(&v), 0);
    EXPECT_EQ(v, 0x12);
    EXPECT_EQ(HW_API_MATE_IDU_get_interrupt_counter(&v), 0);
    EXPECT_EQ(v, 0x34);
    EXPECT_EQ(HW_API_MATE_IDU_get_protection_admin(nullptr), -1);
    fault(PROT, 0, HW_SIM_FAIL_READ);
    // A failed read must leave the caller's value alone; the 5 has to survive the call.
    v = 5;
    EXPECT_EQ(HW_API_MATE_IDU_get_protection_admin(&v), -1);
    EXPECT_EQ(v, 5);
}

TEST_F(Protection, SettersWithoutTheMutexWriteOneField)
{
    // A row is a name, a call, its result and the exact accesses. "F" lines read register,
    // value/mask, so 0x0/0x40 clears bit 0x40 and leaves the rest. Arguments 2, 3 and 4 still set
    // the bit for the local role, manual switch and Ethernet LOC, while the 2+2 role looks at bit
    // 0 only, so 2 clears it. The manual switch with a second argument of 0 sets its bit and
    // leaves it set.
    run({
        {"local role", [] { return HW_API_MATE_IDU_set_local_protection_role(2); }, 0, {"F protection 0 0x10/0x10"}},
        {"lockout", [] { return HW_API_MATE_IDU_set_local_lockout_req(1); }, 0, {"F protection 1 0x80/0x80"}},
        {"force switch", [] { return HW_API_MATE_IDU_set_local_force_switch_req(0); }, 0, {"F protection 1 0x0/0x40"}},
        {"excessive BER", [] { return HW_API_MATE_IDU_set_exc_ber_switch_req(1); }, 0, {"F protection 1 0x10/0x10"}},
        {"signal degrade", [] { return HW_API_MATE_IDU_set_sd_switch_req(1); }, 0, {"F protection 1 0x8/0x8"}},
        {"external alarm", [] { return HW_API_MATE_IDU_set_ext_alarm_switch_req(1); }, 0, {"F protection 1 0x4/0x4"}},
        {"manual switch held", [] { return HW_API_MATE_IDU_set_local_manual_switch_req(3, 0); }, 0,
         {"F protection 1 0x20/0x20"}},
        {"freeze", [] { return HW_API_MATE_IDU_set_protection_freeze(1); }, 0, {"F protection 13 0x80/0x80"}},
        {"interrupt service busy", [] { return HW_API_MATE_IDU_set_isr_busy_bit(1); }, 0, {"F protection 13 0x40/0x40"}},
        {"register 13 bit 5", [] { return HW_API_MATE_IDU_set_reg13_bit5(1); }, 0, {"F protection 13 0x20/0x20"}},
        {"Ethernet LOC", [] { return HW_API_MATE_IDU_set_eth_loc_switch_req(4); }, 0, {"F protection 13 0x10/0x10"}},
        {"register 13 bit 2 pulsed", [] { return HW_API_MATE_IDU_pulse_reg13_bit2(); }, 0,
         {"F protection 13 0x0/0x4", "F protection 13 0x4/0x4"}},
        {"STM-1 error", [] { return HW_API_MATE_IDU_set_protection_db_err_ind(1); }, 0, {"F protection 39 0x1/0x1"}},
        {"card error", [] { return HW_API_MATE_IDU_set_protection_pwc_err_ind(0); }, 0, {"F protection 39 0x0/0x1"}},
        {"radio disable", [] { return HW_API_MATE_IDU_set_protection_radio_disable(1); }, 0,
         {"F protection 39 0x2/0x2"}},
        {"daughter-board admin", [] { return HW_API_MATE_IDU_set_protection_k9q_admin(1); }, 0,
         {"F protection 39 0x20/0x20"}},
        {"2+2 slave", [] { return HW_API_MATE_IDU_2p2_set_master_slave(HW_2P2_SLOT_ROLE_SLAVE); }, 0,
         {"F protection 52 0x80/0x80"}},
        {"2+2 role takes bit 0", [] { return HW_API_MATE_IDU_2p2_set_master_slave(2); }, 0,
         {"F protection 52 0x0/0x80"}},
        {"2+2 enabled", [] { return HW_API_MATE_IDU_2p2_set_protection_2p2(1); }, 0, {"F protection 52 0x40/0x40"}},
        {"interrupt on", [] { return HW_API_MATE_IDU_set_protection_interrupt(1); }, 0, {"EV protection 0 1"}},
        {"interrupt off", [] { return HW_API_MATE_IDU_set_protection_interrupt(0); }, 0, {"EV protection 0 0"}},
    });
}

TEST_F(Protection, FramedSequences)
{
    // Six different bytes, so a swapped or shifted copy shows when the address is read back below.
    const uint8_t mac[6] = {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    // Register 13 carries the frames. Local data is written with bit 0 low, which is raised again
    // afterwards; address reads hold bit 1 low instead. The order is the contract: moving the data
    // outside the low phase would break the frame though the final register values stay the same.
    // Writing a local address also raises bit 1 at the end. Admin and the comm bit open no frame;
    // they raise bit 0 first and then write their field.
    run({
        {"admin", [] { return HW_API_MATE_IDU_set_protection_admin(3); }, 0,
         {"F protection 13 0x1/0x1", "F protection 0 0x80/0x80"}},
        {"comm bit takes bit 0", [] { return HW_API_MATE_IDU_set_protection_comm_bit(2); }, 0,
         {"F protection 13 0x1/0x1", "F protection 0 0x0/0x40"}},
        {"local ready", [] { return HW_API_MATE_IDU_set_local_protection_ready_bit(1); }, 0,
         {"F protection 13 0x0/0x1", "F protection 0 0x20/0x20", "F protection 13 0x1/0x1"}},
        {"local IP", [] { return HW_API_MATE_IDU_set_local_ip_address(0xc0a80102); }, 0,
         {"F protection 13 0x0/0x1", "WB protection 3 4", "F protection 13 0x1/0x1",
          "F protection 13 0x2/0x2"}},
        {"local MAC", [&] { return HW_API_MATE_IDU_set_local_mac_address(mac); }, 0,
         {"F protection 13 0x0/0x1", "WB protection 7 6", "F protection 13 0x1/0x1",
          "F protection 13 0x2/0x2"}},
        {"no MAC", [] { return HW_API_MATE_IDU_set_local_mac_address(nullptr); }, -1, {}},
        {"mate IP", [] {
             // Only the accesses count in this row; the address value is checked after the table,
             // once known bytes are planted.
             uint32_t a;
             return HW_API_MATE_IDU_get_mate_ip_address(&a);
         }, 0, {"F protection 13 0x0/0x2", "RB protection 14 4", "F protection 13 0x2/0x2"}},
        {"mate MAC", [] {
             uint8_t m[6];
             return HW_API_MATE_IDU_get_mate_mac_address(m);
         }, 0, {"F protection 13 0x0/0x2", "RB protection 18 6", "F protection 13 0x2/0x2"}},
        {"local MAC back", [] {
             // Although the address is the local one, reading it back uses the bit 1 frame of the
             // mate reads, not the bit 0 frame of its own write.
             uint8_t m[6];
             return HW_API_MATE_IDU_get_local_mac_address(m);
         }, 0, {"F protection 13 0x0/0x2", "RB protection 7 6", "F protection 13 0x2/0x2"}},
        {"switch table status", [] {
             // This read has no frame in register 13. Instead a byte is written to register 24
             // before the status is fetched from 25, and that order must be kept.
             uint8_t s;
             return HW_API_MATE_IDU_get_switch_table_status(&s);
         }, 0, {"WB protection 24 1", "RB protection 25 1"}},
        {"manual, line on", [] { return HW_API_MATE_IDU_set_protection_state(MANUAL_PLUS_LINE_ON); }, 0,
         {"F protection 28 0x80/0x80", "F protection 28 0x40/0x40"}},
        {"manual, line off", [] { return HW_API_MATE_IDU_set_protection_state(MANUAL_PLUS_LINE_OFF); }, 0,
         {"F protection 28 0x80/0x80", "F protection 28 0x0/0x40"}},
        {"auto, line off", [] { return HW_API_MATE_IDU_set_protection_state(AUTO_PLUS_LINE_OFF); }, 0,
         {"F protection 28 0x0/0x80", "F protection 28 0x0/0x40"}},
        {"state 3", [] { return HW_API_MATE_IDU_set_protection_state(3); }, -1, {}},
        {"manual switch pulse", [] { return HW_API_MATE_IDU_set_local_manual_switch_req(0, 1); }, 0,
         {"F protection 1 0x20/0x20", "F protection 1 0x0/0x20"}},
        {"clear LOF", [] { return HW_API_MATE_IDU_set_clear_change_rmt_req(LOF_SWITCH_CASE); }, 0,
         {"F protection 1 0x1/0x1", "F protection 1 0x0/0x1"}},
        {"clear BER", [] { return HW_API_MATE_IDU_set_clear_change_rmt_req(EXCESSIVE_BER_SWITCH_CASE); }, 0,
         {"F protection 1 0x2/0x2", "F protection 1 0x0/0x2"}},
        {"clear SD", [] { return HW_API_MATE_IDU_set_clear_change_rmt_req(SIGNAL_DEGRADE_SWITCH_CASE); }, 0,
         {"F protection 1 0x2/0x2", "F protection 1 0x0/0x2"}},
        {"clear case 6", [] { return HW_API_MATE_IDU_set_clear_change_rmt_req(6); }, -1, {}},
        {"VLAN", [] { return HW_API_MATE_IDU_set_protection_vlan(100); }, 0, {"W16 protection 32=0x64"}},
        {"EtherType", [] { return HW_API_MATE_IDU_set_eth_type(0x88b5); }, 0, {"W16 protection 43=0x88b5"}},
        {"double tagging", [] { return HW_API_MATE_IDU_set_double_tagging(1); }, 0, {"F protection 13 0x8/0x8"}},
    });
    uint32_t ip = 0;
    uint8_t back[6] = {};
    // Written and read back through registers 3 to 6, so both directions must agree on the byte
    // order.
    ASSERT_EQ(HW_API_MATE_IDU_get_local_ip_address(&ip), 0);
    EXPECT_EQ(ip, 0xc0a80102u);
    ASSERT_EQ(HW_API_MATE_IDU_get_local_mac_address(back), 0);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 6), std::vector<uint8_t>(mac, mac + 6));
    for (uint16_t r = 14; r < 18; r++)
        poke(PROT, r, uint16_t(10 + r));
    // Registers 14 to 17 hold 24 to 27, that is 0x18 to 0x1b. The lowest register is the most
    // significant byte, which gives 0x18191a1b.
    ASSERT_EQ(HW_API_MATE_IDU_get_mate_ip_address(&ip), 0);
    EXPECT_EQ(ip, 0x18191a1bu);
    // After the last sequence both frame bits are high again, so no frame is left open on success.
    EXPECT_EQ(reg(PROT, 13) & 0x03, 0x03);
}

TEST_F(Protection, FailedStepsStopTheSequenceAndReleaseTheMutex)
{
    // Starts with both frame bits high, so a frame left open shows as a cleared bit.
    poke(PROT, 13, 0x03);
    // Register 20 is the third byte of the block 18 to 23. One unreadable byte fails the whole
    // block read, and the closing write of bit 1 is not made.
    fault(PROT, 20, HW_SIM_FAIL_READ);
    uint8_t mac[6] = {1, 1, 1, 1, 1, 1};
    run({{"mate MAC unreadable", [&] { return HW_API_MATE_IDU_get_mate_mac_address(mac); }, -1,
          {"F protection 13 0x0/0x2", "RB protection 18 6"}}});
    EXPECT_EQ(reg(PROT, 13) & 0x02, 0);  // the frame is left open
    fault(PROT, 20, 0);
    // If the failed call had kept the mutex, this one would never return. It also closes the frame
    // the failure left open.
    run({{"the next read gets the mutex", [&] { return HW_API_MATE_IDU_get_mate_mac_address(mac); }, 0,
          {"F protection 13 0x0/0x2", "RB protection 18 6", "F protection 13 0x2/0x2"}}});

    // The ready bit fails between opening and closing, so the last write of register 13 is missing
    // from its trace. Admin then still gets the mutex, and raises bit 0 before it fails on the
    // same register.
    fault(PROT, 0, HW_SIM_FAIL_WRITE);
    run({
        {"ready bit unwritable", [] { return HW_API_MATE_IDU_set_local_protection_ready_bit(1); }, -1,
         {"F protection 13 0x0/0x1", "F protection 0 0x20/0x20"}},
        {"admin after it", [] { return HW_API_MATE_IDU_set_protection_admin(1); }, -1,
         {"F protection 13 0x1/0x1", "F protection 0 0x80/0x80"}},
    });
    // With the first half of the pulse refused, the second half that clears the bit is not tried.
    fault(PROT, 1, HW_SIM_FAIL_WRITE);
    run({{"pulse that cannot start", [] { return HW_API_MATE_IDU_set_clear_change_rmt_req(LOF_SWITCH_CASE); }, -1,
          {"F protection 1 0x1/0x1"}}});
    // The manual bit is written before the line bit, so its failure means the line bit is left as
    // it was.
    fault(PROT, 28, HW_SIM_FAIL_WRITE);
    run({{"state", [] { return HW_API_MATE_IDU_set_protection_state(AUTO_PLUS_LINE_OFF); }, -1,
          {"F protection 28 0x0/0x80"}}});
    fault(PROT, 28, 0);
    // With the fault gone the same call works, so the failure above has not left the mutex held.
    EXPECT_EQ(HW_API_MATE_IDU_set_protection_state(AUTO_PLUS_LINE_OFF), 0);
    EXPECT_EQ(HW_API_MATE_IDU_init_protection_mutex(), 0);  // once only: the same result
}

TEST_F(Protection, LiuForceState)
{
    // Bit 15 works inverted: forcing clears it, releasing sets it. From 0x8001 that gives 0x0001
    // and then 0x8001 again, and bit 0 survives because the register is read before it is written.
    poke(FPGA_DEV_ID_XC, 170, 0x8001);
    run({
        {"forced", [] { return HW_API_MATE_IDU_set_LIU_force_state(1); }, 0,
         {"R16 fpga_xc 170", "W16 fpga_xc 170=0x1"}},
        {"released", [] { return HW_API_MATE_IDU_set_LIU_force_state(0); }, 0,
         {"R16 fpga_xc 170", "W16 fpga_xc 170=0x8001"}},
    });
    uint16_t v = 0;
    ASSERT_EQ(HW_API_MATE_IDU_get_LIU_force_state(&v), 0);
    // The getter hands out the whole 16-bit register, not a 0 or 1, so a caller has to test bit 15
    // itself.
    EXPECT_EQ(v, 0x8001);
    fault(FPGA_DEV_ID_XC, 170, HW_SIM_FAIL_READ);
    // Without the old value the other bits could not be kept, so no write follows a failed read.
    run({{"unreadable", [] { return HW_API_MATE_IDU_set_LIU_force_state(1); }, -1, {"R16 fpga_xc 170"}}});
}

TEST_F(Protection, MultiRadioRadioDiversityAndWayside)
{
    // A known zero start, so that the value of register 700 after the table comes from the setters
    // alone.
    poke(COMMON, 700, 0x00);
    // Slot 2 has bit 0x40 and slot 1 bit 0x80, the reverse of what their numbers suggest. Wide
    // arguments are cut to their field: 0x1b for the revertive counter becomes 0xb, and 2 for the
    // excessive-BER admin becomes 0. The diversity type sits in the top two bits of register 704,
    // so type 2 is written as 0x80 under mask 0xc0.
    run({
        {"admin", [] { return HW_API_MULTI_RADIO_set_admin(MULTI_RADIO_HW_ADMIN_ENABLE); }, 0,
         {"F common 700 0x1/0x1"}},
        {"lower slot", [] { return HW_API_MULTI_RADIO_set_lower_slot(MULTI_RADIO_HW_ROLE_LOWER); }, 0,
         {"F common 700 0x4/0x4"}},
        {"SD admin", [] { return HW_API_MULTI_RADIO_set_sd_admin(1); }, 0, {"F common 700 0x10/0x10"}},
        {"excessive-BER admin, low bit", [] { return HW_API_MULTI_RADIO_set_exber_admin(2); }, 0,
         {"F common 700 0x0/0x20"}},
        {"force slot 2", [] { return HW_API_MULTI_RADIO_set_force_dont_use(2, MULTI_RADIO_HW_FORCE_NO_USE); }, 0,
         {"F common 700 0x40/0x40"}},
        {"force slot 1", [] { return HW_API_MULTI_RADIO_set_force_dont_use(1, 1); }, 0, {"F common 700 0x80/0x80"}},
        {"TDF", [] { return HW_API_MULTI_RADIO_set_tdf(1); }, 0, {"F common 705 0x40/0x40"}},
        {"diversity type", [] { return HW_API_RADIO_DIVERSITY_set_diveristy_type(2); }, 0,
         {"F common 704 0x80/0xc0"}},
        {"switch lock", [] { return HW_API_RADIO_DIVERSITY_set_switch_lock(RADIO_DIVERSITY_HW_SWITCH_LOCK_LOCAL); }, 0,
         {"F common 704 0x20/0x30"}},
        {"revertive", [] { return HW_API_RADIO_DIVERSITY_set_revertive_mode(1); }, 0, {"F common 704 0x8/0x8"}},
        {"primary radio", [] { return HW_API_RADIO_DIVERSITY_set_primary_radio(1); }, 0, {"F common 704 0x2/0x2"}},
        {"manual switch", [] { return HW_API_RADIO_DIVERSITY_set_manual_switch(RADIO_DIVERSITY_HW_MAN_SWITCH_ON); }, 0,
         {"F common 705 0x80/0x80"}},
        {"revertive counter, low bits", [] { return HW_API_RADIO_DIVERSITY_set_revertive_counter(0x1b); }, 0,
         {"F common 705 0xb/0xf"}},
        {"switch counter, low byte first", [] {
             // The value is dropped here; the row fixes only that 707 is read before 706.
             uint16_t c;
             return HW_API_RADIO_DIVERSITY_get_switch_counter(&c);
         }, 0, {"R common 707", "R common 706"}},
        {"high rate", [] { return HW_API_WAYSIDE_set_high_rate(5); }, 0, {"F wayside 0 0x40/0x40"}},
        {"wayside status", [] { return HW_API_WAYSIDE_set_wayside_status(0); }, 0, {"F wayside 0 0x0/0x80"}},
    });
    // The sum of the bits set above: 0x01, 0x04, 0x10, 0x40 and 0x80. Bit 0x20 stays clear because
    // the excessive-BER admin was given 2.
    EXPECT_EQ(reg(COMMON, 700), 0xd5);

    // Holds a getter and its expected value. std::function lets plain getters sit beside the
    // lambdas that fix a slot number. Building the table reads nothing; the getters run in the
    // loop below, after the registers are filled. Several rows depend on what the setters above
    // left in registers 700, 704 and 705, so changing one of those calls changes the values here.
    struct Get {
        const char *what;
        std::function<int(uint8_t *)> get;
        uint8_t value;
    } gets[] = {
        {"admin", HW_API_MULTI_RADIO_get_admin, 1},
        {"lower slot", HW_API_MULTI_RADIO_get_lower_slot, 1},
        {"SD admin", HW_API_MULTI_RADIO_get_sd_admin, 1},
        {"excessive-BER admin", HW_API_MULTI_RADIO_get_exber_admin, 0},
        {"force slot 1", [](uint8_t *v) { return HW_API_MULTI_RADIO_get_force_dont_use(1, v); }, 1},
        {"force slot 3", [](uint8_t *v) { return HW_API_MULTI_RADIO_get_force_dont_use(3, v); }, 1},
        {"admin register", HW_API_MULTI_RADIO_get_admin_reg, 0xd5},
        {"fault status", HW_API_MULTI_RADIO_get_radio_fault_status, 0x84},
        {"fault latch", HW_API_MULTI_RADIO_get_fault_latch_reg, 0x84},
        {"multi-radio fault status", HW_API_MULTI_RADIO_get_multi_radio_fault_status, 0x80},
        {"multi-radio fault", HW_API_MULTI_RADIO_get_multi_radio_fault, 0x81},
        {"702 bit 1", HW_API_MULTI_RADIO_get_reg702_bit1, 1},
        {"702", HW_API_MULTI_RADIO_get_mr_reg, 0xe3},
        {"framing", HW_API_RADIO_DIVERSITY_get_framing_status, 0xd8},
        {"diversity type", HW_API_RADIO_DIVERSITY_get_diversity_type, 2},
        {"switch lock", HW_API_RADIO_DIVERSITY_get_switch_lock, 2},
        {"revertive", HW_API_RADIO_DIVERSITY_get_revertive_mode, 1},
        {"data selector", HW_API_RADIO_DIVERSITY_get_data_selector, 1},
        {"primary radio", HW_API_RADIO_DIVERSITY_get_primary_radio, 1},
        {"manual switch", HW_API_RADIO_DIVERSITY_get_manual_switch, 1},
        {"revertive counter", HW_API_RADIO_DIVERSITY_get_revertive_counter, 0xb},
        {"705", HW_API_MULTI_RADIO_get_tdf_reg, 0xcb},
    };
    // These three registers are not written by the setters above, so their contents are planted
    // directly.
    poke(COMMON, 701, 0x84);
    poke(COMMON, 702, 0xe3);
    poke(COMMON, 703, 0xd8);
    // Adds the bit to what is there, since a plain value would wipe the type, lock, revertive and
    // primary-radio fields that the getters are about to check.
    poke(COMMON, 704, uint16_t(reg(COMMON, 704) | 0x04));  // the hardware selected the mate's data
    for (const Get &g : gets) {
        // None of the expected values is 0x55, so a getter that stores nothing cannot pass.
        uint8_t v = 0x55;
        ASSERT_EQ(g.get(&v), 0) << g.what;
        EXPECT_EQ(v, g.value) << g.what;
    }

    uint16_t count = 0;
    poke(COMMON, 706, 0x12);
    poke(COMMON, 707, 0x34);
    ASSERT_EQ(HW_API_RADIO_DIVERSITY_get_switch_counter(&count), 0);
    // Register 706 is the high byte and 707 the low one: 0x12 and 0x34 make 0x1234.
    EXPECT_EQ(count, 0x1234);
    // The low byte is read first and succeeds, then the high byte fails. The caller's 7 must stay,
    // not be replaced by half a count.
    fault(COMMON, 706, HW_SIM_FAIL_READ);
    count = 7;
    EXPECT_EQ(HW_API_RADIO_DIVERSITY_get_switch_counter(&count), -1);
    EXPECT_EQ(count, 7);
}

// The mate-unit module's interrupt thread reads the mate's addresses while another thread
// writes the local ones: no sequence ever runs into another's frame.
TEST_F(Protection, MutexKeepsFramedSequencesApart)
{
    constexpr int ROUNDS = 60;
    // The three sequences start with different lines, and the check below relies on that to tell
    // them apart.
    const Lines write = {"F protection 13 0x0/0x1", "WB protection 7 6", "F protection 13 0x1/0x1",
                         "F protection 13 0x2/0x2"};
    const Lines read = {"F protection 13 0x0/0x2", "RB protection 18 6", "F protection 13 0x2/0x2"};
    const Lines pulse = {"F protection 1 0x1/0x1", "F protection 1 0x0/0x1"};
    // The threads share nothing but the registers and the mutex. Writer and reader both work on
    // register 13, so without the lock one could open or close its frame in the middle of the
    // other's.
    std::thread writer([] {
        const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
        for (int i = 0; i < ROUNDS; i++)
            EXPECT_EQ(HW_API_MATE_IDU_set_local_mac_address(mac), 0);
    });
    std::thread reader([] {
        uint8_t mac[6];
        for (int i = 0; i < ROUNDS; i++)
            EXPECT_EQ(HW_API_MATE_IDU_get_mate_mac_address(mac), 0);
    });
    // The pulse is on register 1 and opens no frame, yet it too must appear as an unbroken pair
    // between the other sequences.
    std::thread pulser([] {
        for (int i = 0; i < ROUNDS / 4; i++)
            EXPECT_EQ(HW_API_MATE_IDU_set_clear_change_rmt_req(LOF_SWITCH_CASE), 0);
    });
    writer.join();
    reader.join();
    pulser.join();
    // Taken after all three joins, so the log is complete and no longer growing.
    Lines log = tap->take();
    int writes = 0, reads = 0, pulses = 0;
    // Walks the log one whole sequence at a time; the step is the length of the matched block,
    // which is why the loop header has no increment.
    for (size_t i = 0; i < log.size();) {
        // The first line decides which sequence must follow. Anything unknown is taken for a pulse
        // and then fails the comparison, so a stray access cannot slip through.
        const Lines *block = log[i] == write[0] ? &write : log[i] == read[0] ? &read : &pulse;
        // Must come before the comparison, which would otherwise read past the end of a log that
        // stops in mid-sequence.
        ASSERT_LE(i + block->size(), log.size()) << i;
        ASSERT_EQ(Lines(log.begin() + long(i), log.begin() + long(i + block->size())), *block) << "at " << i;
        (block == &write ? writes : block == &read ? reads : pulses)++;
        i += block->size();
    }
    // An empty log would pass the loop, so the totals matter: 60 writes, 60 reads and 15 pulses,
    // 450 lines together.
    EXPECT_EQ(writes, ROUNDS);
    EXPECT_EQ(reads, ROUNDS);
    EXPECT_EQ(pulses, ROUNDS / 4);
}

}  // namespace
