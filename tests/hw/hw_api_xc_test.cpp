// The cross-connect block: the accesses each operation makes on the simulated FPGAs, the
// values it builds and reads back, its refusals and failures, and its LUT locks.
#include "hw/hw_api_db.h"
#include "hw/hw_api_xc.h"
#include "hw/reg_block_test.h"
#include "support/test_support.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <tuple>

namespace {

// Checks the cross-connect operations by the exact accesses they leave in the tap and by the
// values that come back from the simulated tables. Mapping calls turn an interface or VC number
// into a peer number and flag bits, choose the cross-connect, daughter-board or radio table, and
// go through that table's writer, which selects a line and then writes its value. The SNCP calls
// read such a line and change one bit. Tables and registers keep their contents from one row to
// the next within a test, so several rows depend on earlier ones. tap->take() returns the log and
// empties it.
FPGA_DEVICE *const XC = FPGA_DEV_ID_XC;
FPGA_DEVICE *const DB = FPGA_DEV_ID_DB;
FPGA_DEVICE *const E1T1 = FPGA_DEV_ID_E1T1;
// The state passed with a trail decides whether the hardware is reached: a RESERVED call succeeds
// with no access at all. Arguments are still checked first, so interface 0 fails even when
// RESERVED.
constexpr int ACTIVE = HW_API_XC_LVDS_DPRAM_HW_ACTIVE;
constexpr int RESERVED = HW_API_XC_LVDS_DPRAM_HW_RESERVED;

class XcBlock : public RegBlockTest {
protected:
    // The trace mask is also copied into the device objects, which outlive the test. Left on, it
    // would add text to the output that other tests capture and compare.
    void TearDown() override
    {
        HW_API_XC_set_trace(0);
        RegBlockTest::TearDown();
    }
};

TEST_F(XcBlock, LutLinesGoThroughTheirSelectAndValueRegisters)
{
    uint16_t v = 0;
    // Types 0 and 1 use the cross-connect, 4 and 5 the daughter board, 2 and 3 the radio FPGA; the
    // even type runs toward the backplane. The radio registers are a byte wide, so a line takes
    // four steps: table, line, high byte, low byte, and 0x1a5 is sent as 0x1 and 0xa5. The status
    // view is asked for with bit 15 of the line select on the 16-bit FPGAs (0x8005) and with bit 7
    // of the table select on the radio (0x81).
    run({
        {"line toward the backplane", [] { return HW_API_XC_LineLutWrite(0, 5, 0x1234, ACTIVE); }, 0,
         {"W16 fpga_xc 128=0x5", "W16 fpga_xc 129=0x1234"}},
        {"line from the backplane", [] { return HW_API_XC_LineLutWrite(1, 5, 0x00ff, ACTIVE); }, 0,
         {"W16 fpga_xc 133=0x5", "W16 fpga_xc 134=0xff"}},
        {"status view of a line", [&] { return HW_API_XC_LineLutRead(1, 5, &v, ACTIVE, 1); }, 0,
         {"W16 fpga_xc 133=0x8005", "R16 fpga_xc 135"}},
        {"toward-backplane line read", [&] { return HW_API_XC_LineLutRead(0, 6, &v, ACTIVE, 0); }, 0,
         {"W16 fpga_xc 128=0x6", "R16 fpga_xc 130"}},
        {"daughter board toward", [] { return HW_API_XC_DbLineLutWrite(4, 7, 0x81, ACTIVE); }, 0,
         {"W16 fpga_db 10=0x7", "W16 fpga_db 11=0x81"}},
        {"daughter board from", [] { return HW_API_XC_DbLineLutWrite(5, 7, 0x82, ACTIVE); }, 0,
         {"W16 fpga_db 15=0x7", "W16 fpga_db 16=0x82"}},
        {"daughter board status", [&] { return HW_API_XC_DbLineLutRead(5, 7, &v, ACTIVE, 1); }, 0,
         {"W16 fpga_db 15=0x8007", "R16 fpga_db 17"}},
        {"radio toward", [] { return HW_API_XC_RadioLutWrite(2, 9, 0x1a5, ACTIVE); }, 0,
         {"W e1t1 3=0x0", "W e1t1 0=0x9", "W e1t1 1=0x1", "W e1t1 2=0xa5"}},
        {"radio from", [] { return HW_API_XC_RadioLutWrite(3, 9, 0x1a5, ACTIVE); }, 0,
         {"W e1t1 3=0x1", "W e1t1 0=0x9", "W e1t1 1=0x1", "W e1t1 2=0xa5"}},
        {"radio from, status view", [&] { return HW_API_XC_RadioLutRead(3, 9, &v, ACTIVE, 1); }, 0,
         {"W e1t1 3=0x81", "W e1t1 0=0x9", "R e1t1 1", "R e1t1 2"}},
        {"radio toward, status view", [&] { return HW_API_XC_RadioLutRead(2, 9, &v, ACTIVE, 1); }, 0,
         {"W e1t1 3=0x80", "W e1t1 0=0x9", "R e1t1 1", "R e1t1 2"}},
        {"reserved write", [] { return HW_API_XC_LineLutWrite(0, 5, 1, RESERVED); }, 0, {}},
        {"reserved read", [&] { return HW_API_XC_DbLineLutRead(4, 5, &v, RESERVED, 0); }, 0, {}},
        {"reserved radio", [] { return HW_API_XC_RadioLutWrite(2, 5, 1, RESERVED); }, 0, {}},
        {"no place for the value", [] { return HW_API_XC_LineLutRead(0, 5, nullptr, ACTIVE, 0); }, -1, {}},
    });
    // The radio table keeps each line too, and a status view as the board reports it; a line
    // never written reads 0.
    ASSERT_EQ(HW_API_XC_RadioLutWrite(3, 1, 0x1234, ACTIVE), 0);
    ASSERT_EQ(HW_API_XC_RadioLutRead(3, 1, &v, ACTIVE, 0), 0);
    EXPECT_EQ(v, 0x1234);
    // The status is set apart from the configured line, and the next read must return it in place
    // of 0x1234.
    ASSERT_EQ(hw_sim_lut_status_set(unit_root(), HW_API_XC_LUT_TYPE_LVDS_TO_RADIO, 1, 0x0600), 0);
    ASSERT_EQ(HW_API_XC_RadioLutRead(3, 1, &v, ACTIVE, 1), 0);
    EXPECT_EQ(v, 0x0600);
    ASSERT_EQ(HW_API_XC_RadioLutRead(2, 1, &v, ACTIVE, 0), 0);
    EXPECT_EQ(v, 0);
    // An enabled SNCP line whose status the board was never told holds its path active; a
    // plain line's status is 0.
    ASSERT_EQ(HW_API_XC_RadioLutWrite(3, 2, 0x0180, ACTIVE), 0);
    // 0x0180 is the enable bit 0x80 plus the SNCP bit 0x100; the default status has the
    // path-active bit 0x200.
    ASSERT_EQ(HW_API_XC_RadioLutRead(3, 2, &v, ACTIVE, 1), 0);
    EXPECT_EQ(v, 0x0200);
    ASSERT_EQ(HW_API_XC_LineLutWrite(1, 3, 0x0080, ACTIVE), 0);
    ASSERT_EQ(HW_API_XC_LineLutRead(1, 3, &v, ACTIVE, 1), 0);
    EXPECT_EQ(v, 0);

    // The line tables keep each line: a read gives the selected line as written, any table
    // type through the one reader.
    ASSERT_EQ(HW_API_XC_LineLutWrite(0, 180, 0x84, ACTIVE), 0);
    ASSERT_EQ(HW_API_XC_LineLutWrite(0, 181, 0x04, ACTIVE), 0);
    ASSERT_EQ(HW_API_XC_DbLineLutWrite(5, 180, 0x90, ACTIVE), 0);
    for (auto [type, line, want] : {std::tuple{0, 180, 0x84}, {0, 181, 0x04}, {0, 5, 0x1234}, {5, 180, 0x90}}) {
        EXPECT_EQ(hw_api_lut_read(type, line, &v), 0);
        EXPECT_EQ(v, want) << type << " " << line;
    }
    // A table type outside the known ones is refused, not mapped to some other table.
    EXPECT_EQ(hw_api_lut_read(8, 180, &v), -1);
}

TEST_F(XcBlock, MappingsBuildTheLineValue)
{
    // Seeds for the read-modify-write rows below: bits already present in register 11 must
    // survive, and register 12 starts full so that a cleared bit is visible.
    poke(E1T1, 11, 0x01);
    poke(E1T1, 12, 0xff);
    poke(E1T1, 23, 0x00);
    // Lines up to 16 go to the cross-connect with peer line - 1, later ones to the daughter board
    // with peer line - 17. Slot 300 is 0x12c and is cut to 0x2c; 0x80 + 256 + 512 + 1024 gives
    // 0x780. A flag counts only when it equals its own bit value, so passing 1 leaves it clear.
    // The sync line keeps peer 16 on both FPGAs (0x90) and its last argument picks the FPGA: 0 for
    // the daughter board, nonzero for the cross-connect. VC index 10 is bit 2 of the second
    // allocation register, so 0xff becomes 0xfb.
    run({
        {"line 17 is the daughter board's peer 0, slot cut to 8 bits",
         [] { return HW_API_XC_SetLineToLvds(300, 17, 128, ACTIVE, 256, 512, 1024); }, 0,
         {"W16 fpga_db 10=0x2c", "W16 fpga_db 11=0x780"}},
        {"line 16 is the cross-connect's peer 15",
         [] { return HW_API_XC_SetLineToLvds(3, 16, 128, ACTIVE, 0, HW_API_XC_PROTECTION_PRIMARY_PATH, 0); }, 0,
         {"W16 fpga_xc 128=0x3", "W16 fpga_xc 129=0x8f"}},
        {"flags other than their bit value", [] { return HW_API_XC_SetLineToLvds(3, 16, 1, ACTIVE, 1, 1, 1); }, 0,
         {"W16 fpga_xc 128=0x3", "W16 fpga_xc 129=0xf"}},
        {"from the backplane", [] { return HW_API_XC_SetLvdsToLine(4, 20, 128, ACTIVE, 2048, 256, 4096); }, 0,
         {"W16 fpga_db 15=0x4", "W16 fpga_db 16=0x1983"}},
        {"from the backplane to line 1", [] { return HW_API_XC_SetLvdsToLine(4, 1, 0, ACTIVE, 0, 0, 0); }, 0,
         {"W16 fpga_xc 133=0x4", "W16 fpga_xc 134=0x0"}},
        {"sync line on the cross-connect", [] { return HW_API_XC_SetLineToLvds_sync_line(180, 17, 128, ACTIVE, 1); },
         0, {"W16 fpga_xc 128=0xb4", "W16 fpga_xc 129=0x90"}},
        {"sync line on the daughter board", [] { return HW_API_XC_SetLineToLvds_sync_line(180, 17, 0, ACTIVE, 0); },
         0, {"W16 fpga_db 10=0xb4", "W16 fpga_db 11=0x10"}},
        {"sync line from the backplane", [] { return HW_API_XC_SetLvdsToLine_sync_line(181, 17, 128, ACTIVE, 0); },
         0, {"W16 fpga_db 15=0xb5", "W16 fpga_db 16=0x90"}},
        {"sync line from the backplane on xc", [] { return HW_API_XC_SetLvdsToLine_sync_line(181, 17, 128, ACTIVE, 2); },
         0, {"W16 fpga_xc 133=0xb5", "W16 fpga_xc 134=0x90"}},
        {"sync line must be 17", [] { return HW_API_XC_SetLineToLvds_sync_line(180, 16, 128, ACTIVE, 1); }, -1, {}},
        {"VC toward the backplane", [] { return HW_API_XC_SetVcToLvds(7, 3, 128, ACTIVE, 0, 0, 1024); }, 0,
         {"W e1t1 3=0x0", "W e1t1 0=0x7", "W e1t1 1=0x4", "W e1t1 2=0x82"}},
        {"VC from the backplane, then its dynamic allocation",
         [] { return HW_API_XC_SetLvdsToVc(7, 3, 128, ACTIVE, 2048, 256, 0); }, 0,
         {"W e1t1 3=0x1", "W e1t1 0=0x7", "W e1t1 1=0x9", "W e1t1 2=0x82", "R e1t1 11", "W e1t1 11=0x5"}},
        {"dynamic allocation of VC index 10 cleared",
         [] { return HW_API_XC_SetLvdsToVcDynamicAllocation(10, ACTIVE, 0); }, 0, {"R e1t1 12", "W e1t1 12=0xfb"}},
        {"ACM priority of interface 9", [] { return HW_API_XC_SetRadioAcmPrio(9, 1); }, 0,
         {"R e1t1 23", "W e1t1 23=0x1"}},
        {"ACM priority 2 is not high", [] { return HW_API_XC_SetRadioAcmPrio(9, 2); }, 0,
         {"R e1t1 23", "W e1t1 23=0x0"}},
        {"interface 0", [] { return HW_API_XC_SetLineToLvds(3, 0, 128, ACTIVE, 0, 0, 0); }, -1, {}},
        {"interface 0 from the backplane", [] { return HW_API_XC_SetLvdsToLine(3, 0, 128, RESERVED, 0, 0, 0); }, -1,
         {}},
        {"VC 0", [] { return HW_API_XC_SetVcToLvds(3, 0, 128, ACTIVE, 0, 0, 0); }, -1, {}},
        {"reserved mapping", [] { return HW_API_XC_SetLineToLvds(3, 5, 128, RESERVED, 0, 0, 0); }, 0, {}},
        {"reserved VC mapping", [] { return HW_API_XC_SetLvdsToVc(3, 5, 128, RESERVED, 0, 0, 0); }, 0, {}},
    });
}

TEST_F(XcBlock, SncpReadsAndChangesOneBitOfTheLine)
{
    uint16_t active = 1, switched = 1, reason = 1;
    int exists = -1;
    // The lines as the tables hold them: a select loads them into the read registers.
    ASSERT_EQ(HW_API_XC_LineLutWrite(1, 5, 0x0083, ACTIVE), 0);
    ASSERT_EQ(HW_API_XC_RadioLutWrite(2, 6, 0x0080, ACTIVE), 0);
    // Discards the accesses of the two preparing writes.
    tap->take();
    // Each change selects the line, reads it, selects it again and writes it back with one bit
    // altered: 0x0083 becomes 0x0883 for a forced switch, and 0x0080 becomes 0x1080 for a frozen
    // RDI, sent to the radio as 0x10 and 0x80. The peer number in the low bits comes from the line
    // itself, not from the caller's interface. Interface 0 is refused before the line is read.
    run({
        {"force active on line 3", [] { return HW_API_XC_SetSNCPLvdsToLineForceActiveSwitch(5, 3, 1); }, 0,
         {"W16 fpga_xc 133=0x5", "R16 fpga_xc 135", "W16 fpga_xc 133=0x5", "W16 fpga_xc 134=0x883"}},
        {"freeze RDI of VC 1", [] { return HW_API_XC_SetSNCPVcToLvdsFreezeRDI(6, 1, 1); }, 0,
         {"W e1t1 3=0x0", "W e1t1 0=0x6", "R e1t1 1", "R e1t1 2", "W e1t1 3=0x0", "W e1t1 0=0x6",
          "W e1t1 1=0x10", "W e1t1 2=0x80"}},
        {"status of a daughter-board line",
         [&] { return HW_API_XC_GetSNCPLvdsToLineStatus(5, &active, &switched, &reason, 20); }, 0,
         {"W16 fpga_db 15=0x8005", "R16 fpga_db 17"}},
        {"force active needs an interface", [] { return HW_API_XC_SetSNCPLvdsToVcForceActiveSwitch(5, 0, 1); }, -1,
         {}},
    });

    // 0xa600 splits into 0x200 for active, 0x400 for switched and 0xa000 for the reason. The
    // results stay in their bit positions, so callers must test them against zero, not against 1.
    ASSERT_EQ(hw_sim_lut_status_set(unit_root(), HW_API_XC_LUT_TYPE_DB_LVDS_TO_LINE, 5, 0xa600), 0);
    ASSERT_EQ(HW_API_XC_GetSNCPLvdsToLineStatus(5, &active, &switched, &reason, 20), 0);
    EXPECT_EQ(active, 0x200);
    EXPECT_EQ(switched, 0x400);
    EXPECT_EQ(reason, 0xa000);

    // A configuration exists when the peer, the enable bit, the SNCP bit and the force bit all
    // agree. 0x0982 is 0x800 forced, 0x100 SNCP, 0x80 enabled and peer 2, which belongs to
    // interface 3; the other rows each break or move one of these.
    struct Config {
        uint16_t line;
        int interface;
        uint16_t mask;
        int exists;
    } configs[] = {
        {0x0982, 3, 0x800, 1},  // peer 2, enabled, SNCP, forced
        {0x0982, 3, 0x000, 0},  // the force bit differs
        {0x0982, 4, 0x800, 0},  // another peer
        {0x0882, 3, 0x800, 0},  // no SNCP
        {0x0902, 3, 0x800, 0},  // disabled
        {0x0182, 19, 0x000, 1},  // line 19 is the daughter board's peer 2
    };
    for (const Config &c : configs) {
        // The line as the table holds it (a select loads a written line into the read register).
        ASSERT_EQ(c.interface > 16 ? HW_API_XC_DbLineLutWrite(5, 5, c.line, ACTIVE) : HW_API_XC_LineLutWrite(1, 5, c.line, ACTIVE),
                  0);
        // The check must look in the same table that the line was just written to: interface 19 is
        // above 16, so it reads the daughter board, where 19 - 17 = 2 is the peer.
        EXPECT_EQ(HW_API_XC_CheckSNCPLvdsToLineCurConfig(5, c.interface, c.mask, &exists), 0);
        EXPECT_EQ(exists, c.exists) << std::hex << c.line << " " << c.interface;
    }
    // The VC variant applies the same rule to a line in the radio table.
    ASSERT_EQ(HW_API_XC_RadioLutWrite(3, 5, 0x0982, ACTIVE), 0);
    EXPECT_EQ(HW_API_XC_CheckSNCPLvdsToVcCurConfig(5, 3, 0x800, &exists), 0);
    EXPECT_EQ(exists, 1);

    // A line that cannot be read is not written back.
    fault(XC, 135, HW_SIM_FAIL_READ);
    tap->take();
    EXPECT_EQ(HW_API_XC_SetSNCPLvdsToLineForceActiveSwitch(5, 3, 0), -1);
    // The log ends at the failed read. Writing back after it would store a line built from an
    // unknown value.
    EXPECT_EQ(tap->take(), (std::vector<std::string>{"W16 fpga_xc 133=0x5", "R16 fpga_xc 135"}));
}

// A tally tells a write that found its line already holding the value (the tables a warm
// start kept) from one that changed it, through each table's own read-back; outside a tally
// the writes make only their own accesses (the cases above).
TEST_F(XcBlock, TallyTellsLinesThatHeldTheValueFromLinesChanged)
{
    // Each row gives the operation and how many lines it should count as changed or already held.
    // The rows must stay in this order, since "again" rows need the value that an earlier row left
    // behind.
    struct Case {
        const char *what;
        std::function<int()> write;
        unsigned changed, held;
    } cases[] = {
        {"a line never written, set", [] { return HW_API_XC_LineLutWrite(0, 5, 0x1234, ACTIVE); }, 1, 0},
        {"the same value again", [] { return HW_API_XC_LineLutWrite(0, 5, 0x1234, ACTIVE); }, 0, 1},
        {"the other table's same line", [] { return HW_API_XC_LineLutWrite(1, 5, 0x1234, ACTIVE); }, 1, 0},
        {"another value", [] { return HW_API_XC_LineLutWrite(0, 5, 0x1235, ACTIVE); }, 1, 0},
        {"a line never written, set to 0", [] { return HW_API_XC_DbLineLutWrite(4, 9, 0, ACTIVE); }, 0, 1},
        {"daughter board", [] { return HW_API_XC_DbLineLutWrite(5, 9, 0x81, ACTIVE); }, 1, 0},
        {"radio", [] { return HW_API_XC_RadioLutWrite(3, 9, 0x1a5, ACTIVE); }, 1, 0},
        {"radio again", [] { return HW_API_XC_RadioLutWrite(3, 9, 0x1a5, ACTIVE); }, 0, 1},
        {"radio, only the high byte differs", [] { return HW_API_XC_RadioLutWrite(3, 9, 0x2a5, ACTIVE); }, 1, 0},
        {"reserved: nothing reached", [] { return HW_API_XC_LineLutWrite(0, 5, 1, RESERVED); }, 0, 0},
        {"acm priority bit set", [] { return HW_API_XC_SetRadioAcmPrio(3, 1); }, 1, 0},
        {"acm priority bit set again", [] { return HW_API_XC_SetRadioAcmPrio(3, 1); }, 0, 1},
    };
    for (const Case &c : cases) {
        // A tally is opened and taken around each write, so the counts belong to that write alone.
        // A never-written line reads 0, and writing 0 to it therefore counts as held. For the
        // radio, 0x1a5 and 0x2a5 share their low byte, so the comparison has to cover both bytes.
        HW_API_XC_LutTallyBegin();
        ASSERT_EQ(c.write(), 0) << c.what;
        HW_API_XC_LutTally t = HW_API_XC_LutTallyTake();
        EXPECT_EQ(t.changed, c.changed) << c.what;
        EXPECT_EQ(t.held, c.held) << c.what;
    }
    uint16_t v = 0;
    ASSERT_EQ(HW_API_XC_RadioLutRead(3, 9, &v, ACTIVE, 0), 0);
    EXPECT_EQ(v, 0x2a5);

    // A line that cannot be read first counts as changed: the write still happens.
    fault(XC, 130, HW_SIM_FAIL_READ);
    HW_API_XC_LutTallyBegin();
    // The line already holds 0x1235 from the table above, so a working read would have counted it
    // as held. The count under changed comes from the failed read.
    EXPECT_EQ(HW_API_XC_LineLutWrite(0, 5, 0x1235, ACTIVE), 0);
    HW_API_XC_LutTally t = HW_API_XC_LutTallyTake();
    EXPECT_EQ(t.changed, 1u);
    EXPECT_EQ(t.held, 0u);
    // Once taken, writes neither read first nor count.
    tap->take();
    // Two accesses and no read: the comparison costs its extra select and read only while a tally
    // is open.
    EXPECT_EQ(HW_API_XC_LineLutWrite(0, 6, 1, ACTIVE), 0);
    EXPECT_EQ(tap->take(), (std::vector<std::string>{"W16 fpga_xc 128=0x6", "W16 fpga_xc 129=0x1"}));
    t = HW_API_XC_LutTallyTake();
    EXPECT_EQ(t.changed + t.held, 0u);
}

TEST_F(XcBlock, PmAndTrailIds)
{
    // Starting values other than zero show that the calls store their results even when there is
    // nothing to report.
    uint16_t crc = 0xffff;
    uint8_t sf = 9, rdi = 9;
    // A path the board counted nothing on reads clean, whatever its slot's number.
    for (int slot : {0, 9, 179}) {
        ASSERT_EQ(HW_API_XC_GetLvdsToVcPMData(slot, &crc, &sf, &rdi), 0);
        // The three values are unsigned, so a sum of 0 means that each of them is 0.
        EXPECT_EQ(crc + sf + rdi, 0) << slot;
        ASSERT_EQ(HW_API_XC_GetLvdsToLinePMData(slot, &crc, &sf, &rdi, 3), 0);
        EXPECT_EQ(crc + sf + rdi, 0) << slot;
    }
    // 0x4509 is bit 14 for RDI plus a count of 0x509. The radio delivers the word in two bytes, so
    // register 4 is read before register 5.
    ASSERT_EQ(hw_sim_path_pm_set(unit_root(), HW_API_XC_LUT_TYPE_LVDS_TO_RADIO, 9, 0x4509), 0);
    run({{"radio path PM", [&] { return HW_API_XC_GetLvdsToVcPMData(9, &crc, &sf, &rdi); }, 0,
          {"W e1t1 5=0x9", "R e1t1 4", "R e1t1 5"}}});
    EXPECT_EQ(crc, 0x509);
    EXPECT_EQ(sf, 0);
    EXPECT_EQ(rdi, 1);
    // Bit 15 marks the failed signal, and the 0x700 in the same word must not be reported as a
    // count.
    ASSERT_EQ(hw_sim_path_pm_set(unit_root(), HW_API_XC_LUT_TYPE_LVDS_TO_RADIO, 9, 0x8700), 0);
    ASSERT_EQ(HW_API_XC_GetLvdsToVcPMData(9, &crc, &sf, &rdi), 0);
    EXPECT_EQ(crc, 0);  // no count while the signal fails
    EXPECT_EQ(sf, 1);

    // The PM port answers with the word of the slot written.
    ASSERT_EQ(hw_sim_path_pm_set(unit_root(), HW_API_XC_LUT_TYPE_LVDS_TO_LINE, 12, 0x400c), 0);
    run({{"line path PM", [&] { return HW_API_XC_GetLvdsToLinePMData(12, &crc, &sf, &rdi, 3); }, 0,
          {"W16 fpga_xc 160=0xc", "R16 fpga_xc 160"}}});
    EXPECT_EQ(crc, 12);
    EXPECT_EQ(sf, 0);
    EXPECT_EQ(rdi, 1);
    ASSERT_EQ(hw_sim_path_pm_set(unit_root(), HW_API_XC_LUT_TYPE_DB_LVDS_TO_LINE, 12, 0x8000), 0);
    ASSERT_EQ(HW_API_XC_GetLvdsToLinePMData(12, &crc, &sf, &rdi, 17), 0);
    EXPECT_EQ(crc, 0);
    EXPECT_EQ(sf, 1);
    EXPECT_EQ(HW_API_XC_GetLvdsToVcPMData(9, nullptr, &sf, &rdi), -1);

    std::vector<std::string> id;
    for (int i = 0; i < 16; i++) {
        char a[32], c[32];
        std::snprintf(a, sizeof a, "W16 fpga_db 20=0x%x", 0x10 + i);
        std::snprintf(c, sizeof c, "W16 fpga_db 21=0x%x", i == 0 ? 0x41 : i == 1 ? 0x42 : 0);
        id.push_back(a);
        id.push_back(c);
    }
    run({
        {"trail id of line 18, high bit cut, zeros past the end",
         [] { return HW_API_XC_SetTrailIdLineToLvds(18, "A\xc2", ACTIVE); }, 0, id},
        {"reserved trail id", [] { return HW_API_XC_SetTrailIdLineToLvds(18, "A", RESERVED); }, 0, {}},
        {"no trail id", [] { return HW_API_XC_SetTrailIdLineToLvds(18, nullptr, ACTIVE); }, -1, {}},
        {"PM line", [] { return HW_API_XC_set_pm_line(5); }, 0, {"W16 fpga_xc 160=0x85"}},
    });

    // The read port gives one character a read; the board's port holds 0x00c1 here.
    stick(XC, 161, 0xffff, 0x00c1);
    // One byte more than the id, for the terminator that the string comparison below needs.
    char buffer[17];
    // One select write, then sixteen reads of the same register without a new select.
    std::vector<std::string> reads = {"W16 fpga_xc 161=0x20"};
    reads.insert(reads.end(), 16, "R16 fpga_xc 161");
    run({{"received trail id", [&] { return HW_API_XC_GetTrailIdLvdsToLine(3, 2, buffer); }, 0, reads}});
    // 0xc1 without its high bit is 0x41, so the fixed port value comes out as sixteen letters 'A'.
    EXPECT_STREQ(buffer, "AAAAAAAAAAAAAAAA");

    stick(XC, 160, 0, 0);
    poke(XC, 160, 0x1234);
    uint16_t pm = 0;
    ASSERT_EQ(HW_API_XC_get_pm_reg(&pm), 0);
    // The top four bits of the register are flags and not part of the count, so 0x1234 gives
    // 0x234.
    EXPECT_EQ(pm, 0x234);
}

TEST_F(XcBlock, SlotIdentityFromTheBoardsFiles)
{
    std::string slot_file = unit_path("/proc/slotid");
    std::string board_file = unit_path("/proc/boardid");
    unit_mkdirs(unit_path("/proc"));
    // The slot variable is both input and output: before is what the caller left in it and slot
    // what must be there afterwards. An unknown number gives slot 0 with -1, while 31 gives slot 0
    // as a valid result, so the return code has to be checked.
    struct Case {
        const char *file;  // none: missing
        int before, slot, rc;
    } cases[] = {
        {"26\n", -1, 2, 0}, {"24", -1, 1, 0}, {"14", -1, 6, 0},  {"31\n", -1, 0, 0},
        {"7\n", 5, 0, -1},  {"junk", 3, 0, -1},
        {nullptr, 24, 1, 0},  // nothing read: the caller's value is translated
        {nullptr, 9, 0, -1},
    };
    for (const Case &c : cases) {
        // Removing the file first keeps a row with a null file from reading the text of the row
        // before it.
        std::remove(slot_file.c_str());
        if (c.file != nullptr)
            test_write_file(slot_file, c.file);
        int slot = c.before;
        EXPECT_EQ(HW_API_XC_ReadSlotId(&slot), c.rc) << (c.file ? c.file : "missing");
        EXPECT_EQ(slot, c.slot) << (c.file ? c.file : "missing");
    }
    int raw = -1, id = -1;
    test_write_file(slot_file, "22\n");
    EXPECT_EQ(HW_API_XC_ReadSlotIdRawData(&raw), 0);
    EXPECT_EQ(raw, 22);
    std::remove(slot_file.c_str());
    EXPECT_EQ(HW_API_XC_ReadSlotIdRawData(&raw), 0);
    // Unlike the translated slot, a missing file here overwrites the old 22 with 0 and still
    // succeeds.
    EXPECT_EQ(raw, 0);
    EXPECT_EQ(HW_API_XC_ReadBoardId(&id), 0);
    EXPECT_EQ(id, 0);
    test_write_file(board_file, "1234\n");
    EXPECT_EQ(HW_API_XC_ReadBoardId(&id), 0);
    EXPECT_EQ(id, 1234);
    // The identity comes from files alone, with no register access.
    EXPECT_TRUE(tap->take().empty());
}

TEST_F(XcBlock, ShelfRegisters)
{
    int out[6];
    // A clear bit means that the slot is occupied, so 0x3e reports one unit, at bit 0. Read by the
    // unit in slot 2 it is shown as slot 2, because that unit does not see itself in its own place
    // and the first two entries are swapped; the unit in slot 1 reports slot 1.
    poke(XC, 32, 0x3e);
    ASSERT_EQ(HW_API_XC_ReadSlotPopulation(out, 2), 0);
    EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{0, 1, 0, 0, 0, 0}));
    ASSERT_EQ(HW_API_XC_ReadSlotPopulation(out, 1), 0);
    EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{1, 0, 0, 0, 0, 0}));
    poke(XC, 32, 0x15);  // slots 2, 4 and 6; the slot-2 unit sees itself: no swap
    ASSERT_EQ(HW_API_XC_ReadSlotPopulation(out, 2), 0);
    EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{0, 1, 0, 1, 0, 1}));
    uint8_t absent = 9;
    ASSERT_EQ(HW_API_XC_ReadIDUNotExistInBP(&absent), 0);
    EXPECT_EQ(absent, 1);

    // Pairs: 0 (slot-2 LOF seen by the main) set, 1 clear, 2 set, 5 (own slot) set.
    poke(XC, 64, 0x0c21);
    // The register holds two bits per pair, and one of them is enough: 0x0c21 has 01 in pair 0, 10
    // in pair 2 and 11 in pair 5. For the main in slot 1, pair 5 fills its own entry, pair 0 fills
    // slot 2 and pair 2 fills slot 4. In a protected shelf slot 2 is reported as 0, and a unit
    // that is not the main leaves slot 4 at 0 although pair 2 is set.
    struct Lof {
        int from_main, protected_, own;
        std::vector<int> out;
    } lofs[] = {
        {1, 0, 1, {1, 1, 0, 1, 0, 0}},
        {1, 1, 1, {1, 0, 0, 1, 0, 0}},
        {0, 0, 3, {1, 0, 1, 0, 0, 0}},
        {0, 1, 6, {1, 0, 0, 0, 0, 1}},
    };
    for (const Lof &l : lofs) {
        ASSERT_EQ(HW_API_XC_Read_BP_LOF(out, l.from_main, l.protected_, l.own), 0);
        EXPECT_EQ(std::vector<int>(out, out + 6), l.out) << l.from_main << l.protected_ << l.own;
    }
    // Clears the log so that the empty list below proves that own slots 0 and 7 are refused before
    // the register is read.
    tap->take();
    EXPECT_EQ(HW_API_XC_Read_BP_LOF(out, 1, 0, 0), -1);
    EXPECT_EQ(HW_API_XC_Read_BP_LOF(out, 1, 0, 7), -1);
    EXPECT_TRUE(tap->take().empty());

    int main = 0;
    // Bit 5 alone decides: 0x20 means main 2, and 0xdf, every other bit of the byte, means main 1.
    poke(XC, 79, 0x20);
    ASSERT_EQ(HW_API_XC_get_active_main(&main), 0);
    EXPECT_EQ(main, 2);
    poke(XC, 79, 0xdf);
    ASSERT_EQ(HW_API_XC_get_active_main(&main), 0);
    EXPECT_EQ(main, 1);
    uint16_t admin = 0, mode = 0;
    poke(XC, 78, 0x0006);
    ASSERT_EQ(HW_API_XC_Read_Prot_Admin_And_Mode(&admin, &mode), 0);
    EXPECT_EQ(admin, 0x0006);
    // The mode word comes from register 79, which still holds the 0xdf written for the previous
    // check.
    EXPECT_EQ(mode, 0xdf);

    poke(XC, 2, 0x8000);
    // A field access is logged as value/mask and changes only the bits in the mask. The
    // configuration goes out twice, the second time with bit 3 added (0x57, then 0x5f), so the
    // other bits are in place before the strobe rises. B1 counters run from 1 to 13, and both
    // neighbours are refused without an access. The capsule setting uses bit 0 of its argument, so
    // 2 counts as off.
    run({
        {"configuration, then its strobe", [] { return HW_API_XC_SetConfigReg(1, 0, 0, 5); }, 0,
         {"F16 fpga_xc 2 0x57/0xff", "F16 fpga_xc 2 0x5f/0xff"}},
        {"configuration, cross-connect on, T1", [] { return HW_API_XC_SetConfigReg(2, 1, 1, 0); }, 0,
         {"F16 fpga_xc 2 0x0/0xff", "F16 fpga_xc 2 0x8/0xff"}},
        {"protection bit", [] { return HW_API_XC_SetConfigRegProtectionBit(HW_API_COMMON_XC_ENABLED); }, 0,
         {"F16 fpga_xc 2 0x4/0x4"}},
        {"protection bit only for 1", [] { return HW_API_XC_SetConfigRegProtectionBit(2); }, 0,
         {"F16 fpga_xc 2 0x0/0x4"}},
        {"interface selector", [] { return HW_API_XC_SetProtectionIFSelector(1); }, 0, {"F16 fpga_xc 2 0x8000/0x8000"}},
        {"regenerator", [] { return HW_API_XC_set_sync_ethernet_regenerator_admin(1); }, 0,
         {"F16 fpga_xc 16 0x1/0x1"}},
        {"B1 counter 13", [] {
             uint16_t v;
             return HW_API_XC_GetLvdsB1ErrorCounter(&v, 13);
         }, 0, {"W16 fpga_xc 67=0xd", "R16 fpga_xc 66"}},
        {"B1 counter 14", [] {
             uint16_t v;
             return HW_API_XC_GetLvdsB1ErrorCounter(&v, 14);
         }, -1, {}},
        {"B1 counter 0", [] {
             uint16_t v;
             return HW_API_XC_GetLvdsB1ErrorCounter(&v, 0);
         }, -1, {}},
        {"user channel 4", [] { return HW_API_XC_set_user_channel_type(4); }, 0, {"F16 fpga_xc 157 0xd/0x3f"}},
        {"user channel 1", [] { return HW_API_XC_set_user_channel_type(1); }, 0, {"F16 fpga_xc 157 0x30/0x3f"}},
        {"user channel 6", [] { return HW_API_XC_set_user_channel_type(6); }, -1, {}},
        {"XPI mute asserted (active low)", [] { return HW_API_XC_set_xpi_mute_signal(0); }, 0,
         {"F16 fpga_xc 157 0x40/0x40"}},
        {"XPI mute released", [] { return HW_API_XC_set_xpi_mute_signal(1); }, 0, {"F16 fpga_xc 157 0x0/0x40"}},
        {"Ethernet clock source", [] { return HW_API_XC_set_ethernet_clock_source(1); }, 0,
         {"F16 fpga_xc 157 0x800/0x800"}},
        {"ruin capsule takes bit 0", [] { return HW_API_XC_set_ruin_capsule_when_los(2); }, 0,
         {"F16 fpga_xc 157 0x0/0x2000"}},
        {"multiplication factor", [] { return HW_API_XC_set_multiplication_factor(0x33); }, 0,
         {"W16 fpga_xc 171=0x33"}},
    });
    // 0x08 is the strobe of the second configuration; the protection bit 0x4 was set and then
    // cleared again by the rows after it.
    EXPECT_EQ(reg(XC, 2), 0x8008);  // the selector kept by the configuration writes

    uint8_t itf = 9, adm = 9, mod = 9;
    poke(XC, 2, 0x0006);
    ASSERT_EQ(HW_API_XC_get_protection_config(&itf, &adm, &mod), 0);
    EXPECT_EQ(std::vector<int>({itf, adm, mod}), std::vector<int>({1, 1, 1}));
    // The same word, 0x0006, read in two ways: the second result is 1 from get_protection_config
    // and 0 from get_config_bits, so the two calls are not interchangeable.
    ASSERT_EQ(HW_API_XC_get_config_bits(&itf, &adm, &mod), 0);
    EXPECT_EQ(std::vector<int>({itf, adm, mod}), std::vector<int>({1, 0, 1}));
    poke(XC, 2, 0x8001);
    ASSERT_EQ(HW_API_XC_get_protection_config(&itf, &adm, &mod), 0);
    EXPECT_EQ(std::vector<int>({itf, adm, mod}), std::vector<int>({0, 0, 0}));
    uint16_t sel = 0, mute = 9, version = 0;
    ASSERT_EQ(HW_API_XC_get_protection_if_selector(&sel), 0);
    // The selector is returned in place, as 0x8000, while the mute signal below is returned as 1
    // for bit 6. Its setter works the other way round and sets that bit for an argument of 0.
    EXPECT_EQ(sel, 0x8000);
    poke(XC, 157, 0x0040);
    ASSERT_EQ(HW_API_XC_get_xpi_mute_signal(&mute), 0);
    EXPECT_EQ(mute, 1);
    poke(XC, 0, 0x0203);
    ASSERT_EQ(HW_API_XC_get_fpga_version(&version), 0);
    EXPECT_EQ(version, 0x0203);
}

