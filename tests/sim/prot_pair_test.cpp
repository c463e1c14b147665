// The protection channel between two roots (sim-prot-pair), as each unit's FPGA shows it:
// the channel and the mate's identity, the hardware's activity decision with its causes,
// and the host line that lets a unit reach its mate's address.
#include "hw/hw_sim.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *const NODE = "/dev/fpga";
constexpr uint32_t BASE = 0xE0;

uint16_t reg(const std::string &root, uint32_t r)
{
    HW_SIM_REG v{};
    hw_sim_reg_get(root, NODE, 0, BASE + r, &v);
    return v.value;
}
void set(const std::string &root, uint32_t r, uint16_t value, uint16_t mask)
{
    hw_sim_reg_set(root, NODE, 0, BASE + r, value, mask);
}

struct PairFixture : testing::Test {
    std::string dir, a, b;
    pid_t pid = -1;
    void SetUp() override
    {
        dir = test_make_dir("pair");
        a = dir + "/a";
        b = dir + "/b";
        for (const auto &[root, addr] : {std::pair{a, "127.0.5.1"}, std::pair{b, "127.0.5.2"}}) {
            unit_mkdirs(root + "/sim");
            test_write_file(root + "/sim/udp", std::string("address ") + addr + "\nport-base 2449\n");
        }
        const uint8_t ids[2][10] = {{10, 11, 0, 1, 0x00, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f},
                                    {10, 11, 0, 2, 0x00, 0x0b, 0x0c, 0x0d, 0x0e, 0x10}};
        for (int i = 0; i < 10; i++) {
            set(a, 3 + uint32_t(i), ids[0][i], 0xFF);
            set(b, 3 + uint32_t(i), ids[1][i], 0xFF);
        }
        pid = test_spawn_tied({test_build_dir() + "/sim/sim-prot-pair", a, b}, {}, dir + "/pair.out");
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(test_wait_for([&] { return access((a + "/sim/prot-pair.ctl").c_str(), F_OK) == 0; }));
    }
    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        test_remove_tree(dir);
    }
    std::string ask(const std::string &line)
    {
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (a + "/sim/prot-pair.ctl").c_str());
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
            close(fd);
            return "no answer";
        }
        std::string r = test_sim_command(fd, line, false);
        close(fd);
        return r;
    }
    // Register 0 of a unit: admin, communication, ready and role bits as the unit sets them.
    void unit_sets(const std::string &root, bool ready, bool decision)
    {
        set(root, 0, uint16_t(0xC0 | (ready ? 0x20 : 0) | (decision ? 0x10 : 0)), 0xF0);
    }
    bool standby(const std::string &root) { return (reg(root, 0) & 0x08) != 0; }
    uint32_t pending(const std::string &root)
    {
        std::string ev = test_read_file(root + "/sim/fpga/fpga.events");
        if (ev.size() < 4)
            return 0;
        auto u = [&](int i) { return uint32_t(uint8_t(ev[size_t(i)])); };
        return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
    }
};

