// GPIO control: the request words of the board's GPIO driver.
#include "hw/gpio.h"

#include "hw/hw_dev.h"

#include <atomic>

namespace {

std::atomic<int> gpio_fd{-1};

int request(const char *fn, unsigned long code, int line)
{
    return hw_dev_logged_request(gpio_fd, fn, "%s() ERROR: GPIO Control is not initialized\n", "signal", line,
                                 GPIO_REQUEST(code, line), 0);
}

}  // namespace

int gpioCntlInit()
{
    return hw_dev_init_once(gpio_fd, __func__, GPIO_DEVICE, "%s() ERROR: Cann't open device '%s', errno=%d[%s]\n");
}

int gpioOn(int line) { return request(__func__, GPIO_REQ_ON, line) < 0 ? -1 : 0; }
int gpioOff(int line) { return request(__func__, GPIO_REQ_OFF, line) < 0 ? -1 : 0; }
int gpioPulse(int line) { return request(__func__, GPIO_REQ_PULSE, line) < 0 ? -1 : 0; }
// A nonnegative result is the level itself, so it is returned as is instead of being folded to 0.
int gpioGet(int line) { return request(__func__, GPIO_REQ_GET, line); }
