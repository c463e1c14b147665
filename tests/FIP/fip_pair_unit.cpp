// The floating management addresses on a real protected pair: one 2-slot shelf whose slots 1
// and 2 protect each other (1+1). The address refused where it clashes, its alias, route and
// gratuitous ARPs on the active unit, both floating addresses moving at a switch-over, and
// the decision unit locking switching at the fifth move within its window, not at the fourth.
#include "support/test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string FIP = "cd /management/networking/floating-ip-address\n";
const std::string MATE = "cd /platform/mate-idu\n";
const std::string ADDRESS = "192.168.1.50";

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

// The lines of a file from byte `from` on.
std::vector<std::string> lines_from(const std::string &text, size_t from)
{
    std::vector<std::string> out;
    std::istringstream in(from < text.size() ? text.substr(from) : "");
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

int count(const std::vector<std::string> &lines, const std::string &prefix)
{
    int n = 0;
    for (const std::string &l : lines)
        n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

class FipPair : public ::testing::Test {
protected:
    std::string dir;
    const std::vector<std::string> env = {"QOMD_BUILD_DIR=" + test_build_dir(), "QOMD_TIME_SCALE=0.05"};

    void SetUp() override
    {
        dir = test_make_dir("fip-pair");
        std::string out;
        ASSERT_EQ(0, test_run({test_source_dir() + "/sim/shelf", "up", dir, "2", "--pair", "1,2"}, &out, env)) << out;
    }

    void TearDown() override
    {
        std::string out;
        test_run({test_source_dir() + "/sim/shelf", "down", dir}, &out, env);
        test_remove_tree(dir);
    }

    std::string root(int slot) const { return dir + "/slot" + std::to_string(slot); }

    std::string cli(int slot, const std::string &lines) const
    {
        std::string file = root(slot) + "/fip.cli", out;
        test_write_file(file, lines);
        test_run({test_build_dir() + "/src/vrexsh", "-l", "-s", file}, &out, {"QOMD_ROOT=" + root(slot), "TZ=UTC"});
        return out;
    }

    // The value a "get" prints.
    std::string get(int slot, const std::string &cd, const std::string &name) const
    {
        std::string out = cli(slot, cd + "get " + name + "\n"), key = "get " + name + "\n";
        size_t at = out.find(key);
        return at == std::string::npos ? out : out.substr(at + key.size(), out.find('\n', at + key.size()) - at - key.size());
    }

    // The floating address's passes so far (its compute count; one a tick at the default period).
    long passes(int slot) const
    {
        std::string out = cli(slot, FIP + "get entity-statistics\n");
        size_t at = out.find("count=");
        return at == std::string::npos ? -1 : std::atol(out.c_str() + at + 6);
    }

    std::string commands(int slot) const { return test_read_file(root(slot) + "/var/log/machine_commands"); }
    std::string aliases(int slot) const { return test_read_file(root(slot) + "/sim/net/aliases"); }

    bool alive(int slot) const
    {
        std::string pid = test_read_file(root(slot) + "/var/run/qomd.pid");
        return !pid.empty() && kill(pid_t(std::stoi(pid)), 0) == 0;
    }

    std::string pair_ctl(const std::string &line) const
    {
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", (root(1) + "/sim/prot-pair.ctl").c_str());
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return "no answer";
        }
        std::string r = test_sim_command(fd, line, false);
        close(fd);
        return r;
    }

    // The number the floating address's own "show" gives for a line.
    int shown(int slot, const std::string &label) const
    {
        std::string out = cli(slot, FIP + "show\n");
        size_t at = out.find(label);
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + out.find_first_of("0123456789", at));
    }
};

