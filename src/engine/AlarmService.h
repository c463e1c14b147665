// The alarm service: the alarm server of the data model. It keeps the table of current
// (raised) alarms and the unit's most severe severity, queues every change as a trap record
// for the trap sender (request functions 43 and 56), drives the external alarm outputs from
// the current alarms and raises alarms from the external inputs, and passes every alarm and
// event on to the event log. 0/-1 results.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

// The alarm record (SM_AS_ALARM_REC): 896 bytes, the bytes functions 43 and 56 return;
// integers 32-bit big-endian, texts NUL-filled after the text (a text that fills its field
// has no NUL). In memory a 32-bit length and that many bytes of bound data follow it.
#define SM_AS_ALARM_REC_SIZE 896
enum SM_AS_REC_FIELD : uint32_t {
    SM_AS_REC_STATE = 0,      // 1 raised, 0 cleared
    SM_AS_REC_REFS = 4,       // trap-queue entries holding the record
    SM_AS_REC_SEQ = 8,        // sequence number of the current-alarm table
    SM_AS_REC_TIME = 12,      // seconds since the epoch
    SM_AS_REC_SEVERITY = 16,  // to report: 5 when cleared
    SM_AS_REC_OWN_SEVERITY = 20,
    SM_AS_REC_TRAP = 24,
    SM_AS_REC_GROUP = 28,
    SM_AS_REC_IF_IDX = 32,
    SM_AS_REC_CAUSE_NUM = 36,
    SM_AS_REC_INSTANCE = 40,  // the alarm's index
    SM_AS_REC_ENTITY = 44,    // the instance owning the alarm
    SM_AS_REC_ALARM_ID = 48,
    SM_AS_REC_SLOT = 52,
    SM_AS_REC_NAME = 56,
    SM_AS_REC_NAME_LEN = 50,
    SM_AS_REC_PATH = 106,  // the key of the current-alarm table
    SM_AS_REC_PATH_LEN = 255,
    SM_AS_REC_ORIGIN = 361,
    SM_AS_REC_ORIGIN_LEN = 50,
    SM_AS_REC_TEXT = 411,
    SM_AS_REC_TEXT_LEN = 160,
    SM_AS_REC_CAUSE = 571,
    SM_AS_REC_CAUSE_LEN = 160,
    SM_AS_REC_CORRECTIVE = 731,
    SM_AS_REC_CORRECTIVE_LEN = 160,
    SM_AS_REC_MOST_SEVERE = 892,
    SM_AS_REC_BIND_LEN = 896,
    SM_AS_REC_BIND = 900,
};

// The weight of a severity (0 indeterminate, 1 critical, 2 major, 3 minor, 4 warning,
// 5 cleared): critical 5 down to cleared 0; what the current alarms are ordered by.
inline uint32_t SM_AS_SeverityWeight(uint32_t severity)
{
    static const uint32_t weight[6] = {1, 5, 4, 3, 2, 0};
    return severity < 6 ? weight[severity] : 0;
}

#define SM_AS_MAX_CURRENT 200        // records of the current-alarm table
#define SM_AS_TRAPQ_MAX 200          // entries beyond it are dropped
#define MAX_TRAP_FILTER_INSTANCE 6   // destinations with a trap mode
#define SM_AS_GROUP_COUNT 6
#define SM_AS_GROUP_ALL 6            // "all-groups"

// Installs the event service and the alarm service under the parent and registers the trap
// fetch as request functions 43 and 56. Called once by the tree builder (management
// services, 5 inputs, 1 output); -1 with the check line "err == ERROR".
int SM_Init(ENTITY_ID parent, int inputs, int outputs);

// What a trap filter hands the queue for one destination: a malloc'ed block (none: no data)
// and its size. The queue owns and frees it with the entry and never gives a fetch more
// than `size` bytes of it.
struct SM_TRAP_DEST {
    void *data;
    uint32_t size;
};
// Called for each destination 1..count with the record; 0 accepts it for that destination
// (out may then be filled), anything else refuses it.
typedef int (*SM_TRAP_FILTER)(int dest, const uint8_t *record, SM_TRAP_DEST *out, void *arg);
int SM_AS_SetTrapFilter(SM_TRAP_FILTER filter, int count, void *arg);  // 0
// Mode 1: destination dest + 1 gets alarm traps only when they change the most severe
// severity; mode 0: every trap. -1 for a destination above 5.
int SM_AS_SetTrapMode(int mode, int dest);
// Fetches the first queued trap: its 896 bytes into record, its destination data into data
// (size bytes: at most what the filter stored, zeros after it), and for the second form its
// bound data (at most bind_size bytes). Waits up to 1 s for one; -1 when none came.
int SM_GetTrap(void *record, void *data, int size);
int SM_GetTrapAndData(void *record, void *data, int size, void *bind, int bind_size);
// Queues a record (900 bytes + its bound data, malloc'ed; taken over in every case) for the
// destinations the filter accepts. -1 without a filter or when an entry cannot be made.
int SM_AddToTrapQ(uint8_t *record, int apply_modes, int most_severe_changed);
const char *const *SM_AS_GetAlarmGroupTable(int *count);

// The board functions of the external alarms: input number -> 1 active, 0 not; output
// number and value 0 "off", 1 "on", 2 "on-test". Always 0.
typedef int (*SM_EXT_INPUT_FUNC)(int input);
typedef int (*SM_EXT_OUTPUT_FUNC)(int output, int value);
int SM_AS_SetExternalHooks(SM_EXT_INPUT_FUNC input, SM_EXT_OUTPUT_FUNC output);
// The "alarm-external" instance under "alarm-service" (its type exists from SM_Init), and
// its initialisation; -1 with a check line.
int SM_AS_AlarmExternalCreate();
int SM_external_alarm_entity_init();

// The instances of the service (0 while absent).
ENTITY_ID SM_AS_GetAlarmService();
ENTITY_ID SM_AS_GetAlarmCurrent();
ENTITY_ID SM_AS_GetAlarmExternal();
