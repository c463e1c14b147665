// The STM-1 board's FPGA and PLL operations against the simulated board at the far end of
// the management line: each operation's result and the register accesses the board carried
// out ("W reg=value", "R reg" on the FPGA, "MW"/"MR" on the mapper).
#include "eth_board.h"
#include "hw/hw_api_stm.h"

#include <functional>

namespace {

// Feeds tables of cases to run(), which resets the board before each case, lets the case seed
// registers, calls the operation, then compares the return code and the exact ordered access list.
// ops() hands over the accesses made since it was last called, so tests that work outside a table
// call it once to drop what came before. Values seeded with set() do not show up in that list,
// which leaves the operation's own traffic. StmPll reuses the same machinery with a different
// clock, because PLL commands are slow.
class Stm : public EthBoardTest {
protected:
    // One table row. A null before means the operation meets the board just as the reset left it,
    // and an empty accesses list demands that the operation be refused or skipped without touching
    // a register.
    struct Case {
        const char *what;
        std::function<void()> before;  // the board's state for the case
        std::function<int()> op;
        int rc;
        Lines accesses;
    };
    // The reset comes before the seeding, so a case cannot inherit bits from the one above it and
    // rows can be added or reordered freely. The checks are EXPECT, so a failing row is named by
    // its text and the rest still run.
    void run(const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            ok("reset");
            // Calling an empty std::function would throw std::bad_function_call, so rows with
            // nullptr are skipped here.
            if (c.before)
                c.before();
            EXPECT_EQ(c.op(), c.rc) << c.what;
            // The whole list is compared in order, so an extra read or a swapped pair of writes
            // fails the row even when the final register value is right.
            EXPECT_EQ(ops(), c.accesses) << c.what;
        }
    }
    // Returns the seeding as a function instead of doing it at once: the table is built before
    // run() starts, and a value set at that moment would be wiped by the reset. The register and
    // value are captured by copy because the arguments are gone by then.
    std::function<void()> fpga(uint32_t reg, uint32_t value)
    {
        return [this, reg, value] { set("fpga", reg, value); };
    }
};