TEST_F(PairFixture, ChannelCarriesTheMatesIdentityOnceBothUnitsTalk)
{
    EXPECT_TRUE(test_wait_for([&] { return (reg(a, 0) & 0x02) != 0; }));  // no comm bits: channel down
    unit_sets(a, false, false);
    unit_sets(b, false, false);
    ASSERT_TRUE(test_wait_for([&] { return (reg(a, 0) & 0x06) == 0 && (reg(b, 0) & 0x06) == 0; }));
    ASSERT_TRUE(test_wait_for(
        [&] { return reg(a, 14 + 3) == 2 && reg(a, 18 + 5) == 0x10 && reg(b, 14 + 3) == 1 && reg(b, 18 + 5) == 0x0f; }));
    EXPECT_EQ(reg(b, 14 + 3), 1);
    EXPECT_EQ(reg(b, 18 + 5), 0x0f);
    ASSERT_TRUE(test_wait_for([&] {
        return test_read_file(a + "/sim/udp").find("host 10.11.0.2 127.0.5.2 " + b) != std::string::npos;
    }));
    // Each unit's file is written on its own: B's may come a moment after A's.
    EXPECT_TRUE(test_wait_for([&] {
        return test_read_file(b + "/sim/udp").find("host 10.11.0.1 127.0.5.1 " + a) != std::string::npos;
    }));
    EXPECT_NE(test_read_file(a + "/sim/udp").find("port-base 2449"), std::string::npos);

    EXPECT_EQ(ask("cable off"), "ok");
    ASSERT_TRUE(test_wait_for([&] { return (reg(a, 0) & 0x06) == 0x06; }));
    EXPECT_EQ(ask("cable on"), "ok");
    EXPECT_EQ(ask("channel fail"), "ok");
    ASSERT_TRUE(test_wait_for([&] { return (reg(a, 0) & 0x06) == 0x02; }));
    EXPECT_EQ(ask("bogus"), ask("cable sideways"));
    EXPECT_EQ(ask("bogus").rfind("error: usage", 0), 0u);
}

TEST_F(PairFixture, TheHardwareDecidesAndSwapsWithItsCauses)
{
    unit_sets(a, true, false);
    unit_sets(b, false, false);
    // A lone ready unit is active: no mate.
    ASSERT_TRUE(test_wait_for([&] { return pending(a) == 0x001; }));
    EXPECT_FALSE(standby(a));
    unit_sets(b, true, true);
    // Both ready: the decision unit is active, its mate standby.
    ASSERT_TRUE(test_wait_for([&] { return standby(a) && !standby(b) && pending(b) == 0xC01u; }));
    EXPECT_EQ(pending(a), 0x001u | 0xC02u);
    EXPECT_NE(ask("state").find("b ready decision active"), std::string::npos);

    struct Step {
        const char *command;
        bool a_standby;
        uint32_t b_cause_bits;  // the status word b's last event added
    } steps[] = {
        {"fault b 3", false, 0x302},       // the active unit's radio fails: its mate takes over
        {"fault a 4", false, 0},           // both faulty: nothing moves
        {"fault b 0", true, 0x401},        // b is sound again, a is not: b takes over
        {"fault a 0", true, 0},            // a clear: no revert
        {"switch a active 10", false, 0xA02},
        {"switch b active 10", true, 0xA01},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.command);
        EXPECT_EQ(ask(s.command), "ok");
        ASSERT_TRUE(test_wait_for([&] {
            return standby(a) == s.a_standby && standby(b) == !s.a_standby &&
                   (pending(b) & s.b_cause_bits) == s.b_cause_bits;
        }));
    }

    // The decision unit's lockout freezes the decision; its force switch swaps (cause 2).
    set(b, 1, 0x80, 0x80);
    EXPECT_EQ(ask("fault b 6"), "ok");
    EXPECT_NE(ask("state").find("b ready decision active"), std::string::npos);
    set(b, 1, 0, 0x80);
    ASSERT_TRUE(test_wait_for([&] { return !standby(a) && standby(b); }));
    EXPECT_EQ(ask("fault b 0"), "ok");
    set(b, 1, 0x40, 0x40);
    ASSERT_TRUE(test_wait_for([&] { return standby(a) && !standby(b) && (pending(a) & 0x202u) == 0x202u; }));

    // Without the cable neither unit can tell its mate from a missing cable: each keeps its
    // activity, even against a fault of the active unit, until the cable is back.
    set(b, 1, 0, 0x40);
    EXPECT_EQ(ask("cable off"), "ok");
    EXPECT_EQ(ask("fault b 3"), "ok");
    std::string state = ask("state");
    EXPECT_NE(state.find("a ready report standby"), std::string::npos) << state;
    EXPECT_NE(state.find("b ready decision active"), std::string::npos) << state;
    EXPECT_EQ(ask("cable on"), "ok");
    ASSERT_TRUE(test_wait_for([&] { return !standby(a) && standby(b); }));
}

}  // namespace
