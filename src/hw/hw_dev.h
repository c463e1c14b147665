// The board's character devices behind one seam. Code above it builds exactly the request
// words the board's drivers take and never knows which backend carries them: on the board
// the device nodes themselves, in a unit root the simulation, which decodes the same
// requests against device state kept in files of that root (so a restart sees what the
// last run left and tools can read and change it). 0/-1 results as the system call's.
#pragma once

#include <cstdint>

struct HW_DEV_BACKEND {
    const char *name;
    int (*open)(const char *node, int flags);  // a descriptor, or -1 with errno
    int (*ioctl)(int fd, unsigned long request, uintptr_t arg);
    int (*close)(int fd);
};

// The backend of the process: the simulation when a unit root is set, else the devices.
// The simulation keeps each node's state in a file of the root's "/sim" folder.
const HW_DEV_BACKEND *hw_dev_backend();
// Replaces the backend (tests of the layer above); returns the one it replaced.
const HW_DEV_BACKEND *hw_dev_set_backend(const HW_DEV_BACKEND *backend);

int hw_dev_open(const char *node, int flags);
int hw_dev_ioctl(int fd, unsigned long request, uintptr_t arg);
int hw_dev_close(int fd);

// The simulation backend, also for the sim tools.
extern const HW_DEV_BACKEND hw_sim_backend;
// GPIO line state of a simulated unit: one byte per line, '0' or '1', at the line's offset
// in the root's "/sim/gpio" file; a line never driven reads 1 (the board's pull-ups).
#define HW_SIM_GPIO_FILE "/sim/gpio"
int hw_sim_gpio_read(int fd, int line);               // the level, or -1
int hw_sim_gpio_write(int fd, int line, int level);   // 0 or -1
