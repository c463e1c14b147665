// The local cause register (what this unit tells the far end) between its two writers: the
// consecutive-action queue's reader, which sets and clears causes in it, and the bridge's
// one-second poll, which writes the register back when it matches the recorded byte. On
// the simulated FPGA of the test's root, without an engine.
#include "Bridge/ConsecutiveActions/ConsecutiveActions.h"
#include "Bridge/Bridge/bridge_internal.h"

#include "hw/hw_api_common.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

// The reader raising and clearing the radio's LOF over and over while the poll runs: the
// register and the recorded byte always agree, so the poll never finds a change (one would
// post a clear of a cause that stands), and the last raise survives.
TEST(BridgeCauseRegister, ThePollNeverUndoesTheReadersUpdate)
{
    ASSERT_EQ(HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_COMMON), 0);
    ASSERT_EQ(HW_API_COMMON_set_lcl_2_rmt_cause(0), 0);
    BRIDGE_set_status_byte(LOCAL_IDU, 0);

    std::atomic<bool> done{false};
    std::atomic<int> changes{0}, polls{0};
    std::thread poll([&] {
        while (!done.load()) {
            uint8_t last = 0, current = 0;
            if (bridge_local_cause_changed(&last, &current))
                ++changes;
            ++polls;
        }
    });
    for (int i = 0; i < 1500 || polls.load() < 200; ++i) {
        ASSERT_EQ(BRIDGE_update_lcl_2_rmt_cause(1, LCL2RMT_RADIO_LOF), 0);
        ASSERT_EQ(BRIDGE_update_lcl_2_rmt_cause(0, LCL2RMT_RADIO_LOF), 0);
    }
    ASSERT_EQ(BRIDGE_update_lcl_2_rmt_cause(1, LCL2RMT_RADIO_LOF), 0);
    done = true;
    poll.join();

    EXPECT_EQ(changes.load(), 0) << "of " << polls.load() << " polls";
    uint8_t cause = 0;
    ASSERT_EQ(HW_API_COMMON_get_lcl_2_rmt_cause(&cause), 0);
    EXPECT_EQ(cause, LCL2RMT_RADIO_LOF);
    EXPECT_EQ(BRIDGE_get_status_byte(LOCAL_IDU), LCL2RMT_RADIO_LOF);
}

}  // namespace
