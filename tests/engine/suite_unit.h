// A unit started once for all the cases of a fixture: start() in SetUpTestSuite, stop() in
// TearDownTestSuite; a case's SetUp asserts `started`. And a unit of a case's own, for a
// fixture to derive from before its helpers that take the unit.
#pragma once

#include "support/test_support.h"

#include <cstdlib>
#include <utility>
#include <vector>

struct SuiteUnit {
    TestUnit *unit = nullptr;
    bool started = false;
    std::vector<const char *> names;

    // The environment entries are set in this program too, so the shells the cases run see
    // them as the unit does; stop() removes them again.
    void start(const char *tag, const std::vector<std::pair<const char *, const char *>> &env = {})
    {
        for (const auto &[name, value] : env) {
            setenv(name, value, 1);
            names.push_back(name);
        }
        unit = new TestUnit(tag);
        started = unit->up() == 0;
    }
    void stop()
    {
        delete unit;
        unit = nullptr;
        started = false;
        for (const char *name : names)
            unsetenv(name);
        names.clear();
    }
};

struct CaseUnit {
    TestUnit own;
    explicit CaseUnit(const char *tag) : own(tag) {}
};
