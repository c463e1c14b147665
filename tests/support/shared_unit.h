// Fixtures of tests on a running unit: the unit and its parameters given by the suite, the
// log written since the test began, sim-reg; and one started unit that the tests of a suite
// share where their cases do not disturb each other.
#pragma once

#include "support/test_support.h"
#include "support/unit_params.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

struct UnitFixture : ::testing::Test {
    TestUnit &unit;
    UnitParams &p;
    size_t log_mark = 0;  // the log's size when the test began

    UnitFixture(TestUnit &u, UnitParams &pp) : unit(u), p(pp) {}
    void SetUp() override { log_mark = unit.log().size(); }
    // The log written since the test began.
    std::string log() const
    {
        std::string all = unit.log();
        return log_mark < all.size() ? all.substr(log_mark) : "";
    }
    // The simulator's registers (sim/sim-reg on this unit): its output without the last line feed.
    std::string sim_reg(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = {test_build_dir() + "/sim/sim-reg", unit.root};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(test_run(argv, &out), 0) << out;
        return out.empty() ? out : out.substr(0, out.size() - 1);
    }
};

// A unit of the test's own, started by the test.
struct OwnUnit {
    TestUnit own_unit;
    UnitParams own_p;
    explicit OwnUnit(const char *tag) : own_unit(tag) {}
};

// One unit for the whole suite Suite (which derives from this with Base, a UnitFixture):
// started before its first test by Suite's start() (a fatal failure there fails every
// test), stopped after its last. Suite::TAG names its root. Each test puts back what it
// changed that the others rely on (Suite's TearDown) and looks only at what came after it
// began (log(), marks of its own).
template <class Suite, class Base>
struct SharedUnit : Base {
    static inline std::unique_ptr<TestUnit> shared_unit;
    static inline std::unique_ptr<UnitParams> shared_p;
    static inline bool started = false;

    SharedUnit() : Base(*shared_unit, *shared_p) {}
    static void SetUpTestSuite()
    {
        shared_unit = std::make_unique<TestUnit>(Suite::TAG);
        shared_p = std::make_unique<UnitParams>();
        struct Starter : Suite {
            void TestBody() override {}
        } starter;
        starter.start();
        started = !::testing::Test::HasFatalFailure();
    }
    static void TearDownTestSuite()
    {
        shared_p.reset();
        shared_unit.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(started);
        Base::SetUp();
    }
};
