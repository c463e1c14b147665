// The SNMP agents of one stand-alone unit whose root runs Debian's snmpd (DIR/sim/agents
// lists it), on a clock twenty times as fast (the agents' monitor turns each 10 engine seconds, and
// 120 after it restarted them): the directive lines of a cold start, the agent
// started by the bridge's ready notification (the application set) and answering a manager, a version change and
// its SIGHUP, texts refused before they reach a directive line, a community change while
// the agents are disabled, the monitor restarting a killed agent, and an init script whose
// start fails.
#include "support/as_account.h"
#include "support/request_client.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "support/words.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const std::string SNMP = "/management/mng-protocols/snmp/";
const std::string SYS_OBJECT_ID = "1.3.6.1.2.1.1.2.0";

struct SnmpUnit : ::testing::Test {
    static TestUnit *unit;
    static UnitParams *p;

    static void SetUpTestSuite()
    {
        unit = new TestUnit("snmp");
        unit->board(test_board({{"board-sub-type", "2"}}));
        test_run({"mkdir", "-p", unit->root + "/sim", unit->root + "/manager"}, nullptr);
        test_write_file(unit->root + "/sim/agents", "snmpd\n");
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.05"}), 0);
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

    static std::string conf() { return test_read_file(unit->path("/etc/snmp/snmpd.conf")); }
    static bool has_line(const std::string &text, const std::string &line)
    {
        return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
    }
    static std::string snmpd_pid()
    {
        std::vector<std::string> w = test_words(test_read_file(unit->path("/var/run/snmpd.pid")));
        return w.empty() ? "" : w[0];
    }
    // A manager's get in the agent's network (its own namespace: it never binds the machine's
    // ports), its persistent folder in the unit's root; the value's text, or "" when the agent
    // does not answer.
    static std::string get(const std::string &version, const std::string &community)
    {
        std::string pid = snmpd_pid(), out;
        if (pid.empty())
            return "";
        int rc = test_run({"nsenter", "--net=/proc/" + pid + "/ns/net", "snmpget", "-On", "-Oqv", "-t", "1", "-r",
                           "1", "-v", version, "-c", community, "127.0.0.1:1161", SYS_OBJECT_ID},
                          &out, {"MIBS=", "SNMP_PERSISTENT_DIR=" + unit->root + "/manager"});
        // The value is the last line (the first run may report the folders it made).
        std::vector<std::string> w = test_words(test_last_line(out));
        return rc == 0 && !w.empty() ? w[0] : "";
    }
};
TestUnit *SnmpUnit::unit = nullptr;
UnitParams *SnmpUnit::p = nullptr;

TEST_F(SnmpUnit, AgentsOfAStandAloneUnit)
{
    {
        SCOPED_TRACE("cold start");
        std::string text = conf();
        EXPECT_TRUE(has_line(text, "agentxsocket " + unit->path("/var/agentx/master"))) << text;
        for (const char *line :
             {"agentxperms 0600 0700", "agentaddress udp:161", "master agentx", "authtrapenable 0",
              "group NB-40-Ro-Group v1 NB-40-Sec-Ro", "group NB-40-Rw-Group v1 NB-40-Sec-Rw",
              "group NB-40-Ro-Group v2c NB-40-Sec-Ro", "group NB-40-Rw-Group v2c NB-40-Sec-Rw",
              "group NB-40-Rw-Group usm NB-40-Sec-Rw", "sysobjectid .1.3.6.1.4.1.31926.1.7.2",
              "rwuser\tv3defuser\tauthPriv"})
            EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
        struct stat st {};
        ASSERT_EQ(stat(unit->path("/etc/snmp/snmpd.conf").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(p->get(SNMP + "mib-version"), "1.4.2");
    }
    {
        SCOPED_TRACE("started at the bridge's ready notification");
        // The bridge is ready once the ports have configured the application.
        ASSERT_TRUE(p->set("/interfaces/ethernet/bridge/actual-ethernet-application", "single-pipe", 5));
        ASSERT_TRUE(p->becomes(SNMP + "status", "up", 60000)) << unit->log();
        EXPECT_NE(test_read_file(unit->path("/var/log/snmpd-init.args")).find("start 360\n"), std::string::npos);
        EXPECT_EQ(get("1", "tornel"), ".1.3.6.1.4.1.31926.1.7.2");
        EXPECT_EQ(get("1", "wrong"), "");
    }
    {
        SCOPED_TRACE("the sub-agents' socket is the agents' own");
        const std::string agentx = unit->path("/var/agentx/master");
        struct stat st {};
        ASSERT_EQ(stat(agentx.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(chmod(unit->root.c_str(), 0755), 0);
        // An account in no unit group reaches the unit's request socket, not the agents'.
        std::string reached = test_as_account(4711, 4711, [&] {
            std::string out;
            for (const std::string &path : {unit->path("/tmp/vrex1"), agentx}) {
                RequestClient peer;
                out += peer.connect(path) ? "y" : "n";
            }
            return out;
        });
        EXPECT_EQ(reached, "yn");
        EXPECT_EQ(get("1", "tornel"), ".1.3.6.1.4.1.31926.1.7.2");
    }
    {
        SCOPED_TRACE("v1 -> v2c");
        ASSERT_TRUE(p->set(SNMP + "version", "v2c"));
        std::string text = conf();
        EXPECT_TRUE(has_line(text, "#trapsink 0.0.0.0 tornel 162")) << text;
        EXPECT_TRUE(has_line(text, "trap2sink 0.0.0.0:162 tornel")) << text;
        EXPECT_TRUE(has_line(text, "access NB-40-Ro-Group \"\" v1 noauth exact none none none")) << text;
        EXPECT_TRUE(has_line(text, "access NB-40-Rw-Group \"\" v2c noauth exact all all all")) << text;
        EXPECT_TRUE(test_wait_for([] { return get("2c", "tornel") == ".1.3.6.1.4.1.31926.1.7.2"; }, 10000));
        EXPECT_EQ(get("1", "tornel"), "");
    }
    {
        SCOPED_TRACE("texts that would break a directive line");
        for (const char *bad : {"a b", "a#b", "a\"b"})
            EXPECT_FALSE(p->set(SNMP + "read-community", bad)) << bad;
        EXPECT_FALSE(p->set(SNMP + "trap-clli[1]", "x y"));
    }
    {
        SCOPED_TRACE("disabled: files rewritten, nothing signalled");
        std::string out = unit->shell("cd " + SNMP + "\nset admin disable\nset admin disable\n");
        EXPECT_NE(out.find("SNMP server is stopped already...\n"), std::string::npos) << out;
        EXPECT_EQ(p->get(SNMP + "status"), "down");
        EXPECT_EQ(snmpd_pid(), "");
        ASSERT_TRUE(p->set(SNMP + "read-community", "public7"));
        EXPECT_TRUE(has_line(conf(), "com2sec NB-40-Sec-Ro default public7")) << conf();
        EXPECT_EQ(unit->log().find("public7"), std::string::npos);
        out = unit->shell("cd " + SNMP + "\nset admin enable\n");
        EXPECT_NE(out.find("Started SNMP server...\n"), std::string::npos) << out;
        EXPECT_EQ(get("2c", "public7"), ".1.3.6.1.4.1.31926.1.7.2");
    }
    {
        SCOPED_TRACE("the monitor restarts a killed agent");
        std::string pid = snmpd_pid();
        ASSERT_FALSE(pid.empty());
        size_t mark = unit->log().size();
        ASSERT_EQ(kill(std::stoi(pid), SIGKILL), 0);
        // The status reads down until the monitor's next turn restarts the agent, a fraction of
        // a second at this time scale: a loaded machine may look at it only after that. The
        // monitor's line tells it found the status down.
        EXPECT_TRUE(test_wait_for(
            [&] { return unit->log().find("SNMP admin enabled but status down.", mark) != std::string::npos; }, 60000));
        EXPECT_TRUE(p->becomes(SNMP + "status", "up", 30000));
        EXPECT_NE(snmpd_pid(), pid);
    }
    {
        SCOPED_TRACE("an init script whose start fails: the set fails, the monitor keeps its turns");
        const std::string script = unit->path("/etc/init.d/snmpd"), good = test_read_file(script);
        // Replaced whole, never rewritten in place: a run of it may be under way.
        auto install = [&](const std::string &text) {
            test_write_file(script + ".new", text);
            ASSERT_EQ(chmod((script + ".new").c_str(), 0755), 0);
            ASSERT_EQ(rename((script + ".new").c_str(), script.c_str()), 0);
        };
        size_t body = good.find('\n') + 1;
        install(good.substr(0, body) + "[ \"$1\" != start ] || exit 1\n" + good.substr(body));
        std::string pid = snmpd_pid();
        ASSERT_FALSE(pid.empty());
        ASSERT_EQ(kill(std::stoi(pid), SIGKILL), 0);
        EXPECT_TRUE(p->becomes(SNMP + "status", "down", 5000));
        std::string out = unit->shell("cd " + SNMP + "\nset admin enable\n");
        EXPECT_NE(out.find("Please check if net-snmp package is installed...\n"), std::string::npos) << out;
        EXPECT_NE(p->set_code(SNMP + "admin", "enable", 5), 0);
        // A monitor turn after the failed sets finds the agents down again, and once the
        // script starts them the next one brings them back.
        const std::string down = "SNMP admin enabled but status down.";
        size_t turns = test_count(unit->log(), down);
        EXPECT_TRUE(test_wait_for([&] { return test_count(unit->log(), down) > turns; }, 60000));
        install(good);
        EXPECT_TRUE(p->becomes(SNMP + "status", "up", 60000)) << unit->log();
        EXPECT_EQ(get("2c", "public7"), ".1.3.6.1.4.1.31926.1.7.2");
    }
}

// A secret reads back masked to every user below the level that may set it: the write
// community (set from operator on) in the shell of each user group, and the RADIUS shared
// secret (admin; a viewer may not read it at all) as the buffer's bytes.
TEST_F(SnmpUnit, SecretsReadMaskedBelowTheLevelThatSetsThem)
{
    ASSERT_TRUE(p->set(SNMP + "write-community", "w7secret"));
    ASSERT_TRUE(p->set("/management/mng-services/radius/server-shared-secret", "r4dius"));
    ASSERT_EQ(unit->open_to_accounts(), 0);
    const std::string script = unit->root + "/secret.cli";
    test_write_file(script, "cd " + SNMP + "\nget write-community\n");
    ASSERT_EQ(chmod(script.c_str(), 0644), 0);
    struct Case {
        const char *group;
        unsigned gid;
        bool community, radius;  // read as they are
    } cases[] = {{"viewer", 500, false, false}, {"operator", 501, true, false}, {"admin", 502, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.group);
        std::string out;
        test_run({"setpriv", "--reuid=40030", "--regid=" + std::to_string(c.gid), "--clear-groups",
                  test_program_for_accounts("src/vrexsh"), "-l", "-s", script},
                 &out, {"QOMD_ROOT=" + unit->root});
        EXPECT_NE(out.find(c.community ? "w7secret" : "*****"), std::string::npos) << out;
        EXPECT_EQ(out.find(c.community ? "*****" : "w7secret"), std::string::npos) << out;
        std::string secret = test_as_account(40030, c.gid, [&] {
            RequestClient peer;
            RequestReply r;
            if (!peer.connect(unit->path("/tmp/vrex1")) ||
                !peer.call(FID_DM_BufferGet,
                           {rq_str("/management/mng-services/radius/server-shared-secret"), rq_int(80), rq_out(80),
                            rq_int(0)},
                           &r, RequestHeader{VREX_REQ_HEADER_SIZE, c.gid - 500}))
                return std::string("!call");
            return r.retval == 0 ? r.data.substr(0, r.data.find('\0')) : "refused " + std::to_string(r.dm_errno);
        });
        EXPECT_EQ(secret, c.gid == 500 ? "refused 9" : c.radius ? "r4dius" : "*****");
    }
    // The engine's own code reads the value whatever the level: the agent's file has it.
    EXPECT_TRUE(has_line(conf(), "com2sec NB-40-Sec-Rw default w7secret")) << conf();
}

}  // namespace
