// The simulated board under the seam: what its registers keep, stuck bits, failing
// registers and missing nodes, interrupt events, concurrent masked writes, and the
// sim-reg tool that operators and tests use on a unit.
#include "hw/hw_api.h"
#include "hw/hw_dev.h"
#include "hw/hw_sim.h"
#include "hw/sim_tool.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char *const MAIN = "/dev/fpga";

uint16_t reg(const char *node, unsigned unit, uint32_t addr)
{
    HW_SIM_REG r = {};
    EXPECT_EQ(hw_sim_reg_get(unit_root(), node, unit, addr, &r), 0);
    return r.value;
}

class SimBoard : public testing::Test {
protected:
    FPGA_DEVICE *framer = FPGA_DEV_ID_FRAMER, *xc = FPGA_DEV_ID_XC, *tm = FPGA_DEV_ID_TM_P;
    void SetUp() override
    {
        ASSERT_STREQ(hw_dev_backend()->name, "simulation");
        for (FPGA_DEVICE *d : {framer, xc, tm})
            ASSERT_EQ(fpgaOpen(d), 0);
    }
};

TEST_F(SimBoard, RegistersKeepWhatTheDriverWrote)
{
    uint8_t b = 0;
    uint16_t w = 0;
    ASSERT_EQ(fpgaWrite16(framer, 0, 5, 0xABCD), 0);
    EXPECT_EQ(reg(MAIN, 0, 0x25), 0xABCD);  // block base + register
    EXPECT_EQ(fpgaRead8(framer, 0, 5, &b), 0);
    EXPECT_EQ(b, 0xCD);
    ASSERT_EQ(fpgaWrite8(framer, 0, 5, 0x12), 0);  // an 8-bit register has no high byte
    EXPECT_EQ(reg(MAIN, 0, 0x25), 0x0012);
    ASSERT_EQ(fpgaWriteField8(framer, 0, 5, 0xF0, 0xA0), 0);
    EXPECT_EQ(fpgaRead16(framer, 0, 5, &w), 0);
    EXPECT_EQ(w, 0x00A2);
    ASSERT_EQ(fpgaWriteField16(xc, 0, 165, 0x0F00, 0x0300), 0);
    EXPECT_EQ(reg("/dev/fpga_xc", 0, 165), 0x0300);

    // Runs: bytes on the 8-bit node, words on the 16-bit cross-connect; units apart.
    const uint8_t bytes[3] = {0x11, 0x22, 0x33};
    const uint16_t words[2] = {0x1234, 0x5678};
    uint8_t bytes_back[3] = {};
    uint16_t words_back[2] = {};
    ASSERT_EQ(fpgaWriteBytes(tm, 3, 0x10, 3, bytes), 0);
    EXPECT_EQ(reg("/dev/tm_p", 3, 0x12), 0x33);
    EXPECT_EQ(reg("/dev/tm_p", 0, 0x12), 0x00);
    EXPECT_EQ(fpgaReadBytes(tm, 3, 0x10, 3, bytes_back), 0);
    EXPECT_EQ(std::string(bytes_back, bytes_back + 3), std::string(bytes, bytes + 3));
    ASSERT_EQ(fpgaWriteWords(xc, 0, 200, 2, words), 0);
    EXPECT_EQ(reg("/dev/fpga_xc", 0, 201), 0x5678);
    EXPECT_EQ(fpgaReadWords(xc, 0, 200, 2, words_back), 0);
    EXPECT_EQ(words_back[1], 0x5678);

    // Table entries sit at index x entry size; a masked write keeps the bits outside its mask.
    const uint8_t entry[4] = {0xAA, 0xBB, 0xCC, 0xDD}, data[2] = {0x0F, 0xF0}, mask[1] = {0x0F};
    uint8_t entry_back[4] = {};
    ASSERT_EQ(fpgaTableLoad(tm, 2, 5, entry, 4, 4, 8), 0);
    EXPECT_EQ(reg("/dev/tm_p", 2, 40), 0xAA);
    ASSERT_EQ(fpgaTableWrite(tm, 2, 5, data, 2, mask, 1, 8), 0);
    EXPECT_EQ(fpgaTableRead(tm, 2, 5, entry_back, 4, 4, 8), 0);
    EXPECT_EQ(std::vector<uint8_t>(entry_back, entry_back + 4), (std::vector<uint8_t>{0xAF, 0xF0, 0xCC, 0xDD}));

    // What the board sets, the driver reads.
    ASSERT_EQ(hw_sim_reg_set(unit_root(), MAIN, 0, 0x25, 0x0080, 0x0080), 0);
    EXPECT_EQ(fpgaRead8(framer, 0, 5, &b), 0);
    EXPECT_EQ(b, 0xA2);
}

