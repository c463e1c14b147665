// sim-gpio: reads and drives the GPIO lines of a simulated unit, as the board's signals
// would change them (a dry contact closing pulls its input line to 0).
//   sim-gpio DIR get LINE          prints the line's level
//   sim-gpio DIR set LINE LEVEL    sets it to 0 or 1
#include "hw/hw_dev.h"
#include "util/unit_root.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: sim-gpio DIR get LINE | sim-gpio DIR set LINE 0|1\n");
    return 2;
}

bool number(const char *text, int max, int *out)
{
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || v < 0 || v > max)
        return false;
    *out = int(v);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    int line = 0, level = 0;
    if (argc < 4 || !number(argv[3], 0x1FFF, &line))
        return usage();
    bool set = std::strcmp(argv[2], "set") == 0;
    if (set ? (argc != 5 || !number(argv[4], 1, &level)) : (argc != 4 || std::strcmp(argv[2], "get") != 0))
        return usage();
    std::string file = std::string(argv[1]) + HW_SIM_GPIO_FILE;
    unit_mkdirs(file.substr(0, file.rfind('/')));
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(file.c_str());
        return 1;
    }
    int rc = set ? hw_sim_gpio_write(fd, line, level) : hw_sim_gpio_read(fd, line);
    ::close(fd);
    if (rc < 0) {
        std::perror(file.c_str());
        return 1;
    }
    if (!set)
        std::printf("%d\n", rc);
    return 0;
}
