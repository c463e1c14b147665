// The event service and its event log: every alarm change and event the data model reports,
// newest first, at most 200 records, kept in "/var/log/event.log" across restarts.
// Public operations take the global lock where they need it; 0/-1 results.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

#define SM_ES_FILTER_MASK 1
#define SM_ES_LOG_MASK 4
#define SM_ES_LOG_REC_SIZE 256
#define SM_ES_LOG_MAX 200
#define SM_ES_LOG_FILE "/var/log/event.log"

// The log record (SM_ES_LOG_REC): integers 32-bit big-endian, texts NUL-filled after the
// text (a text that fills its field has no NUL).
enum SM_ES_REC_FIELD : uint32_t {
    SM_ES_REC_SEQ = 0,
    SM_ES_REC_TIME = 4,      // seconds since the epoch
    SM_ES_REC_SEVERITY = 8,
    SM_ES_REC_STATE = 12,    // 1 raised, 0 cleared, -1 an event
    SM_ES_REC_ENTITY = 16,
    SM_ES_REC_INSTANCE = 20,
    SM_ES_REC_NAME = 24,
    SM_ES_REC_NAME_LEN = 50,
    SM_ES_REC_ORIGIN = 74,
    SM_ES_REC_ORIGIN_LEN = 20,
    SM_ES_REC_TEXT = 94,
    SM_ES_REC_TEXT_LEN = 160,
};

// Creates "event-service" under the parent and, by the mask, its children; -1 with the
// check line when an instance fails to initialise.
int SM_ES_EventService_Install(ENTITY_ID parent, uint32_t mask);
ENTITY_ID SM_ES_GetEventService(int which);  // (ENTITY_ID)-1 for anything but 0
int SM_ES_EventHandle(ENTITY_ID dst, ENTITY_ID sender, const char *param_name, int index,
                      uint32_t extra, int type, void *payload);

// The "event-log" instance id under the parent, or -1.
int es_eventLog_Install(ENTITY_ID parent);
// The event log (alarm and event notifications only; other types are ignored with 0).
int SM_ES_EventLog_Handle_Event(ENTITY_ID dst, ENTITY_ID sender, const char *param_name, int index,
                                uint32_t extra, int type, void *payload);
// Restores the table from the log file and the shared sequence from its newest record.
int es_eventLog_Load();
