// The alarm and event services of a real unit: external inputs closed on the simulated GPIO
// lines, the output line, "most-severe", the trap fetch of function 56, the event log across
// a restart, and the alarm commands through vrexsh (golden transcript). The inputs, the output
// and the trap fetch share one started unit; the restart and the full listings have their own.
#include "engine/AlarmService.h"
#include "engine/suite_unit.h"
#include "support/default_trails.h"
#include "support/request_client.h"
#include "support/test_support.h"
#include "util/bytes.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <cctype>
#include <grp.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string SERVICE = "/management/mng-services/alarm-service";
const std::string EXTERNAL = SERVICE + "/alarm-external";
const std::string MOST_SEVERE = SERVICE + "/alarm-current/most-severe";

// Ticks and the trap fetch's wait pass quickly.
const std::pair<const char *, const char *> TIME_SCALE{"QOMD_TIME_SCALE", "0.1"};

// The cases' helpers, on a unit and a client connected to it.
struct AlarmCases : ::testing::Test {
    TestUnit &unit;
    RequestClient client;

    explicit AlarmCases(TestUnit &u) : unit(u) {}
    // Starts the unit and connects.
    void start()
    {
        trails_from = unit.log().size();
        ASSERT_EQ(unit.up(), 0);
        ready();
    }
    size_t trails_from = 0;  // the log's size when the unit last started
    // Connects; a unit holds raises back for its first 90 s, and these tests begin past that
    // soak, once the start itself has settled: the protection has put the unit to its mode
    // (which waits for the bridge), the far end answers, and the transmitter's cold-start
    // mute has lifted, so that the far end's alarm, raised until its link is up, and the
    // mute's come and go inside the soak.
    void ready()
    {
        ASSERT_TRUE(test_wait_for([&] { return client.connect(unit.path("/tmp/vrex1")); }));
        ASSERT_TRUE(test_wait_for([&] {
            std::string out = unit.shell("cd /platform/mate-idu\nget latest-switch-reason\ncd /platform/remote-idu\n"
                                         "get remote-communication\n");
            return out.find("\nSW_PROT_DISABLE_CAUSE\n") != std::string::npos && out.find("\nup\n") != std::string::npos;
        }, 60000));
        ASSERT_TRUE(test_wait_for([&] { return value_text("/radio/rfu/tx-mute") == "cleared"; }));
        // The start's default trails enable E1/T1 ports whose lines are not connected: they go
        // inside the soak, so that no loss of signal is raised.
        ASSERT_TRUE(test_drop_default_trails(unit, trails_from));
        RequestReply r;
        ASSERT_TRUE(client.call(FID_DM_IntSet, {rq_str(SERVICE + "/global-soak"), rq_int(0), rq_int(0)}, &r));
        ASSERT_EQ(r.retval, 0);
    }

    // sim-gpio on the unit: "set LINE LEVEL" or "get LINE".
    std::string gpio(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-gpio", unit.root};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(test_run(argv, &out), 0) << out;
        return out;
    }
    // The relay is driven when the output's notification is handled, after the value reads back.
    bool relay_becomes(const char *level)
    {
        return test_wait_for([&] { return gpio({"get", "8"}) == std::string(level) + "\n"; });
    }
    virtual void contact(int line, bool closed) { gpio({"set", std::to_string(line), closed ? "0" : "1"}); }

    // An integer of the unit, or -1.
    int64_t get(const std::string &path)
    {
        RequestReply r;
        if (!client.call(FID_DM_IntGet, {rq_str(path), rq_out(4), rq_int(0)}, &r) || r.retval != 0 ||
            r.data.size() != 4)
            return -1;
        return be_get32(reinterpret_cast<const uint8_t *>(r.data.data()));
    }
    bool becomes(const std::string &path, int64_t value)
    {
        return test_wait_for([&] { return get(path) == value; });
    }
    // A parameter's value as its text ("raised", "up"), or "" when it cannot be read.
    std::string value_text(const std::string &path)
    {
        RequestReply r;
        if (!client.call(FID_DM_GetParam, {rq_str(path), rq_int(32), rq_out(32), rq_int(0)}, &r) || r.retval != 0)
            return "";
        return r.data.c_str();
    }
    // The state of an alarm (1 raised, 0 cleared), or -1.
    int alarm(int input)
    {
        std::string state = value_text(EXTERNAL + "/ext-in-alarm[" + std::to_string(input) + "]");
        return state == "raised" ? 1 : state == "cleared" ? 0 : -1;
    }
    bool alarm_becomes(int input, int state)
    {
        return test_wait_for([&] { return alarm(input) == state; });
    }
    void shell_ok(const std::string &lines)
    {
        int rc = -1;
        std::string out = unit.shell(lines, &rc);
        ASSERT_EQ(rc, 0) << out;
    }
    void enable_input(int input, const char *severity = nullptr)
    {
        std::string lines = "cd " + EXTERNAL + "\nset external-input.admin[" + std::to_string(input) + "] enable\n";
        if (severity != nullptr)
            lines += "set external-input.severity[" + std::to_string(input) + "] " + severity + "\n";
        shell_ok(lines);
    }
    std::string event_log() { return unit.shell("cd /management/mng-services/event-service/event-log\nshow\n"); }
};

