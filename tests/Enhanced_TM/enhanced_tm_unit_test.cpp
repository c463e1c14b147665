// The radio port's traffic manager on running R3+ units (board sub-type 5), as operators and
// the board meet it: its start cold and warm by the FPGA's ready bit, the switch-on and
// switch-off sequence seen in the traffic manager's write log, its refusal beside the port's
// egress shaper, the inhibition while it is disabled, the low-latency command, and the ESS
// settings that follow it (sync mode, flow control, learning-table size agreed with the far
// end, the compression path of two linked units).
#include "Enhanced_TM/tm_test_util.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <iterator>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string RADIO_PORT = "/interfaces/ethernet/bridge/eth-port[8]/";
constexpr uint32_t OPERATOR = 2, INTERNAL = 5;
constexpr int DM_ERR_INHIBITED = 22;
constexpr int DM_ERR_FAILED = 24;  // a command's failure with no reason of its own

// The position of the first line equal to `line` at or after `from`, or -1.
int find_line(const std::vector<std::string> &lines, const std::string &line, int from = 0)
{
    for (int i = from; i < int(lines.size()); i++)
        if (lines[i] == line)
            return i;
    return -1;
}

int count_line(const std::vector<std::string> &lines, const std::string &line)
{
    int n = 0;
    for (const std::string &l : lines)
        n += l == line;
    return n;
}

// The writes of the switch-on and switch-off sequence's own registers (resets, PLL, shaper,
// ready bit); register 1 also carries the ESS's wayside and CoS bits.
std::string sequence_writes(const std::vector<std::string> &writes)
{
    std::string out;
    for (const std::string &l : writes)
        for (const char *reg : {"P 0 0 ", "P 0 11 ", "P 0 209 ", "P 0 247 "})
            if (l.rfind(reg, 0) == 0)
                out += l + "\n";
    return out;
}

