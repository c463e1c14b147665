// The traffic manager's egress on a running R3+ unit (board sub-type 5) with the traffic
// manager enabled, seen where the board holds it: the queue sizes and the quiesced path of a
// size change, the scheduler's priorities, credits and the ESS's cut-through classes, the
// policer profiles and buckets, the WRED curves, the shaper and the priority remarking;
// their re-application by the switch-on; a failing register in the middle of a size change.
#include "Enhanced_TM/tm_test_util.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr uint32_t OPERATOR = 2;
constexpr int DM_ABOVE_MAX = 1, DM_BELOW_MIN = 2, DM_TEST_HOOK = 3, DM_SET_HOOK = 4, DM_NOT_FOUND = 6,
              DM_BAD_VALUE = 23;
constexpr int ERR_WRED_RANGE = 4105;

struct EgressBase : TmBoardView {
    using TmBoardView::TmBoardView;

    void up(const std::string &sub_type)
    {
        unit.board(test_board({{"board-sub-type", sub_type}}));
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    // A WRED curve of page 1: 20 bits in three registers from the first.
    unsigned long curve(int first) const
    {
        return (page(1, first) & 0x0F) << 16 | (page(1, first + 1) & 0xFF) << 8 | (page(1, first + 2) & 0xFF);
    }
    unsigned long base_register(int queue) const { return page(0, 232 + 2 * (queue - 1)); }
};

struct Egress : SharedUnit<Egress, EgressBase> {
    static constexpr const char *TAG = "etm-egress";
    void start()
    {
        up("5");
        ASSERT_TRUE(p.set(TM + "admin", "enable", OPERATOR));
        // The entity shows itself to users once its notification of the admin has run.
        ASSERT_TRUE(test_wait_for([&] { return p.get_code(TM + "shaper-global-admin", OPERATOR) == 0; }));
    }
};

struct EgressOwnUnit : OwnUnit, EgressBase {
    EgressOwnUnit() : OwnUnit("etm-egress-own"), EgressBase(own_unit, own_p) {}
};

// The position of the first line at or after `from` that starts with `prefix` and whose
// value has the bits under mask equal to bits; -1 when none does.
int find_write(const std::vector<std::string> &w, const std::string &prefix, unsigned long mask, unsigned long bits,
               int from = 0)
{
    for (int i = from; i < int(w.size()); i++)
        if (w[i].rfind(prefix, 0) == 0 && (number(w[i].substr(prefix.size())) & mask) == bits)
            return i;
    return -1;
}

}  // namespace

// Eight queues of 0.5 Mbit fill the memory; a size that no longer fits is refused before
// anything is written; a queue set to 0 Mbit is switched off behind a closed path and the
// queues after it move down.
TEST_F(Egress, QueueSizesMoveTheBasesBehindAClosedPath)
{
    for (int q = 1; q <= 8; q++) {
        EXPECT_EQ(p.get(TM + "queues-queue-size-size[" + std::to_string(q) + "]"), "0.5Mbit") << q;
        EXPECT_EQ(base_register(q), 32u * unsigned(q - 1)) << q;
    }
    clear_writes();
    EXPECT_EQ(p.set_code(TM + "queues-queue-size-size[3]", "1Mbit"), DM_TEST_HOOK);
    EXPECT_EQ(setting_writes(), "");

    for (int round = 0; round < 2; round++) {
        clear_writes();
        ASSERT_TRUE(p.set(TM + "queues-queue-size-size[2]", "0Mbit")) << round;
        EXPECT_EQ(page(0, 178) & 0x02, 0x02u) << round;
        EXPECT_EQ(page(1, 32), 1u);  // queue 2's on and off thresholds
        EXPECT_EQ(page(1, 24), 2u);
        for (int q = 3; q <= 8; q++)
            EXPECT_EQ(base_register(q), 32u * unsigned(q - 2)) << q;
        // The ATL path closes before the size is written and opens after the state
        // machines' reset; a second set of the same size quiesces and rewrites the bases.
        std::vector<std::string> w = writes();
        int closed = find_write(w, "P 0 1 ", 0x0C, 0);
        int size = find_write(w, "P 0 233 ", 0xFF, 0, closed);
        int held = find_write(w, "P 0 0 ", 0x01, 0, size);
        int released = find_write(w, "P 0 0 ", 0x01, 1, held);
        int opened = find_write(w, "P 0 1 ", 0x0C, 0x0C, released);
        EXPECT_GE(closed, 0) << test_read_file(unit.root + HW_SIM_TM_LOG);
        EXPECT_GT(size, closed);
        EXPECT_GT(held, size);
        EXPECT_GT(released, held);
        EXPECT_GT(opened, released);
        EXPECT_GE(find_write(w, "P 0 236 ", 0xFF, 32, size), 0) << round;  // queue 3's base
    }
    ASSERT_TRUE(p.set(TM + "queues-queue-size-size[2]", "0.5Mbit"));
    EXPECT_EQ(base_register(8), 224u);
    EXPECT_EQ(page(1, 32), 24u);
}

