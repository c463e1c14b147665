// 2+2 on two real units in the main slots of a shelf (sim/pair --xc), one pair shared by the
// steps: slot 1 is the 2+2 master, slot 2 the slave. The slave's mate is its master, at slot
// 1's internal shelf address on the 2+2 port, where the master hears it (and nobody else);
// the master tells the state of the mate link, which the slave reads over the shelf's remote
// access; the slave takes no switch command of its own; the master's firewall is built again
// for each new mate address.
#include "mate_pair_suite.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr auto npos = std::string::npos;

struct Mate22Pair : MatePairSuite {
    static void SetUpTestSuite()
    {
        pair_up("mate22", true);
        for (char u : {'a', 'b'})
            shell(u, "set protection-admin 2+2-hsb\n");
    }
    static std::string log(char unit) { return test_read_file(root(unit) + "/var/log/qomd.log"); }
    static std::string firewall(char unit) { return test_read_file(root(unit) + "/var/log/firewall_runs"); }
    static std::string context(char unit) { return shell(unit, "debug-state-context-cmd\n"); }
    static bool settles(char unit, const char *name, const char *value)
    {
        return test_wait_for([&] { return has(unit, name, value); }, 60000);
    }
    static std::string reg52(char unit)
    {
        std::string out;
        reg(unit, {"get", "protection", "52"}, &out);
        return out;
    }
    // The unit's own address: the "address" line of its DIR/sim/udp.
    static std::string own_address(char unit)
    {
        std::string udp = test_read_file(root(unit) + "/sim/udp");
        size_t at = udp.find("address ");
        return at == npos ? "" : udp.substr(at + 8, udp.find('\n', at) - at - 8);
    }
};

// A full-size datagram to the unit's 2+2 port from an address no unit has.
bool send_from_stranger(const std::string &to)
{
    int fd = test_shelf_socket(MatePairSuite::dir);
    if (fd < 0)
        return false;
    struct sockaddr_in from {}, dst {};
    from.sin_family = dst.sin_family = AF_INET;
    dst.sin_port = htons(2446);
    uint8_t bytes[1316] = {};
    bool ok = inet_pton(AF_INET, TEST_SHELF_STRANGER, &from.sin_addr) == 1 &&
              inet_pton(AF_INET, to.c_str(), &dst.sin_addr) == 1 &&
              bind(fd, reinterpret_cast<struct sockaddr *>(&from), sizeof from) == 0 &&
              sendto(fd, bytes, sizeof bytes, 0, reinterpret_cast<struct sockaddr *>(&dst), sizeof dst) ==
                  ssize_t(sizeof bytes);
    close(fd);
    return ok;
}

