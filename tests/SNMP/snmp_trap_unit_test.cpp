// One stand-alone unit whose root runs Debian's snmpd and the trap sender for real (DIR/sim/agents
// lists both), met the way a manager meets it: the single v3 user set with
// "change-user-settings" answering snmpget -v3 at each security mode, and the unit's alarms
// reaching a snmptrapd on the unit's own loopback address as traps, through the trap filter's
// severity, group and admin settings.
#include "support/test_support.h"
#include "support/unit_params.h"
#include "support/words.h"
#include "util/bytes.h"

#include <arpa/inet.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string SNMP = "/management/mng-protocols/snmp/";
const std::string EXTERNAL = "/management/mng-services/alarm-service/alarm-external";
const std::string SYS_OBJECT_ID = "1.3.6.1.2.1.1.2.0";
const std::string UNIT_OID = ".1.3.6.1.4.1.31926.1.7.2";
const char TRAPD_PORT[] = "1162";
const char V3_USER[] = "admin2", V3_PASSWORD[] = "Pass8ch!";
const size_t MANAGERS = 4;

struct SnmpTrapUnit : ::testing::Test {
    static TestUnit *unit;
    static UnitParams *p;
    static std::string address;  // the unit's own loopback address: the manager listens there

    static void SetUpTestSuite()
    {
        unit = new TestUnit("snmptrap");
        unit->board(test_board({{"board-sub-type", "2"}}));
        test_run({"mkdir", "-p", unit->root + "/sim", unit->root + "/manager"}, nullptr);
        test_write_file(unit->root + "/sim/agents", "snmpd\nalertpushd\n");
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.2"}), 0);
        std::vector<std::string> udp = test_words(test_read_file(unit->path("/sim/udp")));
        for (size_t i = 0; i + 1 < udp.size(); i++)
            if (udp[i] == "address")
                address = udp[i + 1];
        ASSERT_FALSE(address.empty());
        p = new UnitParams;
        ASSERT_TRUE(p->connect(*unit));
        // Raises are held back for the unit's first 90 s unless the soak is off.
        ASSERT_TRUE(int_set("/management/mng-services/alarm-service/global-soak", 0));
        // The trap filter's decisions in the engine's debug output.
        ASSERT_TRUE(int_set("/management/mng-services/alarm-service/entity-debug", 0x20));
        // The manager: every trap it takes is one line with the alarm's name and state. It knows
        // the unit's v3 user by the engine the unit's traps name: the enterprise with the
        // management address.
        std::vector<std::string> mng = test_words(p->get("/management/networking/ip-address/ip-address"));
        ASSERT_FALSE(mng.empty());
        in_addr a{};
        ASSERT_EQ(inet_pton(AF_INET, mng[0].c_str(), &a), 1) << mng[0];
        char engine[32];
        std::snprintf(engine, sizeof engine, "0x80007cb601%08x", ntohl(a.s_addr));
        test_write_file(unit->root + "/manager/trapd.conf",
                        std::string("disableAuthorization yes\nformat1 TRAP %v\\n\nformat2 TRAP %v\\n\n") +
                            "createUser -e " + engine + " " + V3_USER + " SHA " + V3_PASSWORD + "\n");
        ASSERT_GT(test_spawn_tied({"/usr/sbin/snmptrapd", "-f", "-n", "-On", "-C", "-c", unit->root + "/manager/trapd.conf",
                                   "-Lf", unit->root + "/manager/traps.log", "udp:" + address + ":" + TRAPD_PORT},
                                  {"MIBS=", "SNMP_PERSISTENT_DIR=" + unit->root + "/manager"},
                                  unit->root + "/manager/snmptrapd.out"),
                  0);
        // The agents start once the bridge is ready.
        ASSERT_TRUE(p->set("/interfaces/ethernet/bridge/actual-ethernet-application", "single-pipe", 5));
        ASSERT_TRUE(p->becomes(SNMP + "status", "up", 60000)) << unit->log();
    }
    static void TearDownTestSuite()
    {
        delete p;
        p = nullptr;
        delete unit;
        unit = nullptr;
    }