// The priorities program one level mask each and the ESS's cut-through classes follow them:
// queues of priority 4 keep their own class, the others take the highest such queue's.
TEST_F(Egress, PrioritiesAndTheCutThroughClasses)
{
    constexpr uint32_t CUT_THROUGH_CLASSES = 0x01500098;
    EXPECT_EQ(ess(CUT_THROUGH_CLASSES), 0x76777777u);
    EXPECT_EQ(page(0, 227), 0xC0u);
    EXPECT_EQ(page(0, 228), 0x30u);
    EXPECT_EQ(page(0, 229), 0x0Cu);
    EXPECT_EQ(page(0, 230), 0x03u);

    const struct {
        const char *queue, *priority;
        unsigned long classes;
    } cases[] = {
        {"3", "4", 0x76777277}, {"7", "3", 0x77777277}, {"8", "3", 0x22222222},
        {"3", "2", 0x77777777}, {"7", "4", 0x66666666}, {"8", "4", 0x76777777},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(p.set(TM + "scheduler-cfg-table-priority[" + c.queue + "]", c.priority));
        EXPECT_TRUE(test_wait_for([&] { return ess(CUT_THROUGH_CLASSES) == c.classes; }, 10000))
            << c.queue << " " << c.priority << ": " << std::hex << ess(CUT_THROUGH_CLASSES);
    }
    EXPECT_EQ(page(0, 229), 0x0Cu);
}

// Credits are quantum bytes x weight x 17; above the register's 16 bits the register holds
// its largest value while the parameter keeps the product.
TEST_F(Egress, CreditsFollowQuantumAndWeight)
{
    ASSERT_TRUE(p.set(TM + "scheduler-cfg-quantum", "512"));
    EXPECT_EQ(p.get(TM + "scheduler-cfg-table-credits[2]"), "8704");
    EXPECT_EQ(page16(0, 213), 8704u);
    ASSERT_TRUE(p.set(TM + "scheduler-cfg-table-weight[2]", "8"));
    EXPECT_EQ(p.get(TM + "scheduler-cfg-table-credits[2]"), "69632");
    EXPECT_EQ(page16(0, 213), 65535u);
    ASSERT_TRUE(p.set(TM + "scheduler-cfg-quantum", "64"));
    EXPECT_EQ(p.get(TM + "scheduler-cfg-table-credits[2]"), "8704");
    EXPECT_EQ(page16(0, 211), 1088u);
    ASSERT_TRUE(p.set(TM + "scheduler-cfg-table-weight[2]", "1"));
    ASSERT_TRUE(p.set(TM + "scheduler-cfg-quantum", "256"));
    EXPECT_EQ(page16(0, 213), 4352u);
}

