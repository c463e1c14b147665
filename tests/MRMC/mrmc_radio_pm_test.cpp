// Unavailable seconds of the radio VCs on a running unit: which seconds each VC counts from
// its allocation, status and latch bits, the invalid-data flag of an allocated VC, the fold
// of each closed 15-minute interval into the day, the cap of a quarter, and the arguments
// of "show-all-radio-channel-pm".
#include "MRMC/tdm_radio_pm.h"
#include "engine/vrex.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "support/unit_regs.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t DA_STATUS = 36, DA_LATCH = 47;  // e1t1 block: first byte of each 96-bit map

struct Interval {
    unsigned uas;
    char integrity;
};
typedef std::map<int, std::vector<Interval>> Listing;  // VC -> intervals 0, 1, ...

struct RadioPmUnit : ::testing::Test {
    TestUnit unit{"radio-pm"};
    UnitParams p;

    void SetUp() override
    {
        std::string out;
        ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-mrmc-lib", unit.root}, &out), 0) << out;
        ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p.connect(unit));
    }
    // "show-all-radio-channel-pm TYPE" of each VC, in one session.
    Listing listing(const std::vector<int> &vcs, int type)
    {
        std::string script;
        for (int vc : vcs)
            script += "cd /radio/mrmc/tdm-radio-pm[" + std::to_string(vc) + "]\nshow-all-radio-channel-pm " +
                      std::to_string(type) + "\n";
        std::istringstream in(unit.shell(script));
        Listing out;
        int vc = 0;
        for (std::string line; std::getline(in, line);) {
            size_t at = line.find(": cd /radio/mrmc/tdm-radio-pm[");  // the script's echo
            if (at != std::string::npos)
                vc = std::stoi(line.substr(at + 30));
            unsigned k = 0, uas = 0;
            char integrity = 0;
            if (std::sscanf(line.c_str(), "Interval %u - UAS:%u, integrity:%c", &k, &uas, &integrity) == 3 &&
                k == out[vc].size())
                out[vc].push_back({uas, integrity});
        }
        return out;
    }
};

// VC 1 is allocated; VCs 2..5 take the four status/latch pairs. Only the allocated VC and
// the one with status 1, latch 0 count nothing; the allocated VC's intervals are invalid.
// Each closed 15-minute interval is added to the day's count.
TEST_F(RadioPmUnit, CountsEachUnavailableSecondAndFoldsTheQuarterIntoTheDay)
{
    test_set_fpga_reg(unit, "e1t1", DA_STATUS, 0x06);  // VC 2, 3
    test_set_fpga_reg(unit, "e1t1", DA_LATCH, 0x14);   // VC 3, 5
    RequestReply r;
    ASSERT_TRUE(p.client.call(FID_DM_BufferSet,
                              {rq_str("/interfaces/available-radio-interfaces"), rq_int(12),
                               rq_io(std::string("\x01\0\0\0\0\0\0\0\0\0\0\0", 12)), rq_int(0)},
                              &r) &&
                r.retval == 0);
    // 15-minute intervals of 3 seconds.
    ASSERT_TRUE(p.set("/management/mng-services/pm-service/debug-time-factor", "10", 5));

    struct Case {
        int vc;
        bool counts;
        char integrity;
    };
    const Case cases[] = {
        {1, false, 'X'},  // allocated
        {2, false, 'V'},  // status 1, latch 0
        {3, true, 'V'},   // status 1, latch 1
        {4, true, 'V'},   // status 0, latch 0
        {5, true, 'V'},   // status 0, latch 1
    };
    // The last closed interval began after the settings: none of the five counted a second
    // that the settings would not count. The current interval takes its flag at its first
    // second: one that has just opened still reads valid, so it is waited for too.
    Listing quarter;
    EXPECT_TRUE(test_wait_for([&] {
        quarter = listing({1, 2, 3, 4, 5}, 1);
        for (const Case &c : cases) {
            const auto &list = quarter[c.vc];
            if (list.size() < 2 || (list[1].uas > 0) != c.counts || list[1].integrity != c.integrity ||
                list[0].integrity != c.integrity)
                return false;
        }
        return true;
    }));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.vc);
        ASSERT_GE(quarter[c.vc].size(), 2u);
        EXPECT_EQ(quarter[c.vc][0].integrity, c.integrity);
    }

    // The day holds the sum of the quarters closed since it began (read in one pass, so a
    // quarter closing between the two reads is waited out).
    EXPECT_TRUE(test_wait_for([&] {
        Listing q = listing({4}, 1), d = listing({4}, 2);
        if (q[4].size() < 2 || d[4].empty() || d[4][0].uas == 0)
            return false;
        unsigned sum = 0;
        for (size_t k = 1; k < q[4].size(); k++) {
            sum += q[4][k].uas;
            if (sum == d[4][0].uas)
                return true;
        }
        return false;
    }));
    // The allocated VC's day is invalid (it began before the VC was allocated).
    Listing day = listing({1}, 2);
    ASSERT_FALSE(day[1].empty());
    EXPECT_EQ(day[1][0].integrity, 'X');
}

