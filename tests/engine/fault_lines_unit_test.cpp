// A line at error level in a unit's log means a fault. An operator's mistake is the
// operator's answer: the shell prints its text, the log takes it at debug level once (a
// refused access also in the security log), and a command that fails without a reason of its
// own carries the generic one. A report reports what is there. Real faults (a daemon that was
// up and went down, a peer that stops answering) still log at error level.
#include "engine/vrex.h"
#include "support/request_client.h"
#include "support/shared_unit.h"
#include "support/xml_reply.h"
#include "util/bytes.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The level of the daemon's first line that holds the text ("debug", "err"), "" when none does.
std::string level_of(const std::string &log, const std::string &text)
{
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        size_t dot = line.find("user."), name = line.find(" qomd[");
        if (dot != std::string::npos && name != std::string::npos && dot < name && has(line, text))
            return line.substr(dot + 5, name - dot - 5);
    }
    return "";
}

// How many lines of the log hold the text.
int lines_with(const std::string &log, const std::string &text)
{
    int n = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        n += has(line, text) ? 1 : 0;
    return n;
}

// Starts a unit whose root has the SNMP agent (a test root has none of the management
// daemons unless it lists them) and waits for the agent's start, the last step of a unit's
// start: what a test sees after it is the unit's doing, not its start's.
void start_whole(TestUnit &unit, UnitParams &p, const std::vector<std::string> &env = {})
{
    test_run({"mkdir", "-p", unit.root + "/sim"}, nullptr);
    test_write_file(unit.root + "/sim/agents", "snmpd\n");
    ASSERT_EQ(unit.up(env), 0);
    ASSERT_TRUE(p.connect(unit));
    ASSERT_TRUE(p.becomes("/management/mng-protocols/snmp/status", "up", 60000)) << unit.log();
}

struct OperatorAnswers : SharedUnit<OperatorAnswers, UnitFixture> {
    static constexpr const char *TAG = "answers";
    void start() { start_whole(unit, p); }
    // The entity id of a path, 0 when there is none.
    uint32_t entity(RequestClient &c, const std::string &path)
    {
        RequestReply r;
        if (!c.call(FID_DM_EntityFind, {rq_str(path), rq_out(4)}, &r) || r.retval != 0 || r.data.size() < 4)
            return 0;
        return be_get32(reinterpret_cast<const uint8_t *>(r.data.data()));
    }
};

