// Software management on one real unit, case after case as a user meets it: the settings
// files behind the server parameters, the versions table and the update versions, download
// with its gate and statuses, installation with rpm on the unit's own package database
// (packages built here and signed with a key made for the run; an unsigned one is refused),
// the parallel-install refusal, timed installation and its abort, the listings and the
// status cleanup. The last case installs for real and the unit resets itself.
#include "support/test_support.h"
#include "support/unit_params.h"

#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string SW = "/management/mng-services/mng-software/";

bool have(const char *program) { return access(program, X_OK) == 0; }

struct Sw : ::testing::Test {
    static TestUnit *unit;
    static UnitParams *p;
    static std::string work;  // package builds, the signing key and the update server
    static std::string skip;

    static int sh(const std::string &line, std::string *out = nullptr)
    {
        std::string ignored;
        return test_run({"/bin/bash", "-c", line}, out ? out : &ignored, {"GNUPGHOME=" + work + "/gnupg"});
    }

    static std::string pkg(const std::string &file) { return work + "/pkgs/" + file; }

    // The run's signing key (made here, never kept) and the packages abc and xyz at 1.0 and
    // 1.1, each of one file; all signed but xyz 1.1.
    static int make_packages()
    {
        std::string recipe = "Name: t\nVersion: @VER@\nRelease: 1\nSummary: t\nLicense: none\nBuildArch: noarch\n"
                           "%description\nt\n";
        for (const char *n : {"abc", "xyz"})
            recipe += std::string("%package -n ") + n + "\nSummary: " + n + "\n%description -n " + n + "\n" + n +
                    "\n%files -n " + n + "\n/usr/share/" + n + "/version\n";
        recipe += "%install\nfor n in abc xyz; do mkdir -p %{buildroot}/usr/share/$n; echo V > "
                "%{buildroot}/usr/share/$n/version; done\n";
        test_write_file(work + "/t.packages.in", recipe);
        return sh("set -e; cd " + work + "; mkdir -p gnupg server pkgs; chmod 700 gnupg\n"
                  "gpg -q --batch --pinentry-mode loopback --passphrase '' --quick-gen-key 'qomd test <test@unit>' "
                  "ed25519 sign never 2>/dev/null\n"
                  "gpg --export -a 'qomd test' > key.asc\n"
                  "for v in 1.0 1.1; do sed \"s/@VER@/$v/g\" t.packages.in > t.packages; "
                  "rpmbuild -bb --quiet --define \"_topdir $PWD/top\" t.packages; done\n"
                  "mv top/RPMS/noarch/*.rpm pkgs/\n"
                  "rpmsign --addsign --define '_gpg_name qomd test' --define '__gpg /usr/bin/gpg' "
                  "pkgs/abc-1.0-1.noarch.rpm pkgs/abc-1.1-1.noarch.rpm pkgs/xyz-1.0-1.noarch.rpm </dev/null >/dev/null");
    }