// Rates become units of the slow tick up to 100000 kbit/s and of the fast one above; the
// bursts and the line compensation program what their fields hold; the buckets read what
// the board holds.
TEST_F(Egress, PolicerProfilesAndBuckets)
{
    const std::string P2 = "[2]";
    const struct {
        const char *cir;
        unsigned units, tick;
        const char *tick_name;
    } rates[] = {{"100000", 1563, 0, "slow"}, {"100001", 196, 1, "fast"}, {"65", 2, 0, "slow"}, {"0", 0, 0, "slow"}};
    for (const auto &r : rates) {
        ASSERT_TRUE(p.set(TM + "policer-cfg-table-cir" + P2, r.cir)) << r.cir;
        Entry e = lut(6, 1);
        EXPECT_EQ(e.field(1, 17, 6), r.units) << r.cir;
        EXPECT_EQ(e.field(2, 25, 25), r.tick) << r.cir;
        EXPECT_EQ(p.get(TM + "policer-cfg-table-cir-time-tick" + P2), r.tick_name) << r.cir;
    }
    ASSERT_TRUE(p.set(TM + "policer-cfg-table-eir" + P2, "100001"));
    EXPECT_EQ(p.get(TM + "policer-cfg-table-eir-time-tick" + P2), "fast");
    Entry e = lut(6, 1);
    EXPECT_EQ(e.field(1, 5, 0) << 6 | e.field(2, 31, 26), 196u);
    EXPECT_EQ(e.field(2, 24, 24), 1u);
    ASSERT_TRUE(p.set(TM + "policer-cfg-table-eir" + P2, "0"));

    EXPECT_EQ(p.set_code(TM + "policer-cfg-table-cbs" + P2, "2047"), DM_BELOW_MIN);
    ASSERT_TRUE(p.set(TM + "policer-cfg-table-cbs" + P2, "131072"));
    ASSERT_TRUE(p.set(TM + "policer-cfg-table-ebs" + P2, "131072"));
    ASSERT_TRUE(p.set(TM + "policer-cfg-table-line-compensation" + P2, "40"));
    e = lut(6, 1);
    EXPECT_EQ(e.field(0, 26, 10), 131071u);
    EXPECT_EQ(e.field(0, 9, 0) << 7 | e.field(1, 31, 25), 131071u);
    EXPECT_EQ(e.field(1, 22, 18), 31u);
    EXPECT_EQ(p.get(TM + "policer-cfg-table-cbs" + P2), "131072");
    ASSERT_TRUE(p.set(TM + "policer-cfg-table-cbs" + P2, "12288"));
    ASSERT_TRUE(p.set(TM + "policer-cfg-table-ebs" + P2, "12288"));
    ASSERT_TRUE(p.set(TM + "policer-cfg-table-line-compensation" + P2, "20"));

    // CIR bucket 1000 (word 0 bits 25-9), EIR bucket 0x123 (word 0 bits 8-0 above byte 4).
    sim_reg({"lut", "tm_lut:7", "1", "0007d00123"});
    EXPECT_EQ(p.get(TM + "policer-cfg-table-cir-bucket" + P2), "1000");
    EXPECT_EQ(p.get(TM + "policer-cfg-table-eir-bucket" + P2), "291");
    EXPECT_EQ(sim_reg({"lut", "tm_lut:7", "1"}), "0007d00123");
}

// Each colour's curve is maxDrop x 4096 / (high - low) of that colour's own values; the
// thresholds keep low below high, and a stored pair out of order is refused, not divided.
TEST_F(Egress, WredCurves)
{
    const std::string G = "wred-drop-curve-table-green-", Y = "wred-drop-curve-table-yellow-";
    constexpr int GREEN_CURVE_1 = 47, YELLOW_CURVE_1 = 40;
    ASSERT_TRUE(p.set(TM + G + "high-threshold[1]", "3000"));
    EXPECT_EQ(p.set_code(TM + G + "low-threshold[1]", "3000"), ERR_WRED_RANGE);
    EXPECT_EQ(p.set_code(TM + G + "low-threshold[1]", "3500"), DM_TEST_HOOK);
    EXPECT_TRUE(has(log(), "WRED_DROP_CURVE_TABLE_GREEN_LOW_THR_Test: illegal range: low=3500, high=3000")) << log();
    EXPECT_EQ(p.set_code(TM + G + "high-threshold[1]", "0"), ERR_WRED_RANGE);
    ASSERT_TRUE(p.set(TM + G + "high-threshold[1]", "4000"));

    ASSERT_TRUE(p.set(TM + G + "max-drop[1]", "100"));
    EXPECT_EQ(p.get(TM + G + "max-drop[1]"), "100");
    EXPECT_EQ(curve(GREEN_CURVE_1), 261u);  // 255 x 4096 / 4000
    EXPECT_EQ(p.set_code(TM + G + "max-drop[1]", "101"), DM_ABOVE_MAX);
    EXPECT_EQ(p.set_code(TM + G + "max-drop[1]", "half"), DM_BAD_VALUE);
    ASSERT_TRUE(p.set(TM + G + "max-drop[1]", "50"));
    ASSERT_TRUE(p.set(TM + G + "high-threshold[1]", "3000"));
    ASSERT_TRUE(p.set(TM + G + "low-threshold[1]", "1000"));
    EXPECT_EQ(curve(GREEN_CURVE_1), 262u);  // 128 x 4096 / 2000
    EXPECT_EQ(curve(YELLOW_CURVE_1), 0u);   // the yellow curve is its own
    ASSERT_TRUE(p.set(TM + Y + "max-drop[1]", "1"));
    EXPECT_EQ(curve(YELLOW_CURVE_1), 3u);  // 3 x 4096 / 4000

    // A stored high threshold equal to the low one (as an edited store would hold it).
    ASSERT_TRUE(p.store(TM + G + "high-threshold[1]", "1000"));
    EXPECT_EQ(p.set_code(TM + G + "max-drop[1]", "60"), DM_SET_HOOK);
    EXPECT_TRUE(has(log(), "WRED_DROP_CURVE_TABLE_GREEN_MAX_DROP_Set curve calculation failure, instance=1")) << log();
    EXPECT_EQ(curve(GREEN_CURVE_1), 262u);
    EXPECT_EQ(p.get(TM + G + "max-drop[1]"), "50");

    ASSERT_TRUE(p.store(TM + G + "high-threshold[1]", "4000"));
    ASSERT_TRUE(p.set(TM + G + "low-threshold[1]", "0"));
    ASSERT_TRUE(p.set(TM + G + "max-drop[1]", "0"));
    ASSERT_TRUE(p.set(TM + Y + "max-drop[1]", "0"));
    EXPECT_EQ(curve(GREEN_CURVE_1), 0u);
}

