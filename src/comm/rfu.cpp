// The serial device to the outdoor unit ("/dev/rfu"): every frame delimited by END bytes,
// END and ESC escaped, and protected by two Fletcher check bytes (8-bit end-around sums).
// The framing itself is shared with the outdoor unit reached over Ethernet.
#include "comm/comm_private.h"

#include "engine/vrex.h"
#include "util/unit_root.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <vector>

namespace {

#define RFU_NODE "/dev/rfu"

// 8-bit end-around addition: 255 behaves like 0.
inline uint8_t add255(unsigned a, unsigned b)
{
    unsigned s = a + b;
    return uint8_t(s > 255 ? s - 255 : s);
}

inline void sum_byte(RFU_DEV_DATA *rfu, uint8_t b)
{
    rfu->sum1 = add255(rfu->sum1, b);
    rfu->sum2 = add255(rfu->sum2, rfu->sum1);
}

inline bool sum_ok(uint8_t s) { return s == 0 || s == 255; }

// Collects encoded bytes and hands them on chunk by chunk.
struct Encoder {
    int chunk;
    RFU_PUT_FUNC put;
    void *arg;
    std::vector<uint8_t> buf;
    int total = 0;
    void byte(uint8_t b)
    {
        buf.push_back(b);
        total++;
        if (chunk > 0 && int(buf.size()) >= chunk)
            flush();
    }
    void escaped(uint8_t b)
    {
        if (b == RFU_END) {
            byte(RFU_ESC);
            byte(RFU_ESC_END);
        } else if (b == RFU_ESC) {
            byte(RFU_ESC);
            byte(RFU_ESC_ESC);
        } else {
            byte(b);
        }
    }
    void flush()
    {
        if (!buf.empty())
            put(arg, buf.data(), int(buf.size()));
        buf.clear();
    }
};

// A complete frame (END seen): its check bytes verified and stripped.
int complete(RFU_DEV_DATA *rfu, COM_FRAME *frame)
{
    sCOM_DevTrace(rfu->dev, DATA_IND, frame);
    if ((rfu->crc_flags.load() & RFU_CRC_IN) == 0) {
        rfu->sum1 = rfu->sum2 = 0;
        return DATA_PASS;
    }
    bool valid = sum_ok(rfu->sum1) && sum_ok(rfu->sum2);
    if (valid && COM_FrameLen(frame) > 2) {
        COM_FrameTransferUp(frame, 0, 2);
        rfu->sum1 = rfu->sum2 = 0;
        return DATA_PASS;
    }
    rfu->stats.err++;
    sCOM_DevTrace(rfu->dev, ERROR_IND, frame);
    if (valid)
        rfu->unread = 0;  // only check bytes: what came with it is not trusted either
    else
        rfu->sum1 = rfu->sum2 = 0;
    return DATA_REJ;
}

int append(RFU_DEV_DATA *rfu, COM_FRAME *frame, uint8_t b)
{
    int err = COM_FrameAdd(frame, &b, 1);
    if (err == ERROR) {
        DM_CHECK_LINE("err == ERROR");
        sCOM_DevTrace(rfu->dev, ERROR_IND, frame);
        rfu->unread = 0;
        // The next frame starts afresh, so the overlong one costs no good frame after it.
        rfu->sum1 = rfu->sum2 = 0;
        rfu->escape = 0;
        return DATA_REJ;
    }
    sum_byte(rfu, b);
    return DATA_PASS;
}

// ---------------------------------------------------------------------------------------
// The serial device

struct RFU_SERIAL_DATA {
    RFU_DEV_DATA rfu;
    std::atomic<int> rd;  // -1 while not open
    std::atomic<int> wr;
    std::atomic<bool> failing;  // the line failed and is not open again yet (said once)
};

RFU_SERIAL_DATA *data_of(const COM_DEV_LAYER *dev) { return static_cast<RFU_SERIAL_DATA *>(dev->priv); }

void put_to_fd(void *arg, const uint8_t *bytes, int n)
{
    auto *s = static_cast<RFU_SERIAL_DATA *>(arg);
    s->rfu.stats.tx += uint32_t(n);
    ssize_t w;
    do
        w = write(s->wr, bytes, size_t(n));
    while (w < 0 && errno == EINTR);
}

int rfu_request(COM_DEV_LAYER *dev, int cmd, void *arg)
{
    RFU_SERIAL_DATA *s = data_of(dev);
    auto *frame = static_cast<COM_FRAME *>(arg);
    switch (cmd) {
    case INIT_RX: {
        sCOM_DevTrace(dev, cmd, nullptr);
        COM_ClearStats(&s->rfu.stats);
        int fd = sCOM_OpenNode(RFU_NODE, O_RDONLY);
        DM_CHECK(fd == -1, DATA_REJ);
        s->rd = fd;
        return DATA_PASS;
    }
    case INIT_TX: {
        sCOM_DevTrace(dev, cmd, nullptr);
        int fd = sCOM_OpenNode(RFU_NODE, O_WRONLY);
        DM_CHECK(fd == -1, DATA_REJ);
        s->wr = fd;
        return DATA_PASS;
    }
    case DATA_REQ: {
        sCOM_DevTrace(dev, cmd, frame);
        int rc = DATA_REJ;
        if (s->wr.load() >= 0) {
            sRFU_Encode(&s->rfu, frame, RFU_WRITE_CHUNK, put_to_fd, s);
            rc = DATA_PASS;
        }
        COM_FrameFree(frame);
        return rc;
    }
    case CONFIG_REQ:
        return sRFU_Config(&s->rfu, static_cast<const COM_CONFIG *>(arg));
    default:
        return DATA_PASS;
    }
}

int rfu_wait(COM_DEV_LAYER *dev, COM_FRAME *frame)
{
    RFU_SERIAL_DATA *s = data_of(dev);
    if (s->rfu.unread > 0)
        return sRFU_Decode(&s->rfu, frame);
    ssize_t n = read(s->rd, s->rfu.read_buf, RFU_MAX_FRAME);
    if (n < 0 && errno == EINTR)
        return DATA_PENDING;
    const char *why = n == 0 ? "end of file" : std::strerror(errno);
    int rc = sRFU_Received(&s->rfu, long(n), frame);
    // A line that gives nothing has lost its device (the outdoor unit's side of the cable
    // went): it is opened again rather than read in vain for ever.
    if (n <= 0)
        sCOM_ReopenLine(dev, RFU_NODE, &s->rd, &s->wr, &s->failing, why);
    return rc;
}

const COM_DEV_DESC rfu_desc = {rfu_request, rfu_wait, sizeof(RFU_SERIAL_DATA), "rfu", RFU_MAX_FRAME, 2};

}  // namespace

