// qomd_bench runs its engine and its simulated board in a unit root of its own, set before any
// benchmark runs (whatever their order): in the machine's own root the engine's lines would go
// to the machine's syslog and its stores to the machine's /var/db.
#include "bench_roots.h"

namespace {

const std::string &program_root = bench_program_root("bench");

}  // namespace
