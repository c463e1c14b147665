// Protected trails on a stand-alone unit with the STM-1 daughter board (sim-eth-fpga), whose
// selector sits at an STM-1 VC, a radio VC or an E1/T1 line: each is added, forced onto either
// path and released with the release always first, and left alone when its row is programmed
// again over a selector already in place; from an STM-1 VC, both kinds switch on a path defect
// and return after it, and the protected-abr one pulses freeze-RDI once its timer ran out.
#include "STM1/stm1_unit.h"
#include "Trails/trails_unit.h"
#include "support/default_trails.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using namespace stm1_unit;
using namespace trails_unit;

namespace {

constexpr unsigned FORCED = 0x800;
constexpr int STM_FROM_BUS = 7, STM_TO_BUS = 6;

struct TrailsStm1 : SharedUnit<TrailsStm1, TrailsOn<Stm1Base>> {
    static constexpr const char *TAG = "trails-stm1";
    void start()
    {
        unit.board(test_board({{"daughter-board", "stm1"}}));
        ASSERT_EQ(unit.up(stm1_env()), 0);
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.becomes(STM1 + "entity-state", "ready", 60000));
        ASSERT_TRUE(test_drop_default_trails(unit.root));
    }
    void TearDown() override { clean(); }
    // No trail, and the board's selector and paths as a new board reports them.
    void clean()
    {
        shell("del-all-trails\n");
        for (int ts = 0; ts < 2; ts++) {
            for (const char *space : {"lut7s", "pm"})
                EXPECT_EQ(board(std::string("clear ") + space + " " + std::to_string(ts)), "ok");
            EXPECT_EQ(board("trail-id " + std::to_string(ts)), "ok");
        }
    }
    // A line of a LUT of either board.
    unsigned line(int type, int ts)
    {
        std::string v = type >= STM_TO_BUS ? board("get lut" + std::to_string(type) + " " + std::to_string(ts))
                                           : sim_reg({"lut", std::to_string(type), std::to_string(ts)});
        return unsigned(std::strtoul(v.c_str(), nullptr, 0));
    }
    // The STM-1 board reports its selector's line, or the PM word of a path.
    void stm(const char *space, int ts, const char *value)
    {
        EXPECT_EQ(board(std::string("set ") + space + " " + std::to_string(ts) + " " + value), "ok");
    }
    int force(const std::string &id, const char *path)
    {
        int rc = -1;
        std::string out = shell("protected-trail-force-active-by-id " + id + " " + path + "\n", &rc);
        EXPECT_EQ(rc, 0) << path << "\n" << out;
        return rc;
    }
};

// The selector's writes among those logged: which path's line (0 primary, 1 secondary) and
// whether it was left forced, in order.
std::vector<std::pair<int, bool>> selector_writes(const std::vector<LutWrite> &log, int type, int ts0, int ts1)
{
    std::vector<std::pair<int, bool>> out;
    for (const LutWrite &w : log)
        if (w.type == type && (w.line == ts0 || w.line == ts1))
            out.emplace_back(w.line == ts0 ? 0 : 1, (w.value & FORCED) != 0);
    return out;
}

using Writes = std::vector<std::pair<int, bool>>;

// The sources a stand-alone unit with the board can protect: its trail after the kind, and
// the LUT whose lines from the backplane hold its selector.
struct Source {
    const char *edges;
    int from_bus;
};
const Source sources[] = {
    {"0 stm-1 1 0 radio 6 0 radio 7", STM_FROM_BUS},
    {"0 radio 1 0 stm-1 2 0 stm-1 3", 3},
    {"0 line 1 0 radio 2 0 radio 3", 1},
};

TEST_F(TrailsStm1, EveryForceReleasesThePathItLeavesFirst)
{
    for (const char *kind : {"protected", "protected-abr"}) {
        for (const Source &s : sources) {
            std::string what = std::string(kind) + " " + s.edges;
            lut_writes();
            int row = add(std::string("s1 d high operational ") + what);
            int ts0 = slot(row, 0), ts1 = slot(row, 1);
            // Armed forced on the primary, then left unforced on both paths.
            Writes armed = selector_writes(lut_writes(), s.from_bus, ts0, ts1);
            ASSERT_FALSE(armed.empty()) << what;
            EXPECT_EQ(armed.front(), std::make_pair(0, true)) << what;
            EXPECT_EQ(line(s.from_bus, ts0) & FORCED, 0u) << what;
            EXPECT_EQ(line(s.from_bus, ts1) & FORCED, 0u) << what;
            struct {
                const char *path;
                Writes writes;
            } const steps[] = {
                {"secondary", {{0, false}, {1, true}}},
                {"primary", {{1, false}, {0, true}}},
                {"secondary", {{0, false}, {1, true}}},
                {"none", {{0, false}, {1, false}}},
            };
            for (const auto &step : steps) {
                force("s1", step.path);
                std::vector<LutWrite> writes = lut_writes();
                EXPECT_EQ(selector_writes(writes, s.from_bus, ts0, ts1), step.writes)
                    << what << " " << step.path << "\n" << lut_text(writes);
                EXPECT_EQ(get(col("local-trail.protected-force-active", row)), step.path) << what;
            }
            clean();
        }
    }
}

