// What the files of the trails module share.
#pragma once

#include "Trails/Trails.h"

#include <cstdint>

#define TRAILS_ID_LIST "trail-id-list"
#define TRAILS_ID_PM_LIST "trail-id-pm-list"

constexpr uint32_t TRAILS_NOTIFICATIONS_DEBUG_FLAG = 0x80000000u;
constexpr uint32_t TRAILS_COMMANDS_TRAILS_DEBUG_FLAG = 0x40000000u;
constexpr uint32_t TRAILS_COMMANDS_LOCAL_TRAILS_DEBUG_FLAG = 0x20000000u;
constexpr uint32_t TRAILS_INFO_DEBUG_FLAG = 0x10000000u;
constexpr uint32_t TRAILS_COMPUTE_TRAILS_DEBUG_FLAG = 0x08000000u;
constexpr uint32_t TRAILS_COMPUTE_LOCAL_TRAILS_DEBUG_FLAG = 0x04000000u;
constexpr uint32_t TRAILS_SNCP_DEBUG_FLAG = 0x02000000u;
constexpr uint32_t TRAILS_INIT_PROCESS_DEBUG_FLAG = 0x01000000u;
constexpr uint32_t TRAILS_E1T1_INTERACTION_DEBUG_FLAG = 0x00800000u;
constexpr uint32_t TRAILS_SNCP_ABR_DEBUG_FLAG = 0x00100000u;

// Writes of configuration columns: hooks, memory, the store, no notification.
constexpr uint32_t GLOBAL_TRAIL_FLAGS = 1 | 2 | 4 | 16;

enum TRAILS_Role { TRAILS_ROLE_NONE, TRAILS_ROLE_STANDALONE, TRAILS_ROLE_MAIN, TRAILS_ROLE_EXTENSION };
// The unit's role from the board identity.
TRAILS_Role TRAILS_GetRole();

int TRAILS_Unexpected(const char *call, int line);

// Columns and further parameters (trails_columns.cpp), the id lists (trails_idlist.cpp).
int TRAILS_CreateParams();
int TRAILS_ClearTrailsFlag(ENTITY_ID id, uint32_t flags);
int TRAILS_ClearAllTrailAlarms(ENTITY_ID id, int row);
// The time-slot list of a text (the count and ten slots, each a decimal byte); -1, out
// untouched, for anything else.
int TRAILS_ParseTimeSlots(const char *text, uint8_t out[TRAILS_TRAIL_TIME_SLOT_STR_SIZE]);
int TRAILS_TimeslotViewer(int dir, char *text, void *value, int len, int index, struct DM_PARAM *param);
extern int TRAILS_AddTrailInProgress;
// Set by "trail-disble-compute".
extern uint32_t TRAILS_ComputeDisableBits;
int TRAILS_add_trail_id_to_TRAIL_ID_LIST(ENTITY_ID id, const char *list, const char *trail_id, int row);
int TRAILS_del_trail_id_from_TRAIL_ID_LIST(ENTITY_ID id, const char *list, const char *trail_id, int row);
int TRAILS_Show_TRAIL_ID_LIST(uint32_t id, int argc, char **argv);
int TRAIL_ID_LIST_viewer(int dir, char *text, void *value, int len, int index, struct DM_PARAM *param);
extern const struct DM_LIST_DESC TRAILS_IdListDesc;

// Row locks, element row - 1; taken after the configuration lock.
int TRAILS_LockGlobalRow(int row);
void TRAILS_UnlockGlobalRow(int row);
int TRAILS_LockLocalRow(int row);
void TRAILS_UnlockLocalRow(int row);
// The processing cycles' take of a row: -1 when it is busy.
int TRAILS_TryLockLocalRow(int row);
// The revertive timer of a local row: -1 idle, else the seconds left.
int32_t TRAILS_GetRevertiveTimer(int row);
void TRAILS_SetRevertiveTimer(int row, int32_t value);

// The local pass (trails_local.cpp): takes the interfaces of one local row out of the
// availability masks (families line, radio, stm-1, pw by interface type, 12 bytes each of
// which the family's own size is used) and counts this unit's radio VCs; -1 for a null or
// an edge of another type.
int TRAILS_UpdateAvailableInterfaces(ENTITY_ID id, const TRAILS_TrailStruct *trail, uint8_t avail[4][12],
                                     uint8_t src[4][12], uint8_t clk[4][12], uint8_t used[4][12],
                                     uint32_t *used_radio_vcs);