// A unit's register file as other processes leave it, read through the driver's open node:
// grown by the tool past where the driver read before, emptied (a test clears a board),
// then grown again.
TEST_F(SimBoard, TheDriverReadsTheRegisterFileAsOthersLeftIt)
{
    const std::string block = std::string(xc->name) + ":6", file = unit_root() + "/sim/fpga/fpga_xc.6";
    uint16_t w = 0xFFFF;
    auto read = [&](uint16_t r) {
        w = 0xFFFF;
        EXPECT_EQ(fpgaRead16(xc, 6, r, &w), 0) << r;
        return w;
    };
    EXPECT_EQ(read(3000), 0);  // nothing there yet
    EXPECT_EQ(sim_reg({"set", block, "3000", "0x1234"}), "");
    EXPECT_EQ(read(3000), 0x1234);
    EXPECT_EQ(sim_reg({"set", block, "2", "0x55"}), "");
    EXPECT_EQ(read(2), 0x55);
    ASSERT_EQ(fpgaWrite16(xc, 6, 2, 0x66), 0);
    EXPECT_EQ(read(2), 0x66);
    ASSERT_EQ(truncate(file.c_str(), 0), 0);
    EXPECT_EQ(read(3000), 0);
    EXPECT_EQ(read(2), 0);
    EXPECT_EQ(sim_reg({"set", block, "3000", "0x4321"}), "");
    EXPECT_EQ(read(3000), 0x4321);
    EXPECT_EQ(read(2), 0);
    ASSERT_EQ(truncate(file.c_str(), 8 * 100), 0);  // shorter than before, longer than nothing
    EXPECT_EQ(read(3000), 0);
    ASSERT_EQ(fpgaWrite16(xc, 6, 2, 0x77), 0);
    EXPECT_EQ(read(2), 0x77);
    EXPECT_EQ(sim_reg({"get", block, "2"}), "0x0077\n");
}

