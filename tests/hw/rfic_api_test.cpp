// The RF transceiver's register API against the simulated chip behind its SPI port and the
// main FPGA's common block: the register writes each setter sends, in order, what the chip
// and the shadow hold afterwards, the result codes of refused arguments, devices and SPI
// failures, the baseband side, and the scan-mode read-back that finds a register the chip
// lost.
#include "RFIC/RFIC.h"
#include "hw/hw_api.h"
#include "hw/hw_sim.h"
#include "hw/rfic_api.h"
#include "hw/sim_tap.h"
#include "hw/spi.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

const char *const MAIN = "/dev/fpga";
const char *const SPI = "/dev/spidev0.1";

// Fixture for the tests that drive the transceiver. Calls go in through the RFIC_API functions.
// What they did is seen three ways: the tap's list of accesses, the registers held by the
// simulator, and the driver's shadow. The simulated unit root is shared by the tests, so register
// contents can carry over from one to the next.
class Transceiver : public testing::Test {
protected:
    const std::string &root = unit_root();
    // A member initializer runs before SetUp, so the recorder is already in front of the simulator
    // when the common block is opened.
    SimTap &tap = SimTap::install();

    void SetUp() override
    {
        ASSERT_EQ(fpgaOpen(FPGA_DEV_ID_COMMON), 0);
        rficAccessInit();  // once per process
        // A test that stops at a failed ASSERT while the SPI node is failing would leave it that
        // way, so each test starts by mending it.
        ASSERT_EQ(hw_sim_node_failing(root, SPI, false), 0);
        poke(394, 0);  // the baseband out of scan mode: the chip takes register writes
        // Starts the shadow again from its default image. This says nothing about the chip's
        // registers, so a test that needs the two equal has to reload the chip itself.
        ASSERT_EQ(RFIC_API_InitShadow(RFIC_DEV_ID), RFIC_OK);
        // Last, so that accesses made while setting up don't appear in a test's expected lines.
        tap.clear();
    }
    // Puts the plain simulator back, so that later tests in this process don't run through the
    // recorder.
    void TearDown() override { hw_dev_set_backend(&hw_sim_backend); }
    // Reads the simulated chip directly rather than through the driver, so it shows what arrived
    // over SPI. Returned as int to compare with the shadow's values without casts.
    int chip(unsigned r)
    {
        uint8_t v = 0;
        EXPECT_EQ(hw_sim_rfic_get(root, r, &v), 0);
        return v;
    }
    // A copy of the whole shadow, indexed by register number, so that two copies can be compared
    // to find a change in a register nobody meant to touch.
    std::vector<int> shadow()
    {
        std::vector<int> s;
        for (int r = 0; r < RFIC_NUM_REGS; r++)
            s.push_back(RFIC_API_ReadShadowRegister(RFIC_DEV_ID, r));
        return s;
    }
    // Reads a register of the main FPGA by its decimal address, past the driver and the tap.
    uint16_t common(uint32_t addr)
    {
        HW_SIM_REG r = {};
        EXPECT_EQ(hw_sim_reg_get(root, MAIN, 0, addr, &r), 0);
        return r.value;
    }
    void poke(uint32_t addr, uint16_t v) { ASSERT_EQ(hw_sim_reg_set(root, MAIN, 0, addr, v, 0xFFFF), 0); }
};

