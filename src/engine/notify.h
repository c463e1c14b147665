// Notifications: messages queued to an instance and delivered one at a time, in order, to
// its type's Notify callback on the instance's notify engine; subscriptions that turn
// parameter sets into such messages; the high-priority path through a POSIX queue.
#pragma once

#include <cstdint>
#include <semaphore.h>
#include <vector>

typedef uint32_t ENTITY_ID;
struct PARAM_BASE;
struct DM_PARAM;
struct DM_Object;
struct DM_ENGINE;

#define NOTIFY_SET 0
#define NOTIFY_ALARM 2
#define NOTIFY_EVENT 3
#define NOTIFY_PM 4
#define NOTIFY_COMM 5
#define NOTIFY_CMD 6
#define NOTIFY_CFG_REPLACE 7
#define NOTIFY_SYNC 10
#define NOTIFY_READY (-1)
#define MAX_NOTIFY_QUEUE_SIZE 100000
#define DM_ERR_NOTIFY_FULL 21

// One allocation: this head, then the payload.
struct DM_NotifyMsg {
    DM_NotifyMsg *next;
    int32_t type;
    ENTITY_ID sender;
    ENTITY_ID dst;
    const PARAM_BASE *param;  // descriptor of a set notification; descriptors live for ever
    int32_t index;
    uint32_t cookie;
    DM_SessionCtx session;
    void *data;  // the inline payload, none for size 0
    uint32_t size;
};

// Payload of a set notification (type 0); the value's bytes follow it.
struct DM_NotifySet {
    uint32_t reserved;
    uint32_t flags;  // the setter's context flag word; bit 0: start-up pass
    uint32_t len;
    void *data;
};
// The integer value a set notification's data (a DM_NotifySet) carries; 0 when it carries
// none.
uint32_t DM_NotifySetValue(const void *data);

// Subscriptions, under the global lock. A parameter subscription covers the parameter of
// every instance of the type; one per subscriber and parameter.
int DM_SubscribeParamSet(ENTITY_ID subscriber, const char *type_name, const char *param_name,
                         uint32_t cookie);
int DM_UnSubscribeParamSet(ENTITY_ID subscriber, const char *type_name, const char *param_name);
// Sets of every parameter whose creation flags under mask equal value (and of that name
// when one is given).
int DM_SubscribeGlobalSet(ENTITY_ID subscriber, uint32_t value, uint32_t mask,
                          const char *param_name, uint32_t cookie);
int DM_UnSubscribeGlobalSet(ENTITY_ID subscriber);
void sDM_UnsubscribeAll(DM_Object *obj);
// The instances subscribed to a parameter descriptor, in the order they subscribed.
std::vector<ENTITY_ID> sDM_ParamSubscribers(const PARAM_BASE *param);

// Sending. The data is copied. A destination whose Init has not succeeded, or that is
// inhibited or deleted, refuses silently (-1); a full queue refuses with DM error 21.
int DM_SendNotification(ENTITY_ID sender, ENTITY_ID dst, int type, int len, const void *data);
// Through the high-priority queue and thread; higher priorities are delivered first. The
// global lock is released while the queue is full; -1 when it stays full for 10 s.
int DM_SendHpNotification(ENTITY_ID sender, ENTITY_ID dst, int type, int len, const void *data,
                           unsigned priority);
int sDM_StartNotify(DM_PARAM *param, int index, const void *data, int len);
int sDM_SendSetNotify(DM_PARAM *param, int index, ENTITY_ID dst, const void *data, int len,
                      uint32_t cookie);
DM_NotifyMsg *sDM_CreateSetNotify(DM_PARAM *param, int index, const void *data, int len);
DM_NotifyMsg *sDM_CreateNotifyMsg(DM_PARAM *param, int index, int type, int size);
void sDM_FreeNotifyMsg(DM_NotifyMsg *msg);
// Queue a message (taken over on success; the caller frees it on -1).
int sDM_SendNotify(ENTITY_ID dst, DM_NotifyMsg *msg);
// The same through the high-priority queue and thread (global lock held or not; it is
// released while the queue is full).
int sDM_SendHpNotify(ENTITY_ID dst, DM_NotifyMsg *msg, unsigned priority);
int sDM_AddNotify(DM_Object *obj, DM_NotifyMsg *msg);

int DM_NotifyCount(ENTITY_ID id);
int sDM_CheckQueueLimit(ENTITY_ID id);
int DM_NotifyFlush(ENTITY_ID id);  // drops the queued messages undelivered
void sDM_FlushObjMessages(ENTITY_ID id);  // the same for the raw id (instance release)
// Returns once the instance has handled every message queued to it before the call (or
// they were dropped). Never call it on the thread that delivers the instance's messages.
int DM_NotifySync(ENTITY_ID id);
// Waits until each of ids (0: none, skipped) that has messages queued or in hand has
// handled them (a sync message queued to each such instance before the first wait), for at
// most timeout_ms (wall-clock) in all: 0, or -1 when one did not in time or its sync could
// not be queued.
int sDM_NotifyDrain(const std::vector<ENTITY_ID> &ids, int timeout_ms);

int sDM_CreateNotifyEngine(int count);
DM_ENGINE *sDM_GetNotifyEngine(int index);
int sDM_InitHpNotify();
// Delivers one message of the instance (its notify engine's thread); -1 when none.
int sDM_CheckNotify(ENTITY_ID id);
// Handler of the debug command "notify": the instances waiting on one notify engine (its
// index in the third word of the line, default 0) and their queued messages.
int sDM_NotifyCmd(uint32_t id, int argc, char **argv);
