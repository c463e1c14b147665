// Outdoor units reached through an Ethernet-side interface instead of the serial line: the
// same framing as the serial device, carried by a send hook and a receive entry point, with
// the flow control and retry that both Ethernet-attached kinds share.
#include "comm/comm_private.h"

#include "engine/vrex.h"
#include "util/unit_root.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <new>
#include <string>

// The part of a device that its kind keeps: the first field of the device's private data
// points to it.
struct COM_ETH_ENTRY {
    COM_ETH_KIND *kind;
    COM_DEV_LAYER *dev;
    int slot, dev_no;
    // Carries received bytes from sCOM_EthKindReceive to the device's reader; for the RFU kind
    // that reader is rfu_eth_wait.
    mqd_t rcv_q;
    std::deque<COM_FRAME *> pending;  // the device's sender thread only
    DM_Timer timer;
};

namespace {

// Works for every kind because the private data starts with the entry pointer. It is valid only
// once sCOM_EthKindCreate has stored that pointer.
COM_ETH_ENTRY *entry_of(const COM_DEV_LAYER *dev) { return *static_cast<COM_ETH_ENTRY **>(dev->priv); }

// Picks the table cell for a new device. With per_slot 4, slot 1 and device 2 give 1 * 4 + 2 = 6;
// a negative number or a cell past the table gives -1.
int index_of(COM_ETH_KIND *kind, int slot, int dev_no)
{
    int i = slot * kind->per_slot.load() + dev_no;
    return slot >= 0 && dev_no >= 0 && i >= 0 && i < COM_ETH_MAX_DEVS ? i : -1;
}

// The retry timer only posts: the sender thread drains the queue.
void retry_timer(DM_Timer *, void *arg)
{
    auto *e = static_cast<COM_ETH_ENTRY *>(arg);
    if (sCOM_PostDevice(e->dev, TM_OUT_IND) != 0)
        log_err("%s FC: put TM_OUT_IND indication fail, errno = %s", e->kind->label, std::strerror(errno));
}

mqd_t open_rcv_queue(const COM_DEV_DESC *desc)
{
    std::string name = unit_mq_name((std::string("/") + desc->name + "_fc").c_str());
    struct mq_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.mq_maxmsg = 10;
    // One message holds one whole frame. The reader's buffer must be at least this large, because
    // mq_receive fails with EMSGSIZE when given a smaller one.
    attr.mq_msgsize = desc->max_frame;
    // O_EXCL refuses a queue that already exists under this name, since opening it would ignore
    // attr and keep its old messages and sizes. The retry below removes the name and creates a
    // fresh queue.
    mqd_t q = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666, &attr);
    if (q == mqd_t(-1)) {
        mq_unlink(name.c_str());
        q = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666, &attr);
    }
    // Reached only through the entry points of this process: the name may go.
    if (q != mqd_t(-1))
        mq_unlink(name.c_str());
    return q;
}

// ---------------------------------------------------------------------------------------
// The outdoor-unit kind

struct RFU_ETH_DATA {
    // Must stay the first field: entry_of reads the private data as a pointer to the entry.
    COM_ETH_ENTRY *entry;
    RFU_DEV_DATA rfu;
    uint8_t buf[COM_ETH_BUF_SIZE];  // the encoded frame
    int32_t len;
};

RFU_ETH_DATA *rfu_data(const COM_DEV_LAYER *dev) { return static_cast<RFU_ETH_DATA *>(dev->priv); }

// The encoder's output callback: appends each run of bytes to the device's buffer.
void put_to_buf(void *arg, const uint8_t *bytes, int n)
{
    auto *d = static_cast<RFU_ETH_DATA *>(arg);
    if (d->len + n <= COM_ETH_BUF_SIZE)
        std::memcpy(d->buf + d->len, bytes, size_t(n));
    // Grows even when the bytes did not fit. Once past the limit, no later and shorter piece can
    // be copied either, and rfu_eth_send sees from the length that the frame was too long.
    d->len += n;
}

// Owns the frame from here on and frees it whether or not the send succeeded, so the flow control
// code must not touch it afterwards.
void rfu_eth_send(COM_DEV_LAYER *dev, COM_FRAME *frame)
{
    RFU_ETH_DATA *d = rfu_data(dev);
    COM_ETH_ENTRY *e = d->entry;
    d->len = 0;
    sRFU_Encode(&d->rfu, frame, 0, put_to_buf, d);
    int len = COM_FrameLen(frame);
    if (d->len > COM_ETH_BUF_SIZE) {
        // Longer than the buffer the interface takes: never handed on cut.
        log_err("Fail to send RFU data req, slot = %d, dev = %d, len = %d", e->slot, e->dev_no, len);
    } else if (COM_DevSend(dev, d->buf, d->len) == 0) {
        log_err("Fail to send RFU data req, slot = %d, dev = %d, len = %d", e->slot, e->dev_no, len);
    }
    d->rfu.stats.tx += uint32_t(len);
    COM_FrameFree(frame);
}

