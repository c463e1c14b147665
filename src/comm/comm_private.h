// Inside the communication stack: layers, devices and the plumbing between them. Only the
// stack's own files (and its tests) include this.
#pragma once

#include "comm/comm.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mqueue.h>
#include <sys/types.h>

struct sockaddr_in;

// Layer commands; codes 0..9 have texts in traces.
enum COM_LAYER_CMD {
    INIT_REQ = 0,
    INIT_RX = 1,
    INIT_TX = 2,
    RESTART_RX = 3,
    DATA_IND = 4,
    DATA_REQ = 5,
    MONITOR_REQ = 6,
    ERROR_IND = 7,
    STAT_REQ = 8,
    STAT_INIT = 9,
    LINK_CONNECTED = 9,
    LINK_DISCONNECTED = 10,
    CONFIG_REQ = 11,
    TM_OUT_IND = 12,
    FUNC_REQ = 13,
};

// Results of request and wait functions.
enum { DATA_PASS = 0, DATA_TAKEN = 1, DATA_REJ = 2, DATA_PENDING = 3 };

struct COM_LAYER;
struct COM_DEV_LAYER;
struct COM_DEV_START;

// The argument of CONFIG_REQ.
struct COM_CONFIG {
    int32_t code;
    uintptr_t value;
};
// The argument of FUNC_REQ, run by the device's sender thread and freed there.
typedef void (*COM_FUNC)(void *arg);
struct COM_FUNC_BLOCK {
    COM_FUNC func;
    void *arg;
};

typedef int (*COM_LAYER_REQUEST)(COM_LAYER *layer, int cmd, void *arg);
struct COM_LAYER_DESC {
    COM_LAYER_REQUEST request;
    size_t priv_size;
    const char *name;
};

// One per layer instance; never freed once a link stands on it.
struct COM_LAYER {
    const COM_LAYER_DESC *desc;
    COM_LAYER *upper;          // chain of the link, top first
    COM_LAYER *lower;
    COM_DEV_LAYER *dev_layer;  // the bottom layer's device
    COM_LAYER *dev_next;       // next link's bottom layer on the same device
    int32_t link_no;
    std::atomic<int32_t> trace;
    std::atomic<int32_t> admin;  // ADMIN_UP / ADMIN_DOWN
    void *priv;
};

typedef int (*COM_DEV_REQUEST)(COM_DEV_LAYER *dev, int cmd, void *arg);
typedef int (*COM_DEV_WAIT)(COM_DEV_LAYER *dev, COM_FRAME *frame);
struct COM_DEV_DESC {
    COM_DEV_REQUEST request;
    COM_DEV_WAIT wait;
    size_t priv_size;
    const char *name;
    int32_t max_frame;
    int32_t deadline;  // the queue's send deadline in seconds since the epoch: always passed
};

struct COM_DEV_LAYER {
    const COM_DEV_DESC *desc;
    COM_LAYER *layers;  // bottom layers of the links on it, in attachment order
    mqd_t msgq;
    std::atomic<COM_DEV_START *> starting;  // while its threads run their first steps
    std::atomic<int32_t> trace;
    std::atomic<COM_SEND_DEV_FUNC> send_dev;
    void *priv;
};

// Counters of a layer or device: rx, tx, retransmissions, errors, disconnections.
struct COM_STATS {
    std::atomic<uint32_t> rx, tx, rtx, err, disconnect;
};
void COM_PrintStats(const char *name, const COM_STATS *stats);
void COM_ClearStats(COM_STATS *stats);

// ---------------------------------------------------------------------------------------
// Layer chain and devices

COM_LAYER *COM_CreateLayer(const COM_LAYER_DESC *desc);
COM_DEV_LAYER *COM_CreateDevLayer(const COM_DEV_DESC *desc);
int COM_LayerAdd(int link_no, COM_LAYER *layer);
int COM_Request(int link_no, int cmd, void *arg);
int COM_RequestData(int link_no, COM_FRAME *frame);
int COM_RequestNext(COM_LAYER *layer, int cmd, void *arg);
int COM_RequestFunc(COM_LAYER *layer, COM_FUNC func, void *arg);
// An event or frame a layer produces itself, sent up from above it.
int COM_IndicateUp(COM_LAYER *layer, int cmd, COM_FRAME *frame);
int COM_DevSend(COM_DEV_LAYER *dev, const uint8_t *buf, int len);
int sCOM_StartDevice(COM_DEV_LAYER *dev);
// Opens a device node of the unit ("/dev/rfu") without making it the controlling terminal.
int sCOM_OpenNode(const char *node, int flags);
// A serial line whose device failed (a read gave nothing: the line's peer went, the node
// may be another one now): both descriptors are opened on the node again, each keeping its
// number, so a thread writing on one meanwhile reaches the old file or the new, never
// another. Called by the receiving thread; logs the failure and the reopening once each
// (failing remembers which was said). 0 when the node opened again, else -1.
int sCOM_ReopenLine(const COM_DEV_LAYER *dev, const char *node, std::atomic<int> *rd, std::atomic<int> *wr,
                    std::atomic<bool> *failing, const char *why);