// One unit shared by the cases that leave no trace another would see: a case's contacts are
// opened again and the settings it changed put back at its end, once its alarms have
// cleared (the event log and the current alarms' list, which keep them, are the other
// fixture's).
struct AlarmUnit : AlarmCases {
    static SuiteUnit shared;
    std::vector<int> closed;                            // contacts a case closed
    std::vector<std::pair<std::string, int64_t>> kept;  // settings as they were

    AlarmUnit() : AlarmCases(*shared.unit) {}
    static void SetUpTestSuite() { shared.start("alarms", {{"TZ", "UTC"}, TIME_SCALE}); }
    static void TearDownTestSuite() { shared.stop(); }
    void SetUp() override
    {
        ASSERT_TRUE(shared.started) << "the unit did not start";
        ready();
        // Every setting a case changes (the outputs, the inputs, the trap managers).
        for (int n = 1; n <= 5; n++)
            for (const char *name : {"external-input.admin", "external-input.severity", "external-output.admin",
                                     "external-output.group"})
                keep(EXTERNAL + "/" + name + "[" + std::to_string(n) + "]");
        for (int n = 1; n <= 4; n++)
            for (const char *name : {"trap-manager", "trap-group-filter"})
                keep("/management/mng-protocols/snmp/" + std::string(name) + "[" + std::to_string(n) + "]");
    }
    void keep(const std::string &path)
    {
        int64_t value = get(path);
        if (value >= 0)
            kept.push_back({path, value});
    }
    void contact(int line, bool closed_now) override
    {
        AlarmCases::contact(line, closed_now);
        if (closed_now)
            closed.push_back(line);
    }
    void put_back(bool trap_settings)
    {
        for (const auto &[path, value] : kept)
            if ((path.find("/snmp/") != std::string::npos) == trap_settings) {
                RequestReply r;
                EXPECT_TRUE(client.call(FID_DM_IntSet, {rq_str(path), rq_int(uint32_t(value)), rq_int(0)}, &r));
                EXPECT_EQ(r.retval, 0) << path;
            }
    }
    void TearDown() override
    {
        // The trap managers first: the clears queue no records then.
        put_back(true);
        for (int line : closed)
            AlarmCases::contact(line, false);
        for (int input = 1; input <= 5; input++)
            EXPECT_TRUE(alarm_becomes(input, 0)) << input;
        EXPECT_TRUE(becomes(MOST_SEVERE, 5));
        put_back(false);
    }
};
SuiteUnit AlarmUnit::shared;

// A unit of its own, for a case that restarts it or lists every alarm and event it had.
struct AlarmFreshUnit : CaseUnit, AlarmCases {
    AlarmFreshUnit() : CaseUnit("alarms"), AlarmCases(own) {}
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        setenv(TIME_SCALE.first, TIME_SCALE.second, 1);
        start();
    }
    void TearDown() override { unsetenv("QOMD_TIME_SCALE"); }
};

// Dates ("14/Dec-11:43:45") change from run to run; their columns stay.
std::string steady(std::string text)
{
    const std::string shape = "99/Aaa-99:99:99";
    auto fits = [&](size_t at) {
        for (size_t i = 0; i < shape.size(); i++) {
            char c = text[at + i], s = shape[i];
            if (s == '9' ? !isdigit(c) : s == 'A' ? !isupper(c) : s == 'a' ? !islower(c) : c != s)
                return false;
        }
        return true;
    };
    for (size_t at = 0; at + shape.size() <= text.size(); at++)
        if (fits(at))
            text.replace(at, shape.size(), "DD/Mmm-hh:mm:ss");
    return text;
}