TEST_F(Stm, ConfigurationAndControlRegisters)
{
    // Most rows are read-modify-write, so a seed of ones shows which bits are cleared and a
    // register at 0 shows which are set. Forced mute takes two writes to register 6: bit 0 gets
    // the wanted state first (0x1), then bit 1 puts it in force (0x3); automatic mute clears bit 1
    // alone, 0x3 to 0x1. The LED colour sits in bits 2 and 3: gray 0xc, green 0x8, red 0x4, which
    // turns 0xff into 0xf7, and yellow 0. Colour 4 is refused after the read, so its list holds "R
    // 6" without a write.
    run({
        {"register 0", nullptr, [] { return HW_API_STM_set_reg0(0x12); }, 0, {"W 0=0x12"}},
        {"scratch", nullptr, [] { return HW_API_STM_set_sw_reg(DB_FPGA_LOAD_TEST_VALUE); }, 0, {"W 1=0xabcd"}},
        {"station address", nullptr, [] { return HW_API_STM_set_mac_address(0x00, 0x11, 0x22, 0x33, 0x44, 0x55); }, 0,
         {"W 11=0x11", "W 12=0x2233", "W 13=0x4455"}},
        {"E1 mode clears bit 0", fpga(2, 0xffff), [] { return HW_API_STM_set_e1_t1_mode(1); }, 0, {"R 2", "W 2=0xfffe"}},
        {"T1 mode sets bit 0", nullptr, [] { return HW_API_STM_set_e1_t1_mode(2); }, 0, {"R 2", "W 2=0x1"}},
        {"slot below 0", nullptr, [] { return HW_API_STM_set_slot_mode(-1, 0); }, -1, {}},
        {"extension slot", nullptr, [] { return HW_API_STM_set_slot_mode(3, 0); }, 0, {"R 2", "W 2=0x2"}},
        {"slot above 6", nullptr, [] { return HW_API_STM_set_slot_mode(7, 0); }, -1, {}},
        {"protected slot", fpga(2, 0x2), [] { return HW_API_STM_set_slot_mode(3, 1); }, 0, {"R 2", "W 2=0x0"}},
        {"main slot", fpga(2, 0x2), [] { return HW_API_STM_set_slot_mode(1, 0); }, 0, {"R 2", "W 2=0x0"}},
        {"protection admin 2", nullptr, [] { return HW_API_STM_set_protection_admin(2); }, 0, {"R 2", "W 2=0x4"}},
        {"software reset released and read back", nullptr, [] { return HW_API_STM_release_fpga_sw_reset(); }, 0,
         {"R 2", "W 2=0x8", "R 2"}},
        {"protection mode active", nullptr, [] { return HW_API_STM_set_protection_mode(0); }, 0, {"R 2", "W 2=0x100"}},
        {"LOF", nullptr, [] { return HW_API_STM_set_db_event_bit(1); }, 0, {"R 2", "W 2=0x200"}},
        {"interface enabled", fpga(2, 0x400), [] { return HW_API_STM_set_interface_admin(2); }, 0, {"R 2", "W 2=0x0"}},
        {"interface disabled", nullptr, [] { return HW_API_STM_set_interface_admin(3); }, 0, {"R 2", "W 2=0x400"}},
        {"loopback", nullptr, [] { return HW_API_STM_set_loopback(1); }, 0, {"R 2", "W 2=0x800"}},
        {"AIS criterion", nullptr, [] { return HW_API_STM_set_ais_criterion(1); }, 0, {"R 2", "W 2=0x1000"}},
        {"mute bit of 2", nullptr, [] { return HW_API_STM_set_tx_mute_bit(2); }, -1, {}},
        {"mute control of 2", nullptr, [] { return HW_API_STM_set_tx_mute_control(2); }, -1, {}},
        {"mute", nullptr, [] { return HW_API_STM_set_tx_mute(1); }, 0, {"R 6", "W 6=0x1", "R 6", "W 6=0x3"}},
        {"unmute", fpga(6, 0x1), [] { return HW_API_STM_set_tx_mute(2); }, 0, {"R 6", "W 6=0x0", "R 6", "W 6=0x2"}},
        {"automatic mute", fpga(6, 0x3), [] { return HW_API_STM_set_tx_mute(0); }, 0, {"R 6", "W 6=0x1"}},
        {"mute mode 3", nullptr, [] { return HW_API_STM_set_tx_mute(3); }, 0, {}},
        {"gray LED", nullptr, [] { return HW_API_STM_fpga_set_sfp_led_color(0); }, 0, {"R 6", "W 6=0xc"}},
        {"red LED", fpga(6, 0xff), [] { return HW_API_STM_fpga_set_sfp_led_color(1); }, 0, {"R 6", "W 6=0xf7"}},
        {"green LED", nullptr, [] { return HW_API_STM_fpga_set_sfp_led_color(2); }, 0, {"R 6", "W 6=0x8"}},
        {"yellow LED", fpga(6, 0xff), [] { return HW_API_STM_fpga_set_sfp_led_color(3); }, 0, {"R 6", "W 6=0xf3"}},
        {"LED colour 4", nullptr, [] { return HW_API_STM_fpga_set_sfp_led_color(4); }, -1, {"R 6"}},
        {"PLL reset", fpga(6, 0x10), [] { return HW_API_STM_reset_pll(); }, 0, {"R 6", "W 6=0x0"}},
        {"mapper reset", nullptr, [] { return HW_API_STM_reset_mapper(); }, 0, {"R 6", "W 6=0x40"}},
    });
}

