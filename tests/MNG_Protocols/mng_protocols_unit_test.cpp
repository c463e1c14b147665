// The management protocols of one unit without a container of its own whose root runs
// Debian's sshd, xinetd and lighttpd (DIR/sim/agents lists them), all in the unit's network:
// telnet through chkconfig, the CLI inactivity time-out as the daemon's TMOUT, sshd answering
// on the unit's address (both refuse every login and say that it needs a unit started with
// --netns), the kernel settings recorded, and the web server's https with and without a
// certificate; the root has no MIB file, so the snmp instance beside them is in fault.
#include "support/test_support.h"
#include "support/unit_params.h"
#include "support/unit_regs.h"
#include "support/words.h"
#include "util/bytes.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string MNG = "/management/mng-protocols/";
const char SECURITY_LOG[] = "/management/mng-services/log-srv/security-log";

struct MngProtocolsUnit : ::testing::Test {
    static TestUnit *unit;
    static UnitParams *p;

    static void SetUpTestSuite()
    {
        unit = new TestUnit("mngprot");
        test_run({"mkdir", "-p", unit->root + "/sim"}, nullptr);
        test_write_file(unit->root + "/sim/agents", "xinetd\nsshd\nlighttpd\nwebfeedd\n");
        // Without the MIB file the snmp instance cannot start; the protocols beside it do.
        test_write_file(unit->root + "/sim/absent", "/usr/share/snmp/mibs/QOMU-MIB.txt\n");
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.1"}), 0);
        p = new UnitParams;
        ASSERT_TRUE(p->connect(*unit));
    }
    static void TearDownTestSuite()
    {
        delete p;
        p = nullptr;
        delete unit;
        unit = nullptr;
    }

    static std::string conf() { return test_read_file(unit->path("/etc/lighttpd/lighttpd.conf")); }
    static std::string chkconfig_telnet()
    {
        std::string out;
        test_run({unit->path("/sbin/chkconfig"), "--list", "telnet"}, &out);
        return out;
    }
    // The pid of a daemon the root's init script started ("" when none).
    static std::string pid_of(const char *name)
    {
        std::vector<std::string> w = test_words(test_read_file(unit->path((std::string("/var/run/") + name + ".pid").c_str())));
        return w.empty() ? "" : w[0];
    }
    // A program run in the daemon's network namespace; its exit status, output in *out.
    static int in_net_of(const char *daemon, std::vector<std::string> argv, std::string *out)
    {
        std::string pid = pid_of(daemon);
        if (pid.empty())
            return -1;
        argv.insert(argv.begin(), {"nsenter", "--net=/proc/" + pid + "/ns/net"});
        return test_run(argv, out);
    }
};
TestUnit *MngProtocolsUnit::unit = nullptr;
UnitParams *MngProtocolsUnit::p = nullptr;