COM_ETH_KIND rfu_kind = {"RFU", "rfu_eth", 15, true, rfu_eth_send, {0}, {0}, {nullptr}, {}};

int rfu_eth_request(COM_DEV_LAYER *dev, int cmd, void *arg)
{
    switch (cmd) {
    case DATA_REQ:
    case TM_OUT_IND:
        return sCOM_EthKindSend(&rfu_kind, dev, cmd, static_cast<COM_FRAME *>(arg));
    case CONFIG_REQ: {
        const auto *cfg = static_cast<const COM_CONFIG *>(arg);
        int rc = sCOM_EthKindConfig(&rfu_kind, cfg);
        // DATA_REJ from the shared part means the code is not a flow control or slot setting, so
        // the framing layer gets its turn.
        return rc == DATA_REJ ? sRFU_Config(&rfu_data(dev)->rfu, cfg) : rc;
    }
    // Nothing to do at this point: the queue, the timer and the read buffer are set up when the
    // device is created.
    case INIT_RX:
    case INIT_TX:
        return DATA_PASS;
    default:
        log_err("%s(%d): Unsupported RFU req = %d", "rfu_eth", __LINE__, cmd);
        return DATA_PASS;
    }
}

// One message may hold more than one frame or only part of one. The queue is read, and may block,
// only when no unread bytes are left; otherwise decoding goes on with what the last message
// brought.
int rfu_eth_wait(COM_DEV_LAYER *dev, COM_FRAME *frame)
{
    RFU_ETH_DATA *d = rfu_data(dev);
    if (d->rfu.unread <= 0)
        return sRFU_Received(&d->rfu,
                             mq_receive(d->entry->rcv_q, reinterpret_cast<char *>(d->rfu.read_buf), RFU_MAX_FRAME,
                                        nullptr),
                             frame);
    return sRFU_Decode(&d->rfu, frame);
}

const COM_DEV_DESC rfu_eth_desc = {rfu_eth_request, rfu_eth_wait, sizeof(RFU_ETH_DATA), "rfu", RFU_MAX_FRAME, 2};

}  // namespace

// ---------------------------------------------------------------------------------------
// What both Ethernet-attached kinds share

COM_DEV_LAYER *sCOM_EthKindCreate(COM_ETH_KIND *kind, const COM_DEV_DESC *desc, int slot, int dev_no)
{
    int i = index_of(kind, slot, dev_no);
    // The cell alone does not prove the pair is new. If slot 1, device 2 was created while
    // per_slot was 0, it sits in cell 2; with per_slot 4 the same pair maps to the free cell 6,
    // and only the search by numbers finds the duplicate.
    if (i < 0 || kind->entries[i].load() != nullptr || sCOM_EthKindFind(kind, slot, dev_no) != nullptr)
        return nullptr;
    COM_DEV_LAYER *dev = COM_CreateDevLayer(desc);
    if (dev == nullptr)
        return nullptr;
    auto *e = new (std::nothrow) COM_ETH_ENTRY();
    if (e == nullptr)
        return nullptr;
    e->kind = kind;
    e->dev = dev;
    e->slot = slot;
    e->dev_no = dev_no;
    e->timer.callback = retry_timer;
    e->timer.arg = e;
    timer_init(&e->timer);
    e->rcv_q = open_rcv_queue(desc);
    if (e->rcv_q == mqd_t(-1)) {
        log_err("%s(%d): Fail open %s receive msg queue, errno = %d, slot = %d, dev = %d", kind->source, __LINE__,
                kind->label, errno, slot, dev_no);
        delete e;
        return nullptr;
    }
    *static_cast<COM_ETH_ENTRY **>(dev->priv) = e;
    // Stored last, so that a lookup from another thread finds the device only when its queue is
    // open and its private data points to the entry.
    kind->entries[i] = e;
    return dev;
}

COM_DEV_LAYER *sCOM_EthKindFind(COM_ETH_KIND *kind, int slot, int dev_no)
{
    // By the device's own numbers: the devices per slot may be set after the first device.
    for (auto &entry : kind->entries) {
        COM_ETH_ENTRY *e = entry.load();
        if (e != nullptr && e->slot == slot && e->dev_no == dev_no)
            return e->dev;
    }
    return nullptr;
}

mqd_t sCOM_EthRcvQueue(const COM_DEV_LAYER *dev) { return entry_of(dev)->rcv_q; }
int sCOM_EthSlot(const COM_DEV_LAYER *dev) { return entry_of(dev)->slot; }
int sCOM_EthDevNo(const COM_DEV_LAYER *dev) { return entry_of(dev)->dev_no; }