// Each setter's writes ("S" register value, in hex) and its result; a refused one writes
// nothing and leaves the shadow as it was.
TEST_F(Transceiver, SettersWriteTheirRegistersAndKeepThemInTheShadow)
{
    // The cases run in order on one chip and one shadow, so settings pile up. A write line is two
    // hex digits of register, then two of value. P 2047 is 0x7ff, sent as 07 to register 0x13 and
    // ff to 0x12. P 65836 wraps to 300, 0x12c, and is accepted. The RF VTUNE value 0x5b is 5 << 4
    // | 1 << 3 | 3. Cases with two bad arguments fix which check comes first: ALC tests its value
    // before the synthesizer, band tests the synthesizer first.
    struct Case {
        const char *what;
        std::function<int()> call;
        int status;
        Lines writes;
    } cases[] = {
        {"soft reset", [] { return RFIC_API_SetSoftReset(0); }, RFIC_OK, {"S 0001"}},
        {"keys", [] { return RFIC_API_SetKeys(0, 0x12, 0x34); }, RFIC_OK, {"S 2712", "S 2834"}},
        {"transmit low power", [] { return RFIC_API_SetTxLowPower(0, 5); }, RFIC_OK, {"S 1805"}},
        {"receive low power", [] { return RFIC_API_SetRxLowPower(0, 6); }, RFIC_OK, {"S 2306"}},
        {"RF synthesizer power", [] { return RFIC_API_SetRfSynthPower(0, 3); }, RFIC_OK, {"S 0d03"}},
        {"RXTX synthesizer power", [] { return RFIC_API_SetRxTxSynthPower(0, 25, 4); }, RFIC_OK, {"S 0119", "S 0204"}},
        {"output select", [] { return RFIC_API_SetMppSelectOut(0, 4, 1, 1); }, RFIC_OK, {"S 1d1c"}},
        {"output select masks", [] { return RFIC_API_SetMppSelectOut(0, 0xF, 3, 0xF); }, RFIC_OK, {"S 1d7f"}},
        {"transmit filter 7", [] { return RFIC_API_SetTxLowLpf(0, 7, 1); }, RFIC_OK, {"S 190f"}},
        {"transmit filter 8", [] { return RFIC_API_SetTxLowLpf(0, 8, 0); }, RFIC_INVALID_TX_BANDWIDTH, {}},
        {"receive filter 3", [] { return RFIC_API_SetRxLowLpf(0, 3, 1); }, RFIC_OK, {"S 2407"}},
        {"receive filter 1", [] { return RFIC_API_SetRxLowLpf(0, 1, 2); }, RFIC_OK, {"S 2402"}},
        {"receive filter 2", [] { return RFIC_API_SetRxLowLpf(0, 2, 0); }, RFIC_INVALID_RX_BANDWIDTH, {}},
        {"receive filter 4", [] { return RFIC_API_SetRxLowLpf(0, 4, 0); }, RFIC_INVALID_RX_BANDWIDTH, {}},
        {"loopback mode 2", [] { return RFIC_API_SetLoopBack(0, 2, 1, 1); }, RFIC_OK, {"S 250e"}},
        {"loopback mode 3", [] { return RFIC_API_SetLoopBack(0, 3, 0, 0); }, RFIC_INVALID_LOOPBACK, {}},
        {"RF VTUNE range", [] { return RFIC_API_SetSynthVtuneRange(0, RF, 0x0305, 1); }, RFIC_OK, {"S 115b"}},
        {"RXTX VTUNE range", [] { return RFIC_API_SetSynthVtuneRange(0, RXTX, 0x0F0F, 0); }, RFIC_OK, {"S 0577"}},
        {"VTUNE of synthesizer 2", [] { return RFIC_API_SetSynthVtuneRange(0, 2, 0, 0); }, RFIC_INVALID_SYNTH, {}},
        {"RF ALC", [] { return RFIC_API_SetSynthAlc(0, RF, 15); }, RFIC_OK, {"S 0f0f"}},
        {"RXTX ALC", [] { return RFIC_API_SetSynthAlc(0, RXTX, 3); }, RFIC_OK, {"S 0303"}},
        {"ALC 16 before the synthesizer", [] { return RFIC_API_SetSynthAlc(0, 2, 16); }, RFIC_INVALID_ALC, {}},
        {"ALC of synthesizer 2", [] { return RFIC_API_SetSynthAlc(0, 2, 3); }, RFIC_INVALID_SYNTH, {}},
        {"VCO 8", [] { return RFIC_API_SetSynthVco(0, 8); }, RFIC_OK, {"S 0e10", "S 0c08"}},
        {"VCO 9", [] { return RFIC_API_SetSynthVco(0, 9); }, RFIC_VCO_OUT_OF_RANGE, {}},
        {"RF band 31", [] { return RFIC_API_SetSynthBand(0, RF, 31); }, RFIC_OK, {"S 101f"}},
        {"RF band 32", [] { return RFIC_API_SetSynthBand(0, RF, 32); }, RFIC_RF_BAND_OUT_OF_RANGE, {}},
        {"RXTX band 63", [] { return RFIC_API_SetSynthBand(0, RXTX, 63); }, RFIC_OK, {"S 043f"}},
        {"RXTX band 64", [] { return RFIC_API_SetSynthBand(0, RXTX, 64); }, RFIC_RXTX_BAND_OUT_OF_RANGE, {}},
        {"band of synthesizer 2 before the range", [] { return RFIC_API_SetSynthBand(0, 2, 0); }, RFIC_INVALID_SYNTH, {}},
        {"RF P 2047, high byte first", [] { return RFIC_API_SetSynthP(0, RF, 2047); }, RFIC_OK, {"S 1307", "S 12ff"}},
        {"RXTX P 2", [] { return RFIC_API_SetSynthP(0, RXTX, 2); }, RFIC_OK, {"S 0700", "S 0602"}},
        {"P modulo 65536", [] { return RFIC_API_SetSynthP(0, RF, 65536 + 300); }, RFIC_OK, {"S 1301", "S 122c"}},
        {"P 1", [] { return RFIC_API_SetSynthP(0, RF, 1); }, RFIC_INVALID_P, {}},
        {"P 2048", [] { return RFIC_API_SetSynthP(0, RF, 2048); }, RFIC_INVALID_P, {}},
        {"P of synthesizer 2", [] { return RFIC_API_SetSynthP(0, 2, 100); }, RFIC_INVALID_SYNTH, {}},
        {"RF S1 S2", [] { return RFIC_API_SetSynthS1S2(0, RF, 1, 31); }, RFIC_OK, {"S 143f"}},
        {"RXTX S1 S2", [] { return RFIC_API_SetSynthS1S2(0, RXTX, 0, 5); }, RFIC_OK, {"S 080a"}},
        {"S1 2", [] { return RFIC_API_SetSynthS1S2(0, RF, 2, 0); }, RFIC_INVALID_S1, {}},
        {"S2 32", [] { return RFIC_API_SetSynthS1S2(0, RF, 0, 32); }, RFIC_INVALID_S2, {}},
        {"RF R 1", [] { return RFIC_API_SetSynthR(0, RF, 1); }, RFIC_OK, {"S 1600", "S 1501"}},
        {"RXTX R 2047", [] { return RFIC_API_SetSynthR(0, RXTX, 2047); }, RFIC_OK, {"S 0a07", "S 09ff"}},
        {"R 0", [] { return RFIC_API_SetSynthR(0, RF, 0); }, RFIC_INVALID_R, {}},
        {"R 2048", [] { return RFIC_API_SetSynthR(0, RXTX, 2048); }, RFIC_INVALID_R, {}},
        {"lock detect 0", [] { return RFIC_API_SetSynthLockDetect(0, 0); }, RFIC_OK, {"S 2670"}},
        {"lock detect 1", [] { return RFIC_API_SetSynthLockDetect(0, 1); }, RFIC_OK, {"S 2674"}},
        {"lock detect 2", [] { return RFIC_API_SetSynthLockDetect(0, 2); }, RFIC_OK, {"S 2678"}},
        {"lock detect 3", [] { return RFIC_API_SetSynthLockDetect(0, 3); }, RFIC_INVALID_LD_MODE, {}},
        {"RF charge pump", [] { return RFIC_API_SetSynthCpCurrent(0, RF, 1); }, RFIC_OK, {"S 174b"}},
        {"RXTX charge pump", [] { return RFIC_API_SetSynthCpCurrent(0, RXTX, 7); }, RFIC_OK, {"S 0b5b"}},
        {"charge pump of synthesizer -1", [] { return RFIC_API_SetSynthCpCurrent(0, -1, 1); }, RFIC_INVALID_SYNTH, {}},
        {"any register", [] { return RFIC_API_WriteRegister(0, 40, 0x99); }, RFIC_OK, {"S 2899"}},
        {"register 41", [] { return RFIC_API_WriteRegister(0, 41, 0x99); }, RFIC_INVALID_ADDRESS, {}},
    };
    for (const Case &c : cases) {
        // Taken anew for each case because earlier cases have already changed the shadow.
        std::vector<int> before = shadow();
        tap.clear();
        EXPECT_EQ(c.call(), c.status) << c.what;
        Lines writes;
        // Keeps the SPI writes. The loopback setter also touches the baseband register, which the
        // tap records as "R" and "W" lines and another test checks.
        for (const std::string &l : tap.take())
            if (l[0] == 'S')
                writes.push_back(l);
        EXPECT_EQ(writes, c.writes) << c.what;
        std::vector<int> after = shadow();
        // Turns the old copy into the expected shadow by applying the expected writes to it. For
        // "S 1307" the register is 0x13, or 19, and the value 7. A refused case has no writes, so
        // the copy stays as it was and the final comparison demands an unchanged shadow.
        for (const std::string &w : c.writes) {
            int reg = std::stoi(w.substr(2, 2), nullptr, 16), value = std::stoi(w.substr(4, 2), nullptr, 16);
            EXPECT_EQ(chip(unsigned(reg)), value) << c.what << ": chip register " << reg;
            if (reg != 0)  // a soft reset is not kept
                before[size_t(reg)] = value;
        }
        EXPECT_EQ(after, before) << c.what << ": the shadow holds what was sent, nothing else";
    }
}