TEST_F(FipPair, TheAddressFollowsTheActiveUnitAndFlappingLocksIt)
{
    // Protection on for the pair. Slot 2 takes the pair's addresses with a restart of its own,
    // after which the decision unit takes the traffic.
    for (int s : {1, 2})
        ASSERT_FALSE(has(cli(s, MATE + "set protection-admin 1+1-hsb\n"), "rror")) << s;
    test_wait_for([&] { return !alive(2); }, 20000);
    if (!alive(2)) {
        std::string out;
        ASSERT_EQ(0, test_run({test_source_dir() + "/sim/unit", "up", root(2)}, &out, env)) << out;
    }
    int active = 0;
    ASSERT_TRUE(test_wait_for(
        [&] {
            std::string m1 = get(1, MATE, "protection-mode"), m2 = get(2, MATE, "protection-mode");
            active = m1 == "active" && m2 == "standby" ? 1 : m2 == "active" && m1 == "standby" ? 2 : 0;
            return active != 0;
        },
        90000));
    int standby = 3 - active;
    int decision = get(1, MATE, "protection-role") == "decision" ? 1 : 2;

    // The unit's own address and the mate's are refused; nothing changes.
    for (const std::string &taken : {get(active, "cd /management/networking/ip-address\n", "ip-address"),
                                     get(active, MATE, "mate-ip-address")}) {
        std::string out = cli(active, FIP + "set floating-ip " + taken + "\n");
        EXPECT_TRUE(has(out, "Error: specified Floating IP is equals to the main IP or not from the same subnet."))
            << taken << ": " << out;
        EXPECT_TRUE(has(out, "The address clashes with a floating IP address or an address in use")) << out;
    }
    EXPECT_EQ(get(active, FIP, "floating-ip"), "0.0.0.0");

    // The address on both units: the standby unit only keeps it; the active one puts it on
    // eth1:1 with its route and two gratuitous ARPs, then five more, one a pass from the third.
    size_t mark_standby = commands(standby).size(), mark = commands(active).size();
    EXPECT_FALSE(has(cli(standby, FIP + "set floating-ip " + ADDRESS + "\n"), "rror"));
    EXPECT_FALSE(has(cli(active, FIP + "set floating-ip " + ADDRESS + "\n"), "rror"));
    const std::string arping = "arping\t-q\t-U\t-c\t1\t-I\teth1\t" + ADDRESS;
    ASSERT_TRUE(test_wait_for([&] { return count(lines_from(commands(active), mark), arping) >= 7; }, 30000))
        << commands(active).substr(mark);
    long seen = passes(active);
    ASSERT_GE(seen, 0);
    ASSERT_TRUE(test_wait_for([&] { return passes(active) >= seen + 15; }));  // fifteen passes: no more come
    std::vector<std::string> want = {
        "ifconfig\teth1:1\t" + ADDRESS + "\tnetmask\t255.255.255.0\tbroadcast\t192.168.1.255\tup",
        "route\tadd\t-net\t192.168.1.0\tnetmask\t255.255.255.0\tdev\teth1:1"};
    want.insert(want.end(), 7, arping);
    std::vector<std::string> got;
    for (const std::string &l : lines_from(commands(active), mark))
        if (has(l, "eth1"))
            got.push_back(l);
    EXPECT_EQ(got, want);
    EXPECT_FALSE(has(commands(standby).substr(mark_standby), "eth1:1"));
    EXPECT_TRUE(has(aliases(active), "eth1:1 " + ADDRESS));
    EXPECT_TRUE(has(aliases(active), "eth0:1 192.0.2.101"));
    EXPECT_FALSE(has(aliases(standby), "eth1:1"));
    EXPECT_FALSE(has(aliases(standby), "eth0:1"));

    // A switch-over: both floating addresses move to the new active unit on its next pass and
    // leave the old one, the route with them.
    std::string letter = active == 1 ? "a" : "b";
    mark = commands(active).size();
    ASSERT_EQ(pair_ctl("switch " + letter + " standby 10"), "ok");
    EXPECT_TRUE(test_wait_for([&] {
        return has(aliases(standby), "eth1:1 " + ADDRESS) && has(aliases(standby), "eth0:1 192.0.2.101") &&
               !has(aliases(active), "eth1:1") && !has(aliases(active), "eth0:1");
    })) << aliases(active) << "--\n" << aliases(standby);
    std::string old_active = commands(active).substr(mark);
    EXPECT_TRUE(has(old_active, "route\tdel\t-net\t192.168.1.0\tnetmask\t255.255.255.0\tdev\teth1:1\n")) << old_active;
    EXPECT_TRUE(has(old_active, "ifconfig\teth1:1\tdown\n")) << old_active;
    EXPECT_TRUE(has(old_active, "ifconfig\teth0:1\tdown\n")) << old_active;
    std::swap(active, standby);

    // Flapping: the decision unit counts the moves over ten passes (a pass of forty ticks, two
    // seconds at this scale, so that five switches fit in the window even on a loaded
    // machine); four do not lock switching, the fifth does.
    // The switch-over above leaves the window first.
    ASSERT_TRUE(test_wait_for([&] { return shown(decision, "Switch counter:") == 0; }));
    ASSERT_FALSE(has(cli(decision, FIP + "set floating-ip-compute-period 40\n"), "rror"));
    const std::string alarm = "floating-ip-filter-lock-alarm";
    int before = shown(decision, "Total switches:");
    auto flip = [&](int n) {
        for (int i = 0; i < n; i++) {
            std::string to = get(1, MATE, "protection-mode") == "active" ? "a" : "b";
            ASSERT_EQ(pair_ctl("switch " + to + " standby 10"), "ok");
            ASSERT_TRUE(test_wait_for([&] { return get(to == "a" ? 1 : 2, MATE, "protection-mode") == "standby"; }));
        }
    };
    flip(4);
    ASSERT_TRUE(test_wait_for([&] { return shown(decision, "Total switches:") >= before + 4; }));
    EXPECT_NE(get(decision, FIP, alarm), "raised") << cli(decision, FIP + "show\n");
    flip(1);
    EXPECT_TRUE(test_wait_for([&] { return get(decision, FIP, alarm) == "raised"; }))
        << cli(decision, FIP + "show\n");
    EXPECT_GT(shown(decision, "Lock timer:"), 0);
    // The pass after the fourth move's did not lock: a locked pass counts no move, and the
    // fifth was counted.
    EXPECT_GE(shown(decision, "Total switches:"), before + 5) << cli(decision, FIP + "show\n");
}

}  // namespace
