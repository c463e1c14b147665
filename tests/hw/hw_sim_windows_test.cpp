// The simulated board's windows onto further register spaces (the busy handshake of an
// action register and the space behind it), register programs of the traffic manager's
// page device, the RF transceiver's scan mode and failing nodes, as the driver requests
// and the sim-reg tool reach them.
#include "hw/hw_api.h"
#include "hw/hw_dev.h"
#include "hw/hw_sim.h"
#include "hw/sim_tool.h"
#include "hw/spi.h"
#include "support/test_support.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <ctime>
#include <sys/mman.h>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace {

const char *const TM = "/dev/tm_p";
constexpr unsigned ESS_PAGE = 3;
constexpr uint16_t ACTION = 88;

class SimWindows : public testing::Test {
protected:
    FPGA_DEVICE *tm = FPGA_DEV_ID_TM_P;
    const std::string &root = unit_root();

    void SetUp() override { ASSERT_EQ(fpgaOpen(tm), 0); }
    void put32(uint16_t reg, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            ASSERT_EQ(fpgaWrite8(tm, ESS_PAGE, uint16_t(reg + i), uint8_t(v >> (24 - 8 * i))), 0);
    }
    // The action register as the driver reads it, count times.
    std::vector<int> polls(int count)
    {
        std::vector<int> got;
        for (int i = 0; i < count; i++) {
            uint8_t v = 0;
            got.push_back(fpgaRead8(tm, ESS_PAGE, ACTION, &v) == 0 ? v : -1);
        }
        return got;
    }
};

TEST_F(SimWindows, ACycleRunsAtItsStartAndReadsBusyForItsHold)
{
    put32(76, 0x20000028);
    put32(80, 0xCAFEF00D);
    ASSERT_EQ(fpgaWrite8(tm, ESS_PAGE, ACTION, 0x80), 0);
    // The ESS's cycle has ended by the driver's first look, unless the board holds it.
    EXPECT_EQ(polls(2), (std::vector<int>{0x00, 0x00}));
    uint32_t v = 0;
    ASSERT_EQ(hw_sim_ess_get(root, 0x20000028, &v), 0);
    EXPECT_EQ(v, 0xCAFEF00Du);

    // A read cycle of another address: the read-data registers take its value.
    ASSERT_EQ(hw_sim_ess_set(root, 0x30, 0x01020304), 0);
    ASSERT_EQ(hw_sim_reg_hold(root, TM, ESS_PAGE, ACTION, 3), 0);
    put32(76, 0x30);
    ASSERT_EQ(fpgaWrite8(tm, ESS_PAGE, ACTION, 0xA0), 0);
    EXPECT_EQ(polls(4), (std::vector<int>{0xA0, 0xA0, 0xA0, 0x20}));
    uint8_t data[4] = {};
    ASSERT_EQ(fpgaReadBytes(tm, ESS_PAGE, 84, 4, data), 0);
    EXPECT_EQ(be_get32(data), 0x01020304u);
    ASSERT_EQ(hw_sim_ess_get(root, 0x20000028, &v), 0);
    EXPECT_EQ(v, 0xCAFEF00Du);  // untouched by the read
    ASSERT_EQ(hw_sim_ess_get(root, 0x44, &v), 0);
    EXPECT_EQ(v, 0u);  // never written

    // A cycle that never ends, until the board lets it.
    ASSERT_EQ(hw_sim_reg_hold(root, TM, ESS_PAGE, ACTION, HW_SIM_HOLD_FOREVER), 0);
    ASSERT_EQ(fpgaWrite8(tm, ESS_PAGE, ACTION, 0x80), 0);
    EXPECT_EQ(polls(20), std::vector<int>(20, 0x80));
    ASSERT_EQ(hw_sim_reg_hold(root, TM, ESS_PAGE, ACTION, 0), 0);
    EXPECT_EQ(polls(2), (std::vector<int>{0x80, 0x00}));

    // Writing the action register without its start bit starts nothing; a stuck start bit
    // reads busy whatever happens.
    ASSERT_EQ(fpgaWrite8(tm, ESS_PAGE, ACTION, 0x20), 0);
    EXPECT_EQ(polls(1), (std::vector<int>{0x20}));
    ASSERT_EQ(hw_sim_reg_stick(root, TM, ESS_PAGE, ACTION, 0x80, 0x80), 0);
    EXPECT_EQ(polls(3), std::vector<int>(3, 0xA0));
    ASSERT_EQ(hw_sim_reg_stick(root, TM, ESS_PAGE, ACTION, 0, 0), 0);
    // The same register of another page is no window.
    ASSERT_EQ(fpgaWrite8(tm, 2, ACTION, 0x80), 0);
    uint8_t other = 0;
    ASSERT_EQ(fpgaRead8(tm, 2, ACTION, &other), 0);
    ASSERT_EQ(fpgaRead8(tm, 2, ACTION, &other), 0);
    EXPECT_EQ(other, 0x80);
}