// ---------------------------------------------------------------------------------------
// The framing

void sRFU_InitData(RFU_DEV_DATA *rfu, COM_DEV_LAYER *dev)
{
    rfu->crc_flags = RFU_CRC_IN | RFU_CRC_OUT;
    rfu->framed_flags = RFU_FRAMED_IN | RFU_FRAMED_OUT;
    rfu->sum1 = rfu->sum2 = 0;
    COM_ClearStats(&rfu->stats);
    rfu->escape = 0;
    rfu->dev = dev;
    rfu->unread = 0;
    rfu->read_pos = 0;
}

int sRFU_Received(RFU_DEV_DATA *rfu, long len, COM_FRAME *frame)
{
    if (len <= 0) {
        DM_CHECK_LINE("len <= 0");
        DM_Delay(1000);
        return DATA_PENDING;
    }
    rfu->unread = int32_t(len);
    rfu->read_pos = 0;
    rfu->stats.rx += uint32_t(len);
    return sRFU_Decode(rfu, frame);
}

int sRFU_Decode(RFU_DEV_DATA *rfu, COM_FRAME *frame)
{
    if ((rfu->framed_flags.load() & RFU_FRAMED_IN) == 0) {
        // Unframed: every read is one frame, check bytes and all.
        int err = COM_FrameAdd(frame, rfu->read_buf + rfu->read_pos, rfu->unread);
        rfu->unread = 0;
        if (err == ERROR) {
            sCOM_DevTrace(rfu->dev, ERROR_IND, frame);
            return DATA_REJ;
        }
        sCOM_DevTrace(rfu->dev, DATA_IND, frame);
        return DATA_PASS;
    }
    while (rfu->unread > 0) {
        uint8_t b = rfu->read_buf[rfu->read_pos++];
        rfu->unread--;
        int rc;
        if (rfu->escape == 0) {
            if (b == RFU_END) {
                if (COM_FrameLen(frame) == 0)
                    continue;
                return complete(rfu, frame);
            }
            if (b == RFU_ESC) {
                rfu->escape = 1;
                continue;
            }
            rc = append(rfu, frame, b);
        } else {
            rfu->escape = 0;
            rc = append(rfu, frame, b == RFU_ESC_END ? RFU_END : b == RFU_ESC_ESC ? RFU_ESC : b);
        }
        if (rc == DATA_REJ)
            return DATA_REJ;
    }
    return DATA_PENDING;
}

