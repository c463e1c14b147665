// RDI from the SDH line toward the backplane, on the STM-1 board's simulator: a VC armed by
// the trail hook gets the force-RDI bit on its trail's time slot at the compute's refresh;
// an unarmed VC gets nothing. (The TDM trails, which arm VCs on a unit, are another piece.)
#include "STM1/STM1.h"
#include "STM1/stm1_internal.h"
#include "hw/eth_board.h"
#include "hw/hw_api_stm.h"

#include <gtest/gtest.h>

namespace {

class Stm1Rdi : public EthBoardTest {
protected:
    void SetUp() override
    {
        EthBoardTest::SetUp();
        stm1::st.tdm_type = stm1::TDM_E1;
        stm1::st.links = 21;
        stm1::st.vcs = 63;
        for (auto &ts : stm1::st.vc_to_ts)
            ts = -1;
        for (auto &w : stm1::st.rdi_prev_fpga)
            w = 0;
    }
    // Bit 9 of the VC's VTMPR status register link + 117: RDI received on the line.
    void rdi_on_line(int block, int link, bool on)
    {
        set("mapper", 0x40000u + uint32_t(block) * 0x10000u + uint32_t(link) + 117, on ? 0x200 : 0);
    }
    void refresh()
    {
        uint16_t status[6] = {}, latch[6] = {};
        ASSERT_EQ(stm1::HW_API_STM_GetRDIData(status, latch), 0);
        EXPECT_EQ(stm1::STM1_setRDIinFPGA(status, latch, 1), 0);
    }
};

TEST_F(Stm1Rdi, AnArmedVcForcesRdiOnItsTimeSlotAndAnUnarmedOneDoesNot)
{
    // VC 5 is block 1 link 2, VC 7 block 0 link 3 (E1 order).
    ASSERT_EQ(STM1_Handle_RDI_interrupts(5, 0, 0, 12), 0);
    EXPECT_EQ(get("mapper", 0x50000 + 2 + 59) & 0xFFFF, 0xFDFFu);  // its RDI interrupt open in the mapper
    rdi_on_line(1, 2, true);
    rdi_on_line(0, 3, true);
    refresh();
    EXPECT_EQ(get("lut6", 12) & HW_API_STM_FORCE_RDI, uint32_t(HW_API_STM_FORCE_RDI));
    for (uint32_t line = 0; line < 180; line++) {
        if (line != 12) {
            EXPECT_EQ(get("lut6", line), 0u) << line;
        }
    }

    // The RDI goes; then the VC is disarmed and a new RDI stays off the backplane.
    rdi_on_line(1, 2, false);
    refresh();
    EXPECT_EQ(get("lut6", 12) & HW_API_STM_FORCE_RDI, 0u);
    ASSERT_EQ(STM1_Handle_RDI_interrupts(5, 0, 1, 12), 0);
    EXPECT_EQ(get("mapper", 0x50000 + 2 + 59) & 0xFFFF, 0xFFFFu);
    rdi_on_line(1, 2, true);
    refresh();
    EXPECT_EQ(get("lut6", 12) & HW_API_STM_FORCE_RDI, 0u);
    EXPECT_EQ(STM1_Handle_RDI_interrupts(0, 0, 0, 12), -1);
}

}  // namespace

namespace {

// A reserved trail (no hardware activation) touches nothing, board or not.
TEST_F(Stm1Rdi, TrailHooksOfAReservedTrailSendNothing)
{
    rx();
    EXPECT_EQ(STM1_SetStmToLvds(12, 5, 128, 0, 0, 0, 0), 0);
    EXPECT_EQ(STM1_SetLvdsToStm(12, 5, 128, 0, 0, 0, 0), 0);
    EXPECT_EQ(STM1_set_trail_id(5, "TRAIL", 0), 0);
    EXPECT_TRUE(rx().empty());
    EXPECT_EQ(stm1::st.mapping_status[4], 0);
}

}  // namespace
