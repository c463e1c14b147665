// The protection module's record for an engine of a test's own that has a "platform/mate-idu"
// stand-in but not the module: the unit's protection mode reads undecided
// (MATE_IDU_is_mode_determined() 0) from install until decide, as on a protected unit whose
// module has not settled its role yet.
#pragma once

#include <cstdint>

// Adds the "platform/mate-idu" stand-in (protection disabled, mode active) in a tree builder:
// 0, or -1.
int mate_mode_stand_in_build();
// Before DM_Init: the module's record, its mode not decided.
void mate_mode_stand_in_install();
// The module decides the mode.
void mate_mode_stand_in_decide();