void check_golden(const char *family, const std::string &actual)
{
    std::string path = test_source_dir() + "/tests/golden/" + family + ".txt";
    if (getenv("QOMD_UPDATE_GOLDEN") != nullptr)
        test_write_file(path, actual);
    EXPECT_EQ(actual, test_read_file(path)) << family;
}

TEST_F(AlarmUnit, AClosedEnabledInputRaisesItsAlarmAndTheOutputFollowsEveryAlarm)
{
    // The output relay is driven through line 8: on (released) while the output is "off".
    shell_ok("cd " + EXTERNAL + "\nset external-output.admin[1] enable\n");
    EXPECT_TRUE(becomes(EXTERNAL + "/external-output.admin[1]", 1));
    EXPECT_TRUE(relay_becomes("1"));
    // A closed contact without its admin enabled raises nothing.
    contact(10, true);
    EXPECT_TRUE(becomes(EXTERNAL + "/external-input[1]", 1));
    EXPECT_EQ(alarm(1), 0);
    enable_input(1);
    EXPECT_TRUE(alarm_becomes(1, 1));
    EXPECT_TRUE(becomes(EXTERNAL + "/external-output[1]", 1));  // "all-groups": any alarm
    EXPECT_TRUE(relay_becomes("0"));
    contact(10, false);
    EXPECT_TRUE(alarm_becomes(1, 0));
    EXPECT_TRUE(becomes(EXTERNAL + "/external-output[1]", 0));
    EXPECT_TRUE(relay_becomes("1"));
    // A group no current alarm has keeps it off; "test" drives it whatever the alarms.
    shell_ok("cd " + EXTERNAL + "\nset external-output.group[1] equipment\n");
    contact(10, true);
    EXPECT_TRUE(alarm_becomes(1, 1));
    EXPECT_EQ(get(EXTERNAL + "/external-output[1]"), 0);
    shell_ok("cd " + EXTERNAL + "\nset external-output.admin[1] test\n");
    EXPECT_TRUE(becomes(EXTERNAL + "/external-output[1]", 2));
    EXPECT_TRUE(relay_becomes("0"));
}

TEST_F(AlarmUnit, MostSevereFollowsCriticalAndMajorInputs)
{
    enable_input(1, "critical");
    enable_input(2, "major");
    EXPECT_EQ(get(MOST_SEVERE), 5);
    contact(11, true);  // input 2, major
    EXPECT_TRUE(becomes(MOST_SEVERE, 2));
    contact(10, true);  // input 1, critical
    EXPECT_TRUE(becomes(MOST_SEVERE, 1));
    contact(10, false);
    EXPECT_TRUE(becomes(MOST_SEVERE, 2));
    contact(11, false);
    EXPECT_TRUE(becomes(MOST_SEVERE, 5));
}

