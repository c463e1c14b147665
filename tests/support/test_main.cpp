// Every test program runs in a unit root of its own, made before any engine code reads
// QOMD_ROOT, so tests never touch the machine's own files and run in parallel. The units
// the tests start copy their new roots from one prepared root of the build (sim/unit says how).
#include "support/test_support.h"
#include "support/test_reaper.h"
#include "util/unit_root.h"

#include <cstdlib>
#include <fcntl.h>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An engine in the test program that opens an engineering port listens on a loopback
// address of its own root, as every simulated unit does: on all addresses it would reach
// the machine and take the port from units of tests running beside it. Its access word is
// the one a unit ships with.
void own_engineering_address(const std::string &root)
{
    std::string dir = root + "/etc/qomd";
    mkdir((root + "/etc").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    size_t h = std::hash<std::string>{}(root);
    std::string text = "address 127." + std::to_string(h >> 16 & 255) + "." + std::to_string(h >> 8 & 255) + "." +
                       std::to_string((h & 254) | 2) + "\naccess-word WQZB\n";
    int fd = open((dir + "/engineering-ports").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (write(fd, text.data(), text.size()) != ssize_t(text.size()))
        unlink((dir + "/engineering-ports").c_str());
    close(fd);
}

// The standard printer, except that the tests of a suite whose set-up failed are printed as
// failed, not skipped: ctest counts a program that prints "[  SKIPPED ]" as skipped whatever
// its exit status, so a unit that never started would pass the run.
class SetUpFailurePrinter : public testing::EmptyTestEventListener {
public:
    explicit SetUpFailurePrinter(testing::TestEventListener *standard) : standard_(standard) {}

    void OnTestProgramStart(const testing::UnitTest &u) override { standard_->OnTestProgramStart(u); }
    void OnTestIterationStart(const testing::UnitTest &u, int i) override { standard_->OnTestIterationStart(u, i); }
    void OnEnvironmentsSetUpStart(const testing::UnitTest &u) override { standard_->OnEnvironmentsSetUpStart(u); }
    void OnEnvironmentsSetUpEnd(const testing::UnitTest &u) override { standard_->OnEnvironmentsSetUpEnd(u); }
    void OnTestSuiteStart(const testing::TestSuite &s) override { standard_->OnTestSuiteStart(s); }
    void OnTestStart(const testing::TestInfo &t) override { standard_->OnTestStart(t); }
    void OnTestPartResult(const testing::TestPartResult &r) override { standard_->OnTestPartResult(r); }
    void OnTestEnd(const testing::TestInfo &t) override
    {
        const testing::TestSuite *suite = testing::UnitTest::GetInstance()->current_test_suite();
        if (t.result()->Skipped() && suite != nullptr && suite->ad_hoc_test_result().Failed()) {
            std::string name = std::string(t.test_suite_name()) + "." + t.name();
            std::printf("[  FAILED  ] %s (the set-up of its suite failed)\n", name.c_str());
            std::fflush(stdout);
            not_run_.push_back(name);
            return;
        }
        standard_->OnTestEnd(t);
    }
    void OnTestSuiteEnd(const testing::TestSuite &s) override { standard_->OnTestSuiteEnd(s); }
    void OnEnvironmentsTearDownStart(const testing::UnitTest &u) override { standard_->OnEnvironmentsTearDownStart(u); }
    void OnEnvironmentsTearDownEnd(const testing::UnitTest &u) override { standard_->OnEnvironmentsTearDownEnd(u); }
    void OnTestIterationEnd(const testing::UnitTest &u, int i) override
    {
        if (not_run_.empty()) {
            standard_->OnTestIterationEnd(u, i);
            return;
        }
        // The standard summary would list these tests as skipped: the failures alone.
        std::printf("[==========] %d tests from %d test suites ran.\n", u.test_to_run_count(), u.test_suite_to_run_count());
        for (int s = 0; s < u.total_test_suite_count(); s++) {
            const testing::TestSuite *suite = u.GetTestSuite(s);
            for (int t = 0; t < suite->total_test_count(); t++) {
                const testing::TestInfo *info = suite->GetTestInfo(t);
                if (info->result()->Failed())
                    std::printf("[  FAILED  ] %s.%s\n", suite->name(), info->name());
            }
        }
        for (const std::string &name : not_run_)
            std::printf("[  FAILED  ] %s (not run: the set-up of its suite failed)\n", name.c_str());
        std::fflush(stdout);
    }
    void OnTestProgramEnd(const testing::UnitTest &u) override { standard_->OnTestProgramEnd(u); }

private:
    std::unique_ptr<testing::TestEventListener> standard_;
    std::vector<std::string> not_run_;
};

}  // namespace

int main(int argc, char **argv)
{
    const char *root = std::getenv("QOMD_ROOT");
    test_start_reaper();
    if (root == nullptr || *root == '\0') {
        std::string own = test_make_dir("qomd-test");
        if (own.empty())
            return 2;
        setenv("QOMD_ROOT", own.c_str(), 1);
        own_engineering_address(own);
    }
    setenv("QOMD_ROOT_TEMPLATE", (test_build_dir() + "/unit-template").c_str(), 0);
    // The units a test starts run none of the management daemons (SNMP agent, SSH and web
    // servers, trap sender) unless the test lists them in the root's sim/agents: each costs a
    // unit's start time, and most tests drive the engine alone.
    setenv("QOMD_AGENTS", "", 0);
    testing::InitGoogleTest(&argc, argv);
    testing::TestEventListeners &listeners = testing::UnitTest::GetInstance()->listeners();
    if (testing::TestEventListener *standard = listeners.default_result_printer()) {
        listeners.Release(standard);
        listeners.Append(new SetUpFailurePrinter(standard));
    }
    int rc = RUN_ALL_TESTS();
    unit_mq_unlink_all(unit_root());
    if (root == nullptr || *root == '\0')
        test_remove_tree(std::getenv("QOMD_ROOT"));
    return rc;
}