    static void SetUpTestSuite()
    {
        if (!have("/usr/bin/rpmbuild") || !have("/usr/bin/rpmsign") || !have("/usr/bin/gpg")) {
            skip = "rpmbuild, rpmsign or gpg missing";
            return;
        }
        unit = new TestUnit("mngsw");
        work = unit->root + "/../" + "mngsw-work-" + std::to_string(getpid());
        ASSERT_EQ(sh("mkdir -p " + work), 0);
        // The packages are made while the unit starts.
        auto made = std::async(std::launch::async, make_packages);
        // The application content: abc is the version holder; 33 records, of which 32 are kept.
        std::string content = "<root>\n";
        for (int i = 1; i <= 33; i++)
            content += "<application_content><package_name>" + std::string(i == 1 ? "abc" : "p" + std::to_string(i)) +
                       "</package_name><target_device>idu</target_device><target_function>app</target_function>"
                       "<get_running_version>#cold_restart</get_running_version></application_content>\n";
        ASSERT_EQ(sh("mkdir -p " + unit->path("/usr/local/etc") + " " + unit->path("/sim")), 0);
        test_write_file(unit->path("/usr/local/etc/application_content.xml"), content + "</root>\n");
        test_write_file(unit->path("/sim/software"), "server " + work + "/server\n");
        ASSERT_EQ(unit->up({"QOMD_TIME_SCALE=0.05"}), 0);
        p = new UnitParams;
        ASSERT_TRUE(p->connect(*unit));
        if (made.get() != 0) {
            skip = "test packages could not be made";
            return;
        }
        // The unit's key and its installed packages.
        std::string rpm = unit->path("/bin/rpm");
        ASSERT_EQ(sh(rpm + " --import " + work + "/key.asc"), 0);
        ASSERT_EQ(sh(rpm + " -i " + pkg("abc-1.0-1.noarch.rpm") + " " + pkg("xyz-1.0-1.noarch.rpm")), 0);
    }
    static void TearDownTestSuite()
    {
        delete p;
        if (unit != nullptr)
            unit->down();
        if (!work.empty()) {
            sh("gpgconf --kill all");
            test_remove_tree(work);
        }
        delete unit;
        unit = nullptr;
    }
    void SetUp() override
    {
        if (!skip.empty())
            GTEST_SKIP() << skip;
        ASSERT_NE(unit, nullptr);
    }

    void settings();
    void versions();
    void download();
    void refusals();
    void timed();
    void listings();
    void uninstall();
    void install();