// Whether the condition holds within ten seconds: the ESS follows on the notify engines.
bool eventually(const std::function<bool()> &holds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct TmBase : TmBoardView {
    using TmBoardView::TmBoardView;

    void up(const TestBoardItems &board = {{"board-sub-type", "5"}})
    {
        unit.board(test_board(board));
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    std::string tm_shell(const std::string &lines) const { return unit.shell("cd " + TM + "\n" + lines); }
};

struct TmUnit : SharedUnit<TmUnit, TmBase> {
    static constexpr const char *TAG = "etm";
    void start() { up(); }
    void TearDown() override
    {
        if (!started)
            return;
        EXPECT_TRUE(p.set(TM + "admin", "disable"));
        // Its notification hides the entity again.
        EXPECT_TRUE(test_wait_for([&] { return p.get_code(TM + "stats-port-counter-bytes-tx", OPERATOR) == 22; }));
        EXPECT_TRUE(p.set(RADIO_PORT + "qos-egress-shaper", "off"));
        EXPECT_TRUE(p.set("/interfaces/wayside/admin", "disable"));
        EXPECT_TRUE(p.set(TM + "entity-debug", "0"));
    }
};

struct TmOwnUnit : OwnUnit, TmBase {
    TmOwnUnit() : OwnUnit("etm-own"), TmBase(own_unit, own_p) {}
};

}  // namespace

// A new root: the FPGA is not ready, so the Init runs the whole switch-off sequence for the
// stored admin (disable) and then starts the ESS cold; a restart that finds the ready bit set
// touches none of the sequence's registers, warm or cold, and the inhibition follows the
// stored admin.
TEST_F(TmOwnUnit, TheStartFollowsTheFpgasReadyBit)
{
    up();
    EXPECT_EQ(p.get(TM + "admin", INTERNAL), "disable");
    std::vector<std::string> w = writes();
    int not_ready = find_line(w, "P 0 247 0x00");
    int reset = find_line(w, "P 0 0 0x00", not_ready);
    int open = find_line(w, "P 0 1 0x1D", reset);  // switch port (0), ATL to radio (2, 3), state machines (4)
    int ready = find_line(w, "P 0 247 0x01", open);
    EXPECT_GE(not_ready, 0);
    EXPECT_GT(reset, not_ready);
    EXPECT_GT(ready, open);
    EXPECT_GT(open, reset);
    EXPECT_EQ(count_line(w, "P 0 11 0x88"), 1);
    // The ESS programmed, and its header compression's aging pulse once a second while the
    // compression mode is the enhanced one.
    EXPECT_EQ(ess(0x01500028), 0x660u);
    ASSERT_TRUE(p.set("/radio/compression-mode", "enhanced", OPERATOR));
    auto pulses = [&] {
        int n = 0;
        for (const std::string &l : lines_of(test_read_file(unit.root + HW_SIM_ESS_LOG)))
            n += l.rfind("W 0x0130001C", 0) == 0;
        return n;
    };
    int before = pulses();
    EXPECT_TRUE(test_wait_for([&] { return pulses() - before >= 3; })) << test_read_file(unit.root + HW_SIM_ESS_LOG);

    // Warm: the FPGA kept its configuration.
    ASSERT_TRUE(p.set(TM + "admin", "enable", OPERATOR));
    ASSERT_EQ(unit.down(), 0);
    clear_writes();
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    EXPECT_EQ(sequence_writes(writes()), "");
    EXPECT_EQ(p.get_code(TM + "stats-port-counter-bytes-tx", OPERATOR), 0);

    // Cold, admin disabled: still nothing of the sequence, and the counters hidden.
    ASSERT_TRUE(p.set(TM + "admin", "disable", OPERATOR));
    ASSERT_EQ(unit.down(), 0);
    sim_reg({"set", "common", "10", "0"});
    clear_writes();
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    EXPECT_EQ(find_line(writes(), "P 0 247 0x00"), -1);
    EXPECT_EQ(find_line(writes(), "P 0 11 0x88"), -1);
    EXPECT_EQ(p.get_code(TM + "stats-port-counter-bytes-tx", OPERATOR), DM_ERR_INHIBITED);
}

// A ready bit that cannot be written refuses the switch-on and leaves the bit 0, so that the
// next start runs the whole sequence again.
TEST_F(TmOwnUnit, AFailingReadyBitRefusesTheSwitchOn)
{
    up();
    sim_reg({"fail", "tm_pages", "247", "write"});
    EXPECT_NE(p.set_code(TM + "admin", "enable", OPERATOR), 0);
    EXPECT_TRUE(has(log(), "ADMIN_Set() - failure in HW_API_ENHANCED_TM_set_reg_reset NOT_READY")) << log();
    EXPECT_EQ(p.get(TM + "admin", INTERNAL), "disable");
    sim_reg({"fail", "tm_pages", "247", "none"});
    sim_reg({"set", "tm_pages", "247", "0"});
    ASSERT_EQ(unit.down(), 0);
    clear_writes();
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    ASSERT_TRUE(p.connect(unit));
    std::vector<std::string> w = writes();
    EXPECT_GE(find_line(w, "P 0 247 0x00"), 0);
    EXPECT_EQ(count_line(w, "P 0 11 0x88"), 1);
    EXPECT_EQ(page(0, 247) & 1, 1u);
}

// The traffic manager and the radio port's egress shaper never run together: the switch-on
// is refused with its own error before anything is written.
TEST_F(TmUnit, TheSwitchOnIsRefusedBesideThePortShaper)
{
    ASSERT_TRUE(p.set(RADIO_PORT + "qos-egress-shaper", "on"));
    clear_writes();
    std::string out = tm_shell("set admin enable\n");
    EXPECT_TRUE(has(out, "Attention: The Enhanced TM functionality is disabled upon enabling Eth. Port Shaper\n")) << out;
    EXPECT_EQ(p.set_code(TM + "admin", "enable", OPERATOR), 4102);
    EXPECT_EQ(p.get(TM + "admin", INTERNAL), "disable");
    EXPECT_EQ(sequence_writes(writes()), "");
}

// Enabling opens the paths and makes the switch's radio port all queues strict; disabling
// waits for the ESS to drain before the ready bit goes down.
TEST_F(TmUnit, TheSwitchOnAndOff)
{
    ASSERT_TRUE(p.set(TM + "admin", "enable", OPERATOR));
    EXPECT_EQ(page(0, 247) & 1, 1u);
    EXPECT_EQ(page(0, 1) & 0x0D, 0x0Du);
    EXPECT_EQ(p.get(RADIO_PORT + "qos-scheduling-scheme"), "all-queues-strict");
    // Its own notification then shows everything to users.
    EXPECT_TRUE(test_wait_for([&] { return p.get_code(TM + "stats-port-counter-bytes-tx", OPERATOR) == 0; }));
    EXPECT_EQ(p.get(TM + "oper-state", INTERNAL), "up");
    // The port's egress shaper is refused in turn while the traffic manager runs.
    EXPECT_EQ(p.set_code(RADIO_PORT + "qos-egress-shaper", "on", OPERATOR), 4103);

    ASSERT_TRUE(p.set(TM + "entity-debug", "0x04000000"));
    clear_writes();
    auto began = std::chrono::steady_clock::now();
    bool disabled = false;
    std::thread setter([&] { disabled = p.set(TM + "admin", "disable", OPERATOR); });
    // A thousand engine ms into the wait the FPGA still runs as it was.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(page(0, 247) & 1, 1u);
    setter.join();
    ASSERT_TRUE(disabled);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(200));  // 2000 engine ms
    EXPECT_TRUE(has(test_read_file(unit.path("/var/log/qomd.out")), "ADMIN_Set: Wait 2000 ms"));
    // Then the ready bit went down and came up again once the paths were open.
    std::vector<std::string> w = writes();
    int down = find_line(w, "P 0 247 0x00"), open = -1;
    for (int i = down + 1; down >= 0 && i < int(w.size()) && open < 0; i++)
        if (w[i].rfind("P 0 1 ", 0) == 0 && (number(w[i].substr(6)) & 0x0D) == 0x0D)
            open = i;
    EXPECT_GE(down, 0);
    EXPECT_GT(open, down);
    EXPECT_GT(find_line(w, "P 0 247 0x01", down), open);
    EXPECT_EQ(page(0, 247) & 1, 1u);
    // Disabling leaves the switch's scheduler as it is.
    EXPECT_EQ(p.get(RADIO_PORT + "qos-scheduling-scheme"), "all-queues-strict");
    EXPECT_EQ(p.get(TM + "oper-state"), "down");
}

