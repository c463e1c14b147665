// "pidof" read from /proc in this process: running the program means a fork of the whole
// daemon and a scan of /proc anyway, a dozen times per start of the switching daemons.
// Inside a unit root only the processes started for that root (their environment names it
// as QOMD_ROOT) count, so a unit never finds, or kills, another unit's program.
#include "util/unit_root.h"
#include "util/unit_pidof.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <climits>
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

// The ids (highest first, separated by a space) of the processes in /proc that keep
// accepts; *ok is false when /proc could not be read.
std::string pid_line(const std::function<bool(long pid, const std::string &proc)> &keep, bool *ok)
{
    *ok = false;
    DIR *d = opendir("/proc");
    if (d == nullptr)
        return {};
    *ok = true;
    std::vector<long> pids;
    while (dirent *e = readdir(d)) {
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (pid > 0 && *end == '\0' && keep(pid, std::string("/proc/") + e->d_name))
            pids.push_back(pid);
    }
    closedir(d);
    std::sort(pids.begin(), pids.end(), std::greater<long>());
    std::string out;
    for (long pid : pids)
        out += (out.empty() ? "" : " ") + std::to_string(pid);
    return out;
}

// The processes of this root whose program or first argument has the name's last component.
std::string scan_root(const char *name)
{
    const std::string want = base_name(name);
    bool ok = false;
    return pid_line(
        [&](long pid, const std::string &proc) {
            if (pid == long(getpid()))
                return false;
            std::string cmdline = read_all(proc + "/cmdline");
            char exe[4096];
            ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
            std::string exe_name = n > 0 ? base_name(std::string(exe, size_t(n))) : "";
            std::string argv0 = base_name(cmdline.substr(0, cmdline.find('\0')));
            return (argv0 == want || exe_name == want) && root_of(proc) == unit_root();
        },
        &ok);
}

// The program's path as the kernel gives it, without the mark of a file deleted since.
std::string exe_path(const std::string &proc)
{
    char buf[PATH_MAX];
    ssize_t n = readlink((proc + "/exe").c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    std::string path(buf, size_t(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

// The kernel's name of the process and its state letter; false when it is gone.
bool stat_of(const std::string &proc, std::string *comm, char *state)
{
    const std::string stat = read_all(proc + "/stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat.size())
        return false;
    *comm = stat.substr(open + 1, close - open - 1);
    *state = stat[close + 2];
    return true;
}

// The kernel keeps this many characters of a process's name.
const size_t COMM_CHARS = 15;

// Whether the process answers to the name as pidof takes a name without a leading '/': the
// first argument is the name, or the name's last component, or has the name as its last
// component; a process that rewrote its arguments (none, a space in the first, or a login
// shell's '-' with no second) also answers to its kernel name.
bool answers_to(const std::string &proc, const std::string &name, const std::string &last)
{
    const std::string cmdline = read_all(proc + "/cmdline");
    size_t end0 = cmdline.find('\0');
    bool has_argv0 = !cmdline.empty();
    std::string argv0 = has_argv0 ? cmdline.substr(0, end0) : "";
    bool has_argv1 = end0 != std::string::npos && end0 + 1 < cmdline.size();
    if (has_argv0 && (argv0 == name || (last != name && argv0 == last) || base_name(argv0) == name))
        return true;
    if (last.size() > COMM_CHARS)
        return false;
    bool rewritten = !has_argv0 || argv0.empty() || argv0.find(' ') != std::string::npos ||
                     (argv0[0] == '-' && !has_argv1);
    std::string comm;
    char state = 0;
    return rewritten && stat_of(proc, &comm, &state) && comm == last;
}

}  // namespace

std::string proc_pidof(const char *name, bool *ok)
{
    const std::string want = name != nullptr ? name : "", last = base_name(want);
    bool by_path = !want.empty() && want[0] == '/';
    std::string real = want;
    if (by_path) {
        char buf[PATH_MAX];
        if (realpath(want.c_str(), buf) != nullptr)
            real = buf;
    }
    return pid_line(
        [&](long, const std::string &proc) {
            if (last.empty() || (by_path ? exe_path(proc) != real : !answers_to(proc, want, last)))
                return false;
            std::string comm;
            char state = 0;
            return stat_of(proc, &comm, &state) && state != 'Z';
        },
        ok);
}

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
