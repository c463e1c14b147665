// Every test program runs in a unit root of its own, made before any engine code reads
// QOMD_ROOT, so tests never touch the machine's own files and run in parallel. The units
// the tests start copy their new roots from one prepared root of the build (sim/unit says how).
#include "support/test_support.h"
#include "util/unit_root.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *root = std::getenv("QOMD_ROOT");
    if (root == nullptr || *root == '\0') {
        char tmpl[] = "/tmp/qomd-test.XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return 2;
        setenv("QOMD_ROOT", tmpl, 1);
    }
    setenv("QOMD_ROOT_TEMPLATE", (test_build_dir() + "/unit-template").c_str(), 0);
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    unit_mq_unlink_all(unit_root());
    if (root == nullptr || *root == '\0')
        test_remove_tree(std::getenv("QOMD_ROOT"));
    return rc;
}