// Each mistake on its own script (a script ends at its first failed line): the shell prints
// the mistake's own text, and the log gains no line at error level, only the mistake's
// debug line, once.
TEST_F(OperatorAnswers, MistakesPrintTheirTextAndLogNoErrorLine)
{
    struct Case {
        const char *what;
        std::string script;
        std::string printed;
        const char *logged;  // the debug line (none: the shell said it all)
    } const cases[] = {
        {"an unknown command", "view-security-log\n", "Command not found", "command 0/view-security-log not found"},
        {"an unknown parameter", "cd /platform\nset nosuch 1\n", "Parameter not found", "parameter nosuch[0] not found"},
        {"an instance that is not there", "set /platform/nosuch/x 1\n", "Instance not found", nullptr},
        {"a value above the range", "cd /platform\nset system-services 4\n", "Value above the maximum",
         "/system-services[1]=4>3"},
        {"a value below the range", "cd /platform\nset system-services 2\n", "Value below the minimum",
         "/system-services[1]=2<3"},
        {"a word the parameter does not take", "cd /interfaces/ethernet/bridge/eth-port[3]\nset lldp-admin rx-tx\n",
         "Not a value the parameter takes", "fail to set"},
        {"an address out of range", "cd /management/networking/ip-address\nset subnet-mask 255.255.255.300\n",
         "Not a value the parameter takes", "fail to set"},
        {"a negative value of an unsigned parameter", "cd /platform\nset lan-id -5\n",
         "Not a value the parameter takes", "try to set negative (-5) to unsigned param lan-id"},
        {"a test hook's refusal", "cd /interfaces/ethernet/bridge/eth-port[1]\nset ethernet-rate 10mbps\n",
         "Value refused by the parameter's check", "test hook failed on"},
        {"a text longer than the parameter takes", "cd /platform\nset system-name " + std::string(300, 'n') + "\n",
         "Value too long", "string bigger then buffer size in"},
        {"help on a parameter that is not there", "cd /platform\ninfo nosuch\n", "Parameter not found",
         "(param == NULL) in ../user_commands at cmd_get_info"},
        {"a debug sub-command that is not there", "debug nosuch\n", "operation failed",
         "debug command nosuch not found"},
        {"a command's wrong word", "cd /interfaces/pdh/trails\nshow-trail-id-list foo\n",
         "Bad argument(foo), needed is : show-trail-id-list+global/local:\nExample: show-trail-id-list global\n"
         "operation failed",
         nullptr},
        {"a command's missing option", "cd /radio/mrmc\nchange-script-cmd ?\n", "operation failed", nullptr},
        {"a refused access", "cli_debug privilege 1\ncd /platform\nset debug-syslog-admin on\n",
         "Operation not permitted", "(!sDM_CanSet(param)) in ../vrex at DM_SetParamByName"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t mark = unit.log().size();
        std::string out = unit.shell(c.script);
        EXPECT_TRUE(has(out, c.printed)) << out;
        std::string said = unit.log().substr(mark);
        EXPECT_EQ(test_log_faults(said), "") << said;
        if (c.logged != nullptr) {
            EXPECT_EQ(lines_with(said, c.logged), 1) << said;
            EXPECT_EQ(level_of(said, c.logged), "debug") << said;
        }
        // Whatever the shell asked about the mistake (its confirmation text, the parameter's
        // type, the text of the code) wrote nothing more, and a refusal said by the set
        // itself is not said again by the path around it.
        for (const char *again : {"not found for", "cmd 0/", "DM_GetParamTypeByName", "(err == ERROR)", "fail to set"}) {
            if (c.logged == nullptr || !has(c.logged, again)) {
                EXPECT_FALSE(has(said, again)) << again << "\n" << said;
            }
        }
    }
    // The refused access is in the security log, as refusals of access are.
    EXPECT_TRUE(test_wait_for([&] {
        return has(unit.shell("cd /management/mng-services/log-srv/security-log\nview-security-log\n"),
                   "Insufficient permission to set value of");
    }));
    // The words the syntax line spells, "Global" and "Local", are taken as they are written.
    for (const char *word : {"Global", "Local", "global"}) {
        int rc = -1;
        std::string out = unit.shell(std::string("cd /interfaces/pdh/trails\nshow-trail-id-list ") + word + "\n", &rc);
        EXPECT_EQ(rc, 0) << word << ": " << out;
        EXPECT_TRUE(has(out, "Trail ID")) << word << ": " << out;
    }
}

// A command that fails and sets no code of its own answers the generic one, whose text the
// description file gives; a command's own code stays.
TEST_F(OperatorAnswers, AFailedCommandCarriesAnErrorCode)
{
    RequestClient c;
    ASSERT_TRUE(c.connect(unit.path("/tmp/vrex1")));
    struct Case {
        const char *at, *line;
        uint32_t code;
    } const cases[] = {
        {"/interfaces/pdh/trails", "show-trail-id-list foo", DM_ERR_FAILED},
        {"/radio/mrmc", "change-script-cmd ?", DM_ERR_FAILED},
        {"/platform", "no-such-command", DM_ERR_CMD_NOT_FOUND},
    };
    size_t mark = unit.log().size();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.line);
        uint32_t id = entity(c, k.at);
        ASSERT_NE(id, 0u);
        std::string name(k.line, std::string(k.line).find(' ') == std::string::npos ? std::strlen(k.line)
                                                                                      : std::string(k.line).find(' '));
        RequestReply r;
        ASSERT_TRUE(c.call(FID_CMD_ExecCommand, {rq_int(id), rq_str(name), rq_str(k.line)}, &r));
        EXPECT_EQ(r.retval, -1);
        EXPECT_EQ(r.dm_errno, k.code);
        ASSERT_TRUE(c.call(FID_DM_GetStrErr, {rq_int(r.dm_errno), rq_int(255), rq_ostr(255)}, &r));
        EXPECT_EQ(r.retval, 0);
    }
    EXPECT_EQ(test_log_faults(unit.log().substr(mark)), "") << unit.log().substr(mark);
}

