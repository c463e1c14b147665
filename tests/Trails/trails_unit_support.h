// What the trails' unit suites share.
#pragma once

#include "support/test_support.h"
#include "support/unit_params.h"

#include <string>

// A stand-alone unit adds its default trails once its radio's VC count is known, shortly
// after it starts; the suites' cases start from an empty table.
inline void clear_default_trails(TestUnit &unit, UnitParams &)
{
    test_wait_for([&] { return unit.log().find("TRAILS_Notify: the default trails were") != std::string::npos; }, 20000);
    unit.shell("cd /interfaces/pdh/trails\ndel-all-trails\n");
}
