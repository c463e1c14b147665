// The daughter board's FPGA, its indirect window to the LIU chips, its EEPROM, and the
// E1/T1 ports and LIU chips on both boards.
#include "hw/hw_api_db.h"
#include "hw/hw_api_e1t1.h"
#include "hw/reg_block_test.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The register helpers take these handles, while the expected access lines use the devices' short
// names: fpga_xc, fpga_db, liuc_db and e1t1. DB_LIU takes a chip number as well, so register 15 of
// chip 2 is poked as (DB_LIU, 15, value, 2) and shows up as "liuc_db:2 15" when it is accessed
// directly instead of through the window.
FPGA_DEVICE *const XC = FPGA_DEV_ID_XC;
FPGA_DEVICE *const DB = FPGA_DEV_ID_DB;
FPGA_DEVICE *const DB_LIU = FPGA_DEV_ID_DB_LIUC;
FPGA_DEVICE *const E1T1 = FPGA_DEV_ID_E1T1;


// The accesses of one indirect read and one indirect write of a LIU register: the window
// reads busy once after its start.
Lines window_read(unsigned unit, unsigned reg)
{
    char command[48];
    // The command word holds the chip number from bit 8 up, the register number in the low bits
    // and 0x40 as the mark of a read. Chip 2, register 15 gives 0x200 | 0x0f | 0x40 = 0x24f. A
    // register number of 0x40 or more would run into the read mark.
    std::snprintf(command, sizeof command, "W16 fpga_db 50=0x%x", unit << 8 | reg | 0x40);
    // Setting bit 7 of register 50 starts the command, and the same bit reads as busy until the
    // chip has taken it. The first poll sees it set and the second sees it clear, hence two reads
    // of 50 before the data is fetched from register 52.
    return {command, "F16 fpga_db 50 0x80/0x80", "R16 fpga_db 50", "R16 fpga_db 50", "R16 fpga_db 52"};
}

// The data argument is the whole byte expected on the window after merging, not the field passed
// to the call. With 0x5a in the chip, writing 0x09 under mask 0x0f has to be listed here as 0x59.
Lines window_write(unsigned unit, unsigned reg, unsigned data)
{
    char command[48], value[48];
    std::snprintf(command, sizeof command, "W16 fpga_db 50=0x%x", unit << 8 | reg);
    std::snprintf(value, sizeof value, "W16 fpga_db 51=0x%x", data);
    // A window write starts with a complete read of the same register, even when the caller
    // replaces the whole value, so its expected lines begin with those of a read.
    Lines l = window_read(unit, reg);
    // The command goes out again, this time without 0x40, and the data is placed in register 51
    // before bit 7 starts the transfer. Nothing is fetched from register 52 in this half; the
    // polls of register 50 end the sequence.
    l.insert(l.end(), {command, value, "F16 fpga_db 50 0x80/0x80", "R16 fpga_db 50", "R16 fpga_db 50"});
    return l;
}

// Runs the tests on the simulated register blocks of RegBlockTest and adds the reset of the board
// type, which some of them change to steer a call to other devices.
class DaughterBoard : public RegBlockTest {
protected:
    void TearDown() override
    {
        // The board type is not part of the fixture, so the value a test chose would otherwise
        // still be in force for the next one and send its port calls to other registers.
        HW_API_COMMON_set_board_type(0);
        RegBlockTest::TearDown();
    }
};

