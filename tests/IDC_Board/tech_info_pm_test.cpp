// "print-all-pm" on a unit of its own, soon after its start while no PM interval has
// closed yet (the intervals follow the clock, so a unit that ran longer could have closed
// one); beside it the utilities' help and argument rules (golden transcript).
#include "tech_info_shell.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

using namespace tech_info;

// The unit first: the shell holds on to it.
struct OwnUnit {
    TestUnit own{"techinfo-term"};
};

struct TechInfoPm : ::testing::Test, OwnUnit, TechInfoShell {
    TechInfoPm() : TechInfoShell(own) {}
    void SetUp() override
    {
        ASSERT_EQ(unit.up(), 0);
        ASSERT_TRUE(ready());
    }
};

}  // namespace

TEST_F(TechInfoPm, PrintAllPmAndTheUtilitiesRules)
{
    // PM parameters with no closed interval yet: one line each, for the current interval.
    std::string out;
    ASSERT_EQ(exec("", "print-all-pm", &out), 0);
    for (const char *name : {"cpu-utilization-pm-utilization", "mem-utilization-pm-utilization"}) {
        std::string head = std::string("diagnostics/") + name + "=";
        size_t at = out.find(head);
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.find(head, at + 1), std::string::npos) << out;
        EXPECT_EQ(out.find("\n\n"), std::string::npos) << out;
    }
    // Names that would reach the client's shell as more than one word are refused.
    EXPECT_EQ(exec("", "unit-info-xml-table \"alarms;touch x\" .xml", &out), -1);
    EXPECT_EQ(access(unit.path("/x").c_str(), F_OK), -1);

    test_check_golden("tech-info-utility",
                      unit.shell("echo a b\necho a \"\"\necho \"\" b\necho --help\ncd platform/idc-board\n"
                                 "cli-script --help\ncli-script execute --help\ncreate-csr-file --help\n"
                                 "create-csr-file-non-interactive --help\nshow-csr-file --help\n"
                                 "show-csr-file-readable --help\nprint-all-pm --help\n"
                                 "unit-info-xml-table a\n"));
    test_check_golden("tech-info-utility-errors",
                      unit.shell("cd platform/idc-board\nunit-info-xml-table a .xml\n") +
                          unit.shell("cd platform/idc-board\ncli-script\n"));
}
