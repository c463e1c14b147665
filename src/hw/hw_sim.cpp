// The simulation backend: each simulated node is a state file in the unit root, and its
// requests are decoded as the board's driver decodes them.
#include "hw/hw_dev.h"
#include "hw/gpio.h"

#include "util/unit_root.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>

namespace {

std::mutex nodes_m;
std::set<int> gpio_fds;  // descriptors of the simulated "/dev/gpio"

bool is_gpio(int fd)
{
    std::lock_guard<std::mutex> g(nodes_m);
    return gpio_fds.count(fd) != 0;
}

int sim_open(const char *node, int flags)
{
    if (node == nullptr || std::strcmp(node, GPIO_DEVICE) != 0) {
        errno = ENODEV;  // no other node is simulated yet
        return -1;
    }
    std::string file = unit_path(HW_SIM_GPIO_FILE);
    if (unit_mkdirs(file.substr(0, file.rfind('/'))) != 0)
        return -1;
    int fd = ::open(file.c_str(), (flags & ~O_ACCMODE) | O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    std::lock_guard<std::mutex> g(nodes_m);
    gpio_fds.insert(fd);
    return fd;
}

int gpio_request(int fd, unsigned long request)
{
    int line = int((request >> 16) & 0x1FFF);
    switch (request & ~(0x1FFFul << 16)) {
    case GPIO_REQ_ON: return hw_sim_gpio_write(fd, line, 1);
    case GPIO_REQ_OFF: return hw_sim_gpio_write(fd, line, 0);
    case GPIO_REQ_GET: return hw_sim_gpio_read(fd, line);
    default: errno = EINVAL; return -1;
    }
}

int sim_ioctl(int fd, unsigned long request, uintptr_t)
{
    if (is_gpio(fd))
        return gpio_request(fd, request);
    errno = EBADF;
    return -1;
}

int sim_close(int fd)
{
    {
        std::lock_guard<std::mutex> g(nodes_m);
        gpio_fds.erase(fd);
    }
    return ::close(fd);
}

}  // namespace

const HW_DEV_BACKEND hw_sim_backend = {"simulation", sim_open, sim_ioctl, sim_close};

int hw_sim_gpio_read(int fd, int line)
{
    char c = '1';
    ssize_t n = pread(fd, &c, 1, off_t(line));
    if (n < 0)
        return -1;
    return (n == 1 && c == '0') ? 0 : 1;
}

int hw_sim_gpio_write(int fd, int line, int level)
{
    // Lines below this one that the file does not reach yet keep their idle level.
    off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0)
        return -1;
    for (off_t at = size; at < off_t(line); at++)
        if (pwrite(fd, "1", 1, at) != 1)
            return -1;
    char c = level != 0 ? '1' : '0';
    return pwrite(fd, &c, 1, off_t(line)) == 1 ? 0 : -1;
}
