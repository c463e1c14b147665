// What the inventory's own files share: the state its Init fixes.
#pragma once

#include "engine/engine.h"
#include "engine/persist.h"

#include <cstdint>

typedef uint32_t ENTITY_ID;

// Written by the instance's Init before any other module asks (the tree builder runs it
// first of all), read without a lock afterwards; only the compute touches the working hours' clock.
struct InventoryState {
    ENTITY_ID id = 0;
    PR_STORE *hw_db = nullptr;          // open until the process ends
    PR_STORE *production_db = nullptr;  // kept open for the write-back
    uint32_t board_type = 0;
    uint32_t board_sub_type = 0;
    DM_HourClock working;
};
extern InventoryState inventory_state;
