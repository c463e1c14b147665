// A protected pair of real units (sim/pair, time scale 0.1 unless the suite sets another; stand-alone or, with xc, in
// slots 1 and 2 of a shelf) shared by the steps of one test suite, and what those steps ask
// of it: a script on a unit's shell (in the mate-idu instance), a value of that instance, a
// command on the protection channel, a register of a unit's FPGAs.
#pragma once

#include "Bridge/switch_test.h"
#include "support/test_support.h"

#include <cstdlib>
#include <gtest/gtest.h>

struct MatePairSuite : testing::Test {
    static inline std::string dir;
    // A suite whose steps wait out long engine periods may run its pair faster.
    static inline std::string scale = "0.1";
    static std::vector<std::string> env() { return {"QOMD_BUILD_DIR=" + test_build_dir(), "QOMD_TIME_SCALE=" + scale}; }
    static void pair_up(const char *name, bool xc = false)
    {
        dir = test_make_dir(name);
        std::string out;
        std::vector<std::string> argv = {test_source_dir() + "/sim/pair", "up", dir};
        if (xc)
            argv.push_back("--xc");
        ASSERT_EQ(test_run(argv, &out, env()), 0) << out;
    }
    static void TearDownTestSuite()
    {
        std::string out;
        test_run({test_source_dir() + "/sim/pair", "down", dir}, &out, env());
        test_remove_tree(dir);
    }
    static std::string root(char unit) { return dir + "/" + unit; }
    // answers: what the script's confirmation questions read.
    static std::string shell(char unit, const std::string &lines, const std::string &answers = "")
    {
        std::string file = root(unit) + "/script.cli", out;
        test_write_file(file, "cd /platform/mate-idu\n" + lines);
        test_run({test_build_dir() + "/src/vrexsh", "-l", "-s", file}, &out, {"QOMD_ROOT=" + root(unit), "TZ=UTC"},
                 answers);
        return out;
    }
    static bool has(char unit, const char *name, const char *value)
    {
        return shell(unit, std::string("get ") + name + "\n").find("get " + std::string(name) + "\n" + value + "\n") !=
               std::string::npos;
    }
    static int reg(char unit, std::vector<std::string> args, std::string *out)
    {
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-reg", root(unit)};
        argv.insert(argv.end(), args.begin(), args.end());
        return test_run(argv, out);
    }
    static std::string channel(const std::string &line)
    {
        return test_sim_ask(root('a') + "/sim/prot-pair.ctl", line, false);
    }
};