// Disabled, the entity hides all but a few names from users; its own work and the bridge's
// ethertype still reach the FPGA.
TEST_F(TmUnit, WhileDisabled)
{
    EXPECT_EQ(p.get_code(TM + "stats-port-counter-bytes-tx", OPERATOR), DM_ERR_INHIBITED);
    EXPECT_EQ(p.get_code(TM + "flow-ctrl-transmission-on-threshold[1]", INTERNAL), DM_ERR_INHIBITED);
    EXPECT_EQ(p.get(TM + "pwe-low-latency-param", INTERNAL), "disable");
    EXPECT_EQ(p.get_code(TM + "admin", OPERATOR), 0);

    clear_writes();
    ASSERT_TRUE(p.set("/interfaces/ethernet/bridge/provider-port-ethertype", "9200"));
    // The 16-bit S-tag register is the pair 4 and 5, high byte first.
    EXPECT_TRUE(test_wait_for([&] {
        std::vector<std::string> w = writes();
        int high = find_line(w, "P 0 4 0x92");
        return high >= 0 && find_line(w, "P 0 5 0x00", high) == high + 1;
    }))
        << test_read_file(unit.root + HW_SIM_TM_LOG);
    ASSERT_TRUE(p.set("/interfaces/ethernet/bridge/provider-port-ethertype", "88A8"));

    ASSERT_TRUE(p.set(TM + "compute-admin", "disable"));
    EXPECT_TRUE(has(log(), "ATTENTION: Enhanced TM COMPUTE ADMIN IS SET TO DISABLE")) << log();
    ASSERT_TRUE(p.set(TM + "compute-admin", "enable"));
}

