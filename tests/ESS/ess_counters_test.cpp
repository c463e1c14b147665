// The ESS counter latches and readers against the simulated window: each reader's register
// pair, the latch written before the reads, and the one mutex that keeps two readers'
// latch-and-read sequences apart.
#include "ESS/ESS.h"

#include "hw/hw_api.h"
#include "hw/hw_sim.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Fixture for tests that compare the window's cycle log with an expected list. SetUp empties the
// log, a test drives the API, then cycles() returns what was logged and ess() gives the value a
// register is left with.
class EssCounters : public ::testing::Test {
protected:
    const std::string &root = unit_root();

    void SetUp() override { ASSERT_EQ(hw_sim_ess_log_clear(root), 0); }
    std::vector<std::string> cycles() const
    {
        std::vector<std::string> lines;
        std::istringstream in(test_read_file(root + HW_SIM_ESS_LOG));
        // getline drops the newline, so a line compares equal to the text cycle() builds.
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    uint32_t ess(uint32_t address) const
    {
        uint32_t v = 0;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; a failed get is reported and v stays 0 unless the call wrote it.
        EXPECT_EQ(hw_sim_ess_get(root, address, &v), 0);
        return v;
    }
};

// Builds one line in the log's format, W or R and then two zero-padded hex words: 23 characters
// and the terminator, which fit the 32-byte buffer.
std::string cycle(char kind, uint32_t address, uint32_t value)
{
    char line[32];
    std::snprintf(line, sizeof line, "%c 0x%08X 0x%08X", kind, address, value);
    return line;
}

}  // namespace

// The high word at the lower address, the low word after it; the 64-bit counter parameters
// take them as two words of the process, high first.
TEST_F(EssCounters, EachReaderTakesItsHighThenItsLowRegister)
{
    // Only the high register is listed; the loop takes the low one at high + 4, so 0x200000C0
    // pairs with 0x200000C4.
    const struct {
        const char *name;
        int (*read)(uint8_t *);
        uint32_t high;
    } readers[] = {
        {"GFP TX frames", HW_API_ESS_GFP_Get_Tx_Frames_Count, 0x200000C0},
        {"GFP TX bytes in", HW_API_ESS_GFP_Get_Tx_Bytes_In_Count, 0x200000C8},
        {"GFP TX bytes out", HW_API_ESS_GFP_Get_Tx_Bytes_Out_Count, 0x200000D0},
        {"GFP TX idle bytes", HW_API_ESS_GFP_Get_Tx_Idle_Bytes_Out_Count, 0x200000D8},
        {"GFP RX bytes", HW_API_ESS_GFP_Get_Rx_Bytes_Out_Count, 0x20000168},
        {"GFP RX frames", HW_API_ESS_GFP_Get_Rx_Frames, 0x20000160},
        {"PTP TX frames", HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Frames, 0x20000100},
        {"PTP TX bytes", HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Bytes, 0x20000108},
        {"PTP TX dropped frames", HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Dropped_Frames, 0x20000120},
        {"PTP TX dropped bytes", HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Dropped_Bytes, 0x20000128},
        {"PTP RX frames", HW_API_ESS_PTP_OPT_TRANSPORT_Get_Rx_Frames, 0x20000180},
        {"PTP RX bytes", HW_API_ESS_PTP_OPT_TRANSPORT_Get_Rx_Bytes, 0x20000188},
        {"cut-through TX frames", HW_API_ESS_Get_CUT_THRU_Tx_Frames, 0x20000140},
        {"cut-through TX bytes", HW_API_ESS_Get_CUT_THRU_Tx_Bytes, 0x20000148},
        {"cut-through RX frames", HW_API_ESS_Get_CUT_THRU_Rx_Frames, 0x200001A0},
        {"cut-through RX bytes", HW_API_ESS_Get_CUT_THRU_Rx_Bytes, 0x200001A8},
    };
    uint32_t n = 0;
    for (const auto &r : readers) {
        // n makes each row's values unique: the first reader expects 0x01000001 and 0xA0000001,
        // the second 0x01000002 and 0xA0000002. Swapped words or a neighbour's register therefore
        // show up as a mismatch.
        n++;
        ASSERT_EQ(hw_sim_ess_set(root, r.high, 0x01000000 + n), 0);
        ASSERT_EQ(hw_sim_ess_set(root, r.high + 4, 0xA0000000 + n), 0);
        // Cleared after the registers are set, so that the log compared below starts at the latch.
        ASSERT_EQ(hw_sim_ess_log_clear(root), 0);
        ASSERT_EQ(HW_API_ESS_Lock_Generic_Counters(), 0) << r.name;
        uint32_t words[2] = {};
        EXPECT_EQ(r.read(reinterpret_cast<uint8_t *>(words)), 0) << r.name;
        ASSERT_EQ(HW_API_ESS_Unlock_Generic_Counters(), 0) << r.name;
        EXPECT_EQ(words[0], 0x01000000 + n) << r.name;
        EXPECT_EQ(words[1], 0xA0000000 + n) << r.name;
        // Exactly three cycles: the unlock after the reads must add none.
        EXPECT_EQ(cycles(), (std::vector<std::string>{cycle('W', 0x200000A4, 1), cycle('R', r.high, 0x01000000 + n),
                                                       cycle('R', r.high + 4, 0xA0000000 + n)}))
            << r.name;
    }
    // The generic latch is never written back to 0; the debug latch is, at its release.
    EXPECT_EQ(ess(0x200000A4), 1u);
    ASSERT_EQ(hw_sim_ess_log_clear(root), 0);
    ASSERT_EQ(HW_API_ESS_Lock_QUEUE_Debug_Counters(), 0);
    ASSERT_EQ(HW_API_ESS_UnLock_QUEUE_Debug_Counters(), 0);
    ASSERT_EQ(HW_API_ESS_Lock_Debug_Stat(), 0);
    ASSERT_EQ(HW_API_ESS_Unlock_Debug_Stat(), 0);
    // Four calls, three writes to one register: the queue pair writes 1 and then 0, the Debug_Stat
    // pair only its 1.
    EXPECT_EQ(cycles(), (std::vector<std::string>{cycle('W', 0x20000094, 1), cycle('W', 0x20000094, 0),
                                                  cycle('W', 0x20000094, 1)}));
}