// The pool of LVDS time slots (trails_pool.cpp).
struct TRAILS_TSPoolStruct {
    uint32_t Free[TRAILS_NUM_OF_TIME_SLOTS];
    uint32_t FreeCount;
};
int TRAILS_TSPoolCreate(ENTITY_ID id, TRAILS_TSPoolStruct *pool);
int TRAILS_TSPoolGetFixedId(ENTITY_ID id, TRAILS_TSPoolStruct *pool, int slot);
int TRAILS_TSPoolGetId(ENTITY_ID id, TRAILS_TSPoolStruct *pool, int *slot);
int TRAILS_TSPoolGetNumOfFreeElements(ENTITY_ID id, const TRAILS_TSPoolStruct *pool);
int TRAILS_TSPoolRelease(ENTITY_ID id, TRAILS_TSPoolStruct *pool, int slot);
int TRAILS_CreateTimeSlotPool(ENTITY_ID id);
int TRAILS_VerifyAvailableTrailTS(ENTITY_ID id, int required);
int TRAILS_ObtainAvailableTrailTS(ENTITY_ID id, int row, TRAILS_TimeSlotsStruct *list);
int TRAILS_AllocateTrailTS(ENTITY_ID id, int row, const TRAILS_TimeSlotsStruct *list);
int TRAILS_FreeTrailTS(ENTITY_ID id, int row);
int TRAILS_GetTrailTSList(ENTITY_ID id, int row, TRAILS_TimeSlotsStruct *list);
int TRAILS_GetLocalTrailTSList(ENTITY_ID id, int row, TRAILS_TimeSlotsStruct *list);
int TRAILS_SetLocalTrailTS(ENTITY_ID id, int row, const TRAILS_TimeSlotsStruct *list, bool standalone, int slot);
int TRAILS_FreeLocalTrailTS(ENTITY_ID id, int row, bool standalone, int slot);
int TRAILS_GetEmptyTrailRecord(ENTITY_ID id, int *row);
// The free count of the unit's pool.
int TRAILS_FreeTimeSlots();

// Rows (trails_db.cpp).
int TRAILS_GetNumOfDestinations(ENTITY_ID id, const TRAILS_TrailStruct *trail);
int TRAILS_GetMaxNumInterfacesOfSameKindInSameSlotId(ENTITY_ID id, const TRAILS_TrailStruct *trail, int dests);
int TRAILS_AddValidatedTrailToDb(ENTITY_ID id, const TRAILS_TrailStruct *trail, int dests, int *needed, int *row);
int TRAILS_EditTrailEntryFromDbByIndex(ENTITY_ID id, int row, const char *desc);
int TRAILS_SetPriorityTrailEntryInDbByIndex(ENTITY_ID id, int row, uint32_t prio, uint32_t if_type, uint32_t if_num);
int TRAILS_SetActivationTrailEntryInDbByIndex(ENTITY_ID id, int row, uint32_t act, uint32_t if_type,
                                              uint32_t if_num);
int TRAILS_DeleteTrailEntryFromDbByIndex(ENTITY_ID id, int row);
int TRAILS_DeleteLocalTrailEntryFromDbByIndex(ENTITY_ID id, int row);
int TRAILS_MarkTransactionStart(ENTITY_ID id, int row);
int TRAILS_MarkTransactionEnd(ENTITY_ID id, int row, uint32_t state);
int TRAILS_DelAllTrails(ENTITY_ID id);
// Kind 0 main, 1 local, 2 slot.
void TRAILS_LogTrailLine(int kind, const TRAILS_TrailStruct *trail, int failed, int row);
// The full path of a parameter of the trails instance, with "[row]" when row > 0.
const char *TRAILS_ParamPath(char *buf, const char *name, int row);
constexpr int TRAILS_PATH_BUF = 160;

// The failed-precondition line of the module.
#define TRAILS_CONDITION() log_err("Condition Occured in file:%s, line:%d", DM_LOG_FILE, __LINE__)

// Dispatch of a trail to the units' local tables (trails_dispatch.cpp): en_dis 1 adds, 0
// removes; mode 2 maps each edge to its slot and its mate, 1 every edge to actual_slot.
// The OR of the batch results, or -1.
int TRAILS_DispatchTrailToLocalDb(ENTITY_ID id, const TRAILS_TrailStruct *trail, int needed, int row, int dests,
                                  int en_dis, int actual_slot, int mode, uint32_t prot_admin, uint32_t prot_mode);
// The same in the multi-database mode with the unit's own protection.
int TRAILS_DispatchTrail(ENTITY_ID id, const TRAILS_TrailStruct *trail, int needed, int row, int dests, bool add);