// The low-latency command sets queue 1's thresholds only while the traffic manager is
// disabled; a word it does not know changes nothing.
TEST_F(TmUnit, TheLowLatencyCommand)
{
    const std::string on = TM + "flow-ctrl-transmission-on-threshold[1]", off = TM + "flow-ctrl-transmission-off-threshold[1]";
    const struct {
        const char *word;
        const char *on, *off;
        unsigned long on_reg, off_reg;
    } cases[] = {{"enable", "1", "2", 1, 2}, {"disable", "24", "29", 24, 29}};
    // The thresholds follow on the traffic manager's notification of the setting.
    for (const auto &c : cases) {
        std::string out = tm_shell(std::string("tm-latency-admin ") + c.word + "\n");
        EXPECT_TRUE(test_wait_for([&] { return p.get(off) == c.off; })) << c.word << out;
        EXPECT_EQ(p.get(on), c.on) << c.word << out;
        EXPECT_EQ(p.get(off), c.off) << c.word;
        EXPECT_EQ(page(1, 31), c.on_reg) << c.word;
        EXPECT_EQ(page(1, 23), c.off_reg) << c.word;
    }
    std::string out = tm_shell("tm-latency-admin enabled\n");
    EXPECT_TRUE(has(out, "Invalid option: enabled\n")) << out;
    EXPECT_TRUE(has(out, "Usage:\n\ttm-latency-admin {enable|disable}\n")) << out;
    EXPECT_EQ(p.get(TM + "pwe-low-latency-param", INTERNAL), "disable");

    ASSERT_TRUE(p.set(TM + "admin", "enable", OPERATOR));
    ASSERT_TRUE(p.set(TM + "entity-debug", "0x00100000"));
    tm_shell("tm-latency-admin enable\n");
    EXPECT_EQ(p.get(TM + "pwe-low-latency-param", INTERNAL), "enable");
    EXPECT_TRUE(test_wait_for([&] {
        return has(test_read_file(unit.path("/var/log/qomd.out")),
                   "ENHANCED_TM_update_first_queue_thresholds Do not apply the settings: admin: 2, low latency: 2");
    }));
    EXPECT_EQ(p.get(on), "24");
    EXPECT_EQ(page(1, 31), 24u);
    tm_shell("tm-latency-admin disable\n");
}

// The wayside channel takes the ESS's sync path; the GMAC's flow control follows the
// traffic manager and its pause generation.
TEST_F(TmUnit, TheEssFollowsTheWaysideAndTheFlowControl)
{
    constexpr uint32_t QUEUE_CONTROL = 0x20000028, GMAC_RX = 0x0150008C, GMAC_PAUSE = 0x01500084;
    constexpr unsigned long MII_CBUS = 1u << 10 | 1u, FLOW_CONTROL = 1u << 14;
    EXPECT_EQ(ess(GMAC_PAUSE) & 3, 0u);
    EXPECT_EQ(ess(QUEUE_CONTROL) & FLOW_CONTROL, FLOW_CONTROL);

    ASSERT_TRUE(p.set("/interfaces/wayside/capacity", "wide"));
    ASSERT_TRUE(p.set("/interfaces/wayside/admin", "enable"));
    EXPECT_TRUE(eventually([&] { return (ess(QUEUE_CONTROL) & MII_CBUS) == MII_CBUS; })) << ess(QUEUE_CONTROL);
    EXPECT_EQ(ess(GMAC_RX) & (1u << 24), 0u);
    EXPECT_EQ(page(0, 1) & (1u << 5), 0u);
    EXPECT_NE(number(sim_reg({"get", "wayside", "0"})) & (1u << 6), 0u);
    ASSERT_TRUE(p.set("/interfaces/wayside/admin", "disable"));
    EXPECT_TRUE(eventually([&] { return (ess(QUEUE_CONTROL) & MII_CBUS) == 0; })) << ess(QUEUE_CONTROL);

    ASSERT_TRUE(p.set(TM + "admin", "enable", OPERATOR));
    ASSERT_TRUE(p.set(TM + "flow-ctrl-pause-pkts-generate-admin", "disable"));
    EXPECT_TRUE(eventually([&] { return (ess(GMAC_PAUSE) & 3) == 3 && (ess(QUEUE_CONTROL) & FLOW_CONTROL) == 0; }));
    ASSERT_TRUE(p.set(TM + "admin", "disable", OPERATOR));
    EXPECT_TRUE(eventually([&] { return (ess(GMAC_PAUSE) & 3) == 0 && (ess(QUEUE_CONTROL) & FLOW_CONTROL) != 0; }));
}