TEST_F(XcBlock, AisDetectionOnBothFpgas)
{
    // The two seeds differ so that a value read from one FPGA and written to the other would show.
    poke(XC, 335, 0x0005);
    poke(DB, 335, 0xffff);
    // The criterion is bit 12, changed by a read-modify-write: 0x0005 becomes 0x1005, and 0xffff
    // is written back unchanged. The last argument says whether the daughter board is included.
    // The admin word is written whole, with no read before it.
    run({
        {"criterion on both", [] { return HW_API_XC_set_ais_detection_criterion(1, 1); }, 0,
         {"R16 fpga_xc 335", "W16 fpga_xc 335=0x1005", "R16 fpga_db 335", "W16 fpga_db 335=0xffff"}},
        {"criterion off, cross-connect only", [] { return HW_API_XC_set_ais_detection_criterion(0, 0); }, 0,
         {"R16 fpga_xc 335", "W16 fpga_xc 335=0x5"}},
        {"daughter board's criterion", [] { return HW_API_DAUGHTER_BOARD_set_ais_detection_criterion(0); }, 0,
         {"R16 fpga_db 335", "W16 fpga_db 335=0xefff"}},
        {"admin on both", [] { return HW_API_XC_set_ais_detection_admin(0xffff, 1); }, 0,
         {"W16 fpga_xc 334=0xffff", "W16 fpga_db 334=0xffff"}},
        {"admin, cross-connect only", [] { return HW_API_XC_set_ais_detection_admin(0, 0); }, 0,
         {"W16 fpga_xc 334=0x0"}},
        {"daughter board's admin", [] { return HW_API_DAUGHTER_BOARD_set_ais_detection_admin(0x00ff); }, 0,
         {"W16 fpga_db 334=0xff"}},
    });
    poke(XC, 322, 0x0001);
    poke(XC, 328, 0x0002);
    poke(DB, 322, 0x0004);
    poke(DB, 328, 0x0008);
    // Bit 31 is set beforehand to show that the call adds to the caller's word and does not
    // replace it. The cross-connect fills the low half and the daughter board the high half, so 4
    // appears as 0x00040000.
    uint32_t status = 0x80000000, latch = 0;
    run({{"AIS data ORed in", [&] { return HW_API_XC_get_ais_data(&status, &latch, 1); }, 0,
          {"R16 fpga_xc 322", "R16 fpga_xc 328", "R16 fpga_db 322", "R16 fpga_db 328"}}});
    EXPECT_EQ(status, 0x80040001u);
    EXPECT_EQ(latch, 0x00080002u);
    // Because the data is ORed in, the words must be cleared before a new reading. Asked for on
    // its own, the daughter board uses the low half.
    status = latch = 0;
    ASSERT_EQ(HW_API_DAUGHTER_BOARD_get_ais_data(&status, &latch), 0);
    EXPECT_EQ(status, 4u);
    EXPECT_EQ(latch, 8u);

    // A criterion that cannot be read is not written.
    fault(DB, 335, HW_SIM_FAIL_READ);
    tap->take();
    EXPECT_NE(HW_API_XC_set_ais_detection_criterion(1, 1), 0);
    // The cross-connect has already been changed when the daughter board's read fails, and it is
    // not put back: a failed call can leave the two FPGAs with different criteria.
    EXPECT_EQ(tap->take(), (std::vector<std::string>{"R16 fpga_xc 335", "W16 fpga_xc 335=0x1005", "R16 fpga_db 335"}));
}

