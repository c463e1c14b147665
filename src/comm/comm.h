// The communication stack: frames, links with their service access points, and the link
// builders. Modules reach the outdoor unit, the far-end unit and Ethernet peers only
// through these calls. Results are 0 (OK) / -1 (ERROR); failed checks write the system's
// check line.
#pragma once

#include <cstdint>
#include <cstdio>

typedef uint32_t ENTITY_ID;

// ---------------------------------------------------------------------------------------
// Frames

// One allocation: the record, then max_len bytes of data area. A new frame keeps
// COM_FRAME_HEADROOM bytes in front of its data for the headers of the layers below.
struct COM_FRAME {
    int32_t head;     // index of the first data byte
    int32_t tail;     // one past the last data byte
    int32_t max_len;  // size of the data area: the size asked plus the headroom
    COM_FRAME *next;  // lets the frame sit in one list without another allocation
    COM_FRAME *prev;
    uint32_t priority;  // message-queue priority toward the device; 0 unless set
    uint8_t *data;      // the data area, inside the same allocation
};
#define COM_FRAME_HEADROOM 20

// The creator owns a frame until a call takes it over; none when memory is short.
COM_FRAME *COM_FrameCreate(int size);
int COM_FrameFree(COM_FRAME *frame);  // none is allowed
// Appends at the tail; -1 (frame unchanged) when tail + length reaches max_len.
int COM_FrameAdd(COM_FRAME *frame, const void *bytes, int length);
// Prepends into the headroom; -1 (frame unchanged) when there is not enough room.
int COM_AddHeader(COM_FRAME *frame, const void *bytes, int length);
// Takes size bytes off the front into dest; -1 (frame unchanged) when fewer remain.
int COM_FrameGetData(COM_FRAME *frame, void *dest, int size);
// head += head_step, tail -= tail_step; -1 (frame unchanged) when that leaves no valid frame.
int COM_FrameTransferUp(COM_FRAME *frame, int head_step, int tail_step);
int COM_FrameLen(const COM_FRAME *frame);
uint8_t *COM_FrameData(COM_FRAME *frame);
// Writing in place at the tail: COM_FrameAddDirect, then COM_FrameUpdate with the length.
uint8_t *COM_FrameAddDirect(COM_FRAME *frame);
int COM_FrameUpdate(COM_FRAME *frame, int len);
int COM_FrameCopyOut(const COM_FRAME *frame, void *dest);
// Same capacity, head and tail, priority 0; Dup leaves the data area uncopied.
COM_FRAME *COM_FrameDup(const COM_FRAME *frame);
COM_FRAME *COM_FrameCopy(const COM_FRAME *frame);
int COM_FrameSetPriority(COM_FRAME *frame, uint32_t priority);
uint32_t COM_FrameGetPriority(const COM_FRAME *frame);  // 0 for none
// Hex and character dump, 16 bytes a line; nothing for a length below 1.
int COM_DumpBuffer(FILE *out, const void *bytes, int length);

// ---------------------------------------------------------------------------------------
// Links

enum COM_LINK_NO {
    LINK_RFU_CO = 0,
    LINK_RFU_CL = 1,
    LINK_REMOTE_CO = 2,
    LINK_REMOTE_CL = 3,
    LINK_ETHERNET_1_CL = 4,
    LINK_ETHERNET_2_CL = 5,
    LINK_ETHERNET_3_CL = 6,
    LINK_ETHERNET_4_CL = 7,
    LINK_RFU_ETH_1_CO = 8,
    LINK_RFU_ETH_CO_LAST = 23,
    LINK_RFU_ETH_1_CL = 24,
    LINK_RFU_ETH_CL_LAST = 39,
    LINK_REMOTE_ETH_1_CO = 40,
    LINK_REMOTE_ETH_CO_LAST = 55,
    LINK_REMOTE_ETH_1_CL = 56,
    LINK_REMOTE_ETH_CL_LAST = 71,
    LINK_LAST = 72,
};
#define MAX_SAPS 16
#define ADMIN_DOWN 0
#define ADMIN_UP 1