TEST_F(DaughterBoard, Registers)
{
    // This value does not last: a row of the table writes 0x0101 to register 0, which is why the
    // firmware version read further down gives 0x01.
    poke(DB, 0, 0x1234);
    // The top four bits are set beforehand to show that the two masked writes to register 1 leave
    // them alone: 0xf000 becomes 0xf500 with the time-out of 5 in bits 11-8, then 0xf504 with the
    // downlink type in bit 2.
    poke(DB, 1, 0xf000);
    // A row gives a name, the call, its result and the exact accesses. Rows run in order on the
    // same registers, so the first leaves 0xbeef in register 100 and the second turns it into
    // 0xbe12. The loop setters code a port differently: source port 4 is stored as the number 3,
    // destination port 5 as the single bit 0x10, and 0 clears the destination mask. Port 17 has no
    // bit in 16 and is refused before any access. LED colours 1 and 2 are bits 1 and 0, and 3
    // lights both.
    run({
        {"any register", [] { return HW_API_DAUGHTER_BOARD_write_reg(0xbeef, 100); }, 0, {"W16 fpga_db 100=0xbeef"}},
        {"read-modify-write", [] { return HW_API_DAUGHTER_BOARD_rmw_reg(0x0012, 0x00ff, 100); }, 0,
         {"R16 fpga_db 100", "W16 fpga_db 100=0xbe12"}},
        {"one bit", [] { return HW_API_DAUGHTER_BOARD_set_bit(5, 15, 100); }, 0, {"F16 fpga_db 100 0x8000/0x8000"}},
        {"scratch register", [] { return HW_API_DAUGHTER_BOARD_set_sw_reg(0xa5a5); }, 0, {"W16 fpga_db 2=0xa5a5"}},
        {"register 0", [] { return HW_API_DAUGHTER_BOARD_set_reg0(0x0101); }, 0, {"W16 fpga_db 0=0x101"}},
        {"SerDes time-out", [] { return HW_API_DAUGHTER_BOARD_E1_set_serdes_timeout(5); }, 0,
         {"F16 fpga_db 1 0x500/0xf00"}},
        {"downlink type takes bit 0", [] { return HW_API_DAUGHTER_BOARD_E1_set_dl_type(3); }, 0,
         {"F16 fpga_db 1 0x4/0x4"}},
        {"register 5 bit 0", [] { return HW_API_DAUGHTER_BOARD_set_reg5_bit0(2); }, 0, {"F16 fpga_db 5 0x1/0x1"}},
        {"slot number", [] { return HW_API_DAUGHTER_BOARD_set_slot_num(3); }, 0, {"W16 fpga_db 68=0x3"}},
        {"source port loop", [] { return HW_API_DAUGHTER_BOARD_set_pw_src_port_loop(4); }, 0, {"W16 fpga_db 69=0x3"}},
        {"destination port loop", [] { return HW_API_DAUGHTER_BOARD_set_pw_dest_port_loop(5); }, 0,
         {"W16 fpga_db 70=0x10"}},
        {"no destination loop", [] { return HW_API_DAUGHTER_BOARD_set_pw_dest_port_loop(0); }, 0,
         {"W16 fpga_db 70=0x0"}},
        {"no port 17", [] { return HW_API_DAUGHTER_BOARD_set_pw_dest_port_loop(17); }, -1, {}},
        {"interrupt mask of a source",
         [] { return HW_API_DAUGHTER_BOARD_pw_set_mask_irq(PW_MASK_IRQ_TRAFFIC_ETH_PHY_LOC, 1); }, 0,
         {"F16 fpga_db 73 0x2/0x2"}},
        {"LED off", [] { return HW_API_DAUGHTER_BOARD_set_pdh_db_led(0); }, 0, {"F16 fpga_db 55 0x0/0x3"}},
        {"LED green", [] { return HW_API_DAUGHTER_BOARD_set_pdh_db_led(1); }, 0, {"F16 fpga_db 55 0x2/0x3"}},
        {"LED red", [] { return HW_API_DAUGHTER_BOARD_set_pdh_db_led(2); }, 0, {"F16 fpga_db 55 0x1/0x3"}},
        {"LED yellow", [] { return HW_API_DAUGHTER_BOARD_set_pdh_db_led(3); }, 0, {"F16 fpga_db 55 0x3/0x3"}},
        {"LED colour 4", [] { return HW_API_DAUGHTER_BOARD_set_pdh_db_led(4); }, -1, {}},
    });
    EXPECT_EQ(reg(DB, 1), 0xf504);
    uint16_t v = 0;
    uint8_t b = 0;
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_read_field(&v, 0x0ff0, 100), 0);
    // The field comes back at its own bit position: 0xbe12 & 0x0ff0 is 0x0e10, with no shift down.
    EXPECT_EQ(v, 0x0e10);
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_get_bit(&b, 15, 100), 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_get_running_firmware_version(&b), 0);
    EXPECT_EQ(b, 0x01);
    // Status and latch get different values so that a getter reading the neighbouring register
    // would be noticed.
    poke(DB, 71, 0x0011);
    poke(DB, 72, 0x0022);
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_pw_get_irq_status(&v), 0);
    EXPECT_EQ(v, 0x11);
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_pw_get_irq_latch(&v), 0);
    EXPECT_EQ(v, 0x22);
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_pw_get_mask_irq(&v), 0);
    // Bit 1 was set by the interrupt mask row of the table above.
    EXPECT_EQ(v, 0x02);

    // Failed writes: 1 from the slot and loop writes, -1 from the others; a failed read is -1.
    fault(DB, 68, HW_SIM_FAIL_WRITE);
    fault(DB, 70, HW_SIM_FAIL_WRITE);
    fault(DB, 1, HW_SIM_FAIL_WRITE);
    fault(DB, 0, HW_SIM_FAIL_READ);
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_set_slot_num(3), 1);
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_set_pw_dest_port_loop(1), 1);
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_E1_set_serdes_timeout(1), -1);
    // A recognisable value goes in first, to show that a failed read does not touch the caller's
    // variable.
    b = 0x77;
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_get_running_firmware_version(&b), -1);
    EXPECT_EQ(b, 0x77);
    // Register 0 still has its read fault, so the read-modify-write ends at its first step.
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_rmw_reg(1, 1, 0), -1);
}

