// A started engine with the platform and inventory entities over inventory files of the
// test's own, and stand-ins for the neighbours' parameters the platform subscribes to and
// reads (the protection, multi-radio, diversity, XPIC, outdoor-unit, ACM and radio
// modules, the board's cross-connect role), as those modules will have them.
#pragma once

#include "Inventory/Inventory.h"
#include "Platform/Platform.h"
#include "engine/vrex.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "support/board_files.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace platform_test {

// The board the next engine start finds.
inline uint32_t board_sub_type = 1;
inline uint32_t hw_feature = 0;
inline uint32_t radio_admin = 2;  // "/radio/radio-if-interface": 2 enabled
inline bool with_radio_branch = true;

struct StandIn {
    const char *type, *param;
    uint32_t def;
    const char *parent;  // path of the parent instance
};
inline const StandIn stand_ins[] = {
    {"idc-board", "xc-role", 0, "/platform"},
    {"mate-idu", "protection-admin", 3, "/platform"},
    {"mate-idu", "protection-mode", 0, "/platform"},  // an active unit
    {"multi-radio", "admin", 3, "/platform"},
    {"radio-diversity", "radio-diversity-type", 1, "/platform"},
    {"radio", "radio-if-interface", 2, ""},
    {"xpic", "xpic-status", 0, "/radio"},
    {"rfu", "rfu-mode", 2, "/radio"},
    {"mrmc", "operation-mode", 0, "/radio"},
};

inline int build(uint32_t)
{
    PLATFORM_create_entity();
    INVENTORY_create_entity();
    static std::vector<DM_INT_DESC> descs(sizeof stand_ins / sizeof stand_ins[0]);
    for (size_t i = 0; i < descs.size(); i++) {
        const StandIn &s = stand_ins[i];
        uint32_t def = std::string(s.param) == "radio-if-interface" ? radio_admin : s.def;
        descs[i] = {nullptr, nullptr, nullptr, def, 0, 100, 0, 0, nullptr, 0, nullptr};
        DM_CreateEntity(s.type, s.type, nullptr, nullptr, nullptr, nullptr, nullptr);
        DM_CreateIntParam(s.type, s.param, s.param, 1, 0, ALL_RW_LVL, &descs[i]);
    }
    int platform = PLATFORM_create_instance(DM_ROOT_ID);
    int inventory = INVENTORY_create_instance(ENTITY_ID(platform));
    DM_EntityInit(ENTITY_ID(inventory));
    for (const StandIn &s : stand_ins) {
        bool radio_side = std::string(s.parent) == "/radio" || std::string(s.type) == "radio";
        if (radio_side && !with_radio_branch)
            continue;
        ENTITY_ID parent = DM_ROOT_ID;
        if (*s.parent != '\0')
            DM_EntityFind(s.parent, &parent);
        DM_CreateInstance(s.type, parent, 0);
    }
    return 0;
}

class Platform : public ::testing::Test {
public:
    ENTITY_ID platform = 0;

    void SetUp() override
    {
        test_description_files();
        test_inventory_files({{"board-type", 7}, {"board-sub-type", board_sub_type}, {"hw-feature", hw_feature}});
        ASSERT_EQ(HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_XC), 0);
        ASSERT_EQ(DM_Init(build, 0), 0);
        ASSERT_EQ(DM_EntityFind("/platform", &platform), 0);
    }

    static uint32_t get(const char *path)
    {
        uint32_t v = 0xFFFFFFFFu;
        EXPECT_EQ(DM_IntGet(path, &v, DO_DEF), 0) << path;
        return v;
    }
    // In memory only: nobody is told.
    static void quietly(const char *path, uint32_t value) { ASSERT_EQ(DM_IntSet(path, value, DO_MEM), 0) << path; }
    // As the owning module sets it: subscribers are told; waits until the platform has seen it.
    void tell(const char *path, uint32_t value)
    {
        ASSERT_EQ(DM_IntSet(path, value, DO_MEM | DO_NOTIFY), 0) << path;
        ASSERT_EQ(DM_NotifySync(platform), 0);
    }
    // The raised instances of "incompatible-features-enabled".
    std::vector<int> raised_pairs()
    {
        std::vector<int> raised;
        for (int i = 1; i <= 7; i++) {
            int state = -1;
            EXPECT_EQ(DM_AlarmGetByName(platform, "incompatible-features-enabled", i, &state), 0);
            if (state == 1)
                raised.push_back(i);
        }
        return raised;
    }
};

}  // namespace platform_test
