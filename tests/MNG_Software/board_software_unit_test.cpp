// The software a simulated board leaves the factory with, as software management reads it:
// the version holder package and the set its content file names, installed in the root's own
// package database by sim/unit, and the kernel release the board reports against the
// installed kernel package.
#include "support/test_support.h"
#include "support/unit_params.h"
#include "support/words.h"

#include <gtest/gtest.h>
#include <string>

namespace {

const std::string SW = "/management/mng-services/mng-software/";

// The board as laid out: each package of the set with its running and installed version,
// the holder's version as the running one of the last cold start, the outdoor unit's package,
// and no kernel alarm while the kernel runs the installed release; a kernel of another release
// (the root's own account of it) raises the alarm.
TEST(BoardSoftware, VersionsReadAsOnABoard)
{
    struct Case {
        const char *release;  // written to the root's "/proc/sys/kernel/osrelease", or none
        bool alarm;
    };
    for (const Case &c : {Case{nullptr, false}, Case{"2.6.35-1", true}}) {
        SCOPED_TRACE(c.release ? c.release : "the board's release");
        TestUnit unit("boardsw");
        if (c.release != nullptr) {
            ASSERT_EQ(test_run({"mkdir", "-p", unit.root + "/proc/sys/kernel"}, nullptr), 0);
            test_write_file(unit.root + "/proc/sys/kernel/osrelease", std::string(c.release) + "\n");
        }
        ASSERT_EQ(unit.up(), 0);
        UnitParams p;
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.becomes(SW + "entity-state", "ready"));
        std::string alarm = p.get("/platform/idc-board/kernel-backup");
        EXPECT_EQ(alarm, c.alarm ? "raised" : "cleared");
        if (c.alarm)
            continue;
        EXPECT_EQ(p.get(SW + "version-package-name"), "idu-common");
        EXPECT_EQ(p.get(SW + "running-version-idu"), "1.3.65-1");
        EXPECT_EQ(p.get(SW + "common-version-idu"), "1.3.65-1");
        EXPECT_EQ(p.get(SW + "common-version-rfu"), "2.4-3");
        std::string out = unit.shell("cd " + SW + "\nversions-idu\n");
        EXPECT_NE(out.find("Package_Name         Target_Dev   Running_Version"), std::string::npos) << out;
        struct Row {
            const char *package, *version;
        };
        for (const Row &r : {Row{"idu-common", "1.3.65-1"}, Row{"qomd", "1.3.65-1"}, Row{"kernel", "2.6.33-7"}}) {
            size_t at = out.find(std::string("\n") + r.package + " ");
            ASSERT_NE(at, std::string::npos) << r.package << "\n" << out;
            std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
            // Running and installed.
            EXPECT_EQ(test_count(line, std::string(" ") + r.version + " "), 2u) << line;
            EXPECT_NE(line.find(" idu "), std::string::npos) << line;
        }
        EXPECT_EQ(out.find("No IDU application versions information available"), std::string::npos) << out;
    }
}

}  // namespace