// Every cycle of the ESS window is a line of its log; registers another process (sim-reg)
// adds or changes meanwhile, and a register file emptied under the unit, are seen by the
// next cycle.
TEST_F(SimWindows, TheEssWindowLogsItsCyclesAndSeesOthersChanges)
{
    const std::string log_path = root + HW_SIM_ESS_LOG;
    auto cycle = [&](uint32_t addr, const uint32_t *data) {
        put32(76, addr);
        if (data != nullptr)
            put32(80, *data);
        EXPECT_EQ(fpgaWrite8(tm, ESS_PAGE, ACTION, data != nullptr ? 0x80 : 0xA0), 0);
        uint8_t b[4] = {};
        EXPECT_EQ(fpgaReadBytes(tm, ESS_PAGE, 84, 4, b), 0);
        return be_get32(b);
    };
    ASSERT_EQ(hw_sim_ess_log_clear(root), 0);
    uint32_t v = 0x00000660;
    cycle(0x01500028, &v);
    EXPECT_EQ(cycle(0x01500028, nullptr), 0x660u);
    EXPECT_EQ(cycle(0x01500000, nullptr), 0u);
    EXPECT_EQ(test_read_file(log_path), "W 0x01500028 0x00000660\nR 0x01500028 0x00000660\nR 0x01500000 0x00000000\n");

    // Another process adds one register and changes another.
    ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-reg", root, "ess", "set", "0x01500000", "7"}, nullptr), 0);
    ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-reg", root, "ess", "set", "0x01500028", "0x661"}, nullptr), 0);
    EXPECT_EQ(cycle(0x01500000, nullptr), 7u);
    EXPECT_EQ(cycle(0x01500028, nullptr), 0x661u);
    ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-reg", root, "ess", "log", "clear"}, nullptr), 0);
    EXPECT_EQ(test_read_file(log_path), "");

    // The board's registers emptied under the unit: every register reads 0, and a write
    // makes its record again.
    test_write_file(root + "/sim/fpga/ess", "");
    EXPECT_EQ(cycle(0x01500028, nullptr), 0u);
    v = 0x1234;
    cycle(0x01500048, &v);
    ASSERT_EQ(hw_sim_ess_get(root, 0x01500048, &v), 0);
    EXPECT_EQ(v, 0x1234u);
    EXPECT_EQ(test_read_file(log_path), "R 0x01500028 0x00000000\nW 0x01500048 0x00001234\n");
}

// A register program of the page device: {write, poll, read} elements with big-endian
// fields and the board's 32-bit buffer address; its code is its length.
std::vector<uint8_t> program(uint16_t select, uint32_t first, uint16_t poll, uint16_t start, uint16_t len,
                             uint8_t *buf)
{
    std::vector<uint8_t> p(8 + 16 + 12);
    uint8_t *e = p.data();
    e[0] = 2, e[1] = 1, be_put16(e + 2, select), be_put32(e + 4, first);
    e += 8;
    e[0] = 4, e[1] = 1, be_put16(e + 2, poll), be_put32(e + 4, 0x80), be_put32(e + 8, 0), be_put32(e + 12, 20000);
    e += 16;
    e[0] = 5, e[1] = 1, be_put16(e + 2, start), be_put16(e + 4, 27), be_put16(e + 6, len);
    be_put32(e + 8, uint32_t(uintptr_t(buf)));
    return p;
}

