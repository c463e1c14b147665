// "pidof" read from /proc in this process: running the program means a fork of the whole
// daemon and a scan of /proc anyway, a dozen times per start of the switching daemons.
// Inside a unit root only the root's own processes count (started for it, or living in its
// network), so a unit never finds, signals or reports another unit's program or the
// machine's.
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
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string base_name(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file's bytes; what could be read when the process ends meanwhile. *unreadable (when
// given) is set when the file could not be opened for another reason than the process
// being gone (out of descriptors, say): then nothing is known of the process.
std::string read_all(const std::string &path, bool *unreadable = nullptr)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (unreadable != nullptr && errno != ENOENT && errno != ESRCH)
            *unreadable = true;
        return out;
    }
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
std::optional<std::string> root_of(const std::string &proc, bool *unreadable = nullptr)
{
    const std::string environ = read_all(proc + "/environ", unreadable), key = "QOMD_ROOT=";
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

// The first line of a file, "" when it cannot be read.
std::string first_line(const std::string &path)
{
    std::string text = read_all(path);
    return text.substr(0, text.find('\n'));
}

// The network namespace a process lives in ("net:[N]"), "" when it cannot be read.
std::string net_of(const std::string &proc)
{
    char buf[64];
    ssize_t n = readlink((proc + "/ns/net").c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// The network the unit's management daemons share: the namespace of a unit started in one
// of its own (its root's "sim/netns" names it), else the one the process of the root's
// "/var/run/unit-net.pid" holds for them, when that process is the root's. "" when there
// is none (outside a unit root too).
std::string unit_network()
{
    if (unit_root().empty())
        return {};
    std::string own = first_line(unit_path("/sim/netns"));
    if (!own.empty())
        return own;
    std::string holder = first_line(unit_path("/var/run/unit-net.pid"));
    char *end = nullptr;
    long pid = std::strtol(holder.c_str(), &end, 10);
    if (holder.empty() || *end != '\0' || pid <= 0)
        return {};
    std::string proc = "/proc/" + std::to_string(pid);
    std::optional<std::string> root = root_of(proc);
    return root && *root == unit_root() ? net_of(proc) : std::string();
}

// One process of /proc, its files read when first asked for and then kept: a scan that
// asks several questions of every process reads each file once.
class Proc {
public:
    Proc(long pid, std::string dir) : pid(pid), dir(std::move(dir)) {}
    const long pid;
    const std::string dir;
    // Set when a file of the process could not be opened though it may still run.
    bool unreadable = false;
    const std::string &cmdline()
    {
        if (!cmdline_)
            cmdline_ = read_all(dir + "/cmdline");
        return *cmdline_;
    }
    // The program's path as the kernel gives it (empty when unreadable).
    const std::string &exe()
    {
        if (!exe_) {
            char buf[PATH_MAX];
            ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
            exe_ = n > 0 ? std::string(buf, size_t(n)) : std::string();
        }
        return *exe_;
    }
    // The kernel's name of the process and its state letter; false when it is gone.
    bool stat(std::string *comm, char *state)
    {
        if (!stat_) {
            const std::string text = read_all(dir + "/stat", &unreadable);
            size_t open = text.find('('), close = text.rfind(')');
            stat_ok_ = open != std::string::npos && close != std::string::npos && close > open &&
                       close + 2 < text.size();
            stat_ = stat_ok_ ? text.substr(open + 1, close - open - 1) : std::string();
            state_ = stat_ok_ ? text[close + 2] : 0;
        }
        *comm = *stat_;
        *state = state_;
        return stat_ok_;
    }
    const std::optional<std::string> &root()
    {
        if (!root_read_) {
            root_ = root_of(dir, &unreadable);
            root_read_ = true;
        }
        return root_;
    }
    // Whether the process is the unit's: started for its root (its environment names it), or
    // living in the unit's network (a daemon there may have written its title over its
    // environment). network is unit_network().
    bool of_unit(const std::string &network)
    {
        if (root() && *root() == unit_root())
            return true;
        if (network.empty())
            return false;
        if (!net_)
            net_ = net_of(dir);
        return *net_ == network;
    }

private:
    std::optional<std::string> cmdline_, exe_, stat_, net_;
    bool stat_ok_ = false, root_read_ = false;
    char state_ = 0;
    std::optional<std::string> root_;
};

// Walks /proc once, handing every process to visit; false when /proc could not be read.
bool each_proc(const std::function<void(Proc &)> &visit)
{
    DIR *d = opendir("/proc");
    if (d == nullptr)
        return false;
    while (dirent *e = readdir(d)) {
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (pid > 0 && *end == '\0') {
            Proc p(pid, std::string("/proc/") + e->d_name);
            visit(p);
        }
    }
    closedir(d);
    return true;
}

// The ids highest first, separated by a space.
std::string pid_line(std::vector<long> pids)
{
    std::sort(pids.begin(), pids.end(), std::greater<long>());
    std::string out;
    for (long pid : pids)
        out += (out.empty() ? "" : " ") + std::to_string(pid);
    return out;
}

// The program's path without the mark of a file deleted since it started.
std::string live_exe_path(Proc &p)
{
    std::string path = p.exe();
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

// The kernel keeps this many characters of a process's name.
const size_t COMM_CHARS = 15;

// The path with its links resolved; the path itself when it cannot be.
std::string resolved(const std::string &path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

// One name asked for, as pidof takes it.
struct Wanted {
    std::string name, last;  // the name and its last component
    bool by_path = false;     // a name starting with '/': the program's path (real: links resolved)
    std::string real;
    std::string copy;  // in a unit root, the root's copy of the program (links resolved)
    explicit Wanted(const char *n) : name(n != nullptr ? n : ""), last(base_name(name)), real(name)
    {
        by_path = !name.empty() && name[0] == '/';
        if (by_path) {
            real = resolved(name);
            if (!unit_root().empty())
                copy = resolved(unit_path(name));
        }
    }
};

// Whether the process answers to the name as pidof takes a name without a leading '/': the
// first argument is the name, or the name's last component, or has the name as its last
// component; a process that rewrote its arguments (none, a space in the first, or a login
// shell's '-' with no second) also answers to its kernel name.
bool answers_to(Proc &p, const std::string &name, const std::string &last)
{
    const std::string &cmdline = p.cmdline();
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
    return rewritten && p.stat(&comm, &state) && comm == last;
}

// Whether pidof NAME lists the process (see proc_pidof); a name by path also matches the
// root's copy of the program.
bool pidof_lists(Proc &p, const Wanted &w)
{
    if (w.last.empty())
        return false;
    if (w.by_path) {
        std::string exe = live_exe_path(p);
        if (exe != w.real && (w.copy.empty() || exe != w.copy))
            return false;
    } else if (!answers_to(p, w.name, w.last)) {
        return false;
    }
    std::string comm;
    char state = 0;
    return p.stat(&comm, &state) && state != 'Z';
}

// Whether the unit's process has the name's last component as its program or first
// argument (the search when pidof found none of the unit's).
bool root_runs(Proc &p, const Wanted &w)
{
    if (p.pid == long(getpid()) || w.last.empty())
        return false;
    const std::string &cmdline = p.cmdline();
    std::string argv0 = base_name(cmdline.substr(0, cmdline.find('\0')));
    std::string exe_name = p.exe().empty() ? "" : base_name(p.exe());
    std::string comm;
    char state = 0;
    return (argv0 == w.last || exe_name == w.last) && p.stat(&comm, &state) && state != 'Z';
}

// What pidof found and what the unit's own search found, for each name, from one walk; in
// a unit root only its own processes are looked at.
struct Found {
    std::vector<long> pidof, of_root;
};
std::vector<Found> scan(const std::vector<Wanted> &wanted, bool in_root, bool *ok)
{
    std::vector<Found> found(wanted.size());
    const std::string network = in_root ? unit_network() : std::string();
    *ok = each_proc([&](Proc &p) {
        if (in_root && !p.of_unit(network))
            return;
        for (size_t i = 0; i < wanted.size(); i++) {
            if (pidof_lists(p, wanted[i]))
                found[i].pidof.push_back(p.pid);
            if (in_root && root_runs(p, wanted[i]))
                found[i].of_root.push_back(p.pid);
        }
    });
    return found;
}

}  // namespace

std::string proc_pidof(const char *name, bool *ok)
{
    return pid_line(scan({Wanted(name)}, false, ok)[0].pidof);
}

bool unit_owns_process(long pid, bool *unknown)
{
    if (unknown != nullptr)
        *unknown = false;
    if (unit_root().empty() || pid == long(getpid()))
        return true;
    if (pid <= 0)
        return false;
    Proc p(pid, "/proc/" + std::to_string(pid));
    std::string comm;
    char state = 0;
    bool owned = p.stat(&comm, &state) && p.of_unit(unit_network());
    if (!owned && unknown != nullptr)
        *unknown = p.unreadable;
    return owned;
}

std::vector<std::string> pidof_each(const std::vector<const char *> &names, bool *ok)
{
    std::vector<Wanted> wanted(names.begin(), names.end());
    bool in_root = !unit_root().empty();
    std::vector<Found> found = scan(wanted, in_root, ok);
    std::vector<std::string> lines;
    for (const Found &f : found)
        lines.push_back(pid_line(in_root && f.pidof.empty() ? f.of_root : f.pidof));
    return lines;
}
