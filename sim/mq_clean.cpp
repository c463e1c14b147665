// sim-mq-clean DIR: removes the message queues of the unit in DIR. A unit's queues carry
// its root in their names and outlive its daemon when the daemon is killed; the machine
// holds only a few hundred queues in all, so a stopped unit gives its own back.
#include "util/unit_root.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: sim-mq-clean DIR (an absolute unit root)\n");
        return 2;
    }
    unit_mq_unlink_all(argv[1]);
    return 0;
}