// The radio port's pause generation follows the Ethernet ports' flow control while the
// traffic manager is enabled: the bridge sets it at the switch-on, every queue takes it in
// register 21 of page 1, and a user's set the bridge's rule would undo is refused with its
// text, where the same value is taken; a set whose queues fail is refused after all eight
// were tried. Discarding received pause frames has no bit of its own and is refused.
TEST_F(TmUnit, ThePauseGenerationFollowsThePortsFlowControl)
{
    const std::string port = "/interfaces/ethernet/bridge/eth-port[1]/";
    const std::string pause = TM + "flow-ctrl-pause-pkts-generate-admin";
    ASSERT_TRUE(p.set(port + "admin", "enable", OPERATOR));
    ASSERT_TRUE(p.set(port + "flow-control", "on", OPERATOR));
    ASSERT_TRUE(p.set(TM + "admin", "enable", OPERATOR));
    EXPECT_TRUE(p.becomes(pause, "enable", 10000));
    EXPECT_TRUE(eventually([&] { return page(1, 21) == 0xFF; })) << page(1, 21);
    for (int q = 1; q <= 8; q++)
        EXPECT_EQ(p.get(TM + "flow-ctrl-pause-pkts-generate-queue-admin[" + std::to_string(q) + "]"), "enable") << q;

    struct Refused {
        std::string path, value;
    } refused[] = {{pause, "disable"}, {TM + "flow-ctrl-pause-pkts-generate-queue-admin[3]", "disable"}};
    for (const Refused &r : refused) {
        std::string out = tm_shell("set " + r.path.substr(TM.size()) + " " + r.value + "\n");
        EXPECT_TRUE(has(out, "The pause generation follows the flow control of the Ethernet ports while the Enhanced "
                             "TM is enabled: it is enable\n"))
            << r.path << out;
        EXPECT_EQ(p.set_code(r.path, r.value), 4109) << r.path;
        EXPECT_EQ(p.get(r.path), "enable") << r.path;
    }
    EXPECT_EQ(page(1, 21), 0xFFu);
    // The bridge may still be making a change of its own from the settings above (each
    // notification decides again): a set meanwhile is refused as busy (4110), and made after.
    auto set_pause = [&](const char *value) {
        int rc = 0;
        test_wait_for([&] { return (rc = p.set_code(pause, value)) != 4110; }, 30000);
        return rc;
    };
    EXPECT_EQ(set_pause("enable"), 0);

    sim_reg({"fail", "tm_pages:1", "21", "write"});
    EXPECT_NE(set_pause("enable"), 0);
    std::string l = log();
    for (int q = 1; q <= 8; q++)
        EXPECT_TRUE(has(l, "FLOW_CTRL_PAUSE_GENERATE_GLOBAL_ADMIN_Set failure for queue#" + std::to_string(q) +
                               ", data=ENABLE"))
            << q << l;
    sim_reg({"fail", "tm_pages:1", "21", "none"});

    std::string out = tm_shell("set flow-ctrl-discard-pause-pkts-admin enable\n");
    EXPECT_TRUE(has(out, "Discarding pause packets is not available: the bit belongs to queue 1's pause generation"))
        << out;
    EXPECT_EQ(p.get(TM + "flow-ctrl-discard-pause-pkts-admin"), "disable");

    // Without a port asking for it the switch-on leaves the generation off.
    ASSERT_TRUE(p.set(port + "flow-control", "off", OPERATOR));
    ASSERT_TRUE(p.set(TM + "admin", "disable", OPERATOR));
    ASSERT_TRUE(p.set(TM + "admin", "enable", OPERATOR));
    EXPECT_TRUE(p.becomes(pause, "disable", 10000));
    EXPECT_TRUE(eventually([&] { return page(1, 21) == 0; })) << page(1, 21);
}

// Two R3+ units over the radio link, both reporting a far end that takes ESS settings
// (common register 189 at 9): the learning-table depth is the smaller table of the two; the
// compression path is what both ends can run, with the mismatch alarm while they differ; a
// far end that reports version 8 takes A back to the legacy path.
struct TmLink : ::testing::Test {
    TestUnit a{"etm-a"}, b{"etm-b"};
    UnitParams pa, pb;
    const std::vector<std::string> env = {"QOMD_BUILD_DIR=" + test_build_dir()};