// Several calls also carry a second bad argument, such as transmit filter 9, loopback mode 7, P 1
// or register 99. Getting the device code back from them proves that the device is checked first.
TEST_F(Transceiver, AnotherDeviceIsRefusedBeforeAnything)
{
    std::vector<int> before = shadow();
    const std::function<int()> calls[] = {
        [] { return RFIC_API_SetSoftReset(1); },
        [] { return RFIC_API_SetKeys(1, 1, 2); },
        [] { return RFIC_API_SetTxLowPower(1, 1); },
        [] { return RFIC_API_SetRxTxSynthPower(1, 1, 2); },
        [] { return RFIC_API_SetTxLowLpf(1, 9, 0); },
        [] { return RFIC_API_SetLoopBack(1, 7, 0, 0); },
        [] { return RFIC_API_SetSynthBand(1, 5, 0); },
        [] { return RFIC_API_SetSynthP(1, RF, 1); },
        [] { return RFIC_API_SetSynthLockDetect(1, 0); },
        [] { return RFIC_API_WriteRegister(1, 99, 0); },
        [] { return RFIC_API_SetRficScanModeEnable(1); },
        [] { return RFIC_API_PostScanModeReloadRficRegisters(1); },
        [] { return RFIC_API_InitShadow(1); },
    };
    for (size_t i = 0; i < std::size(calls); i++)
        EXPECT_EQ(calls[i](), RFIC_INVALID_DEVICE) << "case " << i;
    // Covers both paths at once: no SPI write and no access to the common block.
    EXPECT_EQ(tap.take(), Lines{});
    EXPECT_EQ(shadow(), before);
    // A refused read gives 0, which a caller can't tell from a register that holds 0. Register 1
    // is used because its default isn't zero, as the last check shows, so the 0 here can't be its
    // real content.
    EXPECT_EQ(RFIC_API_ReadShadowRegister(1, 1), 0);
    EXPECT_EQ(RFIC_API_ReadShadowRegister(0, 41), 0);
    EXPECT_EQ(RFIC_API_ReadShadowRegister(0, 1), 0x19);  // from the default image
}