TEST_F(Stm, ReadsOfTheBoard)
{
    set("fpga", 0, 0x0301);
    set("fpga", 97, 0x5);
    set("fpga", 98, 0x7);
    set("fpga", 99, 0x42);
    set("fpga", 340, 0x3);
    uint32_t v = 0;
    EXPECT_EQ(HW_API_STM_get_running_firmware_version(&v), 0);
    EXPECT_EQ(v, 0x0301u);
    ASSERT_EQ(HW_API_STM_set_sw_reg(DB_FPGA_LOAD_TEST_VALUE), 0);
    EXPECT_EQ(HW_API_STM_get_sw_reg(&v), 0);
    // The value written is 0xabcd, so 0x5432 is expected back. The mask is needed because the
    // complement of an int also sets the bits above the 16-bit register.
    EXPECT_EQ(v, uint32_t(~DB_FPGA_LOAD_TEST_VALUE & 0xFFFF)) << "a loaded FPGA gives the complement";
    EXPECT_EQ(HW_API_STM_fpga_read_irq_status(&v), 0);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(HW_API_STM_fpga_read_irq_latch(&v), 0);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(HW_API_STM_get_tcard_id(&v), 0);
    EXPECT_EQ(v, 0x42u);
    EXPECT_EQ(HW_API_STM_get_tcard_id(nullptr), -1);
    uint8_t failure = 9;
    EXPECT_EQ(HW_API_STM_GetSyncSignalFailure(&failure), 0);
    // Register 340 holds 3, yet the caller gets 1: the result is a flag, not the raw word. The
    // starting 9 shows that the call really stored something.
    EXPECT_EQ(failure, 1);
    EXPECT_EQ(HW_API_STM_GetSyncSignalFailure(nullptr), -1);

    // Six blocks of six registers each get their own hundreds digit, with the index in the last
    // digit, so a value read from a wrong block or a wrong offset is recognised at once. For
    // example, a[5] = 0x105 can come from register 346 alone.
    for (uint32_t i = 0; i < 6; ++i) {
        set("fpga", 341 + i, 0x100 + i);
        set("fpga", 347 + i, 0x200 + i);
        set("fpga", 304 + i, 0x300 + i);
        set("fpga", 310 + i, 0x400 + i);
        set("fpga", 322 + i, 0x500 + i);
        set("fpga", 328 + i, 0x600 + i);
    }
    uint16_t a[6], b[6];
    ASSERT_EQ(HW_API_STM_fpga_get_rdi_data(a, b), 0);
    EXPECT_EQ(a[5], 0x105);
    EXPECT_EQ(b[0], 0x200);
    // Selector 1 takes the blocks at 304 and 310, so b[3] is register 313. Selector 0 below takes
    // those at 322 and 328, so b[5] is register 333.
    ASSERT_EQ(HW_API_STM_fpga_get_ais_data(1, a, b), 0);
    EXPECT_EQ(a[2], 0x302);
    EXPECT_EQ(b[3], 0x403);
    ASSERT_EQ(HW_API_STM_fpga_get_ais_data(0, a, b), 0);
    EXPECT_EQ(a[0], 0x500);
    EXPECT_EQ(b[5], 0x605);
}

