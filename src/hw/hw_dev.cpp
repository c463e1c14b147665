// The device seam and the backend that reaches the board's own device nodes.
#include "hw/hw_dev.h"

#include "util/log.h"
#include "util/unit_root.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// O_CLOEXEC joins whatever flags the caller passes, so a program the process execs does not
// inherit the board's descriptor.
int dev_open(const char *node, int flags) { return ::open(node, flags | O_CLOEXEC); }
int dev_ioctl(int fd, unsigned long request, uintptr_t arg) { return ::ioctl(fd, request, arg); }
int dev_close(int fd) { return ::close(fd); }
ssize_t dev_write(int fd, const void *buf, size_t len) { return ::write(fd, buf, len); }

const HW_DEV_BACKEND device_backend = {"device", dev_open, dev_ioctl, dev_close, dev_write};

// Null means no choice yet; hw_dev_backend() fills it on first use, so a unit root that changes
// later does not move the process to the other backend.
std::atomic<const HW_DEV_BACKEND *> chosen{nullptr};

}  // namespace

const HW_DEV_BACKEND *hw_dev_backend()
{
    const HW_DEV_BACKEND *b = chosen.load();
    if (b == nullptr) {
        const HW_DEV_BACKEND *pick = unit_root().empty() ? &device_backend : &hw_sim_backend;
        // Threads may race to this point: only the first swaps out the null, and a successful swap
        // leaves b null, so the reload gives winner and losers the same backend.
        chosen.compare_exchange_strong(b, pick);
        b = chosen.load();
    }
    return b;
}

// Reading the old backend through hw_dev_backend() settles the default first, so a caller has
// something to put back. Passing null makes the next call choose by the unit root again.
const HW_DEV_BACKEND *hw_dev_set_backend(const HW_DEV_BACKEND *backend)
{
    const HW_DEV_BACKEND *old = hw_dev_backend();
    chosen = backend;
    return old;
}

int hw_dev_open(const char *node, int flags) { return hw_dev_backend()->open(node, flags); }
int hw_dev_ioctl(int fd, unsigned long request, uintptr_t arg) { return hw_dev_backend()->ioctl(fd, request, arg); }
int hw_dev_close(int fd) { return hw_dev_backend()->close(fd); }

ssize_t hw_dev_write(int fd, const void *buf, size_t len)
{
    const HW_DEV_BACKEND *b = hw_dev_backend();
    if (b->write == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return b->write(fd, buf, len);
}

int hw_dev_init_once(std::atomic<int> &fd, const char *fn, const char *node, const char *open_failed)
{
    if (fd >= 0) {
        log_err("%s() ERROR: Already initialized\n", fn);
        return -1;
    }
    int opened = hw_dev_open(node, O_RDWR | O_SYNC);
    if (opened < 0) {
        // Copied before anything else runs, as strerror or the logging may change errno.
        int e = errno;
        log_err(open_failed, fn, node, e, strerror(e));
        return -1;
    }
    int none = -1;
    // Two threads can both pass the check above and open the node. If one stores 5, the other,
    // holding 6, finds 5 instead of -1, closes its 6 and fails. An empty slot must therefore hold
    // exactly -1.
    if (!fd.compare_exchange_strong(none, opened)) {
        hw_dev_close(opened);
        log_err("%s() ERROR: Already initialized\n", fn);
        return -1;
    }
    return 0;
}

int hw_dev_logged_request(int fd, const char *fn, const char *not_open, const char *what, int number,
                          unsigned long request, uintptr_t arg)
{
    if (fd < 0) {
        log_err(not_open, fn);
        return -1;
    }
    int rc = hw_dev_ioctl(fd, request, arg);
    if (rc < 0) {
        int e = errno;
        log_err("%s() ERROR: %s=%d, rc=%d, errno=%d[%s]\n", fn, what, number, rc, e, strerror(e));
        return -1;
    }
    // Zero and positive results reach the caller unchanged, since some requests answer with a
    // value, such as a line's level.
    return rc;
}