TEST_F(AlarmUnit, Function56GivesTheRecordWithEveryWordBigEndian)
{
    // Records reach the trap queue only for the managers set up with an address; no group
    // filter, so the external alarms' group passes too.
    for (int manager = 1; manager <= 4; manager++)
        for (auto [name, value] : {std::pair<const char *, int>{"trap-manager", 0x7f000001}, {"trap-group-filter", 0}}) {
            RequestReply set;
            std::string path = std::string("/management/mng-protocols/snmp/") + name + "[" + std::to_string(manager) + "]";
            ASSERT_TRUE(client.call(FID_DM_IntSet, {rq_str(path), rq_int(value), rq_int(0)}, &set));
            ASSERT_EQ(set.retval, 0) << path;
        }
    enable_input(4, "minor");
    contact(13, true);
    EXPECT_TRUE(alarm_becomes(4, 1));
    RequestReply r;
    // An ordinary local account may not take traps away from the trap senders.
    ASSERT_EQ(chmod(unit.root.c_str(), 0755), 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(501) != 0 || setuid(40002) != 0)
            _exit(90);
        RequestClient peer;
        RequestReply refused;
        if (!peer.connect(unit.path("/tmp/vrex1")) ||
            !peer.call(FID_SM_GetTrapAndData, {rq_out(896), rq_out(300), rq_int(300), rq_out(16), rq_int(16)},
                       &refused))
            _exit(91);
        _exit(refused.retval == -1 ? 0 : 92);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The trap filter gives every one of the 4 managers the record. Traps the unit sent
    // while it came up (the radio link's state) come before it.
    for (int manager = 0, calls = 0; manager < 4; manager++) {
        const uint8_t *rec = nullptr;
        auto text = [&](uint32_t at) { return std::string(reinterpret_cast<const char *>(rec + at)); };
        do {
            ASSERT_LT(calls++, 100);
            ASSERT_TRUE(client.call(FID_SM_GetTrapAndData,
                                    {rq_out(896), rq_out(300), rq_int(300), rq_out(16), rq_int(16)}, &r));
            ASSERT_EQ(r.result, 0u);
            ASSERT_EQ(r.retval, 0) << manager;
            ASSERT_EQ(r.data.size(), 896u + 300u + 16u);
            rec = reinterpret_cast<const uint8_t *>(r.data.data());
        } while (text(SM_AS_REC_NAME) != "ext-in-alarm");
        EXPECT_EQ(be_get32(rec + SM_AS_REC_STATE), 1u);
        EXPECT_GE(be_get32(rec + SM_AS_REC_REFS), 1u);
        EXPECT_LE(be_get32(rec + SM_AS_REC_REFS), 4u);
        EXPECT_EQ(be_get32(rec + SM_AS_REC_SEVERITY), 3u);
        EXPECT_EQ(be_get32(rec + SM_AS_REC_OWN_SEVERITY), 3u);
        EXPECT_EQ(be_get32(rec + SM_AS_REC_TRAP), 1u);
        EXPECT_EQ(be_get32(rec + SM_AS_REC_INSTANCE), 4u);
        EXPECT_EQ(int64_t(be_get32(rec + SM_AS_REC_MOST_SEVERE)), 3);
        EXPECT_LE(uint32_t(time(nullptr)) - be_get32(rec + SM_AS_REC_TIME), 60u);
        EXPECT_EQ(text(SM_AS_REC_NAME), "ext-in-alarm");
        EXPECT_EQ(text(SM_AS_REC_PATH), "management/mng-services/alarm-service/alarm-external/ext-in-alarm[4]");
        EXPECT_EQ(text(SM_AS_REC_TEXT), "external alarm #4");
        // The owner is the external alarm instance.
        RequestReply found;
        ASSERT_TRUE(client.call(FID_DM_EntityFind, {rq_str(EXTERNAL), rq_out(4)}, &found));
        EXPECT_EQ(be_get32(rec + SM_AS_REC_ENTITY), be_get32(reinterpret_cast<const uint8_t *>(found.data.data())));
        // The manager's record holds 236 bytes, its address text first; past them the client
        // gets zeros.
        EXPECT_EQ(std::string(r.data.c_str() + 896), "127.0.0.1");
        EXPECT_EQ(r.data.substr(896 + 236, 300 - 236), std::string(300 - 236, '\0'));
    }
    // Nothing more is queued: the fetch waits its second and gives up.
    ASSERT_TRUE(client.call(FID_SM_GetTrap, {rq_out(896), rq_out(10), rq_int(10)}, &r));
    EXPECT_EQ(r.retval, -1);
}

TEST_F(AlarmFreshUnit, TheEventLogSurvivesARestartAndItsSequenceGoesOn)
{
    enable_input(5);
    contact(14, true);
    EXPECT_TRUE(alarm_becomes(5, 1));
    contact(14, false);
    EXPECT_TRUE(alarm_becomes(5, 0));
    std::string before;
    ASSERT_TRUE(test_wait_for([&] {
        before = event_log();
        return before.find("Alarm Cleared") != std::string::npos;
    }));
    ASSERT_EQ(unit.down(), 0);
    start();
    auto first_seq = [](const std::string &log) {
        size_t at = log.find("Text\n");
        return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + 5);
    };
    auto records = [](const std::string &log) {
        size_t at = log.find("Text\n");
        return at == std::string::npos ? std::string() : log.substr(at + 5);
    };
    // The warm start logs its own event above the records the last run left, with the
    // number after the newest of them.
    std::string restarted;
    ASSERT_TRUE(test_wait_for([&] {
        restarted = event_log();
        return restarted.find("Warm reset") != std::string::npos;
    }));
    // The modules' own start-up events (the radio's state) may come with it.
    std::string kept = records(restarted), old = records(before);
    ASSERT_GE(kept.size(), old.size()) << restarted;
    EXPECT_EQ(kept.substr(kept.size() - old.size()), old) << restarted;
    EXPECT_GT(first_seq(restarted), first_seq(before)) << restarted;
    int last = first_seq(restarted);
    ASSERT_GT(last, 0);
    enable_input(5);
    contact(14, true);
    // Its raise takes the next number (the newest record with its text, as other modules may
    // log theirs meanwhile).
    std::string after;
    int raised = -1;
    EXPECT_TRUE(test_wait_for([&] {
        after = event_log();
        std::istringstream in(records(after));
        for (std::string line; std::getline(in, line);)
            if (line.find("Alarm Raised") != std::string::npos && line.find("external alarm #5") != std::string::npos) {
                raised = std::atoi(line.c_str());
                break;
            }
        return raised > last;
    })) << after;
}

