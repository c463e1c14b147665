// The unit root of a fuzz target's process: QOMD_ROOT when it is set, else a private one
// removed when the process ends; with the folders an engine writes to.
#pragma once

#include "util/unit_root.h"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>

inline void fuzz_unit_root()
{
    const char *root = std::getenv("QOMD_ROOT");
    if (root == nullptr || *root == '\0') {
        char tmpl[] = "/tmp/qomd-fuzz.XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            std::abort();
        setenv("QOMD_ROOT", tmpl, 1);
        std::atexit([] {
            nftw(unit_root().c_str(), [](const char *path, const struct stat *, int, struct FTW *) { return remove(path); },
                 16, FTW_DEPTH | FTW_PHYS);
        });
    }
    unit_mkdirs(unit_path("/tmp"));
    unit_mkdirs(unit_path("/var/log"));
    unit_mkdirs(unit_path("/usr/local/etc"));
}
