// The reliable layer of the connection-oriented links: SABM/UA connection set-up, numbered
// information frames with one outstanding at a time, RR acknowledgements, retransmission on
// the one-second tick and disconnection after three unanswered repetitions. Every number,
// code and order here is part of the wire contract with the outdoor and far-end units.
#include "comm/comm_private.h"

#include "engine/vrex.h"

#include <cstdarg>
#include <new>
#include <pthread.h>

namespace {

// SABM and UA are complete control bytes. RR is only the low part: send_rr adds N(R) in the top
// three bits.
#define LAPB_SABM 0x2F
#define LAPB_UA 0x23
#define LAPB_RR 0x01
#define LAPB_DEFAULT_ADDRESS 1
// Serves two purposes in tick: the number of repetitions allowed, and the number of ticks counted
// between one transmission and the next.
#define LAPB_MAX_RETRY 3
#define LAPB_MAX_EVENTS 8

enum FrameType { F_I, F_SABM, F_UA, F_RR, F_OTHER };

// Control-field recognition: the first row where (control & mask) == value.
const struct {
    // The mask 0x01 tests a single bit, so an even control byte is an I-frame whatever numbers it
    // carries. The RR mask 0x0F leaves out the top bits, where N(R) varies: 0x61 is an RR with
    // N(R) 3, and 0x61 & 0x0F gives 0x01.
    uint8_t mask, value;
    FrameType type;
} control_rows[] = {
    {0x01, 0x00, F_I},  {0xFF, 0x2F, F_SABM}, {0xFF, 0x3F, F_OTHER}, {0xFF, 0x23, F_UA},
    {0xFF, 0x87, F_OTHER}, {0x0F, 0x09, F_OTHER}, {0x0F, 0x01, F_RR},  {0x0F, 0x05, F_OTHER},
};

// Indexed by the values LAPB_DISC to LAPB_UA_SENT, so the order must follow that enum.
const char *const state_texts[] = {"disconnected",         "sabm send", "waiting ack",
                                   "information transfer", "ua recieved", "ua_send"};

// Fields read by statistics prints without the lock are atomic; the rest belong to the lock.
struct LAPB_DATA {
    std::atomic<int32_t> state;
    std::atomic<uint8_t> address;
    uint8_t vr;  // next N(S) expected
    // Like vr it runs from 0 to 6, as each step is taken modulo LAPB_MODULO. It moves on only when
    // the peer acknowledges, so a repetition carries the same number.
    uint8_t vs;  // N(S) of the outstanding or next I-frame
    std::atomic<uint32_t> wait;   // ticks since the last transmission
    std::atomic<uint32_t> retry;
    std::atomic<uint32_t> max_delay;  // longest acknowledgement delay, ms
    uint32_t send_time;               // of the last I-frame, engine ms
    COM_LAYER *layer;
    // In state LAPB_WAIT_ACK the head is the outstanding frame. Queued frames carry no LAPB
    // header; send_next_info adds one to the copy it sends.
    COM_FRAME *q_head, *q_tail;  // transmit queue through the frames' list elements
    std::atomic<int32_t> q_len;
    COM_STATS stats;
    pthread_mutex_t lock;
    DM_Timer timer;
    bool timer_ready;
    int32_t events[LAPB_MAX_EVENTS];  // to go up once the lock is released
    int32_t n_events;
};

LAPB_DATA *data_of(const COM_LAYER *layer) { return static_cast<LAPB_DATA *>(layer->priv); }

const char *state_text(int state) { return state >= 0 && state <= LAPB_UA_SENT ? state_texts[state] : "?"; }

void ptrace(const LAPB_DATA *d, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void ptrace(const LAPB_DATA *d, const char *fmt, ...)
{
    // Protocol lines appear only with the trace value 1, while sCOM_LayerTrace prints commands for
    // any value but 0. A trace value of 2 therefore shows the commands alone.
    if (d->layer->trace.load(std::memory_order_relaxed) != 1)
        return;
    std::printf("%s:", d->layer->desc->name);
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

// Called with the lock held, so nothing goes up from here; locked_request delivers the events
// later. An event that finds the array full is dropped, but the procedures below queue at most one
// per request.
void queue_event(LAPB_DATA *d, int event)
{
    if (d->n_events < LAPB_MAX_EVENTS)
        d->events[d->n_events++] = event;
}

// ---------------------------------------------------------------------------------------
// Transmit queue

void q_append(LAPB_DATA *d, COM_FRAME *frame)
{
    // From here the queue owns the frame, through the same links the frame carries itself, so it
    // must not stand in another list.
    frame->next = nullptr;
    frame->prev = d->q_tail;
    if (d->q_tail != nullptr)
        d->q_tail->next = frame;
    else
        d->q_head = frame;
    d->q_tail = frame;
    d->q_len++;
}

// Unlinks before freeing, and clears the tail together with the head when the last frame goes, so
// that q_append starts a new list correctly. An empty queue is left alone.
void q_free_head(LAPB_DATA *d)
{
    COM_FRAME *f = d->q_head;
    if (f == nullptr)
        return;
    d->q_head = f->next;
    if (d->q_head != nullptr)
        d->q_head->prev = nullptr;
    else
        d->q_tail = nullptr;
    d->q_len--;
    COM_FrameFree(f);
}

void q_free_all(LAPB_DATA *d)
{
    while (d->q_head != nullptr)
        q_free_head(d);
}

// ---------------------------------------------------------------------------------------
// Sending

int send_frame(LAPB_DATA *d, COM_FRAME *frame)
{
    // tx counts bytes, LAPB header included, and counts them before the request, so a frame the
    // device queue refuses is in the total as well.
    d->stats.tx += uint32_t(COM_FrameLen(frame));
    // This runs with the lock held. That is acceptable because the device queue refuses at once
    // when full, so the lock is not held while waiting for the line.
    int err = COM_RequestNext(d->layer, DATA_REQ, frame);
    if (err == ERROR) {
        DM_CHECK_LINE("err == ERROR");
        // A refused frame still belongs to the caller, so it is freed here; send_frame disposes of
        // its frame on either result.
        COM_FrameFree(frame);
        return ERROR;
    }
    return OK;
}

// Reports no failure: a control frame that could not be sent counts as one lost on the line. A
// lost SABM, for instance, is repeated by tick.
void send_control(LAPB_DATA *d, uint8_t control)
{
    COM_FRAME *pFrame = COM_FrameCreate(0);
    if (pFrame == nullptr) {
        DM_CHECK_LINE("pFrame == NULL");
        return;
    }
    uint8_t hdr[2] = {d->address.load(), control};
    COM_AddHeader(pFrame, hdr, 2);
    send_frame(d, pFrame);
}

void send_rr(LAPB_DATA *d)
{
    ptrace(d, "send rr nr=%d\n", d->vr);
    // With vr at 3 the byte is (3 << 5) | 0x01 = 0x61: frames up to number 2 have arrived and 3 is
    // expected next.
    send_control(d, uint8_t((d->vr << 5) | LAPB_RR));
}

void send_sabm(LAPB_DATA *d)
{
    ptrace(d, "send sabm\n");
    send_control(d, LAPB_SABM);
}

void send_ua(LAPB_DATA *d)
{
    ptrace(d, "send ua\n");
    send_control(d, LAPB_UA);
}

// A copy of the head of the queue goes out; the frame itself stays until acknowledged.
void send_next_info(LAPB_DATA *d)
{
    if (d->q_head == nullptr)
        return;
    COM_FRAME *copy_frame = COM_FrameCopy(d->q_head);
    if (copy_frame == nullptr) {
        DM_CHECK_LINE("copy_frame == NULL");
        return;
    }
    // With vr 2 and vs 5 the control byte is 0x40 | 0x0A = 0x4A. The header is built anew for each
    // transmission, so a repetition acknowledges what has arrived in the meantime.
    uint8_t hdr[2] = {d->address.load(), uint8_t((d->vr << 5) | (d->vs << 1))};
    if (COM_AddHeader(copy_frame, hdr, 2) != OK) {
        COM_FrameFree(copy_frame);
        return;
    }
    // The state changes whether or not the send below succeeds. A frame that the device queue
    // refused is then repeated by tick like one the peer never answered.
    d->state = LAPB_WAIT_ACK;
    ptrace(d, "send info nr=%d,ns=%d\n", d->vr, d->vs);
    send_frame(d, copy_frame);
    // Set again by each repetition, so the delay measured in acknowledged runs from the last
    // transmission, not from the first.
    d->send_time = uint32_t(DM_GetTimeMs());
}

// ---------------------------------------------------------------------------------------
// Procedures

void reset(LAPB_DATA *d)
{
    // Frames not yet acknowledged are lost with the connection. The counters in stats survive,
    // while a configured address falls back to the default.
    q_free_all(d);
    d->state = LAPB_DISC;
    // Both ends must number from 0 on a new connection. Leaving LAPB_WAIT_ACK or LAPB_INFO for
    // LAPB_DISC goes through here or init_layer, so the next SABM starts with both at 0.
    d->vr = d->vs = 0;
    d->address = LAPB_DEFAULT_ADDRESS;
    d->wait = 0;
    d->retry = 0;
    d->max_delay = 0;
}

// The peer acknowledged the outstanding frame.
void acknowledged(LAPB_DATA *d, uint8_t expected)
{
    // Both callers have checked that the peer's N(R) equals expected, which is vs + 1 modulo 7:
    // with vs at 6, expected is 0. The state returns to LAPB_INFO first; send_next_info sets
    // LAPB_WAIT_ACK again when another frame is queued.
    d->wait = 0;
    d->retry = 0;
    d->state = LAPB_INFO;
    q_free_head(d);
    uint32_t delay = DM_ElapsedMs(d->send_time);
    if (delay > d->max_delay)
        d->max_delay = delay;
    d->vs = expected;
}

// Runs once a second through MONITOR_REQ, and once directly from handle_frame when an I-frame
// arrives before the tick that would complete the set-up.
void tick(LAPB_DATA *d)
{
    int state = d->state;
    if (d->layer->admin.load() == ADMIN_DOWN && state != LAPB_DISC) {
        // The owner hears of a disconnection only if it was told of the connection: in
        // LAPB_SABM_SENT and LAPB_UA_RCVD, LINK_CONNECTED has not gone up yet. The peer is sent
        // nothing.
        if (state == LAPB_WAIT_ACK || state == LAPB_INFO)
            queue_event(d, LINK_DISCONNECTED);
        reset(d);
        return;
    }
    ptrace(d, "timer : s=%s,aw=%d,rc=%d\n", state_text(state), int(d->wait.load()), int(d->retry.load()));
    switch (state) {
    case LAPB_DISC:
        if (d->layer->admin.load() == ADMIN_UP) {
            d->state = LAPB_SABM_SENT;
            d->wait = 0;
            d->retry = 0;
            send_sabm(d);
        }
        break;
    case LAPB_SABM_SENT:
        // A SABM sent at tick 0 is repeated at ticks 4, 8 and 12; tick 13 finds retry at 3 and
        // gives up, and tick 14 starts again from LAPB_DISC. No event is queued, since no
        // connection was reported.
        if (d->retry == LAPB_MAX_RETRY) {
            d->state = LAPB_DISC;
            d->wait = 0;
            d->retry = 0;
        } else if (d->wait == LAPB_MAX_RETRY) {
            d->wait = 0;
            d->retry++;
            send_sabm(d);
        } else {
            d->wait++;
        }
        break;
    case LAPB_WAIT_ACK:
        // Same count as for the SABM: repetitions at ticks 4, 8 and 12 after the first
        // transmission, disconnection at tick 13. The last repetition thus has one tick to be
        // answered, not four.
        if (d->retry == LAPB_MAX_RETRY) {
            reset(d);
            d->state = LAPB_DISC;
            queue_event(d, LINK_DISCONNECTED);
            d->stats.disconnect++;
        } else if (d->wait == LAPB_MAX_RETRY) {
            d->wait = 0;
            d->retry++;
            d->stats.rtx++;
            // Sends the head again with the same vs, as only acknowledged moves it on.
            send_next_info(d);
        } else {
            d->wait++;
        }
        break;
    // The set-up ends here rather than in ua_procedure, so LINK_CONNECTED goes up with the tick
    // after the UA, or with the first I-frame if that comes sooner.
    case LAPB_UA_RCVD:
        d->wait = 0;
        d->retry = 0;
        d->state = LAPB_INFO;
        queue_event(d, LINK_CONNECTED);
        send_next_info(d);
        break;
    default:
        break;
    }
}

// N(S) and N(R) are judged separately: a frame can be delivered although it acknowledges nothing,
// and a duplicate can still acknowledge. DATA_PASS leaves the frame to the layers above; otherwise
// it is freed here.
int info_procedure(LAPB_DATA *d, COM_FRAME *frame, uint8_t control)
{
    uint8_t ns = (control >> 1) & 7, nr = control >> 5;
    uint8_t expected = uint8_t((d->vs + 1) % LAPB_MODULO);
    ptrace(d, "Rcv info R->nr:%d,ns:%d L->nr:%d,ns:%d\n", nr, ns, d->vr, d->vs);
    bool deliver = false;
    if (ns == d->vr) {
        // Advanced before any answer is sent, so the RR or I-frame below already acknowledges this
        // frame. With vr 2 and vs 4, control 0xA4 has ns 2 and nr 5: vr becomes 3, vs becomes 5,
        // and the RR is 0x61.
        d->vr = uint8_t((ns + 1) % LAPB_MODULO);
        deliver = true;
    } else {
        ptrace(d, "ns (%d) don't match nr (%d)\n", ns, d->vr);
        d->stats.err++;
    }
    if (nr == expected) {
        acknowledged(d, expected);
        // An I-frame carries the same N(R) as an RR, so a waiting frame takes the place of the
        // separate acknowledgement.
        if (d->q_head != nullptr)
            send_next_info(d);
        else
            send_rr(d);
    } else {
        ptrace(d, "nr (%d) don't match ns (%d)\n", nr, d->vs);
        d->stats.err++;
        // Also sent for a repeated frame: if our earlier RR was lost, this one tells the peer to
        // stop repeating.
        send_rr(d);
    }
    if (deliver)
        return DATA_PASS;
    COM_FrameFree(frame);
    return DATA_TAKEN;
}

void rr_procedure(LAPB_DATA *d, uint8_t control)
{
    uint8_t nr = control >> 5;
    uint8_t expected = uint8_t((d->vs + 1) % LAPB_MODULO);
    ptrace(d, "Rcv rr: R->nr:%d L->nr:%d,ns:%d\n", nr, d->vr, d->vs);
    if (nr == expected) {
        acknowledged(d, expected);
        // Does nothing when the queue is empty, and the state then stays LAPB_INFO.
        send_next_info(d);
    } else {
        ptrace(d, "Rcv rr: nr (%d) don't match ns (%d)\n", nr, d->vs);
        // A wrong N(R) triggers no repetition; that is left to tick alone.
        d->stats.err++;
    }
}

void sabm_procedure(LAPB_DATA *d)
{
    int state = d->state;
    ptrace(d, "Rcv sabm state=%s\n", state_text(state));
    // The peer has restarted its side, so the numbers and queue of the old connection are
    // worthless. The state becomes LAPB_DISC, and the next tick sends a SABM of our own.
    if (state == LAPB_WAIT_ACK || state == LAPB_INFO) {
        log_err("lapb disconnection by peer sabm %s", d->layer->desc->name);
        queue_event(d, LINK_DISCONNECTED);
        d->stats.disconnect++;
        reset(d);
    }
    // Answered in every state, but the answer does not bring this side up: LAPB_INFO is reached
    // only after a UA to our own SABM.
    send_ua(d);
}

void ua_procedure(LAPB_DATA *d)
{
    ptrace(d, "Rcv ua state=%s\n", state_text(d->state));
    if (d->state == LAPB_SABM_SENT)
        d->state = LAPB_UA_RCVD;
    d->wait = 0;
    d->retry = 0;
    timer_start(&d->timer, LAPB_TICK_MS);
}

FrameType classify(uint8_t control)
{
    for (const auto &row : control_rows)
        if ((control & row.mask) == row.value)
            return row.type;
    return F_OTHER;
}

// Takes over the frame except when it returns DATA_PASS. The two header bytes are known to be
// there, as LAPB_Request turns shorter frames away.
int handle_frame(LAPB_DATA *d, COM_FRAME *frame)
{
    uint8_t hdr[2];
    COM_FrameGetData(frame, hdr, 2);
    uint8_t control = hdr[1];
    int state = d->state;
    switch (classify(control)) {
    case F_I:
        if (state != LAPB_WAIT_ACK && state != LAPB_INFO && state != LAPB_UA_RCVD) {
            ptrace(d, "error: recieved info in state %s\n", state_text(state));
            d->stats.err++;
            COM_FrameFree(frame);
            return DATA_TAKEN;
        }
        // The peer already treats the connection as up. Running the tick now moves the state to
        // LAPB_INFO and queues LINK_CONNECTED, which locked_request sends up before this frame is
        // passed on, so the owner sees the connection before its first data.
        if (state == LAPB_UA_RCVD) {
            tick(d);
            timer_start(&d->timer, LAPB_TICK_MS);
        }
        return info_procedure(d, frame, control);
    case F_SABM:
        sabm_procedure(d);
        break;
    case F_UA:
        ua_procedure(d);
        break;
    case F_RR:
        if (state != LAPB_WAIT_ACK && state != LAPB_INFO) {
            ptrace(d, "error :recieved rr in state %s\n", state_text(state));
            d->stats.err++;
        } else {
            rr_procedure(d, control);
        }
        break;
    default:
        break;
    }
    COM_FrameFree(frame);
    return DATA_TAKEN;
}

void init_layer(LAPB_DATA *d)
{
    q_free_all(d);
    d->state = LAPB_DISC;
    d->address = LAPB_DEFAULT_ADDRESS;
    d->vr = d->vs = 0;
    d->wait = 0;
    d->retry = 0;
    d->max_delay = 0;
    COM_ClearStats(&d->stats);
    // INIT_REQ can arrive more than once; the timer is initialised the first time and merely
    // started afterwards.
    if (!d->timer_ready) {
        timer_init(&d->timer);
        d->timer_ready = true;
    }
    timer_start(&d->timer, LAPB_TICK_MS);
}

void print_stats(LAPB_DATA *d)
{
    // Reads without the lock, each value by itself, so the lines may come from slightly different
    // moments.
    COM_PrintStats("lapb", &d->stats);
    CMD_printf("queue length: %d\n", int(d->q_len.load()));
    CMD_printf("max rtt: %d\n", int(d->max_delay.load()));
    CMD_printf("wait count %d\n", int(d->wait.load()));
    CMD_printf("retransmition count:%d\n", int(d->retry.load()));
    CMD_printf("state:%s\n", state_text(d->state.load()));
    CMD_printf("admin state:%s\n", d->layer->admin.load() == ADMIN_UP ? "up" : "down");
    CMD_printf("address:%d\n", int(d->address.load()));
}

// The command under the lock, then the events it produced, with the lock released.
int locked_request(COM_LAYER *layer, int cmd, void *arg)
{
    LAPB_DATA *d = data_of(layer);
    auto *frame = static_cast<COM_FRAME *>(arg);
    pthread_mutex_lock(&d->lock);
    int rc = DATA_PASS;
    switch (cmd) {
    case INIT_REQ:
        sCOM_LayerTrace(layer, cmd, nullptr);
        init_layer(d);
        break;
    case DATA_IND:
        sCOM_LayerTrace(layer, cmd, frame);
        d->stats.rx += uint32_t(COM_FrameLen(frame));
        rc = handle_frame(d, frame);
        break;
    case DATA_REQ:
        // On DATA_REJ the frame stays with the caller; on DATA_TAKEN the queue owns it.
        if (layer->admin.load() == ADMIN_DOWN || (d->state != LAPB_WAIT_ACK && d->state != LAPB_INFO)) {
            ptrace(d, "reject request\n");
            rc = DATA_REJ;
            break;
        }
        sCOM_LayerTrace(layer, cmd, frame);
        // Tested before appending, so 80 queued frames still admit one more and the queue can hold
        // 81.
        if (d->q_len > LAPB_MAX_QUEUE) {
            log_err("%s : number of message in queue exceed %d", layer->desc->name, LAPB_MAX_QUEUE);
            rc = DATA_REJ;
            break;
        }
        q_append(d, frame);
        // In LAPB_WAIT_ACK the frame just waits: one frame may be outstanding, and the
        // acknowledgement sends the next.
        if (d->state == LAPB_INFO)
            send_next_info(d);
        rc = DATA_TAKEN;
        break;
    case MONITOR_REQ:
        tick(d);
        // The tick ends at this layer; DATA_PASS would carry it down into the device's queue every
        // second.
        rc = DATA_TAKEN;
        break;
    case ERROR_IND:
        sCOM_LayerTrace(layer, cmd, frame);
        COM_FrameFree(frame);
        rc = DATA_TAKEN;
        break;
    case STAT_REQ:
        COM_ClearStats(&d->stats);
        d->max_delay = 0;
        break;
    default:
        sCOM_LayerTrace(layer, cmd, nullptr);
        break;
    }
    // Copied out because another thread may queue new events as soon as the lock is released. The
    // lock must be free when they go up: a handler that answers LINK_CONNECTED with a data request
    // comes back into this function on the same thread.
    int32_t events[LAPB_MAX_EVENTS];
    int n = d->n_events;
    for (int i = 0; i < n; ++i)
        events[i] = d->events[i];
    d->n_events = 0;
    pthread_mutex_unlock(&d->lock);
    for (int i = 0; i < n; ++i)
        COM_IndicateUp(layer, events[i], nullptr);
    return rc;
}

int LAPB_Request(COM_LAYER *layer, int cmd, void *arg)
{
    LAPB_DATA *d = data_of(layer);
    // Handled without the lock, since it touches only atomic fields. DATA_PASS is returned for
    // unknown codes too, so a code meant for another layer is no error here.
    if (cmd == CONFIG_REQ) {
        const auto *cfg = static_cast<const COM_CONFIG *>(arg);
        if (cfg->code == C_SHOW_STATS) {
            print_stats(d);
        } else if (cfg->code == C_ADDRESS) {
            // Keeps the low byte, so 0x102 gives address 2. It holds until reset or init_layer
            // restores the default.
            d->address = uint8_t(cfg->value & 0xFF);
        } else if (cfg->code == C_CLEAR_STATS) {
            COM_ClearStats(&d->stats);
            d->max_delay = 0;
        } else if (cfg->code == C_QUEUE_LENGTH && cfg->value != 0) {
            *reinterpret_cast<int *>(cfg->value) = int(d->q_len.load());
        }
        return DATA_PASS;
    }
    if (cmd == DATA_IND) {
        // Only frames with a LAPB address are ours; others go to the next link on the device.
        auto *frame = static_cast<COM_FRAME *>(arg);
        // Rejecting must leave the frame untouched, because sCOM_OfferUp hands the same frame to
        // the next link.
        if (COM_FrameLen(frame) < 2)
            return DATA_REJ;
        uint8_t address = COM_FrameData(frame)[0];
        if (address < 1 || address > 3)
            return DATA_REJ;
        // The frame is ours by its address, so it is taken and dropped rather than rejected, which
        // would offer it to another link.
        if (layer->admin.load() == ADMIN_DOWN) {
            COM_FrameFree(frame);
            return DATA_TAKEN;
        }
    }
    return locked_request(layer, cmd, arg);
}

const COM_LAYER_DESC lapb_desc = {LAPB_Request, sizeof(LAPB_DATA), "lapb"};

void timer_callback(DM_Timer *timer, void *arg)
{
    auto *layer = static_cast<COM_LAYER *>(arg);
    // Enters at the top of the link, so layers above this one must pass MONITOR_REQ on. The timer
    // is started again whatever the result, or the ticks would end.
    COM_Request(layer->link_no, MONITOR_REQ, nullptr);
    timer_start(timer, LAPB_TICK_MS);
}

}  // namespace

COM_LAYER *LAPB_CreateLayer()
{
    COM_LAYER *lapb = COM_CreateLayer(&lapb_desc);
    DM_CHECK(lapb == NULL, nullptr);
    // The private memory is only zeroed bytes, so the atomics and counters are constructed in
    // place. The timer is not started until INIT_REQ reaches init_layer.
    auto *d = new (lapb->priv) LAPB_DATA();
    d->layer = lapb;
    d->state = LAPB_DISC;
    d->address = LAPB_DEFAULT_ADDRESS;
    pthread_mutex_init(&d->lock, nullptr);
    d->timer.callback = timer_callback;
    d->timer.arg = lapb;
    d->n_events = 0;
    return lapb;
}

int LAPB_GetState(const COM_LAYER *layer)
{
    // The descriptor's address identifies the layer kind; without this test the private data of
    // another kind would be read as LAPB_DATA.
    if (layer == nullptr || layer->desc != &lapb_desc)
        return -1;
    return data_of(layer)->state.load();
}
