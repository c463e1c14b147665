// The bridge in an engine of its own for the benchmarks: a unit root with the switching
// daemons (sim-switchd under their names) and the shipped texts, the engine started with the
// bridge, its eight ports and stand-ins of the mate unit and the networking settings, and its
// start's own configuration done. The engine's own tick is slowed so that only the benchmark
// drives the bridge.
#pragma once

#include "engine/vrex.h"

#include <cstddef>
#include <string>
#include <vector>

// The switching daemons' start configuration ("/etc/ZebOS.conf" of the root): takes effect
// only when given before the first bridge_bench_started().
void bridge_bench_switch_config(const std::string &text);
// Started once a program; false when the engine or the bridge did not come up.
bool bridge_bench_started();
const std::string &bridge_bench_root();
// "/interfaces/ethernet/bridge/eth-port[1..8]".
const std::vector<ENTITY_ID> &bridge_bench_ports();
// Requests the daemons have answered so far (lines of the simulator's request log).
size_t bridge_bench_switch_requests();