TEST_F(Stm, InterruptsAisRdiAndSynchronisation)
{
    // Switching AIS signalling on adds bit 7 to register 96 (0x7f becomes 0xff) before the per-VC
    // words are written.
    Lines ais_vc = {"R 96", "W 96=0xff"};
    for (int r = 316; r <= 321; ++r)
        ais_vc.push_back("W " + std::to_string(r) + "=0xffff");
    // The last word takes four bits, not sixteen: six full words and this one make 6 * 16 + 4 =
    // 100 enabled bits.
    ais_vc.push_back("W 322=0xf");
    // Switching detection off clears bit 8 of register 96 and then writes zero to seven whole
    // words, the last one included.
    Lines ais_det = {"R 96", "W 96=0x0"};
    for (int r = 334; r <= 340; ++r)
        ais_det.push_back("W " + std::to_string(r) + "=0x0");
    // Masking turns 0x3ff into 0x380: the low seven bits go and bits 7 to 9 stay, since other
    // operations own them. Setting an RDI mask bit also raises bit 9 of register 96, but clearing
    // it touches register 355 alone, as other bits there may still be in use (0x21 becomes 0x1).
    // The synchronisation VC is numbered from 1 by the caller and from 0 in the register, so 3 is
    // written as 2.
    run({
        {"mask", fpga(96, 0x3ff), [] { return HW_API_STM_fpga_mask_interrupts(); }, 0, {"R 96", "W 96=0x380"}},
        {"unmask", nullptr, [] { return HW_API_STM_fpga_unmask_interrupts(); }, 0, {"R 96", "W 96=0x7f"}},
        {"AIS VC signalling on", fpga(96, 0x7f), [] { return HW_API_STM_set_ais_admin(1, 128, 0xFFFF); }, 0, ais_vc},
        {"AIS detection off", fpga(96, 0x100), [] { return HW_API_STM_set_ais_admin(0, 0, 0); }, 0, ais_det},
        {"RDI interrupt mask on", nullptr, [] { return HW_API_STM_set_rdi_irq_mask(0, 2, 5, 1); }, 0,
         {"R 96", "W 96=0x200", "R 355", "W 355=0x20"}},
        {"RDI interrupt mask off", fpga(355, 0x21), [] { return HW_API_STM_set_rdi_irq_mask(0, 2, 5, 0); }, 0,
         {"R 355", "W 355=0x1"}},
        {"mapper RDI masked", nullptr, [] { return HW_API_STM_set_mapper_rdi_mask(0, 5, 2, 1, 3); }, 0,
         {"R 96", "W 96=0x1", "MW 0x50040=0xffff"}},
        {"mapper RDI open", nullptr, [] { return HW_API_STM_set_mapper_rdi_mask(0, 0, 0, 0, 0); }, 0,
         {"R 96", "W 96=0x1", "MW 0x4003b=0xfffffdff"}},
        {"synchronisation VC", nullptr, [] { return HW_API_STM_SetSyncVC(3); }, 0, {"W 229=0x2"}},
    });
}