TEST_F(SimBoard, StuckBitsAndFailingRegisters)
{
    const std::string &root = unit_root();
    uint8_t b = 0x77;
    // A busy bit stuck at 1: the driver's writes leave it, the board frees it.
    ASSERT_EQ(hw_sim_reg_stick(root, MAIN, 0, 0x26, 0x80, 0x80), 0);
    EXPECT_EQ(fpgaWrite8(framer, 0, 6, 0x01), 0);
    EXPECT_EQ(fpgaWriteField8(framer, 0, 6, 0x80, 0x00), 0);
    EXPECT_EQ(reg(MAIN, 0, 0x26), 0x81);
    ASSERT_EQ(hw_sim_reg_stick(root, MAIN, 0, 0x26, 0, 0), 0);
    EXPECT_EQ(fpgaWriteField8(framer, 0, 6, 0x80, 0x00), 0);
    EXPECT_EQ(reg(MAIN, 0, 0x26), 0x01);

    ASSERT_EQ(hw_sim_reg_fault(root, MAIN, 0, 0x27, HW_SIM_FAIL_READ), 0);
    errno = 0;
    EXPECT_EQ(fpgaRead8(framer, 0, 7, &b), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(b, 0x77);
    EXPECT_EQ(fpgaWrite8(framer, 0, 7, 0x42), 0);  // writes still go
    ASSERT_EQ(hw_sim_reg_fault(root, MAIN, 0, 0x27, HW_SIM_FAIL_WRITE), 0);
    EXPECT_EQ(fpgaRead8(framer, 0, 7, &b), 0);
    EXPECT_EQ(b, 0x42);
    EXPECT_EQ(fpgaWrite8(framer, 0, 7, 0x43), -1);
    // A run over a failing register changes none of them.
    const uint8_t run[3] = {1, 2, 3};
    EXPECT_EQ(fpgaWriteBytes(framer, 0, 6, 3, run), -1);
    EXPECT_EQ(reg(MAIN, 0, 0x26), 0x01);
    EXPECT_EQ(reg(MAIN, 0, 0x27), 0x42);
}

TEST_F(SimBoard, MissingNodesDoNotOpen)
{
    const std::string &root = unit_root();
    FPGA_DEVICE *db = FPGA_DEV_ID_DB;
    ASSERT_EQ(hw_sim_node_missing(root, "/dev/fpga_db", true), 0);
    ASSERT_EQ(hw_sim_node_missing(root, "/dev/lut", true), 0);
    errno = 0;
    EXPECT_EQ(fpgaOpen(db), -1);
    EXPECT_EQ(errno, ENOENT);
    uint16_t w = 0;
    EXPECT_LT(fpgaRead16(db, 0, 1, &w), 0);  // never opened: the driver call fails
    ASSERT_EQ(hw_sim_node_missing(root, "/dev/fpga_db", false), 0);
    EXPECT_EQ(fpgaOpen(db), 0);
    EXPECT_EQ(test_read_file(root + "/sim/missing-nodes"), "/dev/lut\n");
    EXPECT_EQ(hw_dev_open("/dev/nothing", 0), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(hw_sim_node_missing(root, "/dev/nothing", true), -1);
}

TEST_F(SimBoard, InterruptEventsReachTheWaitingThreadOneAtATime)
{
    FPGA_DEVICE *prot = FPGA_DEV_ID_PROTECTION;
    ASSERT_EQ(fpgaOpen(prot), 0);
    std::atomic<uint32_t> got{0};
    std::atomic<int> served{0};
    std::atomic<bool> acknowledge{true};
    // The interrupt thread of a module: wait, serve, acknowledge, for three events; the
    // second is served until the test lets it go.
    std::thread interrupts([&] {
        for (int i = 0; i < 3; i++) {
            uint32_t status = 0;
            if (fpgaEventWait(prot, 0, 5, &status) != 0)
                return;
            got = status;
            served++;
            while (!acknowledge)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            fpgaEventAck(prot, 0, 5, status);
        }
    });
    // An event raised before it is enabled waits for the enable.
    EXPECT_EQ(sim_reg({"event", "protection", "5", "0x3"}), "");
    ASSERT_EQ(fpgaEventEnable(prot, 0, 5, 1), 0);
    ASSERT_TRUE(test_wait_for([&] { return served == 1; }));
    EXPECT_EQ(got, 3u);
    acknowledge = false;
    EXPECT_EQ(sim_reg({"event", "protection", "5", "0x4"}), "");
    ASSERT_TRUE(test_wait_for([&] { return served == 2; }));
    EXPECT_EQ(got, 4u);  // the acknowledged status is gone
    // Raised again while the thread serves the last one: the acknowledgement erases nothing
    // raised meanwhile, the next wait gets it.
    EXPECT_EQ(sim_reg({"event", "protection", "5", "0x4"}), "");
    acknowledge = true;
    const bool third = test_wait_for([&] { return served == 3; });
    EXPECT_TRUE(third) << "the event raised while the last one was served is lost";
    if (!third)
        sim_reg({"event", "protection", "5", "0x4"});  // lets the thread end
    EXPECT_EQ(got, 4u);
    interrupts.join();

    // A waiter that never acknowledged (its unit stopped while serving) holds nothing back
    // from the next one: the new thread's enable starts the delivery afresh.
    EXPECT_EQ(sim_reg({"event", "protection", "5", "0x1"}), "");
    uint32_t status = 0;
    ASSERT_EQ(fpgaEventWait(prot, 0, 5, &status), 0);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(sim_reg({"event", "protection", "5", "0x2"}), "");
    ASSERT_EQ(fpgaEventEnable(prot, 0, 5, 1), 0);
    ASSERT_EQ(fpgaEventWait(prot, 0, 5, &status), 0);
    EXPECT_EQ(status, 2u);
}

TEST_F(SimBoard, ConcurrentFieldWritesLoseNoBit)
{
    // Each thread owns one bit of one register and flips it; the board changes the high
    // byte meanwhile. Masked writes are whole in the driver, so every bit ends as its owner left it.
    constexpr int THREADS = 8, ROUNDS = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < ROUNDS; i++)
                fpgaWriteField16(xc, 0, 7, uint16_t(1u << t), uint16_t((i % 2 ? 1u : 0u) << t));
            fpgaWriteField16(xc, 0, 7, uint16_t(1u << t), uint16_t((t % 2 ? 1u : 0u) << t));
        });
    std::thread board([&] {
        for (int i = 0; i < ROUNDS; i++)
            hw_sim_reg_set(unit_root(), "/dev/fpga_xc", 0, 7, uint16_t(i << 8), 0xFF00);
        hw_sim_reg_set(unit_root(), "/dev/fpga_xc", 0, 7, 0x5A00, 0xFF00);
    });
    for (auto &t : threads)
        t.join();
    board.join();
    EXPECT_EQ(reg("/dev/fpga_xc", 0, 7), 0x5AAA);
}

