// The serial device to the far-end unit ("/dev/remote"): no framing of its own, every read
// is one frame and every frame goes out in one write.
#include "comm/comm_private.h"

#include "engine/vrex.h"
#include "util/unit_root.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace {

#define REMOTE_NODE "/dev/remote"
#define REMOTE_MAX_FRAME 1000

struct REMOTE_DATA {
    std::atomic<int> wr;  // -1 while not open
    std::atomic<int> rd;
    // Set by a restart of the receive side: the receiver thread itself closes and reopens
    // its descriptor, so no other thread closes a descriptor it may be reading.
    std::atomic<int> restart;
    std::atomic<bool> failing;  // the line failed and is not open again yet (said once)
};

REMOTE_DATA *data_of(const COM_DEV_LAYER *dev) { return static_cast<REMOTE_DATA *>(dev->priv); }

int remote_request(COM_DEV_LAYER *dev, int cmd, void *arg)
{
    REMOTE_DATA *r = data_of(dev);
    auto *frame = static_cast<COM_FRAME *>(arg);
    sCOM_DevTrace(dev, cmd, cmd == DATA_REQ ? frame : nullptr);
    switch (cmd) {
    case INIT_TX: {
        int fd = sCOM_OpenNode(REMOTE_NODE, O_WRONLY);
        DM_CHECK(fd == -1, DATA_REJ);
        r->wr = fd;
        return DATA_PASS;
    }
    case INIT_RX: {
        int fd = sCOM_OpenNode(REMOTE_NODE, O_RDONLY);
        DM_CHECK(fd == -1, DATA_REJ);
        r->rd = fd;
        return DATA_PASS;
    }
    case RESTART_RX:
        r->restart = 1;
        return DATA_PASS;
    case DATA_REQ: {
        int rc = DATA_PASS;
        int fd = r->wr.load();
        if (fd >= 0) {
            int len = COM_FrameLen(frame);
            ssize_t n;
            do
                n = write(fd, COM_FrameData(frame), size_t(len));
            while (n < 0 && errno == EINTR);
            if (n != len) {
                log_err("write to %s failed", dev->desc->name);
                rc = DATA_REJ;
            }
        }
        COM_FrameFree(frame);
        return rc;
    }
    default:
        return DATA_PASS;
    }
}

int remote_wait(COM_DEV_LAYER *dev, COM_FRAME *frame)
{
    REMOTE_DATA *r = data_of(dev);
    if (r->restart.exchange(0) != 0) {
        int old = r->rd.exchange(-1);
        if (old >= 0)
            close(old);
    }
    if (r->rd.load() < 0) {
        int fd = sCOM_OpenNode(REMOTE_NODE, O_RDONLY);
        if (fd == -1) {
            DM_CHECK_LINE("fd == -1");
            DM_Delay(1000);
            return DATA_REJ;
        }
        r->rd = fd;
    }
    int room = frame->max_len - frame->tail;
    ssize_t n = read(r->rd, COM_FrameAddDirect(frame), size_t(room < REMOTE_MAX_FRAME ? room : REMOTE_MAX_FRAME));
    if (n >= 1) {
        // A read that fills the whole area does not fit the frame: it stays empty.
        COM_FrameUpdate(frame, int(n));
        return DATA_PASS;
    }
    if (n < 0 && errno == EINTR)
        return DATA_REJ;
    const char *why = n == 0 ? "end of file" : std::strerror(errno);
    log_err("%s read fail", dev->desc->name);
    DM_Delay(1000);
    // The far-end line lost its device: opened again rather than read in vain for ever.
    sCOM_ReopenLine(dev, REMOTE_NODE, &r->rd, &r->wr, &r->failing, why);
    return DATA_REJ;
}

const COM_DEV_DESC remote_desc = {remote_request, remote_wait, sizeof(REMOTE_DATA), "remote", REMOTE_MAX_FRAME, 2};

}  // namespace

COM_DEV_LAYER *sCOM_CreateRemoteSerialDev()
{
    COM_DEV_LAYER *dev = COM_CreateDevLayer(&remote_desc);
    DM_CHECK(dev == NULL, nullptr);
    auto *r = new (dev->priv) REMOTE_DATA();
    r->wr = -1;
    r->rd = -1;
    r->restart = 0;
    r->failing = false;
    return dev;
}