    void SetUp() override
    {
        setenv("QOMD_TIME_SCALE", "0.1", 1);
        for (TestUnit *u : {&a, &b}) {
            u->board(test_board({{"board-sub-type", "5"}}));
            ASSERT_EQ(reg(*u, {"set", "common", "189", "9"}), "");
        }
        std::string out;
        ASSERT_EQ(test_run({test_source_dir() + "/sim/radio-link", "up", a.root, b.root}, &out, env), 0) << out;
        ASSERT_EQ(a.up(), 0);
        ASSERT_EQ(b.up(), 0);
        ASSERT_TRUE(pa.connect(a));
        ASSERT_TRUE(pb.connect(b));
        ASSERT_TRUE(pa.becomes("/platform/remote-idu/remote-communication", "up"));
        ASSERT_TRUE(pb.becomes("/platform/remote-idu/remote-communication", "up"));
    }
    void TearDown() override
    {
        a.down();
        b.down();
        std::string out;
        test_run({test_source_dir() + "/sim/radio-link", "down", a.root, b.root}, &out, env);
        unsetenv("QOMD_TIME_SCALE");
    }
    static std::string reg(const TestUnit &u, std::vector<std::string> args)
    {
        args.insert(args.begin(), {test_build_dir() + "/sim/sim-reg", u.root});
        std::string out;
        EXPECT_EQ(test_run(args, &out), 0) << out;
        return out.empty() ? out : out.substr(0, out.size() - 1);
    }
    // Header compression enabled on a unit in the enhanced compression mode.
    static void enhanced_hc(UnitParams &p)
    {
        ASSERT_TRUE(p.set("/radio/compression-mode", "enhanced", OPERATOR));
        ASSERT_TRUE(test_wait_for([&] { return p.set_code("/radio/enhanced-hc/enhanced-hc-admin", "enable", OPERATOR) == 0; }));
    }
};

