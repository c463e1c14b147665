// Every input kept in the keep-alive fuzz corpus (seeds and inputs that once crashed) goes
// through the real pwc entity without harm: run by the fuzz program itself, whose harness
// drives the entity on its own engine.
#include "support/test_support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(PwcKeepAliveFuzzCases, EveryKeptInputPassesTheRealEntity)
{
    std::string program = test_build_dir() + "/fuzz/pwc_keep_alive_fuzz";
    if (access(program.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no libFuzzer in this build";
    std::string corpus = test_source_dir() + "/fuzz/corpus/pwc_keep_alive_fuzz";
    std::vector<std::string> argv = {program};
    DIR *d = opendir(corpus.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            argv.push_back(corpus + "/" + e->d_name);
    closedir(d);
    ASSERT_GT(argv.size(), 1u);
    std::string out;
    // A root of its own (QOMD_ROOT empty), and the leaks the checker cannot judge not taken.
    std::vector<std::string> env = {"QOMD_ROOT=",
                                    "LSAN_OPTIONS=suppressions=" + test_source_dir() + "/fuzz/lsan.supp:print_suppressions=0"};
    EXPECT_EQ(test_run(argv, &out, env), 0) << out;
}
