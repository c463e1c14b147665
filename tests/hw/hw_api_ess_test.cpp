// The ESS window of the traffic manager's page 3: the exact register sequence of a write
// and a read cycle, the busy handshake against the simulated action register (held busy
// for a number of polls, stuck, or failing), each failure's result code, the cbus lock
// under concurrent cycles, and the ESS counters and FIFO monitors.
#include "hw/hw_api_ess.h"
#include "hw/hw_api.h"
#include "hw/hw_sim.h"
#include "hw/sim_tap.h"
#include "util/unit_root.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Simulator calls name the device by this path, while the tap's recorded lines call it tm_pages.
// Those lines add ":3" for page 3 and no suffix for page 0.
const char *const TM = "/dev/tm_p";
constexpr unsigned PAGE3 = 3;

// Gives each test open devices, an initialised cbus mutex and an empty tap. Tests arrange the
// board through the hw_sim_ calls, run the code under test, then compare both the recorded lines
// and the simulated register values.
class EssWindow : public testing::Test {
protected:
    const std::string &root = unit_root();
    SimTap &tap = SimTap::install();

    void SetUp() override
    {
        for (FPGA_DEVICE *d : {FPGA_DEV_ID_TM_P, FPGA_DEV_ID_COMMON})
            ASSERT_EQ(fpgaOpen(d), 0);
        ASSERT_EQ(HW_API_ESS_init_cbus_mutex(), ESS_OK);
        // Drops whatever the set-up itself recorded, so the first take() of a test holds only that
        // test's accesses.
        tap.clear();
    }
    void TearDown() override { hw_dev_set_backend(&hw_sim_backend); }
    // Passing 0 as f removes the fault again. A failed ASSERT returns from this helper only, so
    // the calling test carries on.
    void fault(uint32_t reg, uint16_t f) { ASSERT_EQ(hw_sim_reg_fault(root, TM, PAGE3, reg, f), 0); }
    // Uses EXPECT rather than ASSERT, because a gtest ASSERT can only stand in a function
    // returning void. The same holds for ess() below.
    uint16_t reg(unsigned page, uint32_t addr)
    {
        HW_SIM_REG r = {};
        EXPECT_EQ(hw_sim_reg_get(root, TM, page, addr, &r), 0);
        return r.value;
    }
    uint32_t ess(uint32_t addr)
    {
        uint32_t v = 0;
        EXPECT_EQ(hw_sim_ess_get(root, addr, &v), 0);
        return v;
    }
};

Lines repeat(const std::string &line, int n) { return Lines(size_t(n), line); }

