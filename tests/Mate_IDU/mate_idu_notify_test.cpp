// The protection module's notifications of its own admin and mode, in a started engine that
// delivers them as a unit does: whenever the notify engine gets to them, so one may come
// after later sets. The module then keeps the value the parameter holds, not the one that
// set carried (which made an active unit take itself for standby until the next set's
// notification came, and a multi-unit LAG enabled meanwhile gave the active unit the
// standby unit's port maps).
#include "Mate_IDU/Mate_IDU.h"
#include "Mate_IDU/mate_idu_internal.h"

#include "engine/vrex.h"
#include "engine/entity.h"
#include "engine/notify.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace {

const DM_INT_DESC plain = {nullptr, nullptr, nullptr, 0, 0, 0xFFFF, 0, 0, nullptr, 0, nullptr};

int build(uint32_t)
{
    if (DM_CreateEntity("platform", "", nullptr, nullptr, nullptr, nullptr, nullptr) != 0 ||
        DM_CreateEntity("mate-idu", "", nullptr, nullptr, nullptr, MATE_IDU_notifications, nullptr) != 0)
        return -1;
    for (const char *name : {"protection-admin", "protection-mode"})
        if (DM_CreateIntParam("mate-idu", name, "", 1, PARAM_SKIP_INIT, ALL_RW_LVL, &plain) != 0)
            return -1;
    int platform = DM_CreateInstance("platform", DM_ROOT_ID, 0);
    return platform > 0 && DM_CreateInstance("mate-idu", ENTITY_ID(platform), 0) > 0 ? 0 : -1;
}

TEST(MateIduNotifications, ALateNotificationLeavesTheAdminAndModeTheUnitHas)
{
    const struct {
        const char *name, *param;
        uint32_t cookie, held;  // the value the unit holds before the set
        uint32_t value;         // the set's
        bool stored;            // the set stores its value, or its notification comes after a later set
        uint32_t recorded;      // what the module then takes the unit's admin or mode for
    } cases[] = {
        {"a late standby on the active unit", "protection-mode", REVERTIVE_COOKIE_MODE, MATE_IDU_MODE_ACTIVE,
         MATE_IDU_MODE_STANDBY, false, MATE_IDU_MODE_ACTIVE},
        {"a late active on the standby unit", "protection-mode", REVERTIVE_COOKIE_MODE, MATE_IDU_MODE_STANDBY,
         MATE_IDU_MODE_ACTIVE, false, MATE_IDU_MODE_STANDBY},
        {"a new mode", "protection-mode", REVERTIVE_COOKIE_MODE, MATE_IDU_MODE_ACTIVE, MATE_IDU_MODE_STANDBY, true,
         MATE_IDU_MODE_STANDBY},
        {"a late disable after the enable", "protection-admin", REVERTIVE_COOKIE_ADMIN, MATE_IDU_PROT_1PLUS1_HSB,
         MATE_IDU_PROT_DISABLE, false, MATE_IDU_PROT_1PLUS1_HSB},
        {"a new admin", "protection-admin", REVERTIVE_COOKIE_ADMIN, MATE_IDU_PROT_DISABLE, MATE_IDU_PROT_1PLUS1_HSB,
         true, MATE_IDU_PROT_1PLUS1_HSB},
    };
    int rc = test_in_child([&] {
        if (DM_Init(build, 0) != 0)
            return 100;
        ENTITY_ID id = 0;
        if (DM_EntityFind("/platform/mate-idu", &id) != 0)
            return 101;
        mate_idu_instance.store(id);
        auto *ctx = new state_context;  // the module's record lives as long as the process
        ctx->switch_in_progress.store(0);
        mate_ctx = ctx;
        // The module's own subscriptions to the two.
        if (DM_SubscribeParamSet(id, "mate-idu", "protection-admin", REVERTIVE_COOKIE_ADMIN) != 0 ||
            DM_SubscribeParamSet(id, "mate-idu", "protection-mode", REVERTIVE_COOKIE_MODE) != 0)
            return 102;
        int n = 0;
        for (const auto &c : cases) {
            n++;
            std::string path = std::string("/platform/mate-idu/") + c.param;
            bool mode = c.cookie == REVERTIVE_COOKIE_MODE;
            (mode ? ctx->mode : ctx->admin).store(c.held);
            if (DM_IntSet(path.c_str(), c.held, DO_MEM) != 0 ||
                DM_IntSet(path.c_str(), c.value, c.stored ? DO_MEM | DO_NOTIFY : DO_NOTIFY) != 0 ||
                DM_NotifySync(id) != 0)
                return n;
            if ((mode ? ctx->mode : ctx->admin).load() != c.recorded)
                return n;
            // What the bridge asks before it gives port 1 of a multi-unit LAG the standby map.
            if (mode && MATE_IDU_is_standby_activity_mode_determined() != (c.recorded == MATE_IDU_MODE_STANDBY ? 1 : 0))
                return n;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0) << (rc > 0 && rc <= int(std::size(cases)) ? cases[rc - 1].name : "engine");
}

}  // namespace
