// The MDIO window of the "aux" block against the simulated switch and PHYs behind it.
#include "hw/hw_api_mdio.h"
#include "hw/reg_block_test.h"
#include "hw/sim_tool.h"
#include "support/test_support.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

FPGA_DEVICE *const AUX = FPGA_DEV_ID_AUX;

// Formats one expected trace line: register in decimal, value in unpadded lowercase hex, so
// aux_write(15, 0xab) gives "W aux 15=0xab". The traces are compared as strings, so this must
// match the tap's spelling exactly.
std::string aux_write(unsigned reg, unsigned value)
{
    char b[48];
    std::snprintf(b, sizeof b, "W aux %u=0x%x", reg, value);
    return b;
}

// Builds the byte that starts an access: device in the low five bits, 0x80 on both directions,
// 0x40 for a read, 0x20 for id 2 only. command(2, 3, true) is 0xe3, and device 0x23 is cut to 3,
// so command(0, 0x23, false) is 0x83.
unsigned command(int id, int device, bool read)
{
    return unsigned(device & 31) | 0x80 | (read ? 0x40 : 0) | (id == 2 ? 0x20 : 0);
}

// A command keeps the window busy for one read after it starts: the access after a write
// finds it busy once (busy_before), a read waits it out itself.
Lines idle(bool busy_before) { return Lines(busy_before ? 2 : 1, "R aux 12"); }

// Expected accesses of one register write. The command goes last because it starts the transfer,
// so number and data must already be in place. For 0xabcd, register 15 gets 0xab and 14 gets 0xcd.
Lines write_block(int id, int device, int reg, unsigned value, bool busy_before = false)
{
    return idle(busy_before) + Lines{aux_write(13, unsigned(reg)), aux_write(15, value >> 8),
                                     aux_write(14, value & 0xff), aux_write(12, command(id, device, false))};
}

// Expected accesses of one register read, seven when the window starts idle. After the command,
// register 12 is read twice, once busy and once ready, so whatever follows a read finds the window
// idle.
Lines read_block(int id, int device, int reg, bool busy_before = false)
{
    return idle(busy_before) + Lines{aux_write(13, unsigned(reg)), aux_write(12, command(id, device, true)),
                                     "R aux 12", "R aux 12", "R aux 17", "R aux 16"};
}

Lines repeat(const Lines &block, int times)
{
    Lines out;
    out.reserve(block.size() * size_t(times));
    for (int i = 0; i < times; i++)
        out.insert(out.end(), block.begin(), block.end());
    return out;
}

// Looks at the simulated device directly, not through the window. Bus 0 holds what ids 0 and 1
// reach, bus 1 what id 2 reaches. A failed lookup is recorded and yields 0, and the test goes on.
uint16_t mdio(int bus, int dev, int reg)
{
    uint16_t v = 0;
    EXPECT_EQ(hw_sim_mdio_get(unit_root(), bus, dev, reg, &v), 0);
    return v;
}

// ASSERT_EQ returns only from this helper, so after a failed set the calling test still runs on.
void set_mdio(int bus, int dev, int reg, uint16_t value)
{
    ASSERT_EQ(hw_sim_mdio_set(unit_root(), bus, dev, reg, value), 0);
}

class Mdio : public RegBlockTest {
protected:
    void SetUp() override
    {
        RegBlockTest::SetUp();
        setenv("QOMD_TIME_SCALE", "0.001", 1);  // the link waits' milliseconds
    }
    // Reads the whole file anew at each call, so call it after the action under test; messages
    // from earlier steps of the same test are still in it.
    std::string log() { return test_read_file(unit_path("/var/log/qomd.log")); }
};

TEST_F(Mdio, ReadsAndWritesThroughTheWindow)
{
    set_mdio(1, 3, 17, 0x1234);
    uint16_t v = 0;
    // Row order matters: the first write leaves the window busy, hence the true in the second row,
    // while that read leaves it idle for the third. The null pointer is refused before any
    // register access.
    run({
        {"switch register", [] { return HW_API_mdio_WriteTo16BitReg(HW_API_MDIO_SWITCH_ID, 0x10, 1, 0xabcd); }, 0,
         write_block(1, 0x10, 1, 0xabcd)},
        {"PHY register", [&] { return HW_API_mdio_ReadFrom16BitReg(HW_API_MDIO_PHY_ID, 3, 17, &v); }, 0,
         read_block(2, 3, 17, true)},
        {"device cut to 5 bits", [] { return HW_API_mdio_WriteTo16BitReg(0, 0x23, 2, 0x0001); }, 0,
         write_block(0, 3, 2, 0x0001)},
        {"no place for the value", [] { return HW_API_mdio_ReadFrom16BitReg(1, 3, 17, nullptr); }, -1, {}},
    });
    EXPECT_EQ(v, 0x1234);
    EXPECT_EQ(mdio(0, 0x10, 1), 0xabcd);
    EXPECT_EQ(mdio(0, 3, 2), 0x0001);
}