// The shaper's rate in units of its tick (the fast unit is 1000 kbit/s), its bucket from the
// board; the remarking table's priority and DEI columns reach both copies, its describing
// columns nothing.
TEST_F(Egress, ShaperAndRemarking)
{
    const struct {
        const char *cir;
        unsigned units, tick;
    } rates[] = {{"100001", 101, 1}, {"64", 1, 0}, {"1000000", 1000, 1}, {"0", 0, 0}};
    for (const auto &r : rates) {
        ASSERT_TRUE(p.set(TM + "shaper-cfg-table-cir[1]", r.cir)) << r.cir;
        Entry e = lut(8, 0);
        EXPECT_EQ(e.field(0, 19, 9), r.units) << r.cir;
        EXPECT_EQ(e.field(0, 8, 8), r.tick) << r.cir;
    }
    ASSERT_TRUE(p.set(TM + "shaper-cfg-table-line-compensation[1]", "40"));
    EXPECT_EQ(lut(8, 0).field(0, 24, 20), 31u);
    ASSERT_TRUE(p.set(TM + "shaper-cfg-table-line-compensation[1]", "20"));
    sim_reg({"lut", "tm_lut:9", "0", "00000001ff"});
    EXPECT_EQ(p.get(TM + "shaper-cfg-table-cir-bucket[1]"), "511");

    ASSERT_TRUE(p.set(TM + "modifier-cos-color-to-pbit-table-priority[4]", "5"));
    EXPECT_EQ(page(0, 194) >> 5 & 7, 5u);
    EXPECT_EQ(page(0, 202) >> 5 & 7, 5u);
    EXPECT_EQ(page(0, 194) & 0x1F, page(0, 202) & 0x1F);
    ASSERT_TRUE(p.set(TM + "modifier-cos-color-to-pbit-table-dei-cfi-bit[3]", "yellow"));  // low nibble, bit 0
    EXPECT_EQ(page(0, 194) & 0x01, 1u);
    EXPECT_EQ(page(0, 202) & 0x01, 1u);
    ASSERT_TRUE(p.set(TM + "modifier-cos-color-to-pbit-table-dei-cfi-bit[3]", "green"));
    EXPECT_EQ(page(0, 202) & 0x01, 0u);
    clear_writes();
    ASSERT_TRUE(p.set(TM + "modifier-cos-color-to-pbit-table-color[4]", "green"));
    ASSERT_TRUE(p.set(TM + "modifier-cos-color-to-pbit-table-cos[4]", "3"));
    EXPECT_EQ(setting_writes(), "");
    ASSERT_TRUE(p.set(TM + "modifier-cos-color-to-pbit-table-color[4]", "yellow"));
    ASSERT_TRUE(p.set(TM + "modifier-cos-color-to-pbit-table-cos[4]", "1"));
    ASSERT_TRUE(p.set(TM + "modifier-cos-color-to-pbit-table-priority[4]", "1"));
    EXPECT_EQ(page(0, 194) >> 5 & 7, 1u);
}

// The switch-on writes the stored egress settings again, the first stage's and the
// second's, whatever the FPGA held.
TEST_F(Egress, TheSwitchOnReappliesTheEgress)
{
    ASSERT_TRUE(p.set(TM + "shaper-cfg-table-cir[3]", "2000"));
    ASSERT_TRUE(p.set(TM + "policer-cfg-table-cir[5]", "640"));
    ASSERT_TRUE(p.set(TM + "wred-drop-curve-table-yellow-max-drop[2]", "100"));
    ASSERT_TRUE(p.set(TM + "admin", "disable", OPERATOR));
    sim_reg({"lut", "tm_lut:8", "2", "000000"});
    sim_reg({"lut", "tm_lut:6", "4", "000000000000000000"});
    sim_reg({"set", "tm_pages:1", "56", "0"});  // queue 2's yellow curve, low byte
    ASSERT_TRUE(p.set(TM + "admin", "enable", OPERATOR));
    EXPECT_EQ(lut(8, 2).field(0, 19, 9), 32u);
    EXPECT_EQ(lut(6, 4).field(1, 17, 6), 10u);
    EXPECT_EQ(curve(54), 261u);
    ASSERT_TRUE(p.set(TM + "shaper-cfg-table-cir[3]", "0"));
    ASSERT_TRUE(p.set(TM + "policer-cfg-table-cir[5]", "0"));
    ASSERT_TRUE(p.set(TM + "wred-drop-curve-table-yellow-max-drop[2]", "0"));
}