TEST_F(RadioPmUnit, CommandArguments)
{
    struct Case {
        const char *args, *printed;
    };
    const Case cases[] = {
        {" 3", "Bad pm-type:(1(15MIN) or 2(24HR))\n"},
        {" 1x", "Bad pm-type:(1(15MIN) or 2(24HR))\n"},
        {"", "Wrong number of arguments(1), needed is 2 show-all-radio-channel-pm PM<1-15MIN/2-24HR> :\n"
             "Example: show-all-radio-channel-pm 1 \n"},
        {" 1 2", "Wrong number of arguments(3), needed is 2 show-all-radio-channel-pm PM<1-15MIN/2-24HR> :\n"},
        // The day's unavailable seconds grow with the time the unit has run.
        {" 2", "Interval 0 - UAS:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        std::string out = unit.shell(std::string("cd /radio/mrmc/tdm-radio-pm[84]\nshow-all-radio-channel-pm") +
                                     c.args + "\n");
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    }
    std::string day = unit.shell("cd /radio/mrmc/tdm-radio-pm[84]\nshow-all-radio-channel-pm 2\n");
    EXPECT_NE(day.find(", integrity:X\n"), std::string::npos) << day;
}

}  // namespace

// The interval closes in an engine of their own, so that a quarter can hold more seconds
// than it has (an interval that ran long).
namespace {

int parent_id = -1;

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
    const Case cases[] = {{950, 100, 900, 1000}, {900, 0, 900, 900}, {5, 7, 5, 12}};
    const char *const q = "tdm-radio-pm-15min-interval", *const d = "tdm-radio-pm-24hour-interval";
    std::vector<ENTITY_ID> ids;
    for (int vc = 1; vc <= 3; vc++) {
        ENTITY_ID id = 0;
        ASSERT_EQ(DM_EntityFind(("/radio-script/tdm-radio-pm[" + std::to_string(vc) + "]").c_str(), &id), 0);
        uint8_t rec[4];
        be_put32(rec, cases[vc - 1].quarter);
        ASSERT_EQ(DM_PMSetByName(id, q, rec), 0);
        be_put32(rec, cases[vc - 1].day);
        ASSERT_EQ(DM_PMSetByName(id, d, rec), 0);
        ids.push_back(id);
    }
    ASSERT_EQ(TDM_RADIO_PM_Close_15MIN_PM(), 0);
    for (size_t i = 0; i < ids.size(); i++) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(count_of(ids[i], q, 1), cases[i].closed);
        EXPECT_EQ(count_of(ids[i], q, 0), 0u);
        EXPECT_EQ(count_of(ids[i], d, 0), cases[i].day_after);
    }
    ASSERT_EQ(TDM_RADIO_PM_Close_24HR_PM(), 0);
    for (size_t i = 0; i < ids.size(); i++) {
        EXPECT_EQ(count_of(ids[i], d, 1), cases[i].day_after);
        EXPECT_EQ(count_of(ids[i], d, 0), 0u);
    }
}
