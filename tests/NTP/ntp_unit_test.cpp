// The NTP client on a unit with a network of its own: enabling runs the unit's own ntpd (in
// that network, without the capability to set the clock) and opens the firewall to NTP; the
// server line is rewritten and the daemon restarted; the daemon synchronises with a time
// server of the test, which sits in a network of its own behind the unit's management port;
// a killed daemon is restarted by the monitor; jumps of the unit's clock are counted.
#include "support/test_support.h"
#include "support/unit_params.h"
#include "support/words.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string NTP = "/management/mng-services/time-service/ntp/";
const std::string IP = "/management/networking/ip-address/";

// The time server: Debian's ntpd in a network of its own, serving its own clock as an orphan of
// stratum 5 (like the unit's, it can never set the machine's clock). It starts before the unit,
// so it serves by the time the unit asks; the unit's management port's other end is then moved
// into its network as 10.0.0.9/24.
const char *const SERVER_SCRIPT =
    "ip link set lo up || exit 1\n"
    "exec setpriv --bounding-set -sys_time --inh-caps -sys_time -- /usr/sbin/ntpd -n -c \"$1\" -l \"$2\"\n";

struct NtpUnit : ::testing::Test {
    static TestUnit *unit;
    static UnitParams *p;
    static pid_t server;

    static void SetUpTestSuite()
    {
        unit = new TestUnit("ntp");
        std::string conf = unit->root + "/time-server.conf";
        test_write_file(conf, "tos orphan 5 orphanwait 0\nrestrict default nomodify\ndisable ntp\ndisable kernel\n");
        server = test_spawn_tied({"/usr/bin/unshare", "--net", "sh", "-c", SERVER_SCRIPT, "time-server", conf,
                                  unit->root + "/time-server.log"},
                                 {}, unit->root + "/time-server.out");
        ASSERT_GT(server, 0);
        std::string out;
        // At a tenth of real time the monitor's check, every ten ticks, comes each second;
        // the daemons' own times are real.
        ASSERT_EQ(test_run({test_source_dir() + "/sim/unit", "up", "--netns", unit->root}, &out,
                           {"QOMD_BUILD_DIR=" + test_build_dir(), "QOMD_TIME_SCALE=0.1"}),
                  0)
            << out;
        p = new UnitParams;
        ASSERT_TRUE(p->connect(*unit));
        ASSERT_TRUE(p->set(NTP + "entity-debug", "0x10000", 5));
        ASSERT_TRUE(p->set(IP + "subnet-mask", "255.255.255.0"));
        ASSERT_TRUE(p->set(IP + "ip-address", "10.0.0.2"));
        in_unit({"ip", "link", "set", "eth1-peer", "netns", std::to_string(server)});
        std::string net = "--net=/proc/" + std::to_string(server) + "/ns/net";
        ASSERT_EQ(test_run({"nsenter", net, "ip", "addr", "add", "10.0.0.9/24", "dev", "eth1-peer"}, &out), 0) << out;
        ASSERT_EQ(test_run({"nsenter", net, "ip", "link", "set", "eth1-peer", "up"}, &out), 0) << out;
        // The server takes the new address a moment later (it rescans its interfaces after
        // the kernel's notice). A request that comes before is dropped, and a client's first
        // burst that went unanswered leaves its next try to the 64 s poll.
        ASSERT_TRUE(test_wait_for([] {
            // 10.0.0.9:123 as the kernel's table of UDP sockets writes it.
            return test_read_file("/proc/" + std::to_string(server) + "/net/udp").find(" 0900000A:007B ") !=
                   std::string::npos;
        })) << test_read_file(unit->root + "/time-server.log");
    }
    static void TearDownTestSuite()
    {
        if (server > 0)
            kill(server, SIGKILL);
        delete p;
        p = nullptr;
        delete unit;
        unit = nullptr;
    }

    // A program run in the unit's network namespace.
    static std::string in_unit(const std::vector<std::string> &argv)
    {
        std::string pid = test_words(test_read_file(unit->path("/var/run/qomd.pid"))).at(0), out;
        std::vector<std::string> all{"nsenter", "--net=/proc/" + pid + "/ns/net"};
        all.insert(all.end(), argv.begin(), argv.end());
        test_run(all, &out);
        return out;
    }
    static std::string daemon_pid() { return test_words(test_read_file(unit->path("/var/run/ntpd.pid"))).at(0); }
    static std::string proc(const std::string &pid, const char *file)
    {
        return test_read_file("/proc/" + pid + "/" + file);
    }
    // The NTP item of the firewall's last run (the eleventh: "iptables_config" comes first).
    static std::string firewall_ntp()
    {
        std::vector<std::string> w = test_words(test_last_line(test_read_file(unit->path("/var/log/firewall_runs"))));
        return w.size() > 10 ? w[10] : "";
    }

    void enabling_runs_the_units_own_daemon_that_cannot_set_the_clock();
    void the_server_line_restarts_the_daemon_which_synchronises();
    void the_monitor_restarts_a_killed_daemon();
    void jumps_of_the_units_clock_are_counted();
    void disabling_stops_the_daemon_and_closes_the_firewall();
};
TestUnit *NtpUnit::unit = nullptr;
UnitParams *NtpUnit::p = nullptr;
pid_t NtpUnit::server = -1;

// The steps build on each other, on one unit (its start is the expensive part).
TEST_F(NtpUnit, TheDaemonsLifeOnTheUnit)
{
    enabling_runs_the_units_own_daemon_that_cannot_set_the_clock();
    if (HasFatalFailure())
        return;
    the_server_line_restarts_the_daemon_which_synchronises();
    the_monitor_restarts_a_killed_daemon();
    jumps_of_the_units_clock_are_counted();
    disabling_stops_the_daemon_and_closes_the_firewall();
}