// Runs for a new frame (DATA_REQ) and for a retry (TM_OUT_IND). Each turn of the loop asks the
// flow control hook again and sends one frame, the held ones first, so a new frame does not
// overtake them while the hook lets traffic through.
int sCOM_EthKindSend(COM_ETH_KIND *kind, COM_DEV_LAYER *dev, int cmd, COM_FRAME *frame)
{
    COM_ETH_ENTRY *e = entry_of(dev);
    for (;;) {
        COM_FC_FUNC fc = kind->fc_func.load();
        // A nonzero answer means hold back. Without a hook, nothing is held.
        if (fc != nullptr && fc(e->slot, e->dev_no, kind->fc_arg.load()) != 0)
            break;
        timer_stop(&e->timer);
        if (e->pending.empty()) {
            if (cmd == DATA_REQ && frame != nullptr)
                kind->send(dev, frame);
            return DATA_PASS;
        }
        COM_FRAME *oldest = e->pending.front();
        e->pending.pop_front();
        kind->send(dev, oldest);
    }
    if (cmd == DATA_REQ && frame != nullptr) {
        // A full queue means the loop sent nothing, since one send would have left room. The timer
        // was therefore not stopped in this call, and returning without starting it leaves the
        // earlier start in force.
        if (e->pending.size() >= COM_ETH_MAX_PENDING) {
            log_err("%s(%d): %s msg queue is full, slot = %d, dev = %d", kind->source, __LINE__, kind->label, e->slot,
                    e->dev_no);
            COM_FrameFree(frame);
            return DATA_REJ;
        }
        // Where the kind asks for it, a frame of priority 10 goes ahead of the frames already
        // held.
        if (kind->urgent_front && COM_FrameGetPriority(frame) == 10)
            e->pending.push_front(frame);
        else
            e->pending.push_back(frame);
    }
    // Reached only when the hook held traffic back; the timer's TM_OUT_IND brings control back
    // here to ask again.
    timer_start(&e->timer, kind->retry_ms);
    return DATA_PASS;
}

// The settings belong to the kind, so a request made through one device changes all devices of
// that kind. DATA_REJ tells the caller to try its own settings.
int sCOM_EthKindConfig(COM_ETH_KIND *kind, const COM_CONFIG *cfg)
{
    switch (cfg->code) {
    case C_SLOT_SIZE:
        kind->per_slot = int32_t(cfg->value);
        return DATA_TAKEN;
    case C_FC_ARG:
        kind->fc_arg = cfg->value;
        return DATA_TAKEN;
    case C_FC_FUNC:
        kind->fc_func = reinterpret_cast<COM_FC_FUNC>(cfg->value);
        return DATA_TAKEN;
    default:
        return DATA_REJ;
    }
}

// Queues the bytes as one message without waiting, so a slow reader costs the message and not the
// caller's time.
int sCOM_EthKindReceive(COM_ETH_KIND *kind, int slot, int dev_no, const uint8_t *bytes, int len)
{
    COM_DEV_LAYER *dev = sCOM_EthKindFind(kind, slot, dev_no);
    if (dev == nullptr || bytes == nullptr || len <= 0)
        return ERROR;
    mqd_t q = entry_of(dev)->rcv_q;
    // An absolute time long past: mq_timedsend still succeeds when there is room, but on a full
    // queue it fails at once with ETIMEDOUT.
    struct timespec now = {0, 0};
    if (mq_timedsend(q, reinterpret_cast<const char *>(bytes), size_t(len), 0, &now) == 0)
        return OK;
    // Saved before mq_getattr, which could overwrite it.
    int e = errno;
    struct mq_attr attr;
    std::memset(&attr, 0, sizeof attr);
    mq_getattr(q, &attr);
    log_err("%s(%d): %s rcv msg failed, slot = %d, dev = %d, size = %d, msgs_on_queue = %ld, errno = %s",
            kind->source, __LINE__, kind == &rfu_kind ? "Rfu" : "Remote", slot, dev_no, len, long(attr.mq_curmsgs),
            std::strerror(e));
    return ERROR;
}

COM_DEV_LAYER *sCOM_CreateRfuEthDev(int slot, int dev_no)
{
    COM_DEV_LAYER *dev = sCOM_EthKindCreate(&rfu_kind, &rfu_eth_desc, slot, dev_no);
    if (dev == nullptr) {
        log_err("%s(%d): Fail create RFU Dev layer", "rfu_eth", __LINE__);
        return nullptr;
    }
    RFU_ETH_DATA *d = rfu_data(dev);
    // Constructs the object in place in the private data. The read buffer is attached after this
    // and sRFU_InitData, so that neither can wipe the pointer.
    new (&d->rfu) RFU_DEV_DATA();
    sRFU_InitData(&d->rfu, dev);
    // The same size as a queue message, so any message the queue accepts fits.
    d->rfu.read_buf = static_cast<uint8_t *>(std::malloc(RFU_MAX_FRAME));
    return d->rfu.read_buf != nullptr ? dev : nullptr;
}

int RFU_ETH_Receive(int slot, int dev_no, const uint8_t *bytes, int len)
{
    return sCOM_EthKindReceive(&rfu_kind, slot, dev_no, bytes, len);
}
