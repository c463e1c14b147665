// The engine's debug sub-commands on a real unit, driven by vrexsh scripts; their exact
// outputs are kept as golden transcripts (tests/golden/debug-*.txt). Most run on the
// external alarm instance, whose parameters cover persistent enumerations, strings, a
// five-index alarm and a command of its own. The cases share one started unit, but for the
// one that restarts it.
#include "engine/suite_unit.h"
#include "support/request_client.h"
#include "support/test_support.h"
#include "util/bytes.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>
#include <sstream>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const EXTERNAL = "/management/mng-services/alarm-service/alarm-external";

// Runs fn when the scope ends, however it ends (a failed assertion too).
struct AtEnd {
    std::function<void()> fn;
    ~AtEnd() { fn(); }
};

// The cases' helpers, on a unit and a client connected to it.
struct DebugCases : ::testing::Test {
    TestUnit &unit;
    RequestClient client;

    explicit DebugCases(TestUnit &u) : unit(u) {}
    void connect() { ASSERT_TRUE(test_wait_for([&] { return client.connect(unit.path("/tmp/vrex1")); })); }

    std::string script(const std::string &lines, int *rc = nullptr) { return unit.shell(lines, rc); }

    uint32_t find(const char *path)
    {
        RequestReply r;
        EXPECT_TRUE(client.call(FID_DM_EntityFind, {rq_str(path), rq_out(4)}, &r));
        EXPECT_EQ(r.retval, 0) << path;
        return r.data.size() >= 4 ? be_get32(reinterpret_cast<const uint8_t *>(r.data.data())) : 0;
    }

    // Every option the completer of "debug" offers for a line on an instance.
    std::vector<std::string> complete(uint32_t id, const std::string &line)
    {
        std::vector<std::string> options;
        uint8_t state[4] = {0, 0, 0, 0};
        for (int i = 0; i < 100; i++) {
            RequestReply r;
            EXPECT_TRUE(client.call(FID_CMD_GetCmdOption,
                                    {rq_int(id), rq_str("debug"), rq_io(std::string(reinterpret_cast<char *>(state), 4)),
                                     rq_str(line), rq_ostr(255)},
                                    &r));
            if (r.retval != 0)
                break;
            std::memcpy(state, r.data.data(), 4);
            options.push_back(r.data.c_str() + 4);
        }
        return options;
    }
};

// Five seconds of "test-flush", ten of "profile" and the start-up soak pass quickly.
const std::pair<const char *, const char *> TIME_SCALE{"QOMD_TIME_SCALE", "0.1"};

// One unit shared by the cases that leave it as they found it: what a case stops or inhibits
// it starts or releases again at its end.
struct DebugUnit : DebugCases {
    static SuiteUnit shared;

    DebugUnit() : DebugCases(*shared.unit) {}
    static void SetUpTestSuite() { shared.start("dbg", {TIME_SCALE}); }
    static void TearDownTestSuite() { shared.stop(); }
    void SetUp() override
    {
        ASSERT_TRUE(shared.started) << "the unit did not start";
        connect();
    }
};
SuiteUnit DebugUnit::shared;

// A unit of its own, for a case that restarts it.
struct DebugRestartUnit : CaseUnit, DebugCases {
    DebugRestartUnit() : CaseUnit("dbg"), DebugCases(own) {}
    void SetUp() override
    {
        setenv(TIME_SCALE.first, TIME_SCALE.second, 1);
        ASSERT_EQ(unit.up(), 0);
        connect();
    }
    void TearDown() override { unsetenv("QOMD_TIME_SCALE"); }
};

// Numbers that change from run to run (times, addresses, memory sizes, dates) become "N",
// "ADDR" and "DATE".
std::string steady(const std::string &text)
{
    static const char *const keys[] = {"lock delay = ", "rssmem= ", "time =", "avarage[us]=", "size (sbrk)=",
                                       "not in use=", "size (mmap)=", "of mmap ", "chunks size=",
                                       "releasable chunk size="};
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool keyed = false;
        for (const char *k : keys) {
            size_t n = strlen(k);
            if (text.compare(i, n, k) == 0 && i + n < text.size() && digit(text[i + n])) {
                out += k;
                out += "N";
                for (i += n; i < text.size() && digit(text[i]); i++) {
                }
                keyed = true;
                break;
            }
        }
        if (keyed)
            continue;
        // "N) 0x1234abcd->" of the memory test list
        if (text.compare(i, 4, ") 0x") == 0) {
            out += ") ADDR";
            for (i += 4; i < text.size() && isxdigit(static_cast<unsigned char>(text[i])); i++) {
            }
            continue;
        }
        // "14/Dec-12:43:43" of the logs
        if (i + 15 <= text.size() && digit(text[i]) && digit(text[i + 1]) && text[i + 2] == '/' && text[i + 6] == '-' &&
            text[i + 9] == ':' && text[i + 12] == ':') {
            out += "DATE";
            i += 15;
            continue;
        }
        out += text[i++];
    }
    return out;
}

