// Interface programs run for real, or recorded with the aliases they would leave.
#include "util/net_cmd.h"

#include "util/log.h"
#include "util/unit_root.h"
#include "util/util_linux.h"

#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Also the list of what may run: NET_run turns null into -1 before anything is run or recorded.
const char *program_path(const char *name)
{
    if (std::strcmp(name, "ifconfig") == 0)
        return "/sbin/ifconfig";
    if (std::strcmp(name, "route") == 0)
        return "/sbin/route";
    if (std::strcmp(name, "arping") == 0)
        return "/usr/sbin/arping";
    if (std::strcmp(name, "hostname") == 0)
        return "/bin/hostname";
    return nullptr;
}

std::string aliases_file() { return unit_path("/sim/net/aliases"); }

std::vector<std::string> read_aliases()
{
    std::vector<std::string> lines;
    std::ifstream in(aliases_file());
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Renames a finished side file over the list, so a reader that opens it meanwhile sees the old or
// the new list, not half of one. The side file's name is fixed, so two writers must not run at
// once; track_alias holds its mutex around the call.
void write_aliases(const std::vector<std::string> &lines)
{
    unit_mkdirs(unit_path("/sim/net"));
    std::string tmp = aliases_file() + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const std::string &l : lines)
            out << l << '\n';
    }
    std::rename(tmp.c_str(), aliases_file().c_str());
}

// "ifconfig NAME:N ADDRESS ..." adds or replaces the alias, "ifconfig NAME:N down" drops it.
void track_alias(const char *const argv[])
{
    // A name without a colon is an interface, not an alias, and leaves the list as it is.
    if (std::strcmp(argv[0], "ifconfig") != 0 || argv[1] == nullptr || std::strchr(argv[1], ':') == nullptr ||
        argv[2] == nullptr)
        return;
    std::string name = argv[1];
    // Threads of the unit change different aliases at once: one change of the file at a time.
    static std::mutex file_mutex;
    std::lock_guard<std::mutex> g(file_mutex);
    std::vector<std::string> lines, kept;
    // The blank belongs to the comparison: without it a change of "eth1:7" would also drop the
    // line of "eth1:71". The old line goes for a new address as well as for "down", so a name
    // keeps at most one line.
    for (const std::string &l : read_aliases())
        if (l.compare(0, name.size() + 1, name + " ") != 0)
            kept.push_back(l);
    if (std::strcmp(argv[2], "down") != 0)
        kept.push_back(name + " " + argv[2]);
    write_aliases(kept);
}

std::string hw_file(const char *ifname) { return unit_path(std::string("/sim/net/hw-") + ifname); }

// "ifconfig NAME hw ether XX:XX:XX:XX:XX:XX" leaves the address for a later read.
void track_hw_address(const char *const argv[])
{
    // The null tests run from left to right and stop at the end of a short argv, so nothing behind
    // its terminator is read. A slash is refused because the interface name becomes part of a file
    // name.
    if (std::strcmp(argv[0], "ifconfig") != 0 || argv[1] == nullptr || argv[2] == nullptr || argv[3] == nullptr ||
        argv[4] == nullptr || std::strcmp(argv[2], "hw") != 0 || std::strcmp(argv[3], "ether") != 0 ||
        std::strchr(argv[1], '/') != nullptr)
        return;
    unit_mkdirs(unit_path("/sim/net"));
    std::ofstream(hw_file(argv[1]), std::ios::trunc) << argv[4] << '\n';
}

}  // namespace

