// Unavailable seconds of the radio VCs on one running unit: which seconds each VC counts
// from its allocation, status and latch bits, the invalid-data flag of an allocated VC, the
// fold of each closed 15-minute interval into the day, and the arguments of
// "show-all-radio-channel-pm".
#include "support/test_support.h"
#include "support/unit_params.h"
#include "support/unit_regs.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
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
    static inline std::unique_ptr<TestUnit> unit;
    static inline std::unique_ptr<UnitParams> p;

    static void SetUpTestSuite()
    {
        unit = std::make_unique<TestUnit>("radio-pm");
        p = std::make_unique<UnitParams>();
        std::string out;
        ASSERT_EQ(test_run({test_build_dir() + "/sim/sim-mrmc-lib", unit->root}, &out), 0) << out;
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.1"}), 0);
        ASSERT_TRUE(p->connect(*unit));
        started = true;
    }
    static void TearDownTestSuite()
    {
        p.reset();
        unit.reset();
        started = false;
    }
    static inline bool started = false;
    void SetUp() override { ASSERT_TRUE(started); }

    // "show-all-radio-channel-pm TYPE" of each VC, in one session.
    static Listing listing(const std::vector<int> &vcs, int type)
    {
        std::string script;
        for (int vc : vcs)
            script += "cd /radio/mrmc/tdm-radio-pm[" + std::to_string(vc) + "]\nshow-all-radio-channel-pm " +
                      std::to_string(type) + "\n";
        std::istringstream in(unit->shell(script));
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
    // The settings of the test go back at its end.
    const std::string AVAILABLE = "/interfaces/available-radio-interfaces",
                      FACTOR = "/management/mng-services/pm-service/debug-time-factor",
                      LOCAL_TRAILS = "/interfaces/pdh/trails/trail-disble-compute";
    // The trails' local pass publishes the map every third second: it stands still while the
    // test holds the map.
    ASSERT_TRUE(p->set(LOCAL_TRAILS, "disable-local-trail-compute", 5));
    const uint32_t status = test_fpga_reg(*unit, "e1t1", DA_STATUS), latch = test_fpga_reg(*unit, "e1t1", DA_LATCH);
    const std::string factor = p->get(FACTOR, 5);
    RequestReply available;
    ASSERT_TRUE(p->client.call(FID_DM_BufferGet, {rq_str(AVAILABLE), rq_int(12), rq_out(12), rq_int(0)}, &available) &&
                available.retval == 0 && available.data.size() == 12);
    struct PutBack {
        std::function<void()> f;
        ~PutBack() { f(); }
    } put_back{[&] {
        test_set_fpga_reg(*unit, "e1t1", DA_STATUS, status);
        test_set_fpga_reg(*unit, "e1t1", DA_LATCH, latch);
        RequestReply r;
        EXPECT_TRUE(
            p->client.call(FID_DM_BufferSet, {rq_str(AVAILABLE), rq_int(12), rq_io(available.data), rq_int(0)}, &r) &&
            r.retval == 0);
        EXPECT_TRUE(p->set(FACTOR, factor, 5)) << factor;
        EXPECT_TRUE(p->set(LOCAL_TRAILS, "disable-none", 5));
    }};

    test_set_fpga_reg(*unit, "e1t1", DA_STATUS, 0x06);  // VC 2, 3
    test_set_fpga_reg(*unit, "e1t1", DA_LATCH, 0x14);   // VC 3, 5
    RequestReply r;
    ASSERT_TRUE(p->client.call(FID_DM_BufferSet,
                               {rq_str(AVAILABLE), rq_int(12),
                                rq_io(std::string("\x01\0\0\0\0\0\0\0\0\0\0\0", 12)), rq_int(0)},
                               &r) &&
                r.retval == 0);
    // 15-minute intervals of 3 seconds.
    ASSERT_TRUE(p->set(FACTOR, "10", 5));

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
        std::string out = unit->shell(std::string("cd /radio/mrmc/tdm-radio-pm[84]\nshow-all-radio-channel-pm") +
                                     c.args + "\n");
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    }
    std::string day = unit->shell("cd /radio/mrmc/tdm-radio-pm[84]\nshow-all-radio-channel-pm 2\n");
    EXPECT_NE(day.find(", integrity:X\n"), std::string::npos) << day;
}

}  // namespace

