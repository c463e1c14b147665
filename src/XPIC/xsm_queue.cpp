// The event queues of the two XPIC state machines. Senders run on engine threads and never
// wait: a full queue drops the event with a log line. The machine's thread keeps receiving
// after a failed receive, so no sender can be left behind a dead reader.
#define DM_LOG_FILE "XPIC/xsm_queue"
#include "XPIC/xsm.h"

#include "engine/engine.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/unit_root.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mqueue.h>

namespace {

constexpr int MSG_SIZE = 12;

long host_depth_limit()
{
    long limit = 10;
    if (FILE *f = std::fopen("/proc/sys/fs/mqueue/msg_max", "r")) {
        if (std::fscanf(f, "%ld", &limit) != 1)
            limit = 10;
        std::fclose(f);
    }
    return limit;
}

mqd_t create(const std::string &name, long depth)
{
    mq_attr attr{};
    attr.mq_maxmsg = depth;
    attr.mq_msgsize = MSG_SIZE;
    return mq_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600, &attr);
}

}  // namespace

int XSM_QueueOpen(const char *name, int *send)
{
    std::string qname = unit_mq_name(name);
    long depth = XSM_QUEUE_DEPTH;
    mqd_t fd = create(qname, depth);
    if (fd == mqd_t(-1)) {
        // A queue left by an earlier run of this unit, or a depth above the host's limit.
        mq_unlink(qname.c_str());
        fd = create(qname, depth);
        if (fd == mqd_t(-1) && errno == EINVAL) {
            depth = host_depth_limit();
            fd = create(qname, depth);
        }
    }
    if (fd == mqd_t(-1))
        return -1;
    mqd_t sender = mq_open(qname.c_str(), O_WRONLY | O_NONBLOCK);
    if (sender == mqd_t(-1)) {
        int e = errno;
        mq_close(fd);
        errno = e;
        return -1;
    }
    *send = int(sender);
    return int(fd);
}

int XSM_QueueSend(int fd, uint32_t type, uint32_t event, uint32_t value, const char *who)
{
    uint8_t msg[MSG_SIZE];
    be_put32(msg, type);
    be_put32(msg + 4, event);
    be_put32(msg + 8, value);
    while (mq_send(mqd_t(fd), reinterpret_cast<const char *>(msg), sizeof msg, 0) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            log_err("%s: queue full, event %s value=%u dropped\n", who, XSM_EventName(event), value);
        else
            log_err("%s: mq_send failed to send FsmEvent=%d value=%d: err=%s\n", who, int(event), int(value),
                    std::strerror(errno));
        return -1;
    }
    return 0;
}

void XSM_QueueLoop(int fd, XSM_QUEUE_HANDLER handle, const char *who)
{
    for (;;) {
        char msg[MSG_SIZE + 4];
        ssize_t n = mq_receive(mqd_t(fd), msg, sizeof msg, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EBADF)
                return;
            log_err("%s: Interrupt thread : %s\n", who, std::strerror(errno));
            DM_Delay(1000);
            continue;
        }
        if (n != MSG_SIZE)
            continue;
        const auto *b = reinterpret_cast<const uint8_t *>(msg);
        handle(be_get32(b), be_get32(b + 4), be_get32(b + 8));
    }
}

namespace {
std::atomic<const XSM_PORT *> installed{nullptr};
}

void XSM_SetPort(const XSM_PORT *port) { installed = port; }

const XSM_PORT &XSM_Port()
{
    const XSM_PORT *p = installed.load();
    return p != nullptr ? *p : XPIC_DaemonPort();
}
