// The TDM trails at "/interfaces/pdh/trails": the shelf-wide trail table (kept by the main or
// stand-alone unit), the unit's local trail table, the LVDS time-slot pool, the trail id
// lists and the queries other modules make of them. Results are 0/-1 unless a line says
// otherwise; rows are numbered 1..180, LVDS time slots 0..179.
#pragma once

#include <cstdint>

typedef uint32_t ENTITY_ID;

constexpr int TRAILS_MAX_NUMBER_OF_TRAILS = 180;
constexpr int TRAILS_NUM_OF_TIME_SLOTS = 180;
constexpr int TRAILS_MAX_TS_PER_TRAIL = 10;
constexpr int TRAILS_TRAIL_TIME_SLOT_STR_SIZE = 11;
constexpr int TRAILS_TRAIL_ID_MAX_STR_SIZE = 21;
constexpr int TRAILS_TRAIL_ID_MAX_LEN = 16;
constexpr int TRAILS_TRAIL_DESC_MAX_STR_SIZE = 65;
constexpr int SLOT_STANDALONE = 0;

#define TRAILS_ENTITY_PATH "/interfaces/pdh/trails"
#define TRAILS_NO_TRAIL_ID "No Trail ID"
#define TRAILS_NO_TRAIL_DESC "No Trail Descriptor"

enum TRAILS_IfTypeEnum : uint32_t {
    TRAILS_IF_TYPE_LINE = 0,
    TRAILS_IF_TYPE_RADIO = 1,
    TRAILS_IF_TYPE_STM1 = 2,
    TRAILS_IF_TYPE_PW_TDM_PORT = 3,
    TRAILS_IF_TYPE_CHAIN = 4,
    TRAILS_IF_TYPE_SYNC = 5,
    TRAILS_IF_TYPE_LAST = 6,
};
enum TRAILS_AcmPrioEnum : uint32_t { TRAILS_ACM_PRIO_LOW = 0, TRAILS_ACM_PRIO_HIGH = 1, TRAILS_ACM_PRIO_LAST = 2 };
enum TRAILS_ActivationEnum : uint32_t {
    TRAILS_ACTIVATION_RESERVED = 0,
    TRAILS_ACTIVATION_OPERATIONAL = 1,
    TRAILS_ACTIVATION_LAST = 2,
};
enum TRAILS_ProtectionEnum : uint32_t {
    TRAILS_PROTECTION_BARE = 0,
    TRAILS_PROTECTION_PROTECTED = 1,
    TRAILS_PROTECTION_PROTECTED_ABR = 2,
    TRAILS_PROTECTION_LAST = 3,
};
enum TRAILS_ProtectedPathEnum : uint32_t {
    TRAILS_PROTECTED_PATH_TYPE_NONE = 0,
    TRAILS_PROTECTED_PATH_TYPE_PRIMARY = 1,
    TRAILS_PROTECTED_PATH_TYPE_SECONDARY = 2,
    TRAILS_PROTECTED_PATH_TYPE_LAST = 3,
};
enum TRAILS_RecordStateEnum : uint32_t { TRAILS_EMPTY_RECORD = 0, TRAILS_PARTIAL_RECORD = 1, TRAILS_VALID_RECORD = 2 };
constexpr uint32_t TRAILS_SERVICE_STATUS_MATCH_ALL_CLEAR = 0;

// One end of a trail; empty when SlotId is negative, stand-alone when it is 0.
struct TRAILS_TrailEdgeStruct {
    int32_t SlotId;
    uint32_t IfType;
    uint32_t IfNum;
};

// Stored as the 11-byte time-slot columns: the count, then the ten slots.
struct TRAILS_TimeSlotsStruct {
    uint8_t NumOfTS;
    uint8_t TS[TRAILS_MAX_TS_PER_TRAIL];
};
static_assert(sizeof(TRAILS_TimeSlotsStruct) == TRAILS_TRAIL_TIME_SLOT_STR_SIZE);

struct TRAILS_ProtectedTrailDataStruct {
    uint32_t ActiveTrail;
    uint32_t ForceActiveTrail;
    uint32_t NumOfSwitches;
    uint32_t PrimaryPathServiceStatus;
    uint32_t SecondaryPathServiceStatus;
};

// A plain value: callers fill it on their own stack; entry 0 of DestEdgeList is never used.
struct TRAILS_TrailStruct {
    TRAILS_TrailEdgeStruct DestEdgeList[3];
    char Id[TRAILS_TRAIL_ID_MAX_LEN + 1];
    char Desc[TRAILS_TRAIL_DESC_MAX_STR_SIZE];
    TRAILS_TrailEdgeStruct SrcEdge;
    TRAILS_TimeSlotsStruct TimeSlots;
    uint32_t AcmPrio;
    uint32_t Activation;
    uint32_t ServiceStatus;
    uint32_t ProtectedTrail;
    TRAILS_ProtectedTrailDataStruct ProtectedTrailData;
};

// ---------------------------------------------------------------------------------------
// The record and its enumerations