    // A script of the entity's commands; every installation it asks to confirm is confirmed.
    std::string cli(const std::string &lines)
    {
        std::string yes;
        for (size_t at = lines.find('\n'); at != std::string::npos; at = lines.find('\n', at + 1))
            yes += "yes\n";
        return unit->shell("cd " + SW + "\n" + lines, nullptr, yes);
    }
    std::string file(const char *path) { return test_read_file(unit->path(path)); }
    // The event log's records as stored: each holds its text.
    std::string events() { return file("/var/log/event.log"); }
    static size_t count(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
    std::string installed(const char *name)
    {
        std::string out;
        sh(unit->path("/bin/rpm") + " -q --qf '%{VERSION}' " + name + " 2>/dev/null", &out);
        return out;
    }
    void updates(const std::string &files)
    {
        sh("rm -f " + unit->path("/usr/src/vlmr/updates") + "/*.rpm");
        if (!files.empty()) {
            ASSERT_EQ(sh("cp " + files + " " + unit->path("/usr/src/vlmr/updates/")), 0);
        }
    }
};

TestUnit *Sw::unit = nullptr;
UnitParams *Sw::p = nullptr;
std::string Sw::work;
std::string Sw::skip;

// The server settings live in the private autoupdate files.
void Sw::settings()
{
    // The board's kernel package is the release its kernel reports: no alarm at start.
    EXPECT_TRUE(p->becomes(SW + "entity-state", "ready"));
    std::string alarms = unit->shell("cd /management/mng-services/alarm-service/alarm-current\nshow\n");
    EXPECT_EQ(alarms.find("Kernel backup"), std::string::npos) << alarms;

    const char *dld = "/etc/autoupdate.d/autoupdate.dld";
    test_write_file(unit->path(dld), "# shipped\nUser=quendolin");
    ASSERT_TRUE(p->set(SW + "server-url", "ftp://10.0.0.1/updates/", 3));
    EXPECT_EQ(file(dld), "# shipped\nUser=quendolin\nURL=ftp://10.0.0.1/updates/");
    ASSERT_TRUE(p->set(SW + "server-url", "sftp://10.0.0.2/u/", 3));
    EXPECT_EQ(file(dld), "# shipped\nUser=quendolin\nURL=sftp://10.0.0.2/u/");
    EXPECT_EQ(p->get(SW + "server-url"), "sftp://10.0.0.2/u/");

    // The password: in the file for the tools, masked everywhere else.
    ASSERT_TRUE(p->set(SW + "server-password", "Se1cret", 5));
    EXPECT_EQ(file(dld), "# shipped\nUser=quendolin\nURL=sftp://10.0.0.2/u/\nPass=Se1cret");
    EXPECT_EQ(p->get(SW + "server-password", 5), "********");
    EXPECT_EQ(unit->log().find("Se1cret"), std::string::npos);
    struct stat st = {};
    ASSERT_EQ(stat(unit->path(dld).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A value that would add a line of its own is refused; the file stays.
    EXPECT_FALSE(p->set(SW + "server-login", "x\nPass=evil", 3));
    EXPECT_EQ(file(dld), "# shipped\nUser=quendolin\nURL=sftp://10.0.0.2/u/\nPass=Se1cret");
    ASSERT_TRUE(p->set(SW + "proxy-user", "puser", 5));
    EXPECT_NE(file("/etc/autoupdate.d/autoupdate.conf").find("\nLWPProxyUser=puser"), std::string::npos);

    // The command parameter: 0 does nothing, 10 is refused, a read gives 0.
    EXPECT_FALSE(p->set(SW + "command", "10", 5));
    EXPECT_TRUE(p->set(SW + "command", "0", 5));
    EXPECT_EQ(p->get(SW + "command", 5), "0");
}

// The versions table keeps 32 entries and the newest update and downgrade versions, as
// the directories hold them when the command runs.
void Sw::versions()
{
    for (const char *f : {"abc-1.2-3.v300e2.rpm", "abc-1.10-1.v300e2.rpm", "abcd-2.0-1.noarch.rpm"})
        test_write_file(unit->path("/usr/src/vlmr/updates/") + f, "not a package\n");
    std::string out = cli("versions-idu\n");
    EXPECT_EQ(count(out, "idu          "), 32u) << out;
    size_t abc = out.find("\nabc  ");
    ASSERT_NE(abc, std::string::npos) << out;
    std::string line = out.substr(abc + 1, out.find('\n', abc + 1) - abc - 1);
    EXPECT_NE(line.find(" 1.0-1 "), std::string::npos) << line;   // installed
    EXPECT_NE(line.find(" 1.10-1 "), std::string::npos) << line;  // upgrade, not abcd's 2.0-1
    EXPECT_EQ(line.find("2.0-1"), std::string::npos) << line;
    EXPECT_EQ(p->get(SW + "version-package-name", 0), "abc");

    // Files that came after one listing show in the next.
    const std::string newer = unit->path("/usr/src/vlmr/updates/abc-1.11-1.v300e2.rpm"),
                      older = unit->path("/usr/src/vlmr/updates/downgrade/abc-0.9-2.noarch.rpm");
    test_write_file(newer, "not a package\n");
    test_write_file(older, "not a package\n");
    out = cli("versions-idu\n");
    abc = out.find("\nabc  ");
    ASSERT_NE(abc, std::string::npos) << out;
    line = out.substr(abc + 1, out.find('\n', abc + 1) - abc - 1);
    EXPECT_NE(line.find(" 1.11-1 "), std::string::npos) << line;
    EXPECT_NE(line.find(" 0.9-2"), std::string::npos) << line;
    unlink(older.c_str());
    updates("");

    // The installed versions one listing kept (its database files last changed a while
    // ago: made older here) give way to what rpm installs or erases next.
    auto installed_column = [&] {
        std::string listing = cli("versions-idu\n");
        size_t at = listing.find("\nabc  ");
        std::string column = at == std::string::npos ? listing : listing.substr(at + 66, 30);
        return column.substr(0, column.find(' '));
    };
    std::string rpm = unit->path("/bin/rpm");
    for (const auto &change : {std::make_pair("1.0-1", "-U " + pkg("abc-1.1-1.noarch.rpm")),
                               std::make_pair("1.1-1", "-U --oldpackage " + pkg("abc-1.0-1.noarch.rpm"))}) {
        ASSERT_EQ(sh("touch -m -d '-1 min' " + unit->path("/var/lib/rpm") + "/*"), 0);
        EXPECT_EQ(installed_column(), change.first);
        ASSERT_EQ(sh(rpm + " " + change.second), 0) << change.second;
        EXPECT_EQ(installed_column(), change.first == std::string("1.0-1") ? "1.1-1" : "1.0-1");
    }
}

// Download: its gate, statuses and events.
void Sw::download()
{
    // Version management on and no list for this board: refused, with the code's text; the
    // session is told each status and how the download ended.
    std::string out = cli("download\n");
    EXPECT_NE(file("/tmp/download.log").find("not allowed for this board"), std::string::npos);
    EXPECT_EQ(p->get(SW + "download-status", 0), "failed");
    EXPECT_NE(out.find("download-status: in-progress\ndownload-status: failed\ndownload failed: refused before it "
                       "ran (the reason is in /tmp/download.log).\n"),
              std::string::npos)
        << out;

    ASSERT_TRUE(p->set(SW + "version-management-admin", "disable", 5));
    ASSERT_EQ(sh("cp " + pkg("xyz-1.1-1.noarch.rpm") + " " + work + "/server/"), 0);
    out = cli("download &\n");
    EXPECT_NE(out.find("Executing download in background -- please check relevant status...\n"), std::string::npos)
        << out;
    ASSERT_TRUE(p->becomes(SW + "download-status", "succeeded"));
    EXPECT_TRUE(test_wait_for([&] { return events().find("Software download succeeded") != std::string::npos; }));
    EXPECT_TRUE(test_read_file(unit->path("/usr/src/vlmr/updates/xyz-1.1-1.noarch.rpm")).size() > 0);

    // In the foreground: what the tool fetches as it goes, each status, the closing line.
    ASSERT_EQ(sh("cp " + pkg("abc-1.1-1.noarch.rpm") + " " + work + "/server/"), 0);
    out = cli("download\n");
    for (const char *line : {"Locating SW package(s) for download...\n", "download-status: in-progress\n",
                             "Retrieving abc-1.1-1.noarch.rpm\n", "download-status: succeeded\n",
                             "download ended: new package files downloaded.\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_LT(out.find("in-progress"), out.find("Retrieving"));
    EXPECT_LT(out.find("Retrieving"), out.find("status: succeeded"));

    // Nothing new on the server: ready, and no further event.
    out = cli("download\n");
    EXPECT_EQ(p->get(SW + "download-status", 0), "ready");
    EXPECT_NE(out.find("download-status: ready\ndownload ended: no new package file.\n"), std::string::npos) << out;
    EXPECT_EQ(count(events(), "Software download succeeded"), 2u);
    updates("");
    ASSERT_EQ(sh("rm -f " + work + "/server/abc-1.1-1.noarch.rpm"), 0);
}

// An unsigned package is refused; a second installation meanwhile is too.
void Sw::refusals()
{
    updates(pkg("xyz-1.1-1.noarch.rpm"));
    std::string refused = cli("upgrade\n");
    EXPECT_EQ(p->get(SW + "install-status", 0), "failed");
    EXPECT_NE(refused.find("install-status: failed\nupgrade failed: exit code "), std::string::npos) << refused;
    EXPECT_EQ(installed("xyz"), "1.0");
    EXPECT_TRUE(test_wait_for([&] { return events().find("Software installation failed") != std::string::npos; }));

    test_write_file(unit->path("/sim/software"), "server " + work + "/server\ndelay autoupd 1\n");
    std::string out = cli("upgrade &\nupgrade\n");
    EXPECT_NE(out.find("mng-software: another install process runs already. Please check install-status and try "
                       "later.\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(p->becomes(SW + "install-status", "failed"));
    test_write_file(unit->path("/sim/software"), "server " + work + "/server\n");
    // The journal holds nothing once an installation completed.
    EXPECT_EQ(file("/var/lib/qomd/install_recovery.journal"), "");
}

// A timed upgrade starts after its countdown, or is aborted.
void Sw::timed()
{
    updates("");
    // Aborted: half an hour (90 s of this unit's time), so a loaded machine aborts it in time.
    ASSERT_TRUE(p->set(SW + "installation-timer", "30", 3));
    cli("timer-upgrade\n");
    int left = std::atoi(p->get(SW + "time-to-install", 0).c_str());
    EXPECT_TRUE(left > 0 && left <= 1800) << left;
    EXPECT_FALSE(p->set(SW + "installation-timer", "2", 3));          // pending: kept
    std::string out = cli("abort-timer\n");
    EXPECT_NE(out.find("Aborting timed upgrade in slot 1. \n"), std::string::npos) << out;
    EXPECT_EQ(p->get(SW + "time-to-install", 0), "0");
    // The event service writes its log after the notification of the abort.
    std::string ev;
    EXPECT_TRUE(test_wait_for([&] {
        ev = events();
        return ev.find("upgrade cancelled, ") != std::string::npos;
    })) << ev;
    EXPECT_NE(ev.find("upgrade started, 1800 seconds left"), std::string::npos) << ev;

    // Run: one minute, 60 ticks.
    ASSERT_TRUE(p->set(SW + "installation-timer", "1", 3));
    size_t runs = count(file("/var/log/software_tools.log"), "autoupd --hash");
    cli("timer-upgrade\n");
    EXPECT_TRUE(test_wait_for(
        [&] { return count(file("/var/log/software_tools.log"), "autoupd --hash") == runs + 1; }, 60000));
    EXPECT_EQ(p->get(SW + "time-to-install", 0), "0");
    EXPECT_TRUE(p->becomes(SW + "install-status", "ready"));
}

// The listings in their order, and the status cleanup.
void Sw::listings()
{
    std::string out = cli("show-packages all\n");
    const char *const headings[] = {"packages intended for update", "packages intended for downgrade",
                                    "repacked packages intended for rollback", "installed packages:",
                                    "packages ready for download from remote server:"};
    size_t at = 0;
    for (const char *h : headings) {
        size_t next = out.find(h, at);
        ASSERT_NE(next, std::string::npos) << h << "\n" << out;
        at = next;
    }
    EXPECT_NE(out.find("abc-1.0-1"), std::string::npos) << out;
    EXPECT_EQ(cli("show-packages\n").find("==="), std::string::npos);
    out = cli("cleanup --status\n");
    EXPECT_NE(out.find("You can now try download or install command again"), std::string::npos);
    EXPECT_EQ(p->get(SW + "install-status", 0), "ready");
    EXPECT_EQ(p->get(SW + "download-status", 0), "ready");
    // A package name is a plain word: nothing else reaches rpm.
    out = cli("package-uninstall ../etc/passwd\n");
    EXPECT_NE(out.find("invalid package name"), std::string::npos) << out;
    // rpm stays on the unit's root and database, and checks signatures.
    for (const char *refused : {"rpm --root / -qa\n", "rpm -qa --dbpath=/var/lib/rpm\n", "rpm -i --nosignature x\n",
                                "rpm --eval %(id)\n", "rpm -r / -qa\n"}) {
        out = cli(refused);
        EXPECT_NE(out.find("is not allowed"), std::string::npos) << out;
    }
    EXPECT_NE(cli("rpm -q abc\n").find("abc-1.0-1"), std::string::npos);
}

// An uninstalled package is kept for the rollback, which installs it again (the rollback
// itself runs here through the unit's rpm, as the command would: the command resets the
// unit, which the installation below still needs); package-install.
void Sw::uninstall()
{
    std::string out = cli("package-uninstall xyz\n");
    EXPECT_NE(installed("xyz").find("is not installed"), std::string::npos) << out;
    EXPECT_EQ(p->get(SW + "install-status", 0), "succeeded") << out;
    EXPECT_EQ(access(unit->path("/var/spool/repackage/xyz-1.0-1.noarch.rpm").c_str(), F_OK), 0) << out;
    out = cli("show-packages rollback\n");
    EXPECT_NE(out.find("xyz-1.0-1.noarch.rpm"), std::string::npos) << out;
    // The rollback target: the transaction of the version holder, abc.
    out = cli("rollback --test\n");
    EXPECT_NE(out.find("abc-1.0-1"), std::string::npos) << out;
    std::string rpm = unit->path("/bin/rpm"), tid, date;
    ASSERT_EQ(sh(rpm + " -q --qf '%{INSTALLTID}' abc", &tid), 0);
    ASSERT_EQ(sh("date -d @" + tid + " '+%a, %d %b %Y %H:%M:%S %z'", &date), 0);
    date = date.substr(0, date.find('\n'));
    ASSERT_EQ(sh(rpm + " -Uvh --excludedocs --rollback '" + date + "' >/dev/null 2>&1"), 0) << date;
    EXPECT_EQ(installed("xyz"), "1.0");
    EXPECT_NE(access(unit->path("/var/spool/repackage/xyz-1.0-1.noarch.rpm").c_str(), F_OK), 0);
    // Nothing was erased since then: a second rollback changes nothing.
    ASSERT_EQ(sh(rpm + " -Uvh --excludedocs --rollback '" + date + "' >/dev/null 2>&1"), 0);
    EXPECT_EQ(installed("abc"), "1.0");
    EXPECT_EQ(installed("xyz"), "1.0");

    // package-install installs what is not installed yet and leaves the newer version of an
    // installed package to the upgrade.
    cli("package-uninstall xyz\n");
    updates(pkg("xyz-1.0-1.noarch.rpm") + " " + pkg("abc-1.1-1.noarch.rpm"));
    out = cli("package-install\n");
    EXPECT_EQ(installed("xyz"), "1.0") << out;
    EXPECT_EQ(installed("abc"), "1.0") << out;
    EXPECT_EQ(p->get(SW + "install-status", 0), "succeeded") << out;
    EXPECT_NE(file("/var/log/software_tools.log").find("autoins --hash --noget\n"), std::string::npos);
}

// A signed newer package installs, then the unit resets.
void Sw::install()
{
    updates(pkg("abc-1.1-1.noarch.rpm"));
    std::string out = cli("upgrade\n");
    EXPECT_EQ(installed("abc"), "1.1") << out;
    EXPECT_NE(out.find("upgrade ended: packages changed, the unit restarts.\n"), std::string::npos) << out;
    EXPECT_TRUE(test_wait_for([&] { return file("/var/log/machine_commands").find("sys_reboot") != std::string::npos; }));
    EXPECT_NE(file("/var/log/software_tools.log").find("qomd_rpm.cleanup 1"), std::string::npos);
    EXPECT_NE(file("/var/log/event.log").find("Software installation succeeded"), std::string::npos);
}

// One unit for all the steps, in this order; the last installs and the unit resets.
TEST_F(Sw, OneUnitFromSettingsToInstallation)
{
    {
        SCOPED_TRACE("settings");
        settings();
    }
    ASSERT_FALSE(HasFatalFailure());
    {
        SCOPED_TRACE("versions");
        versions();
    }
    ASSERT_FALSE(HasFatalFailure());
    {
        SCOPED_TRACE("download");
        download();
    }
    ASSERT_FALSE(HasFatalFailure());
    {
        SCOPED_TRACE("refusals");
        refusals();
    }
    ASSERT_FALSE(HasFatalFailure());
    {
        SCOPED_TRACE("timed");
        timed();
    }
    ASSERT_FALSE(HasFatalFailure());
    {
        SCOPED_TRACE("listings");
        listings();
    }
    ASSERT_FALSE(HasFatalFailure());
    {
        SCOPED_TRACE("uninstall");
        uninstall();
    }
    ASSERT_FALSE(HasFatalFailure());
    {
        SCOPED_TRACE("install");
        install();
    }
    ASSERT_FALSE(HasFatalFailure());
}

}  // namespace
