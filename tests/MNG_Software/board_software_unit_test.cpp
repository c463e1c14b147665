// The software a simulated board leaves the factory with, as software management reads it:
// the version holder package and the set its content file names, installed in the root's own
// package database by sim/unit, and the kernel release the board reports against the
// installed kernel package.
#include "support/as_account.h"
#include "support/test_support.h"
#include "support/unit_params.h"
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
    EXPECT_EQ(passed, 15) << test_read_file(unit.path("/tmp/download.log"));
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
