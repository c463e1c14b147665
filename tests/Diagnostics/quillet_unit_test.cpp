// The traffic test and the radio-link monitor on real units beside sim-odu and sim-modem:
// the channel range of the board's PDH ports, the Ethernet BIST results from the FPGA
// registers and the two monitor commands; the monitor on TCP 2030 as an engineering tool
// meets it (records and their pace, one client at a time, the outdoor unit's debug mode, a
// client that never reads); a board without PDH beside it, serving its own address; the
// activation's steps for the run only, and an E1/T1 start that cannot be made (no trails)
// reported as failed.
#include "support/eng_client.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "util/vrex_proto.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint16_t PORT = 2030;
constexpr size_t RECORD = 6133;
const std::string AN = "/diagnostics/analyzer/";
const std::string DEBUG_MODE = "/radio/rfu/quillet-debug-mode";

long now_ms()
{
    using namespace std::chrono;
    return long(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct Unit {
    TestUnit unit;
    UnitParams p;
    explicit Unit(const char *tag) : unit(tag) {}

    // Starts the unit; tdm_ports given: a board without PDH with that many E1/T1 ports.
    bool start(const char *tdm_ports = nullptr)
    {
        if (tdm_ports != nullptr) {
            std::string board = test_read_file(test_source_dir() + "/sim/board");
            // No E1/T1 ports of its own and no multiplexer: no PDH at all.
            for (auto [item, value] : {std::pair<std::string, std::string>{"num-of-tdm-interfaces 16", tdm_ports},
                                       {"mux-sub-type 0", "1"}}) {
                size_t at = board.find(item);
                if (at == std::string::npos)
                    return false;
                board.replace(at, item.size(), item.substr(0, item.find(' ') + 1) + value);
            }
            unit.board(board);
        }
        return unit.up({"QOMD_TIME_SCALE=0.1"}) == 0 && p.connect(unit) &&
               p.becomes("/radio/rfu/communication-status", "connected", 60000);
    }
    std::string reg(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-reg", unit.root};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(test_run(argv, &out), 0) << out;
        return out;
    }
    // The lines a command printed at privilege 5, and its result.
    std::string command(const std::string &name, const std::string &line, int *retval = nullptr)
    {
        RequestHeader h;
        h.privilege = 5;
        RequestReply r;
        EXPECT_TRUE(p.client.call(FID_CMD_ExecCommand, {rq_int(0), rq_str("diagnostics/analyzer/" + name), rq_str(line)},
                                  &r, h));
        std::string out;
        for (auto &[type, data] : r.intermediate)
            if (type == REPLY_PRINT)
                out += data;
        if (retval != nullptr)
            *retval = r.retval;
        return out;
    }
    std::string address() const { return EngClient::unit_address(unit); }
    // The unit's debug traces.
    std::string traces() const { return test_read_file(unit.path("/var/log/qomd.out")); }
    size_t count(const std::string &text, bool traced = false) const
    {
        std::string log = traced ? traces() : unit.log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            n++;
        return n;
    }
};


bool is_record(const std::string &r)
{
    return r.size() == RECORD && r.compare(0, 4, "\xC0\xC0\xC0\xC0") == 0 && r.compare(RECORD - 4, 4, "\xA5\xA5\xA5\xA5") == 0;
}

// The next whole record from c: bytes of a record cut short by the timeout stay in pending
// for the next call, so the records after it are read aligned; "" when none came.
std::string next_record(EngClient *c, std::string *pending, int timeout_ms = 10000)
{
    test_wait_for([&] {
        *pending += c->receive(RECORD - pending->size(), 200);
        return pending->size() == RECORD;
    }, timeout_ms);
    if (pending->size() < RECORD)
        return "";
    std::string r;
    r.swap(*pending);
    return r;
}

void ChannelRangeBistResultsAndMonitorCommands(Unit *u)
{
    // 16 PDH ports on the default board.
    EXPECT_EQ(u->p.set_code(AN + "e1t1-channel", "15", 5), 0);
    EXPECT_EQ(u->p.set_code(AN + "e1t1-channel", "16", 5), 1);  // out of range
    EXPECT_EQ(u->p.get(AN + "e1t1-channel", 5), "15");

    struct Case {
        const char *pass_bit, *count, *result;
    } cases[] = {
        {"0", "0", "failed"},  // pass bit clear, no errors
        {"1", "5", "failed"},  // errors, pass bit set
        {"1", "0", "pass"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pass_bit + std::string(c.count));
        u->reg({"set", "ethernet", "9", c.pass_bit, "1"});
        u->reg({"set", "ethernet", "7", c.count});
        EXPECT_EQ(u->p.get(AN + "ethernet-bist-res", 5), c.result);
    }

    u->reg({"set", "ethernet", "7", "5"});
    int rc = -1;
    std::string out = u->command("ethernet-bit-monitor", "ethernet-bit-monitor", &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "Ethernet generator status - Pass\nBIST Pass - Pass\nBIST Error Counter - 0x5 (5)\n"
                   "BIT Result - 1,Failed\n");
    EXPECT_EQ(u->command("e1t1-bit-monitor", "e1t1-bit-monitor --help"), "<cr>\n");
    out = u->command("e1t1-bit-monitor", "e1t1-bit-monitor");
    EXPECT_NE(out.find("E1T1 generator status - Pass\nSync Indication - "), std::string::npos) << out;
}

void MonitorServesOneClientAtATimeAndDropsOneThatNeverReads(Unit *u)
{
    ASSERT_TRUE(u->p.set("/diagnostics/entity-debug", "0x40000000", 5));
    ASSERT_TRUE(u->p.set("/diagnostics/quillet-admin", "enable", 5));
    const std::string debug_off = u->p.get(DEBUG_MODE, 5);

    EngClient a;
    ASSERT_TRUE(a.connect(u->address(), PORT));
    std::string first = a.receive_exact(RECORD);
    long t0 = now_ms();
    EXPECT_TRUE(is_record(first)) << first.size();
    EXPECT_NE(u->p.get(DEBUG_MODE, 5), debug_off);
    const std::string debug_on = u->p.get(DEBUG_MODE, 5);
    std::string second = a.receive_exact(RECORD);
    // 5 s of the unit's time at the scale of 0.1 (less what the first record's read took).
    EXPECT_GE(now_ms() - t0, 400);
    EXPECT_TRUE(is_record(second)) << second.size();
    // The port blocks come from the switch's counters (RMON_get_statistics): none is logged as
    // unread, their constant bytes in place.
    for (int port : {1, 11})
        EXPECT_EQ(u->unit.log().find("Quillet: faild to read RMON statistic for port " + std::to_string(port)),
                  std::string::npos);
    EXPECT_EQ(second.substr(707 + 406, 72), std::string(72, '\x01'));

    // A second client waits until the first leaves; the mode is off before it is taken.
    EngClient b;
    ASSERT_TRUE(b.connect(u->address(), PORT));
    EXPECT_EQ(b.receive(1, 700), "");
    a.close();
    EXPECT_TRUE(is_record(b.receive_exact(RECORD)));
    std::string log = u->traces();
    size_t dropped = log.rfind("Drop connection #");
    ASSERT_NE(dropped, std::string::npos);
    EXPECT_NE(log.find("connection establish", dropped), std::string::npos);
    EXPECT_EQ(u->p.get(DEBUG_MODE, 5), debug_on);
    b.close();
    EXPECT_TRUE(test_wait_for([&] { return u->p.get(DEBUG_MODE, 5) == debug_off; }));

    // A client that never reads, with a small window: the send times out and it is dropped.
    size_t drops = u->count("Drop connection #", true);
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    int small = 2048;
    setsockopt(silent, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(PORT);
    inet_pton(AF_INET, u->address().c_str(), &to.sin_addr);
    ASSERT_EQ(connect(silent, reinterpret_cast<struct sockaddr *>(&to), sizeof to), 0);
    EXPECT_TRUE(test_wait_for([&] { return u->p.get(DEBUG_MODE, 5) == debug_on; }));
    EXPECT_TRUE(test_wait_for([&] { return u->count("Drop connection #", true) > drops; }, 60000));
    EXPECT_EQ(u->p.get(DEBUG_MODE, 5), debug_off);
    close(silent);

    // Fields of the running unit: the muted transmitter twice, and the slave end of a test
    // blanking the Ethernet results. The settings go first: a client that reads nothing while
    // they take their time on a loaded machine would be dropped as the silent one was.
    ASSERT_TRUE(u->p.set("/radio/rfu/mute-tx", "enable", 5));  // 2, muted
    ASSERT_EQ(u->p.set_code(AN + "analyzer_activate", "slave_both", 4), 0);
    EngClient c;
    ASSERT_TRUE(c.connect(u->address(), PORT));
    // Records already queued before the settings took hold are passed over.
    std::string pending, r;
    EXPECT_TRUE(test_wait_for([&] {
        r = next_record(&c, &pending);
        return is_record(r) && r.substr(266, 1) == "2" && r.substr(606, 3) == " 1 ";
    }, 60000)) << "last record: " << (r.size() == RECORD ? r.substr(266, 1) + "|" + r.substr(606, 3) : "none");
    EXPECT_EQ(r.substr(266, 1), "2");
    EXPECT_EQ(r.substr(606, 3), " 1 ");
    EXPECT_EQ(r.substr(5987, 11), std::string(9, ' ') + "0" + std::string(1, '\0'));
}

// The activation job on this unit: protection, the management ports' count and the wayside
// are switched off for the run only, one after the other; the Ethernet generator goes through
// the bridge's out-of-band station, and the E1/T1 step stops the E1/T1 generator with every
// E1/T1 port disabled for the run only.
void ActivationRunsItsStepsForTheRunOnly(Unit *u)
{
    // The job of the step before ends first: its E1/T1 start fails, as the radio carries
    // fewer VCs than the unit has E1/T1 ports and not every default trail can be made; the
    // trails it made are taken away again.
    const std::string failed = "DM_IntSet(ANALYZER_E1T1_BIT_ADMIN, value, DO_DEF)";
    EXPECT_TRUE(test_wait_for([&] { return u->count(failed) == 1; }));
    u->unit.shell("cd /interfaces/pdh/trails\ndel-all-trails\n");
    const std::string port = "/interfaces/pdh/port-group/e1t1-port[1]/admin";
    ASSERT_TRUE(u->p.set(port, "enable"));
    size_t mark = u->unit.log().size();
    ASSERT_EQ(u->p.set_code(AN + "analyzer_activate", "ethernet_only", 4), 0);
    EXPECT_TRUE(u->p.becomes(port, "disable", 60000));
    EXPECT_EQ(u->p.get(AN + "analyzer_activate", 5), "ethernet_only");
    RequestReply stored;
    ASSERT_TRUE(u->p.client.call(FID_DM_GetParam, {rq_str(port), rq_int(64), rq_out(64), rq_int(4)}, &stored));
    // The run writes nothing to the store (nor could it: a port's admin is never stored).
    EXPECT_EQ(stored.data.c_str(), std::string(""));
    std::string log = u->unit.log().substr(mark);
    EXPECT_EQ(log.find("file:analyzer"), std::string::npos) << log;
    EXPECT_EQ(u->count(failed), 1u);
}

// "e1t1_only" on this unit, whose radio carries fewer VCs than it has E1/T1 ports: not every
// default trail can be made, so the E1/T1 start fails and says so, and "stop" switches off the generator a previous run left on.
void E1t1StartWithoutTrailsFailsAndStopSwitchesTheGeneratorOff(Unit *u)
{
    const std::vector<std::string> generator = {"get", "fpga_xc", "165"};  // bit 0: on
    u->reg({"set", "fpga_xc", "165", "1", "1"});
    size_t mark = u->unit.log().size();
    ASSERT_EQ(u->p.set_code(AN + "analyzer_activate", "e1t1_only", 4), 0);
    EXPECT_TRUE(u->p.becomes(AN + "e1t1-bit-admin-status", "failed"));
    EXPECT_TRUE(test_wait_for([&] {
        return u->unit.log().find("- TRAILS_CreateDefaultTrails(ports) - returned unexpected value", mark) !=
               std::string::npos;
    })) << u->unit.log().substr(mark);
    u->unit.shell("cd /interfaces/pdh/trails\ndel-all-trails\n");
    std::string out = u->command("e1t1-bit-monitor", "e1t1-bit-monitor");
    EXPECT_EQ(out.rfind("E1T1 generator status - Failed\n", 0), 0u) << out;

    ASSERT_EQ(u->p.set_code(AN + "analyzer_activate", "stop", 4), 0);
    EXPECT_TRUE(test_wait_for([&] { return (std::strtoul(u->reg(generator).c_str(), nullptr, 0) & 1) == 0; }))
        << u->reg(generator);
}

// A board without PDH: channels 0..31, "e1t1_only" refused and "both" taken; its monitor
// serves its own address while the other unit's serves too.
void BoardWithoutPdhBesideTheFirstUnit(Unit *u)
{
    Unit plain("quilletnopdh");
    ASSERT_TRUE(plain.start("0"));
    // 0..31 in range: 31 passes the range and is refused only when the board cannot apply it
    // (channels 16..31 belong to a daughter board this board does not have).
    EXPECT_EQ(plain.p.set_code(AN + "e1t1-channel", "15", 5), 0);
    EXPECT_EQ(plain.p.set_code(AN + "e1t1-channel", "31", 5), 4) << plain.unit.log();
    EXPECT_EQ(plain.p.set_code(AN + "e1t1-channel", "32", 5), 1);
    EXPECT_NE(plain.p.set_code(AN + "analyzer_activate", "e1t1_only", 4), 0);
    EXPECT_EQ(plain.p.set_code(AN + "analyzer_activate", "both", 4), 0);

    ASSERT_TRUE(plain.p.set("/diagnostics/quillet-admin", "enable", 5));
    ASSERT_NE(plain.address(), u->address());
    u->p.set("/diagnostics/quillet-admin", "enable", 5);  // refused when it runs already
    EngClient mine, other;
    ASSERT_TRUE(mine.connect(plain.address(), PORT));
    EXPECT_TRUE(is_record(mine.receive_exact(RECORD)));
    ASSERT_TRUE(other.connect(u->address(), PORT));
    EXPECT_TRUE(is_record(other.receive_exact(RECORD)));
}

}  // namespace

// One unit with PDH for every step, and a second one without PDH beside it for the last:
// each unit start costs several seconds, so the steps share them.
TEST(QuilletUnit, TrafficTestAndMonitorOnBoardsWithAndWithoutPdh)
{
    Unit unit("quillet");
    ASSERT_TRUE(unit.start());
    for (auto step : {ChannelRangeBistResultsAndMonitorCommands, MonitorServesOneClientAtATimeAndDropsOneThatNeverReads,
                      ActivationRunsItsStepsForTheRunOnly, E1t1StartWithoutTrailsFailsAndStopSwitchesTheGeneratorOff,
                      BoardWithoutPdhBesideTheFirstUnit}) {
        step(&unit);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}
