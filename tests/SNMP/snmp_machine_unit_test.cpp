// A unit beside the machine's own SNMP agent and web server (Debian's snmpd and lighttpd run
// as the machine runs them: from their own paths, without a unit root, in a network of their
// own), started before the unit: the unit's changes reach only its own agent, its status and
// monitor follow only its own daemons, and its "status-show" lists the sockets of its own
// network alone.
#include "support/test_support.h"
#include "support/unit_params.h"
#include "support/words.h"

#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Two daemons are started as the machine's own, each in its own network namespace, and then a unit
// that runs daemons of the same names. The suite shares this one setup through static members, so
// a test sees the state the previous one left. The tests change, kill and query the unit's
// daemons, then check through logs, pid files and process ids that the machine's pair was neither
// touched nor reported. Teardown drops the connection, then the unit, then the machine's daemons.
const std::string SNMP = "/management/mng-protocols/snmp/";
const std::string MNG = "/management/mng-protocols/";
const char SIGHUP_LINE[] = "restarted";

struct MachineDaemonsUnit : ::testing::Test {
    static TestUnit *unit;
    static UnitParams *p;
    static std::string machine;  // the machine daemons' folder
    // The commands go from unshare to the shell to the daemon by exec, without a fork, so the
    // process id stays the same throughout and can be used to signal the daemon or to look for it
    // in a listing.
    static pid_t machine_snmpd, machine_lighttpd;

    static void SetUpTestSuite()
    {
        machine = test_make_dir("machine");
        // Port 1161 is also where the unit's agent listens; the separate network namespaces let
        // both bind it.
        test_write_file(machine + "/snmpd.conf", "rocommunity machine\nagentaddress udp:127.0.0.1:1161\n");
        test_write_file(machine + "/lighttpd.conf", "server.document-root = \"" + machine + "\"\nserver.port = 80\n"
                                                    "server.bind = \"127.0.0.1\"\n");
        // Each in a network of its own, its environment without the test's unit root.
        machine_snmpd = test_spawn_tied(
            {"/usr/bin/unshare", "--net", "/bin/sh", "-c",
             "ip link set lo up && exec env -u QOMD_ROOT MIBS= SNMP_PERSISTENT_DIR=" + machine +
                 "/persistent /usr/sbin/snmpd -f -C -c " + machine + "/snmpd.conf -Lf " + machine + "/snmpd.log"},
            {}, machine + "/snmpd.out");
        machine_lighttpd = test_spawn_tied({"/usr/bin/unshare", "--net", "/bin/sh", "-c",
                                            "ip link set lo up && exec env -u QOMD_ROOT /usr/sbin/lighttpd -D -f " +
                                                machine + "/lighttpd.conf"},
                                           {}, machine + "/lighttpd.out");
        // The version line in the log shows that snmpd itself is running, so the unit comes up
        // beside a live agent and not beside a shell still starting one.
        ASSERT_TRUE(test_wait_for([] { return test_read_file(machine + "/snmpd.log").find("NET-SNMP version") !=
                                              std::string::npos; }))
            << test_read_file(machine + "/snmpd.out");
        ASSERT_TRUE(test_wait_for([] {
            return test_read_file("/proc/" + std::to_string(machine_lighttpd) + "/cmdline").find("lighttpd") !=
                   std::string::npos;
        }));

        unit = new TestUnit("beside");
        unit->board(test_board({{"board-sub-type", "2"}}));
        mkdir((unit->root + "/sim").c_str(), 0755);
        test_write_file(unit->root + "/sim/agents", "snmpd\nlighttpd\nwebfeedd\n");
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.05"}), 0);
        p = new UnitParams;
        ASSERT_TRUE(p->connect(*unit));
        // The agents start once the bridge is ready (the application set).
        ASSERT_TRUE(p->set("/interfaces/ethernet/bridge/actual-ethernet-application", "single-pipe", 5));
        ASSERT_TRUE(p->becomes(SNMP + "status", "up", 60000)) << unit->log();
        ASSERT_TRUE(p->becomes(MNG + "web-status", "up", 90000)) << unit->log();
    }
    static void TearDownTestSuite()
    {
        delete p;
        p = nullptr;
        delete unit;
        unit = nullptr;
        // Teardown also runs after a failed setup, when a pid may still be -1. The check is
        // essential, because kill with -1 signals every process the caller may signal.
        for (pid_t pid : {machine_snmpd, machine_lighttpd})
            if (pid > 0)
                kill(pid, SIGTERM);
        test_remove_tree(machine);
    }

