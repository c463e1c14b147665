// The engine of the traffic manager's benchmarks: an R3+ board's inventory (type 7,
// sub-type 5), a stand-in radio port and the "enhanced-tm" instance under it, in a unit root
// of the program's own, at a hundredth of real time.
#pragma once

#include "engine/vrex.h"

// Starts the engine once (the later calls return the same instance); `extra`, when given,
// adds entities of the program's own to the tree builder. The "enhanced-tm" instance's id;
// aborts the program when the engine cannot start.
ENTITY_ID etm_bench_engine(const char *root_name, int (*extra)() = nullptr);