// Programmed again over its selector as it stands, forced or not, a trail's source is not
// touched: no release of a forced path, no arming of the selector anew.
TEST_F(TrailsStm1, ARowProgrammedAgainLeavesItsSelectorAlone)
{
    for (const Source &s : sources) {
        for (const char *path : {"none", "primary", "secondary"}) {
            std::string what = std::string(s.edges) + " " + path;
            int row = add(std::string("r1 d high operational protected ") + s.edges);
            int ts0 = slot(row, 0), ts1 = slot(row, 1);
            force("r1", path);
            unsigned before[2] = {line(s.from_bus, ts0), line(s.from_bus, ts1)};
            lut_writes();
            // The dispatch writes the row's id again, as a re-dispatch does.
            ASSERT_EQ(set(col("local-trail.id", row), "r1"), 0) << what;
            std::vector<LutWrite> writes = lut_writes();
            EXPECT_EQ(selector_writes(writes, s.from_bus, ts0, ts1), Writes{}) << what << "\n" << lut_text(writes);
            EXPECT_EQ(line(s.from_bus, ts0), before[0]) << what;
            EXPECT_EQ(line(s.from_bus, ts1), before[1]) << what;
            clean();
        }
    }
}

// The board's selector leaves a failed primary for the secondary and comes back once the
// primary is clean; a protected-abr trail's timer pulses freeze-RDI on its lines toward the
// backplane when the timeout has passed, a plain protected trail never does.
TEST_F(TrailsStm1, AnStm1SourceSwitchesOnAPathDefectAndComesBack)
{
    ASSERT_EQ(set(T + "trail-revertive-switch-timeout", "6"), 0);
    for (const char *kind : {"protected", "protected-abr"}) {
        bool abr = std::string(kind) == "protected-abr";
        int row = add(std::string("s1 d high operational ") + kind + " " + sources[0].edges);
        int ts0 = slot(row, 0), ts1 = slot(row, 1);
        // Both paths receive the trail's id.
        for (int ts : {ts0, ts1})
            EXPECT_EQ(board("trail-id " + std::to_string(ts) + " s1"), "ok");
        EXPECT_TRUE(becomes(col("local-trail.protected-active-trail", row), "primary")) << kind;
        // A protected-abr trail on its clean primary does not judge its secondary.
        EXPECT_TRUE(becomes(col("local-trail.protected-pri-path-services-status", row), "")) << kind;
        EXPECT_TRUE(becomes(col("local-trail.protected-sec-path-services-status", row), abr ? "n/a-status" : ""))
            << kind << " " << get(col("local-trail.protected-sec-path-services-status", row));
        const std::string sf = T + "local-trail-signal-failure[" + std::to_string(ts0 + 1) + "]";

        // A VC defect on the primary: its path fails and the selector takes the secondary (the
        // secondary's view first, so that no pass sees the selector between the two).
        stm("pm", ts0, "0x8000");
        stm("lut7s", ts1, "0x600");
        stm("lut7s", ts0, "0");
        EXPECT_TRUE(becomes(col("local-trail.protected-active-trail", row), "secondary")) << kind;
        EXPECT_EQ(get(col("local-trail.protected-num-of-switches", row)), "1") << kind;
        EXPECT_EQ(get(col("local-trail.protected-switch-reason", row)), "signal-failure-switch") << kind;
        EXPECT_TRUE(becomes(sf, "raised")) << kind;
        EXPECT_TRUE(becomes(col("local-trail.protected-pri-path-services-status", row), "signal-failure")) << kind;
        EXPECT_TRUE(becomes(col("trail.protected-active-trail", row), "secondary")) << kind;
        if (abr) {
            EXPECT_TRUE(test_wait_for([&] { return timer(row) == "3"; }, WAIT_MS)) << timer(row);
        }

        // The primary clean again.
        lut_writes();
        stm("pm", ts0, "0");
        EXPECT_TRUE(becomes(sf, "cleared")) << kind;
        EXPECT_TRUE(becomes(col("local-trail.protected-pri-path-services-status", row), ""))
            << kind << ": " << get(col("local-trail.protected-pri-path-services-status", row));
        if (abr) {
            EXPECT_TRUE(test_wait_for([&] { return timer(row) == "-1"; }, WAIT_MS)) << timer(row);
        } else {
            int seen = pm_count(row, 2, "ActivePathCount");
            EXPECT_TRUE(test_wait_for([&] { return pm_count(row, 2, "ActivePathCount") > seen + 3; }, WAIT_MS));
        }
        std::vector<LutWrite> writes = lut_writes();
        for (int ts : {ts0, ts1})
            EXPECT_EQ(freeze_pulsed(writes_of(writes, STM_TO_BUS, ts)), abr) << kind << " " << ts << "\n"
                                                                              << lut_text(writes);

        // The selector reverts to the primary (the primary's view first).
        stm("lut7s", ts0, "0x4600");
        stm("lut7s", ts1, "0");
        EXPECT_TRUE(becomes(col("local-trail.protected-active-trail", row), "primary")) << kind;
        EXPECT_EQ(get(col("local-trail.protected-num-of-switches", row)), "2") << kind;
        EXPECT_EQ(get(col("local-trail.protected-switch-reason", row)), "revertive-switch") << kind;
        EXPECT_TRUE(becomes(col("trail.protected-active-trail", row), "primary")) << kind;
        clean();
    }
}

}  // namespace