// A setter of two registers doesn't stop at the first failure. R 300 is 0x12c, so 01 goes to
// register 0x16 and 2c to 0x15, and both attempts are in the tap's list though both fail.
TEST_F(Transceiver, AFailingSpiWriteIsAnSpiErrorAndTheOtherRegisterStillGoes)
{
    int chip_before = chip(24);
    ASSERT_EQ(hw_sim_node_failing(root, SPI, true), 0);
    size_t mark = test_unit_log_mark();
    EXPECT_EQ(RFIC_API_SetTxLowPower(0, 9), RFIC_SPI_ERROR);
    EXPECT_EQ(RFIC_API_SetSynthR(0, RF, 300), RFIC_SPI_ERROR);
    EXPECT_EQ(tap.take(), (Lines{"S 1809 failed", "S 1601 failed", "S 152c failed"}));
    EXPECT_EQ(RFIC_API_ReadShadowRegister(0, 24), 9);  // the shadow has the setting, the chip not
    EXPECT_EQ(chip(24), chip_before);
    // The message is two bytes long, the register and its value.
    EXPECT_NE(test_unit_log_since(mark).find("rficRegWrite() ERROR: len=2"), std::string::npos);
    // The scan clock and the reload report an SPI failure as -1, unlike the setters, which give
    // RFIC_SPI_ERROR.
    EXPECT_EQ(RFIC_API_SendScanModeClk(0, 31), -1);
    EXPECT_EQ(RFIC_API_PostScanModeReloadRficRegisters(0), -1);
    ASSERT_EQ(hw_sim_node_failing(root, SPI, false), 0);
    // The reload sends the shadow to the chip, so the setting lost above arrives now without the
    // setter being called again.
    EXPECT_EQ(RFIC_API_PostScanModeReloadRficRegisters(0), 0);
    EXPECT_EQ(chip(24), 9);
}

