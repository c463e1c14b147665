// The shared engine of the traffic manager's benchmarks (etm_bench_engine.h).
#include "etm_bench_engine.h"

#include "bench_roots.h"
#include "Enhanced_TM/Enhanced_TM.h"
#include "Inventory/Inventory.h"

#include "engine/persist.h"
#include "hw/hw_api_common.h"
#include "support/radio_stand_ins.h"
#include "util/bytes.h"
#include "util/unit_root.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// The inventory of an R3+ board (type 7, sub-type 5).
void write_inventory()
{
    unit_mkdirs(unit_path("/var/db/nvram"));
    for (const char *file : {INVENTORY_HW_FILE, INVENTORY_PRODUCTION_FILE}) {
        PR_STORE *db = PR_Open(file, "w");
        if (db == nullptr)
            std::abort();
        // Only the hardware file receives the two values; the production file is created and
        // closed without records.
        if (std::strcmp(file, INVENTORY_HW_FILE) == 0)
            for (const auto &[name, value] : {std::pair<const char *, uint32_t>{"board-type", 7}, {"board-sub-type", 5}}) {
                uint8_t data[4];
                // Stored big-endian, so board type 7 becomes the bytes 00 00 00 07.
                be_put32(data, value);
                PR_Write(db, name, data, 4);
            }
        PR_Close(db);
    }
}

// DM_Init's callback takes only a number, so the program's own builder reaches build() through
// this variable. It must be set before DM_Init runs.
int (*extra_entities)() = nullptr;

int build(uint32_t)
{
    if (INVENTORY_create_entity() != 0)
        return -1;
    int platform = test_stand_in("platform", "", 0, {});
    int inventory = platform > 0 ? INVENTORY_create_instance(ENTITY_ID(platform)) : -1;
    // An answer of 1 confirms that the module sees the sub-type 5 from write_inventory(), which is
    // above 4; otherwise the build stops here.
    if (inventory <= 0 || DM_EntityInit(ENTITY_ID(inventory)) != 0 || INVENTORY_IsBoardSubTypeAbove4() != 1)
        return -1;
    // Index 8 is part of the path by which etm_bench_engine() later finds the instance, so the two
    // must change together.
    int port = test_stand_in("eth-port", "", 8, {{"qos-egress-shaper", 0}, {"qos-scheduling-scheme", 1}});
    // The traffic manager's command table ends with two commands of the radio's type.
    if (port <= 0 || test_stand_in_type("radio", {}) != 0 || ENHANCED_TM_create_entity() != 0 ||
        ENHANCED_TM_create_instance(ENTITY_ID(port)) <= 0)
        return -1;
    return extra_entities != nullptr ? extra_entities() : 0;
}

}  // namespace

ENTITY_ID etm_bench_engine(const char *root_name, int (*extra)())
{
    // The static's initialiser runs on the first call only, so a later call's root name and extra
    // builder are ignored.
    static ENTITY_ID id = [root_name, extra] {
        extra_entities = extra;
        if (bench_program_root(root_name).empty())
            std::abort();
        setenv("QOMD_TIME_SCALE", "0.01", 1);
        unit_mkdirs(unit_path("/tmp"));
        unit_mkdirs(unit_path("/var/log"));
        // Must precede DM_Init, whose build() checks the board sub-type.
        write_inventory();
        if (HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_TM_LUT) != 0 || HW_API_COMMON_init_fpga_dev_id(FPGA_DEV_ID_TM_P) != 0 ||
            DM_Init(build, 0) != 0)
            std::abort();
        ENTITY_ID found = 0;
        if (DM_EntityFind("/eth-port[8]/enhanced-tm", &found) != 0)
            std::abort();
        // The previous level is not restored, so privilege 4 stays in force after the return.
        DM_SetPrivilege(4);
        return found;
    }();
    return id;
}