// The text with every run of digits as "N" and every run of blanks as one blank, so the
// shape of a table can be checked whatever its counts and times.
std::string shape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        bool d = c >= '0' && c <= '9';
        if (d && !out.empty() && out.back() == 'N')
            continue;
        if (c == ' ' && !out.empty() && out.back() == ' ')
            continue;
        out += d ? 'N' : c;
    }
    return out;
}

// The text without the lines that start with prefix.
std::string without_lines(const std::string &text, const std::string &prefix)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(at, prefix.size(), prefix) != 0)
            out += text.substr(at, end - at);
        at = end;
    }
    return out;
}

// The lines of text from the one starting with `first` to the one starting with `last`.
std::string lines_between(const std::string &text, const std::string &first, const std::string &last)
{
    size_t from = text.find("\n" + first);
    size_t to = text.find("\n" + last, from == std::string::npos ? 0 : from);
    if (from == std::string::npos || to == std::string::npos)
        return "";
    return text.substr(from + 1, text.find('\n', to + 1) - from);
}

// An alarm parameter's element size is the size of its record, which is the processor's own
// layout: 124 bytes where pointers are 32 bits (the board), 200 where they are 64. The
// transcript names the record where it prints that size.
std::string alarm_record_named(std::string text)
{
    const std::string size = "element size: " + std::to_string(sizeof(void *) == 4 ? 124 : 200) + "\n";
    for (size_t at = text.find("\nalarm type\n"); at != std::string::npos; at = text.find("\nalarm type\n", at + 1)) {
        size_t line = text.find("\nelement size: ", at);
        if (line != std::string::npos && text.compare(line + 1, size.size(), size) == 0)
            text.replace(line + 1, size.size(), "element size: (one alarm record)\n");
    }
    return text;
}

}  // namespace

// The engine's sub-commands in their listing order, each one's help, and what completion
// offers for their arguments.
TEST_F(DebugUnit, ListingHelpAndCompletion)
{
    std::string listing = lines_between(script("debug --help\n"), "limit ", "sec-log ");
    std::string help = script(
        "debug limit --help\ndebug limit rate --help\ndebug limit rate 2 --help\n"
        "debug showall --help\ndebug showall 1 2 --help\ndebug test-flush --help\n"
        "debug cmd-inhibit --help\ndebug cmd-inhibit show --help\ndebug cmd-inhibit show yes --help\n"
        "debug exec --help\ndebug sec-log --help\ndebug xml-alarm --help\ndebug xml-alarm f --help\n");
    test_check_golden("debug-listing", listing + help);

    uint32_t ext = find(EXTERNAL), platform = find("/platform");
    using V = std::vector<std::string>;
    struct {
        uint32_t id;
        const char *line;
        V options;
    } cases[] = {
        {ext, "debug alarm ", {"cleared", "raised"}},
        {ext, "debug show-tree ", {"notify", "normal"}},
        {ext, "debug show-tree notify ", {}},
        {ext, "debug exec ls ", {"system", "unmasked"}},
        {ext, "debug eat ", {"clear", "show"}},
        {ext, "debug entity-inhibit ", {"yes", "no"}},
        {ext, "debug inhibit external-input ", {"yes", "no"}},
        {ext, "debug cmd-inhibit ", {"debug-external"}},
        {ext, "debug cmd-inhibit debug-external ", {"yes", "no"}},
        {platform,
         "debug user-mask ",
         {"under-voltage-condition-ps-1", "under-voltage-condition-ps-2", "system-reset-required",
          "incompatible-features-enabled"}},
        {platform, "debug user-mask system-reset-required ", {"yes", "no"}},
        {ext, "debug showall ", {}},
    };
    for (auto &c : cases)
        EXPECT_EQ(complete(c.id, c.line), c.options) << c.line;
    // Parameter names in creation order.
    V names = complete(ext, "debug limit ");
    ASSERT_GE(names.size(), 7u);
    EXPECT_EQ(V(names.begin(), names.begin() + 7), (V{"entity-ver", "entity-state", "entity-state.inhibit",
                                                       "entity-statistics", "entity-debug", "external-output",
                                                       "external-output.group"}));
    EXPECT_EQ(complete(ext, "debug inhibit "), names);
}

