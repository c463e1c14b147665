// Cut-through, PTP optimized transport, the traffic manager's PM and counters and its
// engineering commands on a running R3+ unit (board sub-type 5), as operators and the board
// meet them: the exclusion of PTP transport and the wayside channel, the ESS's cut-through
// sequence in its register log, the bounded drain, the 64-bit cut-through total across a
// wrap, the clears, the per-second totals from the board's steady counter records, the
// print commands and the debug commands' refusals.
#include "Enhanced_TM/tm_test_util.h"

#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string RADIO_PORT = "/interfaces/ethernet/bridge/eth-port[8]/";
constexpr uint32_t OPERATOR = 2, INTERNAL = 5;
constexpr int DM_ERR_INHIBITED = 22;
constexpr uint32_t QUEUE_CONTROL = 0x20000028, GMAC_RX = 0x0150008C, COS_TABLE = 0x20000030, MTU = 0x2000005C;
constexpr unsigned long PORT_BITS = 1u << 6 | 1u << 7 | 1u << 15, CUT_THROUGH = 1u << 5, CLEAR_ON_READ = 1u << 3;

const char *const PTP_COUNTERS[] = {"ptp-opt-transport-tx-frames", "ptp-opt-transport-tx-dropped-frames",
                                    "ptp-opt-transport-tx-bytes",  "ptp-opt-transport-tx-dropped-bytes",
                                    "ptp-opt-transport-rx-frames", "ptp-opt-transport-rx-bytes"};

struct TmFeaturesBase : TmBoardView {
    using TmBoardView::TmBoardView;
    std::string tm_shell(const std::string &lines) const { return unit.shell("cd " + TM + "\n" + lines); }
    std::string ess_log() const { return test_read_file(unit.root + HW_SIM_ESS_LOG); }
    void clear_ess_log() const { sim_reg({"ess", "log", "clear"}); }
    // The traffic manager enabled, its own notification done (its counters and commands shown
    // to users).
    void tm_enable() const
    {
        ASSERT_TRUE(p.set(TM + "admin", "enable", OPERATOR));
        ASSERT_TRUE(test_wait_for([&] { return p.get_code(TM + "stats-port-counter-bytes-tx", OPERATOR) == 0; }));
        // The commands' inhibition is lifted after the parameters'.
        ASSERT_TRUE(test_wait_for([&] { return command("stats-print-port-counters", OPERATOR) == 0; }));
    }
};