// Fills the record with the empty trail (no edges, "No Trail ID", high, operational); -1 for
// a null record.
int TRAILS_MakeEmptyTrail(TRAILS_TrailStruct *trail);
int TRAILS_IfTypeEnumToStr(uint32_t type, char *text);
char TRAILS_IfTypeEnumToChar(uint32_t type);
// Text to value: the exact text, else a decimal number below the limit, else the limit.
uint32_t TRAILS_IsInterface(const char *text);
uint32_t TRAILS_AcmPrioStrToEnum(const char *text);
uint32_t TRAILS_ActivationStrToEnum(const char *text);
uint32_t TRAILS_ProtectionStrToEnum(const char *text);
uint32_t TRAILS_ProtectionPathStrToEnum(const char *text);
int TRAILS_DpramTypeStrToId(const char *text);
int TRAILS_FpgaStrToId(const char *text);
int TRAILS_MdioIdStrToMdioId(const char *text);
bool TRAILS_IsEmptyEdge(const TRAILS_TrailEdgeStruct *edge);
bool TRAILS_IsStandaloneEdge(const TRAILS_TrailEdgeStruct *edge);
bool TRAILS_IsProtected(uint32_t protection);
extern const char *const TRAILS_IfTypeStrList[7];
extern const char *const TRAILS_AcmPrioStrList[2];
extern const char *const TRAILS_ActivationStrList[2];
extern const char *const TRAILS_ProtectedTrailStrList[3];
extern const char *const TRAILS_ProtectedTrailPathStrList[3];
extern const char *const TRAILS_RecordStateStrList[3];
extern const char *const TRAILS_ProtectedTrailSwitchReasonStrList[6];

// ---------------------------------------------------------------------------------------
// The entity

int TRAILS_CreateEntity();
// The instance under the "pdh" container: its id, or -1.
int TRAILS_CreateInstance(ENTITY_ID parent);
// The trail PM types "trail-pm-group" and "trail-pm", and their instances under the trails
// instance (the group and trail-pm 1..180); 0 or -1.
int TPME_CreateEntity();
int TPME_CreateInstance(ENTITY_ID trails);
// The trails instance id (0 before it is made).
ENTITY_ID TRAILS_GetId();

// The configuration lock, held across every change of the trail configuration; taken after
// a module's own lock and before a trail row lock. A second take on the thread that holds it
// is refused (-1, logged).
int TRAILS_ConfigChangeLock();
int TRAILS_ConfigChangeUnlock();

// The slot that is active for a shelf slot under 1+1 protection (-1 and 0 unchanged), and a
// slot's protected mate (0: none); -1 for a slot outside -1..6 or a null output.
int TRAILS_GetActiveSlotId(int slot, int *active);
int TRAILS_GetMateSlotId(int slot, int *mate);

// ---------------------------------------------------------------------------------------
// Queries of the tables

// 1 when a valid row has its source or a destination in the slot, 0 when none has, -1 when
// the entity is not found or a row cannot be read.
int TRAILS_CheckIfTrailInSlot(int slot);
// A row's record state; 0 (empty) when it cannot be read.
uint32_t TRAILS_GetTrailRecordState(ENTITY_ID id, int row);
uint32_t TRAILS_GetLocalTrailRecordState(ENTITY_ID id, int row);
int TRAILS_GetTrailEntryFromDbByIndex(ENTITY_ID id, TRAILS_TrailStruct *trail, int row);
int TRAILS_GetLocalTrailEntryFromLocalDbByIndex(ENTITY_ID id, TRAILS_TrailStruct *trail, int row);
// The first valid row with the edge as source or destination (active slots compared), or 360;
// -1 on an extension unit or for a null.
int TRAILS_FindTrailEntryByEdge(const TRAILS_TrailEdgeStruct *edge, int *row);
// Whether a row's trail is protected (or protected-abr) and whether it is reserved.
int TRAILS_GetTrailProtectionFlags(int row, uint8_t *is_protected, uint8_t *is_reserved);
// The id lists in id order: the id after trail_id (none: the first; an id not in the list:
// the first ordered after it) into next (17 bytes); -1 at the end.
int trails_next(const char *trail_id, char *next);
int trails_pm_next(const char *trail_id, char *next);
// The row of a trail id (the main unit's shelf list, else the local PM list); -1 when absent.
int TRAILS_Trail_Id_To_Idx(const char *trail_id);
// The PM end point (1..3) of the first edge of the trail's local row from position endpoint
// on; 0 when none.
int trails_pm_end_point_next(const char *trail_id, int endpoint);
// Every valid row of the trail table deleted, without the sync-source guard; -1 at the first
// failed delete (the rows before it stay deleted).
int TRAILS_ClearAllTrails();
// Trails TRAIL1..TRAILn from line port i to radio VC i (or pseudowire TDM port i) of the
// unit's own slot, each through add-trail; -1 at the first refused one.
int TRAILS_CreateDefaultTrails(int ports);
int TRAILS_CreatePWDefaultTrails(int ports);
// The unit's local pass: SNCP state, trail PM, signal and trace alarms and the local
// status of every valid local row, then the "/interfaces" availability masks,
// "radio-vcs-used-by-trails" and (cross-connect mode) "local-trail-db-crc"; -1 when a row or
// a step failed (the other rows are still processed).
int TRAILS_ProcessLocalTrails(ENTITY_ID id);
// The path counters of LVDS time slot ts toward the interface (radio, line, stm-1 or
// pw-tdm-port; another type reads nothing and answers 0); index only names the caller's row
// in the logs. -1 for a null output or a failed read.
int TRAILS_GetLocalTrailPMData(ENTITY_ID id, int index, int ts, uint32_t if_type, uint32_t if_num, uint32_t *crc,
                               uint32_t *signal_failure, uint32_t *rdi);
// Line `line` (an LVDS time slot) of cross-connect LUT `table` (0..7, the LUT types of the
// hardware layer) into *value; -1 for another table, a missing output or a failed read.
int TRAILS_ReadHWConfiguration(ENTITY_ID id, int table, int line, uint32_t *value);
// The E1/T1 port settings applied to the trails that end on the interface: stand-alone units
// only (-1 elsewhere, or when the entity is not found or a row cannot be read).
int TRAILS_SetActivationTrailByIf(uint32_t if_type, uint32_t if_num, uint32_t activation);
int TRAILS_SetPriorityTrailByIf(uint32_t if_type, uint32_t if_num, uint32_t priority);
