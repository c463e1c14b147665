// A quarter that closes in an engine of its own: its count is capped at 900 seconds and
// added to the day.
#include "MRMC/tdm_radio_pm.h"
#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

// The interval closes in an engine of their own, so that a quarter can hold more seconds
// than it has (an interval that ran long).
namespace {

int parent_id = -1;

// Handed to DM_Init as its builder. The entities are created before the instances that name them,
// and each parent instance before its children. The 3 instances match the three rows of cases in
// the test, one row each.
int build_radio_pm(uint32_t)
{
    DM_CreateEntity("management", "management", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("mng-services", "services", nullptr, nullptr, nullptr, nullptr, nullptr);
    DM_CreateEntity("radio-script", "stand-in parent", nullptr, nullptr, nullptr, nullptr, nullptr);
    TDM_RADIO_PM_create_entity();
    int m = DM_CreateInstance("management", DM_ROOT_ID, 0);
    int s = DM_CreateInstance("mng-services", ENTITY_ID(m), 0);
    DM_PM_Install(ENTITY_ID(s));
    parent_id = DM_CreateInstance("radio-script", DM_ROOT_ID, 0);
    return parent_id < 0 ? -1 : TDM_RADIO_PM_create_instances(ENTITY_ID(parent_id), 3);
}

uint32_t count_of(ENTITY_ID id, const char *name, int k)
{
    // Preset to all ones, so a read that left the buffer untouched would give 4294967295 and not
    // pass for a count of 0.
    uint8_t rec[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(DM_PMGetByName(id, name, k, rec), 0) << name << " " << k;
    return be_get32(rec);
}

}  // namespace

TEST(RadioPmClose, QuarterIsCappedAt900AndAddedToTheDay)
{
    ASSERT_EQ(unit_mkdirs(unit_path("/tmp")), 0);
    ASSERT_EQ(DM_Init(build_radio_pm, 0), 0);
    struct Case {
        uint32_t quarter, day, closed, day_after;
    };
    // The cap comes before the sum: 950 closes as 900 and the day becomes 100 + 900 = 1000, not
    // 1050. 900 is the limit itself, and 5 passes unchanged, giving 7 + 5 = 12.
    const Case cases[] = {{950, 100, 900, 1000}, {900, 0, 900, 900}, {5, 7, 5, 12}};
    const char *const q = "tdm-radio-pm-15min-interval", *const d = "tdm-radio-pm-24hour-interval";
    std::vector<ENTITY_ID> ids;
    for (int vc = 1; vc <= 3; vc++) {
        ENTITY_ID id = 0;
        ASSERT_EQ(DM_EntityFind(("/radio-script/tdm-radio-pm[" + std::to_string(vc) + "]").c_str(), &id), 0);
        uint8_t rec[4];
        // Instances count from 1 in the entity path, rows from 0.
        be_put32(rec, cases[vc - 1].quarter);
        ASSERT_EQ(DM_PMSetByName(id, q, rec), 0);
        be_put32(rec, cases[vc - 1].day);
        ASSERT_EQ(DM_PMSetByName(id, d, rec), 0);
        ids.push_back(id);
    }
    ASSERT_EQ(TDM_RADIO_PM_Close_15MIN_PM(), 0);
    for (size_t i = 0; i < ids.size(); i++) {
        SCOPED_TRACE(i + 1);
        // Index 1 holds the interval just closed, index 0 the running one, which restarts at 0.
        EXPECT_EQ(count_of(ids[i], q, 1), cases[i].closed);
        EXPECT_EQ(count_of(ids[i], q, 0), 0u);
        EXPECT_EQ(count_of(ids[i], d, 0), cases[i].day_after);
    }
    // Closed after the quarter, so the day already includes its seconds.
    ASSERT_EQ(TDM_RADIO_PM_Close_24HR_PM(), 0);
    for (size_t i = 0; i < ids.size(); i++) {
        EXPECT_EQ(count_of(ids[i], d, 1), cases[i].day_after);
        EXPECT_EQ(count_of(ids[i], d, 0), 0u);
    }
}
