// A program that writes the unit log of its root (QOMD_ROOT) as the unit's programs do: COUNT
// lines "log_writer TAG line N" with N from 1, each padded to about 200 bytes.
//   log_writer TAG COUNT
#include "util/log.h"

#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    log_open("log_writer");
    const std::string padding(160, '.');
    long count = std::atol(argv[2]);
    for (long n = 1; n <= count; n++)
        log_notice("log_writer %s line %ld %s", argv[1], n, padding.c_str());
    return 0;
}
