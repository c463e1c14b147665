// The sim-reg tool run on this test program's unit root, as an operator runs it.
#pragma once

#include "support/test_support.h"
#include "util/unit_root.h"

#include <string>
#include <vector>

// Its output, or "exit N: " and the output when it failed.
inline std::string sim_reg(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {test_build_dir() + "/sim/sim-reg", unit_root()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int rc = test_run(argv, &out);
    return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
}
