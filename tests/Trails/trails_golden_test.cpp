// The trail commands as an operator meets them in the shell (golden transcript): a new
// stand-alone unit with four E1/T1 ports starts with its four default trails, which are
// listed, shown, edited, reserved and deleted, refused as typed wrong, and made again.
#include "support/test_support.h"
#include "support/unit_params.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(TrailsGolden, TheTrailCommandsInTheShell)
{
    TestUnit unit("trails-golden");
    unit.board(test_board({{"num-of-tdm-interfaces", "4"}}));
    ASSERT_EQ(unit.up({"QOMD_TIME_SCALE=0.1"}), 0);
    UnitParams p;
    ASSERT_TRUE(p.connect(unit));
    // The default trails are made one after another once the radio's frame is known.
    ASSERT_TRUE(p.becomes("/interfaces/pdh/trails/trail.record-state[4]", "valid", 60000));
    // The shell stops a script at a refused command: each refusal runs on its own.
    auto shell = [&](const std::string &lines) { return unit.shell("cd /interfaces/pdh/trails\n" + lines); };
    std::string transcript = shell("script-all-trails\n"
                                   "show-all-trails\n"
                                   "show-trail-by-src 0 line 3\n"
                                   "show-all-local-trails\n"
                                   "edit-trail TRAIL1 \"first port\"\n"
                                   "act-trail-by-id TRAIL2 reserved\n"
                                   "show-trail-by-id TRAIL2\n");
    for (const char *refused : {"add-trail TRAIL1 again high operational unprotected 0 line 4 0 radio 5",
                                "add-trail a b high operational unprotected 0 line 1 0 radio",
                                "add-trail a b high operational unprotected 0 line 5 0 radio 1 0",
                                "add-trail a b high operational unprotected 0 line 5 0 chain 1",
                                "add-trail a b high operational unprotected 0 line 4 0 radio 5",
                                "edit-trail TRAIL1", "del-trail-by-id nosuch", "show-trail-by-id nosuch"})
        transcript += shell(std::string(refused) + "\n");
    transcript += shell("del-trail-by-src 0 line 3\n"
                        "del-trail-by-id TRAIL4\n"
                        "show-all-trails\n"
                        "del-all-trails\n"
                        "script-all-trails\n"
                        "add-def-trails --help\n"
                        "add-def-trails\n"
                        "script-all-trails\n"
                        "add-trail --help\n"
                        "act-all-trails --help\n"
                        "add-multi-trails\n"
                        "add-test-trails --help\n"
                        "script-all-trails --help\n");
    // The SNCP and trail PM commands: their help, a trail's intervals not there yet (the
    // second quarter back: the first may close while the test runs, as the unit's quarters
    // follow the wall clock), and their refusals of an unprotected trail and of wrong values.
    transcript += shell("show-all-trail-pms --help\n"
                        "show-trail-pms-by-id --help\n"
                        "show-trail-pms-by-id TRAIL1 2 4\n"
                        "show-all-trail-pms 1\n"
                        "protected-trail-force-active-by-id --help\n"
                        "protected-trail-force-active --help\n"
                        "protected-trail-switch-reset-by-id --help\n"
                        "protected-trail-switch-reset --help\n"
                        "protected-trail-switch-reset\n");
    for (const char *refused : {"show-all-trail-pms 97 0", "show-all-trail-pms 0 31", "show-trail-pms-by-id nosuch",
                                "protected-trail-force-active-by-id TRAIL1 secondary",
                                "protected-trail-force-active-by-id TRAIL1", "protected-trail-force-active sideways",
                                "protected-trail-switch-reset-by-id TRAIL1"})
        transcript += shell(std::string(refused) + "\n");
    test_check_golden("trails", transcript);
}

}  // namespace