// Registers 0 and 38 hold bits that must not be replayed by a later reload: the reset, and scan
// mode in bit 0 of register 38. The chip gets the value as given, while the shadow keeps 0 for
// register 0 and 0x72 for the 0x73 sent to register 38.
TEST_F(Transceiver, WritingARegisterByHandLeavesNoResetOrScanModeInTheShadow)
{
    EXPECT_EQ(RFIC_API_WriteRegister(0, 0, 1), RFIC_OK);
    EXPECT_EQ(RFIC_API_WriteRegister(0, 38, 0x73), RFIC_OK);
    EXPECT_EQ(chip(0), 1);
    EXPECT_EQ(chip(38), 0x73);
    EXPECT_EQ(RFIC_API_ReadShadowRegister(0, 0), 0);
    EXPECT_EQ(RFIC_API_ReadShadowRegister(0, 38), 0x72);
    // Scan mode is switched on from the shadow, which keeps it off.
    tap.clear();
    EXPECT_EQ(RFIC_API_SetRficScanModeEnable(0), RFIC_OK);
    // The value sent is 0x71, not 0x73, so bit 1 of the shadow's 0x72 isn't carried into it.
    EXPECT_EQ(tap.take(), Lines{"S 2671"});
    EXPECT_EQ(RFIC_API_ReadShadowRegister(0, 38), 0x72);
}

