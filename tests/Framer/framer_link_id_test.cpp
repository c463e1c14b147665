// The framer beside a stand-in far-end mirror ("platform/remote-idu" with the far end's link
// id only), on an engine of its own in a child process: the first link id after start only
// arms the comparison; later ones raise or clear the mismatch.
#include "Framer/Framer.h"

#include "engine/vrex.h"
#include "hw/hw_api.h"
#include "hw/hw_api_common.h"
#include "support/radio_stand_ins.h"
#include "support/test_support.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

int build(uint32_t)
{
    if (FRAMER_create_entity() != 0 || test_stand_in("platform", "", 0, {}) <= 0 ||
        test_stand_in("inventory", "/platform", 0, {{"board-type", 7}, {"board-sub-type", 1}}) <= 0 ||
        test_stand_in("remote-idu", "/platform", 0, {{"remote-link-id", 1}}) <= 0 ||
        test_stand_in("radio", "", 0, {}) <= 0)
        return -1;
    ENTITY_ID radio = 0;
    if (DM_EntityFind("/radio", &radio) != 0 || FRAMER_create_instance(radio) <= 0)
        return -1;
    return 0;
}

int mismatch()
{
    int state = -1;
    DM_AlarmGet("/radio/framer/radio-link-id-mismatch", &state);
    return state;
}

int run()
{
    setenv("QOMD_TIME_SCALE", "0.1", 1);
    for (FPGA_DEVICE *dev : {FPGA_DEV_ID_COMMON, FPGA_DEV_ID_FRAMER})
        HW_API_COMMON_init_fpga_dev_id(dev);
    if (DM_Init(build, 0) != 0)
        return 10;
    DM_SetPrivilege(4);
    EXPECT_EQ(DM_IntSet("/radio/framer/link-id", 5, DO_DEF), 0);
    EXPECT_EQ(DM_IntSet("platform/remote-idu/remote-link-id", 6, DO_DEF), 0);
    // The first far-end id after start is not compared (it may predate the link).
    EXPECT_FALSE(test_wait_for([] { return mismatch() == 1; }, 1000));
    EXPECT_EQ(DM_IntSet("platform/remote-idu/remote-link-id", 6, DO_DEF), 0);
    EXPECT_TRUE(test_wait_for([] { return mismatch() == 1; }));
    EXPECT_EQ(DM_IntSet("platform/remote-idu/remote-link-id", 5, DO_DEF), 0);
    EXPECT_TRUE(test_wait_for([] { return mismatch() == 0; }));
    return ::testing::Test::HasFailure() ? 1 : 0;
}

}  // namespace

TEST(FramerLinkId, TheFarEndsLinkIdIsComparedFromTheSecondOn)
{
    EXPECT_EQ(test_in_child(run), 0);
}