TEST(SimRegTool, ReadsAndChangesTheRegistersOfAUnit)
{
    const std::string &root = unit_root();
    EXPECT_EQ(sim_reg({"get", "common", "10"}), "0x0000\n");
    EXPECT_EQ(sim_reg({"set", "common", "10", "21"}), "");
    EXPECT_EQ(reg(MAIN, 0, 10), 21);
    EXPECT_EQ(sim_reg({"set", "framer", "5", "0xF0", "0x30"}), "");
    EXPECT_EQ(reg(MAIN, 0, 0x25), 0x30);
    EXPECT_EQ(sim_reg({"set", "tm_pages:3", "0x20", "0x99"}), "");
    EXPECT_EQ(sim_reg({"get", "tm_pages:3", "0x20"}), "0x0099\n");
    EXPECT_EQ(sim_reg({"stick", "aux", "1", "0x80"}), "");
    HW_SIM_REG r = {};
    ASSERT_EQ(hw_sim_reg_get(root, MAIN, 0, 0x121, &r), 0);
    EXPECT_EQ(r.value, 0x80);
    EXPECT_EQ(r.stuck, 0x80);
    EXPECT_EQ(sim_reg({"fail", "radio", "10", "both"}), "");
    ASSERT_EQ(hw_sim_reg_get(root, MAIN, 0, 0x1AA, &r), 0);
    EXPECT_EQ(r.fault, HW_SIM_FAIL_READ | HW_SIM_FAIL_WRITE);
    EXPECT_EQ(sim_reg({"fail", "radio", "10", "none"}), "");
    EXPECT_EQ(sim_reg({"missing", "/dev/fpga_xc"}), "");
    EXPECT_EQ(test_read_file(root + "/sim/missing-nodes"), "/dev/fpga_xc\n");
    EXPECT_EQ(sim_reg({"present", "/dev/fpga_xc"}), "");
    EXPECT_EQ(sim_reg({"led", "4"}), "never-set\n");
    EXPECT_EQ(sim_reg({"smi", "set", "0x10", "1", "0xBEEF"}), "");
    EXPECT_EQ(sim_reg({"smi", "get", "16", "1"}), "0xbeef\n");
    EXPECT_EQ(sim_reg({"i2c", "get", "0x6a", "0"}).substr(0, 7), "exit 1:");  // nothing at 0x6a yet
    ASSERT_EQ(hw_sim_i2c_attach(root, 0x6A, true), 0);
    EXPECT_EQ(sim_reg({"i2c", "set", "0x6a", "2", "7", "8"}), "");
    EXPECT_EQ(sim_reg({"i2c", "get", "0x6a", "1", "3"}), "0x00 0x07 0x08\n");

    // Bad arguments change nothing.
    std::string before = test_read_file(root + "/sim/fpga/fpga.0");
    for (auto args : std::vector<std::vector<std::string>>{{"get", "nosuch", "1"},
                                                           {"get", "common"},
                                                           {"set", "common", "10", "0x10000"},
                                                           {"set", "common", "-1", "1"},
                                                           {"set", "common:16", "1", "1"},
                                                           {"fail", "common", "10", "sometimes"},
                                                           {"event", "common", "4096", "1"},
                                                           {"event", "common", "1", "0"},
                                                           {"missing", "/dev/nothing"},
                                                           {"smi", "get", "32", "1"},
                                                           {"frob"}})
        EXPECT_EQ(sim_reg(args).substr(0, 7), "exit 2:") << args[0];
    EXPECT_EQ(test_read_file(root + "/sim/fpga/fpga.0"), before);
}

}  // namespace