TEST_F(DaughterBoard, IndirectWindowReachesTheLiuChips)
{
    poke(DB_LIU, 15, 0x5a, 2);
    uint16_t v = 0;
    uint8_t bit = 9;
    // The order of the rows matters: the read stores 0x5a in v before the field write changes the
    // chip to (0x5a & ~0x0f) | 0x09 = 0x59. The bit write of the third row then supplies the 1
    // that the fourth reads back over the initial 9.
    run({
        {"read", [&] { return HW_API_DAUGHTER_BOARD_indirect_read(&v, 2, 15); }, 0, window_read(2, 15)},
        {"field write keeps the other bits", [] { return HW_API_DAUGHTER_BOARD_indirect_write_field(0x09, 2, 0x0f, 15); },
         0, window_write(2, 15, 0x59)},
        {"bit write", [] { return HW_API_DAUGHTER_BOARD_indirect_write_bit(1, 1, 7, 3); }, 0,
         window_write(1, 3, 0x80)},
        {"bit read", [&] { return HW_API_DAUGHTER_BOARD_indirect_read_bit(&bit, 1, 7, 3); }, 0, window_read(1, 3)},
    });
    EXPECT_EQ(v, 0x5a);
    EXPECT_EQ(bit, 1);
    EXPECT_EQ(reg(DB_LIU, 15, 2), 0x59);
    EXPECT_EQ(reg(DB_LIU, 3, 1), 0x80);
    EXPECT_EQ(reg(DB, 50) & 0x80, 0);  // the chip took every command
    ASSERT_EQ(HW_API_DAUGHTER_BOARD_indirect_write(0x1234, 3, 16), 0);
    EXPECT_EQ(reg(DB_LIU, 16, 3), 0x34);  // an 8-bit chip register
    ASSERT_EQ(HW_API_DAUGHTER_BOARD_indirect_read_field(&v, 2, 0xf0, 15), 0);
    // The chip holds 0x59 by now, and the field under 0xf0 is returned in place as 0x50, not as 5.
    EXPECT_EQ(v, 0x50);
}