// Posts a message without frame on the device's queue (timer threads); 0 or -1 with errno.
int sCOM_PostDevice(COM_DEV_LAYER *dev, int cmd);
// Offers a received frame or error to the links standing on the device, first attached
// first; the result of the last walk.
int sCOM_OfferUp(COM_DEV_LAYER *dev, int cmd, COM_FRAME *frame);
void sCOM_TraceCommand(const char *name, int cmd, const COM_FRAME *frame);
// The layer trace of a layer or device, when its trace flag is set.
void sCOM_LayerTrace(const COM_LAYER *layer, int cmd, const COM_FRAME *frame);
void sCOM_DevTrace(const COM_DEV_LAYER *dev, int cmd, const COM_FRAME *frame);

// ---------------------------------------------------------------------------------------
// Links

// One per link, never freed. The chain is built at start-up, before the link's device
// threads run; what threads change later is atomic.
struct COM_SAP {
    std::atomic<ENTITY_ID> id;  // owning instance, 0 when free
    std::atomic<uint32_t> priority;
};
struct COM_LINK {
    COM_LAYER *top;  // chain of layers, top first
    std::atomic<int32_t> down;  // 1 until the first connected event
    int32_t legacy;  // no SAP byte, SAP 0 only
    COM_SAP comm_sap[MAX_SAPS];
    char name[32];
    char info[64];  // the control entity type's info text
};
// The link record, none when the number is out of range or the link does not exist.
COM_LINK *sCOM_GetLink(int link_no);

int COM_LinkCreate(int link_no, const char *name, int legacy, COM_LAYER *layer);
int COM_LinkAttach(int link_no, COM_DEV_LAYER *dev);
int sCOM_CallHandler(int link_no, int cmd, COM_FRAME *frame);
// SAP ownership in the table (COM_Register checks the arguments first).
int sCOM_LinkRegister(int sap, int link_no, ENTITY_ID id, uint32_t priority);
int sCOM_LinkUnRegister(int sap, int link_no);
int sCOM_LinkIsLegacy(int link_no);  // 1, 0, or -1 without such link

// ---------------------------------------------------------------------------------------
// Layers and devices

COM_LAYER *LAPB_CreateLayer();
COM_LAYER *AUDP_CreateLayer();
COM_DEV_LAYER *sCOM_CreateRfuSerialDev();
COM_DEV_LAYER *sCOM_CreateRemoteSerialDev();
COM_DEV_LAYER *sCOM_CreateEthernetDev(int dev_no);
COM_DEV_LAYER *sCOM_CreateRfuEthDev(int slot, int dev_no);
COM_DEV_LAYER *sCOM_CreateRemoteEthDev(int slot, int dev_no);
int sETHERNET_create_sock(int dev_no);
// A datagram of n bytes from `from` read into the frame's free area on the device's socket:
// DATA_PASS (the frame holds it, counted) when the configured peer sent it from the link's
// own port, else DATA_PENDING (dropped).
int sETHERNET_Received(COM_DEV_LAYER *dev, COM_FRAME *frame, ssize_t n, const struct sockaddr_in &from);

// LAPB states, as traces and statistics print them.
enum { LAPB_DISC = 0, LAPB_SABM_SENT = 1, LAPB_WAIT_ACK = 2, LAPB_INFO = 3, LAPB_UA_RCVD = 4, LAPB_UA_SENT = 5 };
#define LAPB_MODULO 7
#define LAPB_TICK_MS 1000
#define LAPB_MAX_QUEUE 80
int LAPB_GetState(const COM_LAYER *layer);

// The outdoor-unit framing (END, escapes, two Fletcher check bytes), shared by the serial
// device and its Ethernet-attached kind.
#define RFU_END 0xC0
#define RFU_ESC 0xDB
#define RFU_ESC_END 0xDC
#define RFU_ESC_ESC 0xDD
#define RFU_MAX_FRAME 200
#define RFU_WRITE_CHUNK 30

