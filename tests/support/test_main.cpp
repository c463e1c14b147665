// Every test program runs in a unit root of its own, made before any engine code reads
// QOMD_ROOT, so tests never touch the machine's own files and run in parallel. The units
// the tests start copy their new roots from one prepared root of the build (sim/unit says how).
#include "support/test_support.h"
#include "util/unit_root.h"

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An engine in the test program that opens an engineering port listens on a loopback
// address of its own root, as every simulated unit does: on all addresses it would reach
// the machine and take the port from units of tests running beside it.
void own_engineering_address(const std::string &root)
{
    std::string dir = root + "/etc/qomd";
    mkdir((root + "/etc").c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    size_t h = std::hash<std::string>{}(root);
    std::string text = "address 127." + std::to_string(h >> 16 & 255) + "." + std::to_string(h >> 8 & 255) + "." +
                       std::to_string((h & 254) | 2) + "\n";
    int fd = open((dir + "/engineering-ports").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (write(fd, text.data(), text.size()) != ssize_t(text.size()))
        unlink((dir + "/engineering-ports").c_str());
    close(fd);
}

}  // namespace

int main(int argc, char **argv)
{
    const char *root = std::getenv("QOMD_ROOT");
    if (root == nullptr || *root == '\0') {
        char tmpl[] = "/tmp/qomd-test.XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return 2;
        setenv("QOMD_ROOT", tmpl, 1);
        own_engineering_address(tmpl);
    }
    setenv("QOMD_ROOT_TEMPLATE", (test_build_dir() + "/unit-template").c_str(), 0);
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    unit_mq_unlink_all(unit_root());
    if (root == nullptr || *root == '\0')
        test_remove_tree(std::getenv("QOMD_ROOT"));
    return rc;
}
