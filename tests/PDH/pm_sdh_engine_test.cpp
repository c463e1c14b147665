// The PDH PM engine in a started engine, driven second by second through its callback
// interface by a line that plays scripted seconds: the 10-second rule in and out of
// unavailability, the BER window with the E1 and T1 tables, the BER alarms, the caps, the
// quarter's hand-over into the day and the record's text and columns.
#include "PDH/pm_sdh_engine.h"
#include "engine/vrex.h"
#include "support/test_support.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <new>
#include <string>

namespace {

const char *const PM_15 = "line-pm-15";
const char *const PM_24 = "line-pm-24";
const char *const SD = "signal-degrade";
const char *const EXBER = "excessive-ber";

// The seconds the line plays: errors and the radio's availability flag of each.
struct Second {
    uint16_t errors;
    uint16_t availability;
};
std::deque<Second> script;
bool line_fails = false;

int line_errors(ENTITY_ID, uint16_t *err)
{
    if (line_fails)
        return -1;
    *err = script.empty() ? 0 : script.front().errors;
    return 0;
}

int line_availability(ENTITY_ID, uint16_t *flag)
{
    *flag = script.empty() ? 0 : script.front().availability;
    if (!script.empty())
        script.pop_front();
    return 0;
}

int column(ENTITY_ID, PARAM_BASE *, void *data, int col, void *value)
{
    return PM_SDH_Engine_View_Column(data, col, static_cast<uint32_t *>(value));
}

const DM_PM_DESC desc_15 = {PM_SDH_INTERVAL_SIZE, 96, 900, nullptr, column, nullptr, 0};
const DM_PM_DESC desc_24 = {PM_SDH_INTERVAL_SIZE, 30, 86400, nullptr, column, nullptr, 0};
const DM_ALARM_DESC alarm_desc = {};
int line_id = -1;

int build(uint32_t)
{
    DM_CreateEntity("management", "management", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("mng-services", "services", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("line", "a PDH line", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreatePMParam("line", PM_15, "15 minutes", RO_LVL, &desc_15);
    DM_CreatePMParam("line", PM_24, "24 hours", RO_LVL, &desc_24);
    DM_AddViewerFunc("line", PM_15, PM_SDH_Engine_View_V2_Handle);
    DM_CreateAlarmParam("line", SD, 1, &alarm_desc);
    DM_CreateAlarmParam("line", EXBER, 1, &alarm_desc);
    int m = DM_CreateInstance("management", DM_ROOT_ID, 0);
    int s = DM_CreateInstance("mng-services", ENTITY_ID(m), 0);
    DM_PersistInstall(ENTITY_ID(s));
    DM_PM_Install(ENTITY_ID(s));
    line_id = DM_CreateInstance("line", DM_ROOT_ID, 7);
    return 0;
}

struct PmEngine : ::testing::Test {
    PM_SDH_Engine_Signal sgl;
    ENTITY_ID id = 0;

    void SetUp() override
    {
        ASSERT_EQ(unit_mkdirs(unit_path("/tmp")), 0);
        ASSERT_EQ(DM_Init(build, 0), 0);
        ASSERT_GT(line_id, 0);
        id = ENTITY_ID(line_id);
        line(true);
    }
    // An E1 or T1 line with the default thresholds (excessive BER 1e-3, signal degrade 1e-6).
    void line(bool e1)
    {
        sgl.~PM_SDH_Engine_Signal();
        new (&sgl) PM_SDH_Engine_Signal{};
        sgl.exber_threshold = 2;
        sgl.sd_threshold = 3 + 2;
        sgl.ses_threshold = e1 ? PM_SDH_E1_SES_THRESHOLD : PM_SDH_T1_SES_THRESHOLD;
        sgl.ber_table_a = e1 ? PM_SDH_E1_BER_TABLE_A : PM_SDH_T1_BER_TABLE_A;
        sgl.ber_table_b = e1 ? PM_SDH_E1_BER_TABLE_B : PM_SDH_T1_BER_TABLE_B;
        sgl.available = 1;
        sgl.itf = {line_errors, line_availability};
        script.clear();
    }
    // n seconds of the given errors, each through the engine.
    void seconds(int n, uint16_t errors, uint16_t availability = 0)
    {
        for (int i = 0; i < n; i++) {
            script.push_back({errors, availability});
            ASSERT_EQ(PM_SDH_Engine_1_Sec_Tick_Handle(id, &sgl, PM_15, SD, EXBER), 0);
        }
    }
    PM_SDH_Engine_Interval record(const char *name) const
    {
        uint8_t r[PM_SDH_INTERVAL_SIZE] = {};
        EXPECT_EQ(DM_PMGetByName(id, name, 0, r), 0);
        PM_SDH_Engine_Interval v;
        PM_SDH_Engine_Interval_Get(r, &v);
        return v;
    }
    std::string text() const
    {
        char t[MAX_PATH_LEN] = "";
        std::string path = "/line[7]/" + std::string(PM_15);
        EXPECT_EQ(DM_GetParam(path.c_str(), sizeof t, t, DO_DEF), 0);
        std::string s = t;
        return s.substr(0, s.rfind(", integrity:"));
    }
    int alarm(const char *name) const
    {
        int state = -1;
        EXPECT_EQ(DM_AlarmGetByName(id, name, 1, &state), 0);
        return state;
    }
};

// Runs of severely errored seconds into and out of unavailability: each case plays its
// seconds on a fresh E1 line and reads the quarter's record.
TEST_F(PmEngine, TenSecondRuleEntersAndLeavesUnavailability)
{
    struct Step {
        int seconds;
        uint16_t errors;
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        const char *shown;
    } cases[] = {
        {"ten SES seconds, then ten clean ones", {{10, 2048}, {10, 0}},
         "ES:0, SES:0, UAS:10, BBE:0,Radio UAS:0"},
        {"nine SES seconds, then a clean one", {{9, 2048}, {1, 0}}, "ES:9, SES:9, UAS:0, BBE:0,Radio UAS:0"},
        {"errored seconds before the run stay", {{3, 5}, {10, 3000}, {10, 0}},
         "ES:3, SES:0, UAS:10, BBE:15,Radio UAS:0"},
        {"the errors of the ten seconds that end it count", {{10, 2048}, {10, 7}},
         "ES:10, SES:0, UAS:10, BBE:70,Radio UAS:0"},
        {"a SES second breaks the way back", {{10, 2048}, {5, 0}, {1, 2048}, {10, 0}},
         "ES:0, SES:0, UAS:16, BBE:0,Radio UAS:0"},
        {"below the SES threshold", {{10, 2047}}, "ES:10, SES:0, UAS:0, BBE:20470,Radio UAS:0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        line(true);
        PM_SDH_Engine_15_Min_Clear(&sgl);
        for (const Step &s : c.steps)
            seconds(s.seconds, s.errors);
        EXPECT_EQ(text(), c.shown);
    }
    // While unavailable the count runs on: ten SES seconds and five more show 15, no SES.
    line(true);
    PM_SDH_Engine_15_Min_Clear(&sgl);
    seconds(15, 2048);
    EXPECT_EQ(text(), "ES:0, SES:0, UAS:15, BBE:0,Radio UAS:0");
    EXPECT_EQ(sgl.available, 0u);
}

// The BER estimate and its alarms on E1 (window sums against table A, error-free time
// against table B), the LOS second, a disabled line and T1's first seconds.
TEST_F(PmEngine, BerWindowAndAlarms)
{
    seconds(1, 100);
    EXPECT_EQ(sgl.ber, 5);  // "1e-6"
    EXPECT_EQ(alarm(SD), 1);
    EXPECT_EQ(alarm(EXBER), 0);
    seconds(19, 0);
    EXPECT_EQ(sgl.ber, 5) << "the second stays in the window for 20 seconds";
    seconds(1, 0);
    EXPECT_EQ(sgl.ber, 7);  // the window is clean: "1e-8", the counter above 20
    EXPECT_EQ(alarm(SD), 0);

    struct Case {
        uint16_t errors;
        uint16_t index;
        int sd, exber;
    } cases[] = {
        {50000, 2, 0, 1}, {40960, 2, 0, 1}, {40959, 3, 1, 0}, {4095, 4, 1, 0},
        {409, 5, 1, 0},   {41, 5, 1, 0},    {40, 6, 0, 0},    {3, 7, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.errors);
        line(true);
        seconds(1, c.errors);
        EXPECT_EQ(sgl.ber, c.index);
        EXPECT_EQ(alarm(SD), c.sd);
        EXPECT_EQ(alarm(EXBER), c.exber);
    }

    // A second without a signal and without errors: severely errored, index 2, no alarm.
    line(true);
    PM_SDH_Engine_15_Min_Clear(&sgl);
    sgl.defect = PM_SDH_DEFECT_LOS;
    seconds(1, 0);
    EXPECT_EQ(sgl.ber, 2);
    EXPECT_EQ(alarm(SD), 0);
    EXPECT_EQ(alarm(EXBER), 0);
    EXPECT_EQ(text(), "ES:1, SES:1, UAS:0, BBE:0,Radio UAS:0");
    // A disabled line raises no BER alarm whatever it counts, nor any radio unavailability.
    sgl.defect = PM_SDH_DEFECT_DISABLED;
    seconds(3, 50000, 1);
    EXPECT_EQ(alarm(EXBER), 0);
    EXPECT_EQ(record(PM_15).radio_uas, 0u);
    sgl.defect = 0;
    seconds(2, 0, 1);
    EXPECT_EQ(record(PM_15).radio_uas, 2u);

    // T1 from start without errors: index 6 for seven seconds, then 7; E1 for six.
    for (bool e1 : {false, true}) {
        SCOPED_TRACE(e1 ? "E1" : "T1");
        line(e1);
        std::vector<int> seen;
        for (int i = 0; i < 9; i++) {
            seconds(1, 0);
            seen.push_back(sgl.ber);
        }
        std::vector<int> want = e1 ? std::vector<int>{6, 6, 6, 6, 6, 6, 7, 7, 7} : std::vector<int>{6, 6, 6, 6, 6, 6, 6, 7, 7};
        EXPECT_EQ(seen, want);
        EXPECT_EQ(alarm(SD), 0) << "no signal degrade on an error-free window";
    }
}

// The quarter's record is capped at 900 seconds, the day's UAS at 86400; the hand-over adds
// the uncapped counters, and a run cut by the quarter's end starts again in the next one.
TEST_F(PmEngine, QuarterCapsAndHandOver)
{
    PM_SDH_Engine_15_Min_Clear(&sgl);
    seconds(1000, 2048, 1);
    PM_SDH_Engine_Interval q = record(PM_15);
    EXPECT_EQ(q.uas, 900u);
    EXPECT_EQ(q.radio_uas, 900u);
    uint8_t day[PM_SDH_INTERVAL_SIZE];
    PM_SDH_Engine_Interval_Put({1, 2, 86000, 4, 5, 6}, day);
    ASSERT_EQ(DM_PMSetByName(id, PM_24, day), 0);
    ASSERT_EQ(PM_SDH_Engine_15_Min_Tick_Handle(id, &sgl, PM_15, PM_24), 0);
    PM_SDH_Engine_Interval d = record(PM_24);
    EXPECT_EQ(d.uas, 86400u);
    EXPECT_EQ(d.radio_uas, 1006u);
    EXPECT_EQ(d.es, 1u);
    EXPECT_EQ(sgl.uas, 0u);
    int intervals = 0;
    ASSERT_EQ(DM_PMGetIntervals(id, PM_15, &intervals), 0);
    EXPECT_EQ(intervals, 1);

    // Five SES seconds close a quarter; ten more in the next make it unavailable from their
    // first on, with nothing of the closed quarter brought back.
    line(true);
    seconds(3, 5);
    seconds(5, 2048);
    ASSERT_EQ(PM_SDH_Engine_15_Min_Tick_Handle(id, &sgl, PM_15, PM_24), 0);
    seconds(10, 2048);
    EXPECT_EQ(text(), "ES:0, SES:0, UAS:10, BBE:0,Radio UAS:0");
    ASSERT_EQ(PM_SDH_Engine_24_Hr_Tick_Handle(id, PM_24), 0);
    ASSERT_EQ(DM_PMGetIntervals(id, PM_24, &intervals), 0);
    EXPECT_EQ(intervals, 1);
}

// A second the line cannot tell is not counted; the record's columns and text.
TEST_F(PmEngine, FailedSecondAndRecordViews)
{
    seconds(2, 3);
    line_fails = true;
    script.push_back({3, 0});
    EXPECT_EQ(PM_SDH_Engine_1_Sec_Tick_Handle(id, &sgl, PM_15, SD, EXBER), -1);
    line_fails = false;
    EXPECT_EQ(text(), "ES:2, SES:0, UAS:0, BBE:6,Radio UAS:0");

    uint8_t r[PM_SDH_INTERVAL_SIZE];
    PM_SDH_Engine_Interval_Put({1, 2, 3, 4, 5, 6}, r);
    const uint32_t want[] = {1, 2, 5, 4, 3, 6};  // ES, SES, BBE, SEFS, UAS, Radio UAS
    for (int c = 0; c < 6; c++) {
        uint32_t v = 0;
        EXPECT_EQ(PM_SDH_Engine_View_Column(r, c, &v), 0);
        EXPECT_EQ(v, want[c]) << c;
    }
    uint32_t v = 0;
    EXPECT_EQ(PM_SDH_Engine_View_Column(r, 6, &v), -1);
    EXPECT_EQ(be_get32(r + 8), 3u) << "records are big-endian words";
    char t[100];
    EXPECT_EQ(PM_SDH_Engine_View_V2_Handle(0, t, r, sizeof t, 0, nullptr), -1) << "text to value is not taken";
}

}  // namespace