// The cross-connect of a local row (trails_program.cpp). TRAIL_SetLocalTrail programs the
// row for a real id and clears it for "No Trail ID"; -1 at the first failed call, with what
// was written so far left in place.
int TRAIL_SetLocalTrail(ENTITY_ID id, int row, int len, const void *new_id, TRAILS_TrailStruct *trail);
int TRAILS_ConfigureIfToLvds(ENTITY_ID id, const TRAILS_TrailEdgeStruct *edge, int ts, int enabled,
                             uint32_t activation, int multicast, uint32_t path, int sncp_abr);
int TRAILS_ConfigureLvdsToIf(ENTITY_ID id, const TRAILS_TrailEdgeStruct *edge, int ts, int enabled,
                             uint32_t activation, int force_active, int sncp, uint32_t path);
int TRAILS_SetTrailId(ENTITY_ID id, uint32_t if_type, uint32_t if_num, const char *trail_id, uint32_t activation);
int TRAILS_GetTrailId(ENTITY_ID id, uint32_t if_type, uint32_t if_num, int ts, char *buffer);
// The time slot an SNCP destination (1 primary, 2 secondary) receives on; -1 for a list of
// other than two to four slots.
int TRAILS_ObtainSNCPDestLvdsToIfTS(ENTITY_ID id, const TRAILS_TrailStruct *trail, int dest, int *ts);
// 1 when the local source's selector is already programmed on both time slots with the
// force bit of the record's forced path (and no other), 0 when not or for a source of another
// type, -1 when a read fails (logged).
int TRAILS_IsSNCPSourceConfigured(ENTITY_ID id, int primary_ts, int secondary_ts, const TRAILS_TrailStruct *trail);
// The force-active bit of one path's time slot at the local source's selector (force 1 sets,
// 0 clears): 0 for a time slot above 179 (nothing written), -1 for a row that is not
// protected and operational, a source of another type or a failed write (logged).
int TRAILS_SetLocalProtectedTrailForceActiveSwitch(ENTITY_ID id, const TRAILS_TrailStruct *trail, int ts, int force);
// The freeze-RDI bit of one time slot toward the backplane at a protected-abr source; 0 also
// when nothing is written (a time slot of 180 or more, another row, a source elsewhere) and
// after a failed write (logged), -1 for a source of another type.
int TRAILS_SetLocalProtectedTrailFreezeRDI(ENTITY_ID id, const TRAILS_TrailStruct *trail, int ts, int freeze);
int TRAILS_ToggleFreezeRdiBit(ENTITY_ID id, const TRAILS_TrailStruct *trail, int row);
int TRAILS_ClearAllLocalTrailAlarms(ENTITY_ID id, int row);
int TRAILS_IsLocalProtectedTrailWithSource(ENTITY_ID id, const TRAILS_TrailStruct *trail);

// Trail PM (trails_pm.cpp). The interval record: six 32-bit big-endian counters.
constexpr int TPME_RECORD_SIZE = 24;
struct TPME_TrailPMIntervalEntry {
    uint32_t ES, SES, BBE, UAS, NumOfSwitches, ActivePathCount;
};
struct TPME_PMEndpointUserData {
    uint32_t PrevBBE, PrevES, UASState, UASCounter;
};
void TPME_EncodeRecord(const TPME_TrailPMIntervalEntry *e, uint8_t out[TPME_RECORD_SIZE]);
void TPME_DecodeRecord(const uint8_t in[TPME_RECORD_SIZE], TPME_TrailPMIntervalEntry *e);
// One 3-second tick of an endpoint's counters: CRC block errors and the signal-failure count.
void TPME_EndpointTick(TPME_TrailPMIntervalEntry *r, TPME_PMEndpointUserData *u, uint32_t crc, uint32_t sf);
// Marks every current interval of trail-pm[index] invalid.
int TRAILS_TrailPMReset(int index);
int TPME_Endpoint1TickHandle(int index, uint32_t crc, uint32_t sf);
int TPME_Endpoint2TickHandle(int index, uint32_t crc, uint32_t sf);
int TPME_Endpoint3TickHandle(int index, uint32_t crc, uint32_t sf);
int TPME_Endpoint4TickHandle(int index, uint32_t crc, uint32_t sf);
int TPME_ProtectedEndpointSwitchHandle(int index);
int TPME_ProtectedEndpoint1ActiveTimeHandle(int index);
int TPME_ProtectedEndpoint2ActiveTimeHandle(int index);

// The engineering commands (trails_debug.cpp), registered with the entity's commands.
struct MK_COMMAND;
constexpr int TRAILS_DEBUG_COMMANDS = 12;
extern const MK_COMMAND TRAILS_DebugCommands[TRAILS_DEBUG_COMMANDS];

