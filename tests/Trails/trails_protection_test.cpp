// The trails of the main unit in slot 1 of a shelf under the unit's own 1+1 protection, in an
// engine of the test's own with the protection module's stand-in: an alive unit seen by the
// standby only marks its slot, and becoming active re-creates it; the protection admin keeps
// the cross-connect's protection bit.
#include "Trails/Trails.h"

#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/hw_sim.h"
#include "support/idc_identity_stand_in.h"
#include "support/mate_idu_stand_in.h"
#include "support/radio_stand_ins.h"
#include "support/test_support.h"
#include "util/unit_root.h"

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

constexpr uint32_t XC_CONFIG = 2, PROTECTION_BIT = 0x4;

int build(uint32_t)
{
    if (test_stand_in("interfaces", "", 0, {}) <= 0 || test_stand_in("pdh", "/interfaces", 0, {}) <= 0 ||
        test_stand_in("platform", "", 0, {}) <= 0 ||
        test_stand_in("shelf-manager", "/platform", 0,
                      {{"slot-population", 0, 7, PARAM_SKIP_INIT},
                       {"alive-slot-population", 0, 7, PARAM_SKIP_INIT},
                       {"extension-units-protection-admin", 3, 7, PARAM_SKIP_INIT}}) <= 0 ||
        test_stand_in("mrmc", "", 0, {{"num-of-vc-in-radio-name", 0, 1, PARAM_SKIP_INIT}}) <= 0 ||
        TRAILS_CreateEntity() != 0 || TPME_CreateEntity() != 0)
        return -1;
    ENTITY_ID pdh = 0, platform = 0;
    if (DM_EntityFind("/interfaces/pdh", &pdh) != 0 || DM_EntityFind("/platform", &platform) != 0 ||
        mate_idu_stand_in_create(platform, 3, 0) <= 0)
        return -1;
    int trails = TRAILS_CreateInstance(pdh);
    return trails > 0 && TPME_CreateInstance(ENTITY_ID(trails)) == 0 ? 0 : -1;
}

struct TrailsProtection : ::testing::Test {
    static inline bool up = false;
    static void SetUpTestSuite()
    {
        setenv("QOMD_TIME_SCALE", "0.1", 1);
        idc_identity_stand_in_set(1, 1, 1);
        up = HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_XC) == 0 && DM_Init(build, 0) == 0 &&
             test_wait_for([] { return TRAILS_GetId() != 0; });
    }
    static int set(const char *path, uint32_t value) { return DM_IntSet(path, value, DO_DEF); }
    static bool protection_bit()
    {
        HW_SIM_REG reg{};
        return hw_sim_reg_get(unit_root(), "/dev/fpga_xc", 0, XC_CONFIG, &reg) == 0 && (reg.value & PROTECTION_BIT) != 0;
    }
    // The trace the handlers print, kept in a file while the test runs.
    static inline std::string trace_file;
    static inline int saved_stderr = -1;
    static void trace_to_file()
    {
        trace_file = unit_root() + "/trails-protection.trace";
        int fd = ::open(trace_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::fflush(stderr);
        saved_stderr = ::dup(2);
        ::dup2(fd, 2);
        ::close(fd);
    }
    static void trace_back()
    {
        std::fflush(stderr);
        if (saved_stderr >= 0) {
            ::dup2(saved_stderr, 2);
            ::close(saved_stderr);
            saved_stderr = -1;
        }
    }
    // The trace from `from` on, once it holds the text.
    static std::string traced(size_t from, const std::string &text)
    {
        std::string seen;
        test_wait_for([&] {
            seen = test_read_file(trace_file);
            seen = seen.size() > from ? seen.substr(from) : "";
            return seen.find(text) != std::string::npos;
        });
        return seen;
    }
    static size_t mark() { return test_read_file(trace_file).size(); }
};

TEST_F(TrailsProtection, StandbyMarksAliveSlotsAndTheAdminSetsTheProtectionBit)
{
    ASSERT_TRUE(up);
    ASSERT_EQ(DM_IntSet(TRAILS_ENTITY_PATH "/entity-debug", 0x90000000u, DO_DEF), 0);
    trace_to_file();
    // Admin 2 and 5 set the cross-connect's protection bit, 3 and 4 clear it.
    struct {
        uint32_t admin;
        bool bit;
    } const admins[] = {{2, true}, {3, false}, {5, true}, {4, false}, {2, true}};
    for (const auto &a : admins) {
        ASSERT_EQ(set("/platform/mate-idu/protection-admin", a.admin), 0);
        EXPECT_TRUE(test_wait_for([&] { return protection_bit() == a.bit; })) << a.admin;
    }

    // Standby of the 1+1 pair: slot 4 coming alive is only marked.
    ASSERT_EQ(set("/platform/mate-idu/protection-mode", 1), 0);
    size_t from = mark();
    ASSERT_EQ(set("/platform/shelf-manager/alive-slot-population[4]", 1), 0);
    std::string seen = traced(from, "Configuring not dispatched");
    EXPECT_NE(seen.find("Configuring not dispatched to slot (4) due to protection config. ProtMode(S) ProtAdmin(1+1) "
                        "StoredNotifies(0 0 0 1 0 0)"),
              std::string::npos)
        << seen;
    EXPECT_EQ(seen.find("AliveProcessSlotPopulation: Configuring..."), std::string::npos) << seen;

    // Becoming active re-creates the marked slot.
    from = mark();
    ASSERT_EQ(set("/platform/mate-idu/protection-mode", 0), 0);
    seen = traced(from, "TRAILS_CreateAllTrailsForSlotId:");
    EXPECT_NE(seen.find(">>>>> TRAILS_CheckSlotDispatchIndication: SlotId 4 ProtAd(1+1) ProtMod(Act)."),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find(">>>>> TRAILS_CreateAllTrailsForSlotId: OK SlotId(4) ActiveSlot(4)"), std::string::npos)
        << seen;

    // An alive notification about the other main slot is ignored under 1+1.
    from = mark();
    ASSERT_EQ(set("/platform/shelf-manager/alive-slot-population[2]", 1), 0);
    seen = traced(from, "SlotId 2 Is  Alive");
    EXPECT_NE(seen.find("SlotId 2 Is  Alive"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("AliveProcessSlotPopulation: Configuring..."), std::string::npos) << seen;
    trace_back();
    ASSERT_EQ(set("/platform/mate-idu/protection-admin", 3), 0);
}

}  // namespace