// An operator sets what a PHY reports and reads what the software wrote to the switch.
TEST_F(Mdio, SimRegReachesTheDevices)
{
    EXPECT_EQ(sim_reg({"mdio", "set", "1", "2", "17", "0x0400"}), "");
    uint16_t v = 0;
    ASSERT_EQ(HW_API_mdio_ReadFrom16BitReg(HW_API_MDIO_PHY_ID, 2, 17, &v), 0);
    EXPECT_EQ(v, 0x0400);
    ASSERT_EQ(HW_API_mdio_WriteTo16BitReg(HW_API_MDIO_SWITCH_ID, 0x1b, 4, 0xc001), 0);
    EXPECT_EQ(sim_reg({"mdio", "get", "0", "27", "4"}), "0xc001\n");
    // Bus 2 and device 32 are out of range. Only the exit code is compared, not the message after
    // it.
    EXPECT_EQ(sim_reg({"mdio", "get", "2", "27", "4"}).substr(0, 7), "exit 2:");
    EXPECT_EQ(sim_reg({"mdio", "get", "0", "32", "4"}).substr(0, 7), "exit 2:");
}

TEST_F(Mdio, BusyWindowFailsAfterAHundredReadsAndFreesTheLock)
{
    // Holds the busy bit of register 12 set, so no poll ever sees the window free.
    stick(AUX, 12, 0x80, 0x80);
    uint16_t v = 0x7777;
    run({
        {"read", [&] { return HW_API_mdio_ReadFrom16BitReg(1, 3, 17, &v); }, -1, Lines(100, "R aux 12")},
        {"write", [] { return HW_API_mdio_WriteTo16BitReg(1, 3, 17, 1); }, -1, Lines(100, "R aux 12")},
    });
    EXPECT_EQ(v, 0x7777);
    // Trylock reports a lock left held at once, where a plain lock would hang the test. It must be
    // released again for the accesses below.
    ASSERT_EQ(pthread_mutex_trylock(&HW_MDIO_READ_WRITE_LOCK), 0);
    pthread_mutex_unlock(&HW_MDIO_READ_WRITE_LOCK);

    // Failed accesses: a data register that cannot be read, a write that stops halfway.
    stick(AUX, 12, 0, 0);
    // With the hold lifted, this clears the busy bit, so the traces below start with a single
    // poll.
    poke(AUX, 12, 0);
    fault(AUX, 16, HW_SIM_FAIL_READ);
    EXPECT_EQ(HW_API_mdio_ReadFrom16BitReg(1, 3, 17, &v), -1);
    fault(AUX, 14, HW_SIM_FAIL_WRITE);
    tap->take();
    EXPECT_EQ(HW_API_mdio_WriteTo16BitReg(1, 3, 17, 1), -1);
    // The failed write to 14 is still logged, but no command follows it, so a half-filled window
    // starts no transfer.
    EXPECT_EQ(tap->take(), (Lines{"R aux 12", aux_write(13, 17), aux_write(15, 0), aux_write(14, 1)}));
}

TEST_F(Mdio, MacLearningFlush)
{
    set_mdio(0, 27, 11, 0x0123);
    // Bit 15 clear in 0x0123 lets the flush start. The first write adds bits 15 and 12 (0x9123),
    // the second drops bit 12 (0x8123), and the low bits are kept.
    run({{"flush", [] { return HW_API_mdio_FlushSwitchMacLearning(); }, 0,
          read_block(1, 27, 11) + write_block(1, 27, 11, 0x9123) + read_block(1, 27, 11, true) +
              write_block(1, 27, 11, 0x8123)}});
    // A switch that stays busy is left alone.
    set_mdio(0, 27, 11, 0x8456);
    // Bit 15 is set in 0x8456, so the register is read 100 times, the first after a pending write,
    // and never written.
    run({{"busy switch", [] { return HW_API_mdio_FlushSwitchMacLearning(); }, -1,
          read_block(1, 27, 11, true) + repeat(read_block(1, 27, 11), 99)}});
    EXPECT_EQ(mdio(0, 27, 11), 0x8456);
}