TEST_F(DaughterBoard, IndirectWindowFailures)
{
    // A window that stays busy: ten polls, the data still read, -1.
    poke(DB_LIU, 15, 0x5a, 2);
    stick(DB, 50, 0x80, 0x80);
    uint16_t v = 0;
    // 0x24f is the read command for chip 2, register 15. The list is built by hand because
    // window_read assumes the busy bit clears after one poll.
    Lines polls = {"W16 fpga_db 50=0x24f", "F16 fpga_db 50 0x80/0x80"};
    polls.insert(polls.end(), 10, "R16 fpga_db 50");
    polls.push_back("R16 fpga_db 52");
    // Both rows expect the same accesses: a write whose opening read times out gives up there, so
    // neither register 51 nor a write command appears.
    run({
        {"busy read", [&] { return HW_API_DAUGHTER_BOARD_indirect_read(&v, 2, 15); }, -1, polls},
        {"busy write stops after its read", [] { return HW_API_DAUGHTER_BOARD_indirect_write(1, 2, 15); }, -1, polls},
    });
    // The data does reach the caller although the call returned -1, so a caller has to look at the
    // result before using the value.
    EXPECT_EQ(v, 0x5a);
    EXPECT_EQ(reg(DB_LIU, 15, 2), 0x5a);

    // A failing step of the read does not stop it; the data register's failure leaves out.
    stick(DB, 50, 0, 0);
    // With the busy bit released again the polling succeeds, which leaves the failing data
    // register as the one cause of the -1 below.
    fault(DB, 52, HW_SIM_FAIL_READ);
    v = 0x1111;
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_indirect_read(&v, 2, 15), -1);
    EXPECT_EQ(v, 0x1111);
    fault(DB, 52, 0);
    fault(DB, 51, HW_SIM_FAIL_WRITE);
    // Drops the lines of the failed read, so that the next comparison covers a single write.
    tap->take();
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_indirect_write(1, 2, 15), -1);
    // The rejected write to register 51 is the last line: the start bit is not set for the write,
    // so no old data is sent to the chip and it keeps 0x5a.
    EXPECT_EQ(tap->take(), (window_read(2, 15) + Lines{"W16 fpga_db 50=0x20f", "W16 fpga_db 51=0x1"}));
    EXPECT_EQ(reg(DB_LIU, 15, 2), 0x5a);
}

TEST_F(DaughterBoard, Eeprom)
{
    // The EEPROM device is an ordinary file of 8192 bytes below the unit's root, so the test can
    // prepare and inspect its content directly.
    ASSERT_EQ(unit_mkdirs(unit_path("/dev")), 0);
    std::string dev = unit_path("/dev/eeprom");
    std::string image(8192, '\0');
    // Neighbouring bytes differ and the pattern repeats only every 256 bytes, so data taken from a
    // slightly shifted offset would not match.
    for (size_t i = 0; i < image.size(); i++)
        image[i] = char(i * 7 + 1);
    test_write_file(dev, image);
    uint8_t buf[8200] = {};

    EXPECT_EQ(HW_API_DAUGHTER_BOARD_read_eeprom_data(10, buf, 100), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 10), image.substr(100, 10));
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_read_eeprom_data(8192, buf, 0), 0);
    // 8192 bytes from offset 0 is the largest request accepted; one byte more is refused.
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_read_eeprom_data(8193, buf, 0), HW_DB_EEPROM_RANGE);
    // Ten bytes from 8190 pass the length check, but only two remain before the end, so this is
    // reported as a short read and not as a range error.
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_read_eeprom_data(10, buf, 8190), HW_DB_EEPROM_SHORT_READ);

    const uint8_t data[4] = {0xde, 0xad, 0xbe, 0xef};
    // The write counts the offset as well: 8100 + 100 is 8200, past the end. The length is far
    // larger than the four bytes of data, so the refusal has to come before the buffer is used.
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_set_eeprom_value(100, data, 8100), HW_DB_EEPROM_RANGE);
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_set_eeprom_value(4, data, 8188), 0);
    std::string now = test_read_file(dev);
    ASSERT_EQ(now.size(), 8192u);  // written in place, never cut
    EXPECT_EQ(now.substr(8188), std::string("\xde\xad\xbe\xef"));
    EXPECT_EQ(now.substr(0, 8188), image.substr(0, 8188));

    EXPECT_EQ(HW_API_DAUGHTER_BOARD_erase_eeprom(5), 0);
    now = test_read_file(dev);
    EXPECT_EQ(now.substr(0, 5), std::string(5, '\0'));
    EXPECT_EQ(now.substr(5, 100), image.substr(5, 100));
    // A length beyond the device is cut to its size: every byte becomes zero and the file stays at
    // 8192 bytes, where reads and writes of that length are refused.
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_erase_eeprom(10000), 0);
    EXPECT_EQ(test_read_file(dev), std::string(8192, '\0'));

    // With the device gone, all three operations must report the failed open, and a write must not
    // create the file again.
    std::remove(dev.c_str());
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_read_eeprom_data(1, buf, 0), HW_DB_EEPROM_OPEN_FAILED);
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_set_eeprom_value(1, data, 0), HW_DB_EEPROM_OPEN_FAILED);
    EXPECT_EQ(HW_API_DAUGHTER_BOARD_erase_eeprom(1), HW_DB_EEPROM_OPEN_FAILED);
}