    // The pid file is read anew on each call, so the result follows a restart. A missing or empty
    // file gives an empty string, which callers must rule out before converting it to a number.
    static std::string pid_of(const char *daemon)
    {
        std::vector<std::string> w = test_words(test_read_file(unit->path((std::string("/var/run/") + daemon + ".pid").c_str())));
        return w.empty() ? "" : w[0];
    }
    static bool machine_daemons_live()
    {
        return !test_process_ended(machine_snmpd) && !test_process_ended(machine_lighttpd);
    }
};
TestUnit *MachineDaemonsUnit::unit = nullptr;
UnitParams *MachineDaemonsUnit::p = nullptr;
std::string MachineDaemonsUnit::machine;
pid_t MachineDaemonsUnit::machine_snmpd = -1, MachineDaemonsUnit::machine_lighttpd = -1;

TEST_F(MachineDaemonsUnit, TheUnitSignalsReportsAndRestartsOnlyItsOwnDaemons)
{
    {
        SCOPED_TRACE("a community change rewrites and signals the unit's agent alone");
        // The log may already hold restart lines from the start of the unit, so the test waits for
        // the count to grow past this one instead of for a first line.
        size_t own = test_count(test_read_file(unit->path("/var/log/snmpd.log")), SIGHUP_LINE);
        ASSERT_TRUE(p->set(SNMP + "read-community", "x"));
        EXPECT_TRUE(test_wait_for(
            [&] { return test_count(test_read_file(unit->path("/var/log/snmpd.log")), SIGHUP_LINE) > own; }, 10000));
        // Checked only after the unit's agent has logged its signal. The machine's agent would log
        // the same line if it were signalled, so the count must still be zero.
        EXPECT_EQ(test_count(test_read_file(machine + "/snmpd.log"), SIGHUP_LINE), 0u);
        EXPECT_EQ(test_read_file(machine + "/snmpd.conf"), "rocommunity machine\nagentaddress udp:127.0.0.1:1161\n");
    }
    {
        SCOPED_TRACE("the unit's agent killed: down though the machine's runs, and restarted by the monitor");
        std::string pid = pid_of("snmpd");
        ASSERT_FALSE(pid.empty());
        ASSERT_EQ(kill(std::stoi(pid), SIGKILL), 0);
        // A status that looked for just any process called snmpd would stay up here, since the
        // machine's agent is still running.
        EXPECT_TRUE(p->becomes(SNMP + "status", "down", 5000));
        EXPECT_TRUE(p->becomes(SNMP + "status", "up", 60000)) << unit->log();
        // A new pid proves that a fresh process was started, not that the status merely recovered.
        EXPECT_NE(pid_of("snmpd"), pid);
    }
    {
        SCOPED_TRACE("the same for the web server");
        std::string pid = pid_of("lighttpd");
        ASSERT_FALSE(pid.empty());
        ASSERT_EQ(kill(std::stoi(pid), SIGKILL), 0);
        EXPECT_TRUE(p->becomes(MNG + "web-status", "down", 5000));
        EXPECT_TRUE(p->becomes(MNG + "web-status", "up", 60000)) << unit->log();
        EXPECT_NE(pid_of("lighttpd"), pid);
    }
    EXPECT_TRUE(machine_daemons_live());
    // Counted again after both restarts, since these could also have signalled an agent by its
    // name.
    EXPECT_EQ(test_count(test_read_file(machine + "/snmpd.log"), SIGHUP_LINE), 0u);
}

TEST_F(MachineDaemonsUnit, StatusShowListsTheSocketsOfTheUnitsOwnNetwork)
{
    // A socket of the machine's network held by this program, whose name has "snmp" in it.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at zero, so the kernel picks a free one and the bind cannot collide with a
    // service on the host.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    std::string out = unit->shell("cd " + MNG + "\nstatus-show\n");
    // The socket has to stay open until the listing has been taken, or its absence there would
    // prove nothing.
    close(fd);
    EXPECT_NE(out.find(":1161 "), std::string::npos) << out;
    // Sockets are listed with their owner as pid/program. The port alone could belong to either
    // agent, so the pid is what ties the entry to the unit's own.
    EXPECT_NE(out.find(pid_of("snmpd") + "/snmpd"), std::string::npos) << out;
    EXPECT_NE(out.find(":http "), std::string::npos) << out;
    EXPECT_EQ(out.find(std::to_string(getpid()) + "/"), std::string::npos) << out;
    EXPECT_EQ(out.find(std::to_string(machine_snmpd) + "/"), std::string::npos) << out;
}

}  // namespace
