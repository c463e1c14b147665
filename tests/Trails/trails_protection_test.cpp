// The trails of the main unit in slot 1 of a shelf under the unit's own 1+1 protection, in an
// engine of the test's own with the protection module's stand-in and a stand-in of the unit in
// slot 3 for remote access: an alive unit seen by the standby only marks its slot, and
// becoming active re-creates it; the protection admin keeps the cross-connect's protection
// bit; only the active main sends its revertive timeout to the shelf's other units.
#include "Trails/Trails.h"
#include "Trails/trails_trace.h"

#include "engine/rm_api.h"
#include "engine/vrex.h"
#include "hw/hw_api_common.h"
#include "hw/hw_sim.h"
#include "support/idc_identity_stand_in.h"
#include "support/mate_idu_stand_in.h"
#include "support/radio_stand_ins.h"
#include "support/rm_peer.h"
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
    int trails = trails_engine_build();
    if (trails <= 0 ||
        DM_CreateEntity("rm-shelf", "remote units' parent", nullptr, nullptr, nullptr, nullptr, nullptr) != 0 ||
        RM_Create("remote-vrex") != 0)
        return -1;
    int shelf = DM_CreateInstance("rm-shelf", DM_ROOT_ID, 0);
    return shelf > 0 && RM_Init(ENTITY_ID(shelf)) == 0 ? 0 : -1;
}

// Slot 3's unit as remote access meets it, on an address of the test's own network.
constexpr int SLOT3 = 3;
const char *const SLOT3_ADDRESS = "127.0.3.1";

struct TrailsProtection : ::testing::Test, TrailsTrace {
    static inline bool up = false;
    static inline FakeRemoteUnit *slot3 = nullptr;
    static void SetUpTestSuite()
    {
        setenv("QOMD_TIME_SCALE", "0.1", 1);
        idc_identity_stand_in_set(1, 1, 1);
        slot3 = new FakeRemoteUnit;
        up = test_own_network() == 0 && slot3->listen(SLOT3_ADDRESS) == 0 &&
             HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_XC) == 0 && DM_Init(build, 0) == 0 &&
             test_wait_for([] { return TRAILS_GetId() != 0; }) &&
             RM_BindName(SLOT3, SLOT3_ADDRESS, "3", "slot 3") == 0;
    }
    static void TearDownTestSuite() { RM_SetAdmin(SLOT3, REMOTE_ADMIN_DOWN); }
    static int set(const char *path, uint32_t value) { return DM_IntSet(path, value, DO_DEF); }
    static bool protection_bit()
    {
        HW_SIM_REG reg{};
        return hw_sim_reg_get(unit_root(), "/dev/fpga_xc", 0, XC_CONFIG, &reg) == 0 && (reg.value & PROTECTION_BIT) != 0;
    }
};

TEST_F(TrailsProtection, StandbyMarksAliveSlotsAndTheAdminSetsTheProtectionBit)
{
    ASSERT_TRUE(up);
    ASSERT_EQ(DM_IntSet(TRAILS_ENTITY_PATH "/entity-debug", 0x90000000u, DO_DEF), 0);
    trace_to_file("trails-protection.trace");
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
    std::string seen = handled(from);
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
    seen = handled(from);
    EXPECT_NE(seen.find("SlotId 2 Is  Alive"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("AliveProcessSlotPopulation: Configuring..."), std::string::npos) << seen;
    trace_back();
    ASSERT_EQ(set("/platform/mate-idu/protection-admin", 3), 0);
}

// The revertive timeout of a protected pair's mains reaches the other units from the active
// one alone: the standby's own value would be overwritten by the active's anyway.
TEST_F(TrailsProtection, OnlyTheActiveMainSendsTheRevertiveTimeout)
{
    ASSERT_TRUE(up);
    ASSERT_TRUE(test_wait_for([] { return RM_IsConnected(SLOT3) == 1; }));
    ASSERT_EQ(DM_IntSet(TRAILS_ENTITY_PATH "/entity-debug", 0x90000000u, DO_DEF), 0);
    trace_to_file("trails-protection.trace");
    const std::string timeout = TRAILS_ENTITY_PATH "/trail-revertive-switch-timeout";
    struct {
        uint32_t admin, mode, value;
        bool sent;
    } const cases[] = {
        {3, 0, 40, true},   // no pair
        {2, 1, 41, false},  // the standby of a 1+1 pair
        {2, 0, 42, true},   // its active
        {5, 1, 43, false},  // the standby of a 2+0 pair
        {5, 0, 44, true},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(set("/platform/mate-idu/protection-admin", c.admin), 0);
        ASSERT_EQ(set("/platform/mate-idu/protection-mode", c.mode), 0);
        handled(mark());
        size_t before = slot3->sets().size();
        ASSERT_EQ(set(timeout.c_str(), c.value), 0) << c.value;
        // The hook waits for each remote set's answer: whatever it sent has arrived.
        std::vector<FakeRemoteUnit::Set> sets = slot3->sets();
        bool sent = false;
        for (size_t i = before; i < sets.size(); i++)
            sent = sent || (sets[i].path.find("trail-revertive-switch-timeout") != std::string::npos &&
                            sets[i].value == c.value);
        EXPECT_EQ(sent, c.sent) << c.admin << "/" << c.mode;
    }
    trace_back();
    ASSERT_EQ(set("/platform/mate-idu/protection-admin", 3), 0);
    ASSERT_EQ(set("/platform/mate-idu/protection-mode", 0), 0);
}

}  // namespace
