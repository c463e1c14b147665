// The software a simulated board leaves the factory with, as software management reads it:
// the version holder package and the set its content file names, installed in the root's own
// package database by sim/unit, and the kernel release the board reports against the
// installed kernel package.
#include "support/as_account.h"
#include "support/test_support.h"
#include "support/unit_params.h"
#include "support/unit_regs.h"
#include "support/words.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// The versions the unit keeps from one start to the next: each restart, warm or cold, reads
// the installed version as the running one until an installation without a cold restart,
// which the warm start that follows reports and the next cold start takes on; a cold start
// after a downgrade reports it.
TEST(BoardSoftware, RestartsKeepTheVersionOfTheLastColdStart)
{
    if (access("/usr/bin/rpmbuild", X_OK) != 0)
        GTEST_SKIP() << "rpmbuild missing";
    TestUnit unit("swrestart");
    // The holder package one release on, for the root's package database only (its files stay
    // those of the board's package).
    const std::string work = unit.root + "/../" + "swrestart-" + std::to_string(getpid());
    test_write_file(work + "/next.packages", "Name: idu-common\nVersion: 1.3.66\nRelease: 1\nSummary: s\n"
                                            "License: none\nBuildArch: noarch\n%description\ns\n%files\n");
    std::string out;
    ASSERT_EQ(test_run({"rpmbuild", "-bb", "--quiet", "--define", "_topdir " + work + "/top", work + "/next.packages"},
                       &out),
              0)
        << out;
    auto install = [&](const std::string &rpm) {
        std::string o;
        EXPECT_EQ(test_run({"/usr/bin/rpm", "--root", unit.root, "--dbpath", "/var/lib/rpm", "-U", "--oldpackage",
                            "--justdb", "--nodeps", "--noscripts", "--nosignature", rpm},
                           &o),
                  0)
            << o;
    };
    struct Step {
        const char *what;
        bool cold;
        const char *install;  // the package installed while the unit is down, or none
        const char *running, *installed;
        const char *line;  // what the start logs about the versions, or none
    };
    const std::string next = work + "/top/RPMS/noarch/idu-common-1.3.66-1.noarch.rpm",
                      board = test_build_dir() + "/sim/sim-board-software/RPMS/noarch/idu-common-1.3.65-1.noarch.rpm";
    const Step steps[] = {
        {"warm", false, nullptr, "1.3.65-1", "1.3.65-1", nullptr},
        {"cold", true, nullptr, "1.3.65-1", "1.3.65-1", nullptr},
        {"warm after an installation", false, next.c_str(), "1.3.65-1", "1.3.66-1",
         "idu-common Application Version changed without cold restart: cold restart version: 1.3.65-1, Latest "
         "version: 1.3.66-1"},
        {"cold after it", true, nullptr, "1.3.66-1", "1.3.66-1", nullptr},
        {"cold after a downgrade", true, board.c_str(), "1.3.65-1", "1.3.65-1",
         "Application version has been downgraded from 1.3.66-1 to 1.3.65-1"},
    };
    ASSERT_EQ(unit.up(), 0);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(test_wait_for([&] { return (test_fpga_reg(unit, "common", 10) & 0x3F) == 21; }));
        ASSERT_EQ(unit.down(), 0);
        if (s.install != nullptr)
            install(s.install);
        if (s.cold)
            test_set_fpga_reg(unit, "common", 10, 24);
        const size_t mark = unit.log().size();
        ASSERT_EQ(unit.up(), 0);
        UnitParams p;
        ASSERT_TRUE(p.connect(unit));
        ASSERT_TRUE(p.becomes(SW + "entity-state", "ready"));
        EXPECT_EQ(p.get(SW + "running-version-idu"), s.running);
        EXPECT_EQ(p.get(SW + "common-version-idu"), s.installed);
        const std::string log = unit.log().substr(mark);
        EXPECT_NE(log.find(s.cold ? "cold reset event" : "warm reset event"), std::string::npos) << log;
        for (const char *line : {"Application Version changed without cold restart", "has been downgraded"}) {
            if (s.line == nullptr || std::string(s.line).find(line) == std::string::npos) {
                EXPECT_EQ(log.find(line), std::string::npos) << log;
            }
        }
        if (s.line != nullptr) {
            EXPECT_NE(log.find(s.line), std::string::npos) << log;
        }
        // The listing's cold restart version is the running one.
        out = unit.shell("cd " + SW + "\nversions-idu --long\n");
        size_t at = out.find("\nidu-common ");
        ASSERT_NE(at, std::string::npos) << out;
        std::string row = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
        EXPECT_EQ(test_count(row, std::string(" ") + s.running + " "), s.running == std::string(s.installed) ? 3u : 2u)
            << row;
    }
    unit.down();
    test_remove_tree(work);
}

}  // namespace

namespace {

// The version control scripts drop their board lists in the unit's tmp, which every account
// may write. An account in no unit group keeps making the lists' folders its own and planting
// links, at the lists' names, to a file only root may read, while downloads run one after the
// other: the file stays as it was, the folders are root's, and every download passes its gate
// on the list the script gave.
TEST(VersionFiles, NoAccountRedirectsTheBoardListsWhileDownloadsRun)
{
    TestUnit unit("verfiles");
    ASSERT_EQ(unit.up(), 0);
    UnitParams p;
    ASSERT_TRUE(p.connect(unit));
    ASSERT_TRUE(p.becomes(SW + "entity-state", "ready"));
    const std::string list = unit.path("/sim/board-list.xml"), victim = unit.path("/etc/qomd/victim");
    test_write_file(list, "<?xml version=\"1.0\"?>\n<software_installation_management>\n<supported><board_type>" +
                              p.get("/platform/inventory/board-type") + "</board_type><board_sub_type>" +
                              p.get("/platform/inventory/board-sub-type") +
                              "</board_sub_type></supported>\n</software_installation_management>\n");
    const std::string server = test_make_dir("verserver");
    test_write_file(unit.path("/sim/software"), "server " + server + "\nmanagement-file " + list + "\n");
    test_write_file(victim, "root's own\n");
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    ASSERT_EQ(chmod(unit.root.c_str(), 0755), 0);

    std::atomic<bool> stop{false};
    std::thread intruder([&] {
        test_as_account(4711, 4711, [&] {
            const std::string tmp = unit.path("/tmp");
            while (!stop) {
                for (const char *dir : {"/usr", "/usr/local", "/usr/local/etc"})
                    mkdir((tmp + dir).c_str(), 0777);
                for (const char *name : {"software_installation_management.xml", "software_installation_control.xml"}) {
                    std::string at = tmp + "/usr/local/etc/" + name;
                    unlink(at.c_str());
                    (void)symlink(victim.c_str(), at.c_str());
                }
            }
            return std::string();
        });
    });
    int passed = 0;
    for (int i = 0; i < 15; i++) {
        unit.shell("cd " + SW + "\ndownload\n");
        passed += p.get(SW + "download-status") != "failed" ? 1 : 0;
    }
    stop = true;
    intruder.join();
    EXPECT_EQ(test_read_file(victim), "root's own\n");
    EXPECT_EQ(passed, 15) << test_read_file(unit.path("/tmp/download.log")) << unit.log();
    for (const char *dir : {"/tmp/usr", "/tmp/usr/local", "/tmp/usr/local/etc"}) {
        struct stat st {};
        ASSERT_EQ(lstat(unit.path(dir).c_str(), &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
        EXPECT_EQ(st.st_uid, 0u) << dir;
        EXPECT_EQ(st.st_mode & 022, 0u) << dir;
    }
    test_remove_tree(server);
}

}  // namespace