TEST_F(Transceiver, TheBasebandSideIsTheCommonBlock)
{
    // The upper bits are set beforehand to show that loopback changes bit 1 alone: 0xF0 becomes
    // 0xF2 and goes back to 0xF0.
    poke(394, 0xF0);
    EXPECT_EQ(RFIC_API_SetLoopBack(0, 1, 0, 0), RFIC_OK);
    EXPECT_EQ(common(394), 0xF2);
    EXPECT_EQ(RFIC_API_GetBcLoopBackStatus(0), 1);
    EXPECT_EQ(RFIC_API_SetLoopBack(0, 0, 0, 0), RFIC_OK);
    EXPECT_EQ(common(394), 0xF0);
    EXPECT_EQ(RFIC_API_GetBcLoopBackStatus(0), 0);
    EXPECT_EQ(chip(37), 0);
    tap.clear();
    EXPECT_EQ(RFIC_API_SetBcLoopBack(0, 1), 0);
    // Loopback reads the register before writing it, which is how the other bits survive.
    EXPECT_EQ(tap.take(), (Lines{"R common 394", "W common 394=0xf2"}));
    // Scan mode replaces the whole register, the loopback bit with it.
    EXPECT_EQ(RFIC_API_SetBcScanModeEnable(0, 5), RFIC_OK);
    // An enable of 5 is stored as 1, and the 0xF2 that was there is gone.
    EXPECT_EQ(common(394), 0x01);
    EXPECT_EQ(RFIC_API_SetBcScanModeEnable(0, 0), RFIC_OK);
    EXPECT_EQ(common(394), 0x00);

    // Lock is bit 6 and unlock is bit 7, each reported on its own. 0xC0 gives both at once, so one
    // can't be derived from the other, and 0x3F shows that the lower bits don't count.
    struct Lock {
        uint16_t reg;
        int locked, unlocked;
    } locks[] = {{0x40, 1, 0}, {0x80, 0, 1}, {0xC0, 1, 1}, {0x3F, 0, 0}};
    for (const Lock &l : locks) {
        poke(352, l.reg);
        EXPECT_EQ(RFIC_API_GetSynthLockStatus(0), l.locked) << l.reg;
        EXPECT_EQ(RFIC_API_GetIfUnlockBit(), l.unlocked) << l.reg;
    }

    EXPECT_EQ(RFIC_API_SetIfFrequency(0, RF, 350000), RFIC_OK);
    EXPECT_EQ(RFIC_API_SetIfFrequency(0, RXTX, 140000), RFIC_OK);
    // 350000 is stored as 35000, which fits 16 bits where the full number wouldn't. The RXTX side
    // is coded differently, 140000 becoming 15000, and the getter undoes each coding.
    EXPECT_EQ(common(16), 35000);
    EXPECT_EQ(common(18), 15000);
    EXPECT_EQ(RFIC_API_GetIfFrequency(0, RF), 350000);
    EXPECT_EQ(RFIC_API_GetIfFrequency(0, RXTX), 140000);
    tap.clear();
    EXPECT_EQ(RFIC_API_SetIfFrequency(0, 2, 140000), RFIC_INVALID_SYNTH);
    // The getter returns its error code in place of a frequency, so a caller has to tell the two
    // apart.
    EXPECT_EQ(RFIC_API_GetIfFrequency(0, -1), RFIC_INVALID_SYNTH);
    EXPECT_EQ(tap.take(), Lines{});
}

// The read-back the transceiver module runs: a setting whose write the chip never took shows
// as the one register where the capture and the shadow differ, and the reload mends it.
TEST_F(Transceiver, ScanModeReadBackFindsTheRegisterTheChipLost)
{
    // Brings the chip in line with the fresh shadow first. Otherwise registers left by earlier
    // tests would show up as differences too.
    ASSERT_EQ(RFIC_API_PostScanModeReloadRficRegisters(0), 0);
    ASSERT_EQ(hw_sim_node_failing(root, SPI, true), 0);
    // The shadow takes band 20 in register 16 while the chip keeps its old value, 0.
    ASSERT_EQ(RFIC_API_SetSynthBand(0, RF, 20), RFIC_SPI_ERROR);
    ASSERT_EQ(hw_sim_node_failing(root, SPI, false), 0);
    tap.clear();

    // The order matters. Both sides enter scan mode, then 31 zero bytes clock the chip's registers
    // out to the baseband. The baseband leaves scan mode before the reload so that the chip takes
    // the register writes, and the reload also ends the chip's scan mode, since the shadow holds
    // register 38 with that bit off. The captured values are fetched last.
    ASSERT_EQ(RFIC_API_SetBcScanModeEnable(0, 1), RFIC_OK);
    ASSERT_EQ(RFIC_API_SetRficScanModeEnable(0), RFIC_OK);
    ASSERT_EQ(RFIC_API_SendScanModeClk(0, 31), 0);
    ASSERT_EQ(RFIC_API_SetBcScanModeEnable(0, 0), RFIC_OK);
    ASSERT_EQ(RFIC_API_PostScanModeReloadRficRegisters(0), 0);
    ASSERT_EQ(RFIC_API_GetScanModeRegFromBc(0), RFIC_OK);
    Lines lines = tap.take();
    // Four lines of scan sequence, 40 reload writes and 40 capture reads. It is an ASSERT because
    // the checks below index into the list.
    ASSERT_GE(lines.size(), 4u + 40 + 40);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4),
              (Lines{"W common 394=0x1", "S 2671", "S " + std::string(62, '0'), "W common 394=0x0"}));
    EXPECT_EQ(lines[4], "S 0119");  // the reload: registers 1..40 in order
    // Register 40 is the last one reloaded: index 4 + 39.
    EXPECT_EQ(lines[43], "S 28a5");
    EXPECT_EQ(lines[44], "R common 353");
    EXPECT_EQ(lines.back(), "R common 392");

    // Starts at 1 because register 0 is outside the capture, as it is outside the reload.
    std::vector<int> differ;
    for (int r = 1; r < RFIC_NUM_REGS; r++)
        if (RFIC_API_ReadScanModeRegister(0, r) != RFIC_API_ReadShadowRegister(0, r))
            differ.push_back(r);
    // Register 38 was captured in scan mode; 16 never reached the chip.
    EXPECT_EQ(differ, (std::vector<int>{16, 38}));
    // Still the value from before the reload, although the chip already holds 20 by now. The
    // capture stays as it was clocked out, so reloading first doesn't hide the loss.
    EXPECT_EQ(RFIC_API_ReadScanModeRegister(0, 16), 0);
    EXPECT_EQ(RFIC_API_ReadScanModeRegister(0, 0), 0);
    EXPECT_EQ(RFIC_API_ReadScanModeRegister(0, 41), 0);
    EXPECT_EQ(chip(16), 20);  // mended by the reload
    // The reload replaced the 0x71 of scan mode with the shadow's 0x70.
    EXPECT_EQ(chip(38), 0x70);
}

