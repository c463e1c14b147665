// Software management's versions-idu on a unit root of its own: 32 application packages
// installed in the root's package database (built here with rpmbuild) and 2,000 package
// files in the updates directory, beside a bare read and version sort of that directory
// (and the package database part of the command alone).
// Its own program: it starts the whole engine (DM_Init) with the module's parents as plain
// stand-in entities.
#include "bench_roots.h"
#include <benchmark/benchmark.h>

#include "MNG_Software/MNG_Software.h"
#include "MNG_Software/mng_software_internal.h"
#include "engine/vrex.h"
#include "support/radio_stand_ins.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int PACKAGES = 32;
constexpr int VERSIONS = 62;  // update files of each package: 1.1-1 .. 1.62-1
constexpr int OTHERS = 2000 - PACKAGES * VERSIONS;  // files of packages not in the content
const char UPDATES[] = "/usr/src/vlmr/updates";

ENTITY_ID software = 0;
std::string root;

std::string package(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "app%02d", i);
    return name;
}

int build(uint32_t)
{
    if (test_stand_in("management", "", 0, {}) <= 0)
        return -1;
    int services = test_stand_in("mng-services", "/management", 0, {});
    if (services <= 0 || MNG_SOFTWARE_create_entity() != 0)
        return -1;
    int id = MNG_SOFTWARE_create_instance(ENTITY_ID(services));
    if (id <= 0)
        return -1;
    software = ENTITY_ID(id);
    return 0;
}

int sh(const std::string &line)
{
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/bash", "bash", "-c", line.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void touch(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        std::abort();
    close(fd);
}

// The root: its application content, the update and downgrade files, the engine started in
// it, then the packages installed (the engine's start finds none, so it skips the kernel
// package check).
void start_engine()
{
    static bool started = [] {
        root = bench_program_root("sw-bench");
        if (root.empty())
            std::abort();
        for (const char *d : {"/tmp", "/var/log", "/var/db", "/var/lib/rpm", "/usr/local/etc", "/sim"})
            unit_mkdirs(unit_path(d));
        unit_mkdirs(unit_path(std::string(UPDATES) + "/downgrade"));
        std::string content = "<root>\n", recipe = "Name: t\nVersion: 1.0\nRelease: 1\nSummary: t\nLicense: none\n"
                                                 "BuildArch: noarch\n%description\nt\n";
        for (int i = 1; i <= PACKAGES; i++) {
            std::string p = package(i);
            content += "<application_content><package_name>" + p +
                       "</package_name><target_device>idu</target_device><target_function>app</target_function>"
                       "<get_running_version>#cold_restart</get_running_version></application_content>\n";
            recipe += "%package -n " + p + "\nSummary: " + p + "\n%description -n " + p + "\n" + p + "\n%files -n " + p +
                    "\n";
            for (int v = 1; v <= VERSIONS; v++)
                touch(unit_path(std::string(UPDATES) + "/" + p + "-1." + std::to_string(v) + "-1.v300e2.rpm"));
            touch(unit_path(std::string(UPDATES) + "/downgrade/" + p + "-0.9-1.v300e2.rpm"));
        }
        for (int i = 1; i <= OTHERS; i++)
            touch(unit_path(std::string(UPDATES) + "/extra" + std::to_string(i) + "-2.0-1.noarch.rpm"));
        FILE *f = std::fopen(unit_path("/usr/local/etc/application_content.xml").c_str(), "w");
        if (f == nullptr || std::fputs((content + "</root>\n").c_str(), f) < 0 || std::fclose(f) != 0)
            std::abort();
        f = std::fopen((root + "/sim/t.packages").c_str(), "w");
        if (f == nullptr || std::fputs(recipe.c_str(), f) < 0 || std::fclose(f) != 0)
            std::abort();
        if (DM_Init(build, 0) != 0 || software == 0 || MNG_SOFTWARE_get_version_count() != PACKAGES)
            std::abort();
        if (sh("set -e; cd " + root + "/sim; rpmbuild -bb --quiet --define \"_topdir $PWD/top\" t.packages; "
               "/usr/bin/rpm --root " + root + " --dbpath /var/lib/rpm -i --nosignature --nodigest top/RPMS/noarch/*.rpm "
               "2>/dev/null") != 0)
            std::abort();
        // A unit whose package database last changed a while ago: its versions are kept
        // between listings once the database files are two seconds old.
        sleep(3);
        return true;
    }();
    (void)started;
}

// One entry's columns as the command shows them: installed, upgrade and downgrade version.
bool entry_shows_versions(int entry)
{
    uint8_t rec[316] = {};
    if (DM_BufferGetByName(software, "application-version", entry, sizeof rec, rec, DO_DEF) != 0)
        return false;
    auto at = [&](size_t off) { return std::string(reinterpret_cast<const char *>(rec + off)); };
    return at(176) == "1.0-1" && at(255) == "1." + std::to_string(VERSIONS) + "-1" && at(285) == "0.9-1";
}

void BM_VersionsIdu32(benchmark::State &state)
{
    start_engine();
    if (!entry_shows_versions(1) || !entry_shows_versions(PACKAGES)) {
        state.SkipWithError("the versions table does not show the installed and update versions");
        return;
    }
    char name[] = "versions-idu";
    char *argv[] = {name, nullptr};
    for (auto _ : state)
        if (MNG_Software_VERSIONS_IDU(software, 1, argv) != 0) {
            state.SkipWithError("versions-idu failed");
            break;
        }
}

// The package database part alone, as the command reads it: the 32 packages' installed
// versions and install times in one scope (the database files compared once with the kept
// versions'). Read: the kept versions dropped first, so the database is opened and the 32
// packages looked up in it.
void BM_InstalledVersions32(benchmark::State &state)
{
    start_engine();
    for (auto _ : state) {
        if (state.range(0) != 0)
            rpmdb_forget();
        RpmdbReadScope held;
        for (int i = 1; i <= PACKAGES; i++) {
            char version[64], itime[32];
            if (find_rpmdb_package_info(package(i).c_str(), version, sizeof version, itime, sizeof itime) != 0) {
                state.SkipWithError("a package is not installed");
                return;
            }
        }
    }
}

// The updates directory listed and its names sorted by version, once.
void BM_RefReadSortUpdates(benchmark::State &state)
{
    start_engine();
    std::string path = unit_path(UPDATES);
    size_t names_read = 0;
    for (auto _ : state) {
        std::vector<std::string> names;
        DIR *d = opendir(path.c_str());
        for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;)
            names.push_back(e->d_name);
        if (d != nullptr)
            closedir(d);
        std::sort(names.begin(), names.end(),
                  [](const std::string &a, const std::string &b) { return strverscmp(a.c_str(), b.c_str()) < 0; });
        names_read = names.size();
        benchmark::DoNotOptimize(names.data());
    }
    state.counters["names"] = double(names_read);
}

}  // namespace

BENCHMARK(BM_VersionsIdu32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InstalledVersions32)->ArgName("read")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefReadSortUpdates)->Unit(benchmark::kMillisecond)->UseRealTime();