TEST_F(Mdio, PhyInitialisation)
{
    run({{"PHY 1", [] { return HW_API_init_phy(1); }, 0,
          write_block(2, 1, 28, 0x803) + write_block(2, 1, 0, 0xb100, true) + write_block(2, 1, 28, 0x803, true)}});
    EXPECT_EQ(mdio(1, 1, 0), 0xb100);
    EXPECT_EQ(mdio(1, 1, 28), 0x803);
    EXPECT_EQ(log().find("HW_API_init_phy"), std::string::npos);

    // Makes all three writes fail. The three messages show that a failed step does not stop the
    // later ones.
    fault(AUX, 15, HW_SIM_FAIL_WRITE);
    EXPECT_NE(HW_API_init_phy(1), 0);
    std::string l = log();
    EXPECT_NE(l.find("HW_API_init_phy: failed to Set Class-A(#1)"), std::string::npos) << l;
    EXPECT_NE(l.find("HW_API_init_phy: failed to do sw-reset to PHY"), std::string::npos) << l;
    EXPECT_NE(l.find("HW_API_init_phy: failed to Set Class-A(#2)"), std::string::npos) << l;
}

TEST_F(Mdio, LinkCheckTowardTheDaughterBoard)
{
    // Link up is bit 0x0400; the 0x0c00 below shows that a further set bit does no harm, and
    // 0xfbff later is all bits but this one.
    set_mdio(0, 6, 17, 0x0400);
    set_mdio(1, 2, 17, 0x0c00);
    set_mdio(0, 10, 17, 0x0400);
    run({{"all links up", [] { return HW_API_check_switch_db_link_status(2); }, 0,
          read_block(1, 6, 17) + read_block(2, 2, 17) + read_block(1, 10, 17)}});

    // The mezzanine link stays down: logged after 5000 reads, the others still checked.
    set_mdio(0, 6, 17, 0xfbff);
    run({{"mezzanine down", [] { return HW_API_check_switch_db_link_status(2); }, 0,
          repeat(read_block(1, 6, 17), 5000) + read_block(2, 2, 17) + read_block(1, 10, 17)}});
    EXPECT_NE(log().find("HW_API_check_switch_db_link_status: Mezzine link(6) isn't up"), std::string::npos);

    // The mezzanine port cannot be read: -1 after its 5000 reads, the others not looked at.
    fault(AUX, 17, HW_SIM_FAIL_READ);
    tap->take();
    EXPECT_EQ(HW_API_check_switch_db_link_status(2), -1);
    Lines seen = tap->take();
    // Six lines a try instead of seven, as the failed read of 17 ends it before 16. The assertion
    // also guards back() against an empty list.
    ASSERT_EQ(seen.size(), 5000u * 6);
    EXPECT_EQ(seen.back(), "R aux 17");
    std::string l = log();
    EXPECT_NE(l.find("HW_API_check_switch_db_link_status: failed to wait for Mezzanine link up. Err(-1) "
                     "Iteration(5000) "),
              std::string::npos)
        << l;
    EXPECT_EQ(l.find("Phy link"), std::string::npos);
}

// Threads on the window never mix their register numbers or data.
TEST_F(Mdio, LockKeepsEachAccessWhole)
{
    constexpr int THREADS = 4, ROUNDS = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < ROUNDS; i++) {
                // Thread number on top, round below: thread 3 in round 39 writes 0x3027. Each
                // thread has its own device and register, so only a mixed-up access can change
                // what it reads back.
                uint16_t value = uint16_t(t << 12 | i), back = 0;
                EXPECT_EQ(HW_API_mdio_WriteTo16BitReg(t % 2 ? 2 : 1, 16 + t, t, value), 0);
                EXPECT_EQ(HW_API_mdio_ReadFrom16BitReg(t % 2 ? 2 : 1, 16 + t, t, &back), 0);
                EXPECT_EQ(back, value) << t << " " << i;
            }
        });
    for (std::thread &t : threads)
        t.join();
    // Between a thread's register number and its command no other thread came in.
    Lines log = tap->take();
    // No device number equals 16 + 99, so a command before any register number fails the check.
    unsigned reg = 99, commands = 0;
    for (const std::string &l : log) {
        unsigned v = 0;
        if (std::sscanf(l.c_str(), "W aux 13=0x%x", &v) == 1)
            reg = v;
        if (std::sscanf(l.c_str(), "W aux 12=0x%x", &v) == 1) {
            // Thread t pairs device 16 + t with register t, so a command for device 19 must follow
            // register number 3.
            EXPECT_EQ(v & 31, 16 + reg) << commands;
            commands++;
        }
    }
    EXPECT_EQ(commands, unsigned(2 * THREADS * ROUNDS));
}

}  // namespace
