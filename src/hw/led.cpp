// LED control: the request words of the board's LED driver.
#include "hw/led.h"

#include "hw/hw_dev.h"

#include <atomic>

namespace {

// Opens the LED driver once and sends it one request per call: both setters go through request,
// which uses the shared led_fd and passes the LED number as the driver's argument.
std::atomic<int> led_fd{-1};

int request(const char *fn, unsigned long code, int led)
{
    int rc = hw_dev_logged_request(led_fd, fn, "%s() ERROR: LED Control is not initialized\n", "led", led, code,
                                   uintptr_t(led));
    // Callers see only 0 or -1, whatever non-negative value the driver returns.
    return rc < 0 ? -1 : 0;
}

}  // namespace

int ledCntlInit()
{
    return hw_dev_init_once(led_fd, __func__, LED_DEVICE, "%s() ERROR: Cann't open device '%s', errno=%d[%s]\n");
}

int ledSet(unsigned long request_code, int led) { return request(__func__, request_code, led); }
int ledColorSet(unsigned long request_code, int led) { return request(__func__, request_code, led); }