TEST_F(Stm, TimeSlotTablesTrailIdsAndPm)
{
    // A trail id is selected once, at 2 * 16 = 0x20, and then read by sixteen reads of the same
    // register with no new select between them.
    Lines trail_read = {"W 161=0x20"};
    trail_read.insert(trail_read.end(), 16, "R 161");
    run({
        {"reserved trail", nullptr, [] { return HW_API_STM_StmLutWrite(6, 5, 0x85, HW_API_XC_LVDS_DPRAM_HW_RESERVED); },
         0, {}},
        {"toward the backplane", nullptr, [] { return HW_API_STM_SetStmToLvds(0x105, 3, 128, 1, 0, 0, 0); }, 0,
         {"W 128=0x5", "W 129=0x82"}},
        {"from the backplane", nullptr, [] { return HW_API_Stm_SetLvdsToStm(7, 1, 128, 1, 0, 0, 0); }, 0,
         {"W 133=0x7", "W 134=0x80"}},
        {"VC 0", nullptr, [] { return HW_API_STM_SetStmToLvds(5, 0, 128, 1, 0, 0, 0); }, -1, {}},
        {"force RDI", [this] { set("lut6", 4, 0x81); }, [] { return HW_API_STM_SetStmToLvdsForceRDI(4, 2, 1); }, 0,
         {"W 128=0x4", "R 130", "W 128=0x4", "W 129=0x2081"}},
        {"force active", [this] { set("lut7", 4, 0x881); },
         [] { return HW_API_STM_SetSNCPLvdsToStmForceActiveSwitch(4, 2, 0); }, 0,
         {"W 133=0x4", "R 135", "W 133=0x4", "W 134=0x81"}},
        {"PM line", nullptr,
         [] {
             uint16_t crc;
             uint8_t sf, rdi;
             return HW_API_STM_GetLvdsToStmPMData(0x105, &crc, &sf, &rdi);
         },
         0, {"W 160=0x5", "R 160"}},
        {"trail id received", nullptr,
         [] {
             // Sixteen characters and the terminating zero.
             char id[17];
             return HW_API_STM_GetTrailId(2, id);
         },
         0, trail_read},
    });

    // The tables are filled again here because run() resets the board before each row. This part
    // looks at what the lines hold, not at the accesses.
    ASSERT_EQ(HW_API_STM_SetStmToLvds(5, 3, 128, 1, 0, 0, 0), 0);
    ASSERT_EQ(HW_API_Stm_SetLvdsToStm(7, 1, 128, 1, 0, 0, 0), 0);
    EXPECT_EQ(get("lut6", 5), 0x82u);
    EXPECT_EQ(get("lut7", 7), 0x80u);
    // Drops the accesses made so far, so the list checked after the next read holds that read
    // alone.
    ops();
    uint16_t v = 0;
    set("lut7s", 9, 0x1234);
    set("lut7", 9, 0x80);
    // The last argument asks for the status view: bit 15 is added to the line select (0x8009) and
    // the answer comes from the separate status table. Without it the same line gives the
    // configured 0x80.
    EXPECT_EQ(HW_API_STM_StmLutRead(7, 9, &v, 1, 1), 0);
    EXPECT_EQ(v, 0x1234);
    EXPECT_EQ(ops(), (Lines{"W 133=0x8009", "R 135"}));
    EXPECT_EQ(HW_API_STM_StmLutRead(7, 9, &v, 1, 0), 0);
    EXPECT_EQ(v, 0x80);
    EXPECT_EQ(HW_API_STM_StmLutRead(7, 9, nullptr, 1, 0), -1);
    int exists = 0;
    set("lut7", 9, 0x80 | 0x100 | 2);  // peer 2, enabled, SNCP
    EXPECT_EQ(HW_API_STM_CheckSNCPLvdsToStmCurConfig(9, 3, 0, &exists), 0);
    EXPECT_EQ(exists, 1);

    // Signal failure hides the CRC count.
    uint16_t crc = 9;
    uint8_t sf = 9, rdi = 9;
    set("pm", 5, 0x8123);
    // Bit 15 of 0x8123 is the signal failure, so the count 0x123 is reported as 0. In 0x4123
    // below, bit 14 is the RDI flag and the count comes through.
    ASSERT_EQ(HW_API_STM_GetLvdsToStmPMData(5, &crc, &sf, &rdi), 0);
    EXPECT_EQ(crc, 0);
    EXPECT_EQ(sf, 1);
    EXPECT_EQ(rdi, 0);
    set("pm", 6, 0x4123);
    ASSERT_EQ(HW_API_STM_GetLvdsToStmPMData(6, &crc, &sf, &rdi), 0);
    EXPECT_EQ(crc, 0x123);
    EXPECT_EQ(sf, 0);
    EXPECT_EQ(rdi, 1);
    EXPECT_EQ(HW_API_STM_GetLvdsToStmPMData(6, nullptr, &sf, &rdi), -1);

    // The zeros in the middle and the final 'Z' show that sixteen bytes are sent regardless of
    // content; a string copy would stop at the first zero.
    const uint8_t sent[16] = {'T', 'R', 'A', 'I', 'L', '-', 0x81, '7', 0, 0, 0, 0, 0, 0, 0, 'Z'};
    // The transmit side counts trails from 1, so trail 2 starts at (2 - 1) * 16 = 16 and ends at
    // 31. The receive side below places trail 3 at 3 * 16 = 48.
    ASSERT_EQ(HW_API_STM_SetTrailId(2, sent), 0);
    EXPECT_EQ(get("trail-tx", 16), uint32_t('T'));
    EXPECT_EQ(get("trail-tx", 22), 0x81u) << "sent unchanged";
    EXPECT_EQ(get("trail-tx", 31), uint32_t('Z'));
    const char *received = "far-end trail id";
    // The first received character carries its high bit, 'f' as 0xe6, and must come out as plain
    // 'f'. The cast to uint8_t keeps a signed char from spreading its sign into the upper bits.
    for (uint32_t i = 0; i < 16; ++i)
        set("trail-rx", 3 * 16 + i, uint32_t(uint8_t(received[i])) | (i == 0 ? 0x80 : 0));
    char id[17];
    ASSERT_EQ(HW_API_STM_GetTrailId(3, id), 0);
    EXPECT_STREQ(id, received);
    EXPECT_EQ(HW_API_STM_SetTrailId(2, nullptr), -1);
}