int sRFU_Encode(RFU_DEV_DATA *rfu, const COM_FRAME *frame, int chunk, RFU_PUT_FUNC put, void *arg)
{
    Encoder enc{chunk, put, arg, {}};
    enc.buf.reserve(size_t(chunk > 0 ? chunk : 2 * COM_FrameLen(frame) + 6));
    int crc = rfu->crc_flags.load(), framed = rfu->framed_flags.load();
    // The sums of a frame being sent are the sender's own: the receive side keeps its own.
    uint8_t sum1 = 0, sum2 = 0;
    auto add = [&](uint8_t b) {
        sum1 = add255(sum1, b);
        sum2 = add255(sum2, sum1);
    };
    if (framed & RFU_FRAMED_OUT)
        enc.byte(RFU_END);
    const uint8_t *p = frame->data + frame->head;
    for (int i = 0; i < COM_FrameLen(frame); ++i) {
        add(p[i]);
        enc.escaped(p[i]);
    }
    if (crc & RFU_CRC_OUT) {
        uint8_t c0 = uint8_t(255 - add255(sum1, sum2));
        add(c0);
        uint8_t c1 = uint8_t(255 - add255(sum1, sum2));
        enc.escaped(c0);
        enc.escaped(c1);
    }
    if (framed & RFU_FRAMED_OUT)
        enc.byte(RFU_END);
    enc.flush();
    return enc.total;
}

int sRFU_Config(RFU_DEV_DATA *rfu, const COM_CONFIG *cfg)
{
    switch (cfg->code) {
    case C_GET_ERRORS:
        *reinterpret_cast<uint32_t *>(cfg->value) = rfu->stats.err.load();
        return DATA_TAKEN;
    case C_SET_ERRORS:
        rfu->stats.err = uint32_t(cfg->value);
        return DATA_TAKEN;
    case C_SHOW_STATS:
        COM_PrintStats("rfu", &rfu->stats);
        return DATA_TAKEN;
    case C_CLEAR_STATS:
        COM_ClearStats(&rfu->stats);
        return DATA_TAKEN;
    case C_RFU_CRC:
        rfu->crc_flags = int32_t(cfg->value);
        return DATA_TAKEN;
    case C_RFU_FRAMED:
        rfu->framed_flags = int32_t(cfg->value);
        return DATA_TAKEN;
    default:
        return DATA_REJ;
    }
}

COM_DEV_LAYER *sCOM_CreateRfuSerialDev()
{
    COM_DEV_LAYER *dev = COM_CreateDevLayer(&rfu_desc);
    DM_CHECK(dev == NULL, nullptr);
    auto *s = new (dev->priv) RFU_SERIAL_DATA();
    sRFU_InitData(&s->rfu, dev);
    s->rfu.read_buf = static_cast<uint8_t *>(std::malloc(RFU_MAX_FRAME));
    s->rd = -1;
    s->wr = -1;
    s->failing = false;
    DM_CHECK(s->rfu.read_buf == NULL, nullptr);
    return dev;
}