// Dumps and tests of the branch's parameters: what they print, and what the range test
// leaves behind (every tested value set, none written to the store).
TEST_F(DebugRestartUnit, ParameterDumpsAndTests)
{
    std::string cd = std::string("cd ") + EXTERNAL + "\n";
    std::string out = script(cd +
                             "debug showall\ndebug showall 1\ndebug showall 0x20 0x21\ndebug showall-time\n"
                             "debug infoall\ndebug check-default-all\ndebug test-range-all\n"
                             "debug check-default-all\ndebug test-all\ndebug signature\n");
    test_check_golden("debug-params", alarm_record_named(steady(out)));
    // The range test sets with no store write: after a restart the stored defaults are back.
    ASSERT_EQ(unit.down(), 0);
    ASSERT_EQ(unit.up(), 0);
    std::string after = script(cd + "debug check-default-all\n");
    EXPECT_NE(after.find("check-default Summary: total=34, err or not default=0\n"), std::string::npos) << after;
}

// Inhibition, instance counts, alarms, events and masks of the branch, as other commands
// then show them.
TEST_F(DebugUnit, StateOfParametersEntitiesAlarmsAndCommands)
{
    std::string cd = std::string("cd ") + EXTERNAL + "\n";
    std::string out = script(cd +
                             "debug limit external-input 2\ndebug limit external-input\n"
                             "debug limit external-input 2 3\n"
                             "debug showall\ndebug limit external-input 5\n"
                             "debug inhibit external-input.admin yes\ndebug showall 1\n"
                             "debug inhibit external-input.admin maybe\ndebug showall 1\n"
                             "debug inhibit external-input.admin no\n"
                             "debug inhibit-count 5 external-input.text yes\ndebug inhibit-count 6 external-input.text yes\n"
                             "debug read-only 7 external-input.text yes\n"
                             "info external-input.text\n"
                             "debug inhibit-count 5 external-input.text no\ndebug read-only 7 external-input.text ok\n"
                             "info external-input.text\n"
                             "debug entity-inhibit yes\ncd ..\ndebug show-tree normal cli\n" + cd +
                             "debug entity-inhibit no\ncd ..\ndebug show-tree normal cli\n" + cd +
                             "cd /management/mng-services/alarm-service\ndebug entity-debug-all 0x3\n"
                             "cd alarm-report\nshow\n"
                             "cd /platform\ndebug user-mask system-reset-required yes\n"
                             "debug user-mask system-reset-required no\n" +
                             cd + "debug cmd-inhibit debug-external yes\n");
    AtEnd put_back{[&] {
        script(cd + "debug cmd-inhibit debug-external no\n"
                    "cd /management/mng-services/alarm-service\ndebug entity-debug-all 0x0\n");
    }};
    // The reports counted include the unit's own (its radio link's traps) of the time.
    test_check_golden("debug-state", without_lines(without_lines(out, "entity-statistics["), "local-count["));
    EXPECT_NE(out.find("local-count[1]="), std::string::npos) << out;
    // Every command of the tree with its inhibit mark, privileges, longest run and flags.
    std::string commands = script("debug show-commands\n");
    EXPECT_EQ(commands.find("1: debug show-commands\n"
                            "path                                                         in  pr  ma  flags    pr  \n"
                            "                                                             hi  iv  x            iv  \n"
                            "                                                             bit il  ti           il  \n"
                            "                                                                 ege me           ege\n" +
                            std::string(90, '=') + "\necho                                                         0   2 "),
              0u)
        << commands;
    EXPECT_NE(commands.find("\nmanagement/mng-services/alarm-service/alarm-external/        1   5 "), std::string::npos)
        << commands;
    EXPECT_NE(commands.find("\nmanagement/mng-services/cfg-service/set-to-default           0   2   0   8200     2\n"),
              std::string::npos)
        << commands;

    // A refused line fails the script: more instances than the parameter has, a mask word
    // other than yes/no, a multi-index alarm (user-mask works on index 0), and an inhibited
    // command.
    struct {
        const char *line;
        const char *printed;
    } refused[] = {
        {"debug limit external-input 9\n", ""},
        {"debug user-mask ext-in-alarm perhaps\n", ""},
        {"debug user-mask ext-in-alarm yes\n", "Index out of range"},
        {"debug cmd-inhibit debug-external maybe\n", "type yes or no\n"},
        {"debug inhibit external-input.admin\n", "inhibit parameter test <param> <yes|no>\n"},
    };
    for (auto &c : refused) {
        int rc = 0;
        std::string t = script(cd + c.line, &rc);
        EXPECT_EQ(rc, 1) << c.line << t;
        EXPECT_NE(t.find(c.printed), std::string::npos) << c.line << t;
    }
    // An inhibited command is refused to users (root passes every inhibition).
    auto lsp_as_operator = [&] {
        RequestHeader h;
        h.privilege = 1;  // an operator
        RequestReply r;
        EXPECT_TRUE(client.call(FID_CMD_ExecCommand, {rq_int(0), rq_str("lsp"), rq_str("lsp")}, &r, h));
        return std::make_pair(r.retval, r.dm_errno);
    };
    script("debug cmd-inhibit lsp yes\n");
    EXPECT_EQ(lsp_as_operator(), std::make_pair(-1, 22u));
    script("debug cmd-inhibit lsp no\n");
    EXPECT_EQ(lsp_as_operator(), std::make_pair(0, 0u));

    // Every alarm index of the branch raised with the texts, then cleared; events of a
    // branch raised. The event log shows them in turn, once the start-up soak no longer
    // holds raises back.
    EXPECT_TRUE(test_wait_for([&] {
        RequestReply r;
        return client.call(FID_DM_IntGet, {rq_str("/management/mng-services/alarm-service/global-soak"), rq_out(4),
                                           rq_int(0)},
                           &r) &&
               r.retval == 0 && r.data.size() == 4 && be_get32(reinterpret_cast<const uint8_t *>(r.data.data())) == 0;
    }));
    script(cd + "debug alarm raised one two three\ndebug alarm cleared\ndebug alarm\n"
                "cd /management/mng-services/log-srv\ndebug event\n");
    std::string log_show = "cd /management/mng-services/event-service/event-log\nshow\n";
    std::string log;
    EXPECT_TRUE(test_wait_for([&] {
        log = script(log_show);
        return log.find("Configuration change log file damaged") != std::string::npos;
    })) << log;
    // The alarm service logs the raises and clears of the indexes as its threads take them:
    // their order varies with the machine's load, the entries do not. Only the entries of
    // these commands are compared: what the unit's own modules log meanwhile (a slow outdoor
    // unit on a loaded machine, say) comes and goes with the timing.
    std::vector<std::string> lines;
    std::istringstream in(test_event_numbers_steady(steady(log)));
    for (std::string line; std::getline(in, line);)
        if (lines.size() < 3 || line.find(" one ") != std::string::npos ||
            line.find("Configuration change log file damaged") != std::string::npos ||
            line.find("Security log file damaged") != std::string::npos)
            lines.push_back(line);
    ASSERT_GT(lines.size(), 3u) << log;
    std::sort(lines.begin() + 3, lines.end());
    std::string sorted;
    for (const std::string &line : lines)
        sorted += line + "\n";
    test_check_golden("debug-alarms", sorted);
}