TEST(TransceiverCodes, EveryStatusHasItsText)
{
    // Codes start at -1, so the text of a code is at index code + 1. A new code needs its text
    // here, a higher loop bound below and a new first unknown code after it.
    const char *const texts[] = {"RFIC ERROR",
                                 "RFIC OK",
                                 "Invalid RFIC Device Index",
                                 "Invalid RFIC Tx Bandwidth Setting",
                                 "Invalid RFIC Rx Bandwidth Setting",
                                 "Invalid RFIC Loopback mode",
                                 "Invalid RFIC Synthesizer selection",
                                 "Invalid RFIC ALC Setting",
                                 "RFIC VCO Setting out of range",
                                 "RFIC VCO RF Band Setting out of range",
                                 "RFIC VCO RXTX Band Setting out of range",
                                 "Invalid RFIC Synth Counter P Value",
                                 "Invalid RFIC Synth Counter S1 Value",
                                 "Invalid RFIC Synth Counter S2 Value",
                                 "Invalid RFIC Synth Counter R Value",
                                 "Invalid LD Pin mode",
                                 "Invalid RFIC Address ",
                                 "RFIC SPI Error",
                                 "Invalid Tx IF Frequency",
                                 "Invalid Rx IF Frequency",
                                 "Attempted to rewrite the same frequency to the RFIC"};
    for (int code = -1; code <= 19; code++)
        EXPECT_STREQ(RFIC_API_GetErrorString(code), texts[code + 1]) << code;
    // One code past each end of the table, where a lookup without a range check would read outside
    // it.
    EXPECT_STREQ(RFIC_API_GetErrorString(20), "UNKNOWN RFIC ERROR");
    EXPECT_STREQ(RFIC_API_GetErrorString(-2), "UNKNOWN RFIC ERROR");
}

// The switch belongs to the process, not to a fixture. The first check relies on it being off, and
// the test turns it off again so that later tests aren't traced.
TEST(TransceiverTrace, GoesToTheTransceiversInstanceOnlyWhenSwitchedOn)
{
    EXPECT_EQ(RFIC_API_DebugPrint("x %d %d %d %d\n", 1, 2, 3, 4), 0);
    RFIC_HOST_SetDebug(1);
    // Marked after switching on, so the search below sees just what the second call logged.
    size_t mark = test_unit_log_mark();
    // No "/radio/rfic" in this process: the line has nowhere to go.
    EXPECT_EQ(RFIC_API_DebugPrint("x %d %d %d %d\n", 1, 2, 3, 4), -1);
    EXPECT_NE(test_unit_log_since(mark).find("(DM_EntityFind(ENTITY_RFIC_PATH, &id)) in ../RFIC"), std::string::npos);
    RFIC_HOST_SetDebug(0);
}

}  // namespace