// A back end's row requests: a row that is not there and the end of a walk are answers, a
// table that is not on the unit is the client's mistake, said once at debug level.
TEST_F(OperatorAnswers, AnXmlRowThatIsNotThereIsNoFailure)
{
    size_t mark = unit.log().size();
    std::vector<XmlAnswer> answers =
        xml_requests(unit,
                     {xml_row_line(".xmlgetrow", "lldpPortConfigTable", {"lldpPortConfigPortNum=77"}),
                      xml_row_line(".xmlgetnextrow", "lldpStatsTxPortTable", {"lldpStatsTxPortNum=5011"}),
                      xml_row_line(".xmlgettable", "noSuchTable", {"a=1"})},
                     2);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].result, 0);
    EXPECT_EQ(answers[1].result, 0);
    EXPECT_EQ(answers[2].result, -1);
    std::string said = unit.log().substr(mark);
    EXPECT_EQ(test_log_faults(said), "") << said;
    EXPECT_FALSE(has(said, "handle_process_table fail")) << said;
    EXPECT_EQ(lines_with(said, "The table was not found for table noSuchTable."), 1) << said;
}

// An operator's save of the bridge configuration is a planned action: a notice.
TEST_F(OperatorAnswers, ABridgeSaveIsANotice)
{
    size_t mark = unit.log().size();
    int rc = -1;
    std::string out = unit.shell("cd /interfaces/ethernet/bridge\nwrite\n", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(test_wait_for([&] {
        return level_of(unit.log().substr(mark), "Bridge configuration was written to disk (CLI)") == "notice";
    })) << unit.log().substr(mark);
    EXPECT_EQ(test_log_faults(unit.log().substr(mark)), "") << unit.log().substr(mark);
}

// "debug report" writes every persistent value: an interval not there yet is reported empty,
// a value longer than a short buffer whole, and nothing fails.
TEST_F(OperatorAnswers, DebugReportReportsWithoutAnErrorLine)
{
    std::string file = unit.path("/my_test.report");
    std::remove(file.c_str());
    size_t mark = unit.log().size();
    int rc = -1;
    std::string out = unit.shell("debug report\n", &rc);
    EXPECT_EQ(rc, 0) << out;
    std::string report = test_read_file(file);
    EXPECT_GT(lines_with(report, " = "), 10000) << report.size();
    // A fresh unit's history of intervals is empty.
    EXPECT_TRUE(has(report, "radio/rfu/pm-24hour-interval[1] = \n")) << report.substr(0, 2000);
    // The software versions' rows are longer than fifty characters: whole, not cut.
    size_t at = report.find("management/mng-services/mng-software/application-version = ");
    ASSERT_NE(at, std::string::npos);
    std::string line = report.substr(at, report.find('\n', at) - at);
    EXPECT_TRUE(has(line, "idu-common")) << line;
    EXPECT_GT(line.size(), 150u) << line;
    std::string said = unit.log().substr(mark);
    EXPECT_EQ(test_log_faults(said), "") << said.substr(0, 4000);
}

// The same on a unit with the pseudowire card, whose tables and PM add their own values.
TEST(FaultLinesCard, DebugReportOnAUnitWithTheCard)
{
    TestUnit unit("answerscard");
    unit.board(test_board({{"pw-card", "full"}}));
    UnitParams p;
    start_whole(unit, p, {"QOMD_TIME_SCALE=0.1"});
    ASSERT_TRUE(p.becomes("/interfaces/pwc/host-card-comm-status", "ready", 60000));
    size_t mark = unit.log().size();
    int rc = -1;
    std::string out = unit.shell("debug report\n", &rc);
    EXPECT_EQ(rc, 0) << out;
    std::string report = test_read_file(unit.path("/my_test.report"));
    EXPECT_TRUE(has(report, "interfaces/pwc/")) << report.size();
    std::string said = unit.log().substr(mark);
    EXPECT_EQ(test_log_faults(said), "") << said.substr(0, 4000);
}

// A unit whose root runs the telnet super-server and the web server, its engine ten times as
// fast: the monitors start them, never up before, by plan; killed after they were up they are
// faults. So is a modem chip that stops answering. (A store made read-only is the daemon log's
// test.)
struct RealFaults : ::testing::Test {
    TestUnit unit{"realfaults"};
    UnitParams p;
    void SetUp() override
    {
        test_run({"mkdir", "-p", unit.root + "/sim"}, nullptr);
        test_write_file(unit.root + "/sim/agents", "xinetd\nlighttpd\nwebfeedd\n");
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    // The computes the protocols' entity ran: its ticks, which time the monitors.
    long ticks()
    {
        std::string stats = p.get("/management/mng-protocols/entity-statistics");
        return has(stats, "count=") ? std::atol(stats.c_str() + stats.find("count=") + 6) : -1;
    }
    pid_t pid_of(const char *daemon) const
    {
        return pid_t(std::atol(test_read_file(unit.path(("/var/run/" + std::string(daemon) + ".pid").c_str())).c_str()));
    }
};

TEST_F(RealFaults, ADaemonKilledAfterItWasUpAndASilentPeerLogAtErrorLevel)
{
    struct Daemon {
        const char *pid_file, *line;
    } const daemons[] = {{"xinetd", "Telnet admin enabled but status down."},
                         {"lighttpd", "Web admin enabled but status down."}};
    // The first pass of the monitors starts what the root's boot did not.
    for (const Daemon &d : daemons) {
        SCOPED_TRACE(d.pid_file);
        EXPECT_TRUE(test_wait_for([&] { return level_of(unit.log(), d.line) == "notice"; }, 120000)) << unit.log();
        EXPECT_TRUE(test_wait_for([&] { return pid_of(d.pid_file) > 0 && kill(pid_of(d.pid_file), 0) == 0; }));
    }
    EXPECT_EQ(test_log_faults(unit.log()).find("status down"), std::string::npos) << unit.log();
    // The monitors look again after a restart once 120 ticks have passed: then they have seen
    // both up.
    long seen = ticks();
    ASSERT_GT(seen, 0);
    ASSERT_TRUE(test_wait_for([&] { return ticks() > seen + 130; }, 120000));
    for (const Daemon &d : daemons) {
        SCOPED_TRACE(d.pid_file);
        size_t mark = unit.log().size();
        pid_t pid = pid_of(d.pid_file);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        EXPECT_TRUE(test_wait_for([&] { return level_of(unit.log().substr(mark), d.line) == "err"; }, 120000))
            << unit.log().substr(mark);
        // And it is started again.
        EXPECT_TRUE(test_wait_for([&] { return pid_of(d.pid_file) != pid && kill(pid_of(d.pid_file), 0) == 0; }));
    }
    // The modem chip goes silent: a fault; it answers again: a notice.
    const std::string ctl = unit.path("/sim/modem.ctl");
    size_t mark = unit.log().size();
    ASSERT_EQ(test_sim_ask(ctl, "silent on"), "ok");
    EXPECT_TRUE(test_wait_for([&] { return level_of(unit.log().substr(mark), "modem chip: no answer") == "err"; },
                              120000))
        << unit.log().substr(mark);
    ASSERT_EQ(test_sim_ask(ctl, "silent off"), "ok");
    EXPECT_TRUE(test_wait_for(
        [&] { return level_of(unit.log().substr(mark), "modem chip: answers again") == "notice"; }, 120000))
        << unit.log().substr(mark);
}

}  // namespace
