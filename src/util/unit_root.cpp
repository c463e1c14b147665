#include "util/unit_root.h"

#include <cerrno>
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
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root == "/" ? std::string() : root;
}

}  // namespace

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
    static const char *const names[] = {"/hp-notify", "/int-q", "/rfu", "/remote", "/ethernet", "/rfu_fc", "/remote_fc"};
    for (const char *n : names)
        mq_unlink(unit_mq_name_in(root, n).c_str());
}
