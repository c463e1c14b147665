// Machine actions: real on the board, recorded in a unit root.
#include "util/machine.h"

#include "util/unit_root.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Best effort: when the log can't be opened the line is dropped, and the callers still return 0.
// O_NOFOLLOW makes the open fail when the log's name is a symbolic link.
void record(const std::string &line)
{
    std::string path = unit_path("/var/log/machine.log");
    unit_mkdirs(path.substr(0, path.rfind('/')));
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return;
    std::string text = line + "\n";
    ssize_t n = write(fd, text.data(), text.size());
    (void)n;
    close(fd);
}

}  // namespace

bool machine_recorded() { return !unit_root().empty(); }

int machine_settimeofday(const struct timeval *tv)
{
    if (!machine_recorded())
        return settimeofday(tv, nullptr);
    // Whole seconds only: a tv of 12 s and 900000 us is recorded as "settimeofday 12".
    record("settimeofday " + std::to_string(long(tv->tv_sec)));
    return 0;
}

int machine_run(const char *line, int (*runner)(const char *line))
{
    if (!machine_recorded())
        return runner(line);
    record(line);
    return 0;
}