// The tree of a branch on the client and as a graph description in a file of the unit.
TEST_F(DebugUnit, TreeOnTheClientAndInAFile)
{
    std::string out = script("cd /management/mng-services/alarm-service\ndebug show-tree normal cli\n"
                             "debug show-tree notify cli\ndebug show-tree\ndebug show-tree normal\n"
                             "debug show-tree notify tree.dot\n");
    // Ids and init sequence numbers follow the order of start-up, which other modules
    // change: the nodes are named by their type.
    std::string dot = test_read_file(unit.path("/tree.dot"));
    for (size_t at = dot.find("seq="); at != std::string::npos; at = dot.find("seq=", at + 1))
        dot.replace(at + 4, dot.find('"', at) - at - 4, "N");
    const std::string service = "/management/mng-services/alarm-service";
    for (std::string name : {"", "/alarm-current", "/alarm-report", "/alarm-external"}) {
        std::string node = "n" + std::to_string(find((service + name).c_str()));
        std::string named = "n<" + (name.empty() ? "alarm-service" : name.substr(1)) + ">";
        for (const char *after : {" ", "-", "\n"})
            for (size_t at = dot.find(node + after); at != std::string::npos; at = dot.find(node + after, at))
                dot.replace(at, node.size(), named);
    }
    test_check_golden("debug-tree", out + "--- tree.dot\n" + dot);
    // A file a debug command writes is a plain name in the unit's folder: a name with a
    // folder is refused and nothing is written outside.
    std::string outside = unit.path("/..") + "/escaped-" + std::to_string(getpid());
    for (std::string name : {std::string("/no/such/dir/tree.dot"), "../escaped-" + std::to_string(getpid()), outside,
                             std::string("sub/tree.dot")})
        for (std::string command : {"debug show-tree normal ", "debug xml-alarm ", "debug xml-command "}) {
            SCOPED_TRACE(command + name);
            int rc = 0;
            std::string refused = script(command + name + "\n", &rc);
            EXPECT_EQ(rc, 1);
            EXPECT_NE(refused.find("refused: give a plain name"), std::string::npos) << refused;
            EXPECT_NE(access(outside.c_str(), F_OK), 0);
        }
}

