// The software upload beside the unit's own software management (a stand-in with its
// installation status) on an engine of its own in a child process: an installation in
// progress refuses the upload with error 3010; one that ended lets it go on.
#include "RFU/RFU.h"

#include "engine/command.h"
#include "engine/vrex.h"
#include "support/radio_stand_ins.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace {

const char *const ACTION = "internal-sw-download-action";

int build(uint32_t)
{
    if (RFU_SW_UPLOAD_create_entity() != 0 || test_stand_in("management", "", 0, {}) <= 0 ||
        test_stand_in("mng-services", "/management", 0, {}) <= 0 ||
        test_stand_in("mng-software", "/management/mng-services", 0, {{"install-status", 1}}) <= 0 ||
        test_stand_in("radio", "", 0, {}) <= 0 || test_stand_in("rfu", "/radio", 0, {}) <= 0)
        return -1;
    ENTITY_ID rfu = 0;
    return DM_EntityFind("/radio/rfu", &rfu) == 0 && RFU_SW_UPLOAD_create_instance(rfu) > 0 ? 0 : -1;
}

int run()
{
    if (DM_Init(build, 0) != 0)
        return 10;
    ENTITY_ID id = 0;
    if (DM_EntityFind("/radio/rfu/rfu-sw-upload", &id) != 0)
        return 11;
    size_t mark = test_unit_log_mark();
    DM_ErrnoGet();
    EXPECT_EQ(CMD_ExecCommand(id, ACTION, ACTION), -1);
    EXPECT_EQ(DM_ErrnoGet(), 3010);
    EXPECT_NE(test_unit_log_since(mark).find("Failed to initiate RFU_SW_UPLAOD: MNG_SW UPGRADE/DOWNGRADE is in progress"),
              std::string::npos);
    uint32_t status = 9;
    EXPECT_EQ(DM_IntGet("/radio/rfu/rfu-sw-upload/internal-download-status", &status, DO_DEF), 0);
    EXPECT_EQ(status, 0u);

    // Ready, succeeded or failed: no installation runs, the upload goes on (here to the
    // outdoor unit's image, which this engine does not have).
    for (uint32_t ended : {0u, 2u, 3u}) {
        EXPECT_EQ(DM_IntSet("/management/mng-services/mng-software/install-status", ended, DO_DEF), 0);
        DM_ErrnoGet();
        mark = test_unit_log_mark();
        EXPECT_EQ(CMD_ExecCommand(id, ACTION, ACTION), -1);
        EXPECT_NE(DM_ErrnoGet(), 3010) << ended;
        EXPECT_EQ(test_unit_log_since(mark).find("MNG_SW UPGRADE/DOWNGRADE"), std::string::npos) << ended;
    }
    return ::testing::Test::HasFailure() ? 1 : 0;
}

}  // namespace

TEST(RfuUploadRefusal, AnInstallationInProgressRefusesTheSoftwareUpload) { EXPECT_EQ(test_in_child(run), 0); }