TEST_F(XcBlock, FailedAccessesFailTheOperation)
{
    // The pattern must survive the failed reads below, which shows that a caller's value is
    // replaced only after success.
    uint16_t v = 0x5555;
    fault(XC, 129, HW_SIM_FAIL_WRITE);
    EXPECT_NE(HW_API_XC_LineLutWrite(0, 1, 2, ACTIVE), 0);
    fault(XC, 130, HW_SIM_FAIL_READ);
    EXPECT_NE(HW_API_XC_LineLutRead(0, 1, &v, ACTIVE, 0), 0);
    EXPECT_EQ(v, 0x5555);
    // The high byte of a radio line fails here, so a half-read line must not reach the caller.
    fault(E1T1, 1, HW_SIM_FAIL_READ);
    EXPECT_NE(HW_API_XC_RadioLutRead(2, 1, &v, ACTIVE, 0), 0);
    EXPECT_EQ(v, 0x5555);
    fault(E1T1, 11, HW_SIM_FAIL_READ);
    EXPECT_NE(HW_API_XC_SetLvdsToVcDynamicAllocation(3, ACTIVE, 128), 0);
    fault(XC, 66, HW_SIM_FAIL_READ);
    EXPECT_NE(HW_API_XC_GetLvdsB1ErrorCounter(&v, 1), 0);
    uint16_t crc = 7;
    uint8_t sf = 7, rdi = 7;
    fault(E1T1, 4, HW_SIM_FAIL_READ);
    EXPECT_EQ(HW_API_XC_GetLvdsToVcPMData(1, &crc, &sf, &rdi), -1);
    EXPECT_EQ(crc, 7);
    int main = 0;
    fault(XC, 79, HW_SIM_FAIL_READ);
    EXPECT_NE(HW_API_XC_get_active_main(&main), 0);
    // Here the output is set although the call fails: main 1 is the fallback, in contrast to the
    // reads above that leave the caller's value alone.
    EXPECT_EQ(main, 1);
    // The locks are released after a failed access: the next request gets them at once.
    EXPECT_EQ(HW_API_XC_DeviceLock(HW_API_XC_LINE_LOCK), 0);
    EXPECT_EQ(HW_API_XC_DeviceUnlock(HW_API_XC_LINE_LOCK), 0);
    EXPECT_EQ(HW_API_XC_DeviceLock(HW_API_XC_RADIO_LOCK), 0);
    EXPECT_EQ(HW_API_XC_DeviceUnlock(HW_API_XC_RADIO_LOCK), 0);
}