int NET_get_hw_address(const char *ifname, uint8_t mac[6])
{
    // IFNAMSIZ counts the closing zero, so a name of that length is already too long. This bound
    // also keeps the copy into ifr_name below inside its array.
    if (ifname == nullptr || mac == nullptr || std::strlen(ifname) >= IFNAMSIZ || std::strchr(ifname, '/') != nullptr)
        return -1;
    if (!NET_is_real()) {
        unsigned b[6] = {};
        std::string text;
        std::ifstream in(hw_file(ifname));
        if (std::getline(in, text) &&
            std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6) {
            for (int i = 0; i < 6; i++)
                mac[i] = uint8_t(b[i]);
            return 0;
        }
        // No usable recorded address: build one that differs between units with different own
        // addresses. An own value of 0x7F000307 gives 02:00:7f:00:03:07; the 0x02 marks the
        // address as locally administered.
        uint32_t own = unit_own_address();
        const uint8_t fallback[6] = {0x02, 0x00, uint8_t(own >> 24), uint8_t(own >> 16), uint8_t(own >> 8),
                                     uint8_t(own)};
        std::memcpy(mac, fallback, 6);
        return 0;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The zeroed request supplies the name's closing zero, which the copy leaves out.
    struct ifreq req = {};
    std::memcpy(req.ifr_name, ifname, std::strlen(ifname));
    int rc = ioctl(fd, SIOCGIFHWADDR, &req);
    close(fd);
    if (rc != 0)
        return -1;
    std::memcpy(mac, req.ifr_hwaddr.sa_data, 6);
    return 0;
}

int NET_sethostname(const char *name)
{
    if (name == nullptr)
        return -1;
    if (!NET_is_real()) {
        const char *const argv[] = {"hostname", name, nullptr};
        return util_run_machine_cmd(argv);
    }
    return sethostname(name, std::strlen(name)) == 0 ? 0 : -1;
}

int NET_is_real()
{
    // Looked up afresh on each call, with nothing cached. In a unit root the mere existence of
    // "sim/netns" decides.
    if (unit_root().empty())
        return 1;
    struct stat st;
    return stat(unit_path("/sim/netns").c_str(), &st) == 0 ? 1 : 0;
}

int NET_run(const char *const argv[])
{
    if (argv == nullptr || argv[0] == nullptr)
        return -1;
    const char *path = program_path(argv[0]);
    // Tested before the real and recorded ways part, so an unknown program fails alike in both.
    if (path == nullptr) {
        log_err("NET_run: unknown program %s", argv[0]);
        return -1;
    }
    if (!NET_is_real()) {
        int rc = util_run_machine_cmd(argv);
        // The state files follow successful calls only; a failed one leaves aliases and hardware
        // addresses as they were.
        if (rc == 0) {
            track_alias(argv);
            track_hw_address(argv);
        }
        return rc;
    }
    // Starts with the program name alone, swaps it for the full path, then adds the arguments and
    // the null that ends the vector. Only pointers are copied, so the caller's strings must live
    // until the program has ended.
    std::vector<const char *> av(argv, argv + 1);
    av[0] = path;
    for (const char *const *a = argv + 1; *a; ++a)
        av.push_back(*a);
    av.push_back(nullptr);
    int raw = util_run_argv(av.data(), 1);
    if (raw == -1)
        return -1;
    // util_run_argv gives a wait status, not an exit code: 0x0300 means exit code 3, and a program
    // ended by a signal becomes -1.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

int NET_alias_present(const char *alias)
{
    if (alias == nullptr || *alias == '\0')
        return 0;
    if (!NET_is_real()) {
        std::string prefix = std::string(alias) + " ";
        for (const std::string &l : read_aliases())
            if (l.compare(0, prefix.size(), prefix) == 0)
                return 1;
        return 0;
    }
    // The listing of every interface names each alias at the start of its block.
    int status = 0, size = 0;
    char *text = run_shell_cmnd("/sbin/ifconfig", &status, &size);
    if (text == nullptr)
        return 0;
    // The newline in front ties the match to the start of a line, and the one added to the listing
    // lets its first line match too. The colon ends the name, so "eth1:7" is not found in
    // "eth1:71:".
    std::string listing = std::string("\n") + text, want = std::string("\n") + alias + ":";
    std::free(text);
    return listing.find(want) != std::string::npos ? 1 : 0;
}

int NET_alias_address(const char *alias, char *out, int size)
{
    // out is emptied right after this test, so each later return of 0 leaves "" in it.
    if (out == nullptr || size <= 0)
        return 0;
    *out = '\0';
    if (alias == nullptr || *alias == '\0')
        return 0;
    if (!NET_is_real()) {
        std::string prefix = std::string(alias) + " ";
        for (const std::string &l : read_aliases())
            if (l.compare(0, prefix.size(), prefix) == 0) {
                // The address is what follows "NAME " in the line; it is cut to fit when out is
                // too small.
                std::snprintf(out, size_t(size), "%s", l.c_str() + prefix.size());
                return 1;
            }
        return 0;
    }
    // An alias is listed under its label with its own IPv4 address.
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    int found = 0;
    // Entries may carry no address, so ifa_addr is tested before its family is read. The first
    // match ends the walk, and the list is freed once behind the loop.
    for (struct ifaddrs *a = list; a != nullptr && !found; a = a->ifa_next)
        if (a->ifa_name != nullptr && a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET &&
            std::strcmp(a->ifa_name, alias) == 0) {
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(a->ifa_addr)->sin_addr, text, sizeof text);
            std::snprintf(out, size_t(size), "%s", text);
            found = 1;
        }
    freeifaddrs(list);
    return found;
}