struct TmFeatures : SharedUnit<TmFeatures, TmFeaturesBase> {
    static constexpr const char *TAG = "etm-features";
    void start()
    {
        unit.board(test_board({{"board-sub-type", "5"}}));
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    void TearDown() override
    {
        if (!started)
            return;
        sim_reg({"ess", "fail", "0x20000108", "none"});
        sim_reg({"ess", "fail", "0x200001C0", "none"});
        EXPECT_TRUE(p.set("/management/mng-services/pm-service/debug-time-factor", "1"));
        EXPECT_TRUE(p.set(TM + "compute-admin", "enable"));
        EXPECT_TRUE(p.set(TM + "cut-through-admin", "disable"));
        // PTP transport before the wayside: the wayside's end restores the stored PTP admin,
        // which must be the disable by then.
        EXPECT_TRUE(p.set(TM + "ptp-optimized-transport-admin", "disable"));
        EXPECT_TRUE(p.set(TM + "admin", "disable"));
        EXPECT_TRUE(p.set("/interfaces/wayside/admin", "disable"));
    }
};

// The wayside channel and PTP optimized transport exclude each other: PTP is refused beside
// the wayside; a wayside enabled beside PTP (the traffic manager disabled, so the wayside
// takes it) switches PTP off in memory only, and the wayside's end restores the stored
// choice, whose hardware bit and counters come back with the traffic manager enabled.
TEST_F(TmFeatures, PtpTransportAndTheWaysideExcludeEachOther)
{
    const std::string ptp = TM + "ptp-optimized-transport-admin";
    ASSERT_TRUE(p.set("/interfaces/wayside/admin", "enable"));
    EXPECT_EQ(p.set_code(ptp, "enable"), 4101);
    EXPECT_EQ(p.get(ptp), "disable");
    ASSERT_TRUE(p.set("/interfaces/wayside/admin", "disable"));

    ASSERT_EQ(p.set_code(ptp, "enable"), 0) << log();
    ASSERT_TRUE(p.set("/interfaces/wayside/admin", "enable"));
    EXPECT_TRUE(p.becomes(ptp, "disable", 10000));
    for (const char *c : PTP_COUNTERS)
        EXPECT_EQ(p.get_code(TM + c, OPERATOR), DM_ERR_INHIBITED) << c;
    tm_enable();
    EXPECT_EQ(p.get(ptp), "disable");
    ASSERT_TRUE(p.set("/interfaces/wayside/admin", "disable"));
    EXPECT_TRUE(p.becomes(ptp, "enable", 10000)) << "restored from the stored configuration";
    EXPECT_TRUE(test_wait_for([&] { return (page(0, 1) & (1u << 5)) != 0; }));
    EXPECT_TRUE(test_wait_for([&] { return p.get_code(TM + PTP_COUNTERS[0], OPERATOR) == 0; }));
    // An operator's disable hides them again.
    ASSERT_TRUE(p.set(ptp, "disable", OPERATOR));
    EXPECT_TRUE(test_wait_for([&] { return p.get_code(TM + PTP_COUNTERS[0], OPERATOR) == DM_ERR_INHIBITED; }));
}

// Enabling cut-through closes the queue ports, saves and zeroes the MTU, drains, switches the
// GMAC and the queue block and keeps CoS off queue 0; disabling maps CoS 0..6 to queue 3 and
// CoS 7 to queue 0. The cut-through transmit total runs on across a wrap of its register.
TEST_F(TmFeatures, CutThroughSwitchesTheEssPath)
{
    tm_enable();
    sim_reg({"ess", "set", std::to_string(MTU), "0x5EE"});
    clear_ess_log();
    clear_writes();
    ASSERT_TRUE(p.set(TM + "cut-through-admin", "enable", OPERATOR));
    EXPECT_NE(ess(QUEUE_CONTROL) & CUT_THROUGH, 0u);
    EXPECT_NE(ess(GMAC_RX) & (1u << 29), 0u);
    for (int cos = 0; cos < 8; cos++)
        EXPECT_NE((ess(COS_TABLE) >> (2 * cos)) & 3, 0u) << cos;
    EXPECT_EQ(ess(MTU), 0x5EEu);
    EXPECT_EQ(ess(QUEUE_CONTROL) & PORT_BITS, PORT_BITS);

    std::vector<std::string> cycles = lines_of(ess_log());
    auto at = [&](const std::string &prefix, size_t from = 0) {
        for (size_t i = from; i < cycles.size(); i++)
            if (cycles[i].rfind(prefix, 0) == 0)
                return i;
        return cycles.size();
    };
    size_t closed = cycles.size();
    for (size_t i = 0; i < cycles.size() && closed == cycles.size(); i++)
        if (cycles[i].rfind("W 0x20000028 ", 0) == 0 && (number(cycles[i].substr(13)) & PORT_BITS) == 0)
            closed = i;
    size_t mtu_zero = at("W 0x2000005C 0x00000000", closed);
    size_t clear = at("W 0x20000090 0x00000001", mtu_zero);
    size_t depth = at("R 0x20000238", clear);
    size_t restore = at("W 0x2000005C 0x000005EE", depth);
    ASSERT_LT(closed, cycles.size()) << ess_log();
    EXPECT_LT(mtu_zero, clear);
    EXPECT_LT(clear, depth);
    EXPECT_LT(depth, restore);
    EXPECT_LT(restore, cycles.size());
    bool strobed = false;
    for (const std::string &l : writes())
        strobed = strobed || l.rfind("P 3 96 ", 0) == 0;
    EXPECT_TRUE(strobed) << test_read_file(unit.root + HW_SIM_TM_LOG);

    // The group shows, and its counters start from 0 (the three hardware counters read clear).
    EXPECT_TRUE(test_wait_for([&] { return p.get_code(TM + "cut-through-tx-frames", OPERATOR) == 0; }));
    EXPECT_TRUE(test_wait_for([&] { return has(ess_log(), "R 0x200001A4"); }));
    sim_reg({"ess", "set", "0x200001C0", "0xFFFFFFF0"});
    EXPECT_EQ(p.get(TM + "cut-through-tx-frames"), "4294967280");
    sim_reg({"ess", "set", "0x200001C0", "0x10"});
    EXPECT_EQ(p.get(TM + "cut-through-tx-frames"), "4294967312");

    ASSERT_TRUE(p.set(TM + "cut-through-admin", "disable", OPERATOR));
    EXPECT_EQ(ess(COS_TABLE) & 0xFFFF, 0x3FFFu);
    EXPECT_EQ(ess(QUEUE_CONTROL) & CUT_THROUGH, 0u);
    EXPECT_EQ(ess(GMAC_RX) & (1u << 29), 0u);
    EXPECT_TRUE(test_wait_for([&] { return p.get_code(TM + "cut-through-tx-frames", OPERATOR) == DM_ERR_INHIBITED; }));
}

// A queue that never empties: the job gives up after its bound with the depths logged, and
// restores the MTU and the ports; the radio's port sequence, which takes the same lock, runs.
TEST_F(TmFeatures, ADrainThatNeverEndsGivesUpAndRestores)
{
    tm_enable();
    sim_reg({"ess", "set", std::to_string(MTU), "0x5EE"});
    sim_reg({"ess", "set", "0x20000238", "5"});
    sim_reg({"ess", "drain", "0x20000238", "1000000"});
    ASSERT_TRUE(p.set(TM + "cut-through-admin", "enable", OPERATOR));
    std::string l = log();
    EXPECT_TRUE(has(l, "one or more queues are Not Empty yet: 5 0 0 0")) << l;
    EXPECT_TRUE(has(l, "the queues did not drain in 10000 ms")) << l;
    EXPECT_EQ(ess(MTU), 0x5EEu);
    EXPECT_EQ(ess(QUEUE_CONTROL) & PORT_BITS, PORT_BITS);
    sim_reg({"ess", "drain", "0x20000238", "0"});
    sim_reg({"ess", "set", "0x20000238", "0"});

    // The legacy header compression's register change closes the queue ports around it.
    clear_ess_log();
    ASSERT_TRUE(p.set("/radio/mhc-admin", "enable"));
    std::vector<std::string> cycles = lines_of(ess_log());
    int closed = -1, reopened = -1;
    for (int i = 0; i < int(cycles.size()); i++)
        if (cycles[i].rfind("W 0x20000028 ", 0) == 0) {
            bool open = (number(cycles[i].substr(13)) & PORT_BITS) == PORT_BITS;
            if (!open && closed < 0)
                closed = i;
            if (open && closed >= 0)
                reopened = i;
        }
    EXPECT_GE(closed, 0) << ess_log();
    EXPECT_GT(reopened, closed) << ess_log();
    ASSERT_TRUE(p.set("/radio/mhc-admin", "disable"));
}

// "clear-ptp-and-ct-counters" read-clears the PTP counters and zeroes the cut-through total;
// a failing read fails it, and the clear-on-read bit is reset on both paths.
TEST_F(TmFeatures, ThePtpAndCutThroughClear)
{
    tm_enable();
    ASSERT_TRUE(p.set(TM + "ptp-optimized-transport-admin", "enable", OPERATOR));
    ASSERT_TRUE(p.set(TM + "cut-through-admin", "enable", OPERATOR));
    EXPECT_TRUE(test_wait_for([&] { return p.get_code(TM + PTP_COUNTERS[0], OPERATOR) == 0; }));
    EXPECT_TRUE(test_wait_for([&] { return p.get_code(TM + "cut-through-tx-frames", OPERATOR) == 0; }));
    for (const char *a : {"0x20000104", "0x20000108", "0x2000010C", "0x20000124", "0x2000012C", "0x20000184",
                          "0x2000018C", "0x200001C0"})
        sim_reg({"ess", "set", a, "9"});
    EXPECT_EQ(p.get(TM + "ptp-opt-transport-tx-frames"), "9");
    EXPECT_NE(p.get(TM + "cut-through-tx-frames"), "0");

    std::string out = tm_shell("clear-ptp-and-ct-counters\n");
    for (const char *c : PTP_COUNTERS)
        EXPECT_EQ(p.get(TM + c), "0") << c << out;
    EXPECT_EQ(p.get(TM + "cut-through-tx-frames"), "0");
    EXPECT_EQ(ess(QUEUE_CONTROL) & CLEAR_ON_READ, 0u);

    sim_reg({"ess", "fail", "0x20000108", "read"});
    EXPECT_NE(p.set_code(TM + "ptp-opt-param-sync", "1"), 0);
    EXPECT_TRUE(has(log(), "ETM_CLI_Clear_ptp_counters - ERROR: HW_API_ESS_PTP_OPT_TRANSPORT_Get_Tx_Bytes Failed"))
        << log();
    EXPECT_EQ(ess(QUEUE_CONTROL) & CLEAR_ON_READ, 0u);
    sim_reg({"ess", "fail", "0x20000108", "none"});
}

// The ESS's PTP transport and cut-through counter shows on the traffic manager follow their
// features: shown with their counters while a feature is on, hidden once it is set off. (The
// traffic manager's switch-on leaves the cut-through group as its own rule made it.)
TEST_F(TmFeatures, TheCounterShowsFollowTheirFeatures)
{
    constexpr uint32_t ALL_RW = 1;
    tm_enable();
    // The feature's rule follows the traffic manager's own on its notification.
    EXPECT_TRUE(test_wait_for([&] { return command("show-ptp-opt-transport-counters", ALL_RW) == DM_ERR_INHIBITED; }));

    ASSERT_TRUE(p.set(TM + "ptp-optimized-transport-admin", "enable", OPERATOR));
    sim_reg({"ess", "set", "0x20000104", "7"});  // transmitted frames
    std::string out;
    EXPECT_TRUE(test_wait_for([&] { return command("show-ptp-opt-transport-counters", ALL_RW, &out) == 0; })) << out;
    EXPECT_TRUE(has(out, "  |==PTP-Transport Counters==================================================|\n")) << out;
    EXPECT_TRUE(has(out, "  | Tx Frames                                  | 7                           |\n")) << out;

    ASSERT_TRUE(p.set(TM + "cut-through-admin", "enable", OPERATOR));
    EXPECT_TRUE(test_wait_for([&] { return command("show-cut-through-counters", ALL_RW, &out) == 0; })) << out;
    sim_reg({"ess", "set", "0x200001C0", "0x10"});
    EXPECT_EQ(command("show-cut-through-counters", ALL_RW, &out), 0);
    EXPECT_TRUE(has(out, "  |==Cut-Through Counters====================================================|\n")) << out;
    EXPECT_TRUE(has(out, "  | Tx Frames                                  | 16                          |\n")) << out;

    ASSERT_TRUE(p.set(TM + "ptp-optimized-transport-admin", "disable", OPERATOR));
    ASSERT_TRUE(p.set(TM + "cut-through-admin", "disable", OPERATOR));
    for (const char *c : {"show-ptp-opt-transport-counters", "show-cut-through-counters"})
        EXPECT_TRUE(test_wait_for([&] { return command(c, ALL_RW) == DM_ERR_INHIBITED; })) << c;
}

// The board counts 100 green frames of 64 bytes a second on queue 1: the queue's total grows
// by 8400 bytes a second in layer-1 mode (20 bytes of preamble and gap a frame), by 6400 in
// layer-2 mode; the prints show the totals and refuse a queue that does not exist; the clear
// of all counters zeroes them and the radio port's clear succeeds.
TEST_F(TmFeatures, PerSecondTotalsPrintsAndClears)
{
    tm_enable();
    sim_reg({"tm-record", "queue", "1", "green-bytes=6400", "green-frames=100"});
    const std::string total = TM + "stats-queue-green-bytes-passed[1]";
    // A change between two readings that is whole seconds of the step (a second that began
    // in the other mode gives a mixed one, passed over); 6400 and 8400 share no multiple
    // below 134400.
    auto grows_by = [&](unsigned long step) {
        unsigned long prev = number(p.get(total));
        return test_wait_for([&] {
            unsigned long now = number(p.get(total)), delta = now - prev;
            prev = now;
            return delta > 0 && delta % step == 0 && delta < 134400;
        });
    };
    ASSERT_TRUE(p.set(TM + "pm-calculation-mode", "layer-1", OPERATOR));
    EXPECT_TRUE(grows_by(8400)) << p.get(total);
    ASSERT_TRUE(p.set(TM + "pm-calculation-mode", "layer-2", OPERATOR));
    EXPECT_TRUE(grows_by(6400)) << p.get(total);
    EXPECT_NE(p.get(TM + "stats-queue-green-packets-passed[1]"), "0");

    std::string out = tm_shell("stats-print-queue-counters 9\n");
    EXPECT_TRUE(has(log(), "Illegal instance 9")) << log();
    EXPECT_FALSE(has(out, "QUEUE STATISTICS")) << out;
    out = tm_shell("stats-print-service-counters 1\n");
    EXPECT_TRUE(has(out, "SERVICE ID STATISTICS")) << out;
    std::vector<std::string> rows = lines_of(out);
    bool service0 = false;
    for (const std::string &r : rows)
        service0 = service0 || r.rfind("0 ", 0) == 0;
    EXPECT_TRUE(service0) << out;

    sim_reg({"tm-record", "queue", "1"});  // the board counts nothing more
    out = tm_shell("clear-all-counters\n");
    for (const char *heading : {"CLEARING SERVICE COUNTERS", "CLEARING QUEUE COUNTERS", "CLEARING PORT COUNTERS"})
        EXPECT_TRUE(has(out, heading)) << heading << out;
    EXPECT_TRUE(test_wait_for([&] { return p.get(total) == "0"; })) << p.get(total);
    EXPECT_EQ(p.get(TM + "stats-queue-green-packets-passed[1]"), "0");
    out = unit.shell("cd " + RADIO_PORT + "\nclear-rmon\n");
    EXPECT_FALSE(has(log(), "ENHANCED_TM_clear_port_counters() - returned unexpected value")) << out << log();
}

// A quarter hour under a steady rate averages its seconds to that rate; the day folds the
// closed quarters in. The PM service's debug factor makes a quarter a few seconds.
TEST_F(TmFeatures, TheQuarterHourRecordAveragesItsSeconds)
{
    tm_enable();
    ASSERT_TRUE(p.set(TM + "pm-calculation-mode", "layer-2", OPERATOR));
    sim_reg({"tm-record", "queue", "2", "green-bytes=6400", "green-frames=100", "yellow-dropped=3"});
    ASSERT_TRUE(p.set("/management/mng-services/pm-service/debug-time-factor", "300"));
    // Queue 2's row: the averages and maxima of green bytes and frames, then green and
    // yellow drops; a quarter that began before the rate shows less than 6400.
    const std::string steady = "6400                 6400                 100                  100                  0 ";
    std::string closed;
    EXPECT_TRUE(test_wait_for([&] {
        closed = unit.shell("get " + TM + "pm-queue-15min-interval[1]\n");
        for (const std::string &row : lines_of(closed))
            if (row.rfind("2 ", 0) == 0 && has(row, steady))
                return true;
        return false;
    }, 60000)) << closed;
    EXPECT_TRUE(has(closed, "IDF: ")) << closed;
    // A day is 288 s here, ending on the unit's clock: the quarter may have gone into a day
    // that ended since (the current one then all zeros).
    std::string day;
    EXPECT_TRUE(test_wait_for([&] {
        for (const char *k : {"0", "1"}) {
            day = unit.shell("get " + TM + "pm-queue-24hr-interval[" + k + "]\n");
            for (const std::string &row : lines_of(day))
                if (row.rfind("2 ", 0) == 0 && has(row, " 6400 "))
                    return true;
        }
        return false;
    }, 10000)) << day;
    ASSERT_TRUE(p.set("/management/mng-services/pm-service/debug-time-factor", "1"));
    sim_reg({"tm-record", "queue", "2"});
}

// The engineering commands' ranges and argument counts.
TEST_F(TmFeatures, TheDebugCommandsCheckTheirArguments)
{
    tm_enable();
    std::string out = tm_shell("debug-read-lut policer-buckets-lut 256\n");
    EXPECT_TRUE(has(log(), "POLICER BUCK LUT: Illegal instance 256")) << log();
    out = tm_shell("debug-read-lut policer-buckets-lut 255\n");
    EXPECT_TRUE(has(out, "Policer CIR bucket: ")) << out;
    out = tm_shell("debug-read-lut vlan-to-serviceid-lut 4091\n");
    EXPECT_FALSE(has(out, "service id: ")) << out;
    EXPECT_TRUE(has(log(), "VLAN2SERVICE LUT: Illegal instance 4091")) << log();
    out = tm_shell("debug-read-lut vlan-to-serviceid-lut 4090\n");
    EXPECT_TRUE(has(out, "service id: ")) << out;

    out = tm_shell("debug-page-reg write-reg 1 0x27\n");
    EXPECT_TRUE(has(out, "Illegal input - wrong number of arguments 4 \n")) << out;
    sim_reg({"set", "tm_pages:3", "16", "0x5A"});
    out = tm_shell("debug-page-reg read-reg 3 0x10\n");
    EXPECT_TRUE(has(out, "Read page#3 addr: 0x10, data: 0x5A \n")) << out;

    sim_reg({"set", "tm_pages:3", "16", "0x07"});
    out = tm_shell("debug-read-counters atl2radio-crc32-errors\n");
    EXPECT_TRUE(has(out, "=> atl2radio-crc32-errors\t")) << out;
    out = tm_shell("debug-print-debug-flags\n");
    EXPECT_TRUE(has(out, "ETM_DEBUG_WAYSIDE_DEPEND\t0x40000000\n")) << out;
    out = tm_shell("show-internal-data\n");
    EXPECT_TRUE(has(out, "ETM_service_usage[7]: 0x")) << out;
}

// What the board counted before "clear-all-counters" is the clear's: the counts waiting in
// queue 1's and service 0's clear-on-read records (the first of each memory) are taken by the
// clear's read, and the next seconds add only what passed after it. The collection is off
// while the board counts, so that the clear's read is the one that meets them.
TEST_F(TmFeatures, AClearTakesEveryRecordItClears)
{
    tm_enable();
    const std::string queue1 = TM + "stats-queue-green-packets-passed[1]";
    const std::string service0 = TM + "stats-policer-green-packets-passed[1]";
    ASSERT_TRUE(p.set(TM + "compute-admin", "disable"));
    sim_reg({"tm-count", "queue", "1", "green-frames=500", "green-bytes=32000"});
    sim_reg({"tm-count", "service", "0", "green-frames=70"});
    sim_reg({"tm-count", "queue", "8", "yellow-dropped=9"});

    std::string out;
    ASSERT_EQ(command("clear-all-counters", OPERATOR, &out), 0) << out << log();
    for (const char *records : {"/sim/fpga/tm-counts.queue", "/sim/fpga/tm-counts.service"})
        EXPECT_EQ(test_read_file(unit.root + records).find_first_not_of('\0'), std::string::npos)
            << records << ": the clear read every record";
    EXPECT_EQ(p.get(queue1), "0");
    EXPECT_EQ(p.get(service0), "0");

    sim_reg({"tm-count", "queue", "1", "green-frames=3"});  // what passed after the clear
    sim_reg({"tm-count", "service", "0", "green-frames=2"});
    ASSERT_TRUE(p.set(TM + "compute-admin", "enable"));
    EXPECT_TRUE(p.becomes(queue1, "3", 10000)) << p.get(queue1);
    EXPECT_TRUE(p.becomes(service0, "2", 10000)) << p.get(service0);
    EXPECT_EQ(p.get(TM + "stats-queue-green-bytes-passed[1]"), "0");
    EXPECT_EQ(p.get(TM + "stats-queue-yellow-packets-dropped[8]"), "0");
}

// A part of the clear that fails fails the command, which says which: the cut-through
// counters' clearing read failing leaves the port counters uncleared.
TEST_F(TmFeatures, AFailingCutThroughClearFailsTheClear)
{
    tm_enable();
    sim_reg({"ess", "fail", "0x200001C0", "read"});
    std::string out;
    EXPECT_NE(command("clear-all-counters", OPERATOR, &out), 0) << out;
    EXPECT_TRUE(has(out, "CLEARING QUEUE COUNTERS")) << out;
    EXPECT_TRUE(has(out, "The cut-through counters could not be cleared\n")) << out;
    EXPECT_FALSE(has(out, "CLEARING PORT COUNTERS")) << out;
    std::string l = log();
    EXPECT_TRUE(has(l, "ESS_updateClearOnReadRegister32(QUEUE0_TX_ETH_FRAME_IN_CNT) - returned unexpected value")) << l;
    EXPECT_TRUE(has(l, "ENHANCED_TM_clear_all_counters - Queues counters clear failure")) << l;
    EXPECT_EQ(ess(QUEUE_CONTROL) & CLEAR_ON_READ, 0u) << "the clear-on-read window is closed again";
    sim_reg({"ess", "fail", "0x200001C0", "none"});
    EXPECT_EQ(command("clear-all-counters", OPERATOR, &out), 0) << out;
}

// Whatever clears the queue counters starts the cut-through transmit total again with its
// hardware counter: after the switch-off and switch-on (whose drain clears them) or the
// ESS's queue-counter clear, a register read low counts the new frames only, not a wrap.
TEST_F(TmFeatures, TheCutThroughTotalStartsAgainWithItsCounter)
{
    const std::string total = TM + "cut-through-tx-frames";
    struct Case {
        const char *what;
        std::function<void()> clear;
    } cases[] = {
        {"admin disable and enable",
         [&] {
             ASSERT_TRUE(p.set(TM + "admin", "disable", OPERATOR));
             tm_enable();
         }},
        {"clear-queue-counters", [&] { unit.shell("cd /radio\nclear-queue-counters\n"); }},
    };
    tm_enable();
    ASSERT_TRUE(p.set(TM + "cut-through-admin", "enable", OPERATOR));
    for (const Case &c : cases) {
        EXPECT_TRUE(test_wait_for([&] { return p.get_code(total, OPERATOR) == 0; })) << c.what;
        sim_reg({"ess", "set", "0x200001C0", "5000"});
        EXPECT_EQ(p.get(total), "5000") << c.what;
        c.clear();
        EXPECT_EQ(ess(0x200001C0), 0u) << c.what << ": the hardware counter was cleared";
        sim_reg({"ess", "set", "0x200001C0", "10"});
        EXPECT_EQ(p.get(total), "10") << c.what;
    }
}

// With "compute-admin" disabled the traffic manager collects nothing: no counter request
// reads the records (the board's counts wait in them) and no total or PM record grows,
// while the unit's other Compute goes on; enabled again, the waiting counts come in.
TEST_F(TmFeatures, ComputeAdminDisableStopsTheCollection)
{
    tm_enable();
    const std::string total = TM + "stats-queue-green-packets-passed[3]";
    const std::string up = "/platform/idc-board/system-up-time";
    ASSERT_TRUE(p.set(TM + "compute-admin", "disable"));
    EXPECT_TRUE(has(log(), "ATTENTION: Enhanced TM COMPUTE ADMIN IS SET TO DISABLE")) << log();
    unsigned long before = number(p.get(total));
    // A second whose Compute began before the set may still collect: the log starts after.
    unsigned long settle = number(p.get(up));
    EXPECT_TRUE(test_wait_for([&] { return number(p.get(up)) >= settle + 200; }));
    clear_writes();
    sim_reg({"tm-count", "queue", "3", "green-frames=40"});
    unsigned long from = number(p.get(up));
    EXPECT_TRUE(test_wait_for([&] { return number(p.get(up)) >= from + 500; })) << "five Compute seconds";
    for (const std::string &l : writes())
        EXPECT_NE(l.rfind("P 2 ", 0), 0u) << "a counter request: " << l;
    EXPECT_NE(test_read_file(unit.root + "/sim/fpga/tm-counts.queue").find_first_not_of('\0'), std::string::npos);
    EXPECT_EQ(number(p.get(total)), before);

    ASSERT_TRUE(p.set(TM + "compute-admin", "enable"));
    EXPECT_TRUE(test_wait_for([&] { return number(p.get(total)) == before + 40; })) << p.get(total);
}

// The day's record averages the closed quarters' averages, not the seconds: a short first
// quarter at 100 frames a second and fuller ones at 400 give a day whose average is the
// running mean of the quarters'. The PM service's debug factor makes a quarter 3 seconds
// and a day 288; a day that closes meanwhile starts the measure again.
TEST_F(TmFeatures, TheDayAveragesItsQuarters)
{
    tm_enable();
    ASSERT_TRUE(p.set(TM + "pm-calculation-mode", "layer-2", OPERATOR));
    ASSERT_TRUE(p.set("/management/mng-services/pm-service/debug-time-factor", "300"));
    // Queue 5's green frames passed, average: the fourth column of its row in the table the
    // record's viewer prints to the client that gets it.
    auto average = [&](const std::string &interval, long *value) {
        RequestReply r;
        if (!p.client.call(FID_DM_GetParam, {rq_str(TM + interval), rq_int(512), rq_out(512), rq_int(0)}, &r, {}) ||
            r.retval != 0)
            return false;
        std::string out;
        for (const auto &[type, data] : r.intermediate)
            out += data;
        out += r.data.c_str();
        for (const std::string &row : lines_of(out)) {
            std::istringstream words(row);
            std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
            if (w.size() >= 4 && w[0] == "5" && has(out, "IDF: ")) {
                *value = std::stol(w[3]);
                return true;
            }
        }
        return false;
    };
    bool measured = false;
    for (int attempt = 0; attempt < 3 && !measured; attempt++) {
        sim_reg({"tm-record", "queue", "5", "green-frames=100"});
        unit.shell("cd /management/mng-services/pm-service\nclear-entire-pm\n", nullptr, "yes\n");
        long v = 0;
        ASSERT_TRUE(test_wait_for([&] { return average("pm-queue-15min-interval[1]", &v); }, 60000));
        sim_reg({"tm-record", "queue", "5", "green-frames=400"});
        // A quarter is 3 s: on a loaded machine the quarter after the change may still hold
        // seconds sampled before it, and the one after that too. Until a closed one is all 400.
        ASSERT_TRUE(test_wait_for([&] {
            return average("pm-queue-15min-interval[2]", &v) && average("pm-queue-15min-interval[1]", &v) &&
                   v == 400;
        }, 60000));
        long day = 0, closed_day = 0;
        ASSERT_TRUE(average("pm-queue-24hr-interval[0]", &day));
        std::vector<long> quarters;
        for (int k = 1; average("pm-queue-15min-interval[" + std::to_string(k) + "]", &v); k++)
            quarters.insert(quarters.begin(), v);  // oldest first
        long check = 0;
        if (average("pm-queue-24hr-interval[0]", &check) && check != day)
            continue;  // a quarter closed while they were read
        if (average("pm-queue-24hr-interval[1]", &closed_day))
            continue;  // a day closed: its quarters are not all the current day's
        measured = true;
        long mean = 0, m = 0;
        for (long a : quarters)
            mean = (mean * m + a) / (m + 1), m++;
        EXPECT_EQ(day, mean) << ::testing::PrintToString(quarters);
        EXPECT_EQ(quarters.back(), 400) << ::testing::PrintToString(quarters);
        EXPECT_LT(quarters.front(), 400) << ::testing::PrintToString(quarters);
    }
    EXPECT_TRUE(measured);
    ASSERT_TRUE(p.set("/management/mng-services/pm-service/debug-time-factor", "1"));
    sim_reg({"tm-record", "queue", "5"});
}

// The radio port's transmit counters as the board holds them, read at every get: the bytes
// a 64-bit counter from page 2 register 58 on, the frames 32-bit counters at their
// registers; "stats-print-port-counters" prints them in its one row.
TEST_F(TmFeatures, ThePortCountersAreTheBoards)
{
    tm_enable();
    struct Counter {
        const char *name;
        int first, width;
        unsigned long long value;
    } counters[] = {
        {"stats-port-counter-bytes-tx", 58, 8, 0x0000000123456789ull},
        {"stats-port-counter-ucast-frames-tx", 66, 4, 0x01020304},
        {"stats-port-counter-mcast-frames-tx", 70, 4, 70},
        {"stats-port-counter-bcast-frames-tx", 74, 4, 74},
        {"stats-port-counter-64-oct-frames-tx", 78, 4, 78000},
        {"stats-port-counter-65-127-oct-frames-tx", 82, 4, 82},
        {"stats-port-counter-128-255-oct-frames-tx", 86, 4, 86},
        {"stats-port-counter-256-511-oct-frames-tx", 90, 4, 0x00FFFFFF},
        {"stats-port-counter-512-1023-oct-frames-tx", 94, 4, 94},
        {"stats-port-counter-1024-max-oct-frames-tx", 98, 4, 0x10000},
    };
    std::string row;
    for (const Counter &c : counters) {
        for (int b = 0; b < c.width; b++)
            sim_reg({"set", "tm_pages:2", std::to_string(c.first + b),
                     std::to_string((c.value >> (8 * (c.width - 1 - b))) & 0xFF)});
        EXPECT_EQ(p.get(TM + c.name, OPERATOR), std::to_string(c.value)) << c.name;
        row += (row.empty() ? "" : " ") + std::to_string(c.value);
    }
    std::string out = tm_shell("stats-print-port-counters\n");
    EXPECT_TRUE(has(out, "\nPort Statistics\n")) << out;
    std::vector<std::string> rows = lines_of(out);
    bool found = false;
    for (const std::string &r : rows) {
        std::istringstream words(r);
        std::string joined, w;
        while (words >> w)
            joined += (joined.empty() ? "" : " ") + w;
        found = found || joined == row;
    }
    EXPECT_TRUE(found) << row << "\n" << out;
}

// The engineering commands decode what the board holds: one entry of each table, its fields
// put where the table's layout has them, printed field by field; and the debug counters
// print their values.
TEST_F(TmFeatures, TheDebugCommandsDecodeTheBoardsEntries)
{
    tm_enable();
    // An entry of `size` bytes with fields (word, high bit, low bit, value) as hex.
    struct Field {
        int w, hi, lo;
        unsigned value;
    };
    auto entry = [](int size, std::initializer_list<Field> fields) {
        std::vector<unsigned> bytes(12, 0);
        for (const Field &f : fields)
            for (int k = f.lo; k <= f.hi; k++)
                if ((f.value >> (k - f.lo)) & 1)
                    bytes[size_t(4 * f.w + 3 - k / 8)] |= 1u << (k % 8);
        std::string hex;
        char b[3];
        for (int i = 0; i < size; i++)
            std::snprintf(b, sizeof b, "%02x", bytes[size_t(i)]), hex += b;
        return hex;
    };
    const unsigned long long mac = 0x0A0B0C0D0E0Full;
    const unsigned ebs = 0x12345, eir = 0x9A5;
    struct Case {
        const char *type;
        int index, table, entry;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"mac-table-lut", 10, 1, 1,
         entry(7, {{0, 27, 0, unsigned(mac >> 20)}, {1, 31, 12, unsigned(mac & 0xFFFFF)}, {1, 10, 8, 5}, {1, 11, 11, 1},
                   {0, 28, 28, 1}}),
         {"MAC address: 0xa0b0c0d0e0f", "Cos: 5", "Color: 1", "Validity: 1"}},
        {"dscp-table-lut", 17, 2, 16, entry(1, {{0, 26, 24, 6}, {0, 27, 27, 1}}), {"Cos: 6", "Color: 1"}},
        {"vlan-to-serviceid-lut", 100, 3, 100, entry(2, {{0, 26, 19, 42}, {0, 18, 16, 5}}),
         {"service id: 42", "ACM drop: 5"}},
        {"serviceid-qos-lut", 7, 4, 7, entry(1, {{0, 26, 24, 3}}), {"Cos: 3", "Color: 0"}},
        {"serviceid-to-policer-lut", 9, 5, 9, entry(2, {{0, 23, 16, 77}}), {"Policer ID: 77"}},
        {"policer-cfg-lut", 12, 6, 12,
         entry(9, {{0, 27, 27, 1},
                   {0, 26, 10, 0x1ABCD},
                   {0, 9, 0, ebs >> 7},
                   {1, 31, 25, ebs & 0x7F},
                   {1, 17, 6, 0xABC},
                   {1, 5, 0, eir >> 6},
                   {2, 31, 26, eir & 0x3F},
                   {2, 25, 25, 1},
                   {1, 24, 24, 1},
                   {1, 23, 23, 1},
                   {1, 22, 18, 20}}),
         {"Policer admin: 1", "Policer CBS: " + std::to_string(0x1ABCD), "Policer EBS: " + std::to_string(ebs),
          "Policer CIR Credits: " + std::to_string(0xABC), "Policer EIR Credits: " + std::to_string(eir),
          "Policer CIR time tick: 1", "Policer EIR time tick: 0", "Policer color mode: 1", "Policer coupling admin: 1",
          "Policer line compensation: 20"}},
        {"policer-buckets-lut", 200, 7, 200, entry(5, {{0, 25, 9, 0x15555}, {0, 8, 0, 0xAB}, {1, 31, 24, 0xCD}}),
         {"Policer CIR bucket: " + std::to_string(0x15555), "Policer EIR bucket: " + std::to_string(0xABCD)}},
        {"shaper-cfg-lut", 3, 8, 2, entry(3, {{0, 25, 25, 1}, {0, 19, 9, 0x5A5}, {0, 24, 20, 17}, {0, 8, 8, 1}}),
         {"Shaper admin: 1", "Shaper CIR cred: " + std::to_string(0x5A5), "Shaper line comp.: 17", "Shaper time tick: 1"}},
        {"shaper-buckets-lut", 8, 9, 7, entry(5, {{0, 25, 9, 0x1F0F0}, {0, 8, 0, 0x12}, {1, 31, 24, 0x34}}),
         {"Shaper CBS: " + std::to_string(0x1F0F0), "Shaper CIR Bucket: " + std::to_string(0x1234)}},
    };
    for (const Case &c : cases) {
        sim_reg({"lut", "tm_lut:" + std::to_string(c.table), std::to_string(c.entry), c.bytes});
        std::string out = tm_shell("debug-read-lut " + std::string(c.type) + " " + std::to_string(c.index) + "\n");
        std::string expected = "OPTION: " + std::string(c.type) + "[" + std::to_string(c.index) + "]\n" +
                               "=:=:=:=:=:=:=:=:=:=:=:=:=:=:=\n";
        for (const std::string &l : c.lines)
            expected += l + "\n";
        expected += "=:=:=:=:=:=:=:=:=:=:=:=:=:=:=\n";
        EXPECT_TRUE(has(out, expected)) << c.type << "\n" << expected << "--\n" << out;
    }