// A read-modify-write whose read gets no answer writes nothing and fails.
TEST_F(Stm, ABoardThatDoesNotAnswerIsNeverWrittenHalfWay)
{
    ok("refuse on");
    EXPECT_EQ(HW_API_STM_set_loopback(1), -1);
    EXPECT_EQ(HW_API_STM_fpga_set_sfp_led_color(2), -1);
    uint16_t v = 0;
    EXPECT_EQ(HW_API_STM_StmLutRead(6, 1, &v, 1, 0), -1);
    EXPECT_EQ(HW_API_STM_SetStmToLvdsForceRDI(1, 1, 1), -1);
    ok("refuse off");
    EXPECT_EQ(ops(), Lines{});
    // One request each for the loopback and the LED, two each for the LUT read and the forced RDI:
    // 1 + 1 + 2 + 2 = 6. A write-back tried after a failed read would raise the count.
    EXPECT_EQ(rx().size(), 6u) << "the reads, and the line selects of the LUT reads";
}

// The PLL tests make long chains of reads, each of which must be answered, and each PLL
// command waits 500 ms of engine time: they run at a tenth of real time, with reads given
// 3 real seconds for their answer on a loaded machine (30 engine seconds at that scale).
class StmPll : public Stm {
protected:
    // At this scale the 500 ms wait of one PLL command takes about 50 ms of real time.
    void SetUp() override
    {
        Stm::SetUp();
        setenv("QOMD_TIME_SCALE", "0.1", 1);
        setenv("QOMD_FPGA_READ_WAIT_MS", "30000", 1);
    }
    void TearDown() override
    {
        Stm::TearDown();
        unsetenv("QOMD_FPGA_READ_WAIT_MS");
    }
};

TEST_F(StmPll, PllWindow)
{
    set("pll", 5, 0xff);
    // Register 9 carries the PLL address in the high byte and the data in the low byte, so 0x35a
    // writes 0x5a to PLL register 3. Register 10 then takes the command, 0x200 to write or 0x600
    // to read, with a status read on either side. Clock source 4 is refused after PLL register 5
    // was read and before a write command is given.
    run({
        {"write", nullptr, [] { return HW_API_PLL_write_reg(3, 0x5a); }, 0, {"R 10", "W 9=0x35a", "W 10=0x200", "R 10"}},
        {"clock source 4", nullptr, [] { return HW_API_PLL_set_clock_source(4); }, -1,
         {"R 10", "W 9=0x500", "W 10=0x600", "R 10"}},
    });
    uint8_t data = 0;
    ASSERT_EQ(HW_API_PLL_write_reg(3, 0x5a), 0);
    EXPECT_EQ(get("pll", 3), 0x5au);
    set("pll", 7, 0x99);
    EXPECT_EQ(HW_API_PLL_read_reg(7, &data), 0);
    EXPECT_EQ(data, 0x99);
    ops();

    set("pll", 5, 0xff);
    // Source 1 clears bit 5 of FPGA register 6, then clears bit 2 of PLL register 5, so 0xff
    // becomes 0xfb. Source 2 sets bit 2 again and clears bit 3, which gives 0xf7, and raises bit 5
    // of register 6 (0x20).
    EXPECT_EQ(HW_API_STM_set_clock_source(1), 0);
    EXPECT_EQ(ops(), (Lines{"R 6", "W 6=0x0", "R 10", "W 9=0x500", "W 10=0x600", "R 10", "R 10", "W 9=0x5fb",
                            "W 10=0x200", "R 10"}));
    EXPECT_EQ(get("pll", 5), 0xfbu);
    EXPECT_EQ(HW_API_STM_set_clock_source(2), 0);
    EXPECT_EQ(get("pll", 5), 0xf7u);
    EXPECT_EQ(get("fpga", 6), 0x20u);
    EXPECT_EQ(HW_API_STM_set_clock_source(5), -1);
    EXPECT_EQ(get("pll", 5), 0xf7u) << "an unknown source is never written";

    ok("pll-error on");
    EXPECT_EQ(HW_API_PLL_write_reg(3, 1), -1);
    EXPECT_EQ(HW_API_PLL_read_reg(3, &data), -1);
    ok("pll-error off");
    // Empties the log, so that the empty list expected below speaks for the refused write alone.
    ops();
    ok("refuse on");
    EXPECT_EQ(HW_API_PLL_write_reg(3, 1), -1);
    EXPECT_EQ(ops(), Lines{}) << "no command without the status read first";
}

