// The board's character devices behind one seam. Code above it builds exactly the request
// words, frames and buffers the board's drivers take and never knows which backend carries
// them: on the board the device nodes themselves, in a unit root the simulation, which
// decodes the same requests against device state kept in files of that root (so a restart
// sees what the last run left and tools can read and change it). Results as the system
// call's: -1 with errno on failure.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct HW_DEV_BACKEND {
    const char *name;
    int (*open)(const char *node, int flags);  // a descriptor, or -1 with errno
    int (*ioctl)(int fd, unsigned long request, uintptr_t arg);
    int (*close)(int fd);
    ssize_t (*write)(int fd, const void *buf, size_t len);  // none: writes fail with ENOSYS
};

// The backend of the process: the simulation when a unit root is set, else the devices.
// The simulation keeps each node's state in files of the root's "/sim" folder.
const HW_DEV_BACKEND *hw_dev_backend();
// Replaces the backend (tests of the layer above); returns the one it replaced.
const HW_DEV_BACKEND *hw_dev_set_backend(const HW_DEV_BACKEND *backend);

int hw_dev_open(const char *node, int flags);
int hw_dev_ioctl(int fd, unsigned long request, uintptr_t arg);
int hw_dev_close(int fd);
ssize_t hw_dev_write(int fd, const void *buf, size_t len);

// The device layers that keep one process-wide descriptor per node open it with this: the
// node read-write with synchronous writes, once. A second call, or a failed open, logs
// "%s() ERROR: Already initialized\n" or open_failed (fmt: function, node, errno, text)
// with fn and returns -1, leaving *fd as it was.
int hw_dev_init_once(std::atomic<int> &fd, const char *fn, const char *node, const char *open_failed);
// One request of such a layer: the driver's result, or -1 after logging not_open (fmt: the
// function) when fd is -1, or "%s() ERROR: WHAT=%d, rc=%d, errno=%d[%s]\n" with number when
// the driver fails.
int hw_dev_logged_request(int fd, const char *fn, const char *not_open, const char *what, int number,
                          unsigned long request, uintptr_t arg);

// The simulation backend, also for the sim tools (hw/hw_sim.h has its state access).
extern const HW_DEV_BACKEND hw_sim_backend;
// GPIO line state of a simulated unit: one byte per line, '0' or '1', at the line's offset
// in the root's "/sim/gpio" file; a line never driven reads 1 (the board's pull-ups).
#define HW_SIM_GPIO_FILE "/sim/gpio"
int hw_sim_gpio_read(int fd, int line);               // the level, or -1
int hw_sim_gpio_write(int fd, int line, int level);   // 0 or -1