// The command table (trails_cmds.cpp): every command in its order; a failed registration is
// logged and the next still registered. -1 when any failed.
int TRAILS_CreateCliCommands();
// 1 when the first n characters of text (n capped at 100; all of it when shorter) are
// decimal digits; 1 for an empty text or n below 1, 0 for none.
int TRAILS_IsNumberStr(const char *text, int n);
// An edge from arguments first..first+2 (slot, type, number); -1 after printing the reason.
int TRAILS_ReadTrailEdge(ENTITY_ID id, char **argv, int first, const char *label, TRAILS_TrailEdgeStruct *edge);
// The first valid row with the id (first 16 characters), or 360 when none; -1 for a null.
int TRAILS_FindTrailEntryById(ENTITY_ID id, const char *trail_id, int *row);
// Tells the XML interface the trail table changed; -1 (logged) when it is not on the unit.
int TRAILS_NotifyOnDBChange(ENTITY_ID id);

// Validation of a new trail (trails_validate.cpp): 1 valid, 0 refused with its DM error set,
// -1 when the trail is missing or the board identity cannot be read.
int TRAILS_IsValidTrail(ENTITY_ID id, const TRAILS_TrailStruct *trail, int dests);
int TRAILS_TrailIsLegal(ENTITY_ID id, const TRAILS_TrailStruct *trail, int dests);
int TRAILS_CheckProtectedTrailDests(ENTITY_ID id, const TRAILS_TrailStruct *trail);
// 1 legal, else the code for the role (0 source, 1 destination, 3 existing: no alive test).
int TRAILS_EdgeIsLegal(ENTITY_ID id, const TRAILS_TrailEdgeStruct *edge, int standalone, int role);
bool TRAILS_AreTrailEdgesEqual(const TRAILS_TrailEdgeStruct *a, const TRAILS_TrailEdgeStruct *b);
int TRAILS_IsTrailIdInEntry(ENTITY_ID id, const char *trail_id, int row);
int TRAILS_IsEdgeInEntry(ENTITY_ID id, const TRAILS_TrailEdgeStruct *edge, int row);

// The delete, activate and show commands (trails_show.cpp).
typedef int (*TRAILS_CMD_HANDLER)(uint32_t id, int argc, char **argv);
struct TRAILS_CommandHandlers {
    TRAILS_CMD_HANDLER del_by_src, del_by_id, act_by_id, show_by_src, show_by_id, show_all, show_alarms,
        show_all_local, del_all, act_all, del_all_local;
};
extern const TRAILS_CommandHandlers TRAILS_ShowHandlers;
#define TRAILS_SEPARATOR_LINE "------------------------------------------------------------------------------\n"
// The legend of the shelf edges ("s/i/n") the shows print before their rows.
void TRAILS_PrintShelfLegend();
// The SNCP force-active and switch-counter commands (trails_sncp_cmds.cpp) and the trail PM
// shows (trails_pm_show.cpp).
struct TRAILS_SncpHandlers {
    TRAILS_CMD_HANDLER force_by_id, force_all, reset_by_id, reset_all, show_all_pms, show_pms_by_id;
};
extern const TRAILS_SncpHandlers TRAILS_SncpCommands;
int TRAILS_PmShowAll(uint32_t id, int argc, char **argv);
int TRAILS_PmShowById(uint32_t id, int argc, char **argv);
// The first valid row whose source is the edge (active slots compared), or 360.
int TRAILS_FindTrailEntryBySource(ENTITY_ID id, const TRAILS_TrailEdgeStruct *src, int *row);

// Queries of trails_query_local.cpp. The first valid local row whose first edge with an
// interface is the edge's type and number, or 360; -1 for a null.
int TRAILS_FindLocalTrailEntryBySource(ENTITY_ID id, const TRAILS_TrailEdgeStruct *edge, int *row);
// The time slot that serves the edge on a row of one or two slots (the second for a
// destination of two); 0 otherwise or when the row cannot be read.
int TRAILS_GetTrailTSForEdge(int row, const TRAILS_TrailEdgeStruct *edge);

// The bulk commands (trails_bulk.cpp).
extern const TRAILS_CMD_HANDLER TRAILS_AddDefaultTrails;
extern const TRAILS_CMD_HANDLER TRAILS_AddMultiTrails;
extern const TRAILS_CMD_HANDLER TRAILS_ScriptAllTrails;
extern const TRAILS_CMD_HANDLER TRAILS_AddTestTrails;  // trails_test_trails.cpp
// The argument count without a trailing empty argument, which some front ends send.
int TRAILS_CountArgs(int argc, char **argv);
// A selection mask: "b"-ended binary written lowest bit first, else a C number ("0x", a
// leading 0, decimal; -1 all bits); a leading "~" inverts it. -1 for anything else.
int TRAILS_parse_number(const char *text, uint64_t *number);