TEST_F(XcBlock, TraceLinesAndDeviceTraces)
{
    uint16_t v = 0;
    // Bit 0 traces the block itself, and the next three bits go to the radio, cross-connect and
    // daughter-board devices, each keeping its own bit (2, 4, 8) as its flag.
    HW_API_XC_set_trace(0x0f);
    EXPECT_EQ(E1T1->trace.load(), 2);
    EXPECT_EQ(XC->trace.load(), 4);
    EXPECT_EQ(DB->trace.load(), 8);
    // A new mask replaces the old one, so the device traces go off while the block's own stays on.
    HW_API_XC_set_trace(0x01);
    EXPECT_EQ(XC->trace.load(), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(HW_API_XC_LineLutWrite(0, 5, 1, RESERVED), 0);
    EXPECT_EQ(HW_API_XC_DbLineLutRead(4, 5, &v, RESERVED, 0), 0);
    // The radio write stays silent when reserved, unlike the line and trail id calls around it,
    // and the expected text has no entry for it.
    EXPECT_EQ(HW_API_XC_RadioLutWrite(2, 5, 1, RESERVED), 0);
    EXPECT_EQ(HW_API_XC_SetTrailIdLineToLvds(2, "x", RESERVED), 0);
    // Lock numbers outside the table are refused without a message.
    EXPECT_EQ(HW_API_XC_DeviceLock(7), -1);
    EXPECT_EQ(HW_API_XC_DeviceUnlock(-1), -1);
    EXPECT_EQ(HW_API_XC_DeviceLock(HW_API_XC_STM_LOCK), 0);
    EXPECT_EQ(HW_API_XC_DeviceLock(HW_API_XC_STM_LOCK), -1);  // held by this thread already
    EXPECT_EQ(HW_API_XC_DeviceUnlock(HW_API_XC_STM_LOCK), 0);
    char edeadlk[96];
    // The text is built at run time because the number behind EDEADLK depends on the platform.
    std::snprintf(edeadlk, sizeof edeadlk, "HW_API_XC_DeviceLock: Error locking device stm-lock. Error(%d)\n",
                  EDEADLK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("HW_API_XC_LineLutWrite: Trail is reserved. No HW configuration.\n"
                          "HW_API_XC_DbLineLutRead: Trail is reserved. No HW configuration.\n"
                          "HW_API_XC_SetTrailIdLineToLvds: Trail is reserved. No HW configuration.\n") +
                  edeadlk);

    testing::internal::CaptureStdout();
    EXPECT_EQ(HW_API_XC_SetLvdsToVc(7, 3, 128, ACTIVE, 0, 0, 0), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // The mapping traces its steps as #1 to #6. They are looked up one by one, so the test does
    // not fix their order or the text between them.
    for (const char *n : {"#1", "#2", "#3", "#4", "#5", "#6"})
        EXPECT_NE(out.find(std::string("HW_API_XC_SetLvdsToVc ") + n + ":"), std::string::npos) << n;
    EXPECT_NE(out.find("lvds-to-radio-lut"), std::string::npos);

    HW_API_XC_set_trace(0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(HW_API_XC_LineLutWrite(0, 5, 1, RESERVED), 0);
    EXPECT_EQ(HW_API_XC_DeviceLock(HW_API_XC_DB_LINE_LOCK), 0);
    // Taking a lock twice fails with an error instead of hanging, and with the trace off it does
    // so without printing.
    EXPECT_EQ(HW_API_XC_DeviceLock(HW_API_XC_DB_LINE_LOCK), -1);
    EXPECT_EQ(HW_API_XC_DeviceUnlock(HW_API_XC_DB_LINE_LOCK), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Writers of one LUT never split a select-and-value pair, and a holder of the LUT's lock
// keeps every writer out.
TEST_F(XcBlock, LutLockKeepsEachLinePairWhole)
{
    constexpr int THREADS = 4, WRITES = 50;
    // The main thread takes the lock before the writers start, so none of them can get through
    // early.
    ASSERT_EQ(HW_API_XC_DeviceLock(HW_API_XC_LINE_LOCK), 0);
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; t++)
        writers.emplace_back([t] {
            for (int i = 0; i < WRITES; i++)
                EXPECT_EQ(HW_API_XC_LineLutWrite(t % 2, uint16_t(t), uint16_t(0x100 + t), ACTIVE), 0);
        });
    // Gives the threads time to start and reach the lock; without the pause an empty log could
    // simply mean that none had run yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(tap->take().empty());  // all wait for the lock
    ASSERT_EQ(HW_API_XC_DeviceUnlock(HW_API_XC_LINE_LOCK), 0);
    for (std::thread &w : writers)
        w.join();
    std::vector<std::string> log = tap->take();
    // Two accesses for each of 4 * 50 writes make 400. This is an ASSERT because the loop below
    // reads entries in twos and would run past the end of an odd log.
    ASSERT_EQ(log.size(), size_t(2 * THREADS * WRITES));
    for (size_t i = 0; i < log.size(); i += 2) {
        unsigned line = 0, value = 0, select = 0, write = 0;
        ASSERT_EQ(std::sscanf(log[i].c_str(), "W16 fpga_xc %u=0x%x", &select, &line), 2) << log[i];
        ASSERT_EQ(std::sscanf(log[i + 1].c_str(), "W16 fpga_xc %u=0x%x", &write, &value), 2) << log[i + 1];
        EXPECT_EQ(write, select + 1) << i;
        EXPECT_EQ(value, 0x100 + line) << i;
    }
}

}  // namespace