TEST_F(DaughterBoard, E1T1PortsOnTheCurrentBoard)
{
    // With type 7 the E1/T1 calls are divided between the cross-connect and the daughter board.
    HW_API_COMMON_set_board_type(7);
    uint16_t v = 0;
    uint32_t w = 0;
    uint8_t b = 0;
    // Ports count from 1 and BIST channels from 0. Ports 3 and 20 fall on different boards, each
    // at its place within its own sixteen: port 3 is bit 2 of the cross-connect, port 20 is bit 20
    // - 17 = 3 of the daughter board. Channel 15 is still on the cross-connect and 16 is on the
    // daughter board. Calls with no meaning on this board return 0 with no access, while port 0 is
    // refused.
    run({
        {"port 20 on the daughter board", [] { return HW_API_E1T1_set_port_admin(20, 1); }, 0,
         {"F16 fpga_db 40 0x8/0x8"}},
        {"port 3 on the cross-connect", [] { return HW_API_E1T1_set_port_admin(3, 1); }, 0,
         {"F16 fpga_xc 151 0x4/0x4"}},
        {"port 0", [] { return HW_API_E1T1_set_port_admin(0, 1); }, -1, {}},
        {"admin register of port 20", [&] { return HW_API_E1T1_get_port_admin_reg(20, &v); }, 0, {"R16 fpga_db 40"}},
        {"no priorities here", [] { return HW_API_E1T1_set_port_priority(3, 2); }, 0, {}},
        {"no latch here", [&] { return HW_API_E1T1_get_port_dynamic_allocation_latch(3, &b); }, 0, {}},
        {"nothing to set", [] { return HW_API_E1T1_noop_port_setting(3, 1); }, 0, {}},
        {"code violations of port 3", [&] { return HW_API_E1T1_get_cv_counter(3, &v); }, 0,
         {"F16 fpga_xc 150 0x2/0xf", "R16 fpga_xc 149"}},
        {"code violations of port 18", [&] { return HW_API_E1T1_get_cv_counter(18, &v); }, 0,
         {"F16 fpga_db 47 0x1/0xf", "R16 fpga_db 48"}},
        {"LOS of both boards", [&] { return HW_API_E1T1_get_los_status(1, &w); }, 0,
         {"R16 fpga_xc 152", "R16 fpga_db 41"}},
        {"LOS latch of the cross-connect", [&] { return HW_API_E1T1_get_los_latch(0, &w); }, 0, {"R16 fpga_xc 153"}},
        {"BIST sync of channel 16", [&] { return HW_API_E1T1_get_bist_sync_ind(16, &v); }, 0, {"R16 fpga_db 63"}},
        {"BIST sync of channel 15", [&] { return HW_API_E1T1_get_bist_sync_ind(15, &v); }, 0, {"R16 fpga_xc 165"}},
        {"BIST counter of channel 16", [&] { return HW_API_E1T1_get_bist_sync_counter(16, &v); }, 0,
         {"R16 fpga_db 62"}},
        {"BIST errors of channel 2", [&] { return HW_API_E1T1_get_bist_err_cnt(2, &v); }, 0, {"R16 fpga_xc 168"}},
        {"radio LOF", [&] { return HW_API_E1T1_get_radio_lof(&b); }, 0, {"R e1t1 58"}},
        {"reduced latency", [] { return HW_API_E1T1_reduce_latency(1); }, 0, {"F e1t1 60 0xc0/0xc0"}},
        {"normal latency", [] { return HW_API_E1T1_reduce_latency(0); }, 0, {"F e1t1 60 0x0/0xc0"}},
    });

    poke(XC, 152, 0x8001);
    poke(DB, 41, 0x0003);
    ASSERT_EQ(HW_API_E1T1_get_los_status(1, &w), 0);
    // The daughter board's 0x0003 forms the upper half and the cross-connect's 0x8001 the lower.
    // With a first argument of 0 the daughter board is left out.
    EXPECT_EQ(w, 0x00038001u);
    ASSERT_EQ(HW_API_E1T1_get_los_status(0, &w), 0);
    EXPECT_EQ(w, 0x8001u);
    poke(XC, 165, 0x0021);
    ASSERT_EQ(HW_API_E1T1_get_bist_sync_ind(1, &v), 0);
    EXPECT_EQ(v, 0x20);  // in place
    poke(DB, 61, 0xffff);
    poke(DB, 62, 0x1234);
    ASSERT_EQ(HW_API_E1T1_get_bist_err_cnt(17, &v), 0);
    // The error count is 13 bits wide, so the upper three bits of the 0xffff in the register are
    // masked off.
    EXPECT_EQ(v, 0x1fff);
    ASSERT_EQ(HW_API_E1T1_get_bist_sync_counter(17, &v), 0);
    // Channel 17's counter is the low byte of register 62, so 0x1234 gives 0x34.
    EXPECT_EQ(v, 0x34);
    poke(FPGA_DEV_ID_E1T1, 58, 0xff);
    ASSERT_EQ(HW_API_E1T1_get_radio_lof(&b), 0);
    EXPECT_EQ(b, 0x03);

    // The daughter board's port admin reports no failure; the cross-connect's does.
    fault(DB, 40, HW_SIM_FAIL_WRITE);
    EXPECT_EQ(HW_API_E1T1_set_port_admin(20, 1), 0);
    fault(XC, 151, HW_SIM_FAIL_WRITE);
    EXPECT_NE(HW_API_E1T1_set_port_admin(3, 1), 0);
    // Getters start from zero and give -1 on a failed read.
    fault(DB, 41, HW_SIM_FAIL_READ);
    // Starting from all ones proves that the getter clears the result first: the cross-connect's
    // half arrives, and the half of the failed read is zero instead of 0xffff.
    w = 0xffffffff;
    EXPECT_EQ(HW_API_E1T1_get_los_status(1, &w), -1);
    EXPECT_EQ(w, 0x8001u);
    fault(XC, 150, HW_SIM_FAIL_WRITE);
    tap->take();
    EXPECT_EQ(HW_API_E1T1_get_cv_counter(3, &v), -1);
    EXPECT_EQ(tap->take(), Lines{"F16 fpga_xc 150 0x2/0xf"});  // no count of another port
}