TEST_F(MngProtocolsUnit, TelnetTimeOutSshAndTheWebServer)
{
    {
        SCOPED_TRACE("no MIB file: the snmp instance is in fault");
        EXPECT_TRUE(p->becomes(MNG + "snmp/entity-state", "fault", 60000)) << unit->log();
        EXPECT_NE(unit->log().find("Reading MIB version from MIB file failed"), std::string::npos);
        EXPECT_NE(access(unit->path("/usr/share/snmp/mibs/QOMU-MIB.txt").c_str(), F_OK), 0);
    }
    {
        SCOPED_TRACE("telnet through chkconfig: this unit shares the machine's accounts, so its telnet only says why");
        std::string out = unit->shell("cd " + MNG + "\nset telnet-admin enable\nset telnet-admin enable\n");
        EXPECT_EQ(chkconfig_telnet(), "telnet\ton\n") << out;
        EXPECT_NE(out.find("Telnet server is running already...\n"), std::string::npos) << out;
        EXPECT_EQ(p->get(MNG + "telnet-status"), "up");
        std::string said;
        EXPECT_EQ(in_net_of("xinetd", {"timeout", "10", "bash", "-c", "cat < /dev/tcp/127.0.0.1/23"}, &said), 0) << said;
        EXPECT_NE(said.find("need a unit started with \"sim/unit up --netns DIR\""), std::string::npos) << said;
        out = unit->shell("cd " + MNG + "\nset telnet-admin disable\n", nullptr, "yes\n");
        EXPECT_EQ(chkconfig_telnet(), "telnet\toff\n") << out;
        EXPECT_EQ(p->get(MNG + "telnet-status"), "down");
        EXPECT_NE(in_net_of("sshd", {"bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/23"}, &said), 0) << said;
        // The security log's records are written by its own job: a slow unit may show them late.
        std::string log;
        test_wait_for([&] {
            log = unit->shell(std::string("cd ") + SECURITY_LOG + "\nview-security-log\n");
            return log.find("Telnet access disabled") != std::string::npos;
        }, 10000);
        EXPECT_NE(log.find("Telnet access disabled"), std::string::npos) << log;
        EXPECT_NE(log.find("Telnet access enabled"), std::string::npos) << log;
    }
    {
        SCOPED_TRACE("the CLI time-out: minutes as the daemon's TMOUT in seconds");
        ASSERT_TRUE(p->set(MNG + "communication-inactivity-timeout", "10"));
        RequestReply r;
        ASSERT_TRUE(p->client.call(FID_DM_GetEnv, {rq_str("TMOUT"), rq_ostr(255)}, &r));
        EXPECT_EQ(r.data, std::string("600") + '\0');
    }
    {
        SCOPED_TRACE("sshd answers on the unit's address with the root's host key");
        ASSERT_TRUE(test_wait_for([] { return !pid_of("sshd").empty(); }, 90000)) << unit->log();
        std::string out;
        EXPECT_EQ(in_net_of("sshd", {"ssh-keyscan", "-T", "5", "-t", "rsa", "127.0.0.1"}, &out), 0) << out;
        std::string key = test_read_file(unit->path("/etc/ssh/ssh_host_rsa_key.pub"));
        std::vector<std::string> w = test_words(key);
        ASSERT_GE(w.size(), 2u) << key;
        EXPECT_NE(out.find(w[1]), std::string::npos) << out;
        // It takes no login, not even of the machine's accounts, and says why.
        EXPECT_EQ(in_net_of("sshd", {"ssh", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                                     "UserKnownHostsFile=/dev/null", "root@127.0.0.1", "true"},
                            &out),
                  255)
            << out;
        EXPECT_NE(out.find("need a unit started with \"sim/unit up --netns DIR\""), std::string::npos) << out;
        // The unit made no folder of the machine's for its SSH server.
        EXPECT_EQ(test_read_file(unit->path("/var/log/machine_commands")).find("/run/sshd"), std::string::npos);
    }
    {
        SCOPED_TRACE("the kernel's forwarding settings of a unit without a network of its own are recorded");
        std::string cmds = test_read_file(unit->path("/var/log/machine_commands"));
        EXPECT_NE(cmds.find("sysctl\t-w\tnet.ipv4.ip_forward=1\n"), std::string::npos) << cmds;
        EXPECT_NE(cmds.find("sysctl\t-w\tnet.ipv4.netfilter.ip_conntrack_udp_timeout=0\n"), std::string::npos) << cmds;
    }
    {
        SCOPED_TRACE("https without a certificate: refused, the file untouched");
        ASSERT_TRUE(p->becomes(MNG + "web-status", "up", 90000)) << unit->log();
        std::string before = conf();
        EXPECT_EQ(p->set_code(MNG + "web-protocol", "https", 5), 3004);
        EXPECT_EQ(conf(), before);
    }
    {
        SCOPED_TRACE("https with a certificate: the server answers it");
        std::string pem = unit->path("/etc/lighttpd/certificate.pem"), out;
        ASSERT_EQ(test_run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                            "/CN=unit", "-keyout", pem, "-out", pem},
                           &out),
                  0)
            << out;
        ASSERT_EQ(p->set_code(MNG + "web-protocol", "https", 5), 0);
        std::string text = conf();
        EXPECT_NE(text.find("\nserver.port=443\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nssl.engine=\"enable\"\n"), std::string::npos) << text;
        EXPECT_EQ(p->get(MNG + "web-protocol"), "https");
        EXPECT_EQ(test_run({"lighttpd", "-tt", "-f", unit->path("/var/run/lighttpd.conf")}, &out), 0) << out;
        EXPECT_TRUE(test_wait_for(
            [&] {
                return in_net_of("lighttpd", {"curl", "-k", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                              "https://127.0.0.1/"},
                                 &out) == 0;
            },
            15000))
            << out;
        EXPECT_NE(out, "000");
    }
    {
        SCOPED_TRACE("web-restart while the server is disabled");
        ASSERT_EQ(p->set_code(MNG + "web-admin", "disable", 5), 0);
        EXPECT_TRUE(p->becomes(MNG + "web-status", "down", 10000));
        RequestReply r;
        ASSERT_TRUE(p->client.call(FID_DM_EntityFind, {rq_str(MNG.substr(0, MNG.size() - 1)), rq_out(4)}, &r));
        uint32_t id = be_get32(reinterpret_cast<const uint8_t *>(r.data.data()));
        RequestHeader h;
        h.privilege = 5;
        ASSERT_TRUE(p->client.call(FID_CMD_ExecCommand, {rq_int(id), rq_str("web-restart"), rq_str("web-restart")}, &r, h));
        EXPECT_EQ(r.retval, -1);
        EXPECT_EQ(r.dm_errno, 7000u);
    }
}

// A warm start restarts the web server and applies telnet's admin again beside the start-up:
// the request socket serves before their scripts end, the server comes up again as another
// process, and the restarts write no security line (an operator changed nothing).
TEST_F(MngProtocolsUnit, AWarmStartRestartsTheServicesBesideTheStart)
{
    ASSERT_EQ(p->set_code(MNG + "web-admin", "enable", 5), 0);
    ASSERT_TRUE(p->becomes(MNG + "web-status", "up", 90000)) << unit->log();
    const std::string server = pid_of("lighttpd");
    ASSERT_FALSE(server.empty());
    auto security_lines = [] {
        std::string log = unit->shell(std::string("cd ") + SECURITY_LOG + "\nview-security-log\n");
        size_t n = 0;
        for (const char *text : {"WEB interface access", "Telnet access"})
            for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                n++;
        return n;
    };
    const size_t lines = security_lines();
    ASSERT_TRUE(test_wait_for([] { return (test_fpga_reg(*unit, "common", 10) & 0x3F) == 21; }));
    p->client.close();
    ASSERT_EQ(unit->down(), 0);
    ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p->connect(*unit));
    EXPECT_TRUE(test_wait_for([&] { return !pid_of("lighttpd").empty() && pid_of("lighttpd") != server; }, 90000))
        << unit->log();
    EXPECT_TRUE(p->becomes(MNG + "web-status", "up", 90000)) << unit->log();
    EXPECT_EQ(p->get(MNG + "telnet-status"), "down");
    EXPECT_EQ(chkconfig_telnet(), "telnet\toff\n");
    // The log's job writes records in order: once an operator's change is there, a line the
    // start wrote would be too.
    std::string out = unit->shell("cd " + MNG + "\nset telnet-admin enable\n");
    EXPECT_TRUE(test_wait_for([&] { return security_lines() >= lines + 1; }, 10000)) << out;
    EXPECT_EQ(security_lines(), lines + 1);
}

}  // namespace
