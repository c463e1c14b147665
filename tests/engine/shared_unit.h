// A unit started once for all the cases of a fixture: start() in SetUpTestSuite, stop() in
// TearDownTestSuite; a case's SetUp asserts `started`.
#pragma once

#include "support/test_support.h"

struct SharedUnit {
    TestUnit *unit = nullptr;
    bool started = false;

    void start(const char *tag)
    {
        unit = new TestUnit(tag);
        started = unit->up() == 0;
    }
    void stop()
    {
        delete unit;
        unit = nullptr;
        started = false;
    }
};