Lines concat(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The address goes out most significant byte first, one byte per register: 0x20000028 becomes
// 0x20, 0x0, 0x0, 0x28 in registers 76 to 79. The tap prints values in lower-case hex without
// leading zeros.
const Lines address_0x20000028 = {"W tm_pages:3 76=0x20", "W tm_pages:3 77=0x0", "W tm_pages:3 78=0x0",
                                  "W tm_pages:3 79=0x28"};
const Lines data_0x76777777 = {"W tm_pages:3 80=0x76", "W tm_pages:3 81=0x77", "W tm_pages:3 82=0x77",
                               "W tm_pages:3 83=0x77"};
const Lines read_data = {"R tm_pages:3 84", "R tm_pages:3 85", "R tm_pages:3 86", "R tm_pages:3 87"};
// A recorded read carries no value, so a busy poll and an idle one look the same. Only the number
// of polls and the result code tell them apart.
const std::string poll = "R tm_pages:3 88";

// The expected order is one poll to see that the previous cycle has ended, the address, the data
// for a write, the action byte, then polls until the busy bit clears. The action is 0x80 for a
// write and 0xa0 for a read.
TEST_F(EssWindow, ACycleWritesAddressDataAndActionThenWaitsForTheBusyBit)
{
    ASSERT_EQ(HW_API_ESS_Write_Data_To_ESS_Register(0x20000028, 0x76777777), ESS_OK);
    // The cycle has ended by the first poll.
    EXPECT_EQ(tap.take(), concat({{poll}, address_0x20000028, data_0x76777777, {"W tm_pages:3 88=0x80", poll}}));
    EXPECT_EQ(ess(0x20000028), 0x76777777u);

    // Four different bytes, so that data registers joined in the wrong order would give another
    // value.
    ASSERT_EQ(hw_sim_ess_set(root, 0x10, 0x8899AABB), 0);
    // The hold counts from the write of the action register, so the poll before the cycle still
    // finds it idle. After the action, three polls see it busy and the fourth sees it clear, hence
    // repeat(poll, 4) below.
    ASSERT_EQ(hw_sim_reg_hold(root, TM, PAGE3, 88, 3), 0);
    uint32_t v = 0;
    ASSERT_EQ(HW_API_ESS_Read_Data_From_ESS_Register(0x10, &v), ESS_OK);
    EXPECT_EQ(v, 0x8899AABBu);
    EXPECT_EQ(tap.take(), concat({{poll},
                                  {"W tm_pages:3 76=0x0", "W tm_pages:3 77=0x0", "W tm_pages:3 78=0x0",
                                   "W tm_pages:3 79=0x10", "W tm_pages:3 88=0xa0"},
                                  repeat(poll, 4),
                                  read_data}));
}

TEST_F(EssWindow, EachFailingStepGivesItsCodeAndStopsTheCycle)
{
    auto write = [] { return HW_API_ESS_Write_Data_To_ESS_Register(0x20000028, 0x76777777); };
    auto read = [] {
        uint32_t v = 0;
        return HW_API_ESS_Read_Data_From_ESS_Register(0x20000028, &v);
    };
    // The common prefix of every case that gets past the first busy check with its address
    // accepted.
    const Lines start = concat({{poll}, address_0x20000028});
    // One way for the board to misbehave, with the code and the accesses it must lead to. Sticking
    // bit 0x80 makes the register busy before the cycle, so only five polls appear; a hold acts
    // after the action is written. Five polls are the limit: a hold of 4 ends on the fifth and
    // succeeds, a hold of 5 gives ESS_ERR_NOT_CLEARED.
    struct Case {
        const char *what;
        std::function<void()> board;  // what the board does before the call
        std::function<int()> call;
        int code;
        // The refused access is itself recorded, as the last line. With register 78 failing, the
        // list ends at 78 and register 79 is not tried.
        Lines lines;
    } cases[] = {
        {"previous cycle still running", [&] { ASSERT_EQ(hw_sim_reg_stick(root, TM, PAGE3, 88, 0x80, 0x80), 0); },
         write, ESS_ERR_BUSY_BEFORE, repeat(poll, 5)},
        {"cycle never ends", [&] { ASSERT_EQ(hw_sim_reg_hold(root, TM, PAGE3, 88, HW_SIM_HOLD_FOREVER), 0); }, write,
         ESS_ERR_NOT_CLEARED, concat({start, data_0x76777777, {"W tm_pages:3 88=0x80"}, repeat(poll, 5)})},
        {"read cycle never ends", [&] { ASSERT_EQ(hw_sim_reg_hold(root, TM, PAGE3, 88, HW_SIM_HOLD_FOREVER), 0); },
         read, ESS_ERR_NOT_CLEARED, concat({start, {"W tm_pages:3 88=0xa0"}, repeat(poll, 5)})},
        {"busy for four polls ends on the fifth", [&] { ASSERT_EQ(hw_sim_reg_hold(root, TM, PAGE3, 88, 4), 0); }, write,
         ESS_OK, concat({start, data_0x76777777, {"W tm_pages:3 88=0x80"}, repeat(poll, 5)})},
        {"busy for five polls", [&] { ASSERT_EQ(hw_sim_reg_hold(root, TM, PAGE3, 88, 5), 0); }, write,
         ESS_ERR_NOT_CLEARED, concat({start, data_0x76777777, {"W tm_pages:3 88=0x80"}, repeat(poll, 5)})},
        {"action register unreadable", [&] { fault(88, HW_SIM_FAIL_READ); }, write, ESS_ERR_ACTION_READ, {poll}},
        {"address register refuses", [&] { fault(78, HW_SIM_FAIL_WRITE); }, write, ESS_ERR_ADDRESS_WRITE,
         {poll, "W tm_pages:3 76=0x20", "W tm_pages:3 77=0x0", "W tm_pages:3 78=0x0"}},
        {"write data register refuses", [&] { fault(81, HW_SIM_FAIL_WRITE); }, write, ESS_ERR_WRITE_DATA,
         concat({start, {"W tm_pages:3 80=0x76", "W tm_pages:3 81=0x77"}})},
        {"action register refuses", [&] { fault(88, HW_SIM_FAIL_WRITE); }, write, ESS_ERR_ACTION_WRITE,
         concat({start, data_0x76777777, {"W tm_pages:3 88=0x80"}})},
        {"the ESS register fails its cycle", [&] { ASSERT_EQ(hw_sim_ess_fault(root, 0x20000028, HW_SIM_FAIL_WRITE), 0); },
         write, ESS_ERR_ACTION_WRITE, concat({start, data_0x76777777, {"W tm_pages:3 88=0x80"}})},
        {"read data register unreadable", [&] { fault(86, HW_SIM_FAIL_READ); }, read, ESS_ERR_READ_DATA,
         concat({start, {"W tm_pages:3 88=0xa0", poll, "R tm_pages:3 84", "R tm_pages:3 85", "R tm_pages:3 86"}})},
    };
    for (const Case &c : cases) {
        // Differs from the value the write cases send, so the check after the call shows whether
        // the write arrived.
        ASSERT_EQ(hw_sim_ess_set(root, 0x20000028, 0x11111111), 0);
        c.board();
        tap.clear();
        // EXPECT lets the loop go on after a mismatch, so the clean-up below still runs and the
        // later cases start from a good board.
        EXPECT_EQ(c.call(), c.code) << c.what;
        EXPECT_EQ(tap.take(), c.lines) << c.what;
        // The ESS register changes only when a write cycle was started.
        bool started = std::find(c.lines.begin(), c.lines.end(), "W tm_pages:3 88=0x80") != c.lines.end();
        // A refused action is also recorded, so finding its line is not enough and
        // ESS_ERR_ACTION_WRITE is excluded. A write that ends in ESS_ERR_NOT_CLEARED did start,
        // and its data is expected in the ESS register despite the error. Read cases use 0xa0, so
        // they count as not started.
        EXPECT_EQ(ess(0x20000028), started && c.code != ESS_ERR_ACTION_WRITE ? 0x76777777u : 0x11111111u) << c.what;
        // The board gives the window back.
        ASSERT_EQ(hw_sim_reg_stick(root, TM, PAGE3, 88, 0, 0), 0);
        ASSERT_EQ(hw_sim_reg_hold(root, TM, PAGE3, 88, 0), 0);
        // Clears a busy bit left by a cycle that never ended; the next case would otherwise fail
        // its first check.
        ASSERT_EQ(hw_sim_reg_set(root, TM, PAGE3, 88, 0, 0xFF), 0);
        // These are the registers the cases above put faults on. A new case that faults another
        // one must add it here, or the fault carries over into the next case.
        for (uint32_t r : {78u, 81u, 86u, 88u})
            fault(r, 0);
        ASSERT_EQ(hw_sim_ess_fault(root, 0x20000028, 0), 0);
    }
    EXPECT_EQ(HW_API_ESS_Read_Data_From_ESS_Register(1, nullptr), ESS_ERR_GENERAL);
}

// The codes are written as numbers, so renumbering the constants would show up here. 12, 13 and -1
// all give the same general text.
TEST(EssCodes, EveryCodeHasItsTextAndOthersTheGeneralOne)
{
    struct Case {
        int code;
        const char *text;
    } cases[] = {
        {0, "ESS No Error"},
        {1, "Failed to Initiate ESS CBUS Mutex"},
        {2, "Failed to Read from ESS-ACTION-REGISTER"},
        {3, "Failed to Write to ESS-ACTION-REGISTER"},
        {4, "Failed to Read from ESS-ADDRESS-REGISTER"},
        {5, "Failed to Write to ESS-ADDRESS-REGISTER"},
        {6, "Failed to Read from ESS-READ-REGISTER"},
        {7, "Failed to Write from ESS-WRITE-REGISTER"},
        {8, "Failed to Lock ESS-CBUS-MUTEX"},
        {9, "Failed to Unlock ESS-CBUS-MUTEX"},
        {10, "ESS-ACTION-REGISTER FAILED TO CLEAR"},
        {11, "ESS-ACTION-REGISTER DIDN'T CLEAR FROM LAST TIME"},
        {12, "ESS General FPGA Error"},
        {13, "ESS General FPGA Error"},
        {-1, "ESS General FPGA Error"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(HW_API_ESS_get_error_in_string(c.code), c.text) << c.code;
}

// Cycles from several threads share one window: without the lock one thread's address
// would meet another's data.
TEST_F(EssWindow, ConcurrentCyclesEachReachTheirOwnRegister)
{
    // Switched off before the first thread starts and on again after the last join, so no thread
    // runs while the flag changes. The test judges by values, not by recorded lines.
    tap.on = false;
    constexpr int THREADS = 6, ROUNDS = 15;
    std::vector<std::thread> threads;
    // One element per thread, so the threads can count without a lock of their own. The totals are
    // read only after the joins.
    std::vector<int> wrong(THREADS, 0);
    // t is captured by copy because the loop variable moves on while the thread runs.
    for (int t = 0; t < THREADS; t++)
        threads.emplace_back([&, t] {
            uint32_t addr = 0x20000000u + uint32_t(t) * 4;
            for (int i = 0; i < ROUNDS; i++) {
                // Thread and round are both in the value, so no two writes are alike: thread 2 in
                // round 3 writes 0x0200035A. Data from another thread or an earlier round
                // therefore cannot pass as the right answer.
                uint32_t value = uint32_t(t) << 24 | uint32_t(i) << 8 | 0x5A;
                uint32_t back = 0;
                if (HW_API_ESS_Write_Data_To_ESS_Register(addr, value) != ESS_OK ||
                    HW_API_ESS_Read_Data_From_ESS_Register(addr, &back) != ESS_OK || back != value)
                    wrong[size_t(t)]++;
            }
        });
    for (auto &t : threads)
        t.join();
    tap.on = true;
    for (int t = 0; t < THREADS; t++) {
        EXPECT_EQ(wrong[size_t(t)], 0) << "thread " << t;
        // Each register must keep its thread's last round, 14: thread 5 leaves 0x05000E5A at
        // 0x20000014.
        EXPECT_EQ(ess(0x20000000u + uint32_t(t) * 4), uint32_t(t) << 24 | uint32_t(ROUNDS - 1) << 8 | 0x5A);
    }
}

TEST_F(EssWindow, CountersPulseTheirBitThenReadTheirBytes)
{
    struct Pulse {
        const char *what;
        std::function<int()> call;
        uint16_t reg;
        uint8_t bit;
    } pulses[] = {
        {"ingress slave fill", HW_API_ESS_clear_ingress_slave_fifo_fill_level, 97, 0x20},
        {"ingress slave counter", HW_API_ESS_clear_ingress_slave_counter, 97, 0x10},
        {"ingress master fill", HW_API_ESS_clear_ingress_master_fifo_fill_level, 97, 0x04},
        {"ingress master counter", HW_API_ESS_clear_ingress_master_counter, 97, 0x02},
        {"egress slave fill", HW_API_ESS_clear_egress_slave_fifo_fill_level, 117, 0x20},
        {"egress slave counter", HW_API_ESS_clear_egress_slave_counter, 117, 0x10},
        {"egress master fill", HW_API_ESS_clear_egress_master_fifo_fill_level, 117, 0x04},
        {"egress master counter", HW_API_ESS_clear_egress_master_counter, 117, 0x02},
    };
    for (const Pulse &p : pulses) {
        // 0xC0 shares no bit with any pulse in the table, so it shows that a pulse leaves the
        // register's other bits alone.
        ASSERT_EQ(hw_sim_reg_set(root, TM, PAGE3, p.reg, 0xC0, 0xFF), 0);
        tap.clear();
        EXPECT_EQ(p.call(), 0) << p.what;
        std::string r = "tm_pages:3 " + std::to_string(p.reg);
        char set[8], cleared[8];
        std::snprintf(set, sizeof set, "0x%x", 0xC0 | p.bit);
        std::snprintf(cleared, sizeof cleared, "0x%x", 0xC0);
        // One read serves both writes. For bit 0x20 the lines are a read, a write of 0xe0 and a
        // write of 0xc0.
        EXPECT_EQ(tap.take(), (Lines{"R " + r, "W " + r + "=" + set, "W " + r + "=" + cleared})) << p.what;
        EXPECT_EQ(reg(PAGE3, p.reg), 0xC0) << p.what;
    }

    // Reading a counter first pulses its latch bit in pulse_reg, then fetches eight consecutive
    // registers starting at first.
    struct Counter {
        const char *what;
        std::function<int(uint8_t *)> call;
        uint16_t pulse_reg;
        uint8_t latch;
        uint16_t first;
    } counters[] = {
        {"ingress slave", HW_API_ESS_read_ingress_slave_counter, 97, 0x08, 100},
        {"ingress master", HW_API_ESS_read_ingress_master_counter, 97, 0x01, 109},
        {"egress slave", HW_API_ESS_read_egress_slave_counter, 117, 0x08, 120},
        {"egress master", HW_API_ESS_read_egress_master_counter, 117, 0x01, 129},
    };
    for (const Counter &c : counters) {
        for (int i = 0; i < 8; i++)
            ASSERT_EQ(hw_sim_reg_set(root, TM, PAGE3, c.first + i, uint16_t(0x10 + i), 0xFF), 0);
        tap.clear();
        uint8_t got[8] = {};
        EXPECT_EQ(c.call(got), 0) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(got, got + 8),
                  (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}))
            << c.what;
        Lines lines = tap.take();
        // The four lines are the read, the two writes of the latch pulse and one block read.
        // ASSERT is needed because the checks below index into the list.
        ASSERT_EQ(lines.size(), 4u) << c.what;
        EXPECT_EQ(lines[3], "RB tm_pages:3 " + std::to_string(c.first) + " 8") << c.what;
        // The pulse loop above left 0xC0 in registers 97 and 117, so setting the latch writes 0xc8
        // or 0xc1. This check depends on that loop having run first.
        EXPECT_EQ(lines[1].substr(lines[1].size() - 4), c.latch == 8 ? "0xc8" : "0xc1") << c.what;
    }

    struct Byte {
        std::function<int(uint8_t *)> call;
        uint16_t reg;
    } bytes[] = {
        {HW_API_ESS_read_ingress_fifo_stat, 98},       {HW_API_ESS_read_ingress_slave_max_fill_level, 99},
        {HW_API_ESS_read_ingress_master_max_fill_level, 108}, {HW_API_ESS_read_egress_fifo_stat, 118},
        {HW_API_ESS_read_egress_slave_max_fill_level, 119},   {HW_API_ESS_read_egress_master_max_fill_level, 128},
    };
    for (const Byte &b : bytes) {
        // Gives each register a value of its own, so reading a neighbour would be noticed:
        // register 98 (0x62) holds 0x38.
        ASSERT_EQ(hw_sim_reg_set(root, TM, PAGE3, b.reg, uint16_t(b.reg ^ 0x5A), 0xFF), 0);
        uint8_t v = 0;
        EXPECT_EQ(b.call(&v), 0) << b.reg;
        EXPECT_EQ(v, uint8_t(b.reg ^ 0x5A)) << b.reg;
        fault(b.reg, HW_SIM_FAIL_READ);
        EXPECT_EQ(b.call(&v), -1) << b.reg;
        fault(b.reg, 0);
    }

    // A latch pulse that fails reads no counter.
    fault(97, HW_SIM_FAIL_WRITE);
    tap.clear();
    uint8_t got[8] = {};
    EXPECT_EQ(HW_API_ESS_read_ingress_slave_counter(got), -1);
    // The refused write of 0xc8 is the last access: neither the write that ends the pulse nor the
    // block read follows.
    EXPECT_EQ(tap.take(), (Lines{"R tm_pages:3 97", "W tm_pages:3 97=0xc8"}));
    fault(97, 0);
}

TEST_F(EssWindow, QueueStrobeSchedulerAndRemoteVersion)
{
    ASSERT_EQ(hw_sim_reg_set(root, TM, PAGE3, 96, 0xF1, 0xFF), 0);
    EXPECT_EQ(HW_API_ESS_strobe_queue_config(), 0);
    // The strobe drives bit 0 low, then high, as value/mask writes. Starting from 0xF1, the
    // register ends unchanged because the mask spares the other bits.
    EXPECT_EQ(tap.take(), (Lines{"F tm_pages:3 96 0x0/0x1", "F tm_pages:3 96 0x1/0x1"}));
    EXPECT_EQ(reg(PAGE3, 96), 0xF1);

    // Registers 227 to 230 on page 0 get 0x11, 0x22, 0x33 and 0x44; checking the first and last
    // entries of prio fixes the order.
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(hw_sim_reg_set(root, TM, 0, 227 + i, uint16_t(0x11 * (i + 1)), 0xFF), 0);
    uint8_t prio[4] = {};
    EXPECT_EQ(HW_API_ESS_Read_SCHEDULER_QUEUE_TO_PRIORITY_Register(prio), 0);
    EXPECT_EQ(prio[0], 0x11);
    EXPECT_EQ(prio[3], 0x44);
    tap.clear();
    EXPECT_EQ(HW_API_ESS_reset_scheduler_priorities(), 0);
    EXPECT_EQ(tap.take(), (Lines{"W tm_pages 227=0x0", "W tm_pages 228=0x0", "W tm_pages 229=0x0",
                                 "W tm_pages 230=0xff"}));
    EXPECT_EQ(reg(0, 230), 0xFF);
    // A failing register does not stop the others.
    ASSERT_EQ(hw_sim_reg_fault(root, TM, 0, 228, HW_SIM_FAIL_WRITE), 0);
    EXPECT_EQ(HW_API_ESS_reset_scheduler_priorities(), -1);
    // All four writes are still recorded, the refused one included, although the call returns -1.
    EXPECT_EQ(tap.take().size(), 4u);
    ASSERT_EQ(hw_sim_reg_fault(root, TM, 0, 228, 0), 0);

    // 0xA7 must come back as 7, so the upper four bits are not part of the version.
    ASSERT_EQ(hw_sim_reg_set(root, "/dev/fpga", 0, 189, 0xA7, 0xFF), 0);
    uint8_t version = 0;
    EXPECT_EQ(HW_API_ESS_get_remote_radio_version(&version), 0);
    EXPECT_EQ(version, 7);
    ASSERT_EQ(hw_sim_reg_fault(root, "/dev/fpga", 0, 189, HW_SIM_FAIL_READ), 0);
    EXPECT_EQ(HW_API_ESS_get_remote_radio_version(&version), -1);
    // After a failed read the caller's byte still holds the 7 from the earlier call.
    EXPECT_EQ(version, 7);
}

}  // namespace
