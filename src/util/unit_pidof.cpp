// "pidof" inside a unit root: only the processes started for that root (their environment
// names it as QOMD_ROOT), so a unit never finds, or kills, another unit's program.
#include "util/unit_root.h"
#include "util/unit_pidof.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string base_name(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file's bytes; what could be read when the process ends meanwhile.
std::string read_all(const std::string &path)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, size_t(n));
    }
    close(fd);
    return out;
}

// The unit root a process's environment names, none when it names none.
std::optional<std::string> root_of(const std::string &proc)
{
    const std::string environ = read_all(proc + "/environ"), key = "QOMD_ROOT=";
    for (size_t at = 0; at < environ.size();) {
        size_t end = environ.find('\0', at);
        if (end == std::string::npos)
            end = environ.size();
        if (environ.compare(at, key.size(), key) == 0)
            return environ.substr(at + key.size(), end - at - key.size());
        at = end + 1;
    }
    return std::nullopt;
}

// The processes of this root whose program or first argument has the name's last component.
std::string scan_root(const char *name)
{
    const std::string want = base_name(name);
    std::vector<long> pids;
    DIR *d = opendir("/proc");
    if (d == nullptr)
        return {};
    while (dirent *e = readdir(d)) {
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == long(getpid()))
            continue;
        std::string proc = std::string("/proc/") + e->d_name;
        std::string cmdline = read_all(proc + "/cmdline");
        char exe[4096];
        ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
        std::string exe_name = n > 0 ? base_name(std::string(exe, size_t(n))) : "";
        std::string argv0 = base_name(cmdline.substr(0, cmdline.find('\0')));
        if ((argv0 != want && exe_name != want) || root_of(proc) != unit_root())
            continue;
        pids.push_back(pid);
    }
    closedir(d);
    std::sort(pids.begin(), pids.end(), std::greater<long>());
    std::string out;
    for (long pid : pids)
        out += (out.empty() ? "" : " ") + std::to_string(pid);
    return out;
}

}  // namespace

std::string unit_root_pidof(const char *name, const std::string &pidof_line)
{
    std::istringstream words(pidof_line);
    std::string pid, out;
    while (words >> pid) {
        std::optional<std::string> root = root_of("/proc/" + pid);
        if (root && *root != unit_root())
            continue;
        out += (out.empty() ? "" : " ") + pid;
    }
    return out.empty() ? scan_root(name) : out;
}