TEST_F(AlarmFreshUnit, AlarmCommandsPrintTheirTexts)
{
    enable_input(3);
    contact(12, true);
    EXPECT_TRUE(alarm_becomes(3, 1));
    ASSERT_TRUE(test_wait_for([&] { return event_log().find("Alarm Raised") != std::string::npos; }));
    std::string out = unit.shell("cd " + SERVICE + "/alarm-current\n"
                                 "show\n"
                                 "cd /management/mng-services/event-service/event-log\n"
                                 "show\n"
                                 "cd " + SERVICE + "\n"
                                 "show-alarm --help\n"
                                 "show-alarm ext-in-alarm\n"
                                 "show-alarm ext-in-alarm x y\n"
                                 "edit-alarm --help\n"
                                 "edit-alarm ext-in-alarm severity\n"
                                 "edit-alarm ext-in-alarm sev major\n"
                                 "edit-alarm ext-in-alarm severity cleared\n"
                                 "edit-alarm ext-in-alarm description \"door open\"\n"
                                 "edit-alarm ext-in-alarm severity major\n"
                                 "show-alarm ext-in-alarm\n"
                                 "alarms-set-to-default\n"
                                 "show-alarm ext-in-alarm\n"
                                 "cd alarm-external\n"
                                 "debug-external --help\n",
                                 nullptr, "yes\n");
    // The far-end module and the outdoor unit's link raise and clear their link alarms on
    // their own time, the Ethernet ports' carrier alarms follow the simulated links from the
    // bridge's first poll on, and the E1/T1 ports the start's default trails enabled may lose
    // their signal before those trails go; they are not ours.
    std::string ours;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("remote-communication-failure") == std::string::npos &&
            line.find("Communication with the far-end unit lost") == std::string::npos &&
            line.find("RFU communication failure") == std::string::npos &&
            line.find("Ethernet port") == std::string::npos &&
            line.find("Loss of signal on E1/T1 port") == std::string::npos)
            ours += line + "\n";
    check_golden("alarms", test_event_numbers_steady(steady(ours)));
    // The user severity reached every alarm instance, and went back.
    EXPECT_NE(out.find("User Def Severity: major"), std::string::npos);
    EXPECT_EQ(get(EXTERNAL + "/ext-in-alarm.u-svr[5]"), 5);
    // Completion offers the alarm names, the fields and the severities.
    RequestReply found;
    ASSERT_TRUE(client.call(FID_DM_EntityFind, {rq_str(SERVICE), rq_out(4)}, &found));
    uint32_t service = be_get32(reinterpret_cast<const uint8_t *>(found.data.data()));
    auto options = [&](const std::string &line) {
        std::string all;
        uint32_t state = 0;
        for (int i = 0; i < 20; i++) {
            RequestReply r;
            std::string st(4, '\0');
            be_put32(reinterpret_cast<uint8_t *>(st.data()), state);
            if (!client.call(FID_CMD_GetCmdOption, {rq_int(service), rq_str("edit-alarm"), rq_io(st),
                                                    rq_str(line), rq_ostr(255)},
                             &r) ||
                r.retval != 0)
                break;
            state = be_get32(reinterpret_cast<const uint8_t *>(r.data.data()));
            all += std::string(r.data.c_str() + 4) + " ";
        }
        return all;
    };
    EXPECT_EQ(options("edit-alarm "), "ext-in-alarm ");
    EXPECT_EQ(options("edit-alarm ext-in-alarm "), "description severity ");
    EXPECT_EQ(options("edit-alarm ext-in-alarm severity "), "indeterminate critical major minor warning default ");
}

}  // namespace