// Two threads reading the GFP counters at once run one after the other: every latch is
// followed by the two reads of the same counter before the next latch.
TEST_F(EssCounters, ConcurrentReadersEachSeeTheirOwnSnapshot)
{
    // The high words 0x11 and 0x22 tell the two counters apart in the log; both low words are 0.
    for (auto [address, value] : {std::pair{0x200000C8u, 0x11u}, {0x200000CCu, 0u}, {0x200000D8u, 0x22u}, {0x200000DCu, 0u}})
        ASSERT_EQ(hw_sim_ess_set(root, address, value), 0);
    ASSERT_EQ(hw_sim_ess_log_clear(root), 0);
    constexpr int ROUNDS = 40;
    // One slot per thread, so the counts need no lock; they are read only after both joins.
    std::vector<int> failed(2, 0);
    auto reader = [&](int t, int (*read)(uint8_t *)) {
        for (int i = 0; i < ROUNDS; i++) {
            uint32_t words[2] = {};
            if (HW_API_ESS_Lock_Generic_Counters() != 0) {
                failed[size_t(t)]++;
                // Without the lock there is nothing to release, so the round skips both the read
                // and the unlock.
                continue;
            }
            if (read(reinterpret_cast<uint8_t *>(words)) != 0)
                failed[size_t(t)]++;
            // Runs even when the read failed; otherwise the other thread would wait for the mutex
            // for good.
            if (HW_API_ESS_Unlock_Generic_Counters() != 0)
                failed[size_t(t)]++;
        }
    };
    std::thread a(reader, 0, HW_API_ESS_GFP_Get_Tx_Bytes_In_Count);
    std::thread b(reader, 1, HW_API_ESS_GFP_Get_Tx_Idle_Bytes_Out_Count);
    a.join();
    b.join();
    EXPECT_EQ(failed, (std::vector<int>{0, 0}));
    std::vector<std::string> lines = cycles();
    // 2 threads * 40 rounds * 3 cycles = 240 lines. It must be an ASSERT, since the loop below
    // indexes i + 1 and i + 2.
    ASSERT_EQ(lines.size(), size_t(2 * ROUNDS * 3));
    for (size_t i = 0; i < lines.size(); i += 3) {
        EXPECT_EQ(lines[i], cycle('W', 0x200000A4, 1)) << i;
        // Either thread may come next, so the first read picks the counter. A line matching
        // neither falls to 0x200000D8 and fails the next check.
        uint32_t high = lines[i + 1] == cycle('R', 0x200000C8, 0x11) ? 0x200000C8 : 0x200000D8;
        EXPECT_EQ(lines[i + 1], cycle('R', high, high == 0x200000C8 ? 0x11 : 0x22)) << i;
        EXPECT_EQ(lines[i + 2], cycle('R', high + 4, 0)) << i;
    }
}
