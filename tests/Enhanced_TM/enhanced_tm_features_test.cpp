// Cut-through, PTP optimized transport, the traffic manager's PM and counters and its
// engineering commands on a running R3+ unit (board sub-type 5), as operators and the board
// meet them: the exclusion of PTP transport and the wayside channel, the ESS's cut-through
// sequence in its register log, the bounded drain, the 64-bit cut-through total across a
// wrap, the clears, the per-second totals from the board's steady counter records, the
// print commands and the debug commands' refusals.
#include "Enhanced_TM/tm_test_util.h"

#include <gtest/gtest.h>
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
    // The traffic manager enabled, its own notification done (its counters shown to users).
    void tm_enable() const
    {
        ASSERT_TRUE(p.set(TM + "admin", "enable", OPERATOR));
        ASSERT_TRUE(test_wait_for([&] { return p.get_code(TM + "stats-port-counter-bytes-tx", OPERATOR) == 0; }));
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
        EXPECT_TRUE(p.set(TM + "cut-through-admin", "disable"));
        EXPECT_TRUE(p.set(TM + "admin", "disable"));
        EXPECT_TRUE(p.set("/interfaces/wayside/admin", "disable"));
        EXPECT_TRUE(p.set(TM + "ptp-optimized-transport-admin", "disable"));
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
    std::string day = unit.shell("get " + TM + "pm-queue-24hr-interval[0]\n");
    bool folded = false;
    for (const std::string &row : lines_of(day))
        folded = folded || (row.rfind("2 ", 0) == 0 && has(row, " 6400 "));
    EXPECT_TRUE(folded) << day;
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

}  // namespace
