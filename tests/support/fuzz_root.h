// The unit root of a fuzz target's process: QOMD_ROOT when it is set, else a private one
// removed when the process ends; with the folders an engine writes to and a loopback address
// of its own for the UDP links.
#pragma once

#include "util/unit_root.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <unistd.h>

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
    // Without an address in DIR/sim/udp the UDP links bind every address of the machine's
    // network at their ports, which refuses those ports to every unit and test beside the
    // process. The address comes from the root's path; its last byte, a multiple of four, is
    // no unit's of sim/unit (2 modulo 4), nor its card's or mate's (odd).
    const std::string udp = unit_path("/sim/udp");
    if (access(udp.c_str(), F_OK) != 0) {
        unit_mkdirs(unit_path("/sim"));
        uint32_t h = 2166136261u;
        for (unsigned char c : unit_root())
            h = (h ^ c) * 16777619u;
        FILE *f = std::fopen(udp.c_str(), "w");
        if (f == nullptr)
            std::abort();
        std::fprintf(f, "address 127.%u.%u.%u\nport-base 2449\n", h >> 16 & 255, h >> 8 & 255, (h & 0xF8) | 4);
        std::fclose(f);
    }
}