TEST_F(TmLink, BothEndsAgreeOnTheTableAndThePath)
{
    ASSERT_TRUE(pb.set("/radio/learning-table-size", "512", INTERNAL));
    ASSERT_TRUE(pa.becomes("/platform/remote-idu/remote-learning-table-size", "512"));
    ASSERT_TRUE(pa.set("/radio/learning-table-size", "1024", INTERNAL));
    EXPECT_EQ((number(reg(a, {"ess", "get", "0x01300008"})) >> 2) & 3, 2u);
    // The same size again: the depth is already there, nothing is written.
    ASSERT_EQ(reg(a, {"ess", "log", "clear"}), "");
    ASSERT_TRUE(pa.set("/radio/learning-table-size", "1024", INTERNAL));
    EXPECT_FALSE(has(test_read_file(a.root + HW_SIM_ESS_LOG), "W 0x01300008 ")) << test_read_file(a.root + HW_SIM_ESS_LOG);

    enhanced_hc(pa);
    EXPECT_TRUE(pa.becomes("/radio/ess-mismatch-alarm", "raised"));
    EXPECT_EQ(pa.get("/radio/compression-operational-state"), "legacy-compression");
    enhanced_hc(pb);
    EXPECT_TRUE(pa.becomes("/radio/compression-operational-state", "enhanced-hc-enabled"));
    EXPECT_TRUE(pb.becomes("/radio/compression-operational-state", "enhanced-hc-enabled"));
    EXPECT_TRUE(pa.becomes("/radio/ess-mismatch-alarm", "cleared"));

    // A far end of version 8, as A learns it when the link comes up again.
    ASSERT_EQ(reg(a, {"set", "common", "189", "8"}), "");
    ASSERT_EQ(a.down(), 0);
    ASSERT_EQ(a.up(), 0);
    ASSERT_TRUE(pa.connect(a));
    ASSERT_TRUE(pa.becomes("/platform/remote-idu/remote-communication", "up"));
    EXPECT_TRUE(pa.becomes("/radio/remote-radio-version", "8"));
    EXPECT_TRUE(pa.becomes("/radio/compression-operational-state", "legacy-compression"));
}
namespace {

// The instance's command table: every command in its order, with the privilege its
// description record gives and its flags (0x200: written to the configuration change log);
// older boards lack the R3+ rows.
struct TableRow {
    const char *name;
    uint32_t privilege;
    unsigned flags;
    bool r3;
};
constexpr unsigned SHOW = 0x2000, LOGGED = 0x2200, EDIT = 0x8200;
const TableRow COMMAND_TABLE[] = {
    {"clear-all-counters", 2, LOGGED, false},
    {"debug-read-lut", 5, SHOW, false},
    {"debug-read-counters", 5, SHOW, false},
    {"stats-print-port-counters", 2, SHOW, false},
    {"stats-print-queue-counters", 2, SHOW, false},
    {"stats-print-service-counters", 2, SHOW, true},
    {"debug-print-debug-flags", 5, SHOW, false},
    {"debug-page-reg", 5, LOGGED, false},  // it writes any register: logged
    {"debug-etm-traces", 5, SHOW, false},
    {"classifier-hier1-qos-by-mac-tbl", 2, EDIT, false},
    {"show-classifier-hier1-qos-by-mac-tbl", 2, SHOW, false},
    {"classifier-hier1-qos-by-udp-ports-tbl", 2, EDIT, false},
    {"show-classifier-hier1-qos-by-udp-ports-tbl", 2, SHOW, false},
    {"classifier-hier1-qos-by-known-pdus-tbl", 2, EDIT, false},
    {"show-classifier-hier1-qos-by-known-pdus-tbl", 2, SHOW, false},
    {"classifier-hier2-inband-management-vlan-tbl", 2, EDIT, false},
    {"show-classifier-hier2-inband-management-vlan-tbl", 2, SHOW, false},
    {"classifier-hier2-serviceid-mapping-tbl", 2, EDIT, true},
    {"show-classifier-hier2-serviceid-mapping-tbl", 2, SHOW, true},
    {"classifier-vlan-to-serviceid-tbl", 2, EDIT, true},
    {"show-classifier-vlan-to-serviceid-tbl", 2, SHOW, true},
    {"classifier-hier3-reg-prio-by-vlan-pbits-tbl", 2, EDIT, false},
    {"show-classifier-hier3-reg-prio-by-vlan-pbits-tbl", 2, SHOW, false},
    {"classifier-hier3-reg-prio-by-mpls-tbl", 2, EDIT, false},
    {"show-classifier-hier3-reg-prio-by-mpls-tbl", 2, SHOW, false},
    {"classifier-hier3-reg-prio-by-dscp-tbl", 2, EDIT, false},
    {"show-classifier-hier3-reg-prio-by-dscp-tbl", 2, SHOW, false},
    {"classifier-hier3-reg-prio-by-def-port-tbl", 2, EDIT, false},
    {"show-classifier-hier3-reg-prio-by-def-port-tbl", 2, SHOW, false},
    {"classifier-cos-to-queue-tbl", 2, EDIT, false},
    {"show-classifier-cos-to-queue-tbl", 2, SHOW, false},
    {"classifier-serviceid-to-policer-tbl", 2, EDIT, true},
    {"show-classifier-serviceid-to-policer-tbl", 2, SHOW, true},
    {"queues-queue-size-tbl", 2, EDIT, false},
    {"show-queues-queue-size-tbl", 2, SHOW, false},
    {"policer-configuration-tbl", 2, EDIT, true},
    {"show-policer-configuration-tbl", 2, SHOW, true},
    {"wred-thresholds-tbl", 2, EDIT, false},
    {"show-wred-thresholds-tbl", 2, SHOW, false},
    {"modifier-vlan-pbits-remarking-tbl", 2, EDIT, false},
    {"show-modifier-vlan-pbits-remarking-tbl", 2, SHOW, false},
    {"scheduler-configuration-tbl", 2, EDIT, false},
    {"show-scheduler-configuration-tbl", 2, SHOW, false},
    {"shaper-configuration-tbl", 2, EDIT, false},
    {"show-shaper-configuration-tbl", 2, SHOW, false},
    {"show-ptp-opt-transport-counters", 1, SHOW, true},
    {"clear-ptp-and-ct-counters", 1, LOGGED, true},
    {"show-cut-through-counters", 1, SHOW, true},
    {"show-internal-data", 5, SHOW, true},
    {"tm-latency-admin", 1, EDIT, false},
    {"debug-set-delay", 5, EDIT, false},
};
// What runs while the traffic manager is disabled.
const char *const RUN_WHILE_DISABLED[] = {"classifier-hier2-inband-management-vlan-tbl",
                                          "show-classifier-hier2-inband-management-vlan-tbl", "tm-latency-admin"};

struct ListedCommand {
    std::string name;
    int inhibited;
    uint32_t privilege;
    unsigned flags;
};

// The traffic manager's commands as the engine's "debug show-commands" lists them. A row
// is the line that ends in its columns (inhibited, instance privilege, longest run, flags,
// privilege); its path fills the first 60 characters of that line and of the lines after it.
std::vector<ListedCommand> listed_commands(const TestUnit &unit)
{
    const std::string dir = TM.substr(1);
    std::vector<ListedCommand> out;
    std::vector<std::string> lines = lines_of(unit.shell("debug show-commands\n"));
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &l = lines[i];
        std::istringstream columns(l.size() > 61 ? l.substr(61) : "");
        ListedCommand c;
        unsigned max_time = 0;
        uint32_t instance_privilege = 0;
        if (!(columns >> c.inhibited >> instance_privilege >> max_time >> std::hex >> c.flags >> std::dec >> c.privilege))
            continue;
        std::string path = l.substr(0, l.find_last_not_of(' ', 60) + 1);
        for (size_t j = i + 1; j < lines.size() && lines[j].find_first_not_of(' ', 61) == std::string::npos; j++)
            path += lines[j].substr(0, lines[j].find_last_not_of(' ') + 1);
        if (path.rfind(dir, 0) == 0 && path.find('/', dir.size()) == std::string::npos) {
            c.name = path.substr(dir.size());
            out.push_back(c);
        }
    }
    return out;
}