// Layer commands as they reach an owner in the extra word of a type-5 notification.
#define COM_DATA_IND 4
#define COM_LINK_CONNECTED 9
#define COM_LINK_DISCONNECTED 10

// The payload of a type-5 notification. With COM_DATA_IND the notified module owns the
// frame (its data begins after the SAP byte on non-legacy links) and frees it; events
// carry no frame.
struct COM_NOTIFY_DATA {
    COM_FRAME *frame;
    int32_t link;
};

// Makes the instance owner of the SAP; received frames and link events reach it as type-5
// notifications, through the high-priority queue when priority is nonzero.
int COM_Register(int sap, int link, ENTITY_ID entity, uint32_t priority);
int COM_UnRegister(int sap, int link);
// 0 when the stack took the frame; on -1 the caller still owns it and frees it.
int COM_Send(int sap, int link, COM_FRAME *frame);
int COM_SendUrgent(int sap, int link, COM_FRAME *frame, uint32_t priority);
// 0 while a connection-oriented link is connected, -1 otherwise.
int COM_LinkStatus(int link);
// Admin state of every layer of the link (name none) or of the layers of that name.
// Layers start down: an owner sets its link up once it is ready.
int COM_LinkAdmin(int link, const char *layer_name, int state);
// Passes a configuration code to the layers (every one, or those of that name) and the
// device of the link; codes that answer store through value, which is then an address.
int COM_Config(int link, const char *name, int code, uintptr_t value);
// The link's control instance (number 0) under the parent, initialised.
int COM_CreateEntity(int link, ENTITY_ID parent);

// Configuration codes.
#define C_GET_ERRORS 1
#define C_SET_ERRORS 2
#define C_SHOW_STATS 3
#define C_ADDRESS 4
#define C_IP_ADDRESS 5
#define C_CLEAR_STATS 6
#define C_RFU_CRC 7
#define C_RFU_FRAMED 8
#define C_SLOT_SIZE 14
#define C_FC_ARG 15
#define C_FC_FUNC 16
// The frames a reliable-link layer holds for sending, the one awaiting its acknowledgement
// included: stored through value, an int address.
#define C_QUEUE_LENGTH 17
// A device's queue of requests: it holds this many and refuses the next at once. Asked of a
// device (its name), C_QUEUE_LENGTH tells how many wait in it.
#define COM_DEV_QUEUE_LEN 10

// Check and framing flag bits of an outdoor-unit device (C_RFU_CRC, C_RFU_FRAMED).
#define RFU_CRC_IN 1
#define RFU_CRC_OUT 2
#define RFU_FRAMED_IN 1
#define RFU_FRAMED_OUT 2

// ---------------------------------------------------------------------------------------
// Stack start-up and link builders

// Links 0 to 3 and their serial devices; called once by the engine start.
int COM_Init();
int COM_CreateRFULink();
int COM_CreateRemoteLink();
// Link 4..7 on its own UDP device (port base + link - 3).
int COM_CreateEthernetLink(int link);
// Outdoor-unit (8..39) and far-end (40..71) links over an Ethernet-side interface; a
// connectionless link with create_dev set also makes the device that its
// connection-oriented partner (link - 16) shares.
int COM_CreateRfuEthLink(int slot, int dev_no, int link, int create_dev);
int COM_CreateRemoteEthLink(int slot, int dev_no, int link, int create_dev);

// The Ethernet-side interface of those links: the send hook of every device of that name
// ("rfu", "remote"), and the entry points of received bytes.
struct COM_DEV_LAYER;
typedef int (*COM_SEND_DEV_FUNC)(COM_DEV_LAYER *dev, const uint8_t *buf, int len);  // nonzero: sent
int COM_DevSendRegister(const char *dev_name, COM_SEND_DEV_FUNC hook);
int RFU_ETH_Receive(int slot, int dev_no, const uint8_t *bytes, int len);
int REMOTE_ETH_Receive(int slot, int dev_no, const uint8_t *bytes, int len);
// Flow control of those devices (given with C_FC_FUNC): 0 when the device may send now.
typedef int (*COM_FC_FUNC)(int slot, int dev_no, uintptr_t arg);