void NtpUnit::enabling_runs_the_units_own_daemon_that_cannot_set_the_clock()
{
    SCOPED_TRACE("enable");
    EXPECT_EQ(p->get(NTP + "status"), "down");
    EXPECT_EQ(p->get(NTP + "sync-server"), "NA");
    EXPECT_EQ(firewall_ntp(), "3");
    std::string out = unit->shell("cd " + NTP + "\nset admin enable\nset admin enable\n");
    EXPECT_NE(out.find("Started NTP server...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("NTP server is running already...\n"), std::string::npos) << out;
    EXPECT_EQ(p->get(NTP + "status"), "up");

    std::string pid = daemon_pid();
    EXPECT_EQ(proc(pid, "cmdline").substr(0, unit->root.size() + 14), unit->root + "/usr/sbin/ntpd");
    EXPECT_NE(proc(pid, "environ").find("QOMD_ROOT=" + unit->root + '\0'), std::string::npos);
    // CAP_SYS_TIME (bit 25) is in neither its bounding nor its effective set.
    std::string status = proc(pid, "status");
    for (const char *key : {"CapBnd:\t", "CapEff:\t"}) {
        size_t at = status.find(key);
        ASSERT_NE(at, std::string::npos);
        unsigned long long caps = std::stoull(status.substr(at + 8, 16), nullptr, 16);
        EXPECT_EQ(caps & (1ULL << 25), 0ULL) << key;
    }
    // It lives in the unit's network, not the machine's.
    std::string qomd = test_words(test_read_file(unit->path("/var/run/qomd.pid"))).at(0);
    EXPECT_EQ(test_read_file(unit->path("/sim/netns")).substr(0, 5), "net:[");
    std::string out_ns;
    test_run({"readlink", "/proc/" + pid + "/ns/net", "/proc/" + qomd + "/ns/net"}, &out_ns);
    std::vector<std::string> ns = test_words(out_ns);
    ASSERT_EQ(ns.size(), 2u);
    EXPECT_EQ(ns[0], ns[1]);

    // The firewall now lets the server's answers in.
    EXPECT_TRUE(test_wait_for([] { return firewall_ntp() == "2"; }, 10000)) << firewall_ntp();
    // The value is read before the rules are in: the rule follows within the script's run.
    EXPECT_TRUE(test_wait_for(
        [&] { return in_unit({"iptables", "-S", "INPUT"}).find("--sport 123 -j ACCEPT") != std::string::npos; }, 10000));
}

void NtpUnit::the_server_line_restarts_the_daemon_which_synchronises()
{
    SCOPED_TRACE("server");
    ASSERT_EQ(p->get(NTP + "status"), "up");
    std::string before = daemon_pid();
    ASSERT_TRUE(p->set(NTP + "server", "10.0.0.9"));
    std::string conf = test_read_file(unit->path("/etc/ntp.conf"));
    EXPECT_NE(conf.find("\nserver\t10.0.0.9\tiburst\n"), std::string::npos) << conf;
    EXPECT_EQ(conf.find("0.0.0.0"), std::string::npos) << conf;
    EXPECT_NE(daemon_pid(), before);
    EXPECT_EQ(p->get(NTP + "server"), "10.0.0.9");
    // The peer's remote column as ntpq prints it, the system peer's mark included.
    EXPECT_TRUE(p->becomes(NTP + "sync-server", "*10.0.0.9", 90000)) << p->get(NTP + "sync-server");
    EXPECT_EQ(p->get(NTP + "poll-interval"), "64");
}

void NtpUnit::the_monitor_restarts_a_killed_daemon()
{
    SCOPED_TRACE("kill");
    ASSERT_EQ(p->get(NTP + "status"), "up");
    std::string pid = daemon_pid();
    std::string log_before = unit->log();
    ASSERT_EQ(kill(pid_t(std::stoi(pid)), SIGKILL), 0);
    EXPECT_TRUE(test_wait_for([&] { return p->get(NTP + "status") == "up" && daemon_pid() != pid; }, 40000));
    std::string log = unit->log().substr(log_before.size());
    EXPECT_NE(log.find("NTP admin enabled but status is down."), std::string::npos) << log;
}

void NtpUnit::jumps_of_the_units_clock_are_counted()
{
    SCOPED_TRACE("clock");
    auto counter = [] { return std::stoul(p->get(NTP + "time-changed-counter", 5)); };
    unsigned long start = counter();
    // Forward by 20 s, then by 40 s more.
    for (long seconds : {20L, 60L}) {
        test_write_file(unit->path("/sim/clock"), std::to_string(seconds) + "\n");
        start++;
        EXPECT_TRUE(test_wait_for([&] { return counter() == start; }, 10000)) << counter();
    }
}

void NtpUnit::disabling_stops_the_daemon_and_closes_the_firewall()
{
    SCOPED_TRACE("disable");
    std::string pid = daemon_pid();
    ASSERT_TRUE(p->set(NTP + "admin", "disable"));
    EXPECT_EQ(p->get(NTP + "status"), "down");
    EXPECT_TRUE(test_process_ended(pid_t(std::stoi(pid))));
    EXPECT_TRUE(test_wait_for([] { return firewall_ntp() == "3"; }, 10000)) << firewall_ntp();
    std::string out = unit->shell("cd " + NTP + "\nset admin disable\nshow sync-server\n");
    EXPECT_NE(out.find("NTP server is stopped already...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("NTP disabled, synchronizing with local clock\n"), std::string::npos) << out;
}

}  // namespace