    static std::string traps() { return test_read_file(unit->path("/manager/traps.log")); }
    // What the manager took, what the unit's trap sender sent.
    static std::string both() { return traps() + "--\n" + test_read_file(unit->path("/var/log/alertpushd.log")); }
    // Lines of the external input's alarm in what the manager took: "1" raised, "0" cleared.
    static std::string alarm_traps()
    {
        std::string states, text = traps();
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(at, end - at);
            if (line.find("STRING: \"ext-in-alarm\"") != std::string::npos)
                states += line.find(".1.3.6.1.4.1.31926.2.1.4 = INTEGER: 1") != std::string::npos ? "1" : "0";
        }
        return states;
    }
    static bool traps_become(const std::string &states)
    {
        return test_wait_for([&] { return alarm_traps() == states; }, 20000);
    }
    // The alarm service's filter refusals of the external input's records (its debug 0x20).
    static size_t refusals()
    {
        return test_count(test_read_file(unit->path("/var/log/qomd.out")),
                          "filter reject on " + EXTERNAL.substr(1) + "/ext-in-alarm");
    }
    // blocked: no manager takes the change. The filter decides after the alarm's state
    // changed, with the settings of that moment, so such a step waits for every manager's
    // refusal before the next step changes a filter.
    static void contact(bool closed, bool blocked = false)
    {
        size_t before = blocked ? refusals() : 0;
        std::string out;
        ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-gpio", unit->root, "set", "10", closed ? "0" : "1"}, &out), 0)
            << out;
        ASSERT_TRUE(p->becomes(EXTERNAL + "/ext-in-alarm[1]", closed ? "raised" : "cleared", 20000));
        if (blocked) {
            ASSERT_TRUE(test_wait_for([&] { return refusals() >= before + MANAGERS; }, 20000))
                << test_read_file(unit->path("/var/log/qomd.out"));
        }
    }
    static bool int_set(const std::string &path, uint32_t value)
    {
        RequestReply r;
        RequestHeader h;
        h.privilege = 5;
        return p->client.call(FID_DM_IntSet, {rq_str(path), rq_int(value), rq_int(0)}, &r, h) && r.retval == 0;
    }
    // Settings of trap manager m: a number is set as the integer, any other value as text.
    static void manager(int m, const std::vector<std::pair<std::string, std::string>> &values)
    {
        for (auto &[name, value] : values) {
            std::string path = SNMP + name + "[" + std::to_string(m) + "]";
            if (value.find_first_not_of("0123456789") == std::string::npos) {
                ASSERT_TRUE(int_set(path, std::stoul(value))) << path << " " << value;
            } else {
                ASSERT_TRUE(p->set(path, value, 5)) << path << " " << value;
            }
        }
    }

    // snmpget from the agent's network (the agent runs in a namespace of its own); the
    // value's text, or "" when the agent does not answer.
    static std::string get(const std::vector<std::string> &security)
    {
        std::vector<std::string> w = test_words(test_read_file(unit->path("/var/run/snmpd.pid")));
        if (w.empty())
            return "";
        std::vector<std::string> argv = {"nsenter", "--net=/proc/" + w[0] + "/ns/net", "snmpget", "-On", "-Oqv",
                                         "-t", "1", "-r", "1"};
        argv.insert(argv.end(), security.begin(), security.end());
        argv.insert(argv.end(), {"127.0.0.1:1161", SYS_OBJECT_ID});
        std::string out;
        int rc = test_run(argv, &out, {"MIBS=", "SNMP_PERSISTENT_DIR=" + unit->root + "/manager"});
        return rc == 0 ? test_words(out).at(0) : "";
    }
    // "change-user-settings" as the shell sends it, with the password typed when asked.
    static int change_user(const std::string &line, const std::string &password = "")
    {
        RequestReply r;
        EXPECT_TRUE(p->client.call(FID_DM_EntityFind, {rq_str(SNMP.substr(0, SNMP.size() - 1)), rq_out(4)}, &r));
        uint32_t id = be_get32(reinterpret_cast<const uint8_t *>(r.data.data()));
        RequestHeader h;
        h.privilege = 5;
        p->client.lines.clear();
        if (!password.empty())
            p->client.lines.push_back(password);
        EXPECT_TRUE(p->client.call(FID_CMD_ExecCommand, {rq_int(id), rq_str("change-user-settings"), rq_str(line)}, &r, h));
        return r.retval;
    }
};
TestUnit *SnmpTrapUnit::unit = nullptr;
UnitParams *SnmpTrapUnit::p = nullptr;
std::string SnmpTrapUnit::address;