TEST_F(StmPll, PllInitialisation)
{
    // Seeding with ones makes the two registers that must end at 0 prove that they were written.
    for (uint32_t r = 0; r <= 6; ++r)
        set("pll", r, 0xff);
    EXPECT_EQ(HW_API_PLL_init(), 0);
    EXPECT_EQ(get("pll", 0), 0u);
    EXPECT_EQ(get("pll", 1), 0u);
    EXPECT_EQ(get("pll", 2), 15u);
    EXPECT_EQ(get("pll", 3), 31u);
    EXPECT_EQ(get("pll", 4), 31u);
    EXPECT_EQ(get("pll", 5), 102u);
    EXPECT_EQ(get("pll", 6), 1u);
    int writes = 0, reads = 0;
    // The commands are counted instead of listed: seven writes and five reads, about 6 s of engine
    // time at 500 ms each.
    for (const std::string &l : ops()) {
        writes += l == "W 10=0x200";
        reads += l == "W 10=0x600";
    }
    EXPECT_EQ(writes, 7);
    EXPECT_EQ(reads, 5);
}

}  // namespace

namespace {

TEST_F(Stm, TraceSwitches)
{
    HW_API_XC_set_trace(0x10);
    EXPECT_NE(ETH_FPGA_DEV_ID_COMMON->trace, 0) << "the cross-connect's mask switches the board FPGA's trace";
    // The trace flag sits in a device object shared by the tests, so it has to be cleared again.
    HW_API_XC_set_trace(0);
    EXPECT_EQ(ETH_FPGA_DEV_ID_COMMON->trace, 0);

    testing::internal::CaptureStdout();
    HW_API_STM_set_trace(1);
    // A refused colour is still traced, and the same call after the trace is switched off must add
    // nothing to the captured text.
    HW_API_STM_fpga_set_sfp_led_color(4);
    HW_API_STM_StmLutWrite(6, 1, 2, HW_API_XC_LVDS_DPRAM_HW_RESERVED);
    // The message shows register numbers in hex: 0x85 is 133, the line select, and 0x86 is 134,
    // the value register. The reserved write before it reaches neither.
    HW_API_STM_StmLutWrite(7, 3, 0x84, HW_API_XC_LVDS_DPRAM_HW_ACTIVE);
    HW_API_STM_set_trace(0);
    HW_API_STM_fpga_set_sfp_led_color(4);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, ">>>>> HW_API_STM_fpga_set_sfp_led_color = 4 \r\n"
                   "HW_API_STM_StmLutWrite: Trail is reserved. No HW configuration."
                   "HW_API_STM_StmLutWrite: StmLutLineInTableReg(0x85) LineInTable(0x3) StmLutLineWriteReg(0x86) "
                   "val(0x84) result(0)\n");
}

}  // namespace