// "debug auth" asks for the password on the terminal: one that fills its buffer (and one
// longer still) is checked as a terminated text, and the daemon goes on.
TEST_F(DebugUnit, AuthWithAPasswordThatFillsTheBuffer)
{
    for (size_t len : {49u, 50u, 80u}) {
        SCOPED_TRACE(len);
        std::string out;
        int rc = test_run({test_build_dir() + "/src/vrexsh", "-l"}, &out, {"QOMD_ROOT=" + unit.root, "TZ=UTC"},
                          "debug auth no-such-user\n" + std::string(len, 'p') + "\n");
        EXPECT_EQ(rc, 0) << out;
        EXPECT_NE(out.find("cannot get uid for no-such-user"), std::string::npos) << out;
        int alive = 1;
        script("cd /management/mng-services\n", &alive);
        EXPECT_EQ(alive, 0) << "the daemon answers";
    }
}

// Tools on processes, memory, locks, the security log and the engine itself.
TEST_F(DebugUnit, ProcessMemoryAndEngineTools)
{
    std::string marker = unit.path("/marker");  // "marker" in the daemon's working directory
    std::string out = script(
        "debug cas\ndebug eat 8\ndebug eat 100000\ndebug eat 4096\ndebug eat show\ndebug eat clear\ndebug eat show\n"
        "debug exec \"echo hi  there\"\ndebug exec \"echo a; touch marker\"\ndebug exec \"sh -c 'exit 3'\"\ndebug exec \"sh -c 'exit 3'\" system\n"
        "debug exec \"sh -c 'echo on the daemon side'\" unmasked\ndebug exec /no/such\n"
        "debug sec-log hello there\ndebug sec-log a b &\n"
        "debug interval\ndebug source\ndebug lock 1\ndebug test-flush\ndebug malloc-stat\ndebug rssmem\n"
        "debug mtrace on\ndebug mtrace off\ndebug report\ndebug terminate\n");
    AtEnd put_back{[&] { script("debug compute start\n"); }};  // "terminate" stopped them
    test_check_golden("debug-tools", steady(out));
    struct stat st;
    EXPECT_NE(stat(marker.c_str(), &st), 0) << "no shell ran the line";
    EXPECT_NE(test_read_file(unit.path("/var/log/qomd.out")).find("on the daemon side\n"), std::string::npos);
    // The report of persistent values is in the daemon's working directory: the unit's root.
    EXPECT_NE(test_read_file(unit.path("/my_test.report")).find("management/entity-ver = 0.0\n"), std::string::npos);

    // The client is asked to run a line in its own shell (scripts leave such asks alone).
    RequestReply r;
    ASSERT_TRUE(client.call(FID_CMD_ExecCommand,
                            {rq_int(0), rq_str("debug"), rq_str("debug cli-cmd \"echo from the client\"")}, &r));
    EXPECT_EQ(r.retval, 0);
    EXPECT_EQ(r.intermediate, (std::vector<std::pair<uint32_t, std::string>>{
                                  {REPLY_RUN_COMMAND, std::string("echo from the client", 21)}}));

    // The security log got both lines, the second through a job.
    std::string sec;
    EXPECT_TRUE(test_wait_for([&] {
        sec = script("cd /management/mng-services/log-srv/security-log\nview-security-log\n");
        return sec.find("a b &byjob") != std::string::npos;
    })) << sec;
    EXPECT_NE(sec.find(" hello there\n"), std::string::npos) << sec;

    // Sampling for ten engine seconds gives a table of 1000 counters; the daemon goes on.
    std::string prof = script("debug profile\ndebug version\n");
    size_t lines = 0;
    for (size_t at = prof.find("\npc=0x"); at != std::string::npos; at = prof.find("\npc=0x", at + 1))
        lines++;
    EXPECT_EQ(lines, 1000u);
    EXPECT_NE(prof.find("2: debug version\n"), std::string::npos);
}

