// Switch chip registers: the request words of the board's SMI driver.
#include "hw/smi.h"

#include "hw/hw_dev.h"

#include <atomic>
#include <fcntl.h>

namespace {

std::atomic<int> smi_fd{-1};

}  // namespace

int smiOpen()
{
    if (smi_fd >= 0)
        return 0;
    int fd = hw_dev_open(SMI_DEVICE, O_RDWR | O_SYNC);
    if (fd < 0)
        return -1;
    int none = -1;
    if (!smi_fd.compare_exchange_strong(none, fd))
        hw_dev_close(fd);
    return 0;
}

int smiClose()
{
    int fd = smi_fd.exchange(-1);
    if (fd < 0)
        return 0;
    return hw_dev_close(fd) < 0 ? -1 : 0;
}

int marvelRegRead(int dev, int reg, uint16_t *value)
{
    int rc = hw_dev_ioctl(smi_fd, SMI_REQ_READ, SMI_ARG(dev, reg));
    // A failed driver call is no register value: a caller's read-modify-write must stop
    // here rather than write the error code back into the register.
    if (rc < 0)
        return -1;
    if (value != nullptr)
        *value = uint16_t(rc);
    return 0;
}

int marvelRegWrite(int dev, int reg, uint16_t value)
{
    return hw_dev_ioctl(smi_fd, SMI_REQ_WRITE, SMI_ARG(dev, reg) | value) < 0 ? -1 : 0;
}