TEST_F(DaughterBoard, E1T1PortsOnTheEarlierBoard)
{
    // Type 2 moves the same calls to the e1t1 device, whose port registers hold eight ports each.
    HW_API_COMMON_set_board_type(2);
    uint16_t v = 0;
    uint32_t w = 0;
    uint8_t b = 9;
    uint8_t bytes[12] = {};
    poke(E1T1, 48, 0x02);
    // Port 10 is bit 10 - 9 = 1 of the second register of a pair, as in 12 for admin and 23 for
    // priority. Priority 2 sets the port's bit and 1 clears it. Asking for the LOS of both boards
    // adds no second read here, and a missing buffer is refused before any access.
    run({
        {"port 10", [] { return HW_API_E1T1_set_port_admin(10, 0); }, 0, {"F e1t1 12 0x0/0x2"}},
        {"admin register", [&] { return HW_API_E1T1_get_port_admin_reg(10, &v); }, 0, {"R16 e1t1 11"}},
        {"high priority", [] { return HW_API_E1T1_set_port_priority(10, 2); }, 0, {"F e1t1 23 0x2/0x2"}},
        {"low priority", [] { return HW_API_E1T1_set_port_priority(1, 1); }, 0, {"F e1t1 22 0x0/0x1"}},
        {"latch of port 10", [&] { return HW_API_E1T1_get_port_dynamic_allocation_latch(10, &b); }, 0,
         {"R e1t1 48"}},
        {"code violations of port 10", [&] { return HW_API_E1T1_get_cv_counter(10, &v); }, 0,
         {"F e1t1 2 0x1/0xf", "R16 e1t1 0"}},
        {"LOS", [&] { return HW_API_E1T1_get_los_status(1, &w); }, 0, {"R16 e1t1 3"}},
        {"LOS latch", [&] { return HW_API_E1T1_get_los_latch(1, &w); }, 0, {"R16 e1t1 5"}},
        {"BIST sync", [&] { return HW_API_E1T1_get_bist_sync_ind(20, &v); }, 0, {"R e1t1 59"}},
        {"BIST counter", [&] { return HW_API_E1T1_get_bist_sync_counter(20, &v); }, 0, {"R e1t1 35"}},
        {"BIST errors", [&] { return HW_API_E1T1_get_bist_err_cnt(20, &v); }, 0, {"R16 e1t1 34"}},
        {"dynamic allocation status",
         [&] { return HW_API_E1T1_get_dynamic_allocation_status_registers(bytes, 12); }, 0, {"RB e1t1 36 12"}},
        {"dynamic allocation latch", [&] { return HW_API_E1T1_get_dynamic_allocation_latch_2(&v); }, 0,
         {"RB e1t1 47 2"}},
        {"no buffer", [] { return HW_API_E1T1_get_dynamic_allocation_latch_registers(nullptr, 12); }, -1, {}},
    });
    // The latch register was set to 0x02, whose bit 1 belongs to port 10; the getter reduces it to
    // 1 and replaces the initial 9.
    EXPECT_EQ(b, 1);
    poke(E1T1, 36, 0x12);
    poke(E1T1, 37, 0x34);
    ASSERT_EQ(HW_API_E1T1_get_dynamic_allocation_status_2(&v), 0);
    EXPECT_EQ(v, 0x1234);  // the lower register is the high byte

    HW_API_COMMON_set_board_type(3);  // neither: the e1t1 registers, without the earlier board's extras
    run({
        {"port admin", [] { return HW_API_E1T1_set_port_admin(9, 1); }, 0, {"F e1t1 12 0x1/0x1"}},
        {"no priority", [] { return HW_API_E1T1_set_port_priority(9, 2); }, 0, {}},
    });
}

