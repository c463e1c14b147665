/*
 * Keeps a unit's files, message queues and addresses apart from the machine's by rewriting them
 * for the directory in QOMD_ROOT. The root and the real-time flag are read from the environment at
 * first use and then kept, so later changes to it have no effect. Without a root, paths, queue
 * names and addresses pass through unchanged. Inside one, address lookups use a shared table that
 * is checked against its file on each call and guarded by a mutex.
 */
#include "util/unit_root.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <mqueue.h>
#include <sys/stat.h>

namespace {

std::string read_root()
{
    const char *r = std::getenv("QOMD_ROOT");
    if (r == nullptr || *r == '\0')
        return {};
    std::string root(r);
    // "/a//" becomes "/a", while "/" itself counts as no root.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root == "/" ? std::string() : root;
}

struct AddressFile {
    std::mutex lock;
    struct timespec mtime {};
    off_t size = -1;
    uint32_t own = 0;
    std::map<uint32_t, uint32_t> hosts;
};

// The result is in host byte order, and *out is left alone on failure.
bool parse_ipv4(const std::string &text, uint32_t *out)
{
    struct in_addr a {};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    *out = ntohl(a.s_addr);
    return true;
}

// The current contents of DIR/sim/udp, read again when its time or size changed.
AddressFile &address_file()
{
    static AddressFile &f = *new AddressFile;  // never destroyed: threads may ask at exit
    std::string path = unit_path("/sim/udp");
    struct stat st {};
    bool present = ::stat(path.c_str(), &st) == 0;
    // The guard ends on return, so callers lock again to read the table; calling this with the
    // lock already held would deadlock.
    std::lock_guard<std::mutex> g(f.lock);
    // A missing file has size -1 and time 0, equal to the initial state. If the file disappears
    // later, the mismatch clears the old entries.
    off_t size = present ? st.st_size : -1;
    if (size == f.size && st.st_mtim.tv_sec == f.mtime.tv_sec && st.st_mtim.tv_nsec == f.mtime.tv_nsec)
        return f;
    f.size = size;
    f.mtime = st.st_mtim;
    f.own = 0;
    f.hosts.clear();
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, a, b;
        words >> key >> a >> b;
        uint32_t x = 0, y = 0;
        if (key == "address" && parse_ipv4(a, &x))
            f.own = x;
        else if (key == "host" && parse_ipv4(a, &x) && parse_ipv4(b, &y))
            f.hosts[x] = y;
    }
    return f;
}

}  // namespace

uint32_t unit_own_address()
{
    if (unit_root().empty())
        return 0;
    AddressFile &f = address_file();
    std::lock_guard<std::mutex> g(f.lock);
    return f.own;
}

uint32_t unit_map_address(uint32_t board)
{
    if (unit_root().empty())
        return board;
    AddressFile &f = address_file();
    std::lock_guard<std::mutex> g(f.lock);
    auto it = f.hosts.find(board);
    return it == f.hosts.end() ? board : it->second;
}

bool unit_realtime()
{
    // Only the exact text "0" turns this off; unset or empty leaves it on.
    static const bool realtime = [] {
        const char *v = std::getenv("QOMD_REALTIME");
        return v == nullptr || std::string(v) != "0";
    }();
    return realtime;
}

const std::string &unit_root()
{
    // Never destroyed: threads that still log while exit() runs destructors read it.
    static const std::string &root = *new std::string(read_root());
    return root;
}

std::string unit_path(const char *fixed)
{
    const std::string &root = unit_root();
    if (fixed == nullptr)
        return root;
    if (root.empty() || fixed[0] != '/')
        return fixed;
    return root + fixed;
}

std::string unit_mq_name(const char *name) { return unit_mq_name_in(unit_root(), name); }

std::string unit_mq_name_in(const std::string &root, const char *name)
{
    if (root.empty())
        return name;
    // FNV-1a over the root text: short, stable and free of '/'.
    uint32_t h = 2166136261u;
    // unsigned char keeps bytes above 127 from being sign-extended, which would change the hash.
    for (unsigned char c : root) {
        h ^= c;
        h *= 16777619u;
    }
    char sfx[16];
    std::snprintf(sfx, sizeof sfx, ".%08x", h);
    return std::string(name) + sfx;
}

int unit_mkdirs(const std::string &path)
{
    if (path.empty())
        return -1;
    // Starting at 1 skips the empty part before a leading '/': "/a/b" makes "/a", then "/a/b".
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return -1;
        }
    }
    return 0;
}

void unit_mq_unlink_all(const std::string &root)
{
    static const char *const names[] = {"/hp-notify", "/int-q", "/rfu", "/remote", "/ethernet", "/rfu_fc", "/remote_fc",
                                        "/xsmMsgQ_0", "/xsmMsgQ_SLAVE"};
    // The result is ignored, since a queue may not exist.
    for (const char *n : names)
        mq_unlink(unit_mq_name_in(root, n).c_str());
}

std::string unit_shell_path(const char *fixed)
{
    std::string out = "'";
    for (char c : unit_path(fixed)) {
        // A quote cannot be escaped inside single quotes, so it closes them, adds \' and reopens:
        // a'b becomes 'a'\''b'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}