TEST_F(SimWindows, RegisterProgramsWriteWaitAndCopy)
{
    for (uint16_t r = 31; r < 31 + 6; r++)
        ASSERT_EQ(hw_sim_reg_set(root, TM, 2, r, uint16_t(r), 0xFF), 0);
    // A buffer a 32-bit address reaches, as the driver needs.
    void *low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(low, MAP_FAILED);
    auto *buf = static_cast<uint8_t *>(low);
    std::vector<uint8_t> p = program(5, 1, 1, 31, 6, buf);
    EXPECT_EQ(fpgaIoctl(tm, 2, uintptr_t(p.data()), uint32_t(p.size())), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 6), (std::vector<uint8_t>{31, 32, 33, 34, 35, 36}));
    HW_SIM_REG r = {};
    ASSERT_EQ(hw_sim_reg_get(root, TM, 2, 5, &r), 0);
    EXPECT_EQ(r.value, 1);
    // A program that selects the queue counters (register 2) reads the board's queue
    // records, not the registers: 0 until one is loaded.
    std::vector<uint8_t> queues = program(2, 0, 1, 31, 6, buf);
    EXPECT_EQ(fpgaIoctl(tm, 2, uintptr_t(queues.data()), uint32_t(queues.size())), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 6), std::vector<uint8_t>(6, 0));
    const uint8_t record[HW_SIM_TM_RECORD] = {0, 0, 0x19, 0, 0, 0, 0x64};
    ASSERT_EQ(hw_sim_tm_record(root, 1, 1, record), 0);
    EXPECT_EQ(fpgaIoctl(tm, 2, uintptr_t(queues.data()), uint32_t(queues.size())), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 6), std::vector<uint8_t>(record, record + 6));

    // A poll that never sees its bit clear times out; a malformed program does nothing.
    ASSERT_EQ(hw_sim_reg_stick(root, TM, 2, 1, 0x80, 0x80), 0);
    errno = 0;
    EXPECT_LT(fpgaIoctl(tm, 2, uintptr_t(p.data()), uint32_t(p.size())), 0);
    EXPECT_EQ(errno, ETIMEDOUT);
    p[8] = 9;
    EXPECT_LT(fpgaIoctl(tm, 2, uintptr_t(p.data()), uint32_t(p.size())), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_LT(fpgaIoctl(tm, 2, uintptr_t(p.data()), 7), 0);
    munmap(low, 4096);
}

TEST_F(SimWindows, TheTransceiverShiftsItsRegistersOutInScanMode)
{
    rficAccessInit();
    ASSERT_EQ(rficRegWrite(5, 0x55), 0);
    ASSERT_EQ(rficRegWrite(40, 0x44), 0);
    uint8_t v = 0;
    ASSERT_EQ(hw_sim_rfic_get(root, 5, &v), 0);
    EXPECT_EQ(v, 0x55);
    // The chip alone in scan mode still takes register writes.
    ASSERT_EQ(rficRegWrite(38, 0x71), 0);
    ASSERT_EQ(rficRegWrite(1, 0x11), 0);
    ASSERT_EQ(hw_sim_rfic_get(root, 1, &v), 0);
    EXPECT_EQ(v, 0x11);
    // With the baseband's scan mode on, the clock bytes shift registers 1..40 out.
    ASSERT_EQ(hw_sim_reg_set(root, "/dev/fpga", 0, 394, 1, 0xFF), 0);
    const uint8_t clocks[31] = {};
    ASSERT_EQ(rficBufWrite(clocks, sizeof clocks), 0);
    HW_SIM_REG r = {};
    for (auto [reg, want] : std::vector<std::pair<uint32_t, uint16_t>>{{353, 0x11}, {357, 0x55}, {390, 0x71}, {392, 0x44}}) {
        ASSERT_EQ(hw_sim_reg_get(root, "/dev/fpga", 0, reg, &r), 0);
        EXPECT_EQ(r.value, want) << reg;
    }
    ASSERT_EQ(hw_sim_rfic_get(root, 1, &v), 0);
    EXPECT_EQ(v, 0x11);  // the zero clock bytes wrote no register

    // A failing SPI node fails every write.
    ASSERT_EQ(hw_sim_node_failing(root, "/dev/spidev0.1", true), 0);
    EXPECT_EQ(rficRegWrite(2, 2), -1);
    ASSERT_EQ(hw_sim_node_failing(root, "/dev/spidev0.1", false), 0);
    EXPECT_EQ(rficRegWrite(2, 2), 0);
}