TEST_F(DaughterBoard, LiuChips)
{
    // The set upper bits must survive the window's merge: writing 0x9 under 0x0f turns 0xf0 into
    // 0xf9. Bit 6 is already set in that value, so the later bit 6 row writes 0xf9 once more.
    poke(DB_LIU, 15, 0xf0, 3);
    // On the main board ports 1-8 are reached as chip 8 and ports 9-16 as chip 4, and 12 = 8 | 4
    // stands for both in a global write. Chip 3 = 2 | 1 does the same through the daughter board's
    // window. A cable length takes two steps, the port's index in register 16 and then the length
    // code in 17: port 26 is index 1 of chip 1, and length 3 becomes code 5. Loopback modes write
    // both loopback registers, so the bit of a former mode is cleared.
    run({
        {"line code 2 on the main board", [] { return HW_API_LIUC_set_line_code(0, 8, 2); }, 0,
         {"F liuc:8 15 0x10/0x10"}},
        {"line code 1 on the daughter board's chip", [] { return HW_API_LIUC_set_line_code(1, 2, 1); }, 0,
         {"F liuc_db:2 15 0x0/0x10"}},
        {"line code 3", [] { return HW_API_LIUC_set_line_code(0, 8, 3); }, -1, {}},
        {"bank 2", [] { return HW_API_LIUC_set_line_code(2, 8, 1); }, -1, {}},
        {"global configuration, main chips", [] { return HW_API_LIUC_set_global_config(0); }, 0,
         {"F liuc:12 15 0x9/0xf"}},
        {"global configuration on both boards", [] { return HW_API_LIUC_set_global_config(1); }, 0,
         Lines{"F liuc:12 15 0x9/0xf"} + window_write(3, 15, 0xf9)},
        {"bit 6 only for 1", [] { return HW_API_LIUC_set_global_bit6(0, 2); }, 0, {"F liuc:12 15 0x0/0x40"}},
        {"bit 6 on both boards", [] { return HW_API_LIUC_set_global_bit6(1, 1); }, 0,
         Lines{"F liuc:12 15 0x40/0x40"} + window_write(3, 15, 0xf9)},
        {"cable length of port 9", [] { return HW_API_LIUC_set_cable_length(9, 1); }, 0,
         {"F liuc:4 16 0x0/0x7", "F liuc:4 17 0x3/0x7"}},
        {"cable length of port 26", [] { return HW_API_LIUC_set_cable_length(26, 3); }, 0,
         window_write(1, 16, 0x1) + window_write(1, 17, 0x5)},
        {"port 12 enabled", [] { return HW_API_LIUC_set_port_enable(12, 1); }, 0, {"F liuc:4 3 0x8/0x8"}},
        {"port 5 disabled", [] { return HW_API_LIUC_set_port_enable(5, 0); }, 0, {"F liuc:8 3 0x0/0x10"}},
        {"no loopback", [] { return HW_API_LIUC_set_loopback(3, 1); }, 0,
         {"F liuc:8 1 0x0/0x4", "F liuc:8 2 0x0/0x4"}},
        {"loopback mode 2", [] { return HW_API_LIUC_set_loopback(3, 2); }, 0,
         {"F liuc:8 1 0x0/0x4", "F liuc:8 2 0x4/0x4"}},
        {"loopback mode 3", [] { return HW_API_LIUC_set_loopback(3, 3); }, 0,
         {"F liuc:8 1 0x4/0x4", "F liuc:8 2 0x0/0x4"}},
        {"loopback mode 4", [] { return HW_API_LIUC_set_loopback(3, 4); }, -1, {}},
        {"port 33", [] { return HW_API_LIUC_set_port_enable(33, 1); }, -1, {}},
    });
    EXPECT_EQ(reg(DB_LIU, 15, 3), 0xf9);
    EXPECT_EQ(reg(DB_LIU, 17, 1), 0x05);

    // A port that could not be selected gets no length.
    fault(FPGA_DEV_ID_LIUC, 16, HW_SIM_FAIL_WRITE, 8);
    tap->take();
    EXPECT_EQ(HW_API_LIUC_set_cable_length(2, 1), -1);
    EXPECT_EQ(tap->take(), Lines{"F liuc:8 16 0x1/0x7"});
}

}  // namespace