std::string describe(const std::vector<ListedCommand> &listed)
{
    std::ostringstream s;
    for (const ListedCommand &c : listed)
        s << c.name << " " << c.privilege << " 0x" << std::hex << c.flags << std::dec << " " << c.inhibited << "\n";
    return s.str();
}

}  // namespace

// Every command of the table in its order with its privilege and flags; while the traffic
// manager is disabled all but three are inhibited, and an inhibited one is refused.
TEST_F(TmUnit, TheCommandTable)
{
    std::vector<ListedCommand> listed = listed_commands(unit);
    ASSERT_EQ(listed.size(), std::size(COMMAND_TABLE)) << describe(listed);
    for (size_t i = 0; i < listed.size(); i++) {
        const TableRow &row = COMMAND_TABLE[i];
        EXPECT_EQ(listed[i].name, row.name) << i;
        EXPECT_EQ(listed[i].privilege, row.privilege) << row.name;
        EXPECT_EQ(listed[i].flags, row.flags) << row.name;
        bool runs = std::find_if(std::begin(RUN_WHILE_DISABLED), std::end(RUN_WHILE_DISABLED),
                                 [&](const char *n) { return listed[i].name == n; }) != std::end(RUN_WHILE_DISABLED);
        EXPECT_EQ(listed[i].inhibited, runs ? 0 : 1) << row.name;
    }
    EXPECT_EQ(command("debug-set-delay 10", INTERNAL), DM_ERR_INHIBITED);
    EXPECT_EQ(command("clear-all-counters", INTERNAL), DM_ERR_INHIBITED);
    std::string out;
    EXPECT_EQ(command("show-classifier-hier2-inband-management-vlan-tbl", OPERATOR, &out), 0) << out;
}

// Older boards have the table without its R3+ rows.
TEST_F(TmOwnUnit, OlderBoardsHaveTheTableWithoutTheR3Rows)
{
    up({{"board-sub-type", "1"}});
    std::vector<ListedCommand> listed = listed_commands(unit);
    std::vector<std::string> expected, names;
    for (const TableRow &row : COMMAND_TABLE)
        if (!row.r3)
            expected.push_back(row.name);
    for (const ListedCommand &c : listed)
        names.push_back(c.name);
    EXPECT_EQ(names, expected) << describe(listed);
}

// "debug-set-delay" sets the disable's wait for the ESS to drain; a word that is not a
// number leaves it as it is, and the command alone prints its usage and fails.
TEST_F(TmUnit, TheDrainDelay)
{
    ASSERT_TRUE(p.set(TM + "admin", "enable", OPERATOR));
    ASSERT_TRUE(test_wait_for([&] { return command("debug-set-delay", INTERNAL) != DM_ERR_INHIBITED; }));
    std::string out;
    EXPECT_EQ(command("debug-set-delay", INTERNAL, &out), DM_ERR_FAILED);
    EXPECT_EQ(out, "Usage:\n\tdebug-set-delay <delay_ms>\n\n");
    EXPECT_EQ(command("debug-set-delay 500", INTERNAL, &out), 0);
    EXPECT_EQ(out, "\nDelay = 500 ms\n\n");
    for (const char *word : {"-5", "x", "5x"}) {
        EXPECT_EQ(command(std::string("debug-set-delay ") + word, INTERNAL, &out), 0) << word;
        EXPECT_EQ(out, "\nDelay = 500 ms\n\n") << word;
    }
    ASSERT_TRUE(p.set(TM + "entity-debug", "0x04000000"));
    auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.set(TM + "admin", "disable", OPERATOR));
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(50));  // 500 engine ms
    EXPECT_TRUE(has(test_read_file(unit.path("/var/log/qomd.out")), "ADMIN_Set: Wait 500 ms"));

    ASSERT_TRUE(p.set(TM + "admin", "enable", OPERATOR));
    ASSERT_TRUE(test_wait_for([&] { return command("debug-set-delay 2000", INTERNAL) == 0; }));
}