    struct Counter {
        const char *option;
        int first;
        std::vector<int> bytes;
        const char *line;
    } counters[] = {
        {"gmii2atl-packets", 2, {0x01, 0x00, 0x00, 0x05}, "=> gmii2atl-packets\t16777221 <= \n"},
        {"atl2radio-crc32-errors", 16, {0x01, 0x02}, "=> atl2radio-crc32-errors\t258 <= \n"},
        {"queue3-num-packets", 40, {0x00, 0x2A}, "=> queue3-num-packets\t42 <=\n"},
    };
    for (const Counter &c : counters) {
        for (size_t b = 0; b < c.bytes.size(); b++)
            sim_reg({"set", "tm_pages:3", std::to_string(c.first + int(b)), std::to_string(c.bytes[b])});
        std::string out = tm_shell("debug-read-counters " + std::string(c.option) + "\n");
        EXPECT_TRUE(has(out, c.line)) << c.option << "\n" << out;
    }
}

// The print commands and the LUT dump take their row as a plain decimal number: a sign, a
// blank around it, a base prefix or a suffix make it illegal, as for the tables' rows.
TEST_F(TmFeatures, ThePrintCommandsTakeAPlainDecimalRow)
{
    tm_enable();
    struct Case {
        std::string command, row;
        bool taken;
    } cases[] = {
        {"stats-print-queue-counters", "3", true},        {"stats-print-queue-counters", "+3", false},
        {"stats-print-queue-counters", "\" 3\"", false},  {"stats-print-queue-counters", "\"3 \"", false},
        {"stats-print-queue-counters", "3x", false},      {"stats-print-queue-counters", "0x3", false},
        {"stats-print-queue-counters", "-3", false},      {"stats-print-service-counters", "1", true},
        {"stats-print-service-counters", "+1", false},    {"stats-print-service-counters", "\" 1\"", false},
        {"debug-read-lut dscp-table-lut", "5", true},     {"debug-read-lut dscp-table-lut", "+5", false},
        {"debug-read-lut dscp-table-lut", "\" 5\"", false},
    };
    for (const Case &c : cases) {
        size_t mark = unit.log().size();
        std::string out;
        int rc = command(c.command + " " + c.row, c.command.rfind("debug", 0) == 0 ? INTERNAL : OPERATOR, &out);
        std::string l = unit.log().substr(mark);
        if (c.taken) {
            EXPECT_EQ(rc, 0) << c.command << " " << c.row << out;
            EXPECT_FALSE(has(l, "Illegal instance")) << c.command << " " << c.row << l;
        } else {
            EXPECT_NE(rc, 0) << c.command << " " << c.row << out;
            EXPECT_TRUE(has(l, "Illegal instance ")) << c.command << " " << c.row << l;
            EXPECT_FALSE(has(out, "STATISTICS *****") || has(out, "Cos: ")) << c.command << " " << c.row << out;
        }
    }
}

}  // namespace
