// The utilities of "/management/mng-services" on a real unit: the user's own shell runs
// them, alone with their usage, and with every argument the user typed kept one argument
// whatever shell syntax it holds.
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct MngServicesUnit : ::testing::Test {
    static TestUnit *unit;
    static void SetUpTestSuite()
    {
        unit = new TestUnit("mngsvc");
        ASSERT_EQ(unit->up(), 0);
    }
    static void TearDownTestSuite()
    {
        delete unit;
        unit = nullptr;
    }
    // Typed at the shell's prompt: a script ignores the lines the daemon asks the shell to run.
    std::string run(const std::string &line)
    {
        std::string out;
        test_run({test_build_dir() + "/src/vrexsh", "-l"}, &out, {"QOMD_ROOT=" + unit->root, "TZ=UTC"},
                 "cd /management/mng-services\n" + line + "\nexit\n");
        return out;
    }
};
TestUnit *MngServicesUnit::unit = nullptr;

TEST_F(MngServicesUnit, PingAloneShowsItsUsage)
{
    std::string out = run("ping");
    EXPECT_NE(out.find("Usage"), std::string::npos) << out;
    EXPECT_NE(out.find("ping [options] <destination>"), std::string::npos) << out;
}

TEST_F(MngServicesUnit, PingArgumentsReachPingAsTheUserTypedThem)
{
    std::string out = run("ping -c 1 127.0.0.1");
    EXPECT_NE(out.find("1 packets transmitted, 1 received"), std::string::npos) << out;
}

TEST_F(MngServicesUnit, ShellSyntaxInAnArgumentStaysPartOfThatArgument)
{
    // Each would run "id" if the shell read the argument as it reaches the daemon (the CLI
    // takes quotes and backslashes itself first).
    struct Case {
        const char *typed, *argument;
    } cases[] = {
        {"1;id", "1;id"}, {"1$(id)", "1$(id)"}, {"1`id`", "1`id`"}, {"1|id", "1|id"},
        {"1&&id", "1&&id"}, {"\"1';id;'\"", "1';id;'"}, {"1\\';id", "1\\';id"},
    };
    for (const Case &c : cases) {
        std::string out = run(std::string("ping -c ") + c.typed + " 127.0.0.1");
        EXPECT_EQ(out.find("uid="), std::string::npos) << c.typed << "\n" << out;
        EXPECT_NE(out.find(std::string("invalid argument: '") + c.argument + "'"), std::string::npos)
            << c.typed << "\n" << out;
    }
}

}  // namespace