// A register failing in the middle of a size change refuses the set and leaves the path
// open again, with the unit serving.
TEST_F(Egress, AFailingBaseReopensThePath)
{
    ASSERT_TRUE(p.set(TM + "shaper-global-admin", "enable", OPERATOR));
    EXPECT_EQ(page(0, 209) & 1, 0u);  // the shaper's bit is set while it is off
    sim_reg({"fail", "tm_pages", "238", "write"});  // queue 4's base
    clear_writes();
    EXPECT_EQ(p.set_code(TM + "queues-queue-size-size[2]", "0.25Mbit"), DM_SET_HOOK);
    sim_reg({"fail", "tm_pages", "238", "none"});
    EXPECT_TRUE(has(log(), "Enhanced_TM: QUEUES_QUEUE_BASE_Set failure for instance=4, base=80")) << log();
    EXPECT_EQ(page(0, 1) & 0x0D, 0x0Du);
    // The shaper was off while the path was closed, and is on again.
    EXPECT_GE(find_write(writes(), "P 0 209 ", 1, 1), 0);
    EXPECT_EQ(page(0, 209) & 1, 0u);
    ASSERT_TRUE(p.set(TM + "shaper-global-admin", "disable", OPERATOR));
    // The refused size left the queue as its stored size says: the hardware size, the
    // thresholds stored and written, and queue 3's base, which had moved, are put back.
    EXPECT_EQ(p.get(TM + "queues-queue-size-size[2]"), "0.5Mbit");
    EXPECT_EQ(page(0, 233), 32u);
    EXPECT_EQ(p.get(TM + "flow-ctrl-transmission-on-threshold[2]"), "24");
    EXPECT_EQ(p.get(TM + "flow-ctrl-transmission-off-threshold[2]"), "29");
    EXPECT_EQ(page(1, 32), 24u);
    EXPECT_EQ(page(1, 24), 29u);
    for (int q = 3; q <= 8; q++) {
        EXPECT_EQ(p.get(TM + "queues-queue-size-base[" + std::to_string(q) + "]"), std::to_string(32 * (q - 1))) << q;
        EXPECT_EQ(base_register(q), uint32_t(32 * (q - 1))) << q;
    }
}

// Without the R3+ policers the unit has none of their parameters.
TEST_F(EgressOwnUnit, NoPolicersBeforeR3)
{
    up("1");
    EXPECT_EQ(p.set_code(TM + "policer-cfg-table-cir[2]", "64"), DM_NOT_FOUND);
    EXPECT_EQ(p.get_code(TM + "policer-global-admin"), DM_NOT_FOUND);
    EXPECT_EQ(p.get(TM + "scheduler-cfg-table-priority[8]"), "4");
}

// sim-reg shows and sets whole entries of the traffic manager's tables, laid out by each
// table's entry size, and refuses what is not an entry.
TEST_F(Egress, SimRegTableEntries)
{
    // The shaper's default CBS of 4096 bytes is in every entry (bits 25-9).
    const std::string held = sim_reg({"lut", "tm_lut:9", "3"});
    EXPECT_EQ(held, "0020000000");
    sim_reg({"lut", "tm_lut:9", "3", "0102030405"});
    EXPECT_EQ(sim_reg({"lut", "tm_lut:9", "3"}), "0102030405");
    EXPECT_EQ(sim_reg({"lut", "tm_lut:9", "2"}), held);
    EXPECT_EQ(sim_reg({"lut", "tm_lut:9", "4"}), held);
    sim_reg({"lut", "tm_lut:9", "3", held});
    for (const std::vector<std::string> &bad : std::vector<std::vector<std::string>>{
             {"tm_lut:10", "0"}, {"tm_lut:9", "0", "01020304"}, {"tm_lut:9", "0", "01020304zz"}, {"tm_lut:", "0"}}) {
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-reg", unit.root, "lut"};
        argv.insert(argv.end(), bad.begin(), bad.end());
        std::string out;
        EXPECT_EQ(test_run(argv, &out), 2) << bad[0] << " " << bad[1] << out;
    }
}