struct RFU_DEV_DATA {
    std::atomic<int32_t> crc_flags;
    std::atomic<int32_t> framed_flags;
    uint8_t sum1, sum2;
    COM_STATS stats;
    int32_t escape;
    COM_DEV_LAYER *dev;
    uint8_t *read_buf;  // RFU_MAX_FRAME bytes
    int32_t unread;
    int32_t read_pos;
};
// Feeds the unread bytes of the read buffer into the frame: DATA_PASS with a complete
// frame, DATA_REJ with a frame that failed, DATA_PENDING when the bytes ran out first.
int sRFU_Decode(RFU_DEV_DATA *rfu, COM_FRAME *frame);
// After len bytes were read into the empty read buffer: DATA_PENDING a second later when
// nothing came, else the decoding of what came.
int sRFU_Received(RFU_DEV_DATA *rfu, long len, COM_FRAME *frame);
// Encodes a frame under the flags: END, the data and check bytes escaped, END. The bytes
// go to put(arg, bytes, n) in pieces of chunk bytes and a last shorter one; the number of
// bytes put.
typedef void (*RFU_PUT_FUNC)(void *arg, const uint8_t *bytes, int n);
int sRFU_Encode(RFU_DEV_DATA *rfu, const COM_FRAME *frame, int chunk, RFU_PUT_FUNC put, void *arg);
void sRFU_InitData(RFU_DEV_DATA *rfu, COM_DEV_LAYER *dev);
// Configuration codes shared by both outdoor-unit kinds: DATA_TAKEN, or DATA_REJ.
int sRFU_Config(RFU_DEV_DATA *rfu, const COM_CONFIG *cfg);

// The UDP settings of the unit: the local address links 4..7 bind (network order; 0 any)
// and the port base (2449: link n uses port base + n - 3). In a unit root they come from
// its "/sim/udp" file ("address A.B.C.D", "port-base N" lines).
#define COM_UDP_PORT_BASE 2449
#define COM_UDP_SETTINGS_FILE "/sim/udp"
uint32_t sCOM_UdpAddress();
int sCOM_UdpPortBase();

// ---------------------------------------------------------------------------------------
// Devices reached through an Ethernet-side interface (outdoor unit, far-end unit): frames
// wait in a pending queue while the kind's flow-control function says busy and a short
// retry timer drains it; received bytes arrive through a POSIX queue of the device.

#define COM_ETH_MAX_DEVS 16
#define COM_ETH_MAX_PENDING 10
#define COM_ETH_BUF_SIZE 512

struct COM_ETH_ENTRY;
struct COM_ETH_KIND {
    const char *label;   // "RFU" or "Remote" in log lines
    const char *source;  // the source file named by log lines
    uint32_t retry_ms;
    bool urgent_front;  // frames of priority 10 overtake those pending
    // Sends one frame through the device's hook and frees it.
    void (*send)(COM_DEV_LAYER *dev, COM_FRAME *frame);
    std::atomic<int32_t> per_slot;
    std::atomic<uintptr_t> fc_arg;
    std::atomic<COM_FC_FUNC> fc_func;
    std::atomic<COM_ETH_ENTRY *> entries[COM_ETH_MAX_DEVS];
};
// Enters a new device of the kind at (slot, dev_no) with its retry timer and receive queue;
// none on failure.
COM_DEV_LAYER *sCOM_EthKindCreate(COM_ETH_KIND *kind, const COM_DEV_DESC *desc, int slot, int dev_no);
COM_DEV_LAYER *sCOM_EthKindFind(COM_ETH_KIND *kind, int slot, int dev_no);
mqd_t sCOM_EthRcvQueue(const COM_DEV_LAYER *dev);
int sCOM_EthSlot(const COM_DEV_LAYER *dev);
int sCOM_EthDevNo(const COM_DEV_LAYER *dev);
// DATA_REQ and TM_OUT_IND on the device's sender thread.
int sCOM_EthKindSend(COM_ETH_KIND *kind, COM_DEV_LAYER *dev, int cmd, COM_FRAME *frame);
// Codes 14..16: DATA_TAKEN; others DATA_REJ.
int sCOM_EthKindConfig(COM_ETH_KIND *kind, const COM_CONFIG *cfg);
int sCOM_EthKindReceive(COM_ETH_KIND *kind, int slot, int dev_no, const uint8_t *bytes, int len);