// The node lists are kept between accesses until an edit: an edit by another process (the
// sim tool) counts from the next access on, also when the list had stayed as it was for
// seconds.
TEST_F(SimWindows, ANodeMadeFailingByAnotherProcessFailsTheNextAccess)
{
    rficAccessInit();
    EXPECT_EQ(sim_reg({"failing", "/dev/spidev0.2"}), "");
    const std::string list = root + "/sim/failing-nodes";
    ASSERT_TRUE(test_wait_for(
        [&] {
            struct stat st;
            return stat(list.c_str(), &st) == 0 && time(nullptr) - st.st_ctim.tv_sec > 3;
        },
        20000));
    EXPECT_EQ(rficRegWrite(2, 2), 0);
    EXPECT_EQ(rficRegWrite(2, 2), 0);
    EXPECT_EQ(sim_reg({"failing", "/dev/spidev0.1"}), "");
    EXPECT_EQ(rficRegWrite(2, 2), -1);
    EXPECT_EQ(sim_reg({"working", "/dev/spidev0.1"}), "");
    EXPECT_EQ(rficRegWrite(2, 2), 0);
    EXPECT_EQ(sim_reg({"working", "/dev/spidev0.2"}), "");
}

TEST(SimRegWindows, TheToolReachesTheEssSpaceHoldsAndTheTransceiver)
{
    const std::string &root = unit_root();
    EXPECT_EQ(sim_reg({"ess", "set", "0x20000028", "0xdeadbeef"}), "");
    EXPECT_EQ(sim_reg({"ess", "get", "0x20000028"}), "0xdeadbeef\n");
    EXPECT_EQ(sim_reg({"ess", "get", "7"}), "0x00000000\n");
    EXPECT_EQ(sim_reg({"ess", "fail", "0x20000028", "both"}), "");
    EXPECT_EQ(sim_reg({"ess", "fail", "0x20000028", "none"}), "");
    EXPECT_EQ(sim_reg({"hold", "tm_pages:3", "88", "never"}), "");
    EXPECT_EQ(sim_reg({"hold", "tm_pages:3", "88", "4"}), "");
    EXPECT_EQ(sim_reg({"rfic", "3"}), "0x00\n");
    EXPECT_EQ(sim_reg({"failing", "/dev/spidev0.1"}), "");
    EXPECT_EQ(test_read_file(root + "/sim/failing-nodes"), "/dev/spidev0.1\n");
    EXPECT_EQ(sim_reg({"working", "/dev/spidev0.1"}), "");
    for (auto args : std::vector<std::vector<std::string>>{{"ess", "get"},
                                                           {"ess", "set", "1"},
                                                           {"ess", "set", "1", "0x100000000"},
                                                           {"ess", "fail", "1", "sometimes"},
                                                           {"hold", "tm_pages:3", "88", "255"},
                                                           {"hold", "tm_pages:3", "88", "x"},
                                                           {"rfic", "41"},
                                                           {"failing", "/dev/nothing"}})
        EXPECT_EQ(sim_reg(args).substr(0, 7), "exit 2:") << args[0];
}

}  // namespace
