// The XPIC module's own state and the operations shared by its entity (xpic.cpp) and its
// communication side (xpic_comm.cpp).
#pragma once

#include "XPIC/xsm.h"

#include <atomic>
#include <cstdint>

struct COM_FRAME;

constexpr int XPIC_REMOTE_ID = 7;
constexpr int XPIC_SAP_REMOTE = 4;  // on link 3
constexpr int XPIC_SAP_MATE = 0;    // on link 4
constexpr uint32_t XSM_MODE_SLAVE = 1, XSM_MODE_MASTER = 2;

// One per process; words read and written whole by engine threads and the XSM threads.
struct XPIC_MODULE {
    std::atomic<ENTITY_ID> id{0};
    std::atomic<uint32_t> hwMode{1};
    std::atomic<uint32_t> xsmMode{XSM_MODE_MASTER};
    uint32_t slotId = 0;
    uint32_t cableOpen = 0, cableShort = 0, noSignal = 0;
    uint32_t rfuCommStatus = 2;
    uint32_t computeCounter = 0;
    uint32_t insuffPeriod = 25;
    std::atomic<uint32_t> swCommUp{0};
    uint32_t hwCommUp = 0;
    uint32_t lastMateAddress = 0;
    std::atomic<uint32_t> manualMateAddress{0};
    uint8_t mateMac[6] = {0, 0, 0, 0, 0, 0};
    std::atomic<uint32_t> slaveLopCache{0};
    uint8_t hwCommRaw = 1;
    XPIC_USER_DATA *ud = nullptr;  // the instance's user data (none before Init)
};

XPIC_MODULE &XPIC_module();
inline bool XPIC_IsMaster() { return XPIC_module().xsmMode.load() == XSM_MODE_MASTER; }

// Messages (the frame handed to the routing function is owned by it).
COM_FRAME *XPIC_RemoteMsgGenerate(uint32_t type, uint32_t channel, uint32_t status, uint32_t num);
int XPIC_RemoteMsgSend(ENTITY_ID id, uint32_t type, uint32_t status);
int XPIC_notifications_RemoteMsgReceive_handler(ENTITY_ID id, int link, COM_FRAME *frame);
int XPIC_RemoteMsgReceive(ENTITY_ID id, COM_FRAME *frame, uint32_t channel);

// Events and reports.
int XPIC_SendFsmMsg(ENTITY_ID id, uint32_t event, uint32_t value);
int XPIC_SendFsmMsg2Master(ENTITY_ID id, const char *path, uint32_t value);

// Communication with the mate.
int XPIC_HwCommIsConnected(ENTITY_ID id);
uint8_t XPIC_HwGetCommStatus(ENTITY_ID id);
// The debounce of the communication status byte: a change to "down" (nonzero) from last
// holds only when read again, 50 ms apart, until five reads in all agree or it changes.
// read gives the next byte (0 up); a failed read counts as down.
typedef int (*XPIC_BYTE_READ)(uint8_t *value);
uint8_t XPIC_DebounceCommStatus(uint8_t last, XPIC_BYTE_READ read, void (*wait_50ms)());
int XPIC_GetMateIpAddress(uint32_t *address);
int XPIC_ClearSlaveRfuCommStatus(ENTITY_ID id);
int XPIC_ClearSlavePvgMute(ENTITY_ID id);