TEST_F(SnmpTrapUnit, AManagerMeetsTheV3UserAndTheAlarmTraps)
{
    {
        SCOPED_TRACE("no-security: the default password, no algorithm");
        ASSERT_EQ(change_user("change-user-settings admin1 no-security no-auth"), 0);
        EXPECT_TRUE(test_wait_for([] { return get({"-v", "3", "-l", "noAuthNoPriv", "-u", "admin1"}) == UNIT_OID; },
                                  10000))
            << test_read_file(unit->path("/var/log/snmpd.log"));
    }
    {
        SCOPED_TRACE("authentication with SHA and an 8-character password");
        ASSERT_EQ(change_user(std::string("change-user-settings ") + V3_USER + " authentication sha", V3_PASSWORD), 0);
        const std::vector<std::string> auth = {"-v", "3", "-l", "authNoPriv", "-u", "admin2", "-a", "SHA", "-A"};
        auto with = [&](const char *pass) {
            std::vector<std::string> v = auth;
            v.push_back(pass);
            return get(v);
        };
        EXPECT_TRUE(test_wait_for([&] { return with("Pass8ch!") == UNIT_OID; }, 10000))
            << test_read_file(unit->path("/var/log/snmpd.log"));
        EXPECT_EQ(with("Wrong8ch"), "");
        // The one user with access is the last one set.
        EXPECT_EQ(get({"-v", "3", "-l", "noAuthNoPriv", "-u", "admin1"}), "");
    }
    // The unit's alarms as traps to manager 2; manager 3 is disabled, before it has an address
    // (a trap of the unit's own, a port's link, went to it in between).
    int rc = -1;
    std::string out =
        unit->shell("cd " + EXTERNAL + "\nset external-input.admin[1] enable\nset external-input.severity[1] critical\n", &rc);
    ASSERT_EQ(rc, 0) << out;
    manager(3, {{"trap-admin", "disable"}, {"trap-manager", address}, {"trap-port", "1163"}, {"trap-group-filter", "0"}});
    manager(2, {{"trap-manager", address}, {"trap-port", TRAPD_PORT}, {"trap-group-filter", "0"},
                {"trap-severity-filter", "2"}, {"trap-admin", "enable"}});
    {
        SCOPED_TRACE("critical only: the raise is sent, its clear is not");
        contact(true);
        EXPECT_TRUE(traps_become("1")) << both();
        contact(false, true);
    }
    {
        SCOPED_TRACE("critical and cleared: both");
        manager(2, {{"trap-severity-filter", "34"}});
        contact(true);
        contact(false);
        EXPECT_TRUE(traps_become("110")) << both();
    }
    {
        SCOPED_TRACE("the default group filter lets no group-0 alarm through");
        manager(2, {{"trap-group-filter", "31"}});
        contact(true, true);
        contact(false, true);
        manager(2, {{"trap-group-filter", "0"}});
        contact(true);
        EXPECT_TRUE(traps_become("1101")) << both();
    }
    {
        SCOPED_TRACE("a heartbeat every (scaled) minute, to its own manager alone");
        manager(2, {{"trap-heartbeat", "1"}});
        manager(3, {{"trap-heartbeat", "1"}});
        EXPECT_TRUE(test_wait_for([] { return traps().find("STRING: \"heartbeat\"") != std::string::npos; }, 40000))
            << both();
        manager(2, {{"trap-heartbeat", "0"}});
        manager(3, {{"trap-heartbeat", "0"}});
    }
    // Manager 2's four are all the sender had, and nothing went to manager 3.
    std::string sent;
    EXPECT_TRUE(test_wait_for([&] {
        sent = test_read_file(unit->path("/var/log/alertpushd.log"));
        return test_count(sent, "ext-in-alarm") >= 4;
    }, 10000));
    EXPECT_EQ(test_count(sent, "ext-in-alarm"), 4u) << sent;
    EXPECT_EQ(test_count(sent, "failed"), 0u) << sent;
    EXPECT_EQ(test_count(sent, ":1163"), 0u) << sent;
    contact(false);
    EXPECT_TRUE(traps_become("11010")) << both();
    {
        SCOPED_TRACE("v3: the traps go as the v3 user, authenticated with its password");
        ASSERT_TRUE(int_set(SNMP + "version", 3));
        contact(true);
        contact(false);
        EXPECT_TRUE(traps_become("1101010")) << both();
        // The sender logs a trap once snmptrap is done with it, which may be after the manager took it.
        EXPECT_TRUE(test_wait_for(
            [] { return test_count(test_read_file(unit->path("/var/log/alertpushd.log")), " v3 code ") == 2; }, 10000))
            << both();
    }
}

}  // namespace