// Whether some process holds a lock on one of the unit's FPGA state files (the simulated
// registers' read-modify-writes lock them).
bool fpga_files_locked(const std::string &root)
{
    const std::string fpga = root + "/sim/fpga";
    DIR *d = opendir(fpga.c_str());
    if (d == nullptr)
        return false;
    bool locked = false;
    for (struct dirent *e = readdir(d); e != nullptr && !locked; e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        int fd = open((fpga + "/" + e->d_name).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct flock l = {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        locked = fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
        close(fd);
    }
    closedir(d);
    return locked;
}

// Whether the process has stopped (state "T" in its stat line).
bool process_stopped(pid_t pid)
{
    std::string stat = test_read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t at = stat.rfind(')');
    return at != std::string::npos && at + 2 < stat.size() && stat[at + 2] == 'T';
}

// The protection channel's simulator (the shelf's, of slots 1 and 2) held stopped for the
// guard's life: the registers it keeps up to date stay as the test writes them. It is stopped
// only between its register writes: stopped holding a state file's lock, it would hold up
// every access to those registers, the units' and the test's.
struct StoppedChannel {
    pid_t pid;
    explicit StoppedChannel(const std::string &dir)
        : pid(pid_t(std::atol(test_read_file(dir + "/prot-pair-1-2.pid").c_str())))
    {
        if (pid <= 0)
            return;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            kill(pid, SIGSTOP);
            test_wait_for([&] { return process_stopped(pid); }, 1000);
            if (!fpga_files_locked(dir + "/a") && !fpga_files_locked(dir + "/b"))
                return;
            kill(pid, SIGCONT);
            usleep(10000);
        }
        pid = -1;  // never found idle: the step fails rather than hang
    }
    ~StoppedChannel()
    {
        if (pid > 0)
            kill(pid, SIGCONT);
    }
};

// (One test: each test program run starts its own pair.)
TEST_F(Mate22Pair, TheSlaveTalksToSlotOneOnTheTwoPlusTwoPort)
{
    // Slot 2 stays up (it no longer resets itself for want of a route to slot 1), and its mate
    // is slot 1 at its internal address; the master's is the FPGA's mate.
    ASSERT_TRUE(settles('b', "mate-ip-address", "192.0.2.1")) << log('b');
    ASSERT_TRUE(settles('a', "mate-ip-address", "10.11.0.2")) << log('a');
    EXPECT_TRUE(has('b', "protection-role", "report"));
    // The slave takes no switch command and no protection setting of its own (a user's view;
    // the test's shell passes every check).
    for (const char *line : {"set protection-lockout on", "manual-switch-cmd", "get mate-ip-address"})
        EXPECT_NE(shell('b', std::string("cli_debug privilege 3\n") + line + "\n").find("Parameter inhibited"), npos)
            << line;
    EXPECT_EQ(shell('a', "cli_debug privilege 3\nget mate-ip-address\n").find("Parameter inhibited"), npos);
    EXPECT_EQ(reg52('a'), "0x0040\n");  // 2+2 on, master
    EXPECT_EQ(reg52('b'), "0x00c0\n");  // 2+2 on, slave
    // The master tells the mate link's state; the slave reads it from slot 1.
    ASSERT_TRUE(settles('a', "master-communication-status", "on"));
    ASSERT_TRUE(settles('b', "master-communication-status", "on"));
    // The slave sends to slot 1's 2+2 port only: the master's session runs on what it hears there.
    ASSERT_TRUE(test_wait_for([] { return context('a').find("udp operative 1") != npos; }, 60000)) << context('a');
    EXPECT_TRUE(settles('a', "mate-comm-failure-alarm", "cleared"));
    EXPECT_TRUE(settles('b', "mate-comm-failure-alarm", "cleared"));
    // Another sender on the 2+2 port is not heard.
    ASSERT_TRUE(send_from_stranger(own_address('a')));
    const std::string dropped = "datagram from " + std::string(TEST_SHELF_STRANGER) + ", not the mate, dropped";
    EXPECT_TRUE(test_wait_for([&] { return log('a').find(dropped) != npos; }, 10000));
    // The master's firewall was built again for its new mate, with the 2+2 port.
    // (The networking module runs its script on a job of its own, later on a busy machine.)
    EXPECT_TRUE(test_wait_for(
        [] { return firewall('a').find("iptables_config 4 10.11.0.1 10.11.0.2 2446 ") != npos; }, 60000))
        << firewall('a');

    // Under 2+2 the slave follows its active master, and only the master changes the radio
    // script: on the active slave a user may not run the script command, on the master one may.
    const std::string script_help = "cli_debug privilege 3\ncd /radio/mrmc\nchange-script-cmd --help\n";
    ASSERT_TRUE(settles('b', "protection-mode", "active"));
    EXPECT_TRUE(test_wait_for([&] { return shell('b', script_help).find("Operation not permitted") != npos; }, 30000))
        << shell('b', script_help);
    EXPECT_EQ(shell('a', script_help).find("Operation not permitted"), npos) << shell('a', script_help);

    // A change on the master goes to the slave while the master is ready and hears the slave,
    // whatever the FPGA says of its mate's ready bit.
    std::string out;
    {
        StoppedChannel stopped(dir);
        ASSERT_GT(stopped.pid, 0);
        ASSERT_EQ(reg('a', {"get", "protection", "28"}, &out), 0) << out;
        unsigned state = unsigned(std::stoul(out, nullptr, 0));
        ASSERT_EQ(reg('a', {"set", "protection", "28", std::to_string(state & ~2u)}, &out), 0) << out;
        shell('a', "set remote-ber-adjustment-time 57\n");
        EXPECT_TRUE(settles('b', "remote-ber-adjustment-time", "57"));
        ASSERT_EQ(reg('a', {"set", "protection", "28", std::to_string(state)}, &out), 0) << out;
    }

    // The FPGA reports the internal mate missing, then back.
    ASSERT_EQ(reg('a', {"set", "protection", "52", "0x48"}, &out), 0) << out;
    EXPECT_TRUE(settles('a', "no-internal-mate-alarm", "raised"));
    ASSERT_EQ(reg('a', {"set", "protection", "52", "0x40"}, &out), 0) << out;
    EXPECT_TRUE(settles('a', "no-internal-mate-alarm", "cleared"));

    // The mate link fails: the master says so, and the slave, which sees it only through its
    // master, raises its alarm; back up, the slave hears its master again.
    EXPECT_EQ(channel("channel fail"), "ok");
    EXPECT_TRUE(settles('a', "master-communication-status", "off"));
    EXPECT_TRUE(settles('b', "mate-comm-failure-alarm", "raised"));
    EXPECT_EQ(channel("channel ok"), "ok");
    EXPECT_TRUE(settles('b', "master-communication-status", "on"));
    EXPECT_TRUE(settles('b', "mate-comm-failure-alarm", "cleared"));

    // The master pulled out of the backplane with its power on closes its protection port
    // (the communication bit of its protection FPGA).
    ASSERT_EQ(reg('a', {"stick", "fpga_xc", "32", "0x1", "0x1"}, &out), 0) << out;
    EXPECT_TRUE(test_wait_for([&] {
        return reg('a', {"get", "protection", "0"}, &out) == 0 && (std::stoul(out, nullptr, 0) & 0x40) == 0;
    })) << out;
    ASSERT_EQ(reg('a', {"stick", "fpga_xc", "32", "0"}, &out), 0) << out;

    // Out of 2+2: the FPGA runs it no more, and the former slave's users change its script
    // again.
    shell('a', "set protection-admin disable\n");
    EXPECT_TRUE(test_wait_for([] { return reg52('a') == "0x0000\n"; }, 30000)) << reg52('a');
    shell('b', "set protection-admin disable\n");
    EXPECT_TRUE(test_wait_for([&] { return shell('b', script_help).find("Operation not permitted") == npos; }, 30000))
        << shell('b', script_help);
}

}  // namespace
