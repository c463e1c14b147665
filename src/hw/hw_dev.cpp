// The device seam and the backend that reaches the board's own device nodes.
#include "hw/hw_dev.h"

#include "util/unit_root.h"

#include <atomic>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int dev_open(const char *node, int flags) { return ::open(node, flags); }
int dev_ioctl(int fd, unsigned long request, uintptr_t arg) { return ::ioctl(fd, request, arg); }
int dev_close(int fd) { return ::close(fd); }

const HW_DEV_BACKEND device_backend = {"device", dev_open, dev_ioctl, dev_close};

std::atomic<const HW_DEV_BACKEND *> chosen{nullptr};

}  // namespace

const HW_DEV_BACKEND *hw_dev_backend()
{
    const HW_DEV_BACKEND *b = chosen.load();
    if (b == nullptr) {
        const HW_DEV_BACKEND *pick = unit_root().empty() ? &device_backend : &hw_sim_backend;
        chosen.compare_exchange_strong(b, pick);
        b = chosen.load();
    }
    return b;
}

const HW_DEV_BACKEND *hw_dev_set_backend(const HW_DEV_BACKEND *backend)
{
    const HW_DEV_BACKEND *old = hw_dev_backend();
    chosen = backend;
    return old;
}

int hw_dev_open(const char *node, int flags) { return hw_dev_backend()->open(node, flags); }
int hw_dev_ioctl(int fd, unsigned long request, uintptr_t arg) { return hw_dev_backend()->ioctl(fd, request, arg); }
int hw_dev_close(int fd) { return hw_dev_backend()->close(fd); }