// Statistics of instances, hooks and commands: the tables' shape, the threshold and clear.
TEST_F(DebugUnit, Statistics)
{
    std::string cd = std::string("cd ") + EXTERNAL + "\n";
    std::string s = shape(script(cd + "debug list-statistics\ndebug hook-statistics 1000000\ndebug hook-statistics\n"
                                      "debug list-statistics 1000000\ndebug pool\n"));
    const std::string heading = "==================\nmax_compute_time-> N ms\n===================\n"
                                "id path compute max max max compute notify inhibit\n"
                                " count compute notify notify engine engine \n"
                                " time queue time \n" +
                                std::string(79, '=') + "\n";
    // Every instance but the root has a row, a long path or engine name wrapped in its
    // column, an inhibited instance marked.
    for (const std::string &part :
         {"N: debug list-statistics\n" + heading + "N management N N N N compute notify \n",
          std::string("\nN management/mng-services/alarm-service/ N N N N compute notify \n alarm-external \n"),
          std::string("\nN management/mng-services/log-srv/config-log N N N N config-lo config-lo \n g-engine g-engine \n"),
          std::string("\nN management/mng-services/event-service/event-filter N N N N compute notify I\n"),
          // A threshold no instance and no hook reaches leaves the headings alone.
          "N: debug list-statistics N\n" + heading + "N: debug pool\npool_obj free items: N\npool_session free items: N\n",
          "N: debug hook-statistics N\n Name time\n" + std::string(73, '=') + "\nN: debug hook-statistics\n" +
              "management/mng-services/alarm-service/alarm-external/entity-ver N\n"})
        EXPECT_NE(s.find(part), std::string::npos) << part << "\nin:\n" << s;

    // Cleared with the computes stopped, every count and time is 0. The stop returns once the
    // tick under way has ended, so no tick's time comes after the clear; what its last
    // computes notified may still be delivered after it, so the clear is made again until
    // nothing came after it.
    AtEnd put_back{[&] { script("debug compute start\n"); }};
    const std::string clear = "debug list-statistics clear\ndebug hook-statistics clear\ndebug list-statistics\n";
    std::string cleared = script("debug compute stop\n" + clear);
    EXPECT_NE(cleared.find("max_compute_time-> 0 ms\n"), std::string::npos) << cleared;
    const std::string id = std::to_string(find(EXTERNAL));
    const std::string row = "\n" + id + std::string(4 - id.size(), ' ') +
                            "management/mng-services/alarm-service/             0        0        0        0        "
                            "compute    notify";
    auto all_zero = [&] {
        const size_t from = cleared.find("5: debug hook-statistics\n");
        if (from == std::string::npos || cleared.find(row) == std::string::npos ||
            cleared.find("/external-output   0\n", from) == std::string::npos)
            return false;
        for (size_t at = cleared.find('\n', from); at != std::string::npos; at = cleared.find('\n', at + 1))
            if (isdigit(static_cast<unsigned char>(cleared[at - 1])) && cleared[at - 1] != '0')
                return false;
        return true;
    };
    EXPECT_TRUE(test_wait_for([&] {
        cleared = script(cd + clear + "debug hook-statistics\n");
        return all_zero();
    })) << cleared;
}
