// The layer chain of a link and the two threads of every device: requests walk down the
// chain to the device's queue, where the sender thread executes them in queue order;
// received frames walk up from the device to the link's owner.
#include "comm/comm_private.h"

#include "engine/vrex.h"
#include "util/bytes.h"
#include "util/log.h"
#include "util/tickets.h"
#include "util/unit_root.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <mutex>
#include <semaphore.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Three 32-bit big-endian words: command, ticket and client socket. The queue is created with this
// message size and the receive buffer must not be smaller.
#define COM_DEV_MSG_SIZE 12

// Indexed by command up to STAT_INIT. LINK_CONNECTED shares the value 9, so it is traced as
// "statistic init".
const char *const cmd_texts[] = {"init request",      "init rx",         "init tx",
                                 "restart rx",        "data indication", "data request",
                                 "monitor request",   "error indication", "statistic request",
                                 "statistic init"};

}  // namespace

// A device's start: each thread posts once it has opened its side of the device (or failed
// to), so the start returns with the nodes open and no thread still busy starting.
struct COM_DEV_START {
    // Counts one post for each thread; sCOM_StartDevice waits once for each thread it created.
    sem_t done;
};

namespace {

// Called once by each thread, on failure as well, or the start would wait out its whole deadline.
// Without a start record it does nothing.
void started(COM_DEV_LAYER *dev)
{
    if (COM_DEV_START *s = dev->starting.load())
        sem_post(&s->done);
}

// Every device ever created. Never destroyed: device threads outlive exit()'s destructors.
std::mutex &dev_list_m = *new std::mutex();
std::vector<COM_DEV_LAYER *> &dev_list = *new std::vector<COM_DEV_LAYER *>();

// A device message names its frame or function block by a ticket: the queue is a kernel
// object that another process could write to.
TicketTable<void> &tickets = *new TicketTable<void>();

COM_FRAME *frame_of(int cmd, void *arg)
{
    // For other commands the argument is something else, such as a COM_FUNC_BLOCK, and must not be
    // read as a frame.
    return cmd == DATA_IND || cmd == DATA_REQ || cmd == ERROR_IND ? static_cast<COM_FRAME *>(arg) : nullptr;
}

// Queues a request to the device without waiting: the deadline has always passed, so a
// full queue fails at once.
int queue_to_device(COM_DEV_LAYER *dev, int cmd, void *arg, uint32_t priority)
{
    // Ticket 0 stands for a request without argument. The ticket must exist before the send, as
    // the sender thread may pick the message up at once.
    uint32_t ticket = arg != nullptr ? tickets.put(arg) : 0;
    uint8_t msg[COM_DEV_MSG_SIZE];
    be_put32(msg, uint32_t(cmd));
    be_put32(msg + 4, ticket);
    // The requester's client socket travels along, so the sender thread can set it while it
    // executes the request.
    be_put32(msg + 8, uint32_t(DM_GetClientSocket()));
    struct timespec deadline = {time_t(dev->desc->deadline), 0};
    int err;
    do
        err = mq_timedsend(dev->msgq, reinterpret_cast<const char *>(msg), sizeof msg, priority, &deadline);
    while (err == -1 && errno == EINTR);
    if (err == -1) {
        log_err("send message to %s failed because %s", dev->desc->name, std::strerror(errno));
        if (ticket != 0)
            tickets.take(ticket);
        return DATA_REJ;
    }
    return DATA_PASS;
}

// Below the bottom layer of a chain.
int to_device(COM_LAYER *bottom, int cmd, void *arg, uint32_t priority)
{
    COM_DEV_LAYER *dev_layer = bottom->dev_layer;
    DM_CHECK(dev_layer == NULL, DATA_REJ);
    // Nothing is queued for INIT_REQ: the device initialises itself on its own threads with
    // INIT_RX and INIT_TX.
    if (cmd == INIT_REQ)
        return DATA_PASS;
    return queue_to_device(dev_layer, cmd, arg, priority);
}

int call_layer(COM_LAYER *layer, int cmd, void *arg)
{
    if (layer->desc->request == nullptr) {
        DM_CHECK_LINE("layer->desc->request == NULL");
        return DATA_REJ;
    }
    return layer->desc->request(layer, cmd, arg);
}

// DATA_PASS moves on to the next lower layer and, below the last, to the device. Any other known
// result ends the walk there, so a layer that returns DATA_TAKEN hides the request from everything
// beneath it.
int down_walk(COM_LAYER *layer, int cmd, void *arg)
{
    for (;;) {
        int rc = call_layer(layer, cmd, arg);
        switch (rc) {
        case DATA_PASS:
            if (layer->lower != nullptr) {
                layer = layer->lower;
                continue;
            }
            // Only a data frame's own priority is used; for other commands the argument is not
            // looked at as a frame.
            return to_device(layer, cmd, arg, COM_FrameGetPriority(cmd == DATA_REQ ? frame_of(cmd, arg) : nullptr));
        case DATA_TAKEN:
        case DATA_REJ:
        case DATA_PENDING:
            return rc;
        default:
            DM_CHECK_LINE("1");
            return DATA_REJ;
        }
    }
}

// The mirror of down_walk: past the top layer the link's handler decides. DATA_PENDING is not a
// valid answer on the way up and is turned into DATA_REJ.
int up_walk(COM_LAYER *layer, int cmd, COM_FRAME *frame)
{
    for (;;) {
        int rc = call_layer(layer, cmd, frame);
        switch (rc) {
        case DATA_PASS:
            if (layer->upper != nullptr) {
                layer = layer->upper;
                continue;
            }
            return sCOM_CallHandler(layer->link_no, cmd, frame);
        case DATA_TAKEN:
        case DATA_REJ:
            return rc;
        default:
            DM_CHECK_LINE("1");
            return DATA_REJ;
        }
    }
}

// The link's top layer, with the checks of a request that enters there.
COM_LAYER *entry_layer(int link_no)
{
    DM_CHECK(link_no >= LINK_LAST, nullptr);
    COM_LINK *link_chain = sCOM_GetLink(link_no);
    DM_CHECK(link_chain == NULL, nullptr);
    COM_LAYER *le = link_chain->top;
    DM_CHECK(le == NULL, nullptr);
    return le;
}

void *receiver_thread(void *arg)
{
    auto *dev = static_cast<COM_DEV_LAYER *>(arg);
    DM_SetSource(SRC_COMM_RECEIVER);
    int rc = dev->desc->request(dev, INIT_RX, nullptr);
    if (rc != DATA_PASS) {
        DM_CHECK_LINE("rc != DATA_PASS");
        // The thread ends but still reports, so the start does not wait for it. sCOM_StartDevice
        // then returns OK although the device receives nothing, as its result reflects only the
        // creation of the threads.
        started(dev);
        return nullptr;
    }
    COM_FRAME *frame = COM_FrameCreate(dev->desc->max_frame);
    started(dev);
    for (;;) {
        if (frame == nullptr) {
            frame = COM_FrameCreate(dev->desc->max_frame);
            if (frame == nullptr) {
                // Memory is short: wait for it rather than spin.
                DM_Delay(1000);
                continue;
            }
        }
        int r = dev->desc->wait(dev, frame);
        int offered;
        if (r == DATA_PASS)
            offered = sCOM_OfferUp(dev, DATA_IND, frame);
        else if (r == DATA_REJ)
            offered = sCOM_OfferUp(dev, ERROR_IND, frame);
        else
            continue;  // no complete frame yet: go on filling the same one
        // Only DATA_TAKEN means that somebody else owns the frame now. Either way it is finished
        // here, and the next round begins with a new one.
        if (offered != DATA_TAKEN)
            COM_FrameFree(frame);
        frame = nullptr;
    }
    return nullptr;
}

void *sender_thread(void *arg)
{
    auto *dev = static_cast<COM_DEV_LAYER *>(arg);
    DM_SetSource(SRC_COMM_RECEIVER);
    // The result is not looked at: the thread serves the queue even when the sending side could
    // not be opened.
    dev->desc->request(dev, INIT_TX, nullptr);
    started(dev);
    for (;;) {
        uint8_t msg[COM_DEV_MSG_SIZE];
        ssize_t n = mq_receive(dev->msgq, reinterpret_cast<char *>(msg), sizeof msg, nullptr);
        if (n != COM_DEV_MSG_SIZE) {
            if (n < 0 && errno == EINTR)
                continue;
            log_err("error in %s queue err=%s", dev->desc->name, n < 0 ? std::strerror(errno) : "short message");
            if (n < 0)
                DM_Delay(1000);  // a broken queue stays broken: do not spin on it
            continue;
        }
        int cmd = int(be_get32(msg));
        uint32_t ticket = be_get32(msg + 4);
        // Taking a ticket also removes it, so a message repeating a number already used finds
        // nothing and is skipped.
        void *item = ticket != 0 ? tickets.take(ticket) : nullptr;
        if (ticket != 0 && item == nullptr)
            continue;  // a message this process did not queue
        DM_SetClientSocket(int(be_get32(msg + 8)));
        if (cmd == FUNC_REQ) {
            auto *block = static_cast<COM_FUNC_BLOCK *>(item);
            if (block != nullptr && block->func != nullptr)
                block->func(block->arg);
            // The block came from malloc in COM_RequestFunc; what its arg points to remains the
            // function's business.
            std::free(block);
        } else {
            // The argument passes to the device with this call; this thread does not free it.
            dev->desc->request(dev, cmd, item);
        }
        // Cleared so that work for one client does not leave its socket set for the next message.
        DM_SetClientSocket(0);
    }
    return nullptr;
}

// A layer or device record with its descriptor's zeroed private data; none when memory is
// short.
template <class R, class D>
R *with_private(const D *desc)
{
    if (desc == nullptr)
        return nullptr;
    void *priv = desc->priv_size > 0 ? std::calloc(1, desc->priv_size) : nullptr;
    // A null priv is a failure only if the descriptor asked for private data. With priv_size 0 the
    // record is created and priv stays null.
    R *r = priv != nullptr || desc->priv_size == 0 ? new (std::nothrow) R() : nullptr;
    if (r == nullptr) {
        std::free(priv);
        return nullptr;
    }
    r->desc = desc;
    r->priv = priv;
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Statistics and traces

void COM_PrintStats(const char *name, const COM_STATS *stats)
{
    // The counters are loaded one after another while other threads may change them, so the line
    // is not a snapshot of one instant.
    CMD_printf("%s:rx=%d,tx=%d,rtx=%d,err=%d,disconnet=%d\n", name, int(stats->rx.load()),
               int(stats->tx.load()), int(stats->rtx.load()), int(stats->err.load()),
               int(stats->disconnect.load()));
}

void COM_ClearStats(COM_STATS *stats)
{
    stats->rx = 0;
    stats->tx = 0;
    stats->rtx = 0;
    stats->err = 0;
    stats->disconnect = 0;
}

void sCOM_TraceCommand(const char *name, int cmd, const COM_FRAME *frame)
{
    if (cmd >= 0 && cmd <= STAT_INIT)
        std::printf("layer %s - command %s\n", name, cmd_texts[cmd]);
    else
        std::printf("layer %s - command %d\n", name, cmd);
    if (frame != nullptr) {
        int len = COM_FrameLen(frame);
        if (len < 2)
            std::printf("error frame size=%d\n", len);
        std::fflush(stdout);
        // Shows at most the first five bytes, starting at the frame's current head, and fewer for
        // a shorter frame.
        COM_DumpBuffer(stdout, frame->data + frame->head, len < 5 ? len : 5);
    }
    std::fflush(stdout);
}

void sCOM_LayerTrace(const COM_LAYER *layer, int cmd, const COM_FRAME *frame)
{
    if (layer->trace.load(std::memory_order_relaxed) != 0)
        sCOM_TraceCommand(layer->desc->name, cmd, frame);
}

void sCOM_DevTrace(const COM_DEV_LAYER *dev, int cmd, const COM_FRAME *frame)
{
    if (dev->trace.load(std::memory_order_relaxed) != 0)
        sCOM_TraceCommand(dev->desc->name, cmd, frame);
}

// ---------------------------------------------------------------------------------------
// Layers and devices

COM_LAYER *COM_CreateLayer(const COM_LAYER_DESC *desc)
{
    COM_LAYER *layer = with_private<COM_LAYER>(desc);
    DM_CHECK(layer == NULL, nullptr);
    layer->upper = layer->lower = nullptr;
    layer->dev_layer = nullptr;
    layer->dev_next = nullptr;
    layer->link_no = -1;
    layer->trace = 0;
    // A new layer is administratively down, belongs to no link and has no device. Until one is
    // attached, to_device rejects what reaches the bottom.
    layer->admin = ADMIN_DOWN;
    return layer;
}

COM_DEV_LAYER *COM_CreateDevLayer(const COM_DEV_DESC *desc)
{
    COM_DEV_LAYER *dev_layer = with_private<COM_DEV_LAYER>(desc);
    DM_CHECK(dev_layer == NULL, nullptr);
    dev_layer->layers = nullptr;
    // No queue exists until sCOM_StartDevice makes one; a request sent earlier fails in
    // queue_to_device and is rejected.
    dev_layer->msgq = mqd_t(-1);
    dev_layer->trace = 0;
    dev_layer->send_dev = nullptr;
    dev_layer->starting = nullptr;
    std::lock_guard<std::mutex> g(dev_list_m);
    // Entered so that COM_DevSendRegister can find it by name. A hook registered before this point
    // does not reach the device.
    dev_list.push_back(dev_layer);
    return dev_layer;
}

int sCOM_OpenNode(const char *node, int flags)
{
    std::string path = unit_path(node);
    // O_CLOEXEC keeps the descriptor out of programs this process may execute.
    return open(path.c_str(), flags | O_NOCTTY | O_CLOEXEC);
}

namespace {

// The node opened again on the number of *fd (a first open when it has none).
bool reopen_on(const char *node, int flags, std::atomic<int> *fd)
{
    int fresh = sCOM_OpenNode(node, flags);
    if (fresh < 0)
        return false;
    int old = fd->load();
    if (old < 0) {
        *fd = fresh;
        return true;
    }
    // dup3 swaps the file behind the old number in one step. With old 7 and fresh 12, number 7
    // refers to the new file and 12 is closed below; at no moment is 7 free for another open to
    // receive. O_CLOEXEC is given again because a duplicate does not inherit it.
    bool ok = dup3(fresh, old, O_CLOEXEC) == old;
    close(fresh);
    return ok;
}

}  // namespace

int sCOM_ReopenLine(const COM_DEV_LAYER *dev, const char *node, std::atomic<int> *rd, std::atomic<int> *wr,
                    std::atomic<bool> *failing, const char *why)
{
    // exchange returns the previous value, so only the first of a series of failed attempts is
    // logged.
    if (!failing->exchange(true))
        log_err("%s: %s failed (%s), opening it again", dev->desc->name, node, why);
    // If the reading side opens and the writing side does not, failing stays set and the next call
    // opens both again.
    if (!reopen_on(node, O_RDONLY, rd) || !reopen_on(node, O_WRONLY, wr))
        return ERROR;
    failing->store(false);
    log_err("%s: %s opened again", dev->desc->name, node);
    return OK;
}

int COM_LayerAdd(int link_no, COM_LAYER *layer)
{
    if (layer == nullptr)
        return ERROR;
    // The link must already have a layer, since the new one is placed on top of it. The bottom
    // layer keeps the device pointer.
    COM_LAYER *le = entry_layer(link_no);
    if (le == nullptr)
        return ERROR;
    COM_LINK *link = sCOM_GetLink(link_no);
    // Nothing locks the chain, so layers have to be added before threads walk it.
    layer->lower = le;
    layer->upper = nullptr;
    le->upper = layer;
    layer->link_no = link_no;
    link->top = layer;
    return OK;
}

int COM_Request(int link_no, int cmd, void *arg)
{
    COM_LAYER *le = entry_layer(link_no);
    if (le == nullptr)
        return ERROR;
    // DATA_PENDING counts as OK as well. After ERROR from a refused data request the frame is
    // still the caller's to free.
    return down_walk(le, cmd, arg) == DATA_REJ ? ERROR : OK;
}

int COM_RequestData(int link_no, COM_FRAME *frame) { return COM_Request(link_no, DATA_REQ, frame); }

// Starts below the calling layer, so a layer can send its own frames without meeting them again.
int COM_RequestNext(COM_LAYER *layer, int cmd, void *arg)
{
    if (layer == nullptr)
        return ERROR;
    int err;
    if (layer->lower != nullptr) {
        err = down_walk(layer->lower, cmd, arg);
    } else {
        COM_DEV_LAYER *dev = layer->dev_layer;
        DM_CHECK(dev == NULL, ERROR);
        // Priority 0 for all: a bottom layer such as LAPB depends on its frames leaving in the
        // order it sent them, and a higher priority would let one overtake.
        err = cmd == INIT_REQ ? DATA_PASS : queue_to_device(dev, cmd, arg, 0);
    }
    DM_CHECK(err == DATA_REJ, ERROR);
    return OK;
}

int COM_RequestFunc(COM_LAYER *layer, COM_FUNC func, void *arg)
{
    // Allocated with malloc because the sender thread releases it with free. When the request
    // fails, func never runs and arg stays with the caller.
    auto *msg_data = static_cast<COM_FUNC_BLOCK *>(std::malloc(sizeof(COM_FUNC_BLOCK)));
    DM_CHECK(msg_data == NULL, ERROR);
    msg_data->func = func;
    msg_data->arg = arg;
    if (COM_RequestNext(layer, FUNC_REQ, msg_data) != OK) {
        std::free(msg_data);
        return ERROR;
    }
    return OK;
}

int COM_IndicateUp(COM_LAYER *layer, int cmd, COM_FRAME *frame)
{
    if (layer == nullptr)
        return DATA_REJ;
    // Begins above the layer, which therefore does not receive its own event.
    if (layer->upper != nullptr)
        return up_walk(layer->upper, cmd, frame);
    return sCOM_CallHandler(layer->link_no, cmd, frame);
}

int sCOM_OfferUp(COM_DEV_LAYER *dev, int cmd, COM_FRAME *frame)
{
    // Remains DATA_REJ when no link stands on the device, which makes the receiver thread free the
    // frame.
    int rc = DATA_REJ;
    for (COM_LAYER *l = dev->layers; l != nullptr; l = l->dev_next) {
        rc = up_walk(l, cmd, frame);
        // The first link that does not reject ends the search. A data frame with address 5 is
        // rejected by a LAPB link, for example, and goes to the link attached after it.
        if (rc != DATA_REJ)
            break;
    }
    return rc;
}

// Applies a setting to each layer and then the device, or only to those called name; a null name
// matches all. A name that matches nothing still gives OK, and when a layer rejects, those above
// it keep the change.
int COM_Config(int link_no, const char *name, int code, uintptr_t value)
{
    DM_CHECK(link_no >= LINK_LAST, ERROR);
    COM_LINK *link_chain = sCOM_GetLink(link_no);
    DM_CHECK(link_chain == NULL, ERROR);
    COM_CONFIG cfg = {code, value};
    COM_LAYER *layer = link_chain->top;
    DM_CHECK(layer == NULL, ERROR);
    COM_LAYER *bottom = layer;
    for (; layer != nullptr; layer = layer->lower) {
        // Recorded before the name is compared, since the device hangs on the last layer whether
        // or not that layer matches.
        bottom = layer;
        if (name != nullptr && std::strcmp(layer->desc->name, name) != 0)
            continue;
        // Code 0 sets the trace value directly and is not shown to the layer.
        if (code == 0) {
            layer->trace = int32_t(value);
            continue;
        }
        int rc = call_layer(layer, CONFIG_REQ, &cfg);
        DM_CHECK(rc == DATA_REJ, ERROR);
    }
    COM_DEV_LAYER *dev = bottom->dev_layer;
    if (dev == nullptr || (name != nullptr && std::strcmp(dev->desc->name, name) != 0))
        return OK;
    if (code == 0) {
        dev->trace = int32_t(value);
        return OK;
    }
    // The requests waiting in the device's queue (it holds COM_DEV_QUEUE_LEN).
    if (code == C_QUEUE_LENGTH) {
        // value holds the address of an int. With a null name a LAPB layer has already written its
        // own queue length there and this count replaces it, so the caller needs a name to choose
        // between them.
        struct mq_attr attr {};
        if (value == 0 || mq_getattr(dev->msgq, &attr) != 0)
            return ERROR;
        *reinterpret_cast<int *>(value) = int(attr.mq_curmsgs);
        return OK;
    }
    // Runs on the calling thread, past the queue, so a device must expect CONFIG_REQ while its own
    // threads are working. cfg lives on this stack and is gone after the call.
    int rc = dev->desc->request(dev, CONFIG_REQ, &cfg);
    DM_CHECK(rc == DATA_REJ, ERROR);
    return OK;
}

int COM_DevSend(COM_DEV_LAYER *dev, const uint8_t *buf, int len)
{
    // Loaded once, so a hook changed by another thread between the test and the call cannot turn
    // into a null call.
    COM_SEND_DEV_FUNC hook = dev != nullptr ? dev->send_dev.load() : nullptr;
    if (hook == nullptr) {
        DM_CHECK_LINE("dev->send_dev == NULL");
        return 0;
    }
    return hook(dev, buf, len);
}

int COM_DevSendRegister(const char *dev_name, COM_SEND_DEV_FUNC hook)
{
    DM_CHECK(dev_name == NULL, ERROR);
    int matched = 0;
    std::lock_guard<std::mutex> g(dev_list_m);
    for (COM_DEV_LAYER *dev : dev_list) {
        if (std::strcmp(dev->desc->name, dev_name) == 0) {
            // Several devices may share a name; each of them gets the hook.
            dev->send_dev = hook;
            matched++;
        }
    }
    return matched > 0 ? OK : ERROR;
}

int sCOM_PostDevice(COM_DEV_LAYER *dev, int cmd)
{
    // Ticket and client socket stay 0, so the sender thread passes a null argument to the device.
    uint8_t msg[COM_DEV_MSG_SIZE] = {};
    be_put32(msg, uint32_t(cmd));
    // Unlike queue_to_device this sets no deadline: on a full queue mq_send waits for room.
    return mq_send(dev->msgq, reinterpret_cast<const char *>(msg), sizeof msg, 0);
}

int sCOM_StartDevice(COM_DEV_LAYER *dev)
{
    if (dev == nullptr)
        return ERROR;
    std::string name = unit_mq_name((std::string("/") + dev->desc->name).c_str());
    struct mq_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.mq_maxmsg = COM_DEV_QUEUE_LEN;
    attr.mq_msgsize = COM_DEV_MSG_SIZE;
    mqd_t msgq = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666, &attr);
    if (msgq == mqd_t(-1)) {
        // O_EXCL refuses a queue that already exists, such as one left by a process that ended
        // early. The name is removed and the creation tried once more.
        mq_unlink(name.c_str());
        msgq = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666, &attr);
    }
    if (msgq == mqd_t(-1)) {
        // Saved because the output calls in between may change errno, which perror reads.
        int e = errno;
        DM_CHECK_LINE("msgq == (mqd_t)-1");
        std::printf("errno = %d for %s\n", e, name.c_str());
        std::fflush(stdout);
        errno = e;
        std::perror("cannot open queue");
        return ERROR;
    }
    // Only this process uses the queue: without a name no other process can open it, and
    // none is left behind when the process ends.
    mq_unlink(name.c_str());
    // The queue and the start record must be in place before the threads are created, as both
    // threads use them at once.
    dev->msgq = msgq;
    auto *start = new (std::nothrow) COM_DEV_START;
    if (start != nullptr)
        sem_init(&start->done, 0, 0);
    dev->starting = start;
    pthread_t tid;
    int threads = 0;
    int err = DM_CreateThread(&tid, 40, receiver_thread, dev);
    if (err == OK) {
        threads++;
        err = DM_CreateThread(&tid, 40, sender_thread, dev);
        // Counts only threads that were created. If the second creation fails, the loop below
        // waits for one report instead of two.
        threads += err == OK;
    }
    // A thread that never reports (a node whose open hangs) does not hold the start up;
    // its record is then kept, as the thread may still post to it.
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    // sem_timedwait takes an absolute time, so the ten seconds cover both threads together, not
    // ten for each.
    deadline.tv_sec += 10;
    int reported = 0;
    for (int i = 0; start != nullptr && i < threads; ++i) {
        int w;
        while ((w = sem_timedwait(&start->done, &deadline)) != 0 && errno == EINTR) {
        }
        reported += w == 0;
    }
    // Also true when no thread could be created, 0 of 0, so the record is released in that case
    // too.
    if (reported == threads) {
        dev->starting = nullptr;
        if (start != nullptr) {
            sem_destroy(&start->done);
            delete start;
        }
    }
    DM_CHECK(err == ERROR, ERROR);
    return OK;
}
