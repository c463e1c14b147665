// GPIO control: the request words of the board's GPIO driver.
#include "hw/gpio.h"

#include "hw/hw_dev.h"
#include "util/log.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

std::atomic<int> gpio_fd{-1};

int request(const char *fn, unsigned long code, int line)
{
    int fd = gpio_fd;
    if (fd < 0) {
        log_err("%s() ERROR: GPIO Control is not initialized\n", fn);
        return -1;
    }
    int rc = hw_dev_ioctl(fd, GPIO_REQUEST(code, line), 0);
    if (rc < 0) {
        int e = errno;
        log_err("%s() ERROR: signal=%d, rc=%d, errno=%d[%s]\n", fn, line, rc, e, strerror(e));
        return -1;
    }
    return rc;
}

}  // namespace

int gpioCntlInit()
{
    if (gpio_fd >= 0) {
        log_err("%s() ERROR: Already initialized\n", __func__);
        return -1;
    }
    int fd = hw_dev_open(GPIO_DEVICE, O_RDWR | O_SYNC);
    if (fd < 0) {
        int e = errno;
        log_err("%s() ERROR: Cann't open device '%s', errno=%d[%s]\n", __func__, GPIO_DEVICE, e, strerror(e));
        return -1;
    }
    int none = -1;
    if (!gpio_fd.compare_exchange_strong(none, fd)) {
        hw_dev_close(fd);
        log_err("%s() ERROR: Already initialized\n", __func__);
        return -1;
    }
    return 0;
}

int gpioOn(int line) { return request(__func__, GPIO_REQ_ON, line) < 0 ? -1 : 0; }
int gpioOff(int line) { return request(__func__, GPIO_REQ_OFF, line) < 0 ? -1 : 0; }
int gpioGet(int line) { return request(__func__, GPIO_REQ_GET, line); }
